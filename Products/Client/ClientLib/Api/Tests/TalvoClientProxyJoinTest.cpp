// Joins through the proxy server the user forces or the join retry falls
// back to, with and without a web proxy in front.
#include <gtest/gtest.h>

#include "Kel/Testing/KelTestClockPump.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/Peers/KelTestStunnel.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientCallTestSupport.h"

namespace {

// A suite of its own: the shared fixture lives in an unnamed namespace, so
// each file that includes it has its own class, and one suite may not span
// two fixture classes.
class ProxyJoinTest : public ConferenceTest {
  protected:
    // The run's CA is in the library's trusted bundle from its start.
    std::string Anchors() override {
        certificatesMade_ = certificates_.Make(&certificatesWhy_);
        return certificatesMade_ ? certificates_.Ca() : "";
    }
    // Forces the proxy server at address, behind squid (started here: Basic,
    // user ann with password) when squid is given.
    static void ForceProxyServer(const std::string &address, keltest::TestSquid *squid, const char *password) {
        if (squid != nullptr) {
            keltest::TestSquid::Options options;
            options.basic = true;
            std::string why;
            ASSERT_TRUE(squid->Start(options, &why)) << why;
        }
        AppConfigurationClearTalvoProxies(&appConfig);
        AppConfigurationAddTalvoProxy(&appConfig, address.c_str());
        AppConfigurationSetProxySettings(&appConfig, squid != nullptr ? (1u | 0x20u | 0x800u) : 1u);
        AppConfigurationSetWebProxyAddress(&appConfig, squid != nullptr ? "127.0.0.1" : "");
        AppConfigurationSetWebProxyPort(&appConfig, squid != nullptr ? std::to_string(squid->Port()).c_str() : "");
        AppConfigurationSetWebProxyUsername(&appConfig, squid != nullptr ? "ann" : "");
        AppConfigurationSetWebProxyPassword(&appConfig, squid != nullptr ? password : "");
    }
    keltest::TestCertificates certificates_;
    bool certificatesMade_ = false;
    std::string certificatesWhy_;
};

// The manager's join through the proxy server the user forces, directly and
// behind an authenticating web proxy: signalling and media reach the router
// through the proxy server's tunnels, the call runs and the manager's leave
// ends it; the framework's own transports come back and no password is
// logged.
TEST_F(ProxyJoinTest, AForcedProxyServerCarriesTheJoinWithOrWithoutAWebProxy) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    struct Case {
        const char *name;
        bool webProxy;
    } const cases[] = {
        {"proxy server", false},
        {"web proxy + proxy server", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keltest::TestTalvoProxyServer server;
        keltest::TestSquid squid;
        keltest::LogCapture log("debug@App +error@all");
        ASSERT_NO_FATAL_FAILURE(ForceProxyServer(server.Address(), c.webProxy ? &squid : nullptr, "s3cret"));
        recorder_.Clear();
        const size_t sessions = conference_.SessionCount();
        ASSERT_NE(Join(RouterAddress("conf1")), 0u);
        ASSERT_TRUE(WaitJoinReachesRouter(sessions, log));
        AnswerSessions();
        ASSERT_TRUE(
            keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
        EXPECT_EQ(State(), APP_STATE_JOINED);
        ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 1; }));
        OnEventThread([](AppLogic_ *logic) {
            const AppConferenceTransports_ &t = AppFrameworkOf(logic)->transports;
            EXPECT_TRUE(t.viaProxy);
            EXPECT_TRUE(t.mediaUsesTcp);
        });
        EXPECT_TRUE(Messages().empty());
        // The router's signalling port was reached through the proxy server,
        // and media through a UDP socket the proxy server made.
        KelTransportAddress focus;
        ASSERT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 0, &focus));
        const std::string focusText = "127.0.0.1:" + std::to_string(KelTransportAddressGetAddress(&focus)->port);
        KelTransportAddressDestruct(&focus);
        const std::vector<std::string> destinations = server.Destinations();
        EXPECT_NE(std::find(destinations.begin(), destinations.end(), focusText), destinations.end());
        EXPECT_FALSE(server.UdpPorts().empty());

        recorder_.Clear();
        ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
        EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_EQ(Messages(), std::vector<uint32_t>{77});
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
        ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().empty(); }));

        bool throughWebProxy = false;
        for (const keltest::LogText &t : log.Texts()) {
            EXPECT_EQ(t.message.find("s3cret"), std::string::npos) << t.message;
            throughWebProxy = throughWebProxy ||
                              t.message == "Connecting through web proxy for media using webproxy auth ann:***";
        }
        EXPECT_EQ(throughWebProxy, c.webProxy);
        AppConfigurationClearTalvoProxies(&appConfig);
        AppConfigurationSetProxySettings(&appConfig, 0);
    }
}

