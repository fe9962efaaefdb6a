// The web-proxy transport: a stream transport whose outgoing connections are
// tunnels through an HTTP proxy. Each connects to the proxy over the outer
// transport (TCP, or TLS to the proxy), sends "CONNECT destination HTTP/1.0",
// authenticates when the proxy answers 407 (Basic, or NTLM on the same
// connection; a new scheme takes a fresh connection), and from the proxy's
// 200 on carries the user's bytes unchanged both ways. Connections accepted
// by the base socket pass through unchanged.
//
// The answer is read from the first "HTTP" on, header by header, at most
// 65,536 bytes; its status is the code of the status line. The body of a 407
// (its Content-Length) is skipped before the next answer is looked for. A
// destination the request line could not carry (control characters, blanks)
// is refused. Data sent before the tunnel opens waits in a queue of at most
// 1 MiB or 1,000 sends. The request's credentials never reach the log.
//
// A proxy that takes the connection but never answers would hold a tunnel
// attempt for ever: with a timer manager given (SetAnswerTimeout), an
// attempt that has no tunnel open within the wait after it began (the
// connection to the proxy, every CONNECT and its answer) fails, reported as
// a connect-complete with failure, on the timer manager's thread.
//
// Threads and locks: as the proxy-server TCP transport (KelCsTalvoProxyTcpTransport.h).
// A connection destroyed inside its own connect-complete callback is
// destroyed when the callback returns, and the bytes that came with the
// proxy's 200 are then not delivered.
#ifndef KEL_CONFERENCESERVER_WEBPROXY_KELCSWEBPROXYTRANSPORT_H
#define KEL_CONFERENCESERVER_WEBPROXY_KELCSWEBPROXYTRANSPORT_H

#include <atomic>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyOuter.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyNegotiate.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

enum KelCsWebProxyAuthScheme : KelUint32 {
    KEL_CS_WEBPROXY_AUTH_UNSET = 0,  // treated as none
    KEL_CS_WEBPROXY_AUTH_NONE = 1,
    KEL_CS_WEBPROXY_AUTH_BASIC = 2,
    KEL_CS_WEBPROXY_AUTH_NTLM = 3,
    KEL_CS_WEBPROXY_AUTH_NEGOTIATE = 4,
};

// The bounds of the queue of data sent before the tunnel is open, and of the
// proxy's answer.
inline constexpr KelSizeT kelCsWebProxyQueueMaxBytes = 1024 * 1024;
inline constexpr KelSizeT kelCsWebProxyQueueMaxEntries = 1000;
inline constexpr KelSizeT kelCsWebProxyAnswerLimit = 65536;
// How long a tunnel may take to open: as long as the connection manager
// lets a connection take.
inline constexpr KelTime kelCsWebProxyAnswerWait = 20LL * 1000 * 1000 * 1000;

struct KelCsWebProxyTransport {
    KelTransport base;  // first: the record is a KelTransport
    KelTransportPlugIn transportPlugIn;
    KelTransportSocketPlugIn socketPlugIn;
    KelTransportConnectionPlugIn connectionPlugIn;
    KelTransportReceiverPlugIn receiverPlugIn;
    KelString registerName;
    KelCsTalvoProxyOuter outer;  // proxy transport, TLS settings, proxy address
    KelString proxyAddressText;
    KelBool basicAllowed;
    KelBool ntlmAllowed;
    KelBool negotiateAllowed;
    std::atomic<KelUint32> preferredScheme;  // of the last connection the proxy accepted
    KelBool hasCredentials;
    KelString authInfo;  // "[domain\]user:password" as configured
    KelString domain;
    KelString user;
    KelString password;
    KelAllocator *allocator;
    // The tunnel attempts' time-out (SetAnswerTimeout); null: none.
    KelTimerManager *answerTimers;
    KelTime answerWait;
};

using KelCsWebProxyTransportAddressData = KelCsTalvoProxyTunnelAddressData;

// registerName null means "WebProxy"; caList and authInfo may be null;
// verify applies to TLS to the proxy. Null (logged, nothing left) when a part
// cannot be built or authInfo has no ":".
KelCsWebProxyTransport *KelCsWebProxyTransportConstruct(KelCsWebProxyTransport *transport, const char *registerName,
                                                        KelTransport *baseTransport, KelBool useTls,
                                                        const KelString *caList, KelBool verify,
                                                        const KelString *proxyAddress, const KelString *authInfo,
                                                        KelAllocator *allocator);
// Every socket must have been destroyed before. Null is ignored.
void KelCsWebProxyTransportDestruct(KelCsWebProxyTransport *transport);
// Connections made from now on fail when their tunnel is not open wait
// nanoseconds after the attempt began; timers null: no time-out.
void KelCsWebProxyTransportSetAnswerTimeout(KelCsWebProxyTransport *transport, KelTimerManager *timers, KelTime wait);
inline KelTransport *KelCsWebProxyTransportGetTransport(KelCsWebProxyTransport *transport) { return &transport->base; }

#endif
