/*
 * Checks the default values, setters and copies of the encoder's settings objects, and the mapping
 * from QP to a quality grade. The objects are plain settings: a construct call fills in defaults,
 * and accessors read back what setters stored. The rate controller gets the closest look, because
 * its QP setter can refuse a request and must then leave the earlier values in place.
 */
#include <gtest/gtest.h>

#include "Kel/Video/Common/KelBasicMeCfg.h"
#include "Kel/Video/Common/KelBkgRefresh.h"
#include "Kel/Video/Common/KelHMeCfg.h"
#include "Kel/Video/Common/KelNewBlockQualityEnhancer.h"
#include "Kel/Video/Common/KelRateController.h"
#include "Kel/Video/Common/KelVideoQuality.h"

namespace {

TEST(KelEncoderSettingsTest, RateControllerQpRangeIsChecked) {
    KelRateController rc;
    KelRateControllerConstruct(&rc, 51);
    EXPECT_EQ(KelRateControllerGetMethod(&rc), 2);
    EXPECT_EQ(KelRateControllerGetQpInit(&rc), 40u);
    EXPECT_EQ(KelRateControllerGetAtbaMaxTl0Percentage(&rc), 60);
    struct Case {
        KelUint init, min, max;
        KelInt result;
    };
    // The refused rows have min above max (38 > 37), init above the limit of 51 given to the
    // constructor (52), and min and max above it (52, 53). An init below min, 10 against 15, is
    // accepted, and so is 51 for all three.
    const Case cases[] = {{40, 15, 37, 0}, {40, 38, 37, 2}, {52, 15, 37, 2}, {40, 52, 53, 2}, {10, 15, 37, 0},
                          {51, 51, 51, 0}};
    // These follow the last accepted request, starting from the constructor's defaults. After the
    // refused {40, 38, 37} the minimum must still read 15, so a setter that stored min before
    // checking max would fail.
    KelUint expectInit = 40, expectMin = 15, expectMax = 37;
    for (const Case &c : cases) {
        EXPECT_EQ(KelRateControllerSetQp(&rc, c.init, c.min, c.max), c.result) << c.init << "/" << c.min;
        if (c.result == 0) {
            expectInit = c.init;
            expectMin = c.min;
            expectMax = c.max;
        }
        EXPECT_EQ(KelRateControllerGetQpInit(&rc), expectInit);
        EXPECT_EQ(KelRateControllerGetQpMin(&rc), expectMin);
        EXPECT_EQ(KelRateControllerGetQpMax(&rc), expectMax);
    }
    EXPECT_EQ(KelRateControllerSetMode(&rc, 0), 0);
    EXPECT_EQ(KelRateControllerGetMethod(&rc), 0);
    // Copies carry the fields that have no accessors.
    rc.atbaOn = false;
    rc.tlBitAllocationPercent[3] = 77;
    KelRateController copy;
    KelRateControllerConstructCopy(&copy, &rc);
    EXPECT_FALSE(copy.atbaOn);
    EXPECT_EQ(copy.tlBitAllocationPercent[3], 77);
    // Constructs over the existing copy, which switches the method to 1 and the maximum QP to 25
    // before the assignment below brings rc's values back.
    KelRateControllerH263Construct(&copy, 31);
    EXPECT_EQ(KelRateControllerGetMethod(&copy), 1);
    EXPECT_EQ(KelRateControllerGetQpMax(&copy), 25u);
    KelRateControllerAssign(&copy, &rc);
    EXPECT_EQ(copy.tlBitAllocationPercent[3], 77);
    KelRateControllerDestruct(&copy);
}

TEST(KelEncoderSettingsTest, DefaultsAndAccessors) {
    KelBasicMeCfg me;
    KelBasicMeCfgConstruct(&me);
    EXPECT_EQ(KelBasicMeCfgGetMethod(&me), 1);
    EXPECT_EQ(KelBasicMeCfgGetAccuracyMode(&me), 2);
    EXPECT_EQ(KelBasicMeCfgGetNonSqrBlkMode(&me), 1);
    EXPECT_EQ(KelBasicMeCfgSetSearchRange(&me, 16, 4), 0);
    EXPECT_EQ(KelBasicMeCfgGetSearchRangeY(&me), 4);
    EXPECT_FALSE(KelBasicMeCfgIsEarlySkipOn(&me));

    KelHMeCfg h;
    KelHMeCfgConstruct(&h);
    EXPECT_EQ(KelHMeCfgGetHmeNumLyrs(&h), 2);
    EXPECT_EQ(KelHMeCfgGetSrX(&h), 8);
    KelHMeCfgSetSparseY(&h, 3);
    EXPECT_EQ(KelHMeCfgGetSparseY(&h), 3);

    KelNewBlockQualityEnhancer e;
    KelNewBlockQualityEnhancerConstruct(&e, true, -3, 40);
    EXPECT_TRUE(KelNewBlockQualityEnhancerEnabled(&e));
    EXPECT_EQ(KelNewBlockQualityEnhancerGetQpDelta(&e), -3);
    EXPECT_EQ(KelNewBlockQualityEnhancerGetThresh(&e), 40);

    KelBkgRefresh b;
    KelBkgRefreshConstruct(&b);
    EXPECT_EQ(KelBkgRefreshGetQpStep(&b), 1);
    EXPECT_EQ(KelBkgRefreshGetMinQp(&b), 25);
    EXPECT_TRUE(KelBkgRefreshGetFlatBkgCleanup(&b));
}

TEST(KelEncoderSettingsTest, QualityGrades) {
    // Pairs sit on both sides of each grade boundary: 17/18, 22/23 and 32/33. A lower QP gives a
    // higher grade, while the H.263 query answers 0 for each of these values.
    const std::pair<KelUint, KelUint> cases[] = {{0, 4}, {17, 4}, {18, 3}, {22, 3}, {23, 2}, {32, 2}, {33, 1}, {51, 1}};
    for (auto [qp, grade] : cases) {
        EXPECT_EQ(KelVideoQualityGetH264VideoQuality(qp), grade) << qp;
        EXPECT_EQ(KelVideoQualityGetH263VideoQuality(qp), 0u);
    }
}

}  // namespace
