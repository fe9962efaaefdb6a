#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgr.h"

#include <cstdio>
#include <new>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxy.h"
#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/Utils/KelCsUtils.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxy.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelInitTableEntry connMgrInitTable[] = {
    {KelCsUtilsInitialize, KelCsUtilsUninitialize},
    {KelCsWebProxyInitialize, KelCsWebProxyUninitialize},
    {KelCsTalvoProxyInitialize, KelCsTalvoProxyUninitialize},
    {KelCsTlsInitialize, KelCsTlsUninitialize},
    {KelCsConnMgrLogInit, nullptr},
};
constexpr KelSizeT connMgrInitTableSize = sizeof(connMgrInitTable) / sizeof(connMgrInitTable[0]);

KelInt connMgrInitCount = 0;

KelInt Log() { return KelCsConnMgrGetLog(); }
void *P(const void *p) { return const_cast<void *>(p); }

KelCsConnMgr *ManagerOf(KelTransportReceiver *r) { return reinterpret_cast<KelCsConnMgr *>(r); }

// ---- connection list (manager locked) ----

bool ListAdd(KelCsConnMgr *m, KelCsConnMgrConn *c) {
    void *block = KelAllocatorAllocate(m->allocator, sizeof(KelCsConnMgrEntry_));
    if (block == nullptr) {
        return false;
    }
    auto *e = new (block) KelCsConnMgrEntry_{c, nullptr, m->connections};
    if (m->connections != nullptr) {
        m->connections->prev = e;
    }
    m->connections = e;
    return true;
}

// Takes the connection's entry out; false when it has none.
bool ListRemove(KelCsConnMgr *m, KelCsConnMgrConn *c) {
    for (KelCsConnMgrEntry_ *e = m->connections; e != nullptr; e = e->next) {
        if (e->connection == c) {
            (e->prev == nullptr ? m->connections : e->prev->next) = e->next;
            if (e->next != nullptr) {
                e->next->prev = e->prev;
            }
            KelAllocatorDeallocate(m->allocator, e, sizeof(*e));
            return true;
        }
    }
    return false;
}

// ---- receiver ----

KelCsConnMgrConn *ConnOf(void *userData) { return static_cast<KelCsConnMgrConn *>(userData); }

void ReceiverConnectComplete(KelTransportReceiver *, KelTransportConnection *, void *userData, KelBool success) {
    KEL_LOG_INFO(Log(), "ReceiverConnectComplete %p (success=%d)", userData, success ? 1 : 0);
    if (success) {
        KelCsConnMgrConnEstablished(ConnOf(userData));
    } else {
        KelCsConnMgrConnClosed(ConnOf(userData));
    }
}

void ReceiverConnectionClosed(KelTransportReceiver *, KelTransportConnection *, void *userData) {
    KEL_LOG_INFO(Log(), "ReceiverConnectionClosed %p", userData);
    KelCsConnMgrConnClosed(ConnOf(userData));
}

void ReceiverProcessData(KelTransportReceiver *, KelTransportConnection *, void *userData, const KelUint8 *data,
                         KelSizeT length, KelBool, const KelTransportPacketInfo *) {
    KEL_LOG_DEBUG(Log(), "ReceiverProcessData %p", userData);
    KelCsConnMgrConnRecvMsg(ConnOf(userData), data, length);
}

void ReceiverProcessPacket(KelTransportReceiver *r, KelTransportSocket *, const KelUint8 *, KelSizeT, KelTransport *,
                           const KelTransportAddress *, const KelTransportPacketInfo *) {
    KEL_LOG_ERROR(Log(), "ConnMgr %p ReceiverProcessPacket error - should never happen", P(ManagerOf(r)));
}

