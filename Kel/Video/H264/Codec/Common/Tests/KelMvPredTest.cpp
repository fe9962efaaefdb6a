// Motion-vector prediction against a direct model of the standard's neighbour
// derivation (partitions located geometrically, availability from the
// neighbouring macroblocks and the decoding order inside the macroblock).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelMvPred.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

int BlkX(int i) { return (i & 1) + 2 * ((i >> 2) & 1); }
int BlkY(int i) { return ((i >> 1) & 1) + 2 * (i >> 3); }

TEST(KelMvPredTables, FollowTheBlockGeometry) {
    auto mvPos = [](int x, int y) { return 6 * (y + 1) + x + 1; };
    auto refPos = [](int x, int y) {  // 8x8 partition of a 4x4 block position, -1..4
        const int col = x < 0 ? 0 : x > 3 ? 3 : 1 + x / 2;
        return y < 0 ? (x < 0 ? 0 : x > 3 ? 3 : col) : 4 * (1 + y / 2) + col;
    };
    for (int b = 0; b < 16; ++b) {
        const int x = BlkX(b), y = BlkY(b);
        EXPECT_EQ(KelTblMVAIdx[b], mvPos(x - 1, y)) << b;
        EXPECT_EQ(KelTblMVBIdx[b], mvPos(x, y - 1)) << b;
        EXPECT_EQ(KelTblMVCIdx[b], mvPos(x + 1, y - 1)) << b;
        EXPECT_EQ(KelTblMVDIdx[b], mvPos(x - 1, y - 1)) << b;
        EXPECT_EQ(KelTblRefIdxAIdx[b], refPos(x - 1, y)) << b;
        EXPECT_EQ(KelTblRefIdxBIdx[b], refPos(x, y - 1)) << b;
        EXPECT_EQ(KelTblRefIdxCIdx[b], refPos(x + 1, y - 1)) << b;
        EXPECT_EQ(KelTblRefIdxDIdx[b], refPos(x - 1, y - 1)) << b;
    }
}

// The neighbourhood of one macroblock in 4x4 units: x and y from -1 to 4.
struct Model {
    KelInt32 ref[6][6];  // [y + 1][x + 1]; -2 not available, -1 intra
    KelMv mv[6][6];
    bool decoded[4][4] = {};

    KelInt32 &Ref(int x, int y) { return ref[y + 1][x + 1]; }
    KelMv &Mv(int x, int y) { return mv[y + 1][x + 1]; }

    struct N {
        KelInt32 ref;
        KelMv mv;
    };
    N Get(int x, int y) {
        if (x > 3 && y >= 0) return {-2, {0, 0}};  // right of the macroblock
        if (x >= 0 && y >= 0 && !decoded[y][x]) return {-2, {0, 0}};
        return {Ref(x, y), Mv(x, y)};
    }
    // Clause 8.4.1.3 for the partition at (x, y), w x h 4x4 blocks; shape 1
    // 16x8, 2 8x16; second: the partition is the second of its macroblock.
    KelMv Predict(int x, int y, int w, int shape, bool second, KelInt32 refIdx) {
        N a = Get(x - 1, y), b = Get(x, y - 1), c = Get(x + w, y - 1);
        if (c.ref == -2) c = Get(x - 1, y - 1);
        if (b.ref == -2 && c.ref == -2 && a.ref != -2) b = c = a;
        if (shape == 1 && !second && b.ref == refIdx) return b.mv;
        if (shape == 1 && second && a.ref == refIdx) return a.mv;
        if (shape == 2 && !second && a.ref == refIdx) return a.mv;
        if (shape == 2 && second && c.ref == refIdx) return c.mv;
        const int n = (a.ref == refIdx) + (b.ref == refIdx) + (c.ref == refIdx);
        if (n == 1) return a.ref == refIdx ? a.mv : b.ref == refIdx ? b.mv : c.mv;
        auto med = [](int p, int q, int r) { return static_cast<KelInt16>(p + q + r - std::min({p, q, r}) - std::max({p, q, r})); };
        return {med(a.mv.x, b.mv.x, c.mv.x), med(a.mv.y, b.mv.y, c.mv.y)};
    }
};

struct Caches {
    KelMv mv[30];
    KelInt16 ref[12];
};

// One partition (or sub-partition) as the callers pass it.
struct Part {
    int x, y, w, h;
    KelUint32 shape, partIdx, subIdx, cOffset;
};

