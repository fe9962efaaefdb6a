// What the local participant offers and sends: sharing its local sources
// with the media session, the media connections it adds, the capabilities
// it publishes, codec choice from the far end's offer, showing and hiding
// local sources on the far end's request; and its side of remote sources:
// registering them with the media session and asking the far end to show
// or hide them.
#include "Kel/Client/KelClientConference.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/MediaPayload/KelConnectionCapabilities.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Transport/KelTransportManager.h"

namespace {

// Values of 5 and above give "unknown" rather than reading past the table. The strings are static,
// so the returned pointer stays valid.
const char *TypeName(KelUint32 type) {
    static const char *const names[] = {"video", "audio", "application", "text", "message"};
    return type < 5 ? names[type] : "unknown";
}

// Takes no lock itself, so the caller must hold lp->mutex while the list is walked. The storage at
// out is constructed only when the result is true; on false it stays raw and must not be
// destructed.
bool FindLocalById(KelLocalParticipant *lp, KelUint id, KelLocalSource *out) {
    for (KelLocalSource *s = lp->localSources.begin; s != lp->localSources.end; ++s) {
        if (KelLocalSourceGetId(s) == id) {
            KelLocalSourceConstructCopy(out, s);
            return true;
        }
    }
    return false;
}

// Builds the whole offer as a single log line, with an entry of payload type and codec name for
// each medium. Audio entries also carry channels and clock rate, so a two-channel 48000 Hz codec
// with payload type 111 reads "111/name/2/48000Hz, ". The separator follows the last entry too.
void LogOffer(const KelLocalSource *source, const KelVector_KelMedia *media, KelAllocator *allocator) {
    KelString text;
    KelStringConstructFormatted(&text, allocator, "List of %s codecs received: ",
                                TypeName(KelLocalSourceGetType(source)));
    for (const KelMedia *m = media->begin; m != media->end; ++m) {
        KelStringAppendFormatted(&text, "%d/%s", static_cast<int>(KelMediaGetPayloadType(m)),
                                 KelMediaGetCodecMimeTypeCStr(m));
        if (KelLocalSourceGetType(source) == KEL_SOURCETYPE_AUDIO) {
            KelStringAppendFormatted(&text, "/%u/%uHz", KelMediaGetNumberOfChannels(m), KelMediaGetClockRate(m));
        }
        KelStringAppendCStr(&text, ", ");
    }
    KEL_LOG_WARNING(kelClientLogCategory, "%s", KelStringGetCStr(&text));
    KelStringDestruct(&text);
}

// The KelClientConference of the call, with a call reference, or null.
KelClientConference *CheckOutConference(KelLocalParticipant *lp) {
    // lp->conference is read only after the check-out succeeded. Each non-null result must be
    // paired with KelLocalParticipantCheckInCall, while a null result owes nothing.
    return KelLocalParticipantCheckOutConference(lp) ? lp->conference : nullptr;
}

}  // namespace

