/*
 * Checks three helpers of the external capturer by value, with no device or capturer object: the
 * byte length a raw video frame must have, the packet interval accepted for external audio, and
 * the smoothing of the audio energy level. Each test walks a table of inputs and expected results.
 * The first two also capture the log, since a refusal must leave a message as well as return
 * false.
 */
#include <gtest/gtest.h>

#include "Kel/AppFramework/KelAppCapturerAudioEnergy.h"
#include "Kel/AppFramework/KelAppCapturerExternalAudio.h"
#include "Kel/AppFramework/KelAppCapturerExternalVideo.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

TEST(KelAppCapturerExternalTest, FramesShorterThanTheirFormatAreRefused) {
    keltest::LogCapture log("warning@KelAppFramework");
    struct Case {
        const char *name;
        KelMediaFormat format;
        KelUint32 width;
        // Signed because a negative height marks a bottom-up picture; only its magnitude counts
        // towards the length.
        KelInt32 height;
        KelUint64 needed;
    };
    // Lengths are width * height * bytes per pixel, 1.5 for the planar formats: 640 * 360 * 1.5 =
    // 345600. Odd sizes are not rounded up to whole pixel pairs: 641 * 361 * 2 = 462802.
    const Case cases[] = {
        {"I420", kelMediaFormat_I420, 640, 360, 345600},
        {"YU12", kelMediaFormat_YU12, 640, 360, 345600},
        {"YUY2", kelMediaFormat_YUY2, 640, 360, 460800},
        {"UYVY", kelMediaFormat_UYVY, 641, 361, 462802},  // odd sizes
        {"BGRA", kelMediaFormat_BGRA, 640, 360, 921600},
        {"24BG", kelMediaFormat_24BG, 640, 360, 691200},
        {"bottom-up BGRA", kelMediaFormat_BGRA, 640, -360, 921600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KelAppCapturerExternalFrameLength_(c.format, c.width, c.height), c.needed);
        EXPECT_TRUE(KelAppCapturerExternalFrameLengthOk_(c.format, c.width, c.height, c.needed));
        // The length is a minimum, so trailing bytes are accepted.
        EXPECT_TRUE(KelAppCapturerExternalFrameLengthOk_(c.format, c.width, c.height, c.needed + 64));
        EXPECT_FALSE(KelAppCapturerExternalFrameLengthOk_(c.format, c.width, c.height, c.needed - 1));
        EXPECT_FALSE(KelAppCapturerExternalFrameLengthOk_(c.format, c.width, c.height, 0));
    }
    // Seven cases with two refusals each, counted before the loop below adds its own.
    EXPECT_EQ(log.Messages("WARNING").size(), 14u);
    // Formats whose length the format does not fix: only an empty frame is refused.
    for (KelMediaFormat format : {kelMediaFormat_MJPG, kelMediaFormat_dvsd}) {
        // Zero bytes per pixel means no length can be computed from the size.
        EXPECT_EQ(KelAppCapturerExternalBytesPerPixel_(format), 0u);
        EXPECT_TRUE(KelAppCapturerExternalFrameLengthOk_(format, 640, 360, 1));
        EXPECT_FALSE(KelAppCapturerExternalFrameLengthOk_(format, 640, 360, 0));
    }
}

TEST(KelAppCapturerExternalTest, AudioPacketsLastOneToSixtyMilliseconds) {
    keltest::LogCapture log("error@KelAppFramework");
    const struct {
        KelUint32 ms;
        bool ok;
    } rows[] = {{0, false}, {1, true}, {10, true}, {20, true}, {60, true}, {61, false}, {1000, false}};
    for (const auto &r : rows) {
        EXPECT_EQ(KelAppCapturerExternalAudioIntervalOk_(r.ms), r.ok) << r.ms;
    }
    // One error each for 0, 61 and 1000; accepted intervals log none at this level.
    EXPECT_EQ(log.Messages("ERROR").size(), 3u);
    EXPECT_EQ(log.Count("External audio packet interval of 61 ms refused: 1 to 60 ms are supported"), 1u);
}

TEST(KelAppCapturerExternalTest, EnergyAverageRisesAtOnceAndFallsSlowly) {
    struct Case {
        KelInt average, e, next;
    };
    // A louder packet gives round((average + 127 * e) / 128), a quieter one the larger of average
    // - 1 and round((3 * average + e) / 4). From -20 with e = -60 the quarter step gives -30, so
    // the limit holds it at -21.
    const Case cases[] = {
        {-100, -20, -21},  // first packet: (-100 - 2540) / 128 = -20.6
        {-96, 0, -1},      // -0.75 rounds to -1
        {-20, -20, -20},
        {-20, -60, -21},   // falls by at most 1 dB
        {-95, -96, -95},   // round(-381 / 4) = -95: a 1 dB step rounds away
        {-96, -96, -96},
        {-30, -31, -30},   // round(-121 / 4) = -30.25 → -30 beats -31
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KelAppCapturerAverageEnergy_(c.average, c.e), c.next) << c.average << " " << c.e;
    }
}

}  // namespace
