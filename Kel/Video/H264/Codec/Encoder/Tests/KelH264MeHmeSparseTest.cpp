// The pre-search's block search: every form the processor runs against the
// portable one.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeHmeSparse.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

KelMv Mv(KelInt32 x, KelInt32 y) { return {static_cast<KelInt16>(x), static_cast<KelInt16>(y)}; }

// Pictures of few sample values (many equal costs, so the order of ties
// counts), neighbours present or not, near the limits or beyond them,
// ranges whose windows have fewer than nine, nine to sixteen and more
// than sixteen columns, both level shifts, and starts cheap or not.
TEST(KelH264MeHmeSparse, FormsSearchAsThePortableOne) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelMEHmeSearchBlkFn> forms;
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back(KelMEHmeSearchBlk_AVX2_);
    EXPECT_EQ(KelMEHmeSearchBlkFor_(0), KelMEHmeSearchBlk_C_);
    constexpr KelInt32 kPitch = 160, kRows = 160, kAt = 64, kLimit = 24, kSpan = 80;
    std::vector<KelUint8> a(kPitch * kRows), b(kPitch * kRows);
    for (int round = 0; round < 600; ++round) {
        const unsigned levels = 2 + rng() % 3;
        for (KelUint8 &v : a) v = static_cast<KelUint8>(60 * (rng() % levels));
        for (KelUint8 &v : b) v = static_cast<KelUint8>(60 * (rng() % levels));
        const KelUint32 lambda = 1 + rng() % 300;
        std::vector<KelUint32> table(2 * kSpan + 1);
        for (KelInt32 d = -kSpan; d <= kSpan; ++d) {
            const KelUint32 m = static_cast<KelUint32>(d < 0 ? -d : d) * 16;
            const KelUint32 bits = 1 + 2 * static_cast<KelUint32>(32 - __builtin_clz(m | 1));
            table[static_cast<size_t>(d + kSpan)] = lambda * bits;
        }
        KelMEHmeBlkSearch job{};
        job.org = a.data() + kAt * kPitch + kAt;
        job.blk = b.data() + kAt * kPitch + kAt;
        job.pi = job.pr = kPitch;
        for (int i = 0; i < 3; ++i)
            job.from[i] = Mv(static_cast<KelInt32>(rng() % 61) - 30, static_cast<KelInt32>(rng() % 61) - 30);
        if (rng() % 4 == 0) job.from[rng() % 3] = Mv(0, 0);
        if (rng() % 4 == 0) job.from[rng() % 3] = job.from[rng() % 3];
        job.from[3] = Mv(0, 0);
        job.has = rng() % 8;
        job.minX = -static_cast<KelInt32>(rng() % (kLimit + 1));
        job.maxX = static_cast<KelInt32>(rng() % (kLimit + 1));
        job.minY = -static_cast<KelInt32>(rng() % (kLimit + 1));
        job.maxY = static_cast<KelInt32>(rng() % (kLimit + 1));
        static constexpr KelInt32 kRanges[] = {2, 3, 4, 5, 7, 8, 9};
        job.rangeX = kRanges[rng() % 7];
        job.rangeY = kRanges[rng() % 7];
        job.lambda = lambda;
        job.shift = rng() % 2 ? 4 : 2;
        job.startLimit = rng() % 3000;
        job.cost = table.data() + kSpan;
        job.windowKernel = rng() % 8 != 0;
        job.narrow = rng() % 8 != 0;
        const KelMv want = KelMEHmeSearchBlk_C_(&job);
        for (const KelMEHmeSearchBlkFn f : forms) {
            const KelMv got = f(&job);
            ASSERT_TRUE(got.x == want.x && got.y == want.y)
                << "round " << round << ": " << got.x << "," << got.y << " against " << want.x << "," << want.y;
        }
    }
}

}  // namespace
