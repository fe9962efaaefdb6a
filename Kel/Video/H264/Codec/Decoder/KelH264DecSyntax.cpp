/*
 * Parses parameter sets, prefix units and slice headers from the bitstream into the decoder's
 * records. Parameter sets land in lists indexed by their id and become valid only after a complete
 * parse; slice headers look them up there, so the sets must come first. Both slice header
 * functions share the same course: ReadStart, ReadUpToPoc, the reference fields,
 * ReadQpAndDeblocking and Finish. Results are split between the slice header and the layer record,
 * whose nalHeader must already describe the unit. Read errors are gathered in the Reader and
 * tested with Good() at chosen points, so a failed parse can leave both records partly updated.
 */
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSyntax.h"

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Video/H264/Codec/Common/KelH264SliceHeader.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSyntaxReader_.h"

namespace {

using Reader = KelH264DecReader_;

// Largest reference index count of list 0, and of a PPS default.
constexpr KelUint32 kMaxRefIdxMinus1 = 15;
constexpr KelUint32 kMaxPpsRefIdxMinus1 = 31;
constexpr KelUint32 kMaxLog2WeightDenom = 7;
constexpr KelUint32 kMaxDeblockingIdc = 6;
// Caps the three command loops below. Their counter is also the array index, so none of them
// stores beyond entry 15.
constexpr KelUint32 kMaxListOps = 16;

int BitsSince(const KelBitstream *bs, KelSizeT start) { return static_cast<int>(bs->bitPosition - start); }

// Reference picture list modification of list 0 (the flag first).
void ReadListModification(Reader &r, KelRefPicSyntax *s) {
    s->refPicListModificationFlagL0 = r.Flag();
    if (!s->refPicListModificationFlagL0) return;
    // Each command is a code followed by its operand, and the terminating 3 is stored too, so that
    // a user of the arrays can find the end. The values 0, 4, 3 give entry 0 the code 0 with
    // difference 4, and entry 1 the code 3. Entries after the terminator keep their older
    // contents.
    for (KelUint32 i = 0; i < kMaxListOps && r.Good(); ++i) {
        const KelUint32 idc = r.Ue(3);
        s->modificationOfPicNumsIdc[i] = static_cast<KelUint8>(idc);
        if (idc == 0 || idc == 1) s->absDiffPicNumMinus1[i] = static_cast<KelUint16>(r.Ue(0xFFFF));
        if (idc == 2) s->longTermPicNumModification[i] = static_cast<KelUint8>(r.Ue(0xFF));
        if (idc == 3) break;
    }
}

// pred_weight_table of list 0 into the slice header.
void ReadWeights(Reader &r, KelH264SliceHeader *h) {
    KelPredWeightTable &t = h->predWeightTable;
    t.lumaLog2WeightDenom = static_cast<KelUint16>(r.Ue(kMaxLog2WeightDenom));
    t.chromaLog2WeightDenom = static_cast<KelUint16>(r.Ue(kMaxLog2WeightDenom));
    // Bounded by the table size as well as by the active count, because ReadRefCount stores the
    // count even when it marks it as bad.
    for (KelUint32 i = 0; i <= h->num_ref_idx_l0_active_minus1 && i < static_cast<KelUint32>(kelWpMaxRefs); ++i) {
        t.lumaWeightFlag[i] = r.Flag();
        if (t.lumaWeightFlag[i]) {
            t.lumaWeight[i] = static_cast<KelInt16>(r.Se(-128, 127));
            t.lumaOffset[i] = static_cast<KelInt16>(r.Se(-128, 127));
        } else {
            // An unflagged reference gets a neutral weight, so prediction can use the table
            // without looking at the flag: a denominator of 5 gives 32, and 32 * s >> 5 is s
            // again.
            t.lumaWeight[i] = static_cast<KelInt16>(1 << t.lumaLog2WeightDenom);
            t.lumaOffset[i] = 0;
        }
        t.chromaWeightFlag[i] = r.Flag();
        for (int c = 0; c < 2; ++c) {
            // One flag covers both Cb and Cr, but each component has its own weight and offset in
            // the stream.
            if (t.chromaWeightFlag[i]) {
                t.chromaWeight[i][c] = static_cast<KelInt16>(r.Se(-128, 127));
                t.chromaOffset[i][c] = static_cast<KelInt16>(r.Se(-128, 127));
            } else {
                t.chromaWeight[i][c] = static_cast<KelInt16>(1 << t.chromaLog2WeightDenom);
                t.chromaOffset[i][c] = 0;
            }
        }
        // Stops at the first bad entry, leaving later ones unwritten; the caller's own Good() test
        // turns this into an error.
        if (!r.Good()) return;
    }
}

// dec_ref_pic_marking; idr: the picture is an IDR picture.
void ReadMarking(Reader &r, KelRefPicSyntax *s, bool idr) {
    // The record outlives the picture and neither branch reads all three flags, so old values are
    // cleared first.
    s->noOutputOfPriorPicsFlag = s->longTermReferenceFlag = s->adaptiveRefPicMarkingModeFlag = 0;
    if (idr) {
        s->noOutputOfPriorPicsFlag = r.Flag();
        s->longTermReferenceFlag = r.Flag();
        return;
    }
    s->adaptiveRefPicMarkingModeFlag = r.Flag();
    if (!s->adaptiveRefPicMarkingModeFlag) return;
    for (KelUint32 i = 0; i < kMaxListOps && r.Good(); ++i) {
        const KelUint32 op = r.Ue(6);
        s->memoryManagementControlOperation[i] = static_cast<KelUint8>(op);
        // The order of these tests is the order of the operands in the stream. Operation 3 takes
        // two, the picture difference and then the frame index; operation 5 takes none.
        if (op == 1 || op == 3) s->differenceOfPicNumsMinus1[i] = static_cast<KelUint16>(r.Ue(0xFFFF));
        if (op == 2) s->longTermPicNum[i] = static_cast<KelUint8>(r.Ue(0xFF));
        if (op == 3 || op == 6) s->longTermFrameIdx[i] = static_cast<KelUint8>(r.Ue(0xFF));
        if (op == 4) s->maxLongTermFrameIdxPlus1[i] = static_cast<KelUint8>(r.Ue(0xFF));
        if (op == 0) break;
    }
}

// dec_ref_base_pic_marking of prefix units and scalable slices.
void ReadBaseMarking(Reader &r, KelRefPicSyntax *s) {
    s->adaptiveRefBasePicMarkingModeFlag = r.Flag();
    if (!s->adaptiveRefBasePicMarkingModeFlag) return;
    for (KelUint32 i = 0; i < kMaxListOps && r.Good(); ++i) {
        // An operation above 2 is stored but reads no operand, and the loop goes on to the next
        // one.
        const KelUint32 op = r.Ue(0xFF);
        s->memoryManagementBaseControlOperation[i] = static_cast<KelUint8>(op);
        if (op == 1) s->differenceOfBasePicNumsMinus1[i] = static_cast<KelUint16>(r.Ue(0xFFFF));
        if (op == 2) s->longTermBasePicNum[i] = static_cast<KelUint8>(r.Ue(0xFF));
        if (op == 0) break;
    }
}

// A base layer unit shows an IDR picture by its type 5, a unit with the scalable header extension
// by idr_flag.
bool IsIdr(const KelH264DecSLyrData *l) { return l->nalHeader.nal_unit_type == 5 || l->nalHeader.idr_flag; }

// The part shared by both slice headers, from pic_parameter_set_id up to and
// including the picture order fields (steps that select the parameter sets
// and detect a change of the active SPS). *changed tells whether it changed.
KelH264Status ReadUpToPoc(Reader &r, const KelH264SpsList *spsList, const KelH264PpsList *ppsList,
                          KelH264DecSLyrData *layer, KelSlice *slice, KelUint32 firstMb, bool svc, bool *changed) {
    const KelUint32 ppsId = r.Ue(kelH264MaxPpsCount - 1);
    // Tested before ppsId is used as an index, since a failed read gives no usable id.
    if (!r.Good()) return KEL_H264_STATUS_InvalidBitstream;
    if (!ppsList->valid[ppsId]) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "No picture parameter set %u", ppsId);
        return KEL_H264_STATUS_UnsupportedPps;
    }
    const KelH264Pps *pps = &ppsList->pps[ppsId];
    const KelUint32 spsId = pps->seq_parameter_set_id % kelH264MaxSpsCount;
    // Checked at each slice because KelGetPpsRbsp does not consult the SPS list: a PPS may arrive
    // before the SPS it names, or that SPS may have become invalid since.
    if (!spsList->valid[spsId]) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "No sequence parameter set %u", spsId);
        return KEL_H264_STATUS_UnsupportedSps;
    }
    const KelH264Sps *sps = &spsList->sps[spsId];
    if (svc) {
        // Scalable High adds CABAC and the 8x8 transform, which the
        // macroblock layer decodes in enhancement layers as in the base.
        if ((sps->profile_idc != KEL_H264_PROFILE_SCALABLE_BASELINE &&
             sps->profile_idc != KEL_H264_PROFILE_SCALABLE_HIGH) ||
            sps->level_idc >= 51) {
            KEL_LOG_DEBUG(KelLogH264Decoder, "Unsupported profile_idc (%u) or level_idc (%u)", sps->profile_idc,
                          sps->level_idc);
            // A scalable slice outside these profiles and levels is refused, while the base layer
            // branch below only logs and carries on.
            return KEL_H264_STATUS_UnsupportedSps;
        }
    } else if (sps->profile_idc != KEL_H264_PROFILE_BASELINE || sps->level_idc >= 51) {
        KEL_LOG_DEBUG(KelLogH264Decoder,
                      "Not fully supported profile_idc (%u) or level_idc (%u), decoding might have problems",
                      sps->profile_idc, sps->level_idc);
    }
    *changed = sps != layer->sps || layer->mbWidth != sps->pic_width_in_mbs_minus1 + 1u ||
               layer->mbHeight != sps->pic_height_in_map_units_minus1 + 1u;
    // The slot address alone would miss a set sent again under the same id with another picture
    // size, which is why the dimensions are compared too. The new set is stored at once, ready for
    // KelH264DecSLyrDataConstruct, which takes its sizes from layer->sps.
    if (*changed) layer->sps = sps;
    layer->pps = pps;
    // The loop bound comes from the picture size of the SPS in force, and
    // from first_mb_in_slice as read, so that a value beyond the picture
    // leaves no macroblock to decode.
    const KelInt64 numMbs = static_cast<KelInt64>(sps->pic_width_in_mbs_minus1 + 1) *
                            (sps->pic_height_in_map_units_minus1 + 1);
    slice->numMbsToEnd = static_cast<KelInt32>(numMbs - static_cast<KelInt64>(firstMb));

    KelH264SliceHeader *h = &slice->header;
    // The field's length comes from the SPS, so nothing from here on can be read before the sets
    // are resolved. A log2_max_frame_num_minus4 of 0 means 4 bits.
    h->frame_num = static_cast<KelUint16>(r.U(sps->log2_max_frame_num_minus4 + 4u));
    if (IsIdr(layer)) layer->idr_pic_id = static_cast<KelUint16>(r.Ue(0xFFFF));
    // Type 0 sends the low bits of the order count, type 1 sends deltas unless the SPS declares
    // them zero, and type 2 sends nothing here.
    if (sps->pic_order_cnt_type == 0) {
        layer->pic_order_cnt_lsb = static_cast<KelUint16>(r.U(sps->log2_max_pic_order_cnt_lsb_minus4 + 4u));
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            layer->delta_pic_order_cnt_bottom = r.Se(INT32_MIN + 1, INT32_MAX);
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        layer->delta_pic_order_cnt[0] = r.Se(INT32_MIN + 1, INT32_MAX);
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            layer->delta_pic_order_cnt[1] = r.Se(INT32_MIN + 1, INT32_MAX);
    }
    // The value is dropped; reading it keeps the position right for the fields that follow.
    if (pps->redundant_pic_cnt_present_flag) r.Ue(127);
    return r.Good() ? KEL_H264_STATUS_Success : KEL_H264_STATUS_InvalidBitstream;
}

