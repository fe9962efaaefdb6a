/*
 * Splits the uplink among audio, video and application data and hands the result to the shapers,
 * the encoders and the RTCP budgets of the connections. A run takes the lowest of three bandwidth
 * figures, serves audio first, divides the rest between video and application by how long
 * application data waits in its shaper, and then lowers the encoder targets of types whose own
 * shaper is behind. Runs build on each other through state the session keeps: the audio average
 * and the last application delay. The log summary's time is shared by all sessions.
 */
#include "Kel/Client/KelBandwidthReallocation.h"

#include <algorithm>
#include <atomic>

#include "Kel/Client/KelClient.h"
#include "Kel/Client/KelClientMediaSession.h"
#include "Kel/Os/KelLog.h"

namespace {

constexpr KelUint32 kVideo = KEL_SOURCETYPE_VIDEO;
constexpr KelUint32 kAudio = KEL_SOURCETYPE_AUDIO;
constexpr KelUint32 kApp = KEL_SOURCETYPE_APPLICATION;
constexpr KelUint32 kTypes = kelClientMediaSessionSourceTypes;
constexpr KelUint32 kUnknownDelay = 0xFFFFFFFFu;  // data waits but the shaper has no bandwidth
constexpr KelTime kSummaryInterval = 500000000;   // 500 ms

// Delay (tens of ms) to percentage: the application's share and the age penalty.
constexpr KelUint32 kDelayPoints[8] = {1, 2, 5, 30, 50, 60, 90, 100};
// Paired by index with kDelayPoints; both tables rise, so the interpolation below never subtracts
// a larger unsigned value from a smaller one.
constexpr KelUint32 kPercentPoints[8] = {5, 10, 20, 30, 50, 60, 75, 100};

// One summary per interval for the whole process, not per session. splitLock belongs to one
// session, so runs of different sessions can meet here, hence the atomic.
std::atomic<KelTime> lastSummary{-kSummaryInterval};

// Multiplies in 64 bits: a 32-bit rate above about 42 Mbit/s times 100 would already overflow 32
// bits.
KelUint64 Mul(KelUint64 a, KelUint64 b) { return a * b; }

// Queue 1's queued data over the shaper's bandwidth, in ms (mode 0), or the
// age of its oldest packet (mode 1).
KelUint32 ShaperDelay(KelClientMediaSession *s, KelUint32 type, KelUint32 mode) {
    return KelBandwidthManagerGetLeakyBucketDelay(KelClientMediaSessionGetBandwidthManager(s), type, 1, mode, 0,
                                                  KelTimeGetCurrentMonotonicTime());
}

}  // namespace

// Interpolates linearly between the table points after cutting the delay to whole tens of
// milliseconds. For 100 ms, d is 10, which lies between the points 5 and 30, so the result is 20 +
// 10 * 5 / 25 = 22. Larger delays, kUnknownDelay included, are capped at d = 100 and give 100.
KelUint32 KelBandwidthReallocationDelayPercentage(KelUint32 delay) {
    const KelUint64 scaled = Mul(delay, 100);
    if (scaled < 2000) {
        return 5;
    }
    const KelUint32 d = scaled > 100999 ? 100 : static_cast<KelUint32>(scaled / 1000);
    for (int k = 1; k < 8; ++k) {
        if (d <= kDelayPoints[k]) {
            return kPercentPoints[k - 1] + (kPercentPoints[k] - kPercentPoints[k - 1]) * (d - kDelayPoints[k - 1]) /
                                               (kDelayPoints[k] - kDelayPoints[k - 1]);
        }
    }
    return 100;
}

