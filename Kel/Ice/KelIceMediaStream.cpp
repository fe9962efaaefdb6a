#include "Kel/Ice/KelIceMediaStream.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "Kel/Ice/KelIce.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelMisc.h"

namespace {

using Lock = std::unique_lock<std::recursive_mutex>;

constexpr KelUint32 typePrefHost = 126;
constexpr KelUint32 typePrefPeerReflexive = 110;
constexpr KelUint32 typePrefServerReflexive = 100;
constexpr KelUint32 typePrefStaticMapping = 90;
constexpr KelTime slowSocketDestruct = 10000000;  // 10 ms
constexpr KelTime minNominationTimeout = 400000000;  // 400 ms
constexpr KelUint16 activeTcpDiscardPort = 9;

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

template <typename T>
T *NewRecord(KelAllocator *allocator) {
    void *block = KelAllocatorAllocate(allocator, sizeof(T));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, sizeof(T));
    return static_cast<T *>(block);
}

template <typename T>
void FreeRecord(KelAllocator *allocator, T *record) {
    KelAllocatorDeallocate(allocator, record, sizeof(T));
}

template <typename T>
void EraseElement(KelVector<T *> *v, T *element) {
    for (KelSizeT i = 0; i < KelVectorSize(v); ++i) {
        if (*KelVectorAt(v, i) == element) {
            KelVectorErase(v, KelVectorAt(v, i));
            return;
        }
    }
}

const char *Fnd(const KelTransportAddress *a) {
    const KelString *f = KelTransportAddressGetFoundation(a);
    return f != nullptr ? KelStringGetCStr(f) : "";
}

unsigned long Prio(const KelTransportAddress *a) {
    const KelUint32 *p = KelTransportAddressGetPriority(a);
    return p != nullptr ? *p : 0;
}

struct AddrText {
    char text[256];
    explicit AddrText(const KelTransportAddress *a) {
        text[0] = 0;
        KelTransportAddressGetAddressAsStr(a, text, sizeof text);
    }
    explicit AddrText(const KelSocketAddress *a) {
        text[0] = 0;
        KelSocketAddressAsStr(a, text, sizeof text);
    }
    const char *c() const { return text; }
};

const char *CandidateStateText(KelTransportAddressState s) {
    return s == KEL_TRANSPORT_ADDRESS_STATE_BadState ? "bad" : KelTransportAddressStateGetString(s);
}

KelTransportAddressType TypeOf(const KelIceLocalCandidate *c) {
    const KelTransportAddressType *t = KelTransportAddressGetType(&c->address);
    return t != nullptr ? *t : KEL_TRANSPORT_ADDRESS_TYPE_Host;
}
bool IsHost(const KelIceLocalCandidate *c) { return TypeOf(c) == KEL_TRANSPORT_ADDRESS_TYPE_Host; }
bool IsServerReflexive(const KelIceLocalCandidate *c) { return TypeOf(c) == KEL_TRANSPORT_ADDRESS_TYPE_ServerReflexive; }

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

KelUint32 ComponentCount(KelIceMediaStream *s) { return static_cast<KelUint32>(KelVectorSize(&s->components)); }

bool StringsEqual(const KelString *a, const KelString *b) {
    return std::strcmp(KelStringGetCStr(a), KelStringGetCStr(b)) == 0;
}

// ---------------------------------------------------------------------------
// State changes that keep the counters
// ---------------------------------------------------------------------------

void CountCheck(KelIceComponent *c, KelIceCheckState s, int delta) {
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

void ChangeCheckState(KelIceCandidatePair *p, KelIceCheckState s) {
    if (p->state == s) {
        return;
    }
    KelIceComponent *c = p->component;
    if (s == KEL_ICE_CHECK_Confirmed || s == KEL_ICE_CHECK_Selecting || s == KEL_ICE_CHECK_Selected) {
        KEL_ASSERT(p->validPair != nullptr);
    }
    if (p->state == KEL_ICE_CHECK_Selected) {
        c->selected = nullptr;
        KEL_LOG_DEBUG(kelIceLogCategory, "Changing state of selected pair %p (%s/%s) of component %lu of ice stream %p to %d",
                      static_cast<void *>(p), Fnd(&p->localCandidate->address), Fnd(&p->remoteCandidate->address),
                      static_cast<unsigned long>(c->componentNum), static_cast<void *>(c->stream), static_cast<int>(s));
    }
    if (s == KEL_ICE_CHECK_Selected) {
        KEL_ASSERT(c->selected == nullptr);
        c->selected = p;
    }
    CountCheck(c, p->state, -1);
    p->state = s;
    CountCheck(c, s, 1);
}

void MaybeUpdateLocalDefaultCandidate(KelIceMediaStream *stream, KelIceComponent *component, KelIceLocalCandidate *c);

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
        if (c->inProgress) {
            --l->numCandidatesInProgress;
        } else {
            --l->numCandidatesWaiting;
        }
    }
    KelTransportAddressSetState(&c->address, state);
    c->inProgress = state == KEL_TRANSPORT_ADDRESS_STATE_Pending ? inProgress : false;
    if (state == KEL_TRANSPORT_ADDRESS_STATE_Valid) {
        ++l->numCandidatesValid;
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
    KelDataBufferDestruct(&r->transaction);
    KelDataBufferConstruct(&r->transaction, 0, nullptr);
}

void MarkConnectionClosed(KelIceConnectionInfo *ci) {
    ci->type = KEL_ICE_CONNECTION_ClosedConnection;
    ci->connected = false;
}

void FailPair(KelIceCandidatePair *p) {
    ChangeCheckState(p, KEL_ICE_CHECK_Failed);
    MarkConnectionClosed(&p->connectionInfo);
}

}  // namespace

KelUint32 KelIceCalculateCandidatePriority(KelBool interfacePrimary, KelUint32 typePreference, KelBool connectionless,
                                           const KelTransportAddressConnectionMode *mode, KelUint32 addressIndex,
                                           KelUint32 componentNum, KelUint32 mappingPosition) {
    KEL_ASSERT(componentNum != 0);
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
        return ((63 - addressIndex) << 25) + (typePreference << 18) + (tp << 14) + (dir << 11) +
               ((7 - mappingPosition) << 8) + (256 - componentNum);
    }
    KelUint32 localPreference = tp * 4096 + dir * 512 + (511 - addressIndex) - 64 * mappingPosition;
    return (typePreference << 24) + (localPreference << 8) + (256 - componentNum);
}

KelUint64 KelIceCalculatePairPriority(KelUint32 g, KelUint32 d) {
    KelUint64 lo = g < d ? g : d;
    KelUint64 hi = g < d ? d : g;
    return (lo << 32) + 2 * hi + (g > d ? 1 : 0);
}

const char *KelIceCheckStateGetName(KelIceCheckState state) {
    static const char *const names[] = {"InvalidState", "Frozen",   "Waiting", "Pending",  "InProgress",
                                        "Confirmed",    "Failed",   "Selecting", "Selected"};
    return state <= KEL_ICE_CHECK_Selected ? names[state] : "?";
}

