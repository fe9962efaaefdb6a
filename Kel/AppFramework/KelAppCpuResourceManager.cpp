/*
 * Turns an averaged CPU usage figure into a level from 1 to 12 and one cut count for each of
 * levels 2 to 11. A Step call sorts the average into high, optimal or low, counts how long it has
 * stayed there, and then climbs or undoes. Climbing tries the steps from the current level upwards
 * and takes the first that applies. Stepping only reads the entries; StreamCut and
 * ApplyToShowParameters turn level and cuts into limits afterwards. Samples go in through
 * SetCurrentUsage beforehand, because Step looks at nothing but the average.
 */
#include "Kel/AppFramework/KelAppCpuResourceManager.h"

#include <algorithm>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"

namespace {

KelInt CpuCategory() { return KelAppFrameworkGetLogCategory(); }

constexpr KelUint32 kCpuSmallWindowPixels = 32400;  // 240 × 135

// Valid for levels 2 to 11, which map to cuts 0 to 9. Level 1 would wrap the unsigned index and
// level 12 would land one past the array, so callers keep both out.
KelUint32 &CpuCut(KelAppCpuResourceManager *cpu, KelUint32 level) { return cpu->cuts[level - 2]; }

// Reads the configuration, processor count and score, so all three must be in the record first. Up
// to three processors, or a score under the minimum, selects the dual-core threshold with a gap of
// 10; otherwise the gap is 5. The defaults give 85 and 75, or 90 and 85.
void ChooseThresholds(KelAppCpuResourceManager *cpu, bool initially) {
    const KelAppCpuResourceManagerConfiguration &c = cpu->config;
    if (cpu->processors <= 3) {
        cpu->high = c.dualCoreHighCpuThreshold;
        // Stops at 0 instead of wrapping: a configured high of 8 gives a low of 0. No usage is
        // below that, so Step then never gets to its undo part.
        cpu->low = cpu->high > 10 ? cpu->high - 10 : 0;
        KEL_LOG_INFO(CpuCategory(),
                     initially ? "Machine is declared as dual core for CPU usage initially. High =  %u%% and Low =  %u%%"
                               : "Machine is declared as dual core for CPU usage. High =  %u%% and Low =  %u%%",
                     cpu->high, cpu->low);
    } else if (cpu->score < c.minQuadCoreCpuScore) {
        cpu->high = c.dualCoreHighCpuThreshold;
        cpu->low = cpu->high > 10 ? cpu->high - 10 : 0;
        KEL_LOG_INFO(CpuCategory(),
                     initially ? "Machine is declared as dual core for CPU usage initially due to low CPU score (%d). "
                                 "High =  %u%% and Low =  %u%%"
                               : "Machine is declared as dual core for CPU usage due to low cpu score (%d). High =  "
                                 "%u%% and Low =  %u%%",
                     static_cast<int>(cpu->score), cpu->high, cpu->low);
    } else {
        cpu->high = c.quadCoreHighCpuThreshold;
        cpu->low = cpu->high > 5 ? cpu->high - 5 : 0;
        KEL_LOG_INFO(CpuCategory(),
                     initially ? "Machine is declared as quad core or better for CPU usage initially. High =  %u%% and "
                                 "Low =  %u%%"
                               : "Machine is declared as quad core or better for CPU usage. High =  %u%% and Low =  %u%%",
                     cpu->high, cpu->low);
    }
}

// Announces a decode measure. The info is built after level and cut have changed, and the answer
// is ignored because these measures need nothing from the application.
void CpuReport(const KelAppCpuResourceManager *cpu, KelUint32 action, KelAppCpuUsageChangeCallback callback, void *user) {
    if (callback != nullptr) {
        const KelAppCpuUsageImpactInfo info = KelAppCpuResourceManagerImpactInfo(cpu, action);
        callback(user, &info);
    }
}

// Asks the application to carry out an encoder action; true when it did.
bool AskEncoder(const KelAppCpuResourceManager *cpu, KelUint32 action, KelAppCpuUsageChangeCallback callback,
                void *user) {
    // With no callback nobody can change the encoder, so a climb passes over levels 8, 10 and 11.
    if (callback == nullptr) {
        return false;
    }
    // Built before the caller changes anything: the application sees the old level and cuts
    // together with the requested action.
    const KelAppCpuUsageImpactInfo info = KelAppCpuResourceManagerImpactInfo(cpu, action);
    return callback(user, &info) == action;
}

bool CpuAnyWindow(const KelShowParameters *entries, KelUint32 count, bool (*test)(const KelShowParameters &)) {
    return std::any_of(entries, entries + count, test);
}

// Step size of a decode cut by the usage: frame rate 15 moves faster than the rest.
KelUint32 CpuStepSize(KelUint32 usage, bool fps15) {
    // At 96 per cent a frame rate 15 cut grows by 8 windows, at 92 by 4, below 90 by one. The
    // other measures grow by 4, 2 and 1.
    if (usage >= 95) {
        return fps15 ? 8 : 4;
    }
    if (usage >= 90) {
        return fps15 ? 4 : 2;
    }
    return 1;
}

// Indexed by step - 2, so the order must follow levels 2 to 6.
const char *const kClimbTexts[] = {
    "High CPU - Reducing the decode FPS to 30. Total = %d Cut = %d",
    "High CPU - Reducing the decode FPS to 15. Total = %d Cut = %d",
    "High CPU - Reducing the decode FPS to 7. Total = %d Cut = %d",
    "High CPU - Reducing the decode resolution to 3/4th. Total = %d Cut = %d",
    "High CPU - Reducing the decode resolution to half. Total = %d Cut = %d",
};

// Moves to level (clearing its cut when it is a new level).
void CpuEnter(KelAppCpuResourceManager *cpu, KelUint32 level) {
    if (cpu->level != level) {
        cpu->level = level;
        if (level >= 2 && level <= 11) {
            CpuCut(cpu, level) = 0;
        }
    }
}

// Tries climbing step `step`; true when it applied.
bool CpuTryClimb(KelAppCpuResourceManager *cpu, KelUint32 step, const KelShowParameters *entries, KelUint32 n,
              KelUint32 maxParticipants, KelAppCpuUsageChangeCallback callback, void *user) {
    // A false result leaves level and cuts untouched, which lets CpuClimb go on to the next step
    // within the same check.
    const KelUint32 p = cpu->usage;
    const bool current = cpu->level == step;
    // The current step widens its own cut. A later step starts from 0 whatever its slot still
    // holds, since Reset leaves old counts in place.
    const KelUint32 cut = current ? CpuCut(cpu, step) : 0;
    switch (step) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: {
        bool applies = false;
        // Each test asks whether some window is still above what the step would leave it. Steps 5
        // and 6 share one test, as windows of 240 × 135 or less are not scaled. With no windows
        // none of the tests holds.
        if (step == 2) {
            applies = CpuAnyWindow(entries, n, [](const KelShowParameters &e) { return e.frameRate > 30; });
        } else if (step == 3) {
            applies = CpuAnyWindow(entries, n, [](const KelShowParameters &e) { return e.frameRate >= 16; });
        } else if (step == 4) {
            applies = CpuAnyWindow(entries, n, [](const KelShowParameters &e) { return e.frameRate >= 8; });
        } else {
            applies = CpuAnyWindow(entries, n, [](const KelShowParameters &e) {
                return KelUint64{e.windowWidth} * e.windowHeight > kCpuSmallWindowPixels;
            });
        }
        // A cut of n already covers every window, so the next step has to take over.
        if (!applies || cut >= n) {
            return false;
        }
        CpuEnter(cpu, step);
        // Step 2 covers all windows at once, the others widen with the usage. With 10 windows at
        // 92 per cent, step 3 goes to 4, 8 and then 10 over three checks, while step 4 adds 2 at a
        // time.
        const KelUint32 d = step == 2 ? n : CpuStepSize(p, step == 3);
        CpuCut(cpu, step) = std::min(n, cut + d);
        KEL_LOG_INFO(CpuCategory(), kClimbTexts[step - 2], static_cast<int>(n), static_cast<int>(CpuCut(cpu, step)));
        CpuReport(cpu, kelAppCpuActionDecodeQuality, callback, user);
        return true;
    }
    case 7: {
        // Besides ending the step at four streams, this keeps the unsigned subtractions below from
        // wrapping. With 10 windows and 6 participants the bound is 2.
        if (n <= 4 || maxParticipants <= 4) {
            return false;
        }
        const KelUint32 bound = std::min(n - 4, maxParticipants - 4);
        if (cut >= bound) {
            return false;
        }
        CpuEnter(cpu, step);
        const KelUint32 add = n > 8 && p >= 90 ? 2 : 1;
        CpuCut(cpu, step) = std::min(bound, cut + add);
        KEL_LOG_INFO(CpuCategory(), "High CPU - Reducing the decode stream to 4. Current = %d cut = %d",
                     static_cast<int>(n), static_cast<int>(CpuCut(cpu, step)));
        CpuReport(cpu, kelAppCpuActionDecodeStreams, callback, user);
        return true;
    }
    case 9: {
        // Three is the most this step takes away, which brings four streams down to one.
        if (n <= 1 || cut >= 3) {
            return false;
        }
        CpuEnter(cpu, step);
        CpuCut(cpu, step) = cut + 1;
        KEL_LOG_INFO(CpuCategory(), "High CPU - Reducing the decode stream to 1. Current = %d cut = %d",
                     static_cast<int>(n), static_cast<int>(CpuCut(cpu, step)));
        CpuReport(cpu, kelAppCpuActionDecodeStreams, callback, user);
        return true;
    }
    case 8:
    case 10:
    case 11: {
        if (current) {
            return false;  // already done
        }
        const KelUint32 action = step == 8    ? kelAppCpuActionEncodeFpsHalf
                                 : step == 10 ? kelAppCpuActionEncodeResolution34
                                              : kelAppCpuActionEncodeResolutionHalf;
        // The application is asked before the level moves. A refusal therefore leaves no trace,
        // and the climb tries the next step.
        if (!AskEncoder(cpu, action, callback, user)) {
            return false;
        }
        CpuEnter(cpu, step);
        CpuCut(cpu, step) = 1;
        KEL_LOG_INFO(CpuCategory(), step == 8    ? "High CPU - Reducing the encode FPS to half"
                                    : step == 10 ? "High CPU - Reducing the encode resolution to 3/4th"
                                                 : "High CPU - Reducing the encode resolution to half");
        return true;
    }
    default:
        return false;
    }
}

