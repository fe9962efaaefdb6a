// The application logic inside a started library: its bounded queue
// (near-capacity warning, three retries, order per source), and the portal
// sign-in through private in-event 201000 against the fake portal (the road
// through every sign-in state, the password over plain http, refused
// redirects, log-in errors, an unverifiable certificate, the manager that
// never registers and a sign-in stopped in each wait), with no secret in
// any log line.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/Peers/KelTestFakePortal.h"
#include "Kel/Testing/Peers/KelTestSquid.h"
#include "Products/Common/HttpPlugInSamples/CurlHttpPlugIn/KelCurlHttpStack.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientTestSupport.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Api/TalvoClientTesting.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Client/ClientLib/Logic/AppPortalSignIn.h"
#include "Products/Client/ClientLib/Logic/AppWebProxySettings.h"

namespace {

// The pair in the auth scenario of PasswordOverTypedHttpOnlyAfterTheWarning and the Basic strings
// in the two typed-http tests are written out from this value and the user "ann". Changing it here
// alone breaks the first of those tests and leaves the other's check for absence looking for a
// string that can no longer occur.
constexpr const char *kPassword = "s3cret-pw";
// The portal's answers hand this out, and the sign-in tests expect to find it stored as the
// account's password. The log checks search for it as well as for the typed password, since from
// then on it is what authenticates.
constexpr const char *kPak = "PAK-secret-1";

using apptest::OutEvent;
using Recorder = apptest::OutEventRecorder;

// What the room-link reports (out-event ROOM_LINK, 268 bytes: error, state,
// portal address) said: every state in order, the last error and address.
struct RoomLinkReports {
    std::vector<uint32_t> states;
    // Starts at 99 and not at 0, because 0 is what a link that went through reports: a run without
    // a single report then fails the comparison instead of passing for a success.
    uint32_t lastError = 99;
    std::string lastText;
};

// Walks the events in recorded order, so states ends up as the sequence the link went through,
// while the error and address keep only the last report's values. A record of the wrong size fails
// the test and is skipped before it is read, so a short one is never read past its end.
RoomLinkReports CollectRoomLinkReports(const std::vector<OutEvent> &events) {
    RoomLinkReports reports;
    for (const OutEvent &e : events) {
        if (e.code != TALVO_CLIENT_OUT_EVENT_ROOM_LINK) {
            continue;
        }
        EXPECT_EQ(e.data.size(), 268u);
        if (e.data.size() != 268u) {
            continue;
        }
        // The first eight bytes are the error and then the state, copied with memcpy because the
        // byte vector promises no alignment for a uint32_t. The address starts at offset 8 and has
        // the other 260 of the 268 bytes; it is read as a C string and so has to be terminated
        // inside them.
        uint32_t v[2];
        memcpy(v, e.data.data(), sizeof v);
        reports.lastError = v[0];
        reports.states.push_back(v[1]);
        reports.lastText = reinterpret_cast<const char *>(e.data.data() + 8);
    }
    return reports;
}

std::string Json(const std::string &text) { return keltest::PortalJson(text); }

// Builds one portal answer as JSON. A value that begins with a bracket is taken for ready JSON and
// goes in unquoted, anything else is quoted: fields a = 1 and b = [2] under the name X give
// {"response":"X","fields":[["a","1"],["b",[2]]]}. A plain text that begins with a bracket
// therefore cannot be sent as a string through this function.
std::string Answer(const std::string &element, const std::vector<std::pair<std::string, std::string>> &fields) {
    std::string out = "{\"response\":" + Json(element) + ",\"fields\":[";
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string &v = fields[i].second;
        // The std::string around the opening bracket makes the sum one of strings; between the two
        // bare literals a plus sign would not compile.
        out += (i ? "," : "") + std::string("[") + Json(fields[i].first) + "," + (v.rfind("[", 0) == 0 ? v : Json(v)) +
               "]";
    }
    return out + "]}";
}

// What a portal answers for a sign-in that goes through; replacements by action.
std::string Scenario(const std::map<std::string, std::string> &replace = {}, const std::string &extra = "") {
    // The defaults for a full sign-in, keyed by action. The map sorts them by key, which says
    // nothing about the order of the requests: that is the client's. The vmaddress packs manager
    // id, host, port and transport into one text, which the sign-in tests expect to find again in
    // separate settings.
    std::map<std::string, std::string> actions = {
        {"GetPortalVersionRequest", Answer("GetPortalVersionResponse", {{"portalVersion", "3.2.1"}})},
        {"logIn", Answer("LogInResponse", {{"pak", kPak},
                                           {"vmaddress", "km1@127.0.0.1:17993;transport=tls"},
                                           {"loctag", "tag-1"}})},
        {"GetPortalFeaturesRequest", Answer("GetPortalFeaturesResponse", {})},
        {"GetUserNameRequest", Answer("GetUserNameResponse", {{"realUserName", "Ann Example"}})},
        {"linkEndpoint",
         Answer("LinkEndpointResponse",
                {{"Entity", R"([["entityID","e1"],["EntityType","Member"],["displayName","Ann"],["extension","7"]])"}})},
    };
    // Assignment through the index replaces a default of the same key and adds a key that has
    // none, so one argument serves both for turning an answer into a failure and for adding
    // actions such as the guest's.
    for (const auto &[k, v] : replace) {
        actions[k] = v;
    }
    std::string out = "{\"actions\":{";
    bool first = true;
    for (const auto &[k, v] : actions) {
        out += (first ? "" : ",") + Json(k) + ":" + v;
        first = false;
    }
    // extra is spliced in raw behind the closed actions object, so it has to begin with a comma.
    // With ,"plain":{"status":408} the result is {"actions":{...},"plain":{"status":408}}; without
    // the comma it would not be JSON.
    return out + "}" + extra + "}";
}

// What the manager does in a test: registers when the sign-in waits for it,
// binds the user when it waits for that, or stops the sign-in in one wait.
enum class Manager { kBinds, kSilent, kStopInRegistration, kStopInBind };

// Shared between the library, which fills states through OnSignInState, and the test body, which
// reads them through States(); the mutex is there for that. A test sets manager before it sends
// the event that starts the sign-in, because the hook consults it as soon as state 7 is reached.
struct StateTrace {
    std::mutex mutex;
    std::vector<int> states;
    Manager manager = Manager::kBinds;
};

void OnSignInState(AppLogic_ *logic, KelInt32 state, void *data) {
    auto *trace = static_cast<StateTrace *>(data);
    {
        // The lock lives only in this block and is gone before the calls into the logic below,
        // which could lead to another state report and so to this hook again. Repeats in a row are
        // stored once: reports 2, 5, 5, 4 become 2, 5, 4, so a test compares the road and not how
        // often a state was announced.
        std::lock_guard<std::mutex> lock(trace->mutex);
        if (trace->states.empty() || trace->states.back() != state) {
            trace->states.push_back(state);
        }
    }
    // State 7 is the wait for the manager's registration and state 10 the wait for the binding;
    // status 1 ends the first and status 2 the second. kBinds answers both, kSilent neither,
    // kStopInRegistration stops at 7, and kStopInBind first registers at 7 and then stops at 10,
    // since without the registration state 10 would not be reached.
    if (state == 7) {
        if (trace->manager == Manager::kStopInRegistration) {
            AppLogicStopSignIn(logic);
        } else if (trace->manager != Manager::kSilent) {
            AppLogicSetManagerStatus(logic, 1);
        }
    } else if (state == 10) {
        if (trace->manager == Manager::kStopInBind) {
            AppLogicStopSignIn(logic);
        } else if (trace->manager == Manager::kBinds) {
            AppLogicSetManagerStatus(logic, 2);
        }
    }
}

// The fixture runs the real library in a private home, with every out-event going to recorder_ and
// every sign-in state to trace_. A test calls Start() itself, because timings, features and the
// trust anchors have to be chosen before it. Some tests stop and start the library several times
// and then have to clear the recorder and the trace between rounds.
class LogicTest : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    void SetUp() override {
        // A fatal failure inside a called function returns only from that function. The wrapper
        // makes it end SetUp too, so that nothing below runs without the private home.
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-logic", {"SSL_CERT_FILE", "DBUS_SESSION_BUS_ADDRESS", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"}));
        logFolder_ = apptest::PrepareLibraryHome(root_);
        ASSERT_FALSE(logFolder_.empty());
        // Built from logFolder_'s character pointer, and handed to the library at each Start(). So
        // logFolder_ is a member as well and is not assigned again after this line.
        log_ = TalvoClientLogParameters{"error@App", 0, logFolder_.c_str(), "Test_"};
        // Works on a copy of the current timings, so what is not named here keeps its value. A
        // sign-in the manager never answers ends after 300 ms, and a push into a full queue is
        // repeated after 1 ms. Tests that need a wait to last put a longer one in place
        // themselves.
        AppLogicTimings_ timings = *AppLogicGetTimings();
        timings.signInWait = KelTimeMsecs(300);
        timings.pushRetry = KelTimeMsecs(1);
        AppLogicSetTimings_(&timings);
    }

    void TearDown() override {
        // The library is stopped before anything it uses is taken away, and the private home goes
        // last because the logs and settings lie in it. Features, timings and machine identity are
        // set through free functions and not in this object, so without the resets below a test's
        // choice would reach the next test in the same process.
        TalvoClientStop();
        TalvoClientUninitialize();
        const TalvoClientFeatureControl_ none{};
        TalvoClientSetOptionalFeatures(&none);
        AppLogicSetTimings_(nullptr);
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        LeavePrivateHome();
    }

    // anchors: a PEM file the library takes as the system's trusted anchors.
    bool Start(const std::string &anchors = "") {
        // Without anchors the file is created empty, which is enough for portals over plain http;
        // a test over TLS has to pass its CA. Each stream is a temporary that is closed at the end
        // of its statement, so the file is complete before SSL_CERT_FILE names it and before the
        // library starts.
        if (anchors.empty()) {
            std::ofstream(root_ + "/anchors.pem") << "";
        } else {
            std::ifstream in(anchors);
            std::ofstream(root_ + "/anchors.pem") << in.rdbuf();
        }
        setenv("SSL_CERT_FILE", (root_ + "/anchors.pem").c_str(), 1);
        if (!TalvoClientStart(Recorder::Callback, &recorder_, &log_, nullptr, nullptr, nullptr, nullptr, false)) {
            return false;
        }
        // Fetched again after each start, because a test may have uninitialized the library since
        // the last one. A pointer kept from an earlier start must not be used.
        logic_ = TalvoClientPrivateGetLogic_();
        // These tests play the manager through the sign-in hook: no manager client runs.
        logic_->emcpStartHook = [](AppLogic_ *, const AppEmcpClientStartData_ *, void *) -> KelBool { return true; };
        // The start's own report (whether stored credentials can sign in)
        // answers at once and ends with an internal event: through before a
        // test counts what its queue holds.
        return keltest::WaitFor([this] { return logic_->credentialReport == nullptr; });
    }

    // Starts a sign-in with private in-event 201000 and waits for its end.
    void SignIn(const std::string &address, const char *user = "ann", const char *password = kPassword) {
        // Both have to be in place before the event is sent: the sign-in starts in the library as
        // soon as the event is handled, and the first states would otherwise be missing from the
        // trace.
        logic_->signInStateHook = OnSignInState;
        logic_->signInStateHookData = &trace_;
        TalvoClientPrivateSoapInEventLogin_ in;
        // Clears the fields that are not filled below as well, so the library reads zeros there
        // and not leftovers of the stack. The strcpy calls check no length: the texts a test
        // passes have to be shorter than the record's fields.
        memset(&in, 0, sizeof in);
        in.requestType = TALVO_CLIENT_PRIVATE_SOAP_LOGIN;
        in.requestId = 7;
        strcpy(in.portalAddress, address.c_str());
        strcpy(in.userName, user);
        strcpy(in.password, password);
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &in, sizeof in));
        // Either outcome ends the wait, so a sign-in that fails comes back at once and the test
        // compares its events, rather than running into the time limit. The assertion returns only
        // from SignIn: the calling test goes on even when neither event came.
        ASSERT_TRUE(keltest::WaitFor([this] {
            return recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) || recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT);
        }));
    }

    // Returns a copy made under the lock, so the comparison in the test needs no lock while the
    // library may still be adding states.
    std::vector<int> States() {
        std::lock_guard<std::mutex> lock(trace_.mutex);
        return trace_.states;
    }

    std::string logFolder_;
    TalvoClientLogParameters log_{};
    Recorder recorder_;
    StateTrace trace_;
    // Set by Start() and valid until the library is uninitialized.
    AppLogic_ *logic_ = nullptr;
};

