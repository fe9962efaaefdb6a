// The session's credentials, pacing and address indices, and the priority
// formulas, against known values.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "Kel/Ice/Tests/KelIceTestSupport.h"

using namespace icetest;

namespace {

// One row of inputs for KelIceCalculateCandidatePriority with the value it must return; the fields
// stand in the order in which the call takes them.
struct PriorityCase {
    const char *name;
    KelBool interfacePrimary;
    KelUint32 typePreference;
    KelBool udp;
    int mode;  // 0 none, else the connection mode
    KelUint32 addressIndex;
    KelUint32 component;
    KelUint32 mapping;
    KelUint32 expected;
};

// The expected values are spelled as shifted sums so that each part can be read off. The low byte
// is 256 minus the component, so component 1 gives 255 and component 2 gives 254. Address index 1
// lowers the middle part from 65535 to 65534, and mapping index 1 lowers it by 64 to 65471. In the
// last row the shifted fields do not overlap, so adding them is the same as packing bits.
const PriorityCase kPriorities[] = {
    {"UdpHostComponent1", false, 126, true, 0, 0, 1, 0, (126u << 24) + (65535u << 8) + 255},
    {"UdpHostComponent2", false, 126, true, 0, 0, 2, 0, (126u << 24) + (65535u << 8) + 254},
    {"UdpServerReflexive", false, 100, true, 0, 0, 1, 0, (100u << 24) + (65535u << 8) + 255},
    {"UdpHostSecondInterface", false, 126, true, 0, 1, 1, 0, (126u << 24) + (65534u << 8) + 255},
    {"TcpActive", false, 126, false, 1, 0, 1, 0, (126u << 24) + ((6u * 4096 + 5 * 512 + 511) << 8) + 255},
    {"TcpPassive", false, 126, false, 2, 0, 1, 0, (126u << 24) + ((6u * 4096 + 2 * 512 + 511) << 8) + 255},
    {"SecondStaticMapping", false, 90, true, 0, 0, 1, 1, (90u << 24) + ((65535u - 64) << 8) + 255},
    {"InterfacePrimary", true, 126, true, 0, 0, 1, 0,
     (63u << 25) + (126u << 18) + (15u << 14) + (7u << 11) + (7u << 8) + 255},
};

TEST(IcePriorityTest, CandidatePrioritiesFollowTheLayouts) {
    // The row's name goes into the trace, so a failure tells which row broke although all rows
    // share one expectation.
    for (const PriorityCase &c : kPriorities) {
        SCOPED_TRACE(c.name);
        KelTransportAddressConnectionMode mode = static_cast<KelTransportAddressConnectionMode>(c.mode);
        // Mode 0 is passed as a null pointer, not as a mode of value 0; the cast value is then
        // unused. The two TCP rows pass the address of the local variable.
        EXPECT_EQ(KelIceCalculateCandidatePriority(c.interfacePrimary, c.typePreference, c.udp,
                                                   c.mode != 0 ? &mode : nullptr, c.addressIndex, c.component,
                                                   c.mapping),
                  c.expected);
    }
}

TEST(IcePriorityTest, PairPriorityPutsTheSmallerCandidateHigh) {
    // RFC 5245 5.7.2: 2^32 MIN(G,D) + 2 MAX(G,D) + (G > D).
    EXPECT_EQ(KelIceCalculatePairPriority(10, 20), (10ull << 32) + 40);
    // Swapping the arguments keeps minimum 10 and maximum 20; the extra 1 for the larger first
    // argument is all that tells the two orders apart.
    EXPECT_EQ(KelIceCalculatePairPriority(20, 10), (10ull << 32) + 40 + 1);
    // Equal inputs add no 1. At this extreme the sum passes 64 bits: 0xFFFFFFFF00000000 +
    // 0x1FFFFFFFE wraps to 0xFFFFFFFE in unsigned arithmetic, and the function has to wrap the
    // same way.
    EXPECT_EQ(KelIceCalculatePairPriority(0xFFFFFFFFu, 0xFFFFFFFFu), (0xFFFFFFFFull << 32) + 2 * 0xFFFFFFFFull);
}

// Members are destroyed in reverse order, so net goes before log: the ICE module stays started and
// the log listener registered while the transports and timers are torn down.
class IceSessionTest : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a half-built net.
    void SetUp() override { ASSERT_TRUE(net.ok); }
    IceLog log;
    Net net;
};

