#include "Kel/Video/H264/Codec/Decoder/KelH264DecRecon.h"

#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerResidual.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"
#include "Kel/Video/H264/Codec/Common/KelWeightedPredApply.h"
#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecKernels.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Column and row (in 4x4 blocks) of each block index, and the inverse.
constexpr KelUint8 kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr KelUint8 kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
constexpr KelUint8 kBlkAt[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};  // [y][x]

inline KelUint8 Clip255(KelInt32 v) { return static_cast<KelUint8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// dst (pitch) = clip(dst + res), n x n, res of pitch n.
// The residual kernel this processor takes, chosen on first use.
void AddResidual(KelUint8 *dst, KelInt32 pitch, const KelInt16 *res, int n) {
    static const KelAddResidualFn add = KelH264DecKernelsFromFeatures(KelPlatformCpuFeatures()).addResidual;
    add(dst, pitch, res, n);
}

template <int W>
void CopyRows(KelUint8 *dst, KelInt32 dstPitch, const KelUint8 *src, KelInt32 srcPitch, int h) {
    for (int r = 0; r < h; ++r) std::memcpy(dst + r * dstPitch, src + r * srcPitch, W);
}

// Rows of the block sizes used (16, 8, 4) are copied with fixed-size copies.
void CopyBlock(KelUint8 *dst, KelInt32 dstPitch, const KelUint8 *src, KelInt32 srcPitch, int w, int h) {
    switch (w) {
        case 16: CopyRows<16>(dst, dstPitch, src, srcPitch, h); break;
        case 8: CopyRows<8>(dst, dstPitch, src, srcPitch, h); break;
        case 4: CopyRows<4>(dst, dstPitch, src, srcPitch, h); break;
        default:
            for (int r = 0; r < h; ++r) std::memcpy(dst + r * dstPitch, src + r * srcPitch, static_cast<KelSizeT>(w));
    }
}

KelInt16 *LumaLevels(KelSlice *s, int x, int y) { return &s->lumaLevels[0][0] + x + 16 * y; }
KelInt16 *ChromaLevels(KelSlice *s, int c, int b) {
    KelInt16 *plane = c == 0 ? &s->chromaLevelsU[0][0] : &s->chromaLevelsV[0][0];
    return plane + 4 * (b & 1) + 32 * (b >> 1);
}

// Neighbour flags of 4x4 block blk from the macroblock's (KEL_MB_AVAIL_*
// bits, the same as the intra predictors' KEL_INTRA_AVAIL_*).
KelUint8 Flags4x4(int blk, KelUint8 mbFlags) {
    const int x = kBlkX[blk], y = kBlkY[blk];
    const bool left = mbFlags & KEL_MB_AVAIL_LEFT, up = mbFlags & KEL_MB_AVAIL_TOP;
    const bool l = x > 0 || left, u = y > 0 || up;
    const bool ul = x > 0 && y > 0 ? true : x > 0 ? up : y > 0 ? left : (mbFlags & KEL_MB_AVAIL_TOP_LEFT) != 0;
    bool ur;
    if (y == 0)
        ur = x < 3 ? up : (mbFlags & KEL_MB_AVAIL_TOP_RIGHT) != 0;
    else
        ur = x < 3 && kBlkAt[y - 1][x + 1] < blk;
    return static_cast<KelUint8>((ul ? KEL_INTRA_AVAIL_TOP_LEFT : 0) | (ur ? KEL_INTRA_AVAIL_TOP_RIGHT : 0) |
                                 (u ? KEL_INTRA_AVAIL_TOP : 0) | (l ? KEL_INTRA_AVAIL_LEFT : 0));
}

KelUint8 Flags8x8(int b8, KelUint8 mbFlags) {
    const bool l = mbFlags & KEL_MB_AVAIL_LEFT, t = mbFlags & KEL_MB_AVAIL_TOP;
    const bool tl = mbFlags & KEL_MB_AVAIL_TOP_LEFT, tr = mbFlags & KEL_MB_AVAIL_TOP_RIGHT;
    bool fl = true, ft = true, ftl = true, ftr = true;
    switch (b8) {
        case 0: fl = l, ft = t, ftl = tl, ftr = t; break;
        case 1: ft = t, ftl = t, ftr = tr; break;
        case 2: fl = l, ftl = l; break;
        default: ftr = false; break;
    }
    return static_cast<KelUint8>((ftl ? KEL_INTRA_AVAIL_TOP_LEFT : 0) | (ftr ? KEL_INTRA_AVAIL_TOP_RIGHT : 0) |
                                 (ft ? KEL_INTRA_AVAIL_TOP : 0) | (fl ? KEL_INTRA_AVAIL_LEFT : 0));
}

// The mode of a block from its prev_intra_pred_mode_flag (0x80) or
// rem_intra_pred_mode and the predicted mode.
KelUint8 ResolveMode(KelUint8 coded, KelUint8 predicted) {
    if (coded & 0x80) return predicted;
    return coded < predicted ? coded : static_cast<KelUint8>(coded + 1);
}

struct Ctx {
    KelSlice *s;
    KelH264DecSLyrData *l;
    KelMb *mb;
    KelUint32 mbAddr;
    KelUint8 *y;
    KelUint8 *u;
    KelUint8 *v;
    KelInt32 pitchY;
    KelInt32 pitchC;
    KelUint8 qpCb;
    KelUint8 qpCr;
};

void LumaResidual4x4(const Ctx &c, int blk, KelUint8 *dst) {
    const KelMb *mb = c.mb;
    if (!(c.s->cbpY >> (blk >> 2) & 1) || mb->totalCoeff[blk] == 0) return;
    KelInt16 res[16];
    KelDequantInvTrans4x4_(LumaLevels(c.s, 4 * kBlkX[blk], 4 * kBlkY[blk]), 16, res, 4, mb->qp, c.s->invTrans4x4Fn);
    AddResidual(dst, c.pitchY, res, 4);
}

void LumaResidual8x8(const Ctx &c, int b8, KelUint8 *dst) {
    if (!(c.s->cbpY >> b8 & 1)) return;
    const KelMb *mb = c.mb;
    if (!(mb->totalCoeff[4 * b8] | mb->totalCoeff[4 * b8 + 1] | mb->totalCoeff[4 * b8 + 2] | mb->totalCoeff[4 * b8 + 3]))
        return;
    KelInt16 res[64];
    KelDequantInvTrans8x8_(LumaLevels(c.s, 8 * (b8 & 1), 8 * (b8 >> 1)), 16, res, 8, mb->qp);
    AddResidual(dst, c.pitchY, res, 8);
}

void ChromaResidual(const Ctx &c) {
    KelSlice *s = c.s;
    if (s->cbpC == 0) return;
    for (int k = 0; k < 2; ++k) {
        const KelUint8 qpc = k == 0 ? c.qpCb : c.qpCr;
        KelInt16 dc[4];
        KelDequantInvTrans2x2Dc_(k == 0 ? s->dcU : s->dcV, dc, qpc);
        KelUint8 *plane = k == 0 ? c.u : c.v;
        for (int b = 0; b < 4; ++b) {
            const bool ac = s->cbpC == 2 && c.mb->totalCoeff[16 + 4 * k + b] != 0;
            if (!ac && dc[b] == 0) continue;
            KelInt16 res[16];
            if (ac) {
                KelDequantInvTrans4x4NoDcDequant_(ChromaLevels(s, k, b), 8, res, 4, qpc, dc[b], s->invTrans4x4Fn);
            } else {
                const KelInt16 v = static_cast<KelInt16>((dc[b] + 32) >> 6);
                for (KelInt16 &r : res) r = v;
            }
            AddResidual(plane + 4 * (b >> 1) * c.pitchC + 4 * (b & 1), c.pitchC, res, 4);
        }
    }
}

KelH264Status IntraChroma(const Ctx &c, KelUint8 mbFlags) {
    KelUint8 pu[64], pv[64];
    const KelUint8 f = mbFlags & (KEL_INTRA_AVAIL_LEFT | KEL_INTRA_AVAIL_TOP | KEL_INTRA_AVAIL_TOP_LEFT);
    if (KelIntraC8x8Compensate_(c.u, c.pitchC, pu, 8, f, c.mb->intraChromaPredMode) != 0 ||
        KelIntraC8x8Compensate_(c.v, c.pitchC, pv, 8, f, c.mb->intraChromaPredMode) != 0)
        return KEL_H264_STATUS_UnsupportedPredType;
    CopyBlock(c.u, c.pitchC, pu, 8, 8, 8);
    CopyBlock(c.v, c.pitchC, pv, 8, 8, 8);
    ChromaResidual(c);
    return KEL_H264_STATUS_Success;
}

// given: the record holds the modes themselves (taken from the lower
// layer), not their coded form.
KelH264Status Intra4x4(const Ctx &c, KelUint8 mbFlags, bool given) {
    KelMb *mb = c.mb;
    KelUint8 coded[16];
    std::memcpy(coded, mb->intraPredModes, sizeof coded);
    for (int blk = 0; blk < 16; ++blk) {
        const KelUint8 f = Flags4x4(blk, mbFlags);
        const KelUint8 mode =
            given ? coded[blk]
                  : ResolveMode(coded[blk], KelIntraPredMode4x4_(mb, static_cast<KelUint32>(blk), c.l->mbWidth, f));
        mb->intraPredModes[blk] = mode;
        KelUint8 *at = c.y + 4 * kBlkY[blk] * c.pitchY + 4 * kBlkX[blk];
        KelUint8 pred[16];
        if (KelIntraL4x4Compensate_(at, c.pitchY, pred, 4, f, mode) != 0) return KEL_H264_STATUS_UnsupportedPredType;
        CopyBlock(at, c.pitchY, pred, 4, 4, 4);
        LumaResidual4x4(c, blk, at);
    }
    return IntraChroma(c, mbFlags);
}

KelH264Status Intra8x8(const Ctx &c, KelUint8 mbFlags, bool given) {
    KelMb *mb = c.mb;
    KelUint8 coded[4];
    for (int b8 = 0; b8 < 4; ++b8) coded[b8] = mb->intraPredModes[given ? 4 * b8 : b8];
    for (int b8 = 0; b8 < 4; ++b8) {
        const KelUint8 f = Flags8x8(b8, mbFlags);
        const KelUint8 mode =
            given ? coded[b8]
                  : ResolveMode(coded[b8], KelIntraPredMode4x4_(mb, static_cast<KelUint32>(4 * b8), c.l->mbWidth, f));
        std::memset(mb->intraPredModes + 4 * b8, mode, 4);
        KelUint8 *at = c.y + 8 * (b8 >> 1) * c.pitchY + 8 * (b8 & 1);
        KelUint8 pred[64];
        if (KelIntraL8x8Compensate_(at, c.pitchY, pred, 8, f, mode) != 0) return KEL_H264_STATUS_UnsupportedPredType;
        CopyBlock(at, c.pitchY, pred, 8, 8, 8);
        LumaResidual8x8(c, b8, at);
    }
    return IntraChroma(c, mbFlags);
}

KelH264Status Intra16x16(const Ctx &c, KelUint8 mbFlags) {
    KelMb *mb = c.mb;
    KelSlice *s = c.s;
    KelUint8 pred[256];
    const KelUint8 f = mbFlags & (KEL_INTRA_AVAIL_LEFT | KEL_INTRA_AVAIL_TOP | KEL_INTRA_AVAIL_TOP_LEFT);
    if (KelIntraL16x16Compensate_(c.y, c.pitchY, pred, 16, f, mb->intraPredModes[0]) != 0)
        return KEL_H264_STATUS_UnsupportedPredType;
    CopyBlock(c.y, c.pitchY, pred, 16, 16, 16);
    KelInt16 dc[16];
    KelDequantInvTrans4x4Dc_(s->dcY, 4, dc, 4, mb->qp);
    for (int blk = 0; blk < 16; ++blk) {
        const int x = kBlkX[blk], y = kBlkY[blk];
        const KelInt16 d = dc[4 * y + x];
        const bool ac = s->cbpY != 0 && mb->totalCoeff[blk] != 0;
        if (!ac && d == 0) continue;
        KelInt16 res[16];
        if (ac) {
            KelDequantInvTrans4x4NoDcDequant_(LumaLevels(s, 4 * x, 4 * y), 16, res, 4, mb->qp, d, s->invTrans4x4Fn);
        } else {
            const KelInt16 v = static_cast<KelInt16>((d + 32) >> 6);
            for (KelInt16 &r : res) r = v;
        }
        AddResidual(c.y + 4 * y * c.pitchY + 4 * x, c.pitchY, res, 4);
    }
    return IntraChroma(c, mbFlags);
}

void Pcm(const Ctx &c) {
    KelSlice *s = c.s;
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) c.y[r * c.pitchY + x] = static_cast<KelUint8>(*LumaLevels(s, x, r));
    // The chroma samples fill each plane's buffer as one 8x8 array.
    const KelInt16 *u = ChromaLevels(s, 0, 0), *v = ChromaLevels(s, 1, 0);
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
            c.u[r * c.pitchC + x] = static_cast<KelUint8>(u[8 * r + x]);
            c.v[r * c.pitchC + x] = static_cast<KelUint8>(v[8 * r + x]);
        }
}

