/*
 * Sets up the adaptive contexts of a CABAC slice and picks context increments from neighbouring
 * blocks. KelCtxVarsInit_ walks groups of slots, and InitRun and InitPairs pass each (m, n) pair
 * with the slice QP through KelCtxVarFromMn_, which packs the result into one byte. It has to run
 * before the slice's first bin, because coding then changes the states. The increment functions
 * keep no state: they read caches or macroblock records that the caller has already filled.
 */
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"

#include <cstdlib>

#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"

namespace {

// A run of slots initialised from consecutive ctxIdx of the standard's tables.
struct Run {
    int slot;
    int ctxIdx;
    // Slots and table rows advance together: {81, 105, 29} fills slots 81 to 109 from ctxIdx 105
    // to 133. slot + count must stay within kelCtxVarsCount, as nothing checks it.
    int count;
};

// Residual and coded_block_pattern groups: I column in I slices, the
// cabac_init_idc column otherwise.
constexpr Run kResidualRuns[] = {
    {KEL_CTX_CBP_LUMA, 73, 12},  // coded_block_pattern luma prefix and chroma suffix
    {KEL_CTX_CBF, 85, 20},       // coded_block_flag, ctxBlockCat 0..4
    {81, 105, 29},               // significant_coeff_flag luma DC, AC
    {110, 134, 15},              // luma 4x4
    {125, 402, 15},              // luma 8x8
    {140, 149, 17},              // chroma DC, AC
    {157, 166, 44},              // last_significant_coeff_flag luma DC, AC, 4x4
    {201, 417, 9},               // luma 8x8: 417..425 ...
    {210, 426, 6},               // ... then the first six of 426..431
    {216, 210, 17},              // chroma DC, AC
    {233, 227, 30},              // coeff_abs_level_minus1 luma DC, AC, 4x4
    {263, 426, 10},              // luma 8x8
    {273, 257, 19},              // chroma DC, AC
};
// Groups of P slices only (cabac_init_idc column).
constexpr Run kPRuns[] = {
    {KEL_CTX_MB_TYPE, 14, 7}, {KEL_CTX_REF_IDX, 54, 6}, {KEL_CTX_MVD_X, 40, 7},
    {KEL_CTX_MVD_Y, 47, 7},   {KEL_CTX_SUB_MB_TYPE, 21, 3}, {KEL_CTX_TRANSFORM_8x8, 399, 3},
};

void InitRun(KelCtxVars *c, const Run &r, int column, KelInt32 qp) {
    for (int k = 0; k < r.count; ++k) {
        const KelCabacMn &mn = kelTblCabacInitMn[r.ctxIdx + k][column];
        c->ctx[r.slot + k] = KelCtxVarFromMn_(mn.m, mn.n, qp);
    }
}

// For groups whose pairs are written out in this file rather than read from kelTblCabacInitMn; mn
// must hold at least count pairs.
void InitPairs(KelCtxVars *c, int slot, const KelInt32 (*mn)[2], int count, KelInt32 qp) {
    for (int k = 0; k < count; ++k) c->ctx[slot + k] = KelCtxVarFromMn_(mn[k][0], mn[k][1], qp);
}

}  // namespace

KelCtxVar KelCtxVarFromMn_(KelInt32 m, KelInt32 n, KelInt32 qp) {
    // The shift rounds a negative product down, not towards zero: m -14, n 138 at QP 26 gives -364
    // >> 4 = -23, so pre is 115, stored as state 51 with most probable symbol 1.
    KelInt32 pre = ((m * qp) >> 4) + n;
    // The clip keeps the state within 0 to 62 on both sides, so state 63, which CABAC reserves for
    // the terminating bin, never comes out of here.
    pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
    if (pre <= 63) return KelCtxVarOf_(static_cast<KelUint32>(63 - pre), 0);
    return KelCtxVarOf_(static_cast<KelUint32>(pre - 64), 1);
}

