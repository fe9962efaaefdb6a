/*
 * Turns packet arrivals and incoming feedback into two rates: one asked of the remote sender and
 * one for local sending. On the receive path, KelAbaRtpPacketReceived updates the trackers, passes
 * start-up and spacing gates, runs the receive algorithm and calls back with the result. On the
 * send path, KelAbaFeedbackReceived takes the peer's measurements through a separate algorithm
 * instance, while KelAbaOldFeedbackReceived adopts the peer's rate directly. Both paths share one
 * KelAba whose mutex guards nearly everything; the round-trip time and the session sequence can
 * also be used without it. Construction must succeed before any other call on the object.
 */
#include "Kel/RateShaper/KelAba.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Kel/Os/KelLog.h"


namespace {

// KelTime counts nanoseconds, while the wire values and the jitter are in microseconds, hence the
// factors of 1000 throughout.
constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000000000;
constexpr KelTime kStartUp = kSec;
constexpr KelTime kLongestFeedbackSpacing = 500 * kMs;
constexpr KelUint32 kLargestRtt = 16777215;  // microseconds; more (or a negative value) is not believed

// The cast wraps about every 71.6 minutes (2^32 us), so only differences between two such values
// mean anything.
KelUint32 Now32Us(KelTime now) { return static_cast<KelUint32>(now / 1000); }

// Unsigned subtraction stays correct across a clock wrap: now 5,000,000, timestamp 4,900,000 and
// delay 20,000 give 80,000 us. A delay longer than the time gone by wraps to a huge number and
// comes back as 0, which stands for no usable measurement.
KelUint32 RttFrom(KelTime now, KelUint32 timestamp, KelUint32 delay) {
    const KelUint32 rtt = Now32Us(now) - timestamp - delay;
    return rtt > kLargestRtt ? 0 : rtt;
}

// The unset mark is -1 and would turn into 4,294,967,295 bits/s if it were simply cast.
KelUint32 RateOrDefault(KelInt64 rate) {
    return rate == KEL_ABA_RATE_UNSET ? KEL_ABA_DEFAULT_RATE : static_cast<KelUint32>(rate);
}

// Runs f under the mutex: every getter and setter is one such call, but
// for the two words below.
template <typename F>
auto Locked(KelAba *aba, F f) {
    // The lock lives until the result has been built, and the plain auto return type makes that
    // result a copy, so no reference to guarded data leaves the mutex.
    KelMutexLocker lock(&aba->mutex);
    return f();
}

// The round-trip time and the session sequence are words of their own: every
// sent packet reads the one and takes the next of the other. The time is
// still written under the mutex with what else a feedback brings.
std::atomic_ref<KelUint32> RttWord(KelAba *aba) { return std::atomic_ref<KelUint32>(aba->rtt); }
// Relaxed order is enough because neither word announces other data. Concurrent access to these
// two fields has to go through atomic_ref, so don't read or write them as plain members.
std::atomic_ref<KelUint32> SequenceWord(KelAba *aba) { return std::atomic_ref<KelUint32>(aba->sessionSequence); }

// Shared by construction and reset. It leaves the enable flags, feedback type, callback and
// receiver-bandwidth choice alone, so those settings survive a reset.
void StartValues(KelAba *aba) {
    aba->firstPacketTime = 0;
    aba->starting = true;
    aba->sendBandwidth = KEL_ABA_RATE_UNSET;
    aba->receiveAbaRate = KEL_ABA_RATE_UNSET;
    aba->transitSet = false;
    aba->lastTransit = 0;
    aba->jitter = 0;
    aba->lastFeedbackTime = 0;
    aba->remoteLossEventRate = 0;
    aba->remoteDelayDifference = 0;
    SequenceWord(aba).store(0, std::memory_order_relaxed);
    RttWord(aba).store(0, std::memory_order_relaxed);
    aba->feedbackSent = false;
}

}  // namespace

// All four registrations are tried before the results are checked, so one failure doesn't keep the
// others from being made.
KelBool KelAbaInitialize(void) {
    kelAbaLogCategory = KelLogRegisterCategory("KelAba", "Automatic Bandwidth Adjustment Framework");
    kelAbaAlgorithmLogCategory = KelLogRegisterCategory("KelAbaAlgorithm", "Automatic Bandwidth Adjustment Algorithm");
    kelDelayDiffTrackerLogCategory = KelLogRegisterCategory("KelDelayDiffTracker", "Delay Difference Calculation");
    kelTfrcLossLogCategory =
        KelLogRegisterCategory("KelTfrcLoss", "TCP-Friendly Rate Control Loss Event Rate Calculation");
    return kelAbaLogCategory != -1 && kelAbaAlgorithmLogCategory != -1 && kelDelayDiffTrackerLogCategory != -1 &&
           kelTfrcLossLogCategory != -1;
}

