// libnice (RFC 5245 mode) as the independent peer: checks complete in both
// roles over UDP and ICE-TCP, both sides select the same pair, and data
// flows both ways over it. Credentials and candidates travel as KelConnection
// values, as signalling carries them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Ice/Tests/KelIceTestSupport.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Signaling/KelComponent.h"
#include "Kel/Signaling/KelConnection.h"

using namespace icetest;

namespace {

// Drives one agent against a libnice process through text lines: "cred", "cand" and "end" go each
// way, then the process reports "selected" and "recv". The test first reads the peer's whole
// description into a KelConnection, writes its own back, and sets the peer's on the stream before
// it starts the checks. After that a pump lambda advances the test network and reads the peer's
// output in turn, so one thread moves both sides until they settle and the echoed data returns.
// ModeText supplies the transport word of an outgoing candidate line; a candidate with no
// connection mode is UDP.
const char *ModeText(const KelTransportAddress *a) {
    const KelTransportAddressConnectionMode *m = KelTransportAddressGetConnectionMode(a);
    if (m == nullptr) {
        return "udp";
    }
    return *m == KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active    ? "tcp-act"
           : *m == KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive ? "tcp-pass"
                                                                 : "tcp-so";
}

// One run of the test. oursControlling sets our role and, inverted, the peer's, so exactly one
// side starts as controlling; tcp picks the transport for both sides.
struct NiceCase {
    const char *name;
    bool oursControlling;
    bool tcp;
};

class IceNiceTest : public ::testing::TestWithParam<NiceCase> {
  protected:
    // Declared before net, so it is constructed first and destroyed last, and covers the network's
    // whole lifetime.
    IceLog log{"warning@KelIce"};
    Net net;
};

TEST_P(IceNiceTest, ChecksCompleteOnOnePairAndDataFlowsBothWays) {
    const NiceCase &nc = GetParam();
    ASSERT_TRUE(net.ok);
    // A build without the libnice helper skips the test instead of failing it; the check is for an
    // executable file, not mere presence.
    if (access(KEL_ICE_NICE_PEER_PATH, X_OK) != 0) {
        GTEST_SKIP() << "the libnice peer was not built (install libnice-dev: scripts/setup)";
    }
    constexpr KelUint32 components = 2;
    KelTransport *t = nc.tcp ? net.Tcp() : net.Udp();
    keltest::Peer peer;
    ASSERT_TRUE(peer.Start(KEL_ICE_NICE_PEER_PATH,
                           {nc.oursControlling ? "0" : "1", nc.tcp ? "1" : "0", std::to_string(components), "127.0.0.1"},
                           keltest::PeerOptions::Piped()));
    Agent a(&net, {Address(t, "127.0.0.1:0")}, nc.oursControlling, components);
    ASSERT_TRUE(a.built);
    ASSERT_TRUE(a.Gather());
    net.Run(kMs);

    // The peer's credentials and candidates.
    // The peer's description, as signalling carries it: one component per
    // ICE component (type 0 RTP, 1 RTCP) and the credentials.
    KelConnection theirs;
    ASSERT_NE(KelConnectionConstruct(&theirs, 1, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF, net.allocator), nullptr);
    std::vector<KelComponent> theirComponents(components);
    for (KelUint32 c = 0; c < components; ++c) {
        // Component types count from 0 while ICE component ids count from 1, so index c here is
        // ICE component c + 1. The same shift by one appears wherever a component is looked up by
        // type below.
        KelComponentConstruct(&theirComponents[c], static_cast<KelInt>(c), nullptr, net.allocator);
    }
    bool end = false;
    // The count bounds the wait, so a peer that exits or stalls fails the assertion on end instead
    // of hanging the test. The flag is tested between batches, so lines that came in the same
    // batch as "end" are still handled.
    for (int i = 0; i < 1000 && !end; ++i) {
        for (const std::string &line : peer.Lines(10)) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "cred") {
                std::string ufrag;
                std::string pwd;
                in >> ufrag >> pwd;
                KelConnectionSetUsername(&theirs, ufrag.c_str());
                KelConnectionSetPassword(&theirs, pwd.c_str());
            } else if (word == "cand") {
                KelUint32 comp;
                std::string foundation, type, transport, ip;
                KelUint32 priority;
                int port;
                in >> comp >> foundation >> priority >> type >> transport >> ip >> port;
                std::string text = (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" +
                                   std::to_string(port == 0 ? 9 : port);
                KelTransportAddress addr = Address(t, text.c_str());
                KelString f;
                KelStringConstructCStr(&f, foundation.c_str(), net.allocator);
                KelTransportAddressSetFoundation(&addr, &f, net.allocator);
                KelStringDestruct(&f);
                KelTransportAddressSetPriority(&addr, priority);
                KelTransportAddressType at;
                KelTransportAddressTypeParseString(type.c_str(), &at);
                KelTransportAddressSetType(&addr, at);
                // A UDP candidate must keep its connection mode unset, since a missing mode is
                // what marks UDP. Among TCP words, one that is neither "tcp-act" nor "tcp-pass"
                // counts as simultaneous-open.
                if (transport != "udp") {
                    KelTransportAddressSetConnectionMode(&addr, transport == "tcp-act" ? KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active
                                                                : transport == "tcp-pass"
                                                                    ? KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive
                                                                    : KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen);
                }
                // Guards the index: ids 1 and 2 map to elements 0 and 1, and a candidate for
                // another component is dropped.
                if (comp >= 1 && comp <= components) {
                    KelComponentAddAddress(&theirComponents[comp - 1], &addr);
                }
                KelTransportAddressDestruct(&addr);
            } else if (word == "end") {
                end = true;
            }
        }
    }
    ASSERT_TRUE(end) << "the peer did not finish gathering";

