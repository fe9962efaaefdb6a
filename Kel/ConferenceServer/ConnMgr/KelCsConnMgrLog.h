// The log category "KelCsConnMgr" of the connection manager and its
// connections.
#ifndef KEL_CONFERENCESERVER_CONNMGR_KELCSCONNMGRLOG_H
#define KEL_CONFERENCESERVER_CONNMGR_KELCSCONNMGRLOG_H

#include "Kel/Utils/KelTypes.h"

// -1 until the module's first initialisation registered it.
KelInt KelCsConnMgrGetLog(void);
KelBool KelCsConnMgrLogInit(void);

#endif
