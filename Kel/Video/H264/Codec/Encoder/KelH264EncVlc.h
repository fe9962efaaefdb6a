// CAVLC residual blocks in the encoding direction: coeff_token, trailing-one
// signs, levels, total_zeros and run_before. It takes the same block
// description as the decoder's reader, so a block written here reads back
// with the same levels and the same bit count.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCVLC_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCVLC_H

#include <cstdint>

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"

// Codes gathered in a register and stored a word at a time (a block is a
// dozen short codes, and most blocks of a macroblock are a lone
// coeff_token; storing each costs a read and a write of the buffer): the
// bits and their order are those of one store per code. A writer of several
// blocks in a row keeps one across them and flushes it after the last,
// before anything else writes to bs. It starts on a whole byte: the bits
// already in the stream's partial byte are taken into pending, so a word is
// stored as it is, with no merge into the byte before it (the bytes are those
// KelPutBits writes, but for the one after a word, which is not cleared: no
// writer reads past its position).
struct KelCavlcBits {
    KelBitstream *bs;
    KelUint64 pending;  // the last n bits gathered, oldest first
    KelUint n;          // below 32
    KelUint8 *at;       // where the next word goes
    std::uintptr_t last;  // the last at with room for a word, 0 for none
};

// Stores a word of 32 gathered bits: KelPutBits with what a whole word
// leaves out (no mask of the value, the bit in the byte unchanged).
inline void KelCavlcBitsStoreWord_(KelBitstream *bs, KelUint32 word) {
    const KelSizeT i = bs->byteIndex;
    if (i + 5 > bs->size) {
        KelPutBits(bs, word, 32);
        return;
    }
    const KelUint s = bs->bitInByte;
    // The bits of the byte at the index before the position, the word, and
    // the rest of the fifth byte cleared.
    const KelUint64 window =
        static_cast<KelUint64>(bs->data[i] & (0xFF00u >> s) & 0xFFu) << 56 | static_cast<KelUint64>(word) << 32 >> s;
    const KelUint32 high = __builtin_bswap32(static_cast<KelUint32>(window >> 32));
    __builtin_memcpy(bs->data + i, &high, 4);
    bs->data[i + 4] = static_cast<KelUint8>(window >> 24);
    bs->byteIndex = i + 4;
    bs->bitPosition += 32;
}

// The bytes of a word at the end of the buffer that are within it (those
// KelPutBits keeps). Cold: its calls go out of the writers' hot code.
void KelCavlcBitsStoreAtEnd_(const KelBitstream *bs, KelUint8 *at, KelUint32 word);

// Stores a word of 32 gathered bits at the next whole byte.
inline void KelCavlcBitsStore_(KelCavlcBits *c, KelUint32 word) {
    if (reinterpret_cast<std::uintptr_t>(c->at) <= c->last) [[likely]] {
        const KelUint32 big = __builtin_bswap32(word);
        __builtin_memcpy(c->at, &big, 4);
    } else {
        KelCavlcBitsStoreAtEnd_(c->bs, c->at, word);
    }
    c->at += 4;
}

// Starts gathering at the position of bs.
inline void KelCavlcBitsStart(KelCavlcBits *c, KelBitstream *bs) {
    const KelUint s = bs->bitInByte;
    // A byte shifted by 8 (no partial byte) leaves nothing.
    c->bs = bs;
    c->pending = static_cast<KelUint32>(KelBitstreamByte_(bs, bs->byteIndex)) >> (8 - s);
    c->n = s;
    c->at = bs->data + bs->byteIndex;
    c->last = bs->size >= 4 ? reinterpret_cast<std::uintptr_t>(bs->data + bs->size - 4) : 0;
}

// Gathers a code of size bits (at most 32; value has no bits above them).
inline void KelCavlcBitsPut(KelCavlcBits *c, KelUint32 value, KelUint size) {
    c->pending = (c->pending << size) | value;
    c->n += size;
    if (c->n >= 32) {
        c->n -= 32;
        KelCavlcBitsStore_(c, static_cast<KelUint32>(c->pending >> c->n));
    }
}

// The ue(v) code of v - 1, v of l + 1 bits with l 16 and more (code numbers
// from 65535: few), on a copy of the gatherer: out of line and cold, so the
// writers' hot code keeps one code per ue(v) and the gatherer stays in
// registers.
[[gnu::cold]] KelCavlcBits KelCavlcBitsPutUeLong_(KelCavlcBits c, KelUint32 v, KelUint l);

