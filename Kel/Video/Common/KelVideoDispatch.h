// Process-wide function pointers of the pixel kernel families that have
// processor variants. Every pointer starts on its portable variant. The
// choice is a pure function of a processor-feature word (KEL_CPU_FEATURE_*),
// so tests can force any feature set; installing stores the chosen pointers
// with relaxed atomics before other threads use the kernels.
#ifndef KEL_VIDEO_COMMON_KELVIDEODISPATCH_H
#define KEL_VIDEO_COMMON_KELVIDEODISPATCH_H

#include <atomic>
#include <cstdint>

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelPlanar.h"

// X(pointer name, function type, portable, SSE2-level variant or portable,
//   SSSE3 variant or the SSE2-level one)
#define KEL_VIDEO_KERNEL_FAMILIES(X)                                                                                 \
    X(planarCopyFn, KelPlanarCopyFn, KelPlanarCopy_C_, KelPlanarCopy_SSE2_, KelPlanarCopy_SSE2_)                    \
    X(planarUV422To420Fn, KelPlanarUV422To420Fn, KelPlanarUV422To420_C_, KelPlanarUV422To420_SSE2_,                 \
      KelPlanarUV422To420_SSE2_)                                                                                     \
    X(planarUVDeinterlaceFn, KelPlanarUVDeinterlaceFn, KelPlanarUVDeinterlace_C_, KelPlanarUVDeinterlace_SSE2_,     \
      KelPlanarUVDeinterlace_SSSE3_)                                                                                 \
    X(planarMirrorFn, KelPlanarMirrorFn, KelPlanarMirror_C_, KelPlanarMirror_C_, KelPlanarMirror_C_)                 \
    X(planarUVDeinterlaceMirrorFn, KelPlanarUVDeinterlaceMirrorFn, KelPlanarUVDeinterlaceMirror_C_,                 \
      KelPlanarUVDeinterlaceMirror_C_, KelPlanarUVDeinterlaceMirror_C_)                                              \
    X(planarRotationFn, KelPlanarRotationFn, KelPlanarRotation_C_, KelPlanarRotation_SSE2_, KelPlanarRotation_SSE2_) \
    X(planarUVDeinterlaceRotationFn, KelPlanarUVDeinterlaceRotationFn, KelPlanarUVDeinterlaceRotation_C_,           \
      KelPlanarUVDeinterlaceRotation_SSE2_, KelPlanarUVDeinterlaceRotation_SSE2_)                                    \
    X(i420FlipVerticalFn, KelI420FlipVerticalFn, KelI420FlipVertical_C_, KelI420FlipVertical_SSE2_,                 \
      KelI420FlipVertical_SSE2_)                                                                                     \
    X(add4x4Fn, KelAddFn, KelAdd4x4_C_, KelAdd4x4_SSE_, KelAdd4x4_SSE_)                                              \
    X(add8x8Fn, KelAddFn, KelAdd8x8_C_, KelAdd8x8_SSE2_, KelAdd8x8_SSE2_)                                            \
    X(add16x16Fn, KelAddFn, KelAdd16x16_C_, KelAdd16x16_SSE2_, KelAdd16x16_SSE2_)                                    \
    X(add4x4Int16Fn, KelAddInt16Fn, KelAdd4x4Int16_C_, KelAdd4x4Int16_SSE_, KelAdd4x4Int16_SSE_)                    \
    X(add8x8Int16Fn, KelAddInt16Fn, KelAdd8x8Int16_C_, KelAdd8x8Int16_SSE2_, KelAdd8x8Int16_SSE2_)                  \
    X(add16x16Int16Fn, KelAddInt16Fn, KelAdd16x16Int16_C_, KelAdd16x16Int16_SSE2_, KelAdd16x16Int16_SSE2_)          \
    X(copy4x4Fn, KelCopyFn, KelCopy4x4_C_, KelCopy4x4_SSE_, KelCopy4x4_SSE_)                                         \
    X(copy8x4Fn, KelCopyFn, KelCopy8x4_C_, KelCopy8x4_SSE_, KelCopy8x4_SSE_)                                         \
    X(copy4x8Fn, KelCopyFn, KelCopy4x8_C_, KelCopy4x8_SSE_, KelCopy4x8_SSE_)                                         \
    X(copy8x8Fn, KelCopyFn, KelCopy8x8_C_, KelCopy8x8_SSE_, KelCopy8x8_SSE_)                                         \
    X(copy16x8Fn, KelCopyFn, KelCopy16x8_C_, KelCopy16x8_SSE_, KelCopy16x8_SSE_)                                     \
    X(copy8x16Fn, KelCopyFn, KelCopy8x16_C_, KelCopy8x16_SSE2_, KelCopy8x16_SSE2_)                                   \
    X(copy16x16Fn, KelCopyFn, KelCopy16x16_C_, KelCopy16x16_SSE2_, KelCopy16x16_SSE2_)                               \
    X(copy4x4Int16Fn, KelCopyInt16Fn, KelCopy4x4Int16_C_, KelCopy4x4Int16_SSE_, KelCopy4x4Int16_SSE_)               \
    X(copy8x8Int16Fn, KelCopyInt16Fn, KelCopy8x8Int16_C_, KelCopy8x8Int16_SSE2_, KelCopy8x8Int16_SSE2_)             \
    X(copy16x16Int16Fn, KelCopyInt16Fn, KelCopy16x16Int16_C_, KelCopy16x16Int16_SSE2_, KelCopy16x16Int16_SSE2_)     \
    X(diff4x4Fn, KelDiffFn, KelDiff4x4_C_, KelDiff4x4_SSE_, KelDiff4x4_SSE_)                                         \
    X(diff8x8Fn, KelDiffFn, KelDiff8x8_C_, KelDiff8x8_SSE2_, KelDiff8x8_SSE2_)                                       \
    X(diff4x4Uint8WithUint8Int16Fn, KelDiffWithResidualFn, KelDiff4x4Uint8WithUint8Int16_C_,                        \
      KelDiff4x4Uint8WithUint8Int16_SSE_, KelDiff4x4Uint8WithUint8Int16_SSE_)                                        \
    X(sad4x4BlkFn, KelDistortionFn, KelSAD4x4Blk_C_, KelSAD4x4Blk_SSE_, KelSAD4x4Blk_SSE_)                           \
    X(sad8x4BlkFn, KelDistortionFn, KelSAD8x4Blk_C_, KelSAD8x4Blk_SSE_, KelSAD8x4Blk_SSE_)                           \
    X(sad4x8BlkFn, KelDistortionFn, KelSAD4x8Blk_C_, KelSAD4x8Blk_SSE_, KelSAD4x8Blk_SSE_)                           \
    X(sad8x8BlkFn, KelDistortionFn, KelSAD8x8Blk_C_, KelSAD8x8Blk_SSE_, KelSAD8x8Blk_SSE_)                           \
    X(sad16x8BlkFn, KelDistortionFn, KelSAD16x8Blk_C_, KelSAD16x8Blk_SSE2_, KelSAD16x8Blk_SSE2_)                     \
    X(sad8x16BlkFn, KelDistortionFn, KelSAD8x16Blk_C_, KelSAD8x16Blk_SSE_, KelSAD8x16Blk_SSE_)                       \
    X(sad16x16BlkFn, KelDistortionFn, KelSAD16x16Blk_C_, KelSAD16x16Blk_SSE2_, KelSAD16x16Blk_SSE2_)                 \
    X(sadUint8WithUint8Int16Fn, KelSadWithResidualFn, KelSad16x16Uint8WithUint8Int16_C_,                            \
      KelSad16x16Uint8WithUint8Int16_SSE2_, KelSad16x16Uint8WithUint8Int16_SSE2_)                                    \
    X(ssd4x4BlkFn, KelDistortionFn, KelSSD4x4Blk_C_, KelSSD4x4Blk_SSE_, KelSSD4x4Blk_SSE_)                           \
    X(ssd8x8BlkFn, KelDistortionFn, KelSSD8x8Blk_C_, KelSSD8x8Blk_SSE2_, KelSSD8x8Blk_SSE2_)                         \
    X(ssd16x16BlkFn, KelDistortionFn, KelSSD16x16Blk_C_, KelSSD16x16Blk_SSE2_, KelSSD16x16Blk_SSE2_)                 \
    X(adjustDynamicRange16x16Fn, KelAdjustDynamicRangeFn, KelAdjustDynamicRange16x16_C_,                            \
      KelAdjustDynamicRange16x16_SSE2_, KelAdjustDynamicRange16x16_SSE2_)                                            \
    KEL_VIDEO_KERNEL_FAMILIES_MORE(X)

