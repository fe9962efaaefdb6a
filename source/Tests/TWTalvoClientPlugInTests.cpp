// The bridge on its own thread against the fake client library: which
// out-events reach it, the road of a sign-in from the login request to its
// answer, failures and sign-outs, automatic and external sign-ins, the
// remembered user (the password only ever in a Secret Service), and no
// password in any log line.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Application/TWApplicationSettings.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Login/TWGuestFeatures.h"
#include "source/Bridge/TWPendingRequestsDefs.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseGetChangePasswordHtmlUrl.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponsePortalType.h"
#include "source/Requests/TWRequestResponseLoginWelcomeBanner.h"
#include "source/Login/TWSavedCredentials.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Tests/Support/TWBridgeEmitted.h"

// Qt and GLib are not built with ThreadSanitizer: what they allocate and
// signal while handing an event to another thread is theirs to get right (the
// bridge pairs its own hand-overs, TWThreadHandoff.h).
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

// The longest that a wait may take before it counts as failed. The waits end as soon as their
// condition holds, so a large value costs time only when something is missing, and leaves room for
// slow or instrumented builds.
constexpr int kWaitMs = 20000;

// Answers of the bridge, collected as the bridge emits them (under a lock),
// with a wake-up for the main thread that waits for them.
class Answers : public QObject {
    Q_OBJECT
  public:
    // The direct connections run these lambdas on whichever thread emits, so an answer is recorded
    // at the moment of the emission and in its order, even while the main thread is not running
    // its event loop. That is why each of them goes through Locked. What the bridge emitted before
    // this object was connected is not recorded.
    explicit Answers(TWTalvoClientPlugIn *bridge) {
        connect(bridge, &TWKCPBase::SendPlugInResponse, this, [this](TWRequestResponse *response) {
            Locked([&] { received_.push_back(response); });
        }, Qt::DirectConnection);
        connect(bridge, &TWKCPBase::SignedOut, this, [this] { Locked([&] { ++signedOut_; }); }, Qt::DirectConnection);
        connect(bridge, &TWKCPBase::ServerSignOut, this, [this] { Locked([&] { ++serverSignOut_; }); },
                Qt::DirectConnection);
        connect(bridge, &TWTalvoClientPlugIn::UiActionDone, this,
                [this](uint32_t kind) { Locked([&] { actions_.push_back(kind); }); }, Qt::DirectConnection);
    }
    // The collected answers belong to this object. A login request comes back as the very object
    // the test sent, so a pointer from Login or WaitLoginAnswer is dead once answers_ has been
    // reset.
    ~Answers() override { qDeleteAll(received_); }
    // Returns a copy of the list, so the caller can walk through it while the bridge adds more.
    // The objects it points to still belong to Answers.
    std::vector<TWRequestResponse *> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::vector<uint32_t> Actions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return actions_;
    }
    int SignedOut() {
        std::lock_guard<std::mutex> lock(mutex_);
        return signedOut_;
    }
    int ServerSignOut() {
        std::lock_guard<std::mutex> lock(mutex_);
        return serverSignOut_;
    }
  signals:
    void Changed();

  private:
    // Runs the change under the lock and gives the lock back before it announces anything. Changed
    // is queued, not emitted directly, because the caller may be on the bridge's thread: the
    // signal then fires from the event loop of the thread that owns this object, which is where
    // WaitFor listens.
    template <typename Fn>
    void Locked(Fn fn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fn();
        }
        QMetaObject::invokeMethod(this, "Changed", Qt::QueuedConnection);
    }
    // Guards the four fields below, which are written on the emitting thread and read on the
    // test's.
    std::mutex mutex_;
    // In order of arrival; tests rely on this when they look at the first or second answer.
    std::vector<TWRequestResponse *> received_;
    std::vector<uint32_t> actions_;
    int signedOut_ = 0;
    int serverSignOut_ = 0;
};

// Checks the condition before it waits, so answers that came in before the call end it at once.
// Returns false after kWaitMs and leaves it to the caller to report that. The condition runs on
// the calling thread and without the lock, so it must read through the locking getters.
bool WaitFor(Answers &answers, const std::function<bool()> &done) {
    QSignalSpy spy(&answers, &Answers::Changed);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > kWaitMs) {
            return false;
        }
        // The wait runs the event loop, which delivers the queued Changed. It is cut at 200 ms so
        // that the condition and the time limit are looked at again even when no signal comes.
        spy.wait(200);
    }
    return true;
}

