// The signed-in client and the conference manager: the road from a portal
// sign-in (fake portal) through registration with the fake manager to the
// bound user (400 with 1, 400 with 2, 2303), with the bind answer checked
// the way the manager checks it; the connection path and restart rules as a
// table over the manager client's start data; the bind-user monitor; the
// application-control requests and the helper events.
#include "Products/Client/ClientLib/Api/Tests/TalvoClientManagerTestSupport.h"

#include "Kel/Signaling/KelMedia.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelBase64.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"
#include "Products/Client/ClientLib/Logic/AppLogicFrameworkCallbacks.h"

namespace {

// One sign-in from a fresh home: a second start in the same home would find
// the first one's stored sign-in and connect to the manager on its own.
struct RoadSignInCase {
    const char *name;
    std::string participantId;
    std::string challenge;
};

class RoadSignInTest : public RoadTest {
  protected:
    void SignInRegistersAndIsBound(const RoadSignInCase &c);
};

void RoadSignInTest::SignInRegistersAndIsBound(const RoadSignInCase &c) {
    SCOPED_TRACE(c.name);
    manager_->participantId = c.participantId;
    ASSERT_TRUE(Start(false, certificates_.Ca()));
    keltest::LogCapture log("debug@App info@AppEmcpClient");
    recorder_.Clear();
    const size_t joinsBefore = manager_->Of(kelCsEmcpTypeNotification, 1).size();
    SendSignIn();
    ASSERT_TRUE(manager_->WaitCount(kelCsEmcpTypeNotification, joinsBefore + 1, 1)) << "Join";
    const auto join = manager_->Of(kelCsEmcpTypeNotification, 1).back();
    EXPECT_EQ(join.sender, logic_->endpointId);
    EXPECT_NE(join.text.find("tag-1"), std::string::npos) << join.text;
    ASSERT_NO_FATAL_FAILURE(StartUpdates());
    ASSERT_TRUE(keltest::WaitFor([this] {
        const auto v = recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING);
        return !v.empty() && v.back() == 1;
    }));
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN), 0u) << "not before the bind";
    const std::string answer = Bind(31, c.challenge);
    EXPECT_EQ(answer, ManagerExpects(c.challenge, kPak));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) >= 1; }));
    Drain();
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN), 1u) << "told once";
    const auto statuses = recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], 1u);
    EXPECT_EQ(statuses.back(), 2u);
    EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_LINKED), std::vector<uint32_t>{0});
    Drain();
    EXPECT_EQ(std::string(logic_->participantId), c.participantId.substr(0, 127));
    EXPECT_STREQ(logic_->boundUserName, "ann");
    bool tooLong = false;
    for (const keltest::LogText &t : log.Texts()) {
        EXPECT_EQ(t.message.find(kPak), std::string::npos) << t.message;
        EXPECT_EQ(t.message.find(kPassword), std::string::npos) << t.message;
        tooLong = tooLong || t.message.rfind("Participant ID ", 0) == 0;
    }
    EXPECT_EQ(tooLong, c.participantId.size() > 127);
    ASSERT_TRUE(TalvoClientStop());
    TalvoClientUninitialize();
}

TEST_F(RoadSignInTest, SignInRegistersAndIsBoundByTheManager) {
    SignInRegistersAndIsBound({"challenge", "participant-1", "mgr-7f3a91"});
}

TEST_F(RoadSignInTest, SignInWithAnOverLongParticipantIdAndNoChallengeIsBound) {
    SignInRegistersAndIsBound({"no challenge, over-long participant id", std::string(140, 'p'), ""});
}

