#include "Kel/Video/Common/KelVideoDispatch.h"

#include "Platform/KelPlatformCpuFeatures.h"

#define KEL_VIDEO_DEFINE_POINTER(name, Type, c, sse2, ssse3) std::atomic<Type> name{c};
KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_DEFINE_POINTER)
#undef KEL_VIDEO_DEFINE_POINTER

KelVideoKernelChoice KelVideoKernelChoiceFromFeatures(uint32_t features) {
    const bool hasSse2 = (features & KEL_CPU_FEATURE_SSE2) != 0;
    const bool hasSsse3 = hasSse2 && (features & KEL_CPU_FEATURE_SSSE3) != 0;
    KelVideoKernelChoice choice{};
#define KEL_VIDEO_CHOOSE(name, Type, c, sse2, ssse3) choice.name = hasSsse3 ? ssse3 : (hasSse2 ? sse2 : c);
    KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_CHOOSE)
#undef KEL_VIDEO_CHOOSE
    return choice;
}

void KelVideoKernelChoiceInstall(const KelVideoKernelChoice *choice) {
#define KEL_VIDEO_INSTALL(name, Type, c, sse2, ssse3) name.store(choice->name, std::memory_order_relaxed);
    KEL_VIDEO_KERNEL_FAMILIES(KEL_VIDEO_INSTALL)
#undef KEL_VIDEO_INSTALL
}

void KelVideoKernelsSelectForProcessor(void) {
    const KelVideoKernelChoice choice = KelVideoKernelChoiceFromFeatures(KelPlatformCpuFeatures());
    KelVideoKernelChoiceInstall(&choice);
}
