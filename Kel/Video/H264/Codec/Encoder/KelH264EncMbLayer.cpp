#include "Kel/Video/H264/Codec/Encoder/KelH264EncMbLayer.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelH264VlcTables.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"
#include "Kel/Video/H264/Codec/Common/KelMvPred.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCabac.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncVlc.h"

namespace {

// me(v) code number of each coded_block_pattern: the inverse of Table 9-4,
// column 0 for Intra 4x4 macroblocks and 1 for all others.
constexpr auto tblAVC9_4aEnc = [] {
    std::array<std::array<KelUint8, 2>, 48> t{};
    for (KelUint8 k = 0; k < 48; ++k) {
        t[tblAVC9_4a[k][0]][0] = k;
        t[tblAVC9_4a[k][1]][1] = k;
    }
    return t;
}();

// 8x8 blocks carrying a partition's own motion data: first block, step and
// bound by mb_type (P_L0_16x16, 16x8, 8x16) or sub_mb_type (8x8, 8x4, 4x8,
// 4x4, as 4x4 blocks of the 8x8 block).
constexpr KelUint8 tblMaxMvdIdx[4] = {1, 4, 2, 4};
constexpr KelUint8 tblMvdIdxInc[4] = {1, 2, 1, 1};

constexpr KelUint8 kOffsetBlk[16][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4},  {8, 0},  {12, 0}, {8, 4},  {12, 4},
                                        {0, 8}, {4, 8}, {0, 12}, {4, 12}, {8, 8}, {12, 8}, {8, 12}, {12, 12}};

KelUint32 MvPos(KelUint32 blk) { return KelTblMVAIdx[blk] + 1u; }
KelUint32 RefPos(KelUint32 part) { return 5 + (part & 1) + 4 * (part >> 1); }

// Context groups of each residual block category: Intra 16x16 DC, Intra
// 16x16 AC, luma 4x4, chroma DC, chroma AC, luma 8x8.
struct Category {
    int cbf, sig, last, level;
};
constexpr Category kCat[6] = {
    {KEL_CTX_CBF + 0, 81, 157, 233},  {KEL_CTX_CBF + 4, 96, 172, 243},  {KEL_CTX_CBF + 8, 110, 186, 253},
    {KEL_CTX_CBF + 12, 140, 216, 273}, {KEL_CTX_CBF + 16, 143, 219, 282}, {-1, 125, 201, 263},
};

// The levels of the macroblock being written.
struct Levels {
    const KelInt16 *y, *cb, *cr, *dcCb, *dcCr, *dcY;
};

// ---- Entropy modes: the same syntax, written two ways ----

// The se(v) code number of v (2 v - 1 above 0, -2 v else) with no branch:
// a motion vector difference's sign is hard to predict. (v - 1) >> 31 is all
// ones for v of 0 and below, and flips 2 v - 1 into -2 v.
constexpr KelUint32 SeCodeNumber(KelInt32 v) { return static_cast<KelUint32>((2 * v - 1) ^ ((v - 1) >> 31)); }
static_assert([] {
    for (KelInt32 v = -32768; v < 32768; ++v)
        if (SeCodeNumber(v) != (v > 0 ? 2 * static_cast<KelUint32>(v) - 1 : static_cast<KelUint32>(-2 * v))) return false;
    return true;
}());

// The codes gathered in a register, stored a word at a time; the caller
// flushes after the macroblock.
struct Cavlc {
    KelCavlcBits bits;
    void Flag(KelCtxVar *, KelUint32 v) { KelCavlcBitsPut(&bits, v ? 1 : 0, 1); }
    void MbType(bool, KelUint32 v) { KelCavlcBitsPutUe(&bits, static_cast<KelUint8>(v)); }
    void Trans8x8(const KelMb *, const KelMb *, KelUint8, KelUint32 v) { Flag(nullptr, v); }
    void RemIntra(KelUint32 v) { KelCavlcBitsPut(&bits, v & 7, 3); }
    void ChromaPred(KelUint32 v) { KelCavlcBitsPutUe(&bits, static_cast<KelUint8>(v)); }
    void SubMbType(KelUint32 v) { KelCavlcBitsPutUe(&bits, static_cast<KelUint8>(v)); }
    void RefIdx(KelUint32, KelUint32 maxRef, KelUint32 v) {
        const KelUint8 ref = static_cast<KelUint8>(v);
        if (maxRef > 1) return KelCavlcBitsPutUe(&bits, ref);
        KEL_ASSERT(ref <= 1);
        KelCavlcBitsPut(&bits, ref ? 0 : 1, 1);
    }
    void Mvd(int, KelUint32, KelInt32 v) { KelCavlcBitsPutUe(&bits, SeCodeNumber(static_cast<KelInt16>(v))); }
    void QpDelta(KelUint32, KelInt32 v) { KelCavlcBitsPutUe(&bits, KelSeCodeNumber_(static_cast<KelInt8>(v))); }
    void Cbp(KelSlice *, KelUint32 cbp, bool intraColumn) {
        KelCavlcBitsPutUe(&bits, tblAVC9_4aEnc[cbp][intraColumn ? 0 : 1]);
    }
};

