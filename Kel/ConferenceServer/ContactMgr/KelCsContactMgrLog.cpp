/*
 * Keeps the number returned by the log registration in a file-local variable, so the init function
 * must run before the getter is useful.
 */
#include "Kel/ConferenceServer/ContactMgr/KelCsContactMgrLog.h"

#include "Kel/Os/KelLog.h"

namespace {

KelInt contactMgrLog = -1;

}  // namespace

KelInt KelCsContactMgrGetLog(void) { return contactMgrLog; }

KelBool KelCsContactMgrLogInit(void) {
    contactMgrLog = KelLogRegisterCategory("KelCsContactMgr", "Conference Server Contact Manager");
    return contactMgrLog >= 0;
}
