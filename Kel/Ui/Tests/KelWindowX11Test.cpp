// Video windows on a private Xvfb: pointer input played with XTest, the
// close request sent as a window manager would, a resize followed by an
// anchored child; and the event translation table with modifiers.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelWindow.h"
#include "Kel/Ui/Linux/KelWindowX11.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// A frame of a blank I420 picture of the size.
bool MakeFrame(KelVideoFrame *f, KelInt32 width, KelInt32 height, KelAllocator *alloc) {
    // The local image is needed only while the frame is built and is destructed whether that
    // worked or not. After true the caller owns the frame and must destruct it.
    KelYuv420Image image;
    if (!KelYuv420ImageConstruct(&image, width, height, alloc, alloc)) {
        return false;
    }
    const bool made = KelVideoFrameConstruct(f, &image, 1, 1, 0, 0, alloc) != nullptr;
    KelYuv420ImageDestruct(&image);
    return made;
}

// Runs hand-made X events through the translation without a server. X numbers its buttons left 1,
// middle 2, right 3, while the result uses left 1, right 2, middle 3; X buttons 4 to 7 are wheel
// steps and become event 8 with 10 per step.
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
        // Button, motion and key events have the same layout in the X protocol, so this one struct
        // can stand for each type in the table.
        xcb_button_press_event_t e{};
        e.response_type = c.type;
        e.detail = c.detail;
        e.state = c.state;
        e.event_x = 12;
        e.event_y = 34;
        KelInt32 event = -1;
        KelWindowMouseParams p;
        ASSERT_EQ(KelWindowX11MouseEvent_(reinterpret_cast<xcb_generic_event_t *>(&e), &event, &p), c.made);
        // A refused event has no output worth checking, so the remaining columns of such a row are
        // only fillers.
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

// History of a window's callbacks, as text. Record appends to it while the test waits on it, so
// seen may only be touched with the mutex held.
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
        // The whole history is searched and nothing is consumed: an event that came before the
        // call counts, and waiting twice for the same text succeeds on a single event. Use
        // WaitForCount when a repetition matters. False means ten seconds passed.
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

// Turns a callback into one line of text, with userData pointing to the Events given at
// construction. A left press at (50, 60) becomes "5 b1 50,60 w0", a finished resize "0 complete";
// other events are just their number. The horizontal wheel is not recorded.
void Record(KelWindow *, KelInt32 event, void *parameters, void *userData) {
    auto *events = static_cast<Events *>(userData);
    std::string s = std::to_string(event);
    // Parameters may be read as mouse parameters only for these events, which are the consecutive
    // numbers 5 to 8.
    if (event >= KEL_WINDOW_EVENT_BUTTON_DOWN && event <= KEL_WINDOW_EVENT_WHEEL) {
        const auto *m = static_cast<const KelWindowMouseParams *>(parameters);
        s += " b" + std::to_string(m->button) + " " + std::to_string(m->x) + "," + std::to_string(m->y) + " w" +
             std::to_string(m->wheelY);
    } else if (event == KEL_WINDOW_EVENT_RESIZED) {
        const auto *r = static_cast<const KelWindowResizeParams *>(parameters);
        s += r->complete ? " complete" : " partial";
        s += r->maximized ? " maximized" : "";
    }
    events->Add(s);
}

TEST(WindowX11, DeliversInputCloseAndResize) {
    keltest::Xvfb x;
    if (x.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
    }
    // Comes before the start-up and the first window, because the library opens a connection of
    // its own to the display.
    x.Use();
    static const bool started = KelUtilsInitialize() && KelOsInitialize();  // kept for the program
    ASSERT_TRUE(started);
    KelAllocator *alloc = KelMallocAllocatorGetDefault();
    // The test's own connection, which also keeps the server from resetting.
    xcb_connection_t *c = xcb_connect(x.Display().c_str(), nullptr);
    // xcb_connect returns an object even when it fails, so a failure shows only through this
    // query.
    ASSERT_EQ(xcb_connection_has_error(c), 0);

    // Both records must outlive the windows, whose callbacks write into them until the windows are
    // destructed at the end of the test.
    Events events;
    Events childEvents;
    KelWindow w;
    ASSERT_NE(KelWindowConstruct(&w, "Participant", 320, 240, &Record, &events, alloc), nullptr);
    ASSERT_NE(w.windowId, nullptr);
    KelWindow child;
    ASSERT_NE(KelWindowConstructDetached_(&child, 100, 50, &Record, &childEvents, alloc), nullptr);
    KelRectangle childPlace;
    KelRectangleConstruct(&childPlace, 10, 10, 100, 50);
    // This child is made without a parent, so its place in the parent is written by hand. It has
    // to be there before the child is added, because the anchoring starts from it.
    child.geometry.position = childPlace;
    ASSERT_TRUE(KelWindowAddChild_(&w, &child, KEL_WINDOW_ANCHOR_FOLLOW_HORIZONTAL | KEL_WINDOW_ANCHOR_STRETCH_HORIZONTAL |
                                                   KEL_WINDOW_ANCHOR_FOLLOW_VERTICAL));
    KelWindowShow(&w);
    const xcb_window_t window = w.xWindow;
    for (int i = 0; i < 1000; ++i) {  // round trips until the server shows it
        xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        // The reply is null if the query fails, which free accepts; the loop then simply asks
        // again, up to 1000 times.
        free(a);
        if (viewable) {
            break;
        }
    }

    // Detail 0 makes the coordinates absolute on the screen. No window manager runs here and the
    // window lies at the corner, so (50, 60) is the same point in the window.
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE, 50, 60, 0);
    // Button events carry no place of their own in XTest; they happen where the motion has left
    // the pointer.
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // X button 4 is the wheel turned up. The press gives the wheel event with 10, and its release
    // gives no event, as in the translation table.
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 4, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 4, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    EXPECT_TRUE(events.WaitFor("7 b0 50,60 w0"));
    EXPECT_TRUE(events.WaitFor("5 b1 50,60 w0"));
    EXPECT_TRUE(events.WaitFor("6 b1 50,60 w0"));
    EXPECT_TRUE(events.WaitFor("8 b0 50,60 w10"));

    // The close request a window manager sends.
    xcb_intern_atom_reply_t *protocols = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "WM_PROTOCOLS"), nullptr);
    // The numbers 12 and 16 are the lengths of the names without a terminating zero. With 0 before
    // them the server creates an atom that does not exist yet.
    xcb_intern_atom_reply_t *del = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 16, "WM_DELETE_WINDOW"), nullptr);
    ASSERT_TRUE(protocols && del);
    // Layout of the ICCCM close request: type WM_PROTOCOLS, 32-bit data, and WM_DELETE_WINDOW as
    // the first word. The atoms are copied in before the replies are freed.
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = protocols->atom;
    m.data.data32[0] = del->atom;
    free(protocols);
    free(del);
    // With an empty event mask the server delivers the message to the client that created the
    // window, which is the library's connection.
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&m));
    xcb_flush(c);
    EXPECT_TRUE(events.WaitFor("2"));

    // A resize by 80 x 60, as a user or window manager makes it: the event,
    // the geometry, the anchored child.
    const KelUint32 size[2] = {400, 300};
    // The values must follow the order of the mask bits, width before height.
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(c);
    EXPECT_TRUE(events.WaitFor("0 complete"));
    // Event 11 is what the child hears when the resize of its parent changes its place.
    EXPECT_TRUE(childEvents.WaitFor("11"));
    {
        // The geometry changes while X events are handled, outside this thread, so it is read
        // under the window's queueLock.
        KelMutexLocker lock(&w.queueLock);
        EXPECT_EQ(KelRectangleGetWidth(&w.geometry.clientArea), 400);
        EXPECT_EQ(KelRectangleGetHeight(&w.geometry.clientArea), 300);
    }
    {
        KelMutexLocker lock(&child.queueLock);
        EXPECT_EQ(KelRectangleGetLeft(&child.geometry.position), 10);
        // Stretching adds the parent's 80 to the width, 100 + 80 = 180, while the left edge stays
        // at 10. Following vertically adds the 60 to the top, 10 + 60 = 70, and the height stays
        // 50.
        EXPECT_EQ(KelRectangleGetWidth(&child.geometry.position), 180);
        EXPECT_EQ(KelRectangleGetTop(&child.geometry.position), 70);
        EXPECT_EQ(KelRectangleGetHeight(&child.geometry.position), 50);
    }
    // The parent goes first on purpose: it must clear the child's parentWindow, so that the child
    // can still be destructed afterwards.
    KelWindowDestruct(&w);
    EXPECT_EQ(child.parentWindow, nullptr);
    KelWindowDestruct(&child);
    xcb_disconnect(c);
}

}  // namespace

