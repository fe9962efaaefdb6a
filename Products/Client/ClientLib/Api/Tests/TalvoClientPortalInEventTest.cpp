// The user interface's in-events that the logic turns into portal requests,
// against the fake portal: the client version a guest would get (1605), a
// lowered lecture hand (3200), room locks (3240) and the moderator's
// commands on all participants (3260), with their answers and refusals; and
// the anonymous feature list asked of the portal a portal request names.
#include "Products/Client/ClientLib/Api/Tests/TalvoClientPortalRequestTestSupport.h"

#include "Products/Client/ClientLib/Logic/AppLogicPortalInEvents.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"

namespace {


class PortalInEventTest : public PortalRequestTest {
  protected:
    // Sends the in-event and waits until the event thread has handled it.
    void SendIn(uint32_t code, const void *data, size_t length) {
        ASSERT_TRUE(TalvoClientSendEvent(code, data, static_cast<uint32_t>(length)));
        Drain();
    }
    static uint32_t WordOf(const std::vector<uint8_t> &bytes, size_t at) {
        uint32_t v = 0;
        memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

TEST(PortalInEventAddress, TheVersionRequestGoesToThePortalsServices) {
    const std::pair<const char *, const char *> cases[] = {
        {"https://p.test", "https://p.test/services/"},
        {"https://p.test/", "https://p.test/services/"},
        {"https://p.test/services", "https://p.test/services/"},
        {"https://p.test/services/", "https://p.test/services/"},
        {"", "/services/"},
    };
    for (const auto &[given, sent] : cases) {
        char out[257];
        AppLogicVersionServiceAddress(given, out);
        EXPECT_STREQ(out, sent) << given;
    }
}

// 1605: the guest version asked of the portal the event names, told as
// 2306; 3200: the hand lowered (request 71 with the event's byte).
TEST_F(PortalInEventTest, TheGuestVersionAndTheLoweredHandReachThePortal) {
    ASSERT_TRUE(portal_.SetScenario(
        "{\"actions\":{\"getClientVersion\":{\"response\":\"ClientVersionResponse\",\"fields\":[[\"CurrentTag\","
        "\"5.2\"],[\"InstallerURI\",\"https://dl.test/g\"]]},\"UnraiseHandRequest\":" +
        Ok("UnraiseHandResponse") + "}}"));
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, "http://127.0.0.1:1"));  // not asked
    TalvoClientInEventClientVersionOnServer_ version{};
    snprintf(version.portalAddress, sizeof version.portalAddress, "%s", portal_.Base().c_str());
    version.value = 4;
    SendIn(TALVO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, &version, sizeof version);
    WaitForThreadEnds(1);
    std::vector<keltest::PortalRequest> requests = portal_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/services/TalvoPortalGuestService");
    const auto told = recorder_.Events(TALVO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(WordOf(told[0], 0), 0u);
    EXPECT_EQ(logic_->clientType.load(), 4);

    // The hand is a conference's.
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, portal_.Base().c_str()));
    const uint32_t previous = logic_->state.load();
    logic_->state = APP_STATE_JOINED;
    const uint8_t lower = 0;
    SendIn(TALVO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, &lower, 1);
    WaitForThreadEnds(2);
    logic_->state = previous;
    requests = portal_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, "UnraiseHandRequest");
}

