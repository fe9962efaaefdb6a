/*
 * Decides how many remote streams the renderer can decode and what size, pixel rate and bandwidth
 * it asks for in each dynamic window. The setters and the periodic check change the user, CPU and
 * bandwidth pixel rates; from these come a decode limit, a count of viewable streams, a
 * participant limit and the selected-list size. A second path fills the show entries step by step
 * and compares them with the stored ones before sending. All state sits under one lock that is
 * taken again in nested calls, and a requested list size leaves only when the outermost hold ends.
 */
#include "Kel/AppFramework/KelAppRendererResources.h"

#include <algorithm>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"

namespace {

KelInt ResourceCategory() { return KelAppFrameworkGetLogCategory(); }

constexpr KelInt64 kResourceSecond = 1000000000;
// Costs of one stream in pixels per second when CPU is not the limit. The conservative cost is 80
// % of the actual one (1310000 × 0.8 = 1048000), so it yields an equal or higher stream count for
// the same limit.
constexpr KelUint32 kActualStreamCost = 1310000;
constexpr KelUint32 kConservativeStreamCost = 1048000;
// Serves both as the ceiling for values clamped to 32 bits and as the not-yet-set mark of the
// decode limit, the viewable streams and the participant limit. As a mark it exceeds real counts,
// so the first computed count registers as a change.
constexpr KelUint32 kResourceNone = 0xFFFFFFFFu;

const char *ReasonName(KelUint32 reason) {
    return reason == kelAppLimitReasonCpu ? "CPU" : reason == kelAppLimitReasonBandwidth ? "Bandwidth" : "User";
}

KelUint32 ResourceClamp32(KelUint64 v) { return v > kResourceNone ? kResourceNone : static_cast<KelUint32>(v); }
// Rounds up, so a partly covered stream still counts: 3500000 / 1310000 gives 3. The sum is formed
// in 64 bits and cannot wrap for the 32-bit rates passed here; a zero divisor gives 0.
KelUint32 ResourceCeilDiv(KelUint64 a, KelUint64 b) { return b == 0 ? 0 : ResourceClamp32((a + b - 1) / b); }
KelUint32 RateUnits(KelUint32 rate, KelUint32 unit) { return rate / unit; }
KelUint32 RateHundredths(KelUint32 rate, KelUint32 unit) {
    return static_cast<KelUint32>(KelUint64{rate % unit} * 100 / unit);
}

bool ResourceAttached(const KelAppRendererResources *res) {
    return res->hooks.attached != nullptr && res->hooks.attached(res->hooks.user);
}

KelUint32 ResourceWindowsInUse(const KelAppRendererResources *res) {
    return res->hooks.windowsInUse != nullptr ? res->hooks.windowsInUse(res->hooks.user) : 0;
}

// Runs the application's callback with the resource lock held, so the callback must not wait for
// another thread that needs this lock.
void ResourceRenderInfo(KelAppRendererResources *res, KelUint32 kind, KelUint32 limit, KelUint32 reason) {
    if (res->hooks.renderInfo != nullptr) {
        const KelAppRendererParticipantLimitParams params{limit, reason};
        res->hooks.renderInfo(res->hooks.user, kind, &params);
    }
}

void ResourcesUpdate(KelAppRendererResources *res, KelUint32 mask) {
    KEL_LOG_INFO(ResourceCategory(), "Calling Renderer update");
    if (res->hooks.update != nullptr) {
        res->hooks.update(res->hooks.user, mask);
    }
}

// Preferences fall as the index rises, so entry 0 gets the highest one and the last entry 0. Only
// the preference flag is set; the later steps add a flag for each value they fill in.
KelShowParameters FreshShowEntry(KelUint32 index) {
    KelShowParameters e;
    KelShowParametersConstruct(&e);
    e.flags = KEL_SHOWPARAMETERS_PREFERENCE;
    e.preference = kelAppShowEntries - 1 - index;
    return e;
}

// The limit is the smaller of the viewable streams and the configured maximum. CPU is named only
// when its rate is strictly below both others, bandwidth when it is at most the CPU rate and
// strictly below the user rate; otherwise the reason stays User. The application hears of a
// changed number only: a new reason with the same limit is logged and not reported.
void UpdateParticipantLimit(KelAppRendererResources *res) {
    KelUint32 limit = res->maxParticipants;
    KelUint32 reason = kelAppLimitReasonUser;
    if (res->viewableStreams < res->maxParticipants) {
        limit = res->viewableStreams;
        if (res->cpuPixelRate < res->bandwidthPixelRate && res->cpuPixelRate < res->userPixelRate) {
            reason = kelAppLimitReasonCpu;
        } else if (res->bandwidthPixelRate <= res->cpuPixelRate && res->bandwidthPixelRate < res->userPixelRate) {
            reason = kelAppLimitReasonBandwidth;
        }
    }
    if (limit == res->participantLimit) {
        KEL_LOG_INFO(ResourceCategory(), "No change in max participant limit %u. (%s limit)", limit,
                     ReasonName(reason));
        return;
    }
    res->participantLimit = limit;
    KEL_LOG_INFO(ResourceCategory(), "Current participant limit is set to %u. (%s limit)", limit, ReasonName(reason));
    ResourceRenderInfo(res, kelAppRendererInfoParticipantLimit, limit, reason);
    KEL_LOG_INFO(ResourceCategory(), "Send update to application Limit = %u and reason = %u", limit, reason);
}

// The viewable streams for a decode limit; true when the limits changed.
bool UpdateDecodeStreamCount(KelAppRendererResources *res, KelUint32 limit, KelUint32 reason, KelUint32 actualCost,
                             KelUint32 conservativeCost, bool force) {
    // The floor keeps the limit at one conservative stream even when audio has used up the whole
    // rate. It is applied before the comparison, so different rates below the floor count as the
    // same limit.
    limit = std::max(limit, conservativeCost);
    if (limit == res->decodeLimit && !force) {
        KEL_LOG_INFO(ResourceCategory(), "No change in max video decode limit = %u pix/sec. (%s limit)", limit,
                     ReasonName(reason));
        return false;
    }
    res->decodeLimit = limit;
    KEL_LOG_INFO(ResourceCategory(), "Decode limit = %u pix/sec. (%s limit)", limit, ReasonName(reason));
    const KelUint32 actual = std::max<KelUint32>(1, ResourceCeilDiv(limit, actualCost));
    const KelUint32 conservative = std::max<KelUint32>(1, ResourceCeilDiv(limit, conservativeCost));
    const KelUint32 old = res->viewableStreams;
    KelUint32 count;
    // Small counts use the conservative cost so that the number does not flicker. With a limit of
    // 3500000, actual is 3 and conservative 4: an old count of 2 rises to 4, and on the next
    // forced pass an old count of 4 fails the first two tests and gets min(4, 4) = 4 again. Above
    // three actual streams the actual count is used directly.
    if (old < conservative && old <= 3 && actual <= 3) {
        count = std::min<KelUint32>(conservative, 4);
        if (conservative > 4) {
            KEL_LOG_INFO(ResourceCategory(),
                         "Increasing number of viewable participants to max (%u) based conservative calculation. "
                         "Actual = %u & Conservative = %u",
                         count, actual, conservative);
        } else {
            KEL_LOG_INFO(ResourceCategory(),
                         "Increasing number of viewable participants to %u based conservative calculation. Actual = %u",
                         count, actual);
        }
    } else if (actual >= old || actual > 3) {
        count = actual;
    } else {
        count = std::min<KelUint32>(conservative, 4);
        KEL_LOG_INFO(ResourceCategory(),
                     "Setting the number of viewable participants to %u using conservative calculation. Actual = %u, "
                     "Conservative = %u, & old = %u",
                     count, actual, conservative, old);
    }
    if (count != old) {
        KEL_LOG_INFO(ResourceCategory(),
                     "Decoding capacity is limited by %s to %u.%02u 360p@30 = %u.%02u 540p@30 = %u.%02u 720p@30 = "
                     "%u.%02u 1080p@30 (%u pix/sec). New viewable decode streams count = %u and previous = %u ",
                     ReasonName(reason), RateUnits(limit, kelAppPixelRate360p30), RateHundredths(limit, kelAppPixelRate360p30),
                     RateUnits(limit, kelAppPixelRate540p30), RateHundredths(limit, kelAppPixelRate540p30),
                     RateUnits(limit, kelAppPixelRate720p30), RateHundredths(limit, kelAppPixelRate720p30),
                     RateUnits(limit, kelAppPixelRate1080p30), RateHundredths(limit, kelAppPixelRate1080p30), limit, count,
                     old);
        ResourceRenderInfo(res, kelAppRendererInfoViewableStreams, count, reason);
        KEL_LOG_INFO(ResourceCategory(), "Sending update to application - Limit = %u and reason = %u", count, reason);
        // Must be stored before the participant limit is worked out, since that reads the field.
        res->viewableStreams = count;
        UpdateParticipantLimit(res);
    } else {
        KEL_LOG_INFO(ResourceCategory(), "No change in max viewable participant limit = %u. (%s limit)", count,
                     ReasonName(reason));
    }
    // True means that the limit was new or forced, not that the stream count moved; callers who
    // care about the count compare it themselves.
    return true;
}

// A zero in one of the five values makes the entry invalid, and one invalid entry holds back the
// whole list in IsShowParamModified.
bool ShowValid(const KelShowParameters &e) {
    return e.windowWidth != 0 && e.windowHeight != 0 && e.frameRate != 0 && e.pixelRate != 0 && e.bandwidth != 0;
}

// Flags, preference and the temporal/spatial trade-off are left out of the comparison. A changed
// trade-off therefore needs its own mark, temporalPreferenceChanged, to get sent.
bool SameShowValues(const KelShowParameters &a, const KelShowParameters &b) {
    return a.windowWidth == b.windowWidth && a.windowHeight == b.windowHeight && a.frameRate == b.frameRate &&
           a.pixelRate == b.pixelRate && a.bandwidth == b.bandwidth;
}

// |old − new| is under 10 % of their mean.
bool ShowBelowThreshold(KelUint64 oldValue, KelUint64 newValue) {
    // Two zeros count as unchanged, which also avoids dividing by zero. The quotient is truncated:
    // 100 against 110 gives 2000 / 210 = 9 and stays below, 100 against 111 gives 2200 / 211 = 10
    // and does not.
    const KelUint64 sum = oldValue + newValue;
    if (sum == 0) {
        return true;
    }
    const KelUint64 diff = oldValue > newValue ? oldValue - newValue : newValue - oldValue;
    return diff * 200 / sum < 10;
}

#define KEL_SHOW_FMT "%4u x %4u, %2u fps, %u pixel rate, %u bps"
// Expands to the five arguments that KEL_SHOW_FMT consumes, in its order, so the two must change
// together. The argument is evaluated five times and should have no side effects.
#define KEL_SHOW_ARGS(e) (e).windowWidth, (e).windowHeight, (e).frameRate, (e).pixelRate, (e).bandwidth

// Step 1: the dynamic windows' sizes; returns the windows in use.
KelUint32 AllocateWindows(KelAppRendererResources *res) {
    KelAppRendererWindowSize windows[kelAppMaxTiles] = {};
    KelUint32 n = 0;
    if (res->hooks.allocateWindows != nullptr) {
        // The hook may return fewer windows than there is room for; the clamp keeps the loop
        // inside the array. The renderer's hook takes the video lock here, inside the resource
        // lock, and that order must not be reversed.
        n = std::min(res->hooks.allocateWindows(res->hooks.user, windows, kelAppMaxTiles), kelAppMaxTiles);
    }
    KEL_LOG_INFO(ResourceCategory(), "Selected participants requested = %u", n);
    // Keeps the count before it is cut to the number of show entries. Both the probe and the show
    // hook are given this larger figure.
    res->requestedDynamicWindows = n;
    KelUint32 groups = 0;
    for (KelUint32 i = 0; i < n; ++i) {
        // A group starts wherever the rank differs from the window before. Ranks 0, 1, 1 make two
        // groups and mark the windows as unequal; 0, 0, 0 make one and the pixel rate is split
        // evenly.
        if (i == 0 || windows[i].rank != windows[i - 1].rank) {
            ++groups;
        }
        if (i >= kelAppShowEntries) {
            KEL_LOG_INFO(ResourceCategory(), "Participant index is too big %u", i);
            continue;
        }
        KelUint32 w = windows[i].width, h = windows[i].height;
        KEL_LOG_INFO(ResourceCategory(), "The window size at index = %u,  %u X %u Pixel Scale = %d", i, w, h, 1);
        // A window without area would make its entry invalid and so block the entire list; a small
        // 16:9 size stands in. This comes before the safe-mode halving, which turns the substitute
        // into 120 × 67.
        if (w == 0 || h == 0) {
            KEL_LOG_WARNING(ResourceCategory(), "Invalid window size at index = %u, H = %u, W = %u", i, h, w);
            w = 240;
            h = 135;
        }
        if (res->safeMode) {
            w /= 2;
            h /= 2;
        }
        KelShowParameters &e = res->show[i];
        // Starting from a fresh entry drops the rates and flags of the last pass. Pixel rate and
        // bandwidth are therefore unset until the next two steps have run.
        e = FreshShowEntry(i);
        e.flags |= KEL_SHOWPARAMETERS_WINDOWSIZE | KEL_SHOWPARAMETERS_FRAMERATE;
        e.windowWidth = w;
        e.windowHeight = h;
        e.frameRate = 30;
    }
    res->unequalDynamicWindows = groups > 1;
    return std::min(n, kelAppShowEntries);
}

// Step 2.
void CalcPixelRate(KelAppRendererResources *res, KelUint32 n) {
    if (n == 0) {
        return;
    }
    KelShowParameters *show = res->show;
    // Every window gets the same highest rate, so the CPU budget plays no part here and the
    // bandwidth step that follows divides its total evenly.
    if (res->useDefaultPixelRate) {
        for (KelUint32 i = 0; i < n; ++i) {
            show[i].pixelRate = kResourceNone;
            show[i].flags |= KEL_SHOWPARAMETERS_PIXELRATE;
        }
        return;
    }
    const KelUint64 p = res->cpuPixelRate;
    KEL_LOG_INFO(ResourceCategory(), "Allocate pixel rate %u pixels/sec for %u windows. CPU = %u pixels/sec",
                 res->cpuPixelRate, n, res->cpuPixelRate);
    KelUint64 first = p / n, others = p / n;
    if (res->unequalDynamicWindows && n >= 2) {
        const KelUint64 area0 = KelUint64{show[0].windowWidth} * show[0].windowHeight;
        const KelUint64 area1 = KelUint64{show[1].windowWidth} * show[1].windowHeight;
        if (area0 == 0) {
            KEL_LOG_WARNING(ResourceCategory(), "Invalid window size at index 0 %u x %u - setting equal pixelrate %u",
                            show[0].windowWidth, show[0].windowHeight, ResourceClamp32(p / n));
        } else if (area1 == 0) {
            KEL_LOG_WARNING(ResourceCategory(), "Invalid window size at index 1 %u x %u - setting equal pixelrate %u",
                            show[1].windowWidth, show[1].windowHeight, ResourceClamp32(p / n));
        } else {
            // The first window weighs r shares and each other window one, n + r - 1 shares in all,
            // with r the whole-number area ratio capped at 4. With p = 80000000, n = 5 and r = 4
            // there are 8 shares: the first window gets 40000000 and the other four 10000000 each.
            const KelUint64 r = std::min<KelUint64>(area0 / area1, 4);
            first = p * r / (n + r - 1);
            others = p / (n + r - 1);
        }
    }
    for (KelUint32 i = 0; i < n; ++i) {
        KelUint64 rate = i == 0 ? first : others;
        // The cap applies after the split; what it cuts from a window is not handed to the others.
        if (!res->highEnd) {
            rate = std::min<KelUint64>(rate, kelAppPixelRate1080p30);
        }
        show[i].pixelRate = ResourceClamp32(rate);
        show[i].flags |= KEL_SHOWPARAMETERS_PIXELRATE;
    }
}

// Step 3.
void CalcBandwidthForEachWindow(KelAppRendererResources *res, KelUint32 n) {
    // The code counts ten pixels per second for each bit per second, hence the division by 10. The
    // tighter of the user's limit and the averaged link is shared out, less what audio already
    // takes.
    const KelUint32 total = std::min(res->userPixelRate / 10, res->averageRecvBandwidth);
    KEL_LOG_INFO(ResourceCategory(),
                 "Allocate bandwidth %u bps less %u audio for %u windows. User = %u bps Avg Bw = %u bps", total,
                 res->audioRecvBitRate, n, res->userPixelRate / 10, res->averageRecvBandwidth);
    KelUint64 sum = 0;
    for (KelUint32 i = 0; i < n; ++i) {
        sum += res->show[i].pixelRate;
    }
    for (KelUint32 i = 0; i < n; ++i) {
        KelUint64 bits = 0;
        if (res->audioRecvBitRate < total && sum != 0) {
            const KelUint64 video = total - res->audioRecvBitRate;
            // Splits the video bits in proportion to the pixel rates, rounded to the nearest bit.
            // With 2064000 bps in total and 64000 of audio, 2000000 remain; pixel rates of
            // 40000000 and four times 10000000 give 1000000 and four times 250000.
            bits = (video * res->show[i].pixelRate + sum / 2) / sum;  // at most video: no overflow past 2^64
        }
        // The minimum is applied to each window after the split, so the entries together can ask
        // for more than the total. It is also what a window gets when audio uses up the whole
        // total.
        res->show[i].bandwidth = std::max(ResourceClamp32(bits), res->minSourceBandwidth);
        res->show[i].flags |= KEL_SHOWPARAMETERS_BANDWIDTH;
    }
}

// Step 6: whether the entries are to be sent.
bool IsShowParamModified(KelAppRendererResources *res, KelUint32 n, bool force) {
    KelShowParameters *show = res->show;
    KelShowParameters *last = res->lastSent;
    bool invalid = false;
    bool send = false;
    bool stored = false;
    // On the first pass after construction or after leaving there is nothing to compare with, so
    // the entries are simply stored as the reference. They go out only if the caller forces it or
    // the temporal preference has changed.
    if (!res->showSent) {
        for (KelUint32 i = 0; i < n; ++i) {
            if (ShowValid(show[i])) {
                KEL_LOG_INFO(ResourceCategory(), "Participant %u show paramaters set to: " KEL_SHOW_FMT, i,
                             KEL_SHOW_ARGS(show[i]));
            } else {
                invalid = true;
                KEL_LOG_WARNING(ResourceCategory(), "Participant %u has invalid show paramaters: " KEL_SHOW_FMT, i,
                                KEL_SHOW_ARGS(show[i]));
            }
            last[i] = show[i];
        }
        res->showSent = true;
        stored = true;
        send = force;
    } else if (force) {
        // A forced pass sends even when nothing differs. An invalid new entry does not replace the
        // stored one, so later passes still compare with usable values.
        for (KelUint32 i = 0; i < n; ++i) {
            if (SameShowValues(show[i], last[i])) {
                KEL_LOG_INFO(ResourceCategory(), "Participant %u show paramaters remain unchanged: " KEL_SHOW_FMT, i,
                             KEL_SHOW_ARGS(show[i]));
            } else if (ShowValid(show[i])) {
                KEL_LOG_INFO(ResourceCategory(), "Participant %u: " KEL_SHOW_FMT " is modified to " KEL_SHOW_FMT, i,
                             KEL_SHOW_ARGS(last[i]), KEL_SHOW_ARGS(show[i]));
                last[i] = show[i];
            } else {
                invalid = true;
                KEL_LOG_WARNING(ResourceCategory(),
                                "Participant %u: %4u x %4u, %2u fps, %u pixel rate %u bps is retained as new " KEL_SHOW_FMT
                                " is invalid",
                                i, KEL_SHOW_ARGS(last[i]), KEL_SHOW_ARGS(show[i]));
            }
        }
        stored = send = true;
    } else {
        const KelUint32 avg = res->averageRecvBandwidth;
        const KelUint32 gap = avg > res->showBaseline ? avg - res->showBaseline : res->showBaseline - avg;
        // A move of 50000 bps or more from the baseline counts as a change for all windows at
        // once, and the thresholds per window are skipped. The baseline moves only when entries
        // are stored, so slow drift adds up until it crosses this mark.
        if (gap >= 50000) {
            KEL_LOG_INFO(ResourceCategory(),
                         "Show param will be sent to router due to change in average recv bw. Previous = %u and new = %u",
                         res->showBaseline, avg);
            for (KelUint32 i = 0; i < n; ++i) {
                if (ShowValid(show[i])) {
                    KEL_LOG_INFO(ResourceCategory(),
                                 "Participant %u show param: old is (" KEL_SHOW_FMT ") and new is(" KEL_SHOW_FMT ")", i,
                                 KEL_SHOW_ARGS(last[i]), KEL_SHOW_ARGS(show[i]));
                    last[i] = show[i];
                } else {
                    invalid = true;
                    KEL_LOG_WARNING(ResourceCategory(),
                                    "Participant %u show param: old is (" KEL_SHOW_FMT ") retained as new (" KEL_SHOW_FMT
                                    ") is invalid",
                                    i, KEL_SHOW_ARGS(last[i]), KEL_SHOW_ARGS(show[i]));
                }
            }
            stored = send = true;
        } else {
            for (KelUint32 i = 0; i < n; ++i) {
                const KelShowParameters &o = last[i];
                KelShowParameters &e = show[i];
                if (!ShowValid(e)) {
                    invalid = true;
                }
                const bool below =
                    ShowBelowThreshold(KelUint64{o.windowWidth} * o.windowHeight * o.frameRate,
                                   KelUint64{e.windowWidth} * e.windowHeight * e.frameRate) &&
                    ShowBelowThreshold(o.pixelRate, e.pixelRate) && ShowBelowThreshold(o.bandwidth, e.bandwidth);
                if (below) {
                    KEL_LOG_INFO(ResourceCategory(),
                                 "Participant %u show params are below threshold and kept unchanged: " KEL_SHOW_FMT, i,
                                 KEL_SHOW_ARGS(o));
                    // Puts the stored values back into the entry, so that small changes are not
                    // sent along when another window triggers a send. Since the comparison is with
                    // the stored values and not with the previous pass, repeated small steps in
                    // one direction still cross the threshold in the end.
                    e.windowWidth = o.windowWidth;
                    e.windowHeight = o.windowHeight;
                    e.frameRate = o.frameRate;
                    e.pixelRate = o.pixelRate;
                    e.bandwidth = o.bandwidth;
                } else {
                    KEL_LOG_INFO(ResourceCategory(),
                                 "Participant %u show param change is above threshold: " KEL_SHOW_FMT
                                 " is modified to " KEL_SHOW_FMT,
                                 i, KEL_SHOW_ARGS(o), KEL_SHOW_ARGS(e));
                    last[i] = e;
                    stored = send = true;
                }
            }
        }
    }
    if (stored) {
        res->showBaseline = res->averageRecvBandwidth;
    }
    if (res->temporalPreferenceChanged) {
        res->temporalPreferenceChanged = false;
        send = true;
    }
    if (send && invalid) {
        KEL_LOG_WARNING(ResourceCategory(), "Invalid show param found. Show will not be sent to router.");
        return false;
    }
    return send;
}

}  // namespace

