// The kernel's variant choice from a processor-feature word, forced through
// every feature set that changes it. Where this processor has the forced
// features, the chosen variants also pass the known-answer self-tests.
#include <gtest/gtest.h>

#include "Kel/Security/KelAes.h"
#include "Kel/Security/KelSecurityProcessor.h"
#include "Kel/Security/KelSha1.h"
#include "Kel/Security/Tests/KelSecurityTestSupport.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// The enumerators serve as indices into kelsectest::AesVariants() through Expected(), so their
// order must follow the rows of that table: Portable is 0, AesNi is 1 and AesNiPortableCtr is 2.
enum class Aes { Portable, AesNi, AesNiPortableCtr };

// One feature word with the SHA-1 block function and the AES row that the selectors must return
// for it.
struct SelectCase {
    const char *name;
    KelUint32 features;
    KelSha1CtxUpdateFn sha1;
    Aes aes;
};

// Each set contains the one before it, so kSse41 also holds SSE, SSE2, SSE3 and SSSE3. A row can
// then add a single bit and change just one thing.
constexpr KelUint32 kSse2 = KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2;
constexpr KelUint32 kSsse3 = kSse2 | KEL_CPU_FEATURE_SSE3 | KEL_CPU_FEATURE_SSSE3;
constexpr KelUint32 kSse41 = kSsse3 | KEL_CPU_FEATURE_SSE41;

const SelectCase selectCases[] = {
    {"None", 0, KelSha1CtxUpdate_C_, Aes::Portable},
    {"Sse2", kSse2, KelSha1CtxUpdate_C_, Aes::Portable},
    {"Ssse3", kSsse3, KelSha1CtxUpdate_SSSE3_, Aes::Portable},
    {"Ssse3Sse41", kSse41, KelSha1CtxUpdate_SSSE3_, Aes::Portable},
    {"Ssse3Sse41Sha", kSse41 | KEL_CPU_FEATURE_SHA, KelSha1CtxUpdate_SHANI_, Aes::Portable},
    // The SHA-NI kernel needs SSSE3 and SSE4.1 too.
    {"ShaAlone", kSse2 | KEL_CPU_FEATURE_SHA, KelSha1CtxUpdate_C_, Aes::Portable},
    {"ShaSsse3", kSsse3 | KEL_CPU_FEATURE_SHA, KelSha1CtxUpdate_SSSE3_, Aes::Portable},
    // AES-NI without SSSE3 keeps the portable counter mode.
    {"Aes", kSse2 | KEL_CPU_FEATURE_AES, KelSha1CtxUpdate_C_, Aes::AesNiPortableCtr},
    {"AesSsse3", kSsse3 | KEL_CPU_FEATURE_AES, KelSha1CtxUpdate_SSSE3_, Aes::AesNi},
    {"Everything", 0xffffffffu, KelSha1CtxUpdate_SHANI_, Aes::AesNi},
};

// The index is not checked, so an enumerator without a row in the table would read past the end of
// the vector.
const kelsectest::AesVariant &Expected(Aes aes) {
    return kelsectest::AesVariants()[static_cast<size_t>(aes)];
}

class KelSecuritySelectTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(KelSecuritySelectTest, ChoosesFromTheFeatureWord) {
    const SelectCase &c = GetParam();
    // The selectors take the word as an argument and these checks only compare function pointers,
    // so a row can name features that this processor lacks.
    EXPECT_EQ(KelSha1SelectUpdate_(c.features), c.sha1);
    const KelAesVariants aes = KelAesSelectVariants_(c.features);
    const kelsectest::AesVariant &want = Expected(c.aes);
    EXPECT_EQ(aes.encKeySchedConstruct, want.construct);
    EXPECT_EQ(aes.encKeySchedEncrypt, want.encrypt);
    EXPECT_EQ(aes.decKeySchedConstruct, want.decConstruct);
    EXPECT_EQ(aes.decKeySchedDecrypt, want.decrypt);
    EXPECT_EQ(aes.encKeySchedEncryptCtr, want.ctr);

    // Run what was chosen where this processor can.
    if ((c.features & ~KelSecurityProcessorGetFeatures()) != 0) {
        // One forced bit that the processor lacks ends the test here, after the pointer checks.
        // The Everything row therefore goes on only where the processor's own word has all its
        // bits set.
        return;
    }
    {
        // The inner block puts the previous SHA-1 function back before the AES variant is
        // installed, so the two overrides never overlap.
        kelsectest::ScopedSha1Variant sha1(KelSha1SelectUpdate_(c.features));
        EXPECT_TRUE(KelSha1DoSelfTests());
    }
    kelsectest::ScopedAesVariant scoped(want);
    EXPECT_TRUE(KelAesDoSelfTests());
}

// The row's name becomes the end of the test's name, so googletest needs it to be unique in the
// table and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(FeatureSets, KelSecuritySelectTest, ::testing::ValuesIn(selectCases),
                         [](const ::testing::TestParamInfo<SelectCase> &info) { return std::string(info.param.name); });

// The module start chose from the processor's own word.
TEST(KelSecuritySelectTest, StartChoosesFromThisProcessor) {
    // This reads the live function pointers, so it holds only if tests run earlier in the same
    // process have put back what they replaced.
    const KelUint32 features = KelSecurityProcessorGetFeatures();
    EXPECT_EQ(features, KelPlatformCpuFeatures());
    EXPECT_EQ(kelSha1CtxUpdate_Fn, KelSha1SelectUpdate_(features));
    EXPECT_EQ(kelAesEncKeySchedEncryptCtr_Fn, KelAesSelectVariants_(features).encKeySchedEncryptCtr);
    EXPECT_EQ(kelAesEncKeySchedConstruct_Fn, KelAesSelectVariants_(features).encKeySchedConstruct);
    // Both predicates are checked against the installed pointer. With the portable function
    // installed, both must be false.
    EXPECT_EQ(KelSha1UsingShaNi(), kelSha1CtxUpdate_Fn == KelSha1CtxUpdate_SHANI_);
    EXPECT_EQ(KelSha1UsingSsse3(), kelSha1CtxUpdate_Fn == KelSha1CtxUpdate_SSSE3_);
}

}  // namespace