// Looks for the text anywhere in the lines logged so far. A short text can therefore match inside
// a longer line, and a line from earlier in the test counts as well.
bool LogHas(const std::string &text) {
    for (const std::string &line : TalvoClientFakeLogLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Polls, since a log line raises no signal here. qWait keeps the main event loop running
// meanwhile, so queued signals still arrive.
bool WaitLog(const std::string &text) {
    QElapsedTimer timer;
    timer.start();
    while (!LogHas(text)) {
        if (timer.elapsed() > kWaitMs) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// Copies the bytes, so the event can outlive the local record it was made from.
std::vector<uint8_t> Bytes(const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    return std::vector<uint8_t>(p, p + size);
}

// The record is cleared with memset before it is filled, since it travels as raw bytes: whatever
// is not set below, padding included, is zero and the same in each run.
TalvoClientFakeOutEvent SignIn(bool guest, bool secure) {
    TalvoClientOutEventSignIn_ record;
    memset(&record, 0, sizeof record);
    record.reserved = 1;
    record.guestLogin = guest;
    record.showStartMeeting = true;
    record.signInKind = 1;
    record.emcpSecured = secure;
    return TalvoClientFakeOutEventMake(TALVO_CLIENT_OUT_EVENT_SIGN_IN, record);
}

// Two bytes: signed in or not, then the token byte. The bridge treats the token byte 1 unlike 0
// and 2, see AutomaticSignInStatuses.
TalvoClientFakeOutEvent Status(bool signedIn, uint8_t token) {
    uint8_t record[2] = {static_cast<uint8_t>(signedIn), token};
    return {TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, Bytes(record, 2)};
}

// Keeps the entries in the order given, duplicates included, because the bridge goes by the first
// entry of a feature. With an error the entries are still filled in, so a test can show that the
// bridge then ignores them.
TalvoClientFakeOutEvent Features(std::vector<std::pair<uint32_t, uint8_t>> entries, uint32_t error = 0) {
    TWKCSoapPortalFeatures_ record;
    memset(&record, 0, sizeof record);
    record.header.type = TW_KCSOAP_GET_PORTAL_FEATURES;
    record.header.error = error;
    record.count = static_cast<uint32_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        record.entries[i].feature = entries[i].first;
        record.entries[i].enabled = entries[i].second;
    }
    return TalvoClientFakeOutEventMake(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, record);
}

// Both texts are filled in whatever the result is. With 0 the sign-in carries the banner, with
// 1001 it carries none, so it is the result that decides and not whether there is text. The
// accented letter shows that the text survives the trip through the record.
TalvoClientFakeOutEvent Banner(uint32_t result) {
    auto record = std::make_unique<TWKCSoapLoginBanner_>();
    memset(record.get(), 0, sizeof *record);
    record->header.type = TW_KCSOAP_LOGIN_AND_WELCOME_BANNER;
    TW_RECORD_PUT(record->loginBanner, QString("Authorised use only"));
    TW_RECORD_PUT(record->welcomeBanner, QString("Willkommen, Zoë"));
    record->result = result;
    return TalvoClientFakeOutEventMake(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, *record);
}

// A library that signs the user in: SIGN_IN, SIGNED_IN, then the status of
// the portal communication; the portal offers both banners.
struct Library {
    // Raised in this order when the bridge sends the login. Left empty, the library takes the
    // login and stays silent, which leaves the sign-in open.
    std::vector<TalvoClientFakeOutEvent> onLogin;
    // The answer to a portal features request; empty means that the portal never answers it.
    std::vector<TalvoClientFakeOutEvent> onFeatures;
    std::vector<TalvoClientFakeOutEvent> onBanner;
    // Raised while the library is being started, before the bridge's constructor has returned.
    std::vector<TalvoClientFakeOutEvent> onStart;
    bool startEmpty = true;
    // Asks for the user's own account answered "none yet" before it is
    // given (the real library learns it only when the endpoint is linked,
    // after SIGN_IN); -1: never given.
    int accountFromAsk = 1;
};

// Turns the description into handlers for the fake. The handlers that need the library capture a
// copy of it, so the caller's object may be a temporary, as in Start(Library()).
TalvoClientFakeScript ScriptFor(const Library &library) {
    TalvoClientFakeScript script;
    script.onStart = library.onStart;
    script.events[TALVO_CLIENT_IN_EVENT_LOGIN] = [library](const std::vector<uint8_t> &) { return library.onLogin; };
    script.events[TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP] = [library](const std::vector<uint8_t> &bytes) {
        TWKCSoapRequest_ request = {};
        // Requests come in different lengths: the features request is 8 bytes, the one for the
        // login type 268. Copying the smaller of the two sizes into a cleared record leaves the
        // missing part zero and reads nothing beyond the bytes that were sent.
        memcpy(&request, bytes.data(), std::min(bytes.size(), sizeof request));
        if (request.type == TW_KCSOAP_GET_PORTAL_FEATURES) {
            return library.onFeatures;
        }
        if (request.type == TW_KCSOAP_LOGIN_AND_WELCOME_BANNER) {
            return library.onBanner;
        }
        // Other request types are accepted and get no answer.
        return std::vector<TalvoClientFakeOutEvent>{};
    };
    // A sign-off is answered with a signed-out record whose cause and error are both zero. Tests
    // also use this as a marker: they send a logout last and know from SignedOut that what was
    // sent before it has been handled.
    script.events[TALVO_CLIENT_IN_EVENT_SIGNOFF] = [](const std::vector<uint8_t> &) {
        TalvoClientOutEventSignedOut_ record = {};
        return std::vector<TalvoClientFakeOutEvent>{
            TalvoClientFakeOutEventMake(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT, record)};
    };
    script.requests[TALVO_CLIENT_REQUEST_GET_EID] = [](void *data, uint32_t length) {
        TWRecordTextPut(static_cast<char *>(data), length, QByteArray("eid-0042"));
        return 0u;
    };
    // The count is shared, not captured by value, so that copies of the handler go on counting
    // together. It is atomic because the handler need not run on the test's thread.
    auto asks = std::make_shared<std::atomic<int>>(0);
    script.requests[TALVO_CLIENT_REQUEST_PRIVATE] = [asks, from = library.accountFromAsk](void *data, uint32_t) {
        auto *tunnel = static_cast<TalvoClientRequestPrivate_ *>(data);
        if (tunnel->requestType == TALVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA) {
            char *self = static_cast<char *>(tunnel->data);
            const int ask = ++*asks;
            // With accountFromAsk 2 the first ask gives count 1, which is below 2, and is told
            // that there is no account yet; the second ask gets the name and the tenant. With 1
            // the first ask already gets them, and with -1 no ask does.
            if (from < 0 || ask < from) {
                self[0] = 0;
                return 0u;
            }
            self[0] = 1;
            // Written by byte offset and field length: the display name at 397 and the tenant at
            // 717. They must match the places where the bridge reads them, or the names in its
            // answer come out empty or wrong.
            TWRecordTextPut(self + 397, 257, QString("Zoë Quinn"));
            TWRecordTextPut(self + 717, 129, QByteArray("tenant-7"));
        }
        return 0u;
    };
    script.requests[TALVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO] = [](void *data, uint32_t) {
        static_cast<char *>(data)[200] = 1;
        TWRecordTextPut(static_cast<char *>(data) + 455, 128, QByteArray("portal.example"));
        return 0u;
    };
    script.requests[TALVO_CLIENT_REQUEST_GET_CURRENT_USER] = [](void *data, uint32_t) {
        TWRecordTextPut(static_cast<char *>(data), 128, QByteArray("zoe"));
        TWRecordTextPut(static_cast<char *>(data) + 128, 128, QString("Zoë Quinn"));
        return 0u;
    };
    return script;
}

// The full road of a successful sign-in. Feature 9, private chat, is listed as off and feature 10,
// public chat, is not listed at all, so one sign-in shows both a value taken from the portal and a
// default.
Library SigningIn() {
    Library library;
    library.onLogin = {SignIn(false, true), {TALVO_CLIENT_OUT_EVENT_SIGNED_IN, {}}, Status(true, 0)};
    library.onFeatures = {Features({{7, 1}, {8, 1}, {9, 0}, {13, 1}})};
    library.onBanner = {Banner(0)};
    return library;
}

// The application's own settings store, where the bridge keeps the last
// user and portal.
void ClearSettings() {
    // The bridge uses the same settings from its own thread, so each access takes this lock.
    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
    QSettings &settings = *TWApplication::GetSettingsPtr();
    settings.clear();
    settings.sync();
}

// A missing key gives an invalid QVariant. Tests use isValid to tell a password that is not there
// from one stored as empty text.
QVariant Setting(const char *key) {
    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
    return TWApplication::GetSettingsPtr()->value(key);
}

// Runs the bridge against a scripted fake library. A test calls Start, or does the same steps by
// hand when it needs its own script, before it touches bridge_ or answers_. Tests that go through
// several cases call TearDown after each one; the call that the framework adds at the end then
// finds both pointers already empty.
class Bridge : public ::testing::Test {
  protected:
    // The script has to be in place before the bridge is made, because its constructor starts the
    // library and the start may already raise events. The answers can only be connected
    // afterwards, so a test that needs the answer to an event raises that event after Start and
    // does not put it in onStart.
    void Start(const Library &library) {
        TalvoClientFakeReset();
        TalvoClientFakeSetScript(ScriptFor(library));
        bridge_ = std::make_unique<TWTalvoClientPlugIn>();
        answers_ = std::make_unique<Answers>(bridge_.get());
    }
    void SetUp() override {
        // Some tests shorten the bridge's delays, and these live outside the fixture; this puts
        // them back before the next test.
        TWBridgeTimingReset();
        ClearSettings();
    }
    void TearDown() override {
        // The bridge goes first. Its signals call straight into Answers, so Answers must stay
        // alive until the bridge can emit no more.
        bridge_.reset();
        answers_.reset();
        TalvoClientFakeReset();
    }
    // Hands the request over to the bridge's thread and returns before it is handled, so a test
    // has to wait for an answer, a log line or a sent event before it checks anything. The request
    // is no longer the test's to delete.
    void Send(TWRequestResponse *request) {
        TWTalvoClientPlugIn *bridge = bridge_.get();
        TWHandoffPost(bridge, [bridge, request] { bridge->OnIncomingRequest(request); });
    }
    // Until the answer is in, the returned pointer is good for comparing only: the bridge is
    // working on the object in its own thread.
    TWRequestResponseLogin *Login(const QString &user, const QString &password, const QString &portal) {
        auto *login = new TWRequestResponseLogin(user, password, portal);
        Send(login);
        return login;
    }
    // Takes the first answer, whatever number there are, and expects it to be the login's. It is
    // therefore of no use where another response comes first, as in
    // DeferredActionsRunInArrivalOrderAfterTheirDelays. Returns null when nothing came in time, so
    // callers assert on the pointer before they use it.
    TWRequestResponseLogin *WaitLoginAnswer() {
        EXPECT_TRUE(WaitFor(*answers_, [this] { return !answers_->Received().empty(); }));
        if (answers_->Received().empty()) {
            return nullptr;
        }
        EXPECT_EQ(answers_->Received().front()->GetRequestType(), TW_REQUEST_TYPE_LOGIN);
        return static_cast<TWRequestResponseLogin *>(answers_->Received().front());
    }
    // The in-events with this code that the fake has recorded, oldest first. Its records also hold
    // other kinds of calls, which are left out here.
    std::vector<TalvoClientFakeRecord> Sent(uint32_t code) {
        std::vector<TalvoClientFakeRecord> out;
        for (const auto &record : TalvoClientFakeRecords()) {
            if (record.kind == TalvoClientFakeRecord::Event && record.code == code) {
                out.push_back(record);
            }
        }
        return out;
    }

    // For scripts that do not answer the login: with no response to wait for, the sent event is
    // the sign that the request was handled.
    bool WaitSent(uint32_t code) {
        QElapsedTimer timer;
        timer.start();
        while (Sent(code).empty()) {
            if (timer.elapsed() > kWaitMs) {
                return false;
            }
            QTest::qWait(10);
        }
        return true;
    }

    // Runs f on the bridge's thread and waits for it.
    void OnBridge(const std::function<void(TWTalvoClientPlugIn *)> &f) {
        // A failed assertion here leaves this helper and not the test that called it. As the call
        // waits for f, f may use the caller's local variables by reference.
        ASSERT_TRUE(TWBridgeRunOn(bridge_.get(), f, kWaitMs));
    }

    std::unique_ptr<TWTalvoClientPlugIn> bridge_;
    std::unique_ptr<Answers> answers_;
};

TEST_F(Bridge, OnlyOutEventsOfTheTwoRangesReachTheBridge) {
    Start(Library());
    struct Case {
        uint32_t code;
        const char *line;  // what the bridge logs for it, or null when dropped
    };
    // The edges of both ranges and their neighbours. 99 to 99999 and 200100 to 299999 get through;
    // 98, 100000, 200099 and 300000 lie one step outside and must leave no line.
    const Case cases[] = {
        {98, nullptr},
        {99, "TW <- Unknown TALVO_CLIENT_OUT_EVENT Code: 99"},
        {99999, "TW <- Unknown TALVO_CLIENT_OUT_EVENT Code: 99999"},
        {100000, nullptr},
        {200099, nullptr},
        {200100, "Unprocessed private OUT event: 200100"},
        {299999, "Unprocessed private OUT event: 299999"},
        {300000, nullptr},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(TalvoClientFakeRaise(c.code, nullptr, 0));
    }
    // An empty payload reaches the handler as a valid empty record.
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0));
    // The bridge handles events in the order they were raised. Once the last one is in the log,
    // the others have been dealt with too, and a line that is missing now will not come later.
    ASSERT_TRUE(WaitLog("TALVO_CLIENT_OUT_EVENT_SIGNED_IN event intercepted."));
    for (const Case &c : cases) {
        if (c.line != nullptr) {
            EXPECT_TRUE(LogHas(c.line)) << c.code;
        }
    }
    for (uint32_t dropped : {98u, 100000u, 200099u, 300000u}) {
        // Both log forms write the code after a colon and a blank, so the search includes these
        // and does not hit the digits in some other text.
        EXPECT_FALSE(LogHas(": " + std::to_string(dropped))) << dropped;
    }
}

// Out-events the windows have no use for are named in the log and change
// nothing; the alarm events ask for the alarm list again.
TEST_F(Bridge, EventsWithoutAHandlerAreNamedAndAlarmsAskForTheAlarmList) {
    Start(Library());
    // Four words that start with the type, the error 1 and the status 2. The bridge must find the
    // last two in these places, as the expected lines name both.
    auto soap = [](uint32_t type) {
        const uint32_t header[4] = {type, 1, 2, 0};
        return TalvoClientFakeOutEvent{TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, Bytes(header, sizeof header)};
    };
    // The action comes first. The 9 in the last word must turn up at the end of the line for an
    // action without a handler.
    auto cache = [](uint32_t action) {
        const uint32_t record[3] = {action, 0, 9};
        return TalvoClientFakeOutEvent{TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, Bytes(record, sizeof record)};
    };
    struct Case {
        TalvoClientFakeOutEvent event;
        std::vector<const char *> lines;
    };
    const Case cases[] = {
        {{TALVO_CLIENT_OUT_EVENT_ALARMS_RAISED, {}}, {"Alarm(s) raised"}},
        {{TALVO_CLIENT_OUT_EVENT_ALARMS_CLEARED, {}}, {"Alarm(s) cleared"}},
        {{TALVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT, {}}, {"TW <- Unknown TALVO_CLIENT_OUT_EVENT Code: 2720"}},
        {{TALVO_CLIENT_OUT_EVENT_PROXY_RETRY, {}}, {"TW <- Unknown TALVO_CLIENT_OUT_EVENT Code: 1000"}},
        {{TALVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED, {}}, {"TW <- TALVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED"}},
        {soap(6), {"Unprocessed TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP:(6) error: (1) status(2)"}},
        {soap(82), {"Unprocessed TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP:(82) error: (1) status(2)"}},
        {soap(53), {"The now disfunctional TALVO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN"}},
        {cache(5), {"TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE 5", "DEFAULT",
                    "Unprocessed TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE: 5  9"}},
        {cache(1), {"TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE 1", "START"}},
    };
    for (const Case &c : cases) {
        // Raised from the test's thread; the bridge handles them on its own, so the lines are
        // looked for after the marker event below.
        ASSERT_TRUE(TalvoClientFakeRaise(c.event.code, c.event.bytes.data(), static_cast<uint32_t>(c.event.bytes.size())));
    }
    // The library's private alarm notices: dropped without a line.
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_RAISED, nullptr, 0));
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0));
    ASSERT_TRUE(WaitLog("TALVO_CLIENT_OUT_EVENT_SIGNED_IN event intercepted."));
    for (const Case &c : cases) {
        for (const char *line : c.lines) {
            EXPECT_TRUE(LogHas(line)) << line;
        }
    }
    // Neither the number nor the name of the private alarm notice may show up. The expected lines
    // of the public alarm events do not contain this name, so they cannot trip the second check.
    EXPECT_FALSE(LogHas("Unprocessed private OUT event: 200300"));
    EXPECT_FALSE(LogHas("ALARMS_RAISED"));
    const std::vector<uint32_t> actions = answers_->Actions();
    // One update for the alarms raised and one for the alarms cleared. A third would mean that the
    // private notice had asked as well.
    EXPECT_EQ(std::count(actions.begin(), actions.end(), static_cast<uint32_t>(TWPendingRequestsDefs::AlarmUpdate)), 2);
    EXPECT_TRUE(answers_->Received().empty());
}

