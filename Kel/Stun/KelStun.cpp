/*
 * Starts and stops the modules the STUN code rests on by handing one table of function pairs and
 * one shared count to the init-table helpers.
 */
#include "Kel/Stun/KelStun.h"

#include "Kel/Os/KelOs.h"
#include "Kel/Security/KelSecurity.h"
#include "Kel/Stun/KelStunLog.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// The log category has a start function but nothing to stop, hence the null.
constexpr KelInitTableEntry stunInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelTransportInitialize, KelTransportUninitialize},
    {KelSecurityInitialize, KelSecurityUninitialize},
    {KelStunLogInit, nullptr},
};
constexpr KelSizeT stunInitTableSize = sizeof(stunInitTable) / sizeof(stunInitTable[0]);

KelInt stunInitCount = 0;

}  // namespace

KelBool KelStunInitialize(void) {
    return KelInitTableInitializeEx(stunInitTable, stunInitTableSize, &stunInitCount);
}

void KelStunUninitialize(void) {
    KelInitTableUninitializeEx(stunInitTable, stunInitTableSize, &stunInitCount);
}
