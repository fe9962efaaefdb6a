/*
 * Checks the converters between packed or semi-planar pixel layouts and planar I420, with and
 * without rotation. The first tests pin small hand-computed pictures, including the rules for odd
 * sizes and negative heights. The later ones feed seeded random pictures to the portable and the
 * vector forms and require identical bytes, with libyuv as an independent reference where its edge
 * rules agree. Destination planes have spare room because the converters round odd sizes up and
 * write past the nominal picture.
 */
#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelPackedYuvInternal.h"
#include "Kel/Video/Common/Tests/KelVideoTestSupport.h"

namespace {

using kelvideotest::Region;
using Bytes = std::vector<KelUint8>;

// Zero-filled destination planes for a picture of lw x lh. The zeros matter: whole vectors are
// compared, so a stray write into the spare room counts as a difference too. For a 3 x 3 picture
// the luma room is 5 x 5 and the chroma room 3 x 3. The member order must stay, since y and u are
// sized from w and h, and v from u.
struct Planes {
    int w, h;  // luma room (one spare row and column)
    Bytes y, u, v;
    Planes(int lw, int lh) : w(lw + 2), h(lh + 2), y(w * h, 0), u((w / 2 + 1) * (h / 2 + 1), 0), v(u.size(), 0) {}
    int cp() const { return w / 2 + 1; }
};

TEST(KelPackedYuvTest, PackedValuesOrdersAndOddRows) {
    // Both arrays describe the same 2 x 2 picture; only the byte order within each pair differs,
    // so one set of expected values serves the six converters.
    const Bytes yuy2 = {10, 100, 20, 200, 30, 101, 40, 202};
    const Bytes uyvy = {100, 10, 200, 20, 101, 30, 202, 40};
    for (KelPackedToI420Fn fn : {KelYUY2ToI420_C_, KelYUY2ToI420_SSE2_, KelYUY2ToI420_SSSE3_, KelUYVYToI420_C_,
                                 KelUYVYToI420_SSE2_, KelUYVYToI420_SSSE3_}) {
        const bool isYuy2 = fn == KelYUY2ToI420_C_ || fn == KelYUY2ToI420_SSE2_ || fn == KelYUY2ToI420_SSSE3_;
        // The SSSE3 forms may only run where the processor has those instructions; the SSE2 forms
        // run without a check.
        if ((fn == KelYUY2ToI420_SSSE3_ || fn == KelUYVYToI420_SSSE3_) &&
            !kelvideotest::Has(KEL_CPU_FEATURE_SSSE3))
            continue;
        const Bytes &src = isYuy2 ? yuy2 : uyvy;
        Planes p(2, 2);
        fn(p.y.data(), p.w, p.u.data(), p.cp(), p.v.data(), p.cp(), src.data(), 4, 2, 2);
        EXPECT_EQ(p.y[0], 10);
        EXPECT_EQ(p.y[1], 20);
        EXPECT_EQ(p.y[p.w], 30);
        EXPECT_EQ(p.y[p.w + 1], 40);
        // Chroma is the rounded mean of the two rows: (100 + 101 + 1) >> 1 = 101, and (200 + 202 +
        // 1) >> 1 = 201 for V.
        EXPECT_EQ(p.u[0], 101);
        EXPECT_EQ(p.v[0], 201);
        // Height -2: row 0 comes from the second row in memory.
        fn(p.y.data(), p.w, p.u.data(), p.cp(), p.v.data(), p.cp(), src.data(), 4, 2, -2);
        EXPECT_EQ(p.y[0], 30);
        EXPECT_EQ(p.y[p.w], 10);
    }
    // Height 3: the third row is a pair of itself.
    const Bytes three = {10, 100, 20, 200, 30, 101, 40, 202, 50, 77, 60, 99};
    Planes p(2, 3);
    KelYUY2ToI420_C_(p.y.data(), p.w, p.u.data(), p.cp(), p.v.data(), p.cp(), three.data(), 4, 2, 3);
    // The last row has no partner, so its chroma 77 and 99 comes through unaveraged, and its luma
    // is written a second time as row 3, below the picture.
    EXPECT_EQ(p.u[p.cp()], 77);
    EXPECT_EQ(p.v[p.cp()], 99);
    EXPECT_EQ(p.y[2 * p.w], 50);
    EXPECT_EQ(p.y[3 * p.w], 50);
    EXPECT_EQ(p.y[3 * p.w + 1], 60);
}

TEST(KelPackedYuvTest, Yuv2M420AndOutput) {
    // yuv2: luma 0/128/255 -> 16/126/235, chroma 0x80 -> 15, 0x7F -> 240, 0 -> 128.
    const Bytes src = {0, 0x80, 128, 0x7F, 255, 0x80, 0, 0x7F, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0x00};
    Planes p(4, 2);
    KelYuv2ToI420_SSE2_(p.y.data(), p.w, p.u.data(), p.cp(), p.v.data(), p.cp(), src.data(), 8, 4, 2);
    EXPECT_EQ(p.y[0], 16);
    EXPECT_EQ(p.y[1], 126);
    EXPECT_EQ(p.y[2], 235);
    EXPECT_EQ(p.u[0], (15 + 128 + 1) / 2);
    EXPECT_EQ(p.v[0], (240 + 128 + 1) / 2);
    // Equal chroma in both rows keeps the averaging out of the result, so the converted values 15
    // and 240 show directly.
    const Bytes same = {0, 0x80, 0, 0x7F, 0, 0x80, 0, 0x7F};
    KelYuv2ToI420_C_(p.y.data(), p.w, p.u.data(), p.cp(), p.v.data(), p.cp(), same.data(), 4, 2, 2);
    EXPECT_EQ(p.u[0], 15);
    EXPECT_EQ(p.v[0], 240);

    // M420: a negative height writes nothing; variants agree.
    const uint32_t seed = kelvideotest::Seed(5);
    // Attaches the seed to each failure message in this scope, so that a failing random picture
    // can be made again.
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    std::mt19937 rng(seed);
    for (KelUint32 w : {1u, 2u, 17u, 32u, 47u, 64u, 100u}) {
        // One M420 group is two luma rows followed by one row of interleaved U and V, each w
        // bytes, so the pitch spans three rows plus 5 bytes of padding and the buffer holds h / 2
        // groups.
        const int h = 6, pitch = static_cast<int>(3 * w + 5);
        Bytes m420(static_cast<size_t>(pitch) * (h / 2));
        for (auto &b : m420) b = static_cast<KelUint8>(rng());
        Planes a(w, h), b(w, h), c(w, h);
        KelM420ToI420_C_(a.y.data(), a.w, a.u.data(), a.cp(), a.v.data(), a.cp(), m420.data(), pitch, w, h);
        KelM420ToI420_SSE2_(b.y.data(), b.w, b.u.data(), b.cp(), b.v.data(), b.cp(), m420.data(), pitch, w, h);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.u, b.u);
        EXPECT_EQ(a.v, b.v);
        if (kelvideotest::Has(KEL_CPU_FEATURE_SSSE3)) {
            KelM420ToI420_SSSE3_(c.y.data(), c.w, c.u.data(), c.cp(), c.v.data(), c.cp(), m420.data(), pitch, w, h);
            EXPECT_EQ(a.u, c.u);
            EXPECT_EQ(a.v, c.v);
            EXPECT_EQ(a.y, c.y);
        }
        EXPECT_EQ(a.y[a.w + 0], m420[w]);  // second luma row
        // At width 1 the chroma row has no room for a whole U, V pair, so there is nothing to
        // compare by hand.
        if (w >= 2) {
            EXPECT_EQ(a.u[0], m420[2 * w]);
            EXPECT_EQ(a.v[0], m420[2 * w + 1]);
        }
        Planes d(w, h);
        KelM420ToI420_C_(d.y.data(), d.w, d.u.data(), d.cp(), d.v.data(), d.cp(), m420.data(), pitch, w, -h);
        // The planes start at zero, so an all-zero luma plane means that nothing but zeros was
        // stored.
        EXPECT_EQ(d.y, Bytes(d.y.size(), 0));
    }