// The library is started with the program's log settings, its application
// parameters and the helper server's port (another only for tests).
TEST_F(Bridge, TheLibraryStartsWithTheProgramsLogSettingsAndParameters) {
    struct Case {
        const char *portVariable;  // TALVO_HELPER_PORT, or null when unset
        int32_t port;
    };
    // 50123 is taken as it stands. 70000 is above 65535, the highest port, and x is no number, so
    // both fall back to 63457 just as when the variable is not set.
    for (const Case c : {Case{nullptr, 63457}, Case{"50123", 50123}, Case{"70000", 63457},
                         Case{"x", 63457}}) {
        SCOPED_TRACE(c.portVariable != nullptr ? c.portVariable : "unset");
        const QByteArray saved = qgetenv("TALVO_HELPER_PORT");
        const bool wasSet = qEnvironmentVariableIsSet("TALVO_HELPER_PORT");
        if (c.portVariable != nullptr) {
            qputenv("TALVO_HELPER_PORT", c.portVariable);
        } else {
            qunsetenv("TALVO_HELPER_PORT");
        }
        Start(Library());
        // The library has been started by now, so the variable has done its work. It is put back
        // before the assertions below, which could leave the test early and pass a changed
        // environment on to the tests that follow.
        if (wasSet) {
            qputenv("TALVO_HELPER_PORT", saved);
        } else {
            qunsetenv("TALVO_HELPER_PORT");
        }
        const TalvoClientFakeStartArguments started = TalvoClientFakeStarted();
        EXPECT_EQ(started.maxLogFiles, 10u);
        EXPECT_EQ(started.deviceSelectionPreference[0], 0);
        EXPECT_EQ(started.deviceSelectionPreference[1], 1);
        EXPECT_TRUE(started.initializeCallbackNull);
        EXPECT_TRUE(started.initializeUserDataNull);
        QString logPath;
        GetLogPath(logPath);
        // The library gets its log settings twice, when it is initialized and when it is started,
        // and both must agree.
        for (const TalvoClientFakeLogSettings &log : {started.initializeLog, started.startLog}) {
            EXPECT_TRUE(log.given);
            EXPECT_EQ(log.levelsAndCategories, "FATAL ERROR WARNING INFO@AppGui INFO@AppEmcpClient INFO@KelApp "
                                               "INFO@App INFO@AppGuiUser INFO@AppWebProxy");
            EXPECT_EQ(log.fileSizeLimit, 50000000u);
            EXPECT_EQ(log.folder, logPath.toStdString());
            EXPECT_EQ(log.filePrefix, "TalvoDesktop_");
        }
        EXPECT_FALSE(logPath.isEmpty());
        ASSERT_NE(started.userData, nullptr);
        EXPECT_STREQ(static_cast<const char *>(started.userData), "Dummy data");
        EXPECT_TRUE(started.parentWindowNull);
        EXPECT_EQ(started.videoRect.left, 0);
        EXPECT_EQ(started.videoRect.top, 0);
        EXPECT_EQ(started.videoRect.width, 800u);
        EXPECT_EQ(started.videoRect.height, 400u);
        EXPECT_TRUE(started.stringsNull);
        ASSERT_EQ(started.texts.size(), 8u);
        EXPECT_EQ(started.texts[0], "\\Talvo\\Talvo Desktop\\");
        EXPECT_EQ(started.texts[1], "SOFTWARE\\Talvo\\Talvo Desktop\\");
        EXPECT_EQ(started.texts[2], "TalvoDesktop");
        // The numbers in this tag differ between runs, so its form is checked and not its value:
        // three groups of digits, then a group of exactly three.
        EXPECT_TRUE(QRegularExpression("^TAG_TW_[0-9]+_[0-9]+_[0-9]+_[0-9]{3}$")
                        .match(QString::fromStdString(started.texts[3]))
                        .hasMatch())
            << started.texts[3];
        EXPECT_EQ(started.texts[4], "\\Talvo Desktop\\");
        EXPECT_EQ(started.texts[5], "\\Talvo");
        // Eight texts are passed and the last two are null, which the fake reports separately
        // because an empty string in texts could mean either.
        EXPECT_EQ(started.textsNull, (std::vector<bool>{false, false, false, false, false, false, true, true}));
        EXPECT_EQ(started.helperPort, c.port);
        // The program's own arguments are passed on unchanged, in number and in order.
        ASSERT_EQ(started.arguments.size(), static_cast<size_t>(TWApplication::GetArgc()));
        for (size_t i = 0; i < started.arguments.size(); ++i) {
            EXPECT_EQ(started.arguments[i], TWApplication::GetArgv()[i]);
        }
        EXPECT_FALSE(started.roomSystem);
        // Each case needs a library that is started afresh, since the port is handed over at the
        // start.
        TearDown();
    }
}

TEST_F(Bridge, OutEventsRaisedWhileTheLibraryStartsAreAllHandled) {
    Library library;
    // The last two codes lie in the private range and have no handler, so each leaves a line with
    // its own number. Two of them in a row show that a later event does not replace an earlier one
    // that is still waiting.
    library.onStart = {{TALVO_CLIENT_OUT_EVENT_LOGIC_STARTED, {}}, {201234, {}}, {201235, {}}};
    Start(library);
    EXPECT_TRUE(WaitLog("Unprocessed private OUT event: 201234"));
    EXPECT_TRUE(WaitLog("Unprocessed private OUT event: 201235"));
    EXPECT_TRUE(LogHas("TW <- TALVO_CLIENT_OUT_EVENT_LOGIC_STARTED"));
}

TEST_F(Bridge, OutEventsFromTheLibraryDuringAndAfterDestructionAreDropped) {
    Start(Library());
    std::atomic<bool> stop{false};
    // The library's thread goes on raising while the bridge goes away.
    std::thread raiser([&] {
        while (!stop.load()) {
            // One event without a payload and one with, so that both ways through the callback are
            // hit while the bridge is being destroyed.
            TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0);
            TalvoClientOutEventSignedOut_ record = {};
            TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT, &record, sizeof record);
            std::this_thread::yield();
        }
    });
    // Gives the other thread time to get events under way, so the destructor meets some that are
    // waiting and some that are just being raised.
    QTest::qWait(20);
    // The other thread is still raising here, on purpose: the destructor must cope with callbacks
    // that run at the same moment.
    bridge_.reset();
    // After the destructor nothing reaches a bridge: the callback finds none.
    TalvoClientOutCallback(TALVO_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0, nullptr);
    stop = true;
    // The thread uses stop, a local variable, and destroying a std::thread that was not joined
    // ends the program. Nothing between its start and this line may leave the test early, so no
    // ASSERT belongs there.
    raiser.join();
    EXPECT_EQ(TWTalvoClientPlugIn::getInstance(), nullptr);
}

