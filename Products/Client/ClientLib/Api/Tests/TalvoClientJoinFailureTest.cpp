// Calls that end because the media router stops taking part: a router that
// falls silent in the call or at the join.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Kel/Cmcp/PlugIn/KelCmcpDialog.h"
#include "Kel/Scip/PlugIn/KelScipDialog.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Testing/KelTestPacedCamera.h"
#include "Kel/Testing/Peers/KelTestTalvoProxyServer.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientCallTestSupport.h"

namespace {

// Holds a loop's thread in a timer callback until released: whatever the
// loop carries (here the router's signalling stack and its transports)
// answers nothing meanwhile. The sockets stay open and the kernel still
// takes connections, so the client sees silence, not a closed connection.
class LoopHold {
  public:
    explicit LoopHold(KelTimerManager *timers) : timers_(timers) {}
    ~LoopHold() { Release(); }
    ::testing::AssertionResult Hold() {
        if (KelTimerConstruct(&timer_, Entered, this, timers_) == nullptr) {
            return ::testing::AssertionFailure() << "no timer";
        }
        built_ = true;
        if (!KelTimerStart(&timer_, KelTimeMsecs(1))) {
            return ::testing::AssertionFailure() << "timer not started";
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
        return ::testing::AssertionSuccess();
    }
    void Release() {
        if (!built_) {
            return;
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            released_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
        }
        KelTimerDestruct(&timer_);
        built_ = false;
    }

  private:
    static void Entered(KelTimer *, void *data) {
        auto *self = static_cast<LoopHold *>(data);
        std::unique_lock<std::mutex> lock(self->mutex_);
        self->held_ = true;
        self->changed_.notify_all();
        self->changed_.wait(lock, [self] { return self->released_; });
        self->held_ = false;
        self->changed_.notify_all();
    }
    KelTimerManager *timers_;
    KelTimer timer_{};
    bool built_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
};

// A suite of its own (the shared fixture is per file, see ProxyJoinTest).
class JoinFailureTest : public ConferenceTest {
  protected:
    void SetUp() override {
        // Sessions refresh four times a second and a session without an
        // answer for 5 s is over: a healthy router answers many times in
        // that period even under load, a silent one is found in seconds.
        KelScipDialogSetRefreshTimings_(KelTimeMsecs(250), KelTimeSecs(5));
        ConferenceTest::SetUp();
    }
    void TearDown() override {
        ConferenceTest::TearDown();
        KelScipDialogSetRefreshTimings_(0, 0);
    }
    KelTimerManager *FocusTimers() { return KelSocketTimerLoopGetTimerManager(&focusLoop_); }
    // The manager's join, admitted by the router: back when the call is active.
    void JoinActive(const char *conference) {
        const size_t sessions = conference_.SessionCount();
        ASSERT_NE(Join(RouterAddress(conference)), 0u);
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions; }));
        AnswerSessions();
        ASSERT_TRUE(
            keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
        ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 1; }));
        EXPECT_EQ(State(), APP_STATE_JOINED);
    }
    // After a call: back in idle with the framework's own transports and no
    // participant, 1203 last.
    void ExpectCallGone() {
        EXPECT_EQ(State(), APP_STATE_IDLE);
        EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED), 1u);
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
        OnEventThread([](AppLogic_ *logic) {
            EXPECT_EQ(logic->localParticipantUri[0], '\0');
            EXPECT_FALSE(logic->joinRunning.load());
            const AppFramework_ *block = AppFrameworkOf(logic);
            EXPECT_TRUE(block == nullptr || block->participant == nullptr);
        });
    }
};

// A router whose signalling falls silent in a joined call (its connection
// left open): the session's refreshes go unanswered, the call
// engine ends the call as a lost connection and the user is told
// "Connection to server lost" (78) once, back in idle.
TEST_F(JoinFailureTest, ARouterFallingSilentInTheCallEndsItAsConnectionLost) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    recorder_.Clear();
    ASSERT_NO_FATAL_FAILURE(JoinActive("conf1"));
    EXPECT_TRUE(Messages().empty());

    keltest::LogCapture log("debug@App");
    recorder_.Clear();
    {
        LoopHold silence(FocusTimers());
        ASSERT_TRUE(silence.Hold());
        ASSERT_TRUE(WaitIdleCleared());
    }
    EXPECT_EQ(Messages(), std::vector<uint32_t>{78});
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
    EXPECT_EQ(log.Count("Connection to server lost"), 1u);
    EXPECT_EQ(log.Count("Received APP_CALLBACKEVENT_REMOTEDISCONNECT"), 1u);
    ASSERT_NO_FATAL_FAILURE(ExpectCallGone());
}

