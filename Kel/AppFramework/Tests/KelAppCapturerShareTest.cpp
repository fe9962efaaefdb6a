// The capturer's shares: the bit rate of shared pictures and the too-big
// warning, the share rates, and on a private Xvfb a shared screen and a
// shared window of a test client, whose closing ends the share and tells
// the application.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <string>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/Tests/KelAppCapturerTestSupport.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestXvfb.h"

namespace {

// Checks the sharing rules first as plain functions and setters, then with real shares on an X
// server. The fixture holds the X connection, a loopback participant and a capturer attached to
// it, and its callback counts closed windows. A share's progress is followed through its bit rate:
// the rate depends on the picture size, so reaching the expected value shows that a picture of
// that size was handled. Log lines, counted by exact text, show which path a start or stop took.
KelAllocator *A() { return KelMallocAllocatorGet(); }

const ::testing::Environment *const shareEnvironment =
    ::testing::AddGlobalTestEnvironment(new kelapptest::FrameworkEnvironment);

// Compares whole messages, not parts of them; each match adds 1 to the count.
size_t Count(const keltest::LogCapture &log, const std::string &text) {
    size_t n = 0;
    for (const auto &line : log.Lines()) {
        n += line.message == text;
    }
    return n;
}

TEST(KelAppCapturerShareRules, BitRatesAndTooBigPictures) {
    struct Case {
        // The rates follow half a bit per pixel plus 100,000, capped at 800,000. For 1280 x 800
        // that is 512,000 + 100,000 = 612,000; for 1920 x 1200 it would be 1,252,000, so the cap
        // applies; for 1 x 1 the half rounds down to 0.
        KelUint32 width, height, rate;
        bool tooBig;
    } cases[] = {
        {1280, 800, 612000, false},
        {1920, 1200, 800000, false},
        {3840, 2400, 800000, false},  // 9,216,000 pixels
        {4096, 2560, 800000, true},   // 10,485,760 pixels
        {1, 1, 100000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // A new capture for each row, so the count below covers just this row's two calls.
        keltest::LogCapture log("warning@KelAppFramework");
        EXPECT_EQ(KelAppCapturerShareBitRate_(c.width, c.height), c.rate);
        EXPECT_EQ(KelAppCapturerShareTooBig_(c.width, c.height), c.tooBig);
        EXPECT_EQ(log.Lines().size(), c.tooBig ? 1u : 0u);
    }
    keltest::LogCapture log("warning@KelAppFramework");
    KelAppCapturerShareTooBig_(4096, 2560);
    EXPECT_EQ(Count(log, "Windows resolution (2560x4096) too big to encode/share"), 1u);  // height first
}

TEST(KelAppCapturerShareRules, ShareRatesAreOneToThirty) {
    KelAppCapturer capturer;
    ASSERT_NE(KelAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr, nullptr,
                                      A()),
              nullptr);
    keltest::LogCapture log("info@KelAppFramework");
    // 0 and 31 lie just outside the accepted range and 3 is what the capturer starts with, so none
    // of these calls may change the rate or write a log line.
    KelAppCapturerSetWindowShareFps(&capturer, 0);
    KelAppCapturerSetWindowShareFps(&capturer, 31);
    KelAppCapturerSetWindowShareFps(&capturer, 3);  // the current value
    EXPECT_EQ(capturer.windowShareFps, 3u);
    EXPECT_TRUE(log.Lines().empty());
    KelAppCapturerSetWindowShareFps(&capturer, 30);
    KelAppCapturerSetDesktopShareFps(&capturer, 1);
    EXPECT_EQ(capturer.windowShareFps, 30u);
    EXPECT_EQ(capturer.desktopShareFps, 1u);
    EXPECT_EQ(Count(log, "Window share FPS is set to 30 bps"), 1u);
    EXPECT_EQ(Count(log, "Desktop share FPS is set to 1 bps"), 1u);
    // The test gets past this line only if a null capturer is tolerated.
    KelAppCapturerSetWindowShareFps(nullptr, 5);
    KelAppCapturerDestruct(&capturer);
}

// TearDown also runs when SetUp skips or fails halfway, so the members start out as null or false
// and tell it what was really set up.
class KelAppCapturerShareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (x_.Display().empty()) {
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
        }
        x_.Use();
        connection_ = xcb_connect(x_.Display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection_), 0);
        // The screen data belongs to the connection: it is not freed here and is valid until the
        // disconnect.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        ASSERT_EQ(kelapptest::ConstructLoopbackParticipant(&participant_), 0);
        ASSERT_NE(KelAppCapturerConstruct(&capturer_, 16, 9, 82944000, nullptr, false, nullptr, Closed,
                                          &participant_, this, A()),
                  nullptr);
        // Set only once construction has succeeded, so that TearDown does not destruct a capturer
        // that was never built.
        built_ = true;
    }
    void TearDown() override {
        kelapptest::DestructCapturerAndParticipant(&capturer_, built_, &participant_);
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
        }
    }
    // userData is the fixture passed at construction. The counter is atomic because the test polls
    // it while a notice may come from another thread. Other kinds of notice are ignored.
    static void Closed(KelAppCapturer *, KelUint32 kind, const void *, void *self) {
        if (kind == KEL_APPCAPTURER_INFO_WINDOW_CLOSED) {
            static_cast<KelAppCapturerShareTest *>(self)->closed_.fetch_add(1);
        }
    }
    xcb_window_t Window(KelUint16 width, KelUint16 height) {
        const xcb_window_t w = xcb_generate_id(connection_);
        // The values must stand in the order of their mask bits: background pixel first, then
        // override redirect, which keeps a window manager from moving or framing the window.
        const KelUint32 values[] = {0x336699, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, screen_->root, 10, 10, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, w);
        // The server handles requests in order, so once this reply is back the window has been
        // created and mapped. The reply itself is of no interest and is just freed.
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return w;
    }
    // The bit rate the share gave its source for the last picture size.
    static KelUint32 MaxBitRate(KelAppCapturerShareInfo *share) { return share->bitRate.load(); }

    keltest::Xvfb x_;
    xcb_connection_t *connection_ = nullptr;
    xcb_screen_t *screen_ = nullptr;
    KelAppParticipant participant_ = nullptr;
    KelAppCapturer capturer_;
    bool built_ = false;
    std::atomic<int> closed_{0};
};

