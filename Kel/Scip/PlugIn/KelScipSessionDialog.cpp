/*
 * Runs one session over a SCIP dialog, driven by local calls through the session table and by the
 * peer's commands through KelScipSessionProcessCommand. An outgoing session goes from idle through
 * initiating and wait remote accept to active; an incoming one passes authorizing, then a local
 * answer and accept. Two smaller state machines follow renegotiation, one for each direction.
 * Methods change state under the mutex, release it, build a body with a Make function and send it,
 * and callbacks handle the replies. CallHandler reaches the user's handler with the mutex free,
 * and an ended session leaves the stack's dialog table.
 */
#include "Kel/Scip/PlugIn/KelScipSessionDialog.h"

#include <cstddef>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Scel/KelScelTranslation.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Signaling/KelProtocolConversions.h"
#include "Kel/Transport/KelTransportManager.h"

// Prints local tag, remote tag and direction, for example [12/34/outgoing]. SESSION_ARGS supplies
// the three values in this order and evaluates its argument three times, so pass it a plain
// variable.
#define SESSION_FMT "[%d/%d/%s]"
#define SESSION_ARGS(s)                                                                                  \
    static_cast<int>((s)->dialog.localTag), static_cast<int>(KelScipDialogGetRemoteTag(&(s)->dialog)), \
        (s)->incoming ? "incoming" : "outgoing"
#define LOG_CAT kelScipSessionDialogLogCategory