    // I420 to YUY2, width 5 height 3: two pairs per row, two rows.
    Bytes y = {1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 0, 11, 12, 13, 14, 15, 0}, u = {50, 51, 52}, v = {60, 61, 62};
    Bytes out(3 * 12, 0xEE);
    KelI420ToYUY2_SSE2_(y.data(), 6, u.data(), 3, v.data(), 3, out.data(), 12, 5, 3, 0);
    // The fifth column is dropped: 5 / 2 gives two pairs, or 8 bytes, and the remaining 4 bytes
    // keep the 0xEE fill.
    const Bytes row0 = {1, 50, 2, 60, 3, 51, 4, 61, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), row0);
    EXPECT_EQ(out[12 + 0], 6);
    // Rows 0 and 1 share chroma row 0, so 50 appears again here.
    EXPECT_EQ(out[12 + 1], 50);
    EXPECT_EQ(out[24], 0xEE);  // third row untouched
    KelI420ToUYVY_C_(y.data(), 6, u.data(), 3, v.data(), 3, out.data(), 12, 5, 3, 0);
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out[1], 1);
    // Level 3 adds the noise unscaled and clamps: 250 + 15 -> 255 somewhere.
    Bytes bright(64 * 2, 250), cu(32, 128), cv(32, 128), noisy(64 * 2 * 2);
    int hits = 0;
    for (int round = 0; round < 20; ++round) {
        KelI420ToYUY2_SSE2_(bright.data(), 64, cu.data(), 32, cv.data(), 32, noisy.data(), 128, 64, 2, 3);
        for (size_t i = 0; i < noisy.size(); i += 2) {
            // Also catches wrapping: 250 + 15 stored without a clamp would be 9, far below 234.
            ASSERT_GE(noisy[i], 250 - 16);
            hits += noisy[i] == 255;
        }
    }
    EXPECT_GT(hits, 0);
    // yuv2 output chroma: 128 -> 0x00, 16 -> 0x81, 240 -> 0x7E, 0 -> 0x6F.
    Bytes yy(8, 9), uu = {128, 16}, vv = {240, 0}, o2(16);
    KelI420toYuv2_C_(yy.data(), 4, uu.data(), 2, vv.data(), 2, o2.data(), 8, 4, 2);
    EXPECT_EQ(o2[1], 0x00);
    EXPECT_EQ(o2[3], 0x7E);
    EXPECT_EQ(o2[5], 0x81);
    EXPECT_EQ(o2[7], 0x6F);
}