std::vector<Part> Partitions(int mbType, const int sub[4]) {
    switch (mbType) {
        case 1:
            return {{0, 0, 4, 2, 1, 0, 0, 0}, {0, 2, 4, 2, 1, 2, 0, 0}};
        case 2:
            return {{0, 0, 2, 4, 2, 0, 0, 1}, {2, 0, 2, 4, 2, 1, 0, 1}};
        default: {
            std::vector<Part> parts;
            for (KelUint32 p = 0; p < 4; ++p) {
                const int px = 2 * (p & 1), py = 2 * (p >> 1);
                switch (sub[p]) {
                    case 0: parts.push_back({px, py, 2, 2, 3, p, 0, 1}); break;
                    case 1:
                        parts.push_back({px, py, 2, 1, 3, p, 0, 1});
                        parts.push_back({px, py + 1, 2, 1, 3, p, 2, 1});
                        break;
                    case 2:
                        parts.push_back({px, py, 1, 2, 3, p, 0, 0});
                        parts.push_back({px + 1, py, 1, 2, 3, p, 1, 0});
                        break;
                    default:
                        for (KelUint32 s = 0; s < 4; ++s)
                            parts.push_back({px + static_cast<int>(s & 1), py + static_cast<int>(s >> 1), 1, 1, 3, p, s, 0});
                }
            }
            return parts;
        }
    }
}

TEST(KelMvPred, EveryPartitioningAgainstTheModel) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    auto rnd = [&](int n) { return static_cast<int>(rng() % n); };
    for (int trial = 0; trial < 4000; ++trial) {
        Model m;
        Caches c;
        for (auto &v : c.mv) v = {static_cast<KelInt16>(rnd(200) - 100), static_cast<KelInt16>(rnd(200) - 100)};
        for (auto &r : c.ref) r = static_cast<KelInt16>(rnd(4) - 1);  // garbage in the current macroblock
        c.ref[7] = c.ref[11] = -2;
        // Neighbour macroblocks: A, B, C, D each unavailable, intra or inter.
        const int kind[4] = {rnd(3), rnd(3), rnd(3), rnd(3)};  // 0 unavailable, 1 intra, 2 inter
        const int refs[4][4] = {{rnd(3), rnd(3), rnd(3), rnd(3)}, {rnd(3), rnd(3), rnd(3), rnd(3)},
                                {rnd(3), rnd(3), rnd(3), rnd(3)}, {rnd(3), rnd(3), rnd(3), rnd(3)}};
        auto small = [&] { return KelMv{static_cast<KelInt16>(rnd(9) - 4), static_cast<KelInt16>(rnd(9) - 4)}; };
        auto setN = [&](int mb, int x, int y, int part, int mvPos, int refPos) {
            const KelInt32 r = kind[mb] == 0 ? -2 : kind[mb] == 1 ? -1 : refs[mb][part];
            const KelMv v = kind[mb] == 2 ? small() : KelMv{0, 0};
            m.Ref(x, y) = r;
            m.Mv(x, y) = v;
            c.mv[mvPos] = v;
            c.ref[refPos] = static_cast<KelInt16>(r);
        };
        for (int y = 0; y < 4; ++y) setN(0, -1, y, y / 2, 6 * (y + 1), 4 + 4 * (y / 2));
        for (int x = 0; x < 4; ++x) setN(1, x, -1, x / 2, 1 + x, 1 + x / 2);
        setN(2, 4, -1, 0, 5, 3);
        setN(3, -1, -1, 0, 0, 0);

        const int mbType = rnd(4);
        const int sub[4] = {rnd(4), rnd(4), rnd(4), rnd(4)};
        KelMv got, want;
        if (mbType == 0) {
            const KelInt32 refIdx = rnd(3);
            KelDeriveMVP16x16(c.mv, c.ref, refIdx, &got);
            want = m.Predict(0, 0, 4, 0, false, refIdx);
            ASSERT_TRUE(KelMvIsEqual_(&got, &want)) << "16x16 trial " << trial;
            if (refIdx == 0) {
                // The skip vector from the predictor, as derived on its own.
                const auto flags = static_cast<KelUint8>((kind[0] != 0 ? KEL_MB_AVAIL_LEFT : 0) |
                                                         (kind[1] != 0 ? KEL_MB_AVAIL_TOP : 0));
                KelUint32 skip = 0;
                KelDeriveSkipMV(c.mv, c.ref, flags, &skip);
                ASSERT_EQ(KelMvPack(KelSkipMvFromMvp16x16(c.mv, c.ref, flags, got)), skip) << "skip trial " << trial;
            }
            continue;
        }
        KelInt32 partRef = 0;
        KelUint32 lastPart = 99;
        for (const Part &p : Partitions(mbType, sub)) {
            if (p.partIdx != lastPart) partRef = rnd(3);  // one reference per partition
            lastPart = p.partIdx;
            KelDeriveMVP(c.mv, c.ref, p.shape, partRef, p.partIdx, p.subIdx, p.cOffset, &got);
            want = m.Predict(p.x, p.y, p.w, p.shape, p.partIdx != 0, partRef);
            ASSERT_TRUE(KelMvIsEqual_(&got, &want))
                << "trial " << trial << " mbType " << mbType << " part " << p.partIdx << "/" << p.subIdx << " got "
                << got.x << "," << got.y << " want " << want.x << "," << want.y;
            // The partition receives its vector; the caller updates the caches.
            const KelMv v = small();
            for (int yy = p.y; yy < p.y + p.h; ++yy)
                for (int xx = p.x; xx < p.x + p.w; ++xx) {
                    m.decoded[yy][xx] = true;
                    m.Ref(xx, yy) = partRef;
                    m.Mv(xx, yy) = v;
                    c.mv[6 * (yy + 1) + xx + 1] = v;
                    c.ref[4 * (1 + yy / 2) + 1 + xx / 2] = static_cast<KelInt16>(partRef);
                }
        }
    }
}

