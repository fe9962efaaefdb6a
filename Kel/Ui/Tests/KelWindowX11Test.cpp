// Video windows on a private Xvfb: pointer input played with XTest, the
// close request sent as a window manager would, a resize followed by an
// anchored child; and the event translation table with modifiers.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelWindow.h"
#include "Kel/Ui/Linux/KelWindowX11.h"
#include "Kel/Utils/KelUtils.h"

namespace {

TEST(WindowX11Events, TranslatesPointerEvents) {
    struct Case {
        const char *name;
        KelUint8 type;
        KelUint8 detail;
        KelUint16 state;
        bool made;
        KelInt32 event, action, button, clicks, wheelX, wheelY;
        bool shift, control, option, command;
    };
    const Case cases[] = {
        {"left press", XCB_BUTTON_PRESS, 1, 0, true, 5, 0, 1, 1, 0, 0, false, false, false, false},
        {"right release", XCB_BUTTON_RELEASE, 3, 0, true, 6, 1, 2, 1, 0, 0, false, false, false, false},
        {"middle press", XCB_BUTTON_PRESS, 2, 0, true, 5, 0, 3, 1, 0, 0, false, false, false, false},
        {"back button", XCB_BUTTON_PRESS, 8, 0, true, 5, 0, 9, 1, 0, 0, false, false, false, false},
        {"wheel up", XCB_BUTTON_PRESS, 4, 0, true, 8, 3, 0, 0, 0, 10, false, false, false, false},
        {"wheel down", XCB_BUTTON_PRESS, 5, 0, true, 8, 3, 0, 0, 0, -10, false, false, false, false},
        {"wheel left", XCB_BUTTON_PRESS, 6, 0, true, 8, 3, 0, 0, -10, 0, false, false, false, false},
        {"wheel right", XCB_BUTTON_PRESS, 7, 0, true, 8, 3, 0, 0, 10, 0, false, false, false, false},
        {"wheel release makes nothing", XCB_BUTTON_RELEASE, 4, 0, false, 0, 0, 0, 0, 0, 0, false, false, false, false},
        {"drag with left and modifiers", XCB_MOTION_NOTIFY, 0,
         static_cast<KelUint16>(XCB_BUTTON_MASK_1) |
             static_cast<KelUint16>(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4),
         true, 7, 2, 1,
         0, 0, 0, true, true, true, true},
        {"plain move", XCB_MOTION_NOTIFY, 0, XCB_MOD_MASK_LOCK, true, 7, 2, 0, 0, 0, 0, false, false, false, false},
        {"key press is not pointer input", XCB_KEY_PRESS, 38, 0, false, 0, 0, 0, 0, 0, 0, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        xcb_button_press_event_t e{};
        e.response_type = c.type;
        e.detail = c.detail;
        e.state = c.state;
        e.event_x = 12;
        e.event_y = 34;
        KelInt32 event = -1;
        KelWindowMouseParams p;
        ASSERT_EQ(KelWindowX11MouseEvent_(reinterpret_cast<xcb_generic_event_t *>(&e), &event, &p), c.made);
        if (!c.made) {
            continue;
        }
        EXPECT_EQ(event, c.event);
        EXPECT_EQ(p.action, c.action);
        EXPECT_EQ(p.button, c.button);
        EXPECT_EQ(p.clickCount, c.clicks);
        EXPECT_EQ(p.x, 12);
        EXPECT_EQ(p.y, 34);
        EXPECT_EQ(p.wheelX, c.wheelX);
        EXPECT_EQ(p.wheelY, c.wheelY);
        EXPECT_EQ(p.shift, c.shift);
        EXPECT_EQ(p.control, c.control);
        EXPECT_EQ(p.option, c.option);
        EXPECT_EQ(p.command, c.command);
    }
}

struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;

    void Add(std::string s) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(std::move(s));
        changed.notify_all();
    }
    // Waits (bounded) until text has been seen.
    bool WaitFor(const std::string &text) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const std::string &s : seen) {
                if (s == text) {
                    return true;
                }
            }
            return false;
        });
    }
};

void Record(KelWindow *, KelInt32 event, void *parameters, void *userData) {
    auto *events = static_cast<Events *>(userData);
    std::string s = std::to_string(event);
    if (event >= KEL_WINDOW_EVENT_BUTTON_DOWN && event <= KEL_WINDOW_EVENT_WHEEL) {
        const auto *m = static_cast<const KelWindowMouseParams *>(parameters);
        s += " b" + std::to_string(m->button) + " " + std::to_string(m->x) + "," + std::to_string(m->y) + " w" +
             std::to_string(m->wheelY);
    } else if (event == KEL_WINDOW_EVENT_RESIZED) {
        s += static_cast<const KelWindowResizeParams *>(parameters)->complete ? " complete" : " partial";
    }
    events->Add(s);
}