TEST(KelPackedYuvTest, Rgb24ValuesAndOddCorners) {
    struct Case {
        KelUint8 r, g, b;
        int y, u, v;
    };
    // White and black land on 235 and 16 with neutral chroma 128. Pure red and pure blue reach
    // only 239 in their own chroma plane, which pins the rounding of the integer formula.
    const Case cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {255, 0, 0, 81, 90, 239},
                          {0, 255, 0, 144, 54, 34},       {0, 0, 255, 40, 239, 110}};
    for (const Case &c : cases) {
        Bytes raw, bgr;
        // Four equal pixels make a 2 x 2 picture with rows of 6 bytes, so averaging cannot alter
        // the chroma. The second buffer holds the same colour in the reverse byte order.
        for (int i = 0; i < 4; ++i) raw.insert(raw.end(), {c.r, c.g, c.b}), bgr.insert(bgr.end(), {c.b, c.g, c.r});
        for (int which = 0; which < 4; ++which) {
            Planes p(2, 2);
            KelPackedToI420Fn fn = which == 0 ? KelRawToI420_C_
                                   : which == 1 ? KelRawToI420_SSE2_
                                   : which == 2 ? Kel24BGToI420_C_
                                                : Kel24BGToI420_SSE2_;
            fn(p.y.data(), p.w, p.u.data(), p.cp(), p.v.data(), p.cp(), which < 2 ? raw.data() : bgr.data(), 6, 2, 2);
            EXPECT_EQ(p.y[0], c.y);
            EXPECT_EQ(p.u[0], c.u);
            EXPECT_EQ(p.v[0], c.v);
        }
    }
    // 3 x 3: column 2 repeats into 3, row 2 into 3, the corner copies (2, 1).
    const uint32_t seed = kelvideotest::Seed(11);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    std::mt19937 rng(seed);
    Bytes src(27);
    for (auto &b : src) b = static_cast<KelUint8>(rng());
    Planes p(3, 3);
    KelRawToI420_C_(p.y.data(), p.w, p.u.data(), p.cp(), p.v.data(), p.cp(), src.data(), 9, 3, 3);
    for (int r = 0; r < 2; ++r) EXPECT_EQ(p.y[r * p.w + 3], p.y[r * p.w + 2]);
    EXPECT_EQ(p.y[3 * p.w + 0], p.y[2 * p.w + 0]);
    // The source pixel at (2, 2) does not reach the luma plane: the whole 2 x 2 corner takes the
    // value of row 1, column 2, which row 1 also repeats into column 3.
    for (int r : {2, 3})
        for (int c : {2, 3}) EXPECT_EQ(p.y[r * p.w + c], p.y[1 * p.w + c]);
    // The corner's chroma is likewise not taken from its own pixel but is the rounded mean of the
    // chroma sample above it and the one to its left.
    EXPECT_EQ(p.u[p.cp() + 1], (p.u[1] + p.u[p.cp()] + 1) >> 1);
    // One row with an odd width: the corner pixel stands for itself.
    Planes q(3, 1);
    // Only the third pixel is red. With a single row there is no row above to copy the corner
    // from, so the red pixel's own 81 and 239 must appear, also in the padded row and column.
    const Bytes red = {0, 0, 0, 0, 0, 0, 255, 0, 0};
    KelRawToI420_C_(q.y.data(), q.w, q.u.data(), q.cp(), q.v.data(), q.cp(), red.data(), 9, 3, 1);
    EXPECT_EQ(q.y[2], 81);
    EXPECT_EQ(q.y[q.w + 3], 81);
    EXPECT_EQ(q.v[1], 239);
}

