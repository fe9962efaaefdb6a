/*
 * Ties one RTP session to the local and remote descriptions of a media connection, and handles its
 * packets on the way out and in. Construct checks and copies the local description, adds an SRTP
 * key where one is asked for and builds the session; Connect then takes the peer's description,
 * which supplies the destinations, the extension ids for sending and the payload types. On
 * sending, a copy of the header gets TFRC and session sequence elements with values from a KelAba;
 * on receiving, the same elements are parsed out of the header and handed to a KelAba. Packets may
 * also be stored as KelMediaConnectionRtpData and sent later, if the connection is enabled by
 * then. Feedback, member and address calls mostly pass straight to the session. The counters,
 * flags and extension ids are atomics, so one call may change them while another reads.
 */
#include "Kel/RateShaper/KelMediaConnection.h"

#include <strings.h>

#include <cassert>
#include <cstring>

#include "Kel/MediaPayload/KelEnergyExtensionHeader.h"
#include "Kel/MediaPayload/KelSessionSequenceExtensionHeader.h"
#include "Kel/MediaPayload/KelTfrcExtensionHeader.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Rtp/KelRtpPayloadType.h"
#include "Kel/Utils/KelUintVector.h"

namespace {

// KelTime counts nanoseconds here, so both rate trackers look back over one second of traffic.
constexpr KelTime kTrackerHistory = 1000000000;  // 1 s
constexpr KelUint64 kRtcpSessionBandwidth = 25000;
// Marks a media still without a number. RTP payload types have seven bits (0 to 127), so 255
// cannot collide with a real one.
constexpr KelUint kUnassignedPayloadType = 255;
constexpr KelUint kFirstDynamicPayloadType = 96;
constexpr KelUint kLastDynamicPayloadType = 127;
// In bytes: 112 bits, the length of an SRTP master salt in RFC 3711.
constexpr KelSizeT kSaltLength = 14;
constexpr KelSizeT kListCapacity = 32;
constexpr KelSizeT kDestinationTextSize = 128;

// The element an extension URI names: 0 TFRC, 1 session sequence, 2 energy,
// -1 none of them.
int ElementOfUri(const char *uri) {
    if (!uri) {
        return -1;
    }
    // The order is a contract: the index returned here selects the parser in kElementParsers and
    // the slot in txIds, which is read elsewhere through the KEL_MEDIA_CONNECTION_TX_ constants. A
    // new element needs the same position in all of them.
    const char *uris[3] = {KelTfrcExtensionHeaderGetUri(), KelSessionSequenceExtensionHeaderGetUri(),
                           KelEnergyExtensionHeaderGetUri()};
    for (int i = 0; i < 3; ++i) {
        // Case is ignored, so a peer that spells the URI with other capitals still matches.
        if (strcasecmp(uri, uris[i]) == 0) {
            return i;
        }
    }
    return -1;
}

// Indexed by the result of ElementOfUri, so the order must be that of its uris array.
constexpr KelRtpExtensionHeaderParserCallback kElementParsers[3] = {
    KelTfrcExtensionHeaderParse, KelSessionSequenceExtensionHeaderParse, KelEnergyExtensionHeaderParse};

// Draws a master key for the first component asking for protection and sets
// it as the description's SRTP description. True when none asks or the key
// was set.
KelBool AddMasterKey(KelConnection *c) {
    const KelVector_KelComponent *components = KelConnectionGetComponentList(c);
    for (KelSizeT i = 0; i < KelVectorSize(components); ++i) {
        const KelComponent *component = KelVectorAtConst(components, i);
        const char *auth = KelComponentGetAuthenticationMethodCStr(component);
        const char *encryption = KelComponentGetEncryptionMethodCStr(component);
        const KelInt keyBits = KelComponentGetEncryptionKeyLength(component);
        // An authentication method alone is enough to ask for a key. An encryption method counts
        // only with a key length other than 0, so a component that names a cipher with length 0
        // and no authentication is passed over.
        const KelBool wants = (auth && *auth) || (encryption && *encryption && keyBits != 0);
        if (!wants) {
            continue;
        }
        KelAllocator *a = KelConnectionGetAllocator(c);
        // The component gives bits and the key is drawn in bytes: 128 becomes 16. With
        // authentication only, the length may be 0, and the master key is then built from the salt
        // and an empty key.
        const KelSizeT keyLength = keyBits > 0 ? static_cast<KelSizeT>(keyBits) / 8 : 0;
        KelUint8 salt[kSaltLength];
        KelUint8 key[64];
        // The length test has to stand first, because it keeps the random fill inside the 64-byte
        // buffer; a description asking for more than 512 bits fails here.
        if (keyLength > sizeof key || !KelRandomGetBytes(salt, sizeof salt) ||
            (keyLength && !KelRandomGetBytes(key, keyLength))) {
            return false;
        }
        KelSrtp srtp;
        KelMasterKey master;
        KelBool ok = false;
        // Each object is destructed only inside the branch where its construction succeeded, and
        // ok turns true only when the key was inserted and the description accepted the result.
        if (KelSrtpConstruct(&srtp, a)) {
            if (KelMasterKeyConstruct(&master, salt, kSaltLength, key, static_cast<KelInt>(keyLength), a)) {
                ok = KelSrtpInsertMasterKey(&srtp, &master) && KelConnectionSetSrtp(c, &srtp) != nullptr;
                KelMasterKeyDestruct(&master);
            }
            KelSrtpDestruct(&srtp);
        }
        memset(key, 0, sizeof key);
        memset(salt, 0, sizeof salt);
        // Leaves the loop at the first component that wants protection, so one call sets one key,
        // however many components ask.
        return ok;
    }
    return true;
}

// A copy of one component's address list; false when it cannot be made.
KelBool CopyAddresses(const KelComponent *component, KelVector_KelTransportAddress *out, KelAllocator *a) {
    if (!KelVectorConstructDefault(out, a)) {
        return false;
    }
    if (!KelVectorAssign(out, KelComponentGetAddressList(component))) {
        // After false the output vector is already gone, so callers destruct it only when this
        // function returned true.
        KelVectorDestruct(out);
        return false;
    }
    return true;
}

// Raises the socket buffer to rtpReceiveBufferSize but does not shrink it: with a wanted size of
// 200000, a buffer of 100000 is raised and one of 300000 stays. A size that cannot be read, or is
// negative, changes nothing. It runs whenever the destinations become usable.
void RaiseReceiveBuffer(KelMediaConnection *mc) {
    KelInt size = 0;
    if (KelRtpSessionGetRtpReceiveBufferSize(&mc->rtpSession, &size) && size >= 0 &&
        static_cast<KelUint32>(size) < mc->rtpReceiveBufferSize) {
        KelRtpSessionSetRtpReceiveBufferSize(&mc->rtpSession, static_cast<KelInt>(mc->rtpReceiveBufferSize));
    }
}

// An empty text means "not looked up yet": the next KelMediaConnectionGetActiveRtpDestinationAsStr
// asks the session again. Whatever may change the destination has to call this, or logs would go
// on showing the old address.
void ClearDestinationText(KelMediaConnection *mc) { KelStringAssignCStr(&mc->activeDestination, ""); }

// The list a send works on: a view sharing the caller's list, or a new empty one.
KelBool TakeList(KelMediaConnection *mc, const KelRtpExtensionHeader *list, KelRtpExtensionHeader *out) {
    // After true the caller owns out and must destruct it, whichever of the two ways it was made;
    // after false there is nothing to destruct.
    const KelBool ok = list ? KelRtpExtensionHeaderConstructCopy(out, list) != nullptr
                            : KelRtpExtensionHeaderConstruct(out, kListCapacity, mc->allocator) != nullptr;
    if (!ok) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory, "Unable to construct local RTP extension header");
    }
    return ok;
}

// Both values are in microseconds on the real send path, while
// KelMediaConnectionAddDummyExtensionHeaders passes zeros. The temporary element is destructed
// whether or not the append worked.
KelBool AppendTfrc(KelRtpExtensionHeader *list, KelUint8 id, KelUint32 rtt, KelUint32 sendTime) {
    KelTfrcExtensionHeader tfrc;
    if (!KelTfrcExtensionHeaderConstruct(&tfrc, rtt, sendTime)) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory, "Unable to construct TFRC extension header");
        return false;
    }
    const KelBool ok = KelTfrcExtensionHeaderAppendToRtpExtensionHeader(&tfrc, list, id);
    KelTfrcExtensionHeaderDestruct(&tfrc);
    if (!ok) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory, "Unable to add TFRC extension header to RTP extension header");
    }
    return ok;
}

