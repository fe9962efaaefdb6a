// The call's alarm slots: raising and clearing by slot, the out-events that
// tell the user interface, and the slots read by request 102500.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppCapturerVideoControl.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicAlarms.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicFrameworkCallbacks.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"

namespace {

void Record(uint32_t event, const void *, uint32_t length, void *user) {
    EXPECT_EQ(length, 0u);
    static_cast<std::vector<uint32_t> *>(user)->push_back(event);
}

class AlarmsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelLogInitialize());
        KelLogRegisterCategory("App", "Main Application");
        log_.emplace("warning@App");
        logic_.outEventCb = Record;
        logic_.outEventCbData = &raised_;
    }
    void TearDown() override {
        log_.reset();
        KelLogUninitialize();
    }
    std::vector<uint32_t> Take() {
        std::vector<uint32_t> taken;
        taken.swap(raised_);
        return taken;
    }
    TalvoClientRequestAlarms_ Read() {
        TalvoClientRequestAlarms_ record;
        memset(&record, 0x5a, sizeof record);
        EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_ALARMS, &record, sizeof record, &logic_), 0u);
        return record;
    }
    std::optional<keltest::LogCapture> log_;
    AppLogic_ logic_;
    std::vector<uint32_t> raised_;
};

const std::vector<uint32_t> kRaised = {TALVO_CLIENT_OUT_EVENT_ALARMS_RAISED,
                                       TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_RAISED};
const std::vector<uint32_t> kCleared = {TALVO_CLIENT_OUT_EVENT_ALARMS_CLEARED,
                                        TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED};

TEST_F(AlarmsTest, SlotsRaiseAndClearOnceAndTheLastClearTellsTheUserInterface) {
    struct Step {
        const char *name;
        bool raise;
        KelUint32 alarm;
        KelUint32 level;
        std::vector<uint32_t> events;
    } const steps[] = {
        {"first raise", true, TALVO_CLIENT_ALARM_DECODE_FPS_CPU, 2, kRaised},
        {"raising a raised slot keeps its level", true, TALVO_CLIENT_ALARM_DECODE_FPS_CPU, 1, {}},
        {"a second slot", true, TALVO_CLIENT_ALARM_USING_PROXY, 1, kRaised},
        {"a slot past the table", true, TALVO_CLIENT_ALARM_COUNT, 1, {}},
        {"clearing a clear slot", false, TALVO_CLIENT_ALARM_HIGH_CPU, 0, {}},
        {"one of two cleared", false, TALVO_CLIENT_ALARM_DECODE_FPS_CPU, 0, {}},
        {"the last cleared", false, TALVO_CLIENT_ALARM_USING_PROXY, 0, kCleared},
        {"cleared again", false, TALVO_CLIENT_ALARM_USING_PROXY, 0, {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.raise) {
            RaiseAlarm(&logic_, s.alarm, s.level);
        } else {
            ClearAlarm(&logic_, s.alarm);
        }
        EXPECT_EQ(Take(), s.events);
        if (&s == &steps[1]) {
            EXPECT_EQ(AppLogicAlarmLevel(&logic_, TALVO_CLIENT_ALARM_DECODE_FPS_CPU), 2u);
        }
    }
    EXPECT_EQ(log_->Count("Decode FPS reduced due to high CPU usage alarm raised"), 1u);
    EXPECT_EQ(log_->Count("Decode FPS reduced due to high CPU usage alarm cleared"), 1u);
    EXPECT_EQ(log_->Count("Using proxy alarm raised"), 1u);
    EXPECT_EQ(log_->Count("Using proxy alarm cleared"), 1u);
    EXPECT_STREQ(AppAlarmName(TALVO_CLIENT_ALARM_ENCODE_FPS_TX_BANDWIDTH),
                 "Encode FPS reduced due to insuffient TX bandwidth");
    EXPECT_STREQ(AppAlarmName(TALVO_CLIENT_ALARM_COUNT), "");
}

TEST_F(AlarmsTest, TheRequestReadsEverySlotAndTheEndOfACallClearsThemAtOnce) {
    RaiseAlarm(&logic_, TALVO_CLIENT_ALARM_ENCODE_FPS_CPU, 1);
    RaiseAlarm(&logic_, TALVO_CLIENT_ALARM_DECODE_SOURCES_CPU, 2);
    RaiseAlarm(&logic_, TALVO_CLIENT_ALARM_USING_PROXY, 1);
    Take();
    TalvoClientRequestAlarms_ record = Read();
    for (KelUint32 alarm = 0; alarm < TALVO_CLIENT_ALARM_COUNT; ++alarm) {
        SCOPED_TRACE(alarm);
        const KelUint32 level = alarm == TALVO_CLIENT_ALARM_ENCODE_FPS_CPU       ? 1
                                : alarm == TALVO_CLIENT_ALARM_DECODE_SOURCES_CPU ? 2
                                : alarm == TALVO_CLIENT_ALARM_USING_PROXY        ? 1
                                                                                 : 0;
        EXPECT_EQ(record.active[alarm], level != 0);
        EXPECT_EQ(record.levels[alarm], level);
    }
    EXPECT_EQ(record.padding[0], 0u);
    EXPECT_EQ(record.padding[1], 0u);
    // The slots are written whole: a record of another length is refused, untouched.
    for (KelUint32 length : {71u, 73u, 14u}) {
        std::vector<char> other(80, '\x5a');
        const std::vector<char> before = other;
        EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_ALARMS, other.data(), length, &logic_), 2u) << length;
        EXPECT_EQ(other, before);
    }
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_ALARMS, nullptr, 72, &logic_), 2u);
    // The end of a call: one 2701 and one 200301 for three slots.
    AppLogicClearAllAlarms(&logic_);
    EXPECT_EQ(Take(), kCleared);
    record = Read();
    for (KelUint32 alarm = 0; alarm < TALVO_CLIENT_ALARM_COUNT; ++alarm) {
        EXPECT_FALSE(record.active[alarm]) << alarm;
        EXPECT_EQ(record.levels[alarm], 0u) << alarm;
    }
    // Nothing active: nothing told.
    AppLogicClearAllAlarms(&logic_);
    EXPECT_TRUE(Take().empty());
}

