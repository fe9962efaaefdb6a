// The processor's instruction-set features as one word, read once from CPUID.
//
// Every kernel family chooses its variants with a pure function from such a
// word to function pointers, so tests can force any feature set; only the
// start-up code asks this detector for the real word.
#ifndef KEL_PLATFORM_KELPLATFORMCPUFEATURES_H
#define KEL_PLATFORM_KELPLATFORMCPUFEATURES_H

#include <cstddef>
#include <cstdint>

enum KelCpuFeature : uint32_t {
    KEL_CPU_FEATURE_SSE = 1u << 0,     // leaf 1 EDX 25
    KEL_CPU_FEATURE_SSE2 = 1u << 1,    // leaf 1 EDX 26
    KEL_CPU_FEATURE_SSE3 = 1u << 2,    // leaf 1 ECX 0
    KEL_CPU_FEATURE_SSSE3 = 1u << 3,   // leaf 1 ECX 9
    KEL_CPU_FEATURE_SSE41 = 1u << 4,   // leaf 1 ECX 19
    KEL_CPU_FEATURE_SSE42 = 1u << 5,   // leaf 1 ECX 20
    KEL_CPU_FEATURE_POPCNT = 1u << 6,  // leaf 1 ECX 23
    KEL_CPU_FEATURE_AES = 1u << 7,     // leaf 1 ECX 25
    KEL_CPU_FEATURE_PCLMUL = 1u << 8,  // leaf 1 ECX 1
    KEL_CPU_FEATURE_AVX = 1u << 9,     // leaf 1 ECX 28, with OS-saved YMM state
    KEL_CPU_FEATURE_AVX2 = 1u << 10,   // leaf 7 EBX 5, with AVX
    KEL_CPU_FEATURE_SHA = 1u << 11,    // leaf 7 EBX 29
    KEL_CPU_FEATURE_NEON = 1u << 30,   // never set on x86
    KEL_CPU_FEATURE_ARM_CRYPTO = 1u << 31,
};

// The features from the CPUID registers given (leaf 1 ECX/EDX, leaf 7 EBX,
// and whether the OS saves the YMM state). Pure, so tests can feed any value.
uint32_t KelPlatformCpuFeaturesFromRegisters(uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx,
                                             bool osSavesYmm);

// This processor's features, detected on the first call and cached; 0 without
// CPUID. Safe to call from any thread.
uint32_t KelPlatformCpuFeatures();

// One step of a kernel family's choice: install the step's variant, or, for a
// step with no variant (nullptr), leave the pointer as earlier steps left it.
template <typename Fn>
inline void KelCpuDispatchStep(Fn &slot, Fn variant) {
    slot = variant;
}
template <typename Fn>
inline void KelCpuDispatchStep(Fn &, std::nullptr_t) {}

#endif
