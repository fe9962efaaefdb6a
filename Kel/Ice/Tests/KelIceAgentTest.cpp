// Two agents back to back on loopback, every timer on the test clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Ice/Tests/KelIceTestSupport.h"

using namespace icetest;

namespace {

class IceAgentTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(net.ok); }

    // Gathers on both, exchanges candidates and starts checking on both.
    void Connect(Agent &a, Agent &b) {
        ASSERT_TRUE(a.built && b.built);
        ASSERT_TRUE(a.Gather());
        ASSERT_TRUE(b.Gather());
        net.Run(kMs);
        ASSERT_TRUE(a.Learn(b));
        ASSERT_TRUE(b.Learn(a));
        ASSERT_TRUE(a.Check());
        ASSERT_TRUE(b.Check());
        ASSERT_TRUE(net.RunUntil([&] { return a.Done() && b.Done(); }, KelTimeSecs(30)));
    }

    IceLog log;
    Net net;
};

struct PathCase {
    const char *name;
    const char *host;
    bool tcp;
};

class IceAgentPathTest : public IceAgentTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(IceAgentPathTest, ChecksSelectOnePairPerComponentAndMediaFlowsBothWays) {
    const PathCase &pc = GetParam();
    KelTransport *t = pc.tcp ? net.Tcp() : net.Udp();
    Agent a(&net, {Address(t, pc.host)}, true);
    Agent b(&net, {Address(t, pc.host)}, false);
    Connect(a, b);
    EXPECT_TRUE(a.checkSuccess);
    EXPECT_TRUE(b.checkSuccess);
    EXPECT_EQ(a.checkCallbacks, 1);
    EXPECT_TRUE(KelIceMediaStreamIsControlling(&a.stream));
    EXPECT_FALSE(KelIceMediaStreamIsControlling(&b.stream));
    for (KelUint32 c = 1; c <= 2; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NE(a.SelectedRemote(c), "(none)");
        EXPECT_NE(b.SelectedRemote(c), "(none)");
        EXPECT_STREQ(KelTransportGetName(KelIceMediaStreamGetTransport(&a.stream, c)), pc.tcp ? "TCP" : "UDP");
        if (!pc.tcp) {
            // The two sides name the one path from either end.
            EXPECT_EQ(a.SelectedLocal(c), b.SelectedRemote(c));
            EXPECT_EQ(a.SelectedRemote(c), b.SelectedLocal(c));
        }
        EXPECT_TRUE(a.Send(c, "from a " + std::to_string(c)));
        EXPECT_TRUE(b.Send(c, "from b " + std::to_string(c)));
    }
    net.Run(10 * kMs);
    ASSERT_EQ(a.received.size(), 2u);
    ASSERT_EQ(b.received.size(), 2u);
    for (KelUint32 c = 1; c <= 2; ++c) {
        EXPECT_EQ(a.received[c - 1].component, c);
        EXPECT_EQ(a.received[c - 1].bytes, "from b " + std::to_string(c));
        EXPECT_EQ(b.received[c - 1].bytes, "from a " + std::to_string(c));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, IceAgentPathTest,
                         ::testing::Values(PathCase{"UdpV4", "127.0.0.1:0", false},
                                           PathCase{"UdpV6", "[::1]:0", false},
                                           PathCase{"TcpV4", "127.0.0.1:0", true},
                                           PathCase{"TcpV6", "[::1]:0", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