// Gives the source its ids, registers it with the media session, ties the resulting sender to it,
// and only then lists and publishes it. Returns 4 when memory runs out, KEL_CLIENT_REGISTER_OK on
// success and otherwise the reason registration failed. The heap copy in handle is passed to the
// media session, so the success path does not free it.
KelInt KelLocalParticipantAddLocalSource_(KelLocalParticipant *lp, KelLocalSource *source) {
    auto *handle = static_cast<KelLocalSource *>(KelAllocatorAllocate(lp->allocator, sizeof(KelLocalSource)));
    if (handle == nullptr) {
        return 4;
    }
    KelSource description;
    // The same mutex guards the reading of these properties when capabilities are built, so ids
    // are handed out and written under it.
    KelMutexLock(&lp->mutex);
    source->impl->properties.id = lp->nextSourceId;
    source->impl->properties.secondaryId = lp->nextSourceId + 1;
    source->impl->properties.hasSecondaryId = true;
    // Ids go out in pairs: with nextSourceId at 10, this source gets 10 and 11 and the next one
    // starts at 12. A registration that fails later does not return its pair, so gaps in the
    // numbering are normal.
    lp->nextSourceId += 2;
    // A private copy of the properties lets registration run after the mutex has been released.
    const bool copied = KelSourceConstructCopy(&description, &source->impl->properties) != nullptr;
    KelMutexUnlock(&lp->mutex);
    if (!copied) {
        // The handle is still raw storage here, so it is deallocated without a destruct. From the
        // copy construction below onwards, both steps are needed.
        KelAllocatorDeallocate(lp->allocator, handle, sizeof *handle);
        return 4;
    }
    KelLocalSourceConstructCopy(handle, source);
    KelInt status = KEL_CLIENT_REGISTER_FAILED;
    KelClientSender *sender = KelClientMediaSessionRegisterLocalSource(&lp->mediaSession, &description, handle, &status);
    KelSourceDestruct(&description);
    if (sender == nullptr) {
        // A sender that was built and refused has already given the handle
        // back through LocalSourceRemoved; without a connection none was built.
        if (status == KEL_CLIENT_REGISTER_NO_CONNECTION) {
            KelLocalSourceDestruct(handle);
            KelAllocatorDeallocate(lp->allocator, handle, sizeof *handle);
        }
        // A null sender must not be reported as success, so an OK status is turned into the
        // general failure code.
        return status != KEL_CLIENT_REGISTER_OK ? status : KEL_CLIENT_REGISTER_FAILED;
    }
    KelClientSenderSetName(sender, KelLocalSourceGetName(source));
    KelClientSenderSetMaxBitRate(sender, source->impl->maxBitRate);
    KelClientSenderAddReference(sender);  // the record's own
    KelMutexLock(&source->impl->mutex);
    // The pointer is swapped under the record's mutex, but the old sender is released after
    // unlocking, so whatever that release triggers does not run with the mutex held.
    KelClientSender *old = source->impl->sender;
    source->impl->sender = sender;
    KelMutexUnlock(&source->impl->mutex);
    if (old != nullptr) {
        KelClientSenderRemoveReference(old);
    }
    // The source enters the list only after registration succeeded, so a refused source is not
    // announced to the far end.
    KelMutexLock(&lp->mutex);
    KelVectorPushBack(&lp->localSources, source);
    KelMutexUnlock(&lp->mutex);
    // Called with the mutex released, because building the capabilities locks lp->mutex again.
    KelLocalParticipantSetLocalCapabilities(lp);
    return KEL_CLIENT_REGISTER_OK;
}

// Undoes the add: drops the record's sender reference, unregisters by id, takes the source off the
// list and publishes the shorter list. The sender pointer is cleared under the source's mutex
// first, so a second removal finds null and does not release the reference twice.
void KelLocalParticipantRemoveLocalSource_(KelLocalParticipant *lp, KelLocalSource *source) {
    KelMutexLock(&source->impl->mutex);
    KelClientSender *sender = source->impl->sender;
    source->impl->sender = nullptr;
    KelMutexUnlock(&source->impl->mutex);
    if (sender != nullptr) {
        KelClientSenderRemoveReference(sender);
    }
    KelClientMediaSessionUnregisterLocalSource(&lp->mediaSession, KelLocalSourceGetId(source));
    KelMutexLock(&lp->mutex);
    for (KelLocalSource *s = lp->localSources.begin; s != lp->localSources.end; ++s) {
        if (KelLocalSourceEqual(s, source)) {
            // Erasing shifts the elements behind s, so the loop stops here instead of going on
            // with the iterator. At most one entry is removed.
            KelVectorErase(&lp->localSources, s);
            break;
        }
    }
    KelMutexUnlock(&lp->mutex);
    KelLocalParticipantSetLocalCapabilities(lp);
}

// Appends to out without clearing it, so the caller must pass a constructed vector and keeps
// whatever was already in it. The result is a snapshot: sources added or removed later do not show
// up in it.
void KelLocalParticipantGetLocalSources(KelLocalParticipant *lp, KelVector_KelLocalSource *out) {
    KelMutexLocker lock(&lp->mutex);
    for (KelLocalSource *s = lp->localSources.begin; s != lp->localSources.end; ++s) {
        KelVectorPushBack(out, s);
    }
}

// Locks around the search. The caller must destruct out when the result is true and leave it alone
// when it is false.
KelBool KelLocalParticipantFindLocalSource(KelLocalParticipant *lp, KelUint sourceId, KelLocalSource *out) {
    KelMutexLocker lock(&lp->mutex);
    return FindLocalById(lp, sourceId, out);
}

