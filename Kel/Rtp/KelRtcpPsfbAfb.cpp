/*
 * Encodes, decodes and manages RTCP payload-specific feedback whose format is AFB, in a record
 * with an ABAFB, an ALBR and an unknown form. Each form supplies write, length,
 * construct-from-buffer and assign-from-buffer functions, gathered into a Row, and AfbTraits tells
 * Dispatch which row fits. A record is keyed by common.afbType, a received body by the tag and
 * type that follow its two SSRCs. The forms start with the same fields as common, so what is set
 * through a form is read back through common. The unknown form holds a string and therefore gets
 * the owning operations.
 */
#include "Kel/Os/KelLog.h"
#include "Kel/Rtp/KelRtcpFeedback.h"
#include "Kel/Rtp/KelRtcpFeedbackOps.h"
#include "Kel/Rtp/KelRtp.h"

using U = KelRtcpPsfbAfb;
using Row = KelRtcpFunctions_<U>;

namespace {

constexpr KelUint8 kTagT = 0x54;  // "T"
constexpr KelUint8 kTagK = 0x6B;  // "k"

// KEL_RTCP_PSFB_AFB_unknown stands for a whole class of types, so that case tests membership
// instead of equality. The write functions call this before they touch a form's own fields.
void CheckPsfbAfbType(const U *p, KelUint32 afbType) {
    KEL_ASSERT(p->common.type == KEL_RTCP_PSFB);
    KEL_ASSERT(p->common.fmt == KEL_RTCP_PSFB_AFB);
    if (afbType == KEL_RTCP_PSFB_AFB_unknown) {
        KEL_ASSERT(KelRtcpPsfbAfbTypeIsUnknown(p->common.afbType));
    } else {
        KEL_ASSERT(p->common.afbType == afbType);
    }
}

// The readers call this last, once all fields have been parsed, so a failed read does not change
// which form the record claims to be.
void SetCommon(U *p, KelUint32 afbType) {
    p->common.type = KEL_RTCP_PSFB;
    p->common.fmt = KEL_RTCP_PSFB_AFB;
    p->common.afbType = afbType;
}

// Stores the SSRCs through common, whichever form is being read. They are overwritten before the
// rest of the body is checked, so after a failed read the old values may be gone.
KelBool ReadSsrcs(KelByteReader *r, U *p) {
    return KelByteReaderReadU32(r, &p->common.sender) && KelByteReaderReadU32(r, &p->common.mediaSource);
}

// The length is that of the whole subpacket in bytes: 4 for the header, 8 for the two SSRCs
// written here, then whatever the caller appends. The format goes into the header slot that other
// RTCP packets use for a count.
KelBool WriteHead(const U *p, KelString *out, KelBool padding, KelSizeT length) {
    return KelRtcpWriteSubpacketHeader_(padding, out, KEL_RTCP_PSFB_AFB, KEL_RTCP_PSFB, length) &&
           KelRtcpAppendU32_(out, p->common.sender) && KelRtcpAppendU32_(out, p->common.mediaSource);
}

// The tag "Tk" and the 16-bit type at the reader's position.
KelBool ReadTalvoAfbHeader(KelByteReader *r, KelUint32 *type) {
    // The size test has to come first, because the other two conditions index the bytes directly.
    // On a mismatch the reader has not moved.
    if (!KelByteReaderHas(r, 4) || r->bytes[r->pos] != kTagT || r->bytes[r->pos + 1] != kTagK) {
        return false;
    }
    *type = static_cast<KelUint32>(r->bytes[r->pos + 2]) << 8 | r->bytes[r->pos + 3];
    r->pos += 4;
    return true;
}

// Mirror of ReadTalvoAfbHeader, with the type in big-endian order: type 0x0102 gives the bytes 54
// 6B 01 02. Bits above the low 16 are dropped.
KelBool WriteTalvoAfbHeader(KelString *out, KelUint32 type) {
    const KelUint8 header[4] = {kTagT, kTagK, static_cast<KelUint8>(type >> 8), static_cast<KelUint8>(type)};
    return KelRtcpAppendBytes_(out, header, 4);
}

// The AFB type of a received body: the one behind the tag, or 0.
KelUint32 AfbBufferGetAfbType(const KelString *b, KelSizeT begin, KelSizeT end) {
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    KelUint32 type = 0;
    // The two SSRCs take 8 bytes and the tag can only come after them. Too short a body and a body
    // without the tag both give 0, the key that unknown_afb_funcs is made with.
    if (!KelByteReaderHas(&r, 8)) {
        return 0;
    }
    r.pos += 8;
    return ReadTalvoAfbHeader(&r, &type) ? type : 0;
}

// ---- ABAFB ----

using AbafbOps = KelRtcpPlainOps_<U, KelRtcpPsfbAfbAbafb, &U::abafb>;
// 12 bytes of header and SSRCs, 4 of tag and type, and seven 32-bit fields: 12 + 4 + 28 = 44. A
// field added to AbafbWrite must be counted here and in the length it passes to WriteHead.
KelSizeT AbafbLength(const U *) { return 44; }
KelBool AbafbWrite(const U *p, KelString *out, KelBool padding) {
    CheckPsfbAfbType(p, KEL_RTCP_PSFB_AFB_ABAFB);
    const KelRtcpPsfbAfbAbafb *a = &p->abafb;
    // A zero is only logged; the packet is still written.
    if (a->averageArrivalDifference == 0) {
        KEL_LOG_WARNING(kelRtcpFeedbackLogCategory, "Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet.");
    }
    // The chain stops at the first append that fails, so on false the output may already hold part
    // of the packet. The delay goes through its getter because it may have to be computed at this
    // moment.
    return WriteHead(p, out, padding, 44) && WriteTalvoAfbHeader(out, KEL_RTCP_PSFB_AFB_ABAFB) &&
           KelRtcpAppendU32_(out, a->timestamp) && KelRtcpAppendU32_(out, KelRtcpPsfbAfbAbafbGetDelay(a)) &&
           KelRtcpAppendU32_(out, a->dataRate) && KelRtcpAppendU32_(out, a->lossRate) &&
           KelRtcpAppendU32_(out, a->abaDataRate) &&
           KelRtcpAppendU32_(out, static_cast<KelUint32>(a->averageDelayDifference)) &&
           KelRtcpAppendU32_(out, a->averageArrivalDifference);
}
// The fields must be read in the order AbafbWrite appends them. count carries the feedback format
// here, which is why it is compared with KEL_RTCP_PSFB_AFB.
KelBool AbafbAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_PSFB);
    KEL_ASSERT(count == KEL_RTCP_PSFB_AFB);
    KelRtcpPsfbAfbAbafb *a = &p->abafb;
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    KelUint32 talvoAfbType = 0;
    if (!ReadSsrcs(&r, p) || !ReadTalvoAfbHeader(&r, &talvoAfbType)) {
        return false;
    }
    // Dispatch picks the row from the same tag and type through BufferKey, so a different type
    // here means the wrong row was called.
    KEL_ASSERT(talvoAfbType == KEL_RTCP_PSFB_AFB_ABAFB);
    // The reader yields unsigned words, so the signed difference passes through a local and is
    // cast afterwards: 0xFFFFFFFB becomes -5. The delay needs a local because it must be stored
    // through its setter.
    KelUint32 delay = 0, averageDelayDifference = 0;
    if (!KelByteReaderReadU32(&r, &a->timestamp) || !KelByteReaderReadU32(&r, &delay) || !KelByteReaderReadU32(&r, &a->dataRate) ||
        !KelByteReaderReadU32(&r, &a->lossRate) || !KelByteReaderReadU32(&r, &a->abaDataRate) ||
        !KelByteReaderReadU32(&r, &averageDelayDifference) || !KelByteReaderReadU32(&r, &a->averageArrivalDifference)) {
        return false;
    }
    // Setting it this way also clears calculatedDelay, so writing the record again repeats the
    // received delay instead of computing a new one.
    KelRtcpPsfbAfbAbafbSetDelay(a, delay);
    a->averageDelayDifference = static_cast<KelInt32>(averageDelayDifference);
    SetCommon(p, KEL_RTCP_PSFB_AFB_ABAFB);
    return true;
}
KelBool AbafbConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                                 KelAllocator *) {
    // Gives fields that are not on the wire, such as the delay bookkeeping, defined values before
    // the body is parsed over them.
    KelRtcpPsfbAfbAbafbConstructDefault(&p->abafb);
    return AbafbAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- ALBR ----

using AlbrOps = KelRtcpPlainOps_<U, KelRtcpPsfbAfbAlbr, &U::albr>;
// 12 bytes of header and SSRCs, 4 of tag and type, 4 of bit rate. AlbrWrite passes the same number
// to WriteHead.
KelSizeT AlbrLength(const U *) { return 20; }
KelBool AlbrWrite(const U *p, KelString *out, KelBool padding) {
    CheckPsfbAfbType(p, KEL_RTCP_PSFB_AFB_ALBR);
    return WriteHead(p, out, padding, 20) && WriteTalvoAfbHeader(out, KEL_RTCP_PSFB_AFB_ALBR) &&
           KelRtcpAppendU32_(out, p->albr.availableLinkBitRate);
}
// Same sequence as the ABAFB reader: SSRCs, tag and type, payload, and the common fields last.
KelBool AlbrAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_PSFB);
    KEL_ASSERT(count == KEL_RTCP_PSFB_AFB);
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    KelUint32 talvoAfbType = 0;
    if (!ReadSsrcs(&r, p) || !ReadTalvoAfbHeader(&r, &talvoAfbType)) {
        return false;
    }
    KEL_ASSERT(talvoAfbType == KEL_RTCP_PSFB_AFB_ALBR);
    if (!KelByteReaderReadU32(&r, &p->albr.availableLinkBitRate)) {
        return false;
    }
    SetCommon(p, KEL_RTCP_PSFB_AFB_ALBR);
    return true;
}
KelBool AlbrConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                                KelAllocator *) {
    KelRtcpPsfbAfbAlbrConstructDefault(&p->albr);
    return AlbrAssignFromBuffer(p, b, begin, end, pt, count);
}

