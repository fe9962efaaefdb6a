// libFuzzer target for the receive side of the bandwidth adjustment: a
// stream of packets with peer-given session sequence numbers, send times and
// RTTs (what the TFRC and session-sequence header extensions carry) fed to
// KelAba, interleaved with peer-given ABA feedback. Each record is 12 bytes:
// a 24-bit session sequence number, a 32-bit sender time (us), a 16-bit
// arrival step (us), a 16-bit RTT (ms) and a kind byte (bit 0: no sequence
// number; bit 1: also a feedback record built from the same bytes). Checks,
// for every input:
// - the loss-event tracker keeps at most nine intervals and three recent
//   packets, and expects between 1 and cycles + 2^24 packets (the counters
//   never run backwards past their first packet);
// - the rate handed to the feedback callback is never below 50,000 bit/s;
// - a sequence jump costs bounded work (libFuzzer's timeout catches loops).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/RateShaper/KelAba.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

KelBool Feedback(void *, KelUint32, KelUint32, KelUint32, KelUint32, KelUint32 newRate, KelInt32, KelUint32,
                 KelUint32) {
    Check(newRate >= 50000);
    return true;
}

KelUint32 Read(const uint8_t *p, int n) {
    KelUint32 v = 0;
    for (int i = 0; i < n; ++i) {
        v = v << 8 | p[i];
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = KelMallocAllocatorInitialize();
    Check(started);
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    KelAba aba;
    Check(KelAbaConstruct(&aba, Feedback, "fuzz", nullptr, KelMallocAllocatorGet()) != nullptr);
    KelAbaSetDelayDifferenceThresh(&aba, size > 0 ? data[size - 1] % 4 : 0);
    for (size_t at = 0; at + 12 <= size; at += 12) {
        const uint8_t *r = data + at;
        const KelUint32 seq = Read(r, 3);
        const KelAbaTfrcValues tfrc = {Read(r + 9, 2) * 1000u, Read(r + 3, 4)};
        const KelTime now = KelTimeAdvanceTestClock_(static_cast<KelTime>(Read(r + 7, 2)) * 1000);
        KelAbaRtpPacketReceived(&aba, &tfrc, (r[11] & 1) ? nullptr : &seq, now, Read(r + 3, 3) * 8, nullptr);
        if (r[11] & 2) {
            KelRtcpPsfbAfbAbafb fb;
            KelRtcpPsfbAfbAbafbConstructFull(&fb, 1, Read(r + 3, 4), Read(r + 7, 2), Read(r, 4), Read(r + 4, 4),
                                             Read(r + 8, 4), static_cast<KelInt32>(Read(r + 2, 4)), Read(r + 6, 3));
            Check(KelAbaFeedbackReceived(&aba, &fb));
        }
        const KelLossEventTracker &t = aba.lossEventTracker;
        Check(t.numIntervals <= KEL_LOSS_EVENT_TRACKER_NINTERVALS && t.numRecent <= KEL_LOSS_EVENT_TRACKER_NDUPACK);
        const KelUint64 expected = KelLossEventTrackerGetPacketsExpected(&t);
        Check(t.numIntervals == 0 ||
              (expected >= 1 && expected <= t.cycles + KEL_LOSS_EVENT_TRACKER_SEQ_MODULUS));
    }
    KelAbaDestruct(&aba);
    KelTimeSetTestClock_(false, 0);
    return 0;
}
