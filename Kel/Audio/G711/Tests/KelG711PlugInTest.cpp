// The PCMU plug-ins through the codec contract: packets as the sender gets
// them, the decoder's sequence handling, frames handed to the receiver, and
// clean failure of creation on every refused allocation.
#include <gtest/gtest.h>

#include <vector>

#include "Kel/Audio/G711/KelG711DecoderPlugIn.h"
#include "Kel/Audio/G711/KelG711Encode.h"
#include "Kel/Audio/G711/KelG711EncoderPlugIn.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestAudioCodec.h"

namespace {

// Supplies an audio source and an 8000 Hz PCMU media to each test. The allocator is declared
// first, so it outlives both objects, and TearDown destructs them while it still exists.
class G711PlugIn : public ::testing::Test {
  protected:
    void SetUp() override {
        KelSourceConstruct(&source, KEL_SOURCETYPE_AUDIO, 1234, alloc.Get());
        KelMediaConstruct(&media, 0, "PCMU", alloc.Get());
        KelMediaSetClockRate(&media, 8000);
    }
    void TearDown() override {
        KelMediaDestruct(&media);
        KelSourceDestruct(&source);
    }
    KelTestAllocator alloc;
    KelSource source;
    KelMedia media;
};

TEST_F(G711PlugIn, TablesLeaveTheAudioDefaultsAndNullSlots) {
    const KelEncoderPlugIn *e = KelG711EncoderPlugInGetPlugIn();
    const KelDecoderPlugIn *d = KelG711DecoderPlugInGetPlugIn();
    EXPECT_EQ(e->stop, nullptr);
    EXPECT_EQ(d->getDebug, nullptr);
    EXPECT_EQ(d->getNackWindowSize, nullptr);
    // The version function is called with a null encoder, so the default in this slot must not
    // touch its argument.
    EXPECT_EQ(e->getVersion(nullptr), 1u);
    EXPECT_FALSE(e->doesRtx(&media));
}

// The rate is fixed: the samples' bytes and each packet's headers (488 bits),
// at the packet length of the last frame; nothing before the first (an
// encoder nobody feeds keeps no share of the uplink).
TEST_F(G711PlugIn, RateIsTheSampleBytesAndThePacketHeaders) {
    // Each row feeds its frames in order, and only the last one sets the packet rate: {160, 80}
    // counts 8000 / 80 = 100 packets. For 240 samples the 33.3 packets are cut to 33. A clock rate
    // of 0 must give the same result as 8000, and 16000 Hz doubles the sample bits to 128000.
    const struct {
        KelUint32 clockRate;  // 0: the media names none
        std::vector<size_t> frames;
        KelUint32 expected;
    } rows[] = {
        {8000, {}, 0},
        {8000, {160}, 64000 + 50 * 488},
        {8000, {160, 80}, 64000 + 100 * 488},
        {8000, {240}, 64000 + 33 * 488},
        {0, {160}, 64000 + 50 * 488},
        {16000, {320}, 128000 + 50 * 488},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.clockRate);
        // The rate has to be set before creation, because the encoder copies it from the media
        // there and does not look again.
        KelMediaSetClockRate(&media, row.clockRate);
        keltest::FakeSender sender;
        KelEncoder *e = KelEncoderCreate(KelG711EncoderPlugInGetPlugIn(), &source, &media, sender.Get(), nullptr,
                                         alloc.Get());
        ASSERT_NE(e, nullptr);
        for (size_t n : row.frames) {
            std::vector<int16_t> samples(n, 100);
            // In the row without a clock rate the PCM frame claims rate 0 as well. It is still
            // accepted, since Encode checks the sample width but not the rate.
            keltest::PcmInput in(samples.data(), samples.size(), row.clockRate, 1, 0, alloc.Get());
            ASSERT_TRUE(KelEncoderEncode(e, in.Frame()));
        }
        KelUint32 lo = 0, hi = 0;
        KelEncoderGetBitRateRange(e, &lo, &hi);
        EXPECT_EQ(KelEncoderGetNominalBitRate(e), row.expected);
        EXPECT_EQ(KelEncoderGetPreferredBitRate(e), row.expected);
        EXPECT_EQ(lo, row.expected);
        EXPECT_EQ(hi, row.expected);
        KelEncoderRemoveReference(e);
    }
}