void *ReceiverNewConnection(KelTransportReceiver *r, KelTransportSocket *socket, KelTransportConnection *connection,
                            KelTransport *transport) {
    KelCsConnMgr *m = ManagerOf(r);
    KelMutexLock(&m->mutex);
    if (!m->started) {
        KelMutexUnlock(&m->mutex);
        KEL_LOG_ERROR(Log(), "ConnMgr %p ReceiverNewConnection error - connMgr not started", P(m));
        return nullptr;
    }
    KelBool secure = m->tlsBuilt && transport == KelCsTlsTransportGetTransport(&m->tls);
    KelCsConnMgrConn *c = KelCsConnMgrConnCreate(m->nextConnId++, m->timerMgr, secure, m->useFramer, m, nullptr,
                                                 &m->ops, m->allocator);
    if (c == nullptr || !ListAdd(m, c)) {
        KEL_LOG_ERROR(Log(), c == nullptr ? "ConnMgr %p ReceiverNewConnection error - could not create connection"
                                          : "ConnMgr %p ReceiverNewConnection error - could not add connection to list",
                      P(m));
        KelMutexUnlock(&m->mutex);
        if (c != nullptr) {
            KelCsConnMgrConnDelete(c);
            KelCsConnMgrConnReferenceRelease(c);
        }
        return nullptr;
    }
    if (!KelCsConnMgrConnAccepted(c, connection, socket, m->acceptAutoCloseTime)) {
        KEL_LOG_ERROR(Log(), "ConnMgr %p ReceiverNewConnection error - ConnAccepted failed", P(m));
        ListRemove(m, c);
        KelMutexUnlock(&m->mutex);
        KelCsConnMgrConnDelete(c);
        KelCsConnMgrConnReferenceRelease(c);
        return nullptr;
    }
    KelCsConnMgrConnReferenceGet(c);
    KelMutexUnlock(&m->mutex);
    KEL_LOG_INFO(Log(), "ConnMgr %p ReceiverNewConnection %p (isSecure=%d, transConn=%p)", P(m), P(c), secure ? 1 : 0,
                 P(connection));
    m->onNewConnection(m, m->owner, c);
    KelCsConnMgrConnReferenceRelease(c);
    return c;
}

// ---- listeners ----

bool ListenerStart(KelCsConnMgr *m, KelCsConnMgrListener *l) {
    KelTransportAddressSetConnectionMode(&l->address, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive);
    l->socket = KelTransportCreateSocket(l->transport, &l->address);
    if (l->socket == nullptr) {
        return false;
    }
    if (m->precedence < kelCsConnNoPrecedence &&
        !KelTransportSocketSetPrecedence(l->socket, static_cast<KelInt>(m->precedence))) {
        KEL_LOG_WARNING(Log(), "KelCsConnMgrListenerStart: could not set transport socket's precedence for listener %p", P(l));
    }
    if (!KelTransportSocketStart(l->socket, &m->receiverBase)) {
        KelTransportDestroySocket(l->transport, l->socket);
        l->socket = nullptr;
        return false;
    }
    return true;
}

void ListenerStop(KelCsConnMgrListener *l) {
    if (l->socket != nullptr) {
        KelTransportSocketStop(l->socket);
        KelTransportDestroySocket(l->transport, l->socket);
        l->socket = nullptr;
    }
}

void ListenerDestroy(KelCsConnMgr *m, KelCsConnMgrListener *l) {
    ListenerStop(l);
    KelTransportAddressDestruct(&l->address);
    KelAllocatorDeallocate(m->allocator, l, sizeof(*l));
}

// ---- construction ----

void DestroyTransports(KelCsConnMgr *m) {
    if (m->tlsBuilt) {
        KEL_LOG_INFO(Log(), "ConnMgr %p TlsDestruct", P(m));
        KelCsTlsTransportDestruct(&m->tls);
        m->tlsBuilt = false;
    }
    if (m->proxyServerBuilt) {
        KEL_LOG_INFO(Log(), "ConnMgr %p TalvoProxyDestruct", P(m));
        KelCsTalvoProxyTcpTransportDestruct(&m->proxyServer);
        m->proxyServerBuilt = false;
    }
    if (m->reverseProxyBuilt) {
        KEL_LOG_INFO(Log(), "ConnMgr %p ReverseProxyDestruct", P(m));
        KelCsWebProxyTransportDestruct(&m->reverseProxy);
        m->reverseProxyBuilt = false;
    }
    if (m->webProxyBuilt) {
        KEL_LOG_INFO(Log(), "ConnMgr %p WebProxyDestruct", P(m));
        KelCsWebProxyTransportDestruct(&m->webProxy);
        m->webProxyBuilt = false;
    }
}