// The filter for recorder_.Codes. Events outside the list, such as the sign-in record that follows
// a success, cannot disturb the comparison, while an unexpected warning or redirect shows up as an
// extra entry and fails it.
const std::vector<uint32_t> kSignInCodes = {TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_REDIRECTED,
                                            TALVO_CLIENT_OUT_EVENT_LOGIN, TALVO_CLIENT_OUT_EVENT_LINKED,
                                            TALVO_CLIENT_OUT_EVENT_SIGNED_IN, TALVO_CLIENT_OUT_EVENT_SIGNED_OUT};

// ---- the queue ----

struct Gate {
    // One mutex and one condition variable serve both directions: entered tells the test that the
    // event thread has arrived in the hook, open lets the event thread go on. seen keeps source
    // and code of each event in the order of handling. Collect uses only the mutex and seen.
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    std::vector<std::pair<KelUint32, KelUint32>> seen;
};

// Blocks the event thread inside the hook until the test sets open, which stops the queue from
// being emptied. Only the first event is really held: open stays true afterwards, so later calls
// record their event and pass the wait at once.
void HoldFirst(AppLogic_ *, const AppLogicEvent_ *event, void *data) {
    auto *gate = static_cast<Gate *>(data);
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->seen.emplace_back(event->source, event->code);
    gate->entered = true;
    gate->cv.notify_all();
    // The wait gives the mutex up while it sleeps; that is how the test can take it to see entered
    // and to set open. The predicate also covers wake-ups without a cause.
    gate->cv.wait(lock, [gate] { return gate->open; });
}

TEST_F(LogicTest, QueueWarnsNearCapacityAndGivesUpAfterThreePushes) {
    ASSERT_TRUE(Start());
    keltest::LogCapture log("warning@App");
    Gate gate;
    // The data goes in before the hook. The event thread is already running and may call the hook
    // as soon as it is set, and HoldFirst would then work on a null gate.
    logic_->eventHookData = &gate;
    logic_->eventHook = HoldFirst;
    ASSERT_TRUE(TalvoClientSendEvent(5001, nullptr, 0));
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        // Without this wait event 5001 might still lie in the queue and take one of the 20 slots,
        // so the last push of the loop below would be refused.
        gate.cv.wait(lock, [&gate] { return gate.entered; });
    }
    // The event thread holds the first event: 20 more fill the queue.
    for (KelUint32 i = 0; i < kAppLogicQueueCapacity; ++i) {
        const KelUint32 payload = i;
        EXPECT_TRUE(OnEvent(EVENT_SOURCE_GUI, 6000 + i, &payload, sizeof payload, logic_)) << i;
    }
    // The 21st event finds no slot and the event thread is held, so each of its three pushes has
    // to fail and the caller gets false. The 1 ms retry from SetUp keeps this short.
    EXPECT_FALSE(OnEvent(EVENT_SOURCE_GUI, 7000, nullptr, 0, logic_));
    // Through the user interface's entry point the loss is reported.
    EXPECT_TRUE(TalvoClientSendEvent(7001, "x", 1));
    // A play-sound event while a tone plays is taken without queueing.
    logic_->tonePlaying = true;
    // The queue is still full, so true can only mean that the event was never pushed. The counts
    // below confirm it: two events gave up, not three.
    EXPECT_TRUE(OnEvent(EVENT_SOURCE_GUI, TALVO_CLIENT_IN_EVENT_PLAY_SOUND, nullptr, 0, logic_));
    logic_->tonePlaying = false;
    int near = 0, retries = 0, gaveUp = 0;
    for (const keltest::LogText &t : log.Texts()) {
        near += t.message == "queue at or near capacity";
        retries += t.message == "KelQueueTryPush() failed, queue probably full, will wait and retry";
        gaveUp += t.message == "KelQueueTryPush() failed too many times!";
    }
    EXPECT_EQ(near, 2);     // the 19th and the 20th leave at most one slot
    EXPECT_EQ(retries, 6);  // three pushes for each of the two lost events
    EXPECT_EQ(gaveUp, 2);
    const auto message = recorder_.First<TalvoClientOutEventUserMessage_>(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE);
    EXPECT_EQ(message.messageType, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
    {
        // open is changed under the mutex so that the change cannot fall between the hook's look
        // at it and its going to sleep, where the notification would be lost and the event thread
        // held for good.
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.cv.notify_all();
    // 21 events have to come through: 5001 and the 20 that filled the queue. Entry 0 is 5001,
    // hence the offset of one in the loop below, and the refused 7000 and 7001 must not appear
    // among them.
    ASSERT_TRUE(keltest::WaitFor([&gate] {
        std::lock_guard<std::mutex> lock(gate.mutex);
        return gate.seen.size() == kAppLogicQueueCapacity + 1;
    }));
    std::lock_guard<std::mutex> lock(gate.mutex);
    for (KelUint32 i = 0; i < kAppLogicQueueCapacity; ++i) {
        EXPECT_EQ(gate.seen[i + 1].second, 6000 + i);
    }
}

void Collect(AppLogic_ *, const AppLogicEvent_ *event, void *data) {
    // Records like HoldFirst but never waits, so the queue drains at its own pace.
    auto *gate = static_cast<Gate *>(data);
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->seen.emplace_back(event->source, event->code);
}

TEST_F(LogicTest, EventsOfFourSourcesKeepTheirOrder) {
    ASSERT_TRUE(Start());
    Gate gate;
    logic_->eventHookData = &gate;
    logic_->eventHook = Collect;
    // Four producers with 300 events each make 1,200 for a queue of 20 slots, so refused pushes
    // are part of the run and not an exception. Each source has just one producer, which is what
    // gives its events a defined order; nothing is checked about the order between sources.
    constexpr KelUint32 kEach = 300;
    const KelUint32 sources[] = {EVENT_SOURCE_CALLBACK, EVENT_SOURCE_EMCP, EVENT_SOURCE_HELPER, EVENT_SOURCE_GUI};
    std::vector<std::thread> producers;
    for (KelUint32 source : sources) {
        producers.emplace_back([this, source] {
            for (KelUint32 i = 0; i < kEach; ++i) {
                // A full queue refuses after its retries; the producer tries again.
                while (!OnEvent(source, 10000 + i, &i, sizeof i, logic_)) {
                }
            }
        });
    }
    for (std::thread &t : producers) {
        t.join();
    }
    ASSERT_TRUE(keltest::WaitFor([&gate] {
        std::lock_guard<std::mutex> lock(gate.mutex);
        return gate.seen.size() == 4 * kEach;
    }));
    std::lock_guard<std::mutex> lock(gate.mutex);
    // A source not seen before starts at 0 through the map's index operator. Its first event has
    // to be 10000 and its second 10001, so a lost, doubled or overtaken event shows at the place
    // where it happened.
    std::map<KelUint32, KelUint32> next;
    for (const auto &[source, code] : gate.seen) {
        EXPECT_EQ(code, 10000 + next[source]) << "source " << source;
        ++next[source];
    }
}

TEST_F(LogicTest, RefusedPortalRequestsStartNoThread) {
    for (bool off : {true, false}) {
        SCOPED_TRACE(off ? "portal interface off" : "unknown type");
        // The second round passes a record with the switch off again, so that the first round's
        // setting does not refuse the request before its type is looked at.
        TalvoClientFeatureControl_ features{};
        features.disablePortalInterface = off;
        TalvoClientSetOptionalFeatures(&features);
        ASSERT_TRUE(Start());
        keltest::LogCapture log("info@App");
        Gate gate;
        logic_->eventHookData = &gate;
        logic_->eventHook = Collect;
        // The count is compared with its value before the request, not with 0, so requests made
        // earlier in the process do not matter.
        const KelUint32 before = TalvoClientSoapInterfaceRequestCount_();
        TalvoClientPrivateSoapInEventLogin_ in;
        memset(&in, 0, sizeof in);
        // With the interface off the type is a valid one, so only the switch can be the reason for
        // the refusal; with the interface on, the unknown type is.
        in.requestType = off ? static_cast<uint32_t>(TALVO_CLIENT_PRIVATE_SOAP_LOGIN) : 3u;  // 3: no such type
        strcpy(in.portalAddress, "127.0.0.1:9");
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &in, sizeof in));
        // A fence: it goes through the same queue behind the request. Once the hook has seen 5002
        // the request has been dealt with, and a count that has not moved then means refused and
        // not merely late.
        ASSERT_TRUE(TalvoClientSendEvent(5002, nullptr, 0));  // handled after the request
        ASSERT_TRUE(keltest::WaitFor([&gate] {
            std::lock_guard<std::mutex> lock(gate.mutex);
            return !gate.seen.empty() && gate.seen.back().second == 5002;
        }));
        EXPECT_EQ(TalvoClientSoapInterfaceRequestCount_(), before);
        const std::string expected = off ? "SOAP interface to TalvoPortal is disabled. Ignoring SOAP request 8"
                                         : "Make Soap request for 3 is not handled";
        bool logged = false;
        for (const keltest::LogText &t : log.Texts()) {
            logged = logged || t.message == expected;
        }
        EXPECT_TRUE(logged) << expected;
        // gate belongs to this round of the loop and is gone at its end, while the library runs on
        // until the stop below. The hook is removed first so that no late event is recorded into
        // it.
        logic_->eventHook = nullptr;
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
    }
}

// ---- sign-in records, proxy settings ----

// The sign-in record the portal's page hands over for ann at km.example.
TalvoClientInEventSignIn_ SignInRecord(const std::string &portal) {
    // Proxies, cookie and flags stay zero, so a test adds only what it is about. The portal
    // address is taken as given, including one without its services path, which the library has to
    // complete.
    TalvoClientInEventSignIn_ s;
    memset(&s, 0, sizeof s);
    strcpy(s.serverAddress, "km.example");
    strcpy(s.serverPort, "17992");
    strcpy(s.userName, "ann");
    strcpy(s.password, kPak);
    strcpy(s.portalAddress, portal.c_str());
    return s;
}

