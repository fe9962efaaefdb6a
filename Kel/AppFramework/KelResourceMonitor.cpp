/*
 * Turns processor facts into a score, and the score into encoding and decoding pixel rates.
 * Construct gathers the facts from the system and hands them to ConstructWithFacts_, which stores
 * the core count and a correction fraction. GetScore multiplies these with the clock speed,
 * GetAdjustedScore reweights the result, and the two rate functions scale it and pass it through
 * CappedRate with their CPU share. Usage measurement is separate and rests on a stored snapshot of
 * processor times that each call replaces.
 */
#include "Kel/AppFramework/KelResourceMonitor.h"

#include <string.h>

#include <algorithm>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"

namespace {

constexpr KelUint64 encodingBudgetCap = 514252800;
constexpr KelUint64 decodingBudgetCap = 943718400;

KelUint MonitorSpeed(const KelResourceMonitor *monitor) {
    // Zero means a live reading, so scores and rates can change between calls as the reported
    // clock changes.
    return monitor->fixedSpeed != 0 ? monitor->fixedSpeed : KelProcessorGetSpeed();
}

// rate while its budget stays within cap, else the rate that gives the cap.
KelUint64 CappedRate(KelUint64 rate, KelUint pct, KelUint64 cap) {
    if (pct == 0) {
        return rate;  // no share: the budget is 0 whatever the rate
    }
    // At a share of 50, the encoding cap gives 514,252,800 / 50 * 100 = 1,028,505,600, the rate of
    // which half is the cap.
    const KelUint64 capRate = cap / pct * 100;
    return rate / pct * 100 <= capRate ? rate : capRate;
}

}  // namespace

KelResourceMonitor *KelResourceMonitorConstructWithFacts_(KelResourceMonitor *monitor,
                                                          const KelResourceMonitorFacts *facts) {
    const KelInt category = KelAppFrameworkGetLogCategory();
    KEL_LOG_INFO(category, "CPU = %s (%s)", facts->id ? facts->id : "", facts->name ? facts->name : "");
    monitor->processors = facts->processors;
    const KelUint speed = facts->speed;
    monitor->fixedSpeed = speed;

    KelBool core2 = false;
    KelBool hyperthreading = false;
    if (facts->model == kelResourceMonitorModelCore2) {
        // Model id 15 alone does not settle it, so the brand string must confirm it; a null brand
        // counts as no match.
        core2 = facts->x86ModelId != 15 || (facts->brand && strstr(facts->brand, "Core(TM)2") != nullptr);
    } else if (facts->model == kelResourceMonitorModelCoreI) {
        // Core iX parts take the unreduced Core2 rating, and only they can gain the
        // hyper-threading bonus below.
        core2 = true;
        hyperthreading = facts->hyperthreading;
    }
    KEL_LOG_INFO(category, "Base CPU rating = %u MHz. (processors = %u, processor speed = %u MHz)",
                 speed * monitor->processors, monitor->processors, speed);

    KelUint numerator;
    KelUint denominator;
    if (core2) {
        numerator = 1;
        denominator = 1;
        KEL_LOG_INFO(category, "Core2 detected.");
    } else if (facts->vendor == kelProcessorVendorAmd) {
        numerator = 81;
        denominator = 100;
        KEL_LOG_INFO(category, "Not Core2, but AMD. CPU rating reduced by 19%%.");
    } else {
        numerator = 3;
        denominator = 5;
        KEL_LOG_INFO(category, "Not Core2, not AMD. CPU rating reduced by 40%%.");
    }
    if (hyperthreading) {
        // The rating stays a fraction so that the score is divided only once, at the end.
        // Hyper-threading comes only with the 1/1 case, giving 9/5: 4 cores at 3,000 MHz score
        // 21,600.
        numerator *= 9;
        denominator *= 5;
        KEL_LOG_INFO(category, "Core Ix with hyper threading detected. CPU rating increased by 80%%.");
    }
    monitor->ratingNumerator = numerator;
    monitor->ratingDenominator = static_cast<float>(denominator);
    if (numerator != denominator) {
        const KelUint64 rating = static_cast<KelUint64>(speed) * monitor->processors * numerator / denominator;
        KEL_LOG_INFO(category, "CPU rating = %u MHz.", static_cast<KelUint>(rating));
    }

    monitor->encodingCpuPct = 50;
    monitor->decodingCpuPct = 50;
    KelProcessorTimesConstructDefault(&monitor->processorTimes);
    // The baseline for the first CalcCpuUsage, which therefore covers the time since construction.
    KelProcessorGetTimes(&monitor->processorTimes);
    monitor->coreI7 = facts->model == kelResourceMonitorModelCoreI && hyperthreading;
    if (monitor->coreI7) {
        KEL_LOG_INFO(category, "Intel Core iX CPU with Hyper-threading support Detected.");
    }
    // Must stay last: both scores read the core count, speed and fraction set above.
    KEL_LOG_INFO(category, "CPU Score = %d & Adjusted CPU Score = %d",
                 static_cast<int>(KelResourceMonitorGetScore(monitor)),
                 static_cast<int>(KelResourceMonitorGetAdjustedScore(monitor)));
    return monitor;
}

