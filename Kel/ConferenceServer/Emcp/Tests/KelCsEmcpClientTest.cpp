// The endpoint's manager association against the fake conference manager on
// loopback, with the test clock driving the acknowledgement time-outs:
// numbering, every way a notification ends, the manager's commands and their
// answers, the manager's own connection in, addresses and host names, and
// the manager's certificate.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/Emcp/KelCsEmcpClient.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/Peers/KelTestFakeManager.h"
#include "Kel/Transport/KelSocketTimerLoop.h"

namespace {

using keltest::FakeManager;
using keltest::WaitFor;

// Ties a KelString to a scope, so it is destructed even when an ASSERT returns from the test
// early. An empty text gives a string of length zero, not a null pointer; a test that means "not
// given" passes nullptr itself.
struct S {
    explicit S(const std::string &t) { KelStringConstructCStrLen(&s, t.data(), t.size(), KelMallocAllocatorGet()); }
    ~S() { KelStringDestruct(&s); }
    // A copy would hold the same KelString, and KelStringDestruct would then run twice on it.
    S(const S &) = delete;
    S &operator=(const S &) = delete;
    KelString s;
};
// The same scope guard for a KelDataBuffer, for opaque payloads such as application events and
// ring information.
struct B {
    explicit B(const std::string &t) {
        // One byte more than the text is asked for, so the requested size is never zero, even for
        // an empty text. The length is set separately after the copy: "event-data" asks for 11
        // bytes and ends with length 10, so the spare byte is not part of the contents.
        KelDataBufferConstruct(&b, t.size() + 1, KelMallocAllocatorGet());
        std::memcpy(KelDataBufferGetData(&b), t.data(), t.size());
        KelDataBufferSetLength(&b, t.size());
    }
    ~B() { KelDataBufferDestruct(&b); }
    KelDataBuffer b;
};

// A null pointer becomes the word "null", so an expected line can tell a value that was absent
// from one that was empty. Going by the stored length keeps embedded zero bytes.
std::string T(const KelString *s) { return s != nullptr ? std::string(KelStringGetCStr(s), s->length) : "null"; }
// The counterpart for buffers. The length bounds the copy because the bytes need not end in a
// zero.
std::string D(const KelDataBuffer *b) {
    return b != nullptr ? std::string(reinterpret_cast<const char *>(KelDataBufferGetDataConst(b)),
                                      KelDataBufferGetLength(b))
                        : "null";
}

// The owner: every callback becomes one line; commands are answered at once.
struct Owner {
    // Callbacks add lines on the socket-engine and timer threads while the test thread reads them,
    // so each access below takes this lock.
    std::mutex mutex;
    // Lines are appended and never removed, so an index taken from Size() before an action later
    // names the first line that action caused.
    std::vector<std::string> lines;
    void Add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Returns a copy, so the caller can index and sort it without holding the lock.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    }
    // Yields an empty string when nothing has come yet, as back() on an empty vector is undefined.
    std::string Last() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.empty() ? "" : lines.back();
    }
    // Recovers the owner from the client's userData, the last argument of the construct call. The
    // requestData of a notification is not looked at by these callbacks.
    static Owner *Of(void *u) { return static_cast<Owner *>(u); }
    // Always answers with the StartUpdates response, so just the StartUpdates entry goes through
    // here. The other commands call their own response function, because the tests compare the
    // kind of the answer with the kind of the command.
    static void Command(KelCsEmcpClient *c, void *u, KelCsEmcpRequest *r, const std::string &line) {
        // The line is recorded before the answer is sent: once the fake holds the response, the
        // owner's line is already there.
        Of(u)->Add(line);
        KelCsEmcpClientStartUpdatesResponse(c, r, 0);
    }
};