TEST_F(LogicTest, SignInRecordIsStoredWithoutLoggingItsSecrets) {
    ASSERT_TRUE(Start());
    // Captures down to debug, the level where a record's contents are most likely to be written
    // out; the search for secrets would prove little with only the errors.
    keltest::LogCapture log("debug@App");
    TalvoClientInEventSignIn_ s = SignInRecord("https://portal.example");
    strcpy(s.managerId, "km1");
    strcpy(s.locationTag, "tag");
    strcpy(s.passphrase, "phrase-secret");
    strcpy(s.externalAccessToken, "token-secret");
    s.proxyType = TALVO_CLIENT_PROXY_TYPE_PROXY_SERVER;
    // Only the first numProxies entries count. Address and port arrive in separate fields and are
    // stored joined, so the second one is expected as px2.example:8080 in the configuration and
    // split again by the route query at the end.
    s.numProxies = 2;
    strcpy(s.proxyAddresses[0], "px.example");
    strcpy(s.proxyPorts[0], "3128");
    strcpy(s.proxyAddresses[1], "px2.example");
    strcpy(s.proxyPorts[1], "8080");
    s.emcpSecured = 1;
    s.showDialpad = true;
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SIGN_IN, &s, sizeof s));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGN_IN); }));
    const auto out = recorder_.First<TalvoClientOutEventSignIn_>(TALVO_CLIENT_OUT_EVENT_SIGN_IN);
    EXPECT_EQ(out.reserved, 1u);
    EXPECT_EQ(out.signInKind, TALVO_CLIENT_SIGN_IN_EVENT);
    EXPECT_TRUE(out.emcpSecured);
    EXPECT_TRUE(out.showDialpad);
    EXPECT_FALSE(out.guestLogin);
    EXPECT_STREQ(AppConfigurationGetPortalAddress(&appConfig), "https://portal.example/services/");
    EXPECT_STREQ(AppConfigurationGetServerAddress(&appConfig), "km.example");
    EXPECT_STREQ(AppConfigurationGetPassphrase(&appConfig), "phrase-secret");
    EXPECT_STREQ(AppConfigurationGetExternalAccessToken(&appConfig), "token-secret");
    ASSERT_EQ(AppConfigurationGetNumOfTalvoProxies(&appConfig), 2u);
    EXPECT_STREQ(AppConfigurationGetTalvoProxyAt(&appConfig, 1), "px2.example:8080");
    bool corrected = false;
    for (const keltest::LogText &t : log.Texts()) {
        // The stored portal password is on the list too: it came in the record's password field
        // and signs the user in just as well as a typed one.
        for (const char *secret : {"phrase-secret", "token-secret", kPak}) {
            EXPECT_EQ(t.message.find(secret), std::string::npos) << t.message;
        }
        corrected = corrected || t.message == "Incomplete portal address https://portal.example received in internal "
                                              "Sign-in is corrected to https://portal.example/services/";
    }
    EXPECT_TRUE(corrected);
    char address[128], port[8], reverse[128], reversePort[8];
    // Preset to a value the function does not return here, so a call that leaves the output
    // untouched cannot pass for a result.
    KelUint32 type = 9;
    // Index 1 selects the second stored proxy, so an answer of px.example and 3128 would show that
    // the current choice was ignored. An ordinary proxy gives type 1 and leaves the reverse
    // address empty.
    AppConfigurationSetCurrentTalvoProxy(&appConfig, 1);
    GetCurrentTalvoManagerProxyAddress(logic_, address, port, reverse, reversePort, &type);
    EXPECT_EQ(type, 1u);
    EXPECT_STREQ(address, "px2.example");
    EXPECT_STREQ(port, "8080");
    EXPECT_STREQ(reverse, "");
}

// The services above the logic take their in-events on the event thread:
// a sound without its image is answered at once, a short record refused.
TEST_F(LogicTest, SoundInEventsReachTheSoundService) {
    ASSERT_TRUE(Start());
    keltest::LogCapture log("debug@App");
    const TalvoClientInEventPlaySound_ none{nullptr};
    // Three bytes cannot hold the record, so this one may only leave a log line. It is handled
    // before the complete record that follows; when the answer to that one has arrived, a count of
    // exactly one shows that the short record raised no event.
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PLAY_SOUND, &none, 3));
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PLAY_SOUND, &none, sizeof none));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Has(TALVO_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED); }));
    EXPECT_EQ(recorder_.Codes({TALVO_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED}).size(), 1u);
    bool refused = false;
    for (const keltest::LogText &t : log.Texts()) {
        refused = refused || t.message.find("Sound in-event 1000 of 3 bytes is refused") != std::string::npos;
        EXPECT_EQ(t.message.find("In-event 1000 is not handled yet"), std::string::npos);
    }
    EXPECT_TRUE(refused);
}

// Public in-events outside a call, each followed by a decline, whose end of
// processing (1100 with 301, sent in every state) fences the row: what the
// row's event logged and raised before it is all it did.
TEST_F(LogicTest, PublicInEventsOutsideACall) {
    ASSERT_TRUE(Start());
    struct Case {
        // One row is one event with all it is allowed to cause: the values of its
        // end-of-processing events, its "Received" line and at most one text of its handler. Null
        // stands for a line that must not appear, and an empty ended for no event at all.
        uint32_t code;
        uint32_t length;              // of a zeroed payload (0: none)
        std::vector<uint32_t> ended;  // 1100 values before the fence
        const char *received;         // the "Received" line, or null
        const char *level;            // the handler's own line, or null
        const char *line;
    } const cases[] = {
        {TALVO_CLIENT_IN_EVENT_CANCEL, 0, {200}, "Received TALVO_CLIENT_IN_EVENT_CANCEL", "INFO",
         "Cancel in state APP_STATE_IDLE and no valid guest login to cancel"},
        {TALVO_CLIENT_IN_EVENT_ANSWER, 0, {}, "Received TALVO_CLIENT_IN_EVENT_ANSWER", nullptr, nullptr},
        {TALVO_CLIENT_IN_EVENT_LEAVE, 0, {}, "Received TALVO_CLIENT_IN_EVENT_LEAVE", nullptr, nullptr},
        {TALVO_CLIENT_IN_EVENT_SETUP_CAMERA, 0, {}, "Received TALVO_CLIENT_IN_EVENT_SETUP_CAMERA", nullptr, nullptr},
        {TALVO_CLIENT_IN_EVENT_STOP_VIDEO_SEND, 0, {}, "Received TALVO_CLIENT_IN_EVENT_STOP_VIDEO_SEND", "ERROR",
         "Unsupported function"},
        {TALVO_CLIENT_IN_EVENT_SELECT_SPEAKER, 0, {}, "Received TALVO_CLIENT_IN_EVENT_SELECT_SPEAKER", "WARNING",
         "OnEventSelectSpeaker not available for this platform"},
        {1703, 0, {}, nullptr, "WARNING", "Received unknown public in event!"},
        {3201, 0, {}, nullptr, "WARNING", "Received unknown public in event!"},
        {TALVO_CLIENT_IN_EVENT_RESERVED_1804, 0, {}, nullptr, nullptr, nullptr},
        // Outside a conference the layout changes nothing; a payload shorter
        // than its record is refused.
        {TALVO_CLIENT_IN_EVENT_LAYOUT, 4, {}, "Received TALVO_CLIENT_IN_EVENT_LAYOUT", nullptr, nullptr},
        {TALVO_CLIENT_IN_EVENT_LAYOUT, 2, {}, "Received TALVO_CLIENT_IN_EVENT_LAYOUT", "WARNING",
         "TALVO_CLIENT_IN_EVENT_LAYOUT with 2 bytes of data is refused: it needs 4"},
        {TALVO_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT, 2, {}, "Received TALVO_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT", "WARNING",
         "TALVO_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT with 2 bytes of data is refused: it needs 4"},
        {TALVO_CLIENT_IN_EVENT_SEND_FRAME, 8, {}, "Received TALVO_CLIENT_IN_EVENT_SEND_FRAME", "ERROR",
         "Share frame of 8 bytes refused: no frame header"},
        {TALVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, 300, {}, "Received TALVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME", "WARNING",
         "TALVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME with 300 bytes of data is refused: it needs 385"},
        // Outside a conference neither the self-view nor the window's place changes.
        {TALVO_CLIENT_IN_EVENT_PREVIEW, 8, {}, "Received TALVO_CLIENT_IN_EVENT_PREVIEW", nullptr, nullptr},
        {TALVO_CLIENT_IN_EVENT_PREVIEW, 2, {}, "Received TALVO_CLIENT_IN_EVENT_PREVIEW", "WARNING",
         "TALVO_CLIENT_IN_EVENT_PREVIEW with 2 bytes of data is refused: it needs 4"},
        {TALVO_CLIENT_IN_EVENT_RESIZE, 16, {}, "Received TALVO_CLIENT_IN_EVENT_RESIZE", nullptr, nullptr},
        {TALVO_CLIENT_IN_EVENT_RESIZE, 12, {}, "Received TALVO_CLIENT_IN_EVENT_RESIZE", "WARNING",
         "TALVO_CLIENT_IN_EVENT_RESIZE with 12 bytes of data is refused: it needs 16"},
        // Outside a conference unsharing only ends its processing.
        {TALVO_CLIENT_IN_EVENT_UNSHARE, 0, {601}, "Received TALVO_CLIENT_IN_EVENT_UNSHARE", nullptr, nullptr},
        // An empty font path changes nothing.
        {TALVO_CLIENT_IN_EVENT_SET_FONT_FILE, 8, {}, "Received TALVO_CLIENT_IN_EVENT_SET_FONT_FILE", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        recorder_.Clear();
        keltest::LogCapture log("info@App info@AppEvents");
        // A row of length 0 is sent with a null pointer, the others with that many zero bytes.
        // Rows whose length is below the record's size, such as 2 bytes where 4 are needed, test
        // the refusal.
        const std::vector<uint8_t> payload(c.length, 0);
        ASSERT_TRUE(TalvoClientSendEvent(c.code, c.length != 0 ? payload.data() : nullptr, c.length));
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_DECLINE, nullptr, 0));
        std::vector<uint32_t> ended;
        ASSERT_TRUE(keltest::WaitFor([&] {
            // Events() hands over all that was recorded since the clear, so the list is built anew
            // on each poll; otherwise values found by an earlier poll would be counted again. The
            // wait is over when the fence's own value, that of the decline, is the last.
            ended.clear();
            for (const OutEvent &e : recorder_.Events()) {
                uint32_t v = 0;
                if (e.code == TALVO_CLIENT_OUT_EVENT_END_PROCESSING && e.data.size() == sizeof v) {
                    memcpy(&v, e.data.data(), sizeof v);
                    ended.push_back(v);
                }
            }
            return !ended.empty() && ended.back() == TALVO_CLIENT_IN_EVENT_DECLINE;
        }));
        // Takes the fence's value off again. For the cancel the list was 200, 301 and is now 200,
        // which is what the row expects, and the recorder holds two events: the row's one and the
        // fence.
        ended.pop_back();
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(recorder_.Events().size(), c.ended.size() + 1) << "nothing else raised";
        // The row's lines: the in-event lines and the handlers' texts logged
        // before the fence's "Received" (other work of the logic may log too).
        std::vector<keltest::LogText> lines;
        for (const keltest::LogText &t : log.Texts()) {
            if (t.message == "Received TALVO_CLIENT_IN_EVENT_DECLINE") {
                break;
            }
            // A text that belongs to another row counts as well, so an event that reaches the
            // wrong handler gives an unexpected line and fails. Lines found in no row are ignored,
            // since the logic may log about other work meanwhile.
            bool ours = t.category == "AppEvents";
            for (const Case &other : cases) {
                ours = ours || (other.line != nullptr && t.message == other.line);
            }
            if (ours) {
                lines.push_back(t);
            }
        }
        std::vector<keltest::LogText> expected;
        if (c.received != nullptr) {
            expected.push_back({"INFO", "AppEvents", c.received});
        }
        if (c.line != nullptr) {
            // The category follows from the text: the line about an unknown event begins with
            // "Received" and is logged under AppEvents like the receipt lines, while the handlers'
            // own texts come under App. Code 1703 thus expects a single warning under AppEvents.
            expected.push_back({c.level, std::string(c.line).rfind("Received", 0) == 0 ? "AppEvents" : "App", c.line});
        }
        EXPECT_EQ(lines, expected);
    }
}

