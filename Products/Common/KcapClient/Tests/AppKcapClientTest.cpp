// The KCAP client on its "KCAP" thread: received requests, indications and
// extensions as events; responses matched to the requests sent; ids and
// their wrap; time-outs on the test clock and an expiry racing its response
// in both orders; a full queue; pushes after Stop; and what the SENT and
// RECEIVED lines show of a bind answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Products/Common/KcapClient/AppKcapClient.h"
#include "Products/Common/KcapClient/AppKcapTransaction.h"

namespace {

// Only the root name carries the prefix; the elements in the bodies are written without one. The
// string is built by a dynamic initializer, which can read kKcap20Namespace because a const
// pointer to a literal is set before any of those run.
const std::string kOpen = std::string("<KCAP20:Root xmlns:KCAP20=\"") + kKcap20Namespace + "\">";
std::string Doc(const std::string &body) { return kOpen + body + "</KCAP20:Root>"; }

// One event as the callback received it. While the entry is in seen, the test owes the transaction
// a close; a test that gives the transaction away by other means must drop the entry, or TearDown
// closes it a second time.
struct Seen {
    AppKcapEventType_ type;
    AppKcapTransaction_ *transaction;
};

// Records on one side what the client reports through OnEvent and OnSend, and lets the test thread
// wait for it on the other. Messages go in through Feed, events pile up in seen and texts in sent,
// and Sync tells when the queue has been worked off. Hold and Release stop the KCAP thread inside
// a callback, so that a test can arrange the queue behind it.
class AppKcapClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT leaves SetUp before the flag is set, so TearDown destructs the manager
        // only if it was constructed.
        ASSERT_NE(KelTimerManagerConstruct(&timers, 16, 1, KelMallocAllocatorGet()), nullptr);
        timersBuilt = true;
    }
    // The order matters: held transactions are closed while the client still runs, then the client
    // goes, and only then the timer manager it was given. A test that never got as far as creating
    // the client skips the first part.
    void TearDown() override {
        if (client != nullptr) {
            CloseAll();
            AppKcapClientStop(client);
            AppKcapClientDestroy(client);
        }
        if (timersBuilt) {
            KelTimerManagerDestruct(&timers);
        }
        if (testClock) {
            // The test clock is set through a free function, not on an object, so it would stay on
            // for the tests that follow.
            KelTimeSetTestClock_(false, 0);
        }
    }

    // The first id sent is lastId + 1, so the default of 0 makes the first request number 1.
    // Having fatal assertions, this must be called inside ASSERT_NO_FATAL_FAILURE for a failure to
    // end the test.
    void Start(const char *name = "EMCP", const AppKcapClientTimes *times = nullptr, KelUint32 lastId = 0) {
        client = AppKcapClientCreate(name, OnEvent, OnSend, this, &timers, KelMallocAllocatorGet(), times);
        ASSERT_NE(client, nullptr);
        // Written before the client is started, so the KCAP thread cannot be using the counter at
        // the same time.
        client->lastTransactionId = lastId;
        ASSERT_TRUE(AppKcapClientStart(client));
    }
    // Call this before Start, so that no timer of the client is set from the real time. From then
    // on time moves only through KelTimeAdvanceTestClock_.
    void UseTestClock() {
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        testClock = true;
    }

    // A body that is empty or starts with '<' is wrapped in a Root; other text goes in as it
    // stands. The malformed case "<KCAP20:Root" is thus wrapped too, and stays malformed since its
    // inner tag is never finished. The result tells only that the text was queued, not that it
    // could be parsed.
    bool Feed(const std::string &body) {
        const std::string doc = body.empty() || body[0] == '<' ? Doc(body) : body;
        return AppKcapClientReceivedMessage(client, doc.data(), doc.size());
    }
    // Every event queued before has been handled once the marker's event is in.
    void Sync() {
        // Must not be used while the KCAP thread is parked by Hold: the marker would wait behind
        // the parked event until WaitFor gives up.
        ASSERT_TRUE(AppKcapClientReceivedMessage(client, kMarker.data(), kMarker.size()));
        ASSERT_TRUE(keltest::WaitFor([&] { return markers.load() > 0; }));
        // Back to zero for the next call, which would otherwise return at once on this marker.
        // This works as only one marker is under way at a time.
        markers = 0;
    }
    // The callbacks fill the lists on another thread, so even reading the size needs the mutex.
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
    // Waits for at least n, counted from the last time seen was emptied, since further events may
    // arrive between two polls.
    bool WaitEvents(size_t n) {
        return keltest::WaitFor([&] { return Count() >= n; });
    }
    bool WaitSent(size_t n) {
        return keltest::WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return sent.size() >= n;
        });
    }
    // Without waiting: whether n texts were sent.
    bool WaitSentFor(size_t n, bool) {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size() >= n;
    }
    // Returns a copy, as a reference could dangle once the callback makes the vector grow. The
    // checked at() throws for an event that never came instead of reading past the end.
    Seen At(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.at(i);
    }
    std::string SentAt(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.at(i);
    }
    // Hands every transaction still held back to the client.
    void CloseAll() {
        // The entries are moved out under the lock and closed without it. OnEvent needs the same
        // mutex, so closing under the lock could keep the KCAP thread from draining the very queue
        // a close is waiting to enter.
        std::vector<Seen> held;
        {
            std::lock_guard<std::mutex> lock(mutex);
            held.swap(seen);
        }
        for (const Seen &s : held) {
            // A full queue refuses the close after its tries; the transaction
            // stays the test's, so it tries again while the client runs.
            while (s.transaction != nullptr && !AppKcapTransactionClose(s.transaction) && client->started.load()) {
            }
        }
    }
    // Blocks the KCAP thread in the next event callback until Release.
    void Hold() {
        // Takes effect with the next event that is not a marker, so feed the parking message after
        // this call. Clearing holding keeps WaitHolding from being satisfied by an earlier park.
        std::lock_guard<std::mutex> lock(mutex);
        hold = true;
        holding = false;
    }
    // Feed only queues the parking message; the thread is known to be stopped, and the queue
    // behind it to stand still, only once this returns true.
    bool WaitHolding() {
        return keltest::WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return holding;
        });
    }
    void Release() {
        {
            // The inner scope gives the mutex back before the notify, so the woken thread can take
            // it at once.
            std::lock_guard<std::mutex> lock(mutex);
            hold = false;
        }
        cv.notify_all();
    }

    // Markers are closed and counted here and never reach seen, so Sync does not disturb the
    // counts the tests compare. They also return before the hold check and therefore cannot park
    // the thread.
    static void OnEvent(AppKcapEventType_ type, AppKcapTransaction_ *t, void *u) {
        auto *self = static_cast<AppKcapClientTest *>(u);
        if (type == APPKCAP_EVENT_EXTENSION && IsMarker(t)) {
            AppKcapTransactionClose(t);
            self->markers++;
            return;
        }
        std::unique_lock<std::mutex> lock(self->mutex);
        // Recorded before parking, so the parking event itself counts: tests that use Hold find it
        // at index 0 and expect one event more.
        self->seen.push_back({type, t});
        if (self->hold) {
            self->holding = true;
            // The wait gives up the mutex while the thread is parked, which lets the test go on
            // calling Count, At and Release. The predicate guards against spurious wake-ups.
            self->cv.wait(lock, [&] { return !self->hold; });
        }
    }
    // An extension without content yields no text, so GetMessage returns false and it is treated
    // as an ordinary event. The string is destructed on either outcome.
    static bool IsMarker(const AppKcapTransaction_ *t) {
        KelString text;
        KelStringConstructDefault(&text, KelMallocAllocatorGet());
        const bool is = AppKcapExtensionMessageTransactionGetMessage(t, &text) &&
                        std::string(KelStringGetCStr(&text)).find("<Marker") != std::string::npos;
        KelStringDestruct(&text);
        return is;
    }
    // Takes a copy of exactly length bytes, so what is checked later does not depend on the
    // caller's buffer. Returning true reports the text as sent.
    static KelBool OnSend(const char *text, KelSizeT length, void *u, AppKcapTransaction_ *) {
        auto *self = static_cast<AppKcapClientTest *>(u);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->sent.emplace_back(text, length);
        return true;
    }

    // No test may feed an extension containing "<Marker", as OnEvent would swallow it and end a
    // Sync too early.
    const std::string kMarker = Doc("<Extension><Marker></Marker></Extension>");
    // As a fixture member this is built before SetUp and destroyed after TearDown, so it also
    // catches what the client logs while it starts and stops.
    keltest::LogCapture log{"debug@AppKcap +received@AppKcap", AppKcapClientInitialize, AppKcapClientUninitialize};
    KelTimerManager timers;
    bool timersBuilt = false;
    bool testClock = false;
    AppKcapClient_ *client = nullptr;
    // Guards seen, sent, hold and holding, which the test thread shares with the callbacks.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Seen> seen;
    std::vector<std::string> sent;
    bool hold = false;
    bool holding = false;
    // Atomic because OnEvent raises it without holding the mutex while Sync polls it.
    std::atomic<int> markers{0};
};

