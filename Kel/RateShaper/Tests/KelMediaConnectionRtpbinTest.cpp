// A media connection against GStreamer's rtpbin in a gst-launch-1.0 process
// of its own on loopback (real time): our video or audio RTP, with the TFRC and
// session-sequence elements, reaches rtpbin's receive pad and rtpbin's
// receiver reports about it come back to the connection's RTCP session with
// the highest sequence number sent and no loss. With SRTP, srtpdec in front
// of rtpbin takes the master key the connection drew itself (from its local
// description, as signalling would carry it) and srtpenc protects rtpbin's
// RTCP with the key of the peer description the connection was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Kel/RateShaper/Tests/KelMediaConnectionTestRig.h"
#include "Kel/Testing/KelTestBytes.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestConnection.h"

namespace {

using keltest::kMediaMs;
using keltest::MediaRig;
using keltest::MediaTransport;

constexpr KelUint32 kOurSsrc = 0x35353535;

// The peer's description: rtpbin's two ports, the TFRC and session-sequence
// elements at ids 1 and 2, and (keyed) the master key rtpbin's srtpenc uses.
void PeerDescription(MediaRig *rig, KelConnection *c, int rtpPort, int rtcpPort, const keltest::Bytes *key,
                     const keltest::Bytes *salt) {
    KelConnectionConstruct(c, 1, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, rig->a);
    keltest::AddMediaComponents(c, rig->Transport(), "127.0.0.1:" + std::to_string(rtpPort),
                                "127.0.0.1:" + std::to_string(rtcpPort), key != nullptr, rig->a);
    KelVector_KelExtensionHeader headers;
    KelVectorConstructDefault(&headers, rig->a);
    KelExtensionHeader h;
    KelExtensionHeaderConstruct(&h, KelTfrcExtensionHeaderGetUri(), 1, rig->a);
    KelVectorPushBack(&headers, &h);
    KelExtensionHeaderDestruct(&h);
    KelExtensionHeaderConstruct(&h, KelSessionSequenceExtensionHeaderGetUri(), 2, rig->a);
    KelVectorPushBack(&headers, &h);
    KelExtensionHeaderDestruct(&h);
    KelConnectionSetExtensionHeaders(c, &headers);
    KelVectorDestruct(&headers);
    if (key) {
        KelSrtp srtp;
        KelSrtpConstruct(&srtp, rig->a);
        KelMasterKey master;
        KelMasterKeyConstruct(&master, salt->data(), static_cast<KelInt>(salt->size()), key->data(),
                              static_cast<KelInt>(key->size()), rig->a);
        KelSrtpInsertMasterKey(&srtp, &master);
        KelConnectionSetSrtp(c, &srtp);
        KelMasterKeyDestruct(&master);
        KelSrtpDestruct(&srtp);
    }
}

int PortOf(KelMediaConnection *mc, bool rtcp) {
    KelTransportAddress address;
    if (!(rtcp ? KelMediaConnectionGetActiveRtcpReceiveAddress : KelMediaConnectionGetActiveRtpReceiveAddress)(
            mc, &address)) {
        return -1;
    }
    const int port = KelTransportAddressGetAddress(&address)->port;
    KelTransportAddressDestruct(&address);
    return port;
}

struct RtpbinCase {
    const char *name;
    bool srtp;
    KelSourceType kind;
    KelUint8 payloadType;
    const char *media;  // rtpbin's caps for the stream
    KelUint32 timestampStep;
};

class MediaConnectionRtpbinTest : public ::testing::TestWithParam<RtpbinCase> {};

TEST_P(MediaConnectionRtpbinTest, RtpbinReceivesOurStreamAndReportsBack) {
    const RtpbinCase &c = GetParam();
    const bool srtp = c.srtp;
    const std::string gst = KelTestFindProgram("gst-launch-1.0");
    if (gst.empty()) {
        GTEST_SKIP() << "gst-launch-1.0 not found (apt-get install gstreamer1.0-tools gstreamer1.0-plugins-good "
                        "gstreamer1.0-plugins-bad)";
    }
    MediaRig rig(MediaTransport::Udp, srtp, true);
    ASSERT_TRUE(rig.ok);
    KelConnection local;
    rig.Describe(&local, c.kind, KEL_PROFILE_AVPF, 5);
    ASSERT_TRUE(rig.Build(&rig.sideA, &local, kOurSsrc));
    KelConnectionDestruct(&local);
    KelMediaConnection *mc = &rig.sideA.mc;

    const keltest::Bytes peerKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const keltest::Bytes peerSalt = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33};
    const int peerRtp = keltest::FreeLoopbackPort(SOCK_DGRAM);
    const int peerRtcp = keltest::FreeLoopbackPort(SOCK_DGRAM);
    KelConnection peer;
    PeerDescription(&rig, &peer, peerRtp, peerRtcp, srtp ? &peerKey : nullptr, srtp ? &peerSalt : nullptr);
    ASSERT_TRUE(KelMediaConnectionConnect(mc, &peer, false));
    KelConnectionDestruct(&peer);
    EXPECT_EQ(1, KelMediaConnectionGetTxRtpExtension(mc, KEL_MEDIA_CONNECTION_TX_TFRC));
    EXPECT_EQ(2, KelMediaConnectionGetTxRtpExtension(mc, KEL_MEDIA_CONNECTION_TX_SESSION_SEQUENCE));