struct Cabac {
    KelH264EncSlice *e;
    KelSlice *s;
    KelCtxVar *Ctx(int slot) { return &s->ctxVars.ctx[slot]; }
    void Flag(KelCtxVar *ctx, KelUint32 v) { KelPutBac_(&e->cabac, &s->bs, ctx, v ? 1 : 0); }
    void MbType(bool isP, KelUint32 v) {
        if (isP) {
            KelPutAeMbTypeP_(&e->cabac, &s->bs, Ctx(KEL_CTX_MB_TYPE), v);
        } else {
            KelPutAeMbTypeI_(&e->cabac, &s->bs, Ctx(KEL_CTX_MB_TYPE), s->ctxIncMbType, v);
        }
    }
    void Trans8x8(const KelMb *a, const KelMb *b, KelUint8 avail, KelUint32 v) {
        KelPutBac_(&e->cabac, &s->bs, Ctx(KEL_CTX_TRANSFORM_8x8) + KelCtxIncTrans8x8ModeFlag_(avail, a, b), v);
    }
    void RemIntra(KelUint32 v) { KelPutAeRemIntra4x4PredMode_(&e->cabac, &s->bs, Ctx(KEL_CTX_INTRA_PRED_MODE + 1), v); }
    void ChromaPred(KelUint32 v) {
        KelPutAeChromaPredMode_(&e->cabac, &s->bs, Ctx(KEL_CTX_INTRA_CHROMA_PRED_MODE), s->ctxIncIntraChromaPredMode, v);
    }
    void SubMbType(KelUint32 v) { KelPutAeSubMbType_(&e->cabac, &s->bs, Ctx(KEL_CTX_SUB_MB_TYPE), v); }
    void RefIdx(KelUint32 part, KelUint32, KelUint32 v) {
        KelPutAeRefIdx_(&e->cabac, &s->bs, Ctx(KEL_CTX_REF_IDX), KelCtxIncRefIdx_(s->refIdxCtxCache, RefPos(part)), v);
    }
    void Mvd(int comp, KelUint32 pos, KelInt32 v) {
        if (comp == 0) {
            KelPutAeMvd_(&e->cabac, &s->bs, Ctx(KEL_CTX_MVD_X), KelCtxIncMvdX_(s->mvdCache, pos), v);
        } else {
            KelPutAeMvd_(&e->cabac, &s->bs, Ctx(KEL_CTX_MVD_Y), KelCtxIncMvdY_(s->mvdCache, pos), v);
        }
    }
    void QpDelta(KelUint32 inc, KelInt32 v) { KelPutAeMbQpDelta_(&e->cabac, &s->bs, Ctx(KEL_CTX_MB_QP_DELTA), inc, v); }
    void Cbp(KelSlice *sl, KelUint32 cbp, bool) {
        KelPutAeCbpLuma_(&e->cabac, &s->bs, Ctx(KEL_CTX_CBP_LUMA), sl->ctxIncCbpLumaA, sl->ctxIncCbpLumaB, cbp & 15);
        KelPutAeCbpChroma_(&e->cabac, &s->bs, Ctx(KEL_CTX_CBP_CHROMA), sl->ctxIncCbpChroma[0], sl->ctxIncCbpChroma[1],
                           cbp >> 4);
    }
};

// Chroma QP of a macroblock QP with the picture's offset. A QP of 0..51 and
// an offset of -12..12 stay within the table, whose entries past 51 repeat
// its value at 51: no clamp.
static_assert(sizeof KelTblQPItoQPC == 51 + 12 + 1 + KelQpOffsetCMax);
static_assert([] {
    for (KelUint32 q = 51 + KelQpOffsetCMax; q < sizeof KelTblQPItoQPC; ++q)
        if (KelTblQPItoQPC[q] != KelTblQPItoQPC[51 + KelQpOffsetCMax]) return false;
    return true;
}());
KelUint8 ChromaQp(KelUint32 qp, KelInt32 offset) {
    const KelUint32 at = static_cast<KelUint32>(static_cast<KelInt32>(qp) + offset + KelQpOffsetCMax);
    KEL_ASSERT(at < sizeof KelTblQPItoQPC);
    return KelTblQPItoQPC[at];
}

// The counts and flags lie in two runs of the record (40 and 27 bytes):
// cleared as five 16-byte stores, the last two of each run overlapping.
static_assert(offsetof(KelMb, nonZero) == offsetof(KelMb, totalCoeff) + sizeof(KelMb::totalCoeff) &&
              offsetof(KelMb, cbfDc) == offsetof(KelMb, cbf) + sizeof(KelMb::cbf));
