// The controller: what it builds and connects, its start-up requests, the
// routing of every request type and the dispatch of every answer type (tables),
// the action states with the transitional timer, sleep and wake, one-time
// settings, and its shutdown against a bridge held in a blocking call (the
// fake bridge and the real one on the fake client library).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestQt.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/CallWindow/TWCallWindow.h"
#include "source/Configuration/TWConfigurationWindow.h"
#include "source/Windows/TWKioskDeviceWarningWindow.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerPrivate.h"
#include "source/Controller/TWControllerSettings.h"
#include "source/Controller/TWControllerSettingsPrivate.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Windows/TWMessageBox.h"
#include "source/Requests/TWRequestResponseAcceptOrDeclineCall.h"
#include "source/Requests/TWRequestResponseBackendConnectivityStatusChange.h"
#include "source/Requests/TWRequestResponseCallJoinInvite.h"
#include "source/Requests/TWRequestResponseContactSearch.h"
#include "source/Requests/TWRequestResponseDeviceChanged.h"
#include "source/Requests/TWRequestResponseFrameworkResize.h"
#include "source/Requests/TWRequestResponseIncomingCall.h"
#include "source/Requests/TWRequestResponseGetChangePasswordHtmlUrl.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Requests/TWRequestResponseGroupChatMessage.h"
#include "source/Requests/TWRequestResponseInviteContent.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponseLeaveConference.h"
#include "source/Requests/TWRequestResponseResizeVideo.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponsePortalInfo.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"
#include "source/Requests/TWRequestResponseQuit.h"
#include "source/Requests/TWRequestResponseRoomLock.h"
#include "source/Requests/TWRequestResponseUpdateConferenceInfo.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWFakeLog.h"
#include "source/Tests/Support/TWRecordingOpener.h"

// Qt is not built with ThreadSanitizer: what it allocates and signals while
// handing an event to another thread is its own to get right.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
// A signal's arguments are put in place by the moc glue on the emitting
// thread after anything user code can release, and unpacked by the slot glue
// after Qt's own semaphore (a blocking queued connection) handed them over:
// only that unpacking is excused.
extern "C" const char *__tsan_default_suppressions() { return "race:QtPrivate::FunctorCall\n"; }

namespace {

// Upper limit in milliseconds for the waits below. The waits return as soon as their condition
// holds, so the large value costs time only when a test is about to fail.
constexpr int kWaitMs = 20000;

// Every window signal of the controller, recorded by name; the recorder owns
// what the windows would own.
class WindowRecorder {
  public:
    // Each name given here is what the tables compare with, so a renamed string must be changed in
    // the expected window lists too.
    explicit WindowRecorder(TWController &controller) {
        Add(controller, &TWController::SendCallWindowResponse, "call");
        Add(controller, &TWController::SendfavoritesWindowResponse, "favorites");
        Add(controller, &TWController::SendConfigurationWindowResponse, "configuration");
        Add(controller, &TWController::SendStatisticsWindowResponse, "statistics");
        Add(controller, &TWController::SendWebProxyMessage, "webproxy");
        Add(controller, &TWController::SendRoomDetailsWindowResponse, "roomdetails");
        Add(controller, &TWController::SigSendResponseToLoginWindow, "login");
    }
    // Kept in the order of the emits, so a table row can check which window was told first. Tests
    // clear it between rows.
    std::vector<std::string> names;
    // Takes over each object a recorded signal carries and frees it with the recorder; clearing
    // names leaves it alone. An object sent through two recorded signals would get two owners
    // here, so a test with such an answer must replace these connections first, as the room lock
    // part below does.
    std::vector<std::unique_ptr<TWRequestResponse>> owned;

  private:
    // Takes the signal as a member pointer, so one body serves all seven. The disconnect with null
    // receiver and slot removes the connections already made to that signal; without it a real
    // window would get the object as well and the recorder would not be its only owner.
    void Add(TWController &controller, void (TWController::*signal)(TWRequestResponse *), const char *name) {
        // The recorder stands in for every window, the call window included.
        QObject::disconnect(&controller, signal, nullptr, nullptr);
        // No receiver object is given, so the lambda runs directly inside the emit, and names is
        // filled by the time the controller's call returns. The connection lasts until the
        // controller dies, so the recorder has to be in place whenever one of these signals is
        // emitted.
        QObject::connect(&controller, signal, [this, name](TWRequestResponse *object) {
            names.emplace_back(name);
            owned.emplace_back(object);
        });
    }
};

// Closes every modal box as it opens and keeps its text.
class ModalCloser : public QObject {
  public:
    // A modal box runs its own event loop and holds up the code that opened it. The timer still
    // fires in that inner loop, which is how the box is closed and the blocked controller call can
    // return.
    ModalCloser() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // The cast gives null for other modal widgets, which are left open and not recorded.
            if (auto *box = qobject_cast<TWMessageBox *>(QApplication::activeModalWidget())) {
                QStringList texts;
                for (const QLabel *label : box->findChildren<QLabel *>()) {
                    // The texts of all labels in the box are joined, so a test can search for a
                    // word without knowing which label holds it.
                    texts << label->text();
                }
                shown << texts.join(" ");
                box->done(0);
            }
        });
        timer_.start();
    }
    // One entry for each closed box. A test that expects no box checks that this list is empty.
    QStringList shown;

  private:
    QTimer timer_;
};

// Gives each test a controller on a fake bridge. The bridge is neither started nor moved to a
// thread of its own here, unlike in the shutdown tests at the end.
class Controller : public ::testing::Test {
  protected:
    void SetUp() override {
        // The timings are shared by the whole process, so they are put back to their defaults
        // before the controller is built; a test that wants other values sets them in its body.
        TWControllerTimingReset();
        TalvoClientFakeReset();
        bridge = new TWFakeKCP();
        // From here on the controller owns the bridge and deletes it in its shutdown, which is why
        // nothing in this fixture deletes it.
        controller = std::make_unique<TWController>(bridge);
    }
    void TearDown() override {
        // The controller goes first, so that its shutdown still runs with the timings the test
        // chose; only then are they reset for the next test.
        controller.reset();
        TWControllerTimingReset();
    }
    // Request types in the order in which the bridge received them, including a request that
    // signing in caused.
    std::vector<int> SentTypes() const {
        std::vector<int> types;
        for (const auto &received : bridge->Requests()) {
            types.push_back(received.type);
        }
        return types;
    }
    // Sets the portal state directly, without a login request. The change can make the controller
    // ask for the favorite contacts, so after it tests look at the last request, compare counts or
    // search by type instead of expecting an empty list.
    void SignIn() { controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN); }

    // A plain pointer to look into the bridge with; it is valid only as long as the controller
    // lives.
    TWFakeKCP *bridge = nullptr;
    std::unique_ptr<TWController> controller;
};

TEST_F(Controller, TransitionalTimeoutComesFromTheSettingInMinutes) {
    struct Case {
        const char *value;  // null: absent
        int intervalMs;
    };
    // The setting counts minutes: "5" gives 5 * 60000 = 300000 ms. A missing key gives one minute,
    // 60000 ms, while a text that is no number counts as 0, just like "0".
    for (const Case &c : {Case{nullptr, 60000}, Case{"5", 300000}, Case{"0", 0}, Case{"soon", 0}}) {
        if (c.value != nullptr) {
            TWApplication::SetConfig("general", "TransitionalTimeouts", c.value);
        } else {
            // The settings object is reached only under its lock. The lock ends with this branch,
            // so it is not held while the controller below is built.
            std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
            TWApplication::GetSettingsPtr()->remove("general/TransitionalTimeouts");
        }
        // A new controller for each value, built after the setting is in place; the fixture's own
        // controller was built before the test touched the setting.
        TWController built(new TWFakeKCP());
        EXPECT_EQ(built.GetTransitionalInterval(), c.intervalMs) << (c.value ? c.value : "absent");
        EXPECT_FALSE(built.IsTransitionalTimerActive());
    }
    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
    // Removes the key again so that later tests find the default of one minute and not the last
    // table value.
    TWApplication::GetSettingsPtr()->remove("general/TransitionalTimeouts");
}

TEST_F(Controller, BuildTagAndPrivatePartNames) {
    EXPECT_EQ(controller->GetBuildTag(), "TAG_TW_3_6_4_005");
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE);
    struct Case {
        const char *name;
        bool slideShows;
        bool recognised;
    };
    // The trailing space of the slide show title matters, and that title counts only while a slide
    // show runs. The other two recognised names count without one, and the comparison is
    // case-sensitive: "Keynote" matches, "keynote" does not.
    for (const Case &c : {Case{"PowerPoint Slide Show ", true, true}, Case{"PowerPoint Slide Show ", false, false},
                          Case{"PowerPoint Slide Show", true, false}, Case{"Keynote", false, true},
                          Case{"Keynote", true, true}, Case{"keynote", true, false},
                          Case{"Microsoft PowerPoint", false, true}}) {
        EXPECT_EQ(controller->IsThisApplicationShareString(c.name, c.slideShows), c.recognised)
            << c.name << " " << c.slideShows;
    }
}

