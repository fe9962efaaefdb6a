// The log category "KelCsWebProxy" of the web-proxy module.
#ifndef KEL_CONFERENCESERVER_WEBPROXY_KELCSWEBPROXYLOG_H
#define KEL_CONFERENCESERVER_WEBPROXY_KELCSWEBPROXYLOG_H

#include "Kel/Utils/KelTypes.h"

// -1 until the module's first initialisation registered it.
KelInt KelCsWebProxyGetLog(void);
KelBool KelCsWebProxyLogInit(void);

#endif
