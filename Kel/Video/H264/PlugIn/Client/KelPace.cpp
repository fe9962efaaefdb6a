/*
 * Recommends a resolution, frame rate, spatial layer count and operating mode for an H.264
 * encoder, based on server limits and the target bit rate. Setters record inputs under one lock,
 * and input changes feed 20-second hysteresis windows that end in steady over/under flags per
 * threshold. KelPaceFrameEncoded drives the rest: it closes windows that are due, lets Decide
 * choose an operating point from the flags, and has Notify pass the result to the callback. The
 * encoder's real state comes back through KelPaceSetEncoderParams. A decision needs the object
 * enabled and both server and encoder parameters set.
 */
#include "Kel/Video/H264/PlugIn/Client/KelPace.h"

#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264BitrateModel.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264ClientPlugIn.h"

namespace {

constexpr KelTime kWindow = 20LL * 1000000000;        // hysteresis window
// Between the two limits, above 10 s and up to 18 s, a flag keeps its last value. This gap stops
// it from flapping while an input hovers around a threshold.
constexpr KelTime kOverLimit = 18LL * 1000000000;     // above this much of a window: over
constexpr KelTime kUnderLimit = 10LL * 1000000000;    // at most this much: under
constexpr KelTime kDecisionPeriod = 5LL * 1000000000;  // between two decisions
// Also the starting target bit rate, where it compares as larger than ordinary thresholds, so an
// unset target does not pull the decision towards low rates.
constexpr KelUint32 kNotSet = 0xFFFFFFFFu;

// Flags in force until a first window closes, by threshold kind. With a valid prMin at or above
// threshold 1 they give o = 0, r = 2 and b = 0 in Decide, so the table yields 2 layers, or 1 where
// maxSL is 1.
constexpr KelUint8 kInitialOver[kelPaceNumThresholds] = {1, 0, 1, 1, 0, 1, 1, 1, 1};

// Spatial layers by pixel-rate class, target-bit-rate class and bandwidth class.
constexpr KelUint32 tblNumSLs[3][3][3] = {
    {{1, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {0, 0, 0}, {3, 3, 3}},
};

// The order must match the threshold kinds, because Decide and the hysteresis ranges address the
// same positions by plain numbers.
const char *const kHistNames[kelPaceNumThresholds] = {
    "PrMinToAllow1SL",
    "PrMinToForce3SL",
    "BwMinToForceAtLeast2SL",
    "BwMinToForce3SL",
    "BwMinToAllowLowBitrateMode",
    "TargetBitrateMaxInBpsForResolutionChange",
    "TargetBitrateMaxInBpsForLowBitrateMode",
    "TargetbitrateMinInBpsToAllow2SL",
    "TargetbitrateMinInBpsToAllow3SL",
};

// Both 0 and kNotSet count as no value given.
bool Valid(KelUint32 v) { return v != 0 && v != kNotSet; }

// Callers multiply the result by 1000 to reach bit/s, so factors of 600 and 900 mean 60% and 90%
// of the nominal rate.
KelUint32 Nominal(KelUint32 w, KelUint32 h, KelUint32 f) { return KelGetNominalBitrate(w, h, f, 1); }

// Time gathered against the old threshold says nothing about the new one, so it is cleared too.
// The over flag is left as it was until a later window settles it.
void SetThreshold(KelPace *pace, KelUint32 e, KelUint32 j, KelUint32 kind, KelUint32 value) {
    KelPaceOperatingPoint &op = pace->operatingPoints[e];
    KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "ThreshLevel being updated for op[%u]@%u fps histIdx[%s], %u -> %u", e,
                  op.frameRate[j], kHistNames[kind], op.threshold[j][kind], value);
    op.threshold[j][kind] = value;
    op.accumulated[j][kind] = 0;
}

// The thresholds of one point; levelUpdate gives the variant of a threshold
// level change (kind 4 kept, no floor on kind 2, kind 0 at R / 2).
void BuildThresholds(KelPace *pace, KelUint32 e, KelUint32 j, bool levelUpdate) {
    const KelPaceOperatingPoint &op = pace->operatingPoints[e];
    const KelUint32 w = op.width, h = op.height, f = op.frameRate[j];
    // Pixel rate of the point: 1280x720 at 30 fps gives 27,648,000, so the 3-layer threshold is
    // 1,728,000 at level 0, 3,456,000 at level 1 and 6,912,000 at level 2, and the 1-layer
    // threshold is 13,824,000.
    const KelUint32 r = w * h * f;
    const KelUint32 nb = Nominal(w, h, f);
    const KelUint32 level = pace->appliedThreshLevel;
    // Keeps bit-rate thresholds from dropping below 50,000 for tiny pictures: a nominal value of
    // 50 times 600 is 30,000 and becomes 50,000.
    auto floored = [](KelUint64 v) { return static_cast<KelUint32>(std::max<KelUint64>(50000, v)); };
    SetThreshold(pace, e, j, KEL_PACE_PR_MIN_TO_FORCE_3SL, level == 0 ? r >> 4 : level == 1 ? r >> 3 : r >> 2);
    SetThreshold(pace, e, j, KEL_PACE_PR_MIN_TO_ALLOW_1SL, levelUpdate ? r / 2 : (r / 4) * 2);
    SetThreshold(pace, e, j, KEL_PACE_TARGET_MAX_FOR_RESOLUTION_CHANGE, floored(static_cast<KelUint64>(nb) * 600));
    SetThreshold(pace, e, j, KEL_PACE_TARGET_MAX_FOR_LOW_BITRATE_MODE, floored(static_cast<KelUint64>(nb) * 1000));
    const KelUint32 allow2 = floored(static_cast<KelUint64>(nb) * 900);
    SetThreshold(pace, e, j, KEL_PACE_TARGET_MIN_TO_ALLOW_2SL, allow2);
    // 120% of the 2-layer threshold, rounded to nearest and computed in 64 bits: 50,000 gives
    // 60,000. Deriving it from allow2 keeps the 3-layer threshold above the 2-layer one.
    SetThreshold(pace, e, j, KEL_PACE_TARGET_MIN_TO_ALLOW_3SL, static_cast<KelUint32>((allow2 * 120ULL + 50) / 100));
    SetThreshold(pace, e, j, KEL_PACE_BW_MIN_TO_FORCE_AT_LEAST_2SL,
                 levelUpdate ? nb * 1000 : floored(static_cast<KelUint64>(nb) * 1000));
    const KelUint32 half = Nominal(w / 2, h / 2, f) * 1000;
    SetThreshold(pace, e, j, KEL_PACE_BW_MIN_TO_FORCE_3SL, half);
    // Only a full build forgets the last layer count. Decide reads numSL to hold a point at 3
    // layers, and a level change leaves that memory intact.
    if (!levelUpdate) {
        SetThreshold(pace, e, j, KEL_PACE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE, half);
        KelOperatingModeConstruct(&pace->operatingPoints[e].operatingMode[j]);
        pace->operatingPoints[e].numSL[j] = 0;
    }
}

// Under the lock, while enabled.
void UpdateMinPixelRate(KelPace *pace, KelUint32 value, KelTime now) {
    if (!pace->enabled || !pace->prMin.valid) {
        return;
    }
    KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "minPixelRate update %u -> %u", pace->prMin.value, value);
    // The old value is charged for the time it was in force, so this has to run before prMin.value
    // is overwritten.
    KelPaceEncoderParamsUpdateWithHisteresis(pace, pace->prMin.value, value, 0, 1, nullptr, now);
    pace->prMin.value = value;
}

