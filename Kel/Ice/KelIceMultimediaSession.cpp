/*
 * Runs the session level of ICE for a group of media streams: it holds the shared credentials,
 * STUN server addresses and intervals, and coordinates work that spans streams. Streams register
 * into slots and then ask for turns of one shared timer, whose expiry serves a single stream and
 * moves on to the next. Checks on candidate foundations walk the same slots under the session's
 * recursive mutex. Two blocking drivers at the end start a phase on the registered streams and
 * wait on a tracker until each has reported. Streams must be added before a driver runs, and must
 * drop their timer wishes before they are removed.
 */
#include "Kel/Ice/KelIceMultimediaSession.h"

#include <condition_variable>
#include <cstring>
#include <new>

#include "Kel/Ice/KelIce.h"
#include "Kel/Ice/KelIceMediaStream.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Transport/KelHost.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr KelUint16 defaultStunPort = 3478;

// A stream with both flags set still counts once, because streamTimerACount counts streams and not
// wishes.
KelBool WantsTimerA(const KelIceMediaStream *stream) {
    return stream->wantAddressGatheringTimer || stream->wantConnectivityCheckingTimer;
}

// Serves one stream per expiry, so the start interval paces the whole session rather than each
// stream. The choice is made under the mutex, but the stream is called after the mutex is
// released. If a stream wants both kinds of turn, gathering goes first.
void IceSessionTimerExpiry(KelTimer *, void *userData) {
    auto *session = static_cast<KelIceMultimediaSession *>(userData);
    // A refused entry returns before the timer is rearmed, so an expiry that arrives after
    // callbacks were stopped does not start a new round.
    if (!KelCallbackGuardEnterCallback(&session->cbGuard)) {
        return;
    }
    KelIceMediaStream *chosen = nullptr;
    KelBool gathering = false;
    {
        std::lock_guard<std::recursive_mutex> lock(session->mutex);
        KelSizeT slots = KelVectorSize(&session->mediaStreams);
        if (session->streamTimerACount != 0) {
            KEL_ASSERT(session->streamTimerACount <= session->streamCount && session->streamCount <= slots);
            // Round robin that starts where the last turn ended. With 3 slots and streamTimerAIdx
            // 2 the order is 2, 0, 1; if slot 0 is chosen, the next expiry begins at slot 1.
            // Emptied slots are passed over.
            for (KelSizeT n = 0; n < slots; ++n) {
                KelSizeT i = (session->streamTimerAIdx + n) % slots;
                KelIceMediaStream *s = *KelVectorAt(&session->mediaStreams, i);
                if (s != nullptr && WantsTimerA(s)) {
                    chosen = s;
                    session->streamTimerAIdx = static_cast<KelUint32>((i + 1) % slots);
                    gathering = s->wantAddressGatheringTimer;
                    break;
                }
            }
            // A nonzero count promises that some slot wants the timer. This breaks if a flag is
            // changed without going through WantTimer, or a stream leaves while it still wants
            // turns.
            KEL_ASSERT(chosen != nullptr);
        }
    }
    if (chosen != nullptr) {
        if (gathering) {
            KelIceMediaStreamAddressGatheringTimer(chosen);
        } else {
            KelIceMediaStreamConnectivityCheckingTimer(chosen);
        }
        // The count is read again because the stream may have withdrawn its wish during its turn.
        // At zero the timer is left unarmed, and the next wish starts it through ChangeTimerA.
        std::lock_guard<std::recursive_mutex> lock(session->mutex);
        if (session->streamTimerACount > 0 && !KelTimerReset(&session->timerA, session->startTimeInterval, nullptr)) {
            KEL_LOG_ERROR(kelIceLogCategory, "Error resetting ICE session interval timer");
        }
    }
    KelCallbackGuardLeaveCallback(&session->cbGuard);
}

