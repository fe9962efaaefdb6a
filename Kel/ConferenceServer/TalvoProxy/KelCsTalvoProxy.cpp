/*
 * Starts and stops the module by running one table of init and uninit pairs, with a shared count
 * that both calls hand to the table helpers.
 */
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxy.h"

#include "Kel/ConferenceServer/Utils/KelCsUtils.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// The log entry comes after KelOsInitialize because it registers through KelLog; it has no
// teardown function.
constexpr KelInitTableEntry talvoProxyInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelTransportInitialize, KelTransportUninitialize},
    {KelCsUtilsInitialize, KelCsUtilsUninitialize},
    {KelCsTalvoProxyLogInit, nullptr},
};
constexpr KelSizeT talvoProxyInitTableSize = sizeof(talvoProxyInitTable) / sizeof(talvoProxyInitTable[0]);

KelInt talvoProxyInitCount = 0;

}  // namespace

KelBool KelCsTalvoProxyInitialize(void) {
    return KelInitTableInitializeEx(talvoProxyInitTable, talvoProxyInitTableSize, &talvoProxyInitCount);
}

void KelCsTalvoProxyUninitialize(void) {
    KelInitTableUninitializeEx(talvoProxyInitTable, talvoProxyInitTableSize, &talvoProxyInitCount);
}
