#include "Kel/ConferenceServer/Emcp/KelCsEmcpClient.h"

#include <new>

#include "Kel/ConferenceServer/Tls/KelCsTlsCertVerify.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

using Client = KelCsEmcpClient;
using Contact = KelCsContactMgrContact;
using Conn = KelCsConnMgrConn;

constexpr char kDefaultManagerId[] = "TalvoManager";

KelInt ClientLog() { return KelCsEmcpGetLog(); }
const char *Ep(const Client *c) { return KelStringGetCStr(&c->epId); }
const char *Txt(const KelString *s) { return s != nullptr ? KelStringGetCStr(s) : "NULL"; }
const char *ContactName(Contact *contact) { return contact != nullptr ? KelStringGetCStr(&contact->id) : "NULL"; }
bool Present(const KelString *s) { return s != nullptr && s->length > 0; }

// The mutex held for a scope, or until Release.
class Held {
  public:
    explicit Held(KelMutex *m) : m_(m) { KelMutexLock(m_); }
    ~Held() { Release(); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    void Release() {
        if (m_ != nullptr) {
            KelMutexUnlock(m_);
            m_ = nullptr;
        }
    }

  private:
    KelMutex *m_;
};

// A built message text, destructed at the end of the scope.
struct Text {
    KelString s;
    bool built = false;
    ~Text() {
        if (built) {
            KelStringDestruct(&s);
        }
    }
    const KelUint8 *Bytes() const { return reinterpret_cast<const KelUint8 *>(KelStringGetCStr(&s)); }
};

void FreeTls(Client *c) {
    for (KelString **s : {&c->caList, &c->cert, &c->privateKey, &c->keyPassword}) {
        if (*s != nullptr) {
            KelStringDestruct(*s);
            KelAllocatorDeallocate(c->allocator, *s, sizeof(KelString));
            *s = nullptr;
        }
    }
}

KelString *CopyString(Client *c, const KelString *from) {
    void *block = KelAllocatorAllocate(c->allocator, sizeof(KelString));
    if (block == nullptr) {
        return nullptr;
    }
    auto *s = static_cast<KelString *>(block);
    if (KelStringConstructCopy(s, from) == nullptr) {
        KelAllocatorDeallocate(c->allocator, block, sizeof(KelString));
        return nullptr;
    }
    return s;
}

void ClearAddress(Client *c) {
    if (c->hasAddress) {
        KelStringDestruct(&c->managerId);
        KelStringDestruct(&c->managerAddress);
        c->hasAddress = false;
    }
}

bool SetKmAddress(Client *c, const KelString *kmId, const KelString *kmAddress) {
    ClearAddress(c);
    if (!Present(kmAddress)) {
        return true;
    }
    if (kmId != nullptr) {
        if (KelStringConstructCopy(&c->managerId, kmId) == nullptr) {
            KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: SetKmAddress failed - StringConstructCopy of kmId failed.",
                          Ep(c));
            return false;
        }
    } else if (KelStringConstructCStr(&c->managerId, kDefaultManagerId, kmAddress->allocator) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: SetKmAddress failed - StringConstructCStr of kmId failed.", Ep(c));
        return false;
    }
    if (KelStringConstructCopy(&c->managerAddress, kmAddress) == nullptr) {
        KelStringDestruct(&c->managerId);
        KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: SetKmAddress failed - StringConstructCopy of kmAddress failed.",
                      Ep(c));
        return false;
    }
    c->hasAddress = true;
    return true;
}

bool SetSecurityInfo(Client *c, const KelString *caList, const KelString *cert, const KelString *privateKey,
                     const KelString *keyPassword) {
    FreeTls(c);
    bool ok = true;
    const struct {
        const KelString *from;
        KelString **to;
        const char *name;
    } items[] = {{caList, &c->caList, "caList"},
                 {cert, &c->cert, "cert"},
                 {privateKey, &c->privateKey, "privateKey"},
                 {keyPassword, &c->keyPassword, "keyPassword"}};
    for (const auto &item : items) {
        if (item.from == nullptr) {
            continue;
        }
        *item.to = CopyString(c, item.from);
        if (*item.to == nullptr) {
            KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: SetSecurityInfo failed - StringConstructCopy of %s failed.",
                          Ep(c), item.name);
            ok = false;
        }
    }
    return ok;
}

// The host part of the address: up to the first ":" after any "]", so a
// bracketed IPv6 literal keeps its brackets and the port goes.
bool SetKmHostName(Client *c) {
    const char *text = KelStringGetCStr(&c->managerAddress);
    const KelSizeT length = c->managerAddress.length;
    KelSizeT from = 0;
    for (KelSizeT i = 0; i < length; ++i) {
        if (text[i] == ']') {
            from = i + 1;
            break;
        }
    }
    KelSizeT end = length;
    for (KelSizeT i = from; i < length; ++i) {
        if (text[i] == ':') {
            end = i;
            break;
        }
    }
    if (KelStringAssignCStrLen(&c->managerHostName, text, end) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: SetKmHostName failed - StringAssign of host name failed.", Ep(c));
        return false;
    }
    return true;
}

// Requires the mutex.
void ForgetSecurity(Client *c) {
    FreeTls(c);
    KelStringAssignCStr(&c->managerHostName, "");
    c->isSecure = false;
}

