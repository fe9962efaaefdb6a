// Chat, camera commands and conference information on the conference data
// client against a stand-in of the call engine: what the router and the
// other participants send becomes out-events, what the user sends becomes
// conference messages; identities are compared exactly (user1 is not
// user10); refusals before the client is ready and outside a joined call.
#include <gtest/gtest.h>

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfClient/KelCsConfClient.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestConfClientEngine.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Media/AppFecc.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;

// A compare by prefix or substring would take kUser10 for kLocal, since user1 is how user10
// begins. Of the three, kAnn is the one whose display name the fixture can supply.
constexpr const char *kLocal = "scip:user1@127.0.0.1:5060;transport=TCP";
constexpr const char *kUser10 = "scip:user10@127.0.0.1:5061;transport=TCP";
constexpr const char *kAnn = "scip:ann@127.0.0.1:5062;transport=TCP";

using Seen = apptest::OutEventSeen;

// Each message built here carries the same MessageId 4, so the tests that feed several in a row
// count on a repeated id not being dropped as a duplicate.
std::string ConfMsg(const std::string &body) {
    return "<ConfMsgMessage><Version>1.0.2</Version><MessageId>4</MessageId>" + body + "</ConfMsgMessage>";
}
// The text goes into the XML as it stands, without escaping, so callers must keep to text free of
// markup characters. The Broadcast flag is what makes the receiver raise a group chat (true) or a
// private one (false).
std::string Text(const std::string &text, bool broadcast) {
    return ConfMsg("<TextMsg><Text>" + text + "</Text><Broadcast>" + (broadcast ? "true" : "false") +
                   "</Broadcast></TextMsg>");
}
// A full recorder table of one recorder with this status.
std::string Recorder(const char *status) {
    // The ids are fixed and only the status varies, so a second table describes the same recorder
    // in a new state and not another recorder. The recording test builds on that.
    const std::string row =
        std::string("<Recorders><InfoType>Add</InfoType><AltId>r</AltId><RecorderId>rec</RecorderId><RecorderName>R"
                    "</RecorderName><RecorderType>T</RecorderType><RecorderControl>C</RecorderControl><RecorderSource>"
                    "S</RecorderSource><RecorderStatus>") +
        status + "</RecorderStatus><ParticipantUri>scip:rec@127.0.0.1</ParticipantUri></Recorders>";
    return "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
           "<RecorderTable><Full>true</Full><Updates>" +
           row + "</Updates></RecorderTable></ConfDataMessage>";
}

// Messages run two ways here. Receive hands incoming text to fecc_, whose out-events gather in
// events_ and are read with Take or Chats. What fecc_ sends goes through the engine's participant
// and is read with Sent. Tests change logic_.state or shut the client down to reach the refusals.
class FeccChat : public ::testing::Test {
  protected:
    // The capture is built with the fixture, before SetUp runs, so it is already in place when the
    // client is initialized. Several tests count exact log lines from it.
    FeccChat() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        ASSERT_TRUE(KelCsConfClientInitialize());
        engine_ = std::make_unique<keltest::ConfClientEngine>(kLocal, std::vector<std::string>{kUser10, kAnn});
        logic_.allocator = KelMallocAllocatorGet();
        events_.AttachTo(&logic_);
        // Sending chat and camera commands needs the joined state, so it is the default here;
        // tests of the refusal set APP_STATE_JOINING themselves.
        logic_.state = APP_STATE_JOINED;
        logic_.appObjects = this;  // a block is there (never read)
        // Stands in for the participant list: Ann alone is known. For any other address it returns
        // false and leaves the buffer alone, which is why chats from kUser10 are expected with an
        // empty name. The write is bounded to 128 bytes with the terminator.
        fecc_.participantName = [](const char *uri, char *name, void *) {
            if (strcmp(uri, kAnn) != 0) return KelBool{false};
            snprintf(name, 128, "%s", "Ann");
            return KelBool{true};
        };
        // Comes last because it needs the logic with its allocator and event sink, and the
        // engine's participant. The kLocal given here is the identity by which own echoes are
        // dropped and local camera targets are recognized.
        ASSERT_TRUE(AppFeccConfClientInit(&fecc_, &logic_, engine_->Participant(), kLocal));
    }
    // Undoes SetUp in reverse: the client lets go while the engine's participant still exists,
    // then the engine goes, then the library. Some tests have already shut the client down in
    // their body, so that first call has to tolerate being repeated.
    void TearDown() override {
        AppFeccEventSubscribeNotifyUninit(&fecc_);
        logic_.appObjects = nullptr;
        engine_.reset();
        KelCsConfClientUninitialize();
    }
    // Calls the receive callback directly, without passing through the engine. The id names the
    // kind of message: ConfMsg for chat and camera commands, ConfData for the recorder table.
    void Receive(const char *from, const std::string &text, const char *id = "ConfMsg") {
        AppFeccGenericDataReceived(&fecc_, from, id, text.c_str());
    }
    std::vector<Seen> Take() { return events_.Take(); }
    // The chats raised: {code, sender, name, text}.
    std::vector<std::vector<std::string>> Chats() {
        std::vector<std::vector<std::string>> out;
        for (const Seen &s : Take()) {
            TalvoClientOutEventChat_ r;
            EXPECT_EQ(s.data.size(), sizeof r);
            // The bytes are copied into a record of its own instead of being read through a cast,
            // so the alignment of the event's buffer does not matter.
            memcpy(&r, s.data.data(), sizeof r);
            // The event code is turned into decimal text so that a whole chat is one list of
            // strings and a case can compare it in a single step.
            out.push_back({std::to_string(s.code), r.senderUri, r.senderName, r.text});
        }
        return out;
    }
    // Unlike Take, this does not empty anything: the list grows over a whole test. Tests that loop
    // over cases therefore note its size first and look only at what was added.
    std::vector<keltest::ConfClientEngine::Sent> Sent() { return engine_->Sends(); }

    keltest::LogCapture log_;
    std::unique_ptr<keltest::ConfClientEngine> engine_;
    AppLogic_ logic_;
    AppFecc_ fecc_;
    apptest::LogicOutEvents events_;
};