// The whole road with both peers: a user signed in at the fake portal and
// bound by the fake manager stays signed in through every call command the
// manager sends: an invitation its caller gives up, one the user declines,
// one the user answers that the manager takes back (LeaveConf), one
// answered and sent to a router nobody runs (JoinConf, the join fails), and
// an outgoing call from the portal that the manager rings (calling) and
// the callee rejects. The client is idle after each, with the reason of its
// end told once.
TEST_F(RoadTest, ABoundUserIsTakenThroughEveryCallCommand) {
    ASSERT_TRUE(Start(false, certificates_.Ca()));
    recorder_.Clear();
    SendSignIn();
    ASSERT_TRUE(manager_->WaitCount(kelCsEmcpTypeNotification, 1, 1)) << "Join";
    ASSERT_NO_FATAL_FAILURE(StartUpdates());
    ASSERT_TRUE(keltest::WaitFor([this] {
        const auto v = recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING);
        return !v.empty() && v.back() == 1;
    }));
    EXPECT_EQ(Bind(51, "mgr-road"), ManagerExpects("mgr-road", kPak));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) == 1; }));
    Drain();
    const auto ring = [this] {
        recorder_.Clear();
        ASSERT_NE(Invite("Call:bob", 600), 0u);
        ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_ANSWERING; }));
        // The out-event is queued after the state changed.
        ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_INCOMING_CALL) > 0; }));
        EXPECT_STREQ(Incoming().caller, "bob");
    };
    const auto answer = [this](uint32_t code, const char *report) {
        const size_t reports = Reports().size();
        ASSERT_TRUE(TalvoClientSendEvent(code, nullptr, 0));
        ASSERT_TRUE(keltest::WaitFor([&] { return Reports().size() > reports; }));
        EXPECT_NE(Reports().back().find(report), std::string::npos) << Reports().back();
    };

    SCOPED_TRACE("the caller gives up");
    ASSERT_NO_FATAL_FAILURE(ring());
    ASSERT_NE(Simple(KelCsEmcpStopRingCommandConstruct), 0u);
    ASSERT_TRUE(WaitIdleCleared());
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL), 1u);
    EXPECT_EQ(Messages(), std::vector<uint32_t>{46});

    SCOPED_TRACE("the user declines");
    ASSERT_NO_FATAL_FAILURE(ring());
    ASSERT_NO_FATAL_FAILURE(answer(TALVO_CLIENT_IN_EVENT_DECLINE, "Rejected"));
    Drain();
    EXPECT_EQ(State(), APP_STATE_IDLE);

    SCOPED_TRACE("answered, then the manager leaves");
    ASSERT_NO_FATAL_FAILURE(ring());
    ASSERT_NO_FATAL_FAILURE(answer(TALVO_CLIENT_IN_EVENT_ANSWER, "Accepted"));
    ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_ACCEPTED; }));
    ASSERT_NE(Simple(KelCsEmcpLeaveConfCommandConstruct), 0u);
    ASSERT_TRUE(WaitIdleCleared());
    EXPECT_EQ(Messages(), std::vector<uint32_t>{46});

    SCOPED_TRACE("answered, then joined to a router nobody runs");
    ASSERT_NO_FATAL_FAILURE(ring());
    ASSERT_NO_FATAL_FAILURE(answer(TALVO_CLIENT_IN_EVENT_ANSWER, "Accepted"));
    ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_ACCEPTED; }));
    ASSERT_NE(Join(std::string(127, 'a')), 0u);
    ASSERT_TRUE(WaitIdleCleared());
    const std::vector<uint32_t> callStates = recorder_.Values(TALVO_CLIENT_OUT_EVENT_CALL_STATE);
    EXPECT_NE(std::find(callStates.begin(), callStates.end(), 3u), callStates.end()) << "joining";
    EXPECT_EQ(Messages(), std::vector<uint32_t>{42});

    SCOPED_TRACE("an outgoing call the portal refuses: the wait ends at once");
    TalvoClientInEventPortalServiceCall_ call{};
    call.serviceType = 0;  // a direct call
    call.targetKind = 1;
    snprintf(call.entityId, sizeof call.entityId, "%s", "e7");
    const std::string manager = "km@127.0.0.1:" + std::to_string(manager_->Port());
    ASSERT_TRUE(portal_->SetScenario(ManagerScenario(
        manager, {{"DirectCallRequest", R"({"status":500,"fault":{"detail":null,"faultstring":"offline"}})"}})));
    recorder_.Clear();
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PORTAL_SERVICE, &call, sizeof call));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_END_CALLING) == 1; }));
    Drain();
    EXPECT_EQ(State(), APP_STATE_IDLE);
    OnEventThread([](AppLogic_ *logic) { EXPECT_EQ(logic->waitCallingThread, nullptr); });

    SCOPED_TRACE("an outgoing call rung and rejected");
    ASSERT_TRUE(portal_->SetScenario(ManagerScenario(
        manager, {{"DirectCallRequest", Answer("DirectCallResponse", {{"OK", "OK"}})}})));
    recorder_.Clear();
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PORTAL_SERVICE, &call, sizeof call));
    ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_WAIT_CALLING; }));
    // The portal placed the call: the client still waits for the manager.
    ASSERT_TRUE(keltest::WaitFor([this] {
        for (const keltest::PortalRequest &r : portal_->Requests()) {
            if (r.request == "DirectCallRequest") {
                return true;
            }
        }
        return false;
    }));
    Text to("carol");
    ASSERT_NE(Command([&](KelString *o, KelUint n, const KelString *id) {
                  return KelCsEmcpStartAlertCommandConstruct(o, n, id, &to.s, nullptr);
              }),
              0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_CALLING; }));
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CALLING), 1u);
    ASSERT_NE(Command([](KelString *o, KelUint n, const KelString *id) {
                  return KelCsEmcpStopAlertCommandConstruct(o, n, id, 1);
              }),
              0u);
    ASSERT_TRUE(WaitIdleCleared());
    EXPECT_EQ(Messages(), std::vector<uint32_t>{47});
    EXPECT_EQ(MessageText(47), "carol");

    // Signed in and bound all along.
    Drain();
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);
    EXPECT_EQ(logic_->managerStatus.load(), 2u);
    ASSERT_TRUE(TalvoClientStop());
    TalvoClientUninitialize();
}

