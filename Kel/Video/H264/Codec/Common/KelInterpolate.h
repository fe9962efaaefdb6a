// Motion-compensated prediction at quarter-sample (luma) and eighth-sample
// (chroma) positions: the six-tap filter for luma half samples, averages for
// quarter samples and the bilinear weights for chroma.
//
// Reference planes are padded pictures (32 luma / 16 chroma samples of
// replicated border). The kernels read up to 2 samples left and above and 3
// right and below a luma block. The *At entry points clamp the reference
// position so that no motion vector, however far outside the picture, reads
// beyond the border; the clamp gives the same samples as unbounded edge
// replication.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELINTERPOLATE_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELINTERPOLATE_H

#include "Kel/Utils/KelTypes.h"

KelInt32 KelHorzHalfPelFilter(const KelUint8 *p);
KelInt32 KelVertHalfPelFilter(const KelUint8 *p, KelInt32 pitch);
KelInt32 KelHorzHalfPelFilter2(const KelInt16 *v);

// Block of width x height (each up to 16) at an already applied integer
// position; dx, dy in 0..3.
void KelInterpolateLuma_C_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt32 dx,
                           KelInt32 dy, KelInt32 width, KelInt32 height);
// SSE2 form: the same samples.
void KelInterpolateLuma_SSE2_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt32 dx,
                              KelInt32 dy, KelInt32 width, KelInt32 height);
// AVX2 form (16 columns at a time, narrower rests by the SSE2 form): the
// same samples. Only for processors with AVX2.
void KelInterpolateLuma_AVX2_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt32 dx,
                              KelInt32 dy, KelInt32 width, KelInt32 height);
// xFrac, yFrac in 0..7; width 0 writes nothing.
void KelInterpolateChroma_C_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                             KelInt32 xFrac, KelInt32 yFrac, KelInt32 width, KelInt32 height);
// SSE2 form: the same samples, the same reads.
void KelInterpolateChroma_SSE2_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                KelInt32 xFrac, KelInt32 yFrac, KelInt32 width, KelInt32 height);
// AVX2 form: the same samples, the same reads. Only for processors with
// AVX2.
void KelInterpolateChroma_AVX2_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                KelInt32 xFrac, KelInt32 yFrac, KelInt32 width, KelInt32 height);

// Motion-vector entry points: ref addresses the block's own position in the
// reference plane; the vector is trusted to stay within the border.
void KelInterpolateLuma(const KelUint8 *ref, KelInt32 refPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt16 mvx,
                        KelInt16 mvy, KelInt32 width, KelInt32 height);
void KelInterpolateChroma(const KelUint8 *ref, KelInt32 refPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt16 mvx,
                          KelInt16 mvy, KelInt32 width, KelInt32 height);

// Checked entry points for vectors from a stream: plane is the first visible
// sample of a padded plane of picWidth x picHeight samples, (blkX, blkY) the
// block's position in it.
void KelInterpolateLumaAt(const KelUint8 *plane, KelInt32 pitch, KelInt32 picWidth, KelInt32 picHeight, KelInt32 blkX,
                          KelInt32 blkY, KelInt16 mvx, KelInt16 mvy, KelUint8 *dst, KelInt32 dstPitch, KelInt32 width,
                          KelInt32 height);
void KelInterpolateChromaAt(const KelUint8 *plane, KelInt32 pitch, KelInt32 picWidth, KelInt32 picHeight,
                            KelInt32 blkX, KelInt32 blkY, KelInt16 mvx, KelInt16 mvy, KelUint8 *dst, KelInt32 dstPitch,
                            KelInt32 width, KelInt32 height);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELINTERPOLATE_H