void DestroyEngines(KelCsConnMgr *m, KelUint32 built, bool tcp) {
    if (tcp) {
        KEL_LOG_INFO(Log(), "ConnMgr %p TransportDestruct", P(m));
        KelTcpTransportDestruct(&m->tcp);
    }
    for (KelUint32 i = 0; i < built; ++i) {
        KelCsSocketEngineDestruct(&m->socketEngines[i]);
    }
    if (m->socketEngines != nullptr) {
        KelAllocatorDeallocate(m->allocator, m->socketEngines, sizeof(KelCsSocketEngine) * m->numSocketEngines);
        m->socketEngines = nullptr;
    }
}

// "host:port" of a proxy.
bool ProxyText(KelCsConnMgr *m, const KelString *host, KelUint16 port, KelString *out) {
    return KelStringConstructFormatted(out, m->allocator, "%s:%u", KelStringGetCStr(host), static_cast<unsigned>(port)) !=
           nullptr;
}

bool BuildWebProxy(KelCsConnMgr *m, KelCsWebProxyTransport *t, const char *what, const KelString *host, KelUint16 port,
                   KelBool useTls, const KelString *caList, const KelString *authInfo, KelBool verify) {
    KelString text;
    if (!ProxyText(m, host, port, &text)) {
        KEL_LOG_ERROR(Log(), "ConnMgr %p %s failed - StringConstructFormatted", P(m), what);
        return false;
    }
    bool ok = KelCsWebProxyTransportConstruct(t, nullptr, m->top, useTls, caList, verify, &text, authInfo,
                                              m->allocator) != nullptr;
    KelStringDestruct(&text);
    if (!ok) {
        KEL_LOG_ERROR(Log(), "ConnMgr %p %s failed - could not construct Proxy transport", P(m), what);
        return false;
    }
    KelCsWebProxyTransportSetAnswerTimeout(t, m->timerMgr, kelCsWebProxyAnswerWait);
    m->top = KelCsWebProxyTransportGetTransport(t);
    return true;
}

}  // namespace

KelBool KelCsConnMgrInitialize(void) {
    return KelInitTableInitializeEx(connMgrInitTable, connMgrInitTableSize, &connMgrInitCount);
}

void KelCsConnMgrUninitialize(void) {
    KelInitTableUninitializeEx(connMgrInitTable, connMgrInitTableSize, &connMgrInitCount);
}

