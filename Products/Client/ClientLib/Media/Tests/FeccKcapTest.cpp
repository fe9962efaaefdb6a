// The KCAP camera channel and the controllable camera list, with the real
// KCAP client on its own thread and a stand-in of the call engine: FECC
// endpoint updates and the conference's camera table build the list (never
// the local endpoint, at most 24, sorted by layout place, privacy from the
// video sources), camera commands go by KCAP after an endpoint update and
// by conference message after a camera-table change, remote-control
// indications reach the user interface, conference-info updates raise 2103
// and are answered on the "Recording" channel, the controlled participant's
// leaving or privacy raises 2104, and the list request answers the user
// interface.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfClient/KelCsConfClient.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Testing/KelTestConfClientEngine.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Media/AppFecc.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"
#include "Products/Common/KcapClient/KCAPParser.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;
using apptest::WaitFor;

// Feeds KCAP and conference-data texts into an AppFecc_ context and checks what comes out:
// out-events, camera data, conference messages held by the engine, and filled request records.
// Small builders make the XML, and the fixture ties the context to a call whose participants sit
// in a map that the tests fill first. KCAP texts are worked through on another thread, so a test
// feeds a text, waits for its answer or event, and then reads the results. Reading the events
// empties them, so a check sees what came since the last reading.
constexpr const char *kLocal = "scip:user1@127.0.0.1:5060;transport=TCP";

// Shares the host with kLocal, so what tells a remote endpoint from the local one is the user part
// and the port, here 5070 against 5060.
std::string Uri(const std::string &user) { return "scip:" + user + "@127.0.0.1:5070;transport=TCP"; }

// The namespace comes from the parser's own constant, so the built texts follow it if it changes.
std::string Kcap(const std::string &body) {
    return std::string("<KCAP20:Root xmlns:KCAP20=\"") + kKcap20Namespace + "\">" + body + "</KCAP20:Root>";
}
// The id comes back in the KCAP client's answer, which is how FeedAndWaitAnswer finds the right
// one. An empty vector still gives a FeccEndpointUpdate element, with nothing in it, and that
// clears the list.
std::string Endpoints(int id, const std::vector<std::string> &uris) {
    std::string list;
    for (const std::string &u : uris) {
        list += "<FeccEndpointUri>" + u + "</FeccEndpointUri>";
    }
    return Kcap("<Request><RequestID>" + std::to_string(id) + "</RequestID><EventNotify><FeccEndpointUpdate>" + list +
                "</FeccEndpointUpdate></EventNotify></Request>");
}
// The fields are raw XML, so a case can leave out Recording or Webcasting altogether, which is not
// the same as sending false.
std::string Info(int id, const std::string &fields) {
    return Kcap("<Request><RequestID>" + std::to_string(id) + "</RequestID><EventNotify><ConferenceInfoUpdate>" +
                fields + "</ConferenceInfoUpdate></EventNotify></Request>");
}
// The tests wait for no answer to an indication, so the IndicationID can stay fixed at 3. The
// element name CameraContol is also what the sent commands are searched for, so both places must
// keep the same spelling.
std::string Indication(const std::string &source, const std::string &control, const std::string &extra = "") {
    return Kcap("<Indication><SourceUri>" + source + "</SourceUri><DestinationUri>" + kLocal +
                "</DestinationUri><IndicationID>3</IndicationID><RemoteControl><CameraCommand><CameraContol>" +
                control + "</CameraContol>" + extra + "</CameraCommand></RemoteControl></Indication>");
}
// A full camera table with one camera for each owner.
std::string Cameras(const std::vector<std::string> &owners) {
    std::string rows;
    int n = 0;
    for (const std::string &o : owners) {
        // The running number keeps the ids apart: the first owner gets a0 and c0, the second a1
        // and c1.
        rows += "<Cameras><InfoType>Add</InfoType><AltId>a" + std::to_string(n) + "</AltId><CameraId>c" +
                std::to_string(n) +
                "</CameraId><CameraName>N</CameraName><CameraType>T</CameraType><CameraControl>Camera</CameraControl>"
                "<CameraSource>S</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>" +
                o + "</ParticipantUri></Cameras>";
        ++n;
    }
    return "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
           "<CameraTable><Full>true</Full><Updates>" +
           rows + "</Updates></CameraTable></ConfDataMessage>";
}

