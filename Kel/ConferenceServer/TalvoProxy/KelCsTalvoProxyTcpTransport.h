// The proxy-server TCP transport: a stream transport whose outgoing
// connections are TCP connections tunnelled through the proxy server. Each
// outgoing connection opens a connection of its own to the proxy server over
// the outer transport (the base transport, or a TLS transport built over it),
// asks for the destination with OpenTcp, and once the server confirms carries
// the stream in TcpData messages, one packet-stream framer packet each. Users
// see an ordinary reliable stream transport. Connections accepted by the base
// socket are not tunnelled: their bytes pass through unchanged.
//
// An outgoing connection always reports its outcome through exactly one
// connect complete (CreateConnection says "in progress" at best); data sent
// before the tunnel is open waits, as finished TcpData messages, in a queue of
// at most 1 MiB or 1,000 sends and leaves in order right before that
// completion. A send beyond the bound fails.
//
// TLS to the proxy server: see KelCsTalvoProxyOuter.h.
//
// Threads and locks. Base callbacks arrive on the thread that drives the base
// transport; sends, creation and destruction come from any thread. Each
// connection's recursive mutex covers its state, base connection, framer,
// flags and queue; sends to the base connection happen under it, and every
// call to the user's receiver is made without it. A connection destroyed from
// inside one of its own callbacks on the framer's thread is destroyed when the
// framer returns; its socket, destroyed meanwhile, waits for the last such
// connection. A destroy from another thread destroys the base connection
// first, which waits for a base callback in progress, so the record is freed
// only after every callback into it has returned.
#ifndef KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYTCPTRANSPORT_H
#define KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYTCPTRANSPORT_H

#include <atomic>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyOuter.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// The bounds of the queue of data sent before the tunnel is open.
inline constexpr KelSizeT kelCsTalvoProxyQueueMaxBytes = 1024 * 1024;
inline constexpr KelSizeT kelCsTalvoProxyQueueMaxEntries = 1000;

struct KelCsTalvoProxyTcpTransport {
    KelTransport base;  // first: the record is a KelTransport
    KelTransportPlugIn transportPlugIn;
    KelTransportSocketPlugIn socketPlugIn;
    KelTransportConnectionPlugIn connectionPlugIn;
    KelTransportReceiverPlugIn receiverPlugIn;
    KelString registerName;
    KelCsTalvoProxyOuter outer;  // the outer transport, TLS settings, proxy-server address
    std::atomic<KelInt32> sockets;     // not yet freed (a deferred destroy frees later)
    KelAllocator *allocator;
};

// The plug-in data of every address of this transport.
using KelCsTalvoProxyTcpTransportAddressData = KelCsTalvoProxyTunnelAddressData;

// registerName null means "TalvoProxyTCP"; caList may be null; proxyAddress
// is "host:port" as the outer transport parses it. verify applies to TLS to
// the proxy server only. Null (logged, nothing left) when a part cannot be built.
KelCsTalvoProxyTcpTransport *KelCsTalvoProxyTcpTransportConstruct(KelCsTalvoProxyTcpTransport *transport,
                                                                  const char *registerName,
                                                                  KelTransport *baseTransport, KelBool useTls,
                                                                  const KelString *caList, KelBool verify,
                                                                  const KelString *proxyAddress,
                                                                  KelAllocator *allocator);
// Every socket must have been destroyed before. Null is ignored.
void KelCsTalvoProxyTcpTransportDestruct(KelCsTalvoProxyTcpTransport *transport);
// Sockets not freed yet (tests: a socket destroyed inside a callback goes
// when the callback's framer returns).
inline KelInt32 KelCsTalvoProxyTcpTransportGetSocketCount_(const KelCsTalvoProxyTcpTransport *transport) {
    return transport->sockets.load();
}
inline KelTransport *KelCsTalvoProxyTcpTransportGetTransport(KelCsTalvoProxyTcpTransport *transport) {
    return &transport->base;
}

#endif
