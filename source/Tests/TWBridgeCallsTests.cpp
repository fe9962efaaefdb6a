// The bridge's road to a conference against the fake library: the records a
// call, a join, an invite and a guest's room-link join send, and the
// out-events that answer them (the callee answering, the conference becoming
// active, the portal refusing, the end of the library's processing), leaving,
// answering an incoming call and quitting; and the software update's
// requests, which take the same portal road.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Contacts/TWContact.h"
#include "source/Bridge/TWKCSoapJoinRecords.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWPendingRequestsDefs.h"
#include "source/Contacts/TWPendingRoomLocks.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseAcceptOrDeclineCall.h"
#include "source/Requests/TWRequestResponseCallJoinInvite.h"
#include "source/Requests/TWRequestResponseCancelConference.h"
#include "source/Requests/TWRequestResponseConferenceStartStatus.h"
#include "source/Requests/TWRequestResponseGetContactOwner.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseLeaveConference.h"
#include "source/Requests/TWRequestResponseLecture.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponseQuit.h"
#include "source/Requests/TWRequestResponseRoomLock.h"
#include "source/Requests/TWRequestResponseSetVolumeOrMute.h"
#include "source/Requests/TWRequestResponseSoftwareUpdate.h"
#include "source/Requests/TWRequestResponseStartMyConference.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Tests/Support/TWBridgeEmitted.h"
#include "source/Tests/Support/TWFakeLog.h"

// Qt and GLib are not built with ThreadSanitizer (see the bridge's own suite).
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace twbridgecalls {

// Upper bound in milliseconds for one wait. QTest::qWaitFor returns as soon as its condition
// holds, so a passing test does not pay for the size of this number; a hung bridge costs twenty
// seconds per wait.
constexpr int kWaitMs = 20000;

// What the bridge emits; the conference signals this suite looks at are
// the activation and the end.
struct Emitted : TWBridgeEmitted {
    // Filters by prefix and keeps the order of emission, so a test can compare the whole vector
    // and notice a signal too many as well as a missing one. Signals with another prefix are
    // dropped here, so an empty result does not mean that no conference signal came.
    std::vector<QString> Signals() {
        std::vector<QString> kept;
        for (const QString &signal : Conference()) {
            if (signal.startsWith("Active(") || signal.startsWith("Ended(")) {
                kept.push_back(signal);
            }
        }
        return kept;
    }
};

// The user's entity and name as the library tells them.
struct Library {
    // Guards the fields below: the scripted request handlers read them while the library is being
    // asked, and a test may change them in the meantime.
    std::mutex mutex;
    std::string entityId = "user-entity-1";
    std::string displayName = "Ana's Room";
    uint32_t callState = 0;  // 4: joined to a conference
};

// Returns copies of the fake's event records with this code, in the order the fake lists them. The
// kind is compared as well as the code, so a record of another kind with the same number is not
// counted. The list covers the time since the last reset, which is why tests either count
// differences or look at back().
std::vector<TalvoClientFakeRecord> EventsOf(uint32_t code) {
    std::vector<TalvoClientFakeRecord> found;
    for (const TalvoClientFakeRecord &record : TalvoClientFakeRecords()) {
        if (record.kind == TalvoClientFakeRecord::Event && record.code == code) {
            found.push_back(record);
        }
    }
    return found;
}

// The portal requests of one type, as their records.
template <typename Record>
std::vector<Record> PortalRecords(uint32_t type) {
    // Portal requests of different kinds share one event code, so they are told apart by the first
    // four bytes of the payload, which hold the request type.
    std::vector<Record> found;
    for (const TalvoClientFakeRecord &event : EventsOf(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP)) {
        uint32_t sent = 0;
        // Copied rather than cast, because a byte vector promises nothing about being a valid
        // object of another type.
        std::memcpy(&sent, event.bytes.data(), sizeof sent);
        if (sent == type) {
            // An expectation and not an assertion: the function returns a value, so it cannot use
            // ASSERT. The copy below is bounded by the smaller of the two sizes, so a record of
            // the wrong length fails the test without reading past its bytes.
            EXPECT_EQ(event.bytes.size(), sizeof(Record));
            Record record;
            std::memcpy(&record, event.bytes.data(), std::min(sizeof record, event.bytes.size()));
            found.push_back(record);
        }
    }
    return found;
}

// The defaults describe a room known by its identifier. The join test shows how addressKind steers
// the bridge: 0 goes by entityId, 3 by an extension held in the name, 2 by a room@portal name, and
// 1 is refused for joining.
TWContact Contact(const QString &entityId, const QString &name, int addressKind = 0, int entityType = 2) {
    TWContact contact;
    contact.entityId = entityId;
    contact.displayName = name;
    contact.addressKind = addressKind;
    contact.entityType = entityType;
    return contact;
}

// Builds a request for one of the modes used here: 1 calls, 2 aborts a call, 3 joins and 6
// invites. The result is a raw pointer that the tests pass to Send and do not delete.
TWRequestResponseCallJoinInvite *Request(int32_t mode, const std::vector<TWContact> &contacts) {
    auto *request = new TWRequestResponseCallJoinInvite();
    request->mode = mode;
    for (const TWContact &contact : contacts) {
        request->AddContact(contact);
    }
    return request;
}

// Each test gets a new fixture. SetUp scripts the fake library but does not create the bridge; the
// test calls StartBridge itself, which leaves room to change TWBridgeTimingGet() first. After that
// a test alternates Send for requests going in and Raise for library events coming back, and looks
// at the fake's records and at emitted_ for the outcome.
class BridgeCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fake and the timings are shared by the whole process, so they are reset here as well
        // as in TearDown; values set by an earlier test would otherwise reach this one.
        TalvoClientFakeReset();
        TWBridgeTimingReset();
        // Starts from the default script and replaces just the entries below, so the rest of the
        // library keeps its default answers.
        TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
        // A local copy for the handlers to capture. Capturing the member would capture the fixture
        // pointer; this way the handlers own a share of the data and do not depend on the
        // fixture's lifetime.
        std::shared_ptr<Library> library = library_;
        // The private request is an envelope with a type, a size and a data pointer of its own.
        // Only the entity-info type is filled in; for another type the handler reports 0 and
        // leaves the data as it was.
        script.requests[TALVO_CLIENT_REQUEST_PRIVATE] = [library](void *data, uint32_t) {
            auto *tunnel = static_cast<TalvoClientRequestPrivate_ *>(data);
            if (tunnel->requestType != TALVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO) {
                return 0u;
            }
            EXPECT_EQ(tunnel->dataSize, sizeof(TalvoClientPrivateRequestEntityInfo_));
            auto *info = static_cast<TalvoClientPrivateRequestEntityInfo_ *>(tunnel->data);
            std::lock_guard<std::mutex> lock(library->mutex);
            // At most one byte less than the field is written, and strncpy pads a shorter string
            // with zeros up to that length, so the short test names arrive terminated.
            std::strncpy(info->entityId, library->entityId.c_str(), sizeof info->entityId - 1);
            std::strncpy(info->displayName, library->displayName.c_str(), sizeof info->displayName - 1);
            return 0u;
        };
        // This name differs on purpose from Library::displayName. The activation signal carries
        // "Zoë's Room" from here, while GetCurrentConferenceName gives "Ana's Room" from the
        // entity info, so a mix-up of the two sources shows in the tests. The non-ASCII letter
        // also checks the UTF-8 conversion.
        script.requests[TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO] = [](void *data, uint32_t) {
            TW_RECORD_PUT(static_cast<TalvoClientRequestSessionDisplayInfo_ *>(data)->displayInfo,
                          QString::fromUtf8("Zoë's Room"));
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
        };
        // Reads the state at the moment of the request, so a test can change library_->callState
        // between two conferences without a new script.
        script.requests[TALVO_CLIENT_REQUEST_GET_CALL_STATE] = [library](void *data, uint32_t length) {
            EXPECT_EQ(length, sizeof(uint32_t));
            std::lock_guard<std::mutex> lock(library->mutex);
            std::memcpy(data, &library->callState, sizeof library->callState);
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
        };
        // This user name turns up again as m_strUsername of the external sign-in.
        script.requests[TALVO_CLIENT_REQUEST_GET_CURRENT_USER] = [](void *data, uint32_t) {
            std::strcpy(static_cast<char *>(data), "ana");
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
        };
        // The portal answers only what a test raises.
        script.events[TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP] = [](const std::vector<uint8_t> &) {
            // An empty list means that the fake raises nothing in reply to a portal request.
            // Requests therefore stay pending until the test raises an answer, which lets it check
            // the state in between.
            return std::vector<TalvoClientFakeOutEvent>();
        };
        // The script has to be in place before StartBridge creates the bridge, so that whatever
        // the bridge asks while starting already meets these handlers.
        TalvoClientFakeSetScript(script);
    }
    void TearDown() override {
        // The bridge goes first, while the fake still has its script. Resetting the fake under a
        // live bridge would change the library it is talking to.
        bridge_.reset();
        TalvoClientFakeReset();
        TWBridgeTimingReset();
        // The list is reached through a free function and does not belong to the bridge, so
        // destroying the bridge does not empty it. Records left by the room-lock test would show
        // rooms as locked in a later one.
        TWPendingRoomLocksList().clear();
    }

    // Must be called before Send, Raise or OnBridge, which all use bridge_. The events of the
    // start are let through before the recorder is connected. An ASSERT that fails in here ends
    // this helper, not the calling test.
    void StartBridge() {
        bridge_ = std::make_unique<TWTalvoClientPlugIn>();
        ASSERT_TRUE(TalvoClientFakeWaitIdle());
        ASSERT_TRUE(TWBridgeEmittedConnect(bridge_.get(), emitted_, kWaitMs));
    }

    // Hands the request to the bridge and waits until it was handled.
    void Send(TWRequestResponse *request) {
        // The raw pointer is copied out so that the posted function does not capture the fixture.
        // The request is handled on the bridge's thread, not here, and Settle then makes the call
        // look synchronous to the test.
        TWTalvoClientPlugIn *bridge = bridge_.get();
        TWHandoffPost(bridge, [bridge, request] { bridge->OnIncomingRequest(request); });
        Settle();
    }
    // Every out-event raised so far, and every request posted, handled.
    void Settle() {
        // The order matters: first the fake has to run dry, so that its events have been handed to
        // the bridge, and then a marker is posted behind them. When the marker has run, the work
        // queued before it has run too. Posting the marker first could let a late event slip in
        // after it.
        ASSERT_TRUE(TalvoClientFakeWaitIdle());
        // Shared and not a local variable, because after a timeout this function returns while the
        // posted marker may still run and write to the flag.
        auto done = std::make_shared<std::atomic<bool>>(false);
        TWHandoffPost(bridge_.get(), [done] { *done = true; });
        // qWaitFor keeps this thread's event loop turning while it waits, so signals queued to the
        // test's side are delivered in the meantime. A plain blocking wait would hold them up.
        ASSERT_TRUE(QTest::qWaitFor([done] { return done->load(); }, kWaitMs));
    }
    // The payload is the bytes of the record and its length is the size of the type. Callers
    // therefore spell the type out: uint8_t{1} raises one byte, uint32_t{4} raises four, and a
    // bare 1 would raise an int.
    template <typename Record>
    void Raise(uint32_t code, const Record &record) {
        ASSERT_TRUE(TalvoClientFakeRaise(code, &record, sizeof record));
        Settle();
    }
    // For events that carry no payload: a null pointer and length zero.
    void RaiseEmpty(uint32_t code) {
        ASSERT_TRUE(TalvoClientFakeRaise(code, nullptr, 0));
        Settle();
    }
    // Runs on the bridge thread and waits for it.
    template <typename F>
    auto OnBridge(F f) {
        using R = decltype(f());
        // The result is value-initialised and assigned later, so f has to return a type that can
        // be default-constructed and assigned. A void function does not fit, which is why one
        // caller returns true for nothing.
        auto result = std::make_shared<R>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The result is written before the atomic flag is set, so once the waiting side sees the
        // flag it also sees the finished result. The lambda holds shares of both, so it can still
        // run after a timeout.
        TWHandoffPost(bridge_.get(), [f, result, done] {
            *result = f();
            *done = true;
        });
        // The function returns a value, so ASSERT cannot be used. After a timeout the test is
        // marked as failed and goes on with what the result holds, normally the value-initialised
        // one.
        EXPECT_TRUE(QTest::qWaitFor([done] { return done->load(); }, kWaitMs));
        return *result;
    }
    template <typename T>
    std::vector<T *> Gathered(int type) {
        return emitted_->template Gathered<T>(type);
    }

    std::shared_ptr<Library> library_ = std::make_shared<Library>();
    std::shared_ptr<Emitted> emitted_ = std::make_shared<Emitted>();
    // Empty until StartBridge. Declared last, so it would also be destroyed before the data it
    // reports to, even if TearDown had not reset it already.
    std::unique_ptr<TWTalvoClientPlugIn> bridge_;
};

