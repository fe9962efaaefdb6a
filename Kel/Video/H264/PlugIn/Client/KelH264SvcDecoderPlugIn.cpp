/*
 * Puts a packet tracker in front of the SVC decoder. Decode finds the packet data, lets the
 * tracker step read the aggregate's PACSI and SEI units, updates the byte statistics and passes
 * packets not seen before on to KelSvcDecoderProcessPacket. The tracker answers through two
 * callbacks, which turn its verdicts into NACK and intra requests on the same decoder. Tracker
 * calls made while packets arrive or the plug-in is destroyed hold the base decoder's mutex.
 * Create builds the base decoder before the tracker, and Destroy takes them down in the opposite
 * order.
 */
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderPlugIn.h"

#include <new>

#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264Sei.h"
#include "Kel/Video/H264/Common/KelH264Status.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"

namespace {

using ulong = unsigned long;

constexpr KelUint32 kPlugInSeiScalabilityInfo = 24;
constexpr KelUint32 kPlugInSeiLayersNotPresent = 28;

// The SEI records one aggregate carries, kept across its SEI units.
struct PlugInSeiRecords {
    // Left unconstructed until haveSsei is set, so neither record may be read before its flag says
    // so.
    KelH264SvcScalabilityInfoSei ssei;
    KelH264SvcScalabilityInfoLyrsNotPresentSei lnp;
    bool haveSsei = false;
    bool haveLnp = false;

