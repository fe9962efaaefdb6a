// What the renderer's test programs share on a private Xvfb with Mesa's
// software rasteriser: the rasteriser chosen, flat-colour frames, the main
// window read back with GetImage, and a wait for a tile's colour.
#ifndef KEL_APPFRAMEWORK_TESTS_KELAPPRENDERERTESTSUPPORT_H
#define KEL_APPFRAMEWORK_TESTS_KELAPPRENDERERTESTSUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestGlDriver.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Ui/KelUi.h"
#include "Kel/Ui/KelWindow.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/Common/KelYuv420.h"

namespace kelapptest {

struct Rgb {
    int r, g, b;
};

// The GL renderer's conversion of one flat colour.
inline Rgb Convert(const KelUint8 *yuv) {
    const double y = 1.164 * yuv[0] / 255.0, u = yuv[1] / 255.0, v = yuv[2] / 255.0;
    const double c[3] = {y + 1.59375 * v - 0.8672, y - 0.390625 * u - 0.8125 * v + 0.53125, y + 2.015625 * u - 1.078125};
    int out[3];
    for (int i = 0; i < 3; ++i) {
        const double s = c[i] * 255.0 + 0.5;
        out[i] = s < 0 ? 0 : s > 255 ? 255 : static_cast<int>(s);
    }
    return {out[0], out[1], out[2]};
}

// Mesa's software rasteriser on one thread, its driver kept loaded for the
// process (KelTestGlDriver.h: called once the test holds a connection of
// its own to display); false when display offers no GL driver.
inline bool UseSoftwareGl(const std::string &display) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", "0", 1);
    return keltest::KeepGlDriverLoaded(display);
}

// The renderer's windows on display: the UI module started (*uiStarted then
// true, for the caller's tear-down) with the OpenGL renderer, *c a connection
// of the test's own to read windows back (set also when it failed, to be
// disconnected), GL on Mesa's software driver.
inline ::testing::AssertionResult StartWindows(const std::string &display, bool *uiStarted, xcb_connection_t **c) {
    if (!KelUiInitialize()) {
        return ::testing::AssertionFailure() << "KelUiInitialize() failed";
    }
    *uiStarted = true;
    KelOpenGlRendererInstall();
    *c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(*c) != 0) {
        return ::testing::AssertionFailure() << "no connection to " << display;
    }
    if (!UseSoftwareGl(display)) {
        return ::testing::AssertionFailure() << "no GL driver on " << display;
    }
    return ::testing::AssertionSuccess();
}

// A window's pixels (BGRX) in its width x height.
inline std::vector<KelUint8> ReadDrawable(xcb_connection_t *c, xcb_window_t window, int width, int height) {
    std::vector<KelUint8> bytes;
    xcb_get_image_reply_t *image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<KelUint16>(width),
                      static_cast<KelUint16>(height), ~0u),
        nullptr);
    if (image) {
        const KelUint8 *data = xcb_get_image_data(image);
        bytes.assign(data, data + xcb_get_image_data_length(image));
        free(image);
    }
    bytes.resize(static_cast<size_t>(width) * height * 4);
    return bytes;
}

// The main window's pixels (BGRX), tiles included.
inline std::vector<KelUint8> ReadWindow(xcb_connection_t *c, KelWindow *main, int *width, int *height) {
    const KelRectangle area = KelWindowGetClientArea(main);
    *width = KelRectangleGetWidth(&area);
    *height = KelRectangleGetHeight(&area);
    return ReadDrawable(c, main->xWindow, *width, *height);
}

// Waits (generously) until the centre of tile, a child of main, shows colour.
inline bool WindowTileShows(xcb_connection_t *c, KelWindow *main, KelWindow *tile, Rgb want) {
    const KelRectangle rect = KelWindowGetPosition(tile);
    const int x = (rect.minX + rect.maxX) / 2, y = (rect.minY + rect.maxY) / 2;
    for (int i = 0; i < 400; ++i) {
        int w, h;
        const auto bytes = ReadWindow(c, main, &w, &h);
        const KelUint8 *p = &bytes[(static_cast<size_t>(y) * w + x) * 4];
        if (std::abs(p[2] - want.r) <= 4 && std::abs(p[1] - want.g) <= 4 && std::abs(p[0] - want.b) <= 4) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// A frame of width × height all of one colour (Y, U, V).
inline KelVideoFrame FlatFrame(const KelUint8 *yuv, KelUint32 width, KelUint32 height, KelAllocator *alloc) {
    KelYuv420Image image;
    EXPECT_NE(KelYuv420ImageConstruct(&image, width, height, alloc, alloc), nullptr);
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
    EXPECT_NE(KelVideoFrameConstruct(&frame, &image, 1, 1, 0, 0, alloc), nullptr);
    KelYuv420ImageDestruct(&image);
    return frame;
}

// Writes BGRX pixels as a PPM when KEL_TEST_SCREENSHOT names a file.
inline void WritePpm(const std::vector<KelUint8> &bytes, int w, int h) {
    const char *path = getenv("KEL_TEST_SCREENSHOT");
    if (path == nullptr) {
        return;
    }
    FILE *f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        const unsigned char rgb[3] = {bytes[i + 2], bytes[i + 1], bytes[i]};
        fwrite(rgb, 1, 3, f);
    }
    fclose(f);
}

// The main window, when KEL_TEST_SCREENSHOT names a file.
inline void WriteScreenshot(xcb_connection_t *c, KelWindow *main) {
    int w, h;
    const auto bytes = ReadWindow(c, main, &w, &h);
    WritePpm(bytes, w, h);
}

// The whole screen (every monitor), when KEL_TEST_SCREENSHOT names a file.
inline void WriteScreenScreenshot(xcb_connection_t *c) {
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    WritePpm(ReadDrawable(c, screen->root, screen->width_in_pixels, screen->height_in_pixels), screen->width_in_pixels,
             screen->height_in_pixels);
}

}  // namespace kelapptest

#endif
