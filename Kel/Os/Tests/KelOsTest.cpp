#include <gtest/gtest.h>

#include <type_traits>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelQueue.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// The container instances named after the Os and Utils element types that
// keep them.
static_assert(std::is_same_v<KelVector_KelMediaFormat, KelVector<KelMediaFormat>>);
static_assert(std::is_same_v<KelVector_KelLogCategoryRef, KelVector<KelLogCategoryRef>>);
static_assert(std::is_same_v<KelVector_KelTimerBlockPtr, KelVector<KelTimerBlockPtr>>);
static_assert(std::is_base_of_v<KelVector_KelTimerBlockPtr, KelHeap_KelTimerBlockPtr>);
static_assert(std::is_same_v<KelPair_KelThreadExitCallback__KelVoidPtr, KelPair<KelThreadExitCallback, KelVoidPtr>>);
static_assert(std::is_same_v<KelList_KelPair_KelThreadExitCallback__KelVoidPtr,
                             KelList<KelPair<KelThreadExitCallback, KelVoidPtr>>>);
static_assert(std::is_same_v<KelList_KelPair_KelThreadExitCallback__KelVoidPtrIterator,
                             KelListIterator<KelPair_KelThreadExitCallback__KelVoidPtr>>);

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
