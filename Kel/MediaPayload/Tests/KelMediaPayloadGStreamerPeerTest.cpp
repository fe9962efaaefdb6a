// Header extensions, RED and RTX against GStreamer's own elements, which run
// in a helper process (GstPeer/KelGstPeer.cpp) fed through appsrc and read
// through appsink: the energy element against rtphdrextclientaudiolevel in
// rtpL16pay and rtpL16depay, RED against rtpredenc and rtpreddec across the
// 32-bit timestamp wrap, RTX against rtprtxsend and rtprtxreceive with an
// SSRC map and a payload-type map across the 16-bit sequence-number wrap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kel/MediaPayload/KelEnergyExtensionHeader.h"
#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelRedRtp.h"
#include "Kel/MediaPayload/KelRtpExtensionHeader.h"
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"
#include "Kel/MediaPayload/KelRtxPacket.h"
#include "Kel/MediaPayload/KelSessionSequenceExtensionHeader.h"
#include "Kel/MediaPayload/KelTfrcExtensionHeader.h"
#include "Kel/MediaPayload/Tests/KelMediaPayloadTestSupport.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestPeer.h"

namespace {

constexpr const char *kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

// What came out of the peer's appsink.
struct Output {
    bool hasLevel = false;
    int level = 0;
    bool voiceActivity = false;
    Bytes bytes;
};

void AppendBe32(Bytes *b, KelUint32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        b->push_back(static_cast<KelUint8>(v >> shift));
    }
}

// Commands for the helper, in its wire form.
struct Commands {
    Bytes wire;
    void Add(char kind, const Bytes &body) {
        wire.push_back(static_cast<KelUint8>(kind));
        AppendBe32(&wire, static_cast<KelUint32>(body.size()));
        wire.insert(wire.end(), body.begin(), body.end());
    }
    void Buffer(const Bytes &b) { Add('B', b); }
    void WithLevel(int level, bool vad, const Bytes &b) {
        Bytes body = {static_cast<KelUint8>(level), static_cast<KelUint8>(vad)};
        body.insert(body.end(), b.begin(), b.end());
        Add('L', body);
    }
    void Request(KelUint32 seq, KelUint32 ssrc) {
        Bytes body;
        AppendBe32(&body, seq);
        AppendBe32(&body, ssrc);
        Add('R', body);
    }
    void WaitFor(KelUint32 n) {
        Bytes body;
        AppendBe32(&body, n);
        Add('W', body);
    }
};

