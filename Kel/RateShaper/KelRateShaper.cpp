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

KelInt kelRateShaperLogCategory = -1;
KelInt kelRateShaperSendLogCategory = -1;
KelInt kelRateShaperDropLogCategory = -1;
KelInt kelRateShaperCleanLogCategory = -1;
KelInt kelRateShaperFeedLogCategory = -1;
KelInt kelRateShaperTimerLogCategory = -1;
KelInt kelRateShaperWatchLogCategory = -1;
KelInt kelRateShaperSeqNumLogCategory = -1;
KelInt kelRateShaperThreshLogCategory = -1;
KelInt kelRateShaperDelayStatsLogCategory = -1;

namespace {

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

// ---- module state ----

struct LogFilter {
    char label[64];
    KelUint32 sourceType = KEL_RATE_SHAPER_SOURCE_ANY;
    KelInt32 sourceId = -1;
    KelUint32 priority = KEL_RATE_SHAPER_ALL_QUEUES;
    KelUint32 reportIntervalMs = 500;
};

std::mutex filterMutex;
LogFilter logFilter;
std::atomic<KelUint32> timerResolutionMs{5};
std::atomic<KelUint32> timerWarningMs{1000};
std::atomic<KelUint32> delayRangeMin{0};
std::atomic<KelUint32> delayRangeMax{0};

std::recursive_mutex statsMutex;
std::atomic<KelBool> statsEnabled{false};
KelUint32 statsLogIntervalS = 10;
KelTime statsNextLog = 0;
KelRateShaperDelayStats stats;

KelInt initCount = 0;

LogFilter CopyFilter() {
    std::lock_guard<std::mutex> lock(filterMutex);
    return logFilter;
}

// Whether a message about this shaper (and, for per-packet messages, this
// source and queue) passes the module's filter. Only formatted when some
// listener wants the level and category.
bool Wanted(const KelRateShaper *s, KelLogLevel level, KelInt category, KelInt64 sourceId, KelInt64 priority) {
    if (level > KEL_LOG_LEVEL_DEBUG || !KelLogWanted_(level, category)) {
        return false;
    }
    const LogFilter f = CopyFilter();
    if (s->name[0] != '\0') {
        if (f.label[0] != '\0' && strcmp(f.label, "*") != 0 && !strstr(s->name, f.label)) {
            return false;
        }
        if (f.sourceType != KEL_RATE_SHAPER_SOURCE_ANY && f.sourceType != s->sourceType) {
            return false;
        }
    }
    if (sourceId >= 0 && f.sourceId != -1 && f.sourceId != sourceId) {
        return false;
    }
    if (priority >= 0 && f.priority != KEL_RATE_SHAPER_ALL_QUEUES && f.priority != priority) {
        return false;
    }
    return true;
}

KEL_PRINTF_FORMAT(6, 0)
void ShaperLogV(const KelRateShaper *s, KelLogLevel level, KelInt category, KelInt64 sourceId, KelInt64 priority,
                const char *format, va_list args) {
    if (!Wanted(s, level, category, sourceId, priority)) {
        return;
    }
    char text[512];
    const int prefix = snprintf(text, sizeof text, "%s", s->description);
    vsnprintf(text + prefix, sizeof text - static_cast<KelSizeT>(prefix), format, args);
    KelLogDo_(level, category, __FILE__, __LINE__, "KelRateShaper", text);
}

// The description goes before every message, so formats start after "%s".
KEL_PRINTF_FORMAT(4, 5)
void Log(const KelRateShaper *s, KelLogLevel level, KelInt category, const char *format, ...) {
    va_list args;
    va_start(args, format);
    ShaperLogV(s, level, category, -1, -1, format, args);
    va_end(args);
}

KEL_PRINTF_FORMAT(6, 7)
void LogPacket(const KelRateShaper *s, KelLogLevel level, KelInt category, KelUint32 sourceId, KelUint32 priority,
               const char *format, ...) {
    va_list args;
    va_start(args, format);
    ShaperLogV(s, level, category, sourceId, priority, format, args);
    va_end(args);
}

long long Secs(KelTime t) { return static_cast<long long>(t / kSec); }
long Nanos(KelTime t) { return static_cast<long>(t % kSec); }
unsigned Kbps(KelUint32 v) { return v / 1000; }

void HistogramAdd(KelRateShaperHistogram *h, KelUint32 ms) {
    KelUint32 bucket = 0;
    if (ms >= 4) {
        bucket = std::min<KelUint32>(31 - static_cast<KelUint32>(__builtin_clz(ms)) - 1,
                                     KEL_RATE_SHAPER_HISTOGRAM_BUCKETS - 1);
    }
    ++h->buckets[bucket];
    ++h->total;
    h->maximum = std::max(h->maximum, ms);
}

void AddStat(KelRateShaperHistogram KelRateShaperDelayStats::*which, KelTime duration) {
    if (!statsEnabled.load()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    HistogramAdd(&(stats.*which), static_cast<KelUint32>(std::max<KelTime>(duration, 0) / kMs));
}

void Shares(const KelRateShaperHistogram &h, KelUint32 shares[KEL_RATE_SHAPER_HISTOGRAM_BUCKETS]) {
    for (KelUint32 i = 0; i < KEL_RATE_SHAPER_HISTOGRAM_BUCKETS; ++i) {
        shares[i] = h.total == 0 ? 0 : static_cast<KelUint32>(h.buckets[i] * 10000 / h.total);
    }
}

void SharesOf(KelRateShaperHistogram KelRateShaperDelayStats::*which, KelUint32 shares[]) {
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    if (!statsEnabled.load()) {
        std::fill(shares, shares + KEL_RATE_SHAPER_HISTOGRAM_BUCKETS, 0u);
        return;
    }
    Shares(stats.*which, shares);
}

// After a send: the periodic table of the three histograms.
void MaybeLogDelayStats(const KelRateShaper *s, KelTime now) {
    if (!statsEnabled.load() || !KelLogWanted_(KEL_LOG_LEVEL_DEBUG, kelRateShaperDelayStatsLogCategory)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    if (statsLogIntervalS == 0 || now < statsNextLog) {
        return;
    }
    KelUint32 tx[KEL_RATE_SHAPER_HISTOGRAM_BUCKETS], timer[KEL_RATE_SHAPER_HISTOGRAM_BUCKETS],
        send[KEL_RATE_SHAPER_HISTOGRAM_BUCKETS];
    Shares(stats.tx, tx);
    Shares(stats.timer, timer);
    Shares(stats.send, send);
    stats = {};
    statsNextLog = now + static_cast<KelTime>(statsLogIntervalS) * kSec;
    char text[1024];
    int n = snprintf(text, sizeof text, "\n    range  \t  %s\t  %s\t  %s\n", "txQueue", "tmrSkew", "sendCb");
    for (KelUint32 i = 0; i < KEL_RATE_SHAPER_HISTOGRAM_BUCKETS && n > 0 && n < static_cast<int>(sizeof text); ++i) {
        const KelUint32 lower = i == 0 ? 0 : 4u << (i - 1);
        n += snprintf(text + n, sizeof text - static_cast<KelSizeT>(n),
                      "%5u+ ms:\t %3u.%02u%%\t %3u.%02u%%\t %3u.%02u%%\n", lower, tx[i] / 100, tx[i] % 100,
                      timer[i] / 100, timer[i] % 100, send[i] / 100, send[i] % 100);
    }
    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDelayStatsLogCategory, "%s", text);
}

KelBool RegisterCategories(void) {
    const struct {
        KelInt *category;
        const char *name;
        const char *description;
    } rows[] = {
        {&kelRateShaperLogCategory, "KelRateShaper", "Tx bit rate shaper"},
        {&kelRateShaperSendLogCategory, "KelRateShaperSend", "Packets sent by bit rate shaper"},
        {&kelRateShaperDropLogCategory, "KelRateShaperDrop", "Packets dropped by bit rate shaper"},
        {&kelRateShaperCleanLogCategory, "KelRateShaperClean", "Packets cleaned from rate shaper queue"},
        {&kelRateShaperFeedLogCategory, "KelRateShaperFeed", "Packets fed to the rate shaper"},
        {&kelRateShaperTimerLogCategory, "KelRateShaperTimer", "Rate Shaper timer"},
        {&kelRateShaperWatchLogCategory, "KelRateShaperWatch", "Rate Shaper watch for bandwidth change"},
        {&kelRateShaperSeqNumLogCategory, "KelRateShaperSeqNum", "Sequence number tracking"},
        {&kelRateShaperThreshLogCategory, "KelRateShaperThresh", "Thresholds registered by user"},
        {&kelRateShaperDelayStatsLogCategory, "KelRateShaperDelayStats", "Delay statistics"},
    };
    KelBool ok = true;
    for (const auto &row : rows) {
        *row.category = KelLogRegisterCategory(row.name, row.description);
        ok = ok && *row.category != -1;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(statsMutex);
        stats = {};
    }
    return ok && KelAbaInitialize();
}

void UnregisterCategories(void) {
    KelAbaUninitialize();
    for (KelInt *c : {&kelRateShaperLogCategory, &kelRateShaperSendLogCategory, &kelRateShaperDropLogCategory,
                      &kelRateShaperCleanLogCategory, &kelRateShaperFeedLogCategory, &kelRateShaperTimerLogCategory,
                      &kelRateShaperWatchLogCategory, &kelRateShaperSeqNumLogCategory,
                      &kelRateShaperThreshLogCategory, &kelRateShaperDelayStatsLogCategory}) {
        *c = -1;
    }
}

const KelInitTableEntry initTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelMediaToolsInit, KelMediaToolsUninit},
    {KelRateTrackerInit, KelRateTrackerUninit},
    {RegisterCategories, UnregisterCategories},
};
constexpr KelSizeT initTableCount = sizeof initTable / sizeof initTable[0];

