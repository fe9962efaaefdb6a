/*
 * Reads, writes, copies and edits compound RTCP packets, held as a vector of subpackets whose
 * leading type says which record is live. Each operation on a subpacket looks up a row of function
 * pointers by that type: a table row for SR through PSFB, or one shared row for types the table
 * does not know. Parsing walks the datagram header by header and hands each body to its row, which
 * fills an existing record or constructs a new one. Writing asks the row for a length first,
 * because the header that precedes the body carries it, and a length of 0 means the subpacket
 * can't be written. The tables are constant, so the state that changes lives in the packet and the
 * output string.
 */
#include "Kel/Rtp/KelRtcpPacket.h"

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Rtp/KelRtcpFeedbackOps.h"
#include "Kel/Rtp/KelRtcpTable.h"
#include "Kel/Rtp/KelRtcpWire.h"
#include "Kel/Utils/KelMisc.h"

using Row = KelRtcpFunctions_<KelRtcpSubpacket>;

// Appends the four-byte header shared by the subpackets. The first byte holds version 2 in its top
// two bits, then the padding flag and a five-bit count; the last two hold the length in 32-bit
// words minus one, high byte first. An SR with one report block is 52 bytes long, so it gives
// 0x81, the type, 0, 12. The padding argument just sets the flag; no padding bytes are appended
// here.
KelBool KelRtcpWriteSubpacketHeader_(KelBool padding, KelString *out, KelUint count, KelUint type, KelSizeT length) {
    // Larger counts would spill into the padding and version bits. The writers in this document
    // whose count varies test it before they get here and return false.
    KEL_ASSERT(count < 32);
    // 0x40000 bytes is the largest length the field can hold: 0x40000 / 4 - 1 is 0xFFFF. A length
    // of 0, which the length functions use for "can't be written", must have been turned away by
    // the caller.
    KEL_ASSERT(length >= 4 && length <= 0x40000 && length % 4 == 0);
    const KelUint8 header[4] = {static_cast<KelUint8>(0x80 | (padding ? 0x20 : 0) | count),
                                static_cast<KelUint8>(type), static_cast<KelUint8>((length / 4 - 1) >> 8),
                                static_cast<KelUint8>(length / 4 - 1)};
    return KelRtcpAppendBytes_(out, header, 4);
}

