// SSE2 variants of the residue, the forward transforms and the quantiser:
// eight 16-bit lanes, the same wraps and arithmetic shifts as the portable
// variants, so the results are equal for every input.
#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transpose8x8Sse2.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCore4Sse2.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"

namespace {

using kelencsse2::Core4;

inline __m128i Load8(const KelInt16 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store8(KelInt16 *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline __m128i Load4(const KelInt16 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void Store4(KelInt16 *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
// n (8 or 4) bytes widened to 16-bit lanes.
inline __m128i LoadBytes8(const KelUint8 *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}
inline __m128i LoadBytes4(const KelUint8 *p) {
    KelInt32 v;
    __builtin_memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

// Source minus prediction (exact in 16 bits), minus the base residual with
// saturation, then limited to +-255: the portable 32-bit result.
inline __m128i Residue(__m128i src, __m128i pred, const KelInt16 *bl, bool useBl, bool eight) {
    __m128i v = _mm_sub_epi16(src, pred);
    if (useBl) v = _mm_subs_epi16(v, eight ? Load8(bl) : Load4(bl));
    v = _mm_min_epi16(v, _mm_set1_epi16(kelEncResidualLimit));
    return _mm_max_epi16(v, _mm_set1_epi16(-kelEncResidualLimit));
}


// The core transform of the four 4x4 blocks of an 8x8 group (rows 0..3 the
// upper quadrants, 4..7 the lower): columns first, then rows.
inline void Core4x4Group(__m128i r[8]) {
    Core4(r);
    Core4(r + 4);
    KelH264Transpose8x8Sse2(r);
    Core4(r);
    Core4(r + 4);
    KelH264Transpose8x8Sse2(r);
}

// The 8-point forward transform across eight vectors.
inline void Core8(__m128i *x) {
    const __m128i a0 = _mm_add_epi16(x[0], x[7]), a1 = _mm_add_epi16(x[1], x[6]);
    const __m128i a2 = _mm_add_epi16(x[2], x[5]), a3 = _mm_add_epi16(x[3], x[4]);
    const __m128i d0 = _mm_sub_epi16(x[0], x[7]), d1 = _mm_sub_epi16(x[1], x[6]);
    const __m128i d2 = _mm_sub_epi16(x[2], x[5]), d3 = _mm_sub_epi16(x[3], x[4]);
    const __m128i b0 = _mm_add_epi16(a0, a3), b1 = _mm_add_epi16(a1, a2);
    const __m128i b2 = _mm_sub_epi16(a0, a3), b3 = _mm_sub_epi16(a1, a2);
    const __m128i b4 = _mm_add_epi16(_mm_add_epi16(d1, d2), _mm_add_epi16(d0, _mm_srai_epi16(d0, 1)));
    const __m128i b5 = _mm_sub_epi16(_mm_sub_epi16(d0, d3), _mm_add_epi16(d2, _mm_srai_epi16(d2, 1)));
    const __m128i b6 = _mm_sub_epi16(_mm_add_epi16(d0, d3), _mm_add_epi16(d1, _mm_srai_epi16(d1, 1)));
    const __m128i b7 = _mm_add_epi16(_mm_sub_epi16(d1, d2), _mm_add_epi16(d3, _mm_srai_epi16(d3, 1)));
    x[0] = _mm_add_epi16(b0, b1);
    x[4] = _mm_sub_epi16(b0, b1);
    x[2] = _mm_add_epi16(b2, _mm_srai_epi16(b3, 1));
    x[6] = _mm_sub_epi16(_mm_srai_epi16(b2, 1), b3);
    x[1] = _mm_add_epi16(b4, _mm_srai_epi16(b7, 2));
    x[3] = _mm_add_epi16(b5, _mm_srai_epi16(b6, 2));
    x[5] = _mm_sub_epi16(b6, _mm_srai_epi16(b5, 2));
    x[7] = _mm_sub_epi16(_mm_srai_epi16(b4, 2), b7);
}

// Eight levels from eight coefficients: |c| x MF as 32-bit products, plus
// the offset, shifted, packed with saturation at 32767, the sign restored.
inline __m128i Quant8(__m128i c, __m128i mf, __m128i offset, __m128i shift) {
    const __m128i sign = _mm_srai_epi16(c, 15);
    const __m128i mag = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);  // -32768 stays 0x8000: 32768 unsigned
    const __m128i lo = _mm_mullo_epi16(mag, mf), hi = _mm_mulhi_epu16(mag, mf);
    __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), offset);
    __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, hi), offset);
    p0 = _mm_srl_epi32(p0, shift);
    p1 = _mm_srl_epi32(p1, shift);
    const __m128i level = _mm_packs_epi32(p0, p1);
    return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

inline __m128i Mf8(const KelInt32 *mf) {
    return _mm_setr_epi16(static_cast<short>(mf[0]), static_cast<short>(mf[1]), static_cast<short>(mf[2]),
                          static_cast<short>(mf[3]), static_cast<short>(mf[4]), static_cast<short>(mf[5]),
                          static_cast<short>(mf[6]), static_cast<short>(mf[7]));
}

}  // namespace

void KelGetResidue_SSE2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                         KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction) {
    KelEncResidualWs *w = &slice->ws;
    for (int g = 0; g < 4; ++g) {
        const int x0 = 8 * (g % 2), y0 = 8 * (g / 2);
        for (int r = 0; r < 8; ++r) {
            const int at = (y0 + r) * 16 + x0;
            Store8(w->coefY + 64 * g + 8 * r, Residue(LoadBytes8(srcY + (y0 + r) * pitchY + x0), LoadBytes8(w->predY + at),
                                                      w->blResidualY + at, residualPrediction, true));
        }
    }
    const KelUint8 *src[2] = {srcCb, srcCr};
    const KelUint8 *pred[2] = {w->predCb, w->predCr};
    const KelInt16 *bl[2] = {w->blResidualCb, w->blResidualCr};
    KelInt16 *coef[2] = {w->coefCb, w->coefCr};
    KelInt16 *dc[2] = {w->dcCb, w->dcCr};
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 4; ++i) {
            const int x0 = 4 * (i % 2), y0 = 4 * (i / 2);
            __m128i sum = _mm_setzero_si128();
            for (int r = 0; r < 4; ++r) {
                const int at = (y0 + r) * 8 + x0;
                const __m128i v = Residue(LoadBytes4(src[k] + (y0 + r) * pitchC + x0), LoadBytes4(pred[k] + at),
                                          bl[k] + at, residualPrediction, false);
                Store4(coef[k] + 16 * i + 4 * r, v);
                sum = _mm_add_epi16(sum, v);
            }
            // Four lanes of at most 4 x 255 each: the horizontal sum fits.
            sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 4));
            sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 2));
            dc[k][i] = static_cast<KelInt16>(_mm_cvtsi128_si32(sum));
        }
    }
}

