// ffmpeg's own Speex decoder (written apart from libspeex) reads our
// payloads, wrapped in an Ogg Speex file, and decodes them as libspeex does:
// to rounding in narrowband, within 10 dB SNR in the wider modes.
#include <gtest/gtest.h>

#include <speex/speex_header.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestAudioCodec.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestSpeex.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"

namespace {

// Ogg pages (RFC 3533) with one packet each.
class OggWriter {
  public:
    // Appends one page to bytes: the fixed 27-byte header, the lacing table, then the packet. The
    // segment count is a single byte, so a packet may have at most 255 lacing values, which is
    // 65024 bytes.
    void Page(const std::vector<uint8_t> &packet, uint64_t granule, uint8_t flags) {
        std::vector<uint8_t> page{'O', 'g', 'g', 'S', 0, flags};
        for (int i = 0; i < 8; ++i) {
            page.push_back(static_cast<uint8_t>(granule >> (8 * i)));
        }
        // These land at offsets 14, 18 and 22, least significant byte first. The final zero holds
        // the place of the checksum, which must be computed with its own field zero.
        for (uint32_t v : {serial_, sequence_++, 0u}) {
            for (int i = 0; i < 4; ++i) {
                page.push_back(static_cast<uint8_t>(v >> (8 * i)));
            }
        }
        // A lacing value below 255 ends the packet, so the remainder is written even when it is 0:
        // 600 bytes give 255, 255, 90, and 510 bytes give 255, 255, 0.
        std::vector<uint8_t> lacing(packet.size() / 255, 255);
        lacing.push_back(static_cast<uint8_t>(packet.size() % 255));
        page.push_back(static_cast<uint8_t>(lacing.size()));
        page.insert(page.end(), lacing.begin(), lacing.end());
        page.insert(page.end(), packet.begin(), packet.end());
        const uint32_t crc = Crc(page);
        for (int i = 0; i < 4; ++i) {
            // The checksum covers the whole page, so it can be filled in only after the body is in
            // place.
            page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
        bytes.insert(bytes.end(), page.begin(), page.end());
    }
    std::vector<uint8_t> bytes;

  private:
    // CRC-32 with polynomial 0x04C11DB7, no reflection, initial 0.
    static uint32_t Crc(const std::vector<uint8_t> &data) {
        uint32_t crc = 0;
        for (uint8_t b : data) {
            // Each byte enters at the top of the register and is shifted out to the left, most
            // significant bit first, as Ogg requires.
            crc ^= static_cast<uint32_t>(b) << 24;
            for (int k = 0; k < 8; ++k) {
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            }
        }
        return crc;
    }
    uint32_t serial_ = 0x4B454C31;
    // Goes up by one with each page; a gap would look to a reader like a lost page.
    uint32_t sequence_ = 0;
};

// Builds the whole file in memory in the order Ogg Speex demands: the Speex header, a comment
// packet, then the audio, each on a page of its own. The payloads go in unchanged, since they are
// bare Speex bit-streams.
std::vector<uint8_t> OggSpeex(const std::vector<std::vector<uint8_t>> &packets, unsigned rate, unsigned channels,
                              unsigned framesPerPacket) {
    SpeexHeader header;
    speex_init_header(&header, static_cast<int>(rate), static_cast<int>(channels), keltest::RawMode(rate));
    // A payload does not say how many frames it holds, so the header must tell the reader.
    header.frames_per_packet = static_cast<int>(framesPerPacket);
    int size = 0;
    char *bytes = speex_header_to_packet(&header, &size);
    OggWriter ogg;
    // Flag 2 marks the first page of the stream. Its granule is 0 because no audio has been
    // completed yet.
    ogg.Page(std::vector<uint8_t>(bytes, bytes + size), 0, 2);
    // The library allocated these bytes, and Page has already copied them.
    speex_header_free(bytes);
    const std::string vendor = "kel";
    // The vendor length is a 32-bit little-endian number; one byte and three zeros suffice for a
    // name shorter than 256 bytes. The four zeros added after the name are the count of user
    // comments.
    std::vector<uint8_t> comments{static_cast<uint8_t>(vendor.size()), 0, 0, 0};
    comments.insert(comments.end(), vendor.begin(), vendor.end());
    comments.insert(comments.end(), {0, 0, 0, 0});
    ogg.Page(comments, 0, 0);
    const uint64_t perPacket = static_cast<uint64_t>(header.frame_size) * framesPerPacket;
    for (size_t i = 0; i < packets.size(); ++i) {
        // The granule is the sample position per channel at the end of the packet. With two
        // wideband frames of 320 samples per packet it runs 640, 1280, 1920. Flag 4 marks the last
        // page.
        ogg.Page(packets[i], perPacket * (i + 1), i + 1 == packets.size() ? 4 : 0);
    }
    return ogg.bytes;
}

TEST(SpeexFfmpegPeer, FfmpegDecodesOurPayloadsAsWellAsLibspeex) {
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (ffmpeg.empty()) {
        // The skip comes before the module is initialized, so there is nothing to undo.
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    }
    ASSERT_TRUE(KelSpeexPlugInInitialize());
    KelTestAllocator alloc;
    KelSource source;
    KelSourceConstruct(&source, KEL_SOURCETYPE_AUDIO, 1, alloc.Get());
    struct Case {
        unsigned rate;
        unsigned channels;
        unsigned framesPerPacket;
        double minSnr;
    };
    const uint32_t seed = keltest::Seed(0xFF);
    // Mono only: ffmpeg's in-band stereo is a decoder of its own kind.
    for (const Case &c : {Case{8000, 1, 1, 60}, Case{16000, 1, 2, 10}, Case{32000, 1, 1, 10}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, "
                                        << keltest::SeedText(seed));
        KelMedia media;
        KelMediaConstruct(&media, 98, "SPEEX", alloc.Get());
        KelMediaSetClockRate(&media, c.rate);
        KelMediaSetNumberOfChannels(&media, c.channels);
        keltest::FakeSender sender;
        KelEncoder *e = KelEncoderCreate(KelSpeexEncoderPlugInGetPlugIn(), &source, &media, sender.Get(), nullptr,
                                         alloc.Get());
        ASSERT_NE(e, nullptr);
        // A Speex frame lasts 20 ms: 160 samples at 8000 Hz, 320 at 16000 and 640 at 32000. The 60
        // frames below make 30 packets in the wideband case, which puts two in each.
        const unsigned frameSize = c.rate / 50;
        const std::vector<int16_t> pcm = keltest::TestSpeech(frameSize * 60, c.rate, c.channels, seed);
        keltest::EncodeAll(e, pcm, c.rate, c.channels, frameSize * c.framesPerPacket, alloc.Get());
        KelEncoderRemoveReference(e);
        KelMediaDestruct(&media);
        std::vector<std::vector<uint8_t>> packets;
        for (const keltest::SentPacket &p : sender.packets) {
            packets.push_back(p.bytes);
        }
        // The reference: libspeex called directly on the same payloads, so the only difference
        // left is the decoder.
        const std::vector<int16_t> ours = keltest::RawSpeexDecode(packets, c.rate, c.channels);

        keltest::TempDir dir;
        const std::vector<uint8_t> ogg = OggSpeex(packets, c.rate, c.channels, c.framesPerPacket);
        keltest::WriteFile(dir.File("in.spx"), ogg.data(), ogg.size());
        // The codec option stands before the input and so selects the decoder. The name "speex" is
        // ffmpeg's own decoder; its libspeex wrapper is called "libspeex".
        ASSERT_EQ(keltest::RunProgram(ffmpeg, {"-v", "error", "-nostdin", "-c:a", "speex", "-i", dir.File("in.spx"),
                                               "-f", "s16le", "-ac", std::to_string(c.channels), dir.File("out.raw")}),
                  0);
        const std::vector<uint8_t> raw = keltest::ReadFile(dir.File("out.raw"));
        std::vector<int16_t> theirs(raw.size() / 2);
        // ffmpeg was asked for little-endian 16-bit samples, so a plain copy gives the right
        // values on a little-endian host.
        std::memcpy(theirs.data(), raw.data(), theirs.size() * 2);
        // ffmpeg may return up to a tenth fewer samples, 54 of the 60 frames being enough. The
        // length is checked first, so that a nearly empty decode cannot reach the SNR comparison;
        // any surplus at the end is cut off.
        ASSERT_GE(theirs.size(), ours.size() * 9 / 10);
        theirs.resize(std::min(theirs.size(), ours.size()));
        // The two decoders against each other, sample for sample: the
        // narrowband decoders agree to rounding; in the wider modes their
        // post-processing differs. (Against the
        // input, a CELP codec's waveform SNR depends on how its delay is
        // aligned, so the decoders are compared directly.)
        const double between = keltest::SnrDb(ours, theirs);
        std::printf("Speex %u Hz: ffmpeg's decode against libspeex's: %.2f dB\n", c.rate, between);
        EXPECT_GE(between, c.minSnr);
    }
    KelSourceDestruct(&source);
    KelSpeexPlugInUninitialize();
}

}  // namespace
