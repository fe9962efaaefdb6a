// The fixtures of the signed-in client's tests with the conference manager:
// the recorder of out-events, the library started on a private home, the
// fake portal and manager (F3), the road to the bound user.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTMANAGERTESTSUPPORT_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTMANAGERTESTSUPPORT_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestMediaRouter.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/Peers/KelTestFakeManager.h"
#include "Kel/Testing/Peers/KelTestFakePortal.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientTestSupport.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Api/TalvoClientTesting.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppConfigurationKeys.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppLogicViews.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Logic/AppLogicConference.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicPrivateInEvents.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Client/ClientLib/Support/AppCertificateStore.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"
#include "Products/Common/KcapClient/AppKcapClient.h"
#include "Products/Common/KcapClient/AppKcapTransaction.h"
#include "Products/Common/KcapClient/KCAPChallengeResponse.h"
#include "Products/Common/KcapClient/KCAPParser.h"


namespace {

// Builds a layered test environment: ManagerTest runs the client library in a private home, F3Test
// adds an in-process fake manager, and RoadTest adds a fake portal whose log-in answer names that
// manager. Each layer sets up its base first and also tears its base down first, so the library
// has stopped before its peers go. A test calls Start, drives the client with a sign-in, manager
// commands or raw events, and reads the outcome from the recorder, the fakes or the hook's fields.
// Events are handled on the library's own thread, so OnEventThread, Drain and the waits order the
// checks after that work.
constexpr const char *kPassword = "s3cret-pw";
constexpr const char *kPak = "PAK-secret-1";

using MgrOutEvent = apptest::OutEvent;
using MgrRecorder = apptest::OutEventRecorder;

// The start data as the manager client would have got it.
struct StartSeen {
    // The strings are copies, so an entry stays valid after the hook's start data is gone.
    // StartLog::Hook fills the struct by position: a field added or moved here must be added or
    // moved in its brace list too.
    std::string managerAddress, managerId, locationTag, serverAddress, caCertFile, portalVersion, sysVersion;
    int connectionState = 0;
    // -1 marks a value never filled in, distinct from both 0 and 1.
    int verifyCert = -1;
    unsigned heartbeat = 0;
};

// Stands in for the manager client's start when Start is called with hooked set. The mutex guards
// starts, which the hook appends to while a test may be reading.
struct StartLog {
    std::mutex mutex;
    std::vector<StartSeen> starts;
    // Makes the hook report a failed start; the attempt is recorded all the same.
    bool refuse = false;
    static KelBool Hook(AppLogic_ *, const AppEmcpClientStartData_ *d, void *u) {
        auto *log = static_cast<StartLog *>(u);
        // A null field becomes an empty string, since building a std::string from null is
        // undefined. A test therefore can't tell a null field from an empty one.
        auto s = [](const char *t) { return std::string(t != nullptr ? t : ""); };
        StartSeen seen{s(d->managerAddress), s(d->managerId),  s(d->locationTag),  s(d->serverAddress),
                       s(d->caCertFile),     s(d->portalVersion), s(d->sysVersion), d->connectionState,
                       d->verifyCert,        d->heartbeatTimeout};
        std::lock_guard<std::mutex> lock(log->mutex);
        log->starts.push_back(seen);
        return !log->refuse;
    }
    // Returns a copy taken under the lock, so a test can walk it while the hook appends more.
    std::vector<StartSeen> Starts() {
        std::lock_guard<std::mutex> lock(mutex);
        return starts;
    }
};

std::string Json(const std::string &text) { return keltest::PortalJson(text); }

// Builds one portal answer: the response's name and a list of name and value pairs. Answer("R",
// {{"a","b"},{"c","[1]"}}) gives response "R" with the fields ["a","b"] and ["c",[1]].
std::string Answer(const std::string &element, const std::vector<std::pair<std::string, std::string>> &fields) {
    std::string out = "{\"response\":" + Json(element) + ",\"fields\":[";
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string &v = fields[i].second;
        // A value that starts with "[" goes in as raw JSON, which is how the nested Entity list
        // gets through; other values are turned into JSON text. A plain text starting with "["
        // would therefore not be quoted.
        out += (i ? "," : "") + std::string("[") + Json(fields[i].first) + "," + (v.rfind("[", 0) == 0 ? v : Json(v)) +
               "]";
    }
    return out + "]}";
}