namespace {

// WM_NORMAL_HINTS as a window manager reads it: flags, min, max, aspect.
std::vector<KelUint32> Hints(xcb_connection_t *c, xcb_window_t window) {
    // The property is 18 words of 32 bits, and the last argument asks for that many. A window
    // manager finds the flags in word 0, the minimum size in 5 and 6, the maximum in 7 and 8, and
    // the smallest and largest aspect in 11 to 14.
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr);
    std::vector<KelUint32> v;
    // A property that is not set yields a reply with format 0, which ends as an empty result like
    // a failed query.
    if (r && r->format == 32) {
        const auto *d = static_cast<const KelUint32 *>(xcb_get_property_value(r));
        // The value length is in bytes, hence the division by 4.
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
    // Flags 16 and 32 state that a minimum and a maximum size are given. Both are 320 x 240, which
    // leaves a window manager no other size to offer.
    EXPECT_EQ(Hints(c, w.xWindow), (std::vector<KelUint32>{16 | 32, 320, 240, 320, 240, 0, 0, 0, 0}));

    // A 16:9 picture, then keeping its ratio: height from width, aspect hint.
    KelVideoFrame f;
    ASSERT_TRUE(MakeFrame(&f, 1280, 720, alloc));
    // The picture has to be known before the mode is set, because the ratio is taken from it.
    EXPECT_TRUE(KelWindowRenderImage(&w, &f));
    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_KEEP_ASPECT);
    EXPECT_EQ(KelWindowGetResizing(&w), KEL_WINDOW_RESIZING_KEEP_ASPECT);
    {
        KelMutexLocker lock(&w.queueLock);
        // The width is kept and the height follows: 320 * 720 / 1280 = 180.
        EXPECT_EQ(KelRectangleGetHeight(&w.geometry.clientArea), 180);
    }
    // Flag 128 marks the aspect fields as valid. Smallest and largest aspect are equal, 1280:720
    // without being reduced to 16:9, and the size limits from the fixed mode are gone.
    EXPECT_EQ(Hints(c, w.xWindow), (std::vector<KelUint32>{128, 0, 0, 0, 0, 1280, 720, 1280, 720}));

    // Following the picture: the client area becomes the picture size, fixed there.
    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_FOLLOW_PICTURE);
    EXPECT_EQ(Hints(c, w.xWindow), (std::vector<KelUint32>{16 | 32, 1280, 720, 1280, 720, 0, 0, 0, 0}));

    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_FREE);
    // With no flag set a reader ignores the other words, so only the flags are compared.
    EXPECT_EQ(Hints(c, w.xWindow)[0], 0u);
    KelVideoFrameDestruct(&f);
    KelWindowDestruct(&w);
    xcb_disconnect(c);
}

}  // namespace

namespace {

TEST(WindowX11Events, CursorFollowsDragModeOverflowAndTheCursorField) {
    // In drag mode only the overflow decides: open hand when the picture is larger than the
    // window, arrow otherwise. Without it the cursor field decides, and -1 means that the shown
    // cursor is not to be changed.
    const struct {
        KelBool dragMode, overflow;
        KelInt32 cursor, kind;
    } cases[] = {
        {true, true, 2, KEL_WINDOW_CURSOR_OPEN_HAND},  // the field does not count in drag mode
        {true, false, 2, KEL_WINDOW_CURSOR_ARROW},
        {false, true, KEL_WINDOW_CURSOR_CROSSHAIR, KEL_WINDOW_CURSOR_CROSSHAIR},
        {false, false, KEL_WINDOW_CURSOR_OPEN_HAND, KEL_WINDOW_CURSOR_OPEN_HAND},
        {false, false, 3, -1},  // left alone
        {false, false, -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KelWindowX11CursorKind_(c.dragMode, c.overflow, c.cursor), c.kind)
            << c.dragMode << c.overflow << " " << c.cursor;
    }
}

// Window ids cross the library's interface as pointers. The 32-bit id is widened through
// uintptr_t, and the result is a number in disguise that must never be dereferenced.
void *IdOf(xcb_window_t window) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(window)); }