void KelTrans_SSE2_(KelH264EncSlice *slice, KelUint8 transform8x8) {
    KelEncResidualWs *w = &slice->ws;
    for (int g = 0; g < 4; ++g) {
        KelInt16 *grp = w->coefY + 64 * g;
        __m128i r[8];
        for (int k = 0; k < 8; ++k) r[k] = Load8(grp + 8 * k);
        if (transform8x8) {
            // Rows first: transposed, each vector is a column of the group.
            KelH264Transpose8x8Sse2(r);
            Core8(r);
            KelH264Transpose8x8Sse2(r);
            Core8(r);
        } else {
            Core4x4Group(r);
        }
        for (int k = 0; k < 8; ++k) Store8(grp + 8 * k, r[k]);
    }
    // Chroma: the eight 4x4 blocks, two per 8x8 transpose.
    KelInt16 *blocks[2] = {w->coefCb, w->coefCr};
    for (int k = 0; k < 2; ++k) {
        for (int pair = 0; pair < 2; ++pair) {
            KelInt16 *b0 = blocks[k] + 32 * pair, *b1 = b0 + 16;
            __m128i r[8];
            for (int i = 0; i < 4; ++i) {
                r[i] = _mm_unpacklo_epi64(Load4(b0 + 4 * i), Load4(b1 + 4 * i));
                r[i + 4] = _mm_setzero_si128();
            }
            Core4(r);
            KelH264Transpose8x8Sse2(r);
            Core4(r);
            Core4(r + 4);
            KelH264Transpose8x8Sse2(r);
            for (int i = 0; i < 4; ++i) {
                Store4(b0 + 4 * i, r[i]);
                Store4(b1 + 4 * i, _mm_srli_si128(r[i], 8));
            }
        }
    }
    KelEncTransChromaDc_(w->dcCb);
    KelEncTransChromaDc_(w->dcCr);
}