TEST_F(Bridge, ShortPayloadsAreDroppedWithAWarning) {
    Start(Library());
    // A sign-in is pending, so a LOGIN event that was let through would have something to act on.
    Send(new TWRequestResponseLogin("zoe", "pw", "portal.example"));
    const uint8_t shortRecord[4] = {};
    // Four bytes are fewer than either record needs, 392 for LOGIN and 16 for SIGN_IN. The bridge
    // has to compare the length before it reads a field; the warning names both numbers.
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_LOGIN, shortRecord, sizeof shortRecord));
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_SIGN_IN, shortRecord, sizeof shortRecord));
    EXPECT_TRUE(WaitLog("Out-event 2300 dropped: 4 bytes, 392 expected"));
    EXPECT_TRUE(WaitLog("Out-event 300 dropped: 4 bytes, 16 expected"));
    // The warning alone would not show that the event was dropped. Without this line in the log
    // the handler was not entered.
    EXPECT_FALSE(LogHas("TALVO_CLIENT_OUT_EVENT_LOGIN event intercepted."));
}

// The user's display name and tenant come from the account the portal gives
// when the endpoint is linked, which may be after the library's SIGN_IN.
TEST_F(Bridge, TheSignedInUsersDisplayNameIsTheAccountsWheneverThePortalGivesIt) {
    const struct {
        int accountFromAsk;
        const char *displayName;
        const char *tenant;
    } cases[] = {
        {1, "Zoë Quinn", "tenant-7"},  // already at SIGN_IN
        {2, "Zoë Quinn", "tenant-7"},  // only once linked
        {-1, "", ""},                  // never: nothing made up
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.accountFromAsk);
        Library library = SigningIn();
        library.accountFromAsk = c.accountFromAsk;
        Start(library);
        Login("zoe", "pw", "portal.example");
        TWRequestResponseLogin *login = WaitLoginAnswer();
        ASSERT_NE(login, nullptr);
        // The sign-in succeeds in all three cases: a missing account leaves the two names empty
        // and does not hold up the answer.
        EXPECT_EQ(login->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
        EXPECT_EQ(login->m_strDisplayName, QString(c.displayName));
        EXPECT_EQ(login->m_strTenant, c.tenant);
        bridge_.reset();
        answers_.reset();
    }
}

TEST_F(Bridge, ASignInAnswersTheLoginRequestOnceWithTheUsersDetailsAndBanner) {
    Start(SigningIn());
    // Blanks around all three texts, to show further down that each is trimmed before it is sent,
    // the password included.
    TWRequestResponseLogin *sent = Login("  zoe  ", " s3cret-Pässword ", " portal.example ");
    TWRequestResponseLogin *login = WaitLoginAnswer();
    ASSERT_NE(login, nullptr);
    // The request itself comes back as the answer, filled in; no second object is made.
    EXPECT_EQ(login, sent);
    EXPECT_EQ(login->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    EXPECT_TRUE(login->m_bSecure);
    EXPECT_FALSE(login->m_bExternal);
    EXPECT_EQ(login->m_strTenant, "tenant-7");
    EXPECT_EQ(login->m_strDisplayName, QString("Zoë Quinn"));
    EXPECT_EQ(login->m_strEndpointId, "eid-0042");
    // The answer goes on to the windows, so the password in it has been replaced by a fixed text
    // whose length tells nothing about the real one.
    EXPECT_EQ(login->m_strPassword, "xxxxxx");
    ASSERT_NE(login->GetBanner(), nullptr);
    EXPECT_EQ(login->GetBanner()->welcomeBanner, QString("Willkommen, Zoë"));
    EXPECT_EQ(login->GetBanner()->loginBanner, "Authorised use only");
    // The record sent to the library: trimmed texts at their offsets.
    const auto logins = Sent(TALVO_CLIENT_IN_EVENT_LOGIN);
    ASSERT_EQ(logins.size(), 1u);
    // The portal takes the first 257 bytes and the user name the next 128, which puts the password
    // at 257 + 128 = 385. The checks below read at these offsets.
    ASSERT_EQ(logins[0].bytes.size(), 648u);
    EXPECT_STREQ(reinterpret_cast<const char *>(logins[0].bytes.data()), "portal.example");
    EXPECT_STREQ(reinterpret_cast<const char *>(logins[0].bytes.data() + 257), "zoe");
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char *>(logins[0].bytes.data() + 385)), "s3cret-Pässword");
    // Features as the portal gave them; absent ones take their defaults.
    const TWPortalFeatures features = bridge_->GetPortalFeatures();
    EXPECT_TRUE(features.updated);
    EXPECT_FALSE(features.privateChat);
    EXPECT_TRUE(features.publicChat);
    EXPECT_TRUE(features.sixteenTiles);
    EXPECT_TRUE(features.welcomeBanner);
    EXPECT_TRUE(features.loginBanner);
    EXPECT_FALSE(features.scheduledRoom);
    // 4 is the state after a sign-in that succeeded; the tests for failed sign-ins expect 2.
    EXPECT_EQ(bridge_->GetLoginState(), 4);
    // Remembered: user and portal in the settings, the password nowhere in them.
    EXPECT_EQ(Setting("LastUser").toString(), "zoe");
    EXPECT_EQ(Setting("LastPortal").toString(), "portal.example");
    EXPECT_FALSE(Setting("LastPassword").isValid());
    // A second answer would be a fault that shows up late, so the test waits a little before it
    // counts.
    QTest::qWait(50);
    EXPECT_EQ(answers_->Received().size(), 1u);
}

// A library (or portal) that never answers the features request: the sign-in
// still completes once the wait ends, as after a features error, and an
// answer coming after that changes nothing.
TEST_F(Bridge, ASignInCompletesWhenThePortalsFeaturesNeverCome) {
    // Set before Start, so the bridge meets the short wait from its first request on. SetUp
    // restores the normal value for the next test.
    TWBridgeTimingGet().portalFeaturesAnswerMs = 50;
    Library library = SigningIn();
    // The features request is still sent and accepted; there is just no answer to it.
    library.onFeatures.clear();
    Start(library);
    Login("zoe", "s3cret", "portal.example");
    TWRequestResponseLogin *login = WaitLoginAnswer();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    EXPECT_TRUE(login->m_bSecure);
    // The script could deliver a banner, but without the portal's features the bridge does not
    // know of one and the answer goes without.
    EXPECT_EQ(login->GetBanner(), nullptr);
    EXPECT_FALSE(login->m_bWelcomeBannerEnabled);
    EXPECT_EQ(bridge_->GetLoginState(), 4);
    EXPECT_FALSE(bridge_->GetPortalFeatures().updated);
    EXPECT_TRUE(LogHas("No answer to the portal features request: the sign-in goes on without them"));
    // Twice the shortened wait, so that a timer running out again, and answering again, would be
    // noticed.
    QTest::qWait(100);
    EXPECT_EQ(answers_->Received().size(), 1u);
}

// A guest signed in: the portal's answer sets chat, 16 tiles and scheduled
// rooms as listed (chat on when absent), never the participant details or the
// banners, ends the guest's request, and remembers nothing without a guest
// join's portal; an error puts every switch back to its default.
TEST_F(Bridge, TheGuestsPortalFeaturesAnswer) {
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint8_t>> entries;
        uint32_t error;
        bool privateChat, publicChat, sixteenTiles, scheduledRoom;
        const char *logged;
    };
    // In the third case 13 is listed as off and then as on, and the first entry wins: no 16 tiles.
    // Public chat is switched off by entry 10, and private chat is not listed and stays on. In the
    // last case entry 9 would turn private chat off, but because of the error it is not looked at.
    const Case cases[] = {
        {"listed", {{9, 0}, {10, 1}, {13, 1}, {1, 1}, {15, 1}, {7, 1}, {8, 1}}, 0, false, true, true, true,
         "Success calling portalfeatures"},
        {"none listed", {}, 0, true, true, false, false, "Success calling portalfeatures"},
        {"first entry counts", {{13, 0}, {13, 1}, {10, 0}}, 0, true, false, false, false,
         "Success calling portalfeatures"},
        {"error", {{9, 0}, {13, 1}}, 5, true, true, false, false, "Portal does not support version request"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        // Only a guest's SIGN_IN is raised, without SIGNED_IN or a portal status. For a guest that
        // is enough to have the features asked for.
        library.onLogin = {SignIn(true, false)};
        library.onFeatures = {Features(c.entries, c.error)};
        Start(library);
        Login("guest", "", "portal.example");
        ASSERT_TRUE(WaitLog(c.logged));
        TWPortalFeatures features;
        // The log line can appear while its handler is still at work. This call is run by the
        // bridge's own thread, so it comes after that handler has ended and sees the finished
        // state.
        OnBridge([&features](TWTalvoClientPlugIn *bridge) { features = bridge->GetPortalFeatures(); });
        EXPECT_EQ(features.privateChat, c.privateChat);
        EXPECT_EQ(features.publicChat, c.publicChat);
        EXPECT_EQ(features.sixteenTiles, c.sixteenTiles);
        EXPECT_EQ(features.scheduledRoom, c.scheduledRoom);
        // Stays false for a guest, while the same answer after a user's sign-in sets it.
        EXPECT_FALSE(features.updated);
        EXPECT_EQ(TWCustomizationManager::Is16TilesEnabled(), c.sixteenTiles);
        EXPECT_EQ(TWCustomizationManager::IsScheduledRoomEnabled(), c.scheduledRoom);
        EXPECT_FALSE(TWCustomizationManager::IsParticipantDetailMapEnabled());
        // The first case lists 7 and 8 as enabled, with which a user's sign-in gets both banners;
        // for the guest they stay off all the same.
        EXPECT_FALSE(TWCustomizationManager::IsLoginBannerEnabled());
        EXPECT_FALSE(TWCustomizationManager::IsWelcomeBannerEnabled());
        std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
        // A guest's features would be stored under a group with this name. This guest signed in by
        // a plain login, so there must be no such group.
        EXPECT_TRUE(TWApplication::GetSettingsPtr()->childGroups().filter("GuestFeatures").isEmpty());
        bridge_.reset();
        answers_.reset();
    }
}

