// How the capturer chooses among a camera's capture options and what follows
// from the choice: every option is cropped to the aspect ratio, its frame
// rate planned within the CPU's pixel budget and scored; the best option
// fixes the capture and encode sizes and rates, the encode and preview
// periods and the video bit rate.
#ifndef KEL_APPFRAMEWORK_KELAPPCAPTURERCAMERA_H
#define KEL_APPFRAMEWORK_KELAPPCAPTURERCAMERA_H

#include "Kel/AppFramework/KelResourceMonitor.h"
#include "Kel/DeviceManager/KelVideoCapturerCapability.h"
#include "Kel/Utils/KelTypes.h"

// What scoring is bounded by.
struct KelAppCapturerCameraLimits {
    KelUint64 budget;  // encoded pixels per second
    KelUint32 aspectWidth;
    KelUint32 aspectHeight;
    KelUint32 minCaptureRate;  // frames per second
    KelBool mjpeg;             // an MJPEG callback is registered: "MJPG" instead of "ARGB"
    KelBool strict;            // skip options whose full rate the budget does not allow
};

// The chosen option.
struct KelAppCapturerCameraChoice {
    KelVideoCapturerCapability capability;
    KelUint32 captureWidth;
    KelUint32 captureHeight;
    KelUint32 cameraFrameRate;
    KelMediaFormat format;
    KelUint32 encodeWidth;  // the crop
    KelUint32 encodeHeight;
    KelUint32 captureRate;  // planned
    KelUint32 cpuMaxRate;   // what the budget allows at the crop
    KelUint32 encodeRate;
};

// The score of one option, compared field by field, the larger winning.
struct KelAppCapturerCameraScore {
    KelInt values[6];
};

// Scores option (logging why one is skipped); false when it does not qualify.
KelBool KelAppCapturerScoreCameraOption_(const KelVideoCapturerCapability *option,
                                         const KelAppCapturerCameraLimits *limits, KelAppCapturerCameraChoice *choice,
                                         KelAppCapturerCameraScore *score);
// The best of options (the first among equals); false when none qualifies.
KelBool KelAppCapturerChooseCameraOption_(const KelVector_KelVideoCapturerCapability *options,
                                          const KelAppCapturerCameraLimits *limits,
                                          KelAppCapturerCameraChoice *choice);

// The capturer's pixel budget from the monitor: its encoding share of its
// encoding rate; no limit (0xFFFFFFFF) without a monitor.
KelUint64 KelAppCapturerCpuPixelBudget_(const KelResourceMonitor *monitor);
// Logs the budget in 360p, 540p, 720p and 1080p at 30 frames per second.
void KelAppCapturerLogCpuPixelBudget_(KelUint64 budget);
// The budget camera selection scores against.
KelUint64 KelAppCapturerCameraBudget_(KelUint64 maxPixelRate, KelUint64 cpuPixelBudget, KelBool cpuVideoLimit);

// One camera frame in encodePeriod is encoded; one in previewPeriod shown.
KelUint32 KelAppCapturerEncodePeriod_(KelUint32 captureRate, KelUint32 encodeRate);
KelUint32 KelAppCapturerPreviewPeriod_(KelUint32 captureRate, KelUint32 encodePeriod, KelUint32 maxPreviewRate);
// The encode rate after a change of the maximum encode rate.
KelUint32 KelAppCapturerLimitedEncodeRate_(KelUint32 captureRate, KelUint32 cpuMaxRate, KelUint32 maxEncodeRate);
// The video bit rate for an encode size, within maxBitRate.
KelUint32 KelAppCapturerVideoBitRate_(KelUint32 encodeWidth, KelUint32 encodeHeight, KelUint32 maxBitRate);
// x scaled by up ÷ down, kept even; x itself (logged) when either is 0.
KelUint32 KelAppCapturerCroppedDimension_(KelUint32 up, KelUint32 down, KelUint32 x);

#endif
