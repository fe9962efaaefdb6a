// Internal: building blocks shared by the feedback tables. A feedback row
// works on the union (KelRtcpRtpfb, KelRtcpPsfb, KelRtcpPsfbAfb); these
// templates supply the record-level operations for a member of it.
#ifndef KEL_RTP_KELRTCPFEEDBACKOPS_H
#define KEL_RTP_KELRTCPFEEDBACKOPS_H

#include "Kel/Rtp/KelRtcpTable.h"
#include "Kel/Rtp/KelRtcpWire.h"
#include "Kel/Utils/KelMisc.h"

// Records without an allocator: copied as values.
template <typename U, typename R, R U::*member>
struct KelRtcpPlainOps_ {
    static U *ConstructCopyAllocator(U *p, const U *o, KelAllocator *) {
        p->*member = o->*member;
        return p;
    }
    static void Destruct(U *) {}
    static U *Assign(U *p, const U *o) {
        p->*member = o->*member;
        return p;
    }
    static KelAllocator *GetAllocator(const U *) { return nullptr; }
};

// Records holding one vector or string (the member's allocator is the
// record's): Default(record, allocator), Assign(record, other) and
// Destroy(record) come from the record's own functions.
template <typename U, typename R, R U::*member, R *(*Default)(R *, KelAllocator *),
          R *(*AssignRecord)(R *, const R *), void (*Destroy)(R *), KelAllocator *(*AllocatorOf)(const R *)>
struct KelRtcpOwningOps_ {
    static U *ConstructCopyAllocator(U *p, const U *o, KelAllocator *a) {
        Default(&(p->*member), a);
        if (!AssignRecord(&(p->*member), &(o->*member))) {
            Destroy(&(p->*member));
            return nullptr;
        }
        return p;
    }
    static void Destruct(U *p) { Destroy(&(p->*member)); }
    static U *Assign(U *p, const U *o) { return AssignRecord(&(p->*member), &(o->*member)) ? p : nullptr; }
    static KelAllocator *GetAllocator(const U *p) { return AllocatorOf(&(p->*member)); }
};

// The allocator a record rebuilt from received bytes is built with.
inline KelAllocator *KelRtcpBufferAllocator_(const KelString *buffer) { return buffer->allocator; }

// A table row from a record's operations and its wire functions.
template <typename U, typename Ops>
constexpr KelRtcpFunctions_<U> KelRtcpMakeRow_(
    KelInt type, KelBool (*write)(const U *, KelString *, KelBool), KelSizeT (*length)(const U *),
    KelBool (*construct)(U *, const KelString *, KelSizeT, KelSizeT, KelUint, KelUint, KelAllocator *),
    KelBool (*assign)(U *, const KelString *, KelSizeT, KelSizeT, KelUint, KelUint)) {
    return {type, Ops::ConstructCopyAllocator, Ops::Destruct, Ops::Assign, Ops::GetAllocator, write, length, construct,
            assign};
}

// The row of a feedback type: types 1 to N index the table, every type the
// table does not know shares the unknown row.
template <typename U, KelSizeT N>
const KelRtcpFunctions_<U> &KelRtcpFeedbackRow_(const KelRtcpFunctions_<U> (&table)[N],
                                                const KelRtcpFunctions_<U> &unknown, KelBool isUnknown,
                                                KelUint32 type) {
    if (isUnknown) {
        return unknown;
    }
    const KelSizeT table_index = type - 1;
    KEL_ASSERT(table[table_index].type == (int)type);
    return table[table_index];
}

// The operations of a feedback union, each handed to the row of the union's
// current type. Traits supplies:
//   Record, kPacketType
//   Key(record)                       the type selecting the row
//   RowOf(key), IsUnknown(key)
//   CheckRecord(record)               asserts on a record entering copy, write, length
//   CheckAssignFromBuffer(record, pt) asserts on a record being re-read
//   BufferKey(buffer, begin, end, count), ForwardedCount(count)
//                                     the type of received bytes and the count the row reads them with
template <typename Traits>
struct KelRtcpFeedbackDispatch_ {
    using R = typename Traits::Record;

