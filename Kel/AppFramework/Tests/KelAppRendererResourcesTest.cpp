#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppRendererResources.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"

namespace {

constexpr KelInt64 kSecond = 1000000000;

// The renderer as the resource state sees it: a participant attached, a
// layout of dynamic windows, and what went to the router and the application.
struct Renderer {
    bool attached = true;
    bool selfView = false;
    std::vector<KelAppRendererWindowSize> windows;
    std::vector<KelUint32> selectedSizes;
    std::vector<std::vector<KelShowParameters>> shows;
    std::vector<KelUint32> updates;
    std::vector<KelUint32> maxBandwidths;
    struct Info {
        KelUint32 kind, limit, reason;
        bool operator==(const Info &) const = default;
    };
    std::vector<Info> infos;
    std::vector<KelAppCpuUsageImpactInfo> impacts;
    std::function<void(KelUint32)> onSelectedSize;  // runs after the size is recorded

    KelAppRendererResourceHooks Hooks() {
        KelAppRendererResourceHooks h{};
        h.user = this;
        h.attached = [](void *u) -> KelBool { return static_cast<Renderer *>(u)->attached; };
        h.setMaxReceiveBandwidth = [](void *u, KelUint32 b) { static_cast<Renderer *>(u)->maxBandwidths.push_back(b); };
        h.sendSelectedListSize = [](void *u, KelUint32 n) {
            auto *r = static_cast<Renderer *>(u);
            r->selectedSizes.push_back(n);
            if (r->onSelectedSize) {
                r->onSelectedSize(n);
            }
        };
        h.sendShow = [](void *u, const KelShowParameters *e, KelUint32 n) {
            static_cast<Renderer *>(u)->shows.emplace_back(e, e + n);
        };
        h.update = [](void *u, KelUint32 mask) { static_cast<Renderer *>(u)->updates.push_back(mask); };
        h.selfViewInLayout = [](void *u) -> KelBool { return static_cast<Renderer *>(u)->selfView; };
        h.windowsInUse = [](void *u) { return static_cast<KelUint32>(static_cast<Renderer *>(u)->windows.size()); };
        h.allocateWindows = [](void *u, KelAppRendererWindowSize *out, KelUint32 capacity) {
            const auto &w = static_cast<Renderer *>(u)->windows;
            const KelUint32 n = std::min(capacity, static_cast<KelUint32>(w.size()));
            std::copy(w.begin(), w.begin() + n, out);
            return n;
        };
        h.renderInfo = [](void *u, KelUint32 kind, const KelAppRendererParticipantLimitParams *p) {
            static_cast<Renderer *>(u)->infos.push_back({kind, p->limit, p->reason});
        };
        h.cpuUsageChange = [](void *u, const KelAppCpuUsageImpactInfo *info) -> KelUint32 {
            static_cast<Renderer *>(u)->impacts.push_back(*info);
            return info->action;
        };
        return h;
    }
};

std::vector<KelAppRendererWindowSize> Equal(KelUint32 n, KelUint32 w, KelUint32 h) {
    return std::vector<KelAppRendererWindowSize>(n, KelAppRendererWindowSize{w, h, 0});
}

class KelAppRendererResourcesTest : public ::testing::Test {
  protected:
    KelAppRendererResourcesTest() : log_("info@KelAppFramework") {}
    ~KelAppRendererResourcesTest() override {
        if (constructed_) {
            KelAppRendererResourcesDestruct(&res_);
        }
    }
    void Make(KelUint32 cpuPixelRate, KelUint32 maxParticipants = 16, KelUint32 processors = 2) {
        if (constructed_) {
            KelAppRendererResourcesDestruct(&res_);
        }
        renderer_ = Renderer{};
        const KelAppRendererResourceHooks hooks = renderer_.Hooks();
        ASSERT_NE(KelAppRendererResourcesConstruct(&res_, maxParticipants, cpuPixelRate, processors, 5000, &hooks),
                  nullptr);
        constructed_ = true;
    }
    keltest::LogCapture log_;
    Renderer renderer_;
    KelAppRendererResources res_;
    bool constructed_ = false;
};

TEST_F(KelAppRendererResourcesTest, CpuBudgetGivesTheViewableStreams) {
    Make(20000000);
    // ceil(20,000,000 / 2,764,800) = 8 conservative streams beat the user's
    // 955; ceil(20,000,000 / 3,456,000) = 6 actual ones are viewable.
    EXPECT_EQ(res_.decodeLimit, 20000000u);
    EXPECT_EQ(res_.viewableStreams, 6u);
    EXPECT_EQ(res_.participantLimit, 6u);
    const std::vector<Renderer::Info> first = {{1, 6, 1}, {0, 6, 1}};
    EXPECT_EQ(renderer_.infos, first);
    EXPECT_EQ(log_.Count("Decoding capacity is limited by CPU to 2.89 360p@30 = 1.28 540p@30 = 0.72 720p@30 = 0.32 "
                         "1080p@30 (20000000 pix/sec). New viewable decode streams count = 6 and previous = 4294967295 "),
              1u);

    struct Case {
        KelUint32 cpuRate;
        KelUint32 viewable, participantLimit, reason;
        const char *line;
    };
    const Case cases[] = {
        // 2 actual and 2 conservative, fewer than the 6 before: conservative.
        {5000000, 2, 2, 1,
         "Setting the number of viewable participants to 2 using conservative calculation. Actual = 2, "
         "Conservative = 2, & old = 6"},
        // From 2 up to 3: the conservative count, at most 4.
        {8000000, 3, 3, 1, "Increasing number of viewable participants to 3 based conservative calculation. Actual = 3"},
        // 4 actual (more than 3) against 5 conservative: actual.
        {12000000, 4, 4, 1, nullptr},
        // Three 720p@30 streams' worth: 24 viewable, the 16 participants the limit.
        {3 * 27648000, 24, 16, 0, "CPU based maximum video decoding is limited to 3.00 720p@30 (82944000 pix/sec)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cpuRate);
        renderer_.infos.clear();
        KelAppRendererResourcesSetDecodeRate_(&res_, c.cpuRate);
        EXPECT_EQ(res_.viewableStreams, c.viewable);
        EXPECT_EQ(res_.participantLimit, c.participantLimit);
        ASSERT_EQ(renderer_.infos.size(), 2u);
        EXPECT_EQ(renderer_.infos[1], (Renderer::Info{0, c.participantLimit, c.reason}));
        if (c.line != nullptr) {
            EXPECT_EQ(log_.Count(c.line), 1u);
        }
        // A changed viewable count asks the router for the new selection and updates the layout.
        EXPECT_EQ(renderer_.selectedSizes.back(), c.participantLimit);
        EXPECT_EQ(renderer_.updates.back(), kelAppRendererUpdateResources);
    }
    // The same rate again changes nothing.
    renderer_.infos.clear();
    KelAppRendererResourcesUpdateDecodeLimitsAndApply(&res_, true, false);
    EXPECT_TRUE(renderer_.infos.empty());
    EXPECT_EQ(log_.Count("No change in max video decode limit = 82944000 pix/sec. (CPU limit)"), 1u);
}

TEST_F(KelAppRendererResourcesTest, StreamCostFollowsTheEncoderAndShares) {
    Make(1000000000);
    struct Case {
        KelUint32 encode;
        bool limited, screen, app;
        KelUint32 perStream;
    };
    const Case cases[] = {
        {62208000, false, false, false, 13824000}, {27648000, false, false, false, 6912000},
        {6912000, false, false, false, 3456000},   {0, false, false, false, 2764800},
        {62208000, true, false, false, 3456000},   {27648000, false, true, false, 8985600},
        {27648000, false, true, true, 9884160},
    };
    for (const Case &c : cases) {
        KelAppRendererResourcesRecalculateCpuPixelRatePerStream(&res_, c.encode, c.limited, c.screen, c.app);
        EXPECT_EQ(res_.cpuPixelRatePerStream, c.perStream) << c.encode << c.limited << c.screen << c.app;
    }
}

TEST_F(KelAppRendererResourcesTest, ReceiveBandwidthAveragingAndItsBudget) {
    constexpr KelUint32 kMissing = kelAppMissingBandwidth;
    struct Reading {
        KelUint32 available;
        KelUint32 average;
        KelUint32 viewable;  // with a CPU budget of 500,000,000 (145 streams)
    };
    const std::vector<std::vector<Reading>> runs = {
        {
            {2000000, 2000000, 16},  // first reading below the unknown average: taken
            // A missing measurement counts as unknown: a quarter of the way up.
            // Taken as 4,294,967,295 in 32 bits, 3 × 2,000,000 + a wraps to
            // 5,999,999 and the average would fall to 1,499,999.
            {kMissing, 26500000, 145},
            {kMissing, 44875000, 145},
            {500000, 33781250, 145},
        },
        {
            {100000000, 100000000, 145},  // first reading not below: kept
            // Stays unknown; in 32 bits (a + 300,000,000) / 4 gives 74,999,999.
            {kMissing, 100000000, 145},
            {500000, 5000000, 39},  // from unknown: 10 × a below 100,000,000
            {20000000, 8750000, 67},
        },
        {
            {100000000, 100000000, 145},
            {20000000, 80000000, 145},  // 10 × a is not below: (a + 300,000,000) / 4
        },
    };
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(r);
        Make(500000000);
        ASSERT_EQ(res_.viewableStreams, 145u);
        KelInt64 now = kSecond;
        for (const Reading &reading : runs[r]) {
            SCOPED_TRACE(reading.available);
            now += kSecond + 1;
            KelAppRendererResourcesAverageReceiveBandwidth(&res_, now, reading.available);
            EXPECT_EQ(res_.averageRecvBandwidth, reading.average);
            KelAppRendererResourcesOnReceiveBandwidthChange(&res_, false);
            EXPECT_EQ(res_.viewableStreams, reading.viewable);
            // A reading within the second is not taken.
            KelAppRendererResourcesAverageReceiveBandwidth(&res_, now + kSecond / 2, 1);
            EXPECT_EQ(res_.averageRecvBandwidth, reading.average);
        }
    }
}

TEST_F(KelAppRendererResourcesTest, ShowParametersShareTheBudgets) {
    struct Entry {
        KelUint32 w, h, fps, pixelRate, bits;
    };
    struct Case {
        const char *name;
        std::vector<KelAppRendererWindowSize> windows;
        bool safeMode, defaultPixelRate;
        std::vector<Entry> entries;
        const char *warning;
    };
    const Case cases[] = {
        {"equal", Equal(2, 640, 360), false, false,
         {{640, 360, 30, 10000000, 50000000}, {640, 360, 30, 10000000, 50000000}}, nullptr},
        // The large window's area is 4 times the others': 4 shares of 6.
        {"unequal",
         {{1280, 720, 0}, {640, 360, 1}, {640, 360, 1}},
         false,
         false,
         {{1280, 720, 30, 13333333, 66666668}, {640, 360, 30, 3333333, 16666666}, {640, 360, 30, 3333333, 16666666}},
         nullptr},
        {"zero size", {{0, 360, 0}}, false, false, {{240, 135, 30, 20000000, 100000000}},
         "Invalid window size at index = 0, H = 360, W = 0"},
        {"safe mode", Equal(1, 640, 360), true, false, {{320, 180, 30, 20000000, 100000000}}, nullptr},
        {"default pixel rate", Equal(1, 640, 360), false, true, {{640, 360, 30, 0xFFFFFFFFu, 100000000}}, nullptr},
        // Half of one pixel is none: the whole request stays home.
        {"invalid", Equal(2, 1, 1), true, false, {{0, 0, 30, 10000000, 50000000}, {0, 0, 30, 10000000, 50000000}},
         "Invalid show param found. Show will not be sent to router."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Make(20000000);
        renderer_.windows = c.windows;
        res_.safeMode = c.safeMode;
        res_.useDefaultPixelRate = c.defaultPixelRate;
        log_.Clear();
        const bool sent = KelAppRendererResourcesUpdateShow(&res_, true);
        EXPECT_EQ(sent, c.warning == nullptr || c.entries[0].w != 0);
        EXPECT_EQ(renderer_.shows.size(), sent ? 1u : 0u);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const KelShowParameters &e = res_.show[i];
            EXPECT_EQ(e.windowWidth, c.entries[i].w) << i;
            EXPECT_EQ(e.windowHeight, c.entries[i].h) << i;
            EXPECT_EQ(e.frameRate, c.entries[i].fps) << i;
            EXPECT_EQ(e.pixelRate, c.entries[i].pixelRate) << i;
            EXPECT_EQ(e.bandwidth, c.entries[i].bits) << i;
            EXPECT_EQ(e.preference, 15 - i);
            EXPECT_EQ(e.flags, 0x1fu);
        }
        if (c.warning != nullptr) {
            EXPECT_EQ(log_.Count(c.warning), 1u);
        }
        EXPECT_EQ(res_.unequalDynamicWindows, std::string(c.name) == "unequal");
    }
}

TEST_F(KelAppRendererResourcesTest, SmallChangesAreNotSent) {
    Make(20000000);
    renderer_.windows = Equal(2, 640, 360);
    ASSERT_TRUE(KelAppRendererResourcesUpdateShow(&res_, true));
    struct Step {
        const char *name;
        KelUint32 cpuRate;     // 0: unchanged
        KelUint32 available;   // a bandwidth reading first, 0: none
        bool sent;
        KelUint32 pixelRate, bits;  // of entry 0 afterwards
    };
    const Step steps[] = {
        {"nothing changed", 0, 0, false, 10000000, 50000000},
        {"5 % more pixels", 21000000, 0, false, 10000000, 50000000},  // put back to what was sent
        {"20 % more pixels", 24000000, 0, true, 12000000, 50000000},
        // The first reading sets the average and the baseline; the bits follow it.
        {"first reading", 0, 60000000, true, 12000000, 30000000},
        // 45,250,000 is more than 50,000 from the baseline: sent with the new bits.
        {"bandwidth moved", 0, 1000000, true, 12000000, 22625000},
        // 45,237,500 is 12,500 away, and the bits move by less than 10 %.
        {"bandwidth barely moved", 0, 45200000, false, 12000000, 22625000},
    };
    KelInt64 now = 10 * kSecond;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        renderer_.shows.clear();
        if (s.cpuRate != 0) {
            KelAppRendererResourcesSetDecodeRate_(&res_, s.cpuRate);
        }
        if (s.available != 0) {
            now += 2 * kSecond;
            KelAppRendererResourcesAverageReceiveBandwidth(&res_, now, s.available);
        }
        EXPECT_EQ(KelAppRendererResourcesUpdateShow(&res_, false), s.sent);
        EXPECT_EQ(renderer_.shows.size(), s.sent ? 1u : 0u);
        EXPECT_EQ(res_.show[0].pixelRate, s.pixelRate);
        EXPECT_EQ(res_.show[0].bandwidth, s.bits);
    }
    // A changed temporal preference is sent even without other change, with its flag.
    renderer_.shows.clear();
    KelAppRendererResourcesSetTemporalSpatialPreference(&res_, 1);
    EXPECT_TRUE(KelAppRendererResourcesUpdateShow(&res_, false));
    ASSERT_EQ(renderer_.shows.size(), 1u);
    EXPECT_EQ(renderer_.shows[0][0].flags & 0x200u, 0x200u);
    EXPECT_FALSE(KelAppRendererResourcesUpdateShow(&res_, false));
}

