// The statistics thread on the core's test clock with scripted processor
// times: the CPU alarm raised once after a long high load, cleared by a
// short lower one, the history starting again from zeros; and one pass at a
// time: round-trip spikes, echo detection, the downscaling alarm and the
// remote participants' received rates and the statistics lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppCapturerVideoControl.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Utils/KelUtils.h"
#include "Products/Client/ClientLib/Media/AppStatistics.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;

using apptest::WaitFor;

// Processor times whose every next reading shows the next load of the script
// (the last one repeats); the first reading is the baseline.
struct Machine {
    std::mutex mutex;
    std::vector<KelUint32> loads;
    size_t next = 0;
    std::atomic<int> readings{0};
    KelProcessorTimes times{1000, 2000};
    static void Read(KelProcessorTimes *out, void *self) {
        auto *m = static_cast<Machine *>(self);
        std::lock_guard<std::mutex> lock(m->mutex);
        if (m->readings.load() > 0 && !m->loads.empty()) {
            const KelUint32 load = m->loads[std::min(m->next, m->loads.size() - 1)];
            ++m->next;
            m->times.total += 100;
            m->times.idle += 100 - load;
        }
        *out = m->times;
        m->readings.fetch_add(1);
    }
    void Then(KelUint32 load, int seconds) {
        std::lock_guard<std::mutex> lock(mutex);
        loads.insert(loads.end(), seconds, load);
    }
};

class Statistics : public ::testing::Test {
  protected:
    Statistics() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        alarms_.logic = &logic_;
        logic_.outEventCb = &Statistics::OutEvent;
        logic_.outEventCbData = this;
        ASSERT_NE(AppStatisticsConstruct(&stats_, &logic_, &alarms_), nullptr);
        stats_.readProcessorTimes = &Machine::Read;
        stats_.sourceData = &machine_;
    }
    static void OutEvent(uint32_t event, const void *, uint32_t, void *self) {
        auto *t = static_cast<Statistics *>(self);
        std::lock_guard<std::mutex> lock(t->mutex_);
        t->events_.push_back(event);
    }
    std::vector<KelUint32> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    keltest::LogCapture log_;
    AppLogic_ logic_;
    AppAlarms_ alarms_;
    AppStatistics_ stats_;
    Machine machine_;
    std::mutex mutex_;
    std::vector<KelUint32> events_;
};

TEST_F(Statistics, CpuAlarmRaisedOnceAndClearedOnTheTestClock) {
    KelTimeSetTestClock_(true, KelTimeSecs(5000));
    machine_.Then(95, 40);
    machine_.Then(90, 5);
    machine_.Then(95, 28);
    ASSERT_TRUE(AppStatisticsStart(&stats_));
    ASSERT_TRUE(WaitFor([&] { return machine_.readings.load() >= 1; }));  // its deadlines are fixed
    const std::vector<KelUint32> raised = {TALVO_CLIENT_OUT_EVENT_ALARMS_RAISED,
                                           TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_RAISED};
    const std::vector<KelUint32> cleared = {TALVO_CLIENT_OUT_EVENT_ALARMS_CLEARED,
                                            TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED};
    struct Step {
        int seconds;                        // passes run so far
        bool alarm;                         // the CPU alarm afterwards
        std::vector<KelUint32> events;      // all out-events so far
        KelUint32 average;                  // the average judged last
    } steps[] = {
        {28, false, {}, 88},                // 28 x 95 / 30
        {29, true, raised, 91},             // the 30-second average passes 90
        {40, true, raised, 95},             // raised once only: now the last 5 count
        {44, true, raised, 91},             // 95 90 90 90 90
        {45, false, {raised[0], raised[1], cleared[0], cleared[1]}, 90},
        {73, false, {raised[0], raised[1], cleared[0], cleared[1]}, 88},  // from zeros again
    };
    int passes = 0;
    for (const Step &step : steps) {
        while (passes < step.seconds) {
            KelTimeAdvanceTestClock_(KelTimeSecs(1));
            ++passes;
            ASSERT_TRUE(WaitFor([&] { return stats_.passes.load() == static_cast<KelUint32>(passes); })) << passes;
        }
        EXPECT_EQ(AppAlarmIsRaised(&alarms_, TALVO_CLIENT_ALARM_HIGH_CPU), step.alarm) << step.seconds;
        EXPECT_EQ(Events(), step.events) << step.seconds;
        EXPECT_EQ(stats_.averageCpuUsage.load(), step.average) << step.seconds;
        EXPECT_EQ(stats_.currentCpuUsage.load(), step.seconds <= 40 || step.seconds > 45 ? 95u : 90u);
        if (step.alarm) {
            EXPECT_EQ(AppAlarmLevel(&alarms_, TALVO_CLIENT_ALARM_HIGH_CPU), 2u);
        }
    }
    EXPECT_EQ(log_.Count("High CPU usage alarm raised"), 1u);
    EXPECT_EQ(log_.Count("High CPU usage alarm cleared"), 1u);
    AppStatisticsStop(&stats_);
    KelTimeAdvanceTestClock_(KelTimeSecs(1));
    AppStatisticsDestruct(&stats_);
    EXPECT_FALSE(stats_.running.load());
    EXPECT_EQ(stats_.passes.load(), 73u);
    KelTimeSetTestClock_(false, 0);
}