using Seen = apptest::OutEventSeen;

// Holds one joined call for each test. Texts enter through Feed() or AppFeccGenericDataReceived(),
// the context asks participants_ about a URI, and its camera data lands in cameraSends_. Two
// threads meet here, so those two containers are touched under mutex_.
class FeccKcap : public ::testing::Test {
  protected:
    FeccKcap() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        ASSERT_TRUE(KelCsConfClientInitialize());
        ASSERT_NE(KelTimerManagerConstruct(&timers_, 16, 1, KelMallocAllocatorGet()), nullptr);
        engine_ = std::make_unique<keltest::ConfClientEngine>(kLocal, std::vector<std::string>{Uri("ann")});
        // The send callback below is given no user pointer and reaches the fixture through this
        // static, so it has to be set before the context can send.
        instance_ = this;
        logic_.allocator = KelMallocAllocatorGet();
        events_.AttachTo(&logic_);
        // The count event 2100 and the list request both depend on this state: a test that moves
        // to LEAVING gets no 2100, and one that moves to JOINING gets result 1.
        logic_.state = APP_STATE_JOINED;
        logic_.appObjects = this;  // a block is there (never read)
        fecc_.feccController = true;
        fecc_.kcapTimers = &timers_;
        // Copies the entry out under the lock, so the caller holds no reference into a map that
        // Knows() may be changing.
        fecc_.participantFind = [](const char *uri, AppFeccParticipantInfo_ *info, void *self) {
            auto *t = static_cast<FeccKcap *>(self);
            std::lock_guard<std::mutex> lock(t->mutex_);
            const auto it = t->participants_.find(uri);
            // Both returns spell out KelBool because a lambda without a declared return type must
            // deduce the same type from each return.
            if (it == t->participants_.end()) return KelBool{false};
            *info = it->second;
            return KelBool{true};
        };
        fecc_.participantFindData = this;
        // The data comes with a length and is copied by it, without relying on a terminator. The
        // stored form is id, bar, text, so "Camera|" at the front shows which data id was used.
        fecc_.sendParticipantData = [](KelLocalParticipant *, const char *id, const char *data, KelSizeT length) {
            std::lock_guard<std::mutex> lock(instance_->mutex_);
            instance_->cameraSends_.push_back(std::string(id) + "|" + std::string(data, length));
            return KelInt{0};
        };
        // Comes last because the context, with its KCAP client, takes up the callbacks, timers and
        // engine prepared above.
        ASSERT_TRUE(AppFeccConfClientInit(&fecc_, &logic_, engine_->Participant(), kLocal));
        ASSERT_NE(fecc_.kcapClient, nullptr);
    }
    void TearDown() override {
        // Ends the KCAP client first, while the engine, the timers and instance_ that its work can
        // reach still exist. The last test has already made this call itself, so a second call
        // must do no harm.
        AppFeccEventSubscribeNotifyUninit(&fecc_);
        logic_.appObjects = nullptr;
        engine_.reset();
        KelTimerManagerDestruct(&timers_);
        KelCsConfClientUninitialize();
        instance_ = nullptr;
    }
    // A participant the call knows: layout place, whether it sends video, name.
    void Knows(const std::string &uri, KelInt32 index, bool video, const char *name = "Someone") {
        AppFeccParticipantInfo_ info;
        info.userIndex = index;
        info.hasVideo = video;
        snprintf(info.name, sizeof info.name, "%s", name);
        std::lock_guard<std::mutex> lock(mutex_);
        // Assignment replaces an earlier entry for the same URI. A test uses this to let a
        // participant's video come on after the list was built.
        participants_[uri] = info;
    }
    void Feed(const std::string &text) {
        // An ASSERT in a void helper returns from the helper alone; the test that called it runs
        // on with the failure recorded.
        ASSERT_TRUE(AppFeccParticipantDataReceived(&fecc_, text.data(), text.size()));
    }
    // Feeds a KCAP request and waits for the KCAP client's answer to it.
    void FeedAndWaitAnswer(const std::string &text, int id) {
        Feed(text);
        // The closing tag after the number keeps id 1 from matching 11. Earlier answers stay
        // stored, so an id must not be used twice in one test, or the wait would end at once on
        // the old answer. Callers read the events right after this, which holds because the events
        // are raised before the answer goes out.
        const std::string answer = "<RequestID>" + std::to_string(id) + "</RequestID><ResponseCode>OK";
        ASSERT_TRUE(WaitFor([&] { return AnswersWith(answer); })) << text;
    }
    bool AnswersWith(const std::string &part) {
        // Answers leave by two routes: endpoint updates are answered on the camera data,
        // conference-info updates by a conference message. Both are searched, so callers need not
        // know which applies.
        for (const std::string &s : CameraSends()) {
            if (s.find(part) != std::string::npos) return true;
        }
        for (const auto &s : engine_->Sends()) {
            if (s.text.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> CameraSends() {
        // Returns a copy, so a test can walk it while the KCAP thread adds more. The mutex is not
        // recursive: do not call this with it held.
        std::lock_guard<std::mutex> lock(mutex_);
        return cameraSends_;
    }
    std::vector<Seen> Take() { return events_.Take(); }
    size_t SeenCount() { return events_.Count(); }
    // Out-events as short texts: "2100:n", "2104:reason:uri", "2103:kind:on", "2101:uri:command:data1".
    std::vector<std::string> Events() {
        std::vector<std::string> out;
        for (const Seen &s : Take()) {
            std::string e = std::to_string(s.code);
            // Each branch checks the size before copying into the record. An event with an unknown
            // code or a wrong size becomes "code:?", which then fails the comparison with the odd
            // code visible.
            if (s.code == TALVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED && s.data.size() == 4) {
                uint32_t n;
                memcpy(&n, s.data.data(), 4);
                e += ":" + std::to_string(n);
            } else if (s.code == TALVO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE &&
                       s.data.size() == sizeof(TalvoClientOutEventFeccStatusUpdate_)) {
                TalvoClientOutEventFeccStatusUpdate_ r;
                memcpy(&r, s.data.data(), sizeof r);
                e += ":" + std::to_string(r.reason) + ":" + r.uri;
            } else if (s.code == TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE &&
                       s.data.size() == sizeof(TalvoClientOutEventConferenceInfoUpdate_)) {
                TalvoClientOutEventConferenceInfoUpdate_ r;
                memcpy(&r, s.data.data(), sizeof r);
                e += ":" + std::to_string(r.kind) + ":" + std::to_string(r.on ? 1 : 0);
            } else if (s.code == TALVO_CLIENT_OUT_EVENT_CONTROL_CAMERA &&
                       s.data.size() == sizeof(TalvoClientOutEventControlCamera_)) {
                TalvoClientOutEventControlCamera_ r;
                memcpy(&r, s.data.data(), sizeof r);
                // data1 is bounded by its field size, so a text that fills the whole field is
                // still read within it.
                e += std::string(":") + r.uri + ":" + std::to_string(r.command) + ":" +
                     std::string(r.data1, strnlen(r.data1, sizeof r.data1));
            } else {
                e += ":?";
            }
            out.push_back(e);
        }
        return out;
    }
    // The list as the user interface asks for it: "uri/privacy" entries and the controlled index.
    std::pair<std::vector<std::string>, uint32_t> List(KelUint32 *result = nullptr) {
        auto reply = std::make_unique<TalvoClientRequestFeccList_>();
        // The fill makes fields that the request leaves unwritten stand out: an unset privacy
        // would read as 1 and an unset index as a huge number, where zeros could pass for real
        // answers.
        memset(reply.get(), 0x5a, sizeof *reply);
        const KelUint32 r = AppFeccOnGuiGetFeccListRequest(&fecc_, reply.get(), sizeof *reply);
        if (result != nullptr) *result = r;
        std::vector<std::string> entries;
        // The reply is read when the result is 0; otherwise the list stays empty. The bound of 24
        // keeps a wrong count from running past the entries.
        for (uint32_t i = 0; r == 0 && i < reply->count && i < 24; ++i) {
            // An entry has three parts, URI, name and privacy, for example the URI of carol
            // followed by "/Carol/0".
            entries.push_back(std::string(reply->uris[i]) + "/" + reply->names[i] + "/" +
                              (reply->privacy[i] ? "1" : "0"));
        }
        // 99 marks a refused request. It cannot be mistaken for 24, which is the answer when
        // nobody is controlled.
        return {entries, r == 0 ? reply->controlledIndex : 99u};
    }

    static inline FeccKcap *instance_ = nullptr;
    // Declared first among the members and so destroyed last, after the objects whose log lines it
    // captures.
    keltest::LogCapture log_;
    KelTimerManager timers_{};
    std::unique_ptr<keltest::ConfClientEngine> engine_;
    AppLogic_ logic_;
    AppFecc_ fecc_;
    // Guards cameraSends_ and participants_, which the test thread and the context's callbacks
    // share.
    std::mutex mutex_;
    apptest::LogicOutEvents events_;
    std::vector<std::string> cameraSends_;
    std::map<std::string, AppFeccParticipantInfo_> participants_;
};

TEST_F(FeccKcap, EndpointUpdatesBuildTheControllableList) {
    // Places in the layout: carol 0, bob 1, ann 2; dave sends no video; erin is unknown to the call.
    Knows(Uri("ann"), 2, true, "Ann");
    Knows(Uri("bob"), 1, true, "Bob");
    Knows(Uri("carol"), 0, true, "Carol");
    Knows(Uri("dave"), 3, false, "Dave");
    Knows(Uri("user10"), 4, true, "Ten");
    std::vector<std::string> many;
    for (int i = 0; i < 30; ++i) {
        many.push_back(Uri("p" + std::to_string(i)));
        // Places run from 5 to 34 in the order of the vector, so sorting leaves that order alone
        // and entry 23, at place 28, ends a list of 24.
        Knows(many.back(), 5 + i, true, "P");
    }
    // The event count and the answered list are given apart because they differ. In the first case
    // four endpoints are listed, but dave has no video, so the count is 3. In the third, erin
    // counts towards 2100:2 yet is missing from the answer, which holds bob alone.
    struct Case {
        const char *name;
        std::vector<std::string> endpoints;
        std::vector<std::string> events;
        std::vector<std::string> list;  // as the request answers
    } const cases[] = {
        {"sorted by place; no video is privacy and not counted",
         {Uri("ann"), Uri("dave"), Uri("bob"), Uri("carol")},
         {"2100:3"},
         {Uri("carol") + "/Carol/0", Uri("bob") + "/Bob/0", Uri("ann") + "/Ann/0", Uri("dave") + "/Dave/1"}},
        {"the local endpoint elsewhere is skipped, user10 is not user1",
         {"scip:user1@10.1.1.1:9;transport=UDP", Uri("user10")},
         {"2100:1"},
         {Uri("user10") + "/Ten/0"}},
        {"an endpoint the call does not know is counted but not answered",
         {Uri("erin"), Uri("bob")},
         {"2100:2"},
         {Uri("bob") + "/Bob/0"}},
        {"no endpoints", {}, {"2100:0"}, {}},
    };
    int id = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Raised before use, so the four cases run as requests 11 to 14 and the long list as 15.
        ++id;
        FeedAndWaitAnswer(Endpoints(id, c.endpoints), id);
        // Each update replaces the list of the case before; nothing is carried over, as the last
        // case with its empty list shows.
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(List().first, c.list);
    }
    // Thirty endpoints: the first 24 are taken, the 25th and later ignored.
    ++id;
    FeedAndWaitAnswer(Endpoints(id, many), id);
    EXPECT_EQ(Events(), std::vector<std::string>{"2100:24"});
    const auto list = List().first;
    // Asserted, not just expected, because back() on an empty list would be undefined.
    ASSERT_EQ(list.size(), 24u);
    EXPECT_EQ(list.back(), many[23] + "/P/0");
    // The answers went back on the participant's "Camera" data.
    EXPECT_TRUE(AnswersWith("Camera|"));
}

TEST_F(FeccKcap, CommandsGoByKcapAfterAnEndpointUpdateUntilTheCameraTableChanges) {
    Knows(Uri("ann"), 0, true, "Ann");
    const auto command = [&](const std::string &target, KelUint32 cmd, const char *data1 = "") {
        // Zeroed, so the fields a command does not use are empty.
        TalvoClientInEventControlCamera_ record{};
        snprintf(record.uri, sizeof record.uri, "%s", target.c_str());
        record.command = cmd;
        snprintf(record.data1, sizeof record.data1, "%s", data1);
        return AppFeccSendCameraControl(&fecc_, &record);
    };
    // Before any update: a conference message.
    EXPECT_EQ(command(Uri("ann"), 0), 1u);
    // The size is asserted before the element is indexed. No wait is needed, as the conference
    // message is sent within the call.
    ASSERT_EQ(engine_->Sends().size(), 1u);
    EXPECT_NE(engine_->Sends()[0].text.find("<Pan>Right</Pan>"), std::string::npos);

    // This update switches the context to KCAP commands; the Take() after it drops the 2100 it
    // raised, so the later event checks start empty.
    FeedAndWaitAnswer(Endpoints(5, {Uri("ann")}), 5);
    Take();
    // Commands 0 to 5 each map to one KCAP word. Command 7 also carries data1 as the
    // CameraCommandId, and 8 is refused with result 0.
    struct Case {
        KelUint32 command;
        const char *data1;
        std::string indication;  // "" none sent
        KelUint32 result;
    } const cases[] = {
        {0, "", "<CameraContol>PanRight</CameraContol>", 1},
        {1, "", "<CameraContol>PanLeft</CameraContol>", 1},
        {2, "", "<CameraContol>TiltUp</CameraContol>", 1},
        {3, "", "<CameraContol>TiltDown</CameraContol>", 1},
        {4, "", "<CameraContol>ZoomIn</CameraContol>", 1},
        {5, "", "<CameraContol>ZoomOut</CameraContol>", 1},
        {7, "81", "<CameraContol>ViscaCommand</CameraContol><CameraCommandId>81</CameraCommandId>", 1},
        {8, "", "", 0},  // no VISCA response over KCAP
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // The answer to the endpoint update is already stored, so progress is measured from the
        // present size and not from zero.
        const size_t before = CameraSends().size();
        EXPECT_EQ(command(Uri("ann"), c.command, c.data1), c.result);
        if (!c.indication.empty()) {
            // A KCAP command may leave after the call has returned, hence the wait. With one
            // command in flight at a time, the last entry is this case's.
            ASSERT_TRUE(WaitFor([&] { return CameraSends().size() == before + 1; }));
            const std::string sent = CameraSends().back();
            EXPECT_NE(sent.find(c.indication), std::string::npos) << sent;
            EXPECT_NE(sent.find("<DestinationUri>" + Uri("ann") + "</DestinationUri>"), std::string::npos) << sent;
        }
    }
    EXPECT_EQ(log_.Count("Bad command: 8 to participantID " + Uri("ann")), 1u);
    // Still the one message from before the update: none of the KCAP commands also went out as
    // conference data.
    EXPECT_EQ(engine_->Sends().size(), 1u);
    // The local camera still loops back, never sent.
    const size_t before = CameraSends().size();
    // The target has no port or transport, yet it counts as local. Command 2 comes straight back
    // as event 2101 with the same URI.
    EXPECT_EQ(command("scip:user1@127.0.0.1", 2), 1u);
    EXPECT_EQ(Events(), std::vector<std::string>{"2101:scip:user1@127.0.0.1:2:"});
    // A camera table from the conference data ends the KCAP mode.
    AppFeccGenericDataReceived(&fecc_, nullptr, "ConfData", Cameras({Uri("ann"), kLocal}).c_str());
    // The table holds ann and the local endpoint, and the local one is left out, so the count is
    // 1.
    EXPECT_EQ(Events(), std::vector<std::string>{"2100:1"});
    EXPECT_EQ(command(Uri("ann"), 4), 1u);
    ASSERT_EQ(engine_->Sends().size(), 2u);
    EXPECT_NE(engine_->Sends()[1].text.find("<Zoom>In</Zoom>"), std::string::npos);
    // Unchanged since before the loop-back, so neither the local command nor the one after the
    // camera table went by KCAP.
    EXPECT_EQ(CameraSends().size(), before);
}

// Runs the mapping of the command test the other way: PanLeft arrives as 1, ZoomOut as 5, and
// ViscaCommand as 7 with its CameraCommandId in data1.
TEST_F(FeccKcap, RemoteControlIndicationsReachTheUserInterface) {
    struct Case {
        std::string indication;
        std::vector<std::string> events;
    } const cases[] = {
        {Indication(Uri("ann"), "PanLeft"), {"2101:" + Uri("ann") + ":1:"}},
        {Indication(Uri("ann"), "ZoomOut"), {"2101:" + Uri("ann") + ":5:"}},
        {Indication(Uri("ann"), "ViscaCommand", "<CameraCommandId>81</CameraCommandId>"), {"2101:" + Uri("ann") + ":7:81"}},
        {Indication(Uri("ann"), "None"), {}},
        {Indication("", "TiltUp"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.indication);
        // A dropped indication leaves nothing to wait for, which is why a second one follows it.
        // The scheme needs indications to be handled in the order they were fed.
        Feed(c.indication);
        // A known indication after it: once its event is in, the case's is too.
        Feed(Indication("scip:marker@h", "TiltUp"));
        ASSERT_TRUE(WaitFor([&] { return SeenCount() >= c.events.size() + 1; }));
        auto events = Events();
        // Keeps back() and pop_back() below from running on an empty vector if the wait was cut
        // short.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "2101:scip:marker@h:2:");
        events.pop_back();
        EXPECT_EQ(events, c.events);
    }
    // Two cases raise no event but the line is logged once, so "None" and an empty SourceUri are
    // not turned away alike.
    EXPECT_EQ(log_.Count("Remote Control Indication is missing a parameter"), 1u);
}

// The cases share one context and build on each other, so their order matters. In 2103 the first
// number is the kind, 1 for recording and 0 for webcasting. Webcasting turning on pulls recording
// on with it, and while it stays on, a Recording value of false is passed over. An unchanged value
// raises nothing.
TEST_F(FeccKcap, ConferenceInfoUpdatesRaiseRecordingAndWebcasting) {
    struct Case {
        const char *name;
        std::string fields;
        std::vector<std::string> events;
        KelUint8 recording, webcasting;
    } const cases[] = {
        {"webcast on while off: recording and webcasting on", "<Webcasting>true</Webcasting>",
         {"2103:1:1", "2103:0:1"}, 1, 1},
        {"webcast on again: recording not looked at", "<Recording>false</Recording><Webcasting>true</Webcasting>", {}, 1, 1},
        {"webcast off, recording off", "<Recording>false</Recording><Webcasting>false</Webcasting>",
         {"2103:0:0", "2103:1:0"}, 0, 0},
        {"recording on", "<Recording>true</Recording>", {"2103:1:1"}, 1, 0},
        {"recording unchanged", "<Recording>true</Recording>", {}, 1, 0},
    };
    int id = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        FeedAndWaitAnswer(Info(id, c.fields), id);
        EXPECT_EQ(Events(), c.events);
        // The nines show that both bytes are really written: byte 0 is recording, byte 1
        // webcasting.
        KelUint8 info[2] = {9, 9};
        EXPECT_EQ(AppFeccOnGuiGetGeneralConferenceInfoRequest(&fecc_, info, 2), 0u);
        EXPECT_EQ(info[0], c.recording);
        EXPECT_EQ(info[1], c.webcasting);
    }
    // Answered on the conference's "Recording" data.
    bool onRecording = false;
    for (const auto &s : engine_->Sends()) {
        // 25 is the id of the fifth case, counting up from 20. The bracket after it keeps longer
        // numbers from matching.
        onRecording = onRecording || (s.id == "Recording" && s.to.empty() && s.text.find("<RequestID>25<") != std::string::npos);
    }
    EXPECT_TRUE(onRecording);
    // Conference data under "Recording" (any case) reaches the KCAP client.
    AppFeccGenericDataReceived(&fecc_, nullptr, "RECORDING", Info(40, "<Recording>false</Recording>").c_str());
    // The loop has emptied the events, so a count of 1 is this update's. Recording was left on by
    // the last case, so false is a change and raises 2103:1:0.
    ASSERT_TRUE(WaitFor([&] { return SeenCount() == 1; }));
    EXPECT_EQ(Events(), std::vector<std::string>{"2103:1:0"});
}

TEST_F(FeccKcap, TheControlledParticipantLeavingOrHidingIsReported) {
    Knows(Uri("ann"), 0, true, "Ann");
    Knows(Uri("bob"), 1, true, "Bob");
    FeedAndWaitAnswer(Endpoints(1, {Uri("ann"), Uri("bob")}), 1);
    // Valid indexes are 0 to 23, so 24 stands for no controlled participant.
    EXPECT_EQ(List().second, 24u);
    AppFeccSetControlled(&fecc_, Uri("bob").c_str());
    // The index is bob's position in the sorted list: ann has place 0, bob place 1.
    EXPECT_EQ(List().second, 1u);
    Take();
    // Bob's video goes: privacy, reported with reason 1, control cleared.
    AppFeccUpdatePrivacyModeFeccList(&fecc_, Uri("bob").c_str(), true);
    // The loss of control is reported before the new count, so the order in the vector is part of
    // the check.
    EXPECT_EQ(Events(), (std::vector<std::string>{"2104:1:" + Uri("bob"), "2100:1"}));
    // Read from the context and not through List(): participants_ still says that bob sends video,
    // and the list request corrects the stored privacy from there.
    EXPECT_EQ(fecc_.controlActive, 0u);
    // An entry not in the list changes nothing.
    AppFeccUpdatePrivacyModeFeccList(&fecc_, Uri("carol").c_str(), true);
    EXPECT_TRUE(Events().empty());
    // Bob's video is back (the request sees the participant's sources).
    AppFeccUpdatePrivacyModeFeccList(&fecc_, Uri("bob").c_str(), false);
    EXPECT_EQ(Events(), std::vector<std::string>{"2100:2"});
    // Ann controlled, then left out of the next update: reason 0, then the count.
    AppFeccSetControlled(&fecc_, Uri("ann").c_str());
    FeedAndWaitAnswer(Endpoints(2, {Uri("bob")}), 2);
    EXPECT_EQ(Events(), (std::vector<std::string>{"2104:0:" + Uri("ann"), "2100:1"}));
    EXPECT_EQ(List().second, 24u);
    // Outside a call the list changes without 2100.
    logic_.state = APP_STATE_LEAVING;
    // The answer still comes, so the update was handled; what is missing outside the call is the
    // event.
    FeedAndWaitAnswer(Endpoints(3, {Uri("ann")}), 3);
    EXPECT_TRUE(Events().empty());
}

TEST_F(FeccKcap, TheListRequestChecksSizeStateLectureModeAndPrivacy) {
    Knows(Uri("ann"), 0, false, "Ann");
    // Ann is unknown to send video at this point, so she enters the list with privacy 1.
    FeedAndWaitAnswer(Endpoints(1, {Uri("ann")}), 1);
    // The call now sees Ann's video: the request corrects the stored privacy.
    Knows(Uri("ann"), 0, true, "Ann");
    EXPECT_EQ(List().first, std::vector<std::string>{Uri("ann") + "/Ann/0"});
    EXPECT_EQ(log_.Count("Invalid privacy mode for fecc participant " + Uri("ann") + ". Local = 1 and actual = 0"), 1u);
    // The count covers entries without privacy, so 1 shows that the request changed the stored
    // entry and not just its reply.
    EXPECT_EQ(getControllableFeccCount(&fecc_), 1u);
    KelUint32 result = 9;
    logic_.lectureMode = true;
    EXPECT_TRUE(List(&result).first.empty());
    // Lecture mode is not an error: the request succeeds with an empty list, while a wrong state
    // gives 1.
    EXPECT_EQ(result, 0u);
    logic_.lectureMode = false;
    logic_.state = APP_STATE_JOINING;
    List(&result);
    EXPECT_EQ(result, 1u);
    std::vector<uint8_t> small(100);
    // The state is still JOINING, which alone would give 1. The answer 2 therefore shows that the
    // size is checked before the state.
    EXPECT_EQ(AppFeccOnGuiGetFeccListRequest(&fecc_, small.data(), 100), 2u);
}

TEST_F(FeccKcap, AJoinedConferencePublishesTheCameraAndSubscribes) {
    // Set before subscribing, since the call below publishes this side's camera as well as asking
    // for updates.
    fecc_.feccEndpoint = true;
    AppFeccSubscribeNotifyFeccEvent(&fecc_);
    // Two sends are due, and their order is checked: first the capabilities, then the subscription
    // to FeccEndpointUpdate.
    ASSERT_TRUE(WaitFor([&] { return CameraSends().size() == 2; }));
    const auto sends = CameraSends();
    EXPECT_NE(sends[0].find("<PublishCapabilities>"), std::string::npos) << sends[0];
    EXPECT_NE(sends[0].find("TalvoRoom Camera"), std::string::npos) << sends[0];
    EXPECT_NE(sends[1].find("<EventType>FeccEndpointUpdate</EventType><Subscribe>true</Subscribe>"),
              std::string::npos)
        << sends[1];
    const auto confData = engine_->Sends();
    // The same call also announces the camera once as a conference message, for clients that
    // follow the camera table.
    ASSERT_EQ(confData.size(), 1u);
    EXPECT_EQ(confData[0].id, "ConfData");
    EXPECT_NE(confData[0].text.find("<CameraId>camera</CameraId><CameraName>TalvoRoom Camera</CameraName>"
                                    "<CameraType>unknown</CameraType><CameraControl>Camera Visca</CameraControl>"),
              std::string::npos)
        << confData[0].text;
    // Once the context is gone the KCAP client is too, and nothing is taken.
    AppFeccEventSubscribeNotifyUninit(&fecc_);
    EXPECT_EQ(fecc_.kcapClient, nullptr);
    const std::string update = Endpoints(9, {Uri("ann")});
    // True is returned even without a client, so the return value does not prove that a text was
    // handled; the empty event list is what counts here.
    EXPECT_TRUE(AppFeccParticipantDataReceived(&fecc_, update.data(), update.size()));
    EXPECT_TRUE(Events().empty());
}

}  // namespace
