// The sequence parameter set and the subset SPS of the scalable extension
// (profile 83, Scalable Baseline) in the form this codec writes and accepts:
// 4:2:0, 8 bits, frames only, no scaling matrices. The encoder fills one
// record per spatial layer with KelInitSps and writes it; the decoder reads
// every SPS and subset SPS into a table indexed by seq_parameter_set_id.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELH264SPS_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELH264SPS_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelH264VuiParams.h"
#include "Kel/Video/H264/Codec/Common/KelH264VuiParamsExt.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

enum : KelUint8 {
    KEL_H264_PROFILE_BASELINE = 66,
    KEL_H264_PROFILE_MAIN = 77,
    KEL_H264_PROFILE_SCALABLE_BASELINE = 83,
    KEL_H264_PROFILE_SCALABLE_HIGH = 86,
    KEL_H264_PROFILE_HIGH = 100,
};

inline constexpr KelUint kelH264MaxSpsCount = 32;
// Largest num_ref_frames accepted: the frame lists hold 16 references and the current picture.
inline constexpr KelUint kelH264MaxRefFrames = 16;

struct KelH264Sps {
    KelUint8 profile_idc;
    KelUint8 level_idc;  // ten times the level number
    KelUint8 seq_parameter_set_id;  // 0..31
    KelUint8 seq_scaling_matrix_present_flag;
    KelUint8 log2_max_frame_num_minus4;  // 0..12
    KelUint8 pic_order_cnt_type;
    KelUint8 log2_max_pic_order_cnt_lsb_minus4;
    KelUint8 delta_pic_order_always_zero_flag;
    KelInt32 offset_for_non_ref_pic;
    KelInt32 offset_for_top_to_bottom_field;
    KelInt32 offset_for_ref_frame[256];
    KelUint8 num_ref_frames_in_pic_order_cnt_cycle;
    KelUint8 num_ref_frames;  // max_num_ref_frames, 0..16
    KelUint8 gaps_in_frame_num_value_allowed_flag;
    KelUint8 direct_8x8_inference_flag;
    KelUint16 pic_width_in_mbs_minus1;
    KelUint16 pic_height_in_map_units_minus1;
    KelUint16 frame_crop_left_offset;  // crop offsets in units of 2 luma samples
    KelUint16 frame_crop_right_offset;
    KelUint16 frame_crop_top_offset;
    KelUint16 frame_crop_bottom_offset;
    KelUint8 frame_cropping_flag;
    KelUint8 vui_parameters_present_flag;
    // Subset SPS.
    KelUint8 inter_layer_deblocking_filter_control_present_flag;
    KelUint8 extended_spatial_scalability;  // extended_spatial_scalability_idc
    KelUint8 chroma_phase_x_plus1_flag;
    KelUint8 chroma_phase_y_plus1;
    KelUint8 seq_ref_layer_chroma_phase_x_plus1_flag;
    KelUint8 seq_ref_layer_chroma_phase_y_plus1;
    KelInt16 seq_scaled_ref_layer_left_offset;
    KelInt16 seq_scaled_ref_layer_top_offset;
    KelInt16 seq_scaled_ref_layer_right_offset;
    KelInt16 seq_scaled_ref_layer_bottom_offset;
    KelUint8 seq_tcoeff_level_prediction_flag;
    KelUint8 adaptive_tcoeff_level_prediction_flag;
    KelUint8 slice_header_restriction_flag;
    KelUint8 svc_vui_parameters_present_flag;
    KelH264VuiParams vui;
    KelH264VuiParamsExt svcVui;
};

KelH264Sps *KelH264SpsConstruct(KelH264Sps *sps);
KelH264Sps *KelH264SpsConstructCopy(KelH264Sps *sps, const KelH264Sps *other);
KelH264Sps *KelH264SpsAssign(KelH264Sps *sps, const KelH264Sps *other);
inline void KelH264SpsDestruct(KelH264Sps *) {}

// Clears the record and fills it for a layer of the given frame size (luma
// samples) and macroblock counts: level from the macroblock count (and the
// frame rate, frames per second), frame_num modulo 256, picture order type 2,
// right and bottom cropping when the macroblocks are larger than the frame.
void KelInitSps(KelH264Sps *sps, KelUint8 profile_idc, KelUint8 seq_parameter_set_id, KelBool cabac,
                KelUint frameWidth, KelUint frameHeight, KelUint16 widthInMbs, KelUint16 heightInMbs,
                KelUint8 num_ref_frames, float frameRate);

// Writes seq_parameter_set_data (and the subset extension for profile 83)
// and the trailing bits, without emulation prevention; returns the bits written.
KelUint KelPutSpsRbsp(KelBitstream *bs, const KelH264Sps *sps);
// Optionally the start code 00 00 00 01, then the NAL unit header (nal_ref_idc
// 1, type 15 for profile 83, else 7) and the RBSP; returns the bits written.
KelUint KelPutSpsByteStreamNal(KelBitstream *bs, const KelH264Sps *sps, KelBool startCode);

// Reads an SPS RBSP (positioned after the NAL unit header, emulation
// prevention removed) into the record; *bitsRead is the bits consumed. A
// seq_parameter_set_id of 32 or more gives 1 with the record untouched;
// other refusals leave it filled up to the refused field. Data that ends
// early, broken codes, values that do not fit their fields, more than 16
// reference frames, cropping that leaves no picture and a refused VUI give
// KEL_H264_SPS_STATUS_GeneralError.
KelH264SpsStatus KelGetSpsRbsp(KelBitstream *bs, KelH264Sps *sps, KelBool isSubsetSps, KelUint *bitsRead);

#endif
