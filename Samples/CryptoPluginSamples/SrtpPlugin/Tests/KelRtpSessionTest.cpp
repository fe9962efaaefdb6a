// Two RTP sessions back to back over loopback UDP and RFC 4571 framed TCP,
// plain and with SRTP: RTP both ways byte for byte, sender and receiver
// reports with their loss figures and echoed SR times, SDES and BYE; and the
// address latch, which only a packet that unprotects may move.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Rtp/KelRtpSession.h"
#include "Kel/Signaling/KelComponent.h"
#include "Kel/Signaling/KelSrtp.h"
#include "Kel/Testing/KelTestUdp.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/Tests/SrtpTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Drives whole sessions through real loopback sockets and checks what arrives at the other end.
// Each test builds its sessions with the fixture's Make, which hands them OnRtp and OnRtcp plus a
// Received that the callbacks fill under its mutex. Arrival is asynchronous, so a test polls that
// record with WaitFor before it compares anything. Socket work runs on the fixture's loop, while
// RTCP timers advance only when a test executes them. A session has to be destructed by the test
// itself, before TearDown takes away the loop, transports and factory it uses.
bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Filled by the callbacks and polled by the test thread, hence the mutex in Count and SawType. It
// is the session's user data, so it has to outlive the session.
struct Received {
    std::mutex mutex;
    std::vector<std::vector<KelUint8>> rtp;  // header and payload as sent
    std::vector<KelUint32> rtcpTypes;
    std::vector<KelRtcpReportBlock> blocks;
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return rtp.size();
    }
    bool SawType(KelUint32 type) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(rtcpTypes.begin(), rtcpTypes.end(), type) != rtcpTypes.end();
    }
};

// Encodes the parsed header again and appends the payload, so the stored bytes can be compared
// with what Send returned. The packet is built before the lock is taken, which keeps the lock
// short.
void OnRtp(KelRtpSession *s, KelRtpHeader *h, KelDataBuffer *payload, KelBool, const KelTransportPacketInfo *) {
    auto *r = static_cast<Received *>(KelRtpSessionGetUserData(s));
    std::vector<KelUint8> packet(KelRtpHeaderGetEncodedLength(h));
    KelRtpHeaderToBuf(h, packet.data());
    packet.insert(packet.end(), KelDataBufferGetData(payload), KelDataBufferGetData(payload) + KelDataBufferGetLength(payload));
    std::lock_guard<std::mutex> lock(r->mutex);
    r->rtp.push_back(std::move(packet));
}

void OnRtcp(KelRtpSession *s, KelRtcpSubpacket *p) {
    auto *r = static_cast<Received *>(KelRtpSessionGetUserData(s));
    std::lock_guard<std::mutex> lock(r->mutex);
    r->rtcpTypes.push_back(p->unk.type);
    if (p->unk.type == KEL_RTCP_RR || p->unk.type == KEL_RTCP_SR) {
        // Sender and receiver reports keep their block lists in different members of the
        // subpacket, so the type has to pick the list before it is read. The blocks are copied
        // because the test looks at them after the callback has returned.
        KelVector_KelRtcpReportBlock *v = p->unk.type == KEL_RTCP_SR ? &p->sr.reportBlocks : &p->rr.reportBlocks;
        for (KelSizeT i = 0; i < KelVectorSize(v); ++i) {
            r->blocks.push_back(*KelVectorAt(v, i));
        }
    }
}

struct Modules {
    Modules() { EXPECT_TRUE(SrtpPlugInInitialize()); }
    ~Modules() { SrtpPlugInUninitialize(); }
};

struct Setup {
    const char *name;
    bool tcp;
    bool srtp;
};

class RtpSessionTest : public ::testing::TestWithParam<Setup> {
  protected:
    // Declared first so that the plug-in is initialized before the other members exist and
    // uninitialized after they are gone; C++ destroys members in reverse order, and TearDown runs
    // before that.
    Modules modules;
    KelAllocator *a = KelMallocAllocatorGet();
    KelSocketTimerLoop loop;
    KelUdpTransport udp;
    KelTcpTransport tcp;
    KelTimerManager rtcpTimers;  // driven by the test
    SrtpFactory factory;
    KelConnection connection;

