// Two SCIP stacks back to back on one socket/timer loop over loopback TCP
// and UDP: sessions set up, updated, shown, messaged, refreshed and ended,
// incoming sessions refused with each code, and the refresher driven by the
// test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Scel/KelScelTranslation.h"
#include "Kel/Scip/PlugIn/KelScipSessionDialog.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/KelUdpTransport.h"

namespace {

KelAllocator *A() { return KelMallocAllocatorGet(); }

// A session handler that records every event as text and can be told how
// to answer an incoming session.
struct Recorder {
    KelSessionHandler base;
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<int> count{0};
    KelInt initiatedResult = 0;
    bool acceptInInitiated = false;
    std::atomic<KelSession *> incoming{nullptr};  // the latest incoming session
    std::vector<KelSession *> older;                // the ones before it

    static Recorder *Of(KelSessionHandler *h) { return reinterpret_cast<Recorder *>(h); }
    void Add(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
        ++count;
    }
    bool Has(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string &x : events) {
            if (x == e) {
                return true;
            }
        }
        return false;
    }
    // Loopback answers come within milliseconds; ten seconds means lost.
    bool WaitFor(const std::string &e) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Has(e)) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "no \"" << e << "\" among: " << ::testing::PrintToString(Events());
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    static KelInt Initiated(KelSessionHandler *h, KelSession *s, KelBool focus, const KelVector_KelString *confs) {
        Recorder *r = Of(h);
        std::string e = std::string("initiated focus=") + (focus ? "1" : "0");
        for (const KelString *c = confs->begin; c != confs->end; ++c) {
            e += std::string(" ") + KelStringGetCStr(c);
        }
        if (r->initiatedResult == 0) {
            KelSessionAddReference(s);
            if (KelSession *older = r->incoming.exchange(s)) {
                std::lock_guard<std::mutex> lock(r->mutex);
                r->older.push_back(older);
            }
            if (r->acceptInInitiated) {
                EXPECT_TRUE(KelSessionAccept(s));
            }
        }
        r->Add(e);
        return r->initiatedResult;
    }
    static void Accepted(KelSessionHandler *h, KelSession *) { Of(h)->Add("accepted"); }
    static void Terminated(KelSessionHandler *h, KelSession *, KelSessionTerminateReason reason) {
        Of(h)->Add(std::string("terminated ") + KelSessionTerminateReasonStr[reason]);
    }
    static void TerminateCompleted(KelSessionHandler *h, KelSession *) { Of(h)->Add("terminate completed"); }
    static void RemoteUpdated(KelSessionHandler *h, KelSession *, KelBool offer) {
        Of(h)->Add(std::string("remote updated offer=") + (offer ? "1" : "0"));
    }
    static void LocalUpdateAccepted(KelSessionHandler *h, KelSession *, KelBool accepted) {
        Of(h)->Add(std::string("local update accepted=") + (accepted ? "1" : "0"));
    }
    static KelInt Show(KelSessionHandler *h, KelSession *, KelUint id, const KelShowParameters *) {
        Of(h)->Add("show " + std::to_string(id));
        return 0;
    }
    static KelInt Hide(KelSessionHandler *h, KelSession *, KelUint id) {
        Of(h)->Add("hide " + std::to_string(id));
        return 0;
    }
    static KelBool Message(KelSessionHandler *h, KelSession *, const char *protocol, const char *content, KelSizeT) {
        Of(h)->Add(std::string("message ") + protocol + " " + content);
        return true;
    }
    static constexpr KelSessionHandlerPlugIn kPlugIn = {Initiated, Accepted,            Terminated,
                                                        TerminateCompleted, RemoteUpdated, LocalUpdateAccepted,
                                                        Show,      Hide,                Message};
    Recorder() { KelSessionHandlerConstructBase(&base, &kPlugIn); }
    ~Recorder() {
        if (KelSession *s = incoming.load()) {
            KelSessionStop(s);
            KelSessionRemoveReference(s);
        }
    }
};

