// The encoder plug-in's packet path: output buffers sized so that each slice
// fits one payload, in-order delivery across slice threads where a layer
// does not allow arbitrary slice order, tail slices held back and aggregated,
// the leading units of a frame or layer (PACSI, parameter sets, SEI), STAP-A
// packets, the packet metadata, and the repair slots.
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Video/H264/Common/KelH264Status.h"
#include "Kel/Video/H264/Payload/KelH264SvcHeader.h"
#include "Kel/Video/H264/Payload/KelH264SvcPacsi.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264ClientPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugInInternal.h"

namespace {

// Slices enter and leave through two encoder callbacks: one allocates an output buffer and states
// the largest slice allowed, the other takes the filled buffer back, delivers or holds its slice,
// and frees it. Delivery runs from ProcessSlice through AddLeadingNals, which builds the front of
// a unit list, to SendList and SendPacket, which hand packets to the base encoder. The held
// slices, per-layer progress and byte counters live in the plug-in and are touched here under its
// mutex. Parameter sets must be snapshotted before the frame is coded, because both the size limit
// and the first intra packet use them. A failure that sets frameFailed stops further sending.
constexpr KelUint32 kPrefixCapacity = 16;
constexpr KelUint32 kParamSetCapacity = 256;
constexpr KelUint32 kScalabilitySeiCapacity = 1024;
constexpr KelUint32 kUserDataSeiCapacity = 256;

const char *PacketStatusText(KelInt32 status) { return KelH264StatusGetString(static_cast<KelH264Status>(status)); }
const char *TrueFalse(bool value) { return value ? "true" : "false"; }

// Precedence by spatial layer and temporal level; outside: 2 at level 0, else 0.
constexpr KelUint32 kPrecedence[2][4] = {{2, 1, 1, 0}, {2, 1, 0, 0}};
// Drop categories of video and application sources; outside: 1 at level 0, else 7.
constexpr KelUint8 kVideoDropCategory[2][4] = {{1, 2, 3, 5}, {1, 3, 4, 6}};
constexpr KelUint8 kApplicationDropCategory[2][4] = {{1, 2, 3, 5}, {1, 2, 3, 5}};

// What every list of one slice (or of the held slices) carries to the sender.
struct SliceInfo {
    // ProcessSlice fills this from the slice that has just arrived. Held slices flushed by that
    // slice go out under its values, not under values saved when they were held.
    KelUint32 sLyr;
    KelUint32 tId;
    KelUint32 did;
    KelUint32 qid;
    KelUint8 tl0;
    KelUint16 idrPicId;
    bool intra;
};

// A buffer of that capacity; false when memory runs out, the buffer then
// empty but valid.
bool ConstructBuffer(KelDataBuffer *b, KelSizeT capacity, KelAllocator *allocator) {
    if (KelDataBufferConstruct(b, capacity, allocator) != nullptr) {
        return true;
    }
    // The second construction lets callers destruct the buffer on both paths without checking
    // which one was taken.
    KelDataBufferConstruct(b, 0, allocator);
    return false;
}

// Mode 2 turns off the PACSI unit, the prefix unit and the cache flag, and limits the SEI units.
// This reads the current frame's mode, not the encodingMode that GetCacheSize and
// UpdatePacketOverhead load.
bool Avc(const KelH264SvcEncoderPlugIn *p) { return p->currentFrameEncodingMode == 2; }

// A unit shared into a list; a list that cannot grow fails the frame.
void Append(KelH264SvcEncoderPlugIn *p, KelVector_KelDataBuffer *list, const KelDataBuffer *unit) {
    // Callers need not check each append: SendList looks at frameFailed before it sends, so an
    // incomplete list does not leave as a packet.
    if (!KelVectorPushBack(list, unit)) {
        p->frameFailed = true;
    }
}

// Builds an SEI unit once per frame into its buffer.
KelBool BuildSei(KelH264SvcEncoderPlugIn *p, KelUint32 payloadType, KelDataBuffer *sei, KelUint32 capacity) {
    // A non-zero length marks the unit as built. The size estimate and the later append therefore
    // work from the same bytes, whichever of them asks first.
    if (KelDataBufferGetLength(sei) != 0) {
        return true;
    }
    if (!KelDataBufferEnsureExclusiveCapacityNoCopy(sei, capacity, p->allocator)) {
        p->frameFailed = true;
        return false;
    }
    const KelInt32 status = KelH264EncoderGetSei_(&p->encoder, payloadType, sei);
    if (status != 0) {
        // Resetting the length keeps a failed unit from counting as built. An encoder error only
        // leaves the SEI out, while running out of memory above fails the whole frame.
        KelDataBufferSetLength(sei, 0);
        KEL_LOG_ERROR(kelH264SvcEncoderPlugInLogCategory,
                      payloadType == 24 ? "Error getting Scalability SEI: %s (Err #%d)"
                                        : "Error getting User Data Unregistered SEI: %s (Err #%d)",
                      PacketStatusText(status), status);
        return false;
    }
    return true;
}

// In mode 2 the SEI units are allowed only while seiSent is zero. In the other modes they are
// allowed at every intra frame start.
bool SeiAllowed(const KelH264SvcEncoderPlugIn *p) { return !(Avc(p) && !p->seiSent); }

// Bytes the parameter sets and SEI units take in the first packet of an intra frame.
KelUint32 IntraExtraPacketOverhead(KelH264SvcEncoderPlugIn *p) {
    // In packetization mode 0 each unit travels in a packet of its own, so the leading units take
    // no room from the slice.
    if (p->currentFramePacketizationMode == 0) {
        return 0;
    }
    KelUint32 bytes = 0;
    for (const KelDataBuffer *b = p->paramSets.begin; b != p->paramSets.end; ++b) {
        // The extra 2 bytes are the size field that STAP-A puts before each unit. Parameter sets
        // of 20 and 6 bytes count as 22 + 8 = 30.
        bytes += static_cast<KelUint32>(KelDataBufferGetLength(b)) + 2;
    }
    // These nested conditions match the ones in AddLeadingNals: the user data SEI depends on the
    // scalability SEI having been built. Change both places together, or the reserved room will
    // differ from what is sent.
    if (SeiAllowed(p)) {
        if (BuildSei(p, 24, &p->scalabilitySei, kScalabilitySeiCapacity)) {
            bytes += static_cast<KelUint32>(KelDataBufferGetLength(&p->scalabilitySei)) + 2;
            if (p->userDataSeiEnabled && BuildSei(p, 5, &p->userDataSei, kUserDataSeiCapacity)) {
                bytes += static_cast<KelUint32>(KelDataBufferGetLength(&p->userDataSei)) + 2;
            }
        }
    }
    return bytes;
}

// The PACSI, parameter sets and SEI units that go in front of a list.
void AddLeadingNals(KelH264SvcEncoderPlugIn *p, KelVector_KelDataBuffer *list, const KelDataBuffer *first,
                    const SliceInfo &s, bool firstPacketOfLayer, bool lastPacketOfLayer, bool frameStart) {
    // An intra frame start sets a new base for the index, and each later frame start at temporal
    // level 0 must advance it by one. The cast makes the count wrap, so 255 is followed by 0. All
    // other packets must repeat the last value.
    if (s.intra && frameStart) {
        p->lastTl0 = s.tl0;
    } else if (frameStart && s.tId == 0) {
        KEL_ASSERT(s.tl0 == static_cast<KelUint8>(p->lastTl0 + 1));
        p->lastTl0 = s.tl0;
    } else {
        KEL_ASSERT(s.tl0 == p->lastTl0);
    }
    if (!Avc(p)) {
        KelDataBuffer pacsi;
        KelDataBufferConstruct(&pacsi, 0, p->allocator);
        // The PACSI unit has to be first in the list because it describes the units that follow
        // it. The writer takes its header fields from `first`, so that must be a valid NAL unit.
        if (p->pacsiEncoder(p, &pacsi, first, s.intra, firstPacketOfLayer, lastPacketOfLayer, s.tl0, s.idrPicId)) {
            Append(p, list, &pacsi);
        } else {
            p->frameFailed = true;
        }
        KelDataBufferDestruct(&pacsi);
    }
    // Only the first packet of an intra frame goes on from here. The parameter sets are then
    // placed ahead of the slices that need them for decoding.
    if (!(s.intra && frameStart)) {
        return;
    }
    for (const KelDataBuffer *b = p->paramSets.begin; b != p->paramSets.end; ++b) {
        Append(p, list, b);
    }
    if (!SeiAllowed(p)) {
        return;
    }
    if (BuildSei(p, 24, &p->scalabilitySei, kScalabilitySeiCapacity)) {
        Append(p, list, &p->scalabilitySei);
        if (p->userDataSeiEnabled && BuildSei(p, 5, &p->userDataSei, kUserDataSeiCapacity)) {
            Append(p, list, &p->userDataSei);
        }
    }
    // From here on SeiAllowed answers false in mode 2; the other modes ignore the flag.
    p->seiSent = 1;
}

void SendPacket(KelH264SvcEncoderPlugIn *p, KelDataBuffer *payload, const SliceInfo &s, bool marker, bool intra,
                bool intraStart, bool lastPacketOfLayer) {
    // FEC is limited to temporal levels 0 and 1. A layer index above 2 would use entry 0, which
    // keeps the array access in range.
    const bool fec = p->fecEnabled[s.sLyr < 3 ? s.sLyr : 0] && s.tId < 2;
    // The frame type is non-zero for intra frames and for temporal level 0, so packets of higher
    // levels are not marked for the cache.
    const bool cache = p->currentFrameType != 0 && !Avc(p);
    KelEncoderPacketMetaData meta;
    KelEncoderPacketMetaDataConstruct(
        &meta, p->rtpTimestampDelta, marker, fec, fec && lastPacketOfLayer, p->sampleTimestamp, cache, intra,
        intraStart, KelH264SvcEncoderPlugInPacketPrecedence(s.sLyr, s.tId),
        intraStart ? 0 : KelH264SvcEncoderPlugInPacketDropCategory(p->sourceType, s.sLyr, s.tId));
    const KelUint32 sent = KelEncoderPacketReady(&p->base, payload, &meta, p->plugInUserData, p->resolutionChanged);
    // Both values describe a change since earlier packets, so one packet carries them and the
    // following ones report zero until they are set again.
    p->resolutionChanged = 0;
    p->rtpTimestampDelta = 0;
    // The count uses the size KelEncoderPacketReady returns, not the payload length. The overhead
    // measurement is based on this sum.
    p->sentBytes += sent;
    KEL_LOG_INFO(kelH264SvcEncoderPlugInLogCategory,
                 "Send SVC -- Layer:%i t:%i d:%i q:%i tl0:%i Len:%li (%li) cache:%s clear:%s fec:%s",
                 static_cast<int>(s.sLyr), static_cast<int>(s.tId), static_cast<int>(s.did), static_cast<int>(s.qid),
                 static_cast<int>(s.tl0), static_cast<long>(sent), static_cast<long>(KelDataBufferGetLength(payload)),
                 TrueFalse(cache), TrueFalse(intraStart), TrueFalse(fec));
    if (p->currentFrameType == 3) {
        KEL_LOG_INFO(kelH264SvcEncoderPlugInLogCategory, "I-packet sent.");
    }
}

// One list as packets: each unit alone in packetization mode 0, else the
// single unit or one STAP-A of all.
void SendList(KelH264SvcEncoderPlugIn *p, const KelVector_KelDataBuffer *list, const SliceInfo &s, bool marker,
              bool intraStart, bool lastPacketOfLayer) {
    if (p->frameFailed) {
        return;
    }
    const KelSizeT n = KelVectorSize(list);
    // With PACSI, SPS, PPS and one slice in the list, four packets go out: only the first can
    // carry the intra start flag and only the fourth the marker. The intra flag is decided for
    // each unit, since a list also holds units that are neither intra slices nor parameter sets.
    if (p->currentFramePacketizationMode == 0) {
        for (KelSizeT i = 0; i < n; ++i) {
            KelDataBuffer unit;
            KelDataBufferConstructCopy(&unit, &list->begin[i]);
            const bool lastUnit = i + 1 == n;
            SendPacket(p, &unit, s, marker && lastUnit, s.intra && KelH264RtpPacketContainsIntraOrParameterSet(&unit),
                       intraStart && i == 0, lastPacketOfLayer && lastUnit);
            KelDataBufferDestruct(&unit);
        }
        return;
    }
    // The list cannot be empty here: both callers put at least one slice in, and a failed append
    // has already returned above. A lone unit is sent as it is, without the aggregation header and
    // size field.
    if (n == 1) {
        KelDataBuffer unit;
        KelDataBufferConstructCopy(&unit, &list->begin[0]);
        SendPacket(p, &unit, s, marker, s.intra, intraStart, lastPacketOfLayer);
        KelDataBufferDestruct(&unit);
        return;
    }
    KelDataBuffer stap;
    KelDataBufferConstruct(&stap, 0, p->allocator);
    if (KelH264RtpPacketBuildStapA(list, &stap, p->allocator)) {
        SendPacket(p, &stap, s, marker, s.intra, intraStart, lastPacketOfLayer);
    } else {
        p->frameFailed = true;
    }
    KelDataBufferDestruct(&stap);
}

// Both callers hold the plug-in's mutex. The slice is either added to the held tail slices or sent
// at once, and its arrival may first push out what is held. The caller keeps ownership of `nal`;
// the lists take their own share of it.
void ProcessSlice(KelH264SvcEncoderPlugIn *p, const KelDataBuffer *nal, KelUint32 sLyr, bool lastSliceForThread,
                  KelUint32 numThreads) {
    KelH264Encoder *enc = &p->encoder;
    SliceInfo s{};
    s.sLyr = sLyr;
    s.tId = KelH264EncoderCurrentSliceGetTemporalId(enc, sLyr);
    s.did = KelH264EncoderCurrentSliceGetDependencyId(enc, sLyr);
    s.qid = KelH264EncoderCurrentSliceGetQualityId(enc, sLyr);
    s.tl0 = static_cast<KelUint8>(KelH264EncoderCurrentSliceGetTL0FrameIdx(enc, sLyr));
    s.idrPicId = static_cast<KelUint16>(KelH264EncoderCurrentSliceGetEffectiveIdrPicId(enc, sLyr));
    s.intra = KelH264EncoderCurrentSliceIsI(enc, sLyr);
    // Only slices at temporal level 0 update this, so a higher level leaves the layer's last level
    // 0 value in place.
    if (s.tId == 0) {
        p->layerQp[sLyr] = KelH264EncoderCurrentSliceGetQp(enc, sLyr);
    }
    bool firstPacketOfFrame = !p->layerStarted[sLyr];
    // The bound keeps the count from passing numThreads, which would make the equality test below
    // fail for good. With three threads, the first two final slices bring it to 1 and 2, and the
    // third makes lastPacket true.
    if (lastSliceForThread && p->threadsCompleted[sLyr] < numThreads) {
        ++p->threadsCompleted[sLyr];
    }
    const bool lastPacket = p->threadsCompleted[sLyr] == numThreads;
    // The marker belongs to the end of the whole frame, so the last packet of a lower spatial
    // layer does not get it.
    const bool lastOfFrame = lastPacket && sLyr + 1 == KelH264EncoderGetNumSQLyrs(enc);
    bool frameStart = firstPacketOfFrame && sLyr == 0;
    // The values are 3 for an intra slice, 1 for temporal level 0 and 0 for higher levels. Slices
    // after the frame start must agree with it, because SendPacket derives the cache flag from the
    // stored type.
    const KelInt32 frameType = s.intra ? 3 : s.tId == 0 ? 1 : 0;
    if (!frameStart) {
        KEL_ASSERT(frameType == p->currentFrameType);
    }
    p->currentFrameType = frameType;

    // A prefix unit carries the SVC header fields for a base layer slice, which has none of its
    // own. It is therefore built only for dependency and quality id 0.
    const bool usePrefix = !Avc(p) && s.did == 0 && s.qid == 0;
    KelDataBuffer prefix;
    const bool prefixBuilt = ConstructBuffer(&prefix, usePrefix ? kPrefixCapacity : 0, p->allocator);
    if (usePrefix) {
        if (!prefixBuilt) {
            p->frameFailed = true;
        } else {
            const KelInt32 status = KelH264EncoderGetPrefixNalUnit(enc, &prefix);
            if (status != 0) {
                KEL_LOG_ERROR(kelH264SvcEncoderPlugInLogCategory, "Error getting prefix NAL unit: %s (Err #%d)",
                              PacketStatusText(status), status);
                // An encoder error empties the prefix, and the slice then goes out without one.
                // Only a lack of memory fails the frame.
                KelDataBufferSetLength(&prefix, 0);
            }
        }
    }
    const bool withPrefix = usePrefix && KelDataBufferGetLength(&prefix) != 0;
    // Each unit is counted with its 2-byte STAP-A size field. A 900-byte slice with an 8-byte
    // prefix gives 902 + 10 = 912.
    const KelUint32 unitBytes = static_cast<KelUint32>(KelDataBufferGetLength(nal)) + 2 +
                                (withPrefix ? static_cast<KelUint32>(KelDataBufferGetLength(&prefix)) + 2 : 0);

    KelVector_KelDataBuffer list;
    KelVectorConstructDefault(&list, p->allocator);
    // The last term lets a slice through if it ends its thread or if its layer needs ordered
    // slices. In a layer with arbitrary order, other slices leave at once and the held ones stay;
    // in an ordered layer they must come in here so that held slices go out ahead of them.
    const bool aggregate = p->currentFrameSliceAggregation && p->currentFramePacketizationMode != 0 &&
                           !(!lastSliceForThread && p->currentFrameAso[sLyr]);
    if (aggregate) {
        KelUint32 limit = p->maxPacketSize;
        if (s.intra && frameStart) {
            limit -= IntraExtraPacketOverhead(p);
        }
        // Held slices are flushed when a slice that is not its thread's last must follow them, or
        // when the new tail does not fit. Take a limit of 1200 and tails of 302, 402 and 502 bytes
        // from three threads: the first two are held as 704, and since 704 + 502 = 1206 is too
        // much, they leave together and the third follows in its own packet.
        if (KelVectorSize(&p->pendingSlices) != 0 &&
            (!lastSliceForThread || p->pendingSliceSize + unitBytes > limit)) {
            // This packet is never the last of the layer, because the slice that caused the flush
            // still has to follow.
            AddLeadingNals(p, &list, p->pendingSlices.begin, s, firstPacketOfFrame, false, frameStart);
            for (const KelDataBuffer *b = p->pendingSlices.begin; b != p->pendingSlices.end; ++b) {
                Append(p, &list, b);
            }
            SendList(p, &list, s, false, s.intra && frameStart, false);
            p->layerStarted[sLyr] = 1;
            KelVectorClear(&list);
            KelVectorClear(&p->pendingSlices);
            p->pendingSliceSize = 0;
            // The flushed packet has used up the start of the frame. Clearing both flags keeps the
            // next packet from repeating the parameter sets and start marks.
            firstPacketOfFrame = false;
            frameStart = false;
        }
        // A tail is held only while another thread has yet to finish, so the last thread's tail is
        // always sent and takes the remaining held slices with it.
        if (p->threadsCompleted[sLyr] < numThreads && lastSliceForThread) {
            KEL_LOG_DEBUG(kelH264SvcEncoderPlugInLogCategory,
                          "Preserving tail slice for aggregation -- Layer:%i t:%i d:%i q:%i tl0:%i Len:%li Pending "
                          "len:%li",
                          static_cast<int>(sLyr), static_cast<int>(s.tId), static_cast<int>(s.did),
                          static_cast<int>(s.qid), static_cast<int>(s.tl0),
                          static_cast<long>(KelDataBufferGetLength(nal)), static_cast<long>(p->pendingSliceSize));
            // The prefix must directly precede its slice, so the two are held as neighbours.
            // unitBytes already covers both.
            if (withPrefix) {
                Append(p, &p->pendingSlices, &prefix);
            }
            Append(p, &p->pendingSlices, nal);
            p->pendingSliceSize += unitBytes;
            KelVectorDestruct(&list);
            KelDataBufferDestruct(&prefix);
            return;
        }
    }
    AddLeadingNals(p, &list, withPrefix ? &prefix : nal, s, firstPacketOfFrame, lastPacket, frameStart);
    // Held slices precede the new one, which keeps the order of arrival. They fit in the same
    // packet because a flush above would otherwise have emptied the list.
    if (lastSliceForThread && KelVectorSize(&p->pendingSlices) != 0) {
        KEL_ASSERT(lastPacket || !aggregate);
        for (const KelDataBuffer *b = p->pendingSlices.begin; b != p->pendingSlices.end; ++b) {
            Append(p, &list, b);
        }
        KelVectorClear(&p->pendingSlices);
        p->pendingSliceSize = 0;
    }
    if (withPrefix) {
        Append(p, &list, &prefix);
    }
    Append(p, &list, nal);
    SendList(p, &list, s, lastOfFrame, s.intra && frameStart, lastPacket);
    // This is set after sending because AddLeadingNals needs the earlier state. GetOutputBuffer_
    // reads it too and stops reserving room for the leading units.
    p->layerStarted[sLyr] = 1;
    KelVectorDestruct(&list);
    KelDataBufferDestruct(&prefix);
}

}  // namespace