// A guest session the manager ends (unbind) goes back to the signed-in
// user: the endpoint is linked to the stored user again through the portal
// and the manager client starts anew (a new Join at the manager), without a
// sign-out. With no stored password there is no user to go back to: the
// manager client stays stopped and the portal is not asked.
TEST_F(RoadTest, AGuestUnboundReturnsToTheSignedInUserByLinkingTheEndpoint) {
    struct Case {
        const char *name;
        bool passwordStored;
    } const cases[] = {{"stored user", true}, {"no stored password", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start(false, certificates_.Ca()));
        recorder_.Clear();
        const size_t joinsBefore = manager_->Of(kelCsEmcpTypeNotification, 1).size();
        SendSignIn();
        ASSERT_TRUE(manager_->WaitCount(kelCsEmcpTypeNotification, joinsBefore + 1, 1)) << "Join";
        ASSERT_NO_FATAL_FAILURE(StartUpdates());
        EXPECT_EQ(Bind(41, "mgr-2"), ManagerExpects("mgr-2", kPak));
        ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) >= 1; }));
        Drain();
        size_t links = 0;
        for (const keltest::PortalRequest &r : portal_->Requests()) {
            links += r.request == "LinkEndpointRequest" ? 1 : 0;
        }
        EXPECT_EQ(links, 1u) << "the sign-in's";
        // The user went into a guest session with a guest of the same manager.
        OnEventThread([&c](AppLogic_ *logic) {
            logic->guestMode = true;
            logic->guestId = 3;
            if (!c.passwordStored) {
                AppConfigurationSetPassword(&appConfig, "");
            }
        });
        keltest::LogCapture log("info@App");
        recorder_.Clear();
        const size_t joinsGuest = manager_->Of(kelCsEmcpTypeNotification, 1).size();
        Kcap(KcapRequest("<RequestID>42</RequestID><UnbindUser></UnbindUser>"));
        if (c.passwordStored) {
            ASSERT_TRUE(manager_->WaitCount(kelCsEmcpTypeNotification, joinsGuest + 1, 1)) << "a new Join";
            for (const keltest::PortalRequest &r : portal_->Requests()) {
                links += r.request == "LinkEndpointRequest" ? 1 : 0;
            }
            EXPECT_EQ(links, 2u) << "linked again";
            EXPECT_EQ(log.Count("Restarted KM connection after End point is linked"), 1u);
        } else {
            // The unbind reaches the event thread through the control client.
            ASSERT_TRUE(keltest::WaitFor([&log] {
                return log.Count("No signed-in user to return to: the portal, user or password is not stored") == 1;
            }));
            EXPECT_EQ(log.Count("Initiating request for link end point after Guest user is disconnected"), 0u);
        }
        Drain();
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);
        // Inactive, as the restarted client is not registered before the
        // manager starts its updates.
        const auto statuses = recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING);
        EXPECT_FALSE(statuses.empty());
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0u), static_cast<std::ptrdiff_t>(statuses.size()));
        OnEventThread([](AppLogic_ *logic) {
            EXPECT_FALSE(logic->guestMode.load());
            EXPECT_EQ(logic->guestId.load(), 0);
        });
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
        if (c.passwordStored) {
            EXPECT_EQ(manager_->Of(kelCsEmcpTypeNotification, 1).size(), joinsGuest + 1);
        } else {
            EXPECT_EQ(manager_->Of(kelCsEmcpTypeNotification, 1).size(), joinsGuest);
        }
    }
}

// After the bind the portal is asked for a token; its answer, the portal's
// features and the user's account lead to one portal communication status
// (201900) whose second byte says whether the portal takes tokens. Older
// portals leave the user's other sessions alone. One road per test: each
// starts from a fresh manager and portal.
class TokenRoadTest : public RoadTest {
  protected:
    struct Case {
        std::map<std::string, std::string> actions;
        std::string version;
        std::string storedToken;  // after the road
        bool reachable;
        bool tokenSupported;
        bool logoutOthers;
    };
    const std::string token = Answer("GenerateAuthTokenResponse", {{"authToken", "TOK-road-1"}});
    const std::string features = Answer(
        "GetPortalFeaturesResponse", {{"PortalFeature", R"([["feature","ScheduledRoom2"],["enable","false"]])"}});

    void Road(const Case &c) {
        ASSERT_TRUE(portal_->SetScenario(
            ManagerScenario("km@127.0.0.1:" + std::to_string(manager_->Port()), c.actions, c.version)));
        ASSERT_TRUE(Start(false, certificates_.Ca()));
        AppConfigurationSetAuthToken(&appConfig, "");
        recorder_.Clear();
        const size_t joinsBefore = manager_->Of(kelCsEmcpTypeNotification, 1).size();
        SendSignIn();
        ASSERT_TRUE(manager_->WaitCount(kelCsEmcpTypeNotification, joinsBefore + 1, 1)) << "Join";
        ASSERT_NO_FATAL_FAILURE(StartUpdates());
        ASSERT_TRUE(keltest::WaitFor([this] {
            const auto v = recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING);
            return !v.empty() && v.back() == 1;
        }));
        EXPECT_FALSE(recorder_.Has(TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS)) << "not before the bind";
        Drain();
        portal_->Requests();  // the sign-in's
        std::vector<std::string> seen;
        Bind(32, "mgr-1");
        ASSERT_TRUE(keltest::WaitFor(
            [this] { return recorder_.Has(TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS); }));
        const auto status = recorder_.First<TalvoClientPrivateOutEventPortalCommunicationStatus_>(
            TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS);
        EXPECT_EQ(status.signedIn, c.reachable);
        EXPECT_EQ(status.tokenUsed, c.tokenSupported);
        EXPECT_EQ(std::string(AppConfigurationGetAuthToken(&appConfig)), c.storedToken);
        std::vector<std::string> logoutCredentials;  // the Basic credentials of each request 73
        auto asked = [&](const std::string &request) {
            for (const keltest::PortalRequest &r : portal_->Requests()) {
                seen.push_back(r.request);
                if (r.request == "LogoutAllOtherSessionsRequest") {
                    logoutCredentials.push_back(r.Header("Authorization"));
                }
            }
            return static_cast<size_t>(std::count(seen.begin(), seen.end(), request));
        };
        EXPECT_EQ(asked("GenerateAuthTokenRequest"), 1u);
        if (c.logoutOthers) {
            EXPECT_TRUE(keltest::WaitFor([&] { return asked("LogoutAllOtherSessionsRequest") >= 1; }));
            // With a token the endpoint speaks with it; without one, the
            // user with the password the sign-in kept.
            char kept[257];
            TalvoClientSoapInterfaceGetUserPassword_(kept, sizeof kept);
            const std::string user = c.storedToken.empty() ? AppConfigurationGetUserID(&appConfig) : logic_->endpointId;
            const std::string secret = c.storedToken.empty() ? kept : c.storedToken;
            EXPECT_FALSE(secret.empty());
            const std::string plain = user + ":" + secret;
            std::vector<char> encoded(plain.size() * 2 + 8);
            KelBase64Encode(plain.data(), plain.size(), encoded.data());
            ASSERT_FALSE(logoutCredentials.empty());
            EXPECT_EQ(logoutCredentials.front(), "Basic " + std::string(encoded.data()));
        }
        Drain();
        // The sign-in kept the portal's features: once the portal answered
        // the road does not ask for them again.
        EXPECT_TRUE(AppLogicUserPortalFeaturesKnown());
        EXPECT_EQ(asked("GetPortalFeaturesRequest"), 0u);
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS), 1u) << "told once";
        if (!c.logoutOthers) {
            EXPECT_EQ(asked("LogoutAllOtherSessionsRequest"), 0u);
        }
        // The stored token goes with the test's private home; the client's
        // request threads read it until the stop.
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
    }
};