TEST_F(KelAppRendererResourcesTest, SelectedListSize) {
    struct Case {
        const char *name;
        KelUint32 maxParticipants, cpuRate;
        KelUint32 pinned;
        bool selfView, docked;
        KelUint32 cpuState, cpuLevel, toFour, toOne;
        KelUint32 n;
    };
    const Case cases[] = {
        {"CPU limit", 16, 20000000, 0, false, false, 1, 1, 0, 0, 6},
        {"pinned, self view, share", 16, 20000000, 2, true, true, 1, 1, 0, 0, 2},
        {"no room left", 16, 20000000, 6, true, false, 1, 1, 0, 0, 1},
        {"two participants", 2, 1000000000, 0, true, true, 1, 1, 0, 0, 1},
        {"none", 0, 1000000000, 0, false, false, 1, 1, 0, 0, 0},
        {"both stream cuts", 16, 1000000000, 0, false, false, 2, 9, 4, 2, 10},
        {"toward 4 only", 16, 1000000000, 0, false, false, 2, 7, 4, 2, 12},
        {"normal state cuts nothing", 16, 1000000000, 0, false, false, 1, 9, 4, 2, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.cpuRate, c.maxParticipants);
        renderer_.selfView = c.selfView;
        res_.pinnedCount = c.pinned;
        res_.dockedShareCount = c.docked ? 1 : 0;
        res_.cpu.state = c.cpuState;
        res_.cpu.level = c.cpuLevel;
        res_.cpu.cuts[kelAppCpuCutDecodeStreamsTo4] = c.toFour;
        res_.cpu.cuts[kelAppCpuCutDecodeStreamsTo1] = c.toOne;
        renderer_.selectedSizes.clear();
        EXPECT_EQ(KelAppRendererResourcesSetSelectedParticipantListSize(&res_), c.n);
        ASSERT_EQ(renderer_.selectedSizes.size(), 1u);
        EXPECT_EQ(renderer_.selectedSizes[0], c.n);
    }
    EXPECT_EQ(log_.Count("Setting dynamic selection to 1 due to low number of selected participants and have "
                         "self-view = 1 or docked share = 1"),
              1u);
    // Nothing goes to the router without a participant.
    renderer_.attached = false;
    renderer_.selectedSizes.clear();
    KelAppRendererResourcesRefreshDecodeStreams(&res_);
    EXPECT_TRUE(renderer_.selectedSizes.empty());
}

