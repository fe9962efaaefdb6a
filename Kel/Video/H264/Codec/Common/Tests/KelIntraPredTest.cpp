/*
 * Checks the intra predictors for 4x4, 8x8, 16x16 and chroma blocks, plus two small helpers,
 * against values worked out by hand or from the plane equation. Tests write the row above and the
 * column left of a block inside a larger canvas, call a predictor and read its separate
 * destination. The fifth argument is a mask of usable neighbours: 8 left, 4 above, 2 above right,
 * 1 above left. The sixth is the mode, whose numbering differs between luma and chroma: DC is 2
 * for luma but 0 for chroma.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"

namespace {

// A 48x48 picture with the block at (16, 16).
struct Canvas {
    static constexpr int kPitch = 48;
    std::vector<KelUint8> pix = std::vector<KelUint8>(48 * 48);
    // Sixteen samples lie before the block in both directions, so At() may take coordinates from
    // -16 to 31, enough for the corner at (-1, -1) and the upper right row.
    KelUint8 *Block() { return pix.data() + 16 * kPitch + 16; }
    KelUint8 &At(int x, int y) { return Block()[y * kPitch + x]; }  // x, y relative to the block
};

using Fn = KelH264Status (*)(const KelUint8 *, KelInt32, KelUint8 *, KelInt32, KelUint8, KelUint32);

TEST(KelIntraPred, DcWithoutNeighboursIs128EverySize) {
    Canvas c;
    // The 7s surround the block, so a predictor that read them despite mask 0 would not give 128.
    std::memset(c.pix.data(), 7, c.pix.size());
    struct {
        Fn fn;
        int n;
        KelUint32 dcMode;
    } sizes[] = {{KelIntraL4x4Compensate_, 4, 2},
                 {KelIntraL8x8Compensate_, 8, 2},
                 {KelIntraL16x16Compensate_, 16, 2},
                 {KelIntraC8x8Compensate_, 8, 0}};
    for (const auto &s : sizes) {
        KelUint8 dst[16 * 16];
        ASSERT_EQ(s.fn(c.Block(), Canvas::kPitch, dst, 16, 0, s.dcMode), KEL_H264_STATUS_Success);
        for (int y = 0; y < s.n; ++y)
            for (int x = 0; x < s.n; ++x) EXPECT_EQ(dst[y * 16 + x], 128) << s.n;
    }
}

TEST(KelIntraPred, ModesOutOfRangeOrWithoutTheirNeighboursAreRefused) {
    Canvas c;
    KelUint8 dst[16 * 16];
    // The marker shows that a refused call leaves the destination untouched.
    std::memset(dst, 0xAB, sizeof dst);
    EXPECT_EQ(KelIntraL4x4Compensate_(c.Block(), 48, dst, 16, 15, 9), KEL_H264_STATUS_UnsupportedPredType);
    EXPECT_EQ(KelIntraL8x8Compensate_(c.Block(), 48, dst, 16, 15, 9), KEL_H264_STATUS_UnsupportedPredType);
    EXPECT_EQ(KelIntraL16x16Compensate_(c.Block(), 48, dst, 16, 15, 4), KEL_H264_STATUS_UnsupportedPredType);
    EXPECT_EQ(KelIntraC8x8Compensate_(c.Block(), 48, dst, 16, 15, 4), KEL_H264_STATUS_UnsupportedPredType);
    // Neighbour missing: vertical without top, horizontal without left, DDR without top-left, plane without all.
    EXPECT_EQ(KelIntraL4x4Compensate_(c.Block(), 48, dst, 16, 8, 0), KEL_H264_STATUS_UnsupportedPredType);
    EXPECT_EQ(KelIntraL4x4Compensate_(c.Block(), 48, dst, 16, 4, 1), KEL_H264_STATUS_UnsupportedPredType);
    EXPECT_EQ(KelIntraL8x8Compensate_(c.Block(), 48, dst, 16, 12, 4), KEL_H264_STATUS_UnsupportedPredType);
    EXPECT_EQ(KelIntraL16x16Compensate_(c.Block(), 48, dst, 16, 12, 3), KEL_H264_STATUS_UnsupportedPredType);
    EXPECT_EQ(KelIntraC8x8Compensate_(c.Block(), 48, dst, 16, 8, 2), KEL_H264_STATUS_UnsupportedPredType);
    for (KelUint8 v : dst) EXPECT_EQ(v, 0xAB);
}

TEST(KelIntraPred, FourByFourDiagonalDownLeftAndDc) {
    Canvas c;
    for (int x = 0; x < 8; ++x) c.At(x, -1) = static_cast<KelUint8>(10 * (x + 1));
    for (int y = 0; y < 4; ++y) c.At(-1, y) = static_cast<KelUint8>(3 + y);
    KelUint8 dst[16];
    ASSERT_EQ(KelIntraL4x4Compensate_(c.Block(), 48, dst, 4, 4, 3), KEL_H264_STATUS_Success);
    EXPECT_EQ(dst[15], 40);  // p[4..7, -1] taken as p[3, -1]
    ASSERT_EQ(KelIntraL4x4Compensate_(c.Block(), 48, dst, 4, 4 | 2, 3), KEL_H264_STATUS_Success);
    // The last sample has no p[8, -1] and weighs p[7, -1] three times: 312 >> 2 = 78, against 40
    // when the upper right is unavailable.
    EXPECT_EQ(dst[15], (70 + 3 * 80 + 2) >> 2);
    EXPECT_EQ(dst[0], (10 + 2 * 20 + 30 + 2) >> 2);
    // DC takes just the four samples directly above, 10 + 20 + 30 + 40 = 100, and the left column,
    // 3 + 4 + 5 + 6 = 18.
    ASSERT_EQ(KelIntraL4x4Compensate_(c.Block(), 48, dst, 4, 4 | 8, 2), KEL_H264_STATUS_Success);
    EXPECT_EQ(dst[0], (100 + 18 + 4) >> 3);
    ASSERT_EQ(KelIntraL4x4Compensate_(c.Block(), 48, dst, 4, 8, 2), KEL_H264_STATUS_Success);
    EXPECT_EQ(dst[5], (18 + 2) >> 2);
}

// Every mode of every size predicts a flat neighbourhood as flat.
TEST(KelIntraPred, FlatNeighbourhoodGivesFlatPrediction) {
    Canvas c;
    std::memset(c.pix.data(), 77, c.pix.size());
    KelUint8 dst[16 * 16];
    for (KelUint32 m = 0; m < 9; ++m) {
        ASSERT_EQ(KelIntraL4x4Compensate_(c.Block(), 48, dst, 16, 15, m), KEL_H264_STATUS_Success);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) ASSERT_EQ(dst[y * 16 + x], 77) << "4x4 mode " << m;
        ASSERT_EQ(KelIntraL8x8Compensate_(c.Block(), 48, dst, 16, 15, m), KEL_H264_STATUS_Success);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[y * 16 + x], 77) << "8x8 mode " << m;
    }
    for (KelUint32 m = 0; m < 4; ++m) {
        // For the plane mode both slopes are 0 and a = 16 * 154, so (2464 + 16) >> 5 = 77.
        ASSERT_EQ(KelIntraL16x16Compensate_(c.Block(), 48, dst, 16, 15, m), KEL_H264_STATUS_Success);
        for (KelUint8 v : dst) ASSERT_EQ(v, 77) << "16x16 mode " << m;
        ASSERT_EQ(KelIntraC8x8Compensate_(c.Block(), 48, dst, 16, 15, m), KEL_H264_STATUS_Success);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[y * 16 + x], 77) << "chroma mode " << m;
    }
}

TEST(KelIntraPred, SixteenAndChromaValues) {
    Canvas c;
    for (int x = 0; x < 16; ++x) c.At(x, -1) = static_cast<KelUint8>(x);
    for (int y = 0; y < 16; ++y) c.At(-1, y) = 200;
    KelUint8 dst[256];
    ASSERT_EQ(KelIntraL16x16Compensate_(c.Block(), 48, dst, 16, 4, 2), KEL_H264_STATUS_Success);
    // Gives 8; counting the left column of 200s too would give 104.
    EXPECT_EQ(dst[0], (120 + 8) >> 4);  // only the upper row
    // Plane on a horizontal ramp p = 4 x + 10: b = (5 * H + 32) >> 6 with H = 4 * 204 = 816.
    for (int x = -1; x < 16; ++x) c.At(x, -1) = static_cast<KelUint8>(4 * x + 10);
    // Equals the corner, which the ramp set to 4 * -1 + 10 = 6, so the vertical slope is 0.
    for (int y = 0; y < 16; ++y) c.At(-1, y) = 6;
    ASSERT_EQ(KelIntraL16x16Compensate_(c.Block(), 48, dst, 16, 15, 3), KEL_H264_STATUS_Success);
    // The differences are 8 * (k + 1), so H = 1632 and b = 8192 >> 6 = 128, which is 4 per column
    // after the final shift by 5. With a = 1216, column 0 comes out as 336 >> 5 = 10, the ramp's
    // own value.
    const int H = 8 * 204, b = (5 * H + 32) >> 6;
    int V = 0;
    for (int k = 0; k < 8; ++k) V += (k + 1) * (6 - (k == 7 ? 6 : 6));
    const int cc = (5 * V + 32) >> 6, a = 16 * (6 + 70);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            int v = (a + b * (x - 7) + cc * (y - 7) + 16) >> 5;
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            ASSERT_EQ(dst[y * 16 + x], v) << x << "," << y;
        }
    // Chroma DC with only the left column: upper blocks take the upper-left sum, lower the lower-left.
    for (int y = 0; y < 8; ++y) c.At(-1, y) = static_cast<KelUint8>(y < 4 ? 20 : 100);
    // One mean over the whole column would be 60 in all four blocks.
    ASSERT_EQ(KelIntraC8x8Compensate_(c.Block(), 48, dst, 16, 8, 0), KEL_H264_STATUS_Success);
    EXPECT_EQ(dst[0], 20);
    EXPECT_EQ(dst[4], 20);
    EXPECT_EQ(dst[4 * 16], 100);
    EXPECT_EQ(dst[4 * 16 + 4], 100);
}

// Plane predictions from edges of extreme steps and ramps (where the sums
// are largest) and random ones equal the standard's equation, clipped.
TEST(KelIntraPred, PlaneFollowsTheEquationOnExtremeEdges) {
    const uint32_t seed = keltest::Seed();
    std::mt19937 rng(seed);
    for (int round = 0; round < 400; ++round) {
        Canvas c;
        const int kind = round % 4;
        for (int i = -1; i < 16; ++i) {
            const int up = kind == 0 ? (i < 8 ? 0 : 255) : kind == 1 ? (i < 8 ? 255 : 0) : kind == 2 ? (i * 17) & 255
                                                                                                      : static_cast<int>(rng() % 256);
            // The left edge steps against the upper one. For size 16, kind 0 gives H = 255 * 36 =
            // 9180, and 5 * H = 45900 no longer fits a signed 16-bit value.
            const int lf = kind == 0 ? (i < 8 ? 255 : 0) : kind == 1 ? (i < 8 ? 0 : 255) : static_cast<int>(rng() % 256);
            c.At(i, -1) = static_cast<KelUint8>(up);
            // The corner belongs to both edges and keeps the value from the upper one.
            if (i >= 0) c.At(-1, i) = static_cast<KelUint8>(lf);
        }
        for (const int n : {16, 8}) {
            SCOPED_TRACE(keltest::SeedText(seed) + ", round " + std::to_string(round) + ", size " + std::to_string(n));
            KelUint8 dst[16 * 16];
            const Fn fn = n == 16 ? KelIntraL16x16Compensate_ : KelIntraC8x8Compensate_;
            ASSERT_EQ(fn(c.Block(), Canvas::kPitch, dst, 16, 15, 3), KEL_H264_STATUS_Success);
            // The scales make both sizes agree on slope: a ramp of 1 per sample gives H = 408 for
            // 16 and 60 for 8, and 5 * 408 = 34 * 60 = 2040, so b = 32.
            const int half = n / 2, scale = n == 16 ? 5 : 34;
            int H = 0, V = 0;
            for (int k = 0; k < half; ++k) {
                // The last k reaches index -1, so the corner enters both H and V.
                H += (k + 1) * (c.At(half + k, -1) - c.At(half - 2 - k, -1));
                V += (k + 1) * (c.At(-1, half + k) - c.At(-1, half - 2 - k));
            }
            const int a = 16 * (c.At(-1, n - 1) + c.At(n - 1, -1)), b = (scale * H + 32) >> 6, cc = (scale * V + 32) >> 6;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    int v = (a + b * (x - half + 1) + cc * (y - half + 1) + 16) >> 5;
                    // Both limits are reached: in kind 0 at size 16, (15, 0) gives 429 and (0, 15)
                    // gives -169.
                    v = v < 0 ? 0 : v > 255 ? 255 : v;
                    ASSERT_EQ(dst[y * 16 + x], v) << x << "," << y;
                }
        }
    }
}

TEST(KelIntraPred, EightByEightFiltering) {
    Canvas c;
    for (int x = 0; x < 16; ++x) c.At(x, -1) = static_cast<KelUint8>(8 * x + 1);
    c.At(-1, -1) = 250;
    KelUint8 dst[64];
    // Without the up-left neighbour the first upper sample is (3 p0 + p1 + 2) >> 2.
    ASSERT_EQ(KelIntraL8x8Compensate_(c.Block(), 48, dst, 8, 4 | 2, 0), KEL_H264_STATUS_Success);
    EXPECT_EQ(dst[0], (3 * 1 + 9 + 2) >> 2);
    ASSERT_EQ(KelIntraL8x8Compensate_(c.Block(), 48, dst, 8, 4 | 2 | 1, 0), KEL_H264_STATUS_Success);
    // The corner of 250 lies far off the ramp, so using it shows: 65 instead of 3.
    EXPECT_EQ(dst[0], (250 + 2 * 1 + 9 + 2) >> 2);
    EXPECT_EQ(dst[7 * 8 + 5], (33 + 2 * 41 + 49 + 2) >> 2);

    const KelUint8 left[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    KelUint8 out[8];
    KelIntra8x8FilterLeft_(left, 90, 1, out);
    EXPECT_EQ(out[0], (90 + 20 + 20 + 2) >> 2);
    // The lowest sample has nothing below it and counts three times: 312 >> 2 = 78.
    EXPECT_EQ(out[7], (70 + 240 + 2) >> 2);
    // With the flag at 0 the 90 must be ignored and the first sample takes its weight: 52 >> 2 =
    // 13 instead of 33.
    KelIntra8x8FilterLeft_(left, 90, 0, out);
    EXPECT_EQ(out[0], (30 + 20 + 2) >> 2);
}

TEST(KelIntraPred, ChromaDcCoefficients) {
    KelInt16 coefs[8 * 8] = {};
    coefs[0] = 1;
    coefs[4] = 2;
    coefs[32] = 3;
    coefs[36] = 4;
    KelInt16 dc[4];
    // At pitch 8, indices 0, 4, 32 and 36 are the first coefficients of the four 4x4 blocks,
    // returned row by row.
    KelGetDcCoefs2x2_(dc, coefs, 8);
    EXPECT_EQ(dc[0], 1);
    EXPECT_EQ(dc[1], 2);
    EXPECT_EQ(dc[2], 3);
    EXPECT_EQ(dc[3], 4);
}

}  // namespace
