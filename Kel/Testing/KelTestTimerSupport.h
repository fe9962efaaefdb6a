// Test support shared by the tests of timers and of what runs on them (guards,
// thread pools, the pool allocator, socket/timer loops, host lookups): the
// modules they need, a pump that keeps the test clock moving for code that
// sleeps on it, with the log capture, thread holder and waits they use.
#ifndef KEL_TESTING_KELTESTTIMERSUPPORT_H
#define KEL_TESTING_KELTESTTIMERSUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"

namespace keltest {

// Runs due timers and the traffic pump() moves, the test clock jumping from
// one timer expiry to the next, until duration has passed: what a socket and
// timer loop would do over that time, without waiting for it.
template <typename Pump>
void RunTimersOnTestClock(KelTimerManager *timers, KelTime duration, Pump &&pump) {
    const KelTime end = KelTimeGetCurrentMonotonicTime() + duration;
    for (;;) {
        pump();
        KelTime next = KelTimerManagerExecute(timers, 0);
        pump();
        next = std::min(next, KelTimerManagerExecute(timers, 0));
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        if (now >= end) {
            return;
        }
        const KelTime target = std::min(next, end);
        if (target > now) {
            KelTimeAdvanceTestClock_(target - now);
        }
    }
}

// Starts the modules the timer family needs, and stops them again.
struct OsModules {
    OsModules() {
        EXPECT_TRUE(KelLogInitialize());
        EXPECT_TRUE(KelMallocAllocatorInitialize());
        EXPECT_TRUE(KelThreadInitialize());
    }
    ~OsModules() {
        KelThreadUninitialize();
        KelMallocAllocatorUninitialize();
        KelLogUninitialize();
    }
    OsModules(const OsModules &) = delete;
    OsModules &operator=(const OsModules &) = delete;
};

// Turns the test clock on and, while pumping, advances it by step after every
// yield, so that code sleeping on the monotonic clock (a collector's linger,
// a timer loop's wait) moves on without real waiting.
struct ClockPump {
    explicit ClockPump(KelTime start = KelTimeSecs(1000)) { KelTimeSetTestClock_(true, start); }
    ~ClockPump() {
        Stop();
        KelTimeSetTestClock_(false, 0);
    }
    ClockPump(const ClockPump &) = delete;
    ClockPump &operator=(const ClockPump &) = delete;

    void Start(KelTime step) {
        stop = false;
        thread = std::thread([this, step] {
            while (!stop.load()) {
                KelTimeAdvanceTestClock_(step);
                std::this_thread::yield();
            }
        });
    }
    void Stop() {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }

    std::atomic<bool> stop{false};
    std::thread thread;
};

}  // namespace keltest

#endif