TEST_F(G711PlugIn, AFrameBecomesOnePacketOfOneBytePerSample) {
    keltest::FakeSender sender;
    KelEncoder *e = KelEncoderCreate(KelG711EncoderPlugInGetPlugIn(), &source, &media, sender.Get(),
                                     reinterpret_cast<void *>(9), alloc.Get());
    ASSERT_NE(e, nullptr);
    std::vector<int16_t> samples = keltest::TestSpeech(160, 8000, 1, 7);
    // Fixing the first sample at 0 allows one byte to be checked against a literal, 0xFF,
    // independently of the compress function used for the rest.
    samples[0] = 0;
    keltest::PcmInput in(samples.data(), samples.size(), 8000, 1, 777, alloc.Get());
    ASSERT_TRUE(KelEncoderEncode(e, in.Frame()));
    ASSERT_EQ(sender.packets.size(), 1u);
    const keltest::SentPacket &p = sender.packets[0];
    ASSERT_EQ(p.bytes.size(), 160u);
    EXPECT_EQ(p.bytes[0], 0xFF);
    for (size_t i = 0; i < 160; ++i) {
        EXPECT_EQ(p.bytes[i], KelG711MuLawCompress(samples[i]));
    }
    EXPECT_EQ(p.metaData.timestampIncrement, 160u);
    EXPECT_FALSE(p.metaData.marker);
    EXPECT_EQ(p.metaData.captureTime, 777);
    EXPECT_EQ(p.metaData.precedenceClass, 1u);
    // The value 9 is just a recognisable pointer that must come back unchanged with the packet; it
    // is never dereferenced here.
    EXPECT_EQ(p.data, reinterpret_cast<void *>(9));

    // Not a PCM frame: refused, nothing sent.
    KelAudioFrame coded;
    const KelMediaFormat pcmu = KelMediaFormatFourCC_("PCMU");
    uint8_t byte = 0;
    ASSERT_NE(KelAudioFrameConstructFromStaticBuffer(&coded, &byte, &pcmu, 0, 0, alloc.Get()), nullptr);
    // The format test comes before the frame is treated as PCM, so a coded frame with a single
    // byte behind it is enough to exercise the refusal.
    EXPECT_FALSE(KelEncoderEncode(e, KelAudioFrameGetBase(&coded)));
    KelAudioFrameDestruct(&coded);
    EXPECT_EQ(sender.packets.size(), 1u);
    KelEncoderRemoveReference(e);
}

// Runs one decoder through a sequence of packets whose order matters, because each step is judged
// against the number the previous accepted packet left behind. Expected frames and the running
// loss total are checked after every step.
TEST_F(G711PlugIn, DecoderCountsGapsAndDropsLatePacketsSilently) {
    keltest::FakeReceiver receiver;
    std::vector<keltest::DecodedFrame> frames;
    keltest::CollectFrames(&receiver, &frames);
    KelDecoder *d = KelDecoderCreate(KelG711DecoderPlugInGetPlugIn(), &source, &media, receiver.Get(), nullptr,
                                     alloc.Get());
    ASSERT_NE(d, nullptr);
    struct Step {
        KelUint16 sequence;
        bool decoded;
        KelUint32 lostAfter;
    };
    // 65534 starts; 2 after a gap of 3 (65535, 0, 1 missing); 1 is late; 24
    // after a jump of 20 counts nothing.
    const Step steps[] = {{65534, true, 0}, {2, true, 3}, {1, false, 3}, {3, true, 3}, {24, true, 3}, {25, true, 3}};
    // The four codes are the two extremes and the two zeros of mu-law, which expand to -32124, 0,
    // 32124 and 0.
    const std::vector<uint8_t> payload{0x00, 0x7F, 0x80, 0xFF};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.sequence);
        const size_t before = frames.size();
        // The distance from 65534 is taken in 16 bits, so timestamps keep rising over the wrap:
        // sequence 2 is 4 packets on and gets 1000 + 640 = 1640.
        const KelUint32 ts = 1000u + 160u * static_cast<KelUint16>(s.sequence - 65534);
        keltest::RtpInput in(0, s.sequence, ts, payload, alloc.Get());
        EXPECT_EQ(KelDecoderDecode(d, in.Header(), in.Payload()), s.decoded);
        EXPECT_EQ(frames.size(), before + (s.decoded ? 1 : 0));
        // The total is cumulative. It stays at 3 for the late packet as well as for the jump of
        // 20, which still yields a frame.
        EXPECT_EQ(receiver.lost, s.lostAfter);
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].samples, (std::vector<int16_t>{-32124, 0, 32124, 0}));
    EXPECT_EQ(frames[0].rate, 8000u);
    EXPECT_EQ(frames[0].channels, 1u);
    EXPECT_EQ(frames[0].codec, "PCMU");
    EXPECT_EQ(frames[0].timeStamp, keltest::FakeReceiver::kNtpBase);
    // The frame after the jump to 2 lies 4 packets of 160 samples on.
    EXPECT_EQ(frames[1].elapsed, 4 * 20'000'000);

    // An empty payload or none at all is refused.
    keltest::RtpInput empty(0, 25, 0, {}, alloc.Get());
    EXPECT_FALSE(KelDecoderDecode(d, empty.Header(), empty.Payload()));
    // Sequence 26 is the number expected next, so the packet passes the order check and the
    // refusal comes from the removed description.
    keltest::RtpInput none(0, 26, 0, {1}, alloc.Get());
    KelMediaPayloadRemoveMediaDescriptionByFormat(none.Payload(), kelMediaFormatKeyPacket);
    EXPECT_FALSE(KelDecoderDecode(d, none.Header(), none.Payload()));
    KelDecoderRemoveReference(d);
}

TEST_F(G711PlugIn, CreationFailsCleanlyOnEveryRefusedAllocation) {
    keltest::FakeReceiver receiver;
    // The callback returns false for a creation that failed and true for one that came through. In
    // the second case it drops the only reference first, so that nothing stays allocated.
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelDecoder *d = KelDecoderCreate(KelG711DecoderPlugInGetPlugIn(), &source, &media, receiver.Get(), nullptr,
                                         alloc.Get());
        if (d == nullptr) {
            return false;
        }
        KelDecoderRemoveReference(d);
        return true;
    });
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        // The sender may be null because no frame is ever encoded with this object.
        KelEncoder *e = KelEncoderCreate(KelG711EncoderPlugInGetPlugIn(), &source, &media, nullptr, nullptr,
                                         alloc.Get());
        if (e == nullptr) {
            return false;
        }
        KelEncoderRemoveReference(e);
        return true;
    });
}

}  // namespace
