// CAVLC residual blocks built from the standard's codewords: what each block
// kind decodes to, and every refusal of a block that cannot be decoded.
#include <gtest/gtest.h>

#include <vector>

#include "Kel/Testing/KelTestH264StreamWriter.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelH264VlcTables.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecVlc.h"

namespace {

using KelTestH264::BitWriter;

void Put(BitWriter &w, const KelVlcCode &c) {
    ASSERT_GT(c.length, 0);
    w.U(c.bits, c.length);
}

struct Block {
    KelUint bits;
    KelUint8 totalCoeff;
    std::vector<KelInt16> coef;
};

// Decodes the written bits (plus padding that a slice would carry).
Block Decode(const BitWriter &w, KelUint start, KelUint end, KelUint nC, bool is8x8 = false, KelUint quarter = 0,
             bool pad = true) {
    std::vector<KelUint8> bytes = w.Bytes();
    if (pad) bytes.insert(bytes.end(), {0x80, 0, 0, 0});
    KelBitstream bs;
    KelBitstreamConstruct(&bs, bytes.data(), bytes.size());
    Block b{0, 0xEE, std::vector<KelInt16>(64, 0)};
    b.bits = KelGetResidualBlockCavlc(&bs, b.coef.data(), is8x8 ? 8 : 4, start, end, nC, &b.totalCoeff, is8x8, quarter);
    return b;
}

int At4x4(int scanIdx) { return KelTblScanOrder4x4[scanIdx][0] + 4 * KelTblScanOrder4x4[scanIdx][1]; }
int At8x8(int scanIdx) { return KelTblScanOrder8x8[scanIdx][0] + 8 * KelTblScanOrder8x8[scanIdx][1]; }

TEST(KelH264DecVlc, ChromaDcWithoutCoefficientsReadsTwoBits) {
    BitWriter w;
    w.Code("01");
    const Block b = Decode(w, 0, 3, 4);
    EXPECT_EQ(b.bits, 2u);
    EXPECT_EQ(b.totalCoeff, 0);
    for (KelInt16 c : b.coef) EXPECT_EQ(c, 0);
}

TEST(KelH264DecVlc, AcBlockOfSixteenReadsFifteenLevels) {
    BitWriter w;
    Put(w, KelTblCoeffToken[0][16][3]);
    w.Code("000");  // three trailing ones, all +1
    w.Code("1");    // +1 (suffixLength 0)
    for (int i = 0; i < 11; ++i) w.Code("10");  // +1 (suffixLength 1)
    const Block b = Decode(w, 1, 15, 0);
    ASSERT_GT(b.bits, 0u);
    EXPECT_EQ(b.totalCoeff, 16);
    EXPECT_EQ(b.coef[0], 0);  // the DC position is not part of an AC block
    for (int i = 1; i < 16; ++i) EXPECT_EQ(b.coef[At4x4(i)], 1) << i;
}

TEST(KelH264DecVlc, QuarterOfAn8x8BlockInterleaves) {
    BitWriter w;
    Put(w, KelTblCoeffToken[0][2][2]);
    w.Code("01");  // +1 (highest frequency), -1
    Put(w, KelTblTotalZeros4x4[1][0]);
    const Block b = Decode(w, 0, 15, 0, true, 2);
    ASSERT_GT(b.bits, 0u);
    EXPECT_EQ(b.coef[At8x8(2)], -1);
    EXPECT_EQ(b.coef[At8x8(6)], 1);
}

TEST(KelH264DecVlc, LevelPrefixSixteenTakesThirteenSuffixBits) {
    BitWriter w;
    Put(w, KelTblCoeffToken[0][1][0]);
    w.U(0, 16);
    w.Code("1");
    w.U(0, 13);
    Put(w, KelTblTotalZeros4x4[0][0]);
    const Block b = Decode(w, 0, 15, 0);
    ASSERT_GT(b.bits, 0u);
    // levelCode 15 + 15 + (1 << 13) - 4096 + 2 (first level after no trailing ones).
    EXPECT_EQ(b.coef[0], (15 + 15 + (1 << 13) - 4096 + 2 + 2) / 2);
}

// Two +1 levels with z zeros before them in all and r of them between the
// two: every run_before code of every zeros-left table (the long codes of
// runs 7..14 included), each placing both levels and reading exactly its bits.
TEST(KelH264DecVlc, EveryRunBeforeCodePlacesTheLevels) {
    for (int z = 1; z <= 14; ++z)
        for (int r = 0; r <= z; ++r) {
            BitWriter w;
            Put(w, KelTblCoeffToken[0][2][2]);
            w.Code("00");  // both trailing ones +1
            Put(w, KelTblTotalZeros4x4[1][z]);
            const KelVlcCode run = KelTblRunBefore[(z < 7 ? z : 7) - 1][r];
            Put(w, run);
            const Block b = Decode(w, 0, 15, 0);
            const KelUint bits = KelTblCoeffToken[0][2][2].length + 2u + KelTblTotalZeros4x4[1][z].length + run.length;
            ASSERT_EQ(b.bits, bits) << "zeros " << z << " run " << r;
            const int high = 1 + z, low = z - r;
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(b.coef[At4x4(i)], i == high || i == low ? 1 : 0) << "zeros " << z << " run " << r << " at " << i;
        }
}

// Blocks that cannot be decoded, one per rule.
TEST(KelH264DecVlc, RefusesBlocksThatCannotBeDecoded) {
    struct Case {
        const char *rule;
        void (*write)(BitWriter &);
        KelUint start;
        bool pad;
    };
    const Case cases[] = {
        {"total_coeff 1 followed by a 9-bit window of zeros",
         [](BitWriter &w) {
             Put(w, KelTblCoeffToken[0][1][1]);
             w.Code("0");
             w.U(0, 9);
         },
         0, false},
        {"total_zeros 15 leaves an AC block",
         [](BitWriter &w) {
             Put(w, KelTblCoeffToken[0][1][1]);
             w.Code("0");
             Put(w, KelTblTotalZeros4x4[0][15]);
         },
         1, true},
        {"run_before longer than the zeros left",
         [](BitWriter &w) {
             Put(w, KelTblCoeffToken[0][2][2]);
             w.Code("00");
             Put(w, KelTblTotalZeros4x4[1][8]);
             w.Code("00000000001");  // run_before 14 with 8 zeros left
         },
         0, true},
        {"level_prefix 26",
         [](BitWriter &w) {
             Put(w, KelTblCoeffToken[0][1][0]);
             w.U(0, 26);
             w.Code("1");
             w.U(0, 23);
         },
         0, true},
        {"data ends inside a level suffix",
         [](BitWriter &w) {
             Put(w, KelTblCoeffToken[0][1][0]);
             w.U(0, 16);
             w.Code("1");
             w.U(1, 3);
         },
         0, false},
        {"data ends inside the trailing-one signs",
         [](BitWriter &w) { Put(w, KelTblCoeffToken[0][16][3]); }, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        BitWriter w;
        c.write(w);
        EXPECT_EQ(Decode(w, c.start, 15, 0, false, 0, c.pad).bits, 0u);
    }
}

}  // namespace