Contact *GetSendContact(Client *c) {
    Held lock(&c->mutex);
    if (c->managerContact != nullptr) {
        return KelCsContactMgrContactReferenceGet(c->managerContact);
    }
    if (!c->hasAddress) {
        return nullptr;
    }
    Contact *contact = KelCsContactMgrNewContact(&c->contactMgr, &c->managerId, c->isSecure, c);
    if (contact == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: GetSendContact failed - ContactMgrNewContact failed.", Ep(c));
        return nullptr;
    }
    c->managerContact = contact;
    if (!KelCsContactMgrConnectToContact(&c->contactMgr, contact, KelStringGetCStr(&c->managerAddress),
                                         c->times.reconnectInterval, true, c->times.maxReconnects, true, c->caList,
                                         c->cert, c->privateKey, c->keyPassword)) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: GetSendContact failed - ConnectToContact failed.", Ep(c));
        c->managerContact = nullptr;
        lock.Release();
        KelCsContactMgrDeleteContact(&c->contactMgr, contact);
        KelCsContactMgrContactReferenceRelease(contact);
        return nullptr;
    }
    return KelCsContactMgrContactReferenceGet(contact);
}

// Builds with the number given and sends as a request of the manager's contact.
template <typename Build>
KelBool SendNotification(Client *c, KelInt requestType, void *requestData, Build build) {
    if (c == nullptr) {
        return false;
    }
    Contact *contact = GetSendContact(c);
    if (contact == nullptr) {
        return false;
    }
    KelUint number;
    {
        Held lock(&c->mutex);
        number = c->requestNum++;
    }
    Text text;
    text.built = build(&text.s, number) != nullptr;
    KelBool sent = false;
    if (text.built) {
        sent = KelCsContactMgrContactSendRequest(contact, number, requestType, requestData, c->times.ackTimeout,
                                                 text.Bytes(), text.s.length);
    }
    KelCsContactMgrContactReferenceRelease(contact);
    return sent;
}

template <typename Build>
KelBool SendOn(Conn *connection, Build build) {
    if (connection == nullptr) {
        return false;
    }
    Text text;
    text.built = build(&text.s) != nullptr;
    return text.built && KelCsConnMgrConnSendMsg(connection, text.Bytes(), text.s.length);
}

template <typename Build>
KelBool Respond(Client *c, const KelCsEmcpRequest *request, Build build) {
    if (c == nullptr || request == nullptr) {
        return false;
    }
    return SendOn(static_cast<Conn *>(request->connection),
                  [&](KelString *out) { return build(out, request->messageId, &c->epId); });
}

void SendError(Client *c, Conn *connection, KelUint messageId, KelCsEmcpParserMessageErrorType error) {
    SendOn(connection, [&](KelString *out) { return KelCsEmcpErrorConstruct(out, messageId, &c->epId, error); });
}

enum : KelCsEmcpParserMessageErrorType {
    kErrSys = 0,
    kErrBadSenderId = 2,
    kErrNotificationUnexpected = 3,
    kErrDisconnecting = 4,
    kErrBadConnection = 5,
    kErrBadVersion = 6,
    kErrBadMessage = 7,
    kErrConnectExpected = 8,
};

void NoAck(Client *c, void *requestData, KelInt requestType) {
    const KelCsEmcpClientCallbacks &cb = c->callbacks;
    switch (requestType) {
        case kelCsEmcpRequestJoin:
            cb.receivedJoinAck(c, c->userData, requestData, false, kelCsEmcpRejectOk, nullptr, nullptr, nullptr);
            break;
        case kelCsEmcpRequestExit:
            cb.receivedExitAck(c, c->userData, requestData, false);
            break;
        case kelCsEmcpRequestHeartbeat:
            cb.receivedHeartbeatAck(c, c->userData, requestData, false, kelCsEmcpHeartbeatOk);
            break;
        case kelCsEmcpRequestEndpointChanged:
            cb.receivedEndpointChangedAck(c, c->userData, requestData, false, kelCsEmcpResultOk);
            break;
        case kelCsEmcpRequestAppEvent:
            cb.receivedAppEventAck(c, c->userData, requestData, false, kelCsEmcpResultOk);
            break;
        case kelCsEmcpRequestConnCheck:
            if (cb.receivedConnCheckAck != nullptr) {
                cb.receivedConnCheckAck(c, c->userData, requestData, false, nullptr, nullptr);
            }
            break;
        default:
            break;
    }
}

// The manager's certificate on this connection, once per connection.
bool VerifyKm(Client *c, Conn *connection) {
    Held lock(&c->mutex);
    if (!connection->isSecure) {
        return true;
    }
    if (!c->verifyManager) {
        if (c->uncheckedConn != connection->id) {
            c->uncheckedConn = connection->id;
            KEL_LOG_WARNING(ClientLog(),
                            "EmcpClient %s: VerifyKm skipped - certificate check is off, TalvoManager not verified.",
                            Ep(c));
        }
        return true;
    }
    if (connection->id != c->verifiedConn) {
        c->managerVerified = false;
    } else if (c->managerVerified) {
        return true;
    }
    long verifyResult = 0;
    X509 *certificate = KelCsConnMgrConnGetRemoteSecurityCert(connection, &verifyResult);
    if (certificate == nullptr) {
        KEL_LOG_WARNING(ClientLog(), "EmcpClient %s: VerifyKm failed - TalvoManager provided no certificate.", Ep(c));
        return false;
    }
    if (verifyResult != 0) {
        KelCsTlsTransportFreeCert(certificate);
        KEL_LOG_WARNING(ClientLog(),
                        "EmcpClient %s: VerifyKm failed - TalvoManager provided an invalid certificate "
                        "(verifyResult=%ld).",
                        Ep(c), verifyResult);
        return false;
    }
    const bool match = KelCsTlsCertVerifyHostName(certificate, &c->managerHostName);
    KelCsTlsTransportFreeCert(certificate);
    if (!match) {
        KEL_LOG_WARNING(ClientLog(),
                        "EmcpClient %s: VerifyKm failed - TalvoManager host name did not verify against certificate.",
                        Ep(c));
        return false;
    }
    c->managerVerified = true;
    c->verifiedConn = connection->id;
    KEL_LOG_INFO(ClientLog(), "EmcpClient %s: VerifyKm - TalvoManager certificate verified.", Ep(c));
    return true;
}

