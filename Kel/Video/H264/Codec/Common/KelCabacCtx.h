// CABAC context variables of one slice: 298 contexts in a fixed grouping
// (frame macroblocks, P and I/EI slices, the scalable extension's contexts),
// initialised at the start of every CABAC slice.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELCABACCTX_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELCABACCTX_H

#include "Kel/Utils/KelTypes.h"

inline constexpr int kelCtxVarsCount = 298;

struct KelCtxVar {
    KelUint16 pStateIdx;  // 0..63
    KelUint16 valMPS;     // 0 or 1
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

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELCABACCTX_H
