// The real FFT's AVX stage kernels, built with a function target and chosen
// only where the processor has AVX.
#include <immintrin.h>

#include "Kel/Audio/KelAudioRFFT.h"
#include "Kel/Audio/KelAudioRFFTInternal.h"

using kelaudiorfft::ForwardButterfly;
using kelaudiorfft::ForwardButterflyPair;
using kelaudiorfft::ForwardGroupStart;

// The AVX forms: four complex values per step, the same operations per value.
__attribute__((target("avx"))) void KelAudioRFFTForwardStage_AVX_(float *w, KelUint n, KelUint d,
                                                                   const float *twiddles) {
    // Real input makes each half-size spectrum conjugate-symmetric, so just positions 0 to d / 4
    // of either half are used, and each group ends up with positions 0 to d / 2.
    const KelUint half = d / 2;
    const KelUint quarter = d / 4;
    const __m256 imagSign = _mm256_castsi256_ps(_mm256_set_epi32(
        static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0,
        static_cast<int>(0x80000000u), 0));
    for (KelUint g = 0; g < n; g += d) {
        float *e = w + 2 * g;
        float *o = w + 2 * (g + half);
        ForwardGroupStart(e, o);
        KelUint j = 1;
        // With d = 32, quarter is 8: j = 1 to 4 run here, 5 and 6 as a pair and 7 alone. The
        // mirrored stores land above quarter, clear of inputs still to be read.
        for (; j + 3 < quarter; j += 4) {
            const __m256 tw = _mm256_loadu_ps(twiddles + 2 * j);
            const __m256 c = _mm256_shuffle_ps(tw, tw, _MM_SHUFFLE(2, 2, 0, 0));
            const __m256 s = _mm256_shuffle_ps(tw, tw, _MM_SHUFFLE(3, 3, 1, 1));
            const __m256 ov = _mm256_loadu_ps(o + 2 * j);
            const __m256 os = _mm256_shuffle_ps(ov, ov, _MM_SHUFFLE(2, 3, 0, 1));
            const __m256 t = _mm256_add_ps(_mm256_mul_ps(ov, c), _mm256_xor_ps(_mm256_mul_ps(os, s), imagSign));
            const __m256 ev = _mm256_loadu_ps(e + 2 * j);
            const __m256 lowerConj = _mm256_xor_ps(_mm256_sub_ps(ev, t), imagSign);
            // Reverse the order of the four complex values.
            const __m256 swapped = _mm256_permute2f128_ps(lowerConj, lowerConj, 0x01);
            // The 256-bit shuffle works inside each 128-bit half, so the halves are swapped first:
            // 0 1 2 3 becomes 2 3 0 1, then 3 2 1 0.
            _mm256_storeu_ps(e + 2 * (half - j - 3), _mm256_shuffle_ps(swapped, swapped, _MM_SHUFFLE(1, 0, 3, 2)));
            _mm256_storeu_ps(e + 2 * j, _mm256_add_ps(ev, t));
        }
        if (j + 1 < quarter) {
            ForwardButterflyPair(e, o, half, j, twiddles);
            j += 2;
        }
        if (j < quarter) {
            ForwardButterfly(e, o, half, j, twiddles);
        }
        // At position d / 4 the twiddle is -i and both inputs are real, so the real part already
        // stands and the imaginary part is the negated odd value.
        e[2 * quarter + 1] = -o[2 * quarter];
    }
}

__attribute__((target("avx"))) void KelAudioRFFTInverseStage_AVX_(float *w, KelUint n, KelUint d,
                                                                   const float *twiddles) {
    const KelUint half = d / 2;
    // With d = 4 a group has two butterflies, fewer than one 256-bit step. From d = 8 on, half is
    // a multiple of 4 and no remainder loop is needed.
    if (half < 4) {
        KelAudioRFFTInverseStage_SSE2_(w, n, d, twiddles);
        return;
    }
    const __m256 realSign = _mm256_castsi256_ps(_mm256_set_epi32(
        0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0,
        static_cast<int>(0x80000000u)));
    for (KelUint g = 0; g < n; g += d) {
        float *lo = w + 2 * g;
        float *hi = w + 2 * (g + half);
        for (KelUint j = 0; j < half; j += 4) {
            const __m256 tw = _mm256_loadu_ps(twiddles + 2 * j);
            const __m256 wr = _mm256_shuffle_ps(tw, tw, _MM_SHUFFLE(2, 2, 0, 0));
            const __m256 wi = _mm256_shuffle_ps(tw, tw, _MM_SHUFFLE(3, 3, 1, 1));
            const __m256 x = _mm256_loadu_ps(hi + 2 * j);
            const __m256 xs = _mm256_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
            // Negating the real lanes of wi * xs gives wr xr - wi xi and wr xi + wi xr, the plain
            // complex product.
            const __m256 t = _mm256_add_ps(_mm256_mul_ps(wr, x), _mm256_xor_ps(_mm256_mul_ps(wi, xs), realSign));
            const __m256 u = _mm256_loadu_ps(lo + 2 * j);
            _mm256_storeu_ps(lo + 2 * j, _mm256_add_ps(u, t));
            _mm256_storeu_ps(hi + 2 * j, _mm256_sub_ps(u, t));
        }
    }
}

