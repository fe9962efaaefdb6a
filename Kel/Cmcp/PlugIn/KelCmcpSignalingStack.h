// The conference-control (CMCP) engine. It owns a protocol stack of its own
// that runs in tunnel mode: each peer is a remote entity reached through a
// session tunnel bound to one signalling session, so every CMCP packet
// travels as a "CMCP" generic message of that session and is delivered when
// the peer answers it 200. The stack keeps the table of live dialogs under
// their local tags (1, 2, 3... in creation order, one counter for every kind
// of dialog), the focus-side members under the remote URI of their session,
// and the handlers that admit incoming joins and subscriptions (none: such
// requests are answered 501). It turns each incoming packet's commands into
// dispatches to those dialogs and one reply packet, and sends the
// one-command packets the dialogs produce.
//
// The SCIP signalling stack embeds one: it constructs it, gives it its first
// listener URI, starts it before and stops it after its own protocol stack,
// and feeds it every "CMCP" generic message. No thread of its own: incoming
// packets arrive on the threads driving the SCIP stack, operations on the
// callers'. `mutex` guards the tables, the tag counter and the handlers and
// is never held while calling out.
#ifndef KEL_CMCP_PLUGIN_KELCMCPSIGNALINGSTACK_H
#define KEL_CMCP_PLUGIN_KELCMCPSIGNALINGSTACK_H

#include "Kel/Cmcp/KelCmcp.h"
#include "Kel/Cmcp/PlugIn/KelCmcpDialog.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/ProtocolStack/KelProtocolStack.h"
#include "Kel/Signaling/KelMembership.h"
#include "Kel/Signaling/KelServerMember.h"
#include "Kel/Signaling/KelSession.h"
#include "Kel/Signaling/KelSubscription.h"
#include "Kel/Utils/KelUnordered.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"
#include "Kel/Utils/KelUri.h"

extern KelInt kelCmcpSignalingLogCategory;
extern KelInt kelCmcpServerSubscriberLogCategory;
extern KelInt kelCmcpServerMemberLogCategory;

struct KelCmcpServerMember;

struct KelCmcpSignalingStack {
    KelMutex mutex;
    KelProtocolStack protocolStack;
    KelTransactionConfig reliableConfig;    // send delay 0
    KelTransactionConfig unreliableConfig;  // send delay 0
    KelUnordered<KelUint32, KelVoidPtr> dialogs;  // local tag -> KelCmcpDialog; one owner reference each
    KelUint32 nextTag;
    // Remote URI of the member's session -> KelCmcpServerMember (several per
    // key, told apart by conference id); one reference each.
    KelUnordered_KelString__KelVoidPtr participants;
    KelServerMembershipHandler *membershipHandler;
    KelSubscriptionHandler *subscriptionHandler;
    KelAllocator *allocator;
};

// The module: utilities, operating-system services, the CMCP documents, the
// signalling value types, the protocol stack and the log categories.
KelBool KelCmcpPlugInInitialize(void);
void KelCmcpPlugInUninitialize(void);
KelBool KelCmcpPlugInLogInitialize(void);

KelCmcpSignalingStack *KelCmcpSignalingStackConstruct(KelCmcpSignalingStack *stack, KelTimerManager *timerManager,
                                                      KelAllocator *allocator);
// Stops the protocol stack, then drops every dialog and member still held.
void KelCmcpSignalingStackDestruct(KelCmcpSignalingStack *stack);
KelBool KelCmcpSignalingStackStart(KelCmcpSignalingStack *stack);
void KelCmcpSignalingStackStop(KelCmcpSignalingStack *stack);
// The local URI of every tunnel (the SCIP stack's first listener).
KelBool KelCmcpSignalingStackAddListener(KelCmcpSignalingStack *stack, const KelUri *localUri);
// A new endpoint-side membership over the session (one reference for the
// caller), or null.
KelMembership *KelCmcpSignalingStackCreateMembership(KelCmcpSignalingStack *stack, const char *conference,
                                                     KelSession *session, KelMembershipHandler *handler,
                                                     const char *meshId);
// Null removes the handler; then incoming joins (subscribes) get 501.
void KelCmcpSignalingStackSetMembershipHandler(KelCmcpSignalingStack *stack, KelServerMembershipHandler *handler);
void KelCmcpSignalingStackSetSubscriptionHandler(KelCmcpSignalingStack *stack, KelSubscriptionHandler *handler);
// The tunnel input: one CMCP packet that arrived in the session.
void KelCmcpSignalingStackProcessMessage(KelCmcpSignalingStack *stack, KelSession *session, const char *text);

// ---- used by the dialogs ----

KelTransaction *KelCmcpSignalingStackSendCommands_(KelCmcpSignalingStack *stack, KelRemoteEntity *remote,
                                                   const KelCmcpCommand *commands, KelSizeT count,
                                                   KelTransactionCallback callback, void *context);
KelSubscription *KelCmcpSignalingStackCreateSubscription_(KelCmcpSignalingStack *stack, KelRemoteEntity *remote,
                                                          const char *package, const KelVector_KelString *resources,
                                                          KelSubscriptionEventHandler *handler);
void KelCmcpSignalingStackRemoveDialog_(KelCmcpSignalingStack *stack, KelUint32 localTag);
KelUint32 KelCmcpSignalingStackNextTag_(KelCmcpSignalingStack *stack);
void KelCmcpSignalingStackRemoveParticipant_(KelCmcpSignalingStack *stack, KelCmcpServerMember *member);
// The member with one reference added, or null.
KelCmcpServerMember *KelCmcpSignalingStackCheckOutParticipant_(KelCmcpSignalingStack *stack, const char *remoteUri,
                                                               const char *conference);
// The session of the remote's tunnel (no reference added), or null.
KelSession *KelCmcpSignalingStackGetSessionFromRemote_(KelCmcpSignalingStack *stack, KelRemoteEntity *remote);
// Stores the membership handler and calls its JoinConference; *accepted is
// false without a handler or entry.
void KelCmcpSignalingStackJoinConference_(KelCmcpSignalingStack *stack, KelServerMember *member,
                                          KelServerMembershipHandler **handler, KelSession *session,
                                          const char *conference, const char *meshId, KelBool *accepted);
// Stores the subscription handler and calls its AddSubscription; *result is
// left unchanged without a handler.
void KelCmcpSignalingStackAddSubscription_(KelCmcpSignalingStack *stack, KelServerSubscriber *subscriber,
                                           KelSubscriptionHandler **handler, const KelUri *subscriberUri,
                                           const char *package, const KelVector_KelString *resources,
                                           KelInt *result);
void KelCmcpSignalingStackLogReplies_(const KelCmcpReplies *replies, KelUint32 requestId, KelUint32 selector,
                                      KelBool outgoing);

#endif