// ---- queues ----

KelUint32 QueueSize(KelRateShaperQueue *q) { return KelRateShaperPacketBufferSize(&q->buffer); }

KelUint32 QueueBytes(KelRateShaperQueue *q) {
    KelMutexLocker lock(&q->buffer.mutex);
    return q->buffer.len;
}

KelUint32 PDelay(KelRateShaper *s, KelUint32 queue, KelUint32 bandwidth) {
    if (queue > KEL_RATE_SHAPER_HIGH) {
        return 0;
    }
    KelUint32 bits = 0;
    for (KelUint32 i = queue; i <= KEL_RATE_SHAPER_HIGH; ++i) {
        bits += 8 * QueueBytes(&s->queues[i]);
    }
    if (bits == 0) {
        return 0;
    }
    if (bandwidth == 0) {
        return kNoLimit;
    }
    return static_cast<KelUint32>(static_cast<KelUint64>(bits) * 1000 / bandwidth);
}

KelUint32 ADelay(KelRateShaperQueue *q, KelTime now) {
    KelTime oldest;
    {
        KelMutexLocker lock(&q->buffer.mutex);
        oldest = q->oldestTime;
    }
    if (now == 0 || oldest == 0 || now < oldest) {
        return 0;
    }
    return static_cast<KelUint32>((now - oldest) / kMs);
}

KelUint32 Threshold(const KelRateShaper *s, KelUint32 category) {
    return s->config.thresholds[std::min(category, KEL_RATE_SHAPER_NUM_CATEGORIES - 1)];
}

KelUint32 Measure(KelRateShaperQueue *q, KelUint32 type) {
    switch (type) {
        case KEL_RATE_SHAPER_THRESHOLD_BYTES:
            return q->buffer.len;
        case KEL_RATE_SHAPER_THRESHOLD_FRAMES:
            return q->frames;
        case KEL_RATE_SHAPER_THRESHOLD_FULLNESS:
            return q->capacity ? QueueSize(q) * 100 / q->capacity : 0;
        default:
            return 0;
    }
}

// Under the NORM queue's mutex.
void EvaluateThresholds(KelRateShaper *s, KelRateShaperQueue *q, bool changeOnly) {
    for (KelRateShaperThreshold &t : s->thresholds) {
        if (!t.callback) {
            continue;
        }
        const KelBool crossed = changeOnly ? Measure(q, t.type) >= t.value : false;
        if (changeOnly && crossed == t.crossed) {
            continue;
        }
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperThreshLogCategory,
            "%s Threshold notified: type %u, value %u, crossed %u -> %u, changeOnly %u", "", t.type, t.value,
            static_cast<unsigned>(t.crossed), static_cast<unsigned>(crossed), changeOnly ? 1u : 0u);
        t.crossed = crossed;
        t.callback(t.userData, t.type, crossed);
    }
}

// Under the queue's mutex.
bool Pop(KelRateShaper *s, KelRateShaperQueue *q, KelRateShaperPacket *out) {
    KelMutexLocker lock(&q->buffer.mutex);
    if (!KelRateShaperPacketBufferPop(&q->buffer, out)) {
        return false;
    }
    KelRateShaperPacket *next = KelRateShaperPacketBufferPeek(&q->buffer);
    if (!next) {
        q->frames = 0;
        q->oldest = q->last = nullptr;
        q->oldestTime = 0;
        if (q->index == KEL_RATE_SHAPER_NORM) {
            EvaluateThresholds(s, q, false);
        }
    } else {
        q->oldest = next;
        q->oldestTime = next->fedTime;
        if (next->rtpTimestamp != out->rtpTimestamp && q->frames > 0) {
            --q->frames;
        }
        if (q->index == KEL_RATE_SHAPER_NORM) {
            EvaluateThresholds(s, q, true);
        }
    }
    return true;
}

enum class EraseBy { SeqNum, SrcId, DropCategory };
const char *EraseWord(EraseBy by) {
    switch (by) {
        case EraseBy::SeqNum:
            return "seqNum";
        case EraseBy::SrcId:
            return "SOURCE";
        default:
            return "dropCategory";
    }
}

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
        b->len -= p->nBytes;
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

void QueueStatistics(KelRateShaper *s, KelRateShaperQueue *q, KelTime now) {
    if (!s->config.statisticsEnabled) {
        return;
    }
    const KelUint32 pd = PDelay(s, q->index, s->availBandwidth.load());
    const KelUint32 ad = ADelay(q, now);
    KelMutexLocker lock(&q->buffer.mutex);
    const KelUint32 packets = KelRateShaperPacketBufferSize(&q->buffer);
    KelRateTrackerUpdateWithTime(&q->pDelayTracker, pd, now);
    KelRateTrackerUpdateWithTime(&q->aDelayTracker, ad, now);
    KelRateTrackerUpdateWithTime(&q->framesTracker, q->frames, now);
    KelRateTrackerUpdateWithTime(&q->packetsTracker, packets, now);
    q->maxPDelay = std::max(q->maxPDelay, pd);
    q->maxADelay = std::max(q->maxADelay, ad);
    q->maxPackets = std::max(q->maxPackets, packets);
    q->maxFrames = std::max(q->maxFrames, q->frames);
}

// The run's destruction flag is set: the shaper may be gone.
bool Destroyed(const std::atomic<KelBool> *flag) { return flag && flag->load(); }

void Flush(KelRateShaper *s, KelUint32 queue, const std::atomic<KelBool> *flag) {
    KelMutexLocker lock(&s->flushMutex);
    if (Destroyed(flag)) {
        return;
    }
    KelRateShaperQueue *q = &s->queues[queue];
    KelUint32 count = 0;
    KelRateShaperPacket p;
    while (Pop(s, q, &p)) {
        ++count;
        if (s->dropCallback) {
            s->dropCallback(s->userData, p.packet);
        } else {
            Log(s, KEL_LOG_LEVEL_ERROR, kelRateShaperLogCategory, "%sDrop callback not defined", "");
        }
        if (Destroyed(flag)) {
            return;
        }
    }
    s->dropped += count;
    if (count) {
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperLogCategory, "%s Queue %u has been flushed, %u packets removed", "",
            queue, count);
    }
}

void FlushAll(KelRateShaper *s, const std::atomic<KelBool> *flag) {
    for (KelUint32 i = 0; i < KEL_RATE_SHAPER_NUM_QUEUES; ++i) {
        Flush(s, i, flag);
    }
}

bool AnyQueued(KelRateShaper *s) {
    for (KelRateShaperQueue &q : s->queues) {
        if (QueueSize(&q) > 0) {
            return true;
        }
    }
    return false;
}

