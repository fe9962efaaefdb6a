#include "Kel/Signaling/KelSignaling.h"

#include "Kel/Os/KelOs.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

namespace {

const KelInitTableEntry kSignalingInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelTransportInitialize, KelTransportUninitialize},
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
