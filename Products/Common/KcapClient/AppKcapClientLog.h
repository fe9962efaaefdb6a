// The module entry points of the application-control (KCAP) client and its
// log category "AppKcap".
#ifndef PRODUCTS_COMMON_KCAPCLIENT_APPKCAPCLIENTLOG_H
#define PRODUCTS_COMMON_KCAPCLIENT_APPKCAPCLIENTLOG_H

#include "Kel/Utils/KelTypes.h"

// Counted: the core runtime, the security kernel and the XML reader, then
// the category.
KelBool AppKcapClientInitialize(void);
void AppKcapClientUninitialize(void);
// -1 until the first initialisation registered it.
KelInt AppKcapClientGetLog(void);

#endif
