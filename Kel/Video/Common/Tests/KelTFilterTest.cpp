/*
 * Holds the SSE2 and AVX2 filter kernels to the portable C ones, after pinning the C behaviour
 * with small worked cases. A block kernel takes a current and a reference macroblock, writes a
 * filtered one and yields flags and a dc value; row kernels must give what the block kernel gives
 * for each macroblock in turn, and the strong filter has its own set. Helpers build pitched
 * planes, draw thresholds and run a kernel top-down or bottom-up. AVX2 forms run just where the
 * processor reports the feature.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Kel/Video/Common/KelTFilter.h"
#include "Kel/Video/Common/Tests/KelVideoTestSupport.h"
#include "Platform/KelPlatformCpuFeatures.h"

using namespace kelvideotest;

namespace {

// A macroblock triple (16x16 luma, two 8x8 chroma) in pitched buffers.
struct Mb {
    // The default pitches, 24 and 13, leave gaps after the 16 and 8 used columns and differ from
    // the 20 and 9 used for outputs, so a kernel mixing up two pitches is exposed.
    std::vector<KelUint8> y, u, v;
    int yp, cp;
    Mb(int yPitch = 24, int cPitch = 13) : y(16 * yPitch), u(8 * cPitch), v(8 * cPitch), yp(yPitch), cp(cPitch) {}
    // Covers the gap bytes as well as the samples. A spread of 0 gives a flat block; values
    // outside 0 to 255 are clamped, so a base near an end piles samples up there.
    void Fill(std::mt19937 &rng, int base, int spread) {
        std::uniform_int_distribution<int> d(-spread, spread);
        for (auto *p : {&y, &u, &v})
            for (auto &b : *p) b = static_cast<KelUint8>(std::clamp(base + d(rng), 0, 255));
    }
    void Add(int delta) {
        for (auto *p : {&y, &u, &v})
            for (auto &b : *p) b = static_cast<KelUint8>(std::clamp(b + delta, 0, 255));
    }
};

struct Result {
    KelUint8 flags;
    KelUint32 dc;
    Mb out;
};

// A plane's start and pitch, read top-down or (flip) bottom-up.
struct View {
    const KelUint8 *p;
    int pitch;
};
// Bottom-up, the start is the last row and the pitch is negative: 16 rows at pitch 24 start at
// offset 360 and step by -24.
View Plane(const std::vector<KelUint8> &v, int pitch, int rows, bool flip) {
    return flip ? View{v.data() + (rows - 1) * pitch, -pitch} : View{v.data(), pitch};
}

// With flip, the current block is read bottom-up (negative pitches) and the
// output written bottom-up too, so results compare with the unflipped ones.
Result RunKernel(KelTFilterProcessFn fn, const KelTFilter &tf, const Mb &cur, const Mb &ref, KelUint8 lo = 0,
                 KelUint8 hi = 255, KelUint8 offset = 0, KelUint8 slope = 0, bool flip = false) {
    // Output planes start zeroed, so their gap bytes have a known value when two results are
    // compared whole.
    Result r{0, 0, Mb(20, 9)};
    KelUint8 scratch[256];
    const View cy = Plane(cur.y, cur.yp, 16, flip), cu = Plane(cur.u, cur.cp, 8, flip), cv = Plane(cur.v, cur.cp, 8, flip);
    const View ry = Plane(ref.y, ref.yp, 16, flip), ru = Plane(ref.u, ref.cp, 8, flip), rv = Plane(ref.v, ref.cp, 8, flip);
    // Plane hands out const pointers and serves outputs too; casting const away in the call is
    // legitimate because r.out itself is not const.
    const View oy = Plane(r.out.y, r.out.yp, 16, flip), ou = Plane(r.out.u, r.out.cp, 8, flip);
    const View ov = Plane(r.out.v, r.out.cp, 8, flip);
    r.flags = fn(&tf, cy.p, cu.p, cv.p, cy.pitch, cu.pitch, ry.p, ru.p, rv.p, ry.pitch, ru.pitch,
                 const_cast<KelUint8 *>(oy.p), const_cast<KelUint8 *>(ou.p), const_cast<KelUint8 *>(ov.p), oy.pitch,
                 ou.pitch, &r.dc, lo, hi, offset, slope, scratch);
    return r;
}

// Every threshold and limit of tf drawn from rng; with sameChange the change
// thresholds equal the filter thresholds (one comparison serves both).
void DrawThresholds(KelTFilter *tf, std::mt19937 &rng, bool sameChange, unsigned limit = 256) {
    // A limit of 16 keeps these bytes at 0 to 15; the fields drawn below with a modulus of their
    // own ignore it.
    auto byte = [&]() { return static_cast<KelUint8>(rng() % limit); };
    tf->threshBkgLuma = byte();
    tf->threshBkgChroma = byte();
    tf->threshNonBkgLuma = byte();
    tf->threshNonBkgChroma = byte();
    // A tied threshold is copied, not drawn, so the two modes consume rng differently and a given
    // seed yields other values after this point.
    tf->changeThreshBkg = sameChange ? tf->threshBkgLuma : byte();
    tf->changeThreshNonBkg = sameChange ? tf->threshNonBkgLuma : byte();
    tf->blkThreshLuma = static_cast<KelUint16>(rng() % 4000);
    tf->blkThreshChroma = static_cast<KelUint16>(rng() % 1000);
    tf->bkgMaxChangedLuma = byte();
    // An 8 x 8 chroma block has 64 samples, so values up to 69 include limits that no count of
    // changed samples can pass.
    tf->bkgMaxChangedCb = static_cast<KelUint8>(rng() % 70);
    tf->bkgMaxChangedCr = static_cast<KelUint8>(rng() % 70);
    tf->bkgMaxSadLuma = rng() % 40000;
    // Ranges from -10 to 2989, so negative limits occur too.
    tf->flatThresh = static_cast<KelInt32>(rng() % 3000) - 10;
}

TEST(KelTFilterTest, RecordDefaultsAndReset) {
    KelTFilter tf;
    KelTFilterConstruct(&tf);
    EXPECT_TRUE(KelTFilterIsOn(&tf));
    EXPECT_EQ(tf.blkThreshLuma, 256);
    EXPECT_EQ(tf.bkgMaxSadLuma, 1024u);
    EXPECT_EQ(tf.dcThresh, 128);
    KelUint8 l, c;
    KelTFilterGetThreshNonBkg(&tf, &l, &c);
    EXPECT_EQ(l, 2);
    // The on flag and dcThresh move away from their defaults because the reset must leave them
    // alone, while the thresholds and background limits set after them must go back: the luma
    // threshold from 99 to 10, the Cr limit to 1.
    KelTFilterSetOn(&tf, false);
    tf.dcThresh = 7;
    KelTFilterSetThreshBkg(&tf, 99, 98);
    KelTFilterSetBkgRequirement(&tf, 5, 6, 7, 8);
    KelTFilterResetThresh(&tf);
    EXPECT_FALSE(KelTFilterIsOn(&tf));
    EXPECT_EQ(tf.dcThresh, 7);
    KelTFilterGetThreshBkg(&tf, &l, &c);
    EXPECT_EQ(l, 10);
    EXPECT_EQ(tf.bkgMaxChangedCr, 1);
    KelTFilter copy;
    KelTFilterConstructCopy(&copy, &tf);
    // A byte comparison takes in every field and any padding, so a field added to the record but
    // not copied would show.
    EXPECT_EQ(memcmp(&copy, &tf, sizeof tf), 0);
}

TEST(KelTFilterTest, DocumentedCases) {
    KelTFilter tf;
    KelTFilterConstruct(&tf);
    std::mt19937 rng(1);
    for (KelTFilterProcessFn fn : {KelTFilterProcessYuv420Blk16x16_C_, KelTFilterProcessYuv420Blk16x16_SSE2_}) {
        Mb ref;
        ref.Fill(rng, 120, 0);  // flat
        // Identical blocks: dc is 0 and the flat 120 passes through unchanged, read here at row 3,
        // column 5 of the 20-byte pitch.
        Result same = RunKernel(fn, tf, ref, ref);
        EXPECT_EQ(same.flags, 23);
        EXPECT_EQ(same.dc, 0u);
        EXPECT_EQ(same.out.y[3 * 20 + 5], 120);

        Mb plus5 = ref;
        plus5.Add(5);
        // All 256 luma samples differ by 5, so dc is 5 * 256 = 1280, beyond the default
        // blkThreshLuma of 256. The difference of 5 would pass the background threshold of 10 but
        // not the non-background 2, and the output stays 125.
        Result r5 = RunKernel(fn, tf, plus5, ref);
        EXPECT_EQ(r5.dc, 1280u);
        EXPECT_EQ(r5.flags & KEL_TFILTER_LUMA_BACKGROUND, 0);
        EXPECT_EQ(r5.out.y[0], 125);  // beyond the non-background threshold 2: unfiltered

        Mb plus1 = ref;
        plus1.Add(1);
        // Here dc is 256, which equals blkThreshLuma, and the background bit is still set. The
        // blend is (847 + 1080 + 8) >> 4 = 1935 >> 4 = 120.
        Result r1 = RunKernel(fn, tf, plus1, ref);
        EXPECT_EQ(r1.dc, 256u);
        EXPECT_EQ(r1.out.y[7 * 20 + 7], 120);  // (7*121 + 9*120 + 8) >> 4
        EXPECT_NE(r1.flags & KEL_TFILTER_LUMA_BACKGROUND, 0);

        // Slope 128 keeps luma; slope 64 halves it; min above max gives min.
        Mb cur;
        cur.Fill(rng, 128, 100);
        // The detection-only form does not blend in the reference, so cur comes through apart from
        // the luma adjustment; limits 0 and 255 clamp nothing.
        Result keep = RunKernel(KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_C_, tf, cur, ref, 0, 255, 0, 128);
        EXPECT_EQ(keep.out.y[2 * 20 + 3], cur.y[2 * cur.yp + 3]);
        // With slope 64 out of 128 the division truncates: a sample of 101 becomes 50.
        Result half = RunKernel(KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_C_, tf, cur, ref, 0, 255, 0, 64);
        EXPECT_EQ(half.out.y[2 * 20 + 3], cur.y[2 * cur.yp + 3] / 2);
        Result detect = RunKernel(KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_SSE2_, tf, cur, ref, 200, 100, 0, 100);
        EXPECT_EQ(detect.out.y[5], 200);
    }
}

// Every threshold from 0 to 255, including the ones above 126 that a signed
// byte comparison gets wrong; SSE2, and AVX2 where the processor has it
// (its U and V share a register, so the two planes differ by other amounts).
TEST(KelTFilterTest, SimdFormsMatchPortableForEveryThreshold) {
    // Asked at run time, since calling an AVX2 form on a processor without it would fault on an
    // illegal instruction.
    const bool avx2 = KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2;
    const uint32_t seed = Seed(1640);
    std::mt19937 rng(seed);
    for (int i = 0; i < 600; ++i) {
        KelTFilter tf;
        KelTFilterConstruct(&tf);
        auto byte = [&]() { return static_cast<KelUint8>(rng()); };
        DrawThresholds(&tf, rng, false);
        Mb ref, cur;
        const int base = static_cast<int>(rng() % 256), spread = static_cast<int>(rng() % 128);
        ref.Fill(rng, base, spread);
        cur = ref;
        Mb noise;
        // Negative draws clamp to 0, so about half the noise is 0 and those samples stay equal to
        // the reference.
        noise.Fill(rng, 0, static_cast<int>(rng() % 256));
        // Luma wraps modulo 256, which yields differences of any size up to 255.
        for (size_t k = 0; k < cur.y.size(); ++k) cur.y[k] = static_cast<KelUint8>(cur.y[k] + noise.y[k]);
        // U differs by at most 7. V stays equal to the reference unless bit 1 of i is set, then
        // moves by up to 31 modulo 256, so the two planes can land on different sides of the
        // thresholds.
        for (size_t k = 0; k < cur.u.size(); ++k) cur.u[k] = static_cast<KelUint8>(cur.u[k] ^ (noise.u[k] & 7));
        if (i & 2)
            for (size_t k = 0; k < cur.v.size(); ++k) cur.v[k] = static_cast<KelUint8>(cur.v[k] + (noise.v[k] & 31));
        // Two iterations in three leave slope at 0; the others draw it. lo and hi are independent,
        // so lo above hi is covered too.
        const KelUint8 slope = (i % 3) ? 0 : byte();
        const KelUint8 lo = byte(), hi = byte(), off = byte();
        const std::pair<KelTFilterProcessFn, KelTFilterProcessFn> twins[] = {
            {KelTFilterProcessYuv420Blk16x16_C_, KelTFilterProcessYuv420Blk16x16_SSE2_},
            {KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_C_, KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_SSE2_},
            {KelTFilterProcessYuv420Blk16x16_C_, KelTFilterProcessYuv420Blk16x16_AVX2_},
            {KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_C_, KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_AVX2_}};
        for (auto [c, s] : twins) {
            if (!avx2 && (s == KelTFilterProcessYuv420Blk16x16_AVX2_ ||
                          s == KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_AVX2_))
                continue;
            Result a = RunKernel(c, tf, cur, ref, lo, hi, off, slope);
            // On odd i the SIMD form runs bottom-up while the portable one stays top-down.
            // Current, reference and output are flipped together, so the same samples still pair
            // up and the stored planes must match.
            Result b = RunKernel(s, tf, cur, ref, lo, hi, off, slope, (i & 1) != 0);
            ASSERT_EQ(a.flags, b.flags) << SeedText(seed) << " iteration " << i;
            ASSERT_EQ(a.dc, b.dc) << SeedText(seed);
            ASSERT_EQ(a.out.y, b.out.y) << SeedText(seed);
            ASSERT_EQ(a.out.u, b.out.u) << SeedText(seed);
            ASSERT_EQ(a.out.v, b.out.v) << SeedText(seed);
            // The encoder filters over its reference in place (output and
            // reference the same blocks) at the start of each cycle.
            Mb same = ref;
            KelUint32 dc = 0;
            KelUint8 scratch[256];
            const KelUint8 flags = s(&tf, cur.y.data(), cur.u.data(), cur.v.data(), cur.yp, cur.cp, same.y.data(),
                                     same.u.data(), same.v.data(), same.yp, same.cp, same.y.data(), same.u.data(),
                                     same.v.data(), same.yp, same.cp, &dc, lo, hi, off, slope, scratch);
            ASSERT_EQ(flags, a.flags) << SeedText(seed) << " in place";
            // Rows are compared one by one because the pitches differ, 24 here against 20 in
            // a.out, and 13 against 9 for chroma.
            for (int y = 0; y < 16; ++y)
                ASSERT_EQ(0, std::memcmp(&same.y[static_cast<size_t>(y * same.yp)],
                                         &a.out.y[static_cast<size_t>(y * a.out.yp)], 16))
                    << SeedText(seed) << " in place, row " << y;
            for (int y = 0; y < 8; ++y) {
                ASSERT_EQ(0, std::memcmp(&same.u[static_cast<size_t>(y * same.cp)],
                                         &a.out.u[static_cast<size_t>(y * a.out.cp)], 8))
                    << SeedText(seed) << " in place";
                ASSERT_EQ(0, std::memcmp(&same.v[static_cast<size_t>(y * same.cp)],
                                         &a.out.v[static_cast<size_t>(y * a.out.cp)], 8))
                    << SeedText(seed) << " in place";
            }
        }
        // One iteration in five draws a full 32-bit threshold, which a form that narrows it to a
        // byte would mishandle.
        const KelUint32 thresh = (i % 5 == 0) ? rng() : rng() % 256;
        const KelUint mask = rng() % 8;
        Mb s1(20, 9);
        s1.Fill(rng, 0, 0);
        // Each SIMD form starts from this zeroed copy, so planes outside mask and gap bytes must
        // end up as the portable form left them.
        const Mb untouched = s1;
        KelTFilterProcessYuv420Blk16x16StrongFilter_C_(thresh, cur.y.data(), cur.u.data(), cur.v.data(), cur.yp,
                                                       cur.cp, ref.y.data(), ref.u.data(), ref.v.data(), ref.yp,
                                                       ref.cp, s1.y.data(), s1.u.data(), s1.v.data(), 20, 9, mask);
        for (KelTFilterStrongFn strong :
             {KelTFilterProcessYuv420Blk16x16StrongFilter_SSE2_, KelTFilterProcessYuv420Blk16x16StrongFilter_AVX2_}) {
            if (!avx2 && strong == KelTFilterProcessYuv420Blk16x16StrongFilter_AVX2_) continue;
            Mb s2 = untouched;
            strong(thresh, cur.y.data(), cur.u.data(), cur.v.data(), cur.yp, cur.cp, ref.y.data(), ref.u.data(),
                   ref.v.data(), ref.yp, ref.cp, s2.y.data(), s2.u.data(), s2.v.data(), 20, 9, mask);
            ASSERT_EQ(s1.y, s2.y) << SeedText(seed) << " mask " << mask;
            ASSERT_EQ(s1.u, s2.u) << SeedText(seed) << " mask " << mask;
            ASSERT_EQ(s1.v, s2.v) << SeedText(seed) << " mask " << mask;
        }
        if (mask == 0) {
            Mb zero(20, 9);
            zero.Fill(rng, 0, 0);
            EXPECT_EQ(s1.y, zero.y);
        }
    }
}

// Every (current, reference) sample pair through the AVX2 kernels: block b
// pairs luma sample k with k + b (mod 256), so 256 blocks cover all pairs.
// The threshold rows tie the filter and change thresholds (the defaults do)
// or not, at 0, 255 and in between, with the block thresholds forcing the
// background or the non-background thresholds.
TEST(KelTFilterTest, Avx2MatchesPortableOnEveryPairAndThresholdTie) {
    if (!(KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)) GTEST_SKIP() << "no AVX2";
    struct Case {
        KelUint8 bkgLuma, nonBkgLuma, bkgChroma, nonBkgChroma, changeBkg, changeNonBkg;
        KelUint16 blkLuma, blkChroma;
    };
    const Case cases[] = {
        {10, 2, 10, 2, 10, 2, 256, 64},            // defaults: tied
        {255, 255, 255, 255, 255, 255, 65535, 65535},  // everything filtered, background
        {255, 255, 255, 255, 255, 255, 0, 0},      // everything filtered, non-background
        {0, 0, 0, 0, 0, 0, 65535, 0},              // only equal samples
        {10, 2, 10, 2, 11, 2, 65535, 65535},       // luma and chroma untied by one
        {10, 2, 9, 2, 10, 2, 65535, 65535},        // luma tied, chroma not
        {128, 127, 127, 128, 127, 128, 0, 65535},  // around the signed-byte edge
    };
    // Planes are packed with pitches 16 and 8, so vector index i is sample i and no gaps exist.
    std::vector<KelUint8> cy(16 * 16), ry(16 * 16), cu(64), cv(64), ru(64), rv(64);
    for (const Case &k : cases) {
        KelTFilter tf;
        KelTFilterConstruct(&tf);
        tf.threshBkgLuma = k.bkgLuma;
        tf.threshNonBkgLuma = k.nonBkgLuma;
        tf.threshBkgChroma = k.bkgChroma;
        tf.threshNonBkgChroma = k.nonBkgChroma;
        tf.changeThreshBkg = k.changeBkg;
        tf.changeThreshNonBkg = k.changeNonBkg;
        tf.blkThreshLuma = k.blkLuma;
        tf.blkThreshChroma = k.blkChroma;
        // Limits of 128, 32 and 32 are half of the samples in each plane. The luma differences of
        // block b add up to 2 * b * (256 - b): 19968 for b = 48 and 20286 for b = 49, so 20000 is
        // crossed within the run.
        tf.bkgMaxChangedLuma = 128;
        tf.bkgMaxChangedCb = 32;
        tf.bkgMaxChangedCr = 32;
        tf.bkgMaxSadLuma = 20000;
        tf.flatThresh = 2000;
        for (int b = 0; b < 256; ++b) {
            for (int i = 0; i < 256; ++i) {
                cy[static_cast<size_t>(i)] = static_cast<KelUint8>(i);
                // The cast wraps: for b = 3, sample 254 meets 1, a difference of 253.
                ry[static_cast<size_t>(i)] = static_cast<KelUint8>(i + b);
            }
            for (int i = 0; i < 64; ++i) {
                // U steps by 4 from b & 3, so four successive blocks visit all 256 values; the
                // difference is b less its low two bits, 4 for b = 7, before wrapping.
                cu[static_cast<size_t>(i)] = static_cast<KelUint8>(4 * i + (b & 3));
                ru[static_cast<size_t>(i)] = static_cast<KelUint8>(4 * i + b);
                cv[static_cast<size_t>(i)] = static_cast<KelUint8>(255 - 4 * i);
                // V equals its reference in odd blocks and faces 0 in even ones, so U and V often
                // need different results from one register.
                rv[static_cast<size_t>(i)] = static_cast<KelUint8>((b & 1) ? 255 - 4 * i : 0);
            }
            const std::pair<KelTFilterProcessFn, KelTFilterProcessFn> twins[] = {
                {KelTFilterProcessYuv420Blk16x16_C_, KelTFilterProcessYuv420Blk16x16_AVX2_},
                {KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_C_,
                 KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_AVX2_}};
            for (auto [portable, simd] : twins) {
                // The buffers are not initialised, so comparing them whole needs both forms to
                // write all 384 bytes; the packed pitches leave no byte out.
                KelUint8 outs[2][256 + 64 + 64], flags[2];
                KelUint32 dc[2];
                KelUint8 scratch[256];
                for (int t = 0; t < 2; ++t) {
                    KelUint8 *o = outs[t];
                    flags[t] = (t ? simd : portable)(&tf, cy.data(), cu.data(), cv.data(), 16, 8, ry.data(), ru.data(),
                                                     rv.data(), 16, 8, o, o + 256, o + 320, 16, 8, &dc[t], 0, 255, 0,
                                                     0, scratch);
                }
                ASSERT_EQ(flags[0], flags[1]) << "block " << b;
                ASSERT_EQ(dc[0], dc[1]) << "block " << b;
                ASSERT_EQ(0, std::memcmp(outs[0], outs[1], sizeof outs[0])) << "block " << b;
            }
        }
    }
}

// A row of n macroblocks in pitched planes with spare columns on the right
// (wide: more of them).
struct MbRow {
    // n, yp and cp must stay ahead of the planes, whose sizes are computed from them. For three
    // macroblocks yp is 53 and cp 27, or 85 and 43 when wide.
    int n, yp, cp;
    std::vector<KelUint8> y, u, v;
    explicit MbRow(int count, bool wide = false)
        : n(count), yp(16 * count + (wide ? 37 : 5)), cp(8 * count + (wide ? 19 : 3)), y(16 * yp), u(8 * cp),
          v(8 * cp) {}
};

// The row kernels against the portable block kernel called for each
// macroblock in turn: several thresholds, runs of 1 to 7 macroblocks (the
// AVX2 form's pairs and its single last one) and some of 12 to 14 (its
// quads fetching the rows ahead within the run, then past its end),
// per-macroblock noise from none to full range (some background, some not;
// samples at 0 and 255), with and without the luma adjustment, and filtered
// in place over the reference as the encoder does or into planes of another
// pitch; thresholds of any size and all below 16 (where the AVX2 form looks
// its sums up).
TEST(KelTFilterTest, RowFormsMatchTheBlockKernelsInTurn) {
    const bool avx2 = KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2;
    const uint32_t seed = Seed(1641);
    std::mt19937 rng(seed);
    // A missing AVX2 form leaves a null entry that the loop skips; the positions also name the
    // variant in failure messages.
    const KelTFilterRowFn rows[] = {KelTFilterProcessYuv420Row_C_, KelTFilterProcessYuv420Row_SSE2_,
                                    avx2 ? KelTFilterProcessYuv420Row_AVX2_ : nullptr};
    for (int i = 0; i < 120; ++i) {
        KelTFilter tf;
        KelTFilterConstruct(&tf);
        auto byte = [&]() { return static_cast<KelUint8>(rng()); };
        if (i % 4 != 0) {  // every fourth with the defaults
            // Odd i ties the change thresholds to the filter ones. The small limit falls on i % 8
            // of 3 and 6, so it meets both the tied and the untied case.
            DrawThresholds(&tf, rng, i & 1, i % 8 == 3 || i % 8 == 6 ? 16 : 256);
        }
        if (i % 8 == 5) {  // limits at and past the statistics' ranges
            // 65280 is 256 * 255, the largest sum of absolute differences a luma block can have,
            // so the list brackets it and then goes beyond 16 bits.
            const KelUint32 sads[] = {0, 65279, 65280, 65535, 70000, 0xFFFFFFFFu};
            const KelInt32 flats[] = {INT32_MIN, -1, 0, 1, 32640, 32641, 40000, INT32_MAX};
            tf.bkgMaxSadLuma = sads[(i / 8) % 6];
            tf.flatThresh = flats[(i / 8) % 8];
            // A limit of 255 out of 256 luma samples or 63 out of 64 chroma samples can still be
            // exceeded, 64 out of 64 cannot.
            tf.bkgMaxChangedLuma = (i / 8) % 3 == 0 ? 255 : 0;
            tf.bkgMaxChangedCb = (i / 8) % 2 == 0 ? 255 : 64;
            tf.bkgMaxChangedCr = (i / 8) % 2 == 0 ? 63 : 0;
        }
        // i = 9, 19 and 29 give 12, 13 and 14 macroblocks; the other iterations walk through 1 to
        // 7.
        const int count = i % 10 == 9 ? 12 + i % 3 : 1 + i % 7;
        MbRow cur(count), ref(count);
        const int base = static_cast<int>(rng() % 256), spread = static_cast<int>(rng() % 128);
        for (auto *plane : {&ref.y, &ref.u, &ref.v})
            for (auto &b : *plane) b = static_cast<KelUint8>(std::clamp(base + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, 255));
        cur = ref;
        // Noise per macroblock: none, small, large or full range.
        const auto noise = [&](int mb) { return (mb * 7 + i) % 4 == 0 ? 0 : (mb + i) % 4 == 1 ? 3 : (mb + i) % 4 == 2 ? 40 : 256; };
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 16 * count; ++x) {
                // 256 is a marker for samples of exactly 0 or 255; smaller nonzero amounts add an
                // even draw from -a to a, then clamp.
                const int a = noise(x / 16);
                if (a == 256)
                    cur.y[static_cast<size_t>(r * cur.yp + x)] = (rng() & 1) ? 255 : 0;
                else if (a)
                    cur.y[static_cast<size_t>(r * cur.yp + x)] = static_cast<KelUint8>(std::clamp(
                        cur.y[static_cast<size_t>(r * cur.yp + x)] + static_cast<int>(rng() % (2 * a + 1)) - a, 0, 255));
            }
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8 * count; ++x) {
                // The + 1 gives chroma the noise level that belongs to the next macroblock, so one
                // macroblock's luma and chroma can disagree about being background.
                const int a = noise(x / 8 + 1);
                for (auto *plane : {&cur.u, &cur.v})
                    if (a)
                        (*plane)[static_cast<size_t>(r * cur.cp + x)] = static_cast<KelUint8>(
                            std::clamp((*plane)[static_cast<size_t>(r * cur.cp + x)] + static_cast<int>(rng() % (2 * std::min(a, 255) + 1)) - std::min(a, 255), 0, 255));
            }
        const KelUint8 slope = (i % 5 == 2) ? byte() : 0, lo = byte(), hi = byte(), off = byte();
        for (const bool filter : {true, false}) {
            // Expected: the block kernel macroblock by macroblock.
            MbRow expected(count);
            std::vector<KelUint8> flags(static_cast<size_t>(count));
            std::vector<KelUint32> dc(static_cast<size_t>(count));
            KelUint8 scratch[256];
            // Macroblock k starts 16 * k bytes into a luma row and 8 * k into a chroma row. cur
            // and ref are only read, so this result serves for all forms and layouts below.
            for (int k = 0; k < count; ++k)
                flags[static_cast<size_t>(k)] =
                    (filter ? KelTFilterProcessYuv420Blk16x16_C_ : KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_C_)(
                        &tf, cur.y.data() + 16 * k, cur.u.data() + 8 * k, cur.v.data() + 8 * k, cur.yp, cur.cp,
                        ref.y.data() + 16 * k, ref.u.data() + 8 * k, ref.v.data() + 8 * k, ref.yp, ref.cp,
                        expected.y.data() + 16 * k, expected.u.data() + 8 * k, expected.v.data() + 8 * k, expected.yp,
                        expected.cp, &dc[static_cast<size_t>(k)], lo, hi, off, slope, scratch);
            for (const KelTFilterRowFn fn : rows) {
                if (!fn) continue;
                for (const int layout : {0, 1, 2}) {  // apart, in place, apart and wider
                    const bool inPlace = layout == 1;
                    MbRow out(count, layout == 2);
                    // Copying ref also takes its pitch, and r then refers to out, so the kernel
                    // reads and writes the same planes.
                    if (inPlace) out = ref;
                    const MbRow &r = inPlace ? out : ref;
                    // Filled with 0xEE and 0xEEEE so that entries the kernel leaves unwritten
                    // stand out against the expected values.
                    std::vector<KelUint8> f(static_cast<size_t>(count), 0xEE);
                    std::vector<KelUint32> d(static_cast<size_t>(count), 0xEEEE);
                    fn(&tf, cur.y.data(), cur.u.data(), cur.v.data(), cur.yp, cur.cp, r.y.data(), r.u.data(),
                       r.v.data(), r.yp, r.cp, out.y.data(), out.u.data(), out.v.data(), out.yp, out.cp,
                       static_cast<KelUint>(count), filter, f.data(), d.data(), lo, hi, off, slope, scratch);
                    const std::string where = SeedText(seed) + " iteration " + std::to_string(i) + " variant " +
                                              std::to_string(fn == rows[0] ? 0 : fn == rows[1] ? 1 : 2) +
                                              (inPlace ? " in place" : layout == 2 ? " wider" : "") +
                                              (filter ? "" : " detection only");
                    ASSERT_EQ(f, flags) << where;
                    ASSERT_EQ(d, dc) << where;
                    // The macroblocks' samples equal; the spare columns keep
                    // what they held (zero, or the reference in place).
                    MbRow want = inPlace ? ref : MbRow(count, layout == 2);
                    // Row by row with each plane's own pitch, since the wide layout's differs from
                    // that of expected.
                    for (int y = 0; y < 16; ++y)
                        std::memcpy(&want.y[static_cast<size_t>(y * want.yp)], &expected.y[static_cast<size_t>(y * expected.yp)], static_cast<size_t>(16 * count));
                    for (int y = 0; y < 8; ++y) {
                        std::memcpy(&want.u[static_cast<size_t>(y * want.cp)], &expected.u[static_cast<size_t>(y * expected.cp)], static_cast<size_t>(8 * count));
                        std::memcpy(&want.v[static_cast<size_t>(y * want.cp)], &expected.v[static_cast<size_t>(y * expected.cp)], static_cast<size_t>(8 * count));
                    }
                    ASSERT_EQ(out.y, want.y) << where;
                    ASSERT_EQ(out.u, want.u) << where;
                    ASSERT_EQ(out.v, want.v) << where;
                }
            }
        }
    }
}

// The strong filter's row forms against the portable block form called for
// each macroblock in turn: runs of 1 to 7 (the AVX2 form's 32-, 16- and
// 8-sample steps), every plane mask, thresholds from 0 to past 255 (either
// side of 127, where the AVX2 form changes its mask), also in
// place over the reference.
TEST(KelTFilterTest, StrongRowFormsMatchTheBlockFormInTurn) {
    const bool avx2 = KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2;
    const uint32_t seed = Seed(1642);
    std::mt19937 rng(seed);
    const KelTFilterStrongRowFn rows[] = {KelTFilterProcessYuv420RowStrongFilter_C_,
                                          KelTFilterProcessYuv420RowStrongFilter_SSE2_,
                                          avx2 ? KelTFilterProcessYuv420RowStrongFilter_AVX2_ : nullptr};
    for (int count = 1; count <= 7; ++count) {
        // A sample is replaced when its difference does not exceed the threshold: at 9 a
        // difference of 9 takes the reference and 10 keeps the current sample. No byte difference
        // exceeds 255, so 255 and 300 replace every sample in the selected planes.
        for (const KelUint32 thresh : {0u, 1u, 9u, 126u, 127u, 128u, 254u, 255u, 300u}) {
            MbRow cur(count), ref(count);
            // Fills the spare columns too, so in place they carry random bytes a kernel must not
            // disturb.
            for (auto *plane : {&ref.y, &ref.u, &ref.v, &cur.y, &cur.u, &cur.v})
                for (auto &b : *plane) b = static_cast<KelUint8>(rng());
            // Half the samples near the reference, some at the extremes.
            for (auto [c, r] : {std::pair{&cur.y, &ref.y}, {&cur.u, &ref.u}, {&cur.v, &ref.v}})
                for (size_t k = 0; k < c->size(); ++k)
                    if (rng() & 1) (*c)[k] = static_cast<KelUint8>(std::clamp(int((*r)[k]) + int(rng() % 21) - 10, 0, 255));
                    else if (rng() % 8 == 0) (*c)[k] = (rng() & 1) ? 255 : 0;
            for (KelUint mask = 0; mask < 8; ++mask) {
                MbRow expected(count);
                for (int k = 0; k < count; ++k)
                    KelTFilterProcessYuv420Blk16x16StrongFilter_C_(
                        thresh, cur.y.data() + 16 * k, cur.u.data() + 8 * k, cur.v.data() + 8 * k, cur.yp, cur.cp,
                        ref.y.data() + 16 * k, ref.u.data() + 8 * k, ref.v.data() + 8 * k, ref.yp, ref.cp,
                        expected.y.data() + 16 * k, expected.u.data() + 8 * k, expected.v.data() + 8 * k,
                        expected.yp, expected.cp, mask);
                for (const KelTFilterStrongRowFn fn : rows) {
                    if (!fn) continue;
                    for (const bool inPlace : {false, true}) {
                        MbRow out(count);
                        if (inPlace) out = ref;
                        const MbRow &r = inPlace ? out : ref;
                        fn(thresh, cur.y.data(), cur.u.data(), cur.v.data(), cur.yp, cur.cp, r.y.data(), r.u.data(),
                           r.v.data(), r.yp, r.cp, out.y.data(), out.u.data(), out.v.data(), out.yp, out.cp, mask,
                           static_cast<KelUint>(count));
                        // Planes outside the mask and the spare columns keep
                        // what they held.
                        MbRow want = inPlace ? ref : MbRow(count);
                        // One pitch serves both planes, because want and expected are built for
                        // the same count without the wide option.
                        const auto take = [&](std::vector<KelUint8> &w, const std::vector<KelUint8> &e, int pitch,
                                              int width, int height) {
                            for (int y = 0; y < height; ++y)
                                std::memcpy(&w[static_cast<size_t>(y * pitch)], &e[static_cast<size_t>(y * pitch)],
                                            static_cast<size_t>(width));
                        };
                        // Bits 1, 2 and 4 select Y, U and V; with mask 0 the output must be what
                        // it was before.
                        if (mask & 1) take(want.y, expected.y, want.yp, 16 * count, 16);
                        if (mask & 2) take(want.u, expected.u, want.cp, 8 * count, 8);
                        if (mask & 4) take(want.v, expected.v, want.cp, 8 * count, 8);
                        const std::string where = SeedText(seed) + " count " + std::to_string(count) + " thresh " +
                                                  std::to_string(thresh) + " mask " + std::to_string(mask) +
                                                  (inPlace ? " in place" : "");
                        ASSERT_EQ(out.y, want.y) << where;
                        ASSERT_EQ(out.u, want.u) << where;
                        ASSERT_EQ(out.v, want.v) << where;
                    }
                }
            }
        }
    }
}

// The largest change bounds every filtered sample against its current one
// and is reached; the strong filter at that threshold over the filtered
// blocks themselves (reference and output the same) then keeps them.
TEST(KelTFilterTest, LargestChangeBoundsTheFilterAndKeepsTheStrongFilter) {
    const uint32_t seed = Seed(1643);
    std::mt19937 rng(seed);
    for (int i = 0; i < 300; ++i) {
        KelTFilter tf;
        KelTFilterConstruct(&tf);
        DrawThresholds(&tf, rng, i % 2 == 0, i % 3 == 0 ? 16 : 256);
        Mb cur, ref;
        cur.Fill(rng, 128, 127);
        ref = cur;
        // Most reference samples within a few steps of the threshold.
        const int t = std::max({tf.threshBkgLuma, tf.threshNonBkgLuma, tf.threshBkgChroma, tf.threshNonBkgChroma});
        for (auto *p : {&ref.y, &ref.u, &ref.v})
            for (auto &b : *p) b = static_cast<KelUint8>(std::clamp(int(b) + int(rng() % (2 * t + 5)) - t - 2, 0, 255));
        const Result r = RunKernel(KelTFilterProcessYuv420Blk16x16_C_, tf, cur, ref);
        const int bound = static_cast<int>(KelTFilterLargestChange(&tf));
        const auto check = [&](const std::vector<KelUint8> &c, int cp, const std::vector<KelUint8> &o, int op, int n) {
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    ASSERT_LE(std::abs(int(c[y * cp + x]) - int(o[y * op + x])), bound) << SeedText(seed) << " " << i;
        };
        check(cur.y, cur.yp, r.out.y, r.out.yp, 16);
        check(cur.u, cur.cp, r.out.u, r.out.cp, 8);
        check(cur.v, cur.cp, r.out.v, r.out.cp, 8);
        // kept is both reference and output. Each sample lies within bound of its current one, so
        // the strong filter picks the reference, which is the value already there; a bound that is
        // too small could restore some current samples.
        Mb kept = r.out;
        KelTFilterProcessYuv420Blk16x16StrongFilter_C_(static_cast<KelUint32>(bound), cur.y.data(), cur.u.data(),
                                                       cur.v.data(), cur.yp, cur.cp, kept.y.data(), kept.u.data(),
                                                       kept.v.data(), kept.yp, kept.cp, kept.y.data(), kept.u.data(),
                                                       kept.v.data(), kept.yp, kept.cp, 7);
        ASSERT_EQ(kept.y, r.out.y) << SeedText(seed) << " " << i;
        ASSERT_EQ(kept.u, r.out.u) << SeedText(seed) << " " << i;
        ASSERT_EQ(kept.v, r.out.v) << SeedText(seed) << " " << i;
    }
    // Reached: every threshold t, the reference t above a flat current block.
    for (int t = 0; t < 256; ++t) {
        KelTFilter tf;
        KelTFilterConstruct(&tf);
        tf.threshBkgLuma = tf.threshNonBkgLuma = tf.threshBkgChroma = tf.threshNonBkgChroma = static_cast<KelUint8>(t);
        Mb cur, ref;
        // All four thresholds equal t and the blocks differ by exactly t, so the filter applies at
        // its limit. With weights 7 and 9, t = 1 gives (7 * 254 + 9 * 255 + 8) >> 4 = 255, a
        // change of 1.
        cur.Fill(rng, 255 - t, 0);
        ref.Fill(rng, 255, 0);
        const Result r = RunKernel(KelTFilterProcessYuv420Blk16x16_C_, tf, cur, ref);
        ASSERT_EQ(int(r.out.y[0]) - (255 - t), static_cast<int>(KelTFilterLargestChange(&tf))) << "threshold " << t;
    }
}

TEST(KelTFilterTest, StrongFilterReplacesNearSamples) {
    Mb cur, ref, out(20, 9);
    std::mt19937 rng(3);
    ref.Fill(rng, 100, 0);
    // Current samples lie between 80 and 120 against a flat 100, on both sides of the threshold
    // 10: 110 becomes 100, 111 stays.
    cur.Fill(rng, 100, 20);
    // The value 7 fills the output beforehand, so a plane the filter leaves alone can be
    // recognised.
    out.Fill(rng, 7, 0);
    KelTFilterProcessYuv420Blk16x16StrongFilter_C_(10, cur.y.data(), cur.u.data(), cur.v.data(), cur.yp, cur.cp,
                                                   ref.y.data(), ref.u.data(), ref.v.data(), ref.yp, ref.cp,
                                                   out.y.data(), out.u.data(), out.v.data(), 20, 9, 1 | 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int c = cur.y[y * cur.yp + x];
            EXPECT_EQ(out.y[y * 20 + x], std::abs(c - 100) > 10 ? c : 100);
        }
    EXPECT_EQ(out.u[0], 7);  // U not in the mask
}

}  // namespace
