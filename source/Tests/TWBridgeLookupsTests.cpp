// The bridge's look-ups against the fake library: the current conference's
// account in a portal search result, whether portal certificates need
// validating (from the library's configuration), the guest feature flags
// per portal and the log folder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplicationSettings.h"
#include "source/Login/TWGuestFeatures.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Tests/Support/TWFakeLog.h"

namespace {

// Calls the static look-up on a record filled by hand, so no bridge is built. The expected results
// are addresses inside that record: the look-up hands back a pointer into the record it was given,
// not a copy, so a result lives no longer than the record.
TEST(TWBridgeLookups, FindActiveConferenceAccount) {
    auto search = std::make_unique<TalvoClientOutEventPortalServiceSearch_>();
    std::memset(search.get(), 0, sizeof(*search));
    const struct {
        const char *entity;
        // The identifier room-a stands in entries 0 and 2, so an identifier alone is ambiguous and
        // the display name has to decide between the two.
        const char *name;
    } entries[] = {{"room-a", "Room One"}, {"room-b", "Café"}, {"room-a", "Room Three"}};
    for (size_t i = 0; i < std::size(entries); ++i) {
        TW_RECORD_PUT(search->entries[i].entityID, QString::fromUtf8(entries[i].entity));
        TW_RECORD_PUT(search->entries[i].displayName, QString::fromUtf8(entries[i].name));
    }
    search->count = 3;
    const struct {
        const char *entity;
        const char *name;
        int found;  // index, or -1
    } cases[] = {
        {"room-a", "", 0},                  // no name: the first of its identifier
        {"room-a", "Room Three", 2},        // a name skips the entries named otherwise
        {"room-b", "Café", 1},              // names are UTF-8
        {"room-b", "Room One", -1},
        {"ROOM-A", "", -1},                 // identifiers compare exactly
        {"room-c", "", -1},
    };
    for (const auto &c : cases) {
        const TalvoClientAccountData_ *account = TWTalvoClientPlugIn::FindActiveConferenceAccount(
            search.get(), QString::fromUtf8(c.entity), QString::fromUtf8(c.name));
        // Compares addresses, not contents. For room-a with the name Room Three the answer must be
        // the third entry itself, although the first has the same identifier.
        EXPECT_EQ(account, c.found < 0 ? nullptr : &search->entries[c.found]) << c.entity << " " << c.name;
    }
    // The three entries stay in the record, so a null result here comes from the count alone and
    // not from missing text.
    search->count = 0;
    EXPECT_EQ(TWTalvoClientPlugIn::FindActiveConferenceAccount(search.get(), "room-a", ""), nullptr);
    // A count past the record's 32 entries reads no further than the record.
    search->count = 1000;
    // Index 31 is the last of the 32, and entries 3 to 30 are still zeroed and match nothing, so
    // the search has to walk the whole record. The look-up of room-y finds nothing at all and
    // shows that the walk also ends there.
    TW_RECORD_PUT(search->entries[31].entityID, QString("room-z"));
    EXPECT_EQ(TWTalvoClientPlugIn::FindActiveConferenceAccount(search.get(), "room-z", ""), &search->entries[31]);
    EXPECT_EQ(TWTalvoClientPlugIn::FindActiveConferenceAccount(search.get(), "room-y", ""), nullptr);
    EXPECT_EQ(TWTalvoClientPlugIn::FindActiveConferenceAccount(nullptr, "room-a", ""), nullptr);
}

TEST(TWBridgeLookups, CertificateValidationFollowsTheLibrarysAcceptedAccount) {
    // The library not started: it cannot say, so validation is necessary.
    TalvoClientFakeReset();
    EXPECT_TRUE(TWTalvoClientPlugIn::IsValidationOfServerCertificateNecessary());
    const struct {
        const char *accepted;
        uint32_t result;
        bool necessary;
        bool warned;
    } cases[] = {
        {"", TALVO_CLIENT_REQUEST_RESULT_OK, true, false},
        {"https://portal.test/services/;zoe", TALVO_CLIENT_REQUEST_RESULT_OK, false, false},
        {"https://portal.test/services/;zoe", TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE, true, true},
    };
    for (const auto &c : cases) {
        TalvoClientFakeReset();
        TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
        // The row is captured by value because the script keeps this handler after the statement
        // ends.
        script.requests[TALVO_CLIENT_REQUEST_GET_CONFIGURATION] = [c](void *data, uint32_t length) {
            // The size is written out as a number, so a change to the record's layout fails here
            // even if the code on both sides still builds.
            EXPECT_EQ(length, 22816u);
            auto *record = static_cast<TalvoClientRequestConfiguration_ *>(data);
            // The text is filled in even when the request then reports a failure. Rows two and
            // three carry the same text and differ in the result code: a failed request must not
            // lift the validation.
            TW_RECORD_PUT(record->verifyCertPortalAccounts, QString(c.accepted));
            return c.result;
        };
        // The script is in place before the bridge is made, so a request sent during its start
        // already meets this handler.
        TalvoClientFakeSetScript(script);
        auto bridge = std::make_unique<TWTalvoClientPlugIn>();
        EXPECT_EQ(TWTalvoClientPlugIn::IsValidationOfServerCertificateNecessary(), c.necessary) << c.accepted;
        // The row that expects the warning comes last, so its line cannot be found by the rows
        // before it.
        EXPECT_EQ(TWFakeLogHas("Error TALVO_CLIENT_PRIVATE_REQUEST_GET_CONFIGURATION_EX"), c.warned) << c.accepted;
        // The current conference travels with the bridge.
        bridge->SetCurrentConferenceSettings("room-a", "Room One");
        EXPECT_EQ(bridge->GetCurrentConferenceId(), "room-a");
        EXPECT_EQ(bridge->GetCurrentConferenceName(), "Room One");
        // The bridge goes before the next pass resets the library under it.
        bridge.reset();
    }
    TalvoClientFakeReset();
}

TEST(TWBridgeLookups, GuestFeaturesPerPortal) {
    // A flag that was not written reads as false, even with true as the third argument.
    EXPECT_FALSE(ReadFeature("https://never.test", "PrivateChatEnabledForPortal", true));
    WriteFeature("https://a.test", "PrivateChatEnabledForPortal", true);
    WriteFeature("https://a.test", "PublicChatEnabledForPortal", false);
    WriteFeature("https://b.test", "PublicChatEnabledForPortal", true);
    EXPECT_TRUE(ReadFeature("https://a.test", "PrivateChatEnabledForPortal"));
    EXPECT_FALSE(ReadFeature("https://a.test", "PublicChatEnabledForPortal"));
    EXPECT_TRUE(ReadFeature("https://b.test", "PublicChatEnabledForPortal"));
    // The private flag was written for a.test alone, so this shows that a value does not pass from
    // one portal to another.
    EXPECT_FALSE(ReadFeature("https://b.test", "PrivateChatEnabledForPortal"));
    // A second write replaces the first: the flag read as true above and must now read as false.
    WriteFeature("https://a.test", "PrivateChatEnabledForPortal", false);
    EXPECT_FALSE(ReadFeature("https://a.test", "PrivateChatEnabledForPortal"));
}

TEST(TWBridgeLookups, GetLogPathNamesTheLogFolder) {
    // Starts with text so that the result shows the path being replaced, not appended to.
    QString path = "before";
    GetLogPath(path);
    EXPECT_EQ(path, *TWAppGetLogPath());
    EXPECT_FALSE(path.isEmpty());
}

}  // namespace
