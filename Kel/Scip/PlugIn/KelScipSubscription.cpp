/*
 * Runs both ends of a SCIP event subscription as two small state machines, driven by the plug-in
 * tables below and by the dialog layer. On the subscribing end, the answer to the subscribe
 * decides whether the subscription becomes active, ends, or goes straight on to an unsubscribe;
 * notifies reach the event handler in between. On the serving end, the first subscribe is stored,
 * offered to the stack's handler, and answered with a result mapped from the handler's code. Both
 * ends change the state under `mutex`, release it, and only then send, call a handler or leave the
 * dialog table, acting on what they saw while they held it.
 */
#include "Kel/Scip/PlugIn/KelScipSubscription.h"

#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"

#define LOG_CAT kelScipSignalingLogCategory

namespace {

// The cast works because `base` is the first member of the handle, so a pointer to it is also a
// pointer to the handle. It must stay first, and only a KelSubscription made by
// KelScipSubscriptionCreate may be passed in. SubscriberOf and the two Delete functions rely on
// the same layout.
KelScipSubscription *SubscriptionOf(KelSubscription *s) {
    return reinterpret_cast<KelScipSubscriptionHandle *>(s)->self;
}

KelScipServerSubscriber *SubscriberOf(KelServerSubscriber *s) {
    return reinterpret_cast<KelScipServerSubscriberHandle *>(s)->self;
}

const KelScipDialogPlugIn kSubscriptionDialogPlugIn = {KelScipSubscriptionProcessCommand};
const KelSubscriptionPlugIn kSubscriptionPlugIn = {KelScipSubscriptionActivate, KelScipSubscriptionDeactivate,
                                                   KelScipSubscriptionTerminate};
const KelScipDialogPlugIn kSubscriberDialogPlugIn = {KelScipServerSubscriberProcessCommand};
const KelServerSubscriberPlugIn kSubscriberPlugIn = {KelScipServerSubscriberNotify, KelScipServerSubscriberTerminate};

// The peer's tag in a 200 reply, or 0 when the reply is missing, refuses
// or names none.
KelUint32 AcceptedTag(const KelScipReply *reply) {
    // Zero doubles as "not accepted", so a 200 whose tag is itself 0 counts as a failure too.
    if (reply == nullptr || *KelScipReplyGetResultAttribute(reply) != KEL_SCIP_OK) {
        return 0;
    }
    const KelUint *tag = KelProtocolDialogIdGetRemote(KelProtocolHeaderInfoGetDialogId(KelScipReplyGetBase_(reply)));
    return tag != nullptr ? *tag : 0;
}

// Meaningful only for a subscribe that failed. Without a reply, the timeout flag separates silence
// from an answer that could not be used.
KelSubscriptionTerminateReason ReasonOf(const KelScipReply *reply, KelBool timedOut) {
    if (reply == nullptr) {
        return timedOut ? KEL_SUBSCRIPTION_TERMINATE_NO_RESPONSE : KEL_SUBSCRIPTION_TERMINATE_BAD_RESPONSE;
    }
    const KelInt result = *KelScipReplyGetResultAttribute(reply);
    switch (result) {
        case KEL_SCIP_OK: return KEL_SUBSCRIPTION_TERMINATE_BAD_RESPONSE;  // without the peer's tag
        case KEL_SCIP_PERMISSION_DENIED: return KEL_SUBSCRIPTION_TERMINATE_FORBIDDEN;
        case KEL_SCIP_UNKNOWN_PACKAGE: return KEL_SUBSCRIPTION_TERMINATE_UNKNOWN_PACKAGE;
        case KEL_SCIP_UNKNOWN_RESOURCE: return KEL_SUBSCRIPTION_TERMINATE_UNKNOWN_RESOURCE;
        default:
            // For results without a case of their own: 499 gives CLIENT_ERROR, 500 gives
            // OTHER_ERROR, and so does anything below 400.
            return result >= 400 && result <= 499 ? KEL_SUBSCRIPTION_TERMINATE_CLIENT_ERROR
                                                  : KEL_SUBSCRIPTION_TERMINATE_OTHER_ERROR;
    }
}

// Calls the event handler under the handler mutex; skipped after Terminate.
template <typename F>
void CallHandler(KelScipSubscription *s, F call) {
    // Callers must not hold `mutex` here. A handler may call back into the subscription, for
    // example Deactivate or GetState, and those take `mutex` while this lock is held; taking the
    // two in the opposite order could deadlock.
    KelMutexLocker lock(&s->handlerMutex);
    if (s->handler != nullptr) {
        call(s->handler);
    }
}

// The table's reference goes with the entry, so the caller must be covered by another one, such as
// that of the command in flight, if it uses the object afterwards.
void Leave(KelScipDialog *dialog) { KelScipSignalingStackRemoveDialog_(dialog->stack, dialog->localTag); }

// Ends the subscription locally: done, and out of the table unless it was.
void Finish(KelScipSubscription *s) {
    KelScipSubscriptionState old;
    {
        KelMutexLocker lock(&s->mutex);
        old = s->state;
        s->state = KEL_SCIP_SUBSCRIPTION_DONE;
    }
    // The old state makes the removal happen once: whoever moves the state to DONE owns the call
    // to Leave, and later callers find DONE and do nothing.
    if (old != KEL_SCIP_SUBSCRIPTION_DONE) {
        Leave(&s->dialog);
    }
}

void OnUnsubscribeAck(KelScipDialog *dialog, const KelScipReply *reply, KelTransaction *, KelBool, void *) {
    auto *s = static_cast<KelScipSubscription *>(dialog->ownerObject);
    KelScipSubscriptionState old;
    {
        KelMutexLocker lock(&s->mutex);
        old = s->state;
        s->state = KEL_SCIP_SUBSCRIPTION_DONE;
    }
    // Terminate may have finished the subscription while the unsubscribe was unanswered; the
    // dialog has then already left the table.
    if (old == KEL_SCIP_SUBSCRIPTION_DONE) {
        return;
    }
    if (old == KEL_SCIP_SUBSCRIPTION_UNSUBSCRIBING) {
        // Any reply counts: the peer heard of the end.
        CallHandler(s, [&](KelSubscriptionEventHandler *h) {
            // The last argument is true for any reply, even a refusal, and false when none came.
            h->plugIn->subscriptionDeactivated(h, &s->subscription.base, reply != nullptr);
        });
    }
    Leave(dialog);
}

// Sends the unsubscribe; when it cannot go out the subscription ends here.
KelBool Unsubscribe(KelScipSubscription *s) {
    KelScipUnsubscribe unsubscribe;
    KelScipCommandBody body;
    KelBool sent = false;
    // Each object is destroyed only inside the branch where its constructor succeeded, so a
    // failure at any level falls through with `sent` still false.
    if (KelScipUnsubscribeConstructWithString_(&unsubscribe, s->resources.begin, KelVectorSize(&s->resources),
                                               &s->package, s->allocator) != nullptr) {
        if (KelScipCommandBodyConstructUnsubscribe(&body, &unsubscribe, s->allocator) != nullptr) {
            sent = KelScipDialogSendCommand(&s->dialog, &body, OnUnsubscribeAck, nullptr) != nullptr;
            KelScipCommandBodyDestruct(&body);
        }
        KelScipUnsubscribeDestruct(&unsubscribe);
    }
    // The handler is not told here. Deactivate passes the false on to its caller, while
    // OnSubscribeAck, whose Deactivate has long since returned true, reports the end itself.
    if (!sent) {
        Finish(s);
    }
    return sent;
}

void OnSubscribeAck(KelScipDialog *dialog, const KelScipReply *reply, KelTransaction *, KelBool timedOut, void *) {
    auto *s = static_cast<KelScipSubscription *>(dialog->ownerObject);
    const KelUint32 tag = AcceptedTag(reply);
    const KelBool success = tag != 0;
    if (success) {
        // The peer's tag has to be in place before the state becomes ACTIVE below, since from then
        // on a Deactivate on another thread may send an unsubscribe on this dialog.
        KelScipDialogSetRemoteTag(dialog, tag);
    }
    // On success the reason is a mere filler that no branch reads.
    const KelSubscriptionTerminateReason reason =
        success ? KEL_SUBSCRIPTION_TERMINATE_OTHER_ERROR : ReasonOf(reply, timedOut);
    // The decision is made under `mutex` and carried out after its release, because each of the
    // actions sends a command or calls the handler.
    enum class Then { kNothing, kUnsubscribe, kDeactivated, kTerminated } then = Then::kNothing;
    KelBool leave = false;
    {
        KelMutexLocker lock(&s->mutex);
        // Deactivate was called before this answer came. An accepted subscribe must still be
        // undone at the peer; a refused one left nothing there, so the deactivation is complete at
        // once.
        if (s->state == KEL_SCIP_SUBSCRIPTION_DEACTIVATE_PENDING) {
            if (success) {
                s->state = KEL_SCIP_SUBSCRIPTION_UNSUBSCRIBING;
                then = Then::kUnsubscribe;
            } else {
                s->state = KEL_SCIP_SUBSCRIPTION_DONE;
                then = Then::kDeactivated;
            }
        } else if (s->state == KEL_SCIP_SUBSCRIPTION_SUBSCRIBING) {
            if (success) {
                s->state = KEL_SCIP_SUBSCRIPTION_ACTIVE;
            } else {
                s->state = KEL_SCIP_SUBSCRIPTION_DONE;
                then = Then::kTerminated;
                // With the state now DONE, ProcessCommand turns new notifies away, so the count
                // can only fall and the Notify that brings it to 0 makes the report. Reporting
                // here would tell the handler of the end while a notify is still on its way to it.
                if (s->notifyCount > 0) {
                    // The running Notify reports the end when it returns.
                    s->terminatePending = true;
                    s->terminateReason = reason;
                    then = Then::kNothing;
                }
                // The table entry goes in both cases, whether the report is made now or put off.
                // Finish could not do it later, as it skips a subscription that is already DONE.
                leave = true;
            }
        }
    }
    if (leave) {
        Leave(dialog);
    }
    switch (then) {
        case Then::kUnsubscribe:
            // On failure Unsubscribe has already ended the subscription and removed the dialog,
            // which leaves only the report to make.
            if (!Unsubscribe(s)) {
                CallHandler(s, [&](KelSubscriptionEventHandler *h) {
                    h->plugIn->subscriptionDeactivated(h, &s->subscription.base, false);
                });
            }
            break;
        case Then::kDeactivated:
            CallHandler(s, [&](KelSubscriptionEventHandler *h) {
                h->plugIn->subscriptionDeactivated(h, &s->subscription.base, false);
            });
            // The state was set to DONE above without Finish, so this branch has to remove the
            // dialog itself.
            Leave(dialog);
            break;
        case Then::kTerminated:
            KEL_LOG_ERROR(LOG_CAT, "Subscription to %s refused or unanswered (reason %u)",
                          KelStringGetCStr(&s->package), static_cast<unsigned>(reason));
            CallHandler(s, [&](KelSubscriptionEventHandler *h) {
                h->plugIn->subscriptionTerminated(h, &s->subscription.base, reason);
            });
            break;
        case Then::kNothing:
            break;
    }
}

// Unlike AddResult, an unlisted code counts as success here. That includes HANDLED, which
// ProcessCommand also uses when Terminate has cleared the handler and nobody was called.
KelInt NotifyResult(KelInt code) {
    switch (code) {
        case KEL_SUBSCRIPTION_NOTIFY_NOT_MINE: return KEL_SCIP_UNKNOWN_PACKAGE;
        case KEL_SUBSCRIPTION_NOTIFY_BAD_BODY: return KEL_SCIP_PACKAGE_SYNTAX_ERROR;
        case KEL_SUBSCRIPTION_NOTIFY_FAILED: return KEL_SCIP_MISC_SERVER_ERROR;
        default: return KEL_SCIP_OK;
    }
}

// The reply to a subscribe the subscription handler answered with code.
KelInt AddResult(KelInt code) {
    switch (code) {
        case KEL_SUBSCRIPTION_ADD_TAKEN: return KEL_SCIP_OK;
        case KEL_SUBSCRIPTION_ADD_FORBIDDEN: return KEL_SCIP_PERMISSION_DENIED;
        case KEL_SUBSCRIPTION_ADD_UNKNOWN_PACKAGE: return KEL_SCIP_UNKNOWN_PACKAGE;
        case KEL_SUBSCRIPTION_ADD_UNKNOWN_RESOURCE: return KEL_SCIP_UNKNOWN_RESOURCE;
        case KEL_SUBSCRIPTION_ADD_BAD_REQUEST: return KEL_SCIP_MISC_CLIENT_ERROR;
        // A code the handler has no name for refuses too: the subscriber
        // ends, so the peer must not hear that it is subscribed.
        default: return KEL_SCIP_MISC_SERVER_ERROR;
    }
}

// Ends the server subscriber; the handler that took it hears of it once.
void SubscriberEnd(KelScipServerSubscriber *s) {
    KelScipServerSubscriberState old;
    KelSubscriptionHandler *handler;
    {
        KelMutexLocker lock(&s->mutex);
        old = s->state;
        // Copied under `mutex` so that the lock can be released before the stack's handler mutex
        // is taken; the two are not held together here.
        handler = s->handler;
        s->state = KEL_SCIP_SERVER_SUBSCRIBER_TERMINATED;
    }
    if (old == KEL_SCIP_SERVER_SUBSCRIBER_TERMINATED) {
        return;
    }
    // Only a handler that was recorded as having the subscription is told. The uri, package and
    // resources are read without `mutex`, which works because Subscribe writes them only in state
    // NEW, and that state is never returned to.
    if (old == KEL_SCIP_SERVER_SUBSCRIBER_SUBSCRIBED && handler != nullptr) {
        KelMutexLocker lock(&s->stack->handlerMutex);
        handler->plugIn->removeSubscription(handler, &s->subscriber.base, &s->subscriberUri,
                                                 KelStringGetCStr(&s->package), &s->resources);
    }
    Leave(&s->dialog);
}

// A subscribe that opens (or repeats on) the dialog; the reply's result.
KelInt Subscribe(KelScipServerSubscriber *s, const char *from, const KelScipSubscribe *subscribe) {
    KelUri uri;
    // A missing or unparsable `from` is not refused here but through `hasSubscriberUri`, which
    // then stays false.
    const KelBool parsed = from != nullptr && KelUriConstructCStr(&uri, from, s->allocator) != nullptr;
    KelBool refused;
    {
        KelMutexLocker lock(&s->mutex);
        // Only the first subscribe is stored. The package and resources of a later one are not
        // looked at, and the handler is not asked again.
        if (s->state != KEL_SCIP_SERVER_SUBSCRIBER_NEW) {
            if (parsed) {
                KelUriDestruct(&uri);
            }
            return KEL_SCIP_OK;  // a repeated subscribe acts as a refresh
        }
        if (parsed) {
            // The flag also tells KelScipServerSubscriberDelete whether there is a uri to destroy,
            // so it must be true only when the copy was constructed.
            s->hasSubscriberUri = KelUriConstructCopy(&s->subscriberUri, &uri) != nullptr;
            KelUriDestruct(&uri);
        }
        if (!s->hasSubscriberUri || !KelStringAssign(&s->package, KelScipSubscribeGetPackageWithString_(subscribe)) ||
            KelVectorAssign(&s->resources, KelScipSubscribeGetResourceConst(subscribe)) == nullptr) {
            s->state = KEL_SCIP_SERVER_SUBSCRIBER_TERMINATED;
        } else {
            // Set before the handler is asked, so a second subscribe that arrives meanwhile is
            // taken as a refresh and not offered a second time.
            s->state = KEL_SCIP_SERVER_SUBSCRIBER_SUBSCRIBED;
        }
        refused = s->state == KEL_SCIP_SERVER_SUBSCRIBER_TERMINATED;
    }
    if (refused) {
        // Nobody took it: it leaves the table at once.
        KEL_LOG_ERROR(LOG_CAT, "Refusing a subscribe from \"%s\"", from != nullptr ? from : "");
        Leave(&s->dialog);
        return KEL_SCIP_MISC_CLIENT_ERROR;
    }
    KelSubscriptionHandler *handler = nullptr;
    KelInt code = KEL_SUBSCRIPTION_ADD_TAKEN;
    // Runs without `mutex`, as the handler may call back into the subscriber, for instance to send
    // a first notify, which locks it.
    const KelBool called = KelScipSignalingStackAddSubscription_(s->stack, &s->subscriber.base, &handler,
                                                                 &s->subscriberUri, KelStringGetCStr(&s->package),
                                                                 &s->resources, &code);
    // When no handler was called, `code` still holds its initial TAKEN and must not be read as
    // consent; the peer gets NOT_IMPLEMENTED.
    KelInt result = called ? AddResult(code) : KEL_SCIP_NOT_IMPLEMENTED;
    {
        KelMutexLocker lock(&s->mutex);
        s->handler = handler;
        if (result == KEL_SCIP_OK) {
            return result;
        }
        // Set directly and not through SubscriberEnd, which would call removeSubscription on a
        // handler that refused. A code of ADD_FORBIDDEN, for example, becomes PERMISSION_DENIED,
        // ends the subscriber here and takes its dialog out of the table.
        s->state = KEL_SCIP_SERVER_SUBSCRIBER_TERMINATED;
    }
    Leave(&s->dialog);
    return result;
}

}  // namespace

