/*
 * Builds, copies, assigns, checks and releases the records for RTCP sender and receiver reports,
 * SDES, BYE, APP and unknown subpackets, and converts report blocks to and from their 24-byte wire
 * form. Records own their vectors and strings, so they must be constructed before they are
 * assigned to and destructed afterwards. Copying a report, BYE or APP record means default
 * construction with the source's allocator, then assignment, then destruction if that fails.
 * Constructors and assignments report failure with null, setters with false. Setters and full
 * constructors apply size rules, while plain assignment copies what the source holds.
 */
#include "Kel/Rtp/KelRtcpReports.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Rtp/KelRtcpWire.h"
#include "Kel/Utils/KelMisc.h"

namespace {

// Backs the comparison functions of types that have no equality or order. Being noreturn, it lets
// those functions end without returning a value. The caller passes its own name because the file
// and line reported are those of this helper.
[[noreturn]] void NotComparable(const char *function) { KelDoAssert_("KEL_FALSE", function, __FILE__, __LINE__); }

// Turns the pointer result into a truth value, so that string assignments can be chained in
// conditions.
KelBool AssignString(KelString *s, const KelString *other) { return KelStringAssign(s, other) != nullptr; }

}  // namespace

// ---- report block ----

KelRtcpReportBlock *KelRtcpReportBlockConstructDefault(KelRtcpReportBlock *b) {
    *b = KelRtcpReportBlock{};
    return b;
}
// A block is plain values and owns nothing, so copying cannot fail and the result is not null.
KelRtcpReportBlock *KelRtcpReportBlockConstructCopy(KelRtcpReportBlock *b, const KelRtcpReportBlock *other) {
    *b = *other;
    return b;
}
KelRtcpReportBlock *KelRtcpReportBlockAssign(KelRtcpReportBlock *b, const KelRtcpReportBlock *other) {
    *b = *other;
    return b;
}
void KelRtcpReportBlockSwap(KelRtcpReportBlock *a, KelRtcpReportBlock *b) {
    KelRtcpReportBlock t = *a;
    *a = *b;
    *b = t;
}
// Calling this stops in NotComparable, so code that searches or sorts blocks must not rely on it.
KelBool KelRtcpReportBlockEqual(const KelRtcpReportBlock *, const KelRtcpReportBlock *) { NotComparable(__func__); }
KelBool KelRtcpReportBlockLess(const KelRtcpReportBlock *, const KelRtcpReportBlock *) { NotComparable(__func__); }

// The field is a 24-bit two's complement number. If bit 23 is set, 0x1000000 is subtracted:
// 0xFFFFFF is 16777215 - 16777216 = -1, and 0x800000 is -8388608. Bits above the low 24 are
// ignored.
KelInt32 KelRtcpReportBlockGetPacketsLost(const KelRtcpReportBlock *b) {
    const KelUint32 v = b->packetsLost & 0xFFFFFF;
    return (v & 0x800000) ? static_cast<KelInt32>(v) - 0x1000000 : static_cast<KelInt32>(v);
}

// Values outside the 24-bit signed range are clamped, not wrapped: -9000000 is stored as 0x800000
// and reads back as -8388608. In range, the low 24 bits are kept, so -1 becomes 0xFFFFFF. It
// succeeds for every input.
KelBool KelRtcpReportBlockSetPacketsLost(KelRtcpReportBlock *b, KelInt32 v) {
    if (v < -8388608) {
        b->packetsLost = 0x800000;
    } else if (v > 8388607) {
        b->packetsLost = 0x7FFFFF;
    } else {
        b->packetsLost = static_cast<KelUint32>(v) & 0xFFFFFF;
    }
    return true;
}

