#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"

namespace {

unsigned Seed() {
    const char *env = std::getenv("KEL_TEST_SEED");
    return env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
}

// Quantiser step of the standard: 0.625 at qp 0, doubling every 6.
double Qstep(int qp) { return 0.625 * std::pow(2.0, qp / 6.0); }

TEST(KelH264Transform, TablesMatchTheirFormulas) {
    EXPECT_EQ(kelTblV[0][0], 13107);
    EXPECT_EQ(kelTblV[0][5], 5243);
    EXPECT_EQ(kelTblV[5][1], 4559);
    EXPECT_EQ(kelTblV8x8[0][0], 13107);
    EXPECT_EQ(kelTblV8x8[0][9], 11428);   // (1,1) class 1
    EXPECT_EQ(kelTblV8x8[0][18], 20972);  // (2,2) class 2
    EXPECT_EQ(kelTblV8x8[5][1], 6830);    // (0,1) class 3
    EXPECT_EQ(kelTblV8x8[5][2], 9118);    // (0,2) class 4
    EXPECT_EQ(kelTblV8x8[5][10], 8640);   // (1,2) class 5
    for (int qp = 0; qp < 6; ++qp) {
        EXPECT_EQ(kelTblQuant4x4.offsetInter[qp], 5461);
        EXPECT_EQ(kelTblQuant4x4.offsetIntra[qp], 10922);
        EXPECT_EQ(kelTblQuant8x8.offsetInter[qp], 10922);
        EXPECT_EQ(kelTblQuant8x8.offsetIntra[qp], 21845);
        EXPECT_EQ(kelTblQuantDc.offsetInter[qp], 10922);
        EXPECT_EQ(kelTblQuantDc.offsetIntra[qp], 21844);
    }
    for (int qp = 6; qp < 12; ++qp) {
        EXPECT_EQ(kelTblQuantDc.offsetInter[qp], 21844);
        EXPECT_EQ(kelTblQuantDc.offsetIntra[qp], 43690);
    }
    EXPECT_EQ(kelTblQuant4x4.qBits[28], 19);
    EXPECT_EQ(kelTblQuant4x4.offsetInter[28], 87381);
    EXPECT_EQ(kelTblQuant4x4.offsetIntra[28], 174762);
    EXPECT_EQ(kelTblQuant4x4.qBits[51], 23);
    EXPECT_EQ(kelTblQuant4x4.offsetIntra[51], 2796202);
    EXPECT_EQ(kelTblQuant4x4.offsetInter[51], 1398101);
    EXPECT_EQ(kelTblQuant8x8.qBits[51], 24);
    EXPECT_EQ(kelTblQuantDc.qBits[51], 24);
    EXPECT_EQ(kelTblQuantDc.offsetIntra[51], 5592404);
    EXPECT_EQ(kelTblQuantDc.offsetInter[51], 2796202);
    EXPECT_EQ(kelTblQuant4x4.qpMod6[51], 3);

    const KelInt16 q0[8] = {10, 13, 10, 13, 13, 16, 13, 16};
    const KelInt16 q51[8] = {3584, 4608, 3584, 4608, 4608, 5888, 4608, 5888};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(kelTblInvV4x4AllQp[0][k], q0[k]);
        EXPECT_EQ(kelTblInvV4x4AllQp[51][k], q51[k]);
    }
    const KelInt16 r0[8] = {20, 19, 25, 19, 20, 19, 25, 19};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(kelTblInvV8x8AllQp[0][k], r0[k]);
    const KelInt16 r51[4] = {7168, 6656, 8960, 6656};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(kelTblInvV8x8AllQp[51][k], r51[k]);
}

