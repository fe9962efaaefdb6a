// The signed-in client and the conference manager: the road from a portal
// sign-in (fake portal) through registration with the fake manager to the
// bound user (400 with 1, 400 with 2, 2303), with the bind answer checked
// the way the manager checks it; the connection path and restart rules as a
// table over the manager client's start data; the bind-user monitor; the
// application-control requests and the helper events.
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

constexpr const char *kPassword = "s3cret-pw";
constexpr const char *kPak = "PAK-secret-1";

struct MgrOutEvent {
    uint32_t code;
    std::vector<uint8_t> data;
};

class MgrRecorder {
  public:
    static void Callback(uint32_t code, const void *data, uint32_t length, void *self) {
        auto *r = static_cast<MgrRecorder *>(self);
        std::lock_guard<std::mutex> lock(r->mutex_);
        MgrOutEvent e{code, {}};
        if (data != nullptr) {
            e.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
        }
        r->events_.push_back(std::move(e));
    }
    std::vector<MgrOutEvent> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // The 32-bit values of one out-event, in order.
    std::vector<uint32_t> Values(uint32_t code) {
        std::vector<uint32_t> out;
        for (const MgrOutEvent &e : Events()) {
            if (e.code == code && e.data.size() >= 4) {
                uint32_t v;
                memcpy(&v, e.data.data(), 4);
                out.push_back(v);
            }
        }
        return out;
    }
    size_t Count(uint32_t code) {
        size_t n = 0;
        for (const MgrOutEvent &e : Events()) {
            n += e.code == code;
        }
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<MgrOutEvent> events_;
};

// The start data as the manager client would have got it.
struct StartSeen {
    std::string managerAddress, managerId, locationTag, serverAddress, caCertFile, portalVersion, sysVersion;
    int connectionState = 0;
    int verifyCert = -1;
    unsigned heartbeat = 0;
};

struct StartLog {
    std::mutex mutex;
    std::vector<StartSeen> starts;
    bool refuse = false;
    static KelBool Hook(AppLogic_ *, const AppEmcpClientStartData_ *d, void *u) {
        auto *log = static_cast<StartLog *>(u);
        auto s = [](const char *t) { return std::string(t != nullptr ? t : ""); };
        StartSeen seen{s(d->managerAddress), s(d->managerId),  s(d->locationTag),  s(d->serverAddress),
                       s(d->caCertFile),     s(d->portalVersion), s(d->sysVersion), d->connectionState,
                       d->verifyCert,        d->heartbeatTimeout};
        std::lock_guard<std::mutex> lock(log->mutex);
        log->starts.push_back(seen);
        return !log->refuse;
    }
    std::vector<StartSeen> Starts() {
        std::lock_guard<std::mutex> lock(mutex);
        return starts;
    }
};

std::string Json(const std::string &text) { return keltest::PortalJson(text); }

std::string Answer(const std::string &element, const std::vector<std::pair<std::string, std::string>> &fields) {
    std::string out = "{\"response\":" + Json(element) + ",\"fields\":[";
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string &v = fields[i].second;
        out += (i ? "," : "") + std::string("[") + Json(fields[i].first) + "," + (v.rfind("[", 0) == 0 ? v : Json(v)) +
               "]";
    }
    return out + "]}";
}

// A portal whose log-in names the fake manager at vmaddress.
std::string ManagerScenario(const std::string &vmaddress) {
    const std::map<std::string, std::string> actions = {
        {"GetPortalVersionRequest", Answer("GetPortalVersionResponse", {{"portalVersion", "3.2.1"}})},
        {"logIn", Answer("LogInResponse", {{"pak", kPak}, {"vmaddress", vmaddress}, {"loctag", "tag-1"}})},
        {"GetPortalFeaturesRequest", Answer("GetPortalFeaturesResponse", {})},
        {"GetUserNameRequest", Answer("GetUserNameResponse", {{"realUserName", "ann"}})},
        {"linkEndpoint",
         Answer("LinkEndpointResponse",
                {{"Entity", R"([["entityID","e1"],["EntityType","Member"],["displayName","Ann"],["extension","7"]])"}})},
    };
    std::string out = "{\"actions\":{";
    bool first = true;
    for (const auto &[k, v] : actions) {
        out += (first ? "" : ",") + Json(k) + ":" + v;
        first = false;
    }
    return out + "}}";
}

std::string KcapRequest(const std::string &body) {
    return std::string("<KCAP20:Root xmlns:KCAP20=\"") + kKcap20Namespace + "\"><Request>" + body +
           "</Request></KCAP20:Root>";
}

std::string BindRequest(int id, const std::string &challenge, const std::string &extra = "") {
    return KcapRequest("<RequestID>" + std::to_string(id) + "</RequestID><BindUser><Username>ann</Username>" +
                       (challenge.empty() ? "" : "<Challenge>" + challenge + "</Challenge>") + extra +
                       "</BindUser>");
}

// What the manager expects for a bind answered with the password.
std::string ManagerExpects(const std::string &challenge, const std::string &password) {
    KelString c, k, answer;
    KelStringConstructCStr(&c, challenge.empty() ? kKcapDefaultChallenge : challenge.c_str(), KelMallocAllocatorGet());
    KelStringConstructCStr(&k, password.c_str(), KelMallocAllocatorGet());
    KelStringConstructDefault(&answer, KelMallocAllocatorGet());
    EXPECT_TRUE(BuildKcapChallengeResponse(&c, &answer, &k));
    std::string text(KelStringGetCStr(&answer), answer.length);
    KelStringDestruct(&c);
    KelStringDestruct(&k);
    KelStringDestruct(&answer);
    return text;
}

class ManagerTest : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-manager", {"SSL_CERT_FILE", "DBUS_SESSION_BUS_ADDRESS", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"}));
        logFolder_ = apptest::PrepareLibraryHome(root_);
        ASSERT_FALSE(logFolder_.empty());
        log_ = TalvoClientLogParameters{"error@App", 0, logFolder_.c_str(), "Test_"};
        AppLogicTimings_ timings = *AppLogicGetTimings();
        timings.signInWait = KelTimeSecs(20);
        timings.pushRetry = KelTimeMsecs(1);
        timings.bindUserSecond = KelTimeMsecs(50);
        AppLogicSetTimings_(&timings);
    }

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
        if (anchors.empty()) {
            std::ofstream(root_ + "/anchors.pem") << "";
        } else {
            std::ifstream in(anchors);
            std::ofstream(root_ + "/anchors.pem") << in.rdbuf();
        }
        setenv("SSL_CERT_FILE", (root_ + "/anchors.pem").c_str(), 1);
        if (!TalvoClientStart(MgrRecorder::Callback, &recorder_, &log_, nullptr, nullptr, nullptr, nullptr, false)) {
            return false;
        }
        logic_ = TalvoClientPrivateGetLogic_();
        logic_->eventHookData = this;
        logic_->eventHook = CallHook;
        if (hooked) {
            logic_->emcpStartHookData = &starts_;
            logic_->emcpStartHook = StartLog::Hook;
        }
        return true;
    }

    // Runs f on the event thread and waits for it (the logic's fields are the thread's).
    void OnEventThread(const std::function<void(AppLogic_ *)> &f) {
        {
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
    static constexpr KelUint32 kCallCode = 99999;
    static void CallHook(AppLogic_ *logic, const AppLogicEvent_ *event, void *data) {
        auto *self = static_cast<ManagerTest *>(data);
        if (event->source == EVENT_SOURCE_INTERNAL && event->length == 4 &&
            (event->code == APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW ||
             event->code == APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS)) {
            KelUint32 value;
            memcpy(&value, event->data, sizeof value);
            std::lock_guard<std::mutex> lock(self->callMutex_);
            self->lecture_.emplace_back(event->code, value);
            return;
        }
        if (event->source != EVENT_SOURCE_GUI || event->code != kCallCode) {
            return;
        }
        std::lock_guard<std::mutex> lock(self->callMutex_);
        if (self->call_) {
            self->call_(logic);
        }
        self->callDone_ = true;
    }

    void Emcp(KelUint32 code) { ASSERT_TRUE(OnEvent(EVENT_SOURCE_EMCP, code, nullptr, 0, logic_)); }
    void Kcap(const std::string &text) {
        ASSERT_TRUE(AppKcapClientReceivedMessage(static_cast<AppKcapClient_ *>(logic_->kcapClient), text.data(),
                                                 text.size()));
    }
    // Waits until the event thread has handled everything queued before.
    void Drain() {
        OnEventThread([](AppLogic_ *) {});
    }

    std::string logFolder_;
    TalvoClientLogParameters log_{};
    MgrRecorder recorder_;
    StartLog starts_;
    std::mutex callMutex_;
    std::function<void(AppLogic_ *)> call_;
    bool callDone_ = false;
    std::vector<std::pair<KelUint32, KelUint32>> lecture_;  // internal events 26 and 27 queued
    AppLogic_ *logic_ = nullptr;
};

// ---- the road against the fake portal and the fake manager ----

// The fake manager (F3) in process on its own loop.
class F3Test : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // The fake manager's own modules, around the library's starts and stops.
        ASSERT_TRUE(AppEmcpClientInitialize());
        emcpInitialized_ = true;
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop_, "F3 loop", KelThreadGetPriorityMax(), KelMallocAllocatorGet()),
                  nullptr);
        loopBuilt_ = true;
        manager_ = std::make_unique<keltest::FakeManager>(KelSocketTimerLoopGetTimerManager(&loop_), "km");
        ASSERT_TRUE(manager_->Ok());
        ASSERT_TRUE(manager_->Listen());
    }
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

    KelSocketTimerLoop loop_;
    bool loopBuilt_ = false;
    bool emcpInitialized_ = false;
    std::unique_ptr<keltest::FakeManager> manager_;
};

