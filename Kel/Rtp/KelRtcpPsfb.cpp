/*
 * Parses, writes, measures, copies and destroys RTCP payload-specific feedback messages, with one
 * set of functions per FMT. An Ops set supplies copying, assignment and destruction for a record;
 * the Length, Write and FromBuffer functions supply its wire form, and MakeRow joins the two into
 * a row of psfb_table. PsfbTraits tells the shared Dispatch template how to find the row: by the
 * record's fmt, or by the header's count field when bytes are parsed. All of this leans on the
 * union's common member, whose type and fmt say which record is live, so every constructor sets
 * them. Parsers receive the body that follows the four-byte RTCP header, while lengths include
 * that header.
 */
#include "Kel/Os/KelLog.h"
#include "Kel/Rtp/KelRtcpFeedback.h"
#include "Kel/Rtp/KelRtcpFeedbackOps.h"
#include "Kel/Rtp/KelRtp.h"

using U = KelRtcpPsfb;
using Row = KelRtcpFunctions_<U>;

namespace {

// Takes the caller's function name so that the assertion names the comparison that was called.
// Being noreturn, it lets those KelBool functions end without a return value, which holds only as
// long as KelDoAssert_ does not come back.
[[noreturn]] void NotComparable(const char *function) { KelDoAssert_("KEL_FALSE", function, __FILE__, __LINE__); }

// Guards access to a union member: the records share only their leading fields, so reading through
// the member of another FMT would take its bytes for the wrong vector or string.
void CheckPsfbType(const U *p, KelUint32 fmt) {
    KEL_ASSERT(p->common.type == KEL_RTCP_PSFB);
    KEL_ASSERT(p->common.fmt == fmt);
}
// The PLI to TSTA parsers call this as their last step, once every byte has been accepted.
void SetCommon(U *p, KelUint32 fmt) {
    p->common.type = KEL_RTCP_PSFB;
    p->common.fmt = fmt;
}
// Consumes the first eight bytes of the body. The sender is stored before the media source is
// read, so a failure can leave the record with a new sender and an old media source.
KelBool ReadSsrcs(KelByteReader *r, U *p) {
    return KelByteReaderReadU32(r, &p->common.sender) && KelByteReaderReadU32(r, &p->common.mediaSource);
}
// Writes the 12 bytes common to these messages: four of header, four of sender, four of media
// source. The length is that of the whole subpacket in bytes, header included. The media source is
// a parameter because TSTR writes zero in place of the stored value. A false result does not take
// back bytes already appended to out.
KelBool WriteHead(const U *p, KelString *out, KelBool padding, KelUint fmt, KelSizeT length, KelUint32 media) {
    return KelRtcpWriteSubpacketHeader_(padding, out, fmt, KEL_RTCP_PSFB, length) &&
           KelRtcpAppendU32_(out, p->common.sender) && KelRtcpAppendU32_(out, media);
}
// Takes separate pointers because it serves records of different types. The vector or string of
// the record is not touched and has to be constructed by the caller.
void InitCommon(KelUint32 *type, KelUint32 *fmt, KelUint32 *sender, KelUint32 *media, KelUint32 f) {
    *type = KEL_RTCP_PSFB;
    *fmt = f;
    *sender = 0;
    *media = 0;
}
// Copies the leading fields only; the caller must still assign whatever vector or string the
// record owns.
template <typename R>
void CopyCommon(R *r, const R *o) {
    r->type = o->type;
    r->fmt = o->fmt;
    r->sender = o->sender;
    r->mediaSource = o->mediaSource;
}

// ---- PLI ----

using PliOps = KelRtcpPlainOps_<U, KelRtcpPsfbPli, &U::pli>;
// Header, sender and media source: a PLI has no further content.
KelSizeT PliLength(const U *) { return 12; }
KelBool PliWrite(const U *p, KelString *out, KelBool padding) {
    CheckPsfbType(p, KEL_RTCP_PSFB_PLI);
    return WriteHead(p, out, padding, KEL_RTCP_PSFB_PLI, 12, p->common.mediaSource);
}
KelBool PliAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_PSFB);
    KEL_ASSERT(count == KEL_RTCP_PSFB_PLI);
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    // The two SSRCs must fill the body exactly, so eight bytes pass and twelve are refused as
    // malformed.
    if (!ReadSsrcs(&r, p) || r.pos != end) {
        return false;
    }
    SetCommon(p, KEL_RTCP_PSFB_PLI);
    return true;
}
// The record has to be constructed before the parse, since the assign function works on a live
// record. It owns no memory, so the allocator goes unused.
KelBool PliConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                               KelAllocator *) {
    KelRtcpPsfbPliConstructDefault(&p->pli);
    return PliAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- SLI ----

KelRtcpPsfbSli *SliAssignRecord(KelRtcpPsfbSli *s, const KelRtcpPsfbSli *o) {
    CopyCommon(s, o);
    // Null reports a failed copy of the items; by then the common fields already hold the new
    // values.
    return KelVectorAssign(&s->items, &o->items) ? s : nullptr;
}
void SliDestroy(KelRtcpPsfbSli *s) { KelVectorDestruct(&s->items); }
KelAllocator *SliAllocator(const KelRtcpPsfbSli *s) { return s->items.allocator; }
using SliOps = KelRtcpOwningOps_<U, KelRtcpPsfbSli, &U::sli, KelRtcpPsfbSliConstructDefault, SliAssignRecord,
                                 SliDestroy, SliAllocator>;
// Each item takes four bytes, so three items make 12 + 12 = 24. Unlike FIR, TSTR and TSTA, an SLI
// without items can be both written and read.
KelSizeT SliLength(const U *p) { return 12 + 4 * KelVectorSize(&p->sli.items); }
KelBool SliWrite(const U *p, KelString *out, KelBool padding) {
    CheckPsfbType(p, KEL_RTCP_PSFB_SLI);
    if (!WriteHead(p, out, padding, KEL_RTCP_PSFB_SLI, SliLength(p), p->common.mediaSource)) {
        return false;
    }
    for (const KelRtcpPsfbSliItem *i = p->sli.items.begin; i != p->sli.items.end; ++i) {
        // Packs 13 bits of first macroblock, 13 bits of count and 6 bits of picture id into 32
        // bits, high bits first; the casts drop what belongs to a neighbouring byte. With first
        // 100, count 5 and picture 3 the bytes are 3, 32, 1 and 67.
        const KelUint8 bytes[4] = {
            static_cast<KelUint8>(i->firstLostMblock >> 5),
            static_cast<KelUint8>((i->firstLostMblock << 3) | ((i->numLostMblocks >> 10) & 7)),
            static_cast<KelUint8>(i->numLostMblocks >> 2),
            static_cast<KelUint8>((i->numLostMblocks << 6) | (i->pictureId & 0x3F)),
        };
        if (!KelRtcpAppendBytes_(out, bytes, 4)) {
            return false;
        }
    }
    return true;
}
KelBool SliAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_PSFB);
    KEL_ASSERT(count == KEL_RTCP_PSFB_SLI);
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    if (!ReadSsrcs(&r, p)) {
        return false;
    }
    // Clearing first lets a reused record take the new items without keeping the old ones. If a
    // later step fails, the items read so far stay in the vector.
    KelVectorClear(&p->sli.items);
    while (r.pos < end) {
        // Makes the direct indexing of q[0] to q[3] below valid, and turns a tail of one to three
        // bytes into a failure.
        if (!KelByteReaderHas(&r, 4)) {
            return false;
        }
        const KelUint8 *q = r.bytes + r.pos;
        KelRtcpPsfbSliItem item;
        // Undoes the packing in SliWrite: bytes 3, 32, 1, 67 give 3 * 32 + 4 = 100 here, then 0 +
        // 4 + 1 = 5 for the count and 67 & 63 = 3 for the picture id.
        item.firstLostMblock = static_cast<KelUint16>(q[0] * 32 + (q[1] >> 3));
        item.numLostMblocks = static_cast<KelUint16>((q[1] & 7) * 1024 + q[2] * 4 + (q[3] >> 6));
        item.pictureId = q[3] & 0x3F;
        r.pos += 4;
        if (!KelVectorPushBack(&p->sli.items, &item)) {
            return false;
        }
    }
    SetCommon(p, KEL_RTCP_PSFB_SLI);
    return true;
}
// The vector must exist before SliAssignFromBuffer clears it. When the parse fails the record
// stays constructed; nothing is destructed here.
KelBool SliConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                               KelAllocator *a) {
    KelRtcpPsfbSliConstructDefault(&p->sli, a);
    return SliAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- RPSI ----

KelRtcpPsfbRpsi *RpsiAssignRecord(KelRtcpPsfbRpsi *r, const KelRtcpPsfbRpsi *o) {
    CopyCommon(r, o);
    r->unusedBits = o->unusedBits;
    r->pt = o->pt;
    return KelStringAssign(&r->rpsi, &o->rpsi) ? r : nullptr;
}
void RpsiDestroy(KelRtcpPsfbRpsi *r) { KelStringDestruct(&r->rpsi); }
KelAllocator *RpsiAllocator(const KelRtcpPsfbRpsi *r) { return r->rpsi.allocator; }
using RpsiOps = KelRtcpOwningOps_<U, KelRtcpPsfbRpsi, &U::rpsi, KelRtcpPsfbRpsiConstructDefault, RpsiAssignRecord,
                                  RpsiDestroy, RpsiAllocator>;
// Zero bytes needed to end on a 32-bit boundary. The 2 stands for the PB and payload type bytes
// ahead of the bit string: 5 bytes give (5 + 2) % 4 = 3, so one fill byte, while 6 bytes need
// none.
KelSizeT RpsiFill(const U *p) {
    const KelSizeT rest = (p->rpsi.rpsi.length + 2) % 4;
    return rest == 0 ? 0 : 4 - rest;
}
// The 14 is the 12-byte head plus the PB and payload type bytes. A 5-byte bit string gives 14 + 5
// + 1 = 20.
KelSizeT RpsiLength(const U *p) { return 14 + p->rpsi.rpsi.length + RpsiFill(p); }
KelBool RpsiWrite(const U *p, KelString *out, KelBool padding) {
    CheckPsfbType(p, KEL_RTCP_PSFB_RPSI);
    const KelSizeT n = p->rpsi.rpsi.length;
    const KelSizeT fill = RpsiFill(p);
    // PB counts the fill bytes too. An empty bit string read from the wire
    // holds its whole PB; its fill is written anew, so only the bits within a
    // byte are kept from it (else the bytes would not read back).
    const KelUint8 pb = static_cast<KelUint8>(n > 0 ? p->rpsi.unusedBits + 8 * fill : p->rpsi.unusedBits % 8 + 8 * fill);
    // The order is fixed by the wire format: PB, payload type, bit string, fill. With a 5-byte
    // string and 3 unused bits, PB is 3 + 8 * 1 = 11. The mask keeps the top bit of the payload
    // type byte zero.
    return WriteHead(p, out, padding, KEL_RTCP_PSFB_RPSI, RpsiLength(p), p->common.mediaSource) &&
           KelRtcpAppendU8_(out, pb) && KelRtcpAppendU8_(out, p->rpsi.pt & 0x7F) &&
           KelStringAppend(out, &p->rpsi.rpsi) && KelRtcpAppendZeros_(out, fill);
}
KelBool RpsiAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_PSFB);
    KEL_ASSERT(count == KEL_RTCP_PSFB_RPSI);
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    KelUint8 pb = 0, ptByte = 0;
    if (!ReadSsrcs(&r, p) || !KelByteReaderReadU8(&r, &pb) || !KelByteReaderReadU8(&r, &ptByte)) {
        return false;
    }
    // PB counts unused bits at the end of the message; whole bytes of it are cut off here and the
    // remainder is kept as unusedBits. A PB of 11 means one byte dropped and 3 bits unused in the
    // last byte kept.
    const KelSizeT paddingBytes = pb / 8;
    // Without the first test the unsigned subtraction for bits would wrap when PB claims more
    // bytes than remain. The second makes sure that the reader covers the range up to end, from
    // which bits is computed.
    if (r.pos + paddingBytes > end || r.end != end) {
        return false;
    }
    p->rpsi.pt = ptByte & 0x7F;
    // Despite its name this counts bytes. In a 16-byte body, 10 are consumed by now, so a PB of 11
    // leaves 16 - 10 - 1 = 5.
    const KelSizeT bits = end - r.pos - paddingBytes;
    if (bits == 0) {
        // Nothing but padding follows, so the whole PB is kept, for example 16 for two fill bytes.
        // RpsiWrite reduces it modulo 8 before adding its own fill, which gives 16 again.
        p->rpsi.unusedBits = pb;
        KelStringAssignCStrLen(&p->rpsi.rpsi, "", 0);
    } else {
        p->rpsi.unusedBits = pb % 8;
        if (!KelStringAssignCStrLen(&p->rpsi.rpsi, reinterpret_cast<const char *>(r.bytes + r.pos), bits)) {
            return false;
        }
    }
    SetCommon(p, KEL_RTCP_PSFB_RPSI);
    return true;
}
KelBool RpsiConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                                KelAllocator *a) {
    KelRtcpPsfbRpsiConstructDefault(&p->rpsi, a);
    return RpsiAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- FIR ----

KelRtcpPsfbFir *FirAssignRecord(KelRtcpPsfbFir *f, const KelRtcpPsfbFir *o) {
    CopyCommon(f, o);
    return KelVectorAssign(&f->fci, &o->fci) ? f : nullptr;
}
void FirDestroy(KelRtcpPsfbFir *f) { KelVectorDestruct(&f->fci); }
KelAllocator *FirAllocator(const KelRtcpPsfbFir *f) { return f->fci.allocator; }
using FirOps = KelRtcpOwningOps_<U, KelRtcpPsfbFir, &U::fir, KelRtcpPsfbFirConstructDefault, FirAssignRecord,
                                 FirDestroy, FirAllocator>;
// An entry is eight bytes: SSRC, sequence number and three reserved bytes. Two entries make 12 +
// 16 = 28.
KelSizeT FirLength(const U *p) { return 12 + 8 * KelVectorSize(&p->fir.fci); }
KelBool FirWrite(const U *p, KelString *out, KelBool padding) {
    CheckPsfbType(p, KEL_RTCP_PSFB_FIR);
    // A FIR must carry at least one entry. The emptiness test comes after the head is written, so
    // out has already grown when an empty message is refused.
    if (!WriteHead(p, out, padding, KEL_RTCP_PSFB_FIR, FirLength(p), p->common.mediaSource) ||
        KelVectorEmpty(&p->fir.fci)) {
        return false;
    }
    for (const KelRtcpPsfbFirEntry *e = p->fir.fci.begin; e != p->fir.fci.end; ++e) {
        if (!KelRtcpAppendU32_(out, e->ssrc) || !KelRtcpAppendU8_(out, e->sequenceNumber) ||
            !KelRtcpAppendZeros_(out, 3)) {
            return false;
        }
    }
    return true;
}
KelBool FirAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_PSFB);
    KEL_ASSERT(count == KEL_RTCP_PSFB_FIR);
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    // A body that ends right after the SSRCs has no entry and is refused, matching the rule in
    // FirWrite.
    if (!ReadSsrcs(&r, p) || r.pos >= end) {
        return false;
    }
    KelVectorClear(&p->fir.fci);
    while (r.pos < end) {
        // Covers the whole entry, which is why the result of the next read is ignored and the
        // sequence number is indexed directly.
        if (!KelByteReaderHas(&r, 8)) {
            return false;
        }
        KelRtcpPsfbFirEntry e;
        KelByteReaderReadU32(&r, &e.ssrc);
        e.sequenceNumber = r.bytes[r.pos];
        // Steps over the sequence number and the three reserved bytes, whose values are ignored.
        r.pos += 4;
        if (!KelVectorPushBack(&p->fir.fci, &e)) {
            return false;
        }
    }
    SetCommon(p, KEL_RTCP_PSFB_FIR);
    return true;
}
KelBool FirConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                               KelAllocator *a) {
    KelRtcpPsfbFirConstructDefault(&p->fir, a);
    return FirAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- TSTR and TSTA ----

KelRtcpPsfbTstr *TstrAssignRecord(KelRtcpPsfbTstr *t, const KelRtcpPsfbTstr *o) {
    // Serves TSTR and TSTA alike, as both use the same record layout. The fmt copied by CopyCommon
    // is what keeps them apart.
    CopyCommon(t, o);
    return KelVectorAssign(&t->fci, &o->fci) ? t : nullptr;
}
void TstrDestroy(KelRtcpPsfbTstr *t) { KelVectorDestruct(&t->fci); }
KelAllocator *TstrAllocator(const KelRtcpPsfbTstr *t) { return t->fci.allocator; }
using TstrOps = KelRtcpOwningOps_<U, KelRtcpPsfbTstr, &U::tstr, KelRtcpPsfbTstrConstructDefault, TstrAssignRecord,
                                  TstrDestroy, TstrAllocator>;
using TstaOps = KelRtcpOwningOps_<U, KelRtcpPsfbTsta, &U::tsta, KelRtcpPsfbTstaConstructDefault, TstrAssignRecord,
                                  TstrDestroy, TstrAllocator>;
// Also the length function in the TSTA row; reading through the tstr member works because of the
// shared layout.
KelSizeT TstrLength(const U *p) { return 12 + 8 * KelVectorSize(&p->tstr.fci); }
// Shared writer for both messages; fmt must match the record's own, and it also selects the media
// source rule. An empty list of entries is refused, though only after the head has been appended.
KelBool TstWrite(const U *p, KelString *out, KelBool padding, KelUint32 fmt) {
    CheckPsfbType(p, fmt);
    // TSTR names its targets in the entries, so its media source field goes out as zero whatever
    // the record holds.
    const KelUint32 media = fmt == KEL_RTCP_PSFB_TSTR ? 0 : p->common.mediaSource;
    if (!WriteHead(p, out, padding, fmt, TstrLength(p), media) || KelVectorEmpty(&p->tstr.fci)) {
        return false;
    }
    for (const KelRtcpPsfbTstrEntry *e = p->tstr.fci.begin; e != p->tstr.fci.end; ++e) {
        if (!KelRtcpAppendU32_(out, e->ssrc) || !KelRtcpAppendU8_(out, e->sequenceNumber) ||
            !KelRtcpAppendZeros_(out, 2) || !KelRtcpAppendU8_(out, e->index)) {
            return false;
        }
    }
    return true;
}
KelBool TstrWrite(const U *p, KelString *out, KelBool padding) { return TstWrite(p, out, padding, KEL_RTCP_PSFB_TSTR); }
KelBool TstaWrite(const U *p, KelString *out, KelBool padding) { return TstWrite(p, out, padding, KEL_RTCP_PSFB_TSTA); }
KelBool TstRead(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint32 fmt) {
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    if (!ReadSsrcs(&r, p)) {
        return false;
    }
    // Only worth a warning: the message is still accepted and the value is kept in the record, but
    // TstWrite would send zero.
    if (fmt == KEL_RTCP_PSFB_TSTR && p->common.mediaSource != 0) {
        KEL_LOG_WARNING(kelRtcpFeedbackLogCategory, "Non-zero SSRC of media source in RTCP TSTR message");
    }
    // As with FIR, at least one entry is required.
    if (r.pos >= end) {
        return false;
    }
    KelVectorClear(&p->tstr.fci);
    while (r.pos < end) {
        if (!KelByteReaderHas(&r, 8)) {
            return false;
        }
        KelRtcpPsfbTstrEntry e;
        KelByteReaderReadU32(&r, &e.ssrc);
        e.sequenceNumber = r.bytes[r.pos];
        // The index sits in the low five bits of the entry's last byte, after two reserved bytes.
        // The mask discards the upper three bits, so 0xE5 is read as 5.
        e.index = r.bytes[r.pos + 3] & 0x1F;
        r.pos += 4;
        if (!KelVectorPushBack(&p->tstr.fci, &e)) {
            return false;
        }
    }
    // The shared reader stores the FMT it was called for, since the entries themselves do not tell
    // TSTR from TSTA.
    SetCommon(p, fmt);
    return true;
}
KelBool TstrAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_PSFB);
    KEL_ASSERT(count == KEL_RTCP_PSFB_TSTR);
    return TstRead(p, b, begin, end, KEL_RTCP_PSFB_TSTR);
}
KelBool TstaAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_PSFB);
    KEL_ASSERT(count == KEL_RTCP_PSFB_TSTA);
    return TstRead(p, b, begin, end, KEL_RTCP_PSFB_TSTA);
}
KelBool TstrConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                                KelAllocator *a) {
    KelRtcpPsfbTstrConstructDefault(&p->tstr, a);
    return TstrAssignFromBuffer(p, b, begin, end, pt, count);
}
// Constructs through the TSTA constructor so that fmt is right even when the parse then fails.
KelBool TstaConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                                KelAllocator *a) {
    KelRtcpPsfbTstaConstructDefault(&p->tsta, a);
    return TstaAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- AFB, forwarded to the application-layer table ----

KelRtcpPsfbAfb *AfbOf(U *p) { return &p->afb; }
const KelRtcpPsfbAfb *AfbOf(const U *p) { return &p->afb; }
// Only the source is checked, because p is still raw memory. The application-layer table returns
// its own record, so the result is turned back into the union pointer, with null kept for failure.
U *AfbConstructCopyAllocator(U *p, const U *o, KelAllocator *a) {
    CheckPsfbType(o, KEL_RTCP_PSFB_AFB);
    return kelRtcpPsfbAfbFunctions_.constructCopyAllocator(AfbOf(p), AfbOf(o), a) ? p : nullptr;
}
void AfbDestructWrap(U *p) {
    CheckPsfbType(p, KEL_RTCP_PSFB_AFB);
    kelRtcpPsfbAfbFunctions_.destruct(AfbOf(p));
}
U *AfbAssignWrap(U *p, const U *o) {
    CheckPsfbType(p, KEL_RTCP_PSFB_AFB);
    CheckPsfbType(o, KEL_RTCP_PSFB_AFB);
    return kelRtcpPsfbAfbFunctions_.assign(AfbOf(p), AfbOf(o)) ? p : nullptr;
}
KelAllocator *AfbGetAllocatorWrap(const U *p) { return kelRtcpPsfbAfbFunctions_.getAllocator(AfbOf(p)); }
KelBool AfbWritePacket(const U *p, KelString *out, KelBool padding) {
    CheckPsfbType(p, KEL_RTCP_PSFB_AFB);
    return kelRtcpPsfbAfbFunctions_.write(AfbOf(p), out, padding);
}
KelSizeT AfbGetPacketLength(const U *p) { return kelRtcpPsfbAfbFunctions_.getLength(AfbOf(p)); }
// No type check here: p is not constructed yet, and the forwarded function has to set its leading
// fields.
KelBool AfbConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                               KelAllocator *a) {
    return kelRtcpPsfbAfbFunctions_.constructFromBuffer(AfbOf(p), b, begin, end, pt, count, a);
}
// Needs a record that already is an AFB, unlike the PLI to TSTA functions, which set type and fmt
// themselves.
KelBool AfbAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    CheckPsfbType(p, KEL_RTCP_PSFB_AFB);
    return kelRtcpPsfbAfbFunctions_.assignFromBuffer(AfbOf(p), b, begin, end, pt, count);
}