TEST_F(BridgeCalls, ADirectCallGoesByEntityOrNameAndIsAnsweredWhenTheCalleeAnswers) {
    StartBridge();
    // The contact has both an identifier and a name. The identifier wins: below, the record
    // carries targetKind 1 with "member-7" and an empty name.
    auto *call = Request(1, {Contact("member-7", QString::fromUtf8("Zoë Quinn"), 0, 1)});
    call->muteCamera = 1;
    call->muteSpeaker = 1;
    Send(call);
    // A typed address goes by its name (the second call replaces the first's place).
    Send(Request(1, {Contact("", "room@other.portal", 2, 5)}));
    const auto records = EventsOf(TALVO_CLIENT_IN_EVENT_PORTAL_SERVICE);
    // Both calls reach the library although the second takes over the pending place of the first;
    // replacing a call does not take back what was sent.
    ASSERT_EQ(records.size(), 2u);
    TalvoClientInEventPortalServiceCall_ byEntity, byName;
    ASSERT_EQ(records[0].bytes.size(), sizeof byEntity);
    std::memcpy(&byEntity, records[0].bytes.data(), sizeof byEntity);
    std::memcpy(&byName, records[1].bytes.data(), sizeof byName);
    EXPECT_EQ(byEntity.serviceType, 0u);
    EXPECT_EQ(byEntity.targetKind, 1u);
    EXPECT_STREQ(byEntity.entityId, "member-7");
    EXPECT_STREQ(byEntity.name, "");
    // Only camera and speaker were set on the request, so the microphone in the middle has to stay
    // false. Setting all three could hide two swapped flags.
    EXPECT_EQ(std::make_tuple(byEntity.muteCamera, byEntity.muteMicrophone, byEntity.muteSpeaker),
              std::make_tuple(true, false, true));
    // Without an identifier the target becomes kind 3 and the typed text travels in the name
    // field, with the entity left empty.
    EXPECT_EQ(byName.targetKind, 3u);
    EXPECT_STREQ(byName.entityId, "");
    EXPECT_STREQ(byName.name, "room@other.portal");
    EXPECT_TRUE(TWFakeLogHas("Calling room@other.portal"));
    EXPECT_TRUE(TWFakeLogHas("muteCamera =1"));
    // Sending a call gives no answer of its own; the request stays pending until the library
    // reports an outcome.
    EXPECT_TRUE(emitted_->Objects().empty());

    Raise(TALVO_CLIENT_OUT_EVENT_CALLING, uint32_t{4});
    EXPECT_TRUE(TWFakeLogHas("Progress Steps 4"));
    TalvoClientOutEventUserMessage_ declined{};
    // The message by itself just marks the pending call. The answer comes with the end of calling,
    // and that is why the answer below has both callState 1 and callingEnded.
    declined.messageType = 47;
    Raise(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, declined);
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_END_CALLING);
    const auto answers = Gathered<TWRequestResponseCallJoinInvite>(TW_REQUEST_TYPE_CALL_JOIN_INVITE);
    // One answer for two calls: the replaced first call is dropped without an answer.
    ASSERT_EQ(answers.size(), 1u);
    // The response says that the request ran its course, not that the callee accepted. A declined
    // call is still a success here, and callState tells the difference.
    EXPECT_EQ(answers[0]->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    EXPECT_EQ(answers[0]->callState, 1);  // declined, kept
    EXPECT_TRUE(answers[0]->callingEnded);
    EXPECT_TRUE(answers[0]->GetResponseTimeStamp().isValid());
    EXPECT_EQ(emitted_->Actions(TWPendingRequestsDefs::StartCallAttemptTimer), 1u);
    // The desktop-triggered flag outlives the answer: the pending request is gone, but a
    // conference that becomes active next still counts as started by the desktop.
    EXPECT_TRUE(OnBridge([this] { return bridge_->GetInDesktopTriggeredJoinOrCall(); }));
    EXPECT_FALSE(OnBridge([this] { return bridge_->HasPendingCallJoinInvite(); }));
    // Nothing pending: a second end of calling is only logged.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_END_CALLING);
    EXPECT_EQ(emitted_->Objects().size(), 1u);
}