KelBool AppendSessionSequence(KelRtpExtensionHeader *list, KelUint8 id, KelUint32 sequence) {
    KelSessionSequenceExtensionHeader ssq;
    // The mask keeps the low bits that fit the element, so a session counter that runs past the
    // maximum wraps round in the packet instead of making the construction fail.
    const KelBool ok =
        KelSessionSequenceExtensionHeaderConstruct(&ssq, sequence & kelSessionSequenceExtensionHeaderMax) &&
        KelSessionSequenceExtensionHeaderAppendToRtpExtensionHeader(&ssq, list, id);
    if (!ok) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory,
                      "Unable to add session sequence extension header to RTP extension header");
    }
    return ok;
}

// Puts the (padded) list into the header, or clears its extension when empty.
KelBool PutList(KelRtpHeader *header, KelRtpExtensionHeader *list) {
    // The list is the one source of the header's extension: whatever extension the header held
    // before is replaced by it or, for an empty list, removed.
    if (KelRtpExtensionHeaderIsEmpty(list)) {
        KelRtpHeaderRemoveExtension(header);
        return true;
    }
    // The length field of an RTP header extension counts 32-bit words, so the elements must be
    // padded to a multiple of four bytes before they go into the header.
    KelDataBuffer *padded = KelRtpExtensionHeaderGetBuffer(list);
    if (!padded || !KelRtpHeaderSetExtension(header, kelRtpExtensionHeaderOneByteProfile, padded)) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory, "Unable to add RTP extension header to RTP header");
        return false;
    }
    return true;
}

// The id the peer declared for an element, read once per packet.
KelUint8 TxId(const KelMediaConnection *mc, KelUint32 position) {
    // Relaxed order is enough because the id stands alone and announces no other data. Senders
    // keep the result in a local, so the test and the append use the same id even if Connect
    // stores another one in between.
    return mc->txIds[position].load(std::memory_order_relaxed);
}
// The test is an upper bound alone, so 0 would pass as used; that is why the places that store a
// peer's id refuse 0. It also needs kelMediaConnectionNoTxId to lie above the maximum.
KelBool TxIdUsed(KelUint8 id) { return id <= kelRtpExtensionHeaderMaxId; }

// ---- payload-type assignment ----

// The first media of list equal to m, or -1.
constexpr KelSizeT kNone = static_cast<KelSizeT>(-1);
KelSizeT FindEqual(const KelVector_KelMedia *list, const KelMedia *m) {
    for (KelSizeT i = 0; i < KelVectorSize(list); ++i) {
        // Callers compare media whose payload types may differ, old list against new or local
        // against peer, so they rely on KelMediaEqual treating such media as equal.
        if (KelMediaEqual(KelVectorAtConst(list, i), m)) {
            return i;
        }
    }
    return kNone;
}

// The new payload type of the local media that had payload type pt: through
// the first entry of the current list with pt and its equal in the copy.
KelBool MapPayloadType(const KelVector_KelMedia *current, const KelVector_KelMedia *copy, KelUint pt, KelUint *out) {
    // If the current list holds a format as 100 and its equal in the copy was renumbered to 96,
    // then 100 maps to 96. The first entry with pt decides: when its equal has left the copy the
    // answer is false, with no search for another entry of that number.
    for (KelSizeT i = 0; i < KelVectorSize(current); ++i) {
        const KelMedia *m = KelVectorAtConst(current, i);
        if (KelMediaGetPayloadType(m) != pt) {
            continue;
        }
        const KelSizeT j = FindEqual(copy, m);
        if (j == kNone) {
            return false;
        }
        *out = KelMediaGetPayloadType(KelVectorAtConst(copy, j));
        return true;
    }
    return false;
}

// Numbers the media this end receives: a peer's type for the same format,
// else a static type, else the lowest free dynamic one.
KelBool AssignPayloadTypes(KelMediaConnection *mc) {
    KelVector_KelMedia *current = KelConnectionGetMedia(&mc->localConnection);
    if (!current) {
        return true;
    }
    // All changes go into a copy. The old list must stay readable until the end, because bindings
    // are translated from old numbers to new ones by comparing the two, and a failure on the way
    // leaves the local description as it was.
    KelVector_KelMedia copy;
    if (!KelVectorConstructCopy(&copy, current)) {
        return false;
    }
    // Marks the dynamic numbers already given out in this run; entries below 96 stay unused.
    bool used[kLastDynamicPayloadType + 1] = {};
    const KelVector_KelMedia *peer =
        mc->remoteConnection ? KelConnectionGetMediaConst(mc->remoteConnection) : nullptr;
    KelBool anyUnassigned = false;
    if (peer) {
        if (KelVectorEmpty(&copy)) {
            KelVectorDestruct(&copy);
            return true;
        }
        for (KelSizeT i = 0; i < KelVectorSize(&copy); ++i) {
            KelMedia *m = KelVectorAt(&copy, i);
            // When the peer lists the same format as 111, this end takes 111 too. A format the
            // peer does not list is marked and gets its number in the second pass, once all of the
            // peer's numbers are known and cannot be given away twice.
            const KelSizeT j = FindEqual(peer, m);
            if (j == kNone) {
                KelMediaSetPayloadType(m, kUnassignedPayloadType);
                anyUnassigned = true;
                continue;
            }
            const KelUint pt = KelMediaGetPayloadType(KelVectorAtConst(peer, j));
            KelMediaSetPayloadType(m, pt);
            // Besides picking out the dynamic range, this test keeps a number above 127 in the
            // peer's description from indexing past the end of used.
            if (pt >= kFirstDynamicPayloadType && pt <= kLastDynamicPayloadType) {
                used[pt] = true;
            }
        }
    }
    // Without a peer this pass is the whole assignment, and it touches just the media that carry
    // the unassigned mark; a media that already has a number keeps it.
    if (!peer || anyUnassigned) {
        anyUnassigned = false;
        // The loop head has no increment on purpose: erasing an entry moves the next one into
        // position i, and stepping on would skip it.
        for (KelSizeT i = 0; i < KelVectorSize(&copy);) {
            KelMedia *m = KelVectorAt(&copy, i);
            if (KelMediaGetPayloadType(m) != kUnassignedPayloadType) {
                ++i;
                continue;
            }
            anyUnassigned = true;
            const char *codec = KelMediaGetCodecMimeTypeCStr(m);
            KelInt pt = KelRtpGetStaticPayloadType(codec ? codec : "", KelMediaGetClockRate(m), 1);
            if (pt < 0) {
                // Takes the first number not marked: with 96 and 97 marked, the format gets 98. If
                // all are marked, pt stays negative and the branch below removes the format.
                for (KelUint d = kFirstDynamicPayloadType; d <= kLastDynamicPayloadType; ++d) {
                    if (!used[d]) {
                        pt = static_cast<KelInt>(d);
                        break;
                    }
                }
            }
            if (pt < 0) {
                // All 32 dynamic types are taken: a format without a number
                // cannot be received, so it leaves the list.
                KEL_LOG_ERROR(kelMediaConnectionLogCategory, "mc=%p: No payload type left for %s",
                              static_cast<void *>(mc), codec ? codec : "");
                KelVectorErase(&copy, KelVectorAt(&copy, i));
                continue;
            }
            KelMediaSetPayloadType(m, static_cast<KelUint>(pt));
            // Static numbers lie below 96 and are not drawn from the pool, so they need no mark.
            if (static_cast<KelUint>(pt) >= kFirstDynamicPayloadType) {
                used[pt] = true;
            }
            ++i;
        }
        // Nothing was renumbered or removed, so the description can stay untouched. With a peer
        // the code goes on, since the first pass may have changed numbers even if every format was
        // matched.
        if (!anyUnassigned && !peer) {
            KelVectorDestruct(&copy);
            return true;
        }
    }
    KelBool ok = true;
    // Media refer to each other by payload type, so after renumbering these references must
    // follow. This runs only when every number is final; earlier, a reference could be mapped to
    // the unassigned mark.
    for (KelSizeT i = 0; ok && i < KelVectorSize(&copy); ++i) {
        KelMedia *m = KelVectorAt(&copy, i);
        if (const KelVector_KelUint *bindings = KelMediaGetBindings(m)) {
            KelVector_KelUint mapped;
            ok = KelVectorConstructDefault(&mapped, mc->allocator) != nullptr;
            // A binding whose target has no counterpart left is dropped: with 100 now 96 and 101
            // removed from the list, the bindings 100 and 101 become just 96. The result is built
            // in a separate vector because bindings is still being read from the media itself.
            for (KelSizeT b = 0; ok && b < KelVectorSize(bindings); ++b) {
                KelUint pt;
                if (MapPayloadType(current, &copy, *KelVectorAtConst(bindings, b), &pt)) {
                    ok = KelVectorPushBack(&mapped, &pt);
                }
            }
            ok = ok && KelMediaSetBindings(m, &mapped);
            KelVectorDestruct(&mapped);
        }
        KelUint apt;
        // The associated payload type is a reference of the same kind and takes the new number of
        // the media it pointed to.
        if (ok && KelMediaHasAssociatedPayloadType(m) &&
            MapPayloadType(current, &copy, KelMediaGetAssociatedPayloadType(m), &apt)) {
            KelMediaSetAssociatedPayloadType(m, apt);
        }
    }
    // The one place where the description changes, reached with the numbers and the references
    // already consistent.
    ok = ok && KelConnectionSetMedia(&mc->localConnection, &copy);
    KelVectorDestruct(&copy);
    return ok;
}