// The residual of an inter or intra base-layer macroblock (no Intra 16x16
// DC), luma 16x16 and chroma 8x8 each, pitch 16 and 8.
struct Residual {
    KelInt16 y[256];
    KelInt16 u[64];
    KelInt16 v[64];
};

void ChromaDc(const Ctx &c, int k, KelInt16 dc[4]) {
    if (c.s->cbpC == 0) {
        dc[0] = dc[1] = dc[2] = dc[3] = 0;
        return;
    }
    KelDequantInvTrans2x2Dc_(k == 0 ? c.s->dcU : c.s->dcV, dc, k == 0 ? c.qpCb : c.qpCr);
}

void FormResidual(const Ctx &c, Residual *r) {
    std::memset(r, 0, sizeof *r);
    KelSlice *s = c.s;
    const KelMb *mb = c.mb;
    if (mb->mode == KEL_CODEC_MB_PSKIP) return;
    for (int b8 = 0; b8 < 4; ++b8) {
        if (!(s->cbpY >> b8 & 1)) continue;
        KelInt16 *at = r->y + 8 * 16 * (b8 >> 1) + 8 * (b8 & 1);
        if (mb->transform8x8) {
            KelDequantInvTrans8x8_(LumaLevels(s, 8 * (b8 & 1), 8 * (b8 >> 1)), 16, at, 16, mb->qp);
            continue;
        }
        for (int q = 0; q < 4; ++q) {
            const int blk = 4 * b8 + q;
            if (mb->totalCoeff[blk] == 0) continue;
            KelDequantInvTrans4x4_(LumaLevels(s, 4 * kBlkX[blk], 4 * kBlkY[blk]), 16, r->y + 4 * kBlkY[blk] * 16 + 4 * kBlkX[blk],
                                   16, mb->qp, s->invTrans4x4Fn);
        }
    }
    if (s->cbpC == 0) return;
    for (int k = 0; k < 2; ++k) {
        KelInt16 dc[4];
        ChromaDc(c, k, dc);
        KelInt16 *plane = k == 0 ? r->u : r->v;
        for (int b = 0; b < 4; ++b) {
            KelInt16 *at = plane + 4 * (b >> 1) * 8 + 4 * (b & 1);
            if (s->cbpC == 2 && mb->totalCoeff[16 + 4 * k + b] != 0) {
                KelDequantInvTrans4x4NoDcDequant_(ChromaLevels(s, k, b), 8, at, 8, k == 0 ? c.qpCb : c.qpCr, dc[b],
                                                  s->invTrans4x4Fn);
            } else {
                const KelInt16 v = static_cast<KelInt16>((dc[b] + 32) >> 6);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) at[8 * y + x] = v;
            }
        }
    }
}