// Demands the exact length and the plain alphabet; a '=' padding character fails. The cast matters
// because isalnum is undefined for negative char values.
bool Base64Text(const char *text, size_t length) {
    std::string s = text;
    return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
           });
}

TEST_F(IceSessionTest, CredentialsAreRandomBase64AndResetRenewsThem) {
    KelIceMultimediaSession s;
    ASSERT_NE(KelIceMultimediaSessionConstruct(&s, &net.timers, net.allocator), nullptr);
    EXPECT_TRUE(Base64Text(KelStringGetCStr(&s.localUsernameFragment), 4));
    EXPECT_TRUE(Base64Text(KelStringGetCStr(&s.localPassword), 22));
    // Copied into a std::string before the reset, because the comparison afterwards needs the old
    // text and not a pointer into the session.
    std::string password = KelStringGetCStr(&s.localPassword);
    KelUint64 tieBreaker = s.tieBreaker;
    // Gives the reset a role to forget; without this call the haveOfferer check below would prove
    // nothing.
    KelIceMultimediaSessionSetOfferer(&s, true);
    ASSERT_TRUE(KelIceMultimediaSessionReset(&s));
    EXPECT_NE(KelStringGetCStr(&s.localPassword), password);
    EXPECT_NE(s.tieBreaker, tieBreaker);
    EXPECT_FALSE(s.haveOfferer);
    KelIceMultimediaSessionDestruct(&s);
}

TEST_F(IceSessionTest, InterfaceAddressesKeepOneIndexAcrossStreams) {
    // Two streams on the same two interfaces: the host foundations agree.
    Agent a(&net, {Address(net.Udp(), "127.0.0.1:0"), Address(net.Udp(), "127.0.0.2:0")}, true, 1);
    ASSERT_TRUE(a.Gather());
    KelIceMediaStream second;
    KelVector_KelTransportAddress v;
    KelVectorConstructDefault(&v, net.allocator);
    // The first stream listed .1 and then .2. This one swaps them and adds .3, so an index taken
    // from the position in the list would give H0, H1, H2 and fail the test.
    for (const char *text : {"127.0.0.2:0", "127.0.0.1:0", "127.0.0.3:0"}) {
        KelTransportAddress x = Address(net.Udp(), text);
        KelVectorPushBack(&v, &x);
        KelTransportAddressDestruct(&x);
    }
    ASSERT_NE(KelIceMediaStreamConstruct(&second, 1, &a.session, &v, nullptr, nullptr, nullptr, net.allocator), nullptr);
    // No callback is given and the net is not run before the addresses are read, so the host
    // candidates have to be there once this call returns.
    ASSERT_TRUE(KelIceMediaStreamStartAddressGathering(&second, nullptr, nullptr));
    KelVector_KelTransportAddress out;
    KelVectorConstructDefault(&out, net.allocator);
    KelIceMediaStreamGetLocalAddresses(&second, 1, &out, true);
    std::vector<std::string> foundations;
    for (KelSizeT i = 0; i < KelVectorSize(&out); ++i) {
        foundations.push_back(KelStringGetCStr(KelTransportAddressGetFoundation(KelVectorAt(&out, i))));
    }
    EXPECT_EQ(foundations, (std::vector<std::string>{"H1", "H0", "H2"}));
    KelVectorDestruct(&out);
    KelVectorDestruct(&v);
    // The second stream uses the session inside a, so it must go first; a is destroyed at the end
    // of the scope.
    KelIceMediaStreamDestruct(&second);
}

