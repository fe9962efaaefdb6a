/*
 * Reads the syntax of one coded macroblock and leaves two results: the prediction data in the
 * layer's macroblock record, and the residual levels or I_PCM samples in the slice's buffers. One
 * template, Parse, holds the syntax order. It draws values from a small reader type, Cavlc or
 * Cabac, that hides the entropy coding, and both readers advance the slice's own bitstream. The
 * neighbour caches in the slice are input and output at once: the slice loop fills their borders,
 * and Parse writes the current blocks into them so that later partitions are predicted from
 * earlier ones. The running quantiser s->qp also passes through here from macroblock to
 * macroblock.
 */
#include "Kel/Video/H264/Codec/Decoder/KelH264DecMbLayer.h"

#include <cstring>
#include <type_traits>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Common/KelH264VlcTables.h"
#include "Kel/Video/H264/Codec/Common/KelMvPred.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecCabac.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSyntax.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSyntaxReader_.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecVlc.h"

namespace {

constexpr KelUint32 kMaxMbTypeI = 25;
// P slices number their five inter types 0 to 4 and put the 26 intra types after them, so 5 + 25 =
// 30 is I_PCM there.
constexpr KelUint32 kMaxMbTypeP = 30;
constexpr KelUint32 kIPcm = 25;

// Cache slots of a 4x4 block (rows of 6 vectors) and of an 8x8 partition
// (rows of 4 reference indices).
KelUint32 MvPos(KelUint32 blk) { return KelTblMVAIdx[blk] + 1u; }
// Row 0 and column 0 of the cache belong to the neighbours, so partitions 0, 1, 2 and 3 land in
// slots 5, 6, 9 and 10.
KelUint32 RefPos(KelUint32 part) { return 5 + (part & 1) + 4 * (part >> 1); }

// Entries (8x8 blocks) each partition of an inter mb_type covers.
struct Shape {
    KelUint32 numParts;
    KelUint8 blocks[4][4];  // 8x8 blocks covered, 0xFF after the last
};
// Indexed by mb_type for 0 to 2, while types 3 and 4 share the last entry. The first block of a
// partition's list is the one whose flag and reference index stand for the whole partition in
// Parse.
constexpr Shape kShapes[4] = {
    {1, {{0, 1, 2, 3}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}}},
    {2, {{0, 1, 0xFF, 0xFF}, {2, 3, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}}},
    {2, {{0, 2, 0xFF, 0xFF}, {1, 3, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}}},
    {4, {{0, 0xFF, 0xFF, 0xFF}, {1, 0xFF, 0xFF, 0xFF}, {2, 0xFF, 0xFF, 0xFF}, {3, 0xFF, 0xFF, 0xFF}}},
};

// Block-scan index of each luma 4x4 block in raster order.
constexpr KelUint8 kBlkOfRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// Top-left sample (column, row) of each luma 4x4 block in block-scan order.
constexpr KelUint8 kOffsetBlk[16][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4},  {8, 0},  {12, 0}, {8, 4},  {12, 4},
                                        {0, 8}, {4, 8}, {0, 12}, {4, 12}, {8, 8}, {12, 8}, {8, 12}, {12, 12}};

// Returns false so that a bool function can return it directly. Parse, which returns a count,
// writes "return Fail(...), 0" to log and still yield 0.
bool Fail(const char *why) {
    KEL_LOG_DEBUG(KelLogH264Decoder, "%s", why);
    return false;
}

// ---- Entropy modes: the same syntax, read two ways ----

struct Cavlc {
    // Must stay declared before r, whose initialiser uses it. The reader works on the slice's
    // bitstream itself, so the residual functions, which take &s->bs, carry on exactly where the
    // syntax elements stopped.
    KelSlice *s;
    KelH264DecReader_ r{&s->bs};