// The subscription starts IDLE and sends nothing until it is activated. `resources` may be null,
// which leaves the list empty, and a null `handler` means that no events are reported.
KelScipSubscription *KelScipSubscriptionCreate(KelUint32 localTag, KelRemoteEntity *remote, const char *package,
                                               const KelVector_KelString *resources,
                                               KelSubscriptionEventHandler *handler, KelScipSignalingStack *stack) {
    KelAllocator *a = stack->objectAllocator;
    auto *s = static_cast<KelScipSubscription *>(KelAllocatorAllocate(a, sizeof(KelScipSubscription)));
    if (s == nullptr) {
        return nullptr;
    }
    // The parentheses matter: they zero the members first, and notifyCount and terminatePending
    // are given no other starting value.
    new (s) KelScipSubscription();
    s->allocator = a;
    s->stack = stack;
    if (KelMutexConstruct(&s->mutex) == nullptr) {
        KelAllocatorDeallocate(a, s, sizeof(*s));
        return nullptr;
    }
    if (KelMutexConstruct(&s->handlerMutex) == nullptr) {
        KelMutexDestruct(&s->mutex);
        KelAllocatorDeallocate(a, s, sizeof(*s));
        return nullptr;
    }
    KelReferenceCountedObjectConstruct(&s->reference.header, KelScipSubscriptionDelete);
    s->reference.self = s;
    s->subscription.base = {&s->reference.header, &kSubscriptionPlugIn};
    s->subscription.self = s;
    // The dialog receives the object as its owner, which is how the command callbacks get from a
    // KelScipDialog back to the subscription. Until the strings are constructed, a failure has to
    // be unwound by hand, because KelScipSubscriptionDelete destroys every member.
    if (KelScipDialogConstruct(&s->dialog, localTag, &s->reference.header, s, remote, stack,
                               &kSubscriptionDialogPlugIn) == nullptr) {
        KelMutexDestruct(&s->handlerMutex);
        KelMutexDestruct(&s->mutex);
        KelAllocatorDeallocate(a, s, sizeof(*s));
        return nullptr;
    }
    KelStringConstructDefault(&s->package, a);
    KelVectorConstructDefault(&s->resources, a);
    KelStringConstructDefault(&s->eTag, a);
    s->state = KEL_SCIP_SUBSCRIPTION_IDLE;
    s->handler = handler;
    if (KelStringAssignCStr(&s->package, package != nullptr ? package : "") == nullptr ||
        (resources != nullptr && KelVectorAssign(&s->resources, resources) == nullptr)) {
        // All members exist by now, so dropping the creator's reference is enough and leaves the
        // cleanup to KelScipSubscriptionDelete.
        KelReferenceCountedObjectRemoveReference(&s->reference.header);
        return nullptr;
    }
    return s;
}

