// Shareable window and desktop lists: the per-window rules on descriptions
// (tables), then the real lists on a private Xvfb: windows made by the test
// under openbox (titles, classes, types, an iconified window, the front to
// back order), the 128 limit and the batches of the extended list with the
// test publishing the client list itself, the desktops from RandR, and the
// empty lists without a display and on Wayland.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Utils/KelUtils.h"
#include "Products/Client/ClientLib/Media/TalvoClientWindowList.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using Record = TalvoClientRequestGetWindowsAndDesktops_;
using Batch = TalvoClientPrivateOutEventWindowsExt_;

// Defaults describe a window the application list accepts: sharing state 1, layer 0, non-zero
// bounds. A case therefore spells out just the fields it bends.
TalvoClientWindowDescription_ Window(KelInt32 id, const char *title, const char *owner, double x = 10, double y = 20,
                                     double w = 300, double h = 200, KelInt32 sharing = 1, KelInt32 layer = 0) {
    return {sharing, layer, id, title, owner, true, x, y, w, h};
}

// The category the lists log under, and a capture of its lines.
using apptest::StartApp;
using apptest::StopApp;
// A base class rather than a local in each test: gtest builds a new fixture per test, so the
// capture is in place before the test body starts and ends with the fixture.
class WithLog {
  protected:
    WithLog() : log_("info@App", &StartApp, &StopApp) {}
    keltest::LogCapture log_;
};

// Out-events raised through a bare logic record, copied.
struct Sink {
    // The bytes must be copied. The extended list is sent through a single batch buffer that is
    // filled again for the next event, so kept pointers would all show the last batch.
    std::vector<std::pair<KelUint32, std::vector<char>>> events;
    // Static, to fit the plain function pointer in outEventCb. The sink itself comes back through
    // self, which is whatever outEventCbData holds, so both fields have to be set together.
    static void Callback(uint32_t event, const void *data, uint32_t length, void *self) {
        const char *p = static_cast<const char *>(data);
        static_cast<Sink *>(self)->events.push_back({event, std::vector<char>(p, p + length)});
    }
    // Does not check i, so a test asserts the number of events before it asks for a batch.
    const Batch *BatchAt(size_t i) const { return reinterpret_cast<const Batch *>(events[i].second.data()); }
};

class WindowRules : public ::testing::Test, protected WithLog {};

// All rows go through one record, so each also checks that rejected windows leave the count alone.
// Ids 10 and 11 mark the bounds rule: four zeros are refused, while a height of 1 at the origin is
// enough to be listed.
TEST_F(WindowRules, ApplicationListFiltersNamesAndCounts) {
    const std::string longTitle(300, 't');
    struct Case {
        TalvoClientWindowDescription_ window;
        bool counted;
        // Null in a counted row stands for a title too long to survive whole; then just the stored
        // length is compared.
        const char *name;  // expected window name when counted
        const char *app;
    } cases[] = {
        {Window(1, "Mail", "Thunderbird"), true, "Mail", "Thunderbird"},
        {Window(2, nullptr, "XTerm"), true, " ", "XTerm"},
        {Window(3, "", "XTerm"), true, " ", "XTerm"},
        {Window(4, " \t\r\n ", "XTerm"), true, " ", "XTerm"},
        {Window(5, "  leading", "XTerm"), true, "  leading", "XTerm"},
        {Window(6, longTitle.c_str(), "XTerm"), true, nullptr, "XTerm"},
        {Window(7, "layer", "XTerm", 1, 1, 5, 5, 1, 3), false, nullptr, nullptr},
        {Window(8, "hidden", "XTerm", 1, 1, 5, 5, 0, 0), false, nullptr, nullptr},
        {Window(9, "ownerless", nullptr), false, nullptr, nullptr},
        {Window(10, "zero", "XTerm", 0, 0, 0, 0), false, nullptr, nullptr},
        {Window(11, "corner", "XTerm", 0, 0, 0, 1), true, "corner", "XTerm"},
    };
    // Value-initialized, so numWindows starts at 0; the function appends at that index and never
    // resets it between calls.
    Record *record = new Record{};
    for (const Case &c : cases) {
        // The count before the call is also the slot a newly taken window lands in.
        const KelUint32 before = record->numWindows;
        WindowListApplyFunction(&c.window, record);
        // Fatal on a mismatch, because the checks below read slot before, which holds this window
        // only if it was counted.
        ASSERT_EQ(record->numWindows, before + (c.counted ? 1 : 0)) << c.window.id;
        if (c.counted) {
            EXPECT_EQ(record->windowIds[before], static_cast<uint32_t>(c.window.id));
            EXPECT_STREQ(record->applicationNames[before], c.app);
            if (c.name != nullptr) {
                EXPECT_STREQ(record->windowNames[before], c.name);
            } else {
                // The 300-character title is cut to 256 characters and still terminated.
                EXPECT_EQ(strlen(record->windowNames[before]), 256u);
            }
        }
    }
    // An uncounted entry's texts are overwritten by the next window taken.
    EXPECT_EQ(record->numWindows, 7u);
    // Ids 1 to 6 fill slots 0 to 5, ids 7 to 10 are refused, and id 11 takes slot 6, so nothing of
    // a refused window may remain there.
    EXPECT_STREQ(record->windowNames[6], "corner");
    delete record;
}