// Layer 2 is accepted by the packet path but has no table row, so it relies on the fallback: 2 at
// level 0 and 0 above it.
KelUint32 KelH264SvcEncoderPlugInPacketPrecedence(KelUint32 sLyr, KelUint32 tId) {
    if (sLyr < 2 && tId < 4) {
        return kPrecedence[sLyr][tId];
    }
    return tId == 0 ? 2 : 0;
}

// Source type 0 selects the video table and any other value the application table. They differ
// only in layer 1, where level 2 gives 4 for video and 3 for applications.
KelUint8 KelH264SvcEncoderPlugInPacketDropCategory(KelUint32 sourceType, KelUint32 sLyr, KelUint32 tId) {
    if (sLyr < 2 && tId < 4) {
        return sourceType == 0 ? kVideoDropCategory[sLyr][tId] : kApplicationDropCategory[sLyr][tId];
    }
    return tId == 0 ? 1 : 7;
}

KelBool KelH264SvcEncoderPlugInSnapshotParamSets_(KelH264SvcEncoderPlugIn *p) {
    KelVectorClear(&p->paramSets);
    // One configuration's sets: another thread's new operating mode
    // rebuilds the layers under the encoder's lock.
    KelMutexLocker lock(&p->encoder.mutex);
    const KelUint32 layers = KelH264EncoderGetNumSQLyrs(&p->encoder);
    for (KelUint32 sq = 0; sq < layers; ++sq) {
        KelDataBuffer sps, pps;
        const bool spsBuilt = ConstructBuffer(&sps, kParamSetCapacity, p->allocator);
        // The second buffer is constructed even if the first one failed, because both are
        // destructed below in every case.
        bool ok = ConstructBuffer(&pps, kParamSetCapacity, p->allocator) && spsBuilt;
        KelUint32 count = 0;
        // An encoder error on the sequence set skips the layer, and an error or a zero count on
        // the picture sets leaves only those out. Just a failed allocation makes the function
        // return false, and the list may then be partly filled.
        if (ok && KelH264EncoderGetSeqParamSet(&p->encoder, sq, &sps) == 0) {
            ok = KelVectorPushBack(&p->paramSets, &sps) &&
                 (KelH264EncoderGetPicParamSets(&p->encoder, sq, &pps, &count) != 0 || count == 0 ||
                  KelVectorPushBack(&p->paramSets, &pps));
        }
        KelDataBufferDestruct(&sps);
        KelDataBufferDestruct(&pps);
        if (!ok) {
            return false;
        }
    }
    return true;
}

