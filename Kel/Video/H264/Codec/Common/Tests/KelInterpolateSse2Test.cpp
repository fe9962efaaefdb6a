// The SSE2 and AVX2 interpolation kernels against their portable twins on
// seeded random planes: every fraction pair, block widths 0..16 (luma 0..33)
// and heights 1..16, unaligned starts, guard bytes around the destination;
// the source buffer ends where the portable variant's reads end, so ASan
// catches a wider read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Platform/KelPlatformCpuFeatures.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

// Each processor form of the chroma kernel (AVX2 where the processor has
// it): every fraction pair with each form, widths 0..16 (groups of 8, 4 and 2
// and an odd rest), odd and even heights.
TEST(KelInterpolateSse2, ChromaMatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    struct Form {
        const char *name;
        void (*fn)(const KelUint8 *, KelInt32, KelUint8 *, KelInt32, KelInt32, KelInt32, KelInt32, KelInt32);
    };
    std::vector<Form> forms = {{"SSE2", KelInterpolateChroma_SSE2_}};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back({"AVX2", KelInterpolateChroma_AVX2_});
    const int trials = 3000 * static_cast<int>(forms.size());
    for (int trial = 0; trial < trials; ++trial) {
        const Form &form = forms[static_cast<size_t>(trial) % forms.size()];
        const int position = trial / static_cast<int>(forms.size());
        const int xFrac = position % 8, yFrac = (position / 8) % 8;
        const int width = static_cast<int>(rng() % 17), height = 1 + static_cast<int>(rng() % 16);
        const int srcPitch = width + 1 + static_cast<int>(rng() % 5);
        // Exactly height + 1 rows of srcPitch, the last row only width + 1 long.
        std::vector<KelUint8> src(static_cast<size_t>(height * srcPitch + width + 1));
        for (auto &v : src) v = rng() % 4 == 0 ? static_cast<KelUint8>(rng() % 2 ? 255 : 0) : static_cast<KelUint8>(rng());
        const int dstPitch = width + static_cast<int>(rng() % 5), off = static_cast<int>(rng() % 7);
        std::vector<KelUint8> a(static_cast<size_t>(off + height * dstPitch + 8), 0xC3), b = a;
        KelInterpolateChroma_C_(src.data(), srcPitch, a.data() + off, dstPitch, xFrac, yFrac, width, height);
        form.fn(src.data(), srcPitch, b.data() + off, dstPitch, xFrac, yFrac, width, height);
        ASSERT_EQ(a, b) << form.name << " trial " << trial << " fractions " << xFrac << "/" << yFrac << " size "
                        << width << "x" << height;
    }
}

// The chroma forms on flat planes of 0 and of 255 (the largest weighted
// sums) and on a plane of 0/255 stripes, at the block sizes the coding uses.
TEST(KelInterpolateSse2, ChromaExtremesMatchPortable) {
    std::vector<void (*)(const KelUint8 *, KelInt32, KelUint8 *, KelInt32, KelInt32, KelInt32, KelInt32, KelInt32)>
        forms = {KelInterpolateChroma_SSE2_};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back(KelInterpolateChroma_AVX2_);
    const int pitch = 24;
    for (int fill = 0; fill < 4; ++fill) {
        std::vector<KelUint8> src(static_cast<size_t>(17 * pitch));
        for (size_t i = 0; i < src.size(); ++i) {
            const size_t x = i % pitch, y = i / pitch;
            src[i] = fill == 0 ? 0 : fill == 1 ? 255 : fill == 2 ? ((x + y) & 1 ? 255 : 0) : (y & 1 ? 255 : 0);
        }
        for (int size = 0; size < 5; ++size) {
            static const int kSizes[5][2] = {{2, 2}, {4, 4}, {8, 8}, {16, 16}, {8, 4}};
            const int width = kSizes[size][0], height = kSizes[size][1];
            for (int xFrac = 0; xFrac < 8; ++xFrac)
                for (int yFrac = 0; yFrac < 8; ++yFrac) {
                    std::vector<KelUint8> want(16 * 16, 0x5A);
                    KelInterpolateChroma_C_(src.data(), pitch, want.data(), 16, xFrac, yFrac, width, height);
                    for (auto fn : forms) {
                        std::vector<KelUint8> got(16 * 16, 0x5A);
                        fn(src.data(), pitch, got.data(), 16, xFrac, yFrac, width, height);
                        ASSERT_EQ(want, got) << "fill " << fill << " size " << width << "x" << height
                                             << " fractions " << xFrac << "/" << yFrac;
                    }
                }
        }
    }
}

// Each processor form of the luma kernel (AVX2 where the processor has it)
// over widths up to 33: several 16-column groups and every narrower rest.
TEST(KelInterpolateSse2, LumaMatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    struct Form {
        const char *name;
        void (*fn)(const KelUint8 *, KelInt32, KelUint8 *, KelInt32, KelInt32, KelInt32, KelInt32, KelInt32);
    };
    std::vector<Form> forms = {{"SSE2", KelInterpolateLuma_SSE2_}};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back({"AVX2", KelInterpolateLuma_AVX2_});
    const int trials = 3000 * static_cast<int>(forms.size());
    for (int trial = 0; trial < trials; ++trial) {
        const Form &form = forms[static_cast<size_t>(trial) % forms.size()];
        const int position = trial / static_cast<int>(forms.size());
        const int dx = position % 4, dy = (position / 4) % 4;
        const int width = static_cast<int>(rng() % 34), height = 1 + static_cast<int>(rng() % 16);
        const int srcPitch = width + 5 + static_cast<int>(rng() % 5);
        // Rows -2 .. height + 2 of columns -2 .. width + 2; the buffer starts at
        // (-2, -2) and ends after (width + 2, height + 2).
        std::vector<KelUint8> src(static_cast<size_t>((height + 4) * srcPitch + width + 5));
        for (auto &v : src) v = rng() % 4 == 0 ? static_cast<KelUint8>(rng() % 2 ? 255 : 0) : static_cast<KelUint8>(rng());
        const KelUint8 *origin = src.data() + 2 * srcPitch + 2;
        const int dstPitch = width + static_cast<int>(rng() % 5), off = static_cast<int>(rng() % 7);
        std::vector<KelUint8> a(static_cast<size_t>(off + height * dstPitch + 8), 0xC3), b = a;
        KelInterpolateLuma_C_(origin, srcPitch, a.data() + off, dstPitch, dx, dy, width, height);
        form.fn(origin, srcPitch, b.data() + off, dstPitch, dx, dy, width, height);
        ASSERT_EQ(a, b) << form.name << " trial " << trial << " position " << dx << "/" << dy << " size " << width
                        << "x" << height;
    }
}

}  // namespace