// Looks an atom up by name and creates it if the server does not know it yet. A failed request
// gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<KelUint16>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return atom;
}

// Repeats a query (each a round trip) until it holds: the library's
// requests travel on its own connection, ordered apart from the test's.
template <typename Check>
bool Eventually(Check check) {
    // Measured on the steady clock, so a change of the system time neither shortens nor prolongs
    // the wait. The check runs at least once, and as it normally waits for a server reply,
    // yielding between rounds is enough.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!check()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

bool Viewable(xcb_connection_t *c, xcb_window_t window) {
    // Viewable means that the window and its ancestors are all mapped, so a mapped child in a
    // hidden parent still gives false. So does a window that no longer exists.
    xcb_get_window_attributes_reply_t *a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return viewable;
}

// x, y, width, height of a window in its parent.
std::vector<int> Geometry(xcb_connection_t *c, xcb_window_t window) {
    // The place is relative to the X parent, which under a window manager is the frame around the
    // window; OnScreen gives the place on the screen. A failed query gives an empty vector, which
    // equals no expected rectangle.
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    std::vector<int> v;
    if (g) {
        v = {g->x, g->y, g->width, g->height};
    }
    free(g);
    return v;
}

// The X parent and the children, bottom first.
std::pair<xcb_window_t, std::vector<xcb_window_t>> Tree(xcb_connection_t *c, xcb_window_t window) {
    xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    std::pair<xcb_window_t, std::vector<xcb_window_t>> result{XCB_NONE, {}};
    if (t) {
        result.first = t->parent;
        // Points into the reply, so the ids are copied out before the reply is freed.
        const xcb_window_t *children = xcb_query_tree_children(t);
        result.second.assign(children, children + xcb_query_tree_children_length(t));
    }
    free(t);
    return result;
}

std::vector<xcb_atom_t> AtomList(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property) {
    // Reads at most 32 atoms. An unset property, a failed query and an empty list all give an
    // empty vector, so a state counts as cleared whether the property was emptied or deleted.
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 32), nullptr);
    std::vector<xcb_atom_t> v;
    if (r && r->format == 32) {
        const auto *a = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
        v.assign(a, a + xcb_get_property_value_length(r) / 4);
    }
    free(r);
    return v;
}

// The test's next event of a type (others are dropped), waiting at most 10 s.
xcb_generic_event_t *NextEvent(xcb_connection_t *c, KelUint8 type,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Events that xcb has already read must be drained before poll is called, since the socket
        // does not become readable for them again. Nothing here flushes, so requests that are to
        // cause the event must have been sent before.
        while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
            // The top bit marks events that another client sent with SendEvent. Without the mask
            // the client messages of the library would not match their type.
            if ((e->response_type & 0x7F) == type) {
                // Ownership passes to the caller, who frees the event.
                return e;
            }
            free(e);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd p = {xcb_get_file_descriptor(c), POLLIN, 0};
        // Time running out and an error of poll both end in null. Data on the socket may be part
        // of an event or one of another type, so the loop looks again with the time that is left.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return nullptr;
        }
    }
}

// A snapshot without waiting. To show that something did not happen, call it after a later event
// has been waited for.
int Count(Events *events, const std::string &text) {
    std::lock_guard<std::mutex> lock(events->mutex);
    int n = 0;
    for (const std::string &s : events->seen) {
        n += s == text ? 1 : 0;
    }
    return n;
}

// Counts since the start of the record, not since the call: a second resize is awaited with 2, not
// with another 1.
bool WaitForCount(Events *events, const std::string &text, int count) {
    std::unique_lock<std::mutex> lock(events->mutex);
    return events->changed.wait_for(lock, std::chrono::seconds(10), [&] {
        int n = 0;
        for (const std::string &s : events->seen) {
            n += s == text ? 1 : 0;
        }
        return n >= count;
    });
}

