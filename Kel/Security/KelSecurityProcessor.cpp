/*
 * Answers processor feature questions by testing bits of the word that KelPlatformCpuFeatures
 * returns; no state is kept here, so initialising and uninitialising do nothing.
 */
#include "Kel/Security/KelSecurityProcessor.h"

#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// One matching bit is enough, so a mask of several features would mean "any of them", not "all of
// them".
KelBool Has(KelUint32 feature) { return (KelSecurityProcessorGetFeatures() & feature) != 0; }

}  // namespace

KelBool KelSecurityProcessorInitialize(void) { return true; }

void KelSecurityProcessorUninitialize(void) {}

KelUint32 KelSecurityProcessorGetFeatures(void) { return KelPlatformCpuFeatures(); }

KelBool KelSecurityProcessorHasSsse3(void) { return Has(KEL_CPU_FEATURE_SSSE3); }

KelBool KelSecurityProcessorHasAes(void) { return Has(KEL_CPU_FEATURE_AES); }

KelBool KelSecurityProcessorHasSse41(void) { return Has(KEL_CPU_FEATURE_SSE41); }

KelBool KelSecurityProcessorHasSha(void) { return Has(KEL_CPU_FEATURE_SHA); }

KelBool KelSecurityProcessorHasNeon(void) { return Has(KEL_CPU_FEATURE_NEON); }

KelBool KelSecurityProcessorHasArmCrypt(void) { return Has(KEL_CPU_FEATURE_ARM_CRYPTO); }
