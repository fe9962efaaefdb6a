/*
 * Drives the deinterlacer and the 4:2:0 picture operations on small synthetic pictures and checks
 * exact sample values. The fixture builds pictures from a counting allocator, so a test must
 * destruct what it makes before TearDown counts live blocks. The deinterlacer keeps state between
 * calls: the picture passed in one call is what the next is compared with, so the order of the
 * calls in the first test matters. The second test walks through the refusal codes of the
 * sharpening call before it lets one succeed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/Common/KelDeinterlacer.h"
#include "Kel/Video/Common/KelYuv420Ops.h"

namespace {

struct Fixture : ::testing::Test {
    KelTestAllocator alloc;
    void TearDown() override { EXPECT_EQ(alloc.BlocksLive(), 0u); }
    // Luma is base plus a 0..49 ramp that differs between neighbouring rows, so a copied or
    // averaged row shows up. Two pictures of the same size differ by exactly the difference of
    // their bases. A failed ASSERT here leaves only this helper, not the calling test.
    void Make(KelYuv420Image *img, KelUint32 w, KelUint32 h, int base) {
        ASSERT_NE(KelYuv420ImageConstruct(img, w, h, nullptr, alloc.Get()), nullptr);
        for (KelUint32 r = 0; r < h; ++r)
            for (KelUint32 c = 0; c < w; ++c) Y(img, c, r) = static_cast<KelUint8>(base + ((r * 7 + c * 3) % 50));
        for (KelUint32 r = 0; r < h / 2; ++r)
            for (KelUint32 c = 0; c < w / 2; ++c) {
                KelYuv420ImageGetStartPixelU(img)[r * KelYuv420ImageGetPitchU(img) + c] = 100;
                KelYuv420ImageGetStartPixelV(img)[r * KelYuv420ImageGetPitchV(img) + c] = 150;
            }
    }
    static KelUint8 &Y(KelYuv420Image *img, KelUint32 x, KelUint32 y) {
        return KelYuv420ImageGetStartPixelY(img)[static_cast<ptrdiff_t>(y) * KelYuv420ImageGetPitchY(img) + x];
    }
    // Collects the visible samples row by row without pitch padding, so sample (x, y) sits at y *
    // width + x and two results compare directly.
    static std::vector<KelUint8> Luma(KelYuv420Image *img) {
        std::vector<KelUint8> out;
        for (KelUint32 r = 0; r < KelYuv420ImageGetHeight(img); ++r)
            for (KelUint32 c = 0; c < KelYuv420ImageGetWidth(img); ++c) out.push_back(Y(img, c, r));
        return out;
    }
};

using KelDeinterlacerTest = Fixture;
using KelYuv420OpsTest = Fixture;

TEST_F(KelDeinterlacerTest, StaticMovingEdgesSizeChangeAndSharing) {
    KelDeinterlacer d;
    ASSERT_NE(KelDeinterlacerConstruct(&d, alloc.Get()), nullptr);
    KelYuv420Image first, same, bright;
    Make(&first, 32, 32, 50);
    const auto original = Luma(&first);
    EXPECT_TRUE(KelDeinterlacerDeinterlaceYuv420Image(&d, &first));
    EXPECT_EQ(Luma(&first), original);  // stored, unchanged
    Make(&same, 32, 32, 50);
    KelDeinterlacerDeinterlaceYuv420Image(&d, &same);
    EXPECT_EQ(Luma(&same), original);  // nothing moved

    // 20 levels brighter everywhere: every block moves. Shared with a copy
    // that must stay as it was.
    Make(&bright, 32, 32, 70);
    // The call works in place, so the expected values need this snapshot: column 5 holds 85, 92,
    // 99, 106 in rows 0 to 3.
    const auto before = Luma(&bright);
    KelYuv420Image sharer;
    ASSERT_NE(KelYuv420ImageConstructCopy(&sharer, &bright), nullptr);
    KelDeinterlacerDeinterlaceYuv420Image(&d, &bright);
    EXPECT_EQ(Luma(&sharer), before);
    const KelUint32 w = 32;
    auto at = [&](KelUint32 x, KelUint32 y) { return static_cast<int>(before[y * w + x]); };
    EXPECT_EQ(Y(&bright, 5, 0), at(5, 1));  // top row copies row 1
    // Row 2 (even): average of the rebuilt row 1 and the original row 3.
    const int row0 = at(5, 1);
    // With those numbers row 1 is (92 + 6 * 92 + 99 + 4) >> 3 = 93, and row 2 becomes (93 + 106 +
    // 1) >> 1 = 100. Row 1 uses the already replaced row 0, not the original 85.
    const int row1 = (row0 + 6 * at(5, 1) + at(5, 2) + 4) >> 3;
    EXPECT_EQ(Y(&bright, 5, 1), row1);
    EXPECT_EQ(Y(&bright, 5, 2), (row1 + at(5, 3) + 1) >> 1);
    EXPECT_EQ(Y(&bright, 5, 31), at(5, 31));  // last row of the last block row stays
    KelYuv420ImageDestruct(&sharer);

    // A size change stores the picture and passes it through.
    KelYuv420Image other;
    Make(&other, 20, 20, 0);
    const auto otherBefore = Luma(&other);
    KelDeinterlacerDeinterlaceYuv420Image(&d, &other);
    EXPECT_EQ(Luma(&other), otherBefore);
    // 20 x 20: only the top-left block is examined.
    KelYuv420Image other2;
    Make(&other2, 20, 20, 60);
    const auto o2 = Luma(&other2);
    KelDeinterlacerDeinterlaceYuv420Image(&d, &other2);
    auto l2 = Luma(&other2);
    for (KelUint32 r = 0; r < 20; ++r)
        for (KelUint32 c = 0; c < 20; ++c) {
            if (r >= 16 || c >= 16) {
                EXPECT_EQ(l2[r * 20 + c], o2[r * 20 + c]);
            }
        }
    // Without this the loop above would also pass for a call that changed nothing.
    EXPECT_NE(l2, o2);

    KelDeinterlacer copy;
    ASSERT_NE(KelDeinterlacerConstructCopy(&copy, &d), nullptr);
    EXPECT_EQ(copy.current, d.current);
    KelDeinterlacerDestruct(&copy);
    for (KelYuv420Image *img : {&first, &same, &bright, &other, &other2}) KelYuv420ImageDestruct(img);
    KelDeinterlacerDestruct(&d);
    // Destruct resets the index to -1, after the copy was destructed on its own first.
    EXPECT_EQ(d.current, -1);
}

TEST_F(KelYuv420OpsTest, OutputsSharpenAndCopy) {
    KelYuv420Image img, dst, small;
    Make(&img, 16, 8, 40);
    std::vector<KelUint8> out(16 * 4 * 8);
    // A row of 16 four-byte pixels needs 64 bytes, so a pitch of 63 is refused with null. The
    // two-byte format below is refused at 31 for the same reason.
    EXPECT_EQ(KelYuv420ImageToABGR(&img, out.data(), 16 * 4 - 1, 0), nullptr);
    EXPECT_EQ(KelYuv420ImageToABGR(&img, out.data(), 16 * 4, 0), out.data());
    EXPECT_EQ(out[0], 255);  // alpha first in ABGR
    EXPECT_EQ(KelYuv420ImageToYUVS(&img, out.data(), 31, 0), nullptr);
    EXPECT_EQ(KelYuv420ImageTo2VUY(&img, out.data(), 32, 0), out.data());
    EXPECT_EQ(out[0], 100);

    Make(&dst, 16, 8, 0);
    Make(&small, 8, 8, 0);
    // Each refusal has its own code: 1 for strength 0, 2 for strength 7, 3 for a destination of
    // another size and 4 for a failed allocation.
    EXPECT_EQ(KelYuv420ImageSharpen(&img, nullptr, &dst, 0, alloc.Get()), 1);
    EXPECT_EQ(KelYuv420ImageSharpen(&img, nullptr, &dst, 7, alloc.Get()), 2);
    EXPECT_EQ(KelYuv420ImageSharpen(&img, nullptr, &small, 3, alloc.Get()), 3);
    alloc.FailNth(1);
    EXPECT_EQ(KelYuv420ImageSharpen(&img, nullptr, &dst, 3, alloc.Get()), 4);
    alloc.FailNone();
    // dst was made with base 0 and so still holds 30 here, where img holds 70; the four refused
    // calls wrote nothing to this sample.
    EXPECT_EQ(Y(&dst, 3, 3), (3 * 7 + 3 * 3) % 50);  // untouched so far
    EXPECT_EQ(KelYuv420ImageSharpen(&img, nullptr, &dst, 3, alloc.Get()), 0);
    EXPECT_EQ(KelYuv420ImageGetStartPixelU(&dst)[0], 100);
    EXPECT_NE(KelYuv420ImageGetStartPixelU(&dst), KelYuv420ImageGetStartPixelU(&img));  // private chroma

    // Height -4: rows 3..0 to rows 0..3, chroma rows 1, 0 to 0, 1.
    std::vector<KelUint8> y(4 * 4), u(2 * 2), v(2 * 2), dy(16), du(4), dv(4);
    for (int i = 0; i < 16; ++i) y[i] = static_cast<KelUint8>(i);
    // V starts at 10 so that swapped chroma planes could not pass.
    for (int i = 0; i < 4; ++i) u[i] = static_cast<KelUint8>(i), v[i] = static_cast<KelUint8>(10 + i);
    KelI420Copy(y.data(), 4, u.data(), 2, v.data(), 2, dy.data(), 4, du.data(), 2, dv.data(), 2, 4, -4);
    EXPECT_EQ(dy[0], 12);
    EXPECT_EQ(dy[12], 0);
    EXPECT_EQ(du[0], 2);
    EXPECT_EQ(dv[2], 10);
    for (KelYuv420Image *i : {&img, &dst, &small}) KelYuv420ImageDestruct(i);
}

}  // namespace
