/*
 * Captures camera frames through V4L2, on the device itself or through libv4l2, a choice that
 * KelVideoV4l2UsesRawAccess makes and caches. Construction opens the node just long enough to list
 * its modes as capabilities. A start opens it again, sets format and rate, maps and queues the
 * buffers, turns streaming on and hands the Camera to a capture thread, which passes frames to
 * KelVideoCapturerAddFrame. A stop joins that thread before Release gives the kernel's resources
 * back. While the thread runs, callers reach it only through the atomics running and drop.
 */
#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "Kel/DeviceManager/KelVideoCapturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Video/Common/KelYuv420Capture.h"

namespace {

// The number of buffers asked for and also the size of Camera::buffers, so MapBuffers never maps
// more than this, whatever the driver grants.
constexpr KelUint32 kBufferCount = 4;
// Standard frame intervals offered inside a continuous range: 5, 10, 15,
// 20, 25, 30 and 60 frames a second.
constexpr KelInt64 standardIntervals[] = {200000000, 100000000, 66666666, 50000000, 40000000, 33333333, 16666666};
// A standard interval must lie this far inside a range to be offered.
constexpr KelInt64 kStandardMargin = 1001;
// Raw access offers no rate at or above this (frames a second).
constexpr double kRawRateLimit = 30.5;
// Sizes a raw camera falls back to when it reports no usable mode.
constexpr struct {
    KelUint32 width, height;
} rawFallbackSizes[] = {{1280, 720}, {960, 720}, {640, 480}, {352, 288}, {320, 240}};
// Configuration lock: tries and the pause between them.
constexpr int kLockTries = 20;
// With 20 tries this makes SetFormat give up on a busy device after about 200 ms.
constexpr KelInt64 kLockPauseMs = 10;

// Guards choiceMade and rawAccess. rawAccess means nothing until choiceMade is true.
std::mutex choiceMutex;
bool choiceMade = false;
bool rawAccess = false;
// One flag for all cameras: it tells that some device was lost, not which one.
std::atomic<bool> deviceLost{false};

KelInt Category() { return KelVideoCapturerGetLogCategory_(); }

struct Buffer {
    void *start;
    size_t length;
};

// One camera's state, held in capturer->implementation. StartCamera writes the format, descriptor
// and buffers before the capture thread starts, and StopCamera joins the thread before releasing
// them, so these plain fields need no lock.
struct Camera {
    KelVideoCapturer *capturer;
    std::atomic<bool> drop;
    bool raw;
    const KelPlatformV4l2Ops *ops;
    // Negative while the device is closed; Release relies on this to do nothing the second time.
    int fd;
    Buffer buffers[kBufferCount];
    // Only the first bufferCount entries of buffers are mapped. It grows one by one, so a start
    // that fails halfway unmaps just what it mapped.
    KelUint32 bufferCount;
    bool requested;  // buffers were asked for: a release streams off and frees them
    KelThread thread;
    bool threadStarted;
    std::atomic<bool> running;
    // The format in effect while running.
    KelMediaFormat format;
    // width and height are in pixels, stride is the bytes from one row to the next, which may
    // include padding.
    KelUint32 width, height, stride;
    bool compressed;
    KelInt32 aspectNumerator, aspectDenominator;
    bool mirrored;
    KelUint32 shortFrames;  // short frames dropped this run (logged once)
};

const char *Name(KelVideoCapturer *c) { return KelStringGetCStr(&c->name); }
const char *Id(KelVideoCapturer *c) { return KelStringGetCStr(&c->id); }

// A zero on either side gives no usable interval or rate, and would divide by zero where the rate
// is worked out.
bool Usable(KelUint32 numerator, KelUint32 denominator) { return numerator != 0 && denominator != 0; }

// Bytes a pixel of a packed or planar layout spans in a row of luma:
// 4 for 32-bit RGB, 2 for packed YUV, 1 for planar 4:2:0, 0 for the rest.
KelUint32 PixelClass(KelMediaFormat f) {
    constexpr KelMediaFormat rgb[] = {kelMediaFormat_raw,  kelMediaFormat_24BG, kelMediaFormat_ARGB, kelMediaFormat_BGRA,
                                      kelMediaFormat_RGBA, kelMediaFormat_BYR1, kelMediaFormat_BYR2};
    constexpr KelMediaFormat packed[] = {kelMediaFormat_2vuy, kelMediaFormat_yuv2, kelMediaFormat_yuvs,
                                         kelMediaFormat_yuvu, kelMediaFormat_UYVY, kelMediaFormat_YUYV,
                                         kelMediaFormat_YUY2, kelMediaFormat_HDYC};
    constexpr KelMediaFormat planar[] = {kelMediaFormat_I420, kelMediaFormat_YU12, kelMediaFormat_NV12,
                                         kelMediaFormat_NV21, kelMediaFormat_420v, kelMediaFormat_420f};
    for (KelMediaFormat x : rgb) if (x == f) return 4;
    for (KelMediaFormat x : packed) if (x == f) return 2;
    for (KelMediaFormat x : planar) if (x == f) return 1;
    return 0;
}

void Append(KelVideoCapturer *c, KelMediaFormat format, KelUint32 width, KelUint32 height, KelInt64 interval) {
    KelVideoCapturerCapability cap;
    KelVideoCapturerCapabilityConstruct(&cap, format, width, height, interval);
    KelVectorPushBack(&c->capabilities, &cap);
}

// Through libv4l2: each of the device's own modes offers one format, its
// own when the library passes it through, else the first converted format
// the program reads; discrete intervals as they are, ranges as their ends
// with the standard intervals between.
void ListLibraryCapabilities(KelVideoCapturer *c, const std::vector<KelUint32> &outputs,
                             const std::vector<KelVideoV4l2Mode> &modes) {
    for (const KelVideoV4l2Mode &mode : modes) {
        if (mode.emulated) {
            continue;
        }
        // A chosen value of 0 stands for no format found yet. The device's own format wins only if
        // the program reads it and it is also among the outputs; otherwise the loop below takes
        // the first other output that the program reads. A mode with neither is left out.
        const KelMediaFormat native = KelVideoV4l2FormatFromPixel(mode.pixelFormat);
        KelMediaFormat chosen = 0;
        if (KelYuv420ImageIsMediaFormatSupported(native)) {
            for (KelUint32 out : outputs) {
                if (KelVideoV4l2FormatFromPixel(out) == native) {
                    chosen = native;
                    break;
                }
            }
        }
        for (size_t i = 0; chosen == 0 && i < outputs.size(); ++i) {
            const KelMediaFormat f = KelVideoV4l2FormatFromPixel(outputs[i]);
            if (f != native && KelYuv420ImageIsMediaFormatSupported(f)) {
                chosen = f;
            }
        }
        if (chosen == 0) {
            continue;
        }
        for (const KelVideoV4l2Range &r : mode.ranges) {
            const bool minUsable = Usable(r.minNumerator, r.minDenominator);
            const bool maxUsable = Usable(r.maxNumerator, r.maxDenominator);
            const KelInt64 minNs = KelVideoV4l2FractionToNs(r.minNumerator, r.minDenominator);
            const KelInt64 maxNs = KelVideoV4l2FractionToNs(r.maxNumerator, r.maxDenominator);
            // Intervals are appended from longest to shortest, so from the slowest rate to the
            // fastest: the range's maximum, the standard ones inside it, then its minimum. For a
            // discrete interval both ends are equal and only the first append happens.
            if (maxUsable) {
                Append(c, chosen, mode.width, mode.height, maxNs);
            }
            if (minNs != maxNs && minUsable) {
                if (maxUsable) {
                    for (KelInt64 s : standardIntervals) {
                        // For a range of 33333333 to 100000000 ns this adds 66666666, 50000000 and
                        // 40000000. Both ends fail the margin against themselves, so they are not
                        // listed twice.
                        if (s - minNs >= kStandardMargin && maxNs - s >= kStandardMargin) {
                            Append(c, chosen, mode.width, mode.height, s);
                        }
                    }
                }
                Append(c, chosen, mode.width, mode.height, minNs);
            }
        }
    }
}

// Raw access: the device's own supported formats, each rate below 30.5
// frames a second; without any, the fallback sizes in the device's packed
// YUV at 30 frames a second.
void ListRawCapabilities(KelVideoCapturer *c, const std::vector<KelVideoV4l2Mode> &modes) {
    // The first UYVY or YUYV mode in the device's list decides the format of the fallback sizes;
    // with neither, it stays YUYV.
    KelMediaFormat packed = kelMediaFormat_YUYV;
    for (const KelVideoV4l2Mode &mode : modes) {
        if (mode.pixelFormat == V4L2_PIX_FMT_UYVY) {
            packed = kelMediaFormat_UYVY;
            break;
        }
        if (mode.pixelFormat == V4L2_PIX_FMT_YUYV) {
            break;
        }
    }
    const KelSizeT before = KelVectorSize(&c->capabilities);
    for (const KelVideoV4l2Mode &mode : modes) {
        const KelMediaFormat format = KelVideoV4l2FormatFromPixel(mode.pixelFormat);
        if (mode.emulated || !KelYuv420ImageIsMediaFormatSupported(format)) {
            continue;
        }
        for (const KelVideoV4l2Range &r : mode.ranges) {
            // A discrete interval is one rate; a range offers both its ends.
            const struct v4l2_fract ends[2] = {{r.minNumerator, r.minDenominator}, {r.maxNumerator, r.maxDenominator}};
            // Compares the two fractions by cross-multiplying, in 64 bits so that the products
            // cannot overflow. 1/30 and 2/60 give 60 on both sides and count as one rate.
            const bool discrete = static_cast<KelUint64>(r.minNumerator) * r.maxDenominator ==
                                  static_cast<KelUint64>(r.maxNumerator) * r.minDenominator;
            for (int e = 0; e < (discrete ? 1 : 2); ++e) {
                if (!Usable(ends[e].numerator, ends[e].denominator)) {
                    continue;
                }
                // The fraction is an interval, so the rate is its inverse: 1/30 gives 30 and is
                // offered, 1/60 gives 60 and is only logged.
                const double rate = static_cast<double>(ends[e].denominator) / ends[e].numerator;
                if (rate < kRawRateLimit) {
                    Append(c, format, mode.width, mode.height,
                           KelVideoV4l2FractionToNs(ends[e].numerator, ends[e].denominator));
                } else {
                    char text[5];
                    KEL_LOG_INFO(Category(),
                                 "Ignoring capability %dx%d@%.2f - %s of video capturer %s (%s), since V4L2 doesn't "
                                 "support frame rates above 30 FPS.",
                                 static_cast<int>(mode.width), static_cast<int>(mode.height), rate,
                                 KelMediaFormatToCStr(&format, text), Name(c), Id(c));
                }
            }
        }
    }
    // Compares with the size on entry, so only what this call appended counts. A device whose
    // modes were all too fast or unsupported gets the fallback sizes too.
    if (KelVectorSize(&c->capabilities) == before) {
        for (const auto &s : rawFallbackSizes) {
            Append(c, packed, s.width, s.height, kelVideoCapturerDefaultFrameInterval);
        }
    }
}

// Another program streams from the device (or holds it open exclusively).
void LogHeldElsewhere(KelVideoCapturer *c) {
    KEL_LOG_ERROR(Category(),
                  "Unable to initialize video input from video capturer %s (%s).  The device may have been opened "
                  "exclusively by another application (error %ld)",
                  Name(c), Id(c), static_cast<long>(errno));
}

// O_NONBLOCK makes a dequeue from an empty queue fail with EAGAIN instead of waiting. The drain
// loop in CaptureThread ends on that failure; without the flag it would block there.
int OpenNode(Camera *cam, const char *path) {
    return cam->ops->open(cam->ops->context, path, O_RDWR | O_NONBLOCK);
}

// Fails only when the node cannot be found. The descriptor is local and closed before the lists
// are built, so cam->fd stays -1 and a constructed camera does not hold the device.
bool FillCapabilities(Camera *cam) {
    KelVideoCapturer *c = cam->capturer;
    std::string path;
    if (!KelVideoV4l2FindNode(cam->ops, Id(c), Name(c), &path)) {
        KEL_LOG_ERROR(Category(), "Unable to find device %s (ID=%s)", Name(c), Id(c));
        return false;
    }
    const int fd = OpenNode(cam, path.c_str());
    if (fd < 0) {
        // A camera another program holds lists no modes until it is free.
        return true;
    }
    std::vector<KelUint32> outputs;
    std::vector<KelVideoV4l2Mode> modes;
    KelVideoV4l2ListModes(cam->ops, fd, &outputs, &modes);
    cam->ops->close(cam->ops->context, fd);
    if (cam->raw) {
        ListRawCapabilities(c, modes);
    } else {
        ListLibraryCapabilities(c, outputs, modes);
    }
    return true;
}

// The frame rate a range offers for the wanted interval: its own end when
// that matches, else the interval itself when it lies inside the range.
bool PickRate(const KelVideoV4l2Range &r, KelInt64 wanted, struct v4l2_fract *out) {
    if (!Usable(r.minNumerator, r.minDenominator) || !Usable(r.maxNumerator, r.maxDenominator)) {
        return false;
    }
    const KelInt64 minNs = KelVideoV4l2FractionToNs(r.minNumerator, r.minDenominator);
    const KelInt64 maxNs = KelVideoV4l2FractionToNs(r.maxNumerator, r.maxDenominator);
    // An end that matches is returned as the driver's own fraction, which the rounding to
    // nanoseconds would lose: 1/30 stays 1/30, where 33333333 ns would become 33333333/1000000000.
    if (minNs == wanted) {
        *out = {r.minNumerator, r.minDenominator};
    } else if (maxNs == wanted) {
        *out = {r.maxNumerator, r.maxDenominator};
    } else if (minNs <= wanted && wanted <= maxNs) {
        // Reduces wanted over one second to lowest terms: 40000000 ns has a common divisor of
        // 40000000 with 1000000000 and becomes 1/25.
        const KelInt64 g = std::gcd(wanted, static_cast<KelInt64>(1000000000));
        *out = {static_cast<__u32>(wanted / g), static_cast<__u32>(1000000000 / g)};
    } else {
        return false;
    }
    return true;
}

// S_FMT, retried while the driver reports the device busy.
bool SetFormat(Camera *cam, KelUint32 pixel, KelUint32 width, KelUint32 height, struct v4l2_format *fmt) {
    KelVideoCapturer *c = cam->capturer;
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        // The driver writes its answer into fmt, so the request is rebuilt for each try. On
        // success it may have changed the size or format, which is why StartCamera reads them back
        // from fmt and not from the configuration.
        memset(fmt, 0, sizeof *fmt);
        fmt->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt->fmt.pix.pixelformat = pixel;
        fmt->fmt.pix.width = width;
        fmt->fmt.pix.height = height;
        fmt->fmt.pix.field = V4L2_FIELD_NONE;
        if (KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_S_FMT, fmt) == 0) {
            return true;
        }
        if (errno != EBUSY) {
            KEL_LOG_ERROR(Category(), "Unable to set the format of video capturer %s (%s) (error %d)", Name(c), Id(c),
                          errno);
            return false;
        }
        KelThreadSleep(KelTimeMsecs(kLockPauseMs));
    }
    KEL_LOG_ERROR(Category(),
                  "Unable to start video capturer %s (%s): Unable to lock the OS-level video capturer device's "
                  "configuration (driver may be broken or deadlocked)",
                  Name(c), Id(c));
    return false;
}

