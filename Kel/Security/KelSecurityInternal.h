// Byte-order, rotation and wiping helpers shared by the security kernel's sources.
#ifndef KEL_SECURITY_KELSECURITYINTERNAL_H
#define KEL_SECURITY_KELSECURITYINTERNAL_H

#include <string.h>

#include "Kel/Utils/KelTypes.h"

inline KelUint32 KelSecurityLoadBe32_(const KelUint8 *p) {
    return (KelUint32{p[0]} << 24) | (KelUint32{p[1]} << 16) | (KelUint32{p[2]} << 8) | KelUint32{p[3]};
}

inline void KelSecurityStoreBe32_(KelUint8 *p, KelUint32 v) {
    p[0] = static_cast<KelUint8>(v >> 24);
    p[1] = static_cast<KelUint8>(v >> 16);
    p[2] = static_cast<KelUint8>(v >> 8);
    p[3] = static_cast<KelUint8>(v);
}

inline KelUint32 KelSecurityLoadLe32_(const KelUint8 *p) {
    return KelUint32{p[0]} | (KelUint32{p[1]} << 8) | (KelUint32{p[2]} << 16) | (KelUint32{p[3]} << 24);
}

inline void KelSecurityStoreLe32_(KelUint8 *p, KelUint32 v) {
    p[0] = static_cast<KelUint8>(v);
    p[1] = static_cast<KelUint8>(v >> 8);
    p[2] = static_cast<KelUint8>(v >> 16);
    p[3] = static_cast<KelUint8>(v >> 24);
}

inline KelUint64 KelSecurityLoadBe64_(const KelUint8 *p) {
    return (KelUint64{KelSecurityLoadBe32_(p)} << 32) | KelSecurityLoadBe32_(p + 4);
}

inline void KelSecurityStoreBe64_(KelUint8 *p, KelUint64 v) {
    KelSecurityStoreBe32_(p, static_cast<KelUint32>(v >> 32));
    KelSecurityStoreBe32_(p + 4, static_cast<KelUint32>(v));
}

inline void KelSecurityStoreLe64_(KelUint8 *p, KelUint64 v) {
    KelSecurityStoreLe32_(p, static_cast<KelUint32>(v));
    KelSecurityStoreLe32_(p + 4, static_cast<KelUint32>(v >> 32));
}

constexpr KelUint32 KelSecurityRotl32_(KelUint32 x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr KelUint32 KelSecurityRotr32_(KelUint32 x, int n) { return (x >> n) | (x << (32 - n)); }

// Adds 1 to a 16-byte big-endian number, carrying across all 128 bits.
inline void KelSecurityIncrementBe128_(KelUint8 block[16]) {
    for (int i = 15; i >= 0; --i) {
        if (++block[i] != 0) {
            break;
        }
    }
}

// Zeroes secrets in a way the compiler may not drop as a dead store.
inline void KelSecurityWipe_(void *p, KelSizeT n) { explicit_bzero(p, n); }

// True when every byte of the block is zero.
inline KelBool KelSecurityIsZero_(const void *p, KelSizeT n) {
    const auto *bytes = static_cast<const KelUint8 *>(p);
    KelUint8 any = 0;
    for (KelSizeT i = 0; i < n; ++i) {
        any |= bytes[i];
    }
    return any == 0;
}

#endif
