/*
 * Builds, writes and reads H.264 sequence parameter sets, plain or with the scalable extension.
 * KelInitSps fills a record from the picture size and encoder settings, KelPutSpsByteStreamNal
 * wraps the payload from KelPutSpsRbsp in a NAL unit, and KelGetSpsRbsp parses such a payload into
 * a record and returns a status. Writer and reader advance through the bitstream element by
 * element, so the order of calls is the format, and a change on one side needs its match on the
 * other. The writer emits a narrower set of options than the reader accepts.
 */
#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"

KelH264Sps *KelH264SpsConstruct(KelH264Sps *sps) {
    // A null record is passed through, so the result is null exactly when the argument is.
    if (sps != nullptr) {
        *sps = KelH264Sps{};
    }
    return sps;
}

KelH264Sps *KelH264SpsConstructCopy(KelH264Sps *sps, const KelH264Sps *other) { return KelH264SpsAssign(sps, other); }

KelH264Sps *KelH264SpsAssign(KelH264Sps *sps, const KelH264Sps *other) {
    // Null on either side yields null and leaves the target untouched, so a null result does not
    // mean that sps itself was null.
    if (sps == nullptr || other == nullptr) {
        return nullptr;
    }
    *sps = *other;
    return sps;
}

void KelInitSps(KelH264Sps *sps, KelUint8 profile_idc, KelUint8 seq_parameter_set_id, KelBool cabac,
                KelUint frameWidth, KelUint frameHeight, KelUint16 widthInMbs, KelUint16 heightInMbs,
                KelUint8 num_ref_frames, float frameRate) {
    // The record must not be null, since its fields are written right after this reset. Whatever
    // is not set below keeps its reset value.
    KelH264SpsConstruct(sps);
    sps->profile_idc = profile_idc;
    sps->seq_parameter_set_id = seq_parameter_set_id;

    // Widened before multiplying. 1280x720 is 80 x 45 = 3600 macroblocks and gets level 40;
    // 1920x1080 is 120 x 68 = 8160 and gets 50.
    const KelUint32 mbs = static_cast<KelUint32>(widthInMbs) * heightInMbs;
    if (mbs > 3680) {
        sps->level_idc = 50;
    } else if (mbs > 1200) {
        sps->level_idc = 40;
    } else if (mbs > 396) {
        // Tested before the smallest size, so with CABAC even a 99-macroblock picture gets level
        // 22, not 12.
        sps->level_idc = 30;
    } else if (cabac) {
        sps->level_idc = 22;
    } else if (mbs <= 99) {
        sps->level_idc = 12;
    } else {
        // Here 100 to 396 macroblocks remain, without CABAC: 352x288 (396) gets 13 at 30 frames
        // per second and 12 at 15.
        sps->level_idc = frameRate > 15 ? 13 : 12;
    }

    // Gives frame_num 4 + 4 = 8 bits, so it wraps after 255.
    sps->log2_max_frame_num_minus4 = 4;
    // With type 2 the output order follows the decoding order, and no order count is sent in
    // slices. It is also the one type KelPutSpsRbsp can write.
    sps->pic_order_cnt_type = 2;
    sps->num_ref_frames = num_ref_frames;
    sps->gaps_in_frame_num_value_allowed_flag = 1;
    // Both sizes must be at least 1, because 0 would wrap to 65535.
    sps->pic_width_in_mbs_minus1 = static_cast<KelUint16>(widthInMbs - 1);
    sps->pic_height_in_map_units_minus1 = static_cast<KelUint16>(heightInMbs - 1);
    sps->direct_8x8_inference_flag = 1;

    const KelUint codedWidth = 16u * widthInMbs;
    const KelUint codedHeight = 16u * heightInMbs;
    // The frame must not exceed the coded size, as the differences below are unsigned. Left and
    // top offsets stay 0, so the picture sits in the top left corner.
    if (codedWidth != frameWidth || codedHeight != frameHeight) {
        sps->frame_cropping_flag = 1;
        sps->frame_crop_right_offset = static_cast<KelUint16>((codedWidth - frameWidth + 1) / 2);
        // Offsets count two luma samples, and an odd difference rounds up: height 1080 is coded as
        // 1088, giving (8 + 1) / 2 = 4.
        sps->frame_crop_bottom_offset = static_cast<KelUint16>((codedHeight - frameHeight + 1) / 2);
    }

    // These reach the stream only for the scalable baseline profile; for others KelPutSpsRbsp
    // leaves them out.
    sps->inter_layer_deblocking_filter_control_present_flag = 1;
    sps->chroma_phase_x_plus1_flag = 1;
    sps->chroma_phase_y_plus1 = 1;
}

