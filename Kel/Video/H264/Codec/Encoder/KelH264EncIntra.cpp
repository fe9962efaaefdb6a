#include "Kel/Video/H264/Codec/Encoder/KelH264EncIntra.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#if defined(__SSE2__)
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCore4Sse2.h"
#endif

namespace {

// Source minus prediction of a 4x4 block into `dst` (pitch dp);
// returns the 16-bit sum of the 16 values.
KelInt16 Residual4x4(const KelUint8 *src, KelInt32 sp, const KelUint8 *pred, KelInt32 pp, KelInt16 *dst, KelInt32 dp) {
#if defined(__SSE2__)
    // Four 16-bit lanes a row; the sum of 16 differences stays within
    // +-4,080, so it is added in 16-bit lanes too.
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int r = 0; r < 4; ++r) {
        KelInt32 a, b;
        std::memcpy(&a, src + r * sp, 4);
        std::memcpy(&b, pred + r * pp, 4);
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a), zero),
                                        _mm_unpacklo_epi8(_mm_cvtsi32_si128(b), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + r * dp), d);
        sum = _mm_add_epi16(sum, d);
    }
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 4));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 2));
    return static_cast<KelInt16>(_mm_cvtsi128_si32(sum));
#else
    KelInt32 sum = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const KelInt32 v = src[r * sp + c] - pred[r * pp + c];
            dst[r * dp + c] = static_cast<KelInt16>(v);
            sum += v;
        }
    return static_cast<KelInt16>(sum);
#endif
}

// Intra-rounded 4x4 levels in place; returns whether a level other than
// the DC one (all 16 when withDc) is non-zero.
bool Quant4x4(const KelEncReconKernels &k, KelInt16 *b, KelInt32 pitch, KelUint32 qp, bool withDc) {
    KelInt32 result = 0;
    k.quant4x4(b, pitch, b, pitch, static_cast<KelInt32>(qp), true, &result);
    const KelInt32 count = result & 0x7F;
    return withDc ? count > 0 : count - ((result & 0x80) ? 1 : 0) > 0;
}

void ClearBlock4x4(KelInt16 *b, KelInt32 pitch) {
    for (int r = 0; r < 4; ++r) std::memset(b + r * pitch, 0, 4 * sizeof *b);
}

void QuantDc(KelInt16 *dc, int n, KelUint32 qp) {
    const KelInt32 mf = kelTblV[qp % 6][0];
    for (int i = 0; i < n; ++i)
        dc[i] = KelEncQuantLevel_(dc[i], mf, kelTblQuantDc.offsetIntra[qp], kelTblQuantDc.qBits[qp]);
}

// Which combined dequantiser and group inverse transform (index 0 or 1 of
// lumaGroupDcInv, chromaInv) the slice's inverse 4x4 transform has, or -1
// for none (the portable forms, whose sums do not all wrap at 16 bits).
int CombinedFormOf(const KelH264EncSlice *slice) {
    if (slice->slice.invTrans4x4Fn == KelInvTrans4x4_SSE_) return 0;
    if (slice->slice.invTrans4x4Fn == KelInvTrans4x4_SSE_Err_) return 1;
    return -1;
}

// Written out: a row is one 16-byte store.
void ClearBlock8x8(KelInt16 *b, KelInt32 pitch) {
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) std::memset(b + r * pitch, 0, 8 * sizeof *b);
}

bool AllZero4(const KelInt16 *v) {
    KelUint64 w;
    std::memcpy(&w, v, sizeof w);
    return w == 0;
}