void ClearCounts(KelMb *mb) {
    static constexpr KelUint8 kZeros[16] = {};
    KelUint8 *bytes = reinterpret_cast<KelUint8 *>(mb);
    constexpr KelSizeT counts = offsetof(KelMb, totalCoeff), countsEnd = offsetof(KelMb, nonZero) + 16;
    constexpr KelSizeT flags = offsetof(KelMb, cbf), flagsEnd = offsetof(KelMb, cbfDc) + 3;
    std::memcpy(bytes + counts, kZeros, 16);
    std::memcpy(bytes + counts + 16, kZeros, 16);
    std::memcpy(bytes + countsEnd - 16, kZeros, 16);
    std::memcpy(bytes + flags, kZeros, 16);
    std::memcpy(bytes + flagsEnd - 16, kZeros, 16);
}

// ---- Residual ----

const KelInt16 *Luma4x4(const Levels &lv, KelUint32 blk) {
    const KelUint32 g = blk / 4, q = blk % 4;
    return lv.y + 64 * g + 32 * (q / 2) + 4 * (q % 2);
}

// The right column (left neighbour) and bottom row (upper neighbour) blocks
// of a macroblock, luma then Cb then Cr.
constexpr KelUint8 kRightColumn[8] = {5, 7, 13, 15, 17, 19, 21, 23};
constexpr KelUint8 kBottomRow[8] = {10, 11, 14, 15, 18, 19, 22, 23};

// Grid positions of the counts of the left neighbour's kRightColumn blocks
// and of the upper neighbour's kBottomRow blocks.
constexpr auto kGridLeft = [] {
    std::array<KelUint8, 8> t{};
    for (KelUint32 k = 0; k < 8; ++k)
        t[k] = static_cast<KelUint8>(k < 4 ? 5 * (k + 1) : (k < 6 ? kelCavlcGridCb : kelCavlcGridCr) + 3 * (k % 2 + 1));
    return t;
}();
constexpr auto kGridUp = [] {
    std::array<KelUint8, 8> t{};
    for (KelUint32 k = 0; k < 8; ++k)
        t[k] = static_cast<KelUint8>(k < 4 ? k + 1 : (k < 6 ? kelCavlcGridCb : kelCavlcGridCr) + k % 2 + 1);
    return t;
}();

// One side of the grid: the counts of neighbour n's edge blocks, 16 each for
// an IPCM neighbour, kelCavlcNoBlock without one.
[[gnu::always_inline]] inline void FillCountSide(KelUint8 *g, const KelMb *n, const std::array<KelUint8, 8> &at, const KelUint8 *blocks) {
    if (n && n->mode != KEL_CODEC_MB_IPCM) {
        for (KelUint32 k = 0; k < 8; ++k) g[at[k]] = n->totalCoeff[blocks[k]];
        return;
    }
    const KelUint8 v = n ? 16 : kelCavlcNoBlock;
    for (KelUint32 k = 0; k < 8; ++k) g[at[k]] = v;
}

// The upper side: the bottom row's blocks lie in pairs (10 11, 14 15, 18 19,
// 22 23) and so do their grid positions (1 2, 3 4, Cb's and Cr's 1 2).
static_assert(kBottomRow[0] + 1 == kBottomRow[1] && kBottomRow[2] + 1 == kBottomRow[3] &&
              kBottomRow[4] + 1 == kBottomRow[5] && kBottomRow[6] + 1 == kBottomRow[7]);
static_assert(kGridUp[0] + 1 == kGridUp[1] && kGridUp[1] + 1 == kGridUp[2] && kGridUp[2] + 1 == kGridUp[3] &&
              kGridUp[4] + 1 == kGridUp[5] && kGridUp[6] + 1 == kGridUp[7]);
[[gnu::always_inline]] inline void FillCountUp(KelUint8 *g, const KelMb *n) {
    if (n && n->mode != KEL_CODEC_MB_IPCM) {
        for (KelUint32 k = 0; k < 8; k += 2) std::memcpy(g + kGridUp[k], n->totalCoeff + kBottomRow[k], 2);
        return;
    }
    FillCountSide(g, n, kGridUp, kBottomRow);
}

// The counts of the neighbours' blocks for the residual writer's nC.
[[gnu::always_inline]] inline void FillCountGrid(KelUint8 *g, const KelMb *mb, KelUint8 nbr, KelUint32 widthMbs) {
    std::memset(g, 0, kelCavlcGridSize);
    FillCountSide(g, (nbr & KEL_MB_AVAIL_LEFT) ? mb - 1 : nullptr, kGridLeft, kRightColumn);
    FillCountUp(g, (nbr & KEL_MB_AVAIL_TOP) ? mb - widthMbs : nullptr);
}

