// RTCP statistics against GStreamer's rtpbin, in a gst-launch-1.0 process of
// its own on loopback: our session and one rtpbin session exchange RTP and
// RTCP both ways, each stream with a known loss pattern (every tenth
// sequence number never sent), timestamps alternately 10 ms early (a known
// jitter) and a sequence number wrap. What rtpbin reports of our stream and
// what we report of its stream must both match what was actually sent:
// cumulative and fractional loss, the extended highest sequence number,
// jitter, the echoed SR time with its delay, and the SR packet and octet
// counts. Plain, and with SRTP and SRTCP (srtpdec in front of rtpbin, srtpenc
// behind it), where our RTCP cannot be read on its way and only rtpbin's
// view of our stream and our round trip from its echoes are checked.
//
// Runs in real time (rtpbin reports every few seconds); our session's RTCP
// timers run on the test thread, so what it has sent when a report leaves is
// known exactly. Its RTCP goes through a relay socket of the test, which
// notes each datagram before passing it on.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Rtp/KelRtpSession.h"
#include "Kel/Testing/KelTestBytes.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestUdp.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/Tests/SrtpTestRig.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/Tests/SrtpTestSupport.h"

namespace {

using Bytes = std::vector<KelUint8>;
using Clock = std::chrono::steady_clock;

constexpr KelUint32 kOurSsrc = 0x1234;      // 4660: named in the peer's pipeline
constexpr KelUint32 kTheirSsrc = 0x5678;
constexpr KelUint32 kClockRate = 90000;
constexpr KelUint32 kTicksPerPacket = 1800;  // 20 ms
constexpr KelUint32 kEarlyTicks = 900;       // every other packet's timestamp 10 ms early
constexpr KelUint16 kFirstSeq = 65300;       // both streams wrap after 236 packets
constexpr size_t kPayload = 100;

double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Every tenth sequence number is never sent.
bool Skipped(KelUint32 index) { return index % 10 == 5; }

KelUint32 TimestampOf(KelUint32 index) {
    return 0x40000000u + index * kTicksPerPacket + (index % 2 ? 0 : kEarlyTicks);
}

// A packet sent or seen to arrive: when, its timestamp and its index from
// kFirstSeq.
struct Sent {
    double at;
    KelUint32 timestamp;
    KelUint32 index;
};

KelUint32 SkippedBetween(KelUint32 first, KelUint32 last) {
    KelUint32 n = 0;
    for (KelUint32 i = first; i <= last; ++i) {
        n += Skipped(i);
    }
    return n;
}

// The interarrival jitter of RFC 3550 section 6.4.1 over the packets with
// indices first to last, at the times given (send times: as a receiver with no
// delivery delay variation would find it), in timestamp units.
double ExpectedJitter(const std::vector<Sent> &sent, KelUint32 first, KelUint32 last) {
    double jitter = 0;
    const Sent *previous = nullptr;
    for (const Sent &p : sent) {
        if (p.index < first || p.index > last) {
            continue;
        }
        if (previous != nullptr) {
            const double d =
                (p.at - previous->at) * kClockRate - static_cast<KelInt32>(p.timestamp - previous->timestamp);
            jitter += (std::fabs(d) - jitter) / 16;
        }
        previous = &p;
    }
    return jitter;
}

struct Report {
    double at;  // arrival (theirs) or relay (ours) time
    bool sr;
    KelUint32 ssrc;
    KelUint64 ntp;
    KelUint32 packets;
    KelUint32 octets;
    std::vector<KelRtcpReportBlock> blocks;
    size_t sentBefore;  // ours: RTP packets our session had sent when it left
};

// Reads the SR and RR of one compound datagram; false when malformed.
bool ParseReports(const Bytes &d, double at, size_t sentBefore, std::vector<Report> *out) {
    auto u32 = [&](size_t o) {
        return static_cast<KelUint32>(d[o]) << 24 | static_cast<KelUint32>(d[o + 1]) << 16 |
               static_cast<KelUint32>(d[o + 2]) << 8 | d[o + 3];
    };
    for (size_t off = 0; off + 4 <= d.size();) {
        const size_t length = (static_cast<size_t>(d[off + 2]) << 8 | d[off + 3]) * 4 + 4;
        const KelUint8 type = d[off + 1];
        const size_t count = d[off] & 31;
        if (off + length > d.size()) {
            return false;
        }
        if (type == 200 || type == 201) {
            const size_t first = off + (type == 200 ? 28 : 8);
            if (first + 24 * count > off + length) {
                return false;
            }
            Report r = {at, type == 200, u32(off + 4), 0, 0, 0, {}, sentBefore};
            if (r.sr) {
                r.ntp = static_cast<KelUint64>(u32(off + 8)) << 32 | u32(off + 12);
                r.packets = u32(off + 20);
                r.octets = u32(off + 24);
            }
            for (size_t i = 0; i < count; ++i) {
                const size_t b = first + 24 * i;
                r.blocks.push_back({u32(b), d[b + 4], u32(b + 4) & 0xFFFFFF, u32(b + 8), u32(b + 12), u32(b + 16),
                                    u32(b + 20)});
            }
            out->push_back(r);
        }
        off += length;
    }
    return true;
}

// What our session's callbacks saw, from the socket/timer loop thread.
struct Seen {
    std::mutex mutex;
    size_t theirRtp = 0;
    std::vector<Sent> theirRtpArrivals;  // index from kFirstSeq
    std::vector<Report> theirReports;
};

void OnRtp(KelRtpSession *s, KelRtpHeader *h, KelDataBuffer *, KelBool, const KelTransportPacketInfo *) {
    auto *seen = static_cast<Seen *>(KelRtpSessionGetUserData(s));
    std::lock_guard<std::mutex> lock(seen->mutex);
    if (h->sourceId == kTheirSsrc) {
        ++seen->theirRtp;
        seen->theirRtpArrivals.push_back(
            {Now(), h->timestamp, static_cast<KelUint16>(h->sequenceNumber - kFirstSeq)});
    }
}

void OnRtcp(KelRtpSession *s, KelRtcpSubpacket *p) {
    auto *seen = static_cast<Seen *>(KelRtpSessionGetUserData(s));
    if (p->unk.type != KEL_RTCP_SR && p->unk.type != KEL_RTCP_RR) {
        return;
    }
    const bool sr = p->unk.type == KEL_RTCP_SR;
    Report r = {Now(), sr, sr ? p->sr.source : p->rr.source, sr ? p->sr.ntpTimestamp : 0,
                sr ? p->sr.senderPacketCount : 0, sr ? p->sr.senderOctetCount : 0, {}, 0};
    KelVector_KelRtcpReportBlock *v = sr ? &p->sr.reportBlocks : &p->rr.reportBlocks;
    for (KelSizeT i = 0; i < KelVectorSize(v); ++i) {
        r.blocks.push_back(*KelVectorAt(v, i));
    }
    std::lock_guard<std::mutex> lock(seen->mutex);
    r.sentBefore = seen->theirRtp;  // their RTP seen here so far
    seen->theirReports.push_back(r);
}

Bytes Rtp(KelUint32 ssrc, KelUint16 seq, KelUint32 timestamp) {
    Bytes p = {0x80, 96, static_cast<KelUint8>(seq >> 8), static_cast<KelUint8>(seq)};
    for (KelUint32 v : {timestamp, ssrc}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            p.push_back(static_cast<KelUint8>(v >> shift));
        }
    }
    p.resize(p.size() + kPayload, 0x5A);
    return p;
}

