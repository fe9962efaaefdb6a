// The module: log categories and filter, timer settings and the delay
// statistics shared by every shaper.
#include "Kel/RateShaper/KelRateShaperInternal.h"

using namespace kelrateshaper;

// An id is -1 until RegisterCategories stores the registered one, and UnregisterCategories puts it
// back to -1. The same goes for the ids that follow.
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

// Guards logFilter. It is taken while statsMutex is held when the delay table is logged, so taking
// statsMutex under it could deadlock.
std::mutex filterMutex;

// Static storage leaves the label empty at first, which Wanted takes as a match for any name.
LogFilter logFilter;

// The filter's report interval again, as a word read alone: every run of a
// shaper's timer reads it, and only a new filter writes it.
std::atomic<KelUint32> reportInterval{LogFilter{}.reportIntervalMs};

// Guards the histograms and the two table settings below. MaybeLogDelayStats keeps it through its
// Log call; being recursive, it lets the same thread in again.
std::recursive_mutex statsMutex;

// Atomic so that AddStat and MaybeLogDelayStats can leave without the mutex while statistics are
// off.
std::atomic<KelBool> statsEnabled{false};

KelUint32 statsLogIntervalS = 10;

// At 0 the first table is due at once; each table then moves it on by the interval.
KelTime statsNextLog = 0;

KelRateShaperDelayStats stats;

KelInt initCount = 0;

}  // namespace

namespace kelrateshaper {

// Returning a copy lets the caller compare strings after the mutex is released.
LogFilter CopyFilter() {
    std::lock_guard<std::mutex> lock(filterMutex);
    return logFilter;
}

// Relaxed order is enough because no other data is read on the strength of this value.
KelUint32 ReportIntervalMs() { return reportInterval.load(std::memory_order_relaxed); }

}  // namespace kelrateshaper

namespace {

// Whether a message about this shaper (and, for per-packet messages, this
// source and queue) passes the module's filter. Only formatted when some
// listener wants the level and category.
bool Wanted(const KelRateShaper *s, KelLogLevel level, KelInt category, KelInt64 sourceId, KelInt64 priority) {
    // The cheap tests come first, so an unwanted message costs neither the mutex nor the copy of
    // the label.
    if (level > KEL_LOG_LEVEL_DEBUG || !KelLogWanted_(level, category)) {
        return false;
    }
    const LogFilter f = CopyFilter();
    // A shaper without a name skips both the label and the source type test. The label matches as
    // a substring: "vid" lets "main-vid-1" through, while an empty label or "*" lets any name
    // through.
    if (s->name[0] != '\0') {
        if (f.label[0] != '\0' && strcmp(f.label, "*") != 0 && !strstr(s->name, f.label)) {
            return false;
        }
        if (f.sourceType != KEL_RATE_SHAPER_SOURCE_ANY && f.sourceType != s->sourceType) {
            return false;
        }
    }
    // Log passes -1 for source and queue, so messages about the whole shaper skip this test and
    // the next. Per-packet ids arrive widened to 64 bits: 3000000000 stays positive here instead
    // of turning into a negative number.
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
    // Description and message share these 512 bytes. After a 40-byte description 472 are left,
    // terminator included, and longer text is cut off.
    char text[512];
    const int prefix = snprintf(text, sizeof text, "%s", s->description);
    vsnprintf(text + prefix, sizeof text - static_cast<KelSizeT>(prefix), format, args);
    KelLogDo_(level, category, __FILE__, __LINE__, "KelRateShaper", text);
}

}  // namespace

namespace kelrateshaper {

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

// Secs and Nanos split one time for "%lld.%09ld": 1500000000 gives 1 and 500000000, printed as
// 1.500000000.
long long Secs(KelTime t) { return static_cast<long long>(t / kSec); }

long Nanos(KelTime t) { return static_cast<long>(t % kSec); }

// Rounds down, so a rate below 1000 bit/s shows as 0.
unsigned Kbps(KelUint32 v) { return v / 1000; }

}  // namespace kelrateshaper

namespace {

// The caller holds statsMutex. Bucket 0 takes 0 to 3 ms, and each later bucket covers twice the
// span of the one before: 4 to 7, 8 to 15 and so on, with the last one open-ended.
void HistogramAdd(KelRateShaperHistogram *h, KelUint32 ms) {
    KelUint32 bucket = 0;
    if (ms >= 4) {
        // The position of the highest set bit, less one, is the bucket: 100 ms has bit 6 as its
        // highest, so it goes to bucket 5, which starts at 64 ms. The test above also keeps 0 away
        // from __builtin_clz, whose result is undefined for it.
        bucket = std::min<KelUint32>(31 - static_cast<KelUint32>(__builtin_clz(ms)) - 1,
                                     KEL_RATE_SHAPER_HISTOGRAM_BUCKETS - 1);
    }
    ++h->buckets[bucket];
    ++h->total;
    h->maximum = std::max(h->maximum, ms);
}

}  // namespace

