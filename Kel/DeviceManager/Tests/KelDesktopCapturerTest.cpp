// The desktop capturer against a private Xvfb: a window of known colour on
// a known root colour captured as exact BGRA, a screen's rectangle, the
// pointer drawn only when asked and only over the screen, a screen record
// that goes away while it is shared, and no frame after the stop.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Kel/DeviceManager/KelDesktopCapturer.h"
#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestXvfb.h"

namespace {

constexpr KelUint32 kRoot = 0x102030;    // R 0x10, G 0x20, B 0x30
constexpr KelUint32 kWindow = 0xA0B0C0;  // R 0xA0, G 0xB0, B 0xC0

struct Pictures {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<KelUint8> last;
    KelInt32 width = 0, height = 0;
    size_t count = 0;

    static KelBool Callback(KelDesktopCapturer *, KelVideoFrame *frame, void *userData) {
        auto *p = static_cast<Pictures *>(userData);
        std::lock_guard<std::mutex> lock(p->mutex);
        EXPECT_EQ(KelVideoFrameGetFormat(frame), kelMediaFormat_BGRA);
        const auto *bytes = static_cast<const KelUint8 *>(KelVideoFrameGetFrame(frame));
        p->last.assign(bytes, bytes + KelVideoFrameGetSize(frame));
        p->width = KelVideoFrameGetWidth(frame);
        p->height = KelVideoFrameGetHeight(frame);
        ++p->count;
        p->arrived.notify_all();
        return true;
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

class DesktopCapturerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (x_.Display().empty()) {
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb x11-xserver-utils";
        }
        x_.Use();
        ASSERT_TRUE(KelDeviceManagerInitialize());
        // Connected first: the server resets when its last client leaves,
        // which would undo the root colour.
        connection_ = xcb_connect(x_.Display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection_), 0);
        ASSERT_EQ(x_.Run("xsetroot", {"-solid", "#102030"}), 0);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        // An unmanaged window of one colour at (200, 100), 64 x 48.
        window_ = xcb_generate_id(connection_);
        const KelUint32 values[] = {kWindow, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 200, 100, 64, 48, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window_);
        Sync();
        ASSERT_NE(KelDesktopCapturerConstruct(&capturer_, KelMallocAllocatorGetDefault()), nullptr);
        constructed_ = true;
    }
    void TearDown() override {
        if (constructed_) {
            KelDesktopCapturerDestruct(&capturer_);
        }
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
        }
        if (!x_.Display().empty()) {
            KelDeviceManagerUninitialize();
        }
    }
    void Sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }
    void Warp(KelInt16 x, KelInt16 y) {
        xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0, x, y);
        Sync();
    }
    // One screen record over a rectangle of the desktop.
    static KelScreen Screen(KelInt32 x0, KelInt32 y0, KelInt32 x1, KelInt32 y1) {
        KelScreen s;
        KelString id, name;
        KelStringConstructCStr(&id, "77", KelMallocAllocatorGetDefault());
        KelStringConstructCStr(&name, "Test screen", KelMallocAllocatorGetDefault());
        const KelRectangle r = {x0, y0, x1, y1};
        KelScreenConstruct(&s, &id, &name, &name, &r, &r, 96, 96, true, 0, KelMallocAllocatorGetDefault());
        KelStringDestruct(&name);
        KelStringDestruct(&id);
        return s;
    }
    // Captures one picture of the screen; the screen record is destroyed at
    // once, as an unplugged monitor's would be.
    std::vector<KelUint8> Capture(KelInt32 x0, KelInt32 y0, KelInt32 x1, KelInt32 y1, KelUint32 flags,
                                  Pictures *p) {
        KelScreen s = Screen(x0, y0, x1, y1);
        EXPECT_TRUE(KelDesktopCapturerStart(&capturer_, &s, Pictures::Callback, flags, 20000000, p));
        KelScreenDestruct(&s);
        EXPECT_TRUE(p->WaitFor(2));
        KelDesktopCapturerStop(&capturer_);
        std::lock_guard<std::mutex> lock(p->mutex);
        EXPECT_EQ(p->width, x1 - x0);
        EXPECT_EQ(p->height, y1 - y0);
        return p->last;
    }
    // Pixels that are not what the root and the window should show.
    static size_t Strays(const std::vector<KelUint8> &picture, KelInt32 x0, KelInt32 y0, KelInt32 width,
                         KelInt32 *firstX = nullptr, KelInt32 *firstY = nullptr) {
        size_t strays = 0;
        for (size_t i = 0; i + 3 < picture.size(); i += 4) {
            const KelInt32 x = x0 + static_cast<KelInt32>((i / 4) % static_cast<size_t>(width));
            const KelInt32 y = y0 + static_cast<KelInt32>((i / 4) / static_cast<size_t>(width));
            const bool inWindow = x >= 200 && x < 264 && y >= 100 && y < 148;
            const KelUint32 rgb = inWindow ? kWindow : kRoot;
            const bool ok = picture[i] == (rgb & 0xFF) && picture[i + 1] == ((rgb >> 8) & 0xFF) &&
                            picture[i + 2] == (rgb >> 16) && picture[i + 3] == 0xFF;
            if (!ok && strays++ == 0 && firstX != nullptr) {
                *firstX = x;
                *firstY = y;
            }
        }
        return strays;
    }

    keltest::Xvfb x_;
    xcb_connection_t *connection_ = nullptr;
    xcb_screen_t *screen_ = nullptr;
    xcb_window_t window_ = 0;
    KelDesktopCapturer capturer_;
    bool constructed_ = false;
};

