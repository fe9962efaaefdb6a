// The call model of the local participant: the call state machine, placing,
// answering, rejecting and ending calls, the call references that decide
// when a call has completed, the reset back to IDLE, the session handler
// through which the session reports, and the conference's callbacks.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Kel/Client/KelClientConference.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

using State = KelLocalParticipantCallState;

// The cast relies on base being the first member of KelLocalParticipantSessionHandler:
// createSession is given &lp->sessionHandler.base, and the same address is read back here as the
// whole handler to reach owner.
KelLocalParticipant *Of(KelSessionHandler *handler) {
    return reinterpret_cast<KelLocalParticipantSessionHandler *>(handler)->owner;
}

// With mutex held.
void SetState(KelLocalParticipant *lp, State state) {
    // Each state change in this code passes through here, so the log shows the full sequence of a
    // call. The caller holds mutex because state and callRefs are tested together.
    lp->state = state;
    KEL_LOG_INFO(kelClientLogCategory, "state = %s", KelLocalParticipantCallStateName(state));
}

// With mutex held: DISCONNECTING, with a reference for the teardown and one
// for each outstanding leave and termination.
void SetDisconnected(KelLocalParticipant *lp, KelBool report, KelLocalParticipantCallEndReason reason) {
    // The references are counted before mutex is released, so no completion can find the count too
    // low. With callRefs at 0, a call with a session and no conference goes to 2, and one with
    // both goes to 3. The caller must follow up with KelLocalParticipantTerminate, which drops the
    // teardown's reference; without it the call never gets back to IDLE.
    SetState(lp, KEL_LOCALPARTICIPANTCALLSTATE_DISCONNECTING);
    ++lp->callRefs;
    if (lp->conference != nullptr) {
        // The flag says that the leave's reference is still owed. Whoever clears it under mutex
        // drops that reference, so it goes once even when the completion and a failed request
        // meet.
        lp->waitingForConf = true;
        ++lp->callRefs;
    }
    if (lp->session != nullptr) {
        lp->waitingForSession = true;
        ++lp->callRefs;
    }
    // Kept for Reset, which may run much later and on another thread.
    lp->reportCallEnd = report;
    lp->callEndReason = reason;
}

// Returns the session with a reference the caller must remove, or null when there is no call. The
// return value is read before the locker's destructor runs, so pointer and reference belong
// together.
KelSession *TakeSession(KelLocalParticipant *lp) {
    KelMutexLocker lock(&lp->mutex);
    if (lp->session != nullptr) {
        KelSessionAddReference(lp->session);
    }
    return lp->session;
}

// Asks the session to end; when it will not report the end, the
// termination's reference goes at once.
void TerminateSession(KelLocalParticipant *lp) {
    // The caller must hold a call reference of its own, since the decrement below does not look
    // for zero. KelLocalParticipantTerminate still has the teardown's reference here, and
    // LeaveCompleted takes one for the purpose.
    KelMutexLock(&lp->mutex);
    const bool wanted = lp->waitingForSession;
    KelMutexUnlock(&lp->mutex);
    // False when the offer was rejected from inside SessionInitiated: the handler's return value
    // refuses the session then, and no termination is requested.
    if (!wanted) {
        return;
    }
    KelSession *session = TakeSession(lp);
    const KelBool started = session != nullptr && KelSessionTerminate(session);
    if (session != nullptr) {
        KelSessionRemoveReference(session);
    }
    if (!started) {
        KelMutexLock(&lp->mutex);
        // Tested again because mutex was free during the request: SessionTerminateCompleted may
        // already have cleared the flag and dropped the reference.
        if (lp->waitingForSession) {
            lp->waitingForSession = false;
            --lp->callRefs;
        }
        KelMutexUnlock(&lp->mutex);
    }
}

void Reset(KelLocalParticipant *lp);

// Drops one reference with mutex held, and releases mutex. The last one in
// DISCONNECTING completes the call on this thread.
void CheckInLocked(KelLocalParticipant *lp) {
    // The caller must own the reference it drops, and must not touch mutex afterwards, as both
    // paths release it. A count of 0 in another state means nothing: a connected call at rest has
    // 0 references and goes on.
    KEL_ASSERT_NAMED(lp->callRefs > 0, "lp->callRefs > 0");
    --lp->callRefs;
    if (lp->callRefs == 0 && lp->state == KEL_LOCALPARTICIPANTCALLSTATE_DISCONNECTING) {
        SetState(lp, KEL_LOCALPARTICIPANTCALLSTATE_TERMINATED);
        // Taken while mutex is still held and given back as the last step of Reset, so the
        // semaphore stays held for the whole reset, including the session's stop after the state
        // already reads IDLE.
        KelSemaphoreAcquire_(&lp->resetSemaphore);
        KelMutexUnlock(&lp->mutex);
        Reset(lp);
        return;
    }
    KelMutexUnlock(&lp->mutex);
}

KelBool CreatePeer(KelLocalParticipant *lp);
KelClientConference *BuildConference(KelLocalParticipant *lp, const char *id, bool dialOut);

