// AVX2 form of the reconstruction's add-and-clip: two rows of an 8x8 block,
// or all four rows of a 4x4 block, a step, with the SSE2 form's saturating
// add and unsigned pack (in-lane), so the samples equal its results for
// every input. The target attribute enables AVX2 for this function alone;
// the kernel choice installs it only on processors that report it.
#include <immintrin.h>

#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"

#define KEL_ENC_AVX2 __attribute__((target("avx2")))

namespace {

KEL_ENC_AVX2 inline __m128i Load8Bytes(const void *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
KEL_ENC_AVX2 inline __m128i LoadRow4(const KelInt16 *p) { return Load8Bytes(p); }
KEL_ENC_AVX2 inline KelInt32 Bytes4(const KelUint8 *p) {
    KelInt32 v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
KEL_ENC_AVX2 inline void PutBytes4(KelUint8 *p, KelInt32 v) { __builtin_memcpy(p, &v, 4); }

KEL_ENC_AVX2 inline __m256i LoadRows(const KelInt16 *top, const KelInt16 *bottom) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(bottom), reinterpret_cast<const __m128i *>(top));
}

// One inverse 4x4 pass over four vectors, each holding one coefficient of
// sixteen lines.
KEL_ENC_AVX2 inline void Pass4(__m256i &d0, __m256i &d1, __m256i &d2, __m256i &d3) {
    const __m256i e0 = _mm256_add_epi16(d0, d2), e1 = _mm256_sub_epi16(d0, d2);
    const __m256i e2 = _mm256_sub_epi16(_mm256_srai_epi16(d1, 1), d3);
    const __m256i e3 = _mm256_add_epi16(d1, _mm256_srai_epi16(d3, 1));
    d0 = _mm256_add_epi16(e0, e3);
    d1 = _mm256_add_epi16(e1, e2);
    d2 = _mm256_sub_epi16(e1, e2);
    d3 = _mm256_sub_epi16(e0, e3);
}

// In each 128-bit lane, transposes the two 4x4 blocks side by side (the
// unpacks stay in their lanes): r_k becomes column k of each block.
KEL_ENC_AVX2 inline void TransposePairs(__m256i &r0, __m256i &r1, __m256i &r2, __m256i &r3) {
    const __m256i a = _mm256_unpacklo_epi16(r0, r1), b = _mm256_unpacklo_epi16(r2, r3);
    const __m256i c = _mm256_unpackhi_epi16(r0, r1), d = _mm256_unpackhi_epi16(r2, r3);
    const __m256i l01 = _mm256_unpacklo_epi32(a, b), l23 = _mm256_unpackhi_epi32(a, b);
    const __m256i r01 = _mm256_unpacklo_epi32(c, d), r23 = _mm256_unpackhi_epi32(c, d);
    r0 = _mm256_unpacklo_epi64(l01, r01);
    r1 = _mm256_unpackhi_epi64(l01, r01);
    r2 = _mm256_unpacklo_epi64(l23, r23);
    r3 = _mm256_unpackhi_epi64(l23, r23);
}

// The four blocks of the group at once: the upper pair in the low lanes, the
// lower pair in the high lanes.
// Rows k and k + 4 of the 8x8 area in r_k.
template <bool kErr>
KEL_ENC_AVX2 inline void InvRows(__m256i r0, __m256i r1, __m256i r2, __m256i r3, KelInt16 *dst, KelInt32 dstPitch) {
    if (!kErr) TransposePairs(r0, r1, r2, r3);
    Pass4(r0, r1, r2, r3);
    TransposePairs(r0, r1, r2, r3);
    Pass4(r0, r1, r2, r3);
    if (kErr) TransposePairs(r0, r1, r2, r3);
    const __m256i k32 = _mm256_set1_epi16(32);
    __m256i *out[4] = {&r0, &r1, &r2, &r3};
    for (int i = 0; i < 4; ++i) {
        const __m256i v = _mm256_srai_epi16(_mm256_add_epi16(*out[i], k32), 6);
        _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(dst + (i + 4) * dstPitch),
                             reinterpret_cast<__m128i *>(dst + i * dstPitch), v);
    }
}
template <bool kErr>
KEL_ENC_AVX2 inline void InvGroup(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch) {
    InvRows<kErr>(LoadRows(src, src + 4 * srcPitch), LoadRows(src + srcPitch, src + 5 * srcPitch),
                  LoadRows(src + 2 * srcPitch, src + 6 * srcPitch), LoadRows(src + 3 * srcPitch, src + 7 * srcPitch),
                  dst, dstPitch);
}