TEST(KelPackedYuvTest, Rotations) {
    // 4 x 2 YUY2 by 90: destination 2 wide and 4 tall.
    Bytes src = {1, 100, 2, 200, 3, 101, 4, 201, 5, 100, 6, 200, 7, 103, 8, 203};
    for (KelPackedToI420RotationFn fn : {KelYUY2ToI420WithRotation_C_, KelYUY2ToI420WithRotation_SSE2_}) {
        Planes p(4, 4);
        fn(p.y.data(), p.w, p.u.data(), p.cp(), p.v.data(), p.cp(), src.data(), 8, 4, 2, 90);
        EXPECT_EQ(p.y[0 * p.w + 1], 1);  // (0,0) -> (1,0)
        EXPECT_EQ(p.y[3 * p.w + 0], 8);  // (3,1) -> (0,3)
        EXPECT_EQ(p.u[0], 100);
        EXPECT_EQ(p.u[p.cp()], 102);  // chroma row becomes column 0, downward
    }
    // Height 3 by 180 and by 270; angle 45 acts as 270.
    Bytes three = {1, 128, 2, 128, 3, 128, 4, 128, 5, 128, 6, 128};  // 2 wide, rows (1,2) (3,4) (5,6)
    Planes r(2, 3);
    KelYUY2ToI420WithRotation_C_(r.y.data(), r.w, r.u.data(), r.cp(), r.v.data(), r.cp(), three.data(), 4, 2, 3, 180);
    // The odd row is doubled before the turn, so the source acts as rows 0, 1, 2, 2. Upside down,
    // that gives 6 in both of the first two rows, then 4, and pushes source row 0 down to row 3.
    EXPECT_EQ(r.y[0], 6);
    EXPECT_EQ(r.y[r.w], 6);
    EXPECT_EQ(r.y[2 * r.w], 4);
    EXPECT_EQ(r.y[3 * r.w + 1], 1);  // source row 0 lands below the picture
    Planes s(3, 2), t(3, 2);
    KelYUY2ToI420WithRotation_C_(s.y.data(), s.w, s.u.data(), s.cp(), s.v.data(), s.cp(), three.data(), 4, 2, 3, 270);
    KelYUY2ToI420WithRotation_SSE2_(t.y.data(), t.w, t.u.data(), t.cp(), t.v.data(), t.cp(), three.data(), 4, 2, 3,
                                    45);
    // Angle 45 through the SSE2 form must equal 270 through the portable one, which checks the
    // fallback angle and the agreement of the two forms together.
    EXPECT_EQ(s.y, t.y);
    EXPECT_EQ(s.y[1 * s.w + 0], 1);  // (0,0) -> (0, 1)
    EXPECT_EQ(s.y[1 * s.w + 2], 5);
    EXPECT_EQ(s.y[1 * s.w + 3], 5);  // column 3 repeats source row 2
}

