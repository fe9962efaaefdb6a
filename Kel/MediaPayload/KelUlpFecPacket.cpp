/*
 * Keeps the running XOR of a group of RTP packets, so that one lost member can be rebuilt from the
 * others. The mask records which sequence numbers are in the sums, the recovery fields hold the
 * XOR of the fixed header fields, and the payload buffer holds the XOR of what follows the 12-byte
 * fixed header. A sender adds media packets and encodes the result. A receiver constructs from the
 * encoded form, subtracts the packets it did receive, and asks for the recovered packet once a
 * single number remains in the mask.
 */
#include "Kel/MediaPayload/KelUlpFecPacket.h"

#include <cstring>
#include <new>

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelUlpFecXor.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelByteReader.h"
#include "Kel/Utils/KelMisc.h"

namespace {

// The 48 low bits, which are the ones snMask may use.
constexpr KelUint64 kMaskBits = (KelUint64{1} << kelUlpFecMaxProtected) - 1;
// Offsets 16 to 47: the part of the mask only the long form carries.
constexpr KelUint64 kLongMaskBits = 0xFFFFFFFFull;
// Ten bytes of FEC header, two of protection length and two of mask; the long form adds four more
// mask bytes.
constexpr KelSizeT kShortHeaderLength = 14;
constexpr KelSizeT kLongHeaderLength = 18;

// Distance ahead of snBase modulo 65536, so it survives wraparound: with snBase 65530, number 4 is
// at offset 10. A number just before snBase gives a value near 65535, which callers treat as lying
// behind when it is 0x8000 or more.
KelUint16 Offset(const KelUlpFecPacket *p, KelUint16 seq) { return static_cast<KelUint16>(seq - p->snBase); }

// The protected header tail: bytes 12 to the end of the encoded header. False
// when the header is too long to take part in FEC.
KelBool EncodeHeader(const KelRtpHeader *h, KelUint8 (&bytes)[kelUlpFecMaxHeaderLength], KelSizeT *length) {
    const KelSizeT n = KelRtpHeaderGetEncodedLength(h);
    // Tested before the write below, so the encoding stays within the fixed array.
    if (n >= kelUlpFecMaxHeaderLength) {
        return false;
    }
    KelRtpHeaderToBuf(h, bytes);
    *length = n;
    return true;
}

// Counts what follows the fixed 12 bytes: sources, extension and payload. A 20-byte header with
// 1000 payload bytes gives 1008. Adding before subtracting keeps the unsigned sum from passing
// below zero.
KelSizeT ProtectedLength(KelSizeT headerLength, const KelDataBuffer *payload) {
    return KelDataBufferGetLength(payload) + headerLength - kelRtpFixedHeaderLength;
}

// The header sums and the header tail's bytes (already encoded).
void XorHeader(KelUlpFecPacket *p, const KelRtpHeader *h, const KelUint8 *bytes, KelSizeT headerLength) {
    // XOR is its own inverse, so the same call puts a header in or takes it out. The sequence
    // number and the source id are not summed: the mask gives back the first and the caller of
    // recovery supplies the second.
    p->pRecovery ^= h->padding ? 1 : 0;
    p->xRecovery ^= h->extension ? 1 : 0;
    p->ccRecovery ^= static_cast<KelUint8>(h->contributingSourceCount & 0x0F);
    p->mRecovery ^= h->marker ? 1 : 0;
    p->ptRecovery ^= static_cast<KelUint8>(h->payloadType & 0x7F);
    p->tsRecovery ^= h->timestamp;
    KelSizeT n = headerLength - kelRtpFixedHeaderLength;
    const KelSizeT have = KelDataBufferGetLength(&p->payload);
    // A received FEC payload can be shorter than this header's tail; only the bytes it covers are
    // summed.
    if (n > have) {
        n = have;
    }
    if (n > 0) {
        KelUlpFecRtpXorBytes(KelDataBufferGetData(&p->payload), bytes + kelRtpFixedHeaderLength, n);
    }
}

// Step shared by adding and subtracting: the length, the header and the payload.
void XorMediaPacket(KelUlpFecPacket *p, const KelRtpHeader *h, const KelUint8 *headerBytes, KelSizeT headerLength,
                    const KelDataBuffer *payload) {
    p->lengthRecovery ^= static_cast<KelUint16>(ProtectedLength(headerLength, payload));
    XorHeader(p, h, headerBytes, headerLength);
    // The media payload follows its own header tail in the sums. With a 20-byte header, bytes 0 to
    // 7 hold the tail and the payload starts at 8.
    const KelSizeT at = headerLength - kelRtpFixedHeaderLength;
    const KelSizeT have = KelDataBufferGetLength(&p->payload);
    if (have <= at) {
        return;
    }
    KelSizeT n = KelDataBufferGetLength(payload);
    if (n > have - at) {
        n = have - at;
    }
    if (n > 0) {
        KelUlpFecRtpXorBytes(KelDataBufferGetData(&p->payload) + at, KelDataBufferGetDataConst(payload), n);
    }
}

// Both bit searches need a nonzero value, since the builtins are undefined for 0; callers test for
// an empty mask first.
int HighestBit(KelUint64 v) { return 63 - __builtin_clzll(v); }
int LowestBit(KelUint64 v) { return __builtin_ctzll(v); }

KelUint8 *WriteU16(KelUint8 *p, KelUint16 v) {
    p[0] = static_cast<KelUint8>(v >> 8);
    p[1] = static_cast<KelUint8>(v);
    return p + 2;
}
KelUint8 *WriteU32(KelUint8 *p, KelUint32 v) {
    p = WriteU16(p, static_cast<KelUint16>(v >> 16));
    return WriteU16(p, static_cast<KelUint16>(v));
}

}  // namespace