// A router silent to the first, direct attempt of a join (the session is
// never answered): the join timer ends the attempt (the time-out's path) and
// the join retries through the known proxy server (out-event 1000), which
// reaches the router once it answers again; the retried join is admitted.
TEST_F(JoinFailureTest, ARouterSilentAtTheJoinIsRetriedThroughTheProxyServer) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    AppConfigurationUnsignedSet_(&appConfig, kAppConfigUnsignedJoinRetryTimer, 1, true);
    keltest::TestTalvoProxyServer server;
    AppConfigurationClearTalvoProxies(&appConfig);
    AppConfigurationAddTalvoProxy(&appConfig, server.Address().c_str());
    AppConfigurationSetProxySettings(&appConfig, 0);
    keltest::LogCapture log("debug@App");
    recorder_.Clear();
    const size_t sessions = conference_.SessionCount();
    {
        LoopHold silence(FocusTimers());
        ASSERT_TRUE(silence.Hold());
        ASSERT_NE(Join(RouterAddress("conf1")), 0u);
        ASSERT_TRUE(keltest::WaitFor([&] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_PROXY_RETRY) == 1; }));
        EXPECT_EQ(conference_.SessionCount(), sessions) << "nothing reached the silent router";
        EXPECT_EQ(log.Count("Join timeout happened"), 1u);
    }
    // The router answers again: the retry through the proxy server joins.
    ASSERT_TRUE(keltest::WaitFor([&] {
        AnswerSessions();
        return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1;
    }));
    OnEventThread([](AppLogic_ *logic) { EXPECT_TRUE(AppFrameworkOf(logic)->transports.viaProxy); });
    EXPECT_GT(server.Accepted(), 0u);
    EXPECT_TRUE(Messages().empty());
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 1; }));
    recorder_.Clear();
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
    EXPECT_EQ(Messages(), std::vector<uint32_t>{77});
    ASSERT_NO_FATAL_FAILURE(ExpectCallGone());
    OnEventThread([](AppLogic_ *logic) { EXPECT_FALSE(logic->joinRetry); });
    AppConfigurationClearTalvoProxies(&appConfig);
    AppConfigurationUnsignedSet_(&appConfig, kAppConfigUnsignedJoinRetryTimer, 6, true);
}

// The router refers a joined member to another conference: the client's
// membership refuses the command (402), the referral changes nothing (the
// user interface is not told, the logic logs nothing of it), and the call
// stays joined with its media reaching the router; the manager's leave then
// ends it as usual.
TEST_F(JoinFailureTest, ARoutersReferralLeavesTheCallRunning) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    recorder_.Clear();
    ASSERT_NO_FATAL_FAILURE(JoinActive("conf1"));
    const std::string member = conference_.Roster().front();
    keltest::LogCapture log("debug@all");
    recorder_.Clear();
    bool sent = false;
    OnFocusLoop([&] { sent = conference_.Refer(member, "conf1", "scip:elsewhere@127.0.0.1"); });
    ASSERT_TRUE(sent);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.ReferResult() != 0; }));
    EXPECT_EQ(conference_.ReferResult(), KEL_CMCP_PROTOCOL_VIOLATION);
    // Media goes on reaching the router after the referral.
    const size_t received = router_->Received(member);
    ASSERT_TRUE(keltest::WaitFor([&] { return router_->Received(member) > received; }));
    EXPECT_EQ(State(), APP_STATE_JOINED);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED), 0u);
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED), 0u);
    // The only errors are the signalling stack's own records of the refused
    // command (as the client sent the answer and as the router took it); the
    // application logic does not mention the referral.
    size_t refusals = 0;
    for (const keltest::LogCapture::Line &line : log.Lines()) {
        const bool refusal = line.category == "KelCmcpSignaling" &&
                             line.message.find("<conferenceRefer>: Protocol violation") != std::string::npos;
        refusals += refusal ? 1 : 0;
        if (!refusal) {
            EXPECT_GT(line.level, KEL_LOG_LEVEL_ERROR)
                << line.levelName << " " << line.category << " " << line.function << ": " << line.message;
        }
        if (line.category == "App") {
            EXPECT_EQ(line.message.find("efer"), std::string::npos) << line.message;
        }
    }
    EXPECT_EQ(refusals, 2u);
    EXPECT_EQ(conference_.Roster(), std::vector<std::string>{member});

    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
    EXPECT_EQ(Messages(), std::vector<uint32_t>{77});
    ASSERT_NO_FATAL_FAILURE(ExpectCallGone());
}


