/*
 * Keeps RTP headers as plain records and converts them to and from wire bytes. The
 * contributing-source array belongs to one record and has a fixed size; it is allocated on first
 * need, copied in full between records and freed through the record's own allocator. The extension
 * data is a buffer whose storage copies share. Parsing fills a record and hands out views into the
 * packet, while writing produces the same layout in room the caller has sized with the encoded
 * length. The extension flag, not the length of the buffer, decides whether an extension block
 * exists.
 */
#include "Kel/Rtp/KelRtpHeader.h"

#include <cstring>

#include "Kel/Rtp/KelRtpByteOrder.h"
#include "Kel/Utils/KelByteReader.h"
#include "Kel/Utils/KelMisc.h"

namespace {

// The full 15 entries, 60 bytes, whatever the count: adding a source never reallocates, and the
// size to deallocate is known without being stored.
constexpr KelSizeT kCsrcBytes = kelRtpMaxContributingSources * sizeof(KelUint32);

KelUint32 *AllocateCsrcs(KelAllocator *allocator) {
    return static_cast<KelUint32 *>(KelAllocatorAllocate(allocator, kCsrcBytes));
}

// Nulling the pointer lets a later add or parse allocate afresh and makes a second call harmless.
// The array must have come from h->allocator; an assignment that replaced the allocator but kept
// the array would break this.
void FreeCsrcs(KelRtpHeader *h) {
    if (h->contributingSources != nullptr) {
        KelAllocatorDeallocate(h->allocator, h->contributingSources, kCsrcBytes);
        h->contributingSources = nullptr;
    }
}

// Leaves out the allocator, the sources with their count and the extension data: these involve
// ownership, and the two callers treat them differently.
void CopyFixedFields(KelRtpHeader *h, const KelRtpHeader *other) {
    h->padding = other->padding;
    h->extension = other->extension;
    h->marker = other->marker;
    h->payloadType = other->payloadType;
    h->sequenceNumber = other->sequenceNumber;
    h->extensionProfile = other->extensionProfile;
    h->timestamp = other->timestamp;
    h->sourceId = other->sourceId;
    h->creationTime = other->creationTime;
}

}  // namespace

KelRtpHeader *KelRtpHeaderConstruct(KelRtpHeader *h, KelAllocator *allocator) {
    h->padding = false;
    h->extension = false;
    h->marker = false;
    h->payloadType = 0;
    h->sequenceNumber = 0;
    h->extensionProfile = 0;
    h->timestamp = 0;
    h->sourceId = 0;
    h->contributingSourceCount = 0;
    h->contributingSources = nullptr;
    KelDataBufferConstruct(&h->extensionData, 0, allocator);
    h->allocator = allocator;
    h->creationTime = KelTimeGetCurrentMonotonicTime();
    return h;
}

KelRtpHeader *KelRtpHeaderConstructCopy(KelRtpHeader *h, const KelRtpHeader *other) {
    CopyFixedFields(h, other);
    h->allocator = other->allocator;
    h->contributingSourceCount = other->contributingSourceCount;
    h->contributingSources = nullptr;
    if (other->contributingSources != nullptr) {
        h->contributingSources = AllocateCsrcs(h->allocator);
        if (h->contributingSources == nullptr) {
            return nullptr;
        }
        std::memcpy(h->contributingSources, other->contributingSources, kCsrcBytes);
    }
    KelDataBufferConstructCopy(&h->extensionData, &other->extensionData);
    // The bit position is carried over explicitly, so the copy reads from the same place as its
    // source.
    h->extensionData.bitPos = other->extensionData.bitPos;
    return h;
}

KelRtpHeader *KelRtpHeaderAssign(KelRtpHeader *h, const KelRtpHeader *other) {
    if (h == other) {
        return h;
    }
    CopyFixedFields(h, other);
    if (other->contributingSources == nullptr) {
        FreeCsrcs(h);
    } else {
        // An array already present is reused, as its size does not depend on the count; only a
        // record without one allocates.
        if (h->contributingSources == nullptr) {
            h->contributingSources = AllocateCsrcs(h->allocator);
            if (h->contributingSources == nullptr) {
                return nullptr;
            }
        }
        std::memcpy(h->contributingSources, other->contributingSources, kCsrcBytes);
    }
    h->contributingSourceCount = other->contributingSourceCount;
    if (!KelDataBufferAssign(&h->extensionData, &other->extensionData)) {
        return nullptr;
    }
    return h;
}

