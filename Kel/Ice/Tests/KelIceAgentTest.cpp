// Two agents back to back on loopback, every timer on the test clock.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Ice/Tests/KelIceTestSupport.h"

using namespace icetest;

namespace {

// Shared fixture for the tests below. Agents are locals of the test bodies and hold a pointer to
// net, so they are gone before the fixture's members are destroyed.
class IceAgentTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(net.ok); }

    // Gathers on both, exchanges candidates and starts checking on both.
    void Connect(Agent &a, Agent &b) {
        // A failed ASSERT leaves Connect alone and the test body goes on, so callers look at
        // checkSuccess themselves. Done() means that checking has ended, not that it found a pair.
        ASSERT_TRUE(a.built && b.built);
        ASSERT_TRUE(a.Gather());
        ASSERT_TRUE(b.Gather());
        net.Run(kMs);
        // Each agent reads the other's candidates here, so both must have gathered first.
        ASSERT_TRUE(a.Learn(b));
        ASSERT_TRUE(b.Learn(a));
        ASSERT_TRUE(a.Check());
        ASSERT_TRUE(b.Check());
        // The limit is time on the test clock. It leaves room for a failing phase to run out,
        // which takes 8 s in the pacing test below.
        ASSERT_TRUE(net.RunUntil([&] { return a.Done() && b.Done(); }, KelTimeSecs(30)));
    }

    // Declared before net, so it is constructed first and destroyed last and can still take lines
    // while net goes down.
    IceLog log;
    Net net;
};

// One transport and address family. The name becomes the test's suffix, so it must stay
// alphanumeric; port 0 in host lets the system pick a free port.
struct PathCase {
    const char *name;
    const char *host;
    bool tcp;
};

class IceAgentPathTest : public IceAgentTest, public ::testing::WithParamInterface<PathCase> {};

