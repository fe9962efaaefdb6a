// CABAC context variables of one slice: 298 contexts in a fixed grouping
// (frame macroblocks, P and I/EI slices, the scalable extension's contexts),
// initialised at the start of every CABAC slice.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELCABACCTX_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELCABACCTX_H

#include <array>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"

inline constexpr int kelCtxVarsCount = 298;

// One context in one byte, pStateIdx << 1 | valMPS: the arithmetic coders
// read it and write it with one load and one store, and the move after a bin
// (the most probable symbol swapped at pStateIdx 0 included) is one look-up.
struct KelCtxVar {
    KelUint8 state;
};

inline KelCtxVar KelCtxVarOf_(KelUint32 pStateIdx, KelUint32 valMps) {
    return {static_cast<KelUint8>(pStateIdx << 1 | valMps)};
}
inline KelUint32 KelCtxVarStateIdx_(KelCtxVar v) { return v.state >> 1u; }
inline KelUint32 KelCtxVarMps_(KelCtxVar v) { return v.state & 1u; }

// The context after a bin by [bin was the least probable symbol][state].
inline constexpr std::array<std::array<KelUint8, 128>, 2> kelCtxNextState = [] {
    std::array<std::array<KelUint8, 128>, 2> t{};
    for (KelUint32 s = 0; s < 128; ++s) {
        const KelUint32 idx = s >> 1, mps = s & 1;
        t[0][s] = static_cast<KelUint8>(transIdxMPS[idx] << 1 | mps);
        t[1][s] = static_cast<KelUint8>(transIdxLPS[idx] << 1 | (idx == 0 ? 1 - mps : mps));
    }
    return t;
}();

// rangeTabLPS by [state][(codIRange >> 6) & 3] (a layout by quarter first,
// indexed 2 x (codIRange & 0xC0) + state, measured slower).
inline constexpr std::array<std::array<KelUint8, 4>, 128> kelCtxRangeLps = [] {
    std::array<std::array<KelUint8, 4>, 128> t{};
    for (KelUint32 s = 0; s < 128; ++s)
        for (KelUint32 q = 0; q < 4; ++q) t[s][q] = tblRLps[s >> 1][q];
    return t;
}();
inline KelUint32 KelCtxRangeLps_(KelUint32 range, KelUint32 state) {
    return kelCtxRangeLps[state][(range >> 6) & 3];
}

// The arithmetic decoding engine of a CABAC slice, reading 16 bits of the
// slice data at a time: `low` holds codIOffset from bit 17 up and the bits
// read ahead below it, followed by one marker bit (the lowest set bit of
// `low`); `range` is codIRange; `next` the index of the next byte to load.
struct KelDecCabac {
    KelUint32 low;
    KelUint32 range;
    KelSizeT next;
};

struct KelCtxVars {
    KelCtxVar ctx[kelCtxVarsCount];
};

// Slot of the first context of each group.
enum : int {
    KEL_CTX_MB_SKIP = 0,
    KEL_CTX_MB_TYPE = 3,
    KEL_CTX_CBP_LUMA = 11,
    KEL_CTX_CBP_CHROMA = 15,
    KEL_CTX_MB_QP_DELTA = 23,
    KEL_CTX_TRANSFORM_8x8 = 27,
    KEL_CTX_INTRA_PRED_MODE_UNUSED = 30,
    KEL_CTX_INTRA_PRED_MODE = 32,
    KEL_CTX_INTRA_CHROMA_PRED_MODE = 34,
    KEL_CTX_REF_IDX = 38,
    KEL_CTX_MVD_X = 44,
    KEL_CTX_MVD_Y = 51,
    KEL_CTX_SUB_MB_TYPE = 58,
    KEL_CTX_CBF = 61,
    KEL_CTX_SIG = 81,
    KEL_CTX_LAST = 157,
    KEL_CTX_LEVEL = 233,
    KEL_CTX_BASE_MODE = 292,
    KEL_CTX_MOTION_PRED = 295,
    KEL_CTX_RESIDUAL_PRED = 296,
};

// One context from its (m, n) pair at a slice QP (preCtxState clipped to 1..126).
KelCtxVar KelCtxVarFromMn_(KelInt32 m, KelInt32 n, KelInt32 qp);

// sliceType: 2 (I), 7 (I, all slices of the picture) and 12 (EI) initialise
// as intra slices; every other type as P. cabacInitIdc above 2 acts as 2.
void KelCtxVarsInit_(KelCtxVars *contexts, KelUint32 sliceType, KelInt32 qp, KelUint32 cabacInitIdc);

// ctxIdxInc rules of the neighbour-dependent syntax elements. avail: 8 left
// (A), 4 top (B). Caches: refIdxCtxCache rows of 4, mvdCache rows of 6.
KelUint32 KelCtxIncTrans8x8ModeFlag_(KelUint8 avail, const KelMb *a, const KelMb *b);
KelUint32 KelCtxIncRefIdx_(const KelInt16 *refIdxCtxCache, KelUint32 idx);
KelUint32 KelCtxIncMvdX_(const KelMv *mvdCache, KelUint32 idx);
KelUint32 KelCtxIncMvdY_(const KelMv *mvdCache, KelUint32 idx);
KelUint32 KelCtxIncCbf_(const KelUint8 *grid, KelUint32 idx, KelUint32 rowLength);
// coeff_token table column (0..3) of a block from its neighbours' counts.
KelUint32 KelNcIdx_(KelUint8 avail, KelUint32 mbA, KelUint32 mbB, const KelMb *mbs, KelUint32 blkIdx);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELCABACCTX_H