void ProcessAck(Client *c, Contact *contact, Conn *connection, const KelCsEmcpMessage *m, const KelString *sender,
                KelUint messageId) {
    KEL_LOG_INFO(ClientLog(), "EmcpClient %s: %s Acknowledgement received from %s.", Ep(c),
                 KelCsEmcpClientRequestName(static_cast<KelInt>(m->kind)), Txt(sender));
    if (contact == nullptr) {
        KEL_LOG_WARNING(ClientLog(), "EmcpClient %s: acknowledgement received from unknown contact %s.", Ep(c),
                        Txt(sender));
        return;
    }
    KelInt type = 0;
    void *data = nullptr;
    if (!KelCsContactMgrContactRequestComplete(contact, messageId, &type, &data)) {
        KEL_LOG_WARNING(ClientLog(), "EmcpClient %s: spurious acknowledgement received from %s.", Ep(c), Txt(sender));
        return;
    }
    if (static_cast<KelUint>(type) != m->kind) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: Ack mismatch. Expected a %s Ack, got a %s Ack, signaling NoAck.",
                      Ep(c), KelCsEmcpClientRequestName(type),
                      KelCsEmcpClientRequestName(static_cast<KelInt>(m->kind)));
        NoAck(c, data, type);
        return;
    }
    if (!VerifyKm(c, connection)) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: Security check of TalvoManager failed, signaling NoAck.", Ep(c));
        NoAck(c, data, type);
        return;
    }
    const KelCsEmcpClientCallbacks &cb = c->callbacks;
    bool read = false;
    switch (type) {
        case kelCsEmcpRequestJoin: {
            KelCsEmcpParserRejectCodeType code = 0;
            const KelString *version = nullptr, *session = nullptr, *participant = nullptr;
            read = KelCsEmcpMessageGetAcknowledgementJoin(m, &code, &version, &session, &participant);
            if (read) {
                cb.receivedJoinAck(c, c->userData, data, true, code, version, session, participant);
            }
            break;
        }
        case kelCsEmcpRequestExit:
            read = KelCsEmcpMessageGetAcknowledgementExit(m);
            if (read) {
                cb.receivedExitAck(c, c->userData, data, true);
            }
            break;
        case kelCsEmcpRequestHeartbeat: {
            KelCsEmcpParserHeartbeatStatusType status = 0;
            read = KelCsEmcpMessageGetAcknowledgementHeartbeat(m, &status);
            if (read) {
                cb.receivedHeartbeatAck(c, c->userData, data, true, status);
            }
            break;
        }
        case kelCsEmcpRequestEndpointChanged: {
            KelCsEmcpParserResultCodeType code = 0;
            read = KelCsEmcpMessageGetAcknowledgementEndpointChanged(m, &code);
            if (read) {
                cb.receivedEndpointChangedAck(c, c->userData, data, true, code);
            }
            break;
        }
        case kelCsEmcpRequestAppEvent: {
            KelCsEmcpParserResultCodeType code = 0;
            read = KelCsEmcpMessageGetAcknowledgementAppEvent(m, &code);
            if (read) {
                cb.receivedAppEventAck(c, c->userData, data, true, code);
            }
            break;
        }
        case kelCsEmcpRequestConnCheck: {
            KelString local;
            read = KelCsEmcpMessageGetAcknowledgementConnCheck(m) &&
                   KelCsConnMgrConnGetLocalAddressStr(connection, &local) != nullptr;
            if (read) {
                if (cb.receivedConnCheckAck != nullptr) {
                    cb.receivedConnCheckAck(c, c->userData, data, true, sender, &local);
                }
                KelStringDestruct(&local);
            }
            break;
        }
        default:
            KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: Unknown Acknowledgement (%d) received from %s.", Ep(c),
                          static_cast<int>(type), Txt(sender));
            break;
    }
    if (!read) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: %s Acknowledgement from %s could not be processed, signaling NoAck.",
                      Ep(c), KelCsEmcpClientRequestName(type), Txt(sender));
        NoAck(c, data, type);
    }
}