void KelAbaUninitialize(void) {
    kelAbaLogCategory = kelAbaAlgorithmLogCategory = kelDelayDiffTrackerLogCategory = kelTfrcLossLogCategory = -1;
}

KelAba *KelAbaConstruct(KelAba *aba, KelAbaFeedbackCallback callback, const char *name, void *userData,
                        KelAllocator *allocator) {
    // The mutex comes first, so a failure here has nothing to undo. The delay-difference tracker
    // is the only later step checked for failure, and it gives the mutex back.
    if (!KelMutexConstruct(&aba->mutex)) {
        return nullptr;
    }
    KelAbaAlgorithmConstruct(&aba->receiveAlgorithm);
    KelAbaAlgorithmConstruct(&aba->sendAlgorithm);
    KelLossEventTrackerConstruct(&aba->lossEventTracker);
    // snprintf cuts the name to 63 characters plus the terminator; a null name becomes an empty
    // one.
    snprintf(aba->name, sizeof(aba->name), "%s", name ? name : "");
    if (!KelDelayDiffTrackerConstruct(&aba->delayDiffTracker, allocator)) {
        KelMutexDestruct(&aba->mutex);
        return nullptr;
    }
    StartValues(aba);
    aba->enabledOnSend = true;
    aba->enabledOnReceive = true;
    aba->feedbackReceived = false;
    aba->feedbackType = 1;
    aba->useReceiverBandwidth = false;
    aba->feedbackCallback = callback;
    aba->userData = userData;
    return aba;
}

// Takes no lock, since the mutex itself goes away here; the caller must make sure that no other
// thread still uses the object.
void KelAbaDestruct(KelAba *aba) {
    KelDelayDiffTrackerDestruct(&aba->delayDiffTracker);
    KelMutexDestruct(&aba->mutex);
}

// Holding the mutex throughout keeps packet and feedback handling from seeing fresh fields beside
// old tracker state. The delay thresholds stay as set, because the algorithm reset doesn't touch
// them.
KelBool KelAbaReset(KelAba *aba) {
    KelMutexLocker lock(&aba->mutex);
    StartValues(aba);
    KelAbaAlgorithmReset(&aba->receiveAlgorithm);
    KelAbaAlgorithmReset(&aba->sendAlgorithm);
    KelDelayDiffTrackerReset(&aba->delayDiffTracker);
    KelLossEventTrackerReset(&aba->lossEventTracker);
    return true;
}

void KelAbaSetDelayDifferenceThresh(KelAba *aba, KelUint32 level) {
    KelMutexLocker lock(&aba->mutex);
    KelAbaAlgorithmSetDelayDifferenceThresh(&aba->receiveAlgorithm, level);
    KelAbaAlgorithmSetDelayDifferenceThresh(&aba->sendAlgorithm, level);
    KelDelayDiffTrackerSetDelayDifferenceThresh(&aba->delayDiffTracker, level > 2 ? 0 : level);
}