class RoadTest : public F3Test {
  protected:
    void SetUp() override {
        F3Test::SetUp();
        std::string why;
        ASSERT_TRUE(certificates_.Make(&why)) << why;
        portal_ = std::make_unique<keltest::FakePortal>();
        ASSERT_TRUE(portal_->Start(&why, &certificates_)) << why;
        ASSERT_TRUE(portal_->SetScenario(ManagerScenario("km@127.0.0.1:" + std::to_string(manager_->Port()))));
    }
    void TearDown() override {
        F3Test::TearDown();
        portal_.reset();
    }
    void SendSignIn() {
        TalvoClientPrivateSoapInEventLogin_ in;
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
        const size_t before = manager_->Of(kelCsEmcpTypeNotification, 5).size();
        const std::string text = BindRequest(id, challenge);
        KelDataBuffer buffer;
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
                answer = text != nullptr ? text : "";
                KCAP20MessageDestroy(kcap);
            }
            KelCsEmcpMessageDestruct(&m);
        }
        return answer;
    }

    keltest::TestCertificates certificates_;
    std::unique_ptr<keltest::FakePortal> portal_;
};

TEST_F(RoadTest, SignInRegistersAndIsBoundByTheManager) {
    struct Case {
        const char *name;
        std::string participantId;
        std::string challenge;
    } const cases[] = {
        {"challenge", "participant-1", "mgr-7f3a91"},
        {"no challenge, over-long participant id", std::string(140, 'p'), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        manager_->participantId = c.participantId;
        ASSERT_TRUE(Start(false, certificates_.Ca()));
        keltest::LogCapture log("debug@App info@AppEmcpClient");
        recorder_.Clear();
        const size_t joinsBefore = manager_->Of(kelCsEmcpTypeNotification, 1).size();
        SendSignIn();
        ASSERT_TRUE(manager_->WaitCount(kelCsEmcpTypeNotification, joinsBefore + 1, 1)) << "Join";
        const auto join = manager_->Of(kelCsEmcpTypeNotification, 1).back();
        EXPECT_EQ(join.sender, logic_->endpointId);
        EXPECT_NE(join.text.find("tag-1"), std::string::npos) << join.text;
        ASSERT_NO_FATAL_FAILURE(StartUpdates());
        ASSERT_TRUE(keltest::WaitFor([this] {
            const auto v = recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING);
            return !v.empty() && v.back() == 1;
        }));
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN), 0u) << "not before the bind";
        const std::string answer = Bind(31, c.challenge);
        EXPECT_EQ(answer, ManagerExpects(c.challenge, kPak));
        ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) >= 1; }));
        Drain();
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN), 1u) << "told once";
        const auto statuses = recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING);
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_EQ(statuses[statuses.size() - 2], 1u);
        EXPECT_EQ(statuses.back(), 2u);
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_LINKED), std::vector<uint32_t>{0});
        Drain();
        EXPECT_EQ(std::string(logic_->participantId), c.participantId.substr(0, 127));
        EXPECT_STREQ(logic_->boundUserName, "ann");
        bool tooLong = false;
        for (const keltest::LogText &t : log.Texts()) {
            EXPECT_EQ(t.message.find(kPak), std::string::npos) << t.message;
            EXPECT_EQ(t.message.find(kPassword), std::string::npos) << t.message;
            tooLong = tooLong || t.message.rfind("Participant ID ", 0) == 0;
        }
        EXPECT_EQ(tooLong, c.participantId.size() > 127);
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
    }
}

// ---- the connection path and restart ----