// The luma residual of an Intra 16x16 macroblock block by block with the
// slice's inverse 4x4 transform.
void Intra16x16ResidualByBlock(const KelEncReconKernels &k, const KelH264EncSlice *slice, KelUint32 ac,
                               KelInt16 *out, KelInt32 outPitch, KelUint32 qpY) {
    const KelEncResidualWs &w = slice->ws;
    for (int b = 0; b < 16; ++b) {
        const int x = KelEncBlkX_(b), y = KelEncBlkY_(b);
        KelInt16 *o = out + y * outPitch + x;
        // Without AC levels the dequantised block is zeros but for position 0,
        // which the DC term replaces.
        if (ac >> b & 1)
            k.dequant4x4(w.coefIntraY + KelEncBlkLevelOffset_(b), 8, o, outPitch, static_cast<KelInt32>(qpY));
        else
            ClearBlock4x4(o, outPitch);
        o[0] = w.dcInvY[(y / 4) * 4 + x / 4];
        // The inverse transform of zeros is zeros.
        if ((ac >> b & 1) || o[0] != 0) slice->slice.invTrans4x4Fn(o, outPitch, o, outPitch);
    }
}

#if defined(__SSE2__)
// A 4x4 block of 16-bit values as [row 0 | row 1] and [row 2 | row 3].
// Its columns' Hadamard sums x0 + x1 + x2 + x3, x0 + x1 - x2 - x3,
// x0 - x1 - x2 + x3 and x0 - x1 + x2 - x3 as the rows, wrapping at 16 bits:
// from the sums and differences of rows 0 and 2 and of rows 1 and 3.
inline void HadamardColumns(__m128i &r01, __m128i &r23) {
    const __m128i s = _mm_add_epi16(r01, r23), d = _mm_sub_epi16(r01, r23);
    const __m128i sSwap = _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i dSwap = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
    r01 = _mm_unpacklo_epi64(_mm_add_epi16(s, sSwap), _mm_add_epi16(d, dSwap));
    r23 = _mm_unpacklo_epi64(_mm_sub_epi16(d, dSwap), _mm_sub_epi16(s, sSwap));
}
// The block transposed: [column 0 | column 1] and [column 2 | column 3].
inline void Transpose4x4(__m128i &r01, __m128i &r23) {
    const __m128i a = _mm_unpacklo_epi16(r01, r23), b = _mm_unpackhi_epi16(r01, r23);
    r01 = _mm_unpacklo_epi16(a, b);
    r23 = _mm_unpackhi_epi16(a, b);
}
// The four 16-bit values of a half widened to 32 bits.
inline __m128i Widen(__m128i v, bool high) {
    return _mm_srai_epi32(high ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v), 16);
}
// 32-bit values kept to their low 16 bits, two registers packed into one.
inline __m128i Wrap16(__m128i a, __m128i b) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
#endif

}  // namespace

void KelEncIntra16x16Dc_C_(KelInt16 *dc, KelInt16 *inv, KelUint32 qp) {
    KelTrans4x4Dc_(dc, 4, dc, 4);
    QuantDc(dc, 16, qp);
    KelDequantInvTrans4x4Dc_(dc, 4, inv, 4, static_cast<KelInt32>(qp));
}