// Called with the mutex held after a stream's wish changed; returns whether
// timerA must now be stopped (after the mutex is released).
KelBool ChangeTimerA(KelIceMediaStream *stream, KelIceMultimediaSession *session, KelBool wantedBefore) {
    KelBool wantsNow = WantsTimerA(stream);
    // Only a change in the combined wish moves the count. A stream that already wants gathering
    // turns and now asks for checking turns as well leaves both count and timer alone.
    if (wantsNow == wantedBefore) {
        return false;
    }
    if (wantsNow) {
        KEL_ASSERT(session->streamTimerACount < session->streamCount);
        ++session->streamTimerACount;
    } else {
        KEL_ASSERT(session->streamTimerACount > 0);
        --session->streamTimerACount;
    }
    // Zero can be reached only by the decrement above, since the increment leaves at least 1.
    if (session->streamTimerACount == 0) {
        return true;
    }
    // The first wish starts the timer. Later ones find it pending and leave its schedule alone, so
    // a new stream does not push back the turn of the others.
    if (!KelTimerPending(&session->timerA) && !KelTimerStart(&session->timerA, session->startTimeInterval)) {
        KEL_LOG_ERROR(kelIceLogCategory, "Error resetting ICE session interval timer");
    }
    return false;
}

// Stops timerA in one of two ways. On the callback thread, that is, from within a stream's turn,
// the timer alone is stopped and the guard is left as it is. On other threads callbacks are shut
// out first, so that no expiry can rearm the timer behind the stop, and the guard is then reset to
// let later expiries in.
void StopTimerA(KelIceMultimediaSession *session) {
    if (KelCallbackGuardInCallbackThread(&session->cbGuard)) {
        KelTimerStop(&session->timerA);
        return;
    }
    KelCallbackGuardStopCallbacks(&session->cbGuard);
    KelTimerStop(&session->timerA);
    KelCallbackGuardReset(&session->cbGuard);
}

// Common path for both timer wishes; flag points at one of the stream's two wish fields. It keeps
// flag, count and timer in step, so the flags should be changed only through here.
void WantTimer(KelIceMultimediaSession *session, KelIceMediaStream *stream, KelBool *flag, KelBool want) {
    KelBool stop = false;
    {
        std::lock_guard<std::recursive_mutex> lock(session->mutex);
        // Repeating a wish is harmless: it returns before count or timer is touched.
        if (*flag == want) {
            return;
        }
        // Must be read before the flag is written, or ChangeTimerA would see no difference and the
        // count would go stale.
        KelBool before = WantsTimerA(stream);
        *flag = want;
        stop = ChangeTimerA(stream, session, before);
    }
    // The stop waits until this function's lock is gone, because the expiry callback takes the
    // same mutex.
    if (stop) {
        StopTimerA(session);
    }
}

// Resolves the host for one address family and appends the results to out. Success needs at least
// one address and every append to work. Failures to resolve are logged at debug level only, as the
// caller can still succeed with the other family.
bool ResolveFamily(KelIceMultimediaSession *session, const char *host, KelUint16 port, KelInt family,
                   KelVector<KelSocketAddress> *out) {
    KelHost resolved;
    const char *name = family == 2 ? "IPv4" : "IPv6";
    if (KelHostConstruct(&resolved, host, port, family, session->allocator) == nullptr) {
        KEL_LOG_DEBUG(kelIceLogCategory, family == 2 ? "Name resolution of STUN server %s:%d for %s failed."
                                                     : "Name resolution of STUN server [%s]:%d for %s failed.",
                      host, port, name);
        return false;
    }
    KelSizeT n = KelHostGetNumAddrs(&resolved);
    bool ok = n != 0;
    if (!ok) {
        KEL_LOG_DEBUG(kelIceLogCategory, "Name resolution of STUN server %s:%d for %s returned no addresses.", host,
                      port, name);
    }
    for (KelSizeT i = 0; ok && i < n; ++i) {
        ok = KelVectorPushBack(out, KelHostGetAddr(&resolved, i));
    }
    KelHostDestruct(&resolved);
    if (!ok) {
        // A failed append may leave some addresses behind; clearing them means that false always
        // comes with an empty list.
        KelVectorClear(out);
    }
    return ok;
}

}  // namespace

