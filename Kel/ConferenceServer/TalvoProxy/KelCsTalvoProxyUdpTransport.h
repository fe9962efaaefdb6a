// The proxy-server UDP transport: a connectionless, framed transport whose
// sockets are UDP sockets living on the proxy server, reached through a
// connection (TCP, or TLS) to it. Creating a socket opens that connection,
// asks for the socket with CreateUdp and blocks until UdpCreateResult or the
// creation time-out (15 s), so it must not be called on the threads that
// drive the base transport or the timer manager. Starting sends StartUdp;
// datagrams travel as UdpData both ways, each naming the remote address.
//
// A connection is only a holder of a remote address: sending builds one
// UdpData message, nothing is queued, and a send without a usable connection
// to the proxy server fails. Received datagrams reach the user's process
// packet with their source address.
//
// Keeping the tunnel alive: once a second the socket pings the server. A ping
// unanswered within the second, an answer of 500 ms or more, or one 100 ms or
// more slower than the last round trip, or the loss of the connection, starts
// a replacement connection (with the first one's TLS settings); once it is up
// the socket moves to it with ReplaceUdp and the old one is closed when the
// server confirms. A replacement not up within 15 s is abandoned and tried
// again. A refused ReplaceUdp, a failed creation, an unexpected message or
// Stop close the socket for good: its sends and its local address then fail.
//
// Threads and locks. Base callbacks arrive on the base transport's engine
// thread, timers on the timer manager's thread, everything else on the
// callers'. Each socket's recursive mutex covers all its fields; base
// connections and sockets are taken out under it and destroyed after it is
// released; the user's process packet is called without it. A switch of
// connection or a destroy asked for while the socket's framer runs waits
// until the framer returns.
#ifndef KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYUDPTRANSPORT_H
#define KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYUDPTRANSPORT_H

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyOuter.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// Time limits (the timer manager's clock, the test clock in tests).
struct KelCsTalvoProxyUdpTimes {
    KelTime createWait;        // 15 s: how long creation waits for UdpCreateResult
    KelTime pingInterval;      // 1 s
    KelTime replacementLimit;  // 15 s: how long a replacement connect may take
    KelTime lateAnswer;        // 500 ms: a ping answer this slow is late
    KelTime slowerThanLast;    // 100 ms: so is one this much slower than the last
};
inline constexpr KelCsTalvoProxyUdpTimes kelCsTalvoProxyUdpDefaultTimes = {15000000000LL, 1000000000LL,
                                                                           15000000000LL, 500000000LL, 100000000LL};

struct KelCsTalvoProxyUdpTransport {
    KelTransport base;  // first: the record is a KelTransport
    KelTransportPlugIn transportPlugIn;
    KelTransportSocketPlugIn socketPlugIn;
    KelTransportConnectionPlugIn connectionPlugIn;
    KelTransportReceiverPlugIn receiverPlugIn;
    KelString registerName;
    KelCsTalvoProxyOuter outer;
    KelTimerManager *timerManager;
    KelCsTalvoProxyUdpTimes times;
    KelAllocator *allocator;
};

// The plug-in data of every address of this transport.
struct KelCsTalvoProxyUdpTransportAddressData {
    KelString text;  // a numeric address or a name, a colon and a port
    KelAllocator *allocator;
};

// registerName null means "TalvoProxyUDP"; caList may be null; verify applies
// to TLS to the proxy server only. Null (logged, nothing left) when a part
// cannot be built.
KelCsTalvoProxyUdpTransport *KelCsTalvoProxyUdpTransportConstruct(KelCsTalvoProxyUdpTransport *transport,
                                                                  const char *registerName,
                                                                  KelTransport *baseTransport, KelBool useTls,
                                                                  const KelString *caList, KelBool verify,
                                                                  const KelString *proxyAddress,
                                                                  KelTimerManager *timerManager,
                                                                  KelAllocator *allocator);
// Every socket must have been destroyed before. Null is ignored.
void KelCsTalvoProxyUdpTransportDestruct(KelCsTalvoProxyUdpTransport *transport);
inline KelTransport *KelCsTalvoProxyUdpTransportGetTransport(KelCsTalvoProxyUdpTransport *transport) {
    return &transport->base;
}
// Tests: shorter limits.
inline void KelCsTalvoProxyUdpTransportSetTimes_(KelCsTalvoProxyUdpTransport *transport,
                                                 KelCsTalvoProxyUdpTimes times) {
    transport->times = times;
}

#endif