TEST_F(Statistics, RoundTripSpikesAndEchoOnePassAtATime) {
    machine_.Then(10, 1);
    struct Reading {
        KelInt32 rtt;
        KelInt32 coupling;
        const char *spike;  // the WARNING this pass writes, or null
        bool echo;          // detected afterwards
    } readings[] = {
        {10049, -4, nullptr, false},
        {100, -5, nullptr, false},
        {149, -6, nullptr, false},  // the echo count starts again
        {200, 0, "RTT measurements spike from 149 ms to 200 ms", false},
        {199, 2, nullptr, false},
        {10000, 0, "RTT measurements spike from 199 ms to 10000 ms", true},  // three in a row
        {10100, -20, "RTT measurements spike from 10000 ms to 10100 ms", true},  // stays detected
    };
    struct Source {
        const Reading *reading = nullptr;
    } source;
    stats_.sourceData = &source;
    stats_.readProcessorTimes = [](KelProcessorTimes *t, void *) { *t = KelProcessorTimes{1, 1}; };
    stats_.readMediaRtt = [](KelInt32 *ms, void *s) {
        *ms = static_cast<Source *>(s)->reading->rtt;
        return KelBool{true};
    };
    stats_.readEchoCoupling = [](KelInt32 *c, void *s) {
        *c = static_cast<Source *>(s)->reading->coupling;
        return KelBool{true};
    };
    stats_.echoDetectionEnabled = true;
    for (const Reading &r : readings) {
        source.reading = &r;
        log_.Clear();
        AppStatisticsPass(&stats_);
        const std::vector<std::string> warnings = log_.Messages("WARNING");
        EXPECT_EQ(warnings, r.spike ? std::vector<std::string>{r.spike} : std::vector<std::string>{}) << r.rtt;
        EXPECT_EQ(stats_.echoDetected.load(), r.echo) << r.rtt;
    }
    // A first reading logs only from 10,050 ms on.
    AppStatistics_ fresh;
    ASSERT_NE(AppStatisticsConstruct(&fresh, &logic_, &alarms_), nullptr);
    fresh.readProcessorTimes = stats_.readProcessorTimes;
    fresh.readMediaRtt = stats_.readMediaRtt;
    fresh.sourceData = &source;
    const Reading first{10050, 0, nullptr, false};
    source.reading = &first;
    log_.Clear();
    AppStatisticsPass(&fresh);
    EXPECT_EQ(log_.Messages("WARNING"), std::vector<std::string>{"RTT measurements spike from 10000 ms to 10050 ms"});
}

