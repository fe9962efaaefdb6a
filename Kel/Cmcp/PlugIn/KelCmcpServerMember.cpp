/*
 * Runs the conference server's side of one peer's membership: it answers the peer's join, show,
 * leave and generic commands, asks an application handler what to do, and sends accept, reject,
 * leave, data and package notifications back. Commands enter through ProcessCommand, which picks a
 * Process function by body type, while the application drives the member through the kPlugIn
 * table. Both sides meet in `state`, guarded by `mutex`, and handler calls and command sends are
 * made after that mutex is released. Show, generic and roster traffic needs the joined state,
 * which a join plus an Accept reaches. Subscribers are attached by package and get the current
 * state at once if the member is already joined.
 */
#include "Kel/Cmcp/PlugIn/KelCmcpServerMember.h"

#include "Kel/Cmcp/KelMeshPackage.h"
#include "Kel/Cmcp/KelParticipantPackage.h"
#include "Kel/Cmcp/KelSelectedParticipantPackage.h"
#include "Kel/Cmcp/PlugIn/KelCmcpSignalingStack.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Signaling/KelProtocolConversions.h"

namespace {

// A join goes 0, 1, 3, 4 when Accept comes after JoinConference returned, and 0, 1, 2, 4 when the
// handler accepts from inside that call. Boot moves 4 to 5. Nothing here leaves 6, so a test for
// kTerminated under the mutex is enough to make ending a one-time step.
enum : KelUint {
    kNew = 0,
    kAuthorizing = 1,
    // Accept was called while the join was still with the handler; ProcessJoin sends the accept
    // once the handler has returned.
    kAcceptedEarly = 2,
    kWaitAccept = 3,
    kJoined = 4,
    // A leave was sent to the peer, but the member stays in both tables until the peer leaves or
    // Terminate is called.
    kBooted = 5,
    kTerminated = 6,
};

KelCmcpServerMember *FromDialog(KelCmcpDialog *d) { return static_cast<KelCmcpServerMember *>(d->ownerObject); }

// Needs a live `stack` pointer, so Delete reads the allocator before it gives the member's memory
// back.
KelAllocator *AllocatorOf(const KelCmcpServerMember *m) { return m->stack->allocator; }

// The peer's name in log lines: the remote URI of its session.
struct PeerName {
    KelString text;
    explicit PeerName(KelCmcpServerMember *m) {
        KelStringConstructDefault(&text, AllocatorOf(m));
        // The session is looked up by the dialog's remote each time a name is built; without a
        // session the text stays empty and the log line simply shows no name.
        KelSession *session = KelCmcpSignalingStackGetSessionFromRemote_(m->stack, m->dialog.remote);
        if (session != nullptr) {
            KelSessionGetRemoteUri(session, &text);
        }
    }
    ~PeerName() { KelStringDestruct(&text); }
    const char *c_str() const { return KelStringGetCStr(&text); }
};

// Leaves the dialog table and the participant table.
void Remove(KelCmcpServerMember *m) {
    // Either call may drop a table's reference to the member, so a caller that did not get the
    // member from a reference of its own takes one first, as TerminateWithReason and Reject do.
    KelCmcpSignalingStackRemoveDialog_(m->stack, m->dialog.localTag);
    KelCmcpSignalingStackRemoveParticipant_(m->stack, m);
}

// Ends the member once, whichever side asks first: a leave, a failed accept or a local Terminate.
// The first caller sets kTerminated under the mutex and goes on to tell the handler; a later or
// concurrent one sees that state and returns, so the handler's `terminated` entry runs at most
// once for a member.
void TerminateWithReason(KelCmcpServerMember *m, KelUint reason) {
    KelServerMembershipHandler *handler;
    {
        KelMutexLocker lock(&m->mutex);
        if (m->state == kTerminated) {
            return;
        }
        m->state = kTerminated;
        // Copied under the mutex and called after it is released, because the handler may call
        // back into functions here that lock the same mutex.
        handler = m->handler;
    }
    // The member may lose its last table references below.
    KelCmcpServerMemberAddReference(m);
    if (handler != nullptr && handler->plugIn->terminated != nullptr) {
        handler->plugIn->terminated(handler, &m->member, reason);
    }
    // The tables are cleared only after the handler has returned, so the member can still be found
    // by its dialog during the callback.
    Remove(m);
    KelCmcpServerMemberRemoveReference(m);
}

// Judges the peer's answer to the accept. A null reply means no usable answer came, and `timedOut`
// then tells silence from a bad response. Any outcome but KEL_CMCP_OK ends the member, which was
// already counted as joined when the accept was sent.
void OnAcceptAck(KelCmcpDialog *dialog, const KelCmcpReply *reply, KelTransaction *, KelBool timedOut) {
    KelCmcpServerMember *m = FromDialog(dialog);
    KelUint reason;
    if (reply != nullptr) {
        const KelInt result = *KelCmcpReplyGetResultAttribute(reply);
        if (result == KEL_CMCP_OK) {
            return;
        }
        // Tested before the numeric ranges, so a peer that no longer knows the dialog is reported
        // as having left, not as an error.
        if (result == KEL_CMCP_UNKNOWN_DIALOG) {
            PeerName peer(m);
            KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "Received UnknownDialog %s", peer.c_str());
            reason = KEL_SERVER_MEMBER_TERMINATE_LEFT;
        } else {
            // For example, a result of 404 lies within 400 to 499 and gives the client error
            // reason, while 503 falls through to the other error reason.
            reason = result >= 400 && result <= 499 ? KEL_SERVER_MEMBER_TERMINATE_CLIENT_ERROR
                                                    : KEL_SERVER_MEMBER_TERMINATE_OTHER_ERROR;
        }
    } else {
        reason = timedOut ? KEL_SERVER_MEMBER_TERMINATE_NO_RESPONSE : KEL_SERVER_MEMBER_TERMINATE_BAD_RESPONSE;
    }
    {
        PeerName peer(m);
        KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: On AcceptAck reason is %u", peer.c_str(), reason);
    }
    TerminateWithReason(m, reason);
}

// Builds one command body, sends it over the dialog and destructs it. `build` must return true
// only with a constructed body, since the false path returns without destructing it. True means
// the dialog took the command, not that the peer answered; the answer goes to `callback`, and a
// null one means nobody here looks at it.
template <typename Build>
KelBool SendBody(KelCmcpServerMember *m, Build build, KelCmcpDialogResponseCallback callback) {
    KelCmcpCommandBody body;
    if (!build(&body)) {
        return false;
    }
    const KelBool sent = KelCmcpDialogSendCommand(&m->dialog, &body, callback) != nullptr;
    KelCmcpCommandBodyDestruct(&body);
    return sent;
}

