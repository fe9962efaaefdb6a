// Media the application supplies: external video in each format through the
// landed converters, centre cropped to the size it was started with, short
// frames refused, the picture frozen; external audio of 1 to 60 ms packets
// through the microphone chain, only while attached.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/Tests/KelAppCapturerTestSupport.h"
#include "Kel/AppFramework/KelAppCapturerExternalVideo.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelPoolAllocator.h"
#include "Kel/Video/Common/KelDeinterlacer.h"
#include "Kel/Video/Common/KelYuv420Capture.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestV4l2Script.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"

namespace {

KelAllocator *A() { return KelMallocAllocatorGet(); }

// Registered while static objects are initialised, before the tests start. Googletest takes
// ownership of the environment, so it is not deleted here.
const ::testing::Environment *const externalEnvironment =
    ::testing::AddGlobalTestEnvironment(new kelapptest::FrameworkEnvironment);

class KelAppCapturerExternalMediaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kelapptest::ConstructLoopbackParticipant(&participant_), 0);
        ASSERT_NE(KelAppCapturerConstruct(&capturer_, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr,
                                          nullptr, A()),
                  nullptr);
        // Googletest runs TearDown even when an assertion stops SetUp early. The flag tells the
        // clean-up whether there is a capturer to destruct.
        built_ = true;
    }
    void TearDown() override {
        kelapptest::DestructCapturerAndParticipant(&capturer_, built_, &participant_);
    }
    // Sends one frame of format, width × height (negative: bottom-up) whose
    // bytes are all value, size bytes long (0: what the format needs).
    KelBool Send(KelMediaFormat format, KelInt32 width, KelInt32 height, KelUint8 value, size_t size = 0) {
        // A negative height marks the row order alone, so the byte count uses its absolute value.
        const size_t rows = static_cast<size_t>(std::abs(height));
        size_t needed = static_cast<size_t>(width) * rows * KelAppCapturerExternalBytesPerPixel_(format);
        // I420 is planar: a full luma plane and two quarter-size chroma planes take 3/2 bytes a
        // pixel, which a whole number of bytes per pixel cannot express.
        if (format == kelMediaFormat_I420 || format == kelMediaFormat_YU12) {
            needed = static_cast<size_t>(width) * rows * 3 / 2;
        }
        // A format with no fixed size per pixel still gets a frame with some bytes in it, so that
        // the refusal or the missing decoder is what the test meets, not an empty buffer.
        if (needed == 0) {
            needed = 1000;
        }
        std::vector<KelUint8> bytes(size != 0 ? size : needed, value);
        KelVideoFrame frame;
        KelVideoFrameConstructFromStaticBuffer(&frame, bytes.data(), static_cast<KelUint32>(bytes.size()), format,
                                               width, height, 1, 1, 0, 0, A());
        const KelBool sent = KelAppCapturerSendExternalVideo_(&capturer_, &frame);
        // The frame was built on the memory of bytes and is destructed while that vector is still
        // alive.
        KelVideoFrameDestruct(&frame);
        return sent;
    }
    std::string Kept() {
        // The record and its kept image are read under the capturer's lock. The text gives the
        // size and the first luma sample, or "none" when there is no external video or no image
        // yet.
        KelMutexLocker lock(&capturer_.lock);
        KelVideoCapturerInfo *info = capturer_.externalVideo;
        if (info == nullptr || !info->hasKeptImage) {
            return "none";
        }
        const KelYuv420Image *image = &info->keptImage;
        return std::to_string(KelYuv420ImageGetWidth(image)) + "x" + std::to_string(KelYuv420ImageGetHeight(image)) +
               " y" + std::to_string(KelYuv420ImageGetStartPixelY(image)[0]);
    }

    KelAppParticipant participant_ = nullptr;
    KelAppCapturer capturer_;
    bool built_ = false;
};

