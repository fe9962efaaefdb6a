/*
 * Sends a dialog's commands, turns each answer into one callback and keeps the dialog alive
 * through a refresh timer and a watchdog timer. KelScipDialogSendCommand packs callback and user
 * data into a context that ProcessResponse unpacks, reports and frees; refreshes take the same
 * path, with RefresherProcessResponse as callback. Answers of any kind set the refresher's alive
 * and postponed flags, which the timer callbacks read under its mutex. Register the refresh body
 * before starting the refresher. References go to the owner's count, so releasing one is the last
 * thing a function does with the dialog.
 */
#include "Kel/Scip/PlugIn/KelScipDialog.h"

#include <strings.h>

#include <atomic>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"

namespace {

// Zero in either value selects the default. Relaxed order is enough because each value stands
// alone: no other data is published through it.
std::atomic<KelTime> gRefreshInterval{0};
std::atomic<KelTime> gWatchdogPeriod{0};

KelTime WatchdogPeriod() {
    const KelTime period = gWatchdogPeriod.load(std::memory_order_relaxed);
    return period != 0 ? period : kelScipWatchdogPeriod;
}

// Everything a command's answer needs; one per command sent.
struct ResponseContext {
    // The context holds one owner reference for this pointer. ProcessResponse frees the context
    // and drops the reference; when the send fails, KelScipDialogSendCommand does both instead.
    KelScipDialog *dialog;
    KelScipCommandBodyEnums selector;
    KelScipDialogResponseCallback callback;
    void *userData;
};

const char *CommandName(KelScipCommandBodyEnums selector) {
    switch (selector) {
        case KELSCIPCOMMANDBODY_sessionInitiate: return "sessionInitiate";
        case KELSCIPCOMMANDBODY_sessionAnswer: return "sessionAnswer";
        case KELSCIPCOMMANDBODY_sessionAccept: return "sessionAccept";
        case KELSCIPCOMMANDBODY_sessionReject: return "sessionReject";
        case KELSCIPCOMMANDBODY_sessionTerminate: return "sessionTerminate";
        case KELSCIPCOMMANDBODY_sessionUpdate: return "sessionUpdate";
        case KELSCIPCOMMANDBODY_info: return "info";
        case KELSCIPCOMMANDBODY_subscribe: return "subscribe";
        case KELSCIPCOMMANDBODY_unsubscribe: return "unsubscribe";
        case KELSCIPCOMMANDBODY_notify: return "notify";
        case KELSCIPCOMMANDBODY_publish: return "publish";
        case KELSCIPCOMMANDBODY_genericCommand: return "genericCommand";
        default: return "unknown";
    }
}

// Clears active before stopping the timers, so a callback that takes the mutex afterwards finds
// the refresher inactive and does not re-arm. The timers are stopped outside the mutex, which
// their callbacks also take. Calling it on an inactive refresher is harmless: the flags stay as
// they are and the stops are repeated. It does not call refreshFailed.
void Deactivate(KelScipRefresher *r) {
    {
        KelMutexLocker lock(&r->mutex);
        if (r->active) {
            r->active = false;
            r->expires = 0;
        }
    }
    KelTimerStop(&r->watchdogTimer);
    KelTimerStop(&r->refreshTimer);
}

// Ends the refresher and tells the owner. The owner may let the dialog go
// inside the callback: nothing of the refresher is touched afterwards.
void Fail(KelScipRefresher *r) {
    KelScipDialog *dialog = r->dialog;
    Deactivate(r);
    if (r->refreshFailed != nullptr) {
        r->refreshFailed(dialog, dialog->remote);
    }
}

// Handles the answer to a refresh. A missing or unreadable answer does not end the dialog by
// itself; a result other than 200 does, at once, although ProcessResponse has already counted that
// answer as a sign of life.
void RefresherProcessResponse(KelScipDialog *dialog, const KelScipReply *reply, KelTransaction *, KelBool, void *) {
    if (reply == nullptr) {
        return;  // the watchdog decides
    }
    KelScipRefresher *r = &dialog->refresher;
    KelInt result = *KelScipReplyGetResultAttribute(reply);
    if (result == KEL_SCIP_OK) {
        KelMutexLocker lock(&r->mutex);
        r->alive = true;
        return;
    }
    {
        KelMutexLocker lock(&r->mutex);
        // A refusal that arrives after the refresher was stopped is ignored, so an owner that has
        // ended the refresh gets no failure callback for it.
        if (!r->active) {
            return;
        }
    }
    KEL_LOG_ERROR(kelScipSignalingLogCategory, "Terminating session on Refresh NACK (%s)",
                  KelScipResultCodeToStr(result));
    Fail(r);
}

// Sends a refresh when asked to and re-arms the refresh timer.
void Refresh(KelScipRefresher *r, KelBool send) {
    KelUint32 expires;
    {
        KelMutexLocker lock(&r->mutex);
        if (!r->active || r->refreshBody == nullptr) {
            return;
        }
        expires = r->expires;
    }
    if (send && KelScipDialogSendCommand(r->dialog, r->refreshBody, RefresherProcessResponse, nullptr) == nullptr) {
        KEL_LOG_ERROR(kelScipSignalingLogCategory, "Terminating session on Refresh send failure");
        Fail(r);
        return;
    }
    KelTimerStop(&r->refreshTimer);
    const KelTime interval = gRefreshInterval.load(std::memory_order_relaxed);
    // Times are in nanoseconds: an expiry of 60 gives 60 * 1000000000 / 2, or 30 s. Multiplying
    // before halving keeps odd expiries exact (5 gives 2.5 s), and even the largest 32-bit expiry,
    // about 4.29e18 after the multiplication, fits a signed 64-bit value.
    KelTimerStart(&r->refreshTimer, interval != 0 ? interval : static_cast<KelTime>(expires) * 1000000000LL / 2);
}

void RefreshTimerExpired(KelTimer *, void *userData) {
    auto *r = static_cast<KelScipRefresher *>(userData);
    // The owner may be on its way out on another thread; then its
    // destruction waits for this callback, which must not revive it.
    if (!KelScipDialogTryAddReference_(r->dialog)) {
        return;
    }
    KelScipDialog *dialog = r->dialog;
    KelBool send;
    {
        KelMutexLocker lock(&r->mutex);
        // Postponed skips the send, not the cycle. Starting with the flag clear, an expiry of 20
        // and the 30 s watchdog: the refresh at 10 s is sent and its answer sets postponed, the
        // one at 20 s sends nothing, and the watchdog at 30 s clears the flag so that sending
        // resumes.
        send = r->active && !r->postponed;
    }
    Refresh(r, send);
    // Released last: the failure callback inside Refresh may drop the owner's other references,
    // and this one keeps the refresher's memory valid until here.
    KelScipDialogRemoveReference(dialog);
}

// Each check consumes the alive flag, so the dialog fails at the first check with no traffic since
// the one before. With checks at 30 s and 60 s and the last traffic at 1 s, the first check clears
// the flag and the second fails, 59 s after that traffic.
void WatchdogTimerExpired(KelTimer *, void *userData) {
    auto *r = static_cast<KelScipRefresher *>(userData);
    if (!KelScipDialogTryAddReference_(r->dialog)) {
        return;
    }
    KelScipDialog *dialog = r->dialog;
    KelBool fail = false;
    {
        KelMutexLocker lock(&r->mutex);
        if (r->active) {
            if (r->alive) {
                r->alive = false;
                r->postponed = false;
                // Re-armed while the mutex is held: Deactivate clears active under the same mutex
                // and stops the timer afterwards, so it also stops a timer started here. Re-arming
                // after the unlock could leave the watchdog running on a stopped refresher.
                KelTimerStart(&r->watchdogTimer, WatchdogPeriod());
            } else {
                fail = true;
            }
        }
    }
    // Fail runs after the unlock because Deactivate takes the same mutex and the owner's callback
    // may call back into the dialog.
    if (fail) {
        KEL_LOG_ERROR(kelScipSignalingLogCategory, "Terminating session on watchdog expiry");
        Fail(r);
    }
    KelScipDialogRemoveReference(dialog);
}

// Runs once per sent command, with a null response when none arrived. An empty text, an unparsable
// one, a failed version check, content that is not a reply list and an empty list all end in the
// "Bogus" branch, where the callback gets a null reply and timedOut false.
KelBool ProcessResponse(KelTransaction *transaction, const KelResponse *response, void *context) {
    auto *c = static_cast<ResponseContext *>(context);
    KelScipDialog *dialog = c->dialog;
    const KelUint32 id = transaction != nullptr ? KelTransactionGetId(transaction) : 0;
    KelScipReplies *replies = nullptr;
    if (response != nullptr) {
        const char *text = KelResponseGetUnparsed(response);
        if (text != nullptr && text[0] != '\0') {
            replies = KelScipRepliesCreateFromXml(text, dialog->stack->messageAllocator);
            KEL_LOG_AT_(KEL_LOG_LEVEL_RECEIVED, kelScipSignalingLogCategory, "%s", text);
        }
    }
    const KelScipReply *first = nullptr;
    if (replies != nullptr && KelScipRepliesCheckVersion(replies)) {
        const KelScipRepliesContent *content = KelScipRepliesGetRepliesContent(replies);
        if (KelScipRepliesContentGetSelector(content) == KELSCIPREPLIESCONTENT_reply &&
            KelVectorSize(KelScipRepliesContentGetReplyConst(content)) != 0) {
            // Points into replies, which is destroyed after the callback returns: a callback must
            // copy what it wants to keep.
            first = KelScipRepliesContentGetReplyConst(content)->begin;
        }
    }
    if (first != nullptr) {
        {
            // The flags are set before the callback runs, so a callback that stops or fails the
            // refresher has the last word. A reply with an error code counts as traffic too, since
            // it shows that the peer is there.
            KelMutexLocker lock(&dialog->refresher.mutex);
            dialog->refresher.alive = true;
            dialog->refresher.postponed = true;
        }
        KelScipSignalingStackLogReplies_(replies, id, c->selector, false);
        if (c->callback != nullptr) {
            c->callback(dialog, first, transaction, false, c->userData);
        }
    } else {
        KEL_LOG_ERROR(kelScipSignalingLogCategory, "%s response received for %s. (Request %u)",
                      response != nullptr ? "Bogus" : "No", CommandName(c->selector), id);
        if (c->callback != nullptr) {
            c->callback(dialog, nullptr, transaction, response == nullptr, c->userData);
        }
    }
    if (replies != nullptr) {
        KelScipRepliesDestroy(replies);
    }
    // The allocator is read from the dialog and the context freed before the reference goes, since
    // dropping it may destroy the dialog.
    KelAllocator *allocator = dialog->objectAllocator;
    KelAllocatorDeallocate(allocator, c, sizeof(*c));
    KelScipDialogRemoveReference(dialog);
    return true;
}

}  // namespace