bool CpuClimb(KelAppCpuResourceManager *cpu, const KelShowParameters *entries, KelUint32 n, KelUint32 maxParticipants,
           KelAppCpuUsageChangeCallback callback, void *user) {
    if (cpu->level >= kelAppCpuTopLevel) {
        return false;
    }
    // Leaving level 1 uses up a check. No window is cut yet, but the frame-rate raises of level 1
    // end, so true is returned to have the show parameters recomputed.
    if (cpu->level <= 1) {
        cpu->level = 2;
        CpuCut(cpu, 2) = 0;
        return true;
    }
    // Steps that do not apply are passed over in one call. From level 4, with three small windows
    // at frame rate 7, steps 5 to 7 all fail and the encoder is asked at step 8.
    for (KelUint32 step = cpu->level; step < kelAppCpuTopLevel; ++step) {
        if (CpuTryClimb(cpu, step, entries, n, maxParticipants, callback, user)) {
            return true;
        }
    }
    // Level 12 has no cut of its own; ApplyToShowParameters treats it like levels 7 to 11.
    cpu->level = kelAppCpuTopLevel;
    KEL_LOG_WARNING(CpuCategory(), "High CPU usage all possible defined actions are completed");
    return true;
}

const char *const kUndoTexts[] = {
    "Low CPU - Increasing the decode FPS to 60. Total = %d Cut = %d",
    "Low CPU - Increasing the decode FPS to 30. Total = %d Cut = %d",
    "Low CPU - Increasing the decode FPS to 15. Total = %d Cut = %d",
    "Low CPU - Increasing the decode resolution to full. Total = %d Cut = %d",
    "Low CPU - Increasing the decode resolution to 3/4th. Total = %d Cut = %d",
};

