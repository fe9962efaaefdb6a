// The graceful-degradation records the encoder owns: the ladder's levels,
// the coded/skipped history of input pictures, the QP thresholds and the
// input-size request with the application's callback. Its operations are in
// KelH264GracefulDegradation_.h; rate control reads the temporal mode and
// levels from here.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELGD_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELGD_H

#include "Kel/Utils/KelTypes.h"

inline constexpr int kelGdMaxSqLyrs = 6;
inline constexpr int kelGdTemporalLayers = 4;
inline constexpr int kelGdInstFpsFrames = 96;

// A ring of the last input frames: 1 encoded, 0 skipped.
struct KelGdInstFps {
    KelUint8 encoded[kelGdInstFpsFrames];
    KelUint32 oldest;
    KelUint32 newest;
};

// What the application's callback receives: 0 keep the input size, 1
// downsample requested, 2 upsample requested, and the encoder's input size.
struct KelGdResizeSignal {
    KelUint32 state;
    KelUint32 width;
    KelUint32 height;
};

typedef void (*KelGdCallback)(void *userData, const KelGdResizeSignal *signal);

struct KelGd {
    KelUint32 numSqLyrs;
    KelUint32 level[kelGdMaxSqLyrs];
    KelUint32 lowestLevel[kelGdMaxSqLyrs];
    KelUint32 highestLevel[kelGdMaxSqLyrs];
    KelUint32 temporalLevel;
    KelUint32 lowestTemporalLevel;
    KelUint32 highestTemporalLevel;
    KelUint32 prevTemporalLevel;
    KelBool codedMask[kelGdMaxSqLyrs][kelGdTemporalLayers];
    KelGdInstFps frames;
    KelBool frameSkipped;
    KelInt32 hysteresis;
    KelUint32 temporalMode;
    KelUint32 dropOneLevelQp[kelGdTemporalLayers];
    KelUint32 dropTwoLevelsQp[kelGdTemporalLayers];
    KelUint32 qpLowerThresh[kelGdTemporalLayers];
    KelUint32 resizeState;
    KelUint32 normalizedQpAvg;  // 0..100000
    KelGdResizeSignal resizeSignal;
    void *callbackUserData;
    KelGdCallback callback;
    KelBool resizeFirst;
    KelBool s3Requested;
};

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELGD_H
