// The participant map from the conference data's participant table: the
// details of a participant (identifiers split from "SID:" texts, kinds,
// roles, blocked flags), only with portal feature 15; the URI of an
// identifier copied out; a guest's display name tagged once; and the
// private request that sets the guest tag.
#include <gtest/gtest.h>

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfClient/KelCsConfClient.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestConfClientEngine.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"
#include "Products/Client/ClientLib/Media/AppFecc.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;

// Feeds participant tables into an AppFecc_ context as conference data and reads the resulting map
// back through two lookups: details by URI, and URI by identifier. Row() and Table() build the
// XML, and Features() switches the portal feature that the map depends on. Filling the details can
// also queue a rename of a guest, which the fixture catches in queued_. The table is handled
// within the call that delivers it, so tests ask right after Notify() without waiting.
constexpr const char *kLocal = "scip:user1@127.0.0.1:5060;transport=TCP";
constexpr const char *kAnn = "scip:ann@127.0.0.1:5062;transport=TCP";
constexpr const char *kRec = "scip:rec@127.0.0.1:5063;transport=TCP";
constexpr const char *kLeg = "scip:leg@127.0.0.1:5064;transport=TCP";
constexpr const char *kPlain = "scip:plain@127.0.0.1:5065;transport=TCP";

// Audio differs from the other two on purpose: the expected flags are true, true, false, so a
// mix-up of audio with video or share would show.
const std::string kBlocked =
    "<VideoBlocked>true</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>true</ShareBlocked>";
const std::string kOpen =
    "<VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>false</ShareBlocked>";

// An empty clearance becomes "None" and an empty blocked text becomes kOpen. The endpoint also
// serves as the AltId, so it must differ from row to row.
std::string Row(const char *endpoint, const char *uri, const char *user, const char *type, const char *clearance,
                const std::string &blocked) {
    std::string row = std::string("<Participants><InfoType>Add</InfoType><AltId>") + endpoint + "</AltId><EndpointId>" +
                      endpoint + "</EndpointId><ParticipantUri>" + uri + "</ParticipantUri><UserId>" + user +
                      "</UserId><ClientType>" + type + "</ClientType>";
    row += std::string("<Clearance>") + (clearance[0] != '\0' ? clearance : "None") + "</Clearance><Job>None</Job>";
    return row + (blocked.empty() ? kOpen : blocked) + "</Participants>";
}
std::string Table(const std::vector<std::string> &rows) {
    std::string all;
    for (const std::string &r : rows) all += r;
    // Full is true, so a table replaces the earlier one: a participant left out of it is gone from
    // the map.
    return "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
           "<ParticipantTable><Full>true</Full><Updates>" +
           all + "</Updates></ParticipantTable></ConfDataMessage>";
}
class FeccParticipants : public ::testing::Test {
  protected:
    FeccParticipants() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        ASSERT_TRUE(KelCsConfClientInitialize());
        engine_ = std::make_unique<keltest::ConfClientEngine>(kLocal);
        instance_ = this;
        logic_.allocator = KelMallocAllocatorGet();
        logic_.state = APP_STATE_JOINED;
        // Reaches the fixture through instance_, as the callback is given the logic and no test
        // pointer. The record is read as a 257-byte URI followed by a 128-byte name, 385 bytes in
        // all.
        fecc_.queueGuiEvent = [](KelUint32 code, const void *data, KelUint32 length, AppLogic_ *) {
            std::lock_guard<std::mutex> lock(instance_->mutex_);
            const auto *b = static_cast<const char *>(data);
            instance_->queued_.push_back(std::to_string(code) + "|" + std::to_string(length) + "|" +
                                         std::string(b, strnlen(b, 257)) + "|" + std::string(b + 257, strnlen(b + 257, 128)));
            return KelBool{true};
        };
        ASSERT_TRUE(AppFeccConfClientInit(&fecc_, &logic_, engine_->Participant(), kLocal));
    }
    void TearDown() override {
        AppFeccEventSubscribeNotifyUninit(&fecc_);
        // The portal features belong to no object of the fixture, so they are cleared here or
        // feature 15 would stay on for the next test.
        AppLogicSetPortalFeatures(nullptr, 0);
        engine_.reset();
        KelCsConfClientUninitialize();
        instance_ = nullptr;
    }
    void Features(bool map) {
        const KelUint32 on[] = {15};
        AppLogicSetPortalFeatures(map ? on : nullptr, map ? 1 : 0);
    }
    void Notify(const std::string &table) { AppFeccGenericDataReceived(&fecc_, nullptr, "ConfData", table.c_str()); }
    std::vector<std::string> Queued() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        // The swap empties the queue under the lock, so each case sees just its own events.
        out.swap(queued_);
        return out;
    }

    static inline FeccParticipants *instance_ = nullptr;
    keltest::LogCapture log_;
    std::unique_ptr<keltest::ConfClientEngine> engine_;
    AppLogic_ logic_;
    AppFecc_ fecc_;
    std::mutex mutex_;
    std::vector<std::string> queued_;
};