void KelAbaRtpPacketReceived(KelAba *aba, const KelAbaTfrcValues *tfrc, const KelUint32 *sessionSequence,
                             KelTime arrivalTime, KelUint32 receiveRate,
                             const KelDelayDiffTrackerNetworkRecord *network) {
    // Read before the mutex is taken, so another call may already have stored a later time by the
    // time this one gets the lock.
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    KelUint32 lossRate = 0;
    KelUint32 newRate = 0;
    KelInt64 dd = 0;
    KelInt64 ad = 0;
    KelAbaFeedbackCallback callback = nullptr;
    void *userData = nullptr;
    KelUint32 feedbackType = 0;
    {
        KelMutexLocker lock(&aba->mutex);
        KelBool newLossEvent = false;
        // Without a sequence number the loss tracker isn't fed and newLossEvent stays false, so
        // such a packet can't bring feedback forward.
        if (sessionSequence) {
            KelLossEventTrackerUpdate(&aba->lossEventTracker, *sessionSequence, tfrc->rtt, arrivalTime,
                                      &newLossEvent);
        }
        // RFC 3550 interarrival jitter, in microseconds scaled by 16.
        const KelUint32 transit = Now32Us(arrivalTime) - tfrc->senderTime;
        // The first packet has no predecessor, so it only records its transit time.
        if (aba->transitSet) {
            const KelInt32 d = static_cast<KelInt32>(transit - aba->lastTransit);
            // Negating in unsigned arithmetic avoids signed overflow for the lowest 32-bit value.
            const KelUint32 magnitude = d < 0 ? 0u - static_cast<KelUint32>(d) : static_cast<KelUint32>(d);
            // Adds a sixteenth of the deviation without losing fractions. With a stored 160 (10
            // us) and a magnitude of 26, it becomes 160 + 26 - 10 = 176, or 11 us.
            aba->jitter += magnitude - ((aba->jitter + 8) >> 4);
        }
        aba->transitSet = true;
        aba->lastTransit = transit;
        // This check comes after the loss and jitter updates, so those statistics keep running
        // while receive-side adjustment is disabled.
        if (!aba->enabledOnReceive) {
            return;
        }
        // Zero marks that no packet has been seen since the start values were set; the start-up
        // second runs from the first packet, not from construction.
        if (aba->firstPacketTime == 0) {
            aba->firstPacketTime = now;
        }
        if (aba->starting && now - aba->firstPacketTime >= kStartUp) {
            aba->starting = false;
        }
        // Also fed during start-up, so the averages already have history when the first feedback
        // is computed.
        KelDelayDiffTrackerCalculateDelayDiff(&aba->delayDiffTracker, tfrc->senderTime, aba->name, arrivalTime,
                                              network);
        if (aba->starting) {
            return;
        }
        // Clamped because now may be older than the stored time when calls overlap. After start-up
        // a stored 0 gives at least one second, more than the longest spacing, so the first
        // feedback isn't held back.
        const KelTime sinceFeedback = std::max<KelTime>(now - aba->lastFeedbackTime, 0);
        // Converts microseconds to nanoseconds: a round trip of 80,000 us gives 80 ms, while
        // 700,000 us is cut to 500 ms so that slow paths still get regular feedback.
        const KelTime spacing = std::min<KelTime>(static_cast<KelTime>(tfrc->rtt) * 1000, kLongestFeedbackSpacing);
        if (!newLossEvent && sinceFeedback <= spacing) {
            return;
        }
        lossRate = KelLossEventTrackerGetRate(&aba->lossEventTracker);
        const KelUint32 inForce = aba->feedbackSent ? RateOrDefault(aba->receiveAbaRate) : KEL_ABA_DEFAULT_RATE;
        // Set whether or not the rate changes, so a feedback that repeats the old rate also
        // restarts the spacing.
        aba->lastFeedbackTime = now;
        dd = KelDelayDiffTrackerGetAverageDelayDifference(&aba->delayDiffTracker);
        ad = KelDelayDiffTrackerGetAverageArrivalDifference(&aba->delayDiffTracker);
        const KelUint32 previous = RateOrDefault(aba->receiveAbaRate);
        KelUint32 computed = 0;
        const KelBool updated = KelAbaAlgorithmCalculateBandwidth(&aba->receiveAlgorithm, receiveRate, inForce,
                                                                  aba->name, &computed, nullptr, arrivalTime, dd, ad,
                                                                  lossRate);
        aba->feedbackSent = true;
        // The algorithm can write computed and still return false, so the flag decides and not the
        // value. Feedback goes out either way, with the previous rate if nothing changed.
        newRate = updated ? computed : previous;
        aba->receiveAbaRate = newRate;
        KEL_LOG_INFO(kelAbaLogCategory,
                     "[%s]: ABA Feedback sent with delayDifference %d us, arrivalDifference %u us, recv data rate %u "
                     "bps, prev ABA data rate %u bps, new ABA data rate %u bps (%s)",
                     aba->name, static_cast<int>(dd / 1000), static_cast<unsigned>(ad / 1000), receiveRate, previous,
                     newRate, updated ? "updated" : "unchanged");
        callback = aba->feedbackCallback;
        userData = aba->userData;
        feedbackType = aba->feedbackType;
    }
    // Below 1000 ns the division to microseconds yields 0, and KelAbaFeedbackReceived doesn't
    // compute a rate from a zero arrival difference. The message is only logged here and still
    // handed on.
    if (ad < 1000) {
        KEL_LOG_ERROR(kelAbaLogCategory, "arrivalDifference is < 1 us (%lld ns) in the feedback message being sent",
                      static_cast<long long>(ad));
    }
    // tfrc is read again after the mutex was released, so the caller must keep it valid until this
    // function returns.
    if (callback) {
        callback(userData, tfrc->senderTime, 0, receiveRate, lossRate, newRate, static_cast<KelInt32>(dd / 1000),
                 static_cast<KelUint32>(ad / 1000), feedbackType);
    }
}

