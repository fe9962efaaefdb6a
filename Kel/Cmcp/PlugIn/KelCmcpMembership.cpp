/*
 * Runs one endpoint's membership of a conference from Join to its end and turns replies, focus
 * commands and package notifies into handler events. Each step decides and changes the state under
 * stateMutex, then sends, reports or removes the dialog after unlocking. A join is sent,
 * acknowledged with the focus's tag, then accepted or rejected; acceptance activates the
 * subscriptions whose notifies carry the roster, selection and meshes. Leaving counts down the
 * outstanding completions. Events pass through Report, which lets one thread at a time call the
 * handler, in queue order.
 */
#include "Kel/Cmcp/PlugIn/KelCmcpMembership.h"

#include <new>

#include "Kel/Cmcp/KelMeshPackage.h"
#include "Kel/Cmcp/KelParticipantPackage.h"
#include "Kel/Cmcp/KelSelectedParticipantPackage.h"
#include "Kel/Cmcp/PlugIn/KelCmcpSignalingStack.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Signaling/KelProtocolConversions.h"

// One event for the handler; the fields its kind uses.
struct KelCmcpMembershipEvent {
    // CallHandler maps each kind to one handler entry. A new kind needs a case there, or its
    // events are freed without being delivered.
    enum Kind : KelUint {
        kJoinCompleted = 0,
        kLeaveCompleted = 1,
        kTerminated = 2,
        kSetRoster = 3,
        kModifyRoster = 4,
        kSelectedParticipantsChanged = 5,
        kSetMeshes = 6,
        kModifyMeshes = 7,
        kGenericDataReceived = 8,
    };
    Kind kind;
    KelUint value;  // join result, leave outcome or termination reason
    // For kSetRoster this is the one list handed to the handler.
    KelVector_KelPerson joined;
    KelVector_KelPerson updated;
    KelVector_KelUri left;  // also the selected participants
    // For kSetMeshes this is the one list handed to the handler.
    KelVector_KelMesh addedMeshes;
    KelVector_KelMesh updatedMeshes;
    KelVector_KelString removedMeshes;
    KelString texts[4];  // source, destination, protocol, content
    // Kept in the event so that DeleteEvent works without the membership.
    KelAllocator *allocator;
};

