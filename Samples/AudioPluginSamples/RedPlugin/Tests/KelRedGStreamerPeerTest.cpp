// GStreamer as the far end over loopback UDP. Our RTP (PCMU, and RED around
// Speex with packets lost on the way) is decoded by gst-launch-1.0 pipelines
// (rtppcmudepay ! mulawdec; rtpreddec ! rtpspeexdepay ! speexdec) to the
// samples our own decoders give; GStreamer's rtpredenc output, with losses,
// decodes in our RED decoder to a continuous tone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Kel/Audio/G711/KelG711Decoder.h"
#include "Kel/Audio/G711/KelG711DecoderPlugIn.h"
#include "Kel/Audio/G711/KelG711EncoderPlugIn.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestAudioCodec.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestUdp.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"

namespace {

// A UDP socket bound to 127.0.0.1 on a port the system chooses.
using UdpSocket = keltest::LoopbackUdp;

// A port that was free a moment ago, for the peer's receiving socket.
uint16_t FreePort() { return static_cast<uint16_t>(keltest::FreeLoopbackPort(SOCK_DGRAM)); }

// True once someone else holds the port (our bind is refused).
bool PortTaken(uint16_t port) { return keltest::LoopbackUdpPortTaken(port); }

// gst-launch-1.0's arguments for a pipeline written as one line ('...'
// quotes a word with spaces); -e turns the interrupt that stops it into an
// end of stream, so what it wrote is complete.
std::vector<std::string> GstArgs(const std::string &pipeline) {
    std::vector<std::string> words{"-q", "-e"};
    std::string word;
    bool quoted = false;
    for (char ch : pipeline) {
        if (ch == '\'') {
            quoted = !quoted;
        } else if (ch == ' ' && !quoted) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += ch;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// Interrupts the peer and waits for its end of stream; kills it when it lingers.
void StopGst(keltest::Peer *peer) {
    peer->Interrupt();
    peer->ExitStatus(std::chrono::seconds(5));
}

long FileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

std::vector<uint8_t> RtpPacket(KelUint8 payloadType, KelUint16 sequence, KelUint32 timestamp,
                               const std::vector<uint8_t> &payload, KelAllocator *allocator) {
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, allocator);
    KelRtpHeaderSetPayloadType(&h, payloadType);
    KelRtpHeaderSetSequenceNumber(&h, sequence);
    KelRtpHeaderSetTimestamp(&h, timestamp);
    KelRtpHeaderSetSourceId(&h, 0x4B454C00);
    KelRtpHeaderSetMarker(&h, true);
    std::vector<uint8_t> out(KelRtpHeaderGetEncodedLength(&h));
    KelRtpHeaderToBuf(&h, out.data());
    KelRtpHeaderDestruct(&h);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<int16_t> Samples(const std::vector<uint8_t> &raw) {
    std::vector<int16_t> out(raw.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

class RedGStreamerPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        gst = KelTestFindProgram("gst-launch-1.0");
        if (gst.empty()) {
            GTEST_SKIP() << "gst-launch-1.0 is not installed (apt-get install gstreamer1.0-tools "
                            "gstreamer1.0-plugins-good gstreamer1.0-plugins-base)";
        }
        ASSERT_TRUE(KelRedPlugInInitialize());
        ASSERT_TRUE(KelSpeexPlugInInitialize());
        KelSourceConstruct(&source, KEL_SOURCETYPE_AUDIO, 5, alloc.Get());
        registry.Register("SPEEX", KelSpeexEncoderPlugInGetPlugIn(), KelSpeexDecoderPlugInGetPlugIn());
        registry.Register("PCMU", KelG711EncoderPlugInGetPlugIn(), KelG711DecoderPlugInGetPlugIn());
        registry.AddMedia(98, "SPEEX", 16000);
        registry.AddMedia(0, "PCMU", 8000);
        registry.AddMedia(100, "RED", 16000, 1, {98, 98});
        sender.registry = &registry;
        receiver.registry = &registry;
    }
    void TearDown() override {
        if (gst.empty()) {
            return;
        }
        KelSourceDestruct(&source);
        KelSpeexPlugInUninitialize();
        KelRedPlugInUninitialize();
    }
    // Runs pipeline (which reads RTP on the port named by {PORT} and writes
    // raw samples to {OUT}), sends the packets, and returns what it wrote
    // once expectedBytes arrived (or after ten seconds). The port was free a
    // moment before the peer binds it; a peer that ends on its own before we
    // stop it lost that race (its bind was refused: another test's socket
    // took the port) and runs again on a new port.
    std::vector<uint8_t> ThroughPeer(const std::string &pipeline, const std::vector<std::vector<uint8_t>> &datagrams,
                                     long expectedBytes) {
        std::vector<uint8_t> raw;
        bool endedEarly = true;
        for (int attempt = 0; attempt < 3 && endedEarly; ++attempt)
            raw = ThroughPeerOnce(pipeline, datagrams, expectedBytes, &endedEarly);
        EXPECT_FALSE(endedEarly) << "the peer ended before its run, three times: " << pipeline;
        return raw;
    }
    std::vector<uint8_t> ThroughPeerOnce(std::string pipeline, const std::vector<std::vector<uint8_t>> &datagrams,
                                         long expectedBytes, bool *endedEarly) {
        keltest::TempDir dir;
        const uint16_t port = FreePort();
        const std::string out = dir.File("out.raw");
        pipeline.replace(pipeline.find("{PORT}"), 6, std::to_string(port));
        pipeline.replace(pipeline.find("{OUT}"), 5, out);
        keltest::Peer peer;
        EXPECT_TRUE(peer.Start(gst, GstArgs(pipeline)));
        for (int i = 0; i < 1000 && !PortTaken(port) && !peer.Ended(); ++i) {
            usleep(10000);
        }
        UdpSocket socket;
        if (PortTaken(port) && !peer.Ended()) {
            for (const std::vector<uint8_t> &d : datagrams) {
                socket.SendTo(port, d);
                usleep(1000);  // keep the peer's socket buffer from overflowing
            }
            for (int i = 0; i < 1000 && FileSize(out) < expectedBytes && !peer.Ended(); ++i) {
                usleep(10000);
            }
        }
        *endedEarly = peer.Ended() && FileSize(out) < expectedBytes;
        if (!peer.Ended()) EXPECT_TRUE(PortTaken(port)) << "the peer did not open its port: " << pipeline;
        StopGst(&peer);
        return keltest::ReadFile(out);
    }

    std::string gst;
    KelTestAllocator alloc;
    KelSource source;
    keltest::CodecRegistry registry{alloc.Get()};
    keltest::FakeSender sender;
    keltest::FakeReceiver receiver;
};

TEST_F(RedGStreamerPeer, GStreamerDecodesOurPcmuToOurSamples) {
    KelEncoder *e = KelEncoderCreate(KelG711EncoderPlugInGetPlugIn(), &source, registry.MediaOf(0), sender.Get(),
                                     nullptr, alloc.Get());
    ASSERT_NE(e, nullptr);
    const std::vector<int16_t> pcm = keltest::TestSpeech(160 * 50, 8000, 1, keltest::Seed(8));
    keltest::EncodeAll(e, pcm, 8000, 1, 160, alloc.Get());
    KelEncoderRemoveReference(e);
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<uint8_t> sent;
    for (size_t n = 0; n < sender.packets.size(); ++n) {
        datagrams.push_back(RtpPacket(0, static_cast<KelUint16>(n), static_cast<KelUint32>(160 * n),
                                      sender.packets[n].bytes, alloc.Get()));
        sent.insert(sent.end(), sender.packets[n].bytes.begin(), sender.packets[n].bytes.end());
    }
    const std::vector<uint8_t> raw = ThroughPeer(
        "udpsrc port={PORT} caps='application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0' ! "
        "rtppcmudepay ! mulawdec ! audio/x-raw,format=S16LE ! filesink buffer-mode=unbuffered location={OUT}",
        datagrams, static_cast<long>(2 * sent.size()));
    KelG711Decoder d;
    ASSERT_NE(KelG711DecoderConstruct(&d, alloc.Get()), nullptr);
    KelDataBuffer *ours = KelG711DecoderMuLawDecode(&d, sent.data(), sent.size());
    const std::vector<int16_t> expected(reinterpret_cast<const int16_t *>(KelDataBufferGetDataConst(ours)),
                                        reinterpret_cast<const int16_t *>(KelDataBufferGetDataConst(ours)) + sent.size());
    EXPECT_EQ(Samples(raw), expected);
    KelG711DecoderDestruct(&d);
}

TEST_F(RedGStreamerPeer, GStreamerRecoversOurRedSpeexAcrossLosses) {
    KelEncoder *e = KelEncoderCreate(KelRedEncoderPlugInGetPlugIn(), &source, registry.MediaOf(100), sender.Get(),
                                     nullptr, alloc.Get());
    ASSERT_NE(e, nullptr);
    const std::vector<int16_t> pcm = keltest::TestSpeech(320 * 51, 16000, 1, keltest::Seed(16));
    keltest::EncodeAll(e, pcm, 16000, 1, 320, alloc.Get());
    KelEncoderRemoveReference(e);
    ASSERT_EQ(sender.packets.size(), 50u);

    // Our own decode of the whole stream is the reference.
    std::vector<keltest::DecodedFrame> frames;
    keltest::CollectFrames(&receiver, &frames);
    KelDecoder *d = KelDecoderCreate(KelRedDecoderPlugInGetPlugIn(), &source, registry.MediaOf(100),
                                     receiver.Get(), nullptr, alloc.Get());
    ASSERT_NE(d, nullptr);
    std::vector<std::vector<uint8_t>> datagrams;
    const std::vector<size_t> dropped{5, 9, 17, 30, 41};
    for (size_t n = 0; n < sender.packets.size(); ++n) {
        keltest::RtpInput in(100, static_cast<KelUint16>(n), static_cast<KelUint32>(320 * n), sender.packets[n].bytes,
                             alloc.Get());
        KelDecoderDecode(d, in.Header(), in.Payload());
        if (std::find(dropped.begin(), dropped.end(), n) == dropped.end()) {
            datagrams.push_back(RtpPacket(100, static_cast<KelUint16>(n), static_cast<KelUint32>(320 * n),
                                          sender.packets[n].bytes, alloc.Get()));
        }
    }
    KelDecoderRemoveReference(d);
    const std::vector<int16_t> ours = keltest::Concatenate(frames);
    const std::vector<uint8_t> raw = ThroughPeer(
        "udpsrc port={PORT} caps='application/x-rtp,media=audio,clock-rate=16000,encoding-name=SPEEX,payload=98' ! "
        "rtpreddec pt=100 ! rtpspeexdepay ! speexdec ! audio/x-raw,format=S16LE ! filesink buffer-mode=unbuffered location={OUT}",
        datagrams, static_cast<long>(2 * ours.size()));
    const std::vector<int16_t> theirs = Samples(raw);
    ASSERT_GE(theirs.size(), ours.size()) << "GStreamer gave " << theirs.size() << " samples";
    // GStreamer may also play the first packet's redundant frame: align on
    // the frame it starts with.
    double best = -1e9;
    for (size_t skip : {size_t{0}, size_t{320}}) {
        if (theirs.size() < skip + ours.size()) {
            continue;
        }
        std::vector<int16_t> aligned(theirs.begin() + static_cast<long>(skip),
                                     theirs.begin() + static_cast<long>(skip + ours.size()));
        best = std::max(best, keltest::SnrDb(ours, aligned));
    }
    std::printf("GStreamer RED/Speex decode against ours: %.2f dB\n", best);
    EXPECT_GE(best, 30.0);
}

// GStreamer's RED stream (rtpredenc) as the datagrams it sent.
std::vector<std::vector<uint8_t>> GstRedStream(const std::string &gst, int distance) {
    UdpSocket socket;
    keltest::Peer peer;
    const std::string pipeline =
        "audiotestsrc num-buffers=100 samplesperbuffer=320 wave=sine freq=440 volume=0.5 ! "
        "audio/x-raw,rate=16000,channels=1 ! speexenc ! rtpspeexpay pt=98 ! "
        "rtpredenc pt=100 distance=" +
        std::to_string(distance) + " allow-no-red-blocks=true ! udpsink host=127.0.0.1 port=" +
        std::to_string(socket.port);
    std::vector<std::vector<uint8_t>> datagrams;
    if (!peer.Start(gst, GstArgs(pipeline))) return datagrams;
    for (std::vector<uint8_t> d = socket.Receive(10000); !d.empty(); d = socket.Receive(300)) {
        datagrams.push_back(d);
    }
    StopGst(&peer);
    return datagrams;
}

// Feeds the RED datagrams but the dropped ones to a RED decoder; false when a
// datagram is refused.
bool FeedRed(KelDecoder *d, const std::vector<std::vector<uint8_t>> &datagrams, const std::vector<size_t> &dropped,
             KelAllocator *allocator) {
    bool ok = true;
    for (size_t n = 0; n < datagrams.size(); ++n) {
        if (std::find(dropped.begin(), dropped.end(), n) != dropped.end()) {
            continue;
        }
        KelRtpHeader h;
        KelRtpHeaderConstruct(&h, allocator);
        KelDataBuffer packet, payload;
        KelDataBufferConstruct(&packet, datagrams[n].size(), allocator);
        std::memcpy(KelDataBufferGetData(&packet), datagrams[n].data(), datagrams[n].size());
        KelDataBufferSetLength(&packet, datagrams[n].size());
        KelDataBufferConstruct(&payload, 0, allocator);
        if (KelRtpHeaderFromBuf(&h, &packet, &payload) && KelRtpHeaderGetPayloadType(&h) == 100) {
            keltest::RtpInput in(
                100, KelRtpHeaderGetSequenceNumber(&h), KelRtpHeaderGetTimestamp(&h),
                std::vector<uint8_t>(KelDataBufferGetDataConst(&payload),
                                     KelDataBufferGetDataConst(&payload) + KelDataBufferGetLength(&payload)),
                allocator);
            ok = KelDecoderDecode(d, in.Header(), in.Payload()) && ok;
        }
        KelDataBufferDestruct(&payload);
        KelDataBufferDestruct(&packet);
        KelRtpHeaderDestruct(&h);
    }
    return ok;
}

// GStreamer's RED at a redundancy distance of 2 (one copy, two frames back):
// the copy of each lost frame comes after the next frame's primary, so the
// frames after the loss wait for it and the inner decoder gets every frame
// in its place. The lossy stream decodes sample for sample as the whole
// stream does, each loss counted once and nothing concealed. Before the
// copies were put in their place they were given the next frame's sequence
// number and refused as out of order, and concealment stood in for them.
TEST_F(RedGStreamerPeer, LateCopiesOfGStreamersRedFillTheirPlaces) {
    // The whole stream is the reference: a capture that lost a datagram on
    // loopback (its sequence numbers not consecutive) is taken again.
    auto consecutive = [](const std::vector<std::vector<uint8_t>> &d) {
        for (size_t n = 1; n < d.size(); ++n)
            if (d[n].size() < 4 || d[n - 1].size() < 4 ||
                static_cast<uint16_t>((d[n][2] << 8 | d[n][3]) - (d[n - 1][2] << 8 | d[n - 1][3])) != 1)
                return false;
        return true;
    };
    std::vector<std::vector<uint8_t>> datagrams = GstRedStream(gst, 2);
    for (int attempt = 1; attempt < 3 && !consecutive(datagrams); ++attempt) datagrams = GstRedStream(gst, 2);
    ASSERT_TRUE(consecutive(datagrams));
    ASSERT_GE(datagrams.size(), 90u);
    auto decode = [&](const std::vector<size_t> &dropped, keltest::FakeReceiver *rx, size_t *redundant) {
        keltest::LogCapture log("info@KelRedDecoderPlugIn");
        rx->registry = &registry;
        std::vector<keltest::DecodedFrame> frames;
        keltest::CollectFrames(rx, &frames);
        KelDecoder *d = KelDecoderCreate(KelRedDecoderPlugInGetPlugIn(), &source, registry.MediaOf(100), rx->Get(),
                                         nullptr, alloc.Get());
        EXPECT_NE(d, nullptr);
        if (d == nullptr) return std::vector<int16_t>{};
        EXPECT_TRUE(FeedRed(d, datagrams, dropped, alloc.Get()));
        KelDecoderRemoveReference(d);
        *redundant = log.Find("source 7 Redundant Frame found").size();
        return keltest::Concatenate(frames);
    };
    keltest::FakeReceiver all, lossy;
    size_t redundantAll = 0, redundantLossy = 0;
    const std::vector<int16_t> whole = decode({}, &all, &redundantAll);
    const std::vector<int16_t> recovered = decode({7, 21, 33}, &lossy, &redundantLossy);
    EXPECT_EQ(whole.size(), 320u * datagrams.size());
    EXPECT_EQ(redundantAll, 0u);
    EXPECT_EQ(all.lost, 0u);
    EXPECT_EQ(redundantLossy, 3u);
    EXPECT_EQ(lossy.lost, 3u);
    EXPECT_EQ(lossy.concealed, 0u);
    ASSERT_EQ(recovered.size(), whole.size());
    size_t differing = 0;
    for (size_t i = 0; i < whole.size(); ++i) differing += whole[i] != recovered[i];
    EXPECT_EQ(differing, 0u) << "of " << whole.size() << " samples";
}

// With a redundancy distance of 2 the copy of a lost frame comes after the
// next frame's primary: it is still decoded, and the frames put in time order
// are whole.
TEST_F(RedGStreamerPeer, OurDecoderRecoversGStreamersRedAcrossLosses) {
    for (const int distance : {1, 2}) {
        SCOPED_TRACE(distance);
        keltest::LogCapture log("info@KelRedDecoderPlugIn");
        UdpSocket socket;
        keltest::Peer peer;
        const std::string pipeline =
            "audiotestsrc num-buffers=100 samplesperbuffer=320 wave=sine freq=440 volume=0.5 ! "
            "audio/x-raw,rate=16000,channels=1 ! speexenc ! rtpspeexpay pt=98 ! "
            "rtpredenc pt=100 distance=" +
            std::to_string(distance) +
            " allow-no-red-blocks=true ! udpsink host=127.0.0.1 port=" + std::to_string(socket.port);
        ASSERT_TRUE(peer.Start(gst, GstArgs(pipeline)));
        std::vector<std::vector<uint8_t>> datagrams;
        for (std::vector<uint8_t> d = socket.Receive(10000); !d.empty(); d = socket.Receive(300)) {
            datagrams.push_back(d);
        }
        StopGst(&peer);
        ASSERT_GE(datagrams.size(), 90u);

        std::vector<keltest::DecodedFrame> frames;
        keltest::CollectFrames(&receiver, &frames);
        KelDecoder *d = KelDecoderCreate(KelRedDecoderPlugInGetPlugIn(), &source, registry.MediaOf(100), receiver.Get(),
                                         nullptr, alloc.Get());
        ASSERT_NE(d, nullptr);
        size_t fed = 0;
        for (size_t n = 0; n < datagrams.size(); ++n) {
            if (n % 7 == 3) {
                continue;  // lost on the way; the next packet carries it again
            }
            KelRtpHeader h;
            KelRtpHeaderConstruct(&h, alloc.Get());
            KelDataBuffer packet, payload;
            KelDataBufferConstruct(&packet, datagrams[n].size(), alloc.Get());
            std::memcpy(KelDataBufferGetData(&packet), datagrams[n].data(), datagrams[n].size());
            KelDataBufferSetLength(&packet, datagrams[n].size());
            KelDataBufferConstruct(&payload, 0, alloc.Get());
            ASSERT_TRUE(KelRtpHeaderFromBuf(&h, &packet, &payload));
            keltest::RtpInput in(
                KelRtpHeaderGetPayloadType(&h), KelRtpHeaderGetSequenceNumber(&h), KelRtpHeaderGetTimestamp(&h),
                std::vector<uint8_t>(KelDataBufferGetDataConst(&payload),
                                     KelDataBufferGetDataConst(&payload) + KelDataBufferGetLength(&payload)),
                alloc.Get());
            if (KelRtpHeaderGetPayloadType(&h) == 100) {
                EXPECT_TRUE(KelDecoderDecode(d, in.Header(), in.Payload())) << n;
                ++fed;
            }
            KelDataBufferDestruct(&payload);
            KelDataBufferDestruct(&packet);
            KelRtpHeaderDestruct(&h);
        }
        KelDecoderRemoveReference(d);
        ASSERT_GT(fed, 0u);
        // Every frame arrived once, 20 ms apart, the lost ones from redundancy
        // (GStreamer's payloader stamps its first packet apart from the rest).
        ASSERT_GE(frames.size(), datagrams.size() - 1);
        std::stable_sort(
            frames.begin(), frames.end(),
            [](const keltest::DecodedFrame &a, const keltest::DecodedFrame &b) { return a.elapsed < b.elapsed; });
        for (size_t i = 2; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].elapsed - frames[i - 1].elapsed, 20'000'000) << i;
        }
        EXPECT_GE(log.Find("source 7 Redundant Frame found").size(), datagrams.size() / 7 - 1);
        // The tone is there: about 880 zero crossings a second.
        const std::vector<int16_t> all = keltest::Concatenate(frames);
        size_t crossings = 0;
        for (size_t i = 3200; i + 1 < all.size(); ++i) {
            crossings += (all[i] < 0) != (all[i + 1] < 0);
        }
        const double perSecond = crossings * 16000.0 / static_cast<double>(all.size() - 3200);
        EXPECT_NEAR(perSecond, 880.0, 40.0);
    }
}

}  // namespace
