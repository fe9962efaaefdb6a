/*
 * Turns pacing reports and CPU recommendations into changes of one shared record, and returns bits
 * telling the caller what to do next. Each input stores its own reduction as an up/down pair; the
 * smaller ratio is copied to the applied pair, which scales the encoded size together with the
 * user's pair. Frame-rate halving is kept as one flag for each cause. Construction must come
 * first, and nothing here locks, so the caller has to keep changes to a record from overlapping.
 */
#include "Kel/AppFramework/KelAppCapturerVideoControl.h"

#include <stdlib.h>

#include <algorithm>

#include "Kel/AppFramework/KelAppCapturerCamera.h"
#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"

namespace {

KelInt ControlCategory() { return KelAppFrameworkGetLogCategory(); }

KelInt64 Distance(KelInt64 a, KelInt64 b) { return a > b ? a - b : b - a; }

}  // namespace

KelAppCapturerVideoControl *KelAppCapturerVideoControlConstruct(KelAppCapturerVideoControl *control) {
    *control = KelAppCapturerVideoControl{};
    control->userUp = control->userDown = 1;
    control->bwUp = control->bwDown = 1;
    control->cpuUp = control->cpuDown = 1;
    // An applied pair of 0/0 would make both products in the reevaluation's equality test 0, so no
    // change would ever be seen.
    control->appliedUp = control->appliedDown = 1;
    control->cpuFrameRateState[0] = 1;
    control->cpuFrameRateState[1] = 9;
    control->bwVideoLimit = true;
    control->encodeRate = 1;
    control->configuredEncodeRate = 1;
    control->encodePeriod = 1;
    control->spareSendBandwidth = 250000;
    return control;
}

void KelAppCapturerVideoControlEncodedSize(const KelAppCapturerVideoControl *control, KelUint32 *width,
                                           KelUint32 *height) {
    // The two ratios multiply: user 1/2 with applied 3/4 gives 3/8. When they cancel, as 2/1 with
    // 1/2 does, the crop is returned as it stands.
    const KelUint32 up = control->userUp * control->appliedUp;
    const KelUint32 down = control->userDown * control->appliedDown;
    *width = up == down ? control->encodeWidth : KelAppCapturerCroppedDimension_(up, down, control->encodeWidth);
    *height = up == down ? control->encodeHeight : KelAppCapturerCroppedDimension_(up, down, control->encodeHeight);
}

KelUint32 KelAppCapturerVideoControlEffectiveRate(const KelAppCapturerVideoControl *control) {
    // Both flags together still halve once: a rate of 30 becomes 15, not 7.
    return control->cpuHalfRate || control->bwHalfRate ? control->encodeRate / 2 : control->encodeRate;
}

KelUint32 KelAppCapturerVideoControlAdaptEncodePeriod(const KelAppCapturerVideoControl *control,
                                                      KelUint32 measuredRate) {
    const KelUint32 measured = measuredRate < 2 ? 1 : measuredRate;
    const KelUint32 g = std::max<KelUint32>(control->encodeRate, 1);
    const bool halved = control->cpuHalfRate || control->bwHalfRate;
    const KelUint32 h = std::max<KelUint32>(halved ? g / 2 : g, 1);
    // Division rounded up, forgiving one extra frame: with h = 15, a measured 31 gives 44 / 15 = 2
    // and 32 gives 45 / 15 = 3.
    const KelUint32 a = std::max<KelUint32>(1, (measured + h - 2) / h);
    const KelUint32 b = std::max<KelUint32>(1, (control->configuredEncodeRate + g - 2) / g);
    // While halved the longer period wins: 30 measured, with encode and configured rates of 30,
    // gives a = 2 and b = 1, so 2. Otherwise the shorter wins: 15 measured, encode rate 15 and
    // configured 30 give a = 1 and b = 2, so 1.
    return halved ? std::max(a, b) : std::min(a, b);
}

KelUint32 KelAppCapturerVideoControlReevaluate(KelAppCapturerVideoControl *control) {
    // Cross multiplication compares the ratios without rounding: bandwidth 1/2 against CPU 3/4 is
    // 1 × 4 < 3 × 2, so bandwidth wins. On a tie the CPU pair is taken.
    const bool bandwidth = KelUint64{control->bwUp} * control->cpuDown < KelUint64{control->cpuUp} * control->bwDown;
    const KelUint32 up = bandwidth ? control->bwUp : control->cpuUp;
    const KelUint32 down = bandwidth ? control->bwDown : control->cpuDown;
    if (KelUint64{up} * control->appliedDown == KelUint64{control->appliedUp} * down) {
        return 0;
    }
    // Has to be worked out before the applied pair is overwritten, while the size below needs the
    // new pair.
    const bool smaller = KelUint64{up} * control->appliedDown < KelUint64{control->appliedUp} * down;
    control->appliedUp = up;
    control->appliedDown = down;
    KelUint32 width, height;
    KelAppCapturerVideoControlEncodedSize(control, &width, &height);
    if (smaller) {
        KEL_LOG_INFO(ControlCategory(), "Reducing encode resolution to %ux%u due to %s limits. AVG Send BW = %u BPS",
                     width, height, bandwidth ? "bandwidth" : "CPU", control->spareSendBandwidth);
    } else {
        KEL_LOG_INFO(ControlCategory(), "Encode resolution changed back to %ux%u. AVG Send BW = %u BPS", width, height,
                     control->spareSendBandwidth);
    }
    return kelAppCapturerNotifyEncodeChange;
}

