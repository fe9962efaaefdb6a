// Spatial filters over one plane of 8-bit samples: a 3x3 low-pass filter of
// every sample of a region, a 3x3 low-pass filter that keeps a frame's
// outermost samples (also fused with a 2:1 reduction), a 5x5 low-pass filter of variable strength and an
// unsharp-style sharpening filter.
//
// Flags say whether the rows (or columns) just outside the region exist and
// may be read. The portable variants (_C_) define the bytes; the SSE2 and
// AVX2 ones give the same bytes and read nothing the portable ones do not read.
#ifndef KEL_VIDEO_COMMON_KELLPF_H
#define KEL_VIDEO_COMMON_KELLPF_H

#include "Kel/Utils/KelTypes.h"

using KelLpf3x3Fn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                             KelInt dstPitch, KelBool top, KelBool bottom);
using KelLpf3x3WholeFrameFn = KelLpf3x3Fn;
using KelLpf3x3WholeFrameHalveFn = KelLpf3x3Fn;
using KelLpf5x5VariableStrengthFn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height,
                                             KelUint8 *dst, KelInt dstPitch, KelUint8 *scratch, KelBool left,
                                             KelBool right, KelBool top, KelBool bottom, KelUint strength);
using KelSharpenFn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *lowPass,
                              KelInt lowPassPitch, KelUint8 *dst, KelInt dstPitch, KelUint shift);

// Every sample filtered; edges use reduced kernels. Width at least 2.
void KelLpf3x3_C_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                  KelInt dstPitch, KelBool top, KelBool bottom);
void KelLpf3x3_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                     KelInt dstPitch, KelBool top, KelBool bottom);
// Outermost columns, and the first/last row where its flag is false, copied.
void KelLpf3x3WholeFrame_C_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                            KelInt dstPitch, KelBool top, KelBool bottom);
void KelLpf3x3WholeFrame_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                               KelInt dstPitch, KelBool top, KelBool bottom);
void KelLpf3x3WholeFrame_AVX2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                               KelInt dstPitch, KelBool top, KelBool bottom);
// The whole-frame filter of the width x height source followed by the
// rounded mean of each 2x2 group of its output, in one pass without the
// filtered picture: (width / 2) x (height / 2) samples to dst.
void KelLpf3x3WholeFrameHalve_C_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                                 KelInt dstPitch, KelBool top, KelBool bottom);
void KelLpf3x3WholeFrameHalve_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                                    KelInt dstPitch, KelBool top, KelBool bottom);
void KelLpf3x3WholeFrameHalve_AVX2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                                    KelInt dstPitch, KelBool top, KelBool bottom);
// Each filtered sample becomes bits 8..15 of c*(256 - 24s) + s*S24 + 128 (S24:
// the 24 other samples of its 5x5 window). Two rows/columns on a side whose
// flag is false are copied. The scratch area is not needed by either variant.
void KelLpf5x5VariableStrength_C_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *dst,
                                  KelInt dstPitch, KelUint8 *scratch, KelBool left, KelBool right, KelBool top,
                                  KelBool bottom, KelUint strength);
void KelLpf5x5VariableStrength_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height,
                                     KelUint8 *dst, KelInt dstPitch, KelUint8 *scratch, KelBool left, KelBool right,
                                     KelBool top, KelBool bottom, KelUint strength);
// Adds the Laplacian of a low-passed copy (written to lowPass), shifted right
// by shift, to the picture; dst may be src. Width at least 1, height at least 2.
void KelSharpen_C_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *lowPass,
                   KelInt lowPassPitch, KelUint8 *dst, KelInt dstPitch, KelUint shift);
void KelSharpen_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint width, KelUint height, KelUint8 *lowPass,
                      KelInt lowPassPitch, KelUint8 *dst, KelInt dstPitch, KelUint shift);

#endif
