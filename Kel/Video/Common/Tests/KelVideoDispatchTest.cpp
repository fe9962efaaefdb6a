// The dispatch choice checked against a hand transcription of the dispatch
// table (pointer, kernel stem, SSE step, SSE2 step, SSSE3 step), kept apart
// from the list the library builds its pointers from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Video/Common/KelVideoCommon.h"
#include "Kel/Video/Common/KelVideoDispatch.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Each row gives the pointer member, the kernel stem and what the SSE, SSE2 and SSSE3 steps
// install. The column decides when a step runs and the word in it decides which kernel it brings,
// so the two may differ: sad8x16BlkFn has SSE in the SSE2 column, meaning the _SSE_ kernel is
// taken only once SSE2 is present. The last row also ends in a backslash, so the blank line below
// it closes the macro and has to stay blank.
#define TABLE_ROWS(ROW) \
    ROW(resampleCubicVerticalIntSrcFn, KelResampleCubicVerticalIntSrc, NO, SSE2, NO) \
    ROW(resampleCubicVerticalIntermediateResultFn, KelResampleCubicVerticalIntermediateResult, NO, SSE2, NO) \
    ROW(resampleCubicVerticalFn, KelResampleCubicVertical, NO, SSE2, NO) \
    ROW(resampleLinearVerticalFn, KelResampleLinearVertical, NO, SSE2, NO) \
    ROW(resampleCubicHorizontalIntSrcFn, KelResampleCubicHorizontalIntSrc, NO, SSE2, NO) \
    ROW(resampleCubicHorizontalIntermediateResultFn, KelResampleCubicHorizontalIntermediateResult, NO, SSE2, NO) \
    ROW(resampleCubicHorizontalFn, KelResampleCubicHorizontal, NO, SSE2, NO) \
    ROW(resampleLinearHorizontalFn, KelResampleLinearHorizontal, NO, SSE2, NO) \
    ROW(uyvyToI420WithRotationFn, KelUYVYToI420WithRotation, NO, SSE2, NO) \
    ROW(yuy2ToI420WithRotationFn, KelYUY2ToI420WithRotation, NO, SSE2, NO) \
    ROW(m420ToI420Fn, KelM420ToI420, NO, SSE2, SSSE3) \
    ROW(yuv2ToI420Fn, KelYuv2ToI420, NO, SSE2, NO) \
    ROW(i420ToUyvyFn, KelI420ToUYVY, NO, SSE2, NO) \
    ROW(uyvyToI420Fn, KelUYVYToI420, NO, SSE2, SSSE3) \
    ROW(i420ToYuy2Fn, KelI420ToYUY2, NO, SSE2, NO) \
    ROW(yuy2ToI420Fn, KelYUY2ToI420, NO, SSE2, SSSE3) \
    ROW(bg24ToI420Fn, Kel24BGToI420, NO, SSE2, SSSE3) \
    ROW(rawToI420Fn, KelRawToI420, NO, SSE2, SSSE3) \
    ROW(i420ToRgbaFn, KelI420ToRGBA, NO, SSE2, NO) \
    ROW(rgbaToI420Fn, KelRGBAToI420, NO, SSE2, SSSE3) \
    ROW(i420ToBgraFn, KelI420ToBGRA, NO, SSE2, NO) \
    ROW(bgraToI420Fn, KelBGRAToI420, NO, SSE2, SSSE3) \
    ROW(i420ToBgraUsingBT709Fn, KelI420ToBGRAUsingBT709, NO, SSE2, NO) \
    ROW(bgraToI420UsingBT709Fn, KelBGRAToI420UsingBT709, NO, SSE2, SSSE3) \
    ROW(i420ToArgbFn, KelI420ToARGB, NO, SSE2, NO) \
    ROW(argbToI420Fn, KelARGBToI420, NO, SSE2, SSSE3) \
    ROW(i420ToAbgrFn, KelI420ToABGR, NO, SSE2, NO) \
    ROW(abgrToI420Fn, KelABGRToI420, NO, SSE2, SSSE3) \
    ROW(planarCopyFn, KelPlanarCopy, NO, SSE2, NO) \
    ROW(planarUV422To420Fn, KelPlanarUV422To420, NO, SSE2, NO) \
    ROW(planarUVDeinterlaceFn, KelPlanarUVDeinterlace, NO, SSE2, SSSE3) \
    ROW(planarMirrorFn, KelPlanarMirror, NO, NO, SSSE3) \
    ROW(planarUVDeinterlaceMirrorFn, KelPlanarUVDeinterlaceMirror, NO, NO, SSSE3) \
    ROW(planarRotationFn, KelPlanarRotation, NO, SSE2, NO) \
    ROW(planarUVDeinterlaceRotationFn, KelPlanarUVDeinterlaceRotation, NO, SSE2, NO) \
    ROW(i420FlipVerticalFn, KelI420FlipVertical, NO, SSE2, NO) \
    ROW(sad4x4BlkFn, KelSAD4x4Blk, SSE, NO, NO) \
    ROW(sad8x4BlkFn, KelSAD8x4Blk, SSE, NO, NO) \
    ROW(sad4x8BlkFn, KelSAD4x8Blk, SSE, NO, NO) \
    ROW(sad8x8BlkFn, KelSAD8x8Blk, SSE, NO, NO) \
    ROW(sad8x16BlkFn, KelSAD8x16Blk, NO, SSE, NO) \
    ROW(sad16x8BlkFn, KelSAD16x8Blk, NO, SSE2, NO) \
    ROW(sad16x16BlkFn, KelSAD16x16Blk, NO, SSE2, NO) \
    ROW(sad16x16RowFn, KelSAD16x16Row, NO, SSE2, NO) \
    ROW(sadUint8WithUint8Int16Fn, KelSad16x16Uint8WithUint8Int16, NO, SSE2, NO) \
    ROW(ssd4x4BlkFn, KelSSD4x4Blk, SSE, NO, NO) \
    ROW(ssd8x8BlkFn, KelSSD8x8Blk, NO, SSE2, NO) \
    ROW(ssd16x16BlkFn, KelSSD16x16Blk, NO, SSE2, NO) \
    ROW(copy4x4Fn, KelCopy4x4, SSE, NO, NO) \
    ROW(copy4x8Fn, KelCopy4x8, SSE, NO, NO) \
    ROW(copy8x4Fn, KelCopy8x4, SSE, NO, NO) \
    ROW(copy8x8Fn, KelCopy8x8, SSE, NO, NO) \
    ROW(copy8x16Fn, KelCopy8x16, NO, SSE2, NO) \
    ROW(copy16x8Fn, KelCopy16x8, SSE, NO, NO) \
    ROW(copy16x16Fn, KelCopy16x16, NO, SSE2, NO) \
    ROW(copy4x4Int16Fn, KelCopy4x4Int16, SSE, NO, NO) \
    ROW(copy8x8Int16Fn, KelCopy8x8Int16, NO, SSE2, NO) \
    ROW(copy16x16Int16Fn, KelCopy16x16Int16, NO, SSE2, NO) \
    ROW(diff4x4Fn, KelDiff4x4, SSE, NO, NO) \
    ROW(diff8x8Fn, KelDiff8x8, NO, SSE2, NO) \
    ROW(diff4x4Uint8WithUint8Int16Fn, KelDiff4x4Uint8WithUint8Int16, SSE, NO, NO) \
    ROW(add4x4Fn, KelAdd4x4, SSE, NO, NO) \
    ROW(add8x8Fn, KelAdd8x8, NO, SSE2, NO) \
    ROW(add16x16Fn, KelAdd16x16, NO, SSE2, NO) \
    ROW(add4x4Int16Fn, KelAdd4x4Int16, SSE, NO, NO) \
    ROW(add8x8Int16Fn, KelAdd8x8Int16, NO, SSE2, NO) \
    ROW(add16x16Int16Fn, KelAdd16x16Int16, NO, SSE2, NO) \
    ROW(lpfResizeBlk4To1Fn, KelLpfResizeBlk4To1, NO, SSE2, SSSE3) \
    ROW(resizeBlk4To1Fn, KelResizeBlk4To1, NO, SSE2, SSSE3) \
    ROW(resizeBlk4To1TwiceFn, KelResizeBlk4To1Twice, NO, SSE2, SSSE3) \
    ROW(resizeBlk16To1Fn, KelResizeBlk16To1, NO, SSE2, SSSE3) \
    ROW(resizeBlk16To9Fn, KelResizeBlk16To9, NO, SSE2, SSSE3) \
    ROW(lpf3x3Fn, KelLpf3x3, NO, SSE2, NO) \
    ROW(lpf3x3WholeFrameFn, KelLpf3x3WholeFrame, NO, SSE2, NO) \
    ROW(lpf3x3WholeFrameHalveFn, KelLpf3x3WholeFrameHalve, NO, SSE2, NO) \
    ROW(lpf5x5VariableStrengthFn, KelLpf5x5VariableStrength, NO, SSE2, NO) \
    ROW(sharpenFn, KelSharpen, NO, SSE2, NO) \
    ROW(adjustDynamicRange16x16Fn, KelAdjustDynamicRange16x16, NO, SSE2, NO) \
    ROW(tfilterProcessYuv420Blk16x16BkgDetectionOnlyFn, KelTFilterProcessYuv420Blk16x16BkgDetectionOnly, NO, SSE2, NO) \
    ROW(tfilterProcessYuv420Blk16x16Fn, KelTFilterProcessYuv420Blk16x16, NO, SSE2, NO) \
    ROW(tfilterProcessYuv420RowFn, KelTFilterProcessYuv420Row, NO, SSE2, NO) \
    ROW(tfilterProcessYuv420RowStrongFilterFn, KelTFilterProcessYuv420RowStrongFilter, NO, SSE2, NO) \
    ROW(tfilterProcessYuv420Blk16x16StrongFilterFn, KelTFilterProcessYuv420Blk16x16StrongFilter, NO, SSE2, NO) \


