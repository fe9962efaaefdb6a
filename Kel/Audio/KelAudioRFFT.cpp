/*
 * Transforms blocks of real floats, of power-of-two length N, to a packed half spectrum and back.
 * The packed order is re0, re1, im1, re2, im2 and so on, ending with the real part of bin N/2, so
 * spectrum and samples both take N floats. Construct builds the index tables and one twiddle array
 * per stage; the transforms then only read the object and do their work in a local array of
 * interleaved complex values. Both directions load in bit-reversed order and run stages of
 * doubling group length through kernels picked by CPU features. Stage arrays are indexed so that
 * entry s serves groups of 2^(s+1) and holds 2^s twiddles, which the transforms check before use.
 */
#include "Kel/Audio/KelAudioRFFT.h"

#include <emmintrin.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Audio/KelAudioRFFTInternal.h"
#include "Kel/Os/KelLog.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Above this the length check reports; the largest power of two below it is 4096.
constexpr KelUint kLengthLimit = 4192;

void ClearFields(KelAudioRFFT *fft) { std::memset(static_cast<void *>(fft), 0, sizeof *fft); }

// The entries are zeroed so that a null data pointer marks a stage not yet built. FreeStageArrays
// relies on this when construction stops part way.
KelAudioComplexArray *AllocateStageArrays(KelUint count, KelAllocator *allocator) {
    auto *arrays = static_cast<KelAudioComplexArray *>(
        KelAllocatorAllocateArray_(allocator, count, sizeof(KelAudioComplexArray)));
    if (arrays != nullptr) {
        std::memset(static_cast<void *>(arrays), 0, count * sizeof(KelAudioComplexArray));
    }
    return arrays;
}

// Count must be the one used for the allocation, since it sets both the loop and the byte size
// handed back to the allocator.
void FreeStageArrays(KelAudioComplexArray *arrays, KelUint count, KelAllocator *allocator) {
    if (arrays == nullptr) {
        return;
    }
    for (KelUint s = 0; s < count; ++s) {
        KelAudioComplexArrayDestruct(&arrays[s]);
    }
    KelAllocatorDeallocate(allocator, arrays, count * sizeof(KelAudioComplexArray));
}

// Works on a partly built object, because each pointer is tested or may be null. It reads length
// and log2Length for the block sizes, so the fields are cleared last; after that the allocator is
// null and a second call frees nothing.
void ReleaseAll(KelAudioRFFT *fft) {
    KelAllocator *allocator = fft->allocator;
    if (allocator != nullptr) {
        FreeStageArrays(fft->forwardWkn, fft->log2Length, allocator);
        FreeStageArrays(fft->inverseWkn, fft->log2Length, allocator);
        if (fft->bitReverse != nullptr) {
            KelAllocatorDeallocate(allocator, fft->bitReverse, fft->length * sizeof(KelUint32));
        }
        if (fft->inverseIndex != nullptr) {
            KelAllocatorDeallocate(allocator, fft->inverseIndex, fft->length * sizeof(KelUint32));
        }
    }
    ClearFields(fft);
}

// Makes all four requests before testing them once. On failure the blocks that did succeed stay in
// the object, and the caller frees them through ReleaseAll.
KelBool AllocateObjects(KelAudioRFFT *fft) {
    KelAllocator *allocator = fft->allocator;
    fft->bitReverse = static_cast<KelUint32 *>(KelAllocatorAllocateArray_(allocator, fft->length, sizeof(KelUint32)));
    fft->inverseIndex =
        static_cast<KelUint32 *>(KelAllocatorAllocateArray_(allocator, fft->length, sizeof(KelUint32)));
    fft->forwardWkn = AllocateStageArrays(fft->log2Length, allocator);
    fft->inverseWkn = AllocateStageArrays(fft->log2Length, allocator);
    if (fft->bitReverse == nullptr || fft->inverseIndex == nullptr || fft->forwardWkn == nullptr ||
        fft->inverseWkn == nullptr) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with allocate objects function inside fft object.\n");
        return false;
    }
    return true;
}