// Works from appliedBWmin rather than bwMin.value, because KelPaceSetServerParams has already
// overwritten the latter when it calls here. appliedBWmin is the value in force since the last
// update.
void UpdateBWmin(KelPace *pace, KelUint32 value, KelTime now) {
    if (!pace->enabled || !pace->bwMin.valid) {
        return;
    }
    KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "BWmin update %u -> %u", pace->appliedBWmin, value);
    KelPaceEncoderParamsUpdateWithHisteresis(pace, pace->appliedBWmin, value, 2, 3, nullptr, now);
    // Kind 4 is measured against the current target bit rate instead of its stored threshold, so
    // over[4] tells whether bwMin stayed above the target.
    const KelUint32 target = pace->targetBitRate;
    KelPaceEncoderParamsUpdateWithHisteresis(pace, pace->appliedBWmin, value, 4, 4, &target, now);
    pace->appliedBWmin = value;
}

void UpdateTargetBitrate(KelPace *pace, KelUint32 value, KelTime now) {
    if (!pace->enabled) {
        return;
    }
    // A repeated target is ignored while the window is at most 20 s old. After that it passes, so
    // that the window can be closed and its flags refreshed.
    if (value == pace->targetBitRate && now - pace->windowStart[KEL_PACE_TARGET_MAX_FOR_LOW_BITRATE_MODE] <= kWindow) {
        return;
    }
    KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "targetBitrate update %u -> %u", pace->targetBitRate, value);
    KelUint32 input = value;
    // The hysteresis uses the new value only to see whether anything changed. A 0 therefore
    // borrows the old target and counts as no change: with 800,000 in force, input becomes
    // 800,000. If the old target is 0 too, a threshold of the current point stands in.
    if (input == 0) {
        input = pace->targetBitRate != 0
                    ? pace->targetBitRate
                    : pace->operatingPoints[pace->currentOperatingPoint].threshold[0][KEL_PACE_TARGET_MIN_TO_ALLOW_3SL];
    }
    KelPaceEncoderParamsUpdateWithHisteresis(pace, pace->targetBitRate, input, 5, 8, nullptr, now);
    pace->targetBitRate = value;
}

// Puts the flags back to their starting values as well as clearing the timers, for all points,
// including those not currently in use. The nested call takes the lock that callers such as
// KelPaceSetEnable already hold, so the mutex has to be recursive.
void ResetThreshStats(KelPace *pace) {
    KelPaceEncodeParamsResetHisteresis(pace);
    for (KelPaceOperatingPoint &op : pace->operatingPoints) {
        for (KelUint32 j = 0; j < kelPaceMaxFrameRatePoints; ++j) {
            for (KelUint32 k = 0; k < kelPaceNumThresholds; ++k) {
                op.over[j][k] = kInitialOver[k];
            }
        }
    }
}

bool ModesDiffer(const KelOperatingMode *a, const KelOperatingMode *b) {
    if (KelOperatingModeGetBitrate(a) != KelOperatingModeGetBitrate(b) ||
        KelOperatingModeGetScalability(a) != KelOperatingModeGetScalability(b)) {
        return true;
    }
    // A different complexity alone is not reported; the layer count or T mode must differ with it.
    return KelOperatingModeGetComplexity(a) != KelOperatingModeGetComplexity(b) &&
           (KelH264EncoderGetOperatingModeNumSLyrs(a) != KelH264EncoderGetOperatingModeNumSLyrs(b) ||
            KelH264EncoderGetOperatingModeTMode(a) != KelH264EncoderGetOperatingModeTMode(b));
}