// Gives each test a private X server, the library started against it, and a second connection c_
// through which the test acts as user, window manager or other application. Helper methods that
// send requests on c_ flush them or wait for a reply, so that the library's separate connection
// finds their effect.
class WindowX11Views : public ::testing::Test {
  protected:
    void SetUp() override {
        if (x_.Display().empty()) {
            // Skipping here leaves out the test body but not TearDown, which is why c_ starts as
            // null and is checked there.
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
        }
        x_.Use();
        static const bool started = KelUtilsInitialize() && KelOsInitialize();  // kept for the program
        ASSERT_TRUE(started);
        alloc_ = KelMallocAllocatorGetDefault();
        c_ = xcb_connect(x_.Display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(c_), 0);
        // Root of the first screen, to which outside windows and window manager messages go.
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    void TearDown() override {
        if (c_) {
            xcb_disconnect(c_);
        }
    }
    // A plain mapped window of the test's own, as another toolkit makes it.
    xcb_window_t OutsideWindow(int x, int y, int width, int height) {
        // In X the client picks the id itself, so it is usable at once in the next requests. The
        // window is not destroyed by the tests; it ends with the connection.
        const xcb_window_t window = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, static_cast<KelInt16>(x), static_cast<KelInt16>(y),
                          static_cast<KelUint16>(width), static_cast<KelUint16>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c_, window);
        // Known to the server before the code under test, on its own
        // connection, names it.
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return window;
    }
    // Two monitors side by side on the 1920 x 1080 screen, as RandR lists
    // them (the test's connection keeps them: the server resets when its
    // last client goes).
    bool TwoMonitors() {
        // Each text is width in pixels / millimetres, height likewise, and the offset: the left
        // half starts at x = 0, the right half at 960. Only the left one names an output, so the
        // right one is given with none.
        return x_.Run("xrandr", {"--setmonitor", "left", "960/254x1080/286+0+0", "screen"}) == 0 &&
               x_.Run("xrandr", {"--setmonitor", "right", "960/254x1080/286+960+0", "none"}) == 0;
    }
    // openbox on the server, with a home of its own, once it has announced
    // itself on the root; empty when it is not installed.
    std::string StartOpenbox(keltest::Peer *wm) {
        const std::string openbox = KelTestFindProgram("openbox");
        if (openbox.empty()) {
            return "";
        }
        // mkdtemp replaces the six X in this array, which is why it must be writable. The caller
        // gets the path and removes the directory once openbox has ended.
        char home[] = "/tmp/kel-openbox-XXXXXX";
        if (mkdtemp(home) == nullptr) {
            return "";
        }
        // Home and the XDG directories point to the temporary directory, so that settings of the
        // person running the test do not change how openbox behaves.
        keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment(
            {"DISPLAY=" + x_.Display(), std::string("HOME=") + home, std::string("XDG_CONFIG_HOME=") + home,
             std::string("XDG_CACHE_HOME=") + home, "PATH=/usr/bin:/bin"});
        options.quietStderr = true;
        const KelUint32 propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Property changes of the root are selected before openbox starts; otherwise its
        // announcement could pass before anyone listens.
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &propertyChanges);
        xcb_flush(c_);
        EXPECT_TRUE(wm->Start(openbox, {"--sm-disable"}, options));
        const xcb_atom_t check = Atom(c_, "_NET_SUPPORTING_WM_CHECK");
        const auto announced = [&] {
            xcb_get_property_reply_t *r =
                xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // The property holds one window id, which is 4 bytes.
            const bool set = r && xcb_get_property_value_length(r) == 4;
            free(r);
            return set;
        };
        // The property is read before the first wait, so an announcement that is already there
        // needs no event. Each property change on the root leads to a new look, as most of them
        // concern something else.
        while (!announced()) {
            xcb_generic_event_t *e = NextEvent(c_, XCB_PROPERTY_NOTIFY);
            EXPECT_NE(e, nullptr) << "openbox did not announce itself";
            if (e == nullptr) {
                break;
            }
            free(e);
        }
        return home;
    }
    // Shows w until the window manager takes it (it then states the frame's
    // extents): a map request made while openbox still starts up may be lost.
    bool ShowManaged(KelWindow *w) {
        const KelUint32 propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Event masks are kept per client, so selecting events on the library's window here leaves
        // the library's own selection as it is.
        xcb_change_window_attributes(c_, w->xWindow, XCB_CW_EVENT_MASK, &propertyChanges);
        const xcb_atom_t extents = Atom(c_, "_NET_FRAME_EXTENTS");
        const auto managed = [&] {
            xcb_get_property_reply_t *r = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, w->xWindow, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
            // The extents are four 32-bit numbers, left, right, top and bottom, so 16 bytes when
            // they are set.
            const bool set = r && xcb_get_property_value_length(r) == 16;
            free(r);
            return set;
        };
        // Up to 20 rounds of at most about a second each. Hiding first makes the next show a new
        // map request, which replaces one that was lost.
        for (int attempt = 0; attempt < 20 && !managed(); ++attempt) {
            KelWindowHide(w);
            KelWindowShow(w);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!managed() && std::chrono::steady_clock::now() < end) {
                // Used as a sleep that ends early when a property changes. The event itself does
                // not matter, and the null after 100 ms is fine for free.
                free(NextEvent(c_, XCB_PROPERTY_NOTIFY, std::chrono::milliseconds(100)));
            }
        }
        return managed();
    }
    // Moves the pointer to a point on the screen and clicks the left button there. The window
    // under that point receives the click, so the caller adds the window's own place.
    void Click(int x, int y) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE, static_cast<KelInt16>(x),
                            static_cast<KelInt16>(y), 0);
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }

    // Destroyed after TearDown has run, so the connection is closed before its server object goes.
    keltest::Xvfb x_;
    KelAllocator *alloc_ = nullptr;
    xcb_connection_t *c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
};