// Undoes one measure from the top of the ladder. An encoder level whose
// measure was passed over (its cut is 0) has nothing to restore and drops
// like an empty decode level; otherwise the ladder could never come down
// from a climb that the application did not help with.
bool CpuUndo(KelAppCpuResourceManager *cpu, KelUint32 n, KelAppCpuUsageChangeCallback callback, void *user) {
    // A level with nothing to restore is dropped without using up the call. The level falls on
    // each such pass, so the loop ends.
    while (cpu->level >= 2) {
        const KelUint32 level = cpu->level;
        // Level 12 is handled together with 11, since it has no measure of its own to undo.
        if (level >= 11) {
            if (cpu->cuts[kelAppCpuCutEncodeResolutionHalf] == 0) {
                cpu->level = 10;
                continue;
            }
            // A refusal keeps level and cut, so the same request is made again after Step's next
            // wait.
            if (!AskEncoder(cpu, kelAppCpuActionEncodeResolutionHalfTo34, callback, user)) {
                return false;
            }
            cpu->cuts[kelAppCpuCutEncodeResolutionHalf] = 0;
            // Set even if step 10 was refused on the way up: otherwise the next undo would find an
            // empty cut there and not ask for full resolution.
            cpu->cuts[kelAppCpuCutEncodeResolution34] = 1;  // the encoder now runs at 3/4
            cpu->level = 10;
            KEL_LOG_INFO(CpuCategory(), "Low CPU - Increasing the encode resolution to 3/4th");
            return true;
        }
        if (level == 10 || level == 8) {
            const KelUint32 cut = level == 10 ? kelAppCpuCutEncodeResolution34 : kelAppCpuCutEncodeFpsHalf;
            if (cpu->cuts[cut] == 0) {
                cpu->level = level - 1;
                continue;
            }
            const KelUint32 action = level == 10 ? kelAppCpuActionEncodeResolutionFull : kelAppCpuActionEncodeFpsFull;
            if (!AskEncoder(cpu, action, callback, user)) {
                return false;
            }
            cpu->cuts[cut] = 0;
            cpu->level = level - 1;
            KEL_LOG_INFO(CpuCategory(), level == 10 ? "Low CPU - Increasing the encode resolution to full"
                                                    : "Low CPU - Increasing the encode FPS to full");
            return true;
        }
        // A reference into the record, so the decrement below is the undo. One window or stream
        // comes back per call even where the climb took several: a cut of 4 needs four calls, and
        // the fifth drops to a lower level.
        KelUint32 &cut = CpuCut(cpu, level);
        if (cut == 0) {
            if (level == 2) {
                // The normal state goes with level 1, as in Construct and Reset; Step counts on
                // that pair when it grants raises in the normal state.
                cpu->level = 1;
                cpu->state = kelAppCpuStateNormal;
                return true;
            }
            cpu->level = level - 1;
            continue;
        }
        --cut;
        if (level == 9 || level == 7) {
            KEL_LOG_INFO(CpuCategory(),
                         level == 9 ? "Low CPU - Increasing the decode stream to 4. Current = %d cut = %d"
                                    : "Low CPU - Increasing the decode stream to user max. Current = %d cut = %d",
                         static_cast<int>(n), static_cast<int>(cut));
            CpuReport(cpu, kelAppCpuActionDecodeStreams, callback, user);
        } else {
            KEL_LOG_INFO(CpuCategory(), kUndoTexts[level - 2], static_cast<int>(n), static_cast<int>(cut));
            CpuReport(cpu, kelAppCpuActionDecodeQuality, callback, user);
        }
        return true;
    }
    // Level 1 on entry, with nothing to undo. Step can get here when the usage was optimal before
    // it fell and no climb had happened.
    return false;
}