// Runs the helper on a pipeline: writes the commands while reading what comes
// out (so neither side can block the other), then waits for it by its pid.
// Progress decides: the helper itself gives up on a pipeline that stalls.
bool RunPeer(const std::string &pipeline, const std::vector<std::string> &extensions, const Commands &commands,
             std::vector<Output> *outputs) {
    // GStreamer keeps its registry for the life of the process: the helper's
    // leak report would only list GStreamer's own memory.
    keltest::PeerOptions options;
    options.pipeStdin = true;
    options.pipeStdout = true;
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    std::vector<std::string> args = {pipeline};
    args.insert(args.end(), extensions.begin(), extensions.end());
    keltest::Peer peer;
    if (!peer.Start(KEL_GST_PEER_PATH, args, options)) {
        return false;
    }
    signal(SIGPIPE, SIG_IGN);
    fcntl(peer.stdinFd, F_SETFL, O_NONBLOCK);
    Bytes received;
    size_t written = 0;
    if (commands.wire.empty()) {
        peer.CloseStdin();
    }
    // The helper gives up on a stalled pipeline by itself; should it hang
    // anyway, two minutes without a byte from it end it by its pid.
    int idleSeconds = 0;
    for (;;) {
        pollfd fds[2] = {{peer.stdoutFd, POLLIN, 0}, {peer.stdinFd, POLLOUT, 0}};
        const int ready = poll(fds, peer.stdinFd >= 0 ? 2 : 1, 1000);
        if (ready < 0) {
            continue;
        }
        if (ready == 0) {
            if (++idleSeconds == 120) {
                peer.Kill();
            }
            continue;
        }
        idleSeconds = 0;
        if (peer.stdinFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(peer.stdinFd, commands.wire.data() + written, commands.wire.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            }
            if (n < 0 || written == commands.wire.size()) {
                peer.CloseStdin();
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            KelUint8 chunk[4096];
            const ssize_t n = read(peer.stdoutFd, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            received.insert(received.end(), chunk, chunk + n);
        }
    }
    peer.CloseStdin();
    peer.CloseStdout();
    const bool exited = peer.Wait(std::chrono::seconds(60));
    for (size_t i = 0; i + 5 <= received.size();) {
        const KelUint32 n = (KelUint32{received[i + 1]} << 24) | (KelUint32{received[i + 2]} << 16) |
                            (KelUint32{received[i + 3]} << 8) | received[i + 4];
        if (received[i] != 'O' || n < 3 || i + 5 + n > received.size()) {
            return false;
        }
        const KelUint8 *p = received.data() + i + 5;
        outputs->push_back({p[0] != 0, p[1], p[2] != 0, Bytes(p + 3, p + n)});
        i += 5 + n;
    }
    return exited;
}

struct Rtp {
    KelUint8 pt;
    KelUint16 seq;
    KelUint32 ts;
    KelUint32 ssrc;
    bool marker;
    Bytes payload;
};

// The packet's bytes, with the element list (when given) as its extension.
Bytes Packet(const Rtp &r, KelAllocator *a, KelDataBuffer *extension = nullptr) {
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, a);
    KelRtpHeaderSetPayloadType(&h, r.pt);
    KelRtpHeaderSetSequenceNumber(&h, r.seq);
    KelRtpHeaderSetTimestamp(&h, r.ts);
    KelRtpHeaderSetSourceId(&h, r.ssrc);
    KelRtpHeaderSetMarker(&h, r.marker);
    if (extension != nullptr) {
        EXPECT_TRUE(KelRtpHeaderSetExtension(&h, kelRtpExtensionHeaderOneByteProfile, extension));
    }
    Bytes bytes(KelRtpHeaderGetEncodedLength(&h));
    KelRtpHeaderToBuf(&h, bytes.data());
    KelRtpHeaderDestruct(&h);
    bytes.insert(bytes.end(), r.payload.begin(), r.payload.end());
    return bytes;
}

// A received packet read with our RTP header reader.
struct Parsed {
    KelRtpHeader header;
    KelDataBuffer packet;
    KelDataBuffer payload;
    bool ok;
    Parsed(const Bytes &bytes, KelAllocator *a) {
        KelRtpHeaderConstruct(&header, a);
        packet = MakeBuffer(bytes, a);
        KelDataBufferConstruct(&payload, 0, a);
        ok = KelRtpHeaderFromBuf(&header, &packet, &payload);
    }
    ~Parsed() {
        KelDataBufferDestruct(&payload);
        KelDataBufferDestruct(&packet);
        KelRtpHeaderDestruct(&header);
    }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
};

const std::string kL16Raw = "audio/x-raw,format=S16BE,rate=8000,channels=1,layout=interleaved";
const std::string kL16Rtp = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=L16,channels=1,payload=96";

// GStreamer's audio-level writer in rtpL16pay, read by our parser with the
// energy element registered under the same id.
TEST(KelMediaPayloadGStreamerPeer, EnergyElementReadsRtpHdrExtClientAudioLevel) {
    KelTestAllocator t;
    struct Level {
        int level;
        bool vad;
    };
    const std::vector<Level> levels = {{0, true}, {30, true}, {30, false}, {100, false}, {127, true}, {1, false}};
    Commands c;
    for (const Level &l : levels) {
        c.WithLevel(l.level, l.vad, Bytes(320, 0));
    }
    std::vector<Output> out;
    ASSERT_TRUE(RunPeer("appsrc name=in caps=\"" + kL16Raw + "\" ! rtpL16pay name=pay pt=96 ! appsink name=out",
                        {std::string("pay:8:") + kAudioLevelUri}, c, &out));
    ASSERT_EQ(levels.size(), out.size());
    KelRtpExtensionHeaderParser parser;
    KelRtpExtensionHeaderParserConstruct(&parser);
    KelRtpExtensionHeaderParserSetCallbackForId(&parser, 8, KelEnergyExtensionHeaderParse, nullptr);
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        Parsed p(out[i].bytes, t.Get());
        ASSERT_TRUE(p.ok);
        KelUint16 profile = 0;
        KelDataBuffer list;
        KelDataBufferConstruct(&list, 0, t.Get());
        ASSERT_TRUE(KelRtpHeaderGetExtension(&p.header, &profile, &list));
        EXPECT_EQ(kelRtpExtensionHeaderOneByteProfile, profile);
        ScopedPayload payload(t.Get());
        EXPECT_TRUE(KelRtpExtensionHeaderParserParseExtension(&parser, &list, &payload.p));
        EXPECT_EQ((Bytes{static_cast<KelUint8>(levels[i].level), static_cast<KelUint8>(levels[i].vad)}),
                  payload.Get(kelMediaFormatKeyEnergy))
            << Hex(BufferBytes(list));
        KelDataBufferDestruct(&list);
    }
}

