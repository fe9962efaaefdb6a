// SSE2 kernels of the reconstruction: eight 16-bit lanes with the same
// wraps, shifts and saturation points as the portable kernels.
#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transpose8x8Sse2.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCore4Sse2.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"

namespace {

using kelencsse2::Inverse4;

inline __m128i Load8(const KelInt16 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store8(KelInt16 *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
// Unpacking v with itself puts each value in both halves of a 32-bit lane, and the arithmetic
// shift by 16 drops the lower copy and keeps the sign: -3 becomes 0xFFFDFFFD, then 0xFFFFFFFD.
// Lo32 widens lanes 0 to 3, Hi32 lanes 4 to 7.
inline __m128i Lo32(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i Hi32(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// The stages of one inverse 8x8 pass up to the last butterfly, 16-bit lanes.
inline void Stages(const __m128i *d, __m128i *f) {
    // d[k] holds element k of eight lines, so one call works on eight lines at once. Sums wrap at
    // 16 bits before the later shifts see them, so regrouping or widening a step can change the
    // result.
    const __m128i e0 = _mm_add_epi16(d[0], d[4]);
    const __m128i e1 = _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(d[5], d[3]), d[7]), _mm_srai_epi16(d[7], 1));
    const __m128i e2 = _mm_sub_epi16(d[0], d[4]);
    const __m128i e3 = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(d[1], d[7]), d[3]), _mm_srai_epi16(d[3], 1));
    const __m128i e4 = _mm_sub_epi16(_mm_srai_epi16(d[2], 1), d[6]);
    const __m128i e5 = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(d[7], d[1]), d[5]), _mm_srai_epi16(d[5], 1));
    const __m128i e6 = _mm_add_epi16(d[2], _mm_srai_epi16(d[6], 1));
    const __m128i e7 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d[3], d[5]), d[1]), _mm_srai_epi16(d[1], 1));
    // The even inputs end in f[0], f[2], f[4] and f[6], the odd ones in f[1], f[3], f[5] and f[7].
    // The last butterfly is left to the caller because the row pass does it in 16 bits and the
    // column pass in 32.
    f[0] = _mm_add_epi16(e0, e6);
    f[1] = _mm_add_epi16(e1, _mm_srai_epi16(e7, 2));
    f[2] = _mm_add_epi16(e2, e4);
    f[3] = _mm_add_epi16(e3, _mm_srai_epi16(e5, 2));
    f[4] = _mm_sub_epi16(e2, e4);
    f[5] = _mm_sub_epi16(_mm_srai_epi16(e3, 2), e5);
    f[6] = _mm_sub_epi16(e0, e6);
    f[7] = _mm_sub_epi16(e7, _mm_srai_epi16(e1, 2));
}


// Transposes the two 4x4 blocks side by side in four rows of eight values:
// r_k becomes column k of the left block (low half) and of the right one.
inline void TransposePair(__m128i &r0, __m128i &r1, __m128i &r2, __m128i &r3) {
    // After the 32-bit unpacks l01 holds columns 0 and 1 of the left block and r01 the same
    // columns of the right one; the 64-bit unpacks then join equal columns. A second call restores
    // the rows.
    const __m128i a = _mm_unpacklo_epi16(r0, r1), b = _mm_unpacklo_epi16(r2, r3);
    const __m128i c = _mm_unpackhi_epi16(r0, r1), d = _mm_unpackhi_epi16(r2, r3);
    const __m128i l01 = _mm_unpacklo_epi32(a, b), l23 = _mm_unpackhi_epi32(a, b);
    const __m128i r01 = _mm_unpacklo_epi32(c, d), r23 = _mm_unpackhi_epi32(c, d);
    r0 = _mm_unpacklo_epi64(l01, r01);
    r1 = _mm_unpackhi_epi64(l01, r01);
    r2 = _mm_unpacklo_epi64(l23, r23);
    r3 = _mm_unpackhi_epi64(l23, r23);
}

// Two blocks side by side: rows first (or columns first for kErr), then the
// other direction, as the slice's 4x4 forms do per block.
template <bool kErr>
inline void InvPair(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch) {
    // All four rows are loaded before the first store, so dst may be src when the pitches are
    // equal.
    __m128i r[4] = {Load8(src), Load8(src + srcPitch), Load8(src + 2 * srcPitch), Load8(src + 3 * srcPitch)};
    // Inverse4 combines whole vectors, so it transforms columns unless the block is transposed
    // first. Both orders use two transposes and therefore end with r[k] as row k.
    if (!kErr) TransposePair(r[0], r[1], r[2], r[3]);
    Inverse4(r);
    TransposePair(r[0], r[1], r[2], r[3]);
    Inverse4(r);
    if (kErr) TransposePair(r[0], r[1], r[2], r[3]);
    // Rounds to the nearest 64th part: 31 gives 0, 32 gives 1 and -33 gives -1. The addition wraps
    // at 16 bits, unlike the 32-bit rounding of the 8x8 transform.
    const __m128i k32 = _mm_set1_epi16(32);
    for (int k = 0; k < 4; ++k) Store8(dst + k * dstPitch, _mm_srai_epi16(_mm_add_epi16(r[k], k32), 6));
}

