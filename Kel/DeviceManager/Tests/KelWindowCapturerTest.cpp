// The window capturer against a private Xvfb: a window of known colour
// captured as exact BGRA, also while another window covers it; resize,
// unmap and map, destroy and a new start; no frame after the stop.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/DeviceManager/KelWindowCapturer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestXvfb.h"

namespace {

struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    size_t frames = 0;
    bool exact = true;  // every frame was all of the expected colour
    KelUint32 colour = 0;
    KelInt32 width = 0, height = 0;

    static KelBool Frame(KelWindowCapturer *, KelVideoFrame *frame, void *userData) {
        auto *s = static_cast<Seen *>(userData);
        std::lock_guard<std::mutex> lock(s->mutex);
        const auto *px = static_cast<const KelUint32 *>(KelVideoFrameGetFrame(frame));
        s->width = KelVideoFrameGetWidth(frame);
        s->height = KelVideoFrameGetHeight(frame);
        for (KelInt32 i = 0; i < s->width * s->height; ++i) s->exact = s->exact && px[i] == (s->colour | 0xFF000000u);
        ++s->frames;
        s->changed.notify_all();
        return true;
    }
    static void Event(KelWindowCapturer *, KelUint32 event, KelUint32 w, KelUint32 h, void *userData) {
        auto *s = static_cast<Seen *>(userData);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->events.push_back(event == 0 ? "0 " + std::to_string(w) + "x" + std::to_string(h) : std::to_string(event));
        s->changed.notify_all();
    }
    template <typename F>
    bool WaitUntil(F done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return done(); });
    }
};

class WindowCapturerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (x_.Display().empty()) {
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
        }
        x_.Use();
        ASSERT_TRUE(KelDeviceManagerInitialize());
        c_ = xcb_connect(x_.Display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(c_), 0);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        ASSERT_NE(KelWindowCapturerConstruct(&capturer_, KelMallocAllocatorGetDefault()), nullptr);
        constructed_ = true;
    }
    void TearDown() override {
        if (constructed_) KelWindowCapturerDestruct(&capturer_);
        if (c_ != nullptr) xcb_disconnect(c_);
        if (!x_.Display().empty()) KelDeviceManagerUninitialize();
    }
    xcb_window_t Window(KelUint32 colour, int16_t x, int16_t y, uint16_t w, uint16_t h) {
        const xcb_window_t id = xcb_generate_id(c_);
        const KelUint32 values[] = {colour, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, screen_->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, id);
        Sync();
        return id;
    }
    void Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    keltest::Xvfb x_;
    xcb_connection_t *c_ = nullptr;
    xcb_screen_t *screen_ = nullptr;
    KelWindowCapturer capturer_;
    bool constructed_ = false;
};

TEST_F(WindowCapturerTest, FollowsTheWindowThroughItsLife) {
    Seen seen;
    seen.colour = 0x336699;
    const xcb_window_t target = Window(0x336699, 100, 100, 80, 60);
    Window(0xFF0000, 120, 110, 40, 30);  // covers part of it
    ASSERT_TRUE(KelWindowCapturerStart(&capturer_, target, Seen::Frame, Seen::Event, 0, 10000000, &seen));
    ASSERT_TRUE(seen.WaitUntil([&] { return seen.frames >= 2; }));
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_TRUE(seen.exact);  // its own pixels, also under the cover
        EXPECT_EQ(seen.width, 80);
        EXPECT_EQ(seen.height, 60);
        EXPECT_EQ(seen.events, (std::vector<std::string>{"0 80x60"}));
    }
    const KelUint32 size[] = {100, 70};
    xcb_configure_window(c_, target, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    Sync();
    ASSERT_TRUE(seen.WaitUntil([&] { return seen.events.size() >= 2; }));
    xcb_unmap_window(c_, target);
    Sync();
    ASSERT_TRUE(seen.WaitUntil([&] { return seen.events.size() >= 3; }));
    size_t hiddenFrames;
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        hiddenFrames = seen.frames;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    xcb_map_window(c_, target);
    Sync();
    ASSERT_TRUE(seen.WaitUntil([&] { return seen.events.size() >= 4 && seen.frames > hiddenFrames + 1; }));
    xcb_destroy_window(c_, target);
    Sync();
    ASSERT_TRUE(seen.WaitUntil([&] { return seen.events.size() >= 5; }));
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.events, (std::vector<std::string>{"0 80x60", "0 100x70", "2", "3", "1"}));
        EXPECT_TRUE(seen.exact);
    }
    // The state follows the event on the capture thread.
    for (int i = 0; i < 1000 && KelWindowCapturerGetState(&capturer_) != KEL_WINDOW_CAPTURER_STATE_STOPPED; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(KelWindowCapturerGetState(&capturer_), KEL_WINDOW_CAPTURER_STATE_STOPPED);

    // A new start with another window works without a stop.
    Seen again;
    again.colour = 0x00FF00;
    const xcb_window_t other = Window(0x00FF00, 300, 300, 32, 32);
    ASSERT_TRUE(KelWindowCapturerStart(&capturer_, other, Seen::Frame, Seen::Event, 0, 10000000, &again));
    ASSERT_TRUE(again.WaitUntil([&] { return again.frames >= 1; }));
    KelWindowCapturerStop(&capturer_);
    size_t stopped;
    {
        std::lock_guard<std::mutex> lock(again.mutex);
        stopped = again.frames;
        EXPECT_TRUE(again.exact);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(again.mutex);
    EXPECT_EQ(again.frames, stopped);
    KelWindowCapturerStop(&capturer_);  // a second stop does not wait
}

}  // namespace
