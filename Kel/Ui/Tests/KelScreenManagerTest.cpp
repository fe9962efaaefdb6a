// The screen list: EDID names from stored blocks, the naming rules, and
// the RandR back end against a private Xvfb (work-area properties set with
// xprop, the frame buffer resized with xrandr).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelEdid.h"
#include "Kel/Ui/KelScreenManager.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// A base EDID block: header, manufacturer "DEL", product 0x4083, and the
// given product-name descriptor text (none when empty).
std::vector<KelUint8> Edid(const std::string &name, KelUint8 tag = 0xFC) {
    // Unset bytes stay zero, including byte 127, where EDID keeps its checksum.
    std::vector<KelUint8> b(128, 0);
    const KelUint8 header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, b.begin());
    // Each letter takes five bits, with A as 1: D, E and L are 4, 5 and 12, so 4 * 1024 + 5 * 32 +
    // 12 = 4268 = 0x10AC. The vendor is stored high byte first (0x10, 0xAC), the product after it
    // low byte first (0x83, 0x40).
    const KelUint16 vendor = static_cast<KelUint16>(('D' - 'A' + 1) << 10 | ('E' - 'A' + 1) << 5 | ('L' - 'A' + 1));
    b[8] = static_cast<KelUint8>(vendor >> 8);
    b[9] = static_cast<KelUint8>(vendor);
    b[10] = 0x83;
    b[11] = 0x40;
    // The first descriptor is a timing; the name sits in the third.
    b[54] = 0x01;
    if (!name.empty()) {
        // Descriptors are 18 bytes each from byte 54, so the third starts at 90. Its leading zero
        // bytes set it apart from a timing; byte 3 is the tag and bytes 5 to 17 hold the text.
        KelUint8 *d = &b[90];
        d[3] = tag;
        std::fill(d + 5, d + 18, ' ');
        for (size_t i = 0; i < name.size() && i < 13; ++i) d[5 + i] = static_cast<KelUint8>(name[i]);
        // Shorter text ends in a line feed with the space padding behind it: "DELL U2415" puts
        // 0x0A at d[15]. Thirteen characters fill the field, and a line feed would then land past
        // the descriptor.
        if (name.size() < 13) d[5 + name.size()] = 0x0A;
    }
    return b;
}

TEST(Edid, ReadsVendorProductAndName) {
    struct Case {
        const char *what;
        std::vector<KelUint8> block;
        // Length told to the parser, which may differ from the size of the block: the 127 case
        // still passes 128 good bytes, so only the length can make it fail.
        size_t length;
        bool ok;
        const char *name;
    } cases[] = {
        {"named", Edid("DELL U2415"), 128, true, "DELL U2415"},
        {"thirteen characters, no line feed", Edid("ABCDEFGHIJKLM"), 128, true, "ABCDEFGHIJKLM"},
        {"no name descriptor", Edid(""), 128, true, ""},
        {"serial descriptor is not a name", Edid("12345", 0xFF), 128, true, ""},
        {"short of the base block", Edid("DELL U2415"), 127, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KelEdidInfo info;
        ASSERT_EQ(KelEdidParse(c.block.data(), c.length, &info), c.ok);
        if (!c.ok) continue;
        EXPECT_STREQ(info.vendorText, "DEL");
        EXPECT_EQ(info.product, 0x4083);
        EXPECT_STREQ(info.name, c.name);
    }
    // A block that parses but for one wrong header byte.
    std::vector<KelUint8> bad = Edid("X");
    bad[1] = 0;
    KelEdidInfo info;
    EXPECT_FALSE(KelEdidParse(bad.data(), bad.size(), &info));
}

// A product text wins over the numbers. Without one, vendor 0x756E6B6E and model 1815 each count
// as not known: 4268 with 1815 gives only the vendor, 0x756E6B6E with 7 only the model, and both
// together "Unknown".
TEST(ScreenName, FollowsWhatTheMonitorTells) {
    struct Case {
        const char *product;
        bool builtIn;
        KelUint32 vendor, model;
        const char *name;
    } cases[] = {
        {"DELL U2415", false, 4268, 16515, "DELL U2415"},
        {"Panel", true, 1, 2, "Built-in Panel"},
        {"", false, 0x756E6B6E, 1815, "Unknown"},
        {"", false, 0xFFFFFFFF, 0xFFFFFFFF, "Unknown"},
        {"", false, 4268, 1815, "Vendor 4268"},
        {"", false, 0x756E6B6E, 7, "Model 7"},
        {"", false, 4268, 7, "Vendor 4268 model 7"},
    };
    for (const Case &c : cases) {
        KelString name;
        KelStringConstructDefault(&name, KelMallocAllocatorGetDefault());
        KelScreenNameFromMonitor(&name, c.product, c.builtIn, c.vendor, c.model);
        EXPECT_STREQ(KelStringGetCStr(&name), c.name);
        KelStringDestruct(&name);
    }
}

// Log shared by the callbacks and the test; the mutex guards all the fields. Events are only
// appended, while the last* fields hold just the latest change.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    KelUint32 lastBits = 0;
    KelRectangle lastWork{}, lastBounds{};

    void Add(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
        changed.notify_all();
    }
    // Waits until n events have been logged in total since the start, not n new ones. The
    // predicate is checked before sleeping, so events that came earlier count; after 10 seconds
    // without enough of them the result is false.
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
    }
    // What the event thread recorded, read under the lock.
    struct Copy {
        std::vector<std::string> events;
        KelUint32 lastBits;
        KelRectangle lastWork, lastBounds;
    };
    Copy Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return {events, lastBits, lastWork, lastBounds};
    }
};

