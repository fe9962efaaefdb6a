// The local participant's record: construction and destruction, identity,
// the endpoint identifier, product information, generic data, the callback
// registry and the operations forwarded to the media session. The call
// state machine lives in KelLocalParticipantCall.cpp, local sources and
// capabilities in KelLocalParticipantSources.cpp.
#include "Kel/Client/KelLocalParticipant.h"

#include <atomic>
#include <cctype>
#include <sys/time.h>

#include "Kel/Client/KelClientConference.h"
#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

// Builds and tears down a participant that embeds its media session, sitting between the
// application, the signaling stack and that session. Events climb from the media session through
// static forwarders, which cast the owner pointer back to the participant and call the function
// the application registered, if there is one. Requests go down as thin calls on the embedded
// session, and those that alter what can be received also refresh the local capabilities. The
// participant's mutex covers call state, identities and source lists, and is released before a
// message is sent or a conference terminated. Construction publishes the participant to the stack
// last, and destruction withdraws it first.
extern const KelSessionHandlerPlugIn kelLocalParticipantSessionPlugIn;  // KelLocalParticipantCall.cpp


namespace {

// Process-wide seed for source numbering. Each constructor loads it once into nextSourceId, so a
// new value affects participants built afterwards and leaves existing ones as they are. It is
// atomic because setting it and constructing a participant may happen on different threads without
// a shared lock.
std::atomic<KelUint> localParticipantFirstSourceId{1};

}  // namespace

void KelLocalParticipantSetFirstSourceId_(KelUint first) { localParticipantFirstSourceId = first; }

namespace {

KelSignalingStack *Stack(KelLocalParticipant *lp) { return lp->signalingStack; }

// ---- media-session forwarders ----
void OnEncoderCreated(KelClientMediaSession *, KelUint32, void *codec, void *, void *context, void *owner) {
    auto *lp = static_cast<KelLocalParticipant *>(owner);
    if (lp->encoderCreated != nullptr && context != nullptr) {
        lp->encoderCreated(lp, static_cast<KelLocalSource *>(context), static_cast<KelEncoder *>(codec), lp->userData);
    }
}
void OnEncoderDestroyed(KelClientMediaSession *, KelUint32, void *codec, void *, void *context, void *owner) {
    auto *lp = static_cast<KelLocalParticipant *>(owner);
    if (lp->encoderDestroyed != nullptr && context != nullptr) {
        lp->encoderDestroyed(lp, static_cast<KelLocalSource *>(context), static_cast<KelEncoder *>(codec),
                             lp->userData);
    }
}
void OnDecoderCreated(KelClientMediaSession *, KelUint32, void *codec, void *, void *context, void *owner) {
    auto *lp = static_cast<KelLocalParticipant *>(owner);
    if (lp->decoderCreated != nullptr && context != nullptr) {
        lp->decoderCreated(lp, static_cast<KelRemoteSource *>(context), static_cast<KelDecoder *>(codec),
                           lp->userData);
    }
}
void OnDecoderDestroyed(KelClientMediaSession *, KelUint32, void *codec, void *, void *context, void *owner) {
    auto *lp = static_cast<KelLocalParticipant *>(owner);
    if (lp->decoderDestroyed != nullptr && context != nullptr) {
        lp->decoderDestroyed(lp, static_cast<KelRemoteSource *>(context), static_cast<KelDecoder *>(codec),
                             lp->userData);
    }
}
// Frames are handed over on whatever thread the media session calls from, with no participant lock
// taken here. The return type is void, so the session learns nothing about whether the application
// took the frame.
void OnReceivedMedia(KelClientMediaSession *, KelUint32, void *, void *context, KelUint32, KelMediaFrame *frame,
                     void *owner) {
    auto *lp = static_cast<KelLocalParticipant *>(owner);
    if (lp->receivedMedia != nullptr && context != nullptr) {
        lp->receivedMedia(lp, static_cast<KelRemoteSource *>(context), frame, lp->userData);
    }
}
void OnNetworkError(KelClientMediaSession *, const char *status, KelBool rtcp, KelBool flag, void *owner) {
    auto *lp = static_cast<KelLocalParticipant *>(owner);
    if (lp->networkError != nullptr) {
        lp->networkError(lp, status, rtcp, flag, lp->userData);
    }
}
// The result goes back to the media session, so with no callback registered the answer is false,
// the same as an application callback that declines the packet.
KelBool OnReceivedRtp(KelClientMediaSession *, const KelRtpHeader *header, const KelDataBuffer *payload, KelBool flag,
                      void *owner) {
    auto *lp = static_cast<KelLocalParticipant *>(owner);
    return lp->receivedRtp != nullptr && lp->receivedRtp(lp, header, payload, flag, lp->userData);
}
// The media session let go of the handle it was given at registration.
void OnLocalSourceRemoved(KelClientMediaSession *, void *context, void *, void *owner) {
    auto *lp = static_cast<KelLocalParticipant *>(owner);
    // The handle is a heap object allocated from the participant's allocator, and this callback is
    // where it is freed. The size passed must match the allocated type, and lp->allocator must
    // still be usable, which is why the destructor triggers these removals before it takes the
    // participant apart. A null context means there is nothing to free.
    if (auto *handle = static_cast<KelLocalSource *>(context)) {
        KelLocalSourceDestruct(handle);
        KelAllocatorDeallocate(lp->allocator, handle, sizeof *handle);
    }
}
void OnRemoteSourceRemoved(KelClientMediaSession *, void *context, void *, void *owner) {
    auto *lp = static_cast<KelLocalParticipant *>(owner);
    // Same ownership rule as for local handles, but the object is a KelRemoteSource: using the
    // wrong destructor or size here would corrupt the allocator's bookkeeping.
    if (auto *handle = static_cast<KelRemoteSource *>(context)) {
        KelRemoteSourceDestruct(handle);
        KelAllocatorDeallocate(lp->allocator, handle, sizeof *handle);
    }
}
void OnConnectivityCheckFailed(KelClientMediaSession *, KelUint32 sourceType, void *owner) {
    auto *lp = static_cast<KelLocalParticipant *>(owner);
    if (lp->connectivityCheckFailed != nullptr) {
        lp->connectivityCheckFailed(lp, sourceType, lp->userData);
    }
}

// Accepts ASCII letters, digits and the four marks _ . + - only. For example "My-App" and "1.0+3"
// pass, while "My App" fails at the space. An empty string passes because the loop has nothing to
// reject; a null pointer must be excluded by the caller.
bool IsProductString(const char *text) {
    for (const char *c = text; *c != '\0'; ++c) {
        // isalnum is defined only for unsigned char values and EOF, so a negative char must be
        // converted first. The separate test for 0x80 and above keeps out letters that a non-ASCII
        // locale would count as alphanumeric.
        const unsigned char u = static_cast<unsigned char>(*c);
        if (!(std::isalnum(u) || u == '_' || u == '.' || u == '+' || u == '-') || u >= 0x80) {
            return false;
        }
    }
    return true;
}

// Real time since the Unix epoch in nanoseconds, with microsecond resolution: 5 s and 250000 us
// give 5250000000. The cast to KelTime comes before the multiplication so the product is computed
// in the wide type. This clock can jump when the system time is set, so it serves for the endpoint
// id and not for measuring intervals.
KelTime WallClockNs() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<KelTime>(now.tv_sec) * 1000000000LL + static_cast<KelTime>(now.tv_usec) * 1000LL;
}

}  // namespace

