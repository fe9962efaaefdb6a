// KelRateShaper: the transmit pacer of one media source (video or data), a
// leaky bucket with three priority queues (LOW, NORM, HIGH).
//
// Encoder and sender threads feed packets with a priority, a drop category
// (0 to 7; a higher category is dropped first) and a source identifier. A
// timer on the caller's timer manager releases them at the available
// bandwidth through the send callback, highest priority first, and drops the
// least important ones when the queueing delay grows: the drop level is a
// category bound that falls (drops more) after 250 ms of dropping and rises
// (drops less) after 250 ms of NORM delay below its threshold. Categories 0
// and 1 are never dropped for delay.
//
// Words: the p-delay (predicted) of a queue is the time, at the available
// bandwidth, to send everything queued at its priority and above; the
// a-delay (actual) is the age of its oldest packet; a burst is what one timer
// run sends.
//
// Threads and locks: feeding runs on the caller's threads; the timer run and
// with it the send and drop callbacks on the timer manager's thread (drops of
// KelRateShaperShutDown and KelRateShaperDestruct on the caller's). Each
// queue's ring, counts and oldest/last records are guarded by the queue's
// recursive mutex; the run mutex guards whether a run is pending, so exactly
// one timer start follows an idle period; the flush mutex serialises flushes
// with destruction; the state mutex guards the drop level, its timers, the
// category activity and the sequence tables. Send and drop callbacks of a run
// are called with no shaper lock held; threshold callbacks run under the NORM
// queue's mutex. The shaper never copies or looks inside a packet.
#ifndef KEL_RATESHAPER_KELRATESHAPER_H
#define KEL_RATESHAPER_KELRATESHAPER_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Rtp/KelRateTracker.h"
#include "Kel/Utils/KelTypes.h"

enum : KelUint32 {
    KEL_RATE_SHAPER_LOW = 0,
    KEL_RATE_SHAPER_NORM = 1,
    KEL_RATE_SHAPER_HIGH = 2,
    KEL_RATE_SHAPER_ALL_QUEUES = 3,
};
inline constexpr KelUint32 KEL_RATE_SHAPER_NUM_QUEUES = 3;
inline constexpr KelUint32 KEL_RATE_SHAPER_NUM_CATEGORIES = 8;
inline constexpr KelUint32 KEL_RATE_SHAPER_NUM_SOURCES = 1024;  // identifiers tracked for sequence numbers

// Threshold types: bytes queued, frames queued, fullness in percent (NORM).
enum : KelUint32 {
    KEL_RATE_SHAPER_THRESHOLD_BYTES = 0,
    KEL_RATE_SHAPER_THRESHOLD_FRAMES = 1,
    KEL_RATE_SHAPER_THRESHOLD_FULLNESS = 2,
    KEL_RATE_SHAPER_THRESHOLD_ALL = 3,
};

// Source types of the description.
enum : KelUint32 {
    KEL_RATE_SHAPER_SOURCE_VIDEO = 0,
    KEL_RATE_SHAPER_SOURCE_DATA = 2,
    KEL_RATE_SHAPER_SOURCE_ANY = 5,
};

// Delay kinds and statistics of KelRateShaperGetDelay and KelRateShaperGetSts.
enum : KelUint32 {
    KEL_RATE_SHAPER_PDELAY = 0,
    KEL_RATE_SHAPER_ADELAY = 1,
};
enum : KelUint32 {
    KEL_RATE_SHAPER_STAT_CURRENT = 0,
    KEL_RATE_SHAPER_STAT_AVERAGE = 1,  // over the last second
    KEL_RATE_SHAPER_STAT_MAX = 2,      // over the last second
    KEL_RATE_SHAPER_STAT_MAX_EVER = 3,
};

using KelRateShaperSendCallback = KelBool (*)(void *userData, void *packet, KelUint32 priority,
                                              KelUint32 rtpTimestamp);
using KelRateShaperDropCallback = void (*)(void *userData, void *packet);
using KelRateShaperThresholdCallback = void (*)(void *userData, KelUint32 type, KelBool crossed);