// The library's device managers report through the logic's queue and the
// services' routing: a speaker loaded on the sound server reaches the user
// interface as out-event 601 with its kind.
using DeviceLogicTest = keltest::WithPulseServer<LogicTest>;
TEST_F(DeviceLogicTest, ASpeakerPluggedInReachesTheUserInterface) {
    ASSERT_TRUE(Start());
    std::string module;
    // A null sink is an output without hardware, so the test needs no sound card. The command
    // prints the number of the loaded module, which is kept for unloading it.
    ASSERT_TRUE(Pactl({"load-module", "module-null-sink", "sink_name=lspk", "sink_properties=device.description=LSpk"},
                      &module));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Has(TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED); }));
    EXPECT_EQ(recorder_.First<uint32_t>(TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED),
              static_cast<uint32_t>(TALVO_CLIENT_DEVICE_TYPE_SPEAKER));
    // Cuts the line end off pactl's output, since the number alone is the argument. If there is no
    // line end, find_first_of gives npos and substr keeps the whole text.
    EXPECT_TRUE(Pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}));
}

// Right after the start the user interface learns that no stored
// credentials can sign in (it then shows the log-in form at once): what is
// stored was read before the start, so the report does not sit out its wait,
// which here is far longer than any check below waits.
TEST_F(LogicTest, MissingCredentialsAreReportedAtTheStart) {
    struct Case {
        const char *name;
        const char *portal;
        const char *version;
        int reason;  // -1: no report
    };
    const Case cases[] = {
        {"nothing stored", "", "", 0},
        {"a portal too old for the automatic sign-in", "https://portal.example/services/", "2.1.7", 1},
        {"everything stored", "https://portal.example/services/", "3.4.1", -1},
    };
    AppLogicTimings_ timings = *AppLogicGetTimings();
    // With the wait at one hour, a report that sat it out could not arrive before WaitFor gives
    // up. A pass therefore shows that the report does not wait when the stored settings already
    // give the answer.
    timings.credentialReportWait = KelTimeMsecs(3600 * 1000);
    AppLogicSetTimings_(&timings);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stored by a previous run: this start reads them.
        ASSERT_TRUE(Start());
        AppConfigurationSetPortalAddress(&appConfig, c.portal);
        // The row's portal decides about the account too: with a portal the user and password are
        // stored, without one all three are empty. In the second row only the version is left as a
        // reason for the report.
        AppConfigurationSetUserID(&appConfig, c.portal[0] != '\0' ? "ann" : "");
        AppConfigurationSetPassword(&appConfig, c.portal[0] != '\0' ? kPassword : "");
        AppConfigurationSetPortalVersion(&appConfig, c.version);
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
        recorder_.Clear();
        ASSERT_TRUE(Start());
        ASSERT_STREQ(AppConfigurationGetPortalAddress(&appConfig), c.portal);
        // The report thread ends with internal event 21: its block is gone.
        ASSERT_TRUE(keltest::WaitFor([this] { return logic_->credentialReport == nullptr; }));
        // Looked at only after the report's block is gone. For the last row this matters most:
        // that no event came means something only once the report can no longer send one.
        if (c.reason >= 0) {
            ASSERT_TRUE(recorder_.Has(TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL));
            EXPECT_EQ(recorder_.First<uint32_t>(TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL),
                      static_cast<uint32_t>(c.reason));
        } else {
            EXPECT_FALSE(recorder_.Has(TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL));
        }
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
        recorder_.Clear();
    }
    AppLogicSetTimings_(nullptr);
}

TEST_F(LogicTest, ManagerRouteFromProxyLists) {
    ASSERT_TRUE(Start());
    struct Case {
        std::vector<const char *> proxies, reverse;
        KelUint32 type;
        const char *address, *port, *reverseAddress, *reversePort;
    } cases[] = {
        {{"px.example"}, {}, 1, "px.example", "443", "", ""},
        {{}, {"https://rp.example:8443"}, 2, "", "", "https://rp.example", "8443"},
        {{}, {"rp.example"}, 2, "", "", "rp.example", "443"},
        {{}, {}, 0, "", "", "", ""},
    };
    for (const Case &c : cases) {
        AppConfigurationClearTalvoProxies(&appConfig);
        AppConfigurationClearReverseProxies(&appConfig);
        // The current index is kept apart from the lists and is put back to the first entry, so
        // that each row starts from the same choice.
        AppConfigurationSetCurrentTalvoProxy(&appConfig, 0);
        for (const char *p : c.proxies) {
            AppConfigurationAddTalvoProxy(&appConfig, p);
        }
        for (const char *p : c.reverse) {
            AppConfigurationAddReverseProxy(&appConfig, p);
        }
        char address[128], port[8], reverse[128], reversePort[8];
        KelUint32 type = 9;
        GetCurrentTalvoManagerProxyAddress(logic_, address, port, reverse, reversePort, &type);
        EXPECT_EQ(type, c.type);
        EXPECT_STREQ(address, c.address);
        EXPECT_STREQ(port, c.port);
        EXPECT_STREQ(reverse, c.reverseAddress);
        EXPECT_STREQ(reversePort, c.reversePort);
    }
    // A guest session takes its own lists; eight proxies are too many.
    logic_->guestMode = true;
    // The ordinary lists are empty since the last row, so a route could only come from this
    // record. It names a proxy type but a count of eight, and the answer is type 0, no proxy,
    // rather than a reading of the list. Type is preset to 9 again to tell 0 from untouched.
    logic_->lastSignIn.proxyType = 1;
    logic_->lastSignIn.numProxies = 8;
    char address[128], port[8], reverse[128], reversePort[8];
    KelUint32 type = 9;
    GetCurrentTalvoManagerProxyAddress(logic_, address, port, reverse, reversePort, &type);
    EXPECT_EQ(type, 0u);
    logic_->guestMode = false;
}

TEST_F(LogicTest, LanguageNumbersAndCameraControlSwitches) {
    ASSERT_TRUE(Start());
    const struct {
        const char *text;
        KelUint32 number;
    } languages[] = {{"en", 0},  {"ZH_CN", 3}, {"zh_tw", 11}, {"Nl", 17}, {"pt_br", 18},
                     {"e", 18},  {"", 18},     {nullptr, 18}, {"en ", 18}, {"zh_cnx", 18}};
    for (const auto &l : languages) {
        // The comparison ignores case but takes the whole text: ZH_CN gives 3, while "en " with
        // its blank and zh_cnx match nothing. Null, empty and unknown texts all give 18, the
        // number pt_br has.
        EXPECT_EQ(GetLanguageCode(logic_, l.text), l.number) << (l.text != nullptr ? l.text : "(null)");
    }
    keltest::LogCapture log("info@App");
    OnGuiSetFeccEndpoint(logic_, 1);
    // Controller is set to 0 and then to 1, so both values are seen to arrive whatever the stored
    // one was, and the endpoint's 1 must survive the controller's change.
    OnGuiSetFeccController(logic_, 0);
    EXPECT_EQ(AppConfigurationGetFeccEndpoint(&appConfig), 1u);
    EXPECT_EQ(AppConfigurationGetFeccController(&appConfig), 0u);
    OnGuiSetFeccController(logic_, 1);
    EXPECT_EQ(AppConfigurationGetFeccController(&appConfig), 1u);
    std::vector<std::string> lines;
    for (const keltest::LogText &t : log.Texts()) {
        if (t.message.rfind("Setting FECC", 0) == 0) {
            lines.push_back(t.message);
        }
    }
    // Comparing the whole list checks order and number as well: each call logs exactly one line,
    // with the value it was given.
    EXPECT_EQ(lines, (std::vector<std::string>{"Setting FECC Endpoint to 1", "Setting FECC Controller to 0",
                                               "Setting FECC Controller to 1"}));
}

