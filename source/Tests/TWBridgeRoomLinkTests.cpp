// A room link on the bridge against the fake client library: whether the
// library hands links to the windows (two options, the second following the
// single sign-on setting), and a signed-in user's join by a link: the room
// behind the key looked up first (the user's own room told), then, after the
// shortened delay, the join with the key, PIN and the link's choices, cut to
// the record's fields; a single sign-on user joined only once signed in; a
// later link replacing a waiting one; an ended conference dropping it. And
// the whole road: a link the library hands over while the user is signed in
// to its portal, joined from the room-link window through the controller.
#include <gtest/gtest.h>
#include <string.h>

#include <QTest>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Login/TWFancyGuestPlaceHolderLineEdit.h"
#include "source/Login/TWGuestLoginButton.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"
#include "source/Requests/TWRequestResponseUpdateConferenceInfo.h"
#include "source/Rooms/TWRoomLinkAsGuest.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Tests/Support/TWFakeLog.h"
#include "source/Tests/Support/TWBridgeEmitted.h"

// Qt and GLib are not built with ThreadSanitizer (see the bridge's own suite).
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

// Upper bound in milliseconds for the waits below. A wait ends as soon as its condition holds, so
// only a failing run takes this long.
constexpr int kRoomLinkWaitMs = 20000;

// The library's side: the private requests it was given (code, first byte),
// the entity it reports as the signed-in user's ("" fails the request), the
// owner of the room behind every key, and whether it refuses the first option.
struct RoomLinkLibrary {
    // Guards the recorded requests, which the script's handlers add to while a test reads them.
    // The tests set the other fields without it, so these have to be set before the script is
    // installed.
    std::mutex mutex;
    std::vector<std::pair<uint32_t, int>> privateRequests;
    std::string selfEntity = "member-1";
    std::string roomOwner = "member-9";
    bool refuseClientLink = false;
    // Copied into the header of the look-up's answer; any value but 0 makes the look-up fail.
    uint32_t entityError = 0;
    // Sets the outcome of the join: 0 gives the result 1000, anything else gives 1004 with this
    // number as the secondary code. With 6 the answer carries 1004 and 6.
    uint32_t joinSecondary = 0;

    // Returns a copy, so that a caller can walk the list after the lock is gone while further
    // requests are still being added.
    std::vector<std::pair<uint32_t, int>> Private() {
        std::lock_guard<std::mutex> lock(mutex);
        return privateRequests;
    }
};

// Reads the library without locking: the caller already holds the mutex, and locking it a second
// time on the same thread is not allowed. A failing look-up differs only in the header's error;
// the result stays 1000 and both ids are still filled in.
TalvoClientFakeOutEvent EntityAnswer(const RoomLinkLibrary &library) {
    TWKCSoapEntityByRoomKeyResult_ record;
    memset(&record, 0, sizeof record);
    record.header.type = TW_KCSOAP_GET_ENTITY_BY_ROOMKEY;
    record.header.error = library.entityError;
    record.result = 1000;
    TW_RECORD_PUT(record.entityId, QByteArray("room-42"));
    TW_RECORD_PUT(record.ownerId, QByteArray(library.roomOwner.c_str()));
    return TalvoClientFakeOutEventMake(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, record);
}

