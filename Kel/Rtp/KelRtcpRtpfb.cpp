/*
 * Writes, parses, builds and copies RTCP transport-layer feedback packets (RFC 4585), whose
 * concrete layout is chosen by the FMT value. The records overlay one another in KelRtcpRtpfb and
 * share the leading fields type, fmt, sender and mediaSource, so code that does not know the
 * layout goes through common. Each layout contributes write, length, construct-from-buffer and
 * assign-from-buffer functions to a row, and Dispatch uses RtpfbTraits to find the row for a
 * record or a received packet. The public copy, assign and destroy functions forward to Dispatch,
 * while the typed getters and record constructors below work on one layout directly. A record's
 * type and fmt must therefore be right before it is written, copied or destroyed.
 */
#include "Kel/Os/KelLog.h"
#include "Kel/Rtp/KelRtcpFeedback.h"
#include "Kel/Rtp/KelRtcpFeedbackOps.h"
#include "Kel/Rtp/KelRtp.h"

using U = KelRtcpRtpfb;
using Row = KelRtcpFunctions_<U>;

// Time passed since referenceTime on the monotonic clock, divided by 1000 and cut to 32 bits. The
// fraction is dropped: 2,999 clock units give 2. referenceTime must come from the same monotonic
// clock, since a wall-clock time would give a meaningless difference.
KelUint32 KelRtcpDelaySince_(KelTime referenceTime) {
    // Subtracting as unsigned 64-bit values wraps on extreme inputs, where a signed subtraction
    // would be undefined behaviour.
    const KelTime elapsed = static_cast<KelTime>(static_cast<KelUint64>(KelTimeGetCurrentMonotonicTime()) -
                                                 static_cast<KelUint64>(referenceTime));
    return static_cast<KelUint32>(elapsed / 1000);
}