TEST_F(LogicTest, WebProxyQueryFromTheSettings) {
    ASSERT_TRUE(Start());
    keltest::LogCapture log("debug@AppWebProxy");
    AppConfigurationSetWebProxyScriptUrl(&appConfig, "http://127.0.0.1:9/proxy.pac");
    AppConfigurationSetWebProxyAddress(&appConfig, "px.example");
    AppConfigurationSetWebProxyPort(&appConfig, "3128");
    AppConfigurationSetWebProxyUsername(&appConfig, "pxuser");
    AppConfigurationSetWebProxyPassword(&appConfig, "px-secret");
    // The script address and the host are configured for all rows but appear in the query only
    // when 0x400 and 0x800 are set. With 0x20 | 0x200 the query still succeeds, with method 1 and
    // both texts empty. User name and password are expected in every row, also where the result is
    // false.
    struct Case {
        KelUint32 settings;
        bool result;
        KelUint32 method;
        const char *script, *host;
    } cases[] = {
        {0x20 | 0x200, true, 1, "", ""},
        {0x20 | 0x400 | 0x800, true, 6, "http://127.0.0.1:9/proxy.pac", "px.example"},
        {0x20, false, 0, "", ""},
        {0, false, 0, "", ""},  // the system's own settings name no proxy here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        AppConfigurationSetProxySettings(&appConfig, c.settings);
        AppWpadData_ query;
        AppWpadWebProxyInfo_ info;
        EXPECT_EQ(AppLogicCollectWebProxyConfiguration(&query, &info, "https://portal.example/services/"), c.result);
        EXPECT_EQ(query.methodBits, c.method);
        EXPECT_STREQ(query.scriptUrl, c.script);
        EXPECT_STREQ(info.host, c.host);
        EXPECT_STREQ(info.userName, "pxuser");
        EXPECT_STREQ(info.password, "px-secret");
    }
    AppWpadData_ query;
    AppWpadWebProxyInfo_ info;
    EXPECT_FALSE(AppLogicCollectWebProxyConfiguration(&query, &info, ""));
    bool logged = false;
    for (const keltest::LogText &t : log.Texts()) {
        // The user name may be logged and the password may not: the line is expected with three
        // asterisks in its place, which also shows that the query was logged at all and the search
        // did not run over nothing.
        EXPECT_EQ(t.message.find("px-secret"), std::string::npos) << t.message;
        logged = logged || t.message.find("UN = pxuser PW = ***,") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// ---- sign-in against the fake portal ----

class SignInTest : public LogicTest {
  protected:
    void SetUp() override {
        // The base class comes first, because the home it enters and the settings it makes are
        // what the rest of the test runs in. The certificates exist before a test can hand them to
        // a portal or their CA to Start().
        LogicTest::SetUp();
        std::string why;
        ASSERT_TRUE(certificates_.Make(&why)) << why;
    }
    // A second call replaces the portal, which is how the tests with several rounds get a fresh
    // one. Its port may differ, so Host() has to be asked again after each call. Without tls the
    // portal gets no certificates and speaks plain http.
    bool StartPortal(bool tls, const std::string &cert = "localhost", const std::string &listen = "127.0.0.1") {
        std::string why;
        portal_ = std::make_unique<keltest::FakePortal>();
        const bool ok = portal_->Start(&why, tls ? &certificates_ : nullptr, cert, listen);
        EXPECT_TRUE(ok) << why;
        return ok;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(portal_->Port()); }

    keltest::TestCertificates certificates_;
    std::unique_ptr<keltest::FakePortal> portal_;
};

TEST_F(SignInTest, RoadThroughEveryStateOverHttps) {
    ASSERT_TRUE(StartPortal(true));
    ASSERT_TRUE(portal_->SetScenario(Scenario()));
    ASSERT_TRUE(Start(certificates_.Ca()));
    keltest::LogCapture log("debug@App debug@AppWebProxy debug@AppKcsoapClient");
    SignIn(Host());  // no scheme: https from the first request
    // At 7 the hook registers the manager and at 10 it binds the user, which takes the sign-in to
    // 1, the state of rest. A step that is left out or done in another order changes this list.
    EXPECT_EQ(States(), (std::vector<int>{2, 5, 4, 8, 9, 7, 10, 1}));
    EXPECT_EQ(recorder_.Codes(kSignInCodes),
              (std::vector<uint32_t>{TALVO_CLIENT_OUT_EVENT_LOGIN, TALVO_CLIENT_OUT_EVENT_LINKED,
                                     TALVO_CLIENT_OUT_EVENT_SIGNED_IN}));
    const auto login = recorder_.First<TalvoClientOutEventLogIn_>(TALVO_CLIENT_OUT_EVENT_LOGIN);
    EXPECT_EQ(login.error, 0);
    EXPECT_EQ(std::string(login.address), "https://" + Host() + "/services/");
    // The name the portal gave for the user, not the "ann" that was typed. It is also the one
    // stored as the user and kept in the history below.
    EXPECT_STREQ(login.userName, "Ann Example");
    EXPECT_EQ(recorder_.First<TalvoClientOutEventLinked_>(TALVO_CLIENT_OUT_EVENT_LINKED).value, 0u);
    // The logic takes the sign-in record: the manager's place is stored.
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGN_IN); }));
    const auto signIn = recorder_.First<TalvoClientOutEventSignIn_>(TALVO_CLIENT_OUT_EVENT_SIGN_IN);
    EXPECT_EQ(signIn.signInKind, TALVO_CLIENT_SIGN_IN_EVENT);
    EXPECT_TRUE(signIn.emcpSecured);
    EXPECT_STREQ(AppConfigurationGetServerAddress(&appConfig), "127.0.0.1");
    EXPECT_STREQ(AppConfigurationGetServerPort(&appConfig), "17993");
    EXPECT_STREQ(AppConfigurationGetTalvoManagerId(&appConfig), "km1");
    EXPECT_STREQ(AppConfigurationGetEndPointLocationTag(&appConfig), "tag-1");
    EXPECT_STREQ(AppConfigurationGetUserID(&appConfig), "Ann Example");
    // What is stored is the portal's own password from the log-in answer, not the one the user
    // typed.
    EXPECT_STREQ(AppConfigurationGetPassword(&appConfig), kPak);
    const std::vector<keltest::PortalRequest> requests = portal_->Requests();
    // Version, log-in, features, user name and link, one request each. The assertion is a fatal
    // one because the lines below index into the list.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].request, "GetPortalVersionRequest");
    EXPECT_TRUE(requests[0].HasHeader("Authorization"));  // secure: the password from the start
    EXPECT_EQ(requests[1].request, "LogInRequest");
    EXPECT_EQ(requests[1].path, "/services/v1_1/TalvoPortalUserService");
    EXPECT_EQ(requests[4].request, "LinkEndpointRequest");
    for (const keltest::LogText &t : log.Texts()) {
        EXPECT_EQ(t.message.find(kPassword), std::string::npos) << t.message;
        EXPECT_EQ(t.message.find(kPak), std::string::npos) << t.message;
    }
    EXPECT_FALSE(recorder_.Has(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE));
    // The linked account, with the name the portal gave, leads the portal history.
    ASSERT_TRUE(keltest::WaitFor([] { return AppConfigurationGetNumOfPortalHistory(&appConfig) == 1; }));
    EXPECT_STREQ(AppConfigurationGetPortalHistoryAt(&appConfig, 0), ("portal=https://" + Host() + "&un=Ann Example").c_str());
}

// Signing off ends the session at the portal too: a log-out request with
// the signed-in endpoint's credentials, taken before the sign-off forgets
// them. (The portal hands out the requests it answered since it was last
// asked: what the sign-in sent is drained first.)
TEST_F(SignInTest, SigningOffEndsThePortalSession) {
    ASSERT_TRUE(StartPortal(true));
    ASSERT_TRUE(portal_->SetScenario(Scenario({{"LogoutRequest", Answer("LogOutResponse", {{"OK", "OK"}})}})));
    ASSERT_TRUE(Start(certificates_.Ca()));
    SignIn(Host());
    ASSERT_TRUE(recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_IN));
    portal_->Requests();
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
    std::vector<keltest::PortalRequest> seen;
    ASSERT_TRUE(keltest::WaitFor([&] {
        // Each call hands over the requests answered since the last one and forgets them. The
        // lambda therefore collects into seen across the polls; a request read by one poll and
        // dropped would not be found by the next.
        for (keltest::PortalRequest &r : portal_->Requests()) {
            seen.push_back(std::move(r));
        }
        return !seen.empty();
    }));
    EXPECT_EQ(seen.front().request, "LogOutRequest");
    EXPECT_TRUE(seen.front().HasHeader("Authorization"));
    EXPECT_EQ(seen.front().scheme, "https");
}

TEST_F(SignInTest, AnIpv6LiteralReachesAPortalOnIpv6Loopback) {
    if (!StartPortal(true, "localhost", "::1")) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_TRUE(portal_->SetScenario(Scenario()));
    ASSERT_TRUE(Start(certificates_.Ca()));
    // The brackets keep the address's own colons apart from the one before the port. They have to
    // survive into the stored address, which is compared below.
    const std::string host = "[::1]:" + std::to_string(portal_->Port());
    SignIn(host);
    EXPECT_EQ(recorder_.Codes(kSignInCodes),
              (std::vector<uint32_t>{TALVO_CLIENT_OUT_EVENT_LOGIN, TALVO_CLIENT_OUT_EVENT_LINKED,
                                     TALVO_CLIENT_OUT_EVENT_SIGNED_IN}));
    EXPECT_EQ(std::string(recorder_.First<TalvoClientOutEventLogIn_>(TALVO_CLIENT_OUT_EVENT_LOGIN).address),
              "https://" + host + "/services/");
    const std::vector<keltest::PortalRequest> requests = portal_->Requests();
    ASSERT_EQ(requests.size(), 5u);
    for (const keltest::PortalRequest &r : requests) {
        EXPECT_EQ(r.scheme, "https") << r.request;
    }
}

// A sign-in the browser made (it carries the browser's cookie) first links
// this endpoint through the portal's page; the sign-in then goes on whatever
// the page answered, without the cookie.
TEST_F(SignInTest, ABrowserSignInLinksTheEndpointFirst) {
    ASSERT_TRUE(StartPortal(false));
    ASSERT_TRUE(Start());
    keltest::LogCapture log("debug@App debug@AppKcsoapClient");
    const struct {
        const char *name;
        const char *paths;
    } cases[] = {{"linked", R"({"/linkendpoint.ajax":{"status":200,"body":"ok"}})"}, {"the page is missing", "{}"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.Clear();
        // This scenario has only paths and no actions. The first row lets the page answer with
        // 200, the second leaves it out; both have to end in the same stored sign-in, so a page
        // that fails must not stop the user.
        ASSERT_TRUE(portal_->SetScenario(std::string("{\"paths\":") + c.paths + "}"));
        TalvoClientInEventSignIn_ s = SignInRecord(portal_->Base() + "/services/v1_1");
        strcpy(s.cookie, "SESSION=browser-cookie-1");
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SIGN_IN, &s, sizeof s));
        ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGN_IN); }));
        const std::vector<keltest::PortalRequest> requests = portal_->Requests();
        // Exactly one request: the link page, with the cookie. The page lies at the portal's root
        // although the record's address ends in /services/v1_1, and the sign-in that follows sends
        // nothing more to the portal here, so the cookie goes nowhere else.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path.rfind("/linkendpoint.ajax?id=", 0), 0u) << requests[0].path;
        EXPECT_EQ(requests[0].Header("Cookie"), "SESSION=browser-cookie-1");
        const auto out = recorder_.First<TalvoClientOutEventSignIn_>(TALVO_CLIENT_OUT_EVENT_SIGN_IN);
        EXPECT_EQ(out.signInKind, TALVO_CLIENT_SIGN_IN_EVENT);
        EXPECT_STREQ(AppConfigurationGetServerAddress(&appConfig), "km.example");
        // The record is parked here while the page is being asked. Null shows that it has been
        // taken out again, so that the next round does not meet the one before.
        EXPECT_EQ(logic_->browserLinkSignIn.load(), nullptr);
    }
    // The capture was opened before the loop, so this covers both rounds, the failed page
    // included.
    for (const keltest::LogText &t : log.Texts()) {
        EXPECT_EQ(t.message.find("browser-cookie"), std::string::npos) << t.message;
    }
}

TEST_F(SignInTest, PasswordOverTypedHttpOnlyAfterTheWarning) {
    ASSERT_TRUE(StartPortal(false));
    // The portal names the user as it was typed: later requests authenticate with it.
    ASSERT_TRUE(portal_->SetScenario(
        Scenario({{"GetUserNameRequest", Answer("GetUserNameResponse", {{"realUserName", "ann"}})}},
                 ",\"auth\":[\"ann\",\"s3cret-pw\"]")));
    ASSERT_TRUE(Start());
    SignIn("http://" + Host());
    // The warning has to come before the log-in event. Together with the requests below this gives
    // the order: ask without the password, warn the user, ask again with it.
    EXPECT_EQ(recorder_.Codes(kSignInCodes),
              (std::vector<uint32_t>{TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, TALVO_CLIENT_OUT_EVENT_LOGIN,
                                     TALVO_CLIENT_OUT_EVENT_LINKED, TALVO_CLIENT_OUT_EVENT_SIGNED_IN}));
    EXPECT_EQ(recorder_.First<TalvoClientOutEventUserMessage_>(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE).messageType,
              TALVO_CLIENT_USER_MESSAGE_TYPE_PASSWORD_OVER_PLAIN_HTTP);
    const std::vector<keltest::PortalRequest> requests = portal_->Requests();
    // The first two requests are both the version question. Only the credentials are looked for in
    // the header, so the first request may carry an Authorization header as long as the password
    // is not in it.
    ASSERT_GE(requests.size(), 2u);
    // "ann:s3cret-pw" in Basic: absent from the first request, in the second.
    const std::string credentials = "YW3fPoPjB4DlyF9ojb==";
    EXPECT_EQ(requests[0].request, "GetPortalVersionRequest");
    EXPECT_EQ(requests[0].Header("Authorization").find(credentials), std::string::npos);
    EXPECT_EQ(requests[1].request, "GetPortalVersionRequest");
    EXPECT_NE(requests[1].Header("Authorization").find(credentials), std::string::npos);
}

