#include "Kel/Security/KelSecurityProcessor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

KelBool Leaf1EcxBit(unsigned bit) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid reports 0 when the processor lacks CPUID or leaf 1.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    return ((ecx >> bit) & 1u) != 0;
#else
    (void)bit;
    return false;
#endif
}

KelBool Leaf7EbxBit(unsigned bit) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid_count reports 0 when the processor lacks CPUID or leaf 7.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    return ((ebx >> bit) & 1u) != 0;
#else
    (void)bit;
    return false;
#endif
}

}  // namespace

KelBool KelSecurityProcessorInitialize(void) { return true; }

void KelSecurityProcessorUninitialize(void) {}

KelBool KelSecurityProcessorHasSsse3(void) { return Leaf1EcxBit(9); }

KelBool KelSecurityProcessorHasAes(void) { return Leaf1EcxBit(25); }

KelBool KelSecurityProcessorHasSse41(void) { return Leaf1EcxBit(19); }

KelBool KelSecurityProcessorHasSha(void) { return Leaf7EbxBit(29); }

KelBool KelSecurityProcessorHasNeon(void) { return false; }

KelBool KelSecurityProcessorHasArmCrypt(void) { return false; }
