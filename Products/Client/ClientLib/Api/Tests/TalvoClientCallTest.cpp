// Calls and conferences at the manager's command and the user's: invitations,
// answers, cancels, outgoing calls, the manager's join and leave commands,
// and joins through a loopback focus and media router.
#include "Products/Client/ClientLib/Api/Tests/TalvoClientCallTestSupport.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Products/Client/ClientLib/Logic/AppLogicAlarms.h"

namespace {

TEST_F(CallTest, InvitationsByStateAndSource) {
    struct Case {
        const char *name;
        KelUint32 state;
        std::string source;
        bool autoAnswer;
        bool rings;  // 1300 raised
        std::string caller;
        bool direct;
    } const cases[] = {
        {"conference invitation", APP_STATE_IDLE, "Conf:  Room A", false, true, "Room A", false},
        {"point-to-point", APP_STATE_IDLE, "Call:bob", false, true, "bob", true},
        {"no qualifier", APP_STATE_IDLE, "carol", false, true, "carol", true},
        {"auto-answer", APP_STATE_IDLE, "Call:dave", true, true, "dave", true},
        {"busy while joined", APP_STATE_JOINED, "Call:erin", false, false, "", false},
        {"busy while calling", APP_STATE_CALLING, "Call:erin", false, false, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppConfigurationSetAutoAnswer(&appConfig, c.autoAnswer ? 1 : 0);
        SetState(c.state);
        recorder_.Clear();
        const size_t reports = Reports().size();
        ASSERT_NE(Invite(c.source, 600), 0u);
        if (c.rings) {
            ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_INCOMING_CALL) == 1; }));
            EXPECT_EQ(State(), APP_STATE_ANSWERING);
            EXPECT_STREQ(Incoming().caller, c.caller.c_str());
            EXPECT_EQ(Incoming().directCall, c.direct);
            OnEventThread([&c](AppLogic_ *logic) {
                // Auto-answer waits for nobody: no answering thread counts the ring down.
                EXPECT_EQ(logic->answerWait, c.autoAnswer ? 0u : 600u);
                EXPECT_EQ(logic->callType, 2u);
            });
            // The caller gives up: 1301, end reason 46 with the caller's name.
            ASSERT_NE(Simple(KelCsEmcpStopRingCommandConstruct), 0u);
            ASSERT_TRUE(WaitIdleCleared());
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL), 1u);
            EXPECT_EQ(Messages(), std::vector<uint32_t>{46});
            EXPECT_EQ(MessageText(46), c.caller);
        } else {
            ASSERT_TRUE(keltest::WaitFor([&] { return Reports().size() > reports; }));
            EXPECT_NE(Reports().back().find("Busy"), std::string::npos) << Reports().back();
            EXPECT_EQ(State(), c.state);
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_INCOMING_CALL), 0u);
        }
    }
    AppConfigurationSetAutoAnswer(&appConfig, 0);
}

// The user's answer to a ringing call goes to the manager: a decline ends
// the call (1100 with 301 in any state), an answer waits for the manager's
// join in ACCEPTED; outside ringing neither tells the manager anything.
TEST_F(CallTest, TheUsersAnswerOrDeclineReachesTheManager) {
    struct Case {
        const char *name;
        uint32_t code;
        bool rings;
        const char *report;  // the manager's last-ring reason, or null: none sent
        KelUint32 state;
        std::vector<uint32_t> ended;
    } const cases[] = {
        {"decline", TALVO_CLIENT_IN_EVENT_DECLINE, true, "Rejected", APP_STATE_IDLE, {301}},
        {"answer", TALVO_CLIENT_IN_EVENT_ANSWER, true, "Accepted", APP_STATE_ACCEPTED, {}},
        {"decline outside ringing", TALVO_CLIENT_IN_EVENT_DECLINE, false, nullptr, APP_STATE_IDLE, {301}},
        {"answer outside ringing", TALVO_CLIENT_IN_EVENT_ANSWER, false, nullptr, APP_STATE_IDLE, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetState(APP_STATE_IDLE);
        if (c.rings) {
            ASSERT_NE(Invite("Call:bob", 600), 0u);
            ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_ANSWERING; }));
        }
        recorder_.Clear();
        const size_t reports = Reports().size();
        ASSERT_TRUE(TalvoClientSendEvent(c.code, nullptr, 0));
        if (c.report != nullptr) {
            ASSERT_TRUE(keltest::WaitFor([&] { return Reports().size() > reports; }));
            EXPECT_NE(Reports().back().find(c.report), std::string::npos) << Reports().back();
        }
        Drain();
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_END_PROCESSING), c.ended);
        EXPECT_TRUE(Messages().empty());
        if (c.report == nullptr) {
            EXPECT_EQ(Reports().size(), reports);
        }
    }
    SetState(APP_STATE_IDLE);
}

// The user's cancel by the call's state: a call being placed stops (the
// manager hears it cancelled), the wait for the manager's calling
// indication ends its thread (the state stays), a ringing call is not the
// cancel's to end.
// Every cancel ends its processing with 1100 carrying 200.
TEST_F(CallTest, TheUsersCancelByState) {
    struct Case {
        const char *name;
        KelUint32 from;
        bool calls;          // the manager's calling indication moves it to CALLING
        bool rings;          // an invitation rings first
        KelUint32 state;     // after the cancel
        const char *report;  // the manager's last-alert reason, or null
    } const cases[] = {
        {"calling", APP_STATE_WAIT_CALLING, true, false, APP_STATE_IDLE, "Canceled"},
        {"waiting for the call", APP_STATE_WAIT_CALLING, false, false, APP_STATE_WAIT_CALLING, nullptr},
        {"ringing", APP_STATE_IDLE, false, true, APP_STATE_ANSWERING, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetState(c.from);
        if (c.calls) {
            Text to("carol");
            ASSERT_NE(Command([&](KelString *o, KelUint n, const KelString *id) {
                          return KelCsEmcpStartAlertCommandConstruct(o, n, id, &to.s, nullptr);
                      }),
                      0u);
            ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_CALLING; }));
        }
        if (c.rings) {
            ASSERT_NE(Invite("Call:bob", 600), 0u);
            ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_ANSWERING; }));
        }
        recorder_.Clear();
        const size_t reports = Reports().size();
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_CANCEL, nullptr, 0));
        if (c.state == APP_STATE_IDLE) {
            ASSERT_TRUE(WaitIdleCleared());
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_END_CALLING), 1u);
            // The calling thread stops at once: at most the round it was in
            // reports progress after the cancel was handled.
            size_t after = 0;
            bool handled = false;
            for (const MgrOutEvent &e : recorder_.Events()) {
                handled = handled || e.code == TALVO_CLIENT_OUT_EVENT_END_PROCESSING;
                after += handled && e.code == TALVO_CLIENT_OUT_EVENT_CALL_PROGRESS;
            }
            EXPECT_LE(after, 1u);
        }
        if (c.report != nullptr) {
            ASSERT_TRUE(keltest::WaitFor([&] { return Reports().size() > reports; }));
            EXPECT_NE(Reports().back().find(c.report), std::string::npos) << Reports().back();
        }
        Drain();
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_END_PROCESSING), std::vector<uint32_t>{200});
        EXPECT_TRUE(Messages().empty());
        OnEventThread([](AppLogic_ *logic) {
            EXPECT_EQ(logic->waitCallingThread, nullptr);
            EXPECT_EQ(logic->cancelReason.load(), 0u) << "stored only where the call ends by it";
        });
    }
    // The ringing call is still the manager's to end.
    ASSERT_NE(Simple(KelCsEmcpStopRingCommandConstruct), 0u);
    ASSERT_TRUE(WaitIdleCleared());
}

TEST_F(CallTest, UnansweredInvitationEndsAndTellsTheManager) {
    ASSERT_NE(Invite("Call:bob", 3), 0u);
    ASSERT_TRUE(WaitIdleCleared());
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL), 1u);
    EXPECT_EQ(Messages(), std::vector<uint32_t>{90});
    ASSERT_TRUE(keltest::WaitFor([this] {
        const auto r = Reports();
        return !r.empty() && r.back().find("NotAnswered") != std::string::npos;
    }));
}

