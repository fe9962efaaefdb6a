// Local candidates: host, server-reflexive, peer-reflexive and static
// mapping candidates of each component, and address gathering.
#include "Kel/Ice/KelIceMediaStreamInternal.h"

using namespace kelicestream;

namespace kelicestream {

// ---------------------------------------------------------------------------
// Local candidates
// ---------------------------------------------------------------------------

KelIceLocalCandidate *AddLocalCandidate(const KelTransportAddress *address, KelIceMediaStream *stream,
                                        KelUint32 componentNum, KelBool fromDefault) {
    // Component numbers start at 1. The address is copied, so the caller still owns and destructs
    // its own. On failure the steps done so far are undone in reverse and null is returned, with
    // the list and its counters unchanged.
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
    // Remembers whether the guard was built, because the shared failure path below also runs when
    // only the push failed and must destruct the guard in that case alone.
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
    // Nothing below can fail, so the counters are touched only for a candidate that is really in
    // the list. The fields come before the state test because MaybeUpdateLocalDefaultCandidate
    // compares fromDefaultAddress.
    c->componentNum = componentNum;
    c->fromDefaultAddress = fromDefault;
    c->stream = stream;
    c->connectionInfo.cand = c;
    c->requestInfo.cand = c;
    ++l->numCandidates;
    // The starting state picks the counter. A UDP host candidate arrives Valid and its
    // server-reflexive partner Pending, so the two together give numCandidates 2,
    // numCandidatesValid 1 and numCandidatesWaiting 1.
    KelTransportAddressState s = KelTransportAddressGetState(&c->address);
    if (s == KEL_TRANSPORT_ADDRESS_STATE_Valid) {
        ++l->numCandidatesValid;
        MaybeUpdateLocalDefaultCandidate(stream, component, c);
    } else if (s == KEL_TRANSPORT_ADDRESS_STATE_Pending) {
        ++l->numCandidatesWaiting;
    }
    return c;
}

// Ends the candidate's activity first, then releases what it uses, and frees the record last. It
// erases no list entry itself, so the caller must see to it that no list keeps the pointer.
void DestroyLocalCandidate(KelIceLocalCandidate *c) {
    KelAllocator *allocator = c->stream->allocator;
    if (!IsHost(c)) {
        if (IsServerReflexive(c)) {
            LocalServerReflexiveCandidateStop(c);
        }
    }
    // Callbacks are stopped before the timer, endpoint and buffers go, since a callback entering
    // through this guard would work on them.
    KelCallbackGuardStopCallbacks(&c->connectionInfo.cbGuard);
    if (c->doingKeepAlive) {
        KelTimerDestruct(&c->keepaliveTimer);
    }
    // The endpoint was constructed over the transport socket, so it has to go before the socket is
    // destroyed.
    if (c->stunEndpoint != nullptr) {
        KelStunEndpointDestruct(c->stunEndpoint);
        FreeRecord(allocator, c->stunEndpoint);
    }
    if (c->transportSocket != nullptr) {
        // The transport is read from the address, which is why the address is destructed only
        // after the socket.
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
    // The push comes before the erase so that the candidate is in at least one list at each moment
    // and its pointer cannot be lost when memory runs out.
    if (!KelVectorPushBack(&l->closedCandidates, &c)) {
        // Without room in the closed list the candidate stays where it is,
        // closed in place; it is destroyed with the component.
        ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_BadState, c, false);
        return;
    }
    EraseElement(&l->candidates, c);
    // No replacement is chosen here. The slot stays empty until MaybeUpdateLocalDefaultCandidate
    // is next called with a valid candidate, which then takes it without any comparison.
    if (l->defaultCandidate == c) {
        l->defaultCandidate = nullptr;
    }
    ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_BadState, c, false);
}

