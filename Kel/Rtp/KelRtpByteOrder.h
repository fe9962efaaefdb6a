// Writing cursors: big-endian (network order) values at a byte position that
// advances past them, into storage the caller sized. Received bytes are read
// with the bounded reader (Kel/Utils/KelByteReader.h).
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

#endif