// ---- unknown AFB ----

KelRtcpPsfbAfbUnknown *UnknownAssignRecord(KelRtcpPsfbAfbUnknown *u, const KelRtcpPsfbAfbUnknown *o) {
    u->type = o->type;
    u->fmt = o->fmt;
    u->sender = o->sender;
    u->mediaSource = o->mediaSource;
    u->afbType = o->afbType;
    return KelStringAssign(&u->data, &o->data) ? u : nullptr;
}
void UnknownDestroy(KelRtcpPsfbAfbUnknown *u) { KelStringDestruct(&u->data); }
// The record's allocator is the one its string was constructed with.
KelAllocator *UnknownAllocator(const KelRtcpPsfbAfbUnknown *u) { return u->data.allocator; }
using UnknownOps = KelRtcpOwningOps_<U, KelRtcpPsfbAfbUnknown, &U::unknown, KelRtcpPsfbAfbUnknownConstructDefault,
                                     UnknownAssignRecord, UnknownDestroy, UnknownAllocator>;
// RTCP counts its length in 32-bit words, so data of another size cannot be sent and is reported
// as 0. With 8 bytes of data the result is 20, with 6 bytes it is 0, and with none it is 12.
KelSizeT UnknownLength(const U *p) { return p->unknown.data.length % 4 == 0 ? 12 + p->unknown.data.length : 0; }
KelBool UnknownWrite(const U *p, KelString *out, KelBool padding) {
    CheckPsfbAfbType(p, KEL_RTCP_PSFB_AFB_unknown);
    const KelSizeT length = UnknownLength(p);
    // A length of 0 fails before anything is appended. No tag is written separately, since the
    // data holds everything that follows the SSRCs.
    return length != 0 && WriteHead(p, out, padding, length) && KelStringAppend(out, &p->unknown.data);
}
KelBool UnknownAssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count) {
    KEL_ASSERT(pt == KEL_RTCP_PSFB);
    KEL_ASSERT(((KelRtcpPsfbType)count) == KEL_RTCP_PSFB_AFB);
    KEL_ASSERT(KelRtcpPsfbAfbTypeIsUnknown(AfbBufferGetAfbType(b, begin, end)));
    KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
    // The rest starts right behind the SSRCs, so a tag and type, if present, stay at the front of
    // the data and go out again unchanged in UnknownWrite.
    if (!ReadSsrcs(&r, p) || !KelByteReaderReadRest(&r, &p->unknown.data)) {
        return false;
    }
    // Stores the general unknown marker, not the number found in the body; that number survives
    // only inside the data.
    SetCommon(p, KEL_RTCP_PSFB_AFB_unknown);
    return true;
}
KelBool UnknownConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt, KelUint count,
                                   KelAllocator *a) {
    // The string must exist with its allocator before the assign step can fill it.
    KelRtcpPsfbAfbUnknownConstructDefault(&p->unknown, a);
    return UnknownAssignFromBuffer(p, b, begin, end, pt, count);
}

