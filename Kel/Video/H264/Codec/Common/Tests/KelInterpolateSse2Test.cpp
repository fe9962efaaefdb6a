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

TEST(KelInterpolateSse2, ChromaMatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 3000; ++trial) {
        const int xFrac = trial % 8, yFrac = (trial / 8) % 8;
        const int width = static_cast<int>(rng() % 17), height = 1 + static_cast<int>(rng() % 16);
        const int srcPitch = width + 1 + static_cast<int>(rng() % 5);
        // Exactly height + 1 rows of srcPitch, the last row only width + 1 long.
        std::vector<KelUint8> src(static_cast<size_t>(height * srcPitch + width + 1));
        for (auto &v : src) v = rng() % 4 == 0 ? static_cast<KelUint8>(rng() % 2 ? 255 : 0) : static_cast<KelUint8>(rng());
        const int dstPitch = width + static_cast<int>(rng() % 5), off = static_cast<int>(rng() % 7);
        std::vector<KelUint8> a(static_cast<size_t>(off + height * dstPitch + 8), 0xC3), b = a;
        KelInterpolateChroma_C_(src.data(), srcPitch, a.data() + off, dstPitch, xFrac, yFrac, width, height);
        KelInterpolateChroma_SSE2_(src.data(), srcPitch, b.data() + off, dstPitch, xFrac, yFrac, width, height);
        ASSERT_EQ(a, b) << "trial " << trial << " fractions " << xFrac << "/" << yFrac << " size " << width << "x"
                        << height;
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