// ---- unknown FMTs ----

using UnknownFeedback = KelRtcpUnknownFeedback_<U, KelRtcpPsfbUnknown, KEL_RTCP_PSFB,
                                               KelRtcpPsfbFeedbackMessageIsUnknown,
                                               KelRtcpPsfbUnknownConstructDefault>;

// Fixes the union type, so that each table row names only its Ops set and its four wire functions.
template <typename Ops>
constexpr auto MakeRow = KelRtcpMakeRow_<U, Ops>;

// Fills the positions of FMTs that have no functions. Its pointers are null, so nothing may be
// called through it.
const Row emptyRow = {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// One row per FMT 1 to 15; 7 to 14 are empty.
const Row psfb_table[15] = {
    MakeRow<PliOps>(KEL_RTCP_PSFB_PLI, PliWrite, PliLength, PliConstructFromBuffer, PliAssignFromBuffer),
    MakeRow<SliOps>(KEL_RTCP_PSFB_SLI, SliWrite, SliLength, SliConstructFromBuffer, SliAssignFromBuffer),
    MakeRow<RpsiOps>(KEL_RTCP_PSFB_RPSI, RpsiWrite, RpsiLength, RpsiConstructFromBuffer, RpsiAssignFromBuffer),
    MakeRow<FirOps>(KEL_RTCP_PSFB_FIR, FirWrite, FirLength, FirConstructFromBuffer, FirAssignFromBuffer),
    MakeRow<TstrOps>(KEL_RTCP_PSFB_TSTR, TstrWrite, TstrLength, TstrConstructFromBuffer, TstrAssignFromBuffer),
    MakeRow<TstaOps>(KEL_RTCP_PSFB_TSTA, TstaWrite, TstrLength, TstaConstructFromBuffer, TstaAssignFromBuffer),
    emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow,
    {KEL_RTCP_PSFB_AFB, AfbConstructCopyAllocator, AfbDestructWrap, AfbAssignWrap, AfbGetAllocatorWrap,
     AfbWritePacket, AfbGetPacketLength, AfbConstructFromBuffer, AfbAssignFromBuffer},
};

// One row serves all unknown FMTs. It stands outside the table because the table is laid out by
// FMT.
const Row unknown_psfb_funcs = UnknownFeedback::MakeRow();

// Connects this packet type to the generic feedback dispatcher. A new FMT needs its table row and
// KelRtcpPsfbFeedbackMessageIsUnknown to agree, because that predicate is consulted whenever a row
// is chosen.
struct PsfbTraits {
    using Record = U;
    static constexpr KelUint kPacketType = KEL_RTCP_PSFB;
    static KelUint32 Key(const U *p) { return p->common.fmt; }
    static KelBool IsUnknown(KelUint32 fmt) { return KelRtcpPsfbFeedbackMessageIsUnknown(fmt); }
    static const Row &RowOf(KelUint32 fmt) {
        return KelRtcpFeedbackRow_(psfb_table, unknown_psfb_funcs, IsUnknown(fmt), fmt);
    }
    static void CheckRecord(const U *p) { KEL_ASSERT(p->common.type == KEL_RTCP_PSFB); }
    // Reusing a record for new bytes requires it to be a payload-specific message already; the FMT
    // is not compared here.
    static void CheckAssignFromBuffer(const U *p, KelUint pt) {
        KEL_ASSERT(p->common.type == KEL_RTCP_PSFB);
        KEL_ASSERT(pt == KEL_RTCP_PSFB);
    }
    // The header's count field alone identifies the message, so the body bytes are ignored when a
    // parser is chosen.
    static KelUint32 BufferKey(const KelString *, KelSizeT, KelSizeT, KelUint count) {
        return static_cast<KelUint8>(count);
    }
    static KelUint ForwardedCount(KelUint count) { return static_cast<KelUint8>(count); }
};
using Dispatch = KelRtcpFeedbackDispatch_<PsfbTraits>;

}  // namespace

