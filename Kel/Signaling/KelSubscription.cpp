#include "Kel/Signaling/KelSubscription.h"

KelSubscription *KelSubscriptionConstructBase(KelSubscription *subscription, KelReferenceCountedObject *reference,
                                              const KelSubscriptionPlugIn *plugIn) {
    subscription->reference = reference;
    subscription->plugIn = plugIn;
    return subscription;
}

void KelSubscriptionAddReference(KelSubscription *subscription) {
    KelReferenceCountedObjectAddReference(subscription->reference);
}

void KelSubscriptionRemoveReference(KelSubscription *subscription) {
    KelReferenceCountedObjectRemoveReference(subscription->reference);
}

KelBool KelSubscriptionActivate(KelSubscription *subscription) { return subscription->plugIn->activate(subscription); }

KelBool KelSubscriptionDeactivate(KelSubscription *subscription) {
    return subscription->plugIn->deactivate(subscription);
}

void KelSubscriptionTerminate(KelSubscription *subscription) { subscription->plugIn->terminate(subscription); }

KelInt KelSubscriptionEventHandlerNotify(KelSubscriptionEventHandler *handler, KelSubscription *subscription,
                                         const char *resource, const char *event) {
    return handler->plugIn->notify(handler, subscription, resource, event);
}

void KelSubscriptionEventHandlerSubscriptionDeactivated(KelSubscriptionEventHandler *handler,
                                                        KelSubscription *subscription, KelBool answered) {
    handler->plugIn->subscriptionDeactivated(handler, subscription, answered);
}

void KelSubscriptionEventHandlerSubscriptionTerminated(KelSubscriptionEventHandler *handler,
                                                       KelSubscription *subscription,
                                                       KelSubscriptionTerminateReason reason) {
    handler->plugIn->subscriptionTerminated(handler, subscription, reason);
}

KelServerSubscriber *KelServerSubscriberConstructBase(KelServerSubscriber *subscriber,
                                                      KelReferenceCountedObject *reference,
                                                      const KelServerSubscriberPlugIn *plugIn) {
    subscriber->reference = reference;
    subscriber->plugIn = plugIn;
    return subscriber;
}

void KelServerSubscriberAddReference(KelServerSubscriber *subscriber) {
    KelReferenceCountedObjectAddReference(subscriber->reference);
}

void KelServerSubscriberRemoveReference(KelServerSubscriber *subscriber) {
    KelReferenceCountedObjectRemoveReference(subscriber->reference);
}

void KelServerSubscriberNotify(KelServerSubscriber *subscriber, const char *resource, const char *event) {
    subscriber->plugIn->notify(subscriber, resource, event);
}

void KelServerSubscriberTerminate(KelServerSubscriber *subscriber) { subscriber->plugIn->terminate(subscriber); }

KelInt KelSubscriptionHandlerAddSubscription(KelSubscriptionHandler *handler, KelServerSubscriber *subscriber,
                                             const KelUri *subscriberUri, const char *package,
                                             const KelVector_KelString *resources) {
    return handler->plugIn->addSubscription(handler, subscriber, subscriberUri, package, resources);
}

void KelSubscriptionHandlerRemoveSubscription(KelSubscriptionHandler *handler, KelServerSubscriber *subscriber,
                                              const KelUri *subscriberUri, const char *package,
                                              const KelVector_KelString *resources) {
    handler->plugIn->removeSubscription(handler, subscriber, subscriberUri, package, resources);
}