KelResourceMonitor *KelResourceMonitorConstruct(KelResourceMonitor *monitor) {
    KelResourceMonitorFacts facts{};
    facts.model = KelProcessorGetModel();
    facts.vendor = KelProcessorGetVendor();
    facts.processors = KelProcessorGetNumPhysicalCores();
    facts.speed = KelProcessorGetSpeed();
    facts.id = KelProcessorGetId();
    facts.name = KelProcessorGetName();
    char brand[49] = "";
    if (facts.model == kelResourceMonitorModelCore2) {
        facts.x86ModelId = KelProcessorGetX86ModelId();
        // A failed query may not leave usable text, so the buffer is cut to a terminated string
        // before it is searched.
        if (facts.x86ModelId == 15 && !KelProcessorGetX86ProcessorBrandString(brand)) {
            brand[0] = '\0';
        }
    }
    // A local buffer is enough, since the facts are read only during the call below and the
    // monitor keeps no pointer to them.
    facts.brand = brand;
    if (facts.model == kelResourceMonitorModelCoreI) {
        facts.hyperthreading = KelProcessorHasHyperthreading();
    }
    KelResourceMonitorConstructWithFacts_(monitor, &facts);
    monitor->fixedSpeed = 0;  // this machine's clock is read again by every score
    return monitor;
}

void KelResourceMonitorDestruct(KelResourceMonitor *monitor) { KelProcessorTimesDestruct(&monitor->processorTimes); }

KelUint KelResourceMonitorGetScore(const KelResourceMonitor *monitor) {
    const KelUint product = monitor->processors * MonitorSpeed(monitor) * monitor->ratingNumerator;
    // The division is done in float and the cast drops the fraction.
    return static_cast<KelUint>(static_cast<float>(product) / monitor->ratingDenominator);
}

KelUint KelResourceMonitorGetAdjustedScore(const KelResourceMonitor *monitor) {
    const KelUint64 s = KelResourceMonitorGetScore(monitor);
    KelUint64 adjusted = s;
    // Scores up to 7,000 pass unchanged, whatever the core count. A score of 21,600 becomes 7,000
    // + 6,000 + 9,000 + 12,000 + 15,000 + 6 * 2,600 = 64,600, and with 3 cores that falls to
    // 51,680.
    if (s > 7000) {
        adjusted = 7000;
        // Each step of 3,000 above 7,000 weighs one more; the last step has no end.
        for (KelUint64 weight = 2, start = 7000; weight <= 6; ++weight, start += 3000) {
            // Leaving here also keeps the unsigned subtraction below from wrapping.
            if (s <= start) {
                break;
            }
            const KelUint64 above = s - start;
            adjusted += weight * (weight == 6 ? above : std::min<KelUint64>(above, 3000));
        }
        if (monitor->processors <= 3) {
            adjusted = adjusted * 4 / 5;
        }
    }
    // The weighting can push a large score past 32 bits, so it is held at the maximum instead of
    // wrapping.
    return static_cast<KelUint>(std::min<KelUint64>(adjusted, 0xFFFFFFFFu));
}

KelUint64 KelResourceMonitorGetEncodingRate(const KelResourceMonitor *monitor) {
    // Machines with 3 cores or fewer are rated for encoding by the plain score, whereas decoding
    // uses the adjusted one for every core count. An adjusted score of 64,600 at a share of 50
    // gives 191,862,000 for encoding and 767,448,000 for decoding.
    const KelUint64 base = monitor->processors > 3 ? KelResourceMonitorGetAdjustedScore(monitor)
                                                   : KelResourceMonitorGetScore(monitor);
    return CappedRate(base * 2970, monitor->encodingCpuPct, encodingBudgetCap);
}

KelUint64 KelResourceMonitorGetDecodingRate(const KelResourceMonitor *monitor) {
    const KelUint64 adjusted = KelResourceMonitorGetAdjustedScore(monitor);
    return CappedRate(adjusted * 11880, monitor->decodingCpuPct, decodingBudgetCap);
}

KelUint KelResourceMonitorSetEncodingCpuPct(KelResourceMonitor *monitor, KelUint pct) {
    // Stored as given and used by the next rate query. A share of 0 is accepted and makes
    // CappedRate return the rate without a cap.
    return monitor->encodingCpuPct = pct;
}

KelUint KelResourceMonitorSetDecodingCpuPct(KelResourceMonitor *monitor, KelUint pct) {
    return monitor->decodingCpuPct = pct;
}

KelUint KelResourceMonitorGetEncodingCpuPct(const KelResourceMonitor *monitor) { return monitor->encodingCpuPct; }
KelUint KelResourceMonitorGetDecodingCpuPct(const KelResourceMonitor *monitor) { return monitor->decodingCpuPct; }
KelUint KelResourceMonitorGetNumProcessors(const KelResourceMonitor *monitor) { return monitor->processors; }
KelBool KelResourceMonitorGetCoreI7(const KelResourceMonitor *monitor) { return monitor->coreI7; }

KelUint32 KelResourceMonitorCalcCpuUsage(KelResourceMonitor *monitor) {
    KelProcessorTimes now;
    KelProcessorTimesConstructDefault(&now);
    KelProcessorGetTimes(&now);
    const KelUint32 usage = KelProcessorTimesCalcAvgUsage(&monitor->processorTimes, &now);
    // The new snapshot becomes the next baseline. All callers share it, so two of them polling the
    // same monitor shorten each other's interval.
    KelProcessorTimesAssign(&monitor->processorTimes, &now);
    KelProcessorTimesDestruct(&now);
    return usage;
}