// Completes a copy of the connection and creates it in the media session; the caller's object is
// not changed. Returns 0 on success, 2 for a profile other than AVPF, 3 when no addresses could be
// set, 4 when the media session did not create the connection, and 5 when copying or adding the
// extension headers or feedback messages failed.
KelInt KelLocalParticipantAddMediaConnection(KelLocalParticipant *lp, const KelConnection *connection) {
    if (KelConnectionGetProfile(connection) != KEL_PROFILE_AVPF) {
        return 2;
    }
    KelConnection copy;
    if (KelConnectionConstructCopy(&copy, connection) == nullptr) {
        return 5;
    }
    KelVector_KelComponent components;
    KelVectorConstructCopy(&components, KelConnectionGetComponentList(&copy));
    KelInt result = 0;
    // A non-zero result ends the loop through its condition rather than a break, so the vectors of
    // the current round are still destructed.
    for (KelComponent *k = components.begin; k != components.end && result == 0; ++k) {
        const KelVector_KelTransportAddress *have = KelComponentGetAddressList(k);
        // A component that arrives with addresses keeps them; only empty ones are filled from the
        // local network interfaces.
        if (have != nullptr && !KelVectorEmpty(have)) {
            continue;
        }
        KelTransportManager *manager = KelTransportManagerGetDefault();
        KelTransport *udp = KelTransportManagerGetTransport(manager, "UDP");
        KelTransport *tcp = KelTransportManagerGetTransport(manager, "TCP");
        KelVector_KelNetworkInterface interfaces;
        KelVectorConstructDefault(&interfaces, lp->allocator);
        KelVector_KelTransportAddress all, some;
        KelVectorConstructDefault(&all, lp->allocator);
        KelVectorConstructDefault(&some, lp->allocator);
        // Both transports must exist, even though addresses from one of them would be enough
        // later. If one is missing, the interfaces are not queried and the component fails with
        // result 3.
        bool ok = udp != nullptr && tcp != nullptr && KelNetworkInterfaceGetInterfaces(&interfaces, lp->allocator);
        // UDP goes first, so its addresses stand before the TCP ones in the joined list. One
        // transport may yield nothing; only an empty joined list counts as failure.
        for (KelTransport *t : {udp, tcp}) {
            if (ok && KelTransportAddressBuildVectorFromNetworkInterfaces(&some, &interfaces, t)) {
                for (KelTransportAddress *a = some.begin; a != some.end; ++a) {
                    KelVectorPushBack(&all, a);
                }
                // Emptied between the passes so that UDP addresses are not pushed a second time
                // during the TCP pass.
                KelVectorClear(&some);
            }
        }
        if (!ok || KelVectorEmpty(&all) || !KelComponentSetAddressList(k, &all)) {
            KEL_LOG_ERROR(kelClientLogCategory, "No network interfaces found");
            result = 3;
        }
        KelVectorDestruct(&some);
        KelVectorDestruct(&all);
        KelVectorDestruct(&interfaces);
    }
    if (result == 0) {
        // The loop edited a separate copy of the component list, so it has to be written back
        // before the connection is created, or the new addresses would be lost.
        KelConnectionSetComponentList(&copy, &components);
        if (!KelConnectionAddTalvoExtensionHeaders(&copy, lp->allocator) ||
            !KelConnectionAddTalvoFeedbackMessages(&copy, lp->allocator)) {
            result = 5;
        } else if (KelClientMediaSessionCreateConnection(&lp->mediaSession, &copy) == nullptr) {
            result = 4;
        }
    }
    KelVectorDestruct(&components);
    KelConnectionDestruct(&copy);
    if (result == 0) {
        // Connections are part of the published capabilities, so a new one means publishing again.
        // A failed attempt leaves the published set as it was.
        KelLocalParticipantSetLocalCapabilities(lp);
    }
    return result;
}

// Publishes to the current session and does nothing when there is none. The session comes with a
// reference, which is released once the capabilities are set.
void KelLocalParticipantSetLocalCapabilities(KelLocalParticipant *lp) {
    KelSession *session = KelLocalParticipantGetSession(lp);
    if (session == nullptr) {
        return;
    }
    KelLocalParticipantSetLocalCapabilities_(lp, session);
    KelSessionRemoveReference(session);
}