// A portal whose log-in names the fake manager at vmaddress.
std::string ManagerScenario(const std::string &vmaddress, const std::map<std::string, std::string> &more = {},
                            const std::string &portalVersion = "3.2.1") {
    std::map<std::string, std::string> actions = {
        {"GetPortalVersionRequest", Answer("GetPortalVersionResponse", {{"portalVersion", portalVersion}})},
        {"logIn", Answer("LogInResponse", {{"pak", kPak}, {"vmaddress", vmaddress}, {"loctag", "tag-1"}})},
        {"GetPortalFeaturesRequest", Answer("GetPortalFeaturesResponse", {})},
        {"GetUserNameRequest", Answer("GetUserNameResponse", {{"realUserName", "ann"}})},
        {"linkEndpoint",
         Answer("LinkEndpointResponse",
                {{"Entity", R"([["entityID","e1"],["EntityType","Member"],["displayName","Ann"],["extension","7"]])"}})},
    };
    // An entry in more replaces the default answer of the same name or adds a new action. Its
    // value is inserted unquoted below, so it must already be JSON, such as the result of Answer.
    for (const auto &[k, v] : more) {
        actions[k] = v;
    }
    std::string out = "{\"actions\":{";
    bool first = true;
    for (const auto &[k, v] : actions) {
        out += (first ? "" : ",") + Json(k) + ":" + v;
        first = false;
    }
    return out + "}}";
}

// The body is inserted as it stands, so it must already be well-formed XML.
std::string KcapRequest(const std::string &body) {
    return std::string("<KCAP20:Root xmlns:KCAP20=\"") + kKcap20Namespace + "\"><Request>" + body +
           "</Request></KCAP20:Root>";
}

// An empty challenge leaves the Challenge element out altogether instead of sending an empty one;
// ManagerExpects treats an empty challenge to match. The challenge and extra are not escaped, so
// they must be ready for XML. The user name is the one SendSignIn signs in with.
std::string BindRequest(int id, const std::string &challenge, const std::string &extra = "") {
    return KcapRequest("<RequestID>" + std::to_string(id) + "</RequestID><BindUser><Username>ann</Username>" +
                       (challenge.empty() ? "" : "<Challenge>" + challenge + "</Challenge>") + extra +
                       "</BindUser>");
}

// What the manager expects for a bind answered with the password.
inline std::string ManagerExpects(const std::string &challenge, const std::string &password) {
    // With an empty challenge the answer is computed from kKcapDefaultChallenge, the counterpart
    // of a BindRequest without a Challenge element.
    KelString c, k, answer;
    KelStringConstructCStr(&c, challenge.empty() ? kKcapDefaultChallenge : challenge.c_str(), KelMallocAllocatorGet());
    KelStringConstructCStr(&k, password.c_str(), KelMallocAllocatorGet());
    KelStringConstructDefault(&answer, KelMallocAllocatorGet());
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_TRUE(BuildKcapChallengeResponse(&c, &answer, &k));
    // The text is copied out by length before the KelString that holds it is destructed.
    std::string text(KelStringGetCStr(&answer), answer.length);
    KelStringDestruct(&c);
    KelStringDestruct(&k);
    KelStringDestruct(&answer);
    return text;
}

