// The conference's transports and local participant: a media stack and a
// signalling stack of its own (each on its own socket/timer loop) registered
// in place of the framework's plain "UDP" and "TCP" while the conference
// runs, the local addresses the participant announces, and the application
// participant built over them. Also the list of valid local addresses that
// media is offered on, refreshed by the join and by the network events.
//
// Threads: built on the join thread, deleted on the thread that destroys
// the participant; the transports' callbacks run on their loops' threads.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICCONFERENCE_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICCONFERENCE_H

#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelUri.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

struct AppFramework_;

// Both stacks: through the web proxy (when its address is set; TLS to it on
// port 443, an empty or 0 port meaning 443) and then the proxy server (when
// its address is set; TLS to it by proxyTls), signalling with TLS on top
// when the block is secured. False after undoing everything, the framework's
// own "UDP" and "TCP" registered again.
KelBool CreateCsTransports(AppLogic_ *logic, const char *proxyAddress, const char *proxyPort,
                           const char *webProxyAddress, const char *webProxyPort, const char *webProxyUser,
                           const char *webProxyPassword, KelBool proxyTls);
void DeleteCsMediaTransport(AppFramework_ *block);
void DeleteCsTransports(AppFramework_ *block);
// Transports, addresses and the participant; false after undoing its work
// (the end reason is recorded from the participant's constructor).
KelBool CreateLocalParticipant(AppLogic_ *logic, const char *joinId, const char *displayName, KelUint32 mediaLowPort,
                               KelUint32 mediaHighPort);
// The same through the proxy server (and the web proxy in front of it, when
// its address is set); the block then goes via the proxy.
KelBool CreateLocalParticipantProxied(AppLogic_ *logic, const char *joinId, const char *displayName,
                                      KelUint32 mediaLowPort, KelUint32 mediaHighPort, const char *proxyAddress,
                                      const char *proxyPort, const char *webProxyAddress, const char *webProxyPort,
                                      const char *webProxyUser, const char *webProxyPassword);
// The secured ways: signalling over TLS to the router (its certificate
// checked against the trusted bundle and its host unless the user accepted
// an account without a verifiable certificate) and media protected by SRTP
// with keys exchanged in that signalling. The block's SRTP factory lives
// until DestroyLocalSecureParticipant. False after undoing their work.
KelBool CreateSecureLocalParticipant(AppLogic_ *logic, const char *joinId, const char *displayName,
                                     KelUint32 mediaLowPort, KelUint32 mediaHighPort);
KelBool CreateSecureProxiedLocalParticipant(AppLogic_ *logic, const char *joinId, const char *displayName,
                                            KelUint32 mediaLowPort, KelUint32 mediaHighPort, const char *proxyAddress,
                                            const char *proxyPort, const char *webProxyAddress,
                                            const char *webProxyPort, const char *webProxyUser,
                                            const char *webProxyPassword);
// The participant (when any), the transports and the SRTP factory of a
// secured participant.
void DestroyLocalSecureParticipant(AppFramework_ *block);
// The port a media router serves as its own proxy server on (443; tests
// change it).
KelUint16 AppLogicRouterProxyPort_(void);
void AppLogicSetRouterProxyPort_(KelUint16 port);
// True when each media router is its own proxy server (portal versions but
// 2.1; in a guest session the guest portal's version counts).
KelBool LogicDistributedProxies(AppLogic_ *logic);
KelBool LogicCreateSignalingTransportAddresses(AppLogic_ *logic, const char *joinId, KelUri *localUri,
                                               KelVector_KelTransportAddress *list);
// The same over TLS: the URI's transport is "TLS", each listener checks the
// router's certificate.
KelBool LogicCreateSecureSignalingTransportAddresses(AppLogic_ *logic, const char *joinId, KelUri *localUri,
                                                     KelVector_KelTransportAddress *list);
KelBool LogicCreateMediaTransportAddress(AppLogic_ *logic, KelVector_KelTransportAddress *list, KelUint32 lowPort,
                                         KelUint32 highPort);
inline constexpr KelUint32 kAppLogicStoredAddressMax = 16;

// Rebuilds the stored valid addresses: up, not loopback, not IPv6
// link-local, at most 16, wired ones first (with their ports and scopes) and
// wireless ones after them. True when the set changed (family and address,
// order aside): the list is stored, the network is marked changed and
// out-event 2860 carries the count. A machine without a valid address keeps
// the list it had. Any thread.
KelBool RefreshStoredValidIpAddress(AppLogic_ *logic);
// Whether the valid addresses among these interfaces differ from the stored
// ones; false when none is valid. Logs and stores nothing.
KelBool AppLogicValidAddressesDiffer(AppLogic_ *logic, const KelVector_KelNetworkInterface *interfaces);
// A copy of the stored list (at most max entries); the entries copied.
KelUint32 AppLogicGetStoredAddresses(AppLogic_ *logic, AppLogic_::StoredAddress *out, KelUint32 max);
KelUint32 AppLogicStoredAddressCount(AppLogic_ *logic);
// Tests: only the loopback interfaces count as valid addresses (they are
// skipped otherwise), so a test's media stays on the machine.
void AppLogicAllowLoopbackAddresses_(KelBool allow);

#endif
