// The log category "KelCsContactMgr" of the contact manager and its contacts.
#ifndef KEL_CONFERENCESERVER_CONTACTMGR_KELCSCONTACTMGRLOG_H
#define KEL_CONFERENCESERVER_CONTACTMGR_KELCSCONTACTMGRLOG_H

#include "Kel/Utils/KelTypes.h"

// -1 until the module's first initialisation registered it.
KelInt KelCsContactMgrGetLog(void);
KelBool KelCsContactMgrLogInit(void);

#endif