    bool Flag(KelCtxVar *) { return r.Flag(); }
    // The limit given here is far above any valid type; Parse compares the value with the maximum
    // for the slice type.
    KelUint32 MbType(bool) { return r.Ue(UINT32_MAX - 1); }
    KelUint32 Trans8x8(const KelMb *, const KelMb *, KelUint8) { return r.Flag(); }
    KelUint32 RemIntra() { return r.U(3); }
    KelUint32 ChromaPred() { return r.Ue(3); }
    KelUint32 SubMbType() { return r.Ue(UINT32_MAX - 1); }
    KelUint32 RefIdx(KelUint32, KelUint32 maxRef) {
        // With two references in the list the index is a single inverted bit: 1 means index 0 and
        // 0 means index 1. Longer lists use an Exp-Golomb code, which Parse checks against maxRef.
        if (maxRef == 1) return r.Flag() ? 0 : 1;
        return r.Ue(UINT32_MAX - 1);
    }
    // The range is that of 16 bits, so Parse can narrow the difference to KelInt16 without
    // changing it.
    KelInt32 Mvd(int, KelUint32) { return r.Se(-0x8000, 0x7FFF); }
    KelInt32 QpDelta(KelUint32) { return r.Se(-26, 25); }
    bool Good() { return r.Good(); }
};

// Takes the arguments that Cavlc ignores, because here the context of an element depends on the
// neighbours. Some increments were computed into the slice before the call; those for reference
// indices and vector differences are worked out from caches that Parse updates as it goes.
struct Cabac {
    KelSlice *s;
    KelCtxVar *Ctx(int slot) { return &s->ctxVars.ctx[slot]; }

    bool Flag(KelCtxVar *ctx) { return KelGetBac_(&s->cabac, &s->bs, ctx); }
    KelUint32 MbType(bool isP) {
        return isP ? KelGetAeMbTypeP_(&s->cabac, &s->bs, Ctx(KEL_CTX_MB_TYPE))
                   : KelGetAeMbTypeI_(&s->cabac, &s->bs, Ctx(KEL_CTX_MB_TYPE), s->ctxIncMbType);
    }
    KelUint32 Trans8x8(const KelMb *a, const KelMb *b, KelUint8 avail) {
        return KelGetAeTrans8x8ModeFlag_(&s->cabac, &s->bs, Ctx(KEL_CTX_TRANSFORM_8x8),
                                         KelCtxIncTrans8x8ModeFlag_(avail, a, b));
    }
    // The context right after the one Parse uses for the preceding prev_intra_pred_mode flag.
    KelUint32 RemIntra() { return KelGetAeRemIntra4x4PredMode_(&s->cabac, &s->bs, Ctx(KEL_CTX_INTRA_PRED_MODE + 1)); }
    KelUint32 ChromaPred() {
        return KelGetAeChromaPredMode_(&s->cabac, &s->bs, Ctx(KEL_CTX_INTRA_CHROMA_PRED_MODE),
                                       s->ctxIncIntraChromaPredMode);
    }
    KelUint32 SubMbType() { return KelGetAeSubMbType_(&s->cabac, &s->bs, Ctx(KEL_CTX_SUB_MB_TYPE)); }
    KelUint32 RefIdx(KelUint32 part, KelUint32) {
        return KelGetAeRefIdx_(&s->cabac, &s->bs, Ctx(KEL_CTX_REF_IDX), KelCtxIncRefIdx_(s->refIdxCtxCache, RefPos(part)));
    }
    KelInt32 Mvd(int comp, KelUint32 pos) {
        // The increment comes from the differences of neighbouring blocks at pos, so the cache
        // must already hold the earlier partitions of this macroblock.
        return comp == 0 ? KelGetAeMvd_(&s->cabac, &s->bs, Ctx(KEL_CTX_MVD_X), KelCtxIncMvdX_(s->mvdCache, pos))
                         : KelGetAeMvd_(&s->cabac, &s->bs, Ctx(KEL_CTX_MVD_Y), KelCtxIncMvdY_(s->mvdCache, pos));
    }
    KelInt32 QpDelta(KelUint32 inc) {
        const KelInt32 d = KelGetAeMbQpDelta_(&s->cabac, &s->bs, Ctx(KEL_CTX_MB_QP_DELTA), inc);
        // Folds an out-of-range value into the same marker as a failed read, which leaves Parse a
        // single value to test.
        return d == kelCabacBadQpDelta || d < -26 || d > 25 ? kelCabacBadQpDelta : d;
    }
    bool Good() { return !KelH264PastEnd_(&s->bs); }
};

// ---- Residual ----

