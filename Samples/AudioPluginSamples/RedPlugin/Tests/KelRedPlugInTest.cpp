// The RED plug-ins around real inner codecs (Speex, PCMU) and a counting
// codec: packet layout and block reuse on the send side; redundancy filling
// lost packets, the first packet, unknown blocks and the timestamp wrap on
// the receive side; creation failures with their lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Kel/Audio/G711/KelG711DecoderPlugIn.h"
#include "Kel/Audio/G711/KelG711Encode.h"
#include "Kel/Audio/G711/KelG711EncoderPlugIn.h"
#include "Kel/Client/PlugIn/KelAudioPlugInDefaults.h"
#include "Kel/MediaPayload/KelRedRtp.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestAudioCodec.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestSpeex.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"

namespace {

// A counting inner codec ("COUNT"): each packet is the frame's first sample
// as one byte; Encode fails while failNext is set.
int countEncodes = 0;
bool failNext = false;
// base has to stay the first member: the functions below turn a KelEncoder pointer back into a
// CountEncoder by a plain cast, and CountCreate hands out the address of base.
struct CountEncoder {
    KelEncoder base;
    KelAllocator *allocator;
    void *userData;
};
// Declared ahead because the references form a circle: CountCreate needs the plug-in table for its
// base, and the table holds a pointer to CountCreate.
const KelEncoderPlugIn *CountPlugIn();
KelEncoder *CountCreate(const KelSource *, const KelMedia *media, KelClientSender *sender, void *userData,
                        KelAllocator *allocator) {
    auto *e = static_cast<CountEncoder *>(KelAllocatorAllocate(allocator, sizeof(CountEncoder)));
    KelEncoderConstructBase(&e->base, CountPlugIn(), media, sender);
    e->allocator = allocator;
    e->userData = userData;
    return &e->base;
}
void CountDestroy(KelEncoder *encoder) {
    auto *e = reinterpret_cast<CountEncoder *>(encoder);
    // The base goes first, while the memory it lives in is still there; the allocator kept at
    // creation then takes that memory back.
    KelEncoderDestruct(encoder);
    KelAllocatorDeallocate(e->allocator, e, sizeof *e);
}
KelBool CountEncode(KelEncoder *encoder, KelMediaFrame *frame) {
    // Counted before the failure check, so a refused call counts too. The inner failure test
    // relies on this when it expects four calls after the refused frame.
    ++countEncodes;
    if (failNext) {
        // Clearing the flag here limits the failure to one call; the next frame is coded normally
        // without the test touching the flag again.
        failNext = false;
        return false;
    }
    auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(KelAudioFrameCastFromMediaFrame(frame)));
    KelDataBuffer b;
    KelDataBufferConstruct(&b, 1, KelDataBufferGetAllocator(KelPcmFrameGetSamplesDataBuffer(pcm)));
    // Just the low byte of the sample is kept, so a test that tells frames apart by it has to use
    // first samples from 0 to 255.
    KelDataBufferGetData(&b)[0] = static_cast<KelUint8>(KelPcmFrameGetSamples(pcm)[0]);
    KelDataBufferSetLength(&b, 1);
    KelEncoderPacketMetaData m;
    KelEncoderPacketMetaDataConstructAudio(&m, KelPcmFrameGetNumberOfSamples(pcm), true, 0);
    KelEncoderPacketReady(encoder, &b, &m, reinterpret_cast<CountEncoder *>(encoder)->userData, false);
    KelDataBufferDestruct(&b);
    return true;
}
KelUint32 CountRate(KelEncoder *) { return 1000; }
void CountRange(KelEncoder *, KelUint32 *lo, KelUint32 *hi) {
    *lo = 10;
    *hi = 20;
}
constexpr KelEncoderPlugIn MakeCount() {
    // Slots not set below keep the entry of the audio defaults.
    KelEncoderPlugIn t = kelAudioEncoderPlugInDefaults;
    t.create = CountCreate;
    t.destroy = CountDestroy;
    t.encode = CountEncode;
    t.getNominalBitRate = CountRate;
    t.getPreferredBitRate = CountRate;
    t.getBitRateRange = CountRange;
    return t;
}
constexpr KelEncoderPlugIn countPlugIn = MakeCount();
const KelEncoderPlugIn *CountPlugIn() { return &countPlugIn; }

