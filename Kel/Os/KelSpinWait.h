// Waiting for a count that other threads raise, where the wait is usually
// short (threads meeting between the steps of one picture). The waiter first
// spins for a few microseconds with the processor's pause hint, then sleeps
// in the kernel on the count itself; a count reached while it spins costs
// neither a sleep nor a wake-up (a condition-variable round trip costs tens of
// microseconds on a virtual machine), one reached later costs one wake-up for
// all its sleepers, and no thread gives its processor away while it spins.
// The spin is bounded in real time, whatever the load: a waiter never
// busy-waits longer than kelSpinWaitNs. Queues use the same spin and sleep
// for their consumers (KelQueueSetPopSpin).
#ifndef KEL_OS_KELSPINWAIT_H
#define KEL_OS_KELSPINWAIT_H

#include <atomic>
#include <chrono>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "Kel/Utils/KelTypes.h"
#include "Platform/KelPlatformFutex.h"

// The longest spin before sleeping, in nanoseconds.
inline constexpr KelInt64 kelSpinWaitNs = 20000;

// The processor's spin-loop hint (lets the sibling hardware thread run and
// saves power); nothing where there is none.
inline void KelSpinWaitPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Spins until done() is true or spinNs have passed; true when it was.
template <typename Done>
inline bool KelSpinWaitUntil(Done done, KelInt64 spinNs = kelSpinWaitNs) {
    if (done()) return true;
    // The clock is read every few pauses only: a pause takes from a few to
    // about a hundred and fifty cycles depending on the processor.
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spinNs);
    for (KelUint32 i = 1;; ++i) {
        KelSpinWaitPause();
        if (done()) return true;
        if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
}

// Spins until *count is at least target or spinNs have passed; true when
// it was reached (acquire: what the raising threads wrote before their add
// is visible afterwards).
inline bool KelSpinWaitSpin(const std::atomic<KelUint32> *count, KelUint32 target, KelInt64 spinNs = kelSpinWaitNs) {
    return KelSpinWaitUntil([&] { return count->load(std::memory_order_acquire) >= target; }, spinNs);
}

// A count that threads raise by one and wait on to reach a target (the
// same target for every thread of a round). Reset only while nobody waits.
struct KelSpinCount {
    std::atomic<KelUint32> value{0};
    std::atomic<KelUint32> sleepers{0};  // threads asleep on value, or about to be
};

// The kernel's sleep on a count's word, and the wake-up of its sleepers.
inline void KelSpinCountSleep_(std::atomic<KelUint32> *word, KelUint32 seen) { KelPlatformFutexWait(word, seen); }
inline void KelSpinCountWake_(std::atomic<KelUint32> *word, KelUint32 n) { KelPlatformFutexWake(word, n); }

inline void KelSpinCountReset(KelSpinCount *c) { c->value.store(0, std::memory_order_relaxed); }

// Adds one (what the caller wrote before is seen by the waiters once they
// see the count) and returns the new count; the add that reaches target
// wakes the threads asleep on it (none asleep: no system call).
inline KelUint32 KelSpinCountAdd(KelSpinCount *c, KelUint32 target) {
    const KelUint32 n = c->value.fetch_add(1, std::memory_order_seq_cst) + 1;
    // Sequentially consistent with the sleeper's count-then-check below:
    // either the sleeper sees this add, or this sees the sleeper.
    if (n >= target && c->sleepers.load(std::memory_order_seq_cst) != 0) KelSpinCountWake_(&c->value, INT_MAX);
    return n;
}

// Waits until the count is at least target: spins at most spinNs, then
// sleeps until the add that reaches it.
inline void KelSpinCountWaitFor(KelSpinCount *c, KelUint32 target, KelInt64 spinNs = kelSpinWaitNs) {
    if (KelSpinWaitSpin(&c->value, target, spinNs)) return;
    for (;;) {
        c->sleepers.fetch_add(1, std::memory_order_seq_cst);
        const KelUint32 v = c->value.load(std::memory_order_seq_cst);
        if (v < target) KelSpinCountSleep_(&c->value, v);
        c->sleepers.fetch_sub(1, std::memory_order_relaxed);
        if (v >= target) return;
    }
}

#endif