namespace {

// Reports a constant false condition under the calling function's name. The noreturn attribute
// lets the KelBool comparison functions end without a return statement, so KelDoAssert_ must not
// come back here.
[[noreturn]] void NotComparable(const char *function) { KelDoAssert_("KEL_FALSE", function, __FILE__, __LINE__); }

// Guards the write functions: reading p->nack, p->tmmbr and so on is meaningful only while type
// and fmt name that same layout.
void CheckRtpfbType(const U *p, KelUint32 fmt) {
    KEL_ASSERT(p->common.type == KEL_RTCP_RTPFB);
    KEL_ASSERT(p->common.fmt == fmt);
}

// Run as the last step of a successful parse. The parse functions have already filled the other
// fields, so this completes the record's identity.
void SetCommon(U *p, KelUint32 fmt) {
    p->common.type = KEL_RTCP_RTPFB;
    p->common.fmt = fmt;
}

// Reads the two SSRCs that start every body parsed here, sender first. They are stored through
// common and so appear in the sender and mediaSource fields of the concrete record. If the second
// read fails, sender has already been overwritten.
KelBool ReadSsrcs(KelByteReader *r, U *p) {
    return KelByteReaderReadU32(r, &p->common.sender) && KelByteReaderReadU32(r, &p->common.mediaSource);
}

// Appends the first 12 bytes of a packet: the 4-byte RTCP header, with fmt in its count field,
// then the sender and media source SSRCs. length is the size of the whole packet in bytes, header
// included. media is a parameter because TMMBR sends 0 there instead of the record's own value. A
// failed append stops the chain, so out may hold part of a packet when this returns false.
KelBool WriteHead(const U *p, KelString *out, KelBool padding, KelUint fmt, KelSizeT length, KelUint32 media) {
    return KelRtcpWriteSubpacketHeader_(padding, out, fmt, KEL_RTCP_RTPFB, length) &&
           KelRtcpAppendU32_(out, p->common.sender) && KelRtcpAppendU32_(out, media);
}

// ---- NACK ----

using NackOps = KelRtcpPlainOps_<U, KelRtcpRtpfbNack, &U::nack>;
// 4 header bytes, 8 for the two SSRCs and 2 + 2 for the sequence number and bitmap. NackWrite
// passes the same 16 to the header, so the two must change together.
KelSizeT NackLength(const U *) { return 16; }
KelBool NackWrite(const U *p, KelString *out, KelBool padding) {
    CheckRtpfbType(p, KEL_RTCP_RTPFB_NACK);
    return WriteHead(p, out, padding, KEL_RTCP_RTPFB_NACK, 16, p->common.mediaSource) &&
           KelRtcpAppendU16_(out, p->nack.sequenceNumber) && KelRtcpAppendU16_(out, p->nack.lostPacketBitmap);
}
KelBool NackAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_RTPFB);
    KEL_ASSERT(count == KEL_RTCP_RTPFB_NACK);
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    // The body must be exactly 12 bytes: 4 + 4 + 2 + 2. The final test on r.pos rejects a longer
    // body instead of ignoring its tail. Fields are stored as they are read, so a false result can
    // leave the record partly overwritten.
    if (!ReadSsrcs(&r, p) || !KelByteReaderReadU16(&r, &p->nack.sequenceNumber) ||
        !KelByteReaderReadU16(&r, &p->nack.lostPacketBitmap) || r.pos != end) {
        return false;
    }
    SetCommon(p, KEL_RTCP_RTPFB_NACK);
    return true;
}
// The storage is raw here, so the record gets its defaults before the assign function fills it.
// The allocator is unused because a NACK record holds only integers.
KelBool NackConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                                KelAllocator *) {
    KelRtcpRtpfbNackConstructDefault(&p->nack);
    return NackAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- TMMBR ----

KelRtcpRtpfbTmmbr *TmmbrAssignRecord(KelRtcpRtpfbTmmbr *t, const KelRtcpRtpfbTmmbr *o) {
    t->type = o->type;
    t->fmt = o->fmt;
    t->sender = o->sender;
    t->mediaSource = o->mediaSource;
    // The vector copy is the only step that can fail. On null the four leading fields have already
    // been taken from o.
    return KelVectorAssign(&t->fci, &o->fci) ? t : nullptr;
}
// The entry vector is the only member that owns memory.
void TmmbrDestroy(KelRtcpRtpfbTmmbr *t) { KelVectorDestruct(&t->fci); }
KelAllocator *TmmbrAllocator(const KelRtcpRtpfbTmmbr *t) { return t->fci.allocator; }
using TmmbrOps = KelRtcpOwningOps_<U, KelRtcpRtpfbTmmbr, &U::tmmbr, KelRtcpRtpfbTmmbrConstructDefault,
                                   TmmbrAssignRecord, TmmbrDestroy, TmmbrAllocator>;
// 12 bytes of header and SSRCs, then 8 for each entry: two entries give 12 + 8 * 2 = 28.
KelSizeT TmmbrLength(const U *p) { return 12 + 8 * KelVectorSize(&p->tmmbr.fci); }
KelBool TmmbrWrite(const U *p, KelString *out, KelBool padding) {
    CheckRtpfbType(p, KEL_RTCP_RTPFB_TMMBR);
    // The media source is written as 0 whatever the record holds. A TMMBR without entries is
    // refused, but only after the head has been appended, so the caller must not use out after a
    // false result.
    if (!WriteHead(p, out, padding, KEL_RTCP_RTPFB_TMMBR, TmmbrLength(p), 0) || KelVectorEmpty(&p->tmmbr.fci)) {
        return false;
    }
    for (const KelRtcpRtpfbTmmbrEntry *e = p->tmmbr.fci.begin; e != p->tmmbr.fci.end; ++e) {
        if (!KelRtcpAppendU32_(out, e->ssrc) || !KelRtcpAppendU32_(out, e->maxBitrate)) {
            return false;
        }
    }
    return true;
}
// Parses the SSRCs and then as many 8-byte entries as the body holds. The record's vector must
// already be constructed, because it is cleared and refilled, not created.
KelBool TmmbrAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_RTPFB);
    KEL_ASSERT(count == KEL_RTCP_RTPFB_TMMBR);
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    if (!ReadSsrcs(&r, p)) {
        return false;
    }
    // A non-zero media source is only logged. The packet is still accepted and the value stays in
    // the record, although TmmbrWrite would send 0.
    if (p->common.mediaSource != 0) {
        KEL_LOG_WARNING(kelRtcpLogCategory, "Non-zero SSRC of media source in RTCP TMMBR message");
    }
    // Assigning may reuse a record that already has entries, and without this the received ones
    // would be added after them.
    KelVectorClear(&p->tmmbr.fci);
    // The entry count is not transmitted; it follows from the body size. A 28-byte packet has a
    // 24-byte body, and the 16 bytes after the SSRCs make two entries. If a read or the append
    // fails, the entries stored so far remain in the vector.
    while (r.pos < end) {
        KelRtcpRtpfbTmmbrEntry e;
        if (!KelByteReaderReadU32(&r, &e.ssrc) || !KelByteReaderReadU32(&r, &e.maxBitrate) ||
            !KelVectorPushBack(&p->tmmbr.fci, &e)) {
            return false;
        }
    }
    SetCommon(p, KEL_RTCP_RTPFB_TMMBR);
    return true;
}
KelBool TmmbrConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                                 KelAllocator *a) {
    // Must come first: TmmbrAssignFromBuffer clears the vector, which needs a constructed one with
    // its allocator set.
    KelRtcpRtpfbTmmbrConstructDefault(&p->tmmbr, a);
    return TmmbrAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- TMMBN ----

using TmmbnOps = KelRtcpPlainOps_<U, KelRtcpRtpfbTmmbn, &U::tmmbn>;
// 4 header bytes, 8 for the SSRCs and 4 for the single bitrate.
KelSizeT TmmbnLength(const U *) { return 16; }
KelBool TmmbnWrite(const U *p, KelString *out, KelBool padding) {
    CheckRtpfbType(p, KEL_RTCP_RTPFB_TMMBN);
    return WriteHead(p, out, padding, KEL_RTCP_RTPFB_TMMBN, 16, p->common.mediaSource) &&
           KelRtcpAppendU32_(out, p->tmmbn.maxBitrate);
}
KelBool TmmbnAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_RTPFB);
    KEL_ASSERT(count == KEL_RTCP_RTPFB_TMMBN);
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    // Exactly 12 body bytes are accepted, so one bitrate and nothing after it.
    if (!ReadSsrcs(&r, p) || !KelByteReaderReadU32(&r, &p->tmmbn.maxBitrate) || r.pos != end) {
        return false;
    }
    SetCommon(p, KEL_RTCP_RTPFB_TMMBN);
    return true;
}
KelBool TmmbnConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                                 KelAllocator *) {
    KelRtcpRtpfbTmmbnConstructDefault(&p->tmmbn);
    return TmmbnAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- ABAFB (old form) ----

using AbafbOps = KelRtcpPlainOps_<U, KelRtcpRtpfbAbafb, &U::abafb>;
// 4 header bytes, 8 for the SSRCs and five 32-bit fields: 4 + 8 + 20 = 32.
KelSizeT AbafbLength(const U *) { return 32; }
// The delay goes through its getter, not straight from the field, so a record in calculated mode
// sends the time elapsed at the moment of writing. Writing such a record twice can give different
// bytes, though always the same length.
KelBool AbafbWrite(const U *p, KelString *out, KelBool padding) {
    CheckRtpfbType(p, KEL_RTCP_RTPFB_ABAFB);
    const KelRtcpRtpfbAbafb *a = &p->abafb;
    return WriteHead(p, out, padding, KEL_RTCP_RTPFB_ABAFB, 32, p->common.mediaSource) &&
           KelRtcpAppendU32_(out, a->timestamp) && KelRtcpAppendU32_(out, KelRtcpRtpfbAbafbGetDelay(a)) &&
           KelRtcpAppendU32_(out, a->dataRate) && KelRtcpAppendU32_(out, a->lossRate) &&
           KelRtcpAppendU32_(out, a->abaDataRate);
}
KelBool AbafbAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_RTPFB);
    KEL_ASSERT(count == KEL_RTCP_RTPFB_ABAFB);
    KelRtcpRtpfbAbafb *a = &p->abafb;
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    KelUint32 delay = 0;
    if (!ReadSsrcs(&r, p) || !KelByteReaderReadU32(&r, &a->timestamp) || !KelByteReaderReadU32(&r, &delay) ||
        !KelByteReaderReadU32(&r, &a->dataRate) || !KelByteReaderReadU32(&r, &a->lossRate) ||
        !KelByteReaderReadU32(&r, &a->abaDataRate) || r.pos != end) {
        return false;
    }
    // Stored through the setter so that calculated mode is switched off. Writing the field alone
    // would leave a reused record still reporting time since its old reference and hiding the
    // received value.
    KelRtcpRtpfbAbafbSetDelay(a, delay);
    SetCommon(p, KEL_RTCP_RTPFB_ABAFB);
    return true;
}
KelBool AbafbConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                                 KelAllocator *) {
    KelRtcpRtpfbAbafbConstructDefault(&p->abafb);
    return AbafbAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- unknown FMTs ----

using UnknownFeedback = KelRtcpUnknownFeedback_<U, KelRtcpRtpfbUnknown, KEL_RTCP_RTPFB,
                                               KelRtcpRtpfbFeedbackMessageIsUnknown,
                                               KelRtcpRtpfbUnknownConstructDefault>;

// Fixes the record type to U, so a table row names only its Ops type and its own functions.
template <typename Ops>
constexpr auto MakeRow = KelRtcpMakeRow_<U, Ops>;

// Placeholder with key 0 and no functions. Nothing may be called through it.
const Row emptyRow = {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// One row per FMT 1 to 30; FMTs without a record have empty rows.
const Row rtpfb_table[30] = {
    MakeRow<NackOps>(KEL_RTCP_RTPFB_NACK, NackWrite, NackLength, NackConstructFromBuffer, NackAssignFromBuffer),
    MakeRow<TmmbrOps>(KEL_RTCP_RTPFB_TMMBR, TmmbrWrite, TmmbrLength, TmmbrConstructFromBuffer, TmmbrAssignFromBuffer),
    MakeRow<TmmbnOps>(KEL_RTCP_RTPFB_TMMBN, TmmbnWrite, TmmbnLength, TmmbnConstructFromBuffer, TmmbnAssignFromBuffer),
    emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow,
    emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow, emptyRow,
    emptyRow, emptyRow, emptyRow, emptyRow,
    MakeRow<AbafbOps>(KEL_RTCP_RTPFB_ABAFB, AbafbWrite, AbafbLength, AbafbConstructFromBuffer, AbafbAssignFromBuffer),
};

// One row shared by every unknown FMT, kept outside the table because it belongs to no single
// value.
const Row unknown_rtpfb_funcs = UnknownFeedback::MakeRow();

// What the generic dispatcher needs to know about this packet type: how to get the FMT from a
// record or a packet header, and which row serves it.
struct RtpfbTraits {
    using Record = U;
    static constexpr KelUint kPacketType = KEL_RTCP_RTPFB;
    static KelUint32 Key(const U *p) { return p->common.fmt; }
    static KelBool IsUnknown(KelUint32 fmt) { return KelRtcpRtpfbFeedbackMessageIsUnknown(fmt); }
    // Both the table and the shared unknown row are handed to the lookup, with IsUnknown telling
    // it which kind of FMT it has.
    static const Row &RowOf(KelUint32 fmt) {
        return KelRtcpFeedbackRow_(rtpfb_table, unknown_rtpfb_funcs, IsUnknown(fmt), fmt);
    }
    static void CheckRecord(const U *p) { KEL_ASSERT(p->common.type == KEL_RTCP_RTPFB); }
    static void CheckAssignFromBuffer(const U *p, KelUint pt) {
        KEL_ASSERT(p->common.type == KEL_RTCP_RTPFB);
        KEL_ASSERT(pt == KEL_RTCP_RTPFB);
    }
    // For this packet type the header's count field is the FMT, so the layout is known without
    // looking into the body and the buffer arguments are ignored.
    static KelUint32 BufferKey(const KelString *, KelSizeT, KelSizeT, KelUint count) {
        return static_cast<KelUint8>(count);
    }
    // Narrowed in the same way as BufferKey, so the row's parse function, which asserts its own
    // FMT, sees the value that selected it.
    static KelUint ForwardedCount(KelUint count) { return static_cast<KelUint8>(count); }
};
using Dispatch = KelRtcpFeedbackDispatch_<RtpfbTraits>;

}  // namespace

// The entry points for the packet type as a whole; each picks the FMT's row through Dispatch.
const KelRtcpFunctions_<KelRtcpRtpfb> kelRtcpRtpfbFunctions_ = Dispatch::MakeFunctions(KEL_RTCP_RTPFB);

// ---- dispatch ----

KelRtcpRtpfb *KelRtcpRtpfbConstructCopy(KelRtcpRtpfb *r, const KelRtcpRtpfb *other) {
    return Dispatch::ConstructCopy(r, other);
}
KelRtcpRtpfb *KelRtcpRtpfbConstructCopyAllocator(KelRtcpRtpfb *r, const KelRtcpRtpfb *other, KelAllocator *a) {
    return Dispatch::ConstructCopyAllocator(r, other, a);
}
void KelRtcpRtpfbDestruct(KelRtcpRtpfb *r) { Dispatch::Destruct(r); }
KelAllocator *KelRtcpRtpfbGetAllocator(const KelRtcpRtpfb *r) { return Dispatch::GetAllocator(r); }
KelRtcpRtpfb *KelRtcpRtpfbAssign(KelRtcpRtpfb *r, const KelRtcpRtpfb *other) { return Dispatch::Assign(r, other); }

// Like the other typed getters below, returns a pointer into r itself, not a copy. The FMT is
// asserted first because the layouts share storage and the wrong one would misread the bytes.
KelRtcpRtpfbNack *KelRtcpRtpfbGetNack(KelRtcpRtpfb *r) {
    KEL_ASSERT(KelRtcpRtpfbGetFeedbackMessageType(r) == KEL_RTCP_RTPFB_NACK);
    return &r->nack;
}
KelRtcpRtpfbTmmbr *KelRtcpRtpfbGetTmmbr(KelRtcpRtpfb *r) {
    KEL_ASSERT(KelRtcpRtpfbGetFeedbackMessageType(r) == KEL_RTCP_RTPFB_TMMBR);
    return &r->tmmbr;
}
KelRtcpRtpfbTmmbn *KelRtcpRtpfbGetTmmbn(KelRtcpRtpfb *r) {
    KEL_ASSERT(KelRtcpRtpfbGetFeedbackMessageType(r) == KEL_RTCP_RTPFB_TMMBN);
    return &r->tmmbn;
}
KelRtcpRtpfbAbafb *KelRtcpRtpfbGetAbafb(KelRtcpRtpfb *r) {
    KEL_ASSERT(KelRtcpRtpfbGetFeedbackMessageType(r) == KEL_RTCP_RTPFB_ABAFB);
    return &r->abafb;
}
// Accepts any FMT in the unknown class, as that layout is not tied to one value.
KelRtcpRtpfbUnknown *KelRtcpRtpfbGetUnknown(KelRtcpRtpfb *r) {
    KEL_ASSERT(KelRtcpRtpfbFeedbackMessageIsUnknown(KelRtcpRtpfbGetFeedbackMessageType(r)));
    return &r->unknown;
}

// ---- records ----

KelRtcpRtpfbNack *KelRtcpRtpfbNackConstructDefault(KelRtcpRtpfbNack *n) {
    return KelRtcpRtpfbNackConstructFull(n, 0, 0, 0, 0);
}
KelRtcpRtpfbNack *KelRtcpRtpfbNackConstructFull(KelRtcpRtpfbNack *n, KelUint32 sender, KelUint32 mediaSource,
                                                KelUint16 sequenceNumber, KelUint16 lostPacketBitmap) {
    n->type = KEL_RTCP_RTPFB;
    n->fmt = KEL_RTCP_RTPFB_NACK;
    n->sender = sender;
    n->mediaSource = mediaSource;
    n->sequenceNumber = sequenceNumber;
    n->lostPacketBitmap = lostPacketBitmap;
    return n;
}

KelRtcpRtpfbTmmbrEntry *KelRtcpRtpfbTmmbrEntryConstructFull(KelRtcpRtpfbTmmbrEntry *e, KelUint32 ssrc,
                                                            KelUint32 maxBitrate) {
    e->ssrc = ssrc;
    e->maxBitrate = maxBitrate;
    return e;
}
KelRtcpRtpfbTmmbrEntry *KelRtcpRtpfbTmmbrEntryConstructCopy(KelRtcpRtpfbTmmbrEntry *e,
                                                            const KelRtcpRtpfbTmmbrEntry *other) {
    *e = *other;
    return e;
}
KelRtcpRtpfbTmmbrEntry *KelRtcpRtpfbTmmbrEntryAssign(KelRtcpRtpfbTmmbrEntry *e, const KelRtcpRtpfbTmmbrEntry *other) {
    *e = *other;
    return e;
}
void KelRtcpRtpfbTmmbrEntrySwap(KelRtcpRtpfbTmmbrEntry *a, KelRtcpRtpfbTmmbrEntry *b) {
    KelRtcpRtpfbTmmbrEntry t = *a;
    *a = *b;
    *b = t;
}
// Comparing entries is a programming error, so this and Less assert instead of giving a result.
KelBool KelRtcpRtpfbTmmbrEntryEqual(const KelRtcpRtpfbTmmbrEntry *, const KelRtcpRtpfbTmmbrEntry *) {
    NotComparable(__func__);
}
KelBool KelRtcpRtpfbTmmbrEntryLess(const KelRtcpRtpfbTmmbrEntry *, const KelRtcpRtpfbTmmbrEntry *) {
    NotComparable(__func__);
}

KelRtcpRtpfbTmmbr *KelRtcpRtpfbTmmbrConstructDefault(KelRtcpRtpfbTmmbr *t, KelAllocator *allocator) {
    t->type = KEL_RTCP_RTPFB;
    t->fmt = KEL_RTCP_RTPFB_TMMBR;
    t->sender = 0;
    t->mediaSource = 0;
    // From here on the record owns a vector and must be destroyed, unlike the NACK, TMMBN and
    // ABAFB records.
    KelVectorConstructDefault(&t->fci, allocator);
    return t;
}

KelRtcpRtpfbTmmbn *KelRtcpRtpfbTmmbnConstructDefault(KelRtcpRtpfbTmmbn *t) {
    return KelRtcpRtpfbTmmbnConstructFull(t, 0, 0, 0);
}
KelRtcpRtpfbTmmbn *KelRtcpRtpfbTmmbnConstructFull(KelRtcpRtpfbTmmbn *t, KelUint32 sender, KelUint32 mediaSource,
                                                  KelUint32 maxBitrate) {
    t->type = KEL_RTCP_RTPFB;
    t->fmt = KEL_RTCP_RTPFB_TMMBN;
    t->sender = sender;
    t->mediaSource = mediaSource;
    t->maxBitrate = maxBitrate;
    return t;
}

KelRtcpRtpfbAbafb *KelRtcpRtpfbAbafbConstructDefault(KelRtcpRtpfbAbafb *a) {
    return KelRtcpRtpfbAbafbConstructFull(a, 0, 0, 0, 0, 0, 0);
}
KelRtcpRtpfbAbafb *KelRtcpRtpfbAbafbConstructFull(KelRtcpRtpfbAbafb *a, KelUint32 sender, KelUint32 timestamp,
                                                  KelUint32 delay, KelUint32 dataRate, KelUint32 lossRate,
                                                  KelUint32 abaDataRate) {
    a->type = KEL_RTCP_RTPFB;
    a->fmt = KEL_RTCP_RTPFB_ABAFB;
    a->sender = sender;
    // There is no parameter for the media source; it starts at 0, but AbafbWrite sends whatever
    // the field holds later.
    a->mediaSource = 0;
    a->timestamp = timestamp;
    a->referenceTime = 0;
    a->delay = delay;
    a->calculatedDelay = false;
    a->dataRate = dataRate;
    a->lossRate = lossRate;
    a->abaDataRate = abaDataRate;
    return a;
}
// Builds a record whose delay is worked out when it is read or written, not now.
KelRtcpRtpfbAbafb *KelRtcpRtpfbAbafbConstructWithCalculatedDelay(KelRtcpRtpfbAbafb *a, KelUint32 sender,
                                                                 KelUint32 timestamp, KelTime referenceTime,
                                                                 KelUint32 dataRate, KelUint32 lossRate,
                                                                 KelUint32 abaDataRate) {
    // The order matters: the full constructor resets referenceTime and calculatedDelay, so the
    // reference time has to be set after it. The 0 passed as delay is not used while calculated
    // mode is on.
    KelRtcpRtpfbAbafbConstructFull(a, sender, timestamp, 0, dataRate, lossRate, abaDataRate);
    KelRtcpRtpfbAbafbSetTimestampTime(a, referenceTime);
    return a;
}
// In calculated mode the result grows with the clock between calls. With a reference time of
// 5,000,000, a call at 5,250,000 returns 250 and one at 5,300,000 returns 300.
KelUint32 KelRtcpRtpfbAbafbGetDelay(const KelRtcpRtpfbAbafb *a) {
    return a->calculatedDelay ? KelRtcpDelaySince_(a->referenceTime) : a->delay;
}
// Fixes the delay and leaves calculated mode, the opposite of KelRtcpRtpfbAbafbSetTimestampTime.
// Whichever setter ran last decides what the getter returns.
KelBool KelRtcpRtpfbAbafbSetDelay(KelRtcpRtpfbAbafb *a, KelUint32 delay) {
    a->referenceTime = 0;
    a->delay = delay;
    a->calculatedDelay = false;
    return true;
}
KelBool KelRtcpRtpfbAbafbSetTimestampTime(KelRtcpRtpfbAbafb *a, KelTime referenceTime) {
    a->referenceTime = referenceTime;
    a->calculatedDelay = true;
    return true;
}

KelRtcpRtpfbUnknown *KelRtcpRtpfbUnknownConstructDefault(KelRtcpRtpfbUnknown *u, KelAllocator *allocator) {
    u->type = KEL_RTCP_RTPFB;
    // A placeholder until KelRtcpRtpfbUnknownConstructFull or the FMT setter puts in a real value.
    u->fmt = KEL_RTCP_RTPFB_unknown;
    u->sender = 0;
    u->mediaSource = 0;
    KelStringConstructDefault(&u->data, allocator);
    return u;
}

// All checks come before anything is constructed, so a null result from them leaves u untouched.
// data must not be null, since its length is read at once.
KelRtcpRtpfbUnknown *KelRtcpRtpfbUnknownConstructFull(KelRtcpRtpfbUnknown *u, KelUint32 fmt, KelUint32 sender,
                                                      KelUint32 mediaSource, const KelString *data,
                                                      KelAllocator *allocator) {
    if (!KelRtcpRtpfbFeedbackMessageIsUnknown(fmt)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Type field for unknown feedback is actually a known type");
        return nullptr;
    }
    // RTCP gives packet lengths in 32-bit words, so 6 bytes could not be expressed; 0 and 8 pass.
    if (data->length % 4 != 0) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Length of unknown subpacket data is not a multiple of 4");
        return nullptr;
    }
    // The FMT field has 5 bits, so 31 is the largest value that fits. The test for unknown types
    // does not replace this range check.
    if (fmt >= 32) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Unknown Transport Layer Feedback type is not in the range 0 - 31");
        return nullptr;
    }
    KelRtcpRtpfbUnknownConstructDefault(u, allocator);
    u->fmt = fmt;
    u->sender = sender;
    u->mediaSource = mediaSource;
    if (!KelStringAssign(&u->data, data)) {
        // Undoes the default construction, so after null the caller has nothing to destroy.
        KelStringDestruct(&u->data);
        return nullptr;
    }
    return u;
}

// Keeps the multiple-of-4 rule of the full constructor. Empty data is allowed, and a rejected
// length leaves the old data in place.
KelBool KelRtcpRtpfbUnknownSetData(KelRtcpRtpfbUnknown *u, const KelString *data) {
    if (data->length % 4 != 0) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Length of unknown Transport Layer Feedback data is not a multiple of 4");
        return false;
    }
    return KelStringAssign(&u->data, data) != nullptr;
}

KelBool KelRtcpRtpfbUnknownSetFeedbackMessageType(KelRtcpRtpfbUnknown *u, KelUint32 fmt) {
    // A known FMT would make the record be taken for that FMT's layout.
    if (fmt >= 32 || !KelRtcpRtpfbFeedbackMessageIsUnknown(fmt)) {
        KEL_LOG_ERROR(kelRtcpLogCategory, "Unknown Transport Layer Feedback type is not in the range 0 - 31");
        return false;
    }
    u->fmt = fmt;
    return true;
}
