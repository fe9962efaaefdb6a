// The candidate capture modes built from a camera's modes and the user's
// video preference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Products/Client/ClientLib/Devices/AppCameraModes.h"

namespace {

// A camera mode in readable form. The test turns fps into a frame interval in nanoseconds, so 30
// becomes 33333333.
struct M {
    KelUint32 w;
    KelUint32 h;
    KelInt64 fps;  // 0: no frame interval
    const char *format;
};

// Packs four characters into a format code with the first in the lowest byte: "I420" gives
// 0x30323449. The cast to unsigned char keeps a character above 127 from spreading its sign into
// the higher bytes. f must hold at least four characters.
KelMediaFormat Format(const char *f) {
    KelMediaFormat v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<KelMediaFormat>(static_cast<unsigned char>(f[i])) << (8 * i);
    }
    return v;
}

// Turns a candidate back into text such as "640x480@30 I420", undoing Format byte by byte. The
// rate survives the integer division both ways: 30 is stored as 33333333, and 1000000000 /
// 33333333 is 30 again. The frame interval must not be zero, which holds as long as modes without
// one are left out of the candidates.
std::string Text(const KelVideoCapturerCapability &c) {
    std::string f;
    for (int i = 0; i < 4; ++i) {
        f += static_cast<char>((c.mediaFormat >> (8 * i)) & 0xFF);
    }
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
           std::to_string(1000000000 / c.frameInterval) + " " + f;
}

// The heap allocator the mode lists use is the process's, initialised for
// the suite (a suite before it may have uninitialised it).
class AppCameraModesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(KelMallocAllocatorInitialize()); }
    // Pairs with the initialisation in SetUp, so vectors made from this heap have to be destructed
    // before the test body ends.
    void TearDown() override { KelMallocAllocatorUninitialize(); }
};

// One call of BuildCameraCapabilities and the exact list it must produce. The order of candidates
// counts, as the whole vectors are compared. A maxWidth and maxHeight of 0 mean that no limits are
// configured, which leaves the choice to the preference and the camera's name.
struct Case {
    const char *name;
    std::vector<M> modes;
    KelUint32 preference;
    bool room;
    const char *camera;
    KelUint32 maxWidth;
    KelUint32 maxHeight;
    std::vector<std::string> candidates;
};