void ResetTimer(KelRateShaper *s, KelTime expiry, KelTime now) {
    const KelUint32 most = delayRangeMax.load();
    if (most != 0) {
        // A debugging aid: a random extra wait within the configured range.
        const KelUint32 least = std::min(delayRangeMin.load(), most);
        KelUint32 random = 0;
        KelRandomGetBytes(&random, sizeof random);
        expiry += static_cast<KelTime>(least + random % (most - least + 1)) * kMs;
    }
    s->expiry = expiry;
    KelTimerResetAbsolute(&s->timer, expiry, nullptr);
    const KelTime ahead = std::max<KelTime>(expiry - now, 0);
    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperTimerLogCategory, "%s Timer scheduled: %lld.%09ld (%u.%03u ms)", "",
        Secs(expiry), Nanos(expiry), static_cast<unsigned>(ahead / kMs), static_cast<unsigned>(ahead % kMs / kUs));
}

void Report(KelRateShaper *s, KelTime now, KelUint32 bandwidth) {
    KelRateShaperQueue *norm = &s->queues[KEL_RATE_SHAPER_NORM];
    const KelUint32 ad = ADelay(norm, now);
    const KelUint32 rx = KelRateTrackerGetRateWithTime(&s->rx, now);
    const KelUint32 tx = KelRateTrackerGetRateWithTime(&s->tx, now);
    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperLogCategory,
        "%s  NORM packets %3u, p-delay %4u, a-delay %4u\t BR: av %4u, rx %4u, tx %4u  dropLevel %u  burst %u", "",
        QueueSize(norm), PDelay(s, KEL_RATE_SHAPER_NORM, bandwidth), ad, Kbps(bandwidth), Kbps(rx), Kbps(tx),
        s->dropLevel, s->largestBurst);
    s->largestBurst = 0;
    if (ad >= kCongestedDelay && !s->congested) {
        s->congested = true;
        Log(s, KEL_LOG_LEVEL_WARNING, kelRateShaperLogCategory, "%s  Congestion: delay %u ms, BR: av %4u, rx %4u, tx %4u",
            "", ad, Kbps(bandwidth), Kbps(rx), Kbps(tx));
    } else if (ad < kCongestedDelay && s->congested) {
        s->congested = false;
        Log(s, KEL_LOG_LEVEL_WARNING, kelRateShaperLogCategory,
            "%s  Congestion cleared: delay %u ms, BR: av %4u, rx %4u, tx %4u", "", ad, Kbps(bandwidth), Kbps(rx),
            Kbps(tx));
    }
    for (KelUint32 i : {KEL_RATE_SHAPER_HIGH, KEL_RATE_SHAPER_LOW}) {
        KelRateShaperQueue *q = &s->queues[i];
        if (QueueSize(q) > 0) {
            Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperLogCategory, "%s  %-4s packets %3u, p-delay %4u, a-delay %4u", "",
                kQueueNames[i], QueueSize(q), PDelay(s, i, bandwidth), ADelay(q, now));
        }
    }
}

// The category below the drop level whose drops may lower it further: the
// highest active one under the level, but not below 2.
KelUint32 FallCategory(const KelRateShaper *s) {
    KelUint32 k = s->dropLevel - 1;
    while (k > kLowestLevel && !s->activity[k].active) {
        --k;
    }
    return k;
}

}  // namespace

// ---- module ----

KelBool KelRateShaperInitialize(void) { return KelInitTableInitializeEx(initTable, initTableCount, &initCount); }
void KelRateShaperUninitialize(void) { KelInitTableUninitializeEx(initTable, initTableCount, &initCount); }

void KelRateShaperSetLogFilter(const char *label, KelUint32 sourceType, KelInt32 sourceId, KelUint32 priority,
                               KelUint32 reportIntervalMs) {
    std::lock_guard<std::mutex> lock(filterMutex);
    snprintf(logFilter.label, sizeof logFilter.label, "%s", label ? label : "");
    logFilter.sourceType = sourceType;
    logFilter.sourceId = sourceId;
    logFilter.priority = priority;
    if (reportIntervalMs != 0) {
        logFilter.reportIntervalMs = reportIntervalMs;
    }
}

void KelRateShaperGetLogFilter(char *label, KelSizeT labelSize, KelUint32 *sourceType, KelInt32 *sourceId,
                               KelUint32 *priority, KelUint32 *reportIntervalMs) {
    const LogFilter f = CopyFilter();
    if (label && labelSize) {
        snprintf(label, labelSize, "%s", f.label);
    }
    *sourceType = f.sourceType;
    *sourceId = f.sourceId;
    *priority = f.priority;
    *reportIntervalMs = f.reportIntervalMs;
}

void KelRateShaperSetTimerResolution(KelUint32 ms) { timerResolutionMs = ms; }
void KelRateShaperSetTimerWarningThreshold(KelUint32 ms) { timerWarningMs = ms; }
KelUint32 KelRateShaperGetTimerWarningThreshold(void) { return timerWarningMs.load(); }

KelBool KelRateShaperSetDelayRange(KelUint32 minimumMs, KelUint32 maximumMs) {
    if (minimumMs > maximumMs) {
        return false;
    }
    delayRangeMin = minimumMs;
    delayRangeMax = maximumMs;
    return true;
}

void KelRateShaperDelayStatsEnable(KelBool enable) { statsEnabled = enable; }
void KelRateShaperDelayStatsSetLogInterval(KelUint32 seconds) {
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    statsLogIntervalS = seconds;
}
void KelRateShaperClearDelayStats(void) {
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    stats = {};
}
KelBool KelRateShaperGetDelayStats(KelRateShaperDelayStats *out) {
    KEL_ASSERT(out != nullptr);
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    if (!statsEnabled.load()) {
        return false;
    }
    *out = stats;
    return true;
}
void KelRateShaperGetTimerDelayStats(KelUint32 shares[]) { SharesOf(&KelRateShaperDelayStats::timer, shares); }
void KelRateShaperGetTxDelayStats(KelUint32 shares[]) { SharesOf(&KelRateShaperDelayStats::tx, shares); }
void KelRateShaperGetSendTimeStats(KelUint32 shares[]) { SharesOf(&KelRateShaperDelayStats::send, shares); }
KelUint32 KelRateShaperGetMaxTimerDelay(void) {
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    return statsEnabled.load() ? stats.timer.maximum : 0;
}
KelUint32 KelRateShaperGetMaxTxDelay(void) {
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    return statsEnabled.load() ? stats.tx.maximum : 0;
}

KelRateShaperConfig KelRateShaperConfigVideo(void) {
    return {2000, {kNoLimit, kNoLimit, 200, 150, 120, 100, 80, 60}, 0, 2, 2000, 1};
}
KelRateShaperConfig KelRateShaperConfigData(void) {
    return {4000, {kNoLimit, kNoLimit, 2500, 2000, 1800, 1600, 1200, 800}, 1, 2, 10000, 1};
}

// ---- packet buffer ----

KelRateShaperPacketBuffer *KelRateShaperPacketBufferConstruct(KelRateShaperPacketBuffer *b, KelUint32 capacity,
                                                              KelAllocator *allocator) {
    b->allocator = allocator;
    b->slots = capacity + 1;
    b->read = b->write = b->len = 0;
    b->ring = static_cast<KelRateShaperPacket *>(KelAllocatorAllocate(allocator, sizeof(KelRateShaperPacket) * b->slots));
    if (!b->ring) {
        return nullptr;
    }
    if (!KelMutexConstruct(&b->mutex)) {
        KelAllocatorDeallocate(allocator, b->ring, sizeof(KelRateShaperPacket) * b->slots);
        return nullptr;
    }
    return b;
}

void KelRateShaperPacketBufferDestruct(KelRateShaperPacketBuffer *b) {
    KelMutexDestruct(&b->mutex);
    KelAllocatorDeallocate(b->allocator, b->ring, sizeof(KelRateShaperPacket) * b->slots);
    b->ring = nullptr;
}

KelRateShaperPacket *KelRateShaperPacketBufferPush(KelRateShaperPacketBuffer *b, const KelRateShaperPacket *p) {
    KelMutexLocker lock(&b->mutex);
    const KelUint32 next = (b->write + 1) % b->slots;
    if (next == b->read) {
        return nullptr;
    }
    KelRateShaperPacket *stored = &b->ring[b->write];
    *stored = *p;
    b->write = next;
    b->len += p->nBytes;
    return stored;
}

