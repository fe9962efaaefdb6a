// What both proxy-server transports keep to reach the proxy server: the outer
// transport (the base transport, or a TLS transport built over it), the TLS
// settings of the addresses their base sockets are made at, and the proxy
// server's address on the outer transport.
//
// TLS to the proxy server verifies the server's chain (the given authority
// list, else the system's store) and its name against the proxy address
// unless verification is switched off (logged as a warning); null ciphers and
// anonymous key exchange are never offered.
#ifndef KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYOUTER_H
#define KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYOUTER_H

#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

struct KelCsTalvoProxyOuter {
    KelTransport *outer;          // carries connections to the proxy server
    KelTransport *baseTransport;  // not owned
    KelCsTlsTransport tls;        // built only when useTls
    KelBool useTls;
    KelBool hasCaList;
    KelBool verify;
    KelString caList;      // empty: the system's store
    KelString cipherList;  // for TLS to the proxy server
    KelTransportAddress proxyAddress;  // of the outer transport
};

// logPrefix names the transport in the failure lines ("ProxyTcpTransportConstruct").
// Null (logged, nothing left) when a part cannot be built.
KelCsTalvoProxyOuter *KelCsTalvoProxyOuterConstruct(KelCsTalvoProxyOuter *outer, const char *logPrefix,
                                                    KelTransport *baseTransport, KelBool useTls,
                                                    const KelString *caList, KelBool verify,
                                                    const KelString *proxyAddress, KelAllocator *allocator);
void KelCsTalvoProxyOuterDestruct(KelCsTalvoProxyOuter *outer);
// Gives an address of the outer transport the TLS settings (nothing without TLS).
KelBool KelCsTalvoProxyOuterApplyTls(KelCsTalvoProxyOuter *outer, KelTransportAddress *address);

#endif