    // Unknown types share a row, so any two of them can be assigned in place.
    static KelBool Equivalent(KelUint32 a, KelUint32 b) {
        return a == b || (Traits::IsUnknown(a) && Traits::IsUnknown(b));
    }
    static R *ConstructCopyAllocator(R *p, const R *o, KelAllocator *a) {
        Traits::CheckRecord(o);
        return Traits::RowOf(Traits::Key(o)).constructCopyAllocator(p, o, a);
    }
    static R *ConstructCopy(R *p, const R *o) {
        const KelRtcpFunctions_<R> &row = Traits::RowOf(Traits::Key(o));
        return row.constructCopyAllocator(p, o, row.getAllocator(o));
    }
    static void Destruct(R *p) { Traits::RowOf(Traits::Key(p)).destruct(p); }
    static KelAllocator *GetAllocator(const R *p) { return Traits::RowOf(Traits::Key(p)).getAllocator(p); }
    // Between records of different types: a copy is built first (with the
    // target's allocator, else the source's) so a failure leaves p intact.
    static R *Assign(R *p, const R *o) {
        if (p == o) {
            return p;
        }
        if (Equivalent(Traits::Key(p), Traits::Key(o))) {
            return Traits::RowOf(Traits::Key(p)).assign(p, o);
        }
        KelAllocator *a = GetAllocator(p);
        if (a == nullptr) {
            a = GetAllocator(o);
        }
        R copy;
        if (!ConstructCopyAllocator(&copy, o, a)) {
            return nullptr;
        }
        Destruct(p);
        *p = copy;
        return p;
    }
    static KelBool Write(const R *p, KelString *out, KelBool padding) {
        Traits::CheckRecord(p);
        return Traits::RowOf(Traits::Key(p)).write(p, out, padding);
    }
    static KelSizeT Length(const R *p) {
        Traits::CheckRecord(p);
        return Traits::RowOf(Traits::Key(p)).getLength(p);
    }
    static KelBool ConstructFromBuffer(R *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                                       KelUint count, KelAllocator *a) {
        KEL_ASSERT(pt == Traits::kPacketType);
        const KelUint32 key = Traits::BufferKey(b, begin, end, count);
        return Traits::RowOf(key).constructFromBuffer(p, b, begin, end, pt, Traits::ForwardedCount(count), a);
    }
    // A record of another type is rebuilt from the bytes with the buffer's allocator.
    static KelBool AssignFromBuffer(R *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                                    KelUint count) {
        Traits::CheckAssignFromBuffer(p, pt);
        const KelUint32 key = Traits::BufferKey(b, begin, end, count);
        const KelUint forwarded = Traits::ForwardedCount(count);
        if (Equivalent(Traits::Key(p), key)) {
            return Traits::RowOf(key).assignFromBuffer(p, b, begin, end, pt, forwarded);
        }
        Destruct(p);
        return Traits::RowOf(key).constructFromBuffer(p, b, begin, end, pt, forwarded, KelRtcpBufferAllocator_(b));
    }
    // The union's own row in the subpacket table.
    static constexpr KelRtcpFunctions_<R> MakeFunctions(KelInt type) {
        return {type,  ConstructCopyAllocator, Destruct,           Assign, GetAllocator,
                Write, Length,                 ConstructFromBuffer, AssignFromBuffer};
    }
};

// The row of feedback messages of an FMT the union has no record for (PSFB or
// RTPFB): the common fields, and the FCI kept as raw bytes whose length must
// be whole words.
template <typename U, typename Unknown, KelUint kPacketType, KelBool (*IsUnknown)(KelUint32),
          Unknown *(*ConstructDefault)(Unknown *, KelAllocator *)>
struct KelRtcpUnknownFeedback_ {
    static Unknown *AssignRecord(Unknown *u, const Unknown *o) {
        u->type = o->type;
        u->fmt = o->fmt;
        u->sender = o->sender;
        u->mediaSource = o->mediaSource;
        return KelStringAssign(&u->data, &o->data) ? u : nullptr;
    }
    static void Destroy(Unknown *u) { KelStringDestruct(&u->data); }
    static KelAllocator *Allocator(const Unknown *u) { return u->data.allocator; }
    using Ops = KelRtcpOwningOps_<U, Unknown, &U::unknown, ConstructDefault, AssignRecord, Destroy, Allocator>;

    static KelSizeT Length(const U *p) {
        return p->unknown.data.length % 4 == 0 ? 12 + p->unknown.data.length : 0;
    }
    static KelBool Write(const U *p, KelString *out, KelBool padding) {
        KEL_ASSERT(p->common.type == kPacketType);
        KEL_ASSERT(IsUnknown(p->common.fmt));
        const KelSizeT length = Length(p);
        return length != 0 && p->common.fmt < 32 &&
               KelRtcpWriteSubpacketHeader_(padding, out, p->common.fmt, kPacketType, length) &&
               KelRtcpAppendU32_(out, p->common.sender) && KelRtcpAppendU32_(out, p->common.mediaSource) &&
               KelStringAppend(out, &p->unknown.data);
    }
    static KelBool AssignFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                                    KelUint count) {
        KEL_ASSERT(pt == kPacketType);
        KEL_ASSERT(IsUnknown(count));
        KelByteReader r = KelByteReaderMakeFromString(b, begin, end);
        if (!KelByteReaderReadU32(&r, &p->common.sender) || !KelByteReaderReadU32(&r, &p->common.mediaSource) ||
            !KelByteReaderReadRest(&r, &p->unknown.data)) {
            return false;
        }
        p->common.type = kPacketType;
        p->common.fmt = count;
        return true;
    }
    static KelBool ConstructFromBuffer(U *p, const KelString *b, KelSizeT begin, KelSizeT end, KelUint pt,
                                       KelUint count, KelAllocator *a) {
        ConstructDefault(&p->unknown, a);
        return AssignFromBuffer(p, b, begin, end, pt, count);
    }
    static constexpr KelRtcpFunctions_<U> MakeRow() {
        return KelRtcpMakeRow_<U, Ops>(0, Write, Length, ConstructFromBuffer, AssignFromBuffer);
    }
};

#endif
