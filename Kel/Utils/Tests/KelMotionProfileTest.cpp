#include <gtest/gtest.h>

#include "Kel/Utils/KelMotionProfile.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// The three default shapes, built directly.
struct Profiles {
    KelConstVelMotionProfile vel;
    KelConstAccelMotionProfile accel;
    KelConstJerkMotionProfile jerk;
    Profiles() {
        KelConstVelMotionProfileConstruct(&vel);
        KelConstAccelMotionProfileConstruct(&accel);
        KelConstJerkMotionProfileConstruct(&jerk);
    }
    KelMotionProfile *All(int i) {
        KelMotionProfile *all[] = {KelConstVelMotionProfileGetBase(&vel), KelConstAccelMotionProfileGetBase(&accel),
                                   KelConstJerkMotionProfileGetBase(&jerk)};
        return all[i];
    }
};

TEST(KelMotionProfileTest, KnownPositions) {
    Profiles p;
    struct Case {
        int profile;  // 0 velocity, 1 acceleration, 2 jerk
        double t;
        double position;
    };
    const Case cases[] = {
        {0, 0.3, 0.3},         {0, 0.5, 0.5},         {1, 0.25, 1.0 / 6.0}, {1, 0.5, 0.5},
        {1, 0.75, 5.0 / 6.0},  {1, 0.125, 1.0 / 24},  {2, 0.125, 1.0 / 60}, {2, 0.375, 0.3},
        {2, 0.5, 0.5},         {2, 0.875, 59.0 / 60},
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(KelMotionProfileGetPosition(p.All(c.profile), c.t), c.position, 1e-12)
            << "profile " << c.profile << " t " << c.t;
    }
}

TEST(KelMotionProfileTest, ClampedMonotoneContinuousAndSymmetric) {
    Profiles p;
    KelConstAccelMotionProfile accel;
    KelConstJerkMotionProfile jerk;
    ASSERT_TRUE(KelConstAccelMotionProfileConstructEx(&accel, 0.1));
    ASSERT_TRUE(KelConstJerkMotionProfileConstructEx(&jerk, 0.45, 0.05));
    KelMotionProfile *profiles[] = {p.All(0), p.All(1), p.All(2), KelConstAccelMotionProfileGetBase(&accel),
                                    KelConstJerkMotionProfileGetBase(&jerk)};
    for (KelMotionProfile *profile : profiles) {
        EXPECT_EQ(KelMotionProfileGetPosition(profile, -0.5), 0.0);
        EXPECT_EQ(KelMotionProfileGetPosition(profile, 0.0), 0.0);
        EXPECT_NEAR(KelMotionProfileGetPosition(profile, 1.0), 1.0, 1e-12);
        EXPECT_EQ(KelMotionProfileGetPosition(profile, 1.5), 1.0);
        double previous = 0.0;
        for (int i = 1; i <= 4000; ++i) {
            const double t = i / 4000.0;
            const double position = KelMotionProfileGetPosition(profile, t);
            EXPECT_GE(position, previous - 1e-12) << t;
            EXPECT_LE(position - previous, 0.002) << t;  // no jump where the pieces meet
            EXPECT_NEAR(position + KelMotionProfileGetPosition(profile, 1.0 - t), 1.0, 1e-9) << t;
            previous = position;
        }
    }
}

TEST(KelMotionProfileTest, ConstructorsRejectImpossibleShapes) {
    KelConstAccelMotionProfile accel;
    for (double x : {0.0, -0.1, 0.5, 0.7}) {
        EXPECT_EQ(KelConstAccelMotionProfileConstructEx(&accel, x), nullptr) << x;
    }
    KelConstJerkMotionProfile jerk;
    const double bad[][2] = {{0.375, 0.0}, {0.3, 0.15}, {0.5, 0.1}, {0.2, 0.15}};
    for (const auto &ab : bad) {
        EXPECT_EQ(KelConstJerkMotionProfileConstructEx(&jerk, ab[0], ab[1]), nullptr) << ab[0] << ", " << ab[1];
    }
    EXPECT_EQ(KelConstJerkMotionProfileConstructEx(&jerk, 0.3, 0.1), &jerk);
}

TEST(KelMotionProfileTest, DefaultsExistWhileUtilsRuns) {
    ASSERT_TRUE(KelUtilsInitialize());
    EXPECT_NEAR(KelMotionProfileGetPosition(KelConstVelMotionProfileGetDefault(), 0.4), 0.4, 1e-12);
    EXPECT_NEAR(KelMotionProfileGetPosition(KelConstAccelMotionProfileGetDefault(), 0.25), 1.0 / 6.0, 1e-12);
    EXPECT_NEAR(KelMotionProfileGetPosition(KelConstJerkMotionProfileGetDefault(), 0.125), 1.0 / 60, 1e-12);
    KelUtilsUninitialize();
    EXPECT_DEATH(KelConstJerkMotionProfileGetDefault(), "initCount > 0");
}

}  // namespace