// Call with the state already kJoined and the mutex free: a failed send goes straight to
// TerminateWithReason, which locks the mutex and tells the handler. The caller therefore learns of
// a failure through `terminated`, not through a return value.
void SendAccept(KelCmcpServerMember *m) {
    KelAllocator *allocator = AllocatorOf(m);
    const KelBool sent = SendBody(
        m,
        [&](KelCmcpCommandBody *body) {
            KelCmcpConferenceAccept accept;
            if (KelCmcpConferenceAcceptConstruct(&accept, allocator) == nullptr) {
                return false;
            }
            const KelBool ok = KelCmcpCommandBodyConstructConferenceAccept(body, &accept, allocator) != nullptr;
            // Runs whether or not the body could be built, so the accept is released on both paths
            // once it has been constructed.
            KelCmcpConferenceAcceptDestruct(&accept);
            return ok;
        },
        OnAcceptAck);
    PeerName peer(m);
    if (sent) {
        KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: Sent Accept", peer.c_str());
    } else {
        KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: Sending terminate because of connection failure",
                     peer.c_str());
        TerminateWithReason(m, KEL_SERVER_MEMBER_TERMINATE_SEND_FAILED);
    }
}

// Works in three steps: claim the state under the mutex, ask the handler with the mutex free, then
// lock again and combine the handler's answer with whatever Accept, Reject or Terminate did to the
// state meanwhile.
void ProcessJoin(KelCmcpServerMember *m, const KelCmcpConferenceJoin *join, KelCmcpReply *reply) {
    {
        KelMutexLocker lock(&m->mutex);
        // One member takes one join. A repeated join gets the invalid state result and leaves the
        // conference id, the handler and the state as they were.
        if (m->state != kNew) {
            PeerName peer(m);
            KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: In invalid state in Join %d", peer.c_str(),
                         static_cast<int>(m->state));
            KelCmcpReplySetResultAttribute(reply, KEL_CMCP_INVALID_STATE);
            return;
        }
        const char *conference = KelCmcpConferenceJoinGetConference(join);
        KelStringAssignCStr(&m->conferenceId, conference != nullptr ? conference : "");
        // Set before the handler is asked: Accept and Reject both refuse a member in kNew, so a
        // handler calling them from inside JoinConference would otherwise get false. It also makes
        // a second join fail the check above.
        m->state = kAuthorizing;
    }
    KelSession *session = KelCmcpSignalingStackGetSessionFromRemote_(m->stack, m->dialog.remote);
    const char *meshId = KelCmcpConferenceJoinGetMeshId(join);
    // Without a mesh id the member's string stays empty, while the handler is given the null
    // itself and can tell the two apart.
    if (meshId != nullptr) {
        KelMutexLocker lock(&m->mutex);
        KelStringAssignCStr(&m->meshId, meshId);
    }
    KelServerMembershipHandler *handler = nullptr;
    KelBool accepted = false;
    // Called with the mutex free, because the handler may answer at once through Accept, Reject or
    // Terminate, and each of these locks it.
    KelCmcpSignalingStackJoinConference_(m->stack, &m->member, &handler, session,
                                         KelStringGetCStr(&m->conferenceId), meshId, &accepted);
    {
        KelMutexLocker lock(&m->mutex);
        // Stored only now, so a Terminate made from inside JoinConference finds no handler and
        // ends the member without a `terminated` callback. A subscriber attached during that call
        // likewise gets no initial state.
        m->handler = handler;
    }
    if (handler == nullptr) {
        KelCmcpReplySetResultAttribute(reply, KEL_CMCP_NOT_IMPLEMENTED);
        return;
    }
    // The choice is made under the mutex and carried out after it is released, since SendAccept
    // may end the member and would lock the mutex again.
    enum { kNothing, kSendAccept, kRefuse } action = kNothing;
    {
        KelMutexLocker lock(&m->mutex);
        PeerName peer(m);
        // Early accept: the state went from 1 to 2 inside the handler, the handler then returned
        // accepted, and the member goes to 4 here and sends the accept below. With the state still
        // 1, the next branch parks it in 3 until Accept is called.
        if (accepted && m->state == kAcceptedEarly) {
            m->state = kJoined;
            KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: Sending Accept on Join", peer.c_str());
            action = kSendAccept;
        } else if (accepted && m->state == kAuthorizing) {
            KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: Moving to WaitAccept on Join", peer.c_str());
            m->state = kWaitAccept;
        } else if (!accepted && (m->state == kAuthorizing || m->state == kAcceptedEarly)) {
            // A refusal wins even over an early Accept. The state is set directly, without
            // TerminateWithReason, so the handler that refused gets no `terminated` callback.
            m->state = kTerminated;
            KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: Sending PermissionDenied on Join", peer.c_str());
            KelCmcpReplySetResultAttribute(reply, KEL_CMCP_PERMISSION_DENIED);
            action = kRefuse;
        } else if (m->state == kTerminated) {
            // The handler ended the member from inside JoinConference
            // (Reject or Terminate): the peer must not take the 200 for an
            // admission, whatever the handler then returned.
            KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: Sending DialogTerminated on Join", peer.c_str());
            KelCmcpReplySetResultAttribute(reply, KEL_CMCP_DIALOG_TERMINATING);
        }
    }
    if (action == kSendAccept) {
        SendAccept(m);
    } else if (action == kRefuse) {
        KelCmcpSignalingStackRemoveParticipant_(m->stack, m);
        KelCmcpSignalingStackRemoveDialog_(m->stack, m->dialog.localTag);
    }
}

// The answer holds only for the moment of the call; another thread may end the member as soon as
// the lock is released.
KelBool IsJoined(KelCmcpServerMember *m) {
    KelMutexLocker lock(&m->mutex);
    return m->state == kJoined;
}

// Null until a join has stored a handler. A joined member has one, because ProcessJoin returns
// before reaching kWaitAccept or kJoined when the handler is null; the command functions rely on
// this and use the pointer unchecked after IsJoined.
KelServerMembershipHandler *HandlerOf(KelCmcpServerMember *m) {
    KelMutexLocker lock(&m->mutex);
    return m->handler;
}

// Touches the reply only on failure, so the caller must hand it in already set to success. A
// handler that leaves the matching entry null counts as a failure, just like one that returns
// false.
void ProcessShow(KelCmcpServerMember *m, const KelCmcpConferenceShow *show, KelCmcpReply *reply) {
    if (!IsJoined(m)) {
        KelCmcpReplySetResultAttribute(reply, KEL_CMCP_UNKNOWN_DIALOG);
        return;
    }
    KelServerMembershipHandler *h = HandlerOf(m);
    const KelUint sourceId = *KelCmcpConferenceShowGetSourceId(show);
    KelBool ok = false;
    // State 0 shows the source with the protocol's parameters and 1 hides it; every other value, 2
    // for example, takes the automatic path.
    switch (*KelCmcpConferenceShowGetState(show)) {
        case 0: {  // on
            KelShowParameters parameters;
            KelShowParametersConstructFromProtocol(&parameters, KelCmcpConferenceShowGetParams(show));
            ok = h->plugIn->showSource != nullptr && h->plugIn->showSource(h, &m->member, sourceId, &parameters);
            break;
        }
        case 1:  // off
            ok = h->plugIn->hideSource != nullptr && h->plugIn->hideSource(h, &m->member, sourceId);
            break;
        default:  // auto
            ok = h->plugIn->showSourceAuto != nullptr && h->plugIn->showSourceAuto(h, &m->member, sourceId);
            break;
    }
    if (!ok) {
        KelCmcpReplySetResultAttribute(reply, KEL_CMCP_MISC_SERVER_ERROR);
    }
}