TEST_F(Controller, StartUpSendsItsRequestsInOrderAndTrustsTheLibrarysBundle) {
    // A self-signed certificate in the bundle the client library writes.
    const QString bundle = TWController::CertificateBundlePath();
    // The folder may not exist yet, and openssl does not create it for its output file.
    QDir().mkpath(QFileInfo(bundle).path());
    const QString openssl = QString::fromStdString(KelTestFindProgram("openssl"));
    ASSERT_FALSE(openssl.isEmpty());
    QTemporaryDir keys;
    // The certificate goes straight to the path the controller reads, while its key stays in the
    // temporary folder, which is removed with the test. The option -nodes leaves the key without a
    // passphrase, so the command does not stop to ask for one. The common name is what identifies
    // the certificate further down.
    ASSERT_EQ(QProcess::execute(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                          "/CN=bundle.test", "-keyout", keys.filePath("key.pem"), "-out", bundle}),
              0);
    // The number of certificates depends on the machine, so the checks below compare with this
    // count and not with a fixed number.
    const int before = QSslConfiguration::defaultConfiguration().caCertificates().size();
    // The configuration requests pass through the settings store, one answer at a time.
    std::vector<std::pair<int, bool>> configurations;  // kind, asked by the controller
    // Returning true marks a request as dealt with by the script. The store lets the second
    // configuration request go only after the first is answered, so without this script the count
    // of five below would not be reached.
    bridge->SetScript(TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, [&](TWRequestResponse *request) {
        auto *configuration = static_cast<TWRequestResponseGetOrUpdateConfiguration *>(request);
        // The requester tells whether the controller itself asked. It decides later whether the
        // answer stays with the controller or goes on to a window.
        configurations.emplace_back(configuration->ConfigurationType, configuration->Requester == controller.get());
        return true;
    });
    controller->StartUp();
    // The configuration requests take the way through the settings store and its worker, so they
    // arrive some time after StartUp has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->Requests().size() == 5; }, kWaitMs));
    // The login start-up asks for an automatic sign-in the library may have reported already.
    EXPECT_EQ(SentTypes(), (std::vector<int>{TW_REQUEST_TYPE_ROOM_LINK_NOTIFICATION, TW_REQUEST_TYPE_PORTAL_HISTORY,
                                             TW_REQUEST_TYPE_PLUGIN_MESSAGE,
                                             TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION,
                                             TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION}));
    // Options are asked for before network. The order is fixed because the store sends one request
    // at a time.
    EXPECT_EQ(configurations, (std::vector<std::pair<int, bool>>{{TW_CONFIGURATION_TYPE_OPTIONS, true},
                                                                 {TW_CONFIGURATION_TYPE_NETWORK, true}}));
    // Five requests arrived, but the two configuration requests were taken by the script, so 5 - 2
    // = 3 were kept.
    ASSERT_EQ(bridge->Kept().size(), 3u);
    // The kept objects stand in the order of arrival, so the first is the room link notification
    // and the cast to its type holds.
    EXPECT_TRUE(static_cast<TWRequestResponsePromptForRoomLink *>(bridge->Kept()[0].get())->enableRoomLinks);
    // The default SSL configuration belongs to the process, not to the controller, so the added
    // certificate stays after this test. New certificates are appended, hence the look at the last
    // one.
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    ASSERT_EQ(trusted.size(), before + 1);
    EXPECT_EQ(trusted.last().subjectInfo(QSslCertificate::CommonName).value(0), "bundle.test");
    EXPECT_TRUE(TWFakeLogHas(QString("****SSl certificates old=%1, new=1").arg(before).toStdString()));
    // Without a bundle nothing is added, and start-up still goes on.
    QFile::remove(bundle);
    // The count stays at before + 1 and does not fall back to before, because the certificate
    // added by the first start-up is still in the process-wide configuration.
    TWController second(new TWFakeKCP());
    second.StartUp();
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().size(), before + 1);
}

// ---- Routing ----

TEST_F(Controller, RoutingTable) {
    struct Case {
        const char *name;
        // A factory and not a finished object, because the controller takes over what it is given
        // and each row needs a fresh one.
        std::function<TWRequestResponse *()> make;
        // Whether the request itself reached the bridge. False means that the controller dealt
        // with it alone, held it back or gave it to another part.
        bool sent;
        int stateAfter;  // -1: unchanged from the state before
        int portalAfter;  // -1: not checked
    };
    // Builds the one request type that covers calls, joins, aborts and invitations; the mode tells
    // them apart. The owner is compared with the signed-in entity, which the loop sets to "me", to
    // recognise the user's own room.
    auto join = [](int mode, bool room, bool pin, const char *owner, int addressKind) {
        auto *request = new TWRequestResponseCallJoinInvite();
        request->mode = mode;
        request->hasContact = true;
        request->contactEntityId = "room-1";
        request->contactIsRoom = room;
        request->contactPinProtected = pin;
        request->contactOwnerEntityId = owner;
        request->contactAddressKind = addressKind;
        request->muteCamera = 1;
        return request;
    };
    // A room with a PIN can go three ways. With owner "me" the join is sent and the state becomes
    // joining my room. With another owner and mode 3 nothing is sent and the state stays idle, as
    // the PIN is not there yet. With mode 4 the PIN has been given and the join goes out as a
    // normal room join.
    const std::vector<Case> cases = {
        {"login", [] { return new TWRequestResponseLogin("u", "p", "portal"); }, true, -1,
         TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL},
        {"automatic login", [] { return new TWRequestResponseLogin("u", "p", "portal", true); }, true, -1,
         TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO},
        {"smart card not chosen",
         [] {
             auto *login = new TWRequestResponseLogin("u", "p", "portal");
             // With the smart card flag set but no card chosen, the login stops before the bridge
             // and the portal state does not move to logging in.
             login->m_bSmartCard = true;
             return login;
         },
         false, -1, TW_CONTROLLER_PORTAL_STATE_NONE},
        {"framework resize", [] { return new TWRequestResponseFrameworkResize(640, 480); }, false, -1, -1},
        {"leave", [] { return new TWRequestResponseLeaveConference(); }, true, -1, -1},
        {"call a directory contact", [=] { return join(1, false, false, "", 0); }, true,
         TW_CONTROLLER_ACTION_STATE_CALLING, -1},
        {"call a typed address", [=] { return join(1, false, false, "", 2); }, true,
         TW_CONTROLLER_ACTION_STATE_CALLING_ADDRESS, -1},
        {"join a room", [=] { return join(3, true, false, "other", 0); }, true, TW_CONTROLLER_ACTION_STATE_JOINING_ROOM,
         -1},
        {"join the own PIN room", [=] { return join(3, true, true, "me", 0); }, true,
         TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM, -1},
        {"join a PIN room", [=] { return join(3, true, true, "other", 0); }, false,
         TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, -1},
        {"join with the PIN", [=] { return join(4, true, true, "other", 0); }, true,
         TW_CONTROLLER_ACTION_STATE_JOINING_ROOM, -1},
        {"abort a call", [=] { return join(2, false, false, "", 0); }, true, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         -1},
        {"invite", [=] { return join(6, false, false, "", 0); }, true, -1, -1},
        {"incoming call", [] { return new TWRequestResponseIncomingCall(); }, false, -1, -1},
        {"decline",
         [] {
             auto *answer = new TWRequestResponseAcceptOrDeclineCall();
             // Only declining moves the action state back to idle. The accept row that follows
             // leaves the state as it was.
             answer->decline = 1;
             return answer;
         },
         true, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, -1},
        {"accept", [] { return new TWRequestResponseAcceptOrDeclineCall(); }, true, -1, -1},
        {"configuration: to the settings store", [] { return new TWRequestResponseGetOrUpdateConfiguration(); }, false,
         -1, -1},
        {"configuration the store dispatched",
         [] {
             auto *dispatched = new TWRequestResponseGetOrUpdateConfiguration();
             // The flag keeps a configuration request from going round in circles. Without it the
             // controller hands the request to the settings store; the store sets the flag and
             // emits the same object, and the controller then passes it on to the bridge.
             dispatched->SettingsStoreDispatched = true;
             return dispatched;
         },
         true, -1, -1},
        {"user link, sign in first",
         [] {
             auto *link = new TWRequestResponseJoinLinkAsUser();
             // Such a link has to wait for the sign-in, so the bridge must not see it yet.
             link->signInFirst = true;
             link->muteSpeaker = true;
             return link;
         },
         false, -1, -1},
        {"user link, SAML user",
         [] {
             auto *link = new TWRequestResponseJoinLinkAsUser();
             link->signInFirst = true;
             // The SAML flag outweighs signInFirst: the link goes to the bridge at once and does
             // not wait in the login logic.
             link->samlUser = true;
             return link;
         },
         true, -1, -1},
        {"chat", [] { return new TWRequestResponseGroupChatMessage(); }, true, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own pair, so no state, request or pending link carries over. The
        // pointer is replaced first; the old bridge still belongs to the old controller and goes
        // with it on the next line, after the new controller has been built.
        bridge = new TWFakeKCP();
        controller = std::make_unique<TWController>(bridge);
        controller->SetLoggedEntityID("me");
        SignIn();
        // Setting the state it already has would be no change at all. Going through a room first
        // makes the next line a real change to idle, so every row starts alike.
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IN_ROOM);
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        const int before = controller->GetActionState();
        if (c.portalAfter >= 0) {
            // The login rows start signed out, so that the move to a logging-in state comes from
            // the request alone.
            controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_NONE);
        }
        TWRequestResponse *request = c.make();
        // Read before the request is handed over, because the object may be gone once OnRequest
        // returns.
        const int type = request->GetRequestType();
        controller->OnRequest(request);
        // Looks at the last request only: signing in may already have put a contacts request on
        // the bridge, so a list that is not empty proves nothing.
        const bool sent = !bridge->Requests().empty() && bridge->Requests().back().type == type;
        EXPECT_EQ(sent, c.sent);
        // A stateAfter of -1 compares with the state read before the request, which means the
        // request must leave it alone.
        EXPECT_EQ(int(controller->GetActionState()), c.stateAfter < 0 ? before : c.stateAfter);
        if (c.portalAfter >= 0) {
            EXPECT_EQ(int(controller->GetPortalState()), c.portalAfter);
        }
    }
}

TEST_F(Controller, RoutingKeepsJoinPreferencesAndTheJoinedRoom) {
    SignIn();
    auto *link = new TWRequestResponseJoinLinkAsGuest();
    link->instantShare = link->muteCamera = true;
    controller->OnRequest(link);
    // The preferences are taken from the link when it is routed, long before the join is answered.
    EXPECT_TRUE(controller->GetJoinPreferences().instantShare);
    EXPECT_TRUE(controller->GetJoinPreferences().muteCamera);
    auto *cancel = new TWRequestResponseJoinLinkAsGuest();
    // Action 1 cancels the guest join. A cancel clears the kept preferences and does not read its
    // own fields, so the instantShare set on the next line must not come through.
    cancel->action = 1;
    cancel->instantShare = true;
    controller->OnRequest(cancel);
    EXPECT_FALSE(controller->GetJoinPreferences().instantShare);
    EXPECT_FALSE(controller->GetJoinPreferences().muteCamera);

    auto *withPin = new TWRequestResponseCallJoinInvite();
    withPin->mode = 4;
    withPin->hasContact = true;
    withPin->contactEntityId = "room-7";
    withPin->muteMicrophone = 1;
    controller->OnRequest(withPin);
    // The object can still be read here because the bridge keeps what it received. The PIN mode
    // matters only for the routing; mode 4 is rewritten to 3 before the request goes out.
    EXPECT_EQ(withPin->mode, 3);  // sent on as a plain join
    EXPECT_EQ(controller->GetJoinedRoomEntityID(), "room-7");
    EXPECT_TRUE(controller->GetJoinPreferences().muteMicrophone);

    // A user link that must sign in first waits in the login logic.
    auto *userLink = new TWRequestResponseJoinLinkAsUser();
    userLink->signInFirst = true;
    controller->OnRequest(userLink);
    // Compares pointers: the login logic holds the very request it was given, not a copy.
    EXPECT_EQ(controller->GetLogin()->GetPendingRoomLink(), userLink);
}

TEST_F(Controller, ASecondJoinWhileJoiningIsRefusedWithTheJoinFailedMessage) {
    SignIn();
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    // Has to exist before OnRequest, which opens the message box and does not return until the box
    // is closed.
    ModalCloser closer;
    auto *again = new TWRequestResponseCallJoinInvite();
    again->mode = 3;
    controller->OnRequest(again);
    // Searches the whole list for a join and does not expect an empty one, because signing in may
    // have sent a request of its own.
    for (int type : SentTypes()) {
        EXPECT_NE(type, TW_REQUEST_TYPE_CALL_JOIN_INVITE);
    }
    // The refusal does not go back to the joining state that was set above; the controller ends up
    // idle.
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    ASSERT_EQ(closer.shown.size(), 1);
    EXPECT_TRUE(closer.shown[0].contains("join", Qt::CaseInsensitive)) << closer.shown[0].toStdString();
}

