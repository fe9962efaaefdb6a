// Test support shared by the timer, guard, thread-pool and pool-allocator
// tests: the modules they need, a log capture, and a pump that keeps the test
// clock moving for code that sleeps on it.
#ifndef KEL_OS_TESTS_KELTIMERTESTSUPPORT_H
#define KEL_OS_TESTS_KELTIMERTESTSUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace keltest {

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

// Keeps the records of one category delivered while it exists.
struct LogCapture {
    struct Line {
        KelLogLevel level;
        std::string function;
        std::string message;
    };

    KelLogListener listener;
    std::mutex mutex;
    std::vector<Line> lines;

    // filter: a listener filter string such as "debug@KelTimer".
    explicit LogCapture(const char *filter) {
        EXPECT_NE(KelLogListenerConstruct(&listener, Callback, this, KelMallocAllocatorGet()), nullptr);
        EXPECT_TRUE(KelLogListenerSetLevelsAndCategoriesFromString(&listener, filter, false));
        EXPECT_TRUE(KelLogRegisterListener(&listener));
    }
    ~LogCapture() {
        KelLogUnregisterListener(&listener);
        KelLogListenerDestruct(&listener);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Lines whose message starts with prefix.
    std::vector<Line> Find(const std::string &prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Line> found;
        for (const Line &line : lines) {
            if (line.message.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
    size_t Count(const std::string &message) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const Line &line : lines) {
            n += line.message == message;
        }
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }

  private:
    static void Callback(KelLogListener *l, const KelLogRecord *r) {
        LogCapture *self = static_cast<LogCapture *>(KelLogListenerGetUserData(l));
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.push_back({r->level, r->function ? r->function : "", r->message ? r->message : ""});
    }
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

// Spins (yielding) until done() holds; false when that takes longer than
// the generous real-time limit, which only a hang reaches.
inline bool WaitFor(const std::function<bool()> &done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

}  // namespace keltest

#endif