TEST_F(KelAppCapturerExternalMediaTest, FormatsAreConvertedAndCentreCropped) {
    struct Case {
        const char *what;
        KelMediaFormat format;
        KelInt32 width, height;
        KelUint8 value;
        // What Kept() reports after one frame. Filling I420, YUY2 or UYVY with one value makes
        // that value the luma, while zero bytes in the RGB formats are black, which is luma 16 in
        // video range. Frames of 400x240 and 322x182 are cut to the 320x180 given at the start.
        const char *kept;
    } cases[] = {
        {"I420", kelMediaFormat_I420, 320, 180, 100, "320x180 y100"},
        {"I420 larger, cropped", kelMediaFormat_I420, 400, 240, 90, "320x180 y90"},
        {"YUY2", kelMediaFormat_YUY2, 320, 180, 120, "320x180 y120"},
        {"UYVY", kelMediaFormat_UYVY, 320, 180, 120, "320x180 y120"},
        {"BGRA", kelMediaFormat_BGRA, 320, 180, 0, "320x180 y16"},
        {"BGRA bottom-up", kelMediaFormat_BGRA, 320, -180, 0, "320x180 y16"},
        {"24BG odd width", kelMediaFormat_24BG, 322, 182, 0, "320x180 y16"},
        {"unknown format", KelMediaFormatFourCC_("abcd"), 320, 180, 0, "none"},
        {"MJPEG without a decoder", kelMediaFormat_MJPG, 320, 180, 0, "none"},
    };
    EXPECT_FALSE(KelAppCapturerStartExternalVideo_(&capturer_, kelMediaFormat_I420, 320, 180, 15));  // detached
    ASSERT_TRUE(KelAppCapturerAttachParticipant_(&capturer_, &participant_));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new start begins without a kept image. That is why the last two cases can expect
        // "none" although earlier ones kept a picture.
        ASSERT_TRUE(KelAppCapturerStartExternalVideo_(&capturer_, c.format, 320, 180, 15));
        EXPECT_EQ(capturer_.videoState.load(), KEL_APPCAPTURER_RUNNING);
        // Sending answers true for the unknown format and for MJPEG too, although no picture comes
        // of them. The kept image tells the difference.
        EXPECT_TRUE(Send(c.format, c.width, c.height, c.value));
        EXPECT_EQ(Kept(), c.kept);
        EXPECT_TRUE(KelAppCapturerStopExternalVideo_(&capturer_));
        EXPECT_EQ(capturer_.videoState.load(), KEL_APPCAPTURER_STOPPED);
    }
    EXPECT_FALSE(Send(kelMediaFormat_I420, 320, 180, 0));  // not running
}

