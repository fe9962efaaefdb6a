// Temporal-filter families of the dispatch list.
#ifndef KEL_VIDEO_COMMON_KELTFILTERDISPATCH_H
#define KEL_VIDEO_COMMON_KELTFILTERDISPATCH_H

#include "Kel/Video/Common/KelTFilter.h"

// Each entry takes five arguments: the pointer, its function type, then three kernels written out
// in full, with the portable one first. An X for this list must take these five, not the six (with
// a stem) of KEL_VIDEO_KERNEL_FAMILIES. The last two places name the same SSE2 kernel, so choosing
// either runs the same code.
#define KEL_VIDEO_KERNEL_FAMILIES_TFILTER(X)                                                                      \
    X(tfilterProcessYuv420Blk16x16Fn, KelTFilterProcessFn, KelTFilterProcessYuv420Blk16x16_C_,                   \
      KelTFilterProcessYuv420Blk16x16_SSE2_, KelTFilterProcessYuv420Blk16x16_SSE2_)                               \
    X(tfilterProcessYuv420Blk16x16BkgDetectionOnlyFn, KelTFilterProcessFn,                                        \
      KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_C_, KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_SSE2_, \
      KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_SSE2_)                                                      \
    X(tfilterProcessYuv420Blk16x16StrongFilterFn, KelTFilterStrongFn,                                             \
      KelTFilterProcessYuv420Blk16x16StrongFilter_C_, KelTFilterProcessYuv420Blk16x16StrongFilter_SSE2_,         \
      KelTFilterProcessYuv420Blk16x16StrongFilter_SSE2_)

#endif