void Reset(KelLocalParticipant *lp) {
    // Runs once per call, on the thread that dropped the last reference. The state stays
    // TERMINATED until everything of the old call is gone, so MakeCall and SessionInitiated answer
    // busy meanwhile.
    KEL_ASSERT_NAMED(lp->state == KEL_LOCALPARTICIPANTCALLSTATE_TERMINATED,
                     "lp->state == KEL_LOCALPARTICIPANTCALLSTATE_TERMINATED");
    KEL_ASSERT_NAMED(!lp->waitingForConf, "!lp->waitingForConf");
    KEL_ASSERT_NAMED(!lp->waitingForSession, "!lp->waitingForSession");
    if (!KelClientMediaSessionDisconnect(&lp->mediaSession)) {
        // Remembered for the next KelLocalParticipantMakeCall, which resets the media session
        // before it places a call.
        lp->mediaSessionNeedsReset = true;
    }
    // The peer of a call without a conference. Its sources are updated to an empty list while the
    // peer still exists; the application hears of the removal next, and the object is destroyed
    // last because the callback receives the pointer.
    if (lp->peer != nullptr) {
        KelVector_KelSource none;
        KelVectorConstructDefault(&none, lp->allocator);
        KelLocalParticipantUpdatePeerSources(lp, &none);
        KelVectorDestruct(&none);
        KelClientMediaSessionDisableAllEncoders(&lp->mediaSession);
        if (lp->participantRemoved != nullptr) {
            lp->participantRemoved(lp, lp->peer, lp->userData);
        }
        KelRemoteParticipantDestruct(lp->peer);
        KelAllocatorDeallocate(lp->allocator, lp->peer, sizeof(KelRemoteParticipant));
        lp->peer = nullptr;
    }
    // Called without mutex, so the application may call back in. The state is still TERMINATED, so
    // a KelLocalParticipantMakeCall from inside callEnded returns KEL_MAKECALL_BUSY.
    if (lp->reportCallEnd && lp->callEnded != nullptr) {
        lp->callEnded(lp, nullptr, lp->callEndReason, lp->userData);
    }
    // A conference outlives its call by one reset, because this may be running inside that
    // conference's own LeaveCompleted callback, where destroying it would pull the object from
    // under its caller. Conference A of call 1 is parked in previousConference and destroyed at
    // the end of call 2, whether or not call 2 had a conference.
    if (lp->previousConference != nullptr) {
        KelClientConferenceDestruct(lp->previousConference);
        KelAllocatorDeallocate(lp->allocator, lp->previousConference, sizeof(KelClientConference));
    }
    KelMutexLock(&lp->mutex);
    lp->previousConference = lp->conference;
    lp->conference = nullptr;
    // The record's reference moves to this local, and the session is stopped and released after
    // mutex is free.
    KelSession *session = lp->session;
    lp->session = nullptr;
    lp->peerIsFocus = false;
    SetState(lp, KEL_LOCALPARTICIPANTCALLSTATE_IDLE);
    KelMutexUnlock(&lp->mutex);
    if (session != nullptr) {
        // The call is over: nothing the session could still report (a late
        // acknowledgement, a refresh failure) may reach this participant,
        // which the application is free to destroy now.
        KelSessionStop(session);
        KelSessionRemoveReference(session);
    }
    KelSemaphoreRelease_(&lp->resetSemaphore);
}

// Reads the far end's capabilities into the media session; answers
// whether they were read. sources, when given, receives them.
bool ApplyRemoteCapabilities(KelLocalParticipant *lp, KelSession *session, KelBool connectFlag, bool remoteBandwidth,
                             KelSessionCapabilities *out) {
    // connectFlag is handed on to the media session: true for an incoming offer, false for a later
    // update. remoteBandwidth picks which of the two limits the stated bandwidth sets: the remote
    // receive limit for an update, the receive limit for an offer. out is written only when the
    // capabilities were read.
    KelSessionCapabilities caps;
    KelSessionCapabilitiesConstructDefault(&caps, lp->allocator);
    if (!KelSessionGetRemoteCapabilities(session, &caps)) {
        KelSessionCapabilitiesDestruct(&caps);
        return false;
    }
    if (caps.hasConnections) {
        KelClientMediaSessionConnect(&lp->mediaSession, &caps.connections, connectFlag);
        KelLocalParticipantSelectCodecs(lp, &caps.connections);
    }
    if (caps.hasExtensions) {
        KelLocalParticipantProcessRemoteIds(lp, &caps.extensions);
    }
    // A bandwidth of 0 is one the far end did not state (the capabilities'
    // default): the limit in force stays. Taken as a limit of 0, it left no
    // uplink to share, so the send rates were never reallocated again and the
    // camera's encoder, held at its starting rate, scaled its pictures down
    // for want of bandwidth on an idle link.
    if (caps.bandwidth != 0 && remoteBandwidth) {
        KelClientMediaSessionSetMaxRemoteReceiveBandwidth(&lp->mediaSession, caps.bandwidth);
    } else if (caps.bandwidth != 0) {
        KelClientMediaSessionSetMaxReceiveBandwidth(&lp->mediaSession, caps.bandwidth);
    }
    if (out != nullptr) {
        KelSessionCapabilitiesAssign(out, &caps);
    }
    KelSessionCapabilitiesDestruct(&caps);
    return true;
}

// ---- conference callbacks ----
void JoinCompletedCommon(KelClientConference *, KelInt result, void *userData, bool dialOut) {
    auto *lp = static_cast<KelLocalParticipant *>(userData);
    // A join that completes after the call has left CONNECTED is dropped here. Otherwise the
    // reference taken keeps Reset from running while the application's callbacks are executing.
    if (!KelLocalParticipantCheckOutCall(lp)) {
        return;
    }
    if (result == 0) {
        // In a dialled-out join the local side did the answering, so callAnswered is left out. For
        // a placed call this is where the answer is reported, since SessionAccepted leaves it to
        // the join when it builds a conference.
        if (!dialOut && lp->callAnswered != nullptr) {
            lp->callAnswered(lp, true, lp->userData);
        }
        if (lp->conferenceJoined != nullptr) {
            lp->conferenceJoined(lp, lp->userData);
        }
    } else if (KelLocalParticipantDisconnectAndReport(lp, KelLocalParticipantJoinResultToCallEndReason(
                                                              static_cast<KelUint>(result)))) {
        // Only the caller for which DisconnectAndReport returned true tears the call down. A join
        // result of 5, for instance, ends the call as KEL_CALLENDREASON_CONFERENCEFULL.
        KelLocalParticipantTerminate(lp);
    }
    KelLocalParticipantCheckInCall(lp);
}
void JoinCompleted(KelClientConference *c, KelInt result, void *userData) {
    JoinCompletedCommon(c, result, userData, false);
}
void DialOutJoinCompleted(KelClientConference *c, KelInt result, void *userData) {
    JoinCompletedCommon(c, result, userData, true);
}

void LeaveCompleted(KelClientConference *, KelInt, void *userData) {
    auto *lp = static_cast<KelLocalParticipant *>(userData);
    KelMutexLock(&lp->mutex);
    // A reference of this callback's own, because the leave's reference is dropped by a plain
    // decrement that does not check for completion. From 2 (leave and termination) the count goes
    // to 3, back to 2, and the check-in below leaves 1 for the session's completion to drop.
    ++lp->callRefs;
    if (lp->waitingForConf) {
        lp->waitingForConf = false;
        --lp->callRefs;
    }
    KelMutexUnlock(&lp->mutex);
    // The second half of the teardown started by KelLocalParticipantTerminate. The leave's result
    // is not looked at: the session is ended even when the leave failed.
    TerminateSession(lp);
    KelMutexLock(&lp->mutex);
    CheckInLocked(lp);
}