// The blocks about ssrc in reports from reporter, in order, with the report.
std::vector<std::pair<const Report *, KelRtcpReportBlock>> BlocksAbout(const std::vector<Report> &reports,
                                                                        KelUint32 reporter, KelUint32 ssrc) {
    std::vector<std::pair<const Report *, KelRtcpReportBlock>> out;
    for (const Report &r : reports) {
        for (const KelRtcpReportBlock &b : r.blocks) {
            if (r.ssrc == reporter && b.source == ssrc) {
                out.push_back({&r, b});
            }
        }
    }
    return out;
}

// The SR of ssrc whose NTP middle bits a block echoes, or null.
const Report *EchoedSr(const std::vector<Report> &reports, KelUint32 ssrc, KelUint32 lastSrTime) {
    for (const Report &r : reports) {
        if (r.sr && r.ssrc == ssrc && static_cast<KelUint32>(r.ntp >> 16) == lastSrTime) {
            return &r;
        }
    }
    return nullptr;
}

// Checks one direction's blocks against what the sender did: loss, the
// extended sequence number, fraction, jitter and the echoed SR. The receiver's
// stream starts at the packet of index base; its cumulative loss is that many
// fewer than the packets skipped (see the caller). The jitter is recomputed
// from timing (when packets were sent or, better, seen to arrive) and must
// lie within the band.
struct JitterBand {
    double low;   // at least low × the recomputed jitter - slack
    double high;  // at most high × the recomputed jitter + slack
    double slack;
};