TEST_F(IceSessionTest, TimerATicksServeWantingStreamsRoundRobin) {
    // Three streams; the first and the third want ticks: 0, 2, 0, 2, ...
    KelIceMultimediaSession s;
    ASSERT_NE(KelIceMultimediaSessionConstruct(&s, &net.timers, net.allocator), nullptr);
    KelVector_KelTransportAddress v;
    KelVectorConstructDefault(&v, net.allocator);
    KelTransportAddress x = Address(net.Udp(), "127.0.0.1:0");
    KelVectorPushBack(&v, &x);
    KelTransportAddressDestruct(&x);
    KelIceMediaStream streams[3];
    for (KelIceMediaStream &m : streams) {
        ASSERT_NE(KelIceMediaStreamConstruct(&m, 1, &s, &v, nullptr, nullptr, nullptr, net.allocator), nullptr);
    }
    // Slot 1 never asks for ticks, so the round robin has to step over it: from index 1 the next
    // wanting slot is 2.
    KelIceMultimediaSessionWantConnectivityCheckingTimer(&s, &streams[0], true);
    KelIceMultimediaSessionWantConnectivityCheckingTimer(&s, &streams[2], true);
    std::vector<KelUint32> served;
    for (int tick = 0; tick < 4; ++tick) {
        // Each run of 20 ms of test time is expected to serve exactly one tick, so four runs give
        // four entries.
        net.Run(20 * kMs);
        served.push_back(s.streamTimerAIdx);
    }
    // The index after serving slot 0 is 1, after slot 2 it is 0.
    EXPECT_EQ(served, (std::vector<KelUint32>{1, 0, 1, 0}));
    // Once the last wanting stream withdraws, the session must leave no timer pending, which the
    // next expectation checks.
    KelIceMultimediaSessionWantConnectivityCheckingTimer(&s, &streams[0], false);
    KelIceMultimediaSessionWantConnectivityCheckingTimer(&s, &streams[2], false);
    EXPECT_FALSE(KelTimerPending(&s.timerA));
    for (KelIceMediaStream &m : streams) {
        KelIceMediaStreamDestruct(&m);
    }
    KelVectorDestruct(&v);
    KelIceMultimediaSessionDestruct(&s);
}

}  // namespace

namespace {

// Weighs a failure as 100 so that one sum tells both outcomes apart: three successes give 3, while
// two successes and a failure give 102.
void CountChecked(KelIceMediaStream *, KelBool success, void *userData) {
    *static_cast<int *>(userData) += success ? 1 : 100;
}

TEST_F(IceSessionTest, ThreeStreamsOfOneSessionShareThePacing) {
    KelIceMultimediaSession sessions[2];
    KelIceMediaStream streams[2][3];
    int done[2] = {0, 0};
    KelVector_KelTransportAddress v;
    KelVectorConstructDefault(&v, net.allocator);
    for (int side = 0; side < 2; ++side) {
        ASSERT_NE(KelIceMultimediaSessionConstruct(&sessions[side], &net.timers, net.allocator), nullptr);
        KelIceMultimediaSessionSetOfferer(&sessions[side], side == 0);
        // The vector is shared by both sides; clearing it keeps the first side's address out of
        // the second side's streams.
        KelVectorClear(&v);
        KelTransportAddress x = Address(net.Udp(), side == 0 ? "127.0.0.1:0" : "127.0.0.2:0");
        KelVectorPushBack(&v, &x);
        KelTransportAddressDestruct(&x);
        for (KelIceMediaStream &s : streams[side]) {
            ASSERT_NE(KelIceMediaStreamConstruct(&s, 2, &sessions[side], &v, nullptr, nullptr, nullptr, net.allocator),
                      nullptr);
            ASSERT_TRUE(KelIceMediaStreamStartAddressGathering(&s, nullptr, nullptr));
        }
    }
    // Runs after both sides have started gathering, since each stream reads the local state and
    // candidates of its counterpart, the stream with the same index on the other side.
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < 3; ++i) {
            const char *u;
            const char *p;
            KelBool lite;
            KelIceMediaStreamGetLocalIceState(&streams[1 - side][i], &u, &p, &lite);
            ASSERT_TRUE(KelIceMediaStreamSetRemoteIceState(&streams[side][i], u, p, lite));
            for (KelUint32 c = 1; c <= 2; ++c) {
                KelIceMediaStreamGetLocalAddresses(&streams[1 - side][i], c, &v, true);
                ASSERT_TRUE(KelIceMediaStreamSetRemoteAddresses(&streams[side][i], c, &v));
            }
        }
    }
    for (int side = 0; side < 2; ++side) {
        for (KelIceMediaStream &s : streams[side]) {
            // The three streams of a side share one counter, so done[side] reaches 3 when all of
            // them have succeeded once.
            ASSERT_TRUE(KelIceMediaStreamStartConnectivityChecking(&s, CountChecked, &done[side]));
        }
    }
    // The test is >= and not == so that a failure, which jumps the sum past 3, ends the wait at
    // once instead of using up the 30 seconds.
    ASSERT_TRUE(net.RunUntil([&] { return done[0] >= 3 && done[1] >= 3; }, KelTimeSecs(30)));
    // The exact value rules out a failed stream as well as a callback that came more than once.
    EXPECT_EQ(done[0], 3);
    EXPECT_EQ(done[1], 3);
    net.Run(KelTimeSecs(40));  // clean-up and keepalives
    // Streams go before the session they were constructed on.
    for (int side = 0; side < 2; ++side) {
        for (KelIceMediaStream &s : streams[side]) {
            KelIceMediaStreamDestruct(&s);
        }
        KelIceMultimediaSessionDestruct(&sessions[side]);
    }
    KelVectorDestruct(&v);
}

}  // namespace