TEST_F(ManagerTest, RestartTakesTheStoredPlaceAndRefusesWhatCannotWork) {
    ASSERT_TRUE(Start(true));
    const std::string host135(135 - strlen(":17992"), 'h');
    struct Case {
        const char *name;
        std::string address, port, id;
        bool started;
        std::string managerAddress, storedAddress, storedId;
    } const cases[] = {
        {"plain", "km.example", "", "km1", true, "km.example:17992", "km.example", "km1"},
        {"id@host split and stored", "km9@10.0.0.5", "4000", "", true, "10.0.0.5:4000", "10.0.0.5", "km9"},
        {"135 characters", host135, "", "km1", true, host135 + ":17992", host135, "km1"},
        {"136 characters", host135 + "h", "", "km1", false, "", host135 + "h", "km1"},
        {"no identity", "km.example", "", "", false, "", "km.example", ""},
        {"no address", "", "", "km1", false, "", "", "km1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppConfigurationSetServerAddress(&appConfig, c.address.c_str());
        AppConfigurationSetServerPort(&appConfig, c.port.c_str());
        AppConfigurationSetTalvoManagerId(&appConfig, c.id.c_str());
        const size_t before = starts_.Starts().size();
        EXPECT_EQ(LogicRestartEmcp(logic_), c.started);
        EXPECT_STREQ(AppConfigurationGetServerAddress(&appConfig), c.storedAddress.c_str());
        EXPECT_STREQ(AppConfigurationGetTalvoManagerId(&appConfig), c.storedId.c_str());
        const auto starts = starts_.Starts();
        ASSERT_EQ(starts.size(), before + (c.started ? 1 : 0));
        if (c.started) {
            EXPECT_EQ(starts.back().managerAddress, c.managerAddress);
            EXPECT_EQ(starts.back().managerId, c.storedId);
            EXPECT_EQ(starts.back().heartbeat, 40u);
            EXPECT_FALSE(starts.back().sysVersion.empty());
        }
    }
}

TEST_F(ManagerTest, SecuredConnectionCarriesTheBundleAndChecksUnlessTheAccountSaysNot) {
    ASSERT_TRUE(Start(true));
    AppConfigurationSetServerAddress(&appConfig, "km.example");
    AppConfigurationSetTalvoManagerId(&appConfig, "km1");
    struct Case {
        KelUint32 secured;
        const char *accountWithoutCertificate;
        std::string caFile;
        int verify;
    } const cases[] = {
        {0, "", "", 1},
        {1, "", pathToCaCertsFile, 1},
        {1, "https://portal.example;ann", pathToCaCertsFile, 0},
    };
    for (const Case &c : cases) {
        AppConfigurationSetEmcpSecured(&appConfig, c.secured);
        AppConfigurationStringSet_(&appConfig, kAppConfigStringAccountWithoutCertificate, c.accountWithoutCertificate, true);
        ASSERT_TRUE(LogicRestartEmcp(logic_));
        EXPECT_EQ(starts_.Starts().back().caCertFile, c.caFile) << c.secured;
        EXPECT_EQ(starts_.Starts().back().verifyCert, c.verify) << c.accountWithoutCertificate;
    }
}

TEST_F(ManagerTest, StepsFailuresAndResets) {
    ASSERT_TRUE(Start(true));
    AppConfigurationSetServerAddress(&appConfig, "km.example");
    AppConfigurationSetTalvoManagerId(&appConfig, "km1");
    const auto steps = [this] {
        std::vector<int> out;
        for (const StartSeen &s : starts_.Starts()) {
            out.push_back(s.connectionState);
        }
        return out;
    };
    // A reset starts at step 1; each failure moves on 1 -> 2 -> 3 -> 1; the
    // fifth in a row signs the user out with reason 6.
    ASSERT_TRUE(LogicResetEmcp(logic_));
    for (int i = 0; i < 5; ++i) {
        Emcp(kAppEmcpEventConnectionFailed);
    }
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT) == 1; }));
    EXPECT_EQ(steps(), (std::vector<int>{1, 2, 3, 1, 2}));
    TalvoClientOutEventSignedOut_ out{};
    for (const MgrOutEvent &e : recorder_.Events()) {
        if (e.code == TALVO_CLIENT_OUT_EVENT_SIGNED_OUT) {
            memcpy(&out, e.data.data(), sizeof out);
        }
    }
    EXPECT_EQ(out.cause, 5u);  // the manager unreachable, in the user interface's codes

    // Five failures with a registration between them are not a run.
    recorder_.Clear();
    ASSERT_TRUE(LogicResetEmcp(logic_));
    for (KelUint32 code : {5u, 5u, 5u, 5u, 2u, 5u}) {
        Emcp(code);
    }
    Drain();
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);
    OnEventThread([](AppLogic_ *logic) { EXPECT_EQ(logic->emcpFailures, 1u); });

    // A reset while active reports registered first; the manager's reset request likewise.
    struct Case {
        const char *name;
        std::function<void()> act;
        std::vector<uint32_t> statuses;
    } const cases[] = {
        {"reset while active", [this] { ASSERT_TRUE(LogicResetEmcp(logic_)); }, {1}},
        {"manager's reset", [this] { Emcp(kAppEmcpEventReset); Drain(); }, {1, 0}},
        {"lost while active", [this] { Emcp(kAppEmcpEventConnectionLost); Drain(); }, {1}},
        {"error value 2", [this] { const KelUint32 two = 2; ASSERT_TRUE(OnEvent(EVENT_SOURCE_EMCP, 1, &two, 4, logic_)); Drain(); }, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logic_->managerStatus = 2;
        recorder_.Clear();
        c.act();
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING), c.statuses);
    }
    EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE), std::vector<uint32_t>{21});
    EXPECT_EQ(steps().back(), 1);
}

// ---- the bind-user monitor and the control requests ----

TEST_F(ManagerTest, BindUserMonitorSignsOutUnlessABindComes) {
    struct Case {
        const char *name;
        bool bind;  // a bind arrives while the monitor waits
    } const cases[] = {{"never bound", false}, {"bound late", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start(true));
        AppConfigurationSetServerAddress(&appConfig, "km.example");
        AppConfigurationSetTalvoManagerId(&appConfig, "km1");
        AppConfigurationSetPassword(&appConfig, kPak);
        // A long wait when a bind is to beat it; the test clock's second is 50 ms.
        AppConfigurationSetBindUserWaitTimeout(&appConfig, c.bind ? 600 : 1);
        recorder_.Clear();
        Emcp(kAppEmcpEventRegistered);
        ASSERT_TRUE(keltest::WaitFor([this] { return logic_->bindUserMonitorRunning.load(); }));
        if (c.bind) {
            Kcap(BindRequest(5, ""));
            ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) == 1; }));
            EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING), (std::vector<uint32_t>{1, 2}));
            OnEventThread([](AppLogic_ *logic) {
                EXPECT_FALSE(logic->bindUserMonitorRunning.load());
                EXPECT_EQ(std::string(logic->bindUserResponse), ManagerExpects("", kPak));
            });
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);
        } else {
            ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT) == 1; }));
            EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT),
                      std::vector<uint32_t>{3u});  // no binding in time
            EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING), (std::vector<uint32_t>{1, 0}));
        }
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
    }
}

TEST_F(ManagerTest, ControlRequestsFromTheManager) {
    ASSERT_TRUE(Start(true));
    AppConfigurationSetServerAddress(&appConfig, "km.example");
    AppConfigurationSetTalvoManagerId(&appConfig, "km1");
    AppConfigurationSetPassword(&appConfig, kPak);
    AppConfigurationSetVideoIpPrecedence(&appConfig, 7);
    keltest::LogCapture log("debug@App");
    // A bind with DSCP values (video 64 refused) and no send limit.
    Kcap(BindRequest(1, "ch-1",
                     "<UserProfile><DisplayName>Ann E</DisplayName><BitrateLimits><BitrateLimit><MediaChannel>"
                     "<MediaType>Video</MediaType><MediaSource>Remote</MediaSource></MediaChannel>"
                     "<Bitrate>512000</Bitrate></BitrateLimit></BitrateLimits><DSCPValues><Signaling>10</Signaling>"
                     "<MediaVideo>64</MediaVideo><MediaAudio>46</MediaAudio><MediaData>12</MediaData><OAM>8</OAM>"
                     "</DSCPValues></UserProfile>"));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) == 1; }));
    EXPECT_EQ(AppConfigurationGetAudioIpPrecedence(&appConfig), 46u);
    EXPECT_EQ(AppConfigurationGetVideoIpPrecedence(&appConfig), 7u);
    EXPECT_EQ(AppConfigurationGetSignalingIpPrecedence(&appConfig), 10u);
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_STREQ(logic->currentDisplayName, "Ann E");
        EXPECT_EQ(logic->profileMaxSendBandwidth, -1);
        EXPECT_EQ(logic->profileMaxRecvBandwidth, 512000);
        EXPECT_EQ(std::string(logic->bindUserResponse), ManagerExpects("ch-1", kPak));
    });
    bool videoWarned = false, zeroShown = false;
    for (const keltest::LogText &t : log.Texts()) {
        videoWarned = videoWarned || t.message == "Invalid DSCP value (64) for video is ignored";
        zeroShown = zeroShown || t.message.find("max-send-bw=0,") != std::string::npos;
        EXPECT_EQ(t.message.find(kPak), std::string::npos) << t.message;
    }
    EXPECT_TRUE(videoWarned);
    EXPECT_TRUE(zeroShown);

    // Media control with three channels: three 2200 in channel order.
    recorder_.Clear();
    Kcap(KcapRequest("<RequestID>2</RequestID><MediaControl><Command>Mute</Command>"
                     "<MediaChannel><MediaType>Video</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
                     "<MediaChannel><MediaType>Audio</MediaType><MediaSource>Remote</MediaSource></MediaChannel>"
                     "<MediaChannel><MediaType>Application</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
                     "</MediaControl>"));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_MEDIA_CONTROL) == 3; }));
    std::vector<std::vector<uint32_t>> controls;
    for (const MgrOutEvent &e : recorder_.Events()) {
        if (e.code == TALVO_CLIENT_OUT_EVENT_MEDIA_CONTROL) {
            TalvoClientOutEventMediaControl_ r;
            memcpy(&r, e.data.data(), sizeof r);
            controls.push_back({r.command, r.mediaType, r.sourceType});
        }
    }
    EXPECT_EQ(controls, (std::vector<std::vector<uint32_t>>{{0, 0, 0}, {0, 2, 1}, {0, 1, 0}}));

    // Unbind of a bound user signs out with reason 4.
    recorder_.Clear();
    Kcap(KcapRequest("<RequestID>3</RequestID><UnbindUser></UnbindUser>"));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT) == 1; }));
    EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT), std::vector<uint32_t>{2u});  // the server signed the user out
    EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING), std::vector<uint32_t>{0});
}

