/*
 * Starts and stops the modules under the client through one init table with a shared count, and
 * registers the log category as the table's last entry.
 */
#include "Products/Common/KcapClient/AppKcapClientLog.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Security/KelSecurity.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"

namespace {

KelInt appKcapLog = -1;
KelInt appKcapInitCount = 0;

KelBool AppKcapLogInit(void) {
    // A negative id makes this entry report failure to the table.
    appKcapLog = KelLogRegisterCategory("AppKcap", "XML-based application protocol");
    return appKcapLog >= 0;
}

// The category follows the OS entry, whose module KelLog belongs to. It has no stop function, so
// appKcapLog keeps its id after an uninitialise.
constexpr KelInitTableEntry appKcapInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelSecurityInitialize, KelSecurityUninitialize},
    {KelXmlInitialize, KelXmlUninitialize},
    {AppKcapLogInit, nullptr},
};

}  // namespace

KelBool AppKcapClientInitialize(void) {
    return KelInitTableInitializeEx(appKcapInitTable, sizeof appKcapInitTable / sizeof appKcapInitTable[0],
                                    &appKcapInitCount);
}

void AppKcapClientUninitialize(void) {
    KelInitTableUninitializeEx(appKcapInitTable, sizeof appKcapInitTable / sizeof appKcapInitTable[0],
                               &appKcapInitCount);
}

KelInt AppKcapClientGetLog(void) { return appKcapLog; }