// Applies up to four independent settings in order: audio count, self view policy, dynamic view
// policy and the video generations. The first three are skipped silently when the peer left them
// out or the handler has no entry for them; only the generations can turn the reply into an error.
void ProcessShowSelected(KelCmcpServerMember *m, const KelCmcpConferenceShowSelected *selected, KelCmcpReply *reply) {
    if (!IsJoined(m)) {
        KelCmcpReplySetResultAttribute(reply, KEL_CMCP_UNKNOWN_DIALOG);
        return;
    }
    KelServerMembershipHandler *h = HandlerOf(m);
    const KelCmcpDynamicAudio *audio = KelCmcpConferenceShowSelectedGetAudio(selected);
    if (audio != nullptr && KelCmcpDynamicAudioGetCount(audio) != nullptr && h->plugIn->setDynamicAudio != nullptr) {
        h->plugIn->setDynamicAudio(h, &m->member, *KelCmcpDynamicAudioGetCount(audio));
    }
    const KelCmcpDynamicVideo *video = KelCmcpConferenceShowSelectedGetVideo(selected);
    if (video == nullptr) {
        return;
    }
    if (const KelCmcpSelfViewPolicy *policy = KelCmcpDynamicVideoGetPolicyAttribute(video);
        policy != nullptr && h->plugIn->setSelfViewPolicy != nullptr) {
        h->plugIn->setSelfViewPolicy(h, &m->member, KelCmcpSelfViewPolicyToSelfViewPolicy(*policy));
    }
    if (const KelCmcpDynamicViewPolicy *policy = KelCmcpDynamicVideoGetDynamicViewPolicyAttribute(video);
        policy != nullptr && h->plugIn->setDynamicViewPolicy != nullptr) {
        h->plugIn->setDynamicViewPolicy(h, &m->member, KelCmcpDynamicViewPolicyToDynamicViewPolicy(*policy));
    }
    const KelVector<KelCmcpGeneration> *generations = KelCmcpDynamicVideoGetGenerationConst(video);
    // An absent list means the peer does not change its video, so the handler is not called. A
    // list that is present but empty does reach setDynamicVideo, as an empty vector.
    if (generations == nullptr) {
        return;
    }
    KelAllocator *allocator = AllocatorOf(m);
    KelVector_KelGenerationParameters list;
    KelVectorConstructDefault(&list, allocator);
    KelBool ok = true;
    // Stops at the first generation that cannot be converted or stored. The handler then gets no
    // list at all, because the call below is reached only while `ok` still holds.
    for (const KelCmcpGeneration *g = generations->begin; ok && g != generations->end; ++g) {
        KelGenerationParameters parameters;
        ok = KelGenerationParametersConstructFromProtocol(&parameters, g, allocator) != nullptr &&
             KelVectorPushBack(&list, &parameters);
    }
    // Here a missing entry is an error, unlike for the audio and policy settings above: the peer
    // asked for video that nobody can set up.
    ok = ok && h->plugIn->setDynamicVideo != nullptr && h->plugIn->setDynamicVideo(h, &m->member, &list);
    if (!ok) {
        KelCmcpReplySetResultAttribute(reply, KEL_CMCP_MISC_SERVER_ERROR);
    }
    KelVectorDestruct(&list);
}

// Takes a leave in any state between the join and the end, including one that is still waiting for
// the accept and one after Boot. The reason given to the handler is that the peer left.
void ProcessLeave(KelCmcpServerMember *m, const KelCmcpConferenceLeave *leave, KelCmcpReply *reply) {
    // Built first, because the name is still logged after the member has been ended and taken out
    // of the tables.
    PeerName peer(m);
    {
        KelMutexLocker lock(&m->mutex);
        if (m->state == kNew || m->state == kTerminated) {
            KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: Sending UnknownDialog on Leave [state=%d]", peer.c_str(),
                         static_cast<int>(m->state));
            KelCmcpReplySetResultAttribute(reply, KEL_CMCP_UNKNOWN_DIALOG);
            return;
        }
        const char *conference = KelCmcpConferenceLeaveGetConference(leave);
        // The leave must name the conference that was joined. A member that joined "a" and gets a
        // leave for "b", or one without a conference, answers unknown conference and stays in its
        // state.
        if (conference == nullptr || !KelStringEqualCStr(&m->conferenceId, conference)) {
            KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: Sending UnknownConference on Leave", peer.c_str());
            KelCmcpReplySetResultAttribute(reply, KEL_CMCP_UNKNOWN_CONFERENCE);
            return;
        }
    }
    TerminateWithReason(m, KEL_SERVER_MEMBER_TERMINATE_LEFT);
    KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: terminated; removing dialog on Leave", peer.c_str());
    KelCmcpSignalingStackRemoveDialog_(m->stack, m->dialog.localTag);
}

// Without a handler entry the data is dropped and the reply stays a success. Source and
// destination may reach the handler as null, while an absent protocol or content arrives as an
// empty string.
void ProcessGeneric(KelCmcpServerMember *m, const KelCmcpGenericCommand *generic, KelCmcpReply *reply) {
    if (!IsJoined(m)) {
        KelCmcpReplySetResultAttribute(reply, KEL_CMCP_UNKNOWN_DIALOG);
        return;
    }
    KelServerMembershipHandler *h = HandlerOf(m);
    if (h->plugIn->genericDataReceived != nullptr) {
        const char *content = KelCmcpGenericCommandGetContent(generic);
        const char *protocol = KelCmcpGenericCommandGetProtocolAttribute(generic);
        h->plugIn->genericDataReceived(h, &m->member, KelCmcpGenericCommandGetSourceAttribute(generic),
                                       KelCmcpGenericCommandGetDestinationAttribute(generic),
                                       protocol != nullptr ? protocol : "", content != nullptr ? content : "");
    }
}