// Builds on the default script and replaces two entries: the handler for portal events, which
// answers look-ups and joins, and the one for private requests. Both handlers hold their own
// reference to the library, so it stays alive when a test puts a new one into library_ for its
// next case.
TalvoClientFakeScript RoomLinkScript(const std::shared_ptr<RoomLinkLibrary> &library) {
    TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
    script.events[TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP] = [library](const std::vector<uint8_t> &bytes) {
        uint32_t type = 0;
        // Copies no more bytes than the event has; an empty event leaves the type at 0 and so gets
        // no answer.
        memcpy(&type, bytes.data(), std::min(bytes.size(), sizeof type));
        std::lock_guard<std::mutex> lock(library->mutex);
        if (type == TW_KCSOAP_GET_ENTITY_BY_ROOMKEY) {
            return std::vector<TalvoClientFakeOutEvent>{EntityAnswer(*library)};
        }
        if (type == TW_KCSOAP_JOIN_WITH_ROOMKEY) {
            TWKCSoapJoinWithRoomKeyResult_ record;
            memset(&record, 0, sizeof record);
            record.header.type = TW_KCSOAP_JOIN_WITH_ROOMKEY;
            record.result = library->joinSecondary == 0 ? 1000 : 1004;
            record.secondary = library->joinSecondary;
            return std::vector<TalvoClientFakeOutEvent>{
                TalvoClientFakeOutEventMake(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, record)};
        }
        return std::vector<TalvoClientFakeOutEvent>{};
    };
    script.requests[TALVO_CLIENT_REQUEST_PRIVATE] = [library](void *data, uint32_t) {
        auto *tunnel = static_cast<TalvoClientRequestPrivate_ *>(data);
        std::lock_guard<std::mutex> lock(library->mutex);
        const uint32_t code = tunnel->requestType;
        // The value -1 marks a request without data, which keeps it apart from an option sent as
        // 0. The byte is read here because the entity request further down writes its answer into
        // the same buffer.
        const int first = tunnel->data != nullptr && tunnel->dataSize > 0 ? *static_cast<uint8_t *>(tunnel->data) : -1;
        // Recorded before any refusal is decided, so refused requests are counted as well.
        library->privateRequests.push_back({code, first});
        if (code == TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK && library->refuseClientLink) {
            // The casts give every return of the lambda the same type, without which its return
            // type could not be deduced.
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE);
        }
        if (code == TALVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO) {
            if (library->selfEntity.empty()) {
                return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE);
            }
            TWRecordTextPut(static_cast<char *>(tunnel->data), tunnel->dataSize,
                            QByteArray(library->selfEntity.c_str()));
        }
        return 0u;
    };
    return script;
}

// Keeps Qt's events running while it waits, so work queued on the test's own thread still gets
// done.
bool WaitLogFor(const std::string &text) {
    return QTest::qWaitFor([&text] { return TWFakeLogHas(text); }, kRoomLinkWaitMs);
}