template <typename Ops>
constexpr auto MakeRow = KelRtcpMakeRow_<U, Ops>;

const Row afb_table[2] = {
    MakeRow<AbafbOps>(KEL_RTCP_PSFB_AFB_ABAFB, AbafbWrite, AbafbLength, AbafbConstructFromBuffer,
                      AbafbAssignFromBuffer),
    MakeRow<AlbrOps>(KEL_RTCP_PSFB_AFB_ALBR, AlbrWrite, AlbrLength, AlbrConstructFromBuffer, AlbrAssignFromBuffer),
};

// Fallback row for types without an entry in afb_table.
const Row unknown_afb_funcs = MakeRow<UnknownOps>(0, UnknownWrite, UnknownLength, UnknownConstructFromBuffer,
                                                  UnknownAssignFromBuffer);

// The AFB row of the PSFB table checks the PSFB side itself; here only the
// re-read record is checked.
struct AfbTraits {
    using Record = U;
    static constexpr KelUint kPacketType = KEL_RTCP_PSFB;
    static KelUint32 Key(const U *p) { return p->common.afbType; }
    static KelBool IsUnknown(KelUint32 type) { return KelRtcpPsfbAfbTypeIsUnknown(type); }
    static const Row &RowOf(KelUint32 type) {
        return KelRtcpFeedbackRow_(afb_table, unknown_afb_funcs, IsUnknown(type), type);
    }
    static void CheckRecord(const U *) {}
    // A record can be read into again only if it is already a PSFB AFB record; its AFB type is not
    // tested here.
    static void CheckAssignFromBuffer(const U *p, KelUint) {
        KEL_ASSERT(p->common.type == KEL_RTCP_PSFB);
        KEL_ASSERT(p->common.fmt == KEL_RTCP_PSFB_AFB);
    }
    // The count is ignored because it says only that the packet is AFB. The exact kind is found in
    // the body.
    static KelUint32 BufferKey(const KelString *b, KelSizeT begin, KelSizeT end, KelUint) {
        return AfbBufferGetAfbType(b, begin, end);
    }
    // Passed on unchanged, since the row functions assert that it equals KEL_RTCP_PSFB_AFB.
    static KelUint ForwardedCount(KelUint count) { return count; }
};
using Dispatch = KelRtcpFeedbackDispatch_<AfbTraits>;

}  // namespace

