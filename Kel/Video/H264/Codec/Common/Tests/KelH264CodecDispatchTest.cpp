// The dispatch choice checked against a hand transcription of the codec's
// dispatch table (pointer, kernel stem, SSE, SSE2 and AVX2 variants), kept
// apart from the list the library builds its pointers from. A variant the
// table names but nobody has written yet would be marked LATER (its step
// leaves the pointer on the earlier choice); every row has its variants now.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Video/H264/Codec/Common/KelH264CodecCommon.h"
#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Each row gives a pointer name, a kernel stem and the variants named for the SSE, SSE2 and AVX2
// steps, in that order. The list is expanded with a different ROW macro each time, once to count
// the rows and once to check them. The last three columns are pasted onto STEP_, so only words
// with a STEP_ macro below compile there.
#define TABLE_ROWS(ROW)                                                                             \
    ROW(checkZeroBlksInAnMbInt16Fn, KelCheckZeroBlksInAnMbInt16, NO, SSE2, NO)                      \
    ROW(ImageCreateHalfPelImagesFn, KelImageCreateHalfPelImages, NO, SSE2, AVX2)                    \
    ROW(wpGetLumaPred, KelWpGetLumaPred, NO, SSE2, NO)                                              \
    ROW(wpGetChromaPred, KelWpGetChromaPred, SSE, NO, NO)                                           \
    ROW(interMvFromBl1To2Fn, KelInterMvFromBl1To2, NO, SSE2, NO)                                    \
    ROW(resampleBlockResidues4x4To8x8Fn, KelResampleBlockResidues4x4To8x8, NO, SSE2, NO)            \
    ROW(resampleBlockResidues8x8To16x16Fn, KelResampleBlockResidues8x8To16x16, NO, SSE2, NO)        \
    ROW(resampleBlockResidues4x4To8x8PairFn, KelResampleBlockResidues4x4To8x8Pair, NO, SSE2, AVX2)  \
    ROW(sadPredPlusResidual16x16Fn, KelSadPredPlusResidual16x16, NO, SSE2, AVX2)                    \
    ROW(resampleIntraPixels1To2InterpolateFn, KelResampleIntraPixels1To2Interpolate, NO, SSE2, AVX2)  \
    ROW(trans4x4Fn, KelTrans4x4, SSE, NO, NO)                                                       \
    ROW(quant4x4Fn, KelQuant4x4, NO, SSE2, NO)                                                      \
    ROW(trans8x8Fn, KelTrans8x8, NO, SSE2, NO)                                                      \
    ROW(quant8x8Fn, KelQuant8x8, NO, SSE2, NO)                                                      \
    ROW(quant4x4DcFn, KelQuant4x4Dc, NO, SSE2, NO)                                                  \
    ROW(quant2x2DcFn, KelQuant2x2Dc, NO, SSE2, NO)                                                  \
    ROW(dequant4x4Fn, KelDequant4x4, NO, SSE2, NO)                                                  \
    ROW(invTrans8x8Fn, KelInvTrans8x8, NO, SSE2, NO)                                                \
    ROW(dequant8x8Fn, KelDequant8x8, NO, SSE2, NO)                                                  \
    ROW(getInternalEdgeBsFn, KelGetInternalEdgeBs, NO, SSE2, NO)                                    \
    ROW(deblockMbBsFn, KelDeblockMbBs, NO, SSE2, NO)                                                \
    ROW(deblockFilterLumaVerticalEdgeFn, KelDeblockFilterLumaVerticalEdge, NO, SSE2, AVX2)          \
    ROW(deblockFilterChromaVerticalEdgeFn, KelDeblockFilterChromaVerticalEdge, NO, SSE2, NO)        \
    ROW(deblockFilterLumaHorizontalEdgeFn, KelDeblockFilterLumaHorizontalEdge, NO, SSE2, AVX2)      \
    ROW(deblockFilterChromaHorizontalEdgeFn, KelDeblockFilterChromaHorizontalEdge, NO, SSE2, NO)    \
    ROW(deblockFilterChromaPairVerticalEdgeFn, KelDeblockFilterChromaPairVerticalEdge, NO, SSE2, AVX2)  \
    ROW(deblockFilterChromaPairHorizontalEdgeFn, KelDeblockFilterChromaPairHorizontalEdge, NO, SSE2, AVX2) \
    ROW(interpolateLumaFn, KelInterpolateLuma, NO, SSE2, AVX2)                                      \
    ROW(interpolateChromaFn, KelInterpolateChroma, NO, SSE2, AVX2)                                  \
    ROW(transquantLumaFn, KelTransQuantLuma, NO, SSE2, NO)                                          \
    ROW(transquantChromaFn, KelTransQuantChroma, NO, SSE2, NO)                                      \
    ROW(zeroCoefChromaFn, KelZeroCoefChroma, NO, SSE2, NO)                                          \
    ROW(imagePadFn, KelImagePad, NO, NO, AVX2)