KelBool KelH264SvcEncoderPlugInEncodePacsi_(KelH264SvcEncoderPlugIn *p, KelDataBuffer *out,
                                            const KelDataBuffer *firstNal, KelBool intra, KelBool firstPacketOfLayer,
                                            KelBool lastPacketOfLayer, KelUint8 tl0PicIdx, KelUint16 idrPicId) {
    KelH264SvcHeader svc;
    KelH264SvcHeaderConstruct(&svc);
    const KelUint8 type = KelH264RtpPacketGetNalUnitType(firstNal);
    // These two unit types carry an SVC header in their own bytes, so it is parsed from the unit.
    // For other types a header is put together from the NAL header alone.
    if (type == kelH264NalTypePrefix || type == kelH264NalTypeSliceExt) {
        if (KelH264SvcHeaderConstructFromBuffer(&svc, firstNal) == nullptr) {
            return false;
        }
    } else {
        // An AVC unit: its own header, with the idr flag of an IDR slice.
        KelH264SvcHeaderSetNri(&svc, KelH264RtpPacketGetNalRefIdc(firstNal));
        KelH264SvcHeaderSetI(&svc, type == kelH264NalTypeIdr);
        KelH264SvcHeaderSetO(&svc, 1);
    }
    KelH264SvcPacsiHeader pacsi;
    KelH264SvcPacsiHeaderConstruct(&pacsi);
    KelH264SvcPacsiHeaderSetFromSvcHeader(&pacsi, &svc);
    pacsi.x = 1;
    // The Y flag announces the TL0PICIDX and IDRPICID fields, which is why both are filled in
    // below.
    pacsi.y = 1;
    pacsi.a = intra ? 1 : 0;
    pacsi.p = 0;
    pacsi.c = intra ? 1 : 0;
    pacsi.s = firstPacketOfLayer ? 1 : 0;
    pacsi.e = lastPacketOfLayer ? 1 : 0;
    pacsi.tl0PicIdx = tl0PicIdx;
    pacsi.idrPicId = idrPicId;
    // The output is emptied and its write position reset, so earlier content does not end up in
    // front of the unit.
    KelDataBufferSetLength(out, 0);
    KelDataBufferSetBitPosition(out, 0);
    return KelH264SvcPacsiHeaderEncodeToBuffer(&pacsi, out, p->allocator);
}

