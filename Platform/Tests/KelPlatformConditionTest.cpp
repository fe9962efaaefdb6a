/*
 * Checks timed waits on a condition variable and the deadlines they use. The fixture gives each
 * test its own mutex and a condition built by KelPlatformConditionConstruct. A deadline from
 * KelPlatformMonotonicDeadlineAfter is an absolute time, passed to KelPlatformConditionWaitUntil
 * with the mutex held.
 */
#include "Platform/KelPlatformCondition.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace {

struct MonitorFixture : ::testing::Test {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    bool woken = false;
    void SetUp() override { ASSERT_EQ(0, KelPlatformConditionConstruct(&cond)); }
    void TearDown() override {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
};

TEST_F(MonitorFixture, PassedDeadlineTimesOutAtOnce) {
    struct timespec past = KelPlatformMonotonicDeadlineAfter(-5);
    pthread_mutex_lock(&mutex);
    EXPECT_EQ(ETIMEDOUT, KelPlatformConditionWaitUntil(&cond, &mutex, &past));
    pthread_mutex_unlock(&mutex);
}

// The largest deadline is clamped to a valid time and waits like no deadline.
TEST_F(MonitorFixture, ClampedDeadlineWaitsUntilWoken) {
    struct timespec far = KelPlatformMonotonicDeadlineAfter(INT64_MAX);
    EXPECT_GT(far.tv_sec, 0);
    EXPECT_LT(far.tv_nsec, 1000000000);
    std::thread waker([&] {
        pthread_mutex_lock(&mutex);
        woken = true;
        pthread_cond_signal(&cond);
        pthread_mutex_unlock(&mutex);
    });
    pthread_mutex_lock(&mutex);
    // The waker may set woken before this thread gets the mutex; the loop then skips the wait, so
    // an early signal is not missed. It also absorbs spurious wakeups.
    while (!woken) {
        ASSERT_EQ(0, KelPlatformConditionWaitUntil(&cond, &mutex, &far));
    }
    pthread_mutex_unlock(&mutex);
    waker.join();
}

TEST(KelPlatformClock, DeadlineAfterAddsToTheMonotonicClock) {
    int64_t before = KelPlatformMonotonicNow();
    struct timespec d = KelPlatformMonotonicDeadlineAfter(1500000000);
    int64_t after = KelPlatformMonotonicNow();
    int64_t at = static_cast<int64_t>(d.tv_sec) * 1000000000 + d.tv_nsec;
    // The deadline's own clock reading lies between before and after, so both bounds hold however
    // long the calls take.
    EXPECT_GE(at, before + 1500000000);
    EXPECT_LE(at, after + 1500000000);
    EXPECT_LT(d.tv_nsec, 1000000000);
}

}  // namespace