// For callers that already hold a session. It builds the complete set from the current sources,
// connections and generic data ids each time, not a change against the last one, so it can be
// called after any of them changes. The caller must not hold lp->mutex.
void KelLocalParticipantSetLocalCapabilities_(KelLocalParticipant *lp, KelSession *session) {
    KelVector_KelSource sources;
    KelVectorConstructDefault(&sources, lp->allocator);
    KelMutexLock(&lp->mutex);
    for (KelLocalSource *s = lp->localSources.begin; s != lp->localSources.end; ++s) {
        KelVectorPushBack(&sources, &s->impl->properties);
    }
    // The mutex covers only the walk over the local sources; the media session and the KelSession
    // are called without it.
    KelMutexUnlock(&lp->mutex);
    KelVector_KelConnection connections;
    KelVectorConstructDefault(&connections, lp->allocator);
    KelClientMediaSessionGetConnections(&lp->mediaSession, &connections);
    KelSessionCapabilities caps;
    KelSessionCapabilitiesConstruct(&caps, &sources, &connections,
                                    KelClientMediaSessionGetMaxReceiveBandwidth(&lp->mediaSession), false,
                                    lp->allocator);
    KelSessionCapabilitiesSetMaxSources(&caps, -1);
    KelSessionCapabilitiesSetSourceSelection(&caps, true);
    KelVector_KelString ids;
    KelVectorConstructDefault(&ids, lp->allocator);
    KelGenericDataMapGetRegisteredIds(&lp->genericDataMap, &ids);
    // Extensions are set only when at least one generic data id is registered; otherwise the field
    // stays as constructed.
    if (!KelVectorEmpty(&ids)) {
        KelSessionCapabilitiesSetExtensions(&caps, &ids);
    }
    KelSessionSetLocalCapabilities(session, &caps);
    KelVectorDestruct(&ids);
    KelSessionCapabilitiesDestruct(&caps);
    KelVectorDestruct(&connections);
    KelVectorDestruct(&sources);
}

// Matches each local source with the far end's offer and tries codecs until the media session
// accepts one. A source ends up either with a selected encoder or with its encoder cleared, so no
// choice from an earlier offer remains.
void KelLocalParticipantSelectCodecs(KelLocalParticipant *lp, const KelVector_KelConnection *remoteConnections) {
    KelVector_KelLocalSource sources;
    KelVectorConstructDefault(&sources, lp->allocator);
    // Works on a snapshot, so lp->mutex is not held while the application's selectCodec callback
    // runs.
    KelLocalParticipantGetLocalSources(lp, &sources);
    for (KelLocalSource *source = sources.begin; source != sources.end; ++source) {
        const KelUint id = KelLocalSourceGetId(source);
        // Matching goes by the connection type the source type is bound to in the media session,
        // not by the source type itself.
        const KelUint32 wanted =
            KelClientMediaSessionGetBoundConnectionType(&lp->mediaSession, KelLocalSourceGetType(source));
        const KelVector_KelMedia *offered = nullptr;
        for (const KelConnection *c = remoteConnections->begin; c != remoteConnections->end; ++c) {
            if (static_cast<KelUint32>(KelConnectionGetSourceType(c)) == wanted) {
                offered = KelConnectionGetMediaConst(c);
                // The first remote connection of the wanted type decides; later ones of the same
                // type are not looked at.
                break;
            }
        }
        if (offered == nullptr) {
            KelClientMediaSessionClearEncoder(&lp->mediaSession, id);
            continue;
        }
        LogOffer(source, offered, lp->allocator);
        KelMedia fec;
        // Looked up in the full offer, before the copy below is pruned to real codecs. The fec
        // object is constructed only when found, which is why it is destructed inside the branch.
        if (KelMediaVectorFindUlpFec(offered, &fec)) {
            KelClientMediaSessionSetFecMedia(&lp->mediaSession, KelLocalSourceGetType(source), &fec);
            KelMediaDestruct(&fec);
        }
        KelVector_KelMedia codecs;
        // Pruning is done on a copy because the offer belongs to the caller and is const. The
        // callback's index refers to this pruned list, not to the original offer.
        KelVectorConstructCopy(&codecs, offered);
        KelMediaVectorPruneNonCodecs(&codecs);
        const KelUint32 n = static_cast<KelUint32>(KelVectorSize(&codecs));
        // Starting at n means that no codec has been named, since valid indexes run from 0 to n -
        // 1.
        KelUint32 named = n;
        bool selected = false;
        if (lp->selectCodec != nullptr) {
            // The callback states a preference, not a final choice. With three codecs and an
            // answer of 2, index 2 is tried first, then 0 and 1 if it is refused. An answer of 3
            // or more names none, and the codecs are tried as 0, 1, 2.
            named = lp->selectCodec(lp, source, &codecs, lp->userData);
            if (named < n) {
                selected = KelClientMediaSessionSelectEncoder(&lp->mediaSession, id, codecs.begin + named);
            }
        }
        for (KelUint32 i = 0; i < n && !selected; ++i) {
            // The named codec has already been refused when the loop gets here, so it is not tried
            // again.
            if (i != named) {
                selected = KelClientMediaSessionSelectEncoder(&lp->mediaSession, id, codecs.begin + i);
            }
        }
        // Reached when each codec was refused, and also when pruning left an empty list.
        if (!selected) {
            KelClientMediaSessionClearEncoder(&lp->mediaSession, id);
        }
        KelVectorDestruct(&codecs);
    }
    KelVectorDestruct(&sources);
}