KelUint64 KelUlpFecPacketFecMaskBit_(KelUint offset) {
    KEL_ASSERT(offset < kelUlpFecMaxProtected);
    // Lower offsets take higher bits: offset 0 is bit 47, offset 15 is bit 32 and offset 16 is bit
    // 31. This is also wire order, so the upper 16 of the 48 bits form the short mask.
    return KelUint64{1} << (kelUlpFecMaxProtected - 1 - offset);
}

KelUlpFecPacket *KelUlpFecPacketConstruct(KelUlpFecPacket *packet, KelAllocator *allocator) {
    // Zero is the neutral value of XOR, so the first packet added becomes the sums unchanged.
    packet->snBase = 0;
    packet->snMask = 0;
    packet->pRecovery = 0;
    packet->xRecovery = 0;
    packet->ccRecovery = 0;
    packet->mRecovery = 0;
    packet->ptRecovery = 0;
    packet->tsRecovery = 0;
    packet->lengthRecovery = 0;
    KelDataBufferConstruct(&packet->payload, 0, allocator);
    packet->allocator = allocator;
    return packet;
}

void KelUlpFecPacketDestruct(KelUlpFecPacket *packet) { KelDataBufferDestruct(&packet->payload); }

KelUlpFecPacketPtr *KelUlpFecPacketPtrConstructNew(KelUlpFecPacketPtr *p, KelAllocator *allocator) {
    void *block = KelAllocatorAllocate(allocator, sizeof(KelUlpFecPacket));
    if (block == nullptr) {
        // Leaves the caller an empty pointer, not an unset one.
        KelSharedPtrConstructDefault(p);
        return nullptr;
    }
    auto *packet = static_cast<KelUlpFecPacket *>(block);
    KelUlpFecPacketConstruct(packet, allocator);
    // The shared pointer takes over the packet only on success; otherwise the packet is destructed
    // and its block returned here, with the size it was allocated with.
    if (!KelSharedPtrConstruct(p, packet, allocator)) {
        KelUlpFecPacketDestruct(packet);
        KelAllocatorDeallocate(allocator, packet, sizeof(KelUlpFecPacket));
        return nullptr;
    }
    return p;
}

KelBool KelUlpFecPacketContainsSeq(const KelUlpFecPacket *packet, KelUint16 seq) {
    const KelUint o = Offset(packet, seq);
    return o < kelUlpFecMaxProtected && (packet->snMask & KelUlpFecPacketFecMaskBit_(o)) != 0;
}

