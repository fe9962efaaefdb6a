// RTP and RTCP exchanged with GStreamer's rtpbin (AVPF profile, RTCP on its
// own port) over loopback UDP. Two gst-launch-1.0 processes are the peers:
// one receives our H.264-labelled RTP and reports back (RR, SDES, generic NACK
// for a gap we leave, PLI because the depayloader waits for a key frame), the
// other sends PCMU with its SR, SDES and, at the end, BYE. Every RTCP datagram
// it sends must parse with our reader, and its RR must echo the NTP time of
// our SR, which proves it read our compound SR + SDES.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Kel/Rtp/KelRtcpPacket.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Rtp/Tests/KelRtpTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"

namespace {

using keltest::Peer;

// A UDP socket bound to 127.0.0.1 on a port the system chooses.
struct UdpSocket {
    int fd = -1;
    uint16_t port = 0;
    UdpSocket() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            socklen_t n = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
            port = ntohs(a.sin_port);
        }
    }
    ~UdpSocket() {
        if (fd >= 0) {
            close(fd);
        }
    }
    void SendTo(uint16_t to, const void *bytes, size_t n) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        sendto(fd, bytes, n, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
};

// A port that was free a moment ago, for the peer's own receiving sockets.
uint16_t FreePort() {
    UdpSocket s;
    return s.port;
}

KelString MakeString(const Bytes &b, KelAllocator *a) {
    KelString s;
    KelStringConstructCStrLen(&s, reinterpret_cast<const char *>(b.data()), b.size(), a);
    return s;
}

// What the peers sent, as our reader saw it.
struct Seen {
    int malformed = 0;
    bool nackForGap = false;
    bool pli = false;
    bool rrWithLsr = false;
    KelUint32 rrExtendedSeq = 0;
    bool receiverSdes = false;
    bool senderSr = false;
    bool senderSdes = false;
    bool senderBye = false;
    KelUint32 senderSsrc = 0;
    KelUint16 gapSeq = 0;  // the sequence number we leave out
    int senderRtp = 0;
};

constexpr KelUint32 kOurSsrc = 0x11223344;
constexpr KelUint64 kOurNtp = 0x0102030405060708ull;
constexpr KelUint16 kFirstSeq = 1000;

// a comes before b modulo 2^16.
bool Before(KelUint16 a, int b) { return static_cast<KelInt16>(static_cast<KelUint16>(a - b)) < 0; }

void ReadRtcp(const Bytes &datagram, bool fromSender, Seen *seen, KelAllocator *a) {
    KelRtcpPacket p;
    KelRtcpPacketConstructDefault(&p, a);
    KelString s = MakeString(datagram, a);
    if (!KelRtcpPacketParseNetworkPacket(&p, &s)) {
        ADD_FAILURE() << "GStreamer RTCP did not parse: " << Hex(datagram);
        ++seen->malformed;
    }
    KelStringDestruct(&s);
    for (KelSizeT i = 0; i < KelRtcpPacketGetSubpacketCount(&p); ++i) {
        KelRtcpSubpacket *sp = KelRtcpPacketGetSubpacket(&p, i);
        switch (KelRtcpSubpacketGetType(sp)) {
            case KEL_RTCP_SR:
                if (fromSender) {
                    seen->senderSr = true;
                    seen->senderSsrc = KelRtcpSrGetSource(KelRtcpSubpacketGetSr(sp));
                }
                break;
            case KEL_RTCP_RR: {
                KelVector_KelRtcpReportBlock *blocks = KelRtcpRrGetReportBlocks(KelRtcpSubpacketGetRr(sp));
                for (KelRtcpReportBlock *b = blocks->begin; b != blocks->end; ++b) {
                    if (KelRtcpReportBlockGetSource(b) == kOurSsrc) {
                        seen->rrExtendedSeq = KelRtcpReportBlockGetExtendedSequenceNumber(b);
                        if (KelRtcpReportBlockGetLastSrTime(b) == static_cast<KelUint32>(kOurNtp >> 16)) {
                            seen->rrWithLsr = true;
                        }
                    }
                }
                break;
            }
            case KEL_RTCP_SDES: {
                KelRtcpSdesChunk *c = KelVectorAt(KelRtcpSdesGetChunks(KelRtcpSubpacketGetSdes(sp)), 0);
                KelRtcpSdesItem *item = KelVectorAt(KelRtcpSdesChunkGetItems(c), 0);
                const bool cname = KelRtcpSdesItemGetType(item) == KEL_RTCP_SDES_CNAME && KelRtcpSdesItemGetSize(item) > 0;
                (fromSender ? seen->senderSdes : seen->receiverSdes) |= cname;
                break;
            }
            case KEL_RTCP_BYE:
                seen->senderBye |= fromSender;
                break;
            case KEL_RTCP_RTPFB: {
                KelRtcpRtpfb *fb = KelRtcpSubpacketGetRtpfb(sp);
                if (KelRtcpRtpfbGetFeedbackMessageType(fb) == KEL_RTCP_RTPFB_NACK &&
                    KelRtcpRtpfbGetMediaSource(fb) == kOurSsrc &&
                    seen->gapSeq != 0 &&
                    KelRtcpRtpfbNackGetSequenceNumber(KelRtcpRtpfbGetNack(fb)) == seen->gapSeq) {
                    seen->nackForGap = true;
                }
                break;
            }
            case KEL_RTCP_PSFB: {
                KelRtcpPsfb *fb = KelRtcpSubpacketGetPsfb(sp);
                if (KelRtcpPsfbGetFeedbackMessageType(fb) == KEL_RTCP_PSFB_PLI && KelRtcpPsfbGetMediaSource(fb) == kOurSsrc) {
                    seen->pli = true;
                }
                break;
            }
            default:
                break;
        }
    }
    KelRtcpPacketDestruct(&p);
}

