// The conference data client against a stand-in of the call engine: router
// notifies update the store and call the list callbacks in order; commands
// reach their callbacks (or are dropped when their slot is unset); sends
// carry numbers from 0 that advance even on failure; publications and
// commands are written as the peers read them; the alternative id and the
// control words; sends from one thread while notifies arrive on another.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Kel/ConferenceServer/ConfClient/KelCsConfClient.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestConfClientEngine.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

using Lines = std::vector<std::string>;

// What the callbacks saw, one line each.
struct Seen {
    // Needed because callbacks can run on one thread while another reads or takes the lines.
    std::mutex mutex;
    Lines lines;
    void Add(const std::string &line) {
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(line);
    }
};

// A null sender stands for the router and gets a printable name, as a std::string cannot be built
// from null.
std::string From(const char *from) { return from == nullptr ? "(router)" : from; }
// Uses the stored length, so zero bytes inside the string are kept.
std::string Str(const KelString *s) { return std::string(KelStringGetCStr(s), s->length); }

// Fills the slots so that each callback leaves one line in the Seen passed as user data.
// Expectations can then compare the order and content of calls as a plain list of strings.
KelCsConfClientCallbacks AllCallbacks() {
    KelCsConfClientCallbacks cb{};
    // The user pointer here is the one given with the data item, not the one given to the
    // constructor. The fixture passes the same Seen for both, so relayed items land among the
    // other lines.
    cb.relayGenericData = [](KelLocalParticipant *, const char *from, const char *id, const char *text, void *user) {
        static_cast<Seen *>(user)->Add("relay " + From(from) + " " + id + " " + text);
    };
    cb.cameraListChanged = [](KelCsConfClient *, void *user, KelBool full,
                              const KelVector_KelCsConfDataParserCameraType *list) {
        static_cast<Seen *>(user)->Add("cameras " + std::to_string(full) + " " + std::to_string(KelVectorSize(list)));
    };
    // Pan and focus are printed and tilt and zoom are left out. An absent axis is a null pointer
    // and is written as a dash.
    cb.cameraControlStart = [](KelCsConfClient *, void *user, const char *from, const KelString *id, const KelUint *pan,
                               const KelUint *, const KelUint *, const KelUint *focus, KelUint timeout) {
        static_cast<Seen *>(user)->Add("start " + From(from) + " " + Str(id) + " pan=" +
                                       (pan ? std::to_string(*pan) : "-") + " focus=" +
                                       (focus ? std::to_string(*focus) : "-") + " t=" + std::to_string(timeout));
    };
    cb.cameraControlContinue = [](KelCsConfClient *, void *user, const char *from, const KelString *id) {
        static_cast<Seen *>(user)->Add("continue " + From(from) + " " + Str(id));
    };
    cb.cameraControlStop = [](KelCsConfClient *, void *user, const char *from, const KelString *id) {
        static_cast<Seen *>(user)->Add("stop " + From(from) + " " + Str(id));
    };
    // Only the number of bytes is recorded for VISCA data, in the command and the response alike.
    cb.viscaCommand = [](KelCsConfClient *, void *user, const char *from, const KelString *id, const KelDataBuffer *d) {
        static_cast<Seen *>(user)->Add("visca command " + From(from) + " " + Str(id) + " " + std::to_string(d->length));
    };
    cb.viscaResponse = [](KelCsConfClient *, void *user, const char *from, const KelString *id, const KelDataBuffer *d) {
        static_cast<Seen *>(user)->Add("visca response " + From(from) + " " + Str(id) + " " + std::to_string(d->length));
    };
    cb.recorderListChanged = [](KelCsConfClient *, void *user, KelBool full,
                                const KelVector_KelCsConfDataParserRecorderType *list) {
        static_cast<Seen *>(user)->Add("recorders " + std::to_string(full) + " " + std::to_string(KelVectorSize(list)));
    };
    cb.textReceived = [](KelCsConfClient *, void *user, const char *from, const KelString *text, KelBool broadcast) {
        static_cast<Seen *>(user)->Add("text " + From(from) + " " + Str(text) + " " + std::to_string(broadcast));
    };
    cb.participantListChanged = [](KelCsConfClient *, void *user, KelBool full,
                                   const KelVector_KelCsConfDataParserParticipantType *list) {
        static_cast<Seen *>(user)->Add("participants " + std::to_string(full) + " " +
                                       std::to_string(KelVectorSize(list)));
    };
    cb.routerListChanged = [](KelCsConfClient *, void *user, KelBool full,
                              const KelVector_KelCsConfDataParserRouterType *list) {
        static_cast<Seen *>(user)->Add("routers " + std::to_string(full) + " " + std::to_string(KelVectorSize(list)));
    };
    cb.mediaOffReceived = [](KelCsConfClient *, void *user, const char *from, KelUint stream, KelBool off) {
        static_cast<Seen *>(user)->Add("mediaoff " + From(from) + " " + std::to_string(stream) + " " +
                                       std::to_string(off));
    };
    return cb;
}