[[gnu::always_inline]] inline void ResidualCavlc(KelCavlcBits *gatherer, const KelH264EncSLyrData *l, KelSlice *s, KelMb *mb, KelUint8 nbr,
                   const Levels &lv, bool i16, bool keepNonZero) {
    KelUint8 g[kelCavlcGridSize];
    FillCountGrid(g, mb, nbr, l->widthMbs);
    // A copy goes to the writer: the caller's gatherer keeps no address
    // taken, and so stays in registers for the header codes before. It is
    // copied field by field: a copy as a whole read the fields' stores back
    // as wider loads, which wait for the stores to complete.
    KelCavlcBits bits;
    KelCavlcBitsCopy(&bits, gatherer);
    KelPutMbResidualCavlc(&bits, KelCavlcMbLevels{lv.y, lv.cb, lv.cr, lv.dcCb, lv.dcCr, lv.dcY}, s->cbpY, s->cbpC,
                          i16, mb->transform8x8 != 0, g, mb->totalCoeff);
    KelCavlcBitsCopy(gatherer, &bits);
    if (keepNonZero) return;
    // Under the 4x4 transform a block's flag is its count: the writer counts
    // the coded groups, and the others' counts and flags stay cleared.
    if (!mb->transform8x8) {
        static_assert(sizeof mb->nonZero == 16 && sizeof mb->totalCoeff >= 16);
        std::memcpy(mb->nonZero, mb->totalCoeff, sizeof mb->nonZero);
        return;
    }
    for (KelUint32 b8 = 0; b8 < 4; ++b8) {
        if (!(s->cbpY >> b8 & 1)) continue;
        const KelUint8 any = mb->totalCoeff[4 * b8] | mb->totalCoeff[4 * b8 + 1] | mb->totalCoeff[4 * b8 + 2] |
                             mb->totalCoeff[4 * b8 + 3];
        for (KelUint32 q = 0; q < 4; ++q) mb->nonZero[4 * b8 + q] = any ? 1 : 0;
    }
}

KelUint32 BlockCabac(KelH264EncSlice *e, int cat, KelUint32 cbfInc, const KelInt16 *coef, KelUint32 pitch,
                     KelUint32 first, KelUint32 last, KelUint8 *count) {
    KelCtxVar *c = e->slice.ctxVars.ctx;
    const Category &k = kCat[cat];
    return KelPutResidualBlockCabac_(&e->cabac, &e->slice.bs, k.cbf >= 0 ? c + k.cbf : nullptr, cbfInc, c + k.sig,
                                     c + k.last, c + k.level, coef, pitch, first, last, count);
}

void ResidualCabac(KelH264EncSlice *e, KelMb *mb, const Levels &lv, bool i16, bool keepNonZero) {
    KelSlice *s = &e->slice;
    KelUint8 n = 0;
    if (i16) mb->cbfDc[0] = static_cast<KelUint8>(BlockCabac(e, 0, s->ctxIncCbfDc[0], lv.dcY, 4, 0, 15, &n));
    for (KelUint32 b8 = 0; b8 < 4; ++b8) {
        if (!(s->cbpY >> b8 & 1)) continue;
        if (mb->transform8x8) {
            BlockCabac(e, 5, 0, lv.y + 64 * b8, 8, 0, 63, &n);
            for (KelUint32 q = 0; q < 4; ++q) {
                const KelUint32 blk = 4 * b8 + q;
                mb->cbf[blk] = 1;
                mb->totalCoeff[blk] = n;
                if (!keepNonZero) mb->nonZero[blk] = n ? 1 : 0;
                const KelUint32 x = kOffsetBlk[blk][0] / 4, y = kOffsetBlk[blk][1] / 4;
                s->cbfGridY[5 * (y + 1) + x + 1] = 1;
            }
            continue;
        }
        for (KelUint32 q = 0; q < 4; ++q) {
            const KelUint32 blk = 4 * b8 + q;
            const KelUint32 x = kOffsetBlk[blk][0] / 4, y = kOffsetBlk[blk][1] / 4;
            const KelUint32 g = 5 * (y + 1) + x + 1;
            const KelUint32 coded =
                BlockCabac(e, i16 ? 1 : 2, KelCtxIncCbf_(s->cbfGridY, g, 5), Luma4x4(lv, blk), 8, i16 ? 1 : 0, 15, &n);
            s->cbfGridY[g] = static_cast<KelUint8>(coded);
            mb->cbf[blk] = static_cast<KelUint8>(coded);
            mb->totalCoeff[blk] = n;
            if (!keepNonZero) mb->nonZero[blk] = n;
        }
    }
    if (s->cbpC == 0) return;
    mb->cbfDc[1] = static_cast<KelUint8>(BlockCabac(e, 3, s->ctxIncCbfDc[1], lv.dcCb, 2, 0, 3, &n));
    mb->cbfDc[2] = static_cast<KelUint8>(BlockCabac(e, 3, s->ctxIncCbfDc[2], lv.dcCr, 2, 0, 3, &n));
    if (s->cbpC < 2) return;
    for (int c = 0; c < 2; ++c) {
        KelUint8 *grid = c == 0 ? s->cbfGridCb : s->cbfGridCr;
        for (KelUint32 b = 0; b < 4; ++b) {
            const KelUint32 g = 3 * ((b >> 1) + 1) + (b & 1) + 1;
            const KelUint32 coded =
                BlockCabac(e, 4, KelCtxIncCbf_(grid, g, 3), (c ? lv.cr : lv.cb) + 16 * b, 4, 1, 15, &n);
            grid[g] = static_cast<KelUint8>(coded);
            mb->cbf[16 + 4 * c + b] = static_cast<KelUint8>(coded);
            mb->totalCoeff[16 + 4 * c + b] = n;
        }
    }
}

