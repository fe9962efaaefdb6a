// The Speex plug-ins beside libspeex called directly with the same settings:
// the payloads and the decoded samples must be identical. Then the encoder's
// refusals and bit rate, and the decoder's sequence handling, loss counting
// and concealment (timestamps count samples per channel, stereo included).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestAudioCodec.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"
#include "Kel/Testing/KelTestSpeex.h"

namespace {

// Each test holds its own reference on the module. The log categories must exist before a plug-in
// is created, so the module starts first and stops last, with the source living in between.
class SpeexPlugIn : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelSpeexPlugInInitialize());
        KelSourceConstruct(&source, KEL_SOURCETYPE_AUDIO, 42, alloc.Get());
    }
    void TearDown() override {
        KelSourceDestruct(&source);
        KelSpeexPlugInUninitialize();
    }
    // Media of the given rate and channels, payload type 98.
    struct Media {
        // The destructor releases the media at the end of its scope, so a test that builds one per
        // loop pass needs no clean-up call for it.
        KelMedia m;
        Media(unsigned rate, unsigned channels, KelAllocator *a) {
            KelMediaConstruct(&m, 98, "SPEEX", a);
            KelMediaSetClockRate(&m, rate);
            KelMediaSetNumberOfChannels(&m, channels);
        }
        ~Media() { KelMediaDestruct(&m); }
    };
    // Returns null when creation fails; otherwise the caller owns one reference and must remove
    // it. The sender has to outlive the encoder, which delivers its packets there.
    KelEncoder *NewEncoder(const Media &media, keltest::FakeSender *sender) {
        return KelEncoderCreate(KelSpeexEncoderPlugInGetPlugIn(), &source, &media.m, sender->Get(), nullptr,
                                alloc.Get());
    }
    KelDecoder *NewDecoder(const Media &media, keltest::FakeReceiver *receiver) {
        return KelDecoderCreate(KelSpeexDecoderPlugInGetPlugIn(), &source, &media.m, receiver->Get(), nullptr,
                                alloc.Get());
    }
    KelTestAllocator alloc;
    KelSource source;
};

struct CodecCase {
    unsigned rate;
    unsigned channels;
    unsigned framesPerPacket;
};

// Stereo runs in all three modes, and two-frame packets run once in mono and once in stereo.
const CodecCase codecCases[] = {
    {8000, 1, 1}, {16000, 1, 1}, {32000, 1, 1}, {16000, 1, 2}, {16000, 2, 1}, {32000, 2, 2}, {8000, 2, 1},
};

