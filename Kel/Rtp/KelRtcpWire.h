// Internal helpers of the RTCP readers and writers: appenders onto an output
// string (received bytes are read with Kel/Utils/KelByteReader.h).
#ifndef KEL_RTP_KELRTCPWIRE_H
#define KEL_RTP_KELRTCPWIRE_H

#include "Kel/Utils/KelByteReader.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

inline KelBool KelRtcpAppendBytes_(KelString *out, const void *bytes, KelSizeT n) {
    return KelStringAppendCStrLen(out, static_cast<const char *>(bytes), n) != nullptr;
}
inline KelBool KelRtcpAppendU8_(KelString *out, KelUint8 v) { return KelRtcpAppendBytes_(out, &v, 1); }
inline KelBool KelRtcpAppendU16_(KelString *out, KelUint16 v) {
    const KelUint8 b[2] = {static_cast<KelUint8>(v >> 8), static_cast<KelUint8>(v)};
    return KelRtcpAppendBytes_(out, b, 2);
}
inline KelBool KelRtcpAppendU32_(KelString *out, KelUint32 v) {
    const KelUint8 b[4] = {static_cast<KelUint8>(v >> 24), static_cast<KelUint8>(v >> 16),
                           static_cast<KelUint8>(v >> 8), static_cast<KelUint8>(v)};
    return KelRtcpAppendBytes_(out, b, 4);
}
inline KelBool KelRtcpAppendZeros_(KelString *out, KelSizeT n) {
    static const KelUint8 zeros[4] = {0, 0, 0, 0};
    while (n > 0) {
        KelSizeT k = n < 4 ? n : 4;
        if (!KelRtcpAppendBytes_(out, zeros, k)) {
            return false;
        }
        n -= k;
    }
    return true;
}

// The common RTCP header of every subpacket: version 2, the padding flag, the
// count, the packet type and the full network length (header included).
KelBool KelRtcpWriteSubpacketHeader_(KelBool padding, KelString *out, KelUint count, KelUint type, KelSizeT length);

#endif
