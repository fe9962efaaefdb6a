/*
 * Packs audio blocks into a redundant RTP payload and unpacks a received one, with the block
 * vector as the meeting point of both directions. Sending adds blocks oldest first and encodes the
 * newest of them into encodeBuffer, which the payload owns and the next encoding overwrites.
 * Receiving appends blocks to the same vector, where the getters find them by index or by
 * timestamp offset. Both directions treat the last block as the primary, so the order of the
 * vector decides which header a block gets.
 */
#include "Kel/MediaPayload/KelRedRtp.h"

#include <cstring>

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelSizeT kRedundantHeaderLength = 4;
constexpr KelSizeT kPrimaryHeaderLength = 1;

// Scans from the oldest block, so the oldest wins when offsets repeat. The comparison is done in
// 64 bits: 66496 does not match a block at 960, as it would if cut to 16 bits.
KelRedRtpBlock *FindByTimestamp(KelRedRtp *payload, KelUint64 timestampOffset) {
    for (KelRedRtpBlock *b = payload->blocks.begin; b != payload->blocks.end; ++b) {
        if (KelUint64{b->timestampOffset} == timestampOffset) {
            return b;
        }
    }
    return nullptr;
}

// Undoes a partly finished decode: blocks past count are dropped from the back, and those that
// were there before stay.
void PopBackTo(KelRedRtp *payload, KelSizeT count) {
    while (KelVectorSize(&payload->blocks) > count) {
        KelVectorPopBack(&payload->blocks);
    }
}

}  // namespace

KelRedRtp *KelRedRtpConstruct(KelRedRtp *payload, KelAllocator *allocator) {
    payload->allocator = allocator;
    KelVectorConstructDefault(&payload->blocks, allocator);
    KelDataBufferConstruct(&payload->encodeBuffer, 0, allocator);
    return payload;
}

KelRedRtp *KelRedRtpConstructCopy(KelRedRtp *payload, const KelRedRtp *other) {
    payload->allocator = other->allocator;
    // On this failure encodeBuffer has not been constructed yet, so a payload that came back null
    // must not be passed to KelRedRtpDestruct.
    if (!KelVectorConstructCopy(&payload->blocks, &other->blocks)) {
        return nullptr;
    }
    KelDataBufferConstruct(&payload->encodeBuffer, 0, other->allocator);
    return payload;
}

KelRedRtp *KelRedRtpAssign(KelRedRtp *payload, const KelRedRtp *other) {
    if (payload == other) {
        return payload;
    }
    if (!KelVectorAssign(&payload->blocks, &other->blocks)) {
        return nullptr;
    }
    // Taken over only once the blocks are copied, so a failed assignment leaves the allocator as
    // it was.
    payload->allocator = other->allocator;
    return payload;
}

void KelRedRtpDestruct(KelRedRtp *payload) {
    KelDataBufferDestruct(&payload->encodeBuffer);
    KelVectorDestruct(&payload->blocks);
}

// The encode buffer is not touched, so the last encoding outlives the blocks it was made from.
void KelRedRtpClearBlocks(KelRedRtp *payload) { KelVectorClear(&payload->blocks); }

KelBool KelRedRtpAddBlock(KelRedRtp *payload, KelUint8 payloadType, KelUint16 timestampOffset,
                          const KelDataBuffer *data) {
    KelRedRtpBlock block;
    if (!KelRedRtpBlockConstruct(&block, payloadType, timestampOffset, data, payload->allocator)) {
        return false;
    }
    const KelBool added = KelVectorPushBack(&payload->blocks, &block);
    // Needed whether or not the push worked: the vector's element holds its own reference to the
    // data, and this one would leak.
    KelRedRtpBlockDestruct(&block);
    return added;
}