namespace kelrateshaper {

// The member pointer picks the histogram, so the callers in the packet path need no access to the
// statistics themselves.
void AddStat(KelRateShaperHistogram KelRateShaperDelayStats::*which, KelTime duration) {
    if (!statsEnabled.load()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    // A negative duration counts as 0, and part milliseconds are cut off: 1.9 ms is recorded as 1.
    HistogramAdd(&(stats.*which), static_cast<KelUint32>(std::max<KelTime>(duration, 0) / kMs));
}

}  // namespace kelrateshaper

namespace {

// Shares are hundredths of a percent, rounded down: one sample in three gives 3333, and three such
// buckets add up to 9999. An empty histogram gives zeros instead of a division by zero.
void Shares(const KelRateShaperHistogram &h, KelUint32 shares[KEL_RATE_SHAPER_HISTOGRAM_BUCKETS]) {
    for (KelUint32 i = 0; i < KEL_RATE_SHAPER_HISTOGRAM_BUCKETS; ++i) {
        shares[i] = h.total == 0 ? 0 : static_cast<KelUint32>(h.buckets[i] * 10000 / h.total);
    }
}

// The array needs room for KEL_RATE_SHAPER_HISTOGRAM_BUCKETS values; all of them are written, as
// zeros when statistics are off.
void SharesOf(KelRateShaperHistogram KelRateShaperDelayStats::*which, KelUint32 shares[]) {
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    if (!statsEnabled.load()) {
        std::fill(shares, shares + KEL_RATE_SHAPER_HISTOGRAM_BUCKETS, 0u);
        return;
    }
    Shares(stats.*which, shares);
}

}  // namespace

namespace kelrateshaper {

// After a send: the periodic table of the three histograms.
void MaybeLogDelayStats(const KelRateShaper *s, KelTime now) {
    // With no listener the histograms are not cleared either, so they go on collecting for the
    // getters.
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
    // Each table starts a new period. The maxima go too, so the getters report what came after the
    // last table.
    stats = {};
    statsNextLog = now + static_cast<KelTime>(statsLogIntervalS) * kSec;
    char text[1024];
    int n = snprintf(text, sizeof text, "\n    range  \t  %s\t  %s\t  %s\n", "txQueue", "tmrSkew", "sendCb");
    // snprintf returns the length it wanted, which may exceed the space left. Stopping then keeps
    // the remaining size from wrapping round to a huge value.
    for (KelUint32 i = 0; i < KEL_RATE_SHAPER_HISTOGRAM_BUCKETS && n > 0 && n < static_cast<int>(sizeof text); ++i) {
        // Must agree with HistogramAdd: buckets 0, 1, 2 and 3 start at 0, 4, 8 and 16 ms.
        const KelUint32 lower = i == 0 ? 0 : 4u << (i - 1);
        n += snprintf(text + n, sizeof text - static_cast<KelSizeT>(n),
                      "%5u+ ms:\t %3u.%02u%%\t %3u.%02u%%\t %3u.%02u%%\n", lower, tx[i] / 100, tx[i] % 100,
                      timer[i] / 100, timer[i] % 100, send[i] / 100, send[i] % 100);
    }
    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDelayStatsLogCategory, "%s", text);
}

}  // namespace kelrateshaper

namespace {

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
    // The loop goes through every row even after one has failed; the result is false if any id
    // came back as -1.
    KelBool ok = true;
    for (const auto &row : rows) {
        *row.category = KelLogRegisterCategory(row.name, row.description);
        ok = ok && *row.category != -1;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(statsMutex);
        stats = {};
    }
    // KelAbaInitialize is skipped when a category failed.
    return ok && KelAbaInitialize();
}

// Undoes RegisterCategories in reverse, KelAba first. A category added to the rows there must be
// added to this list too.
void UnregisterCategories(void) {
    KelAbaUninitialize();
    for (KelInt *c : {&kelRateShaperLogCategory, &kelRateShaperSendLogCategory, &kelRateShaperDropLogCategory,
                      &kelRateShaperCleanLogCategory, &kelRateShaperFeedLogCategory, &kelRateShaperTimerLogCategory,
                      &kelRateShaperWatchLogCategory, &kelRateShaperSeqNumLogCategory,
                      &kelRateShaperThreshLogCategory, &kelRateShaperDelayStatsLogCategory}) {
        *c = -1;
    }
}