    // Our key as our description carries it to the peer.
    keltest::Bytes ourKeyAndSalt;
    if (srtp) {
        const KelSrtp *ours = KelConnectionGetSrtp(&mc->localConnection);
        ASSERT_NE(nullptr, ours);
        const KelMasterKey *k = KelSrtpGetMasterKeyAtIndex(ours, 0);
        ASSERT_EQ(16, KelMasterKeyGetKeyLength(k));
        ASSERT_EQ(14, KelMasterKeyGetSaltLength(k));
        ourKeyAndSalt.assign(KelMasterKeyGetKey(k), KelMasterKeyGetKey(k) + 16);
        ourKeyAndSalt.insert(ourKeyAndSalt.end(), KelMasterKeyGetSalt(k), KelMasterKeyGetSalt(k) + 14);
    }
    keltest::Bytes peerKeyAndSalt = peerKey;
    peerKeyAndSalt.insert(peerKeyAndSalt.end(), peerSalt.begin(), peerSalt.end());

    const std::string media = c.media;
    const auto port = [](int p) { return "port=" + std::to_string(p); };
    const std::string policy = "srtp-key=(buffer)" + keltest::Hex(ourKeyAndSalt) +
                               ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80,"
                               "srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80";
    std::vector<std::string> args = {"-q", "rtpbin", "name=rb"};
    const auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
    if (srtp) {
        add({"srtpdec", "name=dec", "udpsrc", "address=127.0.0.1", port(peerRtp),
             "caps=application/x-srtp,ssrc=(uint)" + std::to_string(kOurSsrc) + "," + media + "," + policy, "!",
             "dec.rtp_sink", "dec.rtp_src", "!", "rb.recv_rtp_sink_0", "udpsrc", "address=127.0.0.1", port(peerRtcp),
             "caps=application/x-srtcp,ssrc=(uint)" + std::to_string(kOurSsrc) + "," + policy, "!", "dec.rtcp_sink",
             "dec.rtcp_src", "!", "rb.recv_rtcp_sink_0"});
        add({"srtpenc", "name=enc", "key=" + keltest::Hex(peerKeyAndSalt), "rtp-cipher=aes-128-icm",
             "rtp-auth=hmac-sha1-80", "rtcp-cipher=aes-128-icm", "rtcp-auth=hmac-sha1-80", "rb.send_rtcp_src_0", "!",
             "enc.rtcp_sink_0", "enc.rtcp_src_0", "!", "udpsink", "host=127.0.0.1", port(PortOf(mc, true)),
             "sync=false", "async=false"});
    } else {
        add({"udpsrc", "address=127.0.0.1", port(peerRtp), "caps=application/x-rtp," + media, "!",
             "rb.recv_rtp_sink_0", "udpsrc", "address=127.0.0.1", port(peerRtcp), "caps=application/x-rtcp", "!",
             "rb.recv_rtcp_sink_0", "rb.send_rtcp_src_0", "!", "udpsink", "host=127.0.0.1", port(PortOf(mc, true)),
             "sync=false", "async=false"});
    }
    add({"rb.recv_rtp_src_0_" + std::to_string(kOurSsrc) + "_" + std::to_string(c.payloadType), "!", "fakesink",
         "sync=false", "async=false"});
    // 50 packets a second until rtpbin has reported on all but the last second.
    KelUint16 seq = 100;
    KelUint16 reportedUpTo = 0;
    std::vector<KelUint8> bytes(800, 0x42);
    KelDataBuffer payload;
    KelDataBufferConstruct(&payload, bytes.size(), rig.a);
    memcpy(KelDataBufferGetData(&payload), bytes.data(), bytes.size());
    KelDataBufferSetLength(&payload, bytes.size());
    // gst-launch-1.0 itself has been seen to crash, rarely, on a loaded
    // machine (its crash handler then keeps the process spinning): a
    // pipeline that ends or falls silent gets one more try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        keltest::Peer gstPeer;
        ASSERT_TRUE(gstPeer.Start(gst, args));
        rig.Run(500 * kMediaMs);  // the pipeline binds its sockets
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
        while (std::chrono::steady_clock::now() < end && (reportedUpTo < 150 || seq < 200)) {
            if (gstPeer.Ended()) {
                break;
            }
            KelRtpHeader h;
            KelRtpHeaderConstruct(&h, rig.a);
            h.sourceId = kOurSsrc;
            h.sequenceNumber = seq++;
            h.timestamp = seq * c.timestampStep;
            h.payloadType = c.payloadType;
            EXPECT_NE(0u, KelMediaConnectionSendRtp(mc, &h, nullptr, &payload, KEL_TIME_INFINITE, -1, &rig.sideA.aba,
                                                    nullptr));
            KelRtpHeaderDestruct(&h);
            rig.Run(20 * kMediaMs);
            for (const KelRtcpReportBlock &b : rig.sideA.blocks) {
                if (b.source == kOurSsrc && static_cast<KelUint16>(b.extendedSequenceNumber) > reportedUpTo) {
                    reportedUpTo = static_cast<KelUint16>(b.extendedSequenceNumber);
                }
            }
        }
        gstPeer.Interrupt();
        gstPeer.Stop();
        if (reportedUpTo >= 150) {
            break;
        }
        std::printf("[ NOTE     ] rtpbin's reports fell short (%u); one more try with a new pipeline\n",
                    static_cast<unsigned>(reportedUpTo));
    }
    KelDataBufferDestruct(&payload);
    ASSERT_GE(reportedUpTo, 150) << "rtpbin's reports about our stream (" << rig.sideA.blocks.size()
                                 << " blocks) did not reach the connection";
    for (const KelRtcpReportBlock &b : rig.sideA.blocks) {
        if (b.source == kOurSsrc) {
            EXPECT_LT(b.extendedSequenceNumber & 0xFFFF, seq);
            // rtpbin holds a new source on probation for its first packet.
            EXPECT_LE(static_cast<KelInt32>(b.packetsLost << 8) >> 8, 1) << "nothing lost on loopback";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MediaConnectionRtpbinTest,
    ::testing::Values(
        RtpbinCase{"Video", false, KEL_SOURCETYPE_VIDEO, 96,
                   "media=video,clock-rate=90000,encoding-name=VP8,payload=96", 1800},
        RtpbinCase{"VideoSrtp", true, KEL_SOURCETYPE_VIDEO, 96,
                   "media=video,clock-rate=90000,encoding-name=VP8,payload=96", 1800},
        RtpbinCase{"Audio", false, KEL_SOURCETYPE_AUDIO, 0,
                   "media=audio,clock-rate=8000,encoding-name=PCMU,payload=0", 160},
        RtpbinCase{"AudioSrtp", true, KEL_SOURCETYPE_AUDIO, 0,
                   "media=audio,clock-rate=8000,encoding-name=PCMU,payload=0", 160}),
    [](const ::testing::TestParamInfo<RtpbinCase> &i) { return std::string(i.param.name); });

}  // namespace
