// The FEC XOR kernel: the SSE2 variant against its portable twin on seeded
// random lengths, unaligned starts of both buffers, and guard bytes around
// the destination; the variant choice from forced feature words.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Kel/MediaPayload/KelUlpFecRtp.h"
#include "Kel/MediaPayload/KelUlpFecXor.h"
#include "Platform/KelPlatformCpuFeatures.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

// Each destination has 32 guard bytes, two SSE2 registers' worth, on both sides of the range, so a
// stray 16-byte store next to it changes a guard byte instead of leaving the vector.
constexpr size_t kGuard = 32;
constexpr KelUint8 kGuardByte = 0xA5;

TEST(KelUlpFecXor, Sse2MatchesPortableOnRandomLengthsAndAlignments) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    // The fixed lengths sit on and beside multiples of 16, where a vector loop hands over to its
    // tail; 0 must change nothing.
    std::vector<size_t> lengths = {0, 1, 2, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 129, 1200, 1500};
    for (int i = 0; i < 200; ++i) {
        lengths.push_back(rng() % 2100);
    }
    for (size_t n : lengths) {
        // Separate draws let the two buffers differ in alignment from each other, not just from a
        // 16-byte boundary.
        const size_t dstOffset = rng() % 16;
        const size_t srcOffset = rng() % 16;
        std::vector<KelUint8> src(n + srcOffset + 16);
        std::vector<KelUint8> a(n + dstOffset + 2 * kGuard, kGuardByte);
        for (KelUint8 &b : src) {
            b = static_cast<KelUint8>(rng());
        }
        for (size_t k = 0; k < n; ++k) {
            a[kGuard + dstOffset + k] = static_cast<KelUint8>(rng());
        }
        // Both copies must be taken before the kernels run, because they XOR in place and would
        // change a.
        std::vector<KelUint8> b = a;
        std::vector<KelUint8> want = a;
        for (size_t k = 0; k < n; ++k) {
            want[kGuard + dstOffset + k] ^= src[srcOffset + k];
        }
        KelUlpFecRtpXorBytes_C_(a.data() + kGuard + dstOffset, src.data() + srcOffset, n);
        KelUlpFecRtpXorBytes_SSE2_(b.data() + kGuard + dstOffset, src.data() + srcOffset, n);
        // Comparing whole vectors checks the guards as well as the n bytes.
        ASSERT_EQ(want, a) << "portable, length " << n << " dst offset " << dstOffset << " src offset " << srcOffset;
        ASSERT_EQ(want, b) << "SSE2, length " << n << " dst offset " << dstOffset << " src offset " << srcOffset;
    }
}

struct SelectCase {
    const char *name;
    KelUint32 features;
    KelUlpFecRtpXorBytesFn want;
};

// SSE alone must still give the portable variant, and unrelated feature bits must not disturb the
// choice.
const SelectCase selectCases[] = {
    {"None", 0, KelUlpFecRtpXorBytes_C_},
    {"SseOnly", KEL_CPU_FEATURE_SSE, KelUlpFecRtpXorBytes_C_},
    {"Sse2", KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2, KelUlpFecRtpXorBytes_SSE2_},
    {"Everything", 0xFFFFFFFFu, KelUlpFecRtpXorBytes_SSE2_},
};

TEST(KelUlpFecXor, ChoosesFromTheFeatureWord) {
    for (const SelectCase &c : selectCases) {
        // Only the pointers are compared and neither variant is called, so the processor running
        // the test does not matter.
        EXPECT_EQ(c.want, KelUlpFecRtpXorBytesSelect_(c.features)) << c.name;
    }
}

TEST(KelUlpFecXor, ModuleStartInstallsThisProcessorsChoice) {
    // Installing the portable variant first means that, where SSE2 is chosen, the check passes
    // only if KelUlpFecRtpInitialize really replaced the pointer.
    KelUlpFecRtpXorBytesInstall_(KelUlpFecRtpXorBytes_C_);
    ASSERT_TRUE(KelUlpFecRtpInitialize());
    EXPECT_EQ(KelUlpFecRtpXorBytesSelect_(KelPlatformCpuFeatures()), kelUlpFecRtpXorBytes_Fn.load());
}

}  // namespace