KelBool KelRateShaperPacketBufferPop(KelRateShaperPacketBuffer *b, KelRateShaperPacket *out) {
    KelMutexLocker lock(&b->mutex);
    if (b->read == b->write) {
        return false;
    }
    *out = b->ring[b->read];
    KEL_ASSERT(b->len >= out->nBytes);
    b->len -= out->nBytes;
    b->read = (b->read + 1) % b->slots;
    return true;
}

KelRateShaperPacket *KelRateShaperPacketBufferPeek(KelRateShaperPacketBuffer *b) {
    KelMutexLocker lock(&b->mutex);
    return b->read == b->write ? nullptr : &b->ring[b->read];
}

KelUint32 KelRateShaperPacketBufferSize(KelRateShaperPacketBuffer *b) {
    KelMutexLocker lock(&b->mutex);
    return (b->write + b->slots - b->read) % b->slots;
}

KelBool KelRateShaperPacketBufferIsFull(KelRateShaperPacketBuffer *b) {
    KelMutexLocker lock(&b->mutex);
    return (b->write + 1) % b->slots == b->read;
}

// ---- queue ----

KelRateShaperQueue *KelRateShaperQueueConstruct(KelRateShaperQueue *q, KelUint32 index, KelUint32 capacity,
                                                KelBool statistics, KelAllocator *allocator) {
    if (!KelRateShaperPacketBufferConstruct(&q->buffer, capacity, allocator)) {
        return nullptr;
    }
    q->capacity = capacity;
    q->index = index;
    q->frames = 0;
    q->maxADelay = q->maxPDelay = q->maxPackets = q->maxFrames = 0;
    q->flushRequest = false;
    q->oldest = q->last = nullptr;
    q->oldestTime = 0;
    if (statistics) {
        KelRateTracker *trackers[] = {&q->pDelayTracker, &q->aDelayTracker, &q->framesTracker, &q->packetsTracker};
        for (KelSizeT i = 0; i < 4; ++i) {
            if (!KelRateTrackerConstruct(trackers[i], kSec, allocator)) {
                while (i-- > 0) {
                    KelRateTrackerDestruct(trackers[i]);
                }
                KelRateShaperPacketBufferDestruct(&q->buffer);
                return nullptr;
            }
        }
    }
    return q;
}

void KelRateShaperQueueDestruct(KelRateShaperQueue *q, KelBool statistics) {
    if (statistics) {
        KelRateTrackerDestruct(&q->pDelayTracker);
        KelRateTrackerDestruct(&q->aDelayTracker);
        KelRateTrackerDestruct(&q->framesTracker);
        KelRateTrackerDestruct(&q->packetsTracker);
    }
    KelRateShaperPacketBufferDestruct(&q->buffer);
}

// ---- shaper ----

void KelRateShaperConstructDefault(KelRateShaper *s) {
    memset(static_cast<void *>(s), 0, sizeof(*s));
    s->stopped = true;
    s->constructed = false;
    s->dropLevel = kTopLevel;
    s->sourceType = KEL_RATE_SHAPER_SOURCE_ANY;
}

KelRateShaper *KelRateShaperConstruct(KelRateShaper *s, const KelRateShaperConfig *config,
                                      KelTimerManager *timerManager, void *userData,
                                      KelRateShaperSendCallback sendCallback, KelRateShaperDropCallback dropCallback,
                                      KelAllocator *allocator) {
    KelRateShaperConstructDefault(s);
    s->config = *config;
    s->allocator = allocator;
    s->userData = userData;
    s->sendCallback = sendCallback;
    s->dropCallback = dropCallback;
    snprintf(s->typeText, sizeof s->typeText, "%s", "invalid");
    if (config->capacity == 0) {
        return s;
    }
    const KelBool statistics = config->statisticsEnabled;
    KelUint32 queuesBuilt = 0;
    int trackersBuilt = 0;
    int mutexesBuilt = 0;
    bool timerBuilt = false;
    bool ok = true;
    for (; queuesBuilt < KEL_RATE_SHAPER_NUM_QUEUES && ok; ++queuesBuilt) {
        ok = KelRateShaperQueueConstruct(&s->queues[queuesBuilt], queuesBuilt, config->capacity, statistics,
                                         allocator) != nullptr;
        if (!ok) {
            break;
        }
    }
    const struct {
        KelRateTracker *tracker;
        KelTime history;
    } trackers[] = {{&s->rx, 2 * kSec}, {&s->tx, kSec}, {&s->txInst, 60 * kMs}};
    for (; ok && trackersBuilt < 3; ++trackersBuilt) {
        ok = KelRateTrackerConstruct(trackers[trackersBuilt].tracker, trackers[trackersBuilt].history, allocator) !=
             nullptr;
        if (!ok) {
            break;
        }
    }
    if (ok) {
        ok = KelTimerConstruct(&s->timer, KelRateShaperTimerCallback, s, timerManager) != nullptr;
        timerBuilt = ok;
    }
    KelMutex *mutexes[] = {&s->flushMutex, &s->runMutex, &s->stateMutex};
    for (; ok && mutexesBuilt < 3; ++mutexesBuilt) {
        ok = KelMutexConstruct(mutexes[mutexesBuilt]) != nullptr;
        if (!ok) {
            break;
        }
    }
    if (!ok) {
        while (mutexesBuilt-- > 0) {
            KelMutexDestruct(mutexes[mutexesBuilt]);
        }
        if (timerBuilt) {
            KelTimerDestruct(&s->timer);
        }
        while (trackersBuilt-- > 0) {
            KelRateTrackerDestruct(trackers[trackersBuilt].tracker);
        }
        while (queuesBuilt-- > 0) {
            KelRateShaperQueueDestruct(&s->queues[queuesBuilt], statistics);
        }
        Log(s, KEL_LOG_LEVEL_ERROR, kelRateShaperLogCategory, "%s Rate Shaper construction failed", "");
        return nullptr;
    }
    s->constructed = true;
    s->stopped = false;
    s->running = false;
    s->availBandwidth = kDefaultBandwidth;
    const KelUint32 base = std::max(config->thresholds[KEL_RATE_SHAPER_NUM_CATEGORIES - 1], 1u);
    for (KelUint32 c = 0; c < KEL_RATE_SHAPER_NUM_CATEGORIES; ++c) {
        s->percentages[c] = static_cast<KelUint32>(
            (static_cast<KelUint64>(config->thresholds[c]) * 100 + base / 2) / base);
    }
    for (KelUint32 t = 0; t < 3; ++t) {
        s->thresholds[t] = {t, 0, false, nullptr, nullptr};
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperThreshLogCategory, "%s Threshold reset: type %u, value %u, crossed %u",
            "", t, 0u, 0u);
    }
    return s;
}

void KelRateShaperDestruct(KelRateShaper *s) {
    if (!s->constructed) {
        return;
    }
    {
        KelMutexLocker lock(&s->flushMutex);
        if (s->destructed) {
            s->destructed->store(true);
        }
        s->stopped = true;
    }
    // Waits for a run on the timer's thread, which leaves at its next check.
    KelTimerDestruct(&s->timer);
    FlushAll(s, nullptr);
    const KelBool statistics = s->config.statisticsEnabled;
    for (KelRateShaperQueue &q : s->queues) {
        KelRateShaperQueueDestruct(&q, statistics);
    }
    KelRateTrackerDestruct(&s->rx);
    KelRateTrackerDestruct(&s->tx);
    KelRateTrackerDestruct(&s->txInst);
    s->constructed = false;
    KelMutexDestruct(&s->flushMutex);
    KelMutexDestruct(&s->runMutex);
    KelMutexDestruct(&s->stateMutex);
}

void KelRateShaperStart(KelRateShaper *s) {
    if (!s->constructed) {
        return;
    }
    s->dropped = 0;
    {
        KelMutexLocker lock(&s->stateMutex);
        s->lowerTimer = s->raiseTimer = 0;
        s->dropLevel = kTopLevel;
        for (KelRateShaperCategoryActivity &a : s->activity) {
            a = {0, false};
        }
    }
    for (KelRateShaperQueue &q : s->queues) {
        KelMutexLocker lock(&q.buffer.mutex);
        q.maxADelay = q.maxPDelay = q.maxPackets = q.maxFrames = 0;
    }
    s->stopped = false;
}

