#include "Kel/Transport/KelTransport.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"

// ---- table fill operations ----

KelTransportPlugIn *KelTransportPlugInConstruct(
    KelTransportPlugIn *p, decltype(KelTransportPlugIn::CreateSocket) createSocket,
    decltype(KelTransportPlugIn::CreateSocketPair) createSocketPair,
    decltype(KelTransportPlugIn::DestroySocket) destroySocket,
    decltype(KelTransportPlugIn::ConstructDefaultAddress) constructDefaultAddress,
    decltype(KelTransportPlugIn::ConstructAddressFromSocketAddress) constructAddressFromSocketAddress,
    decltype(KelTransportPlugIn::ConstructAddressFromString) constructAddressFromString,
    decltype(KelTransportPlugIn::CopyAddressPlugInData) copyAddressPlugInData,
    decltype(KelTransportPlugIn::FreeAddressPlugInData) freeAddressPlugInData,
    decltype(KelTransportPlugIn::GetAddressAsString) getAddressAsString, const char *name, KelBool reliable,
    KelBool connectionless, KelBool framed) {
    *p = KelTransportPlugIn{createSocket,
                            createSocketPair,
                            destroySocket,
                            constructDefaultAddress,
                            constructAddressFromSocketAddress,
                            constructAddressFromString,
                            copyAddressPlugInData,
                            freeAddressPlugInData,
                            getAddressAsString,
                            name,
                            reliable,
                            connectionless,
                            framed};
    return p;
}

KelTransportSocketPlugIn *KelTransportSocketPlugInConstruct(
    KelTransportSocketPlugIn *p, decltype(KelTransportSocketPlugIn::Start) start,
    decltype(KelTransportSocketPlugIn::Stop) stop,
    decltype(KelTransportSocketPlugIn::CreateConnection) createConnection,
    decltype(KelTransportSocketPlugIn::DestroyConnection) destroyConnection,
    decltype(KelTransportSocketPlugIn::GetLocalAddress) getLocalAddress,
    decltype(KelTransportSocketPlugIn::GetSendBufferSize) getSendBufferSize,
    decltype(KelTransportSocketPlugIn::SetSendBufferSize) setSendBufferSize,
    decltype(KelTransportSocketPlugIn::GetRecvBufferSize) getRecvBufferSize,
    decltype(KelTransportSocketPlugIn::SetRecvBufferSize) setRecvBufferSize,
    decltype(KelTransportSocketPlugIn::GetPrecedence) getPrecedence,
    decltype(KelTransportSocketPlugIn::SetPrecedence) setPrecedence,
    decltype(KelTransportSocketPlugIn::CheckAddressCompatibility) checkAddressCompatibility) {
    *p = KelTransportSocketPlugIn{start,
                                  stop,
                                  createConnection,
                                  destroyConnection,
                                  getLocalAddress,
                                  getSendBufferSize,
                                  setSendBufferSize,
                                  getRecvBufferSize,
                                  setRecvBufferSize,
                                  getPrecedence,
                                  setPrecedence,
                                  checkAddressCompatibility};
    return p;
}

KelTransportConnectionPlugIn *KelTransportConnectionPlugInConstruct(
    KelTransportConnectionPlugIn *p, decltype(KelTransportConnectionPlugIn::GetStatus) getStatus,
    decltype(KelTransportConnectionPlugIn::ShutDown) shutDown, decltype(KelTransportConnectionPlugIn::Send) send,
    decltype(KelTransportConnectionPlugIn::SendMsg) sendMsg,
    decltype(KelTransportConnectionPlugIn::GetLocalAddress) getLocalAddress,
    decltype(KelTransportConnectionPlugIn::GetRemoteAddress) getRemoteAddress,
    decltype(KelTransportConnectionPlugIn::GetRemoteAddressStr) getRemoteAddressStr,
    decltype(KelTransportConnectionPlugIn::GetSendBufferSize) getSendBufferSize,
    decltype(KelTransportConnectionPlugIn::SetSendBufferSize) setSendBufferSize,
    decltype(KelTransportConnectionPlugIn::GetRecvBufferSize) getRecvBufferSize,
    decltype(KelTransportConnectionPlugIn::SetRecvBufferSize) setRecvBufferSize,
    decltype(KelTransportConnectionPlugIn::GetPrecedence) getPrecedence,
    decltype(KelTransportConnectionPlugIn::SetPrecedence) setPrecedence,
    decltype(KelTransportConnectionPlugIn::GetBackgroundable) getBackgroundable,
    decltype(KelTransportConnectionPlugIn::SetBackgroundable) setBackgroundable) {
    *p = KelTransportConnectionPlugIn{getStatus,         shutDown,          send,
                                      sendMsg,           getLocalAddress,   getRemoteAddress,
                                      getRemoteAddressStr, getSendBufferSize, setSendBufferSize,
                                      getRecvBufferSize, setRecvBufferSize, getPrecedence,
                                      setPrecedence,     getBackgroundable, setBackgroundable};
    return p;
}