// Owns the bridge and collects what it answers. SetUp does not start the bridge, which leaves each
// test free to change the library and the sign-on setting first. Tests with several cases call
// Start once per case and drop the old bridge in between.
class BridgeRoomLink : public ::testing::Test {
  protected:
    void SetUp() override {
        TWBridgeTimingReset();
        // The two delays are short but differ on purpose: the log line naming 20 or 30 ms shows
        // which of them the bridge chose.
        TWBridgeTimingGet().joinAsUserMs = 20;
        TWBridgeTimingGet().joinAsUserSamlMs = 30;
        TWApplication::SetConfig("external", "AuthenticationMethod", QString());
        library_ = std::make_shared<RoomLinkLibrary>();
    }
    void Start() {
        TalvoClientFakeReset();
        // The script has to be in place before the bridge is created, so that even its first
        // requests meet this library.
        TalvoClientFakeSetScript(RoomLinkScript(library_));
        bridge_ = std::make_unique<TWTalvoClientPlugIn>();
        // The direct connection runs the lambda on whichever thread emits the response, hence the
        // lock. An answer is therefore stored by the time the emit returns, and the list takes
        // ownership of it.
        QObject::connect(bridge_.get(), &TWKCPBase::SendPlugInResponse, bridge_.get(),
                                    [this](TWRequestResponse *response) {
                                        std::lock_guard<std::mutex> lock(answersMutex_);
                                        answers_.emplace_back(response);
                                    },
                                    Qt::DirectConnection);
    }
    void TearDown() override {
        // The bridge goes first, while the script and the shortened timing are still set. It also
        // has to be gone before the fixture's members are destroyed, because answers_ and its
        // mutex are destroyed before bridge_ and the connected lambda uses both.
        bridge_.reset();
        TalvoClientFakeReset();
        TWApplication::SetConfig("external", "AuthenticationMethod", QString());
        TWBridgeTimingReset();
    }
    // Only queues the request on the bridge's thread and returns at once; a test has to wait for
    // an effect, or call Drain, before it checks anything.
    void Send(TWRequestResponse *request) {
        TWTalvoClientPlugIn *bridge = bridge_.get();
        TWHandoffPost(bridge, [bridge, request] { bridge->OnIncomingRequest(request); });
    }
    // Runs f on the bridge's thread and waits for it.
    void OnBridge(const std::function<void(TWTalvoClientPlugIn *)> &f) {
        // A failed assertion here leaves only this helper. The calling test runs on, with whatever
        // its variables held before.
        ASSERT_TRUE(TWBridgeRunOn(bridge_.get(), f, kRoomLinkWaitMs));
    }
    // The portal requests of one type the bridge sent, as bytes.
    static std::vector<std::vector<uint8_t>> Soap(uint32_t type) {
        // Picks the events whose first four bytes, the record's type, match; shorter ones are
        // skipped. The bytes are copies, so they stay valid as more events are recorded.
        std::vector<std::vector<uint8_t>> out;
        for (const auto &record : TalvoClientFakeRecords()) {
            uint32_t t = 0;
            if (record.kind == TalvoClientFakeRecord::Event && record.code == TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP &&
                record.bytes.size() >= 4) {
                memcpy(&t, record.bytes.data(), 4);
                if (t == type) {
                    out.push_back(record.bytes);
                }
            }
        }
        return out;
    }
    // Waits for at least the given number, so an extra request does not run into the time limit.
    // Where the exact number matters, the tests compare the size themselves.
    static bool WaitSoap(uint32_t type, size_t count) {
        return QTest::qWaitFor([type, count] { return Soap(type).size() >= count; }, kRoomLinkWaitMs);
    }
    // Every request sent before has been handled once a room-link
    // notification sent after it reached the library.
    void Drain() {
        // The count is taken before sending, so that notifications from earlier in the same test
        // are not mistaken for this one.
        const size_t before = Count(TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK);
        Send(new TWRequestResponsePromptForRoomLink());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Count(TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK) > before; },
            kRoomLinkWaitMs));
    }
    size_t Count(uint32_t code) {
        size_t n = 0;
        for (const auto &request : library_->Private()) {
            n += request.first == code;
        }
        return n;
    }
    // The pointers are borrowed from answers_ and are valid only until that list is cleared.
    std::vector<TWRequestResponseUpdateConferenceInfo *> RoomAnswers() {
        std::lock_guard<std::mutex> lock(answersMutex_);
        std::vector<TWRequestResponseUpdateConferenceInfo *> out;
        for (const auto &answer : answers_) {
            if (auto *info = qobject_cast<TWRequestResponseUpdateConferenceInfo *>(answer.get())) {
                out.push_back(info);
            }
        }
        return out;
    }
    // A complete link with only the microphone muted; tests change single fields before sending
    // it. The password is a distinctive text so that it can be searched for in the bytes sent.
    static TWRequestResponseJoinLinkAsUser *Link(const QString &key) {
        auto *link = new TWRequestResponseJoinLinkAsUser();
        link->portalAddress = "https://portal.test";
        link->roomKey = key;
        link->roomPin = "4711";
        link->userName = "zoe";
        link->password = "s3cret";
        link->muteMicrophone = true;
        return link;
    }
    // Reads one text field of a record by its offset and size. Nothing is checked here: the bytes
    // have to reach at least to offset plus size.
    static QString Field(const std::vector<uint8_t> &bytes, size_t offset, size_t size) {
        return TWRecordTextGet(reinterpret_cast<const char *>(bytes.data()) + offset, size);
    }

    std::shared_ptr<RoomLinkLibrary> library_;
    std::unique_ptr<TWTalvoClientPlugIn> bridge_;
    std::mutex answersMutex_;
    std::vector<std::unique_ptr<TWRequestResponse>> answers_;
};