// While the capturer scales down for the send bandwidth the alarm is raised
// and cleared on alternate passes, each raise at the current scale's level;
// other downsampling raises nothing, and without a block nothing changes.
TEST_F(Statistics, DownscalingAlarmFollowsTheBandwidthScale) {
    struct Capturer {
        bool block = true;
        KelUint32 modes = 0, up = 1, down = 1;
    } capturer;
    stats_.sourceData = &capturer;
    stats_.readProcessorTimes = [](KelProcessorTimes *t, void *) { *t = KelProcessorTimes{1, 1}; };
    stats_.readDownscaling = [](KelUint32 *modes, KelUint32 *up, KelUint32 *down, void *c) {
        const auto *k = static_cast<Capturer *>(c);
        *modes = k->modes;
        *up = k->up;
        *down = k->down;
        return KelBool{k->block};
    };
    constexpr KelUint32 kBandwidth = kelAppCapturerDownsamplingBandwidth;
    constexpr KelUint32 kAlarm = TALVO_CLIENT_ALARM_ENCODE_RESOLUTION_TX_BANDWIDTH;
    struct Pass {
        bool block;
        KelUint32 modes, up, down;
        bool raised;      // afterwards
        KelUint32 level;  // when raised
    } passes[] = {
        {true, 0, 1, 1, false, 0},
        {true, kelAppCapturerDownsamplingUser, 1, 2, false, 0},  // the user's own choice: no alarm
        {true, kBandwidth, 3, 4, true, 1},                       // 133 %
        {true, kBandwidth, 3, 4, false, 0},                      // alternate passes clear it
        {true, kBandwidth, 1, 2, true, 2},                       // half size
        {true, kBandwidth, 1, 2, false, 0},
        {true, kBandwidth | kelAppCapturerDownsamplingHalfRate, 2, 2, true, 0},  // not smaller
        {false, kBandwidth, 1, 4, true, 0},                      // no block: left as it was
        {true, 0, 1, 1, false, 0},
        {true, kBandwidth, 0, 4, true, 0},                       // no scale to judge
    };
    for (const Pass &p : passes) {
        SCOPED_TRACE(std::to_string(p.modes) + " " + std::to_string(p.up) + "/" + std::to_string(p.down));
        capturer = {p.block, p.modes, p.up, p.down};
        AppStatisticsPass(&stats_);
        EXPECT_EQ(AppAlarmIsRaised(&alarms_, kAlarm), p.raised);
        if (p.raised) {
            EXPECT_EQ(AppAlarmLevel(&alarms_, kAlarm), p.level);
        }
    }
    EXPECT_FALSE(AppAlarmIsRaised(&alarms_, TALVO_CLIENT_ALARM_HIGH_CPU));

    struct Level {
        KelUint32 up, down, level;
    } levels[] = {{0, 9, 0}, {1, 1, 0}, {2, 1, 0}, {100, 101, 1}, {1, 2, 2}, {100, 199, 1}, {1, 3, 2}};
    for (const Level &l : levels) {
        EXPECT_EQ(AppAlarmDownscalingLevel(l.up, l.down), l.level) << l.up << "/" << l.down;
    }
}

// While the logic's statistics are enabled each pass takes every remote
// participant's received bytes: a participant seen for the first time has
// rates 0, the next pass the growth in kbit/s (through a wrapped counter
// too); disabled, nothing is taken; a new run starts empty. The received
// video load is taken either way.
TEST_F(Statistics, ReceivedRatesPerParticipantWhileEnabled) {
    struct Member {
        std::string uri;
        KelUint32 video, audio;
    };
    struct Call {
        std::vector<Member> members;
    } call;
    stats_.sourceData = &call;
    stats_.readProcessorTimes = [](KelProcessorTimes *t, void *) { *t = KelProcessorTimes{1, 1}; };
    stats_.participantCount = [](void *c) { return static_cast<KelUint32>(static_cast<Call *>(c)->members.size()); };
    stats_.readParticipantBytes = [](KelUint32 i, char *uri, KelSizeT size, KelUint32 *video, KelUint32 *audio,
                                     void *c) {
        const Member &m = static_cast<Call *>(c)->members.at(i);
        if (m.uri.empty()) return KelBool{false};
        snprintf(uri, size, "%s", m.uri.c_str());
        *video = m.video;
        *audio = m.audio;
        return KelBool{true};
    };
    const auto rate = [&](const std::string &uri) {
        AppParticipantRate_ r{};
        return AppParticipantRatesFind(&logic_.participantRates, uri.c_str(), &r)
                   ? std::to_string(r.videoKbps) + "/" + std::to_string(r.audioKbps)
                   : std::string("none");
    };
    const std::string a = "scip:a@127.0.0.1", b = "scip:b@127.0.0.1";
    const std::string longUri = "scip:" + std::string(100, 'x') + "@127.0.0.1";

    call.members = {{a, 1000, 500}};
    AppStatisticsPass(&stats_);
    EXPECT_EQ(rate(a), "none") << "statistics disabled";

    logic_.statisticsEnabled = true;
    AppStatisticsPass(&stats_);
    EXPECT_EQ(rate(a), "0/0");
    call.members = {{a, 126000, 4500}, {"", 0, 0}, {b, 7, 7}, {longUri, 0, 0}};
    AppStatisticsPass(&stats_);
    EXPECT_EQ(rate(a), "1000/32");  // 125,000 and 4,000 bytes in a second
    EXPECT_EQ(rate(b), "0/0");
    EXPECT_EQ(rate(longUri), "0/0") << "kept under its first 80 characters";
    EXPECT_EQ(rate(longUri.substr(0, kAppParticipantRateUriSize)), "0/0");
    call.members = {{a, 126000, 4500}, {b, 0x7fffffffu, 7}};
    AppStatisticsPass(&stats_);
    EXPECT_EQ(rate(a), "0/0");
    EXPECT_EQ(rate(b), "17179869/0");
    call.members = {{b, 999, 7}};  // wrapped through zero
    AppStatisticsPass(&stats_);
    EXPECT_EQ(rate(b), std::to_string((KelUint64{0x100000000} - 0x7fffffffu + 999) * 8 / 1000) + "/0");
    EXPECT_EQ(AppParticipantRateKbps(0xffffff00u, 0x100u), 4u);  // 512 bytes

    // The received pictures in 1280 x 720 units, from every pass.
    EXPECT_EQ(stats_.receivedVideoLoad.load(), 0.0f) << "no source: none";
    stats_.readReceivedPixels = [](void *) { return KelUint64{1280 * 720 + 640 * 360}; };
    logic_.statisticsEnabled = false;
    AppStatisticsPass(&stats_);
    EXPECT_EQ(stats_.receivedVideoLoad.load(), 1.25f);

    // A run of the thread begins with no rates.
    ASSERT_TRUE(AppStatisticsStart(&stats_));
    EXPECT_EQ(rate(a), "none");
    AppStatisticsDestruct(&stats_);
}