namespace {

// Indexed by KelScipSessionState, so the names must stay in the order of the enum. A state added
// without a name in the same place would make log lines name the wrong state or read past the end.
const char *const kStateNames[] = {"idle",         "initiating",        "wait remote accept", "authorizing",
                                   "wait local answer", "wait local accept", "delay accept",  "active",
                                   "terminating",  "terminated"};
// Indexed by KelScipSessionUpdateState under the same rule. One list serves both inUpdateState and
// outUpdateState.
const char *const kUpdateStateNames[] = {"idle", "initiating", "wait local answer", "wait local accept",
                                         "wait remote accept"};

// A repeated member that is absent reads as an empty list.
template <typename T>
const KelVector<T> *Items(const KelVector<T> *v) {
    // One shared, constant list for each element type, so callers can take its size or walk from
    // begin to end without a null test and have nothing to free.
    static const KelVector<T> empty{};
    return v != nullptr ? v : &empty;
}

// Relies on base being the first member of the handle, and on KelScipSessionCreate having filled
// in the pointer beside it. A KelSession from any other source must not be passed.
KelScipSession *SessionOf(KelSession *session) {
    return reinterpret_cast<KelScipSessionHandle *>(session)->session;
}

// The pointer leads into the session's own string and lasts only until remoteUri is assigned
// again, so use it at once and do not keep it.
const char *RemoteUri(KelScipSession *s) { return KelStringGetCStr(&s->remoteUri); }

// Calls the handler inside the caller guard; skipped once the session is
// stopping or has no handler.
template <typename F>
void CallHandler(KelScipSession *s, F call) {
    // A refused enter means that nothing was entered, so there is no leave to make. Past this
    // point the leave at the end must be reached on each path, the one with a null handler
    // included.
    if (!KelCallerGuardEnterCallback(&s->callerGuard)) {
        return;
    }
    KelSessionHandler *handler;
    {
        // The handler is read under the mutex but called without it. It may therefore call back
        // into the session, for instance to set capabilities or to accept, which lock the same
        // mutex.
        KelMutexLocker lock(&s->mutex);
        handler = s->handler;
    }
    if (handler != nullptr) {
        call(handler);
    }
    KelCallerGuardLeaveCallback(&s->callerGuard);
}

// Call it only for a failed exchange, as an OK reply would also come out as an error. No reply
// counts as no response after a timeout and as a protocol violation otherwise. Codes with a
// meaning of their own come first; of the rest, 400 to 499 are put down to this side and others to
// the peer, so 400 gives a local error and 500 a remote one.
KelSessionTerminateReason ReasonOf(const KelScipReply *reply, KelBool timedOut) {
    if (reply == nullptr) {
        return timedOut ? KEL_SESSION_TERMINATE_NO_RESPONSE : KEL_SESSION_TERMINATE_PROTOCOL_VIOLATION;
    }
    const KelInt result = *KelScipReplyGetResultAttribute(reply);
    switch (result) {
        case KEL_SCIP_PERMISSION_DENIED: return KEL_SESSION_TERMINATE_REMOTE_REJECTED;
        case KEL_SCIP_SHUTTING_DOWN: return KEL_SESSION_TERMINATE_REMOTE_TERMINATED;
        case KEL_SCIP_BUSY: return KEL_SESSION_TERMINATE_REMOTE_BUSY;
        default:
            return result >= 400 && result <= 499 ? KEL_SESSION_TERMINATE_MISC_LOCAL_ERROR
                                                  : KEL_SESSION_TERMINATE_MISC_REMOTE_ERROR;
    }
}

// A null reply counts as not OK. Callers can pass on what they were given, but must test for null
// again before they read a failed reply.
KelBool ReplyIsOk(const KelScipReply *reply) {
    return reply != nullptr && *KelScipReplyGetResultAttribute(reply) == KEL_SCIP_OK;
}

void DoTerminate(KelScipSession *s, KelSessionTerminateReason reason, KelBool report) {
    KelScipSessionState old;
    {
        // Several events can end a session at nearly the same time, such as a late refusal and a
        // failed refresh. The first to set TERMINATED does the work below and the others return
        // here, so the handler is told once and the dialog is removed once.
        KelMutexLocker lock(&s->mutex);
        if (s->state == KEL_SCIP_SESSION_TERMINATED) {
            return;
        }
        old = s->state;
        s->state = KEL_SCIP_SESSION_TERMINATED;
    }
    // If this side had already asked for the end, the handler hears that its terminate has
    // completed and the reason goes only to the log. From any other state it hears Terminated with
    // the reason.
    const KelBool completed = old == KEL_SCIP_SESSION_TERMINATING;
    KEL_LOG_INFO(LOG_CAT, "Terminating session " SESSION_FMT " towards %s for the reason %s, %s to SDK [%s]",
                 SESSION_ARGS(s), RemoteUri(s), KelSessionTerminateReasonStr[reason],
                 report ? "reporting" : "not reporting", completed ? "terminate completed" : "terminated");
    // Callers pass false when they have told the handler themselves, as with a deferred terminate,
    // or when their own return value carries the failure, as in Initiate and Terminate.
    if (report) {
        CallHandler(s, [&](KelSessionHandler *h) {
            if (completed) {
                KelSessionHandlerTerminateCompleted(h, &s->session.base);
            } else {
                KelSessionHandlerTerminated(h, &s->session.base, reason);
            }
        });
    }
    // The refresh stops first, so that it does not run on for a dialog that has left the table.
    KelScipDialogStopRefresh(&s->dialog);
    KelScipSignalingStackRemoveDialog_(s->stack, s->dialog.localTag);
}

// Builds the body with make (which fills a constructed command body) and
// sends it; the transaction or null.
template <typename Make>
KelTransaction *Send(KelScipSession *s, Make make, KelScipDialogResponseCallback callback, void *userData) {
    KelScipCommandBody body;
    // The rule for each Make function: true means that the body is constructed and belongs to the
    // caller, false means that there is nothing to destruct.
    if (!make(&body)) {
        return nullptr;
    }
    // The callback may be null when the reply changes nothing, as for shows, plain messages and
    // the accept or reject of an update. The mutex must be free here and during make, because the
    // Make functions lock it.
    KelTransaction *t = KelScipDialogSendCommand(&s->dialog, &body, callback, userData);
    KelScipCommandBodyDestruct(&body);
    return t;
}

// The SCEL form of the local capabilities, taken under the session mutex.
KelBool LocalScel(KelScipSession *s, KelScelCapabilities *scel, KelBool *focus) {
    KelMutexLocker lock(&s->mutex);
    *focus = KelSessionCapabilitiesGetFocus(&s->localCapabilities);
    // On true the caller owns scel and has to destruct it. Focus is handed back separately because
    // it travels as a flag beside the capabilities, not inside them.
    return KelScelCapabilitiesConstructFromGeneric(scel, &s->localCapabilities, s->allocator) != nullptr;
}

// Sets the local identities, when there are any, through the record's setter.
template <typename Record>
void AddIdentities(KelScipSession *s, Record *record,
                   KelVector<KelProtocolIdentity> *(*set)(Record *, const KelVector<KelProtocolIdentity> *)) {
    // The identities are converted into a list of their own under the lock, which lets the setter
    // run without it. When there are none the setter is not called, so the record has no identity
    // element instead of an empty one.
    KelVector<KelProtocolIdentity> identities;
    KelVectorConstructDefault(&identities, s->allocator);
    {
        KelMutexLocker lock(&s->mutex);
        if (KelVectorSize(&s->localIdentity) != 0) {
            KelProtocolIdentityListAppendFromGeneric(&identities, &s->localIdentity);
        }
    }
    if (KelVectorSize(&identities) != 0) {
        set(record, &identities);
    }
    KelVectorDestruct(&identities);
}

// kOffer opens a session and carries the To address, endpoint id, identities and focus flag.
// kReinitiate renegotiates inside the existing dialog and brings only the display name and the new
// capabilities, with the focus flag when it is set.
enum class InitiateKind { kOffer, kReinitiate };

KelBool MakeInitiate(KelScipSession *s, InitiateKind kind, const KelVector_KelString *conferenceList,
                     KelScipCommandBody *body) {
    KelAllocator *a = s->allocator;
    KelScipSessionInitiate init;
    KelBool ok;
    {
        // The strings are read while the lock keeps them steady. The block has to close before
        // LocalScel and AddIdentities, which lock the same mutex.
        KelMutexLocker lock(&s->mutex);
        ok = KelScipSessionInitiateConstruct(&init, KelStringGetCStr(&s->localDisplayName), a) != nullptr;
        if (ok && kind == InitiateKind::kOffer) {
            if (s->localEndpointId.length != 0) {
                KelScipSessionInitiateSetEndpointId(&init, KelStringGetCStr(&s->localEndpointId));
            }
            KelScipSessionInitiateSetTo(&init, KelStringGetCStr(&s->remoteUri));
        }
    }
    if (!ok) {
        return false;
    }
    KelScelCapabilities scel;
    KelBool focus = false;
    ok = LocalScel(s, &scel, &focus);
    if (ok) {
        ok = KelScipSessionInitiateSetCapabilities(&init, &scel) != nullptr;
        KelScelCapabilitiesDestruct(&scel);
    }
    if (ok && conferenceList != nullptr && KelVectorSize(conferenceList) != 0) {
        ok = KelScipSessionInitiateSetConferenceListWithString_(&init, conferenceList) != nullptr;
    }
    if (ok) {
        if (kind == InitiateKind::kOffer) {
            // An offer states the focus flag even when it is false, while a re-initiate leaves a
            // false flag out. Both mean the same to UpdateRemoteCapabilities, which takes an
            // absent flag as false.
            KelScipSessionInitiateSetFocusFlag(&init, focus);
            AddIdentities(s, &init, KelScipSessionInitiateSetIdentity);
        } else if (focus) {
            KelScipSessionInitiateSetFocusFlag(&init, true);
        }
        ok = KelScipCommandBodyConstructSessionInitiate(body, &init, a) != nullptr;
    }
    KelScipSessionInitiateDestruct(&init);
    return ok;
}

// Show and hide have no command of their own. They travel as a session initiate whose capabilities
// hold a single receive source, and ProcessInitiate on the other side tells them from a
// renegotiation by that source.
KelBool MakeShow(KelScipSession *s, KelUint sourceId, const KelShowParameters *params, KelBool show,
                 KelScipCommandBody *body) {
    KelAllocator *a = s->allocator;
    KelScipSessionInitiate init;
    {
        KelMutexLocker lock(&s->mutex);
        if (KelScipSessionInitiateConstruct(&init, KelStringGetCStr(&s->localDisplayName), a) == nullptr) {
            return false;
        }
    }
    KelScelCapabilities scel;
    KelScelReceiveSource receive;
    KelBool ok = KelScelCapabilitiesConstruct(&scel, a) != nullptr;
    if (ok) {
        ok = KelScelReceiveSourceConstruct(&receive, sourceId, a) != nullptr;
        if (ok) {
            // Parameters are optional. If they cannot be converted, the command still goes out for
            // the source, just without them.
            if (params != nullptr) {
                KelProtocolShowParameters record;
                if (KelProtocolShowParametersConstructFromGeneric(&record, params, a) != nullptr) {
                    KelScelReceiveSourceSetParams(&receive, &record);
                    KelProtocolShowParametersDestruct(&record);
                }
            }
            // The attribute is written only to hide. ShowCommand reads a source without it as one
            // to show.
            if (!show) {
                KelScelReceiveSourceSetEnabledAttribute(&receive, false);
            }
            KelVector<KelScelReceiveSource> list;
            KelVectorConstructDefault(&list, a);
            ok = KelVectorPushBack(&list, &receive) &&
                 KelScelCapabilitiesSetReceiveSources(&scel, &list) != nullptr;
            KelVectorDestruct(&list);
            KelScelReceiveSourceDestruct(&receive);
        }
        ok = ok && KelScipSessionInitiateSetCapabilities(&init, &scel) != nullptr;
        KelScelCapabilitiesDestruct(&scel);
    }
    ok = ok && KelScipCommandBodyConstructSessionInitiate(body, &init, a) != nullptr;
    KelScipSessionInitiateDestruct(&init);
    return ok;
}

KelBool MakeAnswer(KelScipSession *s, KelScipCommandBody *body) {
    KelAllocator *a = s->allocator;
    KelScipSessionAnswer answer;
    {
        KelMutexLocker lock(&s->mutex);
        if (KelScipSessionAnswerConstruct(&answer, KelStringGetCStr(&s->localDisplayName), a) == nullptr) {
            return false;
        }
    }
    KelScelCapabilities scel;
    KelBool focus = false;
    // Capabilities are the part an answer cannot do without, since ProcessAnswerBody refuses one
    // that lacks them. A failure here therefore gives up the whole answer, while the focus flag
    // and identities are added only when present.
    KelBool ok = LocalScel(s, &scel, &focus);
    if (ok) {
        ok = KelScipSessionAnswerSetCapabilities(&answer, &scel) != nullptr;
        KelScelCapabilitiesDestruct(&scel);
    }
    if (ok) {
        if (focus) {
            KelScipSessionAnswerSetFocusFlag(&answer, true);
        }
        AddIdentities(s, &answer, KelScipSessionAnswerSetIdentity);
        ok = KelScipCommandBodyConstructSessionAnswer(body, &answer, a) != nullptr;
    }
    KelScipSessionAnswerDestruct(&answer);
    return ok;
}

KelBool MakeAccept(KelScipSession *s, KelScipCommandBody *body) {
    KelScipSessionAccept accept;
    if (KelScipSessionAcceptConstruct(&accept, s->allocator) == nullptr) {
        return false;
    }
    {
        KelMutexLocker lock(&s->mutex);
        // An accept without an endpoint id leaves the peer with the one it already knows, as
        // ProcessAccept shows.
        if (s->localEndpointId.length != 0) {
            KelScipSessionAcceptSetEndpointId(&accept, KelStringGetCStr(&s->localEndpointId));
        }
    }
    KelBool ok = KelScipCommandBodyConstructSessionAccept(body, &accept, s->allocator) != nullptr;
    KelScipSessionAcceptDestruct(&accept);
    return ok;
}

// Builds commands that carry no data. The record's construct, destruct and wrap functions are
// template arguments, so each set yields a plain function that fits a function pointer; Terminate
// and AcceptUpdate use it for their terminate and reject.
template <typename Record, Record *(*Construct)(Record *, KelAllocator *), void (*Destruct)(Record *),
          KelScipCommandBody *(*Wrap)(KelScipCommandBody *, const Record *, KelAllocator *)>
KelBool MakeEmpty(KelScipSession *s, KelScipCommandBody *body) {
    Record record;
    if (Construct(&record, s->allocator) == nullptr) {
        return false;
    }
    KelBool ok = Wrap(body, &record, s->allocator) != nullptr;
    Destruct(&record);
    return ok;
}

KelBool MakeUpdate(KelScipSession *s, KelScipCommandBody *body) {
    KelScipSessionUpdate update;
    if (KelScipSessionUpdateConstruct(&update, s->allocator) == nullptr) {
        return false;
    }
    KelScelCapabilities scel;
    // Filled by LocalScel but not sent, since an update carries capabilities only. The receiver
    // keeps the focus it knew before, which is the keepFocus case of UpdateRemoteCapabilities.
    KelBool focus;
    KelBool ok = LocalScel(s, &scel, &focus);
    if (ok) {
        ok = KelScipSessionUpdateSetCapabilities(&update, &scel) != nullptr;
        KelScelCapabilitiesDestruct(&scel);
    }
    ok = ok && KelScipCommandBodyConstructSessionUpdate(body, &update, s->allocator) != nullptr;
    KelScipSessionUpdateDestruct(&update);
    return ok;
}

KelBool MakeGeneric(KelScipSession *s, const char *protocol, const char *content, KelScipCommandBody *body) {
    KelScipGenericCommand command;
    // Mind the order: the constructor takes content before protocol, the reverse of this
    // function's own parameters. Both are plain C strings, so a swap would still compile.
    if (KelScipGenericCommandConstruct(&command, content, protocol, s->allocator) == nullptr) {
        return false;
    }
    KelBool ok = KelScipCommandBodyConstructGenericCommand(body, &command, s->allocator) != nullptr;
    KelScipGenericCommandDestruct(&command);
    return ok;
}

// ---- answers to the session's own commands ----

void OnInitiateAck(KelScipDialog *dialog, const KelScipReply *reply, KelTransaction *, KelBool timedOut, void *) {
    KelScipSession *s = KelScipSessionFromDialog(dialog);
    KelBool deferred = false;
    {
        KelMutexLocker lock(&s->mutex);
        // Both this reply and the peer's answer can finish a terminate that was put off during
        // INITIATING. Whichever comes first clears the flag under the lock, so the other one does
        // not finish it again.
        if (s->terminateDeferred && s->state == KEL_SCIP_SESSION_TERMINATING) {
            s->terminateDeferred = false;
            deferred = true;
        }
    }
    if (deferred) {
        KEL_LOG_INFO(LOG_CAT,
                     "Processing a deferred Terminate upon receiving initiate-ack for session " SESSION_FMT " from %s",
                     SESSION_ARGS(s), RemoteUri(s));
        CallHandler(s, [&](KelSessionHandler *h) { KelSessionHandlerTerminateCompleted(h, &s->session.base); });
        KEL_LOG_DEBUG(LOG_CAT, "Terminating session " SESSION_FMT " towards %s on initiate nack", SESSION_ARGS(s),
                      RemoteUri(s));
        // The handler was told just above, so report is false here; otherwise it would hear of the
        // completion twice.
        DoTerminate(s, KEL_SESSION_TERMINATE_CONNECTION_FAILURE, false);
        return;
    }
    KelSessionTerminateReason reason;
    if (ReplyIsOk(reply)) {
        const KelUint *remote = KelProtocolDialogIdGetRemote(KelProtocolHeaderInfoGetDialogId(KelScipReplyGetBase_(reply)));
        // An OK that does not name the peer's end of the dialog is of no use to later commands, so
        // it falls through and ends the session as a protocol violation.
        if (remote != nullptr) {
            KelScipDialogSetRemoteTag(dialog, *remote);
            // Refreshing begins only once the remote tag is set. The state stays INITIATING,
            // because this reply only confirms receipt; the peer's answer comes as a command and
            // moves the state on in ProcessAnswer.
            KelScipDialogStartRefresh(dialog, kelScipSessionExpires);
            KEL_LOG_INFO(LOG_CAT, "Received an initiate-ack for session " SESSION_FMT " from %s", SESSION_ARGS(s),
                         RemoteUri(s));
            return;
        }
        reason = KEL_SESSION_TERMINATE_PROTOCOL_VIOLATION;
    } else {
        if (reply != nullptr) {
            KEL_LOG_INFO(LOG_CAT, "Received an initiate-nack for session " SESSION_FMT " from %s", SESSION_ARGS(s),
                         RemoteUri(s));
        }
        reason = ReasonOf(reply, timedOut);
    }
    KEL_LOG_DEBUG(LOG_CAT, "Terminating session " SESSION_FMT " towards %s on initiate nack", SESSION_ARGS(s),
                  RemoteUri(s));
    DoTerminate(s, reason, true);
}

void OnAnswerAck(KelScipDialog *dialog, const KelScipReply *reply, KelTransaction *, KelBool timedOut, void *) {
    KelScipSession *s = KelScipSessionFromDialog(dialog);
    KelBool inUpdate;
    {
        KelMutexLocker lock(&s->mutex);
        inUpdate = s->inUpdatePending;
    }
    // While the peer's re-initiate is being settled, any reply leaves the session up, even a
    // refusal, and only a missing one ends it. During setup a refused answer ends the session too.
    if (ReplyIsOk(reply) || (reply != nullptr && inUpdate)) {
        return;
    }
    KEL_LOG_DEBUG(LOG_CAT, "Terminating session " SESSION_FMT " towards %s on answer nack", SESSION_ARGS(s),
                  RemoteUri(s));
    DoTerminate(s, ReasonOf(reply, timedOut), true);
}

void OnAcceptAck(KelScipDialog *dialog, const KelScipReply *reply, KelTransaction *, KelBool timedOut, void *) {
    KelScipSession *s = KelScipSessionFromDialog(dialog);
    // Only the accept that completes an incoming session comes back here, and for that one
    // anything but OK ends the session. AcceptUpdate sends its accept without a callback.
    if (ReplyIsOk(reply)) {
        KEL_LOG_INFO(LOG_CAT, "Received an accept-ack from %s", RemoteUri(s));
        return;
    }
    if (reply != nullptr) {
        KEL_LOG_INFO(LOG_CAT, "Received an accept-nack from %s", RemoteUri(s));
    }
    KEL_LOG_DEBUG(LOG_CAT, "Terminating session " SESSION_FMT " towards %s on accept nack", SESSION_ARGS(s),
                  RemoteUri(s));
    DoTerminate(s, ReasonOf(reply, timedOut), true);
}

void OnReinitiateAck(KelScipDialog *dialog, const KelScipReply *reply, KelTransaction *, KelBool, void *) {
    KelScipSession *s = KelScipSessionFromDialog(dialog);
    if (ReplyIsOk(reply)) {
        return;  // the peer's sessionAnswer follows as a command
    }
    KelMutexLocker lock(&s->mutex);
    // A refused or unanswered re-initiate gives up the update and not the session. The update may
    // have been settled or cleared by the time this runs, and then there is nothing to reset.
    if (!s->outUpdatePending) {
        return;
    }
    if (reply != nullptr) {
        KEL_LOG_INFO(LOG_CAT, "Received an re-initiate-ack from %s", RemoteUri(s));
    } else {
        KEL_LOG_INFO(LOG_CAT, "No response received for re-initiate from %s", RemoteUri(s));
    }
    s->outUpdatePending = false;
    s->outUpdateState = KEL_SCIP_UPDATE_IDLE;
}

void OnUpdateAck(KelScipDialog *dialog, const KelScipReply *reply, KelTransaction *, KelBool, void *) {
    KelScipSession *s = KelScipSessionFromDialog(dialog);
    if (reply != nullptr) {
        KEL_LOG_INFO(LOG_CAT, "Received an update-ack from %s", RemoteUri(s));
    }
    KelBool report = false;
    {
        KelMutexLocker lock(&s->mutex);
        if (s->outUpdatePending) {
            s->outUpdatePending = false;
            s->outUpdateState = KEL_SCIP_UPDATE_IDLE;
            // The reply itself closes an update, as no answer or accept follows it. The handler
            // hears of it after any reply, a refusal included; without a reply the update is
            // closed silently.
            report = reply != nullptr;
        }
    }
    if (report) {
        KEL_LOG_INFO(LOG_CAT, "Calling RemoteUpdated with offer set to FALSE for %s in OnUpdateAck", RemoteUri(s));
        CallHandler(s, [&](KelSessionHandler *h) { KelSessionHandlerRemoteUpdated(h, &s->session.base, false); });
    }
}

void OnTerminateAck(KelScipDialog *dialog, const KelScipReply *, KelTransaction *, KelBool, void *) {
    KelScipSession *s = KelScipSessionFromDialog(dialog);
    KelBool wasTerminating;
    {
        KelMutexLocker lock(&s->mutex);
        // The reply is not looked at: OK, a refusal or a timeout all complete the termination, so
        // a silent peer cannot keep the session open.
        wasTerminating = s->state == KEL_SCIP_SESSION_TERMINATING;
        s->state = KEL_SCIP_SESSION_TERMINATED;
    }
    // If Stop or another ending got there first, the dialog has already been taken out and the
    // handler has nothing more to hear.
    if (wasTerminating) {
        CallHandler(s, [&](KelSessionHandler *h) { KelSessionHandlerTerminateCompleted(h, &s->session.base); });
        KelScipDialogStopRefresh(dialog);
        KelScipSignalingStackRemoveDialog_(s->stack, dialog->localTag);
        KEL_LOG_INFO(LOG_CAT, "Received an terminate-ack for session " SESSION_FMT " from %s", SESSION_ARGS(s),
                     RemoteUri(s));
    }
}

// Takes the user's completion and its argument through the transaction. SendMessageEx allocates
// it, and OnGenericCommandAck frees it after the completion has run.
struct GenericContext {
    KelSessionSendMessageCallback completion;
    void *userData;
};

void OnGenericCommandAck(KelScipDialog *dialog, const KelScipReply *reply, KelTransaction *, KelBool, void *userData) {
    KelScipSession *s = KelScipSessionFromDialog(dialog);
    auto *c = static_cast<GenericContext *>(userData);
    // Called directly and not through CallHandler, so the caller guard does not hold it back after
    // Stop. A timeout and a refusal both arrive as false.
    c->completion(&s->session.base, c->userData, ReplyIsOk(reply));
    KelAllocatorDeallocate(s->allocator, c, sizeof(*c));
}

void RefreshFailed(KelScipDialog *dialog, KelRemoteEntity *) {
    KelScipSession *s = KelScipSessionFromDialog(dialog);
    KEL_LOG_WARNING(LOG_CAT, "Session refresh failed for session " SESSION_FMT " towards %s, Terminating the session",
                    SESSION_ARGS(s), RemoteUri(s));
    DoTerminate(s, KEL_SESSION_TERMINATE_SESSION_EXPIRED, true);
}

// Both callers have set the session ACTIVE by now. If the accept cannot be sent, the peer would go
// on waiting for it, so the session is ended here and the handler is told, instead of returning an
// error.
void SendAccept(KelScipSession *s) {
    if (Send(s, [&](KelScipCommandBody *b) { return MakeAccept(s, b); }, OnAcceptAck, nullptr) == nullptr) {
        KEL_LOG_DEBUG(LOG_CAT, "Terminating session " SESSION_FMT " towards %s as SendAccept failed", SESSION_ARGS(s),
                      RemoteUri(s));
        DoTerminate(s, KEL_SESSION_TERMINATE_CONNECTION_FAILURE, true);
        return;
    }
    KEL_LOG_INFO(LOG_CAT, "Sent an accept to %s", RemoteUri(s));
}

// A failure is only returned. Unlike SendAccept, this leaves it to SendCapabilities to decide what
// to reset.
KelBool SendAnswer(KelScipSession *s) {
    if (Send(s, [&](KelScipCommandBody *b) { return MakeAnswer(s, b); }, OnAnswerAck, nullptr) == nullptr) {
        return false;
    }
    KEL_LOG_INFO(LOG_CAT, "Sent an answer to %s", RemoteUri(s));
    return true;
}

void SendCapabilities(KelScipSession *s) {
    // Turns new local capabilities into whatever the current state calls for. The choice and the
    // state change share one lock, and the sending waits until it is released, because the Make
    // functions lock the mutex again.
    enum class Action { kNone, kAnswer, kAnswerAndAccept, kReinitiate, kUpdate } action = Action::kNone;
    {
        KelMutexLocker lock(&s->mutex);
        switch (s->state) {
            // The first capabilities of an incoming session are the answer to its offer. They may
            // be set from inside the Initiated callback, while the state is still AUTHORIZING;
            // NewIncoming then finds WAIT_LOCAL_ACCEPT and leaves it alone.
            case KEL_SCIP_SESSION_AUTHORIZING:
            case KEL_SCIP_SESSION_WAIT_LOCAL_ANSWER:
                s->state = KEL_SCIP_SESSION_WAIT_LOCAL_ACCEPT;
                action = Action::kAnswer;
                break;
            // The user accepted before giving capabilities, so both commands are due now. The
            // answer goes first, since a peer in INITIATING refuses an accept until the answer has
            // moved it to WAIT_REMOTE_ACCEPT.
            case KEL_SCIP_SESSION_DELAY_ACCEPT:
                s->state = KEL_SCIP_SESSION_ACTIVE;
                action = Action::kAnswerAndAccept;
                break;
            case KEL_SCIP_SESSION_ACTIVE:
                // The peer's re-initiate is waiting for exactly these capabilities, so answering
                // it comes before starting an offer of our own.
                if (s->inUpdatePending && s->inUpdateState == KEL_SCIP_UPDATE_WAIT_LOCAL_ANSWER) {
                    KEL_LOG_DEBUG(LOG_CAT, "Incoming re-initiate pending; Sending an answer to %s", RemoteUri(s));
                    s->inUpdateState = KEL_SCIP_UPDATE_WAIT_LOCAL_ACCEPT;
                    action = Action::kAnswer;
                } else if (s->outUpdatePending) {
                    KEL_LOG_DEBUG(LOG_CAT,
                                  "SetLocalCapabilities called while outgoing update pending;Postponing re-initiate "
                                  "towards %s",
                                  RemoteUri(s));
                    // One re-initiate at a time. This is a flag and not a count: three calls
                    // during a pending update lead to one further re-initiate, which carries the
                    // capabilities stored last. AcceptUpdate or ProcessAccept sends it.
                    s->reinitiatePostponed = true;
                } else {
                    KEL_LOG_DEBUG(LOG_CAT,
                                  "SetLocalCapabilities called while no outgoing update pending;Starting a new "
                                  "re-initiate to %s",
                                  RemoteUri(s));
                    // Pending together with INITIATING is what lets ProcessAnswer assign the
                    // peer's next answer to this re-initiate and not to the first offer.
                    s->outUpdateState = KEL_SCIP_UPDATE_INITIATING;
                    s->outUpdatePending = true;
                    action = Action::kReinitiate;
                }
                break;
            case KEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT:
            case KEL_SCIP_SESSION_WAIT_LOCAL_ACCEPT:
                KEL_LOG_DEBUG(LOG_CAT,
                              "SetLocalCapabilities called while session was being setup;Sending an update to %s",
                              RemoteUri(s));
                // An update expects neither answer nor accept, so its state stays IDLE while the
                // pending mark is set. ProcessAccept depends on that pair when the accept for the
                // first offer arrives before the update's reply.
                s->outUpdateState = KEL_SCIP_UPDATE_IDLE;
                s->outUpdatePending = true;
                action = Action::kUpdate;
                break;
            default:
                KEL_LOG_DEBUG(LOG_CAT, "SetLocalCapabilities called in an invalid state (%s);No action to %s",
                              kStateNames[s->state], RemoteUri(s));
                break;
        }
    }
    KelBool sent = true;
    switch (action) {
        case Action::kNone: return;
        case Action::kAnswer: sent = SendAnswer(s); break;
        case Action::kAnswerAndAccept:
            sent = SendAnswer(s);
            // An accept without the answer before it would be refused, so it is not tried when the
            // answer failed.
            if (sent) {
                SendAccept(s);
            }
            break;
        case Action::kReinitiate:
            sent = Send(s, [&](KelScipCommandBody *b) { return MakeInitiate(s, InitiateKind::kReinitiate, nullptr, b); },
                        OnReinitiateAck, nullptr) != nullptr;
            if (sent) {
                KEL_LOG_INFO(LOG_CAT, "Sent an initiate to %s", RemoteUri(s));
            }
            break;
        case Action::kUpdate:
            sent = Send(s, [&](KelScipCommandBody *b) { return MakeUpdate(s, b); }, OnUpdateAck, nullptr) != nullptr;
            if (sent) {
                KEL_LOG_INFO(LOG_CAT, "Sent an update to %s", RemoteUri(s));
            }
            break;
    }
    // Clearing the mark lets the next SetLocalCapabilities start afresh, where it would otherwise
    // be postponed behind an update that never left. The session is not ended by a failed send of
    // this kind.
    if (!sent) {
        KelMutexLocker lock(&s->mutex);
        s->outUpdatePending = false;
        if (s->outUpdateState == KEL_SCIP_UPDATE_INITIATING) {
            s->outUpdateState = KEL_SCIP_UPDATE_IDLE;
        }
    }
}

// ---- the session table ----

void SetLocalCapabilities(KelSession *session, const KelSessionCapabilities *caps) {
    KelScipSession *s = SessionOf(session);
    {
        KelMutexLocker lock(&s->mutex);
        // Stored before anything is sent, because the Make functions read the capabilities from
        // the session and not from an argument. If they cannot be copied, nothing goes to the
        // peer.
        if (KelSessionCapabilitiesAssign(&s->localCapabilities, caps) == nullptr) {
            return;
        }
    }
    SendCapabilities(s);
}

void SetLocalDisplayName(KelSession *session, const char *name) {
    KelScipSession *s = SessionOf(session);
    KelMutexLocker lock(&s->mutex);
    // Nothing is sent now; the name goes out with the next initiate, re-initiate, show or answer.
    // Null is kept as an empty name.
    KelStringAssignCStr(&s->localDisplayName, name != nullptr ? name : "");
}

// This goes to the dialog and not to s->localUri, which holds the To address of an incoming offer
// and is what the table's local URI getter returns.
void SetLocalUri(KelSession *session, const KelUri *uri) { KelScipDialogSetLocalUri(&SessionOf(session)->dialog, uri); }

void SetLocalIdentity(KelSession *session, const KelVector_KelIdentity *identities) {
    KelScipSession *s = SessionOf(session);
    KelMutexLocker lock(&s->mutex);
    KelVectorAssign(&s->localIdentity, identities);
}

void SetLocalEndpointId(KelSession *session, const char *id) {
    KelScipSession *s = SessionOf(session);
    KelMutexLocker lock(&s->mutex);
    // Goes out with the next offer or accept. Null is stored as empty, and an empty id is left out
    // of both commands.
    KelStringAssignCStr(&s->localEndpointId, id != nullptr ? id : "");
}

KelBool GetRemoteCapabilities(KelSession *session, KelSessionCapabilities *caps) {
    KelScipSession *s = SessionOf(session);
    KelMutexLocker lock(&s->mutex);
    // Capabilities are refused both before the session starts and after it has ended. The text and
    // identity getters below refuse only the idle state, so they still answer for a terminated
    // session.
    if (s->state == KEL_SCIP_SESSION_IDLE || s->state == KEL_SCIP_SESSION_TERMINATED) {
        return false;
    }
    return KelSessionCapabilitiesAssign(caps, &s->remoteCapabilities) != nullptr;
}

// The member to read is a template argument, so one body yields the three plain functions that the
// session table needs for display name, remote URI and local URI.
template <KelString KelScipSession::*Field>
KelBool GetString(KelSession *session, KelString *out) {
    KelScipSession *s = SessionOf(session);
    KelMutexLocker lock(&s->mutex);
    if (s->state == KEL_SCIP_SESSION_IDLE) {
        return false;
    }
    return KelStringAssign(out, &(s->*Field)) != nullptr;
}

KelBool GetRemoteIdentity(KelSession *session, KelVector_KelIdentity *out) {
    KelScipSession *s = SessionOf(session);
    KelMutexLocker lock(&s->mutex);
    if (s->state == KEL_SCIP_SESSION_IDLE) {
        return false;
    }
    return KelVectorAssign(out, &s->remoteIdentity) != nullptr;
}

KelBool GetRemoteEndpointId(KelSession *session, KelString *out) {
    KelScipSession *s = SessionOf(session);
    KelMutexLocker lock(&s->mutex);
    if (s->state == KEL_SCIP_SESSION_IDLE) {
        return false;
    }
    // Until the peer has named an endpoint, its URI serves as the id, so a session past idle has
    // something to return.
    return KelStringAssign(out, s->remoteEndpointId.length != 0 ? &s->remoteEndpointId : &s->remoteUri) != nullptr;
}

KelBool Initiate(KelSession *session, const KelVector_KelString *conferenceList) {
    KelScipSession *s = SessionOf(session);
    {
        KelMutexLocker lock(&s->mutex);
        if (s->state != KEL_SCIP_SESSION_IDLE) {
            KEL_LOG_DEBUG(LOG_CAT,
                          "Initiate() called in an invalid state (%s);No action for session " SESSION_FMT
                          " towards %s",
                          kStateNames[s->state], SESSION_ARGS(s), RemoteUri(s));
            return false;
        }
        // Set before the send, so that a reply or an answer handled before Send returns meets the
        // state it expects. It also makes a second Initiate fail the test above.
        s->state = KEL_SCIP_SESSION_INITIATING;
    }
    if (Send(s, [&](KelScipCommandBody *b) { return MakeInitiate(s, InitiateKind::kOffer, conferenceList, b); },
             OnInitiateAck, nullptr) == nullptr) {
        KEL_LOG_DEBUG(LOG_CAT, "Terminating session " SESSION_FMT " towards %s on SendInitiate failed", SESSION_ARGS(s),
                      RemoteUri(s));
        // The caller learns of the failure from the return value, so the handler is not called.
        // The dialog still leaves the table, and the session cannot be started again.
        DoTerminate(s, KEL_SESSION_TERMINATE_NO_RESPONSE, false);
        return false;
    }
    {
        KelMutexLocker lock(&s->mutex);
        // KelScipSessionCreate starts each session as incoming; an offer that has gone out is what
        // makes it outgoing.
        s->incoming = false;
    }
    KEL_LOG_INFO(LOG_CAT, "Sending a new initiate for session " SESSION_FMT " to %s", SESSION_ARGS(s), RemoteUri(s));
    return true;
}

KelBool Accept(KelSession *session) {
    KelScipSession *s = SessionOf(session);
    {
        KelMutexLocker lock(&s->mutex);
        // An accept from inside Initiated, ahead of any capabilities, only marks the state, and
        // SendCapabilities later sends answer and accept together. After Initiated returns the
        // state is WAIT_LOCAL_ANSWER, and an accept is refused until capabilities have been set.
        if (s->state == KEL_SCIP_SESSION_AUTHORIZING) {
            s->state = KEL_SCIP_SESSION_DELAY_ACCEPT;
            return true;
        }
        if (s->state != KEL_SCIP_SESSION_WAIT_LOCAL_ACCEPT) {
            return false;
        }
        // The session counts as active as soon as the accept is on its way, without waiting for
        // the reply. A refusal that comes back ends it in OnAcceptAck.
        s->state = KEL_SCIP_SESSION_ACTIVE;
    }
    SendAccept(s);
    return true;
}

KelBool Terminate(KelSession *session) {
    KelScipSession *s = SessionOf(session);
    {
        KelMutexLocker lock(&s->mutex);
        // No reply has supplied the peer's tag yet, so the terminate is put off. The call still
        // returns true, and OnInitiateAck or ProcessAnswer completes it and tells the handler.
        if (s->state == KEL_SCIP_SESSION_INITIATING) {
            s->terminateDeferred = true;
            s->state = KEL_SCIP_SESSION_TERMINATING;
            KEL_LOG_INFO(LOG_CAT, "Terminate() deferred for session " SESSION_FMT " towards %s", SESSION_ARGS(s),
                         RemoteUri(s));
            return true;
        }
        // This depends on the order of the enum. The states from wait remote accept to active can
        // be terminated; idle and initiating lie below that range, terminating and terminated
        // above it. A new state has to be placed with this in mind.
        if (s->state < KEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT || s->state > KEL_SCIP_SESSION_ACTIVE) {
            KEL_LOG_DEBUG(LOG_CAT, "Terminate() called for session " SESSION_FMT " towards %s in invalid state (%s)",
                          SESSION_ARGS(s), RemoteUri(s), kStateNames[s->state]);
            return false;
        }
        s->state = KEL_SCIP_SESSION_TERMINATING;
    }
    using Make = KelBool (*)(KelScipSession *, KelScipCommandBody *);
    Make make = MakeEmpty<KelScipSessionTerminate, KelScipSessionTerminateConstruct, KelScipSessionTerminateDestruct,
                          KelScipCommandBodyConstructSessionTerminate>;
    if (Send(s, [&](KelScipCommandBody *b) { return make(s, b); }, OnTerminateAck, nullptr) == nullptr) {
        KEL_LOG_ERROR(LOG_CAT, "Failed to send terminate to %s in invalid state (%s)", RemoteUri(s),
                      kStateNames[KEL_SCIP_SESSION_TERMINATING]);
        // With no terminate under way there is no reply to finish the job in OnTerminateAck, so
        // the session ends at once. The false return tells the caller, and the handler is not
        // called.
        DoTerminate(s, KEL_SESSION_TERMINATE_TERMINATE_COMPLETED, false);
        return false;
    }
    KEL_LOG_INFO(LOG_CAT, "Sent an terminate for session " SESSION_FMT " to %s", SESSION_ARGS(s), RemoteUri(s));
    return true;
}

void Stop(KelSession *session) {
    KelScipSession *s = SessionOf(session);
    // Closing the guard first keeps CallHandler from starting further callbacks while the session
    // is taken apart. It is done without the mutex, which a callback in progress may need.
    KelCallerGuardStop(&s->callerGuard);
    KelBool was;
    {
        KelMutexLocker lock(&s->mutex);
        was = s->state == KEL_SCIP_SESSION_TERMINATED;
        s->state = KEL_SCIP_SESSION_TERMINATED;
        s->handler = nullptr;
    }
    // A session that had already ended took its dialog out of the table then, so the removal must
    // not be repeated. Nothing is sent to the peer on this path.
    if (!was) {
        KelScipDialogStopRefresh(&s->dialog);
        KelScipSignalingStackRemoveDialog_(s->stack, s->dialog.localTag);
        KEL_LOG_INFO(LOG_CAT, "Stopped the session towards %s", RemoteUri(s));
    }
}

KelBool AcceptUpdate(KelSession *session, KelBool accept) {
    KelScipSession *s = SessionOf(session);
    KelBool postponed;
    {
        KelMutexLocker lock(&s->mutex);
        // Valid only once the peer's re-initiate has been answered. SendCapabilities moves
        // inUpdateState from WAIT_LOCAL_ANSWER to WAIT_LOCAL_ACCEPT, so calling this ahead of
        // SetLocalCapabilities returns false.
        if (!s->inUpdatePending || s->inUpdateState != KEL_SCIP_UPDATE_WAIT_LOCAL_ACCEPT) {
            return false;
        }
        s->inUpdatePending = false;
        s->inUpdateState = KEL_SCIP_UPDATE_IDLE;
        // Taken and cleared in one locked step, so a postponed re-initiate is started by this
        // method or by ProcessAccept, but not by both.
        postponed = s->reinitiatePostponed;
        s->reinitiatePostponed = false;
    }
    using Make = KelBool (*)(KelScipSession *, KelScipCommandBody *);
    Make reject = MakeEmpty<KelScipSessionReject, KelScipSessionRejectConstruct, KelScipSessionRejectDestruct,
                            KelScipCommandBodyConstructSessionReject>;
    // No callback is given, because the update was closed above and the peer's reply to the accept
    // or reject does not reopen it.
    const KelBool sent =
        Send(s, [&](KelScipCommandBody *b) { return accept ? MakeAccept(s, b) : reject(s, b); }, nullptr, nullptr) !=
        nullptr;
    if (sent) {
        KEL_LOG_INFO(LOG_CAT, accept ? "Accepting the re-initiate towards %s" : "Rejecting the re-initiate towards %s",
                     RemoteUri(s));
    }
    // Runs after the accept or reject, whether or not that could be sent, so that the peer's round
    // is finished before ours begins. SendCapabilities looks at the state afresh and may choose to
    // do nothing.
    if (postponed) {
        KEL_LOG_INFO(LOG_CAT, "Doing the post-poned re-initiate towards %s", RemoteUri(s));
        SendCapabilities(s);
    }
    return sent;
}

KelBool SendShow(KelSession *session, KelUint sourceId, const KelShowParameters *params, KelBool show) {
    KelScipSession *s = SessionOf(session);
    {
        KelMutexLocker lock(&s->mutex);
        // The peer reads receive sources as a show command only in an active session, so the
        // command is refused here in any other state.
        if (s->state != KEL_SCIP_SESSION_ACTIVE) {
            return false;
        }
    }
    if (Send(s, [&](KelScipCommandBody *b) { return MakeShow(s, sourceId, params, show, b); }, nullptr, nullptr) ==
        nullptr) {
        return false;
    }
    KEL_LOG_INFO(LOG_CAT, "Sent a show command to %s", RemoteUri(s));
    return true;
}

KelBool ShowSource(KelSession *session, KelUint sourceId, const KelShowParameters *params) {
    return SendShow(session, sourceId, params, true);
}

KelBool HideSource(KelSession *session, KelUint sourceId) { return SendShow(session, sourceId, nullptr, false); }

KelBool MessageAllowed(KelScipSession *s) {
    KelMutexLocker lock(&s->mutex);
    // Messages do not need an active session. They may go out from the moment the offer is being
    // sent, and stop as soon as a terminate has been asked for.
    return s->state != KEL_SCIP_SESSION_IDLE && s->state != KEL_SCIP_SESSION_TERMINATING &&
           s->state != KEL_SCIP_SESSION_TERMINATED;
}

// The length argument is not used; only the pointer is passed on, so content has to end with a
// null character.
KelBool SendMessage(KelSession *session, const char *protocol, const char *content, KelSizeT) {
    KelScipSession *s = SessionOf(session);
    if (!MessageAllowed(s)) {
        return false;
    }
    return Send(s, [&](KelScipCommandBody *b) { return MakeGeneric(s, protocol, content, b); }, nullptr, nullptr) !=
           nullptr;
}

KelBool SendMessageEx(KelSession *session, const char *protocol, const char *content, KelSizeT,
                      KelSessionSendMessageCallback completion, KelVoidPtr userData) {
    KelScipSession *s = SessionOf(session);
    if (!MessageAllowed(s)) {
        return false;
    }
    // Who frees the context depends on the path. After a successful send with a completion it
    // belongs to OnGenericCommandAck; if the send fails or there is no completion, it is freed in
    // this method.
    auto *c = static_cast<GenericContext *>(KelAllocatorAllocate(s->allocator, sizeof(GenericContext)));
    if (c == nullptr) {
        return false;
    }
    *c = {completion, userData};
    // OnGenericCommandAck calls the completion without a null test, so it is installed only when
    // there is one.
    if (Send(s, [&](KelScipCommandBody *b) { return MakeGeneric(s, protocol, content, b); },
             completion != nullptr ? OnGenericCommandAck : nullptr, c) == nullptr) {
        KelAllocatorDeallocate(s->allocator, c, sizeof(*c));
        return false;
    }
    if (completion == nullptr) {
        KelAllocatorDeallocate(s->allocator, c, sizeof(*c));
    }
    return true;
}

// The entries are matched by position and must follow the member order of KelSessionPlugIn. Some
// share a signature, such as the three GetString ones, so swapping them would compile and return
// the wrong text.
const KelSessionPlugIn kSessionPlugIn = {
    SetLocalCapabilities,
    SetLocalDisplayName,
    SetLocalUri,
    SetLocalIdentity,
    SetLocalEndpointId,
    GetRemoteCapabilities,
    GetString<&KelScipSession::remoteDisplayName>,
    GetString<&KelScipSession::remoteUri>,
    GetString<&KelScipSession::localUri>,
    GetRemoteIdentity,
    GetRemoteEndpointId,
    Initiate,
    Accept,
    Terminate,
    Stop,
    AcceptUpdate,
    ShowSource,
    HideSource,
    SendMessage,
    SendMessageEx,
};

const KelScipDialogPlugIn kDialogPlugIn = {KelScipSessionProcessCommand};

// ---- commands from the peer ----

// Converts and stores the peer's capabilities; false (nothing changed) when
// they do not convert.
KelBool UpdateRemoteCapabilities(KelScipSession *s, const KelScelCapabilities *scel, const KelBool *focus,
                                 KelBool keepFocus) {
    KelSessionCapabilities caps;
    // Conversion fills a separate object before the lock is taken. A failure leaves the stored set
    // untouched, and other threads see either the old set or the new one, never a half-filled one.
    if (KelSessionCapabilitiesConstructFromScel(&caps, scel, KelTransportManagerGetDefault(), s->allocator) ==
        nullptr) {
        KEL_LOG_ERROR(LOG_CAT, "SessionCapabilities failed to construct: " SESSION_FMT " from %s", SESSION_ARGS(s),
                      RemoteUri(s));
        return false;
    }
    KelMutexLocker lock(&s->mutex);
    // Focus arrives as a flag next to the capabilities. An update has no such flag, so the known
    // value is carried over; for an offer or an answer, an absent flag means false.
    if (keepFocus) {
        KelSessionCapabilitiesSetFocus(&caps, KelSessionCapabilitiesGetFocus(&s->remoteCapabilities));
    } else {
        KelSessionCapabilitiesSetFocus(&caps, focus != nullptr && *focus);
    }
    // After the swap caps holds the previous set, and the destruct below frees that one.
    KelSessionCapabilitiesSwap(&s->remoteCapabilities, &caps);
    KelSessionCapabilitiesDestruct(&caps);
    return true;
}

void SetResult(KelScipReply *reply, KelInt result) { KelScipReplySetResultAttribute(reply, result); }

void AssignIdentities(KelScipSession *s, const KelVector<KelProtocolIdentity> *identities) {
    // The caller must hold the mutex. Clearing first makes this a replacement; otherwise
    // identities from an earlier offer or answer would pile up.
    KelVectorClear(&s->remoteIdentity);
    KelIdentityListAppendFromProtocol(&s->remoteIdentity, identities);
}

void NewIncoming(KelScipSession *s, const char *from, const KelScipSessionInitiate *init, KelScipReply *reply) {
    KEL_LOG_INFO(LOG_CAT, "Received a new initiate for session " SESSION_FMT " from %s", SESSION_ARGS(s), from);
    KelScipSignalingStack *stack = s->stack;
    KelInt result = KEL_SCIP_OK;
    // Comes first and without the lock, since it locks the mutex itself. If the capabilities are
    // unusable, the peer's names are not stored, the handler is not asked, and the session goes to
    // the refusal at the end.
    if (!UpdateRemoteCapabilities(s, KelScipSessionInitiateGetCapabilities(init), KelScipSessionInitiateGetFocusFlag(init),
                                  false)) {
        KEL_LOG_ERROR(LOG_CAT, "Received invalid capabilities in initiate from %s", from);
        result = KEL_SCIP_PROTOCOL_VIOLATION;
    } else {
        KelMutexLocker lock(&s->mutex);
        KelStringAssignCStr(&s->remoteDisplayName, KelScipSessionInitiateGetDisplayText(init));
        KelStringAssignCStr(&s->remoteUri, from);
        if (const char *to = KelScipSessionInitiateGetTo(init)) {
            KelStringAssignCStr(&s->localUri, to);
        }
        AssignIdentities(s, KelScipSessionInitiateGetIdentityConst(init));
        const char *endpoint = KelScipSessionInitiateGetEndpointId(init);
        // A peer that sends no endpoint id is known by the address it called from.
        KelStringAssignCStr(&s->remoteEndpointId, endpoint != nullptr ? endpoint : from);
        // AUTHORIZING covers the time in which Initiated runs. During it Accept changes the state
        // to DELAY_ACCEPT and SendCapabilities changes it to WAIT_LOCAL_ACCEPT.
        s->state = KEL_SCIP_SESSION_AUTHORIZING;
    }
    if (result == KEL_SCIP_OK) {
        const KelBool *focus = KelScipSessionInitiateGetFocusFlag(init);
        KelSessionHandler *handler = nullptr;
        KelInt code = 0;
        // The handler becomes the session's before Initiated runs, so that the
        // handler may accept and answer from inside it.
        KelSessionHandler **slot = &s->handler;
        // The call has three outcomes: false when the offer was not handed over, a non-zero code
        // when the handler refused it, and zero when it was taken. The mutex is free, because the
        // handler may call back into the session.
        if (!KelScipSignalingStackInitiateSession_(stack, &s->session.base, slot, KelScipSessionInitiateGetTo(init),
                                                   focus != nullptr && *focus,
                                                   Items(KelScipSessionInitiateGetConferenceListConst(init)), &code)) {
            result = KEL_SCIP_MISC_CLIENT_ERROR;
        } else if (code != 0) {
            const char *text = nullptr;
            result = static_cast<KelInt>(KelSessionInitiatedResultToProtocolResult(code, &text));
            KEL_LOG_DEBUG(LOG_CAT, "Initiated callback returned failure for %s, terminating session", from);
        } else {
            static_cast<void>(handler);
            // An accept given during Initiated without an answer stays
            // delayed: answer and accept leave together at the first local
            // capabilities (an accept ahead of the answer would be refused).
            {
                KelMutexLocker lock(&s->mutex);
                // Only an untouched AUTHORIZING moves on. If the handler has already answered,
                // accepted or terminated from inside the callback, that newer state must stand.
                if (s->state == KEL_SCIP_SESSION_AUTHORIZING) {
                    s->state = KEL_SCIP_SESSION_WAIT_LOCAL_ANSWER;
                }
            }
            KelScipDialogStartRefresh(&s->dialog, kelScipSessionExpires);
        }
    }
    SetResult(reply, result);
    if (result != KEL_SCIP_OK) {
        // A refused or unusable incoming session leaves the table at once,
        // with no handler left to call.
        {
            KelMutexLocker lock(&s->mutex);
            // Set directly and not through DoTerminate: the handler has refused or never received
            // the session, so it has no ending to hear, and no refresh has been started.
            s->state = KEL_SCIP_SESSION_TERMINATED;
            s->handler = nullptr;
        }
        KelScipSignalingStackRemoveDialog_(stack, s->dialog.localTag);
    }
}

void ShowCommand(KelScipSession *s, const KelScelCapabilities *caps) {
    KEL_LOG_DEBUG(LOG_CAT, "Received a show command from %s", RemoteUri(s));
    const KelVector<KelScelReceiveSource> *sources = Items(KelScelCapabilitiesGetReceiveSourcesConst(caps));
    for (const KelScelReceiveSource *r = sources->begin; r != sources->end; ++r) {
        const KelUint id = *KelScelReceiveSourceGetSourceId(r);
        const KelBool *enabled = KelScelReceiveSourceGetEnabledAttribute(r);
        // Only an explicit false hides a source; an absent attribute means show, which matches
        // what MakeShow sends. Each source in the list leads to its own handler call, in list
        // order.
        if (enabled != nullptr && !*enabled) {
            CallHandler(s, [&](KelSessionHandler *h) { KelSessionHandlerHideLocalSource(h, &s->session.base, id); });
        } else {
            // The parameters live only for this one call, so a handler that needs them longer has
            // to copy them.
            KelShowParameters params;
            KelShowParametersConstructFromProtocol(&params, KelScelReceiveSourceGetParams(r));
            CallHandler(s, [&](KelSessionHandler *h) { KelSessionHandlerShowLocalSource(h, &s->session.base, id, &params); });
            KelShowParametersDestruct(&params);
        }
    }
}

KelInt ProcessInitiate(KelScipSession *s, const char *from, const KelScipSessionInitiate *init, KelScipReply *reply) {
    // The same command serves four purposes, told apart by state and content. With capabilities it
    // opens an idle session, and in an active one it is a show command if it lists receive sources
    // or else a re-initiate. Without capabilities it is a refresh.
    const KelScelCapabilities *caps = KelScipSessionInitiateGetCapabilities(init);
    KelScipSessionState state;
    {
        KelMutexLocker lock(&s->mutex);
        state = s->state;
    }
    if (state == KEL_SCIP_SESSION_IDLE && caps != nullptr) {
        NewIncoming(s, from, init, reply);
        // NewIncoming has already written the result into the reply. Returning the same value
        // matters, because KelScipSessionProcessCommand writes whatever comes back here once more.
        return *KelScipReplyGetResultAttribute(reply);
    }
    if (state == KEL_SCIP_SESSION_ACTIVE && caps != nullptr) {
        // Tested ahead of the re-initiate, because MakeShow sends nothing but the source. Storing
        // such a set as the peer's capabilities would replace the negotiated ones.
        if (KelVectorSize(Items(KelScelCapabilitiesGetReceiveSourcesConst(caps))) != 0) {
            ShowCommand(s, caps);
            return KEL_SCIP_OK;
        }
        if (!UpdateRemoteCapabilities(s, caps, KelScipSessionInitiateGetFocusFlag(init), false)) {
            KEL_LOG_ERROR(LOG_CAT, "Received invalid capabilities in update state (%s) from %s", kStateNames[state],
                          RemoteUri(s));
            return KEL_SCIP_PROTOCOL_VIOLATION;
        }
        {
            KelMutexLocker lock(&s->mutex);
            // The peer's previous re-initiate stays open until AcceptUpdate clears both fields,
            // and until then another one is turned away.
            if (s->inUpdateState != KEL_SCIP_UPDATE_IDLE || s->inUpdatePending) {
                KEL_LOG_ERROR(LOG_CAT, "Received an re-initiate in an invalid in update state (%s) from %s",
                              kUpdateStateNames[s->inUpdateState], RemoteUri(s));
                return KEL_SCIP_UPDATE_IN_PROGRESS;
            }
            // Left in two steps: SetLocalCapabilities sends the answer and moves on to
            // WAIT_LOCAL_ACCEPT, then AcceptUpdate closes the round. The state is set before the
            // handler is called, so the handler can do both from inside RemoteUpdated.
            s->inUpdateState = KEL_SCIP_UPDATE_WAIT_LOCAL_ANSWER;
            s->inUpdatePending = true;
        }
        KEL_LOG_DEBUG(LOG_CAT, "Received a re-initiate from %s", RemoteUri(s));
        KEL_LOG_INFO(LOG_CAT, "Calling RemoteUpdated with offer set to TRUE for %s", RemoteUri(s));
        CallHandler(s, [&](KelSessionHandler *h) { KelSessionHandlerRemoteUpdated(h, &s->session.base, true); });
        return KEL_SCIP_OK;
    }
    if (state == KEL_SCIP_SESSION_TERMINATING) {
        KEL_LOG_INFO(LOG_CAT, "Received an initiate from %s while shutting down", RemoteUri(s));
        return KEL_SCIP_SHUTTING_DOWN;
    }
    // The refresh built in KelScipSessionCreate has no capabilities, which is how it is known
    // here. It makes sense only for a session that is set up or being set up, so idle, authorizing
    // and terminated sessions fall through to the invalid state result.
    if (caps == nullptr && state != KEL_SCIP_SESSION_IDLE && state != KEL_SCIP_SESSION_AUTHORIZING &&
        state != KEL_SCIP_SESSION_TERMINATED) {
        KEL_LOG_INFO(LOG_CAT, "Received a refresh initiate from %s", RemoteUri(s));
        return KEL_SCIP_OK;
    }
    KEL_LOG_INFO(LOG_CAT, "Received an initiate from %s in invalid state (%s)", RemoteUri(s), kStateNames[state]);
    return KEL_SCIP_INVALID_STATE;
}

KelInt ProcessAnswerBody(KelScipSession *s, const KelScipSessionAnswer *answer) {
    const KelScelCapabilities *caps = KelScipSessionAnswerGetCapabilities(answer);
    // An answer without capabilities is as bad as one whose capabilities do not convert. This must
    // run before the lock below, since it takes the mutex itself.
    if (caps == nullptr || !UpdateRemoteCapabilities(s, caps, KelScipSessionAnswerGetFocusFlag(answer), false)) {
        KEL_LOG_ERROR(LOG_CAT, "Received invalid capabilities in answer from %s", RemoteUri(s));
        return KEL_SCIP_PROTOCOL_VIOLATION;
    }
    {
        KelMutexLocker lock(&s->mutex);
        KelStringAssignCStr(&s->remoteDisplayName, KelScipSessionAnswerGetDisplayText(answer));
        AssignIdentities(s, KelScipSessionAnswerGetIdentityConst(answer));
    }
    KEL_LOG_INFO(LOG_CAT, "Calling RemoteUpdated with offer set to FALSE for %s", RemoteUri(s));
    // The false tells the handler that these capabilities answer an offer, so no answer is
    // expected back. A re-initiate from the peer is reported with true.
    CallHandler(s, [&](KelSessionHandler *h) { KelSessionHandlerRemoteUpdated(h, &s->session.base, false); });
    return KEL_SCIP_OK;
}

KelInt ProcessAnswer(KelScipSession *s, const KelScipSessionAnswer *answer) {
    enum class Next { kProcess, kDeferred, kFail } next = Next::kFail;
    KelInt result = KEL_SCIP_OK;
    {
        KelMutexLocker lock(&s->mutex);
        // The update is checked before the session state, since an answer that comes during a
        // pending one is meant for the re-initiate. Only the choice is made under the lock;
        // handler calls and termination follow after it.
        if (s->outUpdatePending) {
            if (s->outUpdateState == KEL_SCIP_UPDATE_INITIATING) {
                s->outUpdateState = KEL_SCIP_UPDATE_WAIT_REMOTE_ACCEPT;
                KEL_LOG_INFO(LOG_CAT, "Received answer for the re-initiate from %s", RemoteUri(s));
                next = Next::kProcess;
            } else {
                KEL_LOG_ERROR(LOG_CAT,
                              "Received answer for the re-initiate in an invalid out update state (%s) from %s",
                              kUpdateStateNames[s->outUpdateState], RemoteUri(s));
                result = KEL_SCIP_INVALID_STATE;
            }
        } else if (s->terminateDeferred && s->state == KEL_SCIP_SESSION_TERMINATING) {
            // The peer's answer arrived ahead of the reply to the initiate. Clearing the flag
            // keeps OnInitiateAck from completing the same terminate again.
            s->terminateDeferred = false;
            next = Next::kDeferred;
        } else if (s->state == KEL_SCIP_SESSION_INITIATING) {
            s->state = KEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT;
            KEL_LOG_INFO(LOG_CAT, "Received answer for the initiate from %s", RemoteUri(s));
            next = Next::kProcess;
        } else {
            KEL_LOG_ERROR(LOG_CAT, "Received answer for the initiate in an invalid state (%s) from %s",
                          kStateNames[s->state], RemoteUri(s));
            result = KEL_SCIP_BUSY;
        }
    }
    if (next == Next::kProcess) {
        return ProcessAnswerBody(s, answer);
    }
    if (next == Next::kDeferred) {
        KEL_LOG_INFO(LOG_CAT, "Processing a deferred Terminate upon receiving an answer from %s", RemoteUri(s));
        CallHandler(s, [&](KelSessionHandler *h) { KelSessionHandlerTerminateCompleted(h, &s->session.base); });
        KEL_LOG_DEBUG(LOG_CAT, "Processing a deferred terminate for session " SESSION_FMT " towards %s on answer",
                      SESSION_ARGS(s), RemoteUri(s));
        DoTerminate(s, KEL_SESSION_TERMINATE_TERMINATE_COMPLETED, false);
        // The peer learns of the end from this result. On a peer running this code and not in an
        // update, OnAnswerAck passes it to ReasonOf, which gives REMOTE_TERMINATED.
        return KEL_SCIP_SHUTTING_DOWN;
    }
    return result;
}

KelInt ProcessAccept(KelScipSession *s, const KelScipSessionAccept *accept) {
    KelBool reinitiate = false;
    KelBool postponed = false;
    {
        KelMutexLocker lock(&s->mutex);
        // Pending alone is not enough: a setup update leaves outUpdateState at IDLE, and the
        // accept that arrives then belongs to the first offer and takes the next branch.
        if (s->outUpdatePending && s->outUpdateState != KEL_SCIP_UPDATE_IDLE) {
            if (s->outUpdateState != KEL_SCIP_UPDATE_WAIT_REMOTE_ACCEPT) {
                KEL_LOG_ERROR(LOG_CAT,
                              "Received accept for the re-initiate in an invalid out update state (%s) from %s",
                              kUpdateStateNames[s->outUpdateState], RemoteUri(s));
                return KEL_SCIP_INVALID_STATE;
            }
            s->outUpdateState = KEL_SCIP_UPDATE_IDLE;
            s->outUpdatePending = false;
            // The postponed mark is taken together with the end of this update, so that a call to
            // SetLocalCapabilities from the handler below finds a clean state.
            postponed = s->reinitiatePostponed;
            s->reinitiatePostponed = false;
            reinitiate = true;
            KEL_LOG_INFO(LOG_CAT, "Received accept for the re-initiate from %s", RemoteUri(s));
        } else if (s->state == KEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT) {
            s->state = KEL_SCIP_SESSION_ACTIVE;
            KEL_LOG_INFO(LOG_CAT, "Received accept for the initiate from %s", RemoteUri(s));
        } else {
            KEL_LOG_ERROR(LOG_CAT, "Received accept for the initiate in an invalid state (%s) from %s",
                          kStateNames[s->state], RemoteUri(s));
            return KEL_SCIP_INVALID_STATE;
        }
        // Optional; without it the id from before stays. A refused accept has returned by now and
        // cannot change it.
        if (const char *endpoint = KelScipSessionAcceptGetEndpointId(accept)) {
            KelStringAssignCStr(&s->remoteEndpointId, endpoint);
        }
    }
    if (reinitiate) {
        // The handler hears that its update was accepted before a postponed one starts, so the
        // reports arrive in the order of the updates.
        CallHandler(s, [&](KelSessionHandler *h) { KelSessionHandlerLocalUpdateAccepted(h, &s->session.base, true); });
        if (postponed) {
            KEL_LOG_DEBUG(LOG_CAT, "Doing the post-poned re-initiate to %s", RemoteUri(s));
            SendCapabilities(s);
        }
    } else {
        CallHandler(s, [&](KelSessionHandler *h) { KelSessionHandlerAccepted(h, &s->session.base); });
    }
    return KEL_SCIP_OK;
}

KelInt ProcessReject(KelScipSession *s) {
    {
        KelMutexLocker lock(&s->mutex);
        // A rejected re-initiate is closed here and the session goes on. A rejected first offer
        // only passes the check and keeps its state; KelScipSessionProcessCommand then ends the
        // session.
        if (s->outUpdatePending) {
            if (s->outUpdateState != KEL_SCIP_UPDATE_WAIT_REMOTE_ACCEPT) {
                KEL_LOG_ERROR(LOG_CAT,
                              "Received reject for the re-initiate in an invalid out update state (%s) from %s",
                              kUpdateStateNames[s->outUpdateState], RemoteUri(s));
                return KEL_SCIP_INVALID_STATE;
            }
            s->outUpdateState = KEL_SCIP_UPDATE_IDLE;
            s->outUpdatePending = false;
            KEL_LOG_INFO(LOG_CAT, "Received reject for the re-initiate from %s", RemoteUri(s));
        } else if (s->state != KEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT) {
            KEL_LOG_ERROR(LOG_CAT, "Received reject for the initiate in an invalid state (%s) from %s",
                          kStateNames[s->state], RemoteUri(s));
            return KEL_SCIP_INVALID_STATE;
        } else {
            KEL_LOG_INFO(LOG_CAT, "Received reject for the initiate from %s, Terminating the session", RemoteUri(s));
            KEL_LOG_DEBUG(LOG_CAT, "Terminating session " SESSION_FMT " towards %s on session reject", SESSION_ARGS(s),
                          RemoteUri(s));
        }
    }
    return KEL_SCIP_OK;
}

}  // namespace

