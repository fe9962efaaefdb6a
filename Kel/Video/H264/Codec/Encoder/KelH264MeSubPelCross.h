// The half- and quarter-sample crosses of a 16- or 8-wide block around a
// full-sample centre in one pass. The half-sample cross's four points (left,
// right, up, down) are the blocks the quarter-sample cross around the same
// centre averages with the centre's, so one pass reads the source, the
// centre and the four blocks once for both crosses: the SADs against the four
// blocks, and against the rounded averages of the centre's block with each.
// The refinement takes the second four when its half-sample step keeps the
// centre (most blocks), else it measures the cross around the new centre.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MESUBPELCROSS_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MESUBPELCROSS_H

#include "Kel/Utils/KelTypes.h"

// sad[k]: the SAD of org against n[k]; sad[4 + k]: against the rounded
// average of c with n[k] (c and n[k] share refPitch). (One array: six
// arguments, all in registers.)
typedef void (*KelMESubPelCrossFn)(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *c,
                                   const KelUint8 *const n[4], KelInt32 refPitch, KelUint sad[8]);

#define KEL_DECLARE_SUBPEL_CROSS(Name)                                                               \
    void Name(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *c, const KelUint8 *const n[4], \
              KelInt32 refPitch, KelUint sad[8])

// The portable forms: the four-position SAD and averaged-SAD kernels' own
// portable forms.
KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross16x16_C_);
KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross16x8_C_);
KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross8x16_C_);
KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross8x8_C_);
// Two 16-wide rows or four 8-wide ones a register, eight accumulators. Only
// for processors with AVX2.
KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross16x16_AVX2_);
KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross16x8_AVX2_);
KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross8x16_AVX2_);
KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross8x8_AVX2_);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MESUBPELCROSS_H