// ---- Dispatch ----

TEST_F(Controller, DispatchTable) {
    struct Case {
        const char *name;
        std::function<TWRequestResponse *()> make;
        // The names the recorder should see, in order. An empty list means that no window gets the
        // answer.
        std::vector<std::string> windows;
    };
    // An object of the base class that carries nothing but its type number. It fits only answers
    // whose way depends on the type alone; where the controller reads fields of the answer, the
    // row needs an object of the real class. The number is captured by value because the inner
    // lambda runs after this one has returned.
    auto plain = [](int type) { return [type] { return new TWRequestResponse(static_cast<TWRequestType_>(type)); }; };
    auto invite = [](int caller) {
        return [caller] {
            auto *content = new TWRequestResponseInviteContent();
            // The caller field picks the window: 0 none, 1 and 4 the contacts, 2 the room details,
            // 3 the call window.
            content->caller = caller;
            return content;
        };
    };
    std::vector<Case> cases = {
        {"search from the call window",
         [] {
             auto *search = new TWRequestResponseContactSearch();
             // The same answer type goes to two windows. This flag sends the result back to the
             // call window; without it the contacts window gets it.
             search->fromCallWindow = true;
             return search;
         },
         {"call"}},
        {"search", [] { return new TWRequestResponseContactSearch(); }, {"favorites"}},
        {"statistics", plain(TW_REQUEST_TYPE_GET_CALL_STATISTICS), {"statistics"}},
        {"web proxy", plain(TW_REQUEST_TYPE_WEB_PROXY), {"webproxy"}},
        {"portal login type", plain(TW_REQUEST_TYPE_PORTAL_LOGIN_TYPE), {"login"}},
        {"invite content, no caller", invite(0), {}},
        {"invite content, contacts", invite(1), {"favorites"}},
        {"invite content, room details", invite(2), {"roomdetails"}},
        {"invite content, call window", invite(3), {"call"}},
        {"invite content, contacts again", invite(4), {"favorites"}},
        {"device changed", [] { return new TWRequestResponseDeviceChanged(); }, {}},
        {"unknown type", plain(1030), {}},
    };
    // These loops add one row for each type number, so a type that moves to another window has to
    // move to another list here.
    for (int type : {1004, 1016, 1058, 1071}) {
        cases.push_back({"favorites type", plain(type), {"favorites"}});
    }
    for (int type : {1006, 1008, 1010, 1011, 1012, 1018, 1019, 1020, 1023, 1024, 1031, 1032, 1033, 1034, 1037, 1040,
                     1041, 1064, 1065, 1069, 1070, 1077}) {
        cases.push_back({"call window type", plain(type), {"call"}});
    }
    for (int type : {1038, 1050}) {
        cases.push_back({"configuration type", plain(type), {"configuration"}});
    }
    for (int type : {1044, 1045, 1046, 1047, 1048, 1049}) {
        cases.push_back({"room details type", plain(type), {"roomdetails"}});
    }
    WindowRecorder windows(*controller);
    // Counts over the whole table and is not cleared between rows.
    QSignalSpy unclaimed(controller.get(), &TWController::ResponseUnclaimed);
    for (const Case &c : cases) {
        windows.names.clear();
        TWRequestResponse *object = c.make();
        // The trace text is built before the dispatch, since the object belongs to someone else
        // afterwards.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(object->GetRequestType()));
        controller->OnPlugInResponse(object);
        EXPECT_EQ(windows.names, c.windows);
    }
    // Only the unknown type 1030 counts as unclaimed. The device change and the invite content
    // without a caller reach no window either, but the controller knows them and takes them
    // itself.
    EXPECT_EQ(unclaimed.count(), 1);
}

TEST_F(Controller, ConfigurationAnswersByKindAndRequester) {
    WindowRecorder windows(*controller);
    struct Case {
        int kind;
        bool mine;
        bool autoAnswer;
        std::vector<std::string> windows;
        int refreshes;
    };
    QSignalSpy refresh(controller.get(), &TWController::RefreshDeviceList);
    // Stands for any requester that is not the controller. It has to outlive the loop because the
    // answers point to it.
    QObject otherRequester;
    // Who asked decides only for options and network: the controller's own answers stay with it,
    // others go to the call window or the configuration window. Set and status answers go to the
    // configuration window. The three device kinds reach no window, and only the change of the
    // selected device by the system asks for a new device list.
    for (const Case &c : {Case{TW_CONFIGURATION_TYPE_OPTIONS, true, true, {}, 0},
                          Case{TW_CONFIGURATION_TYPE_OPTIONS, false, false, {"call"}, 0},
                          Case{TW_CONFIGURATION_TYPE_NETWORK, true, false, {}, 0},
                          Case{TW_CONFIGURATION_TYPE_NETWORK, false, false, {"configuration"}, 0},
                          Case{TW_CONFIGURATION_TYPE_SET, false, true, {"configuration"}, 0},
                          Case{TW_CONFIGURATION_TYPE_DEVICES_CHANGED, false, false, {}, 0},
                          Case{TW_CONFIGURATION_TYPE_DEVICE_SELECT, false, false, {}, 0},
                          Case{TW_CONFIGURATION_TYPE_SELECTED_DEVICE_ON_OS_CHANGED, false, false, {}, 1},
                          Case{TW_CONFIGURATION_TYPE_STATUS, false, false, {"configuration"}, 0}}) {
        SCOPED_TRACE(c.kind);
        windows.names.clear();
        refresh.clear();
        auto *answer = new TWRequestResponseGetOrUpdateConfiguration();
        answer->ConfigurationType = c.kind;
        answer->Requester = c.mine ? static_cast<QObject *>(controller.get()) : &otherRequester;
        answer->OptionsAutoAnswerEnabled = c.autoAnswer;
        answer->NetworkUseProxyServer = true;
        answer->NetworkProxyserverAddress = "proxy.test";
        answer->NetworkProxyServerPort = 3128;
        answer->NetworkWebProxyUsername = "pu";
        answer->NetworkWebProxyPassword = "pp";
        const bool autoAnswerBefore = controller->GetAutoAnswer();
        controller->OnPlugInResponse(answer);
        EXPECT_EQ(windows.names, c.windows);
        EXPECT_EQ(refresh.count(), c.refreshes);
        // Only options and set answers carry a valid auto answer value. The set row turns it on;
        // the device and status rows after it carry false, and the value must still be on.
        const bool readsAutoAnswer = c.kind == TW_CONFIGURATION_TYPE_OPTIONS || c.kind == TW_CONFIGURATION_TYPE_SET;
        EXPECT_EQ(controller->GetAutoAnswer(), readsAutoAnswer ? c.autoAnswer : autoAnswerBefore);
    }
    // One check after the loop is enough, because every answer carried the same proxy values.
    const QSharedPointer<TWControllerPrivate> d = controller->GetPrivate();
    EXPECT_TRUE(d->webProxyEnabled);
    EXPECT_EQ(d->webProxyHost, "proxy.test");
    EXPECT_EQ(d->webProxyPort, 3128);
    EXPECT_EQ(d->webProxyUser, "pu");
    EXPECT_EQ(d->webProxyPassword, "pp");
}

TEST_F(Controller, OwnHandlingOfQuitPrefixLockConferenceInfoAndConnectivity) {
    WindowRecorder windows(*controller);
    QSignalSpy terminate(controller.get(), &TWController::Terminate);
    controller->OnPlugInResponse(new TWRequestResponseQuit());
    EXPECT_EQ(terminate.count(), 1);

    auto *prefix = new TWRequestResponsePortalInfo();
    prefix->prefix = "77";
    controller->OnPlugInResponse(prefix);
    EXPECT_EQ(controller->GetPortalExtensionPrefix(), "77");

    // Room lock: the state by lock and call; the windows read it, then it is gone.
    QSignalSpy lockState(controller.get(), &TWController::RoomLockStateChanged);
    // Takes the recorder off these two signals. A room lock answer goes out on both and is deleted
    // by the controller afterwards, so the recorder must not take it over as it does with other
    // answers.
    QObject::disconnect(controller.get(), &TWController::SendCallWindowResponse, nullptr, nullptr);
    QObject::disconnect(controller.get(), &TWController::SendfavoritesWindowResponse, nullptr, nullptr);
    std::vector<std::string> seen;
    // The controller keeps a room-lock answer; the call window owns anything else.
    QObject::connect(controller.get(), &TWController::SendCallWindowResponse, [&](TWRequestResponse *object) {
        seen.push_back("call");
        // Deletes as the call window would. For a room lock it only notes the call, because the
        // object is still to be shown to the contacts window and is then deleted by the
        // controller.
        if (object->GetRequestType() != TW_REQUEST_TYPE_ROOM_LOCK) {
            delete object;
        }
    });
    QObject::connect(controller.get(), &TWController::SendfavoritesWindowResponse,
                     [&](TWRequestResponse *) { seen.push_back("favorites"); });
    struct LockCase {
        bool inCall;
        bool locked;
        int state;
        std::vector<std::string> windows;
    };
    SignIn();
    // Outside a call a locked room gives state 2 and an unlocked one 0, and both windows are told.
    // In a call the same unlocked answer gives 1 and goes to the call window alone.
    for (const LockCase &c : {LockCase{false, true, 2, {"call", "favorites"}}, LockCase{false, false, 0, {"call", "favorites"}},
                              LockCase{true, false, 1, {"call"}}}) {
        controller->SetActionState(c.inCall ? TW_CONTROLLER_ACTION_STATE_IN_ROOM
                                            : TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        seen.clear();
        // Cleared after the state change above, so that only what the lock answer itself causes is
        // counted.
        lockState.clear();
        auto *lock = new TWRequestResponseRoomLock();
        lock->locked = c.locked;
        // The pointer turns null when the object is deleted. Looking at it right after the call,
        // with no event loop in between, shows that the answer is deleted before OnPlugInResponse
        // returns.
        QPointer<TWRequestResponse> watch(lock);
        controller->OnPlugInResponse(lock);
        ASSERT_EQ(lockState.count(), 1);
        EXPECT_EQ(lockState.at(0).at(0).value<TWConrollerRoomLockState>(), c.state);
        EXPECT_EQ(seen, c.windows);
        EXPECT_TRUE(watch.isNull());
    }

    // Conference information: the own room by extension, a guest join from a room link.
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    auto *own = new TWRequestResponseUpdateConferenceInfo();
    // Kind 4 says that the room is the user's own. It turns the plain state into its own-room
    // form, joining to joining and in-room to in-room, so both starting points are tried.
    own->kind = 4;
    controller->OnPlugInResponse(own);
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IN_ROOM);
    own = new TWRequestResponseUpdateConferenceInfo();
    own->kind = 4;
    controller->OnPlugInResponse(own);
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM);
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    auto *guest = new TWRequestResponseUpdateConferenceInfo();
    guest->kind = 3;
    guest->roomEntityId = "room-9";
    // This join starts from idle: no join request went through the controller before, so the
    // room's id and the joining state have to come from this answer.
    guest->fromRoomLink = true;
    controller->OnPlugInResponse(guest);
    EXPECT_EQ(controller->GetJoinedRoomEntityID(), "room-9");
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
}