void CheckBlocks(const char *direction, const std::vector<std::pair<const Report *, KelRtcpReportBlock>> &blocks,
                 const std::vector<Report> &senderReports, KelUint32 sender, const std::vector<Sent> &sent,
                 const std::vector<Sent> &timing, JitterBand band, KelUint32 base, KelUint32 fewerLost,
                 size_t *echoes) {
    SCOPED_TRACE(direction);
    const KelUint32 baseSeq = static_cast<KelUint16>(kFirstSeq + base);  // in cycle 0 of the receiver's count
    const KelRtcpReportBlock *previous = nullptr;
    for (const auto &[report, b] : blocks) {
        SCOPED_TRACE("block with extended sequence number " + std::to_string(b.extendedSequenceNumber));
        ASSERT_GE(b.extendedSequenceNumber, baseSeq);
        const KelUint32 last = b.extendedSequenceNumber - baseSeq + base;
        ASSERT_LE(last, sent.back().index) << "beyond what was sent";
        EXPECT_FALSE(Skipped(last)) << "the highest number received was never sent";
        EXPECT_EQ(SkippedBetween(base, last) - fewerLost, b.packetsLost);
        if (previous != nullptr && b.extendedSequenceNumber > previous->extendedSequenceNumber) {
            const KelUint32 expected = b.extendedSequenceNumber - previous->extendedSequenceNumber;
            const KelUint32 lost = b.packetsLost - previous->packetsLost;
            EXPECT_EQ((lost << 8) / expected, b.lossFraction) << lost << " of " << expected;
        }
        const double want = ExpectedJitter(timing, base, last);
        EXPECT_GE(b.jitter, want * band.low - band.slack) << "jitter in timestamp units, recomputed " << want;
        EXPECT_LE(b.jitter, want * band.high + band.slack) << "jitter in timestamp units, recomputed " << want;
        if (b.lastSrTime != 0) {
            if (!senderReports.empty()) {  // empty: the sender's reports were not readable
                const Report *sr = EchoedSr(senderReports, sender, b.lastSrTime);
                ASSERT_NE(nullptr, sr) << "echoes an SR never sent";
                const double held = report->at - sr->at;  // from the SR's passage here to the block's
                EXPECT_NEAR(held, b.delaySinceLastSr / 65536.0, 0.1) << "delay since the last SR, s";
            }
            ++*echoes;
        } else {
            EXPECT_EQ(0u, b.delaySinceLastSr);
        }
        previous = &b;
    }
}

struct Protection {
    const char *name;
    bool srtp;
};

class RtpbinStatistics : public ::testing::TestWithParam<Protection> {};