// The alarms raised during a call are read through request 102500 and end
// with the call: one 2701 and one 200301 however many were raised.
TEST_F(CallTest, AlarmsOfACallAreReadAndEndWithIt) {
    ASSERT_NE(Invite("Call:bob", 600), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_INCOMING_CALL) == 1; }));
    OnEventThread([](AppLogic_ *logic) {
        RaiseAlarm(logic, TALVO_CLIENT_ALARM_DECODE_RESOLUTION_CPU, 2);
        RaiseAlarm(logic, TALVO_CLIENT_ALARM_USING_PROXY, 1);
    });
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_ALARMS_RAISED), 2u);
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_RAISED), 2u);
    TalvoClientRequestAlarms_ alarms{};
    ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_ALARMS, &alarms, sizeof alarms), 0u);
    EXPECT_TRUE(alarms.active[TALVO_CLIENT_ALARM_DECODE_RESOLUTION_CPU]);
    EXPECT_EQ(alarms.levels[TALVO_CLIENT_ALARM_DECODE_RESOLUTION_CPU], 2u);
    EXPECT_TRUE(alarms.active[TALVO_CLIENT_ALARM_USING_PROXY]);
    EXPECT_FALSE(alarms.active[TALVO_CLIENT_ALARM_HIGH_CPU]);
    ASSERT_NE(Simple(KelCsEmcpStopRingCommandConstruct), 0u);
    ASSERT_TRUE(WaitIdleCleared());
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_ALARMS_CLEARED), 1u);
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED), 1u);
    ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_ALARMS, &alarms, sizeof alarms), 0u);
    for (KelUint32 alarm = 0; alarm < TALVO_CLIENT_ALARM_COUNT; ++alarm) {
        EXPECT_FALSE(alarms.active[alarm]) << alarm;
        EXPECT_EQ(alarms.levels[alarm], 0u) << alarm;
    }
}

TEST_F(CallTest, OutgoingCallRejectedForEachReason) {
    struct Case {
        KelCsEmcpParserStopAlertReasonType wire;
        uint32_t message;
        std::string text;
    } const cases[] = {{0, 37, "carol"}, {1, 47, "carol"}, {2, 32, ""}, {3, 32, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.wire));
        SetState(APP_STATE_WAIT_CALLING);
        recorder_.Clear();
        Text to("carol");
        ASSERT_NE(Command([&](KelString *o, KelUint n, const KelString *id) {
                      return KelCsEmcpStartAlertCommandConstruct(o, n, id, &to.s, nullptr);
                  }),
                  0u);
        ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CALLING) == 1; }));
        TalvoClientOutEventCalling_ calling{};
        memcpy(&calling, recorder_.Events()[0].code == TALVO_CLIENT_OUT_EVENT_CALLING ? recorder_.Events()[0].data.data()
                                                                                       : recorder_.Events()[1].data.data(),
               sizeof calling);
        EXPECT_EQ(calling.steps, 31u);
        EXPECT_STREQ(calling.name, "carol");
        ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_CALLING; }));
        ASSERT_NE(Command([&](KelString *o, KelUint n, const KelString *id) {
                      return KelCsEmcpStopAlertCommandConstruct(o, n, id, c.wire);
                  }),
                  0u);
        ASSERT_TRUE(WaitIdleCleared());
        EXPECT_EQ(Messages(), std::vector<uint32_t>{c.message});
        EXPECT_EQ(MessageText(c.message), c.text);
    }
    // A rejection while the call is still being asked for returns to idle silently.
    SetState(APP_STATE_WAIT_CALLING);
    recorder_.Clear();
    ASSERT_NE(Command([](KelString *o, KelUint n, const KelString *id) {
                  return KelCsEmcpStopAlertCommandConstruct(o, n, id, 1);
              }),
              0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_IDLE; }));
    Drain();
    EXPECT_TRUE(Messages().empty());
}

TEST_F(CallTest, JoinCommandsByStateAndRouterAddress) {
    struct Case {
        const char *name;
        KelUint32 state;
        size_t addressLength;
        std::vector<uint32_t> messages;
        bool joins;  // reached the join thread
    } const cases[] = {
        // The join thread runs and fails: no router answers at "aaa...".
        {"idle, 127-character router address", APP_STATE_IDLE, 127, {42}, true},
        {"idle, 128-character router address", APP_STATE_IDLE, 128, {}, false},
        {"while joined", APP_STATE_JOINED, 20, {51}, false},
        {"while answering", APP_STATE_ANSWERING, 20, {51}, false},
        {"unknown state", 11, 20, {52}, false},
        {"while leaving: 61 deferrals, then given up", APP_STATE_LEAVING, 20, {104}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetState(c.state);
        recorder_.Clear();
        keltest::LogCapture log("info@App");
        ASSERT_NE(Join(std::string(c.addressLength, 'a')), 0u);
        if (c.joins || c.addressLength > 127) {
            ASSERT_TRUE(WaitIdleCleared());
            EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_CALL_STATE).front(), 3u) << "joining first";
        } else {
            ASSERT_TRUE(keltest::WaitFor([this] { return !Messages().empty(); }));
            EXPECT_EQ(State(), c.state);
        }
        Drain();
        EXPECT_EQ(Messages(), c.messages);
        int deferred = 0;
        bool started = false, tooLong = false;
        for (const keltest::LogText &t : log.Texts()) {
            deferred += t.message == "Unexpected state of APP_STATE_LEAVING!";
            started = started || t.message.rfind("Request to join conference conf-1 at router r-1", 0) == 0;
            tooLong = tooLong || t.message == "Server URL too long";
        }
        EXPECT_EQ(started, c.joins);
        EXPECT_EQ(tooLong, c.addressLength > 127);
        EXPECT_EQ(deferred, c.state == APP_STATE_LEAVING ? 62 : 0);
    }
    SetState(APP_STATE_IDLE);
}

TEST_F(CallTest, LeaveCommandsByState) {
    struct Case {
        const char *name;
        KelUint32 state;
        bool cleared;
    } const cases[] = {
        {"answering", APP_STATE_ANSWERING, true},
        {"accepted", APP_STATE_ACCEPTED, true},
        {"joined: waits for the router", APP_STATE_JOINED, false},
        {"idle", APP_STATE_IDLE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetState(c.state);
        recorder_.Clear();
        const KelUint n = Simple(KelCsEmcpLeaveConfCommandConstruct);
        ASSERT_NE(n, 0u);
        ASSERT_TRUE(WaitHandled(n));
        if (c.cleared) {
            ASSERT_TRUE(WaitIdleCleared());
            EXPECT_EQ(Messages(), std::vector<uint32_t>{46});
        } else {
            Drain();
            EXPECT_EQ(State(), c.state);
            EXPECT_TRUE(recorder_.Events().empty());
        }
    }
    OnEventThread([](AppLogic_ *logic) {
        logic->state = APP_STATE_IDLE;
        logic->conferenceEndReason = TALVO_CLIENT_USER_MESSAGE_TYPE_NO_END_REASON;
    });
}

// ---- a conference joined and left at the manager's command ----
TEST_F(ConferenceTest, TheManagersJoinReachesTheRouterAndItsLeaveEndsTheCall) {
    // The manager's bind came: no sign-out while the framework starts.
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    recorder_.Clear();
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    // The router answers the participant's session; the join is acknowledged.
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    EXPECT_EQ(State(), APP_STATE_JOINED);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 1; }));
    // While the call runs the conference's own transports stand in for the framework's.
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_NE(logic->appObjects.load(), nullptr);
        EXPECT_NE(std::string(logic->localParticipantUri).find("127.0.0.1"), std::string::npos)
            << logic->localParticipantUri;
        // What a portal request learnt of this conference lasts as long as it.
        EXPECT_TRUE(AppLogicKeepPortalConferenceId(logic, "portal-conf-1"));
    });
    KelTransport *udp = Registered("UDP");
    KelTransport *tcp = Registered("TCP");
    ASSERT_NE(udp, nullptr);
    ASSERT_NE(tcp, nullptr);
    EXPECT_NE(udp, KelAppParticipantGetUdpTransport());
    EXPECT_NE(tcp, KelAppParticipantGetTcpTransport());
    EXPECT_TRUE(Messages().empty());

    const size_t reports = Reports().size();

    // The manager's leave waits for the router, whose disconnect ends the call.
    recorder_.Clear();
    const KelUint leave = Simple(KelCsEmcpLeaveConfCommandConstruct);
    ASSERT_NE(leave, 0u);
    ASSERT_TRUE(WaitHandled(leave));
    EXPECT_EQ(State(), APP_STATE_JOINED);
    bool booted = false;
    OnFocusLoop([&] { booted = conference_.Boot(conference_.Roster().front()); });
    ASSERT_TRUE(booted);
    ASSERT_TRUE(WaitIdleCleared());
    const std::vector<uint32_t> codes = Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(Messages(), std::vector<uint32_t>{77}) << "the manager's leave, first, wins over the disconnect";
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED), 1u);
    OnEventThread([](AppLogic_ *logic) {
        char kept[129];
        AppLogicGetPortalConferenceId(logic, kept, sizeof kept);
        EXPECT_STREQ(kept, "");
    });
    // The framework's own transports are back, one of each name.
    EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
    EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
    // The manager was told that the endpoint left the conference.
    ASSERT_TRUE(keltest::WaitFor([&] { return Reports().size() > reports; }));
    EXPECT_EQ(Reports()[reports].find("conf-1"), std::string::npos) << Reports()[reports];
}

