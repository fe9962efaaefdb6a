/*
 * Starts and stops the codec-common module through one table of start/stop pairs and one shared
 * count. The table's last entry gathers processor features into a word, turns it into a set of
 * kernel variants and installs them.
 */
#include "Kel/Video/H264/Codec/Common/KelH264CodecCommon.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelProcessor.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Video/Common/KelVideoCommon.h"
#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"
#include "Platform/KelPlatformCpuFeatures.h"

KelInt32 KelLogH264CodecCommon = -1;

namespace {

// Order matters: the module's own step registers a log category, so it comes after logging has
// started. It has no stop function.
constexpr KelInitTableEntry h264CodecCommonInits[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelLogInitialize, KelLogUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelVideoCommonInitialize, KelVideoCommonUninitialize},
    {KelH264CodecCommonInit, nullptr},
};
constexpr KelSizeT h264CodecCommonInitCount = sizeof h264CodecCommonInits / sizeof h264CodecCommonInits[0];
KelInt h264CodecCommonInitRefs = 0;

}  // namespace

KelBool KelH264CodecCommonInitialize(void) {
    return KelInitTableInitializeEx(h264CodecCommonInits, h264CodecCommonInitCount, &h264CodecCommonInitRefs);
}

void KelH264CodecCommonUninitialize(void) {
    KelInitTableUninitializeEx(h264CodecCommonInits, h264CodecCommonInitCount, &h264CodecCommonInitRefs);
}

KelBool KelH264CodecCommonInit(void) {
    // The handle outlives a stop, so a later start must not register the category again.
    if (KelLogH264CodecCommon == -1) {
        KelLogH264CodecCommon = KelLogRegisterCategory("KelH264CodecCommon", "H264CodecCommon related log");
    }
    uint32_t features = 0;
    if (KelProcessorHasSse()) features |= KEL_CPU_FEATURE_SSE;
    if (KelProcessorHasSse2()) features |= KEL_CPU_FEATURE_SSE2;
    // The mask lets only the AVX2 bit through; SSE and SSE2 are decided solely by the two queries
    // above.
    features |= KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2;
    const KelH264KernelChoice choice = KelH264KernelChoiceFromFeatures(features);
    KelH264KernelChoiceInstall(&choice);
    return true;
}