// Carries out a show or hide request for one local source. In both cases the application's
// callback runs before the encoder is switched. The parameters p may be null, which means a show
// without any limits.
void KelLocalParticipantApplyShow(KelLocalSource *source, KelLocalParticipant *lp, KelBool show,
                                  const KelShowParameters *p) {
    const KelUint id = KelLocalSourceGetId(source);
    if (!show) {
        KEL_LOG_INFO(kelClientLogCategory, "Hiding local source \"%s\".", KelLocalSourceGetName(source));
        if (lp->hideSource != nullptr) {
            lp->hideSource(lp, source, lp->userData);
        }
        KelClientMediaSessionDisableEncoder(&lp->mediaSession, id);
        return;
    }
    // With p null the flags are 0, so none of the conditional reads below touches p. A field
    // counts only when its flag is set, whatever value it holds.
    const KelUint32 flags = p != nullptr ? p->flags : 0;
    // Stands for "no upper limit": all bits set, 4294967295 as unsigned. Upper limits fall back to
    // this value and minimums to 0, so an absent field restricts nothing.
    const KelUint32 none = static_cast<KelUint32>(-1);
    const bool window = (flags & KEL_SHOWPARAMETERS_WINDOWSIZE) != 0;
    const bool minWindow = (flags & KEL_SHOWPARAMETERS_MINWINDOWSIZE) != 0;
    const KelUint32 width = window ? p->windowWidth : none;
    const KelUint32 height = window ? p->windowHeight : none;
    const KelUint32 frameRate = (flags & KEL_SHOWPARAMETERS_FRAMERATE) != 0 ? p->frameRate : none;
    const KelUint32 pixelRate = (flags & KEL_SHOWPARAMETERS_PIXELRATE) != 0 ? p->pixelRate : none;
    const KelUint32 bandwidth = (flags & KEL_SHOWPARAMETERS_BANDWIDTH) != 0 ? p->bandwidth : none;
    const KelUint32 minWidth = minWindow ? p->minWindowWidth : 0;
    const KelUint32 minHeight = minWindow ? p->minWindowHeight : 0;
    const KelUint32 minFrameRate = (flags & KEL_SHOWPARAMETERS_MINFRAMERATE) != 0 ? p->minFrameRate : 0;
    const KelUint32 minPixelRate = (flags & KEL_SHOWPARAMETERS_MINPIXELRATE) != 0 ? p->minPixelRate : 0;
    const KelUint32 minBandwidth = (flags & KEL_SHOWPARAMETERS_MINBANDWIDTH) != 0 ? p->minBandwidth : 0;
    if (p != nullptr) {
        // An upper limit that was not given prints as 4294967295 here.
        KEL_LOG_INFO(kelClientLogCategory, "Showing local source \"%s\". (%ux%u, %u fps)",
                     KelLocalSourceGetName(source), width, height, frameRate);
    } else {
        KEL_LOG_INFO(kelClientLogCategory, "Showing local source \"%s\".", KelLocalSourceGetName(source));
    }
    if (lp->showSource != nullptr) {
        // The casts turn an absent limit into -1 for the application. A request with only a window
        // size of 1280x720 arrives as 1280, 720, -1.
        lp->showSource(lp, source, static_cast<KelInt32>(width), static_cast<KelInt32>(height),
                       static_cast<KelInt32>(frameRate), lp->userData);
    }
    KelEncoderResolution resolution{width, height};
    KelClientMediaSessionEnableEncoder(&lp->mediaSession, id, &resolution, frameRate == 0 ? 0 : frameRate);
    KelEncoderResolution minimum{minWidth, minHeight};
    // The arguments go in pairs of minimum and maximum for resolution, frame rate, pixel rate and
    // bandwidth. The requested window size serves as the maximum resolution, the same one the
    // encoder was just enabled with.
    KelClientMediaSessionSetEncoderPaceParams(&lp->mediaSession, id, &minimum, &resolution, minFrameRate, frameRate,
                                              minPixelRate, pixelRate, minBandwidth, bandwidth);
}