// The macroblock's whole residual (its own plus what it predicted from
// below; none for intra macroblocks) where a dyadic layer above up-samples
// it.
void KeepResidual(const Ctx &c, const Residual *r) {
    KelImage *img = c.l->residue[1];
    if (!img) return;
    const KelInt64 mx = c.mbAddr % c.l->mbWidth, my = c.mbAddr / c.l->mbWidth;
    for (int row = 0; row < 16; ++row) {
        KelInt16 *dst = img->resLuma[0] + (16 * my + row) * img->pitchY + 16 * mx;
        if (r) std::memcpy(dst, r->y + 16 * row, 16 * sizeof(KelInt16));
        else std::memset(dst, 0, 16 * sizeof(KelInt16));
    }
    for (int k = 0; k < 2; ++k)
        for (int row = 0; row < 8; ++row) {
            KelInt16 *dst = img->resChroma[k] + (8 * my + row) * img->pitchC + 8 * mx;
            if (r) std::memcpy(dst, (k == 0 ? r->u : r->v) + 8 * row, 8 * sizeof(KelInt16));
            else std::memset(dst, 0, 8 * sizeof(KelInt16));
        }
}

// A macroblock coded as P_8x8 with an 8x8 partition split further.
bool HasSubPartitions(const KelMb &mb) {
    if (mb.baseModeFlag || (mb.mbType != 3 && mb.mbType != 4)) return false;
    for (const KelUint8 t : mb.subMbType)
        if (t != 0) return true;
    return false;
}

// Adds the residual to the prediction in the picture; in a layer predicted
// from a lower one, the record's residual array then tells deblocking which
// 4x4 blocks carry residual (raster order; an 8x8 transform block marks its
// four entries together, whatever the stream's codec version, as the
// standard's loop filter goes by the transform block): the final residual,
// and with `ownCoded` also the blocks whose own coefficients are non-zero.
void ApplyResidual(const Ctx &c, const Residual &r, bool ownCoded = false) {
    AddResidual(c.y, c.pitchY, r.y, 16);
    AddResidual(c.u, c.pitchC, r.u, 8);
    AddResidual(c.v, c.pitchC, r.v, 8);
    KeepResidual(c, &r);
    if (!c.l->lower) return;
    KelMb *mb = c.mb;
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) {
            bool any = false;
            for (int y = 0; y < 4 && !any; ++y)
                for (int x = 0; x < 4 && !any; ++x) any = r.y[(4 * by + y) * 16 + 4 * bx + x] != 0;
            mb->resNonZero[4 * by + bx] = any ? 1 : 0;
        }
    if (ownCoded)
        for (int blk = 0; blk < 16; ++blk) {
            // An 8x8 transform block's coefficients count for its four blocks.
            const int first = mb->transform8x8 ? blk & ~3 : blk;
            const bool own = mb->transform8x8 ? (mb->nonZero[first] | mb->nonZero[first + 1] | mb->nonZero[first + 2] |
                                                 mb->nonZero[first + 3]) != 0
                                              : mb->nonZero[blk] != 0;
            if (own) mb->resNonZero[4 * kBlkY[blk] + kBlkX[blk]] = 1;
        }
    if (mb->transform8x8)
        for (int b8 = 0; b8 < 4; ++b8) {
            KelUint8 *e = mb->resNonZero + 8 * (b8 >> 1) + 2 * (b8 & 1);
            const KelUint8 any = (e[0] | e[1] | e[4] | e[5]) ? 1 : 0;
            e[0] = e[1] = e[4] = e[5] = any;
        }
}

// Keeps the levels of the macroblock where the layer above reads them for
// its residual prediction: luma levels as parsed, chroma with the
// transformed DC at each block's DC position.
void KeepLevels(const Ctx &c, const Residual *refined) {
    KelImage *r = c.l->residue[0];
    if (!r) return;
    const KelInt64 mx = c.mbAddr % c.l->mbWidth, my = c.mbAddr / c.l->mbWidth;
    if (refined) {
        for (int row = 0; row < 16; ++row)
            std::memcpy(r->resLuma[0] + (16 * my + row) * r->pitchY + 16 * mx, refined->y + 16 * row, 16 * sizeof(KelInt16));
        for (int k = 0; k < 2; ++k)
            for (int row = 0; row < 8; ++row)
                std::memcpy(r->resChroma[k] + (8 * my + row) * r->pitchC + 8 * mx, (k == 0 ? refined->u : refined->v) + 8 * row,
                            8 * sizeof(KelInt16));
        return;
    }
    KelSlice *s = c.s;
    if (KelInt16 *dl = c.l->dcLevels ? c.l->dcLevels + 24 * KelSizeT{c.mbAddr} : nullptr) {
        const bool i16 = c.mb->mode == KEL_CODEC_MB_INTRA16x16;
        for (int k = 0; k < 16; ++k) dl[k] = i16 ? s->dcY[k] : KelInt16{0};
        for (int b = 0; b < 4; ++b) {
            dl[16 + b] = s->dcU[b];
            dl[20 + b] = s->dcV[b];
        }
    }
    for (int row = 0; row < 16; ++row)
        std::memcpy(r->resLuma[0] + (16 * my + row) * r->pitchY + 16 * mx, LumaLevels(s, 0, row), 16 * sizeof(KelInt16));
    for (int k = 0; k < 2; ++k) {
        KelInt16 dc[4];
        ChromaDc(c, k, dc);
        KelInt16 *plane = r->resChroma[k] + 8 * my * r->pitchC + 8 * mx;
        const KelInt16 *levels = ChromaLevels(s, k, 0);
        for (int row = 0; row < 8; ++row) {
            for (int x = 0; x < 8; ++x) plane[row * r->pitchC + x] = c.s->cbpC == 2 ? levels[8 * row + x] : 0;
        }
        for (int b = 0; b < 4; ++b) plane[4 * (b >> 1) * r->pitchC + 4 * (b & 1)] = dc[b];
    }
}