KelBool KelLocalParticipantOnNewSourceReceived_(KelClientMediaSession *, KelUint32 ssrc, KelUint32 sourceType,
                                                KelUint32 payloadType, void *owner);  // KelLocalParticipantCall.cpp

// Joins hardware address digits, a listener port and the time with colons. Address 02 42 AC 11 00
// 02, port 5060 and time 5250000000 give "242AC1102:5060:5250000000", since %X writes no leading
// zeros. Interfaces, listeners and time are parameters, so the result depends on nothing else.
// Without interfaces the output is left untouched; without listeners it returns false after the
// address digits have already been written, so the string is meaningful only on true.
KelBool KelLocalParticipantBuildEndpointId_(KelString *out, const KelVector_KelNetworkInterface *interfaces,
                                            const KelVector_KelUri *listeners, KelTime wallClockNs) {
    if (interfaces == nullptr) {
        KEL_LOG_ERROR(kelClientLogCategory, "Error getting network interfaces. Can't create local id");
        return false;
    }
    if (KelVectorEmpty(interfaces)) {
        KEL_LOG_ERROR(kelClientLogCategory, "No network interfaces found. Can't create local id");
        return false;
    }
    KelStringAssignCStr(out, "");
    bool unique = false;
    // The scan ends after the first interface that has a nonzero byte, but that interface's bytes
    // are all appended first. Interfaces before it still leave their zeros in the id: a loopback
    // with six zero bytes contributes "000000" ahead of the real address.
    for (const KelNetworkInterface *ni = interfaces->begin; ni != interfaces->end && !unique; ++ni) {
        const KelUint32 length = KelNetworkInterfaceGetPhysicalAddressLength(ni);
        const KelUint8 *bytes = KelNetworkInterfaceGetPhysicalAddress(ni);
        for (KelUint32 i = 0; i < length; ++i) {
            KelStringAppendFormatted(out, "%X", bytes[i]);
            unique = unique || bytes[i] != 0;
        }
    }
    // This is not fatal: the id is still built, but only the port and the time then tell two
    // endpoints apart.
    if (!unique) {
        KEL_LOG_WARNING(kelClientLogCategory, "No unique interface addresses found. Local id may not be unique.");
    }
    if (listeners == nullptr || KelVectorEmpty(listeners)) {
        KEL_LOG_ERROR(kelClientLogCategory, "No signaling stack lsteners found. Can't create local id");
        return false;
    }
    KelStringAppendFormatted(out, ":%u", KelUriGetPort(listeners->begin));
    KelStringAppendFormatted(out, ":%lld", static_cast<long long>(wallClockNs));
    KEL_LOG_INFO(kelClientLogCategory, "Local Participant Endpoint id is %s", KelStringGetCStr(out));
    return true;
}

namespace {

// Gathers the inputs for the endpoint id from the operating system and the signaling stack. The
// port comes from the stack's own listener list, even when the participant was constructed with an
// explicit URI. Needs lp->endpointId to be constructed already.
bool GenerateLocalEndpointId(KelLocalParticipant *lp) {
    KelVector_KelNetworkInterface interfaces;
    KelVectorConstructDefault(&interfaces, lp->allocator);
    const bool read = KelNetworkInterfaceGetInterfaces(&interfaces, lp->allocator);
    KelVector_KelUri listeners;
    KelVectorConstructDefault(&listeners, lp->allocator);
    Stack(lp)->plugIn->getListeners(Stack(lp), &listeners);
    // A failed interface read is passed on as null, which keeps it distinct from a successful read
    // that found no interfaces; each gets its own error message. Both vectors are destroyed on
    // success and failure alike.
    const bool built =
        KelLocalParticipantBuildEndpointId_(&lp->endpointId, read ? &interfaces : nullptr, &listeners, WallClockNs());
    KelVectorDestruct(&listeners);
    KelVectorDestruct(&interfaces);
    return built;
}

}  // namespace