// TLS to the proxy server (stunnel in front of it): its certificate is
// checked against the trusted bundle and the proxy's address. The right
// host carries the call; a certificate for another host ends the join before
// anything reaches the proxy server, unless the user accepted an account
// without a verifiable certificate, which joins with a WARNING.
TEST_F(ProxyJoinTest, TlsToTheProxyServerChecksItsCertificateUnlessTheUserSaidNot) {
    if (!certificatesMade_) {
        GTEST_SKIP() << certificatesWhy_;
    }
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    struct Case {
        const char *name;
        const char *leaf;                   // the proxy server's certificate
        const char *accountWithoutCheck;    // the user's switch, empty: checked
        bool joins;
        std::vector<uint32_t> messages;     // when refused, the end reason's last
    } const cases[] = {
        {"right host", "localhost", "", true, {}},
        {"wrong host", "wrong", "", false, {84, 103}},
        {"wrong host, the user's check off", "wrong", "https://portal.example;ann", true, {}},
    };
    AppConfigurationEnableTalvoProxyTls(&appConfig);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keltest::TestTalvoProxyServer server;
        keltest::TestStunnel front;
        std::string why;
        if (!front.Start(certificates_.Cert(c.leaf), certificates_.Key(), server.Port(), &why)) {
            GTEST_SKIP() << why;
        }
        AppConfigurationStringSet_(&appConfig, kAppConfigStringAccountWithoutCertificate, c.accountWithoutCheck, true);
        ASSERT_NO_FATAL_FAILURE(ForceProxyServer("127.0.0.1:" + std::to_string(front.Port()), nullptr, ""));
        keltest::LogCapture log("debug@App");
        recorder_.Clear();
        const size_t sessions = conference_.SessionCount();
        ASSERT_NE(Join(RouterAddress("conf1")), 0u);
        if (c.joins) {
            ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions; }));
            AnswerSessions();
            ASSERT_TRUE(
                keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
            OnEventThread([](AppLogic_ *logic) { EXPECT_TRUE(AppFrameworkOf(logic)->transports.viaProxy); });
            EXPECT_TRUE(Messages().empty());
            EXPECT_FALSE(server.UdpPorts().empty()) << "media through the proxy server";
            recorder_.Clear();
            ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
        } else {
            ASSERT_TRUE(WaitIdleCleared());
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
            EXPECT_EQ(Messages(), c.messages);
            EXPECT_TRUE(server.Destinations().empty()) << "nothing passed the refused handshake";
            EXPECT_TRUE(server.UdpPorts().empty());
        }
        EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
        ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().empty(); }));
        EXPECT_EQ(log.Find("Proxy certificate is not verified for this account").empty(),
                  c.accountWithoutCheck[0] == '\0');
        AppConfigurationClearTalvoProxies(&appConfig);
        AppConfigurationSetProxySettings(&appConfig, 0);
    }
    AppConfigurationStringSet_(&appConfig, kAppConfigStringAccountWithoutCertificate, "", true);
    AppConfigurationDisableTalvoProxyTls(&appConfig);
}