namespace {

// Rounds up to the next multiple of 4: 5 becomes 8, while 0 and 8 stay as they are.
KelSizeT Pad4(KelSizeT n) { return (n + 3) & ~KelSizeT{3}; }

// Copy, destroy, assign and the allocator of one subpacket row, from the
// record's own functions; each asserts that the subpacket is of the row's
// type (kUnknownType: any type no row knows).
constexpr KelInt kUnknownType = -1;
template <typename R, R KelRtcpSubpacket::*member, KelInt kType, R *(*Default)(R *, KelAllocator *),
          R *(*Copy)(R *, const R *), R *(*AssignRecord)(R *, const R *), void (*Destroy)(R *),
          KelAllocator *(*AllocatorOf)(const R *)>
struct RecordOps {
    // The type is read through unk whichever record is live, so the records have to keep their
    // type in the same place.
    static bool Is(KelUint32 type) {
        return kType == kUnknownType ? KelRtcpSubpacketTypeIsUnknown(type) : type == static_cast<KelUint32>(kType);
    }
    // Copies o into raw storage p so that the copy uses allocator a. On nullptr nothing is left
    // constructed in p, and the caller must not destruct it.
    static KelRtcpSubpacket *ConstructCopyAllocator(KelRtcpSubpacket *p, const KelRtcpSubpacket *o, KelAllocator *a) {
        KEL_ASSERT(Is(o->unk.type));
        // The record's own copy constructor takes no allocator, so it serves just when a is the
        // source's allocator.
        if (a == AllocatorOf(&(o->*member))) {
            return Copy(&(p->*member), &(o->*member)) ? p : nullptr;
        }
        // With a different allocator, the record is first built empty on a, then assigned, so that
        // its storage comes from a and not from the source's allocator.
        Default(&(p->*member), a);
        if (!AssignRecord(&(p->*member), &(o->*member))) {
            // The default-constructed record has to be undone here, because the caller sees
            // nullptr and treats p as raw storage.
            Destroy(&(p->*member));
            return nullptr;
        }
        return p;
    }
    static void Destruct(KelRtcpSubpacket *p) {
        KEL_ASSERT(Is(p->unk.type));
        Destroy(&(p->*member));
    }
    static KelRtcpSubpacket *Assign(KelRtcpSubpacket *p, const KelRtcpSubpacket *o) {
        KEL_ASSERT(Is(p->unk.type) && Is(o->unk.type));
        return AssignRecord(&(p->*member), &(o->*member)) ? p : nullptr;
    }
    static KelAllocator *GetAllocator(const KelRtcpSubpacket *p) { return AllocatorOf(&(p->*member)); }
};

using SrOps = RecordOps<KelRtcpSr, &KelRtcpSubpacket::sr, KEL_RTCP_SR, KelRtcpSrConstructDefault, KelRtcpSrConstructCopy, KelRtcpSrAssign, KelRtcpSrDestruct,
                         KelRtcpSrGetAllocator>;
using RrOps = RecordOps<KelRtcpRr, &KelRtcpSubpacket::rr, KEL_RTCP_RR, KelRtcpRrConstructDefault, KelRtcpRrConstructCopy, KelRtcpRrAssign, KelRtcpRrDestruct,
                         KelRtcpRrGetAllocator>;
using SdesOps = RecordOps<KelRtcpSdes, &KelRtcpSubpacket::sdes, KEL_RTCP_SDES, KelRtcpSdesConstructDefault, KelRtcpSdesConstructCopy, KelRtcpSdesAssign, KelRtcpSdesDestruct,
                         KelRtcpSdesGetAllocator>;
using ByeOps = RecordOps<KelRtcpBye, &KelRtcpSubpacket::bye, KEL_RTCP_BYE, KelRtcpByeConstructDefault, KelRtcpByeConstructCopy, KelRtcpByeAssign, KelRtcpByeDestruct,
                         KelRtcpByeGetAllocator>;
using AppOps = RecordOps<KelRtcpApp, &KelRtcpSubpacket::app, KEL_RTCP_APP, KelRtcpAppConstructDefault, KelRtcpAppConstructCopy, KelRtcpAppAssign, KelRtcpAppDestruct,
                         KelRtcpAppGetAllocator>;
using UnknownOps = RecordOps<KelRtcpUnknown, &KelRtcpSubpacket::unk, kUnknownType, KelRtcpUnknownConstructDefault, KelRtcpUnknownConstructCopy, KelRtcpUnknownAssign, KelRtcpUnknownDestruct,
                         KelRtcpUnknownGetAllocator>;

// ---- SR ----

KelSizeT SrLength(const KelRtcpSubpacket *p) {
    return 28 + 24 * KelVectorSize(&p->sr.reportBlocks) + p->sr.profileSpecificExt.length;
}
// The bytes appended after the header must add up to SrLength, since that is the length the header
// announces. A failure part way leaves the bytes already appended in out.
KelBool SrWrite(const KelRtcpSubpacket *p, KelString *out, KelBool padding) {
    KEL_ASSERT(p->unk.type == KEL_RTCP_SR);
    const KelRtcpSr *sr = &p->sr;
    const KelSizeT blocks = KelVectorSize(&sr->reportBlocks);
    // The block count goes into the five-bit header field, so 31 is the most one SR can carry.
    if (blocks >= 32) {
        return false;
    }
    return KelRtcpWriteSubpacketHeader_(padding, out, static_cast<KelUint>(blocks), KEL_RTCP_SR, SrLength(p)) &&
           KelRtcpAppendU32_(out, sr->source) && KelRtcpAppendU32_(out, static_cast<KelUint32>(sr->ntpTimestamp >> 32)) &&
           KelRtcpAppendU32_(out, static_cast<KelUint32>(sr->ntpTimestamp)) && KelRtcpAppendU32_(out, sr->rtpTimestamp) &&
           KelRtcpAppendU32_(out, sr->senderPacketCount) && KelRtcpAppendU32_(out, sr->senderOctetCount) &&
           KelRtcpWriteReportBlockToBuffer(&sr->reportBlocks, out) && KelStringAppend(out, &sr->profileSpecificExt);
}
// Fills an already constructed SR from the body in [begin, end), which starts after the header;
// count is the header's number of report blocks. Fields are written as they are read, so a failure
// can leave the record partly updated.
KelBool SrAssignFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                           KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_SR);
    KelRtcpSr *sr = &p->sr;
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    KelUint32 hi = 0, lo = 0;
    if (!KelByteReaderReadU32(&r, &sr->source) || !KelByteReaderReadU32(&r, &hi) || !KelByteReaderReadU32(&r, &lo) ||
        !KelByteReaderReadU32(&r, &sr->rtpTimestamp) || !KelByteReaderReadU32(&r, &sr->senderPacketCount) ||
        !KelByteReaderReadU32(&r, &sr->senderOctetCount)) {
        return false;
    }
    // The timestamp travels as two 32-bit words, high word first: hi 1 and lo 2 make 0x100000002.
    // The cast must come before the shift, as a 32-bit value can't be shifted by 32.
    sr->ntpTimestamp = static_cast<KelUint64>(hi) << 32 | lo;
    // The report block parser works on a plain position. It is written back to the reader
    // afterwards, so that what follows the blocks is read as the profile-specific extension.
    KelSizeT pos = r.pos;
    if (!KelRtcpAssignReportBlockFromBuffer(&pos, b, end, count, &sr->reportBlocks)) {
        return false;
    }
    r.pos = pos;
    return KelByteReaderReadRest(&r, &sr->profileSpecificExt);
}
// Constructs the record before parsing, so p holds a live SR even when this returns false, and the
// caller still has to destruct it. The other ConstructFromBuffer functions written out here follow
// the same order.
KelBool SrConstructFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                              KelUint count, KelAllocator *a) {
    KelRtcpSrConstructDefault(&p->sr, a);
    return SrAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- RR ----

KelSizeT RrLength(const KelRtcpSubpacket *p) {
    return 8 + 24 * KelVectorSize(&p->rr.reportBlocks) + p->rr.profileSpecificExt.length;
}
KelBool RrWrite(const KelRtcpSubpacket *p, KelString *out, KelBool padding) {
    KEL_ASSERT(p->unk.type == KEL_RTCP_RR);
    const KelRtcpRr *rr = &p->rr;
    const KelSizeT blocks = KelVectorSize(&rr->reportBlocks);
    if (blocks >= 32) {
        return false;
    }
    return KelRtcpWriteSubpacketHeader_(padding, out, static_cast<KelUint>(blocks), KEL_RTCP_RR, RrLength(p)) &&
           KelRtcpAppendU32_(out, rr->source) && KelRtcpWriteReportBlockToBuffer(&rr->reportBlocks, out) &&
           KelStringAppend(out, &rr->profileSpecificExt);
}
// Works like SrAssignFromBuffer without the sender section: the source, then count report blocks,
// then the rest of the body as extension.
KelBool RrAssignFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                           KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_RR);
    KelRtcpRr *rr = &p->rr;
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    if (!KelByteReaderReadU32(&r, &rr->source)) {
        return false;
    }
    KelSizeT pos = r.pos;
    if (!KelRtcpAssignReportBlockFromBuffer(&pos, b, end, count, &rr->reportBlocks)) {
        return false;
    }
    r.pos = pos;
    return KelByteReaderReadRest(&r, &rr->profileSpecificExt);
}
KelBool RrConstructFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                              KelUint count, KelAllocator *a) {
    KelRtcpRrConstructDefault(&p->rr, a);
    return RrAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- SDES ----

KelSizeT SdesChunkLength(const KelRtcpSdesChunk *c) {
    KelSizeT n = 4;
    for (const KelRtcpSdesItem *i = c->items.begin; i != c->items.end; ++i) {
        n += 2 + i->text.length;
    }
    return Pad4(n + 1);  // the terminating zero octet, then fill
}

KelSizeT SdesLength(const KelRtcpSubpacket *p) {
    KelSizeT n = 4;
    for (const KelRtcpSdesChunk *c = p->sdes.chunks.begin; c != p->sdes.chunks.end; ++c) {
        n += SdesChunkLength(c);
    }
    return n;
}
// Writes the chunks one after another, each filled to a multiple of 4 by itself. The running n
// repeats the sum of SdesChunkLength, and the two must stay in step or the header's length no
// longer matches the body.
KelBool SdesWrite(const KelRtcpSubpacket *p, KelString *out, KelBool padding) {
    KEL_ASSERT(p->unk.type == KEL_RTCP_SDES);
    const KelSizeT chunks = KelVectorSize(&p->sdes.chunks);
    if (chunks >= 32 || !KelRtcpWriteSubpacketHeader_(padding, out, static_cast<KelUint>(chunks), KEL_RTCP_SDES,
                                                      SdesLength(p))) {
        return false;
    }
    for (const KelRtcpSdesChunk *c = p->sdes.chunks.begin; c != p->sdes.chunks.end; ++c) {
        if (!KelRtcpAppendU32_(out, c->source)) {
            return false;
        }
        KelSizeT n = 4;
        for (const KelRtcpSdesItem *i = c->items.begin; i != c->items.end; ++i) {
            if (!KelRtcpAppendU8_(out, i->type) || !KelRtcpAppendU8_(out, static_cast<KelUint8>(i->text.length)) ||
                !KelStringAppend(out, &i->text)) {
                return false;
            }
            n += 2 + i->text.length;
        }
        // Writes between 1 and 4 zeros; the first ends the item list. A chunk without items has n
        // 4, so it gets four zeros and takes 8 bytes.
        if (!KelRtcpAppendZeros_(out, Pad4(n + 1) - n)) {
            return false;
        }
    }
    return true;
}
// Parses count chunks into an already constructed SDES, reusing the chunks and items it holds and
// adding new ones when they run out. On false the record may hold a mix of new and earlier chunks,
// but it remains constructed.
KelBool SdesAssignFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                             KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_SDES);
    KelRtcpSdes *sdes = &p->sdes;
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    // Without chunks the body has to be empty; the earlier chunks are dropped either way.
    if (count == 0) {
        KelVectorClear(&sdes->chunks);
        return begin == end;
    }
    KelAllocator *allocator = KelRtcpSdesGetAllocator(sdes);
    // Chunks already present are reused; extra ones are dropped at the end.
    KelSizeT used = 0;
    for (KelUint c = 0; c < count; ++c) {
        // Fill is measured from the start of the chunk, so its position is kept for the rounding
        // at the end of the loop.
        const KelSizeT chunkStart = r.pos;
        KelUint32 source = 0;
        if (!KelByteReaderReadU32(&r, &source)) {
            return false;
        }
        // All existing chunks are used up, so an empty one is appended. The vector keeps its own
        // copy, which is why the temporary is destructed whether or not the push worked.
        if (used == KelVectorSize(&sdes->chunks)) {
            KelRtcpSdesChunk fresh;
            KelRtcpSdesChunkConstructDefault(&fresh, allocator);
            const KelBool pushed = KelVectorPushBack(&sdes->chunks, &fresh);
            KelRtcpSdesChunkDestruct(&fresh);
            if (!pushed) {
                return false;
            }
        }
        // The pointer is fetched after the push, because growing the vector may move its elements.
        KelRtcpSdesChunk *chunk = KelVectorAt(&sdes->chunks, used++);
        chunk->source = source;
        KelSizeT items = 0;
        for (;;) {
            KelUint8 type = 0;
            if (!KelByteReaderReadU8(&r, &type)) {
                return false;
            }
            // A zero type byte ends the item list and has no length byte after it.
            if (type == 0) {
                break;
            }
            KelUint8 length = 0;
            // Item types 1 to 8 are accepted. Any other type fails the whole subpacket instead of
            // being skipped.
            if (type > 8 || !KelByteReaderReadU8(&r, &length)) {
                return false;
            }
            // The text must leave at least one byte (the end of the list) in the body.
            if (KelByteReaderLeft(&r) <= length) {
                return false;
            }
            if (items == KelVectorSize(&chunk->items)) {
                KelRtcpSdesItem fresh;
                KelRtcpSdesItemConstructDefault(&fresh, allocator);
                const KelBool pushed = KelVectorPushBack(&chunk->items, &fresh);
                KelRtcpSdesItemDestruct(&fresh);
                if (!pushed) {
                    return false;
                }
            }
            KelRtcpSdesItem *item = KelVectorAt(&chunk->items, items++);
            item->type = type;
            if (!KelStringAssignCStrLen(&item->text, reinterpret_cast<const char *>(r.bytes + r.pos), length)) {
                return false;
            }
            r.pos += length;
        }
        // An empty item list is valid (RFC 3550 6.5) and is what the writer
        // produces for a chunk without items.
        if (items < KelVectorSize(&chunk->items)) {
            KelVectorResize(&chunk->items, items, chunk->items.begin);  // shrinking never copies
        }
        // Skips the fill up to the next multiple of 4, counted from the start of the chunk. With
        // one item of 6 characters the reader stands 13 bytes in after the zero type byte, and
        // moves on to 16.
        r.pos = chunkStart + Pad4(r.pos - chunkStart);
    }
    if (used < KelVectorSize(&sdes->chunks)) {
        KelVectorResize(&sdes->chunks, used, sdes->chunks.begin);
    }
    // The chunks must use up the body exactly; bytes left after the last one make the subpacket
    // invalid.
    return r.pos == end;
}
KelBool SdesConstructFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                                KelUint count, KelAllocator *a) {
    KelRtcpSdesConstructDefault(&p->sdes, a);
    return SdesAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- BYE ----

KelSizeT ByeLength(const KelRtcpSubpacket *p) {
    const KelSizeT n = KelVectorSize(&p->bye.sources);
    if (n < 1 || n > 31) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Number of sources for bye subpacket is not in the range 1 -- 31.");
        return 0;
    }
    KelSizeT length = 4 + 4 * n;
    if (p->bye.reason.length > 0) {
        length += Pad4(1 + p->bye.reason.length);
    }
    return length;
}
KelBool ByeWrite(const KelRtcpSubpacket *p, KelString *out, KelBool padding) {
    KEL_ASSERT(p->unk.type == KEL_RTCP_BYE);
    const KelSizeT length = ByeLength(p);
    // The reason's length is sent in one byte, so 255 characters is the limit.
    if (length == 0 || p->bye.reason.length > 255) {
        return false;
    }
    if (!KelRtcpWriteSubpacketHeader_(padding, out, static_cast<KelUint>(KelVectorSize(&p->bye.sources)),
                                      KEL_RTCP_BYE, length)) {
        return false;
    }
    for (const KelUint32 *s = p->bye.sources.begin; s != p->bye.sources.end; ++s) {
        if (!KelRtcpAppendU32_(out, *s)) {
            return false;
        }
    }
    const KelSizeT reason = p->bye.reason.length;
    // An empty reason is left out altogether, without even a length byte, which agrees with
    // ByeLength.
    if (reason == 0) {
        return true;
    }
    return KelRtcpAppendU8_(out, static_cast<KelUint8>(reason)) && KelStringAppend(out, &p->bye.reason) &&
           KelRtcpAppendZeros_(out, Pad4(1 + reason) - (1 + reason));
}
// Parses count sources and an optional reason. The earlier sources are cleared before the body is
// checked, so a body that is too short leaves the source list empty.
KelBool ByeAssignFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                            KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_BYE);
    KelRtcpBye *bye = &p->bye;
    // A BYE without sources is refused here just as it is in ByeLength.
    if (count == 0) {
        return false;
    }
    KelVectorClear(&bye->sources);
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    // Checks the bytes for all the sources and reserves their room up front, so the reads and
    // pushes in the loop below need no checks of their own.
    if (!KelByteReaderHas(&r, 4 * KelSizeT{count}) || !KelVectorReserve(&bye->sources, count)) {
        return false;
    }
    for (KelUint i = 0; i < count; ++i) {
        KelUint32 s = 0;
        KelByteReaderReadU32(&r, &s);
        KelVectorPushBack(&bye->sources, &s);  // room reserved above
    }
    // The body ends with the sources, so there is no reason. It is set to empty, as a reused
    // record may still hold an earlier one.
    if (r.pos == end) {
        KelStringAssignCStrLen(&bye->reason, "", 0);
        return true;
    }
    KelUint8 length = 0;
    if (!KelByteReaderReadU8(&r, &length)) {
        return false;
    }
    // The length byte, the text and the fill together must end exactly at end. r.pos - 1 is the
    // position of the length byte: if that is 12 and the length is 5, the fill runs to 12 + 8 =
    // 20. The second test makes sure those bytes exist before the text is copied.
    if (r.pos - 1 + Pad4(KelSizeT{length} + 1) != end || !KelByteReaderHas(&r, end - r.pos)) {
        return false;
    }
    if (!KelStringAssignCStrLen(&bye->reason, reinterpret_cast<const char *>(r.bytes + r.pos), length)) {
        return false;
    }
    return true;
}
KelBool ByeConstructFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                               KelUint count, KelAllocator *a) {
    KelRtcpByeConstructDefault(&p->bye, a);
    return ByeAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- APP ----

KelSizeT AppLength(const KelRtcpSubpacket *p) { return 8 + Pad4(p->app.name.length + p->app.data.length); }
KelBool AppWrite(const KelRtcpSubpacket *p, KelString *out, KelBool padding) {
    KEL_ASSERT(p->unk.type == KEL_RTCP_APP);
    const KelSizeT body = p->app.name.length + p->app.data.length;
    return KelRtcpWriteSubpacketHeader_(padding, out, 0, KEL_RTCP_APP, AppLength(p)) &&
           KelRtcpAppendU32_(out, p->app.source) && KelStringAppend(out, &p->app.name) &&
           KelStringAppend(out, &p->app.data) && KelRtcpAppendZeros_(out, Pad4(body) - body);
}
// Reads the source, a name of exactly four bytes, and the rest as data. The header's count is
// ignored.
KelBool AppAssignFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                            KelUint) {
    KEL_ASSERT(pt == KEL_RTCP_APP);
    KelRtcpApp *app = &p->app;
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    if (!KelByteReaderReadU32(&r, &app->source) || !KelByteReaderHas(&r, 4) ||
        !KelStringAssignCStrLen(&app->name, reinterpret_cast<const char *>(r.bytes + r.pos), 4)) {
        return false;
    }
    r.pos += 4;
    // Nothing follows the name, so the data is emptied; otherwise a reused record would keep its
    // earlier data.
    if (r.pos == end) {
        KelStringAssignCStrLen(&app->data, "", 0);
        return true;
    }
    // Source and name take 8 bytes, so this holds exactly when the data itself isn't a multiple of
    // 4.
    if ((end - begin) % 4 != 0) {
        return false;  // "Length of application data is not a multiple of 4 octets"
    }
    return KelByteReaderReadRest(&r, &app->data);
}
KelBool AppConstructFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                               KelUint count, KelAllocator *a) {
    KelRtcpAppConstructDefault(&p->app, a);
    return AppAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- unknown ----

KelSizeT UnknownLength(const KelRtcpSubpacket *p) {
    return p->unk.data.length % 4 == 0 ? 4 + p->unk.data.length : 0;
}
KelBool UnknownWrite(const KelRtcpSubpacket *p, KelString *out, KelBool padding) {
    KEL_ASSERT(KelRtcpSubpacketTypeIsUnknown(p->unk.type));
    const KelSizeT length = UnknownLength(p);
    return length != 0 && p->unk.subtype < 32 &&
           KelRtcpWriteSubpacketHeader_(padding, out, p->unk.subtype, p->unk.type & 0xFF, length) &&
           KelStringAppend(out, &p->unk.data);
}
// Keeps a subpacket of a type without a row of its own: the type, the header's five-bit count as
// subtype, and the body byte for byte, so that UnknownWrite can send it again unchanged.
KelBool UnknownAssignFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                                KelUint count) {
    KEL_ASSERT(KelRtcpSubpacketTypeIsUnknown(pt));
    // The type is set on assignment too, because one unknown type may be assigned over another
    // (see SubpacketTypesAreEquivalent).
    p->unk.type = pt;
    p->unk.subtype = static_cast<KelUint8>(count);
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    // The first test fails when the reader doesn't cover the whole requested range, so a shortened
    // body is not taken for a complete one.
    return KelByteReaderLeft(&r) == end - begin && KelByteReaderReadRest(&r, &p->unk.data);
}
KelBool UnknownConstructFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                                   KelUint count, KelAllocator *a) {
    KelRtcpUnknownConstructDefault(&p->unk, a);
    p->unk.type = pt;
    return UnknownAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- feedback rows, forwarded to their own tables ----

template <typename R, R KelRtcpSubpacket::*member, const KelRtcpFunctions_<R> &row>
struct Forward {
    static KelRtcpSubpacket *ConstructCopyAllocator(KelRtcpSubpacket *p, const KelRtcpSubpacket *o, KelAllocator *a) {
        return row.constructCopyAllocator(&(p->*member), &(o->*member), a) ? p : nullptr;
    }
    static void Destruct(KelRtcpSubpacket *p) { row.destruct(&(p->*member)); }
    static KelRtcpSubpacket *Assign(KelRtcpSubpacket *p, const KelRtcpSubpacket *o) {
        return row.assign(&(p->*member), &(o->*member)) ? p : nullptr;
    }
    static KelAllocator *GetAllocator(const KelRtcpSubpacket *p) { return row.getAllocator(&(p->*member)); }
    static KelBool Write(const KelRtcpSubpacket *p, KelString *out, KelBool padding) {
        return row.write(&(p->*member), out, padding);
    }
    static KelSizeT Length(const KelRtcpSubpacket *p) { return row.getLength(&(p->*member)); }
    static KelBool ConstructFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end,
                                       KelUint pt, KelUint count, KelAllocator *a) {
        return row.constructFromBuffer(&(p->*member), b, begin, end, pt, count, a);
    }
    static KelBool AssignFromBuffer(KelRtcpSubpacket *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                                    KelUint count) {
        return row.assignFromBuffer(&(p->*member), b, begin, end, pt, count);
    }
    // Builds a row whose entries take a whole subpacket, pick out the member and pass it to the
    // feedback row. The row is a template argument, so each feedback kind gets its own set of
    // functions.
    static constexpr Row MakeRow(KelInt type) {
        return {type,  ConstructCopyAllocator, Destruct, Assign, GetAllocator, Write, Length, ConstructFromBuffer,
                AssignFromBuffer};
    }
};

