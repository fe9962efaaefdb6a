#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"

namespace {

int BlkX(int i) { return 4 * ((i & 1) + 2 * ((i >> 2) & 1)); }
int BlkY(int i) { return 4 * (((i >> 1) & 1) + 2 * ((i >> 3) & 1)); }
int BlkAt(int x, int y) {
    for (int i = 0; i < 16; ++i)
        if (BlkX(i) == x && BlkY(i) == y) return i;
    return -1;
}

// The neighbour tables follow from the block scan.
TEST(KelMbNeighbours, BlockTablesFollowTheScan) {
    for (int i = 0; i < 16; ++i) {
        const int x = BlkX(i), y = BlkY(i);
        EXPECT_EQ(KelTblOffsetMbBlkLeft[i], x == 0 ? 1 : 0) << i;
        EXPECT_EQ(KelTblOffsetMbBlkUp[i], y == 0 ? 1 : 0) << i;
        EXPECT_EQ(KelTblBlkAIdx[i], BlkAt(x == 0 ? 12 : x - 4, y)) << i;
        EXPECT_EQ(KelTblBlkBIdx[i], BlkAt(x, y == 0 ? 12 : y - 4)) << i;
    }
}

TEST(KelMbNeighbours, PredictedIntra4x4Mode) {
    std::vector<KelMb> mbs(4);  // 2 x 2 macroblocks
    std::memset(mbs.data(), 0, mbs.size() * sizeof(KelMb));
    for (auto &m : mbs)
        for (auto &v : m.intraPredModes) v = 7;
    mbs[1].intraPredModes[KelTblBlkBIdx[0]] = 0x85;  // upper neighbour of mb 3 block 0: mode 5 (flag bits ignored)
    mbs[2].intraPredModes[KelTblBlkAIdx[0]] = 6;
    EXPECT_EQ(KelIntraPredMode4x4_(&mbs[3], 0, 2, 4 | 8), 5);
    EXPECT_EQ(KelIntraPredMode4x4_(&mbs[3], 0, 2, 4), 2);  // at an edge
    mbs[1].mode = KEL_CODEC_MB_INTRA16x16;
    EXPECT_EQ(KelIntraPredMode4x4_(&mbs[3], 0, 2, 4 | 8), 2);  // not an intra NxN neighbour
    mbs[1].mode = KEL_CODEC_MB_INTRA8x8;
    EXPECT_EQ(KelIntraPredMode4x4_(&mbs[3], 0, 2, 4 | 8), 5);
    // Inside the macroblock: block 3's neighbours are blocks 2 and 1 of the same record.
    mbs[3].intraPredModes[2] = 1;
    mbs[3].intraPredModes[1] = 4;
    EXPECT_EQ(KelIntraPredMode4x4_(&mbs[3], 3, 2, 4 | 8), 1);
}

TEST(KelMbNeighbours, CoeffTokenColumn) {
    std::vector<KelMb> mbs(3);
    std::memset(mbs.data(), 0, mbs.size() * sizeof(KelMb));
    mbs[0].mode = KEL_CODEC_MB_IPCM;  // A
    mbs[1].mode = KEL_CODEC_MB_P;     // B
    mbs[1].totalCoeff[KelTblBlkBIdx[0]] = 3;
    EXPECT_EQ(KelNcIdx_(8 | 4, 0, 1, mbs.data(), 0), 3u);  // (16 + 3 + 1) >> 1 = 10
    EXPECT_EQ(KelNcIdx_(4, 0, 1, mbs.data(), 0), 1u);      // only B: 3
    EXPECT_EQ(KelNcIdx_(0, 0, 1, mbs.data(), 0), 0u);
}

TEST(KelMbNeighbours, ContextIncrements) {
    KelMv mvd[5 * 6] = {};
    mvd[7 - 1].x = 20;
    mvd[7 - 6].x = -12;  // 32
    mvd[7 - 1].y = 20;
    mvd[7 - 6].y = 13;   // 33
    EXPECT_EQ(KelCtxIncMvdX_(mvd, 7), 1u);
    EXPECT_EQ(KelCtxIncMvdY_(mvd, 7), 2u);
    mvd[7 - 6].x = -2;
    mvd[7 - 1].x = 0;
    EXPECT_EQ(KelCtxIncMvdX_(mvd, 7), 0u);

    const KelInt16 ref[12] = {-2, 1, 0, -2, -1, 0, 0, -2, 2, 0, 0, -2};
    EXPECT_EQ(KelCtxIncRefIdx_(ref, 5), 2u + 0u);  // up = 1 > 0, left = -1
    EXPECT_EQ(KelCtxIncRefIdx_(ref, 9), 0u + 1u);  // up = 0, left = 2

    const KelUint8 grid[25] = {0, 1, 0, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(KelCtxIncCbf_(grid, 6, 5), 1u + 2u);

    KelMb a{}, b{};
    a.transform8x8 = 1;
    b.transform8x8 = 1;
    EXPECT_EQ(KelCtxIncTrans8x8ModeFlag_(8 | 4, &a, &b), 2u);
    EXPECT_EQ(KelCtxIncTrans8x8ModeFlag_(4, &a, &b), 1u);
}

}  // namespace

namespace {

// 3 x 3 inter macroblocks, the centre one tested.
struct Grid {
    std::vector<KelMb> mbs = std::vector<KelMb>(9);
    Grid() {
        std::memset(mbs.data(), 0, mbs.size() * sizeof(KelMb));
        for (auto &m : mbs) m.mode = KEL_CODEC_MB_P;
    }
    KelMb *C() { return &mbs[4]; }
    static void Fill(KelMb *m, KelInt16 x, KelInt16 y) {
        for (auto &v : m->mv) v = {x, y};
    }
};

TEST(KelMbNeighbours, NewlyExposedBackground) {
    Grid g;
    // Intra is never background.
    g.C()->mode = KEL_CODEC_MB_INTRA16x16;
    EXPECT_FALSE(KelDetectNewlyExposedBackground_(g.C(), 3, 63, 4, false));
    g.C()->mode = KEL_CODEC_MB_P;
    // No counted neighbour: never in the distance test.
    Grid::Fill(g.C(), 40, 0);
    EXPECT_FALSE(KelDetectNewlyExposedBackground_(g.C(), 3, 0, 4, false));
    // A still left neighbour next to a moving macroblock: background.
    Grid::Fill(&g.mbs[3], 0, 0);
    EXPECT_TRUE(KelDetectNewlyExposedBackground_(g.C(), 3, 8, 4, false));
    // All neighbours close: not background.
    Grid::Fill(&g.mbs[3], 39, 1);
    EXPECT_FALSE(KelDetectNewlyExposedBackground_(g.C(), 3, 8, 4, false));
    // An intra neighbour does not count.
    Grid::Fill(&g.mbs[3], 0, 0);
    g.mbs[3].mode = KEL_CODEC_MB_INTRA4x4;
    EXPECT_FALSE(KelDetectNewlyExposedBackground_(g.C(), 3, 8, 4, false));

    // Gradient: the macroblock's own halves moving apart, with no neighbour.
    Grid h;
    h.C()->mv[1] = {10, 0};   // mv(1,0)
    h.C()->mv[4] = {-10, 0};  // mv(2,0)
    EXPECT_TRUE(KelDetectNewlyExposedBackground_(h.C(), 3, 0, 5, true));
    EXPECT_FALSE(KelDetectNewlyExposedBackground_(h.C(), 3, 0, 20, true));
}

}  // namespace
