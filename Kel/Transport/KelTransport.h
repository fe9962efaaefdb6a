// The transport plug-in interface. A transport (TCP, UDP, or one built on
// them elsewhere) presents itself to its users through four tables of
// functions: the transport creates sockets, a socket creates connections,
// and a user hands each socket a receiver through which it learns of new
// connections, completed connects, closed connections and received data.
//
// Every object is a record whose first member points to its table, so that
// an implementation record is also the generic object and the implementation
// casts back. Table entries marked "may be null" fall back to a fixed
// default in the generic operation; callers may call the entries directly
// only where they are not null.
//
// Receiver callbacks run on the socket engine thread that serves the socket
// (listening events) or the connection (connection events): a receiver that
// serves several sockets must be callable from several threads at once.
// Sending, creating and destroying connections may happen on any thread.
//
// Callbacks of one connection come in this order: NewConnection (accepted
// connections), or the CreateConnection call followed, when its status was
// connected or in progress on a connection-oriented transport, by exactly one
// ConnectComplete; then any number of ProcessData; then at most one
// ConnectionClosed. No callback of a connection starts after its
// DestroyConnection returned. Connectionless transports call only
// ProcessPacket, once per datagram that reaches a started socket.
#ifndef KEL_TRANSPORT_KELTRANSPORT_H
#define KEL_TRANSPORT_KELTRANSPORT_H

#include "Kel/Transport/KelSocket.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Utils/KelTypes.h"

struct KelTransport;
struct KelTransportSocket;
struct KelTransportConnection;
struct KelTransportReceiver;
struct KelTransportAddress;

enum KelConnectionStatus : KelUint32 {
    KEL_CONNECTIONSTATUS_CLOSED = 0,      // not connected (failed, shut down or lost)
    KEL_CONNECTIONSTATUS_CONNECTED = 1,   // usable for sending
    KEL_CONNECTIONSTATUS_INPROGRESS = 2,  // ConnectComplete will report the outcome
};

// ---- tables ----

struct KelTransportPlugIn {
    KelTransportSocket *(*CreateSocket)(KelTransport *transport, const KelTransportAddress *local);
    // May be null.
    KelBool (*CreateSocketPair)(KelTransport *transport, const KelTransportAddress *firstLocal,
                                const KelTransportAddress *secondLocal, KelTransportSocket **first,
                                KelTransportSocket **second);
    void (*DestroySocket)(KelTransport *transport, KelTransportSocket *socket);
    // The address operations below may be null; the transport-address
    // functions then apply their generic behaviour.
    KelBool (*ConstructDefaultAddress)(KelTransport *transport, KelTransportAddress *address);
    KelBool (*ConstructAddressFromSocketAddress)(KelTransport *transport, KelTransportAddress *address,
                                                 const KelSocketAddress *socketAddress);
    KelBool (*ConstructAddressFromString)(KelTransport *transport, KelTransportAddress *address, const char *text,
                                          KelSizeT length);
    // Stores the copy's datum with KelTransportAddressSetPlugInData.
    KelBool (*CopyAddressPlugInData)(KelTransport *transport, KelTransportAddress *destination,
                                     const KelTransportAddress *source, void *sourceData);
    void (*FreeAddressPlugInData)(KelTransport *transport, KelTransportAddress *address, void *data);
    // As KelSocketAddressAsStr: the length of the whole text.
    KelSizeT (*GetAddressAsString)(KelTransport *transport, const KelTransportAddress *address, char *buffer,
                                   KelSizeT size);
    const char *name;       // the registry key
    KelBool reliable;       // delivery is reliable and ordered
    KelBool connectionless; // data arrives per socket through ProcessPacket
    KelBool framed;         // message boundaries are kept: no stream framer needed
};

struct KelTransportSocketPlugIn {
    KelBool (*Start)(KelTransportSocket *socket, KelTransportReceiver *receiver);
    void (*Stop)(KelTransportSocket *socket);
    KelTransportConnection *(*CreateConnection)(KelTransportSocket *socket, const KelTransportAddress *remote,
                                                void *userData, KelConnectionStatus *status);
    void (*DestroyConnection)(KelTransportSocket *socket, KelTransportConnection *connection);
    // Constructs *address.
    KelBool (*GetLocalAddress)(KelTransportSocket *socket, KelTransportAddress *address);
    // The entries below may be null.
    KelBool (*GetSendBufferSize)(KelTransportSocket *socket, KelInt *size);
    KelBool (*SetSendBufferSize)(KelTransportSocket *socket, KelInt size);
    KelBool (*GetRecvBufferSize)(KelTransportSocket *socket, KelInt *size);
    KelBool (*SetRecvBufferSize)(KelTransportSocket *socket, KelInt size);
    KelBool (*GetPrecedence)(KelTransportSocket *socket, KelInt *precedence);
    KelBool (*SetPrecedence)(KelTransportSocket *socket, KelInt precedence);
    KelBool (*CheckAddressCompatibility)(KelTransportSocket *socket, const KelTransportAddress *address);
};