// Returns null with nothing left to destroy when the mutex or the condition cannot be made. The
// hooks are copied, but their user object must already be usable: the first limit calculation at
// the end changes the viewable streams and so calls renderInfo before this function returns.
KelAppRendererResources *KelAppRendererResourcesConstruct(KelAppRendererResources *res, KelUint32 maxParticipants,
                                                          KelUint32 cpuPixelRate, KelUint32 processors,
                                                          KelUint32 score, const KelAppRendererResourceHooks *hooks) {
    if (KelMutexConstruct(&res->lock) == nullptr) {
        return nullptr;
    }
    if (KelConditionConstruct(&res->sent, &res->lock) == nullptr) {
        KelMutexDestruct(&res->lock);
        return nullptr;
    }
    res->lockDepth = 0;
    res->listSize = 0;
    res->listSizePending = false;
    res->listSizeSending = false;
    res->listSizeSender = std::thread::id{};
    res->hooks = hooks != nullptr ? *hooks : KelAppRendererResourceHooks{};
    res->userPixelRate = 1000000000;
    res->cpuPixelRate = cpuPixelRate;
    res->bandwidthPixelRate = 1000000000;
    res->cpuPixelRatePerStream = 3456000;
    res->decodeLimit = kResourceNone;
    res->maxParticipants = std::min<KelUint32>(maxParticipants, 16);
    res->viewableStreams = kResourceNone;
    res->participantLimit = kResourceNone;
    res->minSourceBandwidth = 50000;
    res->averageRecvBandwidth = kelAppUnknownBandwidth;
    res->maxRecvBandwidth = kelAppUnknownBandwidth;
    res->audioRecvBitRate = 0;
    res->showBaseline = kelAppUnknownBandwidth;
    res->lastAverage = 0;
    res->lastCheck = 0;
    res->averaged = false;
    res->showSent = false;
    for (KelUint32 i = 0; i < kelAppShowEntries; ++i) {
        res->show[i] = FreshShowEntry(i);
        KelShowParametersConstruct(&res->lastSent[i]);
    }
    res->requestedDynamicWindows = 0;
    res->temporalPreferenceChanged = false;
    res->temporalPreference = 0;
    res->safeMode = false;
    res->unequalDynamicWindows = false;
    res->highEnd = false;
    res->useDefaultPixelRate = false;
    res->pinnedCount = 0;
    res->dockedShareCount = 0;
    res->cpuMonitoringDisabled = false;
    res->rxMonitoringDisabled = false;
    KelAppCpuResourceManagerConstruct(&res->cpu, processors, score);
    // Must come last, as it reads the rates, costs and limits set above. The unset marks in
    // decodeLimit and viewableStreams make it produce real first values without force.
    KelAppRendererResourcesUpdateDecodeLimits(res, false);
    return res;
}