KelDataBuffer *KelRedRtpEncodeToBuf(KelRedRtp *payload, KelSizeT maxBlocks) {
    const KelSizeT count = KelVectorSize(&payload->blocks);
    const KelSizeT n = count < maxBlocks ? count : maxBlocks;
    // With 5 blocks and maxBlocks 2 this starts at index 3. With n = 0 first equals last and the
    // loops do not run.
    KelRedRtpBlock *first = payload->blocks.end - n;
    KelRedRtpBlock *last = payload->blocks.end;
    KelSizeT size = 0;
    // Everything is checked and added up before the buffer is touched, so a refused block leaves
    // the previous encoding intact.
    for (KelRedRtpBlock *b = first; b != last; ++b) {
        const KelSizeT length = KelDataBufferGetLength(&b->data);
        if (length > kelRedRtpMaxBlockLength) {
            KEL_LOG_WARNING(kelRedRtpLogCategory, "RED Payload size %u exceeds %u bytes",
                            static_cast<unsigned>(length), static_cast<unsigned>(kelRedRtpMaxBlockLength));
            return nullptr;
        }
        // The primary is exempt because its 1-byte header carries no offset. For the others a
        // larger value would spill into the payload type bits when the header word is built.
        if (b + 1 != last && b->timestampOffset > kelRedRtpMaxTimestampOffset) {
            KEL_LOG_WARNING(kelRedRtpLogCategory, "RED timestamp offset %u exceeds %u",
                            static_cast<unsigned>(b->timestampOffset),
                            static_cast<unsigned>(kelRedRtpMaxTimestampOffset));
            return nullptr;
        }
        // Blocks of 100, 100 and 120 bytes need 104 + 104 + 121 = 329 bytes.
        size += length + (b + 1 == last ? kPrimaryHeaderLength : kRedundantHeaderLength);
    }
    KelDataBuffer *out = &payload->encodeBuffer;
    // Exclusive storage keeps the write below from changing an earlier encoding that someone still
    // shares.
    if (!KelDataBufferEnsureExclusiveCapacityNoCopy(out, size, payload->allocator)) {
        return nullptr;
    }
    if (n == 0) {
        return out;
    }
    KelUint8 *p = KelDataBufferGetData(out);
    for (KelRedRtpBlock *b = first; b != last; ++b) {
        const KelUint8 pt = b->payloadType & 0x7F;
        if (b + 1 == last) {
            *p++ = pt;
        } else {
            const KelUint32 length = static_cast<KelUint32>(KelDataBufferGetLength(&b->data));
            // Payload type 111, offset 960 and length 100 give 0xEF0F0064, sent as EF 0F 00 64.
            // The shifts leave the fields adjacent without overlap only because the first loop
            // bounded offset and length.
            const KelUint32 word = (KelUint32{0x80u | pt} << 24) | (KelUint32{b->timestampOffset} << 10) | length;
            *p++ = static_cast<KelUint8>(word >> 24);
            *p++ = static_cast<KelUint8>(word >> 16);
            *p++ = static_cast<KelUint8>(word >> 8);
            *p++ = static_cast<KelUint8>(word);
        }
    }
    // Data can start only after the last header, hence a second pass over the same blocks in the
    // same order.
    for (KelRedRtpBlock *b = first; b != last; ++b) {
        const KelSizeT length = KelDataBufferGetLength(&b->data);
        if (length != 0) {
            std::memcpy(p, KelDataBufferGetDataConst(&b->data), length);
            p += length;
        }
    }
    KelDataBufferSetLength(out, size);
    return out;
}

