// The protocol-neutral faces of event subscriptions, shared by every
// signalling protocol that carries them:
// - KelSubscription: this side's subscription to a package at a peer
//   (Activate, Deactivate, Terminate), reporting to a
//   KelSubscriptionEventHandler (Notify, SubscriptionDeactivated,
//   SubscriptionTerminated);
// - KelServerSubscriber: the other end, through which notifications go out
//   (Notify, Terminate);
// - KelSubscriptionHandler: the application's object that takes or refuses
//   subscriptions arriving from peers (AddSubscription, RemoveSubscription).
// Each handle is the implementation's reference header and its constant
// table; each handler is an object whose first member points to its table.
#ifndef KEL_SIGNALING_KELSUBSCRIPTION_H
#define KEL_SIGNALING_KELSUBSCRIPTION_H

#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"

struct KelSubscription;
struct KelServerSubscriber;

struct KelSubscriptionPlugIn {
    KelBool (*activate)(KelSubscription *subscription);
    KelBool (*deactivate)(KelSubscription *subscription);
    // After it returns no handler call starts; nothing is sent.
    void (*terminate)(KelSubscription *subscription);
};

struct KelSubscription {
    KelReferenceCountedObject *reference;
    const KelSubscriptionPlugIn *plugIn;
};

inline void KelSubscriptionAddReference(KelSubscription *s) { KelReferenceCountedObjectAddReference(s->reference); }
inline void KelSubscriptionRemoveReference(KelSubscription *s) {
    KelReferenceCountedObjectRemoveReference(s->reference);
}
inline KelBool KelSubscriptionActivate(KelSubscription *s) { return s->plugIn->activate(s); }
inline KelBool KelSubscriptionDeactivate(KelSubscription *s) { return s->plugIn->deactivate(s); }
inline void KelSubscriptionTerminate(KelSubscription *s) { s->plugIn->terminate(s); }

// What a subscription's Notify entry returns.
enum KelSubscriptionNotifyResult : KelInt {
    KEL_SUBSCRIPTION_NOTIFY_HANDLED = 0,
    KEL_SUBSCRIPTION_NOTIFY_NOT_MINE = 1,   // not one of the handler's subscriptions
    KEL_SUBSCRIPTION_NOTIFY_BAD_BODY = 2,   // the event body cannot be parsed
    KEL_SUBSCRIPTION_NOTIFY_FAILED = 3,
};

// Why SubscriptionTerminated is reported.
enum KelSubscriptionTerminateReason : KelUint {
    KEL_SUBSCRIPTION_TERMINATE_NO_RESPONSE = 1,
    KEL_SUBSCRIPTION_TERMINATE_BAD_RESPONSE = 2,  // unusable, or a 200 without the peer's dialog tag
    KEL_SUBSCRIPTION_TERMINATE_FORBIDDEN = 3,
    KEL_SUBSCRIPTION_TERMINATE_UNKNOWN_PACKAGE = 4,
    KEL_SUBSCRIPTION_TERMINATE_UNKNOWN_RESOURCE = 5,
    KEL_SUBSCRIPTION_TERMINATE_CLIENT_ERROR = 7,
    KEL_SUBSCRIPTION_TERMINATE_OTHER_ERROR = 8,
};

struct KelSubscriptionEventHandler;
struct KelSubscriptionEventHandlerPlugIn {
    KelInt (*notify)(KelSubscriptionEventHandler *handler, KelSubscription *subscription, const char *resource,
                     const char *body);
    void (*subscriptionDeactivated)(KelSubscriptionEventHandler *handler, KelSubscription *subscription,
                                    KelBool succeeded);
    void (*subscriptionTerminated)(KelSubscriptionEventHandler *handler, KelSubscription *subscription,
                                   KelUint reason);
};
struct KelSubscriptionEventHandler {
    const KelSubscriptionEventHandlerPlugIn *plugIn;
};

struct KelServerSubscriberPlugIn {
    // False when nothing was sent (a repeated body, or a failed send).
    KelBool (*notify)(KelServerSubscriber *subscriber, const char *resource, const char *body);
    void (*terminate)(KelServerSubscriber *subscriber);
};

struct KelServerSubscriber {
    KelReferenceCountedObject *reference;
    const KelServerSubscriberPlugIn *plugIn;
};

inline void KelServerSubscriberAddReference(KelServerSubscriber *s) {
    KelReferenceCountedObjectAddReference(s->reference);
}
inline void KelServerSubscriberRemoveReference(KelServerSubscriber *s) {
    KelReferenceCountedObjectRemoveReference(s->reference);
}
inline KelBool KelServerSubscriberNotify(KelServerSubscriber *s, const char *resource, const char *body) {
    return s->plugIn->notify(s, resource, body);
}
inline void KelServerSubscriberTerminate(KelServerSubscriber *s) { s->plugIn->terminate(s); }

// The codes AddSubscription returns, and the reply each gives the peer.
enum KelSubscriptionAddResult : KelInt {
    KEL_SUBSCRIPTION_ADD_TAKEN = 0,             // 200
    KEL_SUBSCRIPTION_ADD_FORBIDDEN = 1,         // 403
    KEL_SUBSCRIPTION_ADD_UNKNOWN_PACKAGE = 2,   // 470
    KEL_SUBSCRIPTION_ADD_UNKNOWN_RESOURCE = 3,  // 472
    KEL_SUBSCRIPTION_ADD_FAILED = 4,            // 500
    KEL_SUBSCRIPTION_ADD_BAD_REQUEST = 5,       // 400
};

struct KelSubscriptionHandler;
struct KelSubscriptionHandlerPlugIn {
    KelInt (*addSubscription)(KelSubscriptionHandler *handler, KelServerSubscriber *subscriber,
                              const KelUri *subscriberUri, const char *package, const KelVector_KelString *resources);
    void (*removeSubscription)(KelSubscriptionHandler *handler, KelServerSubscriber *subscriber,
                               const KelUri *subscriberUri, const char *package, const KelVector_KelString *resources);
};
struct KelSubscriptionHandler {
    const KelSubscriptionHandlerPlugIn *plugIn;
};

#endif