// Replaces the contents of blocks with count blocks read from *position on. The position moves
// past them only on success. The old blocks are gone even when the call fails.
KelBool KelRtcpAssignReportBlockFromBuffer(KelSizeT *position, const KelString *buffer, KelSizeT end, KelUint count,
                                           KelVector_KelRtcpReportBlock *blocks) {
    KelVectorClear(blocks);
    KelByteReader r = KelByteReaderMakeFromString(buffer, *position, end);
    // One test covers all the blocks, 48 bytes for a count of 2. That is why the reads in the loop
    // do not check their results. It also comes before the reserve, so a count that the bytes
    // cannot back allocates nothing.
    if (!KelByteReaderHas(&r, 24 * KelSizeT{count})) {
        return false;
    }
    if (!KelVectorReserve(blocks, count)) {
        return false;
    }
    for (KelUint i = 0; i < count; ++i) {
        KelRtcpReportBlock b{};
        KelUint32 word = 0;
        KelByteReaderReadU32(&r, &b.source);
        KelByteReaderReadU32(&r, &word);
        // One word holds both fields, the fraction in the top byte: 0x1900000A gives a fraction of
        // 25 and 10 packets lost. The loss stays a raw 24-bit value, and
        // KelRtcpReportBlockGetPacketsLost applies the sign.
        b.lossFraction = static_cast<KelUint8>(word >> 24);
        b.packetsLost = word & 0xFFFFFF;
        KelByteReaderReadU32(&r, &b.extendedSequenceNumber);
        KelByteReaderReadU32(&r, &b.jitter);
        KelByteReaderReadU32(&r, &b.lastSrTime);
        KelByteReaderReadU32(&r, &b.delaySinceLastSr);
        if (!KelVectorPushBack(blocks, &b)) {
            return false;
        }
    }
    *position = r.pos;
    return true;
}

// Writes the fields in the order KelRtcpAssignReportBlockFromBuffer reads them. An empty vector
// writes nothing and succeeds. If an append fails, the blocks before it remain in the output.
KelBool KelRtcpWriteReportBlockToBuffer(const KelVector_KelRtcpReportBlock *blocks, KelString *out) {
    for (const KelRtcpReportBlock *b = blocks->begin; b != blocks->end; ++b) {
        KelUint8 bytes[24];
        KelUint8 *p = bytes;
        // Stores a word in big-endian order and advances p, which is captured by reference so that
        // the calls follow on from each other. Six calls fill the 24 bytes exactly; a seventh
        // would run past the array.
        auto put = [&p](KelUint32 v) {
            p[0] = static_cast<KelUint8>(v >> 24);
            p[1] = static_cast<KelUint8>(v >> 16);
            p[2] = static_cast<KelUint8>(v >> 8);
            p[3] = static_cast<KelUint8>(v);
            p += 4;
        };
        put(b->source);
        // The mask keeps stray high bits of the loss out of the fraction byte. A fraction of 25
        // with a loss of -1 gives 0x19FFFFFF.
        put(static_cast<KelUint32>(b->lossFraction) << 24 | (b->packetsLost & 0xFFFFFF));
        put(b->extendedSequenceNumber);
        put(b->jitter);
        put(b->lastSrTime);
        put(b->delaySinceLastSr);
        if (!KelRtcpAppendBytes_(out, bytes, sizeof bytes)) {
            return false;
        }
    }
    return true;
}

// ---- SR and RR ----

KelRtcpSr *KelRtcpSrConstructDefault(KelRtcpSr *sr, KelAllocator *allocator) {
    sr->type = KEL_RTCP_SR;
    sr->source = 0;
    sr->ntpTimestamp = 0;
    sr->rtpTimestamp = 0;
    sr->senderPacketCount = 0;
    sr->senderOctetCount = 0;
    // Both containers take the same allocator.
    KelVectorConstructDefault(&sr->reportBlocks, allocator);
    KelStringConstructDefault(&sr->profileSpecificExt, allocator);
    return sr;
}

// Default construction comes first because assignment needs live containers to write into, and
// because the destructor can then clean up whatever a failed assignment left.
KelRtcpSr *KelRtcpSrConstructCopy(KelRtcpSr *sr, const KelRtcpSr *other) {
    KelRtcpSrConstructDefault(sr, KelRtcpSrGetAllocator(other));
    if (!KelRtcpSrAssign(sr, other)) {
        KelRtcpSrDestruct(sr);
        return nullptr;
    }
    return sr;
}

// The plain fields are copied before the containers, so a null return can leave a mixture of old
// and new values. The record can still be destructed, which the copy constructor relies on.
KelRtcpSr *KelRtcpSrAssign(KelRtcpSr *sr, const KelRtcpSr *other) {
    sr->type = KEL_RTCP_SR;
    sr->source = other->source;
    sr->ntpTimestamp = other->ntpTimestamp;
    sr->rtpTimestamp = other->rtpTimestamp;
    sr->senderPacketCount = other->senderPacketCount;
    sr->senderOctetCount = other->senderOctetCount;
    if (!KelVectorAssign(&sr->reportBlocks, &other->reportBlocks) ||
        !AssignString(&sr->profileSpecificExt, &other->profileSpecificExt)) {
        return nullptr;
    }
    return sr;
}