// The STEP_ macros turn a column word into a kernel address by token pasting. CHECK_ROW builds
// their names from the word, so a word without a matching STEP_ macro stops the build. NO yields
// nullptr, which stands for a family with nothing to install at that step.
#define STEP_NO(stem) nullptr
#define STEP_SSE(stem) stem##_SSE_
#define STEP_SSE2(stem) stem##_SSE2_
#define STEP_SSSE3(stem) stem##_SSSE3_


// The flags repeat by hand what the bits in word say, so the expected result is worked out without
// testing bits. Both must be edited together, or a set would feed the library one combination and
// check it against another.
struct FeatureSet {
    const char *label;
    uint32_t word;
    bool sse, sse2, ssse3;
};

// The sets grow one feature at a time, so a kernel installed at the wrong step shows up in the
// first set that differs. The last one breaks the usual nesting to show that the steps are
// independent: SSE2 families move on while SSE families stay on C. AVX2 is absent because the
// table has no column for it; NamedCases covers it.
constexpr FeatureSet kSets[] = {
    {"none", 0, false, false, false},
    {"SSE", KEL_CPU_FEATURE_SSE, true, false, false},
    {"SSE+SSE2", KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2, true, true, false},
    {"SSE+SSE2+SSSE3", KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_SSSE3, true, true, true},
    {"SSE2 without SSE", KEL_CPU_FEATURE_SSE2, false, true, false},
};