Bytes OurSrCompound(KelAllocator *a, KelUint32 rtpTimestamp, KelUint32 packets, bool bye) {
    KelRtcpPacket p;
    KelRtcpPacketConstructDefault(&p, a);
    KelRtcpSubpacket sp;
    KelRtcpSrConstructDefault(&sp.sr, a);
    KelRtcpSrSetSource(&sp.sr, kOurSsrc);
    KelRtcpSrSetNtpTimestamp(&sp.sr, kOurNtp);
    KelRtcpSrSetRtpTimestamp(&sp.sr, rtpTimestamp);
    KelRtcpSrSetSenderPacketCount(&sp.sr, packets);
    KelRtcpSrSetSenderOctetCount(&sp.sr, packets * 8);
    KelRtcpPacketAppendSubpacket(&p, &sp);
    KelRtcpSubpacketDestruct(&sp);
    KelRtcpSdesConstructDefault(&sp.sdes, a);
    KelRtcpSdesChunk chunk;
    KelRtcpSdesChunkConstructDefault(&chunk, a);
    KelRtcpSdesChunkSetSource(&chunk, kOurSsrc);
    KelRtcpSdesItem item;
    KelRtcpSdesItemConstructDefault(&item, a);
    KelRtcpSdesItemSetType(&item, KEL_RTCP_SDES_CNAME);
    KelRtcpSdesItemSetText(&item, "talvo@127.0.0.1");
    KelVectorPushBack(KelRtcpSdesChunkGetItems(&chunk), &item);
    KelVectorPushBack(KelRtcpSdesGetChunks(&sp.sdes), &chunk);
    KelRtcpSdesItemDestruct(&item);
    KelRtcpSdesChunkDestruct(&chunk);
    KelRtcpPacketAppendSubpacket(&p, &sp);
    KelRtcpSubpacketDestruct(&sp);
    if (bye) {
        KelVector_KelUint32 sources;
        KelVectorConstructDefault(&sources, a);
        KelUint32 ssrc = kOurSsrc;
        KelVectorPushBack(&sources, &ssrc);
        KelString reason;
        KelStringConstructCStr(&reason, "done", a);
        KelRtcpByeConstructFull(&sp.bye, &sources, &reason, a);
        KelRtcpPacketAppendSubpacket(&p, &sp);
        KelRtcpSubpacketDestruct(&sp);
        KelStringDestruct(&reason);
        KelVectorDestruct(&sources);
    }
    KelString out;
    KelStringConstructDefault(&out, a);
    EXPECT_TRUE(KelRtcpPacketGetNetworkPacket(&p, &out));
    Bytes bytes = StringBytes(out);
    KelStringDestruct(&out);
    KelRtcpPacketDestruct(&p);
    return bytes;
}

