// The SSE2 luma and SSE chroma weighting against their portable twins on seeded random blocks:
// every denominator, weights and offsets in the standard's range and across
// the whole 16-bit range, odd pitches, unaligned starts, guard bytes around
// the block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

// Each trial weights the same 8x8 block in place with both versions, on identical buffers, then
// compares the buffers whole, so a byte changed beside or between the rows fails like a wrong
// sample does.
TEST(KelWeightedPredSse2, LumaMatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 4000; ++trial) {
        KelPredWeightTable t{};
        const int r = static_cast<int>(rng() % kelWpMaxRefs);
        // Every fifth trial adds 8, which sets bit 3 and keeps the low three bits as drawn: 13 has
        // the low bits of 5, and both versions have to agree on it.
        t.lumaLog2WeightDenom = static_cast<KelUint16>(rng() % 8 + (trial % 5 == 0 ? 8 : 0));  // high bits ignored
        // Every fourth trial draws from -32768 to 32767, where products and sums can outgrow 16
        // bits; the others stay within -128 to 127.
        const bool wide = trial % 4 == 0;
        t.lumaWeight[r] = static_cast<KelInt16>(wide ? static_cast<int>(rng() % 65536) - 32768
                                                     : static_cast<int>(rng() % 256) - 128);
        t.lumaOffset[r] = static_cast<KelInt16>(wide ? static_cast<int>(rng() % 65536) - 32768
                                                     : static_cast<int>(rng() % 256) - 128);
        const int pitch = 8 + static_cast<int>(rng() % 9), start = 16 + static_cast<int>(rng() % 15);
        // The block's last byte is at start + 7 * pitch + 7, so pitch + 8 guard bytes follow it,
        // at least 16, and at least 16 precede it.
        std::vector<KelUint8> a(static_cast<size_t>(start + 8 * pitch + 16));
        for (auto &s : a) s = static_cast<KelUint8>(rng());
        std::vector<KelUint8> b = a;
        KelWpGetLumaPred_C_(&t, r, a.data() + start, pitch);
        KelWpGetLumaPred_SSE2_(&t, r, b.data() + start, pitch);
        ASSERT_EQ(a, b) << "trial " << trial << " weight " << t.lumaWeight[r] << " offset " << t.lumaOffset[r]
                        << " logWD " << t.lumaLog2WeightDenom;
    }
}

TEST(KelWeightedPredSse2, ChromaSseMatchesPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 4000; ++trial) {
        KelPredWeightTable t{};
        const int r = static_cast<int>(rng() % kelWpMaxRefs);
        t.chromaLog2WeightDenom = static_cast<KelUint16>(rng() % 8 + (trial % 5 == 0 ? 8 : 0));
        const bool wide = trial % 4 == 0;
        // Cb and Cr draw separate weights and offsets, so that values swapped between the planes
        // change the result.
        for (int c = 0; c < 2; ++c) {
            t.chromaWeight[r][c] = static_cast<KelInt16>(wide ? static_cast<int>(rng() % 65536) - 32768
                                                              : static_cast<int>(rng() % 256) - 128);
            t.chromaOffset[r][c] = static_cast<KelInt16>(wide ? static_cast<int>(rng() % 65536) - 32768
                                                              : static_cast<int>(rng() % 256) - 128);
        }
        const int pitch = 4 + static_cast<int>(rng() % 9), start = 8 + static_cast<int>(rng() % 7);
        std::vector<KelUint8> a(static_cast<size_t>(2 * start + 8 * pitch + 16));
        for (auto &s : a) s = static_cast<KelUint8>(rng());
        std::vector<KelUint8> b = a;
        // Both planes share one buffer: the 4x4 Cb block ends at start + 3 * pitch + 3, which
        // leaves pitch bytes, at least 4, as a guard before Cr.
        const size_t cr = static_cast<size_t>(start + 4 * pitch + 4);
        KelWpGetChromaPred_C_(&t, r, a.data() + start, a.data() + cr, pitch);
        KelWpGetChromaPred_SSE_(&t, r, b.data() + start, b.data() + cr, pitch);
        ASSERT_EQ(a, b) << "trial " << trial;
    }
}

}  // namespace
