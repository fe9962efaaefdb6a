// The G.711 core: the expansion tables against the published reference
// values and against sox's own codec, every 16-bit input encoded beside
// sox's encoder, and the output buffer's reuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "Kel/Audio/G711/KelG711Decoder.h"
#include "Kel/Audio/G711/KelG711Encode.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestAudioCodec.h"
#include "Kel/Testing/KelTestFindProgram.h"

namespace {

TEST(G711, TablesHoldThePublishedExpansion) {
    KelTestAllocator alloc;
    KelG711Decoder d;
    ASSERT_NE(KelG711DecoderConstruct(&d, alloc.Get()), nullptr);
    struct Case {
        bool muLaw;
        uint8_t code;
        int16_t value;
    };
    const Case cases[] = {
        {true, 0x00, -32124}, {true, 0x7F, 0},    {true, 0x80, 32124},  {true, 0xFF, 0},
        {true, 0x7E, -8},     {true, 0xFE, 8},    {true, 0x70, -120},   {true, 0x0F, -16764},
        {false, 0xD5, 8},     {false, 0x55, -8},  {false, 0x2A, -32256}, {false, 0xAA, 32256},
        {false, 0xD4, 24},    {false, 0xC5, 264}, {false, 0x80, 5504},  {false, 0x00, -5504},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.muLaw ? "mu-law " : "A-law ") << std::hex << int(c.code));
        EXPECT_EQ((c.muLaw ? d.muLawTable : d.aLawTable)[c.code], c.value);
    }
    // Both laws are odd around their two zero codes and strictly monotonic per sign.
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(d.muLawTable[i], -d.muLawTable[i | 0x80]);
        EXPECT_EQ(d.aLawTable[i], -d.aLawTable[i | 0x80]);
    }
    KelG711DecoderDestruct(&d);
}

TEST(G711, EncoderEdgeCodes) {
    struct Case {
        int16_t sample;
        uint8_t muLaw;
        uint8_t aLaw;
    };
    // No zero-code replacement: silence is 0xFF, full scale 0x80 / 0x00.
    const Case cases[] = {
        {0, 0xFF, 0xD5}, {-1, 0x7F, 0x55}, {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A},
        {32635, 0x80, 0xAA}, {-32635, 0x00, 0x2A}, {8, 0xFE, 0xD5}, {100, 0xF2, 0xD3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sample);
        EXPECT_EQ(KelG711MuLawCompress(c.sample), c.muLaw);
        EXPECT_EQ(KelG711ALawCompress(c.sample), c.aLaw);
    }
}

TEST(G711, EveryLevelEncodesBackToItsCode) {
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        // mu-law has two codes of 0; 0 itself encodes as the positive one.
        const uint8_t mu = KelG711MuLawCompress(KelG711MuLawExpand(static_cast<uint8_t>(code)));
        EXPECT_EQ(mu, code == 0x7F ? 0xFF : code);
        EXPECT_EQ(KelG711ALawCompress(KelG711ALawExpand(static_cast<uint8_t>(code))), code);
    }
}

TEST(G711, OutputBufferGrowsOnlyWhenThePayloadDoesNotFit) {
    KelTestAllocator alloc;
    KelG711Decoder d;
    ASSERT_NE(KelG711DecoderConstruct(&d, alloc.Get()), nullptr);
    std::vector<uint8_t> bytes(600, 0xFF);
    struct Case {
        size_t count;
        size_t capacity;
    };
    for (const Case &c : {Case{320, 1024}, Case{512, 1024}, Case{600, 1200}, Case{160, 1200}}) {
        KelDataBuffer *out = KelG711DecoderMuLawDecode(&d, bytes.data(), c.count);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(KelDataBufferGetLength(out), 2 * c.count);
        EXPECT_EQ(KelDataBufferGetCapacity(out), c.capacity) << c.count;
    }
    alloc.FailNth(1);
    EXPECT_EQ(KelG711DecoderMuLawDecode(&d, bytes.data(), 601), nullptr);
    alloc.FailNone();
    KelG711DecoderDestruct(&d);
}

TEST(G711, ConstructionFailsCleanly) {
    KelTestAllocator alloc;
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelG711Decoder d;
        if (KelG711DecoderConstruct(&d, alloc.Get()) == nullptr) {
            return false;
        }
        KelG711DecoderDestruct(&d);
        return true;
    });
}

