// Camera buffer layouts to and from YUV 4:2:0 (I420): packed 4:2:2 (YUY2 and
// UYVY order, yuv2 with signed chroma), semi-planar M420, NV12/NV21 with a
// rotation, and 24-bit RGB (R G B "raw ", B G R "24BG"). Conversions into
// I420 take the destination planes first, then the source, pitch, width and
// height (negative: bottom-up source). Conversions out of I420 take the
// source planes first and write whole pairs and row pairs only.
#ifndef KEL_VIDEO_COMMON_KELPACKEDYUV_H
#define KEL_VIDEO_COMMON_KELPACKEDYUV_H

#include "Kel/Utils/KelTypes.h"

#define KEL_TO_I420_ARGS                                                                                           \
    KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV, KelInt32 dstVPitch, \
        const KelUint8 *src, KelInt32 srcPitch, KelUint32 width, KelInt32 height
#define KEL_TO_I420_ROTATION_ARGS KEL_TO_I420_ARGS, KelInt32 angle
#define KEL_FROM_I420_ARGS                                                                                        \
    const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch, const KelUint8 *srcV, \
        KelInt32 srcVPitch, KelUint8 *dst, KelInt32 dstPitch, KelUint32 width, KelUint32 height
#define KEL_FROM_I420_DITHER_ARGS KEL_FROM_I420_ARGS, KelInt32 dither

using KelPackedToI420Fn = void (*)(KEL_TO_I420_ARGS);
using KelPackedToI420RotationFn = void (*)(KEL_TO_I420_ROTATION_ARGS);
using KelI420ToPackedFn = void (*)(KEL_FROM_I420_DITHER_ARGS);

// Y0 U Y1 V and U Y0 V Y1 into I420; an odd last row is its own pair (its
// luma also goes to the row below the picture), an odd last column is ignored.
void KelYUY2ToI420_C_(KEL_TO_I420_ARGS);
void KelYUY2ToI420_SSE2_(KEL_TO_I420_ARGS);
void KelYUY2ToI420_SSSE3_(KEL_TO_I420_ARGS);
void KelUYVYToI420_C_(KEL_TO_I420_ARGS);
void KelUYVYToI420_SSE2_(KEL_TO_I420_ARGS);
void KelUYVYToI420_SSSE3_(KEL_TO_I420_ARGS);
// Y0 U Y1 V with full-range luma and signed chroma, mapped to studio range.
void KelYuv2ToI420_C_(KEL_TO_I420_ARGS);
void KelYuv2ToI420_SSE2_(KEL_TO_I420_ARGS);
// Groups of two luma rows and one interleaved U V row; the pitch spans a
// group. A negative height (no bottom-up layout exists) writes nothing.
void KelM420ToI420_C_(KEL_TO_I420_ARGS);
void KelM420ToI420_SSE2_(KEL_TO_I420_ARGS);
void KelM420ToI420_SSSE3_(KEL_TO_I420_ARGS);
// 24-bit RGB, BT.601 studio range; chroma is the mean of the four pixels'
// chroma terms.
void KelRawToI420_C_(KEL_TO_I420_ARGS);
void KelRawToI420_SSE2_(KEL_TO_I420_ARGS);
void KelRawToI420_SSSE3_(KEL_TO_I420_ARGS);
void KelRawToI420_AVX2_(KEL_TO_I420_ARGS);
void Kel24BGToI420_C_(KEL_TO_I420_ARGS);
void Kel24BGToI420_SSE2_(KEL_TO_I420_ARGS);
void Kel24BGToI420_SSSE3_(KEL_TO_I420_ARGS);
void Kel24BGToI420_AVX2_(KEL_TO_I420_ARGS);
// Packed 4:2:2 converted and rotated clockwise by 0, 90, 180 or (any other
// angle) 270 degrees; at 90 and 270 the destination is height wide.
void KelYUY2ToI420WithRotation_C_(KEL_TO_I420_ROTATION_ARGS);
void KelYUY2ToI420WithRotation_SSE2_(KEL_TO_I420_ROTATION_ARGS);
void KelUYVYToI420WithRotation_C_(KEL_TO_I420_ROTATION_ARGS);
void KelUYVYToI420WithRotation_SSE2_(KEL_TO_I420_ROTATION_ARGS);
// Luma and interleaved chroma planes sharing one pitch; angle 0/90/180/270.
void KelNV12ToI420WithRotation_(KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV,
                                KelInt32 dstVPitch, const KelUint8 *srcY, const KelUint8 *srcUV, KelInt32 srcPitch,
                                KelUint32 width, KelInt32 height, KelInt32 angle);
void KelNV21ToI420WithRotation_(KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV,
                                KelInt32 dstVPitch, const KelUint8 *srcY, const KelUint8 *srcVU, KelInt32 srcPitch,
                                KelUint32 width, KelInt32 height, KelInt32 angle);

// I420 to Y0 U Y1 V / U Y0 V Y1, dither level 0..3 (table noise).
void KelI420ToYUY2_C_(KEL_FROM_I420_DITHER_ARGS);
void KelI420ToYUY2_SSE2_(KEL_FROM_I420_DITHER_ARGS);
void KelI420ToUYVY_C_(KEL_FROM_I420_DITHER_ARGS);
void KelI420ToUYVY_SSE2_(KEL_FROM_I420_DITHER_ARGS);
// I420 to Y0 U Y1 V with signed chroma (not clamped: wraps outside 16..240).
void KelI420toYuv2_C_(KEL_FROM_I420_ARGS);

#endif
