// Waiting for a count that other threads raise, where the wait is usually
// short (threads meeting between the steps of one picture). The waiter first
// spins for a few microseconds with the processor's pause hint, then sleeps
// in the kernel on the count itself; a count reached while it spins costs
// neither a sleep nor a wake-up (a condition-variable round trip costs tens of
// microseconds on a virtual machine), one reached later costs one wake-up for
// all its waiters. The spin is bounded in real time, whatever the load: a
// waiter never busy-waits longer than kelSpinWaitNs.
#ifndef KEL_OS_KELSPINWAIT_H
#define KEL_OS_KELSPINWAIT_H

#include <atomic>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "Kel/Utils/KelTypes.h"

// The longest spin before sleeping, in nanoseconds.
inline constexpr KelInt64 kelSpinWaitNs = 20000;

// The processor's spin-loop hint (lets the sibling hardware thread run and
// saves power); nothing where there is none.
inline void KelSpinWaitPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Spins until *count is at least target or spinNs have passed; true when
// it was reached (acquire: what the raising threads wrote before their add
// is visible afterwards).
inline bool KelSpinWaitSpin(const std::atomic<KelUint32> *count, KelUint32 target, KelInt64 spinNs = kelSpinWaitNs) {
    if (count->load(std::memory_order_acquire) >= target) return true;
    // The clock is read every few pauses only: a pause takes from a few to
    // about a hundred and fifty cycles depending on the processor.
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spinNs);
    for (KelUint32 i = 1;; ++i) {
        KelSpinWaitPause();
        if (count->load(std::memory_order_acquire) >= target) return true;
        if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
}

// Waits until *count is at least target: spins at most spinNs, then sleeps
// until a KelSpinWaitWake after the count changed.
inline void KelSpinWaitUntilAtLeast(const std::atomic<KelUint32> *count, KelUint32 target,
                                    KelInt64 spinNs = kelSpinWaitNs) {
    if (KelSpinWaitSpin(count, target, spinNs)) return;
    for (KelUint32 v; (v = count->load(std::memory_order_acquire)) < target;) count->wait(v, std::memory_order_acquire);
}

// Adds one to *count (release: the caller's writes before it are seen by the
// waiters) and returns the new value. The add that reaches the waiters'
// target must be followed by KelSpinWaitWake.
inline KelUint32 KelSpinWaitAdd(std::atomic<KelUint32> *count) {
    return count->fetch_add(1, std::memory_order_acq_rel) + 1;
}

// Wakes every thread asleep on *count (none asleep: no system call).
inline void KelSpinWaitWake(std::atomic<KelUint32> *count) { count->notify_all(); }

#endif
