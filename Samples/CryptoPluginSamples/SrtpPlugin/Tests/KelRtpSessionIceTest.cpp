// Two RTP sessions over two ICE agents back to back on loopback, plain and
// with SRTP, on one socket engine and one timer manager that the test thread
// drives under the test clock: destinations wait for the peer's credentials,
// checks start once, RTCP starts on success, RTP and RTCP take the selected
// pairs of components 1 and 2, and BYE goes out only after a successful run.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "Kel/Ice/KelIce.h"
#include "Kel/Ice/KelIceMultimediaSession.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Rtp/KelRtpSession.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Kel/Testing/KelTestTimerSupport.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/Tests/SrtpTestSupport.h"

namespace {

// KelTime counts nanoseconds, so 500 * kMs is half a second.
constexpr KelTime kMs = 1000000;

// What one session's callbacks saw. It is the session's user data, so it must outlive the session
// that points to it.
struct Seen {
    std::mutex mutex;
    std::vector<std::vector<KelUint8>> rtp;
    std::vector<KelUint32> rtcpTypes;
    std::vector<KelBool> completions;
    // Takes the mutex itself, so a caller already holding it would deadlock.
    bool Saw(KelUint32 type) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(rtcpTypes.begin(), rtcpTypes.end(), type) != rtcpTypes.end();
    }
};

// Encodes the header again and appends the payload, giving a whole packet that can be compared
// byte for byte with what Send returned. With SRTP the comparison still uses plain bytes, so it
// covers decryption too.
void OnRtp(KelRtpSession *s, KelRtpHeader *h, KelDataBuffer *payload, KelBool, const KelTransportPacketInfo *) {
    auto *r = static_cast<Seen *>(KelRtpSessionGetUserData(s));
    std::vector<KelUint8> packet(KelRtpHeaderGetEncodedLength(h));
    KelRtpHeaderToBuf(h, packet.data());
    packet.insert(packet.end(), KelDataBufferGetData(payload),
                  KelDataBufferGetData(payload) + KelDataBufferGetLength(payload));
    std::lock_guard<std::mutex> lock(r->mutex);
    r->rtp.push_back(std::move(packet));
}

// Keeps one entry per subpacket, in order of arrival and with repeats. The type is read through
// unk, so any kind of subpacket can be recorded.
void OnRtcp(KelRtpSession *s, KelRtcpSubpacket *p) {
    auto *r = static_cast<Seen *>(KelRtpSessionGetUserData(s));
    std::lock_guard<std::mutex> lock(r->mutex);
    r->rtcpTypes.push_back(p->unk.type);
}

// Results are collected in a list rather than a flag, so a second completion of the same run would
// show up as an extra entry.
void OnComplete(KelRtpSession *s, KelBool success) {
    auto *r = static_cast<Seen *>(KelRtpSessionGetUserData(s));
    std::lock_guard<std::mutex> lock(r->mutex);
    r->completions.push_back(success);
}

// The parameter says whether the connection carries SRTP. Both sessions of a test share the
// engine, timers, transports, factory and connection; only the ICE agents are separate.
class RtpSessionIceTest : public ::testing::TestWithParam<bool> {
  protected:
    KelAllocator *a = KelMallocAllocatorGet();
    KelSocketEngine engine;
    KelTimerManager timers;
    KelUdpTransport udp;
    KelTcpTransport tcp;
    SrtpFactory factory;
    KelConnection connection;
    KelIceMultimediaSession iceA, iceB;
    bool modules = false;

    void SetUp() override {
        // Comes before any object is built, so that time read during construction is already test
        // time.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        modules = KelIceInitialize() && SrtpPlugInInitialize();
        ASSERT_TRUE(modules);
        ASSERT_NE(nullptr, KelSocketEngineConstruct(&engine, a));
        ASSERT_NE(nullptr, KelTimerManagerConstruct(&timers, 64, 1, a));
        ASSERT_NE(nullptr, KelUdpTransportConstruct(&udp, &engine, a));
        ASSERT_NE(nullptr, KelTcpTransportConstruct(&tcp, &engine, a));
        SrtpFactoryConstruct(&factory, a);
        KelConnectionConstruct(&connection, 1, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, a);
        // Has to happen before Make, which hands the connection to the session constructor. Both
        // sessions use this one connection and so the same 16-byte (128-bit) key and 14-byte salt.
        if (GetParam()) {
            SrtpTestAddProtection(&connection, 128, 80, 80, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                  {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33}, a);
        }
        KelIceMultimediaSessionConstruct(&iceA, &timers, a);
        // The two agents need opposite roles: in ICE the offering side controls which pair is
        // selected.
        KelIceMultimediaSessionSetOfferer(&iceA, true);
        KelIceMultimediaSessionConstruct(&iceB, &timers, a);
        KelIceMultimediaSessionSetOfferer(&iceB, false);
    }
    // Goes backwards through SetUp: agents before the timers they were built on, transports before
    // their engine, modules after every object, and the real clock last.
    void TearDown() override {
        KelIceMultimediaSessionDestruct(&iceB);
        KelIceMultimediaSessionDestruct(&iceA);
        KelConnectionDestruct(&connection);
        SrtpFactoryDestruct(&factory);
        KelTcpTransportDestruct(&tcp);
        KelUdpTransportDestruct(&udp);
        KelTimerManagerDestruct(&timers);
        KelSocketEngineDestruct(&engine);
        if (modules) {
            SrtpPlugInUninitialize();
            KelIceUninitialize();
        }
        KelTimeSetTestClock_(false, 0);
    }