void KelQuant_SSE2_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8) {
    KelEncResidualWs *w = &slice->ws;
    KelSlice *s = &slice->slice;
    s->cbpY = 0;
    if (transform8x8) {
        const KelQuantTable &t = kelTblQuant8x8;
        const __m128i offset = _mm_set1_epi32(isIntra ? t.offsetIntra[qpY] : t.offsetInter[qpY]);
        const __m128i shift = _mm_cvtsi32_si128(t.qBits[qpY]);
        const KelInt16 *mf = kelTblV8x8[qpY % 6].data();
        for (int g = 0; g < 4; ++g) {
            __m128i any = _mm_setzero_si128();
            for (int r = 0; r < 8; ++r) {
                KelInt16 *p = w->coefY + 64 * g + 8 * r;
                const __m128i level = Quant8(Load8(p), Load8(mf + 8 * r), offset, shift);
                Store8(p, level);
                any = _mm_or_si128(any, level);
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF)
                s->cbpY = static_cast<KelUint8>(s->cbpY | 1u << g);
        }
    } else {
        const KelQuantTable &t = kelTblQuant4x4;
        const __m128i offset = _mm_set1_epi32(isIntra ? t.offsetIntra[qpY] : t.offsetInter[qpY]);
        const __m128i shift = _mm_cvtsi32_si128(t.qBits[qpY]);
        // A row of the group covers the same row of two 4x4 blocks.
        const KelInt32 *mf = kelTblV[qpY % 6].data();
        __m128i mfRow[4];
        for (int r = 0; r < 4; ++r) {
            const KelInt32 m[8] = {mf[4 * r], mf[4 * r + 1], mf[4 * r + 2], mf[4 * r + 3],
                                   mf[4 * r], mf[4 * r + 1], mf[4 * r + 2], mf[4 * r + 3]};
            mfRow[r] = Mf8(m);
        }
        for (int g = 0; g < 4; ++g) {
            __m128i any = _mm_setzero_si128();
            for (int r = 0; r < 8; ++r) {
                KelInt16 *p = w->coefY + 64 * g + 8 * r;
                const __m128i level = Quant8(Load8(p), mfRow[r % 4], offset, shift);
                Store8(p, level);
                any = _mm_or_si128(any, level);
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF)
                s->cbpY = static_cast<KelUint8>(s->cbpY | 1u << g);
        }
    }
    s->cbpC = 0;
    const KelQuantTable &t = kelTblQuant4x4;
    const __m128i offset = _mm_set1_epi32(isIntra ? t.offsetIntra[qpC] : t.offsetInter[qpC]);
    const __m128i shift = _mm_cvtsi32_si128(t.qBits[qpC]);
    const KelInt32 *mf = kelTblV[qpC % 6].data();
    const __m128i mfLo = Mf8(mf), mfHi = Mf8(mf + 8);
    // Position 0 of each block is quantised but does not count for cbpC.
    const __m128i notDc = _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1);
    __m128i ac = _mm_setzero_si128();
    for (KelInt16 *b : {w->coefCb, w->coefCr}) {
        for (int i = 0; i < 4; ++i) {
            KelInt16 *p = b + 16 * i;
            const __m128i lo = Quant8(Load8(p), mfLo, offset, shift), hi = Quant8(Load8(p + 8), mfHi, offset, shift);
            Store8(p, lo);
            Store8(p + 8, hi);
            ac = _mm_or_si128(ac, _mm_or_si128(_mm_and_si128(lo, notDc), hi));
        }
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128())) != 0xFFFF) s->cbpC = 2;
    KelEncQuantChromaDc_(slice, qpY, qpC, isIntra);
}