// Gives each test a registry of codecs and RED media, a sender that records packets and a receiver
// for decoded frames. A test picks its situation by payload type alone: 100 is Speex with two
// blocks, 101 PCMU with three, 102 the counting codec with two, 103 an empty binding list, 104 a
// clock rate clash and 105 a binding that is not registered.
class RedPlugIn : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelRedPlugInInitialize());
        ASSERT_TRUE(KelSpeexPlugInInitialize());
        KelSourceConstruct(&source, KEL_SOURCETYPE_AUDIO, 5, alloc.Get());
        registry.Register("SPEEX", KelSpeexEncoderPlugInGetPlugIn(), KelSpeexDecoderPlugInGetPlugIn());
        registry.Register("PCMU", KelG711EncoderPlugInGetPlugIn(), KelG711DecoderPlugInGetPlugIn());
        // With no decoder given, a RED encoder for payload type 102 can be created but a RED
        // decoder cannot; the creation test uses that difference.
        registry.Register("COUNT", CountPlugIn(), nullptr);
        registry.AddMedia(98, "SPEEX", 16000);
        registry.AddMedia(0, "PCMU", 8000);
        registry.AddMedia(99, "COUNT", 8000);
        registry.AddMedia(100, "RED", 16000, 1, {98, 98});
        registry.AddMedia(101, "RED", 8000, 1, {0, 0, 0});
        registry.AddMedia(102, "RED", 8000, 1, {99, 99});
        registry.AddMedia(103, "RED", 8000, 1, {});
        registry.AddMedia(104, "RED", 16000, 1, {0});
        registry.AddMedia(105, "RED", 16000, 1, {97});
        registry.AddMedia(106, "RED", 16000, 1, {98});
        sender.registry = &registry;
        receiver.registry = &registry;
        // These are globals shared by the tests of one process, so what an earlier test left in
        // them has to be cleared before a new count starts.
        countEncodes = 0;
        failNext = false;
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the source was built after both modules were started and goes
        // before they stop.
        KelSourceDestruct(&source);
        KelSpeexPlugInUninitialize();
        KelRedPlugInUninitialize();
    }
    KelEncoder *NewEncoder(KelUint payloadType) {
        // The user data is a bare mark: the packet test checks that 3 comes back with each packet.
        // The result is null when creation fails, which the creation tests depend on.
        return KelEncoderCreate(KelRedEncoderPlugInGetPlugIn(), &source, registry.MediaOf(payloadType), sender.Get(),
                                reinterpret_cast<void *>(3), alloc.Get());
    }
    KelDecoder *NewDecoder(KelUint payloadType) {
        return KelDecoderCreate(KelRedDecoderPlugInGetPlugIn(), &source, registry.MediaOf(payloadType),
                                receiver.Get(), nullptr, alloc.Get());
    }
    // The blocks of a sent RED payload.
    struct Block {
        int payloadType;
        // How far the block's timestamp lies before the packet's, in clock ticks; 0 for the
        // primary.
        int offset;
        std::vector<uint8_t> bytes;
        // Lets a test compare whole block lists at once, with type, offset and bytes together.
        bool operator==(const Block &) const = default;
    };
    std::vector<Block> Blocks(const std::vector<uint8_t> &payload) {
        KelRedRtp red;
        KelRedRtpConstruct(&red, alloc.Get());
        KelDataBuffer b;
        // One byte of room beyond the payload keeps the capacity above zero even for an empty
        // payload; the length set below is the true one.
        KelDataBufferConstruct(&b, payload.size() + 1, alloc.Get());
        std::copy(payload.begin(), payload.end(), KelDataBufferGetData(&b));
        KelDataBufferSetLength(&b, payload.size());
        EXPECT_TRUE(KelRedRtpDecodeFromBuf(&red, &b));
        std::vector<Block> out;
        for (KelSizeT i = 0; i < KelRedRtpGetBlockCount(&red); ++i) {
            const KelDataBuffer *d = KelRedRtpGetBlockData(&red, i);
            const KelUint8 *p = KelDataBufferGetDataConst(d);
            // The bytes are copied out because red is destructed before the list is returned.
            out.push_back({KelRedRtpGetBlockPayloadType(&red, i), KelRedRtpGetBlockTimestamp(&red, i),
                           std::vector<uint8_t>(p, p + KelDataBufferGetLength(d))});
        }
        KelDataBufferDestruct(&b);
        KelRedRtpDestruct(&red);
        return out;
    }

    KelTestAllocator alloc;
    KelSource source;
    keltest::CodecRegistry registry{alloc.Get()};
    keltest::FakeSender sender;
    keltest::FakeReceiver receiver;
};