// Clearing the pointer makes a second call harmless and tells the other functions that no peer
// description is held.
void FreeRemote(KelMediaConnection *mc) {
    if (mc->remoteConnection) {
        KelConnectionDestruct(mc->remoteConnection);
        KelAllocatorDeallocate(mc->allocator, mc->remoteConnection, sizeof(KelConnection));
        mc->remoteConnection = nullptr;
    }
}

}  // namespace

// ---- statistics ----

KelMediaConnectionStats *KelMediaConnectionStatsConstruct(KelMediaConnectionStats *s) {
    *s = {};
    // A fresh record starts with the default round-trip time, the same value
    // KelMediaConnectionClearStats puts into the connection, rather than with 0.
    s->roundTripTime = kelMediaConnectionDefaultRtt;
    return s;
}
KelMediaConnectionStats *KelMediaConnectionStatsConstructCopy(KelMediaConnectionStats *s,
                                                              const KelMediaConnectionStats *other) {
    *s = *other;
    return s;
}
KelMediaConnectionStats *KelMediaConnectionStatsAssign(KelMediaConnectionStats *s,
                                                       const KelMediaConnectionStats *other) {
    *s = *other;
    return s;
}
void KelMediaConnectionStatsDestruct(KelMediaConnectionStats *s) { *s = {}; }
// Records have no equality, and with KelMediaConnectionStatsLess no order either: the answer is
// false even for a record compared with itself, so a search by value finds no match.
KelBool KelMediaConnectionStatsEqual(const KelMediaConnectionStats *, const KelMediaConnectionStats *) {
    return false;
}
KelBool KelMediaConnectionStatsLess(const KelMediaConnectionStats *, const KelMediaConnectionStats *) { return false; }

// ---- life cycle ----

KelMediaConnection *KelMediaConnectionConstruct(KelMediaConnection *mc, const KelRtpSessionTemplate *properties,
                                                const KelConnection *localConnection, const char *cname,
                                                const char *name, KelUint32 localReceiverSsrc,
                                                KelIceMultimediaSession *iceSession,
                                                KelRateTracker *receiveRateTracker, void *userData,
                                                KelAllocator *allocator) {
    // The checks that need no resources come first, then the strings, the copied description and
    // the session. A failure in any of those undoes what exists so far in reverse order and
    // returns null, after which KelMediaConnectionDestruct must not be called. The connection,
    // properties and user data are required; names may be null and become empty texts.
    assert(mc && properties && userData);
    // These point into the caller's description, not into the copy made further down, so the
    // caller's object has to stay unchanged until the address lists have been copied.
    const KelComponent *rtp = KelConnectionGetComponentByType(localConnection, KEL_COMPONENT_RTP);
    const KelComponent *rtcp = KelConnectionGetComponentByType(localConnection, KEL_COMPONENT_RTCP);
    if (!rtp || !rtcp) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory, "mc=%p: Local description lacks an RTP or RTCP component",
                      static_cast<void *>(mc));
        return nullptr;
    }
    // A declared element id the one-byte form cannot carry fails here, before
    // anything is built.
    if (const KelVector_KelExtensionHeader *headers = KelConnectionGetExtensionHeaders(localConnection)) {
        for (KelSizeT i = 0; i < KelVectorSize(headers); ++i) {
            const KelExtensionHeader *h = KelVectorAtConst(headers, i);
            const KelInt id = KelExtensionHeaderGetId(h);
            // The id matters just for the three elements this code handles; an extension with any
            // other URI may carry any id and is passed over.
            if (ElementOfUri(KelExtensionHeaderGetUriCStr(h)) >= 0 &&
                (id < 1 || id > static_cast<KelInt>(kelRtpExtensionHeaderMaxId))) {
                KEL_LOG_ERROR(kelMediaConnectionLogCategory, "mc=%p: Extension %s has id %d",
                              static_cast<void *>(mc), KelExtensionHeaderGetUriCStr(h), id);
                return nullptr;
            }
        }
    }
    mc->allocator = allocator;
    if (!KelStringConstructCStr(&mc->cname, cname ? cname : "", allocator)) {
        return nullptr;
    }
    if (!KelStringConstructCStr(&mc->name, name ? name : "", allocator)) {
        KelStringDestruct(&mc->cname);
        return nullptr;
    }
    if (!KelStringConstructCStr(&mc->activeDestination, "", allocator)) {
        KelStringDestruct(&mc->name);
        KelStringDestruct(&mc->cname);
        return nullptr;
    }
    if (!KelConnectionConstructCopy(&mc->localConnection, localConnection)) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory, "KelConnectionConstructCopy failed");
        KelStringDestruct(&mc->activeDestination);
        KelStringDestruct(&mc->name);
        KelStringDestruct(&mc->cname);
        return nullptr;
    }
    mc->userData = userData;
    // Set before the session is built, because the session receives mc itself as an argument and
    // must not meet an undefined flag or pointer.
    mc->destinationsSet = false;
    mc->remoteConnection = nullptr;
    KelVector_KelTransportAddress rtpAddresses, rtcpAddresses;
    // The key has to be in the local description before the session is constructed, since the
    // session is given that description together with its SRTP settings.
    KelBool ok = AddMasterKey(&mc->localConnection);
    // Each flag includes the one before, so haveRtp and haveRtcp tell exactly which address lists
    // exist and need destructing, also when the key could not be made.
    const KelBool haveRtp = ok && CopyAddresses(rtp, &rtpAddresses, allocator);
    const KelBool haveRtcp = haveRtp && CopyAddresses(rtcp, &rtcpAddresses, allocator);
    // No element is sent until the peer has declared an id for it through Connect, or one is set
    // with KelMediaConnectionSetTxRtpExtension.
    for (std::atomic<KelUint8> &id : mc->txIds) {
        id.store(kelMediaConnectionNoTxId, std::memory_order_relaxed);
    }
    const KelProfile profile = KelProfileFromRtcpSessionProfile(KelConnectionGetProfile(&mc->localConnection));
    ok = haveRtcp && KelRtpSessionConstruct(&mc->rtpSession, static_cast<KelUint32>(profile), properties,
                                            kRtcpSessionBandwidth, &rtpAddresses, &rtcpAddresses, iceSession,
                                            &mc->localConnection, receiveRateTracker, mc) != nullptr;
    // The lists were just arguments for the session and are released here on success and on
    // failure alike.
    if (haveRtcp) {
        KelVectorDestruct(&rtcpAddresses);
    }
    if (haveRtp) {
        KelVectorDestruct(&rtpAddresses);
    }
    if (!ok) {
        KelConnectionDestruct(&mc->localConnection);
        KelStringDestruct(&mc->activeDestination);
        KelStringDestruct(&mc->name);
        KelStringDestruct(&mc->cname);
        return nullptr;
    }
    // Replaces the addresses asked for with those the session really receives on, so that a copy
    // of the local description handed out later shows usable addresses.
    KelMediaConnectionUpdateConnection_(mc);
    KelRtpSessionSetLocalReceiver(&mc->rtpSession, localReceiverSsrc);
    // RTCP identifies a participant by its CNAME, so the receiver needs one before reports go out.
    // KelMediaConnectionReset registers both items again from the stored strings.
    KelRtpSessionSetLocalMemberSdesItem(&mc->rtpSession, localReceiverSsrc, KEL_RTCP_SDES_CNAME,
                                        KelStringGetCStr(&mc->cname));
    KelRtpSessionSetLocalMemberSdesItem(&mc->rtpSession, localReceiverSsrc, KEL_RTCP_SDES_NAME,
                                        KelStringGetCStr(&mc->name));
    KelRateTrackerConstruct(&mc->sendRateTracker, kTrackerHistory, allocator);
    KelRateTrackerConstruct(&mc->receiveRateTracker, kTrackerHistory, allocator);
    KelRtpExtensionHeaderParserConstruct(&mc->parser);
    // Receiving uses the ids this end declared in its own description, while sending uses the
    // peer's ids in txIds; the two sets may differ. The ids of known elements were range-checked
    // at the top, so the cast cannot meet a negative value.
    if (const KelVector_KelExtensionHeader *headers = KelConnectionGetExtensionHeaders(&mc->localConnection)) {
        for (KelSizeT i = 0; i < KelVectorSize(headers); ++i) {
            const KelExtensionHeader *h = KelVectorAtConst(headers, i);
            const int element = ElementOfUri(KelExtensionHeaderGetUriCStr(h));
            if (element >= 0) {
                KelRtpExtensionHeaderParserSetCallbackForId(
                    &mc->parser, static_cast<KelUint>(KelExtensionHeaderGetId(h)), kElementParsers[element], nullptr);
            }
        }
    }
    // Stored packets are turned away until KelMediaConnectionEnable is called.
    mc->enabled = false;
    mc->rtpReceiveBufferSize = kelMediaConnectionDefaultReceiveBufferSize;
    // Needs the finished session, because it also clears the latency figures kept there, and it
    // gives the packet counters their first values.
    KelMediaConnectionClearStats(mc);
    KEL_LOG_DEBUG(kelMediaConnectionLogCategory, "Constructed KelMediaConnection %p", static_cast<void *>(mc));
    return mc;
}

