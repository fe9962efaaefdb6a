/*
 * Checks the life cycle of the security module and its view of the processor. The tests share
 * process-wide state, namely the module's reference count and its function pointers, and they
 * expect to start with the single reference taken at load time. A test that takes the module down
 * therefore initialises it again before it ends. PrimitivesWork and AllPointersNull probe the two
 * states between those steps.
 */
#include <cpuid.h>
#include <gtest/gtest.h>

#include "Kel/Security/KelAes.h"
#include "Kel/Security/KelHmacSha1.h"
#include "Kel/Security/KelSecureRandomGenerator.h"
#include "Kel/Security/KelSecurity.h"
#include "Kel/Security/KelSecurityProcessor.h"
#include "Kel/Security/KelSha1.h"

namespace {

// Makes one call each into SHA-1, the AES key schedule and the random generator. Only their
// success results count; the digest itself is not compared with a known value.
bool PrimitivesWork() {
    KelUint8 digest[20];
    KelAesEncKeySched schedule;
    const KelUint8 key[16] = {};
    KelSecureRandomGenerator generator;
    const bool ok = KelSha1("abc", 3, digest) && KelAesEncKeySchedConstruct(&schedule, key, 16) &&
                    KelSecureRandomGeneratorConstruct(&generator, nullptr, 0);
    KelSecureRandomGeneratorDestruct(&generator);
    return ok;
}

// Covers the SHA-1 pointer and the five AES pointers, which the tests expect to be null while the
// module is down.
bool AllPointersNull() {
    return !kelSha1CtxUpdate_Fn && !kelAesEncKeySchedConstruct_Fn && !kelAesEncKeySchedEncrypt_Fn &&
           !kelAesDecKeySchedConstruct_Fn && !kelAesDecKeySchedDecrypt_Fn && !kelAesEncKeySchedEncryptCtr_Fn;
}

// Leaves the SHA-1 state untouched, so digests come out wrong and a known-answer test has
// something to catch.
void DoNothing(KelSha1Ctx *, const KelUint8 *, KelSizeT) {}

}  // namespace

// The module started itself when the program was loaded.
TEST(KelSecurityTest, InitializedWhenLoaded) {
    EXPECT_TRUE(KelSecurityIsInitialized());
    EXPECT_TRUE(PrimitivesWork());
}

TEST(KelSecurityTest, ReferenceCounted) {
    // With the load-time reference the count goes from 1 to 3, and the two releases below bring it
    // back to 1, so the module must still be up.
    ASSERT_TRUE(KelSecurityInitialize());
    ASSERT_TRUE(KelSecurityInitialize());
    KelSecurityUninitialize();
    KelSecurityUninitialize();
    EXPECT_TRUE(KelSecurityIsInitialized());
    EXPECT_TRUE(PrimitivesWork());
    // Releasing the load-time reference too stops everything.
    KelSecurityUninitialize();
    EXPECT_FALSE(KelSecurityIsInitialized());
    EXPECT_TRUE(AllPointersNull());
    EXPECT_FALSE(PrimitivesWork());
    KelSecurityUninitialize();  // nothing to release
    EXPECT_FALSE(KelSecurityIsInitialized());
    // Takes the load-time reference again, so that later tests find the module running.
    ASSERT_TRUE(KelSecurityInitialize());
    EXPECT_TRUE(PrimitivesWork());
}

TEST(KelSecurityTest, SelfTestOnDemand) {
    ASSERT_TRUE(KelSecurityInitialize());  // two references
    EXPECT_TRUE(KelSecurityDoSelfTest());
    EXPECT_TRUE(KelSecurityIsInitialized());

    // A broken primitive drops the module to uninitialised whatever its count.
    kelSha1CtxUpdate_Fn = DoNothing;
    EXPECT_FALSE(KelSecurityDoSelfTest());
    EXPECT_FALSE(KelSecurityIsInitialized());
    // The failed self-test has also cleared the DoNothing override, so nothing has to be restored
    // by hand; the next initialisation selects the functions again.
    EXPECT_TRUE(AllPointersNull());
    EXPECT_FALSE(PrimitivesWork());
    KelHmacCtx_KelSha1Ctx hmac;
    EXPECT_EQ(KelHmacCtx_KelSha1CtxConstruct(&hmac, "k", 1), nullptr);

    ASSERT_TRUE(KelSecurityInitialize());  // back to the load-time reference alone
    EXPECT_TRUE(PrimitivesWork());
}

TEST(KelSecurityTest, ProcessorTests) {
    EXPECT_TRUE(KelSecurityProcessorInitialize());
    KelSecurityProcessorUninitialize();
    __builtin_cpu_init();
    // The builtin may return any nonzero value for a supported feature, so it is reduced to true
    // or false before the comparison.
    EXPECT_EQ(KelSecurityProcessorHasSsse3(), __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(KelSecurityProcessorHasAes(), __builtin_cpu_supports("aes") != 0);
    EXPECT_EQ(KelSecurityProcessorHasSse41(), __builtin_cpu_supports("sse4.1") != 0);
    // Not every compiler names "sha" for __builtin_cpu_supports: leaf 7's EBX bit 29.
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // The call returns 0 when the processor has no leaf 7, and the && then skips the bit test.
    const bool sha = __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 29)) != 0;
    EXPECT_EQ(KelSecurityProcessorHasSha(), sha);
    EXPECT_FALSE(KelSecurityProcessorHasNeon());
    EXPECT_FALSE(KelSecurityProcessorHasArmCrypt());
}
