/*
 * Keeps the registered log category number in one file-local variable; initialisation succeeds
 * when that number is not negative.
 */
#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgrLog.h"

#include "Kel/Os/KelLog.h"

namespace {

KelInt connMgrLog = -1;

}  // namespace

KelInt KelCsConnMgrGetLog(void) { return connMgrLog; }

KelBool KelCsConnMgrLogInit(void) {
    connMgrLog = KelLogRegisterCategory("KelCsConnMgr", "Conference Server Connection Manager");
    return connMgrLog >= 0;
}