TEST_F(RedPlugIn, PacketsCarryThePreviousPrimaryAgainByteForByte) {
    KelEncoder *e = NewEncoder(100);
    ASSERT_NE(e, nullptr);
    const uint32_t seed = keltest::Seed(0x12ED);
    const std::vector<int16_t> pcm = keltest::TestSpeech(320 * 12, 16000, 1, seed);
    std::vector<bool> accepted;
    keltest::EncodeAll(e, pcm, 16000, 1, 320, alloc.Get(), &accepted);
    // The first frame is accepted too, although it just fills the history, so twelve accepted
    // frames go with eleven packets.
    EXPECT_EQ(accepted, std::vector<bool>(12, true));
    ASSERT_EQ(sender.packets.size(), 11u) << keltest::SeedText(seed);  // nothing for the first frame
    std::vector<std::vector<uint8_t>> primaries;
    for (size_t n = 0; n < sender.packets.size(); ++n) {
        SCOPED_TRACE(n);
        const keltest::SentPacket &p = sender.packets[n];
        EXPECT_EQ(p.metaData.timestampIncrement, 320u);
        EXPECT_TRUE(p.metaData.marker);
        EXPECT_EQ(p.data, reinterpret_cast<void *>(3));
        const std::vector<Block> blocks = Blocks(p.bytes);
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].payloadType, 98);
        EXPECT_EQ(blocks[0].offset, 320);
        EXPECT_EQ(blocks[1].offset, 0);
        // The first packet has none before it to compare with: its redundant block is frame 0,
        // which was not sent as a primary. From the second packet on, back() is the primary of the
        // packet before, because this packet's own is added afterwards.
        if (n > 0) {
            EXPECT_EQ(blocks[0].bytes, primaries.back());
        }
        primaries.push_back(blocks[1].bytes);
    }
    // The primaries are one Speex stream from the second frame on.
    const std::vector<int16_t> rest(pcm.begin() + 320, pcm.end());
    EXPECT_EQ(primaries, keltest::RawSpeexEncode(rest, 16000, 1, 1));
    // Two inner encoders' rates, and their ranges added to the caller's values.
    KelUint32 lo = 1, hi = 2;
    KelEncoderGetBitRateRange(e, &lo, &hi);
    // Each inner encoder answers 50 * 488 + 16800 = 41200, so two give 82400. Starting from 1
    // shows that the sum is added to the caller's value and does not replace it: 82401.
    EXPECT_EQ(lo, 1 + 2 * (50 * 488 + 16800u));
    EXPECT_EQ(KelEncoderGetNominalBitRate(e), 2 * (50 * 488 + 16800u));
    KelEncoderRemoveReference(e);
}

TEST_F(RedPlugIn, AnInnerFailureMakesTheNextPacketCodeEveryBlockAfresh) {
    KelEncoder *e = NewEncoder(102);
    ASSERT_NE(e, nullptr);
    auto frame = [&](int16_t first) {
        std::vector<int16_t> s(160, 0);
        // The rest of the frame is silence; the first sample alone identifies the frame in the
        // packets.
        s[0] = first;
        keltest::PcmInput in(s.data(), s.size(), 8000, 1, 0, alloc.Get());
        return KelEncoderEncode(e, in.Frame());
    };
    EXPECT_TRUE(frame(1));
    EXPECT_TRUE(frame(2));  // codes 1 and 2
    EXPECT_TRUE(frame(3));  // reuses 2, codes 3
    EXPECT_EQ(countEncodes, 3);
    failNext = true;
    EXPECT_FALSE(frame(4));  // 3 is reused, 4 fails
    EXPECT_EQ(countEncodes, 4);
    EXPECT_TRUE(frame(5));  // nothing to reuse: 4 and 5 coded afresh
    EXPECT_EQ(countEncodes, 6);
    // The packets are those of frames 2, 3 and 5. Frame 4 gave none, but it stayed in the history,
    // so the last packet still carries it as the block 160 ticks back.
    ASSERT_EQ(sender.packets.size(), 3u);
    const std::vector<Block> last = Blocks(sender.packets.back().bytes);
    EXPECT_EQ(last, (std::vector<Block>{{99, 160, {4}}, {99, 0, {5}}}));
    KelEncoderRemoveReference(e);
}