// Capabilities with one audio connection of the given bandwidth.
struct Caps {
    KelSessionCapabilities caps;
    explicit Caps(KelUint bandwidth) {
        KelSessionCapabilitiesConstructDefault(&caps, A());
        KelConnection c;
        KelConnectionConstruct(&c, 1, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF, A());
        KelMedia m;
        KelMediaConstruct(&m, 0, "PCMU", A());
        KelMediaSetClockRate(&m, 8000);
        KelVector_KelMedia media;
        KelVectorConstructDefault(&media, A());
        KelVectorPushBack(&media, &m);
        KelConnectionSetMedia(&c, &media);
        KelVectorDestruct(&media);
        KelMediaDestruct(&m);
        KelVectorPushBack(&caps.connections, &c);
        caps.hasConnections = true;
        KelConnectionDestruct(&c);
        KelSessionCapabilitiesSetBandwidth(&caps, bandwidth);
    }
    ~Caps() { KelSessionCapabilitiesDestruct(&caps); }
};

KelUint RemoteBandwidth(KelSession *s) {
    KelSessionCapabilities caps;
    KelSessionCapabilitiesConstructDefault(&caps, A());
    KelUint bandwidth = KelSessionGetRemoteCapabilities(s, &caps) ? KelSessionCapabilitiesGetBandwidth(&caps) : 0;
    KelSessionCapabilitiesDestruct(&caps);
    return bandwidth;
}

size_t DialogCount(KelScipSignalingStack *s) {
    KelMutexLocker lock(&s->mutex);
    return KelUnorderedSize(&s->dialogs);
}

class KelScipSessionTest : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelScipPlugInInitialize());
        log = std::make_unique<keltest::LogCapture>("info@KelScipSignaling,info@KelScipSessionDialog,error@KelScelTranslation");
        if (testClock) {
            KelTimeSetTestClock_(true, KelTimeSecs(1000));
        }
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "SCIP test loop", KelThreadGetPriorityMax(), A()), nullptr);
        loopBuilt = true;
        ASSERT_NE(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), A()), nullptr);
        tcpBuilt = true;
        ASSERT_NE(KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), A()), nullptr);
        udpBuilt = true;
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp));
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp));
        Build(&a, "a");
        Build(&b, "b");
        KelSignalingStack *bs = KelScipSignalingStackGetSignalingStack(&b);
        bs->plugIn->setSessionHandler(bs, &callee.base, nullptr);
    }
    void TearDown() override {
        if (session != nullptr) {
            KelSessionStop(session);
            KelSessionRemoveReference(session);
        }
        if (loopBuilt) {
            KelSocketTimerLoopStop(&loop);
        }
        if (KelSession *s = callee.incoming.exchange(nullptr)) {
            KelSessionStop(s);
            KelSessionRemoveReference(s);
        }
        for (KelSession *s : callee.older) {
            KelSessionStop(s);
            KelSessionRemoveReference(s);
        }
        callee.older.clear();
        for (KelScipSignalingStack *s : built) {
            KelScipSignalingStackDestruct(s);
        }
        DestroyPeers();
        if (tcpBuilt) {
            KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp));
            KelTcpTransportDestruct(&tcp);
        }
        if (udpBuilt) {
            KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp));
            KelUdpTransportDestruct(&udp);
        }
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
        }
        if (testClock) {
            KelTimeSetTestClock_(false, 0);
        }
        log.reset();
        KelScipPlugInUninitialize();
    }

    // Further peers a test built on the loop: after the loop stopped, before
    // the transports go.
    virtual void DestroyPeers() {}

    KelTransport *Transport() {
        return std::string(GetParam()) == "TCP" ? KelTcpTransportGetTransport(&tcp) : KelUdpTransportGetTransport(&udp);
    }
    void Build(KelScipSignalingStack *s, const char *user) {
        ASSERT_NE(KelScipSignalingStackConstruct(s, KelSocketTimerLoopGetTimerManager(&loop), A()), nullptr);
        built.push_back(s);
        KelUri uri;
        ASSERT_NE(KelUriConstructScip(&uri, user, "127.0.0.1", 0, GetParam(), A()), nullptr);
        KelSocketAddress sa;
        KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
        KelTransportAddress address;
        KelTransportAddressConstructFromSocketAddress(&address, Transport(), &sa);
        ASSERT_TRUE(KelScipSignalingStackAddListener(s, &uri, &address));
        KelTransportAddressDestruct(&address);
        KelUriDestruct(&uri);
        ASSERT_TRUE(KelScipSignalingStackStart(s));
    }
    // A session from a to b, with the caller's recorder as handler.
    KelSession *Connect(const char *user = "b") {
        KelTransportAddress address;
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&b, 0, &address));
        KelUri uri;
        KelUriConstructScip(&uri, user, "127.0.0.1", KelTransportAddressGetAddress(&address)->port, GetParam(), A());
        KelSignalingStack *as = KelScipSignalingStackGetSignalingStack(&a);
        KelSession *s = as->plugIn->createSession(as, &uri, nullptr, &caller.base);
        KelUriDestruct(&uri);
        KelTransportAddressDestruct(&address);
        return s;
    }
    // Offer, answer and accept: both sides active.
    void SetUpCall() {
        session = Connect();
        ASSERT_NE(session, nullptr);
        Caps offer(1000);
        KelSessionSetLocalCapabilities(session, &offer.caps);
        ASSERT_TRUE(KelSessionInitiate(session, nullptr));
        ASSERT_TRUE(callee.WaitFor("initiated focus=0"));
        KelSession *in = callee.incoming.load();
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(RemoteBandwidth(in), 1000u);
        Caps answer(2000);
        KelSessionSetLocalCapabilities(in, &answer.caps);
        ASSERT_TRUE(caller.WaitFor("remote updated offer=0"));
        EXPECT_EQ(RemoteBandwidth(session), 2000u);
        ASSERT_TRUE(KelSessionAccept(in));
        ASSERT_TRUE(caller.WaitFor("accepted"));
    }

    bool testClock = false;
    std::unique_ptr<keltest::LogCapture> log;
    KelSocketTimerLoop loop{};
    bool loopBuilt = false;
    KelTcpTransport tcp{};
    bool tcpBuilt = false;
    KelUdpTransport udp{};
    bool udpBuilt = false;
    std::vector<KelScipSignalingStack *> built;
    KelScipSignalingStack a{}, b{};
    Recorder caller, callee;
    KelSession *session = nullptr;
};