using RtpfbForward = Forward<KelRtcpRtpfb, &KelRtcpSubpacket::rtpfb, kelRtcpRtpfbFunctions_>;
using PsfbForward = Forward<KelRtcpPsfb, &KelRtcpSubpacket::psfb, kelRtcpPsfbFunctions_>;

// Joins the copy, destroy, assign and allocator functions of Ops with the four wire functions,
// which are passed in because they differ by record.
template <typename Ops>
constexpr Row MakeRow(KelInt type, KelBool (*write)(const KelRtcpSubpacket *, KelString *, KelBool),
                      KelSizeT (*length)(const KelRtcpSubpacket *),
                      KelBool (*construct)(KelRtcpSubpacket *, const KelString *, KelSizeT, KelSizeT, KelUint, KelUint,
                                           KelAllocator *),
                      KelBool (*assign)(KelRtcpSubpacket *, const KelString *, KelSizeT, KelSizeT, KelUint, KelUint)) {
    return KelRtcpMakeRow_<KelRtcpSubpacket, Ops>(type, write, length, construct, assign);
}

// The order matters: GetSubpacketFunctionsByType indexes this table by type minus KEL_RTCP_SR, so
// the rows must follow the type values without a gap.
const Row subpacket_table[] = {
    MakeRow<SrOps>(KEL_RTCP_SR, SrWrite, SrLength, SrConstructFromBuffer, SrAssignFromBuffer),
    MakeRow<RrOps>(KEL_RTCP_RR, RrWrite, RrLength, RrConstructFromBuffer, RrAssignFromBuffer),
    MakeRow<SdesOps>(KEL_RTCP_SDES, SdesWrite, SdesLength, SdesConstructFromBuffer, SdesAssignFromBuffer),
    MakeRow<ByeOps>(KEL_RTCP_BYE, ByeWrite, ByeLength, ByeConstructFromBuffer, ByeAssignFromBuffer),
    MakeRow<AppOps>(KEL_RTCP_APP, AppWrite, AppLength, AppConstructFromBuffer, AppAssignFromBuffer),
    RtpfbForward::MakeRow(KEL_RTCP_RTPFB),
    PsfbForward::MakeRow(KEL_RTCP_PSFB),
};