TEST_F(ConferenceTest, TheManagersLeaveWhileJoiningEndsTheJoin) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    conference_.AddConference("waiting", keltest::TestConference::Admission::AcceptLater);
    recorder_.Clear();
    ASSERT_NE(Join(RouterAddress("waiting")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    // The focus holds the join: the join thread waits for the router's answer.
    ASSERT_TRUE(keltest::WaitFor([this] {
        for (const std::string &h : conference_.Heard()) {
            if (h.rfind("join ", 0) == 0) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(State(), APP_STATE_JOINING);
    ASSERT_NE(Simple(KelCsEmcpLeaveConfCommandConstruct), 0u);
    ASSERT_TRUE(WaitIdleCleared());
    EXPECT_EQ(Messages(), std::vector<uint32_t>{77});
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
    EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
    EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
}

// The user's cancel reaches the join worker at each of its checks: the
// worker stops there (the check logs the place as the user's cancel), tears
// down what it built and the call ends back in idle with the framework's
// own transports, no conference having become active.
TEST_F(ConferenceTest, TheUsersCancelStopsTheJoinAtEachCheck) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    struct Target {
        const char *place;
        AppLogic_ *logic;
    };
    // At the target's check the cancel is sent and the check waits for the
    // event thread to have stored it.
    auto cancelAt = [](AppLogic_ *logic, const char *place, void *data) {
        const auto *target = static_cast<const Target *>(data);
        if (strcmp(place, target->place) != 0) {
            return;
        }
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_CANCEL, nullptr, 0));
        EXPECT_TRUE(keltest::WaitFor([logic] { return logic->terminateJoin.load(); }));
    };
    // The first check comes before the join builds the framework, which the
    // later places leave behind: it goes last, to find the framework's
    // transports registered.
    for (const char *place : {"after CreateKelAppObj()", "after StartMedia()", "after KelAppParticipantJoin()",
                              "before CreateKelAppObj()"}) {
        SCOPED_TRACE(place);
        Target target{place, nullptr};
        OnEventThread([&](AppLogic_ *logic) {
            target.logic = logic;
            logic->joinCheckHookData = &target;
            logic->joinCheckHook = cancelAt;
        });
        keltest::LogCapture log("debug@App");
        recorder_.Clear();
        ASSERT_NE(Join(RouterAddress("conf1")), 0u);
        ASSERT_TRUE(WaitIdleCleared());
        EXPECT_EQ(log.Count(std::string("got user cancel ") + place), 1u);
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
        const std::vector<uint32_t> ends = EndProcessing();
        EXPECT_FALSE(ends.empty());
        for (const uint32_t end : ends) {
            EXPECT_EQ(end, static_cast<uint32_t>(TALVO_CLIENT_IN_EVENT_CANCEL));
        }
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
        OnEventThread([](AppLogic_ *logic) {
            logic->joinCheckHook = nullptr;
            EXPECT_FALSE(logic->joinRunning.load());
            EXPECT_EQ(logic->localParticipantUri[0], '\0');
        });
    }
}

TEST_F(ConferenceTest, RefusedJoinsEndWithTheirReasonBackInIdle) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    conference_.AddConference("refusing", keltest::TestConference::Admission::Refuse);
    conference_.AddConference("rejecting", keltest::TestConference::Admission::RejectInside);
    struct Case {
        const char *name;
        std::string conference;
    } const cases[] = {
        {"the router refuses the join", "refusing"},
        {"the router rejects the join", "rejecting"},
        {"no such conference at the router", "elsewhere"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.Clear();
        const size_t sessions = conference_.SessionCount();
        ASSERT_NE(Join(RouterAddress(c.conference.c_str())), 0u);
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions; }));
        AnswerSessions();
        ASSERT_TRUE(WaitIdleCleared());
        EXPECT_EQ(Messages(), std::vector<uint32_t>{38});
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
        EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
        OnEventThread([](AppLogic_ *logic) {
            EXPECT_FALSE(logic->joinRunning.load());
            EXPECT_EQ(logic->localParticipantUri[0], '\0');
        });
    }
}

// The join gives the call the user's chosen devices: the chosen (not the
// default) microphone reaches the capturer and is capturing, the chosen
// speaker the renderer; with no camera the user interface is offered the
// device choice. The user's microphone test, running when the join begins,
// is stopped and answered as stopped before the call is active.
using ConferenceDeviceTest = keltest::WithPulseServer<ConferenceTest>;
TEST_F(ConferenceDeviceTest, TheJoinGivesTheCallTheChosenMicrophoneAndSpeaker) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    const KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
    // The server's devices reach the selection manager through the device events.
    ASSERT_TRUE(keltest::WaitFor([&] {
        return DeviceSelectionManagerGetDeviceIndexByName(kMic, "Null0") < 30 &&
               DeviceSelectionManagerGetDeviceIndexByName(kSpk, "Speaker1") < 30;
    }));
    OnEventThread([&](AppLogic_ *) {
        EXPECT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMic, DeviceSelectionManagerGetDeviceIndexByName(kMic, "Null0"),
                                                            false));
        EXPECT_TRUE(DeviceSelectionManagerSetSelectedDevice(
            kSpk, DeviceSelectionManagerGetDeviceIndexByName(kSpk, "Speaker1"), false));
    });
    recorder_.Clear();
    // The pre-call test answers {test, action, result}; 2 is the microphone.
    const auto precall = [this] {
        std::vector<std::vector<uint32_t>> answers;
        for (const MgrOutEvent &e : recorder_.Events()) {
            if (e.code == TALVO_CLIENT_OUT_EVENT_PRECALL_TEST_STATUS && e.data.size() == 12) {
                std::vector<uint32_t> a(3);
                memcpy(a.data(), e.data.data(), 12);
                answers.push_back(a);
            } else if (e.code == TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) {
                answers.push_back({0});
            }
        }
        return answers;
    };
    const uint32_t start = 1;
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, &start, sizeof start));
    ASSERT_TRUE(keltest::WaitFor([&] { return !precall().empty(); }));
    ASSERT_EQ(precall(), (std::vector<std::vector<uint32_t>>{{2, 1, 1}}));
    KelUint32 learned = 0;
    OnEventThread([&](AppLogic_ *) { learned = AppConfigurationGetNumOfAudioDeviceSelectionDb(&appConfig); });
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    EXPECT_EQ(precall(), (std::vector<std::vector<uint32_t>>{{2, 1, 1}, {2, 2, 1}, {0}}));
    // The devices of the conference are learned as a set.
    OnEventThread([&](AppLogic_ *) { EXPECT_EQ(AppConfigurationGetNumOfAudioDeviceSelectionDb(&appConfig), learned + 1); });
    OnEventThread([](AppLogic_ *logic) {
        auto *block = static_cast<AppFramework_ *>(logic->appObjects.load());
        ASSERT_NE(block, nullptr);
        KelAudioCapturer *mic = KelAppCapturerGetMic_(&block->capturer);
        KelAudioPlaybackDevice *speaker = KelAppRendererGetSpeakers_(&block->renderer);
        ASSERT_NE(mic, nullptr);
        ASSERT_NE(speaker, nullptr);
        EXPECT_STREQ(KelStringGetCStr(KelAudioCapturerGetName(mic)), "Null0");
        EXPECT_TRUE(KelAudioCapturerIsStarted(mic));
        EXPECT_STREQ(KelStringGetCStr(KelAudioPlaybackDeviceGetName(speaker)), "Speaker1");
        EXPECT_TRUE(logic->microphoneSelected);
        EXPECT_TRUE(logic->speakerSelected);
    });
    // The call's speaker answers which of its streams play (at most three,
    // whole names, queued milliseconds).
    TalvoClientRequestAudioActiveUsers_ speakers;
    memset(&speakers, 0x5a, sizeof speakers);
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, &speakers, sizeof speakers), 0u);
    EXPECT_NE(static_cast<uint8_t>(speakers.users[0].name[0]), 0x5au) << "written";
    for (const TalvoClientAudioActiveUser_ &u : speakers.users) {
        EXPECT_LT(strnlen(u.name, sizeof u.name), sizeof u.name);
        EXPECT_GE(u.activity, 0);
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_GE(recorder_.Count(TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT), 1u) << "no camera";
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
}