// Runs under the lock. Rates each resolution and frame rate pair in turn, storing a layer count in
// numSL, then picks one allowed pair and fills config with it, raising a changed flag for whatever
// differs from the encoder's reported state.
void Decide(KelPace *pace, KelUint32 numRates, KelTime now) {
    const KelUint32 n = pace->numOperatingPoints, points = pace->maxFrameRatePoints;
    // minOpIdx is capped so that at least the last, smallest point remains to be tried.
    const KelUint32 k = std::min(pace->minOpIdx, n - 1);
    for (KelUint32 e = 0; e < k; ++e) {
        KelPaceOperatingPoint &op = pace->operatingPoints[e];
        for (KelUint32 j = 0; j < points; ++j) {
            KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "not trying operating point[%u] framerate [%u] of resolution %u x %u",
                          e, op.frameRate[j], op.width, op.height);
            op.numSL[j] = 0;
        }
    }
    const bool prValid = pace->prMin.valid, bwValid = pace->bwMin.valid;
    const KelUint64 target = pace->targetBitRate;
    // Index of the first allowed frame rate per point, -1 for none. The initialiser lists three
    // values; with a larger kelPaceMaxOperatingPoints the rest would start at 0 and read as
    // allowed.
    KelInt32 firstAllowed[kelPaceMaxOperatingPoints] = {-1, -1, -1};
    for (KelUint32 e = k; e < n; ++e) {
        KelPaceOperatingPoint &op = pace->operatingPoints[e];
        // One flag serves all frame rates of the point, so it is cleared before the inner loop and
        // not inside it.
        op.lowBitRate = 0;
        for (KelUint32 j = 0; j < points; ++j) {
            const KelUint8 *over = op.over[j];
            const KelUint32 *thr = op.threshold[j];
            KelUint32 o = 1;
            // Pixel-rate class, the first table index: 0 when prMin has stayed above threshold 0,
            // 2 when three layers are called for, and 1 otherwise or without a prMin.
            if (prValid) {
                o = over[0] ? 0 : 1;
                if (thr[1] > pace->prMin.value) o = 2;
                // Entering class 2 is immediate once prMin is below threshold 1, but leaving it is
                // slow: a point that had 3 layers last time stays there until over[1] says prMin
                // has been above the threshold for nearly a whole window.
                if (o <= 1 && op.numSL[j] == 3 && !over[1]) o = 2;
            }
            KelUint32 b = 0;
            if (bwValid) {
                // Bandwidth class, the last table index. A low bwMin asks for more layers only if
                // the target can carry them: with thr[3] = 250,000 the target must exceed
                // 1,750,000. The products are 64-bit so that large thresholds do not wrap.
                if (!over[3] && target > 7ULL * thr[3]) {
                    b = 2;
                } else if (!over[2] && 3ULL * thr[2] < target) {
                    b = 1;
                }
            }
            KelUint32 result = 0;
            // With a pace mode set, a target that has stayed low chooses 1 or 2 layers directly,
            // without the table, maxSL or the resolution test below.
            if (pace->paceMode != 0 && !over[6]) {
                result = o != 0 || (bwValid && !over[4]) ? 2 : 1;
                op.lowBitRate = 1;
            } else {
                KelUint32 r = 0;
                // Reached with a low target when no pace mode is set. With r and b both 0 the
                // table gives 1 layer for o = 0 and nothing for o = 1 or 2, so the pair is then
                // rejected.
                if ((o == 0 || !bwValid || over[4]) && !over[6]) {
                    op.lowBitRate = 1;
                    b = 0;
                } else {
                    r = over[8] ? 2 : over[7] ? 1 : 0;
                }
                // The target is too low for this size and a smaller one exists, so the pair is
                // passed over. The last point is exempt, as there is nothing smaller to move to.
                if (!over[5] && e + 1 != n) {
                    op.numSL[j] = 2;
                    continue;
                }
                // A 0 in the table means the combination is not allowed, and min keeps it 0. For
                // example o = 0, r = 2, b = 2 gives 3 layers, cut to 2 where maxSL is 2.
                result = std::min(op.maxSL[j], tblNumSLs[o][r][b]);
            }
            // A rejected pair still gets 2 layers, so the best-effort choice below has a usable
            // count, and it does not hold class 2 at the next decision.
            if (result == 0) {
                op.numSL[j] = 2;
                continue;
            }
            op.numSL[j] = result;
            if (firstAllowed[e] < 0) firstAllowed[e] = static_cast<KelInt32>(j);
        }
    }
    KelInt32 first = -1, best = -1;
    for (KelUint32 e = k; e < n; ++e) {
        if (firstAllowed[e] < 0) continue;
        if (first < 0) {
            first = best = static_cast<KelInt32>(e);
        } else if (firstAllowed[e] < firstAllowed[best]) {
            best = static_cast<KelInt32>(e);
        }
    }
    // Best-effort default when no pair was allowed: the smallest picture at the last frame rate.
    KelUint32 entry = n - 1, point = points - 1;
    if (first < 0) {
        KEL_LOG_INFO(kelH264SvcPaceLogCategory,
                     "No suitable mode has been found that satisfies all conditions decision is made to use the "
                     "best-effort mode");
    } else {
        // Level 2 favours frame rate, other levels favour resolution. With firstAllowed = {1, 0,
        // 0}, level 2 takes point 1 at rate 0, while the others take point 0 at rate 1.
        entry = static_cast<KelUint32>(pace->threshLevel == 2 ? best : first);
        point = static_cast<KelUint32>(firstAllowed[entry]);
    }
    pace->lastDecisionTime = now;

    KelPaceEncoderConfig &config = pace->config;
    if (bwValid) {
        const KelUint32 minimum = KelPaceMinimumBitRate_(pace->bwMin.value, pace->threshLevel);
        if (minimum != config.minimumBitRate) {
            config.minimumBitRate = minimum;
            config.bitRateRangeChanged = 1;
        }
    } else {
        config.bitRateRangeChanged = 0;
    }
    const KelPaceOperatingPoint &chosen = pace->operatingPoints[entry];
    config.currentWidth = pace->encoderWidth;
    config.currentHeight = pace->encoderHeight;
    config.frameRate = chosen.frameRate[point];
    // Signed 64-bit, because an unsigned difference would wrap when the measured rate is higher. A
    // gap of up to 4 fps is tolerated: 30 against 26 raises nothing, 30 against 25 does.
    const KelInt64 rateDiff = static_cast<KelInt64>(config.frameRate) - pace->measuredFrameRate;
    if (rateDiff > 4 || rateDiff < -4) {
        config.frameRateChanged = 1;
    }
    config.width = chosen.width;
    config.height = chosen.height;
    if (chosen.width != pace->encoderWidth || chosen.height != pace->encoderHeight) {
        config.resolutionChanged = 1;
        KEL_LOG_INFO(kelH264SvcPaceLogCategory, "Resolution change required from %dx%d @%dfps -> %dx%d @%dfps",
                     static_cast<int>(config.currentWidth), static_cast<int>(config.currentHeight),
                     static_cast<int>(pace->measuredFrameRate), static_cast<int>(config.width),
                     static_cast<int>(config.height), static_cast<int>(config.frameRate));
    }
    const KelUint32 layers = chosen.numSL[point];
    KelOperatingMode mode;
    KelPaceSetOperatingMode_(layers, &mode, chosen.lowBitRate);
    // Compares with what the encoder last reported, not with the last recommendation, so the same
    // change is recommended again at later decisions until KelPaceSetEncoderParams confirms it.
    if (layers != pace->numSpatialLayers || ModesDiffer(&mode, &pace->encoderOperatingMode)) {
        KelOperatingModeAssign(&config.operatingMode, &mode);
        KEL_LOG_INFO(kelH264SvcPaceLogCategory, "Operating mode being changed to %d%d%d",
                     static_cast<int>(KelOperatingModeGetComplexity(&mode)),
                     static_cast<int>(KelOperatingModeGetBitrate(&mode)),
                     static_cast<int>(KelOperatingModeGetScalability(&mode)));
        config.operatingModeChanged = 1;
    }
    KelOperatingModeDestruct(&mode);
    pace->numLayerBitRates = numRates;
}

