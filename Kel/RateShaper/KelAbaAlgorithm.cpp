/*
 * Keeps a long-term bandwidth average and uses the delay difference to lower, hold or raise the
 * rate in force. Each calculation first updates the average, even if no change follows, then picks
 * one of three zones by the thresholds. Changes are normally more than 500 ms apart, tracked by
 * the last change time and its direction. That direction also shapes the next average, so a
 * sample's effect depends on the calls before it. Nothing here locks.
 */
#include "Kel/RateShaper/KelAbaAlgorithm.h"

#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Kel/RateShaper/KelDelayDiffTracker.h"


namespace {

constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000000000;
// The long-term average weighs a new sample as 1/N with N = 20 s / elapsed,
// so it follows about the last 20 s; 4,882,812 ns is 20 s / 4,096, the
// shortest spacing given its own weight.
constexpr KelTime kShortestElapsed = 4882812;
constexpr KelInt64 kLongTermWindow = 20 * kSec;
constexpr KelInt64 kMostWeight = 4096;
// Early samples are averaged by halving so the average leaves its zero start fast: two samples of
// 1,000,000 give 500,000, then 750,000.
constexpr KelUint32 kHalvingSamples = 9;
constexpr KelInt64 kLowestLongTerm = 250000;
constexpr KelTime kChangeSpacing = 500 * kMs;
constexpr KelUint32 kLowestRate = 50000;
constexpr KelUint32 kStep = 10000;
constexpr KelUint32 kLargestProbe = 200000;

// Saturates rather than wraps, so an oversized 64-bit result can't turn into a tiny rate.
KelUint32 ToRate(KelUint64 v) { return static_cast<KelUint32>(std::min<KelUint64>(v, 0xFFFFFFFFu)); }

// p x 2^32 as an integer part and millionths, for log lines.
void LossParts(KelUint32 lossRate, KelUint32 *whole, KelUint32 *millionths) {
    // Widened first, as the product needs more than 32 bits. A lossRate of 42,949,673 gives 10,000
    // millionths, logged as 0.010000.
    const KelUint64 micro = (static_cast<KelUint64>(lossRate) * 1000000) >> 32;
    *whole = static_cast<KelUint32>(micro / 1000000);
    *millionths = static_cast<KelUint32>(micro % 1000000);
}

KelLogLevel LevelFor(const char *direction) { return direction ? KEL_LOG_LEVEL_INFO : KEL_LOG_LEVEL_DEBUG; }

}  // namespace

KelAbaAlgorithm *KelAbaAlgorithmConstruct(KelAbaAlgorithm *a) {
    a->lastWasIncrease = false;
    // Thresholds and the increase flag are set here because the reset leaves them as they are.
    KelAbaAlgorithmSetDelayDifferenceThresh(a, 0);
    KelAbaAlgorithmReset(a);
    return a;
}

void KelAbaAlgorithmReset(KelAbaAlgorithm *a) {
    a->samples = 0;
    a->lastChangeTime = 0;
    a->avgLongTermBandwidth = 0;
    a->increaseFactor = 110;
    a->softCap = 0;
    a->hardCap = 20000000;
    a->probing = true;
    a->delayDifference = 0;
    a->lastSampleTime = 0;
}

void KelAbaAlgorithmSetDelayDifferenceThresh(KelAbaAlgorithm *a, KelUint32 level) {
    const KelDelayDiffThresholds th = KelDelayDiffThresholdsForLevel(level);
    a->highThreshold = th.high;
    a->lowThreshold = th.low;
    // Kept as a positive size and negated where it is compared.
    a->negativeThreshold = th.third;
}