// Builds the members in dependency order and returns null after undoing the finished ones. The
// result code is 0 on success, 1 when the media session could not be built and 2 for other
// failures. The caller supplies the memory for lp and keeps ownership of it when null comes back.
// The stack, timer manager, crypto factory and user data are kept or passed on as pointers and are
// not released by the destructor.
KelLocalParticipant *KelLocalParticipantConstructEx(KelLocalParticipant *lp, const char *displayName,
                                                    KelSignalingStack *signalingStack, const KelUri *uri,
                                                    KelBool useIce, const char *stunServer,
                                                    KelTimerManager *timerManager,
                                                    KelRtpCryptoFactory *cryptoFactory, void *userData,
                                                    KelAllocator *allocator, KelInt *result) {
    KelInt ignored = 0;
    // Redirecting a null result to a local lets the later steps write the status without testing.
    // It starts as the general failure code, so the early returns need not set it.
    KelInt *status = result != nullptr ? result : &ignored;
    *status = 2;
    lp->allocator = allocator;
    lp->signalingStack = signalingStack;
    KelVectorConstructDefault(&lp->listenerUris, allocator);
    // With an explicit URI the list holds just that one. Otherwise it holds every listener the
    // stack reports, and uriGiven false records that the session handler was registered with a
    // null URI rather than a particular one.
    if (uri != nullptr) {
        lp->uriGiven = KelVectorPushBack(&lp->listenerUris, uri);
    } else {
        lp->uriGiven = false;
        signalingStack->plugIn->getListeners(signalingStack, &lp->listenerUris);
    }
    // An empty list must stop construction here, because localUri is about to point at the first
    // element.
    if (KelVectorEmpty(&lp->listenerUris)) {
        KelVectorDestruct(&lp->listenerUris);
        return nullptr;
    }
    lp->uriGiven = uri != nullptr;
    // localUri points into the vector's storage and is not a copy. Nothing may add to or
    // reallocate listenerUris after this, or the pointer would dangle. Writing through it, as
    // KelLocalParticipantSetUri_ does, also changes what KelLocalParticipantHasUri matches.
    lp->localUri = lp->listenerUris.begin;
    KelStringConstructCStr(&lp->displayName, displayName != nullptr ? displayName : "", allocator);
    if (KelMutexConstruct(&lp->mutex) == nullptr) {
        KelStringDestruct(&lp->displayName);
        KelVectorDestruct(&lp->listenerUris);
        return nullptr;
    }
    // The URI text is needed only while the media session is being constructed, so it is destroyed
    // right after, before the outcome is examined, which serves both paths.
    KelString uriText;
    KelStringConstructDefault(&uriText, allocator);
    KelUriAppendToString(lp->localUri, &uriText);
    const bool media = KelClientMediaSessionConstructSecure(&lp->mediaSession, KelStringGetCStr(&uriText),
                                                            KelStringGetCStr(&lp->displayName), useIce, stunServer,
                                                            timerManager, cryptoFactory, allocator, lp) != nullptr;
    KelStringDestruct(&uriText);
    if (!media) {
        *status = 1;
        KelMutexDestruct(&lp->mutex);
        KelStringDestruct(&lp->displayName);
        KelVectorDestruct(&lp->listenerUris);
        return nullptr;
    }
    // The handler is embedded in the participant and carries a back pointer, so the signaling
    // stack's calls can find their way from the base object to lp. Its address is given out at the
    // end of construction, hence the participant must not be moved in memory.
    KelSessionHandlerConstructBase(&lp->sessionHandler.base, &kelLocalParticipantSessionPlugIn);
    lp->sessionHandler.owner = lp;
    KelVectorConstructDefault(&lp->localSources, allocator);
    KelVectorConstructDefault(&lp->identities, allocator);
    // Each flag records whether its map exists, and a failure makes the later steps short-circuit.
    // If the first map fails, the second is not attempted and the cleanup below skips both; if
    // only the second fails, just the first is destroyed.
    const bool maps = KelGenericDataMapConstruct(&lp->genericDataMap, allocator, allocator) != nullptr;
    const bool remoteMap = maps && KelRemoteGenericDataMapConstruct(&lp->remoteGenericDataMap, allocator, allocator) != nullptr;
    lp->state = KEL_LOCALPARTICIPANTCALLSTATE_IDLE;
    lp->session = nullptr;
    KelStringConstructDefault(&lp->targetConferenceId, allocator);
    KelStringConstructDefault(&lp->endpointId, allocator);
    lp->conference = nullptr;
    lp->previousConference = nullptr;
    lp->peer = nullptr;
    // Numbering starts from the shared seed as it stands now; a later change of the seed does not
    // reach this participant.
    lp->nextSourceId = localParticipantFirstSourceId.load();
    lp->peerIsFocus = false;
    lp->mediaSessionNeedsReset = false;
    lp->callRefs = 0;
    lp->waitingForConf = false;
    lp->waitingForSession = false;
    lp->reportCallEnd = false;
    lp->callEndReason = KEL_CALLENDREASON_LOCAL;
    // The semaphore comes last in the chain, so if the result is false the semaphore does not
    // exist and the cleanup need not destroy it. The endpoint id must have been
    // default-constructed before this line. A count of 1 makes it a lock that one reset can hold
    // at a time.
    const bool semaphore = remoteMap && GenerateLocalEndpointId(lp) &&
                           KelSemaphoreConstruct_(&lp->resetSemaphore, 1) != nullptr;
    if (!semaphore) {
        // Undoes construction in reverse order. A member added above has to be released here too,
        // and also in the destructor.
        KelStringDestruct(&lp->endpointId);
        KelStringDestruct(&lp->targetConferenceId);
        if (remoteMap) {
            KelRemoteGenericDataMapDestruct(&lp->remoteGenericDataMap);
        }
        if (maps) {
            KelGenericDataMapDestruct(&lp->genericDataMap);
        }
        KelVectorDestruct(&lp->identities);
        KelVectorDestruct(&lp->localSources);
        KelClientMediaSessionDestruct(&lp->mediaSession);
        KelMutexDestruct(&lp->mutex);
        KelStringDestruct(&lp->displayName);
        KelVectorDestruct(&lp->listenerUris);
        return nullptr;
    }
    lp->timerManager = timerManager;
    // All application callbacks start as null, which the forwarders read as not registered. This
    // has to be finished before the media session receives its callbacks below, or an early event
    // could jump through an uninitialized pointer.
    lp->callReceived = nullptr;
    lp->callAnswered = nullptr;
    lp->callEnded = nullptr;
    lp->conferenceJoined = nullptr;
    lp->authorizeRemoteParticipant = nullptr;
    lp->participantAdded = nullptr;
    lp->participantRemoved = nullptr;
    lp->participantUpdated = nullptr;
    lp->sourceAdded = nullptr;
    lp->sourceRemoved = nullptr;
    lp->sourceUpdated = nullptr;
    lp->sourceDeleted = nullptr;
    lp->showSource = nullptr;
    lp->hideSource = nullptr;
    lp->refer = nullptr;
    lp->selectionChange = nullptr;
    lp->selectCodec = nullptr;
    lp->encoderCreated = nullptr;
    lp->encoderDestroyed = nullptr;
    lp->decoderCreated = nullptr;
    lp->decoderDestroyed = nullptr;
    lp->receivedMedia = nullptr;
    lp->networkError = nullptr;
    lp->receivedRtp = nullptr;
    lp->genericDataReceived = nullptr;
    lp->connectivityCheckFailed = nullptr;
    lp->userData = userData;
    lp->appCapturer = nullptr;
    lp->appRenderer = nullptr;
    // The value initialization leaves any callback not assigned here null. The last argument of
    // KelClientMediaSessionSetCallbacks becomes the owner pointer that every forwarder casts back
    // to KelLocalParticipant, so it must be lp itself.
    KelClientMediaSessionCallbacks callbacks{};
    callbacks.encoderCreated = OnEncoderCreated;
    callbacks.encoderDestroyed = OnEncoderDestroyed;
    callbacks.decoderCreated = OnDecoderCreated;
    callbacks.decoderDestroyed = OnDecoderDestroyed;
    callbacks.receivedMedia = OnReceivedMedia;
    callbacks.networkError = OnNetworkError;
    callbacks.receivedRtp = OnReceivedRtp;
    callbacks.localSourceRemoved = OnLocalSourceRemoved;
    callbacks.remoteSourceRemoved = OnRemoteSourceRemoved;
    callbacks.newSource = KelLocalParticipantOnNewSourceReceived_;
    callbacks.connectivityCheckFailed = OnConnectivityCheckFailed;
    KelClientMediaSessionSetCallbacks(&lp->mediaSession, &callbacks, lp);
    KelIdentity identity;
    // The participant begins with one product identity, and KelLocalParticipantAddProductInfo
    // appends to it. Failing to build this entry does not fail the construction; the list is then
    // simply empty.
    if (KelIdentityConstruct(&identity, "TalvoTechnology", "2.1", allocator) != nullptr) {
        KelVectorPushBack(&lp->identities, &identity);
        KelIdentityDestruct(&identity);
    }
    // From here the stack can deliver sessions, possibly on another thread, so every field must be
    // ready. The caller's uri is passed as given, null included; the destructor and
    // KelLocalParticipantSetUri_ rebuild the same argument from uriGiven when they withdraw the
    // handler.
    signalingStack->plugIn->setSessionHandler(signalingStack, &lp->sessionHandler.base, uri);
    *status = 0;
    return lp;
}

