// The renderer's windows on a private Xvfb with Mesa's software rasteriser:
// sources laid out on tiles, flat-colour frames rendered into them and read
// back from the server with GetImage.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppAudioPlayback.h"
#include "Kel/AppFramework/KelAppRendererView.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Ui/KelUi.h"
#include "Kel/Video/Common/KelYuv420.h"

namespace {

struct Rgb {
    int r, g, b;
};

// The renderer's conversion of one flat colour.
Rgb Convert(const KelUint8 *yuv) {
    const double y = 1.164 * yuv[0] / 255.0, u = yuv[1] / 255.0, v = yuv[2] / 255.0;
    const double c[3] = {y + 1.59375 * v - 0.8672, y - 0.390625 * u - 0.8125 * v + 0.53125, y + 2.015625 * u - 1.078125};
    int out[3];
    for (int i = 0; i < 3; ++i) {
        const double s = c[i] * 255.0 + 0.5;
        out[i] = s < 0 ? 0 : s > 255 ? 255 : static_cast<int>(s);
    }
    return {out[0], out[1], out[2]};
}

// Three members' colours (Y, U, V): red, green, blue.
constexpr KelUint8 kColours[3][3] = {{82, 90, 240}, {145, 54, 34}, {41, 240, 110}};

class KelAppRendererViewTest : public ::testing::Test {
  protected:
    KelAppRendererViewTest() : log_("info@KelAppFramework") {}
    void SetUp() override {
        if (x_.Display().empty()) {
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
        }
        x_.Use();
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("LP_NUM_THREADS", "0", 1);
        // Mesa's per-thread blocks of ended render threads stay reachable
        // only while its driver stays loaded.
        for (const char *lib : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
            dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
        }
        ASSERT_TRUE(KelUiInitialize());
        uiStarted_ = true;
        KelOpenGlRendererInstall();
        alloc_ = KelMallocAllocatorGetDefault();
        c_ = xcb_connect(x_.Display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(c_), 0);
        ASSERT_NE(KelLayoutMakerConstruct(&maker_, 16, 9, 10, 10, false, false, false, layoutAlloc_.Get()), nullptr);
        makerMade_ = true;
        ASSERT_NE(KelAppRendererViewConstruct(&view_, 1280, 720, nullptr, nullptr, nullptr, alloc_), nullptr);
        made_ = true;
    }
    void TearDown() override {
        if (made_) {
            KelAppRendererViewDestruct(&view_);
        }
        if (makerMade_) {
            KelLayoutMakerDestruct(&maker_);
        }
        if (c_) {
            xcb_disconnect(c_);
        }
        if (uiStarted_) {
            KelUiUninitialize();
        }
    }
    // The main window's pixels (BGRX), tiles included.
    std::vector<KelUint8> Read(int *width, int *height) {
        const KelRectangle area = KelWindowGetClientArea(&view_.main);
        *width = KelRectangleGetWidth(&area);
        *height = KelRectangleGetHeight(&area);
        std::vector<KelUint8> bytes;
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, view_.main.xWindow, 0, 0, static_cast<KelUint16>(*width),
                          static_cast<KelUint16>(*height), ~0u),
            nullptr);
        if (image) {
            const KelUint8 *data = xcb_get_image_data(image);
            bytes.assign(data, data + xcb_get_image_data_length(image));
            free(image);
        }
        bytes.resize(static_cast<size_t>(*width) * *height * 4);
        return bytes;
    }
    Rgb PixelAt(const std::vector<KelUint8> &bytes, int width, int x, int y) {
        const KelUint8 *p = &bytes[(static_cast<size_t>(y) * width + x) * 4];
        return {p[2], p[1], p[0]};
    }
    // Waits (generously) until the centre of tile shows colour.
    bool TileShows(KelUint32 tile, Rgb want) {
        const KelRectangle r = KelWindowGetPosition(&view_.tiles[tile]);
        const int x = (r.minX + r.maxX) / 2, y = (r.minY + r.maxY) / 2;
        for (int i = 0; i < 400; ++i) {
            int w, h;
            const auto bytes = Read(&w, &h);
            const Rgb got = PixelAt(bytes, w, x, y);
            if (std::abs(got.r - want.r) <= 4 && std::abs(got.g - want.g) <= 4 && std::abs(got.b - want.b) <= 4) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    KelVideoFrame Frame(const KelUint8 *yuv, KelUint32 width, KelUint32 height) {
        KelYuv420Image image;
        EXPECT_NE(KelYuv420ImageConstruct(&image, width, height, alloc_, alloc_), nullptr);
        for (KelUint32 y = 0; y < height; ++y) {
            for (KelUint32 x = 0; x < width; ++x) {
                KelYuv420ImageGetStartPixelY(&image)[y * KelYuv420ImageGetPitchY(&image) + x] = yuv[0];
                if (y < height / 2 && x < width / 2) {
                    KelYuv420ImageGetStartPixelU(&image)[y * KelYuv420ImageGetPitchU(&image) + x] = yuv[1];
                    KelYuv420ImageGetStartPixelV(&image)[y * KelYuv420ImageGetPitchV(&image) + x] = yuv[2];
                }
            }
        }
        KelVideoFrame frame;
        EXPECT_NE(KelVideoFrameConstruct(&frame, &image, 1, 1, 0, 0, alloc_), nullptr);
        KelYuv420ImageDestruct(&image);
        return frame;
    }
    // Writes the main window as a PPM when KEL_TEST_SCREENSHOT names a file.
    void Screenshot() {
        const char *path = getenv("KEL_TEST_SCREENSHOT");
        if (path == nullptr) {
            return;
        }
        int w, h;
        const auto bytes = Read(&w, &h);
        FILE *f = fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        fprintf(f, "P6\n%d %d\n255\n", w, h);
        for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
            const unsigned char rgb[3] = {bytes[i + 2], bytes[i + 1], bytes[i]};
            fwrite(rgb, 1, 3, f);
        }
        fclose(f);
    }

    keltest::LogCapture log_;
    keltest::Xvfb x_;
    KelTestAllocator layoutAlloc_;
    KelLayoutMaker maker_;
    bool makerMade_ = false;
    bool made_ = false;
    bool uiStarted_ = false;
    KelAllocator *alloc_ = nullptr;
    xcb_connection_t *c_ = nullptr;
    KelAppRendererView view_;
};