// A refused rate is only logged; the start goes on at whatever rate the driver keeps.
void SetRate(Camera *cam, const struct v4l2_fract &interval) {
    struct v4l2_streamparm parm;
    memset(&parm, 0, sizeof parm);
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = interval;
    if (KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_S_PARM, &parm) != 0) {
        KEL_LOG_WARNING(Category(), "Unable to set the frame rate of video capturer %s (%s) (error %d)",
                        Name(cam->capturer), Id(cam->capturer), errno);
    }
}

// Turns on the device's automatic white balance, exposure and focus where
// it has them.
void EnableContinuousAuto(Camera *cam) {
    struct Control {
        KelUint32 id;
        KelInt32 value;
        const char *text;
    };
    const Control controls[] = {
        {V4L2_CID_AUTO_WHITE_BALANCE, 1, "Continuous auto white balance supported and enabled on device %s"},
        {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO, "Continuous auto exposure supported and enabled on device %s"},
        {V4L2_CID_FOCUS_AUTO, 1, "Continuous auto focus supported and enabled on device %s"},
    };
    for (const Control &control : controls) {
        struct v4l2_queryctrl query;
        memset(&query, 0, sizeof query);
        query.id = control.id;
        // A control is set only if the driver knows it, has not disabled it and allows the value.
        // V4L2_EXPOSURE_AUTO is 0, so a camera whose exposure control starts at 1 is skipped.
        if (KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_QUERYCTRL, &query) != 0 ||
            (query.flags & V4L2_CTRL_FLAG_DISABLED) != 0 || control.value < query.minimum ||
            control.value > query.maximum) {
            continue;
        }
        struct v4l2_control set = {control.id, control.value};
        if (KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_S_CTRL, &set) == 0) {
            // control.text is the format string itself, so each text in the table must hold
            // exactly one %s, for the name.
            KEL_LOG_INFO(Category(), control.text, Name(cam->capturer));
        }
    }
}