KelUint32 KelAppCapturerVideoControlOnPaceReport(KelAppCapturerVideoControl *control,
                                                 const KelAppCapturerPaceReport *report) {
    KelUint32 todo = 0;
    if (report->resolutionChanged) {
        const KelInt64 w = report->wantedHeight;
        const KelInt64 c = report->encodedHeight;
        // The height with the user's ratio but no bandwidth or CPU reduction; the choice below
        // goes by height alone.
        const KelInt64 base = KelInt64{control->userUp} * control->encodeHeight / std::max<KelUint32>(control->userDown, 1);
        const KelInt64 d1 = Distance(w, base);
        const KelInt64 d2 = Distance(w, base / 2);
        const KelInt64 d3 = Distance(w, 3 * base / 4);
        // Only logs; a difference of 1 is let pass, as the division rounds down.
        if (Distance(c, base * control->bwUp / std::max<KelUint32>(control->bwDown, 1)) > 1) {
            KEL_LOG_INFO(ControlCategory(),
                         "Resolution does not match to what is being encoded now. PACE reports change height to %d "
                         "from %d",
                         static_cast<int>(w), static_cast<int>(c));
        }
        // The nearest of full, three quarters and half is taken: with a base of 720, a wanted 500
        // is 220, 40 and 140 away, so 3/4. The comparisons are strict, so 630, midway between full
        // and 3/4, stays at 1/1. With the limit off the pair is 1/1 too, which undoes an earlier
        // bandwidth reduction.
        KelUint32 up = 1, down = 1;
        if (!control->bwVideoLimit) {
            if ((d3 < d1 && d3 < d2) || (d2 < d1 && d2 < d3)) {
                KEL_LOG_INFO(ControlCategory(),
                             "Application is configured to ignore downsampling. So ignoring downsampling request.");
            }
        } else if (d3 < d1 && d3 < d2) {
            up = 3, down = 4;
        } else if (d2 < d1 && d2 < d3) {
            up = 1, down = 2;
        }
        if (up != control->bwUp || down != control->bwDown) {
            const bool minimum = report->minBandwidth != 0 && report->minBandwidth < report->uplinkBandwidth;
            if (control->bwVideoLimit) {
                // Logged as a share of the area: 3/4 in each direction shows as 9/16.
                KEL_LOG_INFO(ControlCategory(), "Desired downsampling for BW = %u/%u", up * up, down * down);
                KEL_LOG_INFO(ControlCategory(), "Downsampling due to %s",
                             minimum ? "PACE minimum bandwidth" : "uplink bandwidth");
            }
            control->bwUp = up;
            control->bwDown = down;
            // Both cause bits are cleared first, so at most one is set when the cause changes
            // between reports.
            control->downsamplingModes &=
                ~(kelAppCapturerDownsamplingBandwidth | kelAppCapturerDownsamplingMinBandwidth);
            if (up != down) {
                control->downsamplingModes |=
                    minimum ? kelAppCapturerDownsamplingMinBandwidth : kelAppCapturerDownsamplingBandwidth;
            }
            // Reads the pair just stored; gives 0 when a stronger CPU reduction keeps the applied
            // ratio where it was.
            todo |= KelAppCapturerVideoControlReevaluate(control);
        }
    }
    if (report->frameRateChanged && control->bwVideoLimit) {
        const KelUint32 s = report->wantedFrameRate;
        KEL_LOG_DEBUG(ControlCategory(), "Suggested to change encode rate to %u from %u due to bandwidth.", s,
                      control->encodeRate);
        // This test must precede the halving one: with 30 configured and an encode rate of 15, a
        // wanted 15 meets both and counts as recovery.
        if (s == control->configuredEncodeRate || s == control->encodeRate) {
            if (control->bwHalfRate) {
                control->bwHalfRate = false;
                control->downsamplingModes &= ~kelAppCapturerDownsamplingHalfRate;
                KEL_LOG_INFO(ControlCategory(), "Restoring encode rate to %u due to recovery of bandwidth.",
                             control->encodeRate);
                todo |= kelAppCapturerNotifyEncodeChange;
            }
        } else if (s <= control->configuredEncodeRate / 2 && control->configuredEncodeRate >= 16) {
            // With 30 configured and encoded, a wanted 15 gets here and 20 changes nothing. A
            // repeated request returns the notice again.
            control->bwHalfRate = true;
            control->downsamplingModes |= kelAppCapturerDownsamplingHalfRate;
            KEL_LOG_INFO(ControlCategory(), "Cutting encode rate in half (to %u)due to bandwidth.",
                         control->encodeRate / 2);
            todo |= kelAppCapturerNotifyEncodeChange;
        }
    }
    return todo;
}

