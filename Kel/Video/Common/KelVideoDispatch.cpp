/*
 * Defines the kernel pointers, maps a feature word to one variant per family, and stores that
 * choice. Each stage expands the same family list with a different X, so pointers, choice fields
 * and stores stay in step. Computing a choice changes no shared state; the pointers move when it
 * is installed.
 */
#include "Kel/Video/Common/KelVideoDispatch.h"

#include "Platform/KelPlatformCpuFeatures.h"

// A function address is a constant initializer, so the portable kernels are callable even before
// any choice is installed.
#define KEL_VIDEO_DEFINE_POINTER(name, stem, Type, sse, sse2, ssse3) std::atomic<Type> name{stem##_C_};
KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_DEFINE_POINTER)
#undef KEL_VIDEO_DEFINE_POINTER

KelVideoKernelChoice KelVideoKernelChoiceFromFeatures(uint32_t features) {
    const bool hasSse = (features & KEL_CPU_FEATURE_SSE) != 0;
    const bool hasSse2 = (features & KEL_CPU_FEATURE_SSE2) != 0;
    // An SSSE3 variant may use SSE2 instructions too; no real processor has
    // one without the other, but a forced word must not pick it alone.
    const bool hasSsse3 = hasSse2 && (features & KEL_CPU_FEATURE_SSSE3) != 0;
    KelVideoKernelChoice choice{};
// Step order matters, as a later variant replaces an earlier one.
#define KEL_VIDEO_CHOOSE(name, stem, Type, sse, sse2, ssse3)                   \
    choice.name = stem##_C_;                                                   \
    if (hasSse) KelCpuDispatchStep<Type>(choice.name, KEL_VIDEO_STEP_##sse(stem));           \
    if (hasSse2) KelCpuDispatchStep<Type>(choice.name, KEL_VIDEO_STEP_##sse2(stem));         \
    if (hasSsse3) KelCpuDispatchStep<Type>(choice.name, KEL_VIDEO_STEP_##ssse3(stem));
    KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_CHOOSE)
#undef KEL_VIDEO_CHOOSE
    if (hasSsse3 && (features & KEL_CPU_FEATURE_AVX2) != 0) {
// This must follow the steps above, or they would overwrite the AVX2 picks.
#define KEL_VIDEO_CHOOSE_AVX2(name, stem) choice.name = stem##_AVX2_;
        KEL_VIDEO_KERNEL_FAMILIES_AVX2(KEL_VIDEO_CHOOSE_AVX2)
#undef KEL_VIDEO_CHOOSE_AVX2
    }
    return choice;
}

void KelVideoKernelChoiceInstall(const KelVideoKernelChoice *choice) {
#define KEL_VIDEO_INSTALL(name, stem, Type, sse, sse2, ssse3) name.store(choice->name, std::memory_order_relaxed);
    KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_INSTALL)
#undef KEL_VIDEO_INSTALL
}

void KelVideoKernelsSelectForProcessor(void) {
    const KelVideoKernelChoice choice = KelVideoKernelChoiceFromFeatures(KelPlatformCpuFeatures());
    KelVideoKernelChoiceInstall(&choice);
}