// Checks the two directions separately: the plug-in's payloads against those of libspeex, then the
// plug-in's decode of the libspeex payloads against a direct decode.
TEST_F(SpeexPlugIn, PayloadsAndDecodedSamplesEqualRawLibspeex) {
    const uint32_t seed = keltest::Seed(0x5EE5);
    for (const CodecCase &c : codecCases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.framesPerPacket
                                        << " frames a packet, " << keltest::SeedText(seed));
        Media media(c.rate, c.channels, alloc.Get());
        // 20 ms of samples per channel, so the 30 frames make 30 packets, or 15 with two frames in
        // each.
        const unsigned frameSize = c.rate / 50;
        const std::vector<int16_t> pcm = keltest::TestSpeech(frameSize * 30, c.rate, c.channels, seed);
        const std::vector<int16_t> original = pcm;

        keltest::FakeSender sender;
        KelEncoder *e = NewEncoder(media, &sender);
        ASSERT_NE(e, nullptr);
        std::vector<bool> accepted;
        keltest::EncodeAll(e, pcm, c.rate, c.channels, frameSize * c.framesPerPacket, alloc.Get(), &accepted);
        KelEncoderRemoveReference(e);
        const auto expected = keltest::RawSpeexEncode(pcm, c.rate, c.channels, c.framesPerPacket);
        ASSERT_EQ(sender.packets.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(sender.packets[i].bytes, expected[i]) << "packet " << i;
            // The increment counts samples per channel, so stereo does not double it: 320 for a
            // 16000 Hz packet of one frame in mono or stereo, 1280 for two frames at 32000 Hz.
            EXPECT_EQ(sender.packets[i].metaData.timestampIncrement, frameSize * c.framesPerPacket);
            EXPECT_TRUE(sender.packets[i].metaData.marker);
        }
        // The stereo fold works on a scratch copy: the caller's samples are untouched.
        EXPECT_EQ(pcm, original);

        keltest::FakeReceiver receiver;
        std::vector<keltest::DecodedFrame> frames;
        keltest::CollectFrames(&receiver, &frames);
        KelDecoder *d = NewDecoder(media, &receiver);
        ASSERT_NE(d, nullptr);
        for (size_t i = 0; i < expected.size(); ++i) {
            // The decoder gets the payloads of the direct encode, not those the plug-in sent.
            // Sequence and timestamp advance without a gap: with two wideband frames per packet,
            // the second packet has sequence 101 and timestamp 5640.
            keltest::RtpInput in(98, static_cast<KelUint16>(100 + i),
                                 static_cast<KelUint32>(5000 + i * frameSize * c.framesPerPacket), expected[i],
                                 alloc.Get());
            EXPECT_TRUE(KelDecoderDecode(d, in.Header(), in.Payload()));
        }
        KelDecoderRemoveReference(d);
        EXPECT_EQ(keltest::Concatenate(frames), keltest::RawSpeexDecode(expected, c.rate, c.channels));
        // A packet of two Speex frames is delivered as two separate frames, not as one long one.
        ASSERT_EQ(frames.size(), expected.size() * c.framesPerPacket);
        for (size_t i = 0; i < frames.size(); ++i) {
            // One frame per Speex frame, frameSize samples per channel apart.
            EXPECT_EQ(frames[i].elapsed, static_cast<KelTime>(i) * 20'000'000);
            EXPECT_EQ(frames[i].channels, c.channels);
            EXPECT_EQ(frames[i].codec, "SPEEX");
        }
        EXPECT_EQ(receiver.lost, 0u);
    }
}