// The condition was built on the mutex, so it goes first.
void KelAppRendererResourcesDestruct(KelAppRendererResources *res) {
    KelConditionDestruct(&res->sent);
    KelMutexDestruct(&res->lock);
}

// The depth is changed only while the mutex is held. It tells the outermost hold from nested ones,
// since functions here call each other with the lock already taken; code that takes the bare mutex
// leaves the count alone and triggers no send.
void KelAppRendererResourcesLock(KelAppRendererResources *res) {
    KelMutexLock(&res->lock);
    ++res->lockDepth;
}

void KelAppRendererResourcesUnlock(KelAppRendererResources *res) {
    // A nested release never sends, and neither does a thread that finds another one already
    // sending: it leaves its size for that thread's loop to pick up.
    if (--res->lockDepth != 0 || !res->listSizePending || res->listSizeSending) {
        KelMutexUnlock(&res->lock);
        return;
    }
    // The last hold: this thread sends until no newer size waits. A size
    // asked meanwhile (here, from the router's own report, or by another
    // thread) only replaces the waiting one, so the router is left with the
    // latest and sizes never cross.
    res->listSizeSending = true;
    res->listSizeSender = std::this_thread::get_id();
    while (res->listSizePending) {
        const KelUint32 n = res->listSize;
        // Cleared before the lock is left, so that a size asked during the send sets it again and
        // the loop makes another round. If 5 is being sent while 4 and then 3 are asked for, the
        // next round sends 3 and 4 is never sent.
        res->listSizePending = false;
        auto *send = res->hooks.sendSelectedListSize;
        void *user = res->hooks.user;
        // The send runs without the lock because the renderer's hook takes it itself and the
        // router may report back from inside the call.
        KelMutexUnlock(&res->lock);
        if (send != nullptr) {
            send(user, n);
        }
        KelMutexLock(&res->lock);
    }
    res->listSizeSending = false;
    res->listSizeSender = std::thread::id{};
    KelConditionNotifyAll(&res->sent);
    KelMutexUnlock(&res->lock);
}