// Pairs with a Construct that returned non-null. The session is told to stop at the start, but its
// object is destructed near the end, after the last call that uses it.
void KelMediaConnectionDestruct(KelMediaConnection *mc) {
    assert(mc);
    KelRtpSessionStop(&mc->rtpSession, "Session closed");
    KelRateTrackerDestruct(&mc->sendRateTracker);
    KelRateTrackerDestruct(&mc->receiveRateTracker);
    // The BYE packets tell the other members that these sources leave; they need a session object
    // that still exists, so this has to come before KelRtpSessionDestruct.
    KelRtpSessionSendByeForAllMembers(&mc->rtpSession, "Session closed");
    KelConnectionDestruct(&mc->localConnection);
    FreeRemote(mc);
    KelRtpExtensionHeaderParserDestruct(&mc->parser);
    KelRtpSessionDestruct(&mc->rtpSession);
    KelStringDestruct(&mc->activeDestination);
    KelStringDestruct(&mc->name);
    KelStringDestruct(&mc->cname);
    mc->rtpPacketsReceived = mc->rtpPacketsSent = mc->roundTripTime = 0;
    mc->userData = nullptr;
}

KelBool KelMediaConnectionUpdateConnection_(KelMediaConnection *mc) {
    KelVector_KelComponent components;
    // The addresses are replaced in a copy of the component list, which goes back in one step. If
    // anything fails midway, the local description keeps its old components.
    if (!KelVectorConstructCopy(&components, KelConnectionGetComponentList(&mc->localConnection))) {
        return false;
    }
    KelBool ok = true;
    for (KelSizeT i = 0; ok && i < KelVectorSize(&components); ++i) {
        KelComponent *c = KelVectorAt(&components, i);
        // A component declared without addresses stays empty; the session is not asked for it.
        if (KelVectorEmpty(KelComponentGetAddressList(c))) {
            continue;
        }
        const KelInt type = KelComponentGetType(c);
        // The session can answer for RTP and RTCP only, so a component of another type that has
        // addresses makes the whole update fail.
        if (type != KEL_COMPONENT_RTP && type != KEL_COMPONENT_RTCP) {
            ok = false;
            break;
        }
        KelVector_KelTransportAddress addresses;
        KelVectorConstructDefault(&addresses, mc->allocator);
        ok = (type == KEL_COMPONENT_RTP ? KelRtpSessionGetRtpReceiveAddresses(&mc->rtpSession, &addresses, false)
                                        : KelRtpSessionGetRtcpReceiveAddresses(&mc->rtpSession, &addresses, false)) &&
             KelComponentSetAddressList(c, &addresses);
        KelVectorDestruct(&addresses);
    }
    ok = ok && KelConnectionSetComponentList(&mc->localConnection, &components);
    KelVectorDestruct(&components);
    // Runs after the component list was stored, so a description with new addresses also gets the
    // matching ICE user name and password.
    if (ok && KelRtpSessionIsIceEnabled(&mc->rtpSession)) {
        KelMediaConnectionUpdateLocalIceState(mc);
    }
    return ok;
}

KelBool KelMediaConnectionUpdateLocalIceState(KelMediaConnection *mc) {
    const char *username = nullptr;
    const char *password = nullptr;
    KelBool lite = false;
    // Without ICE there is nothing to copy, and the answer is false rather than an empty success.
    if (!KelRtpSessionIsIceEnabled(&mc->rtpSession) ||
        !KelRtpSessionGetLocalIceState(&mc->rtpSession, &username, &password, &lite)) {
        return false;
    }
    KelBool ok = true;
    // A null user name or password means the session has none to offer, and the one in the
    // description stays.
    if (username) {
        ok = KelConnectionSetUsername(&mc->localConnection, username);
    }
    if (password) {
        // The call stands before "&& ok" so that the password is stored even if the user name
        // could not be; the other way round it would be skipped.
        ok = KelConnectionSetPassword(&mc->localConnection, password) && ok;
    }
    KelConnectionSetLite(&mc->localConnection, lite);
    return ok;
}

KelBool KelMediaConnectionGetLocalUsername(KelMediaConnection *mc, const char **username, const char **password,
                                           KelBool *lite) {
    // On false none of the three outputs is written. On true the strings are those the local
    // description hands out, not copies made here, so use them before the description changes.
    if (!KelRtpSessionIsIceEnabled(&mc->rtpSession)) {
        return false;
    }
    *username = KelConnectionGetUsername(&mc->localConnection);
    *password = KelConnectionGetPassword(&mc->localConnection);
    *lite = KelConnectionGetLite(&mc->localConnection);
    return true;
}

// Does later what Connect and SetDestinations do at once when the session reports ready, and also
// refreshes the local description, whose addresses may have changed by then.
void KelMediaConnectionDestinationsComplete(KelMediaConnection *mc) {
    mc->destinationsSet = true;
    RaiseReceiveBuffer(mc);
    KelMediaConnectionUpdateConnection_(mc);
}

KelBool KelMediaConnectionConnect(KelMediaConnection *mc, const KelConnection *remote, KelBool updateReceiveMedia) {
    assert(mc && remote);
    // The cached text names the old peer and would otherwise appear in later log lines.
    ClearDestinationText(mc);
    // The credentials come before everything else, so a refusal leaves the flag, the extension ids
    // and the stored peer description as they were.
    if (KelRtpSessionIsIceEnabled(&mc->rtpSession) &&
        !KelRtpSessionSetRemoteIceState(&mc->rtpSession, KelConnectionGetUsername(remote),
                                        KelConnectionGetPassword(remote), KelConnectionGetLite(remote))) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory, "mc=%p: Peer's ICE credentials refused", static_cast<void *>(mc));
        return false;
    }
    const KelComponent *rtp = KelConnectionGetComponentByType(remote, KEL_COMPONENT_RTP);
    const KelComponent *rtcp = KelConnectionGetComponentByType(remote, KEL_COMPONENT_RTCP);
    if (!rtp || !rtcp) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory, "mc=%p: Peer description lacks an RTP or RTCP component",
                      static_cast<void *>(mc));
        return false;
    }
    // Remembered because the flag is lowered while the destinations change; a failure before or in
    // KelRtpSessionSetDestinations puts the old value back, as the old destinations are then the
    // ones to go by.
    const KelBool wasSet = mc->destinationsSet.load();
    mc->destinationsSet = false;
    const KelVector_KelExtensionHeader *headers = KelConnectionGetExtensionHeaders(remote);
    // Extension ids are taken over just for a peer with the AVPF profile. An id outside the
    // permitted range is skipped and Connect goes on, unlike in Construct, where such an id in the
    // local description is an error.
    if (KelConnectionGetProfile(remote) == KEL_PROFILE_AVPF && headers) {
        for (KelSizeT i = 0; i < KelVectorSize(headers); ++i) {
            const KelExtensionHeader *h = KelVectorAtConst(headers, i);
            const int element = ElementOfUri(KelExtensionHeaderGetUriCStr(h));
            const KelInt id = KelExtensionHeaderGetId(h);
            if (element >= 0 && id >= 1 && id <= static_cast<KelInt>(kelRtpExtensionHeaderMaxId)) {
                mc->txIds[element].store(static_cast<KelUint8>(id), std::memory_order_relaxed);
            }
        }
    }
    KelVector_KelTransportAddress rtpTo, rtcpTo;
    if (!CopyAddresses(rtp, &rtpTo, mc->allocator)) {
        mc->destinationsSet = wasSet;
        return false;
    }
    if (!CopyAddresses(rtcp, &rtcpTo, mc->allocator)) {
        KelVectorDestruct(&rtpTo);
        mc->destinationsSet = wasSet;
        return false;
    }
    KelBool ready = false;
    const KelBool set = KelRtpSessionSetDestinations(&mc->rtpSession, &rtpTo, &rtcpTo, remote, &ready);
    KelVectorDestruct(&rtcpTo);
    KelVectorDestruct(&rtpTo);
    if (!set) {
        mc->destinationsSet = wasSet;
        return false;
    }
    // If the session accepts the destinations but is not ready yet, the flag stays false and the
    // buffer stays as it is until KelMediaConnectionDestinationsComplete.
    if (ready) {
        mc->destinationsSet = true;
        RaiseReceiveBuffer(mc);
    }
    // The first Connect allocates the peer description; later ones assign to the same object, so
    // the pointer stays the same until Destruct.
    if (!mc->remoteConnection) {
        auto *copy = static_cast<KelConnection *>(KelAllocatorAllocate(mc->allocator, sizeof(KelConnection)));
        if (!copy) {
            return false;
        }
        if (!KelConnectionConstructCopy(copy, remote)) {
            // The memory came from the connection's allocator and holds no constructed object, so
            // it is given back without a destructor call.
            KelAllocatorDeallocate(mc->allocator, copy, sizeof(KelConnection));
            return false;
        }
        mc->remoteConnection = copy;
    } else if (!KelConnectionAssign(mc->remoteConnection, remote)) {
        return false;
    }
    // Has to follow the storing of the peer description, because AssignPayloadTypes reads the
    // peer's numbers from there.
    if (updateReceiveMedia) {
        AssignPayloadTypes(mc);
    }
    return true;
}