// Gathers the ue(v) code of codeNumber (in line: the macroblock header is
// mostly these, and a call costs as much as the code).
[[gnu::always_inline]] inline void KelCavlcBitsPutUe(KelCavlcBits *c, KelUint32 codeNumber) {
    const KelUint32 v = codeNumber + 1;
    const KelUint l = static_cast<KelUint>(31 - __builtin_clz(v));
    if (l < 16) [[likely]] return KelCavlcBitsPut(c, v, 2 * l + 1);
    *c = KelCavlcBitsPutUeLong_(*c, v, l);
}

// Copies a gatherer one field at a time, each a load and a store of its own
// width (the writer's parts load and store the fields so).
inline void KelCavlcBitsCopy(KelCavlcBits *to, const KelCavlcBits *from) {
    to->bs = from->bs;
    to->pending = from->pending;
    to->n = from->n;
    to->at = from->at;
    to->last = from->last;
}

// The bit position the stream reaches once c is flushed.
inline KelSizeT KelCavlcBitsPosition(const KelCavlcBits *c) {
    return 8 * static_cast<KelSizeT>(c->at - c->bs->data) + c->n;
}

// Writes what is gathered to bs, after the last code (more codes need a new
// start): the last bits as a word, the rest of it cleared.
inline void KelCavlcBitsFlush(KelCavlcBits *c) {
    const KelSizeT position = KelCavlcBitsPosition(c);
    if (c->n != 0) KelCavlcBitsStore_(c, static_cast<KelUint32>(c->pending << (32 - c->n)));
    KelBitstreamSetPosition_(c->bs, position);
    c->pending = 0;
    c->n = 0;
}

// Writes the levels at column + pitch x row of the scan positions
// startIdx..endIdx (0..15 a 4x4 block, 1..15 an AC block, 0..3 chroma DC in
// the 2x2 scan); nCClass 0..3 by nC (below 2, 2..3, 4..7, 8 and more), 4 for
// chroma DC. is8x8: the block is quarter blk8x8Idx of an 8x8 block, its
// coefficient i at 8x8 scan position 4 i + blk8x8Idx. *totalCoeff receives
// total_coeff. Returns the bits written.
KelUint KelPutResidualBlockCavlc(KelBitstream *bs, const KelInt16 *coefficients, KelUint pitch, KelUint startIdx,
                                 KelUint endIdx, KelUint nCClass, KelUint8 *totalCoeff, KelBool is8x8,
                                 KelUint blk8x8Idx);
// The same, gathered in c.
KelUint KelPutResidualBlockCavlcBits(KelCavlcBits *c, const KelInt16 *coefficients, KelUint pitch, KelUint startIdx,
                                     KelUint endIdx, KelUint nCClass, KelUint8 *totalCoeff, KelBool is8x8,
                                     KelUint blk8x8Idx);

// The total_coeff of the blocks around and inside a macroblock, for the nC of
// each block: luma on a 5x5 grid (row 0 the bottom row of the macroblock
// above, column 0 the right column of the one to the left), then Cb and Cr
// on 3x3 grids laid out the same way; kelCavlcNoBlock where the neighbour is
// not available (IPCM neighbours count 16): one past the largest count, so
// that a table of both counts gives a block's nC class.
inline constexpr KelUint8 kelCavlcNoBlock = 17;
inline constexpr KelUint kelCavlcGridCb = 25, kelCavlcGridCr = 34, kelCavlcGridSize = 43;

// A macroblock's levels as its residual is written: luma as four 8x8 groups
// of pitch 8 in block-scan order (four 4x4 blocks each, or one 8x8 block),
// chroma AC as four 4x4 blocks of 16 levels per component, the 2x2 chroma DC
// blocks and the Intra 16x16 DC block (pitch 4).
struct KelCavlcMbLevels {
    const KelInt16 *y, *cb, *cr, *dcCb, *dcCr, *dcY;
};

// Gathers in bits the residual blocks of a macroblock that cbpY and cbpC name
// (with the DC block first under i16), each as KelPutResidualBlockCavlc
// writes it. grid: the counts around the macroblock and zeros inside; it and
// totalCoeff (24 blocks: 16 luma in block-scan order, 4 Cb, 4 Cr) receive the
// total_coeff of every block written.
void KelPutMbResidualCavlc(KelCavlcBits *bits, const KelCavlcMbLevels &levels, KelUint cbpY, KelUint cbpC, KelBool i16,
                           KelBool transform8x8, KelUint8 *grid, KelUint8 *totalCoeff);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCVLC_H