TEST_F(TokenRoadTest, TheBindLeadsToThePortalStatusThroughTheToken) {
    Road({{{"GenerateAuthTokenRequest", token}, {"GetPortalFeaturesRequest", features}}, "3.2.1", "TOK-road-1", true,
          true, true});
}

TEST_F(TokenRoadTest, AnOlderPortalTakesNoTokensAndKeepsTheOtherSessions) {
    Road({{{"GenerateAuthTokenRequest", token}, {"GetPortalFeaturesRequest", features}}, "2.3.1", "TOK-road-1", true,
          false, false});
}

// The portal makes no token, but the sign-in kept the user's password: the
// road goes on with it (result 1000), nothing is stored, and the other
// sessions are ended with the user's own credentials.
TEST_F(TokenRoadTest, NoTokenButThePasswordKeptGoesOnWithThePassword) {
    const std::string fault = R"({"status":500,"fault":{"detail":null,"faultstring":"no tokens today"}})";
    Road({{{"GenerateAuthTokenRequest", fault}, {"GetPortalFeaturesRequest", features}}, "3.2.1", "", true, true, true});
}

// ---- the connection path and restart ----

TEST_F(ManagerTest, RestartTakesTheStoredPlaceAndRefusesWhatCannotWork) {
    ASSERT_TRUE(Start(true));
    const std::string host135(135 - strlen(":17992"), 'h');
    struct Case {
        const char *name;
        std::string address, port, id;
        bool started;
        std::string managerAddress, storedAddress, storedId;
    } const cases[] = {
        {"plain", "km.example", "", "km1", true, "km.example:17992", "km.example", "km1"},
        {"id@host split and stored", "km9@10.0.0.5", "4000", "", true, "10.0.0.5:4000", "10.0.0.5", "km9"},
        {"135 characters", host135, "", "km1", true, host135 + ":17992", host135, "km1"},
        {"136 characters", host135 + "h", "", "km1", false, "", host135 + "h", "km1"},
        {"no identity", "km.example", "", "", false, "", "km.example", ""},
        {"no address", "", "", "km1", false, "", "", "km1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppConfigurationSetServerAddress(&appConfig, c.address.c_str());
        AppConfigurationSetServerPort(&appConfig, c.port.c_str());
        AppConfigurationSetTalvoManagerId(&appConfig, c.id.c_str());
        const size_t before = starts_.Starts().size();
        EXPECT_EQ(LogicRestartEmcp(logic_), c.started);
        EXPECT_STREQ(AppConfigurationGetServerAddress(&appConfig), c.storedAddress.c_str());
        EXPECT_STREQ(AppConfigurationGetTalvoManagerId(&appConfig), c.storedId.c_str());
        const auto starts = starts_.Starts();
        ASSERT_EQ(starts.size(), before + (c.started ? 1 : 0));
        if (c.started) {
            EXPECT_EQ(starts.back().managerAddress, c.managerAddress);
            EXPECT_EQ(starts.back().managerId, c.storedId);
            EXPECT_EQ(starts.back().heartbeat, 40u);
            EXPECT_FALSE(starts.back().sysVersion.empty());
        }
    }
}

// The user interface restarts the manager client (as the signed-in user,
// leaving a guest session, or as it stands) and stops it without being told
// of the status it asked for.
TEST_F(ManagerTest, PrivateInEventsRestartAndStopTheManagerClient) {
    ASSERT_TRUE(Start(true));
    AppConfigurationSetServerAddress(&appConfig, "km.example");
    AppConfigurationSetServerPort(&appConfig, "");
    AppConfigurationSetTalvoManagerId(&appConfig, "km1");
    OnEventThread([](AppLogic_ *logic) {
        logic->guestMode = true;
        memset(&logic->lastSignIn, 0, sizeof logic->lastSignIn);
        snprintf(logic->lastSignIn.serverAddress, sizeof logic->lastSignIn.serverAddress, "%s", "guest-km.example");
        snprintf(logic->lastSignIn.managerId, sizeof logic->lastSignIn.managerId, "%s", "kmG");
    });
    struct Case {
        const char *name;
        KelUint32 code;
        std::string managerAddress;  // "" when no start follows
        bool guestAfter;
    } const cases[] = {
        {"restart as it stands: the guest session's manager", TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP,
         "guest-km.example:17992", true},
        {"restart as the user: the configured manager", TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER,
         "km.example:17992", false},
        {"stop", TALVO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnEventThread([](AppLogic_ *logic) { logic->managerStatus = 1; });
        recorder_.Clear();
        const size_t before = starts_.Starts().size();
        ASSERT_TRUE(TalvoClientSendEvent(c.code, nullptr, 0));
        Drain();
        const auto starts = starts_.Starts();
        ASSERT_EQ(starts.size(), before + (c.managerAddress.empty() ? 0 : 1));
        if (!c.managerAddress.empty()) {
            EXPECT_EQ(starts.back().managerAddress, c.managerAddress);
        } else {
            EXPECT_EQ(logic_->managerStatus.load(), 0u);
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING), 0u);
        }
        OnEventThread([&c](AppLogic_ *logic) { EXPECT_EQ(logic->guestMode.load(), c.guestAfter); });
    }
}