TEST_F(KelAppCapturerShareTest, AScreenIsSharedUntilStopped) {
    keltest::LogCapture log("info@KelAppFramework");
    // Without a screen there is nothing to share, and the start is refused.
    EXPECT_FALSE(KelAppCapturerStartScreenShare(&capturer_, nullptr, nullptr));
    KelScreen screen;
    KelString id, name;
    KelStringConstructCStr(&id, "1", A());
    KelStringConstructCStr(&name, "Test screen", A());
    const KelRectangle r = {0, 0, 320, 240};
    KelScreenConstruct(&screen, &id, &name, &name, &r, &r, 96, 96, true, 0, A());
    KelStringDestruct(&name);
    KelStringDestruct(&id);
    KelAppCapturerSetDesktopShareFps(&capturer_, 30);
    ASSERT_TRUE(KelAppCapturerStartScreenShare(&capturer_, nullptr, &screen));
    // A second start while the first share is running is refused.
    EXPECT_FALSE(KelAppCapturerStartScreenShare(&capturer_, nullptr, &screen));
    KelScreenDestruct(&screen);
    KelAppCapturerShareInfo *share = capturer_.screenShare;
    ASSERT_NE(share, nullptr);
    EXPECT_STREQ(KelLocalSourceGetName(&share->localSource), "Desktop");
    // 320 x 240 gives 38,400 + 100,000 = 138,400. Waiting is needed because the first picture is
    // handled some time after the start returns.
    ASSERT_TRUE(keltest::WaitFor([&] { return MaxBitRate(share) == 320u * 240 / 2 + 100000; }));
    KelAppCapturerStopScreenShare(&capturer_);
    EXPECT_EQ(capturer_.screenShareState.load(), KEL_APPCAPTURER_STOPPED);
    // Stopping again does nothing but log the state, so the message about a stopped share still
    // appears once.
    KelAppCapturerStopScreenShare(&capturer_);
    EXPECT_EQ(Count(log, "Screen share is stopped"), 1u);
    EXPECT_EQ(Count(log, "Screen share is not stopped because the state is 0"), 1u);
}

TEST_F(KelAppCapturerShareTest, ClosingTheSharedWindowEndsTheShare) {
    keltest::LogCapture log("info@KelAppFramework");
    const xcb_window_t window = Window(200, 100);
    KelAppCapturerSetWindowShareFps(&capturer_, 30);
    ASSERT_TRUE(KelAppCapturerStartWindowShare(&capturer_, window, "Test window"));
    KelAppCapturerShareInfo *share = capturer_.windowShare;
    ASSERT_NE(share, nullptr);
    // Waits for a first picture, 10,000 + 100,000 = 110,000 for 200 x 100, so that the window is
    // closed under a share that is truly running.
    ASSERT_TRUE(keltest::WaitFor([&] { return MaxBitRate(share) == 200u * 100 / 2 + 100000; }));
    KelAppCapturerStats stats;
    EXPECT_TRUE(KelAppCapturerGetWindowShareStats_(&capturer_, &stats));
    xcb_destroy_window(connection_, window);
    // xcb buffers requests; without the flush the server might not learn of the destruction and
    // the wait below would run out.
    xcb_flush(connection_);
    ASSERT_TRUE(keltest::WaitFor([&] { return closed_.load() == 1; }));
    // Read right after the notice, so the share must be marked as stopped before the application
    // is told.
    EXPECT_EQ(capturer_.windowShareState.load(), KEL_APPCAPTURER_STOPPED);
    EXPECT_FALSE(KelAppCapturerGetWindowShareStats_(&capturer_, &stats));
    // The closing has already ended the share, so this stop finds state 0 and logs that instead of
    // a second end.
    KelAppCapturerStopWindowShare(&capturer_);
    EXPECT_EQ(Count(log, "Shared application window was closed"), 1u);
    EXPECT_EQ(Count(log, "Window share is not stopped because the state is 0"), 1u);
    // Another window can be shared afterwards.
    const xcb_window_t second = Window(64, 48);
    ASSERT_TRUE(KelAppCapturerStartWindowShare(&capturer_, second, "Second"));
    // The pointer from the first share is out of date, so it is fetched again for the new one.
    share = capturer_.windowShare;
    ASSERT_TRUE(keltest::WaitFor([&] { return MaxBitRate(share) == 64u * 48 / 2 + 100000; }));
    KelAppCapturerStopWindowShare(&capturer_);
    EXPECT_EQ(Count(log, "Window share is stopped"), 1u);
}

}  // namespace