// The single entry for this packet type as a whole; the choice by FMT happens behind it, inside
// Dispatch.
const KelRtcpFunctions_<KelRtcpPsfb> kelRtcpPsfbFunctions_ = Dispatch::MakeFunctions(KEL_RTCP_PSFB);

// ---- dispatch ----

KelRtcpPsfb *KelRtcpPsfbConstructCopy(KelRtcpPsfb *r, const KelRtcpPsfb *other) {
    return Dispatch::ConstructCopy(r, other);
}
KelRtcpPsfb *KelRtcpPsfbConstructCopyAllocator(KelRtcpPsfb *r, const KelRtcpPsfb *other, KelAllocator *a) {
    return Dispatch::ConstructCopyAllocator(r, other, a);
}
void KelRtcpPsfbDestruct(KelRtcpPsfb *r) { Dispatch::Destruct(r); }
KelAllocator *KelRtcpPsfbGetAllocator(const KelRtcpPsfb *r) { return Dispatch::GetAllocator(r); }
KelRtcpPsfb *KelRtcpPsfbAssign(KelRtcpPsfb *r, const KelRtcpPsfb *other) { return Dispatch::Assign(r, other); }

// Each view asserts the FMT and returns a pointer into r itself, so it stays usable only while r
// holds that same message.
#define KEL_RTCP_PSFB_VIEW(Name, Record, member, FMT)                  \
    Record *KelRtcpPsfbGet##Name(KelRtcpPsfb *r) {                     \
        KEL_ASSERT(KelRtcpPsfbGetFeedbackMessageType(r) == FMT);       \
        return &r->member;                                             \
    }