// The base of the fixtures: a private home, short timings and the hooks into the library's logic.
// SetUp doesn't start the library; a test calls Start itself, and the methods that use logic_ need
// that to have succeeded.
class ManagerTest : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    void SetUp() override {
        // A fatal failure inside a called function returns only from that function, so the wrapper
        // is needed to end SetUp here as well.
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-manager", {"SSL_CERT_FILE", "DBUS_SESSION_BUS_ADDRESS", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"}));
        logFolder_ = apptest::PrepareLibraryHome(root_);
        ASSERT_FALSE(logFolder_.empty());
        // The parameters keep a bare pointer into logFolder_, so that string must not be changed
        // while log_ is in use.
        log_ = TalvoClientLogParameters{"error@App", 0, logFolder_.c_str(), "Test_"};
        // Works on a copy of the current timings, so that everything but the three values set
        // below keeps its value.
        AppLogicTimings_ timings = *AppLogicGetTimings();
        timings.signInWait = KelTimeSecs(20);
        timings.pushRetry = KelTimeMsecs(1);
        timings.bindUserSecond = KelTimeMsecs(50);
        AppLogicSetTimings_(&timings);
    }

    // The library is stopped and uninitialized before the timings, the machine id path and the
    // identity are reset, because its event thread may use them until then. The home is left last,
    // since the log folder was prepared under it. GoogleTest also calls this after a SetUp that
    // failed partway.
    void TearDown() override {
        TalvoClientStop();
        TalvoClientUninitialize();
        AppLogicSetTimings_(nullptr);
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        LeavePrivateHome();
    }

    // hooked: the manager client's start is recorded instead of run.
    bool Start(bool hooked, const std::string &anchors = "") {
        // Without anchors an empty file is written, so SSL_CERT_FILE still names an existing file
        // but one without certificates. Otherwise the given file is copied into the private home.
        if (anchors.empty()) {
            std::ofstream(root_ + "/anchors.pem") << "";
        } else {
            std::ifstream in(anchors);
            std::ofstream(root_ + "/anchors.pem") << in.rdbuf();
        }
        // Set before TalvoClientStart, so the variable is in place when the library starts and no
        // thread of the library is running yet while the environment changes.
        setenv("SSL_CERT_FILE", (root_ + "/anchors.pem").c_str(), 1);
        if (!TalvoClientStart(MgrRecorder::Callback, &recorder_, &log_, nullptr, nullptr, nullptr, nullptr, false)) {
            return false;
        }
        logic_ = TalvoClientPrivateGetLogic_();
        // The logic exists only after the start, when its event thread may already be taking
        // events. The data pointer is therefore set before the hook, which casts it without a null
        // check; the manager hook below keeps the same order.
        logic_->eventHookData = this;
        logic_->eventHook = CallHook;
        if (hooked) {
            logic_->emcpStartHookData = &starts_;
            logic_->emcpStartHook = StartLog::Hook;
        }
        // The start's credential report answers at once: through (its
        // out-event recorded, its end event handled) before a test looks.
        return keltest::WaitFor([this] { return logic_->credentialReport == nullptr; });
    }

    // Runs f on the event thread and waits for it (the logic's fields are the thread's).
    void OnEventThread(const std::function<void(AppLogic_ *)> &f) {
        {
            // The lock is released before the event is queued and while waiting, because CallHook
            // takes the same mutex on the event thread. Clearing callDone_ here keeps an earlier
            // call's completion from ending this wait at once.
            std::lock_guard<std::mutex> lock(callMutex_);
            call_ = f;
            callDone_ = false;
        }
        ASSERT_TRUE(OnEvent(EVENT_SOURCE_GUI, kCallCode, nullptr, 0, logic_));
        ASSERT_TRUE(keltest::WaitFor([this] {
            std::lock_guard<std::mutex> lock(callMutex_);
            return callDone_;
        }));
    }
    // Marks the event that OnEventThread queues. It must differ from the codes of real GUI events,
    // or the hook would run call_ for those as well.
    static constexpr KelUint32 kCallCode = 99999;
    // Sees the events on the event thread and does three things: counts internal events by code,
    // keeps the values of the two lecture mode events, and runs the function left by
    // OnEventThread. A mute status event with value 1, for example, raises its count by one and
    // adds the pair of its code and 1 to lecture_.
    static void CallHook(AppLogic_ *logic, const AppLogicEvent_ *event, void *data) {
        auto *self = static_cast<ManagerTest *>(data);
        if (event->source == EVENT_SOURCE_INTERNAL) {
            std::lock_guard<std::mutex> lock(self->callMutex_);
            ++self->internal_[event->code];
        }
        if (event->source == EVENT_SOURCE_INTERNAL && event->length == 4 &&
            (event->code == APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW ||
             event->code == APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS)) {
            KelUint32 value;
            // Copied bytewise, since the event's data need not be aligned for a KelUint32.
            memcpy(&value, event->data, sizeof value);
            std::lock_guard<std::mutex> lock(self->callMutex_);
            self->lecture_.emplace_back(event->code, value);
            return;
        }
        if (event->source != EVENT_SOURCE_GUI || event->code != kCallCode) {
            return;
        }
        // The mutex stays locked while the function runs, and it is not recursive: a function
        // passed to OnEventThread must not call Internal, Drain or OnEventThread, or it would
        // deadlock.
        std::lock_guard<std::mutex> lock(self->callMutex_);
        if (self->call_) {
            self->call_(logic);
        }
        self->callDone_ = true;
    }

    // Internal events of code the event thread has taken so far.
    size_t Internal(KelUint32 code) {
        std::lock_guard<std::mutex> lock(callMutex_);
        auto it = internal_.find(code);
        return it != internal_.end() ? it->second : 0;
    }
    // Only queues the event, without data. Call Drain afterwards before checking what it did.
    void Emcp(KelUint32 code) { ASSERT_TRUE(OnEvent(EVENT_SOURCE_EMCP, code, nullptr, 0, logic_)); }
    // Hands the text to the KCAP client directly on the test's thread, not through the event
    // queue, so logic_->kcapClient must already exist.
    void Kcap(const std::string &text) {
        ASSERT_TRUE(AppKcapClientReceivedMessage(static_cast<AppKcapClient_ *>(logic_->kcapClient), text.data(),
                                                 text.size()));
    }
    // Waits until the event thread has handled everything queued before.
    void Drain() {
        // An empty function is enough: its completion shows that the event thread has reached this
        // event in the queue.
        OnEventThread([](AppLogic_ *) {});
    }

    std::string logFolder_;
    TalvoClientLogParameters log_{};
    MgrRecorder recorder_;
    StartLog starts_;
    // Guards call_, callDone_, lecture_ and internal_, which the event thread and the test share.
    // A test that reads lecture_ directly has to hold it.
    std::mutex callMutex_;
    std::function<void(AppLogic_ *)> call_;
    bool callDone_ = false;
    std::vector<std::pair<KelUint32, KelUint32>> lecture_;  // internal events 26 and 27 queued
    std::map<KelUint32, size_t> internal_;                   // internal events taken, by code
    // Belongs to the library, is set by Start and is not valid after TearDown has stopped the
    // library.
    AppLogic_ *logic_ = nullptr;
};

