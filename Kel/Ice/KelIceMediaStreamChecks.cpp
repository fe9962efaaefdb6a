// Connectivity checks this agent sends: Binding requests, their responses
// and failures, valid and selected pairs, and keepalives.
#include "Kel/Ice/KelIceMediaStreamInternal.h"

using namespace kelicestream;

namespace {

void CandidatePairKeepalive(KelTimer *timer, void *userData);

// This function and the next are declared early because CandidatePairStop uses them for a request
// the endpoint could not stop.
void ConnectivityCheckFailed(KelStunEndpointRequestStatus reason, KelIceMediaStream *stream, KelIceCandidatePair *p);

void NominationFailed(KelStunEndpointRequestStatus reason, KelIceMediaStream *stream, KelIceCandidatePair *p);

// Appends the attribute built by construct (which returns null on failure).
template <typename Build>
bool AddBuilt(KelStunMessage *m, Build construct, const char *constructError, const char *addError) {
    KelStunAttribute a;
    if (construct(&a) == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "%s", constructError);
        return false;
    }
    // The local attribute is destructed whether or not the message took it, so the callers'
    // lambdas have nothing to do but construct. A failed construct returns earlier and leaves
    // nothing to destruct.
    bool ok = KelStunMessageAddAttribute(m, &a);
    KelStunAttributeDestruct(&a);
    if (!ok) {
        KEL_LOG_ERROR(kelIceLogCategory, "%s", addError);
    }
    return ok;
}

}  // namespace

namespace kelicestream {

// MESSAGE-INTEGRITY under key (when given) and FINGERPRINT: every message of
// the agent ends so.
bool Seal(KelStunMessage *m, const KelString *key, KelAllocator *allocator) {
    // A null or empty key leaves out MESSAGE-INTEGRITY, as for requests to a STUN server and for
    // keepalive indications. The order matters: STUN requires FINGERPRINT to be the last
    // attribute, and its checksum covers what stands before it, so nothing may be added after this
    // call.
    if (key != nullptr && key->length != 0 &&
        !KelStunMessageAddMessageIntegrity(m, KelStringGetCStr(key), key->length, true, allocator)) {
        return false;
    }
    return KelStunMessageAddFingerprint(m, allocator);
}

// Builds, seals and sends every Binding request of this agent; the flags choose the attributes for
// checks, nominations and server requests. The info slot must be idle on entry and carries the
// request until its response or failure arrives. On false the request is not outstanding, and
// status tells why: it stays NotSent when building failed before the send, which lets callers
// treat a network error apart from other failures.
bool SendBindingRequest(KelStunEndpoint *endpoint, KelIceMediaStream *stream, KelStunConnection *connection,
                        KelIceRequestInfo *info, KelIceStunRequestType kind, const KelString *username,
                        const KelString *key, KelUint32 priority, bool withPriority, bool withUseCandidate,
                        bool withRole, KelStunEndpointRequestStatus *status) {
    KEL_ASSERT(info->type == KEL_ICE_STUN_NoRequest);
    *status = KEL_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    KelAllocator *allocator = stream->allocator;
    KelStunMessage m;
    if (KelStunMessageConstruct(&m, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_Request, allocator) == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct STUN binding request");
        return false;
    }
    bool ok = true;
    if (username != nullptr) {
        ok = AddBuilt(&m,
                      [&](KelStunAttribute *a) {
                          return KelStunAttributeConstructUsername(a, KelStringGetCStr(username), username->length,
                                                                   allocator);
                      },
                      "Could not construct STUN USERNAME attribute", "Could not add STUN USERNAME attribute to message");
    }
    if (ok && withPriority) {
        ok = AddBuilt(&m, [&](KelStunAttribute *a) { return KelStunAttributeConstructPriority(a, priority, allocator); },
                      "Could not construct STUN PRIORITY attribute", "Could not add STUN PRIORITY attribute to message");
    }
    if (ok && withUseCandidate) {
        ok = AddBuilt(&m, [&](KelStunAttribute *a) { return KelStunAttributeConstructUseCandidate(a, allocator); },
                      "Could not construct STUN USE-CANDIDATE attribute",
                      "Could not add STUN USE-CANDIDATE attribute to message");
    }
    if (ok && withRole) {
        // The session's tie-breaker goes out under either role. If both agents claim the same
        // role, ICE compares these values to decide who must switch.
        KelUint64 tb = SessionOf(stream)->tieBreaker;
        ok = stream->controlling
                 ? AddBuilt(&m, [&](KelStunAttribute *a) { return KelStunAttributeConstructIceControlling(a, tb, allocator); },
                            "Could not construct STUN ICE-CONTROLLING attribute",
                            "Could not add STUN ICE role attribute to message")
                 : AddBuilt(&m, [&](KelStunAttribute *a) { return KelStunAttributeConstructIceControlled(a, tb, allocator); },
                            "Could not construct STUN ICE-CONTROLLED attribute",
                            "Could not add STUN ICE role attribute to message");
    }
    if (ok && !Seal(&m, key, allocator)) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not add STUN MESSAGE-INTEGRITY attribute to message");
        ok = false;
    }
    if (ok) {
        // Transaction ID and kind are recorded before the send, because info goes along with the
        // request and ResponseReceived and StunRequestFailed choose their branch by the kind. A
        // failed send releases the slot again, so the next request can use it.
        KelDataBufferAssign(&info->transaction, KelStunMessageGetTransactionId(&m));
        info->type = kind;
        // An empty key is passed as null with length 0, in line with Seal, which adds no integrity
        // attribute for it.
        const char *k = key != nullptr && key->length != 0 ? KelStringGetCStr(key) : nullptr;
        ok = KelStunEndpointSendRequest(endpoint, &m, connection, k, k != nullptr ? key->length : 0, info, status);
        if (!ok) {
            RequestInfoRelease(info);
        }
    }
    KelStunMessageDestruct(&m);
    return ok;
}