KelBool KelUlpFecPacketContainsOneSeq(const KelUlpFecPacket *packet) {
    // Subtracting 1 and masking clears the lowest set bit, so nothing remains when just one was
    // set. The first test excludes an empty mask, which would pass the second.
    return packet->snMask != 0 && (packet->snMask & (packet->snMask - 1)) == 0;
}

KelBool KelUlpFecPacketContainsAnySeq(const KelUlpFecPacket *packet) { return packet->snMask != 0; }

KelUint16 KelUlpFecPacketGetFirstProtectedSeq(const KelUlpFecPacket *packet) {
    if (packet->snMask == 0) {
        return packet->snBase;
    }
    // The highest set bit is the lowest number. This can lie after snBase, because subtracting a
    // packet clears its bit without moving the base. With snBase 100 and the highest bit at 45,
    // the result is 102.
    return static_cast<KelUint16>(packet->snBase + (kelUlpFecMaxProtected - 1 - HighestBit(packet->snMask)));
}

KelUint16 KelUlpFecPacketGetLastProtectedSeq(const KelUlpFecPacket *packet) {
    if (packet->snMask == 0) {
        return packet->snBase;
    }
    return static_cast<KelUint16>(packet->snBase + (kelUlpFecMaxProtected - 1 - LowestBit(packet->snMask)));
}

KelUint16 KelUlpFecPacketGetFirstAddableSeq(const KelUlpFecPacket *packet) {
    // The earliest number that still shares a 48-number span with the last one: for 110 it is 63.
    // It is a bound only; numbers inside it may already be taken, which KelUlpFecPacketCanAddSeq
    // checks.
    return static_cast<KelUint16>(KelUlpFecPacketGetLastProtectedSeq(packet) - (kelUlpFecMaxProtected - 1));
}

KelUint16 KelUlpFecPacketGetLastAddableSeq(const KelUlpFecPacket *packet) {
    return static_cast<KelUint16>(KelUlpFecPacketGetFirstProtectedSeq(packet) + (kelUlpFecMaxProtected - 1));
}

KelBool KelUlpFecPacketCanAddSeq(const KelUlpFecPacket *packet, KelUint16 seq) {
    // An empty packet has no span yet, so the next number added becomes its base.
    if (packet->snMask == 0) {
        return true;
    }
    const KelUint16 o = Offset(packet, seq);
    if (o < kelUlpFecMaxProtected) {
        return (packet->snMask & KelUlpFecPacketFecMaskBit_(o)) == 0;
    }
    // The number lies before snBase, so the span is measured back from the last protected one.
    // With last at 110, 95 fits (15) but 60 does not (50).
    if (o >= 0x8000) {
        return static_cast<KelUint16>(KelUlpFecPacketGetLastProtectedSeq(packet) - seq) < kelUlpFecMaxProtected;
    }
    // Past the mask as it stands, yet it may fit if the base moves up to the first protected
    // number. With snBase 100 and first 105, 150 is only 45 away.
    return static_cast<KelUint16>(seq - KelUlpFecPacketGetFirstProtectedSeq(packet)) < kelUlpFecMaxProtected;
}