// Lets a caller, such as a detach, wait until no other thread is inside the send hook. The lock
// must be held exactly once, because the depth is set to 0 for the wait and back to 1 afterwards.
// A thread that is itself sending returns at once, as it would otherwise wait for its own send to
// end.
void KelAppRendererResourcesWaitForSend_(KelAppRendererResources *res) {
    KEL_ASSERT(res->lockDepth == 1);
    while (res->listSizeSending && res->listSizeSender != std::this_thread::get_id()) {
        // Others take the lock while this thread waits: its hold is not theirs.
        res->lockDepth = 0;
        KelConditionWait(&res->sent);
        res->lockDepth = 1;
    }
}

void KelAppRendererResourcesSetMaxParticipants(KelAppRendererResources *res, KelUint32 count) {
    KelAppRendererResourcesLocker locker(res);
    count = std::min<KelUint32>(count, 16);
    if (count == res->maxParticipants) {
        return;
    }
    res->maxParticipants = count;
    // Has to come before the list size is asked for, which is derived from participantLimit. The
    // size itself leaves when the locker at the top releases the last hold.
    UpdateParticipantLimit(res);
    if (ResourceAttached(res)) {
        KelAppRendererResourcesSetSelectedParticipantListSize(res);
    }
}

void KelAppRendererResourcesSetMaxDecodeRate(KelAppRendererResources *res, KelUint32 pixelRate) {
    KelAppRendererResourcesLocker locker(res);
    if (pixelRate == res->userPixelRate) {
        return;
    }
    KEL_LOG_INFO(ResourceCategory(), "User pixel rate is changed in callback to %u from %u", pixelRate,
                 res->userPixelRate);
    res->userPixelRate = pixelRate;
    // Without the apply flag a new decode limit is applied even if the stream count stays the
    // same, since the user rate also bounds the bandwidth of the show entries.
    KelAppRendererResourcesUpdateDecodeLimitsAndApply(res, false, false);
}