TEST_F(ManagerTest, SecuredConnectionCarriesTheBundleAndChecksUnlessTheAccountSaysNot) {
    ASSERT_TRUE(Start(true));
    AppConfigurationSetServerAddress(&appConfig, "km.example");
    AppConfigurationSetTalvoManagerId(&appConfig, "km1");
    struct Case {
        KelUint32 secured;
        const char *accountWithoutCertificate;
        std::string caFile;
        int verify;
    } const cases[] = {
        {0, "", "", 1},
        {1, "", pathToCaCertsFile, 1},
        {1, "https://portal.example;ann", pathToCaCertsFile, 0},
    };
    for (const Case &c : cases) {
        AppConfigurationSetEmcpSecured(&appConfig, c.secured);
        AppConfigurationStringSet_(&appConfig, kAppConfigStringAccountWithoutCertificate, c.accountWithoutCertificate, true);
        ASSERT_TRUE(LogicRestartEmcp(logic_));
        EXPECT_EQ(starts_.Starts().back().caCertFile, c.caFile) << c.secured;
        EXPECT_EQ(starts_.Starts().back().verifyCert, c.verify) << c.accountWithoutCertificate;
    }
}

TEST_F(ManagerTest, StepsFailuresAndResets) {
    ASSERT_TRUE(Start(true));
    AppConfigurationSetServerAddress(&appConfig, "km.example");
    AppConfigurationSetTalvoManagerId(&appConfig, "km1");
    const auto steps = [this] {
        std::vector<int> out;
        for (const StartSeen &s : starts_.Starts()) {
            out.push_back(s.connectionState);
        }
        return out;
    };
    // A reset starts at step 1; each failure moves on 1 -> 2 -> 3 -> 1; the
    // fifth in a row signs the user out with reason 6.
    ASSERT_TRUE(LogicResetEmcp(logic_));
    for (int i = 0; i < 5; ++i) {
        Emcp(kAppEmcpEventConnectionFailed);
    }
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT) == 1; }));
    EXPECT_EQ(steps(), (std::vector<int>{1, 2, 3, 1, 2}));
    TalvoClientOutEventSignedOut_ out{};
    for (const MgrOutEvent &e : recorder_.Events()) {
        if (e.code == TALVO_CLIENT_OUT_EVENT_SIGNED_OUT) {
            memcpy(&out, e.data.data(), sizeof out);
        }
    }
    EXPECT_EQ(out.cause, 5u);  // the manager unreachable, in the user interface's codes

    // Five failures with a registration between them are not a run.
    recorder_.Clear();
    ASSERT_TRUE(LogicResetEmcp(logic_));
    for (KelUint32 code : {5u, 5u, 5u, 5u, 2u, 5u}) {
        Emcp(code);
    }
    Drain();
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);
    OnEventThread([](AppLogic_ *logic) { EXPECT_EQ(logic->emcpFailures, 1u); });

    // A reset while active reports registered first; the manager's reset request likewise.
    struct Case {
        const char *name;
        std::function<void()> act;
        std::vector<uint32_t> statuses;
    } const cases[] = {
        {"reset while active", [this] { ASSERT_TRUE(LogicResetEmcp(logic_)); }, {1}},
        {"manager's reset", [this] { Emcp(kAppEmcpEventReset); Drain(); }, {1, 0}},
        {"lost while active", [this] { Emcp(kAppEmcpEventConnectionLost); Drain(); }, {1}},
        {"error value 2", [this] { const KelUint32 two = 2; ASSERT_TRUE(OnEvent(EVENT_SOURCE_EMCP, 1, &two, 4, logic_)); Drain(); }, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logic_->managerStatus = 2;
        recorder_.Clear();
        c.act();
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING), c.statuses);
    }
    EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE), std::vector<uint32_t>{21});
    EXPECT_EQ(steps().back(), 1);
}

// ---- the bind-user monitor and the control requests ----

TEST_F(ManagerTest, BindUserMonitorSignsOutUnlessABindComes) {
    struct Case {
        const char *name;
        bool bind;  // a bind arrives while the monitor waits
    } const cases[] = {{"never bound", false}, {"bound late", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start(true));
        AppConfigurationSetServerAddress(&appConfig, "km.example");
        AppConfigurationSetTalvoManagerId(&appConfig, "km1");
        AppConfigurationSetPassword(&appConfig, kPak);
        // A long wait when a bind is to beat it; the test clock's second is 50 ms.
        AppConfigurationSetBindUserWaitTimeout(&appConfig, c.bind ? 600 : 1);
        recorder_.Clear();
        Emcp(kAppEmcpEventRegistered);
        ASSERT_TRUE(keltest::WaitFor([this] { return logic_->bindUserMonitorRunning.load(); }));
        if (c.bind) {
            Kcap(BindRequest(5, ""));
            ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) == 1; }));
            EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING), (std::vector<uint32_t>{1, 2}));
            OnEventThread([](AppLogic_ *logic) {
                EXPECT_FALSE(logic->bindUserMonitorRunning.load());
                EXPECT_EQ(std::string(logic->bindUserResponse), ManagerExpects("", kPak));
            });
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);
        } else {
            ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT) == 1; }));
            EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT),
                      std::vector<uint32_t>{3u});  // no binding in time
            EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING), (std::vector<uint32_t>{1, 0}));
        }
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
    }
}