void Added(KelScreenManager *m, KelScreen *s, void *) {
    static_cast<Seen *>(KelScreenManagerGetData(m))->Add("+" + std::string(KelStringGetCStr(&s->id)));
}
void Removed(KelScreenManager *m, KelScreen *s, void *) {
    static_cast<Seen *>(KelScreenManagerGetData(m))->Add("-" + std::string(KelStringGetCStr(&s->id)));
}
void Changed(KelScreenManager *m, KelScreen *s, KelUint32 bits, void *) {
    auto *seen = static_cast<Seen *>(KelScreenManagerGetData(m));
    {
        // This lock must end before Add, which takes the same non-recursive mutex. The values are
        // stored before "changed" is logged, so a test woken by the event count finds them already
        // up to date.
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->lastBits = bits;
        seen->lastWork = s->workArea;
        seen->lastBounds = s->bounds;
    }
    seen->Add("changed");
}
void ScreenEvent(KelScreen *, KelUint32 event, void *userData) {
    static_cast<Seen *>(userData)->Add("event " + std::to_string(event));
}

// The maximum edges are exclusive: a 1920 x 1080 screen at the origin runs from 0, 0 to 1920,
// 1080.
void ExpectRect(const KelRectangle &r, KelInt32 x0, KelInt32 y0, KelInt32 x1, KelInt32 y1) {
    EXPECT_EQ(r.minX, x0);
    EXPECT_EQ(r.minY, y0);
    EXPECT_EQ(r.maxX, x1);
    EXPECT_EQ(r.maxY, y1);
}