void CpuLowerFrameRates(KelShowParameters *entries, KelUint32 n, KelUint32 lastCount, KelUint32 rate) {
    // The cap keeps n - k from wrapping. With 6 windows and a lastCount of 2, entries 5 and 4 are
    // visited and the earlier ones keep their rate.
    const KelUint32 k = std::min(n, lastCount);
    for (KelUint32 i = n; i > n - k; --i) {
        KelShowParameters &e = entries[i - 1];
        if (e.frameRate > rate) {
            e.frameRate = rate;
            e.flags |= KEL_SHOWPARAMETERS_FRAMERATE;
        }
    }
}

// Scales the last lastCount windows larger than 240 × 135 by num/den.
void CpuScaleWindows(KelShowParameters *entries, KelUint32 n, KelUint32 lastCount, KelUint32 num, KelUint32 den) {
    const KelUint32 k = std::min(n, lastCount);
    for (KelUint32 i = n; i > n - k; --i) {
        KelShowParameters &e = entries[i - 1];
        if (KelUint64{e.windowWidth} * e.windowHeight <= kCpuSmallWindowPixels) {
            continue;
        }
        // Multiplying in 64 bits and dividing last loses only the final fraction: a width of 427
        // at 3/4 becomes 320.
        e.windowWidth = static_cast<KelUint32>(KelUint64{e.windowWidth} * num / den);
        e.windowHeight = static_cast<KelUint32>(KelUint64{e.windowHeight} * num / den);
        // 320 × 180 halved would be 160 × 90, which is under the limit, so 240 × 135 is used
        // instead.
        if (KelUint64{e.windowWidth} * e.windowHeight < kCpuSmallWindowPixels) {
            e.windowWidth = 240;
            e.windowHeight = 135;
        }
        e.flags |= KEL_SHOWPARAMETERS_WINDOWSIZE;
    }
}

}  // namespace