TEST(WindowX11, DeliversInputCloseAndResize) {
    keltest::Xvfb x;
    if (x.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
    }
    x.Use();
    static const bool started = KelUtilsInitialize() && KelOsInitialize();  // kept for the program
    ASSERT_TRUE(started);
    KelAllocator *alloc = KelMallocAllocatorGetDefault();
    // The test's own connection, which also keeps the server from resetting.
    xcb_connection_t *c = xcb_connect(x.Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);

    Events events;
    Events childEvents;
    KelWindow w;
    ASSERT_NE(KelWindowConstruct(&w, "Participant", 320, 240, &Record, &events, alloc), nullptr);
    ASSERT_NE(w.windowId, nullptr);
    KelWindow child;
    ASSERT_NE(KelWindowConstructDetached_(&child, 100, 50, &Record, &childEvents, alloc), nullptr);
    KelRectangle childPlace;
    KelRectangleConstruct(&childPlace, 10, 10, 100, 50);
    child.geometry.position = childPlace;
    ASSERT_TRUE(KelWindowAddChild_(&w, &child, KEL_WINDOW_ANCHOR_FOLLOW_HORIZONTAL | KEL_WINDOW_ANCHOR_STRETCH_HORIZONTAL |
                                                   KEL_WINDOW_ANCHOR_FOLLOW_VERTICAL));
    KelWindowShow(&w);
    const xcb_window_t window = w.xWindow;
    for (int i = 0; i < 1000; ++i) {  // round trips until the server shows it
        xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        if (viewable) {
            break;
        }
    }

    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE, 50, 60, 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 4, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 4, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    EXPECT_TRUE(events.WaitFor("7 b0 50,60 w0"));
    EXPECT_TRUE(events.WaitFor("5 b1 50,60 w0"));
    EXPECT_TRUE(events.WaitFor("6 b1 50,60 w0"));
    EXPECT_TRUE(events.WaitFor("8 b0 50,60 w10"));

    // The close request a window manager sends.
    xcb_intern_atom_reply_t *protocols = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "WM_PROTOCOLS"), nullptr);
    xcb_intern_atom_reply_t *del = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 16, "WM_DELETE_WINDOW"), nullptr);
    ASSERT_TRUE(protocols && del);
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = protocols->atom;
    m.data.data32[0] = del->atom;
    free(protocols);
    free(del);
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&m));
    xcb_flush(c);
    EXPECT_TRUE(events.WaitFor("2"));

    // A resize by 80 x 60, as a user or window manager makes it: the event,
    // the geometry, the anchored child.
    const KelUint32 size[2] = {400, 300};
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(c);
    EXPECT_TRUE(events.WaitFor("0 complete"));
    EXPECT_TRUE(childEvents.WaitFor("11"));
    {
        KelMutexLocker lock(&w.queueLock);
        EXPECT_EQ(KelRectangleGetWidth(&w.geometry.clientArea), 400);
        EXPECT_EQ(KelRectangleGetHeight(&w.geometry.clientArea), 300);
    }
    {
        KelMutexLocker lock(&child.queueLock);
        EXPECT_EQ(KelRectangleGetLeft(&child.geometry.position), 10);
        EXPECT_EQ(KelRectangleGetWidth(&child.geometry.position), 180);
        EXPECT_EQ(KelRectangleGetTop(&child.geometry.position), 70);
        EXPECT_EQ(KelRectangleGetHeight(&child.geometry.position), 50);
    }
    KelWindowDestruct(&w);
    EXPECT_EQ(child.parentWindow, nullptr);
    KelWindowDestruct(&child);
    xcb_disconnect(c);
}

}  // namespace

namespace {

// WM_NORMAL_HINTS as a window manager reads it: flags, min, max, aspect.
std::vector<KelUint32> Hints(xcb_connection_t *c, xcb_window_t window) {
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr);
    std::vector<KelUint32> v;
    if (r && r->format == 32) {
        const auto *d = static_cast<const KelUint32 *>(xcb_get_property_value(r));
        v.assign(d, d + xcb_get_property_value_length(r) / 4);
    }
    free(r);
    if (v.size() != 18) {
        return {};
    }
    return {v[0], v[5], v[6], v[7], v[8], v[11], v[12], v[13], v[14]};
}

TEST(WindowX11, ResizingModesReachTheWindowManagerAsSizeHints) {
    keltest::Xvfb x;
    if (x.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
    }
    x.Use();
    static const bool started = KelUtilsInitialize() && KelOsInitialize();  // kept for the program
    ASSERT_TRUE(started);
    KelAllocator *alloc = KelMallocAllocatorGetDefault();
    xcb_connection_t *c = xcb_connect(x.Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    KelWindow w;
    ASSERT_NE(KelWindowConstruct(&w, "Self view", 320, 240, nullptr, nullptr, alloc), nullptr);

    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_FIXED);
    EXPECT_EQ(Hints(c, w.xWindow), (std::vector<KelUint32>{16 | 32, 320, 240, 320, 240, 0, 0, 0, 0}));

    // A 16:9 picture, then keeping its ratio: height from width, aspect hint.
    KelYuv420Image image;
    ASSERT_NE(KelYuv420ImageConstruct(&image, 1280, 720, alloc, alloc), nullptr);
    KelVideoFrame f;
    ASSERT_NE(KelVideoFrameConstruct(&f, &image, 1, 1, 0, 0, alloc), nullptr);
    KelYuv420ImageDestruct(&image);
    EXPECT_TRUE(KelWindowRenderImage(&w, &f));
    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_KEEP_ASPECT);
    EXPECT_EQ(KelWindowGetResizing(&w), KEL_WINDOW_RESIZING_KEEP_ASPECT);
    {
        KelMutexLocker lock(&w.queueLock);
        EXPECT_EQ(KelRectangleGetHeight(&w.geometry.clientArea), 180);
    }
    EXPECT_EQ(Hints(c, w.xWindow), (std::vector<KelUint32>{128, 0, 0, 0, 0, 1280, 720, 1280, 720}));

    // Following the picture: the client area becomes the picture size, fixed there.
    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_FOLLOW_PICTURE);
    EXPECT_EQ(Hints(c, w.xWindow), (std::vector<KelUint32>{16 | 32, 1280, 720, 1280, 720, 0, 0, 0, 0}));

    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_FREE);
    EXPECT_EQ(Hints(c, w.xWindow)[0], 0u);
    KelVideoFrameDestruct(&f);
    KelWindowDestruct(&w);
    xcb_disconnect(c);
}

}  // namespace