// Sets the configuration's format, size and rate: first a mode of the
// device's own in that format, then (through the library) any mode of that
// size, converted. The raw branch only takes an exact match.
bool Configure(Camera *cam, struct v4l2_format *fmt) {
    KelVideoCapturer *c = cam->capturer;
    const KelVideoCapturerCapability cfg = KelVideoCapturerGetConfiguration(c);
    std::vector<KelUint32> outputs;
    std::vector<KelVideoV4l2Mode> modes;
    // The modes are listed again on the open descriptor because the capabilities keep just one
    // interval in nanoseconds, not the driver's ranges and fractions that PickRate needs.
    KelVideoV4l2ListModes(cam->ops, cam->fd, &outputs, &modes);
    // Pass 0 accepts only the device's own modes in the configured format. Pass 1 needs just the
    // size and the interval to match and asks the library for the configured format. Raw access
    // stops after pass 0, having no converter.
    for (int pass = 0; pass < (cam->raw ? 1 : 2); ++pass) {
        for (const KelVideoV4l2Mode &mode : modes) {
            if (mode.width != cfg.width || mode.height != cfg.height || mode.ranges.empty()) {
                continue;
            }
            if (pass == 0 && (mode.emulated || KelVideoV4l2FormatFromPixel(mode.pixelFormat) != cfg.mediaFormat)) {
                continue;
            }
            struct v4l2_fract rate;
            bool matched = false;
            for (const KelVideoV4l2Range &r : mode.ranges) {
                if (PickRate(r, cfg.frameInterval, &rate)) {
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                continue;
            }
            const KelUint32 pixel = pass == 0 ? mode.pixelFormat : KelVideoV4l2PixelFromFormat(cfg.mediaFormat);
            // Once a mode has matched, a failure here ends the search; later modes are not tried.
            // A pixel of 0 means the configured format has no V4L2 code.
            if (pixel == 0 || !SetFormat(cam, pixel, cfg.width, cfg.height, fmt)) {
                return false;
            }
            SetRate(cam, rate);
            return true;
        }
    }
    return false;
}

void ReadAspect(Camera *cam) {
    // Square pixels are the answer when the driver gives no usable ratio.
    cam->aspectNumerator = 1;
    cam->aspectDenominator = 1;
    struct v4l2_cropcap crop;
    memset(&crop, 0, sizeof crop);
    crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_CROPCAP, &crop) == 0 && crop.pixelaspect.numerator != 0 &&
        crop.pixelaspect.denominator != 0) {
        // V4L2 gives the pixel's height over its width.
        cam->aspectNumerator = static_cast<KelInt32>(crop.pixelaspect.denominator);
        cam->aspectDenominator = static_cast<KelInt32>(crop.pixelaspect.numerator);
    }
}