TEST_F(BridgeCalls, ThePortalsAnswerToADirectCallFailsItOnlyWhenItRefuses) {
    StartBridge();
    // Result 1000 is acceptance and leaves the call pending, since the callee has not answered
    // yet; 1003 is a refusal and ends it at once.
    const struct {
        uint32_t result;
        bool answered;
    } cases[] = {{1000, false}, {1003, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        // Emitted objects pile up over the loop, so each round compares with the count from before
        // it.
        const size_t before = emitted_->Objects().size();
        Send(Request(1, {Contact("member-7", "Zoe")}));
        TalvoClientOutEventPortalService_ *answer = new TalvoClientOutEventPortalService_{};
        answer->serviceType = 0;
        answer->result = c.result;
        Raise(TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE, *answer);
        delete answer;
        const auto objects = emitted_->Objects();
        ASSERT_EQ(objects.size(), before + (c.answered ? 1 : 0));
        // Pending and answered are exact opposites: a call that was answered must leave its place,
        // and one that was not must keep it for the end of calling.
        EXPECT_EQ(OnBridge([this] { return bridge_->HasPendingCallJoinInvite(); }), !c.answered);
        if (c.answered) {
            auto *failed = static_cast<TWRequestResponseCallJoinInvite *>(objects.back());
            EXPECT_EQ(failed->GetResponse(), TW_RESPONSE_TYPE_FAILURE);
            // Subcode 14 marks a direct call the portal refused; a refused start of the user's own
            // conference gets 13 in the table test for joins.
            EXPECT_EQ(failed->GetErrorSubcode(), 14);
            EXPECT_EQ(failed->callState, 2);
        }
    }
    // A call under way is aborted: answered at once, and the call marked.
    Send(Request(1, {Contact("member-8", "Bo")}));
    // Mode 2 needs no contacts, as it applies to whichever call is pending.
    Send(Request(2, {}));
    const auto objects = emitted_->Objects();
    // One object is the refusal with 1003 from the loop and the other is the abort. The call to Bo
    // has no separate failure.
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects.back()->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    // An abort leaves the time stamp unset, unlike the answer given at the end of calling, where
    // it is valid.
    EXPECT_FALSE(objects.back()->GetResponseTimeStamp().isValid());
    EXPECT_EQ(EventsOf(TALVO_CLIENT_IN_EVENT_CANCEL).size(), 1u);
    EXPECT_TRUE(TWFakeLogHas("Aborted direct calling"));
}

TEST_F(BridgeCalls, JoinRecordsByEntityExtensionAndOtherPortal) {
    StartBridge();
    // Twenty digits against a PIN field that takes sixteen bytes of text, so the records must
    // carry "1234567890123456". A PIN that is too long is cut and the join is still sent.
    const QString pin20 = "12345678901234567890";
    const struct {
        int addressKind;
        const char *entityId;
        const char *name;
        uint32_t type;  // 0: nothing sent
        const char *room, *portal, *line;
    } cases[] = {
        {0, "room-1", "Blue Room", kTWKCSoapJoinConference, "", "", "Joining Room: Blue Room"},
        {3, "", "4711", kTWKCSoapJoinConference, "", "", "Joining Room by ext: 4711"},
        {2, "", "sales@far.portal@x", kTWKCSoapJoinIpcConference, "sales", "far.portal@x", "Joining IPC room: sales@far"},
        {2, "", "no-at-sign", kTWKCSoapJoinIpcConference, "", "", "Joining IPC room: no-at-sign"},
        {1, "gw-1", "Gateway", 0, "", "", "special attributes are wrong (GW) for joining"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both kinds are counted before the send, so that each row also proves that the other kind
        // of request was not sent by mistake.
        const size_t joinsBefore = PortalRecords<TWKCSoapJoinConference_>(kTWKCSoapJoinConference).size();
        const size_t ipcBefore = PortalRecords<TWKCSoapJoinIpcConference_>(kTWKCSoapJoinIpcConference).size();
        auto *join = Request(3, {Contact(c.entityId, c.name, c.addressKind)});
        join->roomPin = pin20;
        join->muteMicrophone = 1;
        Send(join);
        EXPECT_TRUE(TWFakeLogHas(c.line));
        const auto joins = PortalRecords<TWKCSoapJoinConference_>(kTWKCSoapJoinConference);
        const auto ipc = PortalRecords<TWKCSoapJoinIpcConference_>(kTWKCSoapJoinIpcConference);
        EXPECT_EQ(joins.size(), joinsBefore + (c.type == kTWKCSoapJoinConference ? 1 : 0));
        EXPECT_EQ(ipc.size(), ipcBefore + (c.type == kTWKCSoapJoinIpcConference ? 1 : 0));
        if (c.type == kTWKCSoapJoinConference) {
            const TWKCSoapJoinConference_ &sent = joins.back();
            // The identifier is chosen by the bridge, so the test can only require that it is not
            // zero.
            EXPECT_NE(sent.requestId, 0u);
            EXPECT_STREQ(sent.roomEntityId, c.entityId);
            // An extension travels in a field of its own with the room's entity empty; a join by
            // entity leaves that field empty even though the contact has a name.
            EXPECT_STREQ(sent.extension, c.addressKind == 3 ? c.name : "");
            EXPECT_STREQ(sent.roomPin, "1234567890123456");  // 16 bytes of 20
            EXPECT_EQ(sent.muteMicrophone, 1);
            EXPECT_EQ(sent.muteCamera, 0);
        } else if (c.type == kTWKCSoapJoinIpcConference) {
            const TWKCSoapJoinIpcConference_ &sent = ipc.back();
            EXPECT_STREQ(sent.room, c.room);
            EXPECT_STREQ(sent.portal, c.portal);
            EXPECT_STREQ(sent.roomPin, "1234567890123456");
            EXPECT_EQ(sent.muteMicrophone, 1);
        }
        // A join waits for its conference (replacing the join before); a
        // wrong kind is dropped, and the room is forgotten all the same.
        EXPECT_TRUE(OnBridge([this] { return bridge_->HasPendingCallJoinInvite(); }));
        // The gateway row is the one that matters: its contact has the identifier "gw-1", yet the
        // bridge must hold an empty one, or a later invite would go to a room that was not joined.
        EXPECT_EQ(OnBridge([this] { return bridge_->GetCurrentConferenceId(); }), QString(c.type != 0 ? c.entityId : ""));
    }
    // None of the joins is answered, not even the one that was dropped with a log line.
    EXPECT_TRUE(emitted_->Objects().empty());
}

TEST_F(BridgeCalls, AJoinIsAnsweredWhenItsConferenceBecomesActiveAndInvitesGoToThatRoom) {
    StartBridge();
    TWContact room = Contact("room-1", "Blue Room");
    // Equal to Library::entityId, which is what the bridge learns from the entity-info request.
    room.ownerId = "user-entity-1";  // the user's own room
    Send(Request(3, {room}));
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    const auto answers = Gathered<TWRequestResponseCallJoinInvite>(TW_REQUEST_TYPE_CALL_JOIN_INVITE);
    ASSERT_EQ(answers.size(), 1u);
    // The activation alone completes the join; no portal answer to the join record was raised
    // before it.
    EXPECT_EQ(answers[0]->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    EXPECT_EQ(answers[0]->result, 0);
    // The last number in the signal tells whether the meeting can be controlled. It is 1 here and
    // 0 in the test of a conference that came from outside.
    EXPECT_TRUE(answers[0]->conferenceActive);
    // The user's entity was known: the meeting can be controlled.
    EXPECT_EQ(emitted_->Signals(), std::vector<QString>{QString::fromUtf8("Active(Zoë's Room,1)")});
    // Answered: no sign-in response is made up for it.
    EXPECT_TRUE(Gathered<TWRequestResponseLogin>(TW_REQUEST_TYPE_LOGIN).empty());

    // Three contacts, one typed: three records into the joined room, each its own identifier.
    TWContact typed = Contact("", "sip:desk@legacy.test", 1, 3);
    // The request does not name a room, so the bridge uses the identifier kept from the join. One
    // request with three contacts becomes three portal records, in the order of the contacts.
    Send(Request(6, {Contact("member-1", "A", 0, 1), typed, Contact("member-3", "C", 0, 1)}));
    const auto invites = PortalRecords<TWKCSoapInvite_>(kTWKCSoapInviteToConference);
    ASSERT_EQ(invites.size(), 3u);
    // The rule is the same as for a direct call: a contact with an identifier goes as kind 1
    // without its name, and a typed one as kind 3 with the name alone.
    const struct {
        uint32_t kind;
        const char *id, *name;
    } expected[] = {{1, "member-1", ""}, {3, "", "sip:desk@legacy.test"}, {1, "member-3", ""}};
    for (size_t i = 0; i < invites.size(); ++i) {
        EXPECT_STREQ(invites[i].conferenceId, "room-1") << i;
        EXPECT_EQ(invites[i].inviteeKind, expected[i].kind) << i;
        EXPECT_STREQ(invites[i].inviteeId, expected[i].id) << i;
        EXPECT_STREQ(invites[i].inviteeName, expected[i].name) << i;
    }
    EXPECT_NE(invites[0].requestId, invites[1].requestId);
    EXPECT_NE(invites[1].requestId, invites[2].requestId);
    // An invite names its room itself too.
    auto *named = Request(6, {Contact("member-4", "D", 0, 1)});
    // A room given in the request takes precedence over the joined one, so "room-9" is used
    // although "room-1" is still the current conference.
    named->inviteConference = "room-9";
    Send(named);
    ASSERT_EQ(PortalRecords<TWKCSoapInvite_>(kTWKCSoapInviteToConference).size(), 4u);
    EXPECT_STREQ(PortalRecords<TWKCSoapInvite_>(kTWKCSoapInviteToConference).back().conferenceId, "room-9");
    // The vector was gathered before the invites, so equal sizes show that an invite produces no
    // answer object.
    EXPECT_EQ(answers.size(), Gathered<TWRequestResponseCallJoinInvite>(TW_REQUEST_TYPE_CALL_JOIN_INVITE).size());
}

// A portal answer to a join: the result header, the portal's result and the library's code.
struct JoinAnswer {
    // Laid out as six consecutive four-byte words, 24 bytes in all: the common header takes the
    // first 16, then result at offset 16 and secondary at 20. A member added or moved here would
    // change what the bridge reads.
    uint32_t type, error, status, cookie;
    int32_t result, secondary;
};

TEST_F(BridgeCalls, ThePortalsAnswersToJoinsAsATable) {
    StartBridge();
    // For a room join the portal's result picks the reason: 1004 gives 2, 1005 gives 3, 1021 gives
    // 4, and the unmatched 2000 gives 1. For a join to another portal the result is 0 in both
    // failing rows, so the library's code decides: 7 gives 4 and 3 gives 1.
    const struct {
        uint32_t type;  // of the join sent and of its answer
        uint32_t error;
        int32_t result, secondary;
        bool answered;
        int32_t reason;
        // Compared only in rows that are answered; in the two accepted rows the value has no
        // effect.
        TWResponseType_ response;
    } cases[] = {
        {kTWKCSoapJoinConference, 0, 1000, 0, false, 0, TW_RESPONSE_TYPE_SUCCESS},
        {kTWKCSoapJoinConference, 1, 1004, 6, true, 2, TW_RESPONSE_TYPE_FAILURE},
        {kTWKCSoapJoinConference, 1, 1005, 4, true, 3, TW_RESPONSE_TYPE_FAILURE},
        {kTWKCSoapJoinConference, 1, 1021, 10, true, 4, TW_RESPONSE_TYPE_FAILURE},
        {kTWKCSoapJoinConference, 1, 2000, 5, true, 1, TW_RESPONSE_TYPE_FAILURE},
        {kTWKCSoapJoinIpcConference, 0, 0, 0, false, 0, TW_RESPONSE_TYPE_SUCCESS},
        {kTWKCSoapJoinIpcConference, 1, 0, 7, true, 4, TW_RESPONSE_TYPE_FAILURE},
        {kTWKCSoapJoinIpcConference, 1, 0, 3, true, 1, TW_RESPONSE_TYPE_FAILURE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.result << " " << c.secondary);
        const size_t before = emitted_->Objects().size();
        // A join left pending by an accepted row is replaced by this one without an answer, so the
        // rows do not disturb each other's counts.
        Send(Request(3, {Contact("room-1", c.type == kTWKCSoapJoinConference ? "Blue Room" : "sales@far.portal",
                                 c.type == kTWKCSoapJoinConference ? 0 : 2)}));
        // The status stays 500 even in the accepted rows, so it is the error and not the status
        // that decides. The cookie is 0 although joins are sent with a nonzero identifier: the
        // answer is matched to the waiting join by its type.
        const JoinAnswer answer = {c.type, c.error, 500, 0, c.result, c.secondary};
        Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, answer);
        const auto objects = emitted_->Objects();
        // An accepted join gives no answer yet, because only the conference becoming active
        // completes it. A refusal has to be told here, as no activation will follow.
        ASSERT_EQ(objects.size(), before + (c.answered ? 1 : 0));
        EXPECT_EQ(OnBridge([this] { return bridge_->HasPendingCallJoinInvite(); }), !c.answered);
        if (c.answered) {
            auto *join = static_cast<TWRequestResponseCallJoinInvite *>(objects.back());
            EXPECT_EQ(join->failureReason, c.reason);
            EXPECT_EQ(join->GetResponse(), c.response);
        }
    }
    // The result without a matching reason is also logged with its number, since the reason 1
    // alone does not preserve it.
    EXPECT_TRUE(TWFakeLogHas("unmatched value= 2000"));
    // An accepted inter-portal join restarts the call-attempt timer.
    EXPECT_EQ(emitted_->Actions(TWPendingRequestsDefs::StartCallAttemptTimer), 2u);
    // A start of the user's own conference that the portal refuses: subcode 13.
    Send(new TWRequestResponseStartMyConference());
    // The same six-word answer with the type of a conference start; the type alone routes it to
    // the waiting start request instead of a join.
    const JoinAnswer refused = {kTWKCSoapStartMyConference, 1, 500, 0, 1003, 0};
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, refused);
    const auto starts = Gathered<TWRequestResponseStartMyConference>(TW_REQUEST_TYPE_START_MY_CONFERENCE);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]->GetResponse(), TW_RESPONSE_TYPE_FAILURE);
    EXPECT_EQ(starts[0]->GetErrorSubcode(), 13);
}

