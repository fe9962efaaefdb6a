/*
 * Picks the camera capture option that best suits a pixel budget and works out the rates, periods
 * and sizes that follow. The chooser scores the options in list order, each into a temporary
 * candidate, and keeps the lexicographically largest score. Apart from the monitor readings and
 * the logs, the rest is integer arithmetic on the arguments. No result is remembered between
 * calls, so the caller keeps the choice and asks again when a limit changes.
 */
#include "Kel/AppFramework/KelAppCapturerCamera.h"

#include <algorithm>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"

namespace {

KelInt CameraCategory() { return KelAppFrameworkGetLogCategory(); }

struct FormatText {
    char text[5];
};

FormatText TextOf(KelMediaFormat format) {
    FormatText t;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character; a byte outside printable ASCII becomes '?', so
        // an odd code still logs as four characters.
        const char c = static_cast<char>(format >> (8 * i) & 0xFF);
        t.text[i] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    t.text[4] = '\0';
    return t;
}

bool FormatSupported(KelMediaFormat format, KelBool mjpeg) {
    static const KelMediaFormat supported[] = {
        kelMediaFormat_I420, kelMediaFormat_NV21, kelMediaFormat_BYR1, kelMediaFormat_YU12, kelMediaFormat_NV12,
        kelMediaFormat_BYR2, kelMediaFormat_YUY2, kelMediaFormat_RGBA, kelMediaFormat_BGRA, kelMediaFormat_HDYC,
        kelMediaFormat_24BG, kelMediaFormat_YUYV, kelMediaFormat_UYVY, kelMediaFormat_420f, kelMediaFormat_yuvs,
        kelMediaFormat_420v, kelMediaFormat_2vuy,
    };
    if (std::find(std::begin(supported), std::end(supported), format) != std::end(supported)) {
        return true;
    }
    return format == (mjpeg ? kelMediaFormat_MJPG : kelMediaFormat_ARGB);
}

// The planned rate when the budget does not allow the camera's.
KelUint32 ReducedRate(KelUint64 cpuMax) {
    // Steps down to a fixed rate: 29 gives 15, 30 gives 30. Below 10 the answer is 5 even when
    // cpuMax is 3, so the scorer still has to thin the frames out.
    return cpuMax < 10 ? 5 : cpuMax < 15 ? 10 : cpuMax < 30 ? 15 : cpuMax < 60 ? 30 : 60;
}

void TwoDecimals(KelUint64 value, KelUint64 unit, KelUint32 *whole, KelUint32 *hundredths) {
    *whole = static_cast<KelUint32>(value / unit);
    *hundredths = static_cast<KelUint32>(value * 100 / unit % 100);
}

}  // namespace

