// Helpers shared by the signalling value types' sources.
#ifndef KEL_SIGNALING_KELSIGNALINGINTERNAL_H
#define KEL_SIGNALING_KELSIGNALINGINTERNAL_H

#include <cstring>

#include "Kel/Utils/KelMisc.h"

// For operations that must never be called: reports the expression "KEL_FALSE".
#define KEL_SIGNALING_NEVER_CALLED() KelDoAssert_("KEL_FALSE", __func__, __FILE__, __LINE__)

// The value records own their storage through pointers and never point into
// themselves, so exchanging their bytes exchanges every field, allocators
// included, and cannot fail.
template <typename T>
void KelSignalingSwapBytes_(T *a, T *b) {
    unsigned char t[sizeof(T)];
    std::memcpy(t, static_cast<const void *>(a), sizeof(T));
    std::memcpy(static_cast<void *>(a), static_cast<const void *>(b), sizeof(T));
    std::memcpy(static_cast<void *>(b), t, sizeof(T));
}

#endif