TEST_F(BridgeCalls, StartMyConferenceIsAnsweredByActivationOrFailedByTheEndOfProcessing) {
    StartBridge();
    Send(new TWRequestResponseStartMyConference());
    // The event carries the whole portal request the library reads: type 7,
    // a request identifier and an empty reference number.
    const auto starts = EventsOf(TALVO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING);
    ASSERT_EQ(starts.size(), 1u);
    // The size is asserted before the copy, so the record below is filled completely or the test
    // stops.
    ASSERT_EQ(starts[0].bytes.size(), sizeof(TWKCSoapStartMyConference_));
    TWKCSoapStartMyConference_ start;
    std::memcpy(&start, starts[0].bytes.data(), sizeof start);
    EXPECT_EQ(start.type, kTWKCSoapStartMyConference);
    EXPECT_NE(start.requestId, 0u);
    // strnlen keeps the read inside the field, so a field without a terminator would fail the
    // comparison and not run on into the next member.
    EXPECT_EQ(std::string(start.referenceNumber, strnlen(start.referenceNumber, sizeof start.referenceNumber)), "");
    // Right after it no room is known: an invite fails and sends nothing.
    Send(Request(6, {Contact("member-1", "A", 0, 1)}));
    EXPECT_TRUE(TWFakeLogHas("Failed Inviting as current room info not available"));
    EXPECT_TRUE(PortalRecords<TWKCSoapInvite_>(kTWKCSoapInviteToConference).empty());
    // The library gives up without a conference having become active; for a start that is still
    // waiting this is the failure.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_END_PROCESSING);
    auto answers = Gathered<TWRequestResponseStartMyConference>(TW_REQUEST_TYPE_START_MY_CONFERENCE);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->GetResponse(), TW_RESPONSE_TYPE_FAILURE);

    // Started again: the activation answers it and names the user's own room.
    Send(new TWRequestResponseStartMyConference());
    // The same request now ends in success, which shows that the earlier failure left nothing
    // behind that would answer it wrongly.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    answers = Gathered<TWRequestResponseStartMyConference>(TW_REQUEST_TYPE_START_MY_CONFERENCE);
    // Answers accumulate: index 0 is the failed start from before, index 1 the new one.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    // Both the identifier and the name come from the entity info, as the start request itself
    // names no room. The signal below carries the session's display name instead.
    EXPECT_EQ(OnBridge([this] { return bridge_->GetCurrentConferenceId(); }), "user-entity-1");
    EXPECT_EQ(OnBridge([this] { return bridge_->GetCurrentConferenceName(); }), "Ana's Room");
    EXPECT_EQ(emitted_->Signals(), std::vector<QString>{QString::fromUtf8("Active(Zoë's Room,1)")});
    // Now the user's own room is known: invites go there.
    Send(Request(6, {Contact("member-1", "A", 0, 1)}));
    // One record in total, because the invite that failed earlier sent nothing.
    ASSERT_EQ(PortalRecords<TWKCSoapInvite_>(kTWKCSoapInviteToConference).size(), 1u);
    EXPECT_STREQ(PortalRecords<TWKCSoapInvite_>(kTWKCSoapInviteToConference)[0].conferenceId, "user-entity-1");
}

TEST_F(BridgeCalls, AConferenceFromOutsideGivesOneExternalSignInAndAnAnsweredCallNone) {
    StartBridge();
    // Nothing is pending and the desktop-triggered flag is unset, so the bridge concludes that the
    // conference was started elsewhere and makes up a successful sign-in for it.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    auto logins = Gathered<TWRequestResponseLogin>(TW_REQUEST_TYPE_LOGIN);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0]->m_bExternal);
    EXPECT_TRUE(logins[0]->m_bShowLoginOption);
    EXPECT_EQ(logins[0]->m_uSignInType, 2u);
    EXPECT_EQ(logins[0]->m_strUsername, "ana");
    EXPECT_EQ(logins[0]->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    // The last number is 0, unlike in a joined or self-started conference: no control of the
    // meeting is offered here.
    EXPECT_EQ(emitted_->Signals(), std::vector<QString>{QString::fromUtf8("Active(Zoë's Room,0)")});

    // An answered incoming call: the desktop started it, no sign-in is made up.
    auto *accept = new TWRequestResponseAcceptOrDeclineCall();
    // A new request of this type accepts, as decline is set separately below. Accepting sets the
    // desktop-triggered flag and starts the call-attempt timer.
    Send(accept);
    auto *decline = new TWRequestResponseAcceptOrDeclineCall();
    decline->decline = 1;
    Send(decline);
    EXPECT_EQ(EventsOf(TALVO_CLIENT_IN_EVENT_ANSWER).size(), 1u);
    EXPECT_EQ(EventsOf(TALVO_CLIENT_IN_EVENT_DECLINE).size(), 1u);
    // Still one after two requests: the accept starts the timer and the decline does not. The flag
    // set by the accept also survives the decline, as the next check shows.
    EXPECT_EQ(emitted_->Actions(TWPendingRequestsDefs::StartCallAttemptTimer), 1u);
    EXPECT_TRUE(OnBridge([this] { return bridge_->GetInDesktopTriggeredJoinOrCall(); }));
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    // The one sign-in is from the first activation. The second finds the flag set and makes up
    // none.
    EXPECT_EQ(Gathered<TWRequestResponseLogin>(TW_REQUEST_TYPE_LOGIN).size(), 1u);
    // The activation uses the flag up. If it stayed set, the next conference from outside would be
    // taken for the desktop's own and get no sign-in.
    EXPECT_FALSE(OnBridge([this] { return bridge_->GetInDesktopTriggeredJoinOrCall(); }));
    // The text is matched letter for letter as the bridge logs it.
    EXPECT_TRUE(TWFakeLogHas("No eed to generate one"));
}

TEST_F(BridgeCalls, TheCallAttemptTimerClearsTheFlagWhenNoOtherAttemptWaits) {
    // Set before StartBridge so that the bridge works with the short time from the beginning.
    TWBridgeTimingGet().callAttemptMs = 50;
    StartBridge();
    // No activation is raised afterwards, so the timer running out is what clears the flag here.
    Send(new TWRequestResponseAcceptOrDeclineCall());
    EXPECT_TRUE(QTest::qWaitFor([] { return TWFakeLogHas("... Login... : OnCallAttemptCompleted)"); }, kWaitMs));
    // Polled and not checked once, because seeing the log line does not prove that the flag has
    // already been cleared. The inner call waits on the bridge's thread and hands the value back
    // each time.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !OnBridge([this] { return bridge_->GetInDesktopTriggeredJoinOrCall(); }); },
                                kWaitMs));
}

TEST_F(BridgeCalls, ALeaveIsAnsweredWhenTheConferenceIsClearedInsteadOfTheEnd) {
    StartBridge();
    // The leave event goes out at once, but the request is answered only when the library reports
    // that the conference is cleared.
    Send(new TWRequestResponseLeaveConference());
    EXPECT_EQ(EventsOf(TALVO_CLIENT_IN_EVENT_LEAVE).size(), 1u);
    EXPECT_TRUE(emitted_->Objects().empty());
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
    const auto leaves = Gathered<TWRequestResponseLeaveConference>(TW_REQUEST_TYPE_LEAVE_CONFERENCE);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0]->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    // The window asked for this end, and the leave's answer already tells it. An end signal as
    // well would report the same end twice.
    EXPECT_TRUE(emitted_->Signals().empty());
    // The next end without a leave of the user's own is told as an end.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
    EXPECT_EQ(emitted_->Signals(), std::vector<QString>{"Ended(0)"});
}

TEST_F(BridgeCalls, CalleeMessagesMarkTheCallAndEndsOfOthersWaitForIt) {
    StartBridge();
    Send(Request(1, {Contact("member-7", "Zoe")}));
    // Counted after the call was sent, so that the comparison below measures just the messages.
    const size_t leavesBefore = EventsOf(TALVO_CLIENT_IN_EVENT_LEAVE).size();
    // The three messages arrive while the call is still pending. In that state they may mark the
    // call, but they must not make the bridge leave a conference.
    for (int32_t type : {37, 39, 78}) {
        TalvoClientOutEventUserMessage_ message{};
        message.messageType = static_cast<uint32_t>(type);
        Raise(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, message);
    }
    // A call under way: the other party's end and a lost connection leave nothing.
    EXPECT_EQ(EventsOf(TALVO_CLIENT_IN_EVENT_LEAVE).size(), leavesBefore);
    EXPECT_FALSE(TWFakeLogHas("Other party has ended the call"));
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_END_CALLING);
    const auto answers = Gathered<TWRequestResponseCallJoinInvite>(TW_REQUEST_TYPE_CALL_JOIN_INVITE);
    ASSERT_EQ(answers.size(), 1u);
    // The mark is kept until the end of calling and goes out with the answer. Message 47 gives 1,
    // for declined, in the first test; here the result is 2.
    EXPECT_EQ(answers[0]->callState, 2);  // not answered
    EXPECT_TRUE(TWFakeLogHas("TW <- Callee not answered"));
}