void KelScipSubscriptionDelete(KelReferenceCountedObject *reference) {
    KelScipSubscription *s = reinterpret_cast<KelScipSubscriptionReference *>(reference)->self;
    // Read before the object is destroyed, since the memory is returned through it at the end.
    // Members are destroyed in reverse order of construction.
    KelAllocator *a = s->allocator;
    KelStringDestruct(&s->eTag);
    KelVectorDestruct(&s->resources);
    KelStringDestruct(&s->package);
    KelScipDialogDestruct(&s->dialog);
    KelMutexDestruct(&s->handlerMutex);
    KelMutexDestruct(&s->mutex);
    s->~KelScipSubscription();
    KelAllocatorDeallocate(a, s, sizeof(*s));
}

// A snapshot: the state may have changed by the time the caller looks at it.
KelScipSubscriptionState KelScipSubscriptionGetState(KelScipSubscription *s) {
    KelMutexLocker lock(&s->mutex);
    return s->state;
}

// Works once per subscription. Any state but IDLE gives false, and a failed send ends in DONE, so
// trying again takes a new subscription.
KelBool KelScipSubscriptionActivate(KelSubscription *subscription) {
    KelScipSubscription *s = SubscriptionOf(subscription);
    {
        KelMutexLocker lock(&s->mutex);
        if (s->state != KEL_SCIP_SUBSCRIPTION_IDLE) {
            return false;
        }
        // Changed before the send, because the answer or a first notify may arrive before
        // KelScipDialogSendCommand returns, and both are judged by this state.
        s->state = KEL_SCIP_SUBSCRIPTION_SUBSCRIBING;
    }
    KelScipSubscribe subscribe;
    KelScipCommandBody body;
    KelBool sent = false;
    if (KelScipSubscribeConstructWithString_(&subscribe, s->resources.begin, KelVectorSize(&s->resources), &s->package,
                                             kelScipSubscriptionDuration, s->allocator) != nullptr) {
        if (KelScipCommandBodyConstructSubscribe(&body, &subscribe, s->allocator) != nullptr) {
            sent = KelScipDialogSendCommand(&s->dialog, &body, OnSubscribeAck, nullptr) != nullptr;
            KelScipCommandBodyDestruct(&body);
        }
        KelScipSubscribeDestruct(&subscribe);
    }
    if (!sent) {
        Finish(s);
    }
    return sent;
}

