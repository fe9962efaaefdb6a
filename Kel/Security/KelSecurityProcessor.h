// Processor feature tests of the security kernel. They stand apart from the
// Os layer's processor module so that the kernel needs nothing else to start.
#ifndef KEL_SECURITY_KELSECURITYPROCESSOR_H
#define KEL_SECURITY_KELSECURITYPROCESSOR_H

#include "Kel/Utils/KelTypes.h"

KelBool KelSecurityProcessorInitialize(void);
void KelSecurityProcessorUninitialize(void);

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
