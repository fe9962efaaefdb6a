// Text helpers of the portal SOAP client: logging with the secrets of a
// text masked and the scheme tests of portal addresses.
#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPTEXT_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPTEXT_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelLog.h"

// Logs format with url (when not null) and text, the secrets of text masked
// (passwords, PINs, paks, tokens, cookies).
void AppKcsoapLogRedacted_(KelLogLevel level, KelInt category, const char *function, const char *format,
                           const char *url, const char *text, KelAllocator *allocator);

// "https" and "http" prefixes, compared ignoring case.
bool AppKcsoapIsSecureUrl_(const char *url);
bool AppKcsoapHasHttpScheme_(const char *url);

#endif
