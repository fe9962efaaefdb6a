// The call statistics the library runs during a joined call: the statistics
// thread lives from the join to the participant's end, private request
// 300716 reads the echo coupling of the call's audio path, and while the
// user interface enables statistics the participants' received rates are
// kept for the statistics queries.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>

#include "Kel/Testing/KelTestPulseSuite.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientCallTestSupport.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Logic/AppParticipantRates.h"

namespace {

// A suite of its own over the shared fixture (see the proxy-join tests).
class CallStatisticsBase : public ConferenceTest {
  protected:
    // The threads of this process named name (as the system lists them).
    static int ThreadsNamed(const std::string &name) {
        int count = 0;
        DIR *tasks = opendir("/proc/self/task");
        if (tasks == nullptr) {
            return -1;
        }
        while (const dirent *entry = readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string text;
            if (comm && std::getline(comm, text) && text == name) {
                ++count;
            }
        }
        closedir(tasks);
        return count;
    }
    // Request 300716 on a word that starts at start.
    static int32_t AudioStats(int32_t start) {
        int32_t word = start;
        TalvoClientRequestPrivate_ tunnel{};
        tunnel.requestType = TALVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS;
        tunnel.data = &word;
        tunnel.dataSize = sizeof word;
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &tunnel, sizeof tunnel), 0u);
        return word;
    }
    void EchoCancellation(bool on) {
        OnEventThread([on](AppLogic_ *) {
            const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
            ASSERT_NE(ops, nullptr);
            ops->setAudioSetting(on, false, ops->data);
        });
    }
    void JoinConference() {
        recorder_.Clear();
        const size_t sessions = conference_.SessionCount();
        ASSERT_NE(Join(RouterAddress("conf1")), 0u);
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions; }));
        AnswerSessions();
        ASSERT_TRUE(
            keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    }
};
using CallStatisticsTest = keltest::WithPulseServer<CallStatisticsBase>;

// The microphone hears its own speaker (Mic0 is a remap of Speaker0's
// monitor). Outside a call the request leaves its word alone; in the call it
// reads the participant's echo estimate while echo cancellation is on and
// -99 otherwise; the statistics thread runs only while the call does.
TEST_F(CallStatisticsTest, TheStatisticsRunWithTheCallAndReadItsEchoCoupling) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    const KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
    ASSERT_TRUE(keltest::WaitFor([&] {
        return DeviceSelectionManagerGetDeviceIndexByName(kMic, "Mic0") < 30 &&
               DeviceSelectionManagerGetDeviceIndexByName(kSpk, "Speaker0") < 30;
    }));
    OnEventThread([&](AppLogic_ *) {
        EXPECT_TRUE(
            DeviceSelectionManagerSetSelectedDevice(kMic, DeviceSelectionManagerGetDeviceIndexByName(kMic, "Mic0"), false));
        EXPECT_TRUE(DeviceSelectionManagerSetSelectedDevice(
            kSpk, DeviceSelectionManagerGetDeviceIndexByName(kSpk, "Speaker0"), false));
    });
    EXPECT_EQ(AudioStats(12345), 12345) << "outside a call nothing is read";
    EXPECT_EQ(ThreadsNamed("AppLogicStatThr"), 0);

    for (const bool echoCancellation : {true, false}) {
        SCOPED_TRACE(echoCancellation ? "echo cancellation on" : "echo cancellation off");
        EchoCancellation(echoCancellation);
        ASSERT_NO_FATAL_FAILURE(JoinConference());
        EXPECT_TRUE(keltest::WaitFor([] { return ThreadsNamed("AppLogicStatThr") == 1; }));
        bool onInCall = false;
        OnEventThread([&](AppLogic_ *logic) {
            onInCall = DeviceSelectionManagerEchoCancellationEnabled();
            auto *block = static_cast<AppFramework_ *>(logic->appObjects.load());
            ASSERT_NE(block, nullptr);
            EXPECT_NE(KelAppCapturerGetMic_(&block->capturer), nullptr);
        });
        EXPECT_EQ(onInCall, echoCancellation);
        const int32_t coupling = AudioStats(12345);
        if (echoCancellation) {
            // The echo suppressor's estimate, whatever it is just now.
            EXPECT_NE(coupling, 12345);
            EXPECT_NE(coupling, -99);
        } else {
            EXPECT_EQ(coupling, -99);
        }
        ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
        EXPECT_EQ(ThreadsNamed("AppLogicStatThr"), 0) << "the statistics end with the participant";
        EXPECT_EQ(AudioStats(12345), 12345);
    }
}

// The call engine lists the local endpoint among the participants: with
// statistics enabled its received rates are kept by the thread's passes and
// the statistics query reads them; disabled, two passes keep nothing.
// Private request 300702 reads the received video load either way.
TEST_F(CallStatisticsTest, ReceivedRatesAreKeptWhileStatisticsAreEnabled) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    const auto kept = [this](const std::string &uri) {
        AppParticipantRate_ rate;
        return AppParticipantRatesFind(&logic_->participantRates, uri.c_str(), &rate) != 0;
    };
    // Each pass of the thread writes the processor load over the mark.
    const auto twoPasses = [this] {
        for (int i = 0; i < 2; ++i) {
            logic_->cpuUtilization = 12345;
            if (!keltest::WaitFor([this] { return logic_->cpuUtilization.load() != 12345; })) {
                return false;
            }
        }
        return true;
    };
    const auto statisticsOf = [](TalvoClientRequestParticipantStatisticsAt_ *statistics) {
        *statistics = {};
        statistics->statistics.videoKbpsReceived = statistics->statistics.audioKbpsReceived = 77;
        return TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, statistics,
                                      sizeof *statistics);
    };
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "statistics enabled" : "statistics disabled");
        EXPECT_EQ(TalvoClientSendRequest(enabled ? TALVO_CLIENT_REQUEST_STATISTICS_ENABLE
                                                 : TALVO_CLIENT_REQUEST_STATISTICS_DISABLE,
                                         nullptr, 0),
                  0u);
        ASSERT_NO_FATAL_FAILURE(JoinConference());
        TalvoClientRequestParticipantStatisticsAt_ statistics;
        ASSERT_TRUE(keltest::WaitFor([&] { return statisticsOf(&statistics) == 0; }));
        const std::string self = statistics.statistics.uri;
        ASSERT_EQ(self.rfind("scip:", 0), 0u) << self;
        ASSERT_TRUE(twoPasses());
        EXPECT_EQ(kept(self), enabled) << self;
        // Nobody sends video: the received video load is 0; a short record
        // is refused.
        float load = 7.0f;
        TalvoClientRequestPrivate_ tunnel{TALVO_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION, &load, sizeof load, 0};
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &tunnel, sizeof tunnel), 0u);
        EXPECT_EQ(load, 0.0f);
        tunnel.dataSize = 3;
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &tunnel, sizeof tunnel), 2u);
        ASSERT_EQ(statisticsOf(&statistics), 0u);
        // Kept: the endpoint receives nothing from itself; not kept: left.
        EXPECT_EQ(statistics.statistics.videoKbpsReceived, enabled ? 0u : 77u);
        EXPECT_EQ(statistics.statistics.audioKbpsReceived, enabled ? 0u : 77u);
        ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
    }
}

}  // namespace