KEL_RTCP_PSFB_VIEW(Pli, KelRtcpPsfbPli, pli, KEL_RTCP_PSFB_PLI)
KEL_RTCP_PSFB_VIEW(Sli, KelRtcpPsfbSli, sli, KEL_RTCP_PSFB_SLI)
KEL_RTCP_PSFB_VIEW(Rpsi, KelRtcpPsfbRpsi, rpsi, KEL_RTCP_PSFB_RPSI)
KEL_RTCP_PSFB_VIEW(Fir, KelRtcpPsfbFir, fir, KEL_RTCP_PSFB_FIR)
KEL_RTCP_PSFB_VIEW(Tstr, KelRtcpPsfbTstr, tstr, KEL_RTCP_PSFB_TSTR)
KEL_RTCP_PSFB_VIEW(Tsta, KelRtcpPsfbTsta, tsta, KEL_RTCP_PSFB_TSTA)
KEL_RTCP_PSFB_VIEW(Afb, KelRtcpPsfbAfb, afb, KEL_RTCP_PSFB_AFB)
#undef KEL_RTCP_PSFB_VIEW

KelRtcpPsfbUnknown *KelRtcpPsfbGetUnknown(KelRtcpPsfb *r) {
    // Unknown messages have many FMT values, so the predicate is asserted in place of one
    // constant.
    KEL_ASSERT(KelRtcpPsfbFeedbackMessageIsUnknown(KelRtcpPsfbGetFeedbackMessageType(r)));
    return &r->unknown;
}