KelBool KelUlpFecPacketAddMediaPacket(KelUlpFecPacket *packet, const KelRtpHeader *header,
                                      const KelDataBuffer *payload) {
    const KelUint16 seq = header->sequenceNumber;
    if (!KelUlpFecPacketCanAddSeq(packet, seq)) {
        return false;
    }
    KelUint8 headerBytes[kelUlpFecMaxHeaderLength];
    KelSizeT headerLength = 0;
    if (!EncodeHeader(header, headerBytes, &headerLength)) {
        return false;
    }
    const KelSizeT protectedLength = ProtectedLength(headerLength, payload);
    const KelSizeT have = KelDataBufferGetLength(&packet->payload);
    const KelSizeT capacity = protectedLength > have ? protectedLength : have;
    // The last step that can fail. The mask and sums change only after it, so a false return
    // leaves the protection as it was.
    if (capacity > kelDataBufferCapacityLimit ||
        !KelDataBufferEnsureExclusiveCapacity(&packet->payload, capacity, packet->allocator)) {
        return false;
    }
    if (packet->snMask == 0) {
        packet->snBase = seq;
    } else {
        const KelUint16 o = Offset(packet, seq);
        if (o >= 0x8000) {
            // Before snBase (by at most 47): every protected number keeps its bit.
            const KelUint shift = static_cast<KelUint16>(packet->snBase - seq);
            packet->snMask >>= shift;
            packet->snBase = seq;
        } else if (o >= kelUlpFecMaxProtected) {
            // Moves the base to the first protected number, whose bit lands on bit 47. In the case
            // of snBase 100, first 105 and new number 150, the mask shifts left by 5 and 150 gets
            // offset 45.
            const KelUint16 first = KelUlpFecPacketGetFirstProtectedSeq(packet);
            const KelUint shift = static_cast<KelUint16>(first - packet->snBase);
            packet->snMask = (packet->snMask << shift) & kMaskBits;
            packet->snBase = first;
        }
    }
    // The offset is taken again because snBase may have just changed.
    packet->snMask |= KelUlpFecPacketFecMaskBit_(Offset(packet, seq));
    if (have < protectedLength) {
        // Shorter packets count as padded with zeros, so the new tail must start as zeros before
        // the XOR. It also ensures that the sums cover this packet in full.
        std::memset(KelDataBufferGetData(&packet->payload) + have, 0, protectedLength - have);
        KelDataBufferSetLength(&packet->payload, protectedLength);
    }
    XorMediaPacket(packet, header, headerBytes, headerLength, payload);
    return true;
}

KelBool KelUlpFecPacketSubtractMediaPacket(KelUlpFecPacket *packet, const KelRtpHeader *header,
                                           const KelDataBuffer *payload) {
    const KelUint16 seq = header->sequenceNumber;
    // Subtracting a packet that is not in the sums would add it instead, so a repeated subtraction
    // is refused here.
    if (!KelUlpFecPacketContainsSeq(packet, seq)) {
        return false;
    }
    KelUint8 headerBytes[kelUlpFecMaxHeaderLength];
    KelSizeT headerLength = 0;
    if (!EncodeHeader(header, headerBytes, &headerLength)) {
        return false;
    }
    // A received FEC payload is a view of the packet it came in: write to a
    // copy of our own.
    if (!KelDataBufferMakeExclusive(&packet->payload)) {
        return false;
    }
    // The payload keeps its length even when the longest packet is removed; recovery takes the
    // true length from lengthRecovery.
    packet->snMask &= ~KelUlpFecPacketFecMaskBit_(Offset(packet, seq));
    XorMediaPacket(packet, header, headerBytes, headerLength, payload);
    return true;
}

// Swaps a header inside the sums without needing the media payload: XOR with the old header
// cancels it, and XOR with the new one puts that in.
KelBool KelUlpFecPacketUpdateMediaHeader(KelUlpFecPacket *packet, const KelRtpHeader *oldHeader,
                                         const KelRtpHeader *newHeader) {
    if (!KelUlpFecPacketContainsSeq(packet, oldHeader->sequenceNumber) ||
        newHeader->sequenceNumber != oldHeader->sequenceNumber) {
        return false;
    }
    KelUint8 oldBytes[kelUlpFecMaxHeaderLength];
    KelUint8 newBytes[kelUlpFecMaxHeaderLength];
    KelSizeT oldLength = 0;
    KelSizeT newLength = 0;
    // Equal lengths are required because the media payload is summed right after the header tail.
    // A different length would move it and change the length sum too.
    if (!EncodeHeader(oldHeader, oldBytes, &oldLength) || !EncodeHeader(newHeader, newBytes, &newLength) ||
        oldLength != newLength) {
        return false;
    }
    if (!KelDataBufferMakeExclusive(&packet->payload)) {
        return false;
    }
    XorHeader(packet, oldHeader, oldBytes, oldLength);
    XorHeader(packet, newHeader, newBytes, newLength);
    return true;
}

KelSizeT KelUlpFecPacketGetEncodedLength(const KelUlpFecPacket *packet) {
    // One protected offset of 16 or more is enough for the long form: with snBase 100, number 115
    // still fits the short mask and 116 does not.
    const KelSizeT header = (packet->snMask & kLongMaskBits) != 0 ? kLongHeaderLength : kShortHeaderLength;
    return KelDataBufferGetLength(&packet->payload) + header;
}