struct KelTransportConnectionPlugIn {
    KelConnectionStatus (*GetStatus)(KelTransportConnection *connection);  // may be null
    void (*ShutDown)(KelTransportConnection *connection);                  // may be null
    KelBool (*Send)(KelTransportConnection *connection, const void *data, KelSizeT length);
    KelBool (*SendMsg)(KelTransportConnection *connection, const KelBufferDescriptor *buffers, KelSizeT count);
    KelBool (*GetLocalAddress)(KelTransportConnection *connection, KelTransportAddress *address);  // may be null
    KelBool (*GetRemoteAddress)(KelTransportConnection *connection, KelTransportAddress *address);
    KelSizeT (*GetRemoteAddressStr)(KelTransportConnection *connection, char *buffer, KelSizeT size);
    // The entries below may be null.
    KelBool (*GetSendBufferSize)(KelTransportConnection *connection, KelInt *size);
    KelBool (*SetSendBufferSize)(KelTransportConnection *connection, KelInt size);
    KelBool (*GetRecvBufferSize)(KelTransportConnection *connection, KelInt *size);
    KelBool (*SetRecvBufferSize)(KelTransportConnection *connection, KelInt size);
    KelBool (*GetPrecedence)(KelTransportConnection *connection, KelInt *precedence);
    KelBool (*SetPrecedence)(KelTransportConnection *connection, KelInt precedence);
    KelBool (*GetBackgroundable)(KelTransportConnection *connection, KelBool *backgroundable);
    KelBool (*SetBackgroundable)(KelTransportConnection *connection, KelBool backgroundable);
};

struct KelTransportReceiverPlugIn {
    // The user data of the new connection; null refuses it (the transport
    // then closes and frees it).
    void *(*NewConnection)(KelTransportReceiver *receiver, KelTransportSocket *socket,
                           KelTransportConnection *connection, KelTransport *transport);
    void (*ConnectComplete)(KelTransportReceiver *receiver, KelTransportConnection *connection, void *userData,
                            KelBool success);
    void (*ConnectionClosed)(KelTransportReceiver *receiver, KelTransportConnection *connection, void *userData);
    // complete: the call ends one message of a framed connection-oriented
    // transport; false for byte streams. packetInfo may be null.
    void (*ProcessData)(KelTransportReceiver *receiver, KelTransportConnection *connection, void *userData,
                        const KelUint8 *data, KelSizeT length, KelBool complete,
                        const KelTransportPacketInfo *packetInfo);
    // One datagram of a connectionless transport; data is valid during the
    // call only.
    void (*ProcessPacket)(KelTransportReceiver *receiver, KelTransportSocket *socket, const KelUint8 *data,
                          KelSizeT length, KelTransport *transport, const KelTransportAddress *source,
                          const KelTransportPacketInfo *packetInfo);
};

// ---- objects ----

struct KelTransport {
    const KelTransportPlugIn *plugIn;
};
struct KelTransportSocket {
    const KelTransportSocketPlugIn *plugIn;
};
struct KelTransportConnection {
    const KelTransportConnectionPlugIn *plugIn;
};
// The user embeds the receiver in its own record and recovers the record
// from the receiver pointer.
struct KelTransportReceiver {
    const KelTransportReceiverPlugIn *plugIn;
};

// ---- table fill operations ----

KelTransportPlugIn *KelTransportPlugInConstruct(
    KelTransportPlugIn *plugIn, decltype(KelTransportPlugIn::CreateSocket) createSocket,
    decltype(KelTransportPlugIn::CreateSocketPair) createSocketPair,
    decltype(KelTransportPlugIn::DestroySocket) destroySocket,
    decltype(KelTransportPlugIn::ConstructDefaultAddress) constructDefaultAddress,
    decltype(KelTransportPlugIn::ConstructAddressFromSocketAddress) constructAddressFromSocketAddress,
    decltype(KelTransportPlugIn::ConstructAddressFromString) constructAddressFromString,
    decltype(KelTransportPlugIn::CopyAddressPlugInData) copyAddressPlugInData,
    decltype(KelTransportPlugIn::FreeAddressPlugInData) freeAddressPlugInData,
    decltype(KelTransportPlugIn::GetAddressAsString) getAddressAsString, const char *name, KelBool reliable,
    KelBool connectionless, KelBool framed);