KelTransportReceiverPlugIn *KelTransportReceiverPlugInConstruct(
    KelTransportReceiverPlugIn *p, decltype(KelTransportReceiverPlugIn::NewConnection) newConnection,
    decltype(KelTransportReceiverPlugIn::ConnectComplete) connectComplete,
    decltype(KelTransportReceiverPlugIn::ConnectionClosed) connectionClosed,
    decltype(KelTransportReceiverPlugIn::ProcessData) processData,
    decltype(KelTransportReceiverPlugIn::ProcessPacket) processPacket) {
    *p = KelTransportReceiverPlugIn{newConnection, connectComplete, connectionClosed, processData, processPacket};
    return p;
}

// ---- transport ----

KelTransportSocket *KelTransportCreateSocket(KelTransport *t, const KelTransportAddress *local) {
    return t->plugIn->CreateSocket(t, local);
}

KelBool KelTransportCreateSocketPair(KelTransport *t, const KelTransportAddress *firstLocal,
                                     const KelTransportAddress *secondLocal, KelTransportSocket **first,
                                     KelTransportSocket **second) {
    if (t->plugIn->CreateSocketPair != nullptr) {
        return t->plugIn->CreateSocketPair(t, firstLocal, secondLocal, first, second);
    }
    *first = t->plugIn->CreateSocket(t, firstLocal);
    if (*first == nullptr) {
        *second = nullptr;
        return false;
    }
    *second = t->plugIn->CreateSocket(t, secondLocal);
    if (*second == nullptr) {
        t->plugIn->DestroySocket(t, *first);
        *first = nullptr;
        return false;
    }
    return true;
}

void KelTransportDestroySocket(KelTransport *t, KelTransportSocket *socket) { t->plugIn->DestroySocket(t, socket); }

// ---- socket ----

KelBool KelTransportSocketStart(KelTransportSocket *s, KelTransportReceiver *receiver) {
    return s->plugIn->Start(s, receiver);
}

void KelTransportSocketStop(KelTransportSocket *s) { s->plugIn->Stop(s); }

KelTransportConnection *KelTransportSocketCreateConnection(KelTransportSocket *s, const KelTransportAddress *remote,
                                                           void *userData, KelConnectionStatus *status) {
    return s->plugIn->CreateConnection(s, remote, userData, status);
}

void KelTransportSocketDestroyConnection(KelTransportSocket *s, KelTransportConnection *c) {
    s->plugIn->DestroyConnection(s, c);
}

KelBool KelTransportSocketGetLocalAddress(KelTransportSocket *s, KelTransportAddress *address) {
    return s->plugIn->GetLocalAddress(s, address);
}

KelBool KelTransportSocketGetSendBufferSize(KelTransportSocket *s, KelInt *size) {
    return s->plugIn->GetSendBufferSize != nullptr && s->plugIn->GetSendBufferSize(s, size);
}

KelBool KelTransportSocketSetSendBufferSize(KelTransportSocket *s, KelInt size) {
    return s->plugIn->SetSendBufferSize != nullptr && s->plugIn->SetSendBufferSize(s, size);
}

KelBool KelTransportSocketGetRecvBufferSize(KelTransportSocket *s, KelInt *size) {
    return s->plugIn->GetRecvBufferSize != nullptr && s->plugIn->GetRecvBufferSize(s, size);
}

KelBool KelTransportSocketSetRecvBufferSize(KelTransportSocket *s, KelInt size) {
    return s->plugIn->SetRecvBufferSize != nullptr && s->plugIn->SetRecvBufferSize(s, size);
}

KelBool KelTransportSocketGetPrecedence(KelTransportSocket *s, KelInt *precedence) {
    return s->plugIn->GetPrecedence != nullptr && s->plugIn->GetPrecedence(s, precedence);
}

KelBool KelTransportSocketSetPrecedence(KelTransportSocket *s, KelInt precedence) {
    return s->plugIn->SetPrecedence != nullptr && s->plugIn->SetPrecedence(s, precedence);
}

KelBool KelTransportSocketCheckAddressCompatibility(KelTransportSocket *s, const KelTransportAddress *address) {
    return s->plugIn->CheckAddressCompatibility == nullptr || s->plugIn->CheckAddressCompatibility(s, address);
}

// ---- connection ----