// num_ref_idx_active_override_flag and the count of list 0 (P kinds).
void ReadRefCount(Reader &r, const KelH264Pps *pps, KelH264SliceHeader *h) {
    h->num_ref_idx_active_override_flag = r.Flag();
    const KelUint32 n = h->num_ref_idx_active_override_flag ? r.Ue(kMaxRefIdxMinus1)
                                                            : pps->num_ref_idx_l0_default_active_minus1;
    // The override is already bounded by its read, but a PPS default may be as large as 31. A
    // default of 20 without an override therefore passes the PPS parser and fails only here, and
    // the caller sees it at its next Good() test.
    if (n > kMaxRefIdxMinus1) r.ok = false;
    h->num_ref_idx_l0_active_minus1 = static_cast<KelUint8>(n);
}

// cabac_init_idc, slice_qp_delta with the QP check, and the deblocking fields.
KelH264Status ReadQpAndDeblocking(Reader &r, KelH264DecSLyrData *layer, KelSlice *slice, bool intra) {
    KelH264SliceHeader *h = &slice->header;
    const KelH264Pps *pps = layer->pps;
    // Present only for CABAC slices that are not intra.
    if (pps->entropy_coding_mode_flag && !intra) h->cabac_init_idc = static_cast<KelUint8>(r.Ue(2));
    // Any delta that leaves 0..51 is refused below; the read bound only keeps
    // the sum in range of the arithmetic.
    const KelInt32 delta = r.Se(-0x10000, 0x10000);
    if (!r.Good()) return KEL_H264_STATUS_InvalidBitstream;
    h->slice_qp_delta = static_cast<KelInt8>(delta);
    // With pic_init_qp_minus26 at 2 and a delta of -4 the slice starts at QP 24.
    const KelInt32 qp = 26 + pps->pic_init_qp_minus26 + delta;
    // Stored ahead of the range check so that the message can print it; there a QP of -3 appears
    // as 253. The layer's sliceQp is set only once the value has passed.
    slice->qp = static_cast<KelUint8>(qp);
    if (qp < 0 || qp > 51) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Invalid slice_qp_delta (%d) resulting in invalid QP value of %u", delta,
                      static_cast<unsigned>(slice->qp));
        return KEL_H264_STATUS_InvalidQp;
    }
    layer->sliceQp = static_cast<KelUint32>(qp);
    if (pps->deblocking_filter_control_present_flag) {
        h->disable_deblocking_filter_idc = static_cast<KelUint8>(r.Ue(kMaxDeblockingIdc));
        // A value of 1 switches the filter off, and the stream then carries no offsets.
        if (h->disable_deblocking_filter_idc != 1) {
            h->slice_alpha_c0_offset_div2 = static_cast<KelInt8>(r.Se(-6, 6));
            h->slice_beta_offset_div2 = static_cast<KelInt8>(r.Se(-6, 6));
        }
    }
    return r.Good() ? KEL_H264_STATUS_Success : KEL_H264_STATUS_InvalidBitstream;
}