// Every processor variant against its portable twin; libyuv bit-exact.
TEST(KelPackedYuvTest, VariantsAndLibyuvAgree) {
    const uint32_t seed = kelvideotest::Seed(321);
    std::mt19937 rng(seed);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    const bool ssse3 = kelvideotest::Has(KEL_CPU_FEATURE_SSSE3);
    for (int trial = 0; trial < 80; ++trial) {
        const KelUint32 w = 1 + rng() % 90;
        const int h = 1 + static_cast<int>(rng() % 9);
        const auto l = kelvideotest::RandomLayout(rng);
        // Packed rows end on a whole four-byte pair, so an odd width rounds up: 5 pixels take 12
        // bytes.
        Region<KelUint8> src(4 * ((w + 1) / 2), h, l.extra, l.negative, l.misalign);
        src.FillAll(rng);
        // The sign of the height asks for a flipped picture and is chosen apart from the layout's
        // own negative flag, so both kinds of reversal also occur together.
        const int sh = (rng() & 1) ? h : -h;
        for (int order = 0; order < 2; ++order) {
            KelPackedToI420Fn fns[3] = {order ? KelUYVYToI420_C_ : KelYUY2ToI420_C_,
                                        order ? KelUYVYToI420_SSE2_ : KelYUY2ToI420_SSE2_,
                                        order ? KelUYVYToI420_SSSE3_ : KelYUY2ToI420_SSSE3_};
            Planes ref(w, h);
            fns[0](ref.y.data(), ref.w, ref.u.data(), ref.cp(), ref.v.data(), ref.cp(), src.start, src.pitch, w, sh);
            // Index 0 is the portable reference; index 2 is the SSSE3 form and is left out where
            // the processor lacks it.
            for (int k = 1; k < (ssse3 ? 3 : 2); ++k) {
                Planes p(w, h);
                fns[k](p.y.data(), p.w, p.u.data(), p.cp(), p.v.data(), p.cp(), src.start, src.pitch, w, sh);
                ASSERT_EQ(p.y, ref.y) << w << "x" << sh << " variant " << k;
                ASSERT_EQ(p.u, ref.u) << w << "x" << sh;
                ASSERT_EQ(p.v, ref.v) << w << "x" << sh;
            }
            // libyuv: even width, even height (it treats odd edges its own way).
            if (w % 2 == 0 && h % 2 == 0) {
                Bytes y(w * h), u(w / 2 * h / 2), v(u.size());
                (order ? libyuv::UYVYToI420 : libyuv::YUY2ToI420)(src.start, src.pitch, y.data(), w, u.data(), w / 2,
                                                                    v.data(), w / 2, w, sh);
                for (int r = 0; r < h; ++r)
                    for (KelUint32 x = 0; x < w; ++x) ASSERT_EQ(ref.y[r * ref.w + x], y[r * w + x]);
                for (int r = 0; r < h / 2; ++r)
                    for (KelUint32 x = 0; x < w / 2; ++x) {
                        // r * w / 2 multiplies first, which equals r * (w / 2) only because w is
                        // even in this branch.
                        ASSERT_EQ(ref.u[r * ref.cp() + x], u[r * w / 2 + x]) << w << "x" << sh;
                        ASSERT_EQ(ref.v[r * ref.cp() + x], v[r * w / 2 + x]);
                    }
            }
        }
        // I420 out to YUY2/UYVY: variants and libyuv.
        Region<KelUint8> sy(w + 1, h, l.extra, false, l.misalign), su(w / 2 + 1, h / 2 + 1, 3, true, 1),
            sv(w / 2 + 1, h / 2 + 1, 0, false, 7);
        sy.FillAll(rng);
        su.FillAll(rng);
        sv.FillAll(rng);
        for (int order = 0; order < 2; ++order) {
            Region<KelUint8> a(4 * ((w + 1) / 2), h, 2, (rng() & 1) != 0, rng() % 16);
            Region<KelUint8> b = a;
            // The copied region's start still points into a's memory. It has to move to the same
            // offset in b, or the SSE2 result would be written over the portable one.
            b.start = b.mem.data() + (a.start - a.mem.data());
            (order ? KelI420ToUYVY_C_ : KelI420ToYUY2_C_)(sy.start, sy.pitch, su.start, su.pitch, sv.start, sv.pitch,
                                                          a.start, a.pitch, w, static_cast<KelUint32>(h), 0);
            (order ? KelI420ToUYVY_SSE2_ : KelI420ToYUY2_SSE2_)(sy.start, sy.pitch, su.start, su.pitch, sv.start,
                                                                sv.pitch, b.start, b.pitch, w,
                                                                static_cast<KelUint32>(h), 0);
            ASSERT_EQ(a.mem, b.mem);
            // Checking one region is enough, since the line above found the two memories equal,
            // guards included.
            ASSERT_TRUE(a.GuardsIntact());
            if (w % 2 == 0 && h % 2 == 0) {
                Bytes ly(static_cast<size_t>(2 * w) * h);
                (order ? libyuv::I420ToUYVY : libyuv::I420ToYUY2)(sy.start, sy.pitch, su.start, su.pitch, sv.start,
                                                                  sv.pitch, ly.data(), 2 * w, w, h);
                for (int r = 0; r < h; ++r)
                    ASSERT_EQ(0, std::memcmp(a.RowPtr(r), &ly[static_cast<size_t>(r) * 2 * w], 2 * w)) << w << "x" << h;
            }
        }
    }
}