// Our element list as the media connection sends it on audio (energy, TFRC,
// session sequence), read by GStreamer's audio-level reader in rtpL16depay,
// which must also step over the two elements it does not know.
TEST(KelMediaPayloadGStreamerPeer, RtpHdrExtClientAudioLevelReadsOurEnergyElement) {
    KelTestAllocator t;
    struct Level {
        KelInt8 energy;
        bool speech;
    };
    const std::vector<Level> levels = {{0, true}, {-30, true}, {-30, false}, {-100, false}, {-127, true}, {-1, false}};
    Commands c;
    for (size_t i = 0; i < levels.size(); ++i) {
        KelRtpExtensionHeader list;
        ASSERT_TRUE(KelRtpExtensionHeaderConstruct(&list, 0, t.Get()));
        KelEnergyExtensionHeader energy;
        KelTfrcExtensionHeader tfrc;
        KelSessionSequenceExtensionHeader ssq;
        ASSERT_TRUE(KelEnergyExtensionHeaderConstruct(&energy, levels[i].energy, levels[i].speech));
        ASSERT_TRUE(KelTfrcExtensionHeaderConstruct(&tfrc, 20000, static_cast<KelUint32>(1000 * i)));
        ASSERT_TRUE(KelSessionSequenceExtensionHeaderConstruct(&ssq, static_cast<KelUint32>(i)));
        ASSERT_TRUE(KelEnergyExtensionHeaderAppendToRtpExtensionHeader(&energy, &list, 8));
        ASSERT_TRUE(KelTfrcExtensionHeaderAppendToRtpExtensionHeader(&tfrc, &list, 6));
        ASSERT_TRUE(KelSessionSequenceExtensionHeaderAppendToRtpExtensionHeader(&ssq, &list, 7));
        const Rtp r = {96, static_cast<KelUint16>(100 + i), static_cast<KelUint32>(160 * i), 0x0A0B0C0D, i == 0,
                       Bytes(320, static_cast<KelUint8>(i))};
        c.Buffer(Packet(r, t.Get(), KelRtpExtensionHeaderGetBuffer(&list)));
        KelRtpExtensionHeaderDestruct(&list);
    }
    std::vector<Output> out;
    ASSERT_TRUE(RunPeer("appsrc name=in caps=\"" + kL16Rtp + "\" ! rtpL16depay name=depay ! appsink name=out",
                        {std::string("depay:8:") + kAudioLevelUri}, c, &out));
    ASSERT_EQ(levels.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(out[i].hasLevel);
        EXPECT_EQ(-levels[i].energy, out[i].level);
        EXPECT_EQ(levels[i].speech, out[i].voiceActivity);
        EXPECT_EQ(Bytes(320, static_cast<KelUint8>(i)), out[i].bytes);
    }
}

constexpr KelUint32 kAudioSsrc = 0x01020304;
constexpr KelUint32 kWrapStart = 0xFFFFFEC0;  // the third packet's timestamp wraps to 0

Rtp AudioPacket(int i) {
    Bytes payload(20 + i, static_cast<KelUint8>(0x10 * (i + 1)));
    return {0, static_cast<KelUint16>(65534 + i), static_cast<KelUint32>(kWrapStart + 160u * i), kAudioSsrc, false,
            payload};
}

