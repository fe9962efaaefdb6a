// Interop with GStreamer's own H.264 RTP elements, run as gst-launch-1.0
// processes started and stopped by pid. An x264enc stream (made by a first
// process) goes through rtph264pay (MTU 1,200; aggregate-mode zero-latency
// and none) over loopback UDP into our depacketiser, and through our
// packetiser into rtph264depay (read from an RFC 4571 framed file through
// rtpstreamdepay, so the end of the stream is known). Both ways the NAL units
// must equal the source byte for byte and the access units the markers
// delimit must agree. ffmpeg is the second check: our packets over loopback
// UDP to the port an SDP names, written by ffmpeg as an Annex B stream that
// must hold the source's units.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Video/H264/Payload/KelH264Depacketizer.h"
#include "Kel/Video/H264/Payload/KelH264Packetizer.h"
#include "Kel/Video/H264/Payload/Tests/KelH264PayloadTestSupport.h"

extern char **environ;

namespace {

using namespace kelh264payloadtest;

using keltest::Peer;

// A private folder, removed with what is in it.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/kel_h264_payload_XXXXXX";
        path = mkdtemp(name) != nullptr ? name : "";
    }
    ~TempDir() {
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") {
                    unlink((path + "/" + n).c_str());
                }
            }
            closedir(d);
        }
        rmdir(path.c_str());
    }
};

std::vector<std::string> Files(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::string(e->d_name).rfind(prefix, 0) == 0) {
                out.push_back(dir + "/" + e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Our RTP packets (12-byte headers, payload type 96) for the access units,
// sequence numbers and timestamps from the values given.
std::vector<Bytes> OurRtpPackets(const std::vector<std::vector<Bytes>> &aus, bool aggregate, KelUint16 seq,
                                 KelUint32 ts) {
    KelTestAllocator ta;
    SentPackets sent;
    KelH264Packetizer p;
    EXPECT_NE(KelH264PacketizerConstruct(&p, 1200 - 12, aggregate, SentPackets::Send, &sent, ta.Get()), nullptr);
    std::vector<Bytes> out;
    for (const std::vector<Bytes> &au : aus) {
        KelVector_KelDataBuffer units;
        KelVectorConstructDefault(&units, ta.Get());
        for (const Bytes &nal : au) {
            KelDataBuffer b = MakeBuffer(nal, ta.Get());
            KelVectorPushBack(&units, &b);
            KelDataBufferDestruct(&b);
        }
        sent.packets.clear();
        EXPECT_TRUE(KelH264PacketizerSendAccessUnit(&p, &units));
        KelVectorDestruct(&units);
        for (const Packet &pk : sent.packets) {
            Bytes rtp = {0x80, static_cast<KelUint8>((pk.marker ? 0x80 : 0) | 96), static_cast<KelUint8>(seq >> 8),
                         static_cast<KelUint8>(seq), static_cast<KelUint8>(ts >> 24), static_cast<KelUint8>(ts >> 16),
                         static_cast<KelUint8>(ts >> 8), static_cast<KelUint8>(ts), 0x11, 0x22, 0x33, 0x44};
            rtp.insert(rtp.end(), pk.payload.begin(), pk.payload.end());
            out.push_back(rtp);
            ++seq;
        }
        ts += 3000;
    }
    KelH264PacketizerDestruct(&p);
    return out;
}

class KelH264PayloadGStreamer : public testing::Test {
  protected:
    void SetUp() override {
        gst = KelTestFindProgram("gst-launch-1.0");
        if (gst.empty()) {
            GTEST_SKIP() << "gst-launch-1.0 not found (apt-get install gstreamer1.0-tools gstreamer1.0-plugins-good "
                            "gstreamer1.0-plugins-ugly)";
        }
        ASSERT_FALSE(dir.path.empty());
        // 30 pictures, an IDR every 15, two slices each, access unit
        // delimiters (rtph264pay adds them where they are missing); intra
        // pictures are larger than one packet, so they travel as fragments.
        Peer make;
        ASSERT_TRUE(make.Start(gst, {"-q", "videotestsrc", "num-buffers=30", "pattern=ball", "!",
                                     "video/x-raw,width=640,height=360,framerate=30/1", "!", "x264enc", "aud=true",
                                     "key-int-max=15", "speed-preset=ultrafast", "tune=zerolatency", "threads=1",
                                     "option-string=slices=2", "!", "video/x-h264,stream-format=byte-stream", "!",
                                     "filesink", "location=" + dir.path + "/src.264"}));
        if (!make.Wait()) {
            GTEST_SKIP() << "x264enc did not run (apt-get install gstreamer1.0-plugins-ugly)";
        }
        source = ReadFile(dir.path + "/src.264");
        ASSERT_FALSE(source.empty());
        aus = AccessUnits(SplitAnnexB(source));
        ASSERT_EQ(aus.size(), 30u);
    }

    std::string gst;
    TempDir dir;
    Bytes source;
    std::vector<std::vector<Bytes>> aus;
};

TEST_F(KelH264PayloadGStreamer, Rtph264payPacketsComeBackAsTheSourceUnits) {
    for (const char *mode : {"zero-latency", "none"}) {
        SCOPED_TRACE(mode);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        const int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        Peer pay;
        // The peer paces itself (1 ms a packet) so the loopback buffer never overflows.
        ASSERT_TRUE(pay.Start(gst, {"-q", "filesrc", "location=" + dir.path + "/src.264", "!", "h264parse", "!",
                                    "video/x-h264,stream-format=byte-stream,alignment=au", "!", "rtph264pay", "mtu=1200",
                                    std::string("aggregate-mode=") + mode, "config-interval=0", "pt=96", "!",
                                    "identity", "sleep-time=1000", "!", "udpsink", "host=127.0.0.1",
                                    "port=" + std::to_string(ntohs(a.sin_port)), "sync=false"}));
        KelTestAllocator ta;
        ReceivedUnits got;
        KelH264Depacketizer d;
        ASSERT_NE(KelH264DepacketizerConstruct(&d, ReceivedUnits::Deliver, &got, ta.Get()), nullptr);
        size_t largest = 0;
        bool ended = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Once the peer has ended, every datagram it sent is already queued.
            if (poll(&p, 1, ended ? 0 : 50) <= 0) {
                if (ended) {
                    break;
                }
                ended = pay.Ended();
                continue;
            }
            KelUint8 datagram[2048];
            const ssize_t got_n = recv(fd, datagram, sizeof datagram, 0);
            if (got_n < 12) {
                continue;
            }
            const Bytes packet(datagram, datagram + got_n);
            const size_t header = 12 + 4 * (packet[0] & 0x0F);
            largest = std::max(largest, packet.size());
            KelDataBuffer payload = MakeBuffer(Bytes(packet.begin() + static_cast<long>(header), packet.end()), ta.Get());
            const KelUint16 seq = static_cast<KelUint16>(packet[2] << 8 | packet[3]);
            const KelUint32 ts = static_cast<KelUint32>(packet[4]) << 24 | packet[5] << 16 | packet[6] << 8 | packet[7];
            EXPECT_TRUE(KelH264DepacketizerPushPacket(&d, seq, ts, (packet[1] & 0x80) != 0, &payload));
            KelDataBufferDestruct(&payload);
        }
        close(fd);
        EXPECT_TRUE(pay.Wait());
        KelH264DepacketizerFlush(&d);
        EXPECT_EQ(KelH264DepacketizerGetStats(&d)->abandonedUnits, 0u);
        KelH264DepacketizerDestruct(&d);
        EXPECT_LE(largest, 1200u);
        ASSERT_EQ(got.units.size(), aus.size());
        for (size_t i = 0; i < aus.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(got.units[i].whole);
            EXPECT_TRUE(got.units[i].marker) << "rtph264pay marks the last packet of each access unit";
            EXPECT_EQ(got.units[i].nals, aus[i]);
        }
    }
}

TEST_F(KelH264PayloadGStreamer, OurPacketsDepayloadToTheSourceAccessUnits) {
    for (const bool aggregate : {true, false}) {
        SCOPED_TRACE(aggregate ? "aggregating" : "single units");
        // RTP packets, each behind its RFC 4571 length; sequence numbers and timestamps across their wraps.
        Bytes framed;
        for (const Bytes &rtp : OurRtpPackets(aus, aggregate, 65500, 0xFFFFFFFFu - 3 * 3000)) {
            framed.push_back(static_cast<KelUint8>(rtp.size() >> 8));
            framed.push_back(static_cast<KelUint8>(rtp.size()));
            framed.insert(framed.end(), rtp.begin(), rtp.end());
        }
        const std::string in = dir.path + (aggregate ? "/ours_a.rtps" : "/ours_s.rtps");
        const std::string prefix = aggregate ? "au_a_" : "au_s_";
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(framed.data()),
                                                  static_cast<std::streamsize>(framed.size()));
        Peer depay;
        ASSERT_TRUE(depay.Start(gst, {"-q", "filesrc", "location=" + in, "!",
                                      "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264,"
                                      "payload=96",
                                      "!", "rtpstreamdepay", "!", "rtph264depay", "!",
                                      "video/x-h264,stream-format=byte-stream,alignment=au", "!", "multifilesink",
                                      "location=" + dir.path + "/" + prefix + "%05d.264"}));
        ASSERT_TRUE(depay.Wait());
        const std::vector<std::string> files = Files(dir.path, prefix);
        ASSERT_EQ(files.size(), aus.size()) << "one buffer per access unit, as our markers delimit them";
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(SplitAnnexB(ReadFile(files[i])), aus[i]);
        }
    }
}