// The twiddles of one direction, stage by stage for l = 2, 4, ... N.
KelBool ConstructWknArray(KelAudioRFFT *fft, KelAudioComplexArray *arrays, KelBool forward) {
    KelAllocator *allocator = fft->allocator;
    // One scratch buffer serves all stages: the largest, l = N, needs N/2 complex values, which is
    // N floats.
    auto *values = static_cast<float *>(KelAllocatorAllocateArray_(allocator, fft->length, sizeof(float)));
    if (values == nullptr) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with allocating inside construct wkn array");
        return false;
    }
    KelUint stages = 0;
    KelBool ok = true;
    for (KelUint l = 2; l <= fft->length && ok; l *= 2) {
        const KelUint half = l / 2;
        for (KelUint j = 0; j < half; ++j) {
            // The angle is rounded to float before the double-precision cosine and sine, so
            // computing it in double would change the low bits of the tables.
            const float theta = (static_cast<float>(j) * 6.2831855f) / static_cast<float>(l);
            const double c = std::cos(static_cast<double>(theta));
            const double s = std::sin(static_cast<double>(theta));
            // The forward table stores the magnitude of the cosine. Up to j = l/4 that is the
            // cosine itself; beyond it the sign is lost, so for l = 8, j = 3 the entry is +0.7071
            // and not -0.7071.
            values[2 * j] = static_cast<float>(forward ? std::fabs(c) : c);
            // The forward table holds +sin, with the minus sign of the transform left to the
            // butterflies. The inverse table holds -sin, so there each pair is a complete factor
            // e^(-i theta).
            values[2 * j + 1] = static_cast<float>(forward ? s : -s);
        }
        if (KelAudioComplexArrayConstruct(&arrays[stages], half, allocator) == nullptr) {
            KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with building wkn array");
            ok = false;
        } else if (!KelAudioComplexArrayInsertComplexInput(&arrays[stages], values, half)) {
            KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with filling up wkn array");
            ok = false;
        } else {
            ++stages;
        }
    }
    KelAllocatorDeallocate(allocator, values, fft->length * sizeof(float));
    // Guards the match between the stages built and log2Length, which sized the array. For N = 8
    // the loop runs for l = 2, 4 and 8, giving 3.
    if (ok && stages != fft->log2Length) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "something went wrong with creating wkn's the numbers don't add up.");
        ok = false;
    }
    return ok;
}

KelBool ConstructObjects(KelAudioRFFT *fft) {
    if (!ConstructWknArray(fft, fft->forwardWkn, true) || !ConstructWknArray(fft, fft->inverseWkn, false)) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "can't construct wkn array.");
        return false;
    }
    return true;
}

// The stage kernels of this processor, chosen on first use.
const KelAudioRFFTKernels &Kernels() {
    static const KelAudioRFFTKernels kernels = KelAudioRFFTKernelsFromFeatures(KelPlatformCpuFeatures());
    return kernels;
}

}  // namespace

// Overwrites the fields without looking at them, so an array that still owns data must be
// destructed first. On failure data is null and the counts are zero, which
// KelAudioComplexArrayDestruct accepts.
KelAudioComplexArray *KelAudioComplexArrayConstruct(KelAudioComplexArray *array, KelUint length,
                                                    KelAllocator *allocator) {
    array->allocator = allocator;
    array->length = length;
    array->floatCount = 2 * length;
    array->data = static_cast<float *>(KelAllocatorAllocateArray_(allocator, array->floatCount, sizeof(float)));
    if (array->data == nullptr) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "can't allocate complex array data.");
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "can't allocate complex array objects.");
        array->length = 0;
        array->floatCount = 0;
        return nullptr;
    }
    return array;
}

void KelAudioComplexArrayDestruct(KelAudioComplexArray *array) {
    if (array->data != nullptr) {
        KelAllocatorDeallocate(array->allocator, array->data, array->floatCount * sizeof(float));
    }
    array->data = nullptr;
    array->length = 0;
    array->floatCount = 0;
}

// Count is in complex values, so values must hold twice as many floats. Only an exact match with
// the array's length is copied.
KelBool KelAudioComplexArrayInsertComplexInput(KelAudioComplexArray *array, const float *values, KelUint count) {
    if (count != array->length) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "complex array input length doesn't match.");
        return false;
    }
    std::memcpy(array->data, values, array->floatCount * sizeof(float));
    return true;
}


using kelaudiorfft::ForwardButterfly;
using kelaudiorfft::ForwardButterflyPair;
using kelaudiorfft::ForwardGroupStart;

// Joins pairs of half-length spectra of real data, e from the even and o from the odd samples,
// into spectra of length d. Index 0 and index d/4 are handled outside the loop. It needs d of at
// least 8, as the length 4 stage is done during loading.
void KelAudioRFFTForwardStage_C_(float *w, KelUint n, KelUint d, const float *twiddles) {
    const KelUint half = d / 2;
    const KelUint quarter = d / 4;
    for (KelUint g = 0; g < n; g += d) {
        float *e = w + 2 * g;
        float *o = w + 2 * (g + half);
        ForwardGroupStart(e, o);
        for (KelUint j = 1; j < quarter; ++j) {
            ForwardButterfly(e, o, half, j, twiddles);
        }
        // At index d/4 the twiddle is -i and both inputs are real, since each is the middle bin of
        // a real half-length transform. The real part therefore stays as it is and the imaginary
        // part is just the negated odd value.
        e[2 * quarter + 1] = -o[2 * quarter];
    }
}