// Over a lower layer of the same size, the layer's macroblock holds the
// sum of its own and the lower macroblock's scaled coefficients (kept so in
// residue[0] for the layer above).
bool HoldsRefinedCoefs(const KelH264DecSLyrData *l, const KelMb &mb) {
    return l->lower && !l->nalHeader.no_inter_layer_pred_flag && l->sMode == KEL_H264_SMODE_OneToOne &&
           mb.mode >= KEL_CODEC_MB_INTER && mb.residualPredFlag && !l->tcoeff_level_prediction_flag;
}

// Over a lower layer of the same size, an intra base-layer macroblock (4x4
// transforms) refines the coefficients of the one below it: a layer above
// reads the summed coefficients in residue[0] and the samples they refine
// (the prediction of the lowest macroblock of the chain) in intraBaseImage.
// Each refinement is one inverse transform of the sum over the chain,
// never a residual added to an already clipped lower picture.
bool HoldsRefinedIntra(const KelH264DecSLyrData *l, const KelMb &mb) {
    return l->lower && !l->nalHeader.no_inter_layer_pred_flag && l->sMode == KEL_H264_SMODE_OneToOne &&
           mb.mode == KEL_CODEC_MB_INTRA_BL && !mb.transform8x8 && l->refinesIntra;
}

// The macroblock's own scaled coefficients (chroma DC transformed, at each
// block's DC position), in the layout of Residual.
void OwnCoefs(const Ctx &c, Residual *k) {
    std::memset(k, 0, sizeof *k);
    if (c.mb->mode == KEL_CODEC_MB_PSKIP) return;
    KelSlice *s = c.s;
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx)
            KelDequant4x4_C_(LumaLevels(s, 4 * bx, 4 * by), 16, k->y + 4 * by * 16 + 4 * bx, 16, c.mb->qp);
    for (int p = 0; p < 2; ++p) {
        KelInt16 dc[4];
        ChromaDc(c, p, dc);
        KelInt16 *plane = p == 0 ? k->u : k->v;
        for (int b = 0; b < 4; ++b) {
            KelInt16 *at = plane + 4 * (b >> 1) * 8 + 4 * (b & 1);
            if (s->cbpC == 2) KelDequant4x4_C_(ChromaLevels(s, p, b), 8, at, 8, p == 0 ? c.qpCb : c.qpCr);
            at[0] = dc[b];
        }
    }
}

// Adds the lower layer's scaled coefficients of the co-located macroblock
// (none for intra and skipped macroblocks without residual prediction).
void AddLowerCoefs(const Ctx &c, Residual *k) {
    const KelH264DecSLyrData *low = c.l->lower;
    const KelMb &lm = low->mbs[c.mbAddr];
    const KelImage *r = low->residue[0];
    const bool refinedIntra = HoldsRefinedIntra(low, lm);
    if (!r || (lm.mode < KEL_CODEC_MB_INTER && !refinedIntra) || (lm.mode == KEL_CODEC_MB_PSKIP && !lm.residualPredFlag))
        return;
    const bool refined = refinedIntra || HoldsRefinedCoefs(low, lm);
    const KelInt64 mx = c.mbAddr % c.l->mbWidth, my = c.mbAddr / c.l->mbWidth;
    KelInt16 blk[16];
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) {
            const KelInt16 *src = r->resLuma[0] + (16 * my + 4 * by) * r->pitchY + 16 * mx + 4 * bx;
            if (refined)
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) blk[4 * y + x] = src[y * r->pitchY + x];
            else
                KelDequant4x4_C_(src, static_cast<KelInt32>(r->pitchY), blk, 4, lm.qp);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    KelInt16 &v = k->y[(4 * by + y) * 16 + 4 * bx + x];
                    v = static_cast<KelInt16>(v + blk[4 * y + x]);
                }
        }
    for (int p = 0; p < 2; ++p)
        for (int b = 0; b < 4; ++b) {
            const KelInt16 *src = r->resChroma[p] + (8 * my + 4 * (b >> 1)) * r->pitchC + 8 * mx + 4 * (b & 1);
            if (refined) {
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) blk[4 * y + x] = src[y * r->pitchC + x];
            } else {
                KelDequant4x4_C_(src, static_cast<KelInt32>(r->pitchC), blk, 4, lm.qpC);
                blk[0] = src[0];
            }
            KelInt16 *plane = (p == 0 ? k->u : k->v) + 4 * (b >> 1) * 8 + 4 * (b & 1);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) plane[8 * y + x] = static_cast<KelInt16>(plane[8 * y + x] + blk[4 * y + x]);
        }
}

// The residual of summed coefficients (4x4 transforms throughout); the
// record's coefficient flags follow the sums.
void CoefsToResidual(const Ctx &c, const Residual &k, Residual *r) {
    const KelInvTrans4x4Fn inv = c.s->invTrans4x4Fn ? c.s->invTrans4x4Fn : KelInvTrans4x4_C_;
    for (int blk = 0; blk < 16; ++blk) {
        const int at = 4 * kBlkY[blk] * 16 + 4 * kBlkX[blk];
        bool any = false;
        for (int y = 0; y < 4 && !any; ++y)
            for (int x = 0; x < 4 && !any; ++x) any = k.y[at + 16 * y + x] != 0;
        c.mb->nonZero[blk] = any ? 1 : 0;
        inv(k.y + at, 16, r->y + at, 16);
    }
    for (int b = 0; b < 4; ++b) {
        const int at = 4 * (b >> 1) * 8 + 4 * (b & 1);
        inv(k.u + at, 8, r->u + at, 8);
        inv(k.v + at, 8, r->v + at, 8);
    }
}