    void SetUp() override {
        ASSERT_NE(nullptr, KelSocketTimerLoopConstruct(&loop, "RTP session test", KelThreadGetPriorityMax(), a));
        ASSERT_NE(nullptr, KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), a));
        // Both transports work on the loop's socket engine, so the loop has to be constructed
        // before them and destructed after them.
        ASSERT_NE(nullptr, KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), a));
        ASSERT_NE(nullptr, KelTimerManagerConstruct(&rtcpTimers, 16, 1, a));
        SrtpFactoryConstruct(&factory, a);
        KelConnectionConstruct(&connection, 1, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, a);
        if (GetParam().srtp) {
            // The key is 16 bytes, matching 128 bits, and the salt 14 bytes (20 to 33). Both
            // sessions take their protection from this one connection, so each can unprotect what
            // the other sends. In the plain rows the connection stays without it, and the sessions
            // then have no crypto session.
            SrtpTestAddProtection(&connection, 128, 80, 80, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                  {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33}, a);
        }
    }
    void TearDown() override {
        KelConnectionDestruct(&connection);
        SrtpFactoryDestruct(&factory);
        KelTimerManagerDestruct(&rtcpTimers);
        // Stopping the loop comes before destructing the transports, so that it no longer works on
        // their sockets. The loop itself goes last because the transports were built on its
        // engine.
        KelSocketTimerLoopStop(&loop);
        KelTcpTransportDestruct(&tcp);
        KelUdpTransportDestruct(&udp);
        KelSocketTimerLoopDestruct(&loop);
    }
    KelTransport *Transport() {
        return GetParam().tcp ? KelTcpTransportGetTransport(&tcp) : KelUdpTransportGetTransport(&udp);
    }
    // Constructs s with r as the user data of its callbacks. The same one-entry list serves RTP
    // and RTCP; port 0 lets the system pick a free port for each socket, so sessions can exist
    // side by side. The real ports have to be asked for afterwards, as Addresses does.
    bool Make(KelRtpSession *s, Received *r) {
        KelVector_KelTransportAddress local;
        KelVectorConstructDefault(&local, a);
        KelTransportAddress any;
        const char text[] = "127.0.0.1:0";
        KelTransportAddressConstructFromString(&any, Transport(), text, sizeof text - 1);
        KelVectorPushBack(&local, &any);
        KelTransportAddressDestruct(&any);
        const bool ok = KelRtpSessionConstructFull(s, KEL_RTCP_SESSION_AVPF, 1, OnRtp, OnRtcp, nullptr, nullptr, nullptr,
                                                   &rtcpTimers, 5000000000LL, 90000, &factory.base, 256000, &local,
                                                   &local, nullptr, &connection, nullptr, r, a) != nullptr;
        KelVectorDestruct(&local);
        return ok;
    }
    // The address list of one of the session's sockets.
    void Addresses(KelRtpSession *s, bool rtcp, KelVector_KelTransportAddress *out) {
        // Constructed before the lookup because the ASSERT below leaves only this helper: on
        // failure the caller still gets a valid empty list that it can destruct.
        KelVectorConstructDefault(out, a);
        KelTransportAddress address;
        ASSERT_TRUE(rtcp ? KelRtpSessionGetActiveRtcpReceiveAddress(s, &address)
                         : KelRtpSessionGetActiveRtpReceiveAddress(s, &address));
        KelVectorPushBack(out, &address);
        KelTransportAddressDestruct(&address);
    }
    // Makes one session send to the sockets the other is listening on, so the second must already
    // be constructed. Both lists are released whether or not the destinations were accepted.
    bool Point(KelRtpSession *from, KelRtpSession *to) {
        KelVector_KelTransportAddress rtp, rtcp;
        Addresses(to, false, &rtp);
        Addresses(to, true, &rtcp);
        const bool ok = KelRtpSessionSetDestinations(from, &rtp, &rtcp, &connection, nullptr);
        KelVectorDestruct(&rtp);
        KelVectorDestruct(&rtcp);
        return ok;
    }
};

// Sends one packet and returns the bytes the far side should report. A failed send is an EXPECT,
// since gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<KelUint8> Send(KelRtpSession *s, KelAllocator *a, KelUint32 ssrc, KelUint16 seq, size_t length) {
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, a);
    h.sourceId = ssrc;
    h.sequenceNumber = seq;
    h.timestamp = seq * 3000u;
    h.payloadType = 96;
    std::vector<KelUint8> payload(length);
    for (size_t i = 0; i < length; ++i) {
        // The fill depends on both sequence number and position, so swapped, shifted or cut
        // payloads show up in the comparison. Packet 1000 starts with 7000 mod 256 = 88, packet
        // 1001 with 95.
        payload[i] = static_cast<KelUint8>(seq * 7 + i);
    }
    EXPECT_TRUE(KelRtpSessionSendRtp(s, &h, payload.data(), payload.size(), KEL_TIME_INFINITE));
    std::vector<KelUint8> packet = SrtpTestWholePacket(&h, payload.data(), payload.size());
    KelRtpHeaderDestruct(&h);
    return packet;
}