// 3240 and 3260: what each asks of the portal and the out-event the user
// interface gets (2820 {value or status, setting, result}; 2855 {status,
// action, value}); a request the logic cannot make asks nothing and is
// refused (1025, 1001); a record too short is refused without an answer.
TEST_F(PortalInEventTest, RoomLocksAndCommandsOnAllParticipants) {
    ASSERT_TRUE(portal_.SetScenario(
        "{\"actions\":{\"LockRoomRequest\":" + Ok("LockRoomResponse") + ",\"UnlockRoomRequest\":" +
        Ok("UnlockRoomResponse") + ",\"muteAudioServerAllRequest\":" +
        Ok("muteAudioServerAllResponse") + ",\"disconnectConferenceAllRequest\":" +
        Ok("disconnectConferenceAllResponse") + "}}"));
    ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, "2.1.5"));
    struct Case {
        const char *name;
        uint32_t code;
        std::vector<uint8_t> record;
        bool joined, ownRoom;
        const char *asked;  // null: nothing
        std::vector<std::pair<std::string, std::string>> fields;
        uint32_t outEvent;
        uint32_t words[3];  // of the out-event (status words from the portal: 200)
    };
    const auto room = [](uint32_t value, uint32_t type, uint32_t setting, const char *pin) {
        TalvoClientInEventRoomSettings_ r{};
        r.value = value;
        r.roomType = type;
        r.setting = setting;
        snprintf(r.moderatorPin, sizeof r.moderatorPin, "%s", pin);
        const auto *b = reinterpret_cast<const uint8_t *>(&r);
        return std::vector<uint8_t>(b, b + sizeof r);
    };
    const auto all = [](uint32_t conference, uint32_t command, const char *pin, const char *id) {
        TalvoClientInEventControlAllParticipants_ r{};
        r.conference = conference;
        r.command = command;
        snprintf(r.moderatorPin, sizeof r.moderatorPin, "%s", pin);
        snprintf(r.conferenceId, sizeof r.conferenceId, "%s", id);
        const auto *b = reinterpret_cast<const uint8_t *>(&r);
        return std::vector<uint8_t>(b, b + 154);
    };
    const uint32_t kRoom = TALVO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS;
    const uint32_t kAll = TALVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS;
    const uint32_t kLock = TALVO_CLIENT_OUT_EVENT_ROOM_LOCK_RESULT;
    const uint32_t kAllResult = TALVO_CLIENT_OUT_EVENT_CONTROL_ALL_PARTICIPANTS_RESULT;
    const Case cases[] = {
        {"own room, none known", kRoom, room(7, 1, 1, "12"), false, false, nullptr, {}, kLock, {7, 1, 1025}},
        {"own room locked", kRoom, room(7, 1, 1, "12"), false, true, "LockRoomRequest",
         {{"roomID", "e-own"}, {"moderatorPIN", "12"}}, kLock, {200, 1, 0}},
        {"current room outside a call", kRoom, room(8, 2, 2, ""), false, true, nullptr, {}, kLock, {8, 2, 1025}},
        {"current room unlocked", kRoom, room(8, 2, 2, ""), true, true, "UnlockRoomRequest", {{"roomID", "c-1"}},
         kLock, {200, 2, 0}},
        {"an unknown setting", kRoom, room(9, 1, 3, ""), false, true, nullptr, {}, kLock, {9, 3, 1025}},
        {"an unknown room type", kRoom, room(9, 3, 1, ""), true, true, nullptr, {}, kLock, {9, 1, 1025}},
        {"mute all on the server", kAll, all(5, 2, "77", "c9"), true, true, "muteAudioServerAllRequest",
         {{"conferenceID", "c9"}, {"muteState", "true"}}, kAllResult, {200, 2, 1000}},
        {"drop all", kAll, all(5, 1, "", "c9"), true, true, "disconnectConferenceAllRequest",
         {{"conferenceID", "c9"}}, kAllResult, {200, 1, 1000}},
        {"an unknown command", kAll, all(5, 8, "", "c9"), true, true, nullptr, {}, kAllResult, {5, 8, 1001}},
    };
    const uint32_t previous = logic_->state.load();
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logic_->state = c.joined ? APP_STATE_JOINED : APP_STATE_IDLE;
        AppLogicClearSelfAccountData(logic_);
        if (c.ownRoom) {
            TalvoClientAccountData_ account{};
            snprintf(account.entityID, sizeof account.entityID, "%s", "e-own");
            AppLogicStoreSelfAccountData(logic_, &account, sizeof account);
        }
        AppLogicClearPortalConferenceId(logic_);
        AppLogicKeepPortalConferenceId(logic_, "c-1");
        const size_t before = recorder_.Events(c.outEvent).size();
        SendIn(c.code, c.record.data(), c.record.size());
        if (c.asked != nullptr) {
            WaitForThreadEnds(++ends);
            ExpectRequests({c.asked}, "/services/TalvoPortalUserService", c.fields);
        } else {
            EXPECT_TRUE(portal_.Requests().empty());
        }
        const auto told = recorder_.Events(c.outEvent);
        ASSERT_EQ(told.size(), before + 1);
        ASSERT_EQ(told.back().size(), 12u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(WordOf(told.back(), 4 * i), c.words[i]) << i;
        }
    }
    logic_->state = previous;
    AppLogicClearSelfAccountData(logic_);
    // Too short to be read: refused, nothing asked or told.
    const size_t lockTold = recorder_.Events(kLock).size();
    const std::vector<uint8_t> shortRoom = room(1, 1, 1, "");
    SendIn(kRoom, shortRoom.data(), 28);
    const std::vector<uint8_t> shortAll = all(1, 1, "", "c");
    SendIn(kAll, shortAll.data(), 153);
    SendIn(TALVO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, shortAll.data(), 153);
    EXPECT_TRUE(portal_.Requests().empty());
    EXPECT_EQ(recorder_.Events(kLock).size(), lockTold);
    EXPECT_EQ(Count(APP_INTERNALEVENT_KCSOAPTHREADEND), ends);
}

// A portal request for the anonymous feature list goes to the portal its
// record names, at its services; one that names none to the session's.
TEST_F(PortalInEventTest, TheAnonymousFeatureListIsAskedOfTheNamedPortal) {
    ASSERT_TRUE(portal_.SetScenario("{\"actions\":{\"GetPortalFeaturesRequest\":" +
                                    Ok("GetPortalFeaturesResponse") + "}}"));
    size_t ends = 0;
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named);
        ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, named ? "http://127.0.0.1:1" : portal_.Base().c_str()));
        std::vector<uint8_t> record(8 + 257, 0);
        const uint32_t type = 55;
        memcpy(record.data(), &type, 4);
        if (named) {
            memcpy(record.data() + 8, portal_.Base().data(), portal_.Base().size());
        }
        Send(record);
        WaitForThreadEnds(++ends);
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/services/TalvoPortalGuestService");
    }
}

}  // namespace
