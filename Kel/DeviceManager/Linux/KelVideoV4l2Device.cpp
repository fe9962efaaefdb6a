#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>

namespace {

std::mutex directoryMutex;
std::string directory = "/dev";

// Pixel codes of V4L2 and the media formats that describe the same bytes.
struct PixelPair {
    KelUint32 pixel;
    KelMediaFormat format;
};
constexpr PixelPair pixelPairs[] = {
    {V4L2_PIX_FMT_YUYV, kelMediaFormat_YUYV},   {V4L2_PIX_FMT_UYVY, kelMediaFormat_UYVY},
    {V4L2_PIX_FMT_YUV420, kelMediaFormat_I420}, {V4L2_PIX_FMT_NV12, kelMediaFormat_NV12},
    {V4L2_PIX_FMT_NV21, kelMediaFormat_NV21},   {V4L2_PIX_FMT_ABGR32, kelMediaFormat_BGRA},
    {V4L2_PIX_FMT_XBGR32, kelMediaFormat_BGRA}, {V4L2_PIX_FMT_BGR32, kelMediaFormat_BGRA},
    {V4L2_PIX_FMT_RGBA32, kelMediaFormat_RGBA}, {V4L2_PIX_FMT_ARGB32, kelMediaFormat_ARGB},
    {V4L2_PIX_FMT_RGB24, kelMediaFormat_24BG},  {V4L2_PIX_FMT_MJPEG, kelMediaFormat_MJPG},
};

// Sizes offered from a stepwise or continuous size range.
struct Size {
    KelUint32 width, height;
};
constexpr Size commonSizes[] = {{160, 120}, {320, 240},  {352, 288},  {640, 360},   {640, 480},
                                {800, 600}, {960, 720},  {1280, 720}, {1920, 1080}};

// The number after "video", or -1 when the name is not a video node.
long NodeNumber(const char *name) {
    if (strncmp(name, "video", 5) != 0 || name[5] == '\0') {
        return -1;
    }
    char *end = nullptr;
    const long n = strtol(name + 5, &end, 10);
    return *end == '\0' && n >= 0 ? n : -1;
}

// udev's names for a node of the real device directory.
void AddUdevNames(const char *sysname, KelVideoV4l2Node *node) {
    struct udev *udev = udev_new();
    if (udev == nullptr) {
        return;
    }
    struct udev_device *device = udev_device_new_from_subsystem_sysname(udev, "video4linux", sysname);
    if (device != nullptr) {
        const char *path = udev_device_get_property_value(device, "ID_PATH");
        const char *vendor = udev_device_get_property_value(device, "ID_VENDOR_ID");
        const char *model = udev_device_get_property_value(device, "ID_MODEL_ID");
        if (path != nullptr && path[0] != '\0') {
            node->id = path;
        }
        if (vendor != nullptr && model != nullptr) {
            node->manufacturer = std::string(vendor) + ":" + model;
        }
        udev_device_unref(device);
    }
    udev_unref(udev);
}

std::string CString(const __u8 *bytes, size_t size) {
    return std::string(reinterpret_cast<const char *>(bytes), strnlen(reinterpret_cast<const char *>(bytes), size));
}

void ListRanges(const KelPlatformV4l2Ops *ops, int fd, KelVideoV4l2Mode *mode) {
    for (KelUint32 index = 0;; ++index) {
        struct v4l2_frmivalenum e;
        memset(&e, 0, sizeof e);
        e.index = index;
        e.pixel_format = mode->pixelFormat;
        e.width = mode->width;
        e.height = mode->height;
        if (KelPlatformV4l2Ioctl(ops, fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) {
            break;
        }
        if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            mode->ranges.push_back({e.discrete.numerator, e.discrete.denominator, e.discrete.numerator,
                                    e.discrete.denominator});
            continue;
        }
        mode->ranges.push_back({e.stepwise.min.numerator, e.stepwise.min.denominator, e.stepwise.max.numerator,
                                e.stepwise.max.denominator});
        break;
    }
}

}  // namespace

const char *KelVideoV4l2GetDeviceDirectory(void) {
    std::lock_guard<std::mutex> lock(directoryMutex);
    return directory.c_str();
}

void KelVideoV4l2SetDeviceDirectory_(const char *path) {
    std::lock_guard<std::mutex> lock(directoryMutex);
    directory = path != nullptr ? path : "/dev";
}