TEST_P(KelScipSessionTest, CallIsSetUpUpdatedAndEnded) {
    SetUpCall();
    KelSession *in = callee.incoming.load();
    // Show and hide of the peer's sources, and a generic message with its
    // delivery report.
    KelShowParameters params;
    KelShowParametersConstruct(&params);
    ASSERT_TRUE(KelSessionShowSource(session, 7, &params));
    ASSERT_TRUE(callee.WaitFor("show 7"));
    ASSERT_TRUE(KelSessionHideSource(session, 7));
    ASSERT_TRUE(callee.WaitFor("hide 7"));
    std::atomic<int> delivered{-1};
    ASSERT_TRUE(KelSessionSendMessageEx(
        session, "chat", "<note>hi &amp; bye</note>", 0,
        [](KelSession *, KelVoidPtr d, KelBool ok) { static_cast<std::atomic<int> *>(d)->store(ok ? 1 : 0); },
        &delivered));
    ASSERT_TRUE(callee.WaitFor("message chat <note>hi &amp; bye</note>"));
    ASSERT_TRUE(keltest::WaitFor([&] { return delivered.load() == 1; }));
    // A re-offer from the caller, answered and accepted by the callee.
    Caps reoffer(3000);
    KelSessionSetLocalCapabilities(session, &reoffer.caps);
    ASSERT_TRUE(callee.WaitFor("remote updated offer=1"));
    EXPECT_EQ(RemoteBandwidth(in), 3000u);
    Caps reanswer(4000);
    KelSessionSetLocalCapabilities(in, &reanswer.caps);
    ASSERT_TRUE(keltest::WaitFor([&] { return RemoteBandwidth(session) == 4000u; }));
    ASSERT_TRUE(KelSessionAcceptUpdate(in, true));
    ASSERT_TRUE(caller.WaitFor("local update accepted=1"));
    // The end.
    ASSERT_TRUE(KelSessionTerminate(session));
    ASSERT_TRUE(callee.WaitFor("terminated remote terminated"));
    ASSERT_TRUE(caller.WaitFor("terminate completed"));
    EXPECT_EQ(caller.Events(), (std::vector<std::string>{"remote updated offer=0", "accepted", "remote updated offer=0",
                                                          "local update accepted=1", "terminate completed"}));
    ASSERT_TRUE(keltest::WaitFor([&] { return DialogCount(&a) == 0 && DialogCount(&b) == 0; }));
}