TEST_F(RedPlugIn, CreationFailsWithItsLineAndAnEmptyListSendsNothing) {
    keltest::LogCapture log("error@KelRedEncoderPlugIn error@KelRedDecoderPlugIn");
    struct Case {
        KelUint payloadType;
        const char *encoderError;
        const char *decoderError;
    };
    // A null encoderError means that the encoder is expected to be created. Decoder creation fails
    // in all three rows, and for the rate clash its line also says "encoder".
    const Case cases[] = {
        {104, "RED Sample Rate of 16000 does not match 8000 PCMU encoder",
         "RED Sample Rate of 16000 does not match 8000 PCMU encoder"},
        {105, "No encoder plug-in registered for binding 97", "No decoder plug-in registered for binding 97"},
        {102, nullptr, "No decoder plug-in registered for binding 99"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payloadType);
        log.Clear();
        KelEncoder *e = NewEncoder(c.payloadType);
        EXPECT_EQ(e == nullptr, c.encoderError != nullptr);
        if (e != nullptr) {
            KelEncoderRemoveReference(e);
        }
        EXPECT_EQ(NewDecoder(c.payloadType), nullptr);
        std::vector<std::string> expected;
        if (c.encoderError != nullptr) {
            expected.push_back(c.encoderError);
        }
        // The encoder is tried before the decoder, so its line has to come first in the list.
        expected.push_back(c.decoderError);
        std::vector<std::string> errors;
        for (const std::string &m : log.Messages("ERROR")) {
            // With start position 0, rfind can match just at the beginning, so this drops the
            // lines that open with one of the three general texts. The lines that name a binding
            // begin differently and stay.
            if (m.rfind("Payload type", 0) != 0 && m.rfind("No encoder plug-in registered for codec", 0) != 0 &&
                m.rfind("No decoder plug-in registered for codec", 0) != 0) {
                errors.push_back(m);
            }
        }
        EXPECT_EQ(errors, expected);
    }
    // A media without a binding list at all.
    KelMedia plain;
    KelMediaConstruct(&plain, 110, "RED", alloc.Get());
    KelMediaSetClockRate(&plain, 8000);
    log.Clear();
    // The decoder is tried first here, which fixes the order of the two expected lines below.
    EXPECT_EQ(KelDecoderCreate(KelRedDecoderPlugInGetPlugIn(), &source, &plain, receiver.Get(), nullptr, alloc.Get()),
              nullptr);
    EXPECT_EQ(KelEncoderCreate(KelRedEncoderPlugInGetPlugIn(), &source, &plain, sender.Get(), nullptr, alloc.Get()),
              nullptr);
    EXPECT_EQ(log.Messages("ERROR"), (std::vector<std::string>{"No bindings for source 7", "No bindings for RED"}));
    KelMediaDestruct(&plain);

    // An empty binding list: no inner encoder, so no packet can be built.
    KelEncoder *e = NewEncoder(103);
    ASSERT_NE(e, nullptr);
    std::vector<int16_t> s(160, 0);
    keltest::PcmInput in(s.data(), s.size(), 8000, 1, 0, alloc.Get());
    // Refused on the first frame, unlike an encoder with several bindings, which answers true
    // while its history fills.
    EXPECT_FALSE(KelEncoderEncode(e, in.Frame()));
    EXPECT_TRUE(sender.packets.empty());
    KelEncoderRemoveReference(e);
}