KelBool KelAbaFeedbackReceived(KelAba *aba, const KelRtcpPsfbAfbAbafb *feedback) {
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    KelMutexLocker lock(&aba->mutex);
    // Must come before the cast to previous below, which would otherwise turn the unset mark into
    // the largest 32-bit rate.
    if (aba->sendBandwidth == KEL_ABA_RATE_UNSET) {
        aba->sendBandwidth = KEL_ABA_DEFAULT_RATE;
    }
    RttWord(aba).store(RttFrom(now, feedback->timestamp, KelRtcpPsfbAfbAbafbGetDelay(feedback)),
                       std::memory_order_relaxed);
    aba->remoteLossEventRate = feedback->lossRate;
    aba->remoteDelayDifference = feedback->averageDelayDifference;
    // Round-trip time, loss rate and delay difference were stored above and stay valid for the
    // getters; only the rate calculation is skipped.
    if (feedback->averageArrivalDifference == 0) {
        KEL_LOG_ERROR(kelAbaLogCategory, "average_arrival_difference is zero; not using the ABA feedback");
        return true;
    }
    const KelUint32 previous = static_cast<KelUint32>(aba->sendBandwidth);
    KelUint32 computed = 0;
    // Both differences are widened to 64 bits before the step to nanoseconds: 5,000,000 us times
    // 1000 no longer fits in 32 bits.
    const KelBool updated = KelAbaAlgorithmCalculateBandwidth(
        &aba->sendAlgorithm, feedback->dataRate, previous, aba->name, &computed, "sender", now,
        static_cast<KelInt64>(feedback->averageDelayDifference) * 1000,
        static_cast<KelInt64>(feedback->averageArrivalDifference) * 1000, feedback->lossRate);
    aba->feedbackReceived = true;
    if (updated) {
        KEL_LOG_INFO(kelAbaLogCategory,
                     "[%s]: ABA Feedback received with delayDifference %d us, arrivalDifference %u us, recv data rate "
                     "%u bps, recv ABA data rate %u bps, prev local ABA data rate %u bps, new local ABA data rate %u "
                     "bps",
                     aba->name, feedback->averageDelayDifference, feedback->averageArrivalDifference,
                     feedback->dataRate, feedback->abaDataRate, previous, computed);
    } else {
        KEL_LOG_INFO(kelAbaLogCategory,
                     "[%s]: ABA Feedback received with delayDifference %d us, arrivalDifference %u us, recv data rate "
                     "%u bps, recv ABA data rate %u bps, prev local ABA data rate %u bps, local ABA data rate %u bps "
                     "(unchanged)",
                     aba->name, feedback->averageDelayDifference, feedback->averageArrivalDifference,
                     feedback->dataRate, feedback->abaDataRate, previous, previous);
    }
    // The algorithm has run even when the peer's rate is taken, so its average and caps stay
    // current; only its result is set aside.
    if (aba->useReceiverBandwidth) {
        aba->sendBandwidth = feedback->abaDataRate;
    } else if (updated) {
        aba->sendBandwidth = computed;
    }
    return true;
}

// Runs no local calculation and leaves the remote loss rate and delay difference untouched; the
// peer's rate replaces the send bandwidth outright.
KelBool KelAbaOldFeedbackReceived(KelAba *aba, const KelRtcpRtpfbAbafb *feedback) {
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    KelMutexLocker lock(&aba->mutex);
    RttWord(aba).store(RttFrom(now, feedback->timestamp, KelRtcpRtpfbAbafbGetDelay(feedback)),
                       std::memory_order_relaxed);
    KEL_LOG_INFO(kelAbaLogCategory, "[%s]: Old ABA Feedback received with bandwidth %u", aba->name,
                 feedback->abaDataRate);
    aba->sendBandwidth = feedback->abaDataRate;
    return true;
}