// The end of a slice header: its length, and the data must go on after it.
KelH264Status Finish(Reader &r, KelSizeT start, KelUint *bits, bool changed) {
    *bits = static_cast<KelUint>(r.bs->bitPosition - start);
    // The length is written even when the header turns out to be bad, so the status has to be
    // looked at before bits is used.
    if (!r.Good()) return KEL_H264_STATUS_InvalidBitstream;
    if (KelAtEnd(r.bs)) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Invalid bitstream: no more bits to read after the slice header");
        return KEL_H264_STATUS_InvalidBitstream;
    }
    // SpsChanged is returned only for a header that parsed completely. It tells the caller that
    // the layer's buffers do not yet match the SPS now in force.
    return changed ? KEL_H264_STATUS_SpsChanged : KEL_H264_STATUS_Success;
}

// first_mb_in_slice and slice_type; *type is reduced modulo 5.
KelH264Status ReadStart(Reader &r, KelSlice *slice, KelUint32 *firstMb, KelUint32 offset) {
    KelH264SliceHeader *h = &slice->header;
    // first_mb_in_slice stays unwrapped in the loop bound; the 16-bit field
    // keeps its low bits.
    *firstMb = r.Ue(UINT32_MAX - 1);
    h->first_mb_in_slice = static_cast<KelUint16>(*firstMb);
    KelUint32 type = r.Ue(9);
    if (!r.Good()) return KEL_H264_STATUS_InvalidBitstream;
    if (type >= 5) type -= 5;
    // The offset moves scalable slices into their own range of types, which is why the scalable
    // parser compares with KEL_CODEC_SLICE_EP. The support check below uses the type without the
    // offset.
    h->slice_type = static_cast<KelUint8>(type + offset);
    if (type != KEL_CODEC_SLICE_P && type != KEL_CODEC_SLICE_I) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "%s: %u", KelH264StatusGetString(KEL_H264_STATUS_UnsupportedSliceType),
                      static_cast<unsigned>(h->slice_type));
        return KEL_H264_STATUS_UnsupportedSliceType;
    }
    return KEL_H264_STATUS_Success;
}

}  // namespace

