// The decoder's pixel kernels: every variant against known values, the SSE2
// forms against the portable ones on random pictures of odd and even sizes
// and on random residual blocks, and the pure selection.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecKernels.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Pairs the two kernels that come in three forms, so one loop can run the same checks on each. The
// name only labels a failure. Residual add is not in this table; its test lists its own C and SSE2
// forms.
struct Variant {
    const char *name;
    KelTemporalAverageFn average;
    KelMemSetResFn clear;
};
constexpr Variant kVariants[] = {
    {"C", KelYuv420ImageTemporalAverageTwoImages_C_, KelMemSetResYCbCr_C_},
    {"SSE2", KelYuv420ImageTemporalAverageTwoImages_SSE2_, KelMemSetResYCbCr_SSE2_},
    {"AUTO", KelYuv420ImageTemporalAverageTwoImages_AUTO_, KelMemSetResYCbCr_AUTO_},
};

// Three pictures of one size on one allocator, all filled with random samples. The averaging test
// reads pictures 0 and 1 and lets the kernel overwrite picture 2.
class Pictures {
public:
    Pictures(KelUint32 w, KelUint32 h, std::mt19937 &rng) {
        // The allocator has to be constructed first, because each picture is handed a pointer to
        // it.
        KelMallocAllocatorConstruct(&heap_);
        for (KelYuv420Image &img : img_) {
            KelYuv420ImageConstruct(&img, w, h, &heap_, &heap_);
            for (int c = 0; c < 3; ++c) {
                KelUint8 *p = c == 0 ? KelYuv420ImageGetStartPixelY(&img) : c == 1 ? KelYuv420ImageGetStartPixelU(&img)
                                                                                     : KelYuv420ImageGetStartPixelV(&img);
                // V is walked with the pitch of U, so this relies on both chroma planes having the
                // same pitch. Samples() does likewise.
                const KelInt32 pitch = c == 0 ? KelYuv420ImageGetPitchY(&img) : KelYuv420ImageGetPitchU(&img);
                // Chroma sizes round up, so an odd luma column or row still has its chroma sample:
                // 17x9 luma gives 9x5 chroma, and 1x1 gives 1x1.
                const KelUint32 pw = c ? (w + 1) / 2 : w, ph = c ? (h + 1) / 2 : h;
                for (KelUint32 r = 0; r < ph; ++r)
                    for (KelUint32 x = 0; x < pw; ++x) p[r * pitch + x] = static_cast<KelUint8>(rng());
            }
        }
    }
    ~Pictures() {
        // The pictures go before the allocator they were constructed with.
        for (KelYuv420Image &img : img_) KelYuv420ImageDestruct(&img);
        KelMallocAllocatorDestruct(&heap_);
    }
    KelYuv420Image *operator[](int i) { return &img_[i]; }
    // The planes as rows, chroma with its odd last column and row.
    static std::vector<KelUint8> Samples(KelYuv420Image *img) {
        std::vector<KelUint8> out;
        const KelUint32 w = KelYuv420ImageGetWidth(img), h = KelYuv420ImageGetHeight(img);
        for (int c = 0; c < 3; ++c) {
            const KelUint8 *p = c == 0 ? KelYuv420ImageGetStartPixelY(img) : c == 1 ? KelYuv420ImageGetStartPixelU(img)
                                                                                   : KelYuv420ImageGetStartPixelV(img);
            const KelInt32 pitch = c == 0 ? KelYuv420ImageGetPitchY(img) : KelYuv420ImageGetPitchU(img);
            const KelUint32 pw = c ? (w + 1) / 2 : w, ph = c ? (h + 1) / 2 : h;
            // Copies only the visible width of each row, so padding between width and pitch never
            // enters a comparison. A 17x9 picture yields 153 + 45 + 45 = 243 bytes.
            for (KelUint32 r = 0; r < ph; ++r) out.insert(out.end(), p + r * pitch, p + r * pitch + pw);
        }
        return out;
    }

private:
    KelAllocator heap_;
    KelYuv420Image img_[3];
};

TEST(KelH264DecKernels, TemporalAverageRoundsUpOverEverySampleOfEveryVariant) {
    const unsigned seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    // The sizes sit around the 16-byte SSE2 register: 1 is far below it, 17 and 33 leave one
    // sample over, and 64 divides evenly in luma and in its 32-wide chroma.
    for (const auto &[w, h] : {std::pair{1u, 1u}, {17u, 9u}, {33u, 35u}, {64u, 16u}, {321u, 181u}}) {
        Pictures pics(w, h, rng);
        // Both inputs are copied out before any kernel runs, so the expected values cannot depend
        // on one.
        const std::vector<KelUint8> a = Pictures::Samples(pics[0]), b = Pictures::Samples(pics[1]);
        std::vector<KelUint8> expected(a.size());
        // The sum is formed in int, so it cannot wrap: 255 and 255 give 511 / 2 = 255, while 1 and
        // 2 give 4 / 2 = 2, the half rounded up.
        for (size_t i = 0; i < a.size(); ++i) expected[i] = static_cast<KelUint8>((a[i] + b[i] + 1) / 2);
        for (const Variant &v : kVariants) {
            SCOPED_TRACE(testing::Message() << v.name << " " << w << "x" << h);
            v.average(pics[0], pics[1], pics[2]);
            EXPECT_EQ(Pictures::Samples(pics[2]), expected);
        }
    }
}