// Each row pairs a start function with the one that undoes it.
const KelInitTableEntry initTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelMediaToolsInit, KelMediaToolsUninit},
    {KelRateTrackerInit, KelRateTrackerUninit},
    {RegisterCategories, UnregisterCategories},
};

constexpr KelSizeT initTableCount = sizeof initTable / sizeof initTable[0];

}  // namespace

// ---- module ----

KelBool KelRateShaperInitialize(void) { return KelInitTableInitializeEx(initTable, initTableCount, &initCount); }

// Has to use the same table and counter as KelRateShaperInitialize, since the counter links the
// two.
void KelRateShaperUninitialize(void) { KelInitTableUninitializeEx(initTable, initTableCount, &initCount); }

// A null label becomes an empty one, and a label over 63 characters is cut. An interval of 0 keeps
// the present one.
void KelRateShaperSetLogFilter(const char *label, KelUint32 sourceType, KelInt32 sourceId, KelUint32 priority,
                               KelUint32 reportIntervalMs) {
    std::lock_guard<std::mutex> lock(filterMutex);
    snprintf(logFilter.label, sizeof logFilter.label, "%s", label ? label : "");
    logFilter.sourceType = sourceType;
    logFilter.sourceId = sourceId;
    logFilter.priority = priority;
    if (reportIntervalMs != 0) {
        logFilter.reportIntervalMs = reportIntervalMs;
        // Stored while the mutex is held, so that two callers at once cannot leave this word and
        // the filter with different intervals.
        reportInterval.store(reportIntervalMs, std::memory_order_relaxed);
    }
}

// The label may be null or have size 0 and is then left out; the other four pointers are written
// without a test and must be valid.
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

// Applies to every shaper, from the next time its run computes an expiry.
void KelRateShaperSetTimerResolution(KelUint32 ms) { timerResolutionMs = ms; }

// A run looks at this only for wake-ups more than kLateWake late, so a value below 50 ms acts like
// 50.
void KelRateShaperSetTimerWarningThreshold(KelUint32 ms) { timerWarningMs = ms; }

KelUint32 KelRateShaperGetTimerWarningThreshold(void) { return timerWarningMs.load(); }

// Equal bounds are accepted; a minimum above the maximum changes nothing.
KelBool KelRateShaperSetDelayRange(KelUint32 minimumMs, KelUint32 maximumMs) {
    if (minimumMs > maximumMs) {
        return false;
    }
    delayRangeMin = minimumMs;
    delayRangeMax = maximumMs;
    return true;
}

// Turning statistics off keeps the samples collected so far, and turning them on again adds to
// these unless they are cleared.
void KelRateShaperDelayStatsEnable(KelBool enable) { statsEnabled = enable; }

// 0 stops the table. The time of the next one is not moved, so a new interval counts from that
// table on.
void KelRateShaperDelayStatsSetLogInterval(KelUint32 seconds) {
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    statsLogIntervalS = seconds;
}

void KelRateShaperClearDelayStats(void) {
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    stats = {};
}

// When statistics are off the result is false and the output is left untouched.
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

// In ms since the histograms were last cleared; 0 can also mean that statistics are off.
KelUint32 KelRateShaperGetMaxTimerDelay(void) {
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    return statsEnabled.load() ? stats.timer.maximum : 0;
}

KelUint32 KelRateShaperGetMaxTxDelay(void) {
    std::lock_guard<std::recursive_mutex> lock(statsMutex);
    return statsEnabled.load() ? stats.tx.maximum : 0;
}

// The first two limits are kNoLimit, in line with the packet path, which drops for delay from
// category 2 upwards. Higher categories get shorter limits and so go first.
KelRateShaperConfig KelRateShaperConfigVideo(void) {
    return {2000, {kNoLimit, kNoLimit, 200, 150, 120, 100, 80, 60}, 0, 2, 2000, 1};
}

// Same pattern as for video, but with limits of 800 to 2500 where video has 60 to 200.
KelRateShaperConfig KelRateShaperConfigData(void) {
    return {4000, {kNoLimit, kNoLimit, 2500, 2000, 1800, 1600, 1200, 800}, 1, 2, 10000, 1};
}