// Works in two passes: it peeks at the id to choose the slot, then rewinds and parses the whole
// set into it. Returns -1 for an unusable id, with *slot untouched, 0 for a set that failed to
// parse, and otherwise the number of bits used.
int KelGetSpsRbspToTheList(KelBitstream *bs, KelH264SpsList *list, KelH264Sps **slot, KelBool isSubset) {
    const KelSizeT start = bs->bitPosition;
    // Steps over profile_idc, the constraint flags and level_idc, 8 bits each, to reach the id.
    KelSkipBits(bs, 24);
    KelBool ok = true;
    const KelUint32 id = KelH264ReadUe_(bs, &ok);
    if (!ok || id >= kelH264MaxSpsCount) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Invalid SPS ID");
        return -1;
    }
    *slot = &list->sps[id];
    KelBitstreamSetPosition_(bs, start);
    KelUint bits = 0;
    // The parse overwrites the slot in place, so the set stays invalid until it has succeeded; a
    // failure also loses the set stored earlier under this id. Layer records point straight at
    // these slots and see the new contents immediately.
    list->valid[id] = false;
    const KelH264SpsStatus s = KelGetSpsRbsp(bs, *slot, isSubset, &bits);
    if (s != KEL_H264_SPS_STATUS_Success || KelH264PastEnd_(bs)) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "%s", KelH264SpsStatusGetString(s));
        // Puts the slot back into its constructed state, so no half-parsed values remain for a
        // layer that still points at it.
        KelH264SpsConstruct(*slot);
        return 0;
    }
    list->valid[id] = true;
    return bits > 0 ? static_cast<int>(bits) : BitsSince(bs, start);
}

