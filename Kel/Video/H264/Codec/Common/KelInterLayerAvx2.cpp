// AVX2 forms of the inter-layer kernels: two 4x4 residual blocks
// up-sampled at once, one per 128-bit lane (the lanes' byte shuffles and
// word blends act per lane), the SAD of a source against a prediction
// plus residual, a row of sixteen samples per register, and the I_BL
// sample up-sampling. Each gives the results of its portable twin for every
// input (16-bit sums wrap alike).
// The target attribute enables AVX2 for these functions alone; the dispatch
// installs them only on processors that report it.
#include <immintrin.h>

#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"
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

namespace {

KEL_INTER_LAYER_AVX2 inline __m256i Mul16(__m256i v, short k) { return _mm256_mullo_epi16(v, _mm256_set1_epi16(k)); }

// Eight 32-bit sums of pairs per register: lanes (a0 b0 a1 b1 ...) times
// (ka kb ...), the low or high four words of each 128-bit lane.
KEL_INTER_LAYER_AVX2 inline __m256i Pairs16(__m256i a, __m256i b, bool high, short ka, short kb) {
    const __m256i ab = high ? _mm256_unpackhi_epi16(a, b) : _mm256_unpacklo_epi16(a, b);
    return _mm256_madd_epi16(ab, _mm256_set_epi16(kb, ka, kb, ka, kb, ka, kb, ka, kb, ka, kb, ka, kb, ka, kb, ka));
}

// Sixteen samples widened to words.
KEL_INTER_LAYER_AVX2 inline __m256i Widen16(const KelUint8 *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// Eight words of one row in the low lane, of another in the high.
KEL_INTER_LAYER_AVX2 inline __m256i TwoRows(const KelInt16 *lo, const KelInt16 *hi) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(hi), reinterpret_cast<const __m128i *>(lo));
}

// Eight samples of Cb in the low lane and eight of Cr in the high, as words.
KEL_INTER_LAYER_AVX2 inline __m256i Planes8(const KelUint8 *cb, const KelUint8 *cr) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb));
    const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(b, r));
}

}  // namespace

// The I_BL up-sampling: the vertical luma pass over all sixteen columns per
// register, the horizontal one over two rows per register (one per lane),
// and the two chroma planes together (Cb low lane, Cr high).
KEL_INTER_LAYER_AVX2 void KelResampleIntraPixels1To2Interpolate_AVX2_(KelUint8 *out, const KelUint8 *lumaRef,
                                                                      const KelUint8 *cbRef, const KelUint8 *crRef) {
    // Vertical pass: 16 rows of the 12 columns, in 16 bits (-1020 .. 9180).
    alignas(32) KelInt16 tmp[16][16];
    for (int k = 2; k < 10; ++k) {
        const KelUint8 *p = lumaRef + 16 * k;
        const __m256i pm2 = Widen16(p - 32), pm1 = Widen16(p - 16), p0 = Widen16(p), p1 = Widen16(p + 16),
                      p2 = Widen16(p + 32);
        const __m256i p028 = Mul16(p0, 28);
        const __m256i before = _mm256_sub_epi16(_mm256_add_epi16(Mul16(pm1, 8), p028), _mm256_add_epi16(pm2, Mul16(p1, 3)));
        const __m256i after = _mm256_sub_epi16(_mm256_add_epi16(p028, Mul16(p1, 8)), _mm256_add_epi16(Mul16(pm1, 3), p2));
        _mm256_store_si256(reinterpret_cast<__m256i *>(tmp[2 * (k - 2)]), before);
        _mm256_store_si256(reinterpret_cast<__m256i *>(tmp[2 * (k - 2) + 1]), after);
    }
    // Horizontal pass in 32 bits: outputs 2m and 2m + 1 from t[m .. m + 4].
    const __m256i round = _mm256_set1_epi32(512);
    for (int r = 0; r < 16; r += 2) {
        const __m256i t0 = TwoRows(tmp[r], tmp[r + 1]), t1 = TwoRows(tmp[r] + 1, tmp[r + 1] + 1),
                      t2 = TwoRows(tmp[r] + 2, tmp[r + 1] + 2), t3 = TwoRows(tmp[r] + 3, tmp[r + 1] + 3),
                      t4 = TwoRows(tmp[r] + 4, tmp[r + 1] + 4);
        __m256i even[2], odd[2];
        for (int h = 0; h < 2; ++h) {
            even[h] = _mm256_add_epi32(Pairs16(t0, t1, h, -1, 8), Pairs16(t2, t3, h, 28, -3));
            odd[h] = _mm256_add_epi32(Pairs16(t1, t2, h, -3, 28), Pairs16(t3, t4, h, 8, -1));
            even[h] = _mm256_srai_epi32(_mm256_add_epi32(even[h], round), 10);
            odd[h] = _mm256_srai_epi32(_mm256_add_epi32(odd[h], round), 10);
        }
        const __m256i e = _mm256_packs_epi32(even[0], even[1]);
        const __m256i o = _mm256_packs_epi32(odd[0], odd[1]);
        const __m256i rows = _mm256_packus_epi16(_mm256_unpacklo_epi16(e, o), _mm256_unpackhi_epi16(e, o));
        _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(out + 16 * (r + 1)), reinterpret_cast<__m128i *>(out + 16 * r),
                             rows);
    }
    // Chroma: all sums are non-negative and below 2^16, so unsigned 16 bits hold them.
    __m256i ct[8];
    for (int k = 1; k < 5; ++k) {
        const __m256i pm1 = Planes8(cbRef + 8 * (k - 1), crRef + 8 * (k - 1)), p0 = Planes8(cbRef + 8 * k, crRef + 8 * k),
                      p1 = Planes8(cbRef + 8 * (k + 1), crRef + 8 * (k + 1));
        const __m256i p012 = Mul16(p0, 12);
        ct[2 * (k - 1)] = _mm256_add_epi16(Mul16(pm1, 4), p012);
        ct[2 * (k - 1) + 1] = _mm256_add_epi16(p012, Mul16(p1, 4));
    }
    const __m256i cround = _mm256_set1_epi16(128);
    for (int r = 0; r < 8; r += 2) {
        __m256i two[2];
        for (int i = 0; i < 2; ++i) {
            const __m256i a = ct[r + i];                  // t0 .. t7 per lane (t0..t5 used)
            const __m256i b = _mm256_srli_si256(a, 2);  // t1 .. t7, 0
            const __m256i c = _mm256_srli_si256(a, 4);  // t2 ..
            const __m256i b12 = Mul16(b, 12);
            const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(Mul16(a, 4), b12), cround), 8);
            const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(b12, Mul16(c, 4)), cround), 8);
            two[i] = _mm256_unpacklo_epi16(even, odd);
        }
        // Rows r and r + 1 of each plane: Cb's in the low lane, Cr's in the high.
        const __m256i rows = _mm256_packus_epi16(two[0], two[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 256 + 8 * r), _mm256_castsi256_si128(rows));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 320 + 8 * r), _mm256_extracti128_si256(rows, 1));
    }
}