TEST_F(ManagerTest, LectureModeStagesPresenterAndMute) {
    ASSERT_TRUE(Start(true));
    const auto lecture = [](const std::string &attributes, const std::string &inner) {
        return KcapRequest("<RequestID>9</RequestID><LectureMode><LectureStatusUpdate" + attributes + ">" + inner +
                           "</LectureStatusUpdate></LectureMode>");
    };
    struct Case {
        const char *name;
        std::string participantId;  // this endpoint's, as the manager gave it
        std::string request;
        std::vector<uint32_t> stages;      // 2800 raised
        std::vector<std::string> presenters;  // 2802 raised
        std::vector<std::pair<KelUint32, KelUint32>> queued;  // internal 26/27 with their values
    } const cases[] = {
        {"start, this endpoint presents", "p-1", lecture(" muteAudio=\"true\"", "<Lecture>true</Lecture><PresenterParticipantId>conf/p-1</PresenterParticipantId>"),
         {3, 0}, {"conf/p-1"}, {{26, 2}, {27, 0}}},
        {"repeated start, another presents", "p-1", lecture("", "<Lecture>true</Lecture><PresenterParticipantId>p-2</PresenterParticipantId>"),
         {}, {"p-2"}, {{26, 1}}},
        {"own id unknown: never the presenter", "", lecture("", "<Lecture>true</Lecture><PresenterParticipantId>p-2</PresenterParticipantId>"),
         {}, {"p-2"}, {{26, 1}}},
        {"nobody presents, unmute allowed", "p-1", lecture(" muteAudio=\"false\"", "<Lecture>true</Lecture>"), {2}, {}, {{26, 0}, {27, 1}}},
        {"end", "p-1", lecture("", "<Lecture>false</Lecture>"), {}, {}, {{26, 3}}},
        {"hand dismissed", "p-1",
         KcapRequest("<RequestID>9</RequestID><LectureMode><UserStatusUpdate><HandDismissedNotification/>"
                     "</UserStatusUpdate></LectureMode>"),
         {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnEventThread([&c](AppLogic_ *logic) { KelStrLCpy(logic->participantId, c.participantId.c_str(), 128); });
        recorder_.Clear();
        {
            std::lock_guard<std::mutex> lock(callMutex_);
            lecture_.clear();
        }
        Kcap(c.request);
        // Answered after everything it raises; its queued events are handled before the probe.
        const size_t hands = std::string(c.name) == "hand dismissed" ? 1 : 0;
        ASSERT_TRUE(keltest::WaitFor([&] {
            Drain();
            std::lock_guard<std::mutex> lock(callMutex_);
            return lecture_.size() >= c.queued.size() &&
                   recorder_.Count(TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED) >= hands &&
                   recorder_.Count(TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED) >= c.presenters.size();
        }));
        Drain();
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE), c.stages);
        std::vector<std::string> presenters;
        for (const MgrOutEvent &e : recorder_.Events()) {
            if (e.code == TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED) {
                presenters.emplace_back(reinterpret_cast<const char *>(e.data.data()));
            }
        }
        EXPECT_EQ(presenters, c.presenters);
        std::lock_guard<std::mutex> lock(callMutex_);
        EXPECT_EQ(lecture_, c.queued);
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED), hands);
    }
    // An unknown control request is left unanswered and raises nothing: the
    // hand-dismissed request after it is the first thing heard.
    recorder_.Clear();
    Kcap(KcapRequest("<RequestID>10</RequestID><Keypress><KeyCode>5</KeyCode></Keypress>"));
    Kcap(KcapRequest("<RequestID>11</RequestID><LectureMode><UserStatusUpdate><HandDismissedNotification/>"
                     "</UserStatusUpdate></LectureMode>"));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED) == 1; }));
    EXPECT_EQ(recorder_.Events().size(), 1u);
}

TEST_F(ManagerTest, HelperEventsQueuedDirectly) {
    ASSERT_TRUE(Start(true));
    TalvoClientPrivateOutEventGuestConferenceBeginPrompt_ link{};
    strcpy(link.portal, "https://portal.example");
    struct Case {
        KelUint32 code;
        const void *data;
        KelUint32 length;
        uint32_t out;  // 0: none
    } const cases[] = {
        {1, &link, sizeof link, TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT},
        {2, nullptr, 0, TALVO_CLIENT_OUT_EVENT_APP_EXIT},
        {3, nullptr, 0, 0},
        {4, nullptr, 0, 0},
        {9, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        recorder_.Clear();
        ASSERT_TRUE(AppLogicOnHelperEvent(c.code, c.data, c.length, logic_));
        Drain();
        const auto events = recorder_.Events();
        if (c.out == 0) {
            EXPECT_TRUE(events.empty()) << c.code;
        } else {
            ASSERT_EQ(events.size(), 1u) << c.code;
            EXPECT_EQ(events[0].code, c.out);
            EXPECT_EQ(events[0].data.size(), c.length);
        }
    }
}

// ---- the manager's call commands, against the fake manager ----

struct Text {
    explicit Text(const std::string &t) { KelStringConstructCStr(&s, t.c_str(), KelMallocAllocatorGet()); }
    ~Text() { KelStringDestruct(&s); }
    KelString s;
};

class CallTest : public F3Test {
  protected:
    void SetUp() override {
        F3Test::SetUp();
        AppLogicTimings_ timings = *AppLogicGetTimings();
        timings.ringSecond = KelTimeMsecs(200);  // 35 calling rounds: 7 s for a command to arrive
        timings.requeueWait = KelTimeMsecs(1);
        AppLogicSetTimings_(&timings);
        ASSERT_TRUE(Start(false));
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
    void SetState(KelUint32 state) {
        OnEventThread([state](AppLogic_ *logic) { logic->state = state; });
    }
    KelUint32 State() { return logic_->state.load(); }
    KelUint Invite(const std::string &source, KelUint wait) {
        Text from(source);
        return Command([&](KelString *o, KelUint n, const KelString *id) {
            return KelCsEmcpStartRingCommandConstruct(o, n, id, &from.s, wait, nullptr);
        });
    }
    KelUint Join(const std::string &routerAddress) {
        Text conf("conf-1"), name("Room"), router("r-1"), address(routerAddress);
        return Command([&](KelString *o, KelUint n, const KelString *id) {
            return KelCsEmcpJoinConfCommandConstruct(o, n, id, &conf.s, &name.s, false, &router.s, &address.s,
                                                     nullptr, nullptr);
        });
    }
    KelUint Simple(KelString *(*build)(KelString *, KelUint, const KelString *)) {
        return Command([build](KelString *o, KelUint n, const KelString *id) { return build(o, n, id); });
    }
    std::vector<uint32_t> Messages() { return recorder_.Values(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE); }
    std::string MessageText(uint32_t type) {
        for (const MgrOutEvent &e : recorder_.Events()) {
            TalvoClientOutEventUserMessage_ m;
            if (e.code == TALVO_CLIENT_OUT_EVENT_USER_MESSAGE && e.data.size() == sizeof m) {
                memcpy(&m, e.data.data(), sizeof m);
                if (m.messageType == type) {
                    return m.text;
                }
            }
        }
        return "<none>";
    }
    TalvoClientOutEventIncomingCall_ Incoming() {
        TalvoClientOutEventIncomingCall_ in{};
        for (const MgrOutEvent &e : recorder_.Events()) {
            if (e.code == TALVO_CLIENT_OUT_EVENT_INCOMING_CALL && e.data.size() == sizeof in) {
                memcpy(&in, e.data.data(), sizeof in);
            }
        }
        return in;
    }
    bool WaitIdleCleared() {
        return keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) > 0; }) &&
               State() == APP_STATE_IDLE;
    }
};

