// The in-call request records: what each constructor leaves, what a copy
// keeps and what it draws afresh, the far-end camera list read from the
// client library's record (count clamped to its capacity, URIs ended within
// their slot, privacy only for a byte of 1), and e-mail invitations as the
// desktop's opener gets them.
#include <gtest/gtest.h>

#include <string.h>

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWInviteByEMail.h"
#include "source/Requests/TWRequestResponseCallJoinInvite.h"
#include "source/Requests/TWRequestResponseConferenceLayout.h"
#include "source/Requests/TWRequestResponseEvaluateResizeSnap.h"
#include "source/Requests/TWRequestResponseFecc.h"
#include "source/Requests/TWRequestResponseInviteContent.h"
#include "source/Requests/TWRequestResponseLecture.h"
#include "source/Requests/TWRequestResponseLogControl.h"
#include "source/Requests/TWRequestResponsePin.h"
#include "source/Requests/TWRequestResponsePluginMessage.h"
#include "source/Requests/TWRequestResponsePreviewMode.h"
#include "source/Requests/TWRequestResponseQuit.h"
#include "source/Requests/TWRequestResponseUserMessage.h"
#include "source/Requests/TWRequestResponseVisibleStreams.h"
#include "source/Tests/Support/TWRecordingOpener.h"