// One mono 16000 Hz encoder gets four bad frames in turn. Each must return false, log exactly one
// error and send nothing.
TEST_F(SpeexPlugIn, EncoderRefusesFramesThatDoNotFit) {
    keltest::LogCapture log("error@KelSpeexEncoderPlugIn");
    Media media(16000, 1, alloc.Get());
    keltest::FakeSender sender;
    KelEncoder *e = NewEncoder(media, &sender);
    ASSERT_NE(e, nullptr);
    struct Case {
        unsigned rate;
        unsigned channels;
        size_t perChannel;
        const char *error;
    };
    const Case cases[] = {
        {8000, 1, 320, "Pcm Sample Rate of 8000 was sent to 16000 encoder"},
        {16000, 1, 319, "Pcm Frame size  319 is smaller then 320 that is allowed by Speex"},
        {16000, 2, 320, "Number of Audio Channels 2 does not match 1 that is configured by Speex"},
        // 40 frames in one packet: beyond the 1280-byte packet.
        {16000, 1, 320 * 40, "Speex packet of N bytes exceeds 1280 bytes, not sent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        // Drops the previous case's error, so that the count of one below belongs to this case.
        log.Clear();
        const std::vector<int16_t> pcm = keltest::TestSpeech(c.perChannel, c.rate, c.channels, 3);
        keltest::PcmInput in(pcm.data(), pcm.size(), c.rate, c.channels, 0, alloc.Get());
        EXPECT_FALSE(KelEncoderEncode(e, in.Frame()));
        const std::vector<std::string> errors = log.Messages("ERROR");
        ASSERT_EQ(errors.size(), 1u);
        // The packet size depends on the signal; the rest of the line does not.
        EXPECT_EQ(errors[0].substr(0, 10), std::string(c.error).substr(0, 10));
        // The sender is shared by all the cases, so a packet let through by an earlier one would
        // show here too.
        EXPECT_TRUE(sender.packets.empty());
    }
    KelEncoderRemoveReference(e);
}

TEST_F(SpeexPlugIn, NominalBitRateAddsPacketOverheadToTheLibrarysRate) {
    Media media(16000, 1, alloc.Get());
    keltest::FakeSender sender;
    KelEncoder *e = NewEncoder(media, &sender);
    ASSERT_NE(e, nullptr);
    // Before the first packet there is no measured rate, so a fixed starting value is reported.
    EXPECT_EQ(KelEncoderGetNominalBitRate(e), 15000u);
    const std::vector<int16_t> pcm = keltest::TestSpeech(320, 16000, 1, 9);
    keltest::PcmInput in(pcm.data(), pcm.size(), 16000, 1, 0, alloc.Get());
    ASSERT_TRUE(KelEncoderEncode(e, in.Frame()));
    // Wideband quality 5 codes 16.8 kbit/s; 50 packets a second of 488 bits.
    EXPECT_EQ(KelEncoderGetNominalBitRate(e), 50u * 488u + 16800u);
    KelUint32 lo = 0, hi = 0;
    KelEncoderGetBitRateRange(e, &lo, &hi);
    // The encoder offers no span to choose from: minimum, maximum and preferred rate all equal the
    // nominal rate.
    EXPECT_EQ(lo, KelEncoderGetNominalBitRate(e));
    EXPECT_EQ(hi, lo);
    EXPECT_EQ(KelEncoderGetPreferredBitRate(e), lo);
    KelEncoderRemoveReference(e);
}

// The call engine asks for the bit rate on its own thread while the audio
// thread encodes: every answer is the rate before the first packet or the
// one after it.
TEST_F(SpeexPlugIn, BitRateReadWhileAnotherThreadEncodes) {
    Media media(16000, 1, alloc.Get());
    keltest::FakeSender sender;
    KelEncoder *e = NewEncoder(media, &sender);
    ASSERT_NE(e, nullptr);
    // 40 packets of one frame each. The signal must count as speech throughout, since a packet
    // without speech would publish a rate of 0 and fail the check in the loop.
    const std::vector<int16_t> pcm = keltest::TestSpeech(320 * 40, 16000, 1, 9);
    std::atomic<bool> done{false};
    std::thread encoding([&] {
        keltest::EncodeAll(e, pcm, 16000, 1, 320, alloc.Get());
        // Set only after the last packet, so the reader keeps polling for as long as encoding
        // runs.
        done = true;
    });
    size_t reads = 0;
    // The second condition forces at least one read even when the encoding thread finishes before
    // this loop starts.
    while (!done.load() || reads == 0) {
        const KelUint32 rate = KelEncoderGetNominalBitRate(e);
        // A half-made sum, such as 24400 without the library's 16800, would fail here.
        EXPECT_TRUE(rate == 15000u || rate == 50u * 488u + 16800u) << rate;
        ++reads;
        std::this_thread::yield();
    }
    // The join comes before the reference is removed, because the thread uses the encoder until it
    // ends. After it, the last read must see the final rate, not the starting one.
    encoding.join();
    EXPECT_EQ(KelEncoderGetNominalBitRate(e), 50u * 488u + 16800u);
    KelEncoderRemoveReference(e);
}

// Feeds one decoder chosen packets out of a continuous stream and checks the running totals after
// each. Mono and stereo must give the same counts, because loss is reckoned in packets and
// timestamps in samples per channel.
TEST_F(SpeexPlugIn, DecoderCountsLossAndConcealsUpToThreeFramesPerChannel) {
    keltest::LogCapture log("warning@KelSpeexDecoderPlugIn info@KelSpeexDecoderPlugIn");
    for (unsigned channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        log.Clear();
        const unsigned rate = 16000, fs = 320;
        Media media(rate, channels, alloc.Get());
        // 40 packets of one frame are encoded, so each index in the steps, up to 35, has a real
        // payload.
        const auto packets = keltest::RawSpeexEncode(keltest::TestSpeech(fs * 40, rate, channels, 11), rate, channels, 1);
        keltest::FakeReceiver receiver;
        std::vector<keltest::DecodedFrame> frames;
        keltest::CollectFrames(&receiver, &frames);
        KelDecoder *d = NewDecoder(media, &receiver);
        ASSERT_NE(d, nullptr);
        struct Step {
            int index;  // packet number; sequence 1000 + index, timestamp index × fs
            bool decoded;
            KelUint32 lost;
            KelUint32 concealed;
            size_t frames;  // delivered so far
        };
        // The loss, concealment and frame columns are totals since the decoder was created. Packet
        // 4 adds 2 lost, 2 concealed and 3 frames, from 2 to 5. Packet 9 raises the loss from 2 to
        // 6 but adds only its own frame. Packet 35 leaves 10 to 34 missing, yet the loss stays at
        // 6.
        const Step steps[] = {
            {0, true, 0, 0, 1},
            {1, true, 0, 0, 2},
            {0, false, 0, 0, 2},   // one behind: dropped with a warning
            {4, true, 2, 2, 5},    // 2 and 3 lost: concealed, then 4 itself
            {9, true, 6, 2, 6},    // 5..8 lost: four frames, too many to conceal
            {35, true, 6, 2, 7},   // a jump of 25 is not counted
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.index);
            // The timestamp is not multiplied by the channel count: packet 4 carries 1280 in mono
            // and in stereo.
            keltest::RtpInput in(98, static_cast<KelUint16>(1000 + s.index), static_cast<KelUint32>(s.index * fs),
                                 packets[static_cast<size_t>(s.index)], alloc.Get());
            // A dropped packet returns false and must leave the three totals as they were.
            EXPECT_EQ(KelDecoderDecode(d, in.Header(), in.Payload()), s.decoded);
            EXPECT_EQ(receiver.lost, s.lost);
            EXPECT_EQ(receiver.concealed, s.concealed);
            EXPECT_EQ(frames.size(), s.frames);
        }
        KelDecoderRemoveReference(d);
        // The concealed frames sit at the timestamps of packets 2 and 3.
        ASSERT_GE(frames.size(), 5u);
        // Up to here a frame's index equals its packet number, since the gap was filled: frames 2
        // and 3 are the concealed ones at 40 and 60 ms, and frame 4 is the decoded packet at 80
        // ms.
        for (size_t i = 2; i < 5; ++i) {
            EXPECT_EQ(frames[i].elapsed, static_cast<KelTime>(i) * 20'000'000);
            EXPECT_EQ(frames[i].samples.size(), fs * channels);
        }
        EXPECT_EQ(log.Count("source 7 Dropping an out of order packet"), 1u);
        // The sample count covers all channels, 320 in mono and 640 in stereo, while the timestamp
        // is per channel: packet 2 × 320 = 640, and packet 3 gives 960 below.
        EXPECT_EQ(log.Count("source 7 Concealing " + std::to_string(fs * channels) + " samples with timestamp:640"), 1u);
        EXPECT_EQ(log.Count("source 7 Concealing " + std::to_string(fs * channels) + " samples with timestamp:960"), 1u);
    }
}