TEST(KelH264DecKernels, ResidualClearTouchesOneMacroblockOnly) {
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        std::vector<KelInt16> y(40 * 20, 7), cb(24 * 10, 7), cr(24 * 10, 7);
        // Starting at row 1, column 1 leaves a border of 7s on every side to reveal stray writes.
        // It also puts luma 41 elements, or 82 bytes, into its buffer, which is not a multiple of
        // 16. The strides 40 and 24 count elements, not bytes.
        v.clear(y.data() + 40 + 1, cb.data() + 24 + 1, cr.data() + 24 + 1, 40, 24);
        for (int r = 0; r < 20; ++r)
            for (int x = 0; x < 40; ++x)
                EXPECT_EQ(y[r * 40 + x], (r >= 1 && r < 17 && x >= 1 && x < 17) ? 0 : 7) << r << "," << x;
        for (const auto *p : {&cb, &cr})
            for (int r = 0; r < 10; ++r)
                for (int x = 0; x < 24; ++x)
                    EXPECT_EQ((*p)[r * 24 + x], (r >= 1 && r < 9 && x >= 1 && x < 9) ? 0 : 7) << r << "," << x;
    }
}

TEST(KelH264DecKernels, ResidualAddClipsEverySumAndTouchesOnlyItsBlock) {
    // Known sums at the clipping limits, the residual's extremes included.
    struct Case {
        KelUint8 sample;
        KelInt16 residual;
        KelUint8 expected;
    };
    // Sums just past a limit, exactly on it and far beyond it. 255 + 32767 = 33022 does not fit in
    // 16 bits, so an addition that wrapped there would turn negative and clip to 0 instead of 255.
    constexpr Case kCases[] = {{250, 10, 255}, {3, -10, 0}, {255, 32767, 255}, {0, -32768, 0},
                               {128, -128, 0}, {100, 27, 127}, {255, 0, 255}, {0, 255, 255}};
    const unsigned seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    for (const KelInt32 n : {4, 8, 16}) {
        // The odd pitch shifts the alignment from row to row. The block starts at row 1, column 2,
        // leaving two samples to its left, three to its right and a row above and below.
        const KelInt32 pitch = n + 5;
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<KelUint8> samples(static_cast<size_t>(pitch * (n + 2)));
            for (KelUint8 &v : samples) v = static_cast<KelUint8>(rng());
            std::vector<KelInt16> res(static_cast<size_t>(n * n));
            // Starting from a full copy means that samples outside the block are expected to stay
            // as they were.
            std::vector<KelUint8> expected = samples;
            for (size_t i = 0; i < res.size(); ++i) {
                // Maps residual i, packed n to a row, to its sample. For n = 4 and pitch 9, i = 5
                // is row 1, column 1 of the block: 9 * 2 + 2 + 1 = 21.
                const size_t at = static_cast<size_t>(pitch * (1 + static_cast<KelInt32>(i) / n) + 2 +
                                                      static_cast<KelInt32>(i) % n);
                // The trial number indexes kCases, so this bound must match the number of entries
                // there.
                if (trial < 8) {  // every position of the block takes the same known case
                    const Case &k = kCases[trial];
                    samples[at] = k.sample;
                    res[i] = k.residual;
                    expected[at] = k.expected;
                    continue;
                }
                // Mostly small residuals, some anywhere in 16 bits.
                res[i] = static_cast<KelInt16>(rng() % 4 == 0 ? static_cast<KelInt32>(rng() % 65536) - 32768
                                                              : static_cast<KelInt32>(rng() % 601) - 300);
                const KelInt32 sum = samples[at] + res[i];
                expected[at] = static_cast<KelUint8>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
            }
            using Form = std::pair<const char *, KelAddResidualFn>;
            for (const auto &[name, add] : {Form{"C", KelAddResidual_C_}, Form{"SSE2", KelAddResidual_SSE2_}}) {
                // The kernel adds in place, so each form gets a fresh copy of the samples.
                std::vector<KelUint8> out = samples;
                add(out.data() + pitch + 2, pitch, res.data(), n);
                ASSERT_EQ(out, expected) << name << " " << n << "x" << n << ", trial " << trial;
            }
        }
    }
}

// The feature word is passed in directly, so both choices are checked whatever the CPU reports.
// Only function addresses are compared; no kernel runs here.
TEST(KelH264DecKernels, SelectionFollowsTheFeatureWord) {
    EXPECT_EQ(KelH264DecKernelsFromFeatures(0).temporalAverage, &KelYuv420ImageTemporalAverageTwoImages_C_);
    EXPECT_EQ(KelH264DecKernelsFromFeatures(0).memSetRes, &KelMemSetResYCbCr_C_);
    EXPECT_EQ(KelH264DecKernelsFromFeatures(KEL_CPU_FEATURE_SSE2).temporalAverage,
              &KelYuv420ImageTemporalAverageTwoImages_SSE2_);
    EXPECT_EQ(KelH264DecKernelsFromFeatures(KEL_CPU_FEATURE_SSE2).memSetRes, &KelMemSetResYCbCr_SSE2_);
    EXPECT_EQ(KelH264DecKernelsFromFeatures(0).addResidual, &KelAddResidual_C_);
    EXPECT_EQ(KelH264DecKernelsFromFeatures(KEL_CPU_FEATURE_SSE2).addResidual, &KelAddResidual_SSE2_);
}

}  // namespace