TEST(KelH264Transform, QuantiserResultWordAndDeadZones) {
    KelInt16 blk[16] = {};
    KelInt16 out[16];
    KelInt32 result = -1;
    KelQuant4x4_C_(blk, 4, out, 4, 26, true, &result);
    EXPECT_EQ(result, 0);
    // qp 0 position 0: intra 1 -> 0, 2 -> 1; inter 2 -> 0, 3 -> 1; signs kept.
    struct Case {
        KelInt16 x;
        bool intra;
        KelInt16 level;
    } cases[] = {{1, true, 0}, {2, true, 1}, {-2, true, -1}, {2, false, 0}, {3, false, 1}, {-3, false, -1}};
    for (const Case &c : cases) {
        blk[0] = c.x;
        KelQuant4x4_C_(blk, 4, out, 4, 0, c.intra, &result);
        EXPECT_EQ(out[0], c.level) << c.x << " intra " << c.intra;
        EXPECT_EQ(result, c.level ? 0x81 : 0);
    }
    // qp 28 position 0: first non-zero level at 43 (intra), 54 (inter); 16x16 DC at 86.
    for (auto [qp, intra, first] : {std::tuple{28, true, 43}, std::tuple{28, false, 54}}) {
        blk[0] = static_cast<KelInt16>(first - 1);
        KelQuant4x4_C_(blk, 4, out, 4, qp, intra, &result);
        EXPECT_EQ(out[0], 0);
        blk[0] = static_cast<KelInt16>(first);
        KelQuant4x4_C_(blk, 4, out, 4, qp, intra, &result);
        EXPECT_EQ(out[0], 1);
    }
    std::memset(blk, 0, sizeof blk);
    blk[0] = 85;
    KelQuant4x4Dc_C_(blk, 4, out, 4, 28, &result);
    EXPECT_EQ(out[0], 0);
    blk[0] = -86;
    KelQuant4x4Dc_C_(blk, 4, out, 4, 28, &result);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(result, 0x81);
    // qp 51: the dead zone still holds small values at zero.
    blk[0] = 1000;
    KelQuant4x4_C_(blk, 4, out, 4, 51, false, &result);
    EXPECT_EQ(out[0], 1000 * 9362 + 1398101 >= (1 << 23) ? 1 : 0);

    KelInt16 b8[64], o8[64];
    std::fill(b8, b8 + 64, KelInt16{2000});
    KelQuant8x8_C_(b8, 8, o8, 8, 10, true, &result);
    EXPECT_EQ(result, 0xC0);
}

// Forward, quantise, dequantise, inverse for every qp: exact within 1 at qp 0,
// within a step-size bound above.
TEST(KelH264Transform, RoundTripEveryQp) {
    const unsigned seed = Seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> res(-255, 255);
    for (int qp = 0; qp < 52; ++qp) {
        const double bound4 = 1.0 + 2.0 * Qstep(qp);
        const double bound8 = 1.0 + 2.0 * Qstep(qp);
        for (int trial = 0; trial < 40; ++trial) {
            const bool intra = trial & 1;
            KelInt16 r[16], c[16], rec[16];
            for (auto &v : r) v = static_cast<KelInt16>(res(rng) / (1 + trial % 5));
            KelInt32 result;
            KelTransQuant4x4_(r, 4, c, 4, qp, intra, &result);
            KelDequantInvTrans4x4_(c, 4, rec, 4, qp, KelInvTrans4x4_C_);
            int maxErr = 0;
            for (int k = 0; k < 16; ++k) maxErr = std::max(maxErr, std::abs(rec[k] - r[k]));
            if (qp == 0)
                ASSERT_LE(maxErr, 1) << "qp " << qp;
            else
                ASSERT_LE(maxErr, bound4) << "qp " << qp;

            KelInt16 r8[64], c8[64], rec8[64];
            for (auto &v : r8) v = static_cast<KelInt16>(res(rng) / (1 + trial % 5));
            KelTransQuant8x8_(r8, 8, c8, 8, qp, intra, &result);
            KelDequantInvTrans8x8_(c8, 8, rec8, 8, qp);
            maxErr = 0;
            for (int k = 0; k < 64; ++k) maxErr = std::max(maxErr, std::abs(rec8[k] - r8[k]));
            if (qp == 0)
                ASSERT_LE(maxErr, 1) << "qp " << qp << " 8x8";
            else
                ASSERT_LE(maxErr, bound8) << "qp " << qp << " 8x8";
        }
    }
}