// For intra macroblocks a missing neighbour counts as a coded block, as the
// decoder counts it.
void IntraCbfNeighbours(KelSlice *s, KelUint8 nbr) {
    if (!(nbr & KEL_MB_AVAIL_LEFT)) {
        for (int r = 1; r <= 4; ++r) s->cbfGridY[5 * r] = 1;
        for (int r = 1; r <= 2; ++r) s->cbfGridCb[3 * r] = s->cbfGridCr[3 * r] = 1;
        for (auto &t : s->ctxIncCbfDc) t = static_cast<KelUint8>(t + 1);
    }
    if (!(nbr & KEL_MB_AVAIL_TOP)) {
        for (int c = 1; c <= 4; ++c) s->cbfGridY[c] = 1;
        for (int c = 1; c <= 2; ++c) s->cbfGridCb[c] = s->cbfGridCr[c] = 1;
        for (auto &t : s->ctxIncCbfDc) t = static_cast<KelUint8>(t + 2);
    }
}

// P_L0_16x16 (most inter macroblocks): InterPrediction's steps for one
// partition over the whole macroblock, without its partition walk.
template <typename E>
[[gnu::always_inline]] inline void InterPrediction16x16(E &e, KelSlice *s, KelMb *mb, bool enh, bool cabac) {
    const KelH264SliceHeader *h = &s->header;
    KelUint8 f = 0;
    if (enh) {
        f = h->adaptive_motion_prediction_flag ? mb->motionPredFlag[0] : h->default_motion_prediction_flag;
        if (h->adaptive_motion_prediction_flag) e.Flag(&s->ctxVars.ctx[KEL_CTX_MOTION_PRED], f);
    }
    std::memset(mb->motionPredFlag, f, sizeof mb->motionPredFlag);
    const KelUint32 maxRef = h->num_ref_idx_l0_active_minus1;
    const KelUint32 ref = static_cast<KelUint8>(mb->refIdx[0]);
    if (maxRef > 0 && !f) {
        KEL_ASSERT((maxRef > 1 || ref <= 1) && "val <= 1");
        e.RefIdx(0, maxRef, ref);
    }
    for (KelUint32 b = 0; b < 4; ++b) {
        s->refIdxCache[RefPos(b)] = static_cast<KelInt16>(ref);
        if (cabac) s->refIdxCtxCache[RefPos(b)] = static_cast<KelInt16>(f ? 0 : ref);
    }
    const KelMv mvd = mb->mvd[0];
    e.Mvd(0, MvPos(0), mvd.x);
    e.Mvd(1, MvPos(0), mvd.y);
    if (!cabac) return;
    const KelMv size = {static_cast<KelInt16>(mvd.x < 0 ? -mvd.x : mvd.x),
                        static_cast<KelInt16>(mvd.y < 0 ? -mvd.y : mvd.y)};
    for (KelUint32 blk = 0; blk < 16; ++blk) {
        mb->mvd[blk] = mvd;
        s->mvdCache[MvPos(blk)] = size;
    }
}

