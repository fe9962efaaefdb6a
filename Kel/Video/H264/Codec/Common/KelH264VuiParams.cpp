/*
 * Builds, copies, writes and parses the VUI record. The writer and the reader walk the same syntax
 * in the same order: a presence flag comes first, and the fields it governs follow only when it is
 * set. The two must therefore change together, or every later field shifts. Both return a bit
 * count, and the reader uses 0 to refuse a stream. HRD parts are handed to their own writer and
 * reader, which work on the same bitstream position.
 */
#include "Kel/Video/H264/Codec/Common/KelH264VuiParams.h"

#include "Kel/Video/H264/Common/KelH264Syntax.h"

// Zeroes the whole record, so all presence flags are off and writing it gives the shortest VUI.
// Null is passed straight back.
KelH264VuiParams *KelH264VuiParamsConstruct(KelH264VuiParams *vui) {
    if (vui != nullptr) {
        *vui = KelH264VuiParams{};
    }
    return vui;
}

// The target may be raw memory: the assignment overwrites the whole record and reads nothing from
// it.
KelH264VuiParams *KelH264VuiParamsConstructCopy(KelH264VuiParams *vui, const KelH264VuiParams *other) {
    return KelH264VuiParamsAssign(vui, other);
}

KelH264VuiParams *KelH264VuiParamsAssign(KelH264VuiParams *vui, const KelH264VuiParams *other) {
    // With either pointer null nothing is copied, and the null result tells the caller so.
    if (vui == nullptr || other == nullptr) {
        return nullptr;
    }
    *vui = *other;
    return vui;
}

// Flags must hold 0 or 1, because the same field is written as one bit and tested for non-zero to
// choose the branch. Values are not checked here. With all flags 0 the result is 9 bits, one for
// each unconditional flag.
KelUint KelH264VuiParamsPut(const KelH264VuiParams *v, KelBitstream *bs) {
    KelUint bits = KelPutBits(bs, v->aspect_ratio_info_present_flag, 1);
    if (v->aspect_ratio_info_present_flag) {
        bits += KelPutBits(bs, v->aspect_ratio_idc, 8);
        // The explicit ratio follows only for the extended code: idc 1 makes this part 1 + 8 = 9
        // bits, idc 255 makes it 1 + 8 + 16 + 16 = 41.
        if (v->aspect_ratio_idc == kelH264ExtendedSar) {
            bits += KelPutBits(bs, v->sar_width, 16);
            bits += KelPutBits(bs, v->sar_height, 16);
        }
    }
    bits += KelPutBits(bs, v->overscan_info_present_flag, 1);
    if (v->overscan_info_present_flag) {
        bits += KelPutBits(bs, v->overscan_appropriate_flag, 1);
    }
    bits += KelPutBits(bs, v->video_signal_type_present_flag, 1);
    if (v->video_signal_type_present_flag) {
        bits += KelPutBits(bs, v->video_format, 3);
        bits += KelPutBits(bs, v->video_full_range_flag, 1);
        bits += KelPutBits(bs, v->colour_description_present_flag, 1);
        // A second flag nested in the first: the signal-type part takes 6 bits without the colour
        // description and 30 with it.
        if (v->colour_description_present_flag) {
            bits += KelPutBits(bs, v->colour_primaries, 8);
            bits += KelPutBits(bs, v->transfer_characteristics, 8);
            bits += KelPutBits(bs, v->matrix_coefficients, 8);
        }
    }
    bits += KelPutBits(bs, v->chroma_loc_info_present_flag, 1);
    if (v->chroma_loc_info_present_flag) {
        // Exp-Golomb codes, so the length depends on the value: 0 takes 1 bit, 3 takes 5 bits
        // (00100).
        bits += KelPutUe8(bs, v->chroma_sample_loc_type_top_field);
        bits += KelPutUe8(bs, v->chroma_sample_loc_type_bottom_field);
    }
    bits += KelPutBits(bs, v->timing_info_present_flag, 1);
    if (v->timing_info_present_flag) {
        bits += KelPutBits(bs, v->num_units_in_tick, 32);
        bits += KelPutBits(bs, v->time_scale, 32);
        bits += KelPutBits(bs, v->fixed_frame_rate_flag, 1);
    }
    bits += KelPutBits(bs, v->nal_hrd_parameters_present_flag, 1);
    if (v->nal_hrd_parameters_present_flag) {
        bits += KelH264HrdParamsPut(&v->nalHrd, bs);
    }
    bits += KelPutBits(bs, v->vcl_hrd_parameters_present_flag, 1);
    if (v->vcl_hrd_parameters_present_flag) {
        bits += KelH264HrdParamsPut(&v->vclHrd, bs);
    }
    // One bit shared by both HRD parts. With neither present no bit is written, and the reader
    // makes the same test.
    if (v->nal_hrd_parameters_present_flag || v->vcl_hrd_parameters_present_flag) {
        bits += KelPutBits(bs, v->low_delay_hrd_flag, 1);
    }
    bits += KelPutBits(bs, v->pic_struct_present_flag, 1);
    bits += KelPutBits(bs, v->bitstream_restriction_flag, 1);
    if (v->bitstream_restriction_flag) {
        bits += KelPutBits(bs, v->motion_vectors_over_pic_boundaries_flag, 1);
        bits += KelPutUe8(bs, v->max_bytes_per_pic_denom);
        bits += KelPutUe8(bs, v->max_bits_per_mb_denom);
        bits += KelPutUe8(bs, v->log2_max_mv_length_horizontal);
        bits += KelPutUe8(bs, v->log2_max_mv_length_vertical);
        bits += KelPutUe8(bs, v->num_reorder_frames);
        bits += KelPutUe8(bs, v->max_dec_frame_buffering);
    }
    return bits;
}

