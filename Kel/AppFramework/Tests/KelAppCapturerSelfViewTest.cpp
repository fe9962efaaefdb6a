// The capturer's self view on a private Xvfb: a scripted V4L2 camera's flat
// picture, cropped to the encode size, appears in the renderer's self view
// (a tile of the layout, or a window of its own), read back from the server;
// once the preview stops, frames the camera still delivers for video reach
// the self view no more.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/AppFramework/KelAppRendererCallState.h"
#include "Kel/AppFramework/Tests/KelAppCapturerTestSupport.h"
#include "Kel/AppFramework/Tests/KelAppRendererTestSupport.h"
#include "Kel/Client/KelClient.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestV4l2Script.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Ui/KelUi.h"

namespace {

KelAllocator *A() { return KelMallocAllocatorGet(); }

const ::testing::Environment *const selfViewEnvironment =
    ::testing::AddGlobalTestEnvironment(new kelapptest::FrameworkEnvironment);

class KelAppCapturerSelfViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (x_.Display().empty()) {
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
        }
        x_.Use();
        ASSERT_TRUE(KelClientInitialize());
        clientStarted_ = true;
        ASSERT_TRUE(kelapptest::StartWindows(x_.Display(), &uiStarted_, &c_));
        KelAppRenderer2dLayoutOptionsConstruct(&options_, 16, 9, 10, 10, false, false, false);
        ASSERT_NE(KelAppRendererConstruct(&r_, 1280, 720, &options_, 20, -1, nullptr, nullptr, nullptr, this, A()),
                  nullptr);
        rendererBuilt_ = true;
        KelAppRendererOnConnected_(&r_, true);
        KelAppRendererStart(&r_);
    }
    void TearDown() override {
        // The capturer goes first: it hands frames to the renderer.
        kelapptest::DestructCapturerAndParticipant(&capturer_, capturerBuilt_, &participant_);
        if (cameraBuilt_) {
            KelVideoCapturerDestruct(&camera_);
        }
        KelPlatformV4l2Install_(nullptr);
        KelVideoV4l2SetDeviceDirectory_(nullptr);
        KelVideoV4l2ResetChoice_();
        if (rendererBuilt_) {
            KelAppRendererDestruct(&r_);
        }
        if (c_) {
            xcb_disconnect(c_);
        }
        if (uiStarted_) {
            KelUiUninitialize();
        }
        if (clientStarted_) {
            KelClientUninitialize();
        }
    }
    // A 640 × 480 YUYV camera "Cam" at 30 frames per second.
    KelVideoCapturer *Camera() {
        keltest::ScriptNode node;
        node.file = "video0";
        node.card = "Cam";
        node.bus = "usb-1";
        node.formats = {{V4L2_PIX_FMT_YUYV, false, {{640, 480, {keltest::Discrete(1, 30)}}}}};
        script_.Add(node);
        KelPlatformV4l2Install_(script_.Ops());
        KelVideoV4l2SetDeviceDirectory_(script_.Directory().c_str());
        KelVideoV4l2ResetChoice_();
        KelString name, id, maker;
        KelStringConstructCStr(&name, "Cam", A());
        KelStringConstructCStr(&id, "usb-1", A());
        KelStringConstructCStr(&maker, "Unknown", A());
        cameraBuilt_ = KelVideoCapturerConstruct(&camera_, &name, &id, &maker, A()) != nullptr;
        KelStringDestruct(&maker);
        KelStringDestruct(&id);
        KelStringDestruct(&name);
        if (cameraBuilt_) {
            KelVideoCapturerDropLateFrames(&camera_, false);  // every produced frame arrives
        }
        return cameraBuilt_ ? &camera_ : nullptr;
    }
    KelUint32 FrameCount() {
        KelMutexLocker lock(&capturer_.lock);
        return capturer_.cameraInfo != nullptr ? capturer_.cameraInfo->frameCount : 0;
    }
    // The camera delivers n frames of one colour (Y, U, V); waits until the
    // capturer has handled them all (earlier frames were all handled).
    bool Deliver(const KelUint8 *yuv, int n) {
        script_.Edit("video0", [&](keltest::ScriptNode &node) { node.fill = {yuv[0], yuv[1], yuv[0], yuv[2]}; });
        const KelUint32 target = FrameCount() + static_cast<KelUint32>(n);
        script_.Produce(n);
        return keltest::WaitFor([&] { return FrameCount() >= target; });
    }
    // Waits (generously) until the centre of a top-level window shows want.
    bool WindowShows(KelWindow *w, kelapptest::Rgb want) {
        for (int i = 0; i < 400; ++i) {
            int width, height;
            const auto bytes = kelapptest::ReadWindow(c_, w, &width, &height);
            const KelUint8 *p = &bytes[(static_cast<size_t>(height / 2) * width + width / 2) * 4];
            if (std::abs(p[2] - want.r) <= 4 && std::abs(p[1] - want.g) <= 4 && std::abs(p[0] - want.b) <= 4) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // The size and top-left luma of the last picture queued to a window.
    static void LastPicture(KelWindow *w, KelUint32 *width, KelUint32 *height, KelUint8 *luma) {
        KelMutexLocker lock(&w->queueLock);
        KelYuv420Image *image = &w->lastImage.image;
        *width = KelYuv420ImageGetWidth(image);
        *height = KelYuv420ImageGetHeight(image);
        *luma = *width > 0 ? KelYuv420ImageGetStartPixelY(image)[0] : 0;
    }

    keltest::Xvfb x_;
    xcb_connection_t *c_ = nullptr;
    bool clientStarted_ = false, uiStarted_ = false;
    KelAppRenderer2dLayoutOptions options_;
    KelAppRenderer r_;
    bool rendererBuilt_ = false;
    keltest::V4l2Script script_{true};
    KelVideoCapturer camera_{};
    bool cameraBuilt_ = false;
    KelAppParticipant participant_ = nullptr;
    KelAppCapturer capturer_;
    bool capturerBuilt_ = false;
};

TEST_F(KelAppCapturerSelfViewTest, TheCameraShowsInTheSelfViewUntilThePreviewStops) {
    KelVideoCapturer *camera = Camera();
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(kelapptest::ConstructLoopbackParticipant(&participant_), 0);
    capturerBuilt_ = KelAppCapturerConstruct(&capturer_, 16, 9, 82944000, nullptr, false, nullptr, nullptr,
                                             &participant_, nullptr, A()) != nullptr;
    ASSERT_TRUE(capturerBuilt_);
    ASSERT_TRUE(KelAppCapturerSetCamera(&capturer_, camera, nullptr, false));

    const struct {
        const char *what;
        KelUint32 mode;
        KelUint8 shown[3], hidden[3];  // Y, U, V while the preview runs, after it stopped
    } cases[] = {
        {"a tile of the layout", kelAppPreviewInLayout, {170, 166, 16}, {82, 90, 240}},   // cyan, then red
        {"a window of its own", kelAppPreviewSeparate, {145, 54, 34}, {41, 240, 110}},  // green, then blue
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KelAppRendererSetPreviewMode(&r_, c.mode);
        ASSERT_TRUE(KelAppCapturerStartPreview(&capturer_, &r_));
        EXPECT_TRUE(r_.selfView.enabled);
        ASSERT_TRUE(KelAppCapturerStartVideo(&capturer_));
        ASSERT_TRUE(Deliver(c.shown, 3));

        // The self view: the tile after the (no) source tiles, or the preview window.
        KelWindow *view = KelAppRendererGetPreviewWindow_(&r_);
        if (c.mode == kelAppPreviewInLayout) {
            EXPECT_EQ(view, nullptr);
            ASSERT_EQ(r_.view.windowCount.load(), 1u);
            view = &r_.view.tiles[0];
            EXPECT_TRUE(kelapptest::WindowTileShows(c_, &r_.view.main, view, kelapptest::Convert(c.shown)));
            kelapptest::WriteScreenshot(c_, &r_.view.main);
        } else {
            ASSERT_NE(view, nullptr);
            EXPECT_TRUE(WindowShows(view, kelapptest::Convert(c.shown)));
        }
        // The picture as it is encoded: the 640 × 480 frame cropped to 16:9.
        KelUint32 width, height;
        KelUint8 luma;
        LastPicture(view, &width, &height, &luma);
        EXPECT_EQ(width, 640u);
        EXPECT_EQ(height, 360u);
        EXPECT_EQ(luma, c.shown[0]);

        // Stopped while video runs: the camera keeps delivering, the self view
        // is disabled and gets none of the new frames.
        KelAppCapturerStopPreview(&capturer_);
        EXPECT_TRUE(KelVideoCapturerIsStarted(camera));
        EXPECT_FALSE(r_.selfView.enabled);
        ASSERT_TRUE(Deliver(c.hidden, 3));
        LastPicture(view, &width, &height, &luma);
        EXPECT_EQ(luma, c.shown[0]);
        KelAppCapturerStopVideo(&capturer_);
        EXPECT_FALSE(KelVideoCapturerIsStarted(camera));
    }
}

}  // namespace