KelBool KelMediaConnectionSetDestinations(KelMediaConnection *mc, KelVector_KelTransportAddress *rtpAddresses,
                                          KelVector_KelTransportAddress *rtcpAddresses) {
    assert(mc);
    ClearDestinationText(mc);
    KelBool ready = false;
    // The stored peer description goes along and is null before the first Connect. Unlike Connect,
    // this does not lower destinationsSet first: a call that fails or is not ready leaves the flag
    // alone.
    const KelBool ok = KelRtpSessionSetDestinations(&mc->rtpSession, rtpAddresses, rtcpAddresses,
                                                    mc->remoteConnection, &ready);
    if (ok && ready) {
        RaiseReceiveBuffer(mc);
        mc->destinationsSet = true;
    }
    return ok;
}

KelBool KelMediaConnectionSetLocalReceiveMedia(KelMediaConnection *mc, const KelVector_KelMedia *media) {
    if (!KelConnectionSetMedia(&mc->localConnection, media)) {
        return false;
    }
    // The new list may carry marks or numbers of its own. Assigning again brings it in line with
    // the peer if one is known; otherwise just the unassigned entries get numbers.
    return AssignPayloadTypes(mc);
}

void KelMediaConnectionEnable(KelMediaConnection *mc) {
    // exchange returns the old state, so of several calls in a row just the one that really
    // changes it writes a log line.
    if (!mc->enabled.exchange(true)) {
        KEL_LOG_DEBUG(kelMediaConnectionLogCategory, "%s connection to %s has been enabled",
                      KelMediaConnectionGetSourceTypeCStr(mc), KelMediaConnectionGetActiveRtpDestinationAsStr(mc));
    }
}

void KelMediaConnectionDisable(KelMediaConnection *mc) {
    if (mc->enabled.exchange(false)) {
        KEL_LOG_DEBUG(kelMediaConnectionLogCategory, "%s connection to %s has been disabled",
                      KelMediaConnectionGetSourceTypeCStr(mc), KelMediaConnectionGetActiveRtpDestinationAsStr(mc));
    }
}

void KelMediaConnectionStop(KelMediaConnection *mc) {
    assert(mc);
    // Looked up before the session stops, while it can still name its active destination.
    const char *destination = KelMediaConnectionGetActiveRtpDestinationAsStr(mc);
    char text[kDestinationTextSize + 1];
    // A private copy for the log line, since the pointer leads to a cached text that other calls
    // may clear. Longer texts are cut at 128 characters.
    snprintf(text, sizeof text, "%s", destination);
    // Lowered before the session stops, so that KelMediaConnectionRtpDataSend turns away stored
    // packets from here on.
    mc->enabled = false;
    KelRtpSessionStop(&mc->rtpSession, "Session closed");
    KEL_LOG_DEBUG(kelMediaConnectionLogCategory, "%s connection to %s has been stopped",
                  KelMediaConnectionGetSourceTypeCStr(mc), text);
    ClearDestinationText(mc);
}

KelBool KelMediaConnectionReset(KelMediaConnection *mc) {
    // Prepares the existing session for a new start. The receiver gets SSRC 1, whatever Construct
    // was given, and the SDES items are registered again because they belong to an SSRC.
    KelRtpSessionSetLocalReceiver(&mc->rtpSession, 1);
    KelRtpSessionSetLocalMemberSdesItem(&mc->rtpSession, 1, KEL_RTCP_SDES_CNAME, KelStringGetCStr(&mc->cname));
    KelRtpSessionSetLocalMemberSdesItem(&mc->rtpSession, 1, KEL_RTCP_SDES_NAME, KelStringGetCStr(&mc->name));
    ClearDestinationText(mc);
    // Draws a fresh key if a component asks for one. It must be in the description before
    // KelRtpSessionStart reads it, and a failure leaves the session unstarted.
    if (!AddMasterKey(&mc->localConnection)) {
        return false;
    }
    return KelRtpSessionStart(&mc->rtpSession, &mc->localConnection);
}

// ---- sending ----

KelBool KelMediaConnectionAddDummyExtensionHeaders(KelMediaConnection *mc, KelRtpHeader *header,
                                                   const KelRtpExtensionHeader *list) {
    // Adds the elements that SendRtp would add, with zero values, so that a length computed from
    // this header already counts them. It writes into the caller's own header, while SendRtp works
    // on a copy and replaces the zeros with real values.
    KelRtpExtensionHeader view;
    if (!TakeList(mc, list, &view)) {
        return false;
    }
    const KelUint8 tfrc = TxId(mc, KEL_MEDIA_CONNECTION_TX_TFRC);
    const KelUint8 sequence = TxId(mc, KEL_MEDIA_CONNECTION_TX_SESSION_SEQUENCE);
    const KelBool ok = (!TxIdUsed(tfrc) || AppendTfrc(&view, tfrc, 0, 0)) &&
                       (!TxIdUsed(sequence) || AppendSessionSequence(&view, sequence, 0)) && PutList(header, &view);
    KelRtpExtensionHeaderDestruct(&view);
    return ok;
}

KelUint32 KelMediaConnectionSendRtp(KelMediaConnection *mc, const KelRtpHeader *header,
                                    const KelRtpExtensionHeader *list, const KelDataBuffer *payload, KelTime mediaTime,
                                    KelInt32 precedence, KelAba *aba, const KelVector_KelUlpFecPacketPtr *fecPackets) {
    // Returns the bytes sent, including the packet overhead, or 0 for any failure. It does not
    // look at the enabled flag; that test is in KelMediaConnectionRtpDataSend.
    assert(mc && header && payload);
    // Counts attempts: a packet that fails further down is still included.
    mc->rtpPacketsSent.fetch_add(1, std::memory_order_relaxed);
    // The extension is written into a copy, so the caller's header stays as it was and can be used
    // for another send, which then gets a new send time and sequence number.
    KelRtpHeader copy;
    if (!KelRtpHeaderConstructCopy(&copy, header)) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory, "Unable to construct local copy of RTP header");
        return 0;
    }
    KelRtpExtensionHeader view;
    if (!TakeList(mc, list, &view)) {
        KelRtpHeaderDestruct(&copy);
        return 0;
    }
    KelBool ok = true;
    const KelUint8 tfrc = TxId(mc, KEL_MEDIA_CONNECTION_TX_TFRC);
    const KelUint8 sequence = TxId(mc, KEL_MEDIA_CONNECTION_TX_SESSION_SEQUENCE);
    // Without a KelAba there is no round-trip time and no session counter, so the packet goes out
    // with just the caller's list.
    if (aba && TxIdUsed(tfrc)) {
        const KelUint32 rtt = KelAbaGetRtt(aba);
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        if (rtt > kelTfrcExtensionHeaderMaxRtt) {
            KEL_LOG_ERROR(kelMediaConnectionLogCategory, "Unable to construct TFRC extension header");
            ok = false;
        } else {
            // Nanoseconds become microseconds, cut to 32 bits: 5000000 gives 5000, and the value
            // wraps round about every 71.6 minutes (2^32 microseconds), so just differences
            // between send times mean anything.
            ok = AppendTfrc(&view, tfrc, rtt, static_cast<KelUint32>(now / 1000));
        }
    }
    // The counter advances only when the element will be used and nothing has failed so far. A
    // number taken for a packet that is not sent would look like a lost packet to the receiver.
    if (ok && aba && TxIdUsed(sequence)) {
        ok = AppendSessionSequence(&view, sequence, KelAbaIncrementAndGetSessionSequence(aba));
    }
    ok = ok && PutList(&copy, &view);
    KelUint32 sent = 0;
    if (ok) {
        // -1 leaves the precedence as it is. A failure to set it is logged, and the packet is sent
        // all the same.
        if (precedence != -1 && !KelRtpSessionSetRtpPrecedence(&mc->rtpSession, precedence)) {
            KEL_LOG_ERROR(kelMediaConnectionLogCategory, "Unable to set RTP precedence");
        }
        // The FEC packets know the caller's header, but the copy with its new extension is what
        // goes out. They must learn of the change before they are sent themselves; one that is
        // null or cannot be updated costs a warning, not the packet.
        if (fecPackets) {
            for (KelSizeT i = 0; i < KelVectorSize(fecPackets); ++i) {
                KelUlpFecPacket *fec = KelSharedPtrGet(KelVectorAtConst(fecPackets, i));
                if (!fec || !KelUlpFecPacketUpdateMediaHeader(fec, header, &copy)) {
                    KEL_LOG_WARNING(kelMediaConnectionLogCategory, "Unable to update media header for FEC packet");
                }
            }
        }
        const KelSizeT length = KelDataBufferGetLength(payload);
        if (KelRtpSessionSendRtp(&mc->rtpSession, &copy, KelDataBufferGetDataConst(payload), length, mediaTime)) {
            // With a payload of 1000 bytes and an encoded header of 20, the tracker gets 8160 bits
            // plus 8 times the overhead, and the caller gets 1020 plus the overhead. The tracker
            // counts bits and the return value bytes.
            const KelSizeT bytes = length + KelRtpHeaderGetEncodedLength(&copy);
            KelRateTrackerUpdateWithTime(&mc->sendRateTracker,
                                         static_cast<KelUint32>(bytes * 8 + 8 * kelMediaConnectionPacketOverhead),
                                         KelTimeGetCurrentMonotonicTime());
            sent = static_cast<KelUint32>(bytes + kelMediaConnectionPacketOverhead);
        }
    }
    KelRtpExtensionHeaderDestruct(&view);
    KelRtpHeaderDestruct(&copy);
    return sent;
}