void ConferenceTerminated(KelClientConference *, KelInt reason, void *userData) {
    auto *lp = static_cast<KelLocalParticipant *>(userData);
    const KelLocalParticipantCallEndReason r = reason == 0   ? KEL_CALLENDREASON_NORESPONSE
                                               : reason == 2 ? KEL_CALLENDREASON_REMOTETERMINATED
                                                             : KEL_CALLENDREASON_ERROR;
    // The conference pointer stays in the record, so the teardown still asks it to leave; if it
    // declines, KelLocalParticipantTerminate drops the leave's reference itself and goes on to the
    // session.
    if (KelLocalParticipantDisconnectAndReport(lp, r)) {
        KelLocalParticipantTerminate(lp);
    }
}

void OnSelectionChange(KelClientConference *, KelRemoteParticipant *participants, const KelUint32 *oldPositions,
                       const KelUint32 *newPositions, KelUint32 changes, KelUint32 selectedCount, void *userData) {
    auto *lp = static_cast<KelLocalParticipant *>(userData);
    if (lp->selectionChange != nullptr) {
        lp->selectionChange(lp, participants, oldPositions, newPositions, changes, selectedCount, lp->userData);
    }
}

// The third argument is not passed on: the application receives the sender, the id and the data.
void OnGenericDataReceived(KelClientConference *, const char *sender, const char *, const char *id, const char *data,
                           void *userData) {
    auto *lp = static_cast<KelLocalParticipant *>(userData);
    if (lp->genericDataReceived != nullptr) {
        lp->genericDataReceived(lp, sender, id, data, lp->userData);
    }
}

// Builds the conference of the call (mutex held); null when it cannot be built.
KelClientConference *BuildConference(KelLocalParticipant *lp, const char *id, bool dialOut) {
    // The result belongs to the caller, which stores it in lp->conference under the same lock, so
    // that SetDisconnected counts a leave for it. Reset destroys it later.
    auto *c = static_cast<KelClientConference *>(KelAllocatorAllocate(lp->allocator, sizeof(KelClientConference)));
    if (c == nullptr) {
        return nullptr;
    }
    if (KelClientConferenceConstruct(c, id, lp, lp, lp->allocator) == nullptr) {
        KelAllocatorDeallocate(lp->allocator, c, sizeof *c);
        return nullptr;
    }
    // The callbacks are registered before the conference is returned, and so before any join. The
    // two join callbacks differ in whether callAnswered is raised.
    KelClientConferenceRegisterJoinCompletedCallback(c, dialOut ? DialOutJoinCompleted : JoinCompleted);
    KelClientConferenceRegisterLeaveCompletedCallback(c, LeaveCompleted);
    KelClientConferenceRegisterTerminatedCallback(c, ConferenceTerminated);
    KelClientConferenceRegisterSelectionChangeCallback(c, OnSelectionChange);
    KelClientConferenceRegisterGenericDataReceivedCallback(c, OnGenericDataReceived);
    return c;
}

KelBool CreatePeer(KelLocalParticipant *lp) {
    // The caller must hold a call reference, as SessionAccepted and KelLocalParticipantAnswerCall
    // do: it keeps Reset from destroying the peer while this code still works on it without mutex.
    KEL_ASSERT_NAMED(lp->peer == nullptr, "lp->peer == NULL");
    auto *peer = static_cast<KelRemoteParticipant *>(KelAllocatorAllocate(lp->allocator, sizeof(KelRemoteParticipant)));
    if (peer == nullptr) {
        return false;
    }
    KelSession *session = TakeSession(lp);
    // The call may have been reset before it got this far; false lets the caller run its failure
    // path.
    if (session == nullptr) {
        KelAllocatorDeallocate(lp->allocator, peer, sizeof *peer);
        return false;
    }
    KelString name, uriText;
    KelStringConstructDefault(&name, lp->allocator);
    KelStringConstructDefault(&uriText, lp->allocator);
    KelSessionGetRemoteDisplayName(session, &name);
    KelSessionGetRemoteUri(session, &uriText);
    KelUri uri;
    bool built = false;
    // A remote URI that cannot be parsed does not fail the call: the peer then gets an empty URI.
    // built stays false only when both URIs or the participant itself cannot be constructed.
    if (KelUriConstructCStr(&uri, KelStringGetCStr(&uriText), lp->allocator) != nullptr ||
        KelUriConstruct(&uri, "", "", "", 0, lp->allocator) != nullptr) {
        built = KelRemoteParticipantConstruct(peer, KelStringGetCStr(&name), &uri, nullptr, nullptr, lp, false,
                                              lp->allocator) != nullptr;
        KelUriDestruct(&uri);
    }
    KelStringDestruct(&uriText);
    KelStringDestruct(&name);
    if (!built) {
        KelSessionRemoveReference(session);
        KelAllocatorDeallocate(lp->allocator, peer, sizeof *peer);
        return false;
    }
    KelMutexLock(&lp->mutex);
    // From here KelLocalParticipantOnNewSourceReceived_ accepts sources for the peer, and Reset
    // takes over its destruction.
    lp->peer = peer;
    KelMutexUnlock(&lp->mutex);
    if (lp->participantAdded != nullptr) {
        // Announced before the sources are updated, so the application knows the participant by
        // the time its sources arrive.
        lp->participantAdded(lp, peer, lp->userData);
    }
    KelSessionCapabilities caps;
    KelSessionCapabilitiesConstructDefault(&caps, lp->allocator);
    // Capabilities that cannot be read are no failure: the peer exists without announced sources,
    // and the function still returns true.
    if (KelSessionGetRemoteCapabilities(session, &caps)) {
        if (caps.hasSources && !KelVectorEmpty(&caps.sources)) {
            KelLocalParticipantUpdatePeerSources(lp, &caps.sources);
        }
        // Without source selection at the far end, each local source is shown and its encoder
        // enabled right here, instead of upon a show request through SessionShowLocalSource.
        if (!caps.sourceSelection) {
            KelVector_KelLocalSource sources;
            KelVectorConstructDefault(&sources, lp->allocator);
            KelLocalParticipantGetLocalSources(lp, &sources);
            for (KelLocalSource *s = sources.begin; s != sources.end; ++s) {
                if (lp->showSource != nullptr) {
                    lp->showSource(lp, s, 0, 0, 0, lp->userData);
                }
                KelEncoderResolution none{0, 0};
                KelClientMediaSessionEnableEncoder(&lp->mediaSession, KelLocalSourceGetId(s), &none, 0);
            }
            KelVectorDestruct(&sources);
        }
        KelClientMediaSessionSetMaxReceiveBandwidth(&lp->mediaSession, caps.bandwidth);
    }
    KelSessionCapabilitiesDestruct(&caps);
    KelSessionRemoveReference(session);
    return true;
}