// The user's own join, straight to the router without the manager: it is
// the user's to end, by leaving or cancelling once joined or by cancelling
// while the router holds the join. The manager never hears of it.
TEST_F(ConferenceTest, DirectJoinReachesTheRouterAndTheUserEndsIt) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    conference_.AddConference("waiting", keltest::TestConference::Admission::AcceptLater);
    struct Case {
        const char *name;
        const char *conference;
        uint32_t code;  // the user's in-event once joined (or joining)
        bool joins;
        std::vector<uint32_t> ended;  // 1100 values
    } const cases[] = {
        {"leave once joined", "conf1", TALVO_CLIENT_IN_EVENT_LEAVE, true, {}},
        {"cancel once joined", "conf1", TALVO_CLIENT_IN_EVENT_CANCEL, true, {200}},
        // The handler's, the join worker's after its wait, and its end's.
        {"cancel while the router holds the join", "waiting", TALVO_CLIENT_IN_EVENT_CANCEL, false, {200, 200, 200}},
        // Last: signing off ends the call too (and the manager connection).
        {"sign-off once joined", "conf1", TALVO_CLIENT_IN_EVENT_SIGNOFF, true, {}},
    };
    const size_t reports = Reports().size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.Clear();
        const size_t sessions = conference_.SessionCount();
        const size_t heard = conference_.Heard().size();
        ASSERT_TRUE(DirectJoin(c.conference));
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions; }));
        AnswerSessions();
        // The router admits by the conference the join names.
        ASSERT_TRUE(keltest::WaitFor([&] {
            const std::vector<std::string> h = conference_.Heard();
            for (size_t i = heard; i < h.size(); ++i) {
                if (h[i].rfind("join ", 0) == 0) {
                    EXPECT_NE(h[i].find(c.conference), std::string::npos) << h[i];
                    return true;
                }
            }
            return false;
        }));
        if (c.joins) {
            ASSERT_TRUE(
                keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
            EXPECT_EQ(State(), APP_STATE_JOINED);
            ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 1; }));
            EXPECT_NE(Registered("UDP"), KelAppParticipantGetUdpTransport());
            // In the conference the layout in-event switches the preferred layout.
            for (const uint32_t preferred : {0u, 3u}) {
                ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LAYOUT, &preferred, sizeof preferred));
                Drain();
                EXPECT_EQ(AppConfigurationPreferredLayoutEnabled(&appConfig), preferred != 0);
            }
        } else {
            EXPECT_EQ(State(), APP_STATE_JOINING);
        }
        ASSERT_TRUE(TalvoClientSendEvent(c.code, nullptr, 0));
        ASSERT_TRUE(WaitIdleCleared());
        Drain();
        EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), c.joins ? 1u : 0u);
        EXPECT_EQ(EndProcessing(), c.ended);
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
        // The router saw the participant go.
        ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().empty(); }));
        OnEventThread([](AppLogic_ *logic) {
            EXPECT_FALSE(logic->directJoin);
            EXPECT_FALSE(logic->joinRunning.load());
            EXPECT_EQ(logic->cancelReason.load(), 0u);
        });
    }
    EXPECT_EQ(Reports().size(), reports) << "the manager is not told of a call it did not command";
}


// In a joined call the user's and the server's mutes reach the devices: a
// microphone the server muted stays muted through the user's unmute (only
// the user's flag follows), the server's unmute frees it, and the speaker
// mute mutes the call's speaker.
TEST_F(ConferenceDeviceTest, MutesByTheUserAndTheServerReachTheCallsDevices) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    const KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    ASSERT_TRUE(keltest::WaitFor([&] { return DeviceSelectionManagerGetDeviceIndexByName(kMic, "Null0") < 30; }));
    OnEventThread([&](AppLogic_ *) {
        EXPECT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMic, DeviceSelectionManagerGetDeviceIndexByName(kMic, "Null0"),
                                                            false));
    });
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    const auto serverAudio = [](const char *command) {
        return KcapRequest(std::string("<RequestID>5</RequestID><MediaControl><Command>") + command +
                           "</Command><MediaChannel><MediaType>Audio</MediaType><MediaSource>Local</MediaSource>"
                           "</MediaChannel></MediaControl>");
    };
    enum Source { kUser, kServer, kSpeaker };
    struct Step {
        const char *name;
        Source source;
        bool mute;
        uint32_t code;  // the out-event it raises
        bool micMuted, speakerMuted;  // the devices afterwards
    } const steps[] = {
        {"the user mutes", kUser, true, TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, true, false},
        {"the user unmutes", kUser, false, TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, false, false},
        {"the server mutes", kServer, true, TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, true, false},
        {"the user's unmute does not free it", kUser, false, TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, true, false},
        {"the server unmutes", kServer, false, TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, false, false},
        {"the speaker is muted", kSpeaker, true, TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, false, true},
        {"and unmuted", kSpeaker, false, TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, false, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        recorder_.Clear();
        const KelUint8 flag = s.mute ? 1 : 0;
        switch (s.source) {
        case kUser:
            ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, &flag, 1));
            break;
        case kServer:
            Kcap(serverAudio(s.mute ? "Mute" : "Unmute"));
            break;
        case kSpeaker:
            ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, &flag, 1));
            break;
        }
        ASSERT_TRUE(keltest::WaitFor([&] { return recorder_.Count(s.code) == 1; }));
        EXPECT_EQ(recorder_.Values(s.code), std::vector<uint32_t>{flag});
        OnEventThread([&](AppLogic_ *logic) {
            auto *block = static_cast<AppFramework_ *>(logic->appObjects.load());
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(block->capturer.muted.load(), s.micMuted);
            KelAudioPlaybackDevice *speaker = KelAppRendererGetSpeakers_(&block->renderer);
            ASSERT_NE(speaker, nullptr);
            EXPECT_EQ(static_cast<bool>(KelAudioPlaybackDeviceIsMuted(speaker)), s.speakerMuted);
        });
    }
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
}

