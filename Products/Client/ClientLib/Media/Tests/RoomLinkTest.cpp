// Room links from the user interface (in-events 1604 and 1606) through the
// event routing of the in-call settings: the signed-in portal under another
// scheme, letter case or path is joined as the signed-in user (request 58
// with the signed-in credentials), any other portal as a guest (request 57
// to the link's portal, no credentials); the link's media choices become the
// call's; refusals raise 2305 {error, state 0}.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicRoomLink.h"
#include "Products/Client/ClientLib/Media/AppInCallSettings.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;

// One captured request start. The bytes and texts are copied, so a test can read them after the
// call that passed them has returned. A null portal or user is stored as "(null)", and
// passwordGiven keeps a null password apart from an empty one, since both leave the password field
// empty.
struct Started {
    std::vector<KelUint8> record;
    std::string portal;
    std::string user;
    bool passwordGiven;
    std::string password;
};
// At namespace scope because RecordStart is a plain function pointer with no argument leading back
// to the fixture. SetUp empties it, so a test sees only its own starts.
std::vector<Started> started;

// Takes the place of the real start: it notes what it was given, sends nothing and never calls the
// completion. The tests therefore check what is asked for, not what follows from an answer.
void RecordStart(AppLogic_ *, const void *request, KelUint32 length, const char *portal, const char *user,
                 const char *password, TalvoClientSoapCompletion) {
    const auto *b = static_cast<const KelUint8 *>(request);
    started.push_back({std::vector<KelUint8>(b, b + length), portal != nullptr ? portal : "(null)",
                       user != nullptr ? user : "(null)", password != nullptr, password != nullptr ? password : ""});
}

TEST(RoomLinkPortal, TheLinkNamesTheSignedInPortalWhateverItsSchemeCaseOrPath) {
    struct Row {
        const char *link;
        const char *configured;
        bool same;
    } const rows[] = {
        {"http://portal.example.com/flex.html?roomdirect&key=abc", "https://Portal.Example.com", true},
        {"HTTPS://PORTAL.EXAMPLE.COM", "portal.example.com/services", true},
        {"https://other.example.com/join/abc", "https://portal.example.com/", false},
        {"https://portal.example.com", "", false},
        {"https://portal.example.com", "https://", false},
        {"https://portal.example.com:8443/x", "https://portal.example.com:8443/y", true},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(AppRoomLinkNamesPortal(row.link, row.configured) != 0, row.same) << row.link << " / " << row.configured;
    }
}

