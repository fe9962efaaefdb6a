// What the camera back end and the camera list share about the machine's
// video capture nodes: finding them in the device directory, naming them,
// the pixel-code table, and the modes (format, size, frame intervals) a node
// offers. Every call goes through a KelPlatformV4l2Ops table, so tests can
// play a camera.
#ifndef KEL_DEVICEMANAGER_LINUX_KELVIDEOV4L2DEVICE_H
#define KEL_DEVICEMANAGER_LINUX_KELVIDEOV4L2DEVICE_H

#include <string>
#include <vector>

#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Utils/KelTypes.h"
#include "Platform/KelPlatformV4l2.h"

// One capture node: its path and the camera's names.
struct KelVideoV4l2Node {
    std::string path;
    std::string card;          // the display name
    std::string id;            // udev's ID_PATH, else the bus info
    std::string manufacturer;  // "vendor:model" from udev, else "Unknown"
};

// One frame-interval range of a mode, both ends as V4L2 fractions of a
// second; a discrete interval has min == max.
struct KelVideoV4l2Range {
    KelUint32 minNumerator, minDenominator;  // the shortest interval (fastest rate)
    KelUint32 maxNumerator, maxDenominator;  // the longest interval
};

struct KelVideoV4l2Mode {
    KelUint32 pixelFormat;  // V4L2 code
    bool emulated;          // a conversion of the library, not the device's own
    KelUint32 width, height;
    std::vector<KelVideoV4l2Range> ranges;
};

// The directory searched for "video*" nodes ("/dev" unless a test sets one).
const char *KelVideoV4l2GetDeviceDirectory(void);
void KelVideoV4l2SetDeviceDirectory_(const char *directory);

// Every node of the directory that captures video, in node-number order.
// False when the directory cannot be read.
bool KelVideoV4l2ListNodes(const KelPlatformV4l2Ops *ops, std::vector<KelVideoV4l2Node> *out);
// The node a camera's id (and name) names now; false when it is gone.
bool KelVideoV4l2FindNode(const KelPlatformV4l2Ops *ops, const char *id, const char *name, std::string *path);

// Every format the node offers, the library's conversions included, and the
// modes of each: sizes (stepwise sizes as the common sizes in range plus the
// largest) and their interval ranges.
bool KelVideoV4l2ListModes(const KelPlatformV4l2Ops *ops, int fd, std::vector<KelUint32> *formats,
                           std::vector<KelVideoV4l2Mode> *modes);

// V4L2 pixel code <-> media format. A code without a listed twin keeps its
// letters; a format without one gives 0.
KelMediaFormat KelVideoV4l2FormatFromPixel(KelUint32 pixelFormat);
KelUint32 KelVideoV4l2PixelFromFormat(KelMediaFormat format);

// A fraction of a second in ns, truncated; 0 for an unusable fraction.
KelInt64 KelVideoV4l2FractionToNs(KelUint32 numerator, KelUint32 denominator);

#endif
