// Cursor functions: big-endian (network order) values at a byte position
// that advances past them.
#ifndef KEL_RTP_KELRTPBYTEORDER_H
#define KEL_RTP_KELRTPBYTEORDER_H

#include "Kel/Utils/KelTypes.h"

inline void KelWriteUint8(KelUint8 **cursor, KelUint8 value) { *(*cursor)++ = value; }
inline void KelWriteUint16(KelUint8 **cursor, KelUint16 value) {
    (*cursor)[0] = static_cast<KelUint8>(value >> 8);
    (*cursor)[1] = static_cast<KelUint8>(value);
    *cursor += 2;
}
inline void KelWriteUint32(KelUint8 **cursor, KelUint32 value) {
    (*cursor)[0] = static_cast<KelUint8>(value >> 24);
    (*cursor)[1] = static_cast<KelUint8>(value >> 16);
    (*cursor)[2] = static_cast<KelUint8>(value >> 8);
    (*cursor)[3] = static_cast<KelUint8>(value);
    *cursor += 4;
}
inline KelUint8 KelReadUint8(const KelUint8 **cursor) { return *(*cursor)++; }
inline KelUint16 KelReadUint16(const KelUint8 **cursor) {
    KelUint16 v = static_cast<KelUint16>((*cursor)[0] << 8 | (*cursor)[1]);
    *cursor += 2;
    return v;
}
inline KelUint32 KelReadUint32(const KelUint8 **cursor) {
    KelUint32 v = static_cast<KelUint32>((*cursor)[0]) << 24 | static_cast<KelUint32>((*cursor)[1]) << 16 |
                  static_cast<KelUint32>((*cursor)[2]) << 8 | (*cursor)[3];
    *cursor += 4;
    return v;
}

#endif