// The entries are matched to KelCsEmcpClientCallbacks by position. Keep them in the struct's
// order: LeaveConf and StopRing, for instance, have the same signature, so swapping them would
// compile and only show up as wrong lines.
const KelCsEmcpClientCallbacks kCallbacks = {
    [](KelCsEmcpClient *c, void *u, KelCsEmcpRequest *r) { Owner::Command(c, u, r, "StartUpdates"); },
    [](KelCsEmcpClient *c, void *u, KelCsEmcpRequest *r, const KelString *conf, const KelString *name,
       KelBool resume, const KelString *routerId, const KelString *routerAddress, const KelString *routerInfo,
       const KelDataBuffer *appInfo) {
        // The strings point into the received message and are valid during the call, so they are
        // turned into text here, not kept as pointers. Absent optional values come out as "null",
        // and resume as 1 or 0.
        Owner::Of(u)->Add("JoinConf " + T(conf) + " " + T(name) + " " + std::to_string(resume) + " " + T(routerId) +
                          " " + T(routerAddress) + " " + T(routerInfo) + " " + D(appInfo));
        KelCsEmcpClientJoinConfResponse(c, r, 0);
    },
    [](KelCsEmcpClient *c, void *u, KelCsEmcpRequest *r) {
        Owner::Of(u)->Add("LeaveConf");
        KelCsEmcpClientLeaveConfResponse(c, r, 0);
    },
    [](KelCsEmcpClient *c, void *u, KelCsEmcpRequest *r, const KelString *source, KelUint duration,
       const KelDataBuffer *info) {
        Owner::Of(u)->Add("StartRing " + T(source) + " " + std::to_string(duration) + " " + D(info));
        KelCsEmcpClientStartRingResponse(c, r, 0);
    },
    [](KelCsEmcpClient *c, void *u, KelCsEmcpRequest *r) {
        Owner::Of(u)->Add("StopRing");
        KelCsEmcpClientStopRingResponse(c, r, 0);
    },
    [](KelCsEmcpClient *c, void *u, KelCsEmcpRequest *r, const KelString *target, const KelDataBuffer *info) {
        Owner::Of(u)->Add("StartAlert " + T(target) + " " + D(info));
        KelCsEmcpClientStartAlertResponse(c, r, 0);
    },
    [](KelCsEmcpClient *c, void *u, KelCsEmcpRequest *r, KelCsEmcpParserStopAlertReasonType reason) {
        Owner::Of(u)->Add("StopAlert " + std::to_string(reason));
        KelCsEmcpClientStopAlertResponse(c, r, 0);
    },
    [](KelCsEmcpClient *c, void *u, KelCsEmcpRequest *r) {
        Owner::Of(u)->Add("EndpointStatus");
        // This answer describes the endpoint's state and has no result code. The tests compare its
        // kind, number and sender, so the state values are merely plausible: in a conference, no
        // router, ringing, not alerting.
        S conf("conf-9");
        KelCsEmcpClientEndpointStatusResponse(c, r, &conf.s, nullptr, true, 1, false, 0);
    },
    [](KelCsEmcpClient *c, void *u, KelCsEmcpRequest *r, const KelDataBuffer *msg) {
        Owner::Of(u)->Add("AppMsg " + D(msg));
        B result("done");
        KelCsEmcpClientAppMsgResponse(c, r, 0, &result.b);
    },
    [](KelCsEmcpClient *c, void *u, KelCsEmcpRequest *r, KelCsEmcpParserResetReasonType type) {
        Owner::Of(u)->Add("Reset " + std::to_string(type));
        KelCsEmcpClientResetResponse(c, r, 0);
    },
    [](KelCsEmcpClient *, void *u, void *, KelBool ack, KelCsEmcpParserRejectCodeType code, const KelString *version,
       const KelString *session, const KelString *participant) {
        // The acknowledged flag comes first, then the reject code, then the three identifiers.
        // Without an acknowledgement the strings are null, which gives "JoinAck 0 3 null null
        // null".
        Owner::Of(u)->Add("JoinAck " + std::to_string(ack) + " " + std::to_string(code) + " " + T(version) + " " +
                          T(session) + " " + T(participant));
    },
    [](KelCsEmcpClient *, void *u, void *, KelBool ack) { Owner::Of(u)->Add("ExitAck " + std::to_string(ack)); },
    [](KelCsEmcpClient *, void *u, void *, KelBool ack, KelCsEmcpParserHeartbeatStatusType status) {
        // A failed heartbeat still carries status 2, the value of kelCsEmcpHeartbeatOk. The flag
        // in front is therefore what separates the success "1 2" from the failure "0 2".
        Owner::Of(u)->Add("HeartbeatAck " + std::to_string(ack) + " " + std::to_string(status));
    },
    [](KelCsEmcpClient *, void *u, void *, KelBool ack, KelCsEmcpParserResultCodeType code) {
        Owner::Of(u)->Add("EndpointChangedAck " + std::to_string(ack) + " " + std::to_string(code));
    },
    [](KelCsEmcpClient *, void *u, void *, KelBool ack, KelCsEmcpParserResultCodeType code) {
        Owner::Of(u)->Add("AppEventAck " + std::to_string(ack) + " " + std::to_string(code));
    },
    [](KelCsEmcpClient *, void *u, void *, KelBool ack, const KelString *sender, const KelString *local) {
        // The client's local port differs from run to run, so a loopback address is shortened to
        // "local"; rfind with position 0 is a starts-with test. Any other address is printed in
        // full so that a mismatch shows what came.
        Owner::Of(u)->Add("ConnCheckAck " + std::to_string(ack) + " " + T(sender) + " " +
                          (local != nullptr && T(local).rfind("127.0.0.1:", 0) == 0 ? "local" : T(local)));
    },
    [](KelCsEmcpClient *, void *u, const KelString *ep, const KelString *sender, const KelString *local,
       KelBool accepted) {
        // Just the presence of the local address is recorded, since its port cannot be predicted.
        Owner::Of(u)->Add("Connect " + T(ep) + " " + T(sender) + " " + (local != nullptr ? "local" : "null") + " " +
                          std::to_string(accepted));
    },
};