// Applies a new source list of the peer: the remote participant sorts it into added, removed and
// updated sources, and each group goes through its own handler in that order. Does nothing while
// there is no peer.
void KelLocalParticipantUpdatePeerSources(KelLocalParticipant *lp, const KelVector_KelSource *sources) {
    KelMutexLock(&lp->mutex);
    if (lp->peer == nullptr) {
        KelMutexUnlock(&lp->mutex);
        return;
    }
    KelRemoteParticipant peer;
    // The peer is copied under the mutex and used after unlocking, so the application callbacks
    // reached from the loops below can call back into functions that lock lp->mutex.
    KelRemoteParticipantConstructCopy(&peer, lp->peer);
    KelMutexUnlock(&lp->mutex);
    KelVector_KelRemoteSource added, removed, updated;
    KelVectorConstructDefault(&added, lp->allocator);
    KelVectorConstructDefault(&removed, lp->allocator);
    KelVectorConstructDefault(&updated, lp->allocator);
    KelRemoteParticipantUpdateSources_(&peer, sources, &added, &removed, &updated);
    for (KelRemoteSource *s = added.begin; s != added.end; ++s) {
        KelLocalParticipantAddRemoteSource_(lp, s);
    }
    for (KelRemoteSource *s = removed.begin; s != removed.end; ++s) {
        KelLocalParticipantRemoveRemoteSource_(lp, s);
    }
    for (KelRemoteSource *s = updated.begin; s != updated.end; ++s) {
        KelLocalParticipantUpdateRemoteSource_(lp, s);
    }
    KelVectorDestruct(&updated);
    KelVectorDestruct(&removed);
    KelVectorDestruct(&added);
    KelRemoteParticipantDestruct(&peer);
}

// Registers the source with the media session and tells the application only if that worked.
// Failures are silent: there is no return value, and sourceAdded is not called.
void KelLocalParticipantAddRemoteSource_(KelLocalParticipant *lp, KelRemoteSource *source) {
    auto *handle = static_cast<KelRemoteSource *>(KelAllocatorAllocate(lp->allocator, sizeof(KelRemoteSource)));
    if (handle == nullptr) {
        return;
    }
    KelRemoteSourceConstructCopy(handle, source);
    KelSource description;
    if (!KelRemoteSourceGetProperties(source, &description)) {
        // Unlike in the local case, the handle is already constructed at this point, so it needs a
        // destruct before its storage is freed.
        KelRemoteSourceDestruct(handle);
        KelAllocatorDeallocate(lp->allocator, handle, sizeof *handle);
        return;
    }
    KelClientReceiver *receiver = KelClientMediaSessionRegisterRemoteSource(&lp->mediaSession, &description, handle);
    KelSourceDestruct(&description);
    if (receiver == nullptr) {
        return;  // a refused receiver gave the handle back through RemoteSourceRemoved
    }
    KelRemoteParticipant owner;
    KelRemoteSourceGetParticipant(source, &owner);
    KelClientReceiverSetName(receiver, KelRemoteParticipantGetName(&owner));
    if (lp->sourceAdded != nullptr) {
        // The owner is a local copy destructed right after the callback, so the application must
        // not keep the pointer to it.
        lp->sourceAdded(lp, &owner, source, lp->userData);
    }
    KelRemoteParticipantDestruct(&owner);
}

// Unregisters before notifying, so the media session has already been told to drop the source when
// sourceRemoved runs. The callback is made whether or not the source had been registered
// successfully.
void KelLocalParticipantRemoveRemoteSource_(KelLocalParticipant *lp, KelRemoteSource *source) {
    KelClientMediaSessionUnregisterRemoteSource(&lp->mediaSession, KelRemoteSourceGetId(source));
    if (lp->sourceRemoved != nullptr) {
        KelRemoteParticipant owner;
        KelRemoteSourceGetParticipant(source, &owner);
        lp->sourceRemoved(lp, &owner, source, lp->userData);
        KelRemoteParticipantDestruct(&owner);
    }
}