// A joined call with the client's camera running.
class CameraCallTest : public ConferenceTest {
  protected:
    void SetUp() override {
        camera_ = std::make_unique<keltest::PacedCamera>("Test camera", "test:0");
        ConferenceTest::SetUp();
    }
    void TearDown() override {
        ConferenceTest::TearDown();
        camera_.reset();
    }
    // The camera encoder's pixel rate (width x height x frame rate), 0 while
    // nothing is encoded.
    KelUint32 EncodePixelRate() {
        KelUint32 rate = 0;
        OnEventThread([&rate](AppLogic_ *logic) {
            AppFramework_ *block = AppFrameworkOf(logic);
            KelAppCapturerVideoEncodeChangeParams p{};
            if (block != nullptr && KelAppCapturerGetVideoEncodeChangeParams(&block->capturer, &p)) {
                rate = p.width * p.height * p.frameRate;
            }
        });
        return rate;
    }
    // The renderer's decode budget: the pixel rate one received stream may take.
    KelUint32 DecodeBudget() {
        KelUint32 budget = 0;
        OnEventThread([&budget](AppLogic_ *logic) {
            KelAppRendererResources *res = &AppFrameworkOf(logic)->renderer.resources;
            KelAppRendererResourcesLocker lock(res);
            budget = res->cpuPixelRatePerStream;
        });
        return budget;
    }
    std::unique_ptr<keltest::PacedCamera> camera_;
};

// The decode budget follows the camera's encoder and the user's shares: an
// encoder below 640x360 at 30 a second gives each stream 2,764,800 pixels a
// second; sharing a screen raises it by 3/10, sharing a window by 1/10, and
// the end of a share brings it back; each change is logged with the encoder's
// pixel rate.
TEST_F(CameraCallTest, TheDecodeBudgetFollowsTheEncoderAndTheUsersShares) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    keltest::LogCapture log("debug@App");
    recorder_.Clear();
    ASSERT_NO_FATAL_FAILURE(DirectJoinActive("conf1"));
    // The encoder's start recomputes the budget.
    ASSERT_TRUE(keltest::WaitFor([&] {
        return EncodePixelRate() != 0 &&
               !log.Find("Recalculating number of decode streams based on encode pixel rate").empty();
    }));
    EXPECT_EQ(DecodeBudget(), 2764800u);

    const std::string screenId = FirstScreenId();
    ASSERT_FALSE(screenId.empty());
    const uint32_t conferenceWindow = ConferenceWindowId();
    ASSERT_NE(conferenceWindow, 0u);

    struct Step {
        const char *name;
        bool share;              // else the user's unshare
        uint32_t kind, window;   // of the share
        bool screen;
        KelUint32 budget;
    } const steps[] = {
        {"screen share", true, 2, 1, true, 2764800 * 13 / 10},
        {"its end", false, 0, 0, false, 2764800},
        {"window share", true, 1, conferenceWindow, false, 2764800 * 11 / 10},
        {"its end", false, 0, 0, false, 2764800},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        log.Clear();
        if (step.share) {
            TalvoClientInEventShare_ record{};
            record.kind = step.kind;
            record.window = step.window;
            snprintf(record.screenId, sizeof record.screenId, "%s", step.screen ? screenId.c_str() : "");
            ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SHARE, &record, sizeof record));
        } else {
            ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
        }
        Drain();
        EXPECT_EQ(DecodeBudget(), step.budget);
        const std::vector<keltest::LogCapture::Line> recalculated =
            log.Find("Recalculating number of decode streams based on encode pixel rate");
        ASSERT_EQ(recalculated.size(), 1u);
        EXPECT_NE(recalculated[0].message.find("and limited BW = 0"), std::string::npos) << recalculated[0].message;
    }
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
}

// The call's media round-trip time (private request 300210) reads 0 while no
// receiver report has measured it: a lone member hears none, and the
// engine's "not measured" is no figure for the statistics window or the
// spike warning.
TEST_F(CameraCallTest, TheMediaRoundTripReadsZeroUntilMeasured) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    ASSERT_NO_FATAL_FAILURE(DirectJoinActive("conf1"));
    ASSERT_TRUE(keltest::WaitFor([&] { return EncodePixelRate() != 0; }));
    uint32_t rtt = 0xA5A5A5A5u;
    // The camera's sender exists once its statistics answer.
    ASSERT_TRUE(keltest::WaitFor([&] {
        return PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT, &rtt, sizeof rtt) == 0 && rtt != 0xA5A5A5A5u;
    }));
    EXPECT_EQ(rtt, 0u);
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
}

}  // namespace
