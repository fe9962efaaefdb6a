// The SSE2 coefficient checks against their portable twins on seeded random
// input: sparse and dense blocks, the whole 16-bit range (including -32768),
// odd strides and unaligned starts, guard values after the data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

// Picks one of six equally likely cases: a value from the whole range, -32768, one of -1, 0 and 1,
// and three times plain zero. -32768 has its own case because its negation does not fit in 16 bits
// and a uniform draw would give it only once in 65536.
KelInt16 RandomLevel(std::mt19937 &rng) {
    switch (rng() % 6) {
        case 0: return static_cast<KelInt16>(static_cast<int>(rng() % 65536) - 32768);
        case 1: return -32768;
        case 2: return static_cast<KelInt16>(static_cast<int>(rng() % 3) - 1);
        default: return 0;
    }
}

TEST(KelH264CoefSse2, ZeroBlockFlagsMatchPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 3000; ++trial) {
        // An offset of 0 to 4 values moves the start by up to 8 bytes, so loads can't count on
        // 16-byte alignment.
        const int stride = 16 + static_cast<int>(rng() % 7), off = static_cast<int>(rng() % 5);
        std::vector<KelInt16> coefs(static_cast<size_t>(16 * stride + off + 8), 0);
        // A density of 1 draws a level for each coefficient; 40 does so for about one in 40.
        const int density = static_cast<int>(rng() % 40) + 1;
        for (auto &c : coefs) c = rng() % density == 0 ? RandomLevel(rng) : 0;
        // Sixteen flags and a guard byte, all compared below.
        KelUint8 a[17], b[17];
        a[16] = b[16] = 0xA5;
        KelCheckZeroBlksInAnMbInt16_C_(coefs.data() + off, stride, a);
        KelCheckZeroBlksInAnMbInt16_SSE2_(coefs.data() + off, stride, b);
        ASSERT_EQ(std::vector<KelUint8>(a, a + 17), std::vector<KelUint8>(b, b + 17)) << "trial " << trial;
    }
}

TEST(KelH264CoefSse2, ChromaLoneLevelsMatchPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 20000; ++trial) {
        // Entry 0 lies before the pointer handed over, so a stray write there shows too.
        std::vector<KelInt16> a(11);
        for (auto &v : a) v = RandomLevel(rng);
        std::vector<KelInt16> b = a;
        KelUint8 flagA = static_cast<KelUint8>(rng() % 3), flagB = flagA;
        KelZeroCoefChroma_C_(a.data() + 1, &flagA);
        KelZeroCoefChroma_SSE2_(b.data() + 1, &flagB);
        ASSERT_EQ(a, b) << "trial " << trial;
        ASSERT_EQ(flagA, flagB) << "trial " << trial;
    }
}

}  // namespace