// Takes its URIs from the stack's listeners and passes no crypto factory. The secure variant below
// differs only in passing one.
KelLocalParticipant *KelLocalParticipantConstruct(KelLocalParticipant *lp, const char *displayName,
                                                  KelSignalingStack *signalingStack, KelBool useIce,
                                                  const char *stunServer, KelTimerManager *timerManager,
                                                  void *userData, KelAllocator *allocator, KelInt *result) {
    return KelLocalParticipantConstructEx(lp, displayName, signalingStack, nullptr, useIce, stunServer, timerManager,
                                          nullptr, userData, allocator, result);
}

KelLocalParticipant *KelLocalParticipantConstructSecure(KelLocalParticipant *lp, const char *displayName,
                                                        KelSignalingStack *signalingStack, KelBool useIce,
                                                        const char *stunServer, KelTimerManager *timerManager,
                                                        KelRtpCryptoFactory *cryptoFactory, void *userData,
                                                        KelAllocator *allocator, KelInt *result) {
    return KelLocalParticipantConstructEx(lp, displayName, signalingStack, nullptr, useIce, stunServer, timerManager,
                                          cryptoFactory, userData, allocator, result);
}

// Shuts down in stages: stop new sessions, end the call, wait out a running reset, release the
// sources, then destroy members. The order matters because ending calls and removing sources still
// call back into the participant, which needs its mutex, allocator and media session alive.
// Expects a participant whose construction succeeded, since it destroys every member without
// checking, and leaves the memory of lp to the caller.
void KelLocalParticipantDestruct(KelLocalParticipant *lp) {
    KelSignalingStack *stack = Stack(lp);
    stack->plugIn->setSessionHandler(stack, nullptr, lp->uriGiven ? lp->localUri : nullptr);
    KelLocalParticipantEndCall(lp);
    KelMutexLock(&lp->mutex);
    // Ending the call may leave it waiting for the conference or the session to report that it is
    // over. The destructor does not wait for those reports: it terminates both itself and then
    // takes back the references held for them.
    if (lp->state == KEL_LOCALPARTICIPANTCALLSTATE_DISCONNECTING) {
        KEL_ASSERT_NAMED(lp->callRefs != 0, "lp->callRefs != 0");
        // The extra reference keeps the count above zero while the mutex is released and while the
        // plain decrements below run. With both waits pending and callRefs at 2, it rises to 3,
        // falls to 1 after the two decrements, and the last one is given back through
        // KelLocalParticipantCheckInCall, not by a bare decrement.
        ++lp->callRefs;
        KelClientConference *conference = lp->conference;
        KelSession *session = lp->session;
        if (session != nullptr) {
            // The session needs its own reference because it is stopped after the mutex is
            // released, when another thread could drop the participant's hold on it.
            KelSessionAddReference(session);
        }
        KelMutexUnlock(&lp->mutex);
        if (conference != nullptr) {
            KelClientConferenceTerminate_(conference);
        }
        if (session != nullptr) {
            KelSessionStop(session);
            KelSessionRemoveReference(session);
        }
        KelMutexLock(&lp->mutex);
        // The flags are read again under the mutex, as the termination reports may have arrived in
        // the meantime and given their references back. Each pending wait stands for one call
        // reference, and clearing the flag with the decrement ensures it is returned only once.
        if (lp->waitingForConf) {
            lp->waitingForConf = false;
            --lp->callRefs;
        }
        if (lp->waitingForSession) {
            lp->waitingForSession = false;
            --lp->callRefs;
        }
        KelMutexUnlock(&lp->mutex);
        KelLocalParticipantCheckInCall(lp);
    } else {
        KelMutexUnlock(&lp->mutex);
    }
    // A reset may still run on another thread, past TERMINATED: it shows
    // IDLE before it stops the session and lets go of the semaphore. Wait
    // for its end whatever the state reads.
    KelSemaphoreAcquire_(&lp->resetSemaphore);
    // The semaphore was acquired only to learn that no reset holds it, so its count is restored to
    // 1 at once. It is destroyed further down.
    KelSemaphoreRelease_(&lp->resetSemaphore);
    // Examined only after the wait above, so a reset that was in progress can no longer be working
    // with this pointer.
    if (lp->previousConference != nullptr) {
        KelClientConferenceDestruct(lp->previousConference);
        KelAllocatorDeallocate(lp->allocator, lp->previousConference, sizeof(KelClientConference));
        lp->previousConference = nullptr;
    }
    // Sources go while the media session still reports their removal, so
    // the handles it was given are freed.
    KelVector_KelLocalSource sources;
    KelVectorConstructDefault(&sources, lp->allocator);
    KelMutexLock(&lp->mutex);
    // Swapping empties the participant's list under the mutex and lets the loop run without it.
    // Releasing a sender can call back into the participant and the application, which must not
    // happen while this lock is held.
    KelVectorSwap(&sources, &lp->localSources);
    KelMutexUnlock(&lp->mutex);
    for (KelLocalSource *s = sources.begin; s != sources.end; ++s) {
        KelMutexLock(&s->impl->mutex);
        // The sender is detached under the source's own mutex, so another holder of the same
        // source sees either the sender or null. The reference is dropped after unlocking, because
        // the last one stops the encoder and reports the source removed.
        KelClientSender *sender = s->impl->sender;
        s->impl->sender = nullptr;
        KelMutexUnlock(&s->impl->mutex);
        if (sender != nullptr) {
            KelClientSenderRemoveReference(sender);
        }
    }
    // These calls cover sources that are still registered with the session. Their removal
    // callbacks free handles through lp->allocator, so both must precede the destruction of the
    // media session.
    KelClientMediaSessionUnregisterAllLocalSources(&lp->mediaSession);
    KelClientMediaSessionUnregisterAllRemoteSources(&lp->mediaSession);
    KelVectorDestruct(&sources);
    KelSemaphoreDestruct_(&lp->resetSemaphore);
    KelStringDestruct(&lp->endpointId);
    KelStringDestruct(&lp->targetConferenceId);
    KelRemoteGenericDataMapDestruct(&lp->remoteGenericDataMap);
    KelGenericDataMapDestruct(&lp->genericDataMap);
    KelVectorDestruct(&lp->identities);
    KelVectorDestruct(&lp->localSources);
    KelClientMediaSessionDestruct(&lp->mediaSession);
    KelMutexDestruct(&lp->mutex);
    KelStringDestruct(&lp->displayName);
    KelVectorDestruct(&lp->listenerUris);
}

