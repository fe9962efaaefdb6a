/*
 * Checks the conversions between packed 32-bit RGB and I420 in both directions. Fixed values pin
 * the arithmetic of the portable kernels, random pictures then hold the vector kernels to the same
 * bytes, and libyuv and libswscale bound the error from outside. Further tests cover odd sizes,
 * bottom-up sources, caller-supplied matrices and the dithered inverse, whose noise start is
 * pinned where two forms are compared. The byte comparisons need two regions with equal starting
 * memory, each with its start pointer inside its own copy.
 */
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelColorConvertInternal.h"
#include "Kel/Video/Common/Tests/KelVideoTestSupport.h"

namespace {

using kelvideotest::Region;

// Plain ints rather than bytes, so that a failed comparison prints numbers and not characters.
struct Yuv {
    int y, u, v;
};

// One pixel (1 x 1) through a forward kernel: Y is the 2 x 2 block.
Yuv Forward1(KelRgbToI420Fn fn, const KelUint8 px[4]) {
    KelUint8 y[4] = {}, u = 0, v = 0;
    fn(y, 2, &u, 1, &v, 1, px, 4, 1, 1);
    EXPECT_TRUE(y[0] == y[1] && y[1] == y[2] && y[2] == y[3]);
    return {y[0], u, v};
}

TEST(KelColorConvertTest, ForwardValues) {
    struct Case {
        bool bt709;
        int r, g, b;
        Yuv expected;
    };
    // The BT.601 values come from weights over 256 with the fraction cut off, not rounded. Red
    // luma is 66 * 255 = 16830, shifted right by 8 gives 65, plus 16 is 81, where rounding would
    // give 82. Negative sums go down as well: red U is -38 * 255 = -9690, which shifts to -38, and
    // 128 - 38 = 90. The BT.709 greys give U 127, one below neutral, and this is pinned too.
    const Case cases[] = {
        {false, 255, 255, 255, {235, 128, 128}}, {false, 0, 0, 0, {16, 128, 128}},
        {false, 255, 0, 0, {81, 90, 239}},       {false, 0, 255, 0, {144, 54, 34}},
        {false, 0, 0, 255, {40, 239, 110}},      {false, 128, 128, 128, {126, 128, 128}},
        {true, 255, 255, 255, {235, 127, 128}},  {true, 255, 0, 0, {62, 102, 239}},
        {true, 128, 128, 128, {126, 127, 128}},
    };
    for (const Case &c : cases) {
        // The fourth byte is neither 0 nor 255, so a kernel that takes it for a colour gives a
        // visibly different result.
        const KelUint8 bgra[4] = {static_cast<KelUint8>(c.b), static_cast<KelUint8>(c.g), static_cast<KelUint8>(c.r), 7};
        // Both branches name the vector type because a bare braced list cannot be an operand of
        // the conditional operator.
        for (KelRgbToI420Fn fn : c.bt709 ? std::vector<KelRgbToI420Fn>{KelBGRAToI420UsingBT709_C_,
                                                                         KelBGRAToI420UsingBT709_SSE2_}
                                         : std::vector<KelRgbToI420Fn>{KelBGRAToI420_C_, KelBGRAToI420_SSE2_}) {
            const Yuv got = Forward1(fn, bgra);
            EXPECT_EQ(got.y, c.expected.y) << c.r << "," << c.g << "," << c.b;
            EXPECT_EQ(got.u, c.expected.u) << c.r << "," << c.g << "," << c.b;
            EXPECT_EQ(got.v, c.expected.v) << c.r << "," << c.g << "," << c.b;
        }
        if (!c.bt709) {  // every byte order of the same colour
            // The same colour laid out in the other three memory orders. One plane is checked per
            // order, which is enough to notice swapped channels for the saturated colours in the
            // table.
            const KelUint8 rgba[4] = {bgra[2], bgra[1], bgra[0], 9}, argb[4] = {9, bgra[2], bgra[1], bgra[0]},
                           abgr[4] = {9, bgra[0], bgra[1], bgra[2]};
            EXPECT_EQ(Forward1(KelRGBAToI420_C_, rgba).y, c.expected.y);
            EXPECT_EQ(Forward1(KelARGBToI420_C_, argb).u, c.expected.u);
            EXPECT_EQ(Forward1(KelABGRToI420_C_, abgr).v, c.expected.v);
        }
    }
}

TEST(KelColorConvertTest, InverseValues) {
    struct Case {
        // The portable and the SSE2 kernel of one conversion, which must both give the expected
        // colour.
        KelI420ToRgbFn c, sse2;
        int y;
        int r, g, b;
    };
    // With neutral chroma the BT.601 results fit (y - 16) * 298 / 256, cut off: 219 * 298 / 256 =
    // 254.9 gives 254 and 112 * 298 / 256 = 130.4 gives 130. For y = 255 the result is 278, which
    // clamps to 255. Studio white therefore comes out as 254, not 255.
    const Case cases[] = {
        {KelI420ToBGRA_C_, KelI420ToBGRA_SSE2_, 235, 254, 254, 254},
        {KelI420ToBGRA_C_, KelI420ToBGRA_SSE2_, 16, 0, 0, 0},
        {KelI420ToBGRA_C_, KelI420ToBGRA_SSE2_, 255, 255, 255, 255},
        {KelI420ToBGRA_C_, KelI420ToBGRA_SSE2_, 128, 130, 130, 130},
        {KelI420ToBGRAUsingBT709_C_, KelI420ToBGRAUsingBT709_SSE2_, 235, 254, 255, 254},
    };
    for (const Case &c : cases) {
        for (KelI420ToRgbFn fn : {c.c, c.sse2}) {
            // 34 x 2: sixteen-pixel blocks, the per-pixel rest and an even size.
            std::vector<KelUint8> y(34 * 2, static_cast<KelUint8>(c.y)), u(17, 128), v(17, 128), out(34 * 2 * 4, 0);
            // The last argument is the dither level. Zero turns the noise off, which exact values
            // need.
            fn(y.data(), 34, u.data(), 17, v.data(), 17, out.data(), 34 * 4, 34, 2, 0);
            for (size_t i = 0; i < out.size(); i += 4) {
                ASSERT_EQ(out[i + 0], c.b) << c.y << " at " << i;
                ASSERT_EQ(out[i + 1], c.g);
                ASSERT_EQ(out[i + 2], c.r);
                // Alpha is written as opaque, although I420 carries none.
                ASSERT_EQ(out[i + 3], 255);
            }
        }
    }
    // Three rows for red, green and blue, each with the weights of Y, U and V over 256. These are
    // BT.601 weights, so neutral chroma must give the same 254 and 0 as the fixed kernel above.
    const KelColorMatrix m{{298, 0, 409, 298, -100, -208, 298, 516, 0}};
    for (int luma : {235, 16}) {
        KelUint8 y[4] = {static_cast<KelUint8>(luma), static_cast<KelUint8>(luma), static_cast<KelUint8>(luma),
                         static_cast<KelUint8>(luma)};
        KelUint8 u = 128, v = 128, out[16];
        KelI420ToBGRAGeneral_C_(y, 2, &u, 1, &v, 1, out, 8, 2, 2, &m, 0);
        const int want = luma == 235 ? 254 : 0;
        EXPECT_EQ(out[0], want);
        EXPECT_EQ(out[1], want);
        EXPECT_EQ(out[2], want);
        EXPECT_EQ(out[15], 255);
    }
    // A matrix far outside the table's range clamps instead of reading outside it.
    const KelColorMatrix wild{{70000, 90000, -90000, 0, 0, 0, -70000, 5000, 5000}};
    KelUint8 y[4] = {255, 0, 255, 0}, u = 0, v = 255, out[16];
    KelI420ToBGRAGeneral_C_(y, 2, &u, 1, &v, 1, out, 8, 2, 2, &wild, 0);
    EXPECT_EQ(out[2], 0);  // red: 69726 - 94023 clamps to 0
}

TEST(KelColorConvertTest, OddSizesAndBottomUp) {
    // 5 x 3 BGRA: Y gets columns 0..5 and rows 0..3, U and V 3 x 2.
    const uint32_t seed = kelvideotest::Seed(7);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelUint8> src(5 * 3 * 4);
    for (auto &b : src) b = static_cast<KelUint8>(rng());
    // Each plane is larger than the result and filled with zero, so that a write beyond the
    // rounded-up size is seen: luma is 6 x 4 inside 8 x 5, chroma 3 x 2 inside 4 x 3.
    std::vector<KelUint8> y(8 * 5, 0), u(4 * 3, 0), v(4 * 3, 0);
    KelBGRAToI420_C_(y.data(), 8, u.data(), 4, v.data(), 4, src.data(), 20, 5, 3);
    // Column 5 does not exist in the source and must repeat column 4. Row 3 repeats row 2 in the
    // same way.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(y[r * 8 + 5], y[r * 8 + 4]) << r;
    for (int x = 0; x < 6; ++x) EXPECT_EQ(y[3 * 8 + x], y[2 * 8 + x]) << x;
    EXPECT_EQ(y[4 * 8], 0);     // nothing below row 3
    EXPECT_EQ(y[6], 0);         // nothing right of column 5
    EXPECT_EQ(u[2 * 4], 0);     // chroma 3 x 2
    // A written U sample cannot be 0. Its lowest value is 128 - 112 = 16, for full red and green
    // without blue, so a zero here would mean the sample was skipped, whatever the random picture
    // holds.
    EXPECT_NE(u[1 * 4 + 2], 0); // corner chroma written
    // The corner chroma is the corner pixel's own.
    const KelUint8 *corner = &src[(2 * 5 + 4) * 4];
    EXPECT_EQ(u[1 * 4 + 2], Forward1(KelBGRAToI420_C_, corner).u);

    // Bottom-up: a negative height gives the mirrored picture.
    std::vector<KelUint8> flipped(src.size());
    // Row r moves to row 2 - r, with 20 bytes per row.
    for (int r = 0; r < 3; ++r) std::copy_n(&src[r * 20], 20, &flipped[(2 - r) * 20]);
    std::vector<KelUint8> y2(8 * 5, 0), u2(4 * 3, 0), v2(4 * 3, 0);
    // For a negative height the caller still passes the lowest address and a positive pitch, and
    // the kernel starts at the last stored row. The odd row is then repeated at the bottom of the
    // upright picture, not at the first stored row. Using the SSE2 kernel here also compares it
    // with the portable result.
    KelBGRAToI420_SSE2_(y2.data(), 8, u2.data(), 4, v2.data(), 4, flipped.data(), 20, 5, -3);
    EXPECT_EQ(y2, y);
    EXPECT_EQ(u2, u);
    EXPECT_EQ(v2, v);

    // General forward with BT.601 weights equals the BT.601 kernel.
    const KelColorMatrix bt601{{66, 129, 25, -38, -74, 112, 112, -94, -18}};
    std::vector<KelUint8> y3(8 * 5, 0), u3(4 * 3, 0), v3(4 * 3, 0);
    KelBGRAToI420General_C_(y3.data(), 8, u3.data(), 4, v3.data(), 4, src.data(), 20, 5, 3, &bt601);
    EXPECT_EQ(y3, y);
    EXPECT_EQ(u3, u);

    // Inverse of an odd size: the last column and row repeat their neighbours.
    std::vector<KelUint8> out(5 * 3 * 4, 0);
    KelI420ToBGRA_C_(y.data(), 8, u.data(), 4, v.data(), 4, out.data(), 20, 5, 3, 0);
    // Column 4 takes the finished pixel of column 3 and row 2 that of row 1, even though the luma
    // plane holds samples of its own for them. Only whole 2 x 2 blocks are converted.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out[r * 20 + 16 + c], out[r * 20 + 12 + c]);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[2 * 20 + i], out[20 + i]);
}

TEST(KelColorConvertTest, VariantsMatchPortable) {
    const uint32_t seed = kelvideotest::Seed(1234);
    std::mt19937 rng(seed);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    // Each pair holds the portable kernel first and the variant second. The SSE2 pairs are always
    // in the list, while the SSSE3 and AVX2 pairs are added only when the processor has the
    // feature.
    std::vector<std::pair<KelRgbToI420Fn, KelRgbToI420Fn>> forward = {
        {KelRGBAToI420_C_, KelRGBAToI420_SSE2_}, {KelBGRAToI420_C_, KelBGRAToI420_SSE2_},
        {KelBGRAToI420UsingBT709_C_, KelBGRAToI420UsingBT709_SSE2_}, {KelARGBToI420_C_, KelARGBToI420_SSE2_},
        {KelABGRToI420_C_, KelABGRToI420_SSE2_}};
    if (kelvideotest::Has(KEL_CPU_FEATURE_SSSE3)) {
        forward.insert(forward.end(), {{KelRGBAToI420_C_, KelRGBAToI420_SSSE3_},
                                       {KelBGRAToI420_C_, KelBGRAToI420_SSSE3_},
                                       {KelBGRAToI420UsingBT709_C_, KelBGRAToI420UsingBT709_SSSE3_},
                                       {KelARGBToI420_C_, KelARGBToI420_SSSE3_},
                                       {KelABGRToI420_C_, KelABGRToI420_SSSE3_}});
    }
    if (kelvideotest::Has(KEL_CPU_FEATURE_AVX2)) {
        forward.insert(forward.end(), {{KelRGBAToI420_C_, KelRGBAToI420_AVX2_},
                                       {KelBGRAToI420_C_, KelBGRAToI420_AVX2_},
                                       {KelBGRAToI420UsingBT709_C_, KelBGRAToI420UsingBT709_AVX2_},
                                       {KelARGBToI420_C_, KelARGBToI420_AVX2_},
                                       {KelABGRToI420_C_, KelABGRToI420_AVX2_}});
    }
    std::vector<std::pair<KelI420ToRgbFn, KelI420ToRgbFn>> inverse = {
        {KelI420ToRGBA_C_, KelI420ToRGBA_SSE2_}, {KelI420ToBGRA_C_, KelI420ToBGRA_SSE2_},
        {KelI420ToBGRAUsingBT709_C_, KelI420ToBGRAUsingBT709_SSE2_}, {KelI420ToARGB_C_, KelI420ToARGB_SSE2_},
        {KelI420ToABGR_C_, KelI420ToABGR_SSE2_}};
    if (kelvideotest::Has(KEL_CPU_FEATURE_AVX2)) {
        inverse.insert(inverse.end(), {{KelI420ToRGBA_C_, KelI420ToRGBA_AVX2_},
                                       {KelI420ToBGRA_C_, KelI420ToBGRA_AVX2_},
                                       {KelI420ToBGRAUsingBT709_C_, KelI420ToBGRAUsingBT709_AVX2_},
                                       {KelI420ToARGB_C_, KelI420ToARGB_AVX2_},
                                       {KelI420ToABGR_C_, KelI420ToABGR_AVX2_}});
    }
    for (int trial = 0; trial < 60; ++trial) {
        // Widths from 1 to 150 and heights from 1 to 9 reach pictures smaller than one vector
        // step, odd sizes and several full steps with a rest.
        const size_t w = 1 + rng() % 150, h = 1 + rng() % 9;
        const auto l = kelvideotest::RandomLayout(rng);
        Region<KelUint8> src(4 * w, h, l.extra, l.negative, l.misalign);
        src.FillAll(rng);
        // Output sizes rounded up to whole blocks: w = 5 gives a luma width of 6 and a chroma
        // width of 3.
        const size_t yw = 2 * ((w + 1) / 2), yh = 2 * ((h + 1) / 2), cw = (w + 1) / 2, ch = (h + 1) / 2;
        // The second name stands for whichever variant is paired, SSSE3 and AVX2 included.
        for (const auto &[c, sse2] : forward) {
            Region<KelUint8> y1(yw, yh, 3, false, 1), u1(cw, ch, 5, true, 3), v1(cw, ch, 0, false, 0);
            Region<KelUint8> y2 = y1, u2 = u1, v2 = v1;
            // A copied region still points into the memory of the first one. Moving start to the
            // same offset in its own memory keeps the two kernels from writing to one buffer.
            y2.start = y2.mem.data() + (y1.start - y1.mem.data());
            u2.start = u2.mem.data() + (u1.start - u1.mem.data());
            v2.start = v2.mem.data() + (v1.start - v1.mem.data());
            // About half the runs are bottom-up. Together with the random sign of the pitch this
            // covers the combinations of stored order and requested order.
            const int sh = (rng() & 1) ? static_cast<int>(h) : -static_cast<int>(h);
            c(y1.start, y1.pitch, u1.start, u1.pitch, v1.start, v1.pitch, src.start, src.pitch,
              static_cast<KelUint32>(w), sh);
            sse2(y2.start, y2.pitch, u2.start, u2.pitch, v2.start, v2.pitch, src.start, src.pitch,
                 static_cast<KelUint32>(w), sh);
            ASSERT_EQ(y1.mem, y2.mem) << w << "x" << h;
            ASSERT_EQ(u1.mem, u2.mem) << w << "x" << h;
            ASSERT_EQ(v1.mem, v2.mem) << w << "x" << h;
            // One set of regions is enough for the guard check, since the memory of both sets was
            // just found equal.
            ASSERT_TRUE(y1.GuardsIntact() && u1.GuardsIntact() && v1.GuardsIntact());
        }
        // The planes are filled with independent noise, not converted from a picture, so they also
        // hold luma and chroma combinations that no RGB colour gives. These drive the clamping at
        // both ends.
        Region<KelUint8> sy(yw, yh, l.extra, false, l.misalign), su(cw, ch, 1, true, 0), sv(cw, ch, 2, false, 5);
        sy.FillAll(rng);
        su.FillAll(rng);
        sv.FillAll(rng);
        for (const auto &[c, sse2] : inverse) {
            // Pitch, direction and alignment of the destination change for each pair, so a variant
            // cannot rely on aligned output rows.
            Region<KelUint8> d1(4 * w, h, rng() % 9, (rng() & 1) != 0, rng() % 16);
            Region<KelUint8> d2 = d1;
            d2.start = d2.mem.data() + (d1.start - d1.mem.data());
            c(sy.start, sy.pitch, su.start, su.pitch, sv.start, sv.pitch, d1.start, d1.pitch,
              static_cast<KelUint32>(w), static_cast<KelUint32>(h), 0);
            sse2(sy.start, sy.pitch, su.start, su.pitch, sv.start, sv.pitch, d2.start, d2.pitch,
                 static_cast<KelUint32>(w), static_cast<KelUint32>(h), 0);
            ASSERT_EQ(d1.mem, d2.mem) << w << "x" << h;
            ASSERT_TRUE(d1.GuardsIntact());
        }
    }
}

// A dithered conversion needs no started module: without random bytes it
// dithers from the table's start.
TEST(KelColorConvertTest, DitheredInverseBeforeTheOsModuleStartsFromTheTableStart) {
    // The zeros are expected only while no random source is running in this process. A test that
    // starts one before this point would change what is drawn here.
    const kelcolor::DitherStart d = kelcolor::DrawDitherStart();
    EXPECT_EQ(d.iY, 0u);
    EXPECT_EQ(d.iU, 0u);
    EXPECT_EQ(d.iV, 0u);
    std::vector<KelUint8> y(8 * 4), u(4 * 2), v(4 * 2);
    // Ramps instead of flat planes, so that neighbouring pixels differ and noise applied at the
    // wrong place shows. The last luma value, 40 + 7 * 31 = 257, wraps to 1.
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<KelUint8>(40 + 7 * i);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<KelUint8>(90 + 11 * i), v[i] = static_cast<KelUint8>(200 - 9 * i);
    std::vector<KelUint8> got(8 * 4 * 4, 0), want(8 * 4 * 4, 0);
    KelI420ToBGRA_C_(y.data(), 8, u.data(), 4, v.data(), 4, got.data(), 32, 8, 4, 2);
    // The public kernel is rebuilt from its parts with an explicit start of zero: columns of
    // blocks 0 to 4 cover the width of 8, and the level is 2 as in the call above. Equal bytes
    // show that the public call really used the zero start.
    kelcolor::InverseBlocks(kelcolor::kBGRA, kelcolor::kInverse601, y.data(), 8, u.data(), 4, v.data(), 4, want.data(),
                            32, 8, 4, 0, 4, 2, kelcolor::DitherStart{0, 0, 0});
    kelcolor::InverseFillOdd(want.data(), 32, 8, 4);
    EXPECT_EQ(got, want);
}

// Dithered inverse: the SSE2 and AVX2 bodies equal the per-pixel rule for
// pinned noise start words (random ones, and ones that wrap the table's end).
TEST(KelColorConvertTest, DitheredVectorFormsMatchPortable) {
    const uint32_t seed = kelvideotest::Seed(808);
    std::mt19937 rng(seed);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    // A byte order with a set of inverse constants, the two things the shared bodies take as
    // parameters.
    struct Form {
        kelcolor::Layout layout;
        kelcolor::Inverse constants;
    };
    const Form forms[] = {{kelcolor::kBGRA, kelcolor::kInverse601},
                          {kelcolor::kBGRA, kelcolor::kInverse709},
                          {kelcolor::kARGB, kelcolor::kInverse601}};
    for (int trial = 0; trial < 40; ++trial) {
        const KelUint32 w = 1 + rng() % 140, h = 1 + rng() % 9;
        // Levels 0 to 3, so the undithered path of the same bodies is compared as well.
        const KelInt32 dither = static_cast<KelInt32>(rng() % 4);
        // The mask clears the low three bits, so the luma start is always a multiple of 8, while
        // the U and V starts may be any index below 16384. For example, 1234 becomes 1232.
        kelcolor::DitherStart d{static_cast<KelUint32>(rng() % 16384) & 0x3FF8u,
                                static_cast<KelUint32>(rng() % 16384), static_cast<KelUint32>(rng() % 16384)};
        // Every third trial starts a few entries before 16384: 16376 is the last multiple of 8
        // below it, U starts at 16381 and V at 16379. Reading then runs over the end after a few
        // pixels, which random starts would seldom do in the first row.
        if (trial % 3 == 0) d = {16376u, 16383u - 2u, 16379u};
        const auto l = kelvideotest::RandomLayout(rng);
        const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        Region<KelUint8> sy(w + 1, h + 1, l.extra, l.negative, l.misalign), su(cw, ch, 1, true, 0),
            sv(cw, ch, 2, false, 5);
        sy.FillAll(rng);
        su.FillAll(rng);
        sv.FillAll(rng);
        for (const Form &f : forms) {
            Region<KelUint8> d1(4 * w, h, rng() % 9, (rng() & 1) != 0, rng() % 16);
            Region<KelUint8> d2 = d1;
            d2.start = d2.mem.data() + (d1.start - d1.mem.data());
            // Both copies are taken before any kernel runs, so all three destinations begin with
            // the same bytes and whole-memory comparison is valid.
            Region<KelUint8> d3 = d1;
            d3.start = d3.mem.data() + (d1.start - d1.mem.data());
            // The portable result takes two steps. The block range 0 to w / 2 rounds down, so w =
            // 5 converts columns 0 to 3, and the fill step then repeats finished pixels into the
            // odd column and row. It must come second, as it copies what the first step wrote.
            kelcolor::InverseBlocks(f.layout, f.constants, sy.start, sy.pitch, su.start, su.pitch, sv.start, sv.pitch,
                                    d1.start, d1.pitch, w, h, 0, w / 2, dither, d);
            kelcolor::InverseFillOdd(d1.start, d1.pitch, w, h);
            // The vector forms take no block range and finish odd sizes themselves, so no fill
            // call follows them.
            kelcolor::InverseSse2(f.layout, f.constants, sy.start, sy.pitch, su.start, su.pitch, sv.start, sv.pitch,
                                  d2.start, d2.pitch, w, h, dither, d);
            ASSERT_EQ(d1.mem, d2.mem) << w << "x" << h << " dither " << dither << " start " << d.iY;
            ASSERT_TRUE(d2.GuardsIntact());
            if (kelvideotest::Has(KEL_CPU_FEATURE_AVX2)) {
                kelcolor::InverseAvx2(f.layout, f.constants, sy.start, sy.pitch, su.start, su.pitch, sv.start,
                                      sv.pitch, d3.start, d3.pitch, w, h, dither, d);
                ASSERT_EQ(d1.mem, d3.mem) << "AVX2 " << w << "x" << h << " dither " << dither << " start " << d.iY;
                ASSERT_TRUE(d3.GuardsIntact());
            }
        }
    }
}

// Pins the noise table by its first entries, its range and its statistics, and then checks that
// the noise has a visible but limited effect on a flat picture.
TEST(KelColorConvertTest, DitherTableAndNoise) {
    const int head[16] = {-2, -1, 1, -2, -6, -4, 0, 2, 2, 2, -5, -5, 1, 3, -1, 0};
    double sum = 0, sq = 0;
    for (size_t i = 0; i < kKelDitherTableSize; ++i) {
        ASSERT_GE(KelTblDitherStd4[i], -16);
        ASSERT_LE(KelTblDitherStd4[i], 15);
        sum += KelTblDitherStd4[i];
        sq += KelTblDitherStd4[i] * KelTblDitherStd4[i];
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(KelTblDitherStd4[i], head[i]);
        // The table goes on past its nominal size with a copy of its beginning, so a vector load
        // that starts near the end reads the wrapped values without a special case. Shortening
        // that tail would break such loads.
        EXPECT_EQ(KelTblDitherStd4[kKelDitherTableSize + i], head[i]);
    }
    const double mean = sum / kKelDitherTableSize;
    EXPECT_NEAR(mean, 0.0, 0.2);
    // Standard deviation as the root of the mean square less the squared mean. Accumulating in
    // double keeps the sums exact for these small integers.
    EXPECT_NEAR(std::sqrt(sq / kKelDitherTableSize - mean * mean), 4.0, 0.3);

    // Dithered output stays within the noise of the plain output (level 3
    // luma noise at most 16, seen through a gain of 149/128).
    const int w = 40, h = 6;
    // A flat picture with neutral chroma, so any difference from the plain output comes from the
    // noise alone.
    std::vector<KelUint8> y(w * h, 120), u(w / 2 * h / 2, 128), v(w / 2 * h / 2, 128), plain(w * h * 4), noisy(w * h * 4);
    KelI420ToBGRA_SSE2_(y.data(), w, u.data(), w / 2, v.data(), w / 2, plain.data(), w * 4, w, h, 0);
    for (int level = 1; level <= 3; ++level) {
        for (KelI420ToRgbFn fn : {KelI420ToBGRA_C_, KelI420ToBGRA_SSE2_}) {
            fn(y.data(), w, u.data(), w / 2, v.data(), w / 2, noisy.data(), w * 4, w, h, level);
            bool any = false;
            for (size_t i = 0; i < plain.size(); ++i) {
                // Luma noise of 16 becomes at most 16 * 149 / 128 = 18.6 levels, so the limit of
                // 40 leaves about 21 levels for everything else.
                ASSERT_LE(std::abs(noisy[i] - plain[i]), 40) << level;
                any |= noisy[i] != plain[i];
            }
            // At least one byte must change at each level. Otherwise a kernel that ignores the
            // dither argument would pass the limit above.
            EXPECT_TRUE(any) << level;
        }
    }
}

// libyuv as a tolerance oracle: its ARGB is our BGRA, both BT.601 studio range.
TEST(KelColorConvertTest, CloseToLibyuv) {
    const uint32_t seed = kelvideotest::Seed(99);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    std::mt19937 rng(seed);
    // Both sizes are even, so the chroma planes are exactly 33 x 17 = w * h / 4 samples, and the
    // edge rules for odd sizes, which may differ between libraries, stay out of the comparison.
    const int w = 66, h = 34;
    std::vector<KelUint8> bgra(w * h * 4);
    // A smooth picture: rounding differences only.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            for (int k = 0; k < 4; ++k) bgra[(r * w + c) * 4 + k] = static_cast<KelUint8>((r * 5 + c * 3 + k * 60) & 255);
    std::vector<KelUint8> y1(w * h), u1(w * h / 4), v1(w * h / 4), y2 = y1, u2 = u1, v2 = v1;
    KelBGRAToI420_SSE2_(y1.data(), w, u1.data(), w / 2, v1.data(), w / 2, bgra.data(), w * 4, w, h);
    libyuv::ARGBToI420(bgra.data(), w * 4, y2.data(), w, u2.data(), w / 2, v2.data(), w / 2, w, h);
    // Luma may differ by one level, since this side cuts fractions off. Chroma gets two, as the
    // averaging of four pixels adds a rounding of its own.
    for (size_t i = 0; i < y1.size(); ++i) ASSERT_LE(std::abs(y1[i] - y2[i]), 1) << i;
    for (size_t i = 0; i < u1.size(); ++i) ASSERT_LE(std::abs(u1[i] - u2[i]), 2) << i;
    for (size_t i = 0; i < v1.size(); ++i) ASSERT_LE(std::abs(v1[i] - v2[i]), 2) << i;

    std::vector<KelUint8> out1(w * h * 4), out2(w * h * 4);
    // New chroma from 16 to 239 replaces the converted planes. Both inverse conversions read these
    // same planes, so differences from the forward half do not carry over into this one.
    for (auto &b : u1) b = static_cast<KelUint8>(16 + rng() % 224);
    for (auto &b : v1) b = static_cast<KelUint8>(16 + rng() % 224);
    KelI420ToBGRA_SSE2_(y1.data(), w, u1.data(), w / 2, v1.data(), w / 2, out1.data(), w * 4, w, h, 0);
    libyuv::I420ToARGB(y1.data(), w, u1.data(), w / 2, v1.data(), w / 2, out2.data(), w * 4, w, h);
    for (size_t i = 0; i < out1.size(); ++i) ASSERT_LE(std::abs(out1[i] - out2[i]), 4) << i;
}

}  // namespace

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Peak signal-to-noise ratio in decibels for 8-bit samples; higher means closer. The sizes must
// match, as the loop runs over a and indexes b. Equal pictures would divide by zero, so the mean
// square error is held at 1e-9 or more, which gives about 138 dB.
double Psnr(const std::vector<KelUint8> &a, const std::vector<KelUint8> &b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return 10 * std::log10(255.0 * 255.0 / std::max(se / a.size(), 1e-9));
}

