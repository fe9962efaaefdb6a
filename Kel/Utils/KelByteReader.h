// The bounded reader every module reads received bytes with: big-endian
// (network order) values from a range [pos, end) of a byte string. The end is
// clamped to the string once, every read checks before it moves, and a read
// past the end is a plain false that leaves the position where it was, so a
// short or lying length field can never move a read outside the bytes.
#ifndef KEL_UTILS_KELBYTEREADER_H
#define KEL_UTILS_KELBYTEREADER_H

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

struct KelByteReader {
    const KelUint8 *bytes;
    KelSizeT pos;
    KelSizeT end;
};

// Reads bytes [begin, end) of a string of length bytes; an end beyond the
// string is cut to its length.
inline KelByteReader KelByteReaderMakeRange(const void *bytes, KelSizeT length, KelSizeT begin, KelSizeT end) {
    KelByteReader r;
    r.bytes = static_cast<const KelUint8 *>(bytes);
    r.end = end < length ? end : length;
    r.pos = begin;
    return r;
}
inline KelByteReader KelByteReaderMake(const void *bytes, KelSizeT length) {
    return KelByteReaderMakeRange(bytes, length, 0, length);
}
inline KelByteReader KelByteReaderMakeFromString(const KelString *s, KelSizeT begin, KelSizeT end) {
    return KelByteReaderMakeRange(KelStringGetCStr(s), s->length, begin, end);
}

inline KelSizeT KelByteReaderLeft(const KelByteReader *r) { return r->pos >= r->end ? 0 : r->end - r->pos; }
inline KelBool KelByteReaderHas(const KelByteReader *r, KelSizeT n) { return KelByteReaderLeft(r) >= n; }
// The next unread byte (valid while KelByteReaderLeft is not 0).
inline const KelUint8 *KelByteReaderCurrent(const KelByteReader *r) { return r->bytes + r->pos; }

inline KelBool KelByteReaderSkip(KelByteReader *r, KelSizeT n) {
    if (!KelByteReaderHas(r, n)) {
        return false;
    }
    r->pos += n;
    return true;
}
inline KelBool KelByteReaderReadU8(KelByteReader *r, KelUint8 *v) {
    if (!KelByteReaderHas(r, 1)) {
        return false;
    }
    *v = r->bytes[r->pos++];
    return true;
}
inline KelBool KelByteReaderReadU16(KelByteReader *r, KelUint16 *v) {
    if (!KelByteReaderHas(r, 2)) {
        return false;
    }
    *v = static_cast<KelUint16>(r->bytes[r->pos] << 8 | r->bytes[r->pos + 1]);
    r->pos += 2;
    return true;
}
inline KelBool KelByteReaderReadU32(KelByteReader *r, KelUint32 *v) {
    if (!KelByteReaderHas(r, 4)) {
        return false;
    }
    const KelUint8 *p = r->bytes + r->pos;
    *v = static_cast<KelUint32>(p[0]) << 24 | static_cast<KelUint32>(p[1]) << 16 | static_cast<KelUint32>(p[2]) << 8 |
         p[3];
    r->pos += 4;
    return true;
}
// Little-endian forms, for file formats that store numbers that way (WAV).
inline KelBool KelByteReaderReadU16Le(KelByteReader *r, KelUint16 *v) {
    if (!KelByteReaderHas(r, 2)) {
        return false;
    }
    *v = static_cast<KelUint16>(r->bytes[r->pos] | r->bytes[r->pos + 1] << 8);
    r->pos += 2;
    return true;
}
inline KelBool KelByteReaderReadU32Le(KelByteReader *r, KelUint32 *v) {
    if (!KelByteReaderHas(r, 4)) {
        return false;
    }
    const KelUint8 *p = r->bytes + r->pos;
    *v = static_cast<KelUint32>(p[3]) << 24 | static_cast<KelUint32>(p[2]) << 16 | static_cast<KelUint32>(p[1]) << 8 |
         p[0];
    r->pos += 4;
    return true;
}
inline KelBool KelByteReaderReadU64(KelByteReader *r, KelUint64 *v) {
    KelUint32 high, low;
    if (!KelByteReaderHas(r, 8)) {
        return false;
    }
    KelByteReaderReadU32(r, &high);
    KelByteReaderReadU32(r, &low);
    *v = static_cast<KelUint64>(high) << 32 | low;
    return true;
}
// The rest of the readable range into s.
inline KelBool KelByteReaderReadRest(KelByteReader *r, KelString *s) {
    const KelSizeT n = KelByteReaderLeft(r);
    if (!KelStringAssignCStrLen(s, reinterpret_cast<const char *>(r->bytes + r->pos), n)) {
        return false;
    }
    r->pos += n;
    return true;
}

#endif