// ---- identity ----
const KelUri *KelLocalParticipantGetUri(const KelLocalParticipant *lp) { return lp->localUri; }

// Compares against every listener URI, not just the one returned by KelLocalParticipantGetUri, so
// a participant built from the stack's listeners recognizes each of their addresses.
KelBool KelLocalParticipantHasUri(const KelLocalParticipant *lp, const KelUri *uri) {
    for (const KelUri *u = lp->listenerUris.begin; u != lp->listenerUris.end; ++u) {
        if (KelUriEqual(u, uri)) {
            return true;
        }
    }
    return false;
}

// The old registration has to be withdrawn before localUri is overwritten, because the stack is
// told which URI to remove by its old value. If the handler had been registered without a URI, it
// is withdrawn with null. Afterwards uriGiven is true, so the destructor withdraws the new URI.
// The result is true in all cases.
KelBool KelLocalParticipantSetUri_(KelLocalParticipant *lp, const KelUri *uri) {
    KelSignalingStack *stack = Stack(lp);
    stack->plugIn->setSessionHandler(stack, nullptr, lp->uriGiven ? lp->localUri : nullptr);
    stack->plugIn->setSessionHandler(stack, &lp->sessionHandler.base, uri);
    KelUriAssign(lp->localUri, uri);
    lp->uriGiven = true;
    return true;
}

const char *KelLocalParticipantGetDisplayName(const KelLocalParticipant *lp) {
    return KelStringGetCStr(&lp->displayName);
}
void KelLocalParticipantSetDisplayName_(KelLocalParticipant *lp, const char *displayName) {
    KelStringAssignCStr(&lp->displayName, displayName != nullptr ? displayName : "");
}
const char *KelLocalParticipantGetId(const KelLocalParticipant *lp) { return KelStringGetCStr(&lp->endpointId); }
// Replaces the id generated during construction. Null is stored as an empty string, as it is for
// the display name.
void KelLocalParticipantSetId(KelLocalParticipant *lp, const char *id) {
    KelStringAssignCStr(&lp->endpointId, id != nullptr ? id : "");
}

// Returns false for null, for characters outside the permitted set, or when the entry cannot be
// built or stored. Validation and construction happen before the mutex is taken, which keeps the
// locked part to the append. Duplicates are not checked, so adding the same name twice gives two
// entries.
KelBool KelLocalParticipantAddProductInfo(KelLocalParticipant *lp, const char *name, const char *version) {
    if (name == nullptr || version == nullptr || !IsProductString(name) || !IsProductString(version)) {
        return false;
    }
    KelIdentity identity;
    if (KelIdentityConstruct(&identity, name, version, lp->allocator) == nullptr) {
        return false;
    }
    KelMutexLock(&lp->mutex);
    const KelBool added = KelVectorPushBack(&lp->identities, &identity);
    KelMutexUnlock(&lp->mutex);
    KelIdentityDestruct(&identity);
    return added;
}

// ---- generic data ----
KelBool KelLocalParticipantRegisterGenericDataCallback(KelLocalParticipant *lp, const char *id,
                                                       KelGenericDataCallback callback, void *userData) {
    // Registering an id a second time replaces its callback and user data instead of failing. Only
    // the EXISTS outcome leads to the replacement; any other failure is returned as false.
    KelInt result = KelGenericDataMapInsert(&lp->genericDataMap, id, callback, userData);
    if (result == KEL_GENERICDATA_EXISTS) {
        result = KelGenericDataMapReplace(&lp->genericDataMap, id, callback, userData);
    }
    return result == KEL_GENERICDATA_DONE;
}

void KelLocalParticipantGetRegisteredGenericData(KelLocalParticipant *lp, KelVector_KelString *ids) {
    KelGenericDataMapGetRegisteredIds(&lp->genericDataMap, ids);
}

// Merges the far end's ids into the known set, skipping those already present, so repeated
// announcements are harmless. Ids missing from a later list are not removed here.
// KelLocalParticipantSendGenericData refuses any id that is not in this set.
void KelLocalParticipantProcessRemoteIds(KelLocalParticipant *lp, const KelVector_KelString *ids) {
    KelMutexLocker lock(&lp->mutex);
    for (const KelString *id = ids->begin; id != ids->end; ++id) {
        if (!KelRemoteGenericDataMapExists(&lp->remoteGenericDataMap, KelStringGetCStr(id))) {
            KelRemoteGenericDataMapInsert(&lp->remoteGenericDataMap, KelStringGetCStr(id));
        }
    }
}