void KelRtcpSrDestruct(KelRtcpSr *sr) {
    KelVectorDestruct(&sr->reportBlocks);
    KelStringDestruct(&sr->profileSpecificExt);
}

KelBool KelRtcpSrSetReportBlocks(KelRtcpSr *sr, const KelVector_KelRtcpReportBlock *blocks) {
    return KelVectorAssign(&sr->reportBlocks, blocks) != nullptr;
}

// The extension must fill whole 32-bit words, as RTCP counts its length in them: 8 bytes are
// accepted, 6 are refused and the old extension is kept. An empty one passes and clears the field.
KelBool KelRtcpSrSetProfileSpecificExt(KelRtcpSr *sr, const KelString *ext) {
    return ext->length % 4 == 0 && AssignString(&sr->profileSpecificExt, ext);
}

KelRtcpRr *KelRtcpRrConstructDefault(KelRtcpRr *rr, KelAllocator *allocator) {
    rr->type = KEL_RTCP_RR;
    rr->source = 0;
    KelVectorConstructDefault(&rr->reportBlocks, allocator);
    KelStringConstructDefault(&rr->profileSpecificExt, allocator);
    return rr;
}

// Works like the sender report copy: if the assignment fails, the half-filled record is destructed
// and null is returned.
KelRtcpRr *KelRtcpRrConstructCopy(KelRtcpRr *rr, const KelRtcpRr *other) {
    KelRtcpRrConstructDefault(rr, KelRtcpRrGetAllocator(other));
    if (!KelRtcpRrAssign(rr, other)) {
        KelRtcpRrDestruct(rr);
        return nullptr;
    }
    return rr;
}

// A receiver report has no sender timestamps or counters, so the source and the two containers are
// all there is to copy.
KelRtcpRr *KelRtcpRrAssign(KelRtcpRr *rr, const KelRtcpRr *other) {
    rr->type = KEL_RTCP_RR;
    rr->source = other->source;
    if (!KelVectorAssign(&rr->reportBlocks, &other->reportBlocks) ||
        !AssignString(&rr->profileSpecificExt, &other->profileSpecificExt)) {
        return nullptr;
    }
    return rr;
}

void KelRtcpRrDestruct(KelRtcpRr *rr) {
    KelVectorDestruct(&rr->reportBlocks);
    KelStringDestruct(&rr->profileSpecificExt);
}

KelBool KelRtcpRrSetReportBlocks(KelRtcpRr *rr, const KelVector_KelRtcpReportBlock *blocks) {
    return KelVectorAssign(&rr->reportBlocks, blocks) != nullptr;
}

// Follows the same whole-word rule as the sender report extension.
KelBool KelRtcpRrSetProfileSpecificExt(KelRtcpRr *rr, const KelString *ext) {
    return ext->length % 4 == 0 && AssignString(&rr->profileSpecificExt, ext);
}

// ---- SDES ----

KelRtcpSdesItem *KelRtcpSdesItemConstructDefault(KelRtcpSdesItem *item, KelAllocator *allocator) {
    item->type = 0;
    KelStringConstructDefault(&item->text, allocator);
    return item;
}
// Constructs the text directly from the other item, with no default step, so the target must not
// already hold a constructed string. Use the assign function for one that does.
KelRtcpSdesItem *KelRtcpSdesItemConstructCopy(KelRtcpSdesItem *item, const KelRtcpSdesItem *other) {
    item->type = other->type;
    return KelStringConstructCopy(&item->text, &other->text) ? item : nullptr;
}
KelRtcpSdesItem *KelRtcpSdesItemAssign(KelRtcpSdesItem *item, const KelRtcpSdesItem *other) {
    item->type = other->type;
    return AssignString(&item->text, &other->text) ? item : nullptr;
}
void KelRtcpSdesItemDestruct(KelRtcpSdesItem *item) { KelStringDestruct(&item->text); }
void KelRtcpSdesItemSwap(KelRtcpSdesItem *a, KelRtcpSdesItem *b) {
    KelUint8 t = a->type;
    a->type = b->type;
    b->type = t;
    KelStringSwap(&a->text, &b->text);
}
KelBool KelRtcpSdesItemEqual(const KelRtcpSdesItem *, const KelRtcpSdesItem *) { NotComparable(__func__); }
KelBool KelRtcpSdesItemLess(const KelRtcpSdesItem *, const KelRtcpSdesItem *) { NotComparable(__func__); }