// On success the buffer belongs to the encoder until it comes back through ProcessEncodedBuffer_,
// which frees it with the same allocator and size. On failure the result is null and
// *maxSliceBytes is left unwritten.
KelDataBuffer *KelH264SvcEncoderPlugInGetOutputBuffer_(KelUint32 threadIndex, KelUint32 *maxSliceBytes,
                                                       void *plugIn) {
    auto *p = static_cast<KelH264SvcEncoderPlugIn *>(plugIn);
    KelMutexLocker lock(&p->mutex);
    KelUint32 limit = p->maxPacketSize;
    const KelUint32 sLyr = KelH264EncoderCurrentSliceGetSQLyr(&p->encoder, threadIndex);
    // Room is reserved only for a slice that could open an intra frame. In ordered delivery that
    // can only be one from thread 0; with arbitrary order any thread may be first, so each one
    // gets the smaller limit until the layer has started.
    if (sLyr == 0 && KelH264EncoderCurrentSliceIsI(&p->encoder, 0) && !p->layerStarted[0] &&
        (threadIndex == 0 || p->currentFrameAso[0])) {
        limit -= IntraExtraPacketOverhead(p);
    }
    auto *buffer = static_cast<KelDataBuffer *>(KelAllocatorAllocate(p->allocator, sizeof(KelDataBuffer)));
    if (buffer == nullptr) {
        return nullptr;
    }
    // The capacity is twice the packet size, while the encoder is told the smaller slice limit, so
    // the buffer has space beyond the allowed slice.
    if (KelDataBufferConstruct(buffer, 2 * p->maxPacketSize, p->allocator) == nullptr) {
        KelAllocatorDeallocate(p->allocator, buffer, sizeof *buffer);
        return nullptr;
    }
    *maxSliceBytes = limit;
    return buffer;
}

