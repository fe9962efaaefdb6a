// CABAC encoding: the arithmetic coder (regular, terminating and bypass bins,
// the final flush) and the binarisation of every syntax element the encoder
// writes, down to residual blocks. Each operation takes the engine and the
// slice's bit writer first; `ctx` is the first context of the element's group
// in KelCtxVars and `inc` the ctxIdxInc of bin 0, derived by the caller from
// the neighbours. Each is the mirror of the decoder's element reader.
//
// Bits go into the bit writer 16 at a time (the engine holds the last ones
// until a carry can no longer reach them, and empties itself at the end of
// the slice); the writer drops what lies past its buffer, and the caller
// tells an overflow from the writer's position (KelEncBitsOverflowed).
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCABAC_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCABAC_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"

// The coder keeps codILow with the doublings since the last output in one
// register, so that a renormalisation is one shift: the produced bits are
// the binary digits of that growing number, a carry out of the additions
// running into bits already produced. Every 16 doublings the top 16 bits
// leave `low` as a chunk; the chunk and the all-ones chunks after it stay in
// the engine until a later chunk shows whether a carry reaches them.
struct KelEncCabac {
    KelUint32 range;  // codIRange
    KelUint64 low;    // codILow's 10 bits below `queued` bits not yet taken out, and a carry above
    KelUint32 queued;  // doublings in low, below 16 between bins
    KelUint32 chunk;   // the last chunk taken out, not yet written
    // Bits chunk writes: 0 while there is none, 15 for the slice's first
    // (its first bit, always 0, is dropped: the standard's firstBitFlag),
    // 16 after it.
    KelUint32 chunkBits;
    KelUint32 ones;     // chunks of all ones after chunk, not yet written
    KelUint32 dropped;  // 1 once the first bit of the slice has been dropped
};

// The writer went past its buffer: what it wrote there was dropped, so the
// unit does not fit. The position only grows, so the flag is sticky.
inline KelBool KelEncBitsOverflowed(const KelBitstream *bs) { return bs->bitPosition > 8 * bs->size; }

KelEncCabac *KelEncCabacInit_(KelEncCabac *cabac);
void KelPutBac_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 bin);
void KelPutBacLast_(KelEncCabac *cabac, KelBitstream *bs, KelUint32 bin);
void KelPutBypass_(KelEncCabac *cabac, KelBitstream *bs, KelUint32 bin);
// After end_of_slice_flag 1: the last bits of low, the stop bit and zero bits
// to the byte boundary.
void KelEncCabacEnd_(KelEncCabac *cabac, KelBitstream *bs);
inline void KelCabacCopy_(KelEncCabac *dst, const KelEncCabac *src) { *dst = *src; }
// Doublings that bring range (1 or more) to 512 or more.
KelUint32 KelCalcBitsFromInterval(KelUint32 range);
// Bits the engine has produced so far for a slice whose data started at bit
// `start`, with the 9 bits of codILow the end of the slice still writes: the
// writer's position plus the bits the engine holds.
KelUint32 KelEncCabacBitCount_(const KelEncCabac *cabac, const KelBitstream *bs, KelSizeT start);

// mb_type of I and EI slices (0 I_NxN, 1..24 Intra 16x16); inc below 3.
void KelPutAeMbTypeI_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc, KelUint32 mbType);
// mb_type of P and EP slices: 0..4 inter (4 written as 3), 5 + the I-slice value.
void KelPutAeMbTypeP_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 mbType);
void KelPutAeSubMbType_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 subMbType);
// left[2], up[2]: the condition terms (1: the neighbouring 8x8 block has no
// coefficients) of the neighbours outside the macroblock.
void KelPutAeCbpLuma_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, const KelUint8 left[2],
                      const KelUint8 up[2], KelUint32 cbpLuma);
// inc2 already holds the offset 4 of the second bin.
void KelPutAeCbpChroma_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc1, KelUint32 inc2,
                        KelUint32 cbpChroma);
void KelPutAeMbQpDelta_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc, KelInt32 value);
void KelPutAeRemIntra4x4PredMode_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 mode);
void KelPutAeChromaPredMode_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc, KelUint32 mode);
void KelPutAeRefIdx_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc, KelUint32 value);
void KelPutAeMvd_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc, KelInt32 value);
// 0 as the bin 0; otherwise 1 and the sign (1 negative), both with ctx.
void KelPutAeMvdRef_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelInt32 value);
// One residual block: cbf (null for an 8x8 block, which has no
// coded_block_flag and must hold a level) with cbfInc; the significance,
// last and level groups of the block's category; levels at column + pitch x
// row of the scan positions first..lastIdx (3 chroma DC, 15 a 4x4 block, 63
// an 8x8 block). Returns 1 when levels were coded, 0 for coded_block_flag 0;
// *count: the non-zero levels.
KelUint32 KelPutResidualBlockCabac_(KelEncCabac *cabac, KelBitstream *bs, KelCtxVar *cbf, KelUint32 cbfInc,
                                    KelCtxVar *sig, KelCtxVar *last, KelCtxVar *level, const KelInt16 *coef,
                                    KelUint32 pitch, KelUint32 first, KelUint32 lastIdx, KelUint8 *count);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCCABAC_H
