// Conversions between packed 32-bit RGB (named by byte order in memory:
// RGBA, BGRA, ARGB, ABGR) and planar YUV 4:2:0, studio range, BT.601 or
// BT.709 in integer fixed point, plus a general-matrix BGRA pair. Forward
// kernels (RGB to I420) accept a negative height for a bottom-up source;
// inverse kernels optionally add table noise (dither 1..3) before
// converting. Each fixed-matrix kernel has a portable (_C_) and an SSE2
// variant giving the same bytes.
#ifndef KEL_VIDEO_COMMON_KELCOLORCONVERT_H
#define KEL_VIDEO_COMMON_KELCOLORCONVERT_H

#include <array>

#include "Kel/Utils/KelTypes.h"

// Nine weights in units of 1/256, row-major: row = output, column = input.
struct KelColorMatrix {
    KelInt32 m[9];
};

// Noise of mean 0, deviation 4, values -16..15: 16,384 entries and a copy
// of the first 16 so reads of up to 16 entries never wrap.
inline constexpr size_t kKelDitherTableSize = 16384;
extern const std::array<KelInt16, kKelDitherTableSize + 16> KelTblDitherStd4;

#define KEL_RGB_TO_I420_ARGS                                                                                       \
    KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV, KelInt32 dstVPitch, \
        const KelUint8 *src, KelInt32 srcPitch, KelUint32 width, KelInt32 height
#define KEL_I420_TO_RGB_ARGS                                                                                      \
    const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch, const KelUint8 *srcV, \
        KelInt32 srcVPitch, KelUint8 *dst, KelInt32 dstPitch, KelUint32 width, KelUint32 height, KelInt32 dither

using KelRgbToI420Fn = void (*)(KEL_RGB_TO_I420_ARGS);
using KelI420ToRgbFn = void (*)(KEL_I420_TO_RGB_ARGS);

#define KEL_COLOR_CONVERT_KERNELS(K)                                                                           \
    K(KelRGBAToI420) K(KelBGRAToI420) K(KelBGRAToI420UsingBT709) K(KelARGBToI420) K(KelABGRToI420)
#define KEL_COLOR_INVERSE_KERNELS(K)                                                                           \
    K(KelI420ToRGBA) K(KelI420ToBGRA) K(KelI420ToBGRAUsingBT709) K(KelI420ToARGB) K(KelI420ToABGR)

#define KEL_DECLARE_FORWARD(stem)            \
    void stem##_C_(KEL_RGB_TO_I420_ARGS);    \
    void stem##_SSE2_(KEL_RGB_TO_I420_ARGS); \
    void stem##_SSSE3_(KEL_RGB_TO_I420_ARGS); \
    void stem##_AVX2_(KEL_RGB_TO_I420_ARGS);
#define KEL_DECLARE_INVERSE(stem)            \
    void stem##_C_(KEL_I420_TO_RGB_ARGS);    \
    void stem##_SSE2_(KEL_I420_TO_RGB_ARGS); \
    void stem##_AVX2_(KEL_I420_TO_RGB_ARGS);
KEL_COLOR_CONVERT_KERNELS(KEL_DECLARE_FORWARD)
KEL_COLOR_INVERSE_KERNELS(KEL_DECLARE_INVERSE)
#undef KEL_DECLARE_FORWARD
#undef KEL_DECLARE_INVERSE

// Results stored as their low 8 bits (no clamping).
void KelBGRAToI420General_C_(KEL_RGB_TO_I420_ARGS, const KelColorMatrix *matrix);
// Results clamped to 0..255.
void KelI420ToBGRAGeneral_C_(const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch,
                             const KelUint8 *srcV, KelInt32 srcVPitch, KelUint8 *dst, KelInt32 dstPitch,
                             KelUint32 width, KelUint32 height, const KelColorMatrix *matrix, KelInt32 dither);

#endif