namespace {

KelUint32 CandidatePriority(KelIceMediaStream *stream, KelUint32 typePreference, const KelIceLocalCandidate *c,
                            KelUint32 mappingPosition) {
    KelTransport *t = KelTransportAddressGetTransport(&c->address);
    return KelIceCalculateCandidatePriority(SessionOf(stream)->configuration.useInterfacePrimaryPriority,
                                            typePreference, KelTransportIsConnectionless(t), ModeOf(&c->address),
                                            c->addressIndex, c->componentNum, mappingPosition);
}

KelUint64 CalcPairPriority(KelIceMediaStream *stream, const KelIceLocalCandidate *l, const KelIceRemoteCandidate *r) {
    KelIceMultimediaSession *session = SessionOf(stream);
    KEL_ASSERT(session->haveOfferer);
    KelUint32 local = static_cast<KelUint32>(Prio(&l->address));
    KelUint32 remote = static_cast<KelUint32>(Prio(&r->address));
    return session->offerer ? KelIceCalculatePairPriority(local, remote) : KelIceCalculatePairPriority(remote, local);
}

// ---------------------------------------------------------------------------
// Local candidates
// ---------------------------------------------------------------------------

KelIceLocalCandidate *AddLocalCandidate(const KelTransportAddress *address, KelIceMediaStream *stream,
                                        KelUint32 componentNum, KelBool fromDefault) {
    KelIceComponent *component = ComponentOf(stream, componentNum);
    KelIceLocalCandidateList *l = &component->localCandidateList;
    auto *c = NewRecord<KelIceLocalCandidate>(stream->allocator);
    if (c == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not insert ICE host candidate into candidate list");
        return nullptr;
    }
    if (KelTransportAddressConstructCopy(&c->address, address) == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct ICE local candidate");
        FreeRecord(stream->allocator, c);
        return nullptr;
    }
    bool guard = KelCallbackGuardConstruct(&c->connectionInfo.cbGuard, stream->allocator) != nullptr;
    if (!guard || !KelVectorPushBack(&l->candidates, &c)) {
        if (guard) {
            KelCallbackGuardDestruct(&c->connectionInfo.cbGuard);
        }
        KelTransportAddressDestruct(&c->address);
        FreeRecord(stream->allocator, c);
        KEL_LOG_ERROR(kelIceLogCategory, "Could not insert ICE host candidate into candidate list");
        return nullptr;
    }
    c->componentNum = componentNum;
    c->fromDefaultAddress = fromDefault;
    c->stream = stream;
    c->connectionInfo.cand = c;
    c->requestInfo.cand = c;
    ++l->numCandidates;
    KelTransportAddressState s = KelTransportAddressGetState(&c->address);
    if (s == KEL_TRANSPORT_ADDRESS_STATE_Valid) {
        ++l->numCandidatesValid;
        MaybeUpdateLocalDefaultCandidate(stream, component, c);
    } else if (s == KEL_TRANSPORT_ADDRESS_STATE_Pending) {
        ++l->numCandidatesWaiting;
    }
    return c;
}

void LocalServerReflexiveCandidateStop(KelIceLocalCandidate *c);

void DestroyLocalCandidate(KelIceLocalCandidate *c) {
    KelAllocator *allocator = c->stream->allocator;
    if (!IsHost(c)) {
        if (IsServerReflexive(c)) {
            LocalServerReflexiveCandidateStop(c);
        }
    }
    KelCallbackGuardStopCallbacks(&c->connectionInfo.cbGuard);
    if (c->doingKeepAlive) {
        KelTimerDestruct(&c->keepaliveTimer);
    }
    if (c->stunEndpoint != nullptr) {
        KelStunEndpointDestruct(c->stunEndpoint);
        FreeRecord(allocator, c->stunEndpoint);
    }
    if (c->transportSocket != nullptr) {
        KelTransport *t = KelTransportAddressGetTransport(&c->address);
        KelTime start = KelTimeGetCurrentMonotonicTime();
        KelTransportDestroySocket(t, c->transportSocket);
        KelTime took = KelTimeGetCurrentMonotonicTime() - start;
        AddrText text(&c->address);
        if (took > slowSocketDestruct) {
            KEL_LOG_ERROR(kelIceLogCategory, "Destruct of %s ICE host socket %s on %s took %f ms", KelTransportGetName(t),
                          Fnd(&c->address), text.c(), static_cast<double>(took) / 1e6);
        } else {
            KEL_LOG_DEBUG(kelIceLogCategory, "Destruct of %s ICE host socket %s on %s took %f ms", KelTransportGetName(t),
                          Fnd(&c->address), text.c(), static_cast<double>(took) / 1e6);
        }
    }
    KelDataBufferDestruct(&c->requestInfo.transaction);
    KelCallbackGuardDestruct(&c->connectionInfo.cbGuard);
    KelTransportAddressDestruct(&c->address);
    FreeRecord(allocator, c);
}

// Moves a candidate to the closed list in BadState.
void RemoveLocalCandidate(KelIceMediaStream *stream, KelIceLocalCandidate *c) {
    KelIceComponent *component = ComponentOf(stream, c->componentNum);
    KelIceLocalCandidateList *l = &component->localCandidateList;
    if (!KelVectorPushBack(&l->closedCandidates, &c)) {
        // Without room in the closed list the candidate stays where it is,
        // closed in place; it is destroyed with the component.
        ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_BadState, c, false);
        return;
    }
    EraseElement(&l->candidates, c);
    if (l->defaultCandidate == c) {
        l->defaultCandidate = nullptr;
    }
    ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_BadState, c, false);
}

void MaybeUpdateLocalDefaultCandidate(KelIceMediaStream *stream, KelIceComponent *component, KelIceLocalCandidate *c) {
    if (stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_Completed || component->selected != nullptr ||
        KelTransportAddressGetState(&c->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid) {
        return;
    }
    KelIceLocalCandidate *d = component->localCandidateList.defaultCandidate;
    bool take = d == nullptr;
    if (!take && d != c) {
        KelTransportAddressType ct = TypeOf(c);
        KelTransportAddressType dt = TypeOf(d);
        if (ct == KEL_TRANSPORT_ADDRESS_TYPE_ServerReflexive && dt == KEL_TRANSPORT_ADDRESS_TYPE_Host) {
            take = true;
        } else if (ct == dt) {
            if (c->fromDefaultAddress != d->fromDefaultAddress) {
                take = c->fromDefaultAddress;
            } else {
                take = Prio(&c->address) > Prio(&d->address);
            }
        }
    }
    if (!take) {
        return;
    }
    if (d != nullptr) {
        KelTransportAddressSetDefault(&d->address, false);
    }
    KelTransportAddressSetDefault(&c->address, true);
    component->localCandidateList.defaultCandidate = c;
}

void StunMessageReceived(KelStunEndpoint *endpoint, KelStunMessage *message, const KelDataBuffer *received,
                         KelStunConnection *connection, void *connectionUserData, void *requestData,
                         const KelTransportPacketInfo *packetInfo);
void NonStunPacketReceived(KelStunEndpoint *endpoint, const KelUint8 *data, KelSizeT length,
                           KelStunConnection *connection, void *connectionUserData,
                           const KelTransportPacketInfo *packetInfo);
void StunRequestFailed(KelStunEndpoint *endpoint, KelStunEndpointRequestStatus status, void *requestData);
void *NewConnection(KelStunEndpoint *endpoint, KelStunConnection *connection);
void ConnectComplete(KelStunEndpoint *endpoint, KelStunConnection *connection, void *connectionUserData,
                     KelBool success);
void ConnectionClosed(KelStunEndpoint *endpoint, KelStunConnection *connection, void *connectionUserData);

// Gives a just-built candidate address its foundation; built is null when building the address failed. The
// foundation is destructed either way, the address too when this fails; the failing step is logged for an ICE
// candidate of the given kind, whose address is named addressName.
bool SetCandidateFoundation(KelTransportAddress *built, KelString *foundation, KelAllocator *allocator,
                            const char *kind, const char *addressName = "ICE address") {
    if (built == nullptr) {
        KelStringDestruct(foundation);
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct %s for ICE %s candidate", addressName, kind);
        return false;
    }
    bool ok = KelTransportAddressSetFoundation(built, foundation, allocator);
    KelStringDestruct(foundation);
    if (!ok) {
        KelTransportAddressDestruct(built);
        KEL_LOG_ERROR(kelIceLogCategory, "Could not set foundation for ICE %s candidate", kind);
    }
    return ok;
}

KelIceLocalCandidate *AddLocalHostCandidate(KelIceMediaStream *stream, KelUint32 componentNum,
                                            KelTransportSocket *socket, const KelTransportAddress *local,
                                            KelBool fromDefault) {
    KelIceMultimediaSession *session = SessionOf(stream);
    KelUint32 index = 0;
    KelIceMultimediaSessionGetAddressIndex(session, local, &index);
    KelString foundation;
    if (KelStringConstructFormatted(&foundation, stream->allocator, "H%lu", static_cast<unsigned long>(index)) ==
        nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct foundation for ICE host candidate");
        KEL_LOG_ERROR(kelIceLogCategory, "Could not add ICE local host candidate");
        return nullptr;
    }
    KelTransportAddress address;
    if (!SetCandidateFoundation(KelTransportAddressConstructCopy(&address, local), &foundation, stream->allocator,
                                "host")) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not add ICE local host candidate");
        return nullptr;
    }
    KelTransportAddressSetType(&address, KEL_TRANSPORT_ADDRESS_TYPE_Host);
    KelTransportAddressClearRelatedAddress(&address);
    KelTransportAddressSetState(&address, KEL_TRANSPORT_ADDRESS_STATE_Valid);
    KelTransportAddressSetDefault(&address, false);
    KelIceLocalCandidate probe{};
    probe.componentNum = componentNum;
    probe.addressIndex = index;
    probe.address = address;
    KelTransportAddressSetPriority(&address, CandidatePriority(stream, typePrefHost, &probe, 0));
    KelIceLocalCandidate *c = AddLocalCandidate(&address, stream, componentNum, fromDefault);
    KelTransportAddressDestruct(&address);
    if (c == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not add ICE local host candidate");
        return nullptr;
    }
    c->transportSocket = socket;
    c->addressIndex = index;
    auto *endpoint = NewRecord<KelStunEndpoint>(stream->allocator);
    const KelString *password = &session->localPassword;
    if (endpoint == nullptr ||
        KelStunEndpointConstruct(endpoint, KelTransportAddressGetTransport(local), socket, true,
                                 KelStringGetCStr(password), password->length, StunMessageReceived,
                                 NonStunPacketReceived, StunRequestFailed, NewConnection, ConnectComplete,
                                 ConnectionClosed, session->timerManager, c, stream->allocator) == nullptr) {
        if (endpoint != nullptr) {
            FreeRecord(stream->allocator, endpoint);
        }
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct STUN endpoint for ICE host candidate");
        KEL_LOG_ERROR(kelIceLogCategory, "Could not add ICE local host candidate");
        RemoveLocalCandidate(stream, c);
        return nullptr;
    }
    c->stunEndpoint = endpoint;
    return c;
}

