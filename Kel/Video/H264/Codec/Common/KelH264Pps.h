// The picture parameter set record, shared by the decoder's reader and the
// encoder's writer. Fields are named after the syntax elements they hold;
// every field is one byte.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELH264PPS_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELH264PPS_H

#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint kelH264MaxPpsCount = 256;

struct KelH264Pps {
    KelUint8 pic_parameter_set_id;
    KelUint8 seq_parameter_set_id;  // below 32 in an accepted set
    KelUint8 entropy_coding_mode_flag;  // 1: CABAC
    KelUint8 bottom_field_pic_order_in_frame_present_flag;
    KelUint8 num_slice_groups_minus1;  // 0 in an accepted set
    KelUint8 num_ref_idx_l0_default_active_minus1;  // 0..31
    KelUint8 num_ref_idx_l1_default_active_minus1;
    KelInt8 pic_init_qp_minus26;
    KelInt8 chroma_qp_index_offset;  // -12..12
    KelUint8 deblocking_filter_control_present_flag;
    KelUint8 constrained_intra_pred_flag;
    KelUint8 redundant_pic_cnt_present_flag;
    KelUint8 transform_8x8_mode_flag;  // 0 when absent
    KelUint8 pic_scaling_matrix_present_flag;  // 0 when absent; 1 is refused
    KelInt8 second_chroma_qp_index_offset;  // chroma_qp_index_offset when absent
    KelUint8 weighted_bipred_idc;
    KelUint8 weighted_pred_flag;
};

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELH264PPS_H