// Fractions are dropped, not rounded down: -99.7 gives -99, not -100. Values outside 32 bits, such
// as 3e10, stop at the nearest limit instead of wrapping.
TEST_F(WindowRules, CoordinatesTruncateTowardZero) {
    struct {
        double in;
        KelInt32 out;
    } cases[] = {{99.7, 99}, {-0.5, 0}, {-99.7, -99}, {0, 0}, {3e10, INT32_MAX}, {-3e10, INT32_MIN}};
    for (const auto &c : cases) {
        EXPECT_EQ(WindowListCoordinate(c.in), c.out) << c.in;
    }
}

// The limit is tested before the filter rules: once 128 windows are held, even a window the filter
// would refuse produces the warning.
TEST_F(WindowRules, FullListWarnsForEveryFurtherWindow) {
    Record *record = new Record{};
    std::vector<TalvoClientWindowDescription_> windows;
    for (int i = 0; i < 130; ++i) {
        windows.push_back(Window(100 + i, "w", "App"));
    }
    windows.push_back(Window(999, "layer", "App", 1, 1, 5, 5, 1, 3));  // unlistable, still warned
    for (const auto &w : windows) {
        WindowListApplyFunction(&w, record);
    }
    EXPECT_EQ(record->numWindows, 128u);
    // Ids start at 100, so the last slot, 127, holds 100 + 127 = 227: the first windows are kept
    // and later ones dropped.
    EXPECT_EQ(record->windowIds[127], 227u);
    // 131 windows were offered and 128 taken, which leaves two shareable ones and the layer 3 one
    // to warn about.
    EXPECT_EQ(log_.Count("List of applications to be shared exceeds the limit = 128"), 3u);
    delete record;
}