KelBool KelAbaAlgorithmCalculateBandwidth(KelAbaAlgorithm *a, KelUint32 measuredRate, KelUint32 rateInForce,
                                          const char *name, KelUint32 *newRate, const char *direction, KelTime now,
                                          KelInt64 averageDelayDifference, KelInt64 averageArrivalDifference,
                                          KelUint32 lossRate) {
    const KelUint64 measured = measuredRate;
    const KelUint64 inForce = rateInForce;
    const KelInt64 dd = averageDelayDifference;
    KelInt64 ad = averageArrivalDifference;
    const char *label = name ? name : "";
    const char *gap = direction ? " " : "";
    const char *dir = direction ? direction : "";

    ++a->samples;
    KelTime elapsed = now - a->lastSampleTime;
    // Equal or backward times would divide by zero or give a negative weight, so they count as the
    // shortest spacing.
    if (elapsed <= 0) {
        elapsed = kShortestElapsed;
    }
    KelInt64 &longTerm = a->avgLongTermBandwidth;
    if (a->samples <= kHalvingSamples) {
        longTerm = (longTerm + static_cast<KelInt64>(measured)) / 2;
    } else {
        // With 100 ms elapsed n is 200, so an average of 1,000,000 and a sample of 2,000,000 give
        // 1,005,000. The minimum of 2 keeps half of the old average even after a gap of more than
        // 10 s.
        const KelInt64 n = elapsed < kShortestElapsed ? kMostWeight : std::max<KelInt64>(kLongTermWindow / elapsed, 2);
        // Right after a raise the measured rate may still lag the new rate;
        // the sample is then taken as the raise's own target, capped by it.
        const KelInt64 x = a->lastWasIncrease ? static_cast<KelInt64>(std::min(measured * 120 / 100, inForce))
                                              : static_cast<KelInt64>(measured);
        longTerm = ((n - 1) * longTerm + x + n / 2) / n;
    }
    longTerm = std::max(longTerm, kLowestLongTerm);
    a->delayDifference = dd;
    a->lastSampleTime = now;

    KelUint32 whole = 0;
    KelUint32 millionths = 0;
    LossParts(lossRate, &whole, &millionths);

    if (dd > a->highThreshold) {
        // ad divides below, so zero is replaced by one second.
        if (ad == 0) {
            KEL_LOG_ERROR(kelAbaAlgorithmLogCategory,
                          "average_arrival_difference is zero!!! Error in the ABA feedback message.");
            ad = kSec;
        }
        // Done before the spacing check, so the cap drops even when the cut itself is refused.
        a->hardCap = std::min(a->hardCap, rateInForce);
        // A queue growing fast against the arrival spacing gets a deeper cut. With dd 30 ms and ad
        // 200 ms it is 16 percent; a measured 400,000 scales to 2,000,000, is limited to 1,500,000
        // in force, and the new rate is 1,260,000.
        const KelInt64 percent = std::clamp<KelInt64>(dd * 110 / ad, 5, 25);
        // Arrivals spread over less than the window measured only part of a
        // second; scale the measurement up to a full second.
        const KelUint64 m =
            ad < 750 * kMs && ad > 0 ? measured * static_cast<KelUint64>(kSec) / static_cast<KelUint64>(ad) : measured;
        const KelUint64 base = std::min(m, inForce);
        const KelUint32 lowered =
            std::max(ToRate(base - base * static_cast<KelUint64>(percent) / 100), kLowestRate);
        *newRate = lowered;
        // A cut soon after another cut waits for its effect to show, but one that follows a raise
        // is let through at once.
        if (!(now - a->lastChangeTime > kChangeSpacing || a->lastWasIncrease)) {
            return false;
        }
        KEL_LOG_AT_(LevelFor(direction), kelAbaAlgorithmLogCategory,
                    "[%s %s%s]: Congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u bps, loss rate "
                    "%u.%06u: new BW %u bps, bw lowered by %d percent",
                    label, gap, dir, a->samples, static_cast<int>(dd / kMs), ToRate(m), rateInForce, whole,
                    millionths, lowered, static_cast<int>(percent));
        a->lastChangeTime = now;
        a->lastWasIncrease = false;
        return true;
    }

    // The hold zone. At level 0 a rate is lowered above 20 ms, raised strictly between -10 and 10
    // ms, and otherwise left alone.
    if (dd >= a->lowThreshold || dd <= -a->negativeThreshold) {
        return false;
    }
    longTerm = std::max(longTerm, static_cast<KelInt64>(measured));
    a->softCap = rateInForce;
    a->hardCap = std::max(a->hardCap, rateInForce);
    // Unlike a cut, a raise has no exception to the spacing.
    if (now - a->lastChangeTime <= kChangeSpacing) {
        return false;
    }
    a->probing = longTerm <= static_cast<KelInt64>(inForce + kStep);
    KelUint64 raised;
    if (a->probing) {
        // With 1,000,000 both measured and in force, this gives 1,100,000. With only 300,000
        // measured, the last limit holds the rate at 1,000,000, so an idle sender doesn't push it
        // up.
        const KelUint64 factor = std::max(a->increaseFactor * std::min(measured, inForce) / 100,
                                          std::max(measured, inForce) + kStep);
        raised = std::min({factor, inForce + kLargestProbe, std::max((120 * measured + 50) / 100, inForce)});
    } else {
        // Here longTerm exceeds inForce by more than kStep, so the unsigned subtraction can't
        // wrap. An average of 3,000,000 against 1,000,000 in force gives 1,500,000 when the
        // measured rate is no higher.
        raised = std::max(inForce + (static_cast<KelUint64>(longTerm) - inForce) / 4, std::max(measured, inForce) + kStep);
    }
    *newRate = ToRate(raised);
    if (*newRate != rateInForce) {
        KEL_LOG_AT_(LevelFor(direction), kelAbaAlgorithmLogCategory,
                    "[%s %s%s]: No congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u bps, loss rate "
                    "%u.%06u: new BW %u bps, avgLongTermBandwidth %d bps, %s ",
                    label, gap, dir, a->samples, static_cast<int>(dd / kMs), measuredRate, rateInForce, whole,
                    millionths, *newRate, static_cast<int>(longTerm), a->probing ? "probing" : "recovery");
    }
    // Recorded even if the rate came out unchanged, so the next raise waits again and the next
    // sample is averaged as one after a raise.
    a->lastChangeTime = now;
    a->lastWasIncrease = true;
    return true;
}
