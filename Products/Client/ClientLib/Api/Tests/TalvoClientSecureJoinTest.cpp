// Joins of a secured account: signalling over TLS to the router, whose
// certificate is checked against the trusted bundle and the router's host,
// and media protected by SRTP with keys exchanged in that signalling. The
// router runs a TLS listener per certificate and an SRTP context per leg.
#include <gtest/gtest.h>

#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientCallTestSupport.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

namespace {

// The router's TLS listeners, in SecureRouterAddress's order.
enum Listener : size_t { kRightHost, kWrongHost, kUnknownCa };

class SecureJoinTest : public ConferenceTest {
  protected:
    void SetUp() override {
        ConferenceTest::SetUp();
        if (!IsSkipped() && !certificatesMade_) {
            GTEST_SKIP() << certificatesWhy_;
        }
    }
    void TearDown() override {
        ConferenceTest::TearDown();  // the router and its legs' contexts go first
        if (factoryBuilt_) {
            SrtpFactoryDestruct(&factory_);
        }
        if (srtpStarted_) {
            SrtpPlugInUninitialize();
        }
    }
    std::vector<FocusTls> FocusTlsListeners() override {
        certificatesMade_ = certificates_.Make(&certificatesWhy_);
        if (!certificatesMade_) {
            return {};
        }
        return {{certificates_.Cert("localhost"), certificates_.Key()},
                {certificates_.Cert("wrong"), certificates_.Key()},
                {certificates_.Cert("selfsigned"), certificates_.Key()}};
    }
    KelRtpCryptoFactory *RouterCrypto() override {
        srtpStarted_ = SrtpPlugInInitialize();
        factoryBuilt_ = srtpStarted_ && SrtpFactoryConstruct(&factory_, KelMallocAllocatorGet()) != nullptr;
        EXPECT_TRUE(factoryBuilt_);
        return factoryBuilt_ ? SrtpFactoryGetBase(&factory_) : nullptr;
    }
    // The run's CA is in the library's trusted bundle from its start.
    std::string Anchors() override { return certificatesMade_ ? certificates_.Ca() : ""; }

    void Secure(bool on, const char *accountWithoutCheck = "") {
        OnEventThread([on, accountWithoutCheck](AppLogic_ *) {
            AppConfigurationSetEmcpSecured(&appConfig, on ? 1 : 0);
            AppConfigurationStringSet_(&appConfig, kAppConfigStringAccountWithoutCertificate, accountWithoutCheck,
                                       true);
        });
    }
    // The conference's transports are gone: the framework's own "UDP" and
    // "TCP" are back and no "TLS" is left registered.
    void ExpectFrameworkTransports() {
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
        EXPECT_EQ(Registered("TLS"), nullptr);
        OnEventThread([](AppLogic_ *logic) {
            const AppFramework_ *block = AppFrameworkOf(logic);
            ASSERT_NE(block, nullptr);
            EXPECT_FALSE(block->srtpFactoryBuilt);
            EXPECT_FALSE(block->transports.signalingBuilt);
            EXPECT_FALSE(block->transports.mediaBuilt);
            EXPECT_FALSE(logic->joinRunning.load());
        });
    }

    keltest::TestCertificates certificates_;
    bool certificatesMade_ = false;
    std::string certificatesWhy_;
    SrtpFactory factory_{};
    bool srtpStarted_ = false, factoryBuilt_ = false;
};

// The manager's join of a secured account reaches the router over TLS (its
// certificate names 127.0.0.1 and comes from the run's CA); the router's
// SRTP contexts authenticate what the client sends (the tone of the private
// PulseAudio server's sine source and the control reports), whose payload
// is not plain; the manager's leave ends the call through the router's
// disconnect.
using SecureMediaJoinTest = keltest::WithPulseServer<SecureJoinTest>;
TEST_F(SecureMediaJoinTest, ASecuredAccountJoinsOverTlsWithSrtpMediaAndTheManagersLeaveEndsIt) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    const KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    const char *const kSine = "Sine source at 440 Hz";
    ASSERT_TRUE(keltest::WaitFor([&] { return DeviceSelectionManagerGetDeviceIndexByName(kMic, kSine) < 30; }));
    OnEventThread([&](AppLogic_ *) {
        EXPECT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMic, DeviceSelectionManagerGetDeviceIndexByName(kMic, kSine),
                                                            false));
    });
    Secure(true);
    keltest::LogCapture log("debug@App");
    recorder_.Clear();
    ASSERT_NE(Join(SecureRouterAddress("conf1", kRightHost)), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    EXPECT_EQ(State(), APP_STATE_JOINED);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 1; }));
    EXPECT_TRUE(Messages().empty());
    // Signalling runs over the conference's TLS transport; the framework's
    // TCP stays registered beside it.
    KelTransport *tls = Registered("TLS");
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
    EXPECT_NE(Registered("UDP"), KelAppParticipantGetUdpTransport());
    OnEventThread([tls](AppLogic_ *logic) {
        const AppFramework_ *block = AppFrameworkOf(logic);
        EXPECT_TRUE(block->srtpFactoryBuilt);
        EXPECT_EQ(block->transports.signalingTop, tls);
        EXPECT_NE(std::string(logic->localParticipantUri).find("TLS"), std::string::npos)
            << logic->localParticipantUri;
    });
    // The router authenticates the client's media and control packets.
    const bool authenticated = keltest::WaitFor([this] {
        const auto s = router_->Srtp();
        return s.rtpAuthenticated > 0 && s.rtcpAuthenticated > 0;
    });
    const keltest::TestMediaRouter::SrtpCounts counts = router_->Srtp();
    ASSERT_TRUE(authenticated) << "rtp " << counts.rtpAuthenticated << " rtcp " << counts.rtcpAuthenticated
                               << " refused " << counts.refused;
    EXPECT_EQ(counts.refused, 0u);
    EXPECT_EQ(counts.unchanged, 0u);
    EXPECT_FALSE(log.Find("Using secured RTP for media transport").empty());
    EXPECT_FALSE(log.Find("Enabling host name verification of certificate").empty());

    recorder_.Clear();
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
    EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(Messages(), std::vector<uint32_t>{77});
    ExpectFrameworkTransports();
    Secure(false);
}