void KelAppRendererResourcesSetDecodeRate_(KelAppRendererResources *res, KelUint32 pixelRate) {
    KelAppRendererResourcesLocker locker(res);
    if (pixelRate == res->cpuPixelRate) {
        return;
    }
    KEL_LOG_INFO(ResourceCategory(), "CPU pixel rate is changed in callback to %u from %u", pixelRate,
                 res->cpuPixelRate);
    res->cpuPixelRate = pixelRate;
    KEL_LOG_INFO(ResourceCategory(), "CPU based maximum video decoding is limited to %u.%02u 720p@30 (%u pix/sec)",
                 RateUnits(pixelRate, kelAppPixelRate720p30), RateHundredths(pixelRate, kelAppPixelRate720p30), pixelRate);
    KelAppRendererResourcesUpdateDecodeLimitsAndApply(res, true, false);
}

// The session is given the bit rate even when it equals the stored one; only the limits are
// skipped then. The rate overwrites userPixelRate, the same field SetMaxDecodeRate writes, so the
// later of the two calls wins. Ten pixels per bit can exceed 32 bits: 500000000 bps is clamped to
// 4294967295.
void KelAppRendererResourcesResetReceiveBandwidth(KelAppRendererResources *res, KelUint32 bitRate) {
    KelAppRendererResourcesLocker locker(res);
    if (res->hooks.setMaxReceiveBandwidth != nullptr) {
        res->hooks.setMaxReceiveBandwidth(res->hooks.user, bitRate);
    }
    if (bitRate == res->maxRecvBandwidth) {
        return;
    }
    res->maxRecvBandwidth = bitRate;
    const KelUint32 pixelRate = ResourceClamp32(KelUint64{bitRate} * 10);
    KEL_LOG_INFO(ResourceCategory(), "User pixel rate is changed in user bandwidth callback to %u from %u", pixelRate,
                 res->userPixelRate);
    res->userPixelRate = pixelRate;
    KelAppRendererResourcesUpdateDecodeLimitsAndApply(res, true, false);
}

// Sets what one decoded stream is taken to cost the CPU: the more the machine encodes, the dearer
// a stream and the fewer fit. A 720p encode with both shares gives 6912000 × 13 / 10 = 8985600,
// then × 11 / 10 = 9884160. With limited bandwidth the encode rate is ignored and 3456000 is the
// base.
void KelAppRendererResourcesRecalculateCpuPixelRatePerStream(KelAppRendererResources *res, KelUint32 encodePixelRate,
                                                             KelBool limitedBandwidth, KelBool screenShare,
                                                             KelBool appShare) {
    KelAppRendererResourcesLocker locker(res);
    KelUint64 rate = 3456000;
    if (!limitedBandwidth) {
        rate = encodePixelRate >= kelAppPixelRate1080p30  ? 13824000
               : encodePixelRate >= kelAppPixelRate720p30 ? 6912000
               : encodePixelRate >= kelAppPixelRate360p30 ? 3456000
                                                          : 2764800;
    }
    if (screenShare) {
        rate = rate * 13 / 10;
    }
    if (appShare) {
        rate = rate * 11 / 10;
    }
    if (rate == res->cpuPixelRatePerStream) {
        return;
    }
    KEL_LOG_INFO(ResourceCategory(),
                 "Cpu pixel rate per stream is changed to %u from %u. Encode = %u, Screen Share = %u, appShare = %u, "
                 "limited Bw = %u",
                 ResourceClamp32(rate), res->cpuPixelRatePerStream, encodePixelRate, KelUint32{screenShare},
                 KelUint32{appShare}, KelUint32{limitedBandwidth});
    res->cpuPixelRatePerStream = ResourceClamp32(rate);
    // Forced because the cost alone has changed: the decode limit may be the same number as
    // before, and the calculation would otherwise stop there without recounting the streams.
    KelAppRendererResourcesUpdateDecodeLimitsAndApply(res, true, true);
}

void KelAppRendererResourcesControlResourceMonitoring(KelAppRendererResources *res, KelBool cpuDisabled,
                                                      KelBool rxDisabled) {
    KelAppRendererResourcesLocker locker(res);
    if (cpuDisabled != res->cpuMonitoringDisabled) {
        res->cpuMonitoringDisabled = cpuDisabled;
        KEL_LOG_INFO(ResourceCategory(), "Resource monitoring for CPU is modified to %d", int{cpuDisabled});
    }
    if (rxDisabled != res->rxMonitoringDisabled) {
        res->rxMonitoringDisabled = rxDisabled;
        KEL_LOG_INFO(ResourceCategory(), "Resource monitoring for RX BW is modified to %d", int{rxDisabled});
    }
}