// The frame pool is sized for each camera chosen and then serves external
// frames of any size: planes a block holds come from the pool, larger ones
// from the capturer's allocator (ASan checks that each goes back where it
// came from, also across a resize).
TEST_F(KelAppCapturerExternalMediaTest, TheFramePoolServesExternalFramesOfAnySize) {
    // The scripted V4L2 calls, the device directory and the cleared choice have to be in place
    // before the camera is constructed below.
    keltest::V4l2Script script(true);
    keltest::ScriptNode node;
    node.file = "video0";
    node.card = "Pool cam";
    node.bus = "usb-pool";
    node.formats = {{V4L2_PIX_FMT_YUYV, false, {{160, 120, {keltest::Discrete(1, 30)}}}}};
    script.Add(node);
    KelPlatformV4l2Install_(script.Ops());
    KelVideoV4l2SetDeviceDirectory_(script.Directory().c_str());
    KelVideoV4l2ResetChoice_();
    KelString name, id, maker;
    // The name and id repeat the card and bus of the scripted node.
    KelStringConstructCStr(&name, "Pool cam", A());
    KelStringConstructCStr(&id, "usb-pool", A());
    KelStringConstructCStr(&maker, "Unknown", A());
    KelVideoCapturer camera{};
    ASSERT_NE(KelVideoCapturerConstruct(&camera, &name, &id, &maker, A()), nullptr);
    KelStringDestruct(&maker);
    KelStringDestruct(&id);
    KelStringDestruct(&name);
    ASSERT_TRUE(KelAppCapturerAttachParticipant_(&capturer_, &participant_));
    struct Case {
        const char *what;
        KelInt32 cameraWidth, cameraHeight;  // the camera's one option
        KelInt32 width, height;              // the external video's size and frames
        // The expected block is the camera's width and height, each rounded up to a multiple of
        // 64, multiplied together, plus 64 bytes. 640x360 gives 640 × 384 + 64, and 176x144 gives
        // 192 × 192 + 64.
        KelSizeT block;
        // A 1280x720 luma plane takes 921,600 bytes and cannot fit the 24,640 byte block of the
        // 160x120 camera. At 320x180 it takes 57,600, well inside the 245,824 of the 640x360 one.
        bool fallback;  // some plane larger than a block
        const char *kept;
    } cases[] = {
        {"frames smaller than the camera's", 640, 360, 320, 180, 640 * 384 + 64, false, "320x180 y100"},
        {"frames larger than the camera's", 160, 120, 1280, 720, 192 * 128 + 64, true, "1280x720 y100"},
        {"a camera of an odd size", 176, 144, 176, 144, 192 * 192 + 64, false, "176x144 y100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The option list is made by hand and need not match the scripted node's 160x120 mode. The
        // pool is sized from the option chosen here.
        KelVector_KelVideoCapturerCapability options;
        KelVectorConstructDefault(&options, A());
        KelVideoCapturerCapability option;
        KelVideoCapturerCapabilityConstruct(&option, kelMediaFormat_YUY2, c.cameraWidth, c.cameraHeight, 33333333);
        KelVectorPushBack(&options, &option);
        KelVideoCapturerCapabilityDestruct(&option);
        ASSERT_TRUE(KelAppCapturerSetCamera(&capturer_, &camera, &options, false));
        KelVectorDestruct(&options);
        ASSERT_NE(capturer_.framePool, nullptr);
        EXPECT_EQ(KelAppCapturerFramePoolGetBlockSize(capturer_.framePool), c.block);
        // The fallback count is compared with its value before the frames, so that what happened
        // earlier does not count for this case.
        const KelUint64 fallbackBefore = KelAppCapturerFramePoolGetFallbackCount(capturer_.framePool);
        // Starting external video deselects the camera; the pool stays.
        ASSERT_TRUE(KelAppCapturerStartExternalVideo_(&capturer_, kelMediaFormat_I420, c.width, c.height, 15));
        EXPECT_EQ(KelAppCapturerGetCamera_(&capturer_), nullptr);
        EXPECT_TRUE(Send(kelMediaFormat_I420, c.width, c.height, 100));
        EXPECT_TRUE(Send(kelMediaFormat_I420, c.width, c.height, 100));
        EXPECT_EQ(Kept(), c.kept);
        EXPECT_GT(KelPoolAllocatorGetTotalPagesCount(&capturer_.framePool->pool), 0);
        EXPECT_EQ(KelAppCapturerFramePoolGetFallbackCount(capturer_.framePool) > fallbackBefore, c.fallback);
        EXPECT_TRUE(KelAppCapturerStopExternalVideo_(&capturer_));
    }
    // The last start of external video has deselected the camera, so the capturer no longer refers
    // to it when it is destructed.
    KelVideoCapturerDestruct(&camera);
    // The hooks are taken out while script still exists and after the camera is gone, and later
    // tests do not see the scripted node.
    KelPlatformV4l2Install_(nullptr);
    KelVideoV4l2SetDeviceDirectory_(nullptr);
    KelVideoV4l2ResetChoice_();
}

TEST_F(KelAppCapturerExternalMediaTest, ShortFramesAreRefusedAndFrozenPicturesKept) {
    ASSERT_TRUE(KelAppCapturerAttachParticipant_(&capturer_, &participant_));
    ASSERT_TRUE(KelAppCapturerStartExternalVideo_(&capturer_, kelMediaFormat_I420, 320, 180, 15));
    // A 320x180 I420 frame needs 86,400 bytes. One byte less is refused, and a refused frame
    // leaves no kept image.
    EXPECT_FALSE(Send(kelMediaFormat_I420, 320, 180, 50, 320 * 180 * 3 / 2 - 1));
    EXPECT_FALSE(Send(kelMediaFormat_I420, 320, 180, 50, 1));
    EXPECT_EQ(Kept(), "none");
    ASSERT_TRUE(Send(kelMediaFormat_I420, 320, 180, 50));
    // While frozen, a frame is still accepted and answered with true, but the kept picture stays
    // at luma 50. The next frame after the freeze ends replaces it.
    KelAppCapturerEnableFreezeImage_(&capturer_, true);
    ASSERT_TRUE(Send(kelMediaFormat_I420, 320, 180, 200));
    EXPECT_EQ(Kept(), "320x180 y50");
    KelAppCapturerEnableFreezeImage_(&capturer_, false);
    ASSERT_TRUE(Send(kelMediaFormat_I420, 320, 180, 200));
    EXPECT_EQ(Kept(), "320x180 y200");
    // Camera video takes over from external video.
    KelAppCapturerStopVideo(&capturer_);
    EXPECT_EQ(capturer_.externalVideo, nullptr);
}

TEST_F(KelAppCapturerExternalMediaTest, ExternalAudioPacketsOfOneToSixtyMilliseconds) {
    EXPECT_FALSE(KelAppCapturerStartExternalAudio_(&capturer_, 16000, 16, 20));  // detached
    EXPECT_EQ(capturer_.audioState.load(), KEL_APPCAPTURER_STOPPED);
    ASSERT_TRUE(KelAppCapturerAttachParticipant_(&capturer_, &participant_));
    // The packet length is given in milliseconds, and 0 and 61 lie just outside the accepted range
    // of 1 to 60.
    EXPECT_FALSE(KelAppCapturerStartExternalAudio_(&capturer_, 16000, 16, 0));
    EXPECT_FALSE(KelAppCapturerStartExternalAudio_(&capturer_, 16000, 16, 61));
    ASSERT_TRUE(KelAppCapturerStartExternalAudio_(&capturer_, 16000, 16, 60));
    EXPECT_EQ(capturer_.audioState.load(), KEL_APPCAPTURER_RUNNING);
    EXPECT_NE(capturer_.audioEncoderThread, nullptr);
    KelPcmFrame pcm;
    KelPcmFrameConstruct(&pcm, 16, 16000, 1, A());
    // 960 samples at 16,000 Hz are 60 ms, the packet length given at the start.
    std::vector<KelInt16> tone(960);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<KelInt16>(12000 * std::sin(2 * M_PI * 500.0 * static_cast<double>(i) / 16000.0));
    }
    KelPcmFrameSetSamples(&pcm, static_cast<KelUint>(tone.size()), tone.data());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(KelAppCapturerSendExternalAudio_(&capturer_, &pcm));
    }
    EXPECT_GT(KelAppCapturerGetEnergy(&capturer_), -30);
    // The time of external audio advances by the length of the packets: 5 × 60 ms = 300 ms.
    EXPECT_EQ(capturer_.externalAudioTime, KelTimeMsecs(300));
    EXPECT_TRUE(KelAppCapturerStopExternalAudio_(&capturer_));
    EXPECT_EQ(capturer_.audioState.load(), KEL_APPCAPTURER_STOPPED);
    EXPECT_FALSE(KelAppCapturerSendExternalAudio_(&capturer_, &pcm));
    // Sending leaves the frame with the caller. It was sent five times and offered once more after
    // the stop, and is destructed here.
    KelPcmFrameDestruct(&pcm);
}