TEST_F(WindowX11Views, ChildViewTakesInputFromItsTopAndFollowsItsParent) {
    Events events;
    Events childEvents;
    KelWindow w;
    ASSERT_NE(KelWindowConstruct(&w, "Gallery", 320, 240, &Record, &events, alloc_), nullptr);
    KelWindow child;
    KelRectangle place;
    KelRectangleConstruct(&place, 10, 10, 100, 50);
    ASSERT_NE(KelWindowConstructChild(&child, &w, &place,
                                      KEL_WINDOW_ANCHOR_FOLLOW_HORIZONTAL | KEL_WINDOW_ANCHOR_STRETCH_HORIZONTAL |
                                          KEL_WINDOW_ANCHOR_FOLLOW_VERTICAL,
                                      true, &Record, &childEvents, alloc_),
              nullptr);
    void *id = nullptr;
    // The parent's id is the same handle as the parent's own windowId; the X tree is checked below
    // to agree with it.
    EXPECT_EQ(KelWindowGetParentId(&child, &id), w.windowId);
    EXPECT_EQ(KelWindowGetId(&child, &id), child.windowId);
    EXPECT_EQ(child.parentWindow, &w);
    EXPECT_EQ(Tree(c_, child.xWindow).first, w.xWindow);
    EXPECT_EQ(Geometry(c_, child.xWindow), (std::vector<int>{10, 10, 100, 50}));
    KelWindowShow(&w);
    // The child is never shown by a call of its own: it turns viewable as soon as its parent is
    // mapped.
    ASSERT_TRUE(Eventually([&] { return Viewable(c_, child.xWindow); }));

    // The top-level window sits at the screen's corner (no window manager):
    // the pointer at (25, 40) is at (15, 30) in the child, y from its top.
    Click(25, 40);
    EXPECT_TRUE(childEvents.WaitFor("5 b1 15,30 w0"));
    EXPECT_TRUE(childEvents.WaitFor("6 b1 15,30 w0"));
    // The click belongs to the child alone. Its release has already arrived, so a copy passed on
    // to the parent for the press would be expected in the record by now.
    EXPECT_EQ(Count(&events, "5 b1 25,40 w0"), 0);

    // The parent grows by 80 x 60: the child stretches and moves down, on
    // the server too, and hears of it; only the top-level window reports a resize.
    const KelUint32 size[2] = {400, 300};
    xcb_configure_window(c_, w.xWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(c_);
    EXPECT_TRUE(events.WaitFor("0 complete"));
    EXPECT_TRUE(childEvents.WaitFor("11"));
    // 10 + 60 = 70 from the top and 100 + 80 = 180 wide. The server is asked repeatedly, because
    // the child is moved over the library's connection.
    EXPECT_TRUE(Eventually([&] { return Geometry(c_, child.xWindow) == std::vector<int>{10, 70, 180, 50}; }));
    EXPECT_EQ(Count(&childEvents, "0 complete"), 0);
    // Here the child goes first and must take itself off the parent's list, or the parent would
    // later reach a destructed window.
    KelWindowDestruct(&child);
    EXPECT_EQ(KelVectorSize(&w.children), 0u);
    KelWindowDestruct(&w);
}

TEST_F(WindowX11Views, ViewsLiveInAnOutsideWindowAndMoveBetweenParents) {
    const xcb_window_t outside = OutsideWindow(100, 100, 300, 200);
    const xcb_window_t other = OutsideWindow(500, 100, 300, 200);
    KelRectangle place;
    KelRectangleConstruct(&place, 5, 6, 64, 48);
    KelWindow a;
    KelWindow b;
    ASSERT_NE(KelWindowConstructChildOfExternal(&a, IdOf(outside), &place, true, nullptr, nullptr, alloc_), nullptr);
    ASSERT_NE(KelWindowConstructChildOfExternal(&b, IdOf(outside), &place, true, nullptr, nullptr, alloc_), nullptr);
    // An outside window is no KelWindow, so there is no parent object to point to; the parent is
    // known only by its id.
    EXPECT_EQ(a.parentWindow, nullptr);
    EXPECT_EQ(Geometry(c_, a.xWindow), (std::vector<int>{5, 6, 64, 48}));
    // A new X window is placed on top of its siblings, so bottom first means in order of creation.
    EXPECT_EQ(Tree(c_, outside).second, (std::vector<xcb_window_t>{a.xWindow, b.xWindow}));
    EXPECT_TRUE(Eventually([&] { return Viewable(c_, a.xWindow); }));

    // Growing the client area keeps the place.
    KelWindowSetClientArea(&b, 80, 40);
    EXPECT_TRUE(Eventually([&] { return Geometry(c_, b.xWindow) == std::vector<int>{5, 6, 80, 40}; }));
    const KelRectangle area = KelWindowGetClientArea(&b);
    const KelRectangle position = KelWindowGetPosition(&b);
    EXPECT_EQ((std::vector<int>{area.minX, area.minY, area.maxX, area.maxY}), (std::vector<int>{0, 0, 80, 40}));
    // These are edges, not sizes: 5 + 80 = 85 and 6 + 40 = 46. The client area has its own origin
    // and starts at 0, 0.
    EXPECT_EQ((std::vector<int>{position.minX, position.minY, position.maxX, position.maxY}),
              (std::vector<int>{5, 6, 85, 46}));

    // Raising: a goes above its sibling.
    KelWindowMoveToFront(&a);
    EXPECT_TRUE(Eventually([&] {
        // Bottom first, so the raised view is now last.
        return Tree(c_, outside).second == std::vector<xcb_window_t>{b.xWindow, a.xWindow};
    }));

    // Into another outside window, at the same place.
    KelWindowSetParentExternal(&a, IdOf(other));
    EXPECT_EQ(a.parentId, IdOf(other));
    EXPECT_TRUE(Eventually([&] { return Tree(c_, a.xWindow).first == other; }));
    EXPECT_TRUE(Eventually([&] { return Geometry(c_, a.xWindow) == std::vector<int>{5, 6, 64, 48}; }));

    // Into a video window, anchored there.
    KelWindow top;
    ASSERT_NE(KelWindowConstruct(&top, "Stage", 320, 240, nullptr, nullptr, alloc_), nullptr);
    // Written before the move, so that the view is already anchored when it joins the children of
    // its new parent.
    a.anchorFlags = KEL_WINDOW_ANCHOR_FOLLOW_HORIZONTAL;
    KelWindowSetParent(&a, &top);
    EXPECT_EQ(a.parentWindow, &top);
    EXPECT_EQ(KelVectorSize(&top.children), 1u);
    EXPECT_TRUE(Eventually([&] { return Tree(c_, a.xWindow).first == top.xWindow; }));

    // A parent that does not exist makes no view, a monitor that does not
    // exist no full-screen window.
    KelWindow orphan;
    // A failed construction returns null, and neither this window nor the full-screen one below is
    // destructed.
    EXPECT_EQ(KelWindowConstructChildOfExternal(&orphan, IdOf(0x3FFFFF), &place, true, nullptr, nullptr, alloc_),
              nullptr);
    KelWindow full;
    EXPECT_EQ(KelWindowConstructFullScreen_(&full, 5, "Full", nullptr, nullptr, alloc_), nullptr);
    // Destructed before its parent, which it leaves as in the test before.
    KelWindowDestruct(&a);
    KelWindowDestruct(&b);
    KelWindowDestruct(&top);
}

// The test plays the window manager: it holds the root's substructure
// redirect, so it sees the state requests and maps the window itself.
TEST_F(WindowX11Views, FullScreenAndMaximisedTravelThroughTheWindowManagersState) {
    const KelUint32 redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Only one client at a time may hold the redirect on the root. The checked request waits for
    // the server's answer, and null means there was no error and the test now has the role.
    ASSERT_EQ(xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &redirect)),
              nullptr);
    const xcb_atom_t state = Atom(c_, "_NET_WM_STATE");
    const xcb_atom_t fullScreen = Atom(c_, "_NET_WM_STATE_FULLSCREEN");
    const xcb_atom_t vert = Atom(c_, "_NET_WM_STATE_MAXIMIZED_VERT");
    const xcb_atom_t horz = Atom(c_, "_NET_WM_STATE_MAXIMIZED_HORZ");
    Events events;
    KelWindow w;
    ASSERT_NE(KelWindowConstruct(&w, "Shared screen", 320, 240, &Record, &events, alloc_), nullptr);

    // Hidden: the window states it in its own property.
    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_FULL_SCREEN);
    // A hidden window has no manager looking after its state yet, so it writes the list itself,
    // for the manager to read when the window is mapped.
    EXPECT_TRUE(Eventually([&] { return AtomList(c_, w.xWindow, state) == std::vector<xcb_atom_t>{fullScreen}; }));
    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_FREE);
    EXPECT_TRUE(Eventually([&] { return AtomList(c_, w.xWindow, state).empty(); }));

    KelWindowShow(&w);
    // Because of the redirect the window's map call does not map it but arrives here as a request.
    // It stays unmapped until the test maps it.
    xcb_generic_event_t *e = NextEvent(c_, XCB_MAP_REQUEST);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(reinterpret_cast<xcb_map_request_event_t *>(e)->window, w.xWindow);
    free(e);
    xcb_map_window(c_, w.xWindow);
    xcb_flush(c_);

    // Shown: requests to the root, add then remove.
    for (KelUint32 action : {1u, 0u}) {
        SCOPED_TRACE(action);
        // Any other mode ends full screen, so the removal is asked for by changing to the fixed
        // size and not to the free one.
        KelWindowSetResizing(&w, action ? KEL_WINDOW_RESIZING_FULL_SCREEN : KEL_WINDOW_RESIZING_FIXED);
        e = NextEvent(c_, XCB_CLIENT_MESSAGE);
        ASSERT_NE(e, nullptr);
        const auto *m = reinterpret_cast<xcb_client_message_event_t *>(e);
        EXPECT_EQ(m->window, w.xWindow);
        EXPECT_EQ(m->type, state);
        EXPECT_EQ(m->format, 32);
        // First word: 1 adds the state and 0 removes it. The second is the state, and the 1 in the
        // fourth says that a normal application asks.
        EXPECT_EQ(m->data.data32[0], action);
        EXPECT_EQ(m->data.data32[1], fullScreen);
        EXPECT_EQ(m->data.data32[3], 1u);
        free(e);
    }

    // The manager maximises the window: the resize reports it.
    const xcb_atom_t both[2] = {vert, horz};
    // Sent before the new size on the same connection, so the server handles them in this order
    // and the state is already in place when the window learns of its resize.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w.xWindow, state, XCB_ATOM_ATOM, 32, 2, both);
    const KelUint32 size[2] = {1920, 1080};
    xcb_configure_window(c_, w.xWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(c_);
    EXPECT_TRUE(events.WaitFor("0 complete maximized"));
    // Only the vertical state remains, and a window that is maximized in one direction does not
    // report itself as maximized. The texts are compared whole, so the earlier line with the extra
    // word does not satisfy the wait.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w.xWindow, state, XCB_ATOM_ATOM, 32, 1, &vert);
    const KelUint32 back[2] = {320, 240};
    xcb_configure_window(c_, w.xWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, back);
    xcb_flush(c_);
    EXPECT_TRUE(events.WaitFor("0 complete"));
    KelWindowDestruct(&w);
}