// sox's G.711 codec is independent of ours: its expansion must equal our
// tables for all 256 codes, and its compression of every 16-bit input (no
// dither) must agree with ours except at decision boundaries, where the two
// may round to neighbouring levels.
class G711Sox : public ::testing::Test {
  protected:
    void SetUp() override {
        sox = KelTestFindProgram("sox");
        if (sox.empty()) {
            GTEST_SKIP() << "sox is not installed (apt-get install sox)";
        }
    }
    // Runs sox over raw 8 kHz mono bytes; the types are sox options such as "-e mu-law -b 8".
    std::vector<uint8_t> Sox(const char *inType, const char *outType, const std::vector<uint8_t> &in) {
        keltest::TempDir dir;
        keltest::WriteFile(dir.File("in"), in.data(), in.size());
        std::vector<std::string> args{"-D"};
        auto add = [&args](const std::string &words) {
            std::istringstream split(words);
            for (std::string w; split >> w;) {
                args.push_back(w);
            }
        };
        add(std::string("-t raw -r 8000 -c 1 ") + inType);
        args.push_back(dir.File("in"));
        add(std::string("-t raw ") + outType);
        args.push_back(dir.File("out"));
        EXPECT_EQ(keltest::RunProgram(sox, args), 0);
        return keltest::ReadFile(dir.File("out"));
    }
    std::string sox;
};

TEST_F(G711Sox, ExpansionEqualsSox) {
    KelTestAllocator alloc;
    KelG711Decoder d;
    ASSERT_NE(KelG711DecoderConstruct(&d, alloc.Get()), nullptr);
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) {
        codes[i] = static_cast<uint8_t>(i);
    }
    for (bool muLaw : {true, false}) {
        const std::vector<uint8_t> pcm = Sox(muLaw ? "-e mu-law -b 8" : "-e a-law -b 8", "-e signed -b 16", codes);
        ASSERT_EQ(pcm.size(), 512u);
        const KelInt16 *table = muLaw ? d.muLawTable : d.aLawTable;
        for (int i = 0; i < 256; ++i) {
            const int16_t theirs = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
            EXPECT_EQ(table[i], theirs) << (muLaw ? "mu-law " : "A-law ") << i;
        }
    }
    KelG711DecoderDestruct(&d);
}

TEST_F(G711Sox, EveryInputEncodesAsSoxDoesExceptAtBoundaries) {
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) {
        all[i] = static_cast<int16_t>(i - 32768);
    }
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t *>(all.data()),
                               reinterpret_cast<uint8_t *>(all.data()) + 2 * all.size());
    KelTestAllocator alloc;
    KelG711Decoder d;
    ASSERT_NE(KelG711DecoderConstruct(&d, alloc.Get()), nullptr);
    for (bool muLaw : {true, false}) {
        SCOPED_TRACE(muLaw ? "mu-law" : "A-law");
        const std::vector<uint8_t> theirs = Sox("-e signed -b 16", muLaw ? "-e mu-law -b 8" : "-e a-law -b 8", bytes);
        ASSERT_EQ(theirs.size(), all.size());
        std::vector<uint8_t> ours(all.size());
        (muLaw ? KelG711MuLawEncode : KelG711ALawEncode)(all.data(), 65536, ours.data(), 65536);
        const KelInt16 *table = muLaw ? d.muLawTable : d.aLawTable;
        int differ = 0, zeroSign = 0;
        for (int i = 0; i < 65536; ++i) {
            if (ours[i] == theirs[i]) {
                continue;
            }
            const int x = all[i], a = table[ours[i]], b = table[theirs[i]];
            if (a == b) {
                ++zeroSign;  // mu-law's two codes of 0: -1 and -2 pick the negative one
                continue;
            }
            ++differ;
            // Neighbouring levels only: the two expansions straddle the input.
            EXPECT_TRUE((a <= x && x <= b) || (b <= x && x <= a)) << "input " << x << " ours " << a << " sox " << b;
        }
        EXPECT_LE(zeroSign, 2);
        // The count is part of the record: see the notes of this codec.
        RecordProperty(muLaw ? "mulaw_differ" : "alaw_differ", differ);
        std::printf("G.711 %s: %d of 65536 inputs take the neighbouring level of sox's, %d the other zero\n",
                    muLaw ? "mu-law" : "A-law", differ, zeroSign);
        EXPECT_LT(differ, 2048);
    }
    KelG711DecoderDestruct(&d);
}

}  // namespace
