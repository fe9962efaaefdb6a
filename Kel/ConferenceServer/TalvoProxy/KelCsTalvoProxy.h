// The proxy-server module: its init table (core utilities, operating-system
// layer, transports, conference-server utilities, then the log category
// "KelCsTalvoProxy"). The messages and both transports need it started.
#ifndef KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXY_H
#define KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXY_H

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyLog.h"
#include "Kel/Utils/KelTypes.h"

KelBool KelCsTalvoProxyInitialize(void);
void KelCsTalvoProxyUninitialize(void);

#endif
