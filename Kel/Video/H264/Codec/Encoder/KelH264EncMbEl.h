// Enhancement-layer macroblocks of a spatial layer twice the size of the
// layer below it, coded with inter-layer prediction: a macroblock over an
// intra macroblock of the lower layer is predicted from the lower layer's
// up-sampled reconstruction (I_BL, base_mode_flag 1) and only its residual
// is coded, unless ordinary intra prediction does better. Used for the enhancement layers of IDR pictures, where every
// macroblock of the lower layer is intra.
//
// The lower layer keeps, in its blPic, its reconstruction before deblocking
// (the inter-layer deblocking of these slices is off), written macroblock by
// macroblock as it is coded (KelEncMbElKeepForUpper_).
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCMBEL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCMBEL_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelH264SliceHeader.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"

// Whether the layer picture being coded uses inter-layer prediction: an
// enhancement layer of an IDR picture whose lower layer keeps its blPic.
KelBool KelEncMbElInterLayer_(const KelH264EncSLyrData *layer);
// Sets the layer picture's scalable-extension header fields for inter-layer
// prediction (or none): no_inter_layer_pred_flag, ref_layer_dq_id and the
// inter-layer deblocking and resampling fields.
void KelEncMbElSetUpLayer_(KelH264EncSLyrData *layer, KelBool idr);
// Sets the macroblock-flag defaults of an enhancement slice header: with
// inter-layer prediction every macroblock is a base-mode one (not coded per
// macroblock); without it none carries an SVC flag.
void KelEncMbElSliceHeader_(const KelH264EncSLyrData *layer, KelH264SliceHeader *header);
// Codes enhancement macroblock mbIdx of the layer's curPic from its inputImage
// as I_BL (the slice's mbX/mbY are set here) when that costs no more than
// the best ordinary intra prediction; false, nothing coded, when the caller
// is to code it as an ordinary intra macroblock (also with forceIntra).
// The macroblock's neighbour flags are the layer's mbAvailSlice entry.
KelBool KelEncodeMbEl_(KelH264EncSlice *slice, KelH264EncSLyrData *layer, KelUint32 mbIdx, KelBool forceIntra);
// Copies macroblock mbIdx of the layer's curPic (not yet deblocked) into its
// blPic when a layer above predicts from this picture.
void KelEncMbElKeepForUpper_(KelH264EncSLyrData *layer, KelUint32 mbIdx);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCMBEL_H
