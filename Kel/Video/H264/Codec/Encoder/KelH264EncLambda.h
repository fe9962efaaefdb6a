// Lagrange multiplier by luma QP, shared by the motion, intra and
// rate-distortion costs.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCLAMBDA_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCLAMBDA_H

#include <array>

#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt32 KelTblLambda[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
                                              2,  2,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  8,  8,  9,  10, 12,
                                              14, 15, 16, 17, 20, 23, 27, 30, 33, 36, 39, 43, 47, 50, 54, 58};

// The multiplier of the inter decision (motion search, partition and skip
// choice) and of the intra candidate in inter pictures: half the table's,
// rounded up. Vector and mode bits weighed at the full one were too dear on
// noisy and moving clips: half gained 0.05-0.15 dB at equal rate.
inline constexpr auto KelTblLambdaInter = [] {
    std::array<KelInt32, 52> t{};
    for (int qp = 0; qp < 52; ++qp) t[qp] = (KelTblLambda[qp] + 1) / 2;
    return t;
}();

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCLAMBDA_H