// Undoes a start in the kernel's order: stream off, unmap, free the
// buffers, close.
void Release(Camera *cam) {
    // Makes Release harmless on a camera that is closed or never opened, so a stop followed by a
    // destruct closes the device once.
    if (cam->fd < 0) {
        return;
    }
    if (cam->requested) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_STREAMOFF, &type);
        for (KelUint32 i = 0; i < cam->bufferCount; ++i) {
            cam->ops->munmap(cam->ops->context, cam->buffers[i].start, cam->buffers[i].length);
        }
        // The zeroed count asks for no buffers, which frees the ones held. The mappings have to be
        // gone first, since a driver may refuse to free buffers that are still mapped.
        struct v4l2_requestbuffers req;
        memset(&req, 0, sizeof req);
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_REQBUFS, &req);
    }
    cam->requested = false;
    cam->bufferCount = 0;
    cam->ops->close(cam->ops->context, cam->fd);
    cam->fd = -1;
}

// On failure it returns with whatever it has got so far; StartCamera then calls Release, which
// uses requested and bufferCount to undo exactly that much.
bool MapBuffers(Camera *cam) {
    struct v4l2_requestbuffers req;
    memset(&req, 0, sizeof req);
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) {
        if (errno == EBUSY) {
            LogHeldElsewhere(cam->capturer);
        } else {
            KEL_LOG_ERROR(Category(), "Unable to get buffers from video capturer %s (%s) (error %d)",
                          Name(cam->capturer), Id(cam->capturer), errno);
        }
        return false;
    }
    // Set as soon as the driver has granted buffers, before any is mapped, so that a failure in
    // the loop below still frees them.
    cam->requested = true;
    // The driver may grant fewer buffers than asked, or more. Those beyond kBufferCount are
    // neither mapped nor queued, so the driver never fills them.
    const KelUint32 count = req.count < kBufferCount ? req.count : kBufferCount;
    for (KelUint32 i = 0; i < count; ++i) {
        struct v4l2_buffer buf;
        memset(&buf, 0, sizeof buf);
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_QUERYBUF, &buf) != 0) {
            return false;
        }
        void *start = cam->ops->mmap(cam->ops->context, nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                                     cam->fd, buf.m.offset);
        if (start == MAP_FAILED) {
            return false;
        }
        cam->buffers[i] = {start, buf.length};
        cam->bufferCount = i + 1;
    }
    // All buffers are queued before streaming starts, so the driver has somewhere to put the first
    // frames.
    for (KelUint32 i = 0; i < cam->bufferCount; ++i) {
        struct v4l2_buffer buf;
        memset(&buf, 0, sizeof buf);
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_QBUF, &buf) != 0) {
            return false;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_STREAMON, &type) != 0) {
        KEL_LOG_ERROR(Category(), "Unable to start streaming from video capturer %s (%s) (error %d)",
                      Name(cam->capturer), Id(cam->capturer), errno);
        return false;
    }
    return true;
}

