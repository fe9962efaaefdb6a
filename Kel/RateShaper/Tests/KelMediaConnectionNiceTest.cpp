// A media connection over ICE against libnice (RFC 5245 mode) in a helper
// process of its own, on loopback UDP, real clock: the two descriptions go
// across as signalling would carry them (credentials and host candidates of
// both components), the checks complete on both sides, and our RTP and RTCP
// arrive at the libnice agent on components 1 and 2 of the selected pairs.
// Then with GStreamer's rtpbin behind the libnice agent (nicesrc, nicesink):
// rtpbin receives our stream over ICE and its reports come back the same way.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/RateShaper/Tests/KelMediaConnectionTestRig.h"
#include "Kel/Testing/KelTestFindProgram.h"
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
    // theirs is constructed here whatever the result turns out to be, so a false return leaves a
    // partly filled description, not a raw one.
    KelConnectionConstruct(theirs, 1, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, rig->a);
    KelComponent components[2];
    for (int c = 0; c < 2; ++c) {
        // Our component types count from 0 and the peer's lines from 1: "cand 1" goes to
        // components[0] and "cand 2" to components[1].
        KelComponentConstruct(&components[c], c, nullptr, rig->a);
    }
    bool end = false;
    // The bound turns a peer that never prints "end" into a false result instead of a hang. Lines
    // that come in the same batch after "end" are still parsed.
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
                // The range check guards the components[comp - 1] index below. A colon marks an
                // IPv6 address, which the plain ip:port text built next could not carry
                // unambiguously.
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
                // Foundation, priority and type are taken over as the peer printed them. Both ICE
                // agents work out pair priorities from the two candidate priorities, so a value
                // made up here would make the two sides order the pairs differently.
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
    // Both components go in, type 0 first, even if one received no candidates.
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
        // A missing component leaves v null, and the loop tests v before asking for its size, so
        // that component simply yields no lines.
        const KelVector_KelTransportAddress *v = component ? KelComponentGetAddressList(component) : nullptr;
        for (KelSizeT i = 0; v && i < KelVectorSize(v); ++i) {
            const KelTransportAddress *x = KelVectorAtConst(v, i);
            const KelSocketAddress *sa = KelTransportAddressGetAddress(x);
            const KelUint32 *priority = KelTransportAddressGetPriority(x);
            // All three are dereferenced for the line below, so a candidate lacking one is left
            // out.
            if (!sa || !priority || !KelTransportAddressGetFoundation(x)) {
                continue;
            }
            char ip[64];
            inet_ntop(AF_INET, sa->ip.address, ip, sizeof ip);
            std::ostringstream line;
            // The fields stand in the order ReadPeerDescription parses them: component,
            // foundation, priority, type, transport, address, port. Type 0 is written as component
            // 1.
            line << "cand " << c + 1 << " " << KelStringGetCStr(KelTransportAddressGetFoundation(x)) << " "
                 << *priority << " host udp " << ip << " " << sa->port << "\n";
            // Write stands before ok so that a failed line does not short-circuit the later ones;
            // ok keeps the failure.
            ok = peer->Write(line.str()) && ok;
        }
    }
    ok = peer->Write("end\n") && ok;
    KelConnectionDestruct(&ours);
    return ok;
}

// Lines the peer printed since the last call: selected pairs and packets.
struct NiceLines {
    // Keyed by component, so a pair selected again replaces the earlier line. Two "selected 1"
    // lines and one "selected 2" give a size of 2, which is what ConnectToNice waits for.
    std::map<KelUint32, std::string> selected;
    // Counts add up over calls to Read and are never reset.
    std::map<KelUint32, int> received;
    void Read(keltest::Peer *peer) {
        for (const std::string &line : peer->Lines(0)) {
            std::istringstream in(line);
            std::string word;
            KelUint32 comp = 0;
            in >> word >> comp;
            if (word == "selected") {
                selected[comp] = line;
            } else if (word == "recv") {
                ++received[comp];
            }
        }
    }
};

// Starts the peer, builds our connection over ICE, exchanges the descriptions
// and waits for both sides' checks.
void ConnectToNice(MediaRig *rig, keltest::Peer *peer, const std::vector<std::string> &args, NiceLines *lines) {
    // A fatal assertion in this helper only leaves the helper, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(peer->Start(kNicePeer, args, keltest::PeerOptions::Piped()));
    // The last number is the source id that SendVideo stamps on its packets and the rtpbin test
    // looks for in report blocks; change them together.
    ASSERT_TRUE(rig->BuildDescribed(&rig->sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 0x4E1CE));
    KelMediaConnection *mc = &rig->sideA.mc;
    rig->Run(500 * kMediaMs);  // gathering; the progress callback refreshes our description
    KelConnection theirs;
    ASSERT_TRUE(ReadPeerDescription(peer, rig, &theirs)) << "the peer did not finish gathering";
    // This has to follow the gathering run above, because the candidates are read from our local
    // description as it stands now.
    ASSERT_TRUE(WriteOurDescription(peer, mc)) << "peer gone";
    ASSERT_TRUE(KelMediaConnectionConnect(mc, &theirs, false));
    KelConnectionDestruct(&theirs);
    // Either side may finish first, so the loop waits for our completion and for a selected pair
    // on both components, for at most 3000 turns.
    for (int i = 0; i < 3000 && !(rig->sideA.completions && lines->selected.size() == 2); ++i) {
        rig->Run(2 * kMediaMs);
        lines->Read(peer);
    }
    ASSERT_EQ(1, rig->sideA.completions) << "our checks did not end";
    // Completion only says that the checks ended; whether they found a usable pair is asked
    // separately.
    ASSERT_TRUE(KelMediaConnectionAreDestinationsSet(mc)) << "the checks failed";
    ASSERT_EQ(2u, lines->selected.size()) << "libnice selected no pair for both components";
}

