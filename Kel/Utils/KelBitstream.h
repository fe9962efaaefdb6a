// KelBitstream: a most-significant-bit-first bit writer and reader over a
// caller's bytes, with the Exp-Golomb codes of H.264 (ue(v), se(v), te(v)), the
// trailing-bits syntax and the more_rbsp_data test, for parameter sets and
// slice headers.
//
// Memory: a write rewrites the bytes up to 4 past the byte index (clearing the
// bits after the ones written, so a stream written from the start needs no
// zeroing), and a read looks up to 4 bytes ahead. Neither ever touches a byte
// at or past `size`: writes there are dropped and reads there see 0 bits, so a
// truncated or hostile stream reads as zeros instead of running off its buffer.
// ue(v) and se(v) codes with more than 31 leading zeros are rejected.
#ifndef KEL_UTILS_KELBITSTREAM_H
#define KEL_UTILS_KELBITSTREAM_H

#include <array>
#include <bit>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint KEL_CODEC_MAX_BITS = 32;

// Entry i: the number of significant bits of i (0 for 0).
inline constexpr std::array<KelUint8, 256> KelTblPrefix0s = [] {
    std::array<KelUint8, 256> t{};
    for (int i = 0; i < 256; ++i) {
        t[i] = static_cast<KelUint8>(std::bit_width(static_cast<unsigned>(i)));
    }
    return t;
}();
// Entry s: 2^s - 1.
inline constexpr std::array<KelUint32, 8> KelTblLastBype = {0, 1, 3, 7, 15, 31, 63, 127};
// Entry n: 2^n - 1, n from 0 to 32.
inline constexpr std::array<KelUint32, 33> KelTblCast = [] {
    std::array<KelUint32, 33> t{};
    for (int n = 0; n <= 32; ++n) {
        t[n] = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    }
    return t;
}();

struct KelBitstream {
    KelUint8 *data;
    KelSizeT size;        // bytes of the buffer
    KelSizeT end;         // bytes that may be read: size at construction, 0 after a reset
    KelSizeT bitPosition;
    KelSizeT byteIndex;   // bitPosition / 8
    KelUint bitInByte;    // bitPosition % 8, 0 the most significant bit
    KelInt counter0;      // for the stream's users
    KelInt counter1;
};

// Returned by the ue/se/te readers for a code with more than 31 leading zeros.
// No valid code is 0 bits long, so callers tell it from a read by the count.
inline constexpr KelUint kelBitstreamBadCode = 0;

inline void KelBitstreamSetPosition_(KelBitstream *bs, KelSizeT position) {
    bs->bitPosition = position;
    bs->byteIndex = position / 8;
    bs->bitInByte = static_cast<KelUint>(position % 8);
}

inline KelBitstream *KelBitstreamConstruct(KelBitstream *bs, KelUint8 *data, KelSizeT size) {
    bs->data = data;
    bs->size = size;
    bs->end = size;
    KelBitstreamSetPosition_(bs, 0);
    bs->counter0 = 0;
    bs->counter1 = 0;
    return bs;
}
inline void KelBitstreamReset(KelBitstream *bs) {
    bs->end = 0;
    KelBitstreamSetPosition_(bs, 0);
    bs->counter0 = 0;
    bs->counter1 = 0;
}
inline void KelBitstreamDestruct(KelBitstream *) {}

inline KelUint8 KelBitstreamByte_(const KelBitstream *bs, KelSizeT index) {
    return index < bs->size ? bs->data[index] : 0;
}

// The 64 bits from the byte index, bytes past the buffer as 0.
inline KelUint64 KelBitstreamWindow_(const KelBitstream *bs) {
    KelUint64 w = 0;
    // Away from the end of the buffer: one big-endian load (the readers of
    // the macroblock layers call this for every code).
    if (bs->byteIndex + 8 <= bs->size) {
        __builtin_memcpy(&w, bs->data + bs->byteIndex, 8);
        return __builtin_bswap64(w);
    }
    for (KelSizeT k = 0; k < 8; ++k) {
        w = (w << 8) | KelBitstreamByte_(bs, bs->byteIndex + k);
    }
    return w;
}

// ---- Writing ----

inline KelUint KelPutBits(KelBitstream *bs, KelUint32 value, KelUint size) {
    KEL_ASSERT(size <= KEL_CODEC_MAX_BITS);
    KelUint s = bs->bitInByte;
    KelSizeT i = bs->byteIndex;
    KelUint64 bits = size == 0 ? 0 : static_cast<KelUint64>(value & KelTblCast[size]) << (64 - size);
    // The bits of the current byte before the position are kept.
    KelUint64 window = static_cast<KelUint64>(KelBitstreamByte_(bs, i) & (0xFF00u >> s) & 0xFFu) << 56;
    window |= bits >> s;
    // The byte at the index and the 4 after it (s + size <= 39 bits); away
    // from the end of the buffer as one big-endian word and a byte.
    if (i + 5 <= bs->size) {
        const KelUint32 word = __builtin_bswap32(static_cast<KelUint32>(window >> 32));
        __builtin_memcpy(bs->data + i, &word, 4);
        bs->data[i + 4] = static_cast<KelUint8>(window >> 24);
    } else {
        for (KelSizeT k = 0; k < 5; ++k) {
            if (i + k < bs->size) {
                bs->data[i + k] = static_cast<KelUint8>(window >> (56 - 8 * k));
            }
        }
    }
    KelBitstreamSetPosition_(bs, bs->bitPosition + size);
    return size;
}