TEST_F(SignInTest, TypedHttpMovesToHttpsOnTheSamePort) {
    struct Case {
        const char *name;
        std::string plain;  // what the portal answers in the clear
        uint32_t how;       // 202000: 0 after a time-out, 1 for a redirect
    } cases[] = {
        {"time-out", "{\"status\":408}", 0},
        {"redirect", "", 1},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartPortal(true));
        // The redirect's target contains the portal's port, which is known only now that the
        // portal runs. That is why the row is left empty in the table, and why the table is not
        // const and the loop takes its rows by reference.
        if (c.plain.empty()) {
            c.plain = "{\"status\":302,\"location\":\"https://" + Host() +
                      "/services/v1_1/TalvoPortalUserService\"}";
        }
        // The portal itself speaks TLS. "plain" is what it answers to a request that arrives in
        // the clear on the same port, so a single port can play both the dead http side and the
        // working https side.
        ASSERT_TRUE(portal_->SetScenario(Scenario({}, ",\"plain\":" + c.plain)));
        ASSERT_TRUE(Start(certificates_.Ca()));
        SignIn("http://" + Host());
        EXPECT_EQ(recorder_.Codes(kSignInCodes),
                  (std::vector<uint32_t>{TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_REDIRECTED, TALVO_CLIENT_OUT_EVENT_LOGIN,
                                         TALVO_CLIENT_OUT_EVENT_LINKED, TALVO_CLIENT_OUT_EVENT_SIGNED_IN}));
        EXPECT_EQ(recorder_.First<uint32_t>(TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_REDIRECTED), c.how);
        EXPECT_EQ(std::string(recorder_.First<TalvoClientOutEventLogIn_>(TALVO_CLIENT_OUT_EVENT_LOGIN).address),
                  "https://" + Host() + "/services/");
        const std::vector<keltest::PortalRequest> requests = portal_->Requests();
        ASSERT_GE(requests.size(), 2u);
        // In the clear only the version question without the password (the
        // HTTP stack itself asks once more after a 408); then https only.
        EXPECT_EQ(requests[0].scheme, "http");
        // Turns true at the first https request and stays so; from there on each request has to be
        // https. The row http, http, https, https passes, while http, https, http fails at the
        // third request.
        bool moved = false;
        for (const keltest::PortalRequest &r : requests) {
            moved = moved || r.scheme == "https";
            EXPECT_EQ(r.scheme, moved ? "https" : "http") << r.request;
            if (r.scheme == "http") {
                EXPECT_EQ(r.request, "GetPortalVersionRequest");
                EXPECT_EQ(r.Header("Authorization").find("YW3fPoPjB4DlyF9ojb=="), std::string::npos);
            }
        }
        EXPECT_TRUE(moved);
        EXPECT_FALSE(recorder_.Has(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE));  // the password never went in the clear
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
        recorder_.Clear();
        // The recorder and the trace belong to the fixture and outlive the restart of the library,
        // so the round's events and states are removed by hand.
        trace_.states.clear();
    }
}

TEST_F(SignInTest, FailuresEndWithTheirLinkValue) {
    struct Case {
        const char *name;
        bool tls;
        std::string scheme;
        std::map<std::string, std::string> replace;
        std::string extra;
        Manager manager;
        // The log-in event is expected only where the failure is reported as one of the log-in, as
        // for 401, 407 or 408. After a refused redirect only the linked and signed-out events
        // come. The link value has to appear twice: in the linked event and as the error of the
        // signed-out one.
        std::vector<uint32_t> codes;
        uint32_t linkValue;
        int loginError;             // -1: no 2300
        // In nanoseconds. The one row that sets it uses 300,000,000, which is 0.3 s, against a
        // portal that holds its answer back for 3 s.
        KelTime transferNs = 0;  // the HTTP stack's whole-request limit (0: its default)
    };
    const std::vector<uint32_t> failed = {TALVO_CLIENT_OUT_EVENT_LOGIN, TALVO_CLIENT_OUT_EVENT_LINKED,
                                          TALVO_CLIENT_OUT_EVENT_SIGNED_OUT};
    const std::vector<uint32_t> unlinked = {TALVO_CLIENT_OUT_EVENT_LINKED, TALVO_CLIENT_OUT_EVENT_SIGNED_OUT};
    // The password row runs over typed http and so has the plain-http warning before its 401. The
    // two redirect rows lead to another host and to a permanent move, and both end with 6 without
    // being followed. The last three rows get through the portal, so their log-in event carries
    // error 0 and only the link fails.
    const Case cases[] = {
        {"wrong password", false, "http://", {}, ",\"auth\":[\"ann\",\"other\"]", Manager::kBinds,
         {TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, TALVO_CLIENT_OUT_EVENT_LOGIN, TALVO_CLIENT_OUT_EVENT_LINKED,
          TALVO_CLIENT_OUT_EVENT_SIGNED_OUT},
         401, 401},
        {"proxy authentication", true, "", {{"GetPortalVersionRequest", "{\"status\":407}"}}, "", Manager::kBinds,
         failed, 407, 407},
        {"time-out over https", true, "", {{"GetPortalVersionRequest", "{\"status\":408}"}}, "", Manager::kBinds,
         failed, 408, 408},
        {"redirect elsewhere", false, "http://",
         {{"GetPortalVersionRequest", "{\"status\":302,\"location\":\"https://other.example/services/x\"}"}}, "",
         Manager::kBinds, unlinked, 6, -1},
        {"permanent redirect", false, "http://",
         {{"GetPortalVersionRequest", "{\"status\":301,\"location\":\"https://127.0.0.1/services/x\"}"}}, "",
         Manager::kBinds, unlinked, 6, -1},
        {"log-in refused", true, "", {{"logIn", "{\"status\":403}"}}, "", Manager::kBinds, failed, 403, 403},
        // A portal that never answers: libcurl's time-out (28) ends the sign-in like an HTTP failure.
        {"portal silent past the time-out", true, "", {{"GetPortalVersionRequest", "{\"delay_ms\":3000}"}}, "",
         Manager::kBinds, failed, 28, 28, 300000000LL},
        {"manager never registers", true, "", {}, "", Manager::kSilent,
         {TALVO_CLIENT_OUT_EVENT_LOGIN, TALVO_CLIENT_OUT_EVENT_LINKED, TALVO_CLIENT_OUT_EVENT_SIGNED_OUT},
         kSignInErrorNotBound, 0},
        {"stopped waiting for registration", true, "", {}, "", Manager::kStopInRegistration,
         {TALVO_CLIENT_OUT_EVENT_LOGIN, TALVO_CLIENT_OUT_EVENT_LINKED, TALVO_CLIENT_OUT_EVENT_SIGNED_OUT},
         kSignInErrorStopped, 0},
        {"stopped waiting for the binding", true, "", {}, "", Manager::kStopInBind,
         {TALVO_CLIENT_OUT_EVENT_LOGIN, TALVO_CLIENT_OUT_EVENT_LINKED, TALVO_CLIENT_OUT_EVENT_SIGNED_OUT},
         kSignInErrorStopped, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartPortal(c.tls));
        ASSERT_TRUE(portal_->SetScenario(Scenario(c.replace, c.extra)));
        ASSERT_TRUE(Start(c.tls ? certificates_.Ca() : ""));
        trace_.manager = c.manager;
        if (c.transferNs != 0) {
            // The limit is set for the whole process, so it is put back right after the sign-in.
            // That line runs even when an assertion in SignIn fails, because such a failure
            // returns from SignIn only. The connect limit keeps its default.
            KelCurlHttpSetTimeouts_({kelCurlHttpDefaultTimeouts.connect, c.transferNs});
        }
        SignIn(c.scheme + Host());
        KelCurlHttpSetTimeouts_(kelCurlHttpDefaultTimeouts);
        EXPECT_EQ(recorder_.Codes(kSignInCodes), c.codes);
        EXPECT_EQ(recorder_.First<TalvoClientOutEventLinked_>(TALVO_CLIENT_OUT_EVENT_LINKED).value, c.linkValue);
        const auto out = recorder_.First<TalvoClientOutEventSignedOut_>(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT);
        EXPECT_EQ(out.cause, 0u);
        EXPECT_EQ(out.error, c.linkValue);
        if (c.loginError >= 0) {
            EXPECT_EQ(recorder_.First<TalvoClientOutEventLogIn_>(TALVO_CLIENT_OUT_EVENT_LOGIN).error, c.loginError);
        }
        // Whatever the reason for the failure, the sign-in has to return to its state of rest, or
        // the next log-in would be refused as one that is already under way.
        EXPECT_EQ(logic_->signInState.load(), 1);
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
        recorder_.Clear();
        trace_.states.clear();
        // The library is stopped by now, so no hook can read the value while it changes. Without
        // this a later sign-in in the same test would inherit the row's manager.
        trace_.manager = Manager::kBinds;
    }
}

// Through a web proxy (squid, Basic): with the right credentials the whole
// sign-in goes through it; a proxy refusing ours makes requests go direct.
TEST_F(SignInTest, WebProxyCarriesTheSignInOrRefusingMakesItGoDirect) {
    const struct {
        const char *password;
        KelUint32 usage;  // ConnectUsingWebProxy: 1 through the proxy, 2 direct
    } cases[] = {{"s3cret", 1}, {"wrong", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password);
        keltest::TestSquid squid;
        keltest::TestSquid::Options options;
        options.basic = true;
        std::string why;
        ASSERT_TRUE(squid.Start(options, &why)) << why;
        ASSERT_TRUE(StartPortal(false));
        ASSERT_TRUE(portal_->SetScenario(Scenario()));
        ASSERT_TRUE(Start());
        keltest::LogCapture log("info@App");
        // 0x800 makes the configured address count as the proxy, as in the settings query tested
        // above. The settings are written after Start() and before the sign-in, whose first
        // request already needs them.
        AppConfigurationSetProxySettings(&appConfig, 0x20 | 0x800);
        AppConfigurationSetWebProxyAddress(&appConfig, "127.0.0.1");
        AppConfigurationSetWebProxyPort(&appConfig, std::to_string(squid.Port()).c_str());
        AppConfigurationSetWebProxyUsername(&appConfig, "ann");
        AppConfigurationSetWebProxyPassword(&appConfig, c.password);
        // The usage is remembered between requests. Without the reset the second round would begin
        // with the first one's finding that the proxy works, and not try its own.
        KcsoapResetSoapWebProxyUsageStatus();
        SignIn("http://" + Host());
        EXPECT_EQ(KcsoapGetSoapWebProxyUsageStatus_(), c.usage);
        EXPECT_TRUE(recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_IN));
        bool direct = false;
        for (const keltest::LogText &t : log.Texts()) {
            direct = direct || t.message == "Portal Version response received on attempt using direct path";
        }
        EXPECT_EQ(direct, c.usage == 2);
        // The requests that reached the portal came all through the proxy, or none.
        const std::vector<keltest::PortalRequest> requests = portal_->Requests();
        ASSERT_FALSE(requests.empty());
        for (const keltest::PortalRequest &r : requests) {
            // Squid adds a Via header to what it forwards, so the portal can tell the two roads
            // apart. The comparison holds in both directions: with the right password each request
            // must have the header, with the wrong one none may.
            EXPECT_EQ(r.HasHeader("Via"), c.usage == 1) << r.request;
        }
        ASSERT_TRUE(TalvoClientStop());
        TalvoClientUninitialize();
        recorder_.Clear();
        trace_.states.clear();
    }
}

