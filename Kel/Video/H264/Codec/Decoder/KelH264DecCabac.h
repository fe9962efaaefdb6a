// CABAC decoding of the macroblock layer's syntax elements: the arithmetic
// decoding engine and one function per element, each binarising and choosing
// contexts as the standard does. Every function takes the engine and the
// slice's bit reader first and returns the decoded value; `ctx` is the first
// context of the element's group in KelCtxVars and `inc` the increment of
// the first bin, derived by the caller from the neighbours.
//
// The engine loads the data 16 bits at a time and renormalises by table;
// after each function the reader's position is where a one-bit-at-a-time
// engine would be (its end-of-data tests and I_PCM read from there). It reads
// zeros past the end of the data; the unbounded loops (the
// unary codes of mb_qp_delta and ref_idx_l0, the Exp-Golomb suffixes) stop at
// the end of the data or at their bound, and callers test the reader's
// position after each macroblock.
#ifndef KEL_VIDEO_H264_CODEC_DECODER_KELH264DECCABAC_H
#define KEL_VIDEO_H264_CODEC_DECODER_KELH264DECCABAC_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"

struct KelSlice;

// ref_idx_l0 and mb_qp_delta values no stream can carry: the unary code ran
// past its bound or past the end of the data.
inline constexpr KelUint32 kelCabacBadRefIdx = 0xFF;
inline constexpr KelInt32 kelCabacBadQpDelta = -0x7FFF;

// Range 510 and the next 9 bits as the offset (the reader is byte-aligned).
KelDecCabac *KelDecCabacInit_(KelDecCabac *cabac, KelBitstream *bs);
inline void KelDecCabacEnd_(KelDecCabac *) {}

KelUint32 KelGetBac_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx);
// One bypass bin.
KelUint32 KelGetBypass_(KelDecCabac *cabac, KelBitstream *bs);
// The terminating bin: 1 ends the slice or marks I_PCM.
KelUint32 KelGetBacLast_(KelDecCabac *cabac, KelBitstream *bs);
// mb_type of I and EI slices: 0 (I_NxN), 1..24 (Intra 16x16), 25 (I_PCM).
KelUint32 KelGetAeMbTypeI_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc);
// mb_type of P and EP slices: 0..3 inter, 5 + the I-slice value for intra.
KelUint32 KelGetAeMbTypeP_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx);
KelUint32 KelGetAeSubMbType_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx);
// The 4-bit luma pattern; left[2], up[2]: the condTermFlag of the 8x8
// neighbours outside the macroblock (left of blocks 0 and 2, above blocks 0
// and 1).
KelUint32 KelGetAeCbpLuma_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, const KelUint8 left[2],
                           const KelUint8 up[2]);
// inc2 already holds the offset 4 of the second bin.
KelUint32 KelGetAeCbpChroma_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc1, KelUint32 inc2);
// kelCabacBadQpDelta beyond 52 one-bins (no delta in -26..25 needs more).
KelInt32 KelGetAeMbQpDelta_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc);
KelUint32 KelGetAeRemIntra4x4PredMode_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx);
KelUint32 KelGetAeChromaPredMode_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc);
KelUint32 KelGetAeTrans8x8ModeFlag_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc);
// kelCabacBadRefIdx beyond 32 one-bins.
KelUint32 KelGetAeRefIdx_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc);
KelInt16 KelGetAeMvd_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc);
// One residual block: cbf (null for an 8x8 block, which has no
// coded_block_flag) with cbfInc; the significance, last and level groups of
// the block's category; levels go to column + pitch x row of the scan
// positions first..last (last 3: chroma DC, 15: 4x4, 63: 8x8). Returns 1
// when the block is coded, 0 when its coded_block_flag is 0; *count: the
// levels decoded.
KelUint32 KelGetResidualBlockCabac_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *cbf, KelUint32 cbfInc,
                                    KelCtxVar *sig, KelCtxVar *last, KelCtxVar *level, KelInt16 *coef,
                                    KelUint32 pitch, KelUint32 first, KelUint32 lastIdx, KelUint8 *count);
// The residual of one macroblock with the engine held across its blocks:
// the blocks the slice's cbpY/cbpC and the macroblock's type and transform
// select, levels into the slice's level buffers, the slice's coded-block
// grids and the macroblock's cbf, cbfDc, totalCoeff and nonZero.
void KelGetResidualCabac_(KelSlice *s, KelMb *mb);

#endif  // KEL_VIDEO_H264_CODEC_DECODER_KELH264DECCABAC_H