// The dialog's entry for commands from the peer. Each function checks the member's state itself,
// so the order in which commands arrive is enforced there and not here; a body type with no case
// is answered as a protocol violation.
void ProcessCommand(KelCmcpDialog *dialog, const char *, const KelCmcpCommand *command, KelCmcpReply *reply) {
    KelCmcpServerMember *m = FromDialog(dialog);
    switch (KelCmcpCommandBodyGetSelector(KelCmcpCommandGetCommandBody(command))) {
        case KELCMCPCOMMANDBODY_conferenceJoin: ProcessJoin(m, KelCmcpCommandGetConferenceJoin(command), reply); break;
        case KELCMCPCOMMANDBODY_conferenceShow: ProcessShow(m, KelCmcpCommandGetConferenceShow(command), reply); break;
        case KELCMCPCOMMANDBODY_conferenceShowSelected:
            ProcessShowSelected(m, KelCmcpCommandGetConferenceShowSelected(command), reply);
            break;
        case KELCMCPCOMMANDBODY_conferenceLeave:
            ProcessLeave(m, KelCmcpCommandGetConferenceLeave(command), reply);
            break;
        case KELCMCPCOMMANDBODY_genericCommand:
            ProcessGeneric(m, KelCmcpCommandGetGenericCommand(command), reply);
            break;
        default: KelCmcpReplySetResultAttribute(reply, KEL_CMCP_PROTOCOL_VIOLATION); break;
    }
}

// The subscriber of a package while joined, with a reference; else null.
KelServerSubscriber *JoinedSubscriber(KelCmcpServerMember *m, KelServerSubscriber *KelCmcpServerMember::*field) {
    KelMutexLocker lock(&m->mutex);
    // The reference is taken under the same lock that reads the pointer. Otherwise Attach could
    // replace the subscriber and drop its last reference between the two. The caller releases it
    // when the notification is done.
    KelServerSubscriber *s = m->state == kJoined ? m->*field : nullptr;
    if (s != nullptr) {
        KelServerSubscriberAddReference(s);
    }
    return s;
}

// Encodes a package root and sends it through the subscriber.
template <typename Package, typename Encode>
KelBool NotifyPackage(KelCmcpServerMember *m, KelServerSubscriber *subscriber, const Package *package,
                      Encode encode, KelSizeT reserve, const char *logFormat) {
    KelString text;
    KelStringConstructDefault(&text, AllocatorOf(m));
    // Only an estimate to avoid regrowing the text while encoding; the callers work it out from
    // the number of entries.
    KelStringReserve(&text, reserve);
    KelBool ok = encode(package, false, true, &text);
    // The result tells whether the package could be encoded. What the subscriber does with it is
    // not checked, so true is no proof that the peer got it.
    if (ok) {
        KelServerSubscriberNotify(subscriber, KelStringGetCStr(&m->conferenceId), KelStringGetCStr(&text));
        PeerName peer(m);
        // `logFormat` is used as a format string and must hold exactly one %s, for the peer's
        // name.
        KEL_LOG_DEBUG(kelCmcpServerMemberLogCategory, logFormat, peer.c_str());
        KEL_LOG_DEBUG(kelCmcpServerMemberLogCategory, "%s", KelStringGetCStr(&text));
    }
    KelStringDestruct(&text);
    return ok;
}

// One participant of a roster package from a person (or only a URI).
KelBool AppendParticipant(KelVector<KelPartPkgParticipant> *list, const KelUri *uri, const char *name,
                          const KelVector_KelSource *sources, KelPartPkgParticipantEvent event,
                          KelAllocator *allocator) {
    KelString uriText;
    KelStringConstructDefault(&uriText, allocator);
    KelBool ok = KelUriAppendToString(uri, &uriText);
    KelPartPkgParticipant participant;
    // A participant without a name, as in a leave, shows its URI as the name too. The && keeps
    // Construct from running after a failed URI conversion, and the block below destructs only a
    // participant that was constructed.
    ok = ok && KelPartPkgParticipantConstruct(&participant, KelStringGetCStr(&uriText),
                                              name != nullptr ? name : KelStringGetCStr(&uriText), "conf", "0", event,
                                              allocator) != nullptr;
    if (ok) {
        KelVector<KelPartPkgSource> encoded;
        KelVectorConstructDefault(&encoded, allocator);
        for (const KelSource *s = sources != nullptr ? sources->begin : nullptr;
             ok && sources != nullptr && s != sources->end; ++s) {
            KelPartPkgSource source;
            ok = KelPartPkgSourceConstructFromGeneric(&source, s, allocator) != nullptr;
            if (ok) {
                ok = KelVectorPushBack(&encoded, &source);
                KelPartPkgSourceDestruct(&source);
            }
        }
        // A participant without sources is sent with no source list at all, not with an empty one.
        if (ok && !KelVectorEmpty(&encoded)) {
            ok = KelPartPkgParticipantSetSource(&participant, &encoded) != nullptr;
        }
        KelVectorDestruct(&encoded);
        // The last step, so `list` gets either the whole participant or nothing from this call.
        // The local one is destructed in both cases.
        ok = ok && KelVectorPushBack(list, &participant);
        KelPartPkgParticipantDestruct(&participant);
    }
    KelStringDestruct(&uriText);
    return ok;
}

// A null vector counts as empty and succeeds. On failure the persons before the failing one stay
// in `list`, so the caller must throw the list away.
KelBool AppendPersons(KelVector<KelPartPkgParticipant> *list, const KelVector_KelPerson *persons,
                      KelPartPkgParticipantEvent event, KelAllocator *allocator) {
    for (const KelPerson *p = persons != nullptr ? persons->begin : nullptr; persons != nullptr && p != persons->end;
         ++p) {
        if (!AppendParticipant(list, KelPersonGetUri(p), KelPersonGetName(p), KelPersonGetSources(p), event,
                               allocator)) {
            return false;
        }
    }
    return true;
}

KelSizeT CountOf(const KelVector_KelPerson *v) { return v != nullptr ? KelVectorSize(v) : 0; }