TEST_F(SignInTest, UnverifiablePortalCertificateEndsWithSixty) {
    ASSERT_TRUE(StartPortal(true, "wrong"));
    ASSERT_TRUE(portal_->SetScenario(Scenario()));
    // The same CA is given as in the sign-in that succeeds, so the portal's certificate is the
    // only difference from RoadThroughEveryStateOverHttps.
    ASSERT_TRUE(Start(certificates_.Ca()));
    SignIn(Host());
    EXPECT_EQ(recorder_.Codes(kSignInCodes),
              (std::vector<uint32_t>{TALVO_CLIENT_OUT_EVENT_LINKED, TALVO_CLIENT_OUT_EVENT_SIGNED_OUT}));
    EXPECT_EQ(recorder_.First<TalvoClientOutEventLinked_>(TALVO_CLIENT_OUT_EVENT_LINKED).value, kSignInErrorCertificate);
    // The sign-in ends before any request reaches the portal, so neither password nor user name is
    // sent to a server that could not be verified. That is also why no log-in event is expected
    // above.
    EXPECT_TRUE(portal_->Requests().empty());
}

// ---- the log-in form's in-events ----

TalvoClientInEventLogin_ FormLogIn(const std::string &portal, const char *user, const char *password) {
    // The record of the public log-in event, a type of its own beside the private one that
    // SignIn() fills. Zeroing it leaves the fields not set here empty; the texts have to fit their
    // fields, as strcpy checks nothing.
    TalvoClientInEventLogin_ in;
    memset(&in, 0, sizeof in);
    strcpy(in.portalAddress, portal.c_str());
    strcpy(in.userName, user);
    strcpy(in.password, password);
    return in;
}

TEST_F(SignInTest, TheLogInFormTakesThePortalsRoad) {
    ASSERT_TRUE(StartPortal(true));
    ASSERT_TRUE(portal_->SetScenario(Scenario()));
    ASSERT_TRUE(Start(certificates_.Ca()));
    keltest::LogCapture log("debug@App debug@AppWebProxy debug@AppKcsoapClient");
    logic_->signInStateHook = OnSignInState;
    logic_->signInStateHookData = &trace_;
    const TalvoClientInEventLogin_ in = FormLogIn(Host(), "ann", kPassword);
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LOGIN, &in, sizeof in));
    ASSERT_TRUE(keltest::WaitFor([this] {
        return recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) || recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT);
    }));
    // The same states and the same five requests as for the private event: the form only has
    // another way in. A difference between the two tests therefore points at the handling of the
    // form's event.
    EXPECT_EQ(States(), (std::vector<int>{2, 5, 4, 8, 9, 7, 10, 1}));
    EXPECT_EQ(recorder_.Codes(kSignInCodes),
              (std::vector<uint32_t>{TALVO_CLIENT_OUT_EVENT_LOGIN, TALVO_CLIENT_OUT_EVENT_LINKED,
                                     TALVO_CLIENT_OUT_EVENT_SIGNED_IN}));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGN_IN); }));
    EXPECT_STREQ(AppConfigurationGetUserID(&appConfig), "Ann Example");
    EXPECT_EQ(portal_->Requests().size(), 5u);
    for (const keltest::LogText &t : log.Texts()) {
        EXPECT_EQ(t.message.find(kPassword), std::string::npos) << t.message;
    }
}

TEST_F(SignInTest, TheLogInFormsRefusals) {
    struct Case {
        const char *name;
        TalvoClientInEventLogin_ record;
        uint32_t length;
        KelInt32 stateBefore;
        const char *logged;
        bool refusedAs401;
    };
    // The full record has 648 bytes, so 647 is the longest one that is still too short. The last
    // row is complete and correct, and only the state before it makes the difference.
    const Case cases[] = {
        {"no user name", FormLogIn("127.0.0.1:1", "", kPassword), 648, 1,
         "Attempted Login with zero length username or password", true},
        {"no password", FormLogIn("127.0.0.1:1", "ann", ""), 648, 1,
         "Attempted Login with zero length username or password", true},
        {"a record cut short", FormLogIn("127.0.0.1:1", "ann", kPassword), 647, 1, "is refused", false},
        {"a sign-in on its way", FormLogIn("127.0.0.1:1", "ann", kPassword), 648, 2, "Tried to log-in when loginState = 2",
         false},
    };
    ASSERT_TRUE(StartPortal(false));
    ASSERT_TRUE(Start());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keltest::LogCapture log("debug@App");
        // Written directly: with 2 the logic believes a sign-in is under way, and the row needs
        // neither a real one nor a portal that holds it there.
        logic_->signInState = c.stateBefore;
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LOGIN, &c.record, c.length));
        ASSERT_TRUE(keltest::WaitFor([&] {
            // The log line is what all rows have in common. The last two raise no event at all, so
            // there would be nothing else to wait for.
            for (const keltest::LogText &t : log.Texts()) {
                if (t.message.find(c.logged) != std::string::npos) {
                    return true;
                }
            }
            return false;
        }));
        // A missing user name or password is answered like a portal's 401, with the full row of
        // events, so the user interface needs no special case. A short record or a second log-in
        // is dropped: no event, and the state stays as it was, so the sign-in under way is not
        // disturbed.
        if (c.refusedAs401) {
            EXPECT_EQ(recorder_.Codes(kSignInCodes),
                      (std::vector<uint32_t>{TALVO_CLIENT_OUT_EVENT_LOGIN, TALVO_CLIENT_OUT_EVENT_LINKED,
                                             TALVO_CLIENT_OUT_EVENT_SIGNED_OUT}));
            EXPECT_EQ(recorder_.First<TalvoClientOutEventLogIn_>(TALVO_CLIENT_OUT_EVENT_LOGIN).error, 401);
            EXPECT_EQ(recorder_.First<TalvoClientOutEventLinked_>(TALVO_CLIENT_OUT_EVENT_LINKED).value, 401u);
            const auto out = recorder_.First<TalvoClientOutEventSignedOut_>(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT);
            EXPECT_EQ(out.cause, 0u);
            EXPECT_EQ(out.error, 401u);
            EXPECT_EQ(logic_->signInState.load(), 1);
        } else {
            EXPECT_TRUE(recorder_.Codes(kSignInCodes).empty());
            EXPECT_EQ(logic_->signInState.load(), c.stateBefore);
        }
        recorder_.Clear();
    }
    // Takes back the pretended sign-in, so that the stop in TearDown does not find one.
    logic_->signInState = 1;
    EXPECT_TRUE(portal_->Requests().empty());
}

TEST_F(SignInTest, CancellingTheLogInEndsItsWait) {
    ASSERT_TRUE(StartPortal(true));
    ASSERT_TRUE(portal_->SetScenario(Scenario()));
    AppLogicTimings_ timings = *AppLogicGetTimings();
    // Ten minutes instead of the fixture's 300 ms, so the wait cannot run out before the cancel
    // and give the result of a manager that never registers.
    timings.signInWait = KelTimeSecs(600);  // only the cancel can end it
    AppLogicSetTimings_(&timings);
    ASSERT_TRUE(Start(certificates_.Ca()));
    trace_.manager = Manager::kSilent;
    logic_->signInStateHook = OnSignInState;
    logic_->signInStateHookData = &trace_;
    const TalvoClientInEventLogin_ in = FormLogIn(Host(), "ann", kPassword);
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LOGIN, &in, sizeof in));
    // Waits until the sign-in really stands in its wait, where the silent manager leaves it. A
    // cancel sent earlier could meet a portal request instead, which is not the case tested here.
    ASSERT_TRUE(keltest::WaitFor([this] { return logic_->signInWaitState.load() == 1; }));
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LOGIN_CANCEL, nullptr, 0));
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT); }));
    // The same value as when the state hook stops the sign-in: the form's cancel ends in the same
    // outcome.
    EXPECT_EQ(recorder_.First<TalvoClientOutEventLinked_>(TALVO_CLIENT_OUT_EVENT_LINKED).value, kSignInErrorStopped);
    EXPECT_FALSE(recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_IN));
}

TEST_F(SignInTest, LibraryStopDuringTheWaitEndsQuietly) {
    ASSERT_TRUE(StartPortal(true));
    ASSERT_TRUE(portal_->SetScenario(Scenario()));
    ASSERT_TRUE(Start(certificates_.Ca()));
    AppLogicTimings_ timings = *AppLogicGetTimings();
    timings.signInWait = KelTimeSecs(600);  // only the stop can end it
    AppLogicSetTimings_(&timings);
    trace_.manager = Manager::kSilent;
    logic_->signInStateHook = OnSignInState;
    logic_->signInStateHookData = &trace_;
    TalvoClientPrivateSoapInEventLogin_ in;
    memset(&in, 0, sizeof in);
    in.requestType = TALVO_CLIENT_PRIVATE_SOAP_LOGIN;
    strcpy(in.portalAddress, Host().c_str());
    strcpy(in.userName, "ann");
    strcpy(in.password, kPassword);
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &in, sizeof in));
    ASSERT_TRUE(keltest::WaitFor([this] { return logic_->signInWaitState.load() == 1; }));
    // Has to end a wait of ten minutes. Unlike the cancel it must not raise the linked event: the
    // sign-in is broken off without an outcome being reported.
    ASSERT_TRUE(TalvoClientStop());
    EXPECT_FALSE(recorder_.Has(TALVO_CLIENT_OUT_EVENT_LINKED));
    // Read after the stop but before the library is uninitialized, while logic_ can still be used;
    // 0 shows that nothing waits any more.
    EXPECT_EQ(logic_->signInWaitState.load(), 0u);
}

// ---- the guest room link (57) ----

// {57, request identifier, client type, portal address[257], room key[128],
// guest name[128], PIN[17], reference number[64], location tag[40]} (652).
std::vector<uint8_t> GuestLinkRecord(const std::string &portal, uint32_t requestId) {
    // The zero fill does the terminating: the copies below bring no end mark of their own, so each
    // text has to be shorter than its field.
    std::vector<uint8_t> record(652, 0);
    const uint32_t head[3] = {57, requestId, 0};
    memcpy(record.data(), head, sizeof head);
    // The offsets are the sums of the field sizes: 12 for the three numbers, 12 + 257 = 269 for
    // the room key, 269 + 128 = 397 for the name, 397 + 128 = 525 for the PIN and 525 + 17 = 542
    // for the reference number. A changed size moves all the fields behind it.
    memcpy(record.data() + 12, portal.data(), portal.size());
    memcpy(record.data() + 269, "key&9", 5);
    memcpy(record.data() + 397, "Gus Guest", 9);
    memcpy(record.data() + 525, "4321", 4);
    memcpy(record.data() + 542, "ref-9", 5);
    return record;
}