TEST_F(DesktopCapturerTest, CapturesTheScreenRectangleExactly) {
    Warp(1900, 1000);  // away from the rectangle
    Pictures p;
    const auto picture = Capture(100, 50, 420, 290, KEL_DESKTOP_CAPTURER_DRAW_POINTER, &p);
    EXPECT_EQ(Strays(picture, 100, 50, 320), 0u);
    EXPECT_EQ(KelDesktopCapturerGetState(&capturer_), 2u);
    EXPECT_EQ(KelDesktopCapturerGetScreen(&capturer_), nullptr);
}

TEST_F(DesktopCapturerTest, DrawsThePointerOnlyWhenAskedAndOverTheScreen) {
    struct Case {
        const char *what;
        KelInt16 x, y;
        KelUint32 flags;
        bool drawn;
    } cases[] = {
        {"over the screen", 300, 200, KEL_DESKTOP_CAPTURER_DRAW_POINTER, true},
        {"flags 0", 300, 200, 0, false},
        {"outside the screen", 600, 400, KEL_DESKTOP_CAPTURER_DRAW_POINTER, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Warp(c.x, c.y);
        Pictures p;
        const auto picture = Capture(100, 50, 420, 290, c.flags, &p);
        KelInt32 fx = 0, fy = 0;
        const size_t strays = Strays(picture, 100, 50, 320, &fx, &fy);
        if (c.drawn) {
            EXPECT_GT(strays, 0u);
            // The cursor lies around its hot spot.
            EXPECT_LT(std::abs(fx - c.x), 32);
            EXPECT_LT(std::abs(fy - c.y), 32);
        } else {
            EXPECT_EQ(strays, 0u);
        }
    }
}

TEST_F(DesktopCapturerTest, NoFrameAfterTheStop) {
    Warp(1900, 1000);
    Pictures p;
    KelScreen s = Screen(0, 0, 320, 240);
    ASSERT_TRUE(KelDesktopCapturerStart(&capturer_, &s, Pictures::Callback, 0, 10000000, &p));
    // Started twice: the first start stands.
    EXPECT_TRUE(KelDesktopCapturerStart(&capturer_, &s, Pictures::Callback, 0, 10000000, &p));
    KelScreenDestruct(&s);
    ASSERT_TRUE(p.WaitFor(3));
    KelDesktopCapturerStop(&capturer_);
    const size_t stopped = p.count;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(p.count, stopped);
    KelDesktopCapturerStop(&capturer_);
}

}  // namespace