void KelCtxVarsInit_(KelCtxVars *contexts, KelUint32 sliceType, KelInt32 qp, KelUint32 cabacInitIdc) {
    // The clamp bounds two look-ups: the table column (1 to 3) and the row 1 + idc of kBaseMode.
    const int idc = cabacInitIdc > 2 ? 2 : static_cast<int>(cabacInitIdc);
    const int pColumn = 1 + idc;  // columns: 0 = I, 1..3 = cabac_init_idc 0..2
    const bool isEi = sliceType == 12;
    const bool intra = sliceType == 2 || sliceType == 7 || isEi;

    // The skip contexts use the cabac_init_idc column even in an intra slice, unlike the residual
    // groups below.
    InitRun(contexts, {KEL_CTX_MB_SKIP, 11, 3}, pColumn, qp);
    // An intra slice leaves slots 38 to 60 (reference index, vector differences, sub types) as
    // they were, so they must not be read in one.
    if (intra) {
        InitRun(contexts, {KEL_CTX_MB_TYPE, 3, 8}, 0, qp);
        static constexpr KelInt32 kT8x8[3][2] = {{31, 21}, {31, 31}, {25, 50}};
        InitPairs(contexts, KEL_CTX_TRANSFORM_8x8, kT8x8, 3, qp);
    } else {
        for (const Run &r : kPRuns) InitRun(contexts, r, pColumn, qp);
    }
    for (const Run &r : kResidualRuns) InitRun(contexts, r, intra ? 0 : pColumn, qp);

    static constexpr KelInt32 kQpDelta[4][2] = {{0, 41}, {0, 63}, {0, 63}, {0, 63}};
    static constexpr KelInt32 kIntraMode[2][2] = {{13, 41}, {3, 62}};
    static constexpr KelInt32 kChromaMode[4][2] = {{-9, 83}, {4, 86}, {0, 97}, {-7, 72}};
    InitPairs(contexts, KEL_CTX_MB_QP_DELTA, kQpDelta, 4, qp);
    InitPairs(contexts, KEL_CTX_INTRA_PRED_MODE_UNUSED, kIntraMode, 2, qp);
    InitPairs(contexts, KEL_CTX_INTRA_PRED_MODE, kIntraMode, 2, qp);
    InitPairs(contexts, KEL_CTX_INTRA_CHROMA_PRED_MODE, kChromaMode, 4, qp);

    // Scalable extension (not in the standard's base tables).
    // Rows: EI slices, then cabac_init_idc 0 to 2 of EP slices.
    static constexpr KelInt32 kBaseMode[4][3][2] = {{{-14, 138}, {-22, 140}, {-11, 99}},
                                                    {{0, 75}, {2, 65}, {2, 59}},
                                                    {{0, 75}, {2, 65}, {2, 59}},
                                                    {{0, 75}, {2, 65}, {2, 59}}};
    if (isEi) {
        InitPairs(contexts, KEL_CTX_BASE_MODE, kBaseMode[0], 3, qp);
    } else {
        InitPairs(contexts, KEL_CTX_BASE_MODE, kBaseMode[1 + idc], 3, qp);
        static constexpr KelInt32 kMotion[1][2] = {{-6, 67}};
        static constexpr KelInt32 kResidual[2][2] = {{-23, 104}, {-35, 106}};
        InitPairs(contexts, KEL_CTX_MOTION_PRED, kMotion, 1, qp);
        InitPairs(contexts, KEL_CTX_RESIDUAL_PRED, kResidual, 2, qp);
    }
}

KelUint32 KelCtxIncTrans8x8ModeFlag_(KelUint8 avail, const KelMb *a, const KelMb *b) {
    // The availability bit is tested first, so a or b may be null when its bit is clear.
    return ((avail & 8) && a->transform8x8 ? 1u : 0u) + ((avail & 4) && b->transform8x8 ? 1u : 0u);
}

KelUint32 KelCtxIncRefIdx_(const KelInt16 *refIdxCtxCache, KelUint32 idx) {
    // Left adds 1 and above adds 2, giving 0 to 3. Zero and negative entries add nothing, and idx
    // must be at least 4 or the unsigned subtraction wraps.
    return 2u * (refIdxCtxCache[idx - 4] > 0) + (refIdxCtxCache[idx - 1] > 0);
}

namespace {
// s is the sum of the left and above magnitudes: -2 and 1 give 3, hence increment 1; 33 and up
// give 2.
KelUint32 MvdInc(KelInt32 s) { return s < 3 ? 0u : s <= 32 ? 1u : 2u; }
}  // namespace

KelUint32 KelCtxIncMvdX_(const KelMv *mvdCache, KelUint32 idx) {
    return MvdInc(std::abs(static_cast<KelInt32>(mvdCache[idx - 1].x)) + std::abs(static_cast<KelInt32>(mvdCache[idx - 6].x)));
}

KelUint32 KelCtxIncMvdY_(const KelMv *mvdCache, KelUint32 idx) {
    return MvdInc(std::abs(static_cast<KelInt32>(mvdCache[idx - 1].y)) + std::abs(static_cast<KelInt32>(mvdCache[idx - 6].y)));
}

KelUint32 KelCtxIncCbf_(const KelUint8 *grid, KelUint32 idx, KelUint32 rowLength) {
    // Flags must be exactly 0 or 1 for a result of 0 to 3. There is no availability argument, so
    // the caller has to put the values for absent neighbours into the grid's border.
    return grid[idx - 1] + 2u * grid[idx - rowLength];
}

KelUint32 KelNcIdx_(KelUint8 avail, KelUint32 mbA, KelUint32 mbB, const KelMb *mbs, KelUint32 blkIdx) {
    const bool hasA = avail & 8, hasB = avail & 4;
    auto count = [&](KelUint32 m, const KelUint8 *tbl) -> KelInt32 {
        // An I_PCM neighbour counts as 16 whatever its record holds, which alone selects column 3.
        return mbs[m].mode == KEL_CODEC_MB_IPCM ? 16 : mbs[m].totalCoeff[tbl[blkIdx]];
    };
    KelInt32 nC = 0;
    if (hasA && hasB)
        nC = (count(mbA, KelTblBlkAIdx) + count(mbB, KelTblBlkBIdx) + 1) >> 1;
    else if (hasA)
        nC = count(mbA, KelTblBlkAIdx);
    else if (hasB)
        nC = count(mbB, KelTblBlkBIdx);
    // With both neighbours the average rounds up: counts 1 and 2 give nC 2, so column 1. With
    // neither, nC stays 0 and column 0 is used.
    return nC < 2 ? 0u : nC < 4 ? 1u : nC < 8 ? 2u : 3u;
}