// Builds one package in a fixed order, joins, updates, then leaves, and sends it to the
// participant subscriber. Any of the three vectors may be null. Returns false without building
// anything if the member is not joined or has no such subscriber.
KelBool NotifyParticipants(KelCmcpServerMember *m, const KelVector_KelPerson *added, const KelVector_KelPerson *updated,
                           const KelVector_KelUri *removed, KelPartPkgParticipantPackageStatus status,
                           const char *logFormat) {
    KelServerSubscriber *subscriber = JoinedSubscriber(m, &KelCmcpServerMember::participantSubscriber);
    if (subscriber == nullptr) {
        return false;
    }
    KelAllocator *allocator = AllocatorOf(m);
    KelVector<KelPartPkgParticipant> list;
    KelVectorConstructDefault(&list, allocator);
    KelBool ok = AppendPersons(&list, added, kelPartPkgEventJoin, allocator) &&
                 AppendPersons(&list, updated, kelPartPkgEventUpdate, allocator);
    for (const KelUri *u = removed != nullptr ? removed->begin : nullptr; ok && removed != nullptr && u != removed->end;
         ++u) {
        // Only a URI is known of someone who left, so the name falls back to the URI and there are
        // no sources.
        ok = AppendParticipant(&list, u, nullptr, nullptr, kelPartPkgEventLeave, allocator);
    }
    KelPartPkgParticipantPackage package;
    // `ok` stays true only if the package was constructed, which is why the package is destructed
    // in the success branch alone, while the list is released on both paths.
    ok = ok && KelPartPkgParticipantPackageConstruct(&package, list.begin, KelVectorSize(&list), status, allocator) !=
                   nullptr;
    KelVectorDestruct(&list);
    if (!ok) {
        // A roster that cannot be built whole is not sent in part.
        PeerName peer(m);
        KEL_LOG_ERROR(kelCmcpServerMemberLogCategory, "Could not build the roster package for [%s]", peer.c_str());
    } else {
        KelPartPkgParticipantPackageSetVersionAttribute(&package, KelPartPkgParticipantPackageGetVersionNumber());
        // For example, two added, one updated and one removed participant reserve 1024 + 300 * 4 =
        // 2224 characters.
        ok = NotifyPackage(m, subscriber, &package, KelPartPkgParticipantPackageEncodeRoot,
                           1024 + 300 * (CountOf(added) + CountOf(updated) +
                                         (removed != nullptr ? KelVectorSize(removed) : 0)),
                           logFormat);
        KelPartPkgParticipantPackageDestruct(&package);
    }
    KelServerSubscriberRemoveReference(subscriber);
    return ok;
}

