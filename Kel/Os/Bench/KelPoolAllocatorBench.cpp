// The pool allocator (ours) beside the platform heap, malloc/free (anchor),
// for single pairs, batches and several threads sharing one pool; ours_heap
// is the process-wide heap allocator, a thin layer over malloc.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelPoolAllocator.h"
#include "Kel/Os/KelThread.h"

namespace {

// The program runs as the application does, with more than one thread from
// the start. Until a process starts its second thread, glibc drops the lock
// prefix from its own locks (and the pool does the same), so without this the
// figures would depend on whether a threaded benchmark happened to run first.
const bool multiThreaded = [] {
    std::thread([] {}).join();
    return true;
}();

void StartModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!KelLogInitialize() || !KelMallocAllocatorInitialize() || !KelThreadInitialize() ||
            !KelPoolAllocatorInitialize()) {
            fprintf(stderr, "the Os modules did not start\n");
            abort();
        }
    });
}

constexpr KelUint32 kBlocksPerPage = 256;
constexpr int kBatch = 64;

struct Pool {
    explicit Pool(KelSizeT blockSize) {
        StartModules();
        if (KelPoolAllocatorConstruct(&pool, KelMallocAllocatorGet(), KelMallocAllocatorGet(), blockSize,
                                      kBlocksPerPage) == nullptr) {
            abort();
        }
    }
    ~Pool() { KelPoolAllocatorDestruct(&pool); }
    KelAllocator pool;
};

void BM_PoolAllocFree(benchmark::State &state) {
    const KelSizeT size = static_cast<KelSizeT>(state.range(0));
    Pool p(size);
    for (auto _ : state) {
        void *b = KelAllocatorAllocate(&p.pool, size);
        benchmark::DoNotOptimize(b);
        KelAllocatorDeallocate(&p.pool, b, size);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PoolAllocFree)->Name("BM_AllocFree/ours")->Arg(32)->Arg(128)->Arg(512);

void BM_MallocFree(benchmark::State &state) {
    const KelSizeT size = static_cast<KelSizeT>(state.range(0));
    for (auto _ : state) {
        void *b = malloc(size);
        benchmark::DoNotOptimize(b);
        free(b);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MallocFree)->Name("BM_AllocFree/anchor")->Arg(32)->Arg(128)->Arg(512);

void BM_HeapAllocatorAllocFree(benchmark::State &state) {
    StartModules();
    const KelSizeT size = static_cast<KelSizeT>(state.range(0));
    KelAllocator *heap = KelMallocAllocatorGet();
    for (auto _ : state) {
        void *b = KelAllocatorAllocate(heap, size);
        benchmark::DoNotOptimize(b);
        KelAllocatorDeallocate(heap, b, size);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HeapAllocatorAllocFree)->Name("BM_AllocFree/ours_heap")
    ->Arg(32)->Arg(128)->Arg(512);

// kBatch blocks allocated, then freed in allocation order.
void BM_PoolBatch(benchmark::State &state) {
    const KelSizeT size = static_cast<KelSizeT>(state.range(0));
    Pool p(size);
    void *blocks[kBatch];
    for (auto _ : state) {
        for (void *&b : blocks) {
            b = KelAllocatorAllocate(&p.pool, size);
        }
        benchmark::DoNotOptimize(blocks);
        for (void *b : blocks) {
            KelAllocatorDeallocate(&p.pool, b, size);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(BM_PoolBatch)->Name("BM_AllocBatch/ours")->Arg(32)->Arg(128)->Arg(512);

void BM_MallocBatch(benchmark::State &state) {
    const KelSizeT size = static_cast<KelSizeT>(state.range(0));
    void *blocks[kBatch];
    for (auto _ : state) {
        for (void *&b : blocks) {
            b = malloc(size);
        }
        benchmark::DoNotOptimize(blocks);
        for (void *b : blocks) {
            free(b);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(BM_MallocBatch)->Name("BM_AllocBatch/anchor")->Arg(32)->Arg(128)->Arg(512);

// Several threads sharing one pool (one lock) against malloc's per-thread caches.
Pool *sharedPool = nullptr;

void BM_PoolSharedThreads(benchmark::State &state) {
    constexpr KelSizeT size = 128;
    if (state.thread_index() == 0) {
        sharedPool = new Pool(size);
    }
    void *blocks[8];
    for (auto _ : state) {
        for (void *&b : blocks) {
            b = KelAllocatorAllocate(&sharedPool->pool, size);
        }
        benchmark::DoNotOptimize(blocks);
        for (void *b : blocks) {
            KelAllocatorDeallocate(&sharedPool->pool, b, size);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
    if (state.thread_index() == 0) {
        delete sharedPool;
        sharedPool = nullptr;
    }
}
BENCHMARK(BM_PoolSharedThreads)->Name("BM_AllocSharedThreads/ours")
    ->Threads(1)->Threads(4)->UseRealTime();

void BM_MallocThreads(benchmark::State &state) {
    constexpr KelSizeT size = 128;
    void *blocks[8];
    for (auto _ : state) {
        for (void *&b : blocks) {
            b = malloc(size);
        }
        benchmark::DoNotOptimize(blocks);
        for (void *b : blocks) {
            free(b);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_MallocThreads)->Name("BM_AllocSharedThreads/anchor")
    ->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
