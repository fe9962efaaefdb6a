// Up-sampling of one transform block of residual by 2 (the inter-layer
// residual prediction between dyadic layers): the portable form defines the
// values, the SSE2 forms give the same. Sums keep 16 bits and wrap, in every
// form. Apart from the inter-layer prediction so that the kernel dispatch can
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

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELRESIDUALUPSAMPLE_H
