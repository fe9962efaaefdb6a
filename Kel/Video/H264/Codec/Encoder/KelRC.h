// The rate controller's record, one per spatial/quality layer, which the
// layer record points at. Its operations are in KelH264RateControl.h.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELRC_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELRC_H

#include "Kel/Utils/KelTypes.h"

inline constexpr int kelRcTemporalLayers = 4;
// 1.0 in the controller's fixed point.
inline constexpr KelInt32 kelRcQ20One = 1 << 20;

// Per temporal layer: the sum of the QPs and the frames counted, for the
// average logged every 60 frames.
struct KelRCQpStats {
    KelInt32 qpSum[kelRcTemporalLayers];
    KelInt32 frames[kelRcTemporalLayers];
    KelInt32 framesCounted;
};

struct KelRC {
    KelInt32 periodBits;   // bits of one temporal period (1, 2 or 4 frames)
    KelInt32 frameIndex;   // the low two bits: position in a four-frame period
    KelInt32 qp;
    KelInt32 qpUnclamped;  // before the minimum/maximum clamp, within 0..51
    KelInt32 qpInit;
    KelInt32 framesCoded;  // counts up to 8
    KelInt32 rcMode;       // 0 fixed QP; 1, 2 virtual buffer; 3 period buffer shared between layers
    KelInt32 temporalMode;
    KelInt32 qpIntra;
    KelInt32 frameRate;
    KelInt32 bitRate;  // bits per second
    KelInt32 qpMax;
    KelInt32 qpMin;
    KelInt32 qpOffsetTl2;
    KelInt32 qpOffsetTl3;
    KelInt32 targetBits[kelRcTemporalLayers];
    KelInt32 currentTargetB;
    KelInt32 avgSad;
    KelInt32 prevSad[kelRcTemporalLayers];
    KelInt32 prevBits[kelRcTemporalLayers];
    KelInt32 tlQp[kelRcTemporalLayers];
    KelUint64 qpCarry[kelRcTemporalLayers];  // Q20 rounding remainders of the QP model
    KelInt32 buffer;
    KelInt32 bufferThreshold;
    KelInt32 bufferFloor;
    KelInt32 mbQpSum;
    KelInt32 ratio[kelRcTemporalLayers];     // Q20 share of a period's bits
    KelInt32 ratioCfg[kelRcTemporalLayers];  // Q20
    KelInt32 atbaState;  // 0 restore, 1 keep, 2 towards layer 0, 3 away from it, 4 all 0.25
    KelBool atbaEnabled;
    KelInt32 atbaTl0MaxRatio;  // Q20
    KelInt32 s3MinTl3Ratio;    // Q20
    KelInt32 halfTl0Budget;
    KelInt32 sadSum;
    KelInt32 skippedFrames;
    KelInt32 skippedFramesForLower;
    KelInt32 skippedBits;
    KelInt32 excessShare[kelRcTemporalLayers];
    KelInt32 encoderFrameRate;
    KelInt32 bgRefreshCounter;
    KelInt32 bgRefreshPeriod;
    KelInt32 spatialFilterAdapt;
    KelUint64 longTermQp;  // 10 fractional bits
    KelInt32 spatialFilterLevel;
    KelBool specialS3Coding;
    KelInt32 sqIndex;
    KelInt32 numSqLyrs;
    KelBool noQpUpperRatioClamp;
    // Modes 1 and 2: what the buffer's limits cut off (an intra picture
    // several pictures' budget large, a run of pictures at the QP range's
    // top), handed back to the buffer a fraction a picture so that the
    // stream still meets its rate over a few seconds. Within +-bitRate.
    KelInt64 overflowBits;
    KelRCQpStats qpStats;
};

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELRC_H