// The set of functions for the whole AFB family, through which callers reach the rows above.
const KelRtcpFunctions_<KelRtcpPsfbAfb> kelRtcpPsfbAfbFunctions_ = Dispatch::MakeFunctions(KEL_RTCP_PSFB_AFB);

// Copying, destroying and assigning go through Dispatch because the unknown form has a string to
// look after, so a plain struct copy would not do.
KelRtcpPsfbAfb *KelRtcpPsfbAfbConstructCopy(KelRtcpPsfbAfb *r, const KelRtcpPsfbAfb *other) {
    return Dispatch::ConstructCopy(r, other);
}
void KelRtcpPsfbAfbDestruct(KelRtcpPsfbAfb *r) { Dispatch::Destruct(r); }
KelAllocator *KelRtcpPsfbAfbGetAllocator(const KelRtcpPsfbAfb *r) { return Dispatch::GetAllocator(r); }
KelRtcpPsfbAfb *KelRtcpPsfbAfbAssign(KelRtcpPsfbAfb *r, const KelRtcpPsfbAfb *other) {
    return Dispatch::Assign(r, other);
}

// Returns a pointer into the record, not a copy. The caller must have checked the type, as the
// storage is read as this form.
KelRtcpPsfbAfbAbafb *KelRtcpPsfbAfbGetAbafb(KelRtcpPsfbAfb *r) {
    KEL_ASSERT(KelRtcpPsfbAfbGetType(r) == KEL_RTCP_PSFB_AFB_ABAFB);
    return &r->abafb;
}
KelRtcpPsfbAfbAlbr *KelRtcpPsfbAfbGetAlbr(KelRtcpPsfbAfb *r) {
    KEL_ASSERT(KelRtcpPsfbAfbGetType(r) == KEL_RTCP_PSFB_AFB_ALBR);
    return &r->albr;
}
KelRtcpPsfbAfbUnknown *KelRtcpPsfbAfbGetUnknown(KelRtcpPsfbAfb *r) {
    KEL_ASSERT(KelRtcpPsfbAfbGetType(r) == KEL_RTCP_PSFB_AFB_unknown);
    return &r->unknown;
}