TEST(KelPackedYuvTest, SemiPlanarRotationsMatchLibyuv) {
    const uint32_t seed = kelvideotest::Seed(77);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    std::mt19937 rng(seed);
    for (int nv21 = 0; nv21 < 2; ++nv21) {
        for (int angle : {0, 90, 180, 270}) {
            // Both sides are even, so the odd-size padding rules, where libyuv differs, stay out
            // of this comparison.
            const int w = 2 * (1 + static_cast<int>(rng() % 40)), h = 2 * (1 + static_cast<int>(rng() % 20));
            // Luma and chroma share one pitch; the chroma plane has w interleaved bytes per row
            // and half as many rows.
            const int pitch = w + 6;
            Bytes ys(pitch * h), uv(pitch * h / 2);
            for (auto &b : ys) b = static_cast<KelUint8>(rng());
            for (auto &b : uv) b = static_cast<KelUint8>(rng());
            // A quarter turn swaps the destination's sides: 10 x 4 becomes 4 x 10.
            const bool turn = angle == 90 || angle == 270;
            const int dw = turn ? h : w, dh = turn ? w : h;
            Bytes y(dw * dh), u(dw / 2 * dh / 2), v(u.size()), ly = y, lu = u, lv = v;
            (nv21 ? KelNV21ToI420WithRotation_ : KelNV12ToI420WithRotation_)(
                y.data(), dw, u.data(), dw / 2, v.data(), dw / 2, ys.data(), uv.data(), pitch, w, h, angle);
            // The cast works because libyuv's rotation modes have the angle in degrees as their
            // value.
            const libyuv::RotationMode mode = static_cast<libyuv::RotationMode>(angle);
            // NV21 stores V before U, so the NV12 routine gives the right answer when its U and V
            // destinations are exchanged.
            if (nv21) {
                libyuv::NV12ToI420Rotate(ys.data(), pitch, uv.data(), pitch, ly.data(), dw, lv.data(), dw / 2,
                                         lu.data(), dw / 2, w, h, mode);
            } else {
                libyuv::NV12ToI420Rotate(ys.data(), pitch, uv.data(), pitch, ly.data(), dw, lu.data(), dw / 2,
                                         lv.data(), dw / 2, w, h, mode);
            }
            EXPECT_EQ(y, ly) << angle;
            EXPECT_EQ(u, lu) << angle;
            EXPECT_EQ(v, lv) << angle;
        }
    }
}