TEST_F(SignInTest, GuestRoomLinkLogsInLinksAndJoinsOnTheLinksPortal) {
    const std::string logInGuest =
        Answer("LogInAsGuestResponse", {{"guestID", "42"}, {"isLocked", "false"}, {"hasPin", "true"},
                                        {"vmaddress", "km1@127.0.0.1:17993;transport=tls"}, {"un", "g42"},
                                        {"pak", kPak}});
    const std::string refused = R"({"status":500,"fault":{"detail":"WrongPINFault","faultstring":"Wrong PIN"}})";
    const std::string full = R"({"status":500,"fault":{"detail":"RoomIsFullFault","faultstring":"Room is full"}})";
    struct Case {
        const char *name;
        std::map<std::string, std::string> actions;
        Manager manager;
        std::vector<std::string> asked;
        std::vector<uint32_t> linkStates;  // every 2305 state, the last the outcome
        // The number behind the failure: 1020 for the wrong PIN, 1021 for the full room, 2002 when
        // the manager does not register and 2003 for a stopped link. A join that works leaves 0.
        uint32_t lastError;                // of the last 2305
        bool signedIn;
        bool refusedRecord;  // the 2,564-byte 200900
    };
    // The list of states ends where the link got stuck: a refused log-in after 2, a failed wait
    // for the manager after 3. A refused join still reaches 6 and leaves the guest signed in,
    // because session and endpoint link exist by then; its error comes with the last state and in
    // a refusal record of its own.
    const Case cases[] = {
        {"joined",
         {},
         Manager::kBinds,
         {"GetPortalVersionRequest", "LogInAsGuestRequest", "GetPortalFeaturesRequest", "LinkEndpointToGuestRequest",
          "GuestJoinConferenceRequest"},
         {2, 3, 6},
         0,
         true,
         false},
        {"a refused join",
         {{"joinConferenceGuest", refused}},
         Manager::kBinds,
         {"GetPortalVersionRequest", "LogInAsGuestRequest", "GetPortalFeaturesRequest", "LinkEndpointToGuestRequest",
          "GuestJoinConferenceRequest"},
         {2, 3, 6},
         1020,
         true,
         true},
        {"a refused log-in", {{"logInGuest", full}}, Manager::kBinds,
         {"GetPortalVersionRequest", "LogInAsGuestRequest"}, {2}, 1021, false, false},
        {"a manager that never registers", {}, Manager::kSilent,
         {"GetPortalVersionRequest", "LogInAsGuestRequest", "GetPortalFeaturesRequest", "LinkEndpointToGuestRequest"},
         {2, 3}, 2002, false, false},
        {"a stopped link", {}, Manager::kStopInRegistration,
         {"GetPortalVersionRequest", "LogInAsGuestRequest", "GetPortalFeaturesRequest", "LinkEndpointToGuestRequest"},
         {2, 3}, 2003, false, false},
    };
    ASSERT_TRUE(StartPortal(false));
    ASSERT_TRUE(Start());
    logic_->signInStateHook = OnSignInState;
    logic_->signInStateHookData = &trace_;
    uint32_t requestId = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The guest actions that work are the base, and the row then replaces the one it wants to
        // fail. Scenario() adds the version and features answers, which the guest's road uses too.
        std::map<std::string, std::string> actions = {
            {"logInGuest", logInGuest},
            {"linkEndpointGuest", Answer("LinkEndpointToGuestResponse", {{"OK", "OK"}})},
            {"joinConferenceGuest", Answer("GuestJoinConferenceResponse", {{"OK", "OK"}})},
        };
        for (const auto &[k, v] : c.actions) {
            actions[k] = v;
        }
        ASSERT_TRUE(portal_->SetScenario(Scenario(actions)));
        recorder_.Clear();
        {
            std::lock_guard<std::mutex> lock(trace_.mutex);
            trace_.manager = c.manager;
            trace_.states.clear();
        }
        // The round before may have left the manager registered or bound. Without going back to 0
        // the waits could be over at once, and the silent row would sign in.
        AppLogicSetManagerStatus(logic_, 0);
        keltest::LogCapture log("debug@App");
        // Each round has its own identifier, which the refusal record carries back at its fourth
        // number and which is compared below.
        const std::vector<uint8_t> record = GuestLinkRecord("http://" + Host(), ++requestId);
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, record.data(),
                                         static_cast<uint32_t>(record.size())));
        // The link ends with the last 2305 after its 2303 or 2304.
        ASSERT_TRUE(keltest::WaitFor([&] {
            // Three conditions, because the outcome event, the last room-link report and the
            // return to the state of rest do not come at the same moment. Leaving after the first
            // could miss the report whose error is checked.
            return (recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) || recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT)) &&
                   recorder_.Count(TALVO_CLIENT_OUT_EVENT_ROOM_LINK) >= c.linkStates.size() &&
                   logic_->signInState.load() == 1;
        }));
        // A guest session that ended signs out of its portal on a thread of
        // its own, which can reach the portal on either side of this reading
        // on a loaded machine: the sign-out is not what this test is about.
        std::vector<keltest::PortalRequest> requests = portal_->Requests();
        requests.erase(std::remove_if(requests.begin(), requests.end(),
                                      [](const keltest::PortalRequest &r) { return r.request == "LogOutRequest"; }),
                       requests.end());
        std::string asked;
        for (const keltest::PortalRequest &r : requests) {
            asked += r.request + " ";
        }
        // Fatal, so the indexes below hold: each row asks at least twice, which covers
        // requests[1]; the later ones are looked at only when the row got that far. The names are
        // printed because a count alone would not tell which request is missing.
        ASSERT_EQ(requests.size(), c.asked.size()) << asked;
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].request, c.asked[i]);
            EXPECT_EQ(requests[i].path, "/services/TalvoPortalGuestService");
            // A guest has no account to authenticate with. The requests carry the guest's
            // identifier as a field instead, the 42 that the log-in answer gave out.
            EXPECT_FALSE(requests[i].HasHeader("Authorization"));
        }
        // The ampersand is there on purpose: in a SOAP body it has to be escaped, and it must
        // arrive at the portal as the same five characters.
        EXPECT_EQ(requests[1].Field("roomKey"), "key&9");
        EXPECT_EQ(requests[1].Field("guestName"), "Gus Guest");
        if (requests.size() >= 4) {
            EXPECT_EQ(requests[3].Field("guestID"), "42");
        }
        if (requests.size() == 5) {
            EXPECT_EQ(requests[4].Field("guestID"), "42");
            EXPECT_EQ(requests[4].Field("pin"), "4321");
        }
        const RoomLinkReports reports = CollectRoomLinkReports(recorder_.Events());
        EXPECT_EQ(reports.states, c.linkStates);
        EXPECT_EQ(reports.lastError, c.lastError);
        EXPECT_EQ(reports.lastText, "http://" + Host() + "/services/");
        EXPECT_EQ(recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_IN), c.signedIn);
        const auto login = recorder_.First<TalvoClientOutEventLogIn_>(TALVO_CLIENT_OUT_EVENT_LOGIN);
        // The name the guest typed, also in the row where the portal refused the log-in and gave
        // no name back.
        EXPECT_STREQ(login.userName, "Gus Guest");
        // Only the link's refusals count: an answer to an earlier case's
        // portal request can still arrive after the recorder was cleared on
        // a loaded machine.
        size_t refusals = 0;
        for (const OutEvent &e : recorder_.Events()) {
            uint32_t head[4];
            if (e.code != TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP || e.data.size() < sizeof head) {
                continue;
            }
            memcpy(head, e.data.data(), sizeof head);
            if (head[0] == 57u) {
                EXPECT_EQ(e.data.size(), 2564u);
                EXPECT_EQ(head[3], requestId);
                ++refusals;
            }
        }
        EXPECT_EQ(refusals, c.refusedRecord ? 1u : 0u);
        for (const keltest::LogText &t : log.Texts()) {
            // Both are searched for in each round, including those that fail, where an error text
            // could quote the request it belongs to.
            EXPECT_EQ(t.message.find(kPak), std::string::npos) << t.message;
            EXPECT_EQ(t.message.find("4321"), std::string::npos) << t.message;
        }
    }
}

// A room link given over http to a portal that does not answer there moves
// to https on the same address after the time-out and goes on there to the
// join; the room-link events name the https address.
TEST_F(SignInTest, GuestRoomLinkMovesToHttpsAfterATimeOut) {
    const std::string logInGuest =
        Answer("LogInAsGuestResponse", {{"guestID", "42"}, {"isLocked", "false"}, {"hasPin", "true"},
                                        {"vmaddress", "km1@127.0.0.1:17993;transport=tls"}, {"un", "g42"},
                                        {"pak", kPak}});
    ASSERT_TRUE(StartPortal(true));
    // Requests in the clear wait far past the client's time-out.
    ASSERT_TRUE(portal_->SetScenario(
        Scenario({{"logInGuest", logInGuest},
                  {"linkEndpointGuest", Answer("LinkEndpointToGuestResponse", {{"OK", "OK"}})},
                  {"joinConferenceGuest", Answer("GuestJoinConferenceResponse", {{"OK", "OK"}})}},
                 ",\"plain\":{\"delay_ms\":60000}")));
    ASSERT_TRUE(Start(certificates_.Ca()));
    logic_->signInStateHook = OnSignInState;
    logic_->signInStateHookData = &trace_;
    {
        std::lock_guard<std::mutex> lock(trace_.mutex);
        trace_.manager = Manager::kBinds;
        trace_.states.clear();
    }
    AppLogicSetManagerStatus(logic_, 0);
    keltest::LogCapture log("info@App");
    // Long enough for every https request on a loaded machine: only the
    // request in the clear may reach it.
    KelCurlHttpSetTimeouts_({kelCurlHttpDefaultTimeouts.connect, 5000000000LL});
    // The limit above is 5 s, and the portal delays a request in the clear by 60 s, so that one
    // must time out, while the https requests are answered without a delay.
    const std::vector<uint8_t> record = GuestLinkRecord("http://" + Host(), 1);
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, record.data(),
                                     static_cast<uint32_t>(record.size())));
    // The result is kept and asserted only after the limits are back at their defaults; an
    // assertion here would leave the test with the 5 s limit still in force for the process.
    const bool ended = keltest::WaitFor([&] {
        return recorder_.Has(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) && recorder_.Count(TALVO_CLIENT_OUT_EVENT_ROOM_LINK) >= 3 &&
               logic_->signInState.load() == 1;
    });
    KelCurlHttpSetTimeouts_(kelCurlHttpDefaultTimeouts);
    ASSERT_TRUE(ended);
    const std::vector<keltest::PortalRequest> requests = portal_->Requests();
    // One request in the clear and five over https: the version question is asked again there,
    // then the guest's usual road follows. Hence the offset of one between requests and afterwards
    // in the loop.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].scheme, "http");
    EXPECT_EQ(requests[0].request, "GetPortalVersionRequest");
    const std::vector<std::string> afterwards = {"GetPortalVersionRequest", "LogInAsGuestRequest",
                                                 "GetPortalFeaturesRequest", "LinkEndpointToGuestRequest",
                                                 "GuestJoinConferenceRequest"};
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].scheme, "https") << i;
        EXPECT_EQ(requests[i].request, afterwards[i - 1]);
    }
    const RoomLinkReports reports = CollectRoomLinkReports(recorder_.Events());
    EXPECT_EQ(reports.states, (std::vector<uint32_t>{2, 3, 6}));
    EXPECT_EQ(reports.lastError, 0u);
    EXPECT_EQ(reports.lastText, "https://" + Host() + "/services/");
    // Exactly one time-out: the client moves to https after the first and does not ask in the
    // clear again.
    EXPECT_EQ(log.Count("Got TIMED_OUT error after 1 attempt"), 1u);
    // The guest session speaks for the guest the portal named.
    EXPECT_TRUE(keltest::WaitFor([&] { return logic_->guestMode.load(); }));
    // The portal sent the identifier as the text "42"; the logic keeps it as a number.
    EXPECT_EQ(logic_->guestId.load(), 42);
}

}  // namespace