namespace {

KelUint8 Flag(KelBitstream *bs) { return static_cast<KelUint8>(KelGetBits(bs, 1)); }
// The limit of 255 makes the narrowing lossless; a larger value is reported through ok instead of
// being cut to 8 bits.
KelUint8 Ue8(KelBitstream *bs, KelBool *ok) { return static_cast<KelUint8>(KelH264ReadUeMax_(bs, 255, ok)); }

}  // namespace

// Fills the record as it goes, so after a result of 0 it may hold a mix of new and old fields and
// should not be used.
KelUint KelH264VuiParamsGet(KelH264VuiParams *v, KelBitstream *bs) {
    const KelSizeT start = bs->bitPosition;
    KelBool ok = true;
    v->aspect_ratio_info_present_flag = Flag(bs);
    if (v->aspect_ratio_info_present_flag) {
        v->aspect_ratio_idc = static_cast<KelUint8>(KelGetBits(bs, 8));
        if (v->aspect_ratio_idc == kelH264ExtendedSar) {
            v->sar_width = static_cast<KelUint16>(KelGetBits(bs, 16));
            v->sar_height = static_cast<KelUint16>(KelGetBits(bs, 16));
        }
    }
    v->overscan_info_present_flag = Flag(bs);
    if (v->overscan_info_present_flag) {
        v->overscan_appropriate_flag = Flag(bs);
    }
    v->video_signal_type_present_flag = Flag(bs);
    if (v->video_signal_type_present_flag) {
        v->video_format = static_cast<KelUint8>(KelGetBits(bs, 3));
        v->video_full_range_flag = Flag(bs);
        v->colour_description_present_flag = Flag(bs);
        if (v->colour_description_present_flag) {
            v->colour_primaries = static_cast<KelUint8>(KelGetBits(bs, 8));
            v->transfer_characteristics = static_cast<KelUint8>(KelGetBits(bs, 8));
            v->matrix_coefficients = static_cast<KelUint8>(KelGetBits(bs, 8));
        }
    }
    v->chroma_loc_info_present_flag = Flag(bs);
    if (v->chroma_loc_info_present_flag) {
        v->chroma_sample_loc_type_top_field = Ue8(bs, &ok);
        v->chroma_sample_loc_type_bottom_field = Ue8(bs, &ok);
    }
    v->timing_info_present_flag = Flag(bs);
    if (v->timing_info_present_flag) {
        v->num_units_in_tick = KelGetBits(bs, 32);
        v->time_scale = KelGetBits(bs, 32);
        v->fixed_frame_rate_flag = Flag(bs);
    }
    // Checked before the HRD parts, since after a broken code the position of the following bits
    // means nothing.
    if (!ok) {
        return 0;
    }
    // A refused HRD part stops the VUI: what follows it cannot be located.
    v->nal_hrd_parameters_present_flag = Flag(bs);
    // The HRD reader runs only when the flag is set; its 0 means refused and is passed on.
    if (v->nal_hrd_parameters_present_flag && KelH264HrdParamsGet(&v->nalHrd, bs) == 0) {
        return 0;
    }
    v->vcl_hrd_parameters_present_flag = Flag(bs);
    if (v->vcl_hrd_parameters_present_flag && KelH264HrdParamsGet(&v->vclHrd, bs) == 0) {
        return 0;
    }
    if (v->nal_hrd_parameters_present_flag || v->vcl_hrd_parameters_present_flag) {
        v->low_delay_hrd_flag = Flag(bs);
    }
    v->pic_struct_present_flag = Flag(bs);
    v->bitstream_restriction_flag = Flag(bs);
    if (v->bitstream_restriction_flag) {
        v->motion_vectors_over_pic_boundaries_flag = Flag(bs);
        v->max_bytes_per_pic_denom = Ue8(bs, &ok);
        v->max_bits_per_mb_denom = Ue8(bs, &ok);
        v->log2_max_mv_length_horizontal = Ue8(bs, &ok);
        v->log2_max_mv_length_vertical = Ue8(bs, &ok);
        v->num_reorder_frames = Ue8(bs, &ok);
        v->max_dec_frame_buffering = Ue8(bs, &ok);
    }
    // Covers the codes of the restriction part and the end of the data. The end is tested once
    // here rather than after each read, so fields may already have been filled from beyond it.
    if (!ok || KelH264PastEnd_(bs)) {
        return 0;
    }
    // An accepted VUI has at least its 9 flag bits, so a valid length cannot be mistaken for the 0
    // of a refusal.
    return static_cast<KelUint>(bs->bitPosition - start);
}