// Builds a random string that carries at least the given number of bits, at 6 bits a character,
// rounded up. For 24 bits that is 4 characters from 3 random bytes; for 128 bits it is 22
// characters (132 bits) from 17 bytes. On failure the string is not constructed, so the caller
// must not destruct it.
KelBool KelIceStringConstructRandom_(KelString *string, KelUint32 bits, KelAllocator *allocator) {
    KelSizeT chars = (bits + 5) / 6;
    KelSizeT bytes = (6 * chars + 7) / 8;
    // The 64 bytes cap the length at 85 characters (510 bits), which with the terminator still
    // fits the 88 bytes of text. Raise both sizes together.
    KelUint8 random[64];
    KEL_ASSERT(bytes <= sizeof random);
    if (!KelRandomGetBytes(random, bytes)) {
        return false;
    }
    char text[88];
    for (KelSizeT i = 0; i < chars; ++i) {
        // Each character takes 6 bits from a 16-bit window of two neighbouring bytes. For i = 1,
        // bit is 6 and the shift is 4, which gives the last two bits of byte 0 followed by the
        // first four of byte 1.
        KelSizeT bit = 6 * i;
        KelUint32 window = static_cast<KelUint32>(random[bit / 8]) << 8;
        // At the last byte there is no neighbour to read. None is needed, since bytes was sized to
        // cover 6 bits for each character: with 4 characters the last one starts at bit 18 and
        // ends inside byte 2.
        if (bit / 8 + 1 < bytes) {
            window |= random[bit / 8 + 1];
        }
        text[i] = base64Alphabet[(window >> (10 - bit % 8)) & 0x3F];
    }
    text[chars] = 0;
    std::memset(random, 0, sizeof random);
    KelBool ok = KelStringConstructCStrLen(string, text, chars, allocator) != nullptr;
    std::memset(text, 0, sizeof text);
    return ok;
}

// Sets up a session in storage supplied by the caller and returns null on failure, after undoing
// the parts already built. A new member that needs destruction must be added to the failure path
// here and to KelIceMultimediaSessionDestruct.
KelIceMultimediaSession *KelIceMultimediaSessionConstruct(KelIceMultimediaSession *session,
                                                          KelTimerManager *timerManager, KelAllocator *allocator) {
    // Created in place, so its destructor has to be called by hand on each failure path and at
    // destruction.
    new (&session->mutex) std::recursive_mutex;
    if (KelCallbackGuardConstruct(&session->cbGuard, allocator) == nullptr) {
        session->mutex.~recursive_mutex();
        return nullptr;
    }
    if (KelTimerConstruct(&session->timerA, IceSessionTimerExpiry, session, timerManager) == nullptr) {
        KelCallbackGuardDestruct(&session->cbGuard);
        session->mutex.~recursive_mutex();
        return nullptr;
    }
    KelVectorConstructDefault(&session->mediaStreams, allocator);
    KelVectorConstructDefault(&session->v4StunServers, allocator);
    KelVectorConstructDefault(&session->v6StunServers, allocator);
    bool ok = KelIceConfigurationConstruct(&session->configuration, allocator) != nullptr;
    // Each flag can be true only if the steps before it succeeded, so the cleanup below destructs
    // just what exists. If only the tie breaker fails, all three are true and everything is
    // undone.
    bool haveUfrag = ok && KelIceStringConstructRandom_(&session->localUsernameFragment, 24, allocator);
    bool havePassword = haveUfrag && KelIceStringConstructRandom_(&session->localPassword, 128, allocator);
    if (!havePassword || !KelRandomGetBytes(&session->tieBreaker, sizeof session->tieBreaker)) {
        if (havePassword) {
            KelStringDestruct(&session->localPassword);
        }
        if (haveUfrag) {
            KelStringDestruct(&session->localUsernameFragment);
        }
        if (ok) {
            KelIceConfigurationDestruct(&session->configuration);
        }
        KelVectorDestruct(&session->v6StunServers);
        KelVectorDestruct(&session->v4StunServers);
        KelVectorDestruct(&session->mediaStreams);
        KelTimerDestruct(&session->timerA);
        KelCallbackGuardDestruct(&session->cbGuard);
        session->mutex.~recursive_mutex();
        return nullptr;
    }
    session->timerManager = timerManager;
    session->allocator = allocator;
    session->startTimeInterval = kelIceDefaultStartTimeInterval;
    session->keepaliveTimeInterval = kelIceDefaultKeepaliveTimeInterval;
    session->cleanupWaitingTime = kelIceDefaultCleanupWaitingTime;
    session->haveV4StunServer = false;
    session->haveV6StunServer = false;
    session->offerer = false;
    session->haveOfferer = false;
    session->streamCount = 0;
    session->streamTimerACount = 0;
    session->streamTimerAIdx = 0;
    session->peerReflexiveCounter = 0;
    return session;
}

