// Process-wide function pointers of the pixel kernel families. Every pointer
// starts on its portable variant (suffix _C_). The choice is a pure function
// of a processor-feature word (KEL_CPU_FEATURE_*) so tests can force any
// feature set; it runs in three steps, each overwriting the one before:
// processors with SSE take the families' _SSE_ variants, with SSE2 their
// SSE2-step variants, with SSSE3 (and SSE2) the SSSE3 variants; a fourth
// step gives the families listed in KEL_VIDEO_KERNEL_FAMILIES_AVX2 their
// AVX2 variants on processors with AVX2 (and SSSE3).
// Installing stores the chosen pointers with relaxed atomics, once, before
// other threads use the kernels.
#ifndef KEL_VIDEO_COMMON_KELVIDEODISPATCH_H
#define KEL_VIDEO_COMMON_KELVIDEODISPATCH_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelPlanar.h"

// X(pointer, kernel stem, function type, SSE step, SSE2 step, SSSE3 step);
// a step is NONE (leaves the pointer) or the suffix it installs.
#define KEL_VIDEO_KERNEL_FAMILIES(X) \
    X(planarCopyFn, KelPlanarCopy, KelPlanarCopyFn, NONE, SSE2, NONE)                                                    \
    X(planarUV422To420Fn, KelPlanarUV422To420, KelPlanarUV422To420Fn, NONE, SSE2, NONE)                                  \
    X(planarUVDeinterlaceFn, KelPlanarUVDeinterlace, KelPlanarUVDeinterlaceFn, NONE, SSE2, SSSE3)                        \
    X(planarMirrorFn, KelPlanarMirror, KelPlanarMirrorFn, NONE, NONE, SSSE3)                                             \
    X(planarUVDeinterlaceMirrorFn, KelPlanarUVDeinterlaceMirror, KelPlanarUVDeinterlaceMirrorFn, NONE, NONE, SSSE3)      \
    X(planarRotationFn, KelPlanarRotation, KelPlanarRotationFn, NONE, SSE2, NONE)                                        \
    X(planarUVDeinterlaceRotationFn, KelPlanarUVDeinterlaceRotation, KelPlanarUVDeinterlaceRotationFn, NONE, SSE2, NONE) \
    X(i420FlipVerticalFn, KelI420FlipVertical, KelI420FlipVerticalFn, NONE, SSE2, NONE)                                  \
    X(sad4x4BlkFn, KelSAD4x4Blk, KelDistortionFn, SSE, NONE, NONE)                                                       \
    X(sad8x4BlkFn, KelSAD8x4Blk, KelDistortionFn, SSE, NONE, NONE)                                                       \
    X(sad4x8BlkFn, KelSAD4x8Blk, KelDistortionFn, SSE, NONE, NONE)                                                       \
    X(sad8x8BlkFn, KelSAD8x8Blk, KelDistortionFn, SSE, NONE, NONE)                                                       \
    X(sad8x16BlkFn, KelSAD8x16Blk, KelDistortionFn, NONE, SSE, NONE)                                                     \
    X(sad16x8BlkFn, KelSAD16x8Blk, KelDistortionFn, NONE, SSE2, NONE)                                                    \
    X(sad16x16BlkFn, KelSAD16x16Blk, KelDistortionFn, NONE, SSE2, NONE)                                                  \
    X(sad16x16RowFn, KelSAD16x16Row, KelDistortion16x16RowFn, NONE, SSE2, NONE)                                         \
    X(sadUint8WithUint8Int16Fn, KelSad16x16Uint8WithUint8Int16, KelSadWithResidualFn, NONE, SSE2, NONE)                  \
    X(ssd4x4BlkFn, KelSSD4x4Blk, KelDistortionFn, SSE, NONE, NONE)                                                       \
    X(ssd8x8BlkFn, KelSSD8x8Blk, KelDistortionFn, NONE, SSE2, NONE)                                                      \
    X(ssd16x16BlkFn, KelSSD16x16Blk, KelDistortionFn, NONE, SSE2, NONE)                                                  \
    X(copy4x4Fn, KelCopy4x4, KelCopyFn, SSE, NONE, NONE)                                                                 \
    X(copy4x8Fn, KelCopy4x8, KelCopyFn, SSE, NONE, NONE)                                                                 \
    X(copy8x4Fn, KelCopy8x4, KelCopyFn, SSE, NONE, NONE)                                                                 \
    X(copy8x8Fn, KelCopy8x8, KelCopyFn, SSE, NONE, NONE)                                                                 \
    X(copy8x16Fn, KelCopy8x16, KelCopyFn, NONE, SSE2, NONE)                                                              \
    X(copy16x8Fn, KelCopy16x8, KelCopyFn, SSE, NONE, NONE)                                                               \
    X(copy16x16Fn, KelCopy16x16, KelCopyFn, NONE, SSE2, NONE)                                                            \
    X(copy4x4Int16Fn, KelCopy4x4Int16, KelCopyInt16Fn, SSE, NONE, NONE)                                                  \
    X(copy8x8Int16Fn, KelCopy8x8Int16, KelCopyInt16Fn, NONE, SSE2, NONE)                                                 \
    X(copy16x16Int16Fn, KelCopy16x16Int16, KelCopyInt16Fn, NONE, SSE2, NONE)                                             \
    X(diff4x4Fn, KelDiff4x4, KelDiffFn, SSE, NONE, NONE)                                                                 \
    X(diff8x8Fn, KelDiff8x8, KelDiffFn, NONE, SSE2, NONE)                                                                \
    X(diff4x4Uint8WithUint8Int16Fn, KelDiff4x4Uint8WithUint8Int16, KelDiffWithResidualFn, SSE, NONE, NONE)               \
    X(add4x4Fn, KelAdd4x4, KelAddFn, SSE, NONE, NONE)                                                                    \
    X(add8x8Fn, KelAdd8x8, KelAddFn, NONE, SSE2, NONE)                                                                   \
    X(add16x16Fn, KelAdd16x16, KelAddFn, NONE, SSE2, NONE)                                                               \
    X(add4x4Int16Fn, KelAdd4x4Int16, KelAddInt16Fn, SSE, NONE, NONE)                                                     \
    X(add8x8Int16Fn, KelAdd8x8Int16, KelAddInt16Fn, NONE, SSE2, NONE)                                                    \
    X(add16x16Int16Fn, KelAdd16x16Int16, KelAddInt16Fn, NONE, SSE2, NONE)                                                \
    X(adjustDynamicRange16x16Fn, KelAdjustDynamicRange16x16, KelAdjustDynamicRangeFn, NONE, SSE2, NONE)                  \
    KEL_VIDEO_KERNEL_FAMILIES_CONVERT(X)                                                                                 \
    KEL_VIDEO_KERNEL_FAMILIES_MORE(X)