// Checks one filled buffer, wraps or converts it into a frame and hands it on. The caller keeps
// the buffer and requeues it afterwards, so the frame must be destructed before this returns: from
// then on the driver may overwrite the data.
void Deliver(Camera *cam, const struct v4l2_buffer &buf) {
    KelVideoCapturer *c = cam->capturer;
    if (buf.index >= cam->bufferCount) {
        return;
    }
    const KelUint8 *data = static_cast<const KelUint8 *>(cam->buffers[buf.index].start);
    const KelUint32 klass = PixelClass(cam->format);
    // Rows of luma, plus half as many of chroma for planar 4:2:0.
    const KelUint64 required = cam->compressed ? 1
                               : klass == 1    ? static_cast<KelUint64>(cam->stride) * cam->height * 3 / 2
                                               : static_cast<KelUint64>(cam->stride) * cam->height;
    if (buf.bytesused < required || buf.bytesused > cam->buffers[buf.index].length) {
        if (cam->shortFrames++ == 0) {
            KEL_LOG_WARNING(Category(), "Dropped a short frame from video capturer %s (%s): %u of %llu bytes", Name(c),
                            Id(c), buf.bytesused, static_cast<unsigned long long>(required));
        }
        return;
    }
    const KelTime monotonic = KelTimeGetCurrentMonotonicTime();
    const KelTime wall = KelTimeGetCurrentWallTime();
    KelTime elapsed = monotonic;
    KelTime stamp = wall;
    if ((buf.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
        elapsed = KelTimeSecs(buf.timestamp.tv_sec) + KelTimeUsecs(buf.timestamp.tv_usec);
        // Moves the wall clock back by the frame's age: if the driver stamped it at 100.000 s and
        // it is now 100.020 s, stamp is wall minus 20 ms. This needs
        // KelTimeGetCurrentMonotonicTime to count on the driver's monotonic clock. With other
        // timestamp types both times are those of delivery.
        stamp = wall + elapsed - monotonic;
    }
    KelVideoFrame frame;
    KelYuv420Image image;
    bool haveImage = false;
    bool built = false;
    // Rows without padding, and compressed data, go into the frame as they are. Testing klass for
    // 0 first also keeps the modulo below from dividing by zero.
    if (klass == 0 || cam->stride == klass * cam->width) {
        built = KelVideoFrameConstructFromStaticBuffer(&frame, data, buf.bytesused, cam->format,
                                                       static_cast<KelInt32>(cam->width),
                                                       static_cast<KelInt32>(cam->height), cam->aspectNumerator,
                                                       cam->aspectDenominator, elapsed, stamp, c->allocator) != nullptr;
    } else if (cam->stride % klass == 0) {
        // The converter takes the row length in pixels.
        haveImage = KelYuv420ImageConstructUsingMediaFormat(&image, cam->format, data,
                                                            static_cast<KelInt32>(cam->stride / klass),
                                                            static_cast<KelInt32>(cam->width),
                                                            static_cast<KelInt32>(cam->height), c->allocator,
                                                            c->allocator) != nullptr;
        built = haveImage && KelVideoFrameConstruct(&frame, &image, cam->aspectNumerator, cam->aspectDenominator,
                                                    elapsed, stamp, c->allocator) != nullptr;
    }
    if (built) {
        KelVideoFrameSetRotation(&frame, 0);
        KelVideoFrameSetMirrored(&frame, cam->mirrored);
        KelVideoCapturerAddFrame(c, &frame);
        KelVideoFrameDestruct(&frame);
    }
    // The image is destructed after the frame that was built from it, and also when building that
    // frame failed.
    if (haveImage) {
        KelYuv420ImageDestruct(&image);
    }
}

// On false, errno tells why and buf holds no buffer, so it must not be requeued.
bool Dequeue(Camera *cam, struct v4l2_buffer *buf) {
    memset(buf, 0, sizeof *buf);
    buf->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf->memory = V4L2_MEMORY_MMAP;
    return KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_DQBUF, buf) == 0;
}

