// Up-sampling of one transform block of residual by 2 (the inter-layer
// residual prediction between dyadic layers): the portable form defines the
// values, the SSE2 and AVX2 forms give the same. Sums keep 16 bits and wrap,
// in every form. Apart from the inter-layer prediction so that the kernel dispatch can
// list these kernels and the prediction call them through it.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELRESIDUALUPSAMPLE_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELRESIDUALUPSAMPLE_H

#include "Kel/Utils/KelTypes.h"

// Up-sampling of one transform block of residual by 2 (outSize 8 or 16).
void KelResampleBlockResidues1To2_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride,
                                     KelInt32 outSize);
void KelResampleBlockResidues4x4To8x8_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
void KelResampleBlockResidues4x4To8x8_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst,
                                            KelInt32 dstStride);
void KelResampleBlockResidues8x8To16x16_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst,
                                           KelInt32 dstStride);
void KelResampleBlockResidues8x8To16x16_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst,
                                              KelInt32 dstStride);

// Two 4x4 blocks at once (a macroblock quadrant's two upper or lower luma
// blocks, or the two chroma planes' blocks): each as the one-block kernel
// up-samples it. The AVX2 form carries one block per 128-bit lane.
void KelResampleBlockResidues4x4To8x8Pair_C_(const KelInt16 *srcA, const KelInt16 *srcB, KelInt32 srcStride,
                                             KelInt16 *dstA, KelInt16 *dstB, KelInt32 dstStride);
void KelResampleBlockResidues4x4To8x8Pair_SSE2_(const KelInt16 *srcA, const KelInt16 *srcB, KelInt32 srcStride,
                                                KelInt16 *dstA, KelInt16 *dstB, KelInt32 dstStride);
void KelResampleBlockResidues4x4To8x8Pair_AVX2_(const KelInt16 *srcA, const KelInt16 *srcB, KelInt32 srcStride,
                                                KelInt16 *dstA, KelInt16 *dstB, KelInt32 dstStride);

// The SAD of a 16x16 source against a prediction (pitch 16) plus an
// up-sampled residual (pitch 16): each sum and difference wraps to 16 bits
// as the residual's arithmetic does, the difference's magnitude counted
// (32768 for -32768). The encoder's test of residual prediction.
KelUint32 KelSadPredPlusResidual16x16_C_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                         const KelInt16 *res);
KelUint32 KelSadPredPlusResidual16x16_SSE2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                            const KelInt16 *res);
KelUint32 KelSadPredPlusResidual16x16_AVX2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                            const KelInt16 *res);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELRESIDUALUPSAMPLE_H
