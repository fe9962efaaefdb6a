// Families of the colour-conversion and resampling kernels, appended to the
// dispatch list.
#ifndef KEL_VIDEO_COMMON_KELVIDEOCONVERTDISPATCH_H
#define KEL_VIDEO_COMMON_KELVIDEOCONVERTDISPATCH_H

#include "Kel/Video/Common/KelColorConvert.h"

#define KEL_VIDEO_KERNEL_FAMILIES_CONVERT(X) \
    X(abgrToI420Fn, KelABGRToI420, KelRgbToI420Fn, NONE, SSE2, NONE)                     \
    X(i420ToAbgrFn, KelI420ToABGR, KelI420ToRgbFn, NONE, SSE2, NONE)                     \
    X(argbToI420Fn, KelARGBToI420, KelRgbToI420Fn, NONE, SSE2, NONE)                     \
    X(i420ToArgbFn, KelI420ToARGB, KelI420ToRgbFn, NONE, SSE2, NONE)                     \
    X(bgraToI420UsingBT709Fn, KelBGRAToI420UsingBT709, KelRgbToI420Fn, NONE, SSE2, NONE) \
    X(i420ToBgraUsingBT709Fn, KelI420ToBGRAUsingBT709, KelI420ToRgbFn, NONE, SSE2, NONE) \
    X(bgraToI420Fn, KelBGRAToI420, KelRgbToI420Fn, NONE, SSE2, NONE)                     \
    X(i420ToBgraFn, KelI420ToBGRA, KelI420ToRgbFn, NONE, SSE2, NONE)                     \
    X(rgbaToI420Fn, KelRGBAToI420, KelRgbToI420Fn, NONE, SSE2, NONE)                     \
    X(i420ToRgbaFn, KelI420ToRGBA, KelI420ToRgbFn, NONE, SSE2, NONE)                    

#endif
