// Timer start and stop rates on one timer-manager slot (ours), with and
// without other timers pending in the slot's heap, beside the anchor: the
// ordered std::multimap of expiries that an event loop without a timer
// module keeps, holding the same timers. Both read the monotonic clock where
// a start for a delay, or a run of what is due, needs the time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTimer.h"

namespace {

void StartModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!KelLogInitialize() || !KelMallocAllocatorInitialize() || !KelThreadInitialize() ||
            !KelTimerManagerInitialize()) {
            fprintf(stderr, "the Os modules did not start\n");
            abort();
        }
    });
}

void Nothing(KelTimer *, void *) {}

// A manager with `others` timers pending far in the future, so that every
// start and stop works on a heap of that size.
struct Slot {
    explicit Slot(KelSizeT others) : background(others) {
        StartModules();
        KelTimerManagerConstruct(&manager, others + 1, 1, KelMallocAllocatorGet());
        for (KelSizeT i = 0; i < others; ++i) {
            KelTimerConstruct(&background[i], Nothing, nullptr, &manager);
            KelTimerStart(&background[i], KelTimeSecs(3600) + static_cast<KelTime>(i) * 1000);
        }
    }
    ~Slot() {
        for (KelTimer &t : background) {
            KelTimerDestruct(&t);
        }
        KelTimerManagerDestruct(&manager);
    }
    KelTimerManager manager;
    std::vector<KelTimer> background;
};

// Start a stopped timer (a new block) and stop it (block freed).
void BM_TimerStartStop(benchmark::State &state) {
    Slot slot(static_cast<KelSizeT>(state.range(0)));
    KelTimer t;
    KelTimerConstruct(&t, Nothing, nullptr, &slot.manager);
    for (auto _ : state) {
        KelTimerStart(&t, KelTimeSecs(1));
        KelTimerStop(&t);
    }
    KelTimerDestruct(&t);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel("start+stop pairs");
}
BENCHMARK(BM_TimerStartStop)->Name("BM_TimerStartStop/ours")->Arg(0)->Arg(1000)->Arg(100000);

// Move a pending timer (its block is reused).
void BM_TimerRestartPending(benchmark::State &state) {
    Slot slot(static_cast<KelSizeT>(state.range(0)));
    KelTimer t;
    KelTimerConstruct(&t, Nothing, nullptr, &slot.manager);
    KelTimerStart(&t, KelTimeSecs(1));
    KelTime delay = KelTimeSecs(1);
    for (auto _ : state) {
        delay ^= 1;  // alternate between two expiries
        KelTimerStart(&t, delay);
    }
    KelTimerDestruct(&t);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TimerRestartPending)->Name("BM_TimerRestartPending/ours")->Arg(0)->Arg(1000)->Arg(100000);

// Start, fire and run: a timer due at once, executed by the slot.
void BM_TimerStartExecute(benchmark::State &state) {
    Slot slot(0);
    KelTimer t;
    KelTimerConstruct(&t, Nothing, nullptr, &slot.manager);
    for (auto _ : state) {
        KelTimerStartAbsolute(&t, 1);
        benchmark::DoNotOptimize(KelTimerManagerExecute(&slot.manager, 0));
    }
    KelTimerDestruct(&t);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TimerStartExecute)->Name("BM_TimerStartExecute/ours");

// ---- anchor: expiry -> callback entries in a std::multimap

struct MapTimer {
    void (*callback)(MapTimer *, void *);
    void *argument;
};
using TimerMap = std::multimap<KelTime, MapTimer *>;

void NothingMap(MapTimer *, void *) {}

struct MapSlot {
    explicit MapSlot(KelSizeT others) : background(others) {
        for (KelSizeT i = 0; i < others; ++i) {
            background[i] = {NothingMap, nullptr};
            timers.emplace(KelTimeSecs(3600) + static_cast<KelTime>(i) * 1000, &background[i]);
        }
    }
    TimerMap timers;
    std::vector<MapTimer> background;
};

void BM_MapTimerStartStop(benchmark::State &state) {
    MapSlot slot(static_cast<KelSizeT>(state.range(0)));
    MapTimer t = {NothingMap, nullptr};
    for (auto _ : state) {
        const TimerMap::iterator pending = slot.timers.emplace(KelTimeGetCurrentMonotonicTime() + KelTimeSecs(1), &t);
        slot.timers.erase(pending);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MapTimerStartStop)->Name("BM_TimerStartStop/anchor")->Arg(0)->Arg(1000)->Arg(100000);

void BM_MapTimerRestartPending(benchmark::State &state) {
    MapSlot slot(static_cast<KelSizeT>(state.range(0)));
    MapTimer t = {NothingMap, nullptr};
    KelTime delay = KelTimeSecs(1);
    TimerMap::iterator pending = slot.timers.emplace(delay, &t);
    for (auto _ : state) {
        delay ^= 1;
        slot.timers.erase(pending);
        pending = slot.timers.emplace(KelTimeGetCurrentMonotonicTime() + delay, &t);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MapTimerRestartPending)->Name("BM_TimerRestartPending/anchor")->Arg(0)->Arg(1000)->Arg(100000);

// Start a timer due at once, then run what is due at time 0.
void BM_MapTimerStartExecute(benchmark::State &state) {
    MapSlot slot(0);
    MapTimer t = {NothingMap, nullptr};
    for (auto _ : state) {
        slot.timers.emplace(1, &t);
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        int ran = 0;
        while (!slot.timers.empty() && slot.timers.begin()->first <= now) {
            MapTimer *due = slot.timers.begin()->second;
            slot.timers.erase(slot.timers.begin());
            due->callback(due, due->argument);
            ++ran;
        }
        benchmark::DoNotOptimize(ran);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MapTimerStartExecute)->Name("BM_TimerStartExecute/anchor");

}  // namespace
