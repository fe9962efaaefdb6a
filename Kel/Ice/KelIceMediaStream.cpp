// The ICE media stream itself: its components, life cycle, credentials,
// remote candidates as the caller gives them, and the data path.
#include "Kel/Ice/KelIceMediaStreamInternal.h"

using namespace kelicestream;

namespace kelicestream {

// Gives "" for an address without a foundation, so the result can go straight into a "%s" log
// argument.
const char *Fnd(const KelTransportAddress *a) {
    const KelString *f = KelTransportAddressGetFoundation(a);
    return f != nullptr ? KelStringGetCStr(f) : "";
}

// An address without a priority counts as 0, the lowest value; the result fits in 32 bits, which
// CalcPairPriority relies on when it casts back.
unsigned long Prio(const KelTransportAddress *a) {
    const KelUint32 *p = KelTransportAddressGetPriority(a);
    return p != nullptr ? *p : 0;
}

const char *CandidateStateText(KelTransportAddressState s) {
    return s == KEL_TRANSPORT_ADDRESS_STATE_BadState ? "bad" : KelTransportAddressStateGetString(s);
}

// An address with no type set is treated as a host candidate, so IsHost is true for it and
// teardown handles it in the host pass.
KelTransportAddressType TypeOf(const KelIceLocalCandidate *c) {
    const KelTransportAddressType *t = KelTransportAddressGetType(&c->address);
    return t != nullptr ? *t : KEL_TRANSPORT_ADDRESS_TYPE_Host;
}

bool IsHost(const KelIceLocalCandidate *c) { return TypeOf(c) == KEL_TRANSPORT_ADDRESS_TYPE_Host; }

bool IsServerReflexive(const KelIceLocalCandidate *c) { return TypeOf(c) == KEL_TRANSPORT_ADDRESS_TYPE_ServerReflexive; }

// Two transports match when they are the same object or carry the same name, so separate instances
// of one protocol match. Two nulls match as well, but a null never matches a real transport.
bool TransportsMatch(const KelTransport *a, const KelTransport *b) {
    return a == b || (a != nullptr && b != nullptr && std::strcmp(KelTransportGetName(a), KelTransportGetName(b)) == 0);
}

bool SameFamily(const KelSocketAddress *a, const KelSocketAddress *b) {
    return a != nullptr && b != nullptr && KelIpAddressGetFamily(&a->ip) == KelIpAddressGetFamily(&b->ip);
}

bool SameIp(const KelSocketAddress *a, const KelSocketAddress *b) {
    KelSocketAddress x = *a;
    KelSocketAddress y = *b;
    x.port = 0;
    y.port = 0;
    return KelSocketAddressEqual(&x, &y);
}

bool SameSocketAddress(const KelSocketAddress *a, const KelSocketAddress *b) {
    return a != nullptr && b != nullptr && KelSocketAddressEqual(a, b);
}

const KelTransportAddressConnectionMode *ModeOf(const KelTransportAddress *a) {
    return KelTransportAddressGetConnectionMode(a);
}

KelIceMultimediaSession *SessionOf(KelIceMediaStream *s) { return s->session; }

KelIceComponent *ComponentOf(KelIceMediaStream *s, KelUint32 n) { return KelIceMediaStreamGetComponent_(s, n); }

// Component numbers start at 1, so this count is also the highest valid number, and loops over
// components run from 1 up to and including it.
KelUint32 ComponentCount(KelIceMediaStream *s) { return static_cast<KelUint32>(KelVectorSize(&s->components)); }

bool StringsEqual(const KelString *a, const KelString *b) {
    return std::strcmp(KelStringGetCStr(a), KelStringGetCStr(b)) == 0;
}

}  // namespace kelicestream

namespace {

// ---------------------------------------------------------------------------
// State changes that keep the counters
// ---------------------------------------------------------------------------

void CountCheck(KelIceComponent *c, KelIceCheckState s, int delta) {
    // Selecting and Selected pairs still count as confirmed in the check list; only the valid list
    // tells the three stages apart. Moving a pair from Confirmed to Selected thus leaves
    // checkList.numChecksConfirmed unchanged (-1, then +1), while validList loses one confirmed
    // and gains one selected. States without a case, such as Failed, have no counter.
    switch (s) {
    case KEL_ICE_CHECK_Frozen:
        c->checkList.numChecksFrozen += delta;
        break;
    case KEL_ICE_CHECK_Waiting:
        c->checkList.numChecksWaiting += delta;
        break;
    case KEL_ICE_CHECK_InProgress:
        c->checkList.numChecksInProgress += delta;
        break;
    case KEL_ICE_CHECK_Confirmed:
        c->checkList.numChecksConfirmed += delta;
        c->validList.numChecksConfirmed += delta;
        break;
    case KEL_ICE_CHECK_Selecting:
        c->checkList.numChecksConfirmed += delta;
        c->validList.numChecksSelecting += delta;
        break;
    case KEL_ICE_CHECK_Selected:
        c->checkList.numChecksConfirmed += delta;
        c->validList.numChecksSelected += delta;
        break;
    default:
        break;
    }
}

}  // namespace