inline KelUint KelPutOneBit(KelBitstream *bs, KelUint32 value, KelUint size) {
    KEL_ASSERT(size <= 1);
    return KelPutBits(bs, value, size);
}

inline KelUint KelPutAlignBits(KelBitstream *bs, KelUint align, KelBool ones) {
    KEL_ASSERT(align <= KEL_CODEC_MAX_BITS);
    if (align == 0) {
        return 0;
    }
    KelUint rest = static_cast<KelUint>(bs->bitPosition % align);
    if (rest == 0) {
        return 0;
    }
    return KelPutBits(bs, ones ? 0xFFFFFFFFu : 0, align - rest);
}

// Length of ue(v) for a code number: 2L + 1 where L + 1 is the number of
// significant bits of codeNumber + 1.
inline KelUint KelBitsUeCode_(KelUint64 codeNumber) {
    KelUint l = static_cast<KelUint>(std::bit_width(codeNumber + 1)) - 1;
    return 2 * l + 1;
}

inline KelUint KelPutUeCode_(KelBitstream *bs, KelUint32 codeNumber) {
    KelUint32 c = codeNumber + 1;
    KelUint l = static_cast<KelUint>(std::bit_width(c)) - 1;
    KelPutBits(bs, 0, l);  // the leading zeros, clearing ahead
    KelPutBits(bs, c, l + 1);
    return 2 * l + 1;
}

inline KelUint32 KelSeCodeNumber_(KelInt32 value) {
    if (value > 0) {
        return 2 * static_cast<KelUint32>(value) - 1;
    }
    return static_cast<KelUint32>(-static_cast<KelInt64>(value) * 2);
}

inline KelUint KelPutUe8(KelBitstream *bs, KelUint8 val) { return KelPutUeCode_(bs, val); }
inline KelUint KelPutUe16(KelBitstream *bs, KelUint16 val) { return KelPutUeCode_(bs, val); }
inline KelUint KelPutUe32(KelBitstream *bs, KelUint32 val) {
    KEL_ASSERT(val < 0xFFFFFFFF);
    return KelPutUeCode_(bs, val);
}
inline KelUint KelPutSe8(KelBitstream *bs, KelInt8 val) { return KelPutUeCode_(bs, KelSeCodeNumber_(val)); }
inline KelUint KelPutSe16(KelBitstream *bs, KelInt16 val) { return KelPutUeCode_(bs, KelSeCodeNumber_(val)); }
inline KelUint KelPutTe8(KelBitstream *bs, KelUint range, KelUint8 val) {
    if (range > 1) {
        return KelPutUeCode_(bs, val);
    }
    KEL_ASSERT(val <= 1);
    return KelPutBits(bs, val ? 0 : 1, 1);
}

// A 1 bit, then 0 bits up to the byte boundary.
inline KelUint KelPutTrailingBits(KelBitstream *bs) {
    KelUint n = 8 - bs->bitInByte;
    return KelPutBits(bs, 1u << (n - 1), n);
}

inline KelUint KelBitsUe8(KelUint8 val) { return KelBitsUeCode_(val); }
inline KelUint KelBitsUe16(KelUint16 val) { return KelBitsUeCode_(val); }
inline KelUint KelBitsSe8(KelInt8 val) { return KelBitsUeCode_(KelSeCodeNumber_(val)); }
inline KelUint KelBitsSe16(KelInt16 val) { return KelBitsUeCode_(KelSeCodeNumber_(val)); }
inline KelUint KelBitsTe8(KelUint range, KelUint8 val) { return range > 1 ? KelBitsUeCode_(val) : 1; }

// ---- Reading ----

inline KelUint32 KelNextBits(const KelBitstream *bs, KelUint size) {
    KEL_ASSERT(size <= KEL_CODEC_MAX_BITS);
    if (size == 0) {
        return 0;
    }
    return static_cast<KelUint32>((KelBitstreamWindow_(bs) << bs->bitInByte) >> (64 - size));
}
inline KelUint32 KelGetBits(KelBitstream *bs, KelUint size) {
    KelUint32 v = KelNextBits(bs, size);
    KelBitstreamSetPosition_(bs, bs->bitPosition + size);
    return v;
}
inline KelUint32 KelGetOneBit(KelBitstream *bs) { return KelGetBits(bs, 1); }
inline KelUint32 KelNext3Bytes(const KelBitstream *bs) {
    return static_cast<KelUint32>(KelBitstreamByte_(bs, bs->byteIndex)) << 16 |
           static_cast<KelUint32>(KelBitstreamByte_(bs, bs->byteIndex + 1)) << 8 |
           KelBitstreamByte_(bs, bs->byteIndex + 2);
}
inline void KelSkipBits(KelBitstream *bs, KelSizeT n) { KelBitstreamSetPosition_(bs, bs->bitPosition + n); }
inline void KelSkipBytes(KelBitstream *bs, KelSizeT n) {
    bs->bitPosition += 8 * n;
    bs->byteIndex += n;
}
inline KelUint KelGetAlignBits(KelBitstream *bs, KelUint alignment) {
    if (alignment == 0) {
        return 0;
    }
    KelUint rest = static_cast<KelUint>(bs->bitPosition % alignment);
    if (rest == 0) {
        return 0;
    }
    KelSkipBits(bs, alignment - rest);
    return alignment - rest;
}