KelBool KelUlpFecPacketEncodePayload(const KelUlpFecPacket *packet, KelDataBuffer *out, KelAllocator *allocator) {
    const KelSizeT protectionLength = KelDataBufferGetLength(&packet->payload);
    // The protection length travels in a 16-bit field.
    if (protectionLength > 0xFFFF) {
        return false;
    }
    const KelBool longMask = (packet->snMask & kLongMaskBits) != 0;
    const KelSizeT total = KelUlpFecPacketGetEncodedLength(packet);
    if (!KelDataBufferEnsureExclusiveCapacityNoCopy(out, total, allocator)) {
        return false;
    }
    // The first byte holds the long-mask flag (0x40), padding at bit 5, extension at bit 4 and the
    // source count in the low four bits. A long mask with padding 1, extension 0 and count 2 gives
    // 0x62.
    KelUint8 *p = KelDataBufferGetData(out);
    *p++ = static_cast<KelUint8>((longMask ? 0x40 : 0) | (packet->pRecovery & 1) << 5 | (packet->xRecovery & 1) << 4 |
                                 (packet->ccRecovery & 0x0F));
    *p++ = static_cast<KelUint8>((packet->mRecovery & 1) << 7 | (packet->ptRecovery & 0x7F));
    p = WriteU16(p, packet->snBase);
    p = WriteU32(p, packet->tsRecovery);
    p = WriteU16(p, packet->lengthRecovery);
    p = WriteU16(p, static_cast<KelUint16>(protectionLength));
    if (longMask) {
        p = WriteU16(p, static_cast<KelUint16>(packet->snMask >> 32));
        p = WriteU32(p, static_cast<KelUint32>(packet->snMask));
    } else {
        p = WriteU16(p, static_cast<KelUint16>(packet->snMask >> 32));
    }
    if (protectionLength > 0) {
        std::memcpy(p, KelDataBufferGetDataConst(&packet->payload), protectionLength);
    }
    KelDataBufferSetLength(out, total);
    KelDataBufferSetBitPosition(out, 0);
    return true;
}

KelUlpFecPacket *KelUlpFecPacketConstructFromPayload(KelUlpFecPacket *packet, const KelDataBuffer *fecPayload,
                                                     KelAllocator *allocator) {
    const KelSizeT total = KelDataBufferGetLength(fecPayload);
    KelByteReader r = KelByteReaderMake(KelDataBufferGetDataConst(fecPayload), total);
    // The FEC header, then the level 0 header: protection length and mask
    // (16 bits, or 48 with the long-mask flag).
    KelUint8 b0 = 0, b1 = 0;
    KelUint16 snBase = 0, lengthRecovery = 0, protectionLength = 0, maskHigh = 0;
    KelUint32 tsRecovery = 0, maskLow = 0;
    if (!KelByteReaderReadU8(&r, &b0) || !KelByteReaderReadU8(&r, &b1) || !KelByteReaderReadU16(&r, &snBase) ||
        !KelByteReaderReadU32(&r, &tsRecovery) || !KelByteReaderReadU16(&r, &lengthRecovery) ||
        !KelByteReaderReadU16(&r, &protectionLength) || !KelByteReaderReadU16(&r, &maskHigh)) {
        return nullptr;
    }
    const KelBool longMask = (b0 & 0x40) != 0;
    // Checking that the protected bytes are present also keeps the subtraction for extra below
    // from wrapping. Until this point packet is untouched, so the null returns leave nothing to
    // destruct.
    if ((longMask && !KelByteReaderReadU32(&r, &maskLow)) || !KelByteReaderHas(&r, protectionLength)) {
        return nullptr;
    }
    // The reader has now consumed 14 bytes, or 18 with the long mask.
    const KelSizeT headerLength = r.pos;
    KelUlpFecPacketConstruct(packet, allocator);
    packet->pRecovery = (b0 >> 5) & 1;
    packet->xRecovery = (b0 >> 4) & 1;
    packet->ccRecovery = b0 & 0x0F;
    packet->mRecovery = (b1 >> 7) & 1;
    packet->ptRecovery = b1 & 0x7F;
    packet->snBase = snBase;
    packet->tsRecovery = tsRecovery;
    packet->lengthRecovery = lengthRecovery;
    // In the short form maskLow is still 0, so offsets 16 and up read as not protected.
    packet->snMask = static_cast<KelUint64>(maskHigh) << 32 | maskLow;
    if (!KelDataBufferAssignSubbuffer(&packet->payload, fecPayload, headerLength, protectionLength)) {
        KelUlpFecPacketDestruct(packet);
        return nullptr;
    }
    const KelSizeT extra = total - headerLength - protectionLength;
    if (extra > 0) {
        KEL_LOG_INFO(kelFecLogCategory, "Ignoring FEC layers 1+ (%zu extra bytes) in ULP FEC packet", extra);
    }
    return packet;
}