// The callback runs with the lock held, on the thread that called KelPaceFrameEncoded, so it must
// not wait for another thread that needs this object. Flags are cleared only after it returns,
// since it reads them from config. Without a callback they stay set and can be polled through
// KelPaceResolutionChanged and KelPaceOperatingModeChanged.
void Notify(KelPace *pace) {
    KelPaceEncoderConfig &c = pace->config;
    if (!(c.resolutionChanged || c.frameRateChanged || c.bitRateRangeChanged || c.operatingModeChanged) ||
        pace->callback == nullptr) {
        return;
    }
    pace->callback(pace->userData, &c);
    if (c.resolutionChanged) {
        c.resolutionChanged = 0;
        KEL_LOG_INFO(kelH264SvcPaceLogCategory, "\nPACE UPDATE: Resolution change to %u x %u recommended.", c.width,
                     c.height);
    }
    if (c.frameRateChanged) {
        c.frameRateChanged = 0;
        KEL_LOG_INFO(kelH264SvcPaceLogCategory, "\nPACE UPDATE: Frame rate change to %u recommended.", c.frameRate);
    }
    if (c.operatingModeChanged) {
        c.operatingModeChanged = 0;
        KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "\nPACE UPDATE: Number of Layers change to %u recommended.",
                      KelOperatingModeGetScalability(&c.operatingMode) + 1);
    }
    if (c.bitRateRangeChanged) {
        c.bitRateRangeChanged = 0;
        KEL_LOG_DEBUG(kelH264SvcPaceLogCategory,
                      "\nPACE UPDATE: bitrate range has changed to be between %u bps and %u bps.\nInput minBw = %u "
                      "bps, maxBw = %u",
                      c.minimumBitRate, c.maximumBitRate == 0 ? kNotSet : c.maximumBitRate, pace->bwMin.value,
                      pace->bwMax.value);
    }
}

}  // namespace

// The hysteresis over kinds [first, last] from the old input to the new one.
void KelPaceEncoderParamsUpdateWithHisteresis(KelPace *pace, KelUint32 oldValue, KelUint32 newValue, KelUint32 first, KelUint32 last,
                          const KelUint32 *fixedThreshold, KelTime now) {
    // Returning here leaves lastUpdate untouched, so the skipped time is not lost; the next call
    // that gets through charges it to the same unchanged value.
    if (newValue == oldValue && now - pace->windowStart[first] <= kWindow) {
        return;
    }
    bool restart = false;
    for (KelUint32 k = first; k <= last; ++k) {
        // A start time of 0 marks a window not yet begun. Nothing can be charged to it, so this
        // call merely starts it.
        if (pace->windowStart[k] == 0) {
            restart = true;
            continue;
        }
        const KelTime d = now - pace->windowStart[k];
        for (KelUint32 e = 0; e < pace->numOperatingPoints; ++e) {
            KelPaceOperatingPoint &op = pace->operatingPoints[e];
            for (KelUint32 j = 0; j < pace->maxFrameRatePoints; ++j) {
                const KelUint32 threshold = fixedThreshold ? *fixedThreshold : op.threshold[j][k];
                // The old value was in force since lastUpdate, so that whole stretch counts as
                // over or not at all.
                if (oldValue > threshold) {
                    op.accumulated[j][k] += now - pace->lastUpdate[k];
                }
                if (d < kWindow) {
                    continue;
                }
                // Windows close late, so the time beyond 20 s is taken off. With d = 25 s, 24 s
                // over gives 19 and sets the flag, 14 s gives 9 and clears it, and 20 s gives 15
                // and leaves it alone. In effect, under 2 s below the threshold means over, and 10
                // s or more below means under.
                const KelTime a = op.accumulated[j][k] - (d - kWindow);
                if (a > kOverLimit) {
                    op.over[j][k] = 1;
                    KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "thresh op[%u]@%u fps histIdx[%s], over %u", e,
                                  op.frameRate[j], kHistNames[k], threshold);
                } else if (a <= kUnderLimit) {
                    op.over[j][k] = 0;
                    KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "thresh op[%u]@%u fps histIdx[%s], under %u", e,
                                  op.frameRate[j], kHistNames[k], threshold);
                }
                op.accumulated[j][k] = 0;
                restart = true;
            }
        }
    }
    for (KelUint32 k = first; k <= last; ++k) {
        pace->lastUpdate[k] = now;
        // The whole range restarts together, so its kinds keep one common start time; the early
        // return above relies on this by testing the first kind alone.
        if (restart) {
            pace->windowStart[k] = now;
        }
    }
}