inline void KelTransportPlugInDestruct(KelTransportPlugIn *) {}

KelTransportSocketPlugIn *KelTransportSocketPlugInConstruct(
    KelTransportSocketPlugIn *plugIn, decltype(KelTransportSocketPlugIn::Start) start,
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
    decltype(KelTransportSocketPlugIn::CheckAddressCompatibility) checkAddressCompatibility);
inline void KelTransportSocketPlugInDestruct(KelTransportSocketPlugIn *) {}

KelTransportConnectionPlugIn *KelTransportConnectionPlugInConstruct(
    KelTransportConnectionPlugIn *plugIn, decltype(KelTransportConnectionPlugIn::GetStatus) getStatus,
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
    decltype(KelTransportConnectionPlugIn::SetBackgroundable) setBackgroundable);
inline void KelTransportConnectionPlugInDestruct(KelTransportConnectionPlugIn *) {}

KelTransportReceiverPlugIn *KelTransportReceiverPlugInConstruct(
    KelTransportReceiverPlugIn *plugIn, decltype(KelTransportReceiverPlugIn::NewConnection) newConnection,
    decltype(KelTransportReceiverPlugIn::ConnectComplete) connectComplete,
    decltype(KelTransportReceiverPlugIn::ConnectionClosed) connectionClosed,
    decltype(KelTransportReceiverPlugIn::ProcessData) processData,
    decltype(KelTransportReceiverPlugIn::ProcessPacket) processPacket);
inline void KelTransportReceiverPlugInDestruct(KelTransportReceiverPlugIn *) {}

// ---- base constructors ----

inline KelTransport *KelTransportConstructBase(KelTransport *t, const KelTransportPlugIn *plugIn) {
    t->plugIn = plugIn;
    return t;
}
inline void KelTransportDestructBase(KelTransport *) {}
inline KelTransportSocket *KelTransportSocketConstructBase(KelTransportSocket *s, const KelTransportSocketPlugIn *plugIn) {
    s->plugIn = plugIn;
    return s;
}
inline void KelTransportSocketDestructBase(KelTransportSocket *) {}
inline KelTransportConnection *KelTransportConnectionConstructBase(KelTransportConnection *c,
                                                                   const KelTransportConnectionPlugIn *plugIn) {
    c->plugIn = plugIn;
    return c;
}
inline void KelTransportConnectionDestructBase(KelTransportConnection *) {}
inline KelTransportReceiver *KelTransportReceiverConstructBase(KelTransportReceiver *r,
                                                               const KelTransportReceiverPlugIn *plugIn) {
    r->plugIn = plugIn;
    return r;
}
inline void KelTransportReceiverDestructBase(KelTransportReceiver *) {}

// ---- generic operations: the entries, or their defaults where null ----

KelTransportSocket *KelTransportCreateSocket(KelTransport *transport, const KelTransportAddress *local);
// Without an entry: two CreateSocket calls; when the second fails the first
// socket is destroyed, both out pointers are null and the result is false.
KelBool KelTransportCreateSocketPair(KelTransport *transport, const KelTransportAddress *firstLocal,
                                     const KelTransportAddress *secondLocal, KelTransportSocket **first,
                                     KelTransportSocket **second);
void KelTransportDestroySocket(KelTransport *transport, KelTransportSocket *socket);
inline const char *KelTransportGetName(const KelTransport *t) { return t->plugIn->name; }
inline KelBool KelTransportIsReliable(const KelTransport *t) { return t->plugIn->reliable; }
inline KelBool KelTransportIsConnectionless(const KelTransport *t) { return t->plugIn->connectionless; }
inline KelBool KelTransportIsFramed(const KelTransport *t) { return t->plugIn->framed; }

KelBool KelTransportSocketStart(KelTransportSocket *socket, KelTransportReceiver *receiver);
void KelTransportSocketStop(KelTransportSocket *socket);
KelTransportConnection *KelTransportSocketCreateConnection(KelTransportSocket *socket,
                                                           const KelTransportAddress *remote, void *userData,
                                                           KelConnectionStatus *status);