void KelAppRendererResourcesSetMinimumRemoteSourceBw(KelAppRendererResources *res, KelUint32 bitRate) {
    KelAppRendererResourcesLocker locker(res);
    res->minSourceBandwidth = bitRate;
    KEL_LOG_INFO(ResourceCategory(), "Minimum Show BW set to %d bps", static_cast<int>(bitRate));
}

void KelAppRendererResourcesSetTemporalSpatialPreference(KelAppRendererResources *res, KelUint32 preference) {
    KelAppRendererResourcesLocker locker(res);
    // The mark stays set until the next show calculation consumes it and asks for a send, because
    // the trade-off is not among the values compared there.
    if (preference != res->temporalPreference) {
        res->temporalPreferenceChanged = true;
    }
    res->temporalPreference = preference;
    KEL_LOG_INFO(ResourceCategory(), preference == 0 ? "Configured for spatial preferred scalling"
                                                     : "Configured for temporal preferred scalling");
}

void KelAppRendererResourcesEnableSafeMode_(KelAppRendererResources *res, KelBool on) {
    KelAppRendererResourcesLocker locker(res);
    if (on == res->safeMode) {
        return;
    }
    res->safeMode = on;
    // Safe mode halves width and height, a quarter of the pixels, but only when the entries are
    // sized again; hence the update.
    ResourcesUpdate(res, kelAppRendererUpdateResources);
}

void KelAppRendererResourcesSetHighEndSystem_(KelAppRendererResources *res, KelBool on) {
    KelAppRendererResourcesLocker locker(res);
    res->highEnd = on;
    KelAppRendererResourcesOnReceiveBandwidthChange(res, true);
}

void KelAppRendererResourcesSetUseDefaultPixelRate_(KelAppRendererResources *res, KelBool on) {
    KelAppRendererResourcesLocker locker(res);
    // Only stored; it takes effect when the show entries are next calculated.
    res->useDefaultPixelRate = on;
}

void KelAppRendererResourcesRefreshDecodeStreams(KelAppRendererResources *res) {
    KelAppRendererResourcesSetSelectedParticipantListSize(res);
}

KelUint32 KelAppRendererResourcesSetCpuResourceManagerConfiguration(
    KelAppRendererResources *res, const KelAppCpuResourceManagerConfiguration *config) {
    KelAppRendererResourcesLocker locker(res);
    return KelAppCpuResourceManagerSetConfiguration(&res->cpu, config);
}

void KelAppRendererResourcesSetResourceManagerCurrentCpuUsage(KelAppRendererResources *res, KelUint32 percent) {
    KelAppRendererResourcesLocker locker(res);
    KelAppCpuResourceManagerSetCurrentUsage(&res->cpu, percent);
}

// Picks the limiting rate by the streams each allows, after taking off audio at ten pixels per
// bit. With a CPU rate of 40000000, a user rate of 1000000000, no audio and a stream cost of
// 3456000, the conservative cost is 2764800: the CPU allows 15 streams against 955 for the user
// and becomes the limit. UpdateDecodeStreamCount then counts 12 at the full cost.
KelBool KelAppRendererResourcesUpdateDecodeLimits(KelAppRendererResources *res, KelBool force) {
    KelAppRendererResourcesLocker locker(res);
    const KelUint64 audio = KelUint64{res->audioRecvBitRate} * 10;
    auto available = [audio](KelUint32 rate) { return rate > audio ? KelUint32(rate - audio) : 0u; };
    const KelUint32 u = available(res->userPixelRate);
    const KelUint32 c = available(res->cpuPixelRate);
    const KelUint32 b = available(res->bandwidthPixelRate);
    const KelUint32 userStreams = ResourceCeilDiv(u, kConservativeStreamCost);
    const KelUint32 s = res->cpuPixelRatePerStream;
    const KelUint32 sConservative = static_cast<KelUint32>(KelUint64{s} * 80 / 100);
    KelUint32 limit = u;
    KelUint32 reason = kelAppLimitReasonUser;
    KelUint32 cpuStreams = 0;
    if (c < u) {
        cpuStreams = ResourceCeilDiv(c, sConservative);
        if (cpuStreams < userStreams) {
            limit = c;
            reason = kelAppLimitReasonCpu;
        }
    }
    if (b < limit) {
        const KelUint32 bwStreams = ResourceCeilDiv(b, kConservativeStreamCost);
        if (bwStreams < cpuStreams && bwStreams < userStreams) {
            limit = b;
            reason = kelAppLimitReasonBandwidth;
        }
    }
    const bool cpu = reason == kelAppLimitReasonCpu;
    // A CPU limit is divided by the current cost per stream, the other limits by the fixed costs.
    // Both pairs keep the 80 % ratio that the conservative count relies on.
    return UpdateDecodeStreamCount(res, limit, reason, cpu ? s : kActualStreamCost,
                                   cpu ? sConservative : kConservativeStreamCost, force);
}

// Recalculates the limits and passes the result on to the router and the layout. With apply set, a
// change that leaves the stream count alone is dropped; without it a new decode limit is enough.
// The return value tells whether the limits were passed on.
KelBool KelAppRendererResourcesUpdateDecodeLimitsAndApply(KelAppRendererResources *res, KelBool apply, KelBool force) {
    KelAppRendererResourcesLocker locker(res);
    const KelUint32 oldStreams = res->viewableStreams;
    const bool changed = KelAppRendererResourcesUpdateDecodeLimits(res, force);
    if (!changed || (apply && res->viewableStreams == oldStreams)) {
        KEL_LOG_INFO(ResourceCategory(),
                     "New limits need not be applied. Max Participants old = %u, new = %u, Apply Flag = %u", oldStreams,
                     res->viewableStreams, KelUint32{apply});
        return false;
    }
    const KelUint32 windows =
        res->hooks.sourceWindowCount != nullptr ? res->hooks.sourceWindowCount(res->hooks.user) : 0;
    if (ResourceAttached(res)) {
        KelAppRendererResourcesSetSelectedParticipantListSize(res);
    }
    const KelUint32 after = res->hooks.sourceWindowCount != nullptr ? res->hooks.sourceWindowCount(res->hooks.user) : 0;
    if (after == windows) {
        KEL_LOG_INFO(ResourceCategory(), "Old docked = %u and layout sources = %u", res->dockedShareCount, after);
        ResourcesUpdate(res, kelAppRendererUpdateResources);
    }
    KEL_LOG_INFO(ResourceCategory(), "New limits are applied. Max Participants old = %u, new = %u, Apply Flag = %u",
                 oldStreams, res->viewableStreams, KelUint32{apply});
    return true;
}

// Repeats the current stream limit to the application on request, without recalculating. Nothing
// is reported while the streams cover the configured maximum. Equal bandwidth and CPU rates are
// reported as CPU if they are below the user rate.
void KelAppRendererResourcesReportDecodeLimit(KelAppRendererResources *res) {
    KelAppRendererResourcesLocker locker(res);
    if (res->viewableStreams >= res->maxParticipants || res->hooks.renderInfo == nullptr) {
        return;
    }
    KelUint32 reason = kelAppLimitReasonUser;
    if (res->bandwidthPixelRate < res->cpuPixelRate && res->bandwidthPixelRate < res->userPixelRate) {
        reason = kelAppLimitReasonBandwidth;
    } else if (res->cpuPixelRate < res->userPixelRate) {
        reason = kelAppLimitReasonCpu;
    }
    ResourceRenderInfo(res, kelAppRendererInfoViewableStreams, res->viewableStreams, reason);
    KEL_LOG_INFO(ResourceCategory(), "Sending update to application - User Limit = %u Actual Limit = %u and reason = %u",
                 res->maxParticipants, res->viewableStreams, reason);
}