// In a joined call the conference data client carries chat both ways: the
// user's group chat reaches the router as a conference message; another
// participant's chat becomes 2600/2601, the echo of the user's own
// broadcast does not; the router's recording notice becomes 2103; a camera
// command for the local camera loops back as 2101.
TEST_F(ConferenceTest, ChatRecordingAndLocalCameraCommandsInAJoinedCall) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    const KelUint32 chatFeatures[] = {9, 10};
    AppLogicSetPortalFeatures(chatFeatures, 2);
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 1; }));
    const std::string self = conference_.Roster().front();

    // The user's group chat reaches the router.
    TalvoClientInEventGroupChat_ group{};
    snprintf(group.text, sizeof group.text, "%s", "hello router");
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_GROUP_CHAT, &group, sizeof group));
    ASSERT_TRUE(keltest::WaitFor([this] {
        for (const std::string &h : conference_.Heard()) {
            if (h.rfind("data ", 0) == 0 && h.find("ConfMsg") != std::string::npos &&
                h.find("<Text>hello router</Text>") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));

    const auto text = [](const char *t, bool broadcast) {
        return std::string("<ConfMsgMessage><Version>1.0.2</Version><MessageId>4</MessageId><TextMsg><Text>") + t +
               "</Text><Broadcast>" + (broadcast ? "true" : "false") + "</Broadcast></TextMsg></ConfMsgMessage>";
    };
    const char *ann = "scip:ann@127.0.0.1:5999;transport=TCP";
    recorder_.Clear();
    // The echo first: had it been raised it would come before Ann's.
    bool sent = false;
    OnFocusLoop([&] { sent = conference_.SendData(self, "ConfMsg", text("echo", true).c_str(), self.c_str()); });
    ASSERT_TRUE(sent);
    OnFocusLoop([&] { sent = conference_.SendData(self, "ConfMsg", text("hi all", true).c_str(), ann); });
    ASSERT_TRUE(sent);
    OnFocusLoop([&] { sent = conference_.SendData(self, "ConfMsg", text("hi you", false).c_str(), ann); });
    ASSERT_TRUE(sent);
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT) == 1; }));
    std::vector<std::pair<uint32_t, std::string>> chats;
    for (const MgrOutEvent &e : recorder_.Events()) {
        if (e.code == TALVO_CLIENT_OUT_EVENT_GROUP_CHAT || e.code == TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT) {
            TalvoClientOutEventChat_ r;
            ASSERT_EQ(e.data.size(), sizeof r);
            memcpy(&r, e.data.data(), sizeof r);
            EXPECT_STREQ(r.senderUri, ann);
            chats.push_back({e.code, r.text});
        }
    }
    EXPECT_EQ(chats, (std::vector<std::pair<uint32_t, std::string>>{{TALVO_CLIENT_OUT_EVENT_GROUP_CHAT, "hi all"},
                                                                    {TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT, "hi you"}}));

    // The router's recording notice.
    const std::string recording =
        "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
        "<RecorderTable><Full>true</Full><Updates><Recorders><InfoType>Add</InfoType><AltId>r</AltId><RecorderId>rec"
        "</RecorderId><RecorderName>R</RecorderName><RecorderType>T</RecorderType><RecorderControl>C</RecorderControl>"
        "<RecorderSource>S</RecorderSource><RecorderStatus>Recording</RecorderStatus><ParticipantUri>scip:rec@127.0.0.1"
        "</ParticipantUri></Recorders></Updates></RecorderTable></ConfDataMessage>";
    OnFocusLoop([&] { sent = conference_.SendData(self, "ConfData", recording.c_str(), nullptr); });
    ASSERT_TRUE(sent);
    ASSERT_TRUE(keltest::WaitFor(
        [this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE) == 1; }));
    EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE), std::vector<uint32_t>{1});

    // A camera command for the local camera comes back to the user interface.
    TalvoClientInEventControlCamera_ camera{};
    snprintf(camera.uri, sizeof camera.uri, "%s", self.c_str());
    camera.command = 4;
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_CONTROL_CAMERA, &camera, sizeof camera));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONTROL_CAMERA) == 1; }));

    // Pinning a participant the call does not have fails, and says so.
    TalvoClientInEventSetParticipantVideoMode_ pin{};
    pin.action = 100;
    snprintf(pin.uri, sizeof pin.uri, "%s", ann);
    pin.videoMode = 2;
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE, &pin, sizeof pin));
    ASSERT_TRUE(keltest::WaitFor(
        [this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE) == 1; }));
    for (const MgrOutEvent &e : recorder_.Events()) {
        if (e.code == TALVO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE) {
            TalvoClientOutEventSetParticipantVideoModeDone_ r;
            ASSERT_EQ(e.data.size(), sizeof r);
            memcpy(&r, e.data.data(), sizeof r);
            EXPECT_STREQ(r.uri, ann);
            EXPECT_EQ(r.videoMode, 2u);
            EXPECT_FALSE(r.success);
        }
    }

    // The user interface asks for the conference information and the
    // controllable cameras (none: nobody offers a camera); a record of
    // another size is refused.
    uint8_t info[2] = {9, 9};
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CONFERENCE_INFO, info, sizeof info), 0u);
    EXPECT_EQ(info[0], 1u);
    EXPECT_EQ(info[1], 0u);
    auto fecc = std::make_unique<TalvoClientRequestFeccList_>();
    fecc->count = 7;
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_FECC_LIST, fecc.get(), sizeof *fecc), 0u);
    EXPECT_EQ(fecc->count, 0u);
    EXPECT_EQ(fecc->controlledIndex, 24u);
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_FECC_LIST, fecc.get(), 100), 2u);

    // The user interface's background picture (malloc'd, handed over) ends
    // up behind the call's tiles once the background thread is done.
    TalvoClientPrivateInEventSetBackground_ background{};
    background.format = KelMediaFormatFourCC_("ARGB");
    background.width = 4;
    background.height = 4;
    background.pixels = malloc(4 * 4 * 4);
    memset(background.pixels, 255, 4 * 4 * 4);
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, &background, sizeof background));
    ASSERT_TRUE(keltest::WaitFor([this] {
        bool shown = false;
        OnEventThread([&](AppLogic_ *logic) {
            auto *block = static_cast<AppFramework_ *>(logic->appObjects.load());
            ASSERT_NE(block, nullptr);
            KelMutexLocker lock(&block->renderer.groupLock);
            shown = block->renderer.hasBackground;
        });
        return shown;
    }));

    AppLogicSetPortalFeatures(nullptr, 0);
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
    // Outside a call the list is not there to ask for.
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_FECC_LIST, fecc.get(), sizeof *fecc), 1u);
}

// What the user sees of a joined call: the self-view by mode (the status
// reaches the user interface and the configuration), the window's place,
// the labels' font; going offline ends the call.
TEST_F(ConferenceTest, TheUsersViewInEventsActOnTheJoinedCall) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    ASSERT_NO_FATAL_FAILURE(DirectJoinActive("conf1"));

    struct PreviewCase {
        uint32_t mode;
        uint32_t status;  // out-event 1400 and the stored status; also the renderer's mode when not 0
    } const previews[] = {{1, 1}, {0, 0}, {2, 2}, {0, 0}, {3, 2}, {1, 1}, {7, 2}};
    for (const PreviewCase &c : previews) {
        SCOPED_TRACE(c.mode);
        recorder_.Clear();
        const TalvoClientInEventPreview_ preview{c.mode, 0};
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PREVIEW, &preview, sizeof preview));
        Drain();
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_PREVIEW), std::vector<uint32_t>{c.status});
        EXPECT_EQ(AppConfigurationGetSelfViewPIPStatus(&appConfig), c.status);
        OnEventThread([&c](AppLogic_ *logic) {
            EXPECT_EQ(logic->previewStatus.load(), c.status);
            if (c.status != 0) {
                EXPECT_EQ(KelAppRendererGetPreviewMode(&AppFrameworkOf(logic)->renderer), c.status);
            }
        });
    }

    // The window's new place reaches the renderer; the stored place follows
    // only a place the window had and a new one that is not empty.
    OnEventThread([](AppLogic_ *logic) { logic->videoRect = {10, 20, 640, 360}; });
    const TalvoClientVideoRectangle place{30, 40, 800, 450};
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_RESIZE, &place, sizeof place));
    Drain();
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_EQ(logic->videoRect.left, 30);
        EXPECT_EQ(logic->videoRect.width, 830u);  // kept as its right edge
        KelInt32 width = 0, height = 0;
        AppLogicVideoWindowSize(logic, &width, &height);
        EXPECT_EQ(width, 800);
        EXPECT_EQ(height, 450);
        const KelRectangle shown = KelWindowGetPosition(&AppFrameworkOf(logic)->renderer.view.main);
        EXPECT_EQ(shown.minX, 30);
        EXPECT_EQ(shown.minY, 40);
        EXPECT_EQ(shown.maxX, 830);
        EXPECT_EQ(shown.maxY, 490);
    });

    // The user's font: a glyph file becomes the renderer's font; a file that
    // is no glyph file leaves the font that was set.
    keltest::TkfFont tkf;
    tkf.glyphs[0x41] = keltest::TkfGlyph{};
    const std::vector<uint8_t> bytes = keltest::WriteTkf(tkf);
    const std::string fontPath = root_ + "/labels.tkf";
    const std::string badPath = root_ + "/anchors.pem";
    std::ofstream(fontPath, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    struct FontCase {
        const std::string *path;
        const char *line;
    } const fonts[] = {{&fontPath, "Successfully set system font to "}, {&badPath, "Failed to set system font!"}};
    for (const FontCase &c : fonts) {
        SCOPED_TRACE(*c.path);
        keltest::LogCapture log("info@App");
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SET_FONT_FILE, c.path->c_str(),
                                         static_cast<uint32_t>(c.path->size() + 1)));
        Drain();
        bool seen = false;
        for (const keltest::LogText &t : log.Texts()) {
            seen = seen || t.message.rfind(c.line, 0) == 0;
        }
        EXPECT_TRUE(seen);
        OnEventThread([&fontPath](AppLogic_ *logic) {
            EXPECT_EQ(std::string(KelFontGetTypeface(&AppFrameworkOf(logic)->renderer.systemFont)), fontPath);
        });
    }

    // Going offline ends the call and forgets the manager's connection path.
    recorder_.Clear();
    const uint8_t offline = 1;
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SET_OFFLINE, &offline, sizeof offline));
    ASSERT_TRUE(WaitIdleCleared());
    Drain();
    EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().empty(); }));
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_TRUE(logic->offline);
        EXPECT_EQ(logic->connectionPathChosen, 0u);
    });
    // The manager connection stays down: no status but inactive is told.
    for (const uint32_t status : recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING)) {
        EXPECT_EQ(status, 0u);
    }
}