// Runs each kind of document through one running client and compares the log line, the event, and
// the transaction's type and id. A body without an event must still leave its failure line and
// must not add to seen.
TEST_F(AppKcapClientTest, ReceivedMessagesBecomeEvents) {
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        const char *name;
        std::string body;
        int event;  // 0: none
        AppKcapTransactionType_ type;
        AppKcapTransactionId id;
        const char *logged;  // the INFO or failure line
    } const cases[] = {
        {"BindUser", "<Request><RequestID>21</RequestID><BindUser><Username>u</Username></BindUser></Request>",
         APPKCAP_EVENT_REQUEST_BINDUSER, APPKCAP_TRANSACTION_BINDUSER, 21,
         "Received BindUser request on channel EMCP with request ID 21"},
        {"UnbindUser", "<Request><RequestID>22</RequestID><UnbindUser></UnbindUser></Request>",
         APPKCAP_EVENT_REQUEST_UNBINDUSER, APPKCAP_TRANSACTION_UNBINDUSER, 22,
         "Received UnbindUser request on channel EMCP with request ID 22"},
        {"MediaControl",
         "<Request><RequestID>23</RequestID><MediaControl><Command>Mute</Command><MediaChannel><MediaType>Audio"
         "</MediaType><MediaSource>Local</MediaSource></MediaChannel></MediaControl></Request>",
         APPKCAP_EVENT_REQUEST_MEDIACONTROL, APPKCAP_TRANSACTION_MEDIACONTROL, 23,
         "Received MediaCntrol request on channel EMCP with request ID 23"},
        {"Keypress", "<Request><RequestID>24</RequestID><Keypress><KeyCode>5</KeyCode></Keypress></Request>",
         APPKCAP_EVENT_REQUEST_KEYPRESS, APPKCAP_TRANSACTION_KEYPRESS, 24,
         "Received Keypress request on channel EMCP with request ID 24"},
        {"EventNotify",
         "<Request><RequestID>25</RequestID><EventNotify><ConferenceInfoUpdate></ConferenceInfoUpdate>"
         "</EventNotify></Request>",
         APPKCAP_EVENT_REQUEST_EVENTNOTIFY, APPKCAP_TRANSACTION_EVENTNOTIFY, 25,
         "Received EventNotify request on channel EMCP with request ID 25"},
        {"LectureMode has no type name",
         "<Request><RequestID>26</RequestID><LectureMode><UserStatusUpdate></UserStatusUpdate></LectureMode>"
         "</Request>",
         APPKCAP_EVENT_REQUEST_LECTUREMODE, APPKCAP_TRANSACTION_NONE, 26,
         "Received  request on channel EMCP with request ID 26"},
        {"JoinToLegacy",
         "<Request><RequestID>27</RequestID><JoinToLegacy><Token>t</Token><Prefix>p</Prefix><FromUserName>f"
         "</FromUserName><FromExtNumber>1</FromExtNumber><ToExtension>2</ToExtension><EndpointGuid>g</EndpointGuid>"
         "</JoinToLegacy></Request>",
         APPKCAP_EVENT_REQUEST_JOINTOLEGACY, APPKCAP_TRANSACTION_NONE, 27,
         "Received  request on channel EMCP with request ID 27"},
        {"RemoteControl",
         "<Indication><SourceUri>sip:s</SourceUri><DestinationUri>sip:d</DestinationUri><IndicationID>28"
         "</IndicationID><RemoteControl><CameraCommand><CameraContol>ZoomIn</CameraContol></CameraCommand>"
         "</RemoteControl></Indication>",
         APPKCAP_EVENT_INDICATION_REMOTECONTROL, APPKCAP_TRANSACTION_REMOTECONTROL, 28,
         "Received RemoteControl indication on channel EMCP with indication ID 28"},
        {"Extension", "<Extension><A></A></Extension>", APPKCAP_EVENT_EXTENSION,
         APPKCAP_TRANSACTION_EXTENSION_RECEIVED, 0, "Received an extension message on channel EMCP"},
        {"EventSubscribe is not taken",
         "<Request><RequestID>30</RequestID><EventSubscribe><EventType>None</EventType><Subscribe>true</Subscribe>"
         "</EventSubscribe></Request>",
         0, APPKCAP_TRANSACTION_NONE, 0, "Received unrecognized request"},
        {"PublishCapabilities is not taken",
         "<Request><RequestID>31</RequestID><PublishCapabilities><ConferenceInfoUpdate></ConferenceInfoUpdate>"
         "</PublishCapabilities></Request>",
         0, APPKCAP_TRANSACTION_NONE, 0, "Received unrecognized request"},
        {"ServerEventNotify is not taken",
         "<Request><RequestID>32</RequestID><ServerEventNotify><ServerConferenceInfoUpdate><FullInfo>true</FullInfo>"
         "<RecordersAdded>false</RecordersAdded><RecorderCount>0</RecorderCount><WebcastersAdded>false"
         "</WebcastersAdded><WebcastCount>0</WebcastCount></ServerConferenceInfoUpdate></ServerEventNotify>"
         "</Request>",
         0, APPKCAP_TRANSACTION_NONE, 0, "Received unrecognized request"},
        {"empty text", "", 0, APPKCAP_TRANSACTION_NONE, 0, "KCAP message parse failed"},
        {"malformed text", "<KCAP20:Root", 0, APPKCAP_TRANSACTION_NONE, 0, "KCAP message parse failed"},
        {"response to nothing sent",
         "<Response><RequestID>99</RequestID><ResponseCode>OK</ResponseCode></Response>", 0,
         APPKCAP_TRANSACTION_NONE, 0, "Could not find transaction for received response"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the count below cover this case and its marker only.
        log.Clear();
        // Transactions of earlier cases stay in seen until TearDown, so each case is measured from
        // the count it starts with.
        const size_t before = Count();
        // The empty text bypasses Feed, which would wrap it into a well-formed Root without
        // content.
        ASSERT_TRUE(c.body == "" ? AppKcapClientReceivedMessage(client, "", 0) : Feed(c.body));
        // Also needed for the cases without an event: only after the marker has come through does
        // an unchanged count prove that nothing was raised.
        ASSERT_NO_FATAL_FAILURE(Sync());
        // The marker of Sync is an extension too.
        EXPECT_EQ(log.Count(c.logged), c.event == APPKCAP_EVENT_EXTENSION ? 2u : 1u);
        if (c.event == 0) {
            EXPECT_EQ(Count(), before);
            EXPECT_FALSE(WaitSentFor(1, false)) << "nothing is answered";
            if (std::string(c.logged) == "Received unrecognized request") {
                // A refused request leaves two lines, the reason and this general one.
                EXPECT_EQ(log.Count("Failed to handle KCAP Request"), 1u);
            }
            continue;
        }
        ASSERT_EQ(Count(), before + 1);
        const Seen s = At(before);
        EXPECT_EQ(s.type, c.event);
        EXPECT_EQ(AppKcapTransactionGetType(s.transaction), c.type);
        // The id is the one in the document, for an indication its IndicationID. Extensions have
        // none and read as 0.
        EXPECT_EQ(AppKcapTransactionGetIdentifier(s.transaction), c.id);
    }
}

