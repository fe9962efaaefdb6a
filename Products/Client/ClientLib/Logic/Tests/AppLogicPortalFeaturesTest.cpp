// The feature questions over the user's and a guest session's lists, and the
// public copy the user interface reads.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"

namespace {

// Appends the pairs in the given order and keeps duplicates, which the lookup tests need to show
// that the first entry of a name decides. The record starts zeroed, so slots past the count stay
// clear. The pairs must fit the record's features array.
TalvoClientPrivatePortalFeatures_ List(std::initializer_list<std::pair<KelUint32, KelUint8>> entries) {
    TalvoClientPrivatePortalFeatures_ l{};
    for (const auto &[name, enabled] : entries) {
        l.features[l.count].name = name;
        l.features[l.count].enabled = enabled;
        ++l.count;
    }
    return l;
}

class PortalFeatures : public ::testing::Test {
protected:
    // Both lists are cleared without naming a logic, so a fresh `logic_` for the next test does
    // not bring fresh lists. Without this step one test's features would answer in the next.
    void TearDown() override {
        AppLogicSetPortalFeatures(nullptr, 0);
        AppLogicClearPortalFeaturesGuest();
    }
    AppLogic_ logic_;
};

// A guest session asks its own list; names 6 and 11 must be named by it,
// every other name falls back to the caller's default.
TEST_F(PortalFeatures, GuestSessionAnswersFromItsListOrTheDefault) {
    struct Case {
        const char *name;
        bool known;
        KelUint32 feature;
        KelBool defaultValue;
        KelBool expected;
    } const cases[] = {
        {"listed enabled", true, 13, false, true},
        {"listed disabled beats the default", true, 9, true, false},
        {"first entry decides", true, 10, false, true},
        {"unlisted takes the default", true, 5, true, true},
        {"unlisted TLS is off", true, 6, true, false},
        {"unlisted CDR 2.1 is off", true, 11, true, false},
        {"unknown list: default", false, 13, true, true},
        {"unknown list: TLS off", false, 6, true, false},
        {"unknown list: CDR off", false, 11, true, false},
    };
    logic_.guestMode = true;
    // The user's list never answers for a guest.
    const KelUint32 userNames[] = {5, 6, 11};
    AppLogicSetPortalFeatures(userNames, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first separates two situations: a guest list that exists but does not name the
        // feature, and no guest list at all. Name 10 appears in the list enabled and then
        // disabled, and the expected true comes from the first entry.
        AppLogicClearPortalFeaturesGuest();
        if (c.known) {
            AppLogicSetPortalFeaturesGuest(&logic_, List({{13, 1}, {9, 0}, {10, 1}, {10, 0}}));
        }
        EXPECT_EQ(LogicIsPortalFeaturesEnabled(&logic_, c.feature, c.defaultValue), c.expected);
    }
}

TEST_F(PortalFeatures, UserListAnswersOutsideGuestMode) {
    // The guest list enables 9 while guest mode is off. The later false for 9 therefore shows that
    // the guest list is not asked, and the true for the same name comes from the caller's default.
    AppLogicSetPortalFeaturesGuest(&logic_, List({{9, 1}}));
    const KelUint32 names[] = {13};
    AppLogicSetPortalFeatures(names, 1);
    EXPECT_TRUE(LogicIsPortalFeaturesEnabled(&logic_, 13));
    EXPECT_FALSE(LogicIsPortalFeaturesEnabled(&logic_, 9));
    EXPECT_TRUE(LogicIsPortalFeaturesEnabled(&logic_, 9, true));
    EXPECT_FALSE(LogicIsPortalFeaturesEnabled(&logic_, 11, true)) << "a known list has to name CDR 2.1";
    AppLogicSetPortalFeatures(nullptr, 0);
    EXPECT_TRUE(LogicIsPortalFeaturesEnabled(&logic_, 11, true)) << "no list: the default";
}

TEST_F(PortalFeatures, EndpointDetailsAndCdrVersionFollowTheChosenList) {
    // The guest list names 12 and 11 and the user's list names neither, so details with CDR 2
    // point to the guest list and no details with CDR 1 to the user's. An explicit type picks its
    // list whatever the mode is; the values 0 and 7 follow `guestMode`.
    AppLogicSetPortalFeaturesGuest(&logic_, List({{12, 1}, {11, 1}}));
    const KelUint32 userNames[] = {9};
    AppLogicSetPortalFeatures(userNames, 1);
    struct Case {
        bool guestMode;
        KelUint32 type;
        KelBool details;
        KelUint32 cdr;
    } const cases[] = {
        {false, TALVO_CLIENT_PORTAL_FEATURES_USER, false, 1},  {false, TALVO_CLIENT_PORTAL_FEATURES_GUEST, true, 2},
        {false, 0, false, 1},                                  {true, 0, true, 2},
        {true, TALVO_CLIENT_PORTAL_FEATURES_USER, false, 1},   {true, 7, true, 2},
    };
    for (const Case &c : cases) {
        logic_.guestMode = c.guestMode;
        EXPECT_EQ(AppLogicGetEndpointDetailsSupportStatus(&logic_, c.type), c.details) << c.guestMode << " " << c.type;
        EXPECT_EQ(AppLogicGetPortalCdrVersion(&logic_, c.type), c.cdr) << c.guestMode << " " << c.type;
    }
    AppLogicClearPortalFeaturesGuest();
    logic_.guestMode = true;
    EXPECT_FALSE(AppLogicGetEndpointDetailsSupportStatus(&logic_, 0)) << "a guest session's list ends with it";
    EXPECT_EQ(AppLogicGetPortalCdrVersion(&logic_, 0), 1u);
}

TEST_F(PortalFeatures, PublicCopyMapsNamesOutsideTheTableToUnknown) {
    TalvoClientEventPortalFeatures_ out;
    // The fill pattern proves that the call writes the count and clears the entries even when no
    // list has been received.
    memset(&out, 0xa5, sizeof out);
    LogicGetUserPortalfeatures(&logic_, &out);
    EXPECT_EQ(out.count, 0u) << "no list received";
    EXPECT_EQ(out.features[0].name, 0u);
    const KelUint32 names[] = {40, 0, 1, 15, 16};
    AppLogicSetPortalFeatures(names, 5);
    LogicGetUserPortalfeatures(&logic_, &out);
    ASSERT_EQ(out.count, 5u);
    const KelUint32 expected[] = {16, 16, 1, 15, 16};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out.features[i].name, expected[i]) << i;
        EXPECT_TRUE(out.features[i].enabled) << i;
    }
    EXPECT_EQ(out.features[5].name, 0u) << "entries past the count are clear";
    EXPECT_STREQ(AppLogicPortalFeatureText(6), "TLS_TUNNELING");
    EXPECT_STREQ(AppLogicPortalFeatureText(40), "Unknown");
}

