// The call tests' fixtures: the manager's side (CallTest) and the media
// router's side in the test process (ConferenceTest).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTCALLTESTSUPPORT_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTCALLTESTSUPPORT_H

#include <gtest/gtest.h>

#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/Testing/KelTestGlDriver.h"
#include "Kel/Testing/KelTestTkfWriter.h"
#include "Kel/Testing/Peers/KelTestSquid.h"
#include "Kel/Testing/Peers/KelTestTalvoProxyServer.h"
#include "Kel/Testing/KelTestRunOnTimers.h"
#include "Kel/Ui/KelScreenManager.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientFocusListener.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientManagerTestSupport.h"
#include "Products/Client/ClientLib/Logic/AppLogicViews.h"

namespace {


class CallTest : public F3Test {
  protected:
    void SetUp() override {
        F3Test::SetUp();
        AppLogicTimings_ timings = *AppLogicGetTimings();
        timings.ringSecond = KelTimeMsecs(200);  // 35 calling rounds: 7 s for a command to arrive
        timings.requeueWait = KelTimeMsecs(1);
        AppLogicSetTimings_(&timings);
        ASSERT_TRUE(Start(false, Anchors()));
        AppConfigurationSetServerAddress(&appConfig, "127.0.0.1");
        AppConfigurationSetServerPort(&appConfig, std::to_string(manager_->Port()).c_str());
        AppConfigurationSetTalvoManagerId(&appConfig, "km");
        OnEventThread([](AppLogic_ *logic) { EXPECT_TRUE(LogicResetEmcp(logic)); });
        ASSERT_TRUE(manager_->WaitCount(kelCsEmcpTypeNotification, 1, 1)) << "Join";
        ASSERT_NO_FATAL_FAILURE(StartUpdates());
        ASSERT_TRUE(keltest::WaitFor([this] {
            const auto v = recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING);
            return !v.empty() && v.back() == 1;
        }));
    }
    // The trusted bundle the library starts with: a PEM file, empty for none.
    virtual std::string Anchors() { return ""; }
    void SetState(KelUint32 state) {
        OnEventThread([state](AppLogic_ *logic) { logic->state = state; });
    }
};