TEST_F(AppKcapClientTest, RequestsTakeIdsThatWrapAndResponsesMatch) {
    // Starting at 0xfffffffe, the subscribe request gets 4294967295, the indication wraps to 0,
    // the extension takes nothing and the publish request gets 1. Requests and indications
    // therefore draw on the same counter.
    ASSERT_NO_FATAL_FAILURE(Start("EMCP", nullptr, 0xfffffffeu));
    AppKcapTransaction_ *subscribe =
        AppKcapEventSubscribeTransactionCreate(client, APPKCAP_EVENT_NOTIFY_CONFERENCE_INFO_UPDATE, true);
    ASSERT_TRUE(AppKcapEventSubscribeTransactionRequest(subscribe));
    // No pointer is kept to the indication or to the extension sent next: neither gets an answer,
    // and the test closes neither. The two requests are remembered because their response events
    // must bring back the same transactions.
    ASSERT_TRUE(AppKcapRemoteControlTransactionIndicate(
        AppKcapRemoteControlTransactionCreate(client, "sip:a", "sip:b", APPKCAP_CAMERA_CONTROL_VISCA, "81", "01")));
    ASSERT_TRUE(AppKcapExtensionMessageTransactionSend(AppKcapExtensionMessageTransactionCreate(client, "<X>y</X>")));
    AppKcapTransaction_ *publish = AppKcapPublishCapabilitiesTransactionCreate(client, "cam");
    ASSERT_TRUE(AppKcapPublishCapabilitiesTransactionRequest(publish));
    ASSERT_TRUE(WaitSent(4));
    EXPECT_NE(SentAt(0).find("<RequestID>4294967295</RequestID><EventSubscribe>"), std::string::npos) << SentAt(0);
    EXPECT_NE(SentAt(1).find("<IndicationID>0</IndicationID>"), std::string::npos) << "one counter, wrapped";
    EXPECT_NE(SentAt(1).find("<CameraContol>ViscaCommand</CameraContol><CameraCommandId>81</CameraCommandId>"
                             "<CameraCommandData>01</CameraCommandData>"),
              std::string::npos);
    // Compared as a whole rather than searched, which shows that the text went out verbatim and
    // that no id element was added.
    EXPECT_EQ(SentAt(2), Doc("<Extension><X>y</X></Extension>")) << "extensions take no id";
    EXPECT_NE(SentAt(3).find("<RequestID>1</RequestID><PublishCapabilities>"), std::string::npos) << SentAt(3);

    // The answers come in the reverse order of sending, so matching by order instead of by id
    // would fail. The second pairs OK with a reason code that says otherwise: the code OK decides.
    // The reason is the ReasonText, null when the element is absent.
    struct Answer {
        AppKcapTransactionId id;
        std::string rest;
        AppKcapEventType_ event;
        AppKcapResponse_ response;
        const char *reason;
    } const answers[] = {
        {1, "<ResponseCode>Error</ResponseCode><ReasonCode>Unauthorized</ReasonCode><ReasonText>busy</ReasonText>",
         APPKCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES, APPKCAP_RESPONSE_UNAUTHORIZED, "busy"},
        {4294967295u, "<ResponseCode>OK</ResponseCode><ReasonCode>Invalid state</ReasonCode>",
         APPKCAP_EVENT_RESPONSE_EVENTSUBSCRIBE, APPKCAP_RESPONSE_OK, nullptr},
    };
    for (size_t i = 0; i < 2; ++i) {
        const Answer &a = answers[i];
        ASSERT_TRUE(Feed("<Response><RequestID>" + std::to_string(a.id) + "</RequestID>" + a.rest + "</Response>"));
        // The events are awaited one by one, so index i belongs to answer i.
        ASSERT_TRUE(WaitEvents(i + 1));
        const Seen s = At(i);
        EXPECT_EQ(s.type, a.event);
        EXPECT_EQ(s.transaction, i == 0 ? publish : subscribe);
        EXPECT_EQ(AppKcapTransactionGetResponse(s.transaction), a.response);
        const KelString *reason = AppKcapTransactionGetReason(s.transaction);
        // The placeholder keeps a null reason distinct from an empty one.
        EXPECT_EQ(reason != nullptr ? std::string(KelStringGetCStr(reason)) : "<none>",
                  a.reason != nullptr ? a.reason : "<none>");
    }
    // A second answer to the same request finds nothing.
    ASSERT_TRUE(Feed("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode></Response>"));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(log.Count("Could not find transaction for received response"), 1u);
    EXPECT_FALSE(AppKcapPublishCapabilitiesTransactionRequest(nullptr)) << "a failed creator passes straight on";
}