// The length is found by searching for the terminating zero, so text that contains zero bytes has
// to go through KelRtcpSdesItemSetTextLen.
KelBool KelRtcpSdesItemSetText(KelRtcpSdesItem *item, const char *text) {
    return KelRtcpSdesItemSetTextLen(item, text, KelStrLen(text));
}

// An SDES item states its length in a single byte, so 255 is the limit. Longer text is refused
// before the old text is touched.
KelBool KelRtcpSdesItemSetTextLen(KelRtcpSdesItem *item, const char *bytes, KelSizeT n) {
    return n <= 255 && KelStringAssignCStrLen(&item->text, bytes, n) != nullptr;
}

KelRtcpSdesItemPriv *KelRtcpSdesItemPrivConstructDefault(KelRtcpSdesItemPriv *priv, KelAllocator *allocator) {
    priv->prefixLen = 0;
    KelStringConstructDefault(&priv->prefix, allocator);
    KelStringConstructDefault(&priv->text, allocator);
    return priv;
}

// Splits an item's text into a length byte, a prefix of that length and the remaining value. The
// bytes 03 61 62 63 68 69 give prefixLen 3, the prefix "abc" and the text "hi". The strings are
// copies made with the item's allocator. The early refusals happen before priv is constructed.
KelRtcpSdesItemPriv *KelRtcpSdesItemPrivConstructItem(KelRtcpSdesItemPriv *priv, const KelRtcpSdesItem *item) {
    const KelString *text = &item->text;
    if (text->length < 2) {
        return nullptr;
    }
    const char *bytes = KelStringGetCStr(text);
    // Without the cast, a length byte of 128 or more would be negative where char is signed: 0xC8
    // must mean 200, not -56.
    const KelUint8 prefixLen = static_cast<KelUint8>(bytes[0]);
    // A prefix longer than the bytes present is malformed input.
    if (KelSizeT{prefixLen} + 1 > text->length) {
        return nullptr;
    }
    KelRtcpSdesItemPrivConstructDefault(priv, text->allocator);
    priv->prefixLen = prefixLen;
    // The check above guarantees that the length byte and prefix fit, so the subtraction cannot
    // wrap. With 6 bytes of text and a prefixLen of 5, the value is 6 - 1 - 5 = 0 bytes long.
    if (!KelStringAssignCStrLen(&priv->prefix, bytes + 1, prefixLen) ||
        !KelStringAssignCStrLen(&priv->text, bytes + 1 + prefixLen, text->length - 1 - prefixLen)) {
        KelRtcpSdesItemPrivDestruct(priv);
        return nullptr;
    }
    return priv;
}

void KelRtcpSdesItemPrivDestruct(KelRtcpSdesItemPriv *priv) {
    KelStringDestruct(&priv->prefix);
    KelStringDestruct(&priv->text);
}

// Reverse of KelRtcpSdesItemPrivConstructItem. The length byte counts towards the 255 limit, so
// prefix and text together may take 254 bytes. It replaces only the item's text and leaves its
// type alone.
KelBool KelRtcpSdesItemPrivWriteToItem(const KelRtcpSdesItemPriv *priv, KelRtcpSdesItem *item) {
    const KelSizeT n = 1 + priv->prefix.length + priv->text.length;
    // The second test catches a prefixLen that no longer matches the prefix, which would make a
    // reader split the text at the wrong place.
    if (n > 255 || priv->prefix.length != priv->prefixLen) {
        return false;
    }
    KelString encoded;
    // The new text is built aside with the item's own allocator and swapped in once complete, so
    // the item keeps its old text if an append fails.
    KelStringConstructDefault(&encoded, item->text.allocator);
    const char length = static_cast<char>(priv->prefixLen);
    const KelBool ok = KelStringAppendCStrLen(&encoded, &length, 1) && KelStringAppend(&encoded, &priv->prefix) &&
                       KelStringAppend(&encoded, &priv->text);
    if (ok) {
        KelStringSwap(&encoded, &item->text);
    }
    // After a swap this releases the item's former text; after a failure it releases the partly
    // built one.
    KelStringDestruct(&encoded);
    return ok;
}

