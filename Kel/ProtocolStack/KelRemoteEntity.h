// The protocol stack's representative of one peer endpoint, named by the
// peer's URI: its transaction manager, its connections (one it opened, one
// the peer opened) or its tunnel, and the packet being assembled for it.
// Transactions headed for the peer are batched into one packet text, which
// leaves SendDelay after its first transaction, at once when it holds
// MaxTransPerPacket transactions, just before an item that would make it
// larger than MaxPacketSize, or when the remote stops.
#ifndef KEL_PROTOCOLSTACK_KELREMOTEENTITY_H
#define KEL_PROTOCOLSTACK_KELREMOTEENTITY_H

#include <atomic>

#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/ProtocolStack/KelPacket.h"
#include "Kel/ProtocolStack/KelStackConnection.h"
#include "Kel/ProtocolStack/KelTransaction.h"
#include "Kel/ProtocolStack/KelTransactionConfig.h"
#include "Kel/ProtocolStack/KelTransactionManager.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelVector.h"

struct KelProtocolStack;
struct KelPsTunnel;

using KelVector_KelTransactionPtr = KelVector<KelTransactionPtr>;

// The interface through which a remote entity in tunnel mode hands its
// packets to another session. A tunnel that accepts a packet owns the
// transaction vector (one reference per transaction, allocated from the
// stack's allocator) and gives it back through KelRemoteEntityTunnelSendAck.
// The remote entity holds a reference on itself for every packet the tunnel
// holds, so it is still there when the delivery is reported; a tunnel that
// is destroyed with packets in flight releases their transactions itself.
// That hold is taken after the remote's mutex is left (the stack's mutex
// comes first): until then the packet is counted in tunnelHandOffs, and a
// report that comes first (on the tunnel's thread, even inside the send)
// cancels the hold still to be taken instead of releasing one nobody took.
// A report that released a reference before the sender had taken the hold
// could drop the remote's last reference while the sender still used it.
struct KelPsTunnelPlugIn {
    KelBool (*Send)(KelPsTunnel *tunnel, const char *bytes, KelSizeT length, KelVector_KelTransactionPtr *transactions);
    void (*Destroy)(KelPsTunnel *tunnel);
};
struct KelPsTunnel {
    const KelPsTunnelPlugIn *plugIn;
};
inline KelPsTunnel *KelPsTunnelConstructBase(KelPsTunnel *tunnel, const KelPsTunnelPlugIn *plugIn) {
    tunnel->plugIn = plugIn;
    return tunnel;
}
inline void KelPsTunnelDestruct(KelPsTunnel *) {}
inline KelBool KelPsTunnelSend(KelPsTunnel *tunnel, const char *bytes, KelSizeT length,
                               KelVector_KelTransactionPtr *transactions) {
    return tunnel->plugIn->Send(tunnel, bytes, length, transactions);
}
inline void KelPsTunnelDestroy(KelPsTunnel *tunnel) { tunnel->plugIn->Destroy(tunnel); }

struct KelRemoteEntity {
    KelMutex mutex;  // every field below except references (the stack's mutex) and the manager
    KelString uri;
    KelString localUri;  // this endpoint's URI as the peer sees it
    KelVector_KelTransactionPtr waitConnect;
    KelVector_KelTransactionPtr pending;  // in the packet being assembled; one reference each
    KelVector_KelTransactionPtr sent;
    KelVector_KelTransactionPtr failed;
    KelVector_KelTransactionPtr tunnelPending;
    KelVector_KelTransactionPtr tunnelRelease;
    KelString packet;     // header plus the items added so far
    KelString packetEnd;  // the close tag
    KelUint32 headerLength;
    KelString ackText;
    KelTransactionConfig config;
    KelTransactionManager manager;
    KelBool hasAddress;
    KelTransportAddress address;
    KelInt32 references;
    KelBool stopped;
    KelTimer *sendTimer;  // runs exactly while pending is not empty
    // Packets the tunnel took whose hold on the remote is still to be taken;
    // counted before the tunnel sees the packet, moved without the mutex.
    std::atomic<KelUint32> tunnelHandOffs;
    KelTransport *transport;
    KelTransportSocket *socket;
    KelStackConnection *outbound;
    KelStackConnection *inbound;
    KelPsTunnel *tunnel;
    KelString localUriText;  // as given at construction
    KelProtocolStack *stack;
    void *userData;
    KelRemoteEntity *nextToDelete;  // in the stack's list of remotes to destroy
};