// A Connect on a connection no contact owns: the manager's own connection in.
void ConnectOnNewConnection(Client *c, const KelCsEmcpRequest *request, Conn *connection, const KelString *asked,
                            const KelString *sender) {
    const bool accepted = KelStringEqual(asked, &c->epId);
    Held lock(&c->mutex);
    if (c->hasAddress) {
        lock.Release();
        KEL_LOG_WARNING(ClientLog(), "EmcpClient %s: incoming connection from %s not allowed, responding with "
                                     "BadConnection.", Ep(c), Txt(sender));
        SendError(c, connection, request->messageId, kErrBadConnection);
        return;
    }
    if (c->managerContact != nullptr) {
        KEL_LOG_WARNING(ClientLog(),
                        "EmcpClient %s: incoming connection from %s when one already exists to %s, responding with "
                        "BadSenderId.",
                        Ep(c), Txt(sender), ContactName(c->managerContact));
        lock.Release();
        SendError(c, connection, request->messageId, kErrBadSenderId);
        return;
    }
    KelString local;
    if (KelCsConnMgrConnGetLocalAddressStr(connection, &local) == nullptr) {
        lock.Release();
        KEL_LOG_WARNING(ClientLog(), "EmcpClient %s: GetConnLocalAddressStr failed on incoming connection from %s, "
                                     "responding with SysError.", Ep(c), Txt(sender));
        SendError(c, connection, request->messageId, kErrSys);
        return;
    }
    Contact *made = nullptr;
    if (accepted) {
        c->isSecure = connection->isSecure;
        made = KelCsContactMgrNewContact(&c->contactMgr, sender, c->isSecure, c);
        const char *failure = nullptr;
        if (made == nullptr) {
            failure = "EmcpClient %s: ContactMgrNewContact failed on incoming connection from %s, responding with "
                      "SysError.";
        } else {
            c->managerContact = made;
            if (!KelCsContactMgrContactUseConn(made, &c->contactMgr.connMgr, connection)) {
                c->managerContact = nullptr;
                failure = "EmcpClient %s: UseConnection failed on incoming connection from %s, responding with "
                          "SysError.";
            }
        }
        if (failure != nullptr) {
            lock.Release();
            if (made != nullptr) {
                KelCsContactMgrDeleteContact(&c->contactMgr, made);
                KelCsContactMgrContactReferenceRelease(made);
            }
            KEL_LOG_WARNING(ClientLog(), failure, Ep(c), Txt(sender));
            KelStringDestruct(&local);
            SendError(c, connection, request->messageId, kErrSys);
            return;
        }
    }
    if (!KelCsEmcpClientConnectResponse(c, request, accepted)) {
        c->managerContact = nullptr;
        lock.Release();
        KelStringDestruct(&local);
        if (made != nullptr) {
            KelCsContactMgrDeleteContact(&c->contactMgr, made);
            KelCsContactMgrContactReferenceRelease(made);
        }
        KEL_LOG_WARNING(ClientLog(), "EmcpClient %s: ConnectResponse failed on incoming connection from %s, ignoring "
                                     "request.", Ep(c), Txt(sender));
        return;
    }
    lock.Release();
    c->callbacks.receivedConnect(c, c->userData, asked, sender, &local, accepted);
    KelStringDestruct(&local);
}

void ProcessCommand(Client *c, const KelCsEmcpRequest *request, const KelCsEmcpMessage *m, const KelString *sender,
                    Contact *contact) {
    Conn *connection = static_cast<Conn *>(request->connection);
    if (contact == nullptr) {
        const KelString *asked = nullptr;
        if (m->kind == KELCSEMCPPARSERCOMMAND_Connect && KelCsEmcpMessageGetCommandConnect(m, &asked) &&
            asked != nullptr) {
            ConnectOnNewConnection(c, request, connection, asked, sender);
            return;
        }
        if (m->kind != KELCSEMCPPARSERCOMMAND_Connect) {
            KEL_LOG_INFO(ClientLog(), "EmcpClient %s: Did not receive Connect message from new contact (%s), "
                                      "responding with ConnectExpected.", Ep(c), Txt(sender));
            SendError(c, connection, request->messageId, kErrConnectExpected);
            return;
        }
    } else {
        bool current;
        {
            Held lock(&c->mutex);
            current = contact == c->managerContact;
        }
        if (!current) {
            KEL_LOG_INFO(ClientLog(), "EmcpClient %s: Command received on old contact (%s), responding with "
                                      "Disconnecting.", Ep(c), ContactName(contact));
            SendError(c, connection, request->messageId, kErrDisconnecting);
            return;
        }
    }
    const KelCsEmcpClientCallbacks &cb = c->callbacks;
    KelCsEmcpRequest r = *request;
    bool read = false;
    switch (m->kind) {
        case KELCSEMCPPARSERCOMMAND_Connect: {
            const KelString *asked = nullptr;
            read = contact != nullptr && KelCsEmcpMessageGetCommandConnect(m, &asked) && asked != nullptr;
            if (read) {
                const bool accepted = KelStringEqual(asked, &c->epId);
                KelCsEmcpClientConnectResponse(c, request, accepted);
                if (!accepted) {
                    KelString local;
                    const bool haveLocal = KelCsConnMgrConnGetLocalAddressStr(connection, &local) != nullptr;
                    cb.receivedConnect(c, c->userData, asked, sender, haveLocal ? &local : nullptr, false);
                    if (haveLocal) {
                        KelStringDestruct(&local);
                    }
                }
            }
            break;
        }
        case KELCSEMCPPARSERCOMMAND_StartUpdates:
            read = KelCsEmcpMessageGetCommandStartUpdates(m);
            if (read) {
                cb.receivedStartUpdates(c, c->userData, &r);
            }
            break;
        case KELCSEMCPPARSERCOMMAND_JoinConf: {
            const KelString *conf = nullptr, *name = nullptr, *routerId = nullptr, *routerAddress = nullptr,
                            *routerInfo = nullptr;
            KelBool resume = false;
            const KelDataBuffer *appInfo = nullptr;
            read = KelCsEmcpMessageGetCommandJoinConf(m, &conf, &name, &resume, &routerId, &routerAddress,
                                                      &routerInfo, &appInfo);
            if (read) {
                cb.receivedJoinConf(c, c->userData, &r, conf, name, resume, routerId, routerAddress, routerInfo,
                                    appInfo);
            }
            break;
        }
        case KELCSEMCPPARSERCOMMAND_LeaveConf:
            read = KelCsEmcpMessageGetCommandLeaveConf(m);
            if (read) {
                cb.receivedLeaveConf(c, c->userData, &r);
            }
            break;
        case KELCSEMCPPARSERCOMMAND_StartRing: {
            const KelString *source = nullptr;
            KelUint duration = 0;
            const KelDataBuffer *info = nullptr;
            read = KelCsEmcpMessageGetCommandStartRing(m, &source, &duration, &info);
            if (read) {
                cb.receivedStartRing(c, c->userData, &r, source, duration, info);
            }
            break;
        }
        case KELCSEMCPPARSERCOMMAND_StopRing:
            read = KelCsEmcpMessageGetCommandStopRing(m);
            if (read) {
                cb.receivedStopRing(c, c->userData, &r);
            }
            break;
        case KELCSEMCPPARSERCOMMAND_StartAlert: {
            const KelString *target = nullptr;
            const KelDataBuffer *info = nullptr;
            read = KelCsEmcpMessageGetCommandStartAlert(m, &target, &info);
            if (read) {
                cb.receivedStartAlert(c, c->userData, &r, target, info);
            }
            break;
        }
        case KELCSEMCPPARSERCOMMAND_StopAlert: {
            KelCsEmcpParserStopAlertReasonType reason = 0;
            read = KelCsEmcpMessageGetCommandStopAlert(m, &reason);
            if (read) {
                cb.receivedStopAlert(c, c->userData, &r, reason);
            }
            break;
        }
        case KELCSEMCPPARSERCOMMAND_EndpointStatus:
            read = KelCsEmcpMessageGetCommandEndpointStatus(m);
            if (read) {
                cb.receivedEndpointStatus(c, c->userData, &r);
            }
            break;
        case KELCSEMCPPARSERCOMMAND_AppMsg: {
            const KelDataBuffer *msg = nullptr;
            read = KelCsEmcpMessageGetCommandAppMsg(m, &msg);
            if (read) {
                cb.receivedAppMsg(c, c->userData, &r, msg);
            }
            break;
        }
        case KELCSEMCPPARSERCOMMAND_Reset: {
            KelCsEmcpParserResetReasonType reset = 0;
            read = KelCsEmcpMessageGetCommandReset(m, &reset);
            if (read) {
                cb.receivedReset(c, c->userData, &r, reset);
            }
            break;
        }
        default:
            KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: Unknown Command (%u) received from %s.", Ep(c),
                          static_cast<unsigned>(m->kind), Txt(sender));
            break;
    }
    if (!read) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: Command from %s could not be processed, responding with BadMessage.",
                      Ep(c), Txt(sender));
        SendError(c, connection, request->messageId, kErrBadMessage);
    }
}