// Both agents use the same host and differ by port alone. Agent a is the offerer and is expected
// to control.
TEST_P(IceAgentPathTest, ChecksSelectOnePairPerComponentAndMediaFlowsBothWays) {
    const PathCase &pc = GetParam();
    KelTransport *t = pc.tcp ? net.Tcp() : net.Udp();
    Agent a(&net, {Address(t, pc.host)}, true);
    Agent b(&net, {Address(t, pc.host)}, false);
    Connect(a, b);
    EXPECT_TRUE(a.checkSuccess);
    EXPECT_TRUE(b.checkSuccess);
    // Two components finish, yet the stream reports its completion once.
    EXPECT_EQ(a.checkCallbacks, 1);
    EXPECT_TRUE(KelIceMediaStreamIsControlling(&a.stream));
    EXPECT_FALSE(KelIceMediaStreamIsControlling(&b.stream));
    for (KelUint32 c = 1; c <= 2; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NE(a.SelectedRemote(c), "(none)");
        EXPECT_NE(b.SelectedRemote(c), "(none)");
        EXPECT_STREQ(KelTransportGetName(KelIceMediaStreamGetTransport(&a.stream, c)), pc.tcp ? "TCP" : "UDP");
        // The address comparison is for UDP alone; for TCP the test asks just that a remote
        // address is selected on both sides.
        if (!pc.tcp) {
            // The two sides name the one path from either end.
            EXPECT_EQ(a.SelectedLocal(c), b.SelectedRemote(c));
            EXPECT_EQ(a.SelectedRemote(c), b.SelectedLocal(c));
        }
        EXPECT_TRUE(a.Send(c, "from a " + std::to_string(c)));
        EXPECT_TRUE(b.Send(c, "from b " + std::to_string(c)));
    }
    net.Run(10 * kMs);
    // An ASSERT, because the loop below indexes both vectors. Index c - 1 relies on arrival in
    // sending order: component 1 was sent first and lands in slot 0.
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

// The transaction id of a STUN endpoint SENT line.
std::string TransactionOf(const std::string &line) {
    // The searched text is 15 characters long, so the id starts at at + 15 and at most 35
    // characters are taken. A line without it gives an empty string.
    size_t at = line.find("transaction ID ");
    return at == std::string::npos ? "" : line.substr(at + 15, 35);
}

// A remote candidate at a socket that never answers.
KelTransportAddress SilentCandidate(KelTransport *t, KelUint16 port, KelUint32 component) {
    std::string text = "127.0.0.1:" + std::to_string(port);
    KelTransportAddress a = Address(t, text.c_str());
    KelString f;
    KelStringConstructCStr(&f, "X1", KelMallocAllocatorGet());
    KelTransportAddressSetFoundation(&a, &f, KelMallocAllocatorGet());
    KelStringDestruct(&f);
    // Component 1 gets 2130706431 and component 2 gets 2130706430, so the priority falls by one
    // per component, as in the ICE priority formula.
    KelTransportAddressSetPriority(&a, 2130706431u - component + 1);
    KelTransportAddressSetType(&a, KEL_TRANSPORT_ADDRESS_TYPE_Host);
    // The caller owns the result and must destruct it, also after pushing it into a vector.
    return a;
}

// Three local addresses and one silent remote per component make 3 x 2 = 6 checks, and each has to
// run through its whole retransmission schedule before the phase can fail.
TEST_F(IceAgentTest, ChecksArePacedByTaAndRetransmittedOnTheStunSchedule) {
    KelTransport *t = net.Udp();
    Agent a(&net, {Address(t, "127.0.0.1:0"), Address(t, "127.0.0.2:0"), Address(t, "127.0.0.3:0")}, true);
    ASSERT_TRUE(a.built);
    ASSERT_TRUE(a.Gather());
    // Open sockets that nobody reads from. With a closed port the system could answer with an ICMP
    // error, and the checks might then end before their time-out.
    RawUdp sink1;
    RawUdp sink2;
    ASSERT_TRUE(KelIceMediaStreamSetRemoteIceState(&a.stream, "rfrg", "remote-password-0123456", false));
    for (KelUint32 c = 1; c <= 2; ++c) {
        KelVector_KelTransportAddress v;
        KelVectorConstructDefault(&v, net.allocator);
        KelTransportAddress r = SilentCandidate(t, c == 1 ? sink1.port : sink2.port, c);
        KelVectorPushBack(&v, &r);
        KelTransportAddressDestruct(&r);
        ASSERT_TRUE(KelIceMediaStreamSetRemoteAddresses(&a.stream, c, &v));
        KelVectorDestruct(&v);
    }
    // Drops the lines logged while gathering. t0 is taken right before Check, so the first check
    // is expected at 0 ms.
    log.Clear();
    KelTime t0 = KelTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(a.Check());
    ASSERT_TRUE(net.RunUntil([&] { return a.Done(); }, KelTimeSecs(20)));
    EXPECT_FALSE(a.checkSuccess);

    // Three interfaces by two components: one check per Ta, from the start on.
    std::vector<KelTime> starts;
    for (const LogLine &l : log.Find("Started ICE connectivity check")) {
        starts.push_back((l.at - t0) / kMs);
    }
    EXPECT_EQ(starts, (std::vector<KelTime>{0, 20, 40, 60, 80, 100}));
    // Every check: seven transmissions on the RFC 5389 schedule, then it fails.
    std::map<std::string, std::vector<KelTime>> sends;
    for (const LogLine &l : log.Find("byte request packet transaction ID")) {
        // The pattern can match other lines about a request too; the schedule is built from
        // transmissions alone.
        if (l.message.find(": sent ") == std::string::npos) {
            continue;
        }
        // Retransmissions of a check repeat its transaction id, so one map entry collects one
        // check, and six entries mean six checks.
        sends[TransactionOf(l.message)].push_back(l.at - t0);
    }
    ASSERT_EQ(sends.size(), 6u);
    for (const auto &[id, times] : sends) {
        SCOPED_TRACE(id);
        std::vector<KelTime> offsets;
        for (KelTime at : times) {
            // Measured from the check's own first transmission, which removes the 0 to 100 ms
            // stagger between the checks.
            offsets.push_back((at - times.front()) / kMs);
        }
        // The gaps double from 100 ms to 3200 ms. A check that fails 7900 ms after its start has
        // therefore waited 1600 ms after its last transmission at 6300 ms.
        EXPECT_EQ(offsets, (std::vector<KelTime>{0, 100, 300, 700, 1500, 3100, 6300}));
    }
    // The last check started at 100 ms fails 7.9 s later; that ends the phase.
    EXPECT_EQ((KelTimeGetCurrentMonotonicTime() - t0) / kMs, 8000);
}

// A starting role shared by both agents, and the two tie-breakers that settle the conflict.
struct RoleCase {
    const char *name;
    bool offerers;         // both agents offerers (controlling) or both answerers
    KelUint64 tieBreakerA;
    KelUint64 tieBreakerB;
};

class IceRoleConflictTest : public IceAgentTest, public ::testing::WithParamInterface<RoleCase> {};

// Of two agents claiming one role, the larger tie-breaker ends controlling.
TEST_P(IceRoleConflictTest, LargerTieBreakerEndsControllingAndBothSelect) {
    const RoleCase &rc = GetParam();
    Agent a(&net, {Address(net.Udp(), "127.0.0.1:0")}, rc.offerers);
    Agent b(&net, {Address(net.Udp(), "127.0.0.2:0")}, rc.offerers);
    // Overwrites the value set at construction. This must come before Connect, because the checks
    // started there already settle the roles.
    a.session.tieBreaker = rc.tieBreakerA;
    b.session.tieBreaker = rc.tieBreakerB;
    Connect(a, b);
    EXPECT_TRUE(a.checkSuccess);
    EXPECT_TRUE(b.checkSuccess);
    // The same rule holds for both starting roles: with 5 against 9, B ends controlling whether
    // both began as controlling or as controlled.
    bool aWins = rc.tieBreakerA > rc.tieBreakerB;
    EXPECT_EQ(static_cast<bool>(KelIceMediaStreamIsControlling(&a.stream)), aWins);
    EXPECT_EQ(static_cast<bool>(KelIceMediaStreamIsControlling(&b.stream)), !aWins);
    // Exactly one side gives way. With 5 against 9, A switches if both began controlling, and B
    // switches if both began controlled; the searched text stops before the new role, so it
    // matches either way.
    EXPECT_EQ(log.Count("Role conflict: switching to"), 1u);
    for (KelUint32 c = 1; c <= 2; ++c) {
        EXPECT_EQ(a.SelectedLocal(c), b.SelectedRemote(c));
    }
}

// Each starting role runs with the larger tie-breaker on either side, so the outcome can't depend
// on which agent starts checking first.
INSTANTIATE_TEST_SUITE_P(Roles, IceRoleConflictTest,
                         ::testing::Values(RoleCase{"BothControlling", true, 5, 9},
                                           RoleCase{"BothControllingOtherWay", true, 9, 5},
                                           RoleCase{"BothControlled", false, 5, 9},
                                           RoleCase{"BothControlledOtherWay", false, 9, 5}),
                         [](const auto &info) { return std::string(info.param.name); });

// The default keepalive interval is 15 s. The first part covers 5 + 11 = 16 s and so one keepalive
// round, with media sent at 5 s; the second part adds 15 s and reaches the next round at about 30
// s.
TEST_F(IceAgentTest, KeepaliveIndicationsOnlyOnPairsWithoutMedia) {
    Agent a(&net, {Address(net.Udp(), "127.0.0.1:0")}, true);
    Agent b(&net, {Address(net.Udp(), "127.0.0.2:0")}, false);
    Connect(a, b);
    ASSERT_TRUE(a.checkSuccess && b.checkSuccess);
    log.Clear();
    // A sends media on component 1 during the first keepalive period.
    net.Run(KelTimeSecs(5));
    EXPECT_TRUE(a.Send(1, "rtp"));
    net.Run(KelTimeSecs(11));
    auto indications = [&](const char *from) {
        size_t n = 0;
        for (const LogLine &l : log.Find("byte indication packet")) {
            if (l.message.find(": sent ") == std::string::npos) {
                continue;
            }
            n += l.message.find(std::string("socket ") + from) != std::string::npos;
        }
        return n;
    };
    EXPECT_EQ(indications("127.0.0.1:"), 1u);  // component 2 only
    // Received media doesn't count: B got a packet on component 1 but sent none, so it still sends
    // on both components.
    EXPECT_EQ(indications("127.0.0.2:"), 2u);
    // The next period has no media at all.
    log.Clear();
    net.Run(KelTimeSecs(15));
    EXPECT_EQ(indications("127.0.0.1:"), 2u);
    EXPECT_EQ(indications("127.0.0.2:"), 2u);
    // The indications exchanged meanwhile are not delivered as media; the one packet sent by A is
    // all that B received.
    EXPECT_TRUE(b.received.size() == 1 && b.received[0].bytes == "rtp");
}

TEST_F(IceAgentTest, ClosedTcpPathReportsItsComponentAndAResetAgentFindsANewOne) {
    Agent a(&net, {Address(net.Tcp(), "127.0.0.1:0")}, true, 1);
    Agent b(&net, {Address(net.Tcp(), "127.0.0.1:0")}, false, 1);
    Connect(a, b);
    ASSERT_TRUE(a.checkSuccess && b.checkSuccess);
    // Kept as text, because the reset below discards the selected pair.
    std::string before = a.SelectedRemote(1);
    // B's side goes away: its stream stops and closes its sockets.
    KelIceMediaStreamReset(&b.stream);
    ASSERT_TRUE(net.RunUntil([&] { return !a.closedComponents.empty(); }, KelTimeSecs(5)));
    EXPECT_EQ(a.closedComponents, std::vector<KelUint32>{1});
    // Both restart and find a path again.
    KelIceMediaStreamReset(&a.stream);
    // Must be cleared before Connect, whose wait ends on Done(); the flags still stand from the
    // first run.
    a.checkDone = b.checkDone = false;
    Connect(a, b);
    EXPECT_TRUE(a.checkSuccess && b.checkSuccess);
    // B gathered again with port 0, so the new path is expected to lead to a different port.
    EXPECT_NE(a.SelectedRemote(1), before);
    EXPECT_TRUE(a.Send(1, "again"));
    net.Run(5 * kMs);
    ASSERT_FALSE(b.received.empty());
    EXPECT_EQ(b.received.back().bytes, "again");
}

TEST_F(IceAgentTest, StoppingAStreamClosesItsSelectedTcpConnections) {
    Agent a(&net, {Address(net.Tcp(), "127.0.0.1:0")}, true, 1);
    Agent b(&net, {Address(net.Tcp(), "127.0.0.1:0")}, false, 1);
    Connect(a, b);
    ASSERT_TRUE(a.checkSuccess && b.checkSuccess);
    // B stops without a reset: its selected connection closes, so A sees the path go.
    KelIceMediaStreamStop(&b.stream);
    EXPECT_TRUE(net.RunUntil([&] { return !a.closedComponents.empty(); }, KelTimeSecs(5)));
    EXPECT_EQ(a.closedComponents, std::vector<KelUint32>{1});
    // Once stopped, the stream refuses to send and reports this through the return value.
    EXPECT_FALSE(b.Send(1, "after stop"));
}

// One component, so all pairs compete for a single check list.
TEST_F(IceAgentTest, CheckListStopsAtItsLimit) {
    // Eleven interfaces against ten remote candidates would make 110 pairs.
    std::vector<KelTransportAddress> locals;
    for (int i = 1; i <= 11; ++i) {
        locals.push_back(Address(net.Udp(), ("127.0.0." + std::to_string(i) + ":0").c_str()));
    }
    Agent a(&net, locals, true, 1);
    ASSERT_TRUE(a.Gather());
    ASSERT_TRUE(KelIceMediaStreamSetRemoteIceState(&a.stream, "rfrg", "remote-password-0123456", false));
    // Keeps the sockets open until the test ends, so that each holds its own port and the ten
    // candidates stay distinct.
    std::vector<std::unique_ptr<RawUdp>> sinks;
    KelVector_KelTransportAddress v;
    KelVectorConstructDefault(&v, net.allocator);
    for (int i = 0; i < 10; ++i) {
        sinks.push_back(std::make_unique<RawUdp>());
        KelTransportAddress r = SilentCandidate(net.Udp(), sinks.back()->port, 1);
        KelVectorPushBack(&v, &r);
        KelTransportAddressDestruct(&r);
    }
    ASSERT_TRUE(KelIceMediaStreamSetRemoteAddresses(&a.stream, 1, &v));
    KelVectorDestruct(&v);
    ASSERT_TRUE(a.Check());
    // Read right after Check without running net: the list is already complete when Check returns.
    // Ten pairs are left out, yet the log line below appears once.
    EXPECT_EQ(KelVectorSize(&KelIceMediaStreamGetComponent_(&a.stream, 1)->checkList.checks),
              kelIceMaxChecksPerComponent);
    EXPECT_EQ(log.Count("is full (100 checks)"), 1u);
}

TEST_F(IceAgentTest, PeersWithoutIceConnectTheirDefaultCandidates) {
    Agent a(&net, {Address(net.Udp(), "127.0.0.1:0")}, true);
    Agent b(&net, {Address(net.Udp(), "127.0.0.2:0")}, false);
    ASSERT_TRUE(a.Gather() && b.Gather());
    for (auto [self, peer] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        // Null credentials mark the peer as one without ICE; the tests with silent candidates pass
        // a user name fragment and a password here instead.
        ASSERT_TRUE(KelIceMediaStreamSetRemoteIceState(&self->stream, nullptr, nullptr, false));
        for (KelUint32 c = 1; c <= 2; ++c) {
            // Plain addresses, as a peer without ICE signals them.
            KelVector_KelTransportAddress v;
            KelVectorConstructDefault(&v, net.allocator);
            KelIceMediaStreamGetLocalAddresses(&peer->stream, c, &v, true);
            // Rebuilding the address from its text leaves behind the foundation, priority and type
            // that the gathered candidate carries.
            KelTransportAddress plain = Address(net.Udp(), Text(KelVectorAt(&v, 0)).c_str());
            KelVectorClear(&v);
            KelVectorPushBack(&v, &plain);
            KelTransportAddressDestruct(&plain);
            ASSERT_TRUE(KelIceMediaStreamSetRemoteAddresses(&self->stream, c, &v));
            KelVectorDestruct(&v);
        }
    }
    ASSERT_TRUE(a.Check());
    ASSERT_TRUE(b.Check());
    // The net has not run since Check, so without ICE the phase completes inside the call itself.
    EXPECT_TRUE(a.Done() && a.checkSuccess);
    EXPECT_TRUE(b.Done() && b.checkSuccess);
    EXPECT_EQ(log.Count("Started ICE connectivity check"), 0u);
    EXPECT_TRUE(a.Send(1, "plain rtp"));
    EXPECT_TRUE(b.Send(2, "plain rtcp"));
    net.Run(5 * kMs);
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(b.received[0].bytes, "plain rtp");
    ASSERT_EQ(a.received.size(), 1u);
    // Component 2 was B's sending side, and the packet must come out under the same number at A.
    EXPECT_EQ(a.received[0].component, 2u);
    // Without ICE a packet from elsewhere is still delivered, with a warning.
    RawUdp stranger("127.0.0.3");
    KelTransportAddress bLocal;
    ASSERT_TRUE(KelIceMediaStreamGetSelectedLocalAddress(&b.stream, 1, &bLocal));
    // The first byte 0x80 has its top bit set, while a STUN message begins with two zero bits, so
    // the packet counts as media.
    stranger.SendTo(KelTransportAddressGetAddress(&bLocal), {0x80, 0x60, 0, 1});
    KelTransportAddressDestruct(&bLocal);
    net.Run(5 * kMs);
    // The earlier "plain rtp" packet plus the one from the stranger.
    EXPECT_EQ(b.received.size(), 2u);
    EXPECT_EQ(log.Count("Non-STUN packet arrived from remote address"), 1u);
}

}  // namespace