// True means that the outcome follows through subscriptionDeactivated, unless Terminate comes
// first. False means that no such call will come from this request.
KelBool KelScipSubscriptionDeactivate(KelSubscription *subscription) {
    KelScipSubscription *s = SubscriptionOf(subscription);
    {
        KelMutexLocker lock(&s->mutex);
        if (s->state == KEL_SCIP_SUBSCRIPTION_SUBSCRIBING) {
            // The subscribe's answer sends the unsubscribe.
            s->state = KEL_SCIP_SUBSCRIPTION_DEACTIVATE_PENDING;
            return true;
        }
        // Nothing to undo: never activated, already being deactivated, or over.
        if (s->state != KEL_SCIP_SUBSCRIPTION_ACTIVE) {
            return false;
        }
        s->state = KEL_SCIP_SUBSCRIPTION_UNSUBSCRIBING;
    }
    return Unsubscribe(s);
}

// Ends the subscription on this side only; no unsubscribe goes to the peer.
void KelScipSubscriptionTerminate(KelSubscription *subscription) {
    KelScipSubscription *s = SubscriptionOf(subscription);
    {
        // Waits for a handler call running on another thread. Once the pointer is cleared no
        // further call is made, so the owner may then give up the handler.
        KelMutexLocker lock(&s->handlerMutex);
        s->handler = nullptr;
    }
    Finish(s);
}

