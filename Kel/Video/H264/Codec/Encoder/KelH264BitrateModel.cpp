#include "Kel/Video/H264/Codec/Encoder/KelH264BitrateModel.h"

namespace {

// One model: a base rate in bit/s for the macroblock rate m (macroblocks per
// second at 30 pictures per second), piecewise linear through the rates of
// 160x120, 320x240, 352x288, 640x480, 1280x720 and 1920x1080, with a step
// below the first; then corrected for the frame rate and the layer count.
struct Model {
    KelUint32 lowest;       // result floor in bit/s (returned in kbit/s)
    KelUint32 stepTop;      // rate at m = 2250
    KelUint32 top[5];       // rates at the upper bounds of the other ranges
    KelUint32 slope[5];     // bit/s per macroblock/s within those ranges
};

constexpr KelUint32 bounds[6] = {2250, 9000, 11880, 36000, 108000, 243000};

constexpr Model nominalModel = {50000, 50000, {100000, 200000, 320000, 1000000, 1900000}, {7, 34, 4, 9, 6}};
constexpr Model maxModel = {110000, 230000, {500000, 670000, 950000, 2000000, 4000000}, {40, 59, 11, 14, 14}};

KelUint32 Rate(const Model &model, KelUint32 width, KelUint32 height, KelUint32 fps, KelUint32 numSLyrs) {
    const KelUint32 m = width * height * 30 / 256;
    KelUint32 r;
    if (m <= bounds[0]) {
        // A step: the quotient is 0 or 1 before it is scaled.
        r = model.stepTop - 40000 * ((bounds[0] - m) / 1688);
    } else {
        int range = 1;
        while (range < 5 && m > bounds[range]) range++;
        // Above the last bound the last line keeps rising: the unsigned
        // difference wraps and the product wraps back.
        r = model.top[range - 1] - model.slope[range - 1] * (bounds[range] - m);
    }
    if (fps >= 31) {
        r = r + ((fps - 30) * r + fps / 2) / fps;
    } else if (fps <= 29) {
        r = r - ((30 - fps) * r + 25) / 50;
    }
    if (numSLyrs >= 3) {
        r = r + (15 * r + 50) / 100;
    } else if (numSLyrs <= 1) {
        r = r - (13 * r + 50) / 100;
    }
    return r < model.lowest ? model.lowest / 1000 : r / 1000;
}

}  // namespace

KelUint32 KelGetNominalBitrate(KelUint32 width, KelUint32 height, KelUint32 fps, KelUint32 numSLyrs) {
    return Rate(nominalModel, width, height, fps, numSLyrs);
}

KelUint32 KelGetMaxBitrate(KelUint32 width, KelUint32 height, KelUint32 fps, KelUint32 numSLyrs) {
    return Rate(maxModel, width, height, fps, numSLyrs);
}

KelUint32 KelH264EncoderCheckNominalBitrate(KelUint32 width, KelUint32 height, KelUint32 fps, KelUint32 numSLyrs) {
    return KelGetNominalBitrate(width, height, fps, numSLyrs);
}