void KelRateShaperStop(KelRateShaper *s) {
    if (!s->constructed || s->stopped) {
        return;
    }
    s->stopped = true;
    s->dropped = 0;
    s->congested = false;
}

void KelRateShaperShutDown(KelRateShaper *s) {
    if (!s->constructed) {
        return;
    }
    s->stopped = true;
    KelTimerStop(&s->timer);
    {
        KelMutexLocker lock(&s->runMutex);
        s->running = false;
    }
    FlushAll(s, nullptr);
}

void KelRateShaperFlushQueue(KelRateShaper *s, KelUint32 queue) {
    if (s->constructed && queue < KEL_RATE_SHAPER_NUM_QUEUES) {
        s->queues[queue].flushRequest = true;
    }
}

KelBool KelRateShaperFeedPacket(KelRateShaper *s, void *packet, KelUint32 length, KelUint32 rtpTimestamp,
                                KelUint16 sequenceNumber, KelUint32 priority, KelUint32 category, KelUint32 sourceId) {
    if (!s->constructed) {
        return false;
    }
    if (priority > KEL_RATE_SHAPER_HIGH) {
        Log(s, KEL_LOG_LEVEL_ERROR, kelRateShaperLogCategory, "%s Invalid priority %u", "", priority);
        return false;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    KelRateShaperQueue *q = &s->queues[priority];
    const KelUint32 bandwidth = s->availBandwidth.load();
    const KelUint32 packets = QueueSize(q);
    const KelUint32 pd = PDelay(s, priority, bandwidth);
    const KelUint32 ad = ADelay(&s->queues[KEL_RATE_SHAPER_NORM], now);
    const KelUint32 fullness = packets * 100 / q->capacity;
    if (s->stopped) {
        LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperFeedLogCategory, sourceId, priority,
                  "%s Failed to feed packet: seq# %4u, srcId %3u (Rate Shaper is stopped)", "", sequenceNumber,
                  sourceId);
        return false;
    }
    const KelUint32 rx = KelRateTrackerUpdateAndGetRateWithTime(&s->rx, length * 8, now);
    const KelUint32 tx = KelRateTrackerGetRateWithTime(&s->tx, now);
    const KelUint32 txInst = KelRateTrackerGetRateWithTime(&s->txInst, now);
    if (category >= KEL_RATE_SHAPER_NUM_CATEGORIES) {
        Log(s, KEL_LOG_LEVEL_ERROR, kelRateShaperLogCategory, "%s Invalid drop category %u", "", category);
        return false;
    }

    KelUint32 dropLevel;
    {
        KelMutexLocker lock(&s->stateMutex);
        s->activity[category] = {now, true};
        if (category <= 1) {
            for (KelRateShaperCategoryActivity &a : s->activity) {
                if (a.active && now - a.lastTime > kSec) {
                    a.active = false;
                }
            }
        }
        // NORM delay below the level's threshold for 250 ms: drop less.
        if (category >= 2 && s->dropLevel < kTopLevel && priority == KEL_RATE_SHAPER_NORM) {
            if (ad < Threshold(s, s->dropLevel)) {
                if (s->raiseTimer == 0) {
                    s->raiseTimer = now;
                    s->lowerTimer = 0;
                } else if (now - s->raiseTimer > kLevelHold) {
                    s->raiseTimer = s->lowerTimer = 0;
                    ++s->dropLevel;
                    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory, "%s Drop level set to %u", "",
                        s->dropLevel);
                }
            } else {
                s->raiseTimer = 0;
            }
        }
        dropLevel = s->dropLevel;
    }

    bool dropAtFeed = false;
    if (s->config.dropEnabled) {
        if (priority == KEL_RATE_SHAPER_LOW) {
            const KelUint64 allowance = static_cast<KelUint64>(bandwidth) * 95 / 100;
            dropAtFeed = !(category < dropLevel && ad <= Threshold(s, category) && (pd <= kLowPDelayLimit || tx <= allowance));
        } else if (priority == KEL_RATE_SHAPER_NORM) {
            dropAtFeed = category >= dropLevel;
        }
    }
    if (dropAtFeed) {
        LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory, sourceId, priority,
                  "%s Drop (feed): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, p-delay %4u, "
                  "a-delay %4u, thresh %u, avBw %4u, rxBr %u, txBr %4u",
                  "", length, sequenceNumber, sourceId, category, priority, dropLevel, pd, ad,
                  Threshold(s, category), Kbps(bandwidth), Kbps(rx), Kbps(tx));
        QueueStatistics(s, q, now);
        return false;
    }

    if (priority == KEL_RATE_SHAPER_LOW) {
        if (KelRateShaperPacketBufferIsFull(&q->buffer)) {
            QueueStatistics(s, q, now);
            return false;
        }
    } else if (fullness > kThinFullness || (ad > Threshold(s, 2) && pd > s->config.maximumPDelay)) {
        // Thinning: whatever may be dropped goes, to make room for what may not.
        const KelUint32 removed = Erase(s, q, EraseBy::DropCategory,
                                        [](const KelRateShaperPacket &p) { return p.category >= 2; }, nullptr);
        if (removed) {
            Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory,
                "%s Queue %u thinned, %u packets removed. p-delay %u -> %u, a-delay %u -> %u  BR: av %4u, rx %4u, tx "
                "%4u, txInst %4u",
                "", priority, removed, pd, PDelay(s, priority, bandwidth), ad,
                ADelay(&s->queues[KEL_RATE_SHAPER_NORM], now), Kbps(bandwidth), Kbps(rx), Kbps(tx), Kbps(txInst));
        }
    }

    const KelRateShaperPacket record = {packet, length, rtpTimestamp, static_cast<KelUint8>(category), now, 0,
                                        sourceId, sequenceNumber};
    bool stored = false;
    {
        KelMutexLocker lock(&q->buffer.mutex);
        KelRateShaperPacket *p = KelRateShaperPacketBufferPush(&q->buffer, &record);
        if (p) {
            stored = true;
            if (priority == KEL_RATE_SHAPER_NORM && sourceId < KEL_RATE_SHAPER_NUM_SOURCES) {
                KelMutexLocker state(&s->stateMutex);
                const KelUint16 previous = s->lastFedSeq[sourceId];
                if (sequenceNumber != static_cast<KelUint16>(previous + 1)) {
                    LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperSeqNumLogCategory, sourceId, priority,
                              "%s Sequence number misordered for src %u: prev %u, this %u", "", sourceId, previous,
                              sequenceNumber);
                }
                s->lastFedSeq[sourceId] = sequenceNumber;
            }
            if (!q->last || q->last->rtpTimestamp != rtpTimestamp) {
                ++q->frames;
            }
            q->last = p;
            if (!q->oldest) {
                q->oldest = p;
                q->oldestTime = p->fedTime;
            }
            if (priority == KEL_RATE_SHAPER_NORM) {
                EvaluateThresholds(s, q, true);
            }
        }
    }
    if (!stored) {
        LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory, sourceId, priority,
                  "%s Drop (overflow): len %4u, seq# %u, srcId %u, prio %u (p-delay %4u, a-delay %4u) avBw %4u, rxBr "
                  "%4u, txBr %4u",
                  "", length, sequenceNumber, sourceId, priority, pd, ad, Kbps(bandwidth), Kbps(rx), Kbps(tx));
        QueueStatistics(s, q, now);
        return false;
    }
    LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperFeedLogCategory, sourceId, priority,
              "%s Feed: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %4u, p-delay %4u, a-delay %4u  BR: "
              "av %4u, rx %4u, tx %4u, txInst %4u",
              "", length, sequenceNumber, sourceId, category, priority, packets + 1, pd, ad, Kbps(bandwidth), Kbps(rx),
              Kbps(tx), Kbps(txInst));
    QueueStatistics(s, q, now);

    KelMutexLocker lock(&s->runMutex);
    if (!s->running) {
        s->running = true;
        s->scheduledSendTime = now;
        ResetTimer(s, now, now);
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperTimerLogCategory, "%s Timer started", "");
    }
    return true;
}