void KelScipSubscriptionProcessCommand(KelScipDialog *dialog, const char *, const KelScipCommand *command,
                                       KelScipReply *reply) {
    auto *s = static_cast<KelScipSubscription *>(dialog->ownerObject);
    const KelScipCommandBody *body = KelScipCommandGetCommandBody(command);
    if (KelScipCommandBodyGetSelector(body) != KELSCIPCOMMANDBODY_notify) {
        KelScipReplySetResultAttribute(reply, KEL_SCIP_PROTOCOL_VIOLATION);
        return;
    }
    const KelScipNotify *notify = KelScipCommandBodyGetNotify(body);
    {
        KelMutexLocker lock(&s->mutex);
        // SUBSCRIBING is accepted as well, because a notify can overtake the answer to the
        // subscribe.
        if (s->state != KEL_SCIP_SUBSCRIPTION_SUBSCRIBING && s->state != KEL_SCIP_SUBSCRIPTION_ACTIVE) {
            return;  // answered 200 and not passed on
        }
        KelStringAssign(&s->eTag, KelScipNotifyGetETagWithString_(notify));
        // Raised in the same locked section as the state check, so OnSubscribeAck sees either this
        // Notify in the count or a state that turns it away, with no gap between.
        ++s->notifyCount;
    }
    KelInt code = KEL_SUBSCRIPTION_NOTIFY_HANDLED;
    CallHandler(s, [&](KelSubscriptionEventHandler *h) {
        code = h->plugIn->notify(h, &s->subscription.base, KelScipNotifyGetResource(notify),
                                                 KelScipNotifyGetEvent(notify));
    });
    KelScipReplySetResultAttribute(reply, NotifyResult(code));
    KelBool ended = false;
    KelSubscriptionTerminateReason reason = KEL_SUBSCRIPTION_TERMINATE_OTHER_ERROR;
    {
        KelMutexLocker lock(&s->mutex);
        --s->notifyCount;
        // Only the last Notify to finish reports a postponed end. With two running, the first
        // takes the count from 2 to 1 and leaves it; the second takes it to 0, clears the flag and
        // makes the one call.
        if (s->notifyCount == 0 && s->terminatePending) {
            s->terminatePending = false;
            ended = true;
            reason = s->terminateReason;
        }
    }
    if (ended) {
        // The reason was copied under `mutex`, which is free again by now, as CallHandler
        // requires.
        CallHandler(s, [&](KelSubscriptionEventHandler *h) {
            h->plugIn->subscriptionTerminated(h, &s->subscription.base, reason);
        });
    }
}