// Prediction syntax of an inter macroblock (P partitions); in line in the
// macroblock writers, so that the CAVLC gatherer stays in registers.
template <typename E>
[[gnu::always_inline]] inline void InterPrediction(E &e, KelSlice *s, KelMb *mb, bool enh, bool cabac) {
    const KelH264SliceHeader *h = &s->header;
    const KelUint32 v = mb->mbType;
    if (v == 0) return InterPrediction16x16(e, s, mb, enh, cabac);
    const bool p8x8 = v >= 3;
    if (p8x8)
        for (KelUint8 t : mb->subMbType) e.SubMbType(t);
    // Partitions: 8x8 blocks 0, inc, 2 inc, ... below max.
    const KelUint32 numParts = p8x8 ? 4 : tblMaxMvdIdx[v] / tblMvdIdxInc[v];
    auto first = [&](KelUint32 p) -> KelUint32 { return p8x8 ? p : p * tblMvdIdxInc[v]; };
    // The 8x8 blocks of partition p.
    auto covers = [&](KelUint32 p, KelUint32 b) {
        if (p8x8) return b == p;
        if (v == 0) return true;
        if (v == 1) return (b >> 1) == p;  // 16x8: blocks 0, 1 and 2, 3
        return (b & 1) == p;               // 8x16: blocks 0, 2 and 1, 3
    };
    // motion_prediction_flag_l0: coded, or the slice's default.
    KelUint8 mpf[4] = {0, 0, 0, 0};
    for (KelUint32 p = 0; p < numParts && enh; ++p) {
        const KelUint8 f = h->adaptive_motion_prediction_flag ? mb->motionPredFlag[first(p)]
                                                              : h->default_motion_prediction_flag;
        if (h->adaptive_motion_prediction_flag) e.Flag(&s->ctxVars.ctx[KEL_CTX_MOTION_PRED], f);
        for (KelUint32 b = 0; b < 4; ++b)
            if (covers(p, b)) mpf[b] = f;
    }
    std::memcpy(mb->motionPredFlag, mpf, sizeof mpf);
    const KelUint32 maxRef = h->num_ref_idx_l0_active_minus1;
    for (KelUint32 p = 0; p < numParts; ++p) {
        const KelUint32 f = first(p);
        const KelUint32 ref = static_cast<KelUint8>(mb->refIdx[f]);
        if (maxRef > 0 && !mpf[f] && v != 4) {
            KEL_ASSERT((maxRef > 1 || ref <= 1) && "val <= 1");
            e.RefIdx(f, maxRef, ref);
        }
        for (KelUint32 b = 0; b < 4; ++b) {
            if (!covers(p, b)) continue;
            s->refIdxCache[RefPos(b)] = static_cast<KelInt16>(ref);
            if (cabac) s->refIdxCtxCache[RefPos(b)] = static_cast<KelInt16>(mpf[f] || v == 4 ? 0 : ref);
        }
    }
    // Motion vector differences, partition by partition; the sub-partitions
    // of P_8x8 in block order.
    struct Part {
        KelUint32 blk0, w, h;  // first 4x4 block, size in 4x4 blocks
    };
    Part parts[16];
    KelUint32 n = 0;
    if (!p8x8) {
        if (v == 0) parts[n++] = {0, 4, 4};
        if (v == 1) parts[n++] = {0, 4, 2}, parts[n++] = {8, 4, 2};
        if (v == 2) parts[n++] = {0, 2, 4}, parts[n++] = {4, 2, 4};
    } else {
        for (KelUint32 p = 0; p < 4; ++p) {
            const KelUint32 t = mb->subMbType[p];
            const KelUint32 b0 = 4 * p;
            if (t == 0) parts[n++] = {b0, 2, 2};
            if (t == 1) parts[n++] = {b0, 2, 1}, parts[n++] = {b0 + 2, 2, 1};
            if (t == 2) parts[n++] = {b0, 1, 2}, parts[n++] = {b0 + 1, 1, 2};
            if (t == 3)
                for (KelUint32 k = 0; k < 4; ++k) parts[n++] = {b0 + k, 1, 1};
        }
    }
    for (KelUint32 k = 0; k < n; ++k) {
        const Part &pt = parts[k];
        const KelMv mvd = mb->mvd[pt.blk0];
        e.Mvd(0, MvPos(pt.blk0), mvd.x);
        e.Mvd(1, MvPos(pt.blk0), mvd.y);
        if (!cabac) continue;
        // The 4x4 blocks of the partition, column x and row y of the
        // macroblock in 4x4 units.
        const KelUint32 x0 = kOffsetBlk[pt.blk0][0] / 4, y0 = kOffsetBlk[pt.blk0][1] / 4;
        const KelMv size = {static_cast<KelInt16>(mvd.x < 0 ? -mvd.x : mvd.x),
                            static_cast<KelInt16>(mvd.y < 0 ? -mvd.y : mvd.y)};
        for (KelUint32 y = y0; y < y0 + pt.h; ++y) {
            for (KelUint32 x = x0; x < x0 + pt.w; ++x) {
                const KelUint32 blk = 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1);
                mb->mvd[blk] = mvd;
                s->mvdCache[MvPos(blk)] = size;
            }
        }
    }
}

