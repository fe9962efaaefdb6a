/*
 * Scales 16-bit samples by a percentage and measures how loud a block is. The plain loop sends
 * each sample through ScaleOne; the SSE2 path takes eight at a time and hands the remainder to the
 * plain loop. The level is the largest mean square among the channels, and a search in Tbl_dB
 * turns it into dB on request.
 */
#include "Kel/Audio/KelVolumeAdjust.h"

#include <emmintrin.h>

#include "Kel/Utils/KelMisc.h"

const KelInt32 Tbl_dB[93] = {
    1, 1, 2, 2, 3, 3, 4, 5,
    6, 8, 10, 13, 16, 20, 25, 32,
    40, 50, 63, 79, 100, 126, 158, 200,
    251, 316, 398, 501, 631, 794, 1000, 1259,
    1585, 1995, 2512, 3162, 3981, 5012, 6310, 7943,
    10000, 12589, 15849, 19953, 25119, 31623, 39811, 50119,
    63096, 79433, 100000, 125893, 158489, 199526, 251189, 316228,
    398107, 501187, 630957, 794328, 1000000, 1258925, 1584893, 1995262,
    2511886, 3162278, 3981072, 5011872, 6309573, 7943282, 10000000, 12589254,
    15848932, 19952623, 25118864, 31622777, 39810717, 50118723, 63095734, 79432823,
    100000000, 125892541, 158489319, 199526231, 251188643, 316227766, 398107171, 501187234,
    630957344, 794328235, 1000000000, 1258925412, 1584893192,
};

namespace {

inline KelInt16 ScaleOne(KelInt16 sample, KelInt gain) {
    KelInt32 p = static_cast<KelInt32>(static_cast<KelInt64>(sample) * gain);
    // The limits are the last products whose truncated quotient still fits: 3276799 / 100 is 32767
    // and -3276899 / 100 is -32768. A sample of 20000 at 200 percent gives 4000000 and becomes
    // 32767.
    if (p > 3276799) {
        return 32767;
    }
    if (p < -3276899) {
        return -32768;
    }
    return static_cast<KelInt16>(p / 100);
}

}  // namespace

void KelVolumeAdjustAmplitude_C_(const KelInt16 *input, KelInt16 *output, KelUint count, KelInt gainPercent) {
    for (KelUint i = 0; i < count; ++i) {
        output[i] = ScaleOne(input[i], gainPercent);
    }
}

void KelVolumeAdjustAmplitude_SSE2_(const KelInt16 *input, KelInt16 *output, KelUint count, KelInt gainPercent) {
    // Multiply by the gain's low 16 bits as a signed value, divide by 100 in
    // single precision, truncate and saturate. Exact for gains up to 16 bits:
    // the product fits 24 bits of float mantissa only below 2^24, and larger
    // products saturate anyway.
    const __m128i gain = _mm_set1_epi16(static_cast<KelInt16>(gainPercent));
    const __m128 hundred = _mm_set1_ps(100.0f);
    KelUint i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(input + i));
        // Interleaving the low and high halves gives 32-bit products, samples 0 to 3 in p0 and 4
        // to 7 in p1; the pack below keeps that order.
        __m128i lo = _mm_mullo_epi16(x, gain);
        __m128i hi = _mm_mulhi_epi16(x, gain);
        __m128i p0 = _mm_unpacklo_epi16(lo, hi);
        __m128i p1 = _mm_unpackhi_epi16(lo, hi);
        __m128i q0 = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(p0), hundred));
        __m128i q1 = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(p1), hundred));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(output + i), _mm_packs_epi32(q0, q1));
    }
    // Fewer than 8 samples remain. They get the gain cut to 16 bits, as the vectors did, so the
    // whole block is scaled alike.
    KelVolumeAdjustAmplitude_C_(input + i, output + i, count - i, static_cast<KelInt16>(gainPercent));
}

KelInt KelVolumeAdjustGetVolume(const KelInt16 *samples, KelUint count, KelUint channels, KelBool inDb) {
    KelUint sampleNum = channels == 0 ? 0 : count / channels;
    KEL_ASSERT(sampleNum);
    const KelUint perChannel = sampleNum;
    KelInt level = 0;
    for (KelUint c = 0; c < channels; ++c) {
        KelUint64 sum = 0;
        for (KelUint i = 0; i < perChannel; ++i) {
            KelInt32 s = samples[c + static_cast<KelSizeT>(i) * channels];
            // s * s is at most 2^30 and fits 32 bits; the sum needs 64.
            sum += static_cast<KelUint64>(s * s);
        }
        KelInt energy = static_cast<KelInt>(static_cast<KelInt64>(sum) / static_cast<KelInt64>(perChannel));
        if (energy > level) {
            level = energy;
        }
    }
    return inDb ? KelVolumeAdjustEnergy2dB(level) : level;
}

KelInt KelVolumeAdjustEnergy2dB(KelInt energy) {
    if (energy <= 0) {
        return -96;
    }
    KelInt lo = 0;
    KelInt hi = 92;
    KelInt mid = 46;
    // Tbl_dB[lo] <= energy unless lo is still 0, and Tbl_dB[hi] > energy unless hi is still 92.
    // Energy 1000 moves lo through 23, 28 and 29 to 30, which returns -66.
    while (hi - lo > 1) {
        if (Tbl_dB[mid] <= energy) {
            lo = mid;
        } else {
            hi = mid;
        }
        mid = lo + (hi - lo) / 2;
    }
    return lo - 96;
}