void KelRateShaperTimerCallback(KelTimer *, void *userData) {
    KelRateShaper *s = static_cast<KelRateShaper *>(userData);
    std::atomic<KelBool> destroyed{false};
    {
        KelMutexLocker lock(&s->flushMutex);
        KEL_ASSERT(s->destructed == nullptr);
        s->destructed = &destroyed;
    }
    auto leave = [s]() {
        KelMutexLocker lock(&s->flushMutex);
        s->destructed = nullptr;
    };
    const KelTime t0 = KelTimeGetCurrentMonotonicTime();
    const KelUint32 bandwidth = s->availBandwidth.load();
    KelTime latest = t0;
    KelTime next = 0;
    bool more = AnyQueued(s);
    if (more && s->stopped) {
        FlushAll(s, &destroyed);
        more = false;
    }
    if (more) {
        for (KelUint32 i = 0; i < KEL_RATE_SHAPER_NUM_QUEUES; ++i) {
            if (s->queues[i].flushRequest.exchange(false)) {
                Flush(s, i, &destroyed);
            }
        }
        more = AnyQueued(s);
    }
    if (Destroyed(&destroyed)) {
        return;
    }
    if (more) {
        const KelTime interval = static_cast<KelTime>(CopyFilter().reportIntervalMs) * kMs;
        if (t0 - s->lastReportTime >= interval) {
            Report(s, t0, bandwidth);
            s->lastReportTime = t0;
        }

        if (s->watch) {
            if (bandwidth == 0) {
                s->scheduledSendTime = t0 + kRetry;
                Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperWatchLogCategory,
                    "%s WATCH CONT: rev %lld.%09ld, sched %lld.%09ld, avBw %u", "", 0LL, 0L,
                    Secs(s->scheduledSendTime), Nanos(s->scheduledSendTime), bandwidth);
                ResetTimer(s, s->scheduledSendTime, t0);
                leave();
                return;
            }
            const KelTime revisit =
                s->lastSendTime + static_cast<KelTime>(static_cast<KelUint64>(s->burst) * 8 * kSec / bandwidth);
            if (revisit < t0) {
                s->watch = false;
                Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperWatchLogCategory,
                    "%s WATCH OFF :  rev %lld.%09ld, sched %lld.%09ld, avBw %u", "", Secs(revisit), Nanos(revisit),
                    Secs(s->scheduledSendTime), Nanos(s->scheduledSendTime), bandwidth);
            } else {
                s->scheduledSendTime = std::min(revisit, t0 + kRetry);
                Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperWatchLogCategory,
                    "%s WATCH CONT: rev %lld.%09ld, sched %lld.%09ld, avBw %u", "", Secs(revisit), Nanos(revisit),
                    Secs(s->scheduledSendTime), Nanos(s->scheduledSendTime), bandwidth);
                ResetTimer(s, s->scheduledSendTime, t0);
                leave();
                return;
            }
        }

        const KelTime delay = s->scheduledSendTime && t0 > s->scheduledSendTime ? t0 - s->scheduledSendTime : 0;
        const KelTime wake = s->expiry && t0 > s->expiry ? t0 - s->expiry : 0;
        AddStat(&KelRateShaperDelayStats::timer, wake);
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperTimerLogCategory,
            "%s Timer wake-up: estimated %lld.%09ld, now %lld.%09ld, delay %d.%03d ms", "", Secs(s->scheduledSendTime),
            Nanos(s->scheduledSendTime), Secs(t0), Nanos(t0), static_cast<int>(delay / kMs),
            static_cast<int>(delay % kMs / kUs));
        if (wake > kLateWake) {
            const KelLogLevel level = wake > static_cast<KelTime>(timerWarningMs.load()) * kMs ? KEL_LOG_LEVEL_WARNING
                                                                                                 : KEL_LOG_LEVEL_DEBUG;
            Log(s, level, kelRateShaperTimerLogCategory,
                "%s Timer delay: scheduled %lld.%09ld, now %lld.%09ld, delay %d.%03d ms", "", Secs(s->expiry),
                Nanos(s->expiry), Secs(t0), Nanos(t0), static_cast<int>(wake / kMs),
                static_cast<int>(wake % kMs / kUs));
        }

        s->burst = 0;
        for (;;) {
            KelRateShaperQueue *q = nullptr;
            for (KelUint32 i = KEL_RATE_SHAPER_NUM_QUEUES; i-- > 0;) {
                if (QueueSize(&s->queues[i]) > 0) {
                    q = &s->queues[i];
                    break;
                }
            }
            if (!q) {
                break;
            }
            const KelTime t = KelTimeGetCurrentMonotonicTime();
            latest = t;
            if (s->stopped) {
                FlushAll(s, &destroyed);
                if (Destroyed(&destroyed)) {
                    return;
                }
                break;
            }
            if (bandwidth == 0) {
                next = latest + kRetry;
                break;
            }
            const KelUint32 pd = PDelay(s, q->index, bandwidth);
            const KelUint32 rx = KelRateTrackerGetRateWithTime(&s->rx, t);
            KelRateShaperPacket p;
            if (!Pop(s, q, &p)) {
                Log(s, KEL_LOG_LEVEL_ERROR, kelRateShaperLogCategory, "%s Falied to pop from %u queue", "", q->index);
                continue;
            }
            KelUint32 sentBytes = 0;
            bool sent = false;
            if (p.erased) {
                if (q->index == KEL_RATE_SHAPER_NORM) {
                    ++s->dropped;
                }
                if (s->dropCallback) {
                    s->dropCallback(s->userData, p.packet);
                }
            } else {
                const KelUint32 ad = ADelay(&s->queues[KEL_RATE_SHAPER_NORM], t);
                KelUint32 dropLevel;
                KelUint32 k;
                {
                    KelMutexLocker lock(&s->stateMutex);
                    dropLevel = s->dropLevel;
                    k = FallCategory(s);
                }
                const KelUint32 frames = [q] {
                    KelMutexLocker lock(&q->buffer.mutex);
                    return q->frames;
                }();
                const bool candidate = p.category >= dropLevel ||
                                       (p.category >= 2 && frames >= s->config.minimumFrames &&
                                        ad > Threshold(s, p.category));
                const bool drop = candidate && !(q->index == KEL_RATE_SHAPER_NORM && p.category < k);
                const KelUint32 ownAge = t > p.fedTime ? static_cast<KelUint32>((t - p.fedTime) / kMs) : 0;
                if (drop) {
                    if (q->index == KEL_RATE_SHAPER_NORM) {
                        ++s->dropped;
                    }
                    if (s->dropCallback) {
                        s->dropCallback(s->userData, p.packet);
                    }
                    LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory, p.sourceId, q->index,
                              "%s Drop (release): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, "
                              "p-delay %4u, a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                              "", p.nBytes, p.sequenceNumber, p.sourceId, p.category, q->index, dropLevel, pd, ownAge,
                              Kbps(bandwidth), Kbps(rx), Kbps(KelRateTrackerGetRateWithTime(&s->tx, t)),
                              Kbps(KelRateTrackerGetRateWithTime(&s->txInst, t)));
                } else if (s->sendCallback && s->sendCallback(s->userData, p.packet, q->index, p.rtpTimestamp)) {
                    sent = true;
                    sentBytes = p.nBytes;
                    AddStat(&KelRateShaperDelayStats::tx, t - p.fedTime);
                    KelRateTrackerUpdateWithTime(&s->tx, p.nBytes * 8, t);
                    KelRateTrackerUpdateWithTime(&s->txInst, p.nBytes * 8, t);
                    s->lastSendTime = t;
                    if (p.sourceId < KEL_RATE_SHAPER_NUM_SOURCES) {
                        KelMutexLocker lock(&s->stateMutex);
                        if (q->index == KEL_RATE_SHAPER_LOW) {
                            const KelUint32 other = s->lastSentSeq[p.sourceId];
                            if (p.sequenceNumber <= 65535 - kSeqLagLimit - 1 && other > p.sequenceNumber + kSeqLagLimit) {
                                LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperSeqNumLogCategory, p.sourceId,
                                          q->index,
                                          "%s The low-priority packet's sequence number is more than %u behind (ssrc "
                                          "%u, low-prio sn %u, norm-prio sn %u)",
                                          "", kSeqLagLimit, p.sourceId, p.sequenceNumber, other);
                            }
                        } else {
                            s->lastSentSeq[p.sourceId] = p.sequenceNumber;
                        }
                    }
                    LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperSendLogCategory, p.sourceId, q->index,
                              "%s Send: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %u, p-delay %u, "
                              "a-delay %u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                              "", p.nBytes, p.sequenceNumber, p.sourceId, p.category, q->index, QueueSize(q), pd,
                              ownAge, Kbps(bandwidth), Kbps(rx), Kbps(KelRateTrackerGetRateWithTime(&s->tx, t)),
                              Kbps(KelRateTrackerGetRateWithTime(&s->txInst, t)));
                    MaybeLogDelayStats(s, t);
                }
                // The drop level falls after 250 ms of dropping NORM packets
                // of the fall category; a sent one restarts the wait. The
                // erasure runs after the state mutex is released: feeding
                // takes the queue's mutex before the state mutex.
                KelUint32 fellTo = 0;
                if (q->index == KEL_RATE_SHAPER_NORM && p.category == k) {
                    KelMutexLocker lock(&s->stateMutex);
                    if (!drop) {
                        s->lowerTimer = 0;
                    } else if (s->lowerTimer == 0) {
                        s->lowerTimer = t;
                        s->raiseTimer = 0;
                    } else if (t != 0 && t - s->lowerTimer > kLevelHold) {
                        s->lowerTimer = s->raiseTimer = 0;
                        fellTo = --s->dropLevel;
                    }
                }
                if (fellTo != 0) {
                    const KelUint32 erased =
                        Erase(s, q, EraseBy::DropCategory,
                              [fellTo](const KelRateShaperPacket &r) { return r.category >= fellTo; }, nullptr);
                    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory,
                        "%s Drop level set to %u, %u packets erased from queue %u", "", fellTo, erased, q->index);
                }
                QueueStatistics(s, q, t);
            }
            const KelTime t2 = KelTimeGetCurrentMonotonicTime();
            latest = t2;
            if (t2 - t > kSlowSend) {
                Log(s, KEL_LOG_LEVEL_WARNING, kelRateShaperLogCategory, "%s Sending a packet took %u msec", "",
                    static_cast<unsigned>((t2 - t) / kMs));
            }
            if (sent) {
                AddStat(&KelRateShaperDelayStats::send, t2 - t);
            }
            if (Destroyed(&destroyed)) {
                return;
            }
            if (t2 - t0 > kLongestRun) {
                Log(s, KEL_LOG_LEVEL_WARNING, kelRateShaperLogCategory,
                    "%s Callback has been executing for %u msec, breaking out", "",
                    static_cast<unsigned>((t2 - t0) / kMs));
                next = t2 + kRetry;
                break;
            }
            s->burst += sentBytes;
            next = s->scheduledSendTime + static_cast<KelTime>(static_cast<KelUint64>(s->burst) * 8 * kSec / bandwidth);
            if (next >= t2) {
                break;
            }
        }
        s->largestBurst = std::max(s->largestBurst, s->burst);
        if (next != 0 && latest != 0 && next > latest) {
            if (next - latest > kWatchBeyond) {
                const KelTime wait = next - latest;
                s->watch = true;
                Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperWatchLogCategory, "%s WATCH ON  : sleep %u.%02u, avBw %u", "",
                    static_cast<unsigned>(wait / kMs), static_cast<unsigned>(wait % kMs / (10 * kUs)),
                    Kbps(bandwidth));
                next = latest + kRetry;
            }
            s->scheduledSendTime = next - kEarly;
            const KelTime expiry =
                std::max(s->scheduledSendTime, latest + static_cast<KelTime>(timerResolutionMs.load()) * kMs);
            const KelTime fromPrevious = next - latest;
            Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperTimerLogCategory,
                "%s Timer: sent %u, est %lld.%09ld (%u.%02u ms from previous, %u.%02u ms from now), expiry "
                "%lld.%09ld",
                "", s->burst, Secs(s->scheduledSendTime), Nanos(s->scheduledSendTime),
                static_cast<unsigned>(fromPrevious / kMs), static_cast<unsigned>(fromPrevious % kMs / (10 * kUs)),
                static_cast<unsigned>(fromPrevious / kMs), static_cast<unsigned>(fromPrevious % kMs / (10 * kUs)),
                Secs(expiry), Nanos(expiry));
            ResetTimer(s, expiry, latest);
            leave();
            return;
        }
    }

    // Nothing more to send. A packet fed after the queues were found empty
    // but before the run let go of the pending mark would otherwise wait for
    // the next feed: look again under the run mutex.
    KelMutexLocker lock(&s->runMutex);
    if (!s->stopped && AnyQueued(s)) {
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        s->scheduledSendTime = now;
        ResetTimer(s, now, now);
    } else {
        s->scheduledSendTime = 0;
        s->running = false;
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperTimerLogCategory, "%s Timer not reset: no more packets to send", "");
    }
    leave();
}