TEST_F(BridgeRoomLink, TheNotificationSetsBothOptionsAndLogsARefusal) {
    struct Case {
        bool enable;
        bool singleSignOn;
        bool refuse;
    };
    // The cases show that the options do not depend on each other: the second sends 0 for the
    // client link and 1 for the helper port. In the third the first option is refused, and the
    // second must still be sent.
    for (const Case &c : {Case{true, false, false}, Case{false, true, false}, Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.enable << c.singleSignOn << c.refuse);
        // A new library for each case starts with an empty list of requests, which the wait for a
        // count of exactly 1 relies on.
        library_ = std::make_shared<RoomLinkLibrary>();
        library_->refuseClientLink = c.refuse;
        TWApplication::SetConfig("external", "AuthenticationMethod", QString(c.singleSignOn ? "SAML" : ""));
        Start();
        auto *notification = new TWRequestResponsePromptForRoomLink();
        notification->enableRoomLinks = c.enable;
        Send(notification);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Count(TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK) == 1; },
            kRoomLinkWaitMs));
        std::map<uint32_t, int> values;
        for (const auto &request : library_->Private()) {
            values[request.first] = request.second;
        }
        EXPECT_EQ(values[TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK], c.enable ? 1 : 0);
        EXPECT_EQ(values[TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK], c.singleSignOn ? 1 : 0);
        EXPECT_EQ(TWFakeLogHas("TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK return error"), c.refuse);
        EXPECT_FALSE(TWFakeLogHas("is not handled yet"));
        // With the bridge gone no further answer can arrive, so the list checked next is final.
        bridge_.reset();
        // Nothing answers the notification.
        std::lock_guard<std::mutex> lock(answersMutex_);
        for (const auto &answer : answers_) {
            EXPECT_NE(answer->GetRequestType(), TW_REQUEST_TYPE_ROOM_LINK_NOTIFICATION);
        }
        // The list belongs to the fixture and not to the case, so it is emptied before the next
        // bridge starts.
        answers_.clear();
    }
}