// prefixLen changes only after the string was assigned, so the two agree on success and on
// refusal. The limit of 255 is what its 8 bits can hold.
KelBool KelRtcpSdesItemPrivSetPrefix(KelRtcpSdesItemPriv *priv, const KelString *prefix) {
    if (prefix->length > 255 || !AssignString(&priv->prefix, prefix)) {
        return false;
    }
    priv->prefixLen = static_cast<KelUint8>(prefix->length);
    return true;
}
KelBool KelRtcpSdesItemPrivSetPrefixCStr(KelRtcpSdesItemPriv *priv, const char *prefix) {
    const KelSizeT n = KelStrLen(prefix);
    if (n > 255 || !KelStringAssignCStrLen(&priv->prefix, prefix, n)) {
        return false;
    }
    priv->prefixLen = static_cast<KelUint8>(n);
    return true;
}
// No length is checked here, because the limit depends on the prefix as well.
// KelRtcpSdesItemPrivWriteToItem tests the total.
KelBool KelRtcpSdesItemPrivSetText(KelRtcpSdesItemPriv *priv, const KelString *text) {
    return AssignString(&priv->text, text);
}
KelBool KelRtcpSdesItemPrivSetTextCStr(KelRtcpSdesItemPriv *priv, const char *text) {
    return KelStringAssignCStr(&priv->text, text) != nullptr;
}

KelRtcpSdesChunk *KelRtcpSdesChunkConstructDefault(KelRtcpSdesChunk *chunk, KelAllocator *allocator) {
    chunk->source = 0;
    KelVectorConstructDefault(&chunk->items, allocator);
    return chunk;
}
// The item vector is constructed straight from the other chunk's, so the target must not hold a
// constructed vector yet.
KelRtcpSdesChunk *KelRtcpSdesChunkConstructCopy(KelRtcpSdesChunk *chunk, const KelRtcpSdesChunk *other) {
    chunk->source = other->source;
    return KelVectorConstructCopy(&chunk->items, &other->items) ? chunk : nullptr;
}
// The source is already replaced when the item vector is assigned, so a null return does not mean
// the chunk is unchanged.
KelRtcpSdesChunk *KelRtcpSdesChunkAssign(KelRtcpSdesChunk *chunk, const KelRtcpSdesChunk *other) {
    chunk->source = other->source;
    return KelVectorAssign(&chunk->items, &other->items) ? chunk : nullptr;
}
void KelRtcpSdesChunkDestruct(KelRtcpSdesChunk *chunk) { KelVectorDestruct(&chunk->items); }
void KelRtcpSdesChunkSwap(KelRtcpSdesChunk *a, KelRtcpSdesChunk *b) {
    KelUint32 t = a->source;
    a->source = b->source;
    b->source = t;
    KelVectorSwap(&a->items, &b->items);
}
KelBool KelRtcpSdesChunkEqual(const KelRtcpSdesChunk *, const KelRtcpSdesChunk *) { NotComparable(__func__); }
KelBool KelRtcpSdesChunkLess(const KelRtcpSdesChunk *, const KelRtcpSdesChunk *) { NotComparable(__func__); }
KelBool KelRtcpSdesChunkSetItems(KelRtcpSdesChunk *c, const KelVector_KelRtcpSdesItem *items) {
    return KelVectorAssign(&c->items, items) != nullptr;
}

KelRtcpSdes *KelRtcpSdesConstructDefault(KelRtcpSdes *sdes, KelAllocator *allocator) {
    sdes->type = KEL_RTCP_SDES;
    KelVectorConstructDefault(&sdes->chunks, allocator);
    return sdes;
}
// The type is set as a constant, not taken from the other record, since this struct stands for
// SDES alone.
KelRtcpSdes *KelRtcpSdesConstructCopy(KelRtcpSdes *sdes, const KelRtcpSdes *other) {
    sdes->type = KEL_RTCP_SDES;
    return KelVectorConstructCopy(&sdes->chunks, &other->chunks) ? sdes : nullptr;
}
KelRtcpSdes *KelRtcpSdesAssign(KelRtcpSdes *sdes, const KelRtcpSdes *other) {
    sdes->type = KEL_RTCP_SDES;
    return KelVectorAssign(&sdes->chunks, &other->chunks) ? sdes : nullptr;
}
void KelRtcpSdesDestruct(KelRtcpSdes *sdes) { KelVectorDestruct(&sdes->chunks); }
KelBool KelRtcpSdesSetChunks(KelRtcpSdes *sdes, const KelVector_KelRtcpSdesChunk *chunks) {
    return KelVectorAssign(&sdes->chunks, chunks) != nullptr;
}

