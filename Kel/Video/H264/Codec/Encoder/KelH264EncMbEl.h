// Enhancement-layer macroblocks of a spatial layer twice the size of the
// layer below it, coded with inter-layer prediction (base_mode_flag 1):
// - in IDR pictures (every lower macroblock intra) from the lower layer's
//   up-sampled reconstruction (I_BL), unless ordinary intra does better;
// - in P pictures, over an inter lower macroblock, with the motion inferred
//   from it (the lower vectors doubled), unless this layer's own search
//   does better. Over intra lower macroblocks P pictures use ordinary inter
//   or intra coding: I_BL there would need the lower layer coded with
//   constrained intra prediction. No residual prediction.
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

// Whether the layer picture being coded uses inter-layer prediction (every
// spatial enhancement layer; in IDR pictures when the lower layer keeps its
// blPic).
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
// as I_BL or in base mode (the slice's mbX/mbY are set here) when that costs
// no more than the ordinary prediction; false, nothing coded, when the caller
// is to code it as an ordinary macroblock (also with forceIntra).
// The macroblock's neighbour flags are the layer's mbAvailSlice entry. When
// it returns false after this layer's own motion search (which base mode
// lost to), *searched is that search's cost and the record and the slice's
// motion context hold its result; otherwise it is kelEncMbElNotSearched.
inline constexpr KelUint32 kelEncMbElNotSearched = 0xFFFFFFFFu;
KelBool KelEncodeMbEl_(KelH264EncSlice *slice, KelH264EncSLyrData *layer, KelUint32 mbIdx, KelBool forceIntra,
                       KelUint32 *searched);
// Copies macroblock mbIdx of the layer's curPic (not yet deblocked) into its
// blPic when a layer above predicts from this picture.
void KelEncMbElKeepForUpper_(KelH264EncSLyrData *layer, KelUint32 mbIdx);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCMBEL_H