namespace {

using namespace TWRequestResponseLectureDefs;

// Upper limit in milliseconds that the e-mail test hands to WaitForOpened.
constexpr int kOpenWaitMs = 10000;

// The downcast is unchecked, so the caller must pass a lecture request. ClearHand is expected as
// kind 0, command 1, notification 7 and HandRaised as kind 1, command 2, notification 4, so the
// field that does not apply still has a fixed value. EXPECT rather than ASSERT lets one run report
// all four fields.
void ExpectLecture(TWRequestResponse *r, int kind, int command, int notification, const QString &text) {
    auto *lecture = static_cast<TWRequestResponseLecture *>(r);
    EXPECT_EQ(lecture->kind, kind);
    EXPECT_EQ(lecture->command, command);
    EXPECT_EQ(lecture->notification, notification);
    EXPECT_EQ(lecture->text, text);
}

// Matches by substring and counts a line once, however often the text occurs in it.
int LogCount(const std::string &text) {
    int count = 0;
    for (const std::string &line : TalvoClientFakeLogLines()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Runs one table over the constructors. The loop at the end makes the checks common to all of
// them, and each row's own lambda looks at the fields of its type. The rows that pass a parent
// capture it by reference.
TEST(TWInCallRecords, ConstructorsLeaveTheirDefaults) {
    QObject parent;
    // make hands over a new object that the loop owns. check gets it through the base pointer and
    // downcasts without a test, so the class built in make and the class cast to in check must be
    // the same.
    struct Case {
        const char *name;
        std::function<TWRequestResponse *()> make;
        TWRequestType_ type;
        std::function<void(TWRequestResponse *)> check;
    };
    const Case cases[] = {
        {"resize snap", [] { return new TWRequestResponseEvaluateResizeSnap(); }, TW_REQUEST_TYPE_EVALUATE_RESIZE_SNAP,
         [](TWRequestResponse *r) {
             auto *snap = static_cast<TWRequestResponseEvaluateResizeSnap *>(r);
             // A null QRect has left 0 and right -1, so the width worked out below is -1 - 0 + 1 =
             // 0, and the height likewise.
             EXPECT_TRUE(snap->firstRect.isNull());
             EXPECT_TRUE(snap->proposedRect.isNull());
             // A null rectangle counts as 0 by 0 where the bridge sizes it.
             EXPECT_EQ(snap->firstRect.right() - snap->firstRect.left() + 1, 0);
             EXPECT_EQ(snap->firstRect.bottom() - snap->firstRect.top() + 1, 0);
             EXPECT_EQ(snap->snappedWidth, 0);
             EXPECT_EQ(snap->snappedHeight, 0);
         }},
        {"log control, operation given", [&] { return new TWRequestResponseLogControl(TWLogControl::ShowLogSettings, &parent); },
         TW_REQUEST_TYPE_LOG_CONTROL,
         [](TWRequestResponse *r) {
             // ShowLogSettings arrives as 1. The two rows below, which give no operation, expect 2
             // instead, so a dropped argument would show here.
             EXPECT_EQ(static_cast<TWRequestResponseLogControl *>(r)->operation, 1);
             EXPECT_TRUE(static_cast<TWRequestResponseLogControl *>(r)->filter.isEmpty());
         }},
        {"log control, parent only", [&] { return new TWRequestResponseLogControl(&parent); },
         TW_REQUEST_TYPE_LOG_CONTROL,
         [](TWRequestResponse *r) { EXPECT_EQ(static_cast<TWRequestResponseLogControl *>(r)->operation, 2); }},
        {"log control, nothing", [] { return new TWRequestResponseLogControl(); }, TW_REQUEST_TYPE_LOG_CONTROL,
         [](TWRequestResponse *r) { EXPECT_EQ(static_cast<TWRequestResponseLogControl *>(r)->operation, 2); }},
        {"user message, camera",
         [&] { return new TWRequestResponseUserMessage(TWUserMessageDefs::VideoInternalError0, &parent); },
         TW_REQUEST_TYPE_USER_MESSAGE,
         [](TWRequestResponse *r) { EXPECT_EQ(static_cast<TWRequestResponseUserMessage *>(r)->kind, 0); }},
        {"user message, microphone",
         [] { return new TWRequestResponseUserMessage(TWUserMessageDefs::VideoInternalError1); },
         TW_REQUEST_TYPE_USER_MESSAGE,
         [](TWRequestResponse *r) { EXPECT_EQ(static_cast<TWRequestResponseUserMessage *>(r)->kind, 1); }},
        {"user message, parent only", [&] { return new TWRequestResponseUserMessage(&parent); },
         TW_REQUEST_TYPE_USER_MESSAGE,
         [](TWRequestResponse *r) { EXPECT_EQ(static_cast<TWRequestResponseUserMessage *>(r)->kind, 5); }},
        {"user message, nothing", [] { return new TWRequestResponseUserMessage(); }, TW_REQUEST_TYPE_USER_MESSAGE,
         [](TWRequestResponse *r) { EXPECT_EQ(static_cast<TWRequestResponseUserMessage *>(r)->kind, 5); }},
        {"far-end camera list", [] { return new TWRequestResponseFecc(); }, TW_REQUEST_TYPE_FECC,
         [](TWRequestResponse *r) {
             // Count and list are separate fields and must agree from the start, here 0 and empty.
             auto *fecc = static_cast<TWRequestResponseFecc *>(r);
             EXPECT_EQ(fecc->listMode, 2);
             EXPECT_EQ(fecc->feccCount, 0);
             EXPECT_TRUE(fecc->feccList.isEmpty());
         }},
        {"pin", [] { return new TWRequestResponsePin(); }, TW_REQUEST_TYPE_PIN,
         [](TWRequestResponse *r) {
             EXPECT_TRUE(static_cast<TWRequestResponsePin *>(r)->participant.isEmpty());
         }},
        {"call, join or invite", [] { return new TWRequestResponseCallJoinInvite(); },
         TW_REQUEST_TYPE_CALL_JOIN_INVITE,
         [](TWRequestResponse *r) {
             // With no contacts yet, asking for index 0 must give null rather than read outside
             // the list.
             auto *jci = static_cast<TWRequestResponseCallJoinInvite *>(r);
             EXPECT_EQ(jci->mode, TW_JCI_ACTION_TYPE_NONE);
             EXPECT_EQ(jci->outcome, 0);
             EXPECT_EQ(jci->failureReason, TW_JOIN_FAILURE_NONE);
             EXPECT_EQ(jci->GetContactCount(), 0);
             EXPECT_EQ(jci->GetContact(0), nullptr);
         }},
        {"lecture command", [] { return new TWRequestResponseLecture(ClearHand); }, TW_REQUEST_TYPE_LECTURE,
         [](TWRequestResponse *r) { ExpectLecture(r, 0, 1, 7, QString()); }},
        {"lecture notice", [] { return new TWRequestResponseLecture(HandRaised); }, TW_REQUEST_TYPE_LECTURE,
         [](TWRequestResponse *r) { ExpectLecture(r, 1, 2, 4, QString()); }},
        {"lecture notice with text", [] { return new TWRequestResponseLecture(PresenterChanged, "Ada"); },
         TW_REQUEST_TYPE_LECTURE, [](TWRequestResponse *r) { ExpectLecture(r, 1, 2, 3, "Ada"); }},
        {"visible streams", [] { return new TWRequestResponseVisibleStreams(6); }, TW_REQUEST_TYPE_VISIBLE_STREAMS,
         [](TWRequestResponse *r) { EXPECT_EQ(static_cast<TWRequestResponseVisibleStreams *>(r)->visibleCount, 6); }},
        {"plug-in message, parent only", [&] { return new TWRequestResponsePluginMessage(&parent); },
         TW_REQUEST_TYPE_PLUGIN_MESSAGE,
         [](TWRequestResponse *r) { EXPECT_EQ(static_cast<TWRequestResponsePluginMessage *>(r)->kind, 1); }},
        {"plug-in message, kind given",
         [&] { return new TWRequestResponsePluginMessage(TWPluginMessageDefs::StartedSignedOut, &parent); },
         TW_REQUEST_TYPE_PLUGIN_MESSAGE,
         [](TWRequestResponse *r) { EXPECT_EQ(static_cast<TWRequestResponsePluginMessage *>(r)->kind, 0); }},
        {"preview mode", [] { return new TWRequestResponsePreviewMode(); }, TW_REQUEST_TYPE_SET_PREVIEW_MODE,
         [](TWRequestResponse *r) { EXPECT_EQ(static_cast<TWRequestResponsePreviewMode *>(r)->setRequest, 1); }},
        {"quit", [] { return new TWRequestResponseQuit(); }, TW_REQUEST_TYPE_QUIT,
         [](TWRequestResponse *r) {
             EXPECT_EQ(static_cast<TWRequestResponseQuit *>(r)->quitKind, 0);
             EXPECT_FALSE(static_cast<TWRequestResponseQuit *>(r)->inCall);
         }},
        {"invite content", [] { return new TWRequestResponseInviteContent(TW_INVITE_CONTENT_CALLER_CALL_WINDOW); },
         TW_REQUEST_TYPE_INVITE_CONTENT,
         [](TWRequestResponse *r) {
             // The enumerator passed in must come out as 3, while mode and the four strings are
             // left for later code to fill.
             auto *invite = static_cast<TWRequestResponseInviteContent *>(r);
             EXPECT_EQ(invite->caller, 3);
             EXPECT_EQ(invite->mode, 0);
             // The four strings share one expectation, so a failure here does not tell which of
             // them was filled.
             EXPECT_TRUE(invite->roomId.isEmpty() && invite->content.isEmpty() && invite->subject.isEmpty() &&
                         invite->link.isEmpty());
         }},
    };
    for (const Case &c : cases) {
        // All rows run through the same lines, so the row's name is what tells a failing one
        // apart.
        SCOPED_TRACE(c.name);
        // Owns the request for one pass of the loop, so it is deleted before the next row is
        // built, even when an expectation fails.
        std::unique_ptr<TWRequestResponse> request(c.make());
        EXPECT_EQ(request->GetRequestType(), c.type);
        // A parent given is not taken: the consumer deletes the request.
        EXPECT_EQ(request->parent(), nullptr);
        // No constructor may leave a request looking answered.
        EXPECT_EQ(request->GetResponse(), TW_RESPONSE_TYPE_NONE);
        c.check(request.get());
    }
    // The requests are gone by now, and a deleted QObject leaves its parent's list by itself. This
    // therefore catches other objects left under the parent; the requests themselves are covered
    // by the parent() check in the loop.
    EXPECT_TRUE(parent.children().isEmpty());
}

// The two classes copy differently. A pin copy keeps the response and loses the simple payload,
// while a call-join-invite copy starts again with no response and no error subcode. Both get an ID
// of their own.
TEST(TWInCallRecords, CopiesAreNewRequestsWithThePayloadOfTheirSource) {
    // The log counts below are absolute and keyed by object address, and an address can be reused,
    // so lines left by earlier tests could be counted too.
    TalvoClientFakeReset();
    TWRequestResponsePin pin;
    pin.participant = "scip:ada;1";
    pin.value = TWRequestResponsePinDefs::UnPin;
    // The response and payload are set away from their defaults, or a copy that kept them could
    // not be told from one that dropped them.
    pin.SetResponse(TW_RESPONSE_TYPE_FAILURE);
    pin.SetSimplePayload(7);
    const TWRequestResponsePin pinCopy(pin);
    EXPECT_NE(pinCopy.GetRequestID(), pin.GetRequestID());
    EXPECT_EQ(pinCopy.GetRequestType(), TW_REQUEST_TYPE_PIN);
    EXPECT_EQ(pinCopy.participant, "scip:ada;1");
    // UnPin has the value 1.
    EXPECT_EQ(pinCopy.value, 1);
    EXPECT_EQ(pinCopy.GetResponse(), TW_RESPONSE_TYPE_FAILURE);
    // The source holds 7 here, so 0 shows that the payload was left behind.
    EXPECT_EQ(pinCopy.GetSimplePayload(), 0);

    // Held on the heap, like the copy below, so that the copy can be destroyed in mid-test while
    // its source lives on.
    auto jci = std::make_unique<TWRequestResponseCallJoinInvite>();
    // The log line names the object by its address written as a decimal number, which is why the
    // pointer goes through quintptr.
    EXPECT_EQ(LogCount("TWRequestResponseCallJoinInvite constructor for " +
                       std::to_string(reinterpret_cast<quintptr>(jci.get()))),
              1);
    // Two contacts with different ids let the copy be tested for order as well as for number.
    TWContact ada, room;
    ada.displayName = "Ada";
    ada.entityId = "e-1";
    room.displayName = "Room";
    room.entityId = "e-2";
    room.entityType = 2;
    jci->AddContact(ada);
    jci->AddContact(room);
    jci->mode = TW_JCI_ACTION_TYPE_INVITE;
    jci->outcome = 4;
    jci->roomPin = "1234";
    jci->failureReason = TW_JOIN_FAILURE_ROOM_LOCKED;
    jci->inviteConference = "room-9";
    // Sets all four switches, so a single one missing from the copy makes the joint expectation
    // below fail.
    jci->instantShare = jci->muteCamera = jci->muteMicrophone = jci->muteSpeaker = 1;
    jci->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    jci->SetErrorSubcode(3);

    // Comparing the total number of lines, not a count for one text, catches whatever the copy
    // might log, in any wording.
    const size_t linesBefore = TalvoClientFakeLogLines().size();
    auto copy = std::make_unique<TWRequestResponseCallJoinInvite>(*jci);
    // The copy logs nothing of its own.
    EXPECT_EQ(TalvoClientFakeLogLines().size(), linesBefore);
    EXPECT_NE(copy->GetRequestID(), jci->GetRequestID());
    // The source has SUCCESS and subcode 3 by now, so these two values come from a fresh start and
    // not from the source.
    EXPECT_EQ(copy->GetResponse(), TW_RESPONSE_TYPE_NONE);
    EXPECT_EQ(copy->GetErrorSubcode(), 0);
    EXPECT_EQ(copy->mode, TW_JCI_ACTION_TYPE_INVITE);
    EXPECT_EQ(copy->outcome, 4);
    EXPECT_EQ(copy->roomPin, "1234");
    EXPECT_EQ(copy->failureReason, TW_JOIN_FAILURE_ROOM_LOCKED);
    EXPECT_EQ(copy->inviteConference, "room-9");
    EXPECT_TRUE(copy->instantShare && copy->muteCamera && copy->muteMicrophone && copy->muteSpeaker);
    // Must stop the test on a mismatch, because the next line dereferences the contact at index 1.
    ASSERT_EQ(copy->GetContactCount(), 2);
    EXPECT_EQ(copy->GetContact(1)->entityId, "e-2");
    // The test sets neither field by hand. The id is that of the first contact, e-1, although e-2
    // was added after it.
    EXPECT_TRUE(copy->hasContact);
    EXPECT_EQ(copy->contactEntityId, "e-1");
    // The copy must hold contact objects of its own. Shared ones would tie the two requests'
    // lifetimes together.
    EXPECT_NE(copy->GetContact(0), jci->GetContact(0));

    // Built before the reset, since copy.get() is null afterwards and the address would be lost.
    const std::string destroyed =
        "TWRequestResponseCallJoinInvite destructor for " + std::to_string(reinterpret_cast<quintptr>(copy.get()));
    copy.reset();
    EXPECT_EQ(LogCount(destroyed), 1);
    // Destroying the copy must leave the contacts of its source in place.
    EXPECT_EQ(jci->GetContactCount(), 2);
}

TEST(TWInCallRecords, LecturesLayoutsAndInvitationsCopyAsNewRequests) {
    TWRequestResponseLecture lecture(PresenterChanged, "Ada");
    const TWRequestResponseLecture lectureCopy(lecture);
    EXPECT_NE(lectureCopy.GetRequestID(), lecture.GetRequestID());
    // The helper takes a non-const pointer but only reads through it, so the cast changes nothing
    // in the copy.
    ExpectLecture(const_cast<TWRequestResponseLecture *>(&lectureCopy), 1, 2, 3, "Ada");

    TWRequestResponseConferenceLayout layout;
    layout.subFunction = 2;
    layout.participantLimit = 6;
    layout.displayPreferred = true;
    // Set so that the copy's TW_RESPONSE_TYPE_NONE below shows a response that was dropped, not
    // one that was never there.
    layout.SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    const TWRequestResponseConferenceLayout layoutCopy(layout);
    EXPECT_NE(layoutCopy.GetRequestID(), layout.GetRequestID());
    EXPECT_EQ(layoutCopy.GetResponse(), TW_RESPONSE_TYPE_NONE);
    EXPECT_EQ(layoutCopy.subFunction, 2);
    EXPECT_EQ(layoutCopy.participantLimit, 6);
    EXPECT_TRUE(layoutCopy.displayPreferred);

    // Gives a value to every field examined on the copy, including subject and withPin, which must
    // not come across.
    TWRequestResponseInviteContent invite(TW_INVITE_CONTENT_CALLER_ROOM_DETAILS);
    invite.roomId = "room-9";
    invite.content = "Join";
    invite.subject = "Invite";
    invite.mode = 2;
    invite.result = 1;
    invite.link = "https://portal.test/join/Ab12";
    invite.withPin = true;
    const TWRequestResponseInviteContent inviteCopy(invite);
    EXPECT_NE(inviteCopy.GetRequestID(), invite.GetRequestID());
    EXPECT_EQ(inviteCopy.roomId, "room-9");
    EXPECT_EQ(inviteCopy.content, "Join");
    EXPECT_EQ(inviteCopy.mode, 2);
    EXPECT_EQ(inviteCopy.result, 1);
    EXPECT_EQ(inviteCopy.caller, TW_INVITE_CONTENT_CALLER_ROOM_DETAILS);
    EXPECT_EQ(inviteCopy.link, "https://portal.test/join/Ab12");
    // Only what a pending lookup needs is carried over.
    EXPECT_TRUE(inviteCopy.subject.isEmpty());
    EXPECT_FALSE(inviteCopy.withPin);
}

// Compares the whole link byte for byte, so a change in which characters are escaped shows up at
// once.
TEST(TWInviteByEMail, OpensTheEncodedMailLinkThroughTheDesktop) {
    // opened is the complete text expected from the opener, closing newline included.
    struct Case {
        const char *name;
        QString subject;
        QString body;
        QByteArray opened;
    };
    // An unescaped & in the body would begin a new field of the link, so it must become %26.
    // Spaces become %20, not a plus sign, é becomes its two UTF-8 bytes %C3%A9, and ~ _ . - stay
    // as they are. The last row guards against filling a template in steps: a %1 typed by the user
    // must come out as %251 and not be replaced by the other text.
    const Case cases[] = {
        {"reserved characters", "Room invite", "Join: a&b", "mailto:?subject=Room%20invite&body=Join%3A%20a%26b\n"},
        {"two lines, equals sign, UTF-8", QString::fromUtf8("R\xc3\xa9union"), "a=1\nb~c_d.e-f",
         "mailto:?subject=R%C3%A9union&body=a%3D1%0Ab~c_d.e-f\n"},
        {"markers in the text stay", "%1 %2", "%1", "mailto:?subject=%251%20%252&body=%251\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and before Do runs, so it is in place when the link is opened.
        TWRecordingOpener opener;
        EXPECT_TRUE(TWInviteByEMail().Do(c.subject, c.body));
        EXPECT_EQ(opener.WaitForOpened(kOpenWaitMs), c.opened);
    }
}

// A far-end camera list record as the client library fills it.
struct FeccRecord {
    // Entry copies no terminating NUL, so the zeros written here are what end a URI shorter than
    // its slot.
    FeccRecord() { memset(&record, 0, sizeof record); }
    // Neither argument is checked: i must be below 24 and the URI no longer than its slot, which
    // 257 bytes fill completely. A longer one would run into whatever follows.
    void Entry(uint32_t i, const std::string &uri, unsigned char privacy) {
        memcpy(record.uris[i], uri.data(), uri.size());
        // The privacy flag goes in as the byte the library wrote.
        memcpy(reinterpret_cast<unsigned char *>(&record) + offsetof(TalvoClientRequestFeccList_, privacy) + i,
               &privacy, 1);
    }
    TalvoClientRequestFeccList_ record;
};

// Covers an empty record, a full one and two whose count exceeds the 24 entries. The count and the
// list must both end at the clamped number.
TEST(TWRequestResponseFecc, SetFeccListReadsAtMostTheRecordsEntries) {
    const std::string full(257, 'u');  // fills its slot, no NUL
    // count is what the record claims, entries what the request may take from it.
    struct Case {
        const char *name;
        uint32_t count;
        int entries;
    };
    // 0xffffffff becomes -1 when turned into a signed int, so a clamp made after such a conversion
    // would let it pass as a small number.
    for (const Case &c : {Case{"none", 0, 0}, Case{"all", 24, 24}, Case{"beyond the capacity", 25, 24},
                          Case{"far beyond", 0xffffffffu, 24}}) {
        SCOPED_TRACE(c.name);
        FeccRecord fecc;
        // All 24 slots are filled whatever the count says, so the "none" row shows that the count
        // decides and not the contents.
        for (uint32_t i = 0; i < 24; ++i) {
            fecc.Entry(i, "scip:p" + std::to_string(i) + ";1", static_cast<unsigned char>(i % 3));
        }
        // Replaces the short URI of slot 5 and changes its privacy byte from 5 % 3 = 2 to 1, which
        // is why index 5 is a special case in both expectations below.
        fecc.Entry(5, full, 1);
        // The next slot begins right after the unterminated one.
        fecc.record.count = c.count;
        TWRequestResponseFecc request;
        // An entry from an earlier list. SetFeccList must replace it, not append to it, and with a
        // count of 0 the list must end up empty.
        request.feccList.append(QSharedPointer<TWRequestResponseFeccDefs::Fecc>::create("scip:old;1", true));
        request.SetFeccList(&fecc.record);
        EXPECT_EQ(request.feccCount, c.entries);
        // Stops the test on a wrong size, as the loop below indexes the list up to the expected
        // number.
        ASSERT_EQ(request.feccList.size(), c.entries);
        for (int i = 0; i < c.entries; ++i) {
            SCOPED_TRACE(i);
            const QString uri = i == 5 ? QString::fromStdString(full) : QString("scip:p%1;1").arg(i);
            EXPECT_EQ(request.feccList[i]->uri, uri);
            // Bytes 0, 1, 2 in turn: only 1 is private.
            EXPECT_EQ(request.feccList[i]->privacy, i == 5 || i % 3 == 1);
        }
    }
    // A null record is accepted and leaves a fresh request with an empty list.
    TWRequestResponseFecc none;
    none.SetFeccList(nullptr);
    EXPECT_EQ(none.feccCount, 0);
    EXPECT_TRUE(none.feccList.isEmpty());
}

}  // namespace