void ProcessMsg(Client *c, Contact *contact, Conn *connection, const KelUint8 *bytes, KelSizeT length) {
    KelCsEmcpMessage m;
    if (KelCsEmcpMessageConstruct(&m, reinterpret_cast<const char *>(bytes), length) == nullptr) {
        KEL_LOG_WARNING(ClientLog(), "EmcpClient %s: parsing error on message from %s.", Ep(c), ContactName(contact));
        return;
    }
    const KelString *version = nullptr, *sender = nullptr;
    KelUint messageId = 0, type = 0;
    if (!KelCsEmcpMessageGetInfo(&m, &version, &sender, &messageId, &type)) {
        KelCsEmcpMessageDestruct(&m);
        KEL_LOG_WARNING(ClientLog(), "EmcpClient %s: message info error in message from %s.", Ep(c),
                        ContactName(contact));
        return;
    }
    const bool mode204 = KelCsEmcpGetCompatibilityMode() == kelCsEmcpMode204;
    if (!KelCsEmcpVersionCheck(version)) {
        KEL_LOG_WARNING(ClientLog(), "EmcpClient %s: recived message with an incompatible version (%s) from %s.",
                        Ep(c), Txt(version), contact != nullptr ? ContactName(contact) : Txt(sender));
        if (type == kelCsEmcpTypeCommand) {
            SendError(c, connection, messageId, kErrBadVersion);
        }
        KelCsEmcpMessageDestruct(&m);
        return;
    }
    if (contact != nullptr && !mode204 && (sender == nullptr || !KelStringEqual(sender, &contact->id))) {
        KEL_LOG_DEBUG(ClientLog(), "EmcpClient %s: message from %s had a bad sender id (%s).", Ep(c),
                      ContactName(contact), Txt(sender));
    }
    switch (type) {
        case kelCsEmcpTypeCommand: {
            KEL_LOG_INFO(ClientLog(), "EmcpClient %s: %s Command received from %s.", Ep(c),
                         KelCsEmcpClientCommandName(m.kind), Txt(sender));
            if (!VerifyKm(c, connection)) {
                KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: Security check of TalvoManager failed on command from %s, "
                                           "responding with BadConnection.", Ep(c), Txt(sender));
                SendError(c, connection, messageId, kErrBadConnection);
                break;
            }
            KelCsEmcpRequest request;
            KelCsEmcpRequestConstruct(&request, connection, messageId);
            if (contact != nullptr || sender == nullptr) {
                ProcessCommand(c, &request, &m, sender, contact);
                break;
            }
            Contact *known = KelCsContactMgrGetContactById(&c->contactMgr, sender);
            if (known == nullptr) {
                ProcessCommand(c, &request, &m, sender, nullptr);
                break;
            }
            KEL_LOG_INFO(ClientLog(), "EmcpClient %s: Notification from %s on a new connection. Switching.", Ep(c),
                         Txt(sender));
            if (KelCsContactMgrContactUseConn(known, &c->contactMgr.connMgr, connection)) {
                ProcessCommand(c, &request, &m, sender, known);
            } else {
                KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: Could not switch %s to new connection, UseConnection "
                                           "failed, responding with BadConnection.", Ep(c), Txt(sender));
                SendError(c, connection, messageId, kErrBadConnection);
            }
            KelCsContactMgrContactReferenceRelease(known);
            break;
        }
        case kelCsEmcpTypeResponse:
            KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: recived a Response from %s. This is not allowed.", Ep(c),
                          Txt(sender));
            break;
        case kelCsEmcpTypeNotification:
            KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: recived a Notification from %s. This is not allowed.", Ep(c),
                          Txt(sender));
            SendError(c, connection, messageId, kErrNotificationUnexpected);
            break;
        case kelCsEmcpTypeAcknowledgement:
            ProcessAck(c, contact, connection, &m, sender, messageId);
            break;
        case kelCsEmcpTypeError: {
            if (contact == nullptr) {
                break;
            }
            KelInt requestType = 0;
            void *data = nullptr;
            if (KelCsContactMgrContactRequestComplete(contact, messageId, &requestType, &data)) {
                KEL_LOG_ERROR(ClientLog(), "EmcpClient %s: %s Acknowledgement from %s is an error (%d), signaling NoAck.",
                              Ep(c), KelCsEmcpClientRequestName(requestType), Txt(sender), static_cast<int>(m.kind));
                NoAck(c, data, requestType);
            } else {
                KEL_LOG_WARNING(ClientLog(), "EmcpClient %s: spurious error (%d) received from %s.", Ep(c),
                                static_cast<int>(m.kind), Txt(sender));
            }
            break;
        }
        default:
            break;
    }
    KelCsEmcpMessageDestruct(&m);
}

