#include <gtest/gtest.h>

#include <string>

#include "Kel/Utils/KelMotionProfile.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Utils/KelVersion.h"

namespace {

TEST(KelVersionTest, ConstructFromTag) {
    struct Case {
        const char *tag;
        KelUint32 value;
    };
    const Case cases[] = {
        {"$Name: BUILD_SDK_2_1_5_340_17 $", 0x00020105},  // "SDK" is not a number: major 0
        {"X_1_2_3_4", 0x01020304},
        {"X_1_2_3_4_5", 0x01020304},    // a fifth field is not read
        {"X_1$2 3_4", 0x01020304},      // "_", "$" and blank all separate
        {"X_1__3", 0x01000300},         // an empty field between adjacent separators counts as 0
        {"X_1 _2", 0x01000200},
        {"_1_2_3_4", 0x01020304},       // nothing before the first "_"
        {"X_1_2", 0x01020000},          // missing fields are 0
        {"X_", 0},
        {"no underscore", 0},
        {"", 0},
        {"X_a_2_b_4", 0x00020004},      // fields that are not numbers are 0
        {"X_7rc_1", 0x07010000},        // a number followed by text counts its digits
        {"X_256_0_0_1", 0x00000001},    // fields are not masked: 256 << 24 leaves 32 bits
        {"X_0_256_0_0", 0x01000000},    // and a large minor runs into the major
        {"X_99999999999_0_0_0", 0xFF000000},  // saturates at 32 bits on every platform
    };
    for (const Case &c : cases) {
        std::string writable = c.tag;
        KelVersion version;
        ASSERT_EQ(KelVersionConstructFromTag(&version, writable.data()), &version);
        EXPECT_EQ(version.value, c.value) << c.tag;
        KelVersionDestruct(&version);
    }
}

TEST(KelUtilsTest, InitializeCountsUsersAndRunsTheTableOnce) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(KelUtilsInitialize());
    }
    EXPECT_EQ(KelUtilsGetVersion(), 0x00020105u);
    KelMotionProfile *accel = KelConstAccelMotionProfileGetDefault();
    KelUtilsUninitialize();
    KelUtilsUninitialize();
    // Still running for its last user: the defaults are the same objects.
    EXPECT_EQ(KelConstAccelMotionProfileGetDefault(), accel);
    KelUtilsUninitialize();
    EXPECT_DEATH(KelConstAccelMotionProfileGetDefault(), "initCount > 0");
    EXPECT_DEATH(KelUtilsUninitialize(), "initCount >= 0");

    // A stopped module starts again from the beginning.
    ASSERT_TRUE(KelUtilsInitialize());
    EXPECT_EQ(KelUtilsGetVersion(), 0x00020105u);
    EXPECT_EQ(KelConstAccelMotionProfileGetDefault(), accel);
    KelUtilsUninitialize();
}

}  // namespace