TEST_F(Controller, BackendConnectivityMovesThePortalStateOnlyWhileSignedIn) {
    struct Case {
        bool signedIn;
        int status;
        int portal;
    };
    // Status 0, 1 and 2 stand for lost, restoring and restored. An unknown status such as 7 leaves
    // the user logged in, and while signed out even a known status changes nothing.
    for (const Case &c : {Case{false, 0, TW_CONTROLLER_PORTAL_STATE_NONE},
                          Case{true, 0, TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY},
                          Case{true, 1, TW_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY},
                          Case{true, 2, TW_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY},
                          Case{true, 7, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN}}) {
        SCOPED_TRACE(c.status);
        // Set again for each row, because the row before may have moved the state away from logged
        // in.
        controller->GetLogin()->SetPortalState(c.signedIn ? TW_CONTROLLER_PORTAL_STATE_LOGGED_IN
                                                          : TW_CONTROLLER_PORTAL_STATE_NONE);
        auto *status = new TWRequestResponseBackendConnectivityStatusChange();
        status->connectivityStatus = c.status;
        controller->OnPlugInResponse(status);
        EXPECT_EQ(int(controller->GetPortalState()), c.portal);
    }
}

TEST_F(Controller, JoinAnswers) {
    SignIn();
    WindowRecorder windows(*controller);
    ModalCloser closer;
    struct Case {
        int mode;
        int reason;
        bool failed;
        int outcome;
        std::vector<std::string> windows;
        const char *message;  // null: no box
    };
    // In order: a locked room, a failed request, an unavailable room, a reason that shows no box,
    // and two answers that succeed and only tell the contacts window. The message column is a word
    // to be found in the box, not its full text.
    for (const Case &c : {Case{3, 3, false, 0, {}, "locked"}, Case{3, 0, true, 0, {}, "failed"},
                          Case{3, 4, false, 0, {}, "unavailable"}, Case{3, 2, false, 0, {}, nullptr},
                          Case{3, 0, false, 1, {"favorites"}, nullptr}, Case{1, 0, false, 3, {"favorites"}, nullptr}}) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.reason));
        // Every row starts while joining, so a return to idle can be told from a state left alone.
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
        windows.names.clear();
        closer.shown.clear();
        auto *answer = new TWRequestResponseCallJoinInvite();
        answer->mode = c.mode;
        answer->failureReason = c.reason;
        answer->outcome = c.outcome;
        // A failure is set on the response itself, not through the reason, which stays 0 in that
        // row and still leads to a box.
        if (c.failed) {
            answer->SetResponse(TW_RESPONSE_TYPE_FAILURE);
        }
        controller->OnPlugInResponse(answer);
        EXPECT_EQ(windows.names, c.windows);
        if (c.message == nullptr) {
            EXPECT_TRUE(closer.shown.isEmpty());
        } else {
            ASSERT_EQ(closer.shown.size(), 1);
            EXPECT_TRUE(closer.shown[0].contains(c.message, Qt::CaseInsensitive)) << closer.shown[0].toStdString();
        }
        // An answer to a room join, mode 3, ends the joining state whatever came out. Other modes
        // end it only with outcome 1, so the last row, mode 1 with outcome 3, stays in the joining
        // state.
        const bool idle = c.mode == 3 || c.outcome == 1;
        EXPECT_EQ(controller->GetActionState(),
                  idle ? TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN : TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    }
}

TEST_F(Controller, TheChangePasswordPageOpensOnlyAWebAddressThroughTheDesktop) {
    // Must be in place before the first answer, so that an opened address is caught here and does
    // not start a real browser.
    TWRecordingOpener opener;
    WindowRecorder windows(*controller);
    struct Case {
        const char *link;
        unsigned error;
        bool opened;
        std::vector<std::string> windows;
    };
    // The link has to be a plain web address as a whole. A piece of HTML with an address inside or
    // a file address goes to the login window, and so does a good address when the answer carries
    // an error.
    for (const Case &c : {Case{"https://portal.test/reset", 0, true, {}},
                          Case{"<a href=\"https://portal.test/forgotpassword.html\">Forgot</a>", 0, false, {"login"}},
                          Case{"file:///etc/passwd", 0, false, {"login"}},
                          Case{"https://portal.test/reset", 3, false, {"login"}}}) {
        SCOPED_TRACE(c.link);
        windows.names.clear();
        auto *page = new TWRequestResponseGetChangePasswordHtmlUrl();
        page->link = c.link;
        page->SetErrorSubcode(c.error);
        controller->OnPlugInResponse(page);
        EXPECT_EQ(windows.names, c.windows);
    }
    // The one web address reaches the opener, and only it.
    EXPECT_EQ(opener.WaitForOpened(kWaitMs), "https://portal.test/reset\n");
}

// ---- Action states ----

TEST_F(Controller, ActionStatesAndTheTransitionalTimer) {
    SignIn();
    QSignalSpy changes(controller.get(), &TWController::ActionStateChanged);
    struct Case {
        int state;
        bool signal;
        bool timer;
        bool inCall;
    };
    // Setting state 2 a second time gives no signal, and the timer keeps running. The timer runs
    // only in states 2 and 6 and stops as soon as another state is set; states 3, 5, 7 and 10
    // count as being in a call.
    for (const Case &c : {Case{2, true, true, false}, Case{2, false, true, false}, Case{3, true, false, true},
                          Case{4, true, false, false}, Case{5, true, false, true}, Case{6, true, true, false},
                          Case{7, true, false, true}, Case{8, true, false, false}, Case{10, true, false, true},
                          Case{11, true, false, false}, Case{1, true, false, false}}) {
        SCOPED_TRACE(c.state);
        changes.clear();
        controller->SetActionState(static_cast<TWControllerActionState>(c.state));
        EXPECT_EQ(changes.count(), c.signal ? 1 : 0);
        EXPECT_EQ(controller->IsTransitionalTimerActive(), c.timer);
        EXPECT_EQ(controller->AmIInCall(), c.inCall);
    }
    // Leaving an external conference drops its guest session.
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE);
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    ASSERT_FALSE(bridge->Requests().empty());
    EXPECT_EQ(bridge->Requests().back().type, TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST);
    // Action 1 is the cancel of a guest link, so the bridge drops the guest session and does not
    // join again.
    EXPECT_EQ(static_cast<TWRequestResponseJoinLinkAsGuest *>(bridge->Kept().back().get())->action, 1);
}

TEST_F(Controller, ConferenceLifecycleMovesTheActionState) {
    SignIn();
    struct Case {
        int before;
        const char *event;
        int after;
    };
    // An active conference turns a waiting state into its in-call form: 2 to 3, 6 to 7, and 4, 8
    // or 11 to 5; from idle, 1, it becomes 10. Signed out, 0, nothing moves, and being in a call
    // already, 3, stays as it is. An idle call ends state 11 but not 4, so a join under way is not
    // broken off.
    const std::vector<Case> cases = {
        {1, "active", 10}, {2, "active", 3}, {4, "active", 5}, {8, "active", 5}, {11, "active", 5},
        {6, "active", 7},  {9, "active", 7}, {0, "active", 0}, {3, "active", 3}, {5, "ended", 1},
        {2, "ended", 1},   {11, "idle", 1},  {4, "idle", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " " + c.event);
        controller->SetActionState(static_cast<TWControllerActionState>(c.before));
        const std::string event = c.event;
        if (event == "active") {
            controller->OnConferenceActive("Room", false);
        } else if (event == "ended") {
            // Made just before the event, so that signals from earlier rows or from setting the
            // state are not counted.
            QSignalSpy locks(controller.get(), &TWController::RoomLockStateChanged);
            controller->OnConferenceEnded(false);
            ASSERT_EQ(locks.count(), 1);
            // The lock state is taken back with the conference, so the next one does not start
            // with the old room's lock.
            EXPECT_EQ(locks[0][0].value<TWConrollerRoomLockState>(), TW_CONTROLLER_ROOM_LOCK_STATE_NONE);
        } else {
            controller->OnCallStateIdle();
        }
        EXPECT_EQ(int(controller->GetActionState()), c.after);
    }
    // An ended conference forgets a pending start of the own meeting.
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    // Remembers that the user's own meeting is to start. The mark has to go when a conference
    // ends, or it would act on a later one.
    controller->OnStartConference();
    EXPECT_TRUE(controller->IsStartConferencePending());
    controller->OnConferenceEnded(true);
    EXPECT_FALSE(controller->IsStartConferencePending());
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
}

