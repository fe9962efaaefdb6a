#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_KCSOAP_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_KCSOAP_H

// The portal's SOAP answers: one Envelope whose Body holds one of 71 response
// elements, the SOAP fault among them. The records and their operations are
// generated from Schema/Kcsoap.xsd at build time.

#include "Products/Common/KcsoapClient/KcsoapSchema.h"

// The namespace a body is written with when it is encoded again ("Kcsoap" is
// its prefix); portal answers are read whatever namespaces they declare.
extern const char *const kKcsoapNamespace;

#endif