// ---- session handlers ----
KelInt SessionInitiated(KelSessionHandler *handler, KelSession *session, KelBool focus,
                        const KelVector_KelString *conferences) {
    KelLocalParticipant *lp = Of(handler);
    KelMutexLock(&lp->mutex);
    // One call at a time: an offer during another call, or while the last one is still being
    // reset, is turned away without touching the record.
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_IDLE) {
        KelMutexUnlock(&lp->mutex);
        return KEL_SESSION_INITIATED_BUSY;
    }
    SetState(lp, KEL_LOCALPARTICIPANTCALLSTATE_AUTHORIZING);
    lp->peerIsFocus = focus;
    // The handler's own reference, held to its end. If the application rejects or ends the call
    // meanwhile, the reset waits for the check-in at the bottom, so lp->session and the media
    // session stay usable throughout.
    ++lp->callRefs;
    lp->session = session;
    // The record takes a reference of its own here, unlike in KelLocalParticipantMakeCall, where
    // it takes over the one that came with the new session.
    KelSessionAddReference(session);
    KelMutexUnlock(&lp->mutex);
    if (lp->mediaSession.useIce) {
        KelClientMediaSessionSetOfferer(&lp->mediaSession, false);
    }
    KelString uri, name;
    KelStringConstructDefault(&uri, lp->allocator);
    KelStringConstructDefault(&name, lp->allocator);
    KelSessionGetRemoteUri(session, &uri);
    KelSessionGetRemoteDisplayName(session, &name);
    KelCall call;
    const bool callBuilt = KelCallConstruct(&call, session, KelStringGetCStr(&uri), KelStringGetCStr(&name),
                                            conferences, lp->allocator) != nullptr;
    KelStringDestruct(&name);
    KelStringDestruct(&uri);
    if (callBuilt && lp->callReceived != nullptr) {
        // Called without mutex, as the application may answer or reject from inside. An answer
        // turns AUTHORIZING into DELAYANSWER; a rejection turns it into DISCONNECTING.
        lp->callReceived(lp, &call, focus, lp->userData);
    }
    KelMutexLock(&lp->mutex);
    // The offer stays AUTHORIZING until the answer's capabilities are
    // published: an application thread that answers meanwhile gets
    // DELAYANSWER and this handler carries the answer out after them (an
    // accept from another thread ahead of the answer could reach the far
    // end before the reply to its offer).
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_DELAYANSWER &&
        (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_AUTHORIZING || !callBuilt)) {
        if (lp->state == KEL_LOCALPARTICIPANTCALLSTATE_AUTHORIZING) {
            // The offer cannot be presented: refused, and the call ends unreported.
            KelMutexUnlock(&lp->mutex);
            KelLocalParticipantRejectPendingCall(lp);
            KelMutexLock(&lp->mutex);
        }
        // After a rejection this is the last reference. The count went from 1 to 3 in
        // SetDisconnected, to 2 when the termination was waived and to 1 after the teardown; it
        // reaches 0 here, and the reset runs before the handler returns.
        CheckInLocked(lp);
        if (callBuilt) {
            KelCallDestruct(&call);
        }
        return KEL_SESSION_INITIATED_REFUSED;
    }
    KelMutexUnlock(&lp->mutex);
    ApplyRemoteCapabilities(lp, session, true, false, nullptr);
    KelSessionSetLocalDisplayName(session, KelStringGetCStr(&lp->displayName));
    // The answer's capabilities are set after the far end's were applied, and the codecs have been
    // selected by then.
    KelLocalParticipantSetLocalCapabilities_(lp, session);
    KelMutexLock(&lp->mutex);
    // The decision and the move to WAITLOCALANSWER happen under one lock. An answer from another
    // thread therefore comes either before, and is carried out below, or after, and is carried out
    // by that thread.
    const bool answered = lp->state == KEL_LOCALPARTICIPANTCALLSTATE_DELAYANSWER;
    if (lp->state == KEL_LOCALPARTICIPANTCALLSTATE_AUTHORIZING) {
        SetState(lp, KEL_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER);
    }
    // True when the call was rejected or ended while the capabilities were being set. A rejection
    // at that point relies on this refusal, as it did not ask the session to terminate.
    const bool refused = !answered && lp->state != KEL_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER;
    KelMutexUnlock(&lp->mutex);
    if (answered) {
        // Needs mutex free, since it locks for itself. Its result is not used: on failure it has
        // already ended the call and reported that.
        KelLocalParticipantAnswerCall(lp, &call);
    }
    KelMutexLock(&lp->mutex);
    CheckInLocked(lp);
    KelCallDestruct(&call);
    return refused ? KEL_SESSION_INITIATED_REFUSED : KEL_SESSION_INITIATED_TAKEN;
}

void SessionAccepted(KelSessionHandler *handler, KelSession *) {
    KelLocalParticipant *lp = Of(handler);
    KelMutexLock(&lp->mutex);
    // Only a placed call is in CONNECTING. One that was ended before the far end accepted is no
    // longer, and the acceptance is ignored.
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_CONNECTING) {
        KelMutexUnlock(&lp->mutex);
        return;
    }
    SetState(lp, KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    ++lp->callRefs;
    KelBool ok = true;
    // The target is the name part of the dialled URI. With a focus at the far end and a name
    // present, the call continues as a conference; a focus without a name is reported as answered,
    // with neither conference nor peer.
    if (lp->peerIsFocus && KelStringGetCStr(&lp->targetConferenceId)[0] != '\0') {
        KelClientConference *c = BuildConference(lp, KelStringGetCStr(&lp->targetConferenceId), false);
        if (c == nullptr) {
            // SetDisconnected is called directly because mutex is already held;
            // KelLocalParticipantDisconnectAndReport would lock it again. Terminate then drops the
            // teardown's reference and the check-in this handler's.
            SetDisconnected(lp, true, KEL_CALLENDREASON_ERROR);
            KelMutexUnlock(&lp->mutex);
            KelLocalParticipantTerminate(lp);
            KelLocalParticipantCheckInCall(lp);
            return;
        }
        lp->conference = c;
        KelMutexUnlock(&lp->mutex);
        // Joined with mutex free, because the conference's callbacks lock it.
        ok = KelClientConferenceJoin(c);
    } else {
        const KelBool focus = lp->peerIsFocus;
        KelMutexUnlock(&lp->mutex);
        if (lp->callAnswered != nullptr) {
            lp->callAnswered(lp, focus, lp->userData);
        }
        if (!focus) {
            ok = CreatePeer(lp);
        }
    }
    if (!ok && KelLocalParticipantDisconnectAndReport(lp, KEL_CALLENDREASON_ERROR)) {
        KelLocalParticipantTerminate(lp);
    }
    KelLocalParticipantCheckInCall(lp);
}