KelInt16 *LumaAt(KelSlice *s, KelUint32 col, KelUint32 row) { return &s->lumaLevels[0][0] + col + 16 * row; }
KelInt16 *ChromaAt(KelSlice *s, int c, KelUint32 b) {
    KelInt16 *plane = c == 0 ? &s->chromaLevelsU[0][0] : &s->chromaLevelsV[0][0];
    // Block 3, for example, starts at 4 + 32 = 36, which is column 4 of row 4 at pitch 8.
    return plane + 4 * (b & 1) + 32 * (b >> 1);
}

// Blocks that the coded block pattern leaves out are not written by ResidualCavlc, yet
// reconstruction copies or scales whole macroblocks of levels for other layers. Without clearing,
// levels of the previous macroblock would show up there.
void ClearLevels(KelSlice *s) {
    std::memset(s->lumaLevels, 0, sizeof s->lumaLevels);
    std::memset(s->chromaLevelsU, 0, sizeof s->chromaLevelsU);
    std::memset(s->chromaLevelsV, 0, sizeof s->chromaLevelsV);
    std::memset(s->dcY, 0, sizeof s->dcY);
    std::memset(s->dcU, 0, sizeof s->dcU);
    std::memset(s->dcV, 0, sizeof s->dcV);
}

// nC class of a block from its neighbours' counts.
KelUint32 NcClass(const KelH264DecSLyrData *l, const KelSlice *s, KelUint32 mbAddr, KelUint32 blk) {
    // A block on the macroblock's edge takes its neighbour from the next macroblock, an inner
    // block from the current one. The subtraction takes no account of picture borders, so the
    // result only means something together with the availability in blkNeighbors.
    const KelUint32 mbA = KelTblOffsetMbBlkLeft[blk] ? mbAddr - 1 : mbAddr;
    const KelUint32 mbB = KelTblOffsetMbBlkUp[blk] ? mbAddr - l->mbWidth : mbAddr;
    return KelNcIdx_(s->blkNeighbors[blk], mbA, mbB, l->mbs, blk);
}

bool ResidualCavlc(KelH264DecSLyrData *l, KelSlice *s, KelUint32 mbAddr, KelMb *mb) {
    KelBitstream *bs = &s->bs;
    const bool i16 = mb->mode == KEL_CODEC_MB_INTRA16x16;
    KelUint8 tc = 0;
    // The Intra 16x16 DC block uses the nC class of block 0, and its count is not kept: the AC
    // blocks that follow store their own counts in totalCoeff.
    if (i16 && !KelGetResidualBlockCavlc(bs, s->dcY, 4, 0, 15, NcClass(l, s, mbAddr, 0), &tc, false, 0)) return false;
    for (KelUint32 b8 = 0; b8 < 4; ++b8) {
        if (!(s->cbpY >> b8 & 1)) continue;
        for (KelUint32 q = 0; q < 4; ++q) {
            const KelUint32 blk = 4 * b8 + q;
            // With the 8x8 transform, the four coded blocks are interleaved parts of one 8x8
            // block, so they share its corner as destination and q tells them apart. Otherwise
            // block 14, say, goes to column 8, row 12.
            KelInt16 *dst = mb->transform8x8 ? LumaAt(s, 8 * (b8 & 1), 8 * (b8 >> 1))
                                             : LumaAt(s, kOffsetBlk[blk][0], kOffsetBlk[blk][1]);
            // Intra 16x16 blocks start at coefficient 1, since position 0 was sent in the DC
            // block.
            if (!KelGetResidualBlockCavlc(bs, dst, 16, i16 ? 1 : 0, 15, NcClass(l, s, mbAddr, blk), &tc,
                                          mb->transform8x8, q))
                return false;
            // Has to be stored before the next block is read, because NcClass looks up counts of
            // earlier blocks in this same record.
            mb->totalCoeff[blk] = tc;
        }
        if (mb->transform8x8) {
            // One transform covers the four blocks, so nonZero marks them together for deblocking,
            // while totalCoeff keeps the separate counts that later nC classes need.
            const KelUint8 any = mb->totalCoeff[4 * b8] | mb->totalCoeff[4 * b8 + 1] | mb->totalCoeff[4 * b8 + 2] |
                                 mb->totalCoeff[4 * b8 + 3];
            for (KelUint32 q = 0; q < 4; ++q) mb->nonZero[4 * b8 + q] = any ? 1 : 0;
        } else {
            for (KelUint32 q = 0; q < 4; ++q) mb->nonZero[4 * b8 + q] = mb->totalCoeff[4 * b8 + q];
        }
    }
    if (s->cbpC == 0) return true;
    // Chroma DC has a fixed class, 4, instead of one derived from neighbours. A cbpC of 1 stops
    // after these two blocks; 2 adds the AC blocks.
    if (!KelGetResidualBlockCavlc(bs, s->dcU, 2, 0, 3, 4, &tc, false, 0)) return false;
    if (!KelGetResidualBlockCavlc(bs, s->dcV, 2, 0, 3, 4, &tc, false, 0)) return false;
    if (s->cbpC < 2) return true;
    for (int c = 0; c < 2; ++c)
        for (KelUint32 b = 0; b < 4; ++b) {
            // Cb blocks are numbered 16 to 19 and Cr blocks 20 to 23, after the 16 luma blocks.
            const KelUint32 blk = 16 + 4 * c + b;
            if (!KelGetResidualBlockCavlc(bs, ChromaAt(s, c, b), 8, 1, 15, NcClass(l, s, mbAddr, blk), &tc, false, 0))
                return false;
            mb->totalCoeff[blk] = tc;
        }
    return true;
}

