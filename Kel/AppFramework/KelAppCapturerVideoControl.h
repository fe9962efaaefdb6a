// The decisions by which the capturer steers the camera encoder: the encode
// period that follows the measured camera rate, the downsampling asked for by
// the encoder's pacing reports (bandwidth) and by CPU recommendations, the
// stronger of the two in force, and frame-rate halving for either reason.
// The record holds the capturer's fields these decisions read and write; each
// operation says what the capturer must then do (send the encode-change
// notice, re-apply the encoder's parameters).
#ifndef KEL_APPFRAMEWORK_KELAPPCAPTURERVIDEOCONTROL_H
#define KEL_APPFRAMEWORK_KELAPPCAPTURERVIDEOCONTROL_H

#include "Kel/Utils/KelTypes.h"

// downsamplingModes bits. The application reads kelAppCapturerDownsamplingCpu
// as the resolution lowered for CPU; no decision of the capturer sets it.
inline constexpr KelUint32 kelAppCapturerDownsamplingCpu = 0x01;
inline constexpr KelUint32 kelAppCapturerDownsamplingBandwidth = 0x02;
inline constexpr KelUint32 kelAppCapturerDownsamplingHalfRate = 0x08;
inline constexpr KelUint32 kelAppCapturerDownsamplingMinBandwidth = 0x10;
inline constexpr KelUint32 kelAppCapturerDownsamplingUser = 0x20;

// What the capturer does after a decision.
inline constexpr KelUint32 kelAppCapturerNotifyEncodeChange = 0x1;
inline constexpr KelUint32 kelAppCapturerReapplyEncoder = 0x2;

struct KelAppCapturerVideoControl {
    KelUint32 userUp, userDown;
    KelUint32 bwUp, bwDown;
    KelUint32 cpuUp, cpuDown;
    KelUint32 appliedUp, appliedDown;
    KelUint32 downsamplingModes;
    KelUint32 cpuFrameRateState[2];  // (1, 9); (2, 1) while halved for CPU
    KelBool bwVideoLimit;
    KelBool cpuHalfRate;
    KelBool bwHalfRate;
    KelUint32 encodeWidth, encodeHeight;  // the crop
    KelUint32 encodeRate;
    KelUint32 configuredEncodeRate;
    KelUint32 encodePeriod;
    KelUint32 spareSendBandwidth;
};

// The encoder's pacing report as the capturer reads it.
struct KelAppCapturerPaceReport {
    KelBool resolutionChanged;
    KelBool frameRateChanged;
    KelUint32 wantedWidth, wantedHeight;
    KelUint32 wantedFrameRate;
    KelUint32 encodedWidth, encodedHeight;
    KelUint32 uplinkBandwidth;
    KelUint32 minBandwidth;
};

// CPU recommendations.
enum : KelInt {
    KEL_APPCAPTURER_CPU_HALVE_FRAME_RATE = 1,
    KEL_APPCAPTURER_CPU_THREE_QUARTERS = 2,
    KEL_APPCAPTURER_CPU_HALF_RESOLUTION = 3,
    KEL_APPCAPTURER_CPU_FULL_FRAME_RATE = 4,
    KEL_APPCAPTURER_CPU_FULL_RESOLUTION = 5,
    KEL_APPCAPTURER_CPU_BACK_TO_THREE_QUARTERS = 6,
};

// Every pair 1/1, nothing halved, bandwidth limits on, rates 1, period 1,
// spare bandwidth 250,000.
KelAppCapturerVideoControl *KelAppCapturerVideoControlConstruct(KelAppCapturerVideoControl *control);

// The encoded size: the crop scaled by (userUp × appliedUp) ÷ (userDown × appliedDown).
void KelAppCapturerVideoControlEncodedSize(const KelAppCapturerVideoControl *control, KelUint32 *width,
                                           KelUint32 *height);
// The encoding frame rate in force: halved for CPU or bandwidth.
KelUint32 KelAppCapturerVideoControlEffectiveRate(const KelAppCapturerVideoControl *control);
// The encode period after a camera measured at measuredRate frames a second.
KelUint32 KelAppCapturerVideoControlAdaptEncodePeriod(const KelAppCapturerVideoControl *control,
                                                      KelUint32 measuredRate);
// The stronger of the bandwidth and CPU pairs becomes the applied one.
KelUint32 KelAppCapturerVideoControlReevaluate(KelAppCapturerVideoControl *control);
// A pacing report's resolution and frame-rate parts.
KelUint32 KelAppCapturerVideoControlOnPaceReport(KelAppCapturerVideoControl *control,
                                                 const KelAppCapturerPaceReport *report);
// A CPU recommendation; *result is what the operation returns.
KelUint32 KelAppCapturerVideoControlCpuAction(KelAppCapturerVideoControl *control, KelInt action, KelBool *result);
// Encoder threads for a camera source of pixels, at most maxThreads.
KelUint32 KelAppCapturerEncoderThreads(KelUint32 pixels, KelUint32 maxThreads);

#endif