TEST_F(RedPlugIn, RedundancyFillsLostPacketsAcrossTheTimestampWrap) {
    keltest::LogCapture log("info@KelRedDecoderPlugIn");
    KelEncoder *e = NewEncoder(101);
    ASSERT_NE(e, nullptr);
    const std::vector<int16_t> pcm = keltest::TestSpeech(160 * 40, 8000, 1, keltest::Seed(21));
    keltest::EncodeAll(e, pcm, 8000, 1, 160, alloc.Get());
    KelEncoderRemoveReference(e);
    ASSERT_EQ(sender.packets.size(), 38u);  // three blocks a packet from the third frame on

    struct Case {
        const char *name;
        KelUint32 firstTimestamp;
        std::vector<int> dropped;
        size_t frames;      // delivered
        KelUint32 lost;     // counted by RED and, for frames gone for good, by PCMU
        size_t redundant;   // frames recovered from redundant blocks
    };
    // Three blocks a packet: two packets in a row may go without a frame lost.
    const Case cases[] = {
        {"no loss", 1000, {}, 38, 0, 0},
        {"single losses", 1000, {3, 7, 8, 20}, 38, 4, 4},
        {"two in a row", 1000, {10, 11}, 38, 2, 2},
        {"three in a row: one frame gone", 1000, {10, 11, 12}, 37, 3, 2},
        {"no loss across the wrap", 0xFFFFFFFFu - 160 * 10, {}, 38, 0, 0},
        {"losses across the wrap", 0xFFFFFFFFu - 160 * 10, {9, 10, 11, 12, 30}, 36, 5, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        // A receiver for each case keeps the lost count of one out of the next.
        keltest::FakeReceiver rx;
        rx.registry = &registry;
        std::vector<keltest::DecodedFrame> frames;
        keltest::CollectFrames(&rx, &frames);
        KelDecoder *d = KelDecoderCreate(KelRedDecoderPlugInGetPlugIn(), &source, registry.MediaOf(101), rx.Get(),
                                         nullptr, alloc.Get());
        ASSERT_NE(d, nullptr);
        for (size_t n = 0; n < sender.packets.size(); ++n) {
            if (std::find(c.dropped.begin(), c.dropped.end(), static_cast<int>(n)) != c.dropped.end()) {
                continue;
            }
            // Both numbers come from n, so a dropped packet leaves a gap in sequence and time. The
            // sequence starts at 65530 and wraps to 0 at packet 6, so the cases without a
            // timestamp wrap still cross a sequence wrap.
            keltest::RtpInput in(101, static_cast<KelUint16>(65530 + n), c.firstTimestamp + static_cast<KelUint32>(160 * n),
                                 sender.packets[n].bytes, alloc.Get());
            EXPECT_TRUE(KelDecoderDecode(d, in.Header(), in.Payload()));
        }
        KelDecoderRemoveReference(d);
        EXPECT_EQ(frames.size(), c.frames);
        EXPECT_EQ(rx.lost, c.lost);
        // Every delivered frame is the PCMU of its own 20 ms, in order.
        KelTime last = -1;
        for (const keltest::DecodedFrame &f : frames) {
            // Strictly later than the one before: a frame delivered twice, as primary and again
            // from a redundant block, would fail here.
            EXPECT_GT(f.elapsed, last);
            last = f.elapsed;
            // The first packet's two redundant blocks are not delivered, so elapsed time 0 belongs
            // to frame 2. For 200'000'000 the division gives 10, and the frame is 12.
            const size_t frame = static_cast<size_t>(f.elapsed / 20'000'000) + 2;
            ASSERT_EQ(f.samples.size(), 160u);
            // Decoded samples carry the rounding of mu-law, so they differ from the input;
            // compressing both sides compares the codes instead. One sample from each frame is
            // enough to tell that the right frame came.
            EXPECT_EQ(KelG711MuLawCompress(f.samples[17]), KelG711MuLawCompress(pcm[frame * 160 + 17]));
        }
        EXPECT_EQ(log.Find("source 7 Redundant Frame found with timestamp:").size(), c.redundant);
    }
}

TEST_F(RedPlugIn, SpeexBehindRedDecodesAsTheLosslessStreamDoes) {
    KelEncoder *e = NewEncoder(100);
    ASSERT_NE(e, nullptr);
    const uint32_t seed = keltest::Seed(77);
    const std::vector<int16_t> pcm = keltest::TestSpeech(320 * 60, 16000, 1, seed);
    keltest::EncodeAll(e, pcm, 16000, 1, 320, alloc.Get());
    KelEncoderRemoveReference(e);
    // The seed that makes the speech also drives the losses, so the value printed on a failure
    // repeats both.
    std::mt19937 random(seed);
    // Every packet is lost with probability 1/4, but never two in a row, so
    // each frame arrives at least once.
    auto run = [&](bool lossy) {
        keltest::FakeReceiver rx;
        rx.registry = &registry;
        std::vector<keltest::DecodedFrame> frames;
        keltest::CollectFrames(&rx, &frames);
        KelDecoder *d = KelDecoderCreate(KelRedDecoderPlugInGetPlugIn(), &source, registry.MediaOf(100), rx.Get(),
                                         nullptr, alloc.Get());
        bool lostLast = false;
        for (size_t n = 0; n < sender.packets.size(); ++n) {
            // The random draw comes last, so the clean run takes no numbers from the generator.
            // The first packet is kept because the decoder does not deliver redundant blocks from
            // the packet it starts with, and the last because no later packet could repeat its
            // primary.
            const bool lose = lossy && !lostLast && n > 0 && n + 1 < sender.packets.size() && random() % 4 == 0;
            lostLast = lose;
            if (lose) {
                continue;
            }
            keltest::RtpInput in(100, static_cast<KelUint16>(n), static_cast<KelUint32>(320 * n),
                                 sender.packets[n].bytes, alloc.Get());
            KelDecoderDecode(d, in.Header(), in.Payload());
        }
        KelDecoderRemoveReference(d);
        return keltest::Concatenate(frames);
    };
    const std::vector<int16_t> clean = run(false);
    // Sixty frames with two bindings give 59 packets, and each adds one frame to the output: frame
    // 0, carried just as the first packet's redundant block, is not heard.
    EXPECT_EQ(clean.size(), 320u * 59);
    // Speex decoding depends on the frames before, so equality sample for sample also shows that
    // the recovered frames reached the inner decoder in their places; one missing, repeated or
    // late would change the samples after it.
    EXPECT_EQ(run(true), clean) << keltest::SeedText(seed);
}

TEST_F(RedPlugIn, BlocksOfAnUnknownTypeAreLoggedAndTheRestDelivered) {
    keltest::LogCapture log("info@KelRedDecoderPlugIn");
    std::vector<keltest::DecodedFrame> frames;
    keltest::CollectFrames(&receiver, &frames);
    KelDecoder *d = NewDecoder(101);
    ASSERT_NE(d, nullptr);
    // Two packets of two blocks each: the redundant block has type 9.
    const std::vector<uint8_t> first{0x80 | 9, 0x02, 0x80, 0x01, 0x00, 0xAA, 0xBB};
    const std::vector<uint8_t> second{0x80 | 9, 0x02, 0x80, 0x01, 0x00, 0xCC, 0xDD};
    keltest::RtpInput a(101, 10, 1000, first, alloc.Get());
    keltest::RtpInput b(101, 12, 1320, second, alloc.Get());
    EXPECT_TRUE(KelDecoderDecode(d, a.Header(), a.Payload()));
    EXPECT_TRUE(KelDecoderDecode(d, b.Header(), b.Payload()));
    // The unknown block costs nothing else: both calls succeed and each packet still gives its
    // primary, a single PCMU byte that decodes to one sample.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].samples.size(), 1u);
    // Sequence 11 was skipped, so the second packet's redundant block is wanted for it, and its
    // time is 1320 - 160 = 1160. The block's type has no binding, so the attempt ends in this line
    // and not in a frame.
    EXPECT_EQ(log.Count("source 7 Failed to decode a frame with timestamp:1160 sequence: 11"), 1u);
    // Unreadable payloads are refused.
    keltest::RtpInput bad(101, 13, 1480, {0x80, 0x00}, alloc.Get());
    EXPECT_FALSE(KelDecoderDecode(d, bad.Header(), bad.Payload()));
    KelDecoderRemoveReference(d);
}

TEST_F(RedPlugIn, CreationUndoesItsWorkOnEveryRefusedAllocation) {
    // The callback reports whether creation got through: false when a refused allocation led to a
    // null encoder, true when an encoder came back. That encoder is released at once, so nothing
    // from a successful round is left on the allocator. Payload type 101 has three inner encoders,
    // which gives creation several points at which it must undo earlier work.
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelEncoder *e = NewEncoder(101);
        if (e == nullptr) {
            return false;
        }
        KelEncoderRemoveReference(e);
        return true;
    });
    // The same for the decoder, here with Speex as the inner codec.
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelDecoder *d = NewDecoder(100);
        if (d == nullptr) {
            return false;
        }
        KelDecoderRemoveReference(d);
        return true;
    });
}

}  // namespace
