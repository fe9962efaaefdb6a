// A sender and a receiver of automatic bandwidth adjustment around a
// simulated bottleneck, on the test clock: a fluid FIFO link of a given
// capacity with a fixed one-way delay each way, a packet every 10 ms at the
// sender's rate, ABA feedback returned over the reverse path. Shared by the
// reaction tests and the reaction benchmark.
#ifndef KEL_RATESHAPER_TESTS_KELABABOTTLENECKSIM_H
#define KEL_RATESHAPER_TESTS_KELABABOTTLENECKSIM_H

#include <map>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/RateShaper/KelAba.h"

namespace keltest {

struct AbaBottleneckSim {
    KelAba sender;
    KelAba receiver;
    KelRateTracker received;
    static constexpr KelTime kMs = 1000000;
    static constexpr KelTime kSec = 1000000000;
    KelTime now = 1000 * kSec;
    double capacity = 10e6;  // bits/s
    double backlog = 0;      // bits queued at the bottleneck
    KelTime lastDrain = 0;
    KelTime oneWay = 20 * kMs;
    // Future events: packet arrivals (bits, sender time) and feedback.
    struct Arrival {
        KelUint32 bits;
        KelUint32 senderTime;
        KelUint32 seq;
    };
    std::multimap<KelTime, Arrival> arrivals;
    std::multimap<KelTime, KelRtcpPsfbAfbAbafb> feedback;

    static KelBool OnFeedback(void *user, KelUint32 senderTime, KelUint32 delay, KelUint32 receiveRate,
                              KelUint32 lossRate, KelUint32 newRate, KelInt32 dd, KelUint32 ad, KelUint32) {
        AbaBottleneckSim *s = static_cast<AbaBottleneckSim *>(user);
        KelRtcpPsfbAfbAbafb r;
        KelRtcpPsfbAfbAbafbConstructFull(&r, 1, senderTime, delay, receiveRate, lossRate, newRate, dd, ad);
        s->feedback.emplace(s->now + s->oneWay, r);
        return true;
    }

    AbaBottleneckSim() {
        KelAbaConstruct(&sender, nullptr, "sender", this, KelMallocAllocatorGet());
        KelAbaConstruct(&receiver, OnFeedback, "receiver", this, KelMallocAllocatorGet());
        KelAbaSetSendBandwidth(&sender, 2000000);
        KelRateTrackerConstruct(&received, kSec, KelMallocAllocatorGet());
        lastDrain = now;
    }
    ~AbaBottleneckSim() {
        KelRateTrackerDestruct(&received);
        KelAbaDestruct(&sender);
        KelAbaDestruct(&receiver);
    }
    KelUint32 Rate() { return static_cast<KelUint32>(KelAbaGetSendBandwidth(&sender)); }

    void SetClock(KelTime t) {
        now = t;
        KelTimeSetTestClock_(true, t);
    }
    // Runs until the given time, a packet every 10 ms.
    void RunUntil(KelTime end, KelTime nextSend) {
        while (nextSend < end) {
            // Everything due before the next send happens first.
            for (;;) {
                const KelTime a = arrivals.empty() ? KEL_TIME_INFINITE : arrivals.begin()->first;
                const KelTime f = feedback.empty() ? KEL_TIME_INFINITE : feedback.begin()->first;
                const KelTime first = a < f ? a : f;
                if (first > nextSend) {
                    break;
                }
                SetClock(first);
                if (a <= f) {
                    const Arrival p = arrivals.begin()->second;
                    arrivals.erase(arrivals.begin());
                    const KelUint32 rate = KelRateTrackerUpdateAndGetRateWithTime(&received, p.bits + 224, now);
                    const KelAbaTfrcValues tfrc = {static_cast<KelUint32>(2 * oneWay / 1000), p.senderTime};
                    KelAbaRtpPacketReceived(&receiver, &tfrc, &p.seq, now, rate, nullptr);
                } else {
                    const KelRtcpPsfbAfbAbafb r = feedback.begin()->second;
                    feedback.erase(feedback.begin());
                    KelAbaFeedbackReceived(&sender, &r);
                }
            }
            SetClock(nextSend);
            const KelUint32 bits = Rate() / 100;
            backlog = backlog - capacity * static_cast<double>(now - lastDrain) / kSec;
            if (backlog < 0) {
                backlog = 0;
            }
            lastDrain = now;
            backlog += bits;
            const KelTime leaves = now + static_cast<KelTime>(backlog / capacity * kSec);
            arrivals.emplace(leaves + oneWay, Arrival{bits, static_cast<KelUint32>(now / 1000),
                                                      KelAbaIncrementAndGetSessionSequence(&sender)});
            nextSend += 10 * kMs;
        }
    }
};

}  // namespace keltest

#endif