TEST_P(KelScipSessionTest, AcceptDuringInitiatedSendsAnswerAndAcceptTogether) {
    callee.acceptInInitiated = true;
    session = Connect();
    ASSERT_NE(session, nullptr);
    Caps offer(1000);
    KelSessionSetLocalCapabilities(session, &offer.caps);
    ASSERT_TRUE(KelSessionInitiate(session, nullptr));
    ASSERT_TRUE(callee.WaitFor("initiated focus=0"));
    Caps answer(2000);
    KelSessionSetLocalCapabilities(callee.incoming.load(), &answer.caps);
    ASSERT_TRUE(caller.WaitFor("accepted"));
    EXPECT_EQ(KelScipSessionGetState(KelScipSessionFromDialog(
                  static_cast<KelScipDialog *>(&reinterpret_cast<KelScipSessionHandle *>(session)->session->dialog))),
              KEL_SCIP_SESSION_ACTIVE);
}

TEST_P(KelScipSessionTest, RefusedSessionsEndWithTheMappedReasonAndLeaveTheTable) {
    const struct {
        KelInt code;
        const char *reason;
    } cases[] = {
        {1, "terminated remote rejected"},  // 403
        {2, "terminated remote busy"},      // 520
        {3, "terminated misc remote error"},  // 500
        {5, "terminated misc remote error"},  // 521
        {6, "terminated misc remote error"},  // 504
    };
    // A call in progress keeps both stacks' remote entities, and so their
    // connection, up; the refused sessions are kept to the end as well.
    SetUpCall();
    std::vector<KelSession *> sessions;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        callee.initiatedResult = c.code;
        KelSession *s = Connect();
        ASSERT_NE(s, nullptr);
        sessions.push_back(s);
        Caps offer(1000);
        KelSessionSetLocalCapabilities(s, &offer.caps);
        ASSERT_TRUE(KelSessionInitiate(s, nullptr));
        ASSERT_TRUE(caller.WaitFor(c.reason));
        {
            std::lock_guard<std::mutex> lock(caller.mutex);
            caller.events.clear();
        }
        ASSERT_TRUE(keltest::WaitFor([&] { return DialogCount(&a) == 1 && DialogCount(&b) == 1; }));
    }
    for (KelSession *s : sessions) {
        KelSessionRemoveReference(s);
    }
}

TEST_P(KelScipSessionTest, IncomingSessionWithoutHandlerIsRefusedAndRemoved) {
    KelSignalingStack *bs = KelScipSignalingStackGetSignalingStack(&b);
    bs->plugIn->setSessionHandler(bs, nullptr, nullptr);
    session = Connect();
    Caps offer(1000);
    KelSessionSetLocalCapabilities(session, &offer.caps);
    ASSERT_TRUE(KelSessionInitiate(session, nullptr));
    ASSERT_TRUE(caller.WaitFor("terminated misc local error"));  // 400
    ASSERT_TRUE(keltest::WaitFor([&] { return DialogCount(&b) == 0; }));
}

TEST_P(KelScipSessionTest, TerminateWhileInitiatingCompletesOnTheAnswer) {
    session = Connect();
    Caps offer(1000);
    KelSessionSetLocalCapabilities(session, &offer.caps);
    ASSERT_TRUE(KelSessionInitiate(session, nullptr));
    ASSERT_TRUE(KelSessionTerminate(session));
    // Completed by the initiate's answer or, when that came first, by the
    // callee's sessionAnswer (answered 502).
    ASSERT_TRUE(callee.WaitFor("initiated focus=0"));
    Caps answer(2000);
    KelSessionSetLocalCapabilities(callee.incoming.load(), &answer.caps);
    ASSERT_TRUE(caller.WaitFor("terminate completed"));
    EXPECT_EQ(caller.Events(), std::vector<std::string>{"terminate completed"});
}

INSTANTIATE_TEST_SUITE_P(Transports, KelScipSessionTest, ::testing::Values("TCP", "UDP"));