// A reflexive candidate of host (server-reflexive: pending, no address yet;
// static mapping: valid at mapped).
KelIceLocalCandidate *AddLocalReflexiveCandidate(KelIceMediaStream *stream, KelIceLocalCandidate *host,
                                                 const KelTransportAddress *mapped, KelUint32 position) {
    KelTransport *t = KelTransportAddressGetTransport(&host->address);
    KelString foundation;
    bool ok;
    if (mapped == nullptr) {
        ok = KelStringConstructFormatted(&foundation, stream->allocator, "S%lu",
                                         static_cast<unsigned long>(host->addressIndex)) != nullptr;
    } else if (position == 0) {
        ok = KelStringConstructFormatted(&foundation, stream->allocator, "St%lu",
                                         static_cast<unsigned long>(host->addressIndex)) != nullptr;
    } else {
        ok = KelStringConstructFormatted(&foundation, stream->allocator, "St%lu-%lu",
                                         static_cast<unsigned long>(host->addressIndex),
                                         static_cast<unsigned long>(position + 1)) != nullptr;
    }
    const char *kind = mapped == nullptr ? "server-reflexive" : "static mapping";
    if (!ok) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct foundation for ICE %s candidate", kind);
        return nullptr;
    }
    KelTransportAddress address;
    KelTransportAddress *built = mapped == nullptr ? KelTransportAddressConstructDefault(&address, t)
                                                   : KelTransportAddressConstructCopy(&address, mapped);
    if (!SetCandidateFoundation(built, &foundation, stream->allocator, kind)) {
        return nullptr;
    }
    if (mapped == nullptr) {
        KelTransportAddressClearAddress(&address);
    }
    const KelTransportAddressConnectionMode *mode = ModeOf(&host->address);
    if (mode != nullptr) {
        KelTransportAddressSetConnectionMode(&address, *mode);
    }
    KelIceLocalCandidate probe{};
    probe.componentNum = host->componentNum;
    probe.addressIndex = host->addressIndex;
    probe.address = host->address;
    KelTransportAddressSetPriority(&address, CandidatePriority(stream, mapped == nullptr ? typePrefServerReflexive
                                                                                         : typePrefStaticMapping,
                                                               &probe, position));
    KelTransportAddressSetType(&address, KEL_TRANSPORT_ADDRESS_TYPE_ServerReflexive);
    KelTransportAddressSetState(&address, mapped == nullptr ? KEL_TRANSPORT_ADDRESS_STATE_Pending
                                                            : KEL_TRANSPORT_ADDRESS_STATE_Valid);
    KelTransportAddressSetDefault(&address, false);
    KelTransportAddressSetRelatedAddress(&address, KelTransportAddressGetAddress(&host->address));
    KelIceLocalCandidate *c = AddLocalCandidate(&address, stream, host->componentNum, host->fromDefaultAddress);
    KelTransportAddressDestruct(&address);
    if (c == nullptr) {
        return nullptr;
    }
    c->base = host;
    c->addressIndex = host->addressIndex;
    c->staticMapping = mapped != nullptr;
    return c;
}

// Closes host and every candidate appended after it.
void CloseCandidatesFrom(KelIceMediaStream *stream, KelIceLocalCandidate *host) {
    KelIceLocalCandidateList *l = &ComponentOf(stream, host->componentNum)->localCandidateList;
    bool from = false;
    for (KelSizeT i = 0; i < KelVectorSize(&l->candidates);) {
        KelIceLocalCandidate *c = *KelVectorAt(&l->candidates, i);
        from = from || c == host;
        if (from) {
            RemoveLocalCandidate(stream, c);
        } else {
            ++i;
        }
    }
}

bool AddStaticMappings(KelIceMediaStream *stream, KelIceLocalCandidate *host) {
    KelIceMultimediaSession *session = SessionOf(stream);
    KelIceConfiguration *config = &session->configuration;
    KelUint32 position = 0;
    if (config->staticAddressMappingCallback != nullptr) {
        KelVector_KelTransportAddress mapped;
        KelVectorConstructDefault(&mapped, stream->allocator);
        bool ok = config->staticAddressMappingCallback(&host->address, &mapped, config->staticAddressMappingUserData);
        if (!ok) {
            KEL_LOG_ERROR(kelIceLogCategory, "Application callback for static mapping addresses returned failure.");
        }
        for (KelSizeT i = 0; ok && i < KelVectorSize(&mapped); ++i) {
            if (AddLocalReflexiveCandidate(stream, host, KelVectorAt(&mapped, i), static_cast<KelUint32>(i)) ==
                nullptr) {
                KEL_LOG_ERROR(kelIceLogCategory, "Could not add ICE local static mapping candidate");
                ok = false;
            }
        }
        position = static_cast<KelUint32>(KelVectorSize(&mapped));
        KelVectorDestruct(&mapped);
        if (!ok) {
            return false;
        }
    }
    const KelSocketAddress *local = KelTransportAddressGetAddress(&host->address);
    for (KelSizeT i = 0; i < KelVectorSize(&config->addressMap); ++i) {
        KelIceStaticAddressMap *m = KelVectorAt(&config->addressMap, i);
        const KelSocketAddress *ml = KelTransportAddressGetAddress(&m->localAddress);
        const KelSocketAddress *mm = KelTransportAddressGetAddress(&m->mappedAddress);
        if (mm == nullptr || ml == nullptr ||
            !TransportsMatch(KelTransportAddressGetTransport(&m->localAddress),
                             KelTransportAddressGetTransport(&host->address)) ||
            !SameFamily(ml, local) || !SameIp(ml, local)) {
            continue;
        }
        KelSocketAddress sa;
        KelSocketAddressConstructCopyWithPort(&sa, mm, KelSocketAddressGetPort(local));
        KelTransportAddress mapped;
        if (KelTransportAddressConstructFromSocketAddress(&mapped, KelTransportAddressGetTransport(&m->mappedAddress),
                                                          &sa) == nullptr) {
            return false;
        }
        KelIceLocalCandidate *c = AddLocalReflexiveCandidate(stream, host, &mapped, position);
        KelTransportAddressDestruct(&mapped);
        if (c == nullptr) {
            KEL_LOG_ERROR(kelIceLogCategory, "Could not add ICE local static mapping candidate");
            return false;
        }
    }
    return true;
}

bool SetUpCandidatesForBoundSocket(KelUint32 componentNum, KelIceMediaStream *stream, KelTransport *transport,
                                   KelTransportSocket *socket, KelBool fromDefault,
                                   const KelTransportAddressConnectionMode *mode, bool *socketOwned) {
    *socketOwned = false;
    KelIceMultimediaSession *session = SessionOf(stream);
    KelIceComponent *component = ComponentOf(stream, componentNum);
    if (component->havePrecedence) {
        KelTransportSocketSetPrecedence(socket, component->precedence);
    }
    KelTransportAddress local;
    if (!KelTransportSocketGetLocalAddress(socket, &local)) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not get local address for ICE local candidate");
        return false;
    }
    if (KelTransportAddressGetAddress(&local) == nullptr) {
        KelTransportAddressDestruct(&local);
        KEL_LOG_ERROR(kelIceLogCategory, "Could not get local socket address for ICE local candidate");
        return false;
    }
    (void)transport;
    if (mode != nullptr) {
        if (*mode == KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active) {
            KelSocketAddress sa = *KelTransportAddressGetAddress(&local);
            KelSocketAddressSetPort(&sa, activeTcpDiscardPort);
            KelTransportAddressSetAddress(&local, &sa);
        }
        KelTransportAddressSetConnectionMode(&local, *mode);
    }
    KelIceLocalCandidate *host = AddLocalHostCandidate(stream, componentNum, socket, &local, fromDefault);
    if (host == nullptr) {
        KelTransportAddressDestruct(&local);
        return false;
    }
    *socketOwned = true;
    const KelSocketAddress *sa = KelTransportAddressGetAddress(&local);
    bool v6 = KelIpAddressGetFamily(&sa->ip) == KEL_IPADDRESSFAMILY_IPV6;
    bool haveServer = v6 ? session->haveV6StunServer : session->haveV4StunServer;
    bool ok = true;
    if (mode == nullptr && haveServer && AddLocalReflexiveCandidate(stream, host, nullptr, 0) == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not add ICE local server reflexive candidate");
        ok = false;
    }
    ok = ok && AddStaticMappings(stream, host);
    KelTransportAddressDestruct(&local);
    if (!ok) {
        CloseCandidatesFrom(stream, host);
    }
    return ok;
}