// Returns the bits used, or 0 on failure. *slot is null only when the id itself is bad; later
// failures leave it pointing at an entry that is not valid.
int KelGetPpsRbsp(KelBitstream *bs, KelH264PpsList *list, KelH264Pps **slot) {
    const KelSizeT start = bs->bitPosition;
    Reader r{bs};
    *slot = nullptr;
    const KelUint32 id = r.Ue(kelH264MaxPpsCount - 1);
    if (!r.Good()) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Invalid PPS ID");
        return 0;
    }
    KelH264Pps *p = *slot = &list->pps[id];
    *p = KelH264Pps{};
    // Cleared before the first field is parsed and set again at the very end, so each early return
    // leaves the id unusable for slices.
    list->valid[id] = false;
    p->pic_parameter_set_id = static_cast<KelUint8>(id);
    const KelUint32 spsId = r.Ue(UINT32_MAX - 1);
    if (!r.ok || spsId >= kelH264MaxSpsCount) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Invalid SPS ID");
        return 0;
    }
    p->seq_parameter_set_id = static_cast<KelUint8>(spsId);
    p->entropy_coding_mode_flag = r.Flag();
    p->bottom_field_pic_order_in_frame_present_flag = r.Flag();
    const KelUint32 groups = r.Ue(UINT32_MAX - 1);
    // More than one slice group would add mapping fields at this point, which are not parsed, so
    // the set is refused instead of being read out of step.
    if (!r.ok || groups != 0) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Unsupported number of slice groups");
        *p = KelH264Pps{};
        return 0;
    }
    // The wider bound applies here; ReadRefCount applies the stricter one when a P slice relies on
    // the default.
    p->num_ref_idx_l0_default_active_minus1 = static_cast<KelUint8>(r.Ue(kMaxPpsRefIdxMinus1));
    p->num_ref_idx_l1_default_active_minus1 = static_cast<KelUint8>(r.Ue(kMaxPpsRefIdxMinus1));
    p->weighted_pred_flag = r.Flag();
    p->weighted_bipred_idc = static_cast<KelUint8>(r.U(2));
    p->pic_init_qp_minus26 = static_cast<KelInt8>(r.Se(-26, 25));
    r.Se(-26, 25);  // pic_init_qs_minus26
    KelInt32 offset = r.Se(INT32_MIN + 1, INT32_MAX);
    // An offset out of range is clamped, not refused: 20 becomes 12.
    offset = offset < -12 ? -12 : offset > 12 ? 12 : offset;
    // The second offset follows the first unless the optional tail below replaces it.
    p->chroma_qp_index_offset = p->second_chroma_qp_index_offset = static_cast<KelInt8>(offset);
    p->deblocking_filter_control_present_flag = r.Flag();
    p->constrained_intra_pred_flag = r.Flag();
    p->redundant_pic_cnt_present_flag = r.Flag();
    // The tail has no flag of its own; its presence is seen only from data remaining before the
    // trailing bits.
    if (r.Good() && KelMoreDataCavlc(bs)) {
        p->transform_8x8_mode_flag = r.Flag();
        p->pic_scaling_matrix_present_flag = r.Flag();
        if (p->pic_scaling_matrix_present_flag) {
            KEL_LOG_DEBUG(KelLogH264Decoder, "Scaling matrices are not supported");
            *p = KelH264Pps{};
            return 0;
        }
        // Kept as sent (the field's range); the first offset is the clamped one.
        p->second_chroma_qp_index_offset = static_cast<KelInt8>(r.Se(-128, 127));
    }
    KelGetTrailingBits(bs);
    if (!r.Good()) {
        *p = KelH264Pps{};
        return 0;
    }
    list->valid[id] = true;
    return BitsSince(bs, start);
}