void KelAudioRFFTForwardStage_SSE2_(float *w, KelUint n, KelUint d, const float *twiddles) {
    const KelUint half = d / 2;
    const KelUint quarter = d / 4;
    for (KelUint g = 0; g < n; g += d) {
        float *e = w + 2 * g;
        float *o = w + 2 * (g + half);
        ForwardGroupStart(e, o);
        KelUint j = 1;
        // Pairs start at j = 1, so for d of 8 or more one index is left for the scalar butterfly.
        // With d = 16, quarter is 4: the pair covers 1 and 2, the scalar step 3.
        for (; j + 1 < quarter; j += 2) {
            ForwardButterflyPair(e, o, half, j, twiddles);
        }
        if (j < quarter) {
            ForwardButterfly(e, o, half, j, twiddles);
        }
        e[2 * quarter + 1] = -o[2 * quarter];
    }
}

// Plain complex butterfly over all d/2 indices: hi is multiplied by the twiddle, then the sum goes
// to lo and the difference to hi. Both old values are read before either is written, so the stage
// works in place.
void KelAudioRFFTInverseStage_C_(float *w, KelUint n, KelUint d, const float *twiddles) {
    const KelUint half = d / 2;
    for (KelUint g = 0; g < n; g += d) {
        float *lo = w + 2 * g;
        float *hi = w + 2 * (g + half);
        for (KelUint j = 0; j < half; ++j) {
            const float wr = twiddles[2 * j];
            const float wi = twiddles[2 * j + 1];
            const float xr = hi[2 * j];
            const float xi = hi[2 * j + 1];
            const float tr = wr * xr - wi * xi;
            const float ti = wr * xi + wi * xr;
            const float ur = lo[2 * j];
            const float ui = lo[2 * j + 1];
            lo[2 * j] = ur + tr;
            lo[2 * j + 1] = ui + ti;
            hi[2 * j] = ur - tr;
            hi[2 * j + 1] = ui - ti;
        }
    }
}

// Handles two complex values per step in the same order of operations as the C kernel. A group of
// length 2 would make it read and write past the group, so the inverse transform does that stage
// while loading.
void KelAudioRFFTInverseStage_SSE2_(float *w, KelUint n, KelUint d, const float *twiddles) {
    const KelUint half = d / 2;  // even for every stage from 4 on
    // Flip the real lanes (0, 2).
    const __m128 realSign = _mm_castsi128_ps(_mm_set_epi32(0, static_cast<int>(0x80000000u), 0,
                                                           static_cast<int>(0x80000000u)));
    for (KelUint g = 0; g < n; g += d) {
        float *lo = w + 2 * g;
        float *hi = w + 2 * (g + half);
        for (KelUint j = 0; j < half; j += 2) {
            const __m128 tw = _mm_loadu_ps(twiddles + 2 * j);  // wr0 wi0 wr1 wi1
            const __m128 wr = _mm_shuffle_ps(tw, tw, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128 wi = _mm_shuffle_ps(tw, tw, _MM_SHUFFLE(3, 3, 1, 1));
            const __m128 x = _mm_loadu_ps(hi + 2 * j);
            const __m128 xs = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));  // xi xr
            // Real lanes: wr xr + (-(wi xi)); imaginary lanes: wr xi + wi xr.
            const __m128 t = _mm_add_ps(_mm_mul_ps(wr, x), _mm_xor_ps(_mm_mul_ps(wi, xs), realSign));
            const __m128 u = _mm_loadu_ps(lo + 2 * j);
            _mm_storeu_ps(lo + 2 * j, _mm_add_ps(u, t));
            _mm_storeu_ps(hi + 2 * j, _mm_sub_ps(u, t));
        }
    }
}

// Tests the widest instruction set first, so a processor reporting both bits gets the AVX kernels.
// Forward and inverse kernels are always chosen as a pair.
KelAudioRFFTKernels KelAudioRFFTKernelsFromFeatures(KelUint32 features) {
    if ((features & KEL_CPU_FEATURE_AVX) != 0) {
        return {KelAudioRFFTForwardStage_AVX_, KelAudioRFFTInverseStage_AVX_};
    }
    if ((features & KEL_CPU_FEATURE_SSE2) != 0) {
        return {KelAudioRFFTForwardStage_SSE2_, KelAudioRFFTInverseStage_SSE2_};
    }
    return {KelAudioRFFTForwardStage_C_, KelAudioRFFTInverseStage_C_};
}