void ContactMsgReceived(Contact *contact, void *userData, Conn *connection, const KelUint8 *message,
                        KelSizeT length) {
    auto *c = static_cast<Client *>(userData);
    KEL_LOG_INFO(ClientLog(), "EmcpClient %s: message received from %s.", Ep(c), ContactName(contact));
    ProcessMsg(c, contact, connection, message, length);
}

void ContactRequestTimeout(Contact *contact, void *userData, KelUint32, KelInt requestType, void *requestData) {
    auto *c = static_cast<Client *>(userData);
    bool current;
    {
        Held lock(&c->mutex);
        current = contact == c->managerContact;
    }
    if (!current) {
        return;
    }
    KEL_LOG_INFO(ClientLog(), "EmcpClient %s: no %s acknowledgement received from %s.", Ep(c),
                 KelCsEmcpClientRequestName(requestType), ContactName(contact));
    NoAck(c, requestData, requestType);
}

void MsgReceived(KelCsContactMgr *, void *userData, Conn *connection, const KelUint8 *message, KelSizeT length) {
    auto *c = static_cast<Client *>(userData);
    KEL_LOG_INFO(ClientLog(), "EmcpClient %s: message received on unassociated connection %p.", Ep(c),
                 static_cast<void *>(connection));
    ProcessMsg(c, nullptr, connection, message, length);
}

constexpr KelCsContactMgrContactOps kContactOps = {ContactMsgReceived, ContactRequestTimeout};

bool TableComplete(const KelCsEmcpClientCallbacks *cb) {
    return cb->receivedStartUpdates && cb->receivedJoinConf && cb->receivedLeaveConf && cb->receivedStartRing &&
           cb->receivedStopRing && cb->receivedStartAlert && cb->receivedStopAlert && cb->receivedEndpointStatus &&
           cb->receivedAppMsg && cb->receivedReset && cb->receivedJoinAck && cb->receivedExitAck &&
           cb->receivedHeartbeatAck && cb->receivedEndpointChangedAck && cb->receivedAppEventAck &&
           cb->receivedConnect;
}

}  // namespace

const char *KelCsEmcpClientRequestName(KelInt requestType) {
    static constexpr const char *kNames[] = {"Join", "Exit", "Heartbeat", "EndpointChanged", "AppEvent", "ConnCheck"};
    return requestType >= 1 && requestType <= 6 ? kNames[requestType - 1] : "UNKNOWN";
}

const char *KelCsEmcpClientCommandName(KelUint kind) {
    static constexpr const char *kNames[] = {"Connect",    "StartUpdates", "JoinConf",       "LeaveConf",
                                             "StartRing",  "StopRing",     "StartAlert",     "StopAlert",
                                             "EndpointStatus", "AppMsg",   "Reset"};
    return kind >= 1 && kind <= 11 ? kNames[kind - 1] : "UNKNOWN";
}

KelCsEmcpClient *KelCsEmcpClientConstruct(KelCsEmcpClient *client, const KelString *sysVersion,
                                          const KelString *epId, KelTimerManager *timerMgr,
                                          KelUint32 numSocketEngines, KelInt threadPriority,
                                          const KelCsProxyInfo *proxyInfo, KelUint precedence, KelBool enableTls,
                                          const KelCsEmcpClientCallbacks *callbacks, void *userData) {
    if (client == nullptr || epId == nullptr || epId->length == 0 || timerMgr == nullptr || numSocketEngines == 0 ||
        callbacks == nullptr || !TableComplete(callbacks)) {
        return nullptr;
    }
    Client *c = client;
    c->allocator = epId->allocator != nullptr ? epId->allocator : KelMallocAllocatorGet();
    const KelString *version = sysVersion != nullptr ? sysVersion : KelCsEmcpGetVersionStr();
    if (version == nullptr || KelStringConstructCopy(&c->sysVersion, version) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient construct failed - StringConstructCopy of sysVersion failed.");
        return nullptr;
    }
    if (KelStringConstructCopy(&c->epId, epId) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient construct failed - StringConstructCopy of epId failed.");
        KelStringDestruct(&c->sysVersion);
        return nullptr;
    }
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient construct failed - MutexConstruct failed.");
        KelStringDestruct(&c->epId);
        KelStringDestruct(&c->sysVersion);
        return nullptr;
    }
    if (KelStringConstructDefault(&c->managerHostName, c->allocator) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient construct failed - StringConstructDefault failed.");
        KelMutexDestruct(&c->mutex);
        KelStringDestruct(&c->epId);
        KelStringDestruct(&c->sysVersion);
        return nullptr;
    }
    if (KelCsContactMgrConstruct(&c->contactMgr, timerMgr, numSocketEngines, threadPriority, proxyInfo, precedence,
                                 enableTls, &kContactOps, MsgReceived, c, c->allocator) == nullptr) {
        KEL_LOG_ERROR(ClientLog(), "EmcpClient construct failed - ContactMgrConstruct failed.");
        KelStringDestruct(&c->managerHostName);
        KelMutexDestruct(&c->mutex);
        KelStringDestruct(&c->epId);
        KelStringDestruct(&c->sysVersion);
        return nullptr;
    }
    c->callbacks = *callbacks;
    c->userData = userData;
    c->requestNum = 0;
    c->hasAddress = false;
    c->isSecure = false;
    c->verifyManager = true;
    c->managerVerified = false;
    c->verifiedConn = 0;
    c->uncheckedConn = ~KelUint64{0};  // connection ids start at 0
    c->caList = c->cert = c->privateKey = c->keyPassword = nullptr;
    c->managerContact = nullptr;
    c->times = kelCsEmcpClientTimes;
    KEL_LOG_INFO(ClientLog(), "EmcpClient %s constructed (sysVersion:%s, socketEngines:%lu, enableTls:%s).", Ep(c),
                 KelStringGetCStr(&c->sysVersion), static_cast<unsigned long>(numSocketEngines),
                 enableTls ? "TRUE" : "FALSE");
    return c;
}