KelH264Status KelGetPrefixNalUnitRbsp(KelBitstream *bs, KelH264DecSLyrData *layer) {
    Reader r{bs};
    const KelH264NalUnitHeader &n = layer->nalHeader;
    // Both are reset first because a unit with nal_ref_idc 0 carries neither, and values of an
    // earlier picture would otherwise stay in force.
    layer->store_ref_base_pic_flag = 0;
    layer->refPicState.adaptiveRefBasePicMarkingModeFlag = 0;
    if (n.nal_ref_idc != 0) {
        layer->store_ref_base_pic_flag = r.Flag();
        // Base marking is sent only when a base representation is stored or used for reference,
        // and not for IDR pictures.
        if ((n.use_ref_base_pic_flag || layer->store_ref_base_pic_flag) && !n.idr_flag)
            ReadBaseMarking(r, &layer->refPicState);
        if (r.Flag()) {
            KEL_LOG_DEBUG(KelLogH264Decoder, "Decoding of prefix_nal_unit_additional_extension_flag is not supported");
            return KEL_H264_STATUS_UnsupportedPrefixNalExt;
        }
    }
    // The stop bit is not examined; some encoders leave it out of prefix
    // units that carry nothing else.
    if (!r.Good()) return KEL_H264_STATUS_InvalidBitstream;
    // KelAtEnd guards against reading trailing bits that are not there.
    if (!KelAtEnd(bs)) KelGetTrailingBits(bs);
    return KEL_H264_STATUS_Success;
}

KelH264Status KelGetSliceHeaderAvc(const KelH264SpsList *spsList, const KelH264PpsList *ppsList,
                                   KelH264DecSLyrData *layer, KelSlice *slice, KelUint *bits) {
    KelBitstream *bs = &slice->bs;
    const KelSizeT start = bs->bitPosition;
    Reader r{bs};
    *bits = 0;
    KelH264SliceHeader *h = &slice->header;
    KelUint32 firstMb = 0;
    KelH264Status s = ReadStart(r, slice, &firstMb, 0);
    if (s != KEL_H264_STATUS_Success) return s;
    bool changed = false;
    s = ReadUpToPoc(r, spsList, ppsList, layer, slice, firstMb, false, &changed);
    if (s != KEL_H264_STATUS_Success) return s;
    const bool isP = h->slice_type == KEL_CODEC_SLICE_P;
    // Needs layer->pps, which ReadUpToPoc has just set, for the default count.
    if (isP) ReadRefCount(r, layer->pps, h);
    // These headers have no such fields, so the values for a slice that is not skipped and covers
    // all 16 scan positions are filled in.
    h->slice_skip_flag = 0;
    h->scan_idx_start = 0;
    h->scan_idx_end = 15;
    KelRefPicSyntax *rs = &layer->refPicState;
    rs->numRefIdxL0ActiveMinus1 = h->num_ref_idx_l0_active_minus1;
    rs->refPicListModificationFlagL0 = 0;
    if (isP) ReadListModification(r, rs);
    if (layer->pps->weighted_pred_flag && isP) {
        ReadWeights(r, h);
        // The layer keeps a copy because a scalable slice above may take its weights from
        // lower->predWeightTable instead of sending its own.
        layer->predWeightTable = h->predWeightTable;
    }
    if (layer->nalHeader.nal_ref_idc != 0) ReadMarking(r, rs, IsIdr(layer));
    // Covers the reference fields read so far, including a count refused by ReadRefCount, before
    // the QP is interpreted.
    if (!r.Good()) return KEL_H264_STATUS_InvalidBitstream;
    s = ReadQpAndDeblocking(r, layer, slice, !isP);
    if (s != KEL_H264_STATUS_Success) return s;
    return Finish(r, start, bits, changed);
}

