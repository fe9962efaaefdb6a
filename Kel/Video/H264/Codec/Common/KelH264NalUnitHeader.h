// The NAL unit header as a layer record of the decoder and the encoder keeps
// it: the one-byte header's fields and those of the scalable extension.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELH264NALUNITHEADER_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELH264NALUNITHEADER_H

#include "Kel/Utils/KelTypes.h"

struct KelH264NalUnitHeader {
    KelUint8 nal_ref_idc;
    KelUint8 nal_unit_type;
    KelUint8 idr_flag;  // also true for nal_unit_type 5
    KelUint8 priority_id;
    KelUint8 no_inter_layer_pred_flag;
    KelUint8 dependency_id;
    KelUint8 quality_id;
    KelUint8 temporal_id;
    KelUint8 use_ref_base_pic_flag;
    KelUint8 discardable_flag;
    KelUint8 output_flag;
};

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELH264NALUNITHEADER_H