namespace {

using Event = KelCmcpMembershipEvent;

// Join moves kIdle to kJoining, a 200 reply with a tag gives kJoinAcknowledged, and the focus's
// accept gives kJoined. kLeavePending means Leave was called while the join was still unanswered.
// kLeaving waits for completions. kEnded is final: no transition leads out of it. The accept may
// overtake the reply, so kJoining can go straight to kJoined.
enum : KelUint {
    kIdle = 0,
    kJoining = 1,
    kJoinAcknowledged = 2,
    kLeavePending = 3,
    kJoined = 4,
    kLeaving = 5,
    kEnded = 6,
};

// The dynamic-video generation ids a SetDynamicVideo can name.
constexpr KelSizeT kGenerationSlots = 96;
// The event ring's first size.
constexpr KelSizeT kQueueInitialCapacity = 32;

// The membership, subscription handler and reference count are embedded in KelCmcpMembership, so
// the enclosing object is found by subtracting the member's offset. This holds only for pointers
// to those embedded members.
KelCmcpMembership *FromInterface(KelMembership *m) {
    return reinterpret_cast<KelCmcpMembership *>(reinterpret_cast<char *>(m) - offsetof(KelCmcpMembership, membership));
}
KelCmcpMembership *FromDialog(KelCmcpDialog *d) { return static_cast<KelCmcpMembership *>(d->ownerObject); }
KelCmcpMembership *FromSubscriptionHandler(KelSubscriptionEventHandler *h) {
    return reinterpret_cast<KelCmcpMembership *>(reinterpret_cast<char *>(h) -
                                                 offsetof(KelCmcpMembership, subscriptionHandler));
}

KelAllocator *AllocatorOf(const KelCmcpMembership *m) { return m->stack->allocator; }

// Returns null when memory runs out. Otherwise the caller owns the event until it passes it to
// Report, which frees it on every path.
Event *NewEvent(KelCmcpMembership *m, Event::Kind kind, KelUint value = 0) {
    KelAllocator *allocator = AllocatorOf(m);
    auto *e = static_cast<Event *>(KelAllocatorAllocate(allocator, sizeof(Event)));
    if (e == nullptr) {
        return nullptr;
    }
    e->kind = kind;
    e->value = value;
    e->allocator = allocator;
    // All lists and texts are constructed whatever the kind, so DeleteEvent can destruct them
    // without looking at it.
    KelVectorConstructDefault(&e->joined, allocator);
    KelVectorConstructDefault(&e->updated, allocator);
    KelVectorConstructDefault(&e->left, allocator);
    KelVectorConstructDefault(&e->addedMeshes, allocator);
    KelVectorConstructDefault(&e->updatedMeshes, allocator);
    KelVectorConstructDefault(&e->removedMeshes, allocator);
    for (KelString &t : e->texts) {
        KelStringConstructDefault(&t, allocator);
    }
    return e;
}

void DeleteEvent(Event *e) {
    for (KelString &t : e->texts) {
        KelStringDestruct(&t);
    }
    KelVectorDestruct(&e->removedMeshes);
    KelVectorDestruct(&e->updatedMeshes);
    KelVectorDestruct(&e->addedMeshes);
    KelVectorDestruct(&e->left);
    KelVectorDestruct(&e->updated);
    KelVectorDestruct(&e->joined);
    KelAllocatorDeallocate(e->allocator, e, sizeof(Event));
}

// Makes an absent text and an empty one look the same to the handler: both arrive as null.
const char *NullIfEmpty(const KelString *s) { return s->length == 0 ? nullptr : KelStringGetCStr(s); }

void CallHandler(KelCmcpMembership *m, const Event *e) {
    // Held for the whole callback. Terminate needs the same mutex to clear the handler, so it
    // waits for a running call, and calls that come after it find null and return.
    KelMutexLocker lock(&m->handlerMutex);
    KelMembershipHandler *h = m->handler;
    if (h == nullptr) {
        return;
    }
    const KelMembershipHandlerPlugIn *p = h->plugIn;
    KelMembership *self = &m->membership;
    switch (e->kind) {
        case Event::kJoinCompleted: p->joinCompleted(h, self, e->value); break;
        case Event::kLeaveCompleted: p->leaveCompleted(h, self, e->value != 0); break;
        case Event::kTerminated: p->terminated(h, self, e->value); break;
        case Event::kSetRoster: p->setRoster(h, self, &e->joined); break;
        case Event::kModifyRoster: p->modifyRoster(h, self, &e->joined, &e->updated, &e->left); break;
        case Event::kSelectedParticipantsChanged:
            // The selection, mesh and generic data entries are optional and tested for null. The
            // five entries above are called untested, so a handler must supply them.
            if (p->selectedParticipantsChanged != nullptr) {
                p->selectedParticipantsChanged(h, self, e->left.begin, KelVectorSize(&e->left));
            }
            break;
        case Event::kSetMeshes:
            if (p->setMeshes != nullptr) {
                p->setMeshes(h, self, &e->addedMeshes);
            }
            break;
        case Event::kModifyMeshes:
            if (p->modifyMeshes != nullptr) {
                p->modifyMeshes(h, self, &e->addedMeshes, &e->updatedMeshes, &e->removedMeshes);
            }
            break;
        case Event::kGenericDataReceived:
            if (p->genericDataReceived != nullptr) {
                // Source and destination may arrive as null; protocol and content are passed as
                // text even when empty.
                p->genericDataReceived(h, self, NullIfEmpty(&e->texts[0]), NullIfEmpty(&e->texts[1]),
                                       KelStringGetCStr(&e->texts[2]), KelStringGetCStr(&e->texts[3]));
            }
            break;
    }
}

// With the state mutex held: appends to the ring; false when it cannot grow.
KelBool Enqueue(KelCmcpMembership *m, Event *e) {
    if (m->queueCount == m->queueCapacity) {
        // Grows from nothing to 32 slots, then doubles. The old ring stays in place until the new
        // storage is there, so a failed growth loses no queued event.
        const KelSizeT capacity = m->queueCapacity == 0 ? kQueueInitialCapacity : m->queueCapacity * 2;
        auto *storage = static_cast<Event **>(KelAllocatorAllocate(AllocatorOf(m), capacity * sizeof(Event *)));
        if (storage == nullptr) {
            return false;
        }
        // Unrolls the ring so that the oldest event lands in slot 0. With 32 slots full and
        // queueRead at 5, old slot 5 moves to 0 and old slot 4 moves to 31. The new event then
        // goes into slot 32.
        for (KelSizeT i = 0; i < m->queueCount; ++i) {
            storage[i] = m->queue[(m->queueRead + i) % m->queueCapacity];
        }
        if (m->queue != nullptr) {
            KelAllocatorDeallocate(AllocatorOf(m), m->queue, m->queueCapacity * sizeof(Event *));
        }
        m->queue = storage;
        m->queueCapacity = capacity;
        m->queueRead = 0;
    }
    // The write position wraps round: capacity 32, read position 30 and 4 queued events give (30 +
    // 4) % 32 = 2.
    m->queue[(m->queueRead + m->queueCount) % m->queueCapacity] = e;
    ++m->queueCount;
    return true;
}

// Hands the event to the handler now, or to the thread already delivering.
// With onlyJoined, an event that comes outside the joined state is dropped.
void Report(KelCmcpMembership *m, Event *e, KelBool onlyJoined) {
    // A failed NewEvent arrives here as null. The handler hears nothing, but the state change its
    // caller made stands.
    if (e == nullptr) {
        return;
    }
    {
        KelMutexLocker lock(&m->stateMutex);
        // Checked in the same locked section that queues the event. An event admitted here is
        // delivered even if the state changes while it waits.
        if (onlyJoined && m->state != kJoined) {
            DeleteEvent(e);
            return;
        }
        // Also the case when the handler itself, during a callback, causes a new event: it is
        // queued and delivered after that callback returns, not nested inside it.
        if (m->delivering) {
            if (!Enqueue(m, e)) {
                KEL_LOG_ERROR(kelCmcpSignalingLogCategory, "Membership event %u lost: no room to queue it",
                              static_cast<unsigned>(e->kind));
                DeleteEvent(e);
            }
            return;
        }
        m->delivering = true;
    }
    // This thread delivers until the queue is empty; the membership stays
    // alive meanwhile.
    KelReferenceCountedObjectAddReference(&m->reference);
    while (e != nullptr) {
        // Called without stateMutex, so the handler may call membership functions that take it.
        CallHandler(m, e);
        DeleteEvent(e);
        // Finding the queue empty and clearing delivering must be one locked step. Otherwise
        // another thread could queue an event between the two, and no thread would deliver it.
        KelMutexLocker lock(&m->stateMutex);
        if (m->queueCount == 0) {
            m->delivering = false;
            e = nullptr;
        } else {
            e = m->queue[m->queueRead];
            m->queueRead = (m->queueRead + 1) % m->queueCapacity;
            --m->queueCount;
        }
    }
    // May drop the last reference, so the membership is not touched after this.
    KelReferenceCountedObjectRemoveReference(&m->reference);
}

void RemoveDialog(KelCmcpMembership *m) { KelCmcpSignalingStackRemoveDialog_(m->stack, m->dialog.localTag); }

// After a failed send: the membership ends, unless something else moved it on
// meanwhile.
void EndIfStill(KelCmcpMembership *m, KelUint state) {
    {
        KelMutexLocker lock(&m->stateMutex);
        // Replies and focus commands arrive on other threads, so the state may have changed since
        // the send failed. Whoever changed it is then responsible for ending the membership.
        if (m->state != state) {
            return;
        }
        m->state = kEnded;
    }
    // No event is reported here; the caller of Join or Leave learns of the failure from the false
    // result.
    RemoveDialog(m);
}

// Takes one completion of a leave: a subscription that has been deactivated, or the answer to the
// leave command. The last one ends the membership and reports the outcome.
void LeaveCompletion(KelCmcpMembership *m, KelBool succeeded) {
    KelBool done = false;
    KelBool outcome = false;
    {
        KelMutexLocker lock(&m->stateMutex);
        if (!succeeded) {
            // One failure is enough: later successes do not set the flag back, so the handler
            // hears true only if all completions succeeded.
            m->leaveSucceeded = false;
        }
        if (m->pendingLeaveCount > 0) {
            --m->pendingLeaveCount;
        }
        // The state moves to kEnded in the same locked step as the test, so only one thread
        // reports and removes the dialog. After Terminate the state is already kEnded, and late
        // completions just count down.
        if (m->pendingLeaveCount == 0 && m->state == kLeaving) {
            m->state = kEnded;
            done = true;
            outcome = m->leaveSucceeded;
        }
    }
    if (done) {
        Report(m, NewEvent(m, Event::kLeaveCompleted, outcome), false);
        RemoveDialog(m);
    }
}

// Builds a command body, sends it and destructs it again. The builder returns true only when it
// has constructed the body; after false there is nothing to destruct. With a null callback the
// result tells only whether the command was sent, not how the focus answered.
template <typename Build>
KelTransaction *SendBody(KelCmcpMembership *m, Build build, KelCmcpDialogResponseCallback callback) {
    KelCmcpCommandBody body;
    if (!build(&body)) {
        return nullptr;
    }
    KelTransaction *request = KelCmcpDialogSendCommand(&m->dialog, &body, callback);
    KelCmcpCommandBodyDestruct(&body);
    return request;
}

// Any reply counts as success, whatever its result code; only a missing or unusable one makes the
// leave fail.
void OnLeaveAck(KelCmcpDialog *dialog, const KelCmcpReply *reply, KelTransaction *, KelBool) {
    LeaveCompletion(FromDialog(dialog), reply != nullptr);
}

// False means that OnLeaveAck will not run for this leave, so the caller has to finish the leave
// itself.
KelBool SendLeave(KelCmcpMembership *m) {
    KelAllocator *allocator = AllocatorOf(m);
    return SendBody(
               m,
               [&](KelCmcpCommandBody *body) {
                   KelCmcpConferenceLeave leave;
                   if (KelCmcpConferenceLeaveConstruct(&leave, KelStringGetCStr(&m->conferenceId), allocator) ==
                       nullptr) {
                       return false;
                   }
                   const KelBool ok = KelCmcpCommandBodyConstructConferenceLeave(body, &leave, allocator) != nullptr;
                   KelCmcpConferenceLeaveDestruct(&leave);
                   return ok;
               },
               OnLeaveAck) != nullptr;
}

// The three named codes get their own results. Of the rest, 404 becomes a client error because it
// lies in 400 to 499, and 500 becomes the other error. A result of 200 is handled before this is
// called.
KelUint JoinResultOf(KelInt result) {
    switch (result) {
        case KEL_CMCP_PERMISSION_DENIED: return KEL_MEMBERSHIP_JOIN_REJECTED;
        case KEL_CMCP_UNKNOWN_CONFERENCE: return KEL_MEMBERSHIP_JOIN_UNKNOWN_CONFERENCE;
        case KEL_CMCP_CONFERENCE_FULL: return KEL_MEMBERSHIP_JOIN_CONFERENCE_FULL;
        default:
            return result >= 400 && result <= 499 ? KEL_MEMBERSHIP_JOIN_CLIENT_ERROR : KEL_MEMBERSHIP_JOIN_OTHER_ERROR;
    }
}

// Handles the answer to the join. A 200 only means that the focus took the request; the handler
// hears of a successful join when the accept command arrives.
void OnJoinAck(KelCmcpDialog *dialog, const KelCmcpReply *reply, KelTransaction *, KelBool timedOut) {
    KelCmcpMembership *m = FromDialog(dialog);
    const KelUint *tag = nullptr;
    KelInt result = 0;
    if (reply != nullptr) {
        result = *KelCmcpReplyGetResultAttribute(reply);
        tag = KelProtocolDialogIdGetRemote(KelProtocolHeaderInfoGetDialogId(KelCmcpReplyGetBase_(reply)));
    }
    // Without a tag, later commands such as the leave could not be sent, so a 200 that lacks one
    // is treated below as a bad response.
    if (reply != nullptr && result == KEL_CMCP_OK && tag != nullptr) {
        KelBool leave = false;
        {
            KelMutexLocker lock(&m->stateMutex);
            // Stored before SendLeave runs below, because the dialog refuses to send a leave while
            // the remote tag is 0.
            KelCmcpDialogSetRemoteTag(dialog, *tag);
            // Leave was called while the join was under way, and its command can go out now that
            // the tag is known.
            if (m->state == kLeavePending) {
                m->state = kLeaving;
                leave = true;
            } else if (m->state == kJoining) {
                // Only from kJoining: if the accept came first, the state is already kJoined and
                // must not be set back.
                m->state = kJoinAcknowledged;
            }
        }
        if (leave && !SendLeave(m)) {
            // No answer can come for a leave that was not sent. This call takes the count from 1
            // to 0, so the handler still gets leaveCompleted, with false.
            LeaveCompletion(m, false);
        }
        return;
    }
    KelUint joinResult;
    if (reply == nullptr) {
        joinResult = timedOut ? KEL_MEMBERSHIP_JOIN_NO_RESPONSE : KEL_MEMBERSHIP_JOIN_BAD_RESPONSE;
    } else {
        // Reached with 200 only when the tag was missing.
        joinResult = result == KEL_CMCP_OK ? KEL_MEMBERSHIP_JOIN_BAD_RESPONSE : JoinResultOf(result);
    }
    enum { kNothing, kFailed, kLeft } action = kNothing;
    {
        KelMutexLocker lock(&m->stateMutex);
        if (m->state == kJoining) {
            m->state = kEnded;
            action = kFailed;
        } else if (m->state == kLeavePending) {
            // The join failed while a leave was waiting, so there is nothing to leave. The state
            // passes through kLeaving because LeaveCompletion ends a membership only from there,
            // and the leave is reported as successful.
            m->state = kLeaving;
            action = kLeft;
        }
    }
    if (action == kFailed) {
        Report(m, NewEvent(m, Event::kJoinCompleted, joinResult), false);
        // After the report, so that joinCompleted has been delivered or queued before the dialog
        // goes.
        RemoveDialog(m);
    } else if (action == kLeft) {
        LeaveCompletion(m, true);
    }
}

// Handles the focus's decision on the join. The state picks the reply's result and the follow-up
// under the lock, and the follow-up runs after it is released.
void ProcessAcceptOrReject(KelCmcpMembership *m, KelBool accept, KelCmcpReply *reply) {
    enum { kNothing, kCompleteLeave, kJoinDone } action = kNothing;
    {
        KelMutexLocker lock(&m->stateMutex);
        switch (m->state) {
            // The user has already asked to leave. The focus is told that the dialog is
            // terminating, and the waiting leave completes without a leave command: its count of 1
            // drops to 0.
            case kLeavePending:
                KelCmcpReplySetResultAttribute(reply, KEL_CMCP_DIALOG_TERMINATING);
                m->state = kLeaving;
                action = kCompleteLeave;
                break;
            case kLeaving:
            case kEnded: KelCmcpReplySetResultAttribute(reply, KEL_CMCP_DIALOG_TERMINATING); break;
            // Both states are valid because the accept or reject may arrive before the join's own
            // reply.
            case kJoining:
            case kJoinAcknowledged:
                m->state = accept ? kJoined : kEnded;
                action = kJoinDone;
                break;
            // Left for kIdle and kJoined, so a second accept gets 407 and changes nothing.
            default: KelCmcpReplySetResultAttribute(reply, KEL_CMCP_INVALID_STATE); break;
        }
    }
    if (action == kCompleteLeave) {
        LeaveCompletion(m, true);
    } else if (action == kJoinDone) {
        // Reported before the subscriptions are activated, so that the handler hears of the join
        // ahead of the first roster. The state is kJoined by now, so Report lets the package
        // events through.
        Report(m,
               NewEvent(m, Event::kJoinCompleted, accept ? KEL_MEMBERSHIP_JOIN_ACCEPTED : KEL_MEMBERSHIP_JOIN_REJECTED),
               false);
        if (accept) {
            KelSubscriptionActivate(m->participantSubscription);
            KelSubscriptionActivate(m->selectedSubscription);
            if (m->hasMesh) {
                KelSubscriptionActivate(m->meshSubscription);
            }
        } else {
            RemoveDialog(m);
        }
    }
}

// Handles the focus ending the membership. From kJoined it ends at once with a terminated event;
// during a leave that waits for the join it completes that leave; before the join is decided the
// command is refused with 407.
void ProcessFocusLeave(KelCmcpMembership *m, KelCmcpReply *reply) {
    enum { kNothing, kCompleteLeave, kBooted } action = kNothing;
    {
        KelMutexLocker lock(&m->stateMutex);
        switch (m->state) {
            case kLeaving:
            case kEnded: KelCmcpReplySetResultAttribute(reply, KEL_CMCP_DIALOG_TERMINATING); break;
            case kLeavePending:
                KelCmcpReplySetResultAttribute(reply, KEL_CMCP_DIALOG_TERMINATING);
                m->state = kLeaving;
                action = kCompleteLeave;
                break;
            case kJoined:
                // Set under the lock, so a Leave that comes after this returns false and the
                // handler gets no leaveCompleted for it.
                m->state = kEnded;
                action = kBooted;
                break;
            default: KelCmcpReplySetResultAttribute(reply, KEL_CMCP_INVALID_STATE); break;
        }
    }
    if (action == kCompleteLeave) {
        LeaveCompletion(m, true);
    } else if (action == kBooted) {
        Report(m, NewEvent(m, Event::kTerminated, kelMembershipTerminatedByFocus), false);
        RemoveDialog(m);
    }
}

void ProcessGeneric(KelCmcpMembership *m, const KelCmcpGenericCommand *generic) {
    {
        KelMutexLocker lock(&m->stateMutex);
        if (m->state != kJoining && m->state != kJoined) {
            return;  // ignored; the reply stays 200
        }
    }
    Event *e = NewEvent(m, Event::kGenericDataReceived);
    if (e == nullptr) {
        return;
    }
    const char *texts[4] = {KelCmcpGenericCommandGetSourceAttribute(generic),
                            KelCmcpGenericCommandGetDestinationAttribute(generic),
                            KelCmcpGenericCommandGetProtocolAttribute(generic),
                            KelCmcpGenericCommandGetContent(generic)};
    for (int i = 0; i < 4; ++i) {
        // An absent text leaves the event's string empty. If a copy fails, the whole event is
        // dropped, so the handler never sees a partly filled one.
        if (texts[i] != nullptr && KelStringAssignCStr(&e->texts[i], texts[i]) == nullptr) {
            DeleteEvent(e);
            return;
        }
    }
    // Not limited to the joined state, because data is also accepted while the join is still under
    // way.
    Report(m, e, false);
}

// Routes the focus's commands by kind. The reply starts out as 200, so a branch touches it only to
// refuse; kinds not listed here get 402.
void ProcessCommand(KelCmcpDialog *dialog, const char *, const KelCmcpCommand *command, KelCmcpReply *reply) {
    KelCmcpMembership *m = FromDialog(dialog);
    switch (KelCmcpCommandBodyGetSelector(KelCmcpCommandGetCommandBody(command))) {
        case KELCMCPCOMMANDBODY_conferenceAccept: ProcessAcceptOrReject(m, true, reply); break;
        case KELCMCPCOMMANDBODY_conferenceReject: ProcessAcceptOrReject(m, false, reply); break;
        case KELCMCPCOMMANDBODY_conferenceLeave: ProcessFocusLeave(m, reply); break;
        case KELCMCPCOMMANDBODY_genericCommand: ProcessGeneric(m, KelCmcpCommandGetGenericCommand(command)); break;
        default: KelCmcpReplySetResultAttribute(reply, KEL_CMCP_PROTOCOL_VIOLATION); break;
    }
}

// ---- notifications ----

// A package event built whole goes to the handler; one that could not be
// built is dropped and the notify fails.
KelInt ReportPackageEvent(KelCmcpMembership *m, Event *e, KelBool built) {
    // The event is null when its allocation failed, and partly filled when a later step did.
    if (!built) {
        if (e != nullptr) {
            DeleteEvent(e);
        }
        return KEL_SUBSCRIPTION_NOTIFY_FAILED;
    }
    // Drops the event when the membership is not joined. The notify still counts as handled then,
    // because its body was valid.
    Report(m, e, true);
    return KEL_SUBSCRIPTION_NOTIFY_HANDLED;
}

// Adds one participant to the list. False means a failure that fails the whole notify; a
// participant or source that is merely unusable is left out and the result stays true.
KelBool AppendPerson(KelVector_KelPerson *list, const KelPartPkgParticipant *p, KelAllocator *allocator) {
    KelUri uri;
    const char *uriText = KelPartPkgParticipantGetParticipantUri(p);
    if (uriText == nullptr || KelUriConstructCStr(&uri, uriText, allocator) == nullptr) {
        return true;  // a participant without a usable URI is skipped
    }
    const char *name = KelPartPkgParticipantGetDisplayText(p);
    KelPerson person;
    KelBool ok = KelPersonConstruct(&person, &uri, name != nullptr ? name : "", allocator) != nullptr;
    KelUriDestruct(&uri);
    if (!ok) {
        return false;
    }
    const KelVector<KelPartPkgSource> *sources = KelPartPkgParticipantGetSourceConst(p);
    for (const KelPartPkgSource *s = sources != nullptr ? sources->begin : nullptr;
         ok && sources != nullptr && s != sources->end; ++s) {
        KelSource source;
        if (KelSourceConstructFromPartPkg(&source, s, allocator) == nullptr) {
            // Leaves ok as it is, so the participant keeps its other sources.
            continue;  // an unknown source type
        }
        ok = KelPersonAddSource(&person, &source);
        KelSourceDestruct(&source);
    }
    ok = ok && KelVectorPushBack(list, &person);
    // Runs whether or not the push succeeded; the list holds its own element by then.
    KelPersonDestruct(&person);
    return ok;
}

KelInt NotifyParticipants(KelCmcpMembership *m, const char *body) {
    KelAllocator *allocator = AllocatorOf(m);
    KelPartPkgParticipantPackage *package = KelPartPkgParticipantPackageCreateFromXml(body, allocator);
    if (package == nullptr) {
        return KEL_SUBSCRIPTION_NOTIFY_BAD_BODY;
    }
    const KelPartPkgParticipantPackageStatus *status = KelPartPkgParticipantPackageGetStatusAttribute(package);
    // A package without a status counts as full and replaces the roster.
    const KelBool partial = status != nullptr && *status == kelPartPkgStatusPartial;
    Event *e = NewEvent(m, partial ? Event::kModifyRoster : Event::kSetRoster);
    // When the event could not be allocated the loop is skipped, so e is not dereferenced, and the
    // package is still destroyed below.
    KelBool ok = e != nullptr;
    const KelVector<KelPartPkgParticipant> *list = KelPartPkgParticipantPackageGetParticipantConst(package);
    for (const KelPartPkgParticipant *p = list != nullptr ? list->begin : nullptr;
         ok && list != nullptr && p != list->end; ++p) {
        const KelPartPkgParticipantEvent *event = KelPartPkgParticipantGetEvent(p);
        // Without an event text there is no telling which list the participant belongs to, so it
        // is skipped.
        if (event == nullptr) {
            continue;
        }
        if (*event == kelPartPkgEventLeave) {
            KelUri uri;
            const char *text = KelPartPkgParticipantGetParticipantUri(p);
            // A leave without a usable URI names nobody and is skipped without failing the notify.
            if (text != nullptr && KelUriConstructCStr(&uri, text, allocator) != nullptr) {
                ok = KelVectorPushBack(&e->left, &uri);
                KelUriDestruct(&uri);
            }
        } else {
            // An update and a join carry the same data and differ only in the list they go to.
            ok = AppendPerson(*event == kelPartPkgEventJoin ? &e->joined : &e->updated, p, allocator);
        }
    }
    KelPartPkgParticipantPackageDestroy(package);
    return ReportPackageEvent(m, e, ok);
}

// Passes on the selection as a whole; this package has no partial form here. The URIs keep the
// order of the document and travel in the event's left list.
KelInt NotifySelected(KelCmcpMembership *m, const char *body) {
    KelAllocator *allocator = AllocatorOf(m);
    KelSelPartPkgSelectedParticipantPackage *package =
        KelSelPartPkgSelectedParticipantPackageCreateFromXml(body, allocator);
    if (package == nullptr) {
        return KEL_SUBSCRIPTION_NOTIFY_BAD_BODY;
    }
    Event *e = NewEvent(m, Event::kSelectedParticipantsChanged);
    KelBool ok = e != nullptr;
    const KelVector<KelSelPartPkgSelectedParticipant> *list =
        KelSelPartPkgSelectedParticipantPackageGetSelectedParticipantConst(package);
    for (const KelSelPartPkgSelectedParticipant *p = list != nullptr ? list->begin : nullptr;
         ok && list != nullptr && p != list->end; ++p) {
        KelUri uri;
        const char *text = KelSelPartPkgSelectedParticipantGetBase_(p);
        // An entry without a usable URI is skipped, so the handler's count can be smaller than the
        // number of entries in the package.
        if (text != nullptr && KelUriConstructCStr(&uri, text, allocator) != nullptr) {
            ok = KelVectorPushBack(&e->left, &uri);
            KelUriDestruct(&uri);
        }
    }
    KelSelPartPkgSelectedParticipantPackageDestroy(package);
    return ReportPackageEvent(m, e, ok);
}

// A mesh record from a package mesh: id, gateway, joined and left foci.
KelBool BuildMesh(KelMesh *mesh, const KelMeshPkgMesh *item, KelAllocator *allocator) {
    // After true the caller owns the mesh and must destruct it. After false it is either not
    // constructed or already destructed, so the caller must leave it alone.
    const char *id = KelMeshPkgMeshGetId(item);
    if (KelMeshConstructCStr(mesh, id != nullptr ? id : "", allocator) == nullptr) {
        return false;
    }
    KelBool ok = KelMeshSetGatewayCStr(mesh, KelMeshPkgMeshGetGateway(item));
    KelVector_KelMeshMember joined;
    KelVector_KelString left;
    KelVectorConstructDefault(&joined, allocator);
    KelVectorConstructDefault(&left, allocator);
    const KelVector<KelMeshPkgFocus> *foci = KelMeshPkgMeshGetFociConst(item);
    for (const KelMeshPkgFocus *f = foci != nullptr ? foci->begin : nullptr; ok && foci != nullptr && f != foci->end;
         ++f) {
        const char *focusId = KelMeshPkgFocusGetId(f);
        if (*KelMeshPkgFocusGetEvent(f) == kelMeshPkgFocusEventJoin) {
            KelMeshMember member;
            ok = KelMeshMemberConstruct(&member, focusId != nullptr ? focusId : "", KelMeshPkgFocusGetContactUriConst(f),
                                        KelMeshPkgFocusGetDisplayText(f), allocator) != nullptr;
            if (ok) {
                ok = KelVectorPushBack(&joined, &member);
                KelMeshMemberDestruct(&member);
            }
        } else {
            KelString text;
            ok = KelStringConstructCStr(&text, focusId != nullptr ? focusId : "", allocator) != nullptr;
            if (ok) {
                ok = KelVectorPushBack(&left, &text);
                KelStringDestruct(&text);
            }
        }
    }
    // An empty list is passed as null, so a mesh whose foci all joined goes in with no left list.
    ok = ok && KelMeshModifyRoster(mesh, KelVectorEmpty(&joined) ? nullptr : &joined,
                                   KelVectorEmpty(&left) ? nullptr : &left);
    // Both lists are destructed on success and on failure, since they were constructed before the
    // first step that could fail.
    KelVectorDestruct(&left);
    KelVectorDestruct(&joined);
    if (!ok) {
        KelMeshDestruct(mesh);
    }
    return ok;
}

KelInt NotifyMeshes(KelCmcpMembership *m, const char *body) {
    KelAllocator *allocator = AllocatorOf(m);
    KelMeshPkgMeshPackage *package = KelMeshPkgMeshPackageCreateFromXml(body, allocator);
    if (package == nullptr) {
        return KEL_SUBSCRIPTION_NOTIFY_BAD_BODY;
    }
    const KelMeshPkgMeshPackageStatus *status = KelMeshPkgMeshPackageGetStatusAttribute(package);
    // As with participants, a missing status means the full list.
    const KelBool partial = status != nullptr && *status == kelMeshPkgStatusPartial;
    Event *e = NewEvent(m, partial ? Event::kModifyMeshes : Event::kSetMeshes);
    KelBool ok = e != nullptr;
    const KelVector<KelMeshPkgMesh> *meshes = KelMeshPkgMeshPackageGetMeshesConst(package);
    for (const KelMeshPkgMesh *item = meshes != nullptr ? meshes->begin : nullptr;
         ok && meshes != nullptr && item != meshes->end; ++item) {
        const KelMeshPkgMeshEvent event = *KelMeshPkgMeshGetEvent(item);
        // A removed mesh is passed on by its id alone; gateway and foci are not read.
        if (event == kelMeshPkgMeshEventRemove) {
            KelString id;
            const char *text = KelMeshPkgMeshGetId(item);
            ok = KelStringConstructCStr(&id, text != nullptr ? text : "", allocator) != nullptr;
            if (ok) {
                ok = KelVectorPushBack(&e->removedMeshes, &id);
                KelStringDestruct(&id);
            }
            continue;
        }
        KelMesh mesh;
        ok = BuildMesh(&mesh, item, allocator);
        if (ok) {
            // Everything that is neither a removal nor an addition goes to the updated list.
            ok = KelVectorPushBack(event == kelMeshPkgMeshEventAdd ? &e->addedMeshes : &e->updatedMeshes, &mesh);
            KelMeshDestruct(&mesh);
        }
    }
    KelMeshPkgMeshPackageDestroy(package);
    return ReportPackageEvent(m, e, ok);
}

// Each deactivated subscription supplies one of the completions that Leave counts on.
void SubscriptionDeactivated(KelSubscriptionEventHandler *h, KelSubscription *, KelBool succeeded) {
    LeaveCompletion(FromSubscriptionHandler(h), succeeded);
}

// Deliberately without effect on the state: the end of a subscription by itself does not end the
// membership.
void SubscriptionTerminated(KelSubscriptionEventHandler *, KelSubscription *, KelUint) {}

// ---- the membership table ----

KelBool Join(KelMembership *i) {
    KelCmcpMembership *m = FromInterface(i);
    {
        KelMutexLocker lock(&m->stateMutex);
        // A membership is joined at most once: a second call, or one after the end, returns false
        // and sends nothing.
        if (m->state != kIdle) {
            return false;
        }
        // Set before the send, because OnJoinAck may run on another thread before SendBody returns
        // and acts only on the states it knows.
        m->state = kJoining;
    }
    KelAllocator *allocator = AllocatorOf(m);
    const KelBool sent =
        SendBody(
            m,
            [&](KelCmcpCommandBody *body) {
                KelCmcpConferenceJoin join;
                if (KelCmcpConferenceJoinConstruct(&join, KelStringGetCStr(&m->conferenceId), allocator) == nullptr) {
                    return false;
                }
                KelBool ok = !m->hasMesh ||
                             KelCmcpConferenceJoinSetMeshId(&join, KelStringGetCStr(&m->meshId)) != nullptr;
                ok = ok && KelCmcpCommandBodyConstructConferenceJoin(body, &join, allocator) != nullptr;
                KelCmcpConferenceJoinDestruct(&join);
                return ok;
            },
            OnJoinAck) != nullptr;
    if (!sent) {
        // The handler gets no joinCompleted for this; the false result is the only notice.
        EndIfStill(m, kJoining);
    }
    return sent;
}

KelBool Leave(KelMembership *i) {
    KelCmcpMembership *m = FromInterface(i);
    {
        KelMutexLocker lock(&m->stateMutex);
        switch (m->state) {
            case kJoining:
                // The leave cannot go out before the join's reply has brought the focus's tag. The
                // one completion counted here comes from OnJoinAck, from the leave it sends, or
                // from a focus command that arrives first.
                m->state = kLeavePending;
                m->pendingLeaveCount = 1;
                return true;
            case kJoinAcknowledged: m->state = kLeaving; break;
            case kJoined:
                m->state = kLeaving;
                // Three completions are the participant subscription, the selected subscription
                // and the answer to the leave command; the mesh subscription makes four. The count
                // is set under the lock before anything is deactivated, so an early completion
                // finds it in place.
                m->pendingLeaveCount = m->hasMesh ? 4 : 3;
                break;
            default: return false;
        }
    }
    KelBool ok = KelSubscriptionDeactivate(m->participantSubscription);
    // The call stands before "&& ok" so that it runs even when an earlier step failed. Written the
    // other way round, one failure would leave the remaining subscriptions active and the leave
    // unsent.
    ok = KelSubscriptionDeactivate(m->selectedSubscription) && ok;
    if (m->hasMesh) {
        ok = KelSubscriptionDeactivate(m->meshSubscription) && ok;
    }
    ok = SendLeave(m) && ok;
    if (!ok) {
        // A step that failed may bring no completion, so the membership ends here without waiting
        // for the count.
        EndIfStill(m, kLeaving);
    }
    return ok;
}

// Ends the membership at once, without sending a leave. It waits for a callback running on another
// thread, and afterwards the handler is not called again.
void Terminate(KelMembership *i) {
    KelCmcpMembership *m = FromInterface(i);
    KelUint was;
    {
        KelMutexLocker lock(&m->stateMutex);
        was = m->state;
        m->state = kEnded;
    }
    {
        // Taken only after stateMutex has been released. A handler that calls back into the
        // membership takes stateMutex while handlerMutex is held, so nesting them the other way
        // round here could deadlock.
        KelMutexLocker lock(&m->handlerMutex);
        m->handler = nullptr;
    }
    // If the state was already kEnded, the path that set it removes the dialog itself.
    if (was != kEnded) {
        RemoveDialog(m);
    }
}

// Fills two entries of the table below; both answer false for any source.
KelBool NoLocalSources(KelMembership *, const KelSource *) { return false; }

// Shared by show, automatic show and hide, which differ in the stream state. The membership state
// is not checked here, but the dialog refuses the command while the focus's tag is unknown, and
// the result is then false.
KelBool SendShow(KelCmcpMembership *m, KelUint sourceId, KelCmcpStreamState state, const KelShowParameters *params) {
    KelAllocator *allocator = AllocatorOf(m);
    return SendBody(
               m,
               [&](KelCmcpCommandBody *body) {
                   KelCmcpConferenceShow show;
                   if (KelCmcpConferenceShowConstruct(&show, sourceId, state, allocator) == nullptr) {
                       return false;
                   }
                   KelBool ok = true;
                   // Empty parameters are left out of the command, just like null ones.
                   if (params != nullptr && !KelShowParametersEmpty(params)) {
                       KelProtocolShowParameters record;
                       ok = KelProtocolShowParametersConstructFromGeneric(&record, params, allocator) != nullptr;
                       if (ok) {
                           ok = KelCmcpConferenceShowSetParams(&show, &record) != nullptr;
                           KelProtocolShowParametersDestruct(&record);
                       }
                   }
                   ok = ok && KelCmcpCommandBodyConstructConferenceShow(body, &show, allocator) != nullptr;
                   KelCmcpConferenceShowDestruct(&show);
                   return ok;
               },
               nullptr) != nullptr;
}

// The stream states' indexes in their list.
constexpr KelCmcpStreamState kStreamOn = 0;
constexpr KelCmcpStreamState kStreamOff = 1;
constexpr KelCmcpStreamState kStreamAuto = 2;
constexpr KelCmcpGenerationState kGenerationOn = 0;
constexpr KelCmcpGenerationState kGenerationOff = 1;

KelBool ShowRemoteSource(KelMembership *i, KelUint sourceId, const KelShowParameters *parameters) {
    return SendShow(FromInterface(i), sourceId, kStreamOn, parameters);
}

KelBool ShowRemoteSourceAuto(KelMembership *i, KelUint sourceId) {
    return SendShow(FromInterface(i), sourceId, kStreamAuto, nullptr);
}

KelBool HideRemoteSource(KelMembership *i, KelUint sourceId) {
    return SendShow(FromInterface(i), sourceId, kStreamOff, nullptr);
}

// A show-selected with a video or an audio element.
KelBool SendShowSelected(KelCmcpMembership *m, const KelCmcpDynamicVideo *video, const KelCmcpDynamicAudio *audio) {
    KelAllocator *allocator = AllocatorOf(m);
    return SendBody(
               m,
               [&](KelCmcpCommandBody *body) {
                   KelCmcpConferenceShowSelected selected;
                   if (KelCmcpConferenceShowSelectedConstruct(&selected, allocator) == nullptr) {
                       return false;
                   }
                   // A null pointer leaves its element out; the callers here each pass exactly one
                   // of the two.
                   KelBool ok = (video == nullptr || KelCmcpConferenceShowSelectedSetVideo(&selected, video) != nullptr) &&
                                (audio == nullptr || KelCmcpConferenceShowSelectedSetAudio(&selected, audio) != nullptr);
                   ok = ok && KelCmcpCommandBodyConstructConferenceShowSelected(body, &selected, allocator) != nullptr;
                   KelCmcpConferenceShowSelectedDestruct(&selected);
                   return ok;
               },
               nullptr) != nullptr;
}

KelBool SetDynamicAudio(KelMembership *i, KelUint count) {
    KelCmcpMembership *m = FromInterface(i);
    KelCmcpDynamicAudio audio;
    if (KelCmcpDynamicAudioConstruct(&audio, count, 0 /* loudestSpeaker */, AllocatorOf(m)) == nullptr) {
        return false;
    }
    const KelBool sent = SendShowSelected(m, nullptr, &audio);
    KelCmcpDynamicAudioDestruct(&audio);
    return sent;
}

// Turns the caller's list round into a table indexed by generation id, so each id is sent at most
// once and in rising order. With ids 5, 2, 5 and on flags true, false, false, slot 5 holds
// position 2 and slot 2 holds position 1, so both go out as off. With turnOffUnlisted the other 94
// ids are sent as off too.
KelBool SetDynamicVideo(KelMembership *i, const KelUint *ids, const KelBool *on, KelBool defaultOn,
                        const KelShowParameters *parameters, KelSizeT count, KelBool turnOffUnlisted) {
    KelCmcpMembership *m = FromInterface(i);
    KelAllocator *allocator = AllocatorOf(m);
    // The largest value of the type, which no position below count can equal.
    constexpr KelSizeT kFree = ~static_cast<KelSizeT>(0);
    KelSizeT slot[kGenerationSlots];
    for (KelSizeT &s : slot) {
        s = kFree;
    }
    for (KelSizeT position = 0; position < count; ++position) {
        // Without an id list the position itself is the id, so a count of 3 names generations 0, 1
        // and 2.
        const KelSizeT id = ids != nullptr ? ids[position] : position;
        // Ids of 96 and above are ignored, which also keeps the write inside the table.
        if (id < kGenerationSlots) {
            slot[id] = position;  // a later position with the same id wins
        }
    }
    KelCmcpDynamicVideo video;
    if (KelCmcpDynamicVideoConstruct(&video, allocator) == nullptr) {
        return false;
    }
    KelVector<KelCmcpGeneration> generations;
    KelVectorConstructDefault(&generations, allocator);
    KelBool ok = true;
    for (KelSizeT id = 0; ok && id < kGenerationSlots; ++id) {
        const KelSizeT position = slot[id];
        if (position == kFree && !turnOffUnlisted) {
            continue;
        }
        // An unlisted id gets this far only with turnOffUnlisted, and is then off. Without an on
        // list, defaultOn decides for each listed id.
        const KelBool isOn = position != kFree && (on != nullptr ? on[position] : defaultOn);
        KelCmcpGeneration generation;
        ok = KelCmcpGenerationConstruct(&generation, static_cast<KelUint>(id), isOn ? kGenerationOn : kGenerationOff,
                                        allocator) != nullptr;
        if (!ok) {
            // Leaves the loop before the destruct below, because the generation was not
            // constructed.
            break;
        }
        // Parameters are indexed by the position in the caller's list, not by the id, and are
        // attached only to generations that are on.
        if (isOn && parameters != nullptr && !KelShowParametersEmpty(&parameters[position])) {
            KelProtocolShowParameters record;
            ok = KelProtocolShowParametersConstructFromGeneric(&record, &parameters[position], allocator) != nullptr;
            if (ok) {
                ok = KelCmcpGenerationSetParams(&generation, &record) != nullptr;
                KelProtocolShowParametersDestruct(&record);
            }
        }
        ok = ok && KelVectorPushBack(&generations, &generation);
        KelCmcpGenerationDestruct(&generation);
    }
    // With no generation to name, the element is left unset and the command is still sent.
    ok = ok && (KelVectorEmpty(&generations) || KelCmcpDynamicVideoSetGeneration(&video, &generations) != nullptr);
    KelVectorDestruct(&generations);
    ok = ok && SendShowSelected(m, &video, nullptr);
    KelCmcpDynamicVideoDestruct(&video);
    return ok;
}

// Sends a dynamic video element that carries only policies. A null pointer leaves its attribute
// out, so setting one policy does not mention the other.
KelBool SendVideoPolicy(KelCmcpMembership *m, const KelCmcpSelfViewPolicy *selfView,
                        const KelCmcpDynamicViewPolicy *dynamicView) {
    KelCmcpDynamicVideo video;
    if (KelCmcpDynamicVideoConstruct(&video, AllocatorOf(m)) == nullptr) {
        return false;
    }
    KelBool ok = (selfView == nullptr || KelCmcpDynamicVideoSetPolicyAttribute(&video, *selfView) != nullptr) &&
                 (dynamicView == nullptr ||
                  KelCmcpDynamicVideoSetDynamicViewPolicyAttribute(&video, *dynamicView) != nullptr);
    ok = ok && SendShowSelected(m, &video, nullptr);
    KelCmcpDynamicVideoDestruct(&video);
    return ok;
}

KelBool SetSelfViewPolicy(KelMembership *i, KelUint policy) {
    const KelCmcpSelfViewPolicy value = KelCmcpSelfViewPolicyFromSelfViewPolicy(policy);
    return SendVideoPolicy(FromInterface(i), &value, nullptr);
}

KelBool SetDynamicViewPolicy(KelMembership *i, KelUint policy) {
    const KelCmcpDynamicViewPolicy value = KelCmcpDynamicViewPolicyFromDynamicViewPolicy(policy);
    return SendVideoPolicy(FromInterface(i), nullptr, &value);
}

KelBool SendGenericData(KelMembership *i, const char *source, const char *destination, const char *protocol,
                        const char *content) {
    KelCmcpMembership *m = FromInterface(i);
    {
        KelMutexLocker lock(&m->stateMutex);
        // The same two states in which ProcessGeneric accepts data. While joining, the send still
        // fails until the focus's tag is known.
        if (m->state != kJoining && m->state != kJoined) {
            return false;
        }
    }
    KelAllocator *allocator = AllocatorOf(m);
    return SendBody(
               m,
               [&](KelCmcpCommandBody *body) {
                   KelCmcpGenericCommand generic;
                   if (KelCmcpGenericCommandConstruct(&generic, content, protocol, allocator) == nullptr) {
                       return false;
                   }
                   KelBool ok =
                       (source == nullptr || KelCmcpGenericCommandSetSourceAttribute(&generic, source) != nullptr) &&
                       (destination == nullptr ||
                        KelCmcpGenericCommandSetDestinationAttribute(&generic, destination) != nullptr) &&
                       KelCmcpCommandBodyConstructGenericCommand(body, &generic, allocator) != nullptr;
                   KelCmcpGenericCommandDestruct(&generic);
                   return ok;
               },
               nullptr) != nullptr;
}

// Runs when the last reference goes, and also for a membership whose creation failed half way. It
// must therefore cope with subscriptions that are still null.
void Delete(KelReferenceCountedObject *object) {
    auto *m = reinterpret_cast<KelCmcpMembership *>(reinterpret_cast<char *>(object) -
                                                    offsetof(KelCmcpMembership, reference));
    for (KelSubscription *s : {m->meshSubscription, m->selectedSubscription, m->participantSubscription}) {
        if (s != nullptr) {
            // Done first, because the subscriptions call back into a handler embedded in this
            // object.
            KelSubscriptionTerminate(s);
            KelSubscriptionRemoveReference(s);
        }
    }
    KelAllocator *allocator = AllocatorOf(m);
    // Report keeps a reference until it has emptied the ring, so this normally finds nothing to
    // free.
    for (KelSizeT i = 0; i < m->queueCount; ++i) {
        DeleteEvent(m->queue[(m->queueRead + i) % m->queueCapacity]);
    }
    if (m->queue != nullptr) {
        KelAllocatorDeallocate(allocator, m->queue, m->queueCapacity * sizeof(Event *));
    }
    KelStringDestruct(&m->meshId);
    KelStringDestruct(&m->conferenceId);
    KelCmcpDialogDestruct(&m->dialog);
    KelMutexDestruct(&m->handlerMutex);
    KelMutexDestruct(&m->stateMutex);
    KelAllocatorDeallocate(allocator, m, sizeof(*m));
}

// Filled in by position, so the order must match KelMembershipPlugIn. Several entries share a
// signature, such as ShowRemoteSourceAuto and HideRemoteSource, and the compiler would not notice
// if they were swapped.
const KelMembershipPlugIn kPlugIn = {
    Join,           Leave,           Terminate,         NoLocalSources,       NoLocalSources,
    ShowRemoteSource, ShowRemoteSourceAuto, HideRemoteSource, SetDynamicAudio, SetDynamicVideo,
    SetSelfViewPolicy, SetDynamicViewPolicy, SendGenericData,
};
const KelSubscriptionEventHandlerPlugIn kSubscriptionPlugIn = {KelCmcpMembershipNotify, SubscriptionDeactivated,
                                                               SubscriptionTerminated};
const KelCmcpDialogPlugIn kDialogPlugIn = {ProcessCommand};

}  // namespace

