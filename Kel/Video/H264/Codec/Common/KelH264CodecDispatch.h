// Process-wide function pointers of the codec's kernel families. Every
// pointer starts on its portable variant (suffix _C_); the choice is a pure
// function of a processor-feature word (KEL_CPU_FEATURE_*) so tests can force
// any feature set. Processors with SSE take the families' SSE variants, then
// processors with SSE2 (whether or not they report SSE) their SSE2 variants,
// then processors with AVX2 their AVX2 variants.
// The module's initialisation installs the choice once, with relaxed
// atomics, before any encoder or decoder exists; afterwards the pointers are
// only read. Each _AUTO_ entry point calls through its pointer.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELH264CODECDISPATCH_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELH264CODECDISPATCH_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Kel/Video/H264/Codec/Common/KelDeblock.h"
#include "Kel/Video/H264/Codec/Common/KelDeblockFilter.h"
#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Common/KelResidualUpsample.h"
#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"

// X(pointer, kernel stem, SSE step, SSE2 step, AVX2 step); a step is NONE (leaves the
// pointer as the earlier step left it) or the suffix it installs. Families
// whose processor variant is not written yet keep NONE at that step.
#define KEL_H264_KERNEL_FAMILIES(X)                                                                     \
    X(checkZeroBlksInAnMbInt16Fn, KelCheckZeroBlksInAnMbInt16, NONE, SSE2, NONE)                        \
    X(ImageCreateHalfPelImagesFn, KelImageCreateHalfPelImages, NONE, SSE2, AVX2)                        \
    X(wpGetLumaPred, KelWpGetLumaPred, NONE, SSE2, NONE)                                                \
    X(wpGetChromaPred, KelWpGetChromaPred, SSE, NONE, NONE)                                             \
    X(interMvFromBl1To2Fn, KelInterMvFromBl1To2, NONE, SSE2, NONE)                                      \
    X(resampleBlockResidues4x4To8x8Fn, KelResampleBlockResidues4x4To8x8, NONE, SSE2, NONE)              \
    X(resampleBlockResidues8x8To16x16Fn, KelResampleBlockResidues8x8To16x16, NONE, SSE2, NONE)          \
    X(resampleBlockResidues4x4To8x8PairFn, KelResampleBlockResidues4x4To8x8Pair, NONE, SSE2, AVX2)      \
    X(sadPredPlusResidual16x16Fn, KelSadPredPlusResidual16x16, NONE, SSE2, AVX2)                      \
    X(resampleIntraPixels1To2InterpolateFn, KelResampleIntraPixels1To2Interpolate, NONE, SSE2, AVX2)    \
    X(trans4x4Fn, KelTrans4x4, SSE, NONE, NONE)                                                         \
    X(quant4x4Fn, KelQuant4x4, NONE, SSE2, NONE)                                                        \
    X(trans8x8Fn, KelTrans8x8, NONE, SSE2, NONE)                                                        \
    X(quant8x8Fn, KelQuant8x8, NONE, SSE2, NONE)                                                        \
    X(quant4x4DcFn, KelQuant4x4Dc, NONE, SSE2, NONE)                                                    \
    X(quant2x2DcFn, KelQuant2x2Dc, NONE, SSE2, NONE)                                                    \
    X(dequant4x4Fn, KelDequant4x4, NONE, SSE2, NONE)                                                    \
    X(invTrans8x8Fn, KelInvTrans8x8, NONE, SSE2, NONE)                                                  \
    X(dequant8x8Fn, KelDequant8x8, NONE, SSE2, NONE)                                                    \
    X(getInternalEdgeBsFn, KelGetInternalEdgeBs, NONE, SSE2, NONE)                                      \
    X(deblockMbBsFn, KelDeblockMbBs, NONE, SSE2, NONE)                                                  \
    X(deblockFilterLumaVerticalEdgeFn, KelDeblockFilterLumaVerticalEdge, NONE, SSE2, AVX2)              \
    X(deblockFilterChromaVerticalEdgeFn, KelDeblockFilterChromaVerticalEdge, NONE, SSE2, NONE)          \
    X(deblockFilterLumaHorizontalEdgeFn, KelDeblockFilterLumaHorizontalEdge, NONE, SSE2, AVX2)          \
    X(deblockFilterChromaHorizontalEdgeFn, KelDeblockFilterChromaHorizontalEdge, NONE, SSE2, NONE)      \
    X(deblockFilterChromaPairVerticalEdgeFn, KelDeblockFilterChromaPairVerticalEdge, NONE, SSE2, AVX2)  \
    X(deblockFilterChromaPairHorizontalEdgeFn, KelDeblockFilterChromaPairHorizontalEdge, NONE, SSE2, AVX2) \
    X(interpolateLumaFn, KelInterpolateLuma, NONE, SSE2, AVX2)                                          \
    X(interpolateChromaFn, KelInterpolateChroma, NONE, SSE2, AVX2)                                      \
    X(transquantLumaFn, KelTransQuantLuma, NONE, SSE2, NONE)                                            \
    X(transquantChromaFn, KelTransQuantChroma, NONE, SSE2, NONE)                                        \
    X(zeroCoefChromaFn, KelZeroCoefChroma, NONE, SSE2, NONE)                                            \
    X(imagePadFn, KelImagePad, NONE, NONE, AVX2)

