#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgr.h"

#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/Utils/KelCsUtils.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelInitTableEntry connMgrInitTable[] = {
    {KelCsUtilsInitialize, KelCsUtilsUninitialize},
    {KelCsTlsInitialize, KelCsTlsUninitialize},
    {KelCsConnMgrLogInit, nullptr},
};
constexpr KelSizeT connMgrInitTableSize = sizeof(connMgrInitTable) / sizeof(connMgrInitTable[0]);

KelInt connMgrInitCount = 0;

}  // namespace

KelBool KelCsConnMgrInitialize(void) {
    return KelInitTableInitializeEx(connMgrInitTable, connMgrInitTableSize, &connMgrInitCount);
}

void KelCsConnMgrUninitialize(void) {
    KelInitTableUninitializeEx(connMgrInitTable, connMgrInitTableSize, &connMgrInitCount);
}