KelCsConnMgr *KelCsConnMgrConstruct(KelCsConnMgr *m, KelTimerManager *timerMgr, KelUint32 numSocketEngines,
                                    KelInt threadPriority, const KelCsProxyInfo *proxyInfo, KelUint precedence,
                                    KelBool enableTls, KelBool useFramer, KelTime acceptAutoCloseTime,
                                    const KelCsConnMgrConnOps *ops, KelCsConnMgrNewConnectionFunc onNewConnection,
                                    void *owner, KelAllocator *allocator) {
    if (m == nullptr || timerMgr == nullptr || numSocketEngines < 1 || acceptAutoCloseTime < 0 || ops == nullptr ||
        ops->established == nullptr || ops->closed == nullptr || ops->received == nullptr ||
        onNewConnection == nullptr || allocator == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&m->mutex) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ConnMgrConstruct failed - could not construct mutex");
        return nullptr;
    }
    m->allocator = allocator;
    m->timerMgr = timerMgr;  // the web proxies' tunnel time-outs run on it
    m->listeners = nullptr;
    m->connections = nullptr;
    m->precedence = precedence >= kelCsConnNoPrecedence ? kelCsConnNoPrecedence : precedence;
    m->webProxyBuilt = m->reverseProxyBuilt = m->proxyServerBuilt = m->tlsBuilt = false;
    m->numSocketEngines = numSocketEngines;
    KEL_LOG_INFO(Log(), "ConnMgr %p TransportConstruct (numSocketEngines=%lu)", P(m),
                 static_cast<unsigned long>(numSocketEngines));
    KelTransportReceiverPlugInConstruct(&m->receiverPlugIn, ReceiverNewConnection, ReceiverConnectComplete,
                                        ReceiverConnectionClosed, ReceiverProcessData, ReceiverProcessPacket);
    KelTransportReceiverConstructBase(&m->receiverBase, &m->receiverPlugIn);
    m->socketEngines =
        static_cast<KelCsSocketEngine *>(KelAllocatorAllocate(allocator, sizeof(KelCsSocketEngine) * numSocketEngines));
    KelSocketEngine **engines =
        static_cast<KelSocketEngine **>(KelAllocatorAllocate(allocator, sizeof(KelSocketEngine *) * numSocketEngines));
    KelUint32 built = 0;
    bool ok = m->socketEngines != nullptr && engines != nullptr;
    if (!ok) {
        KEL_LOG_ERROR(Log(), "ConnMgr %p TransportConstruct failed - could not allocate socket engines", P(m));
    }
    while (ok && built < numSocketEngines) {
        auto *engine = new (&m->socketEngines[built]) KelCsSocketEngine;
        ok = KelCsSocketEngineConstruct(engine, "Socket Engine", threadPriority);
        if (!ok) {
            KEL_LOG_ERROR(Log(), "ConnMgr %p TransportConstruct failed - construct socket engines", P(m));
            break;
        }
        engines[built] = KelCsSocketEngineGetSocketEngine(engine);
        ++built;
    }
    bool tcp = ok && KelTcpTransportConstructEx(&m->tcp, engines, numSocketEngines, allocator) != nullptr;
    if (ok && !tcp) {
        KEL_LOG_ERROR(Log(), "ConnMgr %p TransportConstruct failed - could not construct TCP transport", P(m));
    }
    if (engines != nullptr) {
        KelAllocatorDeallocate(allocator, engines, sizeof(KelSocketEngine *) * numSocketEngines);
    }
    if (!tcp) {
        DestroyEngines(m, built, false);
        KelMutexDestruct(&m->mutex);
        return nullptr;
    }
    KelTcpTransportSetReuseAddr(&m->tcp, true);
    m->top = KelTcpTransportGetTransport(&m->tcp);
    const KelCsProxyInfo *p = proxyInfo;
    const char *failed = nullptr;
    if (p != nullptr && p->webProxyAddress != nullptr) {
        m->webProxyBuilt = BuildWebProxy(m, &m->webProxy, "WebProxyConstruct", p->webProxyAddress, p->webProxyPort,
                                         p->webProxyUseTls, nullptr, p->webProxyAuthInfo, p->verify);
        failed = m->webProxyBuilt ? nullptr : "ConnMgrConstruct failed - could not construct web proxy transport";
    }
    if (failed == nullptr && p != nullptr && p->reverseProxyAddress != nullptr && p->proxyServerAddress == nullptr) {
        m->reverseProxyBuilt =
            BuildWebProxy(m, &m->reverseProxy, "ReverseProxyConstruct", p->reverseProxyAddress, p->reverseProxyPort,
                          p->reverseProxyUseTls, p->reverseProxyCaList, p->reverseProxyAuthInfo, p->verify);
        failed = m->reverseProxyBuilt ? nullptr : "ConnMgrConstruct failed - could not construct reverse web proxy transport";
    }
    if (failed == nullptr && p != nullptr && p->proxyServerAddress != nullptr) {
        KelString text;
        if (!ProxyText(m, p->proxyServerAddress, p->proxyServerPort, &text)) {
            KEL_LOG_ERROR(Log(), "ConnMgr %p TalvoProxyTcpConstruct failed - StringConstructFormatted", P(m));
        } else {
            m->proxyServerBuilt = KelCsTalvoProxyTcpTransportConstruct(&m->proxyServer, nullptr, m->top,
                                                                       p->proxyServerUseTls, p->proxyServerCaList,
                                                                       p->verify, &text, allocator) != nullptr;
            KelStringDestruct(&text);
            if (!m->proxyServerBuilt) {
                KEL_LOG_ERROR(Log(), "ConnMgr %p TalvoProxyTcpConstruct failed - could not construct TalvoProxy transport", P(m));
            }
        }
        if (m->proxyServerBuilt) {
            m->top = KelCsTalvoProxyTcpTransportGetTransport(&m->proxyServer);
        } else {
            failed = "ConnMgrConstruct failed - could not construct talvo proxy transport";
        }
    }
    if (failed == nullptr && enableTls) {
        m->tlsBuilt = KelCsTlsTransportConstruct(&m->tls, nullptr, m->top, timerMgr, allocator) != nullptr;
        if (!m->tlsBuilt) {
            KEL_LOG_ERROR(Log(), "ConnMgr %p TlsConstruct failed - could not construct TLS transport", P(m));
            failed = "ConnMgrConstruct failed - could not construct TLS transport";
        }
    }
    if (failed != nullptr) {
        KEL_LOG_ERROR(Log(), "%s", failed);
        DestroyTransports(m);
        DestroyEngines(m, built, true);
        KelMutexDestruct(&m->mutex);
        return nullptr;
    }
    m->timerMgr = timerMgr;
    m->acceptAutoCloseTime = acceptAutoCloseTime;
    m->ops = *ops;
    m->onNewConnection = onNewConnection;
    m->owner = owner;
    m->useFramer = useFramer;
    m->nextConnId = 0;
    m->started = false;
    m->verifyHostName = true;  // secure connections check the peer's name
    KEL_LOG_INFO(Log(),
                 "ConnMgr %p constructed (timerMgr=%p, numSocketEngines=%lu, proxyInfo=%s, enableTls=%d, useFramer=%d, "
                 "precedence=%d)",
                 P(m), P(timerMgr), static_cast<unsigned long>(numSocketEngines), proxyInfo != nullptr ? "yes" : "no",
                 enableTls ? 1 : 0, useFramer ? 1 : 0,
                 m->precedence >= kelCsConnNoPrecedence ? -1 : static_cast<int>(m->precedence));
    return m;
}

