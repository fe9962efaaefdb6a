// The log category "KelCsTalvoProxy" of the proxy-server messages and of
// both proxy-server transports.
#ifndef KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYLOG_H
#define KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYLOG_H

#include "Kel/Utils/KelTypes.h"

// -1 until the module's first initialisation registered it.
KelInt KelCsTalvoProxyGetLog(void);
KelBool KelCsTalvoProxyLogInit(void);

#endif