TEST_P(RtpSessionTest, BackToBack) {
    KelRtpSession sa, sb;
    Received ra, rb;
    ASSERT_TRUE(Make(&sa, &ra));
    ASSERT_TRUE(Make(&sb, &rb));
    EXPECT_EQ(GetParam().srtp, KelRtpSessionGetRtpCryptoSession(&sa) != nullptr);
    {
        KelRtpHeader h;
        KelRtpHeaderConstruct(&h, a);
        // Receiving is already set up here, but sending has to fail until SetDestinations has
        // named a peer.
        EXPECT_FALSE(KelRtpSessionSendRtp(&sa, &h, nullptr, 0, KEL_TIME_INFINITE)) << "no destination yet";
        KelRtpHeaderDestruct(&h);
    }
    KelRtcpSessionSetLocalMemberSdesItem(&sa.rtcp, 0xA, KEL_RTCP_SDES_CNAME, "a@loopback");
    KelRtcpSessionSetLocalReceiver(&sa.rtcp, 0xA);
    KelRtcpSessionSetLocalMemberSdesItem(&sb.rtcp, 0xB, KEL_RTCP_SDES_CNAME, "b@loopback");
    KelRtcpSessionSetLocalReceiver(&sb.rtcp, 0xB);
    ASSERT_TRUE(Point(&sb, &sa));
    if (GetParam().tcp) {
        // Over TCP, pointing sb at sa opens connections that sa accepts a little later. Both the
        // RTP and the RTCP one must be there before sa is pointed back at sb; the fields are read
        // under the session's mutex because they change on another thread.
        ASSERT_TRUE(WaitFor([&] {
            KelMutexLocker lock(&sa.mutex);
            return sa.rtpConnection && sa.rtcpConnection;
        }));
    }
    ASSERT_TRUE(Point(&sa, &sb));

    std::vector<std::vector<KelUint8>> toB, toA;
    for (KelUint16 i = 0; i < 40; ++i) {
        // The lengths grow from 160 to 160 + 26 * 39 = 1174 bytes, so the framing and the
        // protection meet many packet sizes.
        toB.push_back(Send(&sa, a, 0xA, static_cast<KelUint16>(1000 + i), 160 + 26 * i));
        // Numbers 65520 to 65535 take the first 16 packets; the 17th is 0 and the 40th is 23, so
        // the stream crosses the 16-bit wrap.
        toA.push_back(Send(&sb, a, 0xB, static_cast<KelUint16>(65520 + i), 1200));
    }
    // The counts must match exactly, so a lost or an extra packet keeps the wait from succeeding.
    // The comparisons that follow also check the order, as the vectors are in order of arrival.
    ASSERT_TRUE(WaitFor([&] { return rb.Count() == toB.size() && ra.Count() == toA.size(); }))
        << rb.Count() << " " << ra.Count();
    EXPECT_EQ(toB, rb.rtp);
    EXPECT_EQ(toA, ra.rtp);

    // Both send their first regular RTCP packet: SR with a block about the peer.
    KelTimerManagerExecute(&rtcpTimers, 0);
    // The subpackets of one compound packet reach the callback one by one.
    ASSERT_TRUE(WaitFor([&] { return ra.SawType(KEL_RTCP_SR) && rb.SawType(KEL_RTCP_SR) && rb.SawType(KEL_RTCP_SDES); }));
    {
        std::lock_guard<std::mutex> lock(rb.mutex);
        ASSERT_FALSE(rb.blocks.empty());
        // Blocks received by B come from A's report and so name B's own SSRC. The extended number
        // is one wrap plus the last number sent: 65536 + 23 = 65559.
        EXPECT_EQ(0xBu, rb.blocks.back().source);
        EXPECT_EQ(65536u + 23u, rb.blocks.back().extendedSequenceNumber) << "B's numbers wrapped once";
        EXPECT_EQ(0, KelRtcpReportBlockGetPacketsLost(&rb.blocks.back()));
        EXPECT_TRUE(std::find(rb.rtcpTypes.begin(), rb.rtcpTypes.end(), KEL_RTCP_SDES) != rb.rtcpTypes.end());
    }
    KelString cname;
    KelStringConstructDefault(&cname, a);
    // The name reaches sb in the SDES subpacket, which is why the wait above includes SDES at B
    // and not just the sender report.
    EXPECT_TRUE(KelRtcpSessionGetRemoteMemberCname(&sb.rtcp, 0xA, &cname));
    EXPECT_STREQ("a@loopback", KelStringGetCStr(&cname));
    KelStringDestruct(&cname);

    // Destructed while sb and the loop are still running, since the BYE needs a live receiver to
    // be seen.
    KelRtpSessionDestruct(&sa);  // says BYE
    ASSERT_TRUE(WaitFor([&] { return rb.SawType(KEL_RTCP_BYE); }));
    KelRtpSessionDestruct(&sb);
}