TEST_F(Controller, TheCallWindowIsRegisteredShownForAConferenceAndReplacedAfterIt) {
    // The test compares English texts, so the language is fixed first.
    TWApplication::LoadLanguage("en");
    // Made and registered with the bridge at construction, hidden until a conference.
    QPointer<TWCallWindow> first = controller->GetCallWindow();
    ASSERT_TRUE(first);
    EXPECT_EQ(bridge->registeredVideoWidget, first->GetVideoWidget());
    // The attribute gives the video area a native window of its own to draw into, which has to
    // exist before the first conference shows the window.
    EXPECT_TRUE(first->GetVideoWidget()->testAttribute(Qt::WA_NativeWindow));
    EXPECT_FALSE(first->isVisible());
    // Resizes and the video window's keys reach it.
    QSignalSpy resized(controller.get(), &TWController::FrameworkResize);
    auto *size = new TWRequestResponseFrameworkResize();
    size->width = 640;
    size->height = 360;
    controller->OnRequest(size);
    EXPECT_EQ(resized.count(), 1);

    SignIn();
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    // The second argument says whether the user may control the meeting, and the name becomes the
    // end of the window title.
    controller->OnConferenceActive("Room 7", true);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->IsConferenceActive());
    EXPECT_TRUE(first->GetCanControlMeeting());
    EXPECT_TRUE(first->windowTitle().endsWith(" - Room 7")) << first->windowTitle().toStdString();
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IN_ROOM);
    // Kept to look at.
    QDir().mkpath("shots");
    first->grab().save("shots/TWCallWindow.png");
    // Answers for the call window are its own (deleted there), a room lock the controller's.
    controller->OnPlugInResponse(new TWRequestResponse(TW_REQUEST_TYPE_GET_ATTENDEE_LIST));
    auto *lock = new TWRequestResponseRoomLock();
    lock->locked = true;
    controller->OnPlugInResponse(lock);

    // The configuration window in a call: the call window makes room and asks for it.
    QSignalSpy hide(controller.get(), &TWController::hideToolBars);
    // The toolbars are hidden only because a conference is running. The window is closed again
    // below so that it does not get in the way of the full screen steps.
    controller->OnShowConfigurationWindow();
    EXPECT_EQ(hide.count(), 1);
    ASSERT_NE(controller->GetConfigurationWindow(), nullptr);
    EXPECT_TRUE(controller->GetConfigurationWindow()->isVisible());
    controller->GetConfigurationWindow()->hide();

    // Full screen from the menu, left with a key in the video.
    QSignalSpy fullScreen(first.data(), &TWCallWindow::ConferenceFullScreenMode);
    controller->OnToggleFullScreen();
    EXPECT_TRUE(first->IsFullScreen());
    controller->OnKeyPressedOnVideoRenderWindow();
    EXPECT_FALSE(first->IsFullScreen());
    // One signal for entering and one for leaving, in this order; a key in the video must not give
    // a third.
    ASSERT_EQ(fullScreen.count(), 2);
    EXPECT_TRUE(fullScreen[0][0].toBool());
    EXPECT_FALSE(fullScreen[1][0].toBool());

    // The other party hangs up: the box says so, and a new window takes the next conference.
    bridge->registeredVideoWidget = nullptr;
    ModalCloser closer;
    controller->OnConferenceEnded(true);
    // The replacement is ready when OnConferenceEnded returns, while the old window may still be
    // there with its box. So two windows can exist for a short time, and GetCallWindow already
    // gives the new one.
    QPointer<TWCallWindow> second = controller->GetCallWindow();
    ASSERT_TRUE(second);
    EXPECT_NE(second.data(), first.data());
    EXPECT_EQ(bridge->registeredVideoWidget, second->GetVideoWidget());
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    // Runs the event loop, which lets the closer end the box and the deferred deletion of the old
    // window take place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !closer.shown.isEmpty() && !first; }, kWaitMs));
    EXPECT_TRUE(closer.shown[0].contains("The other participant in the call has ended the call.")) << closer.shown[0].toStdString();
    // Out of the call a room lock reaches the contacts window too, which only reads it.
    controller->ShowFavoritesWindow(nullptr, false);
    ASSERT_NE(controller->GetFavoritesWindow(), nullptr);
    controller->OnPlugInResponse(new TWRequestResponseRoomLock());

    // Leaving from the call window sends the leave request once; the end that
    // follows shows no box (the user left).
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
    controller->OnConferenceActive("Mine", false);
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM);
    ASSERT_TRUE(second->GetLeaveButton()->isEnabled());
    // Counted before the click, as the list already holds the requests from the steps above.
    const size_t before = bridge->Requests().size();
    QTest::mouseClick(second->GetLeaveButton(), Qt::LeftButton);
    // The button is disabled within the click itself, so a second click cannot send a second leave
    // request.
    EXPECT_FALSE(second->GetLeaveButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->Requests().size() == before + 1; }, kWaitMs));
    EXPECT_EQ(bridge->Requests().back().type, TW_REQUEST_TYPE_LEAVE_CONFERENCE);
    EXPECT_TRUE(second->IsQuitting());
    // Watches from after the click, so a count of 0 covers the whole end of the conference.
    QSignalSpy message(second.data(), &TWCallWindow::ShowMessageBox);
    controller->OnConferenceEnded(false);
    EXPECT_EQ(message.count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second; }, kWaitMs));
}

TEST_F(Controller, TheCallWindowTellsTheBridgeItsVideoAreaWhileACallRuns) {
    TWApplication::LoadLanguage("en");
    QPointer<TWCallWindow> window = controller->GetCallWindow();
    ASSERT_TRUE(window);
    // Registered with the area's real size, though the window never showed.
    EXPECT_EQ(bridge->registeredVideoRect, window->GetVideoWidget()->geometry());
    EXPECT_GT(bridge->registeredVideoRect.width(), 160);
    EXPECT_GT(bridge->registeredVideoRect.height(), 90);
    // Goes through everything the bridge kept and picks the sizes in the order they were told. It
    // builds the list anew on each call, so the waits below see requests that came in the
    // meantime.
    auto sizes = [&] {
        std::vector<QSize> told;
        for (const auto &kept : bridge->Kept()) {
            if (kept->GetRequestType() == TW_REQUEST_TYPE_RESIZE_VIDEO) {
                const auto *resize = static_cast<const TWRequestResponseResizeVideo *>(kept.get());
                told.emplace_back(resize->width, resize->height);
            }
        }
        return told;
    };
    // Outside a call a resize tells nothing.
    window->resize(700, 450);
    // Delivers the pending resize events; without this the list would be empty simply because
    // nothing had been processed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sizes().empty());

    SignIn();
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    controller->OnConferenceActive("Room 7", false);
    // The window gets its final size from the window system only once it is on the screen, so the
    // comparison waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sizes().empty(); }, kWaitMs));
    EXPECT_EQ(sizes().back(), window->GetVideoWidget()->size());
    // Each new size of the area is told once.
    const size_t before = sizes().size();
    // Grows from the present size, so that it is a real change whatever size the window got when
    // it was shown.
    window->resize(window->width() + 120, window->height() + 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sizes().size() > before; }, kWaitMs));
    EXPECT_EQ(sizes().back(), window->GetVideoWidget()->size());
    // Lets late events arrive before the list is read, so that a repeated report would be seen.
    QCoreApplication::processEvents();
    const std::vector<QSize> told = sizes();
    // Only neighbours are compared: going back to an earlier size, A, B, A, is three real changes,
    // while A, A would be one size told twice.
    for (size_t i = 1; i < told.size(); ++i) {
        EXPECT_NE(told[i], told[i - 1]);
    }
}

TEST_F(Controller, ACallWindowWhoseCallWasLeftGoesAndNothingFullScreenStays) {
    TWApplication::LoadLanguage("en");
    SignIn();
    controller->SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    controller->OnConferenceActive("Room 7", false);
    QPointer<TWCallWindow> first = controller->GetCallWindow();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->isVisible());

    // Full screen from the menu; Escape in the window leaves it.
    controller->OnToggleFullScreen();
    ASSERT_TRUE(first->IsFullScreen());
    // Sent to the window itself, not to its video area as in the test before, so both ways out of
    // full screen are covered.
    QTest::keyClick(first.data(), Qt::Key_Escape);
    EXPECT_FALSE(first->IsFullScreen());

    // Left while full screen: the bridge answers the leave (it tells no
    // separate end of the conference for the user's own leave).
    controller->OnToggleFullScreen();
    ASSERT_TRUE(first->IsFullScreen());
    const size_t before = bridge->Requests().size();
    QTest::mouseClick(first->GetLeaveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->Requests().size() == before + 1; }, kWaitMs));
    ASSERT_EQ(bridge->Requests().back().type, TW_REQUEST_TYPE_LEAVE_CONFERENCE);
    // This answer alone has to end the call here. No conference end is reported after it, so the
    // controller must go idle and replace the window on the strength of the answer.
    auto *answer = new TWRequestResponseLeaveConference();
    answer->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    // Cleared so that the check further down shows a new registration by the next window.
    bridge->registeredVideoWidget = nullptr;
    controller->OnPlugInResponse(answer);
    EXPECT_EQ(controller->GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    // The old window is deleted from the event loop, not within the call, and must go even though
    // it was full screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first; }, kWaitMs));
    QPointer<TWCallWindow> next = controller->GetCallWindow();
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->isVisible());
    EXPECT_EQ(bridge->registeredVideoWidget, next->GetVideoWidget());

    // Out of a call the menu's full screen does nothing, and neither does
    // the window's own toggle.
    controller->OnToggleFullScreen();
    // Besides staying out of full screen, the hidden window must not be brought to the screen by a
    // toggle.
    next->OnToggleOSXFullScreenMode();
    EXPECT_FALSE(next->IsFullScreen());
    EXPECT_FALSE(next->isVisible());
}

TEST_F(Controller, AKioskDeviceLossWarnsAMomentLaterAndItsButtonOpensTheDevicesPage) {
    TWApplication::LoadLanguage("en");
    // Set before the first loss, so the delay of the warning is one millisecond and the test does
    // not wait for the real one. The fixture puts the default back afterwards.
    TWControllerTimingGet().kioskWarningMs = 1;
    auto lost = [this](const char *name) {
        auto *change = new TWRequestResponseDeviceChanged();
        // Kind 2 is the loss of a device; only this kind raises the warning, with the name given
        // here in its text.
        change->changeKind = 2;
        change->deviceName = name;
        controller->OnPlugInResponse(change);
    };
    lost("USB Camera");
    QPointer<TWKioskDeviceWarningWindow> warning = controller->GetKioskWarning();
    ASSERT_TRUE(warning);
    // The window exists at once but stays hidden until the delay has passed. No event loop has run
    // since the loss, so its timer cannot have fired yet, however short the delay.
    EXPECT_FALSE(warning->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return warning->isVisible(); }, kWaitMs));
    QDir().mkpath("shots");
    warning->grab().save("shots/TWKioskDeviceWarning.png");
    EXPECT_TRUE(warning->GetText().contains("Kiosk mode device USB Camera has been lost"))
        << warning->GetText().toStdString();
    EXPECT_EQ(warning->GetButton()->text(), "Devices...");
    // A second loss re-texts the same window.
    lost("Headset");
    // Comparing the pointers shows that the second loss did not stack a second window on the
    // first.
    EXPECT_EQ(controller->GetKioskWarning(), warning.data());
    EXPECT_TRUE(warning->GetText().contains("Headset"));
    // Its button opens the devices page and the warning goes.
    QTest::mouseClick(warning->GetButton(), Qt::LeftButton);
    // The controller forgets the warning at once, but the window is deleted later from the event
    // loop. The guarded pointer is therefore checked with a wait further down.
    EXPECT_EQ(controller->GetKioskWarning(), nullptr);
    ASSERT_NE(controller->GetConfigurationWindow(), nullptr);
    EXPECT_TRUE(controller->GetConfigurationWindow()->isVisible());
    EXPECT_EQ(controller->GetConfigurationWindow()->GetCurrentPage(), TWConfigurationWindow::kDevicesMacPage);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !warning; }, kWaitMs));
    // Any other device change drops a warning that is up or still to show.
    lost("USB Camera");
    // This time the test does not wait for the window to show, so the warning is dropped while its
    // delay may still be running.
    warning = controller->GetKioskWarning();
    ASSERT_TRUE(warning);
    controller->OnPlugInResponse(new TWRequestResponseDeviceChanged());
    EXPECT_EQ(controller->GetKioskWarning(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !warning; }, kWaitMs));
}