// ---- records ----

KelRtcpPsfbPli *KelRtcpPsfbPliConstructDefault(KelRtcpPsfbPli *p) { return KelRtcpPsfbPliConstructFull(p, 0, 0); }
KelRtcpPsfbPli *KelRtcpPsfbPliConstructFull(KelRtcpPsfbPli *p, KelUint32 sender, KelUint32 mediaSource) {
    p->type = KEL_RTCP_PSFB;
    p->fmt = KEL_RTCP_PSFB_PLI;
    p->sender = sender;
    p->mediaSource = mediaSource;
    return p;
}

// Stores the values as given; the range checks are in the setters below.
KelRtcpPsfbSliItem *KelRtcpPsfbSliItemConstructFull(KelRtcpPsfbSliItem *i, KelUint16 first, KelUint16 number,
                                                    KelUint8 pictureId) {
    i->firstLostMblock = first;
    i->numLostMblocks = number;
    i->pictureId = pictureId;
    return i;
}
KelRtcpPsfbSliItem *KelRtcpPsfbSliItemConstructCopy(KelRtcpPsfbSliItem *i, const KelRtcpPsfbSliItem *other) {
    *i = *other;
    return i;
}
KelRtcpPsfbSliItem *KelRtcpPsfbSliItemAssign(KelRtcpPsfbSliItem *i, const KelRtcpPsfbSliItem *other) {
    *i = *other;
    return i;
}
void KelRtcpPsfbSliItemSwap(KelRtcpPsfbSliItem *a, KelRtcpPsfbSliItem *b) {
    KelRtcpPsfbSliItem t = *a;
    *a = *b;
    *b = t;
}
KelBool KelRtcpPsfbSliItemEqual(const KelRtcpPsfbSliItem *, const KelRtcpPsfbSliItem *) { NotComparable(__func__); }
KelBool KelRtcpPsfbSliItemLess(const KelRtcpPsfbSliItem *, const KelRtcpPsfbSliItem *) { NotComparable(__func__); }
// In range, the comma expression stores the value and yields true. Otherwise the assignment is
// never evaluated and the field keeps its old value. The other setters of this form work the same
// way.
KelBool KelRtcpPsfbSliItemSetFirstLostMblock(KelRtcpPsfbSliItem *i, KelUint16 v) {
    return v <= 2047 && (i->firstLostMblock = v, true);
}
KelBool KelRtcpPsfbSliItemSetNumLostMblocks(KelRtcpPsfbSliItem *i, KelUint16 v) {
    return v <= 2047 && (i->numLostMblocks = v, true);
}
// The limit of 63 is the largest value that the six picture id bits of SliWrite can carry.
KelBool KelRtcpPsfbSliItemSetPictureId(KelRtcpPsfbSliItem *i, KelUint8 v) { return v <= 63 && (i->pictureId = v, true); }

