/*
 * Checks luma and chroma motion compensation against a separate sample-by-sample calculation. A
 * seeded generator fills a plane whose border repeats its edge samples; the function under test
 * gets a pointer to the first picture sample, and the reference reads the same plane through
 * clamped coordinates. The two must therefore agree even for vectors that point far outside the
 * picture. A last test feeds the kernels small hand-made planes whose results can be worked out on
 * paper.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

// A padded plane (border b) with random content, edges replicated.
struct Padded {
    int w, h, b, pitch;
    std::vector<KelUint8> buf;
    // The picture is filled before the border because the second pass copies from it. That pass
    // also visits the picture's own samples, but clamping leaves their coordinates unchanged, so
    // each is just written back to itself.
    Padded(int w_, int h_, int b_, std::mt19937 &rng) : w(w_), h(h_), b(b_), pitch(w_ + 2 * b_) {
        buf.resize(static_cast<size_t>(pitch) * (h + 2 * b));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) At(x, y) = static_cast<KelUint8>(rng() & 255);
        for (int y = -b; y < h + b; ++y)
            for (int x = -b; x < w + b; ++x) At(x, y) = At(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
    }
    // Takes x from -b to w + b - 1 and y from -b to h + b - 1; S() accepts any coordinates.
    KelUint8 &At(int x, int y) { return buf[static_cast<size_t>((y + b) * pitch + x + b)]; }
    const KelUint8 *Start() { return &At(0, 0); }
    // The standard's sample fetch: coordinates clamped into the picture.
    int S(int x, int y) { return At(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)); }
};

int Clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Clause 8.4.2.2.1 written out sample by sample.
int RefLuma(Padded &p, int xi, int yi, int dx, int dy) {
    auto tap = [](int e, int f, int g, int h, int i, int j) { return e - 5 * f + 20 * g + 20 * h - 5 * i + j; };
    auto b1 = [&](int x, int y) { return tap(p.S(x - 2, y), p.S(x - 1, y), p.S(x, y), p.S(x + 1, y), p.S(x + 2, y), p.S(x + 3, y)); };
    auto h1 = [&](int x, int y) { return tap(p.S(x, y - 2), p.S(x, y - 1), p.S(x, y), p.S(x, y + 1), p.S(x, y + 2), p.S(x, y + 3)); };
    auto B = [&](int x, int y) { return Clip1((b1(x, y) + 16) >> 5); };
    auto H = [&](int x, int y) { return Clip1((h1(x, y) + 16) >> 5); };
    // Filters the unrounded, unclipped row results vertically and rounds once. Each pass has a
    // gain of 1 - 5 + 20 + 20 - 5 + 1 = 32, so two passes need a division by 1024. Building on B()
    // instead would round twice and lose negative intermediates.
    auto J = [&](int x, int y) {
        return Clip1((tap(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3)) + 512) >> 10);
    };
    auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
    const int G = p.S(xi, yi);
    // The index is row fraction times 4 plus column fraction: dx = 3, dy = 1 gives case 7, the
    // mean of B here and H one column to the right.
    switch (dy * 4 + dx) {
        case 0: return G;
        case 1: return avg(G, B(xi, yi));
        case 2: return B(xi, yi);
        case 3: return avg(B(xi, yi), p.S(xi + 1, yi));
        case 4: return avg(G, H(xi, yi));
        case 5: return avg(B(xi, yi), H(xi, yi));
        case 6: return avg(B(xi, yi), J(xi, yi));
        case 7: return avg(B(xi, yi), H(xi + 1, yi));
        case 8: return H(xi, yi);
        case 9: return avg(H(xi, yi), J(xi, yi));
        case 10: return J(xi, yi);
        case 11: return avg(J(xi, yi), H(xi + 1, yi));
        case 12: return avg(H(xi, yi), p.S(xi, yi + 1));
        case 13: return avg(B(xi, yi + 1), H(xi, yi));
        case 14: return avg(B(xi, yi + 1), J(xi, yi));
        default: return avg(B(xi, yi + 1), H(xi + 1, yi));
    }
}

TEST(KelInterpolate, LumaEqualsTheStandardForEveryPositionAndAnyVector) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    Padded p(48, 32, 32, rng);
    const int sizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
    for (int trial = 0; trial < 400; ++trial) {
        const auto &sz = sizes[trial % 7];
        const int bx = static_cast<int>(rng() % 3) * 16, by = static_cast<int>(rng() % 2) * 16;
        // 200 quarter samples are 50 whole ones, already more than the 32-sample border. As 7
        // sizes and a period of 4 share no factor, each size also meets the wide range.
        const int range = trial % 4 == 0 ? 32767 : 200;  // some vectors far outside the picture
        const KelInt16 mvx = static_cast<KelInt16>(static_cast<int>(rng() % (2 * range + 1)) - range);
        const KelInt16 mvy = static_cast<KelInt16>(static_cast<int>(rng() % (2 * range + 1)) - range);
        KelUint8 dst[16 * 16];
        KelInterpolateLumaAt(p.Start(), p.pitch, p.w, p.h, bx, by, mvx, mvy, dst, 16, sz[0], sz[1]);
        for (int y = 0; y < sz[1]; ++y)
            for (int x = 0; x < sz[0]; ++x)
                ASSERT_EQ(dst[y * 16 + x], RefLuma(p, bx + x + (mvx >> 2), by + y + (mvy >> 2), mvx & 3, mvy & 3))
                    << "mv " << mvx << "," << mvy << " at " << x << "," << y;
    }
}

TEST(KelInterpolate, ChromaEqualsTheStandardAndStaysInTheBorder) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    Padded p(24, 16, 16, rng);
    for (int trial = 0; trial < 400; ++trial) {
        // Nine consecutive trials run through the nine pairings of 2, 4 and 8.
        const int w = 2 << (trial % 3), h = 2 << ((trial / 3) % 3);
        const int range = trial % 4 == 0 ? 32767 : 100;
        const KelInt16 mvx = static_cast<KelInt16>(static_cast<int>(rng() % (2 * range + 1)) - range);
        const KelInt16 mvy = static_cast<KelInt16>(static_cast<int>(rng() % (2 * range + 1)) - range);
        KelUint8 dst[8 * 8];
        KelInterpolateChromaAt(p.Start(), p.pitch, p.w, p.h, 8, 8, mvx, mvy, dst, 8, w, h);
        const int fx = mvx & 7, fy = mvy & 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int xi = 8 + x + (mvx >> 3), yi = 8 + y + (mvy >> 3);
                // The four weights add up to 64, so 32 rounds to nearest; with both fractions 0 it
                // reduces to p itself.
                const int v = ((8 - fx) * (8 - fy) * p.S(xi, yi) + fx * (8 - fy) * p.S(xi + 1, yi) +
                               (8 - fx) * fy * p.S(xi, yi + 1) + fx * fy * p.S(xi + 1, yi + 1) + 32) >> 6;
                ASSERT_EQ(dst[y * 8 + x], v) << mvx << "," << mvy;
            }
    }
}

TEST(KelInterpolate, PartsCases) {
    std::vector<KelUint8> flat(40 * 40, 200);
    KelUint8 dst[16 * 16];
    KelInterpolateLuma_C_(flat.data() + 20 * 40 + 10, 40, dst, 16, 1, 0, 16, 16);
    for (KelUint8 v : dst) EXPECT_EQ(v, 200);

    KelUint8 quad[2 * 2] = {255, 0, 0, 255};
    KelUint8 out[1];
    // Weights 1, 7, 7 and 49 leave (255 + 49 * 255 + 32) >> 6 = 12782 >> 6 = 199.
    KelInterpolateChroma_C_(quad, 2, out, 1, 7, 7, 1, 1);
    EXPECT_EQ(out[0], 199);
    out[0] = 42;
    // Width 0 must write nothing, so the 42 has to survive.
    KelInterpolateChroma_C_(quad, 2, out, 1, 3, 3, 0, 1);
    EXPECT_EQ(out[0], 42);

    // -1 and -5 quarter samples: integer offsets -1 and -2, fraction 3.
    EXPECT_EQ(static_cast<KelInt16>(-1) >> 2, -1);
    EXPECT_EQ(static_cast<KelInt16>(-5) >> 2, -2);
    EXPECT_EQ(-5 & 3, 3);
    std::vector<KelUint8> ramp(40 * 40);
    for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<KelUint8>(k % 40);
    KelUint8 a[16], b[16];
    // Vector -5 from column 20 must equal fraction 3 from column 18. There the half sample is (592
    // + 16) >> 5 = 19, and its mean with column 19 is 19.
    KelInterpolateLuma(ramp.data() + 20 * 40 + 20, 40, a, 4, -5, 0, 4, 4);
    KelInterpolateLuma_C_(ramp.data() + 20 * 40 + 18, 40, b, 4, 3, 0, 4, 4);
    EXPECT_EQ(0, std::memcmp(a, b, 16));
}

}  // namespace