// Approaches the time-out to one tick below it and then reaches it exactly. The timers run only
// when the test calls KelTimerManagerExecute, so nothing expires by itself in between.
TEST_F(AppKcapClientTest, RequestTimesOutAfterTenSecondsAndTheLateResponseFindsNothing) {
    UseTestClock();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(AppKcapPublishCapabilitiesTransactionRequest(AppKcapPublishCapabilitiesTransactionCreate(client, "c")));
    ASSERT_TRUE(WaitSent(1));
    ASSERT_NO_FATAL_FAILURE(Sync());  // the timer is started once the text is handed over
    KelTimeAdvanceTestClock_(kAppKcapClientTimes.requestTimeout - 1);
    KelTimerManagerExecute(&timers, 0);
    // An expiry would reach the test through the client's queue, so the check for no event means
    // something only after a Sync.
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(Count(), 0u) << "not before 10 s";
    KelTimeAdvanceTestClock_(1);
    KelTimerManagerExecute(&timers, 0);
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(At(0).type, APPKCAP_EVENT_TRANSACTION_TIMEOUT);
    EXPECT_EQ(AppKcapTransactionGetResponse(At(0).transaction), APPKCAP_RESPONSE_NONE);
    // Id 1 is the request's own id, as the counter started at 0. The time-out has ended the wait,
    // so the id no longer matches anything.
    ASSERT_TRUE(Feed("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode></Response>"));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(log.Count("Could not find transaction for received response"), 1u);
}

