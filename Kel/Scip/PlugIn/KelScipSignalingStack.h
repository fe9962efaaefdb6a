// The endpoint's SCIP protocol engine. It owns a protocol stack on which it
// listens at scip: URIs and reaches remote entities, keeps the table of live
// dialogs keyed by their local tag (1, 2, 3... in order of creation, never
// reused while the stack lives), turns every incoming command list into
// dispatches to those dialogs and one reply list, sends the command lists
// dialogs produce, logs the traffic ("KelScipSignaling"; sessions log to
// "KelScipSessionDialog") and carries an embedded conference-control stack:
// it gives it the first listener URI, starts it before its own protocol stack
// and stops it after, forwards the membership and subscription-handler
// operations to it and hands it every "CMCP" genericCommand of a session.
//
// Order: construct, add listeners, start, stop, destruct. The stack starts
// no thread: requests and answers arrive on the protocol stack's threads,
// refresher events on the timer manager's, table operations on the caller's.
// `mutex` guards the dialog table and the tag counter and is never held
// while calling out; `handlerMutex` guards the handlers and is held while an
// incoming session's Initiated, the subscription handler's AddSubscription
// and RemoveSubscription and the presentity handler run. A dialog is dispatched outside both,
// kept alive by the reference taken while the table was locked.
#ifndef KEL_SCIP_PLUGIN_KELSCIPSIGNALINGSTACK_H
#define KEL_SCIP_PLUGIN_KELSCIPSIGNALINGSTACK_H

#include "Kel/Cmcp/PlugIn/KelCmcpSignalingStack.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/ProtocolStack/KelProtocolStack.h"
#include "Kel/Scip/KelScip.h"
#include "Kel/Scip/PlugIn/KelScipDialog.h"
#include "Kel/Signaling/KelPublication.h"
#include "Kel/Signaling/KelSession.h"
#include "Kel/Signaling/KelSignalingStack.h"
#include "Kel/Signaling/KelSubscription.h"
#include "Kel/Utils/KelUnordered.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"
#include "Kel/Utils/KelUri.h"

extern KelInt kelScipSignalingLogCategory;
extern KelInt kelScipSessionDialogLogCategory;

// The dialogs peers opened from one address (or one remote entity without
// an address) that the stack keeps at a time; a further session initiate,
// subscribe or publish from there is answered 503 (out of resources).
inline constexpr KelSizeT kelScipMaxDialogsPerPeer = 64;

struct KelScipSignalingStack;
// The generic interface with the way back to its stack.
struct KelScipSignalingStackInterface {
    KelSignalingStack base;
    KelScipSignalingStack *stack;
};

struct KelScipSignalingStack {
    KelMutex mutex;
    KelMutex handlerMutex;
    KelScipSignalingStackInterface signalingStack;  // the generic interface handed to the call engine
    KelProtocolStack protocolStack;
    KelTransactionConfig reliableConfig;    // send delay 0
    KelTransactionConfig unreliableConfig;  // send delay 0
    KelInt precedence;                      // -1: none
    KelVector_KelUri listeners;
    KelUnordered<KelUint32, KelVoidPtr> dialogs;  // local tag -> KelScipDialog; one owner reference each
    KelUint32 nextTag;
    KelCmcpSignalingStack cmcpStack;
    KelUnordered_KelString__KelVoidPtr sessionHandlers;  // local URI text -> KelSessionHandler
    KelSessionHandler *sessionHandler;
    KelSubscriptionHandler *subscriptionHandler;
    KelPresentityHandler *presentityHandler;
    KelTimerManager *timerManager;
    KelAllocator *messageAllocator;
    KelAllocator *objectAllocator;
};

// The module: utilities, operating-system services, signalling value types,
// the SCIP binding, the protocol stack, the CMCP plug-in and the log
// categories.
KelBool KelScipPlugInInitialize(void);
void KelScipPlugInUninitialize(void);

KelScipSignalingStack *KelScipSignalingStackConstruct(KelScipSignalingStack *stack, KelTimerManager *timerManager,
                                                      KelAllocator *allocator);
void KelScipSignalingStackDestruct(KelScipSignalingStack *stack);
KelBool KelScipSignalingStackStart(KelScipSignalingStack *stack);
void KelScipSignalingStackStop(KelScipSignalingStack *stack);
void KelScipSignalingStackSetPrecedence(KelScipSignalingStack *stack, KelInt precedence);
// Before Start: listens for the URI (scip:[user@]host[:port];transport=NAME)
// at the given address. False when the address cannot be bound.
KelBool KelScipSignalingStackAddListener(KelScipSignalingStack *stack, const KelUri *uri,
                                         const KelTransportAddress *address);
