// What the frame history tracker keeps of one handled frame: its key (the
// stream it belongs to), when it was recorded, its identifier within the key,
// and a small value of the caller's (one 64-bit and one 32-bit field).
//
// A plain value: copying never fails, and frames have no order of their own
// (Less is always false), so containers keep them in insertion order.
#ifndef KEL_MEDIAPAYLOAD_KELMEDIAFRAMEINFO_H
#define KEL_MEDIAPAYLOAD_KELMEDIAFRAMEINFO_H

#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelTypes.h"

struct KelMediaFrameValue {
    KelUint64 value64;
    KelUint32 value32;
};

struct KelMediaFrameInfo {
    KelUint32 key;
    KelTime time;
    KelUint32 frameId;
    KelMediaFrameValue value;
};

// Key and time 0; identifier and value are left as they are.
inline KelMediaFrameInfo *KelMediaFrameInfoConstructDefault(KelMediaFrameInfo *info) {
    info->key = 0;
    info->time = 0;
    return info;
}
inline KelMediaFrameInfo *KelMediaFrameInfoConstructCopy(KelMediaFrameInfo *info, const KelMediaFrameInfo *other) {
    *info = *other;
    return info;
}
inline KelMediaFrameInfo *KelMediaFrameInfoAssign(KelMediaFrameInfo *info, const KelMediaFrameInfo *other) {
    *info = *other;
    return info;
}
inline void KelMediaFrameInfoDestruct(KelMediaFrameInfo *info) {
    info->key = 0;
    info->time = 0;
}
inline KelBool KelMediaFrameInfoEqual(const KelMediaFrameInfo *a, const KelMediaFrameInfo *b) {
    return a->key == b->key && a->time == b->time && a->frameId == b->frameId &&
           a->value.value64 == b->value.value64 && a->value.value32 == b->value.value32;
}
inline KelBool KelMediaFrameInfoLess(const KelMediaFrameInfo *, const KelMediaFrameInfo *) { return false; }
inline void KelMediaFrameInfoSwap(KelMediaFrameInfo *a, KelMediaFrameInfo *b) {
    const KelMediaFrameInfo t = *a;
    *a = *b;
    *b = t;
}
KEL_ELEMENT_TRAITS_ORDERED(KelMediaFrameInfo);

#endif