// ---- the road against the fake portal and the fake manager ----

// A text of the call commands' fields.
struct Text {
    // The destructor frees the string, so a Text must not be copied: both copies would destruct
    // the same KelString. Pass the address of s, and keep the Text alive until the command has
    // been sent.
    explicit Text(const std::string &t) { KelStringConstructCStr(&s, t.c_str(), KelMallocAllocatorGet()); }
    ~Text() { KelStringDestruct(&s); }
    KelString s;
};

// The fake manager (F3) in process on its own loop.
class F3Test : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // The fake manager's own modules, around the library's starts and stops.
        ASSERT_TRUE(AppEmcpClientInitialize());
        // The flags record how far SetUp got. TearDown runs even after a failed assertion here and
        // must undo only the steps that were completed.
        emcpInitialized_ = true;
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop_, "F3 loop", KelThreadGetPriorityMax(), KelMallocAllocatorGet()),
                  nullptr);
        loopBuilt_ = true;
        manager_ = std::make_unique<keltest::FakeManager>(KelSocketTimerLoopGetTimerManager(&loop_), "km");
        ASSERT_TRUE(manager_->Ok());
        ASSERT_TRUE(manager_->Listen());
    }
    // The order matters: the client stops while the manager it talks to still exists, the manager
    // goes before the loop whose timer manager it was built on, and the manager client's module is
    // released last.
    void TearDown() override {
        ManagerTest::TearDown();
        manager_.reset();
        if (loopBuilt_) {
            KelSocketTimerLoopDestruct(&loop_);
        }
        if (emcpInitialized_) {
            AppEmcpClientUninitialize();
        }
    }
    // Once the manager client holds the Join's answer, StartUpdates registers it.
    void StartUpdates() {
        ASSERT_TRUE(keltest::WaitFor([this] {
            KelString id;
            // A non-null result means the id is there and id has been constructed, so it must be
            // destructed. On null it was not filled in, and the wait tries again.
            if (AppEmcpClientGetParticipantId(static_cast<AppEmcpClient_ *>(logic_->emcpClient), &id) == nullptr) {
                return false;
            }
            KelStringDestruct(&id);
            return true;
        }));
        ASSERT_NE(Command([](KelString *o, KelUint n, const KelString *id) {
                      return KelCsEmcpStartUpdatesCommandConstruct(o, n, id);
                  }),
                  0u);
    }
    // Sends a command to the endpoint; its number (0: not sent).
    KelUint Command(const std::function<KelString *(KelString *, KelUint, const KelString *)> &build) {
        return manager_->SendTo(logic_->endpointId, build);
    }
    // The endpoint's state reports (EndpointChanged) so far, as texts.
    std::vector<std::string> Reports() {
        std::vector<std::string> out;
        for (const auto &r : manager_->Of(kelCsEmcpTypeNotification, 4)) {
            out.push_back(r.text);
        }
        return out;
    }

    // ---- the manager's call commands and what the client made of them ----
    KelUint32 State() { return logic_->state.load(); }
    KelUint Invite(const std::string &source, KelUint wait) {
        Text from(source);
        return Command([&](KelString *o, KelUint n, const KelString *id) {
            return KelCsEmcpStartRingCommandConstruct(o, n, id, &from.s, wait, nullptr);
        });
    }
    // Conference id, name and router id are fixed; only the router's address varies, so a test can
    // point the client at a router of its own.
    KelUint Join(const std::string &routerAddress) {
        Text conf("conf-1"), name("Room"), router("r-1"), address(routerAddress);
        return Command([&](KelString *o, KelUint n, const KelString *id) {
            return KelCsEmcpJoinConfCommandConstruct(o, n, id, &conf.s, &name.s, false, &router.s, &address.s,
                                                     nullptr, nullptr);
        });
    }
    // For commands that need nothing beyond the number and the endpoint's id: the construct
    // function itself is passed in.
    KelUint Simple(KelString *(*build)(KelString *, KelUint, const KelString *)) {
        return Command([build](KelString *o, KelUint n, const KelString *id) { return build(o, n, id); });
    }
    // Waits for the endpoint's answer to command n, then for the event thread
    // to finish the command's handling (the answer goes out from within it).
    // A command's arrival is not ordered with what the router does meanwhile.
    bool WaitHandled(KelUint n) {
        const bool answered = manager_->WaitAnswer(n);
        // Drains even when no answer came, so the event thread has caught up in both cases and the
        // result tells only about the answer.
        Drain();
        return answered;
    }
    std::vector<uint32_t> Messages() { return recorder_.Values(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE); }
    std::string MessageText(uint32_t type) {
        for (const MgrOutEvent &e : recorder_.Events()) {
            TalvoClientOutEventUserMessage_ m;
            // The size is checked before the bytes are copied into the struct; an event of another
            // size is passed over.
            if (e.code == TALVO_CLIENT_OUT_EVENT_USER_MESSAGE && e.data.size() == sizeof m) {
                memcpy(&m, e.data.data(), sizeof m);
                if (m.messageType == type) {
                    return m.text;
                }
            }
        }
        return "<none>";
    }
    // Each match overwrites the one before, so the latest call is returned: after calls from A and
    // then B, it is B's. Without any call the struct is all zero.
    TalvoClientOutEventIncomingCall_ Incoming() {
        TalvoClientOutEventIncomingCall_ in{};
        for (const MgrOutEvent &e : recorder_.Events()) {
            if (e.code == TALVO_CLIENT_OUT_EVENT_INCOMING_CALL && e.data.size() == sizeof in) {
                memcpy(&in, e.data.data(), sizeof in);
            }
        }
        return in;
    }
    // Waits for the event, then checks the state once, without waiting for it. A cleared event the
    // recorder still holds from an earlier call also ends the wait.
    bool WaitIdleCleared() {
        return keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) > 0; }) &&
               State() == APP_STATE_IDLE;
    }

    // Holds nothing usable until KelSocketTimerLoopConstruct has succeeded, hence loopBuilt_
    // decides whether it is destructed.
    KelSocketTimerLoop loop_;
    bool loopBuilt_ = false;
    bool emcpInitialized_ = false;
    // Reset explicitly in TearDown: left to the fixture's destructor, it would outlive the loop it
    // uses.
    std::unique_ptr<keltest::FakeManager> manager_;
};