#if defined(__SSE2__)
void KelEncIntra16x16Dc_SSE2_(KelInt16 *dc, KelInt16 *inv, KelUint32 qp) {
    __m128i r01 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dc));
    __m128i r23 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dc + 8));
    // The forward transform: the columns' sums wrap at 16 bits; the rows'
    // halved sums are taken in 32 bits, on the transposed block (its lane i
    // then row i's value), and transposed back.
    HadamardColumns(r01, r23);
    Transpose4x4(r01, r23);
    const __m128i c0 = Widen(r01, false), c1 = Widen(r01, true), c2 = Widen(r23, false), c3 = Widen(r23, true);
    const __m128i s01 = _mm_add_epi32(c0, c1), d01 = _mm_sub_epi32(c0, c1);
    const __m128i s23 = _mm_add_epi32(c2, c3), d23 = _mm_sub_epi32(c2, c3);
    r01 = Wrap16(_mm_srai_epi32(_mm_add_epi32(s01, s23), 1), _mm_srai_epi32(_mm_sub_epi32(s01, s23), 1));
    r23 = Wrap16(_mm_srai_epi32(_mm_sub_epi32(d01, d23), 1), _mm_srai_epi32(_mm_add_epi32(d01, d23), 1));
    Transpose4x4(r01, r23);
    // The quantiser: the magnitude's 32-bit product with the multiplier,
    // the intra offset added and shifted down (every step below 2^31), the
    // signed pack's saturation the limit of 32,767, the sign put back.
    const __m128i mf = _mm_set1_epi16(static_cast<KelInt16>(kelTblV[qp % 6][0]));
    const __m128i offset = _mm_set1_epi32(kelTblQuantDc.offsetIntra[qp]);
    const __m128i shift = _mm_cvtsi32_si128(kelTblQuantDc.qBits[qp]);
    auto quant = [&](__m128i v) {
        const __m128i sign = _mm_srai_epi16(v, 15), mag = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        const __m128i lo = _mm_mullo_epi16(mag, mf), hi = _mm_mulhi_epu16(mag, mf);
        const __m128i p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), offset), shift);
        const __m128i p1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), offset), shift);
        return _mm_sub_epi16(_mm_xor_si128(_mm_packs_epi32(p0, p1), sign), sign);
    };
    r01 = quant(r01);
    r23 = quant(r23);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dc), r01);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dc + 8), r23);
    // The inverse transform wraps at 16 bits throughout, so columns then
    // rows gives the rows-then-columns values; then (v x scale + 2) >> 2 in
    // 32 bits, kept to 16.
    HadamardColumns(r01, r23);
    Transpose4x4(r01, r23);
    HadamardColumns(r01, r23);
    Transpose4x4(r01, r23);
    const __m128i scale = _mm_set1_epi16(kelTblInvV4x4AllQp[qp][0]), two = _mm_set1_epi32(2);
    auto dequant = [&](__m128i v) {
        const __m128i lo = _mm_mullo_epi16(v, scale), hi = _mm_mulhi_epi16(v, scale);
        return Wrap16(_mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), two), 2),
                      _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), two), 2));
    };
    _mm_storeu_si128(reinterpret_cast<__m128i *>(inv), dequant(r01));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(inv + 8), dequant(r23));
}
#endif

namespace {

// The portable whole-block Intra 4x4 kernel: the portable kernels in turn,
// the inverse transform with every sum wrapping at 16 bits (rows first, or
// columns first for kErr), as the slice's SSE forms compute it.
template <bool kErr>
KelBool Intra4x4BlockC(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt16 *levels, KelInt16 *res,
                       KelInt32 resPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 qp) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            levels[8 * r + c] = static_cast<KelInt16>(src[r * srcPitch + c] - pred[4 * r + c]);
    KelTrans4x4_C_(levels, 8, levels, 8);
    KelInt32 result = 0;
    KelQuant4x4_C_(levels, 8, levels, 8, qp, true, &result);
    const bool coded = (result & 0x7F) > 0;
    KelInt16 t[16];
    KelDequant4x4_C_(levels, 8, t, 4, qp);
    auto wrap = [](KelInt32 v) { return static_cast<KelInt16>(static_cast<KelUint16>(static_cast<KelUint32>(v))); };
    auto pass = [&](KelInt16 *v, int step) {
        const KelInt32 d0 = v[0], d1 = v[step], d2 = v[2 * step], d3 = v[3 * step];
        const KelInt16 e0 = wrap(d0 + d2), e1 = wrap(d0 - d2), e2 = wrap((d1 >> 1) - d3), e3 = wrap(d1 + (d3 >> 1));
        v[0] = wrap(e0 + e3);
        v[step] = wrap(e1 + e2);
        v[2 * step] = wrap(e1 - e2);
        v[3 * step] = wrap(e0 - e3);
    };
    if (coded)
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < 4; ++i) {
                if ((p == 0) != kErr) pass(t + 4 * i, 1);  // along row i
                else pass(t + i, 4);                      // down column i
            }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) res[r * resPitch + c] = coded ? wrap(wrap(t[4 * r + c] + 32) >> 6) : t[4 * r + c];
    KelEncAddClip_C_(pred, 4, res, resPitch, rec, recPitch, 4);
    return coded;
}