// Built from kBlocked and kOpen during start-up. Within one source file such objects are
// initialised in the order they are defined, so those two must stay above.
const std::vector<std::string> kRows = {
    Row("e1", kAnn, "SID:m-ann:two:three", "Guest", "Moderator", kBlocked),
    Row("e2", kRec, "rec-id", "Recorder", "Owner", ""),
    Row("e3", kLeg, "leg-id", "Legacy", "", ""),
    Row("e4", kPlain, "plain-id", "None", "Admin", ""),
};

TEST_F(FeccParticipants, DetailsComeFromTheParticipantTable) {
    Features(true);
    Notify(Table(kRows));
    // "SID:m-ann:two:three" gives "m-ann" and "two", and the third part is dropped; "rec-id" is
    // taken whole and the second id emptied. Clearances map to roles as None 0, Owner 1, Admin 2,
    // Moderator 3. With keepKinds off, the recorder's kind 2 and the legacy client's 3 both read
    // as 1.
    struct Case {
        const char *uri;
        bool keepKinds;
        bool found;
        std::string first, second;
        KelUint32 kind, role;
        std::vector<bool> flags;
    } const cases[] = {
        {kAnn, true, true, "m-ann", "two", 1, 3, {true, true, false}},
        {kRec, true, true, "rec-id", "", 2, 1, {false, false, false}},
        {kRec, false, true, "rec-id", "", 1, 1, {false, false, false}},
        {kLeg, true, true, "leg-id", "", 3, 0, {false, false, false}},
        {kLeg, false, true, "leg-id", "", 1, 0, {false, false, false}},
        {kPlain, true, true, "plain-id", "", 0, 2, {false, false, false}},
        {"scip:nobody@127.0.0.1", true, false, "x", "x", 77, 77, {true, true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.uri) + (c.keepKinds ? " keeping kinds" : ""));
        TalvoClientRequestParticipantDetails_ d{};
        snprintf(d.meetingControlId, sizeof d.meetingControlId, "x");
        snprintf(d.secondId, sizeof d.secondId, "x");
        // Values that no row produces: a found participant must overwrite them, and the unknown
        // URI must leave all of them as they are.
        d.kind = d.role = 77;
        d.flags[0] = d.flags[1] = d.flags[2] = true;
        EXPECT_EQ(static_cast<bool>(AppFeccFillParticipantsDetailsFromUri(&fecc_, c.uri, &d, c.keepKinds)), c.found);
        EXPECT_EQ(d.meetingControlId, c.first);
        EXPECT_EQ(d.secondId, c.second);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.role, c.role);
        EXPECT_EQ((std::vector<bool>{d.flags[0], d.flags[1], d.flags[2]}), c.flags);
    }
}

TEST_F(FeccParticipants, WithoutFeature15NothingIsFilledAndALaterRequestBuildsTheMapFirst) {
    Features(false);
    Notify(Table(kRows));
    TalvoClientRequestParticipantDetails_ d{};
    EXPECT_FALSE(AppFeccFillParticipantsDetailsFromUri(&fecc_, kRec, &d, true));
    EXPECT_EQ(d.kind, 0u);
    // A failed lookup must not touch the buffer, not even to empty it.
    char uri[257] = "untouched";
    EXPECT_FALSE(GetParticipantUri(&fecc_, "rec-id", uri, sizeof uri));
    EXPECT_STREQ(uri, "untouched");
    // The feature comes on with no change of participants since: the
    // request builds the map itself.
    Features(true);
    EXPECT_TRUE(AppFeccFillParticipantsDetailsFromUri(&fecc_, kRec, &d, true));
    // Kind 2 is the recorder's, so the table that arrived while the feature was off had been kept.
    EXPECT_EQ(d.kind, 2u);
    // An empty table leaves no map to fill from.
    AppFeccEventSubscribeNotifyUninit(&fecc_);
    // A new context on the same engine has received no table, so there is nothing to build a map
    // from even with the feature on.
    ASSERT_TRUE(AppFeccConfClientInit(&fecc_, &logic_, engine_->Participant(), kLocal));
    EXPECT_FALSE(AppFeccFillParticipantsDetailsFromUri(&fecc_, kRec, &d, true));
    // The count spans the whole test, so just one of the refusals logs this line.
    EXPECT_EQ(log_.Count("AppFeccFillParticipantsDetailsFromUri returns as no map ready"), 1u);
}

