// The SSE2 and AVX2 half-sample planes against the portable twin on seeded
// random planes: widths from 1 to 300 and the tiles' 128 (groups of
// thirty-two, sixteen and eight, last groups overlapping the one before,
// remainders), one to twenty rows, up to forty in some of the tiles' width
// (bands of sixteen and eight and the rows past them),
// unaligned starts, extreme samples, guard bytes around every destination
// row. Columns whose vertical sums sit at their limits (-2550, 10710) put
// the centre plane's intermediate sums at theirs. Each set of planes a call
// can make alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Platform/KelPlatformCpuFeatures.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

using Form = decltype(&KelImageCreateHalfPelImages_C_);

void ExpectPortablePlanes(Form form) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    constexpr int kBorder = 8;
    for (int trial = 0; trial < 600; ++trial) {
        const int width = trial % 8 == 0 ? 128 : 1 + static_cast<int>(rng() % (trial % 2 ? 300 : 80));
        // Up to 20 rows: whole bands of eight and the rows past them; up to
        // 40 in half the calls of the tiles' width, which go by bands of
        // sixteen rows, then one of eight.
        const int rows = 1 + static_cast<int>(rng() % (trial % 16 == 8 ? 40 : trial % 4 < 2 ? 6 : 20));
        const int pitch = width + 2 * kBorder + static_cast<int>(rng() % 9);
        const int off = kBorder * pitch + kBorder + static_cast<int>(rng() % 3);
        const size_t size = static_cast<size_t>((rows + 2 * kBorder) * pitch);
        std::vector<KelUint8> src(size);
        const int kind = static_cast<int>(rng() % 4);
        for (auto &v : src) v = kind == 0 ? static_cast<KelUint8>(rng()) : (rng() % 2 ? 255 : 0);
        if (kind == 3) {
            // Each column of the first row's six-tap window at the highest
            // or the lowest vertical sum.
            constexpr KelUint8 kHigh[6] = {255, 0, 255, 255, 0, 255};
            for (int x = -3; x < width + 3; ++x) {
                const bool high = rng() % 2;
                for (int k = 0; k < 6; ++k)
                    src[static_cast<size_t>(off + (k - 2) * pitch + x)] = high ? kHigh[k] : 255 - kHigh[k];
            }
        }
        std::vector<KelUint8> planes[2][3];
        for (auto &set : planes)
            for (auto &p : set) p.assign(size, 0x5A);
        const auto scratchSize = static_cast<size_t>(2 * width + 32);
        std::vector<KelInt16> scratch[2] = {std::vector<KelInt16>(scratchSize, 0), std::vector<KelInt16>(scratchSize, 0)};
        KelImageCreateHalfPelImages_C_(src.data() + off, planes[0][0].data() + off, planes[0][1].data() + off,
                                       planes[0][2].data() + off, pitch, static_cast<KelUint32>(width),
                                       static_cast<KelUint32>(rows), scratch[0].data());
        // All three planes, the horizontal and vertical ones, the centre one:
        // each made as the three together make it, the others not touched.
        const int set = trial % 3;
        const bool made[3] = {set != 2, set != 2, set != 1};
        KelUint8 *dst[3];
        for (int k = 0; k < 3; ++k) dst[k] = made[k] ? planes[1][k].data() + off : nullptr;
        form(src.data() + off, dst[0], dst[1], dst[2], pitch, static_cast<KelUint32>(width),
             static_cast<KelUint32>(rows), scratch[1].data());
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(made[k] ? planes[0][k] : std::vector<KelUint8>(size, 0x5A), planes[1][k])
                << "plane " << k << ", set " << set << ", trial " << trial;
    }
}

TEST(KelImageSse2, HalfSamplePlanesMatchPortable) {
    struct Variant {
        const char *name;
        Form form;
        bool runs;  // the processor has the instructions
    };
    const Variant variants[] = {
        {"portable", KelImageCreateHalfPelImages_C_, true},  // its sets of planes against all three
        {"SSE2", KelImageCreateHalfPelImages_SSE2_, true},
        {"AVX2", KelImageCreateHalfPelImages_AVX2_, (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) != 0},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        if (v.runs) ExpectPortablePlanes(v.form);
    }
}

}  // namespace