void SessionTerminated(KelSessionHandler *handler, KelSession *session, KelSessionTerminateReason reason) {
    KelLocalParticipant *lp = Of(handler);
    KelMutexLock(&lp->mutex);
    // Events of a session other than the recorded one are ignored, and so is the end of a call
    // already being torn down, which would count its references twice.
    if (session != lp->session || lp->state == KEL_LOCALPARTICIPANTCALLSTATE_DISCONNECTING ||
        lp->state == KEL_LOCALPARTICIPANTCALLSTATE_TERMINATED || lp->state == KEL_LOCALPARTICIPANTCALLSTATE_IDLE) {
        KelMutexUnlock(&lp->mutex);
        return;
    }
    SetDisconnected(lp, true, KelLocalParticipantTerminateReasonToCallEndReason(reason));
    KelMutexUnlock(&lp->mutex);
    // Runs the full teardown although the session itself reported the end: a conference still has
    // to be left, and the termination's reference is dropped either by the completion or by
    // TerminateSession when the request is declined.
    KelLocalParticipantTerminate(lp);
}

void SessionTerminateCompleted(KelSessionHandler *handler, KelSession *session) {
    KelLocalParticipant *lp = Of(handler);
    KelMutexLock(&lp->mutex);
    // The flag lets one completion count. A repeated one, or one for a request TerminateSession
    // has already written off, must not drop a reference that belongs to someone else.
    if (session != lp->session || !lp->waitingForSession) {
        KelMutexUnlock(&lp->mutex);
        return;
    }
    lp->waitingForSession = false;
    CheckInLocked(lp);  // the termination's reference
}

void SessionRemoteUpdated(KelSessionHandler *handler, KelSession *session, KelBool accept) {
    KelLocalParticipant *lp = Of(handler);
    KelMutexLock(&lp->mutex);
    if (session != lp->session || lp->state == KEL_LOCALPARTICIPANTCALLSTATE_IDLE ||
        lp->state == KEL_LOCALPARTICIPANTCALLSTATE_DISCONNECTING ||
        lp->state == KEL_LOCALPARTICIPANTCALLSTATE_TERMINATED) {
        KelMutexUnlock(&lp->mutex);
        return;
    }
    ++lp->callRefs;
    // Besides the call reference, the session gets its own for the work done without mutex.
    KelSessionAddReference(session);
    KelMutexUnlock(&lp->mutex);
    KelSessionCapabilities caps;
    KelSessionCapabilitiesConstructDefault(&caps, lp->allocator);
    if (ApplyRemoteCapabilities(lp, session, false, true, &caps)) {
        KelMutexLock(&lp->mutex);
        const bool peer = lp->peer != nullptr;
        // In a placed call this is how the far end becomes known as a focus, which decides in
        // SessionAccepted between a conference and a peer. Incoming calls have it from the offer.
        lp->peerIsFocus = caps.focus;
        KelMutexUnlock(&lp->mutex);
        if (peer && caps.hasSources) {
            KelLocalParticipantUpdatePeerSources(lp, &caps.sources);
        }
    }
    KelSessionCapabilitiesDestruct(&caps);
    if (accept) {
        // The local capabilities are set before the update is accepted. Both steps happen even if
        // the remote capabilities could not be read.
        KelLocalParticipantSetLocalCapabilities_(lp, session);
        KelSessionAcceptUpdate(session, true);
    }
    KelSessionRemoveReference(session);
    KelLocalParticipantCheckInCall(lp);
}

// Nothing depends on this event; the function fills its place in the handler table.
void SessionLocalUpdateAccepted(KelSessionHandler *, KelSession *, KelBool) {}

KelInt ShowOrHide(KelSessionHandler *handler, KelUint sourceId, bool show, const KelShowParameters *parameters) {
    KelLocalParticipant *lp = Of(handler);
    KelLocalSource source;
    // An id that matches no local source is ignored, and the result is 0 either way. The source
    // found is a local object that must be destructed here.
    if (KelLocalParticipantFindLocalSource(lp, sourceId, &source)) {
        KelLocalParticipantApplyShow(&source, lp, show, parameters);
        KelLocalSourceDestruct(&source);
    }
    return 0;
}
KelInt SessionShowLocalSource(KelSessionHandler *handler, KelSession *, KelUint sourceId,
                              const KelShowParameters *parameters) {
    return ShowOrHide(handler, sourceId, true, parameters);
}
KelInt SessionHideLocalSource(KelSessionHandler *handler, KelSession *, KelUint sourceId) {
    // A hide has no parameters, so KelLocalParticipantApplyShow receives null together with show =
    // false.
    return ShowOrHide(handler, sourceId, false, nullptr);
}

KelBool SessionProcessMessage(KelSessionHandler *handler, KelSession *, const char *id, const char *data,
                              KelSizeT length) {
    KelLocalParticipant *lp = Of(handler);
    return KelGenericDataMapInvokeCallback(&lp->genericDataMap, id, data, length, lp);
}

}  // namespace

// A const object at namespace scope has internal linkage in C++; this declaration makes the table
// visible to other source files.
extern const KelSessionHandlerPlugIn kelLocalParticipantSessionPlugIn;
// Filled by position, so the order must match the fields of KelSessionHandlerPlugIn. Some handlers
// share a signature, such as SessionAccepted and SessionTerminateCompleted, and swapping those
// would still compile.
const KelSessionHandlerPlugIn kelLocalParticipantSessionPlugIn = {
    SessionInitiated,          SessionAccepted,        SessionTerminated,
    SessionTerminateCompleted, SessionRemoteUpdated,   SessionLocalUpdateAccepted,
    SessionShowLocalSource,    SessionHideLocalSource, SessionProcessMessage};

const char *KelLocalParticipantCallStateName(KelLocalParticipantCallState state) {
    // Indexed by the enum's value, so the order must follow it: 5 gives "CONNECTED". A new state
    // needs a name at its place and a higher limit below; values outside 0 to 7 give "?".
    static const char *const names[] = {"IDLE",       "AUTHORIZING", "WAITLOCALANSWER", "DELAYANSWER",
                                        "CONNECTING", "CONNECTED",   "DISCONNECTING",   "TERMINATED"};
    return state >= 0 && state <= 7 ? names[state] : "?";
}

