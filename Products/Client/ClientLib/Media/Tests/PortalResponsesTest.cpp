// Portal answers turned into the user interface's out-events: a search
// (3000 kind 1 with the whole answer behind the head) and a direct call
// (kind 0), the moderator's control of all participants (2855, actions 1 to
// 7 by answer type and flag, 1001 for an unknown type) and the room lock
// (2820, only from an answer of 20 bytes).
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalResponses.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;

struct Answer {
    KelUint32 words[6];  // type, error, status, id, then the type's fields
};

class PortalResponses : public ::testing::Test {
  protected:
    PortalResponses() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        logic_.allocator = KelMallocAllocatorGet();
        events_.AttachTo(&logic_);
    }
    std::vector<apptest::OutEventSeen> Take() { return events_.Take(); }
    // The one {first, second, third} control record raised with code.
    std::vector<KelUint32> Control(KelUint32 code) {
        const std::vector<apptest::OutEventSeen> seen = Take();
        if (seen.size() != 1 || seen[0].code != code || seen[0].data.size() != sizeof(TalvoClientOutEventControlResult_)) {
            ADD_FAILURE() << "expected one " << code << ", got " << seen.size();
            return {};
        }
        TalvoClientOutEventControlResult_ r;
        memcpy(&r, seen[0].data.data(), sizeof r);
        return {r.value, r.setting, r.result};
    }

    keltest::LogCapture log_;
    AppLogic_ logic_;
    apptest::LogicOutEvents events_;
};

TEST_F(PortalResponses, ControlOfAllParticipantsByAnswerType) {
    struct Row {
        KelUint32 type;
        KelUint8 flag;
        KelUint32 action;
        KelUint32 value;
    } const rows[] = {
        {76, 0, 1, 1000}, {77, 1, 2, 1021}, {77, 0, 3, 1021}, {78, 0, 4, 1000},
        {79, 1, 5, 1021}, {79, 0, 6, 1021}, {80, 0, 7, 1000}, {33, 0, 0, kAppControlAllUnknown},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        // The plain answers carry their result at 16; the server-side
        // mutes their flag at 16 and result at 20.
        Answer a{{row.type, 0, 200, 9, 1000, 1021}};
        if (row.type == 77 || row.type == 79) {
            a.words[4] = row.flag;
        }
        AppLogicConferenceControlAllParticipantsResponse(&logic_, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, &a, sizeof a);
        EXPECT_EQ(Control(TALVO_CLIENT_OUT_EVENT_CONTROL_ALL_PARTICIPANTS_RESULT),
                  (std::vector<KelUint32>{200, row.action, row.value}));
    }
    // Nothing without an answer or for another event.
    AppLogicConferenceControlAllParticipantsResponse(&logic_, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, nullptr, 0);
    Answer a{{76, 0, 200, 9, 1000, 0}};
    AppLogicConferenceControlAllParticipantsResponse(&logic_, TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE, &a, sizeof a);
    EXPECT_TRUE(Take().empty());
}

TEST_F(PortalResponses, RoomLockOnlyFromAnAnswerOfItsLength) {
    Answer a{{29, 0, 200, 4, 1005, 0}};
    AppLogicLockRoomResponse(&logic_, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, &a, 20);
    EXPECT_EQ(Control(TALVO_CLIENT_OUT_EVENT_ROOM_LOCK_RESULT), (std::vector<KelUint32>{200, 1, 1005}));
    AppLogicUnlockRoomResponse(&logic_, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, &a, 20);
    EXPECT_EQ(Control(TALVO_CLIENT_OUT_EVENT_ROOM_LOCK_RESULT), (std::vector<KelUint32>{200, 2, 1005}));
    for (KelUint32 length : {16u, 19u, 21u, 24u}) {
        AppLogicLockRoomResponse(&logic_, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, &a, length);
    }
    AppLogicUnlockRoomResponse(&logic_, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, nullptr, 20);
    EXPECT_TRUE(Take().empty());
}

TEST_F(PortalResponses, PortalServiceSearchAndDirectCall) {
    // A search answer: head, counts, result code, then the entries.
    auto search = std::make_unique<TalvoClientOutEventPortalServiceSearch_>();
    memset(search.get(), 0, sizeof *search);
    search->requestType = 12;
    search->header[0] = 7;    // error
    search->header[1] = 200;  // status
    search->header[2] = 55;   // request id
    search->totalMatches = 3;
    search->count = 2;
    search->resultCode = 1000;
    snprintf(search->entries[1].displayName, sizeof search->entries[1].displayName, "%s", "Ann");
    AppLogicPortalServiceResponse(&logic_, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, search.get(), sizeof *search);
    // A direct call's answer: head and result.
    Answer call{{18, 0, 500, 56, 1011, 0}};
    AppLogicPortalServiceResponse(&logic_, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, &call, 20);
    Answer other{{5, 1, 2, 3, 4, 0}};
    AppLogicPortalServiceResponse(&logic_, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, &other, 20);

    const std::vector<apptest::OutEventSeen> seen = Take();
    ASSERT_EQ(seen.size(), 3u);
    for (const apptest::OutEventSeen &s : seen) {
        EXPECT_EQ(s.code, TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE);
        ASSERT_EQ(s.data.size(), sizeof(TalvoClientOutEventPortalService_));
    }
    auto r = std::make_unique<TalvoClientOutEventPortalService_>();
    memcpy(r.get(), seen[0].data.data(), sizeof *r);
    EXPECT_EQ(r->serviceType, 1u);
    EXPECT_EQ(r->result, 1000u);
    EXPECT_EQ(r->header[0], 7u);
    EXPECT_EQ(r->header[1], 200u);
    EXPECT_EQ(r->totalMatches, 3u);
    EXPECT_EQ(r->count, 2u);
    EXPECT_STREQ(r->entries[1].displayName, "Ann");

    memcpy(r.get(), seen[1].data.data(), sizeof *r);
    EXPECT_EQ(r->serviceType, 0u);
    EXPECT_EQ(r->result, 1011u);
    EXPECT_EQ(r->header[0], 0u);
    EXPECT_EQ(r->header[1], 500u);
    EXPECT_EQ(r->count, 0u);  // nothing of the answer behind the head

    memcpy(r.get(), seen[2].data.data(), sizeof *r);
    EXPECT_EQ(r->serviceType, 0u);
    EXPECT_EQ(r->result, 0u);
    EXPECT_EQ(r->header[0], 1u);
    EXPECT_EQ(r->header[1], 2u);
    EXPECT_EQ(log_.Count("Unknown Portal service response of type :  (5)"), 1u);
}

}  // namespace