INSTANTIATE_TEST_SUITE_P(Transports, RtpSessionTest,
                         ::testing::Values(Setup{"UdpPlain", false, false}, Setup{"UdpSrtp", false, true},
                                           Setup{"TcpPlain", true, false}, Setup{"TcpSrtp", true, true}),
                         [](const ::testing::TestParamInfo<Setup> &i) { return std::string(i.param.name); });

// A UDP socket on 127.0.0.1 that sends as a stranger would.
using RawSocket = keltest::LoopbackUdp;

using LatchTest = RtpSessionTest;

// Gives the current RTP destination as address and port text, or "none" without one, so that a
// test can compare it as a string. The text is copied into the returned string before the local
// buffer goes away.
std::string Destination(KelRtpSession *s) {
    KelTransportAddress to;
    if (!KelRtpSessionGetActiveRtpDestination(s, &to)) {
        return "none";
    }
    char text[kelSocketAddressMaxStrLen];
    KelSocketAddressAsStr(KelTransportAddressGetAddress(&to), text, sizeof text);
    KelTransportAddressDestruct(&to);
    return text;
}

// Three datagrams come from one unknown socket: a forged one, a truncated one and a good one. The
// first two must leave the destination where signaling put it, and the third must move it to the
// socket that sent it.
TEST_P(LatchTest, OnlyAProvenPacketMovesTheDestination) {
    KelRtpSession s;
    Received r;
    ASSERT_TRUE(Make(&s, &r));
    // Told a private address (a NAT in front of the peer); nothing is sent there.
    KelVector_KelTransportAddress rtp, rtcp;
    KelVectorConstructDefault(&rtp, a);
    KelVectorConstructDefault(&rtcp, a);
    for (auto [v, text] : {std::pair{&rtp, "10.1.2.3:40000"}, std::pair{&rtcp, "10.1.2.3:40001"}}) {
        KelTransportAddress address;
        KelTransportAddressConstructFromString(&address, Transport(), text, strlen(text));
        KelVectorPushBack(v, &address);
        KelTransportAddressDestruct(&address);
    }
    ASSERT_TRUE(KelRtpSessionSetDestinations(&s, &rtp, &rtcp, &connection, nullptr));
    KelVectorDestruct(&rtp);
    KelVectorDestruct(&rtcp);
    ASSERT_EQ("10.1.2.3:40000", Destination(&s));

    KelTransportAddress local;
    ASSERT_TRUE(KelRtpSessionGetActiveRtpReceiveAddress(&s, &local));
    const KelUint16 port = KelTransportAddressGetAddress(&local)->port;
    KelTransportAddressDestruct(&local);

    // A packet the peer could have sent: protected with the shared key when SRTP is on.
    std::vector<KelUint8> good = {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x77, 'h', 'e', 'l', 'l', 'o'};
    if (GetParam().srtp) {
        // A second crypto session plays the remote sender. It gets the connection's descriptions
        // as its local data, the direction used for encrypting, so its output unprotects in s.
        KelRtpCryptoSession *peer = factory.base.table->CreateSession(&factory.base);
        ASSERT_NE(nullptr, peer);
        const KelComponent *c0 = KelConnectionGetComponentByType(&connection, 0);
        const KelComponent *c1 = KelConnectionGetComponentByType(&connection, 1);
        ASSERT_TRUE(peer->table->SetLocalCryptoData(peer, KelConnectionGetSrtp(&connection),
                                                    KelComponentGetEncryptDescription(c0),
                                                    KelComponentGetAuthDescription(c0),
                                                    KelComponentGetEncryptDescription(c1),
                                                    KelComponentGetAuthDescription(c1)));
        KelBufferDescriptor part = {good.data(), good.size()};
        KelDataBuffer out;
        KelDataBufferConstruct(&out, 0, a);
        ASSERT_TRUE(peer->table->EncryptRtp(peer, &part, 1, &out, a));
        // The descriptor given to EncryptRtp points into good, so good may be overwritten only
        // after that call. The result lives in a separate buffer and is copied out before that is
        // destructed.
        good.assign(KelDataBufferGetData(&out), KelDataBufferGetData(&out) + KelDataBufferGetLength(&out));
        KelDataBufferDestruct(&out);
        factory.base.table->DestroySession(&factory.base, peer);
    }
    std::vector<KelUint8> forged = good;
    forged.back() ^= 0x55;  // SRTP: a wrong tag; plain: still parses, so use a bad version too
    if (!GetParam().srtp) {
        // The top two bits of 0x40 are 01, which is version 1, while RTP needs version 2.
        forged[0] = 0x40;
    }
    // Capturing has to start before the first datagram is sent, or a drop could be logged unseen
    // and the wait below would run out.
    keltest::LogCapture log("debug@KelRtp");
    auto dropped = [&] {
        size_t n = 0;
        for (const auto &line : log.Lines()) {
            // Either message counts as a drop, so one wait serves both the protected and the plain
            // rows.
            n += line.message == "Failure decrypting received RTP" || line.message == "Malformed RTP";
        }
        return n;
    };
    RawSocket stranger;
    stranger.SendTo(port, forged);
    stranger.SendTo(port, std::vector<KelUint8>(5, 0x80));  // truncated
    // Waiting for both drops proves that the session has handled the packets. Without it, the two
    // checks below could pass merely because nothing had arrived yet.
    ASSERT_TRUE(WaitFor([&] { return dropped() == 2; }));
    EXPECT_EQ(0u, r.Count());
    EXPECT_EQ("10.1.2.3:40000", Destination(&s)) << "a packet that did not prove itself moved the destination";

    stranger.SendTo(port, good);
    ASSERT_TRUE(WaitFor([&] { return r.Count() == 1; }));
    // Compares only the nine characters of the address, as the stranger's port differs from run to
    // run. The count rises inside the callback, so the destination must have moved before the
    // session calls OnRtp.
    EXPECT_EQ("127.0.0.1", Destination(&s).substr(0, 9));
    KelRtpSessionDestruct(&s);
}