bool ConstructLocalCandidatesForInterface(const KelTransportAddress *local, KelIceMediaStream *stream,
                                          KelUint32 interfaceNum, KelBool fromDefault,
                                          const KelTransportAddressConnectionMode *mode) {
    KelUint32 n = ComponentCount(stream);
    KelTransport *t = KelTransportAddressGetTransport(local);
    char text[256];
    text[0] = 0;
    KelTransportAddressGetAddressAsStr(local, text, sizeof text);
    KelTransportAddress bindAddress;
    if (KelTransportAddressConstructCopy(&bindAddress, local) == nullptr) {
        return false;
    }
    if (mode != nullptr) {
        KelTransportAddressSetConnectionMode(&bindAddress, *mode);
    }
    bool ok = true;
    for (KelUint32 c = 1; ok && c <= n; c += 2) {
        KelTransportSocket *first = nullptr;
        KelTransportSocket *second = nullptr;
        if (c + 1 <= n) {
            if (!KelTransportCreateSocketPair(t, &bindAddress, &bindAddress, &first, &second)) {
                KEL_LOG_ERROR(kelIceLogCategory, "ICE media stream %p: could not bind sockets for interface %lu (%s/%s) ICE components %lu and %lu",
                              static_cast<void *>(stream), static_cast<unsigned long>(interfaceNum),
                              KelTransportGetName(t), text, static_cast<unsigned long>(c),
                              static_cast<unsigned long>(c + 1));
                ok = false;
                break;
            }
        } else {
            first = KelTransportCreateSocket(t, &bindAddress);
            if (first == nullptr) {
                KEL_LOG_ERROR(kelIceLogCategory, "ICE media stream %p: could not bind socket for interface %lu (%s/%s) ICE component %lu",
                              static_cast<void *>(stream), static_cast<unsigned long>(interfaceNum),
                              KelTransportGetName(t), text, static_cast<unsigned long>(c));
                ok = false;
                break;
            }
        }
        bool owned = false;
        if (!SetUpCandidatesForBoundSocket(c, stream, t, first, fromDefault, mode, &owned)) {
            if (!owned) {
                KelTransportDestroySocket(t, first);
            }
            if (second != nullptr) {
                KelTransportDestroySocket(t, second);
            }
            ok = false;
            break;
        }
        if (second != nullptr && !SetUpCandidatesForBoundSocket(c + 1, stream, t, second, fromDefault, mode, &owned)) {
            if (!owned) {
                KelTransportDestroySocket(t, second);
            }
            ok = false;
        }
    }
    KelTransportAddressDestruct(&bindAddress);
    return ok;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Binding requests and checks
// ---------------------------------------------------------------------------

void CheckConnectivityComplete(KelIceMediaStream *stream);
void CheckGatherProgress(KelIceMediaStream *stream, bool completionOnly);
void MaybeNominateBestValidCheck(KelUint32 componentNum, KelIceMediaStream *stream, bool forced);
void StopComponentChecks(KelIceMediaStream *stream, KelIceComponent *component);
void CandidatePairKeepalive(KelTimer *timer, void *userData);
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
    bool ok = KelStunMessageAddAttribute(m, &a);
    KelStunAttributeDestruct(&a);
    if (!ok) {
        KEL_LOG_ERROR(kelIceLogCategory, "%s", addError);
    }
    return ok;
}

// MESSAGE-INTEGRITY under key (when given) and FINGERPRINT: every message of
// the agent ends so.
bool Seal(KelStunMessage *m, const KelString *key, KelAllocator *allocator) {
    if (key != nullptr && key->length != 0 &&
        !KelStunMessageAddMessageIntegrity(m, KelStringGetCStr(key), key->length, true, allocator)) {
        return false;
    }
    return KelStunMessageAddFingerprint(m, allocator);
}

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
        KelDataBufferAssign(&info->transaction, KelStunMessageGetTransactionId(&m));
        info->type = kind;
        const char *k = key != nullptr && key->length != 0 ? KelStringGetCStr(key) : nullptr;
        ok = KelStunEndpointSendRequest(endpoint, &m, connection, k, k != nullptr ? key->length : 0, info, status);
        if (!ok) {
            RequestInfoRelease(info);
        }
    }
    KelStunMessageDestruct(&m);
    return ok;
}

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
    p->state = KEL_ICE_CHECK_InvalidState;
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

void DestroyPair(KelIceMediaStream *stream, KelIceCandidatePair *p) {
    KelCallbackGuardStopCallbacks(&p->connectionInfo.cbGuard);
    if (p->remotePeerConnection != nullptr) {
        KelStunEndpointCloseConnection(p->localCandidate->stunEndpoint, p->remotePeerConnection);
        p->remotePeerConnection = nullptr;
    }
    KelTimerDestruct(&p->keepaliveTimer);
    KelRtpStreamFramerDestruct(&p->framer);
    KelCallbackGuardDestruct(&p->connectionInfo.cbGuard);
    KelDataBufferDestruct(&p->requestInfo.transaction);
    FreeRecord(stream->allocator, p);
}

void CandidatePairStop(KelIceCandidatePair *p) {
    KelIceMediaStream *stream = p->component->stream;
    KelTimerStop(&p->keepaliveTimer);
    KelIceStunRequestType kind = p->requestInfo.type;
    if (kind == KEL_ICE_STUN_ConnectivityCheck || kind == KEL_ICE_STUN_Nomination) {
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

// Destination of a check: an IPv6 link-local remote without scope takes the
// local link-local scope.
bool IsLinkLocalV6(const KelSocketAddress *sa) {
    return KelIpAddressGetFamily(&sa->ip) == KEL_IPADDRESSFAMILY_IPV6 && sa->ip.address[0] == 0xfe &&
           (sa->ip.address[1] & 0xc0) == 0x80;
}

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

bool MakeCheckUsername(KelIceMediaStream *stream, KelString *username) {
    return KelStringConstructFormatted(username, stream->allocator, "%s:%s",
                                       KelStringGetCStr(&stream->remoteUsernameFragment),
                                       KelStringGetCStr(&SessionOf(stream)->localUsernameFragment)) != nullptr;
}

KelUint32 PeerReflexivePriority(KelIceMediaStream *stream, const KelIceLocalCandidate *local) {
    return CandidatePriority(stream, typePrefPeerReflexive, local, 0);
}

unsigned long Cn(const KelIceCandidatePair *p) { return static_cast<unsigned long>(p->localCandidate->componentNum); }
const char *Lf(const KelIceCandidatePair *p) { return Fnd(&p->localCandidate->address); }
const char *Rf(const KelIceCandidatePair *p) { return Fnd(&p->remoteCandidate->address); }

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
        status = KelTransportConnectionGetStatus(KelStunConnectionGetTransportConnection(p->remotePeerConnection));
    }
    ChangeCheckState(p, KEL_ICE_CHECK_InProgress);
    p->checkTime = KelTimeGetCurrentMonotonicTime();
    if (status == KEL_CONNECTIONSTATUS_CONNECTED) {
        CompleteConnectivityCheck(stream, p);
    } else if (status == KEL_CONNECTIONSTATUS_INPROGRESS) {
        KEL_LOG_DEBUG(kelIceLogCategory, "Connection in progress to ICE Peer for connectivity check %s/%s of component %lu of stream %p",
                      Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
    } else {
        FailPair(p);
        KEL_LOG_INFO(kelIceLogCategory, "Connection failed to ICE Peer for connectivity check %s/%s of component %lu of stream %p",
                     Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
    }
}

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
    StopComponentChecks(stream, component);
}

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

// The mapped address of a success response; false (with the reason logged)
// for anything else.
bool ParseBindingResponse(KelStunMessage *m, KelSocketAddress *mapped) {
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
            if (have) {
                KEL_LOG_WARNING(kelIceLogCategory, "Received response had multiple mapped addresses");
            }
            *mapped = *sa;
            have = true;
            break;
        }
        default:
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

KelIceLocalCandidate *AddLocalPeerReflexiveCandidate(KelIceMediaStream *stream, KelIceCandidatePair *p,
                                                     const KelSocketAddress *mapped) {
    KelIceLocalCandidate *base = p->localCandidate;
    KelString foundation;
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
    c->base = base;
    c->candPair = p;
    c->addressIndex = base->addressIndex;
    return c;
}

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
            ChangeCheckState(p, KEL_ICE_CHECK_Waiting);
            return;
        }
    }
    ok = ok && ParseBindingResponse(m, &mapped);
    KelIceLocalCandidate *validLocal = nullptr;
    if (ok) {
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
    KelTime took = KelTimeGetCurrentMonotonicTime() - p->checkTime;
    p->checkTime = took;
    KelTimerStart(&p->keepaliveTimer, SessionOf(stream)->keepaliveTimeInterval);
    AddrText l(&local->address);
    AddrText r(&p->remoteCandidate->address);
    KEL_LOG_DEBUG(kelIceLogCategory, "ICE connectivity check %s/%s (%s/%s, priority 0x%x/0x%x) of component %lu of stream %p successful (check took %lld.%03ld s)",
                  Lf(p), Rf(p), l.c(), r.c(), static_cast<unsigned>(Prio(&local->address)),
                  static_cast<unsigned>(Prio(&p->remoteCandidate->address)), Cn(p), static_cast<void *>(stream),
                  static_cast<long long>(took / 1000000000), static_cast<long>((took / 1000000) % 1000));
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

void NominationResponseReceived(KelIceMediaStream *stream, KelIceCandidatePair *p, KelStunMessage *m) {
    if (p->state != KEL_ICE_CHECK_Selecting || p->validPair == nullptr) {
        return;
    }
    KelIceValidPair *v = p->validPair;
    KelSocketAddress mapped{};
    bool ok = ParseBindingResponse(m, &mapped);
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
        KelIceMediaStreamUnfreezeCheckFoundation(stream, lf, rf);
        if (EveryComponentHasValidPair(stream)) {
            KelIceMultimediaSessionUnfreezeCheckFoundation(SessionOf(stream), stream, lf, rf);
        }
    }
}

