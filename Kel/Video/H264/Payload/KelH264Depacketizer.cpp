/*
 * Turns RTP payloads into access units, with all progress held in one struct.
 * KelH264DepacketizerPushPacket first settles what the sequence number and timestamp say about
 * loss and boundaries, then routes the payload by type: whole units go to AppendUnit, aggregates
 * pass through stap, and fragments collect in fuUnit until the end bit sends them to AppendUnit as
 * well. Deliver hands nals to the callback and empties it. Within one access unit auWhole can only
 * fall from true to false, so a loss along the way is still known at the marker.
 */
#include "Kel/Video/H264/Payload/KelH264Depacketizer.h"

#include "Kel/Os/KelLog.h"

namespace {

// Room the reassembly buffer starts with; it doubles up to the unit limit.
constexpr KelSizeT kFirstUnitCapacity = 2048;

// With no access unit open this just clears the list, so a flush right after a marker reports
// nothing. The list handed over can be empty, for example when the single packet of an access unit
// was refused.
void Deliver(KelH264Depacketizer *d, bool marker) {
    if (d->auOpen) {
        ++d->stats.accessUnits;
        d->deliver(d->userData, &d->nals, d->auTimestamp, d->auWhole && marker, marker);
    }
    KelVectorClear(&d->nals);
    d->auBytes = 0;
    d->auOpen = false;
}

// Does nothing unless a FU-A unit is open, so one failure may be reported at several levels and
// the unit is still counted once.
void AbandonUnit(KelH264Depacketizer *d, const char *why, KelUint16 seq) {
    if (d->fuOpen) {
        KEL_LOG_DEBUG(kelH264PayloadLogCategory, "FU-A NAL unit abandoned at packet %u: %s", static_cast<unsigned>(seq),
                      why);
        ++d->stats.abandonedUnits;
        d->fuOpen = false;
        d->auWhole = false;
    }
}

bool AppendUnit(KelH264Depacketizer *d, const KelDataBuffer *nal) {
    if (KelH264RtpPacketGetNalUnitType(nal) == kelH264NalTypePacsi) {
        return true;  // layer information for the SVC code, not part of the stream
    }
    // Written so that nothing wraps even if one unit alone were past the limit.
    const KelSizeT bytes = KelDataBufferGetLength(nal);
    // Example: with 4,194,000 bytes gathered, 304 are left below the limit of 4,194,304, so a unit
    // of 500 bytes is past it. The first test covers a list that one large unit has already taken
    // over the limit, where the subtraction would wrap.
    const bool pastBytes = d->auBytes > kelH264DepacketizerMaxAccessUnitBytes ||
                           bytes > kelH264DepacketizerMaxAccessUnitBytes - d->auBytes;
    // The auBytes test lets a lone unit in whatever its size. After a cut the access unit reopens
    // with the same timestamp and auWhole still false, so its later parts are reported as
    // incomplete too.
    if (KelVectorSize(&d->nals) >= kelH264DepacketizerMaxUnitsPerAccessUnit || (pastBytes && d->auBytes != 0)) {
        d->auWhole = false;
        Deliver(d, false);
        d->auOpen = true;
    }
    if (!KelVectorPushBack(&d->nals, nal)) {
        return false;
    }
    d->auBytes += bytes;
    return true;
}

// Appends n bytes to the open unit, growing its buffer; false past the limit.
bool GrowUnit(KelH264Depacketizer *d, const KelUint8 *bytes, KelSizeT n) {
    const KelSizeT length = KelDataBufferGetLength(&d->fuUnit);
    if (n > kelH264DepacketizerMaxNalBytes - length) {
        return false;
    }
    const KelSizeT capacity = KelDataBufferGetCapacity(&d->fuUnit);
    if (length + n > capacity) {
        // Capacity doubles but stops at the unit limit: from 65,536 it goes to 100,000, not
        // 131,072. The check above has already made sure that length + n fits under that cap.
        KelSizeT wanted = capacity * 2 > kFirstUnitCapacity ? capacity * 2 : kFirstUnitCapacity;
        wanted = wanted < length + n ? length + n : wanted;
        wanted = wanted > kelH264DepacketizerMaxNalBytes ? kelH264DepacketizerMaxNalBytes : wanted;
        if (!KelDataBufferEnsureExclusiveCapacity(&d->fuUnit, wanted, d->allocator)) {
            return false;
        }
    }
    KelDataBufferWriteBytes(&d->fuUnit, bytes, n);
    return true;
}

bool PushFragment(KelH264Depacketizer *d, KelUint16 seq, const KelDataBuffer *payload) {
    KelDataBuffer fragment;
    KelDataBufferConstruct(&fragment, 0, d->allocator);
    KelBool start = false;
    KelBool end = false;
    KelUint8 header = 0;
    bool ok = KelH264RtpPacketParseFuA(payload, &fragment, &start, &end, &header);
    if (ok && start && end) {
        // A unit that fits one packet never travels as a single fragment.
        AbandonUnit(d, "start and end bits together", seq);
        ok = false;
    } else if (ok && start) {
        AbandonUnit(d, "start bit while a unit is open", seq);
        ok = KelDataBufferEnsureExclusiveCapacityNoCopy(&d->fuUnit, kFirstUnitCapacity, d->allocator);
        if (ok) {
            KelDataBufferSetBitPosition(&d->fuUnit, 0);
            d->fuHeader = header;
            d->fuOpen = true;
            // The fragments do not carry the NAL header byte as such, so the rebuilt one is
            // written first; it counts towards the size limit.
            ok = GrowUnit(d, &header, 1) &&
                 GrowUnit(d, KelDataBufferGetDataConst(&fragment), KelDataBufferGetLength(&fragment));
        }
    } else if (ok && !d->fuOpen) {
        KEL_LOG_DEBUG(kelH264PayloadLogCategory, "FU-A fragment at packet %u without a start", static_cast<unsigned>(seq));
        d->auWhole = false;
        ok = false;
    } else if (ok && header != d->fuHeader) {
        // The whole rebuilt byte is compared, so 0x65 followed by 0x45 ends the unit although both
        // have type 5.
        AbandonUnit(d, "NAL header changed between fragments", seq);
        ok = false;
    } else if (ok) {
        ok = GrowUnit(d, KelDataBufferGetDataConst(&fragment), KelDataBufferGetLength(&fragment));
    }
    if (!ok) {
        AbandonUnit(d, "fragment refused or unit past the size limit", seq);
    } else if (end) {
        d->fuOpen = false;
        ok = AppendUnit(d, &d->fuUnit);
    }
    KelDataBufferDestruct(&fragment);
    return ok;
}

}  // namespace

