// Server-reflexive gathering against coturn (--stun-only) on loopback: the
// server sees the host address, so the reflexive candidate is a duplicate of
// its base and gathering completes on the host candidates alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Kel/Ice/Tests/KelIceTestSupport.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestFindProgram.h"

using namespace icetest;

namespace {

TEST(IceCoturnTest, ReflexiveCandidateOnLoopbackIsADuplicateOfItsBase) {
    std::string turnserver = KelTestFindProgram("turnserver");
    if (turnserver.empty()) {
        GTEST_SKIP() << "turnserver is not installed (Debian package coturn: scripts/setup)";
    }
    IceLog log;
    Net net;
    ASSERT_TRUE(net.ok);
    char dirTemplate[] = "/tmp/kel_ice_coturn_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    std::string dir = dirTemplate;
    // The port is free when chosen, but a program running beside this one
    // may take it before coturn binds; then coturn never answers, and a
    // fresh port is tried.
    KelUint16 port = 0;
    keltest::Peer server;
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
        port = static_cast<KelUint16>(keltest::FreeLoopbackPort(SOCK_DGRAM));
        ASSERT_NE(port, 0);
        ASSERT_TRUE(server.Start(turnserver, {"-n", "--stun-only", "-L", "127.0.0.1", "-p", std::to_string(port),
                                              "--no-rfc5780", "--no-tls", "--no-dtls", "--no-cli", "--db",
                                              dir + "/turndb", "--pidfile", dir + "/turnserver.pid", "--log-file",
                                              dir + "/turnserver.log", "--no-stdout-log"}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(up = keltest::LoopbackStunAnswers(port)) && std::chrono::steady_clock::now() < deadline) {
            usleep(10000);
        }
        if (!up) {
            server.Kill();
        }
    }
    ASSERT_TRUE(up) << "coturn never answered on 127.0.0.1";

    Agent a(&net, {Address(net.Udp(), "127.0.0.1:0")}, true);
    ASSERT_TRUE(a.built);
    ASSERT_TRUE(KelIceMultimediaSessionSetStunServer(&a.session, "127.0.0.1", port));
    EXPECT_TRUE(a.session.haveV4StunServer);
    ASSERT_TRUE(a.Gather());
    for (int i = 0; i < 8000 && !a.gatherDone; ++i) {
        net.Run(kMs);
        usleep(500);
    }
    ASSERT_TRUE(a.gatherDone);
    EXPECT_TRUE(a.gatherSuccess);
    EXPECT_EQ(log.Count("STUN binding request successful"), 2u);
    for (KelUint32 c = 1; c <= 2; ++c) {
        SCOPED_TRACE(c);
        KelIceComponent *component = KelIceMediaStreamGetComponent_(&a.stream, c);
        ASSERT_EQ(KelVectorSize(&component->localCandidateList.candidates), 2u);
        KelIceLocalCandidate *host = *KelVectorAt(&component->localCandidateList.candidates, 0);
        KelIceLocalCandidate *srflx = *KelVectorAt(&component->localCandidateList.candidates, 1);
        EXPECT_EQ(KelTransportAddressGetState(&srflx->address), KEL_TRANSPORT_ADDRESS_STATE_Duplicate);
        EXPECT_EQ(Text(&srflx->address), Text(&host->address));
        EXPECT_STREQ(KelStringGetCStr(KelTransportAddressGetFoundation(&srflx->address)), "S0");
        // Only the host candidate is offered.
        KelVector_KelTransportAddress v;
        KelVectorConstructDefault(&v, net.allocator);
        KelIceMediaStreamGetLocalAddresses(&a.stream, c, &v, true);
        EXPECT_EQ(KelVectorSize(&v), 1u);
        KelVectorDestruct(&v);
    }
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
