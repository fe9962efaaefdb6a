/*
 * Runs the subscriber end of one CMCP subscription as a small state machine on top of a dialog.
 * Activate sends a subscribe command and Deactivate an unsubscribe; their answers come back
 * through OnSubscribeAck and OnUnsubscribeAck, while the peer's notifies enter through
 * ProcessCommand and go on to the user's handler. `stateMutex` guards the state and the notify
 * bookkeeping, `handlerMutex` guards the handler pointer and stays held during handler calls; the
 * two are never held together here. Whichever path moves the state to kDone is the one that
 * removes the dialog from the stack's table, so that happens once.
 */
#include "Kel/Cmcp/PlugIn/KelCmcpSubscription.h"

#include "Kel/Cmcp/PlugIn/KelCmcpSignalingStack.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"

namespace {

// The normal course is idle, subscribing, active, unsubscribing, done. Nothing leaves kDone, so an
// object serves for one subscription only.
enum : KelUint {
    kIdle = 0,
    kSubscribing = 1,
    kActive = 2,
    // Deactivated before the subscribe was answered; OnSubscribeAck then either sends the
    // unsubscribe or reports the failure.
    kDeactivatePending = 3,
    kUnsubscribing = 4,
    kDone = 5,
};

// How long a subscription asks to last; it is never refreshed.
constexpr KelUint kSubscribeDuration = 3600;

// Steps back from the embedded interface to the object around it, so the pointer must be the
// `subscription` field of a KelCmcpSubscription.
KelCmcpSubscription *FromInterface(KelSubscription *s) {
    return reinterpret_cast<KelCmcpSubscription *>(reinterpret_cast<char *>(s) -
                                                   offsetof(KelCmcpSubscription, subscription));
}

KelCmcpSubscription *FromDialog(KelCmcpDialog *d) { return static_cast<KelCmcpSubscription *>(d->ownerObject); }

void RemoveDialog(KelCmcpSubscription *s) { KelCmcpSignalingStackRemoveDialog_(s->stack, s->dialog.localTag); }

// Done, and out of the table unless it already was.
void End(KelCmcpSubscription *s) {
    KelUint was;
    {
        KelMutexLocker lock(&s->stateMutex);
        was = s->state;
        s->state = kDone;
    }
    if (was != kDone) {
        RemoveDialog(s);
    }
}

// The lock is kept through the call, so Terminate on another thread cannot clear the handler while
// it is running. A null handler means nobody is told.
void CallDeactivated(KelCmcpSubscription *s, KelBool succeeded) {
    KelMutexLocker lock(&s->handlerMutex);
    if (s->handler != nullptr) {
        s->handler->plugIn->subscriptionDeactivated(s->handler, &s->subscription, succeeded);
    }
}

void CallTerminated(KelCmcpSubscription *s, KelUint reason) {
    KelMutexLocker lock(&s->handlerMutex);
    if (s->handler != nullptr) {
        s->handler->plugIn->subscriptionTerminated(s->handler, &s->subscription, reason);
    }
}

// The named codes come first, then the range decides: a 499 that matches none of them gives
// CLIENT_ERROR, a 501 gives OTHER_ERROR.
KelUint ReasonOf(KelInt result) {
    switch (result) {
        case KEL_CMCP_PERMISSION_DENIED: return KEL_SUBSCRIPTION_TERMINATE_FORBIDDEN;
        case KEL_CMCP_UNKNOWN_PACKAGE: return KEL_SUBSCRIPTION_TERMINATE_UNKNOWN_PACKAGE;
        case KEL_CMCP_UNKNOWN_RESOURCE: return KEL_SUBSCRIPTION_TERMINATE_UNKNOWN_RESOURCE;
        default:
            return result >= 400 && result <= 499 ? KEL_SUBSCRIPTION_TERMINATE_CLIENT_ERROR
                                                  : KEL_SUBSCRIPTION_TERMINATE_OTHER_ERROR;
    }
}

void OnUnsubscribeAck(KelCmcpDialog *dialog, const KelCmcpReply *reply, KelTransaction *, KelBool) {
    KelCmcpSubscription *s = FromDialog(dialog);
    KelUint was;
    {
        KelMutexLocker lock(&s->stateMutex);
        was = s->state;
        s->state = kDone;
    }
    // Terminate got there first and has already removed the dialog.
    if (was == kDone) {
        return;
    }
    if (was == kUnsubscribing) {
        // Any reply counts as success, whatever its result code; only a missing one reports
        // failure.
        CallDeactivated(s, reply != nullptr);
    }
    RemoveDialog(s);
}

// Expects the state to be kUnsubscribing already, because OnUnsubscribeAck reports to the handler
// only from that state. On a failed send it ends the subscription without calling the handler; the
// caller passes the failure on.
KelBool Unsubscribe(KelCmcpSubscription *s) {
    KelCmcpUnsubscribe unsubscribe;
    KelCmcpCommandBody body;
    KelAllocator *allocator = s->stack->allocator;
    KelBool sent = false;
    if (KelCmcpUnsubscribeConstruct(&unsubscribe, s->resources.begin, KelVectorSize(&s->resources),
                                    KelStringGetCStr(&s->package), allocator) != nullptr) {
        if (KelCmcpCommandBodyConstructUnsubscribe(&body, &unsubscribe, allocator) != nullptr) {
            sent = KelCmcpDialogSendCommand(&s->dialog, &body, OnUnsubscribeAck) != nullptr;
            KelCmcpCommandBodyDestruct(&body);
        }
        KelCmcpUnsubscribeDestruct(&unsubscribe);
    }
    if (!sent) {
        End(s);
    }
    return sent;
}

void OnSubscribeAck(KelCmcpDialog *dialog, const KelCmcpReply *reply, KelTransaction *, KelBool timedOut) {
    KelCmcpSubscription *s = FromDialog(dialog);
    KelBool success = false;
    // Holds for a missing reply, and also for an OK reply that carries no remote tag: without a
    // timeout that one ends as BAD_RESPONSE. An error result replaces it below.
    KelUint reason = timedOut ? KEL_SUBSCRIPTION_TERMINATE_NO_RESPONSE : KEL_SUBSCRIPTION_TERMINATE_BAD_RESPONSE;
    if (reply != nullptr) {
        const KelInt result = *KelCmcpReplyGetResultAttribute(reply);
        const KelUint *tag = KelProtocolDialogIdGetRemote(KelProtocolHeaderInfoGetDialogId(KelCmcpReplyGetBase_(reply)));
        if (result == KEL_CMCP_OK && tag != nullptr) {
            success = true;
        } else if (result != KEL_CMCP_OK) {
            reason = ReasonOf(result);
        }
        if (success) {
            KelMutexLocker lock(&s->stateMutex);
            // Stored before the state leaves kSubscribing or kDeactivatePending, so the tag is in
            // place before an unsubscribe can be sent.
            KelCmcpDialogSetRemoteTag(dialog, *tag);
        }
    }
    // The decision is taken under the lock and carried out after it, since the handler and the
    // stack must not be called with `stateMutex` held. If Terminate has already set kDone, neither
    // branch applies and nothing more happens.
    enum { kNothing, kUnsubscribe, kDeactivatedFailed, kTerminated } action = kNothing;
    KelBool removeDialog = false;
    {
        KelMutexLocker lock(&s->stateMutex);
        if (s->state == kDeactivatePending) {
            s->state = success ? kUnsubscribing : kDone;
            action = success ? kUnsubscribe : kDeactivatedFailed;
        } else if (s->state == kSubscribing) {
            if (success) {
                s->state = kActive;
            } else {
                s->state = kDone;
                if (s->notifyCount > 0) {
                    // The running notify's handler call must end first.
                    s->terminatePending = true;
                    s->terminateReason = reason;
                    action = kNothing;
                } else {
                    action = kTerminated;
                }
                removeDialog = true;
            }
        }
    }
    switch (action) {
        case kUnsubscribe:
            if (!Unsubscribe(s)) {
                // No caller is waiting for a return value here, so the failed send has to reach
                // the handler as a failed deactivation.
                CallDeactivated(s, false);
            }
            break;
        case kDeactivatedFailed:
            CallDeactivated(s, false);
            RemoveDialog(s);
            break;
        case kTerminated: CallTerminated(s, reason); break;
        case kNothing: break;
    }
    if (removeDialog) {
        RemoveDialog(s);  // the response context still holds the owner
    }
}

KelBool Activate(KelSubscription *i) {
    KelCmcpSubscription *s = FromInterface(i);
    {
        KelMutexLocker lock(&s->stateMutex);
        if (s->state != kIdle) {
            return false;
        }
        // Set before sending, because the answer may be handled before the send returns, and
        // OnSubscribeAck ignores a subscription that is still idle.
        s->state = kSubscribing;
    }
    KelAllocator *allocator = s->stack->allocator;
    KelCmcpSubscribe subscribe;
    KelCmcpCommandBody body;
    KelBool sent = false;
    if (KelCmcpSubscribeConstruct(&subscribe, s->resources.begin, KelVectorSize(&s->resources),
                                  KelStringGetCStr(&s->package), kSubscribeDuration, allocator) != nullptr) {
        if (KelCmcpCommandBodyConstructSubscribe(&body, &subscribe, allocator) != nullptr) {
            sent = KelCmcpDialogSendCommand(&s->dialog, &body, OnSubscribeAck) != nullptr;
            KelCmcpCommandBodyDestruct(&body);
        }
        KelCmcpSubscribeDestruct(&subscribe);
    }
    if (!sent) {
        // A failed start is final: the state becomes kDone, and a second Activate returns false.
        End(s);
    }
    return sent;
}

KelBool Deactivate(KelSubscription *i) {
    KelCmcpSubscription *s = FromInterface(i);
    {
        KelMutexLocker lock(&s->stateMutex);
        if (s->state == kSubscribing) {
            s->state = kDeactivatePending;
            // True only means accepted; the outcome follows through subscriptionDeactivated.
            return true;
        }
        if (s->state != kActive) {
            return false;
        }
        s->state = kUnsubscribing;
    }
    return Unsubscribe(s);
}

// Ends the subscription locally and sends nothing to the peer. Answers and notifies that arrive
// later find kDone and are dropped.
void Terminate(KelSubscription *i) {
    KelCmcpSubscription *s = FromInterface(i);
    KelUint was;
    {
        KelMutexLocker lock(&s->stateMutex);
        was = s->state;
        s->state = kDone;
    }
    {
        // Waits for a handler call in progress on another thread; after that the handler is not
        // called again.
        KelMutexLocker lock(&s->handlerMutex);
        s->handler = nullptr;
    }
    if (was != kDone) {
        RemoveDialog(s);
    }
}

void ProcessCommand(KelCmcpDialog *dialog, const char *, const KelCmcpCommand *command, KelCmcpReply *reply) {
    KelCmcpSubscription *s = FromDialog(dialog);
    const KelCmcpNotify *notify = KelCmcpCommandGetNotify(command);
    if (KelCmcpCommandBodyGetSelector(KelCmcpCommandGetCommandBody(command)) != KELCMCPCOMMANDBODY_notify ||
        notify == nullptr) {
        KelCmcpReplySetResultAttribute(reply, KEL_CMCP_PROTOCOL_VIOLATION);
        return;
    }
    {
        KelMutexLocker lock(&s->stateMutex);
        // A notify may overtake the answer to the subscribe, so kSubscribing is accepted as well.
        if (s->state != kSubscribing && s->state != kActive) {
            return;  // ignored; the reply stays 200
        }
        const char *eTag = KelCmcpNotifyGetETag(notify);
        KelStringAssignCStr(&s->eTag, eTag != nullptr ? eTag : "");
        // Counted before `handlerMutex` is taken, so a failed subscribe answer arriving in between
        // cannot report termination ahead of this notify.
        ++s->notifyCount;
    }
    KelInt code = KEL_SUBSCRIPTION_NOTIFY_HANDLED;
    {
        KelMutexLocker lock(&s->handlerMutex);
        if (s->handler != nullptr) {
            const char *event = KelCmcpNotifyGetEvent(notify);
            const char *resource = KelCmcpNotifyGetResource(notify);
            code = s->handler->plugIn->notify(s->handler, &s->subscription, resource != nullptr ? resource : "",
                                              event != nullptr ? event : "");
        }
    }
    switch (code) {
        case KEL_SUBSCRIPTION_NOTIFY_HANDLED: break;
        case KEL_SUBSCRIPTION_NOTIFY_NOT_MINE: KelCmcpReplySetResultAttribute(reply, KEL_CMCP_UNKNOWN_PACKAGE); break;
        case KEL_SUBSCRIPTION_NOTIFY_BAD_BODY:
            KelCmcpReplySetResultAttribute(reply, KEL_CMCP_PACKAGE_SYNTAX_ERROR);
            break;
        default: KelCmcpReplySetResultAttribute(reply, KEL_CMCP_MISC_SERVER_ERROR); break;
    }
    KelBool terminate = false;
    KelUint reason = 0;
    {
        KelMutexLocker lock(&s->stateMutex);
        // With several notifies running, only the last to finish reports; clearing the flag keeps
        // it to one report.
        if (--s->notifyCount == 0 && s->terminatePending) {
            s->terminatePending = false;
            terminate = true;
            reason = s->terminateReason;
        }
    }
    if (terminate) {
        CallTerminated(s, reason);
    }
}

void Delete(KelReferenceCountedObject *object) {
    auto *s = reinterpret_cast<KelCmcpSubscription *>(reinterpret_cast<char *>(object) -
                                                      offsetof(KelCmcpSubscription, reference));
    // Read out first, as it is needed after the object's own fields are gone.
    KelAllocator *allocator = s->stack->allocator;
    KelStringDestruct(&s->eTag);
    KelVectorDestruct(&s->resources);
    KelStringDestruct(&s->package);
    KelCmcpDialogDestruct(&s->dialog);
    KelMutexDestruct(&s->handlerMutex);
    KelMutexDestruct(&s->stateMutex);
    KelAllocatorDeallocate(allocator, s, sizeof(*s));
}

// Filled by position, so the order must match the fields of the plug-in struct.
const KelSubscriptionPlugIn kPlugIn = {Activate, Deactivate, Terminate};
const KelCmcpDialogPlugIn kDialogPlugIn = {ProcessCommand};

}  // namespace