namespace kelicestream {

// Every state change of a pair should go through here: it keeps the list counters and the
// component's selected pointer in step with p->state. Writing the state directly would make the
// next change subtract from the wrong counter.
void ChangeCheckState(KelIceCandidatePair *p, KelIceCheckState s) {
    if (p->state == s) {
        return;
    }
    KelIceComponent *c = p->component;
    if (s == KEL_ICE_CHECK_Confirmed || s == KEL_ICE_CHECK_Selecting || s == KEL_ICE_CHECK_Selected) {
        // From Confirmed onwards a pair must already be linked to the valid pair its check
        // produced; the getters for the selected addresses read that link.
        KEL_ASSERT(p->validPair != nullptr);
    }
    if (p->state == KEL_ICE_CHECK_Selected) {
        // Leaving Selected clears the component's pointer at once, so the data path finds no
        // selected pair rather than one that is, say, Failed.
        c->selected = nullptr;
        KEL_LOG_DEBUG(kelIceLogCategory, "Changing state of selected pair %p (%s/%s) of component %lu of ice stream %p to %d",
                      static_cast<void *>(p), Fnd(&p->localCandidate->address), Fnd(&p->remoteCandidate->address),
                      static_cast<unsigned long>(c->componentNum), static_cast<void *>(c->stream), static_cast<int>(s));
    }
    if (s == KEL_ICE_CHECK_Selected) {
        // A component has at most one selected pair, so the old one must be moved to another state
        // before a new one is selected.
        KEL_ASSERT(c->selected == nullptr);
        c->selected = p;
    }
    CountCheck(c, p->state, -1);
    p->state = s;
    CountCheck(c, s, 1);
}

// Keeps the candidate list's counters right across a change of state. A Pending candidate counts
// as in progress or as waiting depending on its flag, so Pending to Pending with a different flag
// is a real change that moves one count from waiting to in progress or back.
void ChangeLocalCandidateState(KelTransportAddressState state, KelIceLocalCandidate *c, KelBool inProgress) {
    KelTransportAddressState old = KelTransportAddressGetState(&c->address);
    if (old == state && c->inProgress == inProgress) {
        return;
    }
    KelIceComponent *component = ComponentOf(c->stream, c->componentNum);
    KelIceLocalCandidateList *l = &component->localCandidateList;
    if (old == KEL_TRANSPORT_ADDRESS_STATE_Valid) {
        --l->numCandidatesValid;
    } else if (old == KEL_TRANSPORT_ADDRESS_STATE_Pending) {
        // The old counter is picked by the old flag, so this must run before c->inProgress is
        // overwritten below.
        if (c->inProgress) {
            --l->numCandidatesInProgress;
        } else {
            --l->numCandidatesWaiting;
        }
    }
    KelTransportAddressSetState(&c->address, state);
    // The flag has meaning only while Pending; for other states it is forced to false whatever the
    // caller passed.
    c->inProgress = state == KEL_TRANSPORT_ADDRESS_STATE_Pending ? inProgress : false;
    if (state == KEL_TRANSPORT_ADDRESS_STATE_Valid) {
        ++l->numCandidatesValid;
        // A newly valid candidate may be a better default, so the choice is looked at again after
        // the state and the count have been updated.
        MaybeUpdateLocalDefaultCandidate(c->stream, component, c);
    } else if (state == KEL_TRANSPORT_ADDRESS_STATE_Pending) {
        if (c->inProgress) {
            ++l->numCandidatesInProgress;
        } else {
            ++l->numCandidatesWaiting;
        }
    }
}

void RequestInfoRelease(KelIceRequestInfo *r) {
    r->type = KEL_ICE_STUN_NoRequest;
    // The buffer is destructed and then built again empty, so the record stays usable: it can take
    // another request or be released a second time.
    KelDataBufferDestruct(&r->transaction);
    KelDataBufferConstruct(&r->transaction, 0, nullptr);
}

void MarkConnectionClosed(KelIceConnectionInfo *ci) {
    ci->type = KEL_ICE_CONNECTION_ClosedConnection;
    ci->connected = false;
}

// The state change comes first: if p was the selected pair it also clears the component's pointer.
// The connection is only marked closed in the pair's record here; closing the real peer connection
// is a separate step.
void FailPair(KelIceCandidatePair *p) {
    ChangeCheckState(p, KEL_ICE_CHECK_Failed);
    MarkConnectionClosed(&p->connectionInfo);
}

}  // namespace kelicestream

// Packs the preferences into one 32-bit number in which a larger value wins. The fields must stay
// in range or they spill into their neighbours: componentNum 1 to 256, mappingPosition 0 to 7,
// addressIndex 0 to 63, typePreference at most 127.
KelUint32 KelIceCalculateCandidatePriority(KelBool interfacePrimary, KelUint32 typePreference, KelBool connectionless,
                                           const KelTransportAddressConnectionMode *mode, KelUint32 addressIndex,
                                           KelUint32 componentNum, KelUint32 mappingPosition) {
    KEL_ASSERT(componentNum != 0);
    // Connectionless transports get 15 against 6, so at equal type preference UDP beats TCP. The
    // direction value ranks TCP modes as simultaneous open 7, active 5, passive 2, and stays 7
    // where no mode applies.
    KelUint32 tp = connectionless ? 15 : 6;
    KelUint32 dir = 7;
    if (!connectionless && mode != nullptr) {
        switch (*mode) {
        case KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active:
            dir = 5;
            break;
        case KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive:
            dir = 2;
            break;
        case KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen:
            dir = 7;
            break;
        default:
            KEL_ASSERT(!"connection mode");
        }
    }
    if (interfacePrimary) {
        // The interface takes the top bits, so any candidate of address 0 outranks every candidate
        // of address 1, whatever their types. Below it come type, transport, direction, mapping
        // position and component. With address 0, type preference 126, UDP, mapping 0 and
        // component 1 the sum is 2147221503.
        return ((63 - addressIndex) << 25) + (typePreference << 18) + (tp << 14) + (dir << 11) +
               ((7 - mappingPosition) << 8) + (256 - componentNum);
    }
    // Type first: for type preference 126, UDP, address 0, mapping 0 and component 1 the local
    // preference is 15 * 4096 + 7 * 512 + 511 = 65535, and the priority is 2130706431. Each
    // mapping position costs 64, more than the whole span of addresses 0 to 63, so position 1 of
    // address 0 (65471) ranks just below position 0 of address 63 (65472).
    KelUint32 localPreference = tp * 4096 + dir * 512 + (511 - addressIndex) - 64 * mappingPosition;
    return (typePreference << 24) + (localPreference << 8) + (256 - componentNum);
}

KelUint64 KelIceCalculatePairPriority(KelUint32 g, KelUint32 d) {
    KelUint64 lo = g < d ? g : d;
    KelUint64 hi = g < d ? d : g;
    // The smaller priority dominates, so a pair is only as good as its weaker side. The last bit
    // breaks the tie between mirrored pairs: g = 5, d = 3 gives 3 * 2^32 + 11, while g = 3, d = 5
    // gives 3 * 2^32 + 10.
    return (lo << 32) + 2 * hi + (g > d ? 1 : 0);
}

const char *KelIceCheckStateGetName(KelIceCheckState state) {
    // Indexed by the enum value, so the order must follow KelIceCheckState; a value beyond
    // Selected yields "?" instead of reading past the table.
    static const char *const names[] = {"InvalidState", "Frozen",   "Waiting", "Pending",  "InProgress",
                                        "Confirmed",    "Failed",   "Selecting", "Selected"};
    return state <= KEL_ICE_CHECK_Selected ? names[state] : "?";
}

