/*
 * Runs the shaper on a test clock and a timer manager, and checks when and in which order packets
 * are sent, dropped or refused. Feed hands the shaper a packet, RunUntil fires the timers that are
 * due, and the shaper answers through Send and Drop, which append to the lists the tests read. A
 * test that uses the fixture's own shaper calls Build before it feeds anything, then sets a
 * bandwidth where the pacing matters. Nothing waits in real time, because time moves only when a
 * test or RunUntil moves the clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/RateShaper/KelRateShaper.h"
#include "Kel/RateShaper/Tests/KelRateShaperTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

using keltest::kMs;
using keltest::kSec;
using keltest::kT0;

// KelTime counts nanoseconds in these tests, so 1000 of them make one microsecond.
constexpr KelTime kUs = 1000;

// One call of Send or Drop. The id is the packet pointer turned back into the number that was fed,
// and the priority of a drop is a filler 0 because the drop callback is not given one.
struct Event {
    uintptr_t id;
    KelTime time;
    KelUint32 priority;
};

// A shaper on a one-slot timer manager driven by the test clock. Packets are
// numbers; the callbacks record what was sent and dropped, and when.
struct ShaperFixture : ::testing::Test {
    // Declared first, so the test clock is in force before SetUp builds the timer manager and is
    // released only after all other members are gone.
    keltest::TestClock clock;
    KelTestAllocator alloc;
    KelTimerManager manager;
    KelRateShaper shaper;
    std::vector<Event> sent;
    std::vector<Event> dropped;
    // While set, Send answers false and records nothing, which plays a transport that does not
    // take the packet.
    bool refuse = false;
    // Tells TearDown whether the shaper member was constructed. Tests that only use shapers of
    // their own leave it false.
    bool built = false;

    void SetUp() override {
        ASSERT_TRUE(KelRateShaperInitialize());
        ASSERT_TRUE(KelTimerManagerConstruct(&manager, 16, 1, alloc.Get()));
    }
    // The fixture passes itself as the user pointer, which is how the static callbacks find their
    // lists. A failed ASSERT_TRUE leaves only this helper and not the calling test, so built is
    // set after it and stays false on failure.
    void Build(const KelRateShaperConfig &config) {
        ASSERT_TRUE(KelRateShaperConstruct(&shaper, &config, &manager, this, Send, Drop, alloc.Get()));
        built = true;
    }
    // Teardown goes in the reverse order of construction: the shaper runs on the manager's timers,
    // so it has to go before the manager, and the module is closed last.
    void TearDown() override {
        if (built) {
            KelRateShaperDestruct(&shaper);
        }
        KelTimerManagerDestruct(&manager);
        KelRateShaperUninitialize();
    }
    static KelBool Send(void *user, void *packet, KelUint32 priority, KelUint32) {
        auto *f = static_cast<ShaperFixture *>(user);
        if (f->refuse) {
            return false;
        }
        f->sent.push_back({reinterpret_cast<uintptr_t>(packet), KelTimeGetCurrentMonotonicTime(), priority});
        return true;
    }
    static void Drop(void *user, void *packet) {
        auto *f = static_cast<ShaperFixture *>(user);
        f->dropped.push_back({reinterpret_cast<uintptr_t>(packet), KelTimeGetCurrentMonotonicTime(), 0});
    }
    // The id serves as packet pointer, as sequence number (cut to 16 bits) and, when ts is 0, as
    // timestamp. Packets fed with the default ts therefore each form a frame of their own, and a
    // timestamp of 0 can't be asked for.
    KelBool Feed(uintptr_t id, KelUint32 len, KelUint32 prio = KEL_RATE_SHAPER_NORM, KelUint32 cat = 0,
                 KelUint32 ts = 0, KelUint32 src = 1) {
        return KelRateShaperFeedPacket(&shaper, reinterpret_cast<void *>(id), len, ts ? ts : static_cast<KelUint32>(id),
                                       static_cast<KelUint16>(id), prio, cat, src);
    }
    // Runs every timer due up to the given time, moving the clock to each.
    KelTime RunUntil(KelTime until) {
        for (;;) {
            // Executing before the clock is moved lets timers that are already due run at the
            // present time, so RunUntil(kT0) serves a packet fed at kT0.
            const KelTime next = KelTimerManagerExecute(&manager, 0);
            // Both ways out leave the clock at until, even if no timer was left, so a following
            // Feed happens at a known time. The caller gets the next deadline, or
            // KEL_TIME_INFINITE when no timer is set. Pass a time no earlier than the present one,
            // or the clock would go back.
            if (next == KEL_TIME_INFINITE || next > until) {
                KelTimeSetTestClock_(true, until);
                return next;
            }
            // Stepping to each deadline in turn gives the callbacks the exact time at which their
            // timer was due. The maximum keeps the clock from going back when a deadline already
            // lies in the past.
            KelTimeSetTestClock_(true, std::max(next, clock.Now()));
        }
    }
};

TEST_F(ShaperFixture, PacesAtTheAvailableBandwidth) {
    Build(KelRateShaperConfigVideo());
    KelRateShaperSetAvailBandwidth(&shaper, 1000000);
    ASSERT_TRUE(Feed(1, 1250));
    ASSERT_TRUE(Feed(2, 1250));
    const KelTime next = RunUntil(kT0);
    ASSERT_EQ(1u, sent.size()) << "the first packet into an idle shaper goes at once";
    EXPECT_EQ(kT0, sent[0].time);
    EXPECT_EQ(kT0 + 10 * kMs - 50 * kUs, next) << "1,250 bytes at 1 Mbit/s take 10 ms; the timer is set 50 us early";
    // The limit of 20 ms leaves room beyond the deadline, so the time checked below is the one the
    // shaper chose and not the end of the run.
    RunUntil(kT0 + 20 * kMs);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(kT0 + 10 * kMs - 50 * kUs, sent[1].time);
}

// At 1 ms per packet the second and third are due 1 and 2 ms after the first, but the timer is
// expected 5 ms out. That run finds both overdue and sends them together, so the rate is kept on
// average though not between single packets.
TEST_F(ShaperFixture, TheTimerIsNeverSetCloserThanItsResolution) {
    Build(KelRateShaperConfigVideo());
    KelRateShaperSetAvailBandwidth(&shaper, 10000000);
    for (uintptr_t i = 1; i <= 3; ++i) {
        Feed(i, 1250);  // 1 ms each at 10 Mbit/s
    }
    const KelTime next = RunUntil(kT0);
    EXPECT_EQ(1u, sent.size());
    EXPECT_EQ(kT0 + 5 * kMs, next);
    RunUntil(kT0 + 5 * kMs);
    EXPECT_EQ(3u, sent.size()) << "a late run sends everything whose time has passed";
}

// All four packets are queued before the first timer run, so the order shows the choice between
// queues: HIGH 3, then NORM 2 and 4 as they were fed, then LOW 1. If Feed sent packets itself, 1
// would come first.
TEST_F(ShaperFixture, HigherPriorityGoesFirst) {
    Build(KelRateShaperConfigVideo());
    Feed(1, 100, KEL_RATE_SHAPER_LOW);
    Feed(2, 100, KEL_RATE_SHAPER_NORM);
    Feed(3, 100, KEL_RATE_SHAPER_HIGH);
    Feed(4, 100, KEL_RATE_SHAPER_NORM);
    RunUntil(kT0 + kSec);
    std::vector<uintptr_t> order;
    for (const Event &e : sent) {
        order.push_back(e.id);
    }
    EXPECT_EQ((std::vector<uintptr_t>{3, 2, 4, 1}), order);
}

TEST_F(ShaperFixture, WatchModeRechecksEvery10MsUntilTheBandwidthCovers) {
    keltest::LogCapture log("debug@KelRateShaperWatch", KelRateShaperInitialize, KelRateShaperUninitialize);
    Build(KelRateShaperConfigVideo());
    KelRateShaperSetAvailBandwidth(&shaper, 100000);
    Feed(1, 1875);  // 150 ms at 100 kbit/s
    Feed(2, 1875);
    // The first packet leaves at once and the second would be due 150 ms later. The timer is set
    // for only 10 ms, less the 50 us lead, so that a change of bandwidth is noticed early.
    EXPECT_EQ(kT0 + 10 * kMs - 50 * kUs, RunUntil(kT0));
    EXPECT_TRUE(shaper.watch);
    EXPECT_TRUE(keltest::Logged(log, "WATCH ON  : sleep 150.00, avBw 100"));
    // The check at 9.95 ms finds the packet still waiting and sets the next one 10 ms on, at 19.95
    // ms. The 50 us lead is not taken off a second time.
    EXPECT_EQ(kT0 + 20 * kMs - 50 * kUs, RunUntil(kT0 + 15 * kMs)) << "still waiting: the next check 10 ms on";
    EXPECT_TRUE(keltest::Logged(log, "WATCH CONT"));
    // At 10 Mbit/s the 1,875 bytes need 1.5 ms, which have long passed at 15 ms. The packet still
    // leaves at 19.95 ms, as setting the bandwidth does not send or move the timer.
    KelRateShaperSetAvailBandwidth(&shaper, 10000000);
    RunUntil(kT0 + 20 * kMs);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(kT0 + 20 * kMs - 50 * kUs, sent[1].time) << "the raised bandwidth lets it go at the next check";
    EXPECT_FALSE(shaper.watch);
}

TEST_F(ShaperFixture, ZeroBandwidthRetriesEvery10Ms) {
    Build(KelRateShaperConfigVideo());
    KelRateShaperSetAvailBandwidth(&shaper, 0);
    Feed(1, 100);
    // With no bandwidth even the first packet into an idle shaper has to wait, unlike in the
    // pacing test.
    EXPECT_EQ(kT0 + 10 * kMs - 50 * kUs, RunUntil(kT0));
    EXPECT_TRUE(sent.empty());
    // No finite delay can be given while nothing drains the queue, so the largest 32-bit value
    // stands for it.
    EXPECT_EQ(0xFFFFFFFFu, KelRateShaperGetDelay(&shaper, KEL_RATE_SHAPER_NORM, KEL_RATE_SHAPER_PDELAY,
                                                 KEL_RATE_SHAPER_STAT_CURRENT, clock.Now()));
    // The retry timer set earlier falls at 9.95 ms, so running to 10 ms is enough to see the
    // packet go.
    KelRateShaperSetAvailBandwidth(&shaper, 1000000);
    RunUntil(kT0 + 10 * kMs);
    EXPECT_EQ(1u, sent.size());
}

TEST_F(ShaperFixture, AnIdleShaperRestartsItsTimerOnTheNextFeed) {
    keltest::LogCapture log("debug@KelRateShaperTimer", KelRateShaperInitialize, KelRateShaperUninitialize);
    Build(KelRateShaperConfigVideo());
    Feed(1, 100);
    // An empty queue leaves no timer behind, which is why the manager reports no deadline at all.
    EXPECT_EQ(KEL_TIME_INFINITE, RunUntil(kT0 + kSec));
    EXPECT_TRUE(keltest::Logged(log, "Timer not reset: no more packets to send"));
    EXPECT_FALSE(shaper.running);
    // The clock now stands at kT0 + 1 s. This feed has to set the timer again by itself, or the
    // packet would stay queued for good; the send time below shows that it goes without delay.
    Feed(2, 100);
    RunUntil(kT0 + kSec);
    EXPECT_EQ(2u, sent.size());
    EXPECT_EQ(kT0 + kSec, sent[1].time);
}

// Categories 2 to 7 each hold a share in percent of the threshold that is set, rounded down: 333 %
// of 60 is 199.8 and gives 199, 133 % gives 79, and category 7 at 100 % gets the 60 itself.
TEST_F(ShaperFixture, DelayThresholdsRescaleByTheConfiguredShares) {
    const struct {
        KelRateShaperConfig config;
        // Both arrays start at category 2, hence the cat - 2 in the checks.
        KelUint32 percentages[6];
        KelUint32 at60[6];
    } cases[] = {
        {KelRateShaperConfigVideo(), {333, 250, 200, 167, 133, 100}, {199, 150, 120, 100, 79, 60}},
        {KelRateShaperConfigData(), {313, 250, 225, 200, 150, 100}, {187, 150, 135, 120, 90, 60}},
    };
    for (const auto &c : cases) {
        // Each case has its own shaper on the shared manager, so it must be destructed here,
        // before TearDown takes the manager away.
        KelRateShaper s;
        ASSERT_TRUE(KelRateShaperConstruct(&s, &c.config, &manager, this, Send, Drop, alloc.Get()));
        KelRateShaperSetDelayThreshold(&s, 60);
        for (KelUint32 cat = 2; cat < 8; ++cat) {
            SCOPED_TRACE(cat);
            EXPECT_EQ(c.percentages[cat - 2], s.percentages[cat]);
            EXPECT_EQ(c.at60[cat - 2], KelRateShaperGetDelayThreshold(&s, cat));
        }
        // Category 0 has no share; its threshold reads as the largest value, which no delay
        // exceeds.
        EXPECT_EQ(0xFFFFFFFFu, KelRateShaperGetDelayThreshold(&s, 0));
        KelRateShaperDestruct(&s);
    }
}

TEST_F(ShaperFixture, RefusesWhatItCannotQueue) {
    keltest::LogCapture log("error@KelRateShaper", KelRateShaperInitialize, KelRateShaperUninitialize);
    KelRateShaperConfig config = KelRateShaperConfigVideo();
    // The capacity counts packets per priority: two LOW packets fill their ring, yet two HIGH ones
    // still fit afterwards.
    config.capacity = 2;
    Build(config);
    // Without bandwidth nothing leaves, so the rings stay as full as the feeds made them.
    KelRateShaperSetAvailBandwidth(&shaper, 0);
    // Valid categories run from 0 to 7, so 8 is the first one refused.
    EXPECT_FALSE(Feed(1, 100, KEL_RATE_SHAPER_NORM, 8));
    EXPECT_TRUE(keltest::Logged(log, "Invalid drop category 8"));
    EXPECT_TRUE(Feed(2, 100, KEL_RATE_SHAPER_LOW));
    EXPECT_TRUE(Feed(3, 100, KEL_RATE_SHAPER_LOW));
    EXPECT_FALSE(Feed(4, 100, KEL_RATE_SHAPER_LOW)) << "a full LOW ring";
    EXPECT_TRUE(Feed(5, 100, KEL_RATE_SHAPER_HIGH, 0));
    EXPECT_TRUE(Feed(6, 100, KEL_RATE_SHAPER_HIGH, 0));
    EXPECT_FALSE(Feed(7, 100, KEL_RATE_SHAPER_HIGH, 0)) << "overflow";
    KelRateShaperStop(&shaper);
    EXPECT_FALSE(Feed(8, 100)) << "stopped";
    RunUntil(kT0 + 20 * kMs);
    // The four are packets 2, 3, 5 and 6. The refused packets 1, 4, 7 and 8 never reach the drop
    // callback, so a caller whose feed returns false still has the packet on its hands.
    EXPECT_EQ(4u, dropped.size()) << "the next run flushes a stopped shaper";
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(0u, KelRateShaperGetFullness(&shaper, KEL_RATE_SHAPER_LOW, nullptr, nullptr, nullptr));

    KelRateShaper inactive;
    KelRateShaperConfig none = KelRateShaperConfigVideo();
    // A capacity of 0 is no construction error: the shaper comes up inactive, refuses each feed
    // and reports empty queues. It still needs its destruct call.
    none.capacity = 0;
    ASSERT_EQ(&inactive, KelRateShaperConstruct(&inactive, &none, &manager, this, Send, Drop, alloc.Get()));
    EXPECT_FALSE(KelRateShaperFeedPacket(&inactive, nullptr, 100, 1, 1, 1, 0, 1));
    EXPECT_EQ(0u, KelRateShaperGetPacketCnt(&inactive, KEL_RATE_SHAPER_NORM));
    KelRateShaperDestruct(&inactive);
}

// Lets the first allocation fail, then the second, and so on until construction succeeds, so each
// allocation point gets its turn without the test knowing how many there are.
TEST_F(ShaperFixture, ConstructionFailuresUnwind) {
    const KelRateShaperConfig config = KelRateShaperConfigVideo();
    for (size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        alloc.FailNth(n);
        KelRateShaper s;
        if (KelRateShaperConstruct(&s, &config, &manager, this, Send, Drop, alloc.Get())) {
            // Ends the failure mode, as the pending n-th failure was not reached and could
            // otherwise hit a later allocation.
            alloc.FailNone();
            KelRateShaperDestruct(&s);
            break;
        }
        // Stops the loop if construction should fail for a reason other than the chosen
        // allocation.
        ASSERT_LT(n, 50u);
    }
}

// NORM offered at four times the bandwidth: the delay grows past the
// category thresholds and the drop level falls one category at a time,
// highest category first, until the p-delay passes its maximum and the queue
// is thinned of every category from 2 on; categories 0 and 1 are never
// dropped.
TEST_F(ShaperFixture, DelayDropsTheHighestCategoriesFirst) {
    Build(KelRateShaperConfigVideo());
    KelRateShaperSetAvailBandwidth(&shaper, 100000);
    std::map<uintptr_t, KelUint32> category;
    uintptr_t id = 0;
    // 500 bytes every 10 ms are 400 kbit/s against a link of 100 kbit/s. Each packet needs 40 ms,
    // so the queue gains about three packets for each one that leaves.
    for (KelTime t = kT0; t < kT0 + 4 * kSec; t += 10 * kMs) {
        // Timers due before t run first, so the packet meets the queue as it stands at t.
        RunUntil(t);
        ++id;
        category[id] = static_cast<KelUint32>(id % 8);
        Feed(id, 500, KEL_RATE_SHAPER_NORM, category[id], static_cast<KelUint32>(id));
    }
    RunUntil(kT0 + 4 * kSec);
    std::map<KelUint32, KelTime> firstDrop;
    for (const Event &e : dropped) {
        const KelUint32 c = category[e.id];
        // The drops are listed in time order, so the first entry seen for a category is its
        // earliest.
        if (!firstDrop.count(c)) {
            firstDrop[c] = e.time;
        }
    }
    EXPECT_EQ(0u, firstDrop.count(0));
    EXPECT_EQ(0u, firstDrop.count(1));
    ASSERT_TRUE(firstDrop.count(7));
    ASSERT_TRUE(firstDrop.count(6));
    EXPECT_LT(firstDrop[7], firstDrop[6]);
    ASSERT_TRUE(firstDrop.count(5));
    EXPECT_LT(firstDrop[6], firstDrop[5]);
    // Packet 7 is the first of category 7 and has six packets of 40 ms ahead of it: 6 x 40 ms =
    // 240 ms, less six timer leads of 50 us, gives 239.7 ms.
    EXPECT_EQ(kT0 + 239700 * kUs, firstDrop[7]) << "the first release of category 7 with a NORM a-delay above 60 ms";
    // The level is the lowest category being dropped: 8 would mean none, and 2 is the floor
    // because categories 0 and 1 are exempt.
    EXPECT_LT(shaper.dropLevel, 8u);
    EXPECT_GE(shaper.dropLevel, 2u);
    KelUint32 delay = 0, packets = 0, drops = 0, level = 0;
    KelRateShaperGetSts(&shaper, KEL_RATE_SHAPER_NORM, KEL_RATE_SHAPER_ADELAY, KEL_RATE_SHAPER_STAT_CURRENT, &delay,
                        &packets, &drops, &level);
    // All traffic here is NORM, so the counter of that one queue must match the total number of
    // callback calls.
    EXPECT_EQ(dropped.size(), drops);
    EXPECT_EQ(shaper.dropLevel, level);
}

TEST_F(ShaperFixture, DataDropsLowAndHighCategoriesAtFeed) {
    Build(KelRateShaperConfigData());
    KelRateShaperSetAvailBandwidth(&shaper, 8000);  // 1 byte per ms
    EXPECT_TRUE(Feed(1, 1000, KEL_RATE_SHAPER_LOW, 2)) << "an empty shaper takes LOW";
    // NORM a-delay of 3 s: above every data threshold.
    EXPECT_TRUE(Feed(2, 10, KEL_RATE_SHAPER_NORM, 0));
    // Only the clock moves and no timer runs, so both packets stay queued and the NORM one ages to
    // 3 s.
    clock.Advance(3 * kSec);
    EXPECT_FALSE(Feed(3, 10, KEL_RATE_SHAPER_LOW, 2)) << "LOW waits for a NORM delay within its threshold";
    EXPECT_TRUE(Feed(4, 10, KEL_RATE_SHAPER_HIGH, 7)) << "HIGH is never dropped at feed";
    // Set by hand to test the boundary alone: category 5 is refused at level 5, category 4 still
    // gets in.
    shaper.dropLevel = 5;
    EXPECT_FALSE(Feed(5, 10, KEL_RATE_SHAPER_NORM, 5)) << "NORM at or above the drop level";
    EXPECT_TRUE(Feed(6, 10, KEL_RATE_SHAPER_NORM, 4));
}

// The rates that only the debug lines show are asked for only while such a
// line may be written: with the feed, drop and send lines on, the same
// packets go out and are dropped at the same times as with them off, and the
// lines show the rates.
TEST_F(ShaperFixture, TheDebugLinesChangeNoDecision) {
    // What one pass produced. The first pass runs without a listener and the second with one, and
    // both must agree in all but the lines.
    struct Run {
        std::vector<Event> sent, dropped;
        std::vector<bool> taken;  // what each feed answered
        KelUint32 dropLevel;
        std::vector<std::string> lines;
    } runs[2];
    for (Run &run : runs) {
        const bool logging = &run == &runs[1];
        KelLogListener listener;
        if (logging) {
            // The callback captures nothing, so that it can be passed as a plain function; it
            // reaches its Run through the listener's user data.
            ASSERT_NE(nullptr, KelLogListenerConstruct(&listener, [](KelLogListener *l, const KelLogRecord *r) {
                static_cast<Run *>(KelLogListenerGetUserData(l))->lines.push_back(r->message);
            }, &run, alloc.Get()));
            ASSERT_TRUE(KelLogListenerSetLevelsAndCategoriesFromString(
                &listener, "debug@KelRateShaperFeed +debug@KelRateShaperDrop +debug@KelRateShaperSend", false));
            ASSERT_TRUE(KelLogRegisterListener(&listener));
        }
        // Both passes start at the same instant, so their event times can be compared directly.
        KelTimeSetTestClock_(true, kT0);
        Build(KelRateShaperConfigData());  // drops at feed
        KelRateShaperSetAvailBandwidth(&shaper, 100000);
        // Two seconds of LOW at 1.6 times the link, whose drops at feed read
        // the sent rate, then two of NORM at 4 times it in every category.
        uintptr_t id = 0;
        for (KelTime t = kT0; t < kT0 + 4 * kSec; t += 10 * kMs) {
            RunUntil(t);
            ++id;
            if (t < kT0 + 2 * kSec) {
                // One packet of 1,000 bytes every 50 ms makes 160 kbit/s.
                if (id % 5 == 0) {
                    run.taken.push_back(Feed(id, 1000, KEL_RATE_SHAPER_LOW, 0, static_cast<KelUint32>(id)));
                }
            } else {
                run.taken.push_back(Feed(id, 500, KEL_RATE_SHAPER_NORM, static_cast<KelUint32>(id % 8),
                                         static_cast<KelUint32>(id)));
            }
        }
        RunUntil(kT0 + 5 * kSec);
        // The results are copied before the shaper is destructed, so callbacks made during
        // destruction would not enter the comparison.
        run.sent = sent;
        run.dropped = dropped;
        run.dropLevel = shaper.dropLevel;
        KelRateShaperDestruct(&shaper);
        // Keeps TearDown from destructing the shaper a second time.
        built = false;
        sent.clear();
        dropped.clear();
        if (logging) {
            // The listener is taken off the log before it is destructed, so no line can reach a
            // dead listener.
            EXPECT_TRUE(KelLogUnregisterListener(&listener));
            KelLogListenerDestruct(&listener);
        }
    }
    auto same = [](const std::vector<Event> &a, const std::vector<Event> &b) {
        // The sizes are compared first because std::equal takes its length from the first range
        // alone and would read past the end of a shorter second one.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Event &x, const Event &y) {
                   return x.id == y.id && x.time == y.time && x.priority == y.priority;
               });
    };
    // Without a drop and a refused feed in the plain run, the two runs could agree without testing
    // those decisions.
    EXPECT_FALSE(runs[0].dropped.empty());
    EXPECT_NE(runs[0].taken.end(), std::find(runs[0].taken.begin(), runs[0].taken.end(), false));
    EXPECT_EQ(runs[0].taken, runs[1].taken);
    EXPECT_TRUE(same(runs[0].sent, runs[1].sent));
    EXPECT_TRUE(same(runs[0].dropped, runs[1].dropped));
    EXPECT_EQ(runs[0].dropLevel, runs[1].dropLevel);
    bool rates = false;
    for (const std::string &line : runs[1].lines) {
        // One send line with both rates above zero is enough, since early lines may still show 0.
        rates |= line.find("Send:") != std::string::npos && line.find(" tx    0,") == std::string::npos &&
                 line.find(" rx    0,") == std::string::npos;
    }
    EXPECT_TRUE(rates) << "a send line with its rates";
}

TEST_F(ShaperFixture, ErasedPacketsReachTheDropCallbackOnce) {
    Build(KelRateShaperConfigVideo());
    KelRateShaperSetAvailBandwidth(&shaper, 0);
    for (uintptr_t i = 1; i <= 6; ++i) {
        // The categories come out as 1, 2, 0, 1, 2, 0; packets 1 to 4 belong to source 7, packets
        // 5 and 6 to source 8.
        Feed(i, 100, KEL_RATE_SHAPER_NORM, static_cast<KelUint32>(i % 3), 0, i <= 4 ? 7 : 8);
    }
    // Source 7 holds 1 (cat 1), 2 (cat 2), 3 (cat 0), 4 (cat 1); category 0 stays.
    EXPECT_EQ(3u, KelRateShaperRemoveSourcePackets(&shaper, KEL_RATE_SHAPER_ALL_QUEUES, 7, 0, 0, 0));
    // Erased packets remain in the ring, so a repeated call must skip them; counting them again
    // would mean a second drop callback.
    EXPECT_EQ(0u, KelRateShaperRemoveSourcePackets(&shaper, KEL_RATE_SHAPER_ALL_QUEUES, 7, 0, 0, 0));
    // Sequence number 5 is packet 5 of source 8, which leaves 3 and 6 as the only live packets,
    // 200 bytes together.
    KelRateShaperRemoveDuplicateSequenceNum(&shaper, KEL_RATE_SHAPER_NORM, 5);
    KelUint32 packets = 0, bytes = 0;
    KelRateShaperGetFullness(&shaper, KEL_RATE_SHAPER_NORM, nullptr, &packets, &bytes);
    EXPECT_EQ(6u, packets) << "erased records stay in the ring";
    EXPECT_EQ(200u, bytes) << "but their bytes no longer count";
    KelRateShaperSetAvailBandwidth(&shaper, 1000000);
    RunUntil(kT0 + kSec);
    std::vector<uintptr_t> sentIds, droppedIds;
    for (const Event &e : sent) sentIds.push_back(e.id);
    for (const Event &e : dropped) droppedIds.push_back(e.id);
    EXPECT_EQ((std::vector<uintptr_t>{3, 6}), sentIds);
    EXPECT_EQ((std::vector<uintptr_t>{1, 2, 4, 5}), droppedIds);
}

TEST_F(ShaperFixture, ProtectedFrameAndLaterPacketsStay) {
    Build(KelRateShaperConfigVideo());
    KelRateShaperSetAvailBandwidth(&shaper, 0);
    // Frames 100 (seq 1, 2), 200 (seq 3, 4), 300 (seq 5).
    const KelUint32 ts[] = {100, 100, 200, 200, 300};
    for (uintptr_t i = 1; i <= 5; ++i) {
        Feed(i, 100, KEL_RATE_SHAPER_NORM, 2, ts[i - 1]);
    }
    // All five share source 1 and category 2, so neither spares a packet. Packets 3 and 4 stay as
    // part of frame 200, and 5 because frame 300 is newer.
    EXPECT_EQ(2u, KelRateShaperRemoveSourcePackets(&shaper, KEL_RATE_SHAPER_NORM, 1, 200, 5, 0))
        << "only frame 100 is older and unprotected";
}

TEST_F(ShaperFixture, FrameThresholdNotifiesOnChange) {
    Build(KelRateShaperConfigData());
    std::vector<std::pair<KelUint32, KelBool>> calls;
    KelRateShaperThresholdRegister(
        &shaper, KEL_RATE_SHAPER_THRESHOLD_FRAMES, 2,
        [](void *user, KelUint32 type, KelBool crossed) {
            static_cast<std::vector<std::pair<KelUint32, KelBool>> *>(user)->push_back({type, crossed});
        },
        &calls);
    // With sending held back, only the feeds below can change the number of frames.
    KelRateShaperSetAvailBandwidth(&shaper, 0);
    Feed(1, 100, KEL_RATE_SHAPER_NORM, 0, 10);
    Feed(2, 100, KEL_RATE_SHAPER_NORM, 0, 10);
    EXPECT_TRUE(calls.empty()) << "one frame";
    // Frames are told apart by timestamp: packets 1 and 2 share 10, so the count reaches the limit
    // of 2 only with this one. The callback comes from within the feed, before any timer run.
    Feed(3, 100, KEL_RATE_SHAPER_NORM, 0, 20);
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].second);
    EXPECT_TRUE(KelRateShaperThresholdCrossed(&shaper, KEL_RATE_SHAPER_THRESHOLD_FRAMES, 2));
    KelRateShaperSetAvailBandwidth(&shaper, 1000000);
    RunUntil(kT0 + kSec);
    ASSERT_EQ(3u, calls.size()) << "below after the first frame left; not crossed when empty";
    EXPECT_FALSE(calls[1].second);
    EXPECT_FALSE(calls[2].second);
    // The calls list is local and dies before TearDown destructs the shaper, so the callback has
    // to be removed while the list still exists.
    KelRateShaperThresholdUnregister(&shaper, KEL_RATE_SHAPER_THRESHOLD_ALL);
    EXPECT_EQ(nullptr, shaper.thresholds[KEL_RATE_SHAPER_THRESHOLD_FRAMES].callback);
}

TEST_F(ShaperFixture, FlushRequestsAreServedByTheNextRun) {
    Build(KelRateShaperConfigVideo());
    KelRateShaperSetAvailBandwidth(&shaper, 0);
    Feed(1, 100, KEL_RATE_SHAPER_LOW);
    Feed(2, 100, KEL_RATE_SHAPER_NORM);
    // This only leaves a request; the LOW packet is dropped by the timer run below, which works
    // even without bandwidth.
    KelRateShaperFlushQueue(&shaper, KEL_RATE_SHAPER_LOW);
    RunUntil(kT0);
    ASSERT_EQ(1u, dropped.size());
    EXPECT_EQ(1u, dropped[0].id);
    KelRateShaperShutDown(&shaper);
    EXPECT_EQ(2u, dropped.size()) << "shut-down flushes on the caller's thread";
}

// A refused packet shows up in neither list: the shaper does not pass it to Drop, and its bytes do
// not enter the sent rate.
TEST_F(ShaperFixture, RefusedSendsStayUncounted) {
    Build(KelRateShaperConfigVideo());
    refuse = true;
    Feed(1, 100);
    RunUntil(kT0 + kSec);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(0u, KelRateTrackerGetRateWithTime(&shaper.tx, clock.Now()));
}

// Uses module functions only, so it needs neither a shaper nor a timer manager and starts and
// stops the module itself.
TEST(KelRateShaperModule, DelayRangeAndStatistics) {
    ASSERT_TRUE(KelRateShaperInitialize());
    EXPECT_TRUE(KelRateShaperSetDelayRange(0, 0));
    EXPECT_FALSE(KelRateShaperSetDelayRange(10, 5));
    KelRateShaperDelayStats out;
    EXPECT_FALSE(KelRateShaperGetDelayStats(&out)) << "statistics are off";
    KelUint32 shares[KEL_RATE_SHAPER_HISTOGRAM_BUCKETS];
    KelRateShaperGetTxDelayStats(shares);
    EXPECT_EQ(0u, shares[0]);
    KelRateShaperSetLogFilter("cam", KEL_RATE_SHAPER_SOURCE_VIDEO, 7, 1, 0);
    char label[64];
    KelUint32 type, prio, interval;
    KelInt32 src;
    KelRateShaperGetLogFilter(label, sizeof label, &type, &src, &prio, &interval);
    EXPECT_STREQ("cam", label);
    EXPECT_EQ(500u, interval) << "0 keeps the report interval";
    // The filter belongs to the module and not to one shaper, so it is widened again before the
    // test ends.
    KelRateShaperSetLogFilter("", KEL_RATE_SHAPER_SOURCE_ANY, -1, KEL_RATE_SHAPER_ALL_QUEUES, 0);
    KelRateShaperUninitialize();
}

TEST_F(ShaperFixture, DelayStatisticsBucketTheQueueingTimes) {
    Build(KelRateShaperConfigVideo());
    KelRateShaperDelayStatsEnable(true);
    // The statistics are shared by the whole module; clearing them makes the counts below those of
    // this test alone.
    KelRateShaperClearDelayStats();
    KelRateShaperSetAvailBandwidth(&shaper, 1000000);
    for (uintptr_t i = 1; i <= 4; ++i) {
        Feed(i, 1250);  // queued 0, 10, 20 and 30 ms
    }
    RunUntil(kT0 + kSec);
    KelRateShaperDelayStats out;
    ASSERT_TRUE(KelRateShaperGetDelayStats(&out));
    EXPECT_EQ(4u, out.tx.total);
    EXPECT_EQ(1u, out.tx.buckets[0]);
    EXPECT_EQ(1u, out.tx.buckets[2]) << "9 ms: 8 to 15 ms";
    EXPECT_EQ(2u, out.tx.buckets[3]) << "19 and 29 ms: 16 to 31 ms";
    // The timer lead makes the last packet leave at 3 x 9.95 = 29.85 ms, which counts as 29 whole
    // milliseconds.
    EXPECT_EQ(29u, KelRateShaperGetMaxTxDelay());
    KelRateShaperDelayStatsEnable(false);
}

}  // namespace