// 129 is the smallest count that needs a second batch. Windows the application list would refuse
// (sharing state 0, layer 3, no owner) must all be kept here.
TEST_F(WindowRules, ExtendedListBatchesKeepEveryWindow) {
    std::vector<TalvoClientWindowDescription_> windows;
    for (int i = 0; i < 129; ++i) {
        // Sharing state and layer vary with the index so that a shifted entry shows: index 1 has
        // state 1, index 3 has layer 3. Index 128, alone in the second batch, has neither title
        // nor owner.
        windows.push_back(Window(i + 1, i == 128 ? nullptr : "w", i == 128 ? nullptr : "App", 1, 2, 3, 4,
                                 i % 2, i % 3 == 0 ? 3 : 0));
    }
    // The numbers 1, 2, 3, 4 stay in the description; only the flag says they don't count, so the
    // batch must report a width of 0.
    windows[5].hasBounds = false;
    Sink sink;
    AppLogic_ logic;
    // The callback and its data are all that sending needs from the logic record, so no real
    // client is started.
    logic.outEventCb = &Sink::Callback;
    logic.outEventCbData = &sink;
    // Scratch space handed to the sender, which uses it for both batches.
    auto batch = std::make_unique<Batch>();
    WindowListSendExtBatches(windows.data(), 129, 0xABCD1234u, &logic, batch.get());
    ASSERT_EQ(sink.events.size(), 2u);
    struct {
        KelUint32 index, inBatch;
    } expected[] = {{0, 128}, {1, 1}};
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(sink.events[i].first, TALVO_CLIENT_PRIVATE_OUT_EVENT_WINDOWS_EXT);
        ASSERT_EQ(sink.events[i].second.size(), sizeof(Batch));
        const Batch *b = sink.BatchAt(i);
        EXPECT_EQ(b->echo, 0xABCD1234u);
        EXPECT_EQ(b->numBatches, 2u);
        EXPECT_EQ(b->totalWindows, 129u);
        EXPECT_EQ(b->batchIndex, expected[i].index);
        EXPECT_EQ(b->windowsInBatch, expected[i].inBatch);
    }
    const Batch *first = sink.BatchAt(0);
    EXPECT_EQ(first->sharingStates[1], 1);
    EXPECT_EQ(first->layers[3], 3);
    EXPECT_EQ(first->windowBounds[0].width, 3);
    EXPECT_EQ(first->windowBounds[5].width, 0);
    const Batch *last = sink.BatchAt(1);
    EXPECT_EQ(last->windowIds[0], 129);
    // A missing text stays empty in the extended list, whereas the application list replaces a
    // missing title with a single space.
    EXPECT_STREQ(last->windowNames[0], "");
    EXPECT_STREQ(last->applicationNames[0], "");
    EXPECT_EQ(last->windowIds[1], 0);  // cleared before each batch
    // None: nothing is sent.
    WindowListSendExtBatches(windows.data(), 0, 0, &logic, batch.get());
    // The count is still the two events from the earlier call.
    EXPECT_EQ(sink.events.size(), 2u);
}

// ---- on a private X server ----

