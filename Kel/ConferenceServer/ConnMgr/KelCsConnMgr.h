// The connection manager: everything that carries bytes between the endpoint
// and a conference-server peer. It owns socket-engine threads, the transport
// stack chosen once from the proxy information (TCP; a web proxy, a reverse
// proxy or the proxy server's tunnel, or a web proxy under one of the last
// two; TLS on top when enabled), listening addresses, and its connections
// (KelCsConnMgrConn), whose transport events it passes on. It never falls
// back to another stack by itself.
//
// Locks: the manager's recursive mutex guards the lists, the started flag and
// the identifier counter; it may be held while a connection's mutex is taken,
// never the other way round. Connections are deleted, engines stopped and
// listeners stopped outside it. The owner's callbacks run on the socket-engine
// threads or the timer manager's, without the manager's mutex.
//
// Module: the init table (utilities, web proxy, proxy server, TLS, then the
// log category "KelCsConnMgr").
#ifndef KEL_CONFERENCESERVER_CONNMGR_KELCSCONNMGR_H
#define KEL_CONFERENCESERVER_CONNMGR_KELCSCONNMGR_H

#include <atomic>

#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgrConn.h"
#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgrLog.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyTcpTransport.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/ConferenceServer/Utils/KelCsSocketEngine.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyTransport.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

KelBool KelCsConnMgrInitialize(void);
void KelCsConnMgrUninitialize(void);

// The proxy settings of a conference-server connection; absent texts (null)
// mean "none". verify switches certificate checks of TLS to a proxy.
struct KelCsProxyInfo {
    const KelString *proxyServerAddress;
    KelUint16 proxyServerPort;
    KelBool proxyServerUseTls;
    const KelString *proxyServerCaList;
    const KelString *webProxyAddress;
    KelUint16 webProxyPort;
    KelBool webProxyUseTls;
    const KelString *webProxyAuthInfo;
    const KelString *reverseProxyAddress;
    KelUint16 reverseProxyPort;
    KelBool reverseProxyUseTls;
    const KelString *reverseProxyCaList;
    const KelString *reverseProxyAuthInfo;
    KelBool verify = true;
};

struct KelCsConnMgr;
using KelCsConnMgrNewConnectionFunc = void (*)(KelCsConnMgr *manager, void *owner, KelCsConnMgrConn *connection);

struct KelCsConnMgrListener {
    KelTransportSocket *socket;  // null while stopped
    KelTransport *transport;
    KelTransportAddress address;
    KelBool isSecure;
    KelCsConnMgrListener *next;
};

// One entry of the connection list (the list holds a reference).
struct KelCsConnMgrEntry_ {
    KelCsConnMgrConn *connection;
    KelCsConnMgrEntry_ *prev;
    KelCsConnMgrEntry_ *next;
};

struct KelCsConnMgr {
    KelTransportReceiver receiverBase;  // the manager's receiver; every socket is started with it
    KelTransportReceiverPlugIn receiverPlugIn;
    KelMutex mutex;
    KelCsConnMgrListener *listeners;
    KelCsConnMgrEntry_ *connections;
    KelUint64 nextConnId;
    KelTimerManager *timerMgr;
    KelTime acceptAutoCloseTime;
    KelCsConnMgrNewConnectionFunc onNewConnection;
    void *owner;
    KelBool started;
    KelBool verifyHostName;
    KelBool useFramer;
    KelCsConnMgrConnOps ops;
    KelUint32 numSocketEngines;
    KelCsSocketEngine *socketEngines;
    KelTcpTransport tcp;
    KelTransport *top;
    KelCsWebProxyTransport webProxy;
    KelCsWebProxyTransport reverseProxy;
    KelCsTalvoProxyTcpTransport proxyServer;
    KelCsTlsTransport tls;
    KelBool webProxyBuilt, reverseProxyBuilt, proxyServerBuilt, tlsBuilt;
    KelUint precedence;  // kelCsConnNoPrecedence: none
    KelAllocator *allocator;
};

KelCsConnMgr *KelCsConnMgrConstruct(KelCsConnMgr *manager, KelTimerManager *timerMgr, KelUint32 numSocketEngines,
                                    KelInt threadPriority, const KelCsProxyInfo *proxyInfo, KelUint precedence,
                                    KelBool enableTls, KelBool useFramer, KelTime acceptAutoCloseTime,
                                    const KelCsConnMgrConnOps *ops, KelCsConnMgrNewConnectionFunc onNewConnection,
                                    void *owner, KelAllocator *allocator);
void KelCsConnMgrDestruct(KelCsConnMgr *manager);
KelBool KelCsConnMgrStart(KelCsConnMgr *manager);
void KelCsConnMgrStop(KelCsConnMgr *manager);
KelBool KelCsConnMgrAddListenAddress(KelCsConnMgr *manager, const KelSocketAddress *address);
// Listens through TLS (which must be enabled) with the certificate and key; a
// connecting peer must present a certificate, checked against the authority
// list, exactly when that list is given.
KelBool KelCsConnMgrAddListenAddressSecure(KelCsConnMgr *manager, const KelSocketAddress *address,
                                           const KelString *certificate, const KelString *privateKey,
                                           const KelString *privateKeyPassword, const KelString *authorityList);
// A new connection with one reference for the caller; null when not started.
KelCsConnMgrConn *KelCsConnMgrNewConn(KelCsConnMgr *manager, KelBool isSecure, void *userData);
KelBool KelCsConnMgrEstablishConn(KelCsConnMgr *manager, KelCsConnMgrConn *connection, const char *destination,
                                  KelTime abortTime, KelTime autoCloseTime, KelBool *connectedNow);
// Through TLS: refused when TLS is not enabled or the connection is not secure.
KelBool KelCsConnMgrEstablishConnSecure(KelCsConnMgr *manager, KelCsConnMgrConn *connection, const char *destination,
                                        KelTime abortTime, KelTime autoCloseTime, const KelString *authorityList,
                                        const KelString *certificate, const KelString *privateKey,
                                        const KelString *privateKeyPassword, KelBool *connectedNow);
// False when it was already deleted.
KelBool KelCsConnMgrDeleteConn(KelCsConnMgr *manager, KelCsConnMgrConn *connection);

#endif