TEST_F(BridgeRoomLink, AUserJoinFindsTheRoomThenJoinsWithTheKeyPinAndChoicesCutToTheirFields) {
    struct Case {
        const char *selfEntity;
        const char *owner;
        bool ownRoom;
    };
    // A room is the user's own when the two ids are equal, as with member-9 twice. In the last
    // case the library fails the request for the user's id and the owner is empty; two missing ids
    // must not count as a match.
    for (const Case &c : {Case{"member-1", "member-9", false}, Case{"member-9", "member-9", true},
                          Case{"", "", false}}) {
        SCOPED_TRACE(c.owner);
        library_ = std::make_shared<RoomLinkLibrary>();
        library_->selfEntity = c.selfEntity;
        library_->roomOwner = c.owner;
        library_->joinSecondary = 6;
        Start();
        TWRequestResponseJoinLinkAsUser *link = Link("Ab12");
        // With its eight characters of scheme the address is 308 long. The field holds 257 bytes,
        // so 256 characters arrive and one byte is left for the terminator.
        link->portalAddress = "https://" + QString(300, 'p');
        // Twenty digits, of which sixteen arrive. This limit is tighter than the 81 bytes the PIN
        // takes up in the record.
        link->roomPin = "12345678901234567890";
        link->muteCamera = true;
        Send(link);
        ASSERT_TRUE(WaitSoap(TW_KCSOAP_GET_ENTITY_BY_ROOMKEY, 1));
        const std::vector<uint8_t> lookup = Soap(TW_KCSOAP_GET_ENTITY_BY_ROOMKEY)[0];
        // The key starts at byte 8 and its 128 bytes fill the record to the end: 8 + 128 = 136.
        ASSERT_EQ(lookup.size(), 136u);
        EXPECT_EQ(Field(lookup, 8, 128), "Ab12");
        // The room found is told to the windows; then the join follows the delay.
        ASSERT_TRUE(WaitSoap(TW_KCSOAP_JOIN_WITH_ROOMKEY, 1));
        const std::vector<uint8_t> join = Soap(TW_KCSOAP_JOIN_WITH_ROOMKEY)[0];
        // The fields follow each other: address at 12, key at 12 + 257 = 269, PIN at 269 + 128 =
        // 397, and the three choices from 397 + 81 = 478. They end at 481, and the record is
        // rounded up to 484. A change to the record's layout has to be carried over to these
        // numbers.
        ASSERT_EQ(join.size(), 484u);
        EXPECT_EQ(Field(join, 12, 257).size(), 256);
        EXPECT_TRUE(Field(join, 12, 257).startsWith("https://ppp"));
        EXPECT_EQ(Field(join, 269, 128), "Ab12");
        EXPECT_EQ(Field(join, 397, 81), "1234567890123456");
        EXPECT_EQ(join[478], 1);  // camera
        EXPECT_EQ(join[479], 1);  // microphone
        EXPECT_EQ(join[480], 0);  // speaker
        // No credentials travel with the join.
        EXPECT_EQ(std::string(join.begin(), join.end()).find("s3cret"), std::string::npos);
        // No wait is needed: the room is told before the join goes out, and the join has already
        // been seen.
        const std::vector<TWRequestResponseUpdateConferenceInfo *> rooms = RoomAnswers();
        ASSERT_EQ(rooms.size(), 1u);
        EXPECT_EQ(rooms[0]->kind, 3);
        EXPECT_EQ(rooms[0]->roomEntityId, "room-42");
        EXPECT_EQ(rooms[0]->ownRoom, c.ownRoom);
        // The portal's answer to the join is kept with the waiting link.
        ASSERT_TRUE(WaitLogFor("TALVO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY for user with error :(6)"));
        std::shared_ptr<TWRequestResponseJoinLinkAsUser> pending;
        // The waiting link belongs to the bridge, so the reference is fetched on the bridge's
        // thread.
        OnBridge([&pending](TWTalvoClientPlugIn *bridge) { pending = bridge->GetPendingJoinLinkAsUserRequest(); });
        ASSERT_NE(pending, nullptr);
        // This is the secondary code of the answer, 6, and not its result, 1004.
        EXPECT_EQ(pending->result, 6u);
        // The link was sent with a password; by now the bridge has emptied it in the request it
        // keeps.
        EXPECT_EQ(pending->password, "");
        EXPECT_FALSE(TWFakeLogHas("is not handled yet"));
        // Gives up the test's reference on the bridge's thread and before the bridge goes.
        // Otherwise this copy could be the last one and destroy the request on the test's thread.
        OnBridge([&pending](TWTalvoClientPlugIn *) { pending.reset(); });
        bridge_.reset();
        std::lock_guard<std::mutex> lock(answersMutex_);
        answers_.clear();
    }
}

TEST_F(BridgeRoomLink, ALaterLinkReplacesTheWaitingOneAndAFailedLookUpStillJoins) {
    // Makes the look-up fail; the join has to follow all the same.
    library_->entityError = 500;
    Start();
    // The first link waits for a sign-on; the second replaces it.
    TWRequestResponseJoinLinkAsUser *first = Link("First1");
    first->samlUser = true;
    Send(first);
    Send(Link("Second2"));
    ASSERT_TRUE(WaitSoap(TW_KCSOAP_JOIN_WITH_ROOMKEY, 1));
    // One look-up for two links: the first was replaced while it waited and never reached the
    // portal.
    ASSERT_EQ(Soap(TW_KCSOAP_GET_ENTITY_BY_ROOMKEY).size(), 1u);
    EXPECT_EQ(Field(Soap(TW_KCSOAP_JOIN_WITH_ROOMKEY)[0], 269, 128), "Second2");
    // Without single sign-on on the portal the shorter delay, whatever the link says.
    EXPECT_TRUE(TWFakeLogHas("The room link's join follows in 20 ms"));
    EXPECT_FALSE(TWFakeLogHas("The room link's join follows in 30 ms"));
    EXPECT_TRUE(TWFakeLogHas("TW <- TALVO_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY : Error"));
    // A failed look-up has no room to tell, although the answer's id fields were filled in.
    EXPECT_TRUE(RoomAnswers().empty());
}

