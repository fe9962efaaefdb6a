/*
 * Expands the kernel family list three times: to define the pointers, to work out a choice from
 * feature bits and to store that choice. Choosing touches no shared state; only installing does.
 */
#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"

#include "Platform/KelPlatformCpuFeatures.h"

#define KEL_H264_DEFINE_POINTER(name, stem, sse, sse2, avx2) std::atomic<decltype(&stem##_C_)> name{stem##_C_};
KEL_H264_KERNEL_FAMILIES(KEL_H264_DEFINE_POINTER)
#undef KEL_H264_DEFINE_POINTER

KelH264KernelChoice KelH264KernelChoiceFromFeatures(uint32_t features) {
    const bool hasSse = (features & KEL_CPU_FEATURE_SSE) != 0;
    const bool hasSse2 = (features & KEL_CPU_FEATURE_SSE2) != 0;
    const bool hasAvx2 = (features & KEL_CPU_FEATURE_AVX2) != 0;
    KelH264KernelChoice choice{};
// Later steps override earlier ones, so the order SSE, SSE2, AVX2 must stay. With only SSE2 set,
// quant4x4Fn gets its SSE2 variant while trans4x4Fn and imagePadFn stay portable.
#define KEL_H264_CHOOSE(name, stem, sse, sse2, avx2)                                              \
    choice.name = stem##_C_;                                                      \
    if (hasSse) KelCpuDispatchStep<decltype(&stem##_C_)>(choice.name, KEL_H264_STEP_##sse(stem)); \
    if (hasSse2) KelCpuDispatchStep<decltype(&stem##_C_)>(choice.name, KEL_H264_STEP_##sse2(stem)); \
    if (hasAvx2) KelCpuDispatchStep<decltype(&stem##_C_)>(choice.name, KEL_H264_STEP_##avx2(stem));
    KEL_H264_KERNEL_FAMILIES(KEL_H264_CHOOSE)
#undef KEL_H264_CHOOSE
    return choice;
}

void KelH264KernelChoiceInstall(const KelH264KernelChoice *choice) {
// Each store is atomic but the set is not: a concurrent reader could see old and new variants
// mixed.
#define KEL_H264_INSTALL(name, stem, sse, sse2, avx2) name.store(choice->name, std::memory_order_relaxed);
    KEL_H264_KERNEL_FAMILIES(KEL_H264_INSTALL)
#undef KEL_H264_INSTALL
}