// The subscriber knows no uri, package or handler until its first subscribe is processed.
KelScipServerSubscriber *KelScipServerSubscriberCreate(KelUint32 localTag, KelRemoteEntity *remote,
                                                       KelScipSignalingStack *stack) {
    KelAllocator *a = stack->objectAllocator;
    auto *s = static_cast<KelScipServerSubscriber *>(KelAllocatorAllocate(a, sizeof(KelScipServerSubscriber)));
    if (s == nullptr) {
        return nullptr;
    }
    new (s) KelScipServerSubscriber();
    s->allocator = a;
    s->stack = stack;
    if (KelMutexConstruct(&s->mutex) == nullptr) {
        KelAllocatorDeallocate(a, s, sizeof(*s));
        return nullptr;
    }
    KelReferenceCountedObjectConstruct(&s->reference.header, KelScipServerSubscriberDelete);
    s->reference.self = s;
    s->subscriber.base = {&s->reference.header, &kSubscriberPlugIn};
    s->subscriber.self = s;
    // Until the package and resources are constructed, failures are unwound by hand, as
    // KelScipServerSubscriberDelete would destroy them too.
    if (KelScipDialogConstruct(&s->dialog, localTag, &s->reference.header, s, remote, stack,
                               &kSubscriberDialogPlugIn) == nullptr) {
        KelMutexDestruct(&s->mutex);
        KelAllocatorDeallocate(a, s, sizeof(*s));
        return nullptr;
    }
    s->hasSubscriberUri = false;
    KelStringConstructDefault(&s->package, a);
    KelVectorConstructDefault(&s->resources, a);
    s->state = KEL_SCIP_SERVER_SUBSCRIBER_NEW;
    s->handler = nullptr;
    return s;
}