// NO and LATER both become a null step. The expectations rely on KelCpuDispatchStep keeping the
// current pointer for null, so a kernel without an AVX2 form stays on its SSE2 one.
#define STEP_NO(stem) nullptr
#define STEP_LATER(stem) nullptr
// The stem and the suffix are pasted into a function name: STEP_SSE2(KelQuant4x4) becomes
// KelQuant4x4_SSE2_. A row that names a variant with no declared function therefore fails to
// compile.
#define STEP_SSE(stem) stem##_SSE_
#define STEP_SSE2(stem) stem##_SSE2_
#define STEP_AVX2(stem) stem##_AVX2_


// The word goes to the code under test; the three flags say which steps the expectation runs. They
// are kept by hand beside the word, so a new set must have both sides agree.
struct FeatureSet {
    const char *label;
    uint32_t word;
    bool sse, sse2, avx2;
};

// The steps are independent of each other, which the SSE2 without SSE set shows: trans4x4Fn stays
// on C there while quant4x4Fn moves to SSE2. The last set also turns on bits besides these three
// and still expects the same pointers as SSE+SSE2+AVX2.
constexpr FeatureSet kSets[] = {
    {"none", 0, false, false, false},
    {"SSE", KEL_CPU_FEATURE_SSE, true, false, false},
    {"SSE+SSE2", KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2, true, true, false},
    {"SSE2 without SSE", KEL_CPU_FEATURE_SSE2, false, true, false},
    {"SSE+SSE2+AVX2", KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2, true, true, true},
    {"everything", ~0u, true, true, true},
};

