// CAVLC residual blocks in the encoding direction: coeff_token, trailing-one
// signs, levels, total_zeros and run_before. It takes the same block
// description as the decoder's reader, so a block written here reads back
// with the same levels and the same bit count.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCVLC_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCVLC_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"

// Codes gathered in a register and stored a word at a time (a block is a
// dozen short codes, and most blocks of a macroblock are a lone
// coeff_token; storing each costs a read and a write of the buffer): the
// bits and their order are those of one store per code. A writer of several
// blocks in a row keeps one across them and flushes it after the last,
// before anything else writes to bs.
struct KelCavlcBits {
    KelBitstream *bs;
    KelUint64 pending;  // the last n bits gathered, oldest first
    KelUint n;          // below 32
};

inline void KelCavlcBitsFlush(KelCavlcBits *c) {
    if (c->n != 0) KelPutBits(c->bs, static_cast<KelUint32>(c->pending), c->n);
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

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCVLC_H