const char *KelScipSessionStateStr(KelScipSessionState state) {
    // The check counts on TERMINATED being the last state and guards the array against values
    // outside the enum.
    return state <= KEL_SCIP_SESSION_TERMINATED ? kStateNames[state] : "unknown";
}

const char *KelScipSessionUpdateStateStr(KelScipSessionUpdateState state) {
    return state <= KEL_SCIP_UPDATE_WAIT_REMOTE_ACCEPT ? kUpdateStateNames[state] : "unknown";
}

KelScipSession *KelScipSessionFromDialog(KelScipDialog *dialog) {
    // There is no type check, so pass only dialogs built by KelScipSessionCreate, which registers
    // the session as their owner.
    return static_cast<KelScipSession *>(dialog->ownerObject);
}

KelScipSessionState KelScipSessionGetState(KelScipSession *s) {
    KelMutexLocker lock(&s->mutex);
    return s->state;
}

KelScipSession *KelScipSessionCreate(KelUint32 localTag, const char *remoteUri, KelRemoteEntity *remote,
                                     KelSessionHandler *handler, KelScipSignalingStack *stack) {
    // Cleanup comes in two styles. Until the dialog exists, failures undo the earlier steps by
    // hand; afterwards a failure drops the reference and leaves the work to KelScipSessionDelete.
    KelAllocator *a = stack->objectAllocator;
    auto *s = static_cast<KelScipSession *>(KelAllocatorAllocate(a, sizeof(KelScipSession)));
    if (s == nullptr) {
        return nullptr;
    }
    new (s) KelScipSession();
    s->allocator = a;
    s->stack = stack;
    if (KelMutexConstruct(&s->mutex) == nullptr) {
        KelAllocatorDeallocate(a, s, sizeof(*s));
        return nullptr;
    }
    if (KelCallerGuardConstruct(&s->callerGuard, 1, a) == nullptr) {
        KelMutexDestruct(&s->mutex);
        KelAllocatorDeallocate(a, s, sizeof(*s));
        return nullptr;
    }
    KelReferenceCountedObjectConstruct(&s->reference.header, KelScipSessionDelete);
    s->reference.session = s;
    // The public session and the dialog share this one reference header, so a reference taken
    // through either keeps the whole object.
    KelSessionConstructBase(&s->session.base, &s->reference.header, &kSessionPlugIn);
    s->session.session = s;
    if (KelScipDialogConstruct(&s->dialog, localTag, &s->reference.header, s, remote, stack, &kDialogPlugIn) ==
        nullptr) {
        KelCallerGuardDestruct(&s->callerGuard);
        KelMutexDestruct(&s->mutex);
        KelAllocatorDeallocate(a, s, sizeof(*s));
        return nullptr;
    }
    KelSessionCapabilitiesConstructDefault(&s->localCapabilities, a);
    KelSessionCapabilitiesConstructDefault(&s->remoteCapabilities, a);
    KelStringConstructDefault(&s->localDisplayName, a);
    KelStringConstructDefault(&s->remoteDisplayName, a);
    KelStringConstructCStr(&s->remoteUri, remoteUri, a);
    KelStringConstructDefault(&s->localUri, a);
    KelVectorConstructDefault(&s->remoteIdentity, a);
    KelVectorConstructDefault(&s->localIdentity, a);
    KelStringConstructDefault(&s->localEndpointId, a);
    KelStringConstructDefault(&s->remoteEndpointId, a);
    s->state = KEL_SCIP_SESSION_IDLE;
    s->inUpdateState = KEL_SCIP_UPDATE_IDLE;
    s->outUpdateState = KEL_SCIP_UPDATE_IDLE;
    s->incoming = true;
    s->handler = handler;
    // The refresh carries no capabilities: the peer reads it as a refresh.
    KelScipCommandBody refresh;
    KelScipSessionInitiate bare;
    KelBool ok = KelScipSessionInitiateConstruct(&bare, "", a) != nullptr;
    if (ok) {
        KelScipSessionInitiateSetExpires(&bare, kelScipSessionExpires);
        ok = KelScipCommandBodyConstructSessionInitiate(&refresh, &bare, a) != nullptr;
        KelScipSessionInitiateDestruct(&bare);
    }
    if (ok) {
        // This only registers what a refresh sends and who hears of a failure. Refreshing starts
        // with KelScipDialogStartRefresh, once an offer has been taken in either direction.
        ok = KelScipDialogRegisterRefreshFailedCallback(&s->dialog, &refresh, RefreshFailed);
        KelScipCommandBodyDestruct(&refresh);
    }
    if (!ok) {
        // By now each field is constructed, so giving up the only reference can run the complete
        // delete.
        KelSessionRemoveReference(&s->session.base);
        return nullptr;
    }
    return s;
}