KelRemoteEntity *KelRemoteEntityConstruct(KelRemoteEntity *remote, const char *uri, const char *localUri,
                                          const KelTransactionConfig *config, KelTransport *transport,
                                          KelTransportSocket *socket, const KelTransportAddress *address,
                                          KelProtocolStack *stack);
void KelRemoteEntityDestruct(KelRemoteEntity *remote);

// Through the stack's reference counting.
void KelRemoteEntityAddReference(KelRemoteEntity *remote);
void KelRemoteEntityRemoveReference(KelRemoteEntity *remote);
// With the stack's mutex held; the second returns true when the count went to 0.
void KelRemoteEntityAddReference_(KelRemoteEntity *remote);
KelBool KelRemoteEntityRemoveReference_(KelRemoteEntity *remote);
void KelRemoteEntityStop_(KelRemoteEntity *remote);

// The transaction, held by the remote and the manager (none for the caller), or null.
KelTransaction *KelRemoteEntitySendRequest(KelRemoteEntity *remote, KelRequest *request,
                                           KelTransactionCallback callback, void *userData);
// Consumes the caller's reference to the transaction. Without a response the
// request is ignored (true).
KelBool KelRemoteEntitySendResponse(KelRemoteEntity *remote, KelResponse *response, KelTransaction *transaction);
void KelRemoteEntityResend(KelTransaction *transaction, void *remote);

void KelRemoteEntityProcessPacket(KelRemoteEntity *remote, const KelPacket *packet);
void KelRemoteEntityOnConnectComplete(KelRemoteEntity *remote, KelBool success);
void KelRemoteEntitySetAddress(KelRemoteEntity *remote, const KelTransportAddress *address);
KelStackConnection *KelRemoteEntitySetInboundConnection(KelRemoteEntity *remote, KelStackConnection *connection);
void KelRemoteEntityClearConnection(KelRemoteEntity *remote, KelStackConnection *connection);
// An attached connection closed: cleared, and when it was the one this side
// opened, the requests sent on it and still unanswered go again on a fresh
// connection.
void KelRemoteEntityConnectionClosed(KelRemoteEntity *remote, KelStackConnection *connection);
void KelRemoteEntityCountConnection(KelRemoteEntity *remote);
void KelRemoteEntityCountFailedConnect(KelRemoteEntity *remote);

void KelRemoteEntitySetTunnel(KelRemoteEntity *remote, KelPsTunnel *tunnel);
void KelRemoteEntityTunnelSendAck(KelRemoteEntity *remote, KelBool success,
                                  KelVector_KelTransactionPtr *transactions);

void KelRemoteEntityAddLocalTag_(KelRemoteEntity *remote, const char *tag);
inline const char *KelRemoteEntityGetUri(const KelRemoteEntity *remote) { return KelStringGetCStr(&remote->uri); }
inline const KelString *KelRemoteEntityGetUriString(const KelRemoteEntity *remote) { return &remote->uri; }
inline const char *KelRemoteEntityGetLocalUri(const KelRemoteEntity *remote) {
    return KelStringGetCStr(&remote->localUriText);
}
inline void *KelRemoteEntityGetUserData(const KelRemoteEntity *remote) { return remote->userData; }
inline void KelRemoteEntitySetUserData(KelRemoteEntity *remote, void *userData) { remote->userData = userData; }
KelStackConnection *KelRemoteEntityGetOutboundConnection(KelRemoteEntity *remote);
KelStackConnection *KelRemoteEntityGetInboundConnection(KelRemoteEntity *remote);
// The address the peer speaks from: the one its packets came from, else its
// inbound connection's peer; false when neither is known (a tunnel, an
// outgoing connection only).
KelBool KelRemoteEntityGetPeerAddress(KelRemoteEntity *remote, KelSocketAddress *address);
void KelRemoteEntityGetStatistics(KelRemoteEntity *remote, KelTransactionStatistics *out);
void KelRemoteEntityLogStatistics(KelRemoteEntity *remote);

#endif