void InvalidateServerReflexive(KelIceLocalCandidate *c) {
    ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Invalid, c, false);
    MarkConnectionClosed(&c->connectionInfo);
}

void DoStunKeepalive(KelTimer *timer, void *userData);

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
    KelIceLocalCandidate *same = FindLocalCandidate(KelTransportAddressGetTransport(&c->address), stream, &mapped,
                                                    c->componentNum);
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
    c->doingKeepAlive = true;
    if (!KelTimerStart(&c->keepaliveTimer, SessionOf(stream)->keepaliveTimeInterval)) {
        InvalidateServerReflexive(c);
        return;
    }
    ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Valid, c, false);
    KEL_LOG_DEBUG(kelIceLogCategory, "ICE binding request for candidate %s of component %lu of stream %p successful",
                  Fnd(&c->address), cn, static_cast<void *>(stream));
}

void BindingKeepaliveResponseReceived(KelIceMediaStream *stream, KelIceLocalCandidate *c, KelStunMessage *m) {
    if (KelTransportAddressGetState(&c->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid || !c->doingKeepAlive) {
        return;
    }
    KelSocketAddress mapped{};
    bool ok = ParseBindingResponse(m, &mapped);
    if (ok) {
        KEL_LOG_DEBUG(kelIceLogCategory, "STUN binding keepalive successful");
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

void LocalServerReflexiveCandidateStop(KelIceLocalCandidate *c) {
    if (c->requestInfo.type == KEL_ICE_STUN_BindingRequest || c->requestInfo.type == KEL_ICE_STUN_BindingKeepalive) {
        KelDataBuffer id;
        KelDataBufferConstructCopy(&id, &c->requestInfo.transaction);
        KelStunEndpointStopRequest(c->base->stunEndpoint, &id);
        KelDataBufferDestruct(&id);
        RequestInfoRelease(&c->requestInfo);
    }
    if (c->stunServerConnection != nullptr) {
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

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Request failures and keepalives
// ---------------------------------------------------------------------------

bool Stopped(KelStunEndpointRequestStatus r) { return r == KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped || r == 3; }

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
    KelIceValidPair *v = p->validPair;
    KEL_LOG_DEBUG(kelIceLogCategory, "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p failed",
                  v != nullptr ? Fnd(&v->localCandidate->address) : "", v != nullptr ? Fnd(&v->remoteCandidate->address) : "",
                  Lf(p), Rf(p), Cn(p), static_cast<void *>(stream));
}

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
        if (c->connectionInfo.type != KEL_ICE_CONNECTION_ClosedConnection && c->stunServerConnection != nullptr &&
            c->requestInfo.type == KEL_ICE_STUN_NoRequest) {
            KelStunEndpointRequestStatus status;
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

// ---------------------------------------------------------------------------
// Common entry of the endpoint callbacks
// ---------------------------------------------------------------------------

struct Entry {
    KelIceMediaStream *stream = nullptr;
    KelIceConnectionInfo *ci = nullptr;
    KelIceMediaStreamPhase gathering = KEL_ICE_MEDIA_STREAM_PHASE_Startup;
    KelIceMediaStreamPhase checking = KEL_ICE_MEDIA_STREAM_PHASE_Startup;
    bool entered = false;

    Entry(KelIceMediaStream *s, KelIceConnectionInfo *c) : stream(s), ci(c) {
        if (!KelCallbackGuardEnterCallback(&stream->cbGuard)) {
            return;
        }
        if (ci != nullptr && !KelCallbackGuardEnterCallback(&ci->cbGuard)) {
            KelCallbackGuardLeaveCallback(&stream->cbGuard);
            return;
        }
        entered = true;
        Lock lock(SessionOf(stream)->mutex);
        gathering = stream->addressGatheringState;
        checking = stream->connectivityCheckingState;
    }
    ~Entry() {
        if (entered) {
            if (ci != nullptr) {
                KelCallbackGuardLeaveCallback(&ci->cbGuard);
            }
            KelCallbackGuardLeaveCallback(&stream->cbGuard);
        }
    }
    // After the mutex is released.
    void PhaseProgress() const {
        if (gathering == KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
            CheckGatherProgress(stream, false);
        }
        if (checking == KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
            CheckConnectivityComplete(stream);
        }
    }
    void MayNominate(KelUint32 componentNum) const {
        if (stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
            MaybeNominateBestValidCheck(componentNum, stream, false);
        }
    }
};

void ResponseReceived(KelIceMediaStream *stream, KelIceRequestInfo *info, KelStunMessage *m,
                      KelStunConnection *connection, const Entry &entry) {
    KelIceStunRequestType kind = info->type;
    RequestInfoRelease(info);
    switch (kind) {
    case KEL_ICE_STUN_ConnectivityCheck: {
        KelIceCandidatePair *p = info->candPair;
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
        gathering = stream->addressGatheringState;
        checking = stream->connectivityCheckingState;
        switch (info->type) {
        case KEL_ICE_STUN_BindingRequest: {
            KelIceLocalCandidate *c = info->cand;
            RequestInfoRelease(info);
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

}  // namespace

namespace {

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

void DestroyPendingPair(KelIceMediaStream *stream, KelIcePendingPair *pp) {
    KelDataBufferDestruct(&pp->remoteUsernameFragment);
    KelTransportAddressDestruct(&pp->address);
    FreeRecord(stream->allocator, pp);
}

bool BytesEqual(const KelUint8 *a, KelSizeT n, const KelString *s) {
    return n == s->length && (n == 0 || std::memcmp(a, KelStringGetCStr(s), n) == 0);
}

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

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Components and pending destructs
// ---------------------------------------------------------------------------

KelIceComponent *NewComponent(KelIceMediaStream *stream, KelUint32 n) {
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
                if (l != nullptr && IsHost(l) == (pass == 1)) {
                    DestroyLocalCandidate(l);
                    *KelVectorAt(list, i) = nullptr;
                }
            }
        }
        KelVectorClear(list);
    }
    c->localCandidateList.numCandidates = 0;
    c->localCandidateList.numCandidatesWaiting = 0;
    c->localCandidateList.numCandidatesInProgress = 0;
    c->localCandidateList.numCandidatesValid = 0;
    c->localCandidateList.defaultCandidate = nullptr;
    c->remoteCandidateList.defaultCandidate = nullptr;
    c->checkList = KelIceCheckList{c->checkList.checks, c->checkList.closedChecks, 0, 0, 0, 0, 0};
    c->validList.numChecks = 0;
    c->validList.numChecksConfirmed = 0;
    c->validList.numChecksSelecting = 0;
    c->validList.numChecksSelected = 0;
    c->selected = nullptr;
    c->havePrecedence = false;
    c->unselectedClosed = false;
}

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

// Closed checks and candidates are destroyed without the mutex: closing
// sockets and connections can block.
void DoPendingDestructs(KelIceMediaStream *stream) {
    KelIceMultimediaSession *session = SessionOf(stream);
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceComponent *c = ComponentOf(stream, n);
        for (;;) {
            KelVector<KelIceCandidatePair *> checks;
            KelVector<KelIceLocalCandidate *> locals;
            KelVector<KelIceRemoteCandidate *> remotes;
            KelVectorConstructDefault(&checks, stream->allocator);
            KelVectorConstructDefault(&locals, stream->allocator);
            KelVectorConstructDefault(&remotes, stream->allocator);
            {
                Lock lock(session->mutex);
                KelVectorSwap(&checks, &c->checkList.closedChecks);
                KelVectorSwap(&locals, &c->localCandidateList.closedCandidates);
                KelVectorSwap(&remotes, &c->remoteCandidateList.closedCandidates);
            }
            bool any = !KelVectorEmpty(&checks) || !KelVectorEmpty(&locals) || !KelVectorEmpty(&remotes);
            for (KelSizeT i = 0; i < KelVectorSize(&checks); ++i) {
                DestroyPair(stream, *KelVectorAt(&checks, i));
            }
            for (int pass = 0; pass < 2; ++pass) {
                for (KelSizeT i = 0; i < KelVectorSize(&locals); ++i) {
                    KelIceLocalCandidate *l = *KelVectorAt(&locals, i);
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

void DoStreamTimer(KelTimer *timer, void *userData);

}  // namespace

// ---------------------------------------------------------------------------
// Stream life cycle
// ---------------------------------------------------------------------------

KelIceMediaStream *KelIceMediaStreamConstruct(KelIceMediaStream *stream, KelUint32 numComponents,
                                              KelIceMultimediaSession *session,
                                              const KelVector_KelTransportAddress *localAddresses,
                                              KelIceMediaStreamPacketReceivedCallback packetReceived,
                                              KelIceMediaStreamComponentClosedCallback componentClosed,
                                              void *userData, KelAllocator *allocator) {
    if (numComponents == 0 || KelVectorEmpty(localAddresses)) {
        return nullptr;
    }
    KEL_ASSERT(session != nullptr);
    Lock lock(session->mutex);
    std::memset(static_cast<void *>(stream), 0, sizeof *stream);
    stream->allocator = allocator;
    stream->session = session;
    if (KelCallbackGuardConstruct(&stream->cbGuard, allocator) == nullptr) {
        return nullptr;
    }
    bool ok = KelVectorConstructCopy(&stream->localAddresses, localAddresses) != nullptr;
    KelVectorConstructDefault(&stream->components, allocator);
    for (KelUint32 n = 1; ok && n <= numComponents; ++n) {
        KelIceComponent *c = NewComponent(stream, n);
        ok = c != nullptr && KelVectorPushBack(&stream->components, &c);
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
    stream->controlling = session->haveOfferer ? session->offerer : true;
    stream->remoteUsesIce = true;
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
    KelCallbackGuardStopCallbacks(&stream->cbGuard);
    DoPendingDestructs(stream);
    KelTimerStop(&stream->streamTimer);
    KelIceMultimediaSessionWantAddressGatheringTimer(session, stream, false);
    KelIceMultimediaSessionWantConnectivityCheckingTimer(session, stream, false);
    KelIceMultimediaSessionWantCheckFoundation(session, stream, false);
    Lock lock(session->mutex);
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceComponent *c = ComponentOf(stream, n);
        for (KelSizeT i = 0; i < KelVectorSize(&c->checkList.checks); ++i) {
            CandidatePairStop(*KelVectorAt(&c->checkList.checks, i));
        }
        for (KelSizeT i = 0; i < KelVectorSize(&c->localCandidateList.candidates); ++i) {
            KelIceLocalCandidate *l = *KelVectorAt(&c->localCandidateList.candidates, i);
            if (IsServerReflexive(l)) {
                LocalServerReflexiveCandidateStop(l);
            } else if (IsHost(l) && l->transportSocket != nullptr) {
                KelTransportSocketStop(l->transportSocket);
            }
        }
    }
}

KelBool KelIceMediaStreamReset(KelIceMediaStream *stream) {
    KelIceMediaStream *s = stream;
    KelIceMediaStreamStop(s);
    KelIceMultimediaSession *session = SessionOf(s);
    Lock lock(session->mutex);
    for (KelUint32 n = 1; n <= ComponentCount(s); ++n) {
        ClearComponent(s, ComponentOf(s, n));
    }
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
    KelCallbackGuardReset(&s->cbGuard);
    return true;
}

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

KelBool KelIceMediaStreamIsControlling(KelIceMediaStream *stream) {
    Lock lock(SessionOf(stream)->mutex);
    return stream->controlling;
}

KelBool KelIceMediaStreamSetComponentPrecedence(KelIceMediaStream *stream, KelUint32 n, KelInt32 precedence) {
    KEL_ASSERT(n >= 1 && n <= ComponentCount(stream));
    Lock lock(SessionOf(stream)->mutex);
    KelIceComponent *c = ComponentOf(stream, n);
    c->precedence = precedence;
    c->havePrecedence = true;
    if (c->selected != nullptr) {
        KelBool socketOk = KelTransportSocketSetPrecedence(c->selected->localCandidate->transportSocket, precedence);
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
    return !touched || accepted;
}

KelBool KelIceMediaStreamSetPrecedence(KelIceMediaStream *stream, KelInt32 precedence) {
    KelBool ok = true;
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        ok = KelIceMediaStreamSetComponentPrecedence(stream, n, precedence) && ok;
    }
    return ok;
}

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

KelIceCandidatePair *Selected(KelIceMediaStream *stream, KelUint32 n) {
    if (n == 0 || n > ComponentCount(stream)) {
        return nullptr;
    }
    return ComponentOf(stream, n)->selected;
}

}  // namespace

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

KelTransportConnection *KelIceMediaStreamGetConnection(KelIceMediaStream *stream, KelUint32 n) {
    KEL_ASSERT(n >= 1 && n <= ComponentCount(stream));
    Lock lock(SessionOf(stream)->mutex);
    KelIceCandidatePair *p = Selected(stream, n);
    return p != nullptr && p->remotePeerConnection != nullptr
               ? KelStunConnectionGetTransportConnection(p->remotePeerConnection)
               : nullptr;
}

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
    stream->haveRemoteIceState = true;
    stream->remoteLite = lite;
    stream->controlling = lite || session->offerer;
    return true;
}

namespace {

bool AddRemoteCandidateToCheckList(KelIceMediaStream *stream, KelIceRemoteCandidate *r, bool updated) {
    KelIceLocalCandidateList *l = &ComponentOf(stream, r->componentNum)->localCandidateList;
    for (KelSizeT i = 0; i < KelVectorSize(&l->candidates); ++i) {
        KelIceLocalCandidate *c = *KelVectorAt(&l->candidates, i);
        if (!IsHost(c) || KelTransportAddressGetState(&c->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid ||
            !TransportsMatch(KelTransportAddressGetTransport(&c->address), KelTransportAddressGetTransport(&r->address)) ||
            !SameFamily(KelTransportAddressGetAddress(&c->address), KelTransportAddressGetAddress(&r->address))) {
            continue;
        }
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
        if (stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_Completed) {
            return true;
        }
        KelIceComponent *c = ComponentOf(stream, n);
        bool before = KelVectorEmpty(&c->remoteCandidateList.candidates);
        for (KelSizeT i = 0; result && i < KelVectorSize(addresses); ++i) {
            const KelTransportAddress *a = KelVectorAtConst(addresses, i);
            bool described = KelTransportAddressGetFoundation(a) != nullptr && KelTransportAddressGetPriority(a) != nullptr;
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
            if (!before) {
                r = FindRemoteCandidate(KelTransportAddressGetTransport(a), stream, KelTransportAddressGetAddress(a), n);
            }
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
                KelTransportAddressSetDefault(&r->address, false);
                if (KelTransportAddressGetDefault(a) && c->remoteCandidateList.defaultCandidate == nullptr) {
                    SetDefaultFlag(&c->remoteCandidateList.defaultCandidate, r);
                }
            }
            if (!before && stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_InProgress &&
                !AddRemoteCandidateToCheckList(stream, r, updated)) {
                result = false;
            }
        }
    }
    CheckConnectivityComplete(stream);
    return result;
}

// ---------------------------------------------------------------------------
// Address gathering
// ---------------------------------------------------------------------------

namespace {

// One Ta tick of the session's pacing timer for a phase: while the phase
// runs, start the next piece of work under the lock, then check progress
// without it.
template <typename Progress>
void PacingTick(KelIceMediaStream *stream, KelIceMediaStreamPhase KelIceMediaStream::*phase,
                void (*step)(KelIceMediaStream *), Progress progress) {
    if (!KelCallbackGuardEnterCallback(&stream->cbGuard)) {
        return;
    }
    bool run;
    {
        Lock lock(SessionOf(stream)->mutex);
        run = stream->*phase == KEL_ICE_MEDIA_STREAM_PHASE_InProgress;
        if (run) {
            step(stream);
        }
    }
    if (run) {
        progress(stream);
    }
    KelCallbackGuardLeaveCallback(&stream->cbGuard);
}

void StartNextConnectivityCheck(KelIceMediaStream *stream);
void CheckConnectivityComplete(KelIceMediaStream *stream);

void StartServerReflexiveCandidate(KelIceMediaStream *stream, KelIceLocalCandidate *c) {
    KelIceMultimediaSession *session = SessionOf(stream);
    KelIceLocalCandidate *base = c->base;
    const KelSocketAddress *bsa = KelTransportAddressGetAddress(&base->address);
    bool v6 = KelIpAddressGetFamily(&bsa->ip) == KEL_IPADDRESSFAMILY_IPV6;
    KelVector<KelSocketAddress> *servers = v6 ? &session->v6StunServers : &session->v4StunServers;
    KEL_ASSERT(!KelVectorEmpty(servers));
    KelTransportAddress server;
    if (KelTransportAddressConstructFromSocketAddress(&server, KelTransportAddressGetTransport(&base->address),
                                                      KelVectorAt(servers, 0)) == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct transport address for STUN server");
        ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Invalid, c, false);
        return;
    }
    c->connectionInfo.type = KEL_ICE_CONNECTION_StunServerConnection;
    c->connectionInfo.cand = c;
    KelConnectionStatus status;
    c->stunServerConnection = KelStunEndpointOpenConnection(base->stunEndpoint, &server, nullptr, &c->connectionInfo,
                                                            &status);
    KelTransportAddressDestruct(&server);
    if (c->stunServerConnection == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not open connection to STUN server");
        ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Invalid, c, false);
        return;
    }
    KelIceComponent *component = ComponentOf(stream, c->componentNum);
    if (component->havePrecedence) {
        KelTransportConnectionSetPrecedence(KelStunConnectionGetTransportConnection(c->stunServerConnection),
                                            component->precedence);
    }
    c->connectionInfo.connected = true;
    KelStunEndpointRequestStatus sendStatus;
    if (SendBindingRequest(base->stunEndpoint, stream, c->stunServerConnection, &c->requestInfo,
                           KEL_ICE_STUN_BindingRequest, nullptr, nullptr, 0, false, false, false, &sendStatus)) {
        ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Pending, c, true);
        return;
    }
    if (sendStatus == KEL_STUN_ENDPOINT_REQUEST_STATUS_NetworkError) {
        KEL_LOG_INFO(kelIceLogCategory, "Could not send binding request to STUN server: network error");
    } else {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not send binding request to STUN server: status %d",
                      static_cast<int>(sendStatus));
    }
    InvalidateServerReflexive(c);
}

void StartNextCandidate(KelIceMediaStream *stream) {
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceLocalCandidateList *l = &ComponentOf(stream, n)->localCandidateList;
        if (l->numCandidatesWaiting == 0) {
            continue;
        }
        for (KelSizeT i = 0; i < KelVectorSize(&l->candidates); ++i) {
            KelIceLocalCandidate *c = *KelVectorAt(&l->candidates, i);
            if (KelTransportAddressGetState(&c->address) == KEL_TRANSPORT_ADDRESS_STATE_Pending && !c->inProgress) {
                if (IsServerReflexive(c) && !c->staticMapping) {
                    StartServerReflexiveCandidate(stream, c);
                }
                return;
            }
        }
    }
}

void CheckGatherProgress(KelIceMediaStream *stream, bool completionOnly) {
    KelIceMultimediaSession *session = SessionOf(stream);
    Lock lock(session->mutex);
    if (stream->addressGatheringState != KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
        return;
    }
    bool complete = true;
    bool success = true;
    bool waiting = false;
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceLocalCandidateList *l = &ComponentOf(stream, n)->localCandidateList;
        complete = complete && l->numCandidatesWaiting == 0 && l->numCandidatesInProgress == 0;
        success = success && l->numCandidatesValid != 0;
        waiting = waiting || l->numCandidatesWaiting != 0;
    }
    KelIceMediaStreamGatheringProgressCallback callback = stream->gatheringProgressCallback;
    void *userData = stream->gatheringProgressUserData;
    if (complete) {
        stream->gatheringProgressCallback = nullptr;
        stream->gatheringProgressUserData = nullptr;
        stream->addressGatheringState = KEL_ICE_MEDIA_STREAM_PHASE_Completed;
    }
    lock.unlock();
    KelIceMultimediaSessionWantAddressGatheringTimer(session, stream, waiting);
    if (callback != nullptr && (!completionOnly || (complete && success))) {
        callback(stream, complete, success, userData);
    }
}

}  // namespace

KelBool KelIceMediaStreamStartAddressGathering(KelIceMediaStream *stream,
                                               KelIceMediaStreamGatheringProgressCallback callback, void *userData) {
    KelIceMultimediaSession *session = SessionOf(stream);
    bool gathered = false;
    bool result = false;
    {
        Lock lock(session->mutex);
        if (stream->addressGatheringState != KEL_ICE_MEDIA_STREAM_PHASE_Startup) {
            KEL_LOG_ERROR(kelIceLogCategory, "Start address gathering called when not in startup state");
            return false;
        }
        stream->gatheringProgressCallback = callback;
        stream->gatheringProgressUserData = userData;
        stream->controlling = !(session->haveOfferer && !session->offerer && !stream->remoteLite);
        bool defaultSeen = false;
        bool failed = false;
        for (KelSizeT i = 0; !failed && i < KelVectorSize(&stream->localAddresses); ++i) {
            const KelTransportAddress *a = KelVectorAt(&stream->localAddresses, i);
            bool mark = !defaultSeen && KelTransportAddressGetDefault(a);
            defaultSeen = defaultSeen || mark;
            KelUint32 index = static_cast<KelUint32>(i);
            KelTransport *t = KelTransportAddressGetTransport(a);
            const KelTransportAddressConnectionMode *mode = ModeOf(a);
            if (KelTransportIsConnectionless(t)) {
                gathered = ConstructLocalCandidatesForInterface(a, stream, index, mark, nullptr) || gathered;
            } else if (mode != nullptr) {
                gathered = ConstructLocalCandidatesForInterface(a, stream, index, mark, mode) || gathered;
            } else {
                KelTransportAddressConnectionMode active = KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active;
                KelTransportAddressConnectionMode passive = KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive;
                if (!ConstructLocalCandidatesForInterface(a, stream, index, false, &active)) {
                    failed = true;
                    gathered = false;
                    break;
                }
                gathered = true;
                gathered = ConstructLocalCandidatesForInterface(a, stream, index, mark, &passive) || gathered;
            }
        }
        if (gathered) {
            stream->addressGatheringState = KEL_ICE_MEDIA_STREAM_PHASE_InProgress;
            StartNextCandidate(stream);
            result = true;
        }
    }
    CheckGatherProgress(stream, true);
    return result;
}

KelBool KelIceMediaStreamStopAddressGathering(KelIceMediaStream *stream) {
    {
        Lock lock(SessionOf(stream)->mutex);
        if (stream->addressGatheringState != KEL_ICE_MEDIA_STREAM_PHASE_InProgress) {
            return false;
        }
        for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
            KelIceLocalCandidateList *l = &ComponentOf(stream, n)->localCandidateList;
            for (KelSizeT i = 0; i < KelVectorSize(&l->candidates); ++i) {
                KelIceLocalCandidate *c = *KelVectorAt(&l->candidates, i);
                if (IsServerReflexive(c) && KelTransportAddressGetState(&c->address) == KEL_TRANSPORT_ADDRESS_STATE_Pending) {
                    LocalServerReflexiveCandidateStop(c);
                    if (KelTransportAddressGetState(&c->address) == KEL_TRANSPORT_ADDRESS_STATE_Pending) {
                        ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Invalid, c, false);
                    }
                }
            }
        }
    }
    CheckGatherProgress(stream, false);
    return true;
}

void KelIceMediaStreamAddressGatheringTimer(KelIceMediaStream *stream) {
    PacingTick(stream, &KelIceMediaStream::addressGatheringState, StartNextCandidate,
               [](KelIceMediaStream *s) { CheckGatherProgress(s, true); });
}

// ---------------------------------------------------------------------------
// Data path
// ---------------------------------------------------------------------------

namespace {

KelBool SendOnSelectedPair(KelIceMediaStream *stream, KelUint32 n, const KelBufferDescriptor *buffers, KelSizeT count,
                           const char *what) {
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
        p->sentSinceKeepalive = true;
    }
    return ok;
}

}  // namespace