// The timer fires while the response waits in the queue, and the other way
// round: exactly one event each time, for whichever was queued first.
TEST_F(AppKcapClientTest, ExpiryRacingTheResponseRaisesOneEvent) {
    UseTestClock();
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const bool responseFirst : {true, false}) {
        SCOPED_TRACE(responseFirst ? "response queued first" : "expiry queued first");
        // Closes the two transactions of the first round and empties seen, so that in both rounds
        // index 0 is the parking extension and index 1 the event in question.
        CloseAll();
        ASSERT_NO_FATAL_FAILURE(Sync());
        // Unlike seen, sent is not emptied between the rounds, so the wait counts on from here.
        const size_t sentBefore = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return sent.size();
        }();
        ASSERT_TRUE(
            AppKcapPublishCapabilitiesTransactionRequest(AppKcapPublishCapabilitiesTransactionCreate(client, "c")));
        ASSERT_TRUE(WaitSent(sentBefore + 1));
        // Each round sends one request and extensions take no id, so the rounds use ids 1 and 2.
        const AppKcapTransactionId id = responseFirst ? 1 : 2;
        // Park the KCAP thread in an event callback, then queue both.
        Hold();
        ASSERT_TRUE(Feed("<Extension><Park></Park></Extension>"));
        // The parking message was queued after the request, so once the thread is held here the
        // request's timer has been started, and advancing the clock can expire it.
        ASSERT_TRUE(WaitHolding());
        const std::string response =
            "<Response><RequestID>" + std::to_string(id) + "</RequestID><ResponseCode>OK</ResponseCode></Response>";
        if (responseFirst) {
            ASSERT_TRUE(Feed(response));
        }
        // Advances by the full time-out, so Execute finds the timer due and queues the expiry,
        // behind the response in the first round and ahead of it in the second.
        KelTimeAdvanceTestClock_(kAppKcapClientTimes.requestTimeout);
        KelTimerManagerExecute(&timers, 0);
        if (!responseFirst) {
            ASSERT_TRUE(Feed(response));
        }
        Release();
        ASSERT_NO_FATAL_FAILURE(Sync());
        ASSERT_EQ(Count(), 2u) << "the parking extension and one event";
        EXPECT_EQ(At(1).type,
                  responseFirst ? APPKCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES : APPKCAP_EVENT_TRANSACTION_TIMEOUT);
        EXPECT_EQ(AppKcapTransactionGetIdentifier(At(1).transaction), id);
        // The log is not cleared between rounds. In the first the late expiry leaves no such line,
        // in the second the late response leaves one, so the totals are 0 and then 1.
        EXPECT_EQ(log.Count("Could not find transaction for received response"), responseFirst ? 0u : 1u);
    }
}