TEST_F(BridgeRoomLink, ASingleSignOnUserIsJoinedOnlyOnceSignedIn) {
    TWApplication::SetConfig("external", "AuthenticationMethod", QString("SAML"));
    Start();
    TWRequestResponseJoinLinkAsUser *link = Link("Sso1");
    link->samlUser = true;
    Send(link);
    // Makes the empty list below meaningful: the link has been handled by now, so a missing
    // look-up means that it is being held back and not merely still queued.
    Drain();
    EXPECT_TRUE(Soap(TW_KCSOAP_GET_ENTITY_BY_ROOMKEY).empty());
    EXPECT_TRUE(TWFakeLogHas("joining the link as a reg user of a SAML portal.wait for user to be logged in"));
    // The sign-on completes in the browser: the library signs the user in.
    Send(new TWRequestResponseLogin("zoe", "pw", "portal.test"));
    ASSERT_TRUE(QTest::qWaitFor([] { return TWFakeLogHas("TALVO_CLIENT_OUT_EVENT_SIGNED_IN event intercepted."); },
                                kRoomLinkWaitMs));
    ASSERT_TRUE(WaitSoap(TW_KCSOAP_JOIN_WITH_ROOMKEY, 1));
    // Signing in releases the held link once; a second look-up would mean that it was started
    // twice.
    EXPECT_EQ(Soap(TW_KCSOAP_GET_ENTITY_BY_ROOMKEY).size(), 1u);
    EXPECT_EQ(Field(Soap(TW_KCSOAP_JOIN_WITH_ROOMKEY)[0], 269, 128), "Sso1");
    // A single sign-on user of a single sign-on portal: the longer delay.
    EXPECT_TRUE(TWFakeLogHas("The room link's join follows in 30 ms"));
}

TEST_F(BridgeRoomLink, AnEndedConferenceDropsTheWaitingLinkAndALateAnswerIsOnlyLogged) {
    TWApplication::SetConfig("external", "AuthenticationMethod", QString("SAML"));
    Start();
    TWRequestResponseJoinLinkAsUser *link = Link("Gone1");
    link->samlUser = true;
    Send(link);
    // The link must already be waiting when the conference ends. Without this the check for no
    // pending link could pass before the bridge had even received it.
    Drain();
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, nullptr, 0));
    // The event is handled some time after it is raised, so the bridge is asked again and again,
    // each time on its own thread.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            bool cleared = false;
            OnBridge([&cleared](TWTalvoClientPlugIn *bridge) {
                cleared = bridge->GetPendingJoinLinkAsUserRequest() == nullptr;
            });
            return cleared;
        },
        kRoomLinkWaitMs));
    // Runs the end of the delay by hand, as if its timer had fired after the link was dropped;
    // with nothing waiting it must send no join.
    OnBridge([](TWTalvoClientPlugIn *bridge) { bridge->OnDelayedReqJoinAsUser(); });
    EXPECT_TRUE(Soap(TW_KCSOAP_JOIN_WITH_ROOMKEY).empty());
    TWKCSoapJoinWithRoomKeyResult_ late;
    memset(&late, 0, sizeof late);
    late.header.type = TW_KCSOAP_JOIN_WITH_ROOMKEY;
    // The error given here is the 3 at the end of the expected log line.
    late.header.error = 3;
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, &late, sizeof late));
    EXPECT_TRUE(WaitLogFor("TALVO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY without a request:(58) error: (3)"));
}