namespace {

// Appends two mapped addresses for whatever local address is asked about, on that address's own
// transport. Their ports are fixed, unlike the map entry's port 0 in the test below.
KelBool TwoMappings(const KelTransportAddress *local, KelVector_KelTransportAddress *mapped, void *) {
    for (const char *text : {"198.51.100.7:4000", "198.51.100.8:4001"}) {
        KelTransportAddress a = Address(KelTransportAddressGetTransport(local), text);
        KelVectorPushBack(mapped, &a);
        KelTransportAddressDestruct(&a);
    }
    return true;
}

TEST_F(IceSessionTest, StaticMappingsComeFromTheCallbackThenTheMap) {
    KelIceConfiguration config;
    ASSERT_NE(KelIceConfigurationConstruct(&config, net.allocator), nullptr);
    KelIceConfigurationSetStaticAddressMappingCallback(&config, TwoMappings, nullptr);
    KelIceStaticAddressMap entry;
    KelTransportAddress local = Address(net.Udp(), "127.0.0.1:0");
    // Port 0 in the mapped address stands for the port the host candidate really got; the expected
    // text further down is built from hostPort for that reason.
    KelTransportAddress mapped = Address(net.Udp(), "203.0.113.9:0");
    ASSERT_NE(KelIceStaticAddressMapConstruct(&entry, &local, &mapped), nullptr);
    KelTransportAddressDestruct(&local);
    KelTransportAddressDestruct(&mapped);
    KelVector_KelIceStaticAddressMap map;
    KelVectorConstructDefault(&map, net.allocator);
    KelVectorPushBack(&map, &entry);
    KelIceStaticAddressMapDestruct(&entry);
    ASSERT_TRUE(KelIceConfigurationSetAddressMap(&config, &map));
    KelVectorDestruct(&map);

    Agent a(&net, {Address(net.Udp(), "127.0.0.1:0")}, true, 1);
    // The configuration must be set before gathering, which is when the mappings turn into
    // candidates. The caller's own copy is destructed before Gather, so the session may not lean
    // on it.
    ASSERT_TRUE(KelIceMultimediaSessionSetConfiguration(&a.session, &config));
    KelIceConfigurationDestruct(&config);
    ASSERT_TRUE(a.Gather());
    KelVector_KelTransportAddress v;
    KelVectorConstructDefault(&v, net.allocator);
    KelIceMediaStreamGetLocalAddresses(&a.stream, 1, &v, true);
    // One host candidate, two mappings from the callback and one from the map.
    ASSERT_EQ(KelVectorSize(&v), 4u);
    const KelTransportAddress *host = KelVectorAt(&v, 0);
    std::string hostPort = std::to_string(KelSocketAddressGetPort(KelTransportAddressGetAddress(host)));
    struct Expected {
        const char *foundation;
        std::string address;
        KelUint32 localPreferenceDrop;  // below the first mapping's
    } expected[] = {{"St0", "198.51.100.7:4000", 0}, {"St0-2", "198.51.100.8:4001", 64}, {"St0-3", "203.0.113.9:" + hostPort, 128}};
    // The first mapping's priority is the reference. The later ones lie 64 and 128 steps of local
    // preference lower, which after the shift by 8 is 16384 and 32768.
    KelUint32 first = *KelTransportAddressGetPriority(KelVectorAt(&v, 1));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Index 0 is the host candidate, so mapping i sits at i + 1.
        const KelTransportAddress *m = KelVectorAt(&v, i + 1);
        EXPECT_STREQ(KelStringGetCStr(KelTransportAddressGetFoundation(m)), expected[i].foundation);
        EXPECT_EQ(Text(m), expected[i].address);
        EXPECT_EQ(*KelTransportAddressGetType(m), KEL_TRANSPORT_ADDRESS_TYPE_ServerReflexive);
        EXPECT_EQ(first - *KelTransportAddressGetPriority(m), expected[i].localPreferenceDrop << 8);
    }
    // The default candidate prefers a reflexive one over the host.
    EXPECT_FALSE(KelTransportAddressGetDefault(host));
    EXPECT_TRUE(KelTransportAddressGetDefault(KelVectorAt(&v, 1)));
    KelVectorDestruct(&v);
}

}  // namespace