// A flat residual goes through the DC paths (16x16 luma DC, chroma DC) and
// comes back within the step bound.
TEST(KelH264Transform, DcPathsRoundTrip) {
    for (int qp = 0; qp < 52; ++qp) {
        for (int value : {-200, -7, 0, 3, 100, 255}) {
            // 16 blocks of a flat luma macroblock: each block's DC is 16 * value.
            KelInt16 dc[16], levels[16], deq[16];
            for (auto &d : dc) d = static_cast<KelInt16>(16 * value);
            KelInt32 result;
            KelTransQuant4x4Dc_(dc, 4, levels, 4, qp, &result);
            KelDequantInvTrans4x4Dc_(levels, 4, deq, 4, qp);
            KelInt16 zero[16] = {}, rec[16];
            KelDequantInvTrans4x4NoDcDequant_(zero, 4, rec, 4, qp, deq[5], KelInvTrans4x4_C_);
            EXPECT_LE(std::abs(rec[7] - value), 1.0 + 2.0 * Qstep(qp)) << qp << " " << value;

            KelInt16 cdc[4] = {static_cast<KelInt16>(16 * value), static_cast<KelInt16>(16 * value),
                               static_cast<KelInt16>(16 * value), static_cast<KelInt16>(16 * value)};
            KelInt16 cl[4], cd[4];
            KelTransQuant2x2Dc_(cdc, cl, qp, true, &result);
            KelDequantInvTrans2x2Dc_(cl, cd, qp);
            KelDequantInvTrans4x4NoDcDequant_(zero, 4, rec, 4, qp, cd[3], KelInvTrans4x4_C_);
            EXPECT_LE(std::abs(rec[0] - value), 1.0 + 2.0 * Qstep(qp)) << qp << " " << value;
        }
    }
}

TEST(KelH264Transform, InverseValues) {
    KelInt16 lv[16] = {}, out[16];
    lv[0] = 1;
    lv[5] = 1;
    lv[1] = 1;
    KelDequant4x4_C_(lv, 4, out, 4, 0);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[5], 16);
    EXPECT_EQ(out[1], 13);
    KelDequant4x4_C_(lv, 4, out, 4, 51);
    EXPECT_EQ(out[0], 3584);
    EXPECT_EQ(out[5], 5888);
    EXPECT_EQ(out[1], 4608);

    KelInt16 l8[64] = {}, o8[64];
    l8[0] = 1;
    KelDequant8x8_C_(l8, 8, o8, 8, 0);
    EXPECT_EQ(o8[0], 5);
    KelDequant8x8_C_(l8, 8, o8, 8, 36);
    EXPECT_EQ(o8[0], 320);
    l8[0] = -1;
    KelDequant8x8_C_(l8, 8, o8, 8, 0);
    EXPECT_EQ(o8[0], -5);

    KelInt16 dc[16] = {1}, d[16];
    KelDequantInvTrans4x4Dc_(dc, 4, d, 4, 0);
    for (KelInt16 v : d) EXPECT_EQ(v, 3);
    KelInt16 c2[4] = {1, 0, 0, 0}, s2[4], o2[4];
    KelDequant2x2Dc_(c2, s2, 0);
    EXPECT_EQ(s2[0], 10);
    KelDequantInvTrans2x2Dc_(c2, o2, 0);
    for (KelInt16 v : o2) EXPECT_EQ(v, 5);

    KelInt16 b[16] = {64};
    for (auto fn : {KelInvTrans4x4_C_, KelInvTrans4x4_C_Err_}) {
        fn(b, 4, out, 4);
        for (KelInt16 v : out) EXPECT_EQ(v, 1);
    }
    KelInt16 b63[16] = {};
    b63[5] = 63;
    const KelInt16 std63[16] = {1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 1, -1, 0, 0, 1};
    const KelInt16 err63[16] = {1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 1, 1};
    KelInvTrans4x4_C_(b63, 4, out, 4);
    EXPECT_EQ(0, std::memcmp(out, std63, sizeof out));
    KelInvTrans4x4_C_Err_(b63, 4, out, 4);
    EXPECT_EQ(0, std::memcmp(out, err63, sizeof out));
    KelInt16 zero[16] = {};
    KelDequantInvTrans4x4NoDcDequant_(zero, 4, out, 4, 30, 64, KelInvTrans4x4_C_);
    for (KelInt16 v : out) EXPECT_EQ(v, 1);

    KelInt16 *p = lv, *q = out;
    KelSwapPtrsInt16(&p, &q);
    EXPECT_EQ(p, out);
    EXPECT_EQ(q, lv);
}