TEST_F(CallTest, InvitationsByStateAndSource) {
    struct Case {
        const char *name;
        KelUint32 state;
        std::string source;
        bool autoAnswer;
        bool rings;  // 1300 raised
        std::string caller;
        bool direct;
    } const cases[] = {
        {"conference invitation", APP_STATE_IDLE, "Conf:  Room A", false, true, "Room A", false},
        {"point-to-point", APP_STATE_IDLE, "Call:bob", false, true, "bob", true},
        {"no qualifier", APP_STATE_IDLE, "carol", false, true, "carol", true},
        {"auto-answer", APP_STATE_IDLE, "Call:dave", true, true, "dave", true},
        {"busy while joined", APP_STATE_JOINED, "Call:erin", false, false, "", false},
        {"busy while calling", APP_STATE_CALLING, "Call:erin", false, false, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppConfigurationSetAutoAnswer(&appConfig, c.autoAnswer ? 1 : 0);
        SetState(c.state);
        recorder_.Clear();
        const size_t reports = Reports().size();
        ASSERT_NE(Invite(c.source, 600), 0u);
        if (c.rings) {
            ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_INCOMING_CALL) == 1; }));
            EXPECT_EQ(State(), APP_STATE_ANSWERING);
            EXPECT_STREQ(Incoming().caller, c.caller.c_str());
            EXPECT_EQ(Incoming().directCall, c.direct);
            OnEventThread([&c](AppLogic_ *logic) {
                // Auto-answer waits for nobody: no answering thread counts the ring down.
                EXPECT_EQ(logic->answerWait, c.autoAnswer ? 0u : 600u);
                EXPECT_EQ(logic->callType, 2u);
            });
            // The caller gives up: 1301, end reason 46 with the caller's name.
            ASSERT_NE(Simple(KelCsEmcpStopRingCommandConstruct), 0u);
            ASSERT_TRUE(WaitIdleCleared());
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL), 1u);
            EXPECT_EQ(Messages(), std::vector<uint32_t>{46});
            EXPECT_EQ(MessageText(46), c.caller);
        } else {
            ASSERT_TRUE(keltest::WaitFor([&] { return Reports().size() > reports; }));
            EXPECT_NE(Reports().back().find("Busy"), std::string::npos) << Reports().back();
            EXPECT_EQ(State(), c.state);
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_INCOMING_CALL), 0u);
        }
    }
    AppConfigurationSetAutoAnswer(&appConfig, 0);
}

// The user's answer to a ringing call goes to the manager: a decline ends
// the call (1100 with 301 in any state), an answer waits for the manager's
// join in ACCEPTED; outside ringing neither tells the manager anything.
TEST_F(CallTest, TheUsersAnswerOrDeclineReachesTheManager) {
    struct Case {
        const char *name;
        uint32_t code;
        bool rings;
        const char *report;  // the manager's last-ring reason, or null: none sent
        KelUint32 state;
        std::vector<uint32_t> ended;
    } const cases[] = {
        {"decline", TALVO_CLIENT_IN_EVENT_DECLINE, true, "Rejected", APP_STATE_IDLE, {301}},
        {"answer", TALVO_CLIENT_IN_EVENT_ANSWER, true, "Accepted", APP_STATE_ACCEPTED, {}},
        {"decline outside ringing", TALVO_CLIENT_IN_EVENT_DECLINE, false, nullptr, APP_STATE_IDLE, {301}},
        {"answer outside ringing", TALVO_CLIENT_IN_EVENT_ANSWER, false, nullptr, APP_STATE_IDLE, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetState(APP_STATE_IDLE);
        if (c.rings) {
            ASSERT_NE(Invite("Call:bob", 600), 0u);
            ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_ANSWERING; }));
        }
        recorder_.Clear();
        const size_t reports = Reports().size();
        ASSERT_TRUE(TalvoClientSendEvent(c.code, nullptr, 0));
        if (c.report != nullptr) {
            ASSERT_TRUE(keltest::WaitFor([&] { return Reports().size() > reports; }));
            EXPECT_NE(Reports().back().find(c.report), std::string::npos) << Reports().back();
        }
        Drain();
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_END_PROCESSING), c.ended);
        EXPECT_TRUE(Messages().empty());
        if (c.report == nullptr) {
            EXPECT_EQ(Reports().size(), reports);
        }
    }
    SetState(APP_STATE_IDLE);
}

// The user's cancel by the call's state: a call being placed stops (the
// manager hears it cancelled), the wait for the manager's calling
// indication ends its thread (the state stays), a ringing call is not the
// cancel's to end.
// Every cancel ends its processing with 1100 carrying 200.
TEST_F(CallTest, TheUsersCancelByState) {
    struct Case {
        const char *name;
        KelUint32 from;
        bool calls;          // the manager's calling indication moves it to CALLING
        bool rings;          // an invitation rings first
        KelUint32 state;     // after the cancel
        const char *report;  // the manager's last-alert reason, or null
    } const cases[] = {
        {"calling", APP_STATE_WAIT_CALLING, true, false, APP_STATE_IDLE, "Canceled"},
        {"waiting for the call", APP_STATE_WAIT_CALLING, false, false, APP_STATE_WAIT_CALLING, nullptr},
        {"ringing", APP_STATE_IDLE, false, true, APP_STATE_ANSWERING, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetState(c.from);
        if (c.calls) {
            Text to("carol");
            ASSERT_NE(Command([&](KelString *o, KelUint n, const KelString *id) {
                          return KelCsEmcpStartAlertCommandConstruct(o, n, id, &to.s, nullptr);
                      }),
                      0u);
            ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_CALLING; }));
        }
        if (c.rings) {
            ASSERT_NE(Invite("Call:bob", 600), 0u);
            ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_ANSWERING; }));
        }
        recorder_.Clear();
        const size_t reports = Reports().size();
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_CANCEL, nullptr, 0));
        if (c.state == APP_STATE_IDLE) {
            ASSERT_TRUE(WaitIdleCleared());
            EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_END_CALLING), 1u);
            // The calling thread stops at once: at most the round it was in
            // reports progress after the cancel was handled.
            size_t after = 0;
            bool handled = false;
            for (const MgrOutEvent &e : recorder_.Events()) {
                handled = handled || e.code == TALVO_CLIENT_OUT_EVENT_END_PROCESSING;
                after += handled && e.code == TALVO_CLIENT_OUT_EVENT_CALL_PROGRESS;
            }
            EXPECT_LE(after, 1u);
        }
        if (c.report != nullptr) {
            ASSERT_TRUE(keltest::WaitFor([&] { return Reports().size() > reports; }));
            EXPECT_NE(Reports().back().find(c.report), std::string::npos) << Reports().back();
        }
        Drain();
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_END_PROCESSING), std::vector<uint32_t>{200});
        EXPECT_TRUE(Messages().empty());
        OnEventThread([](AppLogic_ *logic) {
            EXPECT_EQ(logic->waitCallingThread, nullptr);
            EXPECT_EQ(logic->cancelReason.load(), 0u) << "stored only where the call ends by it";
        });
    }
    // The ringing call is still the manager's to end.
    ASSERT_NE(Simple(KelCsEmcpStopRingCommandConstruct), 0u);
    ASSERT_TRUE(WaitIdleCleared());
}

TEST_F(CallTest, UnansweredInvitationEndsAndTellsTheManager) {
    ASSERT_NE(Invite("Call:bob", 3), 0u);
    ASSERT_TRUE(WaitIdleCleared());
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL), 1u);
    EXPECT_EQ(Messages(), std::vector<uint32_t>{90});
    ASSERT_TRUE(keltest::WaitFor([this] {
        const auto r = Reports();
        return !r.empty() && r.back().find("NotAnswered") != std::string::npos;
    }));
}