// ---- BYE ----

namespace {

// The RTCP header has five bits for the source count, hence the upper limit of 31. Zero sources
// are refused as well.
KelBool ByeSourcesValid(KelSizeT n) {
    if (n < 1 || n > 31) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Number of sources for bye subpacket is not in the range 1 -- 31.");
        return false;
    }
    return true;
}

// The reason is sent behind a single length byte, so 255 bytes is the longest possible. An empty
// reason passes.
KelBool ByeReasonValid(const KelString *reason) {
    if (reason->length > 255) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Length of bye subpacket reason is greater than 255");
        return false;
    }
    return true;
}

}  // namespace

// Starts without sources, a state that KelRtcpByeSetSources would not accept, so they have to be
// filled in afterwards.
KelRtcpBye *KelRtcpByeConstructDefault(KelRtcpBye *bye, KelAllocator *allocator) {
    bye->type = KEL_RTCP_BYE;
    KelVectorConstructDefault(&bye->sources, allocator);
    KelStringConstructDefault(&bye->reason, allocator);
    return bye;
}

// Both inputs are checked before anything is constructed, and a failed copy is destructed again,
// so a null return leaves nothing to release. The containers use the allocator passed in, not
// those of the inputs.
KelRtcpBye *KelRtcpByeConstructFull(KelRtcpBye *bye, const KelVector_KelUint32 *sources, const KelString *reason,
                                    KelAllocator *allocator) {
    if (!ByeSourcesValid(KelVectorSize(sources)) || !ByeReasonValid(reason)) {
        return nullptr;
    }
    KelRtcpByeConstructDefault(bye, allocator);
    if (!KelVectorAssign(&bye->sources, sources) || !AssignString(&bye->reason, reason)) {
        KelRtcpByeDestruct(bye);
        return nullptr;
    }
    return bye;
}

KelRtcpBye *KelRtcpByeConstructCopy(KelRtcpBye *bye, const KelRtcpBye *other) {
    KelRtcpByeConstructDefault(bye, KelRtcpByeGetAllocator(other));
    if (!KelRtcpByeAssign(bye, other)) {
        KelRtcpByeDestruct(bye);
        return nullptr;
    }
    return bye;
}

// Does not repeat the range checks, so a default BYE without sources can be copied too.
KelRtcpBye *KelRtcpByeAssign(KelRtcpBye *bye, const KelRtcpBye *other) {
    bye->type = KEL_RTCP_BYE;
    if (!KelVectorAssign(&bye->sources, &other->sources) || !AssignString(&bye->reason, &other->reason)) {
        return nullptr;
    }
    return bye;
}

void KelRtcpByeDestruct(KelRtcpBye *bye) {
    KelVectorDestruct(&bye->sources);
    KelStringDestruct(&bye->reason);
}

// The check runs first, so a refused list is logged and the current sources stay.
KelBool KelRtcpByeSetSources(KelRtcpBye *bye, const KelVector_KelUint32 *sources) {
    return ByeSourcesValid(KelVectorSize(sources)) && KelVectorAssign(&bye->sources, sources) != nullptr;
}

KelBool KelRtcpByeSetReason(KelRtcpBye *bye, const KelString *reason) {
    return ByeReasonValid(reason) && AssignString(&bye->reason, reason);
}

// ---- APP ----

KelRtcpApp *KelRtcpAppConstructDefault(KelRtcpApp *app, KelAllocator *allocator) {
    app->type = KEL_RTCP_APP;
    app->source = 0;
    KelStringConstructDefault(&app->name, allocator);
    KelStringConstructDefault(&app->data, allocator);
    return app;
}

// An APP packet has a fixed name field of four bytes, so a shorter or longer name is refused
// before construction. On a later failure both strings are released.
KelRtcpApp *KelRtcpAppConstructFull(KelRtcpApp *app, KelUint32 source, const KelString *name, const KelString *data,
                                    KelAllocator *allocator) {
    if (name->length != 4) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Length of application name is not equal to 4");
        return nullptr;
    }
    KelRtcpAppConstructDefault(app, allocator);
    app->source = source;
    if (!AssignString(&app->name, name) || !AssignString(&app->data, data)) {
        KelRtcpAppDestruct(app);
        return nullptr;
    }
    return app;
}