// Chroma of dyadic layers at the sample phases the layers signal: the
// up-sampling kernels assume chroma sited between luma samples, as luma;
// other sitings (chroma_phase_x_plus1_flag 0 is co-sited with the left
// luma sample) move the taps. tap: the base sample left of (above) the
// enhancement sample, relative to origin, and its phase in 1/16.
struct ChromaTap {
    int at;
    int phase;
};
ChromaTap TapOf(KelInt32 pos16, KelInt64 origin) {
    return {static_cast<int>((pos16 >> 4) - origin), static_cast<int>(pos16 & 15)};
}
bool KernelPhases(const KelResamplingInfo *info) {
    return KelResamplingInfoGetBlPtXC_(info, 0, 0) == -4 && KelResamplingInfoGetBlPtYC_(info, 0, 0) == -4 &&
           KelResamplingInfoGetBlPtXC_(info, 1, 0) == 4 && KelResamplingInfoGetBlPtYC_(info, 1, 0) == 4;
}

// 8x8 chroma of the macroblock from a base array whose element (0, 0) is
// base chroma sample (ox, oy); taps are clamped to [lo, hi] of the array.
template <typename In, typename Out, typename Finish>
void ChromaUpsample(const KelResamplingInfo *info, KelUint32 mbX, KelUint32 mbY, const In *in, int stride, KelInt64 ox,
                    KelInt64 oy, int lo, int hi, Out *out, Finish finish) {
    auto clampI = [&](int v) { return v < lo ? lo : v > hi ? hi : v; };
    for (int y = 0; y < 8; ++y) {
        const ChromaTap ty = TapOf(KelResamplingInfoGetBlPtYC_(info, static_cast<KelInt32>(8 * mbY + y), 0), oy);
        const int y0 = clampI(ty.at), y1 = clampI(ty.at + 1);
        for (int x = 0; x < 8; ++x) {
            const ChromaTap tx = TapOf(KelResamplingInfoGetBlPtXC_(info, static_cast<KelInt32>(8 * mbX + x), 0), ox);
            const int x0 = clampI(tx.at), x1 = clampI(tx.at + 1);
            const KelInt32 top = (16 - tx.phase) * in[y0 * stride + x0] + tx.phase * in[y0 * stride + x1];
            const KelInt32 bottom = (16 - tx.phase) * in[y1 * stride + x0] + tx.phase * in[y1 * stride + x1];
            out[8 * y + x] = finish(((16 - ty.phase) * top + ty.phase * bottom + 128) >> 8);
        }
    }
}

// The residual of the lower layers, up-sampled to this macroblock, added to
// its own (dyadic layers; false when the lower macroblock has none).
bool AddLowerResidual(const Ctx &c, Residual *r) {
    KelH264DecSLyrData *l = c.l, *low = l->lower;
    const KelImage *rec = low ? low->residue[1] : nullptr;
    if (!rec) return false;
    const KelUint32 bx = c.s->mbX / 2, by = c.s->mbY / 2, qx = c.s->mbX & 1, qy = c.s->mbY & 1;
    const KelMb &b = low->mbs[static_cast<KelSizeT>(by) * low->mbWidth + bx];
    if (b.mode < KEL_CODEC_MB_INTER) return false;
    // Luma: each transform block of the quadrant is up-sampled on its own.
    const KelInt64 py = rec->pitchY;
    const KelInt16 *y = rec->resLuma[0] + (16 * KelInt64{by} + 8 * qy) * py + 16 * KelInt64{bx} + 8 * qx;
    KelInt16 up[256];
    if (b.transform8x8) {
        KelResampleBlockResidues8x8To16x16_AUTO_(y, static_cast<KelInt32>(py), up, 16);
    } else {
        // The upper two blocks, then the lower two, a call each.
        for (int half = 0; half < 2; ++half)
            KelResampleBlockResidues4x4To8x8Pair_AUTO_(y + 4 * half * py, y + 4 * half * py + 4,
                                                       static_cast<KelInt32>(py), up + 8 * 16 * half,
                                                       up + 8 * 16 * half + 8, 16);
    }
    for (int k = 0; k < 256; ++k) r->y[k] = static_cast<KelInt16>(r->y[k] + up[k]);
    // Chroma: the quadrant's 4x4 block, taps kept inside it.
    const KelInt64 cx = 8 * KelInt64{bx} + 4 * qx, cy = 8 * KelInt64{by} + 4 * qy;
    for (int p = 0; p < 2; ++p) {
        KelInt16 upC[64];
        ChromaUpsample(&l->resamplingInfo, c.s->mbX, c.s->mbY, rec->resChroma[p] + cy * rec->pitchC + cx,
                       static_cast<int>(rec->pitchC), cx, cy, 0, 3, upC, [](KelInt32 v) { return static_cast<KelInt16>(v); });
        KelInt16 *dst = p == 0 ? r->u : r->v;
        for (int k = 0; k < 64; ++k) dst[k] = static_cast<KelInt16>(dst[k] + upC[k]);
    }
    return true;
}

// An intra base-layer macroblock over one of the same size: over a
// refining lower macroblock, the prediction is the samples that one refines
// and the residual comes from the summed coefficients; a layer above gets
// both when this macroblock refines in turn.
void RefineIntraBl(const Ctx &c, Residual *r) {
    const KelH264DecSLyrData *l = c.l, *low = l->lower;
    const KelInt64 mx = c.mbAddr % l->mbWidth, my = c.mbAddr / l->mbWidth;
    if (HoldsRefinedIntra(low, low->mbs[c.mbAddr])) {
        const KelImage *b = low->intraBaseImage;
        CopyBlock(c.s->predY, 16, b->luma[0] + 16 * my * b->pitchY + 16 * mx, static_cast<KelInt32>(b->pitchY), 16, 16);
        CopyBlock(c.s->predU, 8, b->chroma[0] + 8 * my * b->pitchC + 8 * mx, static_cast<KelInt32>(b->pitchC), 8, 8);
        CopyBlock(c.s->predV, 8, b->chroma[1] + 8 * my * b->pitchC + 8 * mx, static_cast<KelInt32>(b->pitchC), 8, 8);
    }
    Residual k;
    OwnCoefs(c, &k);
    AddLowerCoefs(c, &k);
    CoefsToResidual(c, k, r);
    if (!HoldsRefinedIntra(l, *c.mb)) return;
    KeepLevels(c, &k);
    KelImage *b = l->intraBaseImage;
    CopyBlock(b->luma[0] + 16 * my * b->pitchY + 16 * mx, static_cast<KelInt32>(b->pitchY), c.s->predY, 16, 16, 16);
    CopyBlock(b->chroma[0] + 8 * my * b->pitchC + 8 * mx, static_cast<KelInt32>(b->pitchC), c.s->predU, 8, 8, 8);
    CopyBlock(b->chroma[1] + 8 * my * b->pitchC + 8 * mx, static_cast<KelInt32>(b->pitchC), c.s->predV, 8, 8, 8);
}

