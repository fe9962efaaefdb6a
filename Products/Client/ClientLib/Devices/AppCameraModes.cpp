/*
 * Turns the modes a camera offers into a list of candidates for one preference, with limit
 * settings beside it. BuildCameraCapabilities drops the modes it cannot use, sorts the rest,
 * removes duplicates, then passes them to ModesRoom or ModesDesktop, which filter by size and
 * rate. The order matters: the rate arithmetic needs positive intervals, and duplicate removal
 * needs the sort. Nothing is kept between calls; the results go into the caller's vector and
 * settings.
 */
#include "Products/Client/ClientLib/Devices/AppCameraModes.h"

#include <string.h>

#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Devices/DeviceDetail.h"

namespace {

using Mode = KelVideoCapturerCapability;

constexpr KelInt64 kModesSecond = 1000000000;

KelInt ModesLog() { return DeviceSelectionLogCategory(); }

struct ModesName {
    KelUint32 value;
    const char *name;
};
// Also the list of accepted preferences. A value added here without a case in ModesRoom or
// ModesDesktop takes the default case there.
constexpr ModesName kModesNames[] = {
    {0, "Best Quality"}, {1, "Best Frame-rate"}, {2, "Best resolution"}, {3, "Limited Bandwidth"},
    {4, "360p30"},       {10, "450p30"},         {11, "720p15"},         {12, "720p30"},
    {20, "1080p30"},     {22, "360p15"},         {50, "SVGA"},           {51, "VGA"},
    {52, "SubHD"},       {53, "HD"},             {54, "HD1080"},
};

// Whole frames per second, rounded down: an interval of 33333333 gives 30, but 33333334 gives 29.
// An interval longer than a second gives 0. Zero intervals must be gone by now;
// BuildCameraCapabilities drops them.
KelInt64 ModesRate(const Mode *m) { return kModesSecond / m->frameInterval; }

// The format as four printable characters (the first in the lowest byte).
void ModesFourCc(KelMediaFormat f, char *out) {
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((f >> (8 * i)) & 0xFF);
        out[i] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    out[4] = '\0';
}

bool ModesAdd(KelVector_KelVideoCapturerCapability *out, const Mode *m, KelInt64 targetRate) {
    Mode copy = *m;
    // A mode slower than one frame per second has rate 0, which must not become a divisor, so it
    // keeps its interval. A matching rate also keeps the exact reported interval; otherwise a
    // target of 15 gives 66666666.
    if (targetRate > 0 && targetRate != ModesRate(m)) {
        copy.frameInterval = kModesSecond / targetRate;
    }
    return KelVectorPushBack(out, &copy);
}

void ModesRoom(const char *name, const KelVector_KelVideoCapturerCapability *modes, KelUint32 preference,
               KelVector_KelVideoCapturerCapability *out, AppCameraModeSettings_ *settings) {
    settings->cpuVideoLimit = false;
    char fourcc[5];
    const bool decklink = KelStrCaseCmp(name, "Decklink Video Capture") == 0;
    const bool talvo = KelStrCaseCmp(name, "Talvo Capture Source") == 0;
    if (decklink || talvo) {
        // The match below is exact: preference 54 wants 1920x1080, at 30 from the first device and
        // 60 from the second, and other preferences want 1280x720 at 60. Without a match the list
        // stays empty, because this branch returns before the fallbacks.
        const KelUint32 w = preference == 54 ? 1920 : 1280;
        const KelUint32 h = preference == 54 ? 1080 : 720;
        const KelInt64 r = preference == 54 && decklink ? 30 : 60;
        for (const Mode *m = modes->begin; m != modes->end; ++m) {
            if (m->width == w && m->height == h && ModesRate(m) == r) {
                ModesFourCc(m->mediaFormat, fourcc);
                KEL_LOG_INFO(ModesLog(),
                             decklink ? "Found Black Magic or equivalent capture device, configuring it to %s "
                                        "%u(w)x%u(h)x%u(fps)."
                                      : "Found Talvo Capture or equivalent capture device, configuring it to %s "
                                        "%u(w)x%u(h)x%u(fps).",
                             fourcc, w, h, static_cast<unsigned>(r));
                KelVectorPushBack(out, m);
            }
        }
        return;
    }
    if (KelStrCaseCmp(name, "AJA Capture Filter") == 0) {
        // Added without consulting the reported modes, so this candidate exists even when there
        // are none. The interval is 16666666, which ModesRate reads back as 60.
        Mode m{kelMediaFormat_YUY2, 1280, 720, kModesSecond / 60};
        KelVectorPushBack(out, &m);
        return;
    }
    KEL_LOG_INFO(ModesLog(), "User selected video mode: %s", VideoModeName(preference));
    for (const Mode *m = modes->begin; m != modes->end; ++m) {
        const KelInt64 r = ModesRate(m);
        KelInt64 t = r < 60 ? r : 60;
        bool ok = false;
        switch (preference) {
        case 51: ok = m->width == 640; t = std::min<KelInt64>(t, 30); break;
        case 52: ok = m->width >= 960 && m->width <= 1279; t = std::min<KelInt64>(t, 30); break;
        case 53: ok = m->width == 1280 && m->height == 720 && r > 14; break;
        // The rate test keeps the fixed target of 15 from raising a slower mode: 60 becomes 15,
        // while a mode at 10 is left out.
        case 54: ok = m->width == 1920 && m->height == 1080 && r > 14; t = 15; break;
        default: ok = m->width == 800; t = std::min<KelInt64>(t, 30); break;
        }
        if (!ok) {
            KEL_LOG_INFO(ModesLog(), "Candidate configuration of %u(w)x%u(h) will be omitted", m->width, m->height);
            continue;
        }
        if (r != t) {
            KEL_LOG_INFO(ModesLog(), "Lowered frame-rate for candidate configuration of %u(w)x%u(h) from %d to %d",
                         m->width, m->height, static_cast<int>(r), static_cast<int>(t));
        }
        ModesAdd(out, m, t);
    }
    // Preference 53 first steps down to widths 960 to 1279; after that, an empty list falls back
    // to width 640 for any preference. Both steps add modes as reported, without the caps above,
    // so 60 stays 60.
    if (KelVectorEmpty(out) && preference == 53) {
        for (const Mode *m = modes->begin; m != modes->end; ++m) {
            if (m->width >= 960 && m->width <= 1279) {
                KelVectorPushBack(out, m);
            }
        }
    }
    if (KelVectorEmpty(out)) {
        for (const Mode *m = modes->begin; m != modes->end; ++m) {
            if (m->width == 640) {
                KelVectorPushBack(out, m);
            }
        }
    }
}

void ModesDesktop(const char *name, const KelVector_KelVideoCapturerCapability *modes, KelUint32 preference,
                  KelUint32 maxWidth, KelUint32 maxHeight, KelVector_KelVideoCapturerCapability *out,
                  AppCameraModeSettings_ *settings) {
    // Of the accepted preferences, 1 alone sets a minimum rate. Values 0 to 3 turn both limits on,
    // 4 just the bandwidth one, and 10 and above neither.
    settings->minCaptureRate = preference == 1 ? 30 : 0;
    settings->cpuVideoLimit = preference < 10 && preference != 4;
    settings->bwVideoLimit = preference < 10;
    KEL_LOG_INFO(ModesLog(), "User selected video mode: %s", VideoModeName(preference));
    char fourcc[5];
    // Both maximums must be non-zero to count. They then replace the preference as the filter, no
    // rate is lowered, and the list stays empty when nothing fits, because this branch returns
    // before the fallback.
    if (maxWidth != 0 && maxHeight != 0) {
        KEL_LOG_INFO(ModesLog(), "Configured resolution limits %dx%d in registry", static_cast<int>(maxWidth),
                     static_cast<int>(maxHeight));
        for (const Mode *m = modes->begin; m != modes->end; ++m) {
            if (m->width <= maxWidth && m->height <= maxHeight) {
                KelVectorPushBack(out, m);
            } else {
                KEL_LOG_INFO(ModesLog(), "Found configuration of %u(w)x%u(h), will omit from candidate configurations.",
                             m->width, m->height);
            }
        }
        return;
    }
    const bool logitech = strstr(name, "Logitech") != nullptr && (strstr(name, "9000") != nullptr ||
                                                                 strstr(name, "905") != nullptr);
    const bool ordinary = strstr(name, "Decklink Video Capture") == nullptr && strcmp(name, "Talvo Capture Source") != 0;
    KelUint32 smallest = 0xFFFFFFFFu;
    for (const Mode *m = modes->begin; m != modes->end; ++m) {
        const KelUint32 w = m->width;
        const KelInt64 r = ModesRate(m);
        // Taken before the filter so that refused modes count too; the fallback at the end needs
        // this width.
        smallest = std::min(smallest, w);
        KelInt64 t = r;
        bool ok = false;
        switch (preference) {
        case 3: ok = w <= 352; break;
        case 4:
            ok = w <= 640;
            // Only a width of exactly 640 is capped: 640 at 60 becomes 30, while 320 at 60 stays
            // at 60.
            t = w == 640 && r > 30 ? 30 : r;
            break;
        case 10: ok = w <= 800; break;
        case 11: ok = w <= 1280; break;
        case 12: ok = w <= 1280 && (r < 60 || ordinary); break;
        case 20: ok = w <= 1920 && (r < 60 || ordinary); break;
        case 22:
            ok = w <= 640;
            t = w == 640 && r > 15 ? 15 : r;
            break;
        // Preferences 0 to 2 and 50 to 54 all land here, although 51 to 54 have cases of their own
        // in ModesRoom.
        default: ok = w <= (logitech ? 640u : 960u); break;
        }
        if (!ok) {
            KEL_LOG_INFO(ModesLog(), "Camera configuration of %4u(w) x %4u(h) is omitted based on selected video mode",
                         w, m->height);
            continue;
        }
        if (t != r) {
            KEL_LOG_INFO(ModesLog(),
                         "Frame-rate for camera configuration of %4u(w) x %4u(h) lowered from %d to %d based on "
                         "selected video mode",
                         w, m->height, static_cast<int>(r), static_cast<int>(t));
        }
        ModesFourCc(m->mediaFormat, fourcc);
        KEL_LOG_INFO(ModesLog(), "Camera configuration added %4u(w) x %4u(h) %u(FPS) %s", w, m->height,
                     static_cast<unsigned>(t), fourcc);
        ModesAdd(out, m, t);
    }
    if (!KelVectorEmpty(out)) {
        return;
    }
    // Every mode was refused, so those of the narrowest width are offered anyway. With preference
    // 3 and a camera whose narrowest width is 640, its 640 modes are added here.
    for (const Mode *m = modes->begin; m != modes->end; ++m) {
        if (m->width != smallest) {
            continue;
        }
        Mode copy = *m;
        // The new interval is a second divided by 15, rounded down, so 640 at 30 is offered at 15.
        // Narrower modes and those at 15 or below keep their interval.
        if (smallest >= 640 && ModesRate(m) > 15) {
            copy.frameInterval = 66666666;
        }
        ModesFourCc(m->mediaFormat, fourcc);
        KEL_LOG_INFO(ModesLog(), "Camera configuration added %4u(w) x %4u(h) %u(FPS) %s despite user preferences",
                     copy.width, copy.height, static_cast<unsigned>(ModesRate(&copy)), fourcc);
        KelVectorPushBack(out, &copy);
    }
}

}  // namespace