// Output k of the last butterfly: (a + b) or (a - b).
constexpr int kA[8] = {0, 2, 4, 6, 6, 4, 2, 0};
// Outputs k and 7 - k share a pair: output 2 is f[4] + f[3] and output 5 is f[4] - f[3]. Users of
// the tables add for k below 4 and subtract from there on.
constexpr int kB[8] = {7, 5, 3, 1, 1, 3, 5, 7};

}  // namespace

void KelEncDequant8x8_SSE2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp) {
    const __m128i two = _mm_set1_epi32(2);
    for (int i = 0; i < 8; ++i) {
        // The scales repeat after four rows, so row 5 takes the scales of row 1, entries 8 to 15.
        // qp indexes the table directly and must be one of its entries.
        const __m128i v = Load8(src + i * srcPitch), s = Load8(kelTblInvV8x8AllQp[qp].data() + 8 * (i % 4));
        // The low and high product halves, interleaved, form full 32-bit products, so nothing is
        // lost before the rounding shift.
        const __m128i lo = _mm_mullo_epi16(v, s), hi = _mm_mulhi_epi16(v, s);
        // Computes (v * s + 2) >> 2, rounding down after the addition: 3 * 21 gives 65 >> 2 = 16,
        // and -3 * 21 gives -61 >> 2 = -16.
        const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), two), 2);
        const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), two), 2);
        // The pack saturates where the 4x4 dequantiser wraps: 2000 * 100 comes to 50000 after the
        // shift and is stored as 32767.
        Store8(dst + i * dstPitch, _mm_packs_epi32(p0, p1));
    }
}

void KelEncInvTrans8x8_SSE2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch) {
    __m128i r[8], f[8];
    for (int i = 0; i < 8; ++i) r[i] = Load8(src + i * srcPitch);
    // Rows: transposed, vector k holds element k of every row.
    KelH264Transpose8x8Sse2(r);
    Stages(r, f);
    // The row pass finishes in 16 bits and wraps; only the column pass below widens its last
    // butterfly.
    for (int k = 0; k < 8; ++k) r[k] = k < 4 ? _mm_add_epi16(f[kA[k]], f[kB[k]]) : _mm_sub_epi16(f[kA[k]], f[kB[k]]);
    // Back: vector k is row k of the intermediate, i.e. element k of every
    // column.
    KelH264Transpose8x8Sse2(r);
    Stages(r, f);
    const __m128i round = _mm_set1_epi32(32);
    for (int k = 0; k < 8; ++k) {
        const __m128i a = f[kA[k]], b = f[kB[k]];
        __m128i lo, hi;
        // Widening keeps the carry: 30000 + 10000 gives (40000 + 32) >> 6 = 625, while a 16-bit
        // sum would wrap to -25536 and give -399.
        if (k < 4) {
            lo = _mm_add_epi32(Lo32(a), Lo32(b));
            hi = _mm_add_epi32(Hi32(a), Hi32(b));
        } else {
            lo = _mm_sub_epi32(Lo32(a), Lo32(b));
            hi = _mm_sub_epi32(Hi32(a), Hi32(b));
        }
        lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 6);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 6);
        // Two 16-bit values combined, rounded and shifted stay within -1024 to 1024, so this pack
        // only narrows and never saturates.
        Store8(dst + k * dstPitch, _mm_packs_epi32(lo, hi));
    }
}