// Does not call Start: the controller brings its own bridge, and bridge_ stays empty, so its reset
// in TearDown does nothing. Only the fake library and its script are shared with the other tests.
TEST_F(BridgeRoomLink, ALinkOpenedWhileSignedInToItsPortalJoinsFromTheWindow) {
    TWControllerTimingReset();
    TWApplication::LoadLanguage("en");
    // Only the camera is muted, so a mix-up of the three choices would show in the join's bytes
    // 478 to 480, which must read 1, 0, 0.
    TWApplication::SetConfig("callPref", "cameraMute", true);
    TWApplication::SetConfig("callPref", "micMute", false);
    TWApplication::SetConfig("callPref", "speakerMute", false);
    TalvoClientFakeReset();
    TalvoClientFakeSetScript(RoomLinkScript(library_));
    TWBridgeTimingGet().portalFeaturesAnswerMs = 50;  // the portal never tells its features here
    auto controller = std::make_unique<TWController>();
    // Nothing saved: the start ends at the login window; the user signs in there.
    ASSERT_TRUE(QTest::qWaitFor([] { return TWFakeLogHas(">>>>>>> Login failed"); }, kRoomLinkWaitMs));
    controller->GetLogin()->DoInternalLogin("zoe", "pw", "portal.test", false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->AmISignedIn(); }, kRoomLinkWaitMs));
    // The name the window joins under (this library tells none).
    controller->SetLoggedDisplayName("Zoe Quinn");

    // The browser hands the link to the library, which tells the windows.
    TalvoClientPrivateOutEventGuestConferenceBeginPrompt_ prompt;
    // Everything not set below stays zero. The link thus brings no PIN, and the join is expected
    // to carry an empty one.
    memset(&prompt, 0, sizeof prompt);
    prompt.flag = true;
    TW_RECORD_PUT(prompt.portal, QByteArray("https://portal.test"));
    TW_RECORD_PUT(prompt.roomKey, QByteArray("Ab12"));
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT, &prompt,
                                     sizeof prompt));
    TWRoomLinkAsGuest *window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Fetched anew on each round, since there may be no window until the library's event
            // has come through the bridge to the controller.
            window = controller->GetRoomLinkAsGuestWindow();
            return window != nullptr && window->isVisible();
        },
        kRoomLinkWaitMs));
    // Signed in to the link's portal: only Connect is offered.
    EXPECT_FALSE(window->GetUsernameEdit()->isVisible());
    ASSERT_TRUE(window->GetConnectButton()->IsButtonEnabled());
    // The check after this does not wait, so the window has to hide itself while the click is
    // being handled.
    emit window->GetConnectButton()->clicked();
    EXPECT_FALSE(window->isVisible());

    ASSERT_TRUE(WaitSoap(TW_KCSOAP_JOIN_WITH_ROOMKEY, 1));
    // Taking the first look-up without waiting works because the bridge sends the join only after
    // it.
    EXPECT_EQ(Field(Soap(TW_KCSOAP_GET_ENTITY_BY_ROOMKEY)[0], 8, 128), "Ab12");
    const std::vector<uint8_t> join = Soap(TW_KCSOAP_JOIN_WITH_ROOMKEY)[0];
    EXPECT_EQ(Field(join, 12, 257), "https://portal.test");
    EXPECT_EQ(Field(join, 269, 128), "Ab12");
    EXPECT_EQ(Field(join, 397, 81), "");
    EXPECT_EQ(join[478], 1);  // the remembered camera choice
    EXPECT_EQ(join[479], 0);
    EXPECT_EQ(join[480], 0);
    EXPECT_FALSE(TWFakeLogHas("TW_REQUEST_TYPE_JOIN_LINK_AS_USER is not handled yet"));
    // Ends the controller, and the bridge it runs, before the settings are removed and before
    // TearDown resets the fake library.
    controller.reset();
    for (const char *key : {"cameraMute", "micMute", "speakerMute"}) {
        // SetUp and TearDown leave these settings alone, so the test removes them itself to keep
        // its mute choices from reaching later tests.
        TWApplication::GetSettingsPtr()->remove(QString("callPref/%1").arg(key));
    }
}

}  // namespace
