/*
 * Brings up the modules ICE depends on in table order, then registers the log category;
 * iceInitCount is shared by start and stop, so each successful start needs one matching stop.
 */
#include "Kel/Ice/KelIce.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Stun/KelStun.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

KelInt kelIceLogCategory = -1;

namespace {

KelBool KelIceLogInit(void) {
    kelIceLogCategory = KelLogRegisterCategory("KelIce", "Interactive Connectivity Establishment (ICE)");
    return kelIceLogCategory != -1;
}

// The category entry has no undo function, so nothing here sets kelIceLogCategory back to -1 on
// shutdown.
const KelInitTableEntry iceInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelTransportInitialize, KelTransportUninitialize},
    {KelStunInitialize, KelStunUninitialize},
    {KelIceLogInit, nullptr},
};
constexpr KelSizeT iceInitTableCount = sizeof iceInitTable / sizeof iceInitTable[0];
KelInt iceInitCount = 0;

}  // namespace

KelBool KelIceInitialize(void) { return KelInitTableInitializeEx(iceInitTable, iceInitTableCount, &iceInitCount); }

void KelIceUninitialize(void) { KelInitTableUninitializeEx(iceInitTable, iceInitTableCount, &iceInitCount); }