// The test's own connection to the private server.
class X {
  public:
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for. On failure root_ stays 0 and Ok() is false; check Ok() before using anything else.
    explicit X(const std::string &display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_) == 0) {
            root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        }
    }
    // Needed for a failed connection too, since xcb still allocated it. Closing also makes the
    // server destroy the windows this connection created, so a test that stops early leaves none
    // behind.
    ~X() { xcb_disconnect(c_); }
    bool Ok() const { return xcb_connection_has_error(c_) == 0; }
    // The 0 (only_if_exists) makes the server create an unknown name, so this works before any
    // other client has used the atom. A failed request gives XCB_ATOM_NONE. Each call waits for a
    // reply.
    xcb_atom_t Atom(const char *name) {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(r);
        return atom;
    }
    // The length comes from the string object, not from a terminator, because WM_CLASS values
    // contain zero bytes between their two parts.
    void SetText(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string &value) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, property, type, 8, static_cast<uint32_t>(value.size()),
                            value.data());
    }
    // A top-level window; class "instance\0Class\0" when given.
    xcb_window_t Make(int x, int y, int w, int h, const char *netName, const char *wmName,
                      const std::string &wmClass, const char *type = nullptr) {
        const xcb_window_t id = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, root_, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (netName != nullptr) {
            SetText(id, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), netName);
        }
        if (wmName != nullptr) {
            SetText(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, wmName);
        }
        if (!wmClass.empty()) {
            SetText(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
        }
        if (type != nullptr) {
            const xcb_atom_t t = Atom(type);
            // The window type is a list of atoms in order of preference; here the list has one
            // entry.
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &t);
        }
        // Openbox keeps the position a program asks for.
        uint32_t hints[18] = {1};  // USPosition
        // Words 1 and 2 are the position fields of the size hints; the flag in word 0 makes them
        // count.
        hints[1] = static_cast<uint32_t>(x), hints[2] = static_cast<uint32_t>(y);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
        // Mapped last, after every property is set, because the window manager reads title, class,
        // type and hints when it handles the map request.
        xcb_map_window(c_, id);
        // Other programs use their own connections, so the window must exist on the server before
        // its id is used through them.
        Sync();
        return id;
    }
    // Every request so far has been carried out.
    void Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    // Reads any list of 32-bit values, atoms as well as windows; the tests also use it for
    // _NET_WM_STATE. The result is empty when the property is missing, has another format or the
    // request fails. At most 4096 entries are read.
    std::vector<xcb_window_t> Windows(xcb_window_t w, const char *property) {
        std::vector<xcb_window_t> out;
        xcb_get_property_reply_t *r =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, Atom(property), XCB_ATOM_ANY, 0, 4096), nullptr);
        if (r != nullptr && r->format == 32) {
            const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(r));
            // The value length is in bytes, so 12 bytes make three entries.
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        free(r);
        return out;
    }
    // The window's place on the root as the server tells it.
    std::pair<int, int> Place(xcb_window_t w) {
        // Translates the window's own corner (0, 0) to root coordinates. Its plain geometry would
        // not do: under openbox the window sits inside a frame, and its x and y are relative to
        // that. A failed request gives (-1, -1).
        xcb_translate_coordinates_reply_t *r =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
        std::pair<int, int> p{r ? r->dst_x : -1, r ? r->dst_y : -1};
        free(r);
        return p;
    }
    // Polls every 20 ms for up to 20 seconds and returns false on timeout. The condition is tested
    // before the first sleep, so one that already holds costs no wait.
    template <typename F>
    static bool Eventually(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    xcb_connection_t *c_ = nullptr;
    xcb_window_t root_ = 0;
};