void Requeue(Camera *cam, struct v4l2_buffer *buf) {
    KelPlatformV4l2Ioctl(cam->ops, cam->fd, VIDIOC_QBUF, buf);
}

// The capture thread: waits for a filled buffer, (dropping late frames)
// drains the queue to the newest, delivers it and gives it back.
KelInt32 CaptureThread(KelThread *, void *userData) {
    auto *cam = static_cast<Camera *>(userData);
    KelVideoCapturer *c = cam->capturer;
    while (cam->running.load()) {
        struct pollfd p = {cam->fd, POLLIN, 0};
        // The 100 ms timeout limits how long the thread can go without looking at running, and so
        // how long StopCamera waits in its join when no frames arrive.
        const int ready = cam->ops->poll(cam->ops->context, &p, 1, 100);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        struct v4l2_buffer buf;
        if (!Dequeue(cam, &buf)) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            KEL_LOG_ERROR(Category(), "Video capturer %s (%s) was lost (error %d)", Name(c), Id(c), errno);
            // Leaves a note that KelVideoV4l2TakeDeviceLost_ picks up. The thread only ends
            // itself; threadStarted stays true, so StopCamera still joins it and releases the
            // device.
            KelVideoV4l2NoteDeviceLost_();
            break;
        }
        if (cam->drop.load()) {
            struct v4l2_buffer newer;
            // Each newer buffer sends the older one back unseen. With buffers 0, 1 and 2 filled, 0
            // and 1 are requeued and 2 is delivered. When the loop ends buf is the one buffer
            // still held, and the Requeue below returns it.
            while (Dequeue(cam, &newer)) {
                Requeue(cam, &buf);
                buf = newer;
            }
        }
        Deliver(cam, buf);
        Requeue(cam, &buf);
    }
    return 0;
}