KelH264Status KelGetSliceHeaderSvc(const KelH264SpsList *subsetSpsList, const KelH264PpsList *ppsList,
                                   KelH264DecSLyrData *layer, KelSlice *slice, KelUint *bits) {
    KelBitstream *bs = &slice->bs;
    const KelSizeT start = bs->bitPosition;
    Reader r{bs};
    *bits = 0;
    KelH264SliceHeader *h = &slice->header;
    const KelH264NalUnitHeader &n = layer->nalHeader;
    KelUint32 firstMb = 0;
    KelH264Status s = ReadStart(r, slice, &firstMb, KEL_CODEC_SLICE_SVC_OFFSET);
    if (s != KEL_H264_STATUS_Success) return s;
    bool changed = false;
    s = ReadUpToPoc(r, subsetSpsList, ppsList, layer, slice, firstMb, true, &changed);
    if (s != KEL_H264_STATUS_Success) return s;
    const KelH264Sps *sps = layer->sps;
    const bool isEp = h->slice_type == KEL_CODEC_SLICE_EP;
    // Quality refinements send no count, list changes, weights or markings; those parts are read
    // only at quality_id 0.
    if (n.quality_id == 0 && isEp) ReadRefCount(r, layer->pps, h);
    h->slice_skip_flag = 0;
    h->scan_idx_start = 0;
    h->scan_idx_end = 15;
    layer->store_ref_base_pic_flag = 0;
    KelRefPicSyntax *rs = &layer->refPicState;
    if (n.quality_id != 0) {
        // A quality refinement repeats the reference handling of its base.
        if (!layer->lower) return KEL_H264_STATUS_MissingBaseLayer;
        *rs = layer->lower->refPicState;
        // Both values come from the layer below, so its header for the same picture has to be
        // parsed before this one.
        layer->store_ref_base_pic_flag = layer->lower->store_ref_base_pic_flag;
    } else {
        rs->numRefIdxL0ActiveMinus1 = h->num_ref_idx_l0_active_minus1;
        rs->refPicListModificationFlagL0 = 0;
        if (isEp) ReadListModification(r, rs);
        if (layer->pps->weighted_pred_flag && isEp) {
            // The flag is in the stream only when inter-layer prediction is allowed. Without it,
            // or when it is 0, the slice sends its own weights; when it is 1, no weights are read
            // and the lower layer's table is used.
            h->base_pred_weight_table_flag = n.no_inter_layer_pred_flag ? 0 : r.Flag();
            if (n.no_inter_layer_pred_flag || !h->base_pred_weight_table_flag) {
                ReadWeights(r, h);
                layer->predWeightTable = h->predWeightTable;
            } else if (layer->lower) {
                h->predWeightTable = layer->lower->predWeightTable;
            }
        }
        if (n.nal_ref_idc != 0) {
            ReadMarking(r, rs, n.idr_flag);
            // Cleared before the test, since a restricted slice header sends no base marking and
            // must not inherit an older flag.
            rs->adaptiveRefBasePicMarkingModeFlag = 0;
            if (!sps->slice_header_restriction_flag) {
                layer->store_ref_base_pic_flag = r.Flag();
                if ((layer->store_ref_base_pic_flag || n.use_ref_base_pic_flag) && !n.idr_flag)
                    ReadBaseMarking(r, rs);
            }
        }
    }
    if (!r.Good()) return KEL_H264_STATUS_InvalidBitstream;
    s = ReadQpAndDeblocking(r, layer, slice, !isEp);
    if (s != KEL_H264_STATUS_Success) return s;
    // Dependency 1 with quality 2 gives 18, and its reference layer below becomes 17. Only
    // quality_id 0 names its reference layer in the stream.
    layer->dqId = static_cast<KelUint8>(n.dependency_id * 16 + n.quality_id);
    if (!n.no_inter_layer_pred_flag) {
        if (n.quality_id != 0) {
            layer->ref_layer_dq_id = static_cast<KelUint8>(layer->dqId - 1);
        } else {
            layer->ref_layer_dq_id = static_cast<KelUint8>(r.Ue(0xFF));
            if (sps->inter_layer_deblocking_filter_control_present_flag) {
                layer->disable_inter_layer_deblocking_filter_idc = static_cast<KelUint8>(r.Ue(kMaxDeblockingIdc));
                if (layer->disable_inter_layer_deblocking_filter_idc != 1) {
                    layer->inter_layer_slice_alpha_c0_offset_div2 = static_cast<KelInt8>(r.Se(-6, 6));
                    layer->inter_layer_slice_beta_offset_div2 = static_cast<KelInt8>(r.Se(-6, 6));
                }
            }
            layer->constrained_intra_resampling_flag = r.Flag();
            // The position and chroma phase of the reference layer are copied from the SPS, and no
            // bits are consumed for them.
            h->ref_layer_chroma_phase_x_plus1_flag = sps->seq_ref_layer_chroma_phase_x_plus1_flag;
            h->ref_layer_chroma_phase_y_plus1 = sps->seq_ref_layer_chroma_phase_y_plus1;
            h->scaled_ref_layer_left_offset = sps->seq_scaled_ref_layer_left_offset;
            h->scaled_ref_layer_top_offset = sps->seq_scaled_ref_layer_top_offset;
            h->scaled_ref_layer_right_offset = sps->seq_scaled_ref_layer_right_offset;
            h->scaled_ref_layer_bottom_offset = sps->seq_scaled_ref_layer_bottom_offset;
        }
        h->slice_skip_flag = r.Flag();
        // A skipped slice sends only its macroblock count, so the prediction mode flags are not
        // read.
        if (h->slice_skip_flag) {
            h->num_mbs_in_slice_minus1 = static_cast<KelUint16>(r.Ue(0xFFFF));
        } else {
            h->adaptive_base_mode_flag = r.Flag();
            // An adaptive flag of 1 leaves the choice to each macroblock; a default for the whole
            // slice is sent only when it is 0. The motion and residual flags follow the same
            // pattern.
            if (!h->adaptive_base_mode_flag) h->default_base_mode_flag = r.Flag();
            h->default_motion_prediction_flag = 0;
            // Holds when base mode is the slice default, because the stream then omits the motion
            // flags.
            h->adaptive_motion_prediction_flag = 1;
            if (!h->default_base_mode_flag) {
                h->adaptive_motion_prediction_flag = r.Flag();
                if (!h->adaptive_motion_prediction_flag) h->default_motion_prediction_flag = r.Flag();
            }
            h->adaptive_residual_prediction_flag = r.Flag();
            if (!h->adaptive_residual_prediction_flag) h->default_residual_prediction_flag = r.Flag();
        }
        // The SPS value applies unless the SPS lets each slice send its own.
        layer->tcoeff_level_prediction_flag = sps->seq_tcoeff_level_prediction_flag;
        if (sps->adaptive_tcoeff_level_prediction_flag) layer->tcoeff_level_prediction_flag = r.Flag();
    }
    // Narrows the scan range set earlier: 0 and 5, for example, limit the slice to the first six
    // positions. Restricted or skipped slices keep 0 to 15.
    if (!sps->slice_header_restriction_flag && !h->slice_skip_flag) {
        h->scan_idx_start = static_cast<KelUint8>(r.U(4));
        h->scan_idx_end = static_cast<KelUint8>(r.U(4));
    }
    return Finish(r, start, bits, changed);
}

KelUint KelGetSliceTrailingBits(KelBitstream *bs) { return KelGetTrailingBits(bs); }
