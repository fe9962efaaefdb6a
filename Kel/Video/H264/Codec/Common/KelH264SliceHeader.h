// The slice header record of base-layer (AVC) and scalable-extension slices,
// part of the slice context and shared by the decoder's reader and the
// encoder's writer. Fields are named after the syntax elements; absent
// elements read as 0 unless a default is stated.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELH264SLICEHEADER_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELH264SLICEHEADER_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"

// slice_type modulo 5 (P 0, B 1, I 2, SP 3, SI 4), plus 10 in slices of the
// scalable extension (EP 10, EB 11, EI 12).
enum : KelUint8 {
    KEL_CODEC_SLICE_P = 0,
    KEL_CODEC_SLICE_B = 1,
    KEL_CODEC_SLICE_I = 2,
    KEL_CODEC_SLICE_SP = 3,
    KEL_CODEC_SLICE_SI = 4,
    KEL_CODEC_SLICE_EP = 10,
    KEL_CODEC_SLICE_EI = 12,
};

struct KelH264SliceHeader {
    KelUint16 first_mb_in_slice;
    KelUint16 frame_num;
    KelUint8 slice_type;
    KelUint8 num_ref_idx_active_override_flag;
    KelUint8 num_ref_idx_l0_active_minus1;  // 0..15
    KelUint8 cabac_init_idc;  // 0..2
    KelInt8 slice_qp_delta;
    KelUint8 disable_deblocking_filter_idc;  // 0..6
    KelInt8 slice_alpha_c0_offset_div2;
    KelInt8 slice_beta_offset_div2;
    KelUint8 base_pred_weight_table_flag;
    KelUint8 slice_skip_flag;
    KelUint16 num_mbs_in_slice_minus1;
    KelUint8 adaptive_base_mode_flag;
    KelUint8 default_base_mode_flag;
    KelUint8 adaptive_motion_prediction_flag;
    KelUint8 default_motion_prediction_flag;
    KelUint8 adaptive_residual_prediction_flag;
    KelUint8 default_residual_prediction_flag;
    KelUint8 scan_idx_start;
    KelUint8 scan_idx_end;
    KelUint8 ref_layer_chroma_phase_x_plus1_flag;
    KelUint8 ref_layer_chroma_phase_y_plus1;
    KelInt16 scaled_ref_layer_left_offset;
    KelInt16 scaled_ref_layer_top_offset;
    KelInt16 scaled_ref_layer_right_offset;
    KelInt16 scaled_ref_layer_bottom_offset;
    // Copied as a whole between the slice and the layer record.
    KelPredWeightTable predWeightTable;
};

// The slice is of P kind (P or EP).
inline KelBool KelH264SliceIsP(const KelH264SliceHeader *h) {
    return h->slice_type == KEL_CODEC_SLICE_P || h->slice_type == KEL_CODEC_SLICE_EP;
}

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELH264SLICEHEADER_H