// In line in the writers' out-of-line parts for coded macroblocks: most
// macroblocks of a P picture are skipped, and their path should not pay for
// this one's registers. enh: the layer is an enhancement layer (its
// dependency_id or quality_id not 0).
template <typename E>
[[gnu::always_inline]] inline void WriteMb(E &e, KelH264EncSLyrData *l, KelH264EncSlice *es, KelUint32 mbAddr,
                                           KelUint8 nbr, bool cabac, bool enh, KelUint32 *residualBits) {
    KelSlice *s = &es->slice;
    KelMb *mb = &l->mbList[mbAddr];
    const KelH264SliceHeader *h = &s->header;
    const KelH264Pps *pps = l->pps;
    const KelMb *mbA = (nbr & KEL_MB_AVAIL_LEFT) ? mb - 1 : nullptr;
    const KelMb *mbB = (nbr & KEL_MB_AVAIL_TOP) ? mb - l->widthMbs : nullptr;
    KEL_ASSERT(mb->mode != KEL_CODEC_MB_INTRA8x8 && "mbCurr->mode != KEL_CODEC_MB_INTRA8x8");
    ClearCounts(mb);
    *residualBits = 0;

    const bool baseMode = enh && mb->baseModeFlag;
    if (enh && h->adaptive_base_mode_flag) e.Flag(&s->ctxVars.ctx[KEL_CTX_BASE_MODE + s->ctxIncBaseMode], baseMode);
    const bool isP = KelH264SliceIsP(h);
    const bool intra = !baseMode && mb->mode < KEL_CODEC_MB_INTER;
    const bool i16 = !baseMode && mb->mode == KEL_CODEC_MB_INTRA16x16;
    bool noSub8x8 = true;
    if (!baseMode) {
        if (intra) {
            KelUint32 v = 0;
            if (i16) {
                KEL_ASSERT((s->cbpY == 0 || s->cbpY == 15) && s->cbpC < 3);
                v = 1 + (mb->intraPredModes[0] & 3) + 4u * s->cbpC + (s->cbpY ? 12u : 0u);
            }
            mb->mbType = static_cast<KelUint8>(isP ? v + 5 : v);
            e.MbType(isP, mb->mbType);
            if (cabac) IntraCbfNeighbours(s, nbr);
            if (!i16) {
                mb->transform8x8 = 0;
                if (pps->transform_8x8_mode_flag) e.Trans8x8(mbA, mbB, nbr, 0);
                for (KelUint32 k = 0; k < 16; ++k) {
                    const KelUint8 m = mb->intraPredModes[k];
                    e.Flag(&s->ctxVars.ctx[KEL_CTX_INTRA_PRED_MODE], m >> 7);
                    if (!(m >> 7)) e.RemIntra((m & 0x0F) - ((m >> 6) & 1));
                }
            }
            e.ChromaPred(mb->intraChromaPredMode);
        } else {
            // CABAC has no code for P_8x8ref0: it is P_8x8 with its zero
            // reference indices written.
            if (cabac && mb->mbType == 4) mb->mbType = 3;
            e.MbType(isP, mb->mbType);
            InterPrediction(e, s, mb, enh, cabac);
            noSub8x8 = mb->mbType < 3;
            if (!noSub8x8) {
                noSub8x8 = true;
                for (KelUint8 t : mb->subMbType) noSub8x8 = noSub8x8 && t == 0;
            }
        }
    }
    // residual_prediction_flag
    // residual_prediction_flag; where it is not coded the record takes the
    // value the decoder infers.
    if (enh && h->slice_type != KEL_CODEC_SLICE_EI && (baseMode || mb->mode >= KEL_CODEC_MB_INTER)) {
        if (h->adaptive_residual_prediction_flag) {
            e.Flag(&s->ctxVars.ctx[KEL_CTX_RESIDUAL_PRED + (baseMode ? 0 : 1)], mb->residualPredFlag);
        } else {
            mb->residualPredFlag = h->default_residual_prediction_flag;
        }
    } else {
        mb->residualPredFlag = 0;
    }
    if (h->scan_idx_end < h->scan_idx_start) return;

    const KelUint32 cbp = s->cbpY | static_cast<KelUint32>(s->cbpC) << 4;
    KEL_ASSERT(cbp < 48 && "mbCurr->coded_block_pattern < 48");
    mb->cbp = static_cast<KelUint8>(cbp);
    if (!i16) {
        e.Cbp(s, cbp, intra);
        const bool may8x8 = s->cbpY && pps->transform_8x8_mode_flag && (baseMode || (!intra && noSub8x8));
        if (may8x8) {
            e.Trans8x8(mbA, mbB, nbr, mb->transform8x8);
        } else {
            mb->transform8x8 = 0;
        }
    }
    if (cbp == 0 && !i16) {
        // No residual: no mb_qp_delta; the macroblock keeps the last coded QP.
        mb->transform8x8 = 0;
        mb->mbQpDelta = 0;
        mb->qp = s->qp;
        mb->qpC = ChromaQp(mb->qp, pps->chroma_qp_index_offset);
        es->prevMbQpDeltaCounts = false;
        return;
    }
    KelInt32 d = static_cast<KelInt32>(mb->qp) - s->qp;
    if (d > 25) d -= 52;
    if (d < -26) d += 52;
    mb->mbQpDelta = static_cast<KelInt8>(d);
    e.QpDelta(es->prevMbQpDeltaCounts ? 1 : 0, d);
    s->qp = mb->qp;
    mb->qpC = ChromaQp(mb->qp, pps->chroma_qp_index_offset);
    es->prevMbQpDeltaCounts = d != 0;

    const KelEncResidualWs &w = es->ws;
    const Levels lv = intra ? Levels{w.coefIntraY, w.coefIntraCb, w.coefIntraCr, w.dcIntraCb, w.dcIntraCr, w.dcIntraY}
                            : Levels{w.coefY, w.coefCb, w.coefCr, w.dcCb, w.dcCr, w.dcIntraY};
    // Residual-predicted inter macroblocks of a same-size layer keep the
    // non-zero flags the coder set (deblocking reads the combined residual).
    const bool keepNonZero = !intra && mb->residualPredFlag && l->sMode == KEL_H264_SMODE_OneToOne && enh;
    if constexpr (std::is_same_v<E, Cavlc>) {
        const KelSizeT start = KelCavlcBitsPosition(&e.bits);
        ResidualCavlc(&e.bits, l, s, mb, nbr, lv, i16, keepNonZero);
        *residualBits = static_cast<KelUint32>(KelCavlcBitsPosition(&e.bits) - start);
    } else {
        const KelUint32 before = KelEncCabacBitCount_(&es->cabac, &s->bs, 0);
        ResidualCabac(es, mb, lv, i16, keepNonZero);
        *residualBits = KelEncCabacBitCount_(&es->cabac, &s->bs, 0) - before;
    }
}

