// KelPace: what the encoder sends, fitted to what the conference server and
// the network allow. The server gives limits (resolution, frame rate, pixel
// rate, bandwidth), the application the capture capability, the encoder its
// configuration and frame rate, the call engine the target bit rate. From
// them pacing keeps up to three operating points (full, three-quarter and
// half size, each with up to two frame rates), nine thresholds per point and
// a 20-second hysteresis per threshold saying whether the input stays over
// it. At most every five seconds a decision picks a point and a number of
// spatial layers and recommends changes to the application's callback
// (KelPaceEncoderConfig); the application reconfigures capture and encoder.
//
// The record has its own recursive lock; the callback runs with it held.
// Times are monotonic (the test clock in tests).
#ifndef KEL_VIDEO_H264_PLUGIN_CLIENT_KELPACE_H
#define KEL_VIDEO_H264_PLUGIN_CLIENT_KELPACE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Encoder/KelOperatingMode.h"

// The decision handed to the application.
struct KelPaceEncoderConfig {
    KelUint8 resolutionChanged;
    KelUint8 frameRateChanged;
    KelUint8 bitRateRangeChanged;
    KelUint8 operatingModeChanged;
    KelUint32 width;
    KelUint32 height;
    KelUint32 frameRate;
    KelOperatingMode operatingMode;
    KelUint32 minimumBitRate;  // bits per second
    KelUint32 maximumBitRate;  // never set by the decision: 0
    KelUint32 currentWidth;
    KelUint32 currentHeight;
};
KelPaceEncoderConfig *KelPaceEncoderConfigConstruct(KelPaceEncoderConfig *config);
void KelPaceEncoderConfigDestruct(KelPaceEncoderConfig *config);
inline KelBool KelPaceEncoderConfigIsResolutionChanged(const KelPaceEncoderConfig *c) { return c->resolutionChanged; }
inline KelBool KelPaceEncoderConfigIsFrameRateChanged(const KelPaceEncoderConfig *c) { return c->frameRateChanged; }
inline KelBool KelPaceEncoderConfigIsBitRateRangeChanged(const KelPaceEncoderConfig *c) {
    return c->bitRateRangeChanged;
}
inline KelBool KelPaceEncoderConfigIsOperatingModeChanged(const KelPaceEncoderConfig *c) {
    return c->operatingModeChanged;
}
inline KelUint32 KelPaceEncoderConfigGetWidth(const KelPaceEncoderConfig *c) { return c->width; }
inline KelUint32 KelPaceEncoderConfigGetHeight(const KelPaceEncoderConfig *c) { return c->height; }
inline KelUint32 KelPaceEncoderConfigGetFrameRate(const KelPaceEncoderConfig *c) { return c->frameRate; }
inline const KelOperatingMode *KelPaceEncoderConfigGetOperatingModeConst(const KelPaceEncoderConfig *c) {
    return &c->operatingMode;
}
inline KelUint32 KelPaceEncoderConfigGetMinimumBitRate(const KelPaceEncoderConfig *c) { return c->minimumBitRate; }
inline KelUint32 KelPaceEncoderConfigGetMaximumBitRate(const KelPaceEncoderConfig *c) { return c->maximumBitRate; }
inline KelUint32 KelPaceEncoderConfigGetCurrentWidth(const KelPaceEncoderConfig *c) { return c->currentWidth; }
inline KelUint32 KelPaceEncoderConfigGetCurrentHeight(const KelPaceEncoderConfig *c) { return c->currentHeight; }

using KelPaceCallback = void (*)(void *userData, const KelPaceEncoderConfig *config);

inline constexpr KelUint32 kelPaceMaxOperatingPoints = 3;
inline constexpr KelUint32 kelPaceMaxFrameRatePoints = 2;
inline constexpr KelUint32 kelPaceNumThresholds = 9;

// Threshold kinds, in index order.
enum KelPaceHistIdx : KelUint32 {
    KEL_PACE_PR_MIN_TO_ALLOW_1SL = 0,
    KEL_PACE_PR_MIN_TO_FORCE_3SL = 1,
    KEL_PACE_BW_MIN_TO_FORCE_AT_LEAST_2SL = 2,
    KEL_PACE_BW_MIN_TO_FORCE_3SL = 3,
    KEL_PACE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE = 4,
    KEL_PACE_TARGET_MAX_FOR_RESOLUTION_CHANGE = 5,
    KEL_PACE_TARGET_MAX_FOR_LOW_BITRATE_MODE = 6,
    KEL_PACE_TARGET_MIN_TO_ALLOW_2SL = 7,
    KEL_PACE_TARGET_MIN_TO_ALLOW_3SL = 8,
};

struct KelPaceOperatingPoint {
    KelUint32 width;
    KelUint32 height;
    KelUint32 frameRate[kelPaceMaxFrameRatePoints];
    KelUint32 numSL[kelPaceMaxFrameRatePoints];
    KelUint32 maxSL[kelPaceMaxFrameRatePoints];
    KelOperatingMode operatingMode[kelPaceMaxFrameRatePoints];
    KelUint32 threshold[kelPaceMaxFrameRatePoints][kelPaceNumThresholds];
    KelUint8 over[kelPaceMaxFrameRatePoints][kelPaceNumThresholds];
    KelTime accumulated[kelPaceMaxFrameRatePoints][kelPaceNumThresholds];
    KelUint32 currentFrameRatePoint;
    KelUint8 lowBitRate;  // the last decision set the low-bit-rate mode for this entry
};

// One server limit: a value of 0 or all ones is not valid.
struct KelPaceLimit {
    KelUint32 value;
    KelUint8 valid;
};