void SendVideo(MediaRig *rig, KelUint16 seq, KelUint32 timestamp) {
    KelDataBuffer payload;
    KelDataBufferConstruct(&payload, 300, rig->a);
    memset(KelDataBufferGetData(&payload), 'x', 300);
    KelDataBufferSetLength(&payload, 300);
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, rig->a);
    h.sourceId = 0x4E1CE;
    h.sequenceNumber = seq;
    h.timestamp = timestamp;
    // The rtpbin test names the same payload type in its caps and in its "_96" argument.
    h.payloadType = 96;
    // A non-fatal expectation, so the header and payload are still destructed when sending fails.
    EXPECT_NE(0u, KelMediaConnectionSendRtp(&rig->sideA.mc, &h, nullptr, &payload, KEL_TIME_INFINITE, -1,
                                            &rig->sideA.aba, nullptr));
    KelRtpHeaderDestruct(&h);
    KelDataBufferDestruct(&payload);
}

TEST(MediaConnectionNice, ChecksCompleteWithLibniceAndRtpAndRtcpReachIt) {
    if (!*kNicePeer || access(kNicePeer, X_OK) != 0) {
        GTEST_SKIP() << "the libnice peer was not built (install libnice-dev: scripts/setup)";
    }
    MediaRig rig(MediaTransport::Ice, false, true);
    ASSERT_TRUE(rig.ok);
    keltest::Peer peer;
    NiceLines lines;
    ASSERT_NO_FATAL_FAILURE(ConnectToNice(&rig, &peer, {"0", "0", "2", "127.0.0.1"}, &lines));
    auto pump = [&] {
        rig.Run(2 * kMediaMs);
        lines.Read(&peer);
    };
    // A reference, so the loops see what pump adds. Indexing a component not heard from yet
    // inserts a zero, which the comparisons rely on.
    std::map<KelUint32, int> &niceReceived = lines.received;
    constexpr int kPackets = 20;
    for (int i = 0; i < kPackets; ++i) {
        // Sequence numbers run from 0x4141 to 0x4154, the bytes "AA" to "AT". The timestamp stays
        // the same throughout, so only the sequence number tells the packets apart.
        SendVideo(&rig, static_cast<KelUint16>(0x4141 + i), 0x41414141);  // printable where libnice prints it
        pump();
    }
    // RTCP follows within its first interval.
    for (int i = 0; i < 2000 && (niceReceived[1] < kPackets || niceReceived[2] == 0); ++i) {
        pump();
    }
    // RTP must match exactly, so a duplicate seen by now fails too; the number of RTCP packets
    // depends on timing, hence only a minimum.
    EXPECT_EQ(kPackets, niceReceived[1]) << "RTP on component 1";
    EXPECT_GE(niceReceived[2], 1) << "RTCP on component 2";
    EXPECT_TRUE(peer.Write("quit\n"));
    peer.Stop();
}

TEST(MediaConnectionNice, RtpbinBehindLibniceReceivesOurStreamAndReportsBack) {
    if (!*kNicePeer || access(kNicePeer, X_OK) != 0) {
        GTEST_SKIP() << "the libnice peer was not built (install libnice-dev: scripts/setup)";
    }
    const std::string inspect = KelTestFindProgram("gst-inspect-1.0");
    // Finding the tool is not enough: it must also exit with 0 for nicesrc, which comes in a
    // separate plugin package.
    if (inspect.empty() ||
        keltest::RunToEnd({inspect, "nicesrc"}, "", keltest::PeerOptions::Quiet()).status != 0) {
        GTEST_SKIP() << "GStreamer's nicesrc is missing (apt-get install gstreamer1.0-nice)";
    }
    MediaRig rig(MediaTransport::Ice, false, true);
    ASSERT_TRUE(rig.ok);
    keltest::Peer peer;
    NiceLines lines;
    ASSERT_NO_FATAL_FAILURE(ConnectToNice(
        &rig, &peer,
        {"0", "0", "2", "127.0.0.1", "rtpbin", std::to_string(0x4E1CE) + "_96",
         "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96"},
        &lines));
    KelUint16 seq = 100, reportedUpTo = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    // Runs until a report covers sequence number 150 and at least 100 packets (100 to 199) are
    // out, or the time is up. At 20 ms a packet, 25 seconds allow about 1250, so seq stays far
    // below its 16-bit wrap.
    while (std::chrono::steady_clock::now() < end && (reportedUpTo < 150 || seq < 200)) {
        // 1800 ticks of the 90000 Hz clock in the caps are 20 ms, the same step as the run below.
        SendVideo(&rig, seq, seq * 1800u);
        ++seq;
        rig.Run(20 * kMediaMs);
        for (const KelRtcpReportBlock &b : rig.sideA.blocks) {
            // The upper 16 bits of an extended sequence number count wraps, so the cast keeps the
            // part comparable with seq: 0x00010096 gives 150. Taking the maximum makes rescanning
            // old blocks harmless.
            if (b.source == 0x4E1CE && static_cast<KelUint16>(b.extendedSequenceNumber) > reportedUpTo) {
                reportedUpTo = static_cast<KelUint16>(b.extendedSequenceNumber);
            }
        }
    }
    EXPECT_TRUE(peer.Write("quit\n"));
    peer.Stop();
    // Asserted after Stop, so a missing report does not skip the peer's shutdown.
    ASSERT_GE(reportedUpTo, 150) << "rtpbin's reports about our stream (" << rig.sideA.blocks.size()
                                 << " blocks) did not come back over ICE";
}

}  // namespace