namespace kelicestream {

KelUint32 CandidatePriority(KelIceMediaStream *stream, KelUint32 typePreference, const KelIceLocalCandidate *c,
                            KelUint32 mappingPosition) {
    KelTransport *t = KelTransportAddressGetTransport(&c->address);
    return KelIceCalculateCandidatePriority(SessionOf(stream)->configuration.useInterfacePrimaryPriority,
                                            typePreference, KelTransportIsConnectionless(t), ModeOf(&c->address),
                                            c->addressIndex, c->componentNum, mappingPosition);
}

// The offerer's candidate always goes in as g, on whichever side this runs, so two ends that both
// follow the rule compute the same number for the same pair and sort their checks alike. The
// offer/answer role must therefore be known before any pair is ranked.
KelUint64 CalcPairPriority(KelIceMediaStream *stream, const KelIceLocalCandidate *l, const KelIceRemoteCandidate *r) {
    KelIceMultimediaSession *session = SessionOf(stream);
    KEL_ASSERT(session->haveOfferer);
    KelUint32 local = static_cast<KelUint32>(Prio(&l->address));
    KelUint32 remote = static_cast<KelUint32>(Prio(&r->address));
    return session->offerer ? KelIceCalculatePairPriority(local, remote) : KelIceCalculatePairPriority(remote, local);
}

}  // namespace kelicestream

namespace {

// ---------------------------------------------------------------------------
// Components and pending destructs
// ---------------------------------------------------------------------------

KelIceComponent *NewComponent(KelIceMediaStream *stream, KelUint32 n) {
    // The new component is not yet in the stream's vector; the caller adds it, and must destroy it
    // if that fails. Its number is fixed here and equals its position in the vector plus one.
    auto *c = NewRecord<KelIceComponent>(stream->allocator);
    if (c == nullptr) {
        return nullptr;
    }
    KelAllocator *a = stream->allocator;
    KelVectorConstructDefault(&c->localCandidateList.candidates, a);
    KelVectorConstructDefault(&c->localCandidateList.closedCandidates, a);
    KelVectorConstructDefault(&c->remoteCandidateList.candidates, a);
    KelVectorConstructDefault(&c->remoteCandidateList.closedCandidates, a);
    KelVectorConstructDefault(&c->checkList.checks, a);
    KelVectorConstructDefault(&c->checkList.closedChecks, a);
    KelVectorConstructDefault(&c->validList.checks, a);
    KelVectorConstructDefault(&c->pendingList.checks, a);
    c->componentNum = n;
    c->stream = stream;
    return c;
}

// Empties every list of the component, checks before the candidates they point to.
void ClearComponent(KelIceMediaStream *stream, KelIceComponent *c) {
    // Pending and valid entries go first, while the pairs and candidates they may refer to still
    // exist.
    for (KelSizeT i = 0; i < KelVectorSize(&c->pendingList.checks); ++i) {
        DestroyPendingPair(stream, *KelVectorAt(&c->pendingList.checks, i));
    }
    KelVectorClear(&c->pendingList.checks);
    for (KelSizeT i = 0; i < KelVectorSize(&c->validList.checks); ++i) {
        FreeRecord(stream->allocator, *KelVectorAt(&c->validList.checks, i));
    }
    KelVectorClear(&c->validList.checks);
    for (auto *list : {&c->checkList.checks, &c->checkList.closedChecks}) {
        for (KelSizeT i = 0; i < KelVectorSize(list); ++i) {
            KelIceCandidatePair *p = *KelVectorAt(list, i);
            // A pair is stopped before it is destroyed, so its check is no longer running when its
            // memory goes. DoPendingDestructs skips this step for closed checks.
            CandidatePairStop(p);
            DestroyPair(stream, p);
        }
        KelVectorClear(list);
    }
    for (auto *list : {&c->remoteCandidateList.closedCandidates, &c->remoteCandidateList.candidates}) {
        for (KelSizeT i = 0; i < KelVectorSize(list); ++i) {
            DestroyRemoteCandidate(stream, *KelVectorAt(list, i));
        }
        KelVectorClear(list);
    }
    for (auto *list : {&c->localCandidateList.closedCandidates, &c->localCandidateList.candidates}) {
        // Reflexive candidates first: their requests go through their base's endpoint.
        for (int pass = 0; pass < 2; ++pass) {
            for (KelSizeT i = 0; i < KelVectorSize(list); ++i) {
                KelIceLocalCandidate *l = *KelVectorAt(list, i);
                // Pass 0 takes everything that is not a host candidate and pass 1 the hosts. The
                // null test must come first: slots emptied in pass 0 would otherwise be read
                // through a freed pointer in pass 1.
                if (l != nullptr && IsHost(l) == (pass == 1)) {
                    DestroyLocalCandidate(l);
                    *KelVectorAt(list, i) = nullptr;
                }
            }
        }
        KelVectorClear(list);
    }
    // The candidates are gone, so the counters and default pointers must go back to nothing with
    // them; ChangeLocalCandidateState only adjusts the counts relative to their present value.
    c->localCandidateList.numCandidates = 0;
    c->localCandidateList.numCandidatesWaiting = 0;
    c->localCandidateList.numCandidatesInProgress = 0;
    c->localCandidateList.numCandidatesValid = 0;
    c->localCandidateList.defaultCandidate = nullptr;
    c->remoteCandidateList.defaultCandidate = nullptr;
    // Puts the two (now empty) vectors back as they are and zeroes the five counters next to them.
    c->checkList = KelIceCheckList{c->checkList.checks, c->checkList.closedChecks, 0, 0, 0, 0, 0};
    c->validList.numChecks = 0;
    c->validList.numChecksConfirmed = 0;
    c->validList.numChecksSelecting = 0;
    c->validList.numChecksSelected = 0;
    c->selected = nullptr;
    c->havePrecedence = false;
    c->unselectedClosed = false;
}

// Frees the component record itself, so the pointer left in the stream's vector dangles; the
// callers destruct that vector right after their loop and do not read the entries again.
void DestroyComponent(KelIceMediaStream *stream, KelIceComponent *c) {
    ClearComponent(stream, c);
    KelVectorDestruct(&c->pendingList.checks);
    KelVectorDestruct(&c->validList.checks);
    KelVectorDestruct(&c->checkList.closedChecks);
    KelVectorDestruct(&c->checkList.checks);
    KelVectorDestruct(&c->remoteCandidateList.closedCandidates);
    KelVectorDestruct(&c->remoteCandidateList.candidates);
    KelVectorDestruct(&c->localCandidateList.closedCandidates);
    KelVectorDestruct(&c->localCandidateList.candidates);
    FreeRecord(stream->allocator, c);
}

}  // namespace