// Only passes the change on to the application; the receiver registered for the source is not
// touched.
void KelLocalParticipantUpdateRemoteSource_(KelLocalParticipant *lp, KelRemoteSource *source) {
    if (lp->sourceUpdated != nullptr) {
        KelRemoteParticipant owner;
        KelRemoteSourceGetParticipant(source, &owner);
        lp->sourceUpdated(lp, &owner, source, lp->userData);
        KelRemoteParticipantDestruct(&owner);
    }
}

namespace {

// The participant's conference when the source belongs to one.
bool InConference(const KelRemoteSource *source) {
    KelRemoteParticipant owner;
    KelRemoteSourceGetParticipant(source, &owner);
    // The conference pointer is only compared with null, so nothing of it is used after the owner
    // is destructed.
    const bool conference = KelRemoteParticipantGetConference(&owner) != nullptr;
    KelRemoteParticipantDestruct(&owner);
    return conference;
}

// The result can be null, which the public functions below turn into false.
KelLocalParticipant *OwnerOf(const KelRemoteSource *source) {
    KelRemoteParticipant owner;
    KelRemoteSourceGetParticipant(source, &owner);
    KelLocalParticipant *lp = KelRemoteParticipantGetLocalParticipant(&owner);
    KelRemoteParticipantDestruct(&owner);
    return lp;
}

}  // namespace

KelBool KelLocalParticipantShowSource_(KelLocalParticipant *lp, KelRemoteSource *source,
                                       const KelShowParameters *showParameters) {
    // The request takes one of two routes: a source in a conference goes through the conference
    // object, any other through the session of the direct call. Without the matching conference or
    // session the result is false.
    if (InConference(source)) {
        KelClientConference *c = CheckOutConference(lp);
        const KelBool shown = c != nullptr && KelClientConferenceShowSource_(c, source, showParameters);
        if (c != nullptr) {
            KelLocalParticipantCheckInCall(lp);
        }
        return shown;
    }
    KelSession *session = KelLocalParticipantGetSession(lp);
    if (session == nullptr) {
        return false;
    }
    KelShowParameters none;
    KelShowParametersConstruct(&none);
    // The session route replaces null parameters with default-constructed ones, while the
    // conference route above passes null on unchanged.
    const KelBool shown =
        KelSessionShowSource(session, KelRemoteSourceGetId(source), showParameters != nullptr ? showParameters : &none);
    KelSessionRemoveReference(session);
    return shown;
}

// Works only for sources in a conference; for a direct call it returns false without asking the
// far end anything.
KelBool KelLocalParticipantShowSourceAuto_(KelLocalParticipant *lp, KelRemoteSource *source) {
    if (!InConference(source)) {
        return false;
    }
    KelClientConference *c = CheckOutConference(lp);
    const KelBool shown = c != nullptr && KelClientConferenceShowSourceAuto_(c, source);
    if (c != nullptr) {
        KelLocalParticipantCheckInCall(lp);
    }
    return shown;
}

KelBool KelLocalParticipantHideSource_(KelLocalParticipant *lp, KelRemoteSource *source) {
    // The decoder is cleared first and on either route, so local decoding is given up even when
    // the request to the far end fails and the result is false.
    KelClientMediaSessionClearDecoder(&lp->mediaSession, KelRemoteSourceGetId(source));
    if (InConference(source)) {
        KelClientConference *c = CheckOutConference(lp);
        const KelBool hidden = c != nullptr && KelClientConferenceHideSource_(c, source);
        if (c != nullptr) {
            KelLocalParticipantCheckInCall(lp);
        }
        return hidden;
    }
    KelSession *session = KelLocalParticipantGetSession(lp);
    if (session == nullptr) {
        return false;
    }
    const KelBool hidden = KelSessionHideSource(session, KelRemoteSourceGetId(source));
    KelSessionRemoveReference(session);
    return hidden;
}

// Finds the local participant through the source's owner, so the application needs only the source
// to make the request.
KelBool KelRemoteSourceShow(KelRemoteSource *source, const KelShowParameters *showParameters) {
    KelLocalParticipant *lp = OwnerOf(source);
    return lp != nullptr && KelLocalParticipantShowSource_(lp, source, showParameters);
}
KelBool KelRemoteSourceShowAuto(KelRemoteSource *source) {
    KelLocalParticipant *lp = OwnerOf(source);
    return lp != nullptr && KelLocalParticipantShowSourceAuto_(lp, source);
}
KelBool KelRemoteSourceHide(KelRemoteSource *source) {
    KelLocalParticipant *lp = OwnerOf(source);
    return lp != nullptr && KelLocalParticipantHideSource_(lp, source);
}