// Serves every type the table doesn't cover. It is chosen by the test for unknown types, so its
// own type value of 0 takes no part in the lookup.
const Row unknown_funcs =
    MakeRow<UnknownOps>(0, UnknownWrite, UnknownLength, UnknownConstructFromBuffer, UnknownAssignFromBuffer);

// Finds the row for a type. With the standard values, SR is 200 and BYE 203, so BYE lands on index
// 3. A new type needs both a row in the table and a matching change to the unknown test; the
// assert catches rows out of place.
const Row &GetSubpacketFunctionsByType(KelUint32 type) {
    if (KelRtcpSubpacketTypeIsUnknown(type)) {
        return unknown_funcs;
    }
    const KelSizeT table_index = type - KEL_RTCP_SR;
    KEL_ASSERT(subpacket_table[table_index].type == (int)type);
    return subpacket_table[table_index];
}

// Tells whether two subpackets use the same row, so that one can be assigned over the other
// without destructing it first. Two different unknown types count as equivalent.
KelBool SubpacketTypesAreEquivalent(KelUint32 a, KelUint32 b) {
    return a == b || (KelRtcpSubpacketTypeIsUnknown(a) && KelRtcpSubpacketTypeIsUnknown(b));
}

// A compound packet has to open with a sender or receiver report. Setting the subpackets and
// building network packets insist on this, while the parser doesn't check it.
KelBool StartsWithReport(const KelVector_KelRtcpSubpacket *v) {
    if (KelVectorEmpty(v)) {
        return false;
    }
    const KelUint32 t = KelRtcpSubpacketGetType(v->begin);
    return t == KEL_RTCP_SR || t == KEL_RTCP_RR;
}

