// Video usability information of a sequence parameter set (vui_parameters),
// with the NAL and VCL HRD parameters it may carry: a plain record with its
// writer and reader. The encoder fills only the aspect-ratio part; the rest
// is read from other encoders' streams.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELH264VUIPARAMS_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELH264VUIPARAMS_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelH264HrdParams.h"

// aspect_ratio_idc of a sample aspect ratio given as sar_width:sar_height.
inline constexpr KelUint8 kelH264ExtendedSar = 255;

struct KelH264VuiParams {
    KelUint8 aspect_ratio_info_present_flag;
    KelUint8 aspect_ratio_idc;
    KelUint16 sar_width;
    KelUint16 sar_height;
    KelUint8 overscan_info_present_flag;
    KelUint8 overscan_appropriate_flag;
    KelUint8 video_signal_type_present_flag;
    KelUint8 video_format;
    KelUint8 video_full_range_flag;
    KelUint8 colour_description_present_flag;
    KelUint8 colour_primaries;
    KelUint8 transfer_characteristics;
    KelUint8 matrix_coefficients;
    KelUint8 chroma_loc_info_present_flag;
    KelUint8 chroma_sample_loc_type_top_field;
    KelUint8 chroma_sample_loc_type_bottom_field;
    KelUint8 timing_info_present_flag;
    KelUint32 num_units_in_tick;
    KelUint32 time_scale;
    KelUint8 fixed_frame_rate_flag;
    KelUint8 nal_hrd_parameters_present_flag;
    KelUint8 vcl_hrd_parameters_present_flag;
    KelUint8 low_delay_hrd_flag;
    KelUint8 pic_struct_present_flag;
    KelUint8 bitstream_restriction_flag;
    KelUint8 motion_vectors_over_pic_boundaries_flag;
    KelUint8 max_bytes_per_pic_denom;
    KelUint8 max_bits_per_mb_denom;
    KelUint8 log2_max_mv_length_horizontal;
    KelUint8 log2_max_mv_length_vertical;
    KelUint8 num_reorder_frames;
    KelUint8 max_dec_frame_buffering;
    KelH264HrdParams nalHrd;
    KelH264HrdParams vclHrd;
};

KelH264VuiParams *KelH264VuiParamsConstruct(KelH264VuiParams *vui);
KelH264VuiParams *KelH264VuiParamsConstructCopy(KelH264VuiParams *vui, const KelH264VuiParams *other);
KelH264VuiParams *KelH264VuiParamsAssign(KelH264VuiParams *vui, const KelH264VuiParams *other);
inline void KelH264VuiParamsDestruct(KelH264VuiParams *) {}

// Writes the record; returns the bits written.
KelUint KelH264VuiParamsPut(const KelH264VuiParams *vui, KelBitstream *bs);
// Reads the VUI into the record (fields not reached keep their contents);
// returns the bits read, or 0 when refused: an HRD part refused, a broken
// Exp-Golomb code, a value that does not fit its field, or data that ends early.
KelUint KelH264VuiParamsGet(KelH264VuiParams *vui, KelBitstream *bs);

#endif