const char *KelScipResultCodeToStr(KelInt code) {
    switch (code) {
        case 200: return "OK";
        case 400: return "Misc. Client Error";
        case 401: return "Version not supported";
        case 402: return "Protocol violation";
        case 403: return "Permission denied";
        case 404: return "Unknown dialog";
        case 405: return "Dialog terminating";
        case 407: return "Invalid state";
        case 408: return "Interval too brief";
        case 420: return "Capabilities not supported";
        case 421: return "Update already in progress";
        case 470: return "Unknown package";
        case 471: return "Package syntax error";
        case 472: return "Unknown resource";
        case 500: return "Misc. server error";
        case 501: return "Not implemented";
        case 502: return "Shutting down";
        case 503: return "Out of resources";
        case 504: return "No cryptographic support";
        case 520: return "Busy";
        case 521: return "Glare";
        default: return "Unknown error";
    }
}

// The owner is stored without taking a reference: the dialog is embedded in it, and a reference to
// itself would keep it from ever reaching 0. The timers and the refresher keep pointers into the
// dialog, so it must not be moved or copied once constructed.
KelScipDialog *KelScipDialogConstruct(KelScipDialog *d, KelUint32 localTag, KelReferenceCountedObject *owner,
                                      void *ownerObject,
                                      KelRemoteEntity *remote, KelScipSignalingStack *stack,
                                      const KelScipDialogPlugIn *plugIn) {
    d->localTag = localTag;
    d->remoteTag.store(0);
    d->owner = owner;
    d->ownerObject = ownerObject;
    d->remote = remote;
    d->stack = stack;
    d->plugIn = plugIn;
    d->objectAllocator = stack->objectAllocator;
    KelScipRefresher *r = &d->refresher;
    r->expires = 0;
    r->active = false;
    r->alive = false;
    r->postponed = false;
    r->dialog = d;
    r->refreshFailed = nullptr;
    r->refreshBody = nullptr;
    // Each failure from here on undoes the steps before it in reverse order. The remote entity's
    // reference is taken only after the last step that can fail, so after a null return nothing is
    // held and KelScipDialogDestruct must not be called.
    if (KelMutexConstruct(&r->mutex) == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&d->uriMutex) == nullptr) {
        KelMutexDestruct(&r->mutex);
        return nullptr;
    }
    if (KelTimerConstruct(&r->refreshTimer, RefreshTimerExpired, r, stack->timerManager) == nullptr) {
        KelMutexDestruct(&d->uriMutex);
        KelMutexDestruct(&r->mutex);
        return nullptr;
    }
    if (KelTimerConstruct(&r->watchdogTimer, WatchdogTimerExpired, r, stack->timerManager) == nullptr) {
        KelTimerDestruct(&r->refreshTimer);
        KelMutexDestruct(&d->uriMutex);
        KelMutexDestruct(&r->mutex);
        return nullptr;
    }
    KelStringConstructDefault(&d->localUri, stack->objectAllocator);
    d->openedByPeer = false;
    KelStringConstructDefault(&d->peerUri, stack->objectAllocator);
    d->hasPeerSource = false;
    KelRemoteEntityAddReference(remote);
    return d;
}