#if defined(__SSE2__)
inline void Store4x16(KelInt16 *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

using kelencsse2::Core4;
using kelencsse2::Inverse4;

// Four rows of four 16-bit values in the low halves, transposed.
inline void Transpose4Rows(__m128i &r0, __m128i &r1, __m128i &r2, __m128i &r3) {
    const __m128i a = _mm_unpacklo_epi16(r0, r1), b = _mm_unpacklo_epi16(r2, r3);
    const __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
    r0 = lo;
    r1 = _mm_srli_si128(lo, 8);
    r2 = hi;
    r3 = _mm_srli_si128(hi, 8);
}

// The 4x4 quantiser's multipliers by qp mod 6 in 16 bits (rows 0 and 1;
// rows 2 and 3 repeat them).
constexpr std::array<std::array<KelInt16, 8>, 6> MakeQuantMf() {
    std::array<std::array<KelInt16, 8>, 6> t{};
    for (int m = 0; m < 6; ++m)
        for (int i = 0; i < 8; ++i) t[m][i] = static_cast<KelInt16>(kelTblV[m][i]);
    return t;
}
constexpr auto kQuantMf = MakeQuantMf();

// The SSE2 whole-block kernel: the SSE2 forms of the kernels in registers
// (the transforms' 16-bit wraps, the quantiser's 32-bit products and
// saturating pack, the dequantiser's low 16 bits of the products, the
// saturating add and unsigned pack of the samples).
template <bool kErr>
KelBool Intra4x4BlockSse2(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt16 *levels,
                          KelInt16 *res, KelInt32 resPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 qp) {
    const __m128i zero = _mm_setzero_si128();
    __m128i r[4], p[4];
    for (int k = 0; k < 4; ++k) {
        KelInt32 a, b;
        std::memcpy(&a, src + k * srcPitch, 4);
        std::memcpy(&b, pred + 4 * k, 4);
        p[k] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(b), zero);
        r[k] = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a), zero), p[k]);
    }
    Core4(r);
    Transpose4Rows(r[0], r[1], r[2], r[3]);
    Core4(r);
    Transpose4Rows(r[0], r[1], r[2], r[3]);
    const __m128i offset = _mm_set1_epi32(kelTblQuant4x4.offsetIntra[qp]);
    const __m128i shift = _mm_cvtsi32_si128(kelTblQuant4x4.qBits[qp]);
    const __m128i mf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kQuantMf[kelTblQuant4x4.qpMod6[qp]].data()));
    auto quant = [&](__m128i x) {
        const __m128i sign = _mm_srai_epi16(x, 15), ax = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
        const __m128i lo = _mm_mullo_epi16(ax, mf), hi = _mm_mulhi_epu16(ax, mf);
        const __m128i p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), offset), shift);
        const __m128i p1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), offset), shift);
        return _mm_sub_epi16(_mm_xor_si128(_mm_packs_epi32(p0, p1), sign), sign);
    };
    const __m128i l01 = quant(_mm_unpacklo_epi64(r[0], r[1])), l23 = quant(_mm_unpacklo_epi64(r[2], r[3]));
    Store4x16(levels, l01);
    Store4x16(levels + 8, _mm_srli_si128(l01, 8));
    Store4x16(levels + 16, l23);
    Store4x16(levels + 24, _mm_srli_si128(l23, 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(l01, l23), zero)) == 0xFFFF) {
        // The inverse transform of zeros is zeros: the prediction as the
        // samples.
        for (int k = 0; k < 4; ++k) {
            Store4x16(res + k * resPitch, zero);
            std::memcpy(rec + k * recPitch, pred + 4 * k, 4);
        }
        return false;
    }
    const __m128i scale = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kelTblInvV4x4AllQp[qp].data()));
    const __m128i d01 = _mm_mullo_epi16(l01, scale), d23 = _mm_mullo_epi16(l23, scale);
    __m128i d[4] = {d01, _mm_srli_si128(d01, 8), d23, _mm_srli_si128(d23, 8)};
    if (!kErr) Transpose4Rows(d[0], d[1], d[2], d[3]);
    Inverse4(d);
    Transpose4Rows(d[0], d[1], d[2], d[3]);
    Inverse4(d);
    if (kErr) Transpose4Rows(d[0], d[1], d[2], d[3]);
    const __m128i k32 = _mm_set1_epi16(32);
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_srai_epi16(_mm_add_epi16(d[k], k32), 6);
        Store4x16(res + k * resPitch, v);
        const KelInt32 samples = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_adds_epi16(p[k], v), zero));
        std::memcpy(rec + k * recPitch, &samples, 4);
    }
    return true;
}
#endif

}  // namespace

