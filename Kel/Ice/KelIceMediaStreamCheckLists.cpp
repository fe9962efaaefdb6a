// Check lists: forming them, pacing the checks, completing connectivity,
// nomination, and stopping the checks.
#include "Kel/Ice/KelIceMediaStreamInternal.h"

using namespace kelicestream;

namespace {

void StartNextConnectivityCheck(KelIceMediaStream *stream);

// ---------------------------------------------------------------------------
// Check lists, scheduling and nomination
// ---------------------------------------------------------------------------

bool ModesPair(const KelIceLocalCandidate *l, const KelIceRemoteCandidate *r) {
    // A null mode means the address carries no connection mode, and such an address pairs only
    // with another that has none. Otherwise the local side must be able to open the connection:
    // Active goes with Passive, and SimultaneousOpen with SimultaneousOpen. A Passive local
    // reaches the default case and pairs with nothing, as does an Active/Active mix.
    const KelTransportAddressConnectionMode *lm = ModeOf(&l->address);
    const KelTransportAddressConnectionMode *rm = ModeOf(&r->address);
    if (lm == nullptr) {
        return rm == nullptr;
    }
    if (rm == nullptr) {
        return false;
    }
    switch (*lm) {
    case KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active:
        return *rm == KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive;
    case KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen:
        return *rm == KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen;
    default:
        return false;
    }
}

// Crosses the valid host candidates of each component with its remote candidates and adds one pair
// for each combination that fits. Locals are limited to hosts because StartConnectivityCheck
// asserts a host and sends from that candidate's own endpoint. A full list ends the work for that
// component alone and still counts as success; false means AddCheck could not create a pair, and
// pairs added before that stay in their lists.
bool ConstructCheckLists(KelIceMediaStream *stream) {
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceComponent *c = ComponentOf(stream, n);
        bool full = false;
        for (KelSizeT i = 0; i < KelVectorSize(&c->localCandidateList.candidates) && !full; ++i) {
            KelIceLocalCandidate *l = *KelVectorAt(&c->localCandidateList.candidates, i);
            const KelTransportAddressConnectionMode *lm = ModeOf(&l->address);
            // Skipping a Passive local here saves the inner loop, as ModesPair would turn down
            // each remote candidate for it.
            if (KelTransportAddressGetState(&l->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid || !IsHost(l) ||
                (lm != nullptr && *lm == KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive)) {
                continue;
            }
            for (KelSizeT j = 0; j < KelVectorSize(&c->remoteCandidateList.candidates); ++j) {
                KelIceRemoteCandidate *r = *KelVectorAt(&c->remoteCandidateList.candidates, j);
                // The FindCandidatePair test comes last and keeps a pair that already exists,
                // whatever created it, from being added twice.
                if (r->discovered ||
                    !TransportsMatch(KelTransportAddressGetTransport(&l->address),
                                     KelTransportAddressGetTransport(&r->address)) ||
                    !SameFamily(KelTransportAddressGetAddress(&l->address), KelTransportAddressGetAddress(&r->address)) ||
                    !ModesPair(l, r) || FindCandidatePair(l, stream, r) != nullptr) {
                    continue;
                }
                // A full check list keeps the pairs formed first (local
                // candidates come in interface order, remote ones as signalled).
                if (KelVectorSize(&c->checkList.checks) >= kelIceMaxChecksPerComponent) {
                    KEL_LOG_INFO(kelIceLogCategory, "Check list of component %lu of stream %p is full (%lu checks)",
                                 static_cast<unsigned long>(n), static_cast<void *>(stream),
                                 static_cast<unsigned long>(kelIceMaxChecksPerComponent));
                    full = true;
                    break;
                }
                if (AddCheck(l, stream, r, false) == nullptr) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Replays the queued triggered checks, each stored with the username fragment its sender used.
// Entries whose fragment equals the signalled remote one are acted on; the others are logged and
// dropped. Each entry is destroyed after either outcome.
void ProcessPendingTriggeredChecks(KelIceMediaStream *stream) {
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIcePendingList *l = &ComponentOf(stream, n)->pendingList;
        KelVector<KelIcePendingPair *> pending;
        KelVectorConstructDefault(&pending, stream->allocator);
        // The entries are swapped into a local vector first, so the loop walks a list that
        // DoRequestActions cannot change under it.
        KelVectorSwap(&pending, &l->checks);
        for (KelSizeT i = 0; i < KelVectorSize(&pending); ++i) {
            KelIcePendingPair *pp = *KelVectorAt(&pending, i);
            const KelUint8 *u = KelDataBufferGetDataConst(&pp->remoteUsernameFragment);
            KelSizeT len = KelDataBufferGetLength(&pp->remoteUsernameFragment);
            if (BytesEqual(u, len, &stream->remoteUsernameFragment)) {
                DoRequestActions(pp->localCandidate, stream, &pp->address, pp->priority, pp->useCandidate);
            } else {
                KEL_LOG_DEBUG(kelIceLogCategory, "Ignoring triggered check: STUN remote uFrag was \"%.*s\", signaled remote uFrag is \"%s\".",
                              static_cast<int>(len), reinterpret_cast<const char *>(u),
                              KelStringGetCStr(&stream->remoteUsernameFragment));
            }
            DestroyPendingPair(stream, pp);
        }
        KelVectorDestruct(&pending);
    }
}

// Handles a peer that does not use ICE: the default pair is connected directly and no Binding
// request is sent from here. A local without a mode, or with one other than Passive, opens the
// connection; a Passive local relies on one opened by the peer. True means connected, in progress
// or still waiting for the peer. False means there was no usable pair or the attempt failed, and
// the caller then leaves out the remaining components.
bool ConnectDefaultCandidatesForComponent(KelIceMediaStream *stream, KelIceComponent *c) {
    KelIceLocalCandidate *local = c->localCandidateList.defaultCandidate;
    if (local == nullptr || KelVectorEmpty(&c->remoteCandidateList.candidates)) {
        return false;
    }
    // Without a marked default the first remote candidate takes that role. SetDefaultFlag keeps
    // the slot and the flag inside the address in step.
    if (c->remoteCandidateList.defaultCandidate == nullptr) {
        SetDefaultFlag(&c->remoteCandidateList.defaultCandidate, *KelVectorAt(&c->remoteCandidateList.candidates, 0));
    }
    KelIceRemoteCandidate *remote = c->remoteCandidateList.defaultCandidate;
    // The connection goes through the endpoint of the base, so a default that is not a host is
    // swapped for its base here. CompleteDefaultCandidatesForComponent puts the default candidate
    // back as the local side of the valid pair.
    if (!IsHost(local) && local->base != nullptr) {
        local = local->base;
    }
    if (KelTransportAddressGetState(&local->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid ||
        KelTransportAddressGetState(&remote->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid ||
        !TransportsMatch(KelTransportAddressGetTransport(&local->address), KelTransportAddressGetTransport(&remote->address)) ||
        !SameFamily(KelTransportAddressGetAddress(&local->address), KelTransportAddressGetAddress(&remote->address))) {
        return false;
    }
    const KelTransportAddressConnectionMode *mode = ModeOf(&local->address);
    KelIceCandidatePair *p = nullptr;
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CONNECTED;
    unsigned long cn = static_cast<unsigned long>(c->componentNum);
    if (mode == nullptr || *mode != KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive) {
        p = AddCheck(local, stream, remote, false);
        if (p == nullptr) {
            return false;
        }
        // The type is set before the open call because connectionInfo is handed to it, so whatever
        // looks at the connection from then on finds it marked as a default connection, not a
        // connectivity check.
        p->connectionInfo.type = KEL_ICE_CONNECTION_DefaultConnection;
        p->connectionInfo.candPair = p;
        KelTransportAddress scratch;
        bool usedScratch = false;
        const KelTransportAddress *dest = GetDestTransportAddress(&local->address, &remote->address, &scratch, &usedScratch);
        if (dest == nullptr) {
            KEL_LOG_ERROR(kelIceLogCategory, "Could not get destination transport address (to set scope ID) for default-candidate pair of component %lu of stream %p",
                          cn, static_cast<void *>(stream));
            FailPair(p);
            return false;
        }
        p->remotePeerConnection = KelStunEndpointOpenConnection(local->stunEndpoint, dest,
                                                                KelRtpStreamFramerGetStreamFramer(&p->framer),
                                                                &p->connectionInfo, &status);
        // The scratch copy serves the open call alone and is released before the result is tested,
        // so the failure path below need not care about it.
        if (usedScratch) {
            KelTransportAddressDestruct(&scratch);
        }
        if (p->remotePeerConnection == nullptr) {
            KEL_LOG_ERROR(kelIceLogCategory, "Could not open connection to ICE Peer for default-candidate pair of component %lu of stream %p",
                          cn, static_cast<void *>(stream));
            FailPair(p);
            return false;
        }
        if (c->havePrecedence) {
            KelTransportConnectionSetPrecedence(KelStunConnectionGetTransportConnection(p->remotePeerConnection),
                                                c->precedence);
        }
    } else {
        // A Passive local opens nothing and looks for a Pending pair on the same candidate
        // instead. Finding none is no error: the function returns true and the component goes on
        // waiting.
        for (KelSizeT i = 0; i < KelVectorSize(&c->checkList.checks) && p == nullptr; ++i) {
            KelIceCandidatePair *q = *KelVectorAt(&c->checkList.checks, i);
            if (q->state == KEL_ICE_CHECK_Pending && q->localCandidate == local) {
                p = q;
            }
        }
        if (p == nullptr) {
            return true;
        }
        p->connectionInfo.type = KEL_ICE_CONNECTION_DefaultConnection;
        status = KelTransportConnectionGetStatus(KelStunConnectionGetTransportConnection(p->remotePeerConnection));
    }
    if (status == KEL_CONNECTIONSTATUS_CONNECTED) {
        return CompleteDefaultCandidatesForComponent(stream, p);
    }
    if (status == KEL_CONNECTIONSTATUS_INPROGRESS) {
        return true;
    }
    FailPair(p);
    return false;
}

// Picks the pair to check next across all components. A Waiting pair beats a Frozen one whatever
// their priorities; within one state the higher priority wins and a tie stays with the pair met
// first. With Frozen 900, Waiting 100 and Waiting 200 in that order, best goes from 900 to 100 and
// ends at 200. A Frozen pair is thus started when nothing is Waiting, which keeps the checks from
// stalling. Null means nothing is left to start.
KelIceCandidatePair *FindHighestPriorityWaitingCheck(KelIceMediaStream *stream) {
    KelIceCandidatePair *best = nullptr;
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceComponent *c = ComponentOf(stream, n);
        if (c->checkList.numChecksFrozen == 0 && c->checkList.numChecksWaiting == 0) {
            continue;
        }
        for (KelSizeT i = 0; i < KelVectorSize(&c->checkList.checks); ++i) {
            KelIceCandidatePair *p = *KelVectorAt(&c->checkList.checks, i);
            if (p->state != KEL_ICE_CHECK_Waiting && p->state != KEL_ICE_CHECK_Frozen) {
                continue;
            }
            if (best == nullptr ||
                (p->state == KEL_ICE_CHECK_Waiting && best->state == KEL_ICE_CHECK_Frozen) ||
                (p->state == best->state && p->priority > best->priority)) {
                best = p;
            }
        }
    }
    return best;
}

// Starts at most one check per call. The first call comes from the start of checking, and later
// ones through PacingTick, so requests are spread over time instead of leaving in a burst.
void StartNextConnectivityCheck(KelIceMediaStream *stream) {
    KelIceCandidatePair *p = FindHighestPriorityWaitingCheck(stream);
    if (p != nullptr) {
        StartConnectivityCheck(stream, p);
    }
}

// Frozen pairs count as well, since FindHighestPriorityWaitingCheck starts them once no pair is
// Waiting. Leaving them out would report no work while some remains.
bool HaveWaitingChecks(KelIceMediaStream *stream) {
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceComponent *c = ComponentOf(stream, n);
        if (c->checkList.numChecksFrozen != 0 || c->checkList.numChecksWaiting != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

namespace kelicestream {

// Decides whether checking is over and may be called after any event that could end it; outside
// the InProgress phase it does nothing. While a component is still open it asks for the pacing
// timer, otherwise it ends the phase and reports the result. It takes the session mutex itself and
// runs the user callback after unlocking, so callers should release the mutex before calling.
void CheckConnectivityComplete(KelIceMediaStream *stream) {
    KelIceMultimediaSession *session = SessionOf(stream);
    Lock lock(session->mutex);
    if (stream->connectivityCheckingState != KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
        return;
    }
    bool open = false;
    bool success = true;
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceComponent *c = ComponentOf(stream, n);
        // A component is open while a pair can start or is in progress, and also while it has a
        // confirmed or selecting pair but no selected one, because nomination is still to come. If
        // component 1 has its selected pair and component 2 just one confirmed pair, the stream
        // stays open. If that pair then fails, open becomes false and success is false too.
        bool running = c->checkList.numChecksFrozen != 0 || c->checkList.numChecksWaiting != 0 ||
                       c->checkList.numChecksInProgress != 0 ||
                       (c->selected == nullptr &&
                        (c->validList.numChecksConfirmed != 0 || c->validList.numChecksSelecting != 0));
        open = open || running;
        success = success && c->selected != nullptr;
    }
    if (open) {
        bool waiting = HaveWaitingChecks(stream);
        lock.unlock();
        KelIceMultimediaSessionWantConnectivityCheckingTimer(session, stream, waiting);
        return;
    }
    // Callback and user data are taken and cleared under the mutex together with the phase change.
    // A second thread arriving later finds the Completed phase and returns, so one start leads to
    // at most one callback.
    KelIceMediaStreamCheckingCompleteCallback callback = stream->checkingCompleteCallback;
    void *userData = stream->checkingCompleteUserData;
    stream->checkingCompleteCallback = nullptr;
    stream->checkingCompleteUserData = nullptr;
    stream->connectivityCheckingState = KEL_ICE_MEDIA_STREAM_PHASE_Completed;
    // From here the stream timer serves cleanup instead of nomination: when it fires,
    // DoStreamTimer finds the Completed phase and closes what was not selected.
    KelTimerReset(&stream->streamTimer, session->cleanupWaitingTime, nullptr);
    KelIceMultimediaSessionCompareSelectedFoundations(session, stream);
    lock.unlock();
    KelIceMultimediaSessionWantConnectivityCheckingTimer(session, stream, false);
    if (callback != nullptr) {
        callback(stream, success, userData);
    }
}

}  // namespace kelicestream

namespace {

// Arms the deadline after which nomination is forced, for the case that each component has a valid
// pair but better pairs are still being tried. A timer already pending is left alone, so later
// successes do not push the deadline back. Nothing is armed while a component lacks a valid pair.
void MaybeStartNominationTimer(KelIceMediaStream *stream) {
    if (KelTimerPending(&stream->streamTimer)) {
        return;
    }
    // A value of -1 means no component needs nomination yet. One that does raises it to at least
    // 0, even if none of its base pairs has a measured time; if each component is already
    // selecting or selected, it stays -1 and no timer starts.
    KelTime longest = -1;
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceComponent *c = ComponentOf(stream, n);
        if (c->validList.numChecks == 0) {
            return;
        }
        if (c->validList.numChecksSelecting != 0 || c->validList.numChecksSelected != 0) {
            continue;
        }
        for (KelSizeT i = 0; i < KelVectorSize(&c->validList.checks); ++i) {
            // After a successful check, checkTime holds how long the check took, not when it
            // began; ConnectivityCheckResponseReceived converts it.
            KelIceCandidatePair *b = (*KelVectorAt(&c->validList.checks, i))->basePair;
            if (b->checkTime != KEL_TIME_INFINITE && b->checkTime > longest) {
                longest = b->checkTime;
            }
        }
        if (longest < 0) {
            longest = 0;
        }
    }
    if (longest < 0) {
        return;
    }
    // Times are in nanoseconds. The wait is twice the larger of the start interval and the slowest
    // check: with an interval of 20 ms and a slowest check of 35 ms it is 70 ms, and with a
    // slowest check of 5 ms it is 40 ms. A result under minNominationTimeout is raised to it.
    KelTime ta = SessionOf(stream)->startTimeInterval;
    KelTime timeout = 2 * (ta > longest ? ta : longest);
    if (timeout < minNominationTimeout) {
        timeout = minNominationTimeout;
    }
    KEL_LOG_DEBUG(kelIceLogCategory, "All components of stream %p have a confirmed check.  Setting nomination timer to go off in %lld.%03ld s",
                  static_cast<void *>(stream), static_cast<long long>(timeout / 1000000000),
                  static_cast<long>((timeout / 1000000) % 1000));
    KelTimerStart(&stream->streamTimer, timeout);
}

// Sends a second Binding request over the connection of the confirmed base pair. Once sent, the
// pair stays in Selecting until NominationResponseReceived or NominationFailed settles it; if the
// username or the request cannot be made or sent, the pair fails at once. The request slot of the
// base pair must be free, as SendBindingRequest asserts.
void StartNomination(KelIceMediaStream *stream, KelIceValidPair *v) {
    KelIceCandidatePair *p = v->basePair;
    KelString username;
    const char *vlf = Fnd(&v->localCandidate->address);
    const char *vrf = Fnd(&v->remoteCandidate->address);
    if (!MakeCheckUsername(stream, &username)) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct ICE username for nomination of %s/%s (base %s/%s) of component %lu of stream %p",
                      vlf, vrf, Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
        FailPair(p);
        return;
    }
    KelStunEndpointRequestStatus status;
    // The three true flags add PRIORITY, USE-CANDIDATE and the role attribute. USE-CANDIDATE is
    // what tells the peer that this pair is nominated, and CompleteConnectivityCheck leaves it
    // out.
    bool sent = SendBindingRequest(p->localCandidate->stunEndpoint, stream, p->remotePeerConnection, &p->requestInfo,
                                   KEL_ICE_STUN_Nomination, &username, &stream->remotePassword,
                                   PeerReflexivePriority(stream, p->localCandidate), true, true, true, &status);
    KelStringDestruct(&username);
    if (sent) {
        ChangeCheckState(p, KEL_ICE_CHECK_Selecting);
        AddrText vl(&v->localCandidate->address);
        AddrText vr(&v->remoteCandidate->address);
        AddrText bl(&p->localCandidate->address);
        AddrText br(&p->remoteCandidate->address);
        KEL_LOG_DEBUG(kelIceLogCategory, "Started ICE nomination of %s/%s (%s/%s, priority 0x%x/0x%x, base %s/%s: %s/%s) of component %lu of stream %p",
                      vlf, vrf, vl.c(), vr.c(), static_cast<unsigned>(Prio(&v->localCandidate->address)),
                      static_cast<unsigned>(Prio(&v->remoteCandidate->address)), Lf(p), Rf(p), bl.c(), br.c(), Cn(p),
                      static_cast<void *>(stream));
        return;
    }
    if (status == KEL_STUN_ENDPOINT_REQUEST_STATUS_NetworkError) {
        KEL_LOG_INFO(kelIceLogCategory, "Could not send binding request to ICE peer for nomination of %s/%s (base %s/%s) of component %lu of stream %p: network error",
                     vlf, vrf, Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
    } else {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not send binding request to ICE peer for nomination of %s/%s (base %s/%s) of component %lu of stream %p: status %d",
                      vlf, vrf, Lf(p), Rf(p), Cn(p), static_cast<void *>(stream), static_cast<int>(status));
    }
    FailPair(p);
}

}  // namespace

namespace kelicestream {

// Nomination belongs to the controlling agent, so the controlled side returns at once. Unforced,
// the best pair still in the running must be confirmed; forced, the best confirmed pair is taken.
// With priority 300 in progress and 200 confirmed, an unforced call finds 300, does not nominate
// and tries to arm the timer, while a forced call nominates 200. Callers hold the session mutex.
void MaybeNominateBestValidCheck(KelUint32 componentNum, KelIceMediaStream *stream, bool forced) {
    if (!stream->controlling) {
        return;
    }
    KelIceComponent *c = ComponentOf(stream, componentNum);
    if (c->validList.numChecks != 0 && !KelVectorEmpty(&c->checkList.checks)) {
        KelIceCandidatePair *best = nullptr;
        for (KelSizeT i = 0; i < KelVectorSize(&c->checkList.checks); ++i) {
            KelIceCandidatePair *p = *KelVectorAt(&c->checkList.checks, i);
            // A nomination under way, or already won, ends the call, so a component does not get a
            // second one from here.
            if (p->state == KEL_ICE_CHECK_Selecting || p->state == KEL_ICE_CHECK_Selected) {
                return;
            }
            bool eligible = forced ? p->state == KEL_ICE_CHECK_Confirmed
                                   : p->state != KEL_ICE_CHECK_Failed && p->state != KEL_ICE_CHECK_InvalidState;
            if (eligible && (best == nullptr || p->priority > best->priority)) {
                best = p;
            }
        }
        // A check that succeeded once, failed and runs again is not nominated
        // while it runs: it counts as not yet succeeded.
        if (best != nullptr && best->validPair != nullptr && best->state == KEL_ICE_CHECK_Confirmed) {
            // The request travels on the base pair of the valid pair, which must be Confirmed
            // itself. If it is not, the call ends without arming the timer.
            KelIceCandidatePair *base = best->validPair->basePair;
            if (base->state == KEL_ICE_CHECK_Confirmed) {
                StartNomination(stream, best->validPair);
            }
            return;
        }
    }
    MaybeStartNominationTimer(stream);
}

}  // namespace kelicestream

namespace {

// Releases what the selected pair does not need once the cleanup delay has passed; without a
// selected pair nothing is spared. The order follows the pointers: checks are stopped first, then
// valid records freed, then candidates removed. Closed checks and remote candidates move to lists
// of their own instead of being freed here, so pointers between them stay usable.
void CloseUnselected(KelIceMediaStream *stream, KelIceComponent *c) {
    c->unselectedClosed = true;
    KelIceCandidatePair *selected = c->selected;
    for (KelSizeT i = 0; i < KelVectorSize(&c->checkList.checks);) {
        KelIceCandidatePair *p = *KelVectorAt(&c->checkList.checks, i);
        // The pair is stored in closedChecks before it is stopped. If that push fails, the pair
        // stays untouched in the check list, so one of the lists still holds it. After an erase
        // the index stays put, because the next pair has moved into its place.
        if (p == selected || !KelVectorPushBack(&c->checkList.closedChecks, &p)) {
            ++i;
            continue;
        }
        CandidatePairStop(p);
        // InvalidState makes CandidatePairKeepalive pass over the pair, and makes a late request
        // failure leave the state alone.
        ChangeCheckState(p, KEL_ICE_CHECK_InvalidState);
        KelVectorErase(&c->checkList.checks, KelVectorAt(&c->checkList.checks, i));
    }
    // The valid list refers to closed checks and candidates: keep only the selected pair's.
    for (KelSizeT i = 0; i < KelVectorSize(&c->validList.checks);) {
        KelIceValidPair *v = *KelVectorAt(&c->validList.checks, i);
        if (selected != nullptr && v == selected->validPair) {
            ++i;
            continue;
        }
        FreeRecord(stream->allocator, v);
        KelVectorErase(&c->validList.checks, KelVectorAt(&c->validList.checks, i));
        --c->validList.numChecks;
    }
    // The selected pair can use two local candidates: the host it sends from and the candidate its
    // valid pair names, such as a peer-reflexive one based on that host. Without address
    // translation both are the same.
    KelIceLocalCandidate *keep1 = selected != nullptr ? selected->localCandidate : nullptr;
    KelIceLocalCandidate *keep2 = selected != nullptr && selected->validPair != nullptr
                                      ? selected->validPair->localCandidate
                                      : nullptr;
    KelIceLocalCandidateList *l = &c->localCandidateList;
    // All server-reflexive candidates are stopped before any candidate is removed, because
    // stopping one goes through the endpoint of its base, and the next loop may remove that base.
    for (KelSizeT i = 0; i < KelVectorSize(&l->candidates); ++i) {
        KelIceLocalCandidate *lc = *KelVectorAt(&l->candidates, i);
        if (IsServerReflexive(lc)) {
            LocalServerReflexiveCandidateStop(lc);
        }
    }
    for (KelSizeT i = 0; i < KelVectorSize(&l->candidates);) {
        KelIceLocalCandidate *lc = *KelVectorAt(&l->candidates, i);
        if (lc == keep1 || lc == keep2) {
            ++i;
        } else {
            // The index does not advance here: the loop relies on RemoveLocalCandidate taking the
            // entry out of this list.
            RemoveLocalCandidate(stream, lc);
        }
    }
    KelIceRemoteCandidate *keepR = selected != nullptr ? selected->remoteCandidate : nullptr;
    KelIceRemoteCandidateList *r = &c->remoteCandidateList;
    for (KelSizeT i = 0; i < KelVectorSize(&r->candidates);) {
        KelIceRemoteCandidate *rc = *KelVectorAt(&r->candidates, i);
        if (rc == keepR || !KelVectorPushBack(&r->closedCandidates, &rc)) {
            ++i;
            continue;
        }
        KelTransportAddressSetState(&rc->address, KEL_TRANSPORT_ADDRESS_STATE_BadState);
        // The slot is cleared so that it does not name a candidate that has left the list.
        if (r->defaultCandidate == rc) {
            r->defaultCandidate = nullptr;
        }
        KelVectorErase(&r->candidates, KelVectorAt(&r->candidates, i));
    }
}

}  // namespace

namespace kelicestream {

// What the timer means depends on the phase. During InProgress it is the nomination deadline and
// forces a choice in each component; after completion it triggers cleanup. The work that may call
// out of this class runs after the mutex is released but still inside the stream's callback guard.
void DoStreamTimer(KelTimer *, void *userData) {
    auto *stream = static_cast<KelIceMediaStream *>(userData);
    if (!KelCallbackGuardEnterCallback(&stream->cbGuard)) {
        return;
    }
    bool cleanup = false;
    bool checking = false;
    {
        Lock lock(SessionOf(stream)->mutex);
        if (stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
            checking = true;
            for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
                MaybeNominateBestValidCheck(n, stream, true);
            }
        } else if (stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_Completed) {
            cleanup = true;
            for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
                CloseUnselected(stream, ComponentOf(stream, n));
            }
        }
    }
    if (cleanup) {
        DoPendingDestructs(stream);
    }
    if (checking) {
        CheckConnectivityComplete(stream);
    }
    KelCallbackGuardLeaveCallback(&stream->cbGuard);
}

// Ends the pairs that have no result yet. Confirmed, Selecting and Selected pairs are left alone,
// so SelectNominatedPair can call this right after choosing a pair.
void StopComponentChecks(KelIceMediaStream *stream, KelIceComponent *c) {
    for (KelSizeT i = 0; i < KelVectorSize(&c->checkList.checks); ++i) {
        KelIceCandidatePair *p = *KelVectorAt(&c->checkList.checks, i);
        if (p->state == KEL_ICE_CHECK_Frozen || p->state == KEL_ICE_CHECK_Waiting || p->state == KEL_ICE_CHECK_Pending ||
            p->state == KEL_ICE_CHECK_InProgress) {
            KEL_LOG_DEBUG(kelIceLogCategory, "Stopping ICE connectivity check %s/%s of component %lu of stream %p", Lf(p),
                          Rf(p), Cn(p), static_cast<void *>(stream));
            CandidatePairStop(p);
            // CandidatePairStop fails a pair only through its outstanding request. Frozen and
            // Waiting pairs have none, so the state is set here as well.
            ChangeCheckState(p, KEL_ICE_CHECK_Failed);
        }
    }
}

}  // namespace kelicestream

namespace {

// Completes what StopComponentChecks leaves: pairs with a valid result that were not selected. It
// goes through the valid list to reach their base pairs, and a Selected pair keeps its connection.
void StopComponentNominations(KelIceMediaStream *stream, KelIceComponent *c) {
    if (c->validList.numChecksConfirmed == 0 && c->validList.numChecksSelecting == 0) {
        return;
    }
    for (KelSizeT i = 0; i < KelVectorSize(&c->validList.checks); ++i) {
        KelIceValidPair *v = *KelVectorAt(&c->validList.checks, i);
        KelIceCandidatePair *p = v->basePair;
        if (p->state == KEL_ICE_CHECK_Confirmed || p->state == KEL_ICE_CHECK_Selecting) {
            KEL_LOG_DEBUG(kelIceLogCategory, "Stopping unselected ICE valid connectivity check %s/%s (base %s/%s) of component %lu of stream %p",
                          Fnd(&v->localCandidate->address), Fnd(&v->remoteCandidate->address), Lf(p), Rf(p), Cn(p),
                          static_cast<void *>(stream));
            CandidatePairStop(p);
            ChangeCheckState(p, KEL_ICE_CHECK_Failed);
        }
    }
}

// Foundation matching applies while checks run. A remote foundation that starts with '!' is
// excluded, as it is in the search over lower components in AddCheck.
bool FoundationQueryable(KelIceMediaStream *stream, const KelString *remote) {
    return stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_InProgress &&
           KelStringGetCStr(remote)[0] != '!';
}

bool HasFoundation(const KelIceCandidatePair *p, const KelString *local, const KelString *remote) {
    const KelString *lf = KelTransportAddressGetFoundation(&p->localCandidate->address);
    const KelString *rf = KelTransportAddressGetFoundation(&p->remoteCandidate->address);
    return lf != nullptr && rf != nullptr && StringsEqual(lf, local) && StringsEqual(rf, remote);
}

}  // namespace

// Requires that checking has not begun, that gathering has at least started and that the remote
// ICE state is known. Each refusal comes before the callback is stored, so a rejected call leaves
// the callback of an earlier start in place. An ICE peer gets check lists, while any other peer
// gets one direct connection per component.
KelBool KelIceMediaStreamStartConnectivityChecking(KelIceMediaStream *stream,
                                                   KelIceMediaStreamCheckingCompleteCallback callback,
                                                   void *userData) {
    KelIceMultimediaSession *session = SessionOf(stream);
    bool result = true;
    {
        Lock lock(session->mutex);
        if (stream->connectivityCheckingState != KEL_ICE_MEDIA_STREAM_PHASE_Startup) {
            KEL_LOG_ERROR(kelIceLogCategory, "Start connectivity checking called when not in startup state.");
            return false;
        }
        if (stream->addressGatheringState == KEL_ICE_MEDIA_STREAM_PHASE_Startup) {
            KEL_LOG_ERROR(kelIceLogCategory, "Start connectivity checking called before address gathering was started.");
            return false;
        }
        if (!stream->haveRemoteIceState) {
            KEL_LOG_ERROR(kelIceLogCategory, "Start connectivity checking called when no remote ICE state");
            return false;
        }
        stream->checkingCompleteCallback = callback;
        stream->checkingCompleteUserData = userData;
        if (stream->remoteUsesIce) {
            stream->connectivityCheckingState = KEL_ICE_MEDIA_STREAM_PHASE_InProgress;
            KelIceMultimediaSessionWantCheckFoundation(session, stream, true);
            result = ConstructCheckLists(stream);
            if (result) {
                // The queued checks are replayed after the lists are formed, so they meet the
                // pairs already there, and the first paced check is chosen last, with their
                // effects in view.
                ProcessPendingTriggeredChecks(stream);
                StartNextConnectivityCheck(stream);
            }
        } else {
            // The loop ends at the first component that fails. The phase then stays Startup, so
            // the completion check below returns at once and does not run the callback.
            for (KelUint32 n = 1; result && n <= ComponentCount(stream); ++n) {
                result = ConnectDefaultCandidatesForComponent(stream, ComponentOf(stream, n));
            }
            if (result) {
                stream->connectivityCheckingState = KEL_ICE_MEDIA_STREAM_PHASE_InProgress;
            }
        }
    }
    // Besides detecting an immediate end, this call requests the pacing timer that carries on with
    // the remaining pairs.
    CheckConnectivityComplete(stream);
    return result;
}

namespace {

// Ends checking in progress: stop(n) for every component n under the session
// mutex, then the completion check outside it. False when no checking runs.
template <typename Stop>
KelBool StopChecking(KelIceMediaStream *stream, Stop stop) {
    {
        Lock lock(SessionOf(stream)->mutex);
        if (stream->connectivityCheckingState != KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
            return false;
        }
        for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
            stop(n);
        }
    }
    CheckConnectivityComplete(stream);
    return true;
}

}  // namespace

KelBool KelIceMediaStreamStopConnectivityChecking(KelIceMediaStream *stream) {
    // Forces nomination of the best confirmed pair but stops no running check. On the controlled
    // side the forced call returns at once, which leaves just the completion check.
    return StopChecking(stream, [&](KelUint32 n) { MaybeNominateBestValidCheck(n, stream, true); });
}

KelBool KelIceMediaStreamStopConnectivityCheckingNow(KelIceMediaStream *stream) {
    // Unfinished checks and unselected valid pairs are both ended, so nothing keeps a component
    // open and the phase can finish during this call. Components that already had a selected pair
    // keep it and still count as successful.
    return StopChecking(stream, [&](KelUint32 n) {
        StopComponentChecks(stream, ComponentOf(stream, n));
        StopComponentNominations(stream, ComponentOf(stream, n));
    });
}

void KelIceMediaStreamConnectivityCheckingTimer(KelIceMediaStream *stream) {
    PacingTick(stream, &KelIceMediaStream::connectivityCheckingState, StartNextConnectivityCheck,
               CheckConnectivityComplete);
}

// A pair counts in whatever state it is, even Failed; the question is whether the stream has such
// a pair, not whether it can still run.
KelBool KelIceMediaStreamHasCheckFoundation(KelIceMediaStream *stream, const KelString *local, const KelString *remote) {
    Lock lock(SessionOf(stream)->mutex);
    if (!FoundationQueryable(stream, remote)) {
        return false;
    }
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceCheckList *l = &ComponentOf(stream, n)->checkList;
        for (KelSizeT i = 0; i < KelVectorSize(&l->checks); ++i) {
            if (HasFoundation(*KelVectorAt(&l->checks, i), local, remote)) {
                return true;
            }
        }
    }
    return false;
}

// Moves matching Frozen pairs to Waiting, which puts them ahead of the remaining Frozen ones in
// FindHighestPriorityWaitingCheck. The timer is requested after unlocking, and for any pair left
// to start, not just for those changed here.
void KelIceMediaStreamUnfreezeCheckFoundation(KelIceMediaStream *stream, const KelString *local,
                                              const KelString *remote) {
    KelIceMultimediaSession *session = SessionOf(stream);
    bool want;
    {
        Lock lock(session->mutex);
        if (!FoundationQueryable(stream, remote)) {
            return;
        }
        for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
            KelIceCheckList *l = &ComponentOf(stream, n)->checkList;
            for (KelSizeT i = 0; i < KelVectorSize(&l->checks); ++i) {
                KelIceCandidatePair *p = *KelVectorAt(&l->checks, i);
                if (p->state == KEL_ICE_CHECK_Frozen && HasFoundation(p, local, remote)) {
                    ChangeCheckState(p, KEL_ICE_CHECK_Waiting);
                }
            }
        }
        want = HaveWaitingChecks(stream);
    }
    if (want) {
        KelIceMultimediaSessionWantConnectivityCheckingTimer(session, stream, true);
    }
}