// Holds one timer loop, one fake manager and one client, the latter two driven by the loop's timer
// manager. The flags record how far the setup came, so TearDown undoes exactly that much when an
// ASSERT stops it midway.
class EmcpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test clock is installed before anything is built, so timers start from 1000 s on it
        // and the 8 s acknowledgement time-out is reached by advancing it, not by waiting.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        ASSERT_TRUE(KelCsEmcpInitialize());
        initialized = true;
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "Emcp test loop", KelThreadGetPriorityMax(),
                                              KelMallocAllocatorGet()),
                  nullptr);
        loopBuilt = true;
        // Needs the loop's timer manager, so it can only be made once the loop stands.
        fake = std::make_unique<FakeManager>(Timers());
        ASSERT_TRUE(fake->Ok());
    }
    // Takes things down in reverse order: the client and the fake use the loop's timer manager and
    // must be gone before the loop is destructed.
    void TearDown() override {
        if (built) {
            KelCsEmcpClientDestruct(&client);
        }
        fake.reset();
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
        }
        if (initialized) {
            // The compatibility mode belongs to the library, not to a client. One test changes it,
            // and without this reset the tests after it would run in the older mode.
            KelCsEmcpSetCompatibilityMode(kelCsEmcpModeCurrent);
            KelCsEmcpUninitialize();
        }
        KelTimeSetTestClock_(false, 0);
    }
    KelTimerManager *Timers() { return KelSocketTimerLoopGetTimerManager(&loop); }
    // listenPort: also take the manager's connections in there.
    void Build(int listenPort = 0) {
        // A failed ASSERT in a helper returns from the helper alone, which is why callers wrap
        // this and Associate in ASSERT_NO_FATAL_FAILURE.
        S ep(kEp);
        // TLS is enabled for all clients built here, though these associations are plain: whether
        // one is secure is decided by how the manager's address is given, or by the connection
        // taken in.
        ASSERT_NE(KelCsEmcpClientConstruct(&client, nullptr, &ep.s, Timers(), 1, KelThreadGetPriorityMax(), nullptr,
                                           kelCsConnNoPrecedence, true, &kCallbacks, &owner),
                  nullptr);
        // Set only after the construct succeeded, so TearDown never destructs raw storage.
        built = true;
        // Port 0 means no listening: such a client reaches the manager only by the address it is
        // given.
        if (listenPort != 0) {
            const KelUint8 loopback[4] = {127, 0, 0, 1};
            KelSocketAddress where;
            ASSERT_NE(KelSocketAddressConstructV4FromOctets(&where, loopback, static_cast<KelUint16>(listenPort)),
                      nullptr);
            ASSERT_TRUE(KelCsEmcpClientAddListenAddress(&client, &where));
        }
        KelCsEmcpClientStart(&client);
    }
    // Built, addressed to the fake, associated by an acknowledged Join.
    void Associate() {
        // The fake listens first, so the first connection attempt has something to reach and the
        // contact need not wait out its 5 s reconnect interval.
        ASSERT_TRUE(fake->Listen());
        ASSERT_NO_FATAL_FAILURE(Build());
        S id(fake->Id()), address(fake->Address());
        ASSERT_TRUE(KelCsEmcpClientChangeKmAddress(&client, &id.s, &address.s));
        ASSERT_TRUE(Join());
        ASSERT_TRUE(WaitFor([&] { return owner.Size() == 1; }));
        // Reject code 3 is kelCsEmcpRejectOk; a zero here would be a rejection.
        ASSERT_EQ(owner.Last(), "JoinAck 1 3 fake-manager-1 session-1 participant-1");
    }
    // True means sent or queued; the outcome arrives later as a JoinAck line. Session id, location
    // tag and external address are left out to cover the optional arguments.
    bool Join() {
        S local("127.0.0.1:5000"), name("Desk");
        return KelCsEmcpClientJoin(&client, &owner, &local.s, nullptr, &name.s, nullptr, nullptr, 60);
    }
    // The next outcome or command line after n lines.
    std::string Next(size_t n) {
        if (!WaitFor([&] { return owner.Size() > n; })) {
            return "<none>";
        }
        return owner.Lines()[n];
    }

    static constexpr const char *kEp = "ep-1";
    KelSocketTimerLoop loop;
    bool loopBuilt = false;
    bool initialized = false;
    // Held by pointer so that it can be built after the loop and released before it.
    std::unique_ptr<FakeManager> fake;
    Owner owner;
    // Plain storage until Build has constructed it; built tells which.
    KelCsEmcpClient client;
    bool built = false;
};

