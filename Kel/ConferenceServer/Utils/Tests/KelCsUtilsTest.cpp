/*
 * Exercises the utilities module, its OpenSSL reference count, the socket engine, the timer, the
 * callback guard and the watchdog through their functions. Tests that hold a module reference
 * declare it first, so it is released after the objects that depend on it. Timer and guard
 * construction are driven through a test allocator with failing allocations, and watchdog expiry
 * runs on a clock moved by hand. The watchdog registry is shared by the whole process, so its
 * tests give back the slots they take.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Kel/ConferenceServer/Utils/KelCsCallbackGuard.h"
#include "Kel/ConferenceServer/Utils/KelCsOpenSsl.h"
#include "Kel/ConferenceServer/Utils/KelCsSocketEngine.h"
#include "Kel/ConferenceServer/Utils/KelCsTimer.h"
#include "Kel/ConferenceServer/Utils/KelCsUtils.h"
#include "Kel/ConferenceServer/Utils/KelCsWatchdog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"

namespace {

// One scoped module reference. Two of them may be alive at once, as in the first test, because the
// module counts its references.
struct CsUtilsModule {
    CsUtilsModule() { EXPECT_TRUE(KelCsUtilsInitialize()); }
    ~CsUtilsModule() { KelCsUtilsUninitialize(); }
};

TEST(KelCsUtils, ModuleCountsReferencesAndKeepsItsVersionTag) {
    CsUtilsModule outer;
    const KelInt before = KelCsOpenSslGetInitCount_();
    EXPECT_GE(before, 1);
    {
        CsUtilsModule inner;
        EXPECT_EQ(KelCsOpenSslGetInitCount_(), before);  // a second module reference only counts itself
        EXPECT_STREQ(KelStringGetCStr(KelCsUtilsGetVersion()), "TALVO_DESKTOP_LINUX_01");
    }
    EXPECT_EQ(KelCsOpenSslGetInitCount_(), before);
    EXPECT_STREQ(KelLogCategoryGetName(KelCsUtilsGetLog()), "KelCsUtils");
    EXPECT_NE(std::string(KelCsOpenSslGetVersion()).find("OpenSSL 3"), std::string::npos);
}

TEST(KelCsUtils, FipsModeCanOnlyBeRefused) {
    EXPECT_TRUE(KelCsOpenSslSetFipsMode(false));
    EXPECT_FALSE(KelCsOpenSslSetFipsMode(true));
    EXPECT_FALSE(KelCsOpenSslGetFipsMode());
}

TEST(KelCsUtils, OpenSslSetUpCountsAndTearsDownWithTheLastReference) {
    CsUtilsModule module;
    // The module already holds a reference of its own, so the counts are compared with this base
    // and not with 0.
    const KelInt base = KelCsOpenSslGetInitCount_();
    ASSERT_TRUE(KelCsOpenSslInitialize());
    EXPECT_EQ(KelCsOpenSslGetInitCount_(), base + 1);
    KelCsOpenSslUninitialize();
    EXPECT_EQ(KelCsOpenSslGetInitCount_(), base);
}

TEST(KelCsSocketEngine, RunsItsThreadUntilStoppedAndStopsOnce) {
    CsUtilsModule module;
    KelCsSocketEngine engine;
    ASSERT_TRUE(KelCsSocketEngineConstruct(&engine, "Socket Engine", 0));
    KelCsSocketEngineStop(&engine);
    KelCsSocketEngineStop(&engine);  // returns at once
    KelCsSocketEngineDestruct(&engine);
}

// Exists because creation refuses a null callback. The one timer started with it is set to 5
// seconds and destroyed straight away.
void NoTimerCallback(KelTimer *, void *) {}

TEST(KelCsTimer, CreateNeedsCallbackManagerAndAllocatorAndFailsCleanly) {
    CsUtilsModule module;
    KelTestAllocator alloc;
    KelTimerManager manager;
    // The manager takes its memory from the malloc allocator, so the failures injected through
    // `alloc` hit only what the timer's creation allocates.
    ASSERT_NE(KelTimerManagerConstruct(&manager, 16, 1, KelMallocAllocatorGet()), nullptr);
    EXPECT_EQ(KelCsTimerCreate(nullptr, nullptr, &manager, alloc.Get()), nullptr);
    EXPECT_EQ(KelCsTimerCreate(NoTimerCallback, nullptr, nullptr, alloc.Get()), nullptr);
    EXPECT_EQ(KelCsTimerCreate(NoTimerCallback, nullptr, &manager, nullptr), nullptr);
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelCsTimer *timer = KelCsTimerCreate(NoTimerCallback, nullptr, &manager, alloc.Get());
        // False reports a round in which creation gave null; true ends a round in which the timer
        // was created, started and destroyed.
        if (timer == nullptr) {
            return false;
        }
        EXPECT_TRUE(KelTimerStart(&timer->timer, KelTimeSecs(5)));
        KelCsTimerDestroy(timer);  // stops the pending timer
        return true;
    });
    KelCsTimerDestroy(nullptr);
    // Checked after the failed rounds as well as the successful one, so a block left behind by a
    // half-finished creation would show here.
    EXPECT_EQ(alloc.BlocksLive(), 0u);
    KelTimerManagerDestruct(&manager);
}

struct Guard {
    explicit Guard(KelUint mode = 0) { EXPECT_NE(KelCsCallbackGuardConstruct(&guard, mode, alloc.Get()), nullptr); }
    ~Guard() { KelCsCallbackGuardDestruct(&guard); }
    // Declared before the guard, so the allocator outlives it. The destructor's body destructs the
    // guard while both members still exist.
    KelTestAllocator alloc;
    KelCsCallbackGuard guard;
};

TEST(KelCsCallbackGuard, StopInsideOwnNestedCallbackDoesNotWaitAndRefusesLaterEntries) {
    CsUtilsModule module;
    Guard g;
    ASSERT_TRUE(KelCsCallbackGuardEnterCallback(&g.guard));
    // The second entry comes from the same thread and nests in the first. If stopping waited for
    // these entries the test would hang, since this thread is also the one that has to leave them.
    ASSERT_TRUE(KelCsCallbackGuardEnterCallback(&g.guard));
    EXPECT_TRUE(KelCsCallbackGuardStop(&g.guard));
    EXPECT_FALSE(KelCsCallbackGuardStop(&g.guard));
    EXPECT_FALSE(KelCsCallbackGuardEnterCallback(&g.guard));
    // Two entries succeeded and the third was refused, so exactly two leaves are due; a refused
    // entry gets none.
    KelCsCallbackGuardLeaveCallback(&g.guard);
    KelCsCallbackGuardLeaveCallback(&g.guard);
}

TEST(KelCsCallbackGuard, StopWaitsUntilBothForeignCallbacksLeft) {
    CsUtilsModule module;
    for (KelUint mode : {0u, kelCsCallbackGuardModeEraseIdle}) {
        SCOPED_TRACE(mode);
        Guard g(mode);
        std::atomic<int> entered{0};
        std::atomic<bool> release{false};
        std::atomic<int> left{0};
        // `release` is the only thing that ends the workers' loops, so this callback gives the
        // thread holder a way to let them go.
        keltest::Threads threads([&] { release = true; });
        for (int i = 0; i < 2; ++i) {
            threads.Start([&] {
                ASSERT_TRUE(KelCsCallbackGuardEnterCallback(&g.guard));
                ++entered;
                while (!release.load()) {
                    std::this_thread::yield();
                }
                // Counted before leaving the guard. If it came after, Stop could return while
                // `left` was still 1 and the stopper's check would fail now and then.
                ++left;
                KelCsCallbackGuardLeaveCallback(&g.guard);
            });
        }
        // Both workers must be inside before Stop is called; otherwise a late one would be refused
        // and its assertion would fail.
        while (entered.load() != 2) {
            std::this_thread::yield();
        }
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            EXPECT_TRUE(KelCsCallbackGuardStop(&g.guard));
            EXPECT_EQ(left.load(), 2);
            stopped = true;
        });
        // `release` is still false here, so both callbacks are still entered and Stop cannot have
        // returned, however the threads are scheduled.
        EXPECT_FALSE(stopped.load());
        release = true;
        stopper.join();
        threads.Join();
        EXPECT_TRUE(stopped.load());
    }
}

TEST(KelCsCallbackGuard, ConstructionFailsCleanlyAtEveryAllocation) {
    CsUtilsModule module;
    KelTestAllocator alloc;
    EXPECT_EQ(KelCsCallbackGuardConstruct(nullptr, 0, alloc.Get()), nullptr);
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelCsCallbackGuard guard;
        if (KelCsCallbackGuardConstruct(&guard, 1, alloc.Get()) == nullptr) {
            return false;
        }
        // The first entry belongs to the round too, so a failure there counts as a failed round.
        // The guard is destructed in either case.
        bool entered = KelCsCallbackGuardEnterCallback(&guard);
        if (entered) {
            KelCsCallbackGuardLeaveCallback(&guard);
        }
        KelCsCallbackGuardDestruct(&guard);
        return entered;
    });
}

// The watchdog runs on the test clock.
struct WatchdogClock {
    // Starts at 1000 s and moves only when a test advances it, so ages come out exact. The
    // destructor turns the test clock off again for the tests that follow.
    WatchdogClock() { KelTimeSetTestClock_(true, KelTimeSecs(1000)); }
    ~WatchdogClock() { KelTimeSetTestClock_(false, 0); }
};

std::vector<std::string> Names(KelVector_KelString *v) {
    std::vector<std::string> names;
    for (KelSizeT i = 0; i < KelVectorSize(v); ++i) {
        names.emplace_back(KelStringGetCStr(KelVectorAt(v, i)));
    }
    return names;
}

TEST(KelCsWatchdog, ListsEnabledComponentsThatMissedTheirExpiry) {
    CsUtilsModule module;
    WatchdogClock clock;
    KelVector_KelString expired;
    ASSERT_NE(KelVectorConstructDefault(&expired, KelMallocAllocatorGet()), nullptr);
    const KelInt quiet = KelCsWatchdogRegisterComponent("quiet", KelTimeSecs(5));
    const KelInt alive = KelCsWatchdogRegisterComponent("alive", KelTimeSecs(5));
    const KelInt idle = KelCsWatchdogRegisterComponent("idle", KelTimeSecs(5));
    ASSERT_GE(quiet, 0);
    ASSERT_GE(alive, 0);
    ASSERT_GE(idle, 0);
    KelCsWatchdogEnableComponent(quiet);
    KelCsWatchdogEnableComponent(alive);  // "idle" stays disabled: never expires
    KelCsWatchdogEnable();

    // Registration stamped the three components at 1000 s, so at 1005 s their age is 5, the limit
    // itself.
    KelTimeAdvanceTestClock_(KelTimeSecs(5));
    EXPECT_FALSE(KelCsWatchdogGetExpired(&expired));  // exactly the expiry time is still in time
    KelTimeAdvanceTestClock_(KelTimeSecs(3));
    KelCsWatchdogComponentOk(alive);
    // At 1009 s "quiet" is 9 s old and over its 5, while "alive" reported at 1008 s and is 1 s
    // old.
    KelTimeAdvanceTestClock_(KelTimeSecs(1));
    EXPECT_TRUE(KelCsWatchdogGetExpired(&expired));
    EXPECT_EQ(Names(&expired), std::vector<std::string>{"quiet"});
    EXPECT_TRUE(KelCsWatchdogGetExpired(nullptr));  // the same answer without a list

    // The age of 9 s now lies within 60, and the list must lose the name left from the previous
    // call.
    KelCsWatchdogChangeComponentExpireTime(quiet, KelTimeSecs(60));
    EXPECT_FALSE(KelCsWatchdogGetExpired(&expired));
    EXPECT_TRUE(Names(&expired).empty());
    // Makes "quiet" overdue again, so the false below can only come from the watchdog being off.
    KelCsWatchdogChangeComponentExpireTime(quiet, KelTimeSecs(5));

    KelCsWatchdogDisable();
    EXPECT_FALSE(KelCsWatchdogGetExpired(&expired));  // a stopped watchdog reports nothing
    KelCsWatchdogDisableComponent(99);  // out of range: ignored
    for (KelInt id : {quiet, alive, idle}) {
        KelCsWatchdogUnregisterComponent(id);
    }
    KelVectorDestruct(&expired);
}

TEST(KelCsWatchdog, FiftyFirstRegistrationIsRefusedUntilOneIsFreed) {
    CsUtilsModule module;
    keltest::LogCapture log("error@KelCsUtils");
    std::vector<KelInt> ids;
    for (int i = 0; i < kelCsWatchdogComponentCount; ++i) {
        ids.push_back(KelCsWatchdogRegisterComponent(("c" + std::to_string(i)).c_str(), KelTimeSecs(1)));
        // Expecting 0, 1, 2 and so on relies on the lowest free slot being taken first and on no
        // slot being held from an earlier test.
        ASSERT_EQ(ids.back(), i);
    }
    EXPECT_EQ(KelCsWatchdogRegisterComponent("one too many", KelTimeSecs(1)), -1);
    EXPECT_EQ(log.Count("KelCsWatchdog has run out of components."), 1u);
    // A slot in the middle shows that the freed one is found, wherever it lies.
    KelCsWatchdogUnregisterComponent(17);
    EXPECT_EQ(KelCsWatchdogRegisterComponent("again", KelTimeSecs(1)), 17);
    // `ids` still contains 17, now held by "again", so this loop frees all 50.
    for (KelInt id : ids) {
        KelCsWatchdogUnregisterComponent(id);
    }
}

}  // namespace