void KelCsConnMgrDestruct(KelCsConnMgr *m) {
    if (m == nullptr) {
        return;
    }
    KEL_LOG_INFO(Log(), "ConnMgr %p destruct", P(m));
    KelCsConnMgrStop(m);
    while (m->listeners != nullptr) {
        KelCsConnMgrListener *l = m->listeners;
        m->listeners = l->next;
        ListenerDestroy(m, l);
    }
    while (m->connections != nullptr) {
        KelCsConnMgrConn *c = m->connections->connection;
        ListRemove(m, c);
        KelCsConnMgrConnReferenceRelease(c);
    }
    DestroyTransports(m);
    DestroyEngines(m, m->numSocketEngines, true);
    KelMutexDestruct(&m->mutex);
}

KelBool KelCsConnMgrStart(KelCsConnMgr *m) {
    KEL_LOG_INFO(Log(), "ConnMgr %p start", P(m));
    KelMutexLocker lock(&m->mutex);
    if (m->started) {
        KEL_LOG_WARNING(Log(), "ConnMgrStart %p failed - already started", P(m));
        return false;
    }
    m->started = true;
    for (KelCsConnMgrListener **link = &m->listeners; *link != nullptr;) {
        KelCsConnMgrListener *l = *link;
        if (ListenerStart(m, l)) {
            link = &l->next;
            continue;
        }
        char text[129];
        KelTransportAddressGetAddressAsStr(&l->address, text, sizeof(text));
        KEL_LOG_WARNING(Log(), "ConnMgrStart %p - Could not start listener at %s", P(m), text);
        *link = l->next;
        ListenerDestroy(m, l);
    }
    return true;
}

