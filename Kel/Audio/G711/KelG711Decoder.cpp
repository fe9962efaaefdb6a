/*
 * Turns G.711 bytes into 16-bit samples by table lookup. The constructor computes both tables once
 * with the two expansion functions, and the decode calls pass the matching table to Expand, which
 * writes into the decoder's own output buffer. That buffer may be shared with copies of the
 * decoder or with callers, so Expand checks that it is the sole holder before writing.
 */
#include "Kel/Audio/G711/KelG711Decoder.h"

#include <cstring>

namespace {

KelDataBuffer *Expand(KelG711Decoder *state, const KelInt16 *table, const KelUint8 *bytes, KelSizeT count) {
    const KelSizeT need = 2 * count;
    KelDataBuffer *out = &state->output;
    const KelSizeT capacity = KelDataBufferGetCapacity(out);
    // A shared buffer is replaced even if it is large enough, because writing would change samples
    // another holder still reads. The new one keeps at least the old capacity. If it cannot be
    // taken, the old output stays as it was.
    if (capacity < need || !KelDataBufferIsExclusive(out)) {
        KelDataBuffer fresh;
        if (KelDataBufferConstruct(&fresh, capacity < need ? need : capacity, state->allocator) == nullptr) {
            return nullptr;
        }
        KelDataBufferAssign(out, &fresh);
        // Dropping the local reference leaves the decoder as the only holder, so the next call can
        // write in place.
        KelDataBufferDestruct(&fresh);
    }
    auto *samples = reinterpret_cast<KelInt16 *>(KelDataBufferGetData(out));
    for (KelSizeT i = 0; i < count; ++i) {
        samples[i] = table[bytes[i]];
    }
    KelDataBufferSetLength(out, need);
    return out;
}

}  // namespace

KelInt16 KelG711MuLawExpand(KelUint8 code) {
    // The code is stored inverted: 3 exponent bits above 4 mantissa bits; the
    // magnitude is the biased segment value less the bias of 132 (33 << 2).
    const KelUint inverted = static_cast<KelUint8>(~code);
    // Code 0x80 inverts to 0x7F: (15 * 8 + 132) << 7 = 32256, less 132 is 32124. Codes 0xFF and
    // 0x7F both give 0.
    const KelInt t = static_cast<KelInt>(((inverted & 0x0F) * 8 + 132) << ((inverted >> 4) & 7));
    return static_cast<KelInt16>((code & 0x80) ? t - 132 : 132 - t);
}

KelInt16 KelG711ALawExpand(KelUint8 code) {
    // Even bits are inverted on the wire (XOR 0x55); segment 0 and 1 share a
    // step, each later segment doubles it.
    const KelUint a = code ^ 0x55u;
    KelInt t = static_cast<KelInt>((a & 0x0F) * 16);
    const KelUint segment = (a >> 4) & 7;
    if (segment == 0) {
        t += 8;
    } else if (segment == 1) {
        t += 264;
    } else {
        // The 264 is the segment's base of 256 plus 8, half a step, so results lie mid-step. Code
        // 0xAA becomes 0xFF: (240 + 264) << 6 = 32256. The smallest magnitude is 8, never 0.
        t = (t + 264) << (segment - 1);
    }
    return static_cast<KelInt16>((a & 0x80) ? t : -t);
}

KelG711Decoder *KelG711DecoderConstruct(KelG711Decoder *state, KelAllocator *allocator) {
    state->allocator = allocator;
    for (KelUint i = 0; i < 256; ++i) {
        state->muLawTable[i] = KelG711MuLawExpand(static_cast<KelUint8>(i));
        state->aLawTable[i] = KelG711ALawExpand(static_cast<KelUint8>(i));
    }
    if (KelDataBufferConstruct(&state->output, kelG711DecoderInitialOutputBytes, allocator) == nullptr) {
        return nullptr;
    }
    return state;
}

KelG711Decoder *KelG711DecoderConstructCopy(KelG711Decoder *state, const KelG711Decoder *other) {
    state->allocator = other->allocator;
    std::memcpy(state->muLawTable, other->muLawTable, sizeof state->muLawTable);
    std::memcpy(state->aLawTable, other->aLawTable, sizeof state->aLawTable);
    // The next decode in either decoder finds the buffer shared and takes its own, so neither
    // overwrites the other's samples.
    if (KelDataBufferConstructCopy(&state->output, &other->output) == nullptr) {
        return nullptr;
    }
    return state;
}

KelG711Decoder *KelG711DecoderAssign(KelG711Decoder *state, const KelG711Decoder *other) {
    // Without this test, assigning a decoder to itself would call memcpy on overlapping memory,
    // which is undefined.
    if (state == other) {
        return state;
    }
    state->allocator = other->allocator;
    std::memcpy(state->muLawTable, other->muLawTable, sizeof state->muLawTable);
    std::memcpy(state->aLawTable, other->aLawTable, sizeof state->aLawTable);
    KelDataBufferAssign(&state->output, &other->output);
    return state;
}

void KelG711DecoderDestruct(KelG711Decoder *state) { KelDataBufferDestruct(&state->output); }

KelDataBuffer *KelG711DecoderMuLawDecode(KelG711Decoder *state, const KelUint8 *bytes, KelSizeT count) {
    return Expand(state, state->muLawTable, bytes, count);
}

KelDataBuffer *KelG711DecoderALawDecode(KelG711Decoder *state, const KelUint8 *bytes, KelSizeT count) {
    return Expand(state, state->aLawTable, bytes, count);
}