// The order matters: the format comes before the buffers, whose size depends on it, and everything
// the thread reads is set before the thread starts. Each failure after the open calls Release, so
// a failed start leaves the device closed.
bool StartCamera(Camera *cam) {
    KelVideoCapturer *c = cam->capturer;
    std::string path;
    if (!KelVideoV4l2FindNode(cam->ops, Id(c), Name(c), &path)) {
        KEL_LOG_ERROR(Category(), "Unable to find video capturer %s (%s)", Name(c), Id(c));
        return false;
    }
    cam->fd = OpenNode(cam, path.c_str());
    if (cam->fd < 0) {
        LogHeldElsewhere(c);
        return false;
    }
    cam->requested = false;
    cam->bufferCount = 0;
    cam->shortFrames = 0;
    if (!cam->raw) {
        EnableContinuousAuto(cam);
    }
    struct v4l2_format fmt;
    if (!Configure(cam, &fmt)) {
        Release(cam);
        return false;
    }
    cam->format = KelVideoV4l2FormatFromPixel(fmt.fmt.pix.pixelformat);
    cam->width = fmt.fmt.pix.width;
    cam->height = fmt.fmt.pix.height;
    cam->stride = fmt.fmt.pix.bytesperline;
    cam->compressed = PixelClass(cam->format) == 0;
    // Some drivers leave bytesperline at 0; the rows are then taken as unpadded. For compressed
    // formats the result stays 0, and Deliver does not use the stride for them.
    if (cam->stride == 0) {
        cam->stride = PixelClass(cam->format) * cam->width;
    }
    cam->mirrored = !cam->raw && KelVideoCapturerGetPosition(c) == 0;
    ReadAspect(cam);
    if (!MapBuffers(cam)) {
        Release(cam);
        return false;
    }
    // Set before the thread starts, because its loop would otherwise end on the first test.
    cam->running.store(true);
    if (KelThreadConstruct(&cam->thread, "KelVideoCapturer V4L2", KelThreadGetPriorityMax(), 0, CaptureThread, cam) ==
        nullptr) {
        cam->running.store(false);
        Release(cam);
        return false;
    }
    if (!KelThreadStart(&cam->thread)) {
        KelThreadDestruct(&cam->thread);
        cam->running.store(false);
        Release(cam);
        return false;
    }
    cam->threadStarted = true;
    KEL_LOG_INFO(Category(), "Video capturer %s (%s) started using %s", Name(c), Id(c), cam->ops->name);
    return true;
}

// The thread reads the descriptor and the mapped buffers, so it is joined before Release. Works on
// a camera that was never started or is already stopped, since both halves then find nothing to
// do.
void StopCamera(Camera *cam) {
    if (cam->threadStarted) {
        cam->running.store(false);
        KelThreadJoin(&cam->thread);
        KelThreadDestruct(&cam->thread);
        cam->threadStarted = false;
    }
    Release(cam);
}

Camera *Get(KelVideoCapturer *c) { return static_cast<Camera *>(c->implementation); }

}  // namespace