// A mesh package of added, updated and removed meshes.
KelBool AppendMeshes(KelVector<KelMeshPkgMesh> *list, const KelVector_KelMesh *meshes, KelMeshPkgMeshEvent event,
                     KelAllocator *allocator) {
    for (const KelMesh *mesh = meshes != nullptr ? meshes->begin : nullptr; meshes != nullptr && mesh != meshes->end;
         ++mesh) {
        KelMeshPkgMesh item;
        if (KelMeshPkgMeshConstruct(&item, KelMeshGetMeshIdCStr(mesh), event, allocator) == nullptr) {
            return false;
        }
        // The gateway is optional: a mesh without one passes, and only a failed set counts as an
        // error.
        KelBool ok = KelMeshGetGatewayCStr(mesh) == nullptr ||
                     KelMeshPkgMeshSetGateway(&item, KelMeshGetGatewayCStr(mesh)) != nullptr;
        KelVector<KelMeshPkgFocus> foci;
        KelVectorConstructDefault(&foci, allocator);
        const KelVector_KelMeshMember *joined = KelMeshGetAdded(mesh);
        for (const KelMeshMember *f = joined != nullptr ? joined->begin : nullptr;
             ok && joined != nullptr && f != joined->end; ++f) {
            KelMeshPkgFocus focus;
            ok = KelMeshPkgFocusConstruct(&focus, KelMeshMemberGetIdCStr(f), kelMeshPkgFocusEventJoin, allocator) !=
                 nullptr;
            if (ok) {
                if (KelMeshMemberGetUris(f) != nullptr) {
                    ok = KelMeshPkgFocusSetContactUriWithString_(&focus, KelMeshMemberGetUris(f)) != nullptr;
                }
                ok = ok && KelMeshPkgFocusSetDisplayText(&focus, KelMeshMemberGetNameCStr(f)) != nullptr &&
                     KelVectorPushBack(&foci, &focus);
                KelMeshPkgFocusDestruct(&focus);
            }
        }
        // Leaving members are looked at only for an updated mesh. For a mesh being added, its
        // removed list is ignored, since the receiver has no earlier member list to take them
        // from.
        const KelVector_KelString *left = event == kelMeshPkgMeshEventUpdate ? KelMeshGetRemoved(mesh) : nullptr;
        for (const KelString *id = left != nullptr ? left->begin : nullptr; ok && left != nullptr && id != left->end;
             ++id) {
            KelMeshPkgFocus focus;
            ok = KelMeshPkgFocusConstruct(&focus, KelStringGetCStr(id), kelMeshPkgFocusEventLeave, allocator) !=
                 nullptr;
            if (ok) {
                ok = KelVectorPushBack(&foci, &focus);
                KelMeshPkgFocusDestruct(&focus);
            }
        }
        if (ok && !KelVectorEmpty(&foci)) {
            ok = KelMeshPkgMeshSetFoci(&item, &foci) != nullptr;
        }
        ok = ok && KelVectorPushBack(list, &item);
        KelVectorDestruct(&foci);
        KelMeshPkgMeshDestruct(&item);
        // Checked after the cleanup, so a failure at any step above still releases the foci and
        // the mesh item before returning.
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Sends added, updated and removed meshes in one package, under a full status for the first state
// and a partial one for changes. Three empty or null vectors still send a package without meshes,
// unlike the roster functions, which stop early when there is nothing to tell.
KelBool NotifyMeshes(KelCmcpServerMember *m, const KelVector_KelMesh *added, const KelVector_KelMesh *updated,
                     const KelVector_KelString *removed, KelMeshPkgMeshPackageStatus status) {
    KelServerSubscriber *subscriber = JoinedSubscriber(m, &KelCmcpServerMember::meshSubscriber);
    if (subscriber == nullptr) {
        return false;
    }
    KelAllocator *allocator = AllocatorOf(m);
    KelMeshPkgMeshPackage package;
    KelBool ok = KelMeshPkgMeshPackageConstruct(&package, status, allocator) != nullptr;
    if (ok) {
        KelVector<KelMeshPkgMesh> meshes;
        KelVectorConstructDefault(&meshes, allocator);
        ok = AppendMeshes(&meshes, added, kelMeshPkgMeshEventAdd, allocator) &&
             AppendMeshes(&meshes, updated, kelMeshPkgMeshEventUpdate, allocator);
        for (const KelString *id = removed != nullptr ? removed->begin : nullptr;
             ok && removed != nullptr && id != removed->end; ++id) {
            KelMeshPkgMesh item;
            // A removed mesh is told by its id alone, with neither gateway nor foci.
            ok = KelMeshPkgMeshConstruct(&item, KelStringGetCStr(id), kelMeshPkgMeshEventRemove, allocator) != nullptr;
            if (ok) {
                ok = KelVectorPushBack(&meshes, &item);
                KelMeshPkgMeshDestruct(&item);
            }
        }
        if (ok && !KelVectorEmpty(&meshes)) {
            ok = KelMeshPkgMeshPackageSetMeshes(&package, &meshes) != nullptr;
        }
        KelVectorDestruct(&meshes);
        KelMeshPkgMeshPackageSetVersionAttribute(&package, KelMeshPkgMeshPackageGetVersionNumber());
        ok = ok && NotifyPackage(m, subscriber, &package, KelMeshPkgMeshPackageEncodeRoot, 1024,
                                 "Sending a Mesh Roster Change to [%s]");
        KelMeshPkgMeshPackageDestruct(&package);
    }
    KelServerSubscriberRemoveReference(subscriber);
    return ok;
}

// Stores the subscriber of one package; a joined member whose handler
// supplies the current state sends it at once.
void Attach(KelCmcpServerMember *m, KelServerSubscriber *KelCmcpServerMember::*field, KelServerSubscriber *subscriber) {
    KelServerSubscriber *previous;
    KelServerMembershipHandler *h;
    {
        KelMutexLocker lock(&m->mutex);
        // The swap and the new reference happen under one lock, so JoinedSubscriber sees either
        // the old subscriber or the new one, each with a reference held.
        previous = m->*field;
        m->*field = subscriber;
        if (subscriber != nullptr) {
            KelServerSubscriberAddReference(subscriber);
        }
        h = m->handler;
    }
    // Released after the new reference was taken, so setting the same subscriber again never drops
    // its count to zero in between. It also happens outside the mutex, as the last release may run
    // the subscriber's own cleanup.
    if (previous != nullptr) {
        KelServerSubscriberRemoveReference(previous);
    }
    // A null subscriber only detaches the old one. Before a join has stored a handler there is
    // nobody to ask for the current state, so the subscriber is just kept.
    if (subscriber == nullptr || h == nullptr) {
        return;
    }
    KelAllocator *allocator = AllocatorOf(m);
    // The member pointer tells which package is being attached, and so which getter to ask. The
    // state is not tested here: the notify functions do that, so for a member not yet joined the
    // handler's answer is dropped.
    if (field == &KelCmcpServerMember::participantSubscriber && h->plugIn->getRoster != nullptr) {
        KelVector_KelPerson roster;
        KelVectorConstructDefault(&roster, allocator);
        if (h->plugIn->getRoster(h, &m->member, &roster)) {
            KelCmcpServerMemberNotifyRoster(&m->member, &roster);
        }
        KelVectorDestruct(&roster);
    } else if (field == &KelCmcpServerMember::selectedSubscriber && h->plugIn->getSelectedParticipants != nullptr) {
        KelVector_KelUri selected;
        KelVectorConstructDefault(&selected, allocator);
        if (h->plugIn->getSelectedParticipants(h, &m->member, &selected)) {
            KelCmcpServerMemberNotifySelectedParticipants(&m->member, &selected);
        }
        KelVectorDestruct(&selected);
    } else if (field == &KelCmcpServerMember::meshSubscriber && h->plugIn->getMeshes != nullptr) {
        KelVector_KelMesh meshes;
        KelVectorConstructDefault(&meshes, allocator);
        if (h->plugIn->getMeshes(h, &m->member, &meshes)) {
            NotifyMeshes(m, &meshes, nullptr, nullptr, kelMeshPkgStatusFull);
        }
        KelVectorDestruct(&meshes);
    }
}

// Runs when the last reference goes, so no other thread may still use the member and no lock is
// taken. The parts are destructed in the reverse of the order in which Create built them.
void Delete(KelReferenceCountedObject *object) {
    auto *m = reinterpret_cast<KelCmcpServerMember *>(reinterpret_cast<char *>(object) -
                                                      offsetof(KelCmcpServerMember, reference));
    for (KelServerSubscriber *s : {m->participantSubscriber, m->selectedSubscriber, m->meshSubscriber}) {
        if (s != nullptr) {
            // Each subscriber still attached is terminated before the member's reference is
            // released, so one that others also hold does not outlive the member as an active one.
            KelServerSubscriberTerminate(s);
            KelServerSubscriberRemoveReference(s);
        }
    }
    KelAllocator *allocator = AllocatorOf(m);
    KelStringDestruct(&m->meshId);
    KelStringDestruct(&m->conferenceId);
    KelCmcpDialogDestruct(&m->dialog);
    KelMutexDestruct(&m->mutex);
    KelAllocatorDeallocate(allocator, m, sizeof(*m));
}

// Filled by position, so the order must match the fields of KelServerMemberPlugIn. Accept, Reject,
// Boot and Terminate share one signature: swapping two of them would still compile and silently
// exchange their effects.
const KelServerMemberPlugIn kPlugIn = {
    KelCmcpServerMemberAccept,
    KelCmcpServerMemberReject,
    KelCmcpServerMemberBoot,
    KelCmcpServerMemberTerminate,
    KelCmcpServerMemberNotifyRoster,
    KelCmcpServerMemberNotifyRosterChange,
    KelCmcpServerMemberNotifySelectedParticipants,
    KelCmcpServerMemberNotifyConferenceFoci,
    KelCmcpServerMemberGetMeshId,
    KelCmcpServerMemberSendGenericData,
};
const KelCmcpDialogPlugIn kDialogPlugIn = {ProcessCommand};

}  // namespace

// Returns null when the memory or the mutex cannot be had, with nothing left allocated. The new
// member is in kNew without handler or subscribers; putting it in the stack's tables is left to
// the caller.
KelCmcpServerMember *KelCmcpServerMemberCreate(KelUint32 localTag, KelRemoteEntity *remote,
                                               KelCmcpSignalingStack *stack) {
    KelAllocator *allocator = stack->allocator;
    auto *m = static_cast<KelCmcpServerMember *>(KelAllocatorAllocate(allocator, sizeof(KelCmcpServerMember)));
    if (m == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&m->mutex) == nullptr) {
        KelAllocatorDeallocate(allocator, m, sizeof(*m));
        return nullptr;
    }
    // Set up before the dialog, which is handed the address of this counter. The public `member`
    // points at it too, so a reference taken through any of the three keeps the whole object
    // alive.
    KelReferenceCountedObjectConstruct(&m->reference, Delete);
    m->member.reference = &m->reference;
    m->member.plugIn = &kPlugIn;
    m->stack = stack;
    KelCmcpDialogConstruct(&m->dialog, localTag, &m->reference, m, remote, stack, &kDialogPlugIn);
    KelStringConstructDefault(&m->conferenceId, allocator);
    KelStringConstructDefault(&m->meshId, allocator);
    m->state = kNew;
    m->handler = nullptr;
    m->participantSubscriber = nullptr;
    m->selectedSubscriber = nullptr;
    m->meshSubscriber = nullptr;
    return m;
}

void KelCmcpServerMemberAddReference(KelCmcpServerMember *m) { KelReferenceCountedObjectAddReference(&m->reference); }

// May run Delete before it returns, so `m` must not be used afterwards unless another reference is
// known to be held.
void KelCmcpServerMemberRemoveReference(KelCmcpServerMember *m) {
    KelReferenceCountedObjectRemoveReference(&m->reference);
}