// Callbacks are stopped and the timer destroyed before any other member, because an expiry uses
// the stream list and the mutex. The streams themselves are not destroyed here; the list only
// points to them.
void KelIceMultimediaSessionDestruct(KelIceMultimediaSession *session) {
    KelCallbackGuardStopCallbacks(&session->cbGuard);
    KelTimerDestruct(&session->timerA);
    KelVectorDestruct(&session->v6StunServers);
    KelVectorDestruct(&session->v4StunServers);
    KelStringDestruct(&session->localPassword);
    KelStringDestruct(&session->localUsernameFragment);
    KelIceConfigurationDestruct(&session->configuration);
    KelVectorDestruct(&session->mediaStreams);
    KelCallbackGuardDestruct(&session->cbGuard);
    session->mutex.~recursive_mutex();
}

// Gives the session new credentials and a new tie breaker, and forgets that a role was set.
// Registered streams, STUN servers and intervals stay. All random values are made in locals first,
// so a failure returns false with the session unchanged.
KelBool KelIceMultimediaSessionReset(KelIceMultimediaSession *session) {
    KelString ufrag;
    KelString password;
    if (!KelIceStringConstructRandom_(&ufrag, 24, session->allocator)) {
        return false;
    }
    if (!KelIceStringConstructRandom_(&password, 128, session->allocator)) {
        KelStringDestruct(&ufrag);
        return false;
    }
    KelUint64 tieBreaker;
    if (!KelRandomGetBytes(&tieBreaker, sizeof tieBreaker)) {
        KelStringDestruct(&password);
        KelStringDestruct(&ufrag);
        return false;
    }
    // After the swaps the locals hold the old strings, and destructing them frees those rather
    // than the new ones.
    KelStringSwap(&session->localUsernameFragment, &ufrag);
    KelStringSwap(&session->localPassword, &password);
    KelStringDestruct(&password);
    KelStringDestruct(&ufrag);
    session->tieBreaker = tieBreaker;
    session->haveOfferer = false;
    return true;
}

// Works once: after either family has resolved, further calls fail. If neither did, both flags
// stay false and the call may be repeated. Port 0 selects 3478.
KelBool KelIceMultimediaSessionSetStunServer(KelIceMultimediaSession *session, const char *host, KelUint16 port) {
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    if (session->haveV4StunServer || session->haveV6StunServer) {
        KEL_LOG_ERROR(kelIceLogCategory, "Set stun server called when stun server already set");
        return false;
    }
    if (port == 0) {
        port = defaultStunPort;
    }
    // Both families are tried regardless of the first result, and one of them is enough for
    // success.
    session->haveV4StunServer = ResolveFamily(session, host, port, 2, &session->v4StunServers);
    session->haveV6StunServer = ResolveFamily(session, host, port, 30, &session->v6StunServers);
    return session->haveV4StunServer || session->haveV6StunServer;
}

KelBool KelIceMultimediaSessionSetConfiguration(KelIceMultimediaSession *session, const KelIceConfiguration *config) {
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    return KelIceConfigurationAssign(&session->configuration, config) != nullptr;
}

// haveOfferer records that a role was chosen at all, which offerer alone cannot show, as false is
// also a valid role. KelIceMultimediaSessionReset clears it.
KelBool KelIceMultimediaSessionSetOfferer(KelIceMultimediaSession *session, KelBool offerer) {
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    session->offerer = offerer;
    session->haveOfferer = true;
    return true;
}

// Takes effect when timerA is next started or rearmed; a wait already running keeps its old
// length.
KelBool KelIceMultimediaSessionSetStartTimeInterval(KelIceMultimediaSession *session, KelTime interval) {
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    session->startTimeInterval = interval;
    return true;
}

KelBool KelIceMultimediaSessionSetKeepaliveTimeInterval(KelIceMultimediaSession *session, KelTime interval) {
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    session->keepaliveTimeInterval = interval;
    return true;
}