// Sends to the peer of the current call. The answer distinguishes no connected call, an id the far
// end has not announced, and a session that refused the message. State, session and id are checked
// under a single lock, so they belong to the same moment.
KelInt KelLocalParticipantSendGenericData(KelLocalParticipant *lp, const char *id, const char *data, KelSizeT length) {
    KelMutexLock(&lp->mutex);
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED || lp->session == nullptr) {
        KelMutexUnlock(&lp->mutex);
        return KEL_SENDGENERICDATA_NO_CALL;
    }
    if (!KelRemoteGenericDataMapExists(&lp->remoteGenericDataMap, id)) {
        KelMutexUnlock(&lp->mutex);
        return KEL_SENDGENERICDATA_UNKNOWN_ID;
    }
    KelSession *session = lp->session;
    // The reference keeps the session alive after the mutex is released. Sending with the mutex
    // held could block other callers or deadlock if the session calls back into the participant.
    KelSessionAddReference(session);
    KelMutexUnlock(&lp->mutex);
    const KelBool sent = KelSessionSendMessage(session, id, data, length);
    KelSessionRemoveReference(session);
    return sent ? KEL_SENDGENERICDATA_SENT : KEL_SENDGENERICDATA_REFUSED;
}

KelInt KelLocalParticipantSendConferenceGenericData(KelLocalParticipant *lp,
                                                    const KelRemoteParticipant *remoteParticipant, const char *id,
                                                    const char *text) {
    // A successful check-out keeps the call in place while lp->conference is used without the
    // mutex, and must be matched by KelLocalParticipantCheckInCall on every path after it. On
    // failure nothing was checked out, so the early return has nothing to give back.
    if (!KelLocalParticipantCheckOutConference(lp)) {
        return KEL_SENDGENERICDATA_NO_CALL;
    }
    KelString source, destination;
    KelStringConstructDefault(&source, lp->allocator);
    KelStringConstructDefault(&destination, lp->allocator);
    KelUriAppendToString(lp->localUri, &source);
    if (remoteParticipant != nullptr) {
        KelUriAppendToString(KelRemoteParticipantGetUri(remoteParticipant), &destination);
    }
    // Without a remote participant the destination is passed as null, not as the empty string
    // built above, so the conference can tell the two apart. Null text is sent as an empty string.
    // The check-in comes after this call because the conference is in use until it returns.
    const KelBool sent = KelClientConferenceSendGenericData_(
        lp->conference, KelStringGetCStr(&source),
        remoteParticipant != nullptr ? KelStringGetCStr(&destination) : nullptr, id, text != nullptr ? text : "");
    KelStringDestruct(&destination);
    KelStringDestruct(&source);
    KelLocalParticipantCheckInCall(lp);
    return sent ? KEL_SENDGENERICDATA_SENT : KEL_SENDGENERICDATA_REFUSED;
}

// ---- callbacks ----
#define KEL_LP_REGISTER(Name, field, Type)                                              \
    Type KelLocalParticipantRegister##Name(KelLocalParticipant *lp, Type callback) { \
        lp->field = callback;                                                           \
        return callback;                                                                \
    }
// Each line expands to a function that stores the pointer and returns the same pointer, not the
// previous one. The store takes no lock, and the shared userData from construction is what the
// callbacks receive. Passing null switches a callback off for the forwarders above, since they
// test the field before calling.
KEL_LP_REGISTER(CallReceivedCallback, callReceived, KelLpCallReceivedCallback)
KEL_LP_REGISTER(CallAnsweredCallback, callAnswered, KelLpCallAnsweredCallback)
KEL_LP_REGISTER(CallEndedCallback, callEnded, KelLpCallEndedCallback)
KEL_LP_REGISTER(ConferenceJoinedCallback, conferenceJoined, KelLpNotifyCallback)
KEL_LP_REGISTER(AuthorizeRemoteParticipantCallback, authorizeRemoteParticipant, KelLpNotifyCallback)
KEL_LP_REGISTER(ParticipantAddedCallback, participantAdded, KelLpParticipantCallback)
KEL_LP_REGISTER(ParticipantRemovedCallback, participantRemoved, KelLpParticipantCallback)
KEL_LP_REGISTER(ParticipantUpdatedCallback, participantUpdated, KelLpParticipantCallback)
KEL_LP_REGISTER(SourceAddedCallback, sourceAdded, KelLpSourceCallback)
KEL_LP_REGISTER(SourceRemovedCallback, sourceRemoved, KelLpSourceCallback)
KEL_LP_REGISTER(SourceUpdatedCallback, sourceUpdated, KelLpSourceCallback)
KEL_LP_REGISTER(SourceDeletedCallback_, sourceDeleted, KelLpSourceCallback)
KEL_LP_REGISTER(ShowSourceCallback, showSource, KelLpShowSourceCallback)
KEL_LP_REGISTER(HideSourceCallback, hideSource, KelLpHideSourceCallback)
KEL_LP_REGISTER(ReferCallback, refer, KelLpReferCallback)
KEL_LP_REGISTER(SelectionChangeCallback, selectionChange, KelLpSelectionChangeCallback)
KEL_LP_REGISTER(SelectCodecCallback, selectCodec, KelLpSelectCodecCallback)
KEL_LP_REGISTER(EncoderCreatedCallback, encoderCreated, KelLpEncoderCallback)
KEL_LP_REGISTER(EncoderDestroyedCallback, encoderDestroyed, KelLpEncoderCallback)
KEL_LP_REGISTER(DecoderCreatedCallback, decoderCreated, KelLpDecoderCallback)
KEL_LP_REGISTER(DecoderDestroyedCallback, decoderDestroyed, KelLpDecoderCallback)
KEL_LP_REGISTER(ReceivedMediaCallback, receivedMedia, KelLpReceivedMediaCallback)
KEL_LP_REGISTER(NetworkErrorCallback, networkError, KelLpNetworkErrorCallback)
KEL_LP_REGISTER(ReceivedRtpCallback, receivedRtp, KelLpReceivedRtpCallback)
KEL_LP_REGISTER(GenericDataReceivedCallback, genericDataReceived, KelLpGenericDataReceivedCallback)
KEL_LP_REGISTER(RtpSessionConnectivityCheckFailedCallback, connectivityCheckFailed,
                KelLpConnectivityCheckFailedCallback)
#undef KEL_LP_REGISTER

