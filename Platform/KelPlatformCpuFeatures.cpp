/*
 * Turns CPUID register bits into the feature word. Detect gathers the registers and the YMM state,
 * KelPlatformCpuFeaturesFromRegisters maps them without touching the processor, and
 * KelPlatformCpuFeatures keeps the outcome of a single detection.
 */
#include "Platform/KelPlatformCpuFeatures.h"

#include "Platform/KelPlatformSystemInfo.h"

namespace {

constexpr bool Bit(uint32_t reg, int bit) { return ((reg >> bit) & 1u) != 0; }

uint32_t Detect() {
    uint32_t regs[4] = {0, 0, 0, 0};
    if (!KelPlatformCpuId(0, 0, regs)) {
        return 0;
    }
    const uint32_t maxLeaf = regs[0];
    uint32_t leaf1[4] = {0, 0, 0, 0};
    if (maxLeaf < 1 || !KelPlatformCpuId(1, 0, leaf1)) {
        return 0;
    }
    uint32_t leaf7[4] = {0, 0, 0, 0};
    // Below this limit leaf 7 has no meaning of its own, so the zeros stay and AVX2 and SHA read
    // as absent.
    if (maxLeaf >= 7) {
        KelPlatformCpuId(7, 0, leaf7);
    }
    bool osSavesYmm = false;
#if defined(__x86_64__) || defined(__i386__)
    // XGETBV faults unless the OS has set this bit, so the test must come first. A low word of 7
    // passes the mask below, while 3 leaves only 2 and AVX stays off.
    if (Bit(leaf1[2], 27)) {  // OSXSAVE: XGETBV is usable
        uint32_t lo = 0;
        uint32_t hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        osSavesYmm = (lo & 0x6u) == 0x6u;  // XMM and YMM state
    }
#endif
    return KelPlatformCpuFeaturesFromRegisters(leaf1[2], leaf1[3], leaf7[1], osSavesYmm);
}

}  // namespace

uint32_t KelPlatformCpuFeaturesFromRegisters(uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx,
                                             bool osSavesYmm) {
    uint32_t f = 0;
    if (Bit(leaf1Edx, 25)) f |= KEL_CPU_FEATURE_SSE;
    if (Bit(leaf1Edx, 26)) f |= KEL_CPU_FEATURE_SSE2;
    if (Bit(leaf1Ecx, 0)) f |= KEL_CPU_FEATURE_SSE3;
    if (Bit(leaf1Ecx, 9)) f |= KEL_CPU_FEATURE_SSSE3;
    if (Bit(leaf1Ecx, 19)) f |= KEL_CPU_FEATURE_SSE41;
    if (Bit(leaf1Ecx, 20)) f |= KEL_CPU_FEATURE_SSE42;
    if (Bit(leaf1Ecx, 23)) f |= KEL_CPU_FEATURE_POPCNT;
    if (Bit(leaf1Ecx, 25)) f |= KEL_CPU_FEATURE_AES;
    if (Bit(leaf1Ecx, 1)) f |= KEL_CPU_FEATURE_PCLMUL;
    // AVX instructions fault when the OS hasn't enabled YMM state, so the processor's bit alone
    // isn't enough; AVX2 depends on the same answer.
    const bool avx = Bit(leaf1Ecx, 28) && osSavesYmm;
    if (avx) f |= KEL_CPU_FEATURE_AVX;
    if (avx && Bit(leaf7Ebx, 5)) f |= KEL_CPU_FEATURE_AVX2;
    if (Bit(leaf7Ebx, 29)) f |= KEL_CPU_FEATURE_SHA;
    return f;
}

uint32_t KelPlatformCpuFeatures() {
    // A function-local static is initialised once, thread-safely.
    static const uint32_t features = Detect();
    return features;
}