KelAppCpuResourceManagerConfiguration KelAppCpuResourceManagerConfigurationDefault(void) {
    // Positional, in member order. All members share one type, so a member inserted in the middle
    // would shift the values without a compile error.
    return KelAppCpuResourceManagerConfiguration{85, 90, 10000, 5, 2};
}

KelAppCpuResourceManager *KelAppCpuResourceManagerConstruct(KelAppCpuResourceManager *cpu, KelUint32 processors,
                                                            KelUint32 score) {
    *cpu = KelAppCpuResourceManager{};
    cpu->config = KelAppCpuResourceManagerConfigurationDefault();
    cpu->processors = processors;
    cpu->score = score;
    cpu->state = kelAppCpuStateNormal;
    cpu->level = 1;
    // Comes after configuration, processors and score are stored, since the thresholds are derived
    // from them.
    ChooseThresholds(cpu, true);
    return cpu;
}

KelUint32 KelAppCpuResourceManagerSetConfiguration(KelAppCpuResourceManager *cpu,
                                                   const KelAppCpuResourceManagerConfiguration *config) {
    cpu->config = *config;
    // State, level, counters and cuts carry over; the new thresholds count from the next Step.
    ChooseThresholds(cpu, false);
    return cpu->high;
}

void KelAppCpuResourceManagerSetCurrentUsage(KelAppCpuResourceManager *cpu, KelUint32 percent) {
    // An average of 80 and a sample of 100 give (100 + 240) / 4 = 85. The division truncates, so
    // the average can rest up to 3 points under a steady sample: 93 on top of 90 gives 363 / 4 =
    // 90.
    cpu->usage = cpu->usage == 0 ? percent : static_cast<KelUint32>((KelUint64{percent} + 3ull * cpu->usage) / 4);
}

void KelAppCpuResourceManagerReset(KelAppCpuResourceManager *cpu) {
    cpu->state = kelAppCpuStateNormal;
    cpu->level = 1;
    // Zero stands for no sample, so the next one is taken whole. The cuts left behind have no
    // effect at level 1, where the raises follow veryLowCount.
    cpu->usage = 0;
}

KelAppCpuUsageImpactInfo KelAppCpuResourceManagerImpactInfo(const KelAppCpuResourceManager *cpu, KelUint32 action) {
    KelAppCpuUsageImpactInfo info{};
    info.state = cpu->state;
    info.level = cpu->level;
    std::copy(cpu->cuts, cpu->cuts + kelAppCpuCutCount, info.cuts);
    // An action of 0 asks for a description of the present: nothing at level 1, decode quality at
    // any other level.
    info.action = action != 0 ? action : cpu->level == 1 ? kelAppCpuActionNothing : kelAppCpuActionDecodeQuality;
    return info;
}

KelBool KelAppCpuResourceManagerStep(KelAppCpuResourceManager *cpu, const KelShowParameters *entries, KelUint32 count,
                                     KelUint32 maxParticipants, KelAppCpuUsageChangeCallback callback, void *user) {
    const KelUint32 p = cpu->usage;
    const KelUint32 k = cpu->config.resourceMonProvingWindowSize;
    KEL_LOG_INFO(CpuCategory(), "Average CPU utilization of machine is %u%%.", p);
    if (p >= cpu->high) {
        // From the normal or optimal state the usage must be high for k checks in a row, so with k
        // = 2 the first one returns false. In the high or low state the ladder is already in use
        // and each high check climbs at once.
        if (cpu->state == kelAppCpuStateNormal || cpu->state == kelAppCpuStateOptimal) {
            cpu->lowCount = 0;
            cpu->veryLowCount = 0;
            if (++cpu->highCount < k) {
                return false;
            }
            cpu->state = kelAppCpuStateHigh;
        } else {
            cpu->lowCount = 0;
        }
        return CpuClimb(cpu, entries, count, maxParticipants, callback, user);
    }
    if (p >= cpu->low) {
        // Between the thresholds every count starts over, so high or low spells must be unbroken
        // to act. Level and cuts stay as they are.
        cpu->highCount = cpu->lowCount = cpu->veryLowCount = 0;
        cpu->state = kelAppCpuStateOptimal;
        KEL_LOG_INFO(CpuCategory(), "CPU utilization at optimal point Low = %u%% Current = %u%% and High = %u%% ",
                     cpu->low, p, cpu->high);
        return false;
    }
    cpu->highCount = 0;
    switch (cpu->state) {
    case kelAppCpuStateNormal:
        // Nothing is cut in the normal state, so low usage is spent on raising frame rates, one
        // more window per check until all are covered.
        if (cpu->veryLowCount >= count) {
            return false;
        }
        ++cpu->veryLowCount;
        KEL_LOG_INFO(CpuCategory(), "Very Low CPU - Increasing the decode FPS to max. Total = %d increased = %d",
                     static_cast<int>(count), static_cast<int>(cpu->veryLowCount));
        return true;
    case kelAppCpuStateLow:
        if (++cpu->lowCount < k) {
            return false;
        }
        break;
    default:
        // The first undo after a high or optimal state waits twice as long as the following ones.
        // With k = 2 that is four low checks, then one undo for every two.
        if (++cpu->lowCount < 2 * k) {
            return false;
        }
        cpu->state = kelAppCpuStateLow;
        break;
    }
    // Cleared before undoing, so the next undo waits its full time even when the application
    // refuses this one.
    cpu->lowCount = 0;
    return CpuUndo(cpu, count, callback, user);
}

