/*
 * SSE2 forms of the three pixel kernels, written to give the same samples as the portable ones.
 * They work on whole registers with unaligned loads and stores, so neither pointers nor pitches
 * need 16-byte alignment. Each kernel keeps its accesses within the row or block it was given, by
 * a scalar tail, a separate narrow path or half-register stores. They may run only on a processor
 * with SSE2, which the kernel table checks before choosing them.
 */
#include <emmintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Decoder/KelH264DecKernels.h"

namespace {

// One row: 16 samples at a time (pavgb rounds up as (a + b + 1) >> 1), the
// rest one by one.
void AverageRow(const KelUint8 *a, const KelUint8 *b, KelUint8 *o, KelUint32 n) {
    KelUint32 x = 0;
    // The bound keeps each load and store inside the row. For n = 40 two steps cover 32 samples
    // and the tail does the last 8; a row under 16 is all tail.
    for (; x + 16 <= n; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + x), _mm_avg_epu8(va, vb));
    }
    for (; x < n; ++x) o[x] = static_cast<KelUint8>((a[x] + b[x] + 1) >> 1);
}

}  // namespace

// Gathers the planes by index so that AverageRow serves luma and chroma alike. The output's size
// governs, so both inputs must be at least as large.
void KelYuv420ImageTemporalAverageTwoImages_SSE2_(const KelYuv420Image *first, const KelYuv420Image *second,
                                                  KelYuv420Image *output) {
    const KelUint32 w = KelYuv420ImageGetWidth(output), h = KelYuv420ImageGetHeight(output);
    const KelUint8 *a[3] = {KelYuv420ImageGetStartPixelY(first), KelYuv420ImageGetStartPixelU(first),
                            KelYuv420ImageGetStartPixelV(first)};
    const KelUint8 *b[3] = {KelYuv420ImageGetStartPixelY(second), KelYuv420ImageGetStartPixelU(second),
                            KelYuv420ImageGetStartPixelV(second)};
    KelUint8 *o[3] = {KelYuv420ImageGetStartPixelY(output), KelYuv420ImageGetStartPixelU(output),
                      KelYuv420ImageGetStartPixelV(output)};
    const KelInt32 pa[3] = {KelYuv420ImageGetPitchY(first), KelYuv420ImageGetPitchU(first),
                            KelYuv420ImageGetPitchV(first)};
    const KelInt32 pb[3] = {KelYuv420ImageGetPitchY(second), KelYuv420ImageGetPitchU(second),
                            KelYuv420ImageGetPitchV(second)};
    const KelInt32 po[3] = {KelYuv420ImageGetPitchY(output), KelYuv420ImageGetPitchU(output),
                            KelYuv420ImageGetPitchV(output)};
    for (int c = 0; c < 3; ++c) {
        // Rounding up keeps the last chroma column and row of odd sizes: width 7 gives 4 chroma
        // samples.
        const KelUint32 pw = c ? (w + 1) / 2 : w, ph = c ? (h + 1) / 2 : h;
        for (KelUint32 r = 0; r < ph; ++r)
            AverageRow(a[c] + static_cast<KelInt64>(r) * pa[c], b[c] + static_cast<KelInt64>(r) * pb[c],
                       o[c] + static_cast<KelInt64>(r) * po[c], pw);
    }
}

void KelMemSetResYCbCr_SSE2_(KelInt16 *y, KelInt16 *cb, KelInt16 *cr, KelInt32 strideY, KelInt32 strideC) {
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y + r * strideY), zero);
        // The offset 8 counts 16-bit samples, that is 16 bytes, so the two stores clear exactly
        // one row of 16.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y + r * strideY + 8), zero);
    }
    for (int r = 0; r < 8; ++r) {
        // Eight 16-bit samples fill one register exactly, so nothing beyond the chroma row is
        // touched.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cb + r * strideC), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cr + r * strideC), zero);
    }
}

// Eight samples a step (four for 4-wide blocks) in 16-bit lanes. The sum
// saturates at 32767 before the pack clips it: a sample is at least 0, so a
// saturated sum is one the portable form clips to 255 as well.
void KelAddResidual_SSE2_(KelUint8 *dst, KelInt32 pitch, const KelInt16 *res, KelInt32 n) {
    const __m128i zero = _mm_setzero_si128();
    // Four-wide blocks need their own path: an 8-sample store would also rewrite the four samples
    // to the right of the block.
    if (n == 4) {
        for (KelInt32 r = 0; r < 4; ++r) {
            KelInt32 four;
            // memcpy moves the four samples without requiring alignment or breaking the aliasing
            // rules.
            std::memcpy(&four, dst + r * pitch, 4);
            // Interleaving with zero widens each unsigned byte to a 16-bit lane, so 200 stays 200
            // rather than turning negative.
            const __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero);
            // Loads just the row's four residuals (8 bytes); a full load on the last row would
            // read past the 16-value block.
            const __m128i sum = _mm_adds_epi16(d, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(res + 4 * r)));
            // The pack clips signed lanes to 0..255: 250 + 10 gives 255 and 5 - 9 gives 0. The low
            // four bytes are the result.
            four = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
            std::memcpy(dst + r * pitch, &four, 4);
        }
        return;
    }
    for (KelInt32 r = 0; r < n; ++r) {
        // Steps of 8 need n to be a multiple of 8; a 16-wide row takes two steps.
        for (KelInt32 x = 0; x < n; x += 8) {
            KelUint8 *at = dst + r * pitch + x;
            const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)), zero);
            const __m128i sum =
                _mm_adds_epi16(d, _mm_loadu_si128(reinterpret_cast<const __m128i *>(res + r * n + x)));
            // Both halves of the packed register hold the same eight samples, and storing the low
            // half writes just those. For the largest residual, 255 + 32767 saturates to 32767 and
            // is packed to 255.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(at), _mm_packus_epi16(sum, sum));
        }
    }
}