TEST(KelMvPred, Cases) {
    Caches c{};
    for (auto &r : c.ref) r = -2;
    KelMv out{9, 9};
    // First row and column of a slice: nothing available.
    KelDeriveMVP16x16(c.mv, c.ref, 0, &out);
    EXPECT_TRUE(KelMvZero(&out));
    KelUint32 skip = 1;
    KelDeriveSkipMV(c.mv, c.ref, 0, &skip);
    EXPECT_EQ(skip, 0u);

    // Only A, with another reference: mvA.
    c.ref[4] = 1;
    c.mv[6] = {5, -3};
    KelDeriveMVP(c.mv, c.ref, KEL_MVP_SHAPE_8x8, 0, 0, 0, 1, &out);
    EXPECT_EQ(out.x, 5);
    EXPECT_EQ(out.y, -3);

    // 8x16 partition 1 with the top-right outside the picture: D (top, left
    // half) takes C's place and the directional rule picks it.
    c.ref[5] = 3;  // partition 0
    c.ref[1] = 0;
    c.mv[2] = {7, 7};
    c.ref[2] = 2;
    c.mv[3] = {1, 1};
    KelDeriveMVP(c.mv, c.ref, KEL_MVP_SHAPE_8x16, 0, 1, 0, 1, &out);
    EXPECT_EQ(out.x, 7);
    EXPECT_EQ(out.y, 7);

    // Block 3 of a sub-partitioned 8x8 block: C would be block 4, not yet
    // coded, so D (block 0) is used with A (block 2) and B (block 1): median.
    c.ref[5] = 0;
    c.mv[13] = {2, 2};
    c.mv[8] = {0, 0};
    c.mv[7] = {-4, 4};
    c.mv[9] = {100, 100};  // block 4's place: never read as C
    KelDeriveMVP(c.mv, c.ref, KEL_MVP_SHAPE_8x8, 0, 0, 3, 0, &out);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 2);

    // P_Skip: a zero-motion reference-0 neighbour A gives (0, 0) whatever B says.
    Caches s{};
    for (auto &r : s.ref) r = -2;
    s.ref[4] = 0;
    s.ref[1] = 0;
    s.mv[1] = {8, -8};
    s.ref[3] = 0;
    s.mv[5] = {8, -8};
    KelMv mvp{};
    KelDeriveSkipMV(s.mv, s.ref, 15, &skip);
    EXPECT_EQ(skip, 0u);
    KelDeriveMVP16x16(s.mv, s.ref, 0, &mvp);
    EXPECT_EQ(KelMvPack(KelSkipMvFromMvp16x16(s.mv, s.ref, 15, mvp)), 0u) << "A a zero vector of reference 0";
    s.mv[6] = {1, 0};
    KelDeriveSkipMV(s.mv, s.ref, 15, &skip);
    EXPECT_EQ(skip, KelMvPack({8, -8}));
    KelDeriveMVP16x16(s.mv, s.ref, 0, &mvp);
    EXPECT_EQ(KelMvPack(KelSkipMvFromMvp16x16(s.mv, s.ref, 15, mvp)), KelMvPack({8, -8}));
    KelDeriveSkipMV(s.mv, s.ref, 8, &skip);  // top missing
    EXPECT_EQ(skip, 0u);
    EXPECT_EQ(KelMvPack(KelSkipMvFromMvp16x16(s.mv, s.ref, 8, mvp)), 0u);
}

}  // namespace