// The media router's side in the test process: a conference focus on a SCIP
// stack of its own loop (its transports stay out of the transport manager,
// which holds the client's) with the loopback router answering its sessions.
class ConferenceTest : public CallTest {
  protected:
    // The display's first screen, as a screen manager of the test's own sees
    // it; empty when there is none.
    static std::string FirstScreenId() {
        std::string id;
        KelScreenManager manager;
        if (KelScreenManagerConstruct(&manager, nullptr, KelMallocAllocatorGet()) == nullptr) {
            return id;
        }
        KelVector_KelScreen screens;
        KelVectorConstructDefault(&screens, KelMallocAllocatorGet());
        if (KelScreenManagerStart(&manager) && KelScreenManagerGetScreens(&manager, &screens) &&
            KelVectorSize(&screens) > 0) {
            id = KelStringGetCStr(&KelVectorAt(&screens, 0)->id);
        }
        KelScreenManagerStop(&manager);
        KelVectorDestruct(&screens);
        KelScreenManagerDestruct(&manager);
        return id;
    }
    // The X window of the call's main view (0 before there is one).
    uint32_t ConferenceWindowId() {
        uint32_t window = 0;
        OnEventThread([&window](AppLogic_ *logic) {
            void *id = nullptr;
            KelWindowGetId(&AppFrameworkOf(logic)->renderer.view.main, &id);
            window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id));
        });
        return window;
    }
    void SetUp() override {
        if (xvfb_.Display().empty()) {
            GTEST_SKIP() << "Xvfb is not available";
        }
        xvfb_.Use();
        // The renderer's tiles draw (labels, the background) in these calls.
        keltest::KeepGlDriverLoaded(xvfb_.Display());
        AppLogicAllowLoopbackAddresses_(true);
        ASSERT_TRUE(KelClientInitialize());
        ASSERT_TRUE(KelScipPlugInInitialize());
        librariesInitialized_ = true;
        KelAllocator *a = KelMallocAllocatorGet();
        ASSERT_NE(KelSocketTimerLoopConstruct(&focusLoop_, "Focus loop", KelThreadGetPriorityMax(), a), nullptr);
        focusLoopBuilt_ = true;
        ASSERT_NE(KelTcpTransportConstruct(&focusTcp_, KelSocketTimerLoopGetSocketEngine(&focusLoop_), a), nullptr);
        ASSERT_NE(KelUdpTransportConstruct(&focusUdp_, KelSocketTimerLoopGetSocketEngine(&focusLoop_), a), nullptr);
        transportsBuilt_ = true;
        ASSERT_NE(KelScipSignalingStackConstruct(&focus_, KelSocketTimerLoopGetTimerManager(&focusLoop_), a), nullptr);
        focusBuilt_ = true;
        ASSERT_TRUE(AddFocusListener(&focus_, KelTcpTransportGetTransport(&focusTcp_), "TCP"));
        ASSERT_NO_FATAL_FAILURE(AddTlsListeners());
        KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus_);
        conference_.AttachTo(fs);
        conference_.AddConference("conf1");
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelUdpTransportGetTransport(&focusUdp_),
                                                             RouterCrypto());
        ASSERT_TRUE(KelScipSignalingStackStart(&focus_));
        CallTest::SetUp();
    }
    void TearDown() override {
        // The focus goes first: its sessions hold addresses it read through
        // the process-wide transport manager, which were the client's
        // conference transports while a call ran (a tunnel's addresses refer
        // to their transport until they are freed).
        if (focusLoopBuilt_) {
            OnFocusLoop([this] { conference_.Stop(); });
            KelSocketTimerLoopStop(&focusLoop_);
        }
        router_.reset();
        if (focusBuilt_) {
            KelScipSignalingStackStop(&focus_);
            KelScipSignalingStackDestruct(&focus_);
        }
        CallTest::TearDown();
        if (focusTlsBuilt_) {
            KelCsTlsTransportDestruct(&focusTls_);
            KelCsTlsUninitialize();
        }
        if (transportsBuilt_) {
            KelUdpTransportDestruct(&focusUdp_);
            KelTcpTransportDestruct(&focusTcp_);
        }
        if (focusLoopBuilt_) {
            KelSocketTimerLoopDestruct(&focusLoop_);
        }
        AppLogicAllowLoopbackAddresses_(false);
        if (librariesInitialized_) {
            KelScipPlugInUninitialize();
            KelClientUninitialize();
        }
    }
    std::string RouterAddress(const char *conference) {
        KelTransportAddress address;
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 0, &address));
        const std::string text = std::string("scip:") + conference + "@127.0.0.1:" +
                                 std::to_string(KelTransportAddressGetAddress(&address)->port) + ";transport=TCP";
        KelTransportAddressDestruct(&address);
        return text;
    }
    // The router's address at its TLS listener of index (FocusTlsListeners' order).
    std::string SecureRouterAddress(const char *conference, size_t index) {
        KelTransportAddress address;
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 1 + index, &address));
        const KelCsTlsTransportAddressData *d = KelCsTlsTransportAddressGetData(&address);
        EXPECT_NE(d, nullptr);
        const int port = d != nullptr ? KelTransportAddressGetAddress(&d->inner)->port : 0;
        KelTransportAddressDestruct(&address);
        return std::string("scip:") + conference + "@127.0.0.1:" + std::to_string(port) + ";transport=TLS";
    }
    // A secured router: a TLS listener (after the TCP one) for each of these
    // certificate and key files, and SRTP on every leg with this factory.
    struct FocusTls {
        std::string certificate, key;
    };
    virtual std::vector<FocusTls> FocusTlsListeners() { return {}; }
    virtual KelRtpCryptoFactory *RouterCrypto() { return nullptr; }
    void AddTlsListeners() {
        const std::vector<FocusTls> listeners = FocusTlsListeners();
        if (listeners.empty()) {
            return;
        }
        KelAllocator *a = KelMallocAllocatorGet();
        ASSERT_TRUE(KelCsTlsInitialize());
        ASSERT_NE(KelCsTlsTransportConstruct(&focusTls_, "TLS", KelTcpTransportGetTransport(&focusTcp_),
                                             KelSocketTimerLoopGetTimerManager(&focusLoop_), a),
                  nullptr);
        focusTlsBuilt_ = true;
        for (const FocusTls &l : listeners) {
            EXPECT_TRUE(AddFocusListener(&focus_, KelCsTlsTransportGetTransport(&focusTls_), "TLS", l.certificate, l.key));
        }
    }
    // A private request through the public request 199999.
    static uint32_t PrivateRequest(uint32_t type, void *data, uint32_t size, uint32_t value = 0) {
        TalvoClientRequestPrivate_ tunnel{};
        tunnel.requestType = type;
        tunnel.data = data;
        tunnel.dataSize = size;
        tunnel.value = value;
        return TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &tunnel, sizeof tunnel);
    }
    // The user's direct join of conference, the router answering it: back
    // when the call is active.
    void DirectJoinActive(const char *conference) {
        ASSERT_TRUE(DirectJoin(conference));
        ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
        AnswerSessions();
        ASSERT_TRUE(
            keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    }
    // The user interface's direct join to the focus (private in-event 200800):
    // the router's host and port only, the conference apart.
    bool DirectJoin(const char *conference) {
        KelTransportAddress address;
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 0, &address));
        AppLogicDirectJoin_ join{};
        snprintf(join.host, sizeof join.host, "%s", "127.0.0.1");
        snprintf(join.port, sizeof join.port, "%u", static_cast<unsigned>(KelTransportAddressGetAddress(&address)->port));
        KelTransportAddressDestruct(&address);
        snprintf(join.conferenceId, sizeof join.conferenceId, "%s", conference);
        return TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &join, sizeof join);
    }
    std::vector<uint32_t> EndProcessing() { return recorder_.Values(TALVO_CLIENT_OUT_EVENT_END_PROCESSING); }
    // Ends a joined call the way the manager and router do: the manager's
    // leave command, then the router boots the member; the call is cleared.
    void LeaveAndBoot() {
        const KelUint leave = Simple(KelCsEmcpLeaveConfCommandConstruct);
        ASSERT_NE(leave, 0u);
        // The leave first: the router's disconnect must not overtake it.
        ASSERT_TRUE(WaitHandled(leave));
        bool booted = false;
        OnFocusLoop([&] { booted = conference_.Boot(conference_.Roster().front()); });
        ASSERT_TRUE(booted);
        ASSERT_TRUE(WaitIdleCleared());
    }
    // Runs f on the focus loop's thread and waits for it: the focus's stack
    // is that thread's.
    void OnFocusLoop(const std::function<void()> &f) {
        keltest::RunOnTimers(KelSocketTimerLoopGetTimerManager(&focusLoop_), f);
    }
    void AnswerSessions() {
        OnFocusLoop([this] { conference_.AnswerSessions(); });
    }
    // Waits until the join reaches the router (a session more than before)
    // or the call is cleared first. A join the library ended says so at
    // once, with its user messages and the errors log logged (log should
    // hold every category's errors), instead of waiting out the limit.
    ::testing::AssertionResult WaitJoinReachesRouter(size_t sessions, const keltest::LogCapture &log) {
        keltest::WaitFor([&] {
            return conference_.SessionCount() > sessions ||
                   recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) > 0;
        });
        if (conference_.SessionCount() > sessions) {
            return ::testing::AssertionSuccess();
        }
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << (recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) > 0
                        ? "the join ended before it reached the router"
                        : "the join did not reach the router")
                << "; user messages:";
        for (uint32_t m : Messages()) {
            failure << " " << m;
        }
        for (const keltest::LogCapture::Line &line : log.Lines()) {
            if (line.level <= KEL_LOG_LEVEL_ERROR) {
                failure << "\n  " << line.levelName << " " << line.category << " " << line.function << ": "
                        << line.message;
            }
        }
        return failure;
    }
    // The transports registered under name.
    static KelTransport *Registered(const char *name) {
        return KelTransportManagerGetTransport(KelTransportManagerGetDefault(), name);
    }
    // The out-event codes in order, without the start's credential report,
    // which comes a fixed while after the start whatever a call does.
    std::vector<uint32_t> Codes() {
        std::vector<uint32_t> codes;
        for (const MgrOutEvent &e : recorder_.Events()) {
            if (e.code != TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL) {
                codes.push_back(e.code);
            }
        }
        return codes;
    }

    keltest::Xvfb xvfb_;
    KelSocketTimerLoop focusLoop_{};
    KelTcpTransport focusTcp_{};
    KelUdpTransport focusUdp_{};
    KelScipSignalingStack focus_{};
    KelCsTlsTransport focusTls_{};
    bool librariesInitialized_ = false, focusLoopBuilt_ = false, transportsBuilt_ = false, focusBuilt_ = false;
    bool focusTlsBuilt_ = false;
    keltest::TestConference conference_;
    std::unique_ptr<keltest::TestMediaRouter> router_;
};


}  // namespace

#endif