void KelCsEmcpClientDestruct(KelCsEmcpClient *client) {
    if (client == nullptr) {
        return;
    }
    KelCsEmcpClientStop(client);
    KEL_LOG_INFO(ClientLog(), "EmcpClient %s destructed .", Ep(client));
    KelCsContactMgrDestruct(&client->contactMgr);
    ClearAddress(client);
    FreeTls(client);
    KelStringDestruct(&client->managerHostName);
    KelMutexDestruct(&client->mutex);
    KelStringDestruct(&client->epId);
    KelStringDestruct(&client->sysVersion);
}

void KelCsEmcpClientStart(KelCsEmcpClient *client) {
    if (client != nullptr) {
        KelCsContactMgrStart(&client->contactMgr);
    }
}

void KelCsEmcpClientStop(KelCsEmcpClient *client) {
    if (client != nullptr) {
        KelCsEmcpClientDisconnectKm(client);
        KelCsContactMgrStop(&client->contactMgr);
    }
}

KelBool KelCsEmcpClientAddListenAddress(KelCsEmcpClient *client, const KelSocketAddress *address) {
    return client != nullptr && KelCsContactMgrAddListenAddress(&client->contactMgr, address);
}

KelBool KelCsEmcpClientAddListenAddressSecure(KelCsEmcpClient *client, const KelSocketAddress *address,
                                              const KelString *certificate, const KelString *privateKey,
                                              const KelString *privateKeyPassword, const KelString *authorityList) {
    return client != nullptr && KelCsContactMgrAddListenAddressSecure(&client->contactMgr, address, certificate,
                                                                      privateKey, privateKeyPassword, authorityList);
}

KelBool KelCsEmcpClientChangeKmAddress(KelCsEmcpClient *client, const KelString *kmId, const KelString *kmAddress) {
    if (client == nullptr) {
        return false;
    }
    if (Present(kmAddress) && kmId == nullptr && KelCsEmcpGetCompatibilityMode() != kelCsEmcpMode204) {
        return false;
    }
    Held lock(&client->mutex);
    KEL_LOG_INFO(ClientLog(), "EmcpClient %s: ChangeKmAddress for KM %s to %s.", Ep(client), Txt(kmId),
                 Txt(kmAddress));
    const bool ok = SetKmAddress(client, kmId, kmAddress);
    ForgetSecurity(client);
    return ok;
}

KelBool KelCsEmcpClientChangeKmAddressSecure(KelCsEmcpClient *client, const KelString *kmId,
                                             const KelString *kmAddress, const KelString *caList,
                                             const KelString *cert, const KelString *privateKey,
                                             const KelString *keyPassword) {
    if (client == nullptr) {
        return false;
    }
    if (Present(kmAddress) && kmId == nullptr && KelCsEmcpGetCompatibilityMode() != kelCsEmcpMode204) {
        return false;
    }
    Held lock(&client->mutex);
    KEL_LOG_INFO(ClientLog(), "EmcpClient %s: ChangeKmAddressSecure for KM %s to %s.", Ep(client), Txt(kmId),
                 Txt(kmAddress));
    const bool set = SetKmAddress(client, kmId, kmAddress);
    if (!Present(kmAddress)) {
        ForgetSecurity(client);
        return set;
    }
    if (set && SetSecurityInfo(client, caList, cert, privateKey, keyPassword) && SetKmHostName(client)) {
        client->isSecure = true;
        return true;
    }
    ClearAddress(client);
    ForgetSecurity(client);
    return false;
}

void KelCsEmcpClientDisconnectKm(KelCsEmcpClient *client) {
    if (client == nullptr) {
        return;
    }
    Held lock(&client->mutex);
    Contact *contact = client->managerContact;
    if (contact == nullptr) {
        return;
    }
    KEL_LOG_INFO(ClientLog(), "EmcpClient %s DisconnectKm .", Ep(client));
    client->managerContact = nullptr;
    lock.Release();
    KelCsContactMgrDeleteContact(&client->contactMgr, contact);
    KelCsContactMgrContactReferenceRelease(contact);
}

KelBool KelCsEmcpClientIsSecure(KelCsEmcpClient *client) {
    if (client == nullptr) {
        return false;
    }
    Held lock(&client->mutex);
    return client->isSecure;
}

const KelString *KelCsEmcpClientGetSysVersion(KelCsEmcpClient *client) {
    return client != nullptr ? &client->sysVersion : nullptr;
}