KelBool KelAppCapturerScoreCameraOption_(const KelVideoCapturerCapability *option,
                                         const KelAppCapturerCameraLimits *limits, KelAppCapturerCameraChoice *choice,
                                         KelAppCapturerCameraScore *score) {
    const KelMediaFormat format = KelVideoCapturerCapabilityGetPreferredMediaFormat(option);
    const FormatText name = TextOf(format);
    if (!FormatSupported(format, limits->mjpeg)) {
        KEL_LOG_INFO(CameraCategory(), "Camera option: %s. Format not supported.", name.text);
        return false;
    }
    const KelInt64 interval = KelVideoCapturerCapabilityGetMinFrameInterval(option);
    // The interval is in nanoseconds: 33333333 gives 30. An interval longer than a second also
    // comes out as 0 and is refused below.
    const KelUint64 f = interval > 0 ? static_cast<KelUint64>(1000000000 / interval) : 0;
    if (f == 0) {
        KEL_LOG_INFO(CameraCategory(), "Camera option: Frame rate = 0. Ignoring.");
        return false;
    }
    const KelUint64 w = KelVideoCapturerCapabilityGetWidth(option);
    const KelUint64 h = KelVideoCapturerCapabilityGetHeight(option);
    const KelUint64 aw = limits->aspectWidth;
    const KelUint64 ah = limits->aspectHeight;
    KelUint64 cw = w;
    KelUint64 ch = h;
    // Cross-multiplying compares the shapes without a division. For 16:9, 640x480 gives 5760
    // against 7680, so the height is cut to 9 * 640 / 16 = 360. The cut side is rounded down to
    // even, and a zero aspect side ends in an area of 0, which is refused.
    if (ah * w >= aw * h) {
        cw = ah != 0 ? aw * h / ah & ~KelUint64{1} : 0;
    } else {
        ch = aw != 0 ? ah * w / aw & ~KelUint64{1} : 0;
    }
    const KelUint64 area = cw * ch;
    const KelUint64 cpuMax = area != 0 ? limits->budget / area : 0;
    if (area == 0 || cpuMax == 0) {
        KEL_LOG_INFO(CameraCategory(), "Camera option: %s, %ux%u at %u FPS. Not supported.", name.text,
                     static_cast<KelUint>(w), static_cast<KelUint>(h), static_cast<KelUint>(f));
        return false;
    }
    const KelUint64 cropPct = area * 100 / (w * h);
    KelUint64 r = f;
    if (cpuMax < f) {
        if (limits->strict) {
            return false;
        }
        r = ReducedRate(cpuMax);
    }
    const KelUint64 m = std::min<KelUint64>(cpuMax, 300);
    // Encodes one frame in so many, with a divisor that tolerates one frame over m. With cpuMax 3,
    // r is 5, the divisor (5 + 3 - 2) / 3 = 2 and e = 2. m cannot be 0, since a cpuMax of 0 has
    // returned above.
    const KelUint64 e = r / std::max<KelUint64>(1, (r + m - 2) / m);
    if (e == f) {
        KEL_LOG_INFO(CameraCategory(), "Camera option: %s, %ux%u at %u FPS --> Crop to %ux%u.", name.text,
                     static_cast<KelUint>(w), static_cast<KelUint>(h), static_cast<KelUint>(f),
                     static_cast<KelUint>(cw), static_cast<KelUint>(ch));
    } else {
        KEL_LOG_INFO(CameraCategory(),
                     "Camera option: %s, %ux%u at %u FPS --> Crop to %ux%u. Reduce to %u FPS (due to CPU with max "
                     "encode of %u FPS).",
                     name.text, static_cast<KelUint>(w), static_cast<KelUint>(h), static_cast<KelUint>(f),
                     static_cast<KelUint>(cw), static_cast<KelUint>(ch), static_cast<KelUint>(e),
                     static_cast<KelUint>(std::min<KelUint64>(cpuMax, 0xFFFFFFFFu)));
    }

    KelInt cls;
    KelUint64 first;
    KelUint64 second;
    // The class outranks size and rate, and also decides which of those two is compared first.
    // 640x360 at 30 is class 4 and so beats 1280x720 at 15, which is class 3, provided both keep
    // more than 64% of the picture.
    if (e < limits->minCaptureRate) {
        cls = -1, first = e, second = area;
    } else if (area < 57600) {
        cls = 0, first = area, second = e;
    } else if (e < 15) {
        cls = 1, first = e, second = area;
    } else if (area < 230400) {
        cls = 2, first = area, second = e;
    } else if (e <= 24) {
        cls = 3, first = e, second = area;
    } else {
        cls = 4, first = area, second = e;
    }
    const auto clampInt = [](KelUint64 v) { return static_cast<KelInt>(std::min<KelUint64>(v, 0x7FFFFFFF)); };
    score->values[0] = cropPct > 64 ? 1 : 0;
    score->values[1] = cls;
    score->values[2] = clampInt(first);
    score->values[3] = clampInt(second);
    // The format counts only between options equal in crop group, class, size and rate.
    score->values[4] = format == kelMediaFormat_I420 ? 2 : format == kelMediaFormat_MJPG ? 0 : 1;
    score->values[5] = clampInt(cropPct);
    KEL_LOG_DEBUG(CameraCategory(), "Score = {%d, %d, %d, %d, %d, %d}", score->values[0], score->values[1],
                  score->values[2], score->values[3], score->values[4], score->values[5]);

    // Constructed after the last early return, so a false result leaves the caller nothing to
    // destruct; after true the capability in choice is the caller's.
    KelVideoCapturerCapabilityConstructCopy(&choice->capability, option);
    choice->captureWidth = static_cast<KelUint32>(w);
    choice->captureHeight = static_cast<KelUint32>(h);
    choice->cameraFrameRate = static_cast<KelUint32>(std::min<KelUint64>(f, 0xFFFFFFFFu));
    choice->format = format;
    choice->encodeWidth = static_cast<KelUint32>(cw);
    choice->encodeHeight = static_cast<KelUint32>(ch);
    choice->captureRate = static_cast<KelUint32>(std::min<KelUint64>(r, 0xFFFFFFFFu));
    choice->cpuMaxRate = static_cast<KelUint32>(std::min<KelUint64>(cpuMax, 0xFFFFFFFFu));
    choice->encodeRate = static_cast<KelUint32>(std::min<KelUint64>(e, 0xFFFFFFFFu));
    return true;
}

KelBool KelAppCapturerChooseCameraOption_(const KelVector_KelVideoCapturerCapability *options,
                                          const KelAppCapturerCameraLimits *limits,
                                          KelAppCapturerCameraChoice *choice) {
    KelBool found = false;
    KelAppCapturerCameraScore best{};
    for (KelSizeT i = 0; i < KelVectorSize(options); ++i) {
        KelAppCapturerCameraChoice candidate;
        KelAppCapturerCameraScore score;
        if (!KelAppCapturerScoreCameraOption_(KelVectorAtConst(options, i), limits, &candidate, &score)) {
            continue;
        }
        // Testing found first matters: best starts as all zeros, and a lone option of class -1
        // that keeps 64% or less would lose to it.
        if (!found || std::lexicographical_compare(std::begin(best.values), std::end(best.values),
                                                   std::begin(score.values), std::end(score.values))) {
            if (found) {
                KelVideoCapturerCapabilityDestruct(&choice->capability);
            }
            *choice = candidate;
            best = score;
            found = true;
        } else {
            // Only a loser is destructed here; a winner's capability now lives on in *choice.
            KelVideoCapturerCapabilityDestruct(&candidate.capability);
        }
    }
    return found;
}