// Decides on the first call and returns the cached answer afterwards. Raw access is used when the
// environment variable asks for it, or when the operations from KelPlatformV4l2Get(false) do not
// emulate formats.
KelBool KelVideoV4l2UsesRawAccess(void) {
    std::lock_guard<std::mutex> lock(choiceMutex);
    if (!choiceMade) {
        const char *value = getenv("TALVO_VIDEO_FRAMEWORK");
        const bool asked = value != nullptr && strcasecmp(value, "QTKit") == 0;
        rawAccess = asked || !KelPlatformV4l2Get(false)->emulates;
        choiceMade = true;
        KEL_LOG_INFO(Category(), rawAccess ? "KelVideoCapturer using V4L2" : "KelVideoCapturer using libv4l2");
    }
    return rawAccess;
}

// Makes the next KelVideoV4l2UsesRawAccess read the environment again. Cameras already constructed
// keep the raw and ops they were given.
void KelVideoV4l2ResetChoice_(void) {
    std::lock_guard<std::mutex> lock(choiceMutex);
    choiceMade = false;
}

void KelVideoV4l2NoteDeviceLost_(void) { deviceLost.store(true); }
// Reads and clears in one step, so a loss is reported to one caller only; several losses before a
// call count as one.
bool KelVideoV4l2TakeDeviceLost_(void) { return deviceLost.exchange(false); }

KelBool KelVideoCapturerInitialize_(void) { return true; }
void KelVideoCapturerUninitialize_(void) {}

KelVideoCapturer *KelVideoCapturerConstruct_(KelVideoCapturer *capturer, void *) {
    auto *cam = static_cast<Camera *>(KelAllocatorAllocate(capturer->allocator, sizeof(Camera)));
    if (cam == nullptr) {
        return nullptr;
    }
    // The allocator returns raw memory, so the Camera with its atomics is constructed in place; it
    // therefore needs the explicit destructor call before each deallocation.
    new (cam) Camera();
    cam->capturer = capturer;
    // Late frames are dropped unless KelVideoCapturerDropLateFrames_ says otherwise.
    cam->drop.store(true);
    cam->raw = KelVideoV4l2UsesRawAccess();
    cam->ops = KelPlatformV4l2Get(cam->raw);
    // Must be negative before any Release: 0 is a valid descriptor, and the value-initialised
    // Camera would have it closed.
    cam->fd = -1;
    if (!FillCapabilities(cam)) {
        cam->~Camera();
        KelAllocatorDeallocate(capturer->allocator, cam, sizeof(Camera));
        return nullptr;
    }
    // Set only on success, so a failed construction leaves no pointer to the freed Camera.
    capturer->implementation = cam;
    return capturer;
}

KelVideoCapturer *KelVideoCapturerConstructWithStaticList_(KelVideoCapturer *capturer, void *implementation) {
    return KelVideoCapturerConstruct_(capturer, implementation);
}

// A Camera owns its descriptor, mappings and thread and points back to one capturer, so copying
// and assigning are refused.
KelBool KelVideoCapturerConstructCopy_(KelVideoCapturer *, KelVideoCapturer *) { return false; }
KelBool KelVideoCapturerAssign_(KelVideoCapturer *, KelVideoCapturer *) { return false; }

void KelVideoCapturerDestruct_(KelVideoCapturer *capturer) {
    Camera *cam = Get(capturer);
    if (cam == nullptr) {
        return;
    }
    // Stops a camera that is still running, so the thread is gone before the memory it uses is
    // freed.
    StopCamera(cam);
    capturer->implementation = nullptr;
    cam->~Camera();
    KelAllocatorDeallocate(capturer->allocator, cam, sizeof(Camera));
}

KelBool KelVideoCapturerStart_(KelVideoCapturer *capturer) {
    Camera *cam = Get(capturer);
    return cam != nullptr && StartCamera(cam);
}

KelBool KelVideoCapturerStop_(KelVideoCapturer *capturer) {
    Camera *cam = Get(capturer);
    if (cam == nullptr) {
        return false;
    }
    StopCamera(cam);
    return true;
}

// A camera another program holds fails its start instead.
KelBool KelVideoCapturerIsSuspended_(KelVideoCapturer *) { return false; }
KelBool KelVideoCapturerRegisterSuspendStateChange_(KelVideoCapturer *) { return true; }

KelBool KelVideoCapturerDropLateFrames_(KelVideoCapturer *capturer, KelBool drop) {
    Camera *cam = Get(capturer);
    if (cam != nullptr) {
        // Atomic, so it may be called while the camera runs; the thread reads it again for each
        // buffer it takes.
        cam->drop.store(drop);
    }
    return true;
}

// There is no property sheet; the two launch calls do nothing and still report success.
KelBool KelVideoCapturerHasPropertySheet_(KelVideoCapturer *) { return false; }
KelBool KelVideoCapturerLaunchPropertySheet_(KelVideoCapturer *) { return true; }
KelBool KelVideoCapturerLaunchPropertySheetDialog_(KelVideoCapturer *) { return true; }
