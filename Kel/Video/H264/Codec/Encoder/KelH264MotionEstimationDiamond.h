// The integer diamond search's point tables, shared by its processor forms
// (KelMEDiamond_SSE2_, KelMEDiamond_AVX2_ in KelH264MotionEstimation.h).
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONDIAMOND_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONDIAMOND_H

#include "Kel/Utils/KelTypes.h"

namespace kelme {

// The large diamond: offset, direction bit, and the directions after whose
// win the point is tried again (the others were costed by the last step).
struct DiamondPoint {
    KelInt8 dx, dy;
    KelUint8 bit, mask;
};
inline constexpr DiamondPoint kLargeDiamond[8] = {{0, -2, 1, 0x1F}, {-1, -1, 2, 0x0B}, {1, -1, 4, 0x15},
                                                  {-2, 0, 8, 0xAB}, {2, 0, 16, 0xD5},  {-1, 1, 32, 0xA8},
                                                  {1, 1, 64, 0xD0}, {0, 2, 128, 0xF8}};
inline constexpr KelInt8 kSmallDiamond[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};

// The points a step tries, in order, as offsets from the centre: after a
// win by point j (entry j) those whose mask holds j's direction bit; at the
// start (entry 8) all eight. Lanes past the last point repeat it, so a step
// describes only the registers its points occupy.
// An entry a cache line: the offsets one aligned load, an entry's address
// one shift from its index.
struct alignas(64) StepPoints {
    KelInt16 off[16];  // (dx, dy) of each lane
    KelUint8 n;
    KelUint8 idx[8];   // the large-diamond point of each lane
};
struct StepTable {
    StepPoints e[9];
};
constexpr StepTable MakeStepTable() {
    StepTable t{};
    for (int j = 0; j < 9; ++j) {
        StepPoints &s = t.e[j];
        for (int p = 0; p < 8; ++p)
            if (j == 8 || (kLargeDiamond[p].mask & kLargeDiamond[j].bit)) s.idx[s.n++] = static_cast<KelUint8>(p);
        for (int i = 0; i < 8; ++i) {
            const DiamondPoint &d = kLargeDiamond[s.idx[i < s.n ? i : s.n - 1]];
            s.off[2 * i] = d.dx;
            s.off[2 * i + 1] = d.dy;
        }
    }
    return t;
}
inline constexpr StepTable kStepPoints = MakeStepTable();

// Per point count n (1..8), the lanes of the two registers past the last
// point: all ones but the sign bit, so a cost below 2^31 ored with them
// loses every comparison.
struct PadTable {
    alignas(32) KelUint32 v[9][8];
};
constexpr PadTable MakePadTable() {
    PadTable t{};
    for (int n = 0; n < 9; ++n)
        for (int i = 0; i < 8; ++i) t.v[n][i] = i < n ? 0u : 0x7FFFFFFFu;
    return t;
}
inline constexpr PadTable kPad = MakePadTable();

}  // namespace kelme

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONDIAMOND_H