// Creates a pair, puts it into the component's check list and gives it a first state; nothing is
// sent here. Local and remote must belong to the same component. Null means the list was full or
// something could not be built, and then no part of the pair remains. After success the check list
// holds the pair, and DestroyPair is the counterpart that frees it.
KelIceCandidatePair *AddCheck(KelIceLocalCandidate *local, KelIceMediaStream *stream, KelIceRemoteCandidate *remote,
                              bool triggered) {
    KEL_ASSERT(remote->componentNum == local->componentNum);
    KelIceComponent *component = ComponentOf(stream, local->componentNum);
    KelIceMultimediaSession *session = SessionOf(stream);
    if (KelVectorSize(&component->checkList.checks) >= kelIceMaxChecksPerComponent) {
        KEL_LOG_INFO(kelIceLogCategory, "Check list of component %lu of stream %p is full (%lu checks)",
                     static_cast<unsigned long>(local->componentNum), static_cast<void *>(stream),
                     static_cast<unsigned long>(kelIceMaxChecksPerComponent));
        return nullptr;
    }
    auto *p = NewRecord<KelIceCandidatePair>(stream->allocator);
    if (p == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct ICE candidate pair");
        return nullptr;
    }
    // Guard, framer and timer are built in that order, each one only if the one before it
    // succeeded. When the timer flag is false, the other two flags tell exactly which parts have
    // to be undone.
    bool guard = KelCallbackGuardConstruct(&p->connectionInfo.cbGuard, stream->allocator) != nullptr;
    bool framer = guard && KelRtpStreamFramerConstruct(&p->framer, true, stream->allocator) != nullptr;
    bool timer = framer && KelTimerConstruct(&p->keepaliveTimer, CandidatePairKeepalive, p, session->timerManager) !=
                               nullptr;
    if (!timer) {
        if (framer) {
            KelRtpStreamFramerDestruct(&p->framer);
        }
        if (guard) {
            KelCallbackGuardDestruct(&p->connectionInfo.cbGuard);
        }
        FreeRecord(stream->allocator, p);
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct ICE candidate pair");
        return nullptr;
    }
    p->priority = CalcPairPriority(stream, local, remote);
    // The pair starts in InvalidState and gets its real state through ChangeCheckState at the end,
    // after it has joined the list and all its pointers are set.
    p->state = KEL_ICE_CHECK_InvalidState;
    // Infinite means no check has been timed yet; MaybeStartNominationTimer passes over this
    // value.
    p->checkTime = KEL_TIME_INFINITE;
    p->localCandidate = local;
    p->remoteCandidate = remote;
    p->component = component;
    p->requestInfo.candPair = p;
    p->connectionInfo.candPair = p;
    if (!KelVectorPushBack(&component->checkList.checks, &p)) {
        KelTimerDestruct(&p->keepaliveTimer);
        KelRtpStreamFramerDestruct(&p->framer);
        KelCallbackGuardDestruct(&p->connectionInfo.cbGuard);
        FreeRecord(stream->allocator, p);
        KEL_LOG_ERROR(kelIceLogCategory, "Could not insert ICE candidate pair into check list");
        return nullptr;
    }
    ++component->checkList.numChecks;
    KelIceCheckState state = KEL_ICE_CHECK_Frozen;
    const KelString *lf = KelTransportAddressGetFoundation(&local->address);
    const KelString *rf = KelTransportAddressGetFoundation(&remote->address);
    if (triggered) {
        // A triggered check that arrives after completion, or after the component has its selected
        // pair, is recorded as Failed so that it does not run. If the remote address is still
        // Pending, the pair is held as Pending, and otherwise it may start at once, without the
        // freezing rules for ordinary pairs.
        if (stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_Completed ||
            component->selected != nullptr) {
            state = KEL_ICE_CHECK_Failed;
        } else if (KelTransportAddressGetState(&remote->address) == KEL_TRANSPORT_ADDRESS_STATE_Pending) {
            state = KEL_ICE_CHECK_Pending;
        } else {
            state = KEL_ICE_CHECK_Waiting;
        }
    } else if (rf != nullptr && lf != nullptr &&
               KelIceMultimediaSessionStreamIsFirstWithCheckFoundation(session, stream, lf, rf)) {
        // The first stream with this foundation pair may check it, but within the stream just the
        // lowest component does so at first. If component 1 has a pair with foundations 1 and 7, a
        // pair with 1 and 7 in component 2 starts Frozen, and UnfreezeCheckFoundation releases it
        // after the nomination in component 1 succeeds. Pairs lacking a foundation also start
        // Frozen.
        state = KEL_ICE_CHECK_Waiting;
        if (local->componentNum >= 2 && KelStringGetCStr(rf)[0] != '!') {
            for (KelUint32 n = 1; n < local->componentNum && state == KEL_ICE_CHECK_Waiting; ++n) {
                KelIceComponent *lower = ComponentOf(stream, n);
                for (KelSizeT i = 0; i < KelVectorSize(&lower->checkList.checks); ++i) {
                    KelIceCandidatePair *q = *KelVectorAt(&lower->checkList.checks, i);
                    if (StringsEqual(KelTransportAddressGetFoundation(&q->localCandidate->address), lf) &&
                        KelTransportAddressGetFoundation(&q->remoteCandidate->address) != nullptr &&
                        StringsEqual(KelTransportAddressGetFoundation(&q->remoteCandidate->address), rf)) {
                        state = KEL_ICE_CHECK_Frozen;
                        break;
                    }
                }
            }
        }
    }
    ChangeCheckState(p, state);
    return p;
}

// Callbacks are stopped before the connection is closed, so closing it does not lead back into a
// pair that is going away. The null test and the reset make a second call harmless to the
// connection.
void ClosePeerConnection(KelIceCandidatePair *p) {
    KelCallbackGuardStopCallbacks(&p->connectionInfo.cbGuard);
    if (p->remotePeerConnection != nullptr) {
        KelStunEndpointCloseConnection(p->localCandidate->stunEndpoint, p->remotePeerConnection);
        p->remotePeerConnection = nullptr;
    }
}

// The connection goes first because it was opened with the pair's framer and connectionInfo;
// freeing those earlier would leave it with dangling pointers. The caller must already have taken
// the pair out of its list, or must be discarding that list.
void DestroyPair(KelIceMediaStream *stream, KelIceCandidatePair *p) {
    ClosePeerConnection(p);
    KelTimerDestruct(&p->keepaliveTimer);
    KelRtpStreamFramerDestruct(&p->framer);
    KelCallbackGuardDestruct(&p->connectionInfo.cbGuard);
    KelDataBufferDestruct(&p->requestInfo.transaction);
    FreeRecord(stream->allocator, p);
}

// Ends the pair's activity but keeps the record: the keepalive timer is stopped, an outstanding
// request is cancelled and the connection is marked closed. If the endpoint reports that it could
// not stop the request, the matching failure handler is run from here, so the request slot is
// released and the state settled all the same.
void CandidatePairStop(KelIceCandidatePair *p) {
    KelIceMediaStream *stream = p->component->stream;
    KelTimerStop(&p->keepaliveTimer);
    KelIceStunRequestType kind = p->requestInfo.type;
    if (kind == KEL_ICE_STUN_ConnectivityCheck || kind == KEL_ICE_STUN_Nomination) {
        // The ID is copied because the failure handlers release requestInfo, which holds the
        // original.
        KelDataBuffer id;
        KelDataBufferConstructCopy(&id, &p->requestInfo.transaction);
        if (!KelStunEndpointStopRequest(p->localCandidate->stunEndpoint, &id)) {
            if (kind == KEL_ICE_STUN_Nomination) {
                NominationFailed(KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped, stream, p);
            } else {
                ConnectivityCheckFailed(KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped, stream, p);
            }
        }
        KelDataBufferDestruct(&id);
    }
    MarkConnectionClosed(&p->connectionInfo);
}

}  // namespace kelicestream

namespace {

// Destination of a check: an IPv6 link-local remote without scope takes the
// local link-local scope.
bool IsLinkLocalV6(const KelSocketAddress *sa) {
    // Matches fe80::/10, meaning a first byte of 0xfe and a second byte whose top two bits are 10.
    // So fe80 to febf match (0xbf & 0xc0 is 0x80), while fec0 does not (0xc0 & 0xc0 is 0xc0).
    return KelIpAddressGetFamily(&sa->ip) == KEL_IPADDRESSFAMILY_IPV6 && sa->ip.address[0] == 0xfe &&
           (sa->ip.address[1] & 0xc0) == 0x80;
}

}  // namespace