TEST_F(EmcpClientTest, NotificationsAreNumberedFromZeroAndEachEndsOnce) {
    ASSERT_TRUE(fake->Listen());
    ASSERT_NO_FATAL_FAILURE(Build());
    // With neither an address nor a contact there is nowhere to queue the message, so the call
    // fails at once and no outcome follows.
    EXPECT_FALSE(Join()) << "no address, no contact";
    // The failed call must not leave a gap, as the first message sent below is expected to carry
    // number 0.
    EXPECT_EQ(client.requestNum, 0u) << "no number used";
    S id(fake->Id()), address(fake->Address());
    ASSERT_TRUE(KelCsEmcpClientChangeKmAddress(&client, &id.s, &address.s));
    ASSERT_TRUE(Join());
    // Sent without waiting for the Join's outcome: several requests may be pending together and
    // are paired with their answers by number.
    ASSERT_TRUE(KelCsEmcpClientConnCheck(&client, &owner));
    B event("event-data");
    ASSERT_TRUE(KelCsEmcpClientAppEvent(&client, &owner, &event.b));
    S conf("conf-1");
    ASSERT_TRUE(KelCsEmcpClientEndpointChanged(&client, &owner, &conf.s, nullptr, false, 0, true, 0));
    ASSERT_TRUE(KelCsEmcpClientExit(&client, &owner));
    ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, 5));
    const auto sent = fake->Of(kelCsEmcpTypeNotification);
    for (KelUint i = 0; i < 5; ++i) {
        EXPECT_EQ(sent[i].messageId, i);
        // The kinds follow the order of the calls above: Join 1, ConnCheck 6, AppEvent 5,
        // EndpointChanged 4, Exit 2. Number and kind are checked together, so a reordering would
        // show.
        EXPECT_EQ(sent[i].kind, i == 0 ? 1u : i == 1 ? 6u : i == 2 ? 5u : i == 3 ? 4u : 2u);
        EXPECT_EQ(sent[i].sender, kEp);
    }
    ASSERT_TRUE(WaitFor([&] { return owner.Size() == 5; }));
    std::vector<std::string> got = owner.Lines();
    // Sorted before comparing, so the test fixes which outcomes came and how often, not the order
    // in which the callbacks ran.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"AppEventAck 1 0", "ConnCheckAck 1 km local", "EndpointChangedAck 1 0",
                                             "ExitAck 1", "JoinAck 1 3 fake-manager-1 session-1 participant-1"}));
    // Well past the 8 s limit: a request still pending after its answer would time out now and add
    // a sixth line.
    KelTimeAdvanceTestClock_(KelTimeSecs(20));
    EXPECT_EQ(owner.Size(), 5u) << "answered requests never time out";
}

// Every way a Heartbeat ends, one after the other on one association.
TEST_F(EmcpClientTest, HeartbeatOutcomes) {
    ASSERT_NO_FATAL_FAILURE(Associate());
    // Opened before the cases run, because the checks at the end also read what the wrong-kind
    // case logged.
    keltest::LogCapture log("info@KelCsEmcp");
    struct Case {
        // How the fake replies to this heartbeat.
        FakeManager::Answer answer;
        // Goes into a genuine acknowledgement; in the failure cases it does not reach the owner,
        // who gets the default 2.
        KelCsEmcpParserHeartbeatStatusType status;
        const char *outcome;
    } const cases[] = {
        {FakeManager::Answer::Ack, 2, "HeartbeatAck 1 2"},
        {FakeManager::Answer::Ack, 0, "HeartbeatAck 1 0"},         // Rejoin
        {FakeManager::Answer::Ack, 1, "HeartbeatAck 1 1"},         // NotAuthorized
        {FakeManager::Answer::Error, 2, "HeartbeatAck 0 2"},       // a message error in its place
        {FakeManager::Answer::WrongKind, 2, "HeartbeatAck 0 2"},   // an Exit acknowledgement
        {FakeManager::Answer::Silence, 2, "HeartbeatAck 0 2"},     // 8 s without an answer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome);
        // 3 is kelCsEmcpRequestHeartbeat. Answer and status are set before the heartbeat goes out,
        // since the fake may reply immediately.
        fake->SetAnswer(3, c.answer);
        fake->heartbeatStatus = c.status;
        const size_t before = owner.Size();
        ASSERT_TRUE(KelCsEmcpClientHeartbeat(&client, &owner));
        if (c.answer == FakeManager::Answer::Silence) {
            // Counts the Join, the cases already run and this one: for the sixth case 1 + 5 + 1 =
            // 7. Waiting until the fake has the message makes sure the request is pending before
            // the clock moves.
            ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, 1 + (&c - cases) + 1));
            // Times are in nanoseconds, so this stops one nanosecond short of the limit. Nothing
            // may have ended yet; the single step after it completes the 8 s and brings the
            // failure.
            KelTimeAdvanceTestClock_(KelTimeSecs(8) - 1);
            EXPECT_EQ(owner.Size(), before);
            KelTimeAdvanceTestClock_(1);
        }
        EXPECT_EQ(Next(before), c.outcome);
    }
    // The silent one's answer, late: logged as spurious, no second outcome.
    const KelUint late = fake->Of(kelCsEmcpTypeNotification).back().messageId;
    const size_t before = owner.Size();
    // Acknowledges a number whose request has already ended by time-out, so the client finds
    // nothing pending under it.
    fake->SendTo(kEp, [&](KelString *o, KelUint, const KelString *id) {
        return KelCsEmcpHeartbeatAcknowledgementConstruct(o, late, id, 2);
    });
    // The log line is the sign that the late answer has been handled. Comparing the number of
    // lines before it appears would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return !log.Find("EmcpClient ep-1: spurious acknowledgement").empty(); }));
    EXPECT_EQ(owner.Size(), before);
    EXPECT_EQ(log.Find("EmcpClient ep-1: Ack mismatch. Expected a Heartbeat Ack, got a Exit Ack").size(), 1u);
}

TEST_F(EmcpClientTest, JoinCarriesTheRejectCodeAndIdsOfTheAcknowledgement) {
    ASSERT_NO_FATAL_FAILURE(Associate());
    // Code 3 is left out because Associate has covered it. The flag stays 1 throughout: a rejected
    // Join is still an acknowledged one, so an owner has to read the code as well.
    for (KelCsEmcpParserRejectCodeType code : {0u, 1u, 2u, 4u, 5u}) {
        fake->joinReject = code;
        const size_t before = owner.Size();
        ASSERT_TRUE(Join());
        EXPECT_EQ(Next(before), "JoinAck 1 " + std::to_string(code) + " fake-manager-1 session-1 participant-1");
    }
    // Request type 1 is Join, here answered by a message error. The outcome then carries flag 0
    // with code 3, the value that otherwise means accepted, so the flag has to be read before the
    // code.
    fake->SetAnswer(1, FakeManager::Answer::Error, 6);
    const size_t before = owner.Size();
    ASSERT_TRUE(Join());
    EXPECT_EQ(Next(before), "JoinAck 0 3 null null null") << "the defaults of a positive answer";
}