void KelH264SvcEncoderPlugInProcessEncodedBuffer_(KelUint32 threadIndex, KelDataBuffer *buffer, void *plugIn) {
    auto *p = static_cast<KelH264SvcEncoderPlugIn *>(plugIn);
    const KelTime start = KelTimeGetCurrentMonotonicTime();
    KelH264Encoder *enc = &p->encoder;
    const KelUint32 sLyr = KelH264EncoderCurrentSliceGetSQLyr(enc, threadIndex);
    const bool last = KelH264EncoderCurrentSliceIsLastSlice(enc, threadIndex);
    // The slice threads of the layer being coded (a small layer may have fewer
    // than the encoder).
    const KelUint32 numThreads = KelH264EncoderGetNumThreadsUsedForCurrentSLyr(enc);
    KEL_ASSERT(threadIndex < numThreads && sLyr < 3);
    {
        KelMutexLocker lock(&p->mutex);
        // Bytes are counted when a slice arrives, even if it is then held. GetActualPacketOverhead
        // carries the resulting gap over.
        p->nalBytes += static_cast<KelUint32>(KelDataBufferGetLength(buffer));
        // Ordering is needed only if several threads code a layer that does not allow arbitrary
        // slice order.
        const bool inOrder = numThreads > 1 && !p->currentFrameAso[sLyr];
        KEL_ASSERT(!inOrder || numThreads <= kelH264SvcEncoderPlugInMaxThreadRecords);
        if (!inOrder) {
            ProcessSlice(p, buffer, sLyr, last, numThreads);
        } else if (threadIndex > p->activeNonAsoThread) {
            KelH264SvcEncoderPlugInNonAsoThreadData &held = p->nonAsoThreadData[threadIndex];
            if (!KelVectorPushBack(&held.packets, buffer)) {
                p->frameFailed = true;
            }
            held.sLyr = sLyr;
            held.complete = last;
            KEL_LOG_DEBUG(kelH264SvcEncoderPlugInLogCategory,
                          "Preserving slice for in-order delivery: current thread %u, active thread %u", threadIndex,
                          p->activeNonAsoThread);
        } else {
            KEL_ASSERT(threadIndex == p->activeNonAsoThread);
            ProcessSlice(p, buffer, sLyr, last, numThreads);
            // The active thread finished the layer: the next threads' held
            // slices go out in thread order, up to one still coding.
            while (last) {
                // Suppose threads 1 and 2 finished while thread 0 was still active. Thread 0's
                // last slice then moves the turn to 1 and to 2, sending their slices each time,
                // and on reaching 3 it returns to 0, ready for the next layer.
                if (++p->activeNonAsoThread == numThreads) {
                    p->activeNonAsoThread = 0;
                    break;
                }
                KelH264SvcEncoderPlugInNonAsoThreadData &next = p->nonAsoThreadData[p->activeNonAsoThread];
                const KelSizeT n = KelVectorSize(&next.packets);
                for (KelSizeT i = 0; i < n; ++i) {
                    KEL_ASSERT(next.sLyr == sLyr);
                    // Only the final held slice of a finished thread is passed as its last one;
                    // marking more would count the thread as completed several times.
                    ProcessSlice(p, &next.packets.begin[i], next.sLyr, next.complete && i + 1 == n, numThreads);
                }
                KelVectorClear(&next.packets);
                // This thread is still coding. It is now the active one, so its further slices
                // skip the record and are processed directly.
                if (!next.complete) {
                    break;
                }
                next.complete = false;
            }
        }
    }
    // Slices that were held stay valid, because the lists have their own share of the data.
    KelDataBufferDestruct(buffer);
    KelAllocatorDeallocate(p->allocator, buffer, sizeof *buffer);
    KEL_LOG_INFO(kelH264SvcEncoderPlugInLogCategory, "Processed encoded buffer in %lld",
                 static_cast<long long>((KelTimeGetCurrentMonotonicTime() - start) / 1000));
}

