// KelRtpSourceId: a 32-bit SSRC as a value type, the key of the RTCP member maps.
#ifndef KEL_RTP_KELRTPSOURCEID_H
#define KEL_RTP_KELRTPSOURCEID_H

#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelTypes.h"

// Owns nothing, so Destruct has no work to do and a copy is just the number.
struct KelRtpSourceId {
    KelUint32 value;
};

inline KelRtpSourceId *KelRtpSourceIdConstruct(KelRtpSourceId *id) {
    id->value = 0;
    return id;
}
inline KelRtpSourceId *KelRtpSourceIdConstructCopy(KelRtpSourceId *id, const KelRtpSourceId *other) {
    id->value = other->value;
    return id;
}
inline KelRtpSourceId *KelRtpSourceIdAssign(KelRtpSourceId *id, const KelRtpSourceId *other) {
    id->value = other->value;
    return id;
}
inline void KelRtpSourceIdDestruct(KelRtpSourceId *) {}
inline void KelRtpSourceIdSwap(KelRtpSourceId *a, KelRtpSourceId *b) {
    KelUint32 t = a->value;
    a->value = b->value;
    b->value = t;
}
inline KelBool KelRtpSourceIdEqual(const KelRtpSourceId *a, const KelRtpSourceId *b) { return a->value == b->value; }
// Plain unsigned order without wraparound, so 0xFFFFFFFF sorts after 0; it gives ordered
// containers a strict order and says nothing about age.
inline KelBool KelRtpSourceIdLess(const KelRtpSourceId *a, const KelRtpSourceId *b) { return a->value < b->value; }
// The value is its own hash: equal ids hash alike, and distinct ids give distinct hashes.
inline KelUint32 KelRtpSourceIdHash(const KelRtpSourceId *id) { return id->value; }

KEL_ELEMENT_TRAITS_ORDERED(KelRtpSourceId);

#endif
