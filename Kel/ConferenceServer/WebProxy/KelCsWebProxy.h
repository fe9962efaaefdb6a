// The web-proxy module: its init table (the conference-server utilities and
// what they bring in, the log category "KelCsWebProxy", then the legacy
// digests NTLM needs).
#ifndef KEL_CONFERENCESERVER_WEBPROXY_KELCSWEBPROXY_H
#define KEL_CONFERENCESERVER_WEBPROXY_KELCSWEBPROXY_H

#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyLog.h"
#include "Kel/Utils/KelTypes.h"

KelBool KelCsWebProxyInitialize(void);
void KelCsWebProxyUninitialize(void);

#endif