TEST_F(ManagerTest, ControlRequestsFromTheManager) {
    ASSERT_TRUE(Start(true));
    AppConfigurationSetServerAddress(&appConfig, "km.example");
    AppConfigurationSetTalvoManagerId(&appConfig, "km1");
    AppConfigurationSetPassword(&appConfig, kPak);
    AppConfigurationSetVideoIpPrecedence(&appConfig, 7);
    keltest::LogCapture log("debug@App");
    // A bind with DSCP values (video 64 refused) and no send limit.
    Kcap(BindRequest(1, "ch-1",
                     "<UserProfile><DisplayName>Ann E</DisplayName><Language>ZH_CN</Language><BitrateLimits><BitrateLimit><MediaChannel>"
                     "<MediaType>Video</MediaType><MediaSource>Remote</MediaSource></MediaChannel>"
                     "<Bitrate>512000</Bitrate></BitrateLimit></BitrateLimits><DSCPValues><Signaling>10</Signaling>"
                     "<MediaVideo>64</MediaVideo><MediaAudio>46</MediaAudio><MediaData>12</MediaData><OAM>8</OAM>"
                     "</DSCPValues></UserProfile>"));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) == 1; }));
    EXPECT_EQ(AppConfigurationGetAudioIpPrecedence(&appConfig), 46u);
    EXPECT_EQ(AppConfigurationGetVideoIpPrecedence(&appConfig), 7u);
    EXPECT_EQ(AppConfigurationGetSignalingIpPrecedence(&appConfig), 10u);
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_STREQ(logic->currentDisplayName, "Ann E");
        EXPECT_EQ(logic->language, 3u);  // "zh_cn", its case folded
        EXPECT_EQ(logic->profileMaxSendBandwidth, -1);
        EXPECT_EQ(logic->profileMaxRecvBandwidth, 512000);
        EXPECT_EQ(std::string(logic->bindUserResponse), ManagerExpects("ch-1", kPak));
    });
    bool videoWarned = false, zeroShown = false;
    for (const keltest::LogText &t : log.Texts()) {
        videoWarned = videoWarned || t.message == "Invalid DSCP value (64) for video is ignored";
        zeroShown = zeroShown || t.message.find("max-send-bw=0,") != std::string::npos;
        EXPECT_EQ(t.message.find(kPak), std::string::npos) << t.message;
    }
    EXPECT_TRUE(videoWarned);
    EXPECT_TRUE(zeroShown);

    // Media control with three channels: three 2200 in channel order.
    recorder_.Clear();
    Kcap(KcapRequest("<RequestID>2</RequestID><MediaControl><Command>Mute</Command>"
                     "<MediaChannel><MediaType>Video</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
                     "<MediaChannel><MediaType>Audio</MediaType><MediaSource>Remote</MediaSource></MediaChannel>"
                     "<MediaChannel><MediaType>Application</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
                     "</MediaControl>"));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_MEDIA_CONTROL) == 3; }));
    std::vector<std::vector<uint32_t>> controls;
    for (const MgrOutEvent &e : recorder_.Events()) {
        if (e.code == TALVO_CLIENT_OUT_EVENT_MEDIA_CONTROL) {
            TalvoClientOutEventMediaControl_ r;
            memcpy(&r, e.data.data(), sizeof r);
            controls.push_back({r.command, r.mediaType, r.sourceType});
        }
    }
    EXPECT_EQ(controls, (std::vector<std::vector<uint32_t>>{{0, 0, 0}, {0, 2, 1}, {0, 1, 0}}));

    // Unbind of a bound user signs out with reason 4.
    recorder_.Clear();
    Kcap(KcapRequest("<RequestID>3</RequestID><UnbindUser></UnbindUser>"));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT) == 1; }));
    EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT), std::vector<uint32_t>{2u});  // the server signed the user out
    EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING), std::vector<uint32_t>{0});
}

TEST_F(ManagerTest, LectureModeStagesPresenterAndMute) {
    ASSERT_TRUE(Start(true));
    const auto lecture = [](const std::string &attributes, const std::string &inner) {
        return KcapRequest("<RequestID>9</RequestID><LectureMode><LectureStatusUpdate" + attributes + ">" + inner +
                           "</LectureStatusUpdate></LectureMode>");
    };
    struct Case {
        const char *name;
        std::string participantId;  // this endpoint's, as the manager gave it
        std::string request;
        std::vector<uint32_t> stages;      // 2800 raised
        std::vector<std::string> presenters;  // 2802 raised
        std::vector<std::pair<KelUint32, KelUint32>> queued;  // internal 26/27 with their values
    } const cases[] = {
        {"start, this endpoint presents", "p-1", lecture(" muteAudio=\"true\"", "<Lecture>true</Lecture><PresenterParticipantId>conf/p-1</PresenterParticipantId>"),
         {3, 0}, {"conf/p-1"}, {{26, 2}, {27, 0}}},
        {"repeated start, another presents", "p-1", lecture("", "<Lecture>true</Lecture><PresenterParticipantId>p-2</PresenterParticipantId>"),
         {}, {"p-2"}, {{26, 1}}},
        {"own id unknown: never the presenter", "", lecture("", "<Lecture>true</Lecture><PresenterParticipantId>p-2</PresenterParticipantId>"),
         {}, {"p-2"}, {{26, 1}}},
        {"nobody presents, unmute allowed", "p-1", lecture(" muteAudio=\"false\"", "<Lecture>true</Lecture>"), {2}, {}, {{26, 0}, {27, 1}}},
        {"end", "p-1", lecture("", "<Lecture>false</Lecture>"), {}, {}, {{26, 3}}},
        {"hand dismissed", "p-1",
         KcapRequest("<RequestID>9</RequestID><LectureMode><UserStatusUpdate><HandDismissedNotification/>"
                     "</UserStatusUpdate></LectureMode>"),
         {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnEventThread([&c](AppLogic_ *logic) { KelStrLCpy(logic->participantId, c.participantId.c_str(), 128); });
        recorder_.Clear();
        {
            std::lock_guard<std::mutex> lock(callMutex_);
            lecture_.clear();
        }
        Kcap(c.request);
        // Answered after everything it raises; its queued events are handled before the probe.
        const size_t hands = std::string(c.name) == "hand dismissed" ? 1 : 0;
        ASSERT_TRUE(keltest::WaitFor([&] {
            Drain();
            std::lock_guard<std::mutex> lock(callMutex_);
            return lecture_.size() >= c.queued.size() &&
                   recorder_.Count(TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED) >= hands &&
                   recorder_.Count(TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED) >= c.presenters.size();
        }));
        Drain();
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE), c.stages);
        std::vector<std::string> presenters;
        for (const MgrOutEvent &e : recorder_.Events()) {
            if (e.code == TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED) {
                presenters.emplace_back(reinterpret_cast<const char *>(e.data.data()));
            }
        }
        EXPECT_EQ(presenters, c.presenters);
        std::lock_guard<std::mutex> lock(callMutex_);
        EXPECT_EQ(lecture_, c.queued);
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED), hands);
    }
    // An unknown control request is left unanswered and raises nothing: the
    // hand-dismissed request after it is the first thing heard.
    recorder_.Clear();
    Kcap(KcapRequest("<RequestID>10</RequestID><Keypress><KeyCode>5</KeyCode></Keypress>"));
    Kcap(KcapRequest("<RequestID>11</RequestID><LectureMode><UserStatusUpdate><HandDismissedNotification/>"
                     "</UserStatusUpdate></LectureMode>"));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED) == 1; }));
    EXPECT_EQ(recorder_.Events().size(), 1u);
}