// The manager's commands reach the owner; its answers go back with the
// command's number. What the manager may not send is refused.
TEST_F(EmcpClientTest, CommandsAndWhatTheManagerMayNotSend) {
    ASSERT_NO_FATAL_FAILURE(Associate());
    using Build = std::function<KelString *(KelString *, KelUint, const KelString *)>;
    // Captured by reference in the table below, so these must live as long as the cases are used.
    // The last use is the closing StartUpdates.
    S conf("conf-1"), name("Room"), router("r-1"), raddr("10.0.0.1:9000"), source("alice"), ep(kEp), other("ep-2");
    B info("info");
    struct Case {
        // The fake passes in the message number and its own id, so the builder adds just the
        // command's contents.
        Build build;
        std::string line;  // the owner's line, empty: none
        // The response must have the same kind as the command, from 1 for Connect to 11 for Reset.
        KelUint responseKind;
    };
    const Case cases[] = {
        {[](KelString *o, KelUint n, const KelString *id) { return KelCsEmcpStartUpdatesCommandConstruct(o, n, id); },
         "StartUpdates", 2},
        {[&](KelString *o, KelUint n, const KelString *id) {
             // Covers an absent optional value next to present ones: the router info is null and
             // must reach the owner as null, not as an empty string.
             return KelCsEmcpJoinConfCommandConstruct(o, n, id, &conf.s, &name.s, true, &router.s, &raddr.s, nullptr,
                                                      &info.b);
         },
         "JoinConf conf-1 Room 1 r-1 10.0.0.1:9000 null info", 3},
        {[](KelString *o, KelUint n, const KelString *id) { return KelCsEmcpLeaveConfCommandConstruct(o, n, id); },
         "LeaveConf", 4},
        {[&](KelString *o, KelUint n, const KelString *id) {
             return KelCsEmcpStartRingCommandConstruct(o, n, id, &source.s, 30, nullptr);
         },
         "StartRing alice 30 null", 5},
        {[](KelString *o, KelUint n, const KelString *id) { return KelCsEmcpStopRingCommandConstruct(o, n, id); },
         "StopRing", 6},
        {[&](KelString *o, KelUint n, const KelString *id) {
             return KelCsEmcpStartAlertCommandConstruct(o, n, id, &source.s, &info.b);
         },
         "StartAlert alice info", 7},
        {[](KelString *o, KelUint n, const KelString *id) { return KelCsEmcpStopAlertCommandConstruct(o, n, id, 1); },
         "StopAlert 1", 8},
        {[](KelString *o, KelUint n, const KelString *id) {
             return KelCsEmcpEndpointStatusCommandConstruct(o, n, id);
         },
         "EndpointStatus", 9},
        {[&](KelString *o, KelUint n, const KelString *id) { return KelCsEmcpAppMsgCommandConstruct(o, n, id, &info.b); },
         "AppMsg info", 10},
        {[](KelString *o, KelUint n, const KelString *id) { return KelCsEmcpResetCommandConstruct(o, n, id, 2); },
         "Reset 2", 11},
        // Connect naming this endpoint on its own association: accepted, no callback.
        {[&](KelString *o, KelUint n, const KelString *id) { return KelCsEmcpConnectCommandConstruct(o, n, id, &ep.s); },
         "", 1},
        // Naming another: refused, reported.
        {[&](KelString *o, KelUint n, const KelString *id) {
             return KelCsEmcpConnectCommandConstruct(o, n, id, &other.s);
         },
         "Connect ep-2 km local 0", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const size_t lines = owner.Size();
        // Taken before sending, so the wait below is for this command's own response and not an
        // earlier one.
        const size_t responses = fake->Of(kelCsEmcpTypeResponse).size();
        const KelUint number = fake->SendTo(kEp, c.build);
        ASSERT_NE(number, 0u);
        ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeResponse, responses + 1));
        const auto r = fake->Of(kelCsEmcpTypeResponse).back();
        // The response repeats the command's number, which is what lets the manager pair the two.
        EXPECT_EQ(r.messageId, number);
        EXPECT_EQ(r.kind, c.responseKind);
        EXPECT_EQ(r.sender, kEp);
        if (!c.line.empty()) {
            EXPECT_EQ(Next(lines), c.line);
        } else {
            // The response has already arrived, so a callback made on the way to it would have
            // left its line by now.
            EXPECT_EQ(owner.Size(), lines);
        }
    }
    // The two Connect cases in table order: index 0 named this endpoint and was accepted, index 1
    // named another and was refused.
    const auto connects = fake->Of(kelCsEmcpTypeResponse, 1);
    EXPECT_NE(connects[0].text.find("<ConnectOk>true</ConnectOk>"), std::string::npos) << connects[0].text;
    EXPECT_NE(connects[1].text.find("<ConnectOk>false</ConnectOk>"), std::string::npos) << connects[1].text;

    // Refusals, each a message error with the refused number.
    struct Refusal {
        std::string text;
        // The kind of message error expected back.
        KelUint error;
    };
    const std::string ns = "xmlns:KelCsEmcpParser=\"http://talvo.example.net/ns/KelCsEmcpParser.xsd\"";
    // Builds the message text by hand, because the construct functions used above offer no way to
    // choose the version or an unknown element.
    const auto doc = [&](const std::string &version, KelUint id, const std::string &body) {
        return "<KelCsEmcpParser:EmcpMessage " + ns + "><Version>" + version + "</Version><SenderId>km</SenderId>" +
               "<MessageId>" + std::to_string(id) + "</MessageId>" + body + "</KelCsEmcpParser:EmcpMessage>";
    };
    // Each text is wrong in one respect: a kind that goes from endpoint to manager, an old
    // version, an element that is no command. The numbers have three digits because the check
    // below cuts out exactly three.
    const Refusal refusals[] = {
        {doc("1.6.2", 501, "<Notification><Heartbeat/></Notification>"), 3},      // NotificationUnexpected
        {doc("1.5", 502, "<Command><StartUpdates/></Command>"), 6},               // BadVersion
        {doc("1.6.2", 503, "<Command><Dance>x</Dance></Command>"), 7},            // BadMessage: unknown kind
    };
    for (const Refusal &r : refusals) {
        const size_t errors = fake->Of(kelCsEmcpTypeError).size();
        ASSERT_TRUE(fake->SendRaw(kEp, r.text));
        ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeError, errors + 1)) << r.text;
        const auto e = fake->Of(kelCsEmcpTypeError).back();
        EXPECT_EQ(e.kind, r.error) << r.text;
        // Reads the number back out of the sent text: 11 is the length of "<MessageId>", and 3 the
        // digits after it. For the first text that gives "501".
        EXPECT_EQ(std::to_string(e.messageId), r.text.substr(r.text.find("<MessageId>") + 11, 3));
    }
    // Dropped without an answer: a response, an old acknowledgement version,
    // a spurious message error, text that does not parse. A command after
    // them still gets its answer, and is the only new message.
    const size_t before = fake->Count();
    ASSERT_TRUE(fake->SendRaw(kEp, doc("1.6.2", 513, "<Response><StopRing/></Response>")));
    ASSERT_TRUE(fake->SendRaw(kEp, doc("1.5", 504, "<Acknowledgement><Exit/></Acknowledgement>")));
    ASSERT_TRUE(fake->SendRaw(kEp, doc("1.6.2", 505, "<MessageError>BadMessage</MessageError>")));
    ASSERT_TRUE(fake->SendRaw(kEp, "<not emcp"));
    // Serves as an end marker. It follows the four texts on the same connection, so its response
    // shows that they have been dealt with, and a reply to one of them would count as an extra
    // message.
    fake->SendTo(kEp, cases[0].build);
    ASSERT_TRUE(WaitFor([&] { return fake->Count() == before + 1; }));
    // With one new message in total, its type tells the marker's response from a message error to
    // a dropped text.
    EXPECT_EQ(fake->Received().back().type, kelCsEmcpTypeResponse);
}