// The statistics thread raises and clears while the user interface reads:
// every read sees a slot's flag and level together.
TEST_F(AlarmsTest, ReadsBesideRaisesAndClearsSeeWholeSlots) {
    logic_.outEventCb = nullptr;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            RaiseAlarm(&logic_, TALVO_CLIENT_ALARM_DECODE_FPS_CPU, 1 + i % 2);
            ClearAlarm(&logic_, TALVO_CLIENT_ALARM_DECODE_FPS_CPU);
        }
        done = true;
    });
    while (!done) {
        const TalvoClientRequestAlarms_ record = Read();
        const KelUint32 level = record.levels[TALVO_CLIENT_ALARM_DECODE_FPS_CPU];
        EXPECT_EQ(record.active[TALVO_CLIENT_ALARM_DECODE_FPS_CPU], level != 0);
        EXPECT_LE(level, 2u);
    }
    writer.join();
}


// The renderer's notices: participant limits by reason (kept for request
// 101502, told as 200400 and 1800) and the call window's snapped size (1700;
// a placed window's rectangle follows it from its corner).
struct AlarmsTestEvent {
    uint32_t code;
    std::vector<uint32_t> words;
};
void AlarmsTestRecordWords(uint32_t event, const void *data, uint32_t length, void *user) {
    std::vector<uint32_t> words(length / 4);
    if (length >= 4) {
        memcpy(words.data(), data, words.size() * 4);
    }
    static_cast<std::vector<AlarmsTestEvent> *>(user)->push_back({event, words});
}

TEST_F(AlarmsTest, RendererNoticesKeepTheLimitsAndTheWindowSize) {
    std::vector<AlarmsTestEvent> told;
    logic_.outEventCb = AlarmsTestRecordWords;
    logic_.outEventCbData = &told;
    logic_.participantsLimit = 9;
    struct Case {
        KelUint32 kind, limit, reason;
        std::vector<AlarmsTestEvent> told;  // empty: ignored
    } const cases[] = {
        {kelAppRendererInfoParticipantLimit, 4, kelAppLimitReasonCpu,
         {{TALVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_SHOWN, {4}}, {TALVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT, {0, 4, 9}}}},
        {kelAppRendererInfoParticipantLimit, 12, kelAppLimitReasonBandwidth,
         {{TALVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_SHOWN, {9}},
          {TALVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT, {12, 4, 9}}}},
        {kelAppRendererInfoParticipantLimit, 2, kelAppLimitReasonUser, {}},
        {kelAppRendererInfoViewableStreams, 2, kelAppLimitReasonCpu, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        told.clear();
        const KelAppRendererParticipantLimitParams params{c.limit, c.reason};
        RenderInfo(nullptr, c.kind, &params, &logic_);
        ASSERT_EQ(told.size(), c.told.size());
        for (size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i].code, c.told[i].code);
            EXPECT_EQ(told[i].words, c.told[i].words);
        }
    }
    // Without other members nobody is held back: no alarm stands.
    EXPECT_FALSE(Read().active[TALVO_CLIENT_ALARM_DECODE_SOURCES_CPU_CAPABILITY]);
    TalvoClientRequestParticipantsLimit_ limits{};
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT, &limits, sizeof limits, &logic_), 0u);
    EXPECT_EQ(limits.limit1, 12u);
    EXPECT_EQ(limits.limit2, 4u);

    // An unplaced window keeps no rectangle; a placed one keeps its corner.
    told.clear();
    SnapResize(nullptr, 800, 450, &logic_);
    EXPECT_EQ(logic_.videoRect.width, 0u);
    logic_.videoRect = {10, 20, 110, 120};
    SnapResize(nullptr, 800, 450, &logic_);
    EXPECT_EQ(logic_.videoRect.width, 810u);
    EXPECT_EQ(logic_.videoRect.height, 470u);
    SnapResize(nullptr, 0, 0, &logic_);
    EXPECT_EQ(logic_.videoRect.width, 810u);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].code, static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_RESIZE));
    EXPECT_EQ(told[1].words, (std::vector<uint32_t>{800, 450}));
}

