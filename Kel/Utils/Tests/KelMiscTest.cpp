#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Utils/KelMisc.h"

namespace {

std::vector<std::string> trace;
int failAt = 0;  // 1-based entry whose initialiser fails, 0 = none

template <int N>
KelBool Init() {
    trace.push_back("init" + std::to_string(N));
    return N != failAt;
}
template <int N>
void Uninit() {
    trace.push_back("uninit" + std::to_string(N));
}

const KelInitTableEntry table[] = {
    {Init<1>, Uninit<1>},
    {nullptr, Uninit<2>},  // null initialiser counts as success
    {Init<3>, Uninit<3>},
    {Init<4>, nullptr},    // null uninitialiser is skipped
};
constexpr KelSizeT tableCount = sizeof(table) / sizeof(table[0]);

class KelInitTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        trace.clear();
        failAt = 0;
    }
};

TEST_F(KelInitTableTest, RunsInOrderAndUnwindsInReverse) {
    ASSERT_TRUE(KelInitTableInitialize(table, tableCount));
    KelInitTableUninitialize(table, tableCount);
    EXPECT_EQ(trace, (std::vector<std::string>{"init1", "init3", "init4", "uninit3", "uninit2", "uninit1"}));
}

TEST_F(KelInitTableTest, FailureUnwindsEarlierEntriesOnly) {
    failAt = 3;
    EXPECT_FALSE(KelInitTableInitialize(table, tableCount));
    EXPECT_EQ(trace, (std::vector<std::string>{"init1", "init3", "uninit2", "uninit1"}));
}

TEST_F(KelInitTableTest, EmptyTableSucceeds) { EXPECT_TRUE(KelInitTableInitialize(table, 0)); }

TEST_F(KelInitTableTest, ReferenceCountedStartRunsTableOnceEachWay) {
    KelInt counter = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(KelInitTableInitializeEx(table, tableCount, &counter));
    }
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(trace.size(), 3u);  // init1, init3, init4 once
    KelInitTableUninitializeEx(table, tableCount, &counter);
    KelInitTableUninitializeEx(table, tableCount, &counter);
    EXPECT_EQ(trace.size(), 3u);
    KelInitTableUninitializeEx(table, tableCount, &counter);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"init1", "init3", "init4", "uninit3", "uninit2", "uninit1"}));
}

TEST_F(KelInitTableTest, FailedStartLeavesCounterAtZeroAndCanBeRetried) {
    KelInt counter = 0;
    failAt = 3;
    EXPECT_FALSE(KelInitTableInitializeEx(table, tableCount, &counter));
    EXPECT_EQ(counter, 0);
    failAt = 0;
    trace.clear();
    EXPECT_TRUE(KelInitTableInitializeEx(table, tableCount, &counter));
    EXPECT_EQ(trace.front(), "init1");
    KelInitTableUninitializeEx(table, tableCount, &counter);
}

TEST(KelInitTableDeathTest, UninitialiseOfStoppedModuleAsserts) {
    KelInt counter = 0;
    EXPECT_DEATH(KelInitTableUninitializeEx(table, tableCount, &counter),
                 "Assertion failed: \\(\\*initCount >= 0\\), function KelInitTableUninitializeEx, file .*KelMisc.cpp, "
                 "line [0-9]+\\.");
}

TEST(KelAssertDeathTest, ReportFormats) {
    EXPECT_DEATH(KelDoAssert_("a == b", "Fn", "f.c", 12), "^Assertion failed: \\(a == b\\), function Fn, file f.c, line 12\\.\n$");
    EXPECT_DEATH(KelDoAssert_("a == b", nullptr, "f.c", 12), "^Assertion failed: \\(a == b\\), file f.c, line 12\\.\n$");
    EXPECT_DEATH(KelDoAssert_("a == b", "", "f.c", 12), "^Assertion failed: \\(a == b\\), file f.c, line 12\\.\n$");
}

void MarkingCallback(const char *expression, const char *, const char *, int) {
    fprintf(stderr, "callback:%s", expression);
}

TEST(KelAssertDeathTest, CallbackReplacesReportAndStillAborts) {
    EXPECT_DEATH(
        {
            KelAssertSetCallback(MarkingCallback);
            KEL_ASSERT(1 + 1 == 3);
        },
        "^callback:1 \\+ 1 == 3$");
}

}  // namespace