KelUint32 KelBandwidthReallocationAudioFloor(KelUint32 *average, KelTime *lastStep, KelUint32 measured, KelTime now) {
    constexpr KelTime span = kelBandwidthReallocationAudioAverageTime;
    // The first step has no earlier time and so moves nothing. Clamping to the span means a step
    // after a long pause lands exactly on the measurement instead of overshooting it.
    const KelTime elapsed = *lastStep == 0 ? 0 : std::clamp<KelTime>(now - *lastStep, 0, span);
    *lastStep = now;
    // Signed, because the average also has to fall. From 0 with 40000 measured and 500 ms elapsed,
    // the average becomes 40000 * 0.5 / 2 = 10000, which is also the floor returned.
    const KelInt64 gap = static_cast<KelInt64>(measured) - static_cast<KelInt64>(*average);
    *average = static_cast<KelUint32>(static_cast<KelInt64>(*average) + gap * elapsed / span);
    return std::min(measured, *average);
}

namespace {

void Calculate(KelClientMediaSession *s) {
    const KelUint32 available = KelClientMediaSessionGetAvailableSendBandwidth(s);
    const KelUint32 maxSend = KelClientMediaSessionGetMaxSendBandwidth(s);
    const KelUint32 remote = KelClientMediaSessionGetRemoteRecvBandwidth(s);
    const KelUint32 uplink = std::min({available, maxSend, remote});
    KelUint32 max[kTypes] = {}, target[kTypes] = {}, allocation[kTypes] = {}, share[kTypes] = {};
    KelUint32 enabled[kTypes] = {}, limits[kTypes] = {};
    KelBool present[kTypes] = {};
    KelClientMediaSessionGetSendTypeLimits(s, enabled, limits);
    // A type without a connection keeps a limit of 0 and is passed over when the results are
    // handed out.
    for (KelUint32 t = 0; t < kTypes; ++t) {
        present[t] = KelClientMediaSessionFindConnection(s, t) != nullptr;
        if (present[t]) {
            max[t] = target[t] = limits[t];
        }
    }
    // Leaves before anything is set, so shapers and encoders keep the rates of the previous run.
    if (uplink == 0) {
        KEL_LOG_INFO(kelClientBwLogCategory, "No bandwidth is available for reallocation: max %u, remote %u, avail %u",
                     maxSend, remote, available);
        return;
    }
    KelUint32 rest = uplink;
    if (enabled[kAudio] != 0) {
        KelUint32 lo = 0, hi = 0;
        KelClientMediaSessionGetBitRateRange(s, kAudio, &lo, &hi);
        // Audio gets the top of its range only when the whole uplink covers it, else the bottom.
        // With a range of 6000 to 64000, an uplink of 50000 and a floor of 20000, it starts at
        // 6000, is lifted to 20000 and leaves 30000.
        allocation[kAudio] = std::min(uplink >= hi ? hi : lo, max[kAudio]);
        const KelUint32 audioFloor = KelClientMediaSessionStepAudioSendFloor(s);
        allocation[kAudio] = std::min(std::max(allocation[kAudio], audioFloor), uplink);
        rest = uplink > allocation[kAudio] ? uplink - allocation[kAudio] : 0;
    } else if (enabled[kVideo] == 0 && enabled[kApp] == 0) {
        return;
    }
    KelUint32 vmin = 0, vmax = 0;
    KelClientMediaSessionGetBitRateRange(s, kVideo, &vmin, &vmax);
    KelUint32 quality = 0;
    if (enabled[kVideo] != 0 && enabled[kApp] == 0) {
        allocation[kVideo] = rest;
    } else if (enabled[kVideo] == 0 && enabled[kApp] != 0) {
        allocation[kApp] = rest;
    } else if (enabled[kVideo] != 0 && enabled[kApp] != 0) {
        // Too little for video's minimum: a fixed split of one fifth to the application and four
        // fifths to video, whatever the shaper delay.
        if (rest < vmin) {
            allocation[kApp] = rest / 5;
            allocation[kVideo] = static_cast<KelUint32>(Mul(rest, 4) / 5);
        } else {
            quality = KelClientMediaSessionGetAggregateEncodedQuality(s, kApp);
            KelUint32 delay = ShaperDelay(s, kApp, 0);
            // An empty queue does not end the application's share at once: half the remembered
            // delay is used and stored again, so 80 ms becomes 40, then 20 on the following runs.
            if (delay == 0) {
                delay = KelClientMediaSessionGetLastAppShaperDelay(s) * 50 / 100;
            }
            const KelUint32 percent = delay == 0                                 ? 0
                                      : (delay == kUnknownDelay || quality < 3) ? 100
                                                                                : KelBandwidthReallocationDelayPercentage(delay);
            KelClientMediaSessionSetLastAppShaperDelay(s, delay);
            // With a rest of 1000000 and 22 percent, the application gets 400000 * 22 / 100 =
            // 88000 and video 912000. An idle application still gets 1000, because a shaper
            // without bandwidth could only report kUnknownDelay for new data.
            const KelUint32 x = static_cast<KelUint32>(Mul(rest - static_cast<KelUint32>(Mul(rest, 60) / 100), percent) / 100);
            allocation[kVideo] = rest - x;
            allocation[kApp] = x > 0 ? x : 1000;
        }
    }
    const KelUint32 allocationSum = allocation[0] + allocation[1] + allocation[2] + allocation[3] + allocation[4];
    KelUint32 videoDelay = 0, threshold = 0, fps = 0;
    if (enabled[kVideo] != 0) {
        KelUint32 f;
        if (max[kVideo] > vmin) {
            fps = KelClientMediaSessionGetVideoFrameRate(s);
            if (fps >= 2 && fps <= 99) {
                // Three frame times, at most 250 ms: 30 fps gives 33 * 3 = 99 ms, 10 fps is
                // capped. With a frame rate outside 2 to 99 the shaper keeps its old threshold and
                // the local one stays 0, so any delay counts as congestion.
                threshold = std::min<KelUint32>(1000 / fps * 30 / 10, 250);
                KelRateShaperSetDelayThreshold(
                    KelBandwidthManagerGetRateShaper(KelClientMediaSessionGetBandwidthManager(s), kVideo), threshold);
            }
            videoDelay = ShaperDelay(s, kVideo, 0);
            if (videoDelay > threshold) {
                // The target falls linearly and reaches 0 at six thresholds. With a threshold of
                // 99 ms, a delay of 297 ms gives x = 50 and half the allocation.
                const KelUint32 x = static_cast<KelUint32>(Mul(videoDelay, 100) / (threshold ? threshold * 6 : 250));
                f = static_cast<KelUint32>(Mul(x <= 100 ? 100 - x : 0, allocation[kVideo]) / 100);
            } else {
                f = max[kVideo];
            }
        } else {
            f = max[kVideo];
        }
        target[kVideo] = std::min({f, max[kVideo], allocation[kVideo]});
        // The encoder minimum holds only while the shaper is nearly empty; from 50 ms on the
        // target may drop below it, even to 0, so that the queue can drain.
        if (target[kVideo] < vmin && videoDelay < 50) {
            target[kVideo] = vmin;
        }
        // Video that cannot use its allocation passes the surplus on. With a rest of 1000000 and a
        // target of 500000, video keeps 550000, ten percent above its target, and the application
        // gets 450000.
        if (target[kVideo] != 0 && enabled[kApp] != 0 && videoDelay <= 49) {
            const KelUint32 b = static_cast<KelUint32>(Mul(target[kVideo], 110) / 100);
            if (allocation[kVideo] > b) {
                allocation[kVideo] = b;
                allocation[kApp] = rest > b ? rest - b : 0;
            }
        }
    }
    KelUint32 appAge = 0;
    if (enabled[kApp] != 0) {
        appAge = ShaperDelay(s, kApp, 1);
        KelUint32 amin = 0, amax = 0;
        KelClientMediaSessionGetBitRateRange(s, kApp, &amin, &amax);
        const KelUint32 e = quality == 1 ? static_cast<KelUint32>(Mul(rest, 40) / 100) : allocation[kApp];
        KelUint32 p = std::min(e, max[kApp]);
        // From 1001 ms on the percentage is 100, so the target becomes 0, and the minimum below
        // does not lift it because that needs an age under 500 ms.
        if (appAge >= 1001) {
            p = static_cast<KelUint32>(Mul(100 - KelBandwidthReallocationDelayPercentage(appAge), p) / 100);
        }
        target[kApp] = p < amin && appAge < 500 ? amin : p;
    }
    KelUint32 rtcpSum[kTypes] = {};
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    for (KelUint32 t = 0; t < kTypes; ++t) {
        if (!present[t]) {
            continue;
        }
        // RTCP gets a twentieth of the larger of sent and received rate, but at most a fifth of a
        // nonzero allocation: 100000 allocated and 1000000 received give 50000, cut to 20000.
        // Types bound to the same connection type add up in rtcpSum, so the last of them passes on
        // the full sum.
        share[t] = std::max(allocation[t], KelClientMediaSessionGetRecvBitRate(s, t)) / 20;
        if (allocation[t] != 0) {
            share[t] = std::min(share[t], allocation[t] / 5);
        }
        const KelUint32 c = KelClientMediaSessionGetBoundConnectionType(s, t);
        rtcpSum[c] += share[t];
        KelBandwidthManagerSetAvailBandwidth(KelClientMediaSessionGetBandwidthManager(s), t, allocation[t]);
        KelClientMediaSessionSetTargetEncodeBitRate(s, t, target[t]);
        KelMediaConnectionSetRtcpBandwidth(KelClientMediaSessionFindConnection(s, t),
                                           std::max<KelUint64>(rtcpSum[c], 10000));
    }
    KelTime last = lastSummary.load();
    // The rates are already applied here; only the log is skipped. When two threads find the
    // interval over, the exchange lets one of them print.
    if (now - last < kSummaryInterval || !lastSummary.compare_exchange_strong(last, now)) {
        return;
    }
    KelBandwidthManager *m = KelClientMediaSessionGetBandwidthManager(s);
    auto tx = [&](KelUint32 t) { return enabled[t] ? KelBandwidthManagerGetBitRate(m, t, 2, now) / 1000 : 0; };
    auto enc = [&](KelUint32 t) { return enabled[t] ? KelBandwidthManagerGetBitRate(m, t, 8, now) / 1000 : 0; };
    KEL_LOG_INFO(kelClientBwLogCategory,
                 "\nAudio: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u\n"
                 "Video: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u, delay %4u, "
                 "delayThresh %u, fps %u\n"
                 "Data : tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u, delay %4u\n"
                 "Total: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u, maxBw %5u, remoteBw %5u, availBw %6u",
                 tx(kAudio), allocation[kAudio] / 1000, share[kAudio] / 1000, enc(kAudio), target[kAudio] / 1000,
                 max[kAudio] / 1000, enabled[kAudio], tx(kVideo), allocation[kVideo] / 1000, share[kVideo] / 1000,
                 enc(kVideo), target[kVideo] / 1000, max[kVideo] / 1000, enabled[kVideo], videoDelay, threshold, fps,
                 tx(kApp), allocation[kApp] / 1000, share[kApp] / 1000, enc(kApp), target[kApp] / 1000,
                 max[kApp] / 1000, enabled[kApp], appAge, KelBandwidthManagerGetBitRate(m, kTypes, 0, now) / 1000,
                 allocationSum / 1000, (share[0] + share[1] + share[2] + share[3] + share[4]) / 1000,
                 enc(0) + enc(1) + enc(2) + enc(3) + enc(4), maxSend / 1000, remote / 1000, available / 1000);
}

}  // namespace

// The socket/timer loop (the reallocation timer), the media socket loop
// (after feedback) and the application's threads may run the split at once:
// one at a time, so the targets each run hands the shapers and encoders are
// one split's, never two interleaved.
void KelBandwidthReallocationCalculate(KelClientMediaSession *s) {
    KelMutexLocker lock(&s->splitLock);
    Calculate(s);
}