    // Serves the sockets without waiting until three passes in a row run no callback. With
    // callbacks in the first two passes, quiet goes 0, 0, 1, 2, 3 and the loop ends after five.
    // The limit of 200 passes ends it even if traffic never stops.
    void Pump() {
        int quiet = 0;
        for (int i = 0; i < 200 && quiet < 3; ++i) {
            KelSocketEngineExecute(&engine, 0);
            quiet = engine.callbackHasRun ? 0 : quiet + 1;
        }
    }
    // Timers and traffic, the clock jumping from one timer to the next.
    void Run(KelTime duration) {
        // Pump is the only place here that runs the socket engine; without it nothing one session
        // sends would be received by the other.
        keltest::RunTimersOnTestClock(&timers, duration, [this] { Pump(); });
    }
    // Builds a session on a loopback port of the system's choosing (port 0), with the same local
    // address list for RTP and RTCP. The list is destroyed before returning, whether or not
    // construction succeeded.
    bool Make(KelRtpSession *s, KelIceMultimediaSession *ice, Seen *seen, bool overTcp = false) {
        KelVector_KelTransportAddress local;
        KelVectorConstructDefault(&local, a);
        KelTransportAddress any;
        const char text[] = "127.0.0.1:0";
        // The length leaves out the terminating zero: 11 characters of the 12-byte array.
        KelTransportAddressConstructFromString(
            &any, overTcp ? KelTcpTransportGetTransport(&tcp) : KelUdpTransportGetTransport(&udp), text,
            sizeof text - 1);
        KelVectorPushBack(&local, &any);
        KelTransportAddressDestruct(&any);
        // The minimum RTCP interval is 5 s and the RTCP bandwidth 256000, which a test below reads
        // back.
        const bool ok = KelRtpSessionConstructFull(s, KEL_RTCP_SESSION_AVPF, 1, OnRtp, OnRtcp, nullptr, nullptr,
                                                   OnComplete, &timers, 5000000000LL, 90000, &factory.base, 256000,
                                                   &local, &local, ice, &connection, nullptr, seen, a) != nullptr;
        KelVectorDestruct(&local);
        return ok;
    }
    // Carries credentials one way only, so a pair of sessions needs two calls. It returns void
    // because the ASSERT macros require that; a failure in here leaves this helper, not the
    // calling test.
    static void Credentials(KelRtpSession *from, KelRtpSession *to) {
        const char *u;
        const char *p;
        KelBool lite;
        ASSERT_TRUE(KelRtpSessionGetLocalIceState(from, &u, &p, &lite));
        ASSERT_TRUE(KelRtpSessionSetRemoteIceState(to, u, p, lite));
    }
    // Makes the receive addresses of one session the destinations of the other. Returns false when
    // there are no RTP addresses or the session refuses them, as it does before it has the peer's
    // credentials. ready may be null.
    bool Point(KelRtpSession *from, KelRtpSession *to, KelBool *ready) {
        KelVector_KelTransportAddress rtp, rtcp;
        KelVectorConstructDefault(&rtp, a);
        KelVectorConstructDefault(&rtcp, a);
        KelRtpSessionGetRtpReceiveAddresses(to, &rtp, true);
        KelRtpSessionGetRtcpReceiveAddresses(to, &rtcp, true);
        const bool ok = !KelVectorEmpty(&rtp) && KelRtpSessionSetDestinations(from, &rtp, &rtcp, &connection, ready);
        KelVectorDestruct(&rtp);
        KelVectorDestruct(&rtcp);
        return ok;
    }
};