// The user's share in a joined call, by kind: a screen the screen manager
// knows (found by its identifier), the conference window itself, or the
// frames the user interface sends (the external source, built once). A
// screen or window that cannot be shared tells the user (33); a share
// stops the running one first; UNSHARE stops each kind.
TEST_F(ConferenceTest, TheUsersShareByKindReachesTheCapturer) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    ASSERT_NO_FATAL_FAILURE(DirectJoinActive("conf1"));

    const std::string screenId = FirstScreenId();
    ASSERT_FALSE(screenId.empty());
    const uint32_t conferenceWindow = ConferenceWindowId();
    ASSERT_NE(conferenceWindow, 0u);

    enum Shared { kNone, kScreen, kWindow, kExternal };
    struct Case {
        const char *name;
        uint32_t kind, window;
        std::string screen;
        std::vector<uint32_t> messages;
        Shared shared;  // what runs afterwards
    } const cases[] = {
        {"unknown screen", 2, 1, "no-such-screen", {TALVO_CLIENT_USER_MESSAGE_TYPE_PARTICIPANT_FAILED}, kNone},
        {"screen", 2, 1, screenId, {}, kScreen},
        {"window after a screen", 1, conferenceWindow, "", {}, kWindow},
        {"external source", 1, 0, "", {}, kExternal},
        {"external source again", 1, 0, "", {}, kExternal},
    };
    void *external = nullptr;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.Clear();
        TalvoClientInEventShare_ record{};
        record.kind = c.kind;
        record.window = c.window;
        snprintf(record.screenId, sizeof record.screenId, "%s", c.screen.c_str());
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SHARE, &record, sizeof record));
        Drain();
        EXPECT_EQ(Messages(), c.messages);
        OnEventThread([&](AppLogic_ *logic) {
            KelAppCapturer &capturer = AppFrameworkOf(logic)->capturer;
            EXPECT_EQ(capturer.screenShareState.load() == KEL_APPCAPTURER_RUNNING, c.shared == kScreen);
            EXPECT_EQ(capturer.windowShareState.load() == KEL_APPCAPTURER_RUNNING, c.shared == kWindow);
            EXPECT_EQ(logic->localShare, c.shared == kScreen || c.shared == kWindow);
            EXPECT_EQ(std::string(logic->selectedScreen), c.shared == kScreen ? screenId : "");
            EXPECT_EQ(logic->appShareSource != nullptr, c.shared == kExternal);
            if (c.shared == kExternal) {
                // Built once: a second share keeps the source.
                EXPECT_TRUE(external == nullptr || external == logic->appShareSource);
                external = logic->appShareSource;
            }
        });
    }

    // UNSHARE stops the external source; a screen share started again stops too.
    recorder_.Clear();
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
    Drain();
    OnEventThread([](AppLogic_ *logic) { EXPECT_EQ(logic->appShareSource, nullptr); });
    TalvoClientInEventShare_ screen{2, 1, {}, {}};
    snprintf(screen.screenId, sizeof screen.screenId, "%s", screenId.c_str());
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SHARE, &screen, sizeof screen));
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
    // A record shorter than the share record is refused.
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SHARE, &screen, 8));
    Drain();
    EXPECT_EQ(EndProcessing(), (std::vector<uint32_t>{TALVO_CLIENT_IN_EVENT_UNSHARE, TALVO_CLIENT_IN_EVENT_UNSHARE}));
    EXPECT_TRUE(Messages().empty());
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_EQ(AppFrameworkOf(logic)->capturer.screenShareState.load(), KEL_APPCAPTURER_STOPPED);
        EXPECT_FALSE(logic->localShare);
        EXPECT_EQ(logic->selectedScreen[0], '\0');
    });

    // Shares running when the call ends go with the call: the external
    // source (which is no local share) and a screen beside it.
    TalvoClientInEventShare_ own{1, 0, {}, {}};
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SHARE, &own, sizeof own));
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SHARE, &screen, sizeof screen));
    Drain();
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_NE(logic->appShareSource, nullptr);
        EXPECT_EQ(AppFrameworkOf(logic)->capturer.screenShareState.load(), KEL_APPCAPTURER_RUNNING);
    });
    LeaveAndBoot();
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_EQ(logic->appShareSource, nullptr);
        EXPECT_FALSE(logic->localShare);
        if (AppFramework_ *block = AppFrameworkOf(logic); block != nullptr) {
            EXPECT_NE(block->capturer.screenShareState.load(), KEL_APPCAPTURER_RUNNING);
        }
    });
}

// Pictures the user interface shares itself (in-event 602 on the external
// share of SHARE kind 1 without a window) leave the client as the call's
// application video: its send rate rises while they come.
TEST_F(ConferenceTest, TheUsersOwnShareFramesAreSentInTheCall) {
    // The router asks to see every source, the share's too when it comes.
    conference_.ShowSourcesOnJoin(true);
    conference_.FollowSourceUpdates(true);
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    ASSERT_NO_FATAL_FAILURE(DirectJoinActive("conf1"));
    TalvoClientInEventShare_ own{1, 0, {}, {}};
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SHARE, &own, sizeof own));
    Drain();
    const auto sendRate = [this] {
        KelUint32 rate = 0;
        OnEventThread([&rate](AppLogic_ *logic) {
            AppFramework_ *block = AppFrameworkOf(logic);
            if (block != nullptr && block->participant != nullptr) {
                rate = KelLocalParticipantGetSendBitRate(KelAppParticipantGetLocalParticipant(&block->participant),
                                                         KEL_SOURCETYPE_APPLICATION);
            }
        });
        return rate;
    };
    EXPECT_EQ(sendRate(), 0u);
    // 64x48 4:2:0 pictures, a moving bar on grey.
    constexpr KelUint32 kWidth = 64, kHeight = 48;
    std::vector<uint8_t> record(16 + kWidth * kHeight * 3 / 2, 128);
    const KelUint32 format = kelMediaFormat_I420;
    memcpy(record.data(), &kWidth, 4);
    memcpy(record.data() + 4, &kHeight, 4);
    memcpy(record.data() + 8, &format, 4);
    KelUint32 frame = 0;
    ASSERT_TRUE(keltest::WaitFor([&] {
        std::fill(record.begin() + 16, record.begin() + 16 + kWidth * kHeight, 128);
        for (KelUint32 y = 0; y < kHeight; ++y) {
            record[16 + y * kWidth + frame % kWidth] = 250;
        }
        ++frame;
        EXPECT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SEND_FRAME, record.data(),
                                         static_cast<uint32_t>(record.size())));
        Drain();
        return sendRate() > 0;
    }));
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
    Drain();
    OnEventThread([](AppLogic_ *logic) { EXPECT_EQ(logic->appShareSource, nullptr); });
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
}

// A shared application window that its owner closes ends the user's share:
// the user interface hears 2850, the call no longer has a local share and
// the router no longer hears of the share's source.
TEST_F(ConferenceTest, ClosingTheSharedWindowEndsTheUsersShare) {
    conference_.FollowSourceUpdates(true);
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    ASSERT_NO_FATAL_FAILURE(DirectJoinActive("conf1"));
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 1; }));
    const std::string self = conference_.Roster().front();
    const auto shared = [&] { return conference_.SourceCount(self, KEL_SOURCETYPE_APPLICATION); };
    EXPECT_EQ(shared(), 0u);

    // The application's window, closed by the test (or at the end).
    struct Application {
        KelWindow window;
        bool open = false;
        ~Application() {
            if (open) {
                KelWindowDestruct(&window);
            }
        }
    } application;
    ASSERT_NE(KelWindowConstruct(&application.window, "Shared application", 200, 100, nullptr, nullptr,
                                 KelMallocAllocatorGet()),
              nullptr);
    application.open = true;
    KelWindowShow(&application.window);
    void *id = nullptr;
    KelWindowGetId(&application.window, &id);
    TalvoClientInEventShare_ record{};
    record.kind = 1;
    record.window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id));
    recorder_.Clear();
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SHARE, &record, sizeof record));
    Drain();
    bool sharing = false;
    OnEventThread([&sharing](AppLogic_ *logic) {
        sharing = AppFrameworkOf(logic)->capturer.windowShareState.load() == KEL_APPCAPTURER_RUNNING &&
                  logic->localShare;
    });
    ASSERT_TRUE(sharing);
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CAPTURE_INFO), 0u);
    ASSERT_TRUE(keltest::WaitFor([&] { return shared() == 1; })) << "the router hears of the share";

    KelWindowDestruct(&application.window);
    application.open = false;
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CAPTURE_INFO) == 1; }));
    EXPECT_TRUE(keltest::WaitFor([&] { return shared() == 0; })) << "the share ends at the router";
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_FALSE(logic->localShare);
        EXPECT_NE(AppFrameworkOf(logic)->capturer.windowShareState.load(), KEL_APPCAPTURER_RUNNING);
    });
    EXPECT_TRUE(Messages().empty());
    LeaveAndBoot();
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CAPTURE_INFO), 1u);
}