namespace {

// Profiles whose seq_parameter_set_data carries chroma format, bit depths,
// transform bypass and scaling matrices.
bool HasChromaFormatFields(KelUint8 profile) {
    switch (profile) {
    // The reader decides by this list, while KelPutSpsRbsp has its own shorter test. A listed
    // profile added to the writer must emit these fields too, or everything after them is read out
    // of step.
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

}  // namespace

KelUint KelPutSpsRbsp(KelBitstream *bs, const KelH264Sps *sps) {
    KelUint bits = KelPutBits(bs, sps->profile_idc, 8);
    // The constraint flags lead this byte: 0xE0 sets the first three, 0x80 only the first. The
    // reader skips them.
    bits += KelPutBits(bs, sps->profile_idc == KEL_H264_PROFILE_BASELINE ? 0xE0 : 0x80, 8);
    bits += KelPutBits(bs, sps->level_idc, 8);
    bits += KelPutUe8(bs, sps->seq_parameter_set_id);
    if (sps->profile_idc == KEL_H264_PROFILE_SCALABLE_BASELINE || sps->profile_idc == KEL_H264_PROFILE_HIGH) {
        bits += KelPutUe8(bs, 1);  // chroma_format_idc 4:2:0
        bits += KelPutUe8(bs, 0);  // bit_depth_luma_minus8
        bits += KelPutUe8(bs, 0);  // bit_depth_chroma_minus8
        bits += KelPutBits(bs, 0, 1);  // qpprime_y_zero_transform_bypass_flag
        // No scaling lists are written, so a set flag would make a reader take the following
        // elements for list data.
        KEL_ASSERT(!sps->seq_scaling_matrix_present_flag);
        bits += KelPutBits(bs, sps->seq_scaling_matrix_present_flag, 1);
    }
    bits += KelPutUe8(bs, sps->log2_max_frame_num_minus4);
    // Types 0 and 1 need further elements at this point, which are not written.
    KEL_ASSERT(sps->pic_order_cnt_type == 2);
    bits += KelPutUe8(bs, sps->pic_order_cnt_type);
    bits += KelPutUe8(bs, sps->num_ref_frames);
    bits += KelPutBits(bs, sps->gaps_in_frame_num_value_allowed_flag, 1);
    bits += KelPutUe16(bs, sps->pic_width_in_mbs_minus1);
    bits += KelPutUe16(bs, sps->pic_height_in_map_units_minus1);
    bits += KelPutBits(bs, 1, 1);  // frame_mbs_only_flag
    bits += KelPutBits(bs, sps->direct_8x8_inference_flag, 1);
    bits += KelPutBits(bs, sps->frame_cropping_flag, 1);
    // The offsets exist in the stream only behind a set flag; the reader has the same condition.
    if (sps->frame_cropping_flag) {
        bits += KelPutUe16(bs, sps->frame_crop_left_offset);
        bits += KelPutUe16(bs, sps->frame_crop_right_offset);
        bits += KelPutUe16(bs, sps->frame_crop_top_offset);
        bits += KelPutUe16(bs, sps->frame_crop_bottom_offset);
    }
    bits += KelPutBits(bs, sps->vui_parameters_present_flag, 1);
    if (sps->vui_parameters_present_flag) {
        bits += KelH264VuiParamsPut(&sps->vui, bs);
    }
    // The extension follows the ordinary data, under the same profile test that makes
    // KelPutSpsByteStreamNal choose the subset NAL type.
    if (sps->profile_idc == KEL_H264_PROFILE_SCALABLE_BASELINE) {
        bits += KelPutBits(bs, sps->inter_layer_deblocking_filter_control_present_flag, 1);
        // Any other value would call for reference layer phases or offsets that are not written
        // here.
        KEL_ASSERT(sps->extended_spatial_scalability == 0);
        bits += KelPutBits(bs, sps->extended_spatial_scalability, 2);
        bits += KelPutBits(bs, sps->chroma_phase_x_plus1_flag, 1);
        bits += KelPutBits(bs, sps->chroma_phase_y_plus1, 2);
        bits += KelPutBits(bs, sps->seq_tcoeff_level_prediction_flag, 1);
        if (sps->seq_tcoeff_level_prediction_flag) {
            bits += KelPutBits(bs, sps->adaptive_tcoeff_level_prediction_flag, 1);
        }
        bits += KelPutBits(bs, sps->slice_header_restriction_flag, 1);
        bits += KelPutBits(bs, sps->svc_vui_parameters_present_flag, 1);
        if (sps->svc_vui_parameters_present_flag) {
            bits += KelH264VuiParamsExtPut(&sps->svcVui, bs);
        }
        bits += KelPutBits(bs, 0, 1);  // additional_extension2_flag
    }
    bits += KelPutTrailingBits(bs);
    return bits;
}

KelUint KelPutSpsByteStreamNal(KelBitstream *bs, const KelH264Sps *sps, KelBool startCode) {
    KelUint bits = 0;
    if (startCode) {
        bits += KelPutStartCode(bs);
    }
    // The NAL type tells the receiver whether the extension is present, so it must follow the
    // profile exactly as the payload does.
    bits += KelPutNalUnitHeader(bs, 1,
                                sps->profile_idc == KEL_H264_PROFILE_SCALABLE_BASELINE ? KEL_H264_NAL_SUBSET_SPS
                                                                                       : KEL_H264_NAL_SPS);
    bits += KelPutSpsRbsp(bs, sps);
    return bits;
}

KelH264SpsStatus KelGetSpsRbsp(KelBitstream *bs, KelH264Sps *sps, KelBool isSubsetSps, KelUint *bitsRead) {
    *bitsRead = 0;
    // bitsRead becomes a count relative to this position, and is set only on success; after a
    // refusal it stays 0 although the stream has advanced.
    const KelSizeT start = bs->bitPosition;
    // Shared by all the Exp-Golomb reads. Several reads may pass before it is tested, so a helper
    // must only ever clear it, never set it back.
    KelBool ok = true;
    const KelUint8 profile = static_cast<KelUint8>(KelGetBits(bs, 8));
    KelSkipBits(bs, 8);  // constraint flags and reserved bits
    const KelUint8 level = static_cast<KelUint8>(KelGetBits(bs, 8));
    const KelUint32 id = KelH264ReadUe_(bs, &ok);
    // Fixed-length reads do not report through ok, so running out of data needs its own test.
    if (!ok || KelH264PastEnd_(bs)) {
        return KEL_H264_SPS_STATUS_GeneralError;
    }
    // Checked before the narrowing to 8 bits, where 256 would turn into 0.
    if (id >= kelH264MaxSpsCount) {
        return KEL_H264_SPS_STATUS_InvalidSpsId;
    }
    // Up to here a refusal leaves the caller's record untouched; from here on it can leave a
    // partly filled one. To keep an earlier set, parse into a separate record.
    KelH264SpsConstruct(sps);
    sps->profile_idc = profile;
    sps->level_idc = level;
    sps->seq_parameter_set_id = static_cast<KelUint8>(id);

    constexpr KelH264SpsStatus kBroken = KEL_H264_SPS_STATUS_GeneralError;
    if (HasChromaFormatFields(profile)) {
        const KelUint32 chromaFormat = KelH264ReadUe_(bs, &ok);
        if (!ok) {
            return kBroken;
        }
        // Accepting only 4:2:0 also means that the separate colour plane flag, which exists only
        // for format 3, never has to be read.
        if (chromaFormat != 1) {
            return KEL_H264_SPS_STATUS_UnsupportedChromaFormat;
        }
        const KelUint32 lumaDepth = KelH264ReadUe_(bs, &ok);
        if (!ok) {
            return kBroken;
        }
        if (lumaDepth != 0) {
            return KEL_H264_SPS_STATUS_UnsupportedLumaBitDepth;
        }
        const KelUint32 chromaDepth = KelH264ReadUe_(bs, &ok);
        if (!ok) {
            return kBroken;
        }
        if (chromaDepth != 0) {
            return KEL_H264_SPS_STATUS_UnsupportedChromaBitDepth;
        }
        if (KelGetBits(bs, 1) != 0) {
            return KEL_H264_SPS_STATUS_TransformBypass;
        }
        sps->seq_scaling_matrix_present_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
        // The lists that would follow are not parsed, so reading cannot go on.
        if (sps->seq_scaling_matrix_present_flag) {
            return KEL_H264_SPS_STATUS_ScalingMatrix;
        }
    }

    const KelUint32 log2MaxFrameNum = KelH264ReadUe_(bs, &ok);
    if (!ok) {
        return kBroken;
    }
    // The largest accepted value, 12, makes frame_num 16 bits wide, which just fits the 16-bit
    // field of the slice header record.
    if (log2MaxFrameNum > 12) {
        return KEL_H264_SPS_STATUS_MaxFrameNumTooLarge;
    }
    sps->log2_max_frame_num_minus4 = static_cast<KelUint8>(log2MaxFrameNum);

    sps->pic_order_cnt_type = static_cast<KelUint8>(KelH264ReadUeMax_(bs, 255, &ok));
    if (sps->pic_order_cnt_type == 0) {
        sps->log2_max_pic_order_cnt_lsb_minus4 = static_cast<KelUint8>(KelH264ReadUeMax_(bs, 255, &ok));
    } else if (sps->pic_order_cnt_type == 1) {
        sps->delta_pic_order_always_zero_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
        sps->offset_for_non_ref_pic = KelH264ReadSeRange_(bs, -0x7FFFFFFF, 0x7FFFFFFF, &ok);
        sps->offset_for_top_to_bottom_field = KelH264ReadSeRange_(bs, -0x7FFFFFFF, 0x7FFFFFFF, &ok);
        sps->num_ref_frames_in_pic_order_cnt_cycle = static_cast<KelUint8>(KelH264ReadUeMax_(bs, 255, &ok));
        // Stops at the first bad code or at the end of the data, so a large count in a truncated
        // set does not keep the loop going. The error is returned by the common check further
        // down.
        for (KelUint i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle && ok && !KelH264PastEnd_(bs); ++i) {
            sps->offset_for_ref_frame[i] = KelH264ReadSeRange_(bs, -0x7FFFFFFF, 0x7FFFFFFF, &ok);
        }
    }
    sps->num_ref_frames = static_cast<KelUint8>(KelH264ReadUeMax_(bs, kelH264MaxRefFrames, &ok));
    sps->gaps_in_frame_num_value_allowed_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    sps->pic_width_in_mbs_minus1 = static_cast<KelUint16>(KelH264ReadUeMax_(bs, 0xFFFF, &ok));
    sps->pic_height_in_map_units_minus1 = static_cast<KelUint16>(KelH264ReadUeMax_(bs, 0xFFFF, &ok));
    // Covers every element since log2_max_frame_num_minus4, so the sizes are known to be valid
    // before they are used.
    if (!ok || KelH264PastEnd_(bs)) {
        return kBroken;
    }
    // With frames only, one map unit is one macroblock row, which the height calculation below
    // depends on.
    if (KelGetBits(bs, 1) != 1) {  // frame_mbs_only_flag
        return KEL_H264_SPS_STATUS_FieldCoding;
    }
    sps->direct_8x8_inference_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    sps->frame_cropping_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    if (sps->frame_cropping_flag) {
        sps->frame_crop_left_offset = static_cast<KelUint16>(KelH264ReadUeMax_(bs, 0xFFFF, &ok));
        sps->frame_crop_right_offset = static_cast<KelUint16>(KelH264ReadUeMax_(bs, 0xFFFF, &ok));
        sps->frame_crop_top_offset = static_cast<KelUint16>(KelH264ReadUeMax_(bs, 0xFFFF, &ok));
        sps->frame_crop_bottom_offset = static_cast<KelUint16>(KelH264ReadUeMax_(bs, 0xFFFF, &ok));
        // Offsets count 2 luma samples (4:2:0, frames); some picture must remain.
        const KelUint32 width = 16u * (sps->pic_width_in_mbs_minus1 + 1u);
        const KelUint32 height = 16u * (sps->pic_height_in_map_units_minus1 + 1u);
        // The sums are formed in 32 bits, as two 16-bit offsets can exceed 65535. For a width of
        // 176, offsets adding up to 88 are refused, while 87 leaves two samples.
        if (2u * (sps->frame_crop_left_offset + static_cast<KelUint32>(sps->frame_crop_right_offset)) >= width ||
            2u * (sps->frame_crop_top_offset + static_cast<KelUint32>(sps->frame_crop_bottom_offset)) >= height) {
            return kBroken;
        }
    }
    // Catches a broken crop offset whose resulting values happened to pass the size test.
    if (!ok) {
        return kBroken;
    }
    sps->vui_parameters_present_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    // A return of 0 bits means the VUI was refused, so the whole set is refused.
    if (sps->vui_parameters_present_flag && KelH264VuiParamsGet(&sps->vui, bs) == 0) {
        return kBroken;
    }

    sps->seq_tcoeff_level_prediction_flag = 0;
    if (isSubsetSps) {
        // Checked only for subset sets, because only their extension depends on it. Scalable high
        // is accepted here although KelPutSpsRbsp writes the extension for scalable baseline
        // alone.
        if (profile != KEL_H264_PROFILE_SCALABLE_BASELINE && profile != KEL_H264_PROFILE_SCALABLE_HIGH) {
            return KEL_H264_SPS_STATUS_UnsupportedProfile;
        }
        sps->inter_layer_deblocking_filter_control_present_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
        sps->extended_spatial_scalability = static_cast<KelUint8>(KelGetBits(bs, 2));
        sps->chroma_phase_x_plus1_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
        sps->chroma_phase_y_plus1 = static_cast<KelUint8>(KelGetBits(bs, 2));
        // Without values of its own the reference layer takes the phases of this layer; case 1 may
        // replace them.
        sps->seq_ref_layer_chroma_phase_x_plus1_flag = sps->chroma_phase_x_plus1_flag;
        sps->seq_ref_layer_chroma_phase_y_plus1 = sps->chroma_phase_y_plus1;
        switch (sps->extended_spatial_scalability) {
        case 0:
            sps->seq_scaled_ref_layer_left_offset = 0;
            sps->seq_scaled_ref_layer_top_offset = 0;
            sps->seq_scaled_ref_layer_right_offset = 0;
            sps->seq_scaled_ref_layer_bottom_offset = 0;
            break;
        case 1:
            sps->seq_ref_layer_chroma_phase_x_plus1_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
            sps->seq_ref_layer_chroma_phase_y_plus1 = static_cast<KelUint8>(KelGetBits(bs, 2));
            sps->seq_scaled_ref_layer_left_offset = static_cast<KelInt16>(KelH264ReadSeRange_(bs, -32768, 32767, &ok));
            sps->seq_scaled_ref_layer_top_offset = static_cast<KelInt16>(KelH264ReadSeRange_(bs, -32768, 32767, &ok));
            sps->seq_scaled_ref_layer_right_offset = static_cast<KelInt16>(KelH264ReadSeRange_(bs, -32768, 32767, &ok));
            sps->seq_scaled_ref_layer_bottom_offset =
                static_cast<KelInt16>(KelH264ReadSeRange_(bs, -32768, 32767, &ok));
            // Tested before the comparison, so a broken code is reported as a general error, not
            // as an unsupported feature.
            if (!ok) {
                return kBroken;
            }
            // Explicit geometry is accepted only if the phases match and the left and top offsets
            // are 0. Right and bottom offsets may differ from 0, so the reference picture stays
            // anchored at the top left.
            if (sps->seq_ref_layer_chroma_phase_x_plus1_flag != sps->chroma_phase_x_plus1_flag ||
                sps->seq_ref_layer_chroma_phase_y_plus1 != sps->chroma_phase_y_plus1 ||
                sps->seq_scaled_ref_layer_left_offset != 0 || sps->seq_scaled_ref_layer_top_offset != 0) {
                return KEL_H264_SPS_STATUS_UnsupportedEss;
            }
            break;
        default:
            // The field has two bits, so the values 2 and 3 end here.
            return KEL_H264_SPS_STATUS_UnsupportedEss;
        }
        sps->seq_tcoeff_level_prediction_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
        // When this flag is 0 the adaptive flag is not in the stream and keeps the 0 from the
        // reset.
        if (sps->seq_tcoeff_level_prediction_flag) {
            sps->adaptive_tcoeff_level_prediction_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
        }
        sps->slice_header_restriction_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
        KelH264VuiParamsExtConstruct(&sps->svcVui);
        sps->svc_vui_parameters_present_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
        if (sps->svc_vui_parameters_present_flag && KelH264VuiParamsExtGet(&sps->svcVui, bs) == 0) {
            return kBroken;
        }
        // Data announced by this bit has no parser here, so the set is refused instead of being
        // accepted with a part unread.
        if (KelGetBits(bs, 1) != 0) {
            return KEL_H264_SPS_STATUS_UnsupportedAdditionalExtension2;
        }
    }
    KelGetTrailingBits(bs);
    // The flags of the extension are single-bit reads that never touch ok, so this last test is
    // what catches a set that ends among them.
    if (KelH264PastEnd_(bs)) {
        return kBroken;
    }
    *bitsRead = static_cast<KelUint>(bs->bitPosition - start);
    return KEL_H264_SPS_STATUS_Success;
}
