// What the pieces of the rate shaper share (not part of the module's
// interface): time units and limits, the module's log filter and delay
// statistics, and the queue steps the packet path uses. The shaper's life
// cycle and settings are in KelRateShaper.cpp, the module state in
// KelRateShaperModule.cpp, the packet buffers and queues in
// KelRateShaperQueue.cpp, and feeding and sending in
// KelRateShaperPacketPath.cpp.
#ifndef KEL_RATESHAPER_KELRATESHAPERINTERNAL_H
#define KEL_RATESHAPER_KELRATESHAPERINTERNAL_H

#include "Kel/RateShaper/KelRateShaper.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Kel/MediaPayload/KelFrameRateTracker.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/RateShaper/KelAba.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

namespace kelrateshaper {

constexpr KelTime kUs = 1000;
constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000000000;
constexpr KelUint32 kNoLimit = 0xFFFFFFFFu;
constexpr KelUint32 kTopLevel = 8;  // nothing dropped for delay
constexpr KelUint32 kLowestLevel = 2;
constexpr KelTime kLevelHold = 250 * kMs;
constexpr KelTime kRetry = 10 * kMs;
constexpr KelTime kWatchBeyond = 100 * kMs;
constexpr KelTime kEarly = 50 * kUs;
constexpr KelTime kLongestRun = 250 * kMs;
constexpr KelTime kSlowSend = 20 * kMs;
constexpr KelTime kLateWake = 50 * kMs;
constexpr KelUint32 kCongestedDelay = 500;  // ms of NORM a-delay
constexpr KelUint32 kThinFullness = 80;     // percent
constexpr KelUint32 kLowPDelayLimit = 500;  // ms
constexpr KelUint32 kSeqLagLimit = 1024;
constexpr KelUint32 kDefaultBandwidth = 100000000;
constexpr const char *kQueueNames[] = {"LOW", "NORM", "HIGH"};
inline std::atomic<KelUint32> timerResolutionMs{5};
inline std::atomic<KelUint32> timerWarningMs{1000};
inline std::atomic<KelUint32> delayRangeMin{0};
inline std::atomic<KelUint32> delayRangeMax{0};

struct LogFilter;
enum class EraseBy { SeqNum, SrcId, DropCategory };

LogFilter CopyFilter();
KelUint32 ReportIntervalMs();
KEL_PRINTF_FORMAT(4, 5)
void Log(const KelRateShaper *s, KelLogLevel level, KelInt category, const char *format, ...);
KEL_PRINTF_FORMAT(6, 7)
void LogPacket(const KelRateShaper *s, KelLogLevel level, KelInt category, KelUint32 sourceId, KelUint32 priority,
               const char *format, ...);
long long Secs(KelTime t);
long Nanos(KelTime t);
unsigned Kbps(KelUint32 v);
void AddStat(KelRateShaperHistogram KelRateShaperDelayStats::*which, KelTime duration);
void MaybeLogDelayStats(const KelRateShaper *s, KelTime now);
KelUint32 QueueSize(KelRateShaperQueue *q);
KelUint32 QueueBytes(KelRateShaperQueue *q);
// Stores of the words that readers take alone (under the buffer's mutex).
void StoreBytes(KelRateShaperPacketBuffer *b, KelUint32 len);
void StoreOldestTime(KelRateShaperQueue *q, KelTime t);
KelUint32 PDelay(KelRateShaper *s, KelUint32 queue, KelUint32 bandwidth);
KelUint32 ADelay(KelRateShaperQueue *q, KelTime now);
KelUint32 Threshold(const KelRateShaper *s, KelUint32 category);
KelUint32 Measure(KelRateShaperQueue *q, KelUint32 type);
void EvaluateThresholds(KelRateShaper *s, KelRateShaperQueue *q, bool changeOnly);
bool Pop(KelRateShaper *s, KelRateShaperQueue *q, KelRateShaperPacket *out);
const char *EraseWord(EraseBy by);
void QueueStatistics(KelRateShaper *s, KelRateShaperQueue *q, KelTime now);
bool Destroyed(const std::atomic<KelBool> *flag);
void Flush(KelRateShaper *s, KelUint32 queue, const std::atomic<KelBool> *flag);
void FlushAll(KelRateShaper *s, const std::atomic<KelBool> *flag);
bool AnyQueued(KelRateShaper *s);
void ResetTimer(KelRateShaper *s, KelTime expiry, KelTime now);
void Report(KelRateShaper *s, KelTime now, KelUint32 bandwidth);
KelUint32 FallCategory(const KelRateShaper *s);

// The log filter callers set; the packet path reads a copy.

struct LogFilter {
    char label[64];
    KelUint32 sourceType = KEL_RATE_SHAPER_SOURCE_ANY;
    KelInt32 sourceId = -1;
    KelUint32 priority = KEL_RATE_SHAPER_ALL_QUEUES;
    KelUint32 reportIntervalMs = 500;
};

// Marks matching records erased; they stay in the ring until a run pops
// them and hands them to the drop callback. Returns the count and adds the
// bytes removed.
template <typename Match>
KelUint32 Erase(KelRateShaper *s, KelRateShaperQueue *q, EraseBy by, Match match, KelUint32 *bytes) {
    KelMutexLocker lock(&q->buffer.mutex);
    KelRateShaperPacketBuffer *b = &q->buffer;
    KelUint32 count = 0;
    for (KelUint32 i = b->read; i != b->write; i = (i + 1) % b->slots) {
        KelRateShaperPacket *p = &b->ring[i];
        if (p->erased || !match(*p)) {
            continue;
        }
        KEL_ASSERT(b->len >= p->nBytes);
        p->erased = 1;
        StoreBytes(b, b->len - p->nBytes);
        if (bytes) {
            *bytes += p->nBytes;
        }
        p->nBytes = 0;
        ++count;
        LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperCleanLogCategory, p->sourceId, q->index,
                  "%s Packet erased from queue %u. Reason %s, srcId %u, seq# %u, category %u", "", q->index,
                  EraseWord(by), p->sourceId, p->sequenceNumber, p->category);
    }
    return count;
}

}  // namespace kelrateshaper

#endif