// 24-bit RGB, yuv2 and the rotating packed converters against their portable
// twins: widths across the 16-pixel steps and 64-pixel rotation tiles, odd
// sizes, both orientations, unaligned rows, guard bytes.
TEST(KelPackedYuvTest, Rgb24Yuv2AndRotationVariantsAgree) {
    const uint32_t seed = kelvideotest::Seed(4242);
    std::mt19937 rng(seed);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    struct Twin {
        KelPackedToI420Fn c, variant;
        int bytesPerPixel;  // 3, or 2 for packed 4:2:2
    };
    // A vector rather than an array, because pairs that need SSSE3 or AVX2 are appended only where
    // the processor has them.
    std::vector<Twin> twins = {{KelRawToI420_C_, KelRawToI420_SSE2_, 3},
                               {Kel24BGToI420_C_, Kel24BGToI420_SSE2_, 3},
                               {KelYuv2ToI420_C_, KelYuv2ToI420_SSE2_, 2}};
    if (kelvideotest::Has(KEL_CPU_FEATURE_SSSE3)) {
        twins.push_back({KelRawToI420_C_, KelRawToI420_SSSE3_, 3});
        twins.push_back({Kel24BGToI420_C_, Kel24BGToI420_SSSE3_, 3});
    }
    if (kelvideotest::Has(KEL_CPU_FEATURE_AVX2)) {
        twins.push_back({KelRawToI420_C_, KelRawToI420_AVX2_, 3});
        twins.push_back({Kel24BGToI420_C_, Kel24BGToI420_AVX2_, 3});
    }
    struct RotTwin {
        KelPackedToI420RotationFn c, sse2;
    };
    const RotTwin rotations[] = {{KelYUY2ToI420WithRotation_C_, KelYUY2ToI420WithRotation_SSE2_},
                                 {KelUYVYToI420WithRotation_C_, KelUYVYToI420WithRotation_SSE2_}};
    for (int trial = 0; trial < 60; ++trial) {
        // The first ten trials stay at widths up to 20, where the edge code does much of the work;
        // later ones reach 150. One trial in four is allowed up to 40 rows, the others up to 9.
        const KelUint32 w = 1 + rng() % (trial < 10 ? 20 : 150);
        const int h = 1 + static_cast<int>(rng() % (trial % 4 == 0 ? 40 : 9));
        const int sh = (rng() & 1) ? h : -h;
        const auto l = kelvideotest::RandomLayout(rng);
        for (const Twin &t : twins) {
            // Three bytes per pixel need no rounding, while packed 4:2:2 rounds up to a pair:
            // width 5 takes 15 or 12 bytes.
            const size_t rowBytes = t.bytesPerPixel == 3 ? 3 * w : 4 * ((w + 1) / 2);
            Region<KelUint8> src(rowBytes, h, l.extra, l.negative, l.misalign);
            src.FillAll(rng);
            Planes a(w, h), b(w, h);
            t.c(a.y.data(), a.w, a.u.data(), a.cp(), a.v.data(), a.cp(), src.start, src.pitch, w, sh);
            t.variant(b.y.data(), b.w, b.u.data(), b.cp(), b.v.data(), b.cp(), src.start, src.pitch, w, sh);
            ASSERT_EQ(a.y, b.y) << w << "x" << sh << " bpp " << t.bytesPerPixel;
            ASSERT_EQ(a.u, b.u) << w << "x" << sh;
            ASSERT_EQ(a.v, b.v) << w << "x" << sh;
            ASSERT_TRUE(src.GuardsIntact());
        }
        Region<KelUint8> src(4 * ((w + 1) / 2), h, l.extra, l.negative, l.misalign);
        src.FillAll(rng);
        for (const RotTwin &t : rotations) {
            for (int angle : {0, 90, 180, 270, 45}) {
                // A square room fits the picture at each angle, since 90 and 270 swap its sides.
                // For 100 x 7 the side is 101, and Planes adds its own spare room to that.
                const KelUint32 side = std::max<KelUint32>(w, static_cast<KelUint32>(h)) + 1;
                Planes a(side, static_cast<int>(side)), b(side, static_cast<int>(side));
                t.c(a.y.data(), a.w, a.u.data(), a.cp(), a.v.data(), a.cp(), src.start, src.pitch, w, sh, angle);
                t.sse2(b.y.data(), b.w, b.u.data(), b.cp(), b.v.data(), b.cp(), src.start, src.pitch, w, sh, angle);
                ASSERT_EQ(a.y, b.y) << w << "x" << sh << " angle " << angle;
                ASSERT_EQ(a.u, b.u) << w << "x" << sh << " angle " << angle;
                ASSERT_EQ(a.v, b.v) << w << "x" << sh << " angle " << angle;
            }
        }
    }
}