KelPaceEncoderConfig *KelPaceEncoderConfigConstruct(KelPaceEncoderConfig *config) {
    *config = KelPaceEncoderConfig{};
    KelOperatingModeConstruct(&config->operatingMode);
    return config;
}

void KelPaceEncoderConfigDestruct(KelPaceEncoderConfig *config) { *config = KelPaceEncoderConfig{}; }

// An index out of range yields "error" rather than reading past the table.
const char *KelPaceHistIdxGetString(KelUint32 index) {
    return index < kelPaceNumThresholds ? kHistNames[index] : "error";
}

// Constructs mode itself, so the caller passes fresh storage and destructs it afterwards, as
// Decide does.
void KelPaceSetOperatingMode_(KelUint32 numSpatialLayers, KelOperatingMode *mode, KelBool lowBitRate) {
    KelOperatingModeConstruct(mode);
    KelOperatingModeSetComplexity(mode, 2);
    if (numSpatialLayers == 1) {
        KelOperatingModeSetBitrate(mode, lowBitRate ? 0 : 1);
        KelOperatingModeSetScalability(mode, 0);
    } else if (numSpatialLayers == 3) {
        KelOperatingModeSetBitrate(mode, lowBitRate ? 0 : 2);
        KelOperatingModeSetScalability(mode, 2);
    } else {
        // Takes any count other than 1 and 3, 0 included. Two layers give complexity 2, bitrate 2,
        // scalability 1, or 2, 0, 2 at low bit rate.
        KelOperatingModeSetBitrate(mode, lowBitRate ? 0 : 2);
        KelOperatingModeSetScalability(mode, lowBitRate ? 2 : 1);
    }
}

// 64-bit arithmetic: the 32-bit form wraps above 42,949,672 bit/s.
KelUint32 KelPaceMinimumBitRate_(KelUint32 bwMin, KelUint32 threshLevel) {
    const KelUint64 bw = bwMin;
    // Makes bwMin 100%, 90% or 80% of the result for level 2, level 1 and any other level. A bwMin
    // of 900,000 gives 900,000, 1,000,000 and 1,125,000.
    KelUint64 minimum = threshLevel == 2 ? bw : threshLevel == 1 ? ((bw * 100 + 40) / 2) / 45 : (bw * 100 + 30) / 80;
    minimum = std::max<KelUint64>(minimum, 50000);
    // The division can push the result past 32 bits: 4,000,000,000 at level 0 becomes
    // 5,000,000,000, which is capped instead of wrapping.
    return static_cast<KelUint32>(std::min<KelUint64>(minimum, kNotSet));
}

// Overwrites the whole object, so it must not be used on one that is live. Returns null if the
// mutex cannot be made, and the object is then unusable.
KelPace *KelPaceConstruct(KelPace *pace, KelAllocator *allocator) {
    *pace = KelPace{};
    pace->allocator = allocator;
    pace->numOperatingPoints = kelPaceMaxOperatingPoints;
    pace->maxFrameRatePoints = kelPaceMaxFrameRatePoints;
    pace->targetBitRate = kNotSet;
    pace->numLayerBitRates = 1;
    for (KelUint32 &r : pace->layerBitRates) r = kNotSet;
    KelOperatingModeConstruct(&pace->encoderOperatingMode);
    KelPaceEncoderConfigConstruct(&pace->config);
    for (KelPaceOperatingPoint &op : pace->operatingPoints) {
        for (KelOperatingMode &m : op.operatingMode) KelOperatingModeConstruct(&m);
    }
    // Has to precede ResetThreshStats, which locks this mutex.
    if (KelMutexConstruct(&pace->lock) == nullptr) {
        return nullptr;
    }
    ResetThreshStats(pace);
    return pace;
}

// Takes no lock, so no other thread may still be using the object.
void KelPaceDestruct(KelPace *pace) {
    KelPaceEncoderConfigDestruct(&pace->config);
    KelMutexDestruct(&pace->lock);
}

void KelPaceSetEnable(KelPace *pace, KelBool enabled) {
    KelMutexLocker lock(&pace->lock);
    // History is dropped only on the step from off to on, because the windows were not fed while
    // disabled. Enabling twice keeps the flags gathered so far.
    if (!pace->enabled && enabled) ResetThreshStats(pace);
    pace->enabled = enabled ? 1 : 0;
}

// Waits for a callback running on another thread, so once this returns the old one is no longer
// being executed there. User data is set in a separate step; set it first if frames may already be
// arriving.
void KelPaceSetCallback(KelPace *pace, KelPaceCallback callback) {
    KelMutexLocker lock(&pace->lock);
    pace->callback = callback;
}

KelBool KelPaceCheckCallback(KelPace *pace) {
    KelMutexLocker lock(&pace->lock);
    return pace->callback != nullptr;
}

void KelPaceSetUserData(KelPace *pace, void *userData) {
    KelMutexLocker lock(&pace->lock);
    pace->userData = userData;
}

void *KelPaceGetUserData(KelPace *pace) {
    KelMutexLocker lock(&pace->lock);
    return pace->userData;
}

void KelPaceSetMode(KelPace *pace, KelUint32 mode) {
    KelMutexLocker lock(&pace->lock);
    pace->paceMode = mode;
}

// Counts above kelPaceMaxFrameRatePoints are cut to it. This builds no thresholds for an added
// point; KelPaceSetMaxInputParams does that, so call it afterwards.
void KelPaceSetMaxNumberOfFrameRatePoints(KelPace *pace, KelUint32 count) {
    KelMutexLocker lock(&pace->lock);
    if (count == pace->maxFrameRatePoints) return;
    const KelUint32 stored = std::min(count, kelPaceMaxFrameRatePoints);
    KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "maxNumberOfFrameRatePoints being updated from %u to %u fps",
                  pace->maxFrameRatePoints, stored);
    pace->maxFrameRatePoints = stored;
}

KelUint32 KelPaceGetMaxNumberOfFrameRatePoints(KelPace *pace) { return pace->maxFrameRatePoints; }

