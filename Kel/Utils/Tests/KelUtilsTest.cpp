#include <gtest/gtest.h>

#include <string>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelMotionProfile.h"
#include "Kel/Utils/KelString.h"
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
        {"X_256_0_0_1", 0x00000001},    // each field keeps its low 8 bits
        {"X_0_256_0_0", 0x00000000},    // so a large minor does not run into the major
        {"X_1_300_3_4", 0x012C0304},    // 300 keeps 44
        {"X_99999999999_0_0_0", 0xFF000000},  // saturates at 32 bits on every platform, then 8
    };
    for (const Case &c : cases) {
        std::string writable = c.tag;
        KelVersion version;
        ASSERT_EQ(KelVersionConstructFromTag(&version, writable.data()), &version);
        EXPECT_EQ(version.value, c.value) << c.tag;
        KelVersionDestruct(&version);
    }
}

TEST(KelVersionTest, PartsTextAndOrder) {
    struct Case {
        KelUint32 major, minor, engineering, patch;
        KelUint32 value;
        const char *text;
    };
    const Case cases[] = {
        {1, 2, 3, 4, 0x01020304, "1.2.3.4"},
        {0, 0, 0, 0, 0, "0.0.0.0"},
        {255, 255, 255, 255, 0xFFFFFFFF, "255.255.255.255"},
        {1, 300, 3, 4, 0x012C0304, "1.44.3.4"},  // 300 keeps its low 8 bits and leaves major alone
        {256, 0, 0, 257, 0x00000001, "0.0.0.1"},
    };
    for (const Case &c : cases) {
        KelVersion version;
        ASSERT_EQ(KelVersionConstruct(&version, c.major, c.minor, c.engineering, c.patch), &version);
        EXPECT_EQ(version.value, c.value) << c.text;
        EXPECT_EQ(KelVersionGetMajor(&version), c.value >> 24);
        EXPECT_EQ(KelVersionGetMinor(&version), c.value >> 16 & 0xFF);
        EXPECT_EQ(KelVersionGetEngineering(&version), c.value >> 8 & 0xFF);
        EXPECT_EQ(KelVersionGetPatch(&version), c.value & 0xFF);
        KelTestAllocator alloc;
        KelString text;
        KelStringConstructDefault(&text, alloc.Get());
        ASSERT_EQ(KelVersionAsString(&version, &text), &text);
        EXPECT_STREQ(KelStringGetCStr(&text), c.text);
        KelStringDestruct(&text);
        KelVersion copy;
        KelVersionConstructCopy(&copy, &version);
        EXPECT_TRUE(KelVersionEqual(&copy, &version));
        EXPECT_FALSE(KelVersionLess(&copy, &version));
        KelVersionDestruct(&copy);
        KelVersionDestruct(&version);
    }

    // Order: major first, then minor, engineering, patch; the top bit is not a sign.
    const KelUint32 ordered[][4] = {{1, 2, 3, 4}, {1, 2, 3, 5}, {1, 2, 4, 0}, {1, 3, 0, 0}, {2, 0, 0, 0}, {200, 0, 0, 0}};
    constexpr size_t n = sizeof ordered / sizeof ordered[0];
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            KelVersion a, b;
            KelVersionConstruct(&a, ordered[i][0], ordered[i][1], ordered[i][2], ordered[i][3]);
            KelVersionConstruct(&b, 0, 0, 0, 0);
            KelVersion c;
            KelVersionConstruct(&c, ordered[j][0], ordered[j][1], ordered[j][2], ordered[j][3]);
            KelVersionAssign(&b, &c);
            EXPECT_EQ(KelVersionLess(&a, &b), i < j) << i << " " << j;
            EXPECT_EQ(KelVersionEqual(&a, &b), i == j) << i << " " << j;
        }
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