// One Xvfb with openbox for the suite; DISPLAY names it.
class WindowsUnderOpenbox : public ::testing::Test, protected WithLog {
  protected:
    // Runs once before the suite's tests. Each early return leaves ready_ false, which SetUp turns
    // into a skip rather than a failure.
    static void SetUpTestSuite() {
        xvfb_ = new keltest::Xvfb;
        const std::string openbox = KelTestFindProgram("openbox");
        if (xvfb_->Display().empty() || openbox.empty()) {
            return;
        }
        // mkdtemp replaces the X's in place, so the template must sit in a writable array; its 23
        // characters and terminator fit the 32 bytes.
        strcpy(home_, "/tmp/kel-openbox-XXXXXX");
        if (mkdtemp(home_) == nullptr) {
            return;
        }
        wm_ = new keltest::Peer;
        // Home and the XDG folders point into the temporary folder, so the user's own openbox
        // settings can't change placement or stacking.
        keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment(
            {"DISPLAY=" + xvfb_->Display(), std::string("HOME=") + home_, std::string("XDG_CONFIG_HOME=") + home_,
             std::string("XDG_CACHE_HOME=") + home_, "PATH=/usr/bin:/bin"});
        options.quietStderr = true;
        if (!wm_->Start(openbox, {"--sm-disable"}, options)) {
            return;
        }
        X x(xvfb_->Display());
        // A started process is not yet a working window manager. Openbox sets this root property
        // when it takes over the screen, so the tests wait for it.
        ready_ = x.Ok() && X::Eventually([&] { return !x.Windows(x.root_, "_NET_SUPPORTING_WM_CHECK").empty(); });
    }
    // The window manager is deleted before the server it is connected to. After an early return in
    // the setup the pointers may still be null, which delete accepts.
    static void TearDownTestSuite() {
        delete wm_;
        delete xvfb_;
        wm_ = nullptr;
        xvfb_ = nullptr;
        // Empty when the setup returned before it chose a folder, in which case there is nothing
        // to remove.
        if (home_[0] != '\0') {
            std::string command = std::string("rm -rf '") + home_ + "'";
            EXPECT_EQ(system(command.c_str()), 0);
        }
    }
    void SetUp() override {
        if (!ready_) {
            GTEST_SKIP() << "Xvfb or openbox missing: apt-get install xvfb openbox";
        }
        // Both variables may be inherited from the developer's desktop; a Wayland session would
        // make the lists come back empty.
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_SESSION_TYPE");
        // Repeated for each test because EmptyWithoutDisplayAndOnWayland unsets DISPLAY.
        xvfb_->Use();
    }
    // Waits until openbox lists (and so manages) the window. A map request
    // made while openbox still starts up may be lost: map again until taken.
    bool Managed(X &x, xcb_window_t w) {
        // Reads the property afresh on each call, since openbox updates it in its own time.
        const auto listed = [&] {
            const auto list = x.Windows(x.root_, "_NET_CLIENT_LIST");
            return std::find(list.begin(), list.end(), w) != list.end();
        };
        // Up to 30 attempts, each polling for one second before the window is mapped again.
        for (int attempt = 0; attempt < 30 && !listed(); ++attempt) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!listed() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!listed()) {
                // Mapping a window that is already mapped does nothing, so it is unmapped first to
                // bring about a new map request.
                xcb_unmap_window(x.c_, w);
                xcb_map_window(x.c_, w);
                x.Sync();
            }
        }
        return listed();
    }
    static keltest::Xvfb *xvfb_;
    static keltest::Peer *wm_;
    // Doubles as a flag: an empty string means no folder was set up.
    static char home_[32];
    static bool ready_;
};
keltest::Xvfb *WindowsUnderOpenbox::xvfb_ = nullptr;
keltest::Peer *WindowsUnderOpenbox::wm_ = nullptr;
char WindowsUnderOpenbox::home_[32] = {};
bool WindowsUnderOpenbox::ready_ = false;

