// Two SCIP stacks back to back on one socket/timer loop over loopback TCP
// and UDP: sessions set up, updated, shown, messaged, refreshed and ended,
// incoming sessions refused with each code, and the refresher driven by the
// test clock.
#include "Kel/Scip/PlugIn/Tests/KelScipTestSupport.h"

namespace {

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
        // Dropped with a log line: the peer's transactions stay unanswered.
        {"<commands version=\"1\"><from>x</from><bogus/></commands>", nullptr},
        {Commands(Command("<local>7</local>", "<sAcc/>"), "version=\"2\""), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        if (c.expect == nullptr) {
            Send(c.body, &answers);
            continue;
        }
        const std::string last = Exchange(c.body);
        if (std::string(c.expect) == "one reply") {
            EXPECT_EQ(last.find("<reply "), last.rfind("<reply ")) << last;
            EXPECT_NE(last.find("result=\"404\""), std::string::npos) << last;
        } else {
            EXPECT_NE(last.find(c.expect), std::string::npos) << last;
        }
    }
    EXPECT_FALSE(log->Find("Leaving out medium bad").empty());
    EXPECT_TRUE(keltest::WaitFor([&] {
        return !log->Find("Could not parse request").empty() && !log->Find("Invalid SCIP version used by").empty();
    }));
    // The call still works.
    ASSERT_TRUE(KelSessionShowSource(session, 9, nullptr));
    ASSERT_TRUE(callee.WaitFor("show 9"));
}

// Tags are small numbers in order: another sender that names both tags of a
// call still cannot end it or act in it, and a session this side opened takes
// commands only from the URI it was opened towards.
TEST_P(KelScipHostilePeerTest, OnlyTheDialogsPeerActsInIt) {
    SetUpCall();
    const std::string callerTag = std::to_string(
        KelScipDialogGetLocalTag(&reinterpret_cast<KelScipSessionHandle *>(session)->session->dialog));
    const std::string calleeTag = std::to_string(KelScipDialogGetRemoteTag(
        &reinterpret_cast<KelScipSessionHandle *>(session)->session->dialog));
    const std::string both = "<local>" + callerTag + "</local><remote>" + calleeTag + "</remote>";
    for (const char *body : {"<sTerm/>", "<sAcc/>"}) {
        SCOPED_TRACE(body);
        const std::string answer = Exchange(Commands(Command(both.c_str(), body)));
        EXPECT_NE(answer.find("result=\"404\""), std::string::npos) << answer;
    }
    ASSERT_TRUE(KelSessionShowSource(session, 9, nullptr));
    ASSERT_TRUE(callee.WaitFor("show 9"));
    for (const std::string &e : callee.Events()) {
        EXPECT_EQ(e.find("terminated"), std::string::npos) << e;
    }

    // b opens a session towards the raw peer, which never answers it: a
    // stranger cannot step in before the answer, the URI dialled can.
    KelTransportAddress rawAddress;
    ASSERT_TRUE(KelProtocolStackGetListenerAddress(&raw, raw.listeners.begin[0]->socket, &rawAddress));
    KelUri uri;
    KelUriConstructScip(&uri, "peer", "127.0.0.1", KelTransportAddressGetAddress(&rawAddress)->port, "TCP", A());
    KelTransportAddressDestruct(&rawAddress);
    Recorder dialer;
    KelSignalingStack *bs = KelScipSignalingStackGetSignalingStack(&b);
    KelSession *out = bs->plugIn->createSession(bs, &uri, nullptr, &dialer.base);
    KelUriDestruct(&uri);
    ASSERT_NE(out, nullptr);
    Caps offer(1000);
    KelSessionSetLocalCapabilities(out, &offer.caps);
    ASSERT_TRUE(KelSessionInitiate(out, nullptr));
    const std::string outTag = std::to_string(
        KelScipDialogGetLocalTag(&reinterpret_cast<KelScipSessionHandle *>(out)->session->dialog));
    const std::string dialog = "<local>41</local><remote>" + outTag + "</remote>";
    const struct {
        const char *from;
        bool known;
    } senders[] = {
        // The peer is the endpoint at the dialled host, port and transport;
        // which of its users answers is its own affair (a conference focus
        // answers for its rooms), so another user there is the peer too.
        {"scip:evil@127.0.0.1:1;transport=TCP", false},
        {"scip:peer@127.0.0.2;transport=TCP", false},
        {"scip:peer@127.0.0.1;transport=UDP", false},
        {"scip:peer@127.0.0.1:1;transport=TCP", false},
        {"scip:peer@127.0.0.1;transport=TCP", true},
    };
    for (const auto &sender : senders) {
        SCOPED_TRACE(sender.from);
        const std::string answer = Exchange(CommandsFrom(sender.from, Command(dialog.c_str(), "<sTerm/>")));
        EXPECT_EQ(answer.find("result=\"404\"") == std::string::npos, sender.known) << answer;
    }
    EXPECT_EQ(KelScipDialogGetRemoteTag(&reinterpret_cast<KelScipSessionHandle *>(out)->session->dialog), 41u);
    KelSessionStop(out);
    KelSessionRemoveReference(out);
}

// Offers a peer never finishes each hold a session and its watchdog: one
// address keeps at most kelScipMaxDialogsPerPeer dialogs it opened, and
// further ones are refused without a dialog.
TEST_P(KelScipHostilePeerTest, OnePeerHoldsABoundedNumberOfDialogs) {
    SetUpCall();  // the caller's session is one of 127.0.0.1's dialogs
    const size_t before = DialogCount(&b);
    // Four offers a list (short answers keep the traffic log whole).
    size_t opened = 0, refused = 0;
    for (size_t first = 0; first < kelScipMaxDialogsPerPeer; first += 4) {
        std::string list;
        for (size_t i = first; i < first + 4 && i < kelScipMaxDialogsPerPeer; ++i) {
            const std::string tag = "<local>" + std::to_string(100 + i) + "</local>";
            list += Command(tag.c_str(), "<sInit><dt>x</dt><caps><connections id=\"1\" type=\"audio\" profile=\"AVP\">"
                                         "<receiveMedia id=\"0\" name=\"PCMU\"/></connections><bw>1</bw></caps></sInit>");
        }
        const std::string answer = Exchange(Commands(list));
        for (size_t at = answer.find("result=\""); at != std::string::npos; at = answer.find("result=\"", at + 1)) {
            opened += answer.compare(at, 12, "result=\"200\"") == 0;
            refused += answer.compare(at, 12, "result=\"503\"") == 0;
        }
    }
    EXPECT_EQ(opened, kelScipMaxDialogsPerPeer - 1);
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(DialogCount(&b), before + kelScipMaxDialogsPerPeer - 1);
    EXPECT_FALSE(log->Find("Refusing a new dialog from scip:evil@127.0.0.1;transport=TCP").empty());
    // The call goes on.
    ASSERT_TRUE(KelSessionShowSource(session, 9, nullptr));
    ASSERT_TRUE(callee.WaitFor("show 9"));
}

INSTANTIATE_TEST_SUITE_P(Transports, KelScipHostilePeerTest, ::testing::Values("TCP"));

}  // namespace