TEST_F(KelAppRendererViewTest, EachMemberAppearsInItsOwnTile) {
    std::string names[4] = {"Ann", "Ben", "Cid", "Dan"};
    KelAppLayoutSource sources[4];
    KelAppLayoutSource *dynamic[4];
    for (KelUint32 i = 0; i < 4; ++i) {
        sources[i] = KelAppLayoutSource{names[i].c_str(), false, i, 0, kelAppLayoutNoTile, kelAppLayoutNoTile,
                                        0, 0, "camera"};
        dynamic[i] = &sources[i];
    }
    // Three selected members on three tiles; Dan is beyond them.
    KelAppLayoutSource *layout[3];
    KelAppLayoutOrder order;
    KelAppLayoutOrderSources(nullptr, 0, dynamic, 3, nullptr, 0, 0, false, layout, &order);
    KelAppLayoutTileChange changes[3];
    ASSERT_TRUE(KelAppRendererViewApplyLayout(&view_, &maker_, order.windowCount, order.sourceWindowCount, 0));
    KelAppLayoutAssignTiles(&order, layout, view_.ranks, 0, false, changes);

    KelVideoFrame frames[3];
    for (int i = 0; i < 3; ++i) {
        frames[i] = Frame(kColours[i], 320, 180);
    }
    // Frames before the start are dropped.
    KelAppRendererViewStop(&view_);
    EXPECT_FALSE(KelAppRendererViewRenderFrame(&view_, &sources[0], &frames[0]));
    EXPECT_EQ(sources[0].frameWidth, 0u);
    KelAppRendererViewStart(&view_);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(KelAppRendererViewRenderFrame(&view_, &sources[i], &frames[i]));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(TileShows(sources[i].dynamicTile, Convert(kColours[i]))) << names[i];
    }
    // A frame without a tile is tossed.
    EXPECT_FALSE(KelAppRendererViewRenderFrame(&view_, &sources[3], &frames[0]));
    EXPECT_EQ(log_.Count("Tossing frame for Dan staticIndex = 18 dynamicIndex = 18"), 1u);
    Screenshot();

    // A portrait frame letter-boxes its tile; a landscape one fills it again.
    KelVideoFrame portrait = Frame(kColours[1], 180, 320);
    EXPECT_TRUE(KelAppRendererViewRenderFrame(&view_, &sources[0], &portrait));
    EXPECT_EQ(KelWindowGetImageScaling(&view_.tiles[sources[0].dynamicTile]), KEL_WINDOW_SCALING_FIT);
    EXPECT_EQ(log_.Count("Letter Box scaling selected for Ann (camera)"), 1u);
    EXPECT_EQ(sources[0].frameHeight, 320u);
    EXPECT_TRUE(KelAppRendererViewRenderFrame(&view_, &sources[0], &frames[0]));
    EXPECT_EQ(KelWindowGetImageScaling(&view_.tiles[sources[0].dynamicTile]), KEL_WINDOW_SCALING_FILL);
    KelVideoFrameDestruct(&portrait);

    // Ben's audio waits 200 ms in its jitter buffer: his pictures wait 50 ms.
    const KelUint32 jitter[] = {200};
    KelAppLayoutSource *ben[] = {&sources[1]};
    EXPECT_TRUE(KelAppRendererViewSetLipSyncDelay(&view_, ben, 1, KelAppLipSyncVideoDelay(jitter, 1), "Ben"));
    {
        KelWindow *tile = &view_.tiles[sources[1].dynamicTile];
        KelMutexLocker lock(&tile->queueLock);
        EXPECT_EQ(tile->queue.renderDelayMs, 50u);
    }
    EXPECT_EQ(log_.Count("Setting rendering lip sync delay for Ben to 50 ms"), 1u);
    KelAppLayoutSource *dan[] = {&sources[3]};
    EXPECT_FALSE(KelAppRendererViewSetLipSyncDelay(&view_, dan, 1, 300, "Dan"));
    for (KelVideoFrame &f : frames) {
        KelVideoFrameDestruct(&f);
    }
}

}  // namespace