TEST(ScreenManagerX11, ReadsTheMonitorAndFollowsItsChanges) {
    keltest::Xvfb x;
    if (x.Display().empty()) {
        GTEST_SKIP() << "Xvfb missing: apt-get install xvfb x11-xserver-utils x11-utils";
    }
    x.Use();
    ASSERT_TRUE(KelUtilsInitialize());
    ASSERT_TRUE(KelOsInitialize());
    ASSERT_TRUE(KelScreenManagerInitialize());
    Seen seen;
    KelScreenManager m;
    // The callbacks get &seen back through KelScreenManagerGetData, so seen has to outlive the
    // manager's callbacks. They are registered before the start because the screen already present
    // is reported during it, as the check without a wait below relies on.
    ASSERT_NE(KelScreenManagerConstruct(&m, &seen, KelMallocAllocatorGetDefault()), nullptr);
    KelScreenManagerRegisterScreenAddedCallback(&m, Added);
    KelScreenManagerRegisterScreenRemovedCallback(&m, Removed);
    KelScreenManagerRegisterScreenChangedCallback(&m, Changed);
    ASSERT_TRUE(KelScreenManagerStart(&m));
    ASSERT_EQ(KelScreenManagerGetNumberOfScreens(&m), 1u);
    KelScreen *s = KelVectorAt(&m.screens, 0);
    const std::string id = KelStringGetCStr(&s->id);
    EXPECT_EQ(seen.Take().events, (std::vector<std::string>{"+" + id}));
    EXPECT_GT(std::stoul(id), 0u);  // the output's XID
    ExpectRect(s->bounds, 0, 0, 1920, 1080);
    ExpectRect(s->workArea, 0, 0, 1920, 1080);
    EXPECT_EQ(s->horizontalPixelDensity, 96u);
    EXPECT_EQ(s->verticalPixelDensity, 96u);
    EXPECT_EQ(s->rotation, 0u);
    // No EDID on Xvfb: the monitor's RandR name.
    EXPECT_STREQ(KelStringGetCStr(&s->name), "screen");
    // From here each change logs two entries, the screen's own event and then "changed". With the
    // one "+" entry already there, the waits below count 3, 5 and 7.
    KelScreenRegisterEventCallback(s, ScreenEvent, &seen);
    KelString key;
    KelStringConstructCStr(&key, id.c_str(), KelMallocAllocatorGetDefault());
    // The lookup by id must give the very screen held in the list, not a copy.
    EXPECT_EQ(KelScreenManagerFindScreen(&m, &key), s);
    KelStringDestruct(&key);

    // A panel at the top: the window manager's work area, cut to the monitor.
    ASSERT_EQ(x.Run("xprop", {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0,30,1920,1100"}), 0);
    ASSERT_TRUE(seen.WaitFor(3));  // the changed callback after the screen's own event
    Seen::Copy now = seen.Take();
    EXPECT_EQ(now.lastBits, static_cast<KelUint32>(KEL_SCREEN_EVENT_WORK_AREA));
    ExpectRect(now.lastWork, 0, 30, 1920, 1080);
    EXPECT_EQ(now.events[1], "event 8");

    // GTK's per-monitor work areas come first.
    ASSERT_EQ(x.Run("xprop", {"-root", "-f", "_GTK_WORKAREAS_D0", "32c", "-set", "_GTK_WORKAREAS_D0",
                              "100,0,1000,1080"}),
              0);
    ASSERT_TRUE(seen.WaitFor(5));
    ExpectRect(seen.Take().lastWork, 100, 0, 1100, 1080);

    // A smaller frame buffer (when the server takes it) changes the size.
    if (x.Run("xrandr", {"--fb", "1280x720"}) == 0) {
        ASSERT_TRUE(seen.WaitFor(7));
        now = seen.Take();
        // Tested as a mask, since other bits may be set along with the size.
        EXPECT_NE(now.lastBits & KEL_SCREEN_EVENT_SIZE, 0u);
        ExpectRect(now.lastBounds, 0, 0, 1280, 720);
    }
    // The log holds a different number of entries depending on whether the resize ran, so only
    // what the stop adds is compared: the removed callback first, then the screen's own event.
    const size_t before = seen.Take().events.size();
    KelScreenManagerStop(&m);
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(std::vector<std::string>(seen.events.begin() + static_cast<long>(before), seen.events.end()),
                  (std::vector<std::string>{"-" + id, "event 1"}));
    }
    // With the callback cleared, destruction cannot log through Removed. The modules are then shut
    // down in the reverse of their starting order.
    KelScreenManagerRegisterScreenRemovedCallback(&m, nullptr);
    KelScreenManagerDestruct(&m);
    KelScreenManagerUninitialize();
    KelOsUninitialize();
    KelUtilsUninitialize();
}

}  // namespace