// True once some socket is bound to the UDP port (as /proc/net/udp lists it).
bool UdpPortBound(uint16_t port) {
    std::ifstream in("/proc/net/udp");
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(hex) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(KelH264PayloadGStreamer, FfmpegWritesOurPacketsBackAsTheSource) {
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (ffmpeg.empty()) {
        GTEST_SKIP() << "ffmpeg not found (apt-get install ffmpeg)";
    }
    // An even port that was free a moment ago (ffmpeg takes the next one for RTCP).
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    getsockname(probe, reinterpret_cast<sockaddr *>(&a), &n);
    close(probe);
    const uint16_t port = static_cast<uint16_t>(ntohs(a.sin_port) & ~1u);
    const std::string sdp = dir.path + "/ours.sdp";
    std::ofstream(sdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=ours\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       << "m=video " << port << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                       << "a=fmtp:96 packetization-mode=1\r\n";
    Peer reader;
    // It ends by itself a second after the last packet.
    ASSERT_TRUE(reader.Start(ffmpeg, {"-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp",
                                      "-reorder_queue_size", "0", "-listen_timeout", "1", "-i", sdp, "-c", "copy",
                                      "-f", "h264", "-y", dir.path + "/ffmpeg.264"}));
    for (int i = 0; i < 1000 && !UdpPortBound(port) && !reader.Ended(); ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(UdpPortBound(port)) << "ffmpeg did not open port " << port;

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    a.sin_port = htons(port);
    for (const Bytes &rtp : OurRtpPackets(aus, true, 65530, 0xFFFFFFFFu - 3000)) {
        sendto(fd, rtp.data(), rtp.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    close(fd);
    ASSERT_TRUE(reader.Wait());
    EXPECT_EQ(SplitAnnexB(ReadFile(dir.path + "/ffmpeg.264")), SplitAnnexB(source));
}

}  // namespace