TEST_F(AppKcapClientTest, AFullQueueRefusesAfterThreeTries) {
    AppKcapClientTimes times = kAppKcapClientTimes;
    // Shortens the pause between tries, so the refused push does not slow the test down.
    times.pushRetry = KelTimeMsecs(1);
    ASSERT_NO_FATAL_FAILURE(Start("EMCP", &times));
    Hold();
    ASSERT_TRUE(Feed("<Extension><Park></Park></Extension>"));
    ASSERT_TRUE(WaitHolding());
    // The parked event has already left the queue, so the whole capacity is free and exactly that
    // many messages fit.
    for (size_t i = 0; i < kAppKcapQueueCapacity; ++i) {
        ASSERT_TRUE(Feed("<Extension></Extension>")) << i;
    }
    log.Clear();
    EXPECT_FALSE(Feed("<Extension></Extension>"));
    // One line for each failed try of the single refused message.
    EXPECT_EQ(log.Count("KelQueueTryPush() failed, queue probably full!"), 3u);
    Release();
    // The parked event plus a full queue; the refused message never turns into an event.
    EXPECT_TRUE(WaitEvents(1 + kAppKcapQueueCapacity));
}

TEST_F(AppKcapClientTest, PushesAfterStopAreRefused) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Feed("<Request><RequestID>3</RequestID><UnbindUser></UnbindUser></Request>"));
    ASSERT_TRUE(WaitEvents(1));
    AppKcapTransaction_ *held = At(0).transaction;
    // A request waiting for its response is closed by Stop itself.
    ASSERT_TRUE(AppKcapPublishCapabilitiesTransactionRequest(AppKcapPublishCapabilitiesTransactionCreate(client, "c")));
    ASSERT_TRUE(WaitSent(1));
    // Lets the KCAP thread finish sending, so that Stop meets a request that is really waiting for
    // its response.
    ASSERT_NO_FATAL_FAILURE(Sync());
    // TearDown stops the client once more, so Stop has to bear being called twice.
    EXPECT_TRUE(AppKcapClientStop(client));
    log.Clear();
    EXPECT_FALSE(Feed("<Extension></Extension>"));
    EXPECT_FALSE(AppKcapUnbindUserTransactionRespond(held, APPKCAP_RESPONSE_OK, nullptr));
    // The close cannot be queued any more: the transaction goes at once
    // (the leak check sees it freed), as does a request that could not be sent.
    EXPECT_TRUE(AppKcapTransactionClose(held));
    AppKcapTransaction_ *unsent = AppKcapPublishCapabilitiesTransactionCreate(client, "c");
    ASSERT_NE(unsent, nullptr);
    EXPECT_FALSE(AppKcapPublishCapabilitiesTransactionRequest(unsent));
    EXPECT_TRUE(AppKcapTransactionClose(unsent));
    // The refused message, the respond, the close of held, the unsent request and its close each
    // try the queue once: five lines.
    EXPECT_EQ(log.Count("KCAP is not started. Dropping event"), 5u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // held was closed above, so its entry must go before CloseAll in TearDown would close it
        // again.
        seen.clear();
    }
}

