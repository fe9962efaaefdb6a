/*
 * Pins down the behaviour of the encoder's configuration records and of its bitrate tables: the
 * defaults, the ranges that setters accept, what a refused call leaves behind, and what assignment
 * copies. Each test builds its records on the stack, so tests share no state beyond the library's
 * constant-like default tables, which they read or copy. Setter limits are written as tables of a
 * call, the expected status and a check on the record, run in a loop on a freshly constructed
 * record. The bitrate test is a plain table of inputs and expected rates.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Kel/Video/H264/Codec/Encoder/KelGdCfg.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264BitrateModel.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCfg.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrCfg.h"
#include "Kel/Video/H264/Codec/Encoder/KelOperatingMode.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

// One record is carried through the whole test, so the order of the steps matters: each
// expectation after a refused construction describes what the previous steps left in it.
TEST(KelH264EncCfg, DefaultsAndConstruction) {
    KelH264EncCfg cfg;
    // Construction hands back the record itself, or null on failure. This is an ASSERT because the
    // reads that follow would be meaningless on a record that was not constructed.
    ASSERT_EQ(KelH264EncCfgConstructDefault(&cfg), &cfg);
    EXPECT_EQ(KelH264EncCfgGetMaxThreads(&cfg), 1u);
    EXPECT_EQ(KelH264EncCfgGetWidth(&cfg), 352u);
    EXPECT_EQ(KelH264EncCfgGetHeight(&cfg), 288u);
    EXPECT_TRUE(KelH264EncCfgGetGdOn(&cfg));
    // The thresholds are held per level, with indices 0 to 3; SettersAtTheirLimits shows index 4
    // being refused.
    EXPECT_EQ(KelH264EncCfgGetGdLowestTemporalLevel(&cfg), 3u);
    EXPECT_EQ(KelH264EncCfgGetGdDropOneLevelQpThresh(&cfg, 3), 40);
    EXPECT_EQ(KelH264EncCfgGetGdDropTwoLevelsQpThresh(&cfg, 2), 46);
    EXPECT_EQ(KelH264EncCfgGetGdQpLowerThresh(&cfg, 0), 30);
    EXPECT_EQ(KelH264EncCfgGetCpuProfile(&cfg), 1);
    EXPECT_EQ(cfg.ageBasedCounter, 4);
    EXPECT_EQ(cfg.activeCodecVersion, 2);
    EXPECT_EQ(KelH264EncCfgGetSpatialFilter(&cfg), 1);
    EXPECT_TRUE(cfg.tailSliceAggregationOn);
    EXPECT_EQ(KelH264EncCfgGetBkgRefreshQpStep(&cfg), 1);
    EXPECT_EQ(KelH264EncCfgGetBkgRefreshMinQp(&cfg), 25);
    EXPECT_EQ(KelOperatingModeGetBitrate(KelH264EncCfgGetOperatingModeConst(&cfg)), 1u);
    EXPECT_EQ(KelH264EncCfgConstructDefault(nullptr), nullptr);

    // Constructed by itself this record starts switched off, while the one inside a default
    // encoder configuration is on (checked above). The encoder configuration's default is
    // therefore not simply the nested record's own.
    KelGdCfg gd;
    KelGdCfgConstruct(&gd);
    EXPECT_FALSE(gd.gdOn);

    // 33 threads: refused, the record keeps its defaults.
    EXPECT_EQ(KelH264EncCfgConstruct(&cfg, 33, 640, 480), nullptr);
    // The thread count is refused before the size takes effect: 640x480 was passed as well, yet
    // 352x288 is still there.
    EXPECT_EQ(cfg.maxThreads, 1u);
    EXPECT_EQ(cfg.width, 352u);
    EXPECT_EQ(cfg.height, 288u);
    EXPECT_EQ(KelH264EncCfgConstruct(&cfg, 0, 640, 480), nullptr);
    // A bad size fails differently from a bad thread count. Null is returned, but the record has
    // been written: the zero width becomes 16 and the valid height of 480 is kept. A caller can't
    // take a null result to mean that the record is unchanged.
    EXPECT_EQ(KelH264EncCfgConstruct(&cfg, 4, 0, 480), nullptr);
    EXPECT_EQ(cfg.width, 16u);
    EXPECT_EQ(cfg.height, 480u);
    // 32 is the largest thread count accepted, one below the 33 refused earlier. The same record
    // is constructed again after the failures, which shows that they don't block a later success.
    EXPECT_EQ(KelH264EncCfgConstruct(&cfg, 32, 1280, 720), &cfg);
    EXPECT_EQ(cfg.maxThreads, 32u);

    // Assignment leaves the encoder's own coded size.
    KelH264EncCfg copy;
    // The target gets 7 and 9, and the source a coded width of 80, so that a kept value can be
    // told from a copied one. The picture width must go over as 1280 in the same assignment.
    KelH264EncCfgConstructDefault(&copy);
    copy.codedWidthMbs = 7;
    copy.codedHeightMbs = 9;
    cfg.codedWidthMbs = 80;
    // Level 2 differs from the constructed level 1, so finding it in the target proves that the
    // nested operating mode is assigned too.
    KelOperatingModeSetComplexity(&cfg.operatingMode, 2);
    KelH264EncCfgAssign(&copy, &cfg);
    EXPECT_EQ(copy.width, 1280u);
    EXPECT_EQ(copy.codedWidthMbs, 7);
    EXPECT_EQ(copy.codedHeightMbs, 9);
    EXPECT_EQ(copy.operatingMode.complexity, 2u);
    KelH264EncCfgDestruct(&copy);
    KelH264EncCfgDestruct(&cfg);
}

// Guards against a field being forgotten in the assignment. A field added to the record needs a
// line here that gives the source a value other than its default; otherwise both records hold the
// same default and a missing copy goes unnoticed.
TEST(KelH264EncCfg, AssignmentCopiesEveryFieldButTheCodedSize) {
    KelH264EncCfg source, target;
    // The final memcmp reads padding bytes as well as fields. Both records are zeroed before
    // construction so that the padding starts out equal; without this, leftover stack contents
    // could fail the comparison although all fields agree.
    std::memset(&source, 0, sizeof source);
    std::memset(&target, 0, sizeof target);
    KelH264EncCfgConstructDefault(&source);
    KelH264EncCfgConstructDefault(&target);
    // Every field away from its default.
    KelH264EncCfgSetMaxThreads(&source, 7);
    KelH264EncCfgSetResolution(&source, 1280, 720);
    KelH264EncCfgSetSynthetic(&source, true);
    KelH264EncCfgSetDecLoopMode(&source, 2);
    KelH264EncCfgSetAllRef(&source, true);
    KelH264EncCfgSetAnnexB(&source, true);
    KelH264EncCfgSetIdrPicId1BitPrec(&source, true);
    KelH264EncCfgSetMultiRefFrames(&source, true);
    KelH264EncCfgTFilterSetOn(&source, false);
    KelH264EncCfgTFilterSetThresh(&source, 300, 70, 11, 12, 13, 14);
    KelH264EncCfgSetBkgRefreshQPStep(&source, 3);
    KelH264EncCfgSetBkgRefreshMinQp(&source, 30);
    KelH264EncCfgSetBkgRefreshFlatBkgCleanup(&source, false);
    KelH264EncCfgSetTailSliceAggregationOn(&source, false);
    KelH264EncCfgSetAvcFilterIdc3(&source, true);
    // The size set above in 16x16 macroblocks: 1280 / 16 = 80 and 720 / 16 = 45.
    source.codedWidthMbs = 80;
    source.codedHeightMbs = 45;
    KelH264EncCfgSetCpuProfile(&source, 3);
    KelH264EncCfgSetAgeBasedEncodingMode(&source, 1);
    source.ageBasedCounter = 6;
    source.ageBasedLevel = 2;
    KelH264EncCfgSetActiveCodecVersion(&source, 1);
    KelH264EncCfgSetSpatialFilter(&source, 2);
    KelH264EncCfgSetSar(&source, 4, 3);
    KelH264EncCfgSetEfficientEnhLyrCoding(&source, 1);
    KelH264EncCfgSetDynamicRangeParameters(&source, 16, 235, 2, 115);
    KelH264EncCfgSetGdOn(&source, false);
    KelH264EncCfgSetGdAutomaticParameterControl(&source, true);
    KelH264EncCfgSetGdFrameRatePreference(&source, 1);
    KelH264EncCfgSetGdLowestTemporalLevel(&source, 1);
    KelH264EncCfgSetGdDropOneLevelQpThresh(&source, 2, 41);
    KelH264EncCfgSetGdDropTwoLevelsQpThresh(&source, 3, 49);
    KelH264EncCfgSetGdQpLowerThresh(&source, 1, 28);
    KelOperatingModeSetComplexity(&source.operatingMode, 0);
    KelOperatingModeSetBitrate(&source.operatingMode, 2);
    KelOperatingModeSetScalability(&source.operatingMode, 0);

    // Macroblock counts of the default 352x288 picture (352 / 16 = 22, 288 / 16 = 18). They differ
    // from the source's 80 and 45, so the two checks after the assignment can tell whether the
    // target kept its own.
    target.codedWidthMbs = 22;
    target.codedHeightMbs = 18;
    KelH264EncCfgAssign(&target, &source);
    EXPECT_EQ(target.codedWidthMbs, 22);
    EXPECT_EQ(target.codedHeightMbs, 18);
    // The coded size is the one intended difference. Once it has been checked, it is levelled out
    // by hand so that the comparison of the whole records can demand equality everywhere else.
    target.codedWidthMbs = source.codedWidthMbs;
    target.codedHeightMbs = source.codedHeightMbs;
    EXPECT_EQ(std::memcmp(&target, &source, sizeof source), 0);
}

// Most refused calls leave the field at its default, but the resolution setter doesn't: it reports
// status 1 and still stores both dimensions, with 16 in place of a zero. The two "size" rows with
// a zero pin that down for width and height separately.
TEST(KelH264EncCfg, SettersAtTheirLimits) {
    // Each row: a setter call on a default record, its status, and a check
    // of what the record holds afterwards.
    struct Case {
        const char *name;
        std::function<KelInt(KelH264EncCfg *)> set;
        // 0 is success and 1 a value or index out of range. 2 is what a null record gives, and
        // also a sample aspect ratio with a zero term.
        KelInt status;
        // Evaluated for refused calls too, where it states what must have survived.
        std::function<bool(const KelH264EncCfg &)> holds;
    };
    // Limits come in pairs, the last accepted value and the first refused one: 32 and 33 threads,
    // refresh step 20 and 21, minimum QP 50 and 51. For the drop thresholds it is the index that
    // is limited; the threshold itself is stored as given, as the row with 99 shows.
    const Case cases[] = {
        {"threads 1", [](KelH264EncCfg *c) { return KelH264EncCfgSetMaxThreads(c, 1); }, 0,
         [](const KelH264EncCfg &c) { return c.maxThreads == 1; }},
        {"threads 32", [](KelH264EncCfg *c) { return KelH264EncCfgSetMaxThreads(c, 32); }, 0,
         [](const KelH264EncCfg &c) { return c.maxThreads == 32; }},
        {"threads 0", [](KelH264EncCfg *c) { return KelH264EncCfgSetMaxThreads(c, 0); }, 1,
         [](const KelH264EncCfg &c) { return c.maxThreads == 1; }},
        {"threads 33", [](KelH264EncCfg *c) { return KelH264EncCfgSetMaxThreads(c, 33); }, 1,
         [](const KelH264EncCfg &c) { return c.maxThreads == 1; }},
        {"size 0 x 480", [](KelH264EncCfg *c) { return KelH264EncCfgSetResolution(c, 0, 480); }, 1,
         [](const KelH264EncCfg &c) { return c.width == 16 && c.height == 480; }},
        {"size 640 x 0", [](KelH264EncCfg *c) { return KelH264EncCfgSetResolution(c, 640, 0); }, 1,
         [](const KelH264EncCfg &c) { return c.width == 640 && c.height == 16; }},
        {"size 1 x 1", [](KelH264EncCfg *c) { return KelH264EncCfgSetResolution(c, 1, 1); }, 0,
         [](const KelH264EncCfg &c) { return c.width == 1 && c.height == 1; }},
        {"refresh step 20", [](KelH264EncCfg *c) { return KelH264EncCfgSetBkgRefreshQPStep(c, 20); }, 0,
         [](const KelH264EncCfg &c) { return c.bkgRefresh.qpStep == 20; }},
        {"refresh step 21", [](KelH264EncCfg *c) { return KelH264EncCfgSetBkgRefreshQPStep(c, 21); }, 1,
         [](const KelH264EncCfg &c) { return c.bkgRefresh.qpStep == 1; }},
        {"refresh min QP 50", [](KelH264EncCfg *c) { return KelH264EncCfgSetBkgRefreshMinQp(c, 50); }, 0,
         [](const KelH264EncCfg &c) { return c.bkgRefresh.minQp == 50; }},
        {"refresh min QP 51", [](KelH264EncCfg *c) { return KelH264EncCfgSetBkgRefreshMinQp(c, 51); }, 1,
         [](const KelH264EncCfg &c) { return c.bkgRefresh.minQp == 25; }},
        {"lowest temporal level 3", [](KelH264EncCfg *c) { return KelH264EncCfgSetGdLowestTemporalLevel(c, 0); }, 0,
         [](const KelH264EncCfg &c) { return c.gd.lowestTemporalLevel == 0; }},
        {"lowest temporal level 4", [](KelH264EncCfg *c) { return KelH264EncCfgSetGdLowestTemporalLevel(c, 4); }, 1,
         [](const KelH264EncCfg &c) { return c.gd.lowestTemporalLevel == 3; }},
        {"drop one index 3", [](KelH264EncCfg *c) { return KelH264EncCfgSetGdDropOneLevelQpThresh(c, 3, 99); }, 0,
         [](const KelH264EncCfg &c) { return c.gd.dropOneLevelQpThresh[3] == 99; }},
        {"drop two index 4", [](KelH264EncCfg *c) { return KelH264EncCfgSetGdDropTwoLevelsQpThresh(c, 4, 40); }, 1,
         [](const KelH264EncCfg &c) { return c.gd.dropTwoLevelsQpThresh[3] == 48; }},
        {"lower index 4", [](KelH264EncCfg *c) { return KelH264EncCfgSetGdQpLowerThresh(c, 4, 20); }, 1,
         [](const KelH264EncCfg &c) {
             // All four entries are compared with the default of 30, so a refused index 4 that was
             // clamped or wrapped onto a valid entry would show up as a 20.
             return c.gd.qpLowerThresh[0] == 30 && c.gd.qpLowerThresh[1] == 30 && c.gd.qpLowerThresh[2] == 30 &&
                    c.gd.qpLowerThresh[3] == 30;
         }},
        {"SAR 16:11", [](KelH264EncCfg *c) { return KelH264EncCfgSetSar(c, 16, 11); }, 0,
         [](const KelH264EncCfg &c) { return c.sarWidth == 16 && c.sarHeight == 11; }},
        {"SAR 0:11", [](KelH264EncCfg *c) { return KelH264EncCfgSetSar(c, 0, 11); }, 2,
         [](const KelH264EncCfg &c) { return c.sarWidth == 1 && c.sarHeight == 1; }},
        {"dynamic range", [](KelH264EncCfg *c) { return KelH264EncCfgSetDynamicRangeParameters(c, 16, 235, 3, 115); },
         0,
         [](const KelH264EncCfg &c) {
             // The four arguments are all different, so two of them stored in each other's place
             // would fail the row.
             return c.dynamicRangeMinY == 16 && c.dynamicRangeMaxY == 235 && c.dynamicRangeOffsetY == 3 &&
                    c.dynamicRangeBase128SlopeY == 115;
         }},
        {"decoder loop default", [](KelH264EncCfg *c) { return KelH264EncCfgSetDecLoopModeDefault(c); }, 0,
         [](const KelH264EncCfg &c) { return c.decLoopMode == 0; }},
    };
    // A new default record per row keeps the rows independent of their order. The refused rows
    // rely on it, since the values they expect are the defaults.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelH264EncCfg cfg;
        KelH264EncCfgConstructDefault(&cfg);
        EXPECT_EQ(c.set(&cfg), c.status);
        EXPECT_TRUE(c.holds(cfg));
    }

    // Null records.
    EXPECT_EQ(KelH264EncCfgSetGdQpLowerThresh(nullptr, 0, 30), 2);
    // Setters report a null record through their status instead of dereferencing it. The null
    // check comes with its own code, 2, even where the other arguments are valid.
    EXPECT_EQ(KelH264EncCfgSetGdLowestTemporalLevel(nullptr, 1), 2);
    EXPECT_EQ(KelH264EncCfgSetSar(nullptr, 1, 1), 2);
    EXPECT_EQ(KelH264EncCfgSetGdOn(nullptr, true), 2);
    EXPECT_EQ(KelH264EncCfgSetDynamicRangeParametersDefault(nullptr), 2);
    // Both start at 7 so that the 1s found afterwards must have been written by the getter. For a
    // null record it yields the square ratio 1:1 and doesn't leave the outputs untouched.
    KelUint16 w = 7, h = 7;
    KelH264EncCfgGetSar(nullptr, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
}

TEST(KelH264EncSLyrCfg, DefaultsAndSetters) {
    KelH264EncSLyrCfg s;
    ASSERT_EQ(KelH264EncSLyrCfgConstruct(&s, 2), &s);
    EXPECT_EQ(KelH264EncSLyrCfgGetSMode(&s), 1u);  // 2 is ignored
    EXPECT_EQ(KelH264EncSLyrCfgGetNumQLyrs(&s), 1);
    EXPECT_EQ(KelH264EncSLyrCfgGetTMode(&s), 4u);
    EXPECT_EQ(KelH264EncSLyrCfgGetPreprocess(&s), 1);
    // Temporal layers: accuracy (2 quarter, 1 half) and search range.
    struct TLyr {
        KelInt accuracy, range, iSkipMode;
    };
    // One row per temporal layer, holding just what varies between layers. The search narrows from
    // 16 to 8 at layer 2, and layer 3 also drops from quarter to half accuracy. Settings common to
    // all four layers are checked with literals in the loop.
    const TLyr tl[4] = {{2, 16, 1}, {2, 16, 1}, {2, 8, 2}, {1, 8, 2}};
    for (KelUint32 i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const KelH264EncTLyrCfg *t = KelH264EncSLyrCfgGetEncTLyrCfg(&s, i);
        EXPECT_EQ(KelH264EncTLyrCfgMeCfgGetAccuracyMode(t), tl[i].accuracy);
        EXPECT_EQ(KelH264EncTLyrCfgMeCfgGetSearchRangeX(t), tl[i].range);
        EXPECT_EQ(KelH264EncTLyrCfgMeCfgGetSearchRangeY(t), tl[i].range);
        EXPECT_EQ(KelH264EncTLyrCfgGetISkipMode(t), tl[i].iSkipMode);
        EXPECT_EQ(KelH264EncTLyrCfgGetICodingMode(t), 1);
        EXPECT_EQ(KelH264EncTLyrCfgMeCfgGetHmeSrX(t), 4);
        EXPECT_EQ(KelH264EncTLyrCfgMeCfgGetHmeSparseX(t), 2);
        EXPECT_EQ(KelH264EncTLyrCfgMeCfgGetHmeNumLyrs(t), 2);
        EXPECT_EQ(t->meCfg.basic.method, 2);
        EXPECT_TRUE(KelH264EncTLyrCfgMeCfgIs8x8(t));
        EXPECT_FALSE(KelH264EncTLyrCfgMeCfgIs4x4(t));
        EXPECT_TRUE(KelH264EncTLyrCfgMeCfgIsEarlySkipOn(t));
        // Coefficient elimination is the configuration's to switch on.
        EXPECT_FALSE(KelH264EncTLyrCfgMeCfgIsCoeffZeroingOn(t));
    }
    // Index 1 is read although the layer count is 1: both quality layer records are constructed
    // whatever the count says, so raising the count later finds a usable record.
    const KelH264EncQLyrCfg *q = KelH264EncSLyrCfgGetEncQLyrCfg(&s, 1);
    EXPECT_EQ(q->rateController.qpCeiling, 51u);
    EXPECT_EQ(q->rateController.bitRateRatio, 0);
    EXPECT_EQ(q->newBlockQualityEnhancer.qpDelta, 100);
    EXPECT_EQ(q->newBlockQualityEnhancer.thresh, 16);

    struct Case {
        const char *name;
        std::function<KelInt(KelH264EncSLyrCfg *)> set;
        KelInt status;
        std::function<bool(const KelH264EncSLyrCfg &)> holds;
    };
    // Declared before the table because two rows capture it by reference; it has to outlive the
    // loop that runs them. Its mode 1 differs from the constructed 0, which lets a row see whether
    // the copy arrived in entry 1 and left entry 0 alone.
    KelH264EncQLyrCfg cabac;
    KelH264EncQLyrCfgConstruct(&cabac);
    KelH264EncQLyrCfgSetEcMode(&cabac, 1);
    // Here the status also tells which index was wrong: 7 for a quality layer, 8 for a temporal
    // layer. A value out of range or a null source gives 1. The temporal mode doubles as the
    // number of temporal layers: mode 0 gives 0, mode 3 gives 3, and a refused 5 leaves the
    // default 4.
    const Case cases[] = {
        {"numQLyrs 0", [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetNumQLyrs(c, 0); }, 0,
         [](const KelH264EncSLyrCfg &c) { return c.numQLyrs == 0; }},
        {"numQLyrs 2", [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetNumQLyrs(c, 2); }, 0,
         [](const KelH264EncSLyrCfg &c) { return c.numQLyrs == 2; }},
        {"numQLyrs 3", [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetNumQLyrs(c, 3); }, 1,
         [](const KelH264EncSLyrCfg &c) { return c.numQLyrs == 1; }},
        {"sMode 2", [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetSMode(c, 2); }, 1,
         [](const KelH264EncSLyrCfg &c) { return c.sMode == 1; }},
        {"tMode 0", [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetTMode(c, 0); }, 0,
         [](const KelH264EncSLyrCfg &c) { return c.tMode == 0 && KelH264EncSLyrCfgGetNumTLyrs(&c) == 0; }},
        {"tMode 3", [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetTMode(c, 3); }, 0,
         [](const KelH264EncSLyrCfg &c) { return KelH264EncSLyrCfgGetNumTLyrs(&c) == 3; }},
        {"tMode 5", [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetTMode(c, 5); }, 1,
         [](const KelH264EncSLyrCfg &c) { return c.tMode == 4 && KelH264EncSLyrCfgGetNumTLyrs(&c) == 4; }},
        {"transform 3", [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetTransformSelection(c, 3); }, 0,
         [](const KelH264EncSLyrCfg &c) { return c.transformSelection == 3; }},
        {"transform 4", [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetTransformSelection(c, 4); }, 1,
         [](const KelH264EncSLyrCfg &c) { return c.transformSelection == 0; }},
        {"quality layer 1", [&](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetEncQLyrCfg(c, 1, &cabac); }, 0,
         [](const KelH264EncSLyrCfg &c) { return c.qLyrCfg[1].ecMode == 1 && c.qLyrCfg[0].ecMode == 0; }},
        {"quality layer 2", [&](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetEncQLyrCfg(c, 2, &cabac); }, 7,
         [](const KelH264EncSLyrCfg &c) { return c.qLyrCfg[1].ecMode == 0; }},
        {"quality layer null", [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetEncQLyrCfg(c, 0, nullptr); }, 1,
         [](const KelH264EncSLyrCfg &) { return true; }},
        {"temporal layer 4",
         [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetEncTLyrCfg(c, 4, &defaultTLyrCfg); }, 8,
         [](const KelH264EncSLyrCfg &) { return true; }},
        {"temporal layer 3",
         [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetEncTLyrCfg(c, 3, &defaultTLyrCfg); }, 0,
         [](const KelH264EncSLyrCfg &c) { return c.tLyrCfg[3].meCfg.use4x4 && c.tLyrCfg[3].iSkipMode == 0; }},
        {"max target rate", [](KelH264EncSLyrCfg *c) { return KelH264EncSLyrCfgSetMaxTargetLayerRate(c, 700); }, 0,
         [](const KelH264EncSLyrCfg &c) { return KelH264EncSLyrCfgGetMaxTargetLayerRate(&c) == 700; }},
    };
    // The table's default temporal layer can be recognised in the "temporal layer 3" row because
    // it has 4x4 blocks on and skip mode 0, where a constructed layer 3 has them off and skip mode
    // 2.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelH264EncSLyrCfg layer;
        KelH264EncSLyrCfgConstructDefault(&layer);
        EXPECT_EQ(c.set(&layer), c.status);
        EXPECT_TRUE(c.holds(layer));
    }
    // The record holds 1 at this point, not the constructed 0, so this tells keeping the old value
    // apart from falling back to the default.
    EXPECT_EQ(KelH264EncQLyrCfgSetEcMode(&cabac, 2), 1);
    EXPECT_EQ(cabac.ecMode, 1u);

    // Assignment leaves the encoder's own size.
    KelH264EncSLyrCfg other;
    KelH264EncSLyrCfgConstructDefault(&other);
    other.width = 320;
    // The widths differ (320 against 640) and the source's temporal mode moves from 4 to 2. After
    // the assignment the target must show mode 2 with its own 320, which proves in one go that the
    // copy happened and that it skipped the width.
    s.width = 640;
    KelH264EncSLyrCfgSetTMode(&s, 2);
    KelH264EncSLyrCfgAssign(&other, &s);
    EXPECT_EQ(other.tMode, 2u);
    EXPECT_EQ(other.width, 320u);
    EXPECT_EQ(KelH264EncSLyrCfgAssign(nullptr, &s), nullptr);
}

// The library offers default tables beside the constructors, and the two don't agree everywhere.
// This fixes where they differ, so that a default changed in one place but not in the other is
// noticed.
TEST(KelH264EncSLyrCfg, DefaultTablesDifferFromConstructedRecordsWhereTheySay) {
    KelH264EncQLyrCfg q;
    KelH264EncQLyrCfgConstruct(&q);
    // Works on a copy, because the ratio is overwritten below and the shared table must keep its
    // 100 for other users.
    KelH264EncQLyrCfg d = defaultQLyrCfg;
    EXPECT_EQ(d.rateController.bitRateRatio, 100);
    // The ratio is the expected difference: 100 in the table, 0 in a constructed record. Setting
    // it to 0 lets the comparison below treat it like the other fields.
    d.rateController.bitRateRatio = 0;
    // Field by field: the record has padding, which memcmp would read.
    const KelRateController &rd = d.rateController, &rq = q.rateController;
    // A field added to these records needs its own line here, as nothing compares them as a whole.
    EXPECT_EQ(rd.method, rq.method);
    EXPECT_EQ(rd.qpInit, rq.qpInit);
    EXPECT_EQ(rd.qpMin, rq.qpMin);
    EXPECT_EQ(rd.qpMax, rq.qpMax);
    EXPECT_EQ(rd.automaticMinMaxQpControl, rq.automaticMinMaxQpControl);
    EXPECT_EQ(rd.atbaOn, rq.atbaOn);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rd.tlBitAllocationPercent[i], rq.tlBitAllocationPercent[i]) << i;
    }
    EXPECT_EQ(rd.atbaMaxTl0Percentage, rq.atbaMaxTl0Percentage);
    EXPECT_EQ(rd.bitRateRatio, rq.bitRateRatio);
    EXPECT_EQ(rd.qpCeiling, rq.qpCeiling);
    EXPECT_EQ(rd.maxTargetLayerRate, rq.maxTargetLayerRate);
    EXPECT_EQ(d.ecMode, q.ecMode);
    EXPECT_EQ(d.newBlockQualityEnhancer.qpDelta, q.newBlockQualityEnhancer.qpDelta);
    EXPECT_EQ(d.newBlockQualityEnhancer.enable, q.newBlockQualityEnhancer.enable);
    EXPECT_EQ(d.dblkOffsetEnabled, q.dblkOffsetEnabled);

    // These values belong to the table alone. The temporal layers of a constructed layer record
    // have 4x4 blocks off and, from layer 2 on, a search range of 8.
    EXPECT_EQ(defaultTLyrCfg.meCfg.basic.searchRangeX, 16);
    EXPECT_EQ(defaultTLyrCfg.meCfg.basic.nonSqrBlkMode, 0);
    EXPECT_TRUE(defaultTLyrCfg.meCfg.use4x4);
    EXPECT_EQ(defaultTLyrCfg.meCfg.hme.srX, 8);

    // Scalability is set to 2 and complexity left at 1, so the copy is checked for a changed level
    // and an unchanged one.
    KelOperatingMode a, b;
    KelOperatingModeConstruct(&a);
    KelOperatingModeSetScalability(&a, 2);
    KelOperatingModeConstructCopy(&b, &a);
    EXPECT_EQ(b.scalability, 2u);
    EXPECT_EQ(b.complexity, 1u);
    // Copying onto itself is the delicate case: writing the initial 1s first and reading the
    // source afterwards would read back a 1, and the 2 would be lost.
    EXPECT_EQ(KelOperatingModeConstructCopy(&a, &a)->scalability, 2u);
}

// Rates don't grow in proportion to the frame rate: at 1280x720 with 3 layers, going from 30 to 60
// frames raises the nominal rate from 1150 to 1725, half as much again, and at 640x360 halving to
// 15 lowers it from 247 to 172. More layers cost extra as well, 870 against 1150 at 1280x720.
TEST(KelH264BitrateModel, NominalAndMaximumRates) {
    struct Case {
        KelUint32 width, height, fps, layers;
        KelUint32 nominal, max;
    };
    // The nominal rate stays at 50 from 16x16 up to 176x144, while the maximum already moves. The
    // two sizes around the step fit width x height x fps / 256, rounded down: 96 x 50 x 30 / 256 =
    // 562.5 and 89 x 54 x 30 / 256 = 563.2. Six more pixels lift the maximum from 190 to 230.
    const Case cases[] = {
        {160, 120, 30, 1, 50, 200},     {176, 144, 30, 1, 50, 225},    {320, 240, 30, 1, 87, 435},
        {352, 288, 30, 1, 174, 582},    {640, 360, 30, 1, 247, 740},   {640, 360, 15, 1, 172, 518},
        {640, 480, 30, 2, 320, 950},    {1280, 720, 30, 1, 870, 1740}, {1280, 720, 30, 3, 1150, 2300},
        {1280, 720, 60, 3, 1725, 3450}, {1920, 1080, 30, 3, 2185, 4600},
        // The step below 160x120: m = 562 and 563.
        {96, 50, 30, 2, 50, 190},       {89, 54, 30, 2, 50, 230},      {16, 16, 30, 2, 50, 190},
        // No upper limit: 4K keeps the last line rising.
        {3840, 2160, 30, 2, 6274, 14206},
    };
    for (const Case &c : cases) {
        // The rows have no name, so the trace spells out the inputs to identify a failing one.
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.fps << " layers " << c.layers);
        EXPECT_EQ(KelGetNominalBitrate(c.width, c.height, c.fps, c.layers), c.nominal);
        EXPECT_EQ(KelGetMaxBitrate(c.width, c.height, c.fps, c.layers), c.max);
        // Must agree with the nominal function on every row, so a change to the model has to reach
        // both entry points.
        EXPECT_EQ(KelH264EncoderCheckNominalBitrate(c.width, c.height, c.fps, c.layers), c.nominal);
    }
}