#include "Kel/Video/Common/KelVideoDispatchMore.h"

#define KEL_VIDEO_DECLARE_POINTER(name, Type, c, sse2, ssse3) extern std::atomic<Type> name;
KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_DECLARE_POINTER)
#undef KEL_VIDEO_DECLARE_POINTER

// One pointer value per family.
struct KelVideoKernelChoice {
#define KEL_VIDEO_CHOICE_FIELD(name, Type, c, sse2, ssse3) Type name;
    KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_CHOICE_FIELD)
#undef KEL_VIDEO_CHOICE_FIELD
};

// The variants a processor with these features runs: portable without SSE2,
// the SSE2-level variants with it, and the SSSE3 ones where they exist.
KelVideoKernelChoice KelVideoKernelChoiceFromFeatures(uint32_t features);
// Stores a choice into the pointers (relaxed).
void KelVideoKernelChoiceInstall(const KelVideoKernelChoice *choice);
// Installs the choice for this processor (KelPlatformCpuFeatures()).
void KelVideoKernelsSelectForProcessor(void);

// The 8x8 residual through whichever variant the pointer holds.
inline void KelDiff8x8_AUTO_(const KelUint8 *src, KelInt srcPitch, const KelUint8 *pred, KelInt predPitch,
                             KelInt16 *dst, KelInt dstPitch) {
    diff8x8Fn.load(std::memory_order_relaxed)(src, srcPitch, pred, predPitch, dst, dstPitch);
}

#endif