#define KEL_H264_STEP_NONE(stem) nullptr
#define KEL_H264_STEP_SSE(stem) stem##_SSE_
#define KEL_H264_STEP_SSE2(stem) stem##_SSE2_
#define KEL_H264_STEP_AVX2(stem) stem##_AVX2_

#define KEL_H264_DECLARE_POINTER(name, stem, sse, sse2, avx2) extern std::atomic<decltype(&stem##_C_)> name;
KEL_H264_KERNEL_FAMILIES(KEL_H264_DECLARE_POINTER)
#undef KEL_H264_DECLARE_POINTER

// One pointer value per family.
struct KelH264KernelChoice {
#define KEL_H264_CHOICE_FIELD(name, stem, sse, sse2, avx2) decltype(&stem##_C_) name;
    KEL_H264_KERNEL_FAMILIES(KEL_H264_CHOICE_FIELD)
#undef KEL_H264_CHOICE_FIELD
};

inline constexpr std::size_t kKelH264KernelFamilyCount = 0
#define KEL_H264_COUNT(name, stem, sse, sse2, avx2) +1
    KEL_H264_KERNEL_FAMILIES(KEL_H264_COUNT)
#undef KEL_H264_COUNT
    ;

// The variants a processor with these features runs.
KelH264KernelChoice KelH264KernelChoiceFromFeatures(uint32_t features);
// Stores a choice into the pointers (relaxed).
void KelH264KernelChoiceInstall(const KelH264KernelChoice *choice);

template <typename Fn>
struct KelH264AutoEntry;
template <typename R, typename... A>
struct KelH264AutoEntry<R (*)(A...)> {
    template <std::atomic<R (*)(A...)> &pointer>
    static R Call(A... args) {
        return pointer.load(std::memory_order_relaxed)(args...);
    }
};

#define KEL_H264_DECLARE_AUTO(name, stem, sse, sse2, avx2) \
    inline constexpr decltype(&stem##_C_) stem##_AUTO_ = &KelH264AutoEntry<decltype(&stem##_C_)>::template Call<name>;
KEL_H264_KERNEL_FAMILIES(KEL_H264_DECLARE_AUTO)
#undef KEL_H264_DECLARE_AUTO

// The inverse 4x4 transform's variant is chosen per slice: the caller hands
// it in, and this entry runs it.
inline void KelInvTrans4x4_AUTO_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride,
                                 KelInvTrans4x4Fn variant) {
    variant(src, srcStride, dst, dstStride);
}

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELH264CODECDISPATCH_H