    // Runs on every way out of the tracker step, so the scalability record is released even when
    // parsing stopped halfway. The other record is built without an allocator and is not
    // destructed.
    ~PlugInSeiRecords() {
        if (haveSsei) {
            KelH264SvcScalabilityInfoSeiDestruct(&ssei);
        }
    }
};

// Unpacks one SEI unit and parses the two message types the tracker uses, skipping others. Results
// gather in records across the units of one aggregate. False means the caller must not use the
// records, which may then be half filled.
bool PlugInProcessSeiForTracker(KelSvcDecoder *d, const KelDataBuffer *nal, KelUint n, PlugInSeiRecords *records) {
    KelDataBuffer rbsp;
    // The NAL unit's own length is enough room: unpacking drops the header and the emulation
    // prevention bytes and adds nothing.
    if (KelDataBufferConstruct(&rbsp, KelDataBufferGetLength(nal), d->allocator) == nullptr) {
        KEL_LOG_INFO(kelSvcDecoderNackLogCategory,
                     "Error constructing data buffer for RBSP for SEI %u for packet on source %u.", n, d->sourceId);
        return false;
    }
    // A copy, so that rewinding to the first bit leaves the caller's buffer position alone.
    KelDataBuffer src = *nal;
    src.bitPos = 0;
    KelUint8 refIdc = 0, type = 0;
    KelBool more = false;
    KelH264Status status = KelGetNalUnitFromDataBuffer(&src, &rbsp, &refIdc, &type, &more, false);
    if (status != KEL_H264_STATUS_Success) {
        KEL_LOG_INFO(kelSvcDecoderNackLogCategory, "Error constructing RBSP for SEI %u for packet on source %u: %s (Err #%d)",
                     n, d->sourceId, KelH264StatusGetString(status), static_cast<int>(status));
        KelDataBufferDestruct(&rbsp);
        return false;
    }
    KelUint count = 0;
    KelUint32 types[kelH264MaxSeiMessages];
    status = KelH264SeiGetNumType(&rbsp, &count, types);
    if (status != KEL_H264_STATUS_Success) {
        KEL_LOG_INFO(kelSvcDecoderNackLogCategory, "Error scanning SEI %u for packet on source %u: %s (Err #%d)", n,
                     d->sourceId, KelH264StatusGetString(status), static_cast<int>(status));
        KelDataBufferDestruct(&rbsp);
        return false;
    }
    bool ok = true;
    for (KelUint i = 0; i < count && ok; ++i) {
        if (types[i] == kPlugInSeiLayersNotPresent) {
            // Rebuilt for each such message, so the last one in the aggregate wins.
            KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(&records->lnp, 0, nullptr);
            records->haveLnp = true;
            status = KelH264SeiGetRbsp(&rbsp, i, kPlugInSeiLayersNotPresent, &records->lnp);
            if (status != KEL_H264_STATUS_Success) {
                KEL_LOG_INFO(kelSvcDecoderNackLogCategory,
                             "Error parsing LayersNotPresent SEI %u in SEI %u for packet on source %u: %s (Err #%d)", i,
                             n, d->sourceId, KelH264StatusGetString(status), static_cast<int>(status));
                records->haveLnp = false;
                ok = false;
            }
        } else if (types[i] == kPlugInSeiScalabilityInfo) {
            // A second scalability message replaces the first, which has to be released before its
            // storage is constructed again.
            if (records->haveSsei) {
                KelH264SvcScalabilityInfoSeiDestruct(&records->ssei);
                records->haveSsei = false;
            }
            // New scalability information voids a layers-not-present message read before it. With
            // message types 28 then 24 only the scalability record remains; with 24 then 28 both
            // do.
            records->haveLnp = false;
            if (KelH264SvcScalabilityInfoSeiConstruct(&records->ssei, 1, d->allocator) == nullptr) {
                ok = false;
                break;
            }
            // Set before parsing, because the record now owns resources: if the parse fails, the
            // destructor of records still has to release it.
            records->haveSsei = true;
            status = KelH264SeiGetRbsp(&rbsp, i, kPlugInSeiScalabilityInfo, &records->ssei);
            if (status != KEL_H264_STATUS_Success) {
                KEL_LOG_INFO(kelSvcDecoderNackLogCategory,
                             "Error parsing SSEI %u in SEI %u for packet on source %u: %s (Err #%d)", i, n, d->sourceId,
                             KelH264StatusGetString(status), static_cast<int>(status));
                ok = false;
            }
        }
    }
    KelDataBufferDestruct(&rbsp);
    return ok;
}

// Used for logging only; the numbers have to stay in step with the tracker's state values.
const char *PlugInReasonText(KelInt reason) {
    switch (reason) {
        case 0:
            return "unmentioned";
        case 1:
            return "missing";
        case 2:
            return "tentative missing";
        case 3:
            return "received";
        case 4:
            return "not needed";
        case 5:
            return "purged";
        case 6:
            return "tentative purged";
        case 7:
            return "tracker destructed";
        default:
            return "unknown reason";
    }
}

// Works because Create gives the plug-in itself to the tracker as user data.
KelH264SvcDecoderPlugIn *PlugInOf(KelH264SvcPacketTracker *tracker) {
    return static_cast<KelH264SvcDecoderPlugIn *>(KelH264SvcPacketTrackerGetUserData(tracker));
}

// Tracker callback: starts asking for a packet. The request lasts until SvcPacketNotNeeded or the
// receive path clears it.
void SvcPacketNeeded(KelH264SvcPacketTracker *tracker, KelUint16 seq) {
    KelH264SvcDecoderPlugIn *p = PlugInOf(tracker);
    KEL_LOG_DEBUG(kelSvcDecoderNackLogCategory, "SVC tracker indicated RTP packet %u needed for source %u", seq,
                  p->baseSvcDecoder.sourceId);
    KelDecoderSendNack(&p->baseSvcDecoder.baseClass, seq);
}

// Tracker callback: ends the request for a packet, whatever the reason, and asks for an intra
// frame if the packet was purged.
void SvcPacketNotNeeded(KelH264SvcPacketTracker *tracker, KelUint16 seq, KelH264SvcPacketTrackerState reason) {
    KelH264SvcDecoderPlugIn *p = PlugInOf(tracker);
    KelDecoder *decoder = &p->baseSvcDecoder.baseClass;
    const bool purged = reason == KEL_H264_SVC_PACKET_TRACKER_PURGED;
    // Checked first so that the texts are put together only when somebody listens.
    if (KelLogHasListener(KEL_LOG_LEVEL_DEBUG, kelSvcDecoderNackLogCategory)) {
        KEL_LOG_DEBUG(kelSvcDecoderNackLogCategory, "SVC tracker indicated RTP packet %u not needed for source %u: %s.%s",
                      seq, p->baseSvcDecoder.sourceId, PlugInReasonText(reason), purged ? "  Requesting Intra." : "");
    }
    if (reason == KEL_H264_SVC_PACKET_TRACKER_RECEIVED) {
        // The receive path clears a NACK when its packet arrives; the tracker
        // runs later and may find it asked for again in between.
        if (KelDecoderIsSendingNack(decoder, seq)) {
            KEL_LOG_DEBUG(kelSvcDecoderNackLogCategory,
                          "RTP packet %u for source %u received while its NACK is still being sent; clearing it.", seq,
                          p->baseSvcDecoder.sourceId);
            KelDecoderClearNack(decoder, seq);
        }
    } else {
        KelDecoderClearNack(decoder, seq);
    }
    // Only a final purge gets here. A tentative purge just clears the NACK above and costs no
    // intra frame.
    if (purged) {
        KelDecoderSendFir(decoder);
    }
}

// A packet without a PACSI the tracker can read still arrived: the tracker
// must not ask for it again (a single unit or FU-A packet of an SVC stream
// would otherwise be NACKed after it came, and later purged with an intra
// request).
KelBool PlugInDebugNotTracked(KelH264SvcDecoderPlugIn *p, KelUint16 seq, const char *why) {
    KEL_LOG_DEBUG(kelSvcDecoderNackLogCategory, "Not tracking SVC packet rtpSeq %d received for source %u: %s", seq,
                  p->baseSvcDecoder.sourceId, why);
    // Besides logging, this changes the tracker's state, so it takes the mutex itself; callers
    // must not already rely on holding it.
    KelMutexLocker lock(&p->baseSvcDecoder.mutex);
    KelH264SvcPacketTrackerPacketReceivedWithoutLayerInfo(&p->packetTracker, seq);
    return true;
}

// The slots are matched by position, so the order of the arguments must follow
// KelDecoderPlugInConstruct.
KelDecoderPlugIn MakeDecoderPlugIn() {
    KelDecoderPlugIn table{};
    KelDecoderPlugInConstruct(&table, KelH264SvcDecoderPlugInCreate, KelH264SvcDecoderPlugInDestroy,
                              KelH264SvcDecoderPlugInDecode, nullptr, KelH264SvcDecoderGetVersion,
                              KelH264SvcDecoderSetVersion, KelH264SvcDecoderPlugInGetNackWindowSize);
    return table;
}

// Filled in during static initialization, so initializers of globals in other source files must
// not read its slots. Create hands its address to the base decoder.
const KelDecoderPlugIn kH264SvcDecoderPlugIn = MakeDecoderPlugIn();

}  // namespace