KelBool KelEncIntra4x4Block_C_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt16 *levels,
                               KelInt16 *res, KelInt32 resPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 qp) {
    return Intra4x4BlockC<false>(src, srcPitch, pred, levels, res, resPitch, rec, recPitch, qp);
}
KelBool KelEncIntra4x4BlockErr_C_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt16 *levels,
                                  KelInt16 *res, KelInt32 resPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 qp) {
    return Intra4x4BlockC<true>(src, srcPitch, pred, levels, res, resPitch, rec, recPitch, qp);
}
#if defined(__SSE2__)
KelBool KelEncIntra4x4Block_SSE2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt16 *levels,
                                  KelInt16 *res, KelInt32 resPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 qp) {
    return Intra4x4BlockSse2<false>(src, srcPitch, pred, levels, res, resPitch, rec, recPitch, qp);
}
KelBool KelEncIntra4x4BlockErr_SSE2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                     KelInt16 *levels, KelInt16 *res, KelInt32 resPitch, KelUint8 *rec,
                                     KelInt32 recPitch, KelInt32 qp) {
    return Intra4x4BlockSse2<true>(src, srcPitch, pred, levels, res, resPitch, rec, recPitch, qp);
}
#endif

KelUint32 KelEncIntra16x16Levels_C_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt16 *levels,
                                    KelInt16 *dc, KelUint32 qp) {
    KelUint32 ac = 0;
    for (int b = 0; b < 16; ++b) {
        const int x = KelEncBlkX_(b), y = KelEncBlkY_(b);
        KelInt16 *lev = levels + KelEncBlkLevelOffset_(b);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                lev[8 * r + c] = static_cast<KelInt16>(src[(y + r) * srcPitch + x + c] - pred[16 * (y + r) + x + c]);
        KelTrans4x4_C_(lev, 8, lev, 8);
        dc[(y / 4) * 4 + x / 4] = lev[0];
        KelInt32 result = 0;
        KelQuant4x4_C_(lev, 8, lev, 8, static_cast<KelInt32>(qp), true, &result);
        if ((result & 0x7F) - ((result & 0x80) ? 1 : 0) > 0) ac |= 1u << b;
    }
    return ac;
}

KelUint32 KelEncIntraChromaLevels_C_(const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitch,
                                     const KelUint8 *predCb, const KelUint8 *predCr, KelInt16 *levelsCb,
                                     KelInt16 *levelsCr, KelInt16 *dcCb, KelInt16 *dcCr, KelUint32 qp) {
    const KelUint8 *src[2] = {srcCb, srcCr}, *pred[2] = {predCb, predCr};
    KelInt16 *levels[2] = {levelsCb, levelsCr}, *dc[2] = {dcCb, dcCr};
    KelUint32 ac = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i) {
            const int x = 4 * (i % 2), y = 4 * (i / 2);
            KelInt16 *lev = levels[c] + 16 * i;
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col)
                    lev[4 * r + col] = static_cast<KelInt16>(src[c][(y + r) * srcPitch + x + col] -
                                                             pred[c][8 * (y + r) + x + col]);
            KelTrans4x4_C_(lev, 4, lev, 4);
            dc[c][i] = lev[0];
            KelInt32 result = 0;
            KelQuant4x4_C_(lev, 4, lev, 4, static_cast<KelInt32>(qp), true, &result);
            if ((result & 0x7F) - ((result & 0x80) ? 1 : 0) > 0) ac |= 1u << (4 * c + i);
        }
    return ac;
}