TEST_F(CallTest, OutgoingCallRejectedForEachReason) {
    struct Case {
        KelCsEmcpParserStopAlertReasonType wire;
        uint32_t message;
        std::string text;
    } const cases[] = {{0, 37, "carol"}, {1, 47, "carol"}, {2, 32, ""}, {3, 32, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.wire));
        SetState(APP_STATE_WAIT_CALLING);
        recorder_.Clear();
        Text to("carol");
        ASSERT_NE(Command([&](KelString *o, KelUint n, const KelString *id) {
                      return KelCsEmcpStartAlertCommandConstruct(o, n, id, &to.s, nullptr);
                  }),
                  0u);
        ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CALLING) == 1; }));
        TalvoClientOutEventCalling_ calling{};
        memcpy(&calling, recorder_.Events()[0].code == TALVO_CLIENT_OUT_EVENT_CALLING ? recorder_.Events()[0].data.data()
                                                                                       : recorder_.Events()[1].data.data(),
               sizeof calling);
        EXPECT_EQ(calling.steps, 31u);
        EXPECT_STREQ(calling.name, "carol");
        ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_CALLING; }));
        ASSERT_NE(Command([&](KelString *o, KelUint n, const KelString *id) {
                      return KelCsEmcpStopAlertCommandConstruct(o, n, id, c.wire);
                  }),
                  0u);
        ASSERT_TRUE(WaitIdleCleared());
        EXPECT_EQ(Messages(), std::vector<uint32_t>{c.message});
        EXPECT_EQ(MessageText(c.message), c.text);
    }
    // A rejection while the call is still being asked for returns to idle silently.
    SetState(APP_STATE_WAIT_CALLING);
    recorder_.Clear();
    ASSERT_NE(Command([](KelString *o, KelUint n, const KelString *id) {
                  return KelCsEmcpStopAlertCommandConstruct(o, n, id, 1);
              }),
              0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return State() == APP_STATE_IDLE; }));
    Drain();
    EXPECT_TRUE(Messages().empty());
}

TEST_F(CallTest, JoinCommandsByStateAndRouterAddress) {
    struct Case {
        const char *name;
        KelUint32 state;
        size_t addressLength;
        std::vector<uint32_t> messages;
        bool joins;  // reached the join thread
    } const cases[] = {
        // The join thread runs and fails: no router answers at "aaa...".
        {"idle, 127-character router address", APP_STATE_IDLE, 127, {42}, true},
        {"idle, 128-character router address", APP_STATE_IDLE, 128, {}, false},
        {"while joined", APP_STATE_JOINED, 20, {51}, false},
        {"while answering", APP_STATE_ANSWERING, 20, {51}, false},
        {"unknown state", 11, 20, {52}, false},
        {"while leaving: 61 deferrals, then given up", APP_STATE_LEAVING, 20, {104}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetState(c.state);
        recorder_.Clear();
        keltest::LogCapture log("info@App");
        ASSERT_NE(Join(std::string(c.addressLength, 'a')), 0u);
        if (c.joins || c.addressLength > 127) {
            ASSERT_TRUE(WaitIdleCleared());
            EXPECT_EQ(recorder_.Values(TALVO_CLIENT_OUT_EVENT_CALL_STATE).front(), 3u) << "joining first";
        } else {
            ASSERT_TRUE(keltest::WaitFor([this] { return !Messages().empty(); }));
            EXPECT_EQ(State(), c.state);
        }
        Drain();
        EXPECT_EQ(Messages(), c.messages);
        int deferred = 0;
        bool started = false, tooLong = false;
        for (const keltest::LogText &t : log.Texts()) {
            deferred += t.message == "Unexpected state of APP_STATE_LEAVING!";
            started = started || t.message.rfind("Request to join conference conf-1 at router r-1", 0) == 0;
            tooLong = tooLong || t.message == "Server URL too long";
        }
        EXPECT_EQ(started, c.joins);
        EXPECT_EQ(tooLong, c.addressLength > 127);
        EXPECT_EQ(deferred, c.state == APP_STATE_LEAVING ? 62 : 0);
    }
    SetState(APP_STATE_IDLE);
}

TEST_F(CallTest, LeaveCommandsByState) {
    struct Case {
        const char *name;
        KelUint32 state;
        bool cleared;
    } const cases[] = {
        {"answering", APP_STATE_ANSWERING, true},
        {"accepted", APP_STATE_ACCEPTED, true},
        {"joined: waits for the router", APP_STATE_JOINED, false},
        {"idle", APP_STATE_IDLE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetState(c.state);
        recorder_.Clear();
        const KelUint n = Simple(KelCsEmcpLeaveConfCommandConstruct);
        ASSERT_NE(n, 0u);
        ASSERT_TRUE(keltest::WaitFor([&] {
            for (const auto &r : manager_->Of(kelCsEmcpTypeResponse)) {
                if (r.messageId == n) {
                    return true;
                }
            }
            return false;
        }));
        if (c.cleared) {
            ASSERT_TRUE(WaitIdleCleared());
            EXPECT_EQ(Messages(), std::vector<uint32_t>{46});
        } else {
            Drain();
            EXPECT_EQ(State(), c.state);
            EXPECT_TRUE(recorder_.Events().empty());
        }
    }
    OnEventThread([](AppLogic_ *logic) {
        logic->state = APP_STATE_IDLE;
        logic->conferenceEndReason = TALVO_CLIENT_USER_MESSAGE_TYPE_NO_END_REASON;
    });
}

// ---- a conference joined and left at the manager's command ----

// The media router's side in the test process: a conference focus on a SCIP
// stack of its own loop (its transports stay out of the transport manager,
// which holds the client's) with the loopback router answering its sessions.
class ConferenceTest : public CallTest {
  protected:
    void SetUp() override {
        if (xvfb_.Display().empty()) {
            GTEST_SKIP() << "Xvfb is not available";
        }
        xvfb_.Use();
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
        KelUri uri;
        KelUriConstructScip(&uri, "focus", "127.0.0.1", 0, "TCP", a);
        KelSocketAddress sa;
        KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
        KelTransportAddress address;
        KelTransportAddressConstructFromSocketAddress(&address, KelTcpTransportGetTransport(&focusTcp_), &sa);
        ASSERT_TRUE(KelScipSignalingStackAddListener(&focus_, &uri, &address));
        KelTransportAddressDestruct(&address);
        KelUriDestruct(&uri);
        KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus_);
        fs->plugIn->setSessionHandler(fs, conference_.SessionHandler(), nullptr);
        fs->plugIn->setMembershipHandler(fs, conference_.MembershipHandler());
        fs->plugIn->setSubscriptionHandler(fs, conference_.SubscriptionHandler());
        conference_.AddConference("conf1");
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelUdpTransportGetTransport(&focusUdp_));
        ASSERT_TRUE(KelScipSignalingStackStart(&focus_));
        CallTest::SetUp();
    }
    void TearDown() override {
        CallTest::TearDown();
        if (focusLoopBuilt_) {
            OnFocusLoop([this] { conference_.Stop(); });
            KelSocketTimerLoopStop(&focusLoop_);
        }
        router_.reset();
        if (focusBuilt_) {
            KelScipSignalingStackStop(&focus_);
            KelScipSignalingStackDestruct(&focus_);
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
    // Runs f on the focus loop's thread and waits for it: the focus's stack
    // is that thread's.
    void OnFocusLoop(const std::function<void()> &f) {
        struct Call {
            std::function<void()> f;
            std::mutex mutex;
            bool done = false;
        } call;
        call.f = f;
        KelTimer timer;
        ASSERT_NE(KelTimerConstruct(
                      &timer,
                      [](KelTimer *, void *data) {
                          auto *c = static_cast<Call *>(data);
                          c->f();
                          std::lock_guard<std::mutex> lock(c->mutex);
                          c->done = true;
                      },
                      &call, KelSocketTimerLoopGetTimerManager(&focusLoop_)),
                  nullptr);
        ASSERT_TRUE(KelTimerStart(&timer, KelTimeMsecs(1)));
        EXPECT_TRUE(keltest::WaitFor([&call] {
            std::lock_guard<std::mutex> lock(call.mutex);
            return call.done;
        }));
        KelTimerDestruct(&timer);
    }
    void AnswerSessions() {
        OnFocusLoop([this] { conference_.AnswerSessions(); });
    }
    // The transports registered under name.
    static KelTransport *Registered(const char *name) {
        return KelTransportManagerGetTransport(KelTransportManagerGetDefault(), name);
    }
    std::vector<uint32_t> Codes() {
        std::vector<uint32_t> codes;
        for (const MgrOutEvent &e : recorder_.Events()) {
            codes.push_back(e.code);
        }
        return codes;
    }

    keltest::Xvfb xvfb_;
    KelSocketTimerLoop focusLoop_{};
    KelTcpTransport focusTcp_{};
    KelUdpTransport focusUdp_{};
    KelScipSignalingStack focus_{};
    bool librariesInitialized_ = false, focusLoopBuilt_ = false, transportsBuilt_ = false, focusBuilt_ = false;
    keltest::TestConference conference_;
    std::unique_ptr<keltest::TestMediaRouter> router_;
};

TEST_F(ConferenceTest, TheManagersJoinReachesTheRouterAndItsLeaveEndsTheCall) {
    // The manager's bind came: no sign-out while the framework starts.
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    recorder_.Clear();
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    // The router answers the participant's session; the join is acknowledged.
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    EXPECT_EQ(State(), APP_STATE_JOINED);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 1; }));
    // While the call runs the conference's own transports stand in for the framework's.
    OnEventThread([](AppLogic_ *logic) {
        EXPECT_NE(logic->appObjects, nullptr);
        EXPECT_NE(std::string(logic->localParticipantUri).find("127.0.0.1"), std::string::npos)
            << logic->localParticipantUri;
        // What a portal request learnt of this conference lasts as long as it.
        EXPECT_TRUE(AppLogicKeepPortalConferenceId(logic, "portal-conf-1"));
    });
    KelTransport *udp = Registered("UDP");
    KelTransport *tcp = Registered("TCP");
    ASSERT_NE(udp, nullptr);
    ASSERT_NE(tcp, nullptr);
    EXPECT_NE(udp, KelAppParticipantGetUdpTransport());
    EXPECT_NE(tcp, KelAppParticipantGetTcpTransport());
    EXPECT_TRUE(Messages().empty());

    const size_t reports = Reports().size();

    // The manager's leave waits for the router, whose disconnect ends the call.
    recorder_.Clear();
    ASSERT_NE(Simple(KelCsEmcpLeaveConfCommandConstruct), 0u);
    Drain();
    EXPECT_EQ(State(), APP_STATE_JOINED);
    bool booted = false;
    OnFocusLoop([&] { booted = conference_.Boot(conference_.Roster().front()); });
    ASSERT_TRUE(booted);
    ASSERT_TRUE(WaitIdleCleared());
    const std::vector<uint32_t> codes = Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(Messages(), std::vector<uint32_t>{77}) << "the manager's leave, first, wins over the disconnect";
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED), 1u);
    OnEventThread([](AppLogic_ *logic) {
        char kept[129];
        AppLogicGetPortalConferenceId(logic, kept, sizeof kept);
        EXPECT_STREQ(kept, "");
    });
    // The framework's own transports are back, one of each name.
    EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
    EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
    // The manager was told that the endpoint left the conference.
    ASSERT_TRUE(keltest::WaitFor([&] { return Reports().size() > reports; }));
    EXPECT_EQ(Reports()[reports].find("conf-1"), std::string::npos) << Reports()[reports];
}