// libswscale (BT.601 studio range by default) as a tolerance oracle.
TEST(KelColorConvertTest, CloseToLibswscale) {
    const int w = 96, h = 64;
    std::vector<KelUint8> bgra(w * h * 4);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            KelUint8 *p = &bgra[(r * w + c) * 4];
            // The ramps stay within a byte over the whole picture: blue ends at 40 + 190 = 230,
            // green at 30 + 189 = 219 and red at 200 - 95 - 63 = 42. No value wraps, so there are
            // no sharp edges where the chroma sampling of the two sides would differ strongly.
            p[0] = static_cast<KelUint8>(40 + 2 * c), p[1] = static_cast<KelUint8>(30 + 3 * r),
            p[2] = static_cast<KelUint8>(200 - c - r), p[3] = 255;
        }
    std::vector<KelUint8> y1(w * h), u1(w * h / 4), v1(w * h / 4), y2 = y1, u2 = u1, v2 = v1;
    KelBGRAToI420_SSE2_(y1.data(), w, u1.data(), w / 2, v1.data(), w / 2, bgra.data(), w * 4, w, h);
    // Source and destination have the same size, so only the format changes and the chroma planes
    // are reduced.
    SwsContext *ctx = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    ASSERT_NE(ctx, nullptr);
    const uint8_t *src[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {w * 4, 0, 0, 0};
    uint8_t *dst[4] = {y2.data(), u2.data(), v2.data(), nullptr};
    const int dstStride[4] = {w, w / 2, w / 2, 0};
    ASSERT_EQ(sws_scale(ctx, src, srcStride, 0, h, dst, dstStride), h);
    sws_freeContext(ctx);
    // 40 dB allows a mean square error of 65025 / 10000 = 6.5, or about 2.5 levels. The 30 dB for
    // chroma allows 65, about 8 levels, because the two sides may pick or average the chroma
    // samples differently.
    EXPECT_GT(Psnr(y1, y2), 40.0);
    EXPECT_GT(Psnr(u1, u2), 30.0);
    EXPECT_GT(Psnr(v1, v2), 30.0);
}

}  // namespace