void KelH264SvcEncoderPlugInDropHeldSlices_(KelH264SvcEncoderPlugIn *p) {
    for (KelH264SvcEncoderPlugInNonAsoThreadData &t : p->nonAsoThreadData) {
        KelVectorClear(&t.packets);
        t.complete = false;
    }
    // The turn goes back to thread 0, since the next layer's first slices would otherwise be held
    // or trip the assertion on the active thread.
    p->activeNonAsoThread = 0;
    KelVectorClear(&p->pendingSlices);
    p->pendingSliceSize = 0;
}

KelUint32 KelH264SvcEncoderPlugInGetCacheSize(KelEncoder *encoder) {
    // Zero in mode 2 agrees with SendPacket, which marks no packet for the cache in that mode.
    return KelEncoderCastToH264SvcEncoderPlugIn(encoder)->encodingMode.load() == 2 ? 0 : 1024;
}

KelBool KelH264SvcEncoderPlugInProcessNack(KelEncoder *encoder, KelUint16) {
    KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(encoder);
    KelMutexLocker lock(&p->mutex);
    // The result is false while an intra frame is already requested. The sequence number is not
    // used.
    return p->requestedFrameType != 3;
}

void KelH264SvcEncoderPlugInProcessFir(KelEncoder *encoder) {
    KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(encoder);
    KelMutexLocker lock(&p->mutex);
    // A request that is already pending absorbs further ones. Otherwise any non-zero intra rate
    // makes the call return without a request, which limits how often intra frames can be forced.
    if (p->requestedFrameType != 3) {
        const KelUint32 rate = KelRateTrackerGetRate(&p->intraRate);
        if (rate != 0) {
            KEL_LOG_WARNING(kelH264SvcEncoderPlugInLogCategory, "Ignoring FIR: current I frame rate %lu is >= max rate %d",
                            static_cast<unsigned long>(rate), 1);
            return;
        }
    }
    p->requestedFrameType = 3;
}