KelLocalParticipantCallEndReason KelLocalParticipantJoinResultToCallEndReason(KelUint result) {
    // Takes failures only: result 0 is success and is handled in JoinCompletedCommon before this
    // is called.
    switch (result) {
        case 1: return KEL_CALLENDREASON_NORESPONSE;
        case 3: return KEL_CALLENDREASON_REJECTED;
        case 4: return KEL_CALLENDREASON_UNKNOWNCONFERENCE;
        case 5: return KEL_CALLENDREASON_CONFERENCEFULL;
        case 2:
        case 6:
        case 7: return KEL_CALLENDREASON_ERROR;
        default: KEL_ASSERT_NAMED(false, "join result 1..7"); return KEL_CALLENDREASON_ERROR;
    }
}

// Several causes share one reason: an expired session counts as no response, and an unauthorized
// one as rejected. Anything unlisted becomes an error.
KelLocalParticipantCallEndReason KelLocalParticipantTerminateReasonToCallEndReason(KelSessionTerminateReason reason) {
    switch (reason) {
        case KEL_SESSION_TERMINATE_CONNECTION_FAILURE: return KEL_CALLENDREASON_CONNECTIONFAILURE;
        case KEL_SESSION_TERMINATE_NO_RESPONSE:
        case KEL_SESSION_TERMINATE_SESSION_EXPIRED: return KEL_CALLENDREASON_NORESPONSE;
        case KEL_SESSION_TERMINATE_REMOTE_BUSY: return KEL_CALLENDREASON_BUSY;
        case KEL_SESSION_TERMINATE_UNAUTHORIZED:
        case KEL_SESSION_TERMINATE_REMOTE_REJECTED: return KEL_CALLENDREASON_REJECTED;
        case KEL_SESSION_TERMINATE_REMOTE_TERMINATED: return KEL_CALLENDREASON_REMOTETERMINATED;
        default: return KEL_CALLENDREASON_ERROR;
    }
}

KelLocalParticipantCallState KelLocalParticipantGetState(KelLocalParticipant *lp) {
    KelMutexLocker lock(&lp->mutex);
    // A snapshot: the state can change as soon as the lock is gone, so code that acts on it needs
    // a call reference or has to test again under mutex.
    return lp->state;
}

// The caller must remove the reference that comes with a session; null means there is none.
KelSession *KelLocalParticipantGetSession(KelLocalParticipant *lp) { return TakeSession(lp); }

// True obliges the caller to one KelLocalParticipantCheckInCall. While the reference is held the
// state may move on to DISCONNECTING, but Reset cannot run, so the call's objects stay in place.
KelBool KelLocalParticipantCheckOutCall(KelLocalParticipant *lp) {
    KelMutexLocker lock(&lp->mutex);
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED) {
        return false;
    }
    ++lp->callRefs;
    return true;
}

KelBool KelLocalParticipantCheckOutConference(KelLocalParticipant *lp) {
    KelMutexLocker lock(&lp->mutex);
    // With the reference taken under the same lock as this test, lp->conference can be used
    // without mutex until the check-in.
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED || lp->conference == nullptr) {
        return false;
    }
    ++lp->callRefs;
    return true;
}

// May complete the call: if this was the last reference of a disconnecting call, the reset and the
// application's callEnded run inside this function, so it must not be called with mutex held.
void KelLocalParticipantCheckInCall(KelLocalParticipant *lp) {
    KelMutexLock(&lp->mutex);
    CheckInLocked(lp);
}

KelBool KelLocalParticipantDisconnectAndReport(KelLocalParticipant *lp, KelLocalParticipantCallEndReason reason) {
    KelMutexLocker lock(&lp->mutex);
    // Of several parties that notice the end of a call, the first gets true and its reason is the
    // one reported. It must then call KelLocalParticipantTerminate, to which the teardown's
    // reference belongs.
    if (lp->state == KEL_LOCALPARTICIPANTCALLSTATE_DISCONNECTING ||
        lp->state == KEL_LOCALPARTICIPANTCALLSTATE_TERMINATED || lp->state == KEL_LOCALPARTICIPANTCALLSTATE_IDLE) {
        return false;
    }
    SetDisconnected(lp, true, reason);
    return true;
}

// Called once per call, after SetDisconnected. The conference is left before the session ends,
// because memberships are created on that session in KelLocalParticipantAddConference_.
void KelLocalParticipantTerminate(KelLocalParticipant *lp) {
    KelMutexLock(&lp->mutex);
    KelClientConference *conference = lp->conference;
    KelMutexUnlock(&lp->mutex);
    if (conference != nullptr) {
        if (KelClientConferenceLeave(conference)) {
            KelLocalParticipantCheckInCall(lp);  // LeaveCompleted goes on
            return;
        }
        KelMutexLock(&lp->mutex);
        // The leave was not started, so LeaveCompleted is not relied on to drop the reference. The
        // plain decrement cannot reach 0, as the teardown's reference is still held.
        if (lp->waitingForConf) {
            lp->waitingForConf = false;
            --lp->callRefs;
        }
        KelMutexUnlock(&lp->mutex);
    }
    TerminateSession(lp);
    KelLocalParticipantCheckInCall(lp);
}

