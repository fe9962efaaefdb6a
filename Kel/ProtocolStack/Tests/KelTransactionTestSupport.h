// A transaction manager on a one-slot timer manager driven by hand on the
// test clock, with a recording owner (resend calls and owner references) and
// recorded result callbacks.
#ifndef KEL_PROTOCOLSTACK_TESTS_KELTRANSACTIONTESTSUPPORT_H
#define KEL_PROTOCOLSTACK_TESTS_KELTRANSACTIONTESTSUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/ProtocolStack/KelProtocolStackLog.h"
#include "Kel/ProtocolStack/KelTransactionManager.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace keltest {

inline KelBool StartProtocolStackLogs() { return KelOsInitialize() && KelProtocolStackLogInit(); }
inline void StopProtocolStackLogs() { KelOsUninitialize(); }

constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000 * kMs;

class TransactionFixture {
  public:
    explicit TransactionFixture(const KelTransactionConfig &config, bool testClock = true)
        : log_("debug@KelProtocolStack,debug@KelProtocolStackRtt", StartProtocolStackLogs, StopProtocolStackLogs),
          testClock_(testClock) {
        if (testClock_) {
            KelTimeSetTestClock_(true, 1000 * kSec);
        }
        alloc_ = KelMallocAllocatorGet();
        EXPECT_NE(KelTimerManagerConstruct(&timers_, 16, 1, alloc_), nullptr);
        EXPECT_NE(KelTransactionManagerConstruct(&manager_, &config, &timers_, alloc_, alloc_, alloc_, alloc_, Resend,
                                                 this),
                  nullptr);
        KelTransactionManagerSetOwnerReferenceCallbacks_(&manager_, AddOwner, RemoveOwner);
    }
    ~TransactionFixture() {
        KelTransactionManagerStop(&manager_);
        KelTransactionManagerDestruct(&manager_);
        KelTimerManagerDestruct(&timers_);
        if (testClock_) {
            KelTimeSetTestClock_(false, 0);
        }
    }

    KelTransactionManager *Manager() { return &manager_; }
    LogCapture &Log() { return log_; }

    // Moves the test clock and runs every timer due by then, one expiry at a
    // time so each timer sees its own deadline as now.
    void Advance(KelTime delta) {
        KelTime target = KelTimeGetCurrentMonotonicTime() + delta;
        for (;;) {
            KelTime next = KelTimerManagerExecute(&timers_, 0);
            KelTime now = KelTimeGetCurrentMonotonicTime();
            if (next == KEL_TIME_INFINITE || next > target) {
                KelTimeAdvanceTestClock_(target - now);
                KelTimerManagerExecute(&timers_, 0);
                return;
            }
            if (next > now) {
                KelTimeAdvanceTestClock_(next - now);
            }
        }
    }
    void RunDue() { KelTimerManagerExecute(&timers_, 0); }

    // What the owner does when a transaction asks to be sent again: by
    // default it is sent at once.
    std::function<void(KelTransaction *)> onResend = [](KelTransaction *t) { KelTransactionSent(t); };
    std::atomic<int> resends{0};
    std::atomic<int> ownerRefs{0};

    struct Result {
        KelTransactionId id;
        bool gotResponse;
        KelTime at;
    };
    std::vector<Result> results;

    static KelBool OnResult(KelTransaction *t, const KelResponse *response, void *self) {
        static_cast<TransactionFixture *>(self)->results.push_back(
            {KelTransactionGetId(t), response != nullptr, KelTimeGetCurrentMonotonicTime()});
        return true;
    }

    // A client transaction with the result callback set; the caller holds one reference.
    KelTransaction *NewRequest(KelTransactionId id) {
        KelTransaction *t = KelTransactionManagerGetTransaction(&manager_, id, true, true);
        if (t != nullptr) {
            KelTransactionSetCallback(t, OnResult, this);
        }
        return t;
    }

    KelTransactionStatistics Stats() {
        KelTransactionStatistics s;
        KelTransactionManagerGetStatistics(&manager_, &s);
        return s;
    }

  private:
    static void Resend(KelTransaction *t, void *self) {
        auto *f = static_cast<TransactionFixture *>(self);
        ++f->resends;
        f->onResend(t);
    }
    static void AddOwner(void *self) { ++static_cast<TransactionFixture *>(self)->ownerRefs; }
    static void RemoveOwner(void *self) { --static_cast<TransactionFixture *>(self)->ownerRefs; }

    LogCapture log_;
    bool testClock_;
    KelAllocator *alloc_ = nullptr;
    KelTimerManager timers_{};
    KelTransactionManager manager_{};
};

inline KelTransactionConfig Reliable() {
    KelTransactionConfig c;
    KelTransactionConfigConstructReliable(&c);
    return c;
}
inline KelTransactionConfig Unreliable() {
    KelTransactionConfig c;
    KelTransactionConfigConstructUnreliable(&c);
    return c;
}

}  // namespace keltest

#endif
