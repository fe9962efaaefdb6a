// The test clock for tests of code that also needs time to pass on its own
// (sleeps, short timers of loops the test drives through): a thread of its
// own moves the test clock along with real time, except while the test holds
// it. A timer the test must order against its own steps (a join timer that
// may come due only once the test has seen the first attempt) then cannot
// expire in a held stretch, however slowly a loaded machine runs it.
#ifndef KEL_TESTING_KELTESTCLOCKPUMP_H
#define KEL_TESTING_KELTESTCLOCKPUMP_H

#include <atomic>
#include <chrono>
#include <thread>

#include "Kel/Os/KelTime.h"

namespace keltest {

class TestClockPump {
  public:
    // The test clock starts at the real clock's now.
    TestClockPump() {
        KelTimeSetTestClock_(true, KelTimeGetCurrentMonotonicTime());
        thread_ = std::thread([this] { Run(); });
    }
    ~TestClockPump() {
        stop_ = true;
        thread_.join();
        KelTimeSetTestClock_(false, 0);
    }
    TestClockPump(const TestClockPump &) = delete;
    TestClockPump &operator=(const TestClockPump &) = delete;

    // The clock stands still from now until Release (the real time between
    // is not made up).
    void Hold() { held_ = true; }
    void Release() { held_ = false; }

  private:
    void Run() {
        auto last = std::chrono::steady_clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = std::chrono::steady_clock::now();
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
            last = now;
            if (!held_) {
                KelTimeAdvanceTestClock_(static_cast<KelTime>(elapsed));
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::thread thread_;
};

}  // namespace keltest

#endif