const KelDecoderPlugIn *KelH264SvcDecoderPlugInGetPlugIn(void) { return &kH264SvcDecoderPlugIn; }

// Walks the aggregate once to collect the PACSI and SEI records, then makes one report to the
// tracker: with layer information if the walk, the PACSI and the SEI units were all good,
// otherwise by sequence number alone.
KelUint8 KelH264SvcDecoderPlugInProcessPacketForTracker_(KelH264SvcDecoderPlugIn *p, const KelRtpHeader *rtpHeader,
                                                         const KelDataBuffer *packet, KelBool *seenBefore) {
    *seenBefore = false;
    KelSvcDecoder *d = &p->baseSvcDecoder;
    const KelUint16 seq = rtpHeader->sequenceNumber;
    // The length comes first so that the type is not read from an empty packet. Dependency id 0 is
    // reported for anything but a STAP-A.
    if (KelDataBufferGetLength(packet) == 0 || KelH264RtpPacketGetNalUnitType(packet) != kelH264NalTypeStapA) {
        PlugInDebugNotTracked(p, seq, "not a STAP-A.");
        return 0;
    }
    // Constructed only while havePacsi is true; the getters and the destructor below depend on
    // that flag.
    KelH264SvcPacsi pacsi;
    bool havePacsi = false;
    bool seiOk = true;
    PlugInSeiRecords records;
    const KelBool read = KelH264RtpPacketForEachStapAUnit_(packet, [&](KelDataBuffer *nal, KelSizeT index) {
        const KelUint8 type = KelH264RtpPacketGetNalUnitType(nal);
        // A PACSI counts only as the first unit; one found later in the aggregate is passed over.
        if (index == 0 && type == kelH264NalTypePacsi) {
            if (KelH264SvcPacsiConstructFromBuffer(&pacsi, nal, d->allocator) != nullptr) {
                if (KelH264SvcPacsiGetY(&pacsi)) {
                    havePacsi = true;
                } else {
                    // Without the Y flag the PACSI is released at once and havePacsi stays false,
                    // so the packet is handled as if it had none.
                    KelH264SvcPacsiDestruct(&pacsi);
                }
            }
            return true;
        }
        if (type == kelH264NalTypeSei && KelDataBufferGetLength(nal) != 0) {
            seiOk = PlugInProcessSeiForTracker(d, nal, static_cast<KelUint>(index), &records);
            return seiOk;
        }
        return true;
    });
    // Taken before the outcome is judged: a packet with dependency id 2 and a broken SEI still
    // returns 2 for the statistics, though the tracker learns only its sequence number.
    const KelUint8 dependencyId = havePacsi ? KelH264SvcPacsiGetDid(&pacsi) : 0;
    if (!read) {
        PlugInDebugNotTracked(p, seq, "error parsing STAP-A.");
    } else if (havePacsi && seiOk) {
        KEL_LOG_DEBUG(kelSvcDecoderNackLogCategory,
                      "Tracking SVC packet rtpSeq %d received for source %u: t %d, d %d, q %d, idr %d, tl0 %d%s%s%s%s%s",
                      seq, d->sourceId, KelH264SvcPacsiGetTid(&pacsi), dependencyId,
                      KelH264SvcPacsiGetQid(&pacsi), KelH264SvcPacsiGetIdrPicId(&pacsi),
                      KelH264SvcPacsiGetTl0PicIdx(&pacsi), KelH264SvcPacsiGetS(&pacsi) ? ", S" : "",
                      KelH264SvcPacsiGetE(&pacsi) ? ", E" : "", KelH264SvcPacsiGetI(&pacsi) ? ", I" : "",
                      records.haveSsei ? ", SSEI" : "", records.haveLnp ? ", LNPSEI" : "");
        KelBool consistent;
        {
            // Held for the tracker call alone and released before the intra request below. The
            // records passed are locals that end with this function.
            KelMutexLocker lock(&d->mutex);
            consistent = KelH264SvcPacketTrackerPacketReceived(&p->packetTracker, seq, &pacsi,
                                                               records.haveSsei ? &records.ssei : nullptr,
                                                               records.haveLnp ? &records.lnp : nullptr, seenBefore);
        }
        if (!consistent) {
            KEL_LOG_DEBUG(kelSvcDecoderNackLogCategory,
                          "Tracker reported inconsistency while tracking SVC packet rtpSeq %d received for source "
                          "%u.  Requesting Intra.",
                          seq, d->sourceId);
            // The tracker's picture of the stream no longer fits what arrived, so decoding is
            // restarted from an intra frame.
            KelDecoderSendFir(&d->baseClass);
        }
    } else if (havePacsi) {
        PlugInDebugNotTracked(p, seq, "error parsing SEI.");
    } else {
        PlugInDebugNotTracked(p, seq, "no PACSI (or PACSI without Y bit).");
    }
    // The one release for a PACSI that was kept; one without the Y flag was already released in
    // the walk.
    if (havePacsi) {
        KelH264SvcPacsiDestruct(&pacsi);
    }
    return dependencyId;
}