TEST_F(Controller, IncomingCallsMoveTheActionStateAndResizesAreRelayed) {
    SignIn();
    struct Case {
        int notification;
        bool direct;
        int endReason;
        int after;
    };
    // Notification 1 is an incoming call when direct and an invitation when not; 2 ends it. End
    // reasons 3 and 4 lead to idle even with notification 1, while another reason, 7, leaves the
    // call incoming.
    const std::vector<Case> cases = {
        {1, true, 0, TW_CONTROLLER_ACTION_STATE_INCOMING_CALL},
        {2, true, 0, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN},
        {1, false, 0, TW_CONTROLLER_ACTION_STATE_INCOMING_INVITATION},
        {0, false, 3, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN},
        {1, true, 4, TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN},
        {1, true, 7, TW_CONTROLLER_ACTION_STATE_INCOMING_CALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.notification) + " " + std::to_string(c.endReason));
        // Each row starts from idle, so no result depends on the row before.
        controller->SetActionState(TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        auto *call = new TWRequestResponseIncomingCall();
        call->callNotification = c.notification;
        call->directCall = c.direct;
        call->endReason = c.endReason;
        controller->OnRequest(call);
        EXPECT_EQ(int(controller->GetActionState()), c.after);
    }
    QSignalSpy resizes(controller.get(), &TWController::FrameworkResize);
    controller->OnRequest(new TWRequestResponseFrameworkResize(1280, 720));
    ASSERT_EQ(resizes.count(), 1);
    EXPECT_EQ(resizes[0][0].toUInt(), 1280u);
    EXPECT_EQ(resizes[0][1].toUInt(), 720u);
    // Nothing reached the bridge but the signed-in user's first contacts.
    for (const auto &request : bridge->Requests()) {
        EXPECT_EQ(request.type, TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    }
}

TEST(ControllerTimers, AJoinThatTakesTooLongIsCancelled) {
    TWControllerTimingReset();
    // Set before the controller is built; 30 ms take the place of the one-minute default, so the
    // test can wait for the join to run out.
    TWControllerTimingGet().transitionalMs = 30;
    TWController controller(new TWFakeKCP());
    controller.GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    QSignalSpy changes(&controller, &TWController::ActionStateChanged);
    controller.SetActionState(TW_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    // Waits for any change away from joining, so that a wrong next state shows up in the check
    // below and not as a timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.GetActionState() != TW_CONTROLLER_ACTION_STATE_JOINING_ROOM; },
                                kWaitMs));
    EXPECT_EQ(controller.GetActionState(), TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    // The bridge is told to drop the join.
    auto *bridge = static_cast<TWFakeKCP *>(controller.GetBridge());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bridge->Requests().empty(); }, kWaitMs));
    EXPECT_EQ(bridge->Requests().back().type, TW_REQUEST_TYPE_CANCEL_CONFERENCE);
    // These tests have no fixture to restore the shared timings, so each one does it itself.
    TWControllerTimingReset();
}

TEST(ControllerTimers, WakeShowsRestoringThenTheOldStateUnlessItChanged) {
    TWControllerTimingReset();
    TWControllerTimingGet().wakeUpDelayMs = 30;
    struct Case {
        int before;
        bool changeMeanwhile;
        int during;
        int after;
    };
    // Signed out, 0, the wake shows nothing. State 5 becomes 14 during the delay and then 5 again.
    // In the third row the state is changed to 13 meanwhile, so the end of the delay must not put
    // back the old 6.
    for (const Case &c : {Case{TW_CONTROLLER_PORTAL_STATE_NONE, false, 0, 0}, Case{5, false, 14, 5},
                          Case{6, true, 14, 13}}) {
        SCOPED_TRACE(c.before);
        TWController controller(new TWFakeKCP());
        controller.GetLogin()->SetPortalState(static_cast<TWControllerPortalState>(c.before));
        controller.TWIEventNotification(TWISystemEventReceiverDefs::SystemWillSleep);
        // Going to sleep alone must not be visible in the portal state; only waking is.
        EXPECT_EQ(int(controller.GetPortalState()), c.before);
        controller.TWIEventNotification(TWISystemEventReceiverDefs::SystemDidWake);
        controller.TWIEventNotification(TWISystemEventReceiverDefs::SystemDidWake);  // duplicate: only logged
        EXPECT_EQ(int(controller.GetPortalState()), c.during);
        if (c.changeMeanwhile) {
            controller.GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY);
        }
        // Waits for the timer to be gone and not for a state, because in the first row the state
        // never changes and in the last it already has its final value.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.GetPrivate()->wakeUpDelayTimer.isNull(); }, kWaitMs));
        EXPECT_EQ(int(controller.GetPortalState()), c.after);
    }
    TWControllerTimingReset();
}

TEST_F(Controller, OneTimeSettings) {
    // With no password and a zero number there is nothing to set, so no request may go out.
    controller->ProcessOneTimeSettings(false, "", 0);
    EXPECT_TRUE(bridge->Requests().empty());
    // A password and a number become two requests that each write a single field, selector 1 for
    // the password and 2 for the other.
    controller->ProcessOneTimeSettings(false, "proxy-secret", 1);
    // Unanswered one-field writes do not hold the settings store back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->Kept().size() == 2; }, kWaitMs));
    auto *password = static_cast<TWRequestResponseGetOrUpdateConfiguration *>(bridge->Kept()[0].get());
    auto *field = static_cast<TWRequestResponseGetOrUpdateConfiguration *>(bridge->Kept()[1].get());
    // The one-field kind matters: a full settings write would also carry the other fields of a
    // fresh record and overwrite what is stored.
    EXPECT_EQ(password->ConfigurationType, TW_CONFIGURATION_TYPE_FIELD_GET_AND_SET);
    EXPECT_EQ(password->FieldSelector, 1);
    EXPECT_EQ(password->NetworkWebProxyPassword, "proxy-secret");
    EXPECT_EQ(field->FieldSelector, 2);
    EXPECT_FALSE(TWFakeLogHas("proxy-secret"));
}

TEST(TWRequestResponseGetOrUpdateConfiguration, FreshRecordAndListSetters) {
    TWRequestResponseGetOrUpdateConfiguration record;
    EXPECT_EQ(record.GetRequestType(), TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION);
    for (const QString *text : {&record.StatusCurrentUserInfo, &record.NetworkHomeServerAndPort,
                                &record.NetworkWebProxyPassword, &record.OptionsRingingDeviceName,
                                &record.DeviceLostName}) {
        // A default QString is null, so the record has to give its texts an empty but non-null
        // value itself.
        EXPECT_FALSE(text->isNull());
        EXPECT_TRUE(text->isEmpty());
    }
    EXPECT_TRUE(record.Requester.isNull());
    EXPECT_FALSE(record.SettingsStoreDispatched);
    EXPECT_EQ(record.FieldSelector, 0);
    EXPECT_TRUE(record.DevicesMicrophones.empty() && record.DevicesSpeakers.empty() &&
                record.DevicesCameras.empty() && record.RingDevices.empty());
    // The fields are the shown name, the companion name, the recommended flag and the locked audio
    // options, in this order. The two devices differ in each, so swapped fields would be noticed.
    const std::vector<TWConfigurationDevice> two = {{"Mic A", "alsa-a", true, false}, {"Mic B", "", false, true}};
    record.SetDevicesMicrophones(two);
    ASSERT_EQ(record.DevicesMicrophones.size(), 2u);
    EXPECT_EQ(record.DevicesMicrophones[0].CompanionName, "alsa-a");
    EXPECT_TRUE(record.DevicesMicrophones[0].Recommended);
    EXPECT_TRUE(record.DevicesMicrophones[1].AudioOptionsLocked);
    // The setter replaces the whole list; an empty list clears it and does not mean "leave as it
    // is".
    record.SetDevicesMicrophones({});
    EXPECT_TRUE(record.DevicesMicrophones.empty());
    record.SetRingDevices(two);
    EXPECT_EQ(record.RingDevices.size(), 2u);
    // Each kind of device has its own list, so setting one must not fill another.
    EXPECT_TRUE(record.DevicesCameras.empty());
}

// ---- Settings store ----

class SettingsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        TalvoClientFakeReset();
        // The store runs here without a controller; the test plays the controller's part through
        // the signal and through HandleGetSetResponse.
        store = std::make_unique<TWControllerSettings>(nullptr, nullptr);
        // The store emits from its worker thread. With the receiver object as context the lambda
        // runs on the test's thread, so the vector needs no lock, but it fills only while events
        // are processed.
        QObject::connect(store.get(), &TWControllerSettings::SendRequest, &receiver,
                         [this](TWRequestResponse *request) {
                             dispatched.push_back(static_cast<TWRequestResponseGetOrUpdateConfiguration *>(request));
                         });
    }
    void TearDown() override {
        // The store goes first so that its worker emits nothing more. Then the calls already
        // posted to the receiver are delivered by hand, which brings the last dispatched requests
        // into the vector, where they are deleted. In another order such a request would belong to
        // nobody.
        store.reset();
        QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
        for (auto *request : dispatched) {
            delete request;
        }
    }
    // The returned pointer can still be read after the dispatch, because dispatched requests are
    // deleted only in TearDown.
    TWRequestResponseGetOrUpdateConfiguration *Queue(int kind) {
        auto *request = new TWRequestResponseGetOrUpdateConfiguration();
        request->ConfigurationType = kind;
        store->HandleGetSetRequest(request);
        return request;
    }
    bool WaitDispatched(size_t count) {
        // Waits for at least the given number and then insists on exactly that number, so a
        // request let through too early fails the test as well.
        return QTest::qWaitFor([&] { return dispatched.size() >= count; }, kWaitMs) && dispatched.size() == count;
    }
    int Waiting() {
        // The worker takes requests from the same queue, so its length is read under the queue's
        // lock. A request that has been dispatched is no longer counted.
        std::lock_guard<std::mutex> lock(store->GetPrivate()->queueMutex);
        return store->GetPrivate()->queue.size();
    }
    // Searches the log lines written since the last reset of the fake, so a test that counts lines
    // has to reset it first if earlier steps logged too.
    std::vector<std::string> LinesWith(const std::string &text) {
        std::vector<std::string> found;
        for (const std::string &line : TalvoClientFakeLogLines()) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    QObject receiver;
    std::unique_ptr<TWControllerSettings> store;
    // In the order of dispatch, and the owner of these requests until TearDown.
    std::vector<TWRequestResponseGetOrUpdateConfiguration *> dispatched;
};

TEST_F(SettingsStore, OneRequestInFlightTheNextAfterItsAnswer) {
    auto *first = Queue(TW_CONFIGURATION_TYPE_OPTIONS);
    ASSERT_TRUE(WaitDispatched(1));
    EXPECT_EQ(dispatched[0], first);
    EXPECT_TRUE(first->SettingsStoreDispatched);
    EXPECT_FALSE(LinesWith("(QueueSize=(0)").empty());
    auto *second = Queue(TW_CONFIGURATION_TYPE_NETWORK);
    // The gate is taken: the second waits in the queue until the first is answered.
    EXPECT_EQ(Waiting(), 1);
    EXPECT_FALSE(second->SettingsStoreDispatched);
    // The answer is the same object as the request. The store frees the gate but does not delete
    // it, so the test can go on using it.
    store->HandleGetSetResponse(first);
    ASSERT_TRUE(WaitDispatched(2));
    EXPECT_EQ(dispatched[1], second);
    // Answered with the gate free and an empty queue: the next request goes out at once.
    store->HandleGetSetResponse(second);
    // Queued after the answer, so this time the gate is open before the request arrives and not
    // the other way round.
    auto *third = Queue(TW_CONFIGURATION_TYPE_STATUS);
    ASSERT_TRUE(WaitDispatched(3));
    EXPECT_EQ(dispatched[2], third);
}