const char *VideoModeName(KelUint32 preference) {
    for (const ModesName &n : kModesNames) {
        if (n.value == preference) {
            return n.name;
        }
    }
    return "Unknown";
}

// A value is valid exactly when the table names it, so no table entry may itself be called
// Unknown.
KelBool AppVideoModeIsValidPreference(KelUint32 preference) { return strcmp(VideoModeName(preference), "Unknown") != 0; }

// A higher rank is preferred, and 0 marks an unlisted format, whose modes BuildCameraCapabilities
// drops. The codes are case-sensitive.
KelUint32 AppVideoModeGetMediaFormatRank(KelMediaFormat format) {
    static constexpr KelMediaFormat kYuv[] = {
        KelMediaFormatFourCC_("NV21"), KelMediaFormatFourCC_("YU12"), KelMediaFormatFourCC_("NV12"),
        KelMediaFormatFourCC_("YUY2"), KelMediaFormatFourCC_("yuv2"), KelMediaFormatFourCC_("HDYC"),
        KelMediaFormatFourCC_("YUYV"), KelMediaFormatFourCC_("UYVY"), KelMediaFormatFourCC_("yuvs"),
        KelMediaFormatFourCC_("yuvu"), KelMediaFormatFourCC_("420v"), KelMediaFormatFourCC_("2vuy")};
    static constexpr KelMediaFormat kOther[] = {KelMediaFormatFourCC_("raw "), KelMediaFormatFourCC_("BYR1"),
                                                KelMediaFormatFourCC_("BYR2"), KelMediaFormatFourCC_("RGBA"),
                                                KelMediaFormatFourCC_("BGRA"), KelMediaFormatFourCC_("ARGB"),
                                                KelMediaFormatFourCC_("24BG"), KelMediaFormatFourCC_("420f")};
    if (format == kelMediaFormat_I420) {
        return 3;
    }
    if (std::find(std::begin(kYuv), std::end(kYuv), format) != std::end(kYuv)) {
        return 2;
    }
    return std::find(std::begin(kOther), std::end(kOther), format) != std::end(kOther) ? 1 : 0;
}