KelUint32 KelAppCapturerVideoControlCpuAction(KelAppCapturerVideoControl *control, KelInt action, KelBool *result) {
    const KelInt category = ControlCategory();
    const bool bandwidthFull = control->bwUp == control->bwDown;
    // Taken before any case runs, because storing a new CPU pair would hide whether the old one
    // was reduced.
    const bool cpuReduced = control->cpuUp != control->cpuDown;
    auto setCpuPair = [&](KelUint32 up, KelUint32 down) {
        control->cpuUp = up;
        control->cpuDown = down;
        // The encoder is re-applied even when the applied ratio does not move; the notice comes
        // only with a real change.
        return KelAppCapturerVideoControlReevaluate(control) | kelAppCapturerReapplyEncoder;
    };
    *result = false;
    switch (action) {
        case KEL_APPCAPTURER_CPU_HALVE_FRAME_RATE:
            // Refused when bandwidth has already halved the rate or the period is above 1; a
            // repeated CPU request succeeds again.
            if (!control->bwHalfRate && control->encodePeriod == 1) {
                control->cpuFrameRateState[0] = 2;
                control->cpuFrameRateState[1] = 1;
                control->cpuHalfRate = true;
                KEL_LOG_INFO(category, "Reducing encode fps by half due to CPU usage change");
                *result = true;
                return kelAppCapturerReapplyEncoder | kelAppCapturerNotifyEncodeChange;
            }
            KEL_LOG_INFO(category, "Not reducing encode fps by half due to CPU usage change as it is already in half "
                                   "fps due to low BW");
            return 0;
        case KEL_APPCAPTURER_CPU_THREE_QUARTERS:
        case KEL_APPCAPTURER_CPU_HALF_RESOLUTION: {
            const bool half = action == KEL_APPCAPTURER_CPU_HALF_RESOLUTION;
            // Any bandwidth downsampling refuses a new CPU one and leaves the stored CPU pair
            // alone.
            if (!bandwidthFull) {
                KEL_LOG_INFO(category,
                             half ? "Not reducing encode resolution by half due to CPU usage change as it is not "
                                    "encoding full due to low BW"
                                  : "Not reducing encode resolution by 3/4th due to CPU usage change as it is not "
                                    "encoding full due to low BW");
                return 0;
            }
            KEL_LOG_INFO(category, half ? "Reducing encode resolution by half due to CPU usage change"
                                        : "Reducing encode resolution by 3/4th due to CPU usage change");
            *result = true;
            return half ? setCpuPair(1, 2) : setCpuPair(3, 4);
        }
        case KEL_APPCAPTURER_CPU_FULL_FRAME_RATE: {
            // Ends the CPU halving only: with the bandwidth flag still set, a rate of 30 stays at
            // 15.
            const bool wasHalved = control->cpuHalfRate;
            control->cpuFrameRateState[0] = 1;
            control->cpuFrameRateState[1] = 9;
            control->cpuHalfRate = false;
            KEL_LOG_INFO(category, "Increasing encode fps to full due to CPU usage change");
            *result = wasHalved;
            return kelAppCapturerReapplyEncoder | (wasHalved ? kelAppCapturerNotifyEncodeChange : 0);
        }
        case KEL_APPCAPTURER_CPU_FULL_RESOLUTION:
            KEL_LOG_INFO(category, "Increasing encode resolution to full due to CPU usage change");
            *result = cpuReduced;
            // Works whatever the bandwidth ratio: with bandwidth at 1/2 the CPU pair returns to
            // 1/1, but 1/2 stays applied.
            return setCpuPair(1, 1);
        case KEL_APPCAPTURER_CPU_BACK_TO_THREE_QUARTERS:
            KEL_LOG_INFO(category, "Increasing encode resolution to 3/4th due to CPU usage change");
            *result = cpuReduced;
            return setCpuPair(3, 4);
        default:
            KEL_LOG_ERROR(category, "Requested to do unknown encoder action (%d) due to CPU usage change",
                          static_cast<int>(action));
            return 0;
    }
}

KelUint32 KelAppCapturerEncoderThreads(KelUint32 pixels, KelUint32 maxThreads) {
    // Both bounds are inclusive: 640×480 is 307,200 pixels and gets 2 threads, 1280×720 is 921,600
    // and gets 3. A maxThreads of 0 counts as 1.
    const KelUint32 threads = pixels <= 101376 ? 1 : pixels <= 480000 ? 2 : 3;
    return std::min(threads, std::max<KelUint32>(maxThreads, 1));
}