TEST_F(AppCameraModesTest, CandidatesFollowThePreferenceLimitsAndKnownDevices) {
    // Some rows pin an order of steps or a precedence. In the first, 30 and 60 fps differ when
    // duplicates are removed and both drop to 15 afterwards, so two equal candidates remain. In
    // the second, 15 is a ceiling: the 10 fps mode stays at 10 while the 30 fps one is lowered.
    // Configured limits of 1280x720 override preference 22, so 60 fps survives there. Preference
    // 12 drops the 60 fps mode, whereas preference 51 in a room system lowers 60 to 30.
    const std::vector<Case> cases = {
        {"duplicates go before frame rates are lowered", {{640, 480, 30, "I420"}, {640, 480, 60, "I420"}}, 22, false,
         "Cam", 0, 0, {"640x480@15 I420", "640x480@15 I420"}},
        {"nothing small enough: the smallest modes at 15", {{1280, 720, 30, "I420"}, {640, 480, 30, "YUY2"},
         {640, 360, 10, "I420"}}, 3, false, "Cam", 0, 0, {"640x360@10 I420", "640x480@15 YUY2"}},
        {"an unknown preference is Best Frame-rate", {{960, 540, 30, "I420"}, {1280, 720, 30, "I420"}}, 7, false,
         "Cam", 0, 0, {"960x540@30 I420"}},
        {"I420 before YUY2; an identical mode is a duplicate",
         {{640, 480, 30, "YUY2"}, {640, 480, 30, "I420"}, {640, 480, 30, "I420"}}, 0, false, "Cam", 0, 0,
         {"640x480@30 I420"}},
        {"configured limits keep every mode within them",
         {{1920, 1080, 30, "I420"}, {1280, 720, 60, "I420"}, {640, 480, 30, "I420"}}, 22, false, "Cam", 1280, 720,
         {"640x480@30 I420", "1280x720@60 I420"}},
        {"a mode without a frame interval is left out", {{640, 480, 0, "I420"}, {320, 240, 30, "I420"}}, 0, false,
         "Cam", 0, 0, {"320x240@30 I420"}},
        {"formats without a rank are dropped", {{640, 480, 30, "MJPG"}, {320, 240, 30, "RGBA"}}, 0, false, "Cam", 0, 0,
         {"320x240@30 RGBA"}},
        {"a Logitech 9000 keeps to 640", {{800, 600, 30, "I420"}, {640, 480, 30, "I420"}}, 0, false,
         "Logitech QuickCam Pro 9000", 0, 0, {"640x480@30 I420"}},
        {"720p30 leaves a 60 fps capture card out", {{1280, 720, 60, "UYVY"}, {1280, 720, 30, "UYVY"}}, 12, false,
         "Talvo Capture Source", 0, 0, {"1280x720@30 UYVY"}},
        {"room system: a Decklink card at 720p60", {{1280, 720, 60, "UYVY"}, {1920, 1080, 30, "UYVY"}}, 53, true,
         "DeckLink Video Capture", 0, 0, {"1280x720@60 UYVY"}},
        {"room system HD: 720p modes capped at 60", {{1280, 720, 60, "I420"}, {640, 480, 30, "I420"}}, 53, true, "Cam",
         0, 0, {"1280x720@60 I420"}},
        {"room system VGA: 640 wide at most 30", {{640, 480, 60, "I420"}, {1280, 720, 30, "I420"}}, 51, true, "Cam", 0,
         0, {"640x480@30 I420"}},
    };
    KelAllocator *heap = KelMallocAllocatorGetDefault();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelVector_KelVideoCapturerCapability modes;
        KelVector_KelVideoCapturerCapability out;
        KelVectorConstructDefault(&modes, heap);
        KelVectorConstructDefault(&out, heap);
        for (const M &m : c.modes) {
            // A rate of 0 is passed on as an interval of 0, which avoids a division by zero here
            // and gives the builder a mode without a frame interval.
            KelVideoCapturerCapability cap{Format(m.format), m.w, m.h, m.fps > 0 ? 1000000000 / m.fps : 0};
            ASSERT_TRUE(KelVectorPushBack(&modes, &cap));
        }
        AppCameraModeSettings_ settings{};
        // The settings are required by the call but not compared here; the next test covers them.
        ASSERT_TRUE(BuildCameraCapabilities(c.camera, &modes, c.preference, c.room, c.maxWidth, c.maxHeight, &out,
                                            &settings));
        std::vector<std::string> got;
        for (const KelVideoCapturerCapability *p = out.begin; p != out.end; ++p) {
            got.push_back(Text(*p));
        }
        // A mismatch is recorded without leaving the loop, so the vectors are still destructed and
        // the remaining cases run.
        EXPECT_EQ(got, c.candidates);
        KelVectorDestruct(&modes);
        KelVectorDestruct(&out);
    }
}

// The mode list stays empty throughout, which shows that the settings follow from the preference
// alone and that a camera without modes is no failure.
TEST_F(AppCameraModesTest, ThePreferenceSetsTheCapturersLimits) {
    struct Row {
        KelUint32 preference;
        AppCameraModeSettings_ settings;
    };
    // Preferences 1 and 99 expect the same settings, so an unknown number falls back to those of
    // 1. From 3 to 4 the CPU limit goes off, and at 12 the bandwidth limit is off as well.
    const std::vector<Row> rows = {
        {1, {30, true, true}}, {3, {0, true, true}}, {4, {0, false, true}}, {12, {0, false, false}}, {99, {30, true, true}},
    };
    KelVector_KelVideoCapturerCapability modes;
    KelVector_KelVideoCapturerCapability out;
    KelVectorConstructDefault(&modes, KelMallocAllocatorGetDefault());
    KelVectorConstructDefault(&out, KelMallocAllocatorGetDefault());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.preference);
        // Cleared for each row, so a value left by the previous preference can't satisfy the
        // checks.
        AppCameraModeSettings_ s{};
        ASSERT_TRUE(BuildCameraCapabilities("Cam", &modes, r.preference, false, 0, 0, &out, &s));
        EXPECT_EQ(s.minCaptureRate, r.settings.minCaptureRate);
        EXPECT_EQ(s.cpuVideoLimit, r.settings.cpuVideoLimit);
        EXPECT_EQ(s.bwVideoLimit, r.settings.bwVideoLimit);
    }
    // A known number gives its name, and a number without one gives "Unknown" instead of a null
    // pointer.
    EXPECT_STREQ(VideoModeName(22), "360p15");
    EXPECT_STREQ(VideoModeName(5), "Unknown");
    KelVectorDestruct(&modes);
    KelVectorDestruct(&out);
}

}  // namespace