// Intra prediction from the lower layer's reconstructed intra samples, then
// the macroblock's own residual.
KelH264Status IntraBl(const Ctx &c) {
    KelH264DecSLyrData *l = c.l, *low = l->lower;
    if (!low || !low->interLayerImage) return KEL_H264_STATUS_IllegalDependency;
    const KelResampleIntraFn resample =
        l->sMode == KEL_H264_SMODE_OneToTwo ? KelResampleIntraPixels1To2_ : KelResampleIntraPixels1To1_;
    const KelH264Status st = resample(&l->resamplingInfo, low->interLayerImage, low->mbs, low->mbWidth, low->mbHeight,
                                      c.s, l->constrained_intra_resampling_flag);
    if (st != KEL_H264_STATUS_Success) return st;
    if (l->sMode == KEL_H264_SMODE_OneToTwo && !KernelPhases(&l->resamplingInfo)) {
        // The reference arrays start one sample before the quadrant.
        const KelInt64 ox = 8 * (c.s->mbX / 2) + 4 * (c.s->mbX & 1) - 1, oy = 8 * (c.s->mbY / 2) + 4 * (c.s->mbY & 1) - 1;
        for (int p = 0; p < 2; ++p)
            ChromaUpsample(&l->resamplingInfo, c.s->mbX, c.s->mbY, p == 0 ? c.s->blIntraU : c.s->blIntraV, 8, ox, oy, 0, 5,
                           p == 0 ? c.s->predU : c.s->predV, [](KelInt32 v) { return Clip255(v); });
    }
    Residual r;
    if (HoldsRefinedIntra(l, *c.mb) || (l->sMode == KEL_H264_SMODE_OneToOne && HoldsRefinedIntra(low, low->mbs[c.mbAddr]))) {
        RefineIntraBl(c, &r);
    } else {
        FormResidual(c, &r);
    }
    CopyBlock(c.y, c.pitchY, c.s->predY, 16, 16, 16);
    CopyBlock(c.u, c.pitchC, c.s->predU, 8, 8, 8);
    CopyBlock(c.v, c.pitchC, c.s->predV, 8, 8, 8);
    AddResidual(c.y, c.pitchY, r.y, 16);
    AddResidual(c.u, c.pitchC, r.u, 8);
    AddResidual(c.v, c.pitchC, r.v, 8);
    std::memset(c.mb->refIdx, 0xFF, sizeof c.mb->refIdx);
    return KEL_H264_STATUS_Success;
}

// Where a macroblock's prediction goes: the picture itself, or buffers of
// its own size when the prediction is weighted before it lands.
struct PredTarget {
    KelUint8 *y, *u, *v;
    KelInt32 pitchY, pitchC;
};

// Luma and chroma prediction of one w x h luma block at (bx, by) of the
// macroblock into the target.
void PredictBlock(const Ctx &c, const KelImage *ref, int bx, int by, int w, int h, KelMv mv, const PredTarget &t) {
    const KelInt32 mx = static_cast<KelInt32>(c.mbAddr % c.l->mbWidth), my = static_cast<KelInt32>(c.mbAddr / c.l->mbWidth);
    const KelInt32 W = static_cast<KelInt32>(ref->width), H = static_cast<KelInt32>(ref->height);
    KelInterpolateLumaAt(ref->luma[0], static_cast<KelInt32>(ref->pitchY), W, H, 16 * mx + bx, 16 * my + by, mv.x, mv.y,
                         t.y + by * t.pitchY + bx, t.pitchY, w, h);
    const KelInt32 pc = static_cast<KelInt32>(ref->pitchC);
    const KelInt32 at = (by / 2) * t.pitchC + bx / 2;
    KelInterpolateChromaAt(ref->chroma[0], pc, W / 2, H / 2, 8 * mx + bx / 2, 8 * my + by / 2, mv.x, mv.y, t.u + at,
                           t.pitchC, w / 2, h / 2);
    KelInterpolateChromaAt(ref->chroma[1], pc, W / 2, H / 2, 8 * mx + bx / 2, 8 * my + by / 2, mv.x, mv.y, t.v + at,
                           t.pitchC, w / 2, h / 2);
}

KelH264Status Inter(const Ctx &c, const KelH264DecRefs *refs) {
    KelMb *mb = c.mb;
    KelUint8 py[256], pu[64], pv[64];
    const KelImage *ref[4];
    for (int b8 = 0; b8 < 4; ++b8) {
        const KelInt32 r = mb->refIdx[b8];
        // A "non-existing" frame of a frame_num gap has no samples to predict from.
        if (!refs || r < 0 || static_cast<KelUint32>(r) >= refs->count || !refs->list[r] || refs->list[r]->isGapPic)
            return KEL_H264_STATUS_MissingRefFrame;
        ref[b8] = refs->list[r];
    }
    // Unweighted prediction goes straight into the picture; weighted
    // prediction is rescaled first, and a reference that is the picture being
    // decoded itself (a damaged stream's) is read before any sample is written.
    bool weighted = false;
    if (c.l->pps->weighted_pred_flag) {
        const KelPredWeightTable &wt = c.s->header.predWeightTable;
        for (int b8 = 0; b8 < 4; ++b8) {
            const KelInt32 r = mb->refIdx[b8];  // 0..count-1, checked above
            weighted |= r < kelWpMaxRefs && (wt.lumaWeightFlag[r] || wt.chromaWeightFlag[r]);
        }
    }
    const bool buffered = weighted || ref[0] == c.l->image || ref[1] == c.l->image || ref[2] == c.l->image ||
                          ref[3] == c.l->image;
    const PredTarget t = buffered ? PredTarget{py, pu, pv, 16, 8} : PredTarget{c.y, c.u, c.v, c.pitchY, c.pitchC};
    bool one = ref[0] == ref[1] && ref[0] == ref[2] && ref[0] == ref[3];
    for (int k = 1; k < 16 && one; ++k) one = KelMvIsEqual_(&mb->mv[k], &mb->mv[0]);
    if (one) {
        PredictBlock(c, ref[0], 0, 0, 16, 16, mb->mv[0], t);
    } else {
        for (int b8 = 0; b8 < 4; ++b8) {
            const KelMv *mv = mb->mv + 4 * b8;
            const int bx = 8 * (b8 & 1), by = 8 * (b8 >> 1);
            if (KelMvIsEqual_(&mv[0], &mv[1]) && KelMvIsEqual_(&mv[0], &mv[2]) && KelMvIsEqual_(&mv[0], &mv[3])) {
                PredictBlock(c, ref[b8], bx, by, 8, 8, mv[0], t);
                continue;
            }
            for (int q = 0; q < 4; ++q) PredictBlock(c, ref[b8], bx + 4 * (q & 1), by + 4 * (q >> 1), 4, 4, mv[q], t);
        }
    }
    if (buffered) {
        if (weighted) KelWpApply_(&c.s->header.predWeightTable, mb->refIdx, py, 16, pu, pv, 8);
        CopyBlock(c.y, c.pitchY, py, 16, 16, 16);
        CopyBlock(c.u, c.pitchC, pu, 8, 8, 8);
        CopyBlock(c.v, c.pitchC, pv, 8, 8, 8);
    }
    if (c.l->lower || c.l->upper) {
        // The residual predicted from below is summed with the macroblock's
        // own before the one clipping.
        Residual r;
        if (HoldsRefinedCoefs(c.l, *mb)) {
            Residual k;
            OwnCoefs(c, &k);
            AddLowerCoefs(c, &k);
            CoefsToResidual(c, k, &r);
            if (c.l->upper) KeepLevels(c, &k);
        } else {
            FormResidual(c, &r);
            const bool dyadic = c.l->lower && mb->residualPredFlag && c.l->sMode == KEL_H264_SMODE_OneToTwo &&
                                !c.l->nalHeader.no_inter_layer_pred_flag;
            if (dyadic) AddLowerResidual(c, &r);
            if (c.l->upper && mb->mode != KEL_CODEC_MB_PSKIP) KeepLevels(c, nullptr);
            // Over a dyadic layer a block whose own coefficients cancel the
            // up-sampled residual still counts as coded for deblocking (it
            // does in the reference decoder), except in a macroblock coded
            // with partitions below 8x8, where only the final residual counts.
            ApplyResidual(c, r, dyadic && mb->mode != KEL_CODEC_MB_PSKIP && !HasSubPartitions(*mb));
            return KEL_H264_STATUS_Success;
        }
        ApplyResidual(c, r);
        return KEL_H264_STATUS_Success;
    }
    if (mb->mode == KEL_CODEC_MB_PSKIP) return KEL_H264_STATUS_Success;
    if (c.l->upper) KeepLevels(c, nullptr);
    if (mb->transform8x8) {
        for (int b8 = 0; b8 < 4; ++b8) LumaResidual8x8(c, b8, c.y + 8 * (b8 >> 1) * c.pitchY + 8 * (b8 & 1));
    } else {
        for (int blk = 0; blk < 16; ++blk) LumaResidual4x4(c, blk, c.y + 4 * kBlkY[blk] * c.pitchY + 4 * kBlkX[blk]);
    }
    ChromaResidual(c);
    return KEL_H264_STATUS_Success;
}