void KelRtpHeaderDestruct(KelRtpHeader *h) {
    KelDataBufferDestruct(&h->extensionData);
    FreeCsrcs(h);
}

KelBool KelRtpHeaderSetExtension(KelRtpHeader *h, KelUint16 profile, const KelDataBuffer *data) {
    const KelSizeT length = KelDataBufferGetLength(data);
    if (length % 4 == 0) {
        if (!KelDataBufferAssign(&h->extensionData, data)) {
            return false;
        }
    } else {
        // Rounds up because the wire counts the block in 32-bit words: 5 bytes give (5 + 3) & ~3 =
        // 8, with 3 zero bytes after the data. The work happens on a local copy that is swapped in
        // at the end, so a failed allocation leaves the header as it was.
        const KelSizeT padded = (length + 3) & ~KelSizeT{3};
        KelDataBuffer copy;
        KelDataBufferConstructCopy(&copy, data);
        if (!KelDataBufferEnsureExclusiveCapacity(&copy, padded, h->allocator)) {
            KelDataBufferDestruct(&copy);
            return false;
        }
        // The exclusive capacity has to come first: until then the copy may share the caller's
        // storage, and the zeros would land there.
        std::memset(KelDataBufferGetData(&copy) + length, 0, padded - length);
        KelDataBufferSetLength(&copy, padded);
        KelDataBufferSetBitPosition(&copy, 0);
        KelDataBufferSwap(&h->extensionData, &copy);
        KelDataBufferDestruct(&copy);
    }
    h->extension = true;
    h->extensionProfile = profile;
    return true;
}

KelBool KelRtpHeaderGetExtension(const KelRtpHeader *h, KelUint16 *profile, KelDataBuffer *data) {
    if (!h->extension) {
        return false;
    }
    *profile = h->extensionProfile;
    return KelDataBufferAssign(data, &h->extensionData) != nullptr;
}

KelBool KelRtpHeaderAddContributingSource(KelRtpHeader *h, KelUint32 csrc) {
    if (h->contributingSourceCount >= kelRtpMaxContributingSources) {
        return false;
    }
    if (h->contributingSources == nullptr) {
        h->contributingSources = AllocateCsrcs(h->allocator);
        if (h->contributingSources == nullptr) {
            return false;
        }
    }
    h->contributingSources[h->contributingSourceCount++] = csrc;
    return true;
}

KelUint32 KelRtpHeaderGetContributingSource(const KelRtpHeader *h, KelUint32 index) {
    KEL_ASSERT(index < h->contributingSourceCount);
    return h->contributingSources[index];
}

KelSizeT KelRtpHeaderGetEncodedLength(const KelRtpHeader *h) {
    KelSizeT n = kelRtpFixedHeaderLength + 4 * KelSizeT{h->contributingSourceCount};
    if (h->extension) {
        n += 4 + KelDataBufferGetLength(&h->extensionData);
    }
    return n;
}

