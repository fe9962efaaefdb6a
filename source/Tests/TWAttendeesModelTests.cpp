// The attendee record and model: copies with message lists of their own, the
// model's index by URI (empty names ignored, the last record of a URI wins),
// pin answers and camera-control notices applied to the record of their URI,
// and the attendee-list request's in-call and portal forms.
#include <gtest/gtest.h>

#include <string>

#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/CallWindow/TWAttendee.h"
#include "source/CallWindow/TWAttendeesModel.h"
#include "source/Requests/TWRequestResponseAttendeeConnection.h"
#include "source/Requests/TWRequestResponseAttendeeData.h"
#include "source/Requests/TWRequestResponseGetAttendeesList.h"
#include "source/Requests/TWRequestResponsePin.h"

namespace {

// Exercises the attendee record, the model that stores it and the responses that change it.
// Records go into TWAttendeesModel by AddAttendee and are found by URI or by position;
// UpdateAttendeeInfo then takes a response, looks up its participant and changes that record in
// place. Pointers from the model lead to its own records, while the overload that fills a caller's
// record hands out a copy. A response for an unknown URI shows only in the fake client's log,
// which LogCount reads.
TWAttendee Attendee(const QString &uri, const QString &name) {
    TWAttendee attendee;
    attendee.uri = uri;
    attendee.displayName = name;
    return attendee;
}

// Counts the lines that contain the text, not its occurrences, over all that was logged since the
// last TalvoClientFakeReset.
int LogCount(const std::string &text) {
    int count = 0;
    for (const std::string &line : TalvoClientFakeLogLines()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST(TWAttendee, StartsEmptyAndCopiesKeepSeparateMessageLists) {
    TWAttendee fresh;
    EXPECT_TRUE(fresh.displayName.isEmpty());
    EXPECT_FALSE(fresh.canFecc || fresh.pinned || fresh.leftConference || fresh.lectureMode || fresh.guest);
    EXPECT_TRUE(fresh.chatAllowed);
    EXPECT_EQ(fresh.privateChatWindow, nullptr);
    // The message list exists from the start, so messages can be appended without a null check.
    ASSERT_NE(fresh.privateChatCache, nullptr);
    EXPECT_TRUE(fresh.privateChatCache->isEmpty());

    QObject owner;
    TWAttendee first(&owner);
    // The parent passed in is not taken over, so owner won't delete the record; whoever creates it
    // owns it.
    EXPECT_EQ(first.parent(), nullptr);
    first.displayName = "Ada";
    first.participantId = "p-1";
    first.uri = "scip:ada;1";
    first.canFecc = first.pinned = first.leftConference = first.lectureMode = first.guest = true;
    first.chatAllowed = false;
    // Only an address to compare after copying; nothing here uses it as a window.
    first.privateChatWindow = reinterpret_cast<TWPrivateChatWindow *>(&owner);
    first.privateChatCache->append({QDateTime(QDate(2026, 12, 31), QTime(9, 0)), "hello"});

    TWAttendee copy(first);
    TWAttendee assigned;
    // Assignment has to replace this message, not add to it: the list must hold one entry
    // afterwards, "hello".
    assigned.privateChatCache->append({QDateTime(), "dropped"});
    assigned = first;
    for (TWAttendee *other : {&copy, &assigned}) {
        EXPECT_EQ(other->parent(), nullptr);
        EXPECT_EQ(other->displayName, "Ada");
        EXPECT_EQ(other->participantId, "p-1");
        EXPECT_EQ(other->uri, "scip:ada;1");
        EXPECT_TRUE(other->canFecc && other->pinned && other->leftConference && other->lectureMode && other->guest);
        EXPECT_FALSE(other->chatAllowed);
        // The window pointer is shared between the copies, unlike the message list, which each
        // record has for itself.
        EXPECT_EQ(other->privateChatWindow, first.privateChatWindow);
        EXPECT_NE(other->privateChatCache, first.privateChatCache);
        ASSERT_EQ(other->privateChatCache->size(), 1);
        EXPECT_EQ(other->privateChatCache->at(0).text, "hello");
        other->privateChatCache->append({QDateTime(), "only in the copy"});
    }
    // The loop appended to both copies; the original must still have its single message.
    EXPECT_EQ(first.privateChatCache->size(), 1);
    const TWAttendee &same = assigned;
    // Self-assignment, through a reference. The list holds "hello" and the message added in the
    // loop, and both must remain; clearing the target's list before copying would lose them.
    assigned = same;
    EXPECT_EQ(assigned.privateChatCache->size(), 2);
}

TEST(TWAttendeesModel, IgnoresEmptyNamesAndIndexesTheLastRecordOfAUri) {
    TWAttendeesModel model(nullptr);
    EXPECT_EQ(model.parent(), nullptr);
    model.AddAttendee(Attendee("scip:nobody;1", ""));
    EXPECT_EQ(model.size(), 0);
    // The record without a name must be missing from the index too, not only from the list.
    EXPECT_EQ(model.GetAttendee(QString("scip:nobody;1")), nullptr);

    model.AddAttendee(Attendee("scip:ada;1", "Ada"));
    model.AddAttendee(Attendee("scip:bo;1", "Bo"));
    // Enough further records that the list has to grow under the index.
    for (int i = 0; i < 40; ++i) {
        model.AddAttendee(Attendee(QString("scip:p%1;1").arg(i), QString("P%1").arg(i)));
    }
    model.AddAttendee(Attendee("scip:ada;1", "Ada again"));
    // Ada, Bo, 40 more and the second Ada make 43. The list keeps both Adas, at 0 and 42, while
    // the index by URI leads to the one at 42.
    ASSERT_EQ(model.size(), 43);
    ASSERT_NE(model.GetAttendee(QString("scip:ada;1")), nullptr);
    EXPECT_EQ(model.GetAttendee(QString("scip:ada;1"))->displayName, "Ada again");
    EXPECT_EQ(model.GetAttendee(QString("scip:ada;1")), model.GetAttendeePtr(42));
    // Bo was added before the list grew, so an index holding addresses from before that growth
    // would give a stale pointer here.
    EXPECT_EQ(model.GetAttendee(QString("scip:bo;1")), model.GetAttendeePtr(1));
    EXPECT_EQ(model.GetAttendeePtr(0)->displayName, "Ada");

    TWAttendee out = Attendee("scip:untouched;1", "Untouched");
    // The positions just outside the valid range 0 to 42. Both lookups must refuse them, and the
    // caller's record stays as it was.
    for (int index : {-1, 43}) {
        EXPECT_FALSE(model.GetAttendee(index, out)) << index;
        EXPECT_EQ(model.GetAttendeePtr(index), nullptr) << index;
        EXPECT_EQ(out.displayName, "Untouched");
    }
    ASSERT_TRUE(model.GetAttendee(1, out));
    EXPECT_EQ(out.uri, "scip:bo;1");
    // The caller's record is a copy, not the model's.
    out.displayName = "Changed";
    EXPECT_EQ(model.GetAttendeePtr(1)->displayName, "Bo");

    model.clear();
    EXPECT_EQ(model.size(), 0);
    // Clearing has to empty the index with the list, or this lookup would return a pointer to a
    // record that is gone.
    EXPECT_EQ(model.GetAttendee(QString("scip:bo;1")), nullptr);
}

TEST(TWAttendeesModel, PinAnswersAndCameraNoticesChangeTheRecordOfTheirUri) {
    TalvoClientFakeReset();
    TWAttendeesModel model(nullptr);
    TWAttendee ada = Attendee("scip:ada;1", "Ada");
    ada.canFecc = true;
    model.AddAttendee(ada);
    // Kept for the whole test, which works as no record is added after this and the updates change
    // the record in place.
    TWAttendee *record = model.GetAttendee(QString("scip:ada;1"));
    ASSERT_NE(record, nullptr);

    struct Case {
        const char *name;
        TWRequestType_ type;
        int value;
        bool pinned;
        bool canFecc;
    };
    // The rows run in order on one record, so each starts from the state the row before it left.
    // For the pin type 0 pins and any other value tried, 1 or 3, unpins. The connection notice
    // takes canFecc away and leaves pinned alone, and a later pin doesn't bring canFecc back.
    const Case cases[] = {
        {"pin", TW_REQUEST_TYPE_PIN, 0, true, true},
        {"unpin", TW_REQUEST_TYPE_PIN, 1, false, true},
        {"pin again", TW_REQUEST_TYPE_PIN, 0, true, true},
        {"other action unpins", TW_REQUEST_TYPE_PIN, 3, false, true},
        {"camera-control kind left alone", TW_REQUEST_TYPE_ATTENDEE_FECC_CONTROL, 0, false, true},
        {"connection notice", TW_REQUEST_TYPE_ATTENDEE_CONNECTION, 0, false, false},
        {"pin after it", TW_REQUEST_TYPE_PIN, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TWRequestResponseAttendeeData response(c.type);
        response.participant = "scip:ada;1";
        response.value = c.value;
        model.UpdateAttendeeInfo(&response);
        EXPECT_EQ(record->pinned, c.pinned);
        EXPECT_EQ(record->canFecc, c.canFecc);
    }
    // Set again by hand, since the connection row cleared it; otherwise the check after the next
    // update would pass without any effect.
    record->canFecc = true;
    TWRequestResponseAttendeeData hide(static_cast<TWRequestType_>(1035));
    hide.participant = "scip:ada;1";
    model.UpdateAttendeeInfo(&hide);
    EXPECT_FALSE(record->canFecc);
    EXPECT_EQ(LogCount("can't find attendee by uri"), 0);

    TWRequestResponsePin unknown;
    unknown.participant = "scip:bo;1";
    // The value 1 would unpin. Ada is still pinned from the last row, so applying this answer to
    // the wrong record would show below.
    unknown.value = 1;
    model.UpdateAttendeeInfo(&unknown);
    EXPECT_EQ(LogCount("can't find attendee by uri"), 1);
    EXPECT_TRUE(record->pinned);
    EXPECT_EQ(model.size(), 1);
}

TEST(TWRequestResponseGetAttendeesList, InCallUntilAPortalModeIsSet) {
    TWRequestResponseGetAttendeesList list;
    EXPECT_EQ(list.GetRequestType(), TW_REQUEST_TYPE_GET_ATTENDEE_LIST);
    EXPECT_TRUE(list.attendees.empty());
    EXPECT_TRUE(list.entityId.isEmpty());
    EXPECT_TRUE(list.localUriPrefix.isEmpty());
    EXPECT_EQ(list.expectedCount, 0);
    EXPECT_EQ(list.receivedCount, 0);
    EXPECT_TRUE(list.InCallQuery());
    // Any request starts as an in-call query; setting the mode to 1 is enough to change the
    // answer.
    list.queryMode = 1;
    EXPECT_FALSE(list.InCallQuery());
}

}  // namespace