void KelScipServerSubscriberDelete(KelReferenceCountedObject *reference) {
    KelScipServerSubscriber *s = reinterpret_cast<KelScipServerSubscriberReference *>(reference)->self;
    KelAllocator *a = s->allocator;
    KelVectorDestruct(&s->resources);
    KelStringDestruct(&s->package);
    // The uri exists only if a subscribe with a usable `from` came in, so destroying it depends on
    // the flag.
    if (s->hasSubscriberUri) {
        KelUriDestruct(&s->subscriberUri);
    }
    KelScipDialogDestruct(&s->dialog);
    KelMutexDestruct(&s->mutex);
    s->~KelScipServerSubscriber();
    KelAllocatorDeallocate(a, s, sizeof(*s));
}

KelScipServerSubscriberState KelScipServerSubscriberGetState(KelScipServerSubscriber *s) {
    KelMutexLocker lock(&s->mutex);
    return s->state;
}

KelBool KelScipServerSubscriberNotify(KelServerSubscriber *subscriber, const char *resource, const char *event) {
    KelScipServerSubscriber *s = SubscriberOf(subscriber);
    KelString package;
    {
        KelMutexLocker lock(&s->mutex);
        // A private copy, since the message is built and sent after `mutex` is released.
        if (KelStringConstructCopy(&package, &s->package) == nullptr) {
            return false;
        }
    }
    KelBool sent = false;
    KelScipNotify notify;
    KelScipCommandBody body;
    if (KelScipNotifyConstruct(&notify, resource, KelStringGetCStr(&package), event, "dummyEtag", s->allocator) !=
        nullptr) {
        if (KelScipCommandBodyConstructNotify(&body, &notify, s->allocator) != nullptr) {
            // No callback is given, so neither the peer's answer nor a timeout changes the
            // subscriber's state.
            sent = KelScipDialogSendCommand(&s->dialog, &body, nullptr, nullptr) != nullptr;
            KelScipCommandBodyDestruct(&body);
        }
        KelScipNotifyDestruct(&notify);
    }
    KelStringDestruct(&package);
    return sent;
}