void KelScipDialogBindToOpener_(KelScipDialog *d) {
    d->openedByPeer = true;
    // peerSource holds an address only when this is true.
    d->hasPeerSource = KelRemoteEntityGetPeerAddress(d->remote, &d->peerSource);
}

// openedByPeer stays false from construction, which makes KelScipDialogIsFromPeer_ compare URIs.
// Until a URI is stored here, that check turns down every sender.
KelBool KelScipDialogBindToUri_(KelScipDialog *d, const char *uri) {
    return uri != nullptr && KelStringAssignCStr(&d->peerUri, uri) != nullptr;
}

namespace {

// Null counts as empty text: two absent parts match, while an absent part does not match "TCP".
bool SameText(const char *a, const char *b, bool anyCase) {
    a = a != nullptr ? a : "";
    b = b != nullptr ? b : "";
    return (anyCase ? strcasecmp(a, b) : std::strcmp(a, b)) == 0;
}

}  // namespace

// A dialog the peer opened is matched by the identity of the remote entity alone, without looking
// at from. For one opened here, a missing or unparsable URI on either side means no match. Port 0
// acts as a wildcard: 5060 matches 0 but not 5061.
KelBool KelScipDialogIsFromPeer_(KelScipDialog *d, KelRemoteEntity *remote, const char *from) {
    if (d->openedByPeer) {
        return remote == d->remote;
    }
    if (remote->transport != d->remote->transport || from == nullptr || d->peerUri.length == 0) {
        return false;
    }
    KelUri sender;
    if (KelUriConstructCStr(&sender, from, d->objectAllocator) == nullptr) {
        return false;
    }
    KelUri peer;
    if (KelUriConstructStr(&peer, &d->peerUri, d->objectAllocator) == nullptr) {
        KelUriDestruct(&sender);
        return false;
    }
    const KelUint32 senderPort = KelUriGetPort(&sender);
    const KelUint32 peerPort = KelUriGetPort(&peer);
    // The answer may come from another user at the dialled address (a
    // conference focus answers for its rooms), so the user part is not
    // compared: the peer is the endpoint at that host, port and transport.
    const bool same = SameText(KelUriGetScheme(&sender), KelUriGetScheme(&peer), true) &&
                      SameText(KelUriGetHost(&sender), KelUriGetHost(&peer), true) &&
                      SameText(KelUriGetTransportParam(&sender), KelUriGetTransportParam(&peer), true) &&
                      (senderPort == 0 || peerPort == 0 || senderPort == peerPort);
    KelUriDestruct(&peer);
    KelUriDestruct(&sender);
    return same;
}