KelBool KelH264SvcEncoderPlugInSetFec(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelBool on) {
    if (sLyr > 2) {
        return false;
    }
    KelMutexLocker lock(&p->mutex);
    // SendPacket reads this flag directly, so a change applies from the next packet, even in the
    // middle of a frame.
    p->fecEnabled[sLyr] = on ? 1 : 0;
    return true;
}

KelBool KelH264SvcEncoderPlugInGetFec(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr) {
    if (sLyr > 2) {
        return false;
    }
    KelMutexLocker lock(&p->mutex);
    return p->fecEnabled[sLyr];
}

KelBool KelH264SvcEncoderPlugInSetArbitrarySliceOrder(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelBool on) {
    if (sLyr > 2) {
        return false;
    }
    KelMutexLocker lock(&p->mutex);
    // The packet path does not read this setting but currentFrameAso. Aggregation and
    // packetization mode also have separate current-frame values, so these setters do not alter
    // the handling of slices by themselves.
    p->arbitrarySliceOrder[sLyr] = on ? 1 : 0;
    return true;
}

KelBool KelH264SvcEncoderPlugInGetArbitrarySliceOrder(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr) {
    if (sLyr > 2) {
        return false;
    }
    KelMutexLocker lock(&p->mutex);
    return p->arbitrarySliceOrder[sLyr];
}