// A guest joining a portal starts with the chat and moderator-page features
// remembered for that portal (off when nothing is), the others off.
TEST_F(Bridge, AGuestsPortalStartsWithItsRememberedFeatures) {
    // Three features are remembered for p1, one of them as off, and none for p2. Only the stored
    // values can explain the difference between the two cases below.
    WriteFeature("https://p1", "PrivateChatEnabledForPortal", true);
    WriteFeature("https://p1", "PublicChatEnabledForPortal", false);
    WriteFeature("https://p1", "PortalSupportsHtml5Moderator", true);
    struct Case {
        const char *portal;
        bool privateChat, publicChat, html5;
    } const cases[] = {
        {"https://p1", true, false, true},
        {"https://p2", false, false, false},
    };
    Start(SigningIn());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.portal);
        // Switches everything on before each case. These switches outlive a single case, so
        // without this step the checks for off could pass just because nothing had ever been on.
        OnBridge([](TWTalvoClientPlugIn *) {
            TWCustomizationManager::SetPortalFeaturesUpdated(true);
            TWCustomizationManager::Set16TilesEnabledForPortal(true);
            TWCustomizationManager::SetScheduledRoomEnabledForPortal(true);
            TWCustomizationManager::SetWelcomeBannerEnabledForPortal(true);
            TWCustomizationManager::SetLoginBannerEnabledForPortal(true);
        });
        TWPortalFeatures features;
        // Reset and reading are done in one call on the bridge's thread, so no other work of the
        // bridge can come between them.
        OnBridge([&features, &c](TWTalvoClientPlugIn *bridge) {
            bridge->ResetPortalFeatures(QString(c.portal));
            features = bridge->GetPortalFeatures();
        });
        EXPECT_EQ(features.privateChat, c.privateChat);
        EXPECT_EQ(features.publicChat, c.publicChat);
        EXPECT_EQ(features.html5ModeratorPage, c.html5);
        EXPECT_FALSE(TWCustomizationManager::IsPortalFeaturesUpdated());
        EXPECT_FALSE(TWCustomizationManager::Is16TilesEnabled());
        EXPECT_FALSE(TWCustomizationManager::IsScheduledRoomEnabled());
        EXPECT_FALSE(TWCustomizationManager::IsWelcomeBannerEnabled());
        EXPECT_FALSE(TWCustomizationManager::IsLoginBannerEnabled());
    }
}

TEST_F(Bridge, NoPasswordInAnyFormInAnyLogLine) {
    Start(SigningIn());
    // The accented letters take one byte each in Latin-1 and two in UTF-8, so the two hex forms
    // searched for below really differ.
    const QString password = "Pw-7f3a-Ünïcode";
    Login("zoe", password, "portal.example");
    ASSERT_NE(WaitLoginAnswer(), nullptr);
    // The password as text, as hex of both encodings and as Base64. The plain ASCII beginning
    // comes on top: it would still be found if the accented letters had been mangled or the text
    // had been cut short.
    const std::string forms[] = {password.toStdString(), password.toUtf8().toHex().toStdString(),
                                 password.toLatin1().toHex().toStdString(), password.toUtf8().toBase64().toStdString(),
                                 "Pw-7f3a"};
    for (const std::string &line : TalvoClientFakeLogLines()) {
        for (const std::string &form : forms) {
            EXPECT_EQ(line.find(form), std::string::npos) << line;
        }
    }
    // Shows that the sign-in did leave its line in this log. Without it the loop above would also
    // pass on a log that holds nothing about the login.
    EXPECT_TRUE(LogHas("... Login... : LoginRequest:(portal.example),(zoe))"));
}

TEST_F(Bridge, LoginFailuresAnswerWithTheirSubcodes) {
    struct Case {
        int32_t error;
        uint32_t subcode;
    };
    // Five errors have a subcode of their own; 500 stands for those that have none and come out as
    // 0.
    for (const Case c : {Case{401, 1}, Case{302, 3}, Case{407, 4}, Case{60, 6}, Case{406, 17}, Case{500, 0}}) {
        SCOPED_TRACE(c.error);
        Library library;
        TalvoClientOutEventLogIn_ record;
        memset(&record, 0, sizeof record);
        record.error = c.error;
        // The text is there in every case, but only error 60 may pass it on to the user. For the
        // others the detail must stay empty.
        TW_RECORD_PUT(record.address, QByteArray("certificate expired"));
        library.onLogin = {TalvoClientFakeOutEventMake(TALVO_CLIENT_OUT_EVENT_LOGIN, record)};
        Start(library);
        Login("zoe", "pw", "portal.example");
        TWRequestResponseLogin *login = WaitLoginAnswer();
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->GetResponse(), TW_RESPONSE_TYPE_FAILURE);
        EXPECT_EQ(login->GetErrorSubcode(), c.subcode);
        EXPECT_EQ(login->m_strErrorDetail, c.error == 60 ? "certificate expired" : "");
        EXPECT_FALSE(login->GetResponseTimeStamp().isNull());
        EXPECT_EQ(bridge_->GetLoginState(), 2);
        TearDown();
    }
}

TEST_F(Bridge, SignedOutEndsAPendingLoginOrTellsOfTheServersSignOut) {
    struct Case {
        uint32_t cause;
        uint32_t error;
        bool loginAnswered;
        uint32_t subcode;
    };
    // With a cause the library has ended the session: the waiting sign-in
    // fails with the reason instead of staying open for a late success.
    const uint32_t out = kTWLoginSignedOutSubcode;
    // With cause 0 the error decides: 6 leaves the sign-in waiting, 60 and 1 end it with the
    // subcodes 6 and 1. With cause 2 or 4 the error is 0 and the sign-in ends with the signed-out
    // subcode and a text that belongs to the cause.
    for (const Case c : {Case{0, 6, true, 0}, Case{0, 60, true, 6}, Case{0, 1, true, 1}, Case{2, 0, true, out},
                         Case{4, 0, true, out}}) {
        SCOPED_TRACE(testing::Message() << c.cause << "/" << c.error);
        Library library;
        TalvoClientOutEventSignedOut_ record = {};
        record.cause = c.cause;
        record.error = c.error;
        library.onLogin = {TalvoClientFakeOutEventMake(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT, record)};
        Start(library);
        Login("zoe", "pw", "portal.example");
        ASSERT_TRUE(WaitFor(*answers_, [this] { return answers_->SignedOut() == 1; }));
        // In the case that expects no answer, this gives a wrong one the time to arrive before the
        // count.
        QTest::qWait(20);
        ASSERT_EQ(answers_->Received().size(), c.loginAnswered ? 1u : 0u);
        if (c.loginAnswered) {
            EXPECT_EQ(answers_->Received()[0]->GetResponse(), TW_RESPONSE_TYPE_FAILURE);
            EXPECT_EQ(answers_->Received()[0]->GetErrorSubcode(), c.subcode);
            if (c.subcode == out) {
                const auto *login = static_cast<TWRequestResponseLogin *>(answers_->Received()[0]);
                EXPECT_EQ(login->m_strErrorDetail, TWLoginSignedOutReason(c.cause));
            }
        }
        EXPECT_EQ(answers_->ServerSignOut(), 0);  // never signed in
        TearDown();
    }
}

TEST_F(Bridge, TheServerSigningOutASignedInUserIsReported) {
    Start(SigningIn());
    Login("zoe", "pw", "portal.example");
    ASSERT_NE(WaitLoginAnswer(), nullptr);
    // The same record as in the test before, with cause 2. The difference is that the sign-in has
    // completed, so the bridge now also tells of the server's sign-out.
    TalvoClientOutEventSignedOut_ record = {};
    record.cause = 2;
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT, &record, sizeof record));
    ASSERT_TRUE(WaitFor(*answers_, [this] { return answers_->SignedOut() == 1; }));
    EXPECT_EQ(answers_->ServerSignOut(), 1);
}

TEST_F(Bridge, ALoginTheLibraryRefusesIsAnsweredAtOnce) {
    Start(Library());
    TalvoClientStop();  // events are refused while the library is not running
    // The library refuses the event and so will not raise an answer to it. The bridge has to
    // notice the refusal and fail the request itself, with subcode 2; otherwise the login window
    // would wait in vain.
    Login("zoe", "pw", "portal.example");
    TWRequestResponseLogin *login = WaitLoginAnswer();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->GetResponse(), TW_RESPONSE_TYPE_FAILURE);
    EXPECT_EQ(login->GetErrorSubcode(), 2u);
    EXPECT_EQ(bridge_->GetLoginState(), 2);
}

TEST_F(Bridge, LogoutForgetsTheRememberedUser) {
    Start(SigningIn());
    Login("zoe", "pw", "portal.example");
    ASSERT_NE(WaitLoginAnswer(), nullptr);
    // Asserted before the logout, so that the empty values below are known to come from the logout
    // and not from a user who was never stored.
    ASSERT_EQ(Setting("LastUser").toString(), "zoe");
    Send(new TWRequestResponse(TW_REQUEST_TYPE_LOGOUT));
    ASSERT_TRUE(WaitFor(*answers_, [this] { return answers_->SignedOut() == 1; }));
    EXPECT_EQ(Setting("LastUser").toString(), "");
    EXPECT_EQ(Setting("LastPortal").toString(), "");
    EXPECT_FALSE(Setting("IsValidToken").toBool());
    EXPECT_EQ(Sent(TALVO_CLIENT_IN_EVENT_SIGNOFF).size(), 1u);
    EXPECT_EQ(answers_->Received().size(), 1u);  // the logout request itself is not answered
}