// The camera encoder's changes as alarms: the frame rate halved while the
// picture keeps its size (bandwidth before CPU), else the resolution alarm
// of each reason the capturer's modes name, graded by its scale.
TEST_F(AlarmsTest, EncodeChangesRaiseTheAlarmsOfTheirReasons) {
    KelAppCapturer capturer{};
    ASSERT_NE(KelMutexConstruct(&capturer.lock), nullptr);
    KelAppCapturerVideoControlConstruct(&capturer.control);
    constexpr KelUint32 kCpu = TALVO_CLIENT_ALARM_HIGH_CPU, kBwSize = TALVO_CLIENT_ALARM_ENCODE_RESOLUTION_TX_BANDWIDTH,
                        kBwRate = TALVO_CLIENT_ALARM_ENCODE_FPS_TX_BANDWIDTH,
                        kCpuSize = TALVO_CLIENT_ALARM_ENCODE_RESOLUTION_CPU, kCpuRate = TALVO_CLIENT_ALARM_ENCODE_FPS_CPU;
    struct Step {
        const char *what;
        KelUint32 up, down;  // the notice's factors (squares of the pair)
        bool bwHalf, cpuHalf;
        KelUint32 modes, bwDown, cpuDown;  // pairs 1 / down and 3 / down
        std::vector<std::pair<KelUint32, KelUint32>> active;  // slot, level
    } const steps[] = {
        {"rate halved for bandwidth", 1, 1, true, true, 0, 1, 1, {{kBwRate, 1}}},
        {"then for CPU alone", 1, 1, false, true, 0, 1, 1, {{kBwRate, 1}, {kCpuRate, 2}}},
        {"full rate and size", 1, 1, false, false, 0, 1, 1, {}},
        {"rate halved, then half size for bandwidth", 1, 1, true, false, 0, 1, 1, {{kBwRate, 1}}},
        {"half size for bandwidth", 1, 4, false, false, kelAppCapturerDownsamplingBandwidth, 6, 1, {{kBwSize, 2}}},
        {"three quarters for CPU", 9, 16, false, false, kelAppCapturerDownsamplingCpu, 1, 4,
         {{kCpuSize, 1}}},
        {"scaled by the user alone", 1, 4, false, false, kelAppCapturerDownsamplingUser, 1, 1, {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.modes & kelAppCapturerDownsamplingCpu) {
            RaiseAlarm(&logic_, kCpu, 1);  // a high CPU alarm gives way to the CPU's own scaling
        }
        capturer.control.downsamplingModes = step.modes;
        capturer.control.bwUp = step.bwDown == 6 ? 3 : 1;
        capturer.control.bwDown = step.bwDown;
        capturer.control.cpuUp = 3;
        capturer.control.cpuDown = step.cpuDown;
        KelAppCapturerVideoEncodeChangeParams params{};
        params.upsampleFactor = step.up;
        params.downsampleFactor = step.down;
        params.bwHalfRate = step.bwHalf;
        params.cpuHalfRate = step.cpuHalf;
        CaptureInfo(&capturer, KEL_APPCAPTURER_INFO_ENCODE_CHANGE, &params, &logic_);
        const TalvoClientRequestAlarms_ alarms = Read();
        std::vector<std::pair<KelUint32, KelUint32>> active;
        for (KelUint32 slot = 0; slot < TALVO_CLIENT_ALARM_COUNT; ++slot) {
            if (alarms.active[slot]) {
                active.emplace_back(slot, alarms.levels[slot]);
            }
        }
        EXPECT_EQ(active, step.active);
    }
    KelMutexDestruct(&capturer.lock);
}

}  // namespace