// Shares its path with the peer's unsubscribe, so whichever comes second finds TERMINATED and does
// nothing. The peer is sent no message about the end.
void KelScipServerSubscriberTerminate(KelServerSubscriber *subscriber) { SubscriberEnd(SubscriberOf(subscriber)); }

void KelScipServerSubscriberProcessCommand(KelScipDialog *dialog, const char *from, const KelScipCommand *command,
                                           KelScipReply *reply) {
    auto *s = static_cast<KelScipServerSubscriber *>(dialog->ownerObject);
    const KelScipCommandBody *body = KelScipCommandGetCommandBody(command);
    switch (KelScipCommandBodyGetSelector(body)) {
        case KELSCIPCOMMANDBODY_unsubscribe:
            // Ends the whole subscriber whatever the unsubscribe names, and leaves the result in
            // the reply as it was.
            SubscriberEnd(s);
            break;
        case KELSCIPCOMMANDBODY_subscribe:
            // The result is set only after the handler has decided, so the peer's answer already
            // carries that decision.
            KelScipReplySetResultAttribute(reply, Subscribe(s, from, KelScipCommandBodyGetSubscribe(body)));
            break;
        default:
            KelScipReplySetResultAttribute(reply, KEL_SCIP_PROTOCOL_VIOLATION);
            break;
    }
}