// ---- records ----

KelRtcpPsfbAfbAbafb *KelRtcpPsfbAfbAbafbConstructDefault(KelRtcpPsfbAfbAbafb *a) {
    // The last argument makes averageArrivalDifference nonzero, so a default record does not set
    // off the warning in AbafbWrite.
    return KelRtcpPsfbAfbAbafbConstructFull(a, 0, 0, 0, 0, 0, 0, 0, 1000000);
}
KelRtcpPsfbAfbAbafb *KelRtcpPsfbAfbAbafbConstructFull(KelRtcpPsfbAfbAbafb *a, KelUint32 sender, KelUint32 timestamp,
                                                      KelUint32 delay, KelUint32 dataRate, KelUint32 lossRate,
                                                      KelUint32 abaDataRate, KelInt32 averageDelayDifference,
                                                      KelUint32 averageArrivalDifference) {
    a->type = KEL_RTCP_PSFB;
    a->fmt = KEL_RTCP_PSFB_AFB;
    a->sender = sender;
    a->mediaSource = 0;
    a->afbType = KEL_RTCP_PSFB_AFB_ABAFB;
    a->timestamp = timestamp;
    // Also sets referenceTime and calculatedDelay, so no field is left uninitialized.
    KelRtcpPsfbAfbAbafbSetDelay(a, delay);
    a->dataRate = dataRate;
    a->lossRate = lossRate;
    a->abaDataRate = abaDataRate;
    a->averageDelayDifference = averageDelayDifference;
    a->averageArrivalDifference = averageArrivalDifference;
    return a;
}
KelRtcpPsfbAfbAbafb *KelRtcpPsfbAfbAbafbConstructWithCalculatedDelay(
    KelRtcpPsfbAfbAbafb *a, KelUint32 sender, KelUint32 timestamp, KelTime referenceTime, KelUint32 dataRate,
    KelUint32 lossRate, KelUint32 abaDataRate, KelInt32 averageDelayDifference, KelUint32 averageArrivalDifference) {
    KelRtcpPsfbAfbAbafbConstructFull(a, sender, timestamp, 0, dataRate, lossRate, abaDataRate, averageDelayDifference,
                                     averageArrivalDifference);
    // Must follow the full constructor, which stores a fixed delay of 0 and clears
    // calculatedDelay.
    KelRtcpPsfbAfbAbafbSetTimestampTime(a, referenceTime);
    return a;
}
// In calculated mode the value is worked out anew on each call, so two writes of the same record
// can carry different delays.
KelUint32 KelRtcpPsfbAfbAbafbGetDelay(const KelRtcpPsfbAfbAbafb *a) {
    return a->calculatedDelay ? KelRtcpDelaySince_(a->referenceTime) : a->delay;
}
// Switches to a fixed delay and forgets the reference time. The two setters undo each other's
// mode, so the last one called wins.
KelBool KelRtcpPsfbAfbAbafbSetDelay(KelRtcpPsfbAfbAbafb *a, KelUint32 delay) {
    a->referenceTime = 0;
    a->delay = delay;
    a->calculatedDelay = false;
    return true;
}
// The stored delay is left as it is, but the getter ignores it while calculatedDelay is set.
KelBool KelRtcpPsfbAfbAbafbSetTimestampTime(KelRtcpPsfbAfbAbafb *a, KelTime referenceTime) {
    a->referenceTime = referenceTime;
    a->calculatedDelay = true;
    return true;
}

