// The statistics thread on the core's test clock with scripted processor
// times: the CPU alarm raised once after a long high load, cleared by a
// short lower one, the history starting again from zeros; and one pass at a
// time: round-trip spikes and echo detection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