// rtpredenc's RED packets (each repeating the packet before it) read with our decoder.
TEST(KelMediaPayloadGStreamerPeer, RedDecodesRtpredencAcrossTheTimestampWrap) {
    KelTestAllocator t;
    constexpr int kPackets = 5;
    Commands c;
    for (int i = 0; i < kPackets; ++i) {
        c.Buffer(Packet(AudioPacket(i), t.Get()));
    }
    std::vector<Output> out;
    ASSERT_TRUE(RunPeer("appsrc name=in caps=\"application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,"
                        "payload=0\" ! rtpredenc pt=100 distance=1 allow-no-red-blocks=true ! appsink name=out",
                        {}, c, &out));
    ASSERT_EQ(static_cast<size_t>(kPackets), out.size());
    for (int i = 0; i < kPackets; ++i) {
        SCOPED_TRACE(i);
        const Rtp original = AudioPacket(i);
        Parsed p(out[i].bytes, t.Get());
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(100, KelRtpHeaderGetPayloadType(&p.header));
        EXPECT_EQ(original.ts, KelRtpHeaderGetTimestamp(&p.header));
        KelRedRtp red;
        KelRedRtpConstruct(&red, t.Get());
        ASSERT_TRUE(KelRedRtpDecodeFromBuf(&red, &p.payload)) << Hex(BufferBytes(p.payload));
        ASSERT_EQ(i == 0 ? 1u : 2u, KelRedRtpGetBlockCount(&red));
        const KelSizeT primary = KelRedRtpGetBlockCount(&red) - 1;
        EXPECT_EQ(0, KelRedRtpGetBlockPayloadType(&red, primary));
        EXPECT_EQ(original.payload, BufferBytes(*KelRedRtpGetBlockData(&red, primary)));
        if (i > 0) {
            // The redundant block's own timestamp, counted back across the wrap.
            const Rtp previous = AudioPacket(i - 1);
            const KelUint32 ts = KelRtpHeaderGetTimestamp(&p.header) - KelRedRtpGetBlockTimestamp(&red, 0);
            EXPECT_EQ(previous.ts, ts);
            EXPECT_EQ(160, KelRedRtpGetBlockTimestamp(&red, 0));
            EXPECT_EQ(previous.payload, BufferBytes(*KelRedRtpGetBlockDataByTimestamp(&red, 160)));
        }
        KelRedRtpDestruct(&red);
    }
}

// Our RED packets, two of them lost, rebuilt by rtpreddec from the redundant
// blocks of the packets that follow them; one loss lies on each side of the wrap.
TEST(KelMediaPayloadGStreamerPeer, RtpreddecRecoversFromOurRedAcrossTheTimestampWrap) {
    KelTestAllocator t;
    constexpr int kPackets = 6;
    const std::vector<int> lost = {1, 3};  // timestamps 0xFFFFFF60 and 0xA0
    Commands c;
    for (int i = 0; i < kPackets; ++i) {
        if (std::find(lost.begin(), lost.end(), i) != lost.end()) {
            continue;
        }
        KelRedRtp red;
        KelRedRtpConstruct(&red, t.Get());
        const Rtp original = AudioPacket(i);
        if (i > 0) {
            KelDataBuffer previous = MakeBuffer(AudioPacket(i - 1).payload, t.Get());
            ASSERT_TRUE(KelRedRtpAddBlock(&red, 0, 160, &previous));
            KelDataBufferDestruct(&previous);
        }
        KelDataBuffer data = MakeBuffer(original.payload, t.Get());
        ASSERT_TRUE(KelRedRtpAddBlock(&red, 0, 0, &data));
        KelDataBufferDestruct(&data);
        KelDataBuffer *encoded = KelRedRtpEncodeToBuf(&red, 2);
        ASSERT_NE(nullptr, encoded);
        Rtp packet = original;
        packet.pt = 100;
        packet.payload = BufferBytes(*encoded);
        c.Buffer(Packet(packet, t.Get()));
        KelRedRtpDestruct(&red);
    }
    std::vector<Output> out;
    ASSERT_TRUE(RunPeer("appsrc name=in caps=\"application/x-rtp,media=audio,clock-rate=8000,encoding-name=RED,"
                        "payload=100\" ! rtpreddec pt=100 ! appsink name=out",
                        {}, c, &out));
    ASSERT_EQ(static_cast<size_t>(kPackets), out.size());
    for (int i = 0; i < kPackets; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Hex(Packet(AudioPacket(i), t.Get())), Hex(out[i].bytes));
    }
}

constexpr KelUint32 kVideoSsrc = 0x11223344;
constexpr KelUint32 kRtxSsrc = 0x55667788;
const std::string kMaps = " payload-type-map=\"application/x-rtp-pt-map,96=(uint)97\" ssrc-map=\"application/x-rtp-ssrc-map," +
                          std::to_string(kVideoSsrc) + "=(uint)" + std::to_string(kRtxSsrc) + "\"";
const std::string kVideoCaps = "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96";

Rtp VideoPacket(int i) {
    Bytes payload(30 + 7 * i);
    for (size_t k = 0; k < payload.size(); ++k) {
        payload[k] = static_cast<KelUint8>(i * 31 + k);
    }
    return {96, static_cast<KelUint16>(65533 + i), static_cast<KelUint32>(90000 + 3000 * i), kVideoSsrc, i % 2 == 0,
            payload};
}

