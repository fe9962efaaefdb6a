// SRTP with GStreamer's srtpenc and srtpdec as the peer, in a gst-launch-1.0
// process of its own (the libsrtp crypto kernel is process-wide): our
// protected RTP, decrypted there and sent back plain, equals what we sent
// byte for byte; and RTP it protects unprotects here to what we gave it.
// Every AES-CM key size with both HMAC-SHA1 tag lengths, and null auth.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Rtp/KelRtpSession.h"
#include "Kel/Signaling/KelComponent.h"
#include "Kel/Signaling/KelSrtp.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestUdp.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/Tests/SrtpTestRig.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/Tests/SrtpTestSupport.h"

// Runs one session against an external SRTP implementation, once for each cipher and tag
// combination. The test makes a key and salt, puts them into the rig's connection for our side
// and, as hex, on the peer's command line. Each round sends one protected packet from the session
// and one plain packet to the peer's encrypting chain; results come back through a UDP socket and
// through OnRtp. Sent and returned packets are matched by sequence number in maps, so whatever is
// lost before the peer is ready is not compared.
extern char **environ;

namespace {

using Packet = std::vector<KelUint8>;

using UdpSocket = keltest::LoopbackUdp;
using keltest::Peer;

KelUint16 FreePort() { return static_cast<KelUint16>(keltest::FreeLoopbackPort(SOCK_DGRAM)); }

// Two digits per byte, high half first, so 0x0A becomes "0a". It serves both for the peer's key
// arguments and for readable differences when packets do not match.
std::string Hex(const std::vector<KelUint8> &b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (KelUint8 c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// States one policy twice: the numbers configure our side and the strings configure GStreamer.
// Both must describe the same cipher and tags, or neither side accepts the other's packets.
struct Row {
    const char *name;
    int bits;
    int tag;  // RTP; 0: null auth
    const char *gstCipher;
    const char *gstAuth;
    // Kept apart from the RTP tag because the null auth row uses 0 for RTP and 80 for RTCP.
    int rtcpTag;  // SRTCP always authenticates
    const char *gstRtcpAuth;
};

std::mutex receivedMutex;
// Written by the callback and read by the test thread, both under the mutex. Every row of the
// suite uses the same map.
std::map<KelUint16, Packet> received;  // by sequence number

void OnRtp(KelRtpSession *, KelRtpHeader *h, KelDataBuffer *payload, KelBool, const KelTransportPacketInfo *) {
    // The packet is put together before the lock is taken, so only the map update runs under it.
    Packet p = SrtpTestWholePacket(h, KelDataBufferGetData(payload), KelDataBufferGetLength(payload));
    std::lock_guard<std::mutex> lock(receivedMutex);
    received[h->sequenceNumber] = p;
}

size_t ReceivedCount() {
    std::lock_guard<std::mutex> lock(receivedMutex);
    return received.size();
}


class SrtpGStreamerPeerTest : public ::testing::TestWithParam<Row> {};

TEST_P(SrtpGStreamerPeerTest, BothWays) {
    const std::string gst = KelTestFindProgram("gst-launch-1.0");
    if (gst.empty()) {
        GTEST_SKIP() << "gst-launch-1.0 not found (apt-get install gstreamer1.0-tools gstreamer1.0-plugins-bad)";
    }
    const Row row = GetParam();
    SrtpTestRig rig("SRTP peer test", KEL_PROFILE_AVP);  // its timers never run: no RTCP in this test
    ASSERT_TRUE(rig.ok);
    KelAllocator *a = rig.a;

    // A fixed seed makes mt19937 give the same sequence in each run, so a failure can be repeated
    // with the same key and salt.
    std::mt19937 rng(1234);
    // 128 bits give a 16-byte key and 256 bits a 32-byte one; the salt is 14 bytes for both.
    Packet key(row.bits / 8), salt(14);
    for (KelUint8 &b : key) b = static_cast<KelUint8>(rng());
    for (KelUint8 &b : salt) b = static_cast<KelUint8>(rng());
    // Has to come before the session is constructed, because the session takes its protection from
    // this connection.
    SrtpTestAddProtection(&rig.connection, row.bits, row.tag, row.rtcpTag, key, salt, a);

    KelVector_KelTransportAddress local, remote;
    rig.Addresses(false, "127.0.0.1:0", &local);
    KelRtpSession s;
    ASSERT_NE(nullptr, KelRtpSessionConstructFull(&s, KEL_RTCP_SESSION_AVP, 1, OnRtp, nullptr, nullptr, nullptr, nullptr,
                                                  &rig.timers, 5000000000LL, 90000, &rig.factory.base, 64000, &local,
                                                  &local, nullptr, &rig.connection, nullptr, nullptr, a));
    // Chosen before the peer exists: the session's destination and the peer's command line both
    // need them.
    const KelUint16 decryptPort = FreePort(), encryptPort = FreePort();
    rig.Addresses(false, "127.0.0.1:" + std::to_string(decryptPort), &remote);
    // Only RTP gets a destination; the RTCP list is null, as nothing here sends RTCP.
    ASSERT_TRUE(KelRtpSessionSetDestinations(&s, &remote, nullptr, &rig.connection, nullptr));
    KelTransportAddress ours;
    KelRtpSessionGetActiveRtpReceiveAddress(&s, &ours);
    const KelUint16 ourPort = KelTransportAddressGetAddress(&ours)->port;
    KelTransportAddressDestruct(&ours);

    UdpSocket back;  // srtpdec's output comes here
    const Packet keyAndSalt = [&] {
        Packet k = key;
        // GStreamer takes key and salt as one buffer, key first: 16 + 14 = 30 bytes or 60 hex
        // digits, and 32 + 14 = 46 bytes or 92 digits for the longer key.
        k.insert(k.end(), salt.begin(), salt.end());
        return k;
    }();
    const std::string cipher = row.gstCipher, auth = row.gstAuth, rtcpAuth = row.gstRtcpAuth;
    // srtpdec learns the key and policy from these caps. The payload type 96 and SSRC 4660 must
    // stay equal to the header fields set in the send loop, since the caps describe that stream.
    const std::string srtpCaps = "application/x-srtp,payload=(int)96,ssrc=(uint)4660,srtp-key=(buffer)" +
                                 Hex(keyAndSalt) + ",srtp-cipher=(string)" + cipher + ",srtp-auth=(string)" + auth +
                                 ",srtcp-cipher=(string)" + cipher + ",srtcp-auth=(string)" + rtcpAuth;
    Peer peer;
    // Two chains in one process: the first decrypts our packets and returns them to back, the
    // second encrypts plain packets and sends them to our session. The encrypting side takes its
    // key and policy as element properties instead of caps.
    ASSERT_TRUE(peer.Start(gst, {"-q", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(decryptPort),
                                 "caps=" + srtpCaps, "!", "srtpdec", "!", "udpsink", "host=127.0.0.1",
                                 "port=" + std::to_string(back.port), "sync=false", "async=false",
                                 "udpsrc", "address=127.0.0.1", "port=" + std::to_string(encryptPort),
                                 "caps=application/x-rtp", "!", "srtpenc", "key=" + Hex(keyAndSalt),
                                 "rtp-cipher=" + cipher, "rtp-auth=" + auth, "rtcp-cipher=" + cipher,
                                 "rtcp-auth=" + rtcpAuth, "!", "udpsink", "host=127.0.0.1",
                                 "port=" + std::to_string(ourPort), "sync=false", "async=false"}));

    // Ours to GStreamer: send until its pipeline runs, then every packet after
    // the first that came back must match.
    std::map<KelUint16, Packet> sent;
    std::map<KelUint16, Packet> decrypted;
    UdpSocket plainSender;
    std::map<KelUint16, Packet> given;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    KelUint16 seq = 100;
    // Runs until ten distinct packets have come through in each direction. The time limit ends it
    // when one direction stays silent, and the size checks after the loop then report which one.
    while ((decrypted.size() < 10 || ReceivedCount() < 10) && std::chrono::steady_clock::now() < end) {
        KelRtpHeader h;
        KelRtpHeaderConstruct(&h, a);
        h.sourceId = 4660;
        h.sequenceNumber = seq;
        h.timestamp = 3000u * seq;
        h.payloadType = 96;
        // Payloads run from 160 to 1060 bytes. For number 100 the remainder is 2, giving 460 bytes
        // of value 100.
        Packet payload(160 + (seq % 7) * 150, static_cast<KelUint8>(seq));
        KelRtpSessionSendRtp(&s, &h, payload.data(), payload.size(), KEL_TIME_INFINITE);
        sent[seq] = SrtpTestWholePacket(&h, payload.data(), payload.size());
        KelRtpHeaderDestruct(&h);
        // Uses an SSRC different from our own stream's and is recorded before it is sent, so the
        // callback cannot deliver a packet that has no entry yet.
        given[seq] = SrtpTestPlainRtp(0x5678, seq, 200, 0x10000);
        plainSender.SendTo(encryptPort, given[seq]);
        ++seq;
        Packet p;
        // Takes everything srtpdec has returned and goes on after 20 ms of silence, which gives
        // the pipeline time to start without flooding it.
        while (back.Receive(&p, 20)) {
            if (p.size() >= 4) {
                // The sequence number is in bytes 2 and 3, high byte first: 0x00 0x64 is 100.
                // Shorter datagrams are skipped because they lack those bytes.
                decrypted[static_cast<KelUint16>(p[2] << 8 | p[3])] = p;
            }
        }
    }
    peer.Interrupt();
    peer.Stop();
    ASSERT_GE(decrypted.size(), 10u) << "srtpdec returned too little";
    for (const auto &[n, p] : decrypted) {
        // Compared as hex so that a mismatch prints compact text. A number that was never sent
        // yields an empty string here and fails.
        EXPECT_EQ(Hex(sent[n]), Hex(p)) << "seq " << n;
    }
    {
        // The lock is still needed after the peer has stopped, because the rig's loop may yet
        // deliver a packet.
        std::lock_guard<std::mutex> lock(receivedMutex);
        ASSERT_GE(received.size(), 10u) << "srtpenc's packets did not unprotect here";
        for (const auto &[n, p] : received) {
            EXPECT_EQ(Hex(given[n]), Hex(p)) << "seq " << n;
        }
        // Without this the next row would begin with ten or more packets already counted, and its
        // loop could end before anything had been unprotected with the new key.
        received.clear();
    }
    // Destructed explicitly while the rig, declared earlier, still holds the timers, factory and
    // connection the session was given.
    KelRtpSessionDestruct(&s);
    KelVectorDestruct(&local);
    KelVectorDestruct(&remote);
}

// The row name becomes part of the test name, which gtest limits to letters, digits and
// underscores. The last row turns off only RTP authentication and keeps the 80-bit tag for RTCP.
INSTANTIATE_TEST_SUITE_P(Policies, SrtpGStreamerPeerTest,
                         ::testing::Values(Row{"Aes128Sha80", 128, 80, "aes-128-icm", "hmac-sha1-80", 80, "hmac-sha1-80"},
                                           Row{"Aes128Sha32", 128, 32, "aes-128-icm", "hmac-sha1-32", 32, "hmac-sha1-32"},
                                           Row{"Aes256Sha80", 256, 80, "aes-256-icm", "hmac-sha1-80", 80, "hmac-sha1-80"},
                                           Row{"Aes256Sha32", 256, 32, "aes-256-icm", "hmac-sha1-32", 32, "hmac-sha1-32"},
                                           Row{"Aes128NullAuth", 128, 0, "aes-128-icm", "null", 80, "hmac-sha1-80"}),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

}  // namespace