// The manager's own connection in: the endpoint listens and has no address.
TEST_F(EmcpClientTest, ConnectOnANewConnection) {
    // Started without Listen, because here the fake makes the connection and the endpoint accepts
    // it.
    ASSERT_TRUE(fake->Start());
    const int port = FakeManager::FreePort();
    ASSERT_NO_FATAL_FAILURE(Build(port));
    const std::string at = "127.0.0.1:" + std::to_string(port);
    const auto lastError = [&] { return fake->Of(kelCsEmcpTypeError).back().kind; };
    // Naming another endpoint: refused, reported, nothing kept.
    ASSERT_NE(fake->ConnectTo(at, "ep-2", "c1"), 0u);
    // The third argument narrows the count to kind 1, the Connect response.
    ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeResponse, 1, 1));
    EXPECT_NE(fake->Of(kelCsEmcpTypeResponse).back().text.find("<ConnectOk>false"), std::string::npos);
    EXPECT_EQ(Next(0), "Connect ep-2 km local 0");
    // The refused Connect leaves no contact behind, so the command sent next comes from a sender
    // the client does not know.
    EXPECT_EQ(client.managerContact, nullptr);
    // Any other command from a sender without a contact.
    ASSERT_NE(fake->SendTo(kEp, [](KelString *o, KelUint n, const KelString *id) {
        return KelCsEmcpStartUpdatesCommandConstruct(o, n, id);
    }), 0u);
    ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeError, 1));
    EXPECT_EQ(lastError(), 8u) << "ConnectExpected";
    // Naming this endpoint: the connection becomes the manager's contact.
    ASSERT_NE(fake->ConnectTo(at, kEp, "c2"), 0u);
    ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeResponse, 2, 1));
    EXPECT_NE(fake->Of(kelCsEmcpTypeResponse).back().text.find("<ConnectOk>true"), std::string::npos);
    EXPECT_EQ(Next(1), "Connect ep-1 km local 1");
    // Whether an adopted association is secure follows the connection that came in, and this one
    // is plain.
    EXPECT_FALSE(KelCsEmcpClientIsSecure(&client));
    ASSERT_NE(fake->SendTo(kEp, [](KelString *o, KelUint n, const KelString *id) {
        return KelCsEmcpStopRingCommandConstruct(o, n, id);
    }), 0u);
    EXPECT_EQ(Next(2), "StopRing");
    ASSERT_TRUE(KelCsEmcpClientHeartbeat(&client, &owner)) << "notifications go through the adopted connection";
    EXPECT_EQ(Next(3), "HeartbeatAck 1 2");
    // With an address set, no connection is taken in.
    KelCsEmcpClientDisconnectKm(&client);
    // The address is recorded but no notification is sent to it. Its id equals that of the second
    // fake, so the refusal cannot be blamed on an unfamiliar manager.
    S id("km2"), address("127.0.0.1:1");
    ASSERT_TRUE(KelCsEmcpClientChangeKmAddress(&client, &id.s, &address.s));
    FakeManager second(Timers(), "km2");
    ASSERT_TRUE(second.Start());
    ASSERT_NE(second.ConnectTo(at, kEp, "c3"), 0u);
    ASSERT_TRUE(second.WaitCount(kelCsEmcpTypeError, 1));
    EXPECT_EQ(second.Of(kelCsEmcpTypeError).back().kind, 5u) << "BadConnection";
}