// While statistics are enabled and the call has its local participant, each
// pass logs its figures to "AppStats": the three headers at INFO before the
// process's first lines, then at DEBUG before each line; the rate shaper's
// line at DEBUG. Nothing without a call or while disabled.
TEST_F(Statistics, StatisticsLinesWhileEnabledInACall) {
    ASSERT_GE(KelLogRegisterCategory("AppStats", "Media, network and performance statistics"), 0);
    keltest::LogCapture lines("debug@AppStats");
    struct Call {
        bool joined = true;
        AppCallFigures_ figures{};
    } call;
    AppCallFigures_ &f = call.figures;
    f.encodeWidth = 640;
    f.encodeHeight = 360;
    f.frameRates = {30, 29, 28};
    f.iFrames = 3;
    f.firs = 2;
    f.nacks = 17;
    f.mediaRtt = 41;
    for (KelUint32 i = 0; i < 4; ++i) {
        f.bandwidth.groups[i] = {4294967, 1500, 100 + i, 200 + i};
        f.rateShaper.figure1[i] = 10 + i;
        f.rateShaper.figure2[i] = 20 + i;
        f.rateShaper.figure3[i] = 30 + i;
    }
    stats_.sourceData = &call;
    stats_.readProcessorTimes = [](KelProcessorTimes *t, void *) { *t = KelProcessorTimes{1, 1}; };
    stats_.readCallFigures = [](AppCallFigures_ *out, void *c) {
        const auto *k = static_cast<Call *>(c);
        if (k->joined) {
            *out = k->figures;
        }
        return KelBool{k->joined};
    };
    const std::string video = "Video    0  640  360  30  29  28     3     2    17    41";
    const std::string bandwidth =
        "Bandwidth 4294967 4294967 4294967 4294967     100    101    102    103    1500   1500   1500   1500     "
        "200    201    202    203";
    const std::string shaper = "Rateshape   10   20    0   30   11   21    12   22    0   32   13   23";
    const std::string videoHeader = "Video CPU% Widt Heig Cap Enc Trx IFram FIRs  Nacks meRTT";
    const std::string bandwidthHeader =
        "Bandwidth ViTxAv AuTxAv ApTxAv ToTxAv  ViTxAc AuTxAc ApTxAc ToTxAc  ViRxAv AuRxAv ApRxAv ToRxAv  "
        "ViRxAc AuRxAc ApRxAc ToRxAc";
    const std::string shaperHeader = "Rateshaper VDeN VNpN VNfN VNdN VDeR VNpR  ADeN ANpN ANfN ANdN ADeR ANpR";
    const auto logged = [&] {
        std::vector<keltest::LogText> texts = lines.Texts();
        lines.Clear();
        return texts;
    };
    using T = keltest::LogText;

    AppStatisticsPass(&stats_);
    EXPECT_EQ(logged(), std::vector<T>{}) << "statistics disabled";
    logic_.statisticsEnabled = true;
    call.joined = false;
    AppStatisticsPass(&stats_);
    EXPECT_EQ(logged(), std::vector<T>{}) << "no call";
    call.joined = true;
    AppStatisticsPass(&stats_);
    EXPECT_EQ(logged(), (std::vector<T>{{"INFO", "AppStats", videoHeader},
                                        {"INFO", "AppStats", bandwidthHeader},
                                        {"INFO", "AppStats", shaperHeader},
                                        {"INFO", "AppStats", video},
                                        {"INFO", "AppStats", bandwidth},
                                        {"DEBUG", "AppStats", shaper}}));
    AppStatisticsPass(&stats_);
    EXPECT_EQ(logged(), (std::vector<T>{{"DEBUG", "AppStats", videoHeader},
                                        {"INFO", "AppStats", video},
                                        {"DEBUG", "AppStats", bandwidthHeader},
                                        {"INFO", "AppStats", bandwidth},
                                        {"DEBUG", "AppStats", shaperHeader},
                                        {"DEBUG", "AppStats", shaper}}));
}

}  // namespace
