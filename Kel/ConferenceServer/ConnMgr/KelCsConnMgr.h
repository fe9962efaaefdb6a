// The connection-manager module: its init table (the conference-server
// utilities, the TLS module, then the log category "KelCsConnMgr").
#ifndef KEL_CONFERENCESERVER_CONNMGR_KELCSCONNMGR_H
#define KEL_CONFERENCESERVER_CONNMGR_KELCSCONNMGR_H

#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgrLog.h"
#include "Kel/Utils/KelTypes.h"

KelBool KelCsConnMgrInitialize(void);
void KelCsConnMgrUninitialize(void);

#endif