// Fixing the resolution leaves point 0 as the only candidate. When the flag is lifted the other
// points keep whatever sizes they had, until KelPaceSetMaxInputParams fills them again.
void KelPaceSetNoResolutionChangeFlag(KelPace *pace, KelBool flag) {
    KelMutexLocker lock(&pace->lock);
    if ((flag != 0) == (pace->noResolutionChange != 0)) return;
    pace->noResolutionChange = flag ? 1 : 0;
    pace->numOperatingPoints = flag ? 1 : kelPaceMaxOperatingPoints;
}

KelBool KelPaceGetNoResolutionChangeFlag(KelPace *pace) { return pace->noResolutionChange; }

void KelPaceSetMaxInputParams(KelPace *pace, KelUint32 width, KelUint32 height, KelUint32 frameRate) {
    KelMutexLocker lock(&pace->lock);
    // Read before point 0 is overwritten below, to tell a real change of size from the first call.
    const KelUint32 oldWidth = pace->operatingPoints[pace->currentOperatingPoint].width;
    const KelUint32 oldHeight = pace->operatingPoints[pace->currentOperatingPoint].height;
    pace->operatingPoints[0].width = width;
    pace->operatingPoints[0].height = height;
    KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "Max input parameters are being set: widthxheightxfps = %d/%d/%d",
                  static_cast<int>(width), static_cast<int>(height), static_cast<int>(frameRate));
    for (KelUint32 i = 0; i < pace->numOperatingPoints; ++i) {
        KelPaceOperatingPoint &op = pace->operatingPoints[i];
        // Points are 4/4, 3/4 and 2/4 of the input, rounded down to even numbers: 1366x768 gives
        // 1366x768, 1024x576 and 682x384. The sizes and rates must be set before BuildThresholds
        // reads them.
        op.width = static_cast<KelUint32>((4ULL - i) * width / 4) & ~1u;
        op.height = static_cast<KelUint32>((4ULL - i) * height / 4) & ~1u;
        op.frameRate[0] = frameRate;
        // Half the rate, rounded up: 30 gives 15 and 15 gives 8.
        op.frameRate[1] = pace->maxFrameRatePoints > 1 ? (frameRate + 1) / 2 : 0;
        const KelUint64 pixels = static_cast<KelUint64>(op.width) * op.height;
        for (KelUint32 j = 0; j < pace->maxFrameRatePoints; ++j) {
            BuildThresholds(pace, i, j, false);
            // Small pictures are limited in layers: 640x360 is exactly 230,400 pixels and may have
            // 3, while 320x180 is 57,600 and may have 2.
            op.maxSL[j] = pixels <= 57599 ? 1 : pixels >= 230400 ? 3 : 2;
        }
    }
    KelPaceOperatingPoint &top = pace->operatingPoints[0];
    if (oldWidth != 0 && oldHeight != 0 && (oldWidth != top.width || oldHeight != top.height)) {
        pace->config.resolutionChanged = 1;
    } else {
        pace->config.resolutionChanged = 0;
        pace->config.currentWidth = top.width;
        pace->config.currentHeight = top.height;
    }
    // Matches the encoder's known state against the new sizes, so currentOperatingPoint does not
    // refer to the old list. The null mode leaves the stored modes alone. The callee locks again,
    // which is another use of the recursive mutex.
    if (pace->encoderParamsSet) {
        KelPaceSetEncoderParams(pace, pace->encoderWidth, pace->encoderHeight, pace->encoderFrameRate,
                                pace->numSpatialLayers, nullptr, true);
    } else {
        pace->currentOperatingPoint = 0;
    }
    for (KelUint32 k = 0; k < kelPaceNumThresholds; ++k) {
        pace->windowStart[k] = 0;
        pace->lastUpdate[k] = 0;
    }
    pace->maxInputParamsSet = 1;
    ResetThreshStats(pace);
}

void KelPaceSetMinimumPixelRateThreshLevel(KelPace *pace, KelUint32 level) {
    KelMutexLocker lock(&pace->lock);
    pace->threshLevel = level;
    if (level == pace->appliedThreshLevel) return;
    KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "ThreshLevel being updated %u -> %u", pace->appliedThreshLevel, level);
    // Must be set before the loop, since BuildThresholds reads the level from here and not from
    // threshLevel.
    pace->appliedThreshLevel = level;
    for (KelUint32 e = 0; e < pace->numOperatingPoints; ++e) {
        KEL_LOG_DEBUG(kelH264SvcPaceLogCategory, "op resolution = %ux%u", pace->operatingPoints[e].width,
                      pace->operatingPoints[e].height);
        for (KelUint32 j = 0; j < pace->maxFrameRatePoints; ++j) BuildThresholds(pace, e, j, true);
    }
}

