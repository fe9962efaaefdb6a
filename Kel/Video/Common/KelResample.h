// Separable 16-phase resampling of 8-bit planes: linear and cubic (a = -0.75),
// horizontal and vertical, plus intermediate-result (16-bit sums at scale
// 32) and integer-source forms for two-pass cubic resampling that rounds
// once. Every tap index is clamped to the source.
#ifndef KEL_VIDEO_COMMON_KELRESAMPLE_H
#define KEL_VIDEO_COMMON_KELRESAMPLE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

extern const KelInt16 kelTblLinearFilter16[16][2];
extern const KelInt32 kelTblCubicFilter16[16][4];

using KelResampleHorizontalFn = void (*)(const KelUint8 *src, KelInt32 srcPitch, KelUint32 srcWidth, KelUint32 rows,
                                         KelUint8 *dst, KelInt32 dstPitch, KelUint32 dstWidth);
using KelResampleHorizontalToInt16Fn = void (*)(const KelUint8 *src, KelInt32 srcPitch, KelUint32 srcWidth,
                                                KelUint32 rows, KelInt16 *dst, KelInt32 dstPitch, KelUint32 dstWidth);
using KelResampleHorizontalFromInt16Fn = void (*)(const KelInt16 *src, KelInt32 srcPitch, KelUint32 srcWidth,
                                                  KelUint32 rows, KelUint8 *dst, KelInt32 dstPitch,
                                                  KelUint32 dstWidth);
using KelResampleVerticalFn = void (*)(const KelUint8 *src, KelInt32 srcPitch, KelUint32 width, KelUint32 srcHeight,
                                       KelUint8 *dst, KelInt32 dstPitch, KelUint32 dstHeight);
using KelResampleVerticalToInt16Fn = void (*)(const KelUint8 *src, KelInt32 srcPitch, KelUint32 width,
                                              KelUint32 srcHeight, KelInt16 *dst, KelInt32 dstPitch,
                                              KelUint32 dstHeight);
using KelResampleVerticalFromInt16Fn = void (*)(const KelInt16 *src, KelInt32 srcPitch, KelUint32 width,
                                                KelUint32 srcHeight, KelUint8 *dst, KelInt32 dstPitch,
                                                KelUint32 dstHeight);

#define KEL_RESAMPLE_FAMILIES(K)                                                       \
    K(KelResampleLinearHorizontal, KelResampleHorizontalFn)                            \
    K(KelResampleCubicHorizontal, KelResampleHorizontalFn)                             \
    K(KelResampleCubicHorizontalIntermediateResult, KelResampleHorizontalToInt16Fn)    \
    K(KelResampleCubicHorizontalIntSrc, KelResampleHorizontalFromInt16Fn)              \
    K(KelResampleLinearVertical, KelResampleVerticalFn)                                \
    K(KelResampleCubicVertical, KelResampleVerticalFn)                                 \
    K(KelResampleCubicVerticalIntermediateResult, KelResampleVerticalToInt16Fn)        \
    K(KelResampleCubicVerticalIntSrc, KelResampleVerticalFromInt16Fn)

// Pitches of 16-bit planes count samples. The vertical intermediate form
// also writes two samples before and three after each output row (copies of
// the row's first and last sample). The SSE2 forms take the same arguments
// as the portable ones, so one pointer type serves each family.
#define KEL_DECLARE_RESAMPLE(stem, Fn)                                                              \
    std::remove_pointer_t<Fn> stem##_C_;                                                            \
    std::remove_pointer_t<Fn> stem##_SSE2_;
#include <type_traits>
KEL_RESAMPLE_FAMILIES(KEL_DECLARE_RESAMPLE)
#undef KEL_DECLARE_RESAMPLE

// Two-pass I420 resize: exact 2:1 (3x3 low-pass then 2x2 mean), 4:1 and
// 4:3 block paths, else cubic luma and linear chroma. False, writing
// nothing, for a zero or odd size or without scratch memory.
KelBool KelI420Resize_(const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch,
                       const KelUint8 *srcV, KelInt32 srcVPitch, KelUint32 srcWidth, KelUint32 srcHeight,
                       KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV,
                       KelInt32 dstVPitch, KelUint32 dstWidth, KelUint32 dstHeight, KelAllocator *allocator);

#endif