// The listener's bound address (port 0 resolved); false for a bad index.
KelBool KelScipSignalingStackGetListenerAddress(KelScipSignalingStack *stack, KelSizeT index,
                                                KelTransportAddress *address);
KelSignalingStack *KelScipSignalingStackGetSignalingStack(KelScipSignalingStack *stack);

// The nine operations of the signalling-stack table.
void KelScipSignalingStackGetListeners(KelSignalingStack *s, KelVector_KelUri *listeners);
KelSession *KelScipSignalingStackCreateSession(KelSignalingStack *s, const KelUri *remote,
                                               const KelTransportAddress *address, KelSessionHandler *handler);
KelMembership *KelScipSignalingStackCreateMembership(KelSignalingStack *s, const char *conference, KelSession *session,
                                                     KelMembershipHandler *handler, const char *meshId);
KelSubscription *KelScipSignalingStackCreateSubscription(KelSignalingStack *s, const KelUri *remote,
                                                         const KelTransportAddress *address, const char *package,
                                                         const KelVector_KelString *resources,
                                                         KelSubscriptionEventHandler *handler);
KelPublication *KelScipSignalingStackCreatePublication(KelSignalingStack *s, const KelUri *remote,
                                                       const KelTransportAddress *address,
                                                       KelPublicationHandler *handler);
void KelScipSignalingStackSetSessionHandler(KelSignalingStack *s, KelSessionHandler *handler, const KelUri *localUri);
void KelScipSignalingStackSetMembershipHandler(KelSignalingStack *s, KelServerMembershipHandler *handler);
void KelScipSignalingStackSetSubscriptionHandler(KelSignalingStack *s, KelSubscriptionHandler *handler);
void KelScipSignalingStackSetPresentityHandler(KelSignalingStack *s, KelPresentityHandler *handler);

// ---- used by the dialogs ----

// Sends the commands alone in one command list; the transaction, or null
// (the context then stays with the caller).
KelTransaction *KelScipSignalingStackSendCommands_(KelScipSignalingStack *stack, const char *from,
                                                   KelRemoteEntity *remote, const KelScipCommand *commands,
                                                   KelSizeT count, KelTransactionCallback callback, void *context);
// Takes the dialog out of the table and drops the table's reference.
void KelScipSignalingStackRemoveDialog_(KelScipSignalingStack *stack, KelUint32 localTag);
KelUint32 KelScipSignalingStackNextTag_(KelScipSignalingStack *stack);
// Chooses the handler of an incoming session (by its "to" URI text, else the
// default), stores it in *handler and calls its Initiated; *result is its
// code. False when there is no handler.
KelBool KelScipSignalingStackInitiateSession_(KelScipSignalingStack *stack, KelSession *session,
                                              KelSessionHandler **handler, const char *to, KelBool focus,
                                              const KelVector_KelString *conferenceList, KelInt *result);
// The tunnel input of the embedded CMCP stack.
void KelScipSignalingStackProcessCmcp_(KelScipSignalingStack *stack, KelSession *session, const char *text);
void KelScipSignalingStackLogReplies_(const KelScipReplies *replies, KelUint32 transactionId,
                                      KelScipCommandBodyEnums selector, KelBool outgoing);

// Under the handler mutex: stores the subscription handler in *handler and
// asks it to take the peer's subscription (*result its code). False when
// there is no handler.
KelBool KelScipSignalingStackAddSubscription_(KelScipSignalingStack *stack, KelServerSubscriber *subscriber,
                                              KelSubscriptionHandler **handler, const KelUri *subscriberUri,
                                              const char *package, const KelVector_KelString *resources,
                                              KelInt *result);
// Under the handler mutex: store the presentity handler in *handler and give
// it the published presence (*result its code, or KEL_PRESENTITY_FAILED
// when the document does not convert). False when there is no handler.
KelBool KelScipSignalingStackAddPresentity_(KelScipSignalingStack *stack, KelPresentityHandler **handler,
                                            const KelPresencePackagePresence *presence, KelInt *result);
KelBool KelScipSignalingStackModifyPresentity_(KelScipSignalingStack *stack, KelPresentityHandler **handler,
                                               const KelPresencePackagePresence *presence, KelInt *result);
KelBool KelScipSignalingStackRemovePresentity_(KelScipSignalingStack *stack, KelPresentityHandler **handler,
                                               const char *entity);

#endif