// Sends one packet and returns the bytes the receiver should rebuild. Payload and timestamp both
// follow from seq: 100 gives 200 bytes of 0x64 and timestamp 300000, so mixed-up packets differ in
// more than their number.
std::vector<KelUint8> Send(KelRtpSession *s, KelAllocator *a, KelUint32 ssrc, KelUint16 seq) {
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, a);
    h.sourceId = ssrc;
    h.sequenceNumber = seq;
    h.timestamp = seq * 3000u;
    h.payloadType = 96;
    std::vector<KelUint8> payload(200, static_cast<KelUint8>(seq));
    EXPECT_TRUE(KelRtpSessionSendRtp(s, &h, payload.data(), payload.size(), KEL_TIME_INFINITE));
    std::vector<KelUint8> packet = SrtpTestWholePacket(&h, payload.data(), payload.size());
    KelRtpHeaderDestruct(&h);
    return packet;
}

TEST_P(RtpSessionIceTest, ChecksThenRtpAndRtcpOverTheSelectedPairs) {
    KelRtpSession sa, sb;
    Seen ra, rb;
    ASSERT_TRUE(Make(&sa, &iceA, &ra));
    ASSERT_TRUE(Make(&sb, &iceB, &rb));
    EXPECT_TRUE(KelRtpSessionIsIceEnabled(&sa));
    EXPECT_EQ(GetParam(), KelRtpSessionGetRtpCryptoSession(&sa) != nullptr);
    Run(500 * kMs);  // gathering
    KelRtcpSessionSetLocalMemberSdesItem(&sa.rtcp, 0xA, KEL_RTCP_SDES_CNAME, "a@ice");
    KelRtcpSessionSetLocalReceiver(&sa.rtcp, 0xA);
    KelRtcpSessionSetLocalMemberSdesItem(&sb.rtcp, 0xB, KEL_RTCP_SDES_CNAME, "b@ice");
    KelRtcpSessionSetLocalReceiver(&sb.rtcp, 0xB);

    EXPECT_FALSE(Point(&sa, &sb, nullptr)) << "no credentials of the peer yet";
    EXPECT_FALSE(sa.iceCheckingStarted);
    Credentials(&sb, &sa);
    Credentials(&sa, &sb);
    // Starts as true so that the false expected below must have been written by the call.
    KelBool ready = true;
    ASSERT_TRUE(Point(&sa, &sb, &ready));
    EXPECT_FALSE(ready);
    ASSERT_TRUE(Point(&sb, &sa, nullptr));
    Run(3000 * kMs);
    {
        std::lock_guard<std::mutex> lock(ra.mutex);
        // Comparing the whole list demands exactly one completion, and a successful one.
        ASSERT_EQ(ra.completions, std::vector<KelBool>{true});
    }
    ASSERT_EQ(rb.completions, std::vector<KelBool>{true});
    // A second call updates the addresses, reports the result, checks nothing anew.
    ready = false;
    ASSERT_TRUE(Point(&sa, &sb, &ready));
    EXPECT_TRUE(ready);
    Run(500 * kMs);
    EXPECT_EQ(ra.completions.size(), 1u);

    KelTransportAddress selected;
    ASSERT_TRUE(KelRtpSessionGetActiveRtpDestination(&sa, &selected));
    KelTransportAddressDestruct(&selected);
    // Socket options reach the selected pairs' sockets.
    for (KelBool rtcp : {false, true}) {
        SCOPED_TRACE(rtcp);
        EXPECT_TRUE(rtcp ? KelRtpSessionSetRtcpReceiveBufferSize(&sa, 200000)
                         : KelRtpSessionSetRtpReceiveBufferSize(&sa, 200000));
        KelInt size = 0;
        EXPECT_TRUE(rtcp ? KelRtpSessionGetRtcpReceiveBufferSize(&sa, &size)
                         : KelRtpSessionGetRtpReceiveBufferSize(&sa, &size));
        EXPECT_GE(size, 200000) << "the kernel doubles what it was given";
        EXPECT_TRUE(rtcp ? KelRtpSessionSetRtcpSendBufferSize(&sa, 100000)
                         : KelRtpSessionSetRtpSendBufferSize(&sa, 100000));
        EXPECT_TRUE(rtcp ? KelRtpSessionGetRtcpSendBufferSize(&sa, &size)
                         : KelRtpSessionGetRtpSendBufferSize(&sa, &size));
        EXPECT_GE(size, 100000);
    }

    std::vector<std::vector<KelUint8>> toB, toA;
    // The second stream crosses the sequence number wrap: 65530 to 65535 for i up to 5, then 0 to
    // 13.
    for (KelUint16 i = 0; i < 20; ++i) {
        toB.push_back(Send(&sa, a, 0xA, static_cast<KelUint16>(100 + i)));
        toA.push_back(Send(&sb, a, 0xB, static_cast<KelUint16>(65530 + i)));
    }
    Run(20 * kMs);
    EXPECT_EQ(toB, rb.rtp);
    EXPECT_EQ(toA, ra.rtp);

    // With a 5 s minimum, a regular interval varies between 2.5 and 7.5 s, so 8 s covers the
    // longest. Both sides have just sent RTP, hence SR rather than RR.
    Run(8000 * kMs);  // at least one regular RTCP interval
    EXPECT_TRUE(rb.Saw(KEL_RTCP_SR));
    EXPECT_TRUE(ra.Saw(KEL_RTCP_SR));
    EXPECT_TRUE(rb.Saw(KEL_RTCP_SDES));

    KelRtpSessionStop(&sa, "done");  // after a successful run: BYE
    Run(20 * kMs);
    EXPECT_TRUE(rb.Saw(KEL_RTCP_BYE));
    // Stopping also forgets the peer's credentials and the result.
    EXPECT_FALSE(sa.remoteIceStateSet || sa.iceCheckingStarted || sa.iceResult);
    KelRtpSessionDestruct(&sa);
    KelRtpSessionDestruct(&sb);
}