class RoomLink : public ::testing::Test {
  protected:
    RoomLink() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        started.clear();
        // The hook is set through a free function and outlives the fixture, so TearDown has to
        // take it out again. It must be in place before the first Send.
        AppRoomLinkSetRequestStart_(RecordStart);
        logic_.allocator = KelMallocAllocatorGet();
        events_.AttachTo(&logic_);
        // A guest session's portal stands for the configured one.
        logic_.guestMode = true;
        // Mixed case and a trailing slash, so that a link to "portal.example.com" matches only if
        // the hosts are compared without regard to either.
        snprintf(logic_.lastSignIn.portalAddress, sizeof logic_.lastSignIn.portalAddress, "%s",
                 "https://Portal.Example.com/");
        snprintf(logic_.lastSignIn.userName, sizeof logic_.lastSignIn.userName, "%s", "zoe");
        settings_.logic = &logic_;
    }
    void TearDown() override { AppRoomLinkSetRequestStart_(nullptr); }
    // Builds a complete, valid link; tests then spoil or flip single fields. Value initialisation
    // leaves every field not set here zero.
    TalvoClientInEventRoomLinkEx_ Link(const char *portal, const char *key, const char *name) {
        TalvoClientInEventRoomLinkEx_ link{};
        snprintf(link.portalUri, sizeof link.portalUri, "%s", portal);
        snprintf(link.roomKey, sizeof link.roomKey, "%s", key);
        snprintf(link.displayName, sizeof link.displayName, "%s", name);
        snprintf(link.pin, sizeof link.pin, "%s", "1234");
        snprintf(link.text64, sizeof link.text64, "%s", "ref-9");
        snprintf(link.text40, sizeof link.text40, "%s", "loc-1");
        link.value = 6;
        // Privacy on and speaker muted, microphone open: a mix of both values, so that choices
        // swapped on the way into the call would show.
        link.cameraPrivacy = true;
        link.microphoneMute = false;
        link.speakerMute = true;
        return link;
    }
    // Hands the event over directly, without a queue, so the effects can be checked as soon as
    // this returns. The handler must return true for refused and short records as well: true means
    // the event was its own, not that a join began.
    void Send(KelUint32 code, const void *data, KelUint32 length) {
        AppLogicEvent_ event{EVENT_SOURCE_GUI, code, const_cast<void *>(data), length};
        EXPECT_TRUE(AppInCallSettingsOnEvent(&settings_, &event));
    }
    // The 2305 refusals raised since the last call, as their errors.
    std::vector<KelUint32> Refusals() {
        std::vector<KelUint32> out;
        for (const apptest::OutEventSeen &s : events_.Take()) {
            EXPECT_EQ(s.code, TALVO_CLIENT_OUT_EVENT_ROOM_LINK);
            TalvoClientOutEventRoomLink_ r;
            EXPECT_EQ(s.data.size(), sizeof r);
            // Copied into a local because the captured data is bare bytes; the size check before
            // it ties those bytes to the record type.
            memcpy(&r, s.data.data(), sizeof r);
            EXPECT_EQ(r.state, 0u);
            out.push_back(r.error);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the log capture outlives the logic and the
    // settings that point to it.
    keltest::LogCapture log_;
    AppLogic_ logic_;
    apptest::LogicOutEvents events_;
    AppInCallSettings_ settings_;
};

TEST_F(RoomLink, TheSignedInPortalIsJoinedAsTheUserAnotherAsAGuest) {
    // This is what lets a link to the signed-in portal be joined as the user. The next test leaves
    // it unset and gets a guest request for the same portal.
    logic_.managerStatus = APP_MANAGER_STATUS_ACTIVE;
    TalvoClientInEventRoomLinkEx_ link = Link("http://portal.example.com/flex.html?key=k1", "k1", "Ann");
    Send(TALVO_CLIENT_IN_EVENT_ROOM_LINK_EX, &link, sizeof link);
    // The same record is sent again with another portal and all three choices reversed, so the
    // final state can only match one of the two links.
    link = Link("https://other.example.net/join", "k2", "Ann");
    link.cameraPrivacy = false;
    link.microphoneMute = true;
    link.speakerMute = false;
    Send(TALVO_CLIENT_IN_EVENT_ROOM_LINK_EX, &link, sizeof link);
    EXPECT_TRUE(Refusals().empty());
    // Fatal on a mismatch, since the checks below index both entries.
    ASSERT_EQ(started.size(), 2u);

    ASSERT_EQ(started[0].record.size(), sizeof(AppRoomLinkUserRequest_));
    AppRoomLinkUserRequest_ user;
    memcpy(&user, started[0].record.data(), sizeof user);
    EXPECT_EQ(user.requestType, kAppSoapJoinWithRoomKey);
    EXPECT_EQ(user.clientType, 6);
    // The record keeps the link's address exactly as given, while the start's portal argument
    // further down is the configured address.
    EXPECT_STREQ(user.portalAddress, "http://portal.example.com/flex.html?key=k1");
    EXPECT_STREQ(user.roomKey, "k1");
    EXPECT_STREQ(user.pin, "1234");
    EXPECT_STREQ(user.referenceNumber, "ref-9");
    EXPECT_EQ(started[0].portal, "https://Portal.Example.com/");
    EXPECT_EQ(started[0].user, "zoe");
    EXPECT_FALSE(started[0].passwordGiven);  // the request thread's own

    ASSERT_EQ(started[1].record.size(), sizeof(AppRoomLinkGuestRequest_));
    AppRoomLinkGuestRequest_ guest;
    memcpy(&guest, started[1].record.data(), sizeof guest);
    EXPECT_EQ(guest.requestType, kAppSoapGuestLink);
    EXPECT_STREQ(guest.portalAddress, "https://other.example.net/join");
    EXPECT_STREQ(guest.roomKey, "k2");
    EXPECT_STREQ(guest.guestName, "Ann");
    EXPECT_STREQ(guest.pin, "1234");
    EXPECT_STREQ(guest.referenceNumber, "ref-9");
    EXPECT_STREQ(guest.locationTag, "loc-1");
    EXPECT_EQ(started[1].portal, "https://other.example.net/join");
    // A guest start passes empty texts, not nulls: user "" and a password that is given but empty.
    // A null password is kept for the user join above.
    EXPECT_EQ(started[1].user, "");
    EXPECT_TRUE(started[1].passwordGiven);
    EXPECT_EQ(started[1].password, "");

    // The last link's choices are the call's.
    EXPECT_FALSE(logic_.videoMuted.load());
    EXPECT_TRUE(logic_.micMuted.load());
    EXPECT_FALSE(logic_.speakerMuted.load());
    EXPECT_EQ(log_.Count("Request to join to conference using room link with Privacy On local mic unmuted and local "
                         "speaker muted. Joining as signed-in user"),
              1u);
    EXPECT_EQ(log_.Count("Request to join to conference using room link with Privacy Off local mic muted and local "
                         "speaker unmuted. Joining as guest user"),
              1u);
}

TEST_F(RoomLink, NotSignedInTheSamePortalIsEnteredAsAGuestAndTheShortRecordToo) {
    // 1604 carries the record up to the first byte of the location text;
    // the rest is empty.
    TalvoClientInEventRoomLinkEx_ link = Link("https://portal.example.com", "k3", "Bo");
    // Sends only the first 604 bytes of the longer record. That length ends one byte into the
    // location text, so "loc-1" arrives as "l", closed by the zeroes that fill the rest.
    Send(TALVO_CLIENT_IN_EVENT_ROOM_LINK, &link, 604);
    ASSERT_EQ(started.size(), 1u);
    AppRoomLinkGuestRequest_ guest;
    memcpy(&guest, started[0].record.data(), sizeof guest);
    EXPECT_EQ(guest.requestType, kAppSoapGuestLink);
    EXPECT_STREQ(guest.guestName, "Bo");
    EXPECT_STREQ(guest.locationTag, "l");
    // The media choices lie within the 604 bytes, so the short record sets them just as the long
    // one does.
    EXPECT_TRUE(logic_.videoMuted.load());
    EXPECT_TRUE(logic_.speakerMuted.load());
}

TEST_F(RoomLink, RefusalsAreReportedAndChangeNothing) {
    // Each row breaks one condition and leaves the others valid. State 1 gets past the sign-in
    // check, as rows two to four reach later errors. The last row needs a name because
    // managerStatus is not active here, which makes the join a guest's.
    struct Row {
        const char *name;
        KelInt32 signInState;
        const char *portal;
        const char *key;
        const char *displayName;
        KelUint32 error;
        const char *line;
    } const rows[] = {
        {"a sign-in runs", 3, "https://x.example", "k", "Ann", 2007,
         "Attempted to join Conf via Room Link when loginState = 3"},
        {"no portal", 1, "", "k", "Ann", 2006, "Attempted to join Conf via Room Link with zero length portalUri or roomKey"},
        {"no key", 1, "https://x.example", "", "Ann", 2006,
         "Attempted to join Conf via Room Link with zero length portalUri or roomKey"},
        {"a guest without a name", 1, "https://x.example", "k", "", 1008,
         "Attempted to join Conf via Room Link with zero length displaytName"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Two rows expect the same line, so a count of one holds only if the log starts empty for
        // each row.
        log_.Clear();
        logic_.signInState = row.signInState;
        TalvoClientInEventRoomLinkEx_ link = Link(row.portal, row.key, row.displayName);
        Send(TALVO_CLIENT_IN_EVENT_ROOM_LINK_EX, &link, sizeof link);
        EXPECT_EQ(Refusals(), std::vector<KelUint32>{row.error});
        EXPECT_EQ(log_.Count(row.line), 1u);
        EXPECT_TRUE(started.empty());
        // The link asked for privacy on; a value still false shows that a refused link leaves the
        // call's choices alone.
        EXPECT_FALSE(logic_.videoMuted.load());
    }
    // A record shorter than its in-event's is refused before anything.
    TalvoClientInEventRoomLinkEx_ link = Link("https://x.example", "k", "Ann");
    logic_.signInState = 1;
    // 604 bytes are enough for 1604 but too few for 1606. The event still counts as handled, yet
    // neither a 2305 nor a request comes of it.
    Send(TALVO_CLIENT_IN_EVENT_ROOM_LINK_EX, &link, 604);
    EXPECT_TRUE(Refusals().empty());
    EXPECT_TRUE(started.empty());
}

}  // namespace