// Places one NACK record per FCI of a generic NACK body (two SSRCs, then
// PID/BLP pairs of 4 bytes) at *index on, advancing it; false for a body that
// is not a whole number of pairs.
KelBool PlaceNackRecords(KelRtcpPacket *packet, KelSizeT *index, const KelUint8 *body, KelSizeT length) {
    // 12 is the two SSRCs and one pair. A body of 20 bytes passes, as 20 - 8 = 12, and yields
    // three records.
    if (length < 12 || (length - 8) % 4 != 0) {
        return false;
    }
    KelByteReader r = KelByteReaderMake(body, length);
    KelUint32 sender = 0, media = 0;
    KelByteReaderReadU32(&r, &sender);
    KelByteReaderReadU32(&r, &media);
    KelUint16 pid = 0, blp = 0;
    // The loop ends when the reader runs out, which the length check above puts on a pair
    // boundary.
    while (KelByteReaderReadU16(&r, &pid) && KelByteReaderReadU16(&r, &blp)) {
        KelRtcpSubpacket nack;
        KelRtcpRtpfbNackConstructFull(&nack.rtpfb.nack, sender, media, pid, blp);
        // Overwrites the record at *index or, when *index equals the size, appends one. Records
        // placed before a failure stay in the packet, and *index counts them.
        if (!KelRtcpPacketSetSubpacket(packet, *index, &nack)) {
            return false;
        }
        ++*index;
    }
    return true;
}

}  // namespace