KelConnectionStatus KelTransportConnectionGetStatus(KelTransportConnection *c) {
    return c->plugIn->GetStatus != nullptr ? c->plugIn->GetStatus(c) : KEL_CONNECTIONSTATUS_CONNECTED;
}

void KelTransportConnectionShutDown(KelTransportConnection *c) {
    if (c->plugIn->ShutDown != nullptr) {
        c->plugIn->ShutDown(c);
    }
}

KelBool KelTransportConnectionSend(KelTransportConnection *c, const void *data, KelSizeT length) {
    return c->plugIn->Send(c, data, length);
}

KelBool KelTransportConnectionSendMsg(KelTransportConnection *c, const KelBufferDescriptor *buffers, KelSizeT count) {
    return c->plugIn->SendMsg(c, buffers, count);
}

KelBool KelTransportConnectionGetLocalAddress(KelTransportConnection *c, KelTransportAddress *address) {
    return c->plugIn->GetLocalAddress != nullptr && c->plugIn->GetLocalAddress(c, address);
}

KelBool KelTransportConnectionGetRemoteAddress(KelTransportConnection *c, KelTransportAddress *address) {
    return c->plugIn->GetRemoteAddress(c, address);
}

KelSizeT KelTransportConnectionGetRemoteAddressStr(KelTransportConnection *c, char *buffer, KelSizeT size) {
    return c->plugIn->GetRemoteAddressStr(c, buffer, size);
}

KelBool KelTransportConnectionGetSendBufferSize(KelTransportConnection *c, KelInt *size) {
    return c->plugIn->GetSendBufferSize != nullptr && c->plugIn->GetSendBufferSize(c, size);
}

KelBool KelTransportConnectionSetSendBufferSize(KelTransportConnection *c, KelInt size) {
    return c->plugIn->SetSendBufferSize != nullptr && c->plugIn->SetSendBufferSize(c, size);
}

KelBool KelTransportConnectionGetRecvBufferSize(KelTransportConnection *c, KelInt *size) {
    return c->plugIn->GetRecvBufferSize != nullptr && c->plugIn->GetRecvBufferSize(c, size);
}

KelBool KelTransportConnectionSetRecvBufferSize(KelTransportConnection *c, KelInt size) {
    return c->plugIn->SetRecvBufferSize != nullptr && c->plugIn->SetRecvBufferSize(c, size);
}

KelBool KelTransportConnectionGetPrecedence(KelTransportConnection *c, KelInt *precedence) {
    return c->plugIn->GetPrecedence != nullptr && c->plugIn->GetPrecedence(c, precedence);
}

KelBool KelTransportConnectionSetPrecedence(KelTransportConnection *c, KelInt precedence) {
    return c->plugIn->SetPrecedence != nullptr && c->plugIn->SetPrecedence(c, precedence);
}

KelBool KelTransportConnectionGetBackgroundable(KelTransportConnection *c, KelBool *backgroundable) {
    if (c->plugIn->GetBackgroundable == nullptr) {
        *backgroundable = true;
        return true;
    }
    return c->plugIn->GetBackgroundable(c, backgroundable);
}

KelBool KelTransportConnectionSetBackgroundable(KelTransportConnection *c, KelBool backgroundable) {
    return c->plugIn->SetBackgroundable == nullptr || c->plugIn->SetBackgroundable(c, backgroundable);
}

// ---- receiver ----

void *KelTransportReceiverNewConnection(KelTransportReceiver *r, KelTransportSocket *socket,
                                        KelTransportConnection *connection, KelTransport *transport) {
    return r->plugIn->NewConnection(r, socket, connection, transport);
}

void KelTransportReceiverConnectComplete(KelTransportReceiver *r, KelTransportConnection *connection, void *userData,
                                         KelBool success) {
    r->plugIn->ConnectComplete(r, connection, userData, success);
}

void KelTransportReceiverConnectionClosed(KelTransportReceiver *r, KelTransportConnection *connection,
                                          void *userData) {
    r->plugIn->ConnectionClosed(r, connection, userData);
}

void KelTransportReceiverProcessData(KelTransportReceiver *r, KelTransportConnection *connection, void *userData,
                                     const KelUint8 *data, KelSizeT length, KelBool complete,
                                     const KelTransportPacketInfo *packetInfo) {
    r->plugIn->ProcessData(r, connection, userData, data, length, complete, packetInfo);
}

void KelTransportReceiverProcessPacket(KelTransportReceiver *r, KelTransportSocket *socket, const KelUint8 *data,
                                       KelSizeT length, KelTransport *transport, const KelTransportAddress *source,
                                       const KelTransportPacketInfo *packetInfo) {
    r->plugIn->ProcessPacket(r, socket, data, length, transport, source, packetInfo);
}

// ---- module ----