// Works in two passes: the first walks the headers and appends a block with storage for each, the
// second copies the data. Throughout the first pass, position plus the data lengths claimed so far
// plus remaining equals the buffer's length, so the second pass cannot read past the end.
KelBool KelRedRtpDecodeFromBuf(KelRedRtp *payload, const KelDataBuffer *buffer) {
    const KelUint8 *bytes = KelDataBufferGetDataConst(buffer);
    KelSizeT remaining = KelDataBufferGetLength(buffer);
    KelSizeT position = 0;
    const KelSizeT firstNew = KelVectorSize(&payload->blocks);
    KelBool sawHeader = false;
    KelBool lastF = true;
    // The walk ends after the first header with F clear. Two bytes are the least that can still
    // hold a primary header and one byte of data.
    while (lastF && remaining >= 2) {
        const KelUint8 head = bytes[position];
        const KelBool f = (head & 0x80) != 0;
        const KelUint8 pt = head & 0x7F;
        KelUint16 offset = 0;
        KelSizeT length;
        if (f) {
            // A redundant header needs all 4 of its bytes.
            if (remaining < kRedundantHeaderLength) {
                PopBackTo(payload, firstNew);
                return false;
            }
            // Reads the word the encoder writes: EF 0F 00 64 gives offset 960 and length 100.
            const KelUint32 word = (KelUint32{bytes[position]} << 24) | (KelUint32{bytes[position + 1]} << 16) |
                                   (KelUint32{bytes[position + 2]} << 8) | bytes[position + 3];
            offset = static_cast<KelUint16>((word >> 10) & 0x3FFF);
            length = word & 0x3FF;
            remaining -= kRedundantHeaderLength;
            position += kRedundantHeaderLength;
        } else {
            remaining -= kPrimaryHeaderLength;
            position += kPrimaryHeaderLength;
            // The primary takes all bytes not claimed by headers or earlier blocks. Its offset
            // stays 0.
            length = remaining;
        }
        sawHeader = true;
        lastF = f;
        // Length is compared after the header's own bytes are taken off, which also keeps the
        // subtraction below from wrapping.
        if (length > remaining) {
            KEL_LOG_WARNING(kelRedRtpLogCategory, "RED Block payload size %u exceeds remaining packet size %u",
                            static_cast<unsigned>(length), static_cast<unsigned>(remaining));
            PopBackTo(payload, firstNew);
            return false;
        }
        remaining -= length;
        // Filled in directly, not through KelRedRtpBlockConstruct, so a received primary may
        // exceed 1,023 bytes. Encoding such a block again is refused.
        KelRedRtpBlock block;
        block.payloadType = pt;
        block.timestampOffset = offset;
        block.allocator = payload->allocator;
        if (!KelDataBufferConstruct(&block.data, length, payload->allocator)) {
            PopBackTo(payload, firstNew);
            return false;
        }
        const KelBool added = KelVectorPushBack(&payload->blocks, &block);
        KelRedRtpBlockDestruct(&block);
        if (!added) {
            PopBackTo(payload, firstNew);
            return false;
        }
    }
    // Too few bytes for any header, or the bytes ran out while F was still set, so no primary was
    // found.
    if (!sawHeader || lastF) {
        PopBackTo(payload, firstNew);
        return false;
    }
    // The block data follows the last header, in header order.
    for (KelRedRtpBlock *b = payload->blocks.begin + firstNew; b != payload->blocks.end; ++b) {
        // The length from the header was kept as the storage's capacity, since the buffer's own
        // length is set only after the copy. This relies on the capacity being exactly what was
        // asked for.
        const KelSizeT length = KelDataBufferGetCapacity(&b->data);
        if (length != 0) {
            std::memcpy(KelDataBufferGetData(&b->data), bytes + position, length);
            position += length;
        }
        KelDataBufferSetLength(&b->data, length);
    }
    return true;
}

KelUint8 KelRedRtpGetBlockPayloadType(const KelRedRtp *payload, KelSizeT index) {
    KEL_ASSERT(index < KelVectorSize(&payload->blocks));
    return KelVectorAtConst(&payload->blocks, index)->payloadType;
}

// Stores all 8 bits, but the encoder sends the low 7: 239 goes out as 111.
KelBool KelRedRtpSetBlockPayloadType(KelRedRtp *payload, KelSizeT index, KelUint8 payloadType) {
    KEL_ASSERT(index < KelVectorSize(&payload->blocks));
    KelVectorAt(&payload->blocks, index)->payloadType = payloadType;
    return true;
}

KelUint16 KelRedRtpGetBlockTimestamp(const KelRedRtp *payload, KelSizeT index) {
    KEL_ASSERT(index < KelVectorSize(&payload->blocks));
    return KelVectorAtConst(&payload->blocks, index)->timestampOffset;
}

// Points into the vector's element, so it must not be kept across a call that adds, clears or
// decodes blocks.
KelDataBuffer *KelRedRtpGetBlockData(KelRedRtp *payload, KelSizeT index) {
    KEL_ASSERT(index < KelVectorSize(&payload->blocks));
    return &KelVectorAt(&payload->blocks, index)->data;
}

// A result of 0 can also be a block's real payload type; the data lookup below tells the two cases
// apart by returning null.
KelUint8 KelRedRtpGetBlockPayloadTypeByTimestamp(const KelRedRtp *payload, KelUint64 timestampOffset) {
    const KelRedRtpBlock *b = FindByTimestamp(const_cast<KelRedRtp *>(payload), timestampOffset);
    return b == nullptr ? 0 : b->payloadType;
}

KelDataBuffer *KelRedRtpGetBlockDataByTimestamp(KelRedRtp *payload, KelUint64 timestampOffset) {
    KelRedRtpBlock *b = FindByTimestamp(payload, timestampOffset);
    return b == nullptr ? nullptr : &b->data;
}