// ---- media-session forwarders ----
void KelLocalParticipantSetMaxSendBandwidth(KelLocalParticipant *lp, KelUint32 bitRate) {
    KelClientMediaSessionSetMaxSendBandwidth(&lp->mediaSession, bitRate);
}
KelUint32 KelLocalParticipantGetMaxSendBandwidth(KelLocalParticipant *lp) {
    return KelClientMediaSessionGetMaxSendBandwidth(&lp->mediaSession);
}
// An unchanged value returns early, which spares a needless refresh of the local capabilities. The
// new limit must be set before the refresh so that the refresh can see it. The send limit above
// has no such step.
void KelLocalParticipantSetMaxReceiveBandwidth(KelLocalParticipant *lp, KelUint32 bitRate) {
    if (KelClientMediaSessionGetMaxReceiveBandwidth(&lp->mediaSession) == bitRate) {
        return;
    }
    KelClientMediaSessionSetMaxReceiveBandwidth(&lp->mediaSession, bitRate);
    KelLocalParticipantSetLocalCapabilities(lp);
}
KelUint32 KelLocalParticipantGetMaxReceiveBandwidth(KelLocalParticipant *lp) {
    return KelClientMediaSessionGetMaxReceiveBandwidth(&lp->mediaSession);
}
KelBool KelLocalParticipantSetStartingSendBandwidth(KelLocalParticipant *lp, KelUint32 bitRate) {
    return KelClientMediaSessionSetStartingSendBandwidth(&lp->mediaSession, bitRate);
}
KelUint32 KelLocalParticipantGetAvailableSendBandwidth(KelLocalParticipant *lp) {
    return KelClientMediaSessionGetAvailableSendBandwidth(&lp->mediaSession);
}
KelUint32 KelLocalParticipantGetAvailableRecvBandwidth(KelLocalParticipant *lp) {
    return KelClientMediaSessionGetAvailableRecvBandwidth(&lp->mediaSession);
}
KelUint32 KelLocalParticipantGetRemoteRecvBandwidth(KelLocalParticipant *lp) {
    return KelClientMediaSessionGetRemoteRecvBandwidth(&lp->mediaSession);
}
KelUint32 KelLocalParticipantGetSendBitRate(KelLocalParticipant *lp, KelUint32 sourceType) {
    return KelClientMediaSessionGetSendBitRate(&lp->mediaSession, sourceType);
}
KelUint32 KelLocalParticipantGetRecvBitRate(KelLocalParticipant *lp, KelUint32 sourceType) {
    return KelClientMediaSessionGetRecvBitRate(&lp->mediaSession, sourceType);
}
// The leaky bucket queries go straight to the bandwidth manager embedded in the media session
// rather than through a session function.
KelUint32 KelLocalParticipantGetLeakyBucketFullness(KelLocalParticipant *lp, KelUint32 sourceType, KelUint32 queue,
                                                    KelUint32 *perMille, KelUint32 *packets, KelUint32 *bytes) {
    return KelBandwidthManagerGetLeakyBucketFullness(&lp->mediaSession.bandwidthManager, sourceType, queue, perMille,
                                                     packets, bytes);
}
KelUint32 KelLocalParticipantGetLeakyBucketDelay(KelLocalParticipant *lp, KelUint32 sourceType, KelUint32 queue,
                                                 KelUint32 kind, KelUint32 statistic) {
    // Delay is measured against the monotonic clock, which does not jump when the system time is
    // set, unlike the wall clock used for the endpoint id.
    return KelBandwidthManagerGetLeakyBucketDelay(&lp->mediaSession.bandwidthManager, sourceType, queue, kind,
                                                  statistic, KelTimeGetCurrentMonotonicTime());
}
KelUint32 KelLocalParticipantGetBandwidthSummary(KelLocalParticipant *lp, KelUint32 sourceType, KelUint32 a,
                                                 KelUint32 b, KelUint32 *available, KelUint32 *target,
                                                 KelUint32 *offered, KelUint32 *retransmitted, KelUint32 *sent,
                                                 KelUint32 *shaper) {
    return KelClientMediaSessionGetBandwidthSummary(&lp->mediaSession, sourceType, a, b, available, target, offered,
                                                    retransmitted, sent, shaper);
}
KelBool KelLocalParticipantGetLeakyBucketSts(KelLocalParticipant *lp, KelUint32 sourceType, KelUint32 queue,
                                             KelUint32 kind, KelUint32 statistic, KelUint32 *delay,
                                             KelUint32 *packets, KelUint32 *dropped, KelUint32 *dropLevel) {
    return KelBandwidthManagerGetLeakyBucketSts(&lp->mediaSession.bandwidthManager, sourceType, queue, kind,
                                                statistic, delay, packets, dropped, dropLevel);
}
KelBool KelLocalParticipantIsAutoSendBandwidthEnabled(KelLocalParticipant *lp) {
    return KelClientMediaSessionIsAutoSendBandwidthEnabled(&lp->mediaSession);
}
// The session call yields no result to pass on, so this and the three similar switches report true
// unconditionally.
KelBool KelLocalParticipantEnableAutoSendBandwidth(KelLocalParticipant *lp) {
    KelClientMediaSessionEnableAutoSendBandwidth(&lp->mediaSession);
    return true;
}
KelBool KelLocalParticipantDisableAutoSendBandwidth(KelLocalParticipant *lp) {
    KelClientMediaSessionDisableAutoSendBandwidth(&lp->mediaSession);
    return true;
}
KelBool KelLocalParticipantIsAutoRecvBandwidthEnabled(KelLocalParticipant *lp) {
    return KelClientMediaSessionIsAutoRecvBandwidthEnabled(&lp->mediaSession);
}
KelBool KelLocalParticipantEnableAutoRecvBandwidth(KelLocalParticipant *lp) {
    KelClientMediaSessionEnableAutoRecvBandwidth(&lp->mediaSession);
    return true;
}
KelBool KelLocalParticipantDisableAutoRecvBandwidth(KelLocalParticipant *lp) {
    KelClientMediaSessionDisableAutoRecvBandwidth(&lp->mediaSession);
    return true;
}
KelUint32 KelLocalParticipantGetSendLossEventRate(KelLocalParticipant *lp) {
    return KelClientMediaSessionGetSendLossEventRate(&lp->mediaSession);
}
KelUint32 KelLocalParticipantGetReceiveLossEventRate(KelLocalParticipant *lp) {
    return KelClientMediaSessionGetReceiveLossEventRate(&lp->mediaSession);
}
void KelLocalParticipantSetPrecedence(KelLocalParticipant *lp, KelUint32 sourceType, KelInt32 p0, KelInt32 p1,
                                      KelInt32 p2, KelInt32 rtcp) {
    KelClientMediaSessionSetPrecedence(&lp->mediaSession, sourceType, p0, p1, p2, rtcp);
}
KelInt32 KelLocalParticipantGetPrecedence(KelLocalParticipant *lp, KelUint32 sourceType, KelUint32 index) {
    return KelClientMediaSessionGetPrecedence(&lp->mediaSession, sourceType, index);
}
void KelLocalParticipantSetAbaThreshold(KelLocalParticipant *lp, KelUint32 level) {
    KelClientMediaSessionSetAbaThreshold(&lp->mediaSession, level);
}
KelCodecPlugInInfo *KelLocalParticipantRegisterEncoderPlugIn(KelLocalParticipant *lp, const char *mimeType,
                                                             const KelEncoderPlugIn *plugIn, void *userData) {
    return KelClientMediaSessionRegisterEncoderPlugIn(&lp->mediaSession, mimeType, plugIn, userData);
}
KelCodecPlugInInfo *KelLocalParticipantRegisterDecoderPlugIn(KelLocalParticipant *lp, const char *mimeType,
                                                             const KelDecoderPlugIn *plugIn, void *userData) {
    // A new decoder changes what this end can receive, so the capabilities are refreshed after
    // registration; registering an encoder does not do this. The refresh runs whatever
    // registration returned, and the caller gets that result unchanged.
    KelCodecPlugInInfo *info = KelClientMediaSessionRegisterDecoderPlugIn(&lp->mediaSession, mimeType, plugIn, userData);
    KelLocalParticipantSetLocalCapabilities(lp);
    return info;
}
void KelLocalParticipantSetDecoderCacheSize(KelLocalParticipant *lp, KelUint32 size) {
    KelClientMediaSessionSetDecoderCacheSize(&lp->mediaSession, size);
}
KelBool KelLocalParticipantSetCodecThreadPool(KelLocalParticipant *lp, void *pool) {
    KelClientMediaSessionSetCodecThreadPool(&lp->mediaSession, pool);
    return true;
}
void KelLocalParticipantSetRtpReceiveBufferSize(KelLocalParticipant *lp, KelUint32 size) {
    KelClientMediaSessionSetRtpReceiveBufferSize(&lp->mediaSession, size);
}
KelUint32 KelLocalParticipantGetRtpReceiveBufferSize(KelLocalParticipant *lp) {
    return KelClientMediaSessionGetRtpReceiveBufferSize(&lp->mediaSession);
}
KelBool KelLocalParticipantBindSourceMediaConnection(KelLocalParticipant *lp, KelUint32 sourceType,
                                                     KelUint32 connectionType) {
    KelClientMediaSessionBindSourceConnectionType(&lp->mediaSession, sourceType, connectionType);
    return true;
}
KelBool KelLocalParticipantGetConnections(KelLocalParticipant *lp, KelVector_KelConnection *out) {
    return KelClientMediaSessionGetConnections(&lp->mediaSession, out);
}
KelBool KelLocalParticipantRemoveMediaConnection(KelLocalParticipant *lp, KelUint32 sourceType) {
    // Capabilities are refreshed only if a connection was really destroyed; otherwise nothing
    // changed and false is returned.
    if (!KelClientMediaSessionDestroyConnection(&lp->mediaSession, sourceType)) {
        return false;
    }
    KelLocalParticipantSetLocalCapabilities(lp);
    return true;
}
void KelLocalParticipantUpdateReceiveMediaN(KelLocalParticipant *lp, const KelUint32 *sourceTypes,
                                            const KelVector_KelMedia *const *mediaLists, KelSizeT count) {
    // All lists are applied before the single refresh, so changing audio and video together yields
    // one capability update instead of two, with no half-changed state in between. Both arrays
    // must hold count entries. A count of 0 still triggers the refresh.
    for (KelSizeT i = 0; i < count; ++i) {
        KelClientMediaSessionUpdateReceiveMedia(&lp->mediaSession, sourceTypes[i], mediaLists[i]);
    }
    KelLocalParticipantSetLocalCapabilities(lp);
}
void KelLocalParticipantUpdateReceiveMedia(KelLocalParticipant *lp, KelUint32 sourceType,
                                           const KelVector_KelMedia *mediaList) {
    // The addresses of the two parameters serve as arrays of length one, valid for the duration of
    // the call.
    KelLocalParticipantUpdateReceiveMediaN(lp, &sourceType, &mediaList, 1);
}
KelBool KelLocalParticipantGetClientReceiveStats_(KelLocalParticipant *lp, const KelRemoteSource *source,
                                                  KelClientReceiveStats *stats) {
    // The media session knows sources by id and not by handle, so this and the following queries
    // translate the handle first.
    return KelClientMediaSessionGetClientReceiveStats(&lp->mediaSession, KelRemoteSourceGetId(source), stats);
}
KelBool KelLocalParticipantGetMedia_(KelLocalParticipant *lp, const KelRemoteSource *source, KelMedia *media) {
    return KelClientMediaSessionGetMedia(&lp->mediaSession, KelRemoteSourceGetId(source), media);
}
KelBool KelLocalParticipantGetDebugInfo_(KelLocalParticipant *lp, const KelRemoteSource *source,
                                         KelDecoderDebugInfo *info) {
    return KelClientMediaSessionGetDebugInfo(&lp->mediaSession, KelRemoteSourceGetId(source), info);
}
KelUint32 KelLocalParticipantGetInputFrameRate_(KelLocalParticipant *lp, const KelLocalSource *source) {
    return KelClientMediaSessionGetInputFrameRate(&lp->mediaSession, KelLocalSourceGetId(source));
}
// Both application pointers are opaque here: they are stored and returned, and the destructor does
// not free them, so their lifetime is the application's concern.
void KelLocalParticipantSetAppCapturer_(KelLocalParticipant *lp, void *capturer) { lp->appCapturer = capturer; }
void *KelLocalParticipantGetAppCapturer_(KelLocalParticipant *lp) { return lp->appCapturer; }
void KelLocalParticipantSetAppRenderer_(KelLocalParticipant *lp, void *renderer) { lp->appRenderer = renderer; }
void *KelLocalParticipantGetAppRenderer_(KelLocalParticipant *lp) { return lp->appRenderer; }
// The session is embedded in the participant, so the pointer is valid only until
// KelLocalParticipantDestruct and must not be freed.
KelClientMediaSession *KelLocalParticipantGetMediaSession_(KelLocalParticipant *lp) { return &lp->mediaSession; }

// The return value says whether the answer is known, and the answer itself goes to out. Outside a
// connected call it returns false and leaves out unchanged, so callers must check the result
// before reading it. The lock makes the state and the flag come from the same call.
KelBool KelLocalParticipantIsPeerFocus(KelLocalParticipant *lp, KelBool *out) {
    KelMutexLocker lock(&lp->mutex);
    if (lp->state != KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED) {
        return false;
    }
    *out = lp->peerIsFocus;
    return true;
}