// A portal other than 2.1 makes every media router its own proxy server: a
// refused first attempt is retried through the proxy server on the router's
// own host (its port a test constant), with no proxy server configured. In a
// guest session the guest portal's version decides, not the user's.
TEST_F(ProxyJoinTest, APortalPast21MakesTheRouterItsOwnProxyServer) {
    const std::string portalVersion = AppConfigurationGetPortalVersion(&appConfig);
    struct Version {
        const char *configured;
        bool guest;
        const char *guestPortal;
        bool distributed;
    } const versions[] = {
        {"3.0.1", false, "", true},     {"2.1.5", false, "", false},    {"", false, "", false},
        {"2.1.5", true, "3.0.1", true}, {"3.0.1", true, "2.1.0", false}, {"3.0.1", true, "", false},
    };
    for (const Version &v : versions) {
        AppConfigurationSetPortalVersion(&appConfig, v.configured);
        OnEventThread([&v](AppLogic_ *logic) {
            const bool guest = logic->guestMode;
            TalvoClientInEventSignIn_ kept = logic->lastSignIn;
            logic->guestMode = v.guest;
            snprintf(logic->lastSignIn.portalVersion, sizeof logic->lastSignIn.portalVersion, "%s", v.guestPortal);
            EXPECT_EQ(LogicDistributedProxies(logic), v.distributed)
                << v.configured << (v.guest ? " guest " : " ") << v.guestPortal;
            logic->lastSignIn = kept;
            logic->guestMode = guest;
        });
    }

    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    conference_.AddConference("refusing", keltest::TestConference::Admission::Refuse);
    AppConfigurationUnsignedSet_(&appConfig, kAppConfigUnsignedJoinRetryTimer, 3600, true);
    AppConfigurationClearTalvoProxies(&appConfig);
    AppConfigurationSetProxySettings(&appConfig, 0);
    struct Case {
        const char *version;
        bool retried;
    } const cases[] = {{"3.0.1", true}, {"2.1.5", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        AppConfigurationSetPortalVersion(&appConfig, c.version);
        keltest::TestTalvoProxyServer server;
        AppLogicSetRouterProxyPort_(static_cast<KelUint16>(server.Port()));
        recorder_.Clear();
        const size_t sessions = conference_.SessionCount();
        ASSERT_NE(Join(RouterAddress("refusing")), 0u);
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions; }));
        EXPECT_EQ(server.Accepted(), 0u) << "the first attempt goes directly";
        AnswerSessions();
        if (c.retried) {
            ASSERT_TRUE(keltest::WaitFor([&] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_PROXY_RETRY) == 1; }));
            ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions + 1; }));
            AnswerSessions();
        }
        ASSERT_TRUE(WaitIdleCleared());
        EXPECT_EQ(Messages(), std::vector<uint32_t>{38});
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_PROXY_RETRY), c.retried ? 1u : 0u);
        EXPECT_EQ(server.Accepted() > 0, c.retried);
        EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
    }
    AppLogicSetRouterProxyPort_(443);
    AppConfigurationSetPortalVersion(&appConfig, portalVersion.c_str());
    AppConfigurationUnsignedSet_(&appConfig, kAppConfigUnsignedJoinRetryTimer, 6, true);
}

// A forced proxy route that fails ends the join: the proxy server refusing
// to reach the router, or the web proxy in front refusing the credentials.
// The call never becomes active, the client is back in IDLE with 1203 last,
// the framework's own transports come back and no password is logged.
TEST_F(ProxyJoinTest, AForcedProxyRouteThatFailsEndsTheJoin) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    struct Case {
        const char *name;
        bool refuseOpenTcp;
        bool refuseNamedUdp;
        bool webProxy;
        std::vector<uint32_t> messages;  // the user messages, the end reason's last
    } const cases[] = {
        // The router is not reached: the join is refused (38).
        {"proxy server refuses the router", true, false, false, {38}},
        // The media tunnel is made with the participant: building the
        // proxied participant fails (84), the media connection with it (103).
        {"web proxy refuses the credentials", false, false, true, {84, 103}},
        // The proxy server cannot give a media socket pair its second port
        // (another socket has it): the participant is not built either.
        {"proxy server refuses a pair's second port", false, true, true, {84, 103}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keltest::TestTalvoProxyServer server;
        keltest::TalvoProxyScript script;
        script.refuseOpenTcp = c.refuseOpenTcp;
        script.refuseNamedUdp = c.refuseNamedUdp;
        server.SetScript(script);
        keltest::TestSquid squid;
        keltest::LogCapture log("debug@App");
        ASSERT_NO_FATAL_FAILURE(ForceProxyServer(server.Address(), c.webProxy ? &squid : nullptr,
                                                 c.refuseNamedUdp ? "s3cret" : "wrong-s3cret"));
        recorder_.Clear();
        ASSERT_NE(Join(RouterAddress("conf1")), 0u);
        ASSERT_TRUE(WaitIdleCleared());
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
        EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
        EXPECT_TRUE(conference_.Roster().empty());
        for (const keltest::LogText &t : log.Texts()) {
            EXPECT_EQ(t.message.find("s3cret"), std::string::npos) << t.message;
        }
        AppConfigurationClearTalvoProxies(&appConfig);
        AppConfigurationSetProxySettings(&appConfig, 0);
    }
}