KelUint32 KelMediaConnectionGetPacketLength(const void *, const KelDataBuffer *payload, const KelRtpHeader *header) {
    // The same sum that SendRtp returns, so a length taken beforehand agrees with the one reported
    // after sending, provided the header already holds its extension elements. The first parameter
    // is not used.
    return static_cast<KelUint32>(KelDataBufferGetLength(payload) + KelRtpHeaderGetEncodedLength(header) +
                                  kelMediaConnectionPacketOverhead);
}

KelBool KelMediaConnectionSetTxRtpExtension(KelMediaConnection *mc, KelUint32 position, KelUint8 id) {
    // An id of 0 has to be refused because TxIdUsed would take it for a valid one. The position is
    // checked against the last slot, so it cannot index past txIds.
    if (position > KEL_MEDIA_CONNECTION_TX_ENERGY || id == 0 || id > kelRtpExtensionHeaderMaxId) {
        return false;
    }
    mc->txIds[position].store(id, std::memory_order_relaxed);
    return true;
}

KelUint8 KelMediaConnectionGetTxRtpExtension(const KelMediaConnection *mc, KelUint32 position) {
    // A position outside the table reads as "no id" instead of touching memory behind it.
    return position > KEL_MEDIA_CONNECTION_TX_ENERGY ? kelMediaConnectionNoTxId : TxId(mc, position);
}

KelBool KelMediaConnectionIsTxRtpExtensionSet(const KelMediaConnection *mc, KelUint32 position) {
    return position <= KEL_MEDIA_CONNECTION_TX_ENERGY && TxIdUsed(TxId(mc, position));
}

// Takes bits, whereas KelMediaConnectionUpdateRecvBitRate takes bytes and multiplies by 8 itself.
void KelMediaConnectionUpdateSendBitRate(KelMediaConnection *mc, KelUint32 bits, KelTime time) {
    KelRateTrackerUpdateWithTime(&mc->sendRateTracker, bits, time);
}

// ---- queued packets ----

KelMediaConnectionRtpData *KelMediaConnectionRtpDataCreate(
    KelMediaConnection *mc, KelSourceType sourceType, const KelRtpHeader *header, const KelRtpExtensionHeader *list,
    const KelDataBuffer *payload, const KelDataBuffer *extra, const KelMedia *media, KelUint32 ssrc, KelTime mediaTime,
    KelInt32 precedence, KelBool intra, KelBool flag, const KelVector_KelUlpFecPacketPtr *fecPackets,
    KelUint16 packetCacheIndex, KelAllocator *allocator) {
    // Gathers all that a later send needs in one allocation. The caller gets either a complete
    // record, to be released with KelMediaConnectionRtpDataDestroy, or null with everything
    // undone.
    auto *d =
        static_cast<KelMediaConnectionRtpData *>(KelAllocatorAllocate(allocator, sizeof(KelMediaConnectionRtpData)));
    if (!d) {
        return nullptr;
    }
    // A plain pointer that the record does not own: the connection has to outlive the record,
    // because sending goes through it.
    d->connection = mc;
    d->sourceType = sourceType;
    d->packetCacheIndex = packetCacheIndex;
    d->ssrc = ssrc;
    d->mediaTime = mediaTime;
    d->precedence = precedence;
    d->intra = intra;
    d->flag = flag;
    d->allocator = allocator;
    // Each step's record exists only when it and every step before succeeded;
    // the undo below follows the same order.
    int built = 0;
    if (KelRtpHeaderConstructCopy(&d->header, header)) {
        built = 1;
        // The flag is stored before the copy is tried, so an absent optional part still counts as
        // a finished step; the undo needs both the step number and the flag to know whether there
        // is an object to destruct.
        d->hasList = list != nullptr;
        if (!list || KelRtpExtensionHeaderConstructCopy(&d->list, list)) {
            built = 2;
            if (KelDataBufferConstructCopy(&d->payload, payload)) {
                built = 3;
                d->hasExtra = extra != nullptr;
                if (!extra || KelDataBufferConstructCopy(&d->extra, extra)) {
                    built = 4;
                    d->hasMedia = media != nullptr;
                    if (!media || KelMediaConstructMinimalCopy(&d->media, media)) {
                        built = 5;
                        d->hasFecPackets = fecPackets != nullptr;
                        if (!fecPackets || KelVectorConstructCopy(&d->fecPackets, fecPackets)) {
                            return d;
                        }
                    }
                }
            }
        }
    }
    if (built >= 5 && d->hasMedia) {
        KelMediaDestruct(&d->media);
    }
    if (built >= 4 && d->hasExtra) {
        KelDataBufferDestruct(&d->extra);
    }
    if (built >= 3) {
        KelDataBufferDestruct(&d->payload);
    }
    if (built >= 2 && d->hasList) {
        KelRtpExtensionHeaderDestruct(&d->list);
    }
    if (built >= 1) {
        KelRtpHeaderDestruct(&d->header);
    }
    KelAllocatorDeallocate(allocator, d, sizeof *d);
    return nullptr;
}

void KelMediaConnectionRtpDataDestroy(KelMediaConnectionRtpData *d) {
    // Null is accepted, so the result of a failed Create can be passed on without a test.
    if (!d) {
        return;
    }
    if (d->hasList) {
        KelRtpExtensionHeaderDestruct(&d->list);
    }
    KelRtpHeaderDestruct(&d->header);
    KelDataBufferDestruct(&d->payload);
    if (d->hasExtra) {
        KelDataBufferDestruct(&d->extra);
    }
    if (d->hasMedia) {
        KelMediaDestruct(&d->media);
    }
    if (d->hasFecPackets) {
        KelVectorDestruct(&d->fecPackets);
    }
    // The allocator is kept in the record so that the memory returns to where it came from without
    // the caller having to remember it.
    KelAllocatorDeallocate(d->allocator, d, sizeof *d);
}

KelUint32 KelMediaConnectionRtpDataSend(KelMediaConnectionRtpData *d, KelAba *aba) {
    // A disabled connection gives 0, the same answer as a failed send. The record is not released
    // in either case; that stays with the caller.
    if (!d->connection->enabled) {
        return 0;
    }
    return KelMediaConnectionSendRtp(d->connection, &d->header, d->hasList ? &d->list : nullptr, &d->payload,
                                     d->mediaTime, d->precedence, aba, d->hasFecPackets ? &d->fecPackets : nullptr);
}

// ---- receiving ----

void KelMediaConnectionRtpPacketReceived(KelMediaConnection *mc) {
    // KelMediaConnectionReceiveRtp counts through here itself, so a packet that goes that way must
    // not be counted again.
    mc->rtpPacketsReceived.fetch_add(1, std::memory_order_relaxed);
}

void KelMediaConnectionUpdateRecvBitRate(KelMediaConnection *mc, KelUint32 bytes, KelTime time) {
    KelRateTrackerUpdateWithTime(&mc->receiveRateTracker, bytes * 8, time);
}