void KelEncIntra4x4YWith_(const KelEncReconKernels &k, const KelUint8 *src, KelInt32 srcPitch, KelInt16 *out,
                          KelInt32 outPitch, KelUint8 *rec, KelInt32 recPitch, KelH264EncSlice *slice, KelUint32 qpY,
                          KelUint32 blk) {
    KelEncResidualWs &w = slice->ws;
    KelInt16 *lev = w.coefIntraY + KelEncBlkLevelOffset_(static_cast<KelInt32>(blk));
    const int combined = CombinedFormOf(slice);
    if (combined >= 0) {
        if (k.intra4x4[combined](src, srcPitch, w.predIntra4x4[blk], lev, out, outPitch, rec, recPitch,
                                 static_cast<KelInt32>(qpY)))
            slice->slice.cbpIntraY = static_cast<KelUint8>(slice->slice.cbpIntraY | 1u << (blk / 4));
        return;
    }
    Residual4x4(src, srcPitch, w.predIntra4x4[blk], 4, lev, 8);
    k.trans4x4(lev, 8, lev, 8);
    const bool coded = Quant4x4(k, lev, 8, qpY, true);
    if (coded) slice->slice.cbpIntraY = static_cast<KelUint8>(slice->slice.cbpIntraY | 1u << (blk / 4));
    k.dequant4x4(lev, 8, out, outPitch, static_cast<KelInt32>(qpY));
    // The inverse transform of zeros is zeros.
    if (coded) slice->slice.invTrans4x4Fn(out, outPitch, out, outPitch);
    k.addClip(w.predIntra4x4[blk], 4, out, outPitch, rec, recPitch, 4);
}

void KelEncIntra16x16YWith_(const KelEncReconKernels &k, const KelUint8 *src, KelInt32 srcPitch, KelInt16 *out,
                            KelInt32 outPitch, KelUint8 *rec, KelInt32 recPitch, KelH264EncSlice *slice,
                            KelUint32 qpY) {
    KelEncResidualWs &w = slice->ws;
    const KelUint32 ac = k.intra16x16Levels(src, srcPitch, w.predIntra16x16, w.coefIntraY, w.dcIntraY, qpY);
    slice->slice.cbpIntraY = ac ? 15 : 0;
#if defined(__SSE2__)
    KelEncIntra16x16Dc_SSE2_(w.dcIntraY, w.dcInvY, qpY);
#else
    KelEncIntra16x16Dc_C_(w.dcIntraY, w.dcInvY, qpY);
#endif
    const int combined = CombinedFormOf(slice);
    if (combined < 0) {
        Intra16x16ResidualByBlock(k, slice, ac, out, outPitch, qpY);
    } else {
        // An 8x8 group at a time: a block without AC levels dequantises to
        // zeros but for position 0, which its DC term replaces, as in the
        // group kernel; a group with neither gives zeros.
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
            const KelInt16 *d = w.dcInvY + 8 * (g / 2) + 2 * (g % 2);
            const KelInt16 dc[4] = {d[0], d[1], d[4], d[5]};
            KelInt16 *o = out + 8 * (g / 2) * outPitch + 8 * (g % 2);
            if ((ac >> 4 * g & 15) == 0 && AllZero4(dc)) {
                ClearBlock8x8(o, outPitch);
                continue;
            }
            k.lumaGroupDcInv[combined](w.coefIntraY + 64 * g, dc, static_cast<KelInt32>(qpY), nullptr, 0, o, outPitch);
        }
    }
    // No block predicts from another's reconstruction: the macroblock at once.
    k.addClip(w.predIntra16x16, 16, out, outPitch, rec, recPitch, 16);
}