struct KelRateShaperPacket {
    void *packet;
    KelUint32 nBytes;  // 0 once erased
    KelUint32 rtpTimestamp;
    KelUint8 category;
    KelTime fedTime;
    KelUint8 erased;
    KelUint32 sourceId;
    KelUint16 sequenceNumber;
};

// A ring of capacity + 1 records, full when the write position is one
// behind the read position; len is the sum of nBytes of the records in it.
// The record count and len change under the mutex only; they are stored as
// single words so that a reader who wants one of them alone reads it
// without the mutex.
struct KelRateShaperPacketBuffer {
    KelRateShaperPacket *ring;
    KelUint32 slots;  // capacity + 1
    KelUint32 read;
    KelUint32 write;
    KelMutex mutex;
    KelAllocator *allocator;
    KelUint32 len;
    KelUint32 count;  // records in the ring
};

struct KelRateShaperQueue {
    KelRateShaperPacketBuffer buffer;
    KelUint32 capacity;
    KelRateTracker pDelayTracker;  // the four 1 s histories, with statistics only
    KelRateTracker aDelayTracker;
    KelRateTracker framesTracker;
    KelRateTracker packetsTracker;
    KelUint32 frames;
    KelUint32 index;
    KelUint32 maxADelay;
    KelUint32 maxPDelay;
    KelUint32 maxPackets;
    KelUint32 maxFrames;
    std::atomic<KelBool> flushRequest;
    KelRateShaperPacket *oldest;
    KelRateShaperPacket *last;
    KelTime oldestTime;  // changes under the buffer's mutex; read alone without it
};

struct KelRateShaperConfig {
    KelUint32 capacity;  // packets per queue; 0 makes the shaper inactive
    KelUint32 thresholds[KEL_RATE_SHAPER_NUM_CATEGORIES];  // ms; the last is the base for rescaling
    KelUint8 dropEnabled;   // drop at feed time
    KelUint32 minimumFrames;  // frames a queue must hold before a release may drop for delay
    KelUint32 maximumPDelay;  // ms
    KelUint8 statisticsEnabled;
};

// The call engine's configurations.
KelRateShaperConfig KelRateShaperConfigVideo(void);
KelRateShaperConfig KelRateShaperConfigData(void);

struct KelRateShaperThreshold {
    KelUint32 type;
    KelUint32 value;
    KelBool crossed;
    KelRateShaperThresholdCallback callback;
    void *userData;
};

struct KelRateShaperCategoryActivity {
    KelTime lastTime;
    KelBool active;
};

struct KelRateShaper {
    KelRateShaperQueue queues[KEL_RATE_SHAPER_NUM_QUEUES];
    KelRateShaperSendCallback sendCallback;
    KelRateShaperDropCallback dropCallback;
    void *userData;
    KelTimer timer;
    KelTime lastSendTime;
    KelMutex flushMutex;
    KelMutex runMutex;
    KelMutex stateMutex;
    KelBool running;  // a timer run is pending
    std::atomic<KelUint32> availBandwidth;
    std::atomic<KelUint32> dropped;
    KelRateShaperConfig config;
    std::atomic<KelBool> stopped;
    KelTime scheduledSendTime;
    KelTime expiry;
    KelBool watch;
    KelTime lastReportTime;
    KelRateTracker txInst;  // 60 ms
    KelRateTracker tx;      // 1 s
    KelRateTracker rx;      // fed, 2 s
    KelBool constructed;
    KelUint32 burst;
    KelUint32 largestBurst;
    KelUint32 dropLevel;  // 2 to 8
    KelTime lowerTimer;
    KelTime raiseTimer;
    KelRateShaperCategoryActivity activity[KEL_RATE_SHAPER_NUM_CATEGORIES];
    KelBool hasDescription;
    char description[128];
    KelUint32 sourceType;
    char typeText[16];
    char name[64];
    KelUint16 lastFedSeq[KEL_RATE_SHAPER_NUM_SOURCES];
    KelUint16 lastSentSeq[KEL_RATE_SHAPER_NUM_SOURCES];
    KelRateShaperThreshold thresholds[3];
    std::atomic<KelBool> *destructed;  // the destruction flag of the run in progress, or null
    KelUint32 percentages[KEL_RATE_SHAPER_NUM_CATEGORIES];
    KelAllocator *allocator;
    std::atomic<KelBool> congested;  // NORM a-delay has reached 500 ms
};