KelBool KelUlpFecPacketGetRecoveredMediaPacket(KelUlpFecPacket *packet, KelUint32 mediaSsrc, KelRtpHeader *header,
                                               KelDataBuffer *payload) {
    const KelSizeT lengthRecovery = packet->lengthRecovery;
    const KelSizeT have = KelDataBufferGetLength(&packet->payload);
    // With one number left, the other packets have cancelled out and the sums are that packet. The
    // buffer must also hold as many bytes as the recovered length claims.
    if (!KelUlpFecPacketContainsOneSeq(packet) || have < lengthRecovery) {
        return false;
    }
    // From here on header is overwritten, so a false returned further down can leave it partly
    // filled.
    header->padding = packet->pRecovery != 0;
    header->marker = packet->mRecovery != 0;
    header->payloadType = packet->ptRecovery & 0x7F;
    header->sequenceNumber = KelUlpFecPacketGetFirstProtectedSeq(packet);
    header->timestamp = packet->tsRecovery;
    header->sourceId = mediaSsrc;
    KelRtpHeaderClearContributingSources(header);
    KelRtpHeaderRemoveExtension(header);
    // Without sources or an extension the protected bytes are all payload, starting at 0.
    if (packet->ccRecovery == 0 && packet->xRecovery == 0) {
        return KelDataBufferAssignSubbuffer(payload, &packet->payload, 0, lengthRecovery) != nullptr;
    }
    KelByteReader r = KelByteReaderMake(KelDataBufferGetDataConst(&packet->payload), have);
    // The buffer starts with the sources, four bytes each.
    for (KelUint i = 0; i < packet->ccRecovery; ++i) {
        KelUint32 source = 0;
        if (!KelByteReaderReadU32(&r, &source) || !KelRtpHeaderAddContributingSource(header, source)) {
            return false;
        }
    }
    if (packet->xRecovery != 0) {
        KelUint16 profile = 0, words = 0;
        if (!KelByteReaderReadU16(&r, &profile) || !KelByteReaderReadU16(&r, &words)) {
            return false;
        }
        // The extension length is counted in 32-bit words and excludes the four bytes of profile
        // and count just read.
        const KelSizeT extensionLength = 4 * KelSizeT{words};
        if (!KelByteReaderHas(&r, extensionLength)) {
            return false;
        }
        KelDataBuffer extension;
        if (!KelDataBufferConstructSubbuffer(&extension, &packet->payload, r.pos, extensionLength)) {
            return false;
        }
        const KelBool set = KelRtpHeaderSetExtension(header, profile, &extension);
        // The local view is released whether or not the header accepted it.
        KelDataBufferDestruct(&extension);
        if (!set) {
            return false;
        }
        KelByteReaderSkip(&r, extensionLength);
    }
    const KelSizeT read = r.pos;
    // The header tail a peer's sums describe may be longer than the packet
    // they say was protected: nothing of it would be left for a payload.
    if (read > lengthRecovery) {
        return false;
    }
    // What the tail did not use is the payload. One source and a one-word extension take 4 + 4 + 4
    // = 12 bytes, so a recovered length of 112 leaves 100 bytes from offset 12.
    return KelDataBufferAssignSubbuffer(payload, &packet->payload, read, lengthRecovery - read) != nullptr;
}