KelBool KelMediaConnectionReceiveRtp(KelMediaConnection *mc, const KelRtpHeader *header, const KelDataBuffer *payload,
                                     const KelTransportPacketInfo *info, KelAba *aba, KelMediaPayload *out) {
    // The arrival time from the transport is preferred, as it excludes the delay between the
    // socket and this call. The same instant serves the rate tracker and the KelAba.
    const KelTime now = info ? info->receiveTime : KelTimeGetCurrentMonotonicTime();
    KelMediaConnectionRtpPacketReceived(mc);
    // The payload goes into out as its packet description; the parsed extension elements are added
    // beside it. If that fails, the packet has been counted but nothing reaches the rate tracker
    // or the KelAba.
    KelMediaDescription packet;
    if (!KelMediaDescriptionConstructFromDataBuffer(&packet, kelMediaFormatKeyPacket, payload)) {
        return false;
    }
    const KelBool inserted = KelMediaPayloadInsertMediaDescriptionByFormat(out, kelMediaFormatKeyPacket, &packet);
    KelMediaDescriptionDestruct(&packet);
    if (!inserted) {
        return false;
    }
    // The parser understands the one-byte element form, so an extension with another profile is
    // left alone and the packet is still delivered.
    if (KelRtpHeaderHasExtension(header) && header->extensionProfile == kelRtpExtensionHeaderOneByteProfile) {
        // Elements that do not parse are the sender's fault: what parsed stays.
        KelRtpExtensionHeaderParserParseExtension(&mc->parser, &header->extensionData, out);
    }
    // The same sum as on the sending side, overhead included, so the rates at both ends can be
    // compared.
    const KelSizeT bytes = KelDataBufferGetLength(payload) + KelRtpHeaderGetEncodedLength(header);
    KelRateTrackerUpdateWithTime(&mc->receiveRateTracker,
                                 static_cast<KelUint32>(bytes * 8 + 8 * kelMediaConnectionPacketOverhead), now);
    KelMediaDescription *tfrc = KelMediaPayloadFindMediaDescriptionByFormat(out, kelMediaFormatKeyTfrc);
    // Feedback for rate control depends on the TFRC element: without one of exactly two 32-bit
    // values, a session sequence number in the packet is not passed on either.
    if (aba && tfrc && KelMediaDescriptionGetDataLen(tfrc) == 2 * sizeof(KelUint32)) {
        KelUint32 values[2];
        // memcpy is used because the bytes need not be aligned for a 32-bit read.
        memcpy(values, KelMediaDescriptionGetDataPtrConst(tfrc), sizeof values);
        const KelAbaTfrcValues tfrcValues = {values[0], values[1]};
        KelUint32 sequence = 0;
        // Stays null when the packet has no well-formed sequence element, which lets the KelAba
        // tell a missing number from number 0.
        const KelUint32 *sequencePtr = nullptr;
        KelMediaDescription *ssq = KelMediaPayloadFindMediaDescriptionByFormat(out, kelMediaFormatKeySessionSeq);
        if (ssq && KelMediaDescriptionGetDataLen(ssq) == sizeof sequence) {
            memcpy(&sequence, KelMediaDescriptionGetDataPtrConst(ssq), sizeof sequence);
            sequencePtr = &sequence;
        }
        // The session-wide rate when the owner shares a tracker, else this connection's.
        KelRateTracker *shared = mc->rtpSession.receiveRateTracker;
        // Read after the update above, so this connection's own rate already includes the packet
        // being reported.
        const KelUint32 rate = KelRateTrackerGetRateWithTime(shared ? shared : &mc->receiveRateTracker, now);
        KelAbaRtpPacketReceived(aba, &tfrcValues, sequencePtr, now, rate, nullptr);
    }
    return true;
}

// ---- feedback ----

KelBool KelMediaConnectionSendFir(KelMediaConnection *mc, KelUint32 ssrc) {
    // A request already under way counts as success and is not sent twice, so a caller may ask
    // again on each damaged frame until KelMediaConnectionClearFir ends it.
    if (KelRtpSessionIsSendingFir(&mc->rtpSession, ssrc)) {
        KEL_LOG_DEBUG(kelMediaConnectionLogCategory, "mc=%p: Already sending FIR for source %lu",
                      static_cast<void *>(mc), static_cast<unsigned long>(ssrc));
        return true;
    }
    KEL_LOG_INFO(kelMediaConnectionLogCategory, "mc=%p: Sending FIR for source %lu", static_cast<void *>(mc),
                 static_cast<unsigned long>(ssrc));
    if (!KelRtpSessionSendFir(&mc->rtpSession, ssrc)) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory, "mc=%p: Sending FIR for source %lu failed",
                      static_cast<void *>(mc), static_cast<unsigned long>(ssrc));
        return false;
    }
    return true;
}

KelBool KelMediaConnectionIsSendingFir(KelMediaConnection *mc, KelUint32 ssrc) {
    return KelRtpSessionIsSendingFir(&mc->rtpSession, ssrc);
}

KelBool KelMediaConnectionClearFir(KelMediaConnection *mc, KelUint32 ssrc) {
    if (!KelRtpSessionClearFir(&mc->rtpSession, ssrc)) {
        KEL_LOG_ERROR(kelMediaConnectionLogCategory, "mc=%p: Clearing FIR for source %lu failed",
                      static_cast<void *>(mc), static_cast<unsigned long>(ssrc));
        return false;
    }
    return true;
}

// The session keeps all NACK state by source; this call and the ones after it add nothing but the
// way there. Packets are named by 16-bit RTP sequence numbers, which wrap, not by the session
// sequence of the extension element.
KelBool KelMediaConnectionSendNacksForSource(KelMediaConnection *mc, KelUint32 ssrc, KelUint32 windowSize) {
    return KelRtpSessionSendNacksForSource(&mc->rtpSession, ssrc, windowSize);
}
KelBool KelMediaConnectionSendNack(KelMediaConnection *mc, KelUint32 ssrc, KelUint16 seq) {
    return KelRtpSessionSendNack(&mc->rtpSession, ssrc, seq);
}
KelBool KelMediaConnectionIsSendingNack(KelMediaConnection *mc, KelUint32 ssrc, KelUint16 seq) {
    return KelRtpSessionIsSendingNack(&mc->rtpSession, ssrc, seq);
}
KelBool KelMediaConnectionClearNack(KelMediaConnection *mc, KelUint32 ssrc, KelUint16 seq) {
    return KelRtpSessionClearNack(&mc->rtpSession, ssrc, seq);
}
KelBool KelMediaConnectionClearNacks(KelMediaConnection *mc, KelUint32 ssrc, KelUint16 first, KelUint16 last) {
    return KelRtpSessionClearNacks(&mc->rtpSession, ssrc, first, last);
}
KelBool KelMediaConnectionClearNacksBefore(KelMediaConnection *mc, KelUint32 ssrc, KelUint16 seq) {
    return KelRtpSessionClearNacksBefore(&mc->rtpSession, ssrc, seq);
}
KelUint32 KelMediaConnectionGetNacksTransmitted(KelMediaConnection *mc, KelUint32 ssrc) {
    return KelRtpSessionGetNacksTransmitted(&mc->rtpSession, ssrc);
}
KelUint32 KelMediaConnectionGetLossFraction(KelMediaConnection *mc, KelUint32 ssrc) {
    return KelRtpSessionGetLossFraction(&mc->rtpSession, ssrc);
}
KelBool KelMediaConnectionClearRemoteSource(KelMediaConnection *mc, KelUint32 ssrc) {
    return KelRtpSessionClearRemoteSource(&mc->rtpSession, ssrc);
}

KelBool KelMediaConnectionSendByeForMember(KelMediaConnection *mc, KelUint32 ssrc, const char *reason) {
    assert(mc);
    KelUint32 receiver = 0;
    // If the source is the local receiver and the sole local member, no BYE is sent and the answer
    // is still true, so the session keeps an identity for its reports. With two or more members,
    // or another source, the BYE goes out.
    if (KelRtpSessionGetLocalReceiver(&mc->rtpSession, &receiver) && receiver == ssrc &&
        KelRtpSessionGetLocalMemberCount(&mc->rtpSession) < 2) {
        return true;
    }
    return KelRtpSessionSendByeForMember(&mc->rtpSession, ssrc, reason);
}

// ---- settings and queries ----

