/*
 * Checks how CPUID register values become feature bits, and that the running processor reports the
 * x86-64 baseline. The table test passes made-up registers, so its results do not depend on the
 * machine.
 */
#include "Platform/KelPlatformCpuFeatures.h"

#include <gtest/gtest.h>

namespace {

struct RegisterCase {
    uint32_t ecx, edx, ebx7;
    bool ymm;
    uint32_t expected;
};

TEST(KelPlatformCpuFeaturesTest, RegistersMapToFeatureBits) {
    // AVX2 also depends on the AVX bit: with only bit 5 of ebx7 set the result is 0 even when ymm
    // is true. SHA is reported without ymm.
    const RegisterCase cases[] = {
        {0, 0, 0, false, 0},
        {0, 1u << 25, 0, false, KEL_CPU_FEATURE_SSE},
        {0, (1u << 25) | (1u << 26), 0, false, KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2},
        {1u << 9, 0, 0, false, KEL_CPU_FEATURE_SSSE3},
        {(1u << 19) | (1u << 20), 0, 0, false, KEL_CPU_FEATURE_SSE41 | KEL_CPU_FEATURE_SSE42},
        {(1u << 25) | (1u << 1), 0, 0, false, KEL_CPU_FEATURE_AES | KEL_CPU_FEATURE_PCLMUL},
        // AVX and AVX2 need the OS to save the YMM state.
        {1u << 28, 0, 1u << 5, false, 0},
        {1u << 28, 0, 1u << 5, true, KEL_CPU_FEATURE_AVX | KEL_CPU_FEATURE_AVX2},
        {0, 0, 1u << 5, true, 0},
        {0, 0, 1u << 29, false, KEL_CPU_FEATURE_SHA},
    };
    for (const RegisterCase &c : cases) {
        EXPECT_EQ(c.expected, KelPlatformCpuFeaturesFromRegisters(c.ecx, c.edx, c.ebx7, c.ymm))
            << std::hex << "ecx=" << c.ecx << " edx=" << c.edx << " ebx7=" << c.ebx7;
    }
}

TEST(KelPlatformCpuFeaturesTest, ThisProcessorHasTheX8664Baseline) {
#if defined(__x86_64__)
    const uint32_t f = KelPlatformCpuFeatures();
    EXPECT_TRUE(f & KEL_CPU_FEATURE_SSE);
    EXPECT_TRUE(f & KEL_CPU_FEATURE_SSE2);
    // A repeated call must give the same bits.
    EXPECT_EQ(f, KelPlatformCpuFeatures());
#endif
}

}  // namespace