// Coefficient level prediction over a lower layer of the same size: the
// lower macroblock's levels, rescaled from its quantiser to this one's, are
// added to this macroblock's, and the sums are decoded as this macroblock's
// own. A base-mode macroblock over an intra one becomes a macroblock of the
// lower one's intra type with its prediction modes, predicted from this
// layer's samples. *given: the record now holds resolved intra modes.
KelH264Status PredictLevels(const Ctx &c, bool *given) {
    const KelH264DecSLyrData *low = c.l->lower;
    KelMb *mb = c.mb;
    KelSlice *s = c.s;
    const KelMb &lm = low->mbs[c.mbAddr];
    *given = false;
    if (mb->mode == KEL_CODEC_MB_INTRA_BL) {
        if (lm.mode != KEL_CODEC_MB_INTRA4x4 && lm.mode != KEL_CODEC_MB_INTRA8x8 && lm.mode != KEL_CODEC_MB_INTRA16x16)
            return KEL_H264_STATUS_UnsupportedPredType;
        const bool t8 = lm.mode == KEL_CODEC_MB_INTRA8x8;
        if (s->cbpY && mb->transform8x8 != t8) return KEL_H264_STATUS_UnsupportedPredType;
        mb->mode = lm.mode;
        mb->transform8x8 = t8;
        std::memcpy(mb->intraPredModes, lm.intraPredModes, sizeof mb->intraPredModes);
        mb->intraChromaPredMode = lm.intraChromaPredMode;
        *given = true;
    } else if (mb->mode < KEL_CODEC_MB_INTER || mb->mode == KEL_CODEC_MB_PSKIP || !mb->residualPredFlag ||
               lm.mode < KEL_CODEC_MB_INTER) {
        return KEL_H264_STATUS_Success;
    }
    if (!low->residue[0] || !low->dcLevels) return KEL_H264_STATUS_IllegalDependency;
    KelInt16 ly[256] = {}, lu[64] = {}, lv[64] = {};
    if (lm.mode != KEL_CODEC_MB_PSKIP) {
        // The sums take the transform of the levels there are: a macroblock
        // without luma levels of its own takes the lower one's.
        if (lm.mode >= KEL_CODEC_MB_INTER && lm.cbp & 15) {
            if (!(mb->cbp & 15)) mb->transform8x8 = lm.transform8x8;
            if (lm.transform8x8 != mb->transform8x8) return KEL_H264_STATUS_UnsupportedPredType;
        }
        const KelImage *r = low->residue[0];
        const KelInt64 mx = c.mbAddr % c.l->mbWidth, my = c.mbAddr / c.l->mbWidth;
        for (int row = 0; row < 16; ++row)
            std::memcpy(ly + 16 * row, r->resLuma[0] + (16 * my + row) * r->pitchY + 16 * mx, 16 * sizeof(KelInt16));
        for (int row = 0; row < 8; ++row) {
            std::memcpy(lu + 8 * row, r->resChroma[0] + (8 * my + row) * r->pitchC + 8 * mx, 8 * sizeof(KelInt16));
            std::memcpy(lv + 8 * row, r->resChroma[1] + (8 * my + row) * r->pitchC + 8 * mx, 8 * sizeof(KelInt16));
        }
        const KelInt16 *dl = low->dcLevels + 24 * KelSizeT{c.mbAddr};
        if (lm.mode == KEL_CODEC_MB_INTRA16x16)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) ly[64 * y + 4 * x] = dl[4 * y + x];
        for (int b = 0; b < 4; ++b) {
            const int at = 32 * (b >> 1) + 4 * (b & 1);
            lu[at] = dl[16 + b];
            lv[at] = dl[20 + b];
        }
    }
    // The chroma DC levels ride at each block's DC position while they are
    // added; the luma DC of Intra 16x16 likewise.
    KelInt16 *cu = ChromaLevels(s, 0, 0), *cv = ChromaLevels(s, 1, 0);
    for (int b = 0; b < 4; ++b) {
        const int at = 32 * (b >> 1) + 4 * (b & 1);
        cu[at] = s->cbpC ? s->dcU[b] : KelInt16{0};
        cv[at] = s->cbpC ? s->dcV[b] : KelInt16{0};
    }
    KelAddScaledCoefsBl_(LumaLevels(s, 0, 0), cu, cv, 16, 8, ly, lu, lv, 16, 8, mb->qp, c.qpCb, lm.qp, lm.qpC);
    const bool i16 = mb->mode == KEL_CODEC_MB_INTRA16x16;
    if (i16)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                KelInt16 *dc = LumaLevels(s, 4 * x, 4 * y);
                s->dcY[4 * y + x] = *dc;
                *dc = 0;
            }
    bool chromaAc = false, chromaDc = false;
    for (int b = 0; b < 4; ++b) {
        const int at = 32 * (b >> 1) + 4 * (b & 1);
        s->dcU[b] = cu[at];
        s->dcV[b] = cv[at];
        cu[at] = cv[at] = 0;
        chromaDc = chromaDc || s->dcU[b] || s->dcV[b];
    }
    // What is coded now follows the sums.
    KelUint8 cbpY = 0;
    for (int blk = 0; blk < 16; ++blk) {
        const KelInt16 *at = LumaLevels(s, 4 * kBlkX[blk], 4 * kBlkY[blk]);
        KelUint8 n = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) n = static_cast<KelUint8>(n + (at[16 * y + x] != 0));
        mb->totalCoeff[blk] = n;
        if (n) cbpY = static_cast<KelUint8>(cbpY | 1 << (blk >> 2));
    }
    for (int b8 = 0; b8 < 4; ++b8)
        for (int q = 0; q < 4; ++q) {
            const int blk = 4 * b8 + q;
            mb->nonZero[blk] = mb->transform8x8 ? (cbpY >> b8 & 1) : (mb->totalCoeff[blk] != 0);
        }
    for (int k = 0; k < 2; ++k)
        for (int b = 0; b < 4; ++b) {
            const KelInt16 *at = ChromaLevels(s, k, b);
            KelUint8 n = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) n = static_cast<KelUint8>(n + (at[8 * y + x] != 0));
            mb->totalCoeff[16 + 4 * k + b] = n;
            chromaAc = chromaAc || n;
        }
    s->cbpY = i16 && cbpY ? KelUint8{15} : cbpY;
    s->cbpC = chromaAc ? 2 : chromaDc ? 1 : 0;
    mb->cbp = static_cast<KelUint8>(s->cbpY | s->cbpC << 4);
    return KEL_H264_STATUS_Success;
}

