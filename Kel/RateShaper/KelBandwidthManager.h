// KelBandwidthManager: the call engine's single entry to transmit shaping and
// bit-rate accounting for one media session. Five source slots, of which 0,
// 1 and 2 are present (the call engine names 0 "Video" and 2 "Data"), each
// with a rate shaper and nine 1 s bit-rate trackers (categories 0 to 8), and
// one overall tracker for amounts outside the slots.
//
// Every operation forwards to the slot's shaper or tracker, which lock
// themselves; the manager adds no lock. Operations on an absent slot (3, 4,
// or out of range) refuse: false, 0 or null.
#ifndef KEL_RATESHAPER_KELBANDWIDTHMANAGER_H
#define KEL_RATESHAPER_KELBANDWIDTHMANAGER_H

#include <atomic>

#include "Kel/RateShaper/KelRateShaper.h"

inline constexpr KelUint32 KEL_BANDWIDTH_MANAGER_NUM_SOURCES = 5;
inline constexpr KelUint32 KEL_BANDWIDTH_MANAGER_PRESENT_SOURCES = 3;
inline constexpr KelUint32 KEL_BANDWIDTH_MANAGER_ALL_SOURCES = 5;
inline constexpr KelUint32 KEL_BANDWIDTH_MANAGER_NUM_CATEGORIES = 9;

struct KelBandwidthManagerSource {
    KelRateShaper shaper;
    KelRateTracker trackers[KEL_BANDWIDTH_MANAGER_NUM_CATEGORIES];
    KelUint32 index;
    KelBool present;
};

struct KelBandwidthManager {
    KelBandwidthManagerSource sources[KEL_BANDWIDTH_MANAGER_NUM_SOURCES];
    std::atomic<KelTime> lastReallocTime;
    KelRateTracker overall;
    std::atomic<KelBool> stopped;
};

// configs: indexed by slot; the first three are read. Null after undoing
// what was built.
KelBandwidthManager *KelBandwidthManagerConstruct(KelBandwidthManager *m, KelAllocator *allocator,
                                                  KelTimerManager *timerManager, void *userData,
                                                  KelRateShaperSendCallback sendCallback,
                                                  KelRateShaperDropCallback dropCallback,
                                                  const KelRateShaperConfig *configs);
void KelBandwidthManagerDestruct(KelBandwidthManager *m);

// source 5: every present slot, and the manager stops its bit-rate accounting.
KelBool KelBandwidthManagerStopSource(KelBandwidthManager *m, KelUint32 source);
KelBool KelBandwidthManagerShutDownSource(KelBandwidthManager *m, KelUint32 source);
KelBool KelBandwidthManagerStartSource(KelBandwidthManager *m, KelUint32 source);

KelBool KelBandwidthManagerSend(KelBandwidthManager *m, KelUint32 source, void *packet, KelUint32 length,
                                KelUint32 rtpTimestamp, KelUint16 sequenceNumber, KelUint32 priority,
                                KelUint32 category, KelUint32 sourceId);
KelUint32 KelBandwidthManagerGetAvailBandwidth(KelBandwidthManager *m, KelUint32 source);
KelBool KelBandwidthManagerSetAvailBandwidth(KelBandwidthManager *m, KelUint32 source, KelUint32 bitsPerSecond);

// A source above 4 or a category above 8 goes to the overall tracker.
void KelBandwidthManagerUpdateBitRate(KelBandwidthManager *m, KelUint32 source, KelUint32 category, KelUint32 amount,
                                      KelTime time);
KelUint32 KelBandwidthManagerGetBitRate(KelBandwidthManager *m, KelUint32 source, KelUint32 category, KelTime time);
KelUint32 KelBandwidthManagerGetMax(KelBandwidthManager *m, KelUint32 source, KelUint32 category, KelTime time);
// Null when stopped or absent.
KelRateTracker *KelBandwidthManagerGetBitRateTracker(KelBandwidthManager *m, KelUint32 source, KelUint32 category);
KelRateTracker *KelBandwidthManagerGetRateTracker(KelBandwidthManager *m, KelUint32 source, KelUint32 category);

KelUint32 KelBandwidthManagerGetLeakyBucketFullness(KelBandwidthManager *m, KelUint32 source, KelUint32 queue,
                                                    KelUint32 *perMille, KelUint32 *packets, KelUint32 *bytes);
KelUint32 KelBandwidthManagerGetLeakyBucketDelay(KelBandwidthManager *m, KelUint32 source, KelUint32 queue,
                                                 KelUint32 kind, KelUint32 statistic, KelTime time);
KelBool KelBandwidthManagerGetLeakyBucketSts(KelBandwidthManager *m, KelUint32 source, KelUint32 queue, KelUint32 kind,
                                             KelUint32 statistic, KelUint32 *delay, KelUint32 *packets,
                                             KelUint32 *dropped, KelUint32 *dropLevel);
// Erases the source's packets in all three queues; its category-0 packets stay.
KelUint32 KelBandwidthManagerRemoveSourceFromLeakyBucket(KelBandwidthManager *m, KelUint32 source, KelUint32 sourceId,
                                                         KelUint32 protectedTimestamp, KelUint16 sequenceNumber);
KelBool KelBandwidthManagerRegisterLeakyBucketThreshold(KelBandwidthManager *m, KelUint32 source, KelUint32 type,
                                                        KelUint32 value, KelRateShaperThresholdCallback callback,
                                                        void *userData);
KelBool KelBandwidthManagerUnregisterLeakyBucketThreshold(KelBandwidthManager *m, KelUint32 source, KelUint32 type);

KelRateShaper *KelBandwidthManagerGetRateShaper(KelBandwidthManager *m, KelUint32 source);
const char *KelBandwidthManagerGetDescription(KelBandwidthManager *m, KelUint32 source);
KelBool KelBandwidthManagerSetDescription(KelBandwidthManager *m, const char *name, KelUint32 source);
KelBool KelBandwidthManagerHasDescription(KelBandwidthManager *m, KelUint32 source);

KelTime KelBandwidthManagerGetLastReallocTime(const KelBandwidthManager *m);
void KelBandwidthManagerSetLastReallocTime(KelBandwidthManager *m, KelTime time);

#endif
