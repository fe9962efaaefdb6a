// The log category "AppWebProxy" of web-proxy discovery.
#ifndef PRODUCTS_COMMON_WPADCLIENT_APPWPADLOG_H
#define PRODUCTS_COMMON_WPADCLIENT_APPWPADLOG_H

#include "Kel/Utils/KelTypes.h"

// -1 until AppWpadLogInit registered it.
KelInt AppWpadGetLog(void);
void AppWpadLogInit(void);

#endif