// Deinterlacing of external frames: with it on, what is kept and sent is
// what the motion-adaptive deinterlacer makes of the sequence; off, the
// frames pass as they are.
TEST_F(KelAppCapturerExternalMediaTest, DeinterlacingFollowsTheSwitch) {
    ASSERT_TRUE(KelAppCapturerAttachParticipant_(&capturer_, &participant_));
    // At this size the luma plane has 36,864 bytes and the chroma planes 9,216 each.
    const KelInt32 w = 256, h = 144;
    // Combed frames: even and odd lines far apart, swapping each frame (motion).
    auto frameBytes = [&](int n) {
        std::vector<KelUint8> bytes(static_cast<size_t>(w * h * 3 / 2), 128);
        for (KelInt32 row = 0; row < h; ++row) {
            // In frame 0 the even rows are 40 and the odd rows 200, and in frame 1 the other way
            // round. Each row thus differs from its neighbours and from itself one frame earlier.
            std::fill_n(bytes.begin() + row * w, w, ((row + n) & 1) != 0 ? 200 : 40);
        }
        return bytes;
    };
    auto keptLuma = [&] {
        KelMutexLocker lock(&capturer_.lock);
        const KelYuv420Image *image = &capturer_.externalVideo->keptImage;
        std::vector<KelUint8> luma;
        for (KelInt32 row = 0; row < h; ++row) {
            // Rows are copied one at a time because the pitch of the kept image may be larger than
            // its width.
            const KelUint8 *line = KelYuv420ImageGetStartPixelY(image) + row * KelYuv420ImageGetPitchY(image);
            luma.insert(luma.end(), line, line + w);
        }
        return luma;
    };
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        // The switch is set before the start, so the whole sequence runs with one setting.
        KelAppCapturerEnableDeinterlace_(&capturer_, on);
        ASSERT_TRUE(KelAppCapturerStartExternalVideo_(&capturer_, kelMediaFormat_I420, w, h, 30));
        // A second deinterlacer gets the same frames in the same order. The result for a frame
        // depends on the ones before it, so a new reference is made for each run, in step with the
        // newly started external video.
        KelDeinterlacer reference;
        KelDeinterlacerConstruct(&reference, A());
        bool changed = false;
        for (int n = 0; n < 3; ++n) {
            const std::vector<KelUint8> bytes = frameBytes(n);
            KelVideoFrame frame;
            KelVideoFrameConstructFromStaticBuffer(&frame, bytes.data(), static_cast<KelUint32>(bytes.size()),
                                                   kelMediaFormat_I420, w, h, 1, 1, 0, 0, A());
            ASSERT_TRUE(KelAppCapturerSendExternalVideo_(&capturer_, &frame));
            KelVideoFrameDestruct(&frame);
            // With deinterlacing off, the luma sent is itself the expected result.
            std::vector<KelUint8> expected(bytes.begin(), bytes.begin() + w * h);
            if (on) {
                KelYuv420Image image;
                // The planes lie one after another: luma at 0, the first chroma plane at 36,864
                // and the second at 46,080, with chroma rows half as wide.
                KelYuv420ImageConstructFromBuffers(&image, bytes.data(), w, bytes.data() + w * h, w / 2,
                                                   bytes.data() + w * h * 5 / 4, w / 2, w, h, A(), A());
                KelDeinterlacerDeinterlaceYuv420Image(&reference, &image);
                for (KelInt32 row = 0; row < h; ++row) {
                    const KelUint8 *line = KelYuv420ImageGetStartPixelY(&image) + row * KelYuv420ImageGetPitchY(&image);
                    std::copy(line, line + w, expected.begin() + row * w);
                }
                KelYuv420ImageDestruct(&image);
                // Records whether the reference altered at least one frame. If it never did, the
                // comparison with deinterlacing on would hold even for a capturer that passed the
                // frames through.
                changed = changed || !std::equal(expected.begin(), expected.end(), bytes.begin());
            }
            EXPECT_EQ(keptLuma(), expected) << "frame " << n;
        }
        EXPECT_EQ(changed, on);  // the sequence does move the deinterlacer
        KelDeinterlacerDestruct(&reference);
        EXPECT_TRUE(KelAppCapturerStopExternalVideo_(&capturer_));
    }
}

}  // namespace
