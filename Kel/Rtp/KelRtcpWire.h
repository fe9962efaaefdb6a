// Internal helpers of the RTCP readers and writers: a bounded big-endian
// reader over a received byte string and appenders onto an output string.
#ifndef KEL_RTP_KELRTCPWIRE_H
#define KEL_RTP_KELRTCPWIRE_H

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// Reads from bytes [pos, end), end being the smaller of the body end and the
// string's length, so no read can pass either. Every read checks first.
struct KelRtcpReader_ {
    const KelUint8 *bytes;
    KelSizeT pos;
    KelSizeT end;
};

inline KelRtcpReader_ KelRtcpReaderMake_(const KelString *buffer, KelSizeT begin, KelSizeT end) {
    const KelSizeT length = buffer->length;
    KelRtcpReader_ r;
    r.bytes = reinterpret_cast<const KelUint8 *>(KelStringGetCStr(buffer));
    r.end = end < length ? end : length;
    r.pos = begin;
    return r;
}
inline KelSizeT KelRtcpReaderLeft_(const KelRtcpReader_ *r) { return r->pos >= r->end ? 0 : r->end - r->pos; }
inline KelBool KelRtcpReaderHas_(const KelRtcpReader_ *r, KelSizeT n) { return KelRtcpReaderLeft_(r) >= n; }
inline KelBool KelRtcpReadU8_(KelRtcpReader_ *r, KelUint8 *v) {
    if (!KelRtcpReaderHas_(r, 1)) {
        return false;
    }
    *v = r->bytes[r->pos++];
    return true;
}
inline KelBool KelRtcpReadU16_(KelRtcpReader_ *r, KelUint16 *v) {
    if (!KelRtcpReaderHas_(r, 2)) {
        return false;
    }
    *v = static_cast<KelUint16>(r->bytes[r->pos] << 8 | r->bytes[r->pos + 1]);
    r->pos += 2;
    return true;
}
inline KelBool KelRtcpReadU32_(KelRtcpReader_ *r, KelUint32 *v) {
    if (!KelRtcpReaderHas_(r, 4)) {
        return false;
    }
    const KelUint8 *p = r->bytes + r->pos;
    *v = static_cast<KelUint32>(p[0]) << 24 | static_cast<KelUint32>(p[1]) << 16 | static_cast<KelUint32>(p[2]) << 8 |
         p[3];
    r->pos += 4;
    return true;
}
// The rest of the readable range into s.
inline KelBool KelRtcpReadRest_(KelRtcpReader_ *r, KelString *s) {
    const KelSizeT n = KelRtcpReaderLeft_(r);
    if (!KelStringAssignCStrLen(s, reinterpret_cast<const char *>(r->bytes + r->pos), n)) {
        return false;
    }
    r->pos += n;
    return true;
}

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