TEST_F(BridgeCalls, AGuestJoinByRoomLinkAndThePortalsAnswersToIt) {
    StartBridge();
    auto *guest = new TWRequestResponseJoinLinkAsGuest();
    guest->portalAddress = "https://" + QString(292, 'p');  // 300 characters
    guest->roomKey = "Zk3xRoomKey9";
    guest->guestName = QString::fromUtf8("Zoë Gast");
    guest->roomPin = "12345678901234567890";
    guest->muteCamera = true;
    Send(guest);
    const auto sent = PortalRecords<TWKCSoapGuestLink_>(kTWKCSoapGuestLink);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].reserved0, 0u);
    EXPECT_EQ(std::strlen(sent[0].portalAddress), 256u);
    EXPECT_STREQ(sent[0].roomKey, "Zk3xRoomKey9");
    // Compared after decoding, so that the two-byte letter has to survive the conversion to UTF-8
    // and back.
    EXPECT_EQ(QString::fromUtf8(sent[0].guestName), QString::fromUtf8("Zoë Gast"));
    EXPECT_STREQ(sent[0].roomPin, "1234567890123456");
    // The flags of this record are single bytes, unlike the bool flags of the direct-call record,
    // so the expected values are typed to match.
    EXPECT_EQ(std::make_tuple(sent[0].muteCamera, sent[0].muteMicrophone, sent[0].muteSpeaker),
              std::make_tuple(uint8_t{1}, uint8_t{0}, uint8_t{0}));
    EXPECT_TRUE(OnBridge([this] { return bridge_->HasPendingJoinLinkAsGuest(); }));
    EXPECT_TRUE(OnBridge([this] { return bridge_->GetInDesktopTriggeredJoinOrCall(); }));
    // A cancel sends nothing and keeps the join.
    auto *cancel = new TWRequestResponseJoinLinkAsGuest();
    // Action 1 is the cancel. It has neither an address nor a key, and the pending join must keep
    // its own.
    cancel->action = 1;
    Send(cancel);
    EXPECT_EQ(PortalRecords<TWKCSoapGuestLink_>(kTWKCSoapGuestLink).size(), 1u);
    EXPECT_TRUE(OnBridge([this] { return bridge_->HasPendingJoinLinkAsGuest(); }));

    // The portal's answers, each to a copy of the guest's join.
    const struct {
        int32_t result;
        int answered;  // the error code the window sees; -1 none
    } results[] = {{0, -1}, {1004, 6}, {1005, 4}, {1017, 7}, {407, 8}, {1020, 8}, {555, 1}};
    size_t expected = 0;
    for (const auto &r : results) {
        SCOPED_TRACE(r.result);
        // The event's payload is the bare four-byte result, and Raise takes its length from the
        // int32_t member.
        Raise(TALVO_CLIENT_OUT_EVENT_ROOM_LINK, r.result);
        const auto answers = Gathered<TWRequestResponseJoinLinkAsGuest>(TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST);
        expected += r.answered >= 0 ? 1 : 0;
        ASSERT_EQ(answers.size(), expected);
        if (r.answered >= 0) {
            EXPECT_EQ(answers.back()->errorCode, static_cast<uint32_t>(r.answered));
            // The key comes back although the event holds nothing but a number, because each
            // answer is a copy of the waiting join. The join itself stays, so six failures in a
            // row give six answers.
            EXPECT_EQ(answers.back()->roomKey, "Zk3xRoomKey9");
        }
    }
    // The portal's own answer to the guest's join holds its error; the
    // library's repeat of the failure then names it.
    std::array<uint8_t, 2564> guestAnswer{};
    const uint32_t guestType = kTWKCSoapGuestLink;
    const int32_t guestError = 5;
    std::memcpy(guestAnswer.data(), &guestType, 4);
    std::memcpy(guestAnswer.data() + 2560, &guestError, 4);
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, guestAnswer);
    // The portal's own answer ends the desktop-triggered attempt without telling the windows
    // anything; they are told with the library's result that follows.
    EXPECT_FALSE(OnBridge([this] { return bridge_->GetInDesktopTriggeredJoinOrCall(); }));
    // In the table above 1020 was told as 8. This time the error held from the portal's answer
    // takes its place, so the window sees 5.
    Raise(TALVO_CLIENT_OUT_EVENT_ROOM_LINK, int32_t{1020});
    ++expected;
    ASSERT_EQ(Gathered<TWRequestResponseJoinLinkAsGuest>(TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST).size(), expected);
    EXPECT_EQ(Gathered<TWRequestResponseJoinLinkAsGuest>(TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST).back()->errorCode, 5u);
    // Cleared with the conference: a later result finds no join to answer.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
    EXPECT_FALSE(OnBridge([this] { return bridge_->HasPendingJoinLinkAsGuest(); }));
    // The same result gave an answer with code 6 earlier. Now the count must not move, and the
    // bridge only logs it.
    Raise(TALVO_CLIENT_OUT_EVENT_ROOM_LINK, int32_t{1004});
    EXPECT_EQ(Gathered<TWRequestResponseJoinLinkAsGuest>(TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST).size(), expected);
    EXPECT_TRUE(TWFakeLogHas("Error handling wont work with legacy guest link"));
    // The room's key opens the room: it stays out of the log.
    EXPECT_FALSE(TWFakeLogHas("Zk3xRoomKey9"));
    EXPECT_FALSE(TWFakeLogHas("12345678901234567890"));
}

TEST_F(BridgeCalls, QuittingOutsideACallProceedsOnTheEndOfProcessingInACallAfterTheTimer) {
    // Ten minutes, far beyond kWaitMs, so the shutdown timer cannot be the cause of the answer
    // checked below.
    TWBridgeTimingGet().shutdownMs = 600000;  // outside a call the end of processing comes first
    StartBridge();
    auto *quit = new TWRequestResponseQuit(0);
    Send(quit);
    // The quit does not ask what state the library is in: it leaves, declines and cancels, one
    // event of each, which covers a conference, an incoming call and a call under way.
    EXPECT_EQ(EventsOf(TALVO_CLIENT_IN_EVENT_LEAVE).size(), 1u);
    EXPECT_EQ(EventsOf(TALVO_CLIENT_IN_EVENT_DECLINE).size(), 1u);
    EXPECT_EQ(EventsOf(TALVO_CLIENT_IN_EVENT_CANCEL).size(), 1u);
    // The quit must wait here. Proceeding at once would let the shutdown go on while the library
    // is still ending its work.
    EXPECT_TRUE(emitted_->Objects().empty());
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_END_PROCESSING);
    auto quits = Gathered<TWRequestResponseQuit>(TW_REQUEST_TYPE_QUIT);
    ASSERT_EQ(quits.size(), 1u);
    EXPECT_EQ(quits[0]->quitKind, TWRequestResponseQuitDefs::ProceedWithShutdown);
    // A second end of processing finds no quit waiting.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_END_PROCESSING);
    // The first end of processing used the waiting quit up, so the answer is given once.
    EXPECT_EQ(Gathered<TWRequestResponseQuit>(TW_REQUEST_TYPE_QUIT).size(), 1u);
}

TEST_F(BridgeCalls, QuittingInACallLeavesTwiceAndProceedsAfterTheTimer) {
    // Short enough for the timer to fire within the test; here the quit is expected to go on by
    // the timer.
    TWBridgeTimingGet().shutdownMs = 200;
    StartBridge();
    auto *quit = new TWRequestResponseQuit(0);
    // This flag comes from the requester. It turns the single leave event into two and changes
    // what the quit waits for.
    quit->inCall = true;
    Send(quit);
    EXPECT_EQ(EventsOf(TALVO_CLIENT_IN_EVENT_LEAVE).size(), 2u);
    // Raised as in the test before, so that both tests feed the bridge the same events and differ
    // only in inCall.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_END_PROCESSING);
    EXPECT_TRUE(QTest::qWaitFor([this] { return Gathered<TWRequestResponseQuit>(TW_REQUEST_TYPE_QUIT).size() == 1; },
                                kWaitMs));
    // Events after the quit are dropped; only the library's end is still heard.
    Raise(TALVO_CLIENT_OUT_EVENT_RESIZE, std::array<uint32_t, 2>{640, 480});
    // The one object is the quit's answer. The resize was delivered and settled, so its absence
    // means that it was dropped and not merely late.
    EXPECT_EQ(emitted_->Objects().size(), 1u);

}