void KelPaceSetEncoderParams(KelPace *pace, KelUint32 width, KelUint32 height, KelUint32 frameRate,
                             KelUint32 numSpatialLayers, const KelOperatingMode *mode, KelBool resetHysteresis) {
    KelMutexLocker lock(&pace->lock);
    pace->measuredFrameRate = frameRate;
    pace->encoderParamsSet = 1;
    pace->encoderWidth = width;
    pace->encoderHeight = height;
    pace->encoderFrameRate = frameRate;
    // The reported mode also becomes the preferred one, so KelPaceGetPreferredOperatingMode
    // returns it until a decision replaces it.
    if (mode != nullptr) {
        KelOperatingModeAssign(&pace->config.operatingMode, mode);
        KelOperatingModeAssign(&pace->encoderOperatingMode, mode);
    }
    // While disabled, neither the operating point nor numSpatialLayers is updated, so the
    // encoder's state has to be reported again after enabling.
    if (!pace->enabled) return;
    bool matched = false;
    for (KelUint32 e = 0; e < pace->numOperatingPoints && !matched; ++e) {
        KelPaceOperatingPoint &op = pace->operatingPoints[e];
        if (op.width != width || op.height != height) continue;
        matched = true;
        pace->currentOperatingPoint = e;
        bool found = false;
        for (KelUint32 j = 0; j < pace->maxFrameRatePoints && !found; ++j) {
            const KelInt64 diff = static_cast<KelInt64>(op.frameRate[j]) - frameRate;
            // The measured rate may lag the configured one by up to 4 fps: a 30 fps point accepts
            // 26 to 30, but not 31.
            if (diff >= 0 && diff <= 4) {
                op.currentFrameRatePoint = j;
                found = true;
            }
        }
        if (!found) {
            KEL_LOG_DEBUG(kelH264SvcPaceLogCategory,
                          "Frame rate mismatch, measured = %dfps, and input configuration @[0] = %dfps",
                          static_cast<int>(frameRate), static_cast<int>(op.frameRate[0]));
        }
    }
    pace->numSpatialLayers = numSpatialLayers;
    if (resetHysteresis) KelPaceEncodeParamsResetHisteresis(pace);
    // An unknown size is mapped to a nearby point only once a frame has been encoded; before that,
    // the current point stays.
    if (matched || !pace->frameEncoded) return;
    KEL_LOG_INFO(kelH264SvcPaceLogCategory, "resolution not in the list of supported resolutions. resolution = %dx%d",
                 static_cast<int>(width), static_cast<int>(height));
    const KelUint64 pixels = static_cast<KelUint64>(width) * height;
    KelUint32 e = pace->numOperatingPoints - 1;
    for (KelUint32 i = 0; i < pace->numOperatingPoints; ++i) {
        // Points run from large to small, so this finds the largest one that does not exceed the
        // encoder's picture. With 1280x720 as maximum, 1024x768 has 786,432 pixels and lands on
        // 960x540. If all are larger, the last is used.
        if (static_cast<KelUint64>(pace->operatingPoints[i].width) * pace->operatingPoints[i].height <= pixels) {
            e = i;
            break;
        }
    }
    pace->currentOperatingPoint = e;
    KelPaceOperatingPoint &op = pace->operatingPoints[e];
    op.currentFrameRatePoint = 0;
    bool found = false;
    for (KelUint32 j = 0; j < pace->maxFrameRatePoints && !found; ++j) {
        // Takes the first configured rate not above the measured one: 20 fps against 30 and 15
        // selects 15. If none fits, index 0 stays.
        if (op.frameRate[j] <= frameRate) {
            op.currentFrameRatePoint = j;
            found = true;
        }
    }
    if (!found) {
        KEL_LOG_DEBUG(kelH264SvcPaceLogCategory,
                      "Frame rate mismatch, measured = %dfps, and input configuration @[0] = %dfps",
                      static_cast<int>(frameRate), static_cast<int>(op.frameRate[0]));
    }
    KEL_LOG_DEBUG(kelH264SvcPaceLogCategory,
                  "Current resolution/frame rate matches closest to the configuration. Resolution=%dx%d @%dfps, "
                  "input resolultion/framerate = %dx%d @%dfps, num SLs = %d",
                  static_cast<int>(op.width), static_cast<int>(op.height),
                  static_cast<int>(op.frameRate[op.currentFrameRatePoint]), static_cast<int>(width),
                  static_cast<int>(height), static_cast<int>(frameRate), static_cast<int>(numSpatialLayers));
}