KelDecoder *KelH264SvcDecoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientReceiver *receiver,
                                          void *registrationValue, KelAllocator *allocator) {
    // Raw memory: no C++ constructor runs, so the two Construct calls below have to set up the
    // whole object.
    auto *p = static_cast<KelH264SvcDecoderPlugIn *>(KelAllocatorAllocate(allocator, sizeof(KelH264SvcDecoderPlugIn)));
    if (p == nullptr) {
        return nullptr;
    }
    if (KelSvcDecoderConstruct(&p->baseSvcDecoder, source, media, receiver, &kH264SvcDecoderPlugIn,
                               registrationValue, allocator) == nullptr) {
        KelAllocatorDeallocate(allocator, p, sizeof(KelH264SvcDecoderPlugIn));
        return nullptr;
    }
    // Comes after the base decoder because the callbacks work on it through p. On failure the
    // finished base is destructed before the memory goes back.
    if (KelH264SvcPacketTrackerConstruct(&p->packetTracker, kelH264SvcDecoderNackWindow, SvcPacketNeeded,
                                         SvcPacketNotNeeded, p, allocator) == nullptr) {
        KelSvcDecoderDestruct(&p->baseSvcDecoder);
        KelAllocatorDeallocate(allocator, p, sizeof(KelH264SvcDecoderPlugIn));
        return nullptr;
    }
    // The address equals p, as the base is the first member at each level; Destroy and Decode rely
    // on this when they cast back.
    return &p->baseSvcDecoder.baseClass;
}