// A real window manager on the private server: openbox, once it has
// announced itself on the root.
TEST_F(WindowX11Views, FullScreenAndMaximisedUnderOpenbox) {
    keltest::Peer wm;
    const std::string home = StartOpenbox(&wm);
    if (home.empty()) {
        GTEST_SKIP() << "openbox missing: apt-get install openbox";
    }
    Events events;
    KelWindow w;
    ASSERT_NE(KelWindowConstruct(&w, "Managed", 320, 240, &Record, &events, alloc_), nullptr);
    ASSERT_TRUE(ShowManaged(&w));
    // Full screen: the whole screen, at its corner, and back.
    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_FULL_SCREEN);
    // In full screen the frame has no borders, so the place within the frame is 0, 0 as well.
    EXPECT_TRUE(Eventually([&] { return Geometry(c_, w.xWindow) == std::vector<int>{0, 0, 1920, 1080}; }));
    EXPECT_TRUE(WaitForCount(&events, "0 complete", 1));
    // The manager's own notice gives the place on the screen (the server's
    // gives it in the frame).
    EXPECT_TRUE(Eventually([&] {
        KelMutexLocker lock(&w.queueLock);
        const KelRectangle *p = &w.geometry.position;
        return KelRectangleGetLeft(p) == 0 && KelRectangleGetTop(p) == 0 && KelRectangleGetWidth(p) == 1920;
    }));
    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_FREE);
    // The count includes the resize into full screen, so 2 means that the way back was reported
    // too.
    EXPECT_TRUE(WaitForCount(&events, "0 complete", 2));
    EXPECT_TRUE(Eventually([&] { return Geometry(c_, w.xWindow)[2] == 320; }));

    // Maximised by the manager (as its title bar would): the resize says so.
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = w.xWindow;
    m.type = Atom(c_, "_NET_WM_STATE");
    // 1 adds, and both directions travel in one message, so the manager can apply them together.
    m.data.data32[0] = 1;
    m.data.data32[1] = Atom(c_, "_NET_WM_STATE_MAXIMIZED_VERT");
    m.data.data32[2] = Atom(c_, "_NET_WM_STATE_MAXIMIZED_HORZ");
    m.data.data32[3] = 2;  // a pager's request
    // State requests go to the root with these two masks, which is where the client holding the
    // redirect receives them.
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&m));
    xcb_flush(c_);
    EXPECT_TRUE(events.WaitFor("0 complete maximized"));
    KelWindowDestruct(&w);
    // The window is gone before its manager is stopped, and the directory is removed only after
    // openbox has ended and can no longer write to it.
    wm.Interrupt();
    wm.Stop();
    std::filesystem::remove_all(home);
}

