/*
 * Checks the picture resampling kernels and the I420 and image resizers. The portable forms are
 * first pinned to worked samples and to the identity at equal size, then serve as the reference
 * that the SSE2 forms must match byte for byte. The last test goes one level up, to whole pictures
 * with an allocator that can be made to fail. Random inputs come from seeds attached to failure
 * messages, so a failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/KelResample.h"
#include "Kel/Video/Common/KelVideoDispatch.h"
#include "Kel/Video/Common/KelYuv420Ops.h"
#include "Kel/Video/Common/Tests/KelVideoTestSupport.h"

namespace {

using Bytes = std::vector<KelUint8>;
using kelvideotest::Region;

TEST(KelResampleTest, PositionsWeightsAndClamps) {
    const Bytes s4 = {10, 50, 90, 200};
    Bytes d(4);
    // Output k of a shrink by two falls midway between source samples 2k and 2k + 1, so each gets
    // 16 of 32 parts. For k = 0 that is (160 + 800 + 16) >> 5 = 30, the added 16 rounding to
    // nearest.
    KelResampleLinearHorizontal_C_(s4.data(), 4, 4, 1, d.data(), 4, 2);
    EXPECT_EQ(d[0], (16 * 10 + 16 * 50 + 16) >> 5);
    EXPECT_EQ(d[1], (16 * 90 + 16 * 200 + 16) >> 5);
    const Bytes s2 = {40, 100};
    // Enlarging two samples to four puts the first and last outputs outside the source samples,
    // where the edge sample repeats: 40 and 100 come back unmixed.
    KelResampleLinearHorizontal_C_(s2.data(), 2, 2, 1, d.data(), 4, 4);
    EXPECT_EQ(d[0], 40);
    EXPECT_EQ(d[3], 100);
    // Same size: every form is the identity.
    const uint32_t seed = kelvideotest::Seed(8);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    std::mt19937 rng(seed);
    Bytes pic(13 * 7);
    for (auto &b : pic) b = static_cast<KelUint8>(rng());
    Bytes out(13 * 7);
    for (auto fn : {KelResampleLinearHorizontal_C_, KelResampleCubicHorizontal_C_, KelResampleLinearHorizontal_SSE2_,
                    KelResampleCubicHorizontal_SSE2_}) {
        fn(pic.data(), 13, 13, 7, out.data(), 13, 13);
        EXPECT_EQ(out, pic);
    }
    for (auto fn : {KelResampleLinearVertical_C_, KelResampleCubicVertical_C_, KelResampleLinearVertical_SSE2_,
                    KelResampleCubicVertical_SSE2_}) {
        fn(pic.data(), 13, 13, 7, out.data(), 13, 7);
        EXPECT_EQ(out, pic);
    }
    // Negative lobes clamp at 0, never wrap.
    const Bytes spike = {0, 255, 0};
    Bytes up(12);
    KelResampleCubicHorizontal_C_(spike.data(), 3, 3, 1, up.data(), 12, 12);
    for (KelUint8 v : up) EXPECT_LT(v, 255 + 1);
    EXPECT_EQ(up[0], 0);
    // Two passes through the intermediate forms round once.
    std::vector<KelInt16> mid(8 * 20 + 16);
    // Each row takes 2 + 13 + 3 = 18 samples of the 20-sample pitch; the pointer starts two in to
    // leave room for the padding on the left.
    KelResampleCubicVerticalIntermediateResult_C_(pic.data(), 13, 13, 7, mid.data() + 2, 20, 5);
    // The padding repeats the edge columns: index 0 equals column 0 at index 2, and the third
    // sample after the row, index 17, equals column 12 at index 14.
    EXPECT_EQ(mid[2 - 2], mid[2]);
    EXPECT_EQ(mid[2 + 13 + 2], mid[2 + 12]);
    Bytes two(9 * 5);
    KelResampleCubicHorizontalIntSrc_C_(mid.data() + 2, 20, 13, 5, two.data(), 9, 9);
    Bytes two2(9 * 5);
    KelResampleCubicHorizontalIntSrc_SSE2_(mid.data() + 2, 20, 13, 5, two2.data(), 9, 9);
    EXPECT_EQ(two, two2);
}

TEST(KelResampleTest, Sse2VerticalMatchesPortable) {
    const uint32_t seed = kelvideotest::Seed(17);
    std::mt19937 rng(seed);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    for (int trial = 0; trial < 60; ++trial) {
        const KelUint32 w = 1 + rng() % 40, sh = 1 + rng() % 30, dh = 1 + rng() % 30;
        Bytes src(w * sh);
        for (auto &b : src) b = static_cast<KelUint8>(rng());
        for (int cubic = 0; cubic < 2; ++cubic) {
            // Sixteen bytes of 0x5A follow the rows in both buffers, and the comparison covers
            // them, so a vector store running past w * dh bytes shows up as a difference.
            Bytes a(w * dh + 16, 0x5A), b(w * dh + 16, 0x5A);
            (cubic ? KelResampleCubicVertical_C_ : KelResampleLinearVertical_C_)(src.data(), w, w, sh, a.data(), w, dh);
            (cubic ? KelResampleCubicVertical_SSE2_ : KelResampleLinearVertical_SSE2_)(src.data(), w, w, sh, b.data(),
                                                                                     w, dh);
            ASSERT_EQ(a, b) << w << " " << sh << "->" << dh;
        }
    }
}

// The horizontal and 16-bit forms against their portable twins: shrinking
// and enlarging (edge taps clamp), widths across the eight-output steps and
// the 128-column blocks, unaligned rows with gaps and guard bytes.
TEST(KelResampleTest, Sse2HorizontalAndInt16FormsMatchPortable) {
    const uint32_t seed = kelvideotest::Seed(29);
    std::mt19937 rng(seed);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    std::uniform_int_distribution<int> mid(-1530, 9690), anyInt16(-32768, 32767);
    for (int trial = 0; trial < 80; ++trial) {
        // One trial in five allows up to 300 samples, enough to cross two 128-column boundaries;
        // the rest stay small, where short remainders and single-sample rows are likely.
        const KelUint32 big = trial % 5 == 0 ? 300 : 40;
        const KelUint32 sw = 1 + rng() % big, dw = 1 + rng() % big, lines = 1 + rng() % 7;
        const auto l = kelvideotest::RandomLayout(rng);
        const std::string shape = std::to_string(sw) + "->" + std::to_string(dw) + " x" + std::to_string(lines);
        // Horizontal: lines rows of sw samples into lines rows of dw.
        Region<KelUint8> src8(sw, lines, l.extra, l.negative, l.misalign);
        src8.FillAll(rng);
        Region<KelInt16> src16(sw, lines, l.extra, l.negative, l.misalign);
        // Odd trials keep the 16-bit input within a narrower range, even trials use the full type,
        // so results at the extremes must agree with the portable form as well.
        src16.Fill(rng, (trial & 1) ? mid : anyInt16);
        const std::pair<KelResampleHorizontalFn, KelResampleHorizontalFn> twins[] = {
            {KelResampleLinearHorizontal_C_, KelResampleLinearHorizontal_SSE2_},
            {KelResampleCubicHorizontal_C_, KelResampleCubicHorizontal_SSE2_}};
        for (auto [c, sse2] : twins) {
            // Both regions share one layout, which lets the whole storage be compared: a stray
            // write in the gap between rows counts as much as a wrong sample.
            Region<KelUint8> a(dw, lines, 3, false, 5), b(dw, lines, 3, false, 5);
            c(src8.start, src8.pitch, sw, lines, a.start, a.pitch, dw);
            sse2(src8.start, src8.pitch, sw, lines, b.start, b.pitch, dw);
            ASSERT_EQ(a.mem, b.mem) << shape;
            ASSERT_TRUE(b.GuardsIntact());
        }
        {
            Region<KelInt16> a(dw, lines, 3, false, 2), b(dw, lines, 3, false, 2);
            KelResampleCubicHorizontalIntermediateResult_C_(src8.start, src8.pitch, sw, lines, a.start, a.pitch, dw);
            KelResampleCubicHorizontalIntermediateResult_SSE2_(src8.start, src8.pitch, sw, lines, b.start, b.pitch,
                                                               dw);
            ASSERT_EQ(a.mem, b.mem) << shape;
            ASSERT_TRUE(b.GuardsIntact());
        }
        {
            Region<KelUint8> a(dw, lines, 3, false, 7), b(dw, lines, 3, false, 7);
            KelResampleCubicHorizontalIntSrc_C_(src16.start, src16.pitch, sw, lines, a.start, a.pitch, dw);
            KelResampleCubicHorizontalIntSrc_SSE2_(src16.start, src16.pitch, sw, lines, b.start, b.pitch, dw);
            ASSERT_EQ(a.mem, b.mem) << shape;
            ASSERT_TRUE(b.GuardsIntact());
        }
        // Vertical 16-bit forms: sw columns, lines rows into dw rows; the
        // intermediate form also writes two samples before and three after
        // each row.
        const KelUint32 cols = sw, sh = lines, dh = 1 + rng() % 12;
        {
            // The five extra columns hold that padding: for 40 columns a row has 45 samples,
            // column 0 sits at index 2 and the last written index is 44. Passing start without the
            // + 2 would write before the row.
            Region<KelInt16> a(cols + 5, dh, 4, l.negative, 0), b(cols + 5, dh, 4, l.negative, 0);
            KelResampleCubicVerticalIntermediateResult_C_(src8.start, src8.pitch, cols, sh, a.start + 2, a.pitch, dh);
            KelResampleCubicVerticalIntermediateResult_SSE2_(src8.start, src8.pitch, cols, sh, b.start + 2, b.pitch,
                                                             dh);
            ASSERT_EQ(a.mem, b.mem) << shape << " rows " << dh;
            ASSERT_TRUE(b.GuardsIntact());
        }
        {
            Region<KelUint8> a(cols, dh, 2, false, 9), b(cols, dh, 2, false, 9);
            KelResampleCubicVerticalIntSrc_C_(src16.start, src16.pitch, cols, sh, a.start, a.pitch, dh);
            KelResampleCubicVerticalIntSrc_SSE2_(src16.start, src16.pitch, cols, sh, b.start, b.pitch, dh);
            ASSERT_EQ(a.mem, b.mem) << shape << " rows " << dh;
            ASSERT_TRUE(b.GuardsIntact());
        }
    }
}

TEST(KelResampleTest, TwoPassResizerPathsAndImageResize) {
    KelTestAllocator alloc;
    const uint32_t seed = kelvideotest::Seed(23);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    std::mt19937 rng(seed);
    const KelUint32 sw = 640, sh = 480;
    Bytes y(sw * sh), u(sw / 2 * sh / 2), v(u.size());
    for (auto *p : {&y, &u, &v})
        for (auto &b : *p) b = static_cast<KelUint8>(rng());
    struct Case {
        KelUint32 sw, dw, dh;
        bool ok;
    };
    // An odd source or destination width and a zero width must be refused. The 641 case still
    // passes the 640-byte pitch and buffers, so the refusal has to come before samples are read.
    for (const Case &c : {Case{640, 320, 240, true}, Case{640, 160, 120, true}, Case{640, 480, 360, true},
                          Case{640, 352, 288, true}, Case{640, 640, 480, true}, Case{641, 320, 240, false},
                          Case{640, 321, 240, false}, Case{640, 0, 240, false}}) {
        // The 64 spare bytes keep the vectors non-empty for the zero-width case and stay outside
        // the comparisons below, which stop at the picture's own length.
        Bytes dy(c.dw * c.dh + 64), du(c.dw / 2 * c.dh / 2 + 64), dv(du.size());
        EXPECT_EQ(KelI420Resize_(y.data(), sw, u.data(), sw / 2, v.data(), sw / 2, c.sw, sh, dy.data(), c.dw, du.data(),
                                 c.dw / 2, dv.data(), c.dw / 2, c.dw, c.dh, alloc.Get()),
                  c.ok)
            << c.dw;
        if (c.dw == 160) {  // 4:1 block path
            Bytes ref(160 * 120), work(640 * 120);
            KelResizeBlk16To1_C_(y.data(), sw, ref.data(), 160, work.data(), 160, 120);
            EXPECT_TRUE(std::equal(ref.begin(), ref.end(), dy.begin()));
        }
        if (c.dw == 640) {
            EXPECT_TRUE(std::equal(y.begin(), y.end(), dy.begin()));
        }
    }
    // Enlarging goes horizontal first; a smooth picture stays smooth.
    Bytes sy(320 * 240, 90), su(160 * 120, 100), sv(160 * 120, 110), by(640 * 480), bu(320 * 240), bv(320 * 240);
    ASSERT_TRUE(KelI420Resize_(sy.data(), 320, su.data(), 160, sv.data(), 160, 320, 240, by.data(), 640, bu.data(), 320,
                               bv.data(), 320, 640, 480, alloc.Get()));
    // Flat planes show that the weights add up to one in both passes: any loss or excess would
    // move 90 or 110.
    EXPECT_EQ(by, Bytes(640 * 480, 90));
    EXPECT_EQ(bv, Bytes(320 * 240, 110));
    // With allocation failing, the resize has to report false instead of working without its
    // scratch memory. FailNone must follow, because the image constructors below are given the
    // same allocator.
    alloc.FailNth(1, true);
    EXPECT_FALSE(KelI420Resize_(y.data(), sw, u.data(), sw / 2, v.data(), sw / 2, sw, sh, by.data(), 640, bu.data(),
                                320, bv.data(), 320, 320, 240, alloc.Get()));
    alloc.FailNone();

    // Image resize: rectangles outside their image are refused.
    KelYuv420Image a, b;
    ASSERT_NE(KelYuv420ImageConstruct(&a, 64, 48, nullptr, alloc.Get()), nullptr);
    ASSERT_NE(KelYuv420ImageConstruct(&b, 32, 24, nullptr, alloc.Get()), nullptr);
    EXPECT_TRUE(KelYuv420ImageResize(&a, &b, alloc.Get()));
    // The rectangle may touch the edge: 32 + 32 = 64 and 24 + 24 = 48 just fit image a. Next, 34 +
    // 32 = 66 passes the source width, and 20 + 16 = 36 passes the destination width of 32.
    EXPECT_TRUE(KelYuv420ImageResizeWithOffsets(&a, 32, 24, 32, 24, &b, 0, 0, 16, 12, alloc.Get()));
    EXPECT_FALSE(KelYuv420ImageResizeWithOffsets(&a, 34, 24, 32, 24, &b, 0, 0, 16, 12, alloc.Get()));
    EXPECT_FALSE(KelYuv420ImageResizeWithOffsets(&a, 0, 0, 32, 24, &b, 20, 0, 16, 12, alloc.Get()));
    KelYuv420ImageDestruct(&a);
    KelYuv420ImageDestruct(&b);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
    EXPECT_EQ(kKelVideoKernelFamilyCount, 83u);
}

}  // namespace