KelRtcpApp *KelRtcpAppConstructCopy(KelRtcpApp *app, const KelRtcpApp *other) {
    KelRtcpAppConstructDefault(app, KelRtcpAppGetAllocator(other));
    if (!KelRtcpAppAssign(app, other)) {
        KelRtcpAppDestruct(app);
        return nullptr;
    }
    return app;
}

// The name's length is not checked again, which lets a default record with its empty name be
// copied.
KelRtcpApp *KelRtcpAppAssign(KelRtcpApp *app, const KelRtcpApp *other) {
    app->type = KEL_RTCP_APP;
    app->source = other->source;
    if (!AssignString(&app->name, &other->name) || !AssignString(&app->data, &other->data)) {
        return nullptr;
    }
    return app;
}

void KelRtcpAppDestruct(KelRtcpApp *app) {
    KelStringDestruct(&app->name);
    KelStringDestruct(&app->data);
}

// Same four-byte rule as the full constructor, but a refusal here is not logged.
KelBool KelRtcpAppSetName(KelRtcpApp *app, const KelString *name) {
    return name->length == 4 && AssignString(&app->name, name);
}

KelBool KelRtcpAppSetData(KelRtcpApp *app, const KelString *data) { return AssignString(&app->data, data); }

// ---- unknown ----

namespace {

// Shared by the full constructor and the data setter. Subpackets are measured in 32-bit words, so
// 8 bytes pass, 6 do not, and empty data passes.
KelBool UnknownDataValid(const KelString *data) {
    if (data->length % 4 != 0) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Length of unknown subpacket data is not a multiple of 4");
        return false;
    }
    return true;
}

KelBool UnknownSubtypeValid(KelUint subtype) {
    if (static_cast<KelUint8>(subtype) >= 32) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Unknown subpacket subtype is not in the range 0 - 31");
        return false;
    }
    return true;
}

}  // namespace

// The type is a placeholder until the full constructor or an assignment puts a real number in.
KelRtcpUnknown *KelRtcpUnknownConstructDefault(KelRtcpUnknown *u, KelAllocator *allocator) {
    u->type = KEL_RTCP_unknown;
    u->subtype = 0;
    KelStringConstructDefault(&u->data, allocator);
    return u;
}

KelRtcpUnknown *KelRtcpUnknownConstructFull(KelRtcpUnknown *u, KelUint32 type, KelUint subtype, const KelString *data,
                                            KelAllocator *allocator) {
    // Types that have a record of their own are refused, so a known subpacket cannot be passed off
    // as unknown.
    if (!KelRtcpSubpacketTypeIsUnknown(type)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Type field for unknown subpacket is actually a known type");
        return nullptr;
    }
    if (!UnknownDataValid(data) || !UnknownSubtypeValid(subtype)) {
        return nullptr;
    }
    KelRtcpUnknownConstructDefault(u, allocator);
    // Must come after default construction, which resets the type and subtype.
    u->type = type;
    u->subtype = static_cast<KelUint8>(subtype);
    if (!AssignString(&u->data, data)) {
        KelRtcpUnknownDestruct(u);
        return nullptr;
    }
    return u;
}

// Copies the type number from the other record, unlike the records above with their constant type,
// because here the number varies and would otherwise be lost.
KelRtcpUnknown *KelRtcpUnknownConstructCopy(KelRtcpUnknown *u, const KelRtcpUnknown *other) {
    u->type = other->type;
    u->subtype = other->subtype;
    return KelStringConstructCopy(&u->data, &other->data) ? u : nullptr;
}

// Type and subtype are replaced before the data, so on a null return they may no longer match the
// data held.
KelRtcpUnknown *KelRtcpUnknownAssign(KelRtcpUnknown *u, const KelRtcpUnknown *other) {
    u->type = other->type;
    u->subtype = other->subtype;
    return AssignString(&u->data, &other->data) ? u : nullptr;
}

void KelRtcpUnknownDestruct(KelRtcpUnknown *u) { KelStringDestruct(&u->data); }

// A refused subtype is logged and the old one is kept.
KelBool KelRtcpUnknownSetSubtype(KelRtcpUnknown *u, KelUint subtype) {
    if (!UnknownSubtypeValid(subtype)) {
        return false;
    }
    u->subtype = static_cast<KelUint8>(subtype);
    return true;
}

// The size is checked before the assignment, so refused data leaves the current data in place.
KelBool KelRtcpUnknownSetData(KelRtcpUnknown *u, const KelString *data) {
    return UnknownDataValid(data) && AssignString(&u->data, data);
}
