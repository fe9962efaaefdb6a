// The candidate capture modes the logic hands to the capturer with a camera:
// built from the camera's own modes, the user's video preference, the
// configured resolution limits and a few known camera and capture-card
// names. Pure functions; the logic applies the result.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_DEVICES_APPCAMERAMODES_H
#define PRODUCTS_CLIENT_CLIENTLIB_DEVICES_APPCAMERAMODES_H

#include "Kel/DeviceManager/KelVideoCapturerCapability.h"
#include "Kel/Utils/KelTypes.h"

// What the chosen preference asks of the capturer besides the candidates.
struct AppCameraModeSettings_ {
    KelUint32 minCaptureRate;  // frames a second, 0 for none
    KelBool cpuVideoLimit;
    KelBool bwVideoLimit;
};

// "Best Quality", "Best Frame-rate", ... "HD1080", or "Unknown".
const char *VideoModeName(KelUint32 preference);
KelBool AppVideoModeIsValidPreference(KelUint32 preference);
// 3 for I420, 2 for the YUV 4:2:2 and 4:2:0 formats, 1 for the RGB and raw
// formats, 0 for any other.
KelUint32 AppVideoModeGetMediaFormatRank(KelMediaFormat format);
// Smaller width, then smaller height, then the longer interval, then the
// higher format rank first.
KelBool AppVideoModeLess(const KelVideoCapturerCapability *a, const KelVideoCapturerCapability *b);
// Same width, height and interval.
KelBool AppVideoModeEqual(const KelVideoCapturerCapability *a, const KelVideoCapturerCapability *b);

// Fills candidates (constructed, emptied first) from the camera's modes.
// A preference outside the valid values is taken as 1 ("Best Frame-rate").
// maxWidth and maxHeight: the configured limits, 0 for none. Modes without a
// frame interval (0) are left out. False when modes is null.
KelBool BuildCameraCapabilities(const char *cameraName, const KelVector_KelVideoCapturerCapability *modes,
                                KelUint32 preference, KelBool roomSystem, KelUint32 maxWidth, KelUint32 maxHeight,
                                KelVector_KelVideoCapturerCapability *candidates, AppCameraModeSettings_ *settings);

#endif