// One camera row as the router would send it. Read back from the store, its control text "Camera
// Visca" becomes the bits 3 and its status "Ready" becomes 1.
const std::string kCamera =
    "<Cameras><InfoType>Add</InfoType><AltId>bob</AltId><CameraId>c1</CameraId><CameraName>n</CameraName>"
    "<CameraType>t</CameraType><CameraControl>Camera Visca</CameraControl><CameraSource>s</CameraSource>"
    "<CameraStatus>Ready</CameraStatus><ParticipantUri>sip:bob@example.net</ParticipantUri></Cameras>";
// The row that describes the local participant: its AltId equals the client's own, although the
// URI here lacks the port that the engine's URI has. Moderator reads back as clearance 3 and
// Lecturer as job 1.
const std::string kParticipant =
    "<Participants><InfoType>Add</InfoType><AltId>alice</AltId><EndpointId>e</EndpointId><ParticipantUri>"
    "sip:alice@example.net</ParticipantUri><ClientType>None</ClientType><Clearance>Moderator</Clearance><Job>Lecturer"
    "</Job><VideoBlocked>true</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>true</ShareBlocked>"
    "</Participants>";
// Five on-join rules that mix the three indications. Only Active counts as set, so the summary in
// order is 1, 0, 0, 1, 0.
const std::string kRouter =
    "<Routers><InfoType>Add</InfoType><RouterId>rt</RouterId><VideoBlockOnJoin><Indication>Active</Indication><Age>0"
    "</Age></VideoBlockOnJoin><AudioBlockOnJoin><Indication>Cleared</Indication><Age>0</Age></AudioBlockOnJoin>"
    "<ShareBlockOnJoin><Indication>DC</Indication><Age>0</Age></ShareBlockOnJoin><VideoOffOnJoin><Indication>Active"
    "</Indication><Age>0</Age></VideoOffOnJoin><AudioOffOnJoin><Indication>DC</Indication><Age>0</Age>"
    "</AudioOffOnJoin></Routers>";

// Wraps tables in a complete message. The type can be changed to build a message the client must
// refuse. The message id is 1 each time, and repeated notifies are still applied, so the tests do
// not depend on fresh ids.
std::string Notify(const std::string &tables, const char *type = "Notify") {
    return std::string("<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>") + type +
           "</MessageType>" + tables + "</ConfDataMessage>";
}
// Builds both tags from the kind: "Camera" with full set gives a CameraTable whose Full is true.
// Empty rows leave an empty Updates element, which in a full table means that nothing is left.
std::string Table(const char *kind, bool full, const std::string &rows) {
    return std::string("<") + kind + "Table><Full>" + (full ? "true" : "false") + "</Full><Updates>" + rows +
           "</Updates></" + kind + "Table>";
}
// Wraps one command for the ConfMsg channel, which has its own version text. An empty body gives a
// well-formed message that carries no command.
std::string ConfMsg(const std::string &body) {
    return "<ConfMsgMessage><Version>1.0.2</Version><MessageId>4</MessageId>" + body + "</ConfMsgMessage>";
}

