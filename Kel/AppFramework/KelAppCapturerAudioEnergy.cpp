/*
 * Smooths an audio level in whole decibels, quick to rise and slow to fall.
 */
#include "Kel/AppFramework/KelAppCapturerAudioEnergy.h"

#include <algorithm>

namespace {

// numerator ÷ denominator to the nearest integer, halves away from zero.
KelInt RoundedQuotient(KelInt64 numerator, KelInt64 denominator) {
    const KelInt64 twice = 2 * numerator;
    return static_cast<KelInt>(twice >= 0 ? (twice + denominator) / (2 * denominator)
                                          : -((-twice + denominator) / (2 * denominator)));
}

}  // namespace

KelInt KelAppCapturerAverageEnergy_(KelInt average, KelInt e) {
    if (e < average) {
        // From -40, e = -41 gives -161 / 4, rounded to -40, so the average stays; e = -42 gives
        // -41.
        return std::max(std::max(average - 1, -96), RoundedQuotient(3 * KelInt64{average} + e, 4));
    }
    return RoundedQuotient(KelInt64{average} + 127 * KelInt64{e}, 128);
}
