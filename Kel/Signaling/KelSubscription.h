// The protocol-neutral faces of event subscriptions, shared by every
// signalling protocol that carries them. KelSubscription is this side's
// subscription to a package at a peer; KelSubscriptionEventHandler hears its
// notifications and its end. KelServerSubscriber is the other end, a peer's
// subscription held here; KelSubscriptionHandler is asked to take each one.
// Each object is a record {reference header of the implementation, constant
// table}; each handler is a record whose first member points to its table.
// This layer only forwards: no locks, no state, no logging.
#ifndef KEL_SIGNALING_KELSUBSCRIPTION_H
#define KEL_SIGNALING_KELSUBSCRIPTION_H

#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"

struct KelSubscription;
struct KelServerSubscriber;

// Why a subscription ended (SubscriptionTerminated).
enum KelSubscriptionTerminateReason : KelUint32 {
    KEL_SUBSCRIPTION_TERMINATE_NO_RESPONSE = 1,
    KEL_SUBSCRIPTION_TERMINATE_BAD_RESPONSE = 2,  // no reply list, or 200 without the peer's tag
    KEL_SUBSCRIPTION_TERMINATE_FORBIDDEN = 3,     // 403
    KEL_SUBSCRIPTION_TERMINATE_UNKNOWN_PACKAGE = 4,   // 470
    KEL_SUBSCRIPTION_TERMINATE_UNKNOWN_RESOURCE = 5,  // 472
    KEL_SUBSCRIPTION_TERMINATE_CLIENT_ERROR = 7,      // any other 4xx
    KEL_SUBSCRIPTION_TERMINATE_OTHER = 8,             // any other result
};

// What an event handler's Notify returns.
enum : KelInt {
    KEL_SUBSCRIPTION_NOTIFY_HANDLED = 0,
    KEL_SUBSCRIPTION_NOTIFY_NOT_MINE = 1,     // 470
    KEL_SUBSCRIPTION_NOTIFY_BAD_BODY = 2,     // 471
    KEL_SUBSCRIPTION_NOTIFY_FAILED = 3,       // 500
};

// What a subscription handler's AddSubscription returns.
enum : KelInt {
    KEL_SUBSCRIPTION_ADD_TAKEN = 0,             // 200
    KEL_SUBSCRIPTION_ADD_FORBIDDEN = 1,         // 403
    KEL_SUBSCRIPTION_ADD_UNKNOWN_PACKAGE = 2,   // 470
    KEL_SUBSCRIPTION_ADD_UNKNOWN_RESOURCE = 3,  // 472
    KEL_SUBSCRIPTION_ADD_FAILED = 4,            // 500
    KEL_SUBSCRIPTION_ADD_BAD_REQUEST = 5,       // 400
};

struct KelSubscriptionPlugIn {
    // Sends the subscription; false when it cannot go out.
    KelBool (*activate)(KelSubscription *subscription);
    // Unsubscribes (at once, or as soon as the subscribe is answered).
    KelBool (*deactivate)(KelSubscription *subscription);
    // Drops the handler and leaves without a word to the peer.
    void (*terminate)(KelSubscription *subscription);
};

struct KelSubscription {
    KelReferenceCountedObject *reference;
    const KelSubscriptionPlugIn *plugIn;
};

KelSubscription *KelSubscriptionConstructBase(KelSubscription *subscription, KelReferenceCountedObject *reference,
                                              const KelSubscriptionPlugIn *plugIn);
void KelSubscriptionAddReference(KelSubscription *subscription);
void KelSubscriptionRemoveReference(KelSubscription *subscription);
KelBool KelSubscriptionActivate(KelSubscription *subscription);
KelBool KelSubscriptionDeactivate(KelSubscription *subscription);
void KelSubscriptionTerminate(KelSubscription *subscription);

struct KelSubscriptionEventHandler;
struct KelSubscriptionEventHandlerPlugIn {
    KelInt (*notify)(KelSubscriptionEventHandler *handler, KelSubscription *subscription, const char *resource,
                     const char *event);
    // answered: the unsubscribe got a reply.
    void (*subscriptionDeactivated)(KelSubscriptionEventHandler *handler, KelSubscription *subscription,
                                    KelBool answered);
    void (*subscriptionTerminated)(KelSubscriptionEventHandler *handler, KelSubscription *subscription,
                                   KelSubscriptionTerminateReason reason);
};
struct KelSubscriptionEventHandler {
    const KelSubscriptionEventHandlerPlugIn *plugIn;
};

KelInt KelSubscriptionEventHandlerNotify(KelSubscriptionEventHandler *handler, KelSubscription *subscription,
                                         const char *resource, const char *event);
void KelSubscriptionEventHandlerSubscriptionDeactivated(KelSubscriptionEventHandler *handler,
                                                        KelSubscription *subscription, KelBool answered);
void KelSubscriptionEventHandlerSubscriptionTerminated(KelSubscriptionEventHandler *handler,
                                                       KelSubscription *subscription,
                                                       KelSubscriptionTerminateReason reason);

struct KelServerSubscriberPlugIn {
    // Sends one event for a resource to the subscriber.
    void (*notify)(KelServerSubscriber *subscriber, const char *resource, const char *event);
    void (*terminate)(KelServerSubscriber *subscriber);
};

struct KelServerSubscriber {
    KelReferenceCountedObject *reference;
    const KelServerSubscriberPlugIn *plugIn;
};

KelServerSubscriber *KelServerSubscriberConstructBase(KelServerSubscriber *subscriber,
                                                      KelReferenceCountedObject *reference,
                                                      const KelServerSubscriberPlugIn *plugIn);
void KelServerSubscriberAddReference(KelServerSubscriber *subscriber);
void KelServerSubscriberRemoveReference(KelServerSubscriber *subscriber);
void KelServerSubscriberNotify(KelServerSubscriber *subscriber, const char *resource, const char *event);
void KelServerSubscriberTerminate(KelServerSubscriber *subscriber);

struct KelSubscriptionHandler;
struct KelSubscriptionHandlerPlugIn {
    // A peer subscribes; one of the KEL_SUBSCRIPTION_ADD_ codes. A handler
    // that keeps the subscriber adds a reference of its own.
    KelInt (*addSubscription)(KelSubscriptionHandler *handler, KelServerSubscriber *subscriber,
                              const KelUri *subscriberUri, const char *package, const KelVector_KelString *resources);
    // The subscription taken earlier ended.
    void (*removeSubscription)(KelSubscriptionHandler *handler, KelServerSubscriber *subscriber,
                               const KelUri *subscriberUri, const char *package, const KelVector_KelString *resources);
};
struct KelSubscriptionHandler {
    const KelSubscriptionHandlerPlugIn *plugIn;
};

KelInt KelSubscriptionHandlerAddSubscription(KelSubscriptionHandler *handler, KelServerSubscriber *subscriber,
                                             const KelUri *subscriberUri, const char *package,
                                             const KelVector_KelString *resources);
void KelSubscriptionHandlerRemoveSubscription(KelSubscriptionHandler *handler, KelServerSubscriber *subscriber,
                                              const KelUri *subscriberUri, const char *package,
                                              const KelVector_KelString *resources);

#endif