KelRtcpPsfbSli *KelRtcpPsfbSliConstructDefault(KelRtcpPsfbSli *s, KelAllocator *allocator) {
    InitCommon(&s->type, &s->fmt, &s->sender, &s->mediaSource, KEL_RTCP_PSFB_SLI);
    KelVectorConstructDefault(&s->items, allocator);
    return s;
}

// The string is constructed even when empty, because RpsiAssignFromBuffer assigns to it and
// RpsiDestroy destructs it.
KelRtcpPsfbRpsi *KelRtcpPsfbRpsiConstructDefault(KelRtcpPsfbRpsi *r, KelAllocator *allocator) {
    InitCommon(&r->type, &r->fmt, &r->sender, &r->mediaSource, KEL_RTCP_PSFB_RPSI);
    r->unusedBits = 0;
    r->pt = 0;
    KelStringConstructDefault(&r->rpsi, allocator);
    return r;
}
// Values below 128 fit the seven bits that RpsiWrite keeps, so an accepted payload type is written
// unchanged.
KelBool KelRtcpPsfbRpsiSetPt(KelRtcpPsfbRpsi *r, KelUint8 pt) { return pt < 128 && (r->pt = pt, true); }
// Replaces the bytes only. unusedBits still describes the previous string, so a caller must set it
// to match the new last byte.
KelBool KelRtcpPsfbRpsiSetRpsi(KelRtcpPsfbRpsi *r, const KelString *bits) {
    return KelStringAssign(&r->rpsi, bits) != nullptr;
}