void KelCsConnMgrStop(KelCsConnMgr *m) {
    KEL_LOG_INFO(Log(), "ConnMgr %p stop", P(m));
    KelMutexLock(&m->mutex);
    if (!m->started) {
        KelMutexUnlock(&m->mutex);
        KEL_LOG_INFO(Log(), "ConnMgr %p already stopped or never started", P(m));
        return;
    }
    m->started = false;
    // Deleted outside the mutex, from a referenced copy of the list.
    KelSizeT count = 0;
    for (KelCsConnMgrEntry_ *e = m->connections; e != nullptr; e = e->next) {
        ++count;
    }
    auto **copy = static_cast<KelCsConnMgrConn **>(
        count == 0 ? nullptr : KelAllocatorAllocate(m->allocator, sizeof(KelCsConnMgrConn *) * count));
    if (count != 0 && copy == nullptr) {
        KEL_LOG_ERROR(Log(), "ConnMgrStop %p - PointerListConstructCopy failed, connections not cleaned up", P(m));
        count = 0;
    }
    KelSizeT i = 0;
    for (KelCsConnMgrEntry_ *e = m->connections; e != nullptr && i < count; e = e->next) {
        copy[i++] = KelCsConnMgrConnReferenceGet(e->connection);
    }
    KelMutexUnlock(&m->mutex);
    for (i = 0; i < count; ++i) {
        KelCsConnMgrDeleteConn(m, copy[i]);
    }
    for (i = 0; i < count; ++i) {
        KelCsConnMgrConnReferenceRelease(copy[i]);
    }
    if (copy != nullptr) {
        KelAllocatorDeallocate(m->allocator, copy, sizeof(KelCsConnMgrConn *) * count);
    }
    KEL_LOG_INFO(Log(), "ConnMgr %p TransportStop", P(m));
    for (KelUint32 e = 0; e < m->numSocketEngines; ++e) {
        KelCsSocketEngineStop(&m->socketEngines[e]);
    }
    for (KelCsConnMgrListener *l = m->listeners; l != nullptr; l = l->next) {
        ListenerStop(l);
    }
}

namespace {

// Locked. The TLS texts are stored in the listener's address for a secure
// one: a client certificate is asked for exactly when an authority list is
// given.
bool AddListener(KelCsConnMgr *m, const KelSocketAddress *address, KelTransport *transport, bool secure,
                 const KelString *certificate, const KelString *privateKey, const KelString *privateKeyPassword,
                 const KelString *authorityList) {
    void *block = KelAllocatorAllocate(m->allocator, sizeof(KelCsConnMgrListener));
    auto *l = block == nullptr ? nullptr : new (block) KelCsConnMgrListener;
    bool built = l != nullptr && KelTransportAddressConstructFromSocketAddress(&l->address, transport, address) != nullptr;
    if (built && secure &&
        !KelCsTlsTransportAddressSetTlsInfo(&l->address, certificate, privateKey, privateKeyPassword, authorityList,
                                            authorityList != nullptr, false)) {
        KelTransportAddressDestruct(&l->address);
        built = false;
    }
    if (!built) {
        KEL_LOG_ERROR(Log(), "%s", "ConnMgrAddListenAddr failed - could not create listener");
        if (l != nullptr) {
            KelAllocatorDeallocate(m->allocator, l, sizeof(*l));
        }
        return false;
    }
    l->socket = nullptr;
    l->transport = transport;
    l->isSecure = secure;
    l->next = m->listeners;
    m->listeners = l;
    if (m->started && !ListenerStart(m, l)) {
        KEL_LOG_ERROR(Log(), "%s", "ConnMgrAddListenAddr failed - could not start listener");
        m->listeners = l->next;
        ListenerDestroy(m, l);
        return false;
    }
    return true;
}

}  // namespace

