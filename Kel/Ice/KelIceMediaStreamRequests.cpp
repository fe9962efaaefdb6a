// Requests the peer sends: remote peer-reflexive candidates, triggered
// checks, Binding responses and errors, and the STUN endpoint's callbacks
// for messages, data and connections.
#include "Kel/Ice/KelIceMediaStreamInternal.h"

using namespace kelicestream;

namespace kelicestream {

// ---------------------------------------------------------------------------
// Incoming requests
// ---------------------------------------------------------------------------

KelIceRemoteCandidate *FindRemoteCandidate(KelTransport *t, KelIceMediaStream *stream, const KelSocketAddress *sa,
                                           KelUint32 componentNum) {
    KelIceRemoteCandidateList *l = &ComponentOf(stream, componentNum)->remoteCandidateList;
    for (KelSizeT i = 0; i < KelVectorSize(&l->candidates); ++i) {
        KelIceRemoteCandidate *r = *KelVectorAt(&l->candidates, i);
        if (TransportsMatch(KelTransportAddressGetTransport(&r->address), t) &&
            SameSocketAddress(KelTransportAddressGetAddress(&r->address), sa)) {
            return r;
        }
    }
    return nullptr;
}

KelIceRemoteCandidate *NewRemoteCandidate(KelIceMediaStream *stream, KelUint32 componentNum,
                                          const KelTransportAddress *address) {
    KelIceRemoteCandidateList *l = &ComponentOf(stream, componentNum)->remoteCandidateList;
    if (KelVectorSize(&l->candidates) >= kelIceMaxRemoteCandidatesPerComponent) {
        KEL_LOG_INFO(kelIceLogCategory, "Remote candidates of component %lu of stream %p are at their limit (%lu)",
                     static_cast<unsigned long>(componentNum), static_cast<void *>(stream),
                     static_cast<unsigned long>(kelIceMaxRemoteCandidatesPerComponent));
        return nullptr;
    }
    auto *r = NewRecord<KelIceRemoteCandidate>(stream->allocator);
    if (r == nullptr) {
        return nullptr;
    }
    if (KelTransportAddressConstructCopy(&r->address, address) == nullptr) {
        FreeRecord(stream->allocator, r);
        return nullptr;
    }
    if (!KelVectorPushBack(&l->candidates, &r)) {
        KelTransportAddressDestruct(&r->address);
        FreeRecord(stream->allocator, r);
        return nullptr;
    }
    r->componentNum = componentNum;
    r->stream = stream;
    return r;
}

void DestroyRemoteCandidate(KelIceMediaStream *stream, KelIceRemoteCandidate *r) {
    KelTransportAddressDestruct(&r->address);
    FreeRecord(stream->allocator, r);
}

}  // namespace kelicestream

namespace {

KelIceRemoteCandidate *AddRemotePeerReflexiveCandidate(KelUint32 componentNum, KelIceMediaStream *stream,
                                                       const KelTransportAddress *source) {
    KelIceMultimediaSession *session = SessionOf(stream);
    KelString foundation;
    if (KelStringConstructFormatted(&foundation, stream->allocator, "*P%lu",
                                    static_cast<unsigned long>(session->peerReflexiveCounter)) == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct foundation for ICE remote peer-reflexive candidate");
        return nullptr;
    }
    KelTransportAddress address;
    if (!SetCandidateFoundation(KelTransportAddressConstructCopy(&address, source), &foundation, stream->allocator,
                                "remote peer-reflexive", "transport address")) {
        return nullptr;
    }
    KelTransportAddressSetType(&address, KEL_TRANSPORT_ADDRESS_TYPE_PeerReflexive);
    KelTransportAddressClearRelatedAddress(&address);
    KelTransportAddressClearPriority(&address);
    KelTransportAddressSetDefault(&address, false);
    KelIceRemoteCandidate *r = NewRemoteCandidate(stream, componentNum, &address);
    KelTransportAddressDestruct(&address);
    if (r == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct ICE remote peer-reflexive candidate");
        return nullptr;
    }
    r->discovered = true;
    ++session->peerReflexiveCounter;
    return r;
}

}  // namespace