TEST_F(SpeexPlugIn, CreationFailsForRateZeroAndCleanlyOnEveryRefusedAllocation) {
    keltest::LogCapture log("info@KelSpeexDecoderPlugIn");
    keltest::FakeReceiver receiver;
    keltest::FakeSender sender;
    // A clock rate of 0 has no Speex mode, so neither plug-in can be created.
    Media zero(0, 1, alloc.Get());
    EXPECT_EQ(NewDecoder(zero, &receiver), nullptr);
    EXPECT_EQ(NewEncoder(zero, &sender), nullptr);
    // Only the decoder's category is captured, so the encoder's failure does not enter this count.
    EXPECT_EQ(log.Count("Unable to find sample Rate from source 7"), 1u);
    Media noChannels(16000, 0, alloc.Get());
    EXPECT_EQ(NewDecoder(noChannels, &receiver), nullptr);
    EXPECT_EQ(log.Count("Unable to find channel count from source 7"), 1u);
    // Both channel counts are needed: the encoder allocates its scratch frame only for stereo, so
    // mono alone would not exercise that allocation.
    for (unsigned channels : {1u, 2u}) {
        Media media(32000, channels, alloc.Get());
        // The callback reports whether creation succeeded. A refused allocation must end in a null
        // result, and a decoder that was created is released at once, so no pass leaves one
        // behind.
        keltest::FailEachAllocation(&alloc, [&](size_t) {
            KelDecoder *d = NewDecoder(media, &receiver);
            if (d == nullptr) {
                return false;
            }
            KelDecoderRemoveReference(d);
            return true;
        });
        // The same for the encoder, which holds an output buffer and a library state besides the
        // object itself; a failure part-way has to give back whatever was already obtained.
        keltest::FailEachAllocation(&alloc, [&](size_t) {
            KelEncoder *e = NewEncoder(media, &sender);
            if (e == nullptr) {
                return false;
            }
            KelEncoderRemoveReference(e);
            return true;
        });
    }
}

}  // namespace