// The renderer's CPU-usage measures reach the event thread only while the
// library runs; there each one tells the user interface its ten cuts
// (2720) and raises the alarms they call for, once; the end of the
// measures (action 9) clears them and tells nothing.
namespace {

TEST_F(AlarmsTest, CpuUsageMeasuresRaiseTheirAlarmsAndTheirEndClearsThem) {
    static std::vector<std::pair<uint32_t, std::vector<uint32_t>>> told;
    told.clear();
    logic_.outEventCb = [](uint32_t event, const void *data, uint32_t length, void *) {
        std::vector<uint32_t> words(length / 4);
        if (length != 0) memcpy(words.data(), data, words.size() * 4);
        told.emplace_back(event, words);
    };
    logic_.participantsLimit = 4;
    KelAppCpuUsageImpactInfo info{};
    info.action = kelAppCpuActionNothing;
    EXPECT_EQ(OnCpuUsageChangeEvent(nullptr, &info, &logic_), kelAppCpuActionNothing);
    info.action = kelAppCpuActionEncodeFpsHalf;
    EXPECT_EQ(OnCpuUsageChangeEvent(nullptr, &info, &logic_), kelAppCpuActionNothing) << "the library is not running";

    struct Step {
        KelUint32 action;
        std::vector<std::pair<KelUint32, KelUint32>> cuts;  // cut, count
        std::vector<std::pair<KelUint32, KelUint32>> alarms;  // active afterwards, with their levels
    } const steps[] = {
        {kelAppCpuActionEncodeFpsHalf, {{kelAppCpuCutDecodeFps15, 1}}, {{TALVO_CLIENT_ALARM_DECODE_FPS_CPU, 1}}},
        // An alarm raised keeps its level; half the resolution is the strongest cut.
        {kelAppCpuActionDecodeStreams,
         {{kelAppCpuCutDecodeFps7, 1}, {kelAppCpuCutDecodeResolutionHalf, 1}},
         {{TALVO_CLIENT_ALARM_DECODE_FPS_CPU, 1}, {TALVO_CLIENT_ALARM_DECODE_RESOLUTION_CPU, 2}}},
        // Three of a limit of four sources cut: more than half.
        {kelAppCpuActionDecodeQuality,
         {{kelAppCpuCutDecodeStreamsTo4, 3}, {kelAppCpuCutEncodeFpsHalf, 1}},
         {{TALVO_CLIENT_ALARM_DECODE_FPS_CPU, 1},
          {TALVO_CLIENT_ALARM_DECODE_RESOLUTION_CPU, 2},
          {TALVO_CLIENT_ALARM_DECODE_SOURCES_CPU, 2},
          {TALVO_CLIENT_ALARM_ENCODE_FPS_CPU, 1}}},
        {kelAppCpuActionNothing, {}, {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.action);
        told.clear();
        KelAppCpuUsageImpactInfo report{};
        report.action = s.action;
        for (const auto &[cut, count] : s.cuts) report.cuts[cut] = count;
        AppLogicOnCpuUsageImpact(&logic_, &report, sizeof report);
        const TalvoClientRequestAlarms_ alarms = Read();
        for (KelUint32 a = 0; a < TALVO_CLIENT_ALARM_COUNT; ++a) {
            KelUint32 level = 0;
            for (const auto &[alarm, l] : s.alarms) {
                if (alarm == a) level = l;
            }
            EXPECT_EQ(alarms.active[a], level != 0) << a;
            if (level != 0) {
                EXPECT_EQ(alarms.levels[a], level) << a;
            }
        }
        const bool tells = s.action != kelAppCpuActionNothing;
        if (tells) {
            ASSERT_FALSE(told.empty());
            EXPECT_EQ(told[0].first, static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT));
            EXPECT_EQ(told[0].second, std::vector<uint32_t>(report.cuts, report.cuts + kelAppCpuCutCount));
        } else {
            for (const auto &[event, words] : told) {
                EXPECT_NE(event, static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT));
            }
        }
    }
    // A report too short to read changes nothing.
    told.clear();
    AppLogicOnCpuUsageImpact(&logic_, &info, sizeof info - 1);
    EXPECT_TRUE(told.empty());
}

}  // namespace