// Works out how many participants the router should select and queues the number; the last release
// of the lock sends it. With a limit of 9, two pinned, a CPU cut of 1, the self view in the layout
// and a docked share, 9 - 3 - 1 - 1 = 4 are asked for. While detached the number is returned but
// not queued.
KelUint32 KelAppRendererResourcesSetSelectedParticipantListSize(KelAppRendererResources *res) {
    KelAppRendererResourcesLocker locker(res);
    const KelUint32 maxP = res->maxParticipants;
    const KelUint32 cut = KelAppCpuResourceManagerStreamCut(&res->cpu, maxP);
    const KelUint64 taken = KelUint64{res->pinnedCount} + cut;
    KelUint32 room = res->participantLimit > taken ? static_cast<KelUint32>(res->participantLimit - taken) : 0;
    const bool selfView = res->hooks.selfViewInLayout != nullptr && res->hooks.selfViewInLayout(res->hooks.user);
    const bool docked = res->dockedShareCount > 0;
    if (selfView && room > 0) {
        --room;
    }
    if (docked && room > 0) {
        --room;
    }
    // At least one participant stays selected however little room is left, unless the maximum
    // itself is 0.
    const KelUint32 n = maxP == 0 ? 0 : std::max<KelUint32>(room, 1);
    if ((maxP == 1 || maxP == 2) && room == 0 && (selfView || docked)) {
        KEL_LOG_INFO(ResourceCategory(),
                     "Setting dynamic selection to %u due to low number of selected participants and have self-view = "
                     "%u or docked share = %u",
                     n, KelUint32{selfView}, KelUint32{docked});
    }
    if (n > maxP) {
        KEL_LOG_INFO(ResourceCategory(),
                     "Ignoring invalid request for selected N = %d to TalvoRouter. CPU based cut = %u & Pinned = %d",
                     static_cast<int>(n), cut, static_cast<int>(res->pinnedCount));
        return 0;
    }
    KEL_LOG_INFO(ResourceCategory(), "Requesting selected N = %d to TalvoRouter. CPU based cut = %u & Pinned = %d",
                 static_cast<int>(n), cut, static_cast<int>(res->pinnedCount));
    if (ResourceAttached(res) && res->hooks.sendSelectedListSize != nullptr) {
        // Overwrites a size that is still waiting, so several requests within one hold send only
        // the last.
        res->listSize = n;
        res->listSizePending = true;
    }
    return n;
}

// Smooths the measured bandwidth, at most once a second, with weight 3 for the old average and 1
// for the sample: 2000000 and a sample of 1000000 give 1750000. The division truncates, so under a
// steady sample a rising average can settle up to 3 bps below it.
void KelAppRendererResourcesAverageReceiveBandwidth(KelAppRendererResources *res, KelInt64 now, KelUint32 available) {
    KelAppRendererResourcesLocker locker(res);
    if (now - res->lastAverage <= kResourceSecond) {
        return;
    }
    res->lastAverage = now;
    // A missing measurement says nothing about the link: it counts as unknown
    // rather than as four gigabits, which would swamp the average.
    const KelUint64 a = available == kelAppMissingBandwidth ? kelAppUnknownBandwidth : available;
    const KelUint64 average = res->averageRecvBandwidth;
    if (!res->averaged) {
        res->averaged = true;
        // The first sample replaces the starting value only if it is lower. The baseline moves
        // with it, so this first drop is not taken for a bandwidth change in the show comparison.
        if (a < average) {
            res->averageRecvBandwidth = res->showBaseline = static_cast<KelUint32>(a);
            KEL_LOG_INFO(ResourceCategory(),
                         "ABA RCV BW = %u BPS AVG BW = %u BPS (AVG BW set to ABA RCV BW first time)", available,
                         res->averageRecvBandwidth);
        }
        return;
    }
    KelUint64 next;
    if (a == kelAppUnknownBandwidth) {
        next = average == kelAppUnknownBandwidth ? average : (3 * average + kelAppUnknownBandwidth) / 4;
    } else if (average == kelAppUnknownBandwidth) {
        // Coming from an unknown average, the first real sample counts tenfold where that is still
        // below the unknown value. The weighted mean alone would keep the average near the unknown
        // value for many rounds.
        next = 10 * a < kelAppUnknownBandwidth ? 10 * a : (a + 3ull * kelAppUnknownBandwidth) / 4;
    } else {
        next = (3 * average + a) / 4;
    }
    if (next != average) {
        res->averageRecvBandwidth = ResourceClamp32(next);
        KEL_LOG_INFO(ResourceCategory(), "ABA RCV BW = %u BPS AVG BW = %u BPS (Changed)", available,
                     res->averageRecvBandwidth);
    } else {
        KEL_LOG_INFO(ResourceCategory(), "AVG RCV BW = %u BPS (Not changed)", res->averageRecvBandwidth);
    }
}

// Turns the averaged bandwidth into a pixel rate and recalculates the limits. The force flag skips
// only the test for an equal rate; the limit calculation still decides whether there is anything
// to apply.
KelBool KelAppRendererResourcesOnReceiveBandwidthChange(KelAppRendererResources *res, KelBool force) {
    KelAppRendererResourcesLocker locker(res);
    const KelUint32 rate = ResourceClamp32(KelUint64{res->averageRecvBandwidth} * 10);
    if (rate == res->bandwidthPixelRate && !force) {
        return false;
    }
    KEL_LOG_INFO(ResourceCategory(), "Bandwidth decode limit new = %u PPS & old = %u PPS. BW for Audio = %u BPS.", rate,
                 res->bandwidthPixelRate, res->audioRecvBitRate);
    res->bandwidthPixelRate = rate;
    return KelAppRendererResourcesUpdateDecodeLimitsAndApply(res, true, false);
}