KelBool KelIceMultimediaSessionSetCleanupWaitingTime(KelIceMultimediaSession *session, KelTime interval) {
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    session->cleanupWaitingTime = interval;
    return true;
}

// Appends the stream to a new slot and never reuses an emptied one. After three adds and the
// removal of slot 1, the next stream gets index 3, with 4 slots and a streamCount of 3. Loops must
// therefore run over the slots and skip nulls, not run up to streamCount.
KelBool KelIceMultimediaSessionAddMediaStream(KelIceMultimediaSession *session, KelIceMediaStream *stream) {
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    KelSizeT slots = KelVectorSize(&session->mediaStreams);
    // Room grows 2, 4, 8 and so on.
    if (slots == KelVectorCapacity(&session->mediaStreams) &&
        !KelVectorReserve(&session->mediaStreams, slots == 0 ? 2 : 2 * slots)) {
        return false;
    }
    if (!KelVectorPushBack(&session->mediaStreams, &stream)) {
        return false;
    }
    // The stream is tied to the session only once it is in the list, so a failed add leaves it
    // untouched.
    stream->session = session;
    stream->streamIdx = static_cast<KelUint32>(slots);
    ++session->streamCount;
    return true;
}

// Empties the slot instead of closing the gap, because the other streams' streamIdx values must
// stay valid. The timer count is not adjusted here: a stream must have withdrawn both timer wishes
// beforehand, or the count would include a stream that no slot holds.
void KelIceMultimediaSessionRemoveMediaStream(KelIceMultimediaSession *session, KelIceMediaStream *stream) {
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    KEL_ASSERT(stream->streamIdx < KelVectorSize(&session->mediaStreams) &&
               *KelVectorAt(&session->mediaStreams, stream->streamIdx) == stream && session->streamCount > 0);
    *KelVectorAt(&session->mediaStreams, stream->streamIdx) = nullptr;
    --session->streamCount;
}

void KelIceMultimediaSessionWantAddressGatheringTimer(KelIceMultimediaSession *session, KelIceMediaStream *stream,
                                                      KelBool want) {
    WantTimer(session, stream, &stream->wantAddressGatheringTimer, want);
}

void KelIceMultimediaSessionWantConnectivityCheckingTimer(KelIceMultimediaSession *session,
                                                          KelIceMediaStream *stream, KelBool want) {
    WantTimer(session, stream, &stream->wantConnectivityCheckingTimer, want);
}

void KelIceMultimediaSessionWantCheckFoundation(KelIceMultimediaSession *session, KelIceMediaStream *stream,
                                                KelBool want) {
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    stream->wantCheckFoundation = want;
}

// Tells whether no stream in a lower slot, among those with wantCheckFoundation set, already has
// this foundation pair. Slot order decides, so of several streams sharing a pair the lowest one is
// first. The stream must still be registered.
KelBool KelIceMultimediaSessionStreamIsFirstWithCheckFoundation(KelIceMultimediaSession *session,
                                                                KelIceMediaStream *stream, const KelString *local,
                                                                const KelString *remote) {
    KEL_ASSERT(stream->session == session);
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    for (KelSizeT i = 0; i < KelVectorSize(&session->mediaStreams); ++i) {
        KelIceMediaStream *s = *KelVectorAt(&session->mediaStreams, i);
        // Reaching the stream itself ends the search, so later slots have no say.
        if (s == stream) {
            return true;
        }
        if (s != nullptr && s->wantCheckFoundation && KelIceMediaStreamHasCheckFoundation(s, local, remote)) {
            return false;
        }
    }
    KEL_ASSERT(!"stream not registered with its session");
    return false;
}

// Passes the pair to the other streams that take part in foundation checks, in lower and higher
// slots alike. The caller is left out and has to handle its own checks. The streams are called
// with the session mutex held; being recursive, it can be taken again on this thread.
void KelIceMultimediaSessionUnfreezeCheckFoundation(KelIceMultimediaSession *session, KelIceMediaStream *stream,
                                                    const KelString *local, const KelString *remote) {
    KEL_ASSERT(stream->session == session);
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    for (KelSizeT i = 0; i < KelVectorSize(&session->mediaStreams); ++i) {
        KelIceMediaStream *s = *KelVectorAt(&session->mediaStreams, i);
        if (s != nullptr && s != stream && s->wantCheckFoundation) {
            KelIceMediaStreamUnfreezeCheckFoundation(s, local, remote);
        }
    }
}