TEST_F(ConferenceTest, TheManagersLeaveWhileJoiningEndsTheJoin) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    conference_.AddConference("waiting", keltest::TestConference::Admission::AcceptLater);
    recorder_.Clear();
    ASSERT_NE(Join(RouterAddress("waiting")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    // The focus holds the join: the join thread waits for the router's answer.
    ASSERT_TRUE(keltest::WaitFor([this] {
        for (const std::string &h : conference_.Heard()) {
            if (h.rfind("join ", 0) == 0) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(State(), APP_STATE_JOINING);
    ASSERT_NE(Simple(KelCsEmcpLeaveConfCommandConstruct), 0u);
    ASSERT_TRUE(WaitIdleCleared());
    EXPECT_EQ(Messages(), std::vector<uint32_t>{77});
    EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
    EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
    EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
}

TEST_F(ConferenceTest, RefusedJoinsEndWithTheirReasonBackInIdle) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    conference_.AddConference("refusing", keltest::TestConference::Admission::Refuse);
    conference_.AddConference("rejecting", keltest::TestConference::Admission::RejectInside);
    struct Case {
        const char *name;
        std::string conference;
    } const cases[] = {
        {"the router refuses the join", "refusing"},
        {"the router rejects the join", "rejecting"},
        {"no such conference at the router", "elsewhere"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.Clear();
        const size_t sessions = conference_.SessionCount();
        ASSERT_NE(Join(RouterAddress(c.conference.c_str())), 0u);
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions; }));
        AnswerSessions();
        ASSERT_TRUE(WaitIdleCleared());
        EXPECT_EQ(Messages(), std::vector<uint32_t>{38});
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
        EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
        OnEventThread([](AppLogic_ *logic) {
            EXPECT_FALSE(logic->joinRunning.load());
            EXPECT_EQ(logic->localParticipantUri[0], '\0');
        });
    }
}

// The join gives the call the user's chosen devices: the chosen (not the
// default) microphone reaches the capturer and is capturing, the chosen
// speaker the renderer; with no camera the user interface is offered the
// device choice.
using ConferenceDeviceTest = keltest::WithPulseServer<ConferenceTest>;
TEST_F(ConferenceDeviceTest, TheJoinGivesTheCallTheChosenMicrophoneAndSpeaker) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    const KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
    // The server's devices reach the selection manager through the device events.
    ASSERT_TRUE(keltest::WaitFor([&] {
        return DeviceSelectionManagerGetDeviceIndexByName(kMic, "Null0") < 30 &&
               DeviceSelectionManagerGetDeviceIndexByName(kSpk, "Speaker1") < 30;
    }));
    OnEventThread([&](AppLogic_ *) {
        EXPECT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMic, DeviceSelectionManagerGetDeviceIndexByName(kMic, "Null0"),
                                                            false));
        EXPECT_TRUE(DeviceSelectionManagerSetSelectedDevice(
            kSpk, DeviceSelectionManagerGetDeviceIndexByName(kSpk, "Speaker1"), false));
    });
    recorder_.Clear();
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    OnEventThread([](AppLogic_ *logic) {
        auto *block = static_cast<AppFramework_ *>(logic->appObjects);
        ASSERT_NE(block, nullptr);
        KelAudioCapturer *mic = KelAppCapturerGetMic_(&block->capturer);
        KelAudioPlaybackDevice *speaker = KelAppRendererGetSpeakers_(&block->renderer);
        ASSERT_NE(mic, nullptr);
        ASSERT_NE(speaker, nullptr);
        EXPECT_STREQ(KelStringGetCStr(KelAudioCapturerGetName(mic)), "Null0");
        EXPECT_TRUE(KelAudioCapturerIsStarted(mic));
        EXPECT_STREQ(KelStringGetCStr(KelAudioPlaybackDeviceGetName(speaker)), "Speaker1");
        EXPECT_TRUE(logic->microphoneSelected);
        EXPECT_TRUE(logic->speakerSelected);
    });
    EXPECT_TRUE(Messages().empty());
    EXPECT_GE(recorder_.Count(TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT), 1u) << "no camera";
    ASSERT_NE(Simple(KelCsEmcpLeaveConfCommandConstruct), 0u);
    Drain();
    bool booted = false;
    OnFocusLoop([&] { booted = conference_.Boot(conference_.Roster().front()); });
    ASSERT_TRUE(booted);
    ASSERT_TRUE(WaitIdleCleared());
}

