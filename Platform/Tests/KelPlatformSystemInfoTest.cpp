/*
 * Checks the parsers of processor ticks and frequency on fixed text, then the queries about the
 * running machine. Fixed text allows exact results; the live answers are mostly checked by their
 * bounds and how they relate to each other.
 */
#include "Platform/KelPlatformSystemInfo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(KelPlatformSystemInfo, ParsesAggregateProcessorTicks) {
    uint64_t idle = 0, total = 0;
    // user nice system idle iowait irq softirq steal guest guest_nice
    ASSERT_TRUE(KelPlatformParseProcessorTicks("cpu  10 2 30 400 5 6 7 8 90 1\ncpu0 1 1 1 1\n", &idle, &total));
    // Idle includes iowait: 400 + 5 = 405. The total adds the first eight states, 10 + 2 + 30 +
    // 400 + 5 + 6 + 7 + 8 = 468, and leaves out the guest times, which Linux already counts in
    // user and nice.
    EXPECT_EQ(405u, idle);
    EXPECT_EQ(468u, total);
    // Old kernels report only the first four states.
    ASSERT_TRUE(KelPlatformParseProcessorTicks("cpu 1 2 3 4\n", &idle, &total));
    EXPECT_EQ(4u, idle);
    EXPECT_EQ(10u, total);
    // A single processor's line is not taken for the aggregate, and fewer than four states are
    // refused.
    EXPECT_FALSE(KelPlatformParseProcessorTicks("cpu0 1 2 3 4\n", &idle, &total));
    EXPECT_FALSE(KelPlatformParseProcessorTicks("cpu  1 2\n", &idle, &total));
}

TEST(KelPlatformSystemInfo, ParsesProcessorFrequency) {
    // The first cpu MHz line decides: 2096.027 MHz becomes 2096027000 Hz and the later 1.0 is
    // ignored.
    EXPECT_EQ(2096027000u, KelPlatformParseProcessorFrequency("processor\t: 0\ncpu MHz\t\t: 2096.027\ncpu MHz : 1.0\n"));
    EXPECT_EQ(3000000000u, KelPlatformParseProcessorFrequency("cpu MHz\t: 3000\n"));
    // Zero means unknown, whether the line is missing or holds no number.
    EXPECT_EQ(0u, KelPlatformParseProcessorFrequency("processor\t: 0\nmodel name\t: x\n"));
    EXPECT_EQ(0u, KelPlatformParseProcessorFrequency("cpu MHz\t: unknown\n"));
}

TEST(KelPlatformSystemInfo, AnswersOnThisMachine) {
    uint64_t idle = 0, total = 0;
    ASSERT_TRUE(KelPlatformGetProcessorTicks(&idle, &total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(idle, total);

    uint32_t logical = KelPlatformGetLogicalCoreCount();
    EXPECT_GE(logical, 1u);
    // Processors can be offline, so the logical count may exceed the online one.
    EXPECT_GE(logical, KelPlatformGetOnlineProcessorCount());
    EXPECT_LE(KelPlatformGetPhysicalCoreCount(), logical);

    char machine[8];
    ASSERT_TRUE(KelPlatformGetMachine(machine, sizeof machine));
    EXPECT_LT(strlen(machine), sizeof machine);
#if defined(__x86_64__)
    EXPECT_STREQ("x86_64", machine);
    EXPECT_TRUE(KelPlatformHaveCpuId());
    uint32_t regs[4];
    ASSERT_TRUE(KelPlatformCpuId(0, 0, regs));
    EXPECT_GE(regs[0], 1u);  // every x86-64 processor has leaf 1
#endif
}

}  // namespace
