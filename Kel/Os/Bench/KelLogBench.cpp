// The cost of a log call that no listener wants (BM_FilteredOutLog/ours: the
// macro), beside its anchor, an empty function call that cannot be inlined.
// The ours_* variants call the formatting entry point directly and ask only
// whether a listener wants the message. A listener that takes warnings is registered, so the debug messages
// below are filtered out by the wanted-set test, as in a normal run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLowLevelAllocator.h"

namespace {

void IgnoreRecord(KelLogListener *, const KelLogRecord *) {}

struct LogSetup {
    KelAllocator allocator;
    KelLogListener listener;
    KelInt category = -1;

    LogSetup() {
        KelLowLevelAllocatorConstruct(&allocator);
        if (!KelLogInitialize()) {
            fprintf(stderr, "the log module did not start\n");
            abort();
        }
        category = KelLogRegisterCategory("KelBench", "Benchmark messages");
        if (category < 0 || !KelLogListenerConstruct(&listener, IgnoreRecord, nullptr, &allocator) ||
            !KelLogListenerSetLevelsAndCategoriesFromString(&listener, "warning", false) ||
            !KelLogRegisterListener(&listener)) {
            fprintf(stderr, "the listener could not be set up\n");
            abort();
        }
    }
};

// Set up once for the whole program (the listener stays registered).
const LogSetup &Setup() {
    static const LogSetup *setup = new LogSetup;
    return *setup;
}

__attribute__((noinline)) void EmptyFunction(int value) { benchmark::DoNotOptimize(value); }

void BM_EmptyNoinlineCall(benchmark::State &state) {
    int i = 0;
    for (auto _ : state) {
        EmptyFunction(i++);
    }
}
BENCHMARK(BM_EmptyNoinlineCall)->Name("BM_FilteredOutLog/anchor");

// The macro: one relaxed load and a bit test, inline at the call site.
void BM_FilteredOutLogMacro(benchmark::State &state) {
    const KelInt category = Setup().category;
    int i = 0;
    for (auto _ : state) {
        KEL_LOG_DEBUG(category, "value %d", i++);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FilteredOutLogMacro)->Name("BM_FilteredOutLog/ours");

// Calling the formatting entry point directly: the same test behind a call.
void BM_FilteredOutLogDoFormatted(benchmark::State &state) {
    const KelInt category = Setup().category;
    int i = 0;
    for (auto _ : state) {
        KelLogDoFormatted_(KEL_LOG_LEVEL_DEBUG, category, __FILE__, __LINE__, __func__, "value %d", i++);
    }
}
BENCHMARK(BM_FilteredOutLogDoFormatted)->Name("BM_FilteredOutLog/ours_call");

void BM_HasListenerFalse(benchmark::State &state) {
    const KelInt category = Setup().category;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KelLogHasListener(KEL_LOG_LEVEL_DEBUG, category));
    }
}
BENCHMARK(BM_HasListenerFalse)->Name("BM_FilteredOutLog/ours_has_listener");

}  // namespace