KelInt KelLocalParticipantMakeCall(KelLocalParticipant *lp, const KelUri *remoteUri) {
    KelMutexLock(&lp->mutex);
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_IDLE) {
        KelMutexUnlock(&lp->mutex);
        return KEL_MAKECALL_BUSY;
    }
    // Claims the participant under the lock, so a second call or an incoming offer finds it busy
    // while the slow setup runs without mutex.
    SetState(lp, KEL_LOCALPARTICIPANTCALLSTATE_CONNECTING);
    const char *user = KelUriGetName(remoteUri);
    // Decides later, in SessionAccepted, which conference to join. A URI without a name gives an
    // empty target, which means no conference.
    KelStringAssignCStr(&lp->targetConferenceId, user != nullptr ? user : "");
    const KelBool needsReset = lp->mediaSessionNeedsReset;
    KelMutexUnlock(&lp->mutex);
    KelInt result = KEL_MAKECALL_OK;
    KelClientMediaSessionPrepareConnections(&lp->mediaSession);
    if (lp->mediaSession.useIce) {
        KelClientMediaSessionSetOfferer(&lp->mediaSession, true);
    }
    if (needsReset) {
        if (KelClientMediaSessionReset(&lp->mediaSession)) {
            KelMutexLock(&lp->mutex);
            // Cleared only after a successful reset. When the reset fails, this call fails too and
            // the flag stays, so the next call tries again.
            lp->mediaSessionNeedsReset = false;
            KelMutexUnlock(&lp->mutex);
        } else {
            result = KEL_MAKECALL_RESET_FAILED;
        }
    }
    if (result == KEL_MAKECALL_OK) {
        KelSession *session = lp->signalingStack->plugIn->createSession(lp->signalingStack, remoteUri, nullptr,
                                                                        &lp->sessionHandler.base);
        if (session == nullptr) {
            result = KEL_MAKECALL_NO_SESSION;
        } else {
            // The call's reference goes to the record; this one keeps the
            // session alive here should the call end on the loop meanwhile.
            KelSessionAddReference(session);
            KelMutexLock(&lp->mutex);
            // Recorded before KelSessionInitiate, because the handlers compare the session they
            // are given with this one and would ignore its events otherwise.
            lp->session = session;
            KelMutexUnlock(&lp->mutex);
            KelLocalParticipantSetLocalCapabilities_(lp, session);
            KelSessionSetLocalDisplayName(session, KelStringGetCStr(&lp->displayName));
            if (lp->uriGiven) {
                KelSessionSetLocalUri(session, lp->localUri);
            }
            KelSessionSetLocalEndpointId(session, KelStringGetCStr(&lp->endpointId));
            KelMutexLock(&lp->mutex);
            KelVector_KelIdentity identities;
            // Copied under mutex, so the session gets a consistent list without mutex being held
            // during the call into it.
            KelVectorConstructCopy(&identities, &lp->identities);
            KelMutexUnlock(&lp->mutex);
            KelSessionSetLocalIdentity(session, &identities);
            KelVectorDestruct(&identities);
            // Comes last, after the capabilities, names and identities have been set on the
            // session.
            if (!KelSessionInitiate(session, nullptr)) {
                result = KEL_MAKECALL_INITIATE_FAILED;
            }
            KelSessionRemoveReference(session);
        }
    }
    if (result != KEL_MAKECALL_OK) {
        KelMutexLock(&lp->mutex);
        // The call may already have been ended from elsewhere, in which case that party does the
        // teardown.
        if (lp->state == KEL_LOCALPARTICIPANTCALLSTATE_CONNECTING) {
            // Not reported through callEnded, as the caller learns of the failure from the result.
            // Without a session the count goes from 0 to 1, and Terminate drops it to 0, so the
            // participant is back in IDLE before this function returns.
            SetDisconnected(lp, false, KEL_CALLENDREASON_ERROR);
            KelMutexUnlock(&lp->mutex);
            KelLocalParticipantTerminate(lp);
        } else {
            KelMutexUnlock(&lp->mutex);
        }
    }
    return result;
}

KelBool KelLocalParticipantAnswerCall(KelLocalParticipant *lp, const KelCall *call) {
    KelMutexLock(&lp->mutex);
    // A call object kept from an earlier call no longer matches the recorded session and is turned
    // down.
    if (call == nullptr || call->session != lp->session || lp->session == nullptr) {
        KelMutexUnlock(&lp->mutex);
        return false;
    }
    if (lp->state == KEL_LOCALPARTICIPANTCALLSTATE_AUTHORIZING) {
        // Only noted here; true means the answer was taken, not carried out. SessionInitiated
        // calls this function again once the capabilities are set.
        SetState(lp, KEL_LOCALPARTICIPANTCALLSTATE_DELAYANSWER);
        KelMutexUnlock(&lp->mutex);
        return true;
    }
    // In any other state there is nothing to accept: a call already connected or ending returns
    // true without a second accept.
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER &&
        lp->state != KEL_LOCALPARTICIPANTCALLSTATE_DELAYANSWER) {
        KelMutexUnlock(&lp->mutex);
        return true;
    }
    // Set before the accept, and under the same lock as the test, so that two answering threads
    // cannot both accept.
    SetState(lp, KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    ++lp->callRefs;
    KelSession *session = lp->session;
    KelSessionAddReference(session);
    const KelBool focus = lp->peerIsFocus;
    KelMutexUnlock(&lp->mutex);
    KelBool result = KelSessionAccept(session);
    KelSessionRemoveReference(session);
    if (result) {
        if (focus) {
            // The first conference of the offer is the one joined. A focus that named none leaves
            // the call connected without a conference.
            if (!KelVectorEmpty(&call->conferences)) {
                KelMutexLock(&lp->mutex);
                // Tested again because the call may have ended during the accept. SetDisconnected
                // would then have counted no leave, and a conference stored now would be joined in
                // a dead call.
                if (lp->state == KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED) {
                    KelClientConference *c = BuildConference(lp, KelStringGetCStr(call->conferences.begin), true);
                    lp->conference = c;
                    KelMutexUnlock(&lp->mutex);
                    result = c != nullptr && KelClientConferenceJoin(c);
                } else {
                    KelMutexUnlock(&lp->mutex);
                }
            }
        } else {
            result = CreatePeer(lp);
        }
    }
    // A failed accept, join or peer ends the call, reports it as an error and returns false. If
    // the call was already ending, the first reason stands.
    if (!result && KelLocalParticipantDisconnectAndReport(lp, KEL_CALLENDREASON_ERROR)) {
        KelLocalParticipantTerminate(lp);
    }
    KelLocalParticipantCheckInCall(lp);
    return result;
}

void KelLocalParticipantRejectPendingCall(KelLocalParticipant *lp) {
    KelMutexLock(&lp->mutex);
    // Pending means offered and not yet answered. In other states this does nothing, including
    // DELAYANSWER, where the answer has already been taken.
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_AUTHORIZING &&
        lp->state != KEL_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER) {
        KelMutexUnlock(&lp->mutex);
        return;
    }
    // Read before SetDisconnected overwrites the state.
    const bool inside = lp->state == KEL_LOCALPARTICIPANTCALLSTATE_AUTHORIZING;
    SetDisconnected(lp, false, KEL_CALLENDREASON_LOCAL);
    if (inside && lp->waitingForSession) {
        // Still inside the offer: its answer refuses the session.
        lp->waitingForSession = false;
        --lp->callRefs;
    }
    KelMutexUnlock(&lp->mutex);
    KelLocalParticipantTerminate(lp);
}

KelBool KelLocalParticipantEndCall(KelLocalParticipant *lp) {
    KelMutexLock(&lp->mutex);
    if (lp->state == KEL_LOCALPARTICIPANTCALLSTATE_IDLE || lp->state == KEL_LOCALPARTICIPANTCALLSTATE_DISCONNECTING ||
        lp->state == KEL_LOCALPARTICIPANTCALLSTATE_TERMINATED) {
        KelMutexUnlock(&lp->mutex);
        return false;
    }
    // Unlike a rejection, this is reported, with the local reason. When nothing is left to wait
    // for, callEnded runs before this function returns.
    SetDisconnected(lp, true, KEL_CALLENDREASON_LOCAL);
    KelMutexUnlock(&lp->mutex);
    KelLocalParticipantTerminate(lp);
    return true;
}