// Offers c as the component's default and keeps the better of the two. The choice is frozen once
// the checks have completed or a pair is selected, and a candidate that is not Valid is never
// taken.
void MaybeUpdateLocalDefaultCandidate(KelIceMediaStream *stream, KelIceComponent *component, KelIceLocalCandidate *c) {
    if (stream->connectivityCheckingState == KEL_ICE_MEDIA_STREAM_PHASE_Completed || component->selected != nullptr ||
        KelTransportAddressGetState(&c->address) != KEL_TRANSPORT_ADDRESS_STATE_Valid) {
        return;
    }
    KelIceLocalCandidate *d = component->localCandidateList.defaultCandidate;
    bool take = d == nullptr;
    // If c is the default already, take stays false and its flag is left as it is.
    if (!take && d != c) {
        KelTransportAddressType ct = TypeOf(c);
        KelTransportAddressType dt = TypeOf(d);
        // A server-reflexive address displaces a host address whatever their priorities. The
        // reverse case, a host candidate against a server-reflexive default, matches neither
        // branch and leaves the default alone.
        if (ct == KEL_TRANSPORT_ADDRESS_TYPE_ServerReflexive && dt == KEL_TRANSPORT_ADDRESS_TYPE_Host) {
            take = true;
        } else if (ct == dt) {
            // Between equal types the one from the application's default address wins first. Only
            // when both or neither come from it does priority decide, and a tie keeps the current
            // default.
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
    // The old flag is cleared before the new one is set, so no two candidates of the component
    // carry the default mark through this function.
    if (d != nullptr) {
        KelTransportAddressSetDefault(&d->address, false);
    }
    KelTransportAddressSetDefault(&c->address, true);
    component->localCandidateList.defaultCandidate = c;
}

// Gives a just-built candidate address its foundation; built is null when building the address failed. The
// foundation is destructed either way, the address too when this fails; the failing step is logged for an ICE
// candidate of the given kind, whose address is named addressName.
bool SetCandidateFoundation(KelTransportAddress *built, KelString *foundation, KelAllocator *allocator,
                            const char *kind, const char *addressName) {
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

}  // namespace kelicestream

namespace {

// Builds the candidate for a bound socket in two stages: first a finished address with foundation,
// type and priority, then the list entry, to which the socket and a STUN endpoint are attached.
// Returns null on failure.
KelIceLocalCandidate *AddLocalHostCandidate(KelIceMediaStream *stream, KelUint32 componentNum,
                                            KelTransportSocket *socket, const KelTransportAddress *local,
                                            KelBool fromDefault) {
    KelIceMultimediaSession *session = SessionOf(stream);
    KelUint32 index = 0;
    KelIceMultimediaSessionGetAddressIndex(session, local, &index);
    // The foundation depends only on the address index, so the candidates of all components on one
    // local address share it. Index 2 gives H2.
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
    // A host address needs no discovery: its socket is bound already, so the candidate starts
    // Valid and is never counted as waiting.
    KelTransportAddressSetState(&address, KEL_TRANSPORT_ADDRESS_STATE_Valid);
    // The copied address may carry the application's default mark. It is cleared because the mark
    // on a candidate means the component's chosen default, which MaybeUpdateLocalDefaultCandidate
    // sets.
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
    // The endpoint comes after the candidate because it is given c as its user data. It also gets
    // the session's local password and the callbacks through which incoming requests, answers and
    // other packets reach the stream.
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
    // A null mapped means the address must still be learned from a STUN server; otherwise it is
    // known and the candidate is usable at once. Most differences below follow from that one test.
    KelTransport *t = KelTransportAddressGetTransport(&host->address);
    KelString foundation;
    bool ok;
    // The foundation names the kind, the host's address index and, from the second mapping on, a
    // number counted from 1. For address index 2 the results are S2 for server-reflexive, St2 for
    // position 0 and St2-2 for position 1.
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
    // A null built is passed on deliberately: the helper then releases the foundation and logs the
    // failure, so nothing is left to undo here.
    if (!SetCandidateFoundation(built, &foundation, stream->allocator, kind)) {
        return nullptr;
    }
    if (mapped == nullptr) {
        // There is no address until the server answers, and the candidate must not show a made-up
        // one in the meantime.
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
    // Both kinds get the same type, so code that must tell them apart needs the staticMapping
    // field set at the end.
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
    // The base is the host candidate whose endpoint later sends the request to the STUN server, so
    // it must be set before StartServerReflexiveCandidate sees this candidate. The pointer is
    // borrowed: the host has to outlive its use.
    c->base = host;
    c->addressIndex = host->addressIndex;
    c->staticMapping = mapped != nullptr;
    return c;
}

// Closes host and every candidate appended after it.
void CloseCandidatesFrom(KelIceMediaStream *stream, KelIceLocalCandidate *host) {
    // Undoes the set-up of one socket. Reflexive candidates are appended right after their host
    // while the host is still being set up, so everything from the host to the end of the
    // component's list belongs to it.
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

// Adds the mapped addresses known in advance for this host: first those the application's callback
// returns, then matches in the configured address map. False means the caller should close the
// host with all that was added.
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
        // The index serves as the position, so each address from the callback gets its own
        // foundation and mapping position. The loop stops at the first one that cannot be added.
        for (KelSizeT i = 0; ok && i < KelVectorSize(&mapped); ++i) {
            if (AddLocalReflexiveCandidate(stream, host, KelVectorAt(&mapped, i), static_cast<KelUint32>(i)) ==
                nullptr) {
                KEL_LOG_ERROR(kelIceLogCategory, "Could not add ICE local static mapping candidate");
                ok = false;
            }
        }
        // The map's entries are numbered after the callback's. With two addresses from the
        // callback a match gets position 2, and so a foundation ending in -3 that clashes with
        // neither St nor St-2 of the same index.
        position = static_cast<KelUint32>(KelVectorSize(&mapped));
        KelVectorDestruct(&mapped);
        if (!ok) {
            return false;
        }
    }
    // This pointer into the host's record stays good while candidates are added, because the list
    // stores pointers and its growth does not move the records.
    const KelSocketAddress *local = KelTransportAddressGetAddress(&host->address);
    for (KelSizeT i = 0; i < KelVectorSize(&config->addressMap); ++i) {
        KelIceStaticAddressMap *m = KelVectorAt(&config->addressMap, i);
        const KelSocketAddress *ml = KelTransportAddressGetAddress(&m->localAddress);
        const KelSocketAddress *mm = KelTransportAddressGetAddress(&m->mappedAddress);
        // An entry applies when its transport, address family and IP agree with the host's. The
        // port is not compared, so one entry serves the sockets of every component on that IP.
        if (mm == nullptr || ml == nullptr ||
            !TransportsMatch(KelTransportAddressGetTransport(&m->localAddress),
                             KelTransportAddressGetTransport(&host->address)) ||
            !SameFamily(ml, local) || !SameIp(ml, local)) {
            continue;
        }
        KelSocketAddress sa;
        // The port of the mapped address is replaced by the host candidate's. A host at port 50000
        // is therefore announced as the mapped IP with port 50000, which relies on the translation
        // in front of it keeping ports.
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
    // Turns one bound socket into a host candidate and the reflexive ones derived from it.
    KelIceMultimediaSession *session = SessionOf(stream);
    KelIceComponent *component = ComponentOf(stream, componentNum);
    if (component->havePrecedence) {
        KelTransportSocketSetPrecedence(socket, component->precedence);
    }
    KelTransportAddress local;
    // The address is asked from the socket, not taken from the bind request, because a bind to
    // port 0 leaves the choice of port to the system.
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
        // Only the address to be announced changes here; the socket keeps its real port.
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
    // A null mode is what connectionless transports pass, so only they get a server-reflexive
    // candidate, and only if a STUN server of the same address family is configured. An IPv6 host
    // with nothing but IPv4 servers gets none.
    if (mode == nullptr && haveServer && AddLocalReflexiveCandidate(stream, host, nullptr, 0) == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not add ICE local server reflexive candidate");
        ok = false;
    }
    ok = ok && AddStaticMappings(stream, host);
    KelTransportAddressDestruct(&local);
    // A host whose derived candidates could not all be made is closed together with them, so a
    // socket is never left half set up in the active list.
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
    // Components are taken two at a time so that neighbours get their sockets from one pair call.
    // With three components the rounds are 1 and 2 as a pair, then 3 alone.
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
            // The second socket has no candidate yet when the first one fails, so nothing else
            // would ever destroy it.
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

// Sends the request that asks a STUN server how the host's socket looks from outside. It ends with
// the candidate either in progress or no longer waiting.
void StartServerReflexiveCandidate(KelIceMediaStream *stream, KelIceLocalCandidate *c) {
    KelIceMultimediaSession *session = SessionOf(stream);
    KelIceLocalCandidate *base = c->base;
    const KelSocketAddress *bsa = KelTransportAddressGetAddress(&base->address);
    bool v6 = KelIpAddressGetFamily(&bsa->ip) == KEL_IPADDRESSFAMILY_IPV6;
    // The request leaves through the base's socket, so the server has to be of that address
    // family. The first server in the list is the one used.
    KelVector<KelSocketAddress> *servers = v6 ? &session->v6StunServers : &session->v4StunServers;
    // Holds because a server-reflexive candidate is added only when the session has a server for
    // the host's family.
    KEL_ASSERT(!KelVectorEmpty(servers));
    KelTransportAddress server;
    if (KelTransportAddressConstructFromSocketAddress(&server, KelTransportAddressGetTransport(&base->address),
                                                      KelVectorAt(servers, 0)) == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct transport address for STUN server");
        // Leaving Pending is essential: StartNextCandidate takes the first waiting candidate it
        // finds, so one left waiting would be picked on each tick and those behind it would not
        // start.
        ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Invalid, c, false);
        return;
    }
    c->connectionInfo.type = KEL_ICE_CONNECTION_StunServerConnection;
    c->connectionInfo.cand = c;
    KelConnectionStatus status;
    // Opened on the base's endpoint, since the mapping is of value only for the socket that will
    // carry the media. The connection info goes along as user data, which leads the callbacks back
    // to this candidate.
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
    // Nothing has to be awaited here: candidates of this kind exist only for connectionless
    // transports, so the request can be sent at once.
    c->connectionInfo.connected = true;
    KelStunEndpointRequestStatus sendStatus;
    if (SendBindingRequest(base->stunEndpoint, stream, c->stunServerConnection, &c->requestInfo,
                           KEL_ICE_STUN_BindingRequest, nullptr, nullptr, 0, false, false, false, &sendStatus)) {
        // The state stays Pending but the candidate moves from waiting to in progress. This keeps
        // the next tick from sending again while gathering still counts as unfinished.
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

// Starts at most one candidate per call, which is what spreads the requests over the timer ticks.
// With one server-reflexive candidate in each of two components, the call at the start of
// gathering handles component 1 and the first tick component 2.
void StartNextCandidate(KelIceMediaStream *stream) {
    for (KelUint32 n = 1; n <= ComponentCount(stream); ++n) {
        KelIceLocalCandidateList *l = &ComponentOf(stream, n)->localCandidateList;
        // Lets a finished component be skipped without a walk through its list; it relies on the
        // counters matching the candidates' states.
        if (l->numCandidatesWaiting == 0) {
            continue;
        }
        for (KelSizeT i = 0; i < KelVectorSize(&l->candidates); ++i) {
            KelIceLocalCandidate *c = *KelVectorAt(&l->candidates, i);
            // Pending alone is not enough, as a candidate whose answer is still awaited is Pending
            // as well.
            if (KelTransportAddressGetState(&c->address) == KEL_TRANSPORT_ADDRESS_STATE_Pending && !c->inProgress) {
                if (IsServerReflexive(c) && !c->staticMapping) {
                    StartServerReflexiveCandidate(stream, c);
                }
                return;
            }
        }
    }
}

}  // namespace

namespace kelicestream {

// Sums up the counters of all components, ends the phase when nothing is left to do, and tells the
// timer and the application. It returns at once outside the InProgress phase, so it may be called
// freely after any event.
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
        // Gathering is complete when no component has a candidate waiting or in progress, and a
        // success when every component has at least one valid candidate. With two valid hosts and
        // one request still out, success is already true while complete is not.
        complete = complete && l->numCandidatesWaiting == 0 && l->numCandidatesInProgress == 0;
        success = success && l->numCandidatesValid != 0;
        waiting = waiting || l->numCandidatesWaiting != 0;
    }
    // Copied under the lock, because they are used after it is released and the block below may
    // clear them.
    KelIceMediaStreamGatheringProgressCallback callback = stream->gatheringProgressCallback;
    void *userData = stream->gatheringProgressUserData;
    // Changing the state together with clearing the callback means that the application is told of
    // completion at most once, however many callers arrive here.
    if (complete) {
        stream->gatheringProgressCallback = nullptr;
        stream->gatheringProgressUserData = nullptr;
        stream->addressGatheringState = KEL_ICE_MEDIA_STREAM_PHASE_Completed;
    }
    // Released before the calls below, so that this function's own lock is not held while
    // application code runs.
    lock.unlock();
    // The timer is wanted only while some candidate waits to be started. Requests already sent
    // need no tick, as their answers or failures arrive through the endpoint's callbacks.
    KelIceMultimediaSessionWantAddressGatheringTimer(session, stream, waiting);
    if (callback != nullptr && (!completionOnly || (complete && success))) {
        callback(stream, complete, success, userData);
    }
}

}  // namespace kelicestream

KelBool KelIceMediaStreamStartAddressGathering(KelIceMediaStream *stream,
                                               KelIceMediaStreamGatheringProgressCallback callback, void *userData) {
    // Binds sockets for each local address, creates the candidates and starts the first request.
    // It succeeds if at least one address could be set up, with one exception for TCP below.
    KelIceMultimediaSession *session = SessionOf(stream);
    bool gathered = false;
    bool result = false;
    {
        Lock lock(session->mutex);
        // Gathering can be started only from Startup, so a stream that is gathering or has
        // finished is refused before anything is changed.
        if (stream->addressGatheringState != KEL_ICE_MEDIA_STREAM_PHASE_Startup) {
            KEL_LOG_ERROR(kelIceLogCategory, "Start address gathering called when not in startup state");
            return false;
        }
        stream->gatheringProgressCallback = callback;
        stream->gatheringProgressUserData = userData;
        // This side is controlled only if an offerer is known, it is not this side, and the remote
        // is not a lite agent. In every other case, such as answering a lite remote, it takes the
        // controlling role.
        stream->controlling = !(session->haveOfferer && !session->offerer && !stream->remoteLite);
        bool defaultSeen = false;
        bool failed = false;
        for (KelSizeT i = 0; !failed && i < KelVectorSize(&stream->localAddresses); ++i) {
            const KelTransportAddress *a = KelVectorAt(&stream->localAddresses, i);
            // Only the first address marked as default counts. If the second and the third are
            // both marked, candidates of the second alone get fromDefaultAddress.
            bool mark = !defaultSeen && KelTransportAddressGetDefault(a);
            defaultSeen = defaultSeen || mark;
            KelUint32 index = static_cast<KelUint32>(i);
            KelTransport *t = KelTransportAddressGetTransport(a);
            const KelTransportAddressConnectionMode *mode = ModeOf(a);
            if (KelTransportIsConnectionless(t)) {
                // The call stands to the left of the or, so it runs for each address even when an
                // earlier one has succeeded. The other way round, short-circuiting would skip all
                // addresses after the first success.
                gathered = ConstructLocalCandidatesForInterface(a, stream, index, mark, nullptr) || gathered;
            } else if (mode != nullptr) {
                gathered = ConstructLocalCandidatesForInterface(a, stream, index, mark, mode) || gathered;
            } else {
                // A connection-oriented address without a mode stands for both, so it gets an
                // active and a passive set of sockets. The default mark goes to the passive one,
                // which announces a port the peer can connect to.
                KelTransportAddressConnectionMode active = KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active;
                KelTransportAddressConnectionMode passive = KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive;
                // Failing to set up the active set gives up the whole start, whereas a failure of
                // the passive set is tolerated because the active one already counts as gathered.
                if (!ConstructLocalCandidatesForInterface(a, stream, index, false, &active)) {
                    failed = true;
                    gathered = false;
                    break;
                }
                gathered = true;
                gathered = ConstructLocalCandidatesForInterface(a, stream, index, mark, &passive) || gathered;
            }
        }
        // Otherwise the phase stays Startup, and the progress check below then returns without
        // doing anything. The first request is sent here so that it need not wait for a tick.
        if (gathered) {
            stream->addressGatheringState = KEL_ICE_MEDIA_STREAM_PHASE_InProgress;
            StartNextCandidate(stream);
            result = true;
        }
    }
    // Runs after the locked block. With host candidates alone nothing is waiting, so gathering can
    // complete here and the application callback can run before this function returns.
    CheckGatherProgress(stream, true);
    return result;
}

// Ends gathering early with whatever is valid so far. Returns false, with no callback, when
// gathering is not in progress.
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
                // Covers both the waiting candidates and those whose answer is outstanding. Static
                // mappings have the same type but are Valid from the start, so they are kept.
                if (IsServerReflexive(c) && KelTransportAddressGetState(&c->address) == KEL_TRANSPORT_ADDRESS_STATE_Pending) {
                    LocalServerReflexiveCandidateStop(c);
                    // The state is read again because stopping may already have changed it; a
                    // second change would overwrite that result.
                    if (KelTransportAddressGetState(&c->address) == KEL_TRANSPORT_ADDRESS_STATE_Pending) {
                        ChangeLocalCandidateState(KEL_TRANSPORT_ADDRESS_STATE_Invalid, c, false);
                    }
                }
            }
        }
    }
    // Called without completionOnly so that the application hears how gathering ended even if some
    // component has no valid candidate.
    CheckGatherProgress(stream, false);
    return true;
}

void KelIceMediaStreamAddressGatheringTimer(KelIceMediaStream *stream) {
    // Each tick starts one more waiting candidate and then looks for completion only, so ticks do
    // not bother the application with partial progress; that is reported when an endpoint callback
    // brings news.
    PacingTick(stream, &KelIceMediaStream::addressGatheringState, StartNextCandidate,
               [](KelIceMediaStream *s) { CheckGatherProgress(s, true); });
}
