#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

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
        EXPECT_EQ(kelTblQuant4x4.offsetInter[qp], 2730);
        EXPECT_EQ(kelTblQuant4x4.offsetIntra[qp], 10922);
        EXPECT_EQ(kelTblQuant8x8.offsetInter[qp], 5461);
        EXPECT_EQ(kelTblQuant8x8.offsetIntra[qp], 21845);
        EXPECT_EQ(kelTblQuantDc.offsetInter[qp], 5460);
        EXPECT_EQ(kelTblQuantDc.offsetIntra[qp], 21844);
    }
    for (int qp = 6; qp < 12; ++qp) {
        EXPECT_EQ(kelTblQuantDc.offsetInter[qp], 10922);
        EXPECT_EQ(kelTblQuantDc.offsetIntra[qp], 43690);
    }
    EXPECT_EQ(kelTblQuant4x4.qBits[28], 19);
    EXPECT_EQ(kelTblQuant4x4.offsetInter[28], 43690);
    EXPECT_EQ(kelTblQuant4x4.offsetIntra[28], 174762);
    EXPECT_EQ(kelTblQuant4x4.qBits[51], 23);
    EXPECT_EQ(kelTblQuant4x4.offsetIntra[51], 2796202);
    EXPECT_EQ(kelTblQuant4x4.offsetInter[51], 699050);
    EXPECT_EQ(kelTblQuant8x8.qBits[51], 24);
    EXPECT_EQ(kelTblQuantDc.qBits[51], 24);
    EXPECT_EQ(kelTblQuantDc.offsetIntra[51], 5592404);
    EXPECT_EQ(kelTblQuantDc.offsetInter[51], 1398100);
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
    // qp 28 position 0: first non-zero level at 43 (intra), 59 (inter); 16x16 DC at 86.
    for (auto [qp, intra, first] : {std::tuple{28, true, 43}, std::tuple{28, false, 59}}) {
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

// The quantiser step of the standard's level scales: six steps per octave
// (the scales are rounded, so these are not 0.625 * 2^(qp/6)), doubling every 6.
double StandardQstep(int qp) {
    static const double kOctave[6] = {0.625, 0.6875, 0.8125, 0.875, 1.0, 1.125};
    return kOctave[qp % 6] * static_cast<double>(1 << (qp / 6));
}

// The largest sum of |basis value| over all basis functions at one sample of
// the orthonormal form of an n x n integer core transform (rows of m): a
// coefficient error of at most e each moves no sample by more than gain * e.
template <int N>
double WorstCaseGain(const int (&m)[N][N]) {
    double worst = 0;
    for (int i = 0; i < N; ++i) {
        double sum = 0;
        for (int k = 0; k < N; ++k) {
            double norm = 0;
            for (int j = 0; j < N; ++j) norm += m[k][j] * m[k][j];
            sum += std::abs(m[k][i]) / std::sqrt(norm);
        }
        worst = std::max(worst, sum);
    }
    return worst * worst;  // separable: rows times columns
}

constexpr int kCore4x4[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
constexpr int kCore8x8[8][8] = {{8, 8, 8, 8, 8, 8, 8, 8},          {12, 10, 6, 3, -3, -6, -10, -12},
                                {8, 4, -4, -8, -8, -4, 4, 8},      {10, -3, -12, -6, 6, 12, 3, -10},
                                {8, -8, -8, 8, 8, -8, -8, 8},      {6, -12, 3, 10, -10, -3, 12, -6},
                                {4, -8, 8, -4, -4, 8, -8, 4},      {3, -6, 10, -12, 12, -10, 6, -3}};

// Forward, quantise, dequantise, inverse for every qp, checked against what
// the arithmetic guarantees. A dead-zone quantiser with rounding offset f
// (1/3 intra, 1/12 inter) leaves each coefficient within (1 - f) * step of its
// value; the level scales are the step rounded to integers (within 4 %).
// The transform is orthogonal, so the block's root mean square error is at
// most that coefficient error (Parseval), and no sample moves by more than the
// worst-case gain times it; the integer inverse adds its own rounding.
TEST(KelH264Transform, RoundTripEveryQp) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> res(-255, 255);
    const double gain4 = WorstCaseGain(kCore4x4), gain8 = WorstCaseGain(kCore8x8);
    constexpr double kScaleRounding = 1.04, kInverseRounding = 1.5;
    struct Error {
        int max = 0;
        double rms = 0;
    };
    auto measure = [](const KelInt16 *r, const KelInt16 *rec, int n) {
        Error e;
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            const int d = std::abs(rec[k] - r[k]);
            e.max = std::max(e.max, d);
            sum += static_cast<double>(d) * d;
        }
        e.rms = std::sqrt(sum / n);
        return e;
    };
    for (int qp = 0; qp < 52; ++qp) {
        for (int trial = 0; trial < 40; ++trial) {
            const bool intra = trial & 1;
            const double coefError = (intra ? 2.0 / 3.0 : 11.0 / 12.0) * StandardQstep(qp) * kScaleRounding;
            SCOPED_TRACE(testing::Message() << "qp " << qp << (intra ? " intra" : " inter"));
            KelInt16 r[16], c[16], rec[16];
            for (auto &v : r) v = static_cast<KelInt16>(res(rng) / (1 + trial % 5));
            KelInt32 result;
            KelTransQuant4x4_(r, 4, c, 4, qp, intra, &result);
            KelDequantInvTrans4x4_(c, 4, rec, 4, qp, KelInvTrans4x4_C_);
            Error e = measure(r, rec, 16);
            if (qp == 0) {
                ASSERT_LE(e.max, 1) << "4x4";
            }
            ASSERT_LE(e.rms, coefError + kInverseRounding) << "4x4";
            ASSERT_LE(e.max, gain4 * coefError + kInverseRounding) << "4x4";

            KelInt16 r8[64], c8[64], rec8[64];
            for (auto &v : r8) v = static_cast<KelInt16>(res(rng) / (1 + trial % 5));
            KelTransQuant8x8_(r8, 8, c8, 8, qp, intra, &result);
            KelDequantInvTrans8x8_(c8, 8, rec8, 8, qp);
            e = measure(r8, rec8, 64);
            if (qp == 0) {
                ASSERT_LE(e.max, 1) << "8x8";
            }
            ASSERT_LE(e.rms, coefError + kInverseRounding) << "8x8";
            ASSERT_LE(e.max, gain8 * coefError + kInverseRounding) << "8x8";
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