// Lists are replaced whole by request threads while others ask: a reader
// sees one list or the other, never a mix (and the thread sanitizer sees
// every access ordered).
TEST_F(PortalFeatures, ReadersSeeWholeListsWhileTheyAreReplaced) {
    const KelUint32 first[] = {9, 10};
    const KelUint32 second[] = {12, 13};
    // The first list is in place before a reader starts, because a reader that found an empty list
    // would count it as mixed.
    AppLogicSetPortalFeatures(first, 2);
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        // Readers only count mismatches, and the check follows after the join. The lambdas capture
        // locals of this test by reference, so they must be joined before it returns.
        readers.emplace_back([&] {
            while (!stop.load()) {
                TalvoClientEventPortalFeatures_ out;
                LogicGetUserPortalfeatures(&logic_, &out);
                const bool a = out.count == 2 && out.features[0].name == 9 && out.features[1].name == 10;
                const bool b = out.count == 2 && out.features[0].name == 12 && out.features[1].name == 13;
                if (!a && !b) {
                    mixed.fetch_add(1);
                }
                (void)LogicIsPortalFeaturesEnabled(&logic_, 13);
            }
        });
    }
    // Even rounds install {12, 13} and odd rounds {9, 10}, so a torn copy such as {9, 13} matches
    // neither pattern. The guest list is replaced in the same loop to exercise its writer
    // alongside the readers.
    for (int i = 0; i < 2000; ++i) {
        AppLogicSetPortalFeatures(i % 2 == 0 ? second : first, 2);
        AppLogicSetPortalFeaturesGuest(&logic_, List({{static_cast<KelUint32>(i % 16), 1}}));
    }
    stop = true;
    for (std::thread &t : readers) {
        t.join();
    }
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
