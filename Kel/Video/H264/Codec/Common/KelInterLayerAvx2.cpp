// AVX2 forms of the residual prediction's kernels: two 4x4 residual blocks
// up-sampled at once, one per 128-bit lane (the lanes' byte shuffles and
// word blends act per lane), and the SAD of a source against a prediction
// plus residual, a row of sixteen samples per register. Each gives the
// results of its portable twin for every input (16-bit sums wrap alike).
// The target attribute enables AVX2 for these functions alone; the dispatch
// installs them only on processors that report it.
#include <immintrin.h>

#include "Kel/Video/H264/Codec/Common/KelResidualUpsample.h"

#define KEL_INTER_LAYER_AVX2 __attribute__((target("avx2")))

namespace {

// Row r of both blocks: block A's four samples in the low lane, B's in the high.
KEL_INTER_LAYER_AVX2 inline __m256i PairRow(const KelInt16 *a, const KelInt16 *b) {
    const __m128i ra = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a));
    const __m128i rb = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(ra), rb, 1);
}

KEL_INTER_LAYER_AVX2 inline __m256i Times3(__m256i v) { return _mm256_add_epi16(_mm256_add_epi16(v, v), v); }

// One output row of eight per lane from a row x of four: the inner six
// samples are 3 x(near) + x(other), rounded by `round` and shifted by
// `shift`; the two end samples x(0) and x(3), rounded by `endRound` and
// shifted by `endShift` (nothing for a source row).
KEL_INTER_LAYER_AVX2 inline void PairOut(__m256i x, __m256i round, int shift, __m256i endRound, int endShift,
                                         KelInt16 *dstA, KelInt16 *dstB) {
    // Word indices: near 0 0 1 1 2 2 3 3, other 0 1 0 2 1 3 2 3.
    const __m256i nearIdx = _mm256_setr_epi8(0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7,  //
                                             0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7);
    const __m256i otherIdx = _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 4, 5, 2, 3, 6, 7, 4, 5, 6, 7,  //
                                              0, 1, 2, 3, 0, 1, 4, 5, 2, 3, 6, 7, 4, 5, 6, 7);
    const __m256i n = _mm256_shuffle_epi8(x, nearIdx), o = _mm256_shuffle_epi8(x, otherIdx);
    const __m256i inner = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(Times3(n), o), round), shift);
    const __m256i ends = _mm256_srai_epi16(_mm256_add_epi16(n, endRound), endShift);
    const __m256i row = _mm256_blend_epi16(inner, ends, 0x81);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dstA), _mm256_castsi256_si128(row));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dstB), _mm256_extracti128_si256(row, 1));
}

}  // namespace

KEL_INTER_LAYER_AVX2 void KelResampleBlockResidues4x4To8x8Pair_AVX2_(const KelInt16 *srcA, const KelInt16 *srcB,
                                                                     KelInt32 srcStride, KelInt16 *dstA,
                                                                     KelInt16 *dstB, KelInt32 dstStride) {
    __m256i r[4], r3[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = PairRow(srcA + i * srcStride, srcB + i * srcStride);
        r3[i] = Times3(r[i]);
    }
    const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2), eight = _mm256_set1_epi16(8);
    // Source rows at the two ends: (3a + b + 2) >> 2 inside, the samples at the ends.
    PairOut(r[0], two, 2, zero, 0, dstA, dstB);
    PairOut(r[3], two, 2, zero, 0, dstA + 7 * dstStride, dstB + 7 * dstStride);
    // Rows between: vertical pairs, then (9a + 3b + 3c + d + 8) >> 4 inside
    // and (3a + c + 2) >> 2 at the ends.
    for (int i = 0; i < 3; ++i) {
        const KelInt32 at = (2 * i + 1) * dstStride;
        PairOut(_mm256_add_epi16(r3[i], r[i + 1]), eight, 4, two, 2, dstA + at, dstB + at);
        PairOut(_mm256_add_epi16(r[i], r3[i + 1]), eight, 4, two, 2, dstA + at + dstStride, dstB + at + dstStride);
    }
}

KEL_INTER_LAYER_AVX2 KelUint32 KelSadPredPlusResidual16x16_AVX2_(const KelUint8 *src, KelInt32 srcPitch,
                                                                 const KelUint8 *pred, const KelInt16 *res) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum = zero;
    for (int r = 0; r < 16; ++r) {
        const __m256i s = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + r * srcPitch)));
        const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pred + 16 * r)));
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(res + 16 * r));
        // |d| of -32768 is 0x8000: the words are counted unsigned.
        const __m256i a = _mm256_abs_epi16(_mm256_sub_epi16(s, _mm256_add_epi16(p, e)));
        sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_unpacklo_epi16(a, zero), _mm256_unpackhi_epi16(a, zero)));
    }
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<KelUint32>(_mm_cvtsi128_si32(t));
}
