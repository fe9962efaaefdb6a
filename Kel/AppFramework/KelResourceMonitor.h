// The resource monitor: rates the host's processor once, when it is built, and
// turns the rating into the pixel rates that video encoding and decoding may
// use; also measures the average processor usage between two calls.
#ifndef KEL_APPFRAMEWORK_KELRESOURCEMONITOR_H
#define KEL_APPFRAMEWORK_KELRESOURCEMONITOR_H

#include "Kel/Os/KelProcessor.h"
#include "Kel/Utils/KelTypes.h"

// Processor model codes as KelProcessorGetModel reports them.
inline constexpr KelInt kelResourceMonitorModelCore2 = 16;
inline constexpr KelInt kelResourceMonitorModelCoreI = 19;

// The processor facts the rating is made from: what the Os queries report,
// or given by a test.
struct KelResourceMonitorFacts {
    KelInt model;            // KelProcessorGetModel
    KelInt vendor;           // KelProcessorGetVendor
    KelUint32 x86ModelId;    // KelProcessorGetX86ModelId
    const char *brand;       // KelProcessorGetX86ProcessorBrandString ("" when unknown)
    KelBool hyperthreading;  // KelProcessorHasHyperthreading (asked for model 19 only)
    KelUint processors;      // physical cores
    KelUint speed;           // MHz
    const char *id;          // KelProcessorGetId
    const char *name;        // KelProcessorGetName
};

struct KelResourceMonitor {
    KelUint processors;
    KelUint ratingNumerator;
    float ratingDenominator;
    KelUint encodingCpuPct;
    KelUint decodingCpuPct;
    KelProcessorTimes processorTimes;
    KelBool coreI7;
    // The clock rate the scores use; 0 reads it again from the system at each call.
    KelUint fixedSpeed;
};

// Rates this machine's processor. Cannot fail.
KelResourceMonitor *KelResourceMonitorConstruct(KelResourceMonitor *monitor);
// Rates the processor that facts describe, whose speed then stays fixed.
KelResourceMonitor *KelResourceMonitorConstructWithFacts_(KelResourceMonitor *monitor,
                                                          const KelResourceMonitorFacts *facts);
void KelResourceMonitorDestruct(KelResourceMonitor *monitor);

// processors × speed × numerator ÷ denominator.
KelUint KelResourceMonitorGetScore(const KelResourceMonitor *monitor);
// The score above 7,000 weighs more with every 3,000 further; with 3 cores or
// fewer it is then reduced by a fifth.
KelUint KelResourceMonitorGetAdjustedScore(const KelResourceMonitor *monitor);
// Pixels per second at the full processor; a caller's budget is its share per
// cent of it (pct × (rate ÷ 100)). Past the rate where that budget would reach
// 514,252,800 (encoding) or 943,718,400 (decoding) pixels per second the
// answer is (that cap ÷ pct) × 100, which keeps the budget at the cap.
KelUint64 KelResourceMonitorGetEncodingRate(const KelResourceMonitor *monitor);
KelUint64 KelResourceMonitorGetDecodingRate(const KelResourceMonitor *monitor);

KelUint KelResourceMonitorSetEncodingCpuPct(KelResourceMonitor *monitor, KelUint pct);
KelUint KelResourceMonitorSetDecodingCpuPct(KelResourceMonitor *monitor, KelUint pct);
KelUint KelResourceMonitorGetEncodingCpuPct(const KelResourceMonitor *monitor);
KelUint KelResourceMonitorGetDecodingCpuPct(const KelResourceMonitor *monitor);
KelUint KelResourceMonitorGetNumProcessors(const KelResourceMonitor *monitor);
// An Intel Core iX with hyper-threading.
KelBool KelResourceMonitorGetCoreI7(const KelResourceMonitor *monitor);

// The average processor usage in per cent since the previous call (or since
// construction).
KelUint32 KelResourceMonitorCalcCpuUsage(KelResourceMonitor *monitor);

#endif
