// A listener of the tests' conference focus (the router's signalling) on
// 127.0.0.1 at a free port: over a TCP transport, or over a TLS transport
// with the certificate and key files given.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTFOCUSLISTENER_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTFOCUSLISTENER_H

#include <string>

#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUri.h"

// protocol: the URI's transport ("TCP" or "TLS"); false when the listener
// could not be added.
inline bool AddFocusListener(KelScipSignalingStack *focus, KelTransport *transport, const char *protocol,
                             const std::string &certificate = {}, const std::string &key = {}) {
    KelAllocator *a = KelMallocAllocatorGet();
    KelUri uri;
    KelUriConstructScip(&uri, "focus", "127.0.0.1", 0, protocol, a);
    KelSocketAddress sa;
    KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
    KelTransportAddress address;
    const bool constructed = KelTransportAddressConstructFromSocketAddress(&address, transport, &sa) != nullptr;
    bool ok = constructed;
    if (ok && !certificate.empty()) {
        KelString c, k;
        KelStringConstructCStr(&c, certificate.c_str(), a);
        KelStringConstructCStr(&k, key.c_str(), a);
        ok = KelCsTlsTransportAddressSetTlsInfo(&address, &c, &k, nullptr, nullptr, false, false);
        KelStringDestruct(&c);
        KelStringDestruct(&k);
    }
    ok = ok && KelScipSignalingStackAddListener(focus, &uri, &address);
    if (constructed) {
        KelTransportAddressDestruct(&address);
    }
    KelUriDestruct(&uri);
    return ok;
}

#endif