// Through the proxy server the user forces, TLS runs inside the proxy
// server's tunnel to the router's TLS listener and SRTP inside its media
// tunnel: the call joins, the router authenticates the client's packets and
// the manager's leave ends it.
TEST_F(SecureJoinTest, ASecuredJoinThroughTheProxyServerKeepsTlsAndSrtpEndToEnd) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    keltest::TestTalvoProxyServer server;
    AppConfigurationClearTalvoProxies(&appConfig);
    AppConfigurationAddTalvoProxy(&appConfig, server.Address().c_str());
    AppConfigurationSetProxySettings(&appConfig, 1u);
    Secure(true);
    keltest::LogCapture log("debug@App");
    recorder_.Clear();
    const std::string router = SecureRouterAddress("conf1", kRightHost);
    ASSERT_NE(Join(router), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    EXPECT_TRUE(Messages().empty());
    OnEventThread([](AppLogic_ *logic) {
        const AppFramework_ *block = AppFrameworkOf(logic);
        EXPECT_TRUE(block->transports.viaProxy);
        EXPECT_TRUE(block->srtpFactoryBuilt);
        EXPECT_EQ(block->transports.signalingTop, Registered("TLS"));
    });
    // The proxy server carried the TLS listener's connection and the media.
    const std::string listener = router.substr(router.find('@') + 1, router.find(';') - router.find('@') - 1);
    const std::vector<std::string> destinations = server.Destinations();
    EXPECT_NE(std::find(destinations.begin(), destinations.end(), listener), destinations.end()) << listener;
    EXPECT_FALSE(server.UdpPorts().empty());
    ASSERT_TRUE(keltest::WaitFor([this] { return router_->Srtp().rtcpAuthenticated > 0; }));
    EXPECT_EQ(router_->Srtp().refused, 0u);
    EXPECT_EQ(router_->Srtp().unchanged, 0u);
    EXPECT_FALSE(log.Find("We don't set IP precedence for Proxied connections!").empty());

    recorder_.Clear();
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
    EXPECT_EQ(Messages(), std::vector<uint32_t>{77});
    ExpectFrameworkTransports();
    AppConfigurationClearTalvoProxies(&appConfig);
    AppConfigurationSetProxySettings(&appConfig, 0);
    Secure(false);
}

// The router's certificate is checked: one for another host or from no
// trusted CA ends the join before the router hears of it, with the user
// message of a failed participant and the end reason of a refused join, back
// in idle; the user's switch for an account without a verifiable
// certificate joins the wrong host, with a WARNING.
TEST_F(SecureJoinTest, TheRoutersCertificateIsCheckedUnlessTheUserSaidNot) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    struct Case {
        const char *name;
        Listener listener;
        const char *accountWithoutCheck;
        bool joins;
    } const cases[] = {
        {"another host", kWrongHost, "", false},
        {"no trusted CA", kUnknownCa, "", false},
        {"another host, the user's check off", kWrongHost, "https://portal.example;ann", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Secure(true, c.accountWithoutCheck);
        keltest::LogCapture log("debug@App");
        recorder_.Clear();
        const size_t sessions = conference_.SessionCount();
        ASSERT_NE(Join(SecureRouterAddress("conf1", c.listener)), 0u);
        if (c.joins) {
            ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions; }));
            AnswerSessions();
            ASSERT_TRUE(
                keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
            EXPECT_TRUE(Messages().empty());
            recorder_.Clear();
            ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
        } else {
            ASSERT_TRUE(WaitIdleCleared());
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
            EXPECT_EQ(Messages(), std::vector<uint32_t>{38});
            EXPECT_EQ(conference_.SessionCount(), sessions) << "nothing passed the refused handshake";
        }
        EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_EQ(State(), APP_STATE_IDLE);
        ExpectFrameworkTransports();
        ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().empty(); }));
        EXPECT_EQ(log.Find("Disabling host name verification of certificate").empty(),
                  c.accountWithoutCheck[0] == '\0');
    }
    Secure(false);
}

}  // namespace