TEST_F(BridgeCalls, MuteStatesBeforeTheCallWindowAreReplayedOnceWhenItAsks) {
    StartBridge();
    // Nothing forming yet: a mute reaches the windows and is not kept.
    Raise(TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, uint8_t{1});
    Send(new TWRequestResponseConferenceStartStatus());
    EXPECT_TRUE(TWFakeLogHas("There is no status store"));
    EXPECT_EQ(Gathered<TWRequestResponseSetVolumeOrMute>(TW_REQUEST_TYPE_SET_VOLUME_OR_MUTE).size(), 1u);

    TalvoClientOutEventIncomingCall_ call{};
    std::strcpy(call.caller, "Zoe");
    // An incoming call creates the store, so the mutes after it are both passed on and remembered.
    Raise(TALVO_CLIENT_OUT_EVENT_INCOMING_CALL, call);
    Raise(TALVO_CLIENT_OUT_EVENT_MUTED_VIDEO, uint8_t{1});
    // An unmuted state is passed on like the others but is not replayed later: only the states
    // that are on need to be repeated to a new window.
    Raise(TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, uint8_t{0});
    Raise(TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, uint8_t{1});
    // Forming keeps the status the incoming call made.
    Raise(TALVO_CLIENT_OUT_EVENT_JOINING, uint32_t{3});
    Send(new TWRequestResponseConferenceStartStatus());
    auto mutes = Gathered<TWRequestResponseSetVolumeOrMute>(TW_REQUEST_TYPE_SET_VOLUME_OR_MUTE);
    // Index 0 is the mute from before the store, 1 to 3 are the live ones, and 4 and 5 the replay
    // of muted video and muted server audio. Audio-in was off and is left out.
    ASSERT_EQ(mutes.size(), 6u);  // 1 + the three as they came + the two replayed
    EXPECT_EQ(std::make_pair(mutes[4]->action, mutes[4]->value), std::make_pair(5, 1));
    EXPECT_EQ(std::make_pair(mutes[5]->action, mutes[5]->value), std::make_pair(6, 1));
    EXPECT_EQ(mutes[5]->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    // Reading the store also removes it, so a second question from a window would not replay the
    // same states again.
    EXPECT_EQ(OnBridge([this] { return bridge_->GetConferenceStartStatus() == nullptr; }), true);

    // A new forming keeps the next; the conference's end drops it unread.
    Raise(TALVO_CLIENT_OUT_EVENT_JOINING, uint32_t{3});
    Raise(TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, uint8_t{1});
    // Slot 3 of the store is the one the muted audio output sets. It is read on the bridge's
    // thread, where the store is used.
    EXPECT_TRUE(OnBridge([this] { return bridge_->GetConferenceStartStatus()->GetMute(3); }));
    // Without this the states of an ended conference would be replayed into the window of the
    // next.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
    EXPECT_EQ(OnBridge([this] { return bridge_->GetConferenceStartStatus() == nullptr; }), true);
}

TEST_F(BridgeCalls, HandsCancelAndAQuitThatOnlyStopsTheEvents) {
    StartBridge();
    // Command 0 raises the hand and sends a 1, command 1 lowers it and sends a 0. Command 2 must
    // send nothing, so for it only the total after the loop counts.
    const struct {
        int32_t command;
        int raised;  // the one byte sent; -1 nothing
    } lectures[] = {{0, 1}, {1, 0}, {2, -1}};
    for (const auto &l : lectures) {
        Send(new TWRequestResponseLecture(static_cast<TWRequestResponseLectureDefs::Command_>(l.command)));
        // The list holds the events of earlier rounds too, so the current one is at the back.
        const auto hands = EventsOf(TALVO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND);
        if (l.raised >= 0) {
            ASSERT_FALSE(hands.empty());
            ASSERT_EQ(hands.back().bytes.size(), 1u);
            EXPECT_EQ(hands.back().bytes[0], l.raised);
        }
    }
    // Three commands and two events: the third command added none.
    EXPECT_EQ(EventsOf(TALVO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND).size(), 2u);
    Send(new TWRequestResponseCancelConference());
    EXPECT_EQ(EventsOf(TALVO_CLIENT_IN_EVENT_CANCEL).size(), 1u);
    // This kind of quit just closes the bridge's ears: it sends no leave, gives no answer, and
    // later events are dropped.
    Send(new TWRequestResponseQuit(TWRequestResponseQuitDefs::IDontWantAnyEvents));
    EXPECT_TRUE(EventsOf(TALVO_CLIENT_IN_EVENT_LEAVE).empty());
    Raise(TALVO_CLIENT_OUT_EVENT_RESIZE, std::array<uint32_t, 2>{640, 480});
    // Covers the whole test: neither the hand commands nor the cancel nor this quit produced an
    // answer object, and the resize did not either.
    EXPECT_TRUE(emitted_->Objects().empty());
}

TEST_F(BridgeCalls, SoftwareUpdateRequestsBecomePortalRequestsAndNeverAnAnswer) {
    TWBridgeTimingGet().fileDownloadWatchMs = 600000;  // no stalled download is told meanwhile
    StartBridge();
    // The operations used here are 0 for the version check, 1 for the version on a guest portal, 2
    // for a download and 3 for its cancel. Fields an operation does not use are left empty.
    const auto update = [](int32_t operation, const QString &url, const QString &path, const QString &guestPortal) {
        auto *request = new TWRequestResponseSoftwareUpdate();
        request->operation = operation;
        request->downloadUrl = url;
        request->downloadPath = path;
        request->guestPortal = guestPortal;
        return request;
    };
    Send(update(0, "", "", ""));
    Send(update(1, "", "", "https://guest.portal"));
    Send(update(2, "https://downloads.test/talvo.deb", QString::fromUtf8("/home/zoë/Downloads/talvo.deb"), ""));
    // One slash and 127 letters make 128 characters. The bridge refuses such a path with a log
    // line and does not cut it, since a shortened path would name another file.
    Send(update(2, "https://downloads.test/talvo.deb", "/" + QString(127, 'x'), ""));  // too long: not sent
    Send(update(3, "", "", ""));
    // An operation the bridge does not know; it must send nothing.
    Send(update(9, "", "", ""));
    EXPECT_TRUE(emitted_->Objects().empty());

    std::vector<std::vector<uint8_t>> soap;
    for (const TalvoClientFakeRecord &event : EventsOf(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP)) {
        soap.push_back(event.bytes);
    }
    // Six requests give three portal records: the version check, the first download and the
    // cancel. The guest-portal check uses an event of its own, and the long path and operation 9
    // send nothing.
    ASSERT_EQ(soap.size(), 3u);
    // Reads a four-byte word at any offset. Copying avoids both alignment and aliasing trouble in
    // the byte vector.
    const auto word = [](const std::vector<uint8_t> &bytes, size_t at) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        return value;
    };
    ASSERT_EQ(soap[0].size(), 16u);
    EXPECT_EQ(word(soap[0], 0), 1u);
    EXPECT_EQ(soap[0][12], 1u);  // the client type
    ASSERT_EQ(soap[1].size(), 3000u);
    EXPECT_EQ(word(soap[1], 0), 2u);
    EXPECT_STREQ(reinterpret_cast<const char *>(soap[1].data() + 8), "https://downloads.test/talvo.deb");
    // The word at 944 tells the step of the file transfer: 6 starts the download and 4 in the last
    // record cancels it. Both records have the same type and the same size of 3000 bytes.
    EXPECT_EQ(word(soap[1], 944), 6u);
    const QString path = QString::fromUtf8("/home/zoë/Downloads/talvo.deb");
    // The path is stored from offset 952 with four bytes for each UTF-16 unit, not as UTF-8. The
    // letter ë at index 8 is thus one word at 952 + 32 = 984. The loop runs one step past the end
    // to check the terminating zero.
    for (int i = 0; i <= path.size(); ++i) {
        EXPECT_EQ(word(soap[1], 952 + 4 * static_cast<size_t>(i)), i < path.size() ? path.at(i).unicode() : 0u) << i;
    }
    ASSERT_EQ(soap[2].size(), 3000u);
    EXPECT_EQ(word(soap[2], 944), 4u);
    // The cancel carries no address: the text at offset 8 is empty from its first byte.
    EXPECT_EQ(soap[2][8], 0u);
    const auto guest = EventsOf(TALVO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER);
    ASSERT_EQ(guest.size(), 1u);
    // The guest portal's address stands at the very start of this record, which has no type word
    // in front of it.
    ASSERT_EQ(guest[0].bytes.size(), 268u);
    EXPECT_STREQ(reinterpret_cast<const char *>(guest[0].bytes.data()), "https://guest.portal");
    EXPECT_TRUE(TWFakeLogHas("The download's destination path is too long"));
}

// A portal answer to a download step: the result header, the state, the
// percent (a double at offset 20) and the echoed file handle.
std::array<uint8_t, 2080> DownloadAnswer(uint32_t state, double percent, uint32_t error = 0, uint32_t status = 200) {
    std::array<uint8_t, 2080> answer{};
    const uint32_t head[5] = {TW_KCSOAP_FILE_DOWNLOAD, error, status, 0, state};
    std::memcpy(answer.data(), head, sizeof head);
    // Offset 20 is not a multiple of eight, so the double cannot be written through a pointer to
    // double and is copied byte by byte.
    std::memcpy(answer.data() + 20, &percent, sizeof percent);
    return answer;
}

TEST_F(BridgeCalls, TheVersionCheckAndADownloadsStepsAreAnswered) {
    // The download sent below starts the watch, and a stalled answer in the middle of the steps
    // would upset the counts.
    TWBridgeTimingGet().fileDownloadWatchMs = 600000;  // the stalled answer has its own test
    StartBridge();
    // The version the portal offers, and a failed check.
    std::array<uint8_t, 988> version{};
    const uint32_t head[4] = {TW_KCSOAP_CLIENT_VERSION, 0, 200, 0};
    std::memcpy(version.data(), head, sizeof head);
    std::strcpy(reinterpret_cast<char *>(version.data() + 17), "3.7.1");
    std::strcpy(reinterpret_cast<char *>(version.data() + 49), "https://downloads.test/talvo-3.7.1.deb");
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, version);
    // Offset 4 is the first byte of the error word, so on a little-endian machine the word becomes
    // 6. The version and address stay in the buffer.
    version[4] = 6;  // the error
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, version);
    auto answers = Gathered<TWRequestResponseSoftwareUpdate>(TW_REQUEST_TYPE_SOFTWARE_UPDATE);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]->operation, 0);
    EXPECT_EQ(answers[0]->error, 0);
    EXPECT_EQ(answers[0]->version, "3.7.1");
    EXPECT_EQ(answers[0]->downloadUrl, "https://downloads.test/talvo-3.7.1.deb");
    EXPECT_EQ(answers[1]->error, 6);
    // The bridge must not pass on the version of a failed check, even though the text is still in
    // the record.
    EXPECT_TRUE(answers[1]->version.isEmpty());

    auto *download = new TWRequestResponseSoftwareUpdate();
    download->operation = 2;
    download->downloadUrl = "https://downloads.test/talvo-3.7.1.deb";
    download->downloadPath = "/tmp/talvo-3.7.1.deb";
    Send(download);
    // Every tenth step is reported, in whole percent, 100 at most.
    const struct {
        double percent;
        int reported;  // -1: not reported
    } steps[] = {{1.5, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}, {7, -1}, {8, -1}, {9, -1}, {10.9, 10},
                 {11, -1}, {12, -1}, {13, -1}, {14, -1}, {15, -1}, {16, -1}, {17, -1}, {18, -1}, {19, -1}, {150, 100}};
    // Starts at the two version answers gathered above.
    size_t expected = 2;
    for (const auto &step : steps) {
        Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, DownloadAnswer(2, step.percent));
        answers = Gathered<TWRequestResponseSoftwareUpdate>(TW_REQUEST_TYPE_SOFTWARE_UPDATE);
        if (step.reported >= 0) {
            ++expected;
            ASSERT_EQ(answers.size(), expected) << step.percent;
            EXPECT_EQ(answers.back()->operation, 2);
            EXPECT_EQ(answers.back()->downloadState, 0);
            EXPECT_EQ(answers.back()->progress, step.reported);
        }
        // Checked for each step, so a step that should stay quiet fails as soon as it is reported.
        EXPECT_EQ(answers.size(), expected) << step.percent;
    }
    EXPECT_TRUE(TWFakeLogHas("Download progress 150 reported as 100"));
    // The ends, each told with its state; a failure with the library's codes.
    const struct {
        uint32_t state;
        int32_t told;
        uint32_t error, status;
    } ends[] = {{3, 1, 0, 200}, {4, 2, 0, 200}, {5, 3, 28, 504}};
    for (const auto &end : ends) {
        Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, DownloadAnswer(end.state, 0, end.error, end.status));
        answers = Gathered<TWRequestResponseSoftwareUpdate>(TW_REQUEST_TYPE_SOFTWARE_UPDATE);
        ASSERT_EQ(answers.size(), ++expected) << end.state;
        EXPECT_EQ(answers.back()->downloadState, end.told) << end.state;
        EXPECT_EQ(answers.back()->error, static_cast<int32_t>(end.error)) << end.state;
        // The status is passed on with a failure only; the two other ends were raised with 200 and
        // must show 0.
        EXPECT_EQ(answers.back()->status, end.told == 3 ? static_cast<int32_t>(end.status) : 0) << end.state;
    }
}

