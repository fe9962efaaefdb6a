/*
 * Turns the layer, slice and parameter set records into header bits, one syntax element per call,
 * with the order of the calls being the order of the bitstream. KelInitPps and KelInitSliceHeader
 * fill records with defaults; the caller then sets what differs, such as slice type, first
 * macroblock and QP, before a writer runs. Helpers in the unnamed namespace each write a run of
 * elements, most of them shared by the AVC and SVC slice headers. Some writers also store back
 * what they sent, so the records agree with the stream afterwards. For a slice the order is
 * header, macroblock data, then KelPutSliceTrailingBits.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSyntax.h"

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"

namespace {

// H.264 nal_unit_type values. Slices take their type from the layer's nalHeader instead, and
// kNalIdr is there to compare with it.
constexpr KelUint8 kNalPps = 8;
constexpr KelUint8 kNalIdr = 5;
constexpr KelUint8 kNalPrefix = 14;

// Constructs the extension record first, so a field not copied below keeps its constructed
// default. The NAL unit type is not among the copied fields; PutHeader receives it separately.
KelNalUnitHeaderSvc SvcExtension(const KelH264NalUnitHeader &n) {
    KelNalUnitHeaderSvc h;
    KelNalUnitHeaderSvcConstruct(&h);
    h.nal_ref_idc = n.nal_ref_idc;
    h.idr_flag = n.idr_flag;
    h.priority_id = n.priority_id;
    h.no_inter_layer_pred_flag = n.no_inter_layer_pred_flag;
    h.dependency_id = n.dependency_id;
    h.quality_id = n.quality_id;
    h.temporal_id = n.temporal_id;
    h.use_ref_base_pic_flag = n.use_ref_base_pic_flag;
    h.discardable_flag = n.discardable_flag;
    h.output_flag = n.output_flag;
    return h;
}

// The type is a parameter because a prefix NAL unit is written from the same nalHeader as its
// slice but under type 14. A reader tells from the type whether the extension follows, so svc has
// to agree with it.
KelUint PutHeader(KelBitstream *bs, const KelH264NalUnitHeader &n, KelUint8 type, KelBool withStartCode, bool svc) {
    KelUint bits = withStartCode ? KelPutStartCode(bs) : 0;
    bits += KelPutNalUnitHeader(bs, n.nal_ref_idc, type);
    if (svc) {
        const KelNalUnitHeaderSvc ext = SvcExtension(n);
        bits += KelPutNalUnitHeaderSvc(bs, &ext);
    }
    return bits;
}

// Any non-zero value becomes 1, so a field holding, say, 4 still takes one bit and cannot disturb
// the elements after it.
KelUint PutFlag(KelBitstream *bs, KelUint32 v) { return KelPutOneBit(bs, v ? 1 : 0, 1); }

// store_ref_base_pic_flag and, when it or use_ref_base_pic_flag asks for
// base marking outside an IDR picture, adaptive_ref_base_pic_marking_mode_flag
// forced to 0.
KelUint PutBaseMarking(KelBitstream *bs, KelH264EncSLyrData *layer) {
    KelUint bits = PutFlag(bs, layer->store_ref_base_pic_flag);
    const KelH264NalUnitHeader &n = layer->nalHeader;
    // A reader repeats this test from the NAL unit header and the flag just sent. With both flags
    // 0, or in an IDR picture, one bit is written in all; otherwise two.
    if ((n.use_ref_base_pic_flag || layer->store_ref_base_pic_flag) && !n.idr_flag) {
        // Stored in the layer as well as sent, so the reference state kept there matches the
        // stream.
        layer->refPicState.adaptiveRefBasePicMarkingModeFlag = 0;
        bits += PutFlag(bs, 0);
    }
    return bits;
}

// Reordering commands for reference list 0. The entries have to hold the closing 3 within the
// first 16, as the loop adds none itself. Example: idc {0, 3} with absDiffPicNumMinus1[0] = 0
// gives flag 1, then ue 0, 0 and 3, which is 1 + 1 + 1 + 5 = 8 bits.
KelUint PutListModification(KelBitstream *bs, const KelRefPicSyntax *s) {
    KelUint bits = PutFlag(bs, s->refPicListModificationFlagL0);
    if (!s->refPicListModificationFlagL0) return bits;
    for (KelUint i = 0; i < 16; ++i) {
        const KelUint8 idc = s->modificationOfPicNumsIdc[i];
        bits += KelPutUe8(bs, idc);
        // Commands 0 and 1 carry a picture number difference and command 2 a long-term number; 3
        // has no operand and ends the list after being sent itself.
        if (idc == 0 || idc == 1) bits += KelPutUe16(bs, s->absDiffPicNumMinus1[i]);
        if (idc == 2) bits += KelPutUe8(bs, s->longTermPicNumModification[i]);
        if (idc == 3) break;
    }
    return bits;
}

// The two forms share no element: an IDR picture sends two flags, any other picture one flag and
// perhaps a list of operations. With that flag 0 the decoder uses its sliding window and no
// operations follow.
KelUint PutMarking(KelBitstream *bs, const KelRefPicSyntax *s, bool idr) {
    if (idr) return PutFlag(bs, s->noOutputOfPriorPicsFlag) + PutFlag(bs, s->longTermReferenceFlag);
    KelUint bits = PutFlag(bs, s->adaptiveRefPicMarkingModeFlag);
    if (!s->adaptiveRefPicMarkingModeFlag) return bits;
    for (KelUint i = 0; i < 16; ++i) {
        const KelUint8 op = s->memoryManagementControlOperation[i];
        bits += KelPutUe8(bs, op);
        // These tests stand in stream order. Operation 3 matches two of them and sends its picture
        // number difference before the long-term frame index; operation 5 matches none, having no
        // operand. Operation 0 ends the list and must be among the first 16 entries.
        if (op == 1 || op == 3) bits += KelPutUe16(bs, s->differenceOfPicNumsMinus1[i]);
        if (op == 2) bits += KelPutUe8(bs, s->longTermPicNum[i]);
        if (op == 3 || op == 6) bits += KelPutUe8(bs, s->longTermFrameIdx[i]);
        if (op == 4) bits += KelPutUe8(bs, s->maxLongTermFrameIdxPlus1[i]);
        if (op == 0) break;
    }
    return bits;
}

// first_mb_in_slice, slice_type, pic_parameter_set_id, frame_num, idr_pic_id
// and redundant_pic_cnt.
KelUint PutStart(KelBitstream *bs, const KelH264EncSLyrData *layer, const KelH264SliceHeader *h, KelUint8 type,
                 bool idr) {
    KelUint bits = KelPutUe16(bs, h->first_mb_in_slice);
    // Passed in and not read from h, because the SVC header sends its slice type less an offset.
    bits += KelPutUe8(bs, type);
    bits += KelPutUe8(bs, layer->pps->pic_parameter_set_id);
    // A fixed-width field whose width the SPS gives: log2_max_frame_num_minus4 = 4 makes 8 bits,
    // so frame_num must already be wrapped to 0..255.
    bits += KelPutBits(bs, h->frame_num, layer->sps->log2_max_frame_num_minus4 + 4u);
    if (idr) bits += KelPutUe16(bs, layer->idrPicId);
    // No picture order count element comes before this, since type 2 derives the order from
    // frame_num.
    if (layer->pps->redundant_pic_cnt_present_flag) bits += KelPutUe8(bs, 0);
    return bits;
}

// cabac_init_idc, slice_qp_delta and the deblocking fields. With temporal
// layering mode 3 or more, pictures of temporal layer 2 and above are
// filtered across slice borders too (idc 2 sent as 0); the header keeps its
// own value.
KelUint PutQpAndDeblocking(KelBitstream *bs, const KelH264EncSLyrData *layer, KelSlice *slice, bool intra) {
    KelH264SliceHeader *h = &slice->header;
    const KelH264Pps *pps = layer->pps;
    KEL_ASSERT(slice->qp <= 51 && "slice->qp <= 51");
    KelUint bits = 0;
    // Intra slices have a single set of CABAC starting contexts, so there is no choice to send for
    // them, nor for CAVLC.
    if (pps->entropy_coding_mode_flag && !intra) bits += KelPutUe8(bs, h->cabac_init_idc);
    // The decoder adds the delta to the PPS's initial QP. Example: initial QP 30 is stored as 4,
    // so a slice QP of 28 gives 28 - 26 - 4 = -2.
    h->slice_qp_delta = static_cast<KelInt8>(slice->qp - 26 - pps->pic_init_qp_minus26);
    bits += KelPutSe8(bs, h->slice_qp_delta);
    if (pps->deblocking_filter_control_present_flag) {
        // With the filter off the two offsets are absent from the syntax, so the header ends here.
        // It also means the override below cannot switch on a filter that was disabled.
        if (h->disable_deblocking_filter_idc == 1) return bits + KelPutUe8(bs, 1);
        const bool allEdges = layer->tMode >= 3 && layer->nalHeader.temporal_id >= 2;
        bits += KelPutUe8(bs, allEdges ? 0 : h->disable_deblocking_filter_idc);
        bits += KelPutSe8(bs, h->slice_alpha_c0_offset_div2);
        bits += KelPutSe8(bs, h->slice_beta_offset_div2);
    }
    return bits;
}

}  // namespace

KelH264Pps *KelInitPps(KelH264Pps *pps, KelUint8 ppsId, KelUint8 spsId, KelUint8 entropyCodingModeFlag,
                       KelUint8 initQp, KelUint8 constrainedIntraPredFlag) {
    *pps = KelH264Pps{};
    pps->pic_parameter_set_id = ppsId;
    pps->seq_parameter_set_id = spsId;
    pps->entropy_coding_mode_flag = entropyCodingModeFlag;
    // PutQpAndDeblocking takes this same value off the slice QP, so the PPS that is sent and the
    // one the slices use have to agree.
    pps->pic_init_qp_minus26 = static_cast<KelInt8>(initQp - 26);
    // Lets every slice header carry its own filter mode and offsets; PutQpAndDeblocking skips them
    // when this is 0.
    pps->deblocking_filter_control_present_flag = 1;
    pps->constrained_intra_pred_flag = constrainedIntraPredFlag;
    return pps;
}

KelUint KelPutPpsByteStreamNal(KelBitstream *bs, const KelH264Pps *pps, KelBool withStartCode) {
    KelUint bits = withStartCode ? KelPutStartCode(bs) : 0;
    // The standard requires a non-zero nal_ref_idc for parameter sets.
    bits += KelPutNalUnitHeader(bs, 1, kNalPps);
    bits += KelPutUe8(bs, pps->pic_parameter_set_id);
    bits += KelPutUe8(bs, pps->seq_parameter_set_id);
    bits += PutFlag(bs, pps->entropy_coding_mode_flag);
    bits += PutFlag(bs, pps->bottom_field_pic_order_in_frame_present_flag);
    // More than one slice group would need a map written straight after this count, so the count
    // is sent as a literal 0.
    KEL_ASSERT(pps->num_slice_groups_minus1 == 0 && "pps->num_slice_groups_minus1 == 0");
    bits += KelPutUe8(bs, 0);
    bits += KelPutUe8(bs, pps->num_ref_idx_l0_default_active_minus1);
    bits += KelPutUe8(bs, pps->num_ref_idx_l1_default_active_minus1);
    bits += PutFlag(bs, pps->weighted_pred_flag);
    bits += KelPutBits(bs, pps->weighted_bipred_idc, 2);
    bits += KelPutSe8(bs, pps->pic_init_qp_minus26);
    bits += KelPutSe8(bs, 0);  // pic_init_qs_minus26
    bits += KelPutSe8(bs, pps->chroma_qp_index_offset);
    bits += PutFlag(bs, pps->deblocking_filter_control_present_flag);
    bits += PutFlag(bs, pps->constrained_intra_pred_flag);
    bits += PutFlag(bs, pps->redundant_pic_cnt_present_flag);
    // A decoder detects the tail by whether data is left before the trailing bits, so its elements
    // are sent together or not at all.
    if (pps->transform_8x8_mode_flag || pps->pic_scaling_matrix_present_flag || pps->second_chroma_qp_index_offset) {
        bits += PutFlag(bs, pps->transform_8x8_mode_flag);
        bits += PutFlag(bs, pps->pic_scaling_matrix_present_flag);
        bits += KelPutSe8(bs, pps->second_chroma_qp_index_offset);
    }
    return bits + KelPutTrailingBits(bs);
}

// Reads the same nalHeader as the slice it describes, so both carry the same nal_ref_idc, as the
// standard demands.
KelUint KelPutPrefixNalUnit(KelBitstream *bs, KelH264EncSLyrData *layer, KelBool withStartCode) {
    const KelH264NalUnitHeader &n = layer->nalHeader;
    KelUint bits = PutHeader(bs, n, kNalPrefix, withStartCode, true);
    // One header byte and three extension bytes end on a byte boundary and there is no payload, so
    // no trailing bits are due.
    if (n.nal_ref_idc == 0) return bits;
    bits += PutBaseMarking(bs, layer);
    bits += PutFlag(bs, 0);  // additional_prefix_nal_unit_extension_flag
    return bits + KelPutTrailingBits(bs);
}

// Clears the whole record, so slice type, first macroblock and filter settings must be stored
// after this call, not before.
void KelInitSliceHeader(KelH264EncSLyrData *layer, KelH264SliceHeader *h) {
    *h = KelH264SliceHeader{};
    h->frame_num = layer->frameNum;
    // KelInitPps leaves the default reference count at one, so each inter slice states its own.
    h->num_ref_idx_active_override_flag = 1;
    // No frame list, or an empty one, gives 0 here and is sent as one reference; three references
    // give 2.
    const KelInt32 refs = layer->frameList ? layer->frameList->numRefIdx[0] : 0;
    h->num_ref_idx_l0_active_minus1 = static_cast<KelUint8>(refs > 0 ? refs - 1 : 0);
    const bool enhancement = layer->nalHeader.dependency_id != 0 || layer->nalHeader.quality_id != 0;
    // Enhancement layers code base_mode_flag and residual_prediction_flag
    // per macroblock; motion_prediction_flag is not coded and is inferred 1.
    h->adaptive_base_mode_flag = enhancement;
    // Has to be 0 while the adaptive flag is 1: KelPutSliceHeaderSvc does not send it then, but
    // still tests it.
    h->default_base_mode_flag = 0;
    h->adaptive_motion_prediction_flag = 0;
    h->default_motion_prediction_flag = enhancement;
    h->adaptive_residual_prediction_flag = enhancement;
    h->default_residual_prediction_flag = enhancement;
    h->scan_idx_start = 0;
    // Scan positions 0 to 15, that is, all the coefficients of a 4x4 block in one slice.
    h->scan_idx_end = 15;
    layer->tcoeff_level_prediction_flag = layer->sps ? layer->sps->seq_tcoeff_level_prediction_flag : 0;
}

KelUint KelPutSliceHeaderAvc(KelH264EncSLyrData *layer, KelSlice *slice, KelBool withStartCode) {
    KelBitstream *bs = &slice->bs;
    KelH264SliceHeader *h = &slice->header;
    const KelH264NalUnitHeader &n = layer->nalHeader;
    // SP and SI slices need further elements, such as slice_qs_delta, which this writer does not
    // produce.
    KEL_ASSERT(h->slice_type != KEL_CODEC_SLICE_SP && h->slice_type != KEL_CODEC_SLICE_SI &&
               "sh->slice_type != KEL_CODEC_SLICE_SP && sh->slice_type != KEL_CODEC_SLICE_SI");
    KelUint bits = PutHeader(bs, n, n.nal_unit_type, withStartCode, false);
    const bool idr = n.nal_unit_type == kNalIdr;
    bits += PutStart(bs, layer, h, h->slice_type, idr);
    const bool isP = h->slice_type == KEL_CODEC_SLICE_P || h->slice_type == KEL_CODEC_SLICE_B ||
                     h->slice_type == KEL_CODEC_SLICE_SP;
    if (isP) {
        bits += PutFlag(bs, h->num_ref_idx_active_override_flag);
        // Without the override a decoder falls back on the count in the PPS.
        if (h->num_ref_idx_active_override_flag) bits += KelPutUe8(bs, h->num_ref_idx_l0_active_minus1);
    }
    if (h->slice_type != KEL_CODEC_SLICE_I) bits += PutListModification(bs, &layer->refPicState);
    // The decoder knows nal_ref_idc from the NAL unit header and expects marking syntax exactly
    // when it is not 0.
    if (n.nal_ref_idc != 0) bits += PutMarking(bs, &layer->refPicState, idr || n.idr_flag);
    return bits + PutQpAndDeblocking(bs, layer, slice, !isP);
}

KelUint KelPutSliceHeaderSvc(KelH264EncSLyrData *layer, KelSlice *slice, KelBool withStartCode) {
    KelBitstream *bs = &slice->bs;
    KelH264SliceHeader *h = &slice->header;
    const KelH264NalUnitHeader &n = layer->nalHeader;
    const KelH264Sps *sps = layer->sps;
    KEL_ASSERT(h->slice_type >= KEL_CODEC_SLICE_SVC_OFFSET && "sh->slice_type >= KEL_CODEC_SLICE_SVC_OFFSET");
    KelUint bits = PutHeader(bs, n, n.nal_unit_type, withStartCode, true);
    // The offset separates enhancement types from AVC types inside the encoder and is taken off
    // for the stream. IDR comes from idr_flag, since the NAL unit type of an enhancement slice
    // does not tell it.
    bits += PutStart(bs, layer, h, static_cast<KelUint8>(h->slice_type - KEL_CODEC_SLICE_SVC_OFFSET), n.idr_flag);
    const bool isEi = h->slice_type == KEL_CODEC_SLICE_EI;
    // Higher quality layers send no reference lists or marking; a decoder takes them from quality
    // layer 0 of the same dependency layer.
    if (n.quality_id == 0) {
        if (!isEi) {
            bits += PutFlag(bs, h->num_ref_idx_active_override_flag);
            if (h->num_ref_idx_active_override_flag) bits += KelPutUe8(bs, h->num_ref_idx_l0_active_minus1);
            bits += PutListModification(bs, &layer->refPicState);
        }
        if (n.nal_ref_idc != 0) {
            bits += PutMarking(bs, &layer->refPicState, n.idr_flag);
            if (!sps->slice_header_restriction_flag) bits += PutBaseMarking(bs, layer);
        }
    }
    bits += PutQpAndDeblocking(bs, layer, slice, isEi);
    if (!n.no_inter_layer_pred_flag) {
        if (n.quality_id == 0) {
            // The standard's DQId, dependency_id * 16 + quality_id: dependency 1 with quality 0 is
            // 16.
            bits += KelPutUe8(bs, layer->ref_layer_dq_id);
            if (sps->inter_layer_deblocking_filter_control_present_flag) {
                bits += KelPutUe8(bs, layer->disable_inter_layer_deblocking_filter_idc);
                if (layer->disable_inter_layer_deblocking_filter_idc != 1) {
                    bits += KelPutSe8(bs, layer->inter_layer_slice_alpha_c0_offset_div2);
                    bits += KelPutSe8(bs, layer->inter_layer_slice_beta_offset_div2);
                }
            }
            bits += PutFlag(bs, layer->constrained_intra_resampling_flag);
        }
        bits += PutFlag(bs, h->slice_skip_flag);
        // A skipped slice has no macroblock data, so its macroblock count replaces the prediction
        // flags.
        if (h->slice_skip_flag) {
            bits += KelPutUe16(bs, h->num_mbs_in_slice_minus1);
        } else {
            // Each default is sent only where its adaptive flag is 0. KelInitSliceHeader's
            // enhancement values give the bits 1, 0, 1, 1: adaptive base mode, no adaptive motion
            // prediction, its default 1, adaptive residual prediction.
            bits += PutFlag(bs, h->adaptive_base_mode_flag);
            if (!h->adaptive_base_mode_flag) bits += PutFlag(bs, h->default_base_mode_flag);
            if (!h->default_base_mode_flag) {
                bits += PutFlag(bs, h->adaptive_motion_prediction_flag);
                if (!h->adaptive_motion_prediction_flag) bits += PutFlag(bs, h->default_motion_prediction_flag);
            }
            bits += PutFlag(bs, h->adaptive_residual_prediction_flag);
            if (!h->adaptive_residual_prediction_flag) bits += PutFlag(bs, h->default_residual_prediction_flag);
        }
    }
    // When these are left out a decoder infers the full range 0 to 15. slice_skip_flag is tested
    // even if inter-layer prediction is off and it was not sent, so it must be 0 then.
    if (!sps->slice_header_restriction_flag && !h->slice_skip_flag) {
        bits += KelPutBits(bs, h->scan_idx_start, 4);
        bits += KelPutBits(bs, h->scan_idx_end, 4);
    }
    return bits;
}

KelUint KelPutSliceTrailingBits(KelBitstream *bs, KelBool isCabac) {
    if (!isCabac) return KelPutTrailingBits(bs);
    // The last bit of the CABAC flush serves as the stop bit, so a further 1 from
    // KelPutTrailingBits would be wrong here.
    const KelUint bits = KelPutAlignBits(bs, 8, false);
    return bits + KelPutBits(bs, 0, 16);
}