TEST_F(Bridge, AutomaticSignInStatuses) {
    struct Case {
        const char *name;
        bool pendingLogin;
        TalvoClientFakeOutEvent status;
        bool refusedWith15;       // the login window is asked for credentials
        bool featuresAsked;       // the sign-in goes on to the portal features
        bool validToken;
    };
    // What decides is the token byte together with a waiting login. {1,1} goes on by itself and
    // marks the token as valid. {1,0} goes on when a login is waiting and otherwise asks for
    // credentials. {0,0} and the notice about missing credentials ask for them as well.
    const Case cases[] = {
        {"{0,0} incomplete", false, Status(false, 0), true, false, false},
        {"202002 no credentials", false, {TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, {}}, true, false, false},
        {"{1,1} token", false, Status(true, 1), false, true, true},
        {"{1,0} without token, no login", false, Status(true, 0), true, false, false},
        {"{1,0} without token, login pending", true, Status(true, 0), false, true, false},
        {"{1,2} without token", true, Status(true, 2), false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Library library = SigningIn();
        // The script stops after SIGN_IN and sends no status, because the status is what each case
        // raises itself.
        library.onLogin = {SignIn(false, false)};
        library.onBanner = {Banner(1001)};
        Start(library);
        if (c.pendingLogin) {
            Login("zoe", "pw", "portal.example");
            // The status must find the sign-in in progress. Raised before SIGN_IN was handled, it
            // would test a different state.
            ASSERT_TRUE(WaitLog("TALVO_CLIENT_OUT_EVENT_SIGN_IN event intercepted."));
        }
        ASSERT_TRUE(TalvoClientFakeRaise(c.status.code, c.status.bytes.data(), static_cast<uint32_t>(c.status.bytes.size())));
        ASSERT_TRUE(WaitFor(*answers_, [this] { return !answers_->Received().empty(); }));
        // In the cases without a pending login no request was sent, so the bridge has made this
        // login response itself.
        auto *login = static_cast<TWRequestResponseLogin *>(answers_->Received()[0]);
        if (c.refusedWith15) {
            EXPECT_EQ(login->GetResponse(), TW_RESPONSE_TYPE_FAILURE);
            EXPECT_EQ(login->GetErrorSubcode(), 15u);
        } else {
            EXPECT_EQ(login->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
            EXPECT_EQ(login->GetBanner(), nullptr);  // result 1001: no banner
        }
        // The features request is the first thing sent on the road to completion, so an empty list
        // means that the bridge stopped at the status.
        EXPECT_EQ(Sent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP).empty(), !c.featuresAsked);
        EXPECT_EQ(Setting("IsValidToken").toBool(), c.validToken);
        TearDown();
        // TearDown leaves the settings alone. Without this, a valid token or a remembered user
        // from one case would be there at the start of the next.
        SetUp();
    }
}

TEST_F(Bridge, AnExternalLoginIsReportedAndThenUsesSavedCredentialsOnce) {
    Start(SigningIn());
    TalvoClientPrivateOutEventLoginStarted_ started;
    memset(&started, 0, sizeof started);
    // 0 is a login begun outside this program's login window; further down, 1 is the automatic
    // kind.
    started.kind = 0;
    TW_RECORD_PUT(started.portalAddress, QByteArray("ext.example"));
    TW_RECORD_PUT(started.userName, QString("zoë"));
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED, &started, sizeof started));
    ASSERT_TRUE(WaitFor(*answers_, [this] { return !answers_->Received().empty(); }));
    auto *login = static_cast<TWRequestResponseLogin *>(answers_->Received()[0]);
    EXPECT_EQ(login->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    EXPECT_TRUE(login->m_bExternal);
    EXPECT_EQ(login->m_uOrigin, 1u);
    EXPECT_EQ(login->m_strUsername, QString("zoë"));
    EXPECT_EQ(login->m_strPortal, "ext.example");
    // No SIGN_IN is raised in this test, so the value does not come from the secure flag of such
    // an event.
    EXPECT_TRUE(login->m_bSecure);
    EXPECT_TRUE(bridge_->GetFullLoginFlag());
    // An automatic sign-in that is not a guest's: nothing.
    started.kind = 1;
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED, &started, sizeof started));
    EXPECT_TRUE(WaitLog("currently nothing to do in this situation"));
    // The count is still 1: the second event has left its line in the log and sent nothing to the
    // windows.
    EXPECT_EQ(answers_->Received().size(), 1u);
}

TEST_F(Bridge, WithoutASecretServiceNoPasswordIsKeptAndTheLoginWindowIsAsked) {
    // With a Secret Service the bridge would move the password there and sign in, which is the
    // case of WithASecretServiceAnOldPasswordMovesThereOnceAndSignsIn.
    if (TWSavedCredentialsHaveSecretService()) {
        GTEST_SKIP() << "a Secret Service answers on this bus";
    }
    {
        // An earlier version left the password in the settings file.
        std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
        QSettings &settings = *TWApplication::GetSettingsPtr();
        settings.setValue("LastUser", "zoe");
        settings.setValue("LastPortal", "portal.example");
        // Stored as the hex of its bytes, which is the form the bridge has to recognise and
        // remove.
        settings.setValue("LastPassword", QByteArray("old-secret").toHex());
        settings.sync();
    }
    Library library = SigningIn();
    Start(library);
    // As the library reports it at start, once the answers are listened to.
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, nullptr, 0));
    ASSERT_TRUE(WaitFor(*answers_, [this] { return !answers_->Received().empty(); }));
    auto *login = static_cast<TWRequestResponseLogin *>(answers_->Received()[0]);
    // 15 asks the login window for credentials. User and portal come along so that it can fill
    // them in, while the password stays empty.
    EXPECT_EQ(login->GetErrorSubcode(), 15u);
    EXPECT_EQ(login->m_strUsername, "zoe");
    EXPECT_EQ(login->m_strPortal, "portal.example");
    EXPECT_TRUE(login->m_strPassword.isEmpty());
    // With no password to use, the bridge must not try a sign-in of its own first.
    EXPECT_TRUE(Sent(TALVO_CLIENT_IN_EVENT_LOGIN).empty());
    EXPECT_FALSE(Setting("LastPassword").isValid());  // moved nowhere, and gone
    EXPECT_EQ(Setting("LastUser").toString(), "zoe");
}


TEST_F(Bridge, ASmartCardLoginHandsTheCertificateOverAndSendsNoCredentials) {
    struct Case {
        bool card;
        bool chosen;
        bool certificateSent;
    };
    // The certificate is handed over only when there is a card and the user has chosen it. Either
    // flag alone means an ordinary sign-in with name and password.
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.card << c.chosen);
        auto certificate = std::make_shared<std::vector<uint8_t>>();
        // The plain library does not answer the login, so this test waits for the sent event and
        // not for a response.
        TalvoClientFakeScript script = ScriptFor(Library());
        // Takes the place of the account handler from ScriptFor and keeps the bytes of the
        // certificate request; other private requests are accepted and ignored.
        script.requests[TALVO_CLIENT_REQUEST_PRIVATE] = [certificate](void *data, uint32_t length) {
            auto *tunnel = static_cast<TalvoClientRequestPrivate_ *>(data);
            EXPECT_EQ(length, sizeof(TalvoClientRequestPrivate_));
            if (tunnel->requestType == TALVO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE) {
                *certificate = Bytes(tunnel->data, tunnel->dataSize);
            }
            return 0u;
        };
        TalvoClientFakeReset();
        TalvoClientFakeSetScript(script);
        bridge_ = std::make_unique<TWTalvoClientPlugIn>();
        answers_ = std::make_unique<Answers>(bridge_.get());
        auto *login = new TWRequestResponseLogin("zoe", "pin-1234", "portal.example");
        login->m_bSmartCard = c.card;
        login->m_bSmartCardChosen = c.chosen;
        // 600 letters of two bytes each make 1200 bytes, far more than the field of 512 holds.
        // With the closing zero 511 bytes are left, and since half a letter may not be kept the
        // text ends after 255 letters, at 510 bytes.
        login->m_strCertificateId = QString(600, QChar(0x00E9));  // cut to 511 bytes on a whole character
        login->m_iCertificateIndex = -3;
        Send(login);
        ASSERT_TRUE(WaitSent(TALVO_CLIENT_IN_EVENT_LOGIN));
        const auto logins = Sent(TALVO_CLIENT_IN_EVENT_LOGIN);
        ASSERT_EQ(logins.size(), 1u);
        const char *user = reinterpret_cast<const char *>(logins[0].bytes.data() + 257);
        const char *password = reinterpret_cast<const char *>(logins[0].bytes.data() + 385);
        // 512 bytes of text and a 4-byte index make 516. The LOGIN event has been seen by now, so
        // the certificate must have been handed over before it; the library needs it by the time
        // it signs in.
        EXPECT_EQ(certificate->size(), c.certificateSent ? 516u : 0u);
        if (c.certificateSent) {
            EXPECT_EQ(strnlen(reinterpret_cast<const char *>(certificate->data()), 512), 510u);
            int32_t index = 0;
            memcpy(&index, certificate->data() + 512, 4);
            EXPECT_EQ(index, -3);
            // With the certificate in use, the PIN typed into the password field must not travel
            // in the login record, and neither may the user name.
            EXPECT_STREQ(user, "");
            EXPECT_STREQ(password, "");
        } else {
            EXPECT_STREQ(user, "zoe");
            EXPECT_STREQ(password, "pin-1234");
        }
        TearDown();
    }
}