TEST_F(BridgeCalls, ADownloadThatKeepsGoingBackOrFallsSilentIsToldAsStalled) {
    TWBridgeTimingGet().fileDownloadWatchMs = 50;
    StartBridge();
    // Back from 50 to 40 twenty times is still progress; the 21st time the
    // download counts as given up, and its later end is not told.
    std::vector<double> told;
    // Starting at zero gives the bridge a known point before the value begins to swing.
    told.push_back(OnBridge([this] { return bridge_->SetAndGetProgress(0); }));
    // Each round adds two values, so the vector ends with 43. Round i stands at 2i + 1 and 2i + 2:
    // index 40 is the twentieth drop, still told as 40 from 40.7, and index 42 is the
    // twenty-first, told as -1.
    for (int i = 0; i < 21; ++i) {
        told.push_back(OnBridge([this] { return bridge_->SetAndGetProgress(50); }));
        told.push_back(OnBridge([this] { return bridge_->SetAndGetProgress(40.7); }));
    }
    EXPECT_EQ(told.front(), 0);
    EXPECT_EQ(told[1], 50);
    EXPECT_EQ(told[told.size() - 3], 40);
    EXPECT_EQ(told.back(), -1);
    // The portal may still finish a download that the bridge has given up. Telling it would
    // contradict the -1, so it is only logged.
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, DownloadAnswer(3, 100));
    EXPECT_TRUE(TWFakeLogHas("Download is already cancelled"));
    EXPECT_TRUE(Gathered<TWRequestResponseSoftwareUpdate>(TW_REQUEST_TYPE_SOFTWARE_UPDATE).empty());

    // A download that reports nothing is told as stalled once.
    auto *download = new TWRequestResponseSoftwareUpdate();
    download->operation = 2;
    download->downloadUrl = "https://downloads.test/talvo.deb";
    download->downloadPath = "/tmp/talvo.deb";
    Send(download);
    // No portal answer is raised for this download, so the 50 ms watch is the only thing that can
    // produce one.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return !Gathered<TWRequestResponseSoftwareUpdate>(TW_REQUEST_TYPE_SOFTWARE_UPDATE).empty(); }, kWaitMs));
    // Waiting for the timer's own stop before the count means that a second stalled answer would
    // have had its chance to appear.
    EXPECT_TRUE(QTest::qWaitFor([] { return TWFakeLogHas("file download timer timeout so stop it."); }, kWaitMs));
    Settle();
    const auto answers = Gathered<TWRequestResponseSoftwareUpdate>(TW_REQUEST_TYPE_SOFTWARE_UPDATE);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->operation, 2);
    // State 4 is given by the bridge's watch itself; the portal's ends are told as 1, 2 and 3.
    EXPECT_EQ(answers[0]->downloadState, 4);
    EXPECT_FALSE(OnBridge([this] { return bridge_->IsDownloadWatched(); }));
}

TEST_F(BridgeCalls, ARoomsOwnerIsAskedOfThePortalAndAnsweredWithTheEntryButNoPin) {
    StartBridge();
    // The identifier is kept from the record sent, because the answer has to bring it back as its
    // cookie.
    auto *ask = new TWRequestResponseGetContactOwner();
    ask->ownerEntityId = "owner-42";
    Send(ask);
    const auto sent = EventsOf(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].bytes.size(), sizeof(TWKCSoapGetContactOwner_));
    TWKCSoapGetContactOwner_ record;
    std::memcpy(&record, sent[0].bytes.data(), sizeof record);
    EXPECT_EQ(record.type, kTWKCSoapGetContactOwner);
    EXPECT_NE(record.requestId, 0u);
    EXPECT_STREQ(record.ownerEntityId, "owner-42");
    EXPECT_TRUE(emitted_->Objects().empty());

    // Answered as a search page of one entry.
    struct OwnerAnswer {
        uint32_t type, error, status, cookie;
        uint32_t total, start, count, result;
        TalvoClientAccountData_ entry;
    };
    auto answer = std::make_unique<OwnerAnswer>();
    // Clears the padding as well as the members, so no stray byte is raised with the record.
    std::memset(answer.get(), 0, sizeof *answer);
    answer->type = kTWKCSoapGetContactOwner;
    answer->total = 1;
    answer->count = 1;
    answer->result = 1000;
    // Unlike the answers to joins, this one is matched by its cookie. With the wrong cookie the
    // request must stay waiting, or the correct answer below would find nothing.
    answer->cookie = record.requestId + 1;  // no such request: nothing answered
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, *answer);
    EXPECT_TRUE(emitted_->Objects().empty());
    answer->cookie = record.requestId;
    std::strcpy(answer->entry.entityID, "owner-42");
    answer->entry.EntityType = 1;
    TW_RECORD_PUT(answer->entry.displayName, QString::fromUtf8("Zoë Owner"));
    std::strcpy(answer->entry.emailAddress, "zoe@portal.test");
    answer->entry.MemberStatus = 1;
    std::strcpy(answer->entry.roomPIN, "4711");
    std::strcpy(answer->entry.moderatorPIN, "9999");
    const uint8_t set = 2;  // any byte but 0 is a set flag
    // Copied in as a raw byte, since assigning 2 to a bool would store 1 and the case would not be
    // tested.
    std::memcpy(&answer->entry.hasModeratorPIN, &set, 1);
    std::memcpy(&answer->entry.canCallDirect, &set, 1);
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, *answer);
    const auto owners = Gathered<TWRequestResponseGetContactOwner>(TW_REQUEST_TYPE_GET_CONTACT_OWNER);
    ASSERT_EQ(owners.size(), 1u);
    const TWContact &owner = owners[0]->owner;
    EXPECT_EQ(owners[0]->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    EXPECT_EQ(owner.entityId, "owner-42");
    EXPECT_EQ(owner.entityType, 1);
    EXPECT_EQ(owner.displayName, QString::fromUtf8("Zoë Owner"));
    EXPECT_EQ(owner.emailAddress, "zoe@portal.test");
    EXPECT_EQ(owner.memberStatus, 1);
    EXPECT_TRUE(owner.canCallDirect);
    // Its byte was left zero, which shows that the flags are read one by one and not taken from a
    // neighbour.
    EXPECT_FALSE(owner.canJoinMeeting);
    // The entry says that a PIN exists and the contact repeats that, but the PINs themselves,
    // "4711" and "9999", must not reach the windows, as the two checks at the end show.
    EXPECT_TRUE(owner.hasPin);
    EXPECT_TRUE(owner.hasModeratorPin);
    EXPECT_TRUE(owner.roomPin.isEmpty());
    EXPECT_TRUE(owner.moderatorPin.isEmpty());
    // Answered once: the same answer again finds nothing waiting.
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, *answer);
    EXPECT_EQ(emitted_->Objects().size(), 1u);
}

// The lock-state searches sent so far (in-event 4000, service type 1).
std::vector<TalvoClientInEventPortalServiceSearch_> LockSearches() {
    std::vector<TalvoClientInEventPortalServiceSearch_> found;
    for (const TalvoClientFakeRecord &event : EventsOf(TALVO_CLIENT_IN_EVENT_PORTAL_SERVICE)) {
        EXPECT_EQ(event.bytes.size(), sizeof(TalvoClientInEventPortalServiceSearch_));
        TalvoClientInEventPortalServiceSearch_ search;
        std::memcpy(&search, event.bytes.data(), std::min(sizeof search, event.bytes.size()));
        if (search.serviceType == 1) {
            found.push_back(search);
        }
    }
    return found;
}