// Reads one ue(v) code number. Returns the bits consumed, or kelBitstreamBadCode
// when 32 or more zeros lead (no valid 32-bit code): then the code number is 0
// and the position moves past those zeros and at least to the end, so the
// stream reads as exhausted.
inline KelUint KelGetUeCode_(KelBitstream *bs, KelUint32 *codeNumber) {
    KelUint32 ahead = KelNextBits(bs, 32);
    if (ahead == 0) {
        *codeNumber = 0;
        KelSizeT position = bs->bitPosition + 32;
        KelSizeT endBits = 8 * bs->end;
        KelBitstreamSetPosition_(bs, position > endBits ? position : endBits);
        return kelBitstreamBadCode;
    }
    KelUint l = static_cast<KelUint>(std::countl_zero(ahead));  // at most 31
    KelSkipBits(bs, l);
    *codeNumber = KelGetBits(bs, l + 1) - 1;
    return 2 * l + 1;
}

inline KelInt32 KelSeFromCodeNumber_(KelUint32 k) {
    if (k & 1) {
        return static_cast<KelInt32>((static_cast<KelUint64>(k) + 1) / 2);
    }
    return -static_cast<KelInt32>(k / 2);
}

inline KelUint KelGetUe8(KelBitstream *bs, KelUint8 *out) {
    KelUint32 k;
    KelUint n = KelGetUeCode_(bs, &k);
    *out = static_cast<KelUint8>(k);
    return n;
}
inline KelUint KelGetUe16(KelBitstream *bs, KelUint16 *out) {
    KelUint32 k;
    KelUint n = KelGetUeCode_(bs, &k);
    *out = static_cast<KelUint16>(k);
    return n;
}
inline KelUint KelGetUe32(KelBitstream *bs, KelUint32 *out) { return KelGetUeCode_(bs, out); }
inline KelUint KelGetSe8(KelBitstream *bs, KelInt8 *out) {
    KelUint32 k;
    KelUint n = KelGetUeCode_(bs, &k);
    *out = static_cast<KelInt8>(KelSeFromCodeNumber_(k));
    return n;
}
inline KelUint KelGetSe16(KelBitstream *bs, KelInt16 *out) {
    KelUint32 k;
    KelUint n = KelGetUeCode_(bs, &k);
    *out = static_cast<KelInt16>(KelSeFromCodeNumber_(k));
    return n;
}
inline KelUint KelGetSe32(KelBitstream *bs, KelInt32 *out) {
    KelUint32 k;
    KelUint n = KelGetUeCode_(bs, &k);
    *out = KelSeFromCodeNumber_(k);
    return n;
}
inline KelUint KelGetTe8(KelBitstream *bs, KelUint range, KelUint8 *out) {
    if (range > 1) {
        return KelGetUe8(bs, out);
    }
    *out = KelGetOneBit(bs) ? 0 : 1;
    return 1;
}

// Skips the stop bit and the bits up to the byte boundary (their values are
// not checked) and returns how many were skipped.
inline KelUint KelGetTrailingBits(KelBitstream *bs) {
    KelSkipBits(bs, 1);
    return 1 + KelGetAlignBits(bs, 8);
}

// ---- Tests ----

inline KelBool KelAtEnd(const KelBitstream *bs) { return bs->byteIndex >= bs->end; }
inline KelBool KelMoreThan2BytesLeft(const KelBitstream *bs) { return bs->byteIndex + 2 < bs->end; }
inline KelBool KelMoreThan3BytesLeft(const KelBitstream *bs) { return bs->byteIndex + 3 < bs->end; }
inline KelBool KelMoreThan4BytesLeft(const KelBitstream *bs) { return bs->byteIndex + 4 < bs->end; }

// more_rbsp_data: true unless the rest of the current byte is exactly the stop
// bit and nothing follows it before the end.
inline KelBool KelMoreDataCavlc(const KelBitstream *bs) {
    if (bs->byteIndex >= bs->end) {
        return false;
    }
    KelUint rest = KelBitstreamByte_(bs, bs->byteIndex) & KelTblCast[8 - bs->bitInByte];
    if (rest != (1u << (7 - bs->bitInByte))) {
        return true;
    }
    return bs->byteIndex + 1 < bs->end;
}

#endif