void KelH264SvcDecoderPlugInDestroy(KelDecoder *decoder) {
    KelH264SvcDecoderPlugIn *p = KelDecoderCastToH264SvcDecoderPlugIn(decoder);
    // Read now, since the field is gone once the base decoder is destructed.
    KelAllocator *allocator = p->baseSvcDecoder.allocator;
    {
        // The inner block matters: the mutex lives in the base decoder and must be unlocked before
        // that is destructed. The tracker goes first because its callbacks still need a working
        // decoder.
        KelMutexLocker lock(&p->baseSvcDecoder.mutex);
        KelH264SvcPacketTrackerDestruct(&p->packetTracker);
    }
    KelSvcDecoderDestruct(&p->baseSvcDecoder);
    KelAllocatorDeallocate(allocator, p, sizeof(KelH264SvcDecoderPlugIn));
}

// Returns false if the payload has no packet format; otherwise true for a repeated packet, or the
// result of the decoder's intake.
KelBool KelH264SvcDecoderPlugInDecode(KelDecoder *decoder, const KelRtpHeader *rtpHeader,
                                      KelMediaPayload *mediaPayload) {
    KelH264SvcDecoderPlugIn *p = KelDecoderCastToH264SvcDecoderPlugIn(decoder);
    KelMediaDescription *pkt = KelMediaPayloadFindMediaDescriptionByFormat(mediaPayload, kelMediaFormatKeyPacket);
    if (pkt == nullptr) {
        KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Media payload missing packet payload");
        return false;
    }
    KelBool seenBefore = false;
    const KelUint8 dependencyId = KelH264SvcDecoderPlugInProcessPacketForTracker_(p, rtpHeader, &pkt->data, &seenBefore);
    // Done before the repeat check, so the bytes of a retransmitted packet are reported as well.
    KelDecoderUpdateCodecSpecificByteStats(decoder, dependencyId,
                                           static_cast<KelUint32>(KelDataBufferGetLength(&pkt->data)));
    if (seenBefore) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                      "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.",
                      rtpHeader->sequenceNumber, static_cast<ulong>(rtpHeader->timestamp),
                      p->baseSvcDecoder.sourceId);
        // A repeat is a success, not an error; its first copy already went to the intake.
        return true;
    }
    return KelSvcDecoderProcessPacket(&p->baseSvcDecoder, rtpHeader, mediaPayload);
}

KelUint32 KelH264SvcDecoderGetVersion(KelDecoder *) { return KelH264DecoderGetCodecVersion(); }

// Deliberately without effect on the decoder; the version in use is changed through
// KelH264SvcDecoderSetActiveCodecVersion.
void KelH264SvcDecoderSetVersion(KelDecoder *, KelUint32) {}

// The tracker is built with the full window in both cases; only the size reported here depends on
// isAvc.
KelUint32 KelH264SvcDecoderPlugInGetNackWindowSize(KelDecoder *decoder) {
    return KelDecoderCastToSvcDecoder(decoder)->isAvc ? 0 : kelH264SvcDecoderNackWindow;
}

KelUint32 KelH264SvcDecoderGetInterpolationType(KelDecoder *decoder) {
    return KelSvcDecoderGetInterpolationType(KelDecoderCastToSvcDecoder(decoder));
}

void KelH264SvcDecoderSetInterpolationType(KelDecoder *decoder, KelUint32 type) {
    KelSvcDecoderSetInterpolationType(KelDecoderCastToSvcDecoder(decoder), type);
}

// Gives the same library-wide value as KelH264SvcDecoderGetVersion; the decoder is only checked
// for null.
KelUint32 KelH264SvcDecoderGetCodecVersion(KelDecoder *decoder) {
    KEL_ASSERT(decoder != nullptr);
    return KelH264DecoderGetCodecVersion();
}

// Unlike the codec version, this is read from the H.264 decoder inside this object, so it can
// differ between decoders.
KelUint32 KelH264SvcDecoderGetActiveCodecVersion(KelDecoder *decoder) {
    KEL_ASSERT(decoder != nullptr);
    return KelH264DecoderGetActiveCodecVersion(&KelDecoderCastToSvcDecoder(decoder)->h264Decoder);
}

void KelH264SvcDecoderSetActiveCodecVersion(KelDecoder *decoder, KelUint32 version) {
    KEL_ASSERT(decoder != nullptr);
    KelH264DecoderSetActiveCodecVersion(&KelDecoderCastToSvcDecoder(decoder)->h264Decoder, version);
}