// The router delivers its reports holding a lock of its own, and those
// reports take the resource lock: the size goes out with the resource lock
// left, once its last holder releases it, one sender at a time, the latest
// size last.
TEST_F(KelAppRendererResourcesTest, TheSelectedListSizeIsSentWithTheLockLeft) {
    Make(20000000);  // 6 streams
    const auto lockFreeElsewhere = [this] {
        bool free = false;
        std::thread([&] {
            free = pthread_mutex_trylock(&res_.lock.mutex) == 0;
            if (free) {
                pthread_mutex_unlock(&res_.lock.mutex);
            }
        }).join();
        return free;
    };
    // A size asked inside the send (the router's report asking again) goes
    // after it, not inside it.
    int inside = 0;
    std::vector<bool> lockFree;
    renderer_.onSelectedSize = [&](KelUint32) {
        lockFree.push_back(lockFreeElsewhere());
        EXPECT_EQ(++inside, 1);
        if (renderer_.selectedSizes.size() == 1) {
            renderer_.selfView = true;
            KelAppRendererResourcesSetSelectedParticipantListSize(&res_);
        }
        --inside;
    };
    EXPECT_EQ(KelAppRendererResourcesSetSelectedParticipantListSize(&res_), 6u);
    EXPECT_EQ(renderer_.selectedSizes, (std::vector<KelUint32>{6, 5}));
    EXPECT_EQ(lockFree, (std::vector<bool>{true, true}));

    // A holder of the lock asking for sizes sends the last when it leaves.
    renderer_.onSelectedSize = nullptr;
    renderer_.selectedSizes.clear();
    {
        KelAppRendererResourcesLocker locker(&res_);
        KelAppRendererResourcesSetSelectedParticipantListSize(&res_);
        renderer_.selfView = false;
        KelAppRendererResourcesSetSelectedParticipantListSize(&res_);
        EXPECT_TRUE(renderer_.selectedSizes.empty());
    }
    EXPECT_EQ(renderer_.selectedSizes, std::vector<KelUint32>{6});

    // While one thread sends, another's size waits for it and goes next; a
    // detach waits until the sending is over.
    renderer_.selectedSizes.clear();
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    renderer_.onSelectedSize = [&](KelUint32) {
        if (first) {
            first = false;
            entered.set_value();
            released.wait();
        }
    };
    std::thread sender([this] { KelAppRendererResourcesSetSelectedParticipantListSize(&res_); });
    entered.get_future().wait();
    renderer_.selfView = true;  // read by the sender only after its send
    {
        KelAppRendererResourcesLocker locker(&res_);
        KelAppRendererResourcesSetSelectedParticipantListSize(&res_);
    }
    EXPECT_EQ(renderer_.selectedSizes, std::vector<KelUint32>{6});  // the sender's alone
    std::thread detacher([this] {
        KelAppRendererResourcesLocker locker(&res_);
        KelAppRendererResourcesWaitForSend_(&res_);
        EXPECT_FALSE(res_.listSizeSending);
    });
    ASSERT_TRUE(keltest::WaitFor([this] {
        KelAppRendererResourcesLocker locker(&res_);
        return KelConditionGetNumWaiting(&res_.sent) == 1;
    }));
    release.set_value();
    sender.join();
    detacher.join();
    EXPECT_EQ(renderer_.selectedSizes, (std::vector<KelUint32>{6, 5}));
}