    {
        KelVector_KelComponent list;
        KelVectorConstructDefault(&list, net.allocator);
        for (KelComponent &c : theirComponents) {
            KelVectorPushBack(&list, &c);
            KelComponentDestruct(&c);
        }
        ASSERT_TRUE(KelConnectionSetComponentList(&theirs, &list));
        KelVectorDestruct(&list);
    }

    // Ours, described the same way, to the peer.
    KelConnection ours;
    ASSERT_NE(KelConnectionConstruct(&ours, 1, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF, net.allocator), nullptr);
    {
        const char *u;
        const char *p;
        KelBool lite;
        KelIceMediaStreamGetLocalIceState(&a.stream, &u, &p, &lite);
        KelConnectionSetUsername(&ours, u);
        KelConnectionSetPassword(&ours, p);
        KelVector_KelComponent list;
        KelVectorConstructDefault(&list, net.allocator);
        for (KelUint32 c = 1; c <= components; ++c) {
            KelVector_KelTransportAddress v;
            KelVectorConstructDefault(&v, net.allocator);
            KelIceMediaStreamGetLocalAddresses(&a.stream, c, &v, true);
            KelComponent component;
            KelComponentConstruct(&component, static_cast<KelInt>(c - 1), &v, net.allocator);
            KelVectorPushBack(&list, &component);
            KelComponentDestruct(&component);
            KelVectorDestruct(&v);
        }
        ASSERT_TRUE(KelConnectionSetComponentList(&ours, &list));
        KelVectorDestruct(&list);
    }
    // The credentials go first, then the candidates, then "end", in the same line format that was
    // parsed above.
    EXPECT_TRUE(peer.Write(std::string("cred ") + KelConnectionGetUsername(&ours) + " " +
                           KelConnectionGetPassword(&ours) + "\n"))
        << "peer gone";
    for (KelUint32 c = 1; c <= components; ++c) {
        const KelVector_KelTransportAddress *v =
            KelComponentGetAddressList(KelConnectionGetComponentByType(&ours, static_cast<KelInt>(c - 1)));
        for (KelSizeT i = 0; i < KelVectorSize(v); ++i) {
            const KelTransportAddress *x = KelVectorAtConst(v, i);
            const KelSocketAddress *sa = KelTransportAddressGetAddress(x);
            char ip[64];
            inet_ntop(AF_INET, sa->ip.address, ip, sizeof ip);
            std::ostringstream line;
            // A line reads "cand", component, foundation, priority, "host", transport, address,
            // port. The type can be a fixed word because this test sets no STUN server on the
            // session, so gathering has host addresses to offer.
            line << "cand " << c << " " << KelStringGetCStr(KelTransportAddressGetFoundation(x)) << " "
                 << *KelTransportAddressGetPriority(x) << " host " << ModeText(x) << " " << ip << " " << sa->port;
            EXPECT_TRUE(peer.Write(line.str() + "\n")) << "peer gone";
        }
    }
    EXPECT_TRUE(peer.Write("end\n")) << "peer gone";
    KelConnectionDestruct(&ours);