KelUint8 *KelRtpHeaderToBuf(const KelRtpHeader *h, KelUint8 *p) {
    // Version 2 sits in the top two bits. Two sources and an extension without padding give 0x80 |
    // 0x02 | 0x10 = 0x92.
    KelUint8 b0 = 0x80 | static_cast<KelUint8>(h->contributingSourceCount & 0x0F);
    if (h->padding) {
        b0 |= 0x20;
    }
    if (h->extension) {
        b0 |= 0x10;
    }
    KelWriteUint8(&p, b0);
    KelWriteUint8(&p, static_cast<KelUint8>((h->payloadType & 0x7F) | (h->marker ? 0x80 : 0)));
    KelWriteUint16(&p, h->sequenceNumber);
    KelWriteUint32(&p, h->timestamp);
    KelWriteUint32(&p, h->sourceId);
    for (KelUint32 i = 0; i < h->contributingSourceCount; ++i) {
        KelWriteUint32(&p, h->contributingSources[i]);
    }
    if (h->extension) {
        const KelSizeT length = KelDataBufferGetLength(&h->extensionData);
        KelWriteUint16(&p, h->extensionProfile);
        // The length field counts 32-bit words and leaves out the 4 bytes of profile and length: 8
        // data bytes are written as 2, an empty block as 0.
        KelWriteUint16(&p, static_cast<KelUint16>(length / 4));
        if (length > 0) {
            std::memcpy(p, KelDataBufferGetDataConst(&h->extensionData), length);
            p += length;
        }
    }
    return p;
}

KelBool KelRtpHeaderFromBuf(KelRtpHeader *h, const KelDataBuffer *packet, KelDataBuffer *payload) {
    h->creationTime = KelTimeGetCurrentMonotonicTime();
    const KelSizeT total = KelDataBufferGetLength(packet);
    const KelUint8 *const start = KelDataBufferGetDataConst(packet);
    KelByteReader r = KelByteReaderMake(start, total);
    KelUint8 b0 = 0, b1 = 0;
    // The fixed header is read whole or not at all: the record is left as it
    // was for a packet too short to hold it.
    if (!KelByteReaderHas(&r, kelRtpFixedHeaderLength) || !KelByteReaderReadU8(&r, &b0) || (b0 & 0xC0) != 0x80) {
        return false;
    }
    KelByteReaderReadU8(&r, &b1);
    h->padding = (b0 & 0x20) != 0;
    h->extension = (b0 & 0x10) != 0;
    const KelUint32 cc = b0 & 0x0F;
    h->marker = (b1 & 0x80) != 0;
    h->payloadType = b1 & 0x7F;
    KelByteReaderReadU16(&r, &h->sequenceNumber);
    KelByteReaderReadU32(&r, &h->timestamp);
    KelByteReaderReadU32(&r, &h->sourceId);
    // Stays 0 until the list has been read whole, so a failure below never leaves a count that
    // covers entries not filled in.
    h->contributingSourceCount = 0;
    if (cc > 0) {
        if (!KelByteReaderHas(&r, 4 * KelSizeT{cc})) {
            return false;
        }
        if (h->contributingSources == nullptr) {
            h->contributingSources = AllocateCsrcs(h->allocator);
            if (h->contributingSources == nullptr) {
                return false;
            }
        }
        for (KelUint32 i = 0; i < cc; ++i) {
            KelByteReaderReadU32(&r, &h->contributingSources[i]);
        }
        h->contributingSourceCount = cc;
    }
    if (h->extension) {
        KelUint16 words = 0;
        // The view starts at r.pos, after the 4 bytes of profile and word count. With 2 sources
        // that is 12 + 8 + 4 = 24, and a word count of 1 then puts the payload at 28.
        if (!KelByteReaderReadU16(&r, &h->extensionProfile) || !KelByteReaderReadU16(&r, &words) ||
            !KelByteReaderHas(&r, 4 * KelSizeT{words}) ||
            !KelDataBufferAssignSubbuffer(&h->extensionData, packet, r.pos, 4 * KelSizeT{words})) {
            return false;
        }
        KelByteReaderSkip(&r, 4 * KelSizeT{words});
    }
    KelSizeT payloadLength = KelByteReaderLeft(&r);
    if (h->padding && payloadLength > 0) {
        // The last byte of the packet counts the padding. With 20 bytes left, a count of 4 gives a
        // payload of 16, while a count of 20 or more is ignored and all 20 stay. Asking for
        // payloadLength > 0 ensures that this byte belongs to the payload and not to the header.
        const KelUint8 count = start[total - 1];
        if (count < payloadLength) {
            payloadLength -= count;
        }
    }
    return KelDataBufferAssignSubbuffer(payload, packet, r.pos, payloadLength) != nullptr;
}