// Sorts by width, then height, then the longer interval, so slower modes come first. The
// better-ranked format leads within a tie, and since duplicate removal keeps the first of a run,
// I420 wins over NV12 at the same size and interval.
KelBool AppVideoModeLess(const KelVideoCapturerCapability *a, const KelVideoCapturerCapability *b) {
    if (a->width != b->width) {
        return a->width < b->width;
    }
    if (a->height != b->height) {
        return a->height < b->height;
    }
    if (a->frameInterval != b->frameInterval) {
        return a->frameInterval > b->frameInterval;
    }
    return AppVideoModeGetMediaFormatRank(a->mediaFormat) > AppVideoModeGetMediaFormatRank(b->mediaFormat);
}

// Modes that differ only in format count as duplicates. The fields compared here must stay the
// leading sort keys of AppVideoModeLess, or equal modes would not end up adjacent. Intervals must
// match exactly: 33333333 and 33333334 both survive.
KelBool AppVideoModeEqual(const KelVideoCapturerCapability *a, const KelVideoCapturerCapability *b) {
    return a->width == b->width && a->height == b->height && a->frameInterval == b->frameInterval;
}

KelBool BuildCameraCapabilities(const char *cameraName, const KelVector_KelVideoCapturerCapability *modes,
                                KelUint32 preference, KelBool roomSystem, KelUint32 maxWidth, KelUint32 maxHeight,
                                KelVector_KelVideoCapturerCapability *candidates, AppCameraModeSettings_ *settings) {
    if (modes == nullptr || candidates == nullptr || settings == nullptr) {
        return false;
    }
    *settings = AppCameraModeSettings_{0, true, true};
    // This happens before modes is read, so the two must not be the same vector.
    KelVectorClear(candidates);
    if (!AppVideoModeIsValidPreference(preference)) {
        KEL_LOG_INFO(ModesLog(), "Changing unknown user video preferece (%d) to %s", static_cast<int>(preference),
                     VideoModeName(1));
        preference = 1;
    }
    KelVector_KelVideoCapturerCapability kept;
    KelVectorConstructDefault(&kept, KelVectorGetAllocator(candidates));
    for (const Mode *m = modes->begin; m != modes->end; ++m) {
        if (AppVideoModeGetMediaFormatRank(m->mediaFormat) == 0) {
            continue;
        }
        // A mode without a discrete frame interval has no frame rate to
        // divide by; it is left out.
        if (m->frameInterval <= 0) {
            KEL_LOG_INFO(ModesLog(), "Camera configuration of %u(w) x %u(h) has no frame interval and is omitted",
                         m->width, m->height);
            continue;
        }
        KelVectorPushBack(&kept, m);
    }
    // For modes that tie even in format rank, the stable sort keeps the camera's order, so the one
    // reported first survives.
    std::stable_sort(kept.begin, kept.end, [](const Mode &a, const Mode &b) { return AppVideoModeLess(&a, &b); });
    Mode *last = std::unique(kept.begin, kept.end, [](const Mode &a, const Mode &b) { return AppVideoModeEqual(&a, &b); });
    KelVectorEraseRange(&kept, last, kept.end);
    const char *name = cameraName != nullptr ? cameraName : "";
    KEL_LOG_INFO(ModesLog(), "Camera Name: |%s|", name);
    if (roomSystem) {
        ModesRoom(name, &kept, preference, candidates, settings);
    } else {
        ModesDesktop(name, &kept, preference, maxWidth, maxHeight, candidates, settings);
    }
    // Both branches come back to this point; a return added after the construction would need this
    // call too.
    KelVectorDestruct(&kept);
    // True says that the required pointers were given; the candidate list can still be empty.
    return true;
}