TEST_F(AppKcapClientTest, ResponderAnswersAndTheLogsHideTheAnswer) {
    ASSERT_NO_FATAL_FAILURE(Start("a-channel-name-longer-than-15"));
    // The client keeps the first 15 characters of a longer name.
    EXPECT_STREQ(client->name, "a-channel-name-");
    ASSERT_TRUE(Feed("<Request><RequestID>41</RequestID><BindUser><Username>ann</Username><Challenge>ch-1"
                     "</Challenge></BindUser></Request>"));
    ASSERT_TRUE(WaitEvents(1));
    AppKcapTransaction_ *t = At(0).transaction;
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();  // answered below: the client closes it
    }
    // A transaction that has been answered is not the test's any more and must not be used after
    // this call.
    ASSERT_TRUE(AppKcapBindUserTransactionRespond(t, APPKCAP_RESPONSE_OK, "ok", "5ec7e7"));
    ASSERT_TRUE(WaitSent(1));
    // What is sent carries the real answer; only the log masks it. ReasonCode is present but
    // empty, as OK has no reason text.
    EXPECT_EQ(SentAt(0), Doc("<Response><RequestID>41</RequestID><ResponseCode>OK</ResponseCode><ReasonCode>"
                             "</ReasonCode><ReasonText>ok</ReasonText><BindUser><ChallengeResponse>5ec7e7"
                             "</ChallengeResponse></BindUser></Response>"));
    // The lines are written on the KCAP thread, so they are complete only after this.
    ASSERT_NO_FATAL_FAILURE(Sync());
    // Without this flag the loop would pass just as well if no SENT line had been captured.
    bool sentLine = false;
    for (const auto &line : log.Lines()) {
        EXPECT_EQ(line.message.find("5ec7e7"), std::string::npos) << line.levelName << ": " << line.message;
        if (line.levelName == "SENT") {
            sentLine = true;
            EXPECT_NE(line.message.find("<ChallengeResponse>***</ChallengeResponse>"), std::string::npos);
        }
    }
    EXPECT_TRUE(sentLine);
    EXPECT_EQ(log.Find("KCAP message (size").size(), 2u) << "the request and the marker";
}

}  // namespace