void KelAppRendererResourcesProbe(KelAppRendererResources *res, KelUint32 remoteParticipants) {
    KelAppRendererResourcesLocker locker(res);
    const KelUint64 audio = KelUint64{res->audioRecvBitRate} * 10;
    if (audio >= res->bandwidthPixelRate) {
        return;
    }
    const KelUint64 h = res->bandwidthPixelRate - audio;
    const KelUint64 best = std::min(res->userPixelRate, res->cpuPixelRate) / KelUint64{kActualStreamCost};
    // A probe needs all of these: the decode limit is exactly the bandwidth left after audio, the
    // user and CPU rates would allow more streams, the maximum is not reached, and the remote
    // participants number exactly two more than the dynamic windows last requested.
    if (res->decodeLimit != h || res->viewableStreams >= best || res->viewableStreams >= res->maxParticipants ||
        KelUint64{remoteParticipants} != KelUint64{res->requestedDynamicWindows} + 2) {
        return;
    }
    // Aims one stream above the whole streams that fit, plus 32750 bps of margin. For h = 3000000
    // the two whole streams become three, 3930000 / 10 + 32750 = 425750 bps on top of audio. Below
    // two streams the target is fixed at two: 2620000 / 10 + 32750 = 294750.
    const KelUint64 target = h < 2 * KelUint64{kActualStreamCost}
                                 ? res->audioRecvBitRate + 294750ull
                                 : res->audioRecvBitRate + (h - h % kActualStreamCost + kActualStreamCost) / 10 + 32750;
    // The probe is dropped, not reduced, when the target exceeds the configured receive maximum.
    if (res->maxRecvBandwidth < target) {
        return;
    }
    res->averageRecvBandwidth = ResourceClamp32(target);
    KEL_LOG_INFO(ResourceCategory(), "Bumping bandwidth average to %u BPS for probing", res->averageRecvBandwidth);
    KelAppRendererResourcesUpdateDecodeLimits(res, false);
    KelAppRendererResourcesSetSelectedParticipantListSize(res);
}

KelBool KelAppRendererResourcesCheckDue(KelAppRendererResources *res, KelInt64 now) {
    KelAppRendererResourcesLocker locker(res);
    return now - res->lastCheck > KelInt64{res->cpu.config.resourceMonWindowSize} * kResourceSecond;
}

// Tests again whether the check is due, since the media path asks earlier and under another hold
// than the one that runs this. True means that the check ran, not that something was sent.
KelBool KelAppRendererResourcesCheck(KelAppRendererResources *res, KelInt64 now, KelUint32 audioRecvBitRate) {
    KelAppRendererResourcesLocker locker(res);
    if (!KelAppRendererResourcesCheckDue(res, now)) {
        return false;
    }
    res->lastCheck = now;
    // Stored before the bandwidth step, because the limits and the bandwidth split both subtract
    // it.
    res->audioRecvBitRate = audioRecvBitRate;
    KEL_LOG_INFO(ResourceCategory(), "Actual BW for audio = %u BPS", audioRecvBitRate);
    KEL_LOG_INFO(ResourceCategory(), "AVG BW = %u BPS is used for resource allocation", res->averageRecvBandwidth);
    bool applied = false;
    if (res->rxMonitoringDisabled) {
        KEL_LOG_INFO(ResourceCategory(), "RX BW resource monitoring and control is disabled");
    } else {
        applied = KelAppRendererResourcesOnReceiveBandwidthChange(res, false);
    }
    bool acted = false;
    if (res->cpuMonitoringDisabled) {
        KEL_LOG_INFO(ResourceCategory(), "CPU resource monitoring and control is disabled");
    } else {
        const KelUint32 n = std::min(ResourceWindowsInUse(res), kelAppShowEntries);
        acted = KelAppCpuResourceManagerStep(&res->cpu, res->show, n, res->maxParticipants, res->hooks.cpuUsageChange,
                                             res->hooks.user);
    }
    // The show entries are calculated again only if the CPU manager acted or new limits were
    // applied, and without force, so changes below the thresholds stay unsent.
    if ((acted || applied) && KelAppRendererResourcesUpdateShow(res, false)) {
        KEL_LOG_INFO(ResourceCategory(), "Resource check: Show paramaters are send to the router");
    }
    return true;
}

// The order of the steps is fixed: pixel rates need the window sizes, bandwidth needs the pixel
// rates, and the CPU manager's changes must be in the entries before the comparison, so that what
// is compared is what would be sent.
KelBool KelAppRendererResourcesComputeShowParameters(KelAppRendererResources *res, KelBool force) {
    KelAppRendererResourcesLocker locker(res);
    const KelUint32 n = AllocateWindows(res);
    CalcPixelRate(res, n);
    CalcBandwidthForEachWindow(res, n);
    for (KelUint32 i = 0; i < n; ++i) {
        KelShowParameters &e = res->show[i];
        if (res->temporalPreference != 0) {
            e.flags |= KEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF;
            e.temporalSpatialTradeoff = 0;
        } else {
            e.flags &= ~KelUint32{KEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF};
        }
    }
    KelAppCpuResourceManagerApplyToShowParameters(&res->cpu, res->show, n, res->highEnd);
    return IsShowParamModified(res, n, force);
}

KelBool KelAppRendererResourcesUpdateShow(KelAppRendererResources *res, KelBool force) {
    KelAppRendererResourcesLocker locker(res);
    // The calculation comes first in the condition and so also runs while detached, which stores
    // the entries as the reference although nothing is sent.
    if (!KelAppRendererResourcesComputeShowParameters(res, force) || !ResourceAttached(res)) {
        return false;
    }
    if (res->hooks.sendShow != nullptr) {
        // The count passed can be larger than the number of entries in show, so the hook has to
        // clamp it before reading them, as the renderer's does.
        res->hooks.sendShow(res->hooks.user, res->show, res->requestedDynamicWindows);
    }
    return true;
}

void KelAppRendererResourcesOnConnected(KelAppRendererResources *res, KelInt64 now) {
    KelAppRendererResourcesLocker locker(res);
    // Starts the interval at the connection, so the first check comes one full window later.
    res->lastCheck = now;
}

// Resets the state tied to a call. While still attached, the limits are first recalculated and
// applied with the session's maximum bandwidth and no audio; this has to precede the reset, which
// overwrites those values. The CPU rate, the cost per stream, the minimum bandwidth, safe mode and
// the configured maximum of participants carry over to the next call.
void KelAppRendererResourcesOnLeft(KelAppRendererResources *res, KelBool attached, KelUint32 sessionMaxRecvBandwidth) {
    KelAppRendererResourcesLocker locker(res);
    if (attached) {
        res->averageRecvBandwidth = sessionMaxRecvBandwidth;
        res->audioRecvBitRate = 0;
        KelAppRendererResourcesOnReceiveBandwidthChange(res, false);
    }
    res->averageRecvBandwidth = res->maxRecvBandwidth = kelAppUnknownBandwidth;
    res->userPixelRate = res->bandwidthPixelRate = 1000000000;
    res->audioRecvBitRate = 0;
    res->averaged = res->showSent = false;
    res->showBaseline = kelAppUnknownBandwidth;
    for (KelShowParameters &e : res->lastSent) {
        KelShowParametersConstruct(&e);
    }
    // Back to the unset marks, so that the next limit calculation counts as a change and reports
    // to the application again.
    res->decodeLimit = res->viewableStreams = kResourceNone;
    res->participantLimit = res->maxParticipants;
    // Makes the first show calculation of the next call ask for a send even without force.
    res->temporalPreferenceChanged = true;
    res->temporalPreference = 0;
    res->unequalDynamicWindows = false;
    res->useDefaultPixelRate = false;
    res->pinnedCount = 0;
    KelAppCpuResourceManagerReset(&res->cpu);
}
