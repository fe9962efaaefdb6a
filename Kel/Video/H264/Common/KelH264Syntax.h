// Helpers shared by the H.264 syntax readers and writers: checked Exp-Golomb
// reads, the end-of-data test and the emulation-prevention state that the
// writers keep in the bit writer's two user counters.
//
// Every reader of outside data reads ue(v) through KelH264ReadUe_ (which
// notices the bit reader's bad-code result), range-checks a value before it is
// narrowed into its field, and compares the position with the end of the data
// when it is done: the bit reader reads zeros past the buffer, so a truncated
// stream shows up only as a position beyond the end.
#ifndef KEL_VIDEO_H264_COMMON_KELH264SYNTAX_H
#define KEL_VIDEO_H264_COMMON_KELH264SYNTAX_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"

// A ue(v) value; a code with more than 31 leading zeros clears *ok and reads as 0.
inline KelUint32 KelH264ReadUe_(KelBitstream *bs, KelBool *ok) {
    KelUint32 v = 0;
    if (KelGetUe32(bs, &v) == kelBitstreamBadCode) {
        *ok = false;
        return 0;
    }
    return v;
}

// A ue(v) value that must not exceed max; a larger value also clears *ok.
inline KelUint32 KelH264ReadUeMax_(KelBitstream *bs, KelUint32 max, KelBool *ok) {
    KelUint32 v = KelH264ReadUe_(bs, ok);
    if (v > max) {
        *ok = false;
        return 0;
    }
    return v;
}

// An se(v) value within [min, max]; outside it, or on a bad code, clears *ok.
inline KelInt32 KelH264ReadSeRange_(KelBitstream *bs, KelInt32 min, KelInt32 max, KelBool *ok) {
    KelInt32 v = 0;
    if (KelGetSe32(bs, &v) == kelBitstreamBadCode || v < min || v > max) {
        *ok = false;
        return 0;
    }
    return v;
}

// True when the position has passed the end of the readable bytes.
inline KelBool KelH264PastEnd_(const KelBitstream *bs) { return bs->bitPosition > 8 * bs->end; }

// Bits from the position to the end of the readable bytes (0 when past it).
inline KelSizeT KelH264BitsLeft_(const KelBitstream *bs) {
    KelSizeT endBits = 8 * bs->end;
    return bs->bitPosition >= endBits ? 0 : endBits - bs->bitPosition;
}

// The emulation-prevention state of a writer: the byte up to which escape
// bytes have been inserted, and the zero bytes seen just before it.
inline KelSizeT KelH264GetRbspPos_(const KelBitstream *bs) { return static_cast<KelSizeT>(bs->counter0); }
inline void KelH264SetRbspPos_(KelBitstream *bs, KelSizeT pos) { bs->counter0 = static_cast<KelInt>(pos); }
inline KelUint KelH264GetZeroRun_(const KelBitstream *bs) { return static_cast<KelUint>(bs->counter1); }
inline void KelH264SetZeroRun_(KelBitstream *bs, KelUint run) { bs->counter1 = static_cast<KelInt>(run); }

// An SEI payload type or size: value / 255 bytes of 0xFF, then value mod 255.
// Returns the bits written.
inline KelUint KelH264PutFfValue_(KelBitstream *bs, KelUint32 value) {
    KelUint bits = 0;
    for (; value >= 255; value -= 255) {
        bits += KelPutBits(bs, 0xFF, 8);
    }
    return bits + KelPutBits(bs, value, 8);
}

// Reads such a value at a byte-aligned position; returns the bits consumed,
// or 0 (value 0) when the data ends before the final byte.
inline KelUint KelH264GetFfValue_(KelBitstream *bs, KelUint32 *value) {
    KelUint32 v = 0;
    KelUint bits = 0;
    while (bs->byteIndex < bs->end) {
        const KelUint8 b = bs->data[bs->byteIndex];
        KelSkipBits(bs, 8);
        bits += 8;
        v += b;
        if (b != 0xFF) {
            *value = v;
            return bits;
        }
    }
    *value = 0;
    return 0;
}

// Payload alignment: a 1 bit and 0 bits up to the byte boundary, when not on it.
inline KelUint KelH264PutPayloadAlign_(KelBitstream *bs) {
    return bs->bitInByte == 0 ? 0 : KelPutTrailingBits(bs);
}

#endif
