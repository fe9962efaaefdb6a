// How the application's EMCP client reaches the conference manager on one
// attempt: the caller's start data turned into the start record (ports,
// credentials, discovery URLs, compatibility mode from the portal version,
// reverse-proxy address without its scheme), the choice of path for the
// attempt's step (direct, a proxy server or reverse proxy, a web proxy found
// by discovery, or both), and the proxy information for the connection
// manager with its connection-path number.
//
// TLS to the manager, to the proxy server and to the reverse proxy checks the
// peer's chain (the CA file given, else the system's store) and host name;
// only verifyCert off skips those checks.
#ifndef PRODUCTS_COMMON_EMCPCLIENT_APPEMCPCLIENTSTART_H
#define PRODUCTS_COMMON_EMCPCLIENT_APPEMCPCLIENTSTART_H

#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgr.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Common/WpadClient/AppWpadTypes.h"

// Filled by the caller; texts are C strings, null or empty meaning absent.
struct AppEmcpClientStartData_ {
    const char *managerAddress;
    const char *managerId;
    const char *locationTag;
    const char *proxyAddress;
    const char *proxyPort;
    const char *serverAddress;
    const char *reverseProxyAddress;
    const char *reverseProxyPort;
    const char *webProxyAddress;
    const char *webProxyPort;
    const char *webProxyUser;
    const char *webProxyPassword;
    const char *sysVersion;
    const char *externalAddress;
    const char *caCertFile;
    const char *portalVersion;
    const AppWpadData_ *wpadForServer;
    const AppWpadData_ *wpadForProxy;
    KelInt32 proxyType;  // 0 none, 1 proxy server, 2 reverse proxy
    KelInt32 connectionState;  // the path step, 1 to 3
    KelUint8 verifyCert;
    KelUint32 heartbeatTimeout;
    KelUint8 forceProxy;
    KelUint8 proxyUseTls;
    KelUint8 reverseProxyUseTls;
    KelUint8 webProxyUseTls;
    KelInt32 ipPrecedence;
};

// The start record; every string is constructed, empty meaning absent.
struct AppEmcpClientStartParams {
    KelString managerAddress;
    KelInt32 proxyType;
    KelString proxyAddress;
    KelUint16 proxyPort;
    KelUint8 proxyUseTls;
    KelString reverseProxyAddress;
    KelUint16 reverseProxyPort;
    KelUint8 reverseProxyUseTls;
    KelString webProxyAddress;
    KelUint16 webProxyPort;
    KelString webProxyAuth;  // "user:password"; a secret, logged only redacted
    KelUint8 webProxyUseTls;
    KelString caCertFile;
    KelString managerId;
    KelString locationTag;
    KelUint8 verifyCert;
    KelUint8 forceProxy;
    KelString wpadScriptUrl;
    KelString wpadDestUrl;
    KelUint32 wpadMethodServer;
    KelUint32 wpadMethodProxy;
    KelString serverAddress;
    KelInt32 connectionState;
    KelString sysVersion;
    KelUint32 heartbeatTimeout;
    KelUint compatibilityMode;
    KelString externalAddress;
    KelInt32 ipPrecedence;
};

// Null (logged, nothing left) when a string cannot be built.
AppEmcpClientStartParams *AppEmcpClientStartParamsConstruct(AppEmcpClientStartParams *params,
                                                            const AppEmcpClientStartData_ *data,
                                                            KelAllocator *allocator);
void AppEmcpClientStartParamsDestruct(AppEmcpClientStartParams *params);

// The compatibility mode a portal version implies (214 when absent or empty).
KelUint AppEmcpClientModeForPortalVersion(const char *portalVersion);
// The reverse proxy's address without a leading "http://" or "https://" (any case).
const char *AppEmcpClientStripScheme(const char *address);

// A web-proxy query: destination, script URL, method bits; on input host and
// port are the configured web proxy, on output the proxy found (port 0: none).
struct AppEmcpWebProxyInfo_ {
    const char *destUrl;
    const char *scriptUrl;
    KelUint32 method;
    KelUint16 port;
    char host[257];
};
using AppEmcpClientWebProxyFinder = void (*)(AppEmcpWebProxyInfo_ *info, void *userData);
// Asks web-proxy discovery (cache, then discovery).
void EmcpClientFindWebProxy(AppEmcpWebProxyInfo_ *info, void *userData);

// The attempt chosen for a step.
struct AppEmcpConnectionChoice {
    KelBool valid;        // false: a bad step, no attempt
    KelInt32 proxyKind;   // 0 none, 1 proxy server, 2 reverse proxy
    KelBool useWebProxy;
    char webProxyHost[257];
    KelUint16 webProxyPort;
};
// finder null: EmcpClientFindWebProxy.
void AppEmcpClientChooseConnection(const AppEmcpClientStartParams *params, AppEmcpClientWebProxyFinder finder,
                                   void *finderUserData, AppEmcpConnectionChoice *choice);

// The proxy information of the choice, pointing into params and into
// webProxyHost (both outlive it); returns the connection path (1 to 4).
KelUint32 AppEmcpClientFillProxyInfo(const AppEmcpClientStartParams *params, const AppEmcpConnectionChoice *choice,
                                     KelString *webProxyHost, KelCsProxyInfo *info);

KelBool AppEmcpClientLogInit(void);
KelInt AppEmcpClientGetLog(void);

#endif