void KelRateShaperSetAvailBandwidth(KelRateShaper *s, KelUint32 bitsPerSecond) { s->availBandwidth = bitsPerSecond; }
KelUint32 KelRateShaperGetAvailBandwidth(const KelRateShaper *s) { return s->availBandwidth.load(); }

void KelRateShaperSetDelayThreshold(KelRateShaper *s, KelUint32 ms) {
    if (!s->constructed) {
        return;
    }
    KelMutexLocker lock(&s->stateMutex);
    for (KelUint32 c = 2; c < KEL_RATE_SHAPER_NUM_CATEGORIES; ++c) {
        s->config.thresholds[c] = ms * s->percentages[c] / 100;
    }
}

KelUint32 KelRateShaperGetDelayThreshold(const KelRateShaper *s, KelUint32 category) {
    return category < KEL_RATE_SHAPER_NUM_CATEGORIES ? s->config.thresholds[category] : 0;
}

void KelRateShaperResetDropState(KelRateShaper *s) {
    if (!s->constructed) {
        return;
    }
    KelMutexLocker lock(&s->stateMutex);
    s->dropLevel = kTopLevel;
    s->lowerTimer = s->raiseTimer = 0;
}

void KelRateShaperThresholdRegister(KelRateShaper *s, KelUint32 type, KelUint32 value,
                                    KelRateShaperThresholdCallback callback, void *userData) {
    if (!s->constructed || type > KEL_RATE_SHAPER_THRESHOLD_FULLNESS) {
        return;
    }
    KelMutexLocker lock(&s->queues[KEL_RATE_SHAPER_NORM].buffer.mutex);
    s->thresholds[type] = {type, value, false, callback, userData};
    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperThreshLogCategory, "%s Threshold registered: type %u, value %u", "", type,
        value);
}

void KelRateShaperThresholdUnregister(KelRateShaper *s, KelUint32 type) {
    if (!s->constructed) {
        return;
    }
    KelMutexLocker lock(&s->queues[KEL_RATE_SHAPER_NORM].buffer.mutex);
    for (KelUint32 t = 0; t < 3; ++t) {
        if (type == KEL_RATE_SHAPER_THRESHOLD_ALL || type == t) {
            KelRateShaperThreshold &slot = s->thresholds[t];
            Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperThreshLogCategory,
                "%s Threshold reset: type %u, value %u, crossed %u", "", t, slot.value,
                static_cast<unsigned>(slot.crossed));
            slot = {t, 0, false, nullptr, nullptr};
        }
    }
}

KelBool KelRateShaperThresholdCrossed(KelRateShaper *s, KelUint32 type, KelUint32 value) {
    if (!s->constructed) {
        return 0 >= value;
    }
    KelRateShaperQueue *q = &s->queues[KEL_RATE_SHAPER_NORM];
    KelMutexLocker lock(&q->buffer.mutex);
    return Measure(q, type) >= value;
}

KelUint32 KelRateShaperGetFullness(KelRateShaper *s, KelUint32 queue, KelUint32 *perMille, KelUint32 *packets,
                                   KelUint32 *bytes) {
    if (!s->constructed || s->stopped || queue >= KEL_RATE_SHAPER_NUM_QUEUES) {
        return 0;
    }
    KelRateShaperQueue *q = &s->queues[queue];
    KelMutexLocker lock(&q->buffer.mutex);
    const KelUint32 n = KelRateShaperPacketBufferSize(&q->buffer);
    if (perMille) {
        *perMille = n * 1000 / q->capacity;
    }
    if (packets) {
        *packets = n;
    }
    if (bytes) {
        *bytes = q->buffer.len;
    }
    return n * 100 / q->capacity;
}

KelUint32 KelRateShaperGetPacketCnt(KelRateShaper *s, KelUint32 queue) {
    if (!s->constructed || queue >= KEL_RATE_SHAPER_NUM_QUEUES) {
        return 0;
    }
    return QueueSize(&s->queues[queue]);
}