KelRtcpPsfbFirEntry *KelRtcpPsfbFirEntryConstructFull(KelRtcpPsfbFirEntry *e, KelUint32 ssrc, KelUint8 seq) {
    e->ssrc = ssrc;
    e->sequenceNumber = seq;
    return e;
}
KelRtcpPsfbFirEntry *KelRtcpPsfbFirEntryConstructCopy(KelRtcpPsfbFirEntry *e, const KelRtcpPsfbFirEntry *other) {
    *e = *other;
    return e;
}
KelRtcpPsfbFirEntry *KelRtcpPsfbFirEntryAssign(KelRtcpPsfbFirEntry *e, const KelRtcpPsfbFirEntry *other) {
    *e = *other;
    return e;
}
void KelRtcpPsfbFirEntrySwap(KelRtcpPsfbFirEntry *a, KelRtcpPsfbFirEntry *b) {
    KelRtcpPsfbFirEntry t = *a;
    *a = *b;
    *b = t;
}
// Entries have no equality or order: a call to either comparison ends in the assertion.
KelBool KelRtcpPsfbFirEntryEqual(const KelRtcpPsfbFirEntry *, const KelRtcpPsfbFirEntry *) { NotComparable(__func__); }
KelBool KelRtcpPsfbFirEntryLess(const KelRtcpPsfbFirEntry *, const KelRtcpPsfbFirEntry *) { NotComparable(__func__); }

KelRtcpPsfbFir *KelRtcpPsfbFirConstructDefault(KelRtcpPsfbFir *f, KelAllocator *allocator) {
    InitCommon(&f->type, &f->fmt, &f->sender, &f->mediaSource, KEL_RTCP_PSFB_FIR);
    KelVectorConstructDefault(&f->fci, allocator);
    return f;
}