namespace {

// The intra-rounded 4x4 quantiser's multipliers for the rows of a group
// (a row covers the same row of two 4x4 blocks), its offset and shift.
struct IntraQuant4x4 {
    __m128i mfRow[4];
    __m128i offset, shift;
    explicit IntraQuant4x4(KelUint32 qp) {
        const KelQuantTable &t = kelTblQuant4x4;
        offset = _mm_set1_epi32(t.offsetIntra[qp]);
        shift = _mm_cvtsi32_si128(t.qBits[qp]);
        const KelInt32 *mf = kelTblV[qp % 6].data();
        for (int r = 0; r < 4; ++r) {
            const KelInt32 m[8] = {mf[4 * r], mf[4 * r + 1], mf[4 * r + 2], mf[4 * r + 3],
                                   mf[4 * r], mf[4 * r + 1], mf[4 * r + 2], mf[4 * r + 3]};
            mfRow[r] = Mf8(m);
        }
    }
};

// An 8x8 area of four 4x4 blocks (q: 0 upper left, 1 upper right, 2 lower
// left, 3 lower right): source minus prediction, the core transforms and
// the intra quantiser. r[k] receives row k of the levels (lanes 0..3 the
// left block, 4..7 the right one), dc[q] each block's position 0 before
// quantisation; returns bit q set when block q has a level past position 0.
KelUint32 IntraGroupLevels(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt32 predPitch,
                           const IntraQuant4x4 &quant, __m128i r[8], KelInt16 dc[4]) {
    for (int k = 0; k < 8; ++k)
        r[k] = _mm_sub_epi16(LoadBytes8(src + k * srcPitch), LoadBytes8(pred + k * predPitch));
    Core4x4Group(r);
    dc[0] = static_cast<KelInt16>(_mm_extract_epi16(r[0], 0));
    dc[1] = static_cast<KelInt16>(_mm_extract_epi16(r[0], 4));
    dc[2] = static_cast<KelInt16>(_mm_extract_epi16(r[4], 0));
    dc[3] = static_cast<KelInt16>(_mm_extract_epi16(r[4], 4));
    // Position 0 of both blocks of a row does not count for the AC bits.
    const __m128i notDc = _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i zero = _mm_setzero_si128();
    __m128i any[2] = {zero, zero};
    for (int k = 0; k < 8; ++k) {
        r[k] = Quant8(r[k], quant.mfRow[k % 4], quant.offset, quant.shift);
        any[k / 4] = _mm_or_si128(any[k / 4], k % 4 == 0 ? _mm_and_si128(r[k], notDc) : r[k]);
    }
    // Bytes 0..7 the left block, 8..15 the right one.
    KelUint32 ac = 0;
    for (int h = 0; h < 2; ++h) {
        const int zeroMask = _mm_movemask_epi8(_mm_cmpeq_epi16(any[h], zero));
        ac |= (((zeroMask & 0xFF) != 0xFF ? 1u : 0u) | ((zeroMask >> 8) != 0xFF ? 2u : 0u)) << (2 * h);
    }
    return ac;
}

}  // namespace

KelUint32 KelEncIntra16x16Levels_SSE2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                       KelInt16 *levels, KelInt16 *dc, KelUint32 qp) {
    const IntraQuant4x4 quant(qp);
    KelUint32 ac = 0;
    for (int g = 0; g < 4; ++g) {
        const int x0 = 8 * (g % 2), y0 = 8 * (g / 2);
        __m128i r[8];
        KelInt16 groupDc[4];
        ac |= IntraGroupLevels(src + y0 * srcPitch + x0, srcPitch, pred + 16 * y0 + x0, 16, quant, r, groupDc)
              << 4 * g;
        for (int k = 0; k < 8; ++k) Store8(levels + 64 * g + 8 * k, r[k]);
        KelEncPutGroupDc_(dc, g, groupDc);
    }
    return ac;
}

KelUint32 KelEncIntraChromaLevels_SSE2_(const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitch,
                                        const KelUint8 *predCb, const KelUint8 *predCr, KelInt16 *levelsCb,
                                        KelInt16 *levelsCr, KelInt16 *dcCb, KelInt16 *dcCr, KelUint32 qp) {
    const IntraQuant4x4 quant(qp);
    const KelUint8 *src[2] = {srcCb, srcCr}, *pred[2] = {predCb, predCr};
    KelInt16 *levels[2] = {levelsCb, levelsCr}, *dc[2] = {dcCb, dcCr};
    KelUint32 ac = 0;
    for (int c = 0; c < 2; ++c) {
        __m128i r[8];
        ac |= IntraGroupLevels(src[c], srcPitch, pred[c], 8, quant, r, dc[c]) << 4 * c;
        // Block q's rows follow each other (row pitch 4).
        for (int k = 0; k < 8; ++k) {
            KelInt16 *row = levels[c] + 32 * (k / 4) + 4 * (k % 4);
            Store4(row, r[k]);
            Store4(row + 16, _mm_srli_si128(r[k], 8));
        }
    }
    return ac;
}