// ---- selected participants ----
KelBool KelLocalParticipantShowSelected_(KelLocalParticipant *lp, const KelUint *generations, const KelBool *showFlags,
                                         KelBool defaultShow, const KelShowParameters *showParameters, KelSizeT count,
                                         KelBool hideOthers) {
    // The show and hide variants below all end here and differ only in the arguments they fill in.
    // Without a conference they return false.
    KelClientConference *c = CheckOutConference(lp);
    if (c == nullptr) {
        return false;
    }
    const KelBool done =
        KelClientConferenceShowSelected_(c, generations, showFlags, defaultShow, showParameters, count, hideOthers);
    KelLocalParticipantCheckInCall(lp);
    return done;
}
// The one variant that takes a show flag per entry, so a single call can show some participants
// and hide others.
KelBool KelLocalParticipantShowSelectedEx(KelLocalParticipant *lp, const KelUint *generations,
                                          const KelBool *showFlags, const KelShowParameters *showParameters,
                                          KelSizeT count, KelBool hideOthers) {
    return KelLocalParticipantShowSelected_(lp, generations, showFlags, true, showParameters, count, hideOthers);
}
KelBool KelLocalParticipantShowSelectedN(KelLocalParticipant *lp, const KelUint *generations,
                                         const KelShowParameters *showParameters, KelSizeT count, KelBool hideOthers) {
    return KelLocalParticipantShowSelected_(lp, generations, nullptr, true, showParameters, count, hideOthers);
}
// Passes the address of its own parameter as a list of one, which is valid because the list is
// needed only during the call.
KelBool KelLocalParticipantShowSelected(KelLocalParticipant *lp, KelUint generation,
                                        const KelShowParameters *showParameters) {
    return KelLocalParticipantShowSelected_(lp, &generation, nullptr, true, showParameters, 1, false);
}
// Hiding is the same call with a default of false and no parameters. hideOthers stays false, so
// participants outside the list are not asked for.
KelBool KelLocalParticipantHideSelectedN(KelLocalParticipant *lp, const KelUint *generations, KelSizeT count) {
    return KelLocalParticipantShowSelected_(lp, generations, nullptr, false, nullptr, count, false);
}
KelBool KelLocalParticipantHideSelected(KelLocalParticipant *lp, KelUint generation) {
    return KelLocalParticipantShowSelected_(lp, &generation, nullptr, false, nullptr, 1, false);
}
// Gives no generations and the maximum count instead, so the request spans every selected position
// rather than named ones.
KelBool KelLocalParticipantHideAllSelected(KelLocalParticipant *lp) {
    return KelLocalParticipantShowSelected_(lp, nullptr, nullptr, false, nullptr, kelClientConferenceMaxSelected,
                                            false);
}
// This setter and the two policy setters below have no effect and report nothing when there is no
// conference, and the value is not stored for a later one.
void KelLocalParticipantSetSelectedListSize(KelLocalParticipant *lp, KelUint size) {
    if (KelClientConference *c = CheckOutConference(lp)) {
        KelClientConferenceSetSelectedListSize(c, size);
        KelLocalParticipantCheckInCall(lp);
    }
}
void KelLocalParticipantSetSelfViewPolicy(KelLocalParticipant *lp, KelInt policy) {
    if (KelClientConference *c = CheckOutConference(lp)) {
        KelClientConferenceSetSelfViewPolicy(c, policy);
        KelLocalParticipantCheckInCall(lp);
    }
}
void KelLocalParticipantSetDynamicViewPolicy(KelLocalParticipant *lp, KelInt policy) {
    if (KelClientConference *c = CheckOutConference(lp)) {
        KelClientConferenceSetDynamicViewPolicy(c, policy);
        KelLocalParticipantCheckInCall(lp);
    }
}
// Unlike the setters above, this one reports the outcome: false without a conference, otherwise
// what the conference answered.
KelBool KelLocalParticipantSetNumberOfLoudestSpeakers(KelLocalParticipant *lp, KelUint number) {
    KelClientConference *c = CheckOutConference(lp);
    if (c == nullptr) {
        return false;
    }
    const KelBool done = KelClientConferenceSetNumberOfLoudestSpeakers(c, number);
    KelLocalParticipantCheckInCall(lp);
    return done;
}