void KelTransportSocketDestroyConnection(KelTransportSocket *socket, KelTransportConnection *connection);
KelBool KelTransportSocketGetLocalAddress(KelTransportSocket *socket, KelTransportAddress *address);
// False without an entry.
KelBool KelTransportSocketGetSendBufferSize(KelTransportSocket *socket, KelInt *size);
KelBool KelTransportSocketSetSendBufferSize(KelTransportSocket *socket, KelInt size);
KelBool KelTransportSocketGetRecvBufferSize(KelTransportSocket *socket, KelInt *size);
KelBool KelTransportSocketSetRecvBufferSize(KelTransportSocket *socket, KelInt size);
KelBool KelTransportSocketGetPrecedence(KelTransportSocket *socket, KelInt *precedence);
KelBool KelTransportSocketSetPrecedence(KelTransportSocket *socket, KelInt precedence);
// True without an entry.
KelBool KelTransportSocketCheckAddressCompatibility(KelTransportSocket *socket, const KelTransportAddress *address);

// Connected without an entry.
KelConnectionStatus KelTransportConnectionGetStatus(KelTransportConnection *connection);
// Nothing without an entry.
void KelTransportConnectionShutDown(KelTransportConnection *connection);
KelBool KelTransportConnectionSend(KelTransportConnection *connection, const void *data, KelSizeT length);
KelBool KelTransportConnectionSendMsg(KelTransportConnection *connection, const KelBufferDescriptor *buffers,
                                      KelSizeT count);
// False without an entry.
KelBool KelTransportConnectionGetLocalAddress(KelTransportConnection *connection, KelTransportAddress *address);
KelBool KelTransportConnectionGetRemoteAddress(KelTransportConnection *connection, KelTransportAddress *address);
KelSizeT KelTransportConnectionGetRemoteAddressStr(KelTransportConnection *connection, char *buffer, KelSizeT size);
// False without an entry.
KelBool KelTransportConnectionGetSendBufferSize(KelTransportConnection *connection, KelInt *size);
KelBool KelTransportConnectionSetSendBufferSize(KelTransportConnection *connection, KelInt size);
KelBool KelTransportConnectionGetRecvBufferSize(KelTransportConnection *connection, KelInt *size);
KelBool KelTransportConnectionSetRecvBufferSize(KelTransportConnection *connection, KelInt size);
KelBool KelTransportConnectionGetPrecedence(KelTransportConnection *connection, KelInt *precedence);
KelBool KelTransportConnectionSetPrecedence(KelTransportConnection *connection, KelInt precedence);
// Without an entry: *backgroundable = true, result true.
KelBool KelTransportConnectionGetBackgroundable(KelTransportConnection *connection, KelBool *backgroundable);
// True without an entry.
KelBool KelTransportConnectionSetBackgroundable(KelTransportConnection *connection, KelBool backgroundable);

void *KelTransportReceiverNewConnection(KelTransportReceiver *receiver, KelTransportSocket *socket,
                                        KelTransportConnection *connection, KelTransport *transport);
void KelTransportReceiverConnectComplete(KelTransportReceiver *receiver, KelTransportConnection *connection,
                                         void *userData, KelBool success);
void KelTransportReceiverConnectionClosed(KelTransportReceiver *receiver, KelTransportConnection *connection,
                                          void *userData);
void KelTransportReceiverProcessData(KelTransportReceiver *receiver, KelTransportConnection *connection,
                                     void *userData, const KelUint8 *data, KelSizeT length, KelBool complete,
                                     const KelTransportPacketInfo *packetInfo);
void KelTransportReceiverProcessPacket(KelTransportReceiver *receiver, KelTransportSocket *socket,
                                       const KelUint8 *data, KelSizeT length, KelTransport *transport,
                                       const KelTransportAddress *source, const KelTransportPacketInfo *packetInfo);

// ---- module ----

// The transport module's init table, reference counted: the Utils and Os
// modules, the transport log categories, the raise of the open-descriptor
// limit, network interfaces, the interface manager, the transport manager,
// sockets and host names.
KelBool KelTransportInitialize(void);
void KelTransportUninitialize(void);

// Raises the soft limit on open descriptors to 10,240, or to the hard limit
// when that is lower. Entry of the init table, without an uninitialiser.
KelBool KelTransportOpenFileCountInit(void);

#endif