// A guest session ends with its call: the guest's sign-in goes, the user
// interface hears 201300 before the call's 1203 and the manager connection
// is made again for the signed-in user. A guest sign-in that came during the
// call is kept once; offline, nothing reconnects.
TEST_F(CallTest, AGuestSessionEndsWithItsCallUnlessSignedInAgainDuringIt) {
    struct Case {
        const char *name;
        bool keep;      // a guest sign-in came during the call
        bool offline;
        bool cleared;   // 201300, guest mode left
        bool rejoins;   // the manager sees the endpoint join again
    } const cases[] = {
        {"guest call ends", false, false, true, true},
        {"guest signed in during the call", true, false, false, true},
        {"guest call ends offline", false, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t joins = manager_->Of(kelCsEmcpTypeNotification, 1).size();
        recorder_.Clear();
        const std::string port = std::to_string(manager_->Port());
        OnEventThread([&c, &port](AppLogic_ *logic) {
            logic->state = APP_STATE_JOINED;
            logic->guestMode = true;
            // The guest's manager is the same manager.
            snprintf(logic->lastSignIn.serverAddress, sizeof logic->lastSignIn.serverAddress, "%s", "127.0.0.1");
            snprintf(logic->lastSignIn.serverPort, sizeof logic->lastSignIn.serverPort, "%s", port.c_str());
            snprintf(logic->lastSignIn.managerId, sizeof logic->lastSignIn.managerId, "%s", "km");
            logic->guestId = 42;
            snprintf(logic->lastSignIn.userName, sizeof logic->lastSignIn.userName, "%s", "guest-ann");
            snprintf(logic->lastSignIn.portalAddress, sizeof logic->lastSignIn.portalAddress, "%s", "guest.portal");
            logic->keepGuestSignIn = c.keep;
            logic->offline = c.offline;
        });
        // The configuration shows the guest's sign-in during the call and the
        // stored user's once the guest session has gone.
        const auto configuration = std::make_unique<TalvoClientRequestConfiguration_>();
        ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CONFIGURATION, configuration.get(),
                                         sizeof *configuration),
                  0u);
        EXPECT_STREQ(configuration->userName, "guest-ann");
        EXPECT_STREQ(configuration->portalAddress, "guest.portal");
        EXPECT_STREQ(configuration->managerPort, port.c_str());
        OnEventThread([&c](AppLogic_ *logic) {
            ClearConferenceStatus(logic);
            EXPECT_EQ(logic->guestMode.load(), !c.cleared);
            EXPECT_EQ(logic->guestId.load(), c.cleared ? 0 : 42);
            EXPECT_STREQ(logic->lastSignIn.userName, c.cleared ? "" : "guest-ann");
            EXPECT_FALSE(logic->keepGuestSignIn);
            EXPECT_EQ(logic->state.load(), APP_STATE_IDLE);
        });
        std::vector<uint32_t> ends;
        for (const MgrOutEvent &e : recorder_.Events()) {
            if (e.code == TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_SESSION_CLEARED ||
                e.code == TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED ||
                e.code == TALVO_CLIENT_PRIVATE_OUT_EVENT_MANAGER_RESET_FAILED) {
                ends.push_back(e.code);
            }
        }
        const std::vector<uint32_t> expected =
            c.cleared ? std::vector<uint32_t>{TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_SESSION_CLEARED,
                                              TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED}
                      : std::vector<uint32_t>{TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED};
        EXPECT_EQ(ends, expected);
        ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CONFIGURATION, configuration.get(),
                                         sizeof *configuration),
                  0u);
        EXPECT_STREQ(configuration->userName, c.cleared ? AppConfigurationGetUserID(&appConfig) : "guest-ann");
        EXPECT_STREQ(configuration->portalAddress,
                     c.cleared ? AppConfigurationGetPortalAddress(&appConfig) : "guest.portal");
        if (c.rejoins) {
            EXPECT_TRUE(manager_->WaitCount(kelCsEmcpTypeNotification, joins + 1, 1));
        } else {
            EXPECT_EQ(manager_->Of(kelCsEmcpTypeNotification, 1).size(), joins);
        }
        // Back to a signed-in user, online, for the next row.
        OnEventThread([](AppLogic_ *logic) {
            logic->guestMode = false;
            logic->guestId = 0;
            logic->offline = false;
        });
        if (c.offline) {
            OnEventThread([](AppLogic_ *logic) { EXPECT_TRUE(LogicResetEmcp(logic)); });
            ASSERT_TRUE(manager_->WaitCount(kelCsEmcpTypeNotification, joins + 1, 1));
        }
    }
}

// Offline and back online outside a call: the manager connection stops and
// is made again (a second join at the manager); online during a call only
// clears the flag.
TEST_F(CallTest, GoingOfflineAndOnlineStopsAndRestartsTheManagerConnection) {
    const size_t joins = manager_->Of(kelCsEmcpTypeNotification, 1).size();
    const uint8_t offline = 1, online = 0;
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SET_OFFLINE, &offline, sizeof offline));
    Drain();
    OnEventThread([](AppLogic_ *logic) { EXPECT_TRUE(logic->offline); });
    // Online while a call runs: no new connection.
    OnEventThread([](AppLogic_ *logic) { logic->state = APP_STATE_JOINED; });
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SET_OFFLINE, &online, sizeof online));
    Drain();
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_FALSE(logic->offline);
        logic->offline = true;
        logic->state = APP_STATE_IDLE;
    });
    EXPECT_EQ(manager_->Of(kelCsEmcpTypeNotification, 1).size(), joins);
    // Online in idle: the manager sees the endpoint join again.
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SET_OFFLINE, &online, sizeof online));
    ASSERT_TRUE(manager_->WaitCount(kelCsEmcpTypeNotification, joins + 1, 1));
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_FALSE(logic->offline);
        EXPECT_NE(logic->connectionPathChosen, 0u);
    });
}


// The user's portal services: a direct call records the user's media
// choices and waits for the manager's calling notification, giving the call
// up (802, idle) when none comes; the notification ends the wait. A search
// neither waits nor touches the media choices.
TEST_F(CallTest, PortalServicesAndTheOutgoingCallWait) {
    struct Case {
        const char *name;
        uint32_t service;
        bool waits;
        bool notified;  // the manager's calling notification comes during the wait
    } const cases[] = {
        {"direct call given up", 0, true, false},
        {"direct call the manager calls", 0, true, true},
        {"search", 1, false, false},
    };
    // The manager's bind came: no sign-out during the wait.
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnEventThread([](AppLogic_ *logic) {
            logic->videoMuted = false;
            logic->micMuted = true;
            logic->speakerMuted = false;
        });
        recorder_.Clear();
        keltest::LogCapture log("info@App");
        TalvoClientInEventPortalServiceCall_ call{};
        call.serviceType = c.service;
        call.targetKind = 1;
        snprintf(call.entityId, sizeof call.entityId, "%s", "e7");
        call.muteCamera = true;
        call.muteMicrophone = false;
        call.muteSpeaker = true;
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PORTAL_SERVICE, &call, sizeof call));
        Drain();
        EXPECT_EQ(State(), c.waits ? APP_STATE_WAIT_CALLING : APP_STATE_IDLE);
        OnEventThread([&c](AppLogic_ *logic) {
            EXPECT_EQ(logic->videoMuted.load(), c.waits);
            EXPECT_EQ(logic->micMuted.load(), !c.waits);
            EXPECT_EQ(logic->speakerMuted.load(), c.waits);
        });
        bool logged = false;
        for (const keltest::LogText &t : log.Texts()) {
            logged = logged ||
                     t.message == "Request to make a direct call with Privacy On local mic unmuted and local speaker muted";
        }
        EXPECT_EQ(logged, c.waits);
        if (!c.waits) {
            continue;
        }
        if (c.notified) {
            Text to("carol");
            ASSERT_NE(Command([&](KelString *o, KelUint n, const KelString *id) {
                          return KelCsEmcpStartAlertCommandConstruct(o, n, id, &to.s, nullptr);
                      }),
                      0u);
            ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_CALLING; }));
            OnEventThread([](AppLogic_ *logic) { EXPECT_EQ(logic->waitCallingThread, nullptr); });
            ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_CANCEL, nullptr, 0));
            ASSERT_TRUE(WaitIdleCleared());
        } else {
            ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_END_CALLING) == 1; }));
            Drain();
            EXPECT_EQ(State(), APP_STATE_IDLE);
            OnEventThread([](AppLogic_ *logic) { EXPECT_EQ(logic->waitCallingThread, nullptr); });
        }
        EXPECT_TRUE(Messages().empty());
    }
}