// Intra prediction may not read inter neighbours when the picture parameter
// set constrains it.
KelUint8 IntraFlags(const KelH264DecSLyrData *l, const KelMb *mb, KelUint8 flags) {
    if (!l->pps->constrained_intra_pred_flag) return flags;
    const intptr_t w = l->mbWidth;
    auto inter = [](const KelMb *m) { return m->mode >= KEL_CODEC_MB_INTRA_BL; };
    if ((flags & KEL_MB_AVAIL_LEFT) && inter(mb - 1)) flags &= static_cast<KelUint8>(~KEL_MB_AVAIL_LEFT);
    if ((flags & KEL_MB_AVAIL_TOP) && inter(mb - w)) flags &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP);
    if ((flags & KEL_MB_AVAIL_TOP_RIGHT) && inter(mb - w + 1)) flags &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP_RIGHT);
    if ((flags & KEL_MB_AVAIL_TOP_LEFT) && inter(mb - w - 1)) flags &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP_LEFT);
    return flags;
}

}  // namespace

KelH264Status KelDecodeMB(KelSlice *s, KelH264DecSLyrData *l, KelUint32 mbAddr, KelUint8 nbrFlags,
                          const KelH264DecRefs *refs) {
    KelMb *mb = &l->mbs[mbAddr];
    const bool fromLower = l->lower && !l->nalHeader.no_inter_layer_pred_flag;
    if (!fromLower && (mb->baseModeFlag || mb->residualPredFlag || mb->mode == KEL_CODEC_MB_INTRA_BL ||
                       mb->mode == KEL_CODEC_MB_P_BL))
        return KEL_H264_STATUS_IllegalDependency;
    KelImage *pic = l->image;
    const KelUint32 mx = mbAddr % l->mbWidth, my = mbAddr / l->mbWidth;
    s->mbX = static_cast<decltype(s->mbX)>(mx);
    s->mbY = static_cast<decltype(s->mbY)>(my);
    Ctx c{s, l, mb, mbAddr, nullptr, nullptr, nullptr, static_cast<KelInt32>(pic->pitchY),
          static_cast<KelInt32>(pic->pitchC), 0, 0};
    c.y = pic->luma[0] + 16 * my * pic->pitchY + 16 * mx;
    c.u = pic->chroma[0] + 8 * my * pic->pitchC + 8 * mx;
    c.v = pic->chroma[1] + 8 * my * pic->pitchC + 8 * mx;
    const KelH264Pps *pps = l->pps;
    auto chromaQp = [](KelInt32 qp, KelInt32 offset) {
        KelInt32 q = qp + offset;
        q = q < -KelQpOffsetCMax ? -KelQpOffsetCMax : q > 51 ? 51 : q;
        return KelTblQPItoQPC[q + KelQpOffsetCMax];
    };
    KelH264Status st = KEL_H264_STATUS_Success;
    // Over a lower layer of the same size, a macroblock that codes no
    // residual of its own but predicts it (or its samples) from below keeps
    // the lower macroblock's quantiser.
    if (fromLower && l->sMode == KEL_H264_SMODE_OneToOne && mb->cbp == 0 &&
        (mb->mode >= KEL_CODEC_MB_INTER ? mb->residualPredFlag != 0 : mb->baseModeFlag != 0))
        mb->qp = l->lower->mbs[mbAddr].qp;
    if (mb->mode == KEL_CODEC_MB_IPCM) {
        Pcm(c);
        KeepResidual(c, nullptr);
        mb->qp = 0;  // the deblocking filter's quantiser of I_PCM
    } else {
        c.qpCb = chromaQp(mb->qp, pps->chroma_qp_index_offset);
        c.qpCr = chromaQp(mb->qp, pps->second_chroma_qp_index_offset);
        bool given = false;
        // The parsed coded_block_pattern and coefficient counts stay for the
        // entropy decoding of the macroblocks after this one; reconstruction
        // (and deblocking, through nonZero) follows the predicted levels.
        const bool levelPrediction = fromLower && l->tcoeff_level_prediction_flag && l->sMode == KEL_H264_SMODE_OneToOne;
        KelUint8 parsedCbp = mb->cbp, parsedCounts[sizeof mb->totalCoeff];
        std::memcpy(parsedCounts, mb->totalCoeff, sizeof parsedCounts);
        if (levelPrediction) {
            st = PredictLevels(c, &given);
            if (st != KEL_H264_STATUS_Success) return st;
        }
        switch (mb->mode) {
            case KEL_CODEC_MB_INTRA4x4: st = Intra4x4(c, IntraFlags(l, mb, nbrFlags), given); break;
            case KEL_CODEC_MB_INTRA8x8: st = Intra8x8(c, IntraFlags(l, mb, nbrFlags), given); break;
            case KEL_CODEC_MB_INTRA16x16: st = Intra16x16(c, IntraFlags(l, mb, nbrFlags)); break;
            case KEL_CODEC_MB_INTRA_BL: st = IntraBl(c); break;
            default:
                st = mb->mode >= KEL_CODEC_MB_INTER ? Inter(c, refs) : KEL_H264_STATUS_UnsupportedMbMode;
                break;
        }
        if (levelPrediction) {
            mb->cbp = parsedCbp;
            std::memcpy(mb->totalCoeff, parsedCounts, sizeof parsedCounts);
        }
        if (st == KEL_H264_STATUS_Success && l->upper && mb->mode < KEL_CODEC_MB_INTER) {
            if (!HoldsRefinedIntra(l, *mb)) KeepLevels(c, nullptr);
            KeepResidual(c, nullptr);
        }
    }
    mb->qpC = chromaQp(mb->qp, pps->chroma_qp_index_offset);
    return st;
}