void KelPaceSetServerParams(KelPace *pace, KelUint32 resMinWidth, KelUint32 resMinHeight, KelUint32 resMaxWidth,
                            KelUint32 resMaxHeight, KelUint32 frMin, KelUint32 frMax, KelUint32 prMin,
                            KelUint32 prMax, KelUint32 bwMin, KelUint32 bwMax) {
    KelMutexLocker lock(&pace->lock);
    if (pace->serverParamsSet && resMinWidth == pace->resMinWidth.value && resMinHeight == pace->resMinHeight.value &&
        resMaxWidth == pace->resMaxWidth.value && resMaxHeight == pace->resMaxHeight.value &&
        frMin == pace->frMin.value && frMax == pace->frMax.value && prMin == pace->prMin.value &&
        prMax == pace->prMax.value && bwMin == pace->bwMin.value && bwMax == pace->bwMax.value) {
        return;
    }
    KEL_LOG_DEBUG(kelH264SvcPaceLogCategory,
                  "\nPACE PARAM:\nRESmin = %ux%u  RESmax = %ux%u\nFRmin = %u  FRmax = %u\nPRmin = %u  PRmax = "
                  "%u\nBWmin = %u  BWmax = %u\n",
                  resMinWidth, resMinHeight, resMaxWidth, resMaxHeight, frMin, frMax, prMin, prMax, bwMin, bwMax);
    // Width and height are valid only as a pair; one missing side voids both.
    const bool resMinValid = Valid(resMinWidth) && Valid(resMinHeight);
    const bool resMaxValid = Valid(resMaxWidth) && Valid(resMaxHeight);
    pace->resMinWidth.valid = pace->resMinHeight.valid = resMinValid;
    pace->resMaxWidth.valid = pace->resMaxHeight.valid = resMaxValid;
    pace->frMin.valid = Valid(frMin);
    pace->frMax.valid = Valid(frMax);
    pace->prMin.valid = Valid(prMin);
    pace->prMax.valid = Valid(prMax);
    pace->bwMin.valid = Valid(bwMin);
    pace->bwMax.valid = Valid(bwMax);
    // Compared here because the stored values are overwritten further down.
    if ((pace->bwMin.valid && bwMin != pace->bwMin.value) || (pace->bwMax.valid && bwMax != pace->bwMax.value)) {
        pace->config.bitRateRangeChanged = 1;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    // Comes after the valid flags are set, because it returns early on them. It stores prMin
    // itself, so there is no assignment below.
    UpdateMinPixelRate(pace, prMin, now);
    pace->resMinWidth.value = resMinWidth;
    pace->resMinHeight.value = resMinHeight;
    pace->resMaxWidth.value = resMaxWidth;
    pace->resMaxHeight.value = resMaxHeight;
    pace->frMin.value = frMin;
    pace->frMax.value = frMax;
    pace->prMax.value = prMax;
    if (pace->bwMin.valid && bwMin != pace->bwMin.value) {
        pace->bwMin.value = bwMin;
        UpdateBWmin(pace, bwMin, now);
    }
    pace->bwMax.value = bwMax;
    pace->serverParamsSet = 1;
}

void KelPaceEncoderParamsUpdateTargetBitrate(KelPace *pace, KelUint32 bitRate) {
    KelMutexLocker lock(&pace->lock);
    UpdateTargetBitrate(pace, bitRate, KelTimeGetCurrentMonotonicTime());
}

// Call once per encoded frame. Most of the work is skipped until more than 5 s have passed since
// the last decision; the callback, if due, runs inside this call.
void KelPaceFrameEncoded(KelPace *pace, const KelUint32 *layerBitRates, KelUint32 count) {
    KelMutexLocker lock(&pace->lock);
    pace->frameEncoded = 1;
    if (!pace->enabled) return;
    for (KelUint32 i = 0; i < count && i < 3; ++i) pace->layerBitRates[i] = layerBitRates[i];
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    if (now - pace->lastDecisionTime <= kDecisionPeriod) return;
    // The values are unchanged, so these calls matter once a window is older than 20 s: they close
    // it and refresh the flags before Decide reads them. Without them, steady inputs would never
    // settle a flag.
    UpdateMinPixelRate(pace, pace->prMin.value, now);
    UpdateBWmin(pace, pace->bwMin.value, now);
    UpdateTargetBitrate(pace, pace->targetBitRate, now);
    // Returning without a decision leaves lastDecisionTime alone, so the next frame tries again
    // straight away instead of waiting 5 s.
    if (!pace->serverParamsSet) {
        KEL_LOG_DEBUG(kelH264SvcPaceLogCategory,
                      "Not processing PACE; PACE info has not yet been received from the server");
        if (!pace->encoderParamsSet) {
            KEL_LOG_DEBUG(kelH264SvcPaceLogCategory,
                          "Not processing PACE; PACE input parameters have not yet been set from the application");
        }
        return;
    }
    if (!pace->encoderParamsSet) {
        KEL_LOG_DEBUG(kelH264SvcPaceLogCategory,
                      "Not processing PACE; PACE input parameters have not yet been set from the application");
        return;
    }
    Decide(pace, count, now);
    Notify(pace);
}

// Moves the lower bound on the point index that Decide may choose; it takes effect at the next
// decision. States other than 1 and 2 are ignored.
void KelPaceOnGdSignal(KelPace *pace, KelUint32 state) {
    KelMutexLocker lock(&pace->lock);
    if (state == 2) {
        if (pace->minOpIdx > 0) {
            --pace->minOpIdx;
            KEL_LOG_INFO(kelH264SvcPaceLogCategory, "GD (Upsample)- decreasing the minOpIdx to %u", pace->minOpIdx);
        }
    } else if (state == 1) {
        if (pace->currentOperatingPoint + 1 < pace->numOperatingPoints) {
            // Based on the current point, not on the old minOpIdx, so repeated signals do not add
            // up: at point 0 of 3 the bound stays 1 until the encoder really moves. One state 2
            // signal then brings it back to 0.
            pace->minOpIdx = pace->currentOperatingPoint + 1;
            KEL_LOG_INFO(kelH264SvcPaceLogCategory, "GD (Downsample)- increasing the minOpIdx to %u", pace->minOpIdx);
        } else {
            pace->minOpIdx = pace->numOperatingPoints - 1;
        }
    }
}

// Keeps the over flags, so decisions go on from the last known state while a fresh window is
// measured. lastUpdate needs no clearing, because a window start of 0 prevents any charge until
// the next update sets both.
void KelPaceEncodeParamsResetHisteresis(KelPace *pace) {
    KelMutexLocker lock(&pace->lock);
    KEL_LOG_INFO(kelH264SvcPaceLogCategory, "PACE histeresis being reset");
    for (KelUint32 k = 0; k < kelPaceNumThresholds; ++k) pace->windowStart[k] = 0;
    for (KelPaceOperatingPoint &op : pace->operatingPoints) {
        for (auto &row : op.accumulated) {
            for (KelTime &t : row) t = 0;
        }
    }
}

void KelPaceSetMeasuredFrameRate(KelPace *pace, KelUint32 frameRate) {
    KelMutexLocker lock(&pace->lock);
    pace->measuredFrameRate = frameRate;
}

KelBool KelPaceResolutionChanged(KelPace *pace) {
    KelMutexLocker lock(&pace->lock);
    return pace->config.resolutionChanged;
}

KelBool KelPaceOperatingModeChanged(KelPace *pace) {
    KelMutexLocker lock(&pace->lock);
    return pace->config.operatingModeChanged;
}

// Assigns into mode without constructing it, so the caller passes one that is already constructed.
void KelPaceGetPreferredOperatingMode(KelPace *pace, KelOperatingMode *mode) {
    KelMutexLocker lock(&pace->lock);
    KelOperatingModeAssign(mode, &pace->config.operatingMode);
}

// Width and height are read under separate locks, so a decision on another thread may fall between
// the two calls. The config passed to the callback holds both from one decision.
KelUint32 KelPaceGetPreferredWidth(KelPace *pace) {
    KelMutexLocker lock(&pace->lock);
    return pace->config.width;
}

KelUint32 KelPaceGetPreferredHeight(KelPace *pace) {
    KelMutexLocker lock(&pace->lock);
    return pace->config.height;
}

KelUint32 KelPaceGetCurrentWidth(KelPace *pace) {
    KelMutexLocker lock(&pace->lock);
    return pace->config.currentWidth;
}

KelUint32 KelPaceGetCurrentHeight(KelPace *pace) {
    KelMutexLocker lock(&pace->lock);
    return pace->config.currentHeight;
}
