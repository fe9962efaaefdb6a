// Rate control figures.
// - BM_AbaReaction/ours: the bandwidth adjustment of a sender and a receiver
//   around a simulated bottleneck, on the test clock. A 10 Mbit/s link with
//   20 ms each way carries a packet every 10 ms at the sender's rate; once the
//   rate has settled the link drops to a quarter of it, and later returns.
//   Counters: halve_ms (from the drop until the sender's rate is at most half
//   of what it was) and recover_ms (from the return until the rate is back at
//   90 % of it; -1 when not within 60 s, recovered_pct then says how far it
//   got). A figure without an anchor.
// - BM_ShaperFeedRelease/ours: one packet fed into the rate shaper and
//   released by its timer, per iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/RateShaper/KelAba.h"
#include "Kel/RateShaper/KelRateShaper.h"
#include "Kel/RateShaper/Tests/KelAbaBottleneckSim.h"

namespace {

constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000000000;

void StartModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!KelRateShaperInitialize()) {
            fprintf(stderr, "the rate shaper module did not start\n");
            abort();
        }
    });
}

void BM_AbaReaction(benchmark::State &state) {
    StartModules();
    double halveMs = 0;
    double recoverMs = 0;
    double settled = 0;
    double reachedShare = 0;
    for (auto _ : state) {
        keltest::AbaBottleneckSim sim;
        KelTime t = sim.now;
        sim.RunUntil(t + 20 * kSec, t);
        t += 20 * kSec;
        const KelUint32 before = sim.Rate();
        settled = before;
        sim.capacity = before / 4.0;
        KelTime halvedAt = 0;
        for (KelTime step = t; step < t + 20 * kSec && !halvedAt; step += 10 * kMs) {
            sim.RunUntil(step + 10 * kMs, step);
            if (sim.Rate() <= before / 2) {
                halvedAt = step + 10 * kMs;
            }
        }
        halveMs = halvedAt ? static_cast<double>(halvedAt - t) / kMs : -1;
        t += 20 * kSec;
        sim.RunUntil(t, halvedAt ? halvedAt : t);
        sim.capacity = 10e6;
        KelTime recoveredAt = 0;
        for (KelTime step = t; step < t + 60 * kSec && !recoveredAt; step += 10 * kMs) {
            sim.RunUntil(step + 10 * kMs, step);
            if (sim.Rate() >= before * 9 / 10) {
                recoveredAt = step + 10 * kMs;
            }
        }
        recoverMs = recoveredAt ? static_cast<double>(recoveredAt - t) / kMs : -1;
        reachedShare = 100.0 * sim.Rate() / before;
    }
    KelTimeSetTestClock_(false, 0);
    state.counters["settled_bps"] = settled;
    state.counters["halve_ms"] = halveMs;
    state.counters["recover_ms"] = recoverMs;
    state.counters["recovered_pct"] = reachedShare;
}
BENCHMARK(BM_AbaReaction)->Name("BM_AbaReaction/ours")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ShaperFeedRelease(benchmark::State &state) {
    StartModules();
    KelTimeSetTestClock_(true, 1000 * kSec);
    KelTimerManager manager;
    KelTimerManagerConstruct(&manager, 16, 1, KelMallocAllocatorGet());
    KelRateShaper shaper;
    const KelRateShaperConfig config = KelRateShaperConfigVideo();
    long sent = 0;
    KelRateShaperConstruct(
        &shaper, &config, &manager, &sent,
        [](void *user, void *, KelUint32, KelUint32) -> KelBool {
            ++*static_cast<long *>(user);
            return true;
        },
        nullptr, KelMallocAllocatorGet());
    KelRateShaperSetAvailBandwidth(&shaper, 1000000000);
    KelUint16 seq = 0;
    for (auto _ : state) {
        KelRateShaperFeedPacket(&shaper, &seq, 1200, seq, seq, KEL_RATE_SHAPER_NORM, 0, 1);
        ++seq;
        KelTimeAdvanceTestClock_(10000);  // 1,200 bytes at 1 Gbit/s take 9.6 us
        KelTimerManagerExecute(&manager, 0);
    }
    state.counters["sent"] = static_cast<double>(sent);
    KelRateShaperDestruct(&shaper);
    KelTimerManagerDestruct(&manager);
    KelTimeSetTestClock_(false, 0);
}
BENCHMARK(BM_ShaperFeedRelease)->Name("BM_ShaperFeedRelease/ours");

}  // namespace