// Rows get different positions and sizes, so an entry paired with the wrong window shows in its
// bounds. The same windows are then read through the extended list, which must keep those the
// first list leaves out.
TEST_F(WindowsUnderOpenbox, ListsManagedWindowsFrontToBack) {
    X x(xvfb_->Display());
    ASSERT_TRUE(x.Ok());
    struct Made {
        const char *netName;
        // Stored as type STRING, which is Latin-1, so byte e9 has to come out as the two UTF-8
        // bytes of é.
        const char *wmName;
        // Built with an explicit length because of the inner zero bytes: "editor", "KelEditor" and
        // their terminators make 6 + 1 + 9 + 1 = 17. The second part becomes the application name,
        // or the first when there is no second, as with "blank".
        std::string wmClass;
        const char *type;
        // expected in the application list
        bool listed;
        const char *name;
        const char *app;
        KelInt32 layer;
        xcb_window_t id = 0;
    } made[] = {
        {"Éditeur — notes", nullptr, std::string("editor\0KelEditor\0", 17), nullptr, true, "Éditeur — notes",
         "KelEditor", 0},
        {nullptr, "Caf\xe9", std::string("term\0XTerm\0", 11), nullptr, true, "Café", "XTerm", 0},
        {" \n", nullptr, std::string("blank\0", 6), "_NET_WM_WINDOW_TYPE_DIALOG", true, " ", "blank", 0},
        {nullptr, nullptr, std::string("untitled\0Untitled\0", 18), nullptr, true, " ", "Untitled", 0},
        {"Palette", nullptr, std::string("tools\0Tools\0", 12), "_NET_WM_WINDOW_TYPE_UTILITY", false, nullptr,
         nullptr, 3},
        {"No class", nullptr, std::string(), nullptr, false, nullptr, nullptr, 0},
    };
    int i = 0;
    for (Made &m : made) {
        // Row 2, for example, is asked for at (140, 120) with size 322 x 202.
        m.id = x.Make(40 + 50 * i, 60 + 30 * i, 320 + i, 200 + i, m.netName, m.wmName, m.wmClass, m.type);
        // Waiting here before the next window is made fixes the stacking order that the checks
        // below rely on.
        ASSERT_TRUE(Managed(x, m.id)) << i;
        ++i;
    }
    // One more, iconified: hidden and unmapped, so not shareable.
    const xcb_window_t iconified = x.Make(500, 500, 100, 100, "Iconified", nullptr, std::string("ic\0Ic\0", 6));
    ASSERT_TRUE(Managed(x, iconified));
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = iconified;
    message.type = x.Atom("WM_CHANGE_STATE");
    message.data.data32[0] = 3;  // IconicState
    // ICCCM has a client ask for iconification by sending this message to the root window with
    // these two masks; the window manager, which holds the redirect, receives it.
    xcb_send_event(x.c_, 0, x.root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    x.Sync();
    const xcb_atom_t hidden = x.Atom("_NET_WM_STATE_HIDDEN");
    // Sync covers the server only; openbox handles the message later, so its effect on the window
    // state has to be waited for.
    ASSERT_TRUE(X::Eventually([&] {
        const auto states = x.Windows(iconified, "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), hidden) != states.end();
    }));

    auto record = std::make_unique<Record>();
    // Filled with a non-zero pattern so that a count, bound or text terminator the function fails
    // to write shows up in the comparisons.
    memset(record.get(), 0x55, sizeof *record);
    record->numDesktops = 7;
    ASSERT_TRUE(TalvoClientWindowListGetApplicationWindows(record.get()));
    EXPECT_EQ(record->numDesktops, 7u);  // the desktop half is not touched
    // Openbox stacks each new window on top: front to back is the reverse.
    std::vector<const Made *> expected;
    // Rows 3, 2, 1, 0 are expected in that order; the utility window and the one without a class
    // drop out.
    for (int k = static_cast<int>(std::size(made)) - 1; k >= 0; --k) {
        if (made[k].listed) {
            expected.push_back(&made[k]);
        }
    }
    ASSERT_EQ(record->numWindows, expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        const Made &m = *expected[k];
        EXPECT_EQ(record->windowIds[k], m.id) << k;
        EXPECT_STREQ(record->windowNames[k], m.name) << k;
        EXPECT_STREQ(record->applicationNames[k], m.app) << k;
        // The server is asked for the real place, because window decorations can move the contents
        // away from the requested position.
        const auto place = x.Place(m.id);
        EXPECT_EQ(record->windowBounds[k].x, place.first) << k;
        EXPECT_EQ(record->windowBounds[k].y, place.second) << k;
        // expected points into made, so the difference is the row number, the same i that was
        // added to the size when the window was made.
        EXPECT_EQ(record->windowBounds[k].width, 320 + (&m - made)) << k;
        EXPECT_EQ(record->windowBounds[k].height, 200 + (&m - made)) << k;
    }

    // The extended list keeps every window, with its state and layer.
    Sink sink;
    AppLogic_ logic;
    logic.outEventCb = &Sink::Callback;
    logic.outEventCbData = &sink;
    const KelUint32 echo = 77;
    // The caller's four bytes come back as echo, so a reply can be matched with its request.
    TalvoClientWindowListGetApplicationWindowsExt(&echo, sizeof echo, &logic);
    ASSERT_EQ(sink.events.size(), 1u);
    const Batch *b = sink.BatchAt(0);
    EXPECT_EQ(b->echo, 77u);
    ASSERT_EQ(b->totalWindows, std::size(made) + 1);
    // Made last, so it is frontmost. Being iconified only changes its sharing state to 0; it keeps
    // its place in the extended list.
    EXPECT_EQ(b->windowIds[0], static_cast<KelInt32>(iconified));
    EXPECT_EQ(b->sharingStates[0], 0);
    EXPECT_STREQ(b->windowNames[0], "Iconified");
    for (KelUint32 k = 1; k < b->windowsInBatch; ++k) {
        // Slot 0 is the iconified window, so with six rows slot 1 is row 5 and slot 6 is row 0.
        const Made &m = made[std::size(made) - k];
        EXPECT_EQ(b->windowIds[k], static_cast<KelInt32>(m.id)) << k;
        EXPECT_EQ(b->sharingStates[k], 1) << k;
        EXPECT_EQ(b->layers[k], m.layer) << k;
        // The palette has no expected name in its row because the application list refuses it, yet
        // its class still gives "Tools" here.
        EXPECT_STREQ(b->applicationNames[k], m.wmClass.empty() ? "" : m.app ? m.app : "Tools") << k;
    }
    EXPECT_STREQ(b->windowNames[std::size(made) - 3], "");  // the untitled window: empty, not " "
    // The server is shared by the whole suite, so the windows are removed rather than left for the
    // next test.
    for (const Made &m : made) {
        xcb_destroy_window(x.c_, m.id);
    }
    xcb_destroy_window(x.c_, iconified);
    x.Sync();
}

// The mirror of the window test: the record starts filled with a pattern, and filling the desktop
// half must leave numWindows at 3.
TEST_F(WindowsUnderOpenbox, DesktopsFromTheScreenList) {
    auto record = std::make_unique<Record>();
    memset(record.get(), 0x55, sizeof *record);
    record->numWindows = 3;
    ASSERT_TRUE(TalvoClientWindowListGetSystemDesktops(record.get()));
    EXPECT_EQ(record->numWindows, 3u);
    ASSERT_EQ(record->numDesktops, 1u);
    EXPECT_STREQ(record->desktopNames[0], "Display 1 (1920x1080)");
    // The same text serves as both name and id.
    EXPECT_STREQ(record->desktopIds[0], "Display 1 (1920x1080)");
    const TalvoClientBounds_ &bounds = record->desktopBounds[0];
    EXPECT_EQ(std::vector<int>({bounds.x, bounds.y, bounds.width, bounds.height}),
              std::vector<int>({0, 0, 1920, 1080}));
}

// Without a display, and on Wayland, both lists are empty and succeed.
TEST_F(WindowsUnderOpenbox, EmptyWithoutDisplayAndOnWayland) {
    // A null display means DISPLAY is unset. Any other value only says that it is set: the real
    // server's name is used, not the text in the row.
    struct {
        const char *display;
        const char *session;
        const char *info;
    } cases[] = {
        {nullptr, nullptr, "No X display: the window list is empty"},
        {":0", "wayland", "Wayland session: the window list is empty (no listing without the user)"},
    };
    for (const auto &c : cases) {
        if (c.display != nullptr) {
            setenv("DISPLAY", xvfb_->Display().c_str(), 1);  // a live X server, which must not be asked
            setenv("XDG_SESSION_TYPE", c.session, 1);
        } else {
            unsetenv("DISPLAY");
        }
        log_.Clear();
        auto record = std::make_unique<Record>();
        // Starts at 9 so that the zero has to be written by the functions, not merely left in
        // place.
        record->numWindows = 9;
        record->numDesktops = 9;
        EXPECT_TRUE(TalvoClientWindowListGetApplicationWindows(record.get()));
        EXPECT_TRUE(TalvoClientWindowListGetSystemDesktops(record.get()));
        EXPECT_EQ(record->numWindows, 0u);
        EXPECT_EQ(record->numDesktops, 0u);
        Sink sink;
        AppLogic_ logic;
        logic.outEventCb = &Sink::Callback;
        logic.outEventCbData = &sink;
        TalvoClientWindowListGetApplicationWindowsExt(nullptr, 0, &logic);
        EXPECT_TRUE(sink.events.empty());
        EXPECT_EQ(log_.Count(c.info), 2u) << c.info;  // one per window list asked
        // The third line comes from the desktop list, which reports its empty result in words of
        // its own.
        EXPECT_EQ(log_.Messages("INFO").size(), 3u);
        // Removed again so that the setting doesn't reach later tests; DISPLAY is put back by the
        // next SetUp.
        unsetenv("XDG_SESSION_TYPE");
    }
}

// Without a window manager the test publishes the client list itself: the
// 128 limit and the batches of 300 windows.
TEST(WindowsOnBareServer, LimitAndBatches) {
    // A server of its own, without openbox: no one else writes the client list, so the test
    // decides exactly which windows are listed.
    keltest::Xvfb xvfb;
    if (xvfb.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
    }
    // This test has no fixture to inherit the capture from, so a local type derives from WithLog
    // and opens up its protected member.
    struct Logged : WithLog {
        keltest::LogCapture &Log() { return log_; }
    } logged;
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    xvfb.Use();
    X x(xvfb.Display());
    ASSERT_TRUE(x.Ok());
    std::vector<xcb_window_t> windows;
    // Title and width both carry the index, so an entry can be traced back to its window: number
    // 128 is "w128" and 138 wide.
    for (int i = 0; i < 300; ++i) {
        windows.push_back(x.Make(i, i, 10 + i, 10, ("w" + std::to_string(i)).c_str(), nullptr,
                                 std::string("app\0App\0", 8)));
    }
    // Replaces the list with the first count windows, whether or not they still exist. The Sync
    // puts it in place before the lists read it over another connection.
    const auto publish = [&](size_t count) {
        xcb_change_property(x.c_, XCB_PROP_MODE_REPLACE, x.root_, x.Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                            static_cast<uint32_t>(count), windows.data());
        x.Sync();
    };
    // One more than the limit, hence exactly one warning below.
    publish(129);
    auto record = std::make_unique<Record>();
    ASSERT_TRUE(TalvoClientWindowListGetApplicationWindows(record.get()));
    ASSERT_EQ(record->numWindows, 128u);
    EXPECT_EQ(record->windowIds[0], windows[0]);  // no stacking list: the client list's order
    EXPECT_STREQ(record->windowNames[127], "w127");
    EXPECT_EQ(logged.Log().Count("List of applications to be shared exceeds the limit = 128"), 1u);

    // 300 windows split into 128 + 128 + 44.
    publish(300);
    Sink sink;
    AppLogic_ logic;
    logic.outEventCb = &Sink::Callback;
    logic.outEventCbData = &sink;
    // Without request data the echo is 0.
    TalvoClientWindowListGetApplicationWindowsExt(nullptr, 0, &logic);
    ASSERT_EQ(sink.events.size(), 3u);
    const KelUint32 inBatch[] = {128, 128, 44};
    for (KelUint32 i = 0; i < 3; ++i) {
        const Batch *b = sink.BatchAt(i);
        EXPECT_EQ(b->echo, 0u);
        EXPECT_EQ(b->numBatches, 3u);
        EXPECT_EQ(b->batchIndex, i);
        EXPECT_EQ(b->totalWindows, 300u);
        EXPECT_EQ(b->windowsInBatch, inBatch[i]);
        // Batch i starts at window 128 * i: batch 2 starts at window 256, which is 266 wide.
        EXPECT_EQ(b->windowIds[0], static_cast<KelInt32>(windows[128 * i]));
        EXPECT_EQ(b->windowBounds[0].width, static_cast<KelInt32>(10 + 128 * i));
    }
    // A window destroyed after it was listed is left out.
    xcb_destroy_window(x.c_, windows[1]);
    // The published list still names the destroyed window 1, so only windows 0 and 2 can be
    // described. The record still holds 128 from before, so the count must also start afresh.
    publish(3);
    ASSERT_TRUE(TalvoClientWindowListGetApplicationWindows(record.get()));
    EXPECT_EQ(record->numWindows, 2u);
}

}  // namespace
