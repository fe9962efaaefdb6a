// The intra residual paths: each forms the residual against an intra
// prediction already in the workspace, transforms and quantises it with the
// intra rounding, sets the intra coded-block pattern and reconstructs at
// once, so that the next intra prediction can read the result. No level is
// eliminated here.
//
// The output planes (signed 16-bit) receive each block's dequantised
// coefficients and then, in place, its residual samples.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCINTRA_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCINTRA_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"

// Luma 4x4 block blk (block scan order) of an Intra 4x4 macroblock against
// ws.predIntra4x4[blk]; sets bit blk / 4 of cbpIntraY when a level is
// non-zero (never clears: the caller clears it before block 0).
void KelTransQuantReconIntra4x4Y_(const KelUint8 *src, KelInt32 srcPitch, KelInt16 *out, KelInt32 outPitch,
                                  KelUint8 *rec, KelInt32 recPitch, KelH264EncSlice *slice, KelUint32 qpY,
                                  KelUint32 blk);
// The luma of an Intra 16x16 macroblock against ws.predIntra16x16, the DC
// terms through the 4x4 Hadamard transform into ws.dcIntraY; cbpIntraY 15
// when an AC level is non-zero, else 0.
void KelTransQuantReconIntra16x16Y_(const KelUint8 *src, KelInt32 srcPitch, KelInt16 *out, KelInt32 outPitch,
                                    KelUint8 *rec, KelInt32 recPitch, KelH264EncSlice *slice, KelUint32 qpY);
// Both chroma components against ws.predIntraCb/Cr, DC through the 2x2
// transform; cbpIntraC 2 with an AC level, 1 with DC levels only, else 0.
void KelTransQuantReconIntraC_(const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitch, KelInt16 *outCb,
                               KelInt16 *outCr, KelInt32 outPitch, KelUint8 *recCb, KelUint8 *recCr,
                               KelInt32 recPitch, KelH264EncSlice *slice, KelUint32 qpC);

// The DC terms of an Intra 16x16 luma macroblock: dc (the 16 blocks' sums,
// raster order of the blocks) in place to their levels (the 4x4 Hadamard
// transform with halved row sums, the intra-rounded DC quantiser), and inv
// the values that replace the blocks' positions 0 (the inverse transform,
// then the DC dequantiser). Portable and SSE2 forms.
void KelEncIntra16x16Dc_C_(KelInt16 *dc, KelInt16 *inv, KelUint32 qp);
void KelEncIntra16x16Dc_SSE2_(KelInt16 *dc, KelInt16 *inv, KelUint32 qp);

// The same on explicitly chosen kernels (tests, benchmarks).
void KelEncIntra4x4YWith_(const KelEncReconKernels &k, const KelUint8 *src, KelInt32 srcPitch, KelInt16 *out,
                          KelInt32 outPitch, KelUint8 *rec, KelInt32 recPitch, KelH264EncSlice *slice, KelUint32 qpY,
                          KelUint32 blk);
void KelEncIntra16x16YWith_(const KelEncReconKernels &k, const KelUint8 *src, KelInt32 srcPitch, KelInt16 *out,
                            KelInt32 outPitch, KelUint8 *rec, KelInt32 recPitch, KelH264EncSlice *slice,
                            KelUint32 qpY);
void KelEncIntraCWith_(const KelEncReconKernels &k, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitch,
                       KelInt16 *outCb, KelInt16 *outCr, KelInt32 outPitch, KelUint8 *recCb, KelUint8 *recCr,
                       KelInt32 recPitch, KelH264EncSlice *slice, KelUint32 qpC);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCINTRA_H