// ---- subpacket ----

KelRtcpSubpacket *KelRtcpSubpacketConstructCopy(KelRtcpSubpacket *p, const KelRtcpSubpacket *other) {
    const Row &row = GetSubpacketFunctionsByType(KelRtcpSubpacketGetType(other));
    return row.constructCopyAllocator(p, other, row.getAllocator(other));
}

KelRtcpSubpacket *KelRtcpSubpacketConstructCopyAllocator(KelRtcpSubpacket *p, const KelRtcpSubpacket *other,
                                                         KelAllocator *allocator) {
    return GetSubpacketFunctionsByType(KelRtcpSubpacketGetType(other)).constructCopyAllocator(p, other, allocator);
}

void KelRtcpSubpacketDestruct(KelRtcpSubpacket *p) { GetSubpacketFunctionsByType(KelRtcpSubpacketGetType(p)).destruct(p); }

// Assigns across types too. Equal kinds go through the row's own assign; otherwise the old record
// is replaced as a whole.
KelRtcpSubpacket *KelRtcpSubpacketAssign(KelRtcpSubpacket *p, const KelRtcpSubpacket *other) {
    if (p == other) {
        return p;
    }
    const KelUint32 type = KelRtcpSubpacketGetType(p);
    if (SubpacketTypesAreEquivalent(type, KelRtcpSubpacketGetType(other))) {
        return GetSubpacketFunctionsByType(type).assign(p, other);
    }
    // The destination keeps its own allocator if it has one and falls back on the source's
    // otherwise.
    KelAllocator *allocator = KelRtcpSubpacketGetAllocator(p);
    if (allocator == nullptr) {
        allocator = KelRtcpSubpacketGetAllocator(other);
    }
    // Copy first so that a failed copy leaves the destination intact.
    KelRtcpSubpacket copy;
    if (!KelRtcpSubpacketConstructCopyAllocator(&copy, other, allocator)) {
        return nullptr;
    }
    // The bytes of the finished copy move into p, and its storage with them. The local must not be
    // destructed afterwards, or that storage would be released while p still uses it.
    KelRtcpSubpacketDestruct(p);
    std::memcpy(static_cast<void *>(p), &copy, sizeof copy);
    return p;
}

KelAllocator *KelRtcpSubpacketGetAllocator(const KelRtcpSubpacket *p) {
    return GetSubpacketFunctionsByType(KelRtcpSubpacketGetType(p)).getAllocator(p);
}

void KelRtcpSubpacketSwap(KelRtcpSubpacket *a, KelRtcpSubpacket *b) {
    // No record points into itself, so the bytes move as they are.
    KelRtcpSubpacket t;
    std::memcpy(static_cast<void *>(&t), a, sizeof t);
    std::memcpy(static_cast<void *>(a), b, sizeof t);
    std::memcpy(static_cast<void *>(b), &t, sizeof t);
}

// Returns the length including the header, or 0 when the subpacket can't be written as it stands.
KelSizeT KelRtcpSubpacketGetNetworkPacketLength(const KelRtcpSubpacket *p) {
    return GetSubpacketFunctionsByType(KelRtcpSubpacketGetType(p)).getLength(p);
}

KelBool KelRtcpSubpacketWrite(const KelRtcpSubpacket *p, KelString *out, KelBool padding) {
    return GetSubpacketFunctionsByType(KelRtcpSubpacketGetType(p)).write(p, out, padding);
}

// Subpackets have no comparison: this and KelRtcpSubpacketLess end in an assertion instead of an
// answer, whatever they are given.
KelBool KelRtcpSubpacketEqual(const KelRtcpSubpacket *, const KelRtcpSubpacket *) {
    KelDoAssert_("KEL_FALSE", __func__, __FILE__, __LINE__);
}
KelBool KelRtcpSubpacketLess(const KelRtcpSubpacket *, const KelRtcpSubpacket *) {
    KelDoAssert_("KEL_FALSE", __func__, __FILE__, __LINE__);
}

// This and the getters below return a pointer into p itself, and assert that the requested record
// is the live one. Assigning a subpacket of another type to p ends the pointer's use, since the
// record behind it is replaced.
KelRtcpSr *KelRtcpSubpacketGetSr(KelRtcpSubpacket *p) {
    KEL_ASSERT(KelRtcpSubpacketGetType(p) == KEL_RTCP_SR);
    return &p->sr;
}
KelRtcpRr *KelRtcpSubpacketGetRr(KelRtcpSubpacket *p) {
    KEL_ASSERT(KelRtcpSubpacketGetType(p) == KEL_RTCP_RR);
    return &p->rr;
}
KelRtcpSdes *KelRtcpSubpacketGetSdes(KelRtcpSubpacket *p) {
    KEL_ASSERT(KelRtcpSubpacketGetType(p) == KEL_RTCP_SDES);
    return &p->sdes;
}
KelRtcpBye *KelRtcpSubpacketGetBye(KelRtcpSubpacket *p) {
    KEL_ASSERT(KelRtcpSubpacketGetType(p) == KEL_RTCP_BYE);
    return &p->bye;
}
KelRtcpApp *KelRtcpSubpacketGetApp(KelRtcpSubpacket *p) {
    KEL_ASSERT(KelRtcpSubpacketGetType(p) == KEL_RTCP_APP);
    return &p->app;
}
KelRtcpRtpfb *KelRtcpSubpacketGetRtpfb(KelRtcpSubpacket *p) {
    KEL_ASSERT(KelRtcpSubpacketGetType(p) == KEL_RTCP_RTPFB);
    return &p->rtpfb;
}
KelRtcpPsfb *KelRtcpSubpacketGetPsfb(KelRtcpSubpacket *p) {
    KEL_ASSERT(KelRtcpSubpacketGetType(p) == KEL_RTCP_PSFB);
    return &p->psfb;
}
KelRtcpUnknown *KelRtcpSubpacketGetUnknown(KelRtcpSubpacket *p) {
    KEL_ASSERT(KelRtcpSubpacketTypeIsUnknown(KelRtcpSubpacketGetType(p)));
    return &p->unk;
}

// ---- packet ----