// Asks the streams in slot order and stops at the first that knows the address. The result is true
// even if none does, so an index of 0 does not prove that the address was found.
KelBool KelIceMultimediaSessionGetAddressIndex(KelIceMultimediaSession *session, const KelTransportAddress *address,
                                               KelUint32 *index) {
    *index = 0;
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    for (KelSizeT i = 0; i < KelVectorSize(&session->mediaStreams); ++i) {
        KelIceMediaStream *s = *KelVectorAt(&session->mediaStreams, i);
        if (s != nullptr && KelIceMediaStreamGetAddressIndex(s, address, index)) {
            break;
        }
    }
    return true;
}

namespace {

// The foundation pointers are borrowed from the candidates, so they must be used while the session
// mutex is held; the two address texts are copies.
struct SelectedTexts {
    bool ok = false;
    const char *localFoundation = "";
    const char *remoteFoundation = "";
    const char *transport = "";
    char local[256] = "";
    char remote[256] = "";
};

// The texts of a component's selected pair; ok false when it has none or the
// remote candidate has no foundation.
void GetSelectedTexts(KelIceMediaStream *stream, KelUint32 c, SelectedTexts *t) {
    KelIceComponent *component = KelIceMediaStreamGetComponent_(stream, c);
    if (component->selected == nullptr || component->selected->validPair == nullptr) {
        return;
    }
    KelIceValidPair *v = component->selected->validPair;
    const KelString *rf = KelTransportAddressGetFoundation(&v->remoteCandidate->address);
    if (rf == nullptr) {
        return;
    }
    const KelString *lf = KelTransportAddressGetFoundation(&v->localCandidate->address);
    // A missing local foundation becomes an empty text and is still compared, unlike a missing
    // remote one, which leaves ok false.
    t->localFoundation = lf != nullptr ? KelStringGetCStr(lf) : "";
    t->remoteFoundation = KelStringGetCStr(rf);
    t->transport = KelTransportGetName(KelTransportAddressGetTransport(&v->localCandidate->address));
    KelTransportAddressGetAddressAsStr(&v->localCandidate->address, t->local, sizeof t->local);
    KelTransportAddressGetAddressAsStr(&v->remoteCandidate->address, t->remote, sizeof t->remote);
    t->ok = true;
}

}  // namespace

