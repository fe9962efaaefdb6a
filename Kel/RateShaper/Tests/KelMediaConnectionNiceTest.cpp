// A media connection over ICE against libnice (RFC 5245 mode) in a helper
// process of its own, on loopback UDP, real clock: the two descriptions go
// across as signalling would carry them (credentials and host candidates of
// both components), the checks complete on both sides, and our RTP and RTCP
// arrive at the libnice agent on components 1 and 2 of the selected pairs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/RateShaper/Tests/KelMediaConnectionTestRig.h"
#include "Kel/Testing/KelTestPeer.h"

namespace {

using keltest::kMediaMs;
using keltest::MediaRig;
using keltest::MediaTransport;

#ifdef KEL_ICE_NICE_PEER_PATH
constexpr const char *kNicePeer = KEL_ICE_NICE_PEER_PATH;
#else
constexpr const char *kNicePeer = "";
#endif

// The peer's description from its "cred" and "cand" lines (until "end").
bool ReadPeerDescription(keltest::Peer *peer, MediaRig *rig, KelConnection *theirs) {
    KelConnectionConstruct(theirs, 1, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, rig->a);
    KelComponent components[2];
    for (int c = 0; c < 2; ++c) {
        KelComponentConstruct(&components[c], c, nullptr, rig->a);
    }
    bool end = false;
    for (int i = 0; i < 1000 && !end; ++i) {
        for (const std::string &line : peer->Lines(10)) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "cred") {
                std::string ufrag, pwd;
                in >> ufrag >> pwd;
                KelConnectionSetUsername(theirs, ufrag.c_str());
                KelConnectionSetPassword(theirs, pwd.c_str());
            } else if (word == "cand") {
                KelUint32 comp, priority;
                std::string foundation, type, transport, ip;
                int port;
                in >> comp >> foundation >> priority >> type >> transport >> ip >> port;
                if (transport != "udp" || comp < 1 || comp > 2 || ip.find(':') != std::string::npos) {
                    continue;
                }
                const std::string text = ip + ":" + std::to_string(port);
                KelTransportAddress address;
                KelTransportAddressConstructFromString(&address, rig->Transport(), text.c_str(), text.size());
                KelString f;
                KelStringConstructCStr(&f, foundation.c_str(), rig->a);
                KelTransportAddressSetFoundation(&address, &f, rig->a);
                KelStringDestruct(&f);
                KelTransportAddressSetPriority(&address, priority);
                KelTransportAddressType at;
                KelTransportAddressTypeParseString(type.c_str(), &at);
                KelTransportAddressSetType(&address, at);
                KelComponentAddAddress(&components[comp - 1], &address);
                KelTransportAddressDestruct(&address);
            } else if (word == "end") {
                end = true;
            }
        }
    }
    KelVector_KelComponent list;
    KelVectorConstructDefault(&list, rig->a);
    for (KelComponent &c : components) {
        KelVectorPushBack(&list, &c);
        KelComponentDestruct(&c);
    }
    KelConnectionSetComponentList(theirs, &list);
    KelVectorDestruct(&list);
    return end;
}

// Ours to the peer, from the connection's local description.
bool WriteOurDescription(keltest::Peer *peer, KelMediaConnection *mc) {
    KelConnection ours;
    if (!KelMediaConnectionGetLocalConnection(mc, &ours) || !KelConnectionGetUsername(&ours)) {
        return false;
    }
    bool ok = peer->Write(std::string("cred ") + KelConnectionGetUsername(&ours) + " " +
                          KelConnectionGetPassword(&ours) + "\n");
    for (int c = 0; c < 2; ++c) {
        const KelComponent *component = KelConnectionGetComponentByType(&ours, c);
        const KelVector_KelTransportAddress *v = component ? KelComponentGetAddressList(component) : nullptr;
        for (KelSizeT i = 0; v && i < KelVectorSize(v); ++i) {
            const KelTransportAddress *x = KelVectorAtConst(v, i);
            const KelSocketAddress *sa = KelTransportAddressGetAddress(x);
            const KelUint32 *priority = KelTransportAddressGetPriority(x);
            if (!sa || !priority || !KelTransportAddressGetFoundation(x)) {
                continue;
            }
            char ip[64];
            inet_ntop(AF_INET, sa->ip.address, ip, sizeof ip);
            std::ostringstream line;
            line << "cand " << c + 1 << " " << KelStringGetCStr(KelTransportAddressGetFoundation(x)) << " "
                 << *priority << " host udp " << ip << " " << sa->port << "\n";
            ok = peer->Write(line.str()) && ok;
        }
    }
    ok = peer->Write("end\n") && ok;
    KelConnectionDestruct(&ours);
    return ok;
}