KelBool KelMediaConnectionSetRtcpBandwidth(KelMediaConnection *mc, KelUint64 bitsPerSecond) {
    // Requests at or below the minimum are raised to it, so 0 does not switch RTCP off but gives
    // the minimum.
    return KelRtpSessionSetRtcpBandwidth(
        &mc->rtpSession, bitsPerSecond <= kelMediaConnectionMinRtcpBandwidth ? kelMediaConnectionMinRtcpBandwidth
                                                                             : bitsPerSecond);
}
KelBool KelMediaConnectionSetRtcpPrecedence(KelMediaConnection *mc, KelInt precedence) {
    return KelRtpSessionSetRtcpPrecedence(&mc->rtpSession, precedence);
}
KelUint32 KelMediaConnectionGetDefaultSampleRate(KelMediaConnection *mc) {
    return KelRtpSessionGetDefaultSampleRate(&mc->rtpSession);
}
KelBool KelMediaConnectionSetDefaultSampleRate(KelMediaConnection *mc, KelUint32 rate) {
    return KelRtpSessionSetDefaultSampleRate(&mc->rtpSession, rate);
}
KelUint32 KelMediaConnectionGetLocalMemberSampleRate(KelMediaConnection *mc, KelUint32 ssrc) {
    return KelRtpSessionGetLocalMemberSampleRate(&mc->rtpSession, ssrc);
}
KelBool KelMediaConnectionSetLocalMemberSampleRate(KelMediaConnection *mc, KelUint32 ssrc, KelUint32 rate) {
    return KelRtpSessionSetLocalMemberSampleRate(&mc->rtpSession, ssrc, rate);
}
KelUint32 KelMediaConnectionGetRemoteMemberSampleRate(KelMediaConnection *mc, KelUint32 ssrc) {
    return KelRtpSessionGetRemoteMemberSampleRate(&mc->rtpSession, ssrc);
}
KelBool KelMediaConnectionSetRemoteMemberSampleRate(KelMediaConnection *mc, KelUint32 ssrc, KelUint32 rate) {
    return KelRtpSessionSetRemoteMemberSampleRate(&mc->rtpSession, ssrc, rate);
}
KelBool KelMediaConnectionSetLocalMemberSdesItem(KelMediaConnection *mc, KelUint32 ssrc, KelUint item,
                                                 const char *text) {
    return KelRtpSessionSetLocalMemberSdesItem(&mc->rtpSession, ssrc, item, text);
}
KelBool KelMediaConnectionGetLocalMemberSdesItem(KelMediaConnection *mc, KelUint32 ssrc, KelUint item,
                                                 KelString *text) {
    return KelRtpSessionGetLocalMemberSdesItem(&mc->rtpSession, ssrc, item, text);
}
KelBool KelMediaConnectionGetRemoteMemberCname(KelMediaConnection *mc, KelUint32 ssrc, KelString *cname) {
    return KelRtpSessionGetRemoteMemberCname(&mc->rtpSession, ssrc, cname);
}
KelBool KelMediaConnectionAssociateTimestamp(KelMediaConnection *mc, KelUint32 ssrc, KelUint32 rtpTimestamp,
                                             KelUint64 time) {
    return KelRtpSessionAssociateTimestamp(&mc->rtpSession, ssrc, rtpTimestamp, time);
}

KelBool KelMediaConnectionGetRtpReceiveAddresses(KelMediaConnection *mc, KelVector_KelTransportAddress *addresses) {
    return KelRtpSessionGetRtpReceiveAddresses(&mc->rtpSession, addresses, false);
}
KelBool KelMediaConnectionGetRtcpReceiveAddresses(KelMediaConnection *mc, KelVector_KelTransportAddress *addresses) {
    return KelRtpSessionGetRtcpReceiveAddresses(&mc->rtpSession, addresses, false);
}
KelBool KelMediaConnectionGetRtpDestinations(KelMediaConnection *mc, KelVector_KelTransportAddress *addresses) {
    return KelRtpSessionGetRtpDestinations(&mc->rtpSession, addresses);
}

// After true the address holds a constructed object that the caller must destruct, as
// KelMediaConnectionGetActiveRtpDestinationAsStr does.
KelBool KelMediaConnectionGetActiveRtpDestination(KelMediaConnection *mc, KelTransportAddress *address) {
    return KelRtpSessionGetActiveRtpDestination(&mc->rtpSession, address);
}
KelBool KelMediaConnectionGetActiveRtcpDestination(KelMediaConnection *mc, KelTransportAddress *address) {
    return KelRtpSessionGetActiveRtcpDestination(&mc->rtpSession, address);
}
KelBool KelMediaConnectionGetActiveRtpReceiveAddress(KelMediaConnection *mc, KelTransportAddress *address) {
    return KelRtpSessionGetActiveRtpReceiveAddress(&mc->rtpSession, address);
}
KelBool KelMediaConnectionGetActiveRtcpReceiveAddress(KelMediaConnection *mc, KelTransportAddress *address) {
    return KelRtpSessionGetActiveRtcpReceiveAddress(&mc->rtpSession, address);
}

const char *KelMediaConnectionGetActiveRtpDestinationAsStr(KelMediaConnection *mc) {
    // The text is cached until ClearDestinationText empties it. The pointer returned leads into
    // that cache, so a caller that needs it longer has to copy it, as KelMediaConnectionStop does.
    if (KelStringGetCStr(&mc->activeDestination)[0] != '\0') {
        return KelStringGetCStr(&mc->activeDestination);
    }
    KelTransportAddress address;
    if (!KelMediaConnectionGetActiveRtpDestination(mc, &address)) {
        // The fallback is not stored in the cache, so the next call tries the session again and
        // can find a destination chosen in the meantime.
        return "unknown";
    }
    char text[kDestinationTextSize + 1] = {};
    KelTransportAddressGetAddressAsStr(&address, text, sizeof text);
    KelTransportAddressDestruct(&address);
    // The buffer starts zeroed, so a conversion that writes nothing leaves an empty text, which is
    // reported as unknown instead of being cached.
    if (!text[0] || !KelStringAssignCStr(&mc->activeDestination, text)) {
        return "unknown";
    }
    return KelStringGetCStr(&mc->activeDestination);
}

KelUint32 KelMediaConnectionGetSendBitRate(KelMediaConnection *mc) {
    return KelRateTrackerGetRate(&mc->sendRateTracker);
}
KelUint32 KelMediaConnectionGetRecvBitRate(KelMediaConnection *mc) {
    return KelRateTrackerGetRate(&mc->receiveRateTracker);
}

void KelMediaConnectionGetStats(KelMediaConnection *mc, KelMediaConnectionStats *stats) {
    // Sets every field to a defined value before the figures are filled in. Each figure is read by
    // itself, so under traffic the record is not a snapshot of one instant.
    KelMediaConnectionStatsConstruct(stats);
    stats->rtpPacketsReceived = mc->rtpPacketsReceived;
    stats->rtpPacketsSent = mc->rtpPacketsSent;
    stats->roundTripTime = mc->roundTripTime;
    // In spite of their names, both packet rate fields take the bit rates of the trackers, which
    // are fed with bits.
    stats->receivedRtpPacketRate = KelMediaConnectionGetRecvBitRate(mc);
    stats->sentRtpPacketRate = KelMediaConnectionGetSendBitRate(mc);
    stats->averageLatency = KelRtpSessionGetAvgLatency(&mc->rtpSession);
    stats->maxLatency = KelRtpSessionGetMaxLatency(&mc->rtpSession);
}

// Resets the counters, the round-trip time and the session's latency figures; the two rate
// trackers keep their history, so the bit rates do not drop to 0.
void KelMediaConnectionClearStats(KelMediaConnection *mc) {
    mc->rtpPacketsReceived = 0;
    mc->rtpPacketsSent = 0;
    mc->roundTripTime = kelMediaConnectionDefaultRtt;
    KelRtpSessionClearLatencyStats(&mc->rtpSession);
}

KelRtpCryptoSession *KelMediaConnectionGetRtpCryptoSession(KelMediaConnection *mc) {
    return KelRtpSessionGetRtpCryptoSession(&mc->rtpSession);
}

KelBool KelMediaConnectionGetLocalConnection(KelMediaConnection *mc, KelConnection *out) {
    // Constructs the copy in out, which must not hold a constructed connection yet; after true the
    // caller has to destruct it.
    return KelConnectionConstructCopy(out, &mc->localConnection) != nullptr;
}

KelBool KelMediaConnectionGetRemoteConnection(KelMediaConnection *mc, KelConnection *out) {
    // False until a Connect has stored a peer description; out is then not constructed and must
    // not be destructed.
    return mc->remoteConnection && KelConnectionConstructCopy(out, mc->remoteConnection) != nullptr;
}

KelProfile KelMediaConnectionGetProfile_(const KelMediaConnection *mc) {
    // Derived from the local description on each call, in the same way as the profile Construct
    // gave to the session.
    return KelProfileFromRtcpSessionProfile(KelConnectionGetProfile(&mc->localConnection));
}

const char *KelMediaConnectionGetSourceTypeCStr(const KelMediaConnection *mc) {
    return KelSourceTypeToStr(KelMediaConnectionGetSourceType(mc));
}
