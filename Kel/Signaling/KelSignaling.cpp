#include "Kel/Signaling/KelSignaling.h"

#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

namespace {

const KelInitTableEntry kSignalingInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    // The transport module's start and stop join here, third, once that
    // module has them.
};

KelInt signalingInitCount = 0;

}  // namespace

KelBool KelSignalingInitialize(void) {
    return KelInitTableInitializeEx(kSignalingInitTable, sizeof(kSignalingInitTable) / sizeof(kSignalingInitTable[0]),
                                    &signalingInitCount);
}

void KelSignalingUninitialize(void) {
    KelInitTableUninitializeEx(kSignalingInitTable, sizeof(kSignalingInitTable) / sizeof(kSignalingInitTable[0]),
                               &signalingInitCount);
}