namespace kelicestream {

KelIceCandidatePair *FindCandidatePair(KelIceLocalCandidate *local, KelIceMediaStream *stream,
                                       KelIceRemoteCandidate *remote) {
    KelIceCheckList *l = &ComponentOf(stream, local->componentNum)->checkList;
    for (KelSizeT i = 0; i < KelVectorSize(&l->checks); ++i) {
        KelIceCandidatePair *p = *KelVectorAt(&l->checks, i);
        if (p->localCandidate == local && p->remoteCandidate == remote) {
            return p;
        }
    }
    return nullptr;
}

void DoRequestActions(KelIceLocalCandidate *local, KelIceMediaStream *stream, const KelTransportAddress *source,
                      KelUint32 priority, bool useCandidate) {
    KelIceComponent *component = ComponentOf(stream, local->componentNum);
    unsigned long cn = static_cast<unsigned long>(local->componentNum);
    if (component->unselectedClosed) {
        KEL_LOG_INFO(kelIceLogCategory, "Not performing request actions for connectivity check received on local candidate %s of component %lu of stream %p: unselected candidates already closed",
                     Fnd(&local->address), cn, static_cast<void *>(stream));
        return;
    }
    if (KelTransportAddressGetState(&local->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid) {
        KEL_LOG_INFO(kelIceLogCategory, "Not performing request actions for connectivity check received on local candidate %s of component %lu of stream %p: local candidate is in state %s",
                     Fnd(&local->address), cn, static_cast<void *>(stream),
                     CandidateStateText(KelTransportAddressGetState(&local->address)));
        return;
    }
    KelIceRemoteCandidate *remote = FindRemoteCandidate(KelTransportAddressGetTransport(source), stream,
                                                        KelTransportAddressGetAddress(source), local->componentNum);
    if (remote == nullptr) {
        remote = AddRemotePeerReflexiveCandidate(local->componentNum, stream, source);
        if (remote == nullptr) {
            KEL_LOG_ERROR(kelIceLogCategory, "Unable to add remote peer-reflexive candidate");
            return;
        }
    }
    bool priorityChanged = false;
    const KelUint32 *old = KelTransportAddressGetPriority(&remote->address);
    if (old == nullptr) {
        KelTransportAddressSetPriority(&remote->address, priority);
        priorityChanged = true;
    } else if (remote->discovered && *old != priority) {
        KEL_LOG_WARNING(kelIceLogCategory, "Remote peer-reflexive candidate priority changed from %lu to %lu",
                        static_cast<unsigned long>(*old), static_cast<unsigned long>(priority));
        KelTransportAddressSetPriority(&remote->address, priority);
        priorityChanged = true;
    }
    KelTransportAddressSetState(&remote->address, KEL_TRANSPORT_ADDRESS_STATE_Valid);
    KelIceCandidatePair *p = FindCandidatePair(local, stream, remote);
    if (p != nullptr) {
        if (priorityChanged) {
            p->priority = CalcPairPriority(stream, local, remote);
        }
    } else {
        p = AddCheck(local, stream, remote, true);
        if (p == nullptr) {
            KEL_LOG_ERROR(kelIceLogCategory, "Unable to add candidate check");
            return;
        }
    }
    if (p->connectionInfo.type == KEL_ICE_CONNECTION_ClosedConnection) {
        ChangeCheckState(p, KEL_ICE_CHECK_Failed);
        KEL_LOG_INFO(kelIceLogCategory, "Not starting connectivity check %s/%s of component %lu of stream %p: connection already closed",
                     Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
        return;
    }
    if (component->selected != nullptr &&
        (p->state == KEL_ICE_CHECK_Frozen || p->state == KEL_ICE_CHECK_Waiting || p->state == KEL_ICE_CHECK_Pending ||
         p->state == KEL_ICE_CHECK_Failed)) {
        CandidatePairStop(p);
        ChangeCheckState(p, KEL_ICE_CHECK_Failed);
        KEL_LOG_INFO(kelIceLogCategory, "Not starting connectivity check %s/%s of component %lu of stream %p: already have a selected pair",
                     Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
        return;
    }
    switch (p->state) {
    case KEL_ICE_CHECK_Frozen:
    case KEL_ICE_CHECK_Pending:
    case KEL_ICE_CHECK_Failed:
        ChangeCheckState(p, KEL_ICE_CHECK_Waiting);
        StartConnectivityCheck(stream, p);
        break;
    case KEL_ICE_CHECK_Waiting:
        StartConnectivityCheck(stream, p);
        break;
    case KEL_ICE_CHECK_InProgress:
        KelStunEndpointRetransmitRequest(local->stunEndpoint, &p->requestInfo.transaction);
        break;
    default:
        break;
    }
    if (!useCandidate) {
        return;
    }
    if (stream->controlling) {
        KEL_LOG_WARNING(kelIceLogCategory, "Received USE-CANDIDATE attribute when we're the controlling agent!");
        return;
    }
    AddrText l(&local->address);
    AddrText r(&remote->address);
    KEL_LOG_DEBUG(kelIceLogCategory, "Received USE-CANDIDATE nomination for connectivity check %s/%s (%s/%s, priority 0x%x/0x%x) of component %lu of stream %p",
                  Lf(p), Rf(p), l.c(), r.c(), static_cast<unsigned>(Prio(&local->address)),
                  static_cast<unsigned>(Prio(&remote->address)), Cn(p), static_cast<void *>(stream));
    p->nominated = true;
    if (p->state == KEL_ICE_CHECK_Confirmed) {
        SelectNominatedPair(stream, p);
    }
}

}  // namespace kelicestream

namespace {

struct RequestContext {
    KelIceMediaStream *stream;
    KelIceLocalCandidate *local;
    KelStunMessage *request;
    KelStunConnection *connection;
    char sourceText[256];
    char idText[36];
};

void SendErrorResponse(const RequestContext &rc, KelUint16 code, const char *reason,
                       const KelStunAttribute *extra) {
    KelIceMediaStream *stream = rc.stream;
    KelAllocator *allocator = stream->allocator;
    KelStunAttribute error;
    if (KelStunAttributeConstructError(&error, code, reason, -1, allocator) == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Error constructing STUN error code attribute");
        return;
    }
    const KelStunError *e = KelStunAttributeGetErrorCode(&error);
    const KelDataBuffer *why = KelStunErrorGetReason(e);
    KEL_LOG_INFO(kelIceLogCategory, "IceMediaStream %p, IceCandidate %p: rejecting message from %s with transaction ID %s: %d %.*s.",
                 static_cast<void *>(stream), static_cast<void *>(rc.local), rc.sourceText, rc.idText, code,
                 static_cast<int>(KelDataBufferGetLength(why)),
                 reinterpret_cast<const char *>(KelDataBufferGetDataConst(why)));
    KelStunMessage response;
    if (KelStunMessageConstructResponse(&response, KEL_STUN_MESSAGE_CLASS_ErrorResponse, rc.request, allocator) ==
        nullptr) {
        KelStunAttributeDestruct(&error);
        KEL_LOG_ERROR(kelIceLogCategory, "Error constructing STUN error response");
        return;
    }
    bool ok = KelStunMessageAddAttribute(&response, &error);
    KelStunAttributeDestruct(&error);
    if (!ok) {
        KEL_LOG_ERROR(kelIceLogCategory, "Error adding error code to STUN error response");
    } else if (extra != nullptr && !KelStunMessageAddAttribute(&response, extra)) {
        KEL_LOG_ERROR(kelIceLogCategory, "Error adding extra response attributes to STUN error response");
        ok = false;
    } else if (!Seal(&response, &SessionOf(stream)->localPassword, allocator)) {
        KEL_LOG_ERROR(kelIceLogCategory, "Error adding MESSAGE-INTEGRITY attribute to STUN error response");
        ok = false;
    }
    if (ok && !KelStunEndpointSendResponse(rc.local->stunEndpoint, &response, rc.connection, false)) {
        KEL_LOG_ERROR(kelIceLogCategory, "Error sending STUN error response");
    }
    KelStunMessageDestruct(&response);
}

// The success response; false when it could not be built (answer 500).
bool SendBindingResponse(const RequestContext &rc, const KelTransportAddress *source, bool *sendFailed) {
    KelIceMediaStream *stream = rc.stream;
    KelAllocator *allocator = stream->allocator;
    *sendFailed = false;
    KelStunMessage response;
    if (KelStunMessageConstructResponse(&response, KEL_STUN_MESSAGE_CLASS_SuccessResponse, rc.request, allocator) ==
        nullptr) {
        return false;
    }
    KelStunAttribute a;
    bool ok = KelStunAttributeConstructXorMappedAddress(&a, KelTransportAddressGetAddress(source),
                                                        KelStunMessageGetTransactionId(&response), allocator) != nullptr;
    if (ok) {
        ok = KelStunMessageAddAttribute(&response, &a);
        KelStunAttributeDestruct(&a);
    }
    ok = ok && Seal(&response, &SessionOf(stream)->localPassword, allocator);
    if (ok && !KelStunEndpointSendResponse(rc.local->stunEndpoint, &response, rc.connection, false)) {
        KEL_LOG_ERROR(kelIceLogCategory, "Error sending STUN binding response");
        *sendFailed = true;
    }
    KelStunMessageDestruct(&response);
    return ok;
}

bool QueuePendingRequestActions(KelIceMediaStream *stream, KelIceLocalCandidate *local,
                                const KelTransportAddress *source, const KelDataBuffer *username, KelSizeT colon,
                                KelUint32 priority, bool useCandidate) {
    KelIcePendingList *l = &ComponentOf(stream, local->componentNum)->pendingList;
    if (KelVectorSize(&l->checks) >= kelIceMaxPendingPerComponent) {
        KEL_LOG_ERROR(kelIceLogCategory, "Unable to add pending pair");
        return false;
    }
    auto *pp = NewRecord<KelIcePendingPair>(stream->allocator);
    if (pp == nullptr || KelTransportAddressConstructCopy(&pp->address, source) == nullptr) {
        if (pp != nullptr) {
            FreeRecord(stream->allocator, pp);
        }
        KEL_LOG_ERROR(kelIceLogCategory, "Unable to construct pending pair");
        return false;
    }
    KelDataBufferConstructSubbuffer(&pp->remoteUsernameFragment, username, colon + 1,
                                    KelDataBufferGetLength(username) - colon - 1);
    pp->localCandidate = local;
    pp->priority = priority;
    pp->useCandidate = useCandidate;
    if (!KelVectorPushBack(&l->checks, &pp)) {
        KelDataBufferDestruct(&pp->remoteUsernameFragment);
        KelTransportAddressDestruct(&pp->address);
        FreeRecord(stream->allocator, pp);
        KEL_LOG_ERROR(kelIceLogCategory, "Unable to add pending pair");
        return false;
    }
    return true;
}

}  // namespace

namespace kelicestream {

void DestroyPendingPair(KelIceMediaStream *stream, KelIcePendingPair *pp) {
    KelDataBufferDestruct(&pp->remoteUsernameFragment);
    KelTransportAddressDestruct(&pp->address);
    FreeRecord(stream->allocator, pp);
}

bool BytesEqual(const KelUint8 *a, KelSizeT n, const KelString *s) {
    return n == s->length && (n == 0 || std::memcmp(a, KelStringGetCStr(s), n) == 0);
}

}  // namespace kelicestream

namespace {

void RequestReceived(KelIceMediaStream *stream, KelIceLocalCandidate *local, KelStunMessage *m,
                     const KelDataBuffer *received, KelStunConnection *connection) {
    KelIceMultimediaSession *session = SessionOf(stream);
    RequestContext rc{stream, local, m, connection, {0}, {0}};
    if (connection != nullptr) {
        KelTransportConnectionGetRemoteAddressStr(KelStunConnectionGetTransportConnection(connection), rc.sourceText,
                                                  sizeof rc.sourceText);
        rc.sourceText[sizeof rc.sourceText - 1] = 0;
    }
    KelStunMessagePrintTransactionId(KelStunMessageGetTransactionId(m), rc.idText, sizeof rc.idText);
    if (!session->haveOfferer) {
        KEL_LOG_WARNING(kelIceLogCategory, "Connectivity check request received before Offer/Answer state set");
    }
    if (KelStunMessageGetMethod(m) != KEL_STUN_METHOD_Binding) {
        SendErrorResponse(rc, 400, "Unsupported request method", nullptr);
        return;
    }
    const KelDataBuffer *username = nullptr;
    bool haveIntegrity = false;
    bool havePriority = false;
    KelUint32 priority = 0;
    bool useCandidate = false;
    bool haveRole = false;
    bool peerControlling = false;
    KelUint64 peerTieBreaker = 0;
    KelVector_KelStunAttributeType unknown;
    KelVectorConstructDefault(&unknown, stream->allocator);
    bool reject420 = false;
    bool fail500 = false;
    KelVector_KelStunAttribute *attributes = KelStunMessageGetAttributes(m);
    for (KelSizeT i = 0; i < KelVectorSize(attributes); ++i) {
        const KelStunAttribute *a = KelVectorAt(attributes, i);
        KelUint16 t = KelStunAttributeGetType(a);
        switch (t) {
        case KEL_STUN_ATTRIBUTE_Username:
            username = KelStunAttributeGetData(a);
            break;
        case KEL_STUN_ATTRIBUTE_MessageIntegrity:
            haveIntegrity = true;
            break;
        case KEL_STUN_ATTRIBUTE_Fingerprint:
            break;
        case KEL_STUN_ATTRIBUTE_Priority:
            if (havePriority) {
                KEL_LOG_INFO(kelIceLogCategory, "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has multiple PRIORITY attributes.",
                             static_cast<void *>(stream), static_cast<void *>(local), rc.sourceText, rc.idText);
            }
            havePriority = KelStunAttributeGetUint32(a) != nullptr;
            priority = havePriority ? *KelStunAttributeGetUint32(a) : 0;
            break;
        case KEL_STUN_ATTRIBUTE_UseCandidate:
            if (useCandidate) {
                KEL_LOG_INFO(kelIceLogCategory, "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has multiple USE-CANDIDATE attributes.",
                             static_cast<void *>(stream), static_cast<void *>(local), rc.sourceText, rc.idText);
            }
            useCandidate = true;
            break;
        case KEL_STUN_ATTRIBUTE_IceControlled:
        case KEL_STUN_ATTRIBUTE_IceControlling:
            if (haveRole) {
                KEL_LOG_INFO(kelIceLogCategory, "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has multiple ICE role attributes.",
                             static_cast<void *>(stream), static_cast<void *>(local), rc.sourceText, rc.idText);
            }
            if (KelStunAttributeGetUint64(a) != nullptr) {
                haveRole = true;
                peerControlling = t == KEL_STUN_ATTRIBUTE_IceControlling;
                peerTieBreaker = *KelStunAttributeGetUint64(a);
            }
            break;
        default:
            if (!KelVectorPushBack(&unknown, &t)) {
                fail500 = true;
            }
            if (!KelStunAttributeTypeIsOptional(t)) {
                KEL_LOG_INFO(kelIceLogCategory, "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has unknown attribute %04x.",
                             static_cast<void *>(stream), static_cast<void *>(local), rc.sourceText, rc.idText, t);
                reject420 = true;
            }
        }
    }
    if (fail500) {
        KelVectorDestruct(&unknown);
        SendErrorResponse(rc, 500, nullptr, nullptr);
        return;
    }
    if (reject420) {
        KelStunAttribute list;
        if (KelStunAttributeConstructUnknownAttributes(&list, &unknown, stream->allocator) == nullptr) {
            SendErrorResponse(rc, 500, nullptr, nullptr);
        } else {
            SendErrorResponse(rc, 420, "Unsupported attributes", &list);
            KelStunAttributeDestruct(&list);
        }
        KelVectorDestruct(&unknown);
        return;
    }
    KelVectorDestruct(&unknown);
    if (username == nullptr) {
        SendErrorResponse(rc, 401, "USERNAME required", nullptr);
        return;
    }
    const KelUint8 *u = KelDataBufferGetDataConst(username);
    KelSizeT ulen = KelDataBufferGetLength(username);
    const void *colonAt = ulen != 0 ? std::memchr(u, ':', ulen) : nullptr;
    if (colonAt == nullptr) {
        SendErrorResponse(rc, 436, "USERNAME missing colon (not a ufrag pair)", nullptr);
        return;
    }
    KelSizeT colon = static_cast<KelSizeT>(static_cast<const KelUint8 *>(colonAt) - u);
    if (!BytesEqual(u, colon, &session->localUsernameFragment)) {
        SendErrorResponse(rc, 436, "Incorrect local ufrag", nullptr);
        return;
    }
    if (stream->haveRemoteIceState && (stream->remoteUsernameFragment.length == 0 ||
                                       !BytesEqual(u + colon + 1, ulen - colon - 1, &stream->remoteUsernameFragment))) {
        SendErrorResponse(rc, 436, "Incorrect remote ufrag", nullptr);
        return;
    }
    if (!haveIntegrity) {
        SendErrorResponse(rc, 401, "MESSAGE-INTEGRITY required", nullptr);
        return;
    }
    const KelString *password = &session->localPassword;
    if (!KelStunMessageCheckMessageIntegrity(m, received, KelStringGetCStr(password), password->length)) {
        SendErrorResponse(rc, 431, nullptr, nullptr);
        return;
    }
    if (!havePriority) {
        SendErrorResponse(rc, 400, "Missing PRIORITY attribute", nullptr);
        return;
    }
    KelTransportAddress source;
    if (!SourceOf(connection, &source)) {
        SendErrorResponse(rc, 400, "No remote IP address associated with transport", nullptr);
        return;
    }
    // Role conflicts as RFC 5245 7.2.1.1: of two agents claiming one role,
    // the larger tie-breaker takes (or keeps) the controlling role.
    if (haveRole && session->haveOfferer && peerControlling == stream->controlling) {
        bool weWin = session->tieBreaker >= peerTieBreaker;
        if (stream->controlling ? !weWin : weWin) {
            stream->controlling = !peerControlling;
            KEL_LOG_DEBUG(kelIceLogCategory, "Role conflict: switching to %s role",
                          stream->controlling ? "controlling" : "controlled");
        } else {
            KelTransportAddressDestruct(&source);
            SendErrorResponse(rc, 487, nullptr, nullptr);
            return;
        }
    }
    bool sendFailed = false;
    if (!SendBindingResponse(rc, &source, &sendFailed)) {
        KelTransportAddressDestruct(&source);
        SendErrorResponse(rc, 500, nullptr, nullptr);
        return;
    }
    if (!sendFailed) {
        if (stream->connectivityCheckingState != KEL_ICE_MEDIA_STREAM_PHASE_Startup) {
            DoRequestActions(local, stream, &source, priority, useCandidate);
        } else {
            QueuePendingRequestActions(stream, local, &source, username, colon, priority, useCandidate);
        }
    }
    KelTransportAddressDestruct(&source);
}

}  // namespace

namespace kelicestream {

void StunMessageReceived(KelStunEndpoint *endpoint, KelStunMessage *message, const KelDataBuffer *received,
                         KelStunConnection *connection, void *connectionUserData, void *requestData,
                         const KelTransportPacketInfo *) {
    auto *local = static_cast<KelIceLocalCandidate *>(KelStunEndpointGetUserData(endpoint));
    KelIceMediaStream *stream = local->stream;
    auto *ci = static_cast<KelIceConnectionInfo *>(connectionUserData);
    Entry entry(stream, ci);
    if (!entry.entered) {
        return;
    }
    {
        Lock lock(SessionOf(stream)->mutex);
        if (ci != nullptr && ci->type == KEL_ICE_CONNECTION_ClosedConnection) {
            return;
        }
        if (requestData != nullptr) {
            ResponseReceived(stream, static_cast<KelIceRequestInfo *>(requestData), message, connection, entry);
        } else if (KelStunMessageGetClass(message) == KEL_STUN_MESSAGE_CLASS_Request) {
            RequestReceived(stream, local, message, received, connection);
            entry.MayNominate(local->componentNum);
        } else {
            entry.MayNominate(local->componentNum);
        }
    }
    entry.PhaseProgress();
}

void NonStunPacketReceived(KelStunEndpoint *endpoint, const KelUint8 *data, KelSizeT length,
                           KelStunConnection *connection, void *connectionUserData,
                           const KelTransportPacketInfo *packetInfo) {
    auto *local = static_cast<KelIceLocalCandidate *>(KelStunEndpointGetUserData(endpoint));
    KelIceMediaStream *stream = local->stream;
    auto *ci = static_cast<KelIceConnectionInfo *>(connectionUserData);
    Entry entry(stream, ci);
    if (!entry.entered) {
        return;
    }
    KelUint32 componentNum = local->componentNum;
    {
        Lock lock(SessionOf(stream)->mutex);
        if (stream->addressGatheringState == KEL_ICE_MEDIA_STREAM_PHASE_Startup ||
            (ci != nullptr && ci->type == KEL_ICE_CONNECTION_ClosedConnection)) {
            return;
        }
        KelIceCandidatePair *selected = ComponentOf(stream, componentNum)->selected;
        if (selected != nullptr) {
            KelIceLocalCandidate *sl = selected->localCandidate;
            if (sl != local) {
                AddrText a(&local->address);
                AddrText b(&sl->address);
                KEL_LOG_INFO(kelIceLogCategory, "Ignoring non-STUN packet: arrived on local address %s %s (foundation %s), not selected local candidate %s %s (foundation %s)",
                             KelTransportGetName(KelTransportAddressGetTransport(&local->address)), a.c(),
                             Fnd(&local->address), KelTransportGetName(KelTransportAddressGetTransport(&sl->address)),
                             b.c(), Fnd(&sl->address));
                return;
            }
            KelTransportAddress source;
            if (!SourceOf(connection, &source)) {
                KEL_LOG_DEBUG(kelIceLogCategory, "Ignoring non-STUN packet: could not get source address");
                return;
            }
            KelIceRemoteCandidate *sr = selected->remoteCandidate;
            bool same = SameSocketAddress(KelTransportAddressGetAddress(&source),
                                          KelTransportAddressGetAddress(&sr->address));
            if (!same) {
                AddrText a(&source);
                AddrText b(&sr->address);
                const char *tn = KelTransportGetName(KelTransportAddressGetTransport(&source));
                if (!stream->remoteUsesIce) {
                    KEL_LOG_WARNING(kelIceLogCategory, "Non-STUN packet arrived from remote address %s %s, not default remote address %s %s",
                                    tn, a.c(), tn, b.c());
                } else {
                    KEL_LOG_INFO(kelIceLogCategory, "Ignoring non-STUN packet: arrived from remote address %s %s, not selected remote candidate address %s %s (foundation %s)",
                                 tn, a.c(), tn, b.c(),
                                 KelTransportAddressGetFoundation(&sr->address) != nullptr ? Fnd(&sr->address) : "-");
                    KelTransportAddressDestruct(&source);
                    return;
                }
            }
            KelTransportAddressDestruct(&source);
        }
    }
    if (stream->packetReceivedCallback != nullptr) {
        stream->packetReceivedCallback(stream, componentNum, data, length, packetInfo);
    }
}

void *NewConnection(KelStunEndpoint *endpoint, KelStunConnection *connection) {
    auto *local = static_cast<KelIceLocalCandidate *>(KelStunEndpointGetUserData(endpoint));
    KelIceMediaStream *stream = local->stream;
    KEL_ASSERT(IsHost(local));
    Entry entry(stream, nullptr);
    if (!entry.entered) {
        return nullptr;
    }
    KelIceConnectionInfo *result = nullptr;
    {
        Lock lock(SessionOf(stream)->mutex);
        bool defaultWay = stream->haveRemoteIceState && !stream->remoteUsesIce;
        KelIceComponent *component = ComponentOf(stream, local->componentNum);
        KelTransportAddress remoteAddress;
        if (!SessionOf(stream)->haveOfferer) {
            KEL_LOG_WARNING(kelIceLogCategory, defaultWay ? "Default connection received before Offer/Answer state set"
                                                          : "Connectivity check connection received before Offer/Answer state set");
        } else if (!SourceOf(connection, &remoteAddress)) {
            KEL_LOG_ERROR(kelIceLogCategory, "No remote IP address associated with transport");
        } else {
            const KelTransportAddressConnectionMode *mode = ModeOf(&local->address);
            if (mode != nullptr && ModeOf(&remoteAddress) == nullptr) {
                KelTransportAddressSetConnectionMode(&remoteAddress,
                                                     *mode == KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive
                                                         ? KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active
                                                         : KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen);
            }
            KelIceRemoteCandidate *remote =
                FindRemoteCandidate(KelTransportAddressGetTransport(&remoteAddress), stream,
                                    KelTransportAddressGetAddress(&remoteAddress), local->componentNum);
            if (remote == nullptr) {
                remote = AddRemotePeerReflexiveCandidate(local->componentNum, stream, &remoteAddress);
            }
            KelIceCandidatePair *p = nullptr;
            if (remote == nullptr) {
                KEL_LOG_ERROR(kelIceLogCategory, "Unable to add remote peer-reflexive candidate");
            } else {
                KelTransportAddressSetState(&remote->address, KEL_TRANSPORT_ADDRESS_STATE_Pending);
                p = FindCandidatePair(local, stream, remote);
                if (p == nullptr) {
                    p = AddCheck(local, stream, remote, true);
                }
                if (p == nullptr) {
                    KEL_LOG_ERROR(kelIceLogCategory, "Unable to add candidate check");
                } else if (p->remotePeerConnection != nullptr) {
                    // A second connection from the same address: the first stays the pair's.
                    p = nullptr;
                }
            }
            if (p != nullptr) {
                p->remotePeerConnection = connection;
                p->connectionInfo.type = KEL_ICE_CONNECTION_ConnectivityCheck;
                p->connectionInfo.candPair = p;
                p->connectionInfo.connected = !defaultWay;
                if (component->havePrecedence) {
                    KelTransportConnectionSetPrecedence(KelStunConnectionGetTransportConnection(connection),
                                                        component->precedence);
                }
                if (defaultWay) {
                    KEL_LOG_DEBUG(kelIceLogCategory, "New connection from %s for default connection of component %lu of stream %p",
                                  AddrText(&remoteAddress).c(), Cn(p), static_cast<void *>(stream));
                    if (CompleteDefaultCandidatesForComponent(stream, p)) {
                        result = &p->connectionInfo;
                    }
                } else if (!KelStunEndpointSetConnectionStreamFramer(endpoint, connection,
                                                                     KelRtpStreamFramerGetStreamFramer(&p->framer))) {
                    KEL_LOG_ERROR(kelIceLogCategory, "Unable to set connection framer");
                    ChangeCheckState(p, KEL_ICE_CHECK_Failed);
                } else {
                    KEL_LOG_DEBUG(kelIceLogCategory, "New connection from %s for check %s/%s of component %lu of stream %p",
                                  AddrText(&remoteAddress).c(), Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
                    result = &p->connectionInfo;
                }
                if (result == nullptr) {
                    // The endpoint frees a refused connection itself.
                    p->remotePeerConnection = nullptr;
                    MarkConnectionClosed(&p->connectionInfo);
                }
            }
            KelTransportAddressDestruct(&remoteAddress);
        }
    }
    entry.PhaseProgress();
    return result;
}

void ConnectComplete(KelStunEndpoint *endpoint, KelStunConnection *, void *connectionUserData, KelBool success) {
    auto *local = static_cast<KelIceLocalCandidate *>(KelStunEndpointGetUserData(endpoint));
    KelIceMediaStream *stream = local->stream;
    auto *ci = static_cast<KelIceConnectionInfo *>(connectionUserData);
    if (ci == nullptr) {
        return;
    }
    Entry entry(stream, ci);
    if (!entry.entered) {
        return;
    }
    {
        Lock lock(SessionOf(stream)->mutex);
        if (ci->type == KEL_ICE_CONNECTION_ClosedConnection || ci->connected) {
            return;
        }
        KelIceCandidatePair *p = ci->candPair;
        if (ci->type == KEL_ICE_CONNECTION_DefaultConnection) {
            if (success) {
                CompleteDefaultCandidatesForComponent(stream, p);
            } else {
                FailPair(p);
                KEL_LOG_INFO(kelIceLogCategory, "Connection failed to ICE Peer for default connection of component %lu of stream %p",
                             Cn(p), static_cast<void *>(stream));
            }
        } else if (ci->type == KEL_ICE_CONNECTION_ConnectivityCheck) {
            if (success) {
                CompleteConnectivityCheck(stream, p);
            } else {
                FailPair(p);
                KEL_LOG_INFO(kelIceLogCategory, "Connection failed to ICE Peer for connectivity check %s/%s of component %lu of stream %p",
                             Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
            }
            entry.MayNominate(p->localCandidate->componentNum);
        }
    }
    entry.PhaseProgress();
}

void ConnectionClosed(KelStunEndpoint *endpoint, KelStunConnection *, void *connectionUserData) {
    auto *local = static_cast<KelIceLocalCandidate *>(KelStunEndpointGetUserData(endpoint));
    KelIceMediaStream *stream = local->stream;
    auto *ci = static_cast<KelIceConnectionInfo *>(connectionUserData);
    if (ci == nullptr) {
        return;
    }
    Entry entry(stream, ci);
    if (!entry.entered) {
        return;
    }
    bool wasSelected = false;
    KelUint32 componentNum = local->componentNum;
    {
        Lock lock(SessionOf(stream)->mutex);
        if (ci->type == KEL_ICE_CONNECTION_ClosedConnection) {
            return;
        }
        if (ci->type == KEL_ICE_CONNECTION_DefaultConnection) {
            ci->type = KEL_ICE_CONNECTION_ClosedConnection;
        } else if (ci->type == KEL_ICE_CONNECTION_ConnectivityCheck && ci->candPair != nullptr) {
            KelIceCandidatePair *p = ci->candPair;
            KEL_LOG_DEBUG(kelIceLogCategory, "Connection closed from ICE Peer for candidate pair %s/%s of component %lu of stream %p",
                          Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
            wasSelected = p->state == KEL_ICE_CHECK_Selected;
            FailPair(p);
            entry.MayNominate(componentNum);
        }
    }
    entry.PhaseProgress();
    if (wasSelected && stream->componentClosedCallback != nullptr) {
        stream->componentClosedCallback(stream, componentNum);
    }
}

}  // namespace kelicestream
