#include "Kel/ConferenceServer/WebProxy/KelCsWebProxy.h"

#include "Kel/ConferenceServer/Utils/KelCsUtils.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyNtlm.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelInitTableEntry webProxyInitTable[] = {
    {KelCsUtilsInitialize, KelCsUtilsUninitialize},
    {KelCsWebProxyLogInit, nullptr},
    {KelCsWebProxyNtlmCryptoInitialize_, KelCsWebProxyNtlmCryptoUninitialize_},
};
constexpr KelSizeT webProxyInitTableSize = sizeof(webProxyInitTable) / sizeof(webProxyInitTable[0]);

KelInt webProxyInitCount = 0;

}  // namespace

KelBool KelCsWebProxyInitialize(void) {
    return KelInitTableInitializeEx(webProxyInitTable, webProxyInitTableSize, &webProxyInitCount);
}

void KelCsWebProxyUninitialize(void) {
    KelInitTableUninitializeEx(webProxyInitTable, webProxyInitTableSize, &webProxyInitCount);
}