// Finds the package by comparing the subscription pointer, not by its name. The result tells
// whether the body was handled, malformed, failed on the way, or belongs to a subscription that is
// not this membership's.
KelInt KelCmcpMembershipNotify(KelSubscriptionEventHandler *h, KelSubscription *subscription, const char *,
                               const char *body) {
    KelCmcpMembership *m = FromSubscriptionHandler(h);
    if (subscription == m->participantSubscription) {
        return NotifyParticipants(m, body);
    }
    if (subscription == m->selectedSubscription) {
        return NotifySelected(m, body);
    }
    // Without a mesh, meshSubscription is null. The extra test keeps a null subscription from
    // matching it.
    if (subscription != nullptr && subscription == m->meshSubscription) {
        return NotifyMeshes(m, body);
    }
    return KEL_SUBSCRIPTION_NOTIFY_NOT_MINE;
}

// Creates the membership with its subscriptions, which stay inactive until the focus accepts the
// join. The caller gets one reference; null means that nothing is left behind. The handler is
// stored as a plain pointer and must stay valid until Terminate has cleared it.
KelCmcpMembership *KelCmcpMembershipCreate(KelUint32 localTag, KelRemoteEntity *remote, const char *conference,
                                           KelMembershipHandler *handler, const char *meshId,
                                           KelCmcpSignalingStack *stack) {
    KelAllocator *allocator = stack->allocator;
    auto *m = static_cast<KelCmcpMembership *>(KelAllocatorAllocate(allocator, sizeof(KelCmcpMembership)));
    if (m == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&m->stateMutex) == nullptr) {
        // Until the reference count is constructed, a failure has to undo the earlier steps by
        // hand; from then on Delete does it.
        KelAllocatorDeallocate(allocator, m, sizeof(*m));
        return nullptr;
    }
    if (KelMutexConstruct(&m->handlerMutex) == nullptr) {
        KelMutexDestruct(&m->stateMutex);
        KelAllocatorDeallocate(allocator, m, sizeof(*m));
        return nullptr;
    }
    KelReferenceCountedObjectConstruct(&m->reference, Delete);
    m->membership.reference = &m->reference;
    m->membership.plugIn = &kPlugIn;
    m->stack = stack;
    KelCmcpDialogConstruct(&m->dialog, localTag, &m->reference, m, remote, stack, &kDialogPlugIn);
    m->subscriptionHandler.plugIn = &kSubscriptionPlugIn;
    KelStringConstructDefault(&m->meshId, allocator);
    m->hasMesh = false;
    m->queue = nullptr;
    m->queueCapacity = 0;
    m->queueRead = 0;
    m->queueCount = 0;
    // Cleared before the first step that can fail, because Delete looks at all three.
    m->participantSubscription = nullptr;
    m->selectedSubscription = nullptr;
    m->meshSubscription = nullptr;
    m->state = kIdle;
    m->delivering = false;
    m->pendingLeaveCount = 0;
    m->leaveSucceeded = true;
    m->handler = handler;
    KelVector_KelString resources;
    KelVectorConstructDefault(&resources, allocator);
    KelBool ok = KelStringConstructCStr(&m->conferenceId, conference, allocator) != nullptr;
    if (!ok) {
        // Gives Delete a constructed string to destruct even though the copy failed.
        KelStringConstructDefault(&m->conferenceId, allocator);
    }
    // The conference id is the one resource that all the subscriptions name.
    ok = ok && KelVectorPushBack(&resources, &m->conferenceId);
    if (ok) {
        m->participantSubscription =
            KelCmcpSignalingStackCreateSubscription_(stack, remote, "participant", &resources, &m->subscriptionHandler);
        ok = m->participantSubscription != nullptr;
    }
    if (ok) {
        m->selectedSubscription = KelCmcpSignalingStackCreateSubscription_(stack, remote, "selectedparticipant",
                                                                           &resources, &m->subscriptionHandler);
        ok = m->selectedSubscription != nullptr;
    }
    // A null meshId means a membership without a mesh: no mesh id in the join, no mesh
    // subscription, and one completion fewer when leaving.
    if (ok && meshId != nullptr) {
        ok = KelStringAssignCStr(&m->meshId, meshId) != nullptr;
        m->hasMesh = ok;
        if (ok) {
            m->meshSubscription =
                KelCmcpSignalingStackCreateSubscription_(stack, remote, "mesh", &resources, &m->subscriptionHandler);
            ok = m->meshSubscription != nullptr;
        }
    }
    KelVectorDestruct(&resources);
    if (!ok) {
        KelReferenceCountedObjectRemoveReference(&m->reference);  // terminates what was created
        return nullptr;
    }
    return m;
}