TEST_F(SettingsStore, ElevenWaitingFreeTheGateOnEveryAppend) {
    Queue(TW_CONFIGURATION_TYPE_OPTIONS);
    ASSERT_TRUE(WaitDispatched(1));
    // One request is in flight and ten wait behind it, which is the most the store accepts without
    // acting.
    for (int i = 0; i < 10; ++i) {
        Queue(TW_CONFIGURATION_TYPE_STATUS);
    }
    EXPECT_TRUE(LinesWith("and therefore unlocking").empty());
    EXPECT_EQ(Waiting(), 10);
    // The eleventh waiting request makes the store open the gate although no answer came, so an
    // answer that is lost cannot block the settings for good. One request leaves, and 11 - 1 = 10
    // wait again.
    Queue(TW_CONFIGURATION_TYPE_STATUS);
    ASSERT_EQ(LinesWith("and therefore unlocking").size(), 1u);
    EXPECT_NE(LinesWith("-----(QueueSize=(11) and therefore unlocking")[0], "");
    ASSERT_TRUE(WaitDispatched(2));
    EXPECT_EQ(Waiting(), 10);
    // The queue is back at ten, so a single further request reaches eleven and opens the gate once
    // more. This brings the dispatched requests to three with none of them answered.
    Queue(TW_CONFIGURATION_TYPE_STATUS);
    EXPECT_EQ(LinesWith("-----(QueueSize=(11) and therefore unlocking").size(), 2u);
    ASSERT_TRUE(WaitDispatched(3));
}

TEST_F(SettingsStore, AnAnswerThatDoesNotBelongLeavesTheGateAlone) {
    auto *first = Queue(TW_CONFIGURATION_TYPE_OPTIONS);
    ASSERT_TRUE(WaitDispatched(1));
    // A local object will do, since the store does not take over the answers it is given.
    TWRequestResponseGetOrUpdateConfiguration notice;
    notice.ConfigurationType = TW_CONFIGURATION_TYPE_DEVICES_CHANGED;
    store->HandleGetSetResponse(&notice);
    // A device notice is something the library sends unasked, not an answer to a request. It is
    // logged twice, once for its kind and once with its id, and must not open the gate.
    EXPECT_EQ(LinesWith("Unknown configuration type = 5").size(), 1u);
    EXPECT_EQ(LinesWith(QString("does not belong here------ ID=(%1) (Type=(1017)").arg(notice.GetRequestID())
                            .toStdString()).size(), 1u);
    Queue(TW_CONFIGURATION_TYPE_STATUS);
    EXPECT_EQ(Waiting(), 1);  // still held by the first
    store->HandleGetSetResponse(first);
    ASSERT_TRUE(WaitDispatched(2));
}

TEST_F(SettingsStore, OneFieldWritesAreNotAnsweredAndDoNotHoldTheGate) {
    Queue(TW_CONFIGURATION_TYPE_FIELD_GET_AND_SET);
    Queue(TW_CONFIGURATION_TYPE_OPTIONS);
    // Both go out although nothing is answered in between. If the one-field write held the gate,
    // the second request would wait until the timeout.
    ASSERT_TRUE(WaitDispatched(2));
}

TEST_F(SettingsStore, ChangeLogsNameChangedFieldsAndMaskEveryPassword) {
    struct Case {
        std::function<void(TWRequestResponseGetOrUpdateConfiguration &)> fill;
        int kind;
        std::vector<std::string> lines;  // the changes logged, in order
    };
    // The rows build on each other, as one store keeps what earlier answers brought. The cameras
    // set in the third row are what the fourth and fifth are compared with.
    const std::vector<Case> cases = {
        {[](auto &r) {
             // The port is filled in first but logged third: the order of the log lines comes from
             // the store, not from the order of the assignments here.
             r.NetworkProxyServerPort = 8080;
             r.NetworkWebProxyUsername = "proxy-user";
             r.NetworkWebProxyPassword = "proxy-secret-1";
             r.NetworkHomeServerPassword = "home-secret-1";
         },
         TW_CONFIGURATION_TYPE_NETWORK,
         {"... Settings... : (NetworkWebProxyUsername) changed from() to (proxy-user))",
          "... Settings... : (NetworkWebProxyPassword) changed from XXXX to YYYY)",
          "... Settings... : (NetworkProxyServerPort) changed from(0) to (8080))",
          "... Settings... : (NetworkHomeServerPassword) changed from XXXX to YYYY)"}},
        {[](auto &r) { r.StatusCurrentConferenceHDResolution = 1.5f; }, TW_CONFIGURATION_TYPE_STATUS,
         {"... Settings... : (StatusCurrentConferenceHDResolution) changed from(0) to (1.5))"}},
        {[](auto &r) { r.SetDevicesCameras({{"Cam A", "", false, false}, {"Cam B", "", false, false}}); },
         TW_CONFIGURATION_TYPE_DEVICES, {"(DevicesCameras) changed from() to (Cam A;Cam B;)"}},
        // The same names with other flags: no change.
        {[](auto &r) { r.SetDevicesCameras({{"Cam A", "x", true, true}, {"Cam B", "", false, false}}); },
         TW_CONFIGURATION_TYPE_DEVICES, {}},
        {[](auto &r) { r.SetDevicesCameras({{"Cam B", "", false, false}, {"Cam A", "", false, false}}); },
         TW_CONFIGURATION_TYPE_DEVICES, {"(DevicesCameras) changed from(Cam A;Cam B;) to (Cam B;Cam A;)"}},
        {[](auto &) {}, TW_CONFIGURATION_TYPE_SET, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // Clears only the log; the store and its record stay.
        TalvoClientFakeReset();
        TWRequestResponseGetOrUpdateConfiguration answer;
        answer.ConfigurationType = c.kind;
        // What the store already holds, so that only the filled fields differ.
        {
            // The lock ends with this block, before the answer is handled. A std::mutex cannot be
            // taken twice by one thread, so the store could hang if it were still held there.
            std::lock_guard<std::mutex> lock(store->GetPrivate()->recordMutex);
            const auto &stored = store->GetPrivate()->stored;
            answer.NetworkProxyServerPort = stored.NetworkProxyServerPort;
            answer.NetworkWebProxyUsername = stored.NetworkWebProxyUsername;
            answer.NetworkWebProxyPassword = stored.NetworkWebProxyPassword;
            answer.NetworkHomeServerPassword = stored.NetworkHomeServerPassword;
            answer.StatusCurrentConferenceHDResolution = stored.StatusCurrentConferenceHDResolution;
            answer.SetDevicesCameras(stored.DevicesCameras);
        }
        // Applied after the copy, so that it overrides the stored values; the other way round the
        // copy would wipe out the change.
        c.fill(answer);
        store->HandleGetSetResponse(&answer);
        std::vector<std::string> changes;
        for (const std::string &line : TalvoClientFakeLogLines()) {
            const size_t at = line.find("changed from");
            if (at != std::string::npos) {
                // Cuts the change out of the whole log line. It starts at the "... Settings... : "
                // mark if the line has one, otherwise at the bracket before the field name, as
                // with the camera lists, and ends at the next tab. Without a tab the length is
                // larger than the rest, and substr takes the line to its end.
                const size_t start = line.rfind("... Settings... : ", at);
                const size_t open = start != std::string::npos ? start : line.rfind(" (", at) + 1;
                changes.push_back(line.substr(open, line.find('\t', at) - open));
            }
        }
        EXPECT_EQ(changes, c.lines);
    }
    // A set request logs what the user is changing, the web proxy's user and password masked.
    TalvoClientFakeReset();
    auto *set = new TWRequestResponseGetOrUpdateConfiguration();
    set->ConfigurationType = TW_CONFIGURATION_TYPE_SET;
    // Differs from the name stored by the first row, so it counts as a change. A set request masks
    // the user name too, while the answer above logged it.
    set->NetworkWebProxyUsername = "other-user";
    set->NetworkWebProxyPassword = "proxy-secret-2";
    set->Video720p30 = true;
    set->NetworkProxyServerPort = 8080;  // unchanged
    store->HandleGetSetRequest(set);
    ASSERT_TRUE(WaitDispatched(1));
    // Three fields differ from the record: user name, password and Video720p30. The port was
    // stored as 8080 by the first row, so it gives no line.
    EXPECT_EQ(LinesWith("changing").size(), 3u);
    EXPECT_EQ(LinesWith("(NetworkWebProxyUsername) changing from XXXX to YYYY)").size(), 1u);
    EXPECT_EQ(LinesWith("(NetworkWebProxyPassword) changing from XXXX to YYYY)").size(), 1u);
    EXPECT_EQ(LinesWith("(Video720p30) changing from(0) to (1))").size(), 1u);
    EXPECT_TRUE(LinesWith("TWControllerSettings").size() >= 1u);  // the worker's name on its lines
    // Beginnings of the values, so "proxy-secret" finds the password with any number at its end.
    for (const char *secret : {"proxy-secret", "home-secret", "other-user"}) {
        EXPECT_TRUE(LinesWith(secret).empty()) << secret;
    }
}

// ---- Shutdown ----

// Emits ConferenceForming on the bridge's own thread, as the bridge does
// while a conference forms; returns once the emit is under way.
void HoldBridgeInConferenceForming(TWKCPBase *bridge, std::atomic<int> &stage) {
    // Paired with the acquire at the start of the lambda: what this thread wrote before is handed
    // over along with the posted call. The pair inside the lambda does the same around the
    // blocking emit.
    TWHandoffRelease();
    // Queued to the bridge, so the lambda runs on the thread the bridge lives in. The stage is
    // captured by reference and has to stay alive until it has become 2.
    QMetaObject::invokeMethod(
        bridge,
        [bridge, &stage] {
            TWHandoffAcquire();
            // Set before the emit, because afterwards this thread is blocked and can report
            // nothing. Stage 1 means the emit is about to happen, stage 2 that the UI slot has
            // run.
            stage = 1;
            TWHandoffRelease();
            emit bridge->ConferenceForming(3);  // blocks until the UI thread has run the slot
            TWHandoffAcquire();
            stage = 2;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(keltest::WaitFor([&] { return stage.load() >= 1; }));
}

TEST(ControllerShutdown, ABridgeHeldInABlockingCallEndsAndIsDeleted) {
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "real bridge on the fake library" : "fake bridge");
        TWControllerTimingReset();
        TalvoClientFakeReset();
        TWKCPBase *bridge = nullptr;
        if (!real) {
            bridge = new TWFakeKCP();
            bridge->start();
            // A thread object lives in the thread that made it. Only after this move do its slots
            // and posted calls run on the thread it stands for.
            bridge->moveToThread(bridge);
        }
        auto controller = std::make_unique<TWController>(bridge);
        // With a null pointer the controller makes the real bridge itself, so it is read back here
        // for both cases.
        bridge = controller->GetBridge();
        // If the bridge lived on this thread, the blocking emit would wait for its own thread and
        // never return.
        ASSERT_NE(bridge->thread(), QThread::currentThread());
        std::atomic<int> stage{0};
        HoldBridgeInConferenceForming(bridge, stage);
        QPointer<QObject> watch(bridge);
        // The bridge waits for the UI thread to run its slot while the UI thread waits for the
        // bridge to end. The controller has to keep serving such calls during its wait, or both
        // would stand still.
        controller.reset();  // must neither hang nor delete a running thread
        // The emit returned, so the bridge was let go in an orderly way and not just abandoned.
        EXPECT_EQ(stage.load(), 2);
        EXPECT_TRUE(watch.isNull());
        EXPECT_TRUE(TWFakeLogHas("after delete"));
        EXPECT_FALSE(TWFakeLogHas("did not end"));
    }
}

TEST(ControllerConnections, TheBridgeWaitsForTheUiOnTheTwoBlockingSignals) {
    // The bridge's thread goes on from these two only once the UI thread ran
    // the slot: the joining window exists before the bridge continues.
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "real bridge on the fake library" : "fake bridge");
        TWControllerTimingReset();
        TalvoClientFakeReset();
        TWKCPBase *bridge = nullptr;
        if (!real) {
            bridge = new TWFakeKCP();
            bridge->start();
            bridge->moveToThread(bridge);
        }
        auto controller = std::make_unique<TWController>(bridge);
        bridge = controller->GetBridge();
        // What the bridge sees right after each emit returns.
        std::atomic<int> joiningWindowUp{-1};
        std::atomic<int> answerHandled{-1};
        // A plain pointer for the bridge's thread. It stays valid because the loop waits for the
        // last result before the controller goes at the end of the round.
        TWController *ui = controller.get();
        TWHandoffRelease();
        QMetaObject::invokeMethod(
            bridge,
            [ui, bridge, &joiningWindowUp, &answerHandled] {
                TWHandoffAcquire();
                TWHandoffRelease();
                emit bridge->ConferenceForming(2);
                TWHandoffAcquire();
                // Read at once after the emit. With an ordinary queued signal the bridge would get
                // here before the UI thread had made the window.
                joiningWindowUp = ui->GetJoiningWindow() != nullptr ? 1 : 0;
                // An answer queued before the second one is handled by the time it returns.
                auto *prefix = new TWRequestResponsePortalInfo();
                prefix->prefix = "42";
                TWHandoffRelease();
                emit bridge->SendPlugInResponse(prefix);
                emit bridge->OnPreDirectCallingJoiningOrInvitingComplete();
                TWHandoffAcquire();
                // Written last, so once it is set the first result is there too, and the test
                // needs to wait for only one of them.
                answerHandled = ui->GetPortalExtensionPrefix() == "42" ? 1 : 0;
            },
            Qt::QueuedConnection);
        // This wait processes events, which is what lets the blocked slots run. A wait that only
        // sleeps would leave the bridge stuck in its first emit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerHandled.load() >= 0; }, kWaitMs));
        TWHandoffAcquire();
        EXPECT_EQ(joiningWindowUp.load(), 1);
        EXPECT_EQ(answerHandled.load(), 1);
    }
    TWControllerTimingReset();
}