// Without a window manager nothing keeps the aspect hint: the window
// corrects a resize itself, growing to cover the picture's ratio.
TEST_F(WindowX11Views, KeepingTheAspectCorrectsAResize) {
    Events events;
    KelWindow w;
    ASSERT_NE(KelWindowConstruct(&w, "Speaker", 320, 180, &Record, &events, alloc_), nullptr);
    KelVideoFrame f;
    ASSERT_TRUE(MakeFrame(&f, 1280, 720, alloc_));
    // The ratio that the mode keeps is that of this picture, so it has to be rendered first.
    ASSERT_TRUE(KelWindowRenderImage(&w, &f));
    KelWindowSetResizing(&w, KEL_WINDOW_RESIZING_KEEP_ASPECT);
    KelWindowShow(&w);
    const struct {
        KelUint32 width, height;
        std::vector<int> corrected;
    } cases[] = {
        {400, 400, {0, 0, 711, 400}},  // taller: width from height
        {800, 300, {0, 0, 800, 450}},  // wider: height from width
        {640, 361, {0, 0, 640, 361}},  // a pixel off stays
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        const KelUint32 size[2] = {c.width, c.height};
        xcb_configure_window(c_, w.xWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(c_);
        EXPECT_TRUE(Eventually([&] { return Geometry(c_, w.xWindow) == c.corrected; }));
        // The server has the new size before the window has handled the notice of it, so the
        // window's own geometry is awaited separately.
        EXPECT_TRUE(Eventually([&] {
            KelMutexLocker lock(&w.queueLock);
            return KelRectangleGetWidth(&w.geometry.clientArea) == c.corrected[2] &&
                   KelRectangleGetHeight(&w.geometry.clientArea) == c.corrected[3];
        }));
    }
    KelVideoFrameDestruct(&f);
    KelWindowDestruct(&w);
}

// Event 10 is a timer tick and event 12 a user event. Their order in the record shows whether a
// tick came after the stop.
TEST_F(WindowX11Views, AnimationTimerTicksUntilStoppedAndUserEventsArrive) {
    Events events;
    KelWindow w;
    ASSERT_NE(KelWindowConstruct(&w, "Animated", 160, 120, &Record, &events, alloc_), nullptr);
    ASSERT_TRUE(KelWindowStartAnimationTimer(&w, 40));
    ASSERT_TRUE(KelWindowStartAnimationTimer(&w, 5));  // replaces the first
    EXPECT_TRUE(WaitForCount(&events, "10", 3));
    KelWindowStopAnimationTimer(&w);
    KelWindowStopAnimationTimer(&w);  // stopped twice is fine
    // Every tick was posted before the stop returned, so before this event.
    KelWindowGenerateUserEvent(&w);
    ASSERT_TRUE(events.WaitFor("12"));
    // The second user event closes the window of time being checked: a tick that slipped in after
    // the first one would lie before it in the record.
    KelWindowGenerateUserEvent(&w);
    ASSERT_TRUE(WaitForCount(&events, "12", 2));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        bool afterUser = false;
        for (const std::string &s : events.seen) {
            // Set from the first user event onwards; a tick found from there on fails the test.
            afterUser = afterUser || s == "12";
            EXPECT_FALSE(afterUser && s == "10");
        }
    }
    // A running timer ends with its window.
    ASSERT_TRUE(KelWindowStartAnimationTimer(&w, 5));
    KelWindow detached;
    ASSERT_NE(KelWindowConstructDetached_(&detached, 10, 10, nullptr, nullptr, alloc_), nullptr);
    // The timer is refused for a window that was constructed detached.
    EXPECT_FALSE(KelWindowStartAnimationTimer(&detached, 5));
    KelWindowDestruct(&detached);
    // Destructed with its timer still running, which must end the timer too.
    KelWindowDestruct(&w);
}

TEST_F(WindowX11Views, DraggingScrollsAnOverflowingPictureUnderTheOpenHand) {
    Events events;
    KelWindow w;
    ASSERT_NE(KelWindowConstruct(&w, "Screen share", 320, 240, &Record, &events, alloc_), nullptr);
    KelWindowSetImageScaling(&w, KEL_WINDOW_SCALING_NATIVE);
    KelVideoFrame f;
    ASSERT_TRUE(MakeFrame(&f, 640, 480, alloc_));
    ASSERT_TRUE(KelWindowRenderImage(&w, &f));
    KelRectangle rect;
    ASSERT_TRUE(KelWindowGetDisplayRect(&w, &rect));
    // Native scaling keeps 640 x 480 in a window of 320 x 240, so centring gives (320 - 640) / 2 =
    // -160 and (240 - 480) / 2 = -120.
    EXPECT_EQ(KelRectangleGetLeft(&rect), -160);  // centred
    EXPECT_EQ(KelRectangleGetTop(&rect), -120);
    KelWindowShow(&w);
    ASSERT_TRUE(Eventually([&] { return Viewable(c_, w.xWindow); }));

    // Press at (100, 100), drag 10 right and 5 up, release.
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE, 100, 100, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE, 110, 95, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
    // The release is the last of the four inputs, so once it is recorded the drag before it has
    // been handled.
    ASSERT_TRUE(events.WaitFor("6 b1 110,95 w0"));
    EXPECT_EQ(KelWindowX11ShownCursor_(&w), KEL_WINDOW_CURSOR_OPEN_HAND);
    {
        KelMutexLocker lock(&w.queueLock);
        // The drag is added to the centred place: -160 + 10 = -150 and -120 - 5 = -125.
        EXPECT_EQ(w.geometry.scrollX, -150);
        EXPECT_EQ(w.geometry.scrollY, -125);
    }
    // The same picture again keeps the dragged place.
    ASSERT_TRUE(KelWindowRenderImage(&w, nullptr));
    ASSERT_TRUE(KelWindowGetDisplayRect(&w, &rect));
    EXPECT_EQ(KelRectangleGetLeft(&rect), -150);
    EXPECT_EQ(KelRectangleGetTop(&rect), -125);

    // Without drag mode the window's own cursor shows.
    KelWindowSetDragMode(&w, false);
    KelWindowSetCursor(&w, KEL_WINDOW_CURSOR_CROSSHAIR);
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE, 50, 60, 0);
    xcb_flush(c_);
    // Button 0 shows that the drag has ended. The cursor is read only after this move has been
    // delivered.
    ASSERT_TRUE(events.WaitFor("7 b0 50,60 w0"));
    EXPECT_EQ(KelWindowX11ShownCursor_(&w), KEL_WINDOW_CURSOR_CROSSHAIR);
    KelVideoFrameDestruct(&f);
    KelWindowDestruct(&w);
}

// Where a window lies on the screen (through a manager's frame too).
std::vector<int> OnScreen(xcb_connection_t *c, xcb_window_t root, xcb_window_t window) {
    // Asks where the window's own corner (0, 0) lies in root coordinates, which includes the
    // offset of a frame.
    xcb_translate_coordinates_reply_t *t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    // The size comes from here and only the place is replaced. If the translation fails, the place
    // relative to the parent remains.
    std::vector<int> v = Geometry(c, window);
    if (t && v.size() == 4) {
        v[0] = t->dst_x;
        v[1] = t->dst_y;
    }
    free(t);
    return v;
}

