// Fixed-ratio block reductions of 8-bit samples: 2:1 with a 4x4 low-pass
// kernel, with a plain mean or by picking samples, 4:1 in two rounded passes
// (1, 3, 3, 1, or the 2x2 mean twice), and 4:3. The portable (_C_) variants
// define the bytes; every SSE2, SSSE3 and AVX2 variant writes exactly the same
// and nothing outside its destination block.
#ifndef KEL_VIDEO_COMMON_KELBLOCKRESIZE_H
#define KEL_VIDEO_COMMON_KELBLOCKRESIZE_H

#include "Kel/Utils/KelTypes.h"

using KelLpfResizeBlk4To1Fn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                       KelUint width, KelUint height, KelBool rowAbove, KelBool rowBelow);
using KelResizeBlk4To1Fn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                    KelUint width, KelUint height);
using KelResizeBlk16To1Fn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                     KelUint8 *work, KelUint width, KelUint height);
using KelResizeBlk16To9Fn = KelResizeBlk4To1Fn;

// Widths and heights count output samples. The low-pass resizer reads the
// row above (below) the block when rowAbove (rowBelow) is true, else repeats
// the edge row; columns always repeat the edge. Output width at least 2.
void KelLpfResizeBlk4To1_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                            KelUint height, KelBool rowAbove, KelBool rowBelow);
void KelLpfResizeBlk4To1_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                               KelUint height, KelBool rowAbove, KelBool rowBelow);
void KelLpfResizeBlk4To1_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                                KelUint height, KelBool rowAbove, KelBool rowBelow);
// Rounded mean of each 2x2 group.
void KelResizeBlk4To1_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                         KelUint height);
void KelResizeBlk4To1_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                            KelUint height);
void KelResizeBlk4To1_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                             KelUint height);
// Processors with AVX2 only.
void KelResizeBlk4To1_AVX2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                            KelUint height);
// The 2x2 mean applied twice (each 4x4 group to one sample): the bytes of
// two KelResizeBlk4To1 calls, without the picture between them.
void KelResizeBlk4To1Twice_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                              KelUint height);
void KelResizeBlk4To1Twice_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                                 KelUint height);
void KelResizeBlk4To1Twice_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                  KelUint width, KelUint height);
// Processors with AVX2 only.
void KelResizeBlk4To1Twice_AVX2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                                 KelUint height);
// Top-left sample of each 2x2 group.
void KelResizeBlk4To1Nn(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                        KelUint height);
// Separable 1, 3, 3, 1 with rounding between the passes; work holds at least
// 4 * width * height bytes.
void KelResizeBlk16To1_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 *work,
                          KelUint width, KelUint height);
void KelResizeBlk16To1_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 *work,
                             KelUint width, KelUint height);
void KelResizeBlk16To1_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 *work,
                              KelUint width, KelUint height);
// Each 4x4 group to 3x3; width and height are multiples of 3.
void KelResizeBlk16To9_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                          KelUint height);
void KelResizeBlk16To9_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                             KelUint height);
void KelResizeBlk16To9_SSSE3_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                              KelUint height);

#endif