void KelEncIntraCWith_(const KelEncReconKernels &k, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitch,
                       KelInt16 *outCb, KelInt16 *outCr, KelInt32 outPitch, KelUint8 *recCb, KelUint8 *recCr,
                       KelInt32 recPitch, KelH264EncSlice *slice, KelUint32 qpC) {
    KelEncResidualWs &w = slice->ws;
    const KelUint8 *pred[2] = {w.predIntraCb, w.predIntraCr};
    KelInt16 *lev[2] = {w.coefIntraCb, w.coefIntraCr};
    KelInt16 *dc[2] = {w.dcIntraCb, w.dcIntraCr};
    KelInt16 *dcInv[2] = {w.dcInvCb, w.dcInvCr};
    KelInt16 *out[2] = {outCb, outCr};
    KelUint8 *rec[2] = {recCb, recCr};
    const KelUint32 ac =
        k.intraChromaLevels(srcCb, srcCr, srcPitch, pred[0], pred[1], lev[0], lev[1], dc[0], dc[1], qpC);
    KelUint8 cbp = ac ? 2 : 0;
    for (int c = 0; c < 2; ++c) {
        KelEncTransChromaDc_(dc[c]);
        QuantDc(dc[c], 4, qpC);
        if (cbp == 0 && (dc[c][0] | dc[c][1] | dc[c][2] | dc[c][3]) != 0) cbp = 1;
        KelInt16 scaled[4];
        KelEncChromaDcInv_(dc[c], qpC, scaled, dcInv[c]);
    }
    slice->slice.cbpIntraC = cbp;
    const int combined = CombinedFormOf(slice);
    if (combined >= 0) {
        // A component at a time (see KelEncIntra16x16YWith_).
        for (int c = 0; c < 2; ++c) {
            if ((ac >> 4 * c & 15) == 0 && AllZero4(dcInv[c])) ClearBlock8x8(out[c], outPitch);
            else k.chromaInv[combined](lev[c], dcInv[c], static_cast<KelInt32>(qpC), nullptr, 0, out[c], outPitch);
            k.addClip(pred[c], 8, out[c], outPitch, rec[c], recPitch, 8);
        }
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const int x = 4 * (i % 2), y = 4 * (i / 2);
        for (int c = 0; c < 2; ++c) {
            KelInt16 *o = out[c] + y * outPitch + x;
            if (ac >> (4 * c + i) & 1)
                k.dequant4x4(lev[c] + 16 * i, 4, o, outPitch, static_cast<KelInt32>(qpC));
            else
                ClearBlock4x4(o, outPitch);
            o[0] = dcInv[c][i];
            if ((ac >> (4 * c + i) & 1) || o[0] != 0) slice->slice.invTrans4x4Fn(o, outPitch, o, outPitch);
        }
    }
    // No block predicts from another's reconstruction: each component at once.
    for (int c = 0; c < 2; ++c) k.addClip(pred[c], 8, out[c], outPitch, rec[c], recPitch, 8);
}

void KelTransQuantReconIntra4x4Y_(const KelUint8 *src, KelInt32 srcPitch, KelInt16 *out, KelInt32 outPitch,
                                  KelUint8 *rec, KelInt32 recPitch, KelH264EncSlice *slice, KelUint32 qpY,
                                  KelUint32 blk) {
    KelEncIntra4x4YWith_(*KelEncReconKernels_(), src, srcPitch, out, outPitch, rec, recPitch, slice, qpY, blk);
}

void KelTransQuantReconIntra16x16Y_(const KelUint8 *src, KelInt32 srcPitch, KelInt16 *out, KelInt32 outPitch,
                                    KelUint8 *rec, KelInt32 recPitch, KelH264EncSlice *slice, KelUint32 qpY) {
    KelEncIntra16x16YWith_(*KelEncReconKernels_(), src, srcPitch, out, outPitch, rec, recPitch, slice, qpY);
}

void KelTransQuantReconIntraC_(const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitch, KelInt16 *outCb,
                               KelInt16 *outCr, KelInt32 outPitch, KelUint8 *recCb, KelUint8 *recCr,
                               KelInt32 recPitch, KelH264EncSlice *slice, KelUint32 qpC) {
    KelEncIntraCWith_(*KelEncReconKernels_(), srcCb, srcCr, srcPitch, outCb, outCr, outPitch, recCb, recCr, recPitch,
                      slice, qpC);
}