KelRtcpPsfbAfbAlbr *KelRtcpPsfbAfbAlbrConstructDefault(KelRtcpPsfbAfbAlbr *a) {
    return KelRtcpPsfbAfbAlbrConstructFull(a, 0, 0);
}
KelRtcpPsfbAfbAlbr *KelRtcpPsfbAfbAlbrConstructFull(KelRtcpPsfbAfbAlbr *a, KelUint32 sender, KelUint32 bitRate) {
    a->type = KEL_RTCP_PSFB;
    a->fmt = KEL_RTCP_PSFB_AFB;
    a->sender = sender;
    a->mediaSource = 0;
    a->afbType = KEL_RTCP_PSFB_AFB_ALBR;
    a->availableLinkBitRate = bitRate;
    return a;
}

KelRtcpPsfbAfbUnknown *KelRtcpPsfbAfbUnknownConstructDefault(KelRtcpPsfbAfbUnknown *u, KelAllocator *allocator) {
    u->type = KEL_RTCP_PSFB;
    u->fmt = KEL_RTCP_PSFB_AFB;
    u->sender = 0;
    u->mediaSource = 0;
    u->afbType = KEL_RTCP_PSFB_AFB_unknown;
    KelStringConstructDefault(&u->data, allocator);
    return u;
}
KelRtcpPsfbAfbUnknown *KelRtcpPsfbAfbUnknownConstructFull(KelRtcpPsfbAfbUnknown *u, KelUint32 sender,
                                                          KelUint32 mediaSource, const KelString *data) {
    // Refused before anything is constructed, so the caller has nothing to release.
    if (data->length % 4 != 0) {
        return nullptr;
    }
    KelRtcpPsfbAfbUnknownConstructDefault(u, data->allocator);
    u->sender = sender;
    u->mediaSource = mediaSource;
    if (!KelStringAssign(&u->data, data)) {
        // Releases the string just constructed, so a null return leaves nothing owned. The record
        // shares the allocator of the data passed in.
        KelStringDestruct(&u->data);
        return nullptr;
    }
    return u;
}
// Data whose size is not a multiple of 4 is refused and the old data kept, so that UnknownLength
// does not come out as 0.
KelBool KelRtcpPsfbAfbUnknownSetData(KelRtcpPsfbAfbUnknown *u, const KelString *data) {
    return data->length % 4 == 0 && KelStringAssign(&u->data, data) != nullptr;
}