Bytes OurRtp(KelAllocator *a, KelUint16 seq, KelUint32 ts, bool keyFrame) {
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, a);
    KelRtpHeaderSetPayloadType(&h, 96);
    KelRtpHeaderSetSequenceNumber(&h, seq);
    KelRtpHeaderSetTimestamp(&h, ts);
    KelRtpHeaderSetSourceId(&h, kOurSsrc);
    KelRtpHeaderSetMarker(&h, true);
    Bytes bytes(KelRtpHeaderGetEncodedLength(&h));
    KelRtpHeaderToBuf(&h, bytes.data());
    KelRtpHeaderDestruct(&h);
    // One NAL unit: an IDR slice, or a non-IDR slice, for which the depayloader
    // (after a loss) waits for a key frame and asks for one.
    const Bytes nal = {static_cast<KelUint8>(keyFrame ? 0x65 : 0x41), 0x9A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    bytes.insert(bytes.end(), nal.begin(), nal.end());
    return bytes;
}

Bytes Receive(int fd) {
    Bytes b(2048);
    ssize_t n = recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}

TEST(KelRtpGStreamerPeer, ExchangesRtpAndRtcpWithRtpbin) {
    const std::string gst = KelTestFindProgram("gst-launch-1.0");
    if (gst.empty()) {
        GTEST_SKIP() << "gst-launch-1.0 not found: install gstreamer1.0-tools and gstreamer1.0-plugins-good";
    }
    KelTestAllocator t;
    UdpSocket ours;           // sends our RTP and RTCP
    UdpSocket receiverRtcp;   // RTCP from the peer that receives our stream
    UdpSocket senderRtp;      // RTP from the peer that sends
    UdpSocket senderRtcp;     // RTCP from the peer that sends
    ASSERT_NE(0, receiverRtcp.port);
    const uint16_t peerRtp = FreePort();
    const uint16_t peerRtcp = FreePort();
    const std::string p = std::to_string(receiverRtcp.port);

    Peer receiver, sender;
    ASSERT_TRUE(receiver.Start(
        gst, {"-q", "-e", "rtpbin", "name=rb", "rtp-profile=avpf", "do-retransmission=true", "latency=100",
              "udpsrc", "address=127.0.0.1", "port=" + std::to_string(peerRtp),
              "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96,"
              "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-nack=(boolean)true",
              "!", "rb.recv_rtp_sink_0", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(peerRtcp), "!",
              "rb.recv_rtcp_sink_0", "rb.send_rtcp_src_0", "!", "udpsink", "host=127.0.0.1", "port=" + p,
              "sync=false", "async=false", "rb.", "!", "rtph264depay", "request-keyframe=true",
              "wait-for-keyframe=true", "!", "fakesink"}));
    ASSERT_TRUE(sender.Start(
        gst, {"-q", "-e", "rtpbin", "name=rb", "rtp-profile=avpf", "audiotestsrc", "is-live=true", "!",
              "audioconvert", "!", "audioresample", "!", "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!",
              "rtppcmupay", "!", "rb.send_rtp_sink_0", "rb.send_rtp_src_0", "!", "udpsink", "host=127.0.0.1",
              "port=" + std::to_string(senderRtp.port), "rb.send_rtcp_src_0", "!", "udpsink", "host=127.0.0.1",
              "port=" + std::to_string(senderRtcp.port), "sync=false", "async=false"}));

    Seen seen;
    KelUint16 seq = kFirstSeq;
    KelUint32 ts = 90000;
    int sent = 0;
    bool byeAsked = false;
    bool gapChosen = false;
    int quiet = 0;  // loop turns since the last burst
    pollfd fds[3] = {{receiverRtcp.fd, POLLIN, 0}, {senderRtp.fd, POLLIN, 0}, {senderRtcp.fd, POLLIN, 0}};
    // Progress decides when to stop; the limit only ends a run whose peer never answers.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        const bool receiverDone = seen.nackForGap && seen.pli && seen.rrWithLsr && seen.receiverSdes;
        const bool senderDone = seen.senderSr && seen.senderSdes && seen.senderRtp > 0;
        if (receiverDone && senderDone && !byeAsked) {
            sender.Interrupt();  // end of stream: the sender says BYE
            byeAsked = true;
        }
        if (receiverDone && seen.senderBye) {
            break;
        }
        // Our stream runs until the receiving peer has asked for the gap and
        // for a key frame. It keeps asking for the key frame, and that early
        // feedback holds back its regular report, so the stream then pauses;
        // the report (echoing our SR, with a block for our stream) follows.
        // Should it come when our stream has been quiet too long to be
        // reported on, a short burst makes our stream current again.
        const bool asked = seen.nackForGap && seen.pli;
        const bool pastGap = gapChosen && !Before(seq, seen.gapSeq + 20);
        int burst = 0;
        if (!asked || !pastGap) {
            burst = 1;
        } else if (!seen.rrWithLsr && ++quiet > 100) {
            quiet = 0;
            burst = 5;
        }
        for (int i = 0; i < burst; ++i) {
            if (sent % 25 == 0 || burst > 1) {
                const Bytes sr = OurSrCompound(t.Get(), ts, static_cast<KelUint32>(sent), false);
                ours.SendTo(peerRtcp, sr.data(), sr.size());
            }
            if (!gapChosen || seq != seen.gapSeq) {
                const Bytes rtp = OurRtp(t.Get(), seq, ts, false);
                ours.SendTo(peerRtp, rtp.data(), rtp.size());
            }
            ++seq;
            ts += 3000;
            ++sent;
        }
        if (poll(fds, 3, 20) <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            ReadRtcp(Receive(receiverRtcp.fd), false, &seen, t.Get());
            if (!gapChosen) {
                // The peer is up and reporting: the gap comes a few packets later.
                gapChosen = true;
                seen.gapSeq = static_cast<KelUint16>(seq + 10);
            }
        }
        if (fds[1].revents & POLLIN) {
            const Bytes rtp = Receive(senderRtp.fd);
            KelRtpHeader h;
            KelRtpHeaderConstruct(&h, t.Get());
            KelDataBuffer packet = MakeBuffer(rtp, t.Get()), payload;
            KelDataBufferConstruct(&payload, 0, t.Get());
            if (KelRtpHeaderFromBuf(&h, &packet, &payload) && KelRtpHeaderGetPayloadType(&h) == 0 &&
                KelDataBufferGetLength(&payload) > 0) {
                ++seen.senderRtp;
            }
            KelDataBufferDestruct(&payload);
            KelDataBufferDestruct(&packet);
            KelRtpHeaderDestruct(&h);
        }
        if (fds[2].revents & POLLIN) {
            ReadRtcp(Receive(senderRtcp.fd), true, &seen, t.Get());
        }
    }
    // Our own BYE in a compound packet, then both peers end.
    const Bytes bye = OurSrCompound(t.Get(), ts, static_cast<KelUint32>(sent), true);
    ours.SendTo(peerRtcp, bye.data(), bye.size());
    receiver.Interrupt();
    sender.Interrupt();
    receiver.Stop();
    sender.Stop();

    EXPECT_EQ(0, seen.malformed);
    EXPECT_TRUE(seen.nackForGap) << "no generic NACK for sequence number " << seen.gapSeq;
    EXPECT_TRUE(seen.pli) << "no PLI";
    EXPECT_TRUE(seen.rrWithLsr) << "no RR echoing our SR's NTP time";
    EXPECT_GT(seen.rrExtendedSeq, KelUint32{kFirstSeq});
    EXPECT_TRUE(seen.receiverSdes);
    EXPECT_TRUE(seen.senderSr);
    EXPECT_TRUE(seen.senderSdes);
    EXPECT_TRUE(seen.senderBye);
    EXPECT_GT(seen.senderRtp, 0);
    EXPECT_NE(0u, seen.senderSsrc);
}

}  // namespace