// The 4x4 dequantiser on rows k and k + 4 of an 8x8 area: block rows 0 and
// 2 take the first four scales of the QP, rows 1 and 3 the next four
// (keeping the low 16 bits of the products).
KEL_ENC_AVX2 inline void DequantRows(__m256i *r, KelInt32 qp) {
    const __m128i scales = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kelTblInvV4x4AllQp[qp].data()));
    const __m256i even = _mm256_broadcastq_epi64(scales);
    const __m256i odd = _mm256_broadcastq_epi64(_mm_unpackhi_epi64(scales, scales));
    for (int k = 0; k < 4; ++k) r[k] = _mm256_mullo_epi16(r[k], k % 2 ? odd : even);
}
// The dequantised rows into coef when there is one, and the inverse
// transform.
template <bool kErr>
KEL_ENC_AVX2 inline void StoreAndInvRows(__m256i *r, KelInt16 *coef, KelInt32 coefPitch, KelInt16 *res,
                                         KelInt32 resPitch) {
    if (coef)
        for (int k = 0; k < 4; ++k)
            _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(coef + (k + 4) * coefPitch),
                                 reinterpret_cast<__m128i *>(coef + k * coefPitch), r[k]);
    InvRows<kErr>(r[0], r[1], r[2], r[3], res, resPitch);
}

// Position 0 of block i (lane 0 or 4 of row 0's halves) takes dc[i], each
// value widened to the start of a 64-bit piece.
KEL_ENC_AVX2 inline __m256i WithDc(__m256i row0, const KelInt16 *dc) {
    const __m256i dcs = _mm256_cvtepu16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(dc)));
    return _mm256_blend_epi16(row0, dcs, 0x11);
}

// A luma group's levels (row pitch 8) are its area's rows already; with
// kDc, position 0 of each block then takes its dc value.
template <bool kErr, bool kDc>
KEL_ENC_AVX2 inline void LumaGroupInv(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                      KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    __m256i r[4];
    for (int k = 0; k < 4; ++k) r[k] = LoadRows(levels + 8 * k, levels + 8 * (k + 4));
    DequantRows(r, qp);
    if constexpr (kDc) r[0] = WithDc(r[0], dc);
    StoreAndInvRows<kErr>(r, coef, coefPitch, res, resPitch);
}

// A chroma component's four blocks of 16 (raster block order) to rows k and
// k + 4 of its area: [b0 row k, b1 row k | b2 row k, b3 row k]; after the
// dequantiser, position 0 of block i takes dc[i].
template <bool kErr>
KEL_ENC_AVX2 inline void ChromaInv(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                   KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    const __m256i *blocks = reinterpret_cast<const __m256i *>(levels);
    const __m256i b0 = _mm256_loadu_si256(blocks), b1 = _mm256_loadu_si256(blocks + 1);
    const __m256i b2 = _mm256_loadu_si256(blocks + 2), b3 = _mm256_loadu_si256(blocks + 3);
    const __m256i lo01 = _mm256_unpacklo_epi64(b0, b1), hi01 = _mm256_unpackhi_epi64(b0, b1);
    const __m256i lo23 = _mm256_unpacklo_epi64(b2, b3), hi23 = _mm256_unpackhi_epi64(b2, b3);
    __m256i r[4] = {_mm256_permute2x128_si256(lo01, lo23, 0x20), _mm256_permute2x128_si256(hi01, hi23, 0x20),
                    _mm256_permute2x128_si256(lo01, lo23, 0x31), _mm256_permute2x128_si256(hi01, hi23, 0x31)};
    DequantRows(r, qp);
    r[0] = WithDc(r[0], dc);
    StoreAndInvRows<kErr>(r, coef, coefPitch, res, resPitch);
}

}  // namespace