TEST_F(FeccParticipants, TheUriOfAnIdentifierIsCopiedOutAndFollowsRebuilds) {
    Features(true);
    Notify(Table(kRows));
    char uri[257] = {};
    // The key is the full UserId text. The split part "m-ann", which the details report, is not
    // found below.
    ASSERT_TRUE(GetParticipantUri(&fecc_, "SID:m-ann:two:three", uri, sizeof uri));
    EXPECT_STREQ(uri, kAnn);
    char small[10] = {};
    ASSERT_TRUE(GetParticipantUri(&fecc_, "rec-id", small, sizeof small));
    // The buffer takes nine characters and the terminator. A cut copy still counts as success, so
    // callers must bring a large enough buffer.
    EXPECT_STREQ(small, "scip:rec@");
    EXPECT_FALSE(GetParticipantUri(&fecc_, "m-ann", uri, sizeof uri));
    // Ann leaves: the copy made before stays whole, the map forgets her.
    Notify(Table({kRows[1]}));
    EXPECT_STREQ(uri, kAnn);
    EXPECT_FALSE(GetParticipantUri(&fecc_, "SID:m-ann:two:three", uri, sizeof uri));
    EXPECT_TRUE(GetParticipantUri(&fecc_, "rec-id", uri, sizeof uri));
}

TEST_F(FeccParticipants, AGuestsDisplayNameIsTaggedOnce) {
    Features(true);
    Notify(Table(kRows));
    // Byte 0 of the data switches the tag and the text starts at byte 1. The whole 40-byte buffer
    // is passed, zeros included.
    const auto setTag = [&](uint8_t on, const char *text) {
        char data[40] = {};
        data[0] = static_cast<char>(on);
        snprintf(data + 1, sizeof data - 1, "%s", text);
        TalvoClientRequestPrivate_ r{TALVO_CLIENT_PRIVATE_REQUEST_SET_GUEST_TAG, data, sizeof data, 0};
        EXPECT_EQ(OnGuiPrivateRequest(&logic_, &r), static_cast<KelUint32>(TALVO_CLIENT_REQUEST_RESULT_OK));
    };
    // 385 is the 257-byte URI plus the 128-byte name.
    const std::string setName = std::to_string(TALVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME) + "|385|";
    struct Case {
        const char *name;
        uint8_t tagOn;
        const char *tag;
        const char *uri;
        const char *displayName;
        std::vector<std::string> queued;
    } const cases[] = {
        {"a guest is renamed", 1, "Guest", kAnn, "Ann", {setName + kAnn + "|Ann Guest"}},
        {"already tagged", 1, "Guest", kAnn, "Ann Guest", {}},
        {"a recorder is no guest", 1, "Guest", kRec, "Rec", {}},
        {"the tag is off", 0, "Guest", kAnn, "Ann", {}},
        {"a tag is cut to 20 bytes", 1, "abcdefghijklmnopqrstuvwxyz", kAnn, "Ann",
         {setName + kAnn + "|Ann abcdefghijklmnopqrst"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sets switch and text anew for each case, so no tag is carried over from the one before.
        setTag(c.tagOn, c.tag);
        TalvoClientRequestParticipantDetails_ d{};
        // The name is input here: the fill reads it to decide on the rename. "Ann" with the tag
        // "Guest" queues "Ann Guest", while a name that already ends so queues nothing.
        snprintf(d.name, sizeof d.name, "%s", c.displayName);
        // True in all five cases: whether a rename is queued has no bearing on the result.
        EXPECT_TRUE(AppFeccFillParticipantsDetailsFromUri(&fecc_, c.uri, &d, true));
        EXPECT_EQ(Queued(), c.queued);
    }
    // Switching off clears the stored text too, although "x" was sent along.
    setTag(0, "x");
    EXPECT_FALSE(logic_.guestTagEnabled);
    EXPECT_STREQ(logic_.guestTag, "");
}

}  // namespace