bool KelVideoV4l2ListNodes(const KelPlatformV4l2Ops *ops, std::vector<KelVideoV4l2Node> *out) {
    std::string dirPath;
    {
        std::lock_guard<std::mutex> lock(directoryMutex);
        dirPath = directory;
    }
    DIR *dir = opendir(dirPath.c_str());
    if (dir == nullptr) {
        return false;
    }
    std::vector<std::pair<long, std::string>> names;
    while (struct dirent *entry = readdir(dir)) {
        const long n = NodeNumber(entry->d_name);
        if (n >= 0) {
            names.emplace_back(n, entry->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    const bool realDirectory = dirPath == "/dev";
    for (const auto &name : names) {
        KelVideoV4l2Node node;
        node.path = dirPath + "/" + name.second;
        const int fd = ops->open(ops->context, node.path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct v4l2_capability cap;
        memset(&cap, 0, sizeof cap);
        const bool queried = KelPlatformV4l2Ioctl(ops, fd, VIDIOC_QUERYCAP, &cap) == 0;
        ops->close(ops->context, fd);
        const KelUint32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
        if (!queried || (caps & V4L2_CAP_VIDEO_CAPTURE) == 0) {
            continue;
        }
        node.card = CString(cap.card, sizeof cap.card);
        node.id = CString(cap.bus_info, sizeof cap.bus_info);
        node.manufacturer = "Unknown";
        if (realDirectory) {
            AddUdevNames(name.second.c_str(), &node);
        }
        if (node.card.empty()) {
            node.card = "Unknown";
        }
        if (!node.id.empty()) {
            out->push_back(std::move(node));
        }
    }
    return true;
}

bool KelVideoV4l2FindNode(const KelPlatformV4l2Ops *ops, const char *id, const char *name, std::string *path) {
    std::vector<KelVideoV4l2Node> nodes;
    if (!KelVideoV4l2ListNodes(ops, &nodes)) {
        return false;
    }
    for (const KelVideoV4l2Node &node : nodes) {
        if (node.id == id && node.card == name) {
            *path = node.path;
            return true;
        }
    }
    return false;
}

bool KelVideoV4l2ListModes(const KelPlatformV4l2Ops *ops, int fd, std::vector<KelUint32> *formats,
                           std::vector<KelVideoV4l2Mode> *modes) {
    for (KelUint32 index = 0;; ++index) {
        struct v4l2_fmtdesc desc;
        memset(&desc, 0, sizeof desc);
        desc.index = index;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (KelPlatformV4l2Ioctl(ops, fd, VIDIOC_ENUM_FMT, &desc) != 0) {
            break;
        }
        formats->push_back(desc.pixelformat);
        const bool emulated = (desc.flags & V4L2_FMT_FLAG_EMULATED) != 0;
        for (KelUint32 sizeIndex = 0;; ++sizeIndex) {
            struct v4l2_frmsizeenum size;
            memset(&size, 0, sizeof size);
            size.index = sizeIndex;
            size.pixel_format = desc.pixelformat;
            if (KelPlatformV4l2Ioctl(ops, fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) {
                break;
            }
            std::vector<Size> sizes;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.push_back({size.discrete.width, size.discrete.height});
            } else {
                const struct v4l2_frmsize_stepwise &s = size.stepwise;
                const KelUint32 stepW = s.step_width == 0 ? 1 : s.step_width;
                const KelUint32 stepH = s.step_height == 0 ? 1 : s.step_height;
                for (const Size &c : commonSizes) {
                    if (c.width >= s.min_width && c.width <= s.max_width && c.height >= s.min_height &&
                        c.height <= s.max_height && (c.width - s.min_width) % stepW == 0 &&
                        (c.height - s.min_height) % stepH == 0 &&
                        !(c.width == s.max_width && c.height == s.max_height)) {
                        sizes.push_back(c);
                    }
                }
                sizes.push_back({s.max_width, s.max_height});
            }
            for (const Size &s : sizes) {
                KelVideoV4l2Mode mode{desc.pixelformat, emulated, s.width, s.height, {}};
                ListRanges(ops, fd, &mode);
                modes->push_back(std::move(mode));
            }
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
                break;
            }
        }
    }
    return !formats->empty();
}

KelMediaFormat KelVideoV4l2FormatFromPixel(KelUint32 pixelFormat) {
    for (const PixelPair &p : pixelPairs) {
        if (p.pixel == pixelFormat) {
            return p.format;
        }
    }
    return pixelFormat;  // both codes keep the first letter in the lowest byte
}

KelUint32 KelVideoV4l2PixelFromFormat(KelMediaFormat format) {
    for (const PixelPair &p : pixelPairs) {
        if (p.format == format) {
            return p.pixel;
        }
    }
    if (format == kelMediaFormat_YU12) {
        return V4L2_PIX_FMT_YUV420;
    }
    if (format == kelMediaFormat_2vuy) {
        return V4L2_PIX_FMT_UYVY;
    }
    if (format == kelMediaFormat_yuvs || format == kelMediaFormat_YUY2) {
        return V4L2_PIX_FMT_YUYV;
    }
    return 0;
}

KelInt64 KelVideoV4l2FractionToNs(KelUint32 numerator, KelUint32 denominator) {
    if (numerator == 0 || denominator == 0) {
        return 0;
    }
    return static_cast<KelInt64>(numerator) * 1000000000 / denominator;
}