KelBool KelCsConnMgrAddListenAddress(KelCsConnMgr *m, const KelSocketAddress *address) {
    KelMutexLocker lock(&m->mutex);
    return AddListener(m, address, m->top, false, nullptr, nullptr, nullptr, nullptr);
}

KelBool KelCsConnMgrAddListenAddressSecure(KelCsConnMgr *m, const KelSocketAddress *address,
                                           const KelString *certificate, const KelString *privateKey,
                                           const KelString *privateKeyPassword, const KelString *authorityList) {
    if (!m->tlsBuilt || certificate == nullptr || privateKey == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ConnMgrAddListenAddr failed - could not create listener");
        return false;
    }
    KelMutexLocker lock(&m->mutex);
    return AddListener(m, address, KelCsTlsTransportGetTransport(&m->tls), true, certificate, privateKey,
                       privateKeyPassword, authorityList);
}

KelCsConnMgrConn *KelCsConnMgrNewConn(KelCsConnMgr *m, KelBool isSecure, void *userData) {
    KEL_LOG_INFO(Log(), "ConnMgr %p NewConn (isSecure=%d)", P(m), isSecure ? 1 : 0);
    KelMutexLocker lock(&m->mutex);
    if (!m->started) {
        KEL_LOG_ERROR(Log(), "ConnMgr %p NewConn failed - ConnMgr not started", P(m));
        return nullptr;
    }
    KelCsConnMgrConn *c = KelCsConnMgrConnCreate(m->nextConnId++, m->timerMgr, isSecure, m->useFramer, m, userData,
                                                 &m->ops, m->allocator);
    if (c == nullptr) {
        KEL_LOG_ERROR(Log(), "ConnMgr %p NewConn failed - could not create connection", P(m));
        return nullptr;
    }
    if (!ListAdd(m, c)) {
        KEL_LOG_ERROR(Log(), "ConnMgr %p NewConn failed - could not add connection to list", P(m));
        KelCsConnMgrConnDelete(c);
        KelCsConnMgrConnReferenceRelease(c);
        return nullptr;
    }
    return KelCsConnMgrConnReferenceGet(c);
}

KelBool KelCsConnMgrEstablishConn(KelCsConnMgr *m, KelCsConnMgrConn *c, const char *destination, KelTime abortTime,
                                  KelTime autoCloseTime, KelBool *connectedNow) {
    return KelCsConnMgrConnEstablish(c, m->top, &m->receiverBase, destination, abortTime, autoCloseTime, nullptr,
                                     nullptr, nullptr, nullptr, false, m->precedence, connectedNow);
}

KelBool KelCsConnMgrEstablishConnSecure(KelCsConnMgr *m, KelCsConnMgrConn *c, const char *destination,
                                        KelTime abortTime, KelTime autoCloseTime, const KelString *authorityList,
                                        const KelString *certificate, const KelString *privateKey,
                                        const KelString *privateKeyPassword, KelBool *connectedNow) {
    if (!m->tlsBuilt || !c->isSecure) {
        return false;
    }
    return KelCsConnMgrConnEstablish(c, KelCsTlsTransportGetTransport(&m->tls), &m->receiverBase, destination,
                                     abortTime, autoCloseTime, authorityList, certificate, privateKey,
                                     privateKeyPassword, m->verifyHostName, m->precedence, connectedNow);
}

KelBool KelCsConnMgrDeleteConn(KelCsConnMgr *m, KelCsConnMgrConn *c) {
    KEL_LOG_INFO(Log(), "ConnMgr %p DeleteConn %p", P(m), P(c));
    if (!KelCsConnMgrConnDelete(c)) {
        KEL_LOG_INFO(Log(), "ConnMgr %p DeleteConn %p - already deleted", P(m), P(c));
        return false;
    }
    KelMutexLock(&m->mutex);
    bool listed = ListRemove(m, c);
    KelMutexUnlock(&m->mutex);
    if (listed) {
        KelCsConnMgrConnReferenceRelease(c);
    }
    return true;
}