KelBool KelH264SvcEncoderPlugInSetAggregation(KelH264SvcEncoderPlugIn *p, KelBool on) {
    KelMutexLocker lock(&p->mutex);
    p->sliceAggregation = on ? 1 : 0;
    return true;
}

KelBool KelH264SvcEncoderPlugInGetAggregation(KelH264SvcEncoderPlugIn *p) {
    KelMutexLocker lock(&p->mutex);
    return p->sliceAggregation;
}

KelBool KelH264SvcEncoderPlugInSetTailSliceAggregation(KelH264SvcEncoderPlugIn *p, KelBool on) {
    // Both pairs of functions work on the same flag, so a value set through one name is read back
    // through the other.
    return KelH264SvcEncoderPlugInSetAggregation(p, on);
}

KelBool KelH264SvcEncoderPlugInGetTailSliceAggregation(KelH264SvcEncoderPlugIn *p) {
    return KelH264SvcEncoderPlugInGetAggregation(p);
}

KelBool KelH264SvcEncoderPlugInSetPacketizationMode(KelH264SvcEncoderPlugIn *p, KelInt32 mode) {
    if (mode < -1 || mode > 1) {
        return false;
    }
    KelMutexLocker lock(&p->mutex);
    p->packetizationMode = mode;
    return true;
}

KelInt32 KelH264SvcEncoderPlugInGetPacketizationMode(KelH264SvcEncoderPlugIn *p) {
    KelMutexLocker lock(&p->mutex);
    return p->packetizationMode;
}

void KelH264SvcEncoderPlugInSetPacsiEncoder(KelH264SvcEncoderPlugIn *p, KelH264SvcEncoderPlugInPacsiEncoder encoder) {
    KelMutexLocker lock(&p->mutex);
    // AddLeadingNals calls this writer with the plug-in's mutex held, and a false result from it
    // fails the frame.
    p->pacsiEncoder = encoder;
}

KelBool KelH264SvcEncoderPlugInUpdatePacketOverhead(KelH264SvcEncoderPlugIn *p) {
    const bool avc = p->encodingMode.load() == 2;
    const KelUint32 layers = KelH264EncoderGetNumSQLyrs(&p->encoder);
    for (KelUint32 sq = 0; sq < layers; ++sq) {
        for (KelUint32 t = 0; t < 4; ++t) {
            // The values are in bits: 384 is 48 bytes, 520 is 65 and 472 is 59. Layer 0 has the
            // highest one outside mode 2.
            const KelUint32 bits = avc ? 384 : sq == 0 ? 520 : 472;
            const KelInt32 status = KelH264EncoderSetPacketOverhead(&p->encoder, sq, t, bits);
            if (status != 0) {
                KEL_LOG_ERROR(kelH264SvcEncoderPlugInLogCategory,
                              "Error setting nominal packet overhead for sqlyr %u, tlyr %u to %u: %s (Err #%d)", sq, t,
                              bits, PacketStatusText(status), status);
                // The first error ends the loop, and the values set before it stay in effect.
                return false;
            }
        }
    }
    return true;
}

// Each call ends one measuring period and starts the next, so a second reader would take bytes
// away from the encoder's own measurement.
KelInt32 KelH264SvcEncoderPlugInGetActualPacketOverhead(KelH264SvcEncoderPlugIn *p) {
    KelMutexLocker lock(&p->mutex);
    const KelInt64 extra = static_cast<KelInt64>(p->sentBytes) - p->nalBytes;
    p->sentBytes = 0;
    // Units still held for aggregation have not been sent yet: their bytes
    // stay counted until they leave instead of showing as negative overhead
    // now and as too much later.
    p->nalBytes = extra < 0 ? static_cast<KelUint32>(-extra) : 0;
    return extra < 0 ? 0 : static_cast<KelInt32>(extra * 8);
}

KelUint32 KelH264SvcEncoderPlugInGetPacketOverhead_(void *plugIn) {
    return static_cast<KelUint32>(
        KelH264SvcEncoderPlugInGetActualPacketOverhead(static_cast<KelH264SvcEncoderPlugIn *>(plugIn)));
}