// The whole way from sign-in to bound user: the portal's log-in answer sends the client to the
// fake manager, which can then deliver a BindUser. A test calls Start, then SendSignIn, and Bind
// once the endpoint is connected.
class RoadTest : public F3Test {
  protected:
    void SetUp() override {
        F3Test::SetUp();
        std::string why;
        ASSERT_TRUE(certificates_.Make(&why)) << why;
        portal_ = std::make_unique<keltest::FakePortal>();
        ASSERT_TRUE(portal_->Start(&why, &certificates_)) << why;
        // The scenario needs the manager's port, so the base SetUp has to have the manager
        // listening first. The name before the "@" is the one the fake manager was built with.
        ASSERT_TRUE(portal_->SetScenario(ManagerScenario("km@127.0.0.1:" + std::to_string(manager_->Port()))));
    }
    void TearDown() override {
        F3Test::TearDown();
        portal_.reset();
    }
    // The assertion covers only that the library took the event, not that the sign-in succeeded; a
    // test has to wait for that itself.
    void SendSignIn() {
        TalvoClientPrivateSoapInEventLogin_ in;
        // Zeroed first, so that fields not set below don't carry stray bytes into the library.
        memset(&in, 0, sizeof in);
        in.requestType = TALVO_CLIENT_PRIVATE_SOAP_LOGIN;
        in.requestId = 7;
        strcpy(in.portalAddress, ("127.0.0.1:" + std::to_string(portal_->Port())).c_str());
        strcpy(in.userName, "ann");
        strcpy(in.password, kPassword);
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &in, sizeof in));
    }
    // Sends BindUser inside an AppMsg; the answer the manager got.
    std::string Bind(int id, const std::string &challenge) {
        // Counted before sending, so that a quick answer is not missed. With 2 notifications so
        // far, the wait is for 3 and the last one is read.
        const size_t before = manager_->Of(kelCsEmcpTypeNotification, 5).size();
        const std::string text = BindRequest(id, challenge);
        KelDataBuffer buffer;
        // Has room for one byte more than the text, but the length set below leaves that byte out,
        // so only the XML itself is sent.
        KelDataBufferConstruct(&buffer, text.size() + 1, KelMallocAllocatorGet());
        memcpy(KelDataBufferGetData(&buffer), text.data(), text.size());
        KelDataBufferSetLength(&buffer, text.size());
        const KelUint sent = manager_->SendTo(logic_->endpointId, [&](KelString *o, KelUint n, const KelString *s) {
            return KelCsEmcpAppMsgCommandConstruct(o, n, s, &buffer);
        });
        KelDataBufferDestruct(&buffer);
        EXPECT_NE(sent, 0u);
        if (!manager_->WaitCount(kelCsEmcpTypeNotification, before + 1, 5)) {
            return "";
        }
        KelCsEmcpMessage m;
        const std::string emcp = manager_->Of(kelCsEmcpTypeNotification, 5).back().text;
        std::string answer;
        if (KelCsEmcpMessageConstruct(&m, emcp.data(), emcp.size()) != nullptr) {
            const KelDataBuffer *data = nullptr;
            if (KelCsEmcpMessageGetNotificationAppEvent(&m, &data)) {
                KCAP20Message *kcap = KCAP20MessageCreateFromXmlWithLength(
                    reinterpret_cast<const char *>(KelDataBufferGetDataConst(data)), KelDataBufferGetLength(data),
                    KelMallocAllocatorGet());
                const KCAP20ResponseMessage *response = kcap != nullptr ? KCAP20MessageGetResponse(kcap) : nullptr;
                const KCAP20BindUserResponse *bind =
                    response != nullptr
                        ? KCAP20ResponseSelectionGetBindUser(KCAP20ResponseMessageGetResponseSelection(response))
                        : nullptr;
                const char *text = bind != nullptr ? KCAP20BindUserResponseGetChallengeResponse(bind) : nullptr;
                // The text belongs to the parsed message, so it is copied before that message is
                // destroyed.
                answer = text != nullptr ? text : "";
                KCAP20MessageDestroy(kcap);
            }
            KelCsEmcpMessageDestruct(&m);
        }
        return answer;
    }

    // The portal is started with a pointer to these, so they must outlive it: they are declared
    // first, and TearDown resets the portal before members are destroyed.
    keltest::TestCertificates certificates_;
    std::unique_ptr<keltest::FakePortal> portal_;
};


}  // namespace

#endif