void KelEncAddClip_SSE2_(const KelUint8 *pred, KelInt32 predPitch, const KelInt16 *res, KelInt32 resPitch,
                         KelUint8 *rec, KelInt32 recPitch, KelInt32 n) {
    const __m128i zero = _mm_setzero_si128();
    // n counts the rows, and any width other than 16 or 8 is handled as four samples a row. The
    // AVX2 form passes its unusual sizes here.
    for (int r = 0; r < n; ++r) {
        if (n == 16) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pred + r * predPitch));
            // Predictions are unsigned, so they are widened with zeros. The saturating add keeps
            // 255 + 32767 at 32767, which packs to 255; a wrapped sum would be negative and pack
            // to 0.
            const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero), Load8(res + r * resPitch));
            const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), Load8(res + r * resPitch + 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rec + r * recPitch), _mm_packus_epi16(lo, hi));
        } else if (n == 8) {
            const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred + r * predPitch)), zero);
            const __m128i v = _mm_packus_epi16(_mm_adds_epi16(p, Load8(res + r * resPitch)), zero);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(rec + r * recPitch), v);
        } else {
            KelInt32 pw;
            // The copy moves exactly four bytes and needs no alignment, so nothing beyond the
            // row's four samples is read, or written below.
            __builtin_memcpy(&pw, pred + r * predPitch, 4);
            const __m128i p = _mm_unpacklo_epi8(_mm_cvtsi32_si128(pw), zero);
            const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(res + r * resPitch));
            const KelInt32 out = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_adds_epi16(p, q), zero));
            __builtin_memcpy(rec + r * recPitch, &out, 4);
        }
    }
}

void KelEncAddResClip_SSE2_(const KelUint8 *pred, KelInt32 predPitch, KelInt16 *res, KelInt32 resPitch,
                            const KelInt16 *add, KelInt32 addPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 n) {
    const __m128i zero = _mm_setzero_si128();
    if (n == 16) {
        for (int r = 0; r < 16; ++r) {
            KelInt16 *q = res + r * resPitch;
            // This sum wraps, while the addition of the prediction below saturates. The wrapped
            // sum is both written back to res and used for the samples, so the two agree.
            const __m128i lo = _mm_add_epi16(Load8(q), Load8(add + r * addPitch));
            const __m128i hi = _mm_add_epi16(Load8(q + 8), Load8(add + r * addPitch + 8));
            Store8(q, lo);
            Store8(q + 8, hi);
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pred + r * predPitch));
            const __m128i v = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(p, zero), lo),
                                               _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), hi));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rec + r * recPitch), v);
        }
        return;
    }
    // Only widths 16 and 8 have a vector form here; the rest go to the portable kernel with the
    // same arguments.
    if (n != 8) {
        KelEncAddResClip_C_(pred, predPitch, res, resPitch, add, addPitch, rec, recPitch, n);
        return;
    }
    for (int r = 0; r < 8; ++r) {
        KelInt16 *q = res + r * resPitch;
        const __m128i sum = _mm_add_epi16(Load8(q), Load8(add + r * addPitch));
        Store8(q, sum);
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred + r * predPitch)), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(rec + r * recPitch), _mm_packus_epi16(_mm_adds_epi16(p, sum), zero));
    }
}

void KelEncInvTrans4x4Group_SSE2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch) {
    // The upper pair is finished before the lower pair is read, which still allows in-place use
    // with equal pitches, as the pairs touch different rows.
    InvPair<false>(src, srcPitch, dst, dstPitch);
    InvPair<false>(src + 4 * srcPitch, srcPitch, dst + 4 * dstPitch, dstPitch);
}

void KelEncInvTrans4x4GroupErr_SSE2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch) {
    InvPair<true>(src, srcPitch, dst, dstPitch);
    InvPair<true>(src + 4 * srcPitch, srcPitch, dst + 4 * dstPitch, dstPitch);
}

void KelEncDequant4x4Group_SSE2_(const KelInt16 *src, KelInt32 srcPitch, KelInt32 srcRight, KelInt32 srcDown,
                                 KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp) {
    // Rows 0 and 2 of a block take the first four scales, rows 1 and 3 the
    // other four; both blocks of a pair the same.
    const __m128i s01 = Load8(kelTblInvV4x4AllQp[qp].data());
    const __m128i scale[2] = {_mm_unpacklo_epi64(s01, s01), _mm_unpackhi_epi64(s01, s01)};
    for (int r = 0; r < 8; ++r) {
        // srcRight and srcDown are the distances to the neighbouring blocks, so one kernel serves
        // both layouts: 4 and 32 with pitch 8 for an 8x8 area, 16 and 32 with pitch 4 for blocks
        // stored one after another. In the second, r = 5 reads from 32 + 4 = 36 and from 52.
        const KelInt16 *left = src + (r / 4) * srcDown + (r % 4) * srcPitch;
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(left)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(left + srcRight)));
        // Keeps the low 16 bits of each product, with no rounding or shift. r % 2 is also the
        // parity of the row within its block, since blocks are four rows high.
        Store8(dst + r * dstPitch, _mm_mullo_epi16(v, scale[r % 2]));
    }
}