namespace kelicestream {

// Closed checks and candidates are destroyed without the mutex: closing
// sockets and connections can block.
void DoPendingDestructs(KelIceMediaStream *stream) {
    KelIceMultimediaSession *session = SessionOf(stream);
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceComponent *c = ComponentOf(stream, n);
        // Repeats until a round finds all three lists empty, because more items can be closed
        // while the mutex is free and the current batch is being destroyed.
        for (;;) {
            KelVector<KelIceCandidatePair *> checks;
            KelVector<KelIceLocalCandidate *> locals;
            KelVector<KelIceRemoteCandidate *> remotes;
            KelVectorConstructDefault(&checks, stream->allocator);
            KelVectorConstructDefault(&locals, stream->allocator);
            KelVectorConstructDefault(&remotes, stream->allocator);
            {
                Lock lock(session->mutex);
                // Swapping with empty vectors moves the whole batch out in one short locked step.
                // From then on only this call can reach the items, so they can be destroyed
                // unlocked without another thread meeting them in the lists.
                KelVectorSwap(&checks, &c->checkList.closedChecks);
                KelVectorSwap(&locals, &c->localCandidateList.closedCandidates);
                KelVectorSwap(&remotes, &c->remoteCandidateList.closedCandidates);
            }
            bool any = !KelVectorEmpty(&checks) || !KelVectorEmpty(&locals) || !KelVectorEmpty(&remotes);
            for (KelSizeT i = 0; i < KelVectorSize(&checks); ++i) {
                // Checks go before candidates because pairs point to their local and remote
                // candidates.
                DestroyPair(stream, *KelVectorAt(&checks, i));
            }
            for (int pass = 0; pass < 2; ++pass) {
                for (KelSizeT i = 0; i < KelVectorSize(&locals); ++i) {
                    KelIceLocalCandidate *l = *KelVectorAt(&locals, i);
                    // The same two passes as in ClearComponent: reflexive candidates before the
                    // hosts whose endpoints they use.
                    if (l != nullptr && IsHost(l) == (pass == 1)) {
                        DestroyLocalCandidate(l);
                        *KelVectorAt(&locals, i) = nullptr;
                    }
                }
            }
            for (KelSizeT i = 0; i < KelVectorSize(&remotes); ++i) {
                DestroyRemoteCandidate(stream, *KelVectorAt(&remotes, i));
            }
            KelVectorDestruct(&remotes);
            KelVectorDestruct(&locals);
            KelVectorDestruct(&checks);
            if (!any) {
                break;
            }
        }
    }
}

}  // namespace kelicestream

// ---------------------------------------------------------------------------
// Stream life cycle
// ---------------------------------------------------------------------------

KelIceMediaStream *KelIceMediaStreamConstruct(KelIceMediaStream *stream, KelUint32 numComponents,
                                              KelIceMultimediaSession *session,
                                              const KelVector_KelTransportAddress *localAddresses,
                                              KelIceMediaStreamPacketReceivedCallback packetReceived,
                                              KelIceMediaStreamComponentClosedCallback componentClosed,
                                              void *userData, KelAllocator *allocator) {
    // Rejected before the storage is touched, so a null result from here leaves the stream memory
    // as it was.
    if (numComponents == 0 || KelVectorEmpty(localAddresses)) {
        return nullptr;
    }
    KEL_ASSERT(session != nullptr);
    Lock lock(session->mutex);
    // Zeroing gives the flags, phases and callbacks their starting values and lets the unwinding
    // below tell what was never built.
    std::memset(static_cast<void *>(stream), 0, sizeof *stream);
    stream->allocator = allocator;
    stream->session = session;
    if (KelCallbackGuardConstruct(&stream->cbGuard, allocator) == nullptr) {
        return nullptr;
    }
    // ok, strings, strings2 and timer form a chain: each step runs only if the one before
    // succeeded, so on failure they show exactly how far construction got and what has to be
    // undone.
    bool ok = KelVectorConstructCopy(&stream->localAddresses, localAddresses) != nullptr;
    KelVectorConstructDefault(&stream->components, allocator);
    for (KelUint32 n = 1; ok && n <= numComponents; ++n) {
        KelIceComponent *c = NewComponent(stream, n);
        ok = c != nullptr && KelVectorPushBack(&stream->components, &c);
        // A component that could not be added to the vector is not seen by the cleanup loop below,
        // so it is destroyed here.
        if (!ok && c != nullptr) {
            DestroyComponent(stream, c);
        }
    }
    bool strings = ok && KelStringConstructDefault(&stream->remoteUsernameFragment, allocator) != nullptr;
    bool strings2 = strings && KelStringConstructDefault(&stream->remotePassword, allocator) != nullptr;
    bool timer = strings2 && KelTimerConstruct(&stream->streamTimer, DoStreamTimer, stream, session->timerManager) !=
                                 nullptr;
    stream->packetReceivedCallback = packetReceived;
    stream->componentClosedCallback = componentClosed;
    stream->userData = userData;
    // Until the offer/answer role is known the stream assumes it is controlling;
    // KelIceMediaStreamSetRemoteIceState settles the role later.
    stream->controlling = session->haveOfferer ? session->offerer : true;
    stream->remoteUsesIce = true;
    // Joining the session is the last step that can fail, after all fields are set, so the session
    // never receives a half-built stream and the failure path has no registration to take back.
    if (!timer || !KelIceMultimediaSessionAddMediaStream(session, stream)) {
        if (timer) {
            KelTimerDestruct(&stream->streamTimer);
        }
        if (strings2) {
            KelStringDestruct(&stream->remotePassword);
        }
        if (strings) {
            KelStringDestruct(&stream->remoteUsernameFragment);
        }
        for (KelSizeT i = 0; i < KelVectorSize(&stream->components); ++i) {
            DestroyComponent(stream, *KelVectorAt(&stream->components, i));
        }
        KelVectorDestruct(&stream->components);
        // A failed component also clears ok although the addresses were copied by then, so the
        // vector's allocator is checked too; it is still null from the memset if nothing was
        // built.
        if (ok || KelVectorGetAllocator(&stream->localAddresses) != nullptr) {
            KelVectorDestruct(&stream->localAddresses);
        }
        KelCallbackGuardDestruct(&stream->cbGuard);
        return nullptr;
    }
    return stream;
}