TEST_F(ManagerTest, HelperEventsQueuedDirectly) {
    ASSERT_TRUE(Start(true));
    TalvoClientPrivateOutEventGuestConferenceBeginPrompt_ link{};
    strcpy(link.portal, "https://portal.example");
    struct Case {
        KelUint32 code;
        const void *data;
        KelUint32 length;
        uint32_t out;  // 0: none
    } const cases[] = {
        {1, &link, sizeof link, TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT},
        {2, nullptr, 0, TALVO_CLIENT_OUT_EVENT_APP_EXIT},
        {3, nullptr, 0, 0},
        {4, nullptr, 0, 0},
        {9, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        recorder_.Clear();
        ASSERT_TRUE(AppLogicOnHelperEvent(c.code, c.data, c.length, logic_));
        Drain();
        const auto events = recorder_.Events();
        if (c.out == 0) {
            EXPECT_TRUE(events.empty()) << c.code;
        } else {
            ASSERT_EQ(events.size(), 1u) << c.code;
            EXPECT_EQ(events[0].code, c.out);
            EXPECT_EQ(events[0].data.size(), c.length);
        }
    }
}

// ---- the manager's call commands, against the fake manager ----

}  // namespace

namespace {

// ---- automatic sign-in and the small services ----

TEST_F(ManagerTest, AutomaticSignInAtStart) {
    struct Case {
        const char *name;
        bool configured;       // "Enable Auto LogIn"
        bool disabledAtStart;  // the feature switch
        const char *password;
        const char *version;
        // 202002 reasons: the automatic sign-in's own, then the credential
        // report's, which answers at the start (1 old portal, 0 nothing to use).
        std::vector<uint32_t> noCredential;
        bool started;  // 202001 raised
    } const cases[] = {
        {"switched off at start", true, true, kPak, "3.2.1", {2}, false},
        {"switched off", false, false, kPak, "3.2.1", {2}, false},
        {"stored credentials", true, false, kPak, "3.2.1", {}, true},
        {"old portal 2.1.", true, false, kPak, "2.1.7", {1}, false},
        {"old portal 2.0.", true, false, kPak, "x2.0.1", {1}, false},
        {"no password", true, false, "", "3.2.1", {0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The stored values a previous run left.
        ASSERT_TRUE(Start(true));
        AppConfigurationSetAutoLogIn(&appConfig, c.configured ? 1 : 0);
        AppConfigurationSetPortalAddress(&appConfig, "https://portal.example/services/");
        AppConfigurationSetUserID(&appConfig, "ann");
        AppConfigurationSetPassword(&appConfig, c.password);
        AppConfigurationSetPortalVersion(&appConfig, c.version);
        AppConfigurationSetServerAddress(&appConfig, "km.example");
        AppConfigurationSetTalvoManagerId(&appConfig, "km1");
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
        TalvoClientFeatureControl_ features{};
        features.disableAutoLogin = c.disabledAtStart;
        TalvoClientSetOptionalFeatures(&features);
        recorder_.Clear();
        // Initialised first: the log category exists before the start signs in.
        ASSERT_TRUE(TalvoClientInitialize(MgrRecorder::Callback, &recorder_, &log_));
        keltest::LogCapture log("info@App");
        ASSERT_TRUE(Start(false));
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL), c.noCredential);
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED), c.started ? 1u : 0u);
        bool atStartup = false;
        for (const keltest::LogText &t : log.Texts()) {
            atStartup = atStartup || t.message == "Auto login is not started because the end point is configured to "
                                                  "disable auto login at startup";
        }
        EXPECT_EQ(atStartup, c.disabledAtStart);
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
        const TalvoClientFeatureControl_ none{};
        TalvoClientSetOptionalFeatures(&none);
    }
}