TEST_P(RtpSessionIceTest, StoppedBeforeAnyResultSaysNoBye) {
    KelRtpSession sa, sb;
    Seen ra, rb;
    ASSERT_TRUE(Make(&sa, &iceA, &ra));
    ASSERT_TRUE(Make(&sb, &iceB, &rb));
    Run(500 * kMs);
    Credentials(&sb, &sa);
    // Only one side has credentials and a destination, and no timer or socket runs before the
    // stop, so no result can have come in.
    ASSERT_TRUE(Point(&sa, &sb, nullptr));
    KelRtpSessionStop(&sa, "early");
    Run(3000 * kMs);
    EXPECT_FALSE(rb.Saw(KEL_RTCP_BYE));
    EXPECT_TRUE(ra.completions.empty()) << "a completion after stop is ignored";
    KelRtpSessionDestruct(&sa);
    KelRtpSessionDestruct(&sb);
}

TEST_P(RtpSessionIceTest, SocketOptionsWaitForASelectedPairAndRtcpPassesThrough) {
    KelRtpSession sa;
    Seen ra;
    ASSERT_TRUE(Make(&sa, &iceA, &ra));
    Run(500 * kMs);
    KelInt size = 0;
    EXPECT_FALSE(KelRtpSessionSetRtpReceiveBufferSize(&sa, 200000)) << "no selected pair, no socket";
    EXPECT_FALSE(KelRtpSessionGetRtcpSendBufferSize(&sa, &size));
    // Unlike the buffer sizes, the precedence is accepted before a pair is selected.
    EXPECT_TRUE(KelRtpSessionSetRtpPrecedence(&sa, -1));
    EXPECT_TRUE(KelRtpSessionSetLocalMemberSdesItem(&sa, 0xA, KEL_RTCP_SDES_CNAME, "a@ice"));
    EXPECT_EQ(1u, KelRtpSessionGetLocalMemberCount(&sa));
    EXPECT_EQ(256000u, KelRtpSessionGetRtcpBandwidth(&sa));
    KelRtpSessionDestruct(&sa);
}

TEST_P(RtpSessionIceTest, ClosedRtcpComponentStopsRtcp) {
    KelRtpSession sa, sb;
    Seen ra, rb;
    // Over TCP a closed component is visible to the peer; UDP has no connection to close.
    ASSERT_TRUE(Make(&sa, &iceA, &ra, true));
    ASSERT_TRUE(Make(&sb, &iceB, &rb, true));
    Run(500 * kMs);
    Credentials(&sb, &sa);
    Credentials(&sa, &sb);
    ASSERT_TRUE(Point(&sa, &sb, nullptr));
    ASSERT_TRUE(Point(&sb, &sa, nullptr));
    Run(3000 * kMs);
    ASSERT_EQ(ra.completions, std::vector<KelBool>{true});
    // Shows that RTCP was running, so that the false below means it stopped.
    EXPECT_TRUE(sa.rtcp.started);
    // The peer's stream is reset: it closes the TCP connections of both components.
    KelIceMediaStreamReset(KelRtpSessionGetIceMediaStream(&sb));
    Run(5000 * kMs);
    EXPECT_FALSE(sa.rtcp.started) << "component 2 closed";
    KelRtpSessionDestruct(&sa);
    KelRtpSessionDestruct(&sb);
}

INSTANTIATE_TEST_SUITE_P(Protection, RtpSessionIceTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Srtp" : "Plain"; });

}  // namespace