TEST(ControllerShutdown, ABridgeThatDoesNotEndIsLeftRunningNotDeleted) {
    TWControllerTimingReset();
    // The longest time the controller may wait for the bridge's thread. It is short here because
    // the test has to sit through all of it.
    TWControllerTimingGet().shutdownWaitMs = 100;
    TalvoClientFakeReset();
    auto *bridge = new TWFakeKCP();
    QSemaphore entered;
    QSemaphore release;
    // Blocks the bridge's thread inside a request handler until the test releases it. Unlike a
    // blocking signal, the UI thread cannot end this by serving calls.
    bridge->SetScript(TW_REQUEST_TYPE_DTMF, [&](TWRequestResponse *) {
        entered.release();
        release.acquire();
        return false;
    });
    bridge->start();
    bridge->moveToThread(bridge);
    auto controller = std::make_unique<TWController>(bridge);
    controller->OnRequest(new TWRequestResponse(TW_REQUEST_TYPE_DTMF));
    // Makes sure the handler is really stuck before the shutdown begins; otherwise the quit could
    // overtake the request and the thread would end in time.
    ASSERT_TRUE(entered.tryAcquire(1, kWaitMs));
    controller.reset();
    EXPECT_TRUE(TWFakeLogHas("The bridge thread did not end within 100 ms: it is left running"));
    EXPECT_FALSE(TWFakeLogHas("after delete"));
    // The pointer is still good, because a controller that gives up does not delete the bridge.
    EXPECT_TRUE(bridge->isRunning());
    release.release();
    // The quit handling was queued behind the stuck handler: the thread ends now.
    ASSERT_TRUE(bridge->wait(kWaitMs));
    TWHandoffAcquire();
    // Read only after the thread has ended, so nothing writes to it any more. The quit was handled
    // once, although the controller that asked for it is gone.
    EXPECT_EQ(bridge->synchronousQuits, 1);
    // The test has to delete the bridge now that the controller has left it behind. It must be
    // done after the wait, since destroying a QThread that still runs ends the program.
    delete bridge;
    TWControllerTimingReset();
}

}  // namespace

namespace {

// ---- Languages ----

TEST(TWLanguage, SuffixTable) {
    // The position is the language number, so "de" at position 2 is language 2. Stored settings
    // hold the suffix, which makes the text as binding as the order.
    const char *const suffixes[] = {"",   "en", "de", "es",    "fr", "it", "ja", "ko", "pt", "zh_cn",
                                    "po", "fi", "zh_tw", "th", "ru", "tr", "no", "sv", "nl"};
    for (int i = 0; i <= 18; ++i) {
        EXPECT_EQ(TWLanguage(i).GetLanguageSuffix(), suffixes[i]);
        // The way back is checked from 1 on; 0 is the number given for a suffix that is not known.
        if (i > 0) {
            EXPECT_EQ(TWLanguage::GetLanguageTypeFromSuffix(suffixes[i]), i);
        }
    }
    for (int outside : {-1, 19}) {
        EXPECT_EQ(TWLanguage(outside).GetLanguageSuffix(), "");
    }
    // The lookup is exact: capitals or a region make a suffix unknown. Cutting "de_DE" down to
    // "de" is done when a language is loaded, not here.
    for (const char *unknown : {"", "pl", "EN", "zh_CN", "de_DE"}) {
        EXPECT_EQ(TWLanguage::GetLanguageTypeFromSuffix(unknown), 0) << unknown;
    }
}

TEST(TWLanguage, LoadingFallsBackToEnglishForMissingCataloguesAndKeys) {
    struct Case {
        const char *text;
        int language;
        const char *catalogue;
    };
    // A known suffix is used as it is, as with zh_tw. Otherwise the part before the region is
    // tried, so de_DE gives 2 and pt_BR gives 8. For zh_TW and pl_PL neither is known: the
    // language stays 0 and the English catalogue is loaded.
    for (const Case &c : {Case{"de_DE", 2, "qttw_de.qm"}, Case{"zh_tw", 12, "qttw_zh_tw.qm"},
                          Case{"zh_TW", 0, "qttw_en.qm"}, Case{"po", 10, "qttw_po.qm"}, Case{"pl_PL", 0, "qttw_en.qm"},
                          Case{"pt_BR", 8, "qttw_pt.qm"}, Case{"en", 1, "qttw_en.qm"}}) {
        SCOPED_TRACE(c.text);
        TWApplication::LoadLanguage(c.text);
        EXPECT_EQ(TWApplication::GetCurrentLanguage().language, c.language);
        EXPECT_TRUE(TWApplication::GetLoadedCatalogue().endsWith(c.catalogue))
            << TWApplication::GetLoadedCatalogue().toStdString();
        // The other catalogues lack this key: it reads in English, never as the key.
        EXPECT_EQ(QCoreApplication::translate("QTTW", "APP_STRINGS_TIM_LOGIN"), "Log in");
    }
}

TEST(TWLanguage, TheStartUpChoiceStoresWhatItRecognised) {
    struct Case {
        const char *stored;  // null: absent
        const char *locale;
        int language;
        const char *storedAfter;
    };
    // Without a stored choice, or with an empty one, the system's locale decides, and the suffix
    // found is stored. A stored language wins: "it" stays although the locale is German. For an
    // unknown locale the key is still written, only without a suffix.
    for (const Case &c : {Case{nullptr, "de_DE", 2, "de"}, Case{nullptr, "pl_PL", 0, ""}, Case{"", "fr_FR", 4, "fr"},
                          Case{"it", "de_DE", 5, "it"}}) {
        SCOPED_TRACE(c.locale);
        {
            // The lock is limited to this block, so it is released before the setting is written
            // and the language chosen.
            std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
            TWApplication::GetSettingsPtr()->remove("general/language");
        }
        if (c.stored != nullptr) {
            TWApplication::SetConfig("general", "language", c.stored);
        }
        // Keeps the present default locale. It is put back right after the choice and before the
        // checks, so a failing check cannot leave a foreign locale behind.
        const QLocale before;
        QLocale::setDefault(QLocale(c.locale));
        TWApplication::ChooseLanguage();
        QLocale::setDefault(before);
        EXPECT_EQ(TWApplication::GetCurrentLanguage().language, c.language);
        const QVariant stored = TWApplication::GetConfig("general", "language");
        // Tells an empty stored value from a missing key: the choice must leave the key in place
        // even when nothing was recognised.
        EXPECT_TRUE(stored.isValid());
        EXPECT_EQ(stored.toString(), c.storedAfter);
    }
    // Later tests compare English texts and expect English to be the current language, so the last
    // row's choice must not stay.
    TWApplication::LoadLanguage("en");
}

TEST_F(Controller, ALanguageChangeIsStoredRequiredThenAnnounced) {
    QSignalSpy required(controller.get(), &TWController::LanguageRequired);
    QSignalSpy changed(controller.get(), &TWController::LanguageChanged);
    controller->OnLanguageChanged(TWLanguage(1));  // the current one: nothing
    EXPECT_EQ(required.count(), 0);
    // Language 2 is "de" in the suffix table above, and the setting keeps that suffix, not the
    // number. Both signals come before the call returns, so no wait is needed.
    controller->OnLanguageChanged(TWLanguage(2));
    ASSERT_EQ(required.count(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(required.at(0).at(0).value<TWLanguage>().language, 2);
    EXPECT_EQ(TWApplication::GetConfig("general", "language").toString(), "de");
}

}  // namespace