// Runs a real client on top of a test engine that supplies the local participant and records what
// is sent. Received items are handed in by direct call, so their callbacks have run by the time
// Receive returns.
class KelCsConfClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsConfClientInitialize());
        // The local participant is alice, and bob is the only other one in the conference. Sends
        // to bob find their destination, while any other URI does not.
        engineStore.emplace("sip:alice@example.net:5060", std::vector<std::string>{"sip:bob@example.net"});
        callbacks = AllCallbacks();
        ASSERT_NE(KelCsConfClientConstruct(&client, engine().Participant(), &callbacks, &seen), nullptr);
    }
    void TearDown() override {
        // The client was constructed on the engine's participant, so it goes first, then the
        // engine, and the module last.
        KelCsConfClientDestruct(&client);
        engineStore.reset();
        KelCsConfClientUninitialize();
    }
    void Receive(const char *from, const char *id, const std::string &text) {
        // The item user data goes to the relay slot only.
        KelCsConfClientGenericDataReceived(&client, engine().Participant(), from, id, text.c_str(), &seen);
    }
    // Empties the record while returning it, so each expectation sees only what arrived since the
    // previous call.
    Lines TakeSeen() {
        std::lock_guard<std::mutex> hold(seen.mutex);
        Lines out;
        out.swap(seen.lines);
        return out;
    }
    // Made once the modules are up, gone before they go down.
    std::optional<keltest::ConfClientEngine> engineStore;
    // Valid only between SetUp and TearDown; outside of that the optional is empty.
    keltest::ConfClientEngine &engine() { return *engineStore; }
    KelCsConfClientCallbacks callbacks{};
    Seen seen;
    KelCsConfClient client{};
};