TEST(KelVideoDispatchTableTest, EveryForcedFeatureSetMatchesTheTable) {
    size_t rows = 0;
// Expands each row to one increment, so rows ends up as the table's length. A family added to the
// library without a row here makes the count differ from kKelVideoKernelFamilyCount.
#define COUNT_ROW(name, stem, a, b, c) ++rows;
    TABLE_ROWS(COUNT_ROW)
#undef COUNT_ROW
    EXPECT_EQ(rows, kKelVideoKernelFamilyCount);
    for (const FeatureSet &set : kSets) {
        // Attaches the set's label to failures inside this pass; with the pointer name streamed by
        // CHECK_ROW, a mismatch identifies both the set and the row.
        SCOPED_TRACE(set.label);
        // The feature word is passed in rather than read from the processor, and only addresses
        // are compared. Sets the test machine does not support can therefore be checked without
        // running their kernels.
        const KelVideoKernelChoice choice = KelVideoKernelChoiceFromFeatures(set.word);
// Replays the steps for one row, starting from the C kernel and going from SSE to SSSE3, so a
// later kernel replaces an earlier one. For m420ToI420Fn with all three flags that is C, then
// SSE2, then SSSE3; swapping the last two lines would leave SSE2. The template argument is spelled
// out because a NO column passes a bare nullptr, which carries no kernel type of its own. The
// braces give every row its own expected.
#define CHECK_ROW(name, stem, a, b, c)                                     \
    {                                                                      \
        decltype(choice.name) expected = stem##_C_;                        \
        if (set.sse) KelCpuDispatchStep<decltype(expected)>(expected, STEP_##a(stem));  \
        if (set.sse2) KelCpuDispatchStep<decltype(expected)>(expected, STEP_##b(stem)); \
        if (set.ssse3) KelCpuDispatchStep<decltype(expected)>(expected, STEP_##c(stem)); \
        EXPECT_EQ(choice.name, expected) << #name;                         \
    }
        TABLE_ROWS(CHECK_ROW)
#undef CHECK_ROW
    }
}

// These expectations are written out one by one and do not go through TABLE_ROWS, so a mistake in
// the table macros cannot hide here.
TEST(KelVideoDispatchTableTest, NamedCases) {
    const KelVideoKernelChoice sse = KelVideoKernelChoiceFromFeatures(KEL_CPU_FEATURE_SSE);
    // The kernel needs only SSE by its suffix, but its family changes at the SSE2 step, so an
    // SSE-only word still gives C. sad8x8BlkFn below changes at the SSE step.
    EXPECT_EQ(sse.sad8x16BlkFn, &KelSAD8x16Blk_C_);
    EXPECT_EQ(sse.sad8x8BlkFn, &KelSAD8x8Blk_SSE_);
    const KelVideoKernelChoice sse2 = KelVideoKernelChoiceFromFeatures(KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2);
    EXPECT_EQ(sse2.sad8x16BlkFn, &KelSAD8x16Blk_SSE_);
    EXPECT_EQ(sse2.planarUVDeinterlaceFn, &KelPlanarUVDeinterlace_SSE2_);
    const KelVideoKernelChoice sse2Only = KelVideoKernelChoiceFromFeatures(KEL_CPU_FEATURE_SSE2);
    EXPECT_EQ(sse2Only.sad8x8BlkFn, &KelSAD8x8Blk_C_);  // the SSE step did not run
    // With SSE2 alone this family gets its _SSE_ kernel, since the SSE2 bit is what triggers the
    // step that installs it.
    EXPECT_EQ(sse2Only.sad8x16BlkFn, &KelSAD8x16Blk_SSE_);
    const KelVideoKernelChoice all =
        KelVideoKernelChoiceFromFeatures(KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_SSSE3);
    EXPECT_EQ(all.planarUVDeinterlaceFn, &KelPlanarUVDeinterlace_SSSE3_);
    EXPECT_EQ(all.bgraToI420Fn, &KelBGRAToI420_SSSE3_);
    // AVX2 adds its step to the families that have one and leaves the rest.
    const KelVideoKernelChoice avx2 = KelVideoKernelChoiceFromFeatures(KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2 |
                                                                       KEL_CPU_FEATURE_SSSE3 | KEL_CPU_FEATURE_AVX2);
    EXPECT_EQ(avx2.bgraToI420Fn, &KelBGRAToI420_AVX2_);
    EXPECT_EQ(avx2.abgrToI420Fn, &KelABGRToI420_AVX2_);
    EXPECT_EQ(avx2.bg24ToI420Fn, &Kel24BGToI420_AVX2_);
    EXPECT_EQ(avx2.tfilterProcessYuv420Blk16x16Fn, &KelTFilterProcessYuv420Blk16x16_AVX2_);
    EXPECT_EQ(avx2.tfilterProcessYuv420RowFn, &KelTFilterProcessYuv420Row_AVX2_);
    EXPECT_EQ(avx2.tfilterProcessYuv420RowStrongFilterFn, &KelTFilterProcessYuv420RowStrongFilter_AVX2_);
    EXPECT_EQ(avx2.tfilterProcessYuv420Blk16x16StrongFilterFn, &KelTFilterProcessYuv420Blk16x16StrongFilter_AVX2_);
    // A family without an AVX2 step keeps the best kernel from the earlier steps, here SSSE3.
    EXPECT_EQ(avx2.planarMirrorFn, &KelPlanarMirror_SSSE3_);
    EXPECT_EQ(avx2.sad16x16BlkFn, &KelSAD16x16Blk_AVX2_);
    EXPECT_EQ(avx2.sad16x8BlkFn, &KelSAD16x8Blk_AVX2_);
    EXPECT_EQ(avx2.sad16x16RowFn, &KelSAD16x16Row_AVX2_);
    EXPECT_EQ(avx2.lpf3x3WholeFrameFn, &KelLpf3x3WholeFrame_AVX2_);
    EXPECT_EQ(avx2.lpf3x3WholeFrameHalveFn, &KelLpf3x3WholeFrameHalve_AVX2_);
    EXPECT_EQ(avx2.resizeBlk4To1Fn, &KelResizeBlk4To1_AVX2_);
    EXPECT_EQ(avx2.resizeBlk4To1TwiceFn, &KelResizeBlk4To1Twice_AVX2_);
    EXPECT_EQ(all.resizeBlk4To1Fn, &KelResizeBlk4To1_SSSE3_);
    // lpf3x3Fn stays on SSE2 although both whole-frame variants above move to AVX2; the families
    // are chosen separately.
    EXPECT_EQ(avx2.lpf3x3Fn, &KelLpf3x3_SSE2_);
    EXPECT_EQ(all.sad16x16BlkFn, &KelSAD16x16Blk_SSE2_);
    EXPECT_EQ(all.sad16x16RowFn, &KelSAD16x16Row_SSE2_);
    // AVX2 without SSSE3 is not a real processor: no AVX2 step.
    EXPECT_EQ(KelVideoKernelChoiceFromFeatures(KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2)
                  .bgraToI420Fn,
              &KelBGRAToI420_SSE2_);
    EXPECT_EQ(all.planarMirrorFn, &KelPlanarMirror_SSSE3_);
    EXPECT_EQ(all.planarUVDeinterlaceMirrorFn, &KelPlanarUVDeinterlaceMirror_SSSE3_);
    // The mirror families have no SSE or SSE2 step, so they go straight from C to SSSE3.
    EXPECT_EQ(sse2.planarMirrorFn, &KelPlanarMirror_C_);
    EXPECT_EQ(sse2.planarUVDeinterlaceMirrorFn, &KelPlanarUVDeinterlaceMirror_C_);
}

// Works on process-wide state: the kernel pointers, the two log categories and the initialise
// count. The count runs 1, 2, 1, 0, 1, 0 through the test, and later checks depend on that order.
TEST(KelVideoCommonModuleTest, InitialiseChoosesOnceAndKeepsCategories) {
    ASSERT_TRUE(KelVideoCommonInitialize());
    // Copies of the handles are kept to compare with the globals after the module has been shut
    // down and started again.
    const KelInt32 common = KelLogVideoCommon;
    const KelInt32 buffer = KelLogVideoBuffer;
    EXPECT_GE(common, 0);
    EXPECT_GE(buffer, 0);
    EXPECT_NE(common, buffer);
    EXPECT_EQ(KelLogCategoryGetByName("KelVideoCommon"), common);
    EXPECT_EQ(KelLogCategoryGetByName("KelVideoBuffer"), buffer);
    EXPECT_EQ(planarCopyFn.load(), &KelPlanarCopy_SSE2_);  // x86-64 always has SSE2
    EXPECT_EQ(sad8x16BlkFn.load(), &KelSAD8x16Blk_SSE_);
    // From here the expected kernel depends on the machine running the test, so the same feature
    // word is read to pick it.
    const bool avx2 = KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2;
    EXPECT_EQ(tfilterProcessYuv420Blk16x16Fn.load(),
              avx2 ? &KelTFilterProcessYuv420Blk16x16_AVX2_ : &KelTFilterProcessYuv420Blk16x16_SSE2_);
    // This family has an SSSE3 step between SSE2 and AVX2, so its fallback is the SSSE3 kernel,
    // while the filter above falls back to SSE2.
    EXPECT_EQ(bgraToI420Fn.load(), avx2 ? &KelBGRAToI420_AVX2_ : &KelBGRAToI420_SSSE3_);

    // A second initialise only counts: the pointers stay as they are.
    planarCopyFn.store(&KelPlanarCopy_C_);
    // The C kernel stored just before acts as a marker, since the choice would install SSE2 here.
    // If this call chose again, the next check would find SSE2.
    ASSERT_TRUE(KelVideoCommonInitialize());
    EXPECT_EQ(planarCopyFn.load(), &KelPlanarCopy_C_);
    // Two calls match the two initialises and bring the count back to zero. With one missing, the
    // next initialise would only count and the C marker would remain.
    KelVideoCommonUninitialize();
    KelVideoCommonUninitialize();

    // A new first initialise chooses again and keeps the handles.
    ASSERT_TRUE(KelVideoCommonInitialize());
    // The marker is gone, which shows that the choice ran again.
    EXPECT_EQ(planarCopyFn.load(), &KelPlanarCopy_SSE2_);
    EXPECT_EQ(KelLogVideoCommon, common);
    EXPECT_EQ(KelLogVideoBuffer, buffer);

    // An _AUTO_ entry forwards to whatever its pointer holds.
    KelUint8 a[8 * 8], b[8 * 8];
    KelInt16 d[8 * 8];
    // The largest value in b is 3 * 63 = 189, so nothing wraps in eight bits.
    for (int i = 0; i < 64; ++i) a[i] = static_cast<KelUint8>(i), b[i] = static_cast<KelUint8>(3 * i);
    // Whichever kernel the pointer holds must return the same result as the C one.
    EXPECT_EQ(KelSAD8x8Blk_AUTO_(a, 8, b, 8), KelSAD8x8Blk_C_(a, 8, b, 8));
    KelDiff4x4_AUTO_(a, 8, b, 8, d, 4);
    // The inputs have a stride of 8 and the output a stride of 4, so row 1, column 1 is index 9 in
    // a and b but 5 in d. The value is 9 - 27 = -18, which also checks that the sign survives.
    EXPECT_EQ(d[5], static_cast<KelInt16>(a[9] - b[9]));
    KelVideoCommonUninitialize();
}

TEST(KelVideoCommonModuleTest, VersionText) {
    ASSERT_TRUE(KelVideoCommonInitialize());
    KelString text;
    // Starting from "v=" shows that the version is added after existing text and does not replace
    // it.
    ASSERT_NE(KelStringConstructCStr(&text, "v=", KelMallocAllocatorGetDefault()), nullptr);
    // The bytes are printed in decimal from the highest down: 0x02, 0x01, 0x05, 0x03 become
    // 2.1.5.3.
    ASSERT_NE(KelVideoCommonAppendVersion(&text, 0x02010503u), nullptr);
    EXPECT_STREQ(KelStringGetCStr(&text), "v=2.1.5.3");
    // No separator is put before the new text, so the earlier 3 runs into 255 and reads 3255. The
    // 0xFF top byte checks that a set high bit prints as 255 and not as a negative number, and the
    // zero byte that it is not dropped.
    ASSERT_NE(KelVideoCommonAppendVersion(&text, 0xFF00FF01u), nullptr);
    EXPECT_STREQ(KelStringGetCStr(&text), "v=2.1.5.3255.0.255.1");
    KelStringDestruct(&text);
    KelVideoCommonUninitialize();
}

}  // namespace