KelRtcpPsfbTstrEntry *KelRtcpPsfbTstrEntryConstructFull(KelRtcpPsfbTstrEntry *e, KelUint32 ssrc, KelUint8 seq,
                                                        KelUint8 index) {
    e->ssrc = ssrc;
    e->sequenceNumber = seq;
    e->index = index;
    return e;
}
KelRtcpPsfbTstrEntry *KelRtcpPsfbTstrEntryConstructCopy(KelRtcpPsfbTstrEntry *e, const KelRtcpPsfbTstrEntry *other) {
    *e = *other;
    return e;
}
KelRtcpPsfbTstrEntry *KelRtcpPsfbTstrEntryAssign(KelRtcpPsfbTstrEntry *e, const KelRtcpPsfbTstrEntry *other) {
    *e = *other;
    return e;
}
void KelRtcpPsfbTstrEntrySwap(KelRtcpPsfbTstrEntry *a, KelRtcpPsfbTstrEntry *b) {
    KelRtcpPsfbTstrEntry t = *a;
    *a = *b;
    *b = t;
}
KelBool KelRtcpPsfbTstrEntryEqual(const KelRtcpPsfbTstrEntry *, const KelRtcpPsfbTstrEntry *) {
    NotComparable(__func__);
}
KelBool KelRtcpPsfbTstrEntryLess(const KelRtcpPsfbTstrEntry *, const KelRtcpPsfbTstrEntry *) {
    NotComparable(__func__);
}
// 31 is the highest index that survives the five-bit mask in TstRead.
KelBool KelRtcpPsfbTstrEntrySetIndex(KelRtcpPsfbTstrEntry *e, KelUint8 v) { return v <= 31 && (e->index = v, true); }

KelRtcpPsfbTstr *KelRtcpPsfbTstrConstructDefault(KelRtcpPsfbTstr *t, KelAllocator *allocator) {
    InitCommon(&t->type, &t->fmt, &t->sender, &t->mediaSource, KEL_RTCP_PSFB_TSTR);
    KelVectorConstructDefault(&t->fci, allocator);
    return t;
}
KelRtcpPsfbTsta *KelRtcpPsfbTstaConstructDefault(KelRtcpPsfbTsta *t, KelAllocator *allocator) {
    KelRtcpPsfbTstrConstructDefault(t, allocator);
    // Has to follow the TSTR constructor, which has just stored its own FMT; without this the
    // record would be dispatched as a TSTR.
    t->fmt = KEL_RTCP_PSFB_TSTA;
    return t;
}

// Starts with the placeholder FMT; a caller sets a real one through
// KelRtcpPsfbUnknownSetFeedbackMessageType.
KelRtcpPsfbUnknown *KelRtcpPsfbUnknownConstructDefault(KelRtcpPsfbUnknown *u, KelAllocator *allocator) {
    InitCommon(&u->type, &u->fmt, &u->sender, &u->mediaSource, KEL_RTCP_PSFB_unknown);
    KelStringConstructDefault(&u->data, allocator);
    return u;
}

KelRtcpPsfbUnknown *KelRtcpPsfbUnknownConstructFull(KelRtcpPsfbUnknown *u, KelUint32 fmt, KelUint32 sender,
                                                    KelUint32 mediaSource, const KelString *data,
                                                    KelAllocator *allocator) {
    // All argument checks run before anything is constructed, so a null result from them leaves
    // nothing to destruct.
    if (!KelRtcpPsfbFeedbackMessageIsUnknown(fmt)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Type field for unknown feedback is actually a known type");
        return nullptr;
    }
    // RTCP lengths are counted in 32-bit words, so data of 8 bytes is accepted and 6 bytes
    // refused.
    if (data->length % 4 != 0) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Length of Payload Specific Feedback data is not a multiple of 4");
        return nullptr;
    }
    // The FMT travels in a five-bit header field, which cannot hold 32 or more.
    if (fmt >= 32) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Unknown Payload Specific Feedback type is not in the range 0 - 31");
        return nullptr;
    }
    KelRtcpPsfbUnknownConstructDefault(u, allocator);
    u->fmt = fmt;
    u->sender = sender;
    u->mediaSource = mediaSource;
    if (!KelStringAssign(&u->data, data)) {
        // The caller gets null and will not destruct u, so the string constructed above has to be
        // released here.
        KelStringDestruct(&u->data);
        return nullptr;
    }
    return u;
}

// Applies the same word rule as the constructor. Data of a wrong length is refused before the
// assignment, so the old data stays.
KelBool KelRtcpPsfbUnknownSetData(KelRtcpPsfbUnknown *u, const KelString *data) {
    if (data->length % 4 != 0) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory,
                      "Length of unknown Payload Specific Feedback data is not a multiple of 4");
        return false;
    }
    return KelStringAssign(&u->data, data) != nullptr;
}

// A refused value leaves the present FMT in place, and both kinds of refusal log the same message.
KelBool KelRtcpPsfbUnknownSetFeedbackMessageType(KelRtcpPsfbUnknown *u, KelUint32 fmt) {
    // A known FMT would make the record be taken for that FMT's layout.
    if (fmt >= 32 || !KelRtcpPsfbFeedbackMessageIsUnknown(fmt)) {
        KEL_LOG_ERROR(kelRtcpFeedbackLogCategory, "Unknown Payload Specific Feedback type is not in the range 0 - 31");
        return false;
    }
    u->fmt = fmt;
    return true;
}