// Feeds one notify with three tables, then items that must change nothing, and finally reads the
// store back through the getters.
TEST_F(KelCsConfClientTest, RouterNotifiesUpdateTheStoreAndTellTheApplication) {
    EXPECT_STREQ(KelStringGetCStr(&client.altId), "alice");
    Receive(nullptr, "ConfData",
            Notify(Table("Camera", true, kCamera) + Table("Participant", false, kParticipant) +
                   Table("Router", true, kRouter)));
    // The message holds the tables in the order camera, participant, router, but the callbacks
    // come as camera, router, participant. The client's order is fixed and does not follow the
    // message.
    EXPECT_EQ(TakeSeen(), (Lines{"cameras 1 1", "routers 1 1", "participants 0 1"}));
    // The same again changes nothing but the replaced rows; an empty update calls nobody.
    Receive(nullptr, "ConfData", Notify(Table("Camera", false, "")));
    EXPECT_EQ(TakeSeen(), Lines{});
    // Only the router speaks for the tables; other kinds of message are refused.
    Receive("sip:bob@example.net", "ConfData", Notify(Table("Camera", true, "")));
    // The sender is right this time, so it is the message type Pub that gets it refused.
    Receive(nullptr, "ConfData", Notify(Table("Camera", true, ""), "Pub"));
    Receive(nullptr, "ConfData", "<not xml");
    EXPECT_EQ(TakeSeen(), Lines{});

    KelVector_KelCsConfDataParserCameraType cameras;
    // The getter fills a vector that the caller has constructed and later destructs.
    KelVectorConstructDefault(&cameras, KelMallocAllocatorGet());
    ASSERT_TRUE(KelCsConfClientCameraGetList(&client, &cameras));
    // Still one camera: each refused message with an empty full table would have cleared the list
    // had it been applied.
    ASSERT_EQ(KelVectorSize(&cameras), 1u);
    KelUint type, controls = 0, status = 0;
    KelBool hasControls = false, hasStatus = false;
    const char *alt, *id;
    // Null is passed for the fields the test does not want. The has flags tell whether the
    // optional values were present in the row.
    ASSERT_TRUE(KelCsConfClientCameraListGetInfo(&cameras, 0, &type, &alt, &id, nullptr, nullptr, &hasControls,
                                                 &controls, nullptr, &hasStatus, &status, nullptr));
    EXPECT_TRUE(hasControls);
    EXPECT_EQ(controls, 3u);
    EXPECT_EQ(status, 1u);
    KelVectorDestruct(&cameras);

    // The starting values all differ from the expected ones, so an output that the getter left
    // untouched would fail its check.
    KelUint clearance = 9, job = 9;
    KelBool video = false, audio = true, share = false;
    KelCsConfClientParticipantGetLocalInfo(&client, &clearance, &job, &video, &audio, &share);
    EXPECT_EQ(clearance, 3u);
    EXPECT_EQ(job, 1u);
    EXPECT_TRUE(video);
    EXPECT_FALSE(audio);
    EXPECT_TRUE(share);
    KelBool rules[5];
    KelCsConfClientRouterGetSummary(&client, &rules[0], &rules[1], &rules[2], &rules[3], &rules[4]);
    EXPECT_EQ(std::string({char('0' + rules[0]), char('0' + rules[1]), char('0' + rules[2]), char('0' + rules[3]),
                           char('0' + rules[4])}),
              "10010");
    // No recorder table was ever received, so both flags must be turned from true to false by the
    // getter itself.
    KelBool recording = true, webcasting = true;
    KelCsConfClientRecorderGetSummary(&client, &recording, &webcasting);
    EXPECT_FALSE(recording);
    EXPECT_FALSE(webcasting);
    KelCsConfClientReset(&client);
    // After the reset the local row is gone, and the clearance falls from 3 to 0. The call also
    // shows that outputs nobody wants may be null.
    KelCsConfClientParticipantGetLocalInfo(&client, &clearance, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(clearance, 0u);
}

TEST_F(KelCsConfClientTest, CommandsReachTheirCallbacks) {
    // An empty list of expected lines means that the message must reach no callback.
    struct Row {
        const char *from;
        std::string body;
        Lines seen;
    };
    // Commands are accepted from participants and from the router alike, unlike tables. Words
    // become numbers on the way: Pan Left arrives as 1 and the Audio stream as 2. StorePreset,
    // BlockMedia and a message without a command produce no call.
    const Row rows[] = {
        {"sip:bob@example.net",
         "<Camera><CameraId>c1</CameraId><Command>Start</Command><Pan>Left</Pan><Timeout>40</Timeout></Camera>",
         {"start sip:bob@example.net c1 pan=1 focus=- t=40"}},
        {nullptr, "<Camera><CameraId>c1</CameraId><Command>Continue</Command></Camera>", {"continue (router) c1"}},
        {"b", "<Camera><CameraId>c2</CameraId><Command>Stop</Command></Camera>", {"stop b c2"}},
        {"b", "<Camera><CameraId>c2</CameraId><Command>StorePreset</Command><Val>1</Val></Camera>", {}},
        {"b", "<Camera><CameraId>c2</CameraId><Command>Start</Command></Camera>", {}},  // no timeout: refused
        {"b", "<Visca><CameraId>c</CameraId><MsgType>Command</MsgType><Msg>gQEGAf8=</Msg></Visca>",
         {"visca command b c 5"}},
        {"b", "<Visca><CameraId>c</CameraId><MsgType>Response</MsgType><Msg>AAA=</Msg></Visca>",
         {"visca response b c 2"}},
        {"b", "<TextMsg><Text>hi</Text><Broadcast>true</Broadcast></TextMsg>", {"text b hi 1"}},
        {"b", "<MediaOff><Stream>Audio</Stream><Off>true</Off></MediaOff>", {"mediaoff b 2 1"}},
        {"b", "<BlockMedia><Stream>Video</Stream><Block>true</Block></BlockMedia>", {}},
        {"b", "", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.body);
        Receive(row.from, "ConfMsg", ConfMsg(row.body));
        // Taking the lines after each row keeps a late or extra callback from being credited to
        // the next one.
        EXPECT_EQ(TakeSeen(), row.seen);
    }
    // An item with the id Camera is passed on word for word, without being parsed as a conference
    // message.
    Receive("b", "Camera", "<kcap/>");
    EXPECT_EQ(TakeSeen(), Lines{"relay b Camera <kcap/>"});
}

// With a slot unset: a Start is dropped silently, a Stop is logged and dropped.
TEST_F(KelCsConfClientTest, UnsetSlotsDropTheirCommands) {
    // A second client on the same participant, with every slot null. The fixture's own client has
    // them filled and cannot show this case.
    KelCsConfClient bare{};
    const KelCsConfClientCallbacks none{};
    ASSERT_NE(KelCsConfClientConstruct(&bare, engine().Participant(), &none, nullptr), nullptr);
    // The capture must include the info level, since the line counted for Stop is not an error.
    keltest::LogCapture log("info@KelCsConfClient");
    KelCsConfClientGenericDataReceived(&bare, engine().Participant(), "b", "ConfMsg",
                                       ConfMsg("<Camera><CameraId>c</CameraId><Command>Start</Command><Pan>Left</Pan>"
                                               "<Timeout>5</Timeout></Camera>").c_str(),
                                       nullptr);
    // A zero count shows that Start returns before it logs anything, where Stop below logs first
    // and then finds its slot empty.
    EXPECT_EQ(log.Count("ConfClientConfMsgRecvdCameraControl: Received Start command from b."), 0u);
    KelCsConfClientGenericDataReceived(&bare, engine().Participant(), "b", "ConfMsg",
                                       ConfMsg("<Camera><CameraId>c</CameraId><Command>Stop</Command></Camera>").c_str(),
                                       nullptr);
    EXPECT_EQ(log.Count("ConfClientConfMsgRecvdCameraControl: Received Stop command from b."), 1u);
    // Other is not an id the client handles, so it is logged and dropped.
    KelCsConfClientGenericDataReceived(&bare, engine().Participant(), nullptr, "Other", "x", nullptr);
    EXPECT_EQ(log.Count("ConfClientGenericDataReceived unknown message id: Other"), 1u);
    // Not known to the fixture, so it has to be destructed here.
    KelCsConfClientDestruct(&bare);
}

// Runs a fixed series of sends, then checks the recorded texts by position. Conference data and
// conference messages are numbered separately, each from 0, so the same number may occur once in
// each series.
TEST_F(KelCsConfClientTest, SendsAreNumberedFromZeroAndNumbersAreConsumedOnFailure) {
    KelString cam, name, type, source, text;
    KelStringConstructCStr(&cam, "c1", KelMallocAllocatorGet());
    KelStringConstructCStr(&name, "Desk", KelMallocAllocatorGet());
    KelStringConstructCStr(&type, "PTZ", KelMallocAllocatorGet());
    KelStringConstructCStr(&source, "Local", KelMallocAllocatorGet());
    KelStringConstructCStr(&text, "hello", KelMallocAllocatorGet());
    // Controls 3 and status 1 are the numbers behind "Camera Visca" and "Ready" in the text
    // expected below.
    ASSERT_TRUE(KelCsConfClientCameraPublish(&client, true, &cam, &name, &type, 3, &source, 1));
    // A null destination addresses everyone; the engine records it with an empty receiver.
    ASSERT_TRUE(KelCsConfClientTextMessageSend(&client, nullptr, &text));
    // A result other than 0 makes the engine report failure, but it still records the attempt.
    // Message number 1 is therefore used up, and the next send to bob carries 2.
    engine().SetSendResult(3);
    EXPECT_FALSE(KelCsConfClientTextMessageSend(&client, "sip:bob@example.net", &text));
    engine().SetSendResult(0);
    ASSERT_TRUE(KelCsConfClientTextMessageSend(&client, "sip:bob@example.net", &text));
    {
        keltest::LogCapture log("error@KelCsConfClient");
        // Carol is not in the conference, so the client gives up at the lookup and the engine sees
        // no send.
        EXPECT_FALSE(KelCsConfClientTextMessageSend(&client, "sip:carol@example.net", &text));
        EXPECT_EQ(log.Count("ConfClientConfMsgSend: Could not find destination (sip:carol@example.net) in conference."),
                  1u);
    }
    // The optional fields are passed as pointers, which lets an update set the controls to 0 and
    // still differ from one that does not mention them.
    const KelUint four = 4, zero = 0;
    ASSERT_TRUE(KelCsConfClientCameraUpdate(&client, &cam, nullptr, nullptr, &four, nullptr, nullptr));
    ASSERT_TRUE(KelCsConfClientCameraUpdate(&client, &cam, nullptr, nullptr, &zero, nullptr, nullptr));
    // Written as a full camera table with no rows, which tells the receivers to drop what they
    // had.
    ASSERT_TRUE(KelCsConfClientCameraRemoveAll(&client));
    // References taken while looking up destinations must be given back on each path, including
    // the failed send and the unknown destination.
    EXPECT_EQ(engine().HeldReferences(), 0);

    const std::vector<keltest::ConfClientEngine::Sent> sent = engine().Sends();
    // The seven are the publication, the broadcast, the refused send, the one to bob, two updates
    // and the removal.
    ASSERT_EQ(sent.size(), 7u);  // the refused send is made, carol's never
    // The declaration follows the root element's name and comes from the library's constant, so
    // the comparison does not carry its own copy of the namespace.
    const std::string ns = std::string(" xmlns:KelCsConfDataParser=\"") + kKelCsConfDataNamespace + "\"";
    EXPECT_EQ(sent[0].to, "");
    EXPECT_EQ(sent[0].id, "ConfData");
    // Compared as a whole, so a change in the order of elements or in the spelling of a default
    // shows up here.
    EXPECT_EQ(sent[0].text,
              "<KelCsConfDataParser:ConfDataMessage" + ns +
                  "><Version>1.0.1.0</Version><MessageId>0</MessageId><MessageType>Pub</MessageType><CameraTable>"
                  "<Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>alice</AltId><CameraId>c1"
                  "</CameraId><CameraName>Desk</CameraName><CameraType>PTZ</CameraType><CameraControl>Camera Visca"
                  "</CameraControl><CameraSource>Local</CameraSource><CameraStatus>Ready</CameraStatus>"
                  "<ParticipantUri>sip:alice@example.net:5060</ParticipantUri></Cameras></Updates></CameraTable>"
                  "</KelCsConfDataParser:ConfDataMessage>");
    // Conference messages: 0 to everyone (broadcast), 1 refused, 2 to bob.
    EXPECT_EQ(sent[1].id, "ConfMsg");
    // The Broadcast element is written only when there is no destination; the text sent to bob
    // below closes right after Text.
    EXPECT_NE(sent[1].text.find("<MessageId>0</MessageId><TextMsg><Text>hello</Text><Broadcast>true</Broadcast>"),
              std::string::npos);
    EXPECT_EQ(sent[2].to, "sip:bob@example.net");
    EXPECT_NE(sent[2].text.find("<MessageId>1</MessageId>"), std::string::npos);
    EXPECT_EQ(sent[3].to, "sip:bob@example.net");
    EXPECT_NE(sent[3].text.find("<MessageId>2</MessageId><TextMsg><Text>hello</Text></TextMsg>"), std::string::npos);
    // Conference data goes on from 1, with the control texts of bits 4 and 0.
    EXPECT_NE(sent[4].text.find("<MessageId>1</MessageId>"), std::string::npos);
    // The value 4 has neither the camera bit 1 nor the VISCA bit 2, so it is written as Unknown.
    EXPECT_NE(sent[4].text.find("<CameraControl>Unknown</CameraControl>"), std::string::npos);
    // Zero was given explicitly, so the element is present but empty.
    EXPECT_NE(sent[5].text.find("<CameraControl></CameraControl>"), std::string::npos);
    EXPECT_NE(sent[6].text.find("<MessageId>3</MessageId><MessageType>Pub</MessageType><CameraTable><Full>true</Full>"
                                "<Updates></Updates></CameraTable>"),
              std::string::npos);
    for (KelString *s : {&cam, &name, &type, &source, &text}) {
        KelStringDestruct(s);
    }
    // Never constructed, so the call must refuse the null client before it touches the list.
    KelVector_KelCsConfDataParserCameraType none;
    EXPECT_FALSE(KelCsConfClientCameraGetList(nullptr, &none));
}

TEST_F(KelCsConfClientTest, AlternativeIdsAndControlWords) {
    // The user part is taken when there is one, otherwise the host. The port is dropped in both
    // cases, so sip:example.net:5060 gives example.net.
    const std::pair<const char *, const char *> uris[] = {
        {"sip:alice@example.net:5060", "alice"}, {"sip:example.net:5060", "example.net"}, {"sip:host", "host"}};
    for (const auto &[text, alt] : uris) {
        KelUri uri;
        ASSERT_NE(KelUriConstructCStr(&uri, text, KelMallocAllocatorGet()), nullptr) << text;
        KelString out;
        // Constructs the output string on success, and the caller destructs it.
        ASSERT_TRUE(KelCsRouterConstructAltIdFromUri(&out, &uri)) << text;
        EXPECT_STREQ(KelStringGetCStr(&out), alt);
        KelStringDestruct(&out);
        KelUriDestruct(&uri);
    }
    // Each word adds its bits: camera 1, VISCA 2, and an unknown word everything except those two,
    // which is ~3u. "Camera PTZ" is therefore 1 | ~3u = ~2u. Case matters and a longer word does
    // not match, so "camera" and "Cameras" are unknown, while the short forms Cam and Vis are
    // accepted and surrounding blanks are skipped.
    const std::pair<const char *, KelUint> words[] = {
        {"", 0u}, {"Cam Vis", 3u}, {"Camera PTZ", ~2u}, {"  Visca  ", 2u}, {"camera", ~3u}, {"Cameras", ~3u}};
    for (const auto &[text, bits] : words) {
        EXPECT_EQ(KelCsConfClientCameraControlBits(text), bits) << text;
    }
    // A client needs its participant's URI.
    engine().SetHasUri(false);
    KelCsConfClient other{};
    // Construction returns null, so there is nothing to destruct. The fixture's client was built
    // while the URI was still there and is not affected.
    EXPECT_EQ(KelCsConfClientConstruct(&other, engine().Participant(), &callbacks, nullptr), nullptr);
}

// Sends from one thread while notifies and commands arrive on another: the
// numbers stay unique and every notify is applied.
TEST_F(KelCsConfClientTest, SendsAndNotifiesFromTwoThreads) {
    constexpr int kRounds = 200;
    // Each round sends a message and also copies the camera list, so the store is read while the
    // main thread is replacing it.
    std::thread sender([&] {
        KelString text;
        KelStringConstructCStr(&text, "x", KelMallocAllocatorGet());
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_TRUE(KelCsConfClientTextMessageSend(&client, nullptr, &text));
            KelVector_KelCsConfDataParserCameraType list;
            KelVectorConstructDefault(&list, KelMallocAllocatorGet());
            EXPECT_TRUE(KelCsConfClientCameraGetList(&client, &list));
            KelVectorDestruct(&list);
        }
        KelStringDestruct(&text);
    });
    for (int i = 0; i < kRounds; ++i) {
        // Even rounds send a full table and odd ones an update. Both carry the same camera, so
        // each round has a row to apply and calls cameraListChanged once.
        Receive(nullptr, "ConfData", Notify(Table("Camera", i % 2 == 0, kCamera)));
        Receive("b", "ConfMsg", ConfMsg("<TextMsg><Text>t</Text></TextMsg>"));
    }
    // The thread uses this function's locals by reference, and the engine's record is complete
    // only once it has finished.
    sender.join();
    // With 200 sends, numbers that are all below 200 and never repeat must be exactly 0 to 199. A
    // number lost or given out twice by racing threads breaks one of the checks below.
    std::vector<bool> used(kRounds, false);
    for (const auto &s : engine().Sends()) {
        const size_t at = s.text.find("<MessageId>");
        ASSERT_NE(at, std::string::npos);
        // The 11 skips the characters of the opening tag, and stoi stops at the next tag, so only
        // the number is read.
        const int n = std::stoi(s.text.substr(at + 11));
        ASSERT_LT(n, kRounds);
        EXPECT_FALSE(used[n]) << n;
        used[n] = true;
    }
    EXPECT_EQ(TakeSeen().size(), static_cast<size_t>(2 * kRounds));  // each notify re-adds the camera, each text arrives
}

}  // namespace
