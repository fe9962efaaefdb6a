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

#endif
