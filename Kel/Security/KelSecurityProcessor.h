// Processor feature tests of the security kernel, answered from the one
// processor-feature detector (Platform/KelPlatformCpuFeatures.h), which the
// kernel reaches without the Os layer above it. The variant choices
// themselves are pure functions of a feature word (KelSha1SelectUpdate_,
// KelAesSelectVariants_), so tests force every feature set.
#ifndef KEL_SECURITY_KELSECURITYPROCESSOR_H
#define KEL_SECURITY_KELSECURITYPROCESSOR_H

#include "Kel/Utils/KelTypes.h"

KelBool KelSecurityProcessorInitialize(void);
void KelSecurityProcessorUninitialize(void);

// The processor's KEL_CPU_FEATURE_* word (0 without CPUID), from which the
// module starts choose their variants.
KelUint32 KelSecurityProcessorGetFeatures(void);

// CPUID leaf 1, ECX bit 9; false without CPUID.
KelBool KelSecurityProcessorHasSsse3(void);
// CPUID leaf 1, ECX bit 25; false without CPUID.
KelBool KelSecurityProcessorHasAes(void);
// CPUID leaf 1, ECX bit 19; false without CPUID.
KelBool KelSecurityProcessorHasSse41(void);
// The SHA extensions: CPUID leaf 7 (subleaf 0), EBX bit 29; false without
// CPUID or leaf 7.
KelBool KelSecurityProcessorHasSha(void);
KelBool KelSecurityProcessorHasNeon(void);
KelBool KelSecurityProcessorHasArmCrypt(void);

#endif