// ---- module ----

// Registers the shaper's log categories (and those of the bandwidth
// adjustment), then runs the core, media tools and rate tracker modules;
// reference counted.
KelBool KelRateShaperInitialize(void);
void KelRateShaperUninitialize(void);
extern KelInt kelRateShaperLogCategory;
extern KelInt kelRateShaperSendLogCategory;
extern KelInt kelRateShaperDropLogCategory;
extern KelInt kelRateShaperCleanLogCategory;
extern KelInt kelRateShaperFeedLogCategory;
extern KelInt kelRateShaperTimerLogCategory;
extern KelInt kelRateShaperWatchLogCategory;
extern KelInt kelRateShaperSeqNumLogCategory;
extern KelInt kelRateShaperThreshLogCategory;
extern KelInt kelRateShaperDelayStatsLogCategory;

// label: must occur in a named shaper's name ("" or "*" for all); source
// type 5, source identifier -1 and priority 3 stand for all; an interval of
// 0 keeps the old one.
void KelRateShaperSetLogFilter(const char *label, KelUint32 sourceType, KelInt32 sourceId, KelUint32 priority,
                               KelUint32 reportIntervalMs);
void KelRateShaperGetLogFilter(char *label, KelSizeT labelSize, KelUint32 *sourceType, KelInt32 *sourceId,
                               KelUint32 *priority, KelUint32 *reportIntervalMs);
void KelRateShaperSetTimerResolution(KelUint32 ms);
void KelRateShaperSetTimerWarningThreshold(KelUint32 ms);
KelUint32 KelRateShaperGetTimerWarningThreshold(void);
// False (nothing changed) when minimum > maximum; a maximum of 0 turns the
// debug delay off.
KelBool KelRateShaperSetDelayRange(KelUint32 minimumMs, KelUint32 maximumMs);

inline constexpr KelUint32 KEL_RATE_SHAPER_HISTOGRAM_BUCKETS = 12;
struct KelRateShaperHistogram {
    KelUint64 buckets[KEL_RATE_SHAPER_HISTOGRAM_BUCKETS];  // < 4 ms, then [2^(i+1), 2^(i+2)) ms
    KelUint64 total;
    KelUint32 maximum;  // ms
};
struct KelRateShaperDelayStats {
    KelRateShaperHistogram timer;  // "tmrSkew": timer wake-up lateness
    KelRateShaperHistogram tx;     // "txQueue": queueing time of sent packets
    KelRateShaperHistogram send;   // "sendCb": duration of the send callback
};
void KelRateShaperDelayStatsEnable(KelBool enable);
void KelRateShaperDelayStatsSetLogInterval(KelUint32 seconds);
void KelRateShaperClearDelayStats(void);
KelBool KelRateShaperGetDelayStats(KelRateShaperDelayStats *out);
// Bucket shares in hundredths of a percent; all 0 when off or empty.
void KelRateShaperGetTimerDelayStats(KelUint32 shares[KEL_RATE_SHAPER_HISTOGRAM_BUCKETS]);
void KelRateShaperGetTxDelayStats(KelUint32 shares[KEL_RATE_SHAPER_HISTOGRAM_BUCKETS]);
void KelRateShaperGetSendTimeStats(KelUint32 shares[KEL_RATE_SHAPER_HISTOGRAM_BUCKETS]);
KelUint32 KelRateShaperGetMaxTimerDelay(void);
KelUint32 KelRateShaperGetMaxTxDelay(void);

// ---- packet buffer and queue ----

KelRateShaperPacketBuffer *KelRateShaperPacketBufferConstruct(KelRateShaperPacketBuffer *b, KelUint32 capacity,
                                                              KelAllocator *allocator);
void KelRateShaperPacketBufferDestruct(KelRateShaperPacketBuffer *b);
// The stored record, or null when full.
KelRateShaperPacket *KelRateShaperPacketBufferPush(KelRateShaperPacketBuffer *b, const KelRateShaperPacket *p);
KelBool KelRateShaperPacketBufferPop(KelRateShaperPacketBuffer *b, KelRateShaperPacket *out);
KelRateShaperPacket *KelRateShaperPacketBufferPeek(KelRateShaperPacketBuffer *b);
KelUint32 KelRateShaperPacketBufferSize(KelRateShaperPacketBuffer *b);
KelBool KelRateShaperPacketBufferIsFull(KelRateShaperPacketBuffer *b);

