// The conference-data module: counted initialisation, the format version and
// the rule by which a peer's version is accepted.
#include <gtest/gtest.h>

#include <string>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/Os/KelLog.h"

namespace {

TEST(KelCsConfDataTest, VersionTextsToNumbers) {
    struct Row {
        const char *text;
        bool ok;
        KelUint nums[4];
    };
    const Row rows[] = {
        {"1.0.1.0", true, {1, 0, 1, 0}},
        {"2", true, {2, 0, 0, 0}},
        {"3..7", true, {3, 0, 0, 0}},
        {"1.2.", true, {1, 2, 0, 0}},
        {"9.8.7.6.5", true, {9, 8, 7, 6}},
        {"4.5.6.7.", true, {4, 5, 6, 7}},
        {"12x.3", true, {12, 3, 0, 0}},
        {".1", false, {0, 0, 0, 0}},
        {"", false, {0, 0, 0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        KelUint n[4] = {99, 99, 99, 99};
        EXPECT_EQ(KelCsConfDataVersionStrToNums(row.text, &n[0], &n[1], &n[2], &n[3]), row.ok);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(n[i], row.nums[i]) << i;
        }
    }
    EXPECT_FALSE(KelCsConfDataVersionStrToNums(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(KelCsConfDataVersionStrToNums("1.2", nullptr, nullptr, nullptr, nullptr));
}

TEST(KelCsConfDataTest, VersionCheckComparesMajorAndMinor) {
    ASSERT_TRUE(KelCsConfDataInitialize());
    struct Row {
        const char *text;
        bool accepted;
    };
    const Row rows[] = {
        {"1.0.1.0", true}, {"1.0.9.9", true}, {"1.0", true},  {"1", true},
        {"1.1.0.0", false}, {"2", false},      {"0.0", false}, {"", false},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(KelCsConfDataVersionCheck(row.text), row.accepted) << row.text;
    }
    EXPECT_FALSE(KelCsConfDataVersionCheck(nullptr));
    KelCsConfDataUninitialize();
}

TEST(KelCsConfDataTest, CountedInitialisationKeepsOneVersion) {
    ASSERT_TRUE(KelCsConfDataInitialize());
    const KelInt log = KelCsConfDataGetLog();
    EXPECT_GE(log, 0);
    EXPECT_STREQ(KelLogCategoryGetName(log), "KelCsConfData");
    EXPECT_STREQ(KelLogCategoryGetDescription(log), "Conference Data");
    ASSERT_TRUE(KelCsConfDataInitialize());
    EXPECT_EQ(KelCsConfDataGetLog(), log);
    KelCsConfDataUninitialize();
    // Still one user: the version text is kept.
    EXPECT_STREQ(KelStringGetCStr(KelCsConfDataGetVersionStr()), "1.0.1.0");
    EXPECT_STREQ(KelCsConfDataGetVersion(), "1.0.1.0");
    KelUint n[4] = {9, 9, 9, 9};
    KelCsConfDataGetVersionNums(&n[0], &n[1], &n[2], &n[3]);
    EXPECT_EQ(std::string({char('0' + n[0]), char('0' + n[1]), char('0' + n[2]), char('0' + n[3])}), "1010");
    KelCsConfDataGetVersionNums(nullptr, nullptr, nullptr, nullptr);
    KelCsConfDataUninitialize();
    EXPECT_EQ(KelCsConfDataGetVersionStr()->length, 0u);
}

}  // namespace