// A dropped association ends its pending requests without outcomes.
TEST_F(EmcpClientTest, DisconnectKmEndsPendingRequestsSilently) {
    ASSERT_NO_FATAL_FAILURE(Associate());
    // Keeps the heartbeat unanswered, so there is a pending request to drop.
    fake->SetAnswer(3, FakeManager::Answer::Silence);
    ASSERT_TRUE(KelCsEmcpClientHeartbeat(&client, &owner));
    // The Join and the heartbeat: the request has really gone out before the association is
    // dropped.
    ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, 2));
    KelCsEmcpClientDisconnectKm(&client);
    // Past the 8 s limit: had the request survived the disconnect, its time-out would now bring
    // "HeartbeatAck 0 2".
    KelTimeAdvanceTestClock_(KelTimeSecs(9));
    // The next number to be given out. The Join took 0 and the heartbeat 1, so this is 2, and the
    // new contact must go on from there rather than begin at 0.
    const KelUint used = client.requestNum;
    // The next notification makes a fresh contact, numbers running on.
    fake->SetAnswer(3, FakeManager::Answer::Ack);
    ASSERT_TRUE(KelCsEmcpClientHeartbeat(&client, &owner));
    EXPECT_EQ(Next(1), "HeartbeatAck 1 2");
    EXPECT_EQ(owner.Size(), 2u);
    EXPECT_EQ(fake->Of(kelCsEmcpTypeNotification).back().messageId, used);
}

