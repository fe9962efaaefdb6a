/*
 * Checks the processor-specific block kernels (sums of absolute and squared differences,
 * cheapest-position searches, adds, copies, differences, range mapping) against their portable
 * forms, and checks portable results against generic loops or fixed numbers. Most tests walk a
 * table of function pairs and feed both members the same random regions, whose pitch, direction
 * and alignment come from a random layout. Kernels that return a number are compared by value;
 * kernels that write get two destinations with identical starting bytes, whose whole memory is
 * compared afterwards. Each random test seeds one generator and draws everything from it in
 * sequence, so adding a draw or a case changes the data of what follows. Table entries that need
 * AVX2 run only after the processor has been asked for it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelVideoTables.h"
#include "Kel/Video/Common/Tests/KelVideoTestSupport.h"
#include "Platform/KelPlatformCpuFeatures.h"

using namespace kelvideotest;

namespace {

// Copies a region so that the copy works on its own memory. Two clones begin byte for byte equal
// with the same layout, which is what makes comparing their whole mem after two kernels
// meaningful.
template <typename T>
Region<T> Clone(const Region<T> &r) {
    Region<T> c = r;
    // The member-wise copy leaves start pointing into r's memory. It is rebuilt from the byte
    // offset, not an element offset, because the layout may be misaligned. Without this step a
    // kernel given the clone would write into the original, and the comparison would look at the
    // wrong bytes.
    c.start = reinterpret_cast<T *>(c.mem.data() + (reinterpret_cast<const uint8_t *>(r.start) - r.mem.data()));
    return c;
}

// Builds a w by h region with a random layout and samples in lo..hi, both ends included. Narrow
// ranges serve destinations about to be overwritten, wide ones serve operands.
template <typename T>
Region<T> Random(std::mt19937 &rng, size_t w, size_t h, int lo, int hi) {
    const Layout l = RandomLayout(rng);
    Region<T> r(w, h, l.extra, l.negative, l.misalign);
    r.FillAll(rng);
    // Runs after FillAll so that the samples left in the block are the ones within lo..hi.
    r.Fill(rng, std::uniform_int_distribution<int>(lo, hi));
    return r;
}

// Biased 8-bit samples: mostly random, sometimes extremes, so saturation and
// the largest differences are exercised.
template <typename T>
Region<T> RandomPixels(std::mt19937 &rng, size_t w, size_t h) {
    Region<T> r = Random<T>(rng, w, h, 0, 255);
    // About one region in three is treated this way. In it half the samples are replaced, so
    // roughly a quarter become 255, a quarter become 0 and the rest keep their random value.
    if (rng() % 3 == 0) {
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                if (rng() & 1) r.At(x, y) = static_cast<T>((rng() & 1) ? 255 : 0);
    }
    return r;
}

// Several tests derive sizes from the iteration number, so this count also sets their coverage.
// The row test needs at least 22 passes to reach 21 blocks, and the window test needs 21 to reach
// its 64-row case; 60 passes reach that case twice, at i = 20 and i = 41.
constexpr int kIterations = 60;

// One kernel pair: c is the reference, v the form under test. Here w and h are width and height in
// samples, in the same order as in the kernel names.
struct DistCase {
    const char *name;
    KelDistortionFn c, v;
    size_t w, h;
};

TEST(KelBlockKernelsTest, Avx2DistortionsMatchPortable) {
    // Must come before the first AVX2 call, since running such an instruction on a processor
    // without it would end the whole test program. Both pairs here need AVX2, so the whole test is
    // skipped rather than single entries.
    if (!(KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)) GTEST_SKIP() << "the processor has no AVX2";
    const DistCase cases[] = {
        {"SAD16x8", KelSAD16x8Blk_C_, KelSAD16x8Blk_AVX2_, 16, 8},
        {"SAD16x16", KelSAD16x16Blk_C_, KelSAD16x16Blk_AVX2_, 16, 16},
    };
    const uint32_t seed = Seed(1611);
    std::mt19937 rng(seed);
    for (const DistCase &c : cases)
        for (int i = 0; i < kIterations; ++i) {
            // The two regions draw separate layouts, so the two pitches usually differ and a
            // kernel that mixes them up is noticed.
            Region<KelUint8> a = RandomPixels<KelUint8>(rng, c.w, c.h), b = RandomPixels<KelUint8>(rng, c.w, c.h);
            ASSERT_EQ(c.c(a.start, a.pitch, b.start, b.pitch), c.v(a.start, a.pitch, b.start, b.pitch))
                << c.name << " " << SeedText(seed);
        }
}

// A row of blocks' SADs: every form against the single-block SAD of each
// block, for rows of 0..21 blocks (the four-, two- and one-block steps and
// their tails), odd, negative and misaligned pitches; nothing written past
// sad[n - 1].
TEST(KelBlockKernelsTest, RowOfBlockSadsMatchesSingleBlocks) {
    struct RowCase {
        const char *name;
        KelDistortion16x16RowFn fn;
        bool avx2;
    };
    const RowCase cases[] = {{"portable", KelSAD16x16Row_C_, false},
                             {"SSE2", KelSAD16x16Row_SSE2_, false},
                             {"AVX2", KelSAD16x16Row_AVX2_, true}};
    const bool haveAvx2 = KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2;
    const uint32_t seed = Seed(1627);
    std::mt19937 rng(seed);
    // No real result can equal this marker: the largest SAD of a 16x16 block is 256 * 255 = 65280.
    constexpr KelUint32 kUnwritten = 0xDEADBEEF;
    for (const RowCase &c : cases) {
        // Passes over this entry only; a skip of the test would also drop the portable and SSE2
        // results.
        if (c.avx2 && !haveAvx2) continue;
        for (int i = 0; i < kIterations; ++i) {
            const KelUint n = static_cast<KelUint>(i % 22);
            // With n = 0 the region still gets one block of width, so the kernel receives valid
            // pointers. It must then leave the output untouched.
            const size_t w = 16 * (n ? n : 1);
            Region<KelUint8> a = RandomPixels<KelUint8>(rng, w, 16), b = RandomPixels<KelUint8>(rng, w, 16);
            // Four spare entries follow the n results. They catch a kernel that stores a full
            // group of four when fewer blocks remain, and they keep the vector non-empty for n =
            // 0.
            std::vector<KelUint32> sad(n + 4, kUnwritten);
            c.fn(a.start, a.pitch, b.start, b.pitch, n, sad.data());
            for (KelUint k = 0; k < n; ++k)
                ASSERT_EQ(sad[k], KelSAD16x16Blk_C_(a.start + 16 * k, a.pitch, b.start + 16 * k, b.pitch))
                    << c.name << " block " << k << " of " << n << " " << SeedText(seed);
            for (KelUint k = n; k < n + 4; ++k) ASSERT_EQ(sad[k], kUnwritten) << c.name << " past " << n;
            // The kernel only reads a and b, so the memory around both blocks must be as it was.
            ASSERT_TRUE(a.GuardsIntact() && b.GuardsIntact()) << c.name;
        }
    }
}

// Four positions of one reference (overlapping, as a search's neighbours
// are), against the portable form; AVX2 only where the processor has it.
TEST(KelBlockKernelsTest, FourPositionSadsMatchPortable) {
    struct X4Case {
        const char *name;
        KelDistortionX4Fn c, v;
        size_t w, h;
        bool avx2;
    };
    // The AVX2 entries stand between SSE2 ones and draw from the same generator. Where they are
    // passed over, the later entries therefore see other data for the same seed.
    const X4Case cases[] = {
        {"SAD4x4x4", KelSAD4x4x4Blk_C_, KelSAD4x4x4Blk_SSE2_, 4, 4, false},
        {"SAD8x8x4", KelSAD8x8x4Blk_C_, KelSAD8x8x4Blk_SSE2_, 8, 8, false},
        {"SAD8x8x4", KelSAD8x8x4Blk_C_, KelSAD8x8x4Blk_AVX2_, 8, 8, true},
        {"SAD16x8x4", KelSAD16x8x4Blk_C_, KelSAD16x8x4Blk_SSE2_, 16, 8, false},
        {"SAD16x8x4", KelSAD16x8x4Blk_C_, KelSAD16x8x4Blk_AVX2_, 16, 8, true},
        {"SAD8x16x4", KelSAD8x16x4Blk_C_, KelSAD8x16x4Blk_SSE2_, 8, 16, false},
        {"SAD8x16x4", KelSAD8x16x4Blk_C_, KelSAD8x16x4Blk_AVX2_, 8, 16, true},
        {"SAD16x16x4", KelSAD16x16x4Blk_C_, KelSAD16x16x4Blk_SSE2_, 16, 16, false},
        {"SAD16x16x4", KelSAD16x16x4Blk_C_, KelSAD16x16x4Blk_AVX2_, 16, 16, true},
    };
    const bool haveAvx2 = KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2;
    const uint32_t seed = Seed(1612);
    std::mt19937 rng(seed);
    for (const X4Case &c : cases) {
        if (c.avx2 && !haveAvx2) continue;
        for (int i = 0; i < kIterations; ++i) {
            Region<KelUint8> a = RandomPixels<KelUint8>(rng, c.w, c.h);
            // Four extra columns and rows leave space for offsets 0..4 in each direction: a
            // 16-wide block at offset 4 ends exactly at column 20.
            Region<KelUint8> b = RandomPixels<KelUint8>(rng, c.w + 4, c.h + 4);
            // For 16x16 this gives 256 * 255 = 65280 at each position, which still fits an
            // unsigned 16-bit sum but not a signed one. Random pixels would hardly come near it.
            if (i == 0) {
                // The largest sums: a white block against black.
                for (size_t y = 0; y < c.h; ++y)
                    for (size_t x = 0; x < c.w; ++x) a.At(x, y) = 255;
                for (size_t y = 0; y < c.h + 4; ++y)
                    for (size_t x = 0; x < c.w + 4; ++x) b.At(x, y) = 0;
            }
            const KelUint8 *refs[4];
            // The offsets are drawn independently, so positions may overlap or coincide. The
            // kernel must not count on distinct or ordered references.
            for (const KelUint8 *&r : refs) r = &b.At(rng() % 5, rng() % 5);
            KelUint want[4] = {}, got[4] = {};
            c.c(a.start, a.pitch, refs, b.pitch, want);
            c.v(a.start, a.pitch, refs, b.pitch, got);
            for (int k = 0; k < 4; ++k) {
                // Ties the portable four-position form to the generic loop first, so the next
                // check compares against a result already confirmed.
                ASSERT_EQ(want[k], KelSad_(a.start, a.pitch, refs[k], b.pitch, c.w, c.h)) << c.name;
                ASSERT_EQ(got[k], want[k]) << c.name << (c.avx2 ? " AVX2" : "") << " position " << k << " "
                                           << SeedText(seed);
            }
        }
    }
}

// Two blocks of one pitch (misaligned, odd pitches) against two packed
// blocks (pitch 8) anywhere, summed: the processor form against the
// portable one and the single-block SADs.
TEST(KelBlockKernelsTest, PackedPairSadMatchesPortable) {
    const uint32_t seed = Seed(1613);
    std::mt19937 rng(seed);
    for (int i = 0; i < kIterations; ++i) {
        Region<KelUint8> a = RandomPixels<KelUint8>(rng, 8, 16);
        // Large enough for the furthest positions: b1 may begin at 64 + 16 = 80 and its 64 bytes
        // end at 144, below the 160 available.
        std::vector<KelUint8> packed(2 * 64 + 32);
        for (KelUint8 &v : packed) v = static_cast<KelUint8>(rng() % 3 == 0 ? (rng() & 1) * 255 : rng() & 255);
        // Both source blocks lie in one 8x16 region, the second starting at row 8, because the
        // kernel takes a single pitch for the two.
        const KelUint8 *a0 = a.start, *a1 = &a.At(0, 8);
        // Offsets 0..16 cover each alignment within 16 bytes. The blocks may share bytes: b0 at 16
        // covers 16..79 while b1 at 64 covers 64..127.
        const KelUint8 *b0 = packed.data() + rng() % 17, *b1 = packed.data() + 64 + rng() % 17;
        // The sum is then 2 * 64 * 255 = 32640, the most a pair of 8x8 blocks can give.
        if (i == 0) {
            // The largest sums: white blocks against black.
            for (size_t y = 0; y < 16; ++y)
                for (size_t x = 0; x < 8; ++x) a.At(x, y) = 255;
            for (KelUint8 &v : packed) v = 0;
        }
        const KelUint want = KelSad_(a0, a.pitch, b0, 8, 8, 8) + KelSad_(a1, a.pitch, b1, 8, 8, 8);
        ASSERT_EQ(KelSAD8x8PairPacked_C_(a0, a1, a.pitch, b0, b1), want) << SeedText(seed);
        ASSERT_EQ(KelSAD8x8PairPacked_SSE2_(a0, a1, a.pitch, b0, b1), want) << SeedText(seed);
    }
}

// Each column's cheapest row under a cost per row: the portable form and
// the processor forms against the least of the single-block SADs, the first
// row on ties (pictures of two levels with equal row costs give many),
// shifts 0..6, rows 1..20, row costs up to 2^24.
TEST(KelBlockKernelsTest, GridMinimaMatchSingleBlockSads) {
    struct MinCase {
        const char *name;
        KelDistortion4x4Grid8MinFn fn;
        bool avx2;
    };
    const MinCase cases[] = {{"portable", KelSAD4x4Grid8MinBlk_C_, false},
                             {"SSE2", KelSAD4x4Grid8MinBlk_SSE2_, false},
                             {"AVX2", KelSAD4x4Grid8MinBlk_AVX2_, true}};
    const bool haveAvx2 = KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2;
    const uint32_t seed = Seed(1614);
    std::mt19937 rng(seed);
    for (const MinCase &c : cases) {
        if (c.avx2 && !haveAvx2) continue;
        for (int i = 0; i < kIterations; ++i) {
            const KelUint rows = 1 + static_cast<KelUint>(i % 20), shift = static_cast<KelUint>(rng() % 7);
            const bool ties = i % 3 == 0;
            // The last candidate row starts at rows - 1 and is 4 high, hence rows + 3. Eight
            // columns of a 4-wide block touch 11 samples, within the 16 given.
            Region<KelUint8> a = RandomPixels<KelUint8>(rng, 4, 4), b = RandomPixels<KelUint8>(rng, 16, rows + 3);
            if (ties) {
                for (size_t y = 0; y < 4; ++y)
                    for (size_t x = 0; x < 4; ++x) a.At(x, y) = static_cast<KelUint8>(rng() % 2 ? 255 : 0);
                for (size_t y = 0; y < rows + 3; ++y)
                    for (size_t x = 0; x < 16; ++x) b.At(x, y) = static_cast<KelUint8>(rng() % 2 ? 255 : 0);
            }
            std::vector<KelUint32> rowCost(rows);
            // In tie passes the costs are 0 or 7 while SADs are multiples of 255, so equal totals
            // arise often. Otherwise a total can reach (4080 << 6) + 16777215 = 17038335, which
            // needs full 32-bit arithmetic in the kernel.
            for (KelUint32 &v : rowCost) v = ties ? 7 * (rng() % 2) : rng() % (1u << 24);
            KelUint32 best[8], at[8];
            c.fn(a.start, a.pitch, b.start, b.pitch, rows, shift, rowCost.data(), best, at);
            for (KelUint x = 0; x < 8; ++x) {
                KelUint32 want = 0, wantAt = 0;
                for (KelUint r = 0; r < rows; ++r) {
                    const KelUint32 j = (KelSad_(a.start, a.pitch, &b.At(x, r), b.pitch, 4, 4) << shift) + rowCost[r];
                    // Row 0 sets the starting value, and the strict comparison keeps the earliest
                    // row. Totals of 262, 255, 255 give row 1, not row 2.
                    if (r == 0 || j < want) want = j, wantAt = r;
                }
                ASSERT_EQ(best[x], want) << c.name << " rows " << rows << " column " << x << " " << SeedText(seed);
                ASSERT_EQ(at[x], wantAt) << c.name << " rows " << rows << " column " << x << " " << SeedText(seed);
            }
        }
    }
}

// A window's cheapest position under costs per row and per column: the
// portable form and the processor forms against a position-by-position
// walk over the single-block SADs, the first in column order on ties
// (pictures of two levels with few cost values give many), 1..16 columns,
// shifts 0..6, rows 1..20 and 64, row and column costs up to 2^23 each.
TEST(KelBlockKernelsTest, WindowMinimumMatchesSingleBlockSads) {
    struct WindowCase {
        const char *name;
        KelDistortion4x4Window16MinFn fn;
        bool avx2;
    };
    const WindowCase cases[] = {{"portable", KelSAD4x4Window16MinBlk_C_, false},
                                {"SSE2", KelSAD4x4Window16MinBlk_SSE2_, false},
                                {"AVX2", KelSAD4x4Window16MinBlk_AVX2_, true}};
    const bool haveAvx2 = KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2;
    const uint32_t seed = Seed(1615);
    std::mt19937 rng(seed);
    for (const WindowCase &c : cases) {
        if (c.avx2 && !haveAvx2) continue;
        for (int i = 0; i < kIterations; ++i) {
            // Steps through 1..20 rows, then 64 rows once in each 21 passes, so that a long window
            // is tried as well as the short ones.
            const KelUint rows = i % 21 == 20 ? 64 : 1 + static_cast<KelUint>(i % 21),
                          cols = 1 + static_cast<KelUint>(rng() % 16);
            const KelUint shift = static_cast<KelUint>(rng() % 7);
            const bool ties = i % 3 == 0;
            // Sixteen columns of a 4-wide block touch 19 samples, within the 24 given; the height
            // leaves three rows below the last start, as the block needs.
            Region<KelUint8> a = RandomPixels<KelUint8>(rng, 4, 4), b = RandomPixels<KelUint8>(rng, 24, rows + 3);
            if (ties) {
                for (size_t y = 0; y < 4; ++y)
                    for (size_t x = 0; x < 4; ++x) a.At(x, y) = static_cast<KelUint8>(rng() % 2 ? 255 : 0);
                for (size_t y = 0; y < rows + 3; ++y)
                    for (size_t x = 0; x < 24; ++x) b.At(x, y) = static_cast<KelUint8>(rng() % 2 ? 255 : 0);
            }
            std::vector<KelUint32> rowCost(rows), colCost(cols);
            // Row and column costs each stay below 2^23, so their sum stays below 2^24 and the
            // shifted SAD adds at most 261120 more.
            for (KelUint32 &v : rowCost) v = ties ? 7 * (rng() % 2) : rng() % (1u << 23);
            for (KelUint32 &v : colCost) v = ties ? 7 * (rng() % 2) : rng() % (1u << 23);
            KelUint32 want = 0, wantCol = 0, wantRow = 0;
            // The order of the loops defines the expected tie-break: columns outside, rows inside.
            // If column 2 row 0 and column 1 row 5 share the minimum, column 1 row 5 wins.
            // Swapping the loops would demand a different answer from the kernels.
            for (KelUint x = 0; x < cols; ++x)
                for (KelUint r = 0; r < rows; ++r) {
                    const KelUint32 j =
                        (KelSad_(a.start, a.pitch, &b.At(x, r), b.pitch, 4, 4) << shift) + rowCost[r] + colCost[x];
                    if ((x == 0 && r == 0) || j < want) want = j, wantCol = x, wantRow = r;
                }
            // 99 is outside both ranges (columns end at 15, rows at 63), so a kernel that fails to
            // store a position cannot pass by chance.
            KelUint32 col = 99, row = 99;
            const KelUint32 got =
                c.fn(a.start, a.pitch, b.start, b.pitch, rows, cols, shift, rowCost.data(), colCost.data(), &col, &row);
            ASSERT_EQ(got, want) << c.name << " rows " << rows << " columns " << cols << " " << SeedText(seed);
            ASSERT_EQ(col, wantCol) << c.name << " rows " << rows << " columns " << cols << " " << SeedText(seed);
            ASSERT_EQ(row, wantRow) << c.name << " rows " << rows << " columns " << cols << " " << SeedText(seed);
        }
    }
}

TEST(KelBlockKernelsTest, DistortionVariantsMatchPortable) {
    // These entries run without asking the processor for its features. An AVX2 form does not
    // belong in this table but in one that is guarded.
    const DistCase cases[] = {
        {"SAD4x4", KelSAD4x4Blk_C_, KelSAD4x4Blk_SSE_, 4, 4},
        {"SAD8x4", KelSAD8x4Blk_C_, KelSAD8x4Blk_SSE_, 8, 4},
        {"SAD4x8", KelSAD4x8Blk_C_, KelSAD4x8Blk_SSE_, 4, 8},
        {"SAD8x8", KelSAD8x8Blk_C_, KelSAD8x8Blk_SSE_, 8, 8},
        {"SAD16x8", KelSAD16x8Blk_C_, KelSAD16x8Blk_SSE2_, 16, 8},
        {"SAD8x16", KelSAD8x16Blk_C_, KelSAD8x16Blk_SSE_, 8, 16},
        {"SAD16x16", KelSAD16x16Blk_C_, KelSAD16x16Blk_SSE2_, 16, 16},
        {"SSD4x4", KelSSD4x4Blk_C_, KelSSD4x4Blk_SSE_, 4, 4},
        {"SSD8x8", KelSSD8x8Blk_C_, KelSSD8x8Blk_SSE2_, 8, 8},
        {"SSD16x16", KelSSD16x16Blk_C_, KelSSD16x16Blk_SSE2_, 16, 16},
    };
    const uint32_t seed = Seed(1610);
    std::mt19937 rng(seed);
    for (const DistCase &c : cases) {
        for (int i = 0; i < kIterations; ++i) {
            Region<KelUint8> a = RandomPixels<KelUint8>(rng, c.w, c.h), b = RandomPixels<KelUint8>(rng, c.w, c.h);
            ASSERT_EQ(c.c(a.start, a.pitch, b.start, b.pitch), c.v(a.start, a.pitch, b.start, b.pitch))
                << c.name << " " << SeedText(seed);
        }
    }
    // The single forms built from the smaller kernels agree with the generic one.
    for (int i = 0; i < kIterations; ++i) {
        Region<KelUint8> a = RandomPixels<KelUint8>(rng, 16, 16), b = RandomPixels<KelUint8>(rng, 16, 16);
        EXPECT_EQ(KelSSD8x4Blk(a.start, a.pitch, b.start, b.pitch), KelSsd_(a.start, a.pitch, b.start, b.pitch, 8, 4));
        EXPECT_EQ(KelSSD4x8Blk(a.start, a.pitch, b.start, b.pitch), KelSsd_(a.start, a.pitch, b.start, b.pitch, 4, 8));
        EXPECT_EQ(KelSSD8x16Blk(a.start, a.pitch, b.start, b.pitch),
                  KelSsd_(a.start, a.pitch, b.start, b.pitch, 8, 16));
        EXPECT_EQ(KelSSD16x8Blk(a.start, a.pitch, b.start, b.pitch),
                  KelSsd_(a.start, a.pitch, b.start, b.pitch, 16, 8));
        // KelAbsDiffSum_ is the absolute difference of two block sums, not a sum of absolute
        // differences: samples that differ by +5 and -5 cancel to 0. The expected value subtracts
        // the smaller sum from the larger for that reason.
        KelUint s16a = 0, s16b = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) s16a += a.At(x, y), s16b += b.At(x, y);
        EXPECT_EQ(KelSumBlk16x16_(a.start, a.pitch), s16a);
        EXPECT_EQ(KelAbsDiffSum_(a.start, a.pitch, b.start, b.pitch, 16, 16), s16a > s16b ? s16a - s16b : s16b - s16a);
        KelUint s8 = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) s8 += a.At(x, y);
        EXPECT_EQ(KelSumBlk8x8_(a.start, a.pitch), s8);
    }
    // With a zero dimension nothing may be read, so null pointers are accepted and the result is
    // 0.
    EXPECT_EQ(KelAbsDiffSum_(nullptr, 0, nullptr, 0, 0, 5), 0u);
}

// Covers kernels whose result is a written block. The destinations are clones, so comparing mem
// also covers the bytes between and around the rows: a form that writes more than its partner
// fails even when the block itself is right.
TEST(KelBlockKernelsTest, WritingVariantsMatchPortable) {
    const uint32_t seed = Seed(1611);
    std::mt19937 rng(seed);
    struct AddCase {
        KelAddFn c, v;
        size_t n;
    };
    for (const AddCase &k : {AddCase{KelAdd4x4_C_, KelAdd4x4_SSE_, 4}, AddCase{KelAdd8x8_C_, KelAdd8x8_SSE2_, 8},
                             AddCase{KelAdd16x16_C_, KelAdd16x16_SSE2_, 16}}) {
        for (int i = 0; i < kIterations; ++i) {
            Region<KelUint8> p = RandomPixels<KelUint8>(rng, k.n, k.n);
            // The wide range gives at most 32000 + 255 = 32255, below 32767. The narrow one puts
            // many sums close to the clipping limits 0 and 255, where a kernel's rounding into
            // bytes matters.
            const int range = (i % 3 == 0) ? 32000 : 300;  // sums stay within 16 bits
            Region<KelInt16> r = Random<KelInt16>(rng, k.n, k.n, -range, range);
            Region<KelUint8> d1 = Random<KelUint8>(rng, k.n, k.n, 0, 255), d2 = Clone(d1);
            k.c(p.start, p.pitch, r.start, r.pitch, d1.start, d1.pitch);
            k.v(p.start, p.pitch, r.start, r.pitch, d2.start, d2.pitch);
            ASSERT_EQ(d1.mem, d2.mem) << "add " << k.n << " " << SeedText(seed);
        }
    }
    struct AddInt16Case {
        KelAddInt16Fn c, v;
        size_t n;
    };
    for (const AddInt16Case &k : {AddInt16Case{KelAdd4x4Int16_C_, KelAdd4x4Int16_SSE_, 4},
                                  AddInt16Case{KelAdd8x8Int16_C_, KelAdd8x8Int16_SSE2_, 8},
                                  AddInt16Case{KelAdd16x16Int16_C_, KelAdd16x16Int16_SSE2_, 16}}) {
        for (int i = 0; i < kIterations; ++i) {
            // Operands span the full 16-bit range, so many sums overflow and both forms have to
            // treat the overflow alike.
            Region<KelInt16> a = Random<KelInt16>(rng, k.n, k.n, -32768, 32767);
            Region<KelInt16> b = Random<KelInt16>(rng, k.n, k.n, -32768, 32767);
            Region<KelInt16> d1 = Random<KelInt16>(rng, k.n, k.n, 0, 1), d2 = Clone(d1);
            k.c(a.start, a.pitch, b.start, b.pitch, d1.start, d1.pitch);
            k.v(a.start, a.pitch, b.start, b.pitch, d2.start, d2.pitch);
            ASSERT_EQ(d1.mem, d2.mem) << "addInt16 " << k.n << " " << SeedText(seed);
        }
    }
    struct CopyCase {
        KelCopyFn c, v;
        // Rows come first here, unlike the width-first distortion table: KelCopy8x4 copies 8 rows
        // of 4 samples. Swapping the two numbers would make the sample check below fail for the
        // non-square kernels.
        size_t rows, cols;
    };
    for (const CopyCase &k :
         {CopyCase{KelCopy4x4_C_, KelCopy4x4_SSE_, 4, 4}, CopyCase{KelCopy8x4_C_, KelCopy8x4_SSE_, 8, 4},
          CopyCase{KelCopy4x8_C_, KelCopy4x8_SSE_, 4, 8}, CopyCase{KelCopy8x8_C_, KelCopy8x8_SSE_, 8, 8},
          CopyCase{KelCopy16x8_C_, KelCopy16x8_SSE_, 16, 8}, CopyCase{KelCopy8x16_C_, KelCopy8x16_SSE2_, 8, 16},
          CopyCase{KelCopy16x16_C_, KelCopy16x16_SSE2_, 16, 16}}) {
        for (int i = 0; i < 10; ++i) {
            Region<KelUint8> s = RandomPixels<KelUint8>(rng, k.cols, k.rows);
            // The destination is larger: bytes right of and below the block stay.
            Region<KelUint8> d1 = Random<KelUint8>(rng, k.cols + 3, k.rows + 2, 0, 255), d0 = Clone(d1), d2 = Clone(d1);
            k.c(s.start, s.pitch, d1.start, d1.pitch);
            k.v(s.start, s.pitch, d2.start, d2.pitch);
            ASSERT_EQ(d1.mem, d2.mem);
            // d0 holds the destination as it was before the copy. Only d1 is walked, because d2
            // has just been found identical to it.
            for (size_t y = 0; y < k.rows + 2; ++y)
                for (size_t x = 0; x < k.cols + 3; ++x)
                    ASSERT_EQ(d1.At(x, y), (y < k.rows && x < k.cols) ? s.At(x, y) : d0.At(x, y));
        }
    }
    struct CopyInt16Case {
        KelCopyInt16Fn c, v;
        size_t n;
    };
    for (const CopyInt16Case &k : {CopyInt16Case{KelCopy4x4Int16_C_, KelCopy4x4Int16_SSE_, 4},
                                   CopyInt16Case{KelCopy8x8Int16_C_, KelCopy8x8Int16_SSE2_, 8},
                                   CopyInt16Case{KelCopy16x16Int16_C_, KelCopy16x16Int16_SSE2_, 16}}) {
        Region<KelInt16> s = Random<KelInt16>(rng, k.n, k.n, -32768, 32767);
        Region<KelInt16> d1 = Random<KelInt16>(rng, k.n, k.n, 0, 1), d2 = Clone(d1);
        k.c(s.start, s.pitch, d1.start, d1.pitch);
        k.v(s.start, s.pitch, d2.start, d2.pitch);
        ASSERT_EQ(d1.mem, d2.mem);
        ASSERT_TRUE(d2.GuardsIntact());
    }
    struct DiffCase {
        KelDiffFn c, v;
        size_t n;
    };
    for (const DiffCase &k : {DiffCase{KelDiff4x4_C_, KelDiff4x4_SSE_, 4}, DiffCase{KelDiff8x8_C_, KelDiff8x8_SSE2_, 8}}) {
        for (int i = 0; i < kIterations; ++i) {
            Region<KelUint8> s = RandomPixels<KelUint8>(rng, k.n, k.n), p = RandomPixels<KelUint8>(rng, k.n, k.n);
            Region<KelInt16> d1 = Random<KelInt16>(rng, k.n, k.n, 0, 1), d2 = Clone(d1);
            k.c(s.start, s.pitch, p.start, p.pitch, d1.start, d1.pitch);
            k.v(s.start, s.pitch, p.start, p.pitch, d2.start, d2.pitch);
            ASSERT_EQ(d1.mem, d2.mem) << SeedText(seed);
        }
    }
    for (int i = 0; i < kIterations; ++i) {
        Region<KelUint8> s = RandomPixels<KelUint8>(rng, 16, 16), p = RandomPixels<KelUint8>(rng, 16, 16);
        // Full-range residuals push the difference beyond 16 bits, for instance 255 - 0 + 32768,
        // so the two forms must also agree on how such a result is reduced.
        Region<KelInt16> r = Random<KelInt16>(rng, 16, 16, -32768, 32767);
        // The kernel writes a 4x4 block, so of the 16x16 inputs it needs only the top left corner.
        Region<KelInt16> d1 = Random<KelInt16>(rng, 4, 4, 0, 1), d2 = Clone(d1);
        KelDiff4x4Uint8WithUint8Int16_C_(s.start, s.pitch, p.start, p.pitch, r.start, r.pitch, d1.start, d1.pitch);
        KelDiff4x4Uint8WithUint8Int16_SSE_(s.start, s.pitch, p.start, p.pitch, r.start, r.pitch, d2.start, d2.pitch);
        ASSERT_EQ(d1.mem, d2.mem) << SeedText(seed);
        // Residuals are limited to 20000 here, so a pixel difference combined with one is at most
        // 20255 in size and stays within 16 bits. The total over 256 samples can still go far
        // beyond 16 bits.
        Region<KelInt16> small = Random<KelInt16>(rng, 16, 16, -20000, 20000);
        ASSERT_EQ(KelSad16x16Uint8WithUint8Int16_C_(s.start, s.pitch, p.start, p.pitch, small.start, small.pitch),
                  KelSad16x16Uint8WithUint8Int16_SSE2_(s.start, s.pitch, p.start, p.pitch, small.start, small.pitch))
            << SeedText(seed);
        ASSERT_EQ(KelSad16x16Uint8WithUint8Int16_C_(s.start, s.pitch, p.start, p.pitch, small.start, small.pitch),
                  KelSadUint8WithUint8Int16_(s.start, s.pitch, p.start, p.pitch, small.start, small.pitch, 16, 16));
    }
}

TEST(KelBlockKernelsTest, DynamicRangeVariantsMatchPortable) {
    const uint32_t seed = Seed(1612);
    std::mt19937 rng(seed);
    for (int i = 0; i < 400; ++i) {
        const KelUint8 low = static_cast<KelUint8>(rng()), high = static_cast<KelUint8>(rng());
        // Gain 0 is forced on every seventh pass because the mapping treats it as a plain copy,
        // and a random byte would seldom hit it. low and high are drawn without ordering, so
        // crossed limits are exercised too.
        const KelUint8 offset = static_cast<KelUint8>(rng()), gain = static_cast<KelUint8>(i % 7 == 0 ? 0 : rng());
        Region<KelUint8> s = RandomPixels<KelUint8>(rng, 16, 16), r = RandomPixels<KelUint8>(rng, 16, 16);
        Region<KelUint8> d1 = Random<KelUint8>(rng, 16, 16, 0, 255), d2 = Clone(d1);
        KelAdjustDynamicRange16x16_C_(s.start, s.pitch, d1.start, d1.pitch, low, high, offset, gain);
        KelAdjustDynamicRange16x16_SSE2_(s.start, s.pitch, d2.start, d2.pitch, low, high, offset, gain);
        ASSERT_EQ(d1.mem, d2.mem) << SeedText(seed);
        // This call writes d1 again as well as returning a sum, which is why the destinations are
        // compared a second time.
        const KelUint a = KelAbsDiffSumWithDynamicRange16x16_C_(s.start, s.pitch, r.start, r.pitch, d1.start, d1.pitch,
                                                                low, high, offset, gain);
        const KelUint b = KelAbsDiffSumWithDynamicRange16x16_SSE2_(s.start, s.pitch, r.start, r.pitch, d2.start,
                                                                   d2.pitch, low, high, offset, gain);
        ASSERT_EQ(a, b) << SeedText(seed);
        ASSERT_EQ(d1.mem, d2.mem) << SeedText(seed);
    }
}

// One 16 x 16 block of a given value and one of another.
struct Blocks {
    KelUint8 a[16][16], b[16][16];
    // The defaults make both blocks equal, so a test can start from zero difference and change
    // only what it needs.
    explicit Blocks(KelUint8 va = 100, KelUint8 vb = 100) {
        memset(a, va, sizeof a);
        memset(b, vb, sizeof b);
    }
};

TEST(KelBlockKernelsTest, SatdCases) {
    struct Case {
        int delta;   // added to a single sample (0: to every sample when all is set)
        bool all;
        KelUint expected;
    };
    // The values fit this sum: half the absolute AC coefficients plus half the second transform of
    // the DCs, each DC first divided by 4 towards zero. A single 4 gives 15 * 4 / 2 = 30 plus 16 *
    // 1 / 2 = 8, so 38. A single 3 has DC 3 / 4 = 0, leaving 45 / 2 = 22. A 1 on every sample
    // gives 16 DCs of 16 / 4 = 4, so 64 / 2 = 32.
    const Case cases[] = {{0, true, 0}, {1, true, 32}, {-1, true, 32}, {4, false, 38},
                          {3, false, 22}, {5, false, 45}, {-5, false, 45}};
    for (const Case &c : cases) {
        Blocks blk;
        if (c.all) {
            memset(blk.a, 100 + c.delta, sizeof blk.a);
        } else {
            // Row 5, column 6 lies inside one 4x4 sub-block, so the other fifteen contribute
            // nothing.
            blk.a[5][6] = static_cast<KelUint8>(100 + c.delta);
        }
        EXPECT_EQ(KelSATD16x16Blk(&blk.a[0][0], 16, &blk.b[0][0], 16), c.expected) << c.delta;
        // Exchanging the blocks negates each difference. The result must not change, which also
        // pins the division of negative DCs: -5 / 4 has to give -1, not -2.
        EXPECT_EQ(KelSATD16x16Blk(&blk.b[0][0], 16, &blk.a[0][0], 16), c.expected) << c.delta;
    }
    // Extremes: every sub-block DC is 4080, each M entry 1020, E[0][0] 16320.
    Blocks ext(255, 0);
    // The difference is flat, so there is no AC part and the result is just half of 16320.
    EXPECT_EQ(KelSATD16x16Blk(&ext.a[0][0], 16, &ext.b[0][0], 16), 8160u);
}

TEST(KelBlockKernelsTest, SmallFunctionsAndValueCases) {
    // Add clips; diff with residual.
    KelUint8 pred[4][4], dst[4][4];
    KelInt16 res[4][4];
    memset(pred, 250, sizeof pred);
    for (auto &row : res)
        for (auto &v : row) v = 10;
    // One sample is set up for the lower limit, 5 - 10 = -5, while the others test the upper one
    // with 250 + 10 = 260.
    pred[1][1] = 5;
    res[1][1] = -10;
    KelAdd4x4_C_(&pred[0][0], 4, &res[0][0], 4, &dst[0][0], 4);
    EXPECT_EQ(dst[0][0], 255);
    EXPECT_EQ(dst[1][1], 0);
    KelUint8 src[4][4];
    memset(src, 10, sizeof src);
    memset(pred, 20, sizeof pred);
    for (auto &row : res)
        for (auto &v : row) v = 5;
    KelInt16 out[4][4];
    KelDiff4x4Uint8WithUint8Int16_C_(&src[0][0], 4, &pred[0][0], 4, &res[0][0], 4, &out[0][0], 4);
    // Prediction and residual are both subtracted: 10 - 20 - 5.
    EXPECT_EQ(out[2][3], -15);

    // Sum with 16-bit wrap.
    KelInt16 v[16];
    std::fill(std::begin(v), std::end(v), 4096);
    // 16 * 4096 is 65536, which is 0 in 16 bits; the sum wraps and does not saturate.
    EXPECT_EQ(KelSum4x4Int16(v, 4), 0);
    std::fill(std::begin(v), std::end(v), -1);
    EXPECT_EQ(KelSum4x4Int16(v, 4), -16);
    KelInt16 a2[4] = {32767, 1, -5, 0}, b2[4] = {1, 1, -5, 0}, s2[4];
    KelAdd2x2Int16(a2, b2, s2);
    // 32767 + 1 wraps to the most negative value, so this add does not saturate either.
    EXPECT_EQ(s2[0], -32768);
    EXPECT_EQ(s2[2], -10);

    EXPECT_EQ(KelMedian(3, 1, 2), 2);
    EXPECT_EQ(KelMedian(2, 2, 5), 2);
    EXPECT_EQ(KelMedian(-7, 0, -3), -3);
    // With crossed limits the lower one wins: 7 is above 5, yet the result is 10.
    EXPECT_EQ(KelClip3(10, 5, 7), 10);
    EXPECT_EQ(KelClip3(0, 255, 300), 255);
    EXPECT_EQ(KelByteClip(-320), 0);
    EXPECT_EQ(KelByteClip(575), 255);
    EXPECT_EQ(KelByteClip(128), 128);
    // The tables are indexed by value + 256, so entry 0 stands for -256 and entry 1023 for 767.
    // Dropping the bias would read the wrong entry for each value.
    EXPECT_EQ(KelTblClipUI8[0], 0);
    EXPECT_EQ(KelTblClipUI8[256 + 767], 255);
    EXPECT_EQ(KelTblClipUI8[256 + 17], 17);
    // At -256 the table holds 0, not 256; from -255 on it gives the true size, as the next lines
    // check.
    EXPECT_EQ(KelTblAbsUI8[0], 0);
    EXPECT_EQ(KelTblAbsUI8[256 - 255], 255);
    EXPECT_EQ(KelTblAbsUI8[256 + 9], 9);

    // Gain-and-offset mapping.
    struct MapCase {
        KelUint8 low, high, offset, gain, in, out;
    };
    // The expected outputs follow in * gain / 128, rounded down, plus offset, then clipped to
    // low..high. 200 * 64 / 128 + 16 = 116; 255 gives 127 + 16 = 143; 3 * 255 / 128 = 5 plus 255
    // is cut to 255. In the last case low exceeds high and low wins, giving 200.
    for (const MapCase &m : {MapCase{0, 255, 0, 128, 77, 77}, MapCase{16, 235, 16, 64, 200, 116},
                             MapCase{16, 235, 16, 64, 255, 143}, MapCase{0, 255, 255, 255, 3, 255},
                             MapCase{200, 100, 0, 128, 50, 200}}) {
        KelUint8 s[16][16], d[16][16];
        memset(s, m.in, sizeof s);
        KelAdjustDynamicRange16x16_C_(&s[0][0], 16, &d[0][0], 16, m.low, m.high, m.offset, m.gain);
        EXPECT_EQ(d[7][7], m.out);
    }
    KelUint8 s[16][16], r[16][16], d[16][16];
    memset(s, 90, sizeof s);
    memset(r, 40, sizeof r);
    KelAdjustDynamicRange16x16_C_(&s[0][0], 16, &d[0][0], 16, 0, 255, 50, 0);
    EXPECT_EQ(d[3][3], 90);  // gain 0 copies
    // Gain 0 is no copy in this function: the destination becomes the offset, 50. Against the
    // reference at 40 that is 10 per sample, and 256 * 10 = 2560.
    EXPECT_EQ(KelAbsDiffSumWithDynamicRange16x16_C_(&s[0][0], 16, &r[0][0], 16, &d[0][0], 16, 0, 255, 50, 0), 2560u);
    EXPECT_EQ(d[3][3], 50);
}

TEST(KelBlockKernelsTest, BufferCopies) {
    const uint32_t seed = Seed(1613);
    std::mt19937 rng(seed);
    // The pairs are width and height. They include each size that has its own copy kernel, sizes
    // that have none such as 3x5 and 12x8, and a height of 0.
    for (auto [w, h] : {std::pair{3u, 5u}, std::pair{16u, 16u}, std::pair{16u, 8u}, std::pair{8u, 16u},
                        std::pair{8u, 8u}, std::pair{8u, 4u}, std::pair{4u, 8u}, std::pair{4u, 4u},
                        std::pair{5u, 4u}, std::pair{12u, 8u}, std::pair{4u, 16u}, std::pair{7u, 0u}}) {
        Region<KelUint8> s = RandomPixels<KelUint8>(rng, w, h);
        Region<KelUint8> d1 = Random<KelUint8>(rng, w, h, 0, 255), d2 = Clone(d1), d0 = Clone(d1);
        KelBufferCopyByteWithRoi_(s.start, s.pitch, d1.start, d1.pitch, w, h);
        KelBufferCopyByte_(s.start, s.pitch, d2.start, d2.pitch, w, h);
        ASSERT_EQ(d1.mem, d2.mem) << w << "x" << h;
        ASSERT_TRUE(d1.GuardsIntact());
        // With no rows the destination must keep all its bytes, so the full memory is compared
        // with the untouched clone.
        if (h == 0) {
            EXPECT_EQ(d1.mem, d0.mem);
        }
        // Rows are compared through RowPtr since source and destination may have different pitches
        // and directions. Checking d1 is enough, as d2 was found equal to it.
        for (size_t y = 0; y < h; ++y) ASSERT_EQ(memcmp(d1.RowPtr(y), s.RowPtr(y), w), 0);
        Region<KelInt16> ss = Random<KelInt16>(rng, w, h, -32768, 32767);
        Region<KelInt16> sd = Random<KelInt16>(rng, w, h, 0, 0);
        KelBufferCopyShort_(ss.start, ss.pitch, sd.start, sd.pitch, w, h);
        // The copy takes its width in samples while memcmp counts bytes, hence w * 2 for 16-bit
        // data.
        for (size_t y = 0; y < h; ++y) ASSERT_EQ(memcmp(sd.RowPtr(y), ss.RowPtr(y), w * 2), 0);
    }
}

}  // namespace
