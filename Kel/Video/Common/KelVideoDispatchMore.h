// Families of the filter, resizer and temporal-filter kernels, appended to
// the dispatch list (kept apart so each header stays readable).
#ifndef KEL_VIDEO_COMMON_KELVIDEODISPATCHMORE_H
#define KEL_VIDEO_COMMON_KELVIDEODISPATCHMORE_H

#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/KelLpf.h"
#include "Kel/Video/Common/KelTFilter.h"

// Lists the resize, smoothing, sharpening and temporal-filter kernels as rows of an X-macro, which
// yields code only when a user passes its own X taking six arguments. A row holds a member-style
// name, the kernel's base name, its function type and three variant slots, where NONE fills a slot
// without a variant. The five resize rows name SSE2 and SSSE3, the others SSE2 alone. Rows may
// share a type: both 4To1 block resizers use KelResizeBlk4To1Fn, so their signatures must stay
// equal. Expansions follow row order. Every row but the last needs its trailing backslash, and a
// // comment inside the list would swallow the rows after it.
#define KEL_VIDEO_KERNEL_FAMILIES_MORE(X) \
    X(lpfResizeBlk4To1Fn, KelLpfResizeBlk4To1, KelLpfResizeBlk4To1Fn, NONE, SSE2, SSSE3)                                                       \
    X(resizeBlk4To1Fn, KelResizeBlk4To1, KelResizeBlk4To1Fn, NONE, SSE2, SSSE3)                                                                \
    X(resizeBlk4To1TwiceFn, KelResizeBlk4To1Twice, KelResizeBlk4To1Fn, NONE, SSE2, SSSE3)                                                      \
    X(resizeBlk16To1Fn, KelResizeBlk16To1, KelResizeBlk16To1Fn, NONE, SSE2, SSSE3)                                                             \
    X(resizeBlk16To9Fn, KelResizeBlk16To9, KelResizeBlk16To9Fn, NONE, SSE2, SSSE3)                                                             \
    X(lpf3x3Fn, KelLpf3x3, KelLpf3x3Fn, NONE, SSE2, NONE)                                                                                     \
    X(lpf3x3WholeFrameFn, KelLpf3x3WholeFrame, KelLpf3x3WholeFrameFn, NONE, SSE2, NONE)                                                       \
    X(lpf3x3WholeFrameHalveFn, KelLpf3x3WholeFrameHalve, KelLpf3x3WholeFrameHalveFn, NONE, SSE2, NONE)                                       \
    X(lpf5x5VariableStrengthFn, KelLpf5x5VariableStrength, KelLpf5x5VariableStrengthFn, NONE, SSE2, NONE)                                     \
    X(sharpenFn, KelSharpen, KelSharpenFn, NONE, SSE2, NONE)                                                                                  \
    X(tfilterProcessYuv420Blk16x16BkgDetectionOnlyFn, KelTFilterProcessYuv420Blk16x16BkgDetectionOnly, KelTFilterProcessFn, NONE, SSE2, NONE) \
    X(tfilterProcessYuv420Blk16x16Fn, KelTFilterProcessYuv420Blk16x16, KelTFilterProcessFn, NONE, SSE2, NONE)                                 \
    X(tfilterProcessYuv420RowFn, KelTFilterProcessYuv420Row, KelTFilterRowFn, NONE, SSE2, NONE)                                              \
    X(tfilterProcessYuv420Blk16x16StrongFilterFn, KelTFilterProcessYuv420Blk16x16StrongFilter, KelTFilterStrongFn, NONE, SSE2, NONE) \
    X(tfilterProcessYuv420RowStrongFilterFn, KelTFilterProcessYuv420RowStrongFilter, KelTFilterStrongRowFn, NONE, SSE2, NONE)

#endif