// Returns an idle subscription holding one reference for the caller, or null. Null `resources`
// gives an empty list.
KelCmcpSubscription *KelCmcpSubscriptionCreate(KelUint32 localTag, KelRemoteEntity *remote, const char *package,
                                               const KelVector_KelString *resources,
                                               KelSubscriptionEventHandler *handler, KelCmcpSignalingStack *stack) {
    KelAllocator *allocator = stack->allocator;
    auto *s = static_cast<KelCmcpSubscription *>(KelAllocatorAllocate(allocator, sizeof(KelCmcpSubscription)));
    if (s == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&s->stateMutex) == nullptr) {
        KelAllocatorDeallocate(allocator, s, sizeof(*s));
        return nullptr;
    }
    if (KelMutexConstruct(&s->handlerMutex) == nullptr) {
        KelMutexDestruct(&s->stateMutex);
        KelAllocatorDeallocate(allocator, s, sizeof(*s));
        return nullptr;
    }
    KelStringConstructDefault(&s->eTag, allocator);
    KelVectorConstructDefault(&s->resources, allocator);
    if (KelStringConstructCStr(&s->package, package, allocator) == nullptr) {
        KelStringDestruct(&s->eTag);
        KelMutexDestruct(&s->handlerMutex);
        KelMutexDestruct(&s->stateMutex);
        KelAllocatorDeallocate(allocator, s, sizeof(*s));
        return nullptr;
    }
    // Up to here a failure undoes each step by hand; from here on, dropping the reference runs
    // Delete.
    KelReferenceCountedObjectConstruct(&s->reference, Delete);
    s->subscription.reference = &s->reference;
    s->subscription.plugIn = &kPlugIn;
    s->stack = stack;
    KelCmcpDialogConstruct(&s->dialog, localTag, &s->reference, s, remote, stack, &kDialogPlugIn);
    s->state = kIdle;
    s->notifyCount = 0;
    s->terminatePending = false;
    s->terminateReason = 0;
    s->handler = handler;
    // Comes after the dialog and `stack` are set, because Delete uses both when this copy fails.
    if (resources != nullptr && KelVectorAssign(&s->resources, resources) == nullptr) {
        KelReferenceCountedObjectRemoveReference(&s->reference);
        return nullptr;
    }
    return s;
}
