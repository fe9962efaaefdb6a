// Byte-plane kernels: copy, 4:2:2-to-4:2:0 chroma, interleaved chroma split,
// mirror, quarter-turn rotation and whole-picture I420 operations.
//
// Every family has a portable variant (_C_), which defines the result, and
// where it pays processor variants (_SSE2_, _SSSE3_) that give the same bytes.
// Regions are (first sample, signed pitch); a negative pitch with the last
// row's address reads bottom-up. The kernels allocate nothing and cannot fail.
#ifndef KEL_VIDEO_COMMON_KELPLANAR_H
#define KEL_VIDEO_COMMON_KELPLANAR_H

#include "Kel/Utils/KelTypes.h"

using KelPlanarCopyFn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                 KelUint width, KelUint height);
// Same shape: destination row i is the rounded average of source rows 2i, 2i+1.
using KelPlanarUV422To420Fn = KelPlanarCopyFn;
using KelPlanarMirrorFn = KelPlanarCopyFn;
using KelPlanarUVDeinterlaceFn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                                          KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height);
using KelPlanarUVDeinterlaceMirrorFn = KelPlanarUVDeinterlaceFn;
using KelPlanarRotationFn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                     KelUint width, KelUint height, KelInt angle);
using KelPlanarUVDeinterlaceRotationFn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint8 *first,
                                                  KelInt firstPitch, KelUint8 *second, KelInt secondPitch,
                                                  KelUint width, KelUint height, KelInt angle);
using KelI420FlipVerticalFn = void (*)(KelUint8 *y, KelInt yPitch, KelUint8 *u, KelInt uPitch, KelUint8 *v,
                                       KelInt vPitch, KelUint width, KelUint height);

void KelPlanarCopy_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                      KelUint height);
void KelPlanarCopy_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                         KelUint height);

void KelPlanarUV422To420_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                            KelUint height);
void KelPlanarUV422To420_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                               KelUint height);

void KelPlanarUVDeinterlace_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                               KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height);
void KelPlanarUVDeinterlace_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                                  KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height);
void KelPlanarUVDeinterlace_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                                   KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height);

void KelPlanarMirror_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                        KelUint height);
void KelPlanarMirror_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                            KelUint height);
void KelPlanarUVDeinterlaceMirror_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                                     KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height);
void KelPlanarUVDeinterlaceMirror_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                                         KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height);

// Angles are clockwise degrees 0, 90, 180, 270; any other writes nothing. At
// 90 and 270 the destination is height wide and width tall.
void KelPlanarRotation_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                          KelUint height, KelInt angle);
void KelPlanarRotation_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                             KelUint height, KelInt angle);

// Width counts pairs; a non-zero angle other than 90 and 180 rotates as 270.
void KelPlanarUVDeinterlaceRotation_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                                       KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height,
                                       KelInt angle);
void KelPlanarUVDeinterlaceRotation_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                                          KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height,
                                          KelInt angle);

// Turns an I420 picture upside down in place (chroma floor(w/2) x floor(h/2)).
void KelI420FlipVertical_C_(KelUint8 *y, KelInt yPitch, KelUint8 *u, KelInt uPitch, KelUint8 *v, KelInt vPitch,
                            KelUint width, KelUint height);
void KelI420FlipVertical_SSE2_(KelUint8 *y, KelInt yPitch, KelUint8 *u, KelInt uPitch, KelUint8 *v, KelInt vPitch,
                               KelUint width, KelUint height);

// Mirrors an I420 picture into another; a negative height also flips it.
void KelI420Mirror(const KelUint8 *srcY, KelInt srcYPitch, const KelUint8 *srcU, KelInt srcUPitch,
                   const KelUint8 *srcV, KelInt srcVPitch, KelUint8 *dstY, KelInt dstYPitch, KelUint8 *dstU,
                   KelInt dstUPitch, KelUint8 *dstV, KelInt dstVPitch, KelUint width, KelInt height);
// The same with the given row mirror (the dispatched one, from callers that
// hold the dispatch: this unit sits below it).
void KelI420MirrorWith_(const KelUint8 *srcY, KelInt srcYPitch, const KelUint8 *srcU, KelInt srcUPitch,
                        const KelUint8 *srcV, KelInt srcVPitch, KelUint8 *dstY, KelInt dstYPitch, KelUint8 *dstU,
                        KelInt dstUPitch, KelUint8 *dstV, KelInt dstVPitch, KelUint width, KelInt height,
                        KelPlanarMirrorFn mirror);
// Rotates an I420 picture into another; destinations are transposed at 90/270.
void KelI420Rotation(const KelUint8 *srcY, KelInt srcYPitch, const KelUint8 *srcU, KelInt srcUPitch,
                     const KelUint8 *srcV, KelInt srcVPitch, KelUint8 *dstY, KelInt dstYPitch, KelUint8 *dstU,
                     KelInt dstUPitch, KelUint8 *dstV, KelInt dstVPitch, KelUint width, KelUint height, KelInt angle);

#endif