    // The peer's description into our stream.
    ASSERT_TRUE(KelIceMediaStreamSetRemoteIceState(&a.stream, KelConnectionGetUsername(&theirs),
                                                   KelConnectionGetPassword(&theirs), KelConnectionGetLite(&theirs)));
    // Remote addresses are set per component, and before Check. theirs is destructed after this
    // loop because the credentials and address lists are read out of it.
    for (KelUint32 c = 1; c <= components; ++c) {
        const KelComponent *component = KelConnectionGetComponentByType(&theirs, static_cast<KelInt>(c - 1));
        ASSERT_NE(component, nullptr);
        ASSERT_TRUE(KelIceMediaStreamSetRemoteAddresses(&a.stream, c, KelComponentGetAddressList(component)));
    }
    KelConnectionDestruct(&theirs);
    ASSERT_TRUE(a.Check());

    // Both sides settle; the test clock follows real time roughly, as libnice's does.
    std::map<KelUint32, std::pair<std::string, std::string>> niceSelected;
    std::vector<std::string> received;
    // One step for both sides: our network runs for a millisecond of test time, then the peer's
    // output is read. niceSelected is keyed by component, so a later report for the same component
    // replaces the earlier one; other words are ignored.
    auto pump = [&] {
        net.Run(kMs);
        for (const std::string &line : peer.Lines(1)) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "selected") {
                KelUint32 comp;
                std::string l, r;
                in >> comp >> l >> r;
                niceSelected[comp] = {l, r};
            } else if (word == "recv") {
                received.push_back(line);
            }
        }
    };
    // Both conditions are needed, since the two sides may settle at different moments: our agent
    // must be done and the peer must have named a pair for both components.
    for (int i = 0; i < 20000 && !(a.Done() && niceSelected.size() == components); ++i) {
        pump();
    }
    ASSERT_TRUE(a.Done());
    EXPECT_TRUE(a.checkSuccess);
    ASSERT_EQ(niceSelected.size(), components);
    for (KelUint32 c = 1; c <= components; ++c) {
        SCOPED_TRACE(c);
        // The pair is seen from opposite ends: the second address the peer prints is its remote
        // one, which is our local one. The first, its local address, is compared with our remote
        // one for UDP runs.
        EXPECT_EQ(niceSelected[c].second, a.SelectedLocal(c));
        if (!nc.tcp) {
            EXPECT_EQ(niceSelected[c].first, a.SelectedRemote(c));
        }
        EXPECT_TRUE(a.Send(c, "ping" + std::to_string(c)));
    }
    // Waits for both directions: the peer's "recv" line shows that our ping arrived, and the echo
    // in a.received shows that data came back.
    for (int i = 0; i < 3000 && (received.size() < components || a.received.size() < components); ++i) {
        pump();
    }
    // Stops the test here if an echo is missing, since the loop below indexes a.received.
    ASSERT_EQ(a.received.size(), components);
    for (KelUint32 c = 1; c <= components; ++c) {
        // Exactly one match is required, so a ping that is lost or delivered twice fails.
        EXPECT_EQ(std::count(received.begin(), received.end(), "recv " + std::to_string(c) + " ping" + std::to_string(c)), 1);
        // Echoes of the two components may arrive in either order, so the expected text is built
        // from the entry's own component: if entry 0 belongs to component 2, it must read
        // "echo:ping2".
        EXPECT_EQ(a.received[c - 1].bytes, "echo:ping" + std::to_string(a.received[c - 1].component));
    }
}

// Covers both roles over both transports. The name becomes the test's suffix, so it must be unique
// and made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Peers, IceNiceTest,
                         ::testing::Values(NiceCase{"UdpOursControlling", true, false},
                                           NiceCase{"UdpOursControlled", false, false},
                                           NiceCase{"TcpOursControlling", true, true},
                                           NiceCase{"TcpOursControlled", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