namespace kelicestream {

// Returns the address to connect to. It is normally the remote itself; scratch is filled only when
// both ends are IPv6 link-local, the local one has a scope and the remote has none. A local
// fe80::1 with scope 4 and a remote fe80::2 with scope 0 give a copy of the remote with scope 4.
// If usedScratch is true, the caller must destruct scratch after use. Null means the copy failed
// and there is nothing to destruct.
const KelTransportAddress *GetDestTransportAddress(const KelTransportAddress *local, const KelTransportAddress *remote,
                                                   KelTransportAddress *scratch, bool *usedScratch) {
    *usedScratch = false;
    const KelSocketAddress *l = KelTransportAddressGetAddress(local);
    const KelSocketAddress *r = KelTransportAddressGetAddress(remote);
    if (l != nullptr && r != nullptr && IsLinkLocalV6(l) && l->scopeId != 0 && IsLinkLocalV6(r) && r->scopeId == 0) {
        if (KelTransportAddressConstructCopy(scratch, remote) == nullptr) {
            return nullptr;
        }
        KelSocketAddress sa = *r;
        sa.scopeId = l->scopeId;
        KelTransportAddressSetAddress(scratch, &sa);
        *usedScratch = true;
        return scratch;
    }
    return remote;
}

// ICE puts the receiver's fragment first: remote "abcd" and local "wxyz" give "abcd:wxyz". After
// true the caller has to destruct the string.
bool MakeCheckUsername(KelIceMediaStream *stream, KelString *username) {
    return KelStringConstructFormatted(username, stream->allocator, "%s:%s",
                                       KelStringGetCStr(&stream->remoteUsernameFragment),
                                       KelStringGetCStr(&SessionOf(stream)->localUsernameFragment)) != nullptr;
}

// A check carries the priority its sender would give a peer-reflexive candidate on this base, and
// not the priority of the host itself. If the check reveals a new address, the peer adopts this
// value for it.
KelUint32 PeerReflexivePriority(KelIceMediaStream *stream, const KelIceLocalCandidate *local) {
    return CandidatePriority(stream, typePrefPeerReflexive, local, 0);
}

unsigned long Cn(const KelIceCandidatePair *p) { return static_cast<unsigned long>(p->localCandidate->componentNum); }

const char *Lf(const KelIceCandidatePair *p) { return Fnd(&p->localCandidate->address); }

const char *Rf(const KelIceCandidatePair *p) { return Fnd(&p->remoteCandidate->address); }

// Second half of a check, run once the connection is up: it sends the Binding request and leaves
// the pair in progress until the answer or a failure arrives. A username or request that cannot be
// made or sent fails the pair straight away. USE-CANDIDATE is left out, so a successful check does
// not nominate the pair; MaybeNominateBestValidCheck decides that later.
void CompleteConnectivityCheck(KelIceMediaStream *stream, KelIceCandidatePair *p) {
    p->connectionInfo.connected = true;
    KelString username;
    if (!MakeCheckUsername(stream, &username)) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct ICE username for connectivity check %s/%s of component %lu of stream %p",
                      Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
        FailPair(p);
        return;
    }
    KelStunEndpointRequestStatus status;
    bool sent = SendBindingRequest(p->localCandidate->stunEndpoint, stream, p->remotePeerConnection, &p->requestInfo,
                                   KEL_ICE_STUN_ConnectivityCheck, &username, &stream->remotePassword,
                                   PeerReflexivePriority(stream, p->localCandidate), true, false, true, &status);
    KelStringDestruct(&username);
    if (sent) {
        // The role claimed in this request is remembered, because stream->controlling may change
        // before the answer comes. A role-conflict answer is judged against this value.
        p->sentControlling = stream->controlling;
        AddrText l(&p->localCandidate->address);
        AddrText r(&p->remoteCandidate->address);
        KEL_LOG_DEBUG(kelIceLogCategory, "Started ICE connectivity check %s/%s (%s/%s, priority 0x%x/0x%x) of component %lu of stream %p [%s]",
                      Lf(p), Rf(p), l.c(), r.c(), static_cast<unsigned>(Prio(&p->localCandidate->address)),
                      static_cast<unsigned>(Prio(&p->remoteCandidate->address)), Cn(p), static_cast<void *>(stream),
                      stream->controlling ? "controlling" : "controlled");
        return;
    }
    if (status == KEL_STUN_ENDPOINT_REQUEST_STATUS_NetworkError) {
        KEL_LOG_INFO(kelIceLogCategory, "Could not send binding request to ICE peer for connectivity check %s/%s of component %lu of stream %p: network error",
                     Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
    } else {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not send binding request to ICE peer for connectivity check %s/%s of component %lu of stream %p: status %d",
                      Lf(p), Rf(p), Cn(p), static_cast<void *>(stream), static_cast<int>(status));
    }
    FailPair(p);
}