// Purely diagnostic: it logs mismatches and changes no state. Without a listener for warnings it
// returns before taking the lock or doing the pairwise work. Each component of the given stream is
// compared with the components of all registered streams, its own included.
void KelIceMultimediaSessionCompareSelectedFoundations(KelIceMultimediaSession *session, KelIceMediaStream *stream) {
    if (!KelLogHasListener_(KEL_LOG_LEVEL_WARNING, kelIceLogCategory)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(session->mutex);
    for (KelSizeT i = 0; i < KelVectorSize(&session->mediaStreams); ++i) {
        KelIceMediaStream *s = *KelVectorAt(&session->mediaStreams, i);
        if (s == nullptr) {
            continue;
        }
        for (KelUint32 c = 1; c <= KelVectorSize(&stream->components); ++c) {
            SelectedTexts g;
            GetSelectedTexts(stream, c, &g);
            if (!g.ok) {
                continue;
            }
            for (KelUint32 d = 1; d <= KelVectorSize(&s->components); ++d) {
                // Skips comparing a component with itself; other components of the same stream are
                // still compared.
                if (s == stream && d == c) {
                    continue;
                }
                SelectedTexts o;
                GetSelectedTexts(s, d, &o);
                if (!o.ok) {
                    continue;
                }
                // Remote foundations that both start with '*' may differ without a warning. Given
                // equal local foundations, "*1" against "*2" is quiet, while "*1" against "3" is
                // logged.
                bool learnedBoth = g.remoteFoundation[0] == '*' && o.remoteFoundation[0] == '*';
                if (std::strcmp(g.localFoundation, o.localFoundation) != 0 ||
                    (std::strcmp(g.remoteFoundation, o.remoteFoundation) != 0 && !learnedBoth)) {
                    KEL_LOG_WARNING(kelIceLogCategory,
                                    "ICE multimedia session %p stream %lu (%p) component %lu selected candidate pair %s/%s (%s %s -> %s) does not match stream %lu (%p) component %lu selected candidate pair %s/%s (%s %s -> %s).",
                                    static_cast<void *>(session), static_cast<unsigned long>(stream->streamIdx),
                                    static_cast<void *>(stream), static_cast<unsigned long>(c), g.localFoundation,
                                    g.remoteFoundation, g.transport, g.local, g.remote,
                                    static_cast<unsigned long>(s->streamIdx), static_cast<void *>(s),
                                    static_cast<unsigned long>(d), o.localFoundation, o.remoteFoundation,
                                    o.transport, o.local, o.remote);
                }
            }
        }
    }
}

namespace {

// What a blocking driver waits for: every stream's final report.
struct SessionSynchronousPhaseTracker {
    std::mutex mutex;
    std::condition_variable done;
    // Set by RunPhase under the session mutex before the first stream starts, because a stream may
    // report from within its start call.
    KelUint32 expected;
    KelUint32 finished = 0;
    bool allSucceeded = true;

    // One failure makes the overall result false for good, but the wait still runs until the
    // remaining streams have reported.
    void Report(KelBool success) {
        std::lock_guard<std::mutex> lock(mutex);
        allSucceeded = allSucceeded && success;
        // Notifying under the lock matters: the tracker lives on the stack of RunPhase, which
        // cannot wake and destroy it until this lock is released.
        if (++finished == expected) {
            done.notify_all();
        }
    }
};

// Progress calls that are not final are ignored, or a stream would be counted more than once.
void TrackerGatheringProgress(KelIceMediaStream *, KelBool complete, KelBool success, void *userData) {
    if (complete) {
        static_cast<SessionSynchronousPhaseTracker *>(userData)->Report(success);
    }
}

void TrackerCheckingComplete(KelIceMediaStream *, KelBool success, void *userData) {
    static_cast<SessionSynchronousPhaseTracker *>(userData)->Report(success);
}

// The parts in which the two phases differ, so that RunPhase can drive both. rollBack undoes
// streams already started when a later one fails to start; timeOut ends them when time runs out.
struct Phase {
    KelIceMediaStreamPhase KelIceMediaStream::*state;
    KelBool (*start)(KelIceMediaStream *, SessionSynchronousPhaseTracker *);
    KelBool (*rollBack)(KelIceMediaStream *);
    KelBool (*timeOut)(KelIceMediaStream *);
};

const Phase gatheringPhase = {
    &KelIceMediaStream::addressGatheringState,
    [](KelIceMediaStream *s, SessionSynchronousPhaseTracker *t) {
        return KelIceMediaStreamStartAddressGathering(s, TrackerGatheringProgress, t);
    },
    KelIceMediaStreamStopAddressGathering, KelIceMediaStreamStopAddressGathering};

// Unlike gathering, checking uses two different stop functions: the Now variant for roll-back and
// the ordinary one for a timeout.
const Phase checkingPhase = {
    &KelIceMediaStream::connectivityCheckingState,
    [](KelIceMediaStream *s, SessionSynchronousPhaseTracker *t) {
        return KelIceMediaStreamStartConnectivityChecking(s, TrackerCheckingComplete, t);
    },
    KelIceMediaStreamStopConnectivityCheckingNow, KelIceMediaStreamStopConnectivityChecking};

struct TimeOut {
    KelIceMultimediaSession *session;
    const Phase *phase;
};

// Tells each stream to stop but does not touch the tracker, so RunPhase keeps waiting for the
// streams' own reports. The timer argument is unused, which lets RunPhase also call this directly.
void DriverTimeOut(KelTimer *, void *userData) {
    auto *t = static_cast<TimeOut *>(userData);
    std::lock_guard<std::recursive_mutex> lock(t->session->mutex);
    for (KelSizeT i = 0; i < KelVectorSize(&t->session->mediaStreams); ++i) {
        KelIceMediaStream *s = *KelVectorAt(&t->session->mediaStreams, i);
        if (s != nullptr) {
            t->phase->timeOut(s);
        }
    }
}

// Starts the phase on all registered streams and blocks until each has reported; true means that
// all succeeded. The caller must not hold the session mutex, since reports and the timeout need it
// while this thread waits. With no streams it returns false at once.
KelBool RunPhase(KelIceMultimediaSession *session, KelTime timeout, const Phase *phase) {
    SessionSynchronousPhaseTracker tracker;
    TimeOut timeOut{session, phase};
    KelTimer timer;
    // With an infinite timeout the timer is never constructed, so each later use of it must be
    // guarded by this flag.
    bool haveTimer = timeout != KEL_TIME_INFINITE;
    if (haveTimer && KelTimerConstruct(&timer, DriverTimeOut, &timeOut, session->timerManager) == nullptr) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not construct timer");
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(session->mutex);
        // Counts streams, not slots: with 3 slots of which one is emptied, 2 reports are expected.
        tracker.expected = session->streamCount;
        bool ok = session->streamCount != 0;
        KelSizeT started = 0;
        for (KelSizeT i = 0; ok && i < KelVectorSize(&session->mediaStreams); ++i) {
            KelIceMediaStream *s = *KelVectorAt(&session->mediaStreams, i);
            if (s == nullptr) {
                continue;
            }
            KelUint32 before;
            {
                std::lock_guard<std::mutex> trackerLock(tracker.mutex);
                before = tracker.finished;
            }
            bool begun = phase->start(s, &tracker);
            // A gathering that ends at its start without success reports
            // nothing; it counts as a failed stream, else the wait never ends.
            // (No other thread reports meanwhile: reports take the session mutex.)
            if (begun && s->*(phase->state) == KEL_ICE_MEDIA_STREAM_PHASE_Completed) {
                std::unique_lock<std::mutex> trackerLock(tracker.mutex);
                bool silent = tracker.finished == before;
                // Report locks this same mutex, which is not recursive, so it has to be released
                // first.
                trackerLock.unlock();
                if (silent) {
                    tracker.Report(false);
                }
            }
            if (!begun) {
                // started is a slot bound, not a number of streams. If slot 3 fails to start and
                // slot 1 is empty, slots 0 and 2 are rolled back; the failing stream itself is
                // not.
                for (KelSizeT j = 0; j < started; ++j) {
                    KelIceMediaStream *r = *KelVectorAt(&session->mediaStreams, j);
                    if (r != nullptr) {
                        phase->rollBack(r);
                    }
                }
                ok = false;
            }
            started = i + 1;
        }
        if (!ok) {
            if (haveTimer) {
                KelTimerDestruct(&timer);
            }
            // Streams stopped above may still report; wait for none of them.
            std::lock_guard<std::mutex> trackerLock(tracker.mutex);
            tracker.expected = 0;
            return false;
        }
    }
    // The time limit begins once all streams are started. If the timer cannot be started, the
    // timeout is applied at once, as otherwise nothing would bound the wait.
    if (haveTimer && !KelTimerStart(&timer, timeout)) {
        KEL_LOG_ERROR(kelIceLogCategory, "Could not start timer");
        DriverTimeOut(&timer, &timeOut);
    }
    {
        std::unique_lock<std::mutex> lock(tracker.mutex);
        // The condition is checked before sleeping, so reports that came in during the start loop
        // are not missed.
        tracker.done.wait(lock, [&] { return tracker.finished >= tracker.expected; });
    }
    // Destroyed before timeOut goes out of scope, because the timer's callback holds a pointer to
    // it.
    if (haveTimer) {
        KelTimerDestruct(&timer);
    }
    std::lock_guard<std::mutex> lock(tracker.mutex);
    return tracker.allSucceeded;
}

}  // namespace

KelBool KelIceMultimediaSessionDoAddressGathering(KelIceMultimediaSession *session, KelTime timeout) {
    return RunPhase(session, timeout, &gatheringPhase);
}

KelBool KelIceMultimediaSessionDoConnectivityChecking(KelIceMultimediaSession *session, KelTime timeout) {
    return RunPhase(session, timeout, &checkingPhase);
}