#include "Kel/Video/Common/KelVideoConvertDispatch.h"
#include "Kel/Video/Common/KelVideoDispatchMore.h"

// X(pointer, kernel stem): the families with an AVX2 variant (stem_AVX2_).
#define KEL_VIDEO_KERNEL_FAMILIES_AVX2(X)                                   \
    X(rgbaToI420Fn, KelRGBAToI420) X(bgraToI420Fn, KelBGRAToI420)            \
    X(bgraToI420UsingBT709Fn, KelBGRAToI420UsingBT709) X(argbToI420Fn, KelARGBToI420) \
    X(abgrToI420Fn, KelABGRToI420) X(rawToI420Fn, KelRawToI420) X(bg24ToI420Fn, Kel24BGToI420)       \
    X(i420ToRgbaFn, KelI420ToRGBA) X(i420ToBgraFn, KelI420ToBGRA)                                     \
    X(i420ToBgraUsingBT709Fn, KelI420ToBGRAUsingBT709) X(i420ToArgbFn, KelI420ToARGB)                \
    X(i420ToAbgrFn, KelI420ToABGR)                                                                    \
    X(tfilterProcessYuv420Blk16x16Fn, KelTFilterProcessYuv420Blk16x16)                                \
    X(tfilterProcessYuv420Blk16x16BkgDetectionOnlyFn, KelTFilterProcessYuv420Blk16x16BkgDetectionOnly) \
    X(tfilterProcessYuv420Blk16x16StrongFilterFn, KelTFilterProcessYuv420Blk16x16StrongFilter)       \
    X(tfilterProcessYuv420RowFn, KelTFilterProcessYuv420Row)                                          \
    X(tfilterProcessYuv420RowStrongFilterFn, KelTFilterProcessYuv420RowStrongFilter)                  \
    X(resizeBlk4To1Fn, KelResizeBlk4To1) X(resizeBlk4To1TwiceFn, KelResizeBlk4To1Twice)                \
    X(sad16x8BlkFn, KelSAD16x8Blk) X(sad16x16BlkFn, KelSAD16x16Blk) X(sad16x16RowFn, KelSAD16x16Row)          \
    X(lpf3x3WholeFrameFn, KelLpf3x3WholeFrame)                                                        \
    X(lpf3x3WholeFrameHalveFn, KelLpf3x3WholeFrameHalve)

#define KEL_VIDEO_STEP_NONE(stem) nullptr
#define KEL_VIDEO_STEP_SSE(stem) stem##_SSE_
#define KEL_VIDEO_STEP_SSE2(stem) stem##_SSE2_
#define KEL_VIDEO_STEP_SSSE3(stem) stem##_SSSE3_

#define KEL_VIDEO_DECLARE_POINTER(name, stem, Type, sse, sse2, ssse3) extern std::atomic<Type> name;
KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_DECLARE_POINTER)
#undef KEL_VIDEO_DECLARE_POINTER

// One pointer value per family.
struct KelVideoKernelChoice {
#define KEL_VIDEO_CHOICE_FIELD(name, stem, Type, sse, sse2, ssse3) Type name;
    KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_CHOICE_FIELD)
#undef KEL_VIDEO_CHOICE_FIELD
};

// Number of dispatched families.
inline constexpr std::size_t kKelVideoKernelFamilyCount = 0
#define KEL_VIDEO_COUNT(name, stem, Type, sse, sse2, ssse3) +1
    KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_COUNT)
#undef KEL_VIDEO_COUNT
    ;

// The variants a processor with these features runs.
KelVideoKernelChoice KelVideoKernelChoiceFromFeatures(uint32_t features);
// Stores a choice into the pointers (relaxed).
void KelVideoKernelChoiceInstall(const KelVideoKernelChoice *choice);
// Installs the choice for this processor (KelPlatformCpuFeatures()).
void KelVideoKernelsSelectForProcessor(void);

// The _AUTO_ entry points: each calls whatever its family's pointer holds
// with the same arguments and returns its result unchanged.
template <typename Fn>
struct KelVideoAutoEntry;
template <typename R, typename... A>
struct KelVideoAutoEntry<R (*)(A...)> {
    template <std::atomic<R (*)(A...)> &pointer>
    static R Call(A... args) {
        return pointer.load(std::memory_order_relaxed)(args...);
    }
};

#define KEL_VIDEO_DECLARE_AUTO(name, stem, Type, sse, sse2, ssse3) \
    inline constexpr Type stem##_AUTO_ = &KelVideoAutoEntry<Type>::template Call<name>;
KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_DECLARE_AUTO)
#undef KEL_VIDEO_DECLARE_AUTO

#endif