TEST(KelH264DispatchTable, EveryForcedFeatureSetMatchesTheTable) {
    size_t rows = 0;
// The checking loop sees only the kernels listed in the table, so it can't notice a missing one.
// Comparing the number of rows with the library's family count covers that.
#define COUNT_ROW(name, stem, a, b, c) ++rows;
    TABLE_ROWS(COUNT_ROW)
#undef COUNT_ROW
    EXPECT_EQ(rows, kKelH264KernelFamilyCount);
    for (const FeatureSet &set : kSets) {
        SCOPED_TRACE(set.label);
        // The choice is made from the given word and only addresses are compared. No kernel is
        // called, so the AVX2 sets can be checked on a machine without AVX2.
        const KelH264KernelChoice choice = KelH264KernelChoiceFromFeatures(set.word);
// Rebuilds one expected pointer, starting from the C form and letting later steps win. For
// deblockFilterLumaVerticalEdgeFn with all flags set it goes C, C (null SSE step), SSE2, AVX2. The
// body uses set and choice from the enclosing loop. EXPECT_EQ lets the remaining rows run after a
// mismatch, and #name tells which row failed.
#define CHECK_ROW(name, stem, a, b, c)                                    \
    {                                                                     \
        decltype(choice.name) expected = stem##_C_;                       \
        if (set.sse) KelCpuDispatchStep<decltype(expected)>(expected, STEP_##a(stem)); \
        if (set.sse2) KelCpuDispatchStep<decltype(expected)>(expected, STEP_##b(stem)); \
        if (set.avx2) KelCpuDispatchStep<decltype(expected)>(expected, STEP_##c(stem)); \
        EXPECT_EQ(choice.name, expected) << #name;                        \
    }
        TABLE_ROWS(CHECK_ROW)
#undef CHECK_ROW
    }
}

// These expectations are written out without the table macros, so they still hold the choice to
// fixed names if a macro or a row is changed.
TEST(KelH264DispatchTable, NamedCases) {
    const KelH264KernelChoice sse = KelH264KernelChoiceFromFeatures(KEL_CPU_FEATURE_SSE);
    EXPECT_EQ(sse.trans4x4Fn, &KelTrans4x4_SSE_);
    // The first accelerated form of this kernel is SSE2, so an SSE-only word leaves it on C.
    EXPECT_EQ(sse.quant4x4Fn, &KelQuant4x4_C_);
    const KelH264KernelChoice sse2Only = KelH264KernelChoiceFromFeatures(KEL_CPU_FEATURE_SSE2);
    EXPECT_EQ(sse2Only.trans4x4Fn, &KelTrans4x4_C_);  // the SSE step did not run
    EXPECT_EQ(sse2Only.quant4x4Fn, &KelQuant4x4_SSE2_);
    EXPECT_EQ(sse2Only.getInternalEdgeBsFn, &KelGetInternalEdgeBs_SSE2_);
    const KelH264KernelChoice avx2 =
        KelH264KernelChoiceFromFeatures(KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2);
    EXPECT_EQ(avx2.ImageCreateHalfPelImagesFn, &KelImageCreateHalfPelImages_AVX2_);
    EXPECT_EQ(avx2.deblockFilterLumaVerticalEdgeFn, &KelDeblockFilterLumaVerticalEdge_AVX2_);
    // Single chroma edges have no AVX2 row while chroma pairs do, so one feature word gives SSE2
    // here and AVX2 on the next check.
    EXPECT_EQ(avx2.deblockFilterChromaVerticalEdgeFn, &KelDeblockFilterChromaVerticalEdge_SSE2_);
    EXPECT_EQ(avx2.deblockFilterChromaPairVerticalEdgeFn, &KelDeblockFilterChromaPairVerticalEdge_AVX2_);
    EXPECT_EQ(sse2Only.deblockFilterChromaPairHorizontalEdgeFn, &KelDeblockFilterChromaPairHorizontalEdge_SSE2_);
    EXPECT_EQ(avx2.quant4x4Fn, &KelQuant4x4_SSE2_);  // no AVX2 form: the SSE2 one stays
}

// Initialise and release calls must balance: three of each run here, so the module is down again
// at the end.
TEST(KelH264CodecCommonModule, InitialiseChoosesOnceAndCounts) {
    ASSERT_TRUE(KelH264CodecCommonInitialize());
    const KelInt32 category = KelLogH264CodecCommon;
    EXPECT_GE(category, 0);
    EXPECT_EQ(KelLogCategoryGetByName("KelH264CodecCommon"), category);
    EXPECT_EQ(trans4x4Fn.load(), &KelTrans4x4_SSE_);  // x86-64 always has SSE and SSE2
    EXPECT_EQ(dequant4x4Fn.load(), &KelDequant4x4_SSE2_);
    // The right answer depends on the machine running the test, so the expectation reads the CPU
    // features itself.
    EXPECT_EQ(ImageCreateHalfPelImagesFn.load(), (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)
                                                     ? &KelImageCreateHalfPelImages_AVX2_
                                                     : &KelImageCreateHalfPelImages_SSE2_);

    // A second initialise only counts; one release leaves the module up.
    dequant4x4Fn.store(&KelDequant4x4_C_);
    ASSERT_TRUE(KelH264CodecCommonInitialize());
    // The C pointer stored above is a marker. A second initialise that chose again would have put
    // the SSE2 form back.
    EXPECT_EQ(dequant4x4Fn.load(), &KelDequant4x4_C_);
    KelH264CodecCommonUninitialize();
    EXPECT_EQ(KelLogCategoryGetByName("KelH264CodecCommon"), category);
    // This release matches the first initialise and brings the count to zero, so the next
    // initialise counts as a first one.
    KelH264CodecCommonUninitialize();

    // A new first initialise chooses again and keeps the category.
    ASSERT_TRUE(KelH264CodecCommonInitialize());
    // The marker is gone, which shows that the pointers were chosen anew.
    EXPECT_EQ(dequant4x4Fn.load(), &KelDequant4x4_SSE2_);
    EXPECT_EQ(KelLogH264CodecCommon, category);

    // The _AUTO_ entries forward to their pointers; the inverse 4x4 entry runs
    // the variant it is handed (columns first for the _Err_ form).
    KelInt16 src[16], a[16], b[16];
    // Gives -40, -33 and so on up to 65, a mix of signs with no zero among them.
    for (int i = 0; i < 16; ++i) src[i] = static_cast<KelInt16>(i * 7 - 40);
    // The pointer holds the SSE form here, so this comparison needs both the forwarding and the
    // agreement of SSE with C.
    KelTrans4x4_AUTO_(src, 4, a, 4);
    KelTrans4x4_C_(src, 4, b, 4);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    KelInvTrans4x4_AUTO_(src, 4, a, 4, KelInvTrans4x4_C_Err_);
    KelInvTrans4x4_C_Err_(src, 4, b, 4);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    KelH264CodecCommonUninitialize();
}

}  // namespace
