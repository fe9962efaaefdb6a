/*
 * Checks the block reduction kernels in three ways: processor variants against the portable C
 * forms byte for byte, hand-worked kernel values, and libswscale on a smooth picture. The
 * comparisons draw random source pictures, run both forms into two destinations that start with
 * equal bytes, and compare the whole memory of the two. A table of function pointers drives them,
 * and a null entry skips a family. The random tests print their seed when they fail, so that a
 * failing picture can be made again.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/Tests/KelVideoTestSupport.h"

using namespace kelvideotest;

namespace {

// Copies a region so that a second kernel can write to the same layout with the same starting
// bytes. Copying alone is not enough: the copied start still points into the memory of r, so it is
// moved to the same byte offset in the new memory. Without that step both kernels would write one
// buffer and any comparison would pass or fail for the wrong reason. Clone before the first kernel
// runs, or the copy already holds its output.
template <typename T>
Region<T> Clone(const Region<T> &r) {
    Region<T> c = r;
    c.start = reinterpret_cast<T *>(c.mem.data() + (reinterpret_cast<const uint8_t *>(r.start) - r.mem.data()));
    return c;
}

// Source of (ratio * w) x (ratio * h) samples plus one row above and below.
struct Source {
    // Owns the samples. The block pointer aims into this memory, so a Source must stay alive while
    // block is used, and a plain copy of it would still point at the old memory.
    Region<KelUint8> r;
    KelUint8 *block;
    Source(std::mt19937 &rng, size_t w, size_t h) {
        const Layout l = RandomLayout(rng);
        // Two rows more than the block needs: row 0 lies above it and row h + 1 below it. The
        // low-pass kernel can be told to read those neighbours, and they hold random samples, so a
        // wrong edge choice shows up in the output.
        r = Region<KelUint8>(w, h + 2, l.extra, l.negative, l.misalign);
        r.FillAll(rng);
        block = r.RowPtr(1);
    }
};

// The processor variants of each family, to be compared with their portable twins.
struct Variants {
    // Used as the trace text, so that a failure names the variant.
    const char *name;
    // The families other than mean are tested for null before use. The mean is called directly, so
    // each table row must supply it.
    KelLpfResizeBlk4To1Fn lpf;
    KelResizeBlk4To1Fn mean;
    KelResizeBlk16To1Fn quarter;
    KelResizeBlk16To9Fn nineths;
    KelResizeBlk4To1Fn twice;
    // The processor feature that must be present before any kernel of the row is called.
    uint32_t needs;
};
const Variants kVariants[] = {
    {"SSE2", KelLpfResizeBlk4To1_SSE2_, KelResizeBlk4To1_SSE2_, KelResizeBlk16To1_SSE2_, KelResizeBlk16To9_SSE2_,
     KelResizeBlk4To1Twice_SSE2_, KEL_CPU_FEATURE_SSE2},
    {"SSSE3", KelLpfResizeBlk4To1_SSSE3_, KelResizeBlk4To1_SSSE3_, KelResizeBlk16To1_SSSE3_, KelResizeBlk16To9_SSSE3_,
     KelResizeBlk4To1Twice_SSSE3_, KEL_CPU_FEATURE_SSSE3},
    // AVX2 has the 2x2 mean (once and twice) only (null: no variant).
    {"AVX2", nullptr, KelResizeBlk4To1_AVX2_, nullptr, nullptr, KelResizeBlk4To1Twice_AVX2_, KEL_CPU_FEATURE_AVX2},
};

TEST(KelBlockResizeTest, VariantsMatchPortable) {
    for (const Variants &v : kVariants) {
        // Calling a variant on a processor without its instructions would end the whole test
        // program, so the row is passed over instead.
        if (!Has(v.needs)) continue;
        SCOPED_TRACE(v.name);
        const uint32_t seed = Seed(1630);
        std::mt19937 rng(seed);
        // The widths sit on and beside multiples of 8, 16 and 32, so that the vector steps and the
        // leftover columns both run: 33, for example, is 32 and one column more.
        for (KelUint w : {2u, 3u, 7u, 8u, 9u, 23u, 24u, 25u, 31u, 32u, 33u, 40u, 41u, 47u, 49u, 64u, 71u, 100u}) {
            for (KelUint h : {1u, 2u, 3u, 4u, 7u}) {
                // The two low bits of flags give the four settings of the two edge switches. For
                // flags 2 the call gets 0 and 2, which convert to false and true.
                for (int flags = 0; flags < 4 && v.lpf; ++flags) {
                    Source s(rng, 2 * w, 2 * h);
                    const Layout l = RandomLayout(rng);
                    Region<KelUint8> d1(w, h, l.extra, l.negative, l.misalign);
                    Region<KelUint8> d2 = Clone(d1);
                    KelLpfResizeBlk4To1_C_(s.block, s.r.pitch, d1.start, d1.pitch, w, h, flags & 1, flags & 2);
                    v.lpf(s.block, s.r.pitch, d2.start, d2.pitch, w, h, flags & 1, flags & 2);
                    // Comparing all memory, not only the w x h outputs, also finds a write into
                    // the padding by one of the two kernels. The guard check that follows covers a
                    // stray write that both have in common.
                    ASSERT_EQ(d1.mem, d2.mem) << SeedText(seed) << " lpf " << w << "x" << h << " flags " << flags;
                    ASSERT_TRUE(d2.GuardsIntact());
                }
                Source s(rng, 2 * w, 2 * h);
                // The declarators run from left to right, so d1 is complete when Clone reads it.
                Region<KelUint8> d1(w, h, 5, true, 3), d2 = Clone(d1);
                KelResizeBlk4To1_C_(s.block, s.r.pitch, d1.start, d1.pitch, w, h);
                v.mean(s.block, s.r.pitch, d2.start, d2.pitch, w, h);
                ASSERT_EQ(d1.mem, d2.mem) << SeedText(seed) << " mean " << w << "x" << h;
            }
        }
        // Small widths from 1 to 21 reach both the leftover-only case and one or more vector
        // steps. The source has four samples per output on each axis.
        for (KelUint w = 1; w <= 21 && v.quarter; ++w) {
            for (KelUint h : {1u, 2u, 5u}) {
                Source s(rng, 4 * w, 4 * h);
                // The caller supplies the work buffer of 4 * w * h samples: 4 x 1 output samples
                // for each result, or 40 bytes for w = 5 and h = 2.
                std::vector<KelUint8> work1(4 * w * h), work2(4 * w * h);
                Region<KelUint8> d1(w, h, 2, false, 1), d2 = Clone(d1);
                KelResizeBlk16To1_C_(s.block, s.r.pitch, d1.start, d1.pitch, work1.data(), w, h);
                v.quarter(s.block, s.r.pitch, d2.start, d2.pitch, work2.data(), w, h);
                ASSERT_EQ(d1.mem, d2.mem) << SeedText(seed) << " 16:1 " << w << "x" << h;
                // The intermediate samples must agree too, so a variant may not keep another
                // layout or rounding in the work buffer, even if its final output is right.
                ASSERT_EQ(work1, work2);
            }
        }
        // Widths around the 16- and 32-output steps.
        for (KelUint w : {1u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 63u, 64u, 65u, 80u, 97u}) {
            if (!v.twice) break;
            for (KelUint h : {1u, 2u, 3u}) {
                Source s(rng, 4 * w, 4 * h);
                Region<KelUint8> d1(w, h, 6, true, 5), d2 = Clone(d1);
                KelResizeBlk4To1Twice_C_(s.block, s.r.pitch, d1.start, d1.pitch, w, h);
                v.twice(s.block, s.r.pitch, d2.start, d2.pitch, w, h);
                ASSERT_EQ(d1.mem, d2.mem) << SeedText(seed) << " twice " << w << "x" << h;
                ASSERT_TRUE(d2.GuardsIntact());
            }
        }
        // This ratio makes 3 outputs from 4 samples, so widths and heights here are multiples of 3
        // and 4 * w / 3 is exact: 21 outputs need 28 samples.
        for (KelUint w : {3u, 6u, 9u, 21u, 24u, 27u, 48u, 51u, 72u, 75u}) {
            if (!v.nineths) break;
            for (KelUint h : {3u, 6u, 9u}) {
                Source s(rng, 4 * w / 3, 4 * h / 3);
                Region<KelUint8> d1(w, h, 7, true, 9), d2 = Clone(d1);
                KelResizeBlk16To9_C_(s.block, s.r.pitch, d1.start, d1.pitch, w, h);
                v.nineths(s.block, s.r.pitch, d2.start, d2.pitch, w, h);
                ASSERT_EQ(d1.mem, d2.mem) << SeedText(seed) << " 16:9 " << w << "x" << h;
                ASSERT_TRUE(d2.GuardsIntact());
            }
        }
    }
}

// The twice-applied mean writes the bytes of two calls of the 2x2 mean (the
// rounding of the picture between them included), odd sizes too.
TEST(KelBlockResizeTest, MeanTwiceIsTwoMeans) {
    const uint32_t seed = Seed(1631);
    std::mt19937 rng(seed);
    for (KelUint w : {1u, 2u, 7u, 33u, 70u}) {
        for (KelUint h : {1u, 4u, 5u}) {
            // The source is 3 columns and 2 rows larger than the 4:1 reduction uses, so its pitch
            // is not simply 4 * w and the kernel must step by the pitch it is given.
            Source s(rng, 4 * w + 3, 4 * h + 2);
            std::vector<KelUint8> half(2 * w * 2 * h), want(w * h), got(w * h);
            // The first call makes a 2w x 2h picture of rounded bytes and the second reduces that.
            // Rounding once over all 16 samples could give other results, so the combined kernel
            // must round in the middle as well.
            KelResizeBlk4To1_C_(s.block, s.r.pitch, half.data(), 2 * w, 2 * w, 2 * h);
            KelResizeBlk4To1_C_(half.data(), 2 * w, want.data(), w, w, h);
            KelResizeBlk4To1Twice_C_(s.block, s.r.pitch, got.data(), w, w, h);
            ASSERT_EQ(got, want) << SeedText(seed) << " " << w << "x" << h;
        }
    }
}

TEST(KelBlockResizeTest, ConstantStaysConstant) {
    // The source is 64 x 66, a 64 x 64 block with one row on each side, because the low-pass call
    // below sets both edge switches. A flat picture must come out unchanged, which fails if the
    // weights do not sum to one or the rounding is biased.
    std::vector<KelUint8> src(64 * 66, 173), dst(32 * 33, 0), work(64 * 32);
    const KelUint8 *block = src.data() + 64;
    KelLpfResizeBlk4To1_SSE2_(block, 64, dst.data(), 32, 32, 32, true, true);
    EXPECT_EQ(dst[5 * 32 + 30], 173);
    KelResizeBlk4To1_SSE2_(block, 64, dst.data(), 32, 32, 32);
    EXPECT_EQ(dst[31 * 32 + 31], 173);
    KelResizeBlk4To1Nn(block, 64, dst.data(), 32, 32, 32);
    EXPECT_EQ(dst[0], 173);
    KelResizeBlk16To1_SSE2_(block, 64, dst.data(), 32, work.data(), 16, 16);
    EXPECT_EQ(dst[15 * 32 + 15], 173);
    // A 30 x 30 result needs a 40 x 40 source, which the 64 x 64 block covers.
    KelResizeBlk16To9_SSE2_(block, 64, dst.data(), 32, 30, 30);
    EXPECT_EQ(dst[29 * 32 + 29], 173);
}

TEST(KelBlockResizeTest, KernelValues) {
    // Mean and nearest.
    const KelUint8 groups[3][4] = {{0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}};
    // One rounding over the four samples: (1 + 2) / 4 = 0, (2 + 2) / 4 = 1 and (3 + 2) / 4 = 1.
    // Averaging in pairs with rounding up would turn the first group into 1, so this case tells
    // the two methods apart.
    const KelUint8 expected[3] = {0, 1, 1};
    for (int i = 0; i < 3; ++i) {
        KelUint8 d = 99;
        KelResizeBlk4To1_C_(groups[i], 2, &d, 1, 1, 1);
        EXPECT_EQ(d, expected[i]);
    }
    // Nearest keeps the top left sample of each group, and the other three have no say.
    const KelUint8 nn[4] = {9, 1, 1, 1};
    KelUint8 d = 0;
    KelResizeBlk4To1Nn(nn, 2, &d, 1, 1, 1);
    EXPECT_EQ(d, 9);

    // Low-pass: a single 64 at (2, 2) of an 8 x 8 block.
    std::vector<KelUint8> src(10 * 8, 0), out(16, 0);
    KelUint8 *block = src.data() + 8;
    block[2 * 8 + 2] = 64;
    KelLpfResizeBlk4To1_C_(block, 8, out.data(), 4, 4, 4, false, false);
    // The expected values fit weights 3, 13, 13, 3 over 32 on each axis. Here 64 * 13 * 13 / 1024
    // = 10.56 gives 11, the neighbours get 64 * 13 * 3 / 1024 = 2.44, so 2, and the diagonal one
    // gets 64 * 9 / 1024 = 0.56, so 1.
    EXPECT_EQ(out[1 * 4 + 1], 11);
    EXPECT_EQ(out[1 * 4 + 0], 2);
    EXPECT_EQ(out[0 * 4 + 1], 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3 * 4 + 3], 0);
    std::fill(src.begin(), src.end(), 0);
    block[0] = 64;
    KelLpfResizeBlk4To1_C_(block, 8, out.data(), 4, 4, 4, false, false);
    // At the corner the edge sample stands in for its missing neighbour on both axes, so each
    // weight grows to 16/32 and 64 / 4 = 16.
    EXPECT_EQ(out[0], 16);
    KelLpfResizeBlk4To1_C_(block, 8, out.data(), 4, 4, 4, true, false);
    // With the first switch on, the row above is read instead of repeated. It is zero here, so the
    // vertical weight falls back to 13/32 and 64 * 1/2 * 13/32 = 13.
    EXPECT_EQ(out[0], 13);

    // 4:1 rounds between its passes.
    KelUint8 g[16] = {}, work[4], o = 0;
    g[1 * 4 + 1] = 10;
    KelResizeBlk16To1_C_(g, 4, &o, 1, work, 1, 1);
    // Fits weights 1, 3, 3, 1 over 8 with rounding after each pass: 10 * 3 / 8 gives 4, then 4 * 3
    // / 8 = 1.5 gives 2. A single rounding at the end would give 10 * 9 / 64 = 1.4, so 1.
    EXPECT_EQ(o, 2);
    memset(g, 0, sizeof g);
    g[4] = g[5] = 2;
    KelResizeBlk16To1_C_(g, 4, &o, 1, work, 1, 1);
    // This fixes the order of the passes. Columns first give 1 and 1, then (1 + 3) / 8 = 0.5
    // rounds to 1. Rows first would give (2 + 6) / 8 = 1, then 3 / 8, which rounds to 0.
    EXPECT_EQ(o, 1);

    // 4:3 with one bright sample at r(1, 1).
    memset(g, 0, sizeof g);
    g[1 * 4 + 1] = 255;
    KelUint8 o9[9];
    KelResizeBlk16To9_C_(g, 4, o9, 3, 3, 3);
    // The values fit a weight of 1/6 in the first output and 1/2 in the second on each axis: 255 /
    // 36 = 7.08, 255 / 12 = 21.25 and 255 / 4 = 63.75. The third output takes nothing from sample
    // 1.
    const KelUint8 want[9] = {7, 21, 0, 21, 64, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(o9, want, 9), 0);
}

// libswscale's area and bilinear 2:1 reductions of a smooth picture land
// within a few levels of ours (different filters, same intent).
TEST(KelBlockResizeTest, CloseToLibswscaleOnSmoothPictures) {
    const int sw = 256, sh = 128, dw = 128, dh = 64;
    std::vector<uint8_t> src(sw * sh), ours(dw * dh), lpf(dw * dh), theirs(dw * dh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            src[y * sw + x] = static_cast<uint8_t>(128 + 100 * std::sin(x / 17.0) * std::cos(y / 11.0));
    KelResizeBlk4To1_SSE2_(src.data(), sw, ours.data(), dw, dw, dh);
    // Both edge switches stay off because this source has no rows above or below the picture.
    KelLpfResizeBlk4To1_SSE2_(src.data(), sw, lpf.data(), dw, dw, dh, false, false);
    for (int flags : {SWS_AREA, SWS_BILINEAR}) {
        SwsContext *ctx =
            sws_getContext(sw, sh, AV_PIX_FMT_GRAY8, dw, dh, AV_PIX_FMT_GRAY8, flags, nullptr, nullptr, nullptr);
        ASSERT_NE(ctx, nullptr);
        const uint8_t *srcSlices[4] = {src.data(), nullptr, nullptr, nullptr};
        const int srcStrides[4] = {sw, 0, 0, 0};
        uint8_t *dstSlices[4] = {theirs.data(), nullptr, nullptr, nullptr};
        const int dstStrides[4] = {dw, 0, 0, 0};
        // sws_scale returns the number of output rows it wrote, so the full height shows that the
        // one slice gave the whole picture.
        ASSERT_EQ(sws_scale(ctx, srcSlices, srcStrides, 0, sh, dstSlices, dstStrides), dh);
        sws_freeContext(ctx);
        int worstMean = 0, worstLpf = 0;
        for (int i = 0; i < dw * dh; ++i) {
            worstMean = std::max(worstMean, std::abs(ours[i] - theirs[i]));
            worstLpf = std::max(worstLpf, std::abs(lpf[i] - theirs[i]));
        }
        EXPECT_LE(worstMean, 4) << flags;
        // The low-pass gets twice the room of the mean, as its taps reach beyond the 2 x 2 group
        // and smooth more.
        EXPECT_LE(worstLpf, 8) << flags;
    }
}

}  // namespace