void KelScipDialogDestruct(KelScipDialog *d) {
    KelScipRefresher *r = &d->refresher;
    KelStringDestruct(&d->localUri);
    KelStringDestruct(&d->peerUri);
    // The timers go before the mutexes and the refresh body, which their callbacks use. A callback
    // that starts this late fails to add a reference and leaves without touching them.
    KelTimerDestruct(&r->watchdogTimer);
    KelTimerDestruct(&r->refreshTimer);
    KelMutexDestruct(&r->mutex);
    KelMutexDestruct(&d->uriMutex);
    if (r->refreshBody != nullptr) {
        KelScipCommandBodyDestruct(r->refreshBody);
        KelAllocatorDeallocate(d->objectAllocator, r->refreshBody, sizeof(KelScipCommandBody));
    }
    KelRemoteEntityRemoveReference(d->remote);
}

KelTransaction *KelScipDialogSendCommand(KelScipDialog *d, const KelScipCommandBody *body,
                                         KelScipDialogResponseCallback callback, void *userData) {
    const KelScipCommandBodyEnums selector = KelScipCommandBodyGetSelector(body);
    const KelUint32 remoteTag = d->remoteTag.load();
    // A zero tag means the peer's tag is not yet learnt. Only the three commands that can open a
    // dialog may go out without it.
    if (remoteTag == 0 && selector != KELSCIPCOMMANDBODY_sessionInitiate && selector != KELSCIPCOMMANDBODY_subscribe &&
        selector != KELSCIPCOMMANDBODY_publish) {
        KEL_LOG_ERROR(kelScipSignalingLogCategory, "%s missing remote dialog ID", CommandName(selector));
        return nullptr;
    }
    KelAllocator *allocator = d->stack->messageAllocator;
    KelString from;
    {
        // The text is copied under the lock because KelScipDialogSetLocalUri may rewrite it from
        // another thread; the send then works on the copy with the lock released.
        KelMutexLocker lock(&d->uriMutex);
        if (KelStringConstructCStr(&from,
                                   d->localUri.length != 0 ? KelStringGetCStr(&d->localUri)
                                                           : KelRemoteEntityGetLocalUri(d->remote),
                                   allocator) == nullptr) {
            return nullptr;
        }
    }
    KelProtocolDialogId id;
    KelScipCommand command;
    KelBool built = KelProtocolDialogIdConstruct(&id, d->localTag, allocator) != nullptr;
    if (built && remoteTag != 0) {
        KelProtocolDialogIdSetRemote(&id, remoteTag);
    }
    built = built && KelScipCommandConstruct(&command, &id, body, allocator) != nullptr;
    KelTransaction *transaction = nullptr;
    if (built) {
        auto *context = static_cast<ResponseContext *>(KelAllocatorAllocate(d->objectAllocator, sizeof(ResponseContext)));
        if (context != nullptr) {
            *context = {d, selector, callback, userData};
            // Taken before the send: the answer may be handled on another thread before the send
            // returns, and ProcessResponse would then drop a reference that had not been added.
            KelScipDialogAddReference(d);
            transaction = KelScipSignalingStackSendCommands_(d->stack, KelStringGetCStr(&from), d->remote, &command, 1,
                                                             ProcessResponse, context);
            if (transaction == nullptr) {
                KelAllocatorDeallocate(d->objectAllocator, context, sizeof(ResponseContext));
                KelScipDialogRemoveReference(d);
            }
        }
        KelScipCommandDestruct(&command);
    }
    KelProtocolDialogIdDestruct(&id);
    KelStringDestruct(&from);
    return transaction;
}

