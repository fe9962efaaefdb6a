#include <gtest/gtest.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelQueue.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// The whole module starts and stops any number of times in one process, and
// nested users only count.
TEST(KelOsTest, StartsAndStopsRepeatedly) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(KelOsInitialize());
        ASSERT_TRUE(KelOsInitialize());
        EXPECT_NE(KelMallocAllocatorGet(), nullptr);
        EXPECT_EQ(KelUtilsGetVersion(), 0x00020105u);
        EXPECT_GE(KelLogGetCategoryByName("KelMemory"), 0);
        KelOsUninitialize();
        EXPECT_NE(KelMallocAllocatorGet(), nullptr);  // still one user
        KelOsUninitialize();
    }
}

TEST(KelOsDeathTest, StopWithoutStartAsserts) {
    EXPECT_DEATH(KelOsUninitialize(), "Assertion failed: \\(\\*initCount >= 0\\)");
}

}  // namespace
