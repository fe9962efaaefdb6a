// The macroblock layer of CAVLC and CABAC slices in the writing direction,
// with the slice-level skip signalling (mb_skip_run, mb_skip_flag): the mirror
// of the decoder's macroblock parser, writing only what it reads (P_Skip,
// the P partitions and sub-partitions, Intra 4x4 and Intra 16x16, the 8x8
// transform for inter and base-mode macroblocks, and the SVC flags
// base_mode_flag, motion_prediction_flag_l0 and residual_prediction_flag).
//
// Inputs: the macroblock's record in layer->mbList as the mode decision left
// it (mode, mbType, subMbType, refIdx, mvd per 4x4 block, intraPredModes,
// intraChromaPredMode, transform8x8, the SVC flags, qp), the slice's cbpY
// and cbpC, and the levels: coefY / coefCb / coefCr / dcCb / dcCr of the
// residual workspace for inter and base-mode macroblocks, coefIntraY (the
// same 8x8-group layout) / coefIntraCb / coefIntraCr / dcIntraCb / dcIntraCr
// and dcIntraY for intra ones. slice->slice.qp is the last coded QP.
//
// An intra prediction mode byte holds prev_intra4x4_pred_mode_flag in bit 7;
// when it is 0, rem_intra4x4_pred_mode is bits 0..3 minus bit 6. An Intra
// 16x16 mb_type is derived here from the prediction mode (intraPredModes[0])
// and the coded block pattern, which is known only after quantisation.
//
// The CABAC writer sets up the neighbour contexts it reads itself
// (KelCabacCtxIncSkip, and KelInitNeighborMbCabacCtx for a coded macroblock);
// the writers keep the slice's neighbour caches (cbf grids, mvd and reference
// caches) as they write.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCMBLAYER_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCMBLAYER_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"

// Writes one macroblock of a CAVLC slice; returns its bits. A P_Skip
// macroblock adds one to *skipRun, writes nothing and returns 1; a coded one
// first writes mb_skip_run (P slices) and clears *skipRun. *checkpoint
// receives the writer's state where the macroblock's own bits start: before
// mb_skip_run when the run is 0, after it otherwise, so the slice loop can
// cut the macroblock off when it does not fit (null: not wanted).
// *residualBitsOut: the bits of the residual blocks.
KelUint32 KelPutMbDataCavlc(KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelUint8 nbrFlags, KelUint32 mbAddr,
                            KelUint32 *residualBitsOut, KelBitstream *checkpoint, KelUint32 *skipRun);
// Writes mb_skip_flag (P slices) and a coded macroblock, from the contexts
// of its neighbours in the layer's records (nbrFlags: those available);
// returns the bits the engine has produced for it (0 for P_Skip).
KelUint32 KelPutMbDataCabac(KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelUint8 nbrFlags, KelUint32 mbAddr,
                            KelUint32 *residualBitsOut);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCMBLAYER_H