TEST_P(RtpbinStatistics, BothSidesReportWhatTheOtherSent) {
    const bool srtp = GetParam().srtp;
    const std::string gst = KelTestFindProgram("gst-launch-1.0");
    if (gst.empty()) {
        GTEST_SKIP() << "gst-launch-1.0 not found (apt-get install gstreamer1.0-tools gstreamer1.0-plugins-good)";
    }
    SrtpTestRig rig("rtpbin statistics test", KEL_PROFILE_AVPF);  // its timers: our RTCP, run by this thread
    ASSERT_TRUE(rig.ok);
    KelAllocator *a = rig.a;
    const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes salt = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33};
    if (srtp) {
        SrtpTestAddProtection(&rig.connection, 128, 80, 80, key, salt, a);
    }

    keltest::LoopbackUdp relay;   // our RTCP passes here
    keltest::LoopbackUdp feeder;  // sends the stream rtpbin sends on
    const KelUint16 peerRtp = static_cast<KelUint16>(keltest::FreeLoopbackPort(SOCK_DGRAM));
    const KelUint16 peerRtcp = static_cast<KelUint16>(keltest::FreeLoopbackPort(SOCK_DGRAM));
    const KelUint16 peerFeed = static_cast<KelUint16>(keltest::FreeLoopbackPort(SOCK_DGRAM));

    KelVector_KelTransportAddress local, rtpTo, rtcpTo;
    rig.Addresses(false, "127.0.0.1:0", &local);
    rig.Addresses(false, "127.0.0.1:" + std::to_string(peerRtp), &rtpTo);
    rig.Addresses(false, "127.0.0.1:" + std::to_string(relay.port), &rtcpTo);
    Seen seen;
    KelRtpSession s;
    // AVPF with a 1 s minimum interval: regular reports every 0.5 to 1.5 s.
    ASSERT_NE(nullptr, KelRtpSessionConstructFull(&s, KEL_RTCP_SESSION_AVPF, 1, OnRtp, OnRtcp, nullptr, nullptr, nullptr,
                                                  &rig.timers, 1000000000LL, kClockRate, &rig.factory.base, 64000,
                                                  &local, &local, nullptr, &rig.connection, nullptr, &seen, a));
    KelRtcpSessionSetLocalMemberSdesItem(&s.rtcp, kOurSsrc, KEL_RTCP_SDES_CNAME, "kel@127.0.0.1");
    KelRtcpSessionSetLocalReceiver(&s.rtcp, kOurSsrc);
    ASSERT_TRUE(KelRtpSessionSetDestinations(&s, &rtpTo, &rtcpTo, &rig.connection, nullptr));
    KelTransportAddress ours;
    KelRtpSessionGetActiveRtpReceiveAddress(&s, &ours);
    const KelUint16 ourRtp = KelTransportAddressGetAddress(&ours)->port;
    KelTransportAddressDestruct(&ours);
    KelRtpSessionGetActiveRtcpReceiveAddress(&s, &ours);
    const KelUint16 ourRtcp = KelTransportAddressGetAddress(&ours)->port;
    KelTransportAddressDestruct(&ours);

    const std::string media = "media=video,clock-rate=90000,encoding-name=VP8,payload=96";
    const std::string caps = "caps=application/x-rtp," + media;
    const auto port = [](KelUint16 p) { return "port=" + std::to_string(p); };
    Bytes keyAndSalt = key;
    keyAndSalt.insert(keyAndSalt.end(), salt.begin(), salt.end());
    const std::string policy = "srtp-key=(buffer)" + keltest::Hex(keyAndSalt) +
                               ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80,"
                               "srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80";
    const std::string encoder = "key=" + keltest::Hex(keyAndSalt);
    std::vector<std::string> args = {"-q", "rtpbin", "name=rb"};
    const auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
    // Receives our stream and our RTCP.
    if (srtp) {
        add({"srtpdec", "name=dec", "udpsrc", "address=127.0.0.1", port(peerRtp),
             "caps=application/x-srtp,ssrc=(uint)" + std::to_string(kOurSsrc) + "," + media + "," + policy, "!",
             "dec.rtp_sink", "dec.rtp_src", "!", "rb.recv_rtp_sink_0", "udpsrc", "address=127.0.0.1", port(peerRtcp),
             "caps=application/x-srtcp,ssrc=(uint)" + std::to_string(kOurSsrc) + "," + policy, "!", "dec.rtcp_sink",
             "dec.rtcp_src", "!", "rb.recv_rtcp_sink_0"});
    } else {
        add({"udpsrc", "address=127.0.0.1", port(peerRtp), caps, "!", "rb.recv_rtp_sink_0", "udpsrc",
             "address=127.0.0.1", port(peerRtcp), "caps=application/x-rtcp", "!", "rb.recv_rtcp_sink_0"});
    }
    add({"rb.recv_rtp_src_0_" + std::to_string(kOurSsrc) + "_96", "!", "fakesink", "sync=false", "async=false"});
    // Sends the fed stream and its RTCP to our session.
    add({"udpsrc", "address=127.0.0.1", port(peerFeed), caps, "!", "rb.send_rtp_sink_0"});
    if (srtp) {
        add({"srtpenc", "name=enc", encoder, "rtp-cipher=aes-128-icm", "rtp-auth=hmac-sha1-80",
             "rtcp-cipher=aes-128-icm", "rtcp-auth=hmac-sha1-80", "rb.send_rtp_src_0", "!", "enc.rtp_sink_0",
             "enc.rtp_src_0", "!", "udpsink", "host=127.0.0.1", port(ourRtp), "sync=false", "async=false",
             "rb.send_rtcp_src_0", "!", "enc.rtcp_sink_0", "enc.rtcp_src_0", "!", "udpsink", "host=127.0.0.1",
             port(ourRtcp), "sync=false", "async=false"});
    } else {
        add({"rb.send_rtp_src_0", "!", "udpsink", "host=127.0.0.1", port(ourRtp), "sync=false", "async=false",
             "rb.send_rtcp_src_0", "!", "udpsink", "host=127.0.0.1", port(ourRtcp), "sync=false", "async=false"});
    }
    keltest::Peer peer;
    ASSERT_TRUE(peer.Start(gst, args));

    std::vector<Sent> ourSent, theirSent;
    std::vector<Report> ourReports;  // plain only: SRTCP is not readable on its way
    size_t ourRtcpSent = 0;
    KelUint32 ourIndex = 0, theirIndex = 0;
    auto theirBlocksAboutUs = [&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return BlocksAbout(seen.theirReports, kTheirSsrc, kOurSsrc).size();
    };
    // rtpbin's first report can leave before our first SR reached it (a
    // loaded machine): the exchange goes on until one of its blocks echoes it.
    auto theyEchoedUs = [&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        for (const auto &block : BlocksAbout(seen.theirReports, kTheirSsrc, kOurSsrc)) {
            if (block.second.lastSrTime != 0) {
                return true;
            }
        }
        return false;
    };
    // Two of rtpbin's reports (5 s apart) give a loss fraction to check; with
    // SRTP, where only its view is checked, one does.
    const size_t theirNeeded = srtp ? 1 : 2, oursNeeded = srtp ? 1 : 6;
    const auto end = Clock::now() + std::chrono::seconds(40);
    while (Clock::now() < end &&
           (theirBlocksAboutUs() < theirNeeded || !theyEchoedUs() || ourRtcpSent < oursNeeded)) {
        const auto stepEnd = Clock::now() + std::chrono::milliseconds(20);
        if (!Skipped(theirIndex)) {
            feeder.SendTo(peerFeed, Rtp(kTheirSsrc, static_cast<KelUint16>(kFirstSeq + theirIndex),
                                        TimestampOf(theirIndex)));
            theirSent.push_back({Now(), TimestampOf(theirIndex), theirIndex});
        }
        ++theirIndex;
        bool peerUp;
        {
            std::lock_guard<std::mutex> lock(seen.mutex);
            peerUp = seen.theirRtp > 0;  // every socket of its pipeline is bound
        }
        if (peerUp) {
            if (!Skipped(ourIndex)) {
                KelRtpHeader h;
                KelRtpHeaderConstruct(&h, a);
                h.sourceId = kOurSsrc;
                h.sequenceNumber = static_cast<KelUint16>(kFirstSeq + ourIndex);
                h.timestamp = TimestampOf(ourIndex);
                h.payloadType = 96;
                const Bytes payload(kPayload, 0xA5);
                const KelTime wallClock = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count();
                ourSent.push_back({Now(), h.timestamp, ourIndex});
                EXPECT_TRUE(KelRtpSessionSendRtp(&s, &h, payload.data(), payload.size(), wallClock));
                KelRtpHeaderDestruct(&h);
            }
            ++ourIndex;
        }
        KelTimerManagerExecute(&rig.timers, 0);
        const auto pass = [&](const Bytes &datagram) {
            ++ourRtcpSent;
            if (!srtp) {
                EXPECT_TRUE(ParseReports(datagram, Now(), ourSent.size(), &ourReports));
            }
            relay.SendTo(peerRtcp, datagram);
        };
        Bytes datagram;
        while (relay.Receive(&datagram, 0)) {
            pass(datagram);
        }
        while (Clock::now() < stepEnd) {
            if (relay.Receive(&datagram, 1)) {
                pass(datagram);
            }
        }
    }
    peer.Interrupt();
    peer.Stop();

    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        const auto theirs = BlocksAbout(seen.theirReports, kTheirSsrc, kOurSsrc);
        const auto ourBlocks = BlocksAbout(ourReports, kOurSsrc, kTheirSsrc);
        ASSERT_GE(theirs.size(), theirNeeded) << "rtpbin reported too little";
        ASSERT_GE(ourBlocks.size(), srtp ? 0u : 3u) << "we reported too little";
        size_t theirEchoes = 0, ourEchoes = 0;
        // rtpbin holds a new source on probation for two packets, counts the
        // first as received and takes the second as the base of its count:
        // it reports one loss fewer than were skipped.
        // Its arrival times are its own: against our send times, a loaded
        // machine's scheduling delays (tens of milliseconds for a packet now
        // and then) raise it, so the band is wide; it still tells a jitter in
        // the wrong unit, unscaled or unsmoothed.
        CheckBlocks("rtpbin about our stream", theirs, ourReports, kOurSsrc, ourSent, ourSent, {0.6, 2.0, 200}, 0, 1,
                    &theirEchoes);
        // rtpbin sent before its pipeline had bound every socket: the stream
        // as we know it starts with the first of its packets we received.
        // Our jitter is held to the arrival times our callback saw.
        ASSERT_FALSE(seen.theirRtpArrivals.empty());
        const KelUint32 base = seen.theirRtpArrivals.front().index;
        CheckBlocks("ours about rtpbin's stream", ourBlocks, seen.theirReports, kTheirSsrc, theirSent,
                    seen.theirRtpArrivals, {0.85, 1.15, 60}, base, 0, &ourEchoes);
        EXPECT_GE(theirEchoes, 1u) << "rtpbin never echoed our SR";
        EXPECT_GE(ourEchoes, srtp ? 0u : 1u) << "we never echoed rtpbin's SR";

        // Sender counts: ours exact (our RTCP is built on this thread), and
        // rtpbin's against the packets that reached us (in flight: a few).
        size_t ourSrs = 0, theirSrs = 0;
        for (const Report &r : ourReports) {
            if (r.sr && r.ssrc == kOurSsrc) {
                ++ourSrs;
                EXPECT_EQ(r.sentBefore, r.packets);
                EXPECT_EQ(r.sentBefore * kPayload, r.octets);
            }
        }
        for (const Report &r : seen.theirReports) {
            if (r.sr && r.ssrc == kTheirSsrc) {
                ++theirSrs;
                EXPECT_NEAR(static_cast<double>(r.sentBefore), r.packets, 3.0);
                EXPECT_EQ(r.packets * kPayload, r.octets);
            }
        }
        EXPECT_GE(ourSrs, srtp ? 0u : 3u);
        EXPECT_GE(theirSrs, theirNeeded);
    }
    const KelTime rtt = KelRtpSessionGetReceiverRoundTripTime(&s, kTheirSsrc);
    EXPECT_GE(rtt, 0);
    // Loopback takes microseconds; a loaded machine delays either process by
    // tens of milliseconds now and then (seen: 50 ms at load 28).
    EXPECT_LT(rtt, 250000000) << "round trip on loopback, from rtpbin's echo";

    KelRtpSessionDestruct(&s);
    KelVectorDestruct(&local);
    KelVectorDestruct(&rtpTo);
    KelVectorDestruct(&rtcpTo);
}

INSTANTIATE_TEST_SUITE_P(Protections, RtpbinStatistics,
                         ::testing::Values(Protection{"Plain", false}, Protection{"Aes128Sha80", true}),
                         [](const ::testing::TestParamInfo<Protection> &i) { return std::string(i.param.name); });

}  // namespace
