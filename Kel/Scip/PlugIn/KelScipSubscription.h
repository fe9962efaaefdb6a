// SCIP event subscriptions, both ends. KelScipSubscription subscribes this
// side to a package for a list of resources at a peer, hands each notify to
// its event handler and unsubscribes on request; it is never refreshed.
// KelScipServerSubscriber is the peer's subscription held here: the stack
// opens one for every subscribe that starts a dialog while a subscription
// handler is installed, asks that handler to take it and sends the notifies
// it is given.
//
// Both embed a KelScipDialog and sit in the stack's dialog table until they
// end. Each is reference-counted: its creator, the table, every command in
// flight and every dispatch hold one reference. `mutex` guards the state and
// is never held while a command is sent or a handler runs; a subscription's
// handler runs under its `handlerMutex`, a server subscriber's under the
// stack's. A subscription never reports its end while a Notify for it still
// runs.
#ifndef KEL_SCIP_PLUGIN_KELSCIPSUBSCRIPTION_H
#define KEL_SCIP_PLUGIN_KELSCIPSUBSCRIPTION_H

#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/Scip/PlugIn/KelScipDialog.h"
#include "Kel/Signaling/KelSubscription.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelUri.h"

struct KelScipSignalingStack;

enum KelScipSubscriptionState : KelUint32 {
    KEL_SCIP_SUBSCRIPTION_IDLE = 0,
    KEL_SCIP_SUBSCRIPTION_SUBSCRIBING = 1,
    KEL_SCIP_SUBSCRIPTION_ACTIVE = 2,
    KEL_SCIP_SUBSCRIPTION_DEACTIVATE_PENDING = 3,  // Deactivate while the subscribe is unanswered
    KEL_SCIP_SUBSCRIPTION_UNSUBSCRIBING = 4,
    KEL_SCIP_SUBSCRIPTION_DONE = 5,  // out of the dialog table
};

// How long a subscription asks to last; it is never renewed.
inline constexpr KelUint kelScipSubscriptionDuration = 3600;

struct KelScipSubscription;
struct KelScipSubscriptionReference {
    KelReferenceCountedObject header;  // destroys with KelScipSubscriptionDelete
    KelScipSubscription *self;
};
struct KelScipSubscriptionHandle {
    KelSubscription base;
    KelScipSubscription *self;
};

struct KelScipSubscription {
    KelMutex mutex;         // state, notifyCount, terminatePending, terminateReason, eTag
    KelMutex handlerMutex;  // handler; held during every handler call
    KelScipSubscriptionReference reference;
    KelScipSubscriptionHandle subscription;
    KelScipDialog dialog;
    KelString package;
    KelVector_KelString resources;
    KelString eTag;  // of the last notify taken
    KelScipSubscriptionState state;
    KelUint32 notifyCount;  // notifies being handled now
    KelBool terminatePending;
    KelSubscriptionTerminateReason terminateReason;
    KelSubscriptionEventHandler *handler;  // null after Terminate
    KelScipSignalingStack *stack;
    KelAllocator *allocator;
};

// One reference for the creator, or null.
KelScipSubscription *KelScipSubscriptionCreate(KelUint32 localTag, KelRemoteEntity *remote, const char *package,
                                               const KelVector_KelString *resources,
                                               KelSubscriptionEventHandler *handler, KelScipSignalingStack *stack);
void KelScipSubscriptionDelete(KelReferenceCountedObject *reference);
inline KelSubscription *KelScipSubscriptionGetSubscription(KelScipSubscription *s) { return &s->subscription.base; }
inline KelScipDialog *KelScipSubscriptionGetDialog(KelScipSubscription *s) { return &s->dialog; }
KelScipSubscriptionState KelScipSubscriptionGetState(KelScipSubscription *s);

KelBool KelScipSubscriptionActivate(KelSubscription *subscription);
KelBool KelScipSubscriptionDeactivate(KelSubscription *subscription);
void KelScipSubscriptionTerminate(KelSubscription *subscription);
void KelScipSubscriptionProcessCommand(KelScipDialog *dialog, const char *from, const KelScipCommand *command,
                                       KelScipReply *reply);

enum KelScipServerSubscriberState : KelUint32 {
    KEL_SCIP_SERVER_SUBSCRIBER_NEW = 0,
    KEL_SCIP_SERVER_SUBSCRIBER_SUBSCRIBED = 1,
    KEL_SCIP_SERVER_SUBSCRIBER_TERMINATED = 2,
};

struct KelScipServerSubscriber;
struct KelScipServerSubscriberReference {
    KelReferenceCountedObject header;  // destroys with KelScipServerSubscriberDelete
    KelScipServerSubscriber *self;
};
struct KelScipServerSubscriberHandle {
    KelServerSubscriber base;
    KelScipServerSubscriber *self;
};

struct KelScipServerSubscriber {
    KelMutex mutex;  // state and the stored subscription
    KelScipServerSubscriberReference reference;
    KelScipServerSubscriberHandle subscriber;
    KelScipDialog dialog;
    KelUri subscriberUri;  // the from of the accepted subscribe
    KelBool hasSubscriberUri;
    KelString package;
    KelVector_KelString resources;
    KelScipServerSubscriberState state;
    KelSubscriptionHandler *handler;  // the stack's handler once it took the subscription
    KelScipSignalingStack *stack;
    KelAllocator *allocator;
};

// One reference for the creator, or null.
KelScipServerSubscriber *KelScipServerSubscriberCreate(KelUint32 localTag, KelRemoteEntity *remote,
                                                       KelScipSignalingStack *stack);
void KelScipServerSubscriberDelete(KelReferenceCountedObject *reference);
inline KelServerSubscriber *KelScipServerSubscriberGetSubscriber(KelScipServerSubscriber *s) {
    return &s->subscriber.base;
}
inline KelScipDialog *KelScipServerSubscriberGetDialog(KelScipServerSubscriber *s) { return &s->dialog; }
KelScipServerSubscriberState KelScipServerSubscriberGetState(KelScipServerSubscriber *s);

// Sends a notify of the stored package (no answer awaited), in any state;
// false when nothing was sent.
KelBool KelScipServerSubscriberNotify(KelServerSubscriber *subscriber, const char *resource, const char *event);
void KelScipServerSubscriberTerminate(KelServerSubscriber *subscriber);
void KelScipServerSubscriberProcessCommand(KelScipDialog *dialog, const char *from, const KelScipCommand *command,
                                           KelScipReply *reply);

#endif
