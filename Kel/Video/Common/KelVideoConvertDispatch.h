// Families of the colour-conversion and resampling kernels, appended to the
// dispatch list.
#ifndef KEL_VIDEO_COMMON_KELVIDEOCONVERTDISPATCH_H
#define KEL_VIDEO_COMMON_KELVIDEOCONVERTDISPATCH_H

#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelResample.h"

// The last three columns are suffixes pasted onto the stem, for the SSE, SSE2 and SSSE3 steps in
// that order. No entry has an SSE form, so without SSE2 these families stay on _C_. NONE in the
// last column keeps the SSE2 choice: with SSSE3 present, abgrToI420Fn ends on KelABGRToI420_SSSE3_
// while i420ToAbgrFn stays on KelI420ToABGR_SSE2_. A new entry needs a _C_ function and one for
// each suffix it names, all matching the listed type, and yields a pointer, a choice field and an
// _AUTO_ entry. AVX2 forms are listed separately in KEL_VIDEO_KERNEL_FAMILIES_AVX2, under the same
// pointer and stem.
#define KEL_VIDEO_KERNEL_FAMILIES_CONVERT(X) \
    X(abgrToI420Fn, KelABGRToI420, KelRgbToI420Fn, NONE, SSE2, SSSE3)                                                                               \
    X(i420ToAbgrFn, KelI420ToABGR, KelI420ToRgbFn, NONE, SSE2, NONE)                                                                               \
    X(argbToI420Fn, KelARGBToI420, KelRgbToI420Fn, NONE, SSE2, SSSE3)                                                                               \
    X(i420ToArgbFn, KelI420ToARGB, KelI420ToRgbFn, NONE, SSE2, NONE)                                                                               \
    X(bgraToI420UsingBT709Fn, KelBGRAToI420UsingBT709, KelRgbToI420Fn, NONE, SSE2, SSSE3)                                                           \
    X(i420ToBgraUsingBT709Fn, KelI420ToBGRAUsingBT709, KelI420ToRgbFn, NONE, SSE2, NONE)                                                           \
    X(bgraToI420Fn, KelBGRAToI420, KelRgbToI420Fn, NONE, SSE2, SSSE3)                                                                               \
    X(i420ToBgraFn, KelI420ToBGRA, KelI420ToRgbFn, NONE, SSE2, NONE)                                                                               \
    X(rgbaToI420Fn, KelRGBAToI420, KelRgbToI420Fn, NONE, SSE2, SSSE3)                                                                               \
    X(i420ToRgbaFn, KelI420ToRGBA, KelI420ToRgbFn, NONE, SSE2, NONE)                                                                               \
    X(rawToI420Fn, KelRawToI420, KelPackedToI420Fn, NONE, SSE2, SSSE3)                                                                              \
    X(bg24ToI420Fn, Kel24BGToI420, KelPackedToI420Fn, NONE, SSE2, SSSE3)                                                                            \
    X(yuy2ToI420Fn, KelYUY2ToI420, KelPackedToI420Fn, NONE, SSE2, SSSE3)                                                                           \
    X(i420ToYuy2Fn, KelI420ToYUY2, KelI420ToPackedFn, NONE, SSE2, NONE)                                                                            \
    X(uyvyToI420Fn, KelUYVYToI420, KelPackedToI420Fn, NONE, SSE2, SSSE3)                                                                           \
    X(i420ToUyvyFn, KelI420ToUYVY, KelI420ToPackedFn, NONE, SSE2, NONE)                                                                            \
    X(yuv2ToI420Fn, KelYuv2ToI420, KelPackedToI420Fn, NONE, SSE2, NONE)                                                                            \
    X(m420ToI420Fn, KelM420ToI420, KelPackedToI420Fn, NONE, SSE2, SSSE3)                                                                           \
    X(yuy2ToI420WithRotationFn, KelYUY2ToI420WithRotation, KelPackedToI420RotationFn, NONE, SSE2, NONE)                                            \
    X(uyvyToI420WithRotationFn, KelUYVYToI420WithRotation, KelPackedToI420RotationFn, NONE, SSE2, NONE)                                            \
    X(resampleLinearHorizontalFn, KelResampleLinearHorizontal, KelResampleHorizontalFn, NONE, SSE2, NONE)                                          \
    X(resampleCubicHorizontalFn, KelResampleCubicHorizontal, KelResampleHorizontalFn, NONE, SSE2, NONE)                                            \
    X(resampleCubicHorizontalIntermediateResultFn, KelResampleCubicHorizontalIntermediateResult, KelResampleHorizontalToInt16Fn, NONE, SSE2, NONE) \
    X(resampleCubicHorizontalIntSrcFn, KelResampleCubicHorizontalIntSrc, KelResampleHorizontalFromInt16Fn, NONE, SSE2, NONE)                       \
    X(resampleLinearVerticalFn, KelResampleLinearVertical, KelResampleVerticalFn, NONE, SSE2, NONE)                                                \
    X(resampleCubicVerticalFn, KelResampleCubicVertical, KelResampleVerticalFn, NONE, SSE2, NONE)                                                  \
    X(resampleCubicVerticalIntermediateResultFn, KelResampleCubicVerticalIntermediateResult, KelResampleVerticalToInt16Fn, NONE, SSE2, NONE)       \
    X(resampleCubicVerticalIntSrcFn, KelResampleCubicVerticalIntSrc, KelResampleVerticalFromInt16Fn, NONE, SSE2, NONE)

#endif