void KelScipSessionDelete(KelReferenceCountedObject *reference) {
    KelScipSession *s = reinterpret_cast<KelScipSessionReference *>(reference)->session;
    // Fetched before the teardown, since the pointer lies in the memory being freed. The fields
    // then go in the reverse order of their construction, with the dialog, the guard and the mutex
    // after them.
    KelAllocator *a = s->allocator;
    KelStringDestruct(&s->remoteEndpointId);
    KelStringDestruct(&s->localEndpointId);
    KelVectorDestruct(&s->localIdentity);
    KelVectorDestruct(&s->remoteIdentity);
    KelStringDestruct(&s->localUri);
    KelStringDestruct(&s->remoteUri);
    KelStringDestruct(&s->remoteDisplayName);
    KelStringDestruct(&s->localDisplayName);
    KelSessionCapabilitiesDestruct(&s->remoteCapabilities);
    KelSessionCapabilitiesDestruct(&s->localCapabilities);
    KelScipDialogDestruct(&s->dialog);
    KelCallerGuardDestruct(&s->callerGuard);
    KelMutexDestruct(&s->mutex);
    s->~KelScipSession();
    KelAllocatorDeallocate(a, s, sizeof(*s));
}

void KelScipSessionProcessCommand(KelScipDialog *dialog, const char *from, const KelScipCommand *command,
                                  KelScipReply *reply) {
    KelScipSession *s = KelScipSessionFromDialog(dialog);
    // Any command from the peer shows that the dialog is alive, so the next refresh can wait,
    // whatever the command turns out to be.
    KelScipDialogPostponeRefresh(dialog);
    const KelScipCommandBody *body = KelScipCommandGetCommandBody(command);
    KelInt result = KEL_SCIP_OK;
    switch (KelScipCommandBodyGetSelector(body)) {
        case KELSCIPCOMMANDBODY_sessionInitiate:
            result = ProcessInitiate(s, from, KelScipCommandBodyGetSessionInitiate(body), reply);
            break;
        case KELSCIPCOMMANDBODY_sessionAnswer:
            result = ProcessAnswer(s, KelScipCommandBodyGetSessionAnswer(body));
            break;
        case KELSCIPCOMMANDBODY_sessionAccept:
            result = ProcessAccept(s, KelScipCommandBodyGetSessionAccept(body));
            break;
        case KELSCIPCOMMANDBODY_sessionReject: {
            KelBool end;
            {
                KelMutexLocker lock(&s->mutex);
                // Read before ProcessReject, which clears outUpdatePending. The flag helps to tell
                // a rejected offer, which ends the session, from a rejected re-initiate, which the
                // handler only hears about.
                end = !s->outUpdatePending && s->state == KEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT;
            }
            result = ProcessReject(s);
            if (result == KEL_SCIP_OK) {
                if (end) {
                    DoTerminate(s, KEL_SESSION_TERMINATE_REMOTE_REJECTED, true);
                } else {
                    CallHandler(s,
                                [&](KelSessionHandler *h) { KelSessionHandlerLocalUpdateAccepted(h, &s->session.base, false); });
                }
            }
            break;
        }
        case KELSCIPCOMMANDBODY_sessionTerminate: {
            KelScipSessionState state = KelScipSessionGetState(s);
            // There are three cases. A session that is over no longer knows the dialog. If both
            // sides terminate at once, the peer gets OK and our own terminate finishes in
            // OnTerminateAck. Otherwise the session ends here and the handler is told.
            if (state == KEL_SCIP_SESSION_TERMINATED) {
                result = KEL_SCIP_UNKNOWN_DIALOG;
            } else if (state != KEL_SCIP_SESSION_TERMINATING) {
                KEL_LOG_INFO(LOG_CAT, "Received terminate for session " SESSION_FMT " from %s, Terminating the session",
                             SESSION_ARGS(s), RemoteUri(s));
                DoTerminate(s, KEL_SESSION_TERMINATE_REMOTE_TERMINATED, true);
            }
            break;
        }
        case KELSCIPCOMMANDBODY_sessionUpdate: {
            KelScipSessionState state = KelScipSessionGetState(s);
            const KelScelCapabilities *caps = KelScipSessionUpdateGetCapabilities(KelScipCommandBodyGetSessionUpdate(body));
            // Updates belong to the setup phase; once a session is active, capabilities change by
            // re-initiate. SendCapabilities follows the same split when it chooses what to send.
            if (state != KEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT && state != KEL_SCIP_SESSION_AUTHORIZING &&
                state != KEL_SCIP_SESSION_WAIT_LOCAL_ACCEPT) {
                KEL_LOG_ERROR(LOG_CAT, "Received update in an invalid state (%s) from %s", kStateNames[state],
                              RemoteUri(s));
                result = KEL_SCIP_DIALOG_TERMINATING;
            } else if (caps == nullptr || !UpdateRemoteCapabilities(s, caps, nullptr, true)) {
                result = KEL_SCIP_PROTOCOL_VIOLATION;
            } else {
                KEL_LOG_INFO(LOG_CAT, "Calling RemoteUpdated with offer set to FALSE for %s", RemoteUri(s));
                CallHandler(s, [&](KelSessionHandler *h) { KelSessionHandlerRemoteUpdated(h, &s->session.base, false); });
            }
            break;
        }
        case KELSCIPCOMMANDBODY_genericCommand: {
            const KelScipGenericCommand *generic = KelScipCommandBodyGetGenericCommand(body);
            const char *protocol = KelScipGenericCommandGetProtocolAttribute(generic);
            const char *content = KelScipGenericCommandGetContent(generic);
            // CMCP content goes to the stack, other protocols to the session's handler together
            // with the protocol name. The comparison is exact, so a name in lower case would go to
            // the handler.
            if (std::strcmp(protocol, "CMCP") == 0) {
                KelScipSignalingStackProcessCmcp_(s->stack, &s->session.base, content);
            } else {
                CallHandler(s, [&](KelSessionHandler *h) {
                    KelSessionHandlerProcessMessage(h, &s->session.base, protocol, content, std::strlen(content));
                });
            }
            break;
        }
        default:
            result = KEL_SCIP_MISC_CLIENT_ERROR;
            break;
    }
    // Written once for each command, after the handler calls above have returned, so the time a
    // handler takes delays the reply.
    SetResult(reply, result);
}