struct KelPace {
    KelPaceLimit resMinWidth, resMinHeight, resMaxWidth, resMaxHeight;
    KelPaceLimit frMin, frMax, prMin, prMax, bwMin, bwMax;
    KelUint8 serverParamsSet;
    KelPaceOperatingPoint operatingPoints[kelPaceMaxOperatingPoints];
    KelUint32 numOperatingPoints;
    KelUint32 maxFrameRatePoints;
    KelUint32 currentOperatingPoint;
    KelUint32 measuredFrameRate;
    KelUint32 numSpatialLayers;
    KelUint32 appliedThreshLevel;
    KelUint32 targetBitRate;
    KelUint32 appliedBWmin;
    KelUint32 minOpIdx;
    KelOperatingMode encoderOperatingMode;
    KelTime windowStart[kelPaceNumThresholds];
    KelTime lastUpdate[kelPaceNumThresholds];
    KelUint8 encoderParamsSet;
    KelUint8 maxInputParamsSet;
    KelPaceEncoderConfig config;
    KelPaceCallback callback;
    void *userData;
    KelMutex lock;
    KelUint8 enabled;
    KelUint32 threshLevel;
    KelUint32 layerBitRates[3];
    KelUint32 numLayerBitRates;
    KelUint8 noResolutionChange;
    KelTime lastDecisionTime;
    KelUint8 frameEncoded;
    KelUint32 encoderWidth, encoderHeight, encoderFrameRate;
    KelUint32 paceMode;
    KelAllocator *allocator;
};

// Null when the lock cannot be made.
KelPace *KelPaceConstruct(KelPace *pace, KelAllocator *allocator);
void KelPaceDestruct(KelPace *pace);
void KelPaceSetEnable(KelPace *pace, KelBool enabled);
void KelPaceSetCallback(KelPace *pace, KelPaceCallback callback);
KelBool KelPaceCheckCallback(KelPace *pace);
void KelPaceSetUserData(KelPace *pace, void *userData);
void *KelPaceGetUserData(KelPace *pace);
void KelPaceSetMode(KelPace *pace, KelUint32 mode);
// Values above 2 are stored as 2; the table uses them the next time it is built.
void KelPaceSetMaxNumberOfFrameRatePoints(KelPace *pace, KelUint32 count);
KelUint32 KelPaceGetMaxNumberOfFrameRatePoints(KelPace *pace);
// Builds the operating-point table from the capture capability.
void KelPaceSetMaxInputParams(KelPace *pace, KelUint32 width, KelUint32 height, KelUint32 frameRate);
void KelPaceSetMinimumPixelRateThreshLevel(KelPace *pace, KelUint32 level);
void KelPaceSetNoResolutionChangeFlag(KelPace *pace, KelBool flag);
KelBool KelPaceGetNoResolutionChangeFlag(KelPace *pace);
// The encoder's size, frame rate, spatial layers and (when not null) mode.
void KelPaceSetEncoderParams(KelPace *pace, KelUint32 width, KelUint32 height, KelUint32 frameRate,
                             KelUint32 numSpatialLayers, const KelOperatingMode *mode, KelBool resetHysteresis);
// The server's limits (0 or all ones: not given); nothing when they are the
// ones already stored.
void KelPaceSetServerParams(KelPace *pace, KelUint32 resMinWidth, KelUint32 resMinHeight, KelUint32 resMaxWidth,
                            KelUint32 resMaxHeight, KelUint32 frMin, KelUint32 frMax, KelUint32 prMin,
                            KelUint32 prMax, KelUint32 bwMin, KelUint32 bwMax);
// The target bit rate in bits per second.
void KelPaceEncoderParamsUpdateTargetBitrate(KelPace *pace, KelUint32 bitRate);
// After every coded frame: the spatial layers' bit rates in bits per second.
void KelPaceFrameEncoded(KelPace *pace, const KelUint32 *layerBitRates, KelUint32 count);
// The encoder's graceful-degradation request: 1 downsample, 2 upsample.
void KelPaceOnGdSignal(KelPace *pace, KelUint32 state);
void KelPaceEncodeParamsResetHisteresis(KelPace *pace);
// The hysteresis of threshold kinds [first, last] when an input moves from
// oldValue to newValue at now (a fixed threshold, when given, stands for
// each point's own). The caller holds the lock.
void KelPaceEncoderParamsUpdateWithHisteresis(KelPace *pace, KelUint32 oldValue, KelUint32 newValue, KelUint32 first,
                                              KelUint32 last, const KelUint32 *fixedThreshold, KelTime now);
void KelPaceSetMeasuredFrameRate(KelPace *pace, KelUint32 frameRate);
KelBool KelPaceResolutionChanged(KelPace *pace);
KelBool KelPaceOperatingModeChanged(KelPace *pace);
void KelPaceGetPreferredOperatingMode(KelPace *pace, KelOperatingMode *mode);
KelUint32 KelPaceGetPreferredWidth(KelPace *pace);
KelUint32 KelPaceGetPreferredHeight(KelPace *pace);
KelUint32 KelPaceGetCurrentWidth(KelPace *pace);
KelUint32 KelPaceGetCurrentHeight(KelPace *pace);
// "PrMinToAllow1SL" ... "TargetbitrateMinInBpsToAllow3SL"; "error" above 8.
const char *KelPaceHistIdxGetString(KelUint32 index);
// The operating mode for a number of spatial layers (complexity 2).
void KelPaceSetOperatingMode_(KelUint32 numSpatialLayers, KelOperatingMode *mode, KelBool lowBitRate);
// The minimum bit rate the decision hands over for a BWmin and threshold level
// (64-bit arithmetic, at least 50,000).
KelUint32 KelPaceMinimumBitRate_(KelUint32 bwMin, KelUint32 threshLevel);

#endif