void KelIceMediaStreamStop(KelIceMediaStream *stream) {
    KelIceMultimediaSession *session = SessionOf(stream);
    // Callbacks are stopped first, so the application is not called about a stream that is being
    // taken apart. This and the next steps run before the mutex is taken, since DoPendingDestructs
    // locks it itself for each batch and must be free of it while destroying.
    KelCallbackGuardStopCallbacks(&stream->cbGuard);
    DoPendingDestructs(stream);
    KelTimerStop(&stream->streamTimer);
    // Withdraws the stream's interest in the session's shared timers and foundation checks, so the
    // session stops driving it.
    KelIceMultimediaSessionWantAddressGatheringTimer(session, stream, false);
    KelIceMultimediaSessionWantConnectivityCheckingTimer(session, stream, false);
    KelIceMultimediaSessionWantCheckFoundation(session, stream, false);
    Lock lock(session->mutex);
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceComponent *c = ComponentOf(stream, n);
        // A stopped stream carries nothing more: the selected pair's
        // connection goes too, so the peer sees a TCP path close now rather
        // than when the stream is reset or destroyed.
        for (KelSizeT i = 0; i < KelVectorSize(&c->checkList.checks); ++i) {
            KelIceCandidatePair *p = *KelVectorAt(&c->checkList.checks, i);
            CandidatePairStop(p);
            ClosePeerConnection(p);
        }
        for (KelSizeT i = 0; i < KelVectorSize(&c->localCandidateList.candidates); ++i) {
            KelIceLocalCandidate *l = *KelVectorAt(&c->localCandidateList.candidates, i);
            // Stops activity but frees nothing: the candidates stay in their lists until
            // ClearComponent removes them. Candidates that are neither server reflexive nor hosts
            // with a socket need no stop here.
            if (IsServerReflexive(l)) {
                LocalServerReflexiveCandidateStop(l);
            } else if (IsHost(l) && l->transportSocket != nullptr) {
                KelTransportSocketStop(l->transportSocket);
            }
        }
    }
}

// Returns the stream to its state before gathering so that it can be used again. The number of
// components, the local addresses, the packet and closed callbacks and the user data are kept;
// candidates, checks, remote credentials and the two progress callbacks are dropped.
KelBool KelIceMediaStreamReset(KelIceMediaStream *stream) {
    KelIceMediaStream *s = stream;
    KelIceMediaStreamStop(s);
    KelIceMultimediaSession *session = SessionOf(s);
    Lock lock(session->mutex);
    for (KelUint32 n = 1; n <= ComponentCount(s); ++n) {
        ClearComponent(s, ComponentOf(s, n));
    }
    // The remote credentials are emptied and haveRemoteIceState cleared, so new ones can be set;
    // without that, KelIceMediaStreamSetRemoteIceState would refuse any values that differ from
    // the old.
    KelStringAssignCStr(&s->remoteUsernameFragment, "");
    KelStringAssignCStr(&s->remotePassword, "");
    s->addressGatheringState = KEL_ICE_MEDIA_STREAM_PHASE_Startup;
    s->connectivityCheckingState = KEL_ICE_MEDIA_STREAM_PHASE_Startup;
    s->gatheringProgressCallback = nullptr;
    s->checkingCompleteCallback = nullptr;
    s->controlling = session->offerer;
    s->haveRemoteIceState = false;
    s->remoteUsesIce = true;
    s->remoteLite = false;
    // Callbacks are allowed again only once all the state is fresh, undoing the stop made at the
    // start.
    KelCallbackGuardReset(&s->cbGuard);
    return true;
}

// Stops the stream and takes it out of the session before freeing anything, so the session no
// longer holds it while its components go. The storage of the stream itself is not freed and stays
// the caller's.
void KelIceMediaStreamDestruct(KelIceMediaStream *stream) {
    KelIceMediaStreamStop(stream);
    KelIceMultimediaSessionRemoveMediaStream(SessionOf(stream), stream);
    KelTimerDestruct(&stream->streamTimer);
    KelStringDestruct(&stream->remotePassword);
    KelStringDestruct(&stream->remoteUsernameFragment);
    for (KelSizeT i = 0; i < KelVectorSize(&stream->components); ++i) {
        DestroyComponent(stream, *KelVectorAt(&stream->components, i));
    }
    KelVectorDestruct(&stream->components);
    KelVectorDestruct(&stream->localAddresses);
    KelCallbackGuardDestruct(&stream->cbGuard);
}

KelUint32 KelIceMediaStreamGetComponents(KelIceMediaStream *stream) { return ComponentCount(stream); }

// The role is read under the lock because it can change when the remote ICE state is set or the
// stream is reset.
KelBool KelIceMediaStreamIsControlling(KelIceMediaStream *stream) {
    Lock lock(SessionOf(stream)->mutex);
    return stream->controlling;
}

KelBool KelIceMediaStreamSetComponentPrecedence(KelIceMediaStream *stream, KelUint32 n, KelInt32 precedence) {
    KEL_ASSERT(n >= 1 && n <= ComponentCount(stream));
    Lock lock(SessionOf(stream)->mutex);
    KelIceComponent *c = ComponentOf(stream, n);
    // The value is stored in the component even if no socket exists yet or the sockets below
    // refuse it.
    c->precedence = precedence;
    c->havePrecedence = true;
    if (c->selected != nullptr) {
        KelBool socketOk = KelTransportSocketSetPrecedence(c->selected->localCandidate->transportSocket, precedence);
        // With a selected pair only its own socket and connection are set. Success on the
        // connection is enough; otherwise the socket's result decides.
        if (c->selected->remotePeerConnection != nullptr &&
            KelTransportConnectionSetPrecedence(KelStunConnectionGetTransportConnection(c->selected->remotePeerConnection),
                                                precedence)) {
            return true;
        }
        return socketOk;
    }
    bool touched = false;
    bool accepted = false;
    for (KelSizeT i = 0; i < KelVectorSize(&c->localCandidateList.candidates); ++i) {
        KelIceLocalCandidate *l = *KelVectorAt(&c->localCandidateList.candidates, i);
        if (l->transportSocket != nullptr) {
            touched = true;
            // The call stands before "|| accepted" so that it is made for each socket even after
            // one has accepted.
            accepted = KelTransportSocketSetPrecedence(l->transportSocket, precedence) || accepted;
        }
    }
    for (KelSizeT i = 0; i < KelVectorSize(&c->checkList.checks); ++i) {
        KelIceCandidatePair *p = *KelVectorAt(&c->checkList.checks, i);
        if (p->remotePeerConnection != nullptr) {
            touched = true;
            accepted = KelTransportConnectionSetPrecedence(KelStunConnectionGetTransportConnection(p->remotePeerConnection),
                                                           precedence) ||
                       accepted;
        }
    }
    // False only if there was something to set and all of it refused: no sockets or connections
    // gives true, and so does one acceptance out of three.
    return !touched || accepted;
}