KelRtcpPacket *KelRtcpPacketConstructDefault(KelRtcpPacket *packet, KelAllocator *allocator) {
    KelVectorConstructDefault(&packet->subpackets, allocator);
    return packet;
}

KelRtcpPacket *KelRtcpPacketConstructCopy(KelRtcpPacket *packet, const KelRtcpPacket *other) {
    return KelVectorConstructCopy(&packet->subpackets, &other->subpackets) ? packet : nullptr;
}

KelRtcpPacket *KelRtcpPacketAssign(KelRtcpPacket *packet, const KelRtcpPacket *other) {
    return KelVectorAssign(&packet->subpackets, &other->subpackets) ? packet : nullptr;
}

void KelRtcpPacketDestruct(KelRtcpPacket *packet) { KelVectorDestruct(&packet->subpackets); }

void KelRtcpPacketReset(KelRtcpPacket *packet) { KelVectorClear(&packet->subpackets); }

KelRtcpPacket *KelRtcpPacketConstructFromSubpackets(KelRtcpPacket *packet, const KelVector_KelRtcpSubpacket *subpackets,
                                                    KelAllocator *allocator) {
    if (allocator == subpackets->allocator) {
        return KelVectorConstructCopy(&packet->subpackets, subpackets) ? packet : nullptr;
    }
    KelRtcpPacketConstructDefault(packet, allocator);
    if (!KelRtcpPacketSetSubpackets(packet, subpackets)) {
        // A failed construction leaves nothing behind, so the caller must not destruct the packet
        // after nullptr.
        KelRtcpPacketDestruct(packet);
        return nullptr;
    }
    return packet;
}

// The check for a leading report comes first, so a list that is empty or starts with something
// else leaves the packet as it was.
KelBool KelRtcpPacketSetSubpackets(KelRtcpPacket *packet, const KelVector_KelRtcpSubpacket *subpackets) {
    return StartsWithReport(subpackets) && KelVectorAssign(&packet->subpackets, subpackets) != nullptr;
}

KelRtcpSubpacket *KelRtcpPacketGetSubpacket(KelRtcpPacket *packet, KelSizeT index) {
    return index < KelVectorSize(&packet->subpackets) ? KelVectorAt(&packet->subpackets, index) : nullptr;
}

// Cuts the packet down to count subpackets. A larger count reserves room but adds no subpackets,
// so the size stays the same.
KelBool KelRtcpPacketSetSubpacketCount(KelRtcpPacket *packet, KelSizeT count) {
    if (count < KelVectorSize(&packet->subpackets)) {
        KelVectorEraseRange(&packet->subpackets, packet->subpackets.begin + count, packet->subpackets.end);
        return true;
    }
    return KelVectorReserve(&packet->subpackets, count);
}

// Replaces an existing subpacket or appends one right behind the last; a gap is refused. With
// three subpackets, index 2 replaces, 3 appends and 4 returns false.
KelBool KelRtcpPacketSetSubpacket(KelRtcpPacket *packet, KelSizeT index, const KelRtcpSubpacket *subpacket) {
    const KelSizeT count = KelVectorSize(&packet->subpackets);
    if (index < count) {
        return KelRtcpSubpacketAssign(KelVectorAt(&packet->subpackets, index), subpacket) != nullptr;
    }
    if (index == count) {
        return KelRtcpPacketAppendSubpacket(packet, subpacket);
    }
    return false;
}

KelBool KelRtcpPacketAppendSubpacket(KelRtcpPacket *packet, const KelRtcpSubpacket *subpacket) {
    return KelVectorPushBack(&packet->subpackets, subpacket);
}

KelBool KelRtcpPacketAppendSubpackets(KelRtcpPacket *packet, const KelRtcpSubpacket *first,
                                      const KelRtcpSubpacket *last) {
    return KelVectorInsertRange(&packet->subpackets, packet->subpackets.end, first, last);
}

// On failure the half-filled packet is destructed here, so after nullptr the caller has nothing to
// clean up.
KelRtcpPacket *KelRtcpPacketConstructFromNetworkPacket(KelRtcpPacket *packet, const KelString *bytes,
                                                       KelAllocator *allocator) {
    KelRtcpPacketConstructDefault(packet, allocator);
    if (!KelRtcpPacketParseNetworkPacket(packet, bytes)) {
        KelRtcpPacketDestruct(packet);
        return nullptr;
    }
    return packet;
}

// Parses a datagram into a constructed packet, reusing its subpackets in place to save
// allocations. index is the next slot to fill and offset the next header. On false the packet is
// still valid to destruct or reset, but it may hold new subpackets followed by earlier ones.
KelBool KelRtcpPacketParseNetworkPacket(KelRtcpPacket *packet, const KelString *bytes) {
    const KelSizeT total = bytes->length;
    if (total == 0) {
        return false;
    }
    const KelUint8 *data = reinterpret_cast<const KelUint8 *>(KelStringGetCStr(bytes));
    KelAllocator *allocator = KelRtcpPacketGetAllocator(packet);
    KelSizeT offset = 0;
    KelSizeT index = 0;
    KelBool ok = true;
    while (offset < total) {
        // There must be room for a header, and its top two bits must give version 2.
        if (total - offset < 4 || (data[offset] & 0xC0) != 0x80) {
            ok = false;
            break;
        }
        // The length field counts 32-bit words minus one, which is exactly the body without the
        // four header bytes. An RR with one report block at offset 0 has words 7, so begin is 4
        // and end is 32.
        const KelSizeT words = static_cast<KelSizeT>(data[offset + 2]) << 8 | data[offset + 3];
        const KelSizeT begin = offset + 4;
        const KelSizeT end = begin + 4 * words;
        if (end > total) {
            ok = false;
            break;
        }
        const KelUint type = data[offset + 1];
        // The low five bits mean different things by type: a number of blocks, chunks or sources,
        // or the format of a feedback message.
        const KelUint count = data[offset] & 0x1F;
        const KelBool padding = (data[offset] & 0x20) != 0;
        const Row &row = GetSubpacketFunctionsByType(type);
        // A body of 12 bytes holds a single pair and takes the ordinary path through the feedback
        // row; longer ones are split.
        if (type == KEL_RTCP_RTPFB && count == KEL_RTCP_RTPFB_NACK && end - begin > 12) {
            // A generic NACK may carry several PID/BLP pairs; each becomes a
            // NACK record of its own.
            ok = PlaceNackRecords(packet, &index, data + begin, end - begin);
        } else if (index < KelVectorSize(&packet->subpackets)) {
            KelRtcpSubpacket *p = KelVectorAt(&packet->subpackets, index);
            if (SubpacketTypesAreEquivalent(KelRtcpSubpacketGetType(p), type)) {
                ok = row.assignFromBuffer(p, bytes, begin, end, type, count);
            } else {
                // A record of another kind can't be assigned over, so it is destructed and the new
                // one is built in its place. The construct functions leave a live record even when
                // parsing fails, which keeps the vector element fit for its later destruction.
                KelRtcpSubpacketDestruct(p);
                ok = row.constructFromBuffer(p, bytes, begin, end, type, count, allocator);
            }
        } else {
            KelRtcpSubpacket scratch;
            ok = row.constructFromBuffer(&scratch, bytes, begin, end, type, count, allocator) &&
                 KelVectorPushBack(&packet->subpackets, &scratch);
            // The vector has its own copy by now. The scratch record is destructed after a failure
            // too, which relies on constructFromBuffer having constructed it before it started to
            // parse.
            KelRtcpSubpacketDestruct(&scratch);
        }
        if (!ok) {
            break;
        }
        // PlaceNackRecords has already moved index past its records, so the same condition is
        // repeated here to keep from counting them twice.
        if (!(type == KEL_RTCP_RTPFB && count == KEL_RTCP_RTPFB_NACK && end - begin > 12)) {
            ++index;
        }
        if (padding) {
            // The padding ends the datagram; its last byte counts the padding.
            if (end >= total || end + data[total - 1] != total) {
                ok = false;
            }
            break;
        }
        offset = end;
    }
    // Drops the subpackets left over from an earlier, longer parse. Without this they would appear
    // to belong to the new datagram.
    if (ok && index < KelVectorSize(&packet->subpackets)) {
        KelRtcpPacketSetSubpacketCount(packet, index);
    }
    return ok;
}