// First half of a check: opens a connection, or reuses the one the pair has, and sends the request
// if it is already up. The local candidate must be a host, since its own endpoint is used. A pair
// whose connection was closed earlier is failed instead of being opened again.
void StartConnectivityCheck(KelIceMediaStream *stream, KelIceCandidatePair *p) {
    KEL_ASSERT(IsHost(p->localCandidate));
    if (p->connectionInfo.type == KEL_ICE_CONNECTION_ClosedConnection) {
        ChangeCheckState(p, KEL_ICE_CHECK_Failed);
        KEL_LOG_INFO(kelIceLogCategory, "Not starting connectivity check %s/%s of component %lu of stream %p: connection already closed",
                     Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
        return;
    }
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CONNECTED;
    if (p->connectionInfo.type == KEL_ICE_CONNECTION_NoConnection || p->remotePeerConnection == nullptr) {
        // The type is set before the open call, which receives connectionInfo, so the connection
        // is known as a connectivity check from the start.
        p->connectionInfo.type = KEL_ICE_CONNECTION_ConnectivityCheck;
        p->connectionInfo.candPair = p;
        KelTransportAddress scratch;
        bool usedScratch = false;
        const KelTransportAddress *dest =
            GetDestTransportAddress(&p->localCandidate->address, &p->remoteCandidate->address, &scratch, &usedScratch);
        if (dest == nullptr) {
            KEL_LOG_ERROR(kelIceLogCategory, "Could not get destination transport address (to set scope ID) for connectivity check %s/%s of component %lu of stream %p",
                          Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
            ChangeCheckState(p, KEL_ICE_CHECK_Failed);
            return;
        }
        p->remotePeerConnection = KelStunEndpointOpenConnection(p->localCandidate->stunEndpoint, dest,
                                                                KelRtpStreamFramerGetStreamFramer(&p->framer),
                                                                &p->connectionInfo, &status);
        if (usedScratch) {
            KelTransportAddressDestruct(&scratch);
        }
        if (p->remotePeerConnection == nullptr) {
            KEL_LOG_ERROR(kelIceLogCategory, "Could not open connection to ICE Peer for connectivity check %s/%s of component %lu of stream %p",
                          Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
            ChangeCheckState(p, KEL_ICE_CHECK_Failed);
            return;
        }
        if (p->component->havePrecedence) {
            KelTransportConnectionSetPrecedence(KelStunConnectionGetTransportConnection(p->remotePeerConnection),
                                                p->component->precedence);
        }
    } else {
        // An existing connection is reused, for instance when a role conflict sent the pair back
        // to Waiting. Its present status then decides whether the request can go out now.
        status = KelTransportConnectionGetStatus(KelStunConnectionGetTransportConnection(p->remotePeerConnection));
    }
    // The pair must be InProgress before the request is sent, because
    // ConnectivityCheckResponseReceived drops answers for a pair in another state. The start time
    // is stored with it and is replaced by the duration on success.
    ChangeCheckState(p, KEL_ICE_CHECK_InProgress);
    p->checkTime = KelTimeGetCurrentMonotonicTime();
    if (status == KEL_CONNECTIONSTATUS_CONNECTED) {
        CompleteConnectivityCheck(stream, p);
    } else if (status == KEL_CONNECTIONSTATUS_INPROGRESS) {
        // Nothing is sent yet; the pair stays InProgress while the connection is being set up.
        KEL_LOG_DEBUG(kelIceLogCategory, "Connection in progress to ICE Peer for connectivity check %s/%s of component %lu of stream %p",
                      Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
    } else {
        FailPair(p);
        KEL_LOG_INFO(kelIceLogCategory, "Connection failed to ICE Peer for connectivity check %s/%s of component %lu of stream %p",
                     Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
    }
}

}  // namespace kelicestream

namespace {

// Finds the valid local candidate of a component with this transport and address. Candidates in
// other states are passed over, which BindingRequestResponseReceived relies on so as not to find
// the candidate it is working on.
KelIceLocalCandidate *FindLocalCandidate(KelTransport *t, KelIceMediaStream *stream, const KelSocketAddress *sa,
                                         KelUint32 componentNum) {
    KelIceLocalCandidateList *l = &ComponentOf(stream, componentNum)->localCandidateList;
    for (KelSizeT i = 0; i < KelVectorSize(&l->candidates); ++i) {
        KelIceLocalCandidate *c = *KelVectorAt(&l->candidates, i);
        if (KelTransportAddressGetState(&c->address) == KEL_TRANSPORT_ADDRESS_STATE_Valid &&
            TransportsMatch(KelTransportAddressGetTransport(&c->address), t) &&
            SameSocketAddress(KelTransportAddressGetAddress(&c->address), sa)) {
            return c;
        }
    }
    return nullptr;
}

// Records a working path: the local candidate as the peer sees it, the remote, and the base pair
// that carries the traffic. The priority is that of the base pair. If the record cannot be stored
// it is freed, the counter stays unchanged and null is returned.
KelIceValidPair *AddValid(KelIceLocalCandidate *local, KelIceMediaStream *stream, KelIceRemoteCandidate *remote,
                          KelIceCandidatePair *base) {
    KelIceComponent *component = ComponentOf(stream, local->componentNum);
    auto *v = NewRecord<KelIceValidPair>(stream->allocator);
    if (v == nullptr || !KelVectorPushBack(&component->validList.checks, &v)) {
        if (v != nullptr) {
            FreeRecord(stream->allocator, v);
        }
        KEL_LOG_ERROR(kelIceLogCategory, "Could not insert ICE valid pair into valid list");
        return nullptr;
    }
    v->priority = base->priority;
    v->basePair = base;
    v->localCandidate = local;
    v->remoteCandidate = remote;
    ++component->validList.numChecks;
    return v;
}

}  // namespace

namespace kelicestream {

// Keeps one flagged candidate per slot. The old flag is cleared before the new one is set, so
// passing the candidate that already holds the slot leaves it flagged. The overload below does the
// same for remote candidates.
void SetDefaultFlag(KelIceLocalCandidate **slot, KelIceLocalCandidate *c) {
    if (*slot != nullptr) {
        KelTransportAddressSetDefault(&(*slot)->address, false);
    }
    *slot = c;
    KelTransportAddressSetDefault(&c->address, true);
}

void SetDefaultFlag(KelIceRemoteCandidate **slot, KelIceRemoteCandidate *c) {
    if (*slot != nullptr) {
        KelTransportAddressSetDefault(&(*slot)->address, false);
    }
    *slot = c;
    KelTransportAddressSetDefault(&c->address, true);
}

// Makes a nominated pair the component's selected one. An earlier selection survives if its
// priority is higher: with 500 selected, a nomination of 400 is ignored, while one of 500 or 600
// replaces it. The replaced pair goes back to Confirmed, as its path still works. The pair must
// already have its validPair, which is read without a test.
void SelectNominatedPair(KelIceMediaStream *stream, KelIceCandidatePair *p) {
    KelIceComponent *component = p->component;
    KelIceCandidatePair *old = component->selected;
    if (old == p) {
        return;
    }
    if (old != nullptr && old->priority > p->priority) {
        return;
    }
    if (old != nullptr) {
        ChangeCheckState(old, KEL_ICE_CHECK_Confirmed);
    }
    ChangeCheckState(p, KEL_ICE_CHECK_Selected);
    // The defaults follow the selection. The local default comes from the valid pair, so it is the
    // address the peer sees, which may differ from the host that sends.
    SetDefaultFlag(&component->localCandidateList.defaultCandidate, p->validPair->localCandidate);
    SetDefaultFlag(&component->remoteCandidateList.defaultCandidate, p->remoteCandidate);
    KelIceValidPair *v = p->validPair;
    AddrText vl(&v->localCandidate->address);
    AddrText vr(&v->remoteCandidate->address);
    AddrText bl(&p->localCandidate->address);
    AddrText br(&p->remoteCandidate->address);
    KEL_LOG_DEBUG(kelIceLogCategory, "Nominated pair %s/%s (%s/%s, priority 0x%x/0x%x, base %s/%s: %s/%s) of component %lu of stream %p selected",
                  Fnd(&v->localCandidate->address), Fnd(&v->remoteCandidate->address), vl.c(), vr.c(),
                  static_cast<unsigned>(Prio(&v->localCandidate->address)),
                  static_cast<unsigned>(Prio(&v->remoteCandidate->address)), Lf(p), Rf(p), bl.c(), br.c(), Cn(p),
                  static_cast<void *>(stream));
    // With a pair selected, checks of this component that have no result yet are no longer needed.
    // Pairs already confirmed are not touched.
    StopComponentChecks(stream, component);
}

// Finishes the path without ICE: the connection itself is the proof, so a valid pair is recorded
// and selected without any STUN exchange. Its local side is the component's default candidate if
// there is one, while p stays the base that carries the traffic. A component that already has a
// selected pair keeps it.
bool CompleteDefaultCandidatesForComponent(KelIceMediaStream *stream, KelIceCandidatePair *p) {
    KelIceComponent *component = p->component;
    p->connectionInfo.connected = false;
    KelIceValidPair *v = AddValid(component->localCandidateList.defaultCandidate != nullptr
                                      ? component->localCandidateList.defaultCandidate
                                      : p->localCandidate,
                                  stream, p->remoteCandidate, p);
    if (v == nullptr) {
        ChangeCheckState(p, KEL_ICE_CHECK_Failed);
        return false;
    }
    p->validPair = v;
    KEL_LOG_DEBUG(kelIceLogCategory, "Established connection to ICE Peer for default-candidate pair of component %lu of stream %p",
                  Cn(p), static_cast<void *>(stream));
    if (component->selected == nullptr) {
        ChangeCheckState(p, KEL_ICE_CHECK_Selected);
    }
    return true;
}

}  // namespace kelicestream

namespace {

// The mapped address of a success response; false (with the reason logged)
// for anything else.
bool ParseBindingResponse(KelStunMessage *m, KelSocketAddress *mapped) {
    // Runs three tests in turn: the method must be Binding, the class must be success, and the
    // attributes must yield a mapped address. The address may have been written even if the result
    // is false, so callers use it only after true.
    if (KelStunMessageGetMethod(m) != KEL_STUN_METHOD_Binding) {
        KEL_LOG_WARNING(kelIceLogCategory, "Received response not a binding response");
        return false;
    }
    KelUint16 cls = KelStunMessageGetClass(m);
    if (cls == KEL_STUN_MESSAGE_CLASS_ErrorResponse) {
        const KelStunAttribute *a = KelStunMessageFindAttribute(m, KEL_STUN_ATTRIBUTE_ErrorCode);
        const KelStunError *e = a != nullptr ? KelStunAttributeGetErrorCode(a) : nullptr;
        if (e != nullptr) {
            const KelDataBuffer *reason = KelStunErrorGetReason(e);
            KEL_LOG_WARNING(kelIceLogCategory, "Received STUN error response: %d %.*s.", KelStunErrorGetCode(e),
                            static_cast<int>(KelDataBufferGetLength(reason)),
                            reinterpret_cast<const char *>(KelDataBufferGetDataConst(reason)));
        } else {
            KEL_LOG_WARNING(kelIceLogCategory, "Received STUN error response with no error code attribute");
        }
        return false;
    }
    if (cls != KEL_STUN_MESSAGE_CLASS_SuccessResponse) {
        KEL_LOG_WARNING(kelIceLogCategory, "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
                        cls);
        return false;
    }
    bool have = false;
    KelVector_KelStunAttribute *attributes = KelStunMessageGetAttributes(m);
    for (KelSizeT i = 0; i < KelVectorSize(attributes); ++i) {
        const KelStunAttribute *a = KelVectorAt(attributes, i);
        KelUint16 t = KelStunAttributeGetType(a);
        switch (t) {
        // Attributes in this group are tolerated and ignored. Without these cases, a type that is
        // not optional would reach the default branch and reject an otherwise usable response.
        case 2:
        case 3:
        case 4:
        case 5:
        // Attributes a request carries; some peers (libnice) echo USERNAME
        // in their responses.
        case KEL_STUN_ATTRIBUTE_Username:
        case KEL_STUN_ATTRIBUTE_Priority:
        case KEL_STUN_ATTRIBUTE_UseCandidate:
        case KEL_STUN_ATTRIBUTE_MessageIntegrity:
        case KEL_STUN_ATTRIBUTE_UnknownAttributes:
            break;
        case KEL_STUN_ATTRIBUTE_MappedAddress:
        case KEL_STUN_ATTRIBUTE_XorMappedAddress: {
            const KelSocketAddress *sa = KelStunAttributeGetTransportAddress(a);
            if (sa == nullptr) {
                return false;
            }
            // A repeated mapped address is just logged, and the last one in the message wins.
            if (have) {
                KEL_LOG_WARNING(kelIceLogCategory, "Received response had multiple mapped addresses");
            }
            *mapped = *sa;
            have = true;
            break;
        }
        default:
            // STUN divides attribute types into those a receiver may ignore and those it must
            // understand. An unknown type of the second kind makes the whole response unusable.
            if (!KelStunAttributeTypeIsOptional(t)) {
                KEL_LOG_WARNING(kelIceLogCategory, "Received binding response included unsupported non-optional attribute 0x%04x",
                                t);
                return false;
            }
        }
    }
    if (!have) {
        KEL_LOG_WARNING(kelIceLogCategory, "Received response did not contain a mapped addresses");
    }
    return have;
}

}  // namespace

namespace kelicestream {

// Fetches the remote address of a connection. After true the caller must destruct out. After false
// there is nothing to destruct, as an entry without a socket address is released here.
bool SourceOf(KelStunConnection *c, KelTransportAddress *out) {
    if (c == nullptr || !KelTransportConnectionGetRemoteAddress(KelStunConnectionGetTransportConnection(c), out)) {
        return false;
    }
    if (KelTransportAddressGetAddress(out) == nullptr) {
        KelTransportAddressDestruct(out);
        return false;
    }
    return true;
}

}  // namespace kelicestream

namespace {

// Creates the candidate for an address that the peer saw and that matches no known local
// candidate, which happens behind an address translator. It takes component, transport, connection
// mode and address index from the host it was sent from. Null means it could not be built or
// added.
KelIceLocalCandidate *AddLocalPeerReflexiveCandidate(KelIceMediaStream *stream, KelIceCandidatePair *p,
                                                     const KelSocketAddress *mapped) {
    KelIceLocalCandidate *base = p->localCandidate;
    KelString foundation;
    // The foundation joins the address index of the base with the remote foundation, so index 2
    // and remote foundation "7" give "P2-7". Candidates found from the same base through the same
    // remote foundation therefore share one.
    if (KelStringConstructFormatted(&foundation, stream->allocator, "P%lu-%s",
                                    static_cast<unsigned long>(base->addressIndex), Rf(p)) == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct foundation for ICE peer-reflexive candidate");
        return nullptr;
    }
    KelTransportAddress address;
    if (!SetCandidateFoundation(KelTransportAddressConstructFromSocketAddress(
                                    &address, KelTransportAddressGetTransport(&base->address), mapped),
                                &foundation, stream->allocator, "peer-reflexive")) {
        return nullptr;
    }
    const KelTransportAddressConnectionMode *mode = ModeOf(&base->address);
    if (mode != nullptr) {
        KelTransportAddressSetConnectionMode(&address, *mode);
    }
    KelTransportAddressSetPriority(&address, PeerReflexivePriority(stream, base));
    KelTransportAddressSetType(&address, KEL_TRANSPORT_ADDRESS_TYPE_PeerReflexive);
    KelTransportAddressSetState(&address, KEL_TRANSPORT_ADDRESS_STATE_Valid);
    KelTransportAddressSetDefault(&address, false);
    KelTransportAddressSetRelatedAddress(&address, KelTransportAddressGetAddress(&base->address));
    KelIceLocalCandidate *c = AddLocalCandidate(&address, stream, base->componentNum, base->fromDefaultAddress);
    KelTransportAddressDestruct(&address);
    if (c == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not insert ICE peer-reflexive candidate into candidate list");
        return nullptr;
    }
    // The base link is needed because such a candidate is just an outside view of the host:
    // sending and stopping still go through the base's endpoint.
    c->base = base;
    c->candPair = p;
    c->addressIndex = base->addressIndex;
    return c;
}

// Judges the answer to a connectivity check. It verifies the local candidate and the sender, deals
// with a role conflict, turns the mapped address into a local candidate, and then records the
// valid pair. The ok flag carries a failure past the remaining steps to the one place that fails
// the pair. Pairs that have failed or are no longer InProgress are left alone.
void ConnectivityCheckResponseReceived(KelIceMediaStream *stream, KelIceCandidatePair *p, KelStunMessage *m,
                                       KelStunConnection *connection) {
    if (p->state == KEL_ICE_CHECK_Failed) {
        return;
    }
    if (p->state != KEL_ICE_CHECK_InProgress || p->validPair != nullptr) {
        // A stale answer (the pair moved on meanwhile) changes nothing.
        return;
    }
    KelIceLocalCandidate *local = p->localCandidate;
    bool ok = true;
    KelSocketAddress mapped{};
    if (KelTransportAddressGetState(&local->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid) {
        KEL_LOG_INFO(kelIceLogCategory, "Not processing ICE connectivity check response %s/%s of component %lu of stream %p: local candidate is in state %s",
                     Lf(p), Rf(p), Cn(p), static_cast<void *>(stream),
                     CandidateStateText(KelTransportAddressGetState(&local->address)));
        ok = false;
    }
    if (ok) {
        KelTransportAddress source;
        if (!SourceOf(connection, &source)) {
            KEL_LOG_ERROR(kelIceLogCategory, "Could not get remote address for ICE connectivity check response");
            ok = false;
        } else {
            // ICE demands a symmetric path: an answer from an address other than the one the
            // request was sent to does not prove that the pair works, so the check fails.
            if (!SameSocketAddress(KelTransportAddressGetAddress(&source),
                                   KelTransportAddressGetAddress(&p->remoteCandidate->address))) {
                KEL_LOG_ERROR(kelIceLogCategory, "Source of connectivity check response does not match destination of request");
                ok = false;
            }
            KelTransportAddressDestruct(&source);
        }
    }
    if (ok && KelStunMessageGetClass(m) == KEL_STUN_MESSAGE_CLASS_ErrorResponse) {
        const KelStunAttribute *a = KelStunMessageFindAttribute(m, KEL_STUN_ATTRIBUTE_ErrorCode);
        const KelStunError *e = a != nullptr ? KelStunAttributeGetErrorCode(a) : nullptr;
        if (e != nullptr && KelStunErrorGetCode(e) == 487) {
            // The peer holds the role this check claimed and won the tie: take
            // the other role (unless an incoming check made us take it
            // already) and check the pair again (RFC 5245 7.1.3.1).
            if (stream->controlling == p->sentControlling) {
                stream->controlling = !p->sentControlling;
                KEL_LOG_DEBUG(kelIceLogCategory, "Role conflict: switching to %s role",
                              stream->controlling ? "controlling" : "controlled");
            }
            // Back in Waiting, the pair is picked up again by the pacing timer and sends a new
            // request with the new role. Its connection stays open for that.
            ChangeCheckState(p, KEL_ICE_CHECK_Waiting);
            return;
        }
    }
    ok = ok && ParseBindingResponse(m, &mapped);
    KelIceLocalCandidate *validLocal = nullptr;
    if (ok) {
        // The mapped address decides the local side of the valid pair. If it equals the host
        // address there is no translation and the host is used. Otherwise a known valid candidate
        // with that address is taken, and if there is none a peer-reflexive candidate is created.
        if (SameSocketAddress(&mapped, KelTransportAddressGetAddress(&local->address))) {
            validLocal = local;
        } else {
            validLocal = FindLocalCandidate(KelTransportAddressGetTransport(&local->address), stream, &mapped,
                                            local->componentNum);
            if (validLocal == nullptr) {
                validLocal = AddLocalPeerReflexiveCandidate(stream, p, &mapped);
                if (validLocal == nullptr) {
                    KEL_LOG_ERROR(kelIceLogCategory, "Unable to add new peer-reflexive candidate");
                    ok = false;
                }
            }
        }
    }
    KelIceValidPair *v = nullptr;
    if (ok) {
        KelIceValidList *vl = &p->component->validList;
        // An equal valid pair may already be listed with this base; it is used again so that the
        // valid list and its counter do not grow by a duplicate.
        for (KelSizeT i = 0; i < KelVectorSize(&vl->checks) && v == nullptr; ++i) {
            KelIceValidPair *q = *KelVectorAt(&vl->checks, i);
            if (q->localCandidate == validLocal && q->remoteCandidate == p->remoteCandidate && q->basePair == p) {
                v = q;
            }
        }
        if (v == nullptr) {
            v = AddValid(validLocal, stream, p->remoteCandidate, p);
            ok = v != nullptr;
        }
    }
    if (!ok) {
        FailPair(p);
        KEL_LOG_DEBUG(kelIceLogCategory, "ICE connectivity check %s/%s of component %lu of stream %p failed", Lf(p), Rf(p),
                      Cn(p), static_cast<void *>(stream));
        return;
    }
    p->validPair = v;
    ChangeCheckState(p, KEL_ICE_CHECK_Confirmed);
    // The field changes its meaning here from start time to duration. A check begun at 5.000 s and
    // answered at 5.040 s leaves 40 ms, which MaybeStartNominationTimer uses to size its wait.
    KelTime took = KelTimeGetCurrentMonotonicTime() - p->checkTime;
    p->checkTime = took;
    // From now on the path must be kept open, so the keepalive runs even before the pair is
    // selected.
    KelTimerStart(&p->keepaliveTimer, SessionOf(stream)->keepaliveTimeInterval);
    AddrText l(&local->address);
    AddrText r(&p->remoteCandidate->address);
    KEL_LOG_DEBUG(kelIceLogCategory, "ICE connectivity check %s/%s (%s/%s, priority 0x%x/0x%x) of component %lu of stream %p successful (check took %lld.%03ld s)",
                  Lf(p), Rf(p), l.c(), r.c(), static_cast<unsigned>(Prio(&local->address)),
                  static_cast<unsigned>(Prio(&p->remoteCandidate->address)), Cn(p), static_cast<void *>(stream),
                  static_cast<long long>(took / 1000000000), static_cast<long>((took / 1000000) % 1000));
    // A nomination may have been noted on the pair before its own check succeeded. Selection needs
    // a valid pair, so it takes place now.
    if (p->nominated) {
        SelectNominatedPair(stream, p);
    }
}

bool EveryComponentHasValidPair(KelIceMediaStream *stream) {
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        if (ComponentOf(stream, n)->validList.numChecks == 0) {
            return false;
        }
    }
    return true;
}

// Concludes a nomination begun by StartNomination. The pair has to be Selecting still, so an
// answer that comes after the pair moved on has no effect. Success selects the pair and then lets
// checks with the same foundations proceed.
void NominationResponseReceived(KelIceMediaStream *stream, KelIceCandidatePair *p, KelStunMessage *m) {
    if (p->state != KEL_ICE_CHECK_Selecting || p->validPair == nullptr) {
        return;
    }
    KelIceValidPair *v = p->validPair;
    KelSocketAddress mapped{};
    bool ok = ParseBindingResponse(m, &mapped);
    // The nomination must confirm the same path as the first check. A different mapped address
    // means the peer now sees another source, so the recorded valid pair no longer describes the
    // path and the pair fails.
    if (ok && !SameSocketAddress(&mapped, KelTransportAddressGetAddress(&v->localCandidate->address))) {
        AddrText now(&mapped);
        AddrText before(&v->localCandidate->address);
        KEL_LOG_WARNING(kelIceLogCategory, "Mapped address %s in nomination response does not match previous mapped address %s for connectivity check %s/%s of component %lu of stream %p",
                        now.c(), before.c(), Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
        ok = false;
    }
    if (!ok) {
        FailPair(p);
        KEL_LOG_DEBUG(kelIceLogCategory, "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p failed",
                      Fnd(&v->localCandidate->address), Fnd(&v->remoteCandidate->address), Lf(p), Rf(p), Cn(p),
                      static_cast<void *>(stream));
        return;
    }
    SelectNominatedPair(stream, p);
    KEL_LOG_DEBUG(kelIceLogCategory, "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p successful",
                  Fnd(&v->localCandidate->address), Fnd(&v->remoteCandidate->address), Lf(p), Rf(p), Cn(p),
                  static_cast<void *>(stream));
    const KelString *lf = KelTransportAddressGetFoundation(&p->localCandidate->address);
    const KelString *rf = KelTransportAddressGetFoundation(&p->remoteCandidate->address);
    if (lf != nullptr && rf != nullptr) {
        // Matching pairs in this stream are released at once, since a path that worked for one
        // component will probably work for the others. Other streams are told only after each
        // component here has an entry in its valid list.
        KelIceMediaStreamUnfreezeCheckFoundation(stream, lf, rf);
        if (EveryComponentHasValidPair(stream)) {
            KelIceMultimediaSessionUnfreezeCheckFoundation(SessionOf(stream), stream, lf, rf);
        }
    }
}

}  // namespace

namespace kelicestream {

// Gives up a server-reflexive candidate: its address can no longer be offered, and its connection
// to the STUN server is marked closed.
void InvalidateServerReflexive(KelIceLocalCandidate *c) {
    ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Invalid, c, false);
    MarkConnectionClosed(&c->connectionInfo);
}

}  // namespace kelicestream

namespace {

void DoStunKeepalive(KelTimer *timer, void *userData);

// Handles the STUN server's answer during gathering. The candidate must still be Pending with its
// request in progress, which filters out late answers. A usable answer supplies the public
// address; the candidate then becomes Valid, or is dropped as a duplicate or because its keepalive
// cannot run.
void BindingRequestResponseReceived(KelIceMediaStream *stream, KelIceLocalCandidate *c, KelStunMessage *m) {
    if (KelTransportAddressGetState(&c->address) != KEL_TRANSPORT_ADDRESS_STATE_Pending || !c->inProgress) {
        return;
    }
    KelSocketAddress mapped{};
    unsigned long cn = static_cast<unsigned long>(c->componentNum);
    if (!ParseBindingResponse(m, &mapped)) {
        InvalidateServerReflexive(c);
        KEL_LOG_DEBUG(kelIceLogCategory, "ICE binding request for candidate %s of component %lu of stream %p failed",
                      Fnd(&c->address), cn, static_cast<void *>(stream));
        return;
    }
    KEL_LOG_DEBUG(kelIceLogCategory, "STUN binding request successful");
    KelTransportAddressSetAddress(&c->address, &mapped);
    // The candidate already carries the mapped address at this point but is still Pending, so
    // FindLocalCandidate does not return it and a hit is a different candidate.
    KelIceLocalCandidate *same = FindLocalCandidate(KelTransportAddressGetTransport(&c->address), stream, &mapped,
                                                    c->componentNum);
    // A mapped address equal to the base's address means there is no translation in between, so
    // the candidate would add nothing to the host.
    if (SameSocketAddress(&mapped, KelTransportAddressGetAddress(&c->base->address)) || same != nullptr) {
        if (same != nullptr && Prio(&same->address) < Prio(&c->address)) {
            ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Duplicate, same, false);
            MarkConnectionClosed(&c->connectionInfo);
        } else {
            ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Duplicate, c, false);
            MarkConnectionClosed(&c->connectionInfo);
        }
        KEL_LOG_DEBUG(kelIceLogCategory, "ICE binding request for candidate %s of component %lu of stream %p failed",
                      Fnd(&c->address), cn, static_cast<void *>(stream));
        return;
    }
    if (KelTimerConstruct(&c->keepaliveTimer, DoStunKeepalive, c, SessionOf(stream)->timerManager) == nullptr) {
        InvalidateServerReflexive(c);
        return;
    }
    // The flag records that the timer exists, not that it is running. It is set before the start
    // so that LocalServerReflexiveCandidateStop destructs the timer even if starting it fails.
    c->doingKeepAlive = true;
    if (!KelTimerStart(&c->keepaliveTimer, SessionOf(stream)->keepaliveTimeInterval)) {
        InvalidateServerReflexive(c);
        return;
    }
    // The candidate becomes Valid last, when its keepalive is running, because without keepalives
    // the mapping behind its address could expire unnoticed.
    ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Valid, c, false);
    KEL_LOG_DEBUG(kelIceLogCategory, "ICE binding request for candidate %s of component %lu of stream %p successful",
                  Fnd(&c->address), cn, static_cast<void *>(stream));
}

// Each good answer arms the timer for the next keepalive. DoStunKeepalive does not arm it itself,
// so one candidate has no more than one such request outstanding.
void BindingKeepaliveResponseReceived(KelIceMediaStream *stream, KelIceLocalCandidate *c, KelStunMessage *m) {
    if (KelTransportAddressGetState(&c->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid || !c->doingKeepAlive) {
        return;
    }
    KelSocketAddress mapped{};
    bool ok = ParseBindingResponse(m, &mapped);
    if (ok) {
        KEL_LOG_DEBUG(kelIceLogCategory, "STUN binding keepalive successful");
        // A changed mapped address means the translator has assigned a new one. Peers were given
        // the old address, so the candidate is invalidated instead of being updated.
        if (!SameSocketAddress(&mapped, KelTransportAddressGetAddress(&c->address))) {
            KEL_LOG_DEBUG(kelIceLogCategory, "STUN binding keepalive indicated changed address");
            ok = false;
        } else {
            ok = KelTimerStart(&c->keepaliveTimer, SessionOf(stream)->keepaliveTimeInterval);
        }
    }
    if (!ok) {
        InvalidateServerReflexive(c);
        KEL_LOG_DEBUG(kelIceLogCategory, "STUN keepalive for candidate %s of component %lu of stream %p failed",
                      Fnd(&c->address), static_cast<unsigned long>(c->componentNum), static_cast<void *>(stream));
    }
}

}  // namespace

namespace kelicestream {

// Stops the request, the server connection and the timer of a server-reflexive candidate, going
// through the endpoint of its base, which must therefore still exist. Each part is guarded by its
// own marker, which is reset afterwards, so a second call finds nothing to do.
void LocalServerReflexiveCandidateStop(KelIceLocalCandidate *c) {
    if (c->requestInfo.type == KEL_ICE_STUN_BindingRequest || c->requestInfo.type == KEL_ICE_STUN_BindingKeepalive) {
        KelDataBuffer id;
        KelDataBufferConstructCopy(&id, &c->requestInfo.transaction);
        KelStunEndpointStopRequest(c->base->stunEndpoint, &id);
        KelDataBufferDestruct(&id);
        RequestInfoRelease(&c->requestInfo);
    }
    if (c->stunServerConnection != nullptr) {
        // The type is switched before the close, so anything that looks at connectionInfo during
        // it, such as the test in DoStunKeepalive, already sees a closed connection.
        c->connectionInfo.type = KEL_ICE_CONNECTION_ClosedConnection;
        KelStunEndpointCloseConnection(c->base->stunEndpoint, c->stunServerConnection);
        c->connectionInfo.connected = false;
        c->stunServerConnection = nullptr;
    }
    if (c->doingKeepAlive) {
        KelTimerDestruct(&c->keepaliveTimer);
        c->doingKeepAlive = false;
    }
}

}  // namespace kelicestream

namespace {

// ---------------------------------------------------------------------------
// Request failures and keepalives
// ---------------------------------------------------------------------------

bool Stopped(KelStunEndpointRequestStatus r) { return r == KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped || r == 3; }

// Common end of a check without an answer, whether it timed out or was stopped. The slot is
// released first so the pair holds no stale request. A pair in InvalidState was closed by cleanup
// and must keep that state, so just its connection is marked.
void ConnectivityCheckFailed(KelStunEndpointRequestStatus reason, KelIceMediaStream *stream, KelIceCandidatePair *p) {
    RequestInfoRelease(&p->requestInfo);
    if (p->state == KEL_ICE_CHECK_InvalidState) {
        MarkConnectionClosed(&p->connectionInfo);
    } else {
        FailPair(p);
    }
    KEL_LOG_DEBUG(kelIceLogCategory, "ICE connectivity check %s/%s of component %lu of stream %p %s", Lf(p), Rf(p), Cn(p),
                  static_cast<void *>(stream), Stopped(reason) ? "stopped" : "failed");
}

void NominationFailed(KelStunEndpointRequestStatus, KelIceMediaStream *stream, KelIceCandidatePair *p) {
    RequestInfoRelease(&p->requestInfo);
    if (p->state == KEL_ICE_CHECK_InvalidState) {
        MarkConnectionClosed(&p->connectionInfo);
    } else {
        FailPair(p);
    }
    // The valid pair may be missing here, so the log falls back to empty text for its two
    // foundations.
    KelIceValidPair *v = p->validPair;
    KEL_LOG_DEBUG(kelIceLogCategory, "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p failed",
                  v != nullptr ? Fnd(&v->localCandidate->address) : "", v != nullptr ? Fnd(&v->remoteCandidate->address) : "",
                  Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
}

// Sends the periodic Binding request that holds the mapping for a server-reflexive candidate. Both
// guards, the stream's and then the connection's, are entered before any work and left in reverse
// order; if the second refuses, the first is left again. A request that cannot be sent invalidates
// the candidate, since the mapping can no longer be confirmed.
void DoStunKeepalive(KelTimer *, void *userData) {
    auto *c = static_cast<KelIceLocalCandidate *>(userData);
    KelIceMediaStream *stream = c->stream;
    if (!KelCallbackGuardEnterCallback(&stream->cbGuard)) {
        return;
    }
    if (!KelCallbackGuardEnterCallback(&c->connectionInfo.cbGuard)) {
        KelCallbackGuardLeaveCallback(&stream->cbGuard);
        return;
    }
    {
        Lock lock(SessionOf(stream)->mutex);
        // The slot test prevents a second request while one is outstanding, which
        // SendBindingRequest would meet with its assertion.
        if (c->connectionInfo.type != KEL_ICE_CONNECTION_ClosedConnection && c->stunServerConnection != nullptr &&
            c->requestInfo.type == KEL_ICE_STUN_NoRequest) {
            KelStunEndpointRequestStatus status;
            // A plain request to a STUN server carries no ICE credentials, priority or role, hence
            // the null username and key and the three false flags.
            if (!SendBindingRequest(c->base->stunEndpoint, stream, c->stunServerConnection, &c->requestInfo,
                                    KEL_ICE_STUN_BindingKeepalive, nullptr, nullptr, 0, false, false, false, &status)) {
                if (status == KEL_STUN_ENDPOINT_REQUEST_STATUS_NetworkError) {
                    KEL_LOG_INFO(kelIceLogCategory, "Could not send binding keepalive to STUN server: network error");
                } else {
                    KEL_LOG_ERROR(kelIceLogCategory, "Could not send binding keepalive to STUN server: status %d",
                                  static_cast<int>(status));
                }
                InvalidateServerReflexive(c);
            }
        }
    }
    KelCallbackGuardLeaveCallback(&c->connectionInfo.cbGuard);
    KelCallbackGuardLeaveCallback(&stream->cbGuard);
}

// Keeps a confirmed path open with Binding indications. An indication gets no answer, so it uses
// no request slot and a dead path is not noticed here. The timer is armed again after each run,
// even if sending failed, until the pair is closed or in InvalidState.
void CandidatePairKeepalive(KelTimer *, void *userData) {
    auto *p = static_cast<KelIceCandidatePair *>(userData);
    KelIceMediaStream *stream = p->component->stream;
    if (!KelCallbackGuardEnterCallback(&stream->cbGuard)) {
        return;
    }
    if (!KelCallbackGuardEnterCallback(&p->connectionInfo.cbGuard)) {
        KelCallbackGuardLeaveCallback(&stream->cbGuard);
        return;
    }
    {
        Lock lock(SessionOf(stream)->mutex);
        if (p->state != KEL_ICE_CHECK_InvalidState && p->connectionInfo.type != KEL_ICE_CONNECTION_ClosedConnection &&
            p->remotePeerConnection != nullptr) {
            // Other traffic keeps the path open just as well, so an indication goes out only after
            // a quiet interval. If data was sent during the first interval, the first tick sends
            // nothing and clears the flag; if the second interval is quiet, the second tick sends
            // one.
            if (!p->sentSinceKeepalive) {
                KelStunMessage m;
                if (KelStunMessageConstruct(&m, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_Indication,
                                            stream->allocator) == nullptr) {
                    KEL_LOG_ERROR(kelIceLogCategory, "Could not construct STUN binding indication");
                } else {
                    const KelSocketAddress *sa = KelTransportAddressGetAddress(&p->remoteCandidate->address);
                    bool ok = AddBuilt(&m,
                                       [&](KelStunAttribute *a) {
                                           return KelStunAttributeConstructXorMappedAddress(
                                               a, sa, KelStunMessageGetTransactionId(&m), stream->allocator);
                                       },
                                       "Could not construct STUN XOR-MAPPED-ADDRESS attribute",
                                       "Could not add STUN XOR-MAPPED-ADDRESS attribute to message");
                    // The null key makes Seal add just the FINGERPRINT.
                    if (ok && (!Seal(&m, nullptr, stream->allocator) ||
                               !KelStunEndpointSendIndication(p->localCandidate->stunEndpoint, &m,
                                                              p->remotePeerConnection))) {
                        KEL_LOG_ERROR(kelIceLogCategory, "Error sending STUN binding indication");
                    }
                    KelStunMessageDestruct(&m);
                }
            }
            p->sentSinceKeepalive = false;
            KelTimerStart(&p->keepaliveTimer, SessionOf(stream)->keepaliveTimeInterval);
        }
    }
    KelCallbackGuardLeaveCallback(&p->connectionInfo.cbGuard);
    KelCallbackGuardLeaveCallback(&stream->cbGuard);
}

}  // namespace

namespace kelicestream {

// Routes an answer by the kind of request stored in its slot. The kind is read before the slot is
// released, because releasing ends the request. The slot is freed before the handlers run, so a
// handler or the nomination after it can send a new request on the same pair. The candidate
// pointers in info are still read after the release.
void ResponseReceived(KelIceMediaStream *stream, KelIceRequestInfo *info, KelStunMessage *m,
                      KelStunConnection *connection, const Entry &entry) {
    KelIceStunRequestType kind = info->type;
    RequestInfoRelease(info);
    switch (kind) {
    case KEL_ICE_STUN_ConnectivityCheck: {
        KelIceCandidatePair *p = info->candPair;
        // The state is sampled before the handler runs. A late answer for a pair that had already
        // failed must not set off a nomination. A pair that fails because of this very answer
        // still does, since a lower confirmed pair may now be the best one left.
        bool ignored = p->state == KEL_ICE_CHECK_Failed;
        ConnectivityCheckResponseReceived(stream, p, m, connection);
        if (!ignored) {
            entry.MayNominate(p->localCandidate->componentNum);
        }
        break;
    }
    case KEL_ICE_STUN_Nomination:
        NominationResponseReceived(stream, info->candPair, m);
        break;
    case KEL_ICE_STUN_BindingRequest:
        BindingRequestResponseReceived(stream, info->cand, m);
        break;
    case KEL_ICE_STUN_BindingKeepalive:
        BindingKeepaliveResponseReceived(stream, info->cand, m);
        break;
    default:
        break;
    }
}

// Entry point for requests that end without an answer. The endpoint's user data is the host
// candidate that owns the endpoint, while info names the candidate or pair the request was made
// for. A stopped request comes from our own teardown, so it neither enters the callback guard nor
// triggers any follow-up.
void StunRequestFailed(KelStunEndpoint *endpoint, KelStunEndpointRequestStatus reason, void *requestData) {
    KEL_ASSERT(requestData != nullptr);
    auto *host = static_cast<KelIceLocalCandidate *>(KelStunEndpointGetUserData(endpoint));
    KelIceMediaStream *stream = host->stream;
    auto *info = static_cast<KelIceRequestInfo *>(requestData);
    bool stopped = Stopped(reason);
    if (!stopped && !KelCallbackGuardEnterCallback(&stream->cbGuard)) {
        return;
    }
    KelIceMediaStreamPhase gathering;
    KelIceMediaStreamPhase checking;
    {
        Lock lock(SessionOf(stream)->mutex);
        // Both phases are noted before the switch, and the follow-up after the unlock works from
        // these values. A failure that belongs to gathering thus leads to the gathering check, and
        // one that belongs to checking to the completion check.
        gathering = stream->addressGatheringState;
        checking = stream->connectivityCheckingState;
        switch (info->type) {
        case KEL_ICE_STUN_BindingRequest: {
            KelIceLocalCandidate *c = info->cand;
            RequestInfoRelease(info);
            // A Pending candidate never got its address and becomes Invalid. One that has already
            // left that state keeps it, and just its connection is marked closed.
            if (KelTransportAddressGetState(&c->address) == KEL_TRANSPORT_ADDRESS_STATE_Pending) {
                InvalidateServerReflexive(c);
            } else {
                MarkConnectionClosed(&c->connectionInfo);
            }
            KEL_LOG_DEBUG(kelIceLogCategory, "ICE binding request for candidate %s of component %lu of stream %p %s",
                          Fnd(&c->address), static_cast<unsigned long>(c->componentNum), static_cast<void *>(stream),
                          stopped ? "stopped" : "failed");
            break;
        }
        case KEL_ICE_STUN_BindingKeepalive: {
            KelIceLocalCandidate *c = info->cand;
            RequestInfoRelease(info);
            // A stopped keepalive says nothing about the address, so the candidate keeps its
            // state. A real failure means the mapping can no longer be confirmed.
            if (stopped) {
                KEL_LOG_DEBUG(kelIceLogCategory, "ICE binding keepalive for candidate %s of component %lu of stream %p stopped",
                              Fnd(&c->address), static_cast<unsigned long>(c->componentNum), static_cast<void *>(stream));
            } else {
                InvalidateServerReflexive(c);
                KEL_LOG_DEBUG(kelIceLogCategory, "ICE binding keepalive for candidate %s of component %lu of stream %p failed",
                              Fnd(&c->address), static_cast<unsigned long>(c->componentNum), static_cast<void *>(stream));
            }
            break;
        }
        case KEL_ICE_STUN_ConnectivityCheck: {
            KelIceCandidatePair *p = info->candPair;
            ConnectivityCheckFailed(reason, stream, p);
            // Losing a pair can make a lower one the best still in the running. If 300 fails while
            // 200 is confirmed and nothing better remains, 200 is nominated now without waiting
            // for the timer.
            if (!stopped && stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
                MaybeNominateBestValidCheck(p->localCandidate->componentNum, stream, false);
            }
            break;
        }
        case KEL_ICE_STUN_Nomination:
            NominationFailed(reason, stream, info->candPair);
            break;
        default:
            break;
        }
    }
    // The follow-ups run outside the mutex because CheckConnectivityComplete may call the user's
    // callback. The guard is left under the same condition under which it was entered, which keeps
    // the two balanced.
    if (!stopped) {
        if (gathering == KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
            CheckGatherProgress(stream, false);
        }
        if (checking == KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
            CheckConnectivityComplete(stream);
        }
        KelCallbackGuardLeaveCallback(&stream->cbGuard);
    }
}

}  // namespace kelicestream