KEL_ENC_AVX2 void KelEncLumaGroupInv_AVX2_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch,
                                           KelInt16 *res, KelInt32 resPitch) {
    LumaGroupInv<false, false>(levels, nullptr, qp, coef, coefPitch, res, resPitch);
}
KEL_ENC_AVX2 void KelEncLumaGroupInvErr_AVX2_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef,
                                              KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    LumaGroupInv<true, false>(levels, nullptr, qp, coef, coefPitch, res, resPitch);
}
KEL_ENC_AVX2 void KelEncLumaGroupDcInv_AVX2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                             KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    LumaGroupInv<false, true>(levels, dc, qp, coef, coefPitch, res, resPitch);
}
KEL_ENC_AVX2 void KelEncLumaGroupDcInvErr_AVX2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp,
                                                KelInt16 *coef, KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    LumaGroupInv<true, true>(levels, dc, qp, coef, coefPitch, res, resPitch);
}
KEL_ENC_AVX2 void KelEncChromaInv_AVX2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                        KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    ChromaInv<false>(levels, dc, qp, coef, coefPitch, res, resPitch);
}
KEL_ENC_AVX2 void KelEncChromaInvErr_AVX2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                           KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    ChromaInv<true>(levels, dc, qp, coef, coefPitch, res, resPitch);
}

KEL_ENC_AVX2 void KelEncInvTrans4x4Group_AVX2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst,
                                               KelInt32 dstPitch) {
    InvGroup<false>(src, srcPitch, dst, dstPitch);
}

KEL_ENC_AVX2 void KelEncInvTrans4x4GroupErr_AVX2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst,
                                                  KelInt32 dstPitch) {
    InvGroup<true>(src, srcPitch, dst, dstPitch);
}

KEL_ENC_AVX2 void KelEncAddClip_AVX2_(const KelUint8 *pred, KelInt32 predPitch, const KelInt16 *res, KelInt32 resPitch,
                                      KelUint8 *rec, KelInt32 recPitch, KelInt32 n) {
    if (n == 16) {
        // A row in one vector; the pack leaves its halves in the two lanes.
        for (int r = 0; r < 16; ++r) {
            const __m128i p8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pred + r * predPitch));
            const __m256i p = _mm256_cvtepu8_epi16(p8);
            const __m256i sum =
                _mm256_adds_epi16(p, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(res + r * resPitch)));
            const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rec + r * recPitch), _mm256_castsi256_si128(v));
        }
        return;
    }
    if (n == 8) {
        for (int r = 0; r < 8; r += 2) {
            const __m128i p8 =
                _mm_unpacklo_epi64(Load8Bytes(pred + r * predPitch), Load8Bytes(pred + (r + 1) * predPitch));
            const __m256i q = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(res + (r + 1) * resPitch),
                                                  reinterpret_cast<const __m128i *>(res + r * resPitch));
            const __m256i sum = _mm256_adds_epi16(_mm256_cvtepu8_epi16(p8), q);
            const __m256i v = _mm256_packus_epi16(sum, sum);  // row r in the lower lane, row r + 1 in the upper
            _mm_storel_epi64(reinterpret_cast<__m128i *>(rec + r * recPitch), _mm256_castsi256_si128(v));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(rec + (r + 1) * recPitch), _mm256_extracti128_si256(v, 1));
        }
        return;
    }
    if (n != 4) {
        KelEncAddClip_SSE2_(pred, predPitch, res, resPitch, rec, recPitch, n);
        return;
    }
    // Rows 0 and 1 in the lower lane, 2 and 3 in the upper.
    const __m128i p4 = _mm_setr_epi32(Bytes4(pred), Bytes4(pred + predPitch), Bytes4(pred + 2 * predPitch),
                                      Bytes4(pred + 3 * predPitch));
    const __m128i q01 = _mm_unpacklo_epi64(LoadRow4(res), LoadRow4(res + resPitch));
    const __m128i q23 = _mm_unpacklo_epi64(LoadRow4(res + 2 * resPitch), LoadRow4(res + 3 * resPitch));
    const __m256i sum = _mm256_adds_epi16(_mm256_cvtepu8_epi16(p4), _mm256_set_m128i(q23, q01));
    const __m256i v = _mm256_packus_epi16(sum, sum);
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    PutBytes4(rec, _mm_cvtsi128_si32(lo));
    PutBytes4(rec + recPitch, _mm_extract_epi32(lo, 1));
    PutBytes4(rec + 2 * recPitch, _mm_cvtsi128_si32(hi));
    PutBytes4(rec + 3 * recPitch, _mm_extract_epi32(hi, 1));
}