TEST(FeccIdentity, OnlyTheSameUserPartIsTheSameIdentity) {
    struct Case {
        const char *a, *b;
        bool same;
    } const cases[] = {
        {kLocal, "scip:user1@10.0.0.9:7000;transport=UDP", true},
        {kLocal, kUser10, false},
        {kUser10, kLocal, false},
        {"scip:user1@h", "scip:xuser1@h", false},
        {"user1", "user1", true},
        {"user1", "user10", false},
        {kLocal, "", false},
        {"", "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(static_cast<bool>(AppFeccSameIdentity(c.a, c.b)), c.same) << c.a << " vs " << c.b;
    }
}

// The own echo comes from another host and port than kLocal, so it can be recognized only by its
// user part. Messages lacking a sender or text raise nothing, while an unknown name does not stop
// a chat.
TEST_F(FeccChat, ReceivedChatIsRaisedWithTheSendersNameAndOwnEchoesAreDropped) {
    const std::string group = std::to_string(TALVO_CLIENT_OUT_EVENT_GROUP_CHAT);
    const std::string priv = std::to_string(TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT);
    struct Case {
        const char *name;
        const char *from;
        std::string text;
        std::vector<std::vector<std::string>> chats;
    } const cases[] = {
        {"a listed sender's broadcast", kAnn, Text("hello all", true), {{group, kAnn, "Ann", "hello all"}}},
        {"a private one", kAnn, Text("just you", false), {{priv, kAnn, "Ann", "just you"}}},
        {"the own broadcast echoed back", "scip:user1@10.1.1.1:9;transport=TCP", Text("mine", true), {}},
        {"user10 is not user1", kUser10, Text("from ten", true), {{group, kUser10, "", "from ten"}}},
        {"an unlisted sender's private chat: empty name", kUser10, Text("psst", false),
         {{priv, kUser10, "", "psst"}}},
        {"no sender", "", Text("x", true), {}},
        {"no text", kAnn, Text("", true), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Receive(c.from, c.text);
        EXPECT_EQ(Chats(), c.chats);
    }
    // Exactly one, because only the echoed case may log this; the cases without sender or text are
    // dropped without it.
    EXPECT_EQ(log_.Count("Ignoring the broadcast text message received loop backed to itself"), 1u);
    // Before the next conference's client is ready nothing is raised.
    AppFeccEventSubscribeNotifyUninit(&fecc_);
    // The same kind of message from Ann was raised in the first case, so the silence here comes
    // from the client having been shut down.
    Receive(kAnn, Text("late", true));
    EXPECT_TRUE(Take().empty());
}

TEST_F(FeccChat, TheUsersChatGoesOutWhileItsFeatureIsOnInAJoinedCall) {
    // Wraps a record as an event from the GUI and passes it on as the event thread would. The
    // event only points at the caller's record, which must stay alive during the call. The result
    // says whether the code belongs to this stage, not whether anything was sent: it stays true
    // when the feature is off or the call is not joined.
    const auto send = [&](KelUint32 code, const void *data, KelUint32 length) {
        AppLogicEvent_ e{EVENT_SOURCE_GUI, code, const_cast<void *>(data), length};
        return AppFeccOnEvent(&fecc_, &e);
    };
    TalvoClientInEventGroupChat_ group{};
    snprintf(group.text, sizeof group.text, "%s", "hi all");
    TalvoClientInEventPrivateChat_ priv{};
    snprintf(priv.uri, sizeof priv.uri, "%s", kAnn);
    snprintf(priv.text, sizeof priv.text, "%s", "hi ann");
    const KelUint32 group10[] = {10}, private9[] = {9}, both[] = {9, 10}, sixteenTiles[] = {13};
    // A feature the portal does not list is on: a portal without lists, or
    // whose list leaves chat out, offers it; a listed feature is its flag.
    struct Case {
        const char *name;
        const KelUint32 *enabled;
        KelSizeT enabledCount;
        const KelUint32 *disabled;
        KelSizeT disabledCount;
        KelUint32 state;
        // An empty recipient stands for the whole conference. The group chat is sent first in each
        // round, so with both features on the list reads "", then kAnn.
        std::vector<std::string> to;  // the recipients sent to, in order
    } const cases[] = {
        {"no list", nullptr, 0, nullptr, 0, APP_STATE_JOINED, {"", kAnn}},
        {"a list without chat", sixteenTiles, 1, nullptr, 0, APP_STATE_JOINED, {"", kAnn}},
        {"both listed on", both, 2, nullptr, 0, APP_STATE_JOINED, {"", kAnn}},
        {"both listed off", nullptr, 0, both, 2, APP_STATE_JOINED, {}},
        {"group chat only", group10, 1, private9, 1, APP_STATE_JOINED, {""}},
        {"private chat only", private9, 1, group10, 1, APP_STATE_JOINED, {kAnn}},
        {"not joined", both, 2, nullptr, 0, APP_STATE_JOINING, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the lists left by the previous case. They are not kept in logic_ but shared by
        // the process, so the fixture does not reset them.
        AppLogicSetPortalFeatures(c.enabled, c.enabledCount, c.disabled, c.disabledCount);
        logic_.state = c.state;
        const size_t before = Sent().size();
        EXPECT_TRUE(send(TALVO_CLIENT_IN_EVENT_GROUP_CHAT, &group, sizeof group));
        EXPECT_TRUE(send(TALVO_CLIENT_IN_EVENT_PRIVATE_CHAT, &priv, sizeof priv));
        std::vector<std::string> to;
        const auto sent = Sent();
        for (size_t i = before; i < sent.size(); ++i) {
            to.push_back(sent[i].to);
        }
        EXPECT_EQ(to, c.to);
    }
    // Clears the shared lists again, or the last case's features would carry over into later
    // tests.
    AppLogicSetPortalFeatures(nullptr, 0);
    // A short private record is refused; another stage's code is not taken.
    EXPECT_TRUE(send(TALVO_CLIENT_IN_EVENT_PRIVATE_CHAT, &priv, 100));
    EXPECT_FALSE(send(TALVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
}

TEST_F(FeccChat, SendersReachTheConferenceAndRefuseWhenNotReady) {
    // The senders are called directly here, not through AppFeccOnEvent. They return 1 when a
    // message went out and 0 when it was refused. The empty text is refused, so three calls leave
    // two messages.
    EXPECT_EQ(AppFeccSendBroadcastTextMessage(&fecc_, "hi all"), 1u);
    TalvoClientInEventPrivateChat_ priv{};
    snprintf(priv.uri, sizeof priv.uri, "%s", kAnn);
    snprintf(priv.text, sizeof priv.text, "%s", "hi ann");
    EXPECT_EQ(AppFeccSendPrivateTextMessage(&fecc_, &priv), 1u);
    EXPECT_EQ(AppFeccSendBroadcastTextMessage(&fecc_, ""), 0u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].to, "");
    EXPECT_NE(sent[0].text.find("<Text>hi all</Text>"), std::string::npos) << sent[0].text;
    EXPECT_EQ(sent[1].to, kAnn);
    EXPECT_NE(sent[1].text.find("<Text>hi ann</Text>"), std::string::npos) << sent[1].text;
    AppFeccEventSubscribeNotifyUninit(&fecc_);
    EXPECT_EQ(AppFeccSendBroadcastTextMessage(&fecc_, "gone"), 0u);
    // One line only: the refusal of the empty text above does not log it, the call after shutdown
    // does.
    EXPECT_EQ(log_.Count("Ignoring broadcast chat message - logicPlus is invalid"), 1u);
}

// Commands 0 to 5 become pan, tilt and zoom elements, 7 and 8 VISCA messages, and 6 is refused
// with 0. A target with the local user part also returns 1, yet nothing goes to the conference:
// the command comes back as an out-event instead.
TEST_F(FeccChat, CameraCommandsGoAsConferenceMessagesAndALocalTargetLoopsBack) {
    struct Case {
        const char *name;
        const char *target;
        KelUint32 command;
        KelUint32 result;
        std::string sentPart;  // in the conference message, "" none sent
        bool loopedBack;
    } const cases[] = {
        {"pan right", kAnn, 0, 1, "<Pan>Right</Pan>", false},
        {"pan left", kAnn, 1, 1, "<Pan>Left</Pan>", false},
        {"tilt up", kAnn, 2, 1, "<Tilt>Up</Tilt>", false},
        {"tilt down", kAnn, 3, 1, "<Tilt>Down</Tilt>", false},
        {"zoom in", kAnn, 4, 1, "<Zoom>In</Zoom>", false},
        {"zoom out", kAnn, 5, 1, "<Zoom>Out</Zoom>", false},
        {"VISCA command", kAnn, 7, 1, "<MsgType>Command</MsgType>", false},
        {"VISCA response", kAnn, 8, 1, "<MsgType>Response</MsgType>", false},
        {"not a command", kAnn, 6, 0, "", false},
        {"the local camera loops back", "scip:user1@127.0.0.1", 2, 1, "", true},
        {"user10 is somebody else", kUser10, 4, 1, "<Zoom>In</Zoom>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Sent().size();
        TalvoClientInEventControlCamera_ record{};
        snprintf(record.uri, sizeof record.uri, "%s", c.target);
        record.command = c.command;
        snprintf(record.data1, sizeof record.data1, "%s", "first");
        EXPECT_EQ(AppFeccSendCameraControl(&fecc_, &record), c.result);
        const auto sent = Sent();
        if (c.sentPart.empty()) {
            EXPECT_EQ(sent.size(), before);
        } else {
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(sent.back().to, c.target);
            EXPECT_NE(sent.back().text.find(c.sentPart), std::string::npos) << sent.back().text;
        }
        const auto seen = Take();
        // Checked in each case, not just the local one, so an event raised by mistake fails under
        // the name of the case that caused it.
        ASSERT_EQ(seen.size(), c.loopedBack ? 1u : 0u);
        if (c.loopedBack) {
            TalvoClientOutEventControlCamera_ r;
            ASSERT_EQ(seen[0].data.size(), sizeof r);
            memcpy(&r, seen[0].data.data(), sizeof r);
            EXPECT_EQ(seen[0].code, static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONTROL_CAMERA));
            EXPECT_EQ(r.command, c.command);
            EXPECT_STREQ(r.data1, "first");
        }
    }
    // Outside a joined conference nothing goes.
    logic_.state = APP_STATE_JOINING;
    // The record is zero-filled, so its command is 0, the pan right that went out in the first
    // case; here it is the state that holds it back.
    TalvoClientInEventControlCamera_ record{};
    snprintf(record.uri, sizeof record.uri, "%s", kAnn);
    const size_t before = Sent().size();
    EXPECT_EQ(AppFeccSendCameraControl(&fecc_, &record), 0u);
    EXPECT_EQ(Sent().size(), before);
}

// The opposite direction of the test before, with the same numbers: a received Pan Left is raised
// as 1, Tilt Down as 3. A VISCA payload of 256 bytes passes, while one of 255 is dropped with a
// log line and raises nothing.
TEST_F(FeccChat, CommandsForTheLocalCameraAreRaisedAs2101) {
    // n zero bytes in base64.
    const auto base64Of = [](size_t n) {
        // Three zero bytes encode as AAAA, and a remainder is padded. For 256 bytes that is 85
        // groups, or 340 letters, plus AA== for the one left over; 255 bytes give the 340 letters
        // alone.
        return std::string((n / 3) * 4, 'A') + (n % 3 == 1 ? "AA==" : n % 3 == 2 ? "AAA=" : "");
    };
    struct Case {
        const char *name;
        std::string body;
        std::vector<KelUint32> commands;  // 2101 raised
    } const cases[] = {
        {"pan left", "<Camera><CameraId>camera</CameraId><Command>Start</Command><Pan>Left</Pan><Timeout>330</Timeout></Camera>", {1}},
        {"tilt down", "<Camera><CameraId>camera</CameraId><Command>Start</Command><Tilt>Down</Tilt><Timeout>330</Timeout></Camera>", {3}},
        {"zoom in", "<Camera><CameraId>camera</CameraId><Command>Start</Command><Zoom>In</Zoom><Timeout>330</Timeout></Camera>", {4}},
        {"VISCA of 256 bytes", "<Visca><CameraId>camera</CameraId><MsgType>Command</MsgType><Msg>" + base64Of(256) + "</Msg></Visca>", {7}},
        {"VISCA response of 256 bytes", "<Visca><CameraId>camera</CameraId><MsgType>Response</MsgType><Msg>" + base64Of(256) + "</Msg></Visca>", {8}},
        {"VISCA of 255 bytes", "<Visca><CameraId>camera</CameraId><MsgType>Command</MsgType><Msg>" + base64Of(255) + "</Msg></Visca>", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Receive(kAnn, ConfMsg(c.body));
        std::vector<KelUint32> commands;
        for (const Seen &s : Take()) {
            EXPECT_EQ(s.code, static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONTROL_CAMERA));
            TalvoClientOutEventControlCamera_ r;
            ASSERT_EQ(s.data.size(), sizeof r);
            memcpy(&r, s.data.data(), sizeof r);
            // The raised record names the sender of the command, not the local camera it is meant
            // for.
            EXPECT_STREQ(r.uri, kAnn);
            commands.push_back(r.command);
        }
        EXPECT_EQ(commands, c.commands);
    }
    EXPECT_EQ(log_.Count("invalid visca command len: 255"), 1u);
}

// The cases build on each other and must keep their order, since changes are raised against the
// previous table. Going from Recording to WebCasting raises kind 1 off first, then kind 0 on; the
// same table again raises nothing, but the request still reports the webcast.
TEST_F(FeccChat, RecordingAndWebcastingChangesAreRaisedAndAnswered) {
    struct Case {
        const char *name;
        std::string notify;
        std::vector<std::pair<KelUint32, bool>> raised;  // 2103 {kind, on}
        KelUint8 recording, webcasting;
    } const cases[] = {
        {"recording starts", Recorder("Recording"), {{1, true}}, 1, 0},
        {"it turns to a webcast", Recorder("WebCasting"), {{1, false}, {0, true}}, 0, 1},
        {"no change", Recorder("WebCasting"), {}, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Receive(nullptr, c.notify, "ConfData");
        std::vector<std::pair<KelUint32, bool>> raised;
        for (const Seen &s : Take()) {
            TalvoClientOutEventConferenceInfoUpdate_ r;
            ASSERT_EQ(s.data.size(), sizeof r);
            memcpy(&r, s.data.data(), sizeof r);
            raised.push_back({r.kind, r.on});
        }
        EXPECT_EQ(raised, c.raised);
        // Filled with 9, a value no case expects, so a byte the request fails to write shows up as
        // a mismatch.
        KelUint8 info[2] = {9, 9};
        EXPECT_EQ(AppFeccOnGuiGetGeneralConferenceInfoRequest(&fecc_, info, 2), 0u);
        EXPECT_EQ(info[0], c.recording);
        EXPECT_EQ(info[1], c.webcasting);
    }
    KelUint8 big[3];
    // A length of 3 is turned down with 2, where the matching length of 2 above gave 0.
    EXPECT_EQ(AppFeccOnGuiGetGeneralConferenceInfoRequest(&fecc_, big, 3), 2u);
}

}  // namespace
