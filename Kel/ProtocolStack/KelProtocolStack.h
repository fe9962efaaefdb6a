// The transactional transport layer under the signalling protocols: carries
// request/response transactions in XML packets between endpoints named by
// URIs, over connection-oriented transports (packets framed on the byte
// stream), connectionless ones (one packet per datagram) or a tunnel (packets
// inside another session's messages). Each peer is a remote entity, found by
// its URI; a remote entity that loses its last reference is stopped and
// destroyed on the stack's "DeleteRemotes" thread.
//
// Lock order: a transaction table's mutex, then the stack's mutex, then a
// remote entity's mutex. No reference is released, no connection destroyed
// and no remote stopped while the stack's mutex is held.
#ifndef KEL_PROTOCOLSTACK_KELPROTOCOLSTACK_H
#define KEL_PROTOCOLSTACK_KELPROTOCOLSTACK_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelCondition.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/ProtocolStack/KelPacket.h"
#include "Kel/ProtocolStack/KelRemoteEntity.h"
#include "Kel/ProtocolStack/KelStackConnection.h"
#include "Kel/ProtocolStack/KelTransaction.h"
#include "Kel/ProtocolStack/KelTransactionConfig.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"
#include "Kel/Utils/KelVector.h"

struct KelProtocolStack;

// Called for every new request. The callback receives one reference to the
// transaction and gives it up by answering with KelRemoteEntitySendResponse.
using KelProtocolStackRequestCallback = void (*)(KelProtocolStack *stack, KelRemoteEntity *remote,
                                                 KelTransaction *transaction, const KelRequest *request,
                                                 void *userData);
using KelPsTunnelCreateFunc = KelPsTunnel *(*)(KelRemoteEntity *remote, void *context, KelAllocator *allocator);

struct KelStackConnectionNode {
    KelStackConnectionNode *prev;
    KelStackConnectionNode *next;
    KelStackConnection *connection;
};

struct KelProtocolStackTransport {
    KelTransport *transport;
    KelTransactionConfig config;
};
struct KelProtocolStackListener {
    KelString uri;
    KelSizeT transportIndex;
    KelTransportSocket *socket;
};
struct KelProtocolStackTunnel {
    KelString uri;
    KelTransactionConfig config;
    KelPsTunnelCreateFunc create;
};

// The default bound of one received packet over a byte stream; a longer one
// closes its connection.
inline constexpr KelUint32 kelProtocolStackDefaultReceiveLimit = 4 * 1024 * 1024;

// The inbound connections from one address that may wait for their first
// packet at a time (each holds a descriptor for up to ten seconds); a further
// one from there is refused at once, so one address cannot hold the listener.
inline constexpr KelSizeT kelProtocolStackMaxNewConnectionsPerAddress = 16;

// The stack's receiver: the transports hand it back to the callbacks.
struct KelProtocolStackReceiver {
    KelTransportReceiver base;
    KelProtocolStack *stack;
};

struct KelProtocolStack {
    KelMutex mutex;  // tables, remote map, new-connection list, attach states, remote references
    KelInt32 state;  // 2 stopped, 0 running
    KelVector<KelProtocolStackTransport *> transports;
    KelVector<KelProtocolStackListener *> listeners;
    KelVector<KelProtocolStackTunnel *> tunnels;
    KelUnordered_KelString__KelVoidPtr remotes;
    KelStackConnectionNode newConnections;  // sentinel; newest first
    KelTimer idleTimer;  // closes new connections that stayed silent, when the oldest is due
    KelProtocolStackReceiver receiver;
    // Remotes that lost their last reference, oldest first, waiting for the
    // "DeleteRemotes" thread (under the mutex, chained through the remotes).
    // It has no bound, so that a release never waits for that thread, which
    // may itself be waiting for the releasing timer callback to end.
    KelRemoteEntity *deleteFirst;
    KelRemoteEntity *deleteLast;
    KelBool deleteStopping;
    KelCondition deleteCondition;  // on the mutex
    KelThread deleteThread;
    KelTimerManager *timerManager;
    KelAllocator transactionPoolRecord;
    KelAllocator nodePoolRecord;
    KelAllocator timerPoolRecord;
    KelAllocator *transactionPool;
    KelAllocator *nodePool;
    KelAllocator *timerPool;
    KelAllocator *allocator;
    KelProtocolStackRequestCallback requestCallback;
    void *requestUserData;
    KelUint32 receiveLimit;  // bytes of one packet over a byte stream
    // Transaction ids of requests, shared by every remote entity of the
    // stack: a remote entity made again for a peer must not reuse an id
    // whose answer the peer still keeps for duplicates.
    std::atomic<KelUint32> nextTransactionId;
    // The transports' callbacks into the stack running now, on any thread.
    std::atomic<KelInt32> callbacksInFlight;
};

KelBool KelProtocolStackInitialize(void);
void KelProtocolStackUninitialize(void);

KelProtocolStack *KelProtocolStackConstruct(KelProtocolStack *stack, KelTimerManager *timerManager,
                                            void *requestUserData, KelAllocator *allocator);
void KelProtocolStackDestruct(KelProtocolStack *stack);
void KelProtocolStackRegisterTransport(KelProtocolStack *stack, KelTransport *transport,
                                       const KelTransactionConfig *config);
KelTransportSocket *KelProtocolStackAddListener(KelProtocolStack *stack, const char *localUri, KelTransport *transport,
                                                const KelTransportAddress *local);
void KelProtocolStackSetTunnelInfo(KelProtocolStack *stack, const char *localUri, const KelTransactionConfig *config,
                                   KelPsTunnelCreateFunc create);
void KelProtocolStackRegisterRequestCallback(KelProtocolStack *stack, KelProtocolStackRequestCallback callback);
KelBool KelProtocolStackStart(KelProtocolStack *stack);
void KelProtocolStackStop(KelProtocolStack *stack);
KelBool KelProtocolStackGetListenerAddress(KelProtocolStack *stack, KelTransportSocket *socket,
                                           KelTransportAddress *address);
void KelProtocolStackLogStatistics(KelProtocolStack *stack);

// Each returns the remote with one reference for the caller, or null.
KelRemoteEntity *KelProtocolStackGetRemote(KelProtocolStack *stack, const char *uri, KelTransport *transport,
                                           const KelTransportAddress *address);
KelRemoteEntity *KelProtocolStackGetRemoteTunnel(KelProtocolStack *stack, const char *uri, void *context);
KelRemoteEntity *KelProtocolStackFindRemote(KelProtocolStack *stack, const char *uri);
KelRemoteEntity *KelProtocolStackGetRemoteEx(KelProtocolStack *stack, const char *uri, KelBool create,
                                             KelTransport *transport, const KelTransportAddress *address,
                                             void *context);
void KelProtocolStackProcessPacketFromTunnel(KelProtocolStack *stack, const char *bytes, KelSizeT length,
                                             void *context);

void KelProtocolStackAddEntityReference_(KelProtocolStack *stack, KelRemoteEntity *remote);
void KelProtocolStackRemoveEntityReference_(KelProtocolStack *stack, KelRemoteEntity *remote);
KelRemoteEntity *KelProtocolStackAttachConnection(KelProtocolStack *stack, const char *srcUri,
                                                  KelStackConnection *connection);
KelBool KelProtocolStackAddRemote(KelProtocolStack *stack, KelRemoteEntity *remote);

#endif