TEST_F(Bridge, AWaiverOfTheServersIdentityIsStoredInTheConfiguration) {
    auto stored = std::make_shared<std::string>();
    TalvoClientFakeScript script = ScriptFor(Library());
    script.requests[TALVO_CLIENT_REQUEST_SET_CONFIGURATION] = [stored](void *data, uint32_t length) {
        EXPECT_EQ(length, sizeof(TalvoClientRequestConfiguration_));
        // The field is read with strnlen, so a text that fills it to the last byte would not be
        // read beyond its end.
        const auto *record = static_cast<const TalvoClientRequestConfiguration_ *>(data);
        *stored = std::string(record->verifyCertPortalAccounts,
                              strnlen(record->verifyCertPortalAccounts, sizeof record->verifyCertPortalAccounts));
        return 0u;
    };
    TalvoClientFakeReset();
    TalvoClientFakeSetScript(script);
    bridge_ = std::make_unique<TWTalvoClientPlugIn>();
    answers_ = std::make_unique<Answers>(bridge_.get());
    // Blanks around user and portal, and none in the expected entry: both are trimmed before the
    // entry is put together.
    auto *login = new TWRequestResponseLogin(" zoe ", "pw", " https://portal.example ");
    login->m_bIgnoreServerIdentity = true;
    Send(login);
    // The line belongs to the login itself. The configuration is checked right after it, so the
    // waiver must be stored before the login goes out, or it would come too late for that sign-in.
    ASSERT_TRUE(WaitLog("LoginRequest:("));
    // The portal's address, then /services/, a semicolon and the user, so the waiver holds for
    // this one account on this one portal.
    EXPECT_EQ(*stored, "https://portal.example/services/;zoe");
}

TEST_F(Bridge, TheCallWindowIsHandedOverOnceWithItsSize) {
    auto sent = std::make_shared<std::vector<std::pair<uint32_t, std::vector<uint8_t>>>>();
    TalvoClientFakeScript script = ScriptFor(Library());
    // Keeps type and bytes of each private request in order, since the order is part of what is
    // checked.
    script.requests[TALVO_CLIENT_REQUEST_PRIVATE] = [sent](void *data, uint32_t) {
        auto *tunnel = static_cast<TalvoClientRequestPrivate_ *>(data);
        sent->push_back({tunnel->requestType, Bytes(tunnel->data, tunnel->dataSize)});
        return 0u;
    };
    TalvoClientFakeReset();
    TalvoClientFakeSetScript(script);
    // No Answers here: the calls below are made directly on the test's thread and are judged by
    // their return value and by what reaches the library.
    bridge_ = std::make_unique<TWTalvoClientPlugIn>();
    QWidget window;
    EXPECT_FALSE(bridge_->RegisterCallWindow(nullptr, QRect()));
    // QRect counts both corners as inside: from 10 to 809 is a width of 800 and from 20 to 419 a
    // height of 400. The library is told 0, 0, 800, 400, so the size is passed on and the position
    // is not.
    ASSERT_TRUE(bridge_->RegisterCallWindow(&window, QRect(QPoint(10, 20), QPoint(809, 419))));
    // The count of three holds only when no test before this one has registered a call window in
    // the same process; later registrations leave out the auto-clean request. The null window
    // above must not have used it up either.
    ASSERT_EQ(sent->size(), 3u);  // the auto-clean request only once per process
    EXPECT_EQ((*sent)[0].first, static_cast<uint32_t>(TALVO_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN));
    EXPECT_EQ((*sent)[0].second, std::vector<uint8_t>{1});
    EXPECT_EQ((*sent)[1].first, static_cast<uint32_t>(TALVO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW));
    ASSERT_EQ((*sent)[1].second.size(), 4u);
    // The window goes over as a 4-byte number, so the wider WId of Qt is cut to 32 bits for the
    // comparison.
    uint32_t view = 0;
    memcpy(&view, (*sent)[1].second.data(), 4);
    EXPECT_EQ(view, static_cast<uint32_t>(window.winId()));
    EXPECT_EQ((*sent)[2].first, static_cast<uint32_t>(TALVO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT));
    int32_t rect[4] = {};
    ASSERT_EQ((*sent)[2].second.size(), sizeof rect);
    memcpy(rect, (*sent)[2].second.data(), sizeof rect);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{0, 0, 800, 400}));
    // This switch belongs to the whole application. Between setting and clearing it there is only
    // an EXPECT, which does not leave the test, so it is cleared in any case.
    TWApplication::audioOnly = true;
    EXPECT_FALSE(bridge_->RegisterCallWindow(&window, QRect(0, 0, 10, 10)));
    TWApplication::audioOnly = false;
    // Still three: the refused call sent nothing to the library.
    EXPECT_EQ(sent->size(), 3u);
}

TEST_F(Bridge, DeferredActionsRunInArrivalOrderAfterTheirDelays) {
    // Shortens the pause before the features are asked for again, so that the retry falls within
    // the test.
    TWBridgeTimingGet().retryPortalFeaturesMs = 50;
    Library library = SigningIn();
    library.onFeatures = {Features({}, 28)};  // the portal is busy: asked again later
    Start(library);
    uint32_t subscribing = 1;
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING, &subscribing, sizeof subscribing));
    ASSERT_TRUE(WaitFor(*answers_, [this] { return !answers_->Actions().empty(); }));
    Login("zoe", "pw", "portal.example");
    // Three actions are needed, because the third is the retry whose delay this test is about.
    ASSERT_TRUE(WaitFor(*answers_, [this] { return answers_->Actions().size() >= 3; }));
    // Subscribing, then the portal features after the sign-in, then the retry after its delay.
    EXPECT_EQ(answers_->Actions()[0], static_cast<uint32_t>(TWPendingRequestsDefs::Subscribing));
    EXPECT_EQ(answers_->Actions()[1], static_cast<uint32_t>(TWPendingRequestsDefs::GetPortalFeatures));
    EXPECT_EQ(answers_->Actions()[2], static_cast<uint32_t>(TWPendingRequestsDefs::RetryPortalFeatures));
    // The connectivity notice, then the sign-in, answered without waiting for the retry.
    ASSERT_GE(answers_->Received().size(), 2u);
    EXPECT_EQ(answers_->Received()[0]->GetRequestType(), TW_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE);
    EXPECT_EQ(answers_->Received()[1]->GetRequestType(), TW_REQUEST_TYPE_LOGIN);
    EXPECT_EQ(answers_->Received()[1]->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    // Lets the fake finish what it is doing before its records are counted.
    TalvoClientFakeWaitIdle();
    size_t featureRequests = 0;
    for (const auto &record : Sent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP)) {
        // The features request is 8 bytes long and has its type in the first byte. The comparison
        // counts as 1 when both hold and as 0 otherwise.
        featureRequests += record.bytes.size() == 8 && record.bytes[0] == TW_KCSOAP_GET_PORTAL_FEATURES;
    }
    // At least two, not exactly two: each retry is told again that the portal is busy, so with the
    // short delay there may be more by now.
    EXPECT_GE(featureRequests, 2u);
}

// A Secret Service of the test's own: gnome-keyring on the program's private
// session bus, with a fresh login keyring unlocked by a throw-away password.
class Keyring {
  public:
    // Leaves why_ empty when the service is up and otherwise writes the reason there. It cannot
    // skip the test from here, so the test asks Why() and skips.
    Keyring() {
        const std::string program = KelTestFindProgram("gnome-keyring-daemon");
        // A session of its own: when its bus goes away at the program's end
        // the daemon signals its whole process group.
        const std::string setsid = KelTestFindProgram("setsid");
        if (program.empty() || setsid.empty()) {
            why_ = "gnome-keyring-daemon or setsid is not installed";
            return;
        }
        keltest::PeerOptions options;
        options.pipeStdin = true;
        options.quietStderr = true;
        // With --unlock the daemon reads the keyring's password from its standard input, hence the
        // pipe.
        if (!peer_.Start(setsid, {program, "--foreground", "--unlock", "--components=secrets"}, options)) {
            why_ = "gnome-keyring-daemon did not start";
            return;
        }
        peer_.Write("keyring-unlock");
        // The daemon reads up to the end of its input. Left open, the pipe would keep it waiting
        // and the service would not appear.
        peer_.CloseStdin();
        QElapsedTimer timer;
        timer.start();
        // The service shows up on the bus some time after the process has started, so its start
        // alone proves nothing yet.
        while (!TWSavedCredentialsHaveSecretService()) {
            if (timer.elapsed() > kWaitMs) {
                why_ = "gnome-keyring-daemon offers no Secret Service on the private bus";
                return;
            }
            QTest::qWait(50);
        }
    }
    // The shared bus connection is dealt with first, since this is the last place that runs before
    // the bus may go away.
    ~Keyring() {
        KeepRunningWhenTheBusCloses();
        peer_.Terminate();
    }
    const std::string &Why() const { return why_; }

  private:
    // The Secret Service client (libsecret, loaded by QtKeychain) holds GLib's
    // shared session-bus connection, which raises SIGTERM in this process when
    // the bus closes; the program's private bus closes as the program ends.
    static void KeepRunningWhenTheBusCloses() {
        using BusGet = void *(*)(int, void *, void **);
        using SetExitOnClose = void (*)(void *, int);
        using Unref = void (*)(void *);
        // RTLD_NOLOAD gives a handle only when the library is already in the process, so nothing
        // new is loaded. The handle still counts as a reference, which is why the paths below
        // close it. Finding the functions by name keeps the test from having to link against GLib.
        void *gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (gio == nullptr) {
            return;  // GLib's D-Bus was never loaded
        }
        auto busGet = reinterpret_cast<BusGet>(dlsym(gio, "g_bus_get_sync"));
        auto setExit = reinterpret_cast<SetExitOnClose>(dlsym(gio, "g_dbus_connection_set_exit_on_close"));
        auto unref = reinterpret_cast<Unref>(dlsym(gio, "g_object_unref"));
        if (busGet == nullptr || setExit == nullptr || unref == nullptr) {
            dlclose(gio);
            return;
        }
        // Returns the connection that the whole process shares, with a reference for the caller.
        // Setting the flag on it therefore reaches the connection that libsecret uses, and the
        // unref gives back this reference only.
        void *connection = busGet(2 /* G_BUS_TYPE_SESSION */, nullptr, nullptr);
        if (connection != nullptr) {
            setExit(connection, 0);
            unref(connection);
        }
        dlclose(gio);
    }

    keltest::Peer peer_;
    // Empty means that the service is running.
    std::string why_;
};

