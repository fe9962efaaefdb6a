// Shared pieces of the tests that run transports on a live socket/timer
// loop: the transport module initialised, a log capture that engine threads
// may write to while the test reads it, and waits that end on progress.
#ifndef KEL_TRANSPORT_TESTS_KELTRANSPORTLOOPSUPPORT_H
#define KEL_TRANSPORT_TESTS_KELTRANSPORTLOOPSUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportLog.h"

// Polls cond until it holds; gives up after a generous time so that a
// broken build fails instead of hanging. Progress, not speed, is tested.
inline bool KelTestWaitFor(const std::function<bool()> &cond, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class KelTransportLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelTransportInitialize());
        ASSERT_NE(KelLogListenerConstruct(&listener, Callback, this, KelMallocAllocatorGet()), nullptr);
        ASSERT_TRUE(KelLogListenerSetLevelsAndCategoriesFromString(&listener, "all@KelTransport", false));
        ASSERT_TRUE(KelLogRegisterListener(&listener));
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "Transport test loop", KelThreadGetPriorityMax(),
                                              KelMallocAllocatorGet()),
                  nullptr);
        loopBuilt = true;
    }
    void TearDown() override {
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
        }
        KelLogUnregisterListener(&listener);
        KelLogListenerDestruct(&listener);
        KelTransportUninitialize();
    }

    KelSocketEngine *Engine() { return KelSocketTimerLoopGetSocketEngine(&loop); }

    // Captured lines at the level that contain text.
    std::vector<std::string> Lines(KelLogLevel level, const std::string &text = "") {
        std::lock_guard<std::mutex> lock(logMutex);
        std::vector<std::string> found;
        for (const auto &l : lines) {
            if (l.first == level && l.second.find(text) != std::string::npos) {
                found.push_back(l.second);
            }
        }
        return found;
    }
    size_t Count(KelLogLevel level, const std::string &text) { return Lines(level, text).size(); }

    KelSocketTimerLoop loop;
    bool loopBuilt = false;

  private:
    static void Callback(KelLogListener *l, const KelLogRecord *r) {
        auto *self = static_cast<KelTransportLoopTest *>(KelLogListenerGetUserData(l));
        std::lock_guard<std::mutex> lock(self->logMutex);
        self->lines.emplace_back(r->level, r->message != nullptr ? r->message : "");
    }

    KelLogListener listener;
    std::mutex logMutex;
    std::vector<std::pair<KelLogLevel, std::string>> lines;
};

#endif