// rtprtxsend answers two retransmission requests (on each side of the
// sequence-number wrap) with RTX packets that our reader takes apart.
TEST(KelMediaPayloadGStreamerPeer, RtxReadsRtprtxsendAcrossTheSequenceWrap) {
    KelTestAllocator t;
    constexpr int kPackets = 6;
    const std::vector<int> requested = {2, 4};  // sequence numbers 65535 and 1
    Commands c;
    for (int i = 0; i < kPackets; ++i) {
        c.Buffer(Packet(VideoPacket(i), t.Get()));
    }
    c.WaitFor(kPackets);  // the packets are in its history before they are asked for
    for (int i : requested) {
        c.Request(VideoPacket(i).seq, kVideoSsrc);
    }
    std::vector<Output> out;
    ASSERT_TRUE(RunPeer("appsrc name=in caps=\"" + kVideoCaps + "\" ! rtprtxsend" + kMaps + " ! appsink name=out", {},
                        c, &out));
    ASSERT_EQ(static_cast<size_t>(kPackets) + requested.size(), out.size());
    KelUint16 rtxSeq = 0;
    for (size_t k = 0; k < requested.size(); ++k) {
        SCOPED_TRACE(k);
        const Rtp original = VideoPacket(requested[k]);
        Parsed p(out[kPackets + k].bytes, t.Get());
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(97, KelRtpHeaderGetPayloadType(&p.header));
        EXPECT_EQ(kRtxSsrc, KelRtpHeaderGetSourceId(&p.header));
        EXPECT_EQ(original.ts, KelRtpHeaderGetTimestamp(&p.header));
        if (k > 0) {
            EXPECT_EQ(static_cast<KelUint16>(rtxSeq + 1), KelRtpHeaderGetSequenceNumber(&p.header));  // a stream of its own
        }
        rtxSeq = KelRtpHeaderGetSequenceNumber(&p.header);
        KelRtxPacket rtx;
        ASSERT_TRUE(KelRtxPacketConstructFromPayload(&rtx, &p.payload));
        EXPECT_EQ(original.seq, KelRtxPacketGetOriginalSequenceNumber(&rtx));
        EXPECT_EQ(original.payload, BufferBytes(*KelRtxPacketGetOriginalPayload(&rtx)));
        KelRtxPacketDestruct(&rtx);
    }
}

// Our RTX packets for two lost packets, restored by rtprtxreceive to the
// original packets byte for byte.
TEST(KelMediaPayloadGStreamerPeer, RtprtxreceiveRestoresOurRtxPackets) {
    KelTestAllocator t;
    constexpr int kPackets = 6;
    const std::vector<int> lost = {2, 4};
    Commands c;
    for (int i = 0; i < kPackets; ++i) {
        if (std::find(lost.begin(), lost.end(), i) == lost.end()) {
            c.Buffer(Packet(VideoPacket(i), t.Get()));
        }
    }
    c.WaitFor(kPackets - lost.size());
    for (int i : lost) {
        c.Request(VideoPacket(i).seq, kVideoSsrc);
    }
    KelUint16 rtxSeq = 40000;
    for (int i : lost) {
        const Rtp original = VideoPacket(i);
        KelDataBuffer payload = MakeBuffer(original.payload, t.Get());
        KelRtxPacket rtx;
        KelRtxPacketConstruct(&rtx, original.seq, &payload);
        KelDataBuffer encoded;
        KelDataBufferConstruct(&encoded, 0, t.Get());
        ASSERT_TRUE(KelRtxPacketEncodePayload(&rtx, &encoded, t.Get()));
        Rtp packet = original;
        packet.pt = 97;
        packet.ssrc = kRtxSsrc;
        packet.seq = rtxSeq++;
        packet.payload = BufferBytes(encoded);
        c.Buffer(Packet(packet, t.Get()));
        KelDataBufferDestruct(&encoded);
        KelRtxPacketDestruct(&rtx);
        KelDataBufferDestruct(&payload);
    }
    std::vector<Output> out;
    ASSERT_TRUE(RunPeer("appsrc name=in caps=\"" + kVideoCaps + "\" ! rtprtxreceive" + kMaps + " ! appsink name=out",
                        {}, c, &out));
    ASSERT_EQ(static_cast<size_t>(kPackets), out.size());
    for (size_t k = 0; k < lost.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Hex(Packet(VideoPacket(lost[k]), t.Get())), Hex(out[kPackets - lost.size() + k].bytes));
    }
}

}  // namespace