KelBool KelIceMediaStreamSetPrecedence(KelIceMediaStream *stream, KelInt32 precedence) {
    KelBool ok = true;
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        // The call comes before "&& ok", so a failure on component 1 does not keep component 2
        // from being set; the result is true only if all succeeded. The mutex is taken anew for
        // each component.
        ok = KelIceMediaStreamSetComponentPrecedence(stream, n, precedence) && ok;
    }
    return ok;
}

// An unknown component leaves the caller's vector untouched; otherwise its old content is
// replaced. If an append fails the result is false and the vector holds the addresses added so
// far.
KelBool KelIceMediaStreamGetLocalAddresses(KelIceMediaStream *stream, KelUint32 n,
                                           KelVector_KelTransportAddress *addresses, KelBool validOnly) {
    if (n == 0 || n > ComponentCount(stream)) {
        return false;
    }
    Lock lock(SessionOf(stream)->mutex);
    KelVectorClear(addresses);
    KelIceLocalCandidateList *l = &ComponentOf(stream, n)->localCandidateList;
    for (KelSizeT i = 0; i < KelVectorSize(&l->candidates); ++i) {
        KelIceLocalCandidate *c = *KelVectorAt(&l->candidates, i);
        if (validOnly && KelTransportAddressGetState(&c->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid) {
            continue;
        }
        if (!KelVectorPushBack(addresses, &c->address)) {
            return false;
        }
    }
    return true;
}

// Works like the local version but without a filter, so candidates discovered during checks appear
// next to those the caller supplied.
KelBool KelIceMediaStreamGetRemoteAddresses(KelIceMediaStream *stream, KelUint32 n,
                                            KelVector_KelTransportAddress *addresses) {
    if (n == 0 || n > ComponentCount(stream)) {
        return false;
    }
    Lock lock(SessionOf(stream)->mutex);
    KelVectorClear(addresses);
    KelIceRemoteCandidateList *l = &ComponentOf(stream, n)->remoteCandidateList;
    for (KelSizeT i = 0; i < KelVectorSize(&l->candidates); ++i) {
        if (!KelVectorPushBack(addresses, &(*KelVectorAt(&l->candidates, i))->address)) {
            return false;
        }
    }
    return true;
}

namespace {

// The caller must hold the session mutex, since the selected pair can change with any state
// change; an unknown component number gives null, as does a component with nothing selected.
KelIceCandidatePair *Selected(KelIceMediaStream *stream, KelUint32 n) {
    if (n == 0 || n > ComponentCount(stream)) {
        return nullptr;
    }
    return ComponentOf(stream, n)->selected;
}

}  // namespace

// Reports the valid pair's local candidate, not that of the checked pair: in ICE the two can
// differ when the peer sees this host under a translated address. The address is copy-constructed,
// so the caller passes raw storage and destructs it only after a true result.
KelBool KelIceMediaStreamGetSelectedLocalAddress(KelIceMediaStream *stream, KelUint32 n, KelTransportAddress *address) {
    Lock lock(SessionOf(stream)->mutex);
    KelIceCandidatePair *p = Selected(stream, n);
    return p != nullptr && p->validPair != nullptr &&
           KelTransportAddressConstructCopy(address, &p->validPair->localCandidate->address) != nullptr;
}

KelBool KelIceMediaStreamGetSelectedRemoteAddress(KelIceMediaStream *stream, KelUint32 n, KelTransportAddress *address) {
    Lock lock(SessionOf(stream)->mutex);
    KelIceCandidatePair *p = Selected(stream, n);
    return p != nullptr && p->validPair != nullptr &&
           KelTransportAddressConstructCopy(address, &p->validPair->remoteCandidate->address) != nullptr;
}

// Takes the checked pair's local candidate, because that is the one whose socket carries the data.
// The pointer still belongs to the stream, and is null while no pair is selected.
KelTransportSocket *KelIceMediaStreamGetSocket(KelIceMediaStream *stream, KelUint32 n) {
    KEL_ASSERT(n >= 1 && n <= ComponentCount(stream));
    Lock lock(SessionOf(stream)->mutex);
    KelIceCandidatePair *p = Selected(stream, n);
    return p != nullptr ? p->localCandidate->transportSocket : nullptr;
}

KelTransport *KelIceMediaStreamGetTransport(KelIceMediaStream *stream, KelUint32 n) {
    KEL_ASSERT(n >= 1 && n <= ComponentCount(stream));
    Lock lock(SessionOf(stream)->mutex);
    KelIceCandidatePair *p = Selected(stream, n);
    return p != nullptr ? KelTransportAddressGetTransport(&p->localCandidate->address) : nullptr;
}

// Null also when a pair is selected but has no peer connection, which is the same condition under
// which sending fails.
KelTransportConnection *KelIceMediaStreamGetConnection(KelIceMediaStream *stream, KelUint32 n) {
    KEL_ASSERT(n >= 1 && n <= ComponentCount(stream));
    Lock lock(SessionOf(stream)->mutex);
    KelIceCandidatePair *p = Selected(stream, n);
    return p != nullptr && p->remotePeerConnection != nullptr
               ? KelStunConnectionGetTransportConnection(p->remotePeerConnection)
               : nullptr;
}

// The strings are the session's own, so every stream of a session reports the same credentials,
// and the pointers are borrowed rather than copied. This side always reports itself as a full, not
// a lite, agent.
KelBool KelIceMediaStreamGetLocalIceState(KelIceMediaStream *stream, const char **ufrag, const char **password,
                                          KelBool *lite) {
    Lock lock(SessionOf(stream)->mutex);
    *ufrag = KelStringGetCStr(&SessionOf(stream)->localUsernameFragment);
    *password = KelStringGetCStr(&SessionOf(stream)->localPassword);
    *lite = false;
    return true;
}

KelBool KelIceMediaStreamGetRemoteIceState(KelIceMediaStream *stream, const char **ufrag, const char **password,
                                           KelBool *lite) {
    Lock lock(SessionOf(stream)->mutex);
    // False means that nothing has been set yet; a peer known not to use ICE gives true with null
    // strings instead.
    if (!stream->haveRemoteIceState) {
        return false;
    }
    if (stream->remoteUsesIce) {
        *ufrag = KelStringGetCStr(&stream->remoteUsernameFragment);
        *password = KelStringGetCStr(&stream->remotePassword);
        *lite = stream->remoteLite;
    } else {
        *ufrag = nullptr;
        *password = nullptr;
        *lite = false;
    }
    return true;
}

// A null fragment or password says that the peer does not use ICE, while empty strings only cause
// a warning and still count as ICE. The state can be set once; a repeat with equal values succeeds
// and a different one is refused until the stream is reset.
KelBool KelIceMediaStreamSetRemoteIceState(KelIceMediaStream *stream, const char *ufrag, const char *password,
                                           KelBool lite) {
    if (ufrag != nullptr && ufrag[0] == 0) {
        KEL_LOG_WARNING(kelIceLogCategory, "Zero-length remote username fragment");
    }
    if (password != nullptr && password[0] == 0) {
        KEL_LOG_WARNING(kelIceLogCategory, "Zero-length remote password");
    }
    bool usesIce = ufrag != nullptr && password != nullptr;
    KelIceMultimediaSession *session = SessionOf(stream);
    Lock lock(session->mutex);
    if (stream->haveRemoteIceState) {
        // Credentials and the lite flag are compared only if the peer uses ICE; with null strings
        // strcmp must not be reached, and the first test sees to that.
        bool same = usesIce == static_cast<bool>(stream->remoteUsesIce) &&
                    (!usesIce || (static_cast<bool>(lite) == static_cast<bool>(stream->remoteLite) &&
                                  std::strcmp(ufrag, KelStringGetCStr(&stream->remoteUsernameFragment)) == 0 &&
                                  std::strcmp(password, KelStringGetCStr(&stream->remotePassword)) == 0));
        if (same) {
            KEL_LOG_DEBUG(kelIceLogCategory, "Remote ICE state unchanged");
            return true;
        }
        KEL_LOG_ERROR(kelIceLogCategory, "Remote ICE state changed; not implemented");
        return false;
    }
    // The role computed at the end depends on session->offerer, so the offer/answer state has to
    // be known first.
    if (!session->haveOfferer) {
        KEL_LOG_ERROR(kelIceLogCategory, "Local offer/answer state not known");
        return false;
    }
    stream->remoteUsesIce = usesIce;
    if (!usesIce) {
        KelStringAssignCStr(&stream->remoteUsernameFragment, "");
        KelStringAssignCStr(&stream->remotePassword, "");
    } else {
        if (KelStringAssignCStr(&stream->remoteUsernameFragment, ufrag) == nullptr) {
            KEL_LOG_ERROR(kelIceLogCategory, "Error assigning remote username fragment");
            return false;
        }
        if (KelStringAssignCStr(&stream->remotePassword, password) == nullptr) {
            KEL_LOG_ERROR(kelIceLogCategory, "Error assigning remote password");
            return false;
        }
    }
    // Set only after both strings were stored, so a call that failed on an assignment can be
    // repeated.
    stream->haveRemoteIceState = true;
    stream->remoteLite = lite;
    // A lite peer never takes the controlling role against a full agent, so this side controls
    // whatever the offer/answer order; otherwise the offerer does.
    stream->controlling = lite || session->offerer;
    return true;
}

namespace {

// Pairs one remote candidate with the valid host candidates of its component that share its
// transport and address family. Reflexive candidates are left out because their checks would leave
// from the same host socket. The caller must hold the session mutex.
bool AddRemoteCandidateToCheckList(KelIceMediaStream *stream, KelIceRemoteCandidate *r, bool updated) {
    KelIceLocalCandidateList *l = &ComponentOf(stream, r->componentNum)->localCandidateList;
    for (KelSizeT i = 0; i < KelVectorSize(&l->candidates); ++i) {
        KelIceLocalCandidate *c = *KelVectorAt(&l->candidates, i);
        if (!IsHost(c) || KelTransportAddressGetState(&c->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid ||
            !TransportsMatch(KelTransportAddressGetTransport(&c->address), KelTransportAddressGetTransport(&r->address)) ||
            !SameFamily(KelTransportAddressGetAddress(&c->address), KelTransportAddressGetAddress(&r->address))) {
            continue;
        }
        // A candidate that was discovered earlier may already have pairs; those only get their
        // priority recomputed from the signalled value, and a missing pair is added as for a new
        // candidate.
        KelIceCandidatePair *p = updated ? FindCandidatePair(c, stream, r) : nullptr;
        if (p != nullptr) {
            p->priority = CalcPairPriority(stream, c, r);
        } else if (AddCheck(c, stream, r, false) == nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Handles both the first list of a component and later additions or updates. Candidates are taken
// one by one, so on failure the result is false but those already accepted stay. An empty list is
// not an error.
KelBool KelIceMediaStreamSetRemoteAddresses(KelIceMediaStream *stream, KelUint32 n,
                                            const KelVector_KelTransportAddress *addresses) {
    if (KelVectorEmpty(addresses)) {
        KEL_LOG_WARNING(kelIceLogCategory, "Zero remote candidates");
    }
    if (n == 0 || n > ComponentCount(stream)) {
        KEL_LOG_DEBUG(kelIceLogCategory, "Ignoring remote candidates for component %lu: max local candidate is %lu",
                      static_cast<unsigned long>(n), static_cast<unsigned long>(ComponentCount(stream)));
        return false;
    }
    bool result = true;
    {
        Lock lock(SessionOf(stream)->mutex);
        // Once checking is complete new candidates are ignored, yet the call reports success.
        if (stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_Completed) {
            return true;
        }
        KelIceComponent *c = ComponentOf(stream, n);
        // True when the component had no remote candidates at the start of this call, that is, for
        // the first list. It is read once, so candidates added by the loop do not change how the
        // rest of the list is treated.
        bool before = KelVectorEmpty(&c->remoteCandidateList.candidates);
        for (KelSizeT i = 0; result && i < KelVectorSize(addresses); ++i) {
            const KelTransportAddress *a = KelVectorAtConst(addresses, i);
            bool described = KelTransportAddressGetFoundation(a) != nullptr && KelTransportAddressGetPriority(a) != nullptr;
            // Foundation and priority may be missing only in the first list for a peer without
            // ICE; later lists must always have them.
            if ((stream->remoteUsesIce || !before) && !described) {
                result = false;
                break;
            }
            if (KelTransportAddressGetAddress(a) == nullptr) {
                result = false;
                break;
            }
            KelIceRemoteCandidate *r = nullptr;
            bool updated = false;
            // The first list has nothing older to match, so the lookup is skipped and each entry
            // becomes its own candidate.
            if (!before) {
                r = FindRemoteCandidate(KelTransportAddressGetTransport(a), stream, KelTransportAddressGetAddress(a), n);
            }
            // Already signalled before: the new values are stored even if foundation or priority
            // changed, with a warning, and no new checks are made.
            if (r != nullptr && !r->discovered) {
                if (!StringsEqual(KelTransportAddressGetFoundation(&r->address), KelTransportAddressGetFoundation(a))) {
                    KEL_LOG_WARNING(kelIceLogCategory, "Updated candidate changed foundation");
                }
                if (Prio(&r->address) != Prio(a)) {
                    KEL_LOG_WARNING(kelIceLogCategory, "Updated candidate changed priority");
                }
                KelTransportAddressAssign(&r->address, a);
                continue;
            }
            // Found through a check before it was signalled: the signalled address data now
            // replaces what was discovered, and the flag is cleared so that another update takes
            // the branch above.
            if (r != nullptr) {
                KelTransportAddressAssign(&r->address, a);
                r->discovered = false;
                updated = true;
            } else {
                r = NewRemoteCandidate(stream, n, a);
                if (r == nullptr) {
                    result = false;
                    break;
                }
                // The default flag is cleared on the copy and then set again through
                // SetDefaultFlag for the first candidate that asks for it, so a component keeps a
                // single default even if the list marks several.
                KelTransportAddressSetDefault(&r->address, false);
                if (KelTransportAddressGetDefault(a) && c->remoteCandidateList.defaultCandidate == nullptr) {
                    SetDefaultFlag(&c->remoteCandidateList.defaultCandidate, r);
                }
            }
            // Only later candidates that arrive while checks are running are paired here. A
            // failure sets result to false, which also ends the loop.
            if (!before && stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_InProgress &&
                !AddRemoteCandidateToCheckList(stream, r, updated)) {
                result = false;
            }
        }
    }
    // Runs after the block above has released the mutex, and also after a failure, since the
    // candidates accepted so far can already affect whether checking is complete.
    CheckConnectivityComplete(stream);
    return result;
}

namespace {

// ---------------------------------------------------------------------------
// Data path
// ---------------------------------------------------------------------------

KelBool SendOnSelectedPair(KelIceMediaStream *stream, KelUint32 n, const KelBufferDescriptor *buffers, KelSizeT count,
                           const char *what) {
    // Common path of both send functions; what is only the name used in the error message. Data is
    // not queued: without a selected pair that has a peer connection the call logs and returns
    // false.
    KEL_ASSERT(n >= 1 && n <= ComponentCount(stream));
    Lock lock(SessionOf(stream)->mutex);
    KelIceCandidatePair *p = ComponentOf(stream, n)->selected;
    if (p == nullptr || p->remotePeerConnection == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Ice media stream %p component %lu: %s invoked when no selected pair",
                      static_cast<void *>(stream), static_cast<unsigned long>(n), what);
        return false;
    }
    KelBool ok = KelStunEndpointSendNonStunPacketMsg(p->localCandidate->stunEndpoint, buffers, count,
                                                     p->remotePeerConnection);
    if (ok) {
        // Records that the pair carried traffic since the last keepalive; a failed send must not
        // count as such.
        p->sentSinceKeepalive = true;
    }
    return ok;
}

}  // namespace

KelBool KelIceMediaStreamSend(KelIceMediaStream *stream, KelUint32 n, const void *data, KelSizeT length) {
    // The descriptor takes a non-const pointer, hence the cast; a single block is then sent as a
    // list of one.
    KelBufferDescriptor d{const_cast<void *>(data), length};
    return SendOnSelectedPair(stream, n, &d, 1, "send");
}

KelBool KelIceMediaStreamSendMsg(KelIceMediaStream *stream, KelUint32 n, const KelBufferDescriptor *buffers,
                                 KelSizeT count) {
    return SendOnSelectedPair(stream, n, buffers, count, "sendmsg");
}

// Finds the interface number for an address: index is both input and output, so the caller must
// set it, normally to 0. On a match it becomes that candidate's index and the result is true.
// Otherwise it is raised to one above the highest index seen and never lowered: with hosts
// numbered 0 and 2 and a start of 0, a new address gets 3.
KelBool KelIceMediaStreamGetAddressIndex(KelIceMediaStream *stream, const KelTransportAddress *address,
                                         KelUint32 *index) {
    Lock lock(SessionOf(stream)->mutex);
    const KelSocketAddress *sa = KelTransportAddressGetAddress(address);
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceLocalCandidateList *l = &ComponentOf(stream, n)->localCandidateList;
        // Closed candidates that are still waiting to be destroyed are searched too, so a
        // returning address finds its old number and a new one does not reuse it.
        for (auto *list : {&l->candidates, &l->closedCandidates}) {
            for (KelSizeT i = 0; i < KelVectorSize(list); ++i) {
                KelIceLocalCandidate *c = *KelVectorAt(list, i);
                if (!IsHost(c)) {
                    continue;
                }
                const KelSocketAddress *ca = KelTransportAddressGetAddress(&c->address);
                // The port is ignored, so sockets on the same interface share a number; the scope
                // id must match as well, since equal link-local IPv6 addresses can exist on
                // different interfaces. SameFamily has to come before SameIp because it rules out
                // a null candidate address.
                if (sa != nullptr && TransportsMatch(KelTransportAddressGetTransport(&c->address),
                                                     KelTransportAddressGetTransport(address)) &&
                    SameFamily(ca, sa) && SameIp(ca, sa) && ca->scopeId == sa->scopeId) {
                    *index = c->addressIndex;
                    return true;
                }
                if (c->addressIndex + 1 > *index) {
                    *index = c->addressIndex + 1;
                }
            }
        }
    }
    return false;
}