// A known proxy server the user does not force: the first attempt goes
// directly, and when the router holds it past the join timer, or refuses it,
// the join retries through the proxy server (out-event 1000). The held join
// is then admitted through the proxy; the refused one is refused again and
// ends with its user message.
//
// The refused attempt runs under a join timer that never comes due: the
// refusal alone must start the retry. (Under a short timer a slow refusal
// raced the timer, and the retry then came from the time-out's leave, with
// that leave's own ending.) The held one's timer runs on the test clock,
// which stands still from the join until the test has seen the direct
// attempt: on a loaded machine its 2 s could otherwise pass before that,
// and the retry reach the proxy server first.
TEST_F(ProxyJoinTest, ADirectJoinThatLastsOrIsRefusedRetriesThroughTheProxyServer) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    conference_.AddConference("waiting", keltest::TestConference::Admission::AcceptLater);
    conference_.AddConference("refusing", keltest::TestConference::Admission::Refuse);
    struct Case {
        const char *conference;
        bool admitted;
        KelUint32 joinTimerSeconds;
    } const cases[] = {{"waiting", true, 2}, {"refusing", false, 3600}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conference);
        AppConfigurationUnsignedSet_(&appConfig, kAppConfigUnsignedJoinRetryTimer, c.joinTimerSeconds, true);
        keltest::TestTalvoProxyServer server;
        AppConfigurationClearTalvoProxies(&appConfig);
        AppConfigurationAddTalvoProxy(&appConfig, server.Address().c_str());
        AppConfigurationSetProxySettings(&appConfig, 0);
        recorder_.Clear();
        keltest::TestClockPump clock;
        clock.Hold();
        const size_t sessions = conference_.SessionCount();
        ASSERT_NE(Join(RouterAddress(c.conference)), 0u);
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions; }));
        // The clock has not moved since the join: the held one's retry
        // (after its timer, a leave and a new join) has not begun.
        EXPECT_EQ(server.Accepted(), 0u) << "the first attempt goes directly";
        clock.Release();
        AnswerSessions();
        ASSERT_TRUE(keltest::WaitFor([&] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_PROXY_RETRY) == 1; }));
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions + 1; }));
        AnswerSessions();
        EXPECT_GT(server.Accepted(), 0u);
        if (c.admitted) {
            ASSERT_TRUE(keltest::WaitFor([&] {
                OnFocusLoop([this] { conference_.AcceptPending(); });
                return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1;
            }));
            OnEventThread([](AppLogic_ *logic) { EXPECT_TRUE(AppFrameworkOf(logic)->transports.viaProxy); });
            ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
        } else {
            ASSERT_TRUE(WaitIdleCleared());
            EXPECT_EQ(Messages(), std::vector<uint32_t>{38});
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
        }
        EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
        OnEventThread([](AppLogic_ *logic) { EXPECT_FALSE(logic->joinRetry); });
    }
    AppConfigurationClearTalvoProxies(&appConfig);
    AppConfigurationUnsignedSet_(&appConfig, kAppConfigUnsignedJoinRetryTimer, 6, true);
}

}  // namespace