// For intra macroblocks a missing neighbour counts as a coded block.
void IntraCbfNeighbours(KelSlice *s, KelUint8 nbr) {
    // The grids are 5 wide for luma and 3 wide for chroma, with the left neighbours in column 0
    // and the upper ones in row 0. In the DC increments left weighs 1 and top weighs 2; they are
    // added, not set, so this may run only once per macroblock.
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

// I_PCM: alignment, then 384 samples into the coefficient buffers.
KelUint32 ReadPcm(KelSlice *s, KelMb *mb) {
    KelBitstream *bs = &s->bs;
    const KelUint32 align = KelGetAlignBits(bs, 8);
    mb->mode = KEL_CODEC_MB_IPCM;
    for (KelUint32 i = 0; i < 256; ++i) *LumaAt(s, i % 16, i / 16) = static_cast<KelInt16>(KelGetBits(bs, 8));
    for (int c = 0; c < 2; ++c) {
        KelInt16 *plane = c == 0 ? &s->chromaLevelsU[0][0] : &s->chromaLevelsV[0][0];
        for (KelUint32 i = 0; i < 64; ++i) plane[i] = static_cast<KelInt16>(KelGetBits(bs, 8));
    }
    // Later macroblocks take contexts and nC classes from this record, so an I_PCM macroblock has
    // to look fully coded: 16 coefficients per block, coded flags set, and a pattern of 0x2F,
    // which is luma 15 with chroma 2.
    std::memset(mb->totalCoeff, 16, sizeof mb->totalCoeff);
    std::memset(mb->nonZero, 16, sizeof mb->nonZero);
    std::memset(mb->cbf, 1, sizeof mb->cbf);
    std::memset(mb->cbfDc, 1, sizeof mb->cbfDc);
    mb->cbp = 0x2F;
    // Checked once after the samples have been read; the 0 becomes a failure in Parse. The 3072
    // below is 384 samples of 8 bits.
    if (KelH264PastEnd_(bs)) return 0;
    return 3072 + align;
}

// Reads elements in bitstream order, and many of them decide whether later ones are present, so
// statements that call e cannot be reordered. A failure returns 0 at once and leaves the record
// and caches partly filled.
template <typename E>
KelUint32 Parse(E &e, KelH264DecSLyrData *l, KelSlice *s, KelUint32 mbAddr, KelUint8 nbr, bool cabac) {
    KelMb *mb = &l->mbs[mbAddr];
    const KelH264SliceHeader *h = &s->header;
    const KelH264Pps *pps = l->pps;
    const bool enh = l->nalHeader.dependency_id || l->nalHeader.quality_id;
    const KelSizeT start = s->bs.bitPosition;
    const KelMb *mbA = (nbr & KEL_MB_AVAIL_LEFT) ? mb - 1 : nullptr;
    const KelMb *mbB = (nbr & KEL_MB_AVAIL_TOP) ? mb - l->mbWidth : nullptr;

    // Motion from inter-layer prediction stays in the record of enhancement
    // macroblocks; everything else is filled here.
    KelMv keepMv[16];
    KelInt8 keepRef[4];
    KelUint8 keepSub[4];
    // KelMbReset_ would wipe what inter-layer prediction put here, so it is saved first. Vectors
    // and reference indices come back for enhancement macroblocks at once, the sub-types only in
    // base mode.
    std::memcpy(keepMv, mb->mv, sizeof keepMv);
    std::memcpy(keepRef, mb->refIdx, sizeof keepRef);
    std::memcpy(keepSub, mb->subMbType, sizeof keepSub);
    KelMbReset_(mb);
    if (enh) {
        std::memcpy(mb->mv, keepMv, sizeof keepMv);
        std::memcpy(mb->refIdx, keepRef, sizeof keepRef);
    }
    std::memset(mb->motionPredFlag, 0, sizeof mb->motionPredFlag);
    s->cbpY = s->cbpC = 0;
    ClearLevels(s);

    bool baseMode = false;
    if (enh) {
        baseMode = h->adaptive_base_mode_flag ? e.Flag(&s->ctxVars.ctx[KEL_CTX_BASE_MODE + s->ctxIncBaseMode])
                                              : h->default_base_mode_flag;
        if (baseMode && !l->lower) return Fail("Invalid set of base_mode_flag when there is no base layer"), 0;
    }
    // In base mode there is no mb_type to read; partitioning and motion are those already in the
    // record.
    mb->baseModeFlag = baseMode;
    const bool isP = KelH264SliceIsP(h);
    bool p8x8AllZero = true;
    if (baseMode) {
        // The inferred partitioning stays too: a layer above infers its own
        // from it, and the deblocking of that layer compares motion across
        // the partitions' edges.
        std::memcpy(mb->subMbType, keepSub, sizeof keepSub);
        std::memset(mb->motionPredFlag, 1, sizeof mb->motionPredFlag);
    } else {
        KelUint32 v = e.MbType(isP);
        if (!e.Good()) return Fail("Invalid mb_type"), 0;
        if (v > (isP ? kMaxMbTypeP : kMaxMbTypeI)) return Fail("Invalid mb_type value"), 0;
        // Stores the number as coded. In a P slice an intra macroblock therefore keeps its offset
        // of 5 in mbType, while v below is reduced to the I-slice numbering.
        mb->mbType = static_cast<KelUint8>(v);
        const bool intra = !isP || v >= 5;
        if (intra) {
            if (isP) v -= 5;
            if (cabac && (v == 0 || v != kIPcm)) IntraCbfNeighbours(s, nbr);
            if (v == kIPcm) {
                const KelUint32 bits = ReadPcm(s, mb);
                // The arithmetic decoder has to start afresh after the raw samples, at the
                // bitstream position where they end.
                if (cabac) KelDecCabacInit_(&s->cabac, &s->bs);
                return bits ? bits : (Fail("Invalid coefficient bits"), 0);
            }
            if (v == 0) {
                // Comes before the prediction modes because it sets how many follow: 4 for 8x8
                // blocks, 16 for 4x4 blocks.
                mb->transform8x8 = pps->transform_8x8_mode_flag ? static_cast<KelUint8>(e.Trans8x8(mbA, mbB, nbr)) : 0;
                mb->mode = mb->transform8x8 ? KEL_CODEC_MB_INTRA8x8 : KEL_CODEC_MB_INTRA4x4;
                const KelUint32 n = mb->transform8x8 ? 4 : 16;
                for (KelUint32 k = 0; k < n; ++k) {
                    const KelUint32 prev = e.Flag(&s->ctxVars.ctx[KEL_CTX_INTRA_PRED_MODE]);
                    // 0x80 stands for "use the predicted mode"; the remaining modes are 3-bit
                    // values and cannot collide with it. Reconstruction turns these coded forms
                    // into real modes, since the prediction needs the neighbours' resolved modes.
                    mb->intraPredModes[k] = static_cast<KelUint8>(prev ? 0x80 : e.RemIntra());
                }
            } else {
                mb->mode = KEL_CODEC_MB_INTRA16x16;
                // Types 1 to 24 pack three values. Type 18 gives prediction mode 17 & 3 = 1, luma
                // pattern 15 because it is above 12, and chroma pattern (18 - 13) >> 2 = 1.
                mb->intraPredModes[0] = static_cast<KelUint8>((v - 1) & 3);
                s->cbpY = v > 12 ? 15 : 0;
                s->cbpC = static_cast<KelUint8>((v > 12 ? v - 13 : v - 1) >> 2);
            }
            mb->intraChromaPredMode = static_cast<KelUint8>(e.ChromaPred());
            // 0xFF reads as -1 in these signed fields, meaning no reference.
            std::memset(mb->refIdx, 0xFF, sizeof mb->refIdx);
        } else {
            mb->mode = KEL_CODEC_MB_P;
            const bool p8x8 = v >= 3;
            const Shape &shape = kShapes[p8x8 ? 3 : v];
            if (p8x8)
                for (KelUint8 &t : mb->subMbType) {
                    const KelUint32 st = e.SubMbType();
                    if (st > 3) return Fail("Invalid sub_mb_type value"), 0;
                    t = static_cast<KelUint8>(st);
                    // Remembers whether the partitions all stay 8x8; with smaller ones the 8x8
                    // transform flag is not read further down.
                    p8x8AllZero = p8x8AllZero && st == 0;
                }
            KelUint8 mpf[4] = {0, 0, 0, 0};
            // The motion prediction flags of the partitions come first, then their reference
            // indices, then their vector differences. That is why there are separate loops over
            // the same partitions.
            for (KelUint32 p = 0; p < shape.numParts; ++p) {
                KelUint8 f = 0;
                if (enh) f = h->adaptive_motion_prediction_flag ? static_cast<KelUint8>(e.Flag(&s->ctxVars.ctx[KEL_CTX_MOTION_PRED]))
                                                                : h->default_motion_prediction_flag;
                for (KelUint8 b : shape.blocks[p])
                    if (b != 0xFF) mpf[b] = f;
            }
            std::memcpy(mb->motionPredFlag, mpf, sizeof mpf);
            const KelUint32 maxRef = h->num_ref_idx_l0_active_minus1;
            for (KelUint32 p = 0; p < shape.numParts; ++p) {
                const KelUint8 first = shape.blocks[p][0];
                // With motion prediction the index is the one restored from the lower layer's
                // motion. Otherwise it stays 0 when the list has one entry or the type is 4, as no
                // index is sent in those cases.
                KelUint32 ref = mpf[first] ? static_cast<KelUint8>(mb->refIdx[first]) : 0;
                if (maxRef > 0 && !mpf[first] && v != 4) {
                    ref = e.RefIdx(first, maxRef);
                    if (ref > maxRef) return Fail("Invalid ref_idx_l0 value"), 0;
                }
                for (KelUint8 b : shape.blocks[p]) {
                    if (b == 0xFF) continue;
                    mb->refIdx[b] = static_cast<KelInt8>(ref);
                    s->refIdxCache[RefPos(b)] = static_cast<KelInt16>(ref);
                    // A partition with a predicted reference counts as index 0 for the contexts of
                    // later indices, whatever it really refers to; refIdxCache keeps the reference
                    // used for vector prediction.
                    if (cabac) s->refIdxCtxCache[RefPos(b)] = static_cast<KelInt16>(mpf[first] ? 0 : ref);
                }
            }
            // Motion vector differences, partition by partition (sub-partitions
            // of P_8x8 in block order).
            struct Part {
                KelUint32 shape, part, sub, cOffset, w, h;  // w, h in 4x4 blocks
            };
            // Four 8x8 partitions split into four blocks each give the maximum of 16 entries.
            Part parts[16];
            KelUint32 numParts = 0;
            if (!p8x8) {
                for (KelUint32 p = 0; p < shape.numParts; ++p) {
                    if (v == 0) parts[numParts++] = {0, 0, 0, 0, 4, 4};
                    // part is the number of the partition's first 8x8 block, so that 4 * part +
                    // sub is its first 4x4 block: the lower 16x8 half has part 2 and starts at
                    // block 8.
                    if (v == 1) parts[numParts++] = {KEL_MVP_SHAPE_16x8, 2 * p, 0, 0, 4, 2};
                    if (v == 2) parts[numParts++] = {KEL_MVP_SHAPE_8x16, p, 0, 1, 2, 4};
                }
            } else {
                for (KelUint32 p = 0; p < 4; ++p) {
                    switch (mb->subMbType[p]) {
                    case 0: parts[numParts++] = {3, p, 0, 1, 2, 2}; break;
                    case 1:
                        // Two 8x4 halves start at sub-blocks 0 and 2. In partition 2 those are
                        // blocks 8 and 10, each two blocks wide and one high.
                        parts[numParts++] = {4, p, 0, 1, 2, 1};
                        parts[numParts++] = {4, p, 2, 1, 2, 1};
                        break;
                    case 2:
                        parts[numParts++] = {5, p, 0, 0, 1, 2};
                        parts[numParts++] = {5, p, 1, 0, 1, 2};
                        break;
                    default:
                        for (KelUint32 k = 0; k < 4; ++k) parts[numParts++] = {6, p, k, 0, 1, 1};
                    }
                }
            }
            // Order matters: the prediction for a partition reads vectors that earlier rounds
            // wrote to mvCache. The reference indices of the whole macroblock are already in place
            // by now.
            for (KelUint32 k = 0; k < numParts; ++k) {
                const Part &pt = parts[k];
                const KelUint32 blk0 = 4 * pt.part + pt.sub;
                const KelUint32 p8 = blk0 / 4;
                KelMv mvd;
                mvd.x = static_cast<KelInt16>(e.Mvd(0, MvPos(blk0)));
                // Both components are read before mvdCache changes, so their contexts depend only
                // on earlier partitions.
                mvd.y = static_cast<KelInt16>(e.Mvd(1, MvPos(blk0)));
                KelMv pred;
                if (mpf[p8]) {
                    // Still the inter-layer vector, because partitions do not overlap and this one
                    // has not been written yet.
                    pred = mb->mv[blk0];
                } else if (pt.shape == 0) {
                    KelDeriveMVP16x16(s->mvCache, s->refIdxCache, mb->refIdx[0], &pred);
                } else {
                    KelDeriveMVP(s->mvCache, s->refIdxCache, pt.shape, mb->refIdx[p8], pt.part, pt.sub, pt.cOffset, &pred);
                }
                KelMv mv = pred;
                KelMvAddDiff_(&mv, &mvd);
                // Every 4x4 block the partition covers, row by row.
                const KelUint32 x0 = kOffsetBlk[blk0][0] / 4, y0 = kOffsetBlk[blk0][1] / 4;
                for (KelUint32 y = y0; y < y0 + pt.h; ++y)
                    for (KelUint32 x = x0; x < x0 + pt.w; ++x) {
                        // The loops run in raster order but the record is in block-scan order. A
                        // partition of 2 by 1 from block 10 has x0 = 0 and y0 = 3, and raster
                        // entries 12 and 13 map to blocks 10 and 11.
                        const KelUint32 blk = kBlkOfRaster[4 * y + x];
                        mb->mv[blk] = mv;
                        mb->mvd[blk] = mvd;
                        s->mvCache[MvPos(blk)] = mv;
                        if (cabac)
                            s->mvdCache[MvPos(blk)] = {static_cast<KelInt16>(mvd.x < 0 ? -mvd.x : mvd.x),
                                                       static_cast<KelInt16>(mvd.y < 0 ? -mvd.y : mvd.y)};
                    }
                if (!e.Good()) return Fail("Invalid motion vector difference"), 0;
            }
        }
    }

    // residual_prediction_flag
    KelUint8 rpf = 0;
    if (enh && h->slice_type != KEL_CODEC_SLICE_EI && (baseMode || mb->mode >= KEL_CODEC_MB_INTER)) {
        rpf = h->adaptive_residual_prediction_flag
                  ? static_cast<KelUint8>(e.Flag(&s->ctxVars.ctx[KEL_CTX_RESIDUAL_PRED + (baseMode ? 0 : 1)]))
                  : h->default_residual_prediction_flag;
        if (!baseMode && mb->mode < KEL_CODEC_MB_INTER) rpf = 0;
        if (rpf && !l->lower) return Fail("Invalid set residual_prediction_flag when there is no base layer"), 0;
    }
    mb->residualPredFlag = rpf;
    if (h->scan_idx_end < h->scan_idx_start) return e.Good() ? static_cast<KelUint32>(s->bs.bitPosition - start) : 0;

    // Intra 16x16 has its pattern inside mb_type, so nothing is read for it here.
    if (mb->mode != KEL_CODEC_MB_INTRA16x16 || baseMode) {
        const bool intraColumn = !baseMode && mb->mode <= KEL_CODEC_MB_INTRA8x8;
        KelUint32 cbp = 0;
        // Decided at compile time, since each branch uses members that only its own reader type
        // has.
        if constexpr (std::is_same_v<E, Cabac>) {
            Cabac *c = &e;
            cbp = KelGetAeCbpLuma_(&s->cabac, &s->bs, c->Ctx(KEL_CTX_CBP_LUMA), s->ctxIncCbpLumaA, s->ctxIncCbpLumaB);
            cbp |= KelGetAeCbpChroma_(&s->cabac, &s->bs, c->Ctx(KEL_CTX_CBP_CHROMA), s->ctxIncCbpChroma[0],
                                      s->ctxIncCbpChroma[1])
                   << 4;
        } else {
            Cavlc *c = &e;
            KelUint32 k = c->r.Ue(UINT32_MAX - 1);
            if (k > 47) return Fail("Invalid cbp code num"), 0;
            // When the layer carries only part of the 16 scan positions, code 0 means "same
            // pattern as the left macroblock, else the one above, else 0". The other codes move
            // down by one, so code 5 uses table row 4.
            if (enh && h->scan_idx_end - h->scan_idx_start < 15) {
                if (k == 0) {
                    cbp = mbA ? mbA->cbp : mbB ? mbB->cbp : 0;
                } else {
                    cbp = tblAVC9_4a[k - 1][intraColumn ? 0 : 1];
                }
            } else {
                cbp = tblAVC9_4a[k][intraColumn ? 0 : 1];
            }
        }
        s->cbpY = static_cast<KelUint8>(cbp & 15);
        s->cbpC = static_cast<KelUint8>(cbp >> 4);
        // Intra 4x4 and 8x8 macroblocks settled their transform before their modes. Here the flag
        // is read only with luma coefficients present and no partition below 8x8.
        if (s->cbpY && pps->transform_8x8_mode_flag &&
            (baseMode || (mb->mode >= KEL_CODEC_MB_INTER && (mb->mbType < 3 || p8x8AllZero))))
            mb->transform8x8 = static_cast<KelUint8>(e.Trans8x8(mbA, mbB, nbr));
    }
    mb->cbp = static_cast<KelUint8>(s->cbpY | s->cbpC << 4);

    // Intra 16x16 gets here even with an empty pattern, because its DC block is always sent.
    if (mb->cbp || mb->mode == KEL_CODEC_MB_INTRA16x16) {
        // The increment follows the previous macroblock of the slice in
        // decoding order; the slice loop leaves its mb_qp_delta in the slice.
        const KelInt32 d = e.QpDelta(s->qpPrev ? 1 : 0);
        if (d == kelCabacBadQpDelta || !e.Good()) return Fail("Invalid mb_qp_delta"), 0;
        mb->mbQpDelta = static_cast<KelInt8>(d);
        // Wraps within 0 to 51: a quantiser of 3 with a delta of -10 becomes 45, and 50 with 5
        // becomes 3. Adding 52 keeps the operand of % from going negative.
        s->qp = static_cast<KelUint8>((s->qp + d + 52) % 52);
        bool ok = true;
        if (cabac) {
            // Gives no result to test, so running past the end of the data shows up only in the
            // e.Good() check below.
            KelGetResidualCabac_(s, mb);
        } else {
            ok = ResidualCavlc(l, s, mbAddr, mb);
        }
        if (!ok || !e.Good()) return Fail("Invalid coefficient bits"), 0;
    }
    // Set without a delta too: such a macroblock inherits the quantiser left by the one before it.
    mb->qp = s->qp;
    if (!e.Good()) return Fail("Invalid bitstream"), 0;
    return cabac ? 1 : static_cast<KelUint32>(s->bs.bitPosition - start);
}

}  // namespace

KelUint32 KelGetMbDataCavlc(KelH264DecSLyrData *layer, KelSlice *slice, KelUint32 mbAddr, KelUint8 nbrFlags) {
    Cavlc e{slice};
    // The last argument must agree with the reader type. Parse selects the pattern syntax by the
    // type, but the residual reader, the context caches and the return value by this flag.
    return Parse(e, layer, slice, mbAddr, nbrFlags, false);
}

KelUint32 KelGetMbDataCabac(KelH264DecSLyrData *layer, KelSlice *slice, KelUint32 mbAddr, KelUint8 nbrFlags) {
    Cabac e{slice};
    return Parse(e, layer, slice, mbAddr, nbrFlags, true);
}