// Clears the object before any check, so after a rejected length it can still be destructed. For
// the same reason a live object must be destructed before it is constructed again, or its buffers
// are lost.
KelAudioRFFT *KelAudioRFFTConstruct(KelAudioRFFT *fft, KelUint length, KelAllocator *allocator) {
    ClearFields(fft);
    // The bit test alone lets 0 and 1 through, hence the second condition.
    if ((length & (length - 1)) != 0 || length < 2) {
        // Lengths 0 and 1 have no transform of this shape.
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "input length should be a power of 2");
        return nullptr;
    }
    if (length > kLengthLimit) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "input length should be less than or equal to %u", kLengthLimit);
        return nullptr;
    }
    fft->length = length;
    fft->allocator = allocator;
    fft->scale = 1.0f / static_cast<float>(length);
    fft->scaleForward = false;
    // Must run before AllocateObjects, which sizes the stage arrays by log2Length. Length 8 steps
    // through 8, 4, 2 and gives 3.
    for (KelUint n = length; n > 1; n /= 2) {
        ++fft->log2Length;
    }
    if (!AllocateObjects(fft)) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "can't allocate fft objects");
        ReleaseAll(fft);
        return nullptr;
    }
    if (!ConstructObjects(fft)) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "can't construct fft objects.");
        ReleaseAll(fft);
        return nullptr;
    }
    KelUint32 *br = fft->bitReverse;
    br[0] = 0;
    // Grows the bit-reversal table by doubling: the filled part is multiplied by 2, then copied
    // upward plus 1. For length 8 it goes 0 1, then 0 2 1 3, then 0 4 2 6 1 5 3 7.
    for (KelUint o = 1; o < length; o *= 2) {
        for (KelUint k = 0; k < o; ++k) {
            br[k] *= 2;
        }
        for (KelUint k = 0; k < o; ++k) {
            br[o + k] = br[k] + 1;
        }
    }
    for (KelUint j = 0; j < length; ++j) {
        // Gives the position of a bin's imaginary part in the packed spectrum, with the real part
        // one before it. Odd j reverse to bins of N/2 or more, which are not stored, so they point
        // to the mirror bin N - br[j]. For N = 8, j = 5 reverses to bin 5 and yields 16 - 10 = 6,
        // the place of bin 3. Entries 0 and 1 belong to bins 0 and N/2, which have no such pair,
        // and are not used.
        fft->inverseIndex[j] = (j % 2 == 0) ? 2 * br[j] : 2 * length - 2 * br[j];
    }
    return fft;
}

void KelAudioRFFTDestruct(KelAudioRFFT *fft) { ReleaseAll(fft); }

// By default the inverse carries the factor 1/N. The flag should be the same for both halves of a
// round trip, otherwise the factor is applied twice or not at all.
void KelAudioRFFTScaleForward(KelAudioRFFT *fft, KelBool scaleForward) { fft->scaleForward = scaleForward; }

KelBool KelAudioRFFTForwardTransform(const KelAudioRFFT *fft, const float *input, KelUint length, float *output) {
    // The second test also rejects a cleared object, whose length 0 would match a length of 0.
    if (length != fft->length || length < 2) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "input length and fft length don't match.");
        return false;
    }
    const KelUint n = length;
    float w[2 * kelAudioRFFTMaxLength];  // complex values: re, im
    const float k = fft->scaleForward ? fft->scale : 1.0f;
    const KelUint32 *br = fft->bitReverse;
    KelUint stage = 1;
    if (n == 2) {
        const float a = input[br[0]] * k;
        const float b = input[br[1]] * k;
        w[0] = a + b;
        w[2] = a - b;
    } else {
        if (fft->forwardWkn[stage].length != 2) {
            KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with wkn length");
            return false;
        }
        // The bit-reversed load and the stage of length 4 in one pass, with the
        // operations of the two done one after the other: per group of four,
        // w0 = (a0 + b0, 0), w1 = (a0 - b0, 0), w2 = (a1 + b1, 0), w3 = (a1 - b1, 0),
        // then w2.re = w0.re - w2.re, w0.re = (w0.re - w2.re) + w0.re, w1.im = -w3.re.
        for (KelUint g = 0; g < n; g += 4) {
            const float a0 = input[br[g]] * k;
            const float b0 = input[br[g + 1]] * k;
            const float a1 = input[br[g + 2]] * k;
            const float b1 = input[br[g + 3]] * k;
            const float sum0 = a0 + b0;
            const float sum1 = a1 + b1;
            const float diff1 = a1 - b1;
            const float diff = sum0 - sum1;
            float *v = w + 2 * g;
            // Equals sum0 + sum1 apart from rounding; a plain sum could change the last bits. For
            // input 1 2 3 4 the sums are 4 and 6, diff is -2, and v[0] = (4 + 2) + 4 = 10. The
            // packed output becomes 10, -2, 2, -2.
            v[0] = (sum0 - diff) + sum0;
            v[1] = 0.0f;
            v[2] = a0 - b0;
            v[3] = -diff1;
            v[4] = diff;
            v[5] = 0.0f;
            v[6] = diff1;
            v[7] = 0.0f;
        }
        ++stage;
    }
    for (KelUint d = 8; d <= n; d *= 2, ++stage) {
        const KelAudioComplexArray *tw = &fft->forwardWkn[stage];
        if (tw->length != d / 2) {
            KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with wkn length");
            return false;
        }
        Kernels().forwardStage(w, n, d, tw->data);
    }
    // Positions 1 .. N/2 - 1 are already in the packed order (re, im).
    output[0] = w[0];
    std::memcpy(output + 1, w + 2, sizeof(float) * (n - 2));
    // Bin N/2 is real and sits at complex position N/2, thus at float index N. For N = 2 the copy
    // above is empty and this is the second output value.
    output[n - 1] = w[n];
    return true;
}