// The user's own join, straight to the router without the manager: it is
// the user's to end, by leaving or cancelling once joined or by cancelling
// while the router holds the join. The manager never hears of it.
TEST_F(ConferenceTest, DirectJoinReachesTheRouterAndTheUserEndsIt) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    conference_.AddConference("waiting", keltest::TestConference::Admission::AcceptLater);
    struct Case {
        const char *name;
        const char *conference;
        uint32_t code;  // the user's in-event once joined (or joining)
        bool joins;
        std::vector<uint32_t> ended;  // 1100 values
    } const cases[] = {
        {"leave once joined", "conf1", TALVO_CLIENT_IN_EVENT_LEAVE, true, {}},
        {"cancel once joined", "conf1", TALVO_CLIENT_IN_EVENT_CANCEL, true, {200}},
        // The handler's, the join worker's after its wait, and its end's.
        {"cancel while the router holds the join", "waiting", TALVO_CLIENT_IN_EVENT_CANCEL, false, {200, 200, 200}},
        // Last: signing off ends the call too (and the manager connection).
        {"sign-off once joined", "conf1", TALVO_CLIENT_IN_EVENT_SIGNOFF, true, {}},
    };
    const size_t reports = Reports().size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.Clear();
        const size_t sessions = conference_.SessionCount();
        const size_t heard = conference_.Heard().size();
        ASSERT_TRUE(DirectJoin(c.conference));
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() > sessions; }));
        AnswerSessions();
        // The router admits by the conference the join names.
        ASSERT_TRUE(keltest::WaitFor([&] {
            const std::vector<std::string> h = conference_.Heard();
            for (size_t i = heard; i < h.size(); ++i) {
                if (h[i].rfind("join ", 0) == 0) {
                    EXPECT_NE(h[i].find(c.conference), std::string::npos) << h[i];
                    return true;
                }
            }
            return false;
        }));
        if (c.joins) {
            ASSERT_TRUE(
                keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
            EXPECT_EQ(State(), APP_STATE_JOINED);
            ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 1; }));
            EXPECT_NE(Registered("UDP"), KelAppParticipantGetUdpTransport());
            // In the conference the layout in-event switches the preferred layout.
            for (const uint32_t preferred : {0u, 3u}) {
                ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LAYOUT, &preferred, sizeof preferred));
                Drain();
                EXPECT_EQ(AppConfigurationPreferredLayoutEnabled(&appConfig), preferred != 0);
            }
        } else {
            EXPECT_EQ(State(), APP_STATE_JOINING);
        }
        ASSERT_TRUE(TalvoClientSendEvent(c.code, nullptr, 0));
        ASSERT_TRUE(WaitIdleCleared());
        Drain();
        EXPECT_EQ(Codes().back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), c.joins ? 1u : 0u);
        EXPECT_EQ(EndProcessing(), c.ended);
        EXPECT_EQ(Registered("UDP"), KelAppParticipantGetUdpTransport());
        EXPECT_EQ(Registered("TCP"), KelAppParticipantGetTcpTransport());
        // The router saw the participant go.
        ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().empty(); }));
        OnEventThread([](AppLogic_ *logic) {
            EXPECT_FALSE(logic->directJoin);
            EXPECT_FALSE(logic->joinRunning.load());
            EXPECT_EQ(logic->cancelReason.load(), 0u);
        });
    }
    EXPECT_EQ(Reports().size(), reports) << "the manager is not told of a call it did not command";
}

}  // namespace

namespace {

// ---- automatic sign-in and the small services ----

TEST_F(ManagerTest, AutomaticSignInAtStart) {
    struct Case {
        const char *name;
        bool configured;       // "Enable Auto LogIn"
        bool disabledAtStart;  // the feature switch
        const char *password;
        const char *version;
        std::vector<uint32_t> noCredential;  // 202002 reasons
        bool started;                        // 202001 raised
    } const cases[] = {
        {"switched off at start", true, true, kPak, "3.2.1", {2}, false},
        {"switched off", false, false, kPak, "3.2.1", {2}, false},
        {"stored credentials", true, false, kPak, "3.2.1", {}, true},
        {"old portal 2.1.", true, false, kPak, "2.1.7", {}, false},
        {"old portal 2.0.", true, false, kPak, "x2.0.1", {}, false},
        {"no password", true, false, "", "3.2.1", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The stored values a previous run left.
        ASSERT_TRUE(Start(true));
        AppConfigurationSetAutoLogIn(&appConfig, c.configured ? 1 : 0);
        AppConfigurationSetPortalAddress(&appConfig, "https://portal.example/services/");
        AppConfigurationSetUserID(&appConfig, "ann");
        AppConfigurationSetPassword(&appConfig, c.password);
        AppConfigurationSetPortalVersion(&appConfig, c.version);
        AppConfigurationSetServerAddress(&appConfig, "km.example");
        AppConfigurationSetTalvoManagerId(&appConfig, "km1");
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
        TalvoClientFeatureControl_ features{};
        features.disableAutoLogin = c.disabledAtStart;
        TalvoClientSetOptionalFeatures(&features);
        recorder_.Clear();
        // Initialised first: the log category exists before the start signs in.
        ASSERT_TRUE(TalvoClientInitialize(MgrRecorder::Callback, &recorder_, &log_));
        keltest::LogCapture log("info@App");
        ASSERT_TRUE(Start(false));
        EXPECT_EQ(recorder_.Values(TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL), c.noCredential);
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED), c.started ? 1u : 0u);
        bool atStartup = false;
        for (const keltest::LogText &t : log.Texts()) {
            atStartup = atStartup || t.message == "Auto login is not started because the end point is configured to "
                                                  "disable auto login at startup";
        }
        EXPECT_EQ(atStartup, c.disabledAtStart);
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
        const TalvoClientFeatureControl_ none{};
        TalvoClientSetOptionalFeatures(&none);
    }
}

TEST_F(ManagerTest, ParticipantsLimitShareFramesAndAccounts) {
    ASSERT_TRUE(Start(true));
    struct Limit {
        bool sixteen;
        KelUint32 given, kept;
    } const limits[] = {{false, 25, 9}, {true, 25, 16}, {true, 12, 12}, {false, 4, 4}};
    for (const Limit &l : limits) {
        const KelUint32 thirteen = 13;
        AppLogicSetPortalFeatures(l.sixteen ? &thirteen : nullptr, l.sixteen ? 1 : 0);
        OnEventThread([&l](AppLogic_ *logic) {
            LogicSetParticipantsLimit(logic, l.given);
            EXPECT_EQ(logic->participantsLimit, l.kept) << l.given;
        });
        EXPECT_EQ(AppConfigurationGetNumberOfTiles(&appConfig), l.kept);
    }
    AppLogicSetPortalFeatures(nullptr, 0);

    // A share frame shorter than its picture is refused.
    struct Frame {
        KelUint32 width, height, length;
        bool refused;
    } const frames[] = {{4, 2, 16 + 8 + 4, false}, {4, 2, 16 + 8 + 3, true}, {3, 3, 16 + 9 + 8, false},
                        {3, 3, 16 + 9 + 7, true},  {0, 0, 16, true},          {4, 2, 8, true}};
    for (const Frame &f : frames) {
        std::vector<uint8_t> record(std::max<KelUint32>(f.length, 16));
        memcpy(record.data(), &f.width, 4);
        memcpy(record.data() + 4, &f.height, 4);
        keltest::LogCapture log("error@App");
        OnEventThread([&](AppLogic_ *logic) { OnGuiSendShareFrame(logic, record.data(), f.length); });
        EXPECT_EQ(log.Texts().size(), f.refused ? 1u : 0u) << f.width << "x" << f.height << " in " << f.length;
    }

    // The verified-certificate account is kept only for the same user and portal.
    struct Account {
        const char *stored, *user, *portal;
        bool kept;
    } const accounts[] = {
        {"portal.example/services/;ann", "ann", "https://portal.example", true},
        {"https://portal.example/services/;ann", "ann", "http://portal.example/services/", true},
        {"portal.example/services/;ann", "bob", "https://portal.example", false},
        {"portal.example/services/;ann", "ann", "https://other.example", false},
        {"portal.example/services/", "ann", "https://portal.example", true},  // no user part: left alone
    };
    for (const Account &a : accounts) {
        AppConfigurationSetverifyCertPortalAcct(&appConfig, a.stored);
        AppLogicModifyCertAuthenticity(a.user, a.portal);
        EXPECT_EQ(std::string(AppConfigurationGetVerifyCertPortalAcct(&appConfig)), a.kept ? a.stored : "")
            << a.stored << " " << a.user << " " << a.portal;
    }
    EXPECT_EQ(GetPrivateFuncForPortalService(0), 18u);
    EXPECT_EQ(GetPrivateFuncForPortalService(1), 12u);
    EXPECT_EQ(GetPrivateFuncForPortalService(2), 84u);
}

}  // namespace