KelUint64 KelAppCapturerCpuPixelBudget_(const KelResourceMonitor *monitor) {
    if (monitor == nullptr) {
        return 0xFFFFFFFFu;
    }
    // The division comes first and drops any remainder under 100: 50 percent of 1000050 gives
    // 500000.
    return KelUint64{KelResourceMonitorGetEncodingCpuPct(monitor)} * (KelResourceMonitorGetEncodingRate(monitor) / 100);
}

void KelAppCapturerLogCpuPixelBudget_(KelUint64 budget) {
    const KelUint64 units[] = {6912000, 15552000, 27648000, 62208000};
    KelUint32 whole[4], hundredths[4];
    for (int i = 0; i < 4; ++i) {
        TwoDecimals(budget, units[i], &whole[i], &hundredths[i]);
    }
    KEL_LOG_INFO(CameraCategory(),
                 "CPU based maximum video encoding is limited to %u.%02u 360p@30 = %u.%02u 540p@30 = %u.%02u 720p@30 "
                 "= %u.%02u 1080p@30 (%llu pix/sec)",
                 whole[0], hundredths[0], whole[1], hundredths[1], whole[2], hundredths[2], whole[3], hundredths[3],
                 static_cast<unsigned long long>(budget));
}

KelUint64 KelAppCapturerCameraBudget_(KelUint64 maxPixelRate, KelUint64 cpuPixelBudget, KelBool cpuVideoLimit) {
    return cpuVideoLimit ? std::min(maxPixelRate, cpuPixelBudget) : maxPixelRate;
}

KelUint32 KelAppCapturerEncodePeriod_(KelUint32 captureRate, KelUint32 encodeRate) {
    if (encodeRate == 0) {
        return 1;
    }
    // Rounds up, but forgives one frame of excess: 30 captured at 15 encoded gives 2, and 31 still
    // gives 2 instead of 3.
    return std::max<KelUint32>(1, (captureRate + encodeRate - 2) / encodeRate);
}

KelUint32 KelAppCapturerPreviewPeriod_(KelUint32 captureRate, KelUint32 encodePeriod, KelUint32 maxPreviewRate) {
    const KelUint64 shown = KelUint64{encodePeriod} * std::max<KelUint32>(maxPreviewRate, 1);
    // The preview period is a multiple of the encode period, because only frames picked for
    // encoding are scaled and shown. Capture 30, encode period 2 and at most 10 shown give 49 / 20
    // = 2 steps, a period of 4.
    const KelUint64 steps = (captureRate + shown - 1) / shown;
    return static_cast<KelUint32>(std::max<KelUint64>(1, encodePeriod * steps));
}

KelUint32 KelAppCapturerLimitedEncodeRate_(KelUint32 captureRate, KelUint32 cpuMaxRate, KelUint32 maxEncodeRate) {
    const KelUint32 d = std::min(cpuMaxRate, maxEncodeRate);
    if (d == 0) {
        return 0;
    }
    // The result is a whole fraction of the capture rate, not the limit itself: 30 limited to 20
    // gives 30 / 2 = 15.
    return captureRate / std::max<KelUint32>(1, (captureRate + d - 2) / d);
}

KelUint32 KelAppCapturerVideoBitRate_(KelUint32 encodeWidth, KelUint32 encodeHeight, KelUint32 maxBitRate) {
    const KelUint64 p = KelUint64{encodeWidth} * encodeHeight;
    KelUint64 rate;
    // The three lower formulas meet at their borders: 200000 pixels give 650000 and 570000 give
    // 1390000 by either neighbour. 1280x720 gives 307200 + 1200000 = 1507200.
    if (p > 2000000) {
        rate = p / 2 + 2000000;
    } else if (p > 570000) {
        rate = p / 3 + 1200000;
    } else if (p > 200000) {
        rate = 2 * p + 250000;
    } else {
        rate = 9 * p / 4 + 200000;
    }
    return static_cast<KelUint32>(std::min<KelUint64>(rate, maxBitRate));
}

KelUint32 KelAppCapturerCroppedDimension_(KelUint32 up, KelUint32 down, KelUint32 x) {
    if (up == 0 || down == 0) {
        KEL_LOG_ERROR(CameraCategory(), "Invalid paramaters used to crop video: up = %d & down = %d",
                      static_cast<int>(up), static_cast<int>(down));
        return x;
    }
    // Dividing before multiplying keeps the result even at the cost of a remainder: 100 by 1/3
    // gives 50 / 3 = 16, then 32.
    return static_cast<KelUint32>(KelUint64{up} * (x / 2 / down) * 2);
}