const KelString *KelCsEmcpClientGetEpId(KelCsEmcpClient *client) { return client != nullptr ? &client->epId : nullptr; }

void KelCsEmcpClientSetTimes_(KelCsEmcpClient *client, const KelCsEmcpClientTimes *times) {
    Held lock(&client->mutex);
    client->times = *times;
}

KelBool KelCsEmcpClientJoin(KelCsEmcpClient *client, void *requestData, const KelString *localAddress,
                            const KelString *sessionId, const KelString *endpointName, const KelString *locationTag,
                            const KelString *externalAddress, KelUint heartbeatTimeout) {
    return SendNotification(client, kelCsEmcpRequestJoin, requestData, [&](KelString *out, KelUint n) {
        return KelCsEmcpJoinNotificationConstruct(out, n, &client->epId, &client->sysVersion, localAddress, sessionId,
                                                  endpointName, locationTag, externalAddress, heartbeatTimeout);
    });
}

KelBool KelCsEmcpClientExit(KelCsEmcpClient *client, void *requestData) {
    return SendNotification(client, kelCsEmcpRequestExit, requestData, [&](KelString *out, KelUint n) {
        return KelCsEmcpExitNotificationConstruct(out, n, &client->epId);
    });
}

KelBool KelCsEmcpClientHeartbeat(KelCsEmcpClient *client, void *requestData) {
    return SendNotification(client, kelCsEmcpRequestHeartbeat, requestData, [&](KelString *out, KelUint n) {
        return KelCsEmcpHeartbeatNotificationConstruct(out, n, &client->epId);
    });
}

KelBool KelCsEmcpClientEndpointChanged(KelCsEmcpClient *client, void *requestData, const KelString *conferenceId,
                                       const KelString *routerId, KelBool ringing,
                                       KelCsEmcpParserLastRingReasonType lastRing, KelBool alerting,
                                       KelCsEmcpParserLastAlertReasonType lastAlert) {
    return SendNotification(client, kelCsEmcpRequestEndpointChanged, requestData, [&](KelString *out, KelUint n) {
        return KelCsEmcpEndpointChangedNotificationConstruct(out, n, &client->epId, conferenceId, routerId, ringing,
                                                             lastRing, alerting, lastAlert);
    });
}

KelBool KelCsEmcpClientAppEvent(KelCsEmcpClient *client, void *requestData, const KelDataBuffer *appEvent) {
    return SendNotification(client, kelCsEmcpRequestAppEvent, requestData, [&](KelString *out, KelUint n) {
        return KelCsEmcpAppEventNotificationConstruct(out, n, &client->epId, appEvent);
    });
}

KelBool KelCsEmcpClientConnCheck(KelCsEmcpClient *client, void *requestData) {
    // Older managers know no ConnCheck; nothing is built or numbered for them.
    if (KelCsEmcpGetCompatibilityMode() == kelCsEmcpMode204) {
        return false;
    }
    return SendNotification(client, kelCsEmcpRequestConnCheck, requestData, [&](KelString *out, KelUint n) {
        return KelCsEmcpConnCheckNotificationConstruct(out, n, &client->epId);
    });
}

#define KEL_EMCP_CLIENT_RESULT_RESPONSE(Kind)                                                                     \
    KelBool KelCsEmcpClient##Kind##Response(KelCsEmcpClient *client, const KelCsEmcpRequest *request,             \
                                            KelCsEmcpParserResultCodeType resultCode) {                          \
        return Respond(client, request, [&](KelString *out, KelUint id, const KelString *sender) {               \
            return KelCsEmcp##Kind##ResponseConstruct(out, id, sender, resultCode);                               \
        });                                                                                                       \
    }

KEL_EMCP_CLIENT_RESULT_RESPONSE(StartUpdates)
KEL_EMCP_CLIENT_RESULT_RESPONSE(JoinConf)
KEL_EMCP_CLIENT_RESULT_RESPONSE(LeaveConf)
KEL_EMCP_CLIENT_RESULT_RESPONSE(StartRing)
KEL_EMCP_CLIENT_RESULT_RESPONSE(StopRing)
KEL_EMCP_CLIENT_RESULT_RESPONSE(StartAlert)
KEL_EMCP_CLIENT_RESULT_RESPONSE(StopAlert)
KEL_EMCP_CLIENT_RESULT_RESPONSE(Reset)

#undef KEL_EMCP_CLIENT_RESULT_RESPONSE

KelBool KelCsEmcpClientEndpointStatusResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                              const KelString *conferenceId, const KelString *routerId,
                                              KelBool ringing, KelCsEmcpParserLastRingReasonType lastRing,
                                              KelBool alerting, KelCsEmcpParserLastAlertReasonType lastAlert) {
    return Respond(client, request, [&](KelString *out, KelUint id, const KelString *sender) {
        return KelCsEmcpEndpointStatusResponseConstruct(out, id, sender, conferenceId, routerId, ringing, lastRing,
                                                        alerting, lastAlert);
    });
}

KelBool KelCsEmcpClientAppMsgResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request,
                                      KelCsEmcpParserResultCodeType resultCode, const KelDataBuffer *resultData) {
    return Respond(client, request, [&](KelString *out, KelUint id, const KelString *sender) {
        return KelCsEmcpAppMsgResponseConstruct(out, id, sender, resultCode, resultData);
    });
}

KelBool KelCsEmcpClientConnectResponse(KelCsEmcpClient *client, const KelCsEmcpRequest *request, KelBool connectOk) {
    return Respond(client, request, [&](KelString *out, KelUint id, const KelString *sender) {
        return KelCsEmcpConnectResponseConstruct(out, id, sender, connectOk);
    });
}