TEST_P(LatchTest, AStartWithoutACryptoSessionCanBeRetried) {
    if (!GetParam().srtp) {
        GTEST_SKIP() << "needs SRTP";
    }
    KelConnection unusable;
    KelConnectionConstruct(&unusable, 1, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, a);
    SrtpTestAddProtection(&unusable, 128, 80, 80, std::vector<KelUint8>(16, 1), std::vector<KelUint8>(13, 2), a);
    KelConnection kept;
    // The working connection is copied before the assignment overwrites it with the unusable one,
    // because Make passes the fixture's connection and the retry needs the good keys.
    KelConnectionConstructCopy(&kept, &connection);
    KelConnectionAssign(&connection, &unusable);  // a salt one byte short
    KelRtpSession s;
    Received r;
    // Construction succeeds even though the session cannot start: it is left with started false
    // and no crypto session, and KelRtpSessionStart can then be called with usable keys.
    ASSERT_TRUE(Make(&s, &r));
    EXPECT_FALSE(s.started) << "the crypto session could not be made";
    EXPECT_EQ(nullptr, KelRtpSessionGetRtpCryptoSession(&s));
    EXPECT_TRUE(KelRtpSessionStart(&s, &kept));
    EXPECT_NE(nullptr, KelRtpSessionGetRtpCryptoSession(&s));
    KelRtpSessionDestruct(&s);
    KelConnectionDestruct(&kept);
    KelConnectionDestruct(&unusable);
}

// LatchTest is the same fixture under another suite name, so it needs its own instantiation. Only
// UDP is listed, because the stranger's lone datagrams could not reach a TCP session.
INSTANTIATE_TEST_SUITE_P(Udp, LatchTest,
                         ::testing::Values(Setup{"UdpPlain", false, false}, Setup{"UdpSrtp", false, true}),
                         [](const ::testing::TestParamInfo<Setup> &i) { return std::string(i.param.name); });

}  // namespace
