/*
 * Runs the portable luma and chroma edge filters on small planes with hand-picked thresholds,
 * clipping values and strengths. A case writes samples around the macroblock's left edge, passes
 * the address of its top-left sample, and compares the plane, filtered in place, with worked
 * values or a copy taken before the call. Strengths come four to an edge, edge 0 first, and one
 * entry covers four luma rows or two chroma rows. Each threshold pair holds the macroblock edge's
 * value first, then the one for internal edges.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelDeblockFilter.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"

namespace {

// A 32x32 plane with the macroblock at (8, 8); one line (row 8 + line) across
// the vertical edges is set from a p3..q3 pattern at edge 0.
struct Plane {
    static constexpr int kPitch = 32;
    // The flat fill matters: rows a case does not set have no step, so filtering them changes
    // nothing even where their strength is not 0.
    std::vector<KelUint8> pix = std::vector<KelUint8>(32 * 32, 100);
    KelUint8 *Mb() { return pix.data() + 8 * kPitch + 8; }
    void SetLine(int line, const int (&v)[8]) {
        for (int k = 0; k < 8; ++k) Mb()[line * kPitch - 4 + k] = static_cast<KelUint8>(v[k]);
    }
    // k counts as in SetLine: 0 to 3 are p3 to p0, 4 to 7 are q0 to q3.
    int At(int line, int k) const { return pix[static_cast<size_t>((8 + line) * kPitch + 8 - 4 + k)]; }
};

TEST(KelDeblockFilter, AlphaZeroAndStrictComparisonChangeNothing) {
    Plane p;
    const int line[8] = {90, 92, 94, 96, 110, 112, 114, 116};
    for (int l = 0; l < 16; ++l) p.SetLine(l, line);
    const std::vector<KelUint8> before = p.pix;
    KelUint8 bS[16];
    // Strength 4 on the macroblock edge and 2 on the internal ones take both the strong and the
    // normal filter through the alpha test.
    std::memset(bS, 4, 4);
    std::memset(bS + 4, 2, 12);
    KelUint8 tc0[16] = {};
    // Alpha is 0 at this index, and no difference is below 0, so even equal samples fail the test.
    const KelUint8 alpha0[2] = {static_cast<KelUint8>(tblAlpha[15]), static_cast<KelUint8>(tblAlpha[15])};
    const KelUint8 beta0[2] = {static_cast<KelUint8>(tblBeta[15]), static_cast<KelUint8>(tblBeta[15])};
    KelDeblockFilterLumaVerticalEdge_C_(p.Mb(), Plane::kPitch, alpha0, beta0, tc0, bS);
    EXPECT_EQ(p.pix, before);

    Plane s;
    // |p0 - q0| is 255, equal to alpha. If the comparison let equality through, the 3-tap filter
    // would make p0 (2 * 0 + 0 + 255 + 2) >> 2 = 64.
    const int step[8] = {0, 0, 0, 0, 255, 255, 255, 255};
    for (int l = 0; l < 16; ++l) s.SetLine(l, step);
    const std::vector<KelUint8> before2 = s.pix;
    const KelUint8 a51[2] = {255, 255}, b51[2] = {18, 18};
    KelUint8 one[16] = {4, 0, 0, 0};
    KelDeblockFilterLumaVerticalEdge_C_(s.Mb(), Plane::kPitch, a51, b51, tc0, one);
    EXPECT_EQ(s.pix, before2);
}

TEST(KelDeblockFilter, NormalFilterWithZeroTc0) {
    Plane p;
    const int line[8] = {100, 100, 100, 100, 108, 108, 108, 108};
    p.SetLine(0, line);
    KelUint8 bS[16] = {1};
    KelUint8 tc0[16] = {0};
    const KelUint8 a[2] = {40, 40}, b[2] = {10, 10};
    // The unclipped step is ((108 - 100) * 4 + (100 - 108) + 4) >> 3 = 3, so the results below
    // show the clip to tc and not the step itself.
    KelDeblockFilterLumaVerticalEdge_C_(p.Mb(), Plane::kPitch, a, b, tc0, bS);
    // tc = 0 + 1 + 1: p0 and q0 move by 2, p1 and q1 stay.
    EXPECT_EQ(p.At(0, 3), 102);
    EXPECT_EQ(p.At(0, 4), 106);
    EXPECT_EQ(p.At(0, 2), 100);
    EXPECT_EQ(p.At(0, 5), 108);

    // Chroma with tC0 0: tc is 1.
    Plane c;
    c.SetLine(0, line);
    KelUint8 cbS[16] = {1};
    KelDeblockFilterChromaVerticalEdge_C_(c.Mb(), Plane::kPitch, a, b, tc0, cbS);
    EXPECT_EQ(c.At(0, 3), 101);
    EXPECT_EQ(c.At(0, 4), 107);
}

TEST(KelDeblockFilter, StrongFilterSidesDecideSeparately) {
    Plane p;
    // ap = |p2 - p0| = 20 >= beta; aq = 0 < beta; |p0 - q0| = 10 < (alpha >> 2) + 2.
    const int line[8] = {80, 80, 100, 120, 130, 130, 130, 130};
    p.SetLine(0, line);
    KelUint8 bS[16] = {4, 4, 4, 4};
    KelUint8 tc0[16] = {};
    // With alpha 60 the strong filter's limit is (60 >> 2) + 2 = 17, which the step of 10 at the
    // edge meets; beta 12 then decides for each side.
    const KelUint8 a[2] = {60, 60}, b[2] = {12, 12};
    // |p1 - p0| = 20 >= beta would stop the line: use p1 close to p0.
    const int line2[8] = {80, 115, 112, 120, 130, 130, 130, 130};  // ap = 5 < 12: strong on both sides
    p.SetLine(1, line2);
    const int line3[8] = {80, 140, 115, 120, 130, 130, 130, 130};  // ap = 20: p side 3-tap only
    p.SetLine(2, line3);
    KelDeblockFilterLumaVerticalEdge_C_(p.Mb(), Plane::kPitch, a, b, tc0, bS);
    EXPECT_EQ(p.At(0, 3), 120);  // |p1 - p0| = 20 >= beta: unchanged
    // line 2: p side 3-tap, q side strong.
    EXPECT_EQ(p.At(2, 3), (2 * 115 + 120 + 130 + 2) >> 2);
    // The p0 expected above is 482 >> 2 = 120, its old value; the strong formula would give 1004
    // >> 3 = 125, so that check still tells the two filters apart.
    EXPECT_EQ(p.At(2, 2), 115);
    EXPECT_EQ(p.At(2, 4), (115 + 2 * 120 + 2 * 130 + 2 * 130 + 130 + 4) >> 3);
    EXPECT_EQ(p.At(2, 5), (120 + 130 + 130 + 130 + 2) >> 2);
    EXPECT_EQ(p.At(2, 6), (2 * 130 + 3 * 130 + 130 + 130 + 120 + 4) >> 3);
    // line 1: strong on both sides.
    EXPECT_EQ(p.At(1, 3), (115 + 2 * 112 + 2 * 120 + 2 * 130 + 130 + 4) >> 3);
    EXPECT_EQ(p.At(1, 2), (115 + 112 + 120 + 130 + 2) >> 2);
    EXPECT_EQ(p.At(1, 1), (2 * 80 + 3 * 115 + 112 + 120 + 130 + 4) >> 3);
    EXPECT_EQ(p.At(1, 0), 80);
}

TEST(KelDeblockFilter, InternalEdgesOnlyLeaveTheLeftNeighbourAlone) {
    Plane p;
    // Samples lie in 100..112, so differences are at most 12, below both alpha and beta. Only the
    // zero strengths keep edge 0 from being filtered.
    for (size_t k = 0; k < p.pix.size(); ++k) p.pix[k] = static_cast<KelUint8>((k * 7) % 13 + 100);
    const std::vector<KelUint8> before = p.pix;
    KelUint8 bS[16];
    std::memset(bS, 0, 4);
    std::memset(bS + 4, 3, 12);
    KelUint8 tc0[16];
    std::memset(tc0, 5, 16);
    const KelUint8 a[2] = {80, 80}, b[2] = {20, 20};
    KelDeblockFilterLumaVerticalEdge_C_(p.Mb(), Plane::kPitch, a, b, tc0, bS);
    for (int y = 0; y < 16; ++y)
        for (int x = -4; x < 0; ++x) EXPECT_EQ(p.Mb()[y * 32 + x], before[static_cast<size_t>((8 + y) * 32 + 8 + x)]);
    EXPECT_NE(p.pix, before);
}

// Horizontal and vertical calls are transposes of each other.
TEST(KelDeblockFilter, HorizontalIsTheTransposeOfVertical) {
    Plane v, h;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Neighbours in a row differ by 5 or 6, and by 0 or 11 across x = 8, so the lines pass
            // the thresholds and the strengths decide what is filtered.
            const KelUint8 s = static_cast<KelUint8>(100 + ((x * 5 + y * 3) % 11) + (x >= 8 ? 6 : 0));
            v.pix[static_cast<size_t>(y * 32 + x)] = s;
            h.pix[static_cast<size_t>(x * 32 + y)] = s;
        }
    KelUint8 bS[16] = {4, 4, 4, 4, 1, 2, 3, 0, 2, 2, 2, 2, 0, 1, 0, 1};
    KelUint8 tc0[16];
    for (int k = 0; k < 16; ++k) tc0[k] = static_cast<KelUint8>(k % 4);
    const KelUint8 a[2] = {50, 40}, b[2] = {9, 7};
    KelDeblockFilterLumaVerticalEdge_C_(v.Mb(), 32, a, b, tc0, bS);
    // Mb() is at (8, 8), on the diagonal, so the same offset addresses the macroblock in the
    // transposed plane.
    KelDeblockFilterLumaHorizontalEdge_C_(h.Mb(), 32, a, b, tc0, bS);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(v.pix[static_cast<size_t>(y * 32 + x)], h.pix[static_cast<size_t>(x * 32 + y)]) << x << "," << y;
    // The chroma calls go on from the luma results, which were just shown to be transposes.
    KelDeblockFilterChromaVerticalEdge_C_(v.Mb(), 32, a, b, tc0, bS);
    KelDeblockFilterChromaHorizontalEdge_C_(h.Mb(), 32, a, b, tc0, bS);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(v.pix[static_cast<size_t>(y * 32 + x)], h.pix[static_cast<size_t>(x * 32 + y)]) << x << "," << y;
}

TEST(KelDeblockFilter, ChromaReadsOnlyItsStrengthEntries) {
    Plane a1, a2;
    const int line[8] = {100, 100, 100, 100, 106, 106, 106, 106};
    for (int l = 0; l < 8; ++l) {
        a1.SetLine(l, line);
        a2.SetLine(l, line);
    }
    // The two arrays differ only in entries 4..7 and 12..15. Chroma has edges at x = 0 and 4,
    // which take entries 0..3 and 8..11. The set line ends at x = 3, so the step from 106 back to
    // 100 at x = 4 gives the second edge something to filter, and a wrong entry there would show.
    KelUint8 bS1[16] = {2, 2, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    KelUint8 bS2[16] = {2, 2, 2, 2, 3, 3, 3, 3, 1, 1, 1, 1, 4, 4, 4, 4};
    KelUint8 tc0[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    const KelUint8 a[2] = {40, 40}, b[2] = {10, 10};
    KelDeblockFilterChromaVerticalEdge_C_(a1.Mb(), 32, a, b, tc0, bS1);
    KelDeblockFilterChromaVerticalEdge_C_(a2.Mb(), 32, a, b, tc0, bS2);
    EXPECT_EQ(a1.pix, a2.pix);
}

}  // namespace