// The refresher under the test clock: refreshes keep a quiet call up; a
// peer that stops knowing the dialog ends it at the first refused refresh.
class KelScipRefreshTest : public KelScipSessionTest {
  protected:
    void SetUp() override {
        testClock = true;
        KelScipSessionTest::SetUp();
    }
    // Moves the clock in steps and lets the loop catch up after each.
    void Advance(KelTime total, KelTime step) {
        for (KelTime t = 0; t < total; t += step) {
            KelTimeAdvanceTestClock_(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST_P(KelScipRefreshTest, RefreshesKeepAQuietCallAndARefusedRefreshEndsIt) {
    SetUpCall();
    // Two minutes without traffic: refreshes every 7.5 s keep it alive.
    Advance(KelTimeSecs(120), KelTimeMsecs(500));
    EXPECT_FALSE(caller.Has("terminated session expired"));
    EXPECT_FALSE(log->Find("Received a refresh initiate").empty());
    // The callee forgets the call without a word: the next refresh is
    // answered 404 and the caller ends the session.
    KelSession *in = callee.incoming.exchange(nullptr);
    KelSessionStop(in);
    KelSessionRemoveReference(in);
    Advance(KelTimeSecs(70), KelTimeMsecs(500));
    ASSERT_TRUE(caller.WaitFor("terminated session expired"));
    // Refused (404) as a rule; when the refresh met the callee's stack
    // closing the idle connection, the watchdog ends it instead.
    EXPECT_FALSE(log->Find("Terminating session on Refresh NACK (Unknown dialog)").empty() &&
                 log->Find("Terminating session on watchdog expiry").empty());
}

TEST_P(KelScipRefreshTest, SilentPeerEndsTheCallAtTheWatchdog) {
    SetUpCall();
    // The callee's stack goes away: refreshes get no answer, and the watchdog
    // ends the call within two periods.
    KelScipSignalingStackStop(&b);
    Advance(KelTimeSecs(75), KelTimeMsecs(500));
    ASSERT_TRUE(caller.WaitFor("terminated session expired"));
}

INSTANTIATE_TEST_SUITE_P(Transports, KelScipRefreshTest, ::testing::Values("TCP", "UDP"));

// A peer that writes its own command documents: each is answered with the
// result its rule gives, or dropped with a log line, and the stack keeps
// serving a well-behaved call meanwhile.
class KelScipHostilePeerTest : public KelScipSessionTest {
  protected:
    struct Answers {
        std::mutex mutex;
        std::vector<std::string> bodies;
        static KelBool On(KelTransaction *, const KelResponse *response, void *self) {
            auto *a = static_cast<Answers *>(self);
            std::lock_guard<std::mutex> lock(a->mutex);
            a->bodies.push_back(response != nullptr ? KelResponseGetUnparsed(response) : "");
            return true;
        }
        size_t Count() {
            std::lock_guard<std::mutex> lock(mutex);
            return bodies.size();
        }
    };
    void SetUp() override {
        KelScipSessionTest::SetUp();
        KelTransactionConfig config;
        KelTransactionConfigConstructReliable(&config);
        ASSERT_NE(KelProtocolStackConstruct(&raw, KelSocketTimerLoopGetTimerManager(&loop), nullptr, A()), nullptr);
        rawBuilt = true;
        KelProtocolStackRegisterTransport(&raw, KelTcpTransportGetTransport(&tcp), &config);
        KelSocketAddress sa;
        KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
        KelTransportAddress local;
        KelTransportAddressConstructFromSocketAddress(&local, KelTcpTransportGetTransport(&tcp), &sa);
        ASSERT_NE(KelProtocolStackAddListener(&raw, "scip:evil@127.0.0.1;transport=TCP", KelTcpTransportGetTransport(&tcp),
                                              &local),
                  nullptr);
        KelTransportAddressDestruct(&local);
        ASSERT_TRUE(KelProtocolStackStart(&raw));
        KelTransportAddress address;
        ASSERT_TRUE(KelScipSignalingStackGetListenerAddress(&b, 0, &address));
        toB = KelProtocolStackGetRemote(&raw, "scip:127.0.0.1;transport=TCP", KelTcpTransportGetTransport(&tcp),
                                        &address);
        KelTransportAddressDestruct(&address);
        ASSERT_NE(toB, nullptr);
    }
    void TearDown() override {
        if (toB != nullptr) {
            KelRemoteEntityRemoveReference(toB);
        }
        if (rawBuilt) {
            KelProtocolStackStop(&raw);
        }
        KelScipSessionTest::TearDown();
    }
    void DestroyPeers() override {
        if (rawBuilt) {
            KelProtocolStackDestruct(&raw);
            rawBuilt = false;
        }
    }
    void Send(const std::string &body, Answers *answers) {
        KelRequest request;
        KelRequestConstruct(&request, body.c_str(), 0, A());
        EXPECT_NE(KelRemoteEntitySendRequest(toB, &request, Answers::On, answers), nullptr);
        KelRequestDestruct(&request);
    }
    static std::string Commands(const std::string &inner, const char *attrs = "version=\"1\"") {
        return std::string("<commands ") + attrs + "><from>scip:evil@127.0.0.1;transport=TCP</from>" + inner +
               "</commands>";
    }
    static std::string Command(const char *dialog, const char *body) {
        return std::string("<command><dialogId>") + dialog + "</dialogId>" + body + "</command>";
    }
    KelProtocolStack raw{};
    bool rawBuilt = false;
    KelRemoteEntity *toB = nullptr;
};

TEST_P(KelScipHostilePeerTest, BadCommandsAreAnsweredOrDroppedWhileACallGoesOn) {
    if (std::string(GetParam()) != "TCP") {
        GTEST_SKIP() << "the raw peer speaks TCP";
    }
    SetUpCall();
    const std::string calleeTag = std::to_string(KelScipDialogGetRemoteTag(
        &reinterpret_cast<KelScipSessionHandle *>(session)->session->dialog));
    const struct {
        std::string body;
        const char *expect;  // a fragment of the answer; null: dropped
    } cases[] = {
        {Commands(Command("<local>1</local><remote>99</remote>", "<sAcc/>")), "result=\"404\""},
        {Commands(Command("<local>1</local>", "<sAcc/>")), "result=\"404\""},
        {Commands(Command("<local>1</local>", "<sub><rsrc>scip:x@y</rsrc><pkg>presence</pkg><dur>60</dur></sub>")),
         "result=\"501\""},
        {Commands(Command("<local>1</local>", "<pub/>")), "result=\"501\""},
        // The call's dialog addressed with a tag other than the caller's.
        {Commands(Command(("<local>77</local><remote>" + calleeTag + "</remote>").c_str(), "<sTerm/>")),
         "result=\"404\""},
        // Atomic: the first refusal ends the list; only one reply.
        {Commands(Command("<local>1</local><remote>99</remote>", "<sAcc/>") +
                      Command("<local>1</local><remote>98</remote>", "<sAcc/>"),
                  "atomic=\"2\" version=\"1\""),
         "one reply"},
        // An initiate without capabilities cannot open a session.
        {Commands(Command("<local>5</local>", "<sInit><dt>x</dt></sInit>")), "result=\"407\""},
        // An offer whose medium has no RTP payload type opens a session without it.
        {Commands(Command("<local>6</local>",
                          "<sInit><dt>x</dt><caps><connections id=\"1\" type=\"audio\" profile=\"AVP\">"
                          "<receiveMedia id=\"300\" name=\"bad\"/></connections><bw>1</bw></caps></sInit>")),
         "result=\"200\""},
    };
    Answers answers;
    size_t answered = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        Send(c.body, &answers);
        if (c.expect == nullptr) {
            continue;
        }
        ++answered;
        ASSERT_TRUE(keltest::WaitFor([&] { return answers.Count() >= answered; }));
        // A request that met the callee's stack closing its idle connection
        // fails at once; the peer sends it again.
        for (int tries = 0; tries < 3; ++tries) {
            {
                std::lock_guard<std::mutex> lock(answers.mutex);
                if (!answers.bodies.back().empty()) {
                    break;
                }
            }
            Send(c.body, &answers);
            ++answered;
            ASSERT_TRUE(keltest::WaitFor([&] { return answers.Count() >= answered; }));
        }
        std::lock_guard<std::mutex> lock(answers.mutex);
        const std::string &last = answers.bodies.back();
        if (std::string(c.expect) == "one reply") {
            EXPECT_EQ(last.find("<reply "), last.rfind("<reply ")) << last;
            EXPECT_NE(last.find("result=\"404\""), std::string::npos) << last;
        } else {
            EXPECT_NE(last.find(c.expect), std::string::npos) << last;
        }
    }
    EXPECT_FALSE(log->Find("Leaving out medium bad").empty());
    // The call still works.
    ASSERT_TRUE(KelSessionShowSource(session, 9, nullptr));
    ASSERT_TRUE(callee.WaitFor("show 9"));
}

INSTANTIATE_TEST_SUITE_P(Transports, KelScipHostilePeerTest, ::testing::Values("TCP"));

}  // namespace