TEST(MediaConnectionNice, ChecksCompleteWithLibniceAndRtpAndRtcpReachIt) {
    if (!*kNicePeer || access(kNicePeer, X_OK) != 0) {
        GTEST_SKIP() << "the libnice peer was not built (install libnice-dev: scripts/setup)";
    }
    MediaRig rig(MediaTransport::Ice, false, true);
    ASSERT_TRUE(rig.ok);
    keltest::Peer peer;
    ASSERT_TRUE(peer.Start(kNicePeer, {"0", "0", "2", "127.0.0.1"}, keltest::PeerOptions::Piped()));
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 0x4E1CE));
    KelMediaConnection *mc = &rig.sideA.mc;
    rig.Run(500 * kMediaMs);  // gathering; the progress callback refreshes our description
    KelConnection theirs;
    ASSERT_TRUE(ReadPeerDescription(&peer, &rig, &theirs)) << "the peer did not finish gathering";
    ASSERT_TRUE(WriteOurDescription(&peer, mc)) << "peer gone";
    ASSERT_TRUE(KelMediaConnectionConnect(mc, &theirs, false));
    KelConnectionDestruct(&theirs);

    std::map<KelUint32, std::string> niceSelected;
    std::map<KelUint32, int> niceReceived;
    auto pump = [&] {
        rig.Run(2 * kMediaMs);
        for (const std::string &line : peer.Lines(0)) {
            std::istringstream in(line);
            std::string word;
            KelUint32 comp = 0;
            in >> word >> comp;
            if (word == "selected") {
                niceSelected[comp] = line;
            } else if (word == "recv") {
                ++niceReceived[comp];
            }
        }
    };
    for (int i = 0; i < 3000 && !(rig.sideA.completions && niceSelected.size() == 2); ++i) {
        pump();
    }
    ASSERT_EQ(1, rig.sideA.completions) << "our checks did not end";
    ASSERT_TRUE(KelMediaConnectionAreDestinationsSet(mc)) << "the checks failed";
    ASSERT_EQ(2u, niceSelected.size()) << "libnice selected no pair for both components";

    KelDataBuffer payload;
    KelDataBufferConstruct(&payload, 300, rig.a);
    memset(KelDataBufferGetData(&payload), 'x', 300);
    KelDataBufferSetLength(&payload, 300);
    constexpr int kPackets = 20;
    for (int i = 0; i < kPackets; ++i) {
        KelRtpHeader h;
        KelRtpHeaderConstruct(&h, rig.a);
        h.sourceId = 0x4E1CE;
        h.sequenceNumber = static_cast<KelUint16>(0x4141 + i);  // printable where libnice prints it
        h.timestamp = 0x41414141;
        h.payloadType = 96;
        EXPECT_NE(0u, KelMediaConnectionSendRtp(mc, &h, nullptr, &payload, KEL_TIME_INFINITE, -1, &rig.sideA.aba,
                                                nullptr));
        KelRtpHeaderDestruct(&h);
        pump();
    }
    // RTCP follows within its first interval.
    for (int i = 0; i < 2000 && (niceReceived[1] < kPackets || niceReceived[2] == 0); ++i) {
        pump();
    }
    KelDataBufferDestruct(&payload);
    EXPECT_EQ(kPackets, niceReceived[1]) << "RTP on component 1";
    EXPECT_GE(niceReceived[2], 1) << "RTCP on component 2";
    EXPECT_TRUE(peer.Write("quit\n"));
    peer.Stop();
}

}  // namespace