// The conference's view limits: lecture-mode commands (postponed before the
// participant exists, applied once joined), the lecture view lock, the
// views the portal allows, the receive and send limits, and the user's
// unshare.
TEST_F(ConferenceTest, ViewLimitsAndLectureModeInAJoinedCall) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    // Before any participant the lecture view waits; the join applies it.
    const KelUint32 attendee = 0;
    ASSERT_TRUE(OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW, &attendee, sizeof attendee,
                        logic_));
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_EQ(logic->lecturePendingCommand, 0u);
        logic->lectureMode = true;
        logic->lectureViewLock = true;
        AppLogicSetCallText(logic, logic->lecturePresenter, "", sizeof logic->lecturePresenter);
    });
    ASSERT_NO_FATAL_FAILURE(DirectJoinActive("conf1"));
    // The renderer's most participants, read under its resource lock.
    auto shown = [](AppLogic_ *logic) {
        KelAppRenderer *r = &AppFrameworkOf(logic)->renderer;
        KelMutexLocker lock(&r->resources.lock);
        return r->maxParticipants;
    };
    OnEventThread([&](AppLogic_ *logic) {
        EXPECT_EQ(logic->lectureCurrentCommand, 0u) << "the pending command was applied at the join";
        EXPECT_EQ(shown(logic), 0u);
    });

    struct Case {
        const char *name;
        bool lock;
        const char *presenter;
        KelUint32 views;
        KelUint32 shown;  // the renderer's most participants
        KelUint32 limit;  // the logic's participants limit
    } const cases[] = {
        {"no lock, more than the portal allows", false, "", 20, 9, 9},
        {"no lock", false, "", 4, 4, 4},
        {"lock without a presenter", true, "", 4, 0, 4},
        {"lock with a presenter", true, "p-1", 4, 1, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnEventThread([&](AppLogic_ *logic) {
            logic->lectureViewLock = c.lock;
            AppLogicSetCallText(logic, logic->lecturePresenter, c.presenter, sizeof logic->lecturePresenter);
            SetLectureModeViews(logic, c.views, 1, false);
            EXPECT_EQ(shown(logic), c.shown);
            EXPECT_EQ(logic->participantsLimit, c.limit);
        });
    }

    // Out of lecture mode: the saved view comes back and the stage is told.
    recorder_.Clear();
    OnEventThread([&](AppLogic_ *logic) {
        logic->lectureRestoreTiles = 6;
        logic->lectureRestorePreferredLayout = 1;
        const KelUint32 out = 3;
        LogicSetLectureModeViews(logic, &out);
        EXPECT_FALSE(logic->lectureMode);
        EXPECT_FALSE(logic->lectureViewLock);
        EXPECT_EQ(shown(logic), 6u);
        EXPECT_EQ(logic->lecturePendingCommand, 3u);
    });
    EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE), std::vector<uint32_t>{10});

    // The user's layout (private in-event 200100): 32 is the nine-tile grid,
    // one participant without the second flag a single tile, other counts
    // held to the record's maximum and to what the portal allows; a
    // preferred value above 1 counts as on.
    struct Layout {
        const char *name;
        TalvoClientPrivateInEventLayout_ record;
        KelUint32 shown;
        bool preferred;
    } const layouts[] = {
        {"the nine-tile grid, preferred on", {1, 32, {0, 16, 0}}, 9, true},
        {"one tile, preferred off", {0, 1, {0, 16, 0}}, 1, false},
        {"twelve without the sixteen-tile feature", {1, 12, {0, 16, 0}}, 9, true},
        {"five, second flag set", {0, 5, {1, 16, 0}}, 5, false},
        {"eight held to a maximum of six", {2, 8, {0, 6, 0}}, 6, true},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.name);
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_LAYOUT, &l.record, sizeof l.record));
        OnEventThread([&](AppLogic_ *logic) {
            EXPECT_EQ(shown(logic), l.shown);
            EXPECT_EQ(logic->participantsLimit, l.shown);
            EXPECT_EQ(AppConfigurationGetNumberOfTiles(&appConfig), l.shown);
            EXPECT_EQ(AppConfigurationPreferredLayoutEnabled(&appConfig), l.preferred);
        });
        TalvoClientRequestParticipantsLimit_ limits{};
        ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT, &limits, sizeof limits), 0u);
        EXPECT_EQ(limits.tiles, l.shown);
    }
    // The joined call as the session requests tell it.
    TalvoClientRequestCommunicationStatus_ status{};
    ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, &status, sizeof status), 0u);
    EXPECT_TRUE(status.inConference);
    EXPECT_FALSE(status.mediaViaProxyServer);
    EXPECT_FALSE(status.mediaViaWebProxy);
    char router[128] = "x";
    ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_TALVO_ROUTER, router, sizeof router), 0u);
    EXPECT_STREQ(router, "127.0.0.1");
    TalvoClientRequestSetLabel_ label{0, "Front desk", {}};
    ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_LABEL, &label, sizeof label), 0u);
    OnEventThread([](AppLogic_ *logic) {
        KelAppRenderer *r = &AppFrameworkOf(logic)->renderer;
        KelMutexLocker lock(&r->labelLock);
        EXPECT_STREQ(r->overlayText, "Front desk");
    });

    // The limits in bit/s: the profile's limit wins when lower; the low
    // bandwidth preference caps the receive limit; the renderer's "none"
    // is kept as -1.
    struct Limit {
        const char *name;
        KelInt32 kbps;
        KelInt32 profile;
        KelUint32 preference;
        KelInt32 stored;
    } const limits[] = {
        {"profile lower", 512, 384000, 0, 384000},
        {"asked lower", 256, 384000, 0, 256000},
        {"none asked, no profile, low bandwidth", -1, -1, 3, 280000},
        {"100 Mbit/s is none", 100000, -1, 0, -1},
    };
    const KelUint32 preference = AppConfigurationGetVideoPreferences(&appConfig);
    for (const Limit &l : limits) {
        SCOPED_TRACE(l.name);
        OnEventThread([&](AppLogic_ *logic) {
            logic->profileMaxRecvBandwidth = l.profile;
            logic->profileMaxSendBandwidth = l.profile;
            AppConfigurationSetVideoPreferences(&appConfig, l.preference);
            SetRecvMaxKbps(logic, l.kbps);
            EXPECT_EQ(AppFrameworkOf(logic)->maxRecvRate, l.stored);
        });
    }
    AppConfigurationSetVideoPreferences(&appConfig, preference);
    OnEventThread([](AppLogic_ *logic) {
        logic->profileMaxSendBandwidth = 384000;
        SetSendMaxKbps(logic, 512);
        KelAppCapturer *capturer = &AppFrameworkOf(logic)->capturer;
        EXPECT_EQ(AppFrameworkOf(logic)->maxSendRate, 512000);
        {
            KelMutexLocker lock(&capturer->lock);
            EXPECT_EQ(capturer->maxVideoSendBitRate, 384000u);
            EXPECT_FALSE(capturer->autoMaxVideoSendBitRate);
        }
        SetSendMaxKbps(logic, -1);
        EXPECT_EQ(AppFrameworkOf(logic)->maxSendRate, -1);
        KelMutexLocker lock(&capturer->lock);
        EXPECT_TRUE(capturer->autoMaxVideoSendBitRate);
        logic->profileMaxRecvBandwidth = -1;
        logic->profileMaxSendBandwidth = -1;
    });

    // Unsharing with no share running still resets the receive limit.
    recorder_.Clear();
    {
        keltest::LogCapture log("info@App");
        OnEventThread([](AppLogic_ *logic) { snprintf(logic->selectedScreen, sizeof logic->selectedScreen, "%s", "s"); });
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
        Drain();
        bool stopped = false;
        for (const keltest::LogText &t : log.Texts()) {
            stopped = stopped || t.message == "Share stopped";
        }
        EXPECT_TRUE(stopped);
        OnEventThread([](AppLogic_ *logic) {
            EXPECT_EQ(logic->selectedScreen[0], '\0');
            EXPECT_FALSE(logic->localShare);
        });
        EXPECT_EQ(EndProcessing(), std::vector<uint32_t>{TALVO_CLIENT_IN_EVENT_UNSHARE});
    }
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(WaitIdleCleared());
}

}  // namespace