void KelScipDialogProcessCommand(KelScipDialog *d, const char *from, const KelScipCommand *command,
                                 KelScipReply *reply) {
    if (d->plugIn == nullptr || d->plugIn->processCommand == nullptr) {
        // A dialog that only sends (a publication) takes no commands.
        KelScipReplySetResultAttribute(reply, KEL_SCIP_MISC_CLIENT_ERROR);
        return;
    }
    d->plugIn->processCommand(d, from, command, reply);
}

// The dialog has no count of its own; a reference to it is a reference to the object that embeds
// it.
void KelScipDialogAddReference(KelScipDialog *d) { KelReferenceCountedObjectAddReference(d->owner); }

void KelScipDialogRemoveReference(KelScipDialog *d) { KelReferenceCountedObjectRemoveReference(d->owner); }

// A plain increment could raise a count of 0 to 1 and hand out an object already being destroyed.
// The exchange succeeds only if the count is still the value that was tested, say 1 becoming 2; on
// failure it reloads count and the loop tests again, leaving with false at 0.
KelBool KelScipDialogTryAddReference_(KelScipDialog *d) {
    KelInt32 count = d->owner->referenceCount.load();
    while (count > 0) {
        if (d->owner->referenceCount.compare_exchange_weak(count, count + 1)) {
            return true;
        }
    }
    return false;
}