// Two monitors: the count and rectangles RandR gives, a full-screen window
// made on each monitor's rectangle in full-screen mode, stating the state
// and its place for a window manager to read, none for a third monitor.
TEST_F(WindowX11Views, FullScreenWindowsLieOnTheirMonitors) {
    // Asked before and after the change, so the count must be fresh and not one remembered from
    // the first call.
    EXPECT_EQ(KelWindowGetNumMonitors_(), 1);  // the screen's one output
    ASSERT_TRUE(TwoMonitors());
    EXPECT_EQ(KelWindowGetNumMonitors_(), 2);
    const struct {
        KelInt monitor;
        bool exists;
        // Left, top, right and bottom edge: the second monitor goes from 960 to 1920 and is 960
        // wide. Index 2 is one past the last and -1 lies before the first, and both give false.
        std::vector<int> rect;
    } rows[] = {{0, true, {0, 0, 960, 1080}}, {1, true, {960, 0, 1920, 1080}}, {2, false, {}}, {-1, false, {}}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.monitor);
        KelRectangle r;
        ASSERT_EQ(KelWindowGetMonitorRect_(row.monitor, &r), row.exists);
        if (row.exists) {
            EXPECT_EQ((std::vector<int>{r.minX, r.minY, r.maxX, r.maxY}), row.rect);
        }
    }
    const xcb_atom_t state = Atom(c_, "_NET_WM_STATE");
    const xcb_atom_t fullScreen = Atom(c_, "_NET_WM_STATE_FULLSCREEN");
    Events events[2];
    KelWindow w[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(KelWindowConstructFullScreen_(&w[i], i, "Talvo", &Record, &events[i], alloc_), nullptr);
        // Offset and size this time, so the second window is 960 wide at x = 960.
        EXPECT_EQ(Geometry(c_, w[i].xWindow), (std::vector<int>{960 * i, 0, 960, 1080}));
        // The state travels on the library's connection, unordered with the test's.
        EXPECT_TRUE(Eventually([&] {
            return AtomList(c_, w[i].xWindow, state) == std::vector<xcb_atom_t>{fullScreen};
        }));
        EXPECT_EQ(KelWindowGetResizing(&w[i]), KEL_WINDOW_RESIZING_FULL_SCREEN);
        const std::vector<KelUint32> hints = Hints(c_, w[i].xWindow);
        ASSERT_FALSE(hints.empty());
        // Flags 1 and 4 say that the place was chosen by the user and by the program. With them a
        // window manager is expected to keep the window on its monitor and not to place it itself.
        EXPECT_EQ(hints[0] & 5u, 5u);  // user and program position
        KelWindowShow(&w[i]);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Eventually([&] { return Viewable(c_, w[i].xWindow); })) << i;
    }
    KelWindow third;
    EXPECT_EQ(KelWindowConstructFullScreen_(&third, 2, "Talvo", nullptr, nullptr, alloc_), nullptr);
    // Leaving full screen clears the state.
    KelWindowHide(&w[1]);
    KelWindowSetResizing(&w[1], KEL_WINDOW_RESIZING_FREE);
    EXPECT_TRUE(Eventually([&] { return AtomList(c_, w[1].xWindow, state).empty(); }));
    KelWindowDestruct(&w[0]);
    KelWindowDestruct(&w[1]);
}

// The test plays a window manager that supports full screen on chosen
// monitors: the window asks for its monitor on all four edges once mapped.
TEST_F(WindowX11Views, AFullScreenWindowAsksForItsMonitorWhereTheManagerSupportsIt) {
    ASSERT_TRUE(TwoMonitors());
    const xcb_atom_t monitors = Atom(c_, "_NET_WM_FULLSCREEN_MONITORS");
    const xcb_atom_t supported[2] = {Atom(c_, "_NET_WM_STATE_FULLSCREEN"), monitors};
    // This list on the root is how a window manager declares what it supports. It is in place
    // before the window is made, so the window finds it whenever it looks.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, Atom(c_, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 2,
                        supported);
    const KelUint32 redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Holding the redirect brings both the map request and the messages sent to the root to this
    // connection.
    ASSERT_EQ(xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &redirect)),
              nullptr);
    KelWindow w;
    ASSERT_NE(KelWindowConstructFullScreen_(&w, 1, "Talvo", nullptr, nullptr, alloc_), nullptr);
    KelWindowShow(&w);
    xcb_generic_event_t *e = NextEvent(c_, XCB_MAP_REQUEST);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(reinterpret_cast<xcb_map_request_event_t *>(e)->window, w.xWindow);
    free(e);
    // The test does not map the window itself; the message still has to follow the request.
    e = NextEvent(c_, XCB_CLIENT_MESSAGE);
    ASSERT_NE(e, nullptr);
    const auto *m = reinterpret_cast<xcb_client_message_event_t *>(e);
    EXPECT_EQ(m->window, w.xWindow);
    EXPECT_EQ(m->type, monitors);
    // The first four words are the monitors for the top, bottom, left and right edge, here the
    // window's own monitor 1 for each. The fifth is the source, where 1 means a normal
    // application.
    EXPECT_EQ((std::vector<KelUint32>(m->data.data32, m->data.data32 + 5)), (std::vector<KelUint32>{1, 1, 1, 1, 1}));
    free(e);
    KelWindowDestruct(&w);
}

// Under openbox (which full-screens a window on the monitor it lies on):
// one full-screen window on each of two monitors, each covering its own.
TEST_F(WindowX11Views, FullScreenWindowsOnTwoMonitorsUnderOpenbox) {
    // Set up before openbox starts, so that it knows both monitors from the beginning.
    ASSERT_TRUE(TwoMonitors());
    keltest::Peer wm;
    const std::string home = StartOpenbox(&wm);
    if (home.empty()) {
        GTEST_SKIP() << "openbox missing: apt-get install openbox";
    }
    const xcb_atom_t state = Atom(c_, "_NET_WM_STATE");
    const xcb_atom_t fullScreen = Atom(c_, "_NET_WM_STATE_FULLSCREEN");
    KelWindow w[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(KelWindowConstructFullScreen_(&w[i], i, "Talvo", nullptr, nullptr, alloc_), nullptr);
        // The second window is made only after the first has been taken over by the manager.
        ASSERT_TRUE(ShowManaged(&w[i]));
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Eventually([&] {
            // Screen coordinates are needed here, since openbox puts the window in a frame and its
            // place there would not tell the monitors apart.
            return OnScreen(c_, root_, w[i].xWindow) == std::vector<int>{960 * i, 0, 960, 1080};
        }));
        const std::vector<xcb_atom_t> states = AtomList(c_, w[i].xWindow, state);
        // Searched and not compared as a whole, because the manager may list states of its own
        // next to full screen.
        EXPECT_NE(std::find(states.begin(), states.end(), fullScreen), states.end());
    }
    KelWindowDestruct(&w[0]);
    KelWindowDestruct(&w[1]);
    // The same order as before: windows, then the manager, then its directory.
    wm.Interrupt();
    wm.Stop();
    std::filesystem::remove_all(home);
}

}  // namespace