KelH264Depacketizer *KelH264DepacketizerConstruct(KelH264Depacketizer *d, KelH264DepacketizerAccessUnitFunc deliver,
                                                  void *userData, KelAllocator *allocator) {
    *d = KelH264Depacketizer{};
    d->allocator = allocator;
    d->deliver = deliver;
    d->userData = userData;
    if (KelVectorConstructDefault(&d->nals, allocator) == nullptr) {
        return nullptr;
    }
    if (KelVectorConstructDefault(&d->stap, allocator) == nullptr) {
        KelVectorDestruct(&d->nals);
        return nullptr;
    }
    if (KelDataBufferConstruct(&d->fuUnit, 0, allocator) == nullptr) {
        KelVectorDestruct(&d->stap);
        KelVectorDestruct(&d->nals);
        return nullptr;
    }
    return d;
}

void KelH264DepacketizerDestruct(KelH264Depacketizer *d) {
    KelDataBufferDestruct(&d->fuUnit);
    KelVectorDestruct(&d->stap);
    KelVectorDestruct(&d->nals);
}

KelBool KelH264DepacketizerPushPacket(KelH264Depacketizer *d, KelUint16 seq, KelUint32 timestamp, KelBool marker,
                                      const KelDataBuffer *payload) {
    ++d->stats.packets;
    bool gap = false;
    if (d->haveSeq) {
        // Sequence numbers compare modulo 2^16: 0 follows 65535.
        const KelInt16 step = static_cast<KelInt16>(static_cast<KelUint16>(seq - d->lastSeq));
        // Example: after 65535, 0 gives step 1 and 2 gives step 3, a gap; after 100, 90 gives -10
        // and is late. A late packet returns before the access unit is touched, so its marker has
        // no effect.
        if (step <= 0) {
            ++d->stats.latePackets;
            KEL_LOG_DEBUG(kelH264PayloadLogCategory, "Packet %u dropped: at or before %u", static_cast<unsigned>(seq),
                          static_cast<unsigned>(d->lastSeq));
            return false;
        }
        gap = step != 1;
    }
    d->haveSeq = true;
    d->lastSeq = seq;
    if (d->auOpen && timestamp != d->auTimestamp) {
        Deliver(d, false);  // the packet with the marker went missing
    }
    if (gap) {
        AbandonUnit(d, "packets missing", seq);
    }
    if (!d->auOpen) {
        d->auOpen = true;
        d->auTimestamp = timestamp;
        // A gap before the first packet of an access unit may have taken its
        // leading units; the marker of the previous one tells they were all there.
        d->auWhole = !gap;
    } else if (gap) {
        d->auWhole = false;
    }

    bool ok = true;
    const KelH264RtpPacketType type = KelH264RtpPacketClassify(payload);
    switch (type) {
        case KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL:
        case KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
            AbandonUnit(d, "a whole unit arrived while a unit was open", seq);
            ok = AppendUnit(d, payload);
            break;
        case KEL_H264_RTP_PACKET_TYPE_STAP_A:
            AbandonUnit(d, "an aggregate arrived while a unit was open", seq);
            ok = KelH264RtpPacketParseStapA(payload, &d->stap);
            // A malformed aggregate leaves ok false, so none of its units is added, not even those
            // read before the error.
            for (KelDataBuffer *nal = d->stap.begin; ok && nal != d->stap.end; ++nal) {
                ok = AppendUnit(d, nal);
            }
            KelVectorClear(&d->stap);
            break;
        case KEL_H264_RTP_PACKET_TYPE_FU_A:
            ok = PushFragment(d, seq, payload);
            break;
        default:
            AbandonUnit(d, "an unsupported packet arrived while a unit was open", seq);
            KEL_LOG_DEBUG(kelH264PayloadLogCategory, "Packet %u refused: %s", static_cast<unsigned>(seq),
                          KelH264RtpPacketTypeGetString(type));
            ok = false;
            break;
    }
    if (!ok) {
        ++d->stats.refusedPackets;
        d->auWhole = false;
    }
    // Comes after the routing so that the last packet's own units are included. A refused packet
    // still closes the access unit with its marker.
    if (marker) {
        AbandonUnit(d, "the access unit ended", seq);
        Deliver(d, true);
    }
    return ok;
}

// haveSeq and lastSeq are kept, so packets at or before the last one still count as late after a
// flush.
void KelH264DepacketizerFlush(KelH264Depacketizer *d) {
    if (d->fuOpen) {
        AbandonUnit(d, "flushed", d->lastSeq);
    }
    Deliver(d, false);
}