// Inverse 8x8 of a lone DC of 64 * 64 / 64 gives a flat block; forward of a
// flat block puts everything in the DC.
TEST(KelH264Transform, EightByEightFlat) {
    KelInt16 flat[64], out[64];
    std::fill(flat, flat + 64, KelInt16{3});
    KelTrans8x8_C_(flat, 8, out, 8);
    EXPECT_EQ(out[0], 3 * 64);
    for (int k = 1; k < 64; ++k) EXPECT_EQ(out[k], 0) << k;
    KelInt16 dc[64] = {64};
    KelInvTrans8x8_C_(dc, 8, out, 8);
    for (KelInt16 v : out) EXPECT_EQ(v, 1);
}

TEST(KelH264Transform, MacroblockKernels) {
    // Luma: non-zero residual only inside 8x8 block 2; a DC-only block counts.
    KelInt16 luma[256] = {};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) luma[128 + 8 * i + j] = 40;
    KelUint8 cbp = 0xFF;
    KelTransQuantLuma_C_(luma, 20, true, &cbp);
    EXPECT_EQ(cbp, 4);

    // Chroma: DC-only Cb blocks keep a flag of 1; Cr with AC levels gets 2.
    KelInt16 chroma[128] = {};
    for (int k = 0; k < 64; ++k) chroma[k] = 30;
    for (int k = 64; k < 128; ++k) chroma[k] = (k & 1) ? 60 : -60;
    KelUint8 cb = 1, cr = 0;
    KelTransQuantChroma_C_(chroma, 20, false, &cb, &cr);
    EXPECT_EQ(cb, 1);
    EXPECT_EQ(cr, 2);

    KelInt16 a[8] = {1, 0, 0, 0, 0, -1, 0, 0};
    KelUint8 flag = 7;
    KelZeroCoefChroma_C_(a, &flag);
    for (KelInt16 v : a) EXPECT_EQ(v, 0);
    EXPECT_EQ(flag, 0);
    KelInt16 b[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    flag = 7;
    KelZeroCoefChroma_C_(b, &flag);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(flag, 7);

    KelInt16 mb[16 * 20] = {};
    mb[5 * 20 + 9] = -1;  // block row 1, column 2
    KelUint8 flags[16];
    KelCheckZeroBlksInAnMbInt16_C_(mb, 20, flags);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(flags[k], k == 6 ? 1 : 0) << k;

    KelUint8 src[16] = {}, dst[16];
    src[5] = 1;
    KelCoeffRasterToScanOrderConversion_8x8(dst, src, true);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(dst[k], k < 4 ? 1 : 0) << k;
    KelCoeffRasterToScanOrderConversion_8x8(src, src, false);
    for (int k : {0, 1, 4, 5}) EXPECT_EQ(src[k], 1);
    KelUint8 s4[16], d4[16], back[16];
    for (int k = 0; k < 16; ++k) s4[k] = static_cast<KelUint8>(k);
    KelCoeffRasterToScanOrderConversion_4x4(d4, s4, true);
    EXPECT_EQ(d4[2], 4);
    EXPECT_EQ(d4[4], 2);
    KelCoeffRasterToScanOrderConversion_4x4(back, d4, true);
    EXPECT_EQ(0, std::memcmp(back, s4, 16));
}

}  // namespace
