/*
 * Runs real threads to check how a thread record is built, started, joined and destroyed, and what
 * a thread sees of itself. Thread functions report through a struct passed as user data or through
 * the result that the join returns, so the tests read either one only after the thread has ended.
 * Exit callbacks append to one shared log, which each test clears before the thread it wants to
 * observe. Callback list, its allocator and test clock belong to the process and not to a record,
 * so changes to them have to be undone before the next test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

class KelThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelMallocAllocatorInitialize());
        ASSERT_TRUE(KelThreadInitialize());
    }
    void TearDown() override {
        // A fatal assertion skips the rest of a test but not this, so a stopped test clock cannot
        // reach the next test.
        KelTimeSetTestClock_(false, 0);
        KelThreadUninitialize();
        KelMallocAllocatorUninitialize();
    }
    // Halving the sum stays inside the allowed range even when both ends are equal: 1 and 99 give
    // 50, 0 and 0 give 0.
    KelInt32 Mid() { return (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2; }
};

// What a thread saw of itself.
struct Observed {
    KelThread *self = nullptr;
    std::string name;
    char systemName[32] = {};
};

// Has to run on the new thread, because both self lookups answer for their caller. The 42 tells
// the joiner that the record passed in is the one the lookup finds.
KelInt32 Observe(KelThread *thread, void *userData) {
    auto *o = static_cast<Observed *>(userData);
    o->self = KelThreadSelf();
    o->name = KelThreadGetName(o->self);
    pthread_getname_np(pthread_self(), o->systemName, sizeof o->systemName);
    return thread == o->self ? 42 : -1;
}

TEST_F(KelThreadTest, NamesTheRecordAndTheSystemThread) {
    const char *longName = "Socket/Timer loop with a forty-char name";  // 40 characters
    ASSERT_EQ(40u, strlen(longName));
    Observed o;
    KelThread t;
    ASSERT_EQ(&t, KelThreadConstruct(&t, longName, Mid(), 0, Observe, &o));
    // The record keeps 31 of the 40 characters, "Socket/Timer loop with a forty-".
    EXPECT_EQ(std::string(longName, 31), t.name);
    ASSERT_TRUE(KelThreadStart(&t));
    // The join comes before any look at o, which the thread fills without a lock.
    EXPECT_EQ(42, KelThreadJoin(&t));
    EXPECT_EQ(&t, o.self);
    EXPECT_EQ(std::string(longName, 31), o.name);
    // Linux allows a thread name 16 bytes with its terminator, so the system sees only
    // "Socket/Timer lo".
    EXPECT_STREQ(std::string(longName, 15).c_str(), o.systemName);
    KelThreadDestruct(&t);

    EXPECT_EQ(nullptr, KelThreadSelf());  // the main thread has no record
    EXPECT_STREQ("unknown", KelThreadGetName(nullptr));
}

KelInt32 ReturnSeven(KelThread *, void *) { return 7; }

TEST_F(KelThreadTest, StartJoinAndDestructFollowTheStates) {
    KelThread t;
    ASSERT_TRUE(KelThreadConstruct(&t, "states", Mid(), 0, ReturnSeven, nullptr));
    EXPECT_EQ(0, KelThreadJoin(&t));  // never started: at once
    // The early join left the state alone, which is why the start below still succeeds.
    EXPECT_EQ(KEL_THREAD_STATE_CONSTRUCTED, t.state);
    ASSERT_TRUE(KelThreadStart(&t));
    EXPECT_FALSE(KelThreadStart(&t));  // no second thread
    EXPECT_EQ(7, KelThreadJoin(&t));
    EXPECT_EQ(KEL_THREAD_STATE_JOINED, t.state);
    EXPECT_EQ(7, KelThreadJoin(&t));  // stored result, no wait
    // A joined record does not start again; it is destructed and constructed anew before its next
    // thread.
    EXPECT_FALSE(KelThreadStart(&t));
    KelThreadDestruct(&t);

    // Destroying a running thread waits for it.
    ASSERT_TRUE(KelThreadConstruct(&t, "destruct", Mid(), 1 << 20, ReturnSeven, nullptr));
    ASSERT_TRUE(KelThreadStart(&t));
    KelThreadDestruct(&t);
    // The result stays readable because the record is the test's own storage and destruction
    // leaves the 7 in it.
    EXPECT_EQ(7, t.result);
}

TEST_F(KelThreadTest, ValidatesPriorityAndStackSize) {
    KelInt32 min = KelThreadGetPriorityMin(), max = KelThreadGetPriorityMax();
    // Equal ends are allowed: Linux gives its default policy the range 0 to 0, and the loop then
    // tries one priority twice.
    EXPECT_LE(min, max);
    KelThread t;
    for (KelInt32 priority : {min, max}) {
        ASSERT_TRUE(KelThreadConstruct(&t, "edge", priority, 0, ReturnSeven, nullptr));
        KelThreadDestruct(&t);
    }
    EXPECT_EQ(nullptr, KelThreadConstruct(&t, "high", max + 1, 0, ReturnSeven, nullptr));
    EXPECT_EQ(nullptr, KelThreadConstruct(&t, "low", min - 1, 0, ReturnSeven, nullptr));
    // A size of 1 is refused although 0 is accepted above, so zero is not judged as a very small
    // stack.
    EXPECT_EQ(nullptr, KelThreadConstruct(&t, "tiny stack", Mid(), 1, ReturnSeven, nullptr));
}

// Records every exit callback run as "data@thread name".
std::mutex exitLogMutex;
// Exiting threads append under the mutex; the tests read without it, once RunThread has waited for
// the thread.
std::vector<std::string> exitLog;
char lateTag[] = "late";

// The exiting thread's record must still have its name here: data "a" on thread "one" is logged as
// "a@one".
void RecordExit(KelThread *thread, void *data) {
    std::lock_guard<std::mutex> lock(exitLogMutex);
    exitLog.push_back(std::string(static_cast<const char *>(data)) + "@" + KelThreadGetName(thread));
}

// Removes itself and adds another entry: neither changes the current run.
void ChangeListWhileRunning(KelThread *thread, void *data) {
    RecordExit(thread, data);
    KelThreadRemoveGlobalExitCallback(ChangeListWhileRunning, data);
    KelThreadAddGlobalExitCallback(RecordExit, lateTag);
}

// Destruction waits for the thread, so its exit callbacks have run by the time this returns. A
// fatal assertion leaves only this helper, and the caller goes on to compare the log.
void RunThread(const char *name) {
    KelThread t;
    ASSERT_TRUE(KelThreadConstruct(&t, name, 0, 0, ReturnSeven, nullptr));
    ASSERT_TRUE(KelThreadStart(&t));
    KelThreadDestruct(&t);
}

TEST_F(KelThreadTest, ExitCallbacksRunInOrderOnEveryExitingThread) {
    char a[] = "a", b[] = "b", c[] = "c";
    EXPECT_TRUE(KelThreadAddGlobalExitCallback(RecordExit, a));
    EXPECT_TRUE(KelThreadAddGlobalExitCallback(RecordExit, b));
    EXPECT_TRUE(KelThreadAddGlobalExitCallback(RecordExit, a));  // already there: kept once
    EXPECT_TRUE(KelThreadAddGlobalExitCallback(ChangeListWhileRunning, c));
    exitLog.clear();
    RunThread("one");
    // The late entry is missing and c is present, since the run works on the list as it stood when
    // it began.
    EXPECT_EQ((std::vector<std::string>{"a@one", "b@one", "c@one"}), exitLog);

    exitLog.clear();
    RunThread("two");
    EXPECT_EQ((std::vector<std::string>{"a@two", "b@two", "late@two"}), exitLog);

    EXPECT_TRUE(KelThreadRemoveGlobalExitCallback(RecordExit, a));
    // One removal was enough, which confirms that the second add of a made no second entry.
    EXPECT_FALSE(KelThreadRemoveGlobalExitCallback(RecordExit, a));
    EXPECT_FALSE(KelThreadRemoveGlobalExitCallback(ChangeListWhileRunning, c));
    exitLog.clear();
    RunThread("three");
    EXPECT_EQ((std::vector<std::string>{"b@three", "late@three"}), exitLog);
    // Entries left behind would run on later tests' threads, with data pointing into this test's
    // finished frame.
    KelThreadRemoveGlobalExitCallback(RecordExit, b);
    KelThreadRemoveGlobalExitCallback(RecordExit, lateTag);
}

TEST_F(KelThreadTest, ExitCallbackAllocationFailures) {
    KelTestAllocator alloc;
    KelThreadSetExitCallbackAllocator_(alloc.Get());
    char a[] = "a";
    // The failure strikes once: the same add succeeds right afterwards without a reset.
    alloc.FailNth(1);
    EXPECT_FALSE(KelThreadAddGlobalExitCallback(RecordExit, a));
    ASSERT_TRUE(KelThreadAddGlobalExitCallback(RecordExit, a));
    // The exiting thread cannot copy the list: it skips its callbacks.
    alloc.FailNth(1);
    exitLog.clear();
    // The armed failure has to hit the copy made at exit, so constructing and starting the thread
    // must not allocate from alloc first.
    RunThread("skipped");
    EXPECT_TRUE(exitLog.empty());
    RunThread("runs");
    EXPECT_EQ((std::vector<std::string>{"a@runs"}), exitLog);
    EXPECT_TRUE(KelThreadRemoveGlobalExitCallback(RecordExit, a));
    // Undone while alloc still exists, and after the removal, so no entry outlives its allocator.
    KelThreadSetExitCallbackAllocator_(nullptr);
}

TEST_F(KelThreadTest, IdentifiersCompareWithoutOrder) {
    KelThreadId mine = KelThreadIdGetCurrent(), same = KelThreadIdGetCurrent(), other;
    std::thread([&] { other = KelThreadIdGetCurrent(); }).join();
    EXPECT_TRUE(KelThreadIdEqual(&mine, &same));
    EXPECT_FALSE(KelThreadIdEqual(&mine, &other));
    // False both ways makes all identifiers equivalent to a sorted container, so this cannot serve
    // as its ordering.
    EXPECT_FALSE(KelThreadIdLess(&mine, &other));
    EXPECT_FALSE(KelThreadIdLess(&other, &mine));
    EXPECT_EQ(static_cast<KelSizeT>(pthread_self()), KelThreadIdHash(&mine));
}

// Sleeps 10 s and reports the test-clock times it went to sleep and woke at.
struct SleepRecord {
    KelTime start = 0;
    KelTime end = 0;
    // Atomic because the test polls it during the sleep; the two times are plain and read after
    // the join.
    std::atomic<bool> done{false};
};

KelInt32 SleepTenSeconds(KelThread *, void *userData) {
    auto *r = static_cast<SleepRecord *>(userData);
    r->start = KelTimeGetCurrentMonotonicTime();
    KelThreadSleep(KelTimeSecs(10));
    r->end = KelTimeGetCurrentMonotonicTime();
    r->done = true;
    return 1;
}

TEST_F(KelThreadTest, SleepsFollowTheTestClock) {
    KelTimeSetTestClock_(true, KelTimeSecs(50));
    KelThreadSleepUntil(KelTimeSecs(49));  // in the past: no wait
    // The clock stands still here, so a zero sleep that waited for it to move would hang the test.
    KelThreadSleep(0);
    SleepRecord r;
    KelThread t;
    ASSERT_TRUE(KelThreadConstruct(&t, "sleeper", 0, 0, SleepTenSeconds, &r));
    ASSERT_TRUE(KelThreadStart(&t));
    // The sleeper reads the clock when it starts, so the test keeps the
    // clock moving until it has woken.
    while (!r.done) {
        // Twenty steps make up the 10 s. A single jump made before the sleeper read its start time
        // would leave it waiting for good.
        KelTimeAdvanceTestClock_(KelTimeMsecs(500));
        std::this_thread::yield();
    }
    EXPECT_EQ(1, KelThreadJoin(&t));
    // Only a lower bound, because the clock may advance further before the woken thread reads it.
    EXPECT_GE(r.end - r.start, KelTimeSecs(10));
    KelThreadDestruct(&t);

    // The real clock: a short sleep lasts at least its duration.
    KelTimeSetTestClock_(false, 0);
    KelTime start = KelTimeGetCurrentMonotonicTime();
    KelThreadSleep(KelTimeMsecs(2));
    EXPECT_GE(KelTimeGetCurrentMonotonicTime() - start, KelTimeMsecs(2));
}

}  // namespace
