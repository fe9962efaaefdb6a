#ifndef PRODUCTS_COMMON_KCAPCLIENT_KCAPPARSER_H
#define PRODUCTS_COMMON_KCAPCLIENT_KCAPPARSER_H

// The KCAP 2.0 documents: one Root per message (a request, a response to a
// request, an indication or an extension). The records and their operations
// are generated from Schema/KCAP20.xsd at build time.

#include "Products/Common/KcapClient/KCAP20Schema.h"

// The namespace the documents are written with ("KCAP20" is its prefix).
extern const char *const kKcap20Namespace;

#endif