TEST_F(KelAppRendererResourcesTest, ResourceChecksRunTheCpuLadder) {
    Make(1000000000);
    renderer_.windows = Equal(10, 640, 360);
    KelAppRendererResourcesOnConnected(&res_, 0);
    struct Check {
        KelInt64 at;  // seconds
        KelUint32 usage;
        bool ran;
        KelUint32 level;
        KelUint32 fps15Windows;  // of the show sent by this check (0: none sent)
    };
    const Check checks[] = {
        {5, 96, false, 1, 0},  // not more than 5 s after connecting
        {6, 96, true, 1, 0},   // proving
        {7, 96, false, 1, 0},
        {12, 96, true, 2, 0},  // acts: the show is computed, stored, not sent unforced the first time
        {18, 96, true, 3, 8},  // 96 % cuts 8 windows to 15 fps
        {24, 96, true, 3, 10},
    };
    for (const Check &c : checks) {
        SCOPED_TRACE(c.at);
        renderer_.shows.clear();
        KelAppRendererResourcesSetResourceManagerCurrentCpuUsage(&res_, c.usage);
        EXPECT_EQ(KelAppRendererResourcesCheck(&res_, c.at * kSecond, 64000), c.ran);
        EXPECT_EQ(res_.cpu.level, c.level);
        KelUint32 fps15 = 0;
        if (!renderer_.shows.empty()) {
            for (const KelShowParameters &e : renderer_.shows[0]) {
                fps15 += e.frameRate == 15 ? 1 : 0;
            }
        }
        EXPECT_EQ(fps15, c.fps15Windows);
    }
    EXPECT_EQ(res_.audioRecvBitRate, 64000u);
    ASSERT_FALSE(renderer_.impacts.empty());
    EXPECT_EQ(renderer_.impacts.back().action, kelAppCpuActionDecodeQuality);
    EXPECT_EQ(renderer_.impacts.back().cuts[kelAppCpuCutDecodeFps15], 10u);

    // With CPU monitoring off the ladder stands still.
    KelAppRendererResourcesControlResourceMonitoring(&res_, true, false);
    EXPECT_TRUE(KelAppRendererResourcesCheck(&res_, 30 * kSecond, 64000));
    EXPECT_EQ(res_.cpu.cuts[kelAppCpuCutDecodeFps15], 10u);
    EXPECT_EQ(log_.Count("CPU resource monitoring and control is disabled"), 1u);

    // Leaving restores the budgets and the ladder's state; the cut counts stay.
    KelAppRendererResourcesOnLeft(&res_, true, 2000000);
    EXPECT_EQ(res_.averageRecvBandwidth, kelAppUnknownBandwidth);
    EXPECT_EQ(res_.viewableStreams, 0xFFFFFFFFu);
    EXPECT_EQ(res_.participantLimit, 16u);
    EXPECT_EQ(res_.cpu.state, kelAppCpuStateNormal);
    EXPECT_EQ(res_.cpu.level, 1u);
    EXPECT_EQ(res_.cpu.usage, 0u);
    EXPECT_EQ(res_.cpu.cuts[kelAppCpuCutDecodeFps15], 10u);
}

TEST_F(KelAppRendererResourcesTest, UserBandwidthBecomesTheUserBudget) {
    Make(1000000000);
    KelAppRendererResourcesResetReceiveBandwidth(&res_, 2000000);
    EXPECT_EQ(renderer_.maxBandwidths, std::vector<KelUint32>{2000000});
    EXPECT_EQ(res_.userPixelRate, 20000000u);
    // 20,000,000 at 1,310,000 a stream: 16 viewable.
    EXPECT_EQ(res_.viewableStreams, 16u);
    EXPECT_EQ(log_.Count("User pixel rate is changed in user bandwidth callback to 20000000 from 1000000000"), 1u);
}

}  // namespace
