// Enhancement-layer macroblocks of a spatial layer twice the size of the
// layer below it, coded with inter-layer prediction (base_mode_flag 1):
// - in IDR pictures (every lower macroblock intra) from the lower layer's
//   up-sampled reconstruction (I_BL), unless ordinary intra does better;
// - in P pictures, over an inter lower macroblock, with the motion inferred
//   from it (the lower vectors doubled), unless this layer's own search
//   does better; over an intra lower macroblock as I_BL unless its own
//   motion does better (every layer with a layer above constrains its intra
//   prediction to intra neighbours, so that single-loop decoders have the
//   intra macroblocks I_BL reads).
// Inter macroblocks of P pictures (base mode or this layer's own motion)
// predict their residual from the lower layer's up-sampled residual where
// that strictly lowers the luma SAD (residual_prediction_flag 1).
//
// The lower layer keeps, in its blPic, its reconstruction before deblocking
// (the inter-layer deblocking of these slices is off), written macroblock by
// macroblock as it is coded (IDR pictures: all; P pictures: the intra ones),
// and in its residueImage the total residual it
// reconstructed each inter macroblock with (KelEncMbElKeepForUpper_).
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCMBEL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCMBEL_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelH264SliceHeader.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"

// Whether the layer picture being coded uses inter-layer prediction (every
// spatial enhancement layer; in IDR pictures when the lower layer keeps its
// blPic). Inline: every macroblock of every layer asks, several times.
inline KelBool KelEncMbElInterLayer_(const KelH264EncSLyrData *layer) {
    return layer->dqId > 0 && !layer->nalHeader.no_inter_layer_pred_flag;
}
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
// motion context hold its result. When it returns false in an IDR picture
// after choosing ordinary intra prediction over I_BL, *searched is
// kelEncMbElIntraChosen: the record's mode and intraPredModes, its
// intraChromaPredMode and the workspace's intra predictions hold that choice,
// as choosing them again would leave them. Otherwise it is
// kelEncMbElNotSearched.
// res: the macroblock's residual planes (256 luma of pitch 16, then 64 Cb
// and 64 Cr of pitch 8), which end with the reconstructed residual.
inline constexpr KelUint32 kelEncMbElNotSearched = 0xFFFFFFFFu;
inline constexpr KelUint32 kelEncMbElIntraChosen = 0xFFFFFFFEu;
// mbX, mbY: the macroblock's column and row (mbIdx's place in its row).
KelBool KelEncodeMbEl_(KelH264EncSlice *slice, KelH264EncSLyrData *layer, KelUint32 mbIdx, KelUint32 mbX,
                       KelUint32 mbY, KelBool forceIntra, KelInt16 *res, KelUint32 *searched);
// Residual prediction of an inter macroblock of an enhancement layer whose
// motion-compensated prediction is in the slice's predY/predCb/predCr: when
// the co-located lower macroblock is inter and has a residual, that
// residual, up-sampled, goes to blResidualY/Cb/Cr and residualPredFlag is
// set when it makes the luma SAD strictly smaller (a tie keeps it 0; the
// luma may then have been written all the same, and is not to be read).
// Returns the flag; false and nothing changed in other layers.
KelBool KelEncMbElResidualPred_(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb,
                                const KelUint8 *srcY, KelInt32 pitchY);
// Residue, transform, quantisation and reconstruction of an inter
// macroblock at its QPs and transform size, the up-sampled lower residual
// taken off before coding and added back in the reconstruction when its
// residualPredFlag is set. res: planes as for KelEncodeMbEl_.
void KelEncMbElTransQuantRecon_(KelH264EncSlice *slice, KelMb *mb, const KelUint8 *srcY, const KelUint8 *srcCb,
                                const KelUint8 *srcCr, KelInt32 srcPitchY, KelInt32 srcPitchC, KelInt16 *res,
                                KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr, KelInt32 recPitchY,
                                KelInt32 recPitchC, KelBool coefZeroing);
// After macroblock mbIdx is coded (res: its residual planes; the slice's
// cbpY and cbpC its levels): in a layer predicted from below, which 4x4 blocks
// of an inter macroblock carry a total residual (resNonZero, which
// deblocking reads); when a layer above
// predicts from this picture, the macroblock's reconstruction before
// deblocking into blPic (IDR pictures) or its total residual into
// residueImage (inter macroblocks of P pictures with levels or a predicted
// residual: the layer above reads no other).
void KelEncMbElKeepForUpperAt_(KelH264EncSLyrData *layer, const KelH264EncSlice *slice, KelUint32 mbIdx,
                               const KelInt16 *res);
// The same, the macroblocks it leaves as they are told apart without a
// call: skipped ones (no residual to mark or keep), intra ones unless a
// layer above takes their samples from blPic, and coded inter ones of a
// layer that predicts from no layer and has none above. The top layer's
// skipped macroblocks are the most common, then the skipped ones of the
// layers below.
inline void KelEncMbElKeepForUpper_(KelH264EncSLyrData *layer, const KelH264EncSlice *slice, KelUint32 mbIdx,
                                    const KelInt16 *res) {
    const KelUint16 mode = layer->mbList[mbIdx].mode;
    if (mode == KEL_CODEC_MB_PSKIP) return;
    if (mode < KEL_CODEC_MB_INTER ? !(layer->upper && layer->blPic)
                                  : !layer->upper && !KelEncMbElInterLayer_(layer))
        return;
    KelEncMbElKeepForUpperAt_(layer, slice, mbIdx, res);
}
// After macroblock mb is written (its own coefficient flags in nonZero): a
// residual-predicted macroblock of a dyadic layer counts the blocks with
// own coefficients as coded too (they may cancel the up-sampled residual),
// as the decoders do; a P_8x8 macroblock with partitions below 8x8 keeps
// the final residual.
void KelEncMbElCountOwnCoefs_(const KelH264EncSLyrData *layer, const KelH264EncSlice *slice, KelMb *mb);
// The neighbour flags intra prediction of macroblock mb may use: in a layer
// whose picture parameter set constrains intra prediction (every layer with
// a layer above), inter and I_BL neighbours are left out.
KelUint8 KelEncMbElIntraFlags_(const KelH264EncSLyrData *layer, const KelMb *mb, KelUint8 flags);
// The macroblocks of the layer's last picture coded with residual
// prediction and as I_BL.
void KelEncMbElCount_(const KelH264EncSLyrData *layer, KelUint32 *residualPred, KelUint32 *intraBl);

// On a whole encoder (for comparisons): residual prediction on or off in
// every layer from the next picture on, and the counts above of layer
// sqLyr's last picture (0 for a layer it does not have).
struct KelH264Encoder;
void KelH264EncoderSetResidualPrediction_(KelH264Encoder *enc, KelBool on);
void KelH264EncoderInterLayerMbs_(KelH264Encoder *enc, KelUint32 sqLyr, KelUint32 *residualPred,
                                  KelUint32 *intraBl);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCMBEL_H
