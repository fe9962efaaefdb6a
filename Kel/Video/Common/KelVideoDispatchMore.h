// Families of the filter and resizer kernels, appended to the dispatch list
// (kept apart so each header stays readable).
#ifndef KEL_VIDEO_COMMON_KELVIDEODISPATCHMORE_H
#define KEL_VIDEO_COMMON_KELVIDEODISPATCHMORE_H

#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/KelLpf.h"

#define KEL_VIDEO_KERNEL_FAMILIES_MORE(X)                                                                            \
    X(lpf3x3Fn, KelLpf3x3Fn, KelLpf3x3_C_, KelLpf3x3_SSE2_, KelLpf3x3_SSE2_)                                         \
    X(lpf3x3WholeFrameFn, KelLpf3x3WholeFrameFn, KelLpf3x3WholeFrame_C_, KelLpf3x3WholeFrame_SSE2_,                 \
      KelLpf3x3WholeFrame_SSE2_)                                                                                     \
    X(lpf5x5VariableStrengthFn, KelLpf5x5VariableStrengthFn, KelLpf5x5VariableStrength_C_,                          \
      KelLpf5x5VariableStrength_SSE2_, KelLpf5x5VariableStrength_SSE2_)                                              \
    X(sharpenFn, KelSharpenFn, KelSharpen_C_, KelSharpen_SSE2_, KelSharpen_SSE2_)                                    \
    X(lpfResizeBlk4To1Fn, KelLpfResizeBlk4To1Fn, KelLpfResizeBlk4To1_C_, KelLpfResizeBlk4To1_SSE2_,                 \
      KelLpfResizeBlk4To1_SSE2_)                                                                                     \
    X(resizeBlk4To1Fn, KelResizeBlk4To1Fn, KelResizeBlk4To1_C_, KelResizeBlk4To1_SSE2_, KelResizeBlk4To1_SSE2_)     \
    X(resizeBlk16To1Fn, KelResizeBlk16To1Fn, KelResizeBlk16To1_C_, KelResizeBlk16To1_SSE2_, KelResizeBlk16To1_SSE2_) \
    X(resizeBlk16To9Fn, KelResizeBlk16To9Fn, KelResizeBlk16To9_C_, KelResizeBlk16To9_SSE2_, KelResizeBlk16To9_SSE2_) \
    KEL_VIDEO_KERNEL_FAMILIES_TFILTER(X)

#include "Kel/Video/Common/KelTFilterDispatch.h"

#endif