TEST_F(Bridge, WithASecretServiceAnOldPasswordMovesThereOnceAndSignsIn) {
    // Started before the bridge, which must find the service when it deals with the old password.
    Keyring keyring;
    if (!keyring.Why().empty()) {
        GTEST_SKIP() << keyring.Why();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
        QSettings &settings = *TWApplication::GetSettingsPtr();
        settings.setValue("LastUser", "zoe");
        settings.setValue("LastPortal", "portal.example");
        settings.setValue("LastPassword", QByteArray("old-secret").toHex());
        settings.sync();
    }
    Library library = SigningIn();
    Start(library);
    // As the library reports it at start, once the answers are listened to.
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, nullptr, 0));
    TWRequestResponseLogin *login = WaitLoginAnswer();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    const auto logins = Sent(TALVO_CLIENT_IN_EVENT_LOGIN);
    ASSERT_EQ(logins.size(), 1u);
    // The stored hex has been turned back into the password, which stands at its place in the
    // login record.
    EXPECT_STREQ(reinterpret_cast<const char *>(logins[0].bytes.data() + 385), "old-secret");
    // Removed from the settings file and readable from the Secret Service: the password has been
    // moved, not copied.
    EXPECT_FALSE(Setting("LastPassword").isValid());
    EXPECT_EQ(TWSavedCredentialsRead().password, "old-secret");
    // A logout forgets it in the Secret Service as well.
    Send(new TWRequestResponse(TW_REQUEST_TYPE_LOGOUT));
    ASSERT_TRUE(WaitFor(*answers_, [this] { return answers_->SignedOut() == 1; }));
    UpdateLastUserInfo(false, "zoe", QString(), "portal.example", false);
    EXPECT_EQ(TWSavedCredentialsRead().password, "");
}

// A script in which the test answers the portal requests itself, by request type. It replaces the
// portal handler from ScriptFor, so the features and banner lists of a Library have no part in it;
// sign-off and the other requests work as before.
TalvoClientFakeScript PortalScript(std::function<std::vector<TalvoClientFakeOutEvent>(uint32_t type)> answer) {
    TalvoClientFakeScript script = ScriptFor(Library());
    script.events[TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP] = [answer](const std::vector<uint8_t> &bytes) {
        TWKCSoapRequest_ request = {};
        memcpy(&request, bytes.data(), std::min(bytes.size(), sizeof request));
        return answer(request.type);
    };
    return script;
}

TEST_F(Bridge, ThePortalsLoginTypeIsAnsweredToTheLoginWindow) {
    struct Case {
        uint32_t error;
        uint32_t loginType;
        int32_t portalType;
    };
    // The types 3 and 2 are passed on. 7 is not one the bridge knows and becomes 1, and with error
    // 28 the result is 1 as well, although the record says 3.
    for (const Case c : {Case{0, 3, 3}, Case{0, 2, 2}, Case{0, 7, 1}, Case{28, 3, 1}}) {
        SCOPED_TRACE(testing::Message() << c.error << "/" << c.loginType);
        TalvoClientFakeReset();
        TalvoClientFakeSetScript(PortalScript([c](uint32_t type) {
            TWKCSoapLoginType_ record;
            memset(&record, 0, sizeof record);
            // The answer carries the type of the request, by which the bridge tells what it is an
            // answer to.
            record.header.type = type;
            record.header.error = c.error;
            TW_RECORD_PUT(record.loginUrl, QByteArray("https://idp.example/saml"));
            record.loginType = c.loginType;
            return std::vector<TalvoClientFakeOutEvent>{
                TalvoClientFakeOutEventMake(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, record)};
        }));
        // Done by hand and not through Start, which would put in a script made from a Library.
        bridge_ = std::make_unique<TWTalvoClientPlugIn>();
        answers_ = std::make_unique<Answers>(bridge_.get());
        auto *request = new TWRequestResponsePortalType();
        request->portalAddress = "https://portal.example";
        Send(request);
        ASSERT_TRUE(WaitFor(*answers_, [this] { return !answers_->Received().empty(); }));
        ASSERT_EQ(answers_->Received()[0]->GetRequestType(), TW_REQUEST_TYPE_PORTAL_LOGIN_TYPE);
        auto *answer = static_cast<TWRequestResponsePortalType *>(answers_->Received()[0]);
        EXPECT_EQ(answer->portalType, c.portalType);
        EXPECT_EQ(answer->loginUrl, "https://idp.example/saml");
        const auto sent = Sent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP);
        ASSERT_EQ(sent.size(), 1u);
        // Type and request number take the first 8 bytes and the address follows at offset 8,
        // which leaves 260 of the 268 bytes for it.
        ASSERT_EQ(sent[0].bytes.size(), 268u);
        EXPECT_EQ(sent[0].bytes[0], TW_KCSOAP_GET_LOGIN_TYPE);
        EXPECT_STREQ(reinterpret_cast<const char *>(sent[0].bytes.data() + 8), "https://portal.example");
        TearDown();
    }
}

TEST_F(Bridge, TheForgotPasswordLinkIsALinkOnlyForAnHttpPortal) {
    struct Case {
        const char *portal;
        bool refused;         // the library does not take the portal request
        int htmlChangePassword;  // -1 absent, else the feature's enabled byte
        const char *link;
    };
    // The newer page is linked when the feature is absent or on. When it is off, or the request
    // cannot be sent, the link goes to flex.html. An address that does not begin as a web address
    // gives the bare text, so quotes, angle brackets or a script address from the portal field do
    // not end up in the markup.
    const Case cases[] = {
        {"https://p", false, -1, "<a href=\"https://p/forgotpassword.html\">Forgot your password?</a>"},
        {"https://p", false, 1, "<a href=\"https://p/forgotpassword.html\">Forgot your password?</a>"},
        {"https://p", false, 0, "<a href=\"https://p/flex.html\">Forgot your password?</a>"},
        {"https://p", true, -1, "<a href=\"https://p/flex.html\">Forgot your password?</a>"},
        {"p\"><b>", false, -1, "Forgot your password?"},
        {"javascript:x", false, -1, "Forgot your password?"},
        {"javascript:x", true, -1, "Forgot your password?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.portal << " " << c.refused << " " << c.htmlChangePassword);
        TalvoClientFakeReset();
        TalvoClientFakeSetScript(PortalScript([c](uint32_t type) {
            std::vector<std::pair<uint32_t, uint8_t>> entries = {{9, 1}};
            // With -1 the entry is left out altogether, which the bridge treats like on and not
            // like off.
            if (c.htmlChangePassword >= 0) {
                entries.push_back({14, static_cast<uint8_t>(c.htmlChangePassword)});
            }
            TalvoClientFakeOutEvent answer = Features(entries);
            // Features stamps its record as a portal features answer. This request has another
            // type, so the header is changed to match it; otherwise the bridge would take the
            // answer for something else.
            reinterpret_cast<TWKCSoapResultHeader_ *>(answer.bytes.data())->type = type;
            return std::vector<TalvoClientFakeOutEvent>{answer};
        }));
        bridge_ = std::make_unique<TWTalvoClientPlugIn>();
        answers_ = std::make_unique<Answers>(bridge_.get());
        if (c.refused) {
            // Stopped only after the bridge has started it. From here on the library refuses
            // events, so the bridge must answer without the portal.
            TalvoClientStop();
        }
        auto *request = new TWRequestResponseGetChangePasswordHtmlUrl();
        request->command = 1;
        request->portalAddress = c.portal;
        Send(request);
        ASSERT_TRUE(WaitFor(*answers_, [this] { return !answers_->Received().empty(); }));
        ASSERT_EQ(answers_->Received()[0]->GetRequestType(), TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL);
        auto *answer = static_cast<TWRequestResponseGetChangePasswordHtmlUrl *>(answers_->Received()[0]);
        EXPECT_EQ(answer->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
        EXPECT_EQ(answer->link, c.link);
        TearDown();
    }
}

// The moderator's change-password page is asked of the portal (its answer
// comes as a new response); a page the bridge does not know is asked of
// nobody. Neither request is answered now.
TEST_F(Bridge, TheModeratorsPageIsAskedOfThePortalAndAnUnknownPageOfNobody) {
    struct Case {
        int32_t command;
        bool asked;
    };
    // 0 is the moderator's page and goes to the portal. 2 is a page the bridge does not know, and
    // no request may leave for it.
    for (const Case c : {Case{0, true}, Case{2, false}}) {
        SCOPED_TRACE(c.command);
        Start(Library());
        auto *request = new TWRequestResponseGetChangePasswordHtmlUrl();
        request->command = c.command;
        request->portalAddress = "https://p";
        Send(request);
        // A logout behind it: once signed out, the page request was handled.
        Send(new TWRequestResponse(TW_REQUEST_TYPE_LOGOUT));
        ASSERT_TRUE(WaitFor(*answers_, [this] { return answers_->SignedOut() == 1; }));
        // Read after the sign-out, so for the unknown page an empty list means that nothing was
        // sent, and not that it has yet to happen.
        const auto sent = Sent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP);
        ASSERT_EQ(sent.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            ASSERT_EQ(sent[0].bytes.size(), sizeof(TWKCSoapRequest_));
            TWKCSoapRequest_ record;
            memcpy(&record, sent[0].bytes.data(), sizeof record);
            EXPECT_EQ(record.type, static_cast<uint32_t>(TW_KCSOAP_GET_CHANGE_PASSWORD_HTML_URL_WITH_TOKEN));
            // The request must carry a number of its own; zero would look the same as a field that
            // was never filled in.
            EXPECT_NE(record.requestId, 0u);
        }
        // The logout is not answered either, so any entry here would be an answer to the page
        // request.
        EXPECT_TRUE(answers_->Received().empty());
        TearDown();
    }
}

}  // namespace

#include "TWTalvoClientPlugInTests.moc"