KEL_ENC_AVX2 void KelEncAddResClip_AVX2_(const KelUint8 *pred, KelInt32 predPitch, KelInt16 *res, KelInt32 resPitch,
                                         const KelInt16 *add, KelInt32 addPitch, KelUint8 *rec, KelInt32 recPitch,
                                         KelInt32 n) {
    if (n != 16) {
        KelEncAddResClip_SSE2_(pred, predPitch, res, resPitch, add, addPitch, rec, recPitch, n);
        return;
    }
    // A row in one vector, as the add-and-clip kernel does it.
    for (int r = 0; r < 16; ++r) {
        __m256i *q = reinterpret_cast<__m256i *>(res + r * resPitch);
        const __m256i sum = _mm256_add_epi16(_mm256_loadu_si256(q),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i *>(add + r * addPitch)));
        _mm256_storeu_si256(q, sum);
        const __m128i p8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pred + r * predPitch));
        const __m256i s = _mm256_adds_epi16(_mm256_cvtepu8_epi16(p8), sum);
        const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(s, s), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rec + r * recPitch), _mm256_castsi256_si128(v));
    }
}

// Zeros into 64 residual values (written out: a loop of these stores
// becomes a string instruction).
KEL_ENC_AVX2 inline void StoreZero64(KelInt16 *p) {
    const __m256i zero = _mm256_setzero_si256();
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 16), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 32), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 48), zero);
}

// The residual (unless res is null) in 32-byte stores; the luma prediction two rows a load, each
// row stored from its half; the chroma four rows of 8 a load. The planes'
// pointers are read once (the stores could reach the record).
KEL_ENC_AVX2 void KelEncReconNoLevels_AVX2_(const KelEncResidualWs *w, KelInt16 *res, const KelEncRecPlanes *rec) {
    KelUint8 *y = rec->y, *to[2] = {rec->cb, rec->cr};
    const intptr_t pitchY = rec->pitchY, pitchC = rec->pitchC;
    if (res) {
        StoreZero64(res);
        StoreZero64(res + 64);
        StoreZero64(res + 128);
        StoreZero64(res + 192);
        StoreZero64(res + 256);
        StoreZero64(res + 320);
    }
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2) {
        const __m256i rows = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w->predY + 16 * r));
        _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(y + (r + 1) * pitchY),
                             reinterpret_cast<__m128i *>(y + r * pitchY), rows);
    }
    const KelUint8 *pred[2] = {w->predCb, w->predCr};
#pragma GCC unroll 2
    for (int c = 0; c < 2; ++c)
#pragma GCC unroll 2
        for (int r = 0; r < 8; r += 4) {
            const __m256i rows = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pred[c] + 8 * r));
            const __m128i lo = _mm256_castsi256_si128(rows), hi = _mm256_extracti128_si256(rows, 1);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to[c] + r * pitchC), lo);
            _mm_storeh_pd(reinterpret_cast<double *>(to[c] + (r + 1) * pitchC), _mm_castsi128_pd(lo));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to[c] + (r + 2) * pitchC), hi);
            _mm_storeh_pd(reinterpret_cast<double *>(to[c] + (r + 3) * pitchC), _mm_castsi128_pd(hi));
        }
}