KelBool KelLocalParticipantOnNewSourceReceived_(KelClientMediaSession *, KelUint32 ssrc, KelUint32 sourceType,
                                                KelUint32, void *owner) {
    auto *lp = static_cast<KelLocalParticipant *>(owner);
    KelMutexLock(&lp->mutex);
    // Applies to calls with a single peer; in a conference lp->peer is null and the source is
    // turned down.
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED || lp->peer == nullptr) {
        KelMutexUnlock(&lp->mutex);
        return false;
    }
    ++lp->callRefs;
    KelRemoteParticipant peer;
    // The rest works on a copy made under mutex, and the reference taken above holds off the reset
    // until the source has been added.
    KelRemoteParticipantConstructCopy(&peer, lp->peer);
    KelMutexUnlock(&lp->mutex);
    KelSource description;
    KelBool added = false;
    if (KelSourceConstruct(&description, static_cast<KelSourceType>(sourceType), ssrc, lp->allocator) != nullptr) {
        KelRemoteSource source;
        if (KelRemoteSourceConstruct(&source, &description, peer.impl, lp->allocator) != nullptr) {
            if (KelRemoteParticipantAddSource(&peer, &source)) {
                // Passed on only after the participant has taken the source, so a refused one is
                // neither added to lp nor counted as added.
                KelLocalParticipantAddRemoteSource_(lp, &source);
                added = true;
            }
            KelRemoteSourceDestruct(&source);
        }
        KelSourceDestruct(&description);
    }
    KelRemoteParticipantDestruct(&peer);
    KelLocalParticipantCheckInCall(lp);
    return added;
}

// ---- remote parties ----
void KelLocalParticipantAddRemoteParticipant_(KelLocalParticipant *lp, KelRemoteParticipant *participant) {
    if (lp->participantAdded != nullptr) {
        lp->participantAdded(lp, participant, lp->userData);
    }
}
void KelLocalParticipantRemoveRemoteParticipant_(KelLocalParticipant *lp, KelRemoteParticipant *participant) {
    if (lp->participantRemoved != nullptr) {
        lp->participantRemoved(lp, participant, lp->userData);
    }
}
void KelLocalParticipantUpdateRemoteParticipant_(KelLocalParticipant *lp, KelRemoteParticipant *participant) {
    if (lp->participantUpdated != nullptr) {
        lp->participantUpdated(lp, participant, lp->userData);
    }
}

void KelLocalParticipantGetRemoteParticipants(KelLocalParticipant *lp, KelVector_KelRemoteParticipant *out) {
    KelMutexLock(&lp->mutex);
    // Outside a connected call out is left as it was, not emptied.
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED) {
        KelMutexUnlock(&lp->mutex);
        return;
    }
    if (lp->conference != nullptr) {
        // The reference keeps the conference in place while it is queried without mutex.
        ++lp->callRefs;
        KelClientConference *c = lp->conference;
        KelMutexUnlock(&lp->mutex);
        KelClientConferenceGetRemoteParticipants(c, out);
        KelLocalParticipantCheckInCall(lp);
        return;
    }
    if (lp->peer != nullptr) {
        // Copied with mutex held: the state cannot leave CONNECTED meanwhile, so Reset cannot be
        // destroying the peer.
        KelVectorPushBack(out, lp->peer);
    }
    KelMutexUnlock(&lp->mutex);
}

KelRemoteParticipant *KelLocalParticipantFindRemoteParticipant_(KelLocalParticipant *lp, KelRemoteParticipant *out,
                                                                const KelUri *uri) {
    KelMutexLock(&lp->mutex);
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED) {
        KelMutexUnlock(&lp->mutex);
        return nullptr;
    }
    if (lp->conference != nullptr) {
        ++lp->callRefs;
        KelClientConference *c = lp->conference;
        KelMutexUnlock(&lp->mutex);
        KelRemoteParticipant *found = KelClientConferenceFindRemoteParticipant_(c, out, uri);
        KelLocalParticipantCheckInCall(lp);
        return found;
    }
    KelRemoteParticipant *found = nullptr;
    if (lp->peer != nullptr && KelUriEqual(KelRemoteParticipantGetUri(lp->peer), uri)) {
        // out is constructed only when a participant is found. After a null result there is
        // nothing for the caller to destruct.
        found = KelRemoteParticipantConstructCopy(out, lp->peer);
    }
    KelMutexUnlock(&lp->mutex);
    return found;
}

KelBool KelLocalParticipantGetConferenceId(KelLocalParticipant *lp, char *buffer, KelSizeT size) {
    // Size 0 is turned down first: there would be no room for the terminator, and size - 1 below
    // would wrap around to a huge length.
    if (size == 0 || !KelLocalParticipantCheckOutConference(lp)) {
        return false;
    }
    const char *id = KelClientConferenceGetId(lp->conference);
    // A long id is cut to fit and true is still returned: "room1" into 4 bytes gives n = min(5, 3)
    // = 3, so the buffer holds "roo" and the terminator.
    const KelSizeT n = std::min<KelSizeT>(std::strlen(id), size - 1);
    std::memcpy(buffer, id, n);
    buffer[n] = '\0';
    KelLocalParticipantCheckInCall(lp);
    return true;
}

KelMembership *KelLocalParticipantAddConference_(KelLocalParticipant *lp, KelClientConference *,
                                                 const char *conferenceId, KelMembershipHandler *handler) {
    KelMutexLock(&lp->mutex);
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED || lp->session == nullptr) {
        KelMutexUnlock(&lp->mutex);
        return nullptr;
    }
    KelSession *session = lp->session;
    // Keeps the session alive while the signaling stack creates the membership without mutex, even
    // if the call ends at that moment.
    KelSessionAddReference(session);
    KelMutexUnlock(&lp->mutex);
    KelMembership *membership =
        lp->signalingStack->plugIn->createMembership(lp->signalingStack, conferenceId, session, handler, nullptr);
    KelSessionRemoveReference(session);
    return membership;
}

// KelLocalParticipantAddConference_ records nothing in lp, so there is nothing to undo.
void KelLocalParticipantRemoveConference_(KelLocalParticipant *, KelClientConference *) {}
