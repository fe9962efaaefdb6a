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

// The plug-in data of an address of a tunnelling transport (proxy-server TCP
// or web proxy).
struct KelCsTalvoProxyTunnelAddressData {
    KelTransportAddress proxyAddress;  // where outgoing connections go
    KelTransportAddress underlying;    // of the outer transport: sockets are made there
    KelString destination;             // what the tunnel request names and the address prints as
    KelAllocator *allocator;
};

enum KelCsTalvoProxyUnderlying {
    KEL_CS_TALVOPROXY_UNDERLYING_DEFAULT,              // the outer transport's default address
    KEL_CS_TALVOPROXY_UNDERLYING_FROM_SOCKET_ADDRESS,  // from a socket address
    KEL_CS_TALVOPROXY_UNDERLYING_FROM_STRING,          // parsed from the text (the default when it does not parse)
    KEL_CS_TALVOPROXY_UNDERLYING_COPY,                 // a copy of an address of the outer transport
};

// Builds address data and attaches it to address (replacing any it had): a
// copy of proxyAddress, the underlying address as how says, the TLS settings,
// the destination (given; else the text for FROM_STRING, kept as written so
// host names reach the proxy unchanged; else the underlying address printed
// whole), then the socket address when the destination is a numeric one.
// Failures are logged under logPrefix.
KelBool KelCsTalvoProxyOuterAddressCreate(KelCsTalvoProxyOuter *outer, KelAllocator *allocator, const char *logPrefix,
                                          KelTransportAddress *address, KelCsTalvoProxyUnderlying how,
                                          const KelSocketAddress *socketAddress, const char *text, KelSizeT length,
                                          const KelTransportAddress *copyOf, const KelTransportAddress *proxyAddress,
                                          const KelString *destination);
// A base (outer) address as an address of transport: underlying = the base
// address, destination = its print. out is constructed on success only.
KelBool KelCsTalvoProxyOuterWrapAddress(KelCsTalvoProxyOuter *outer, KelAllocator *allocator, const char *logPrefix,
                                        KelTransport *transport, const KelTransportAddress *baseAddress,
                                        KelTransportAddress *out);
// A base socket on the outer transport at the underlying address, with the
// connection mode (listening or active) of the tunnelling address local; it
// must be able to reach the proxy address. Null (logged as "<logPrefix>:
// ..." naming proxyKind) otherwise.
KelTransportSocket *KelCsTalvoProxyOuterCreateSocket(KelCsTalvoProxyOuter *outer, const KelTransportAddress *local,
                                                     const KelTransportAddress *underlying, const char *logPrefix,
                                                     const char *proxyKind);
void KelCsTalvoProxyTunnelAddressDataFree(KelCsTalvoProxyTunnelAddressData *data);
// Bounded copy of the destination text (always terminated); its full length.
KelSizeT KelCsTalvoProxyTunnelAddressAsString(const KelTransportAddress *address, char *buffer, KelSizeT size);
// The two as the address entries of a tunnelling transport's plug-in table.
void KelCsTalvoProxyTunnelFreeAddressPlugInData(KelTransport *transport, KelTransportAddress *address, void *data);
KelSizeT KelCsTalvoProxyTunnelGetAddressAsString(KelTransport *transport, const KelTransportAddress *address,
                                                 char *buffer, KelSizeT size);

#endif