KelUint32 KelAppCpuResourceManagerStreamCut(const KelAppCpuResourceManager *cpu, KelUint32 maxParticipants) {
    if (cpu->state == kelAppCpuStateNormal || cpu->level < 7) {
        return 0;
    }
    KelUint32 cut = cpu->cuts[kelAppCpuCutDecodeStreamsTo4];
    // Below level 9 this slot may hold a count from an earlier climb, so it is left out. With cuts
    // of 2 and 3 and six participants, level 9 gives 5.
    if (cpu->level >= 9) {
        cut += cpu->cuts[kelAppCpuCutDecodeStreamsTo1];
    }
    return std::min(cut, maxParticipants);
}

void KelAppCpuResourceManagerApplyToShowParameters(const KelAppCpuResourceManager *cpu, KelShowParameters *entries,
                                                   KelUint32 n, KelBool highEnd) {
    const KelUint32 *cuts = cpu->cuts;
    switch (cpu->level) {
    case 1: {
        const KelUint32 target = highEnd ? 60 : 30;
        // Windows already at the target use up none of the raises, which go to the first windows
        // that are below it.
        KelUint32 left = cpu->veryLowCount;
        for (KelUint32 i = 0; i < n && left > 0; ++i) {
            if (entries[i].frameRate < target) {
                entries[i].frameRate = target;
                entries[i].flags |= KEL_SHOWPARAMETERS_FRAMERATE;
                --left;
            }
        }
        break;
    }
    case 2:
        CpuLowerFrameRates(entries, n, cuts[kelAppCpuCutDecodeFps30], 30);
        break;
    case 3:
        // Reaching a level implies the one before it in full: all windows go to 30 first, then the
        // last ones to 15. Levels 4 to 6 build up the same way.
        CpuLowerFrameRates(entries, n, n, 30);
        CpuLowerFrameRates(entries, n, cuts[kelAppCpuCutDecodeFps15], 15);
        break;
    case 4:
        CpuLowerFrameRates(entries, n, n, 15);
        CpuLowerFrameRates(entries, n, cuts[kelAppCpuCutDecodeFps7], 7);
        break;
    case 5:
        CpuLowerFrameRates(entries, n, n, 7);
        CpuScaleWindows(entries, n, cuts[kelAppCpuCutDecodeResolution34], 3, 4);
        break;
    case 6: {
        CpuLowerFrameRates(entries, n, n, 7);
        // The windows are split so that none is scaled twice. With 6 windows and a cut of 2, the
        // first four go to 3/4 and the last two to 1/2.
        const KelUint32 half = std::min(n, cuts[kelAppCpuCutDecodeResolutionHalf]);
        CpuScaleWindows(entries, n - half, n - half, 3, 4);  // the others
        CpuScaleWindows(entries, n, half, 1, 2);
        break;
    }
    default:
        // Levels 7 to 12 keep all decode quality measures in full. Their stream cuts are not
        // applied here but reported by StreamCut.
        CpuLowerFrameRates(entries, n, n, 7);
        CpuScaleWindows(entries, n, n, 1, 2);
        break;
    }
}
