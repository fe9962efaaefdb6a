// Runs a function on the thread of a timer manager (a socket/timer loop's,
// say) and waits until it ran: for test code that must act on what that
// thread owns, such as a protocol stack the loop carries.
#ifndef KEL_TESTING_KELTESTRUNONTIMERS_H
#define KEL_TESTING_KELTESTRUNONTIMERS_H

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Testing/KelTestThreads.h"

namespace keltest {

inline void RunOnTimers(KelTimerManager *timers, const std::function<void()> &f) {
    struct Call {
        std::function<void()> f;
        std::mutex mutex;
        bool done = false;
    } call;
    call.f = f;
    KelTimer timer;
    ASSERT_NE(KelTimerConstruct(
                  &timer,
                  [](KelTimer *, void *data) {
                      auto *c = static_cast<Call *>(data);
                      c->f();
                      std::lock_guard<std::mutex> lock(c->mutex);
                      c->done = true;
                  },
                  &call, timers),
              nullptr);
    ASSERT_TRUE(KelTimerStart(&timer, KelTimeMsecs(1)));
    EXPECT_TRUE(keltest::WaitFor([&call] {
        std::lock_guard<std::mutex> lock(call.mutex);
        return call.done;
    }));
    KelTimerDestruct(&timer);
}

}  // namespace keltest

#endif  // KEL_TESTING_KELTESTRUNONTIMERS_H
