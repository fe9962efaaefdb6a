// Hand-off of items from one producer thread to one consumer thread through a
// bounded queue: KelQueue (ours) beside its anchor, a std::mutex +
// std::condition_variable + std::deque queue with the same capacity and the same blocking rules.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "Kel/Os/KelLowLevelAllocator.h"
#include "Kel/Os/KelQueue.h"

namespace {

// At 100000 items per iteration, the cost of starting and joining the producer thread inside the
// timed loop is spread thin.
constexpr int kItems = 100000;

// One mutex guards the deque, and each direction has its own condition, so a push wakes a waiting
// consumer and a pop wakes a waiting producer.
class StdBoundedQueue {
  public:
    explicit StdBoundedQueue(size_t capacity) : capacity_(capacity) {}
    void Push(void *item) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested again after each wake-up, so a spurious one cannot push the
        // deque past capacity_. A capacity of 0 would block here forever.
        notFull_.wait(lock, [&] { return items_.size() < capacity_; });
        items_.push_back(item);
        // One wake-up is enough, as each push adds a single item.
        notEmpty_.notify_one();
    }
    void *Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        notEmpty_.wait(lock, [&] { return !items_.empty(); });
        // Copied out first, because pop_front ends the life of the element that front refers to.
        void *item = items_.front();
        items_.pop_front();
        notFull_.notify_one();
        return item;
    }

  private:
    size_t capacity_;
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<void *> items_;
};

void BM_KelQueueHandOff(benchmark::State &state) {
    KelAllocator allocator;
    KelLowLevelAllocatorConstruct(&allocator);
    const auto capacity = static_cast<KelSizeT>(state.range(0));
    for (auto _ : state) {
        KelQueue queue;
        if (!KelQueueConstruct(&queue, capacity, &allocator)) {
            state.SkipWithError("KelQueueConstruct failed");
            return;
        }
        std::thread producer([&] {
            // The integers travel as pointer values and are not dereferenced; the consumer's sum
            // comes to 5000050000.
            for (intptr_t i = 1; i <= kItems; ++i) {
                KelQueuePush(&queue, reinterpret_cast<void *>(i));
            }
        });
        intptr_t sum = 0;
        for (int i = 0; i < kItems; ++i) {
            void *item = nullptr;
            KelQueuePop(&queue, &item);
            sum += reinterpret_cast<intptr_t>(item);
        }
        // The producer uses the queue by reference, so it must have finished before the queue is
        // destructed.
        producer.join();
        benchmark::DoNotOptimize(sum);
        KelQueueDestruct(&queue);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_StdQueueHandOff(benchmark::State &state) {
    const auto capacity = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        StdBoundedQueue queue(capacity);
        std::thread producer([&] {
            for (intptr_t i = 1; i <= kItems; ++i) {
                queue.Push(reinterpret_cast<void *>(i));
            }
        });
        intptr_t sum = 0;
        for (int i = 0; i < kItems; ++i) {
            sum += reinterpret_cast<intptr_t>(queue.Pop());
        }
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// Wall-clock time is used because the benchmark thread's CPU time would leave out the producer's
// work.
BENCHMARK(BM_KelQueueHandOff)
    ->Name("BM_QueueHandOff/ours")
    ->Arg(10)
    ->Arg(1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdQueueHandOff)
    ->Name("BM_QueueHandOff/anchor")
    ->Arg(10)
    ->Arg(1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