// Runs the stages on the conjugated spectrum with factors e^(-i theta). That yields the conjugate
// of the signal, which is the signal itself because it is real. Output is written only after the
// checks have passed.
KelBool KelAudioRFFTInverseTransform(const KelAudioRFFT *fft, const float *input, KelUint length, float *output) {
    if (length != fft->length || length < 2) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "input length and fft length don't match.");
        return false;
    }
    const KelUint n = length;
    const float c = fft->scaleForward ? 1.0f : fft->scale;
    if (fft->inverseWkn[0].length != 1) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with wkn length");
        return false;
    }
    if (n == 2) {
        const float p0 = input[0];
        const float p1 = input[1];
        output[0] = (p0 + p1) * c;
        output[1] = (p0 - p1) * c;
        return true;
    }
    float w[2 * kelAudioRFFTMaxLength];
    // Does the length 2 stage for bins 0 and N/2, which are stored as lone real values at the two
    // ends of the input.
    w[0] = input[0] + input[n - 1];
    w[1] = 0.0f;
    w[2] = input[0] - input[n - 1];
    w[3] = 0.0f;
    // Starts at 1 because the index for bin 0 would read input[-1] and the one for bin N/2 would
    // read input[N].
    for (KelUint m = 1; m < n / 2; ++m) {
        const KelUint e = fft->inverseIndex[2 * m];
        const KelUint o = fft->inverseIndex[2 * m + 1];
        const float ar = input[e - 1];
        const float ai = input[e];
        const float br = input[o - 1];
        const float bi = input[o];
        w[4 * m] = ar + br;
        // The even entry is a stored bin and is conjugated here, giving -ai. The odd entry stands
        // for an upper bin, already the conjugate of its stored mirror, so conjugating it again
        // leaves +bi. The difference below follows the same signs.
        w[4 * m + 1] = bi - ai;
        w[4 * m + 2] = ar - br;
        w[4 * m + 3] = -ai - bi;
    }
    KelUint stage = 1;
    // Stops before d = N; the last stage is done separately below. For N = 4 the loop does not run
    // and stage stays 1.
    for (KelUint d = 4; d < n; d *= 2, ++stage) {
        const KelAudioComplexArray *tw = &fft->inverseWkn[stage];
        if (tw->length != d / 2) {
            KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with wkn length");
            return false;
        }
        Kernels().inverseStage(w, n, d, tw->data);
    }
    const KelAudioComplexArray *tw = &fft->inverseWkn[stage];
    if (tw->length != n / 2) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with wkn length");
        return false;
    }
    // Every value was read into w above, so writing output may overwrite input.
    for (KelUint j = 0; j < n / 2; ++j) {
        // Only the real part of the last butterfly is worked out, since the imaginary part of the
        // result is zero apart from rounding. With the packed input 10, -2, 2, -2, w holds 8 and
        // 12 in its first half; t is -4 for both j, so the output is 4/4, 8/4, 12/4, 16/4, or 1 2
        // 3 4.
        const float t = tw->data[2 * j] * w[2 * (j + n / 2)] - tw->data[2 * j + 1] * w[2 * (j + n / 2) + 1];
        output[j] = (w[2 * j] + t) * c;
        output[j + n / 2] = (w[2 * j] - t) * c;
    }
    return true;
}
