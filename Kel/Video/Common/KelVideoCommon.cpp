#include "Kel/Video/Common/KelVideoCommon.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelProcessor.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Video/Common/KelVideoDispatch.h"
#include "Platform/KelPlatformCpuFeatures.h"

KelInt32 KelLogVideoCommon = -1;
KelInt32 KelLogVideoBuffer = -1;

namespace {

constexpr KelInitTableEntry videoCommonInits[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelLogInitialize, KelLogUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelVideoCommonInit, nullptr},
};
constexpr KelSizeT videoCommonInitCount = sizeof videoCommonInits / sizeof videoCommonInits[0];
KelInt videoCommonInitRefs = 0;

}  // namespace

KelBool KelVideoCommonInitialize(void) {
    return KelInitTableInitializeEx(videoCommonInits, videoCommonInitCount, &videoCommonInitRefs);
}

void KelVideoCommonUninitialize(void) {
    KelInitTableUninitializeEx(videoCommonInits, videoCommonInitCount, &videoCommonInitRefs);
}

KelBool KelVideoCommonInit(void) {
    // Registered on every first start: a name already known keeps its index,
    // and a log module restarted since the last start knows the names again.
    KelLogVideoCommon = KelLogRegisterCategory("KelVideoCommon", "VideoCommon related log");
    KelLogVideoBuffer = KelLogRegisterCategory("KelVideoBuffer", "Video Buffer logging");
    uint32_t features = 0;
    if (KelProcessorHasSse()) features |= KEL_CPU_FEATURE_SSE;
    if (KelProcessorHasSse2()) features |= KEL_CPU_FEATURE_SSE2;
    if (KelProcessorHasSsse3()) features |= KEL_CPU_FEATURE_SSSE3;
    // Last, the families with an AVX2 form take it where the processor (and
    // the system, which must save the wide registers) has AVX2; each such
    // form gives its SSE2/SSSE3 twin's results.
    features |= KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2;
    const KelVideoKernelChoice choice = KelVideoKernelChoiceFromFeatures(features);
    KelVideoKernelChoiceInstall(&choice);
    return true;
}

KelString *KelVideoCommonAppendVersion(KelString *text, KelUint32 version) {
    return KelStringAppendFormatted(text, "%d.%d.%d.%d", static_cast<int>((version >> 24) & 0xFFu),
                                    static_cast<int>((version >> 16) & 0xFFu), static_cast<int>((version >> 8) & 0xFFu),
                                    static_cast<int>(version & 0xFFu));
}

KelString *KelVideoCommonGetVersionInfo(KelString *text) {
    return KelVideoCommonAppendVersion(text, KelUtilsGetVersion());
}