TEST_F(EmcpClientTest, AddressesAndHostNames) {
    ASSERT_NO_FATAL_FAILURE(Build());
    struct Case {
        // Decides whether a missing manager id is accepted: refused in modes 0 and 214, replaced
        // by a default id in 204.
        KelUint mode;
        const char *id;  // null: none
        // An empty address is a valid call that clears the stored one, so the result is true and
        // hasAddress becomes false.
        const char *address;
        bool secure;
        bool result;
        const char *managerId;  // null: no address kept
        // Kept for secure addresses only, as the name to check the certificate against. The port
        // is cut off and IPv6 brackets stay: "[::1]:443" gives "[::1]", and ":443" gives an empty
        // name.
        const char *hostName;
    } const cases[] = {
        {0, nullptr, "127.0.0.1:5", false, false, nullptr, ""},
        {214, nullptr, "127.0.0.1:5", false, false, nullptr, ""},
        {204, nullptr, "127.0.0.1:5", false, true, "TalvoManager", ""},
        {0, "km", "", false, true, nullptr, ""},
        {0, "km", "[::1]:443", true, true, "km", "[::1]"},
        {0, "km", "manager.example:443", true, true, "km", "manager.example"},
        {0, "km", "manager.example", true, true, "km", "manager.example"},
        {0, "km", ":443", true, true, "km", ""},
        {0, "km", "manager.example:443", false, true, "km", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_TRUE(KelCsEmcpSetCompatibilityMode(c.mode));
        S address(c.address);
        S id(c.id != nullptr ? c.id : "");
        // An absent id has to be a null pointer. An S holding "" would be an empty id, which is a
        // different input.
        const KelString *idp = c.id != nullptr ? &id.s : nullptr;
        const KelBool got = c.secure ? KelCsEmcpClientChangeKmAddressSecure(&client, idp, &address.s, nullptr,
                                                                            nullptr, nullptr, nullptr)
                                     : KelCsEmcpClientChangeKmAddress(&client, idp, &address.s);
        EXPECT_EQ(got, c.result);
        if (!c.result) {
            // For a refused call the return value is all that is checked; the fields are compared
            // after accepted ones.
            continue;
        }
        EXPECT_EQ(client.hasAddress, c.managerId != nullptr);
        if (c.managerId != nullptr) {
            EXPECT_EQ(T(&client.managerId), c.managerId);
        }
        EXPECT_EQ(T(&client.managerHostName), c.hostName);
        EXPECT_EQ(KelCsEmcpClientIsSecure(&client), c.secure && c.address[0] != '\0');
    }
    // The last case left an address set, so the refusal of ConnCheck comes from the mode and not
    // from having nowhere to send.
    ASSERT_TRUE(KelCsEmcpSetCompatibilityMode(kelCsEmcpMode204));
    EXPECT_FALSE(KelCsEmcpClientConnCheck(&client, &owner)) << "older managers have no ConnCheck";
}

// TLS to the manager: the certificate's chain and the manager's host name
// are checked once per connection; only verifyManager off skips the check.
TEST_F(EmcpClientTest, TheManagersCertificate) {
    keltest::TestCertificates certs;
    std::string why;
    // Certificates may not be obtainable on the machine running the tests; that skips the test
    // with the reason and does not fail it.
    if (!certs.Make(&why)) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char *name;
        // The certificate the fake presents.
        const char *leaf;
        // The host part of the address given to the client, and so the name the certificate must
        // match.
        const char *host;
        // Whether the client gets the test authority as its list of trusted ones.
        bool withCa;
        bool verify;
        bool acknowledged;
        bool handshakeFails;  // the transport refuses the manager before any message
    } const cases[] = {
        {"valid", "localhost", "localhost", true, true, true, false},
        {"wrong host", "wrong", "localhost", true, true, false, true},
        {"unknown authority", "localhost", "localhost", false, true, false, false},
        // The connection layer checks the host name of every TLS connection.
        {"wrong host, no list", "wrong", "localhost", false, true, false, true},
        {"self-signed", "selfsigned", "localhost", false, true, false, false},
        {"check off", "selfsigned", "localhost", false, false, true, false},
    };
    // A case has its own fake, client, owner and log capture, so the counts of messages and log
    // lines start at zero. The fixture's client is not built here.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keltest::LogCapture log("info@KelCsEmcp");
        FakeManager km(Timers());
        ASSERT_TRUE(km.Listen(certs.Cert(c.leaf), certs.Key()));
        S ep(kEp), id(km.Id()), address(km.Address(c.host)), ca(certs.Ca());
        KelCsEmcpClient secure;
        Owner seen;
        ASSERT_NE(KelCsEmcpClientConstruct(&secure, nullptr, &ep.s, Timers(), 1, KelThreadGetPriorityMax(), nullptr,
                                           kelCsConnNoPrecedence, true, &kCallbacks, &seen),
                  nullptr);
        // Destructs the client also when an ASSERT leaves the loop body early. Declared after the
        // owner and the fake, it runs before they are destroyed, so no callback can reach an owner
        // that is gone.
        struct Destruct {
            KelCsEmcpClient *c;
            ~Destruct() { KelCsEmcpClientDestruct(c); }
        } const destruct{&secure};
        KelCsEmcpClientStart(&secure);
        // Has to be written before the TLS address is recorded in the next call.
        secure.verifyManager = c.verify;
        ASSERT_TRUE(KelCsEmcpClientChangeKmAddressSecure(&secure, &id.s, &address.s, c.withCa ? &ca.s : nullptr,
                                                         nullptr, nullptr, nullptr));
        EXPECT_TRUE(KelCsEmcpClientIsSecure(&secure));
        // Twice on one connection (the check runs once); once when the
        // handshake fails, as the contact then waits for its next attempt.
        for (int i = 0; i < (c.handshakeFails ? 1 : 2); ++i) {
            const size_t before = seen.Size();
            const bool sent = KelCsEmcpClientHeartbeat(&secure, &seen);
            if (c.handshakeFails) {
                // Refused before any message: the request ends by its
                // time-out, or is refused at once when the refusal already
                // closed the connection.
                if (sent) {
                    // The whole acknowledgement limit at once, as no answer can come over a
                    // connection whose handshake failed.
                    KelTimeAdvanceTestClock_(KelTimeSecs(8));
                    ASSERT_TRUE(WaitFor([&] { return seen.Size() > before; }));
                    EXPECT_EQ(seen.Lines()[before], "HeartbeatAck 0 2");
                }
                continue;
            }
            ASSERT_TRUE(sent);
            // An answer the check refuses ends at once.
            ASSERT_TRUE(km.WaitCount(kelCsEmcpTypeNotification, static_cast<size_t>(i + 1)));
            ASSERT_TRUE(WaitFor([&] { return seen.Size() > before; }));
            // The clock has not moved, so a failure here comes from the refused certificate and
            // not from the time-out.
            EXPECT_EQ(seen.Lines()[before], c.acknowledged ? "HeartbeatAck 1 2" : "HeartbeatAck 0 2");
        }
        if (c.handshakeFails) {
            // The failed handshake let no message through to the manager.
            EXPECT_EQ(km.Count(), 0u);
        }
        if (c.acknowledged) {
            const char *once = c.verify ? "EmcpClient ep-1: VerifyKm - TalvoManager certificate verified."
                                        : "EmcpClient ep-1: VerifyKm skipped - certificate check is off";
            // Two heartbeats were acknowledged on this connection, yet the line appears once: the
            // result of the check, or the warning that it is off, is remembered per connection.
            EXPECT_EQ(log.Find(once).size(), 1u) << "once per connection";
        }
    }
}

}  // namespace