KelBool KelScipDialogSetLocalUri(KelScipDialog *d, const KelUri *uri) {
    KelMutexLocker lock(&d->uriMutex);
    // Emptied first because the URI is appended: otherwise a second call would run the old and new
    // URIs together.
    KelStringAssignCStr(&d->localUri, "");
    return KelUriAppendToString(uri, &d->localUri);
}

// The first call allocates the body copy, later ones assign over it, and KelScipDialogDestruct
// frees it. The callback is replaced before the body is copied, so it is in place even when false
// is returned.
KelBool KelScipDialogRegisterRefreshFailedCallback(KelScipDialog *d, const KelScipCommandBody *body,
                                                   KelScipDialogRefreshFailedCallback callback) {
    KelScipRefresher *r = &d->refresher;
    KelMutexLocker lock(&r->mutex);
    r->refreshFailed = callback;
    if (r->refreshBody == nullptr) {
        auto *copy = static_cast<KelScipCommandBody *>(KelAllocatorAllocate(d->objectAllocator, sizeof(KelScipCommandBody)));
        if (copy == nullptr) {
            return false;
        }
        if (KelScipCommandBodyConstructCopy(copy, body) == nullptr) {
            KelAllocatorDeallocate(d->objectAllocator, copy, sizeof(KelScipCommandBody));
            return false;
        }
        r->refreshBody = copy;
    } else if (KelScipCommandBodyAssign(r->refreshBody, body) == nullptr) {
        return false;
    }
    return true;
}

void KelScipDialogStartRefresh(KelScipDialog *d, KelUint32 expires) {
    KelScipRefresher *r = &d->refresher;
    {
        KelMutexLocker lock(&r->mutex);
        if (r->active) {
            return;
        }
        r->active = true;
        r->expires = expires;
    }
    // Arms the refresh timer without sending: with an expiry of 60 the first refresh is due after
    // 30 s.
    Refresh(r, false);
    // The alive flag is not set here. Unless an answer or KelScipDialogPostponeRefresh has set it
    // by the first check, that check ends the dialog.
    KelTimerStart(&r->watchdogTimer, WatchdogPeriod());
}

// The refresh body and callback are kept, so the refresher can be started again.
void KelScipDialogStopRefresh(KelScipDialog *d) { Deactivate(&d->refresher); }

void KelScipDialogSetRefreshTimings_(KelTime interval, KelTime watchdogPeriod) {
    gRefreshInterval.store(interval, std::memory_order_relaxed);
    gWatchdogPeriod.store(watchdogPeriod, std::memory_order_relaxed);
}

// Leaves the timers alone: the refresh timer still fires, sends nothing while postponed is set and
// re-arms itself.
void KelScipDialogPostponeRefresh(KelScipDialog *d) {
    KelMutexLocker lock(&d->refresher.mutex);
    d->refresher.alive = true;
    d->refresher.postponed = true;
}