TEST_F(BridgeCalls, AnActiveConferenceAsksForItsRoomsLockStateAndTheAnswerReachesTheWindows) {
    StartBridge();
    // The start is a function, not a ready request, because it has to run later, inside the loop,
    // after the previous conference has been cleared.
    struct Case {
        const char *name;
        std::function<void()> start;
        size_t searches;  // lock-state searches the activation sends
    };
    const std::vector<Case> cases = {
        // Joined by extension, no room identifier is known yet.
        {"a room by extension", [this] { Send(Request(3, {Contact("", "4711", 3)})); }, 0},
        // The user's entity is known: a joined room is asked about.
        {"a room joined", [this] { Send(Request(3, {Contact("room-1", "Blue Room")})); }, 1},
        {"the user's own conference", [this] { Send(new TWRequestResponseStartMyConference()); }, 1},
    };
    for (const Case &c : cases) {
        // Ends the conference of the row before, so each activation is a new one with its own
        // room. For the first row there is nothing to end.
        RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
        const size_t before = LockSearches().size();
        c.start();
        RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
        const auto searches = LockSearches();
        ASSERT_EQ(searches.size(), before + c.searches) << c.name;
        if (c.searches == 0) {
            continue;
        }
        const TalvoClientInEventPortalServiceSearch_ &search = searches.back();
        EXPECT_EQ(search.startIndex, 0u) << c.name;
        EXPECT_EQ(search.maxResults, 5u) << c.name;
        // The directory is searched by the room's name, not its identifier, and may return several
        // rooms. That is why the answer is matched by entity further down.
        const QString name = OnBridge([this] { return bridge_->GetCurrentConferenceName(); });
        EXPECT_EQ(QString::fromUtf8(search.searchText), name) << c.name;
    }
    EXPECT_TRUE(TWFakeLogHas("Room lock status search"));

    // The directory's entry of the conference's room tells its state.
    const QString room = OnBridge([this] { return bridge_->GetCurrentConferenceId(); });
    const QString name = OnBridge([this] { return bridge_->GetCurrentConferenceName(); });
    EXPECT_EQ(room, "user-entity-1");
    auto answer = std::make_unique<TalvoClientOutEventPortalServiceSearch_>();
    std::memset(answer.get(), 0, sizeof *answer);
    answer->requestType = 1;
    answer->count = 2;
    // An unlocked room placed first: a bridge that took the first entry without comparing
    // identifiers would report the wrong state.
    std::strcpy(answer->entries[0].entityID, "another-room");
    answer->entries[0].isLocked = false;
    TW_RECORD_PUT(answer->entries[1].entityID, room);
    TW_RECORD_PUT(answer->entries[1].displayName, name);
    answer->entries[1].isLocked = true;
    Raise(TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE, *answer);
    const auto locks = Gathered<TWRequestResponseRoomLock>(TW_REQUEST_TYPE_ROOM_LOCK);
    // One answer for a page of two entries, as only the entry of the current room counts.
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_TRUE(locks[0]->locked);
    EXPECT_EQ(locks[0]->error, 0u);
}

TEST_F(BridgeCalls, TheConferenceIdentifierIsAskedOnceJoinedAndAgainWhileThePortalFails) {
    TWBridgeTimingGet().conferenceIdDelayMs = 10;
    StartBridge();
    // Counts the requests so far; each call gathers the records anew, so it can be used as a wait
    // condition.
    const auto asked = [] { return PortalRecords<TWKCSoapRequest_>(TW_KCSOAP_GET_CONFERENCE_ID).size(); };
    const auto joinByExtension = [this] {
        // A join by extension leaves the conference without an identifier, which is the case in
        // which the bridge has to ask the portal for it.
        Send(Request(3, {Contact("", "4711", 3)}));
        RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    };
    // Not joined as far as the library tells: nothing is asked.
    joinByExtension();
    // The library's call state is still 0 here, and only 4 means joined. The same steps with 4
    // below do send the request.
    EXPECT_EQ(asked(), 0u);
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
    {
        // The fake's handler reads the state under the same lock, possibly on another thread.
        std::lock_guard<std::mutex> lock(library_->mutex);
        library_->callState = 4;
    }
    joinByExtension();
    ASSERT_EQ(asked(), 1u);
    const TWKCSoapRequest_ first = PortalRecords<TWKCSoapRequest_>(TW_KCSOAP_GET_CONFERENCE_ID)[0];
    EXPECT_NE(first.requestId, 0u);
    EXPECT_TRUE(TWFakeLogHas("Get Current Conference ID "));

    // The portal fails: asked again a moment later.
    TWKCSoapConferenceIdResult_ answer;
    std::memset(&answer, 0, sizeof answer);
    answer.header.type = TW_KCSOAP_GET_CONFERENCE_ID;
    answer.header.error = 7;
    // The answer has to name the request it belongs to; the second answer is therefore given the
    // second request's identifier.
    answer.header.cookie = first.requestId;
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, answer);
    EXPECT_TRUE(TWFakeLogHas("Get current conference id failed"));
    // The second request is sent after conferenceIdDelayMs, so it cannot be expected as soon as
    // Raise returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked() == 2u; }, kWaitMs));
    const TWKCSoapRequest_ second = PortalRecords<TWKCSoapRequest_>(TW_KCSOAP_GET_CONFERENCE_ID)[1];
    // Each attempt has an identifier of its own, so a late answer to the first cannot be taken for
    // one to the second.
    EXPECT_NE(second.requestId, first.requestId);

    // Given: it is the conference's identifier from now on; the name stays.
    const QString name = OnBridge([this] { return bridge_->GetCurrentConferenceName(); });
    answer.header.error = 0;
    answer.header.cookie = second.requestId;
    answer.result = 1000;
    std::strcpy(answer.conferenceId, "conf-4711");
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, answer);
    EXPECT_EQ(OnBridge([this] { return bridge_->GetCurrentConferenceId(); }), "conf-4711");
    EXPECT_EQ(OnBridge([this] { return bridge_->GetCurrentConferenceName(); }), name);
    Settle();
    // With the identifier known the asking stops: still two requests after everything queued has
    // run.
    EXPECT_EQ(asked(), 2u);
}

TEST_F(BridgeCalls, RoomLocksAreSentNamedInTheirAnswersAndShowInTheDirectoryUntilItCatchesUp) {
    StartBridge();
    // Operation 0 reads the lock state and 1 sets it, with locked choosing between lock and
    // unlock. Operation 7 is unknown and must send nothing.
    const auto lock = [](int32_t operation, bool locked, const QString &room) {
        auto *request = new TWRequestResponseRoomLock();
        request->operation = operation;
        request->lock = locked;
        request->roomId = room;
        return request;
    };
    // Lock and unlock records are gathered one type after the other, so the order of sending is
    // lost anyway. Sorting makes the comparison depend on type and room alone.
    const auto sent = [] {
        std::vector<std::pair<uint32_t, std::string>> records;
        for (uint32_t type : {TW_KCSOAP_LOCK_ROOM, TW_KCSOAP_UNLOCK_ROOM}) {
            for (const TWKCSoapRoomLock_ &record : PortalRecords<TWKCSoapRoomLock_>(type)) {
                records.emplace_back(type, record.roomId);
            }
        }
        std::sort(records.begin(), records.end());
        return records;
    };
    // Outside a conference a read has nothing to ask about.
    Send(lock(0, false, ""));
    EXPECT_TRUE(LockSearches().empty());
    Send(lock(1, true, "room-A"));
    Send(lock(1, true, "room-B"));
    Send(lock(1, false, "room-A"));
    Send(lock(7, true, "room-C"));
    using Sent = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(sent(), (Sent{{TW_KCSOAP_LOCK_ROOM, "room-A"}, {TW_KCSOAP_LOCK_ROOM, "room-B"},
                            {TW_KCSOAP_UNLOCK_ROOM, "room-A"}}));
    // A copy is taken on the bridge's thread, where the list is changed, and then examined here.
    const auto records = OnBridge([] { return TWPendingRoomLocksList(); });
    // Three requests leave two records: the unlock of room-A overwrites its earlier lock in place,
    // so a room has one record with the last state asked for and a full count of 3.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::make_tuple(records[0].room, records[0].lock, records[0].attempts),
              std::make_tuple(QString("room-A"), false, 3));
    EXPECT_EQ(std::make_tuple(records[1].room, records[1].lock, records[1].attempts),
              std::make_tuple(QString("room-B"), true, 3));

    // In a conference, a lock without a room is the conference's room's, kept
    // in no record; a read searches the directory.
    OnBridge([this] {
        // The lambda returns true because OnBridge has to store a result and cannot store void.
        bridge_->SetCurrentConferenceSettings("conf-room", "4711");
        return true;
    });
    Send(lock(1, true, ""));
    Send(lock(0, false, ""));
    // The three from before and the lock of the conference's room. The read goes to the directory
    // and adds none.
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(PortalRecords<TWKCSoapRoomLock_>(TW_KCSOAP_LOCK_ROOM).back().roomId, std::string("conf-room"));
    EXPECT_EQ(OnBridge([] { return TWPendingRoomLocksList().size(); }), 2u);
    ASSERT_EQ(LockSearches().size(), 1u);
    EXPECT_STREQ(LockSearches()[0].searchText, "4711");

    // The portal's answers: a lock done names the room last asked for; a
    // refused unlock answers nothing.
    TWKCSoapResultHeader_ done{TW_KCSOAP_LOCK_ROOM, 0, 200, 0};
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, done);
    TWKCSoapResultHeader_ refused{TW_KCSOAP_UNLOCK_ROOM, 3, 500, 0};
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, refused);
    const auto answers = Gathered<TWRequestResponseRoomLock>(TW_REQUEST_TYPE_ROOM_LOCK);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]->locked);
    EXPECT_EQ(answers[0]->roomId, "conf-room");

    // Room B's next three directory entries show it locked; the fourth is the directory's own.
    TalvoClientAccountData_ entry;
    // Zero means that the directory still reports the room as unlocked; the true values below can
    // come only from the pending record.
    std::memset(&entry, 0, sizeof entry);
    std::strcpy(entry.entityID, "room-B");
    entry.EntityType = 2;
    // The entry is captured by reference, which works because OnBridge waits for the function to
    // finish before the test goes on.
    const auto shown = OnBridge([&entry] {
        std::vector<bool> locked;
        // Each conversion of the entry uses up one attempt: 3, 2 and 1 left show the room as
        // locked. By the fourth the record is gone and the directory's own state is shown, so a
        // lock that never arrived is not shown for good.
        for (int i = 0; i < 4; ++i) {
            TWContact contact;
            TWTalvoClientPlugIn::SetContactData(contact, entry);
            locked.push_back(contact.roomLocked);
        }
        return locked;
    });
    EXPECT_EQ(shown, (std::vector<bool>{true, true, true, false}));
    const auto left = OnBridge([] { return TWPendingRoomLocksList(); });
    // Only the record of room-B was used up; room-A had no directory entry in between and keeps
    // waiting.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].room, "room-A");
}

}  // namespace twbridgecalls
