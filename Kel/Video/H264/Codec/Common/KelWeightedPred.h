// Explicit weighted sample prediction of P macroblocks (list 0): each 8x8
// partition whose reference index carries weights is rescaled in place.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELWEIGHTEDPRED_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELWEIGHTEDPRED_H

#include "Kel/Utils/KelTypes.h"

inline constexpr int kelWpMaxRefs = 16;

struct KelPredWeightTable {
    KelUint16 lumaLog2WeightDenom;    // 0..7
    KelUint16 chromaLog2WeightDenom;  // 0..7
    KelUint8 lumaWeightFlag[kelWpMaxRefs];
    KelInt16 lumaWeight[kelWpMaxRefs];
    KelInt16 lumaOffset[kelWpMaxRefs];
    KelUint8 chromaWeightFlag[kelWpMaxRefs];
    KelInt16 chromaWeight[kelWpMaxRefs][2];  // Cb, Cr
    KelInt16 chromaOffset[kelWpMaxRefs][2];
};

void KelWpGetLumaPred_C_(const KelPredWeightTable *table, KelInt32 r, KelUint8 *block, KelInt32 pitch);
// Same samples as the portable variant for every weight and offset.
void KelWpGetLumaPred_SSE2_(const KelPredWeightTable *table, KelInt32 r, KelUint8 *block, KelInt32 pitch);
void KelWpGetChromaPred_C_(const KelPredWeightTable *table, KelInt32 r, KelUint8 *blockCb, KelUint8 *blockCr,
                           KelInt32 pitch);
// SSE form (no SSE2 instruction): the same samples for every weight and offset.
void KelWpGetChromaPred_SSE_(const KelPredWeightTable *table, KelInt32 r, KelUint8 *blockCb, KelUint8 *blockCr,
                             KelInt32 pitch);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELWEIGHTEDPRED_H