// What a P_Skip macroblock leaves in its record.
void SkipRecord(KelH264EncSLyrData *l, KelH264EncSlice *es, KelMb *mb, bool cabac) {
    KelSlice *s = &es->slice;
    mb->qp = s->qp;
    mb->qpC = ChromaQp(mb->qp, l->pps->chroma_qp_index_offset);
    mb->mbQpDelta = 0;
    mb->cbp = 0;
    ClearCounts(mb);
    es->prevMbQpDeltaCounts = false;
    if (!cabac) return;
    mb->intraChromaPredMode = 0;
    mb->transform8x8 = 0;
    mb->baseModeFlag = 0;
    mb->residualPredFlag = 0;
    std::memset(mb->motionPredFlag, 0, sizeof mb->motionPredFlag);
    std::memset(mb->refIdx, 0, sizeof mb->refIdx);
    std::memset(mb->mvd, 0, sizeof mb->mvd);
}

[[gnu::noinline]] void WriteMbCabac(Cabac &e, KelH264EncSLyrData *l, KelH264EncSlice *es, KelUint32 mbAddr,
                                    KelUint8 nbr, KelUint32 *residualBits) {
    WriteMb(e, l, es, mbAddr, nbr, true, l->nalHeader.dependency_id || l->nalHeader.quality_id, residualBits);
}

}  // namespace

namespace {

// A coded macroblock of a CAVLC slice, after the skip run before it: one
// copy for the base layer, without the enhancement layers' syntax, and one
// for those (the layers are written one after another, so that only one of
// the two is in use at a time).
template <bool kEnh>
[[gnu::noinline]] KelUint32 PutCodedMbCavlc(KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelUint8 nbrFlags,
                                            KelUint32 mbAddr, KelUint32 *residualBitsOut, KelBitstream *checkpoint,
                                            KelUint32 *skipRun) {
    KelSlice *s = &slice->slice;
    const KelSizeT start = s->bs.bitPosition;
    Cavlc e;
    KelCavlcBitsStart(&e.bits, &s->bs);
    // The skip run is gathered with the macroblock: the checkpoint after it
    // is the stream moved past its code.
    // (Null: the caller keeps its own.)
    if (checkpoint) *checkpoint = s->bs;
    if (KelH264SliceIsP(&s->header)) {
        KelCavlcBitsPutUe(&e.bits, static_cast<KelUint16>(*skipRun));
        if (checkpoint && *skipRun != 0) KelBitstreamSetPosition_(checkpoint, KelCavlcBitsPosition(&e.bits));
        *skipRun = 0;
    }
    WriteMb(e, layer, slice, mbAddr, nbrFlags, false, kEnh, residualBitsOut);
    KelCavlcBitsFlush(&e.bits);
    return static_cast<KelUint32>(s->bs.bitPosition - start);
}

}  // namespace

// Most macroblocks of a P picture are skipped: their path stays short.
KelUint32 KelPutMbDataCavlc(KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelUint8 nbrFlags, KelUint32 mbAddr,
                            KelUint32 *residualBitsOut, KelBitstream *checkpoint, KelUint32 *skipRun) {
    KelMb *mb = &layer->mbList[mbAddr];
    *residualBitsOut = 0;
    if (mb->mode != KEL_CODEC_MB_PSKIP) {
        if (layer->nalHeader.dependency_id || layer->nalHeader.quality_id)
            return PutCodedMbCavlc<true>(layer, slice, nbrFlags, mbAddr, residualBitsOut, checkpoint, skipRun);
        return PutCodedMbCavlc<false>(layer, slice, nbrFlags, mbAddr, residualBitsOut, checkpoint, skipRun);
    }
    KEL_ASSERT(KelH264SliceIsP(&slice->slice.header));
    ++*skipRun;
    SkipRecord(layer, slice, mb, false);
    return 1;
}

KelUint32 KelPutMbDataCabac(KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelUint8 nbrFlags, KelUint32 mbAddr,
                            KelUint32 *residualBitsOut) {
    KelSlice *s = &slice->slice;
    KelMb *mb = &layer->mbList[mbAddr];
    *residualBitsOut = 0;
    const KelUint32 before = KelEncCabacBitCount_(&slice->cabac, &s->bs, 0);
    // A skipped macroblock (most of a P picture's) reads only its skip
    // flag's context; the others the rest of the neighbour contexts.
    if (KelH264SliceIsP(&s->header)) {
        const bool skip = mb->mode == KEL_CODEC_MB_PSKIP;
        s->ctxIncSkip = KelCabacCtxIncSkip(mb, nbrFlags, layer->widthMbs);
        KelPutBac_(&slice->cabac, &s->bs, &s->ctxVars.ctx[KEL_CTX_MB_SKIP + s->ctxIncSkip], skip);
        if (skip) {
            SkipRecord(layer, slice, mb, true);
            return 0;
        }
    }
    KelInitNeighborMbCabacCtx(mb, nbrFlags, layer->widthMbs, s);
    Cabac e{slice, s};
    WriteMbCabac(e, layer, slice, mbAddr, nbrFlags, residualBitsOut);
    return KelEncCabacBitCount_(&slice->cabac, &s->bs, 0) - before;
}