// Steps back from the embedded `member` field to the object around it. Valid only for a
// KelServerMember that KelCmcpServerMemberCreate made; any other one would give a pointer to
// unrelated memory.
KelCmcpServerMember *KelServerMemberCastToCmcpServerMember(KelServerMember *member) {
    return reinterpret_cast<KelCmcpServerMember *>(reinterpret_cast<char *>(member) -
                                                   offsetof(KelCmcpServerMember, member));
}

const KelCmcpServerMember *KelServerMemberConstCastToCmcpServerMember(const KelServerMember *member) {
    return reinterpret_cast<const KelCmcpServerMember *>(reinterpret_cast<const char *>(member) -
                                                         offsetof(KelCmcpServerMember, member));
}

KelServerMembershipHandler *KelCmcpServerMemberGetMembershipHandler(KelCmcpServerMember *m) { return HandlerOf(m); }

// Like the two setters below, takes a reference of its own, accepts null to detach, and may call
// the handler and send the current state before it returns.
void KelCmcpServerMemberSetParticipantPackageSubscriber_(KelCmcpServerMember *m, KelServerSubscriber *s) {
    Attach(m, &KelCmcpServerMember::participantSubscriber, s);
}

void KelCmcpServerMemberSetSelectedParticipantPackageSubscriber_(KelCmcpServerMember *m, KelServerSubscriber *s) {
    Attach(m, &KelCmcpServerMember::selectedSubscriber, s);
}

void KelCmcpServerMemberSetMeshPackageSubscriber_(KelCmcpServerMember *m, KelServerSubscriber *s) {
    Attach(m, &KelCmcpServerMember::meshSubscriber, s);
}

// Admits the peer. During the handler's JoinConference call it only notes the accept, and
// ProcessJoin sends it; later, in kWaitAccept, it sends the accept itself. A second call returns
// false. True does not mean the accept went out: a failed send is reported through the handler's
// `terminated` entry.
KelBool KelCmcpServerMemberAccept(KelServerMember *i) {
    KelCmcpServerMember *m = KelServerMemberCastToCmcpServerMember(i);
    PeerName peer(m);
    {
        KelMutexLocker lock(&m->mutex);
        if (m->state == kAuthorizing) {
            KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: On accept, in authorizing state", peer.c_str());
            m->state = kAcceptedEarly;
            return true;
        }
        if (m->state != kWaitAccept) {
            KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: On accept, in wrong state %d", peer.c_str(),
                         static_cast<int>(m->state));
            return false;
        }
        KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "%s: On accept, in WaitAccept", peer.c_str());
        // Set before the send, so a command that the peer sends as soon as it gets the accept
        // already finds a joined member.
        m->state = kJoined;
    }
    // The peer may answer (or leave) on the signalling thread before the
    // send returns, ending the member and letting its tables' references go:
    // the member, its dialog and the dialog's remote stay for the send.
    KelCmcpServerMemberAddReference(m);
    SendAccept(m);
    KelCmcpServerMemberRemoveReference(m);
    return true;
}

// False during an early accept as well: it turns true only once the handler has returned accepted
// from JoinConference without having called Accept.
KelBool KelCmcpServerMemberIsWaitingAccept(KelServerMember *i) {
    KelCmcpServerMember *m = KelServerMemberCastToCmcpServerMember(i);
    KelMutexLocker lock(&m->mutex);
    return m->state == kWaitAccept;
}

// Works before admission only; after an Accept, even an early one, it returns false and changes
// nothing. The handler gets no `terminated` callback, since it made the decision itself.
KelBool KelCmcpServerMemberReject(KelServerMember *i) {
    KelCmcpServerMember *m = KelServerMemberCastToCmcpServerMember(i);
    KelBool send;
    {
        KelMutexLocker lock(&m->mutex);
        if (m->state != kAuthorizing && m->state != kWaitAccept) {
            return false;
        }
        // A reject command is needed only when the join has already been answered. In kAuthorizing
        // the join reply is still open, and ProcessJoin puts the refusal there when it finds
        // kTerminated.
        send = m->state == kWaitAccept;
        m->state = kTerminated;
    }
    KelCmcpServerMemberAddReference(m);
    if (send) {
        KelAllocator *allocator = AllocatorOf(m);
        SendBody(
            m,
            [&](KelCmcpCommandBody *body) {
                KelCmcpConferenceReject reject;
                if (KelCmcpConferenceRejectConstruct(&reject, allocator) == nullptr) {
                    return false;
                }
                const KelBool ok = KelCmcpCommandBodyConstructConferenceReject(body, &reject, allocator) != nullptr;
                KelCmcpConferenceRejectDestruct(&reject);
                return ok;
            },
            nullptr);
    }
    // The member goes even if the reject could not be sent; the result of the send is not looked
    // at.
    Remove(m);
    KelCmcpServerMemberRemoveReference(m);
    return true;
}

// Asks a joined peer to go by sending it a leave for its own conference. The handler's
// `terminated` entry is not called here; it follows when the peer leaves or Terminate is called. A
// second Boot finds kBooted and returns false.
KelBool KelCmcpServerMemberBoot(KelServerMember *i) {
    KelCmcpServerMember *m = KelServerMemberCastToCmcpServerMember(i);
    {
        KelMutexLocker lock(&m->mutex);
        if (m->state != kJoined) {
            return false;
        }
        // From here on show and generic commands are answered as unknown dialog and notifications
        // are refused, as they need kJoined, while the peer's leave is still accepted.
        m->state = kBooted;
    }
    KelAllocator *allocator = AllocatorOf(m);
    return SendBody(
        m,
        [&](KelCmcpCommandBody *body) {
            KelCmcpConferenceLeave leave;
            if (KelCmcpConferenceLeaveConstruct(&leave, KelStringGetCStr(&m->conferenceId), allocator) == nullptr) {
                return false;
            }
            const KelBool ok = KelCmcpCommandBodyConstructConferenceLeave(body, &leave, allocator) != nullptr;
            KelCmcpConferenceLeaveDestruct(&leave);
            return ok;
        },
        nullptr);
}

// Ends the member from the application's side without building a command for the peer. Returns
// true even if the member had already ended, in which case nothing happens.
KelBool KelCmcpServerMemberTerminate(KelServerMember *i) {
    TerminateWithReason(KelServerMemberCastToCmcpServerMember(i), KEL_SERVER_MEMBER_TERMINATE_LOCAL);
    return true;
}

KelBool KelCmcpServerMemberNotifyRoster(KelServerMember *i, const KelVector_KelPerson *persons) {
    KelCmcpServerMember *m = KelServerMemberCastToCmcpServerMember(i);
    if (persons == nullptr || KelVectorEmpty(persons)) {
        // Nothing to tell; the request itself is fine.
        if (!IsJoined(m)) {
            return false;
        }
        PeerName peer(m);
        KEL_LOG_DEBUG(kelCmcpServerMemberLogCategory, "Sending a Full Roster to [%s]", peer.c_str());
        return true;
    }
    // The full roster travels as a list of joins; only the full status tells the receiver that it
    // is complete and not a change.
    return NotifyParticipants(m, persons, nullptr, nullptr, kelPartPkgStatusFull, "Sending a Full Roster to [%s]");
}