// Disabling only masks the value: feedback still updates it, and it shows again once sending is
// enabled.
KelInt64 KelAbaGetSendBandwidth(KelAba *aba) {
    return Locked(aba, [&] { return aba->enabledOnSend ? aba->sendBandwidth : KEL_ABA_RATE_UNSET; });
}
KelInt64 KelAbaGetReceiveBandwidth(KelAba *aba) {
    return Locked(aba, [&] { return aba->enabledOnReceive ? aba->receiveAbaRate : KEL_ABA_RATE_UNSET; });
}
// The stored rate is the starting point for the next feedback calculation. Storing
// KEL_ABA_RATE_UNSET makes that calculation start from the default.
void KelAbaSetSendBandwidth(KelAba *aba, KelInt64 rate) {
    Locked(aba, [&] { aba->sendBandwidth = rate; });
}
// Needs no mutex. Zero means nothing measured yet, or a last value that was not believed.
KelUint32 KelAbaGetRtt(KelAba *aba) { return RttWord(aba).load(std::memory_order_relaxed); }
// This is the loss the peer reported about our packets; the receive getter below asks the local
// tracker about the peer's.
KelUint32 KelAbaGetSendLossEventRate(KelAba *aba) {
    return Locked(aba, [&] { return aba->remoteLossEventRate; });
}
KelUint32 KelAbaGetReceiveLossEventRate(KelAba *aba) {
    return Locked(aba, [&] { return KelLossEventTrackerGetRate(&aba->lossEventTracker); });
}
KelInt32 KelAbaGetAverageDelayDifference(KelAba *aba) {
    return Locked(aba, [&] { return aba->remoteDelayDifference; });
}
KelInt32 KelAbaSendAlgoGetAverageDelayDifference(KelAba *aba) { return KelAbaGetAverageDelayDifference(aba); }
KelInt64 KelAbaSendAlgoGetAvgLongTermBandwidth(KelAba *aba) {
    return Locked(aba, [&] { return KelAbaAlgorithmGetAvgLongTermBandwidth(&aba->sendAlgorithm); });
}
KelUint32 KelAbaSendAlgoGetHardCap(KelAba *aba) {
    return Locked(aba, [&] { return KelAbaAlgorithmGetHardCap(&aba->sendAlgorithm); });
}
// Zero until the send algorithm first sees a sample without congestion.
KelUint32 KelAbaSendAlgoGetSoftCap(KelAba *aba) {
    return Locked(aba, [&] { return KelAbaAlgorithmGetSoftCap(&aba->sendAlgorithm); });
}
KelBool KelAbaIsEnabledOnSend(KelAba *aba) {
    return Locked(aba, [&] { return aba->enabledOnSend; });
}
KelBool KelAbaIsEnabledOnReceive(KelAba *aba) {
    return Locked(aba, [&] { return aba->enabledOnReceive; });
}
void KelAbaEnableOnSend(KelAba *aba) {
    Locked(aba, [&] { aba->enabledOnSend = true; });
}
void KelAbaEnableOnReceive(KelAba *aba) {
    Locked(aba, [&] { aba->enabledOnReceive = true; });
}
void KelAbaDisableOnSend(KelAba *aba) {
    Locked(aba, [&] { aba->enabledOnSend = false; });
}
// Stops feedback and also the feeding of the delay-difference tracker, unlike disabling on send,
// which only hides a rate.
void KelAbaDisableOnReceive(KelAba *aba) {
    Locked(aba, [&] { aba->enabledOnReceive = false; });
}
void KelAbaSetFeedbackType(KelAba *aba, KelUint32 type) {
    Locked(aba, [&] { aba->feedbackType = type; });
}
void KelAbaUseReceiverProvidedBandwidth(KelAba *aba) {
    Locked(aba, [&] { aba->useReceiverBandwidth = true; });
}
// Covers only packets that carried a session sequence number, as no others reach the loss tracker.
KelUint64 KelAbaGetPacketsReceived(KelAba *aba) {
    return Locked(aba, [&] { return KelLossEventTrackerGetPacketsReceived(&aba->lossEventTracker); });
}
KelUint64 KelAbaGetPacketsExpected(KelAba *aba) {
    return Locked(aba, [&] { return KelLossEventTrackerGetPacketsExpected(&aba->lossEventTracker); });
}
KelUint32 KelAbaGetReceiveJitter(KelAba *aba) {
    return Locked(aba, [&] { return aba->jitter >> 4; });
}
// Wrap and increment must be one atomic step, so that two sending threads never draw the same
// number. A failed exchange reloads last and the loop tries again; 16,777,215 is followed by 0.
// The mask works because the modulus is a power of two.
KelUint32 KelAbaIncrementAndGetSessionSequence(KelAba *aba) {
    std::atomic_ref<KelUint32> word = SequenceWord(aba);
    KelUint32 last = word.load(std::memory_order_relaxed);
    KelUint32 next;
    do {
        next = (last + 1) & (KEL_LOSS_EVENT_TRACKER_SEQ_MODULUS - 1);
    } while (!word.compare_exchange_weak(last, next, std::memory_order_relaxed));
    return next;
}