// Sums the lengths of the subpackets. It returns 0 when the packet doesn't start with a report or
// when any subpacket can't be written, so 0 is a refusal and not a size.
KelSizeT KelRtcpPacketGetNetworkPacketLength(const KelRtcpPacket *packet) {
    if (!StartsWithReport(&packet->subpackets)) {
        return 0;
    }
    KelSizeT total = 0;
    for (const KelRtcpSubpacket *p = packet->subpackets.begin; p != packet->subpackets.end; ++p) {
        const KelSizeT n = KelRtcpSubpacketGetNetworkPacketLength(p);
        if (n == 0) {
            return 0;
        }
        total += n;
    }
    return total;
}

// Writes the whole packet without padding. out is emptied first, so on false it holds at most the
// start of this packet and nothing from before.
KelBool KelRtcpPacketGetNetworkPacket(const KelRtcpPacket *packet, KelString *out) {
    KelStringAssignCStrLen(out, "", 0);
    if (!StartsWithReport(&packet->subpackets)) {
        return false;
    }
    const KelSizeT total = KelRtcpPacketGetNetworkPacketLength(packet);
    // The total just serves to reserve the room once. A total of 0 doesn't stop here; the writers
    // below decide whether each subpacket can be written.
    if (total != 0 && !KelStringReserve(out, total)) {
        return false;
    }
    for (const KelRtcpSubpacket *p = packet->subpackets.begin; p != packet->subpackets.end; ++p) {
        if (!KelRtcpSubpacketWrite(p, out, false)) {
            return false;
        }
    }
    return true;
}

// Writes as many subpackets from first on as fit into maxSize, after an optional prefix that is
// repeated in front. On success *next is the first one not written, so a caller can pass it as
// first until it equals the number of subpackets. On false *next is untouched.
KelBool KelRtcpPacketGetPartialNetworkPacket(const KelRtcpPacket *packet, KelString *out, KelSizeT first,
                                             KelSizeT maxSize, const KelRtcpPacket *prefix, KelSizeT *next) {
    const KelSizeT count = KelVectorSize(&packet->subpackets);
    if (first >= count) {
        return false;
    }
    KelStringAssignCStrLen(out, "", 0);
    if (prefix != nullptr && !KelVectorEmpty(&prefix->subpackets)) {
        // The output has to open with a report. With a prefix, its first subpacket must be one;
        // without a prefix, the subpacket at first must be, so going on from the middle of a
        // packet usually needs a prefix.
        if (!StartsWithReport(&prefix->subpackets)) {
            return false;
        }
        for (const KelRtcpSubpacket *p = prefix->subpackets.begin; p != prefix->subpackets.end; ++p) {
            if (KelRtcpSubpacketGetNetworkPacketLength(p) == 0 || !KelRtcpSubpacketWrite(p, out, false)) {
                return false;
            }
        }
    } else {
        const KelUint32 t = KelRtcpSubpacketGetType(packet->subpackets.begin + first);
        if (t != KEL_RTCP_SR && t != KEL_RTCP_RR) {
            return false;
        }
    }
    const KelSizeT prefixLength = out->length;
    KelSizeT i = first;
    for (; i < count; ++i) {
        const KelRtcpSubpacket *p = packet->subpackets.begin + i;
        const KelSizeT n = KelRtcpSubpacketGetNetworkPacketLength(p);
        if (n == 0) {
            return false;
        }
        // out already contains the prefix, so the prefix counts towards maxSize. With a limit of
        // 100, a prefix of 8 and subpackets of 60 and 40 bytes, the first brings out to 68 and the
        // second would make 108, so it is left for the next call.
        if (out->length + n > maxSize) {
            // The first subpacket is written even when it is too big, because *next would
            // otherwise equal first and a caller looping on it would make no progress. The output
            // may therefore exceed maxSize.
            if (i == first) {
                KEL_LOG_WARNING(kelRtcpLogCategory,
                                "Partial network packet must violate maxSize %lu: first subpacket %lu (type %u) is "
                                "%lu bytes (after %lu byte prefix)",
                                static_cast<unsigned long>(maxSize), static_cast<unsigned long>(first),
                                static_cast<unsigned>(KelRtcpSubpacketGetType(p)), static_cast<unsigned long>(n),
                                static_cast<unsigned long>(prefixLength));
                if (!KelRtcpSubpacketWrite(p, out, false)) {
                    return false;
                }
                // The break below skips the loop's own increment, so the subpacket just written is
                // counted here.
                ++i;
            }
            break;
        }
        if (!KelRtcpSubpacketWrite(p, out, false)) {
            return false;
        }
    }
    *next = i;
    return true;
}
