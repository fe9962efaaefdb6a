// Two clients end to end over each transport stack: both sign in at the
// fake portal, are bound by the fake manager, join the loopback router's
// conference at the manager's command, hear and see each other through the
// router, and leave at the manager's command.
#include "Products/Client/ClientLib/Api/Tests/TalvoClientTwoClientsTestSupport.h"

namespace {

std::string AccessLogText(const std::vector<std::vector<std::string>> &records) {
    std::string text;
    for (const std::vector<std::string> &r : records) {
        for (const std::string &field : r) {
            text += field + " ";
        }
        text += "\n";
    }
    return text;
}

// A suite of its own: the fixture lives in an unnamed namespace, so each
// file that includes it has its own class.
class TwoClientsTest : public TwoClientsSuite {};

// Both clients sign in and are bound; then, directly (a first call, and one
// after it), secured (TLS to the router, SRTP media), through the proxy
// server, through the proxy server reached over TLS and through squid in
// front of the proxy server, they join at the manager's command, hear the
// other's tone in their own sink and see the other's pictures (their
// statistics show both media received), and the
// manager's leave (with the router's disconnect) ends both calls, 1203 last
// and back in idle, and each client holds nothing of the call (the
// framework's own transports, no workers or loops, no blocks); behind squid,
// its access log shows each client's tunnels to the proxy server. At the end
// of their input both stop cleanly.
TEST_F(TwoClientsTest, BothJoinAtTheManagersCommandHearAndSeeEachOtherAndLeave) {
    ASSERT_NO_FATAL_FAILURE(SignInBoth());

    // A call over each stack: the manager joins both to the router's
    // conference, each hears and sees the other, the manager's leave (and
    // the router's disconnect) ends both calls.
    struct Case {
        const char *name;
        bool first;        // the clients' first call, which fills what the library keeps
        bool secure;       // TLS to the router, SRTP media
        bool proxyServer;  // both forced through the proxy server
        bool proxyTls;     // the proxy server reached over TLS (stunnel in front)
        bool webProxy;     // behind squid (CONNECT, Basic)
    } const cases[] = {
        {"direct, the first call", true, false, false, false, false},
        {"direct", false, false, false, false, false},
        {"TLS with SRTP", false, true, false, false, false},
        {"proxy server", false, false, true, false, false},
        {"proxy server with TLS to it", false, false, true, true, false},
        {"squid + proxy server", false, false, true, false, true},
    };
    bool routerSecure = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keltest::TestTalvoProxyServer server;
        keltest::TestSquid squid;
        keltest::TestStunnel front;
        std::string proxy = "proxy none";
        if (c.proxyTls) {
            std::string why;
            ASSERT_TRUE(front.Start(certificates_.Cert("localhost"), certificates_.Key(), server.Port(), &why)) << why;
            proxy = "proxy tls 127.0.0.1:" + std::to_string(front.Port());
        } else if (c.proxyServer) {
            proxy = "proxy " + server.Address();
        }
        // Behind squid each client has credentials of its own, so squid's
        // access log tells whose tunnels it opened.
        std::string proxies[2] = {proxy, proxy};
        if (c.webProxy) {
            keltest::TestSquid::Options options;
            options.basic = true;
            options.user = kSides[0].name;
            options.password = "s3cret-0";
            options.moreUsers = {{kSides[1].name, "s3cret-1"}};
            std::string why;
            ASSERT_TRUE(squid.Start(options, &why)) << why;
            for (int i = 0; i < 2; ++i) {
                proxies[i] += " 127.0.0.1 " + std::to_string(squid.Port()) + " " + kSides[i].name + " s3cret-" +
                              std::to_string(i);
            }
        }
        if (c.secure != routerSecure) {
            UseRouter(c.secure);
            routerSecure = c.secure;
        }
        const std::string secure = std::string("secure ") + (c.secure ? "1" : "0");
        size_t marks[2];
        for (int i = 0; i < 2; ++i) {
            marks[i] = clients_[i]->Lines().size();
            ASSERT_EQ(clients_[i]->Ask(proxies[i], "proxy"), "proxy");
            ASSERT_EQ(clients_[i]->Ask(secure, "secure"), secure);
            ASSERT_EQ(clients_[i]->Ask("watch", "watching"), "watching");
            // What the library allocates from here on is the call's.
            ASSERT_EQ(clients_[i]->Ask("mark", "marked"), "marked");
        }
        ASSERT_NO_FATAL_FAILURE(JoinBoth(c.secure ? SecureRouterAddress("conf1") : RouterAddress("conf1"), marks));

        ASSERT_NO_FATAL_FAILURE(HearAndSeeEachOther());
        // The statistics show what is heard and seen: the other's audio and
        // video received.
        ExpectBothMediaInTheStatistics();
        // The other's pictures were drawn into a source tile of the call window.
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(clients_[i]->WaitLine("shown ", marks[i]).empty()) << kSides[i].name;
        }
        if (c.secure) {
            // The router's SRTP contexts authenticated what both sent, and
            // nothing arrived in the clear.
            const bool authenticated = keltest::WaitFor([this] {
                const auto s = router_->Srtp();
                return s.rtpAuthenticated > 0 && s.rtcpAuthenticated > 0;
            });
            const keltest::TestMediaRouter::SrtpCounts counts = router_->Srtp();
            EXPECT_TRUE(authenticated) << "rtp " << counts.rtpAuthenticated << " rtcp " << counts.rtcpAuthenticated;
            EXPECT_EQ(counts.refused, 0u);
            EXPECT_EQ(counts.unchanged, 0u);
            for (int i = 0; i < 2; ++i) {
                EXPECT_NE(MemberOf(i).find("transport=TLS"), std::string::npos) << MemberOf(i);
            }
        }
        if (c.proxyServer) {
            // The router's signalling port was reached through the proxy server.
            KelTransportAddress focus;
            ASSERT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 0, &focus));
            const std::string focusText = "127.0.0.1:" + std::to_string(KelTransportAddressGetAddress(&focus)->port);
            KelTransportAddressDestruct(&focus);
            const std::vector<std::string> destinations = server.Destinations();
            EXPECT_EQ(std::count(destinations.begin(), destinations.end(), focusText), 2);
        }

        ASSERT_NO_FATAL_FAILURE(LeaveBoth(marks));
        ExpectNothingLeftOfTheCall(!c.first);
        if (c.webProxy) {
            // Each client's tunnels went through squid to the proxy server,
            // under its own credentials; squid logs a tunnel once it closed.
            std::vector<std::vector<std::string>> log;
            const auto tunnels = [&](int i) {
                return std::count_if(log.begin(), log.end(), [&](const std::vector<std::string> &r) {
                    return r.size() >= 8 && r[5] == "CONNECT" && r[6] == server.Address() && r[7] == kSides[i].name &&
                           r[3] == "TCP_TUNNEL/200";
                });
            };
            EXPECT_TRUE(keltest::WaitFor([&] {
                log = squid.AccessLog();
                return tunnels(0) > 0 && tunnels(1) > 0;
            })) << "squid's access log:\n"
                << AccessLogText(log);
            // Every tunnel went to the proxy server (squid also logs the
            // helper's connection that waited for it to listen).
            for (const std::vector<std::string> &r : log) {
                if (r.size() >= 8 && r[5] == "CONNECT") {
                    EXPECT_EQ(r[6], server.Address()) << AccessLogText({r});
                }
            }
        }
    }

    FinishBoth();
}

}  // namespace