KelBool KelIceMediaStreamSend(KelIceMediaStream *stream, KelUint32 n, const void *data, KelSizeT length) {
    KelBufferDescriptor d{const_cast<void *>(data), length};
    return SendOnSelectedPair(stream, n, &d, 1, "send");
}

KelBool KelIceMediaStreamSendMsg(KelIceMediaStream *stream, KelUint32 n, const KelBufferDescriptor *buffers,
                                 KelSizeT count) {
    return SendOnSelectedPair(stream, n, buffers, count, "sendmsg");
}

KelBool KelIceMediaStreamGetAddressIndex(KelIceMediaStream *stream, const KelTransportAddress *address,
                                         KelUint32 *index) {
    Lock lock(SessionOf(stream)->mutex);
    const KelSocketAddress *sa = KelTransportAddressGetAddress(address);
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceLocalCandidateList *l = &ComponentOf(stream, n)->localCandidateList;
        for (auto *list : {&l->candidates, &l->closedCandidates}) {
            for (KelSizeT i = 0; i < KelVectorSize(list); ++i) {
                KelIceLocalCandidate *c = *KelVectorAt(list, i);
                if (!IsHost(c)) {
                    continue;
                }
                const KelSocketAddress *ca = KelTransportAddressGetAddress(&c->address);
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

// ---------------------------------------------------------------------------
// Check lists, scheduling and nomination
// ---------------------------------------------------------------------------

namespace {

bool ModesPair(const KelIceLocalCandidate *l, const KelIceRemoteCandidate *r) {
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

bool ConstructCheckLists(KelIceMediaStream *stream) {
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceComponent *c = ComponentOf(stream, n);
        bool full = false;
        for (KelSizeT i = 0; i < KelVectorSize(&c->localCandidateList.candidates) && !full; ++i) {
            KelIceLocalCandidate *l = *KelVectorAt(&c->localCandidateList.candidates, i);
            const KelTransportAddressConnectionMode *lm = ModeOf(&l->address);
            if (KelTransportAddressGetState(&l->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid || !IsHost(l) ||
                (lm != nullptr && *lm == KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive)) {
                continue;
            }
            for (KelSizeT j = 0; j < KelVectorSize(&c->remoteCandidateList.candidates); ++j) {
                KelIceRemoteCandidate *r = *KelVectorAt(&c->remoteCandidateList.candidates, j);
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

void ProcessPendingTriggeredChecks(KelIceMediaStream *stream) {
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIcePendingList *l = &ComponentOf(stream, n)->pendingList;
        KelVector<KelIcePendingPair *> pending;
        KelVectorConstructDefault(&pending, stream->allocator);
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

bool ConnectDefaultCandidatesForComponent(KelIceMediaStream *stream, KelIceComponent *c) {
    KelIceLocalCandidate *local = c->localCandidateList.defaultCandidate;
    if (local == nullptr || KelVectorEmpty(&c->remoteCandidateList.candidates)) {
        return false;
    }
    if (c->remoteCandidateList.defaultCandidate == nullptr) {
        SetDefaultFlag(&c->remoteCandidateList.defaultCandidate, *KelVectorAt(&c->remoteCandidateList.candidates, 0));
    }
    KelIceRemoteCandidate *remote = c->remoteCandidateList.defaultCandidate;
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

void StartNextConnectivityCheck(KelIceMediaStream *stream) {
    KelIceCandidatePair *p = FindHighestPriorityWaitingCheck(stream);
    if (p != nullptr) {
        StartConnectivityCheck(stream, p);
    }
}

bool HaveWaitingChecks(KelIceMediaStream *stream) {
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceComponent *c = ComponentOf(stream, n);
        if (c->checkList.numChecksFrozen != 0 || c->checkList.numChecksWaiting != 0) {
            return true;
        }
    }
    return false;
}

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
    KelIceMediaStreamCheckingCompleteCallback callback = stream->checkingCompleteCallback;
    void *userData = stream->checkingCompleteUserData;
    stream->checkingCompleteCallback = nullptr;
    stream->checkingCompleteUserData = nullptr;
    stream->connectivityCheckingState = KEL_ICE_MEDIA_STREAM_PHASE_Completed;
    KelTimerReset(&stream->streamTimer, session->cleanupWaitingTime, nullptr);
    KelIceMultimediaSessionCompareSelectedFoundations(session, stream);
    lock.unlock();
    KelIceMultimediaSessionWantConnectivityCheckingTimer(session, stream, false);
    if (callback != nullptr) {
        callback(stream, success, userData);
    }
}

void MaybeStartNominationTimer(KelIceMediaStream *stream) {
    if (KelTimerPending(&stream->streamTimer)) {
        return;
    }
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

void MaybeNominateBestValidCheck(KelUint32 componentNum, KelIceMediaStream *stream, bool forced) {
    if (!stream->controlling) {
        return;
    }
    KelIceComponent *c = ComponentOf(stream, componentNum);
    if (c->validList.numChecks != 0 && !KelVectorEmpty(&c->checkList.checks)) {
        KelIceCandidatePair *best = nullptr;
        for (KelSizeT i = 0; i < KelVectorSize(&c->checkList.checks); ++i) {
            KelIceCandidatePair *p = *KelVectorAt(&c->checkList.checks, i);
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
            KelIceCandidatePair *base = best->validPair->basePair;
            if (base->state == KEL_ICE_CHECK_Confirmed) {
                StartNomination(stream, best->validPair);
            }
            return;
        }
    }
    MaybeStartNominationTimer(stream);
}

void CloseUnselected(KelIceMediaStream *stream, KelIceComponent *c) {
    c->unselectedClosed = true;
    KelIceCandidatePair *selected = c->selected;
    for (KelSizeT i = 0; i < KelVectorSize(&c->checkList.checks);) {
        KelIceCandidatePair *p = *KelVectorAt(&c->checkList.checks, i);
        if (p == selected || !KelVectorPushBack(&c->checkList.closedChecks, &p)) {
            ++i;
            continue;
        }
        CandidatePairStop(p);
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
    KelIceLocalCandidate *keep1 = selected != nullptr ? selected->localCandidate : nullptr;
    KelIceLocalCandidate *keep2 = selected != nullptr && selected->validPair != nullptr
                                      ? selected->validPair->localCandidate
                                      : nullptr;
    KelIceLocalCandidateList *l = &c->localCandidateList;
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
        if (r->defaultCandidate == rc) {
            r->defaultCandidate = nullptr;
        }
        KelVectorErase(&r->candidates, KelVectorAt(&r->candidates, i));
    }
}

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

void StopComponentChecks(KelIceMediaStream *stream, KelIceComponent *c) {
    for (KelSizeT i = 0; i < KelVectorSize(&c->checkList.checks); ++i) {
        KelIceCandidatePair *p = *KelVectorAt(&c->checkList.checks, i);
        if (p->state == KEL_ICE_CHECK_Frozen || p->state == KEL_ICE_CHECK_Waiting || p->state == KEL_ICE_CHECK_Pending ||
            p->state == KEL_ICE_CHECK_InProgress) {
            KEL_LOG_DEBUG(kelIceLogCategory, "Stopping ICE connectivity check %s/%s of component %lu of stream %p", Lf(p),
                          Rf(p), Cn(p), static_cast<void *>(stream));
            CandidatePairStop(p);
            ChangeCheckState(p, KEL_ICE_CHECK_Failed);
        }
    }
}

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
                ProcessPendingTriggeredChecks(stream);
                StartNextConnectivityCheck(stream);
            }
        } else {
            for (KelUint32 n = 1; result && n <= ComponentCount(stream); ++n) {
                result = ConnectDefaultCandidatesForComponent(stream, ComponentOf(stream, n));
            }
            if (result) {
                stream->connectivityCheckingState = KEL_ICE_MEDIA_STREAM_PHASE_InProgress;
            }
        }
    }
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
    return StopChecking(stream, [&](KelUint32 n) { MaybeNominateBestValidCheck(n, stream, true); });
}

KelBool KelIceMediaStreamStopConnectivityCheckingNow(KelIceMediaStream *stream) {
    return StopChecking(stream, [&](KelUint32 n) {
        StopComponentChecks(stream, ComponentOf(stream, n));
        StopComponentNominations(stream, ComponentOf(stream, n));
    });
}

void KelIceMediaStreamConnectivityCheckingTimer(KelIceMediaStream *stream) {
    PacingTick(stream, &KelIceMediaStream::connectivityCheckingState, StartNextConnectivityCheck,
               CheckConnectivityComplete);
}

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