KelRateShaperQueue *KelRateShaperQueueConstruct(KelRateShaperQueue *q, KelUint32 index, KelUint32 capacity,
                                                KelBool statistics, KelAllocator *allocator);
void KelRateShaperQueueDestruct(KelRateShaperQueue *q, KelBool statistics);

// ---- shaper ----

void KelRateShaperConstructDefault(KelRateShaper *s);
// Null after undoing what was built; a capacity of 0 gives an inactive
// shaper (not null).
KelRateShaper *KelRateShaperConstruct(KelRateShaper *s, const KelRateShaperConfig *config,
                                      KelTimerManager *timerManager, void *userData,
                                      KelRateShaperSendCallback sendCallback, KelRateShaperDropCallback dropCallback,
                                      KelAllocator *allocator);
void KelRateShaperDestruct(KelRateShaper *s);
void KelRateShaperStart(KelRateShaper *s);
void KelRateShaperStop(KelRateShaper *s);
void KelRateShaperShutDown(KelRateShaper *s);
void KelRateShaperFlushQueue(KelRateShaper *s, KelUint32 queue);

// True when queued; a packet not queued stays the caller's.
KelBool KelRateShaperFeedPacket(KelRateShaper *s, void *packet, KelUint32 length, KelUint32 rtpTimestamp,
                                KelUint16 sequenceNumber, KelUint32 priority, KelUint32 category, KelUint32 sourceId);
void KelRateShaperSetAvailBandwidth(KelRateShaper *s, KelUint32 bitsPerSecond);
KelUint32 KelRateShaperGetAvailBandwidth(const KelRateShaper *s);
void KelRateShaperSetDelayThreshold(KelRateShaper *s, KelUint32 ms);
KelUint32 KelRateShaperGetDelayThreshold(const KelRateShaper *s, KelUint32 category);
void KelRateShaperResetDropState(KelRateShaper *s);

void KelRateShaperThresholdRegister(KelRateShaper *s, KelUint32 type, KelUint32 value,
                                    KelRateShaperThresholdCallback callback, void *userData);
void KelRateShaperThresholdUnregister(KelRateShaper *s, KelUint32 type);
KelBool KelRateShaperThresholdCrossed(KelRateShaper *s, KelUint32 type, KelUint32 value);

// Percent of the capacity; 0 (outputs untouched) when inactive or stopped.
KelUint32 KelRateShaperGetFullness(KelRateShaper *s, KelUint32 queue, KelUint32 *perMille, KelUint32 *packets,
                                   KelUint32 *bytes);
KelUint32 KelRateShaperGetPacketCnt(KelRateShaper *s, KelUint32 queue);
// ms.
KelUint32 KelRateShaperGetDelay(KelRateShaper *s, KelUint32 queue, KelUint32 kind, KelUint32 statistic, KelTime time);
void KelRateShaperGetSts(KelRateShaper *s, KelUint32 queue, KelUint32 kind, KelUint32 statistic, KelUint32 *delay,
                         KelUint32 *packets, KelUint32 *dropped, KelUint32 *dropLevel);

// Packets erased; 0 when inactive or stopped. protectedTimestamp 0 protects nothing.
KelUint32 KelRateShaperRemoveSourcePackets(KelRateShaper *s, KelUint32 queue, KelUint32 sourceId,
                                           KelUint32 protectedTimestamp, KelUint16 sequenceNumber,
                                           KelUint32 dropCategory);
void KelRateShaperRemoveDuplicateSequenceNum(KelRateShaper *s, KelUint32 queue, KelUint16 sequenceNumber);

void KelRateShaperSetDescription(KelRateShaper *s, const char *name, KelUint32 sourceType);
const char *KelRateShaperGetDescription(const KelRateShaper *s);
KelBool KelRateShaperHasDescription(const KelRateShaper *s);

void KelRateShaperTimerCallback(KelTimer *timer, void *userData);

#endif