KelUint32 KelRateShaperGetDelay(KelRateShaper *s, KelUint32 queue, KelUint32 kind, KelUint32 statistic, KelTime time) {
    if (!s->constructed || s->stopped || queue >= KEL_RATE_SHAPER_NUM_QUEUES || kind > KEL_RATE_SHAPER_ADELAY) {
        return 0;
    }
    KelRateShaperQueue *q = &s->queues[queue];
    if (q->capacity == 0 || QueueSize(q) == 0) {
        return 0;
    }
    const KelUint32 value =
        kind == KEL_RATE_SHAPER_PDELAY ? PDelay(s, queue, s->availBandwidth.load()) : ADelay(q, time);
    if (!s->config.statisticsEnabled) {
        return value;
    }
    KelRateTracker *tracker = kind == KEL_RATE_SHAPER_PDELAY ? &q->pDelayTracker : &q->aDelayTracker;
    KelRateTrackerUpdateWithTime(tracker, value, time);
    switch (statistic) {
        case KEL_RATE_SHAPER_STAT_AVERAGE:
            return KelRateTrackerGetAverage(tracker, time);
        case KEL_RATE_SHAPER_STAT_MAX:
            return KelRateTrackerGetMax(tracker, time);
        case KEL_RATE_SHAPER_STAT_MAX_EVER: {
            KelMutexLocker lock(&q->buffer.mutex);
            return kind == KEL_RATE_SHAPER_PDELAY ? q->maxPDelay : q->maxADelay;
        }
        default:
            return value;
    }
}

void KelRateShaperGetSts(KelRateShaper *s, KelUint32 queue, KelUint32 kind, KelUint32 statistic, KelUint32 *delay,
                         KelUint32 *packets, KelUint32 *dropped, KelUint32 *dropLevel) {
    *dropped = s->dropped.load();
    *delay = 0;
    *packets = 0;
    if (s->constructed) {
        KelMutexLocker lock(&s->stateMutex);
        *dropLevel = s->dropLevel;
    } else {
        *dropLevel = s->dropLevel;
    }
    if (!s->constructed || s->stopped || queue >= KEL_RATE_SHAPER_NUM_QUEUES || !s->config.statisticsEnabled) {
        return;
    }
    KelRateShaperQueue *q = &s->queues[queue];
    if (QueueSize(q) == 0) {
        return;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    const KelUint32 bandwidth = s->availBandwidth.load();
    KelRateTracker *tracker = nullptr;
    KelUint32 value = 0;
    if (kind == KEL_RATE_SHAPER_PDELAY && bandwidth != 0) {
        tracker = &q->pDelayTracker;
        value = PDelay(s, queue, bandwidth);
    } else if (kind == KEL_RATE_SHAPER_ADELAY) {
        tracker = &q->aDelayTracker;
        value = ADelay(q, now);
    }
    KelMutexLocker lock(&q->buffer.mutex);
    const KelUint32 count = KelRateShaperPacketBufferSize(&q->buffer);
    if (tracker) {
        KelRateTrackerUpdateWithTime(tracker, value, now);
    }
    KelRateTrackerUpdateWithTime(&q->framesTracker, q->frames, now);
    KelRateTrackerUpdateWithTime(&q->packetsTracker, count, now);
    switch (statistic) {
        case KEL_RATE_SHAPER_STAT_CURRENT:
            *delay = value;
            *packets = count;
            break;
        case KEL_RATE_SHAPER_STAT_AVERAGE:
            *delay = tracker ? KelRateTrackerGetAverage(tracker, now) : 0;
            *packets = KelRateTrackerGetAverage(&q->packetsTracker, now);
            break;
        case KEL_RATE_SHAPER_STAT_MAX:
            *delay = tracker ? KelRateTrackerGetMax(tracker, now) : 0;
            *packets = KelRateTrackerGetMax(&q->packetsTracker, now);
            break;
        case KEL_RATE_SHAPER_STAT_MAX_EVER:
            *delay = tracker ? (kind == KEL_RATE_SHAPER_PDELAY ? q->maxPDelay : q->maxADelay) : 0;
            *packets = q->maxPackets;
            break;
        default:
            *packets = count;
            break;
    }
}

KelUint32 KelRateShaperRemoveSourcePackets(KelRateShaper *s, KelUint32 queue, KelUint32 sourceId,
                                           KelUint32 protectedTimestamp, KelUint16 sequenceNumber,
                                           KelUint32 dropCategory) {
    if (!s->constructed || s->stopped) {
        return 0;
    }
    const KelUint8 lowest = static_cast<KelUint8>(dropCategory + 1);
    auto match = [=](const KelRateShaperPacket &p) {
        if (p.sourceId != sourceId || p.category < lowest) {
            return false;
        }
        if (protectedTimestamp == 0) {
            return true;
        }
        // Older packets of other frames only: the protected frame and
        // everything from the given sequence number on stay.
        return p.rtpTimestamp != protectedTimestamp &&
               static_cast<KelInt16>(static_cast<KelUint16>(p.sequenceNumber - sequenceNumber)) < 0;
    };
    const KelUint32 bandwidth = s->availBandwidth.load();
    KelUint32 total = 0;
    for (KelUint32 i = 0; i < KEL_RATE_SHAPER_NUM_QUEUES; ++i) {
        if (queue != KEL_RATE_SHAPER_ALL_QUEUES && queue != i) {
            continue;
        }
        KelRateShaperQueue *q = &s->queues[i];
        const KelUint32 sizeBefore = QueueBytes(q);
        const KelUint32 pdBefore = PDelay(s, i, bandwidth);
        const KelUint32 n = Erase(s, q, EraseBy::SrcId, match, nullptr);
        if (n) {
            Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperCleanLogCategory,
                "%s %u packets (src %u) removed from queue %u. Protected: rtpTs %u, dropCat %u, seqNum %u. Size: %u "
                "-> %u, p-delay: %u -> %u",
                "", n, sourceId, i, protectedTimestamp, dropCategory, sequenceNumber, sizeBefore, QueueBytes(q),
                pdBefore, PDelay(s, i, bandwidth));
        }
        total += n;
    }
    return total;
}

void KelRateShaperRemoveDuplicateSequenceNum(KelRateShaper *s, KelUint32 queue, KelUint16 sequenceNumber) {
    if (!s->constructed || queue >= KEL_RATE_SHAPER_NUM_QUEUES) {
        return;
    }
    KelRateShaperQueue *q = &s->queues[queue];
    const KelUint32 bandwidth = s->availBandwidth.load();
    const KelUint32 sizeBefore = QueueBytes(q);
    const KelUint32 pdBefore = PDelay(s, queue, bandwidth);
    KelUint32 bytes = 0;
    const KelUint32 n = Erase(
        s, q, EraseBy::SeqNum, [sequenceNumber](const KelRateShaperPacket &p) { return p.sequenceNumber == sequenceNumber; },
        &bytes);
    if (n) {
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperCleanLogCategory,
            "%s: %u duplicated seq# %u removed from queue %u. Removed size: %u. Size: %u --> %u, p-delay: %u --> %u", "",
            n, sequenceNumber, queue, bytes, sizeBefore, QueueBytes(q), pdBefore, PDelay(s, queue, bandwidth));
    }
}

void KelRateShaperSetDescription(KelRateShaper *s, const char *name, KelUint32 sourceType) {
    const char *type = sourceType == KEL_RATE_SHAPER_SOURCE_VIDEO  ? "[Video]"
                       : sourceType == KEL_RATE_SHAPER_SOURCE_DATA ? "[Data ]"
                                                                   : "[Unsupported]";
    snprintf(s->typeText, sizeof s->typeText, "%s", type);
    s->sourceType = sourceType;
    snprintf(s->name, sizeof s->name, "%s", name ? name : "");
    if (s->name[0] != '\0') {
        snprintf(s->description, sizeof s->description, "%s %s : ", s->typeText, s->name);
    } else {
        snprintf(s->description, sizeof s->description, "%s", s->typeText);
    }
    s->hasDescription = true;
}

const char *KelRateShaperGetDescription(const KelRateShaper *s) { return s->description; }
KelBool KelRateShaperHasDescription(const KelRateShaper *s) { return s->hasDescription; }