KelBool KelCmcpServerMemberNotifyRosterChange(KelServerMember *i, const KelVector_KelPerson *added,
                                              const KelVector_KelPerson *updated, const KelVector_KelUri *removed) {
    KelCmcpServerMember *m = KelServerMemberCastToCmcpServerMember(i);
    // No change is a success whatever the state, even for a member that has not joined, because
    // the check comes before the state is looked at.
    if (CountOf(added) + CountOf(updated) + (removed != nullptr ? KelVectorSize(removed) : 0) == 0) {
        return true;
    }
    return NotifyParticipants(m, added, updated, removed, kelPartPkgStatusPartial,
                              "Sending a Roster Change to [%s]");
}

// Sends the whole current selection, not a difference. A null or empty list still sends a package,
// with nobody selected, so the peer can learn that the selection was cleared.
KelBool KelCmcpServerMemberNotifySelectedParticipants(KelServerMember *i, const KelVector_KelUri *uris) {
    KelCmcpServerMember *m = KelServerMemberCastToCmcpServerMember(i);
    KelServerSubscriber *subscriber = JoinedSubscriber(m, &KelCmcpServerMember::selectedSubscriber);
    if (subscriber == nullptr) {
        return false;
    }
    KelAllocator *allocator = AllocatorOf(m);
    KelSelPartPkgSelectedParticipantPackage package;
    KelBool ok = KelSelPartPkgSelectedParticipantPackageConstruct(&package, KelStringGetCStr(&m->conferenceId),
                                                                  allocator) != nullptr;
    if (ok) {
        KelVector<KelSelPartPkgSelectedParticipant> encoded;
        KelVectorConstructDefault(&encoded, allocator);
        KelVector<KelSelPartPkgSelectedParticipant> *list = &encoded;
        // Numbers the participants by their place in `uris`: three URIs get 0, 1 and 2. The
        // caller's order therefore reaches the peer and must not be changed on the way.
        KelUint generation = 0;
        for (const KelUri *u = uris != nullptr ? uris->begin : nullptr; ok && uris != nullptr && u != uris->end;
             ++u, ++generation) {
            KelString text;
            KelStringConstructDefault(&text, allocator);
            KelSelPartPkgSelectedParticipant selected;
            ok = KelUriAppendToString(u, &text) &&
                 KelSelPartPkgSelectedParticipantConstruct(&selected, generation, allocator) != nullptr;
            if (ok) {
                ok = KelSelPartPkgSelectedParticipantSetBase_(&selected, KelStringGetCStr(&text)) != nullptr &&
                     KelSelPartPkgSelectedParticipantSetActiveAttribute(&selected, true) != nullptr &&
                     KelVectorPushBack(list, &selected);
                KelSelPartPkgSelectedParticipantDestruct(&selected);
            }
            KelStringDestruct(&text);
        }
        if (ok && !KelVectorEmpty(&encoded)) {
            ok = KelSelPartPkgSelectedParticipantPackageSetSelectedParticipant(&package, &encoded) != nullptr;
        }
        KelVectorDestruct(&encoded);
        KelSelPartPkgSelectedParticipantPackageSetVersionAttribute(
            &package, KelSelPartPkgSelectedParticipantPackageGetVersionNumber());
        // Three URIs, for example, reserve 1024 + 100 * 3 = 1324 characters.
        ok = ok && NotifyPackage(m, subscriber, &package, KelSelPartPkgSelectedParticipantPackageEncodeRoot,
                                 1024 + 100 * (uris != nullptr ? KelVectorSize(uris) : 0),
                                 "Sending a Selected Participant Change to [%s]");
        KelSelPartPkgSelectedParticipantPackageDestruct(&package);
    }
    KelServerSubscriberRemoveReference(subscriber);
    return ok;
}

KelBool KelCmcpServerMemberNotifyConferenceFoci(KelServerMember *i, const KelVector_KelMesh *added,
                                                const KelVector_KelMesh *updated, const KelVector_KelString *removed) {
    return NotifyMeshes(KelServerMemberCastToCmcpServerMember(i), added, updated, removed, kelMeshPkgStatusPartial);
}

// Empty, not null, when the join carried no mesh id. The text belongs to the member, so the caller
// needs a reference to the member for as long as it uses the pointer.
const char *KelCmcpServerMemberGetMeshId(KelServerMember *i) {
    return KelStringGetCStr(&KelServerMemberCastToCmcpServerMember(i)->meshId);
}

KelBool KelCmcpServerMemberSendGenericData(KelServerMember *i, const char *source, const char *destination,
                                           const char *protocol, const char *content) {
    KelCmcpServerMember *m = KelServerMemberCastToCmcpServerMember(i);
    {
        KelMutexLocker lock(&m->mutex);
        // Besides joined members, those between the join and the accept pass as well; refused are
        // members before a join, after Boot and after the end.
        if (m->state == kNew || m->state == kBooted || m->state == kTerminated) {
            KEL_LOG_ERROR(kelCmcpServerMemberLogCategory,
                          "Could not send data <%s> - server member not in joined state", content);
            return false;
        }
    }
    KelAllocator *allocator = AllocatorOf(m);
    const KelBool sent = SendBody(
        m,
        [&](KelCmcpCommandBody *body) {
            KelCmcpGenericCommand generic;
            if (KelCmcpGenericCommandConstruct(&generic, content, protocol, allocator) == nullptr) {
                return false;
            }
            // A null source or destination is left out of the command. The body is constructed
            // last in the chain, so when any attribute fails there is no body and SendBody may
            // skip its destruct.
            KelBool ok = (source == nullptr || KelCmcpGenericCommandSetSourceAttribute(&generic, source) != nullptr) &&
                         (destination == nullptr ||
                          KelCmcpGenericCommandSetDestinationAttribute(&generic, destination) != nullptr) &&
                         KelCmcpCommandBodyConstructGenericCommand(body, &generic, allocator) != nullptr;
            KelCmcpGenericCommandDestruct(&generic);
            return ok;
        },
        nullptr);
    // Covers both a command that could not be built and one the dialog did not take. With the null
    // callback, a later error reply from the peer is not reported to the caller.
    if (!sent) {
        KEL_LOG_ERROR(kelCmcpServerMemberLogCategory, "Could not send data <%s> - SendCommand failed", content);
        return false;
    }
    KEL_LOG_INFO(kelCmcpServerMemberLogCategory, "Sent generic data <%s>", content);
    return true;
}