// Dithered packed output: the SSE2 body equals the scalar rule for pinned
// noise start words (random ones, and ones that wrap the table's end).
TEST(KelPackedYuvTest, DitheredOutputVariantsAgree) {
    const uint32_t seed = kelvideotest::Seed(606);
    std::mt19937 rng(seed);
    SCOPED_TRACE(kelvideotest::SeedText(seed));
    for (int trial = 0; trial < 40; ++trial) {
        const KelUint32 w = 1 + rng() % 80, h = 1 + rng() % 8;
        const KelInt32 dither = static_cast<KelInt32>(rng() % 4);
        kelcolor::DitherStart d{static_cast<KelUint32>(rng() % 16384), static_cast<KelUint32>(rng() % 16384),
                                static_cast<KelUint32>(rng() % 16384)};
        // Every third trial starts the noise 4, 4 and 7 words before 16384, so even narrow rows
        // can run over the end. The random words above are drawn anyway.
        if (trial % 3 == 0) d = {16380u, 16383u - 3u, 16377u};
        const auto l = kelvideotest::RandomLayout(rng);
        Region<KelUint8> sy(w + 1, h, l.extra, l.negative, l.misalign), su(w / 2 + 1, h / 2 + 1, 3, true, 1),
            sv(w / 2 + 1, h / 2 + 1, 0, false, 7);
        sy.FillAll(rng);
        su.FillAll(rng);
        sv.FillAll(rng);
        for (const kelpacked::Order &o : {kelpacked::kYuy2, kelpacked::kUyvy}) {
            Region<KelUint8> a(4 * ((w + 1) / 2), h, 2, (rng() & 1) != 0, rng() % 16);
            Region<KelUint8> b = a;
            b.start = b.mem.data() + (a.start - a.mem.data());
            // Both bodies are handed the same start words; with independent starts their noise
            // would differ and the bytes could not be compared.
            kelpacked::I420ToPacked(o, sy.start, sy.pitch, su.start, su.pitch, sv.start, sv.pitch, a.start, a.pitch, w,
                                    h, dither, 0, d);
            kelpacked::I420ToPackedSse2(o, sy.start, sy.pitch, su.start, su.pitch, sv.start, sv.pitch, b.start,
                                        b.pitch, w, h, dither, d);
            ASSERT_EQ(a.mem, b.mem) << w << "x" << h << " dither " << dither << " start " << d.iY;
            // Checked on the SSE2 side; the equality above extends the result to the scalar
            // output.
            ASSERT_TRUE(b.GuardsIntact());
        }
    }
}

}  // namespace