TEST_F(ManagerTest, ParticipantsLimitShareFramesAndAccounts) {
    ASSERT_TRUE(Start(true));
    struct Limit {
        bool sixteen;
        KelUint32 given, kept;
    } const limits[] = {{false, 25, 9}, {true, 25, 16}, {true, 12, 12}, {false, 4, 4}};
    for (const Limit &l : limits) {
        const KelUint32 thirteen = 13;
        AppLogicSetPortalFeatures(l.sixteen ? &thirteen : nullptr, l.sixteen ? 1 : 0);
        // The user interface's in-event 900.
        const TalvoClientInEventParticipantsLimit_ record{l.given};
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT, &record, sizeof record));
        OnEventThread([&l](AppLogic_ *logic) { EXPECT_EQ(logic->participantsLimit, l.kept) << l.given; });
        EXPECT_EQ(AppConfigurationGetNumberOfTiles(&appConfig), l.kept);
    }
    AppLogicSetPortalFeatures(nullptr, 0);

    // A share frame shorter than its picture is refused.
    struct Frame {
        KelUint32 width, height, length;
        bool refused;
    } const frames[] = {{4, 2, 16 + 8 + 4, false}, {4, 2, 16 + 8 + 3, true}, {3, 3, 16 + 9 + 8, false},
                        {3, 3, 16 + 9 + 7, true},  {0, 0, 16, true},          {4, 2, 8, true}};
    for (const Frame &f : frames) {
        std::vector<uint8_t> record(std::max<KelUint32>(f.length, 16));
        memcpy(record.data(), &f.width, 4);
        memcpy(record.data() + 4, &f.height, 4);
        keltest::LogCapture log("error@App");
        // The user interface's in-event 602.
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SEND_FRAME, record.data(), f.length));
        Drain();
        EXPECT_EQ(log.Texts().size(), f.refused ? 1u : 0u) << f.width << "x" << f.height << " in " << f.length;
    }

    // The verified-certificate account is kept only for the same user and portal.
    struct Account {
        const char *stored, *user, *portal;
        bool kept;
    } const accounts[] = {
        {"portal.example/services/;ann", "ann", "https://portal.example", true},
        {"https://portal.example/services/;ann", "ann", "http://portal.example/services/", true},
        {"portal.example/services/;ann", "bob", "https://portal.example", false},
        {"portal.example/services/;ann", "ann", "https://other.example", false},
        {"portal.example/services/", "ann", "https://portal.example", true},  // no user part: left alone
    };
    for (const Account &a : accounts) {
        AppConfigurationSetverifyCertPortalAcct(&appConfig, a.stored);
        AppLogicModifyCertAuthenticity(a.user, a.portal);
        EXPECT_EQ(std::string(AppConfigurationGetVerifyCertPortalAcct(&appConfig)), a.kept ? a.stored : "")
            << a.stored << " " << a.user << " " << a.portal;
    }
    EXPECT_EQ(GetPrivateFuncForPortalService(0), 18u);
    EXPECT_EQ(GetPrivateFuncForPortalService(1), 12u);
    EXPECT_EQ(GetPrivateFuncForPortalService(2), 84u);
}

// The capturer's encoder callback: every encoder it configures runs with
// decoding loop mode 1, and a camera encoder is told to the event thread
// (internal event 28) while the library runs; a room system keeps its
// camera encoder (with two threads where the processors are not known)
// until the framework block goes.
TEST_F(ManagerTest, ConfiguredEncodersRunInLoopModeOneAndTheCamerasIsTold) {
    ASSERT_TRUE(Start(true));
    KelAllocator *a = KelMallocAllocatorGet();
    KelSource source;
    ASSERT_NE(KelSourceConstruct(&source, KEL_SOURCETYPE_VIDEO, 1, a), nullptr);
    KelMedia media;
    KelMediaConstruct(&media, 96, "H264-SVC", a);
    KelMediaSetClockRate(&media, 90000);
    KelEncoder *encoder = KelH264SvcEncoderPlugInCreate(&source, &media, nullptr, nullptr, a);
    KelMediaDestruct(&media);
    ASSERT_NE(encoder, nullptr);
    KelH264SvcEncoderPlugIn *plugIn = KelEncoderCastToH264SvcEncoderPlugIn(encoder);
    const auto loopMode = [plugIn] {
        KelH264EncCfg cfg;
        KelH264EncCfgConstructDefault(&cfg);
        KelH264SvcEncoderPlugInGetEncCfg(plugIn, &cfg);
        const KelInt32 mode = KelH264EncCfgGetDecLoopMode(&cfg);
        KelH264EncCfgDestruct(&cfg);
        return mode;
    };
    struct Case {
        const char *name;
        bool roomSystem;
        bool windowShare;
        size_t told;  // internal events 28 after the call
        bool kept;    // the logic's video encoder
    } const cases[] = {
        {"a desktop's camera", false, false, 1, false},
        {"a desktop's window share", false, true, 1, false},
        {"a room system's camera", true, false, 2, true},
        {"a room system's window share", true, true, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnEventThread([&c](AppLogic_ *logic) {
            logic->roomSystem = c.roomSystem;
            logic->videoEncoder = nullptr;
        });
        KelH264SvcEncoderPlugInSetMaxThreads(plugIn, 1);
        EncoderCallback(nullptr, encoder, c.windowShare, logic_);
        EXPECT_EQ(loopMode(), 1);
        ASSERT_TRUE(keltest::WaitFor([&] { return Internal(APP_INTERNALEVENT_VIDEO_ENCODER_CREATED) >= c.told; }));
        Drain();
        EXPECT_EQ(Internal(APP_INTERNALEVENT_VIDEO_ENCODER_CREATED), c.told);
        EXPECT_EQ(logic_->videoEncoder.load() == encoder, c.kept);
        EXPECT_EQ(KelH264SvcEncoderPlugInGetMaxThreads(plugIn), c.kept ? 2u : 1u);
    }
    // Not an encoder of the SVC plug-in, or no logic: nothing.
    EncoderCallback(nullptr, nullptr, false, logic_);
    EncoderCallback(nullptr, encoder, false, nullptr);
    Drain();
    EXPECT_EQ(Internal(APP_INTERNALEVENT_VIDEO_ENCODER_CREATED), 2u);
    OnEventThread([](AppLogic_ *logic) {
        logic->roomSystem = false;
        logic->videoEncoder = nullptr;
    });
    KelH264SvcEncoderPlugInDestroy(encoder);
    KelSourceDestruct(&source);
}

}  // namespace
