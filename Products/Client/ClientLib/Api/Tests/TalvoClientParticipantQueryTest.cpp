// The user interface's participant queries in a joined call: a second
// member joins the router beside the client, and the client answers its
// count, address, name, details and figures by index, and reports it and
// its sources coming and going.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <tuple>
#include <memory>
#include <thread>
#include <vector>

#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Client/KelLocalSource.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientCallTestSupport.h"
#include "Products/Client/ClientLib/Logic/AppParticipantRates.h"
#include "Products/Client/ClientLib/Media/AppBackground.h"

namespace {

class ParticipantQueryTest : public ConferenceTest {
  protected:
    // A second member in the test process, on the client's own conference
    // transports; it leaves and goes before the client's call ends.
    struct Member {
        KelAppParticipant participant = nullptr;
        ~Member() {
            if (participant == nullptr) {
                return;
            }
            KelAppParticipantLeave(&participant);
            EXPECT_TRUE(keltest::WaitFor([this] {
                return KelLocalParticipantGetState(KelAppParticipantGetLocalParticipant(&participant)) ==
                       KEL_LOCALPARTICIPANTCALLSTATE_IDLE;
            }));
            KelAppParticipantDestruct(&participant);
        }
    };
    void BuildMember(Member *m, const char *name) {
        KelAllocator *a = KelMallocAllocatorGet();
        KelVector_KelTransportAddress signaling, media;
        KelVectorConstructDefault(&signaling, a);
        KelVectorConstructDefault(&media, a);
        KelTransportAddress address;
        KelTransportAddressConstructFromString(&address, Registered("TCP"), "127.0.0.1:0", 11);
        KelVectorPushBack(&signaling, &address);
        KelTransportAddressDestruct(&address);
        KelTransportAddressConstructFromString(&address, Registered("UDP"), "127.0.0.1:0", 11);
        KelVectorPushBack(&media, &address);
        KelTransportAddressDestruct(&address);
        KelUri uri;
        KelUriConstructScip(&uri, name, "127.0.0.1", 0, "TCP", a);
        EXPECT_EQ(KelAppParticipantConstructEx(&m->participant, name, &uri, &signaling, &media, false, nullptr, 0,
                                               false, nullptr, nullptr, nullptr),
                  0);
        KelUriDestruct(&uri);
        KelVectorDestruct(&media);
        KelVectorDestruct(&signaling);
    }
    void JoinMember(Member *m) {
        KelTransportAddress address;
        ASSERT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 0, &address));
        KelUri uri;
        KelUriConstructScip(&uri, "conf1", "127.0.0.1", KelTransportAddressGetAddress(&address)->port, "TCP",
                            KelMallocAllocatorGet());
        KelTransportAddressDestruct(&address);
        const size_t before = conference_.SessionCount();
        const bool joined = KelAppParticipantJoin(&m->participant, &uri);
        KelUriDestruct(&uri);
        ASSERT_TRUE(joined);
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() == before + 1; }));
        AnswerSessions();
        ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 2; })) << "the member is not admitted";
    }
    // The user and ann share and stop, with share events on and then off.
    void ShareBothWays(Member *ann);
    // The window-share list while ann shares (other: ann's address).
    void WindowShareRequests(const std::string &other);
    static uint32_t Count() {
        uint32_t count = 99;
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count), 0u);
        return count;
    }
    static uint32_t PrivateCount() {
        uint32_t count = 99;
        EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count, 0), 0u);
        return count;
    }
    // Request 101614 for index; the record starts with "-" in every text.
    static TalvoClientRequestParticipantDetailsAt_ DetailsAt(uint32_t index, uint32_t *result) {
        TalvoClientRequestParticipantDetailsAt_ r{};
        r.index = index;
        r.uri[0] = r.name[0] = '-';
        *result = TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, &r, sizeof r);
        return r;
    }
};

TEST_F(ParticipantQueryTest, ASecondMembersAddressNameAndFiguresByIndex) {
    // The shareable windows and screens: a short record is refused; Xvfb
    // without a window manager lists no windows, and when the window list
    // fails the screens are left as they were.
    auto windows = std::make_unique<TalvoClientRequestGetWindowsAndDesktops_>();
    windows->numDesktops = 77;
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, windows.get(), 100), 2u);
    EXPECT_EQ(windows->numDesktops, 77u);
    const uint32_t listed =
        TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, windows.get(), sizeof *windows);
    EXPECT_EQ(windows->numWindows, 0u);
    if (listed == 0) {
        EXPECT_LE(windows->numDesktops, 16u);
    } else {
        EXPECT_EQ(listed, 8u);
        EXPECT_EQ(windows->numDesktops, 77u);
    }

    // Outside a call nobody is counted and nothing is filled.
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(PrivateCount(), 0u);
    uint32_t result = 9;
    EXPECT_STREQ(DetailsAt(0, &result).uri, "-");
    EXPECT_EQ(result, 0u);

    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    // The call engine lists the local endpoint among the participants.
    ASSERT_TRUE(keltest::WaitFor([] { return Count() == 1; }));
    const std::string self = DetailsAt(0, &result).uri;
    EXPECT_EQ(self.rfind("scip:", 0), 0u) << self;
    {
        Member ann;
        ASSERT_NO_FATAL_FAILURE(BuildMember(&ann, "ann"));
        ASSERT_NO_FATAL_FAILURE(JoinMember(&ann));
        ASSERT_TRUE(keltest::WaitFor([] { return Count() == 2; }));
        EXPECT_EQ(PrivateCount(), 2u);

        // The public record: the details after the index word; past the
        // last participant the record is left as it was.
        uint32_t index = 2;
        TalvoClientRequestParticipantDetailsAt_ first{};
        for (uint32_t i = 0; i < 2; ++i) {
            const TalvoClientRequestParticipantDetailsAt_ d = DetailsAt(i, &result);
            EXPECT_EQ(result, 0u);
            if (std::string(d.uri).rfind("scip:ann@", 0) == 0) {
                index = i;
                first = d;
            } else {
                EXPECT_EQ(self, d.uri);
            }
        }
        ASSERT_LT(index, 2u) << "ann is not listed";
        EXPECT_EQ(std::string(first.uri).rfind("scip:ann@127.0.0.1", 0), 0u) << first.uri;
        EXPECT_STREQ(DetailsAt(2, &result).uri, "-");
        TalvoClientRequestParticipantDetailsAt_ shortRecord{};
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, &shortRecord, 100), 2u);

        // The private record: the index in the tunnel's value.
        TalvoClientRequestParticipantDetails_ details{};
        EXPECT_EQ(
            PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT, &details, sizeof details, index),
            0u);
        EXPECT_STREQ(details.uri, first.uri);
        EXPECT_STREQ(details.name, first.name);
        EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT, &details, 600, index), 2u);

        // Address and name cut to the caller's size; nobody at index 2.
        char text[9];
        memset(text, 'x', sizeof text);
        EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_URI_AT, text, 9, index), 0u);
        EXPECT_STREQ(text, "scip:ann");
        char name[128] = "-";
        EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NAME_AT, name, sizeof name, 2), 0u);
        EXPECT_STREQ(name, "-");
        EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NAME_AT, name, sizeof name, index), 0u);
        EXPECT_STREQ(name, first.name);
        TalvoClientRequestParticipantNameAt_ nameAt{};
        nameAt.index = index;
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_AT, &nameAt, sizeof nameAt), 0u);
        EXPECT_TRUE(nameAt.found);
        EXPECT_STREQ(nameAt.name, first.name);

        // Ann sends no video: no size, no figures, but found.
        int32_t rectangle[4] = {7, 7, 7, 7};
        EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_RESOLUTION_AT, rectangle,
                                 sizeof rectangle, index),
                  0u);
        EXPECT_EQ(std::vector<int32_t>(rectangle, rectangle + 4), (std::vector<int32_t>{0, 0, 0, 0}));
        TalvoClientRequestParticipantStatisticsAt_ statistics{};
        statistics.index = index;
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, &statistics,
                                         sizeof statistics),
                  0u);
        EXPECT_TRUE(statistics.found);
        EXPECT_STREQ(statistics.statistics.uri, first.uri);
        EXPECT_STREQ(statistics.statistics.name, first.name);
        EXPECT_EQ(statistics.statistics.videoResolution.right, 0);
        statistics.index = 2;
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, &statistics,
                                         sizeof statistics),
                  1u);
        EXPECT_FALSE(statistics.found);

        // The lists: every participant with its address and name, and from
        // a first index on the names and the figures.
        auto participants = std::make_unique<TalvoClientRequestParticipants_>();
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANTS, participants.get(),
                                         sizeof *participants),
                  0u);
        EXPECT_EQ(participants->count, 2u);
        EXPECT_STREQ(participants->ids[index], first.uri);
        EXPECT_STREQ(participants->ids[1 - index], self.c_str());
        EXPECT_EQ(std::string(first.name).substr(0, 63), participants->names[index]);
        EXPECT_FALSE(participants->contentShare);
        auto names = std::make_unique<TalvoClientRequestParticipantNameList_>();
        names->firstIndex = index;
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_LIST, names.get(), sizeof *names),
                  0u);
        EXPECT_EQ(names->count, 2u - index);
        EXPECT_STREQ(names->names[0], first.name);
        auto figures = std::make_unique<TalvoClientRequestParticipantStatisticsList_>();
        figures->firstIndex = 0;
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST, figures.get(),
                                         sizeof *figures),
                  0u);
        EXPECT_EQ(figures->count, 2u);
        EXPECT_STREQ(figures->statistics[index].uri, first.uri);

        // The call's limits in kbit/s, -1 automatic, public and private alike.
        for (const int32_t kbps : {512, -1}) {
            int32_t value = kbps, read = 0;
            EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_SEND_MAX_KBPS, &value, 4), 0u);
            EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_SEND_MAX_KBPS, &read, 4), 0u);
            EXPECT_EQ(read, kbps);
            value = kbps == -1 ? -1 : 700;
            EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, &value, 4, 0), 0u);
            EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, &read, 4, 0), 0u);
            EXPECT_EQ(read, value);
            EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_RECV_MAX_KBPS, &read, 4), 0u);
            EXPECT_EQ(read, value);
        }
    }
    ASSERT_TRUE(keltest::WaitFor([] { return Count() == 1; }));
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
    EXPECT_EQ(Count(), 0u);
    EXPECT_STREQ(DetailsAt(0, &result).uri, "-");
}

// The user interface starts the framework ahead of a call: it is built on
// a worker of its own, whose end the event thread takes; another start and
// the call's join keep the block that exists.
TEST_F(ParticipantQueryTest, TheFrameworkStartsOnItsOwnWorkerAndTheJoinKeepsIt) {
    const auto settled = [this](void **block) {
        bool done = false;
        OnEventThread([&done, block](AppLogic_ *logic) {
            done = logic->startFwThread == nullptr && logic->appObjectsReady.load();
            *block = logic->appObjects;
        });
        return done;
    };
    // The manager's bind came before the framework starts: left running, the
    // bind-user monitor's wait ends while a slow machine builds the
    // framework, and its time-out signs the user off, which ends the
    // manager's link.
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    void *first = nullptr, *again = nullptr, *joined = nullptr;
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_START_FRAMEWORK, nullptr, 0));
    ASSERT_TRUE(keltest::WaitFor([&] { return settled(&first); }));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_START_FRAMEWORK, nullptr, 0));
    Drain();
    ASSERT_TRUE(keltest::WaitFor([&] { return settled(&again); }));
    EXPECT_EQ(again, first);
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    OnEventThread([&joined](AppLogic_ *logic) { joined = logic->appObjects; });
    EXPECT_EQ(joined, first);
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
}

// A room system's call window shows the background the user interface gave
// before the framework was built, and the user interface hears that the
// framework started (250006); a desktop's new framework shows none.
TEST_F(ParticipantQueryTest, ARoomSystemsFrameworkStartsWithTheBackgroundGivenBefore) {
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "room system" : "desktop");
        OnEventThread([room](AppLogic_ *logic) { logic->roomSystem = room; });
        recorder_.Clear();
        // The picture first, with no framework to take it: the background
        // thread has ended once its internal event is handled.
        const size_t ended = Internal(kAppInternalEventSetBackgroundThreadEnd);
        TalvoClientPrivateInEventSetBackground_ background{};
        background.format = KelMediaFormatFourCC_("ARGB");
        background.width = 4;
        background.height = 4;
        background.pixels = malloc(4 * 4 * 4);
        memset(background.pixels, 255, 4 * 4 * 4);
        ASSERT_TRUE(
            TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, &background, sizeof background));
        ASSERT_TRUE(keltest::WaitFor([&] { return Internal(kAppInternalEventSetBackgroundThreadEnd) == ended + 1; }));
        Drain();

        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_START_FRAMEWORK, nullptr, 0));
        bool shown = !room;
        ASSERT_TRUE(keltest::WaitFor([&] {
            bool settled = false;
            OnEventThread([&](AppLogic_ *logic) {
                settled = logic->startFwThread == nullptr && logic->appObjectsReady.load();
                if (settled) {
                    auto *block = static_cast<AppFramework_ *>(logic->appObjects.load());
                    KelMutexLocker lock(&block->renderer.groupLock);
                    shown = block->renderer.hasBackground;
                }
            });
            return settled;
        }));
        EXPECT_EQ(shown, room);
        EXPECT_EQ(recorder_.Count(TALVO_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED), room ? 1u : 0u);
        OnEventThread([](AppLogic_ *logic) {
            DestroyKelAppObj(logic);
            logic->roomSystem = false;
        });
    }
}

// Whether the user interface hears of its own window shares: in-event 4010
// turns that off and 4011 on again, kept for the call's next framework.
TEST_F(ParticipantQueryTest, ShareEventsAreSwitchedByTheUserInterface) {
    for (const bool suppressed : {true, false, true, false}) {
        ASSERT_TRUE(TalvoClientSendEvent(suppressed ? TALVO_CLIENT_IN_EVENT_DISABLE_SHARE_EVENTS
                                                    : TALVO_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS,
                                         nullptr, 0));
        Drain();
        OnEventThread([suppressed](AppLogic_ *logic) { EXPECT_EQ(logic->shareEventsSuppressed.load(), suppressed); });
    }
}

// The call's shares reach the user interface as the far end announces
// them: a share arriving gives 200200 then 1600, one ending 200201 then
// 1601, each with the sharer's address. Another member's share is always
// reported; the user's own only while share events are on (4011; 4010 off).
TEST_F(ParticipantQueryTest, SharesInTheCallAreReportedWithTheSharersAddress) {
    conference_.FollowSourceUpdates(true);
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    {
        Member ann;
        ASSERT_NO_FATAL_FAILURE(BuildMember(&ann, "ann"));
        // A source's id is its number in its participant's count, and the
        // router tells sources apart by id: ann's count starts past the
        // user's.
        for (int i = 0; i < 10; ++i) {
            KelLocalSource spare;
            ASSERT_NE(KelLocalSourceConstruct(&spare, KEL_SOURCETYPE_APPLICATION, "spare", nullptr,
                                              KelAppParticipantGetLocalParticipant(&ann.participant),
                                              KelMallocAllocatorGet()),
                      nullptr);
            EXPECT_EQ(KelLocalSourceShare(&spare), 0);
            KelLocalSourceUnshare(&spare);
            KelLocalSourceDestruct(&spare);
        }
        ASSERT_NO_FATAL_FAILURE(JoinMember(&ann));
        ASSERT_NO_FATAL_FAILURE(ShareBothWays(&ann));
    }
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS, nullptr, 0));
    ASSERT_TRUE(keltest::WaitFor([] { return Count() == 1; }));
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
}

void ParticipantQueryTest::ShareBothWays(Member *ann) {
    const std::vector<std::string> roster = conference_.Roster();
    const std::string self = roster[0], other = roster[1];
    ASSERT_EQ(other.rfind("scip:ann@", 0), 0u) << other;

    // The share reports by sharer, in order; a private report carries the
    // address, the public one the address in a 257-byte record. (Two
    // members' changes may reach the client in one roster notice, in
    // either order.)
    using Reports = std::map<std::string, std::vector<uint32_t>>;
    const auto reports = [this] {
        Reports seen;
        for (const MgrOutEvent &e : recorder_.Events()) {
            switch (e.code) {
            case TALVO_CLIENT_OUT_EVENT_ADD_SHARE:
            case TALVO_CLIENT_OUT_EVENT_REMOVE_SHARE:
                EXPECT_EQ(e.data.size(), 257u);
                [[fallthrough]];
            case TALVO_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE:
            case TALVO_CLIENT_PRIVATE_OUT_EVENT_REMOVE_SHARE:
                seen[std::string(reinterpret_cast<const char *>(e.data.data()),
                                 strnlen(reinterpret_cast<const char *>(e.data.data()), e.data.size()))]
                    .push_back(e.code);
                break;
            default: break;
            }
        }
        return seen;
    };
    const auto updates = [this] {
        const std::vector<std::string> heard = conference_.Heard();
        return std::count_if(heard.begin(), heard.end(), [](const std::string &h) { return h.rfind("update ", 0) == 0; });
    };
    const std::vector<uint32_t> added{TALVO_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE, TALVO_CLIENT_OUT_EVENT_ADD_SHARE};
    const std::vector<uint32_t> removed{TALVO_CLIENT_PRIVATE_OUT_EVENT_REMOVE_SHARE,
                                        TALVO_CLIENT_OUT_EVENT_REMOVE_SHARE};
    const auto count = [](const Reports &r) {
        size_t n = 0;
        for (const auto &[uri, codes] : r) {
            n += codes.size();
        }
        return n;
    };

    for (const bool suppressed : {false, true}) {
        SCOPED_TRACE(suppressed ? "share events off" : "share events on");
        ASSERT_TRUE(TalvoClientSendEvent(suppressed ? TALVO_CLIENT_IN_EVENT_DISABLE_SHARE_EVENTS
                                                    : TALVO_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS,
                                         nullptr, 0));
        Drain();
        recorder_.Clear();
        // The user's share first, once the focus has announced it, then
        // ann's: the client hears the two announcements in that order.
        const auto before = updates();
        TalvoClientInEventShare_ own{1, 0, {}, {}};
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SHARE, &own, sizeof own));
        ASSERT_TRUE(keltest::WaitFor([&] { return updates() == before + 1; }));
        KelLocalSource slides;
        ASSERT_NE(KelLocalSourceConstruct(&slides, KEL_SOURCETYPE_APPLICATION, "slides", nullptr,
                                          KelAppParticipantGetLocalParticipant(&ann->participant),
                                          KelMallocAllocatorGet()),
                  nullptr);
        ASSERT_EQ(KelLocalSourceShare(&slides), 0);
        const Reports shared = suppressed ? Reports{{other, added}} : Reports{{self, added}, {other, added}};
        EXPECT_TRUE(keltest::WaitFor([&] { return count(reports()) >= count(shared); }));
        EXPECT_EQ(reports(), shared);
        if (!suppressed) {
            ASSERT_NO_FATAL_FAILURE(WindowShareRequests(other));
        }

        // Both stop: the reports of the row so far and the ends.
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
        ASSERT_TRUE(keltest::WaitFor([&] { return updates() == before + 3; }));
        KelLocalSourceUnshare(&slides);
        KelLocalSourceDestruct(&slides);
        std::vector<uint32_t> both = added;
        both.insert(both.end(), removed.begin(), removed.end());
        const Reports ended = suppressed ? Reports{{other, both}} : Reports{{self, both}, {other, both}};
        EXPECT_TRUE(keltest::WaitFor([&] { return count(reports()) >= count(ended); }));
        EXPECT_EQ(reports(), ended);
    }
}

// The far end's shared windows the user interface lists and switches
// between (100500, 100501 and the private 300900): ann's share is listed
// with her address and name, found again by address, shown as the new
// share; the next share after the last is none; a share that ended moves
// the shown one on; a new share no longer shared leaves none chosen.
void ParticipantQueryTest::WindowShareRequests(const std::string &other) {
    auto shares = std::make_unique<TalvoClientRequestWindowShares_>();
    memset(shares.get(), 0, sizeof *shares);
    ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_WINDOW_SHARES, shares.get(), sizeof *shares), 0u);
    const uint32_t n = shares->numShares;
    uint32_t k = 0;  // ann's entry
    for (uint32_t i = 1; i <= n; ++i) {
        if (other == shares->shareIds[i]) {
            k = i;
        }
    }
    ASSERT_NE(k, 0u) << "ann's share is not listed among " << n;
    EXPECT_NE(std::string(shares->shareNames[k]).find("ann"), std::string::npos) << shares->shareNames[k];
    EXPECT_EQ(shares->currentShare, 0u);
    const auto set = [&](uint32_t action, uint32_t current, uint32_t next) {
        shares->action = action;
        shares->currentShare = current;
        shares->newShare = next;
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_WINDOW_SHARES, shares.get(), sizeof *shares), 0u);
        EXPECT_EQ(shares->numShares, n);
    };
    set(1, 0, k);  // show ann's
    EXPECT_EQ(shares->currentShare, k);
    EXPECT_EQ(shares->newShare, 0u);
    shares->newShare = 0;
    ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_WINDOW_SHARES, shares.get(), sizeof *shares), 0u);
    EXPECT_EQ(shares->currentShare, k);
    EXPECT_EQ(shares->newShare, k);
    set(2, n, 0);  // next after the last: none
    EXPECT_EQ(shares->currentShare, 0u);
    set(2, 0, 0);  // next from none: the first
    EXPECT_EQ(shares->currentShare, 1u);
    snprintf(shares->shareIds[1], sizeof shares->shareIds[1], "%s", "scip:gone@127.0.0.1");
    set(1, 0, 1);  // a new share that is no longer shared
    EXPECT_EQ(shares->currentShare, 0u);
    EXPECT_EQ(shares->newShare, 0u);

    // The private request: ann's share ended while shown moves on to the
    // share after it (the first again after the last).
    auto own = std::make_unique<TalvoClientPrivateRequestWindowShares_>();
    memset(own.get(), 0, sizeof *own);
    snprintf(own->shareIds[k], sizeof own->shareIds[k], "%s", other.c_str());
    snprintf(own->eventShareId, sizeof own->eventShareId, "%s", other.c_str());
    own->currentShare = k;
    EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, own.get(), sizeof *own, 3), 0u);
    EXPECT_EQ(own->numShares, n);
    EXPECT_EQ(own->currentShare, k < n ? k + 1 : 1u);
    EXPECT_STREQ(own->eventShareId, other.c_str());
    own->currentShare = k;
    EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, own.get(), sizeof *own, 0), 0u);
    EXPECT_EQ(own->currentShare, k);
    EXPECT_EQ(own->newShare, k);
    // A buffer short of the record is left alone.
    EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, own.get(), sizeof *own - 1, 0),
              2u);
}

// Given the user interface's window (private request 300100), the call's
// window is built inside it at the video rectangle's corner.
TEST_F(ParticipantQueryTest, TheCallWindowIsBuiltInsideTheUserInterfacesWindow) {
    xcb_connection_t *c = xcb_connect(xvfb_.Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t host = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, host, screen->root, 0, 0, 800, 500, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c, host);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the window exists at the server
    KelInt32 rect[4] = {40, 30, 640, 360};
    ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_LAYOUT_RECT, rect, sizeof rect), 0u);
    uint32_t window = host;
    ASSERT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, &window, sizeof window, 0), 0u);
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_START_FRAMEWORK, nullptr, 0));
    xcb_window_t view = 0;
    ASSERT_TRUE(keltest::WaitFor([&] {
        OnEventThread([&view](AppLogic_ *logic) {
            auto *block = static_cast<AppFramework_ *>(logic->appObjects.load());
            view = logic->startFwThread == nullptr && block != nullptr ? block->renderer.view.main.xWindow : 0;
        });
        return view != 0;
    }));
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, view), nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->parent, host);
    free(tree);
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, view), nullptr);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->x, 40);
    EXPECT_EQ(geometry->y, 30);
    EXPECT_EQ(geometry->width, 640);
    EXPECT_EQ(geometry->height, 360);
    free(geometry);
    OnEventThread([](AppLogic_ *logic) { DestroyKelAppObj(logic); });
    xcb_destroy_window(c, host);
    xcb_disconnect(c);
}

// The user interface's requests that read the framework block, asked
// without pause from another thread while the block is built on one window,
// replaced for another (300100), kept through a call the manager joins and
// leaves (a change of window is refused in the call) and taken down for
// the first window again: every answer is whole and nothing is read while
// the block goes (the requests and the block's end share the framework
// lock; ThreadSanitizer).
TEST_F(ParticipantQueryTest, FrameworkRequestsFromAnotherThreadWhileWindowsAndTheCallChange) {
    xcb_connection_t *c = xcb_connect(xvfb_.Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t hosts[2];
    for (xcb_window_t &host : hosts) {
        host = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, host, screen->root, 0, 0, 640, 400, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const auto useWindow = [](xcb_window_t host) {
        uint32_t window = host;
        EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, &window, sizeof window, 0), 0u);
    };
    const auto blockOn = [this](xcb_window_t host) {
        bool on = false;
        OnEventThread([&on, host](AppLogic_ *logic) {
            auto *block = static_cast<AppFramework_ *>(logic->appObjects.load());
            on = logic->startFwThread == nullptr && block != nullptr &&
                 block->window == reinterpret_cast<void *>(static_cast<uintptr_t>(host));
        });
        return on;
    };
    std::atomic<bool> stop{false};
    std::atomic<size_t> asked{0};
    std::thread poller([&stop, &asked] {
        auto shares = std::make_unique<TalvoClientRequestWindowShares_>();
        while (!stop.load()) {
            int32_t kbps = 0;
            TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_RECV_MAX_KBPS, &kbps, sizeof kbps);
            TalvoClientRequestParticipantsLimit_ limit{};
            TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT, &limit, sizeof limit);
            memset(shares.get(), 0, sizeof *shares);
            TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_WINDOW_SHARES, shares.get(), sizeof *shares);
            uint32_t layout[2] = {};
            PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, layout, sizeof layout, 0);
            uint32_t docked = 0;
            PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS, &docked, sizeof docked, 0);
            asked.fetch_add(1);
        }
    });
    const auto askedMore = [&asked] {
        const size_t before = asked.load();
        return keltest::WaitFor([&] { return asked.load() > before + 1; });
    };
    useWindow(hosts[0]);
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_START_FRAMEWORK, nullptr, 0));
    ASSERT_TRUE(keltest::WaitFor([&] { return blockOn(hosts[0]); }));
    EXPECT_TRUE(askedMore());
    useWindow(hosts[1]);  // the block goes with the old window
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_START_FRAMEWORK, nullptr, 0));
    ASSERT_TRUE(keltest::WaitFor([&] { return blockOn(hosts[1]); }));
    EXPECT_TRUE(askedMore());

    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    useWindow(hosts[0]);  // refused in the call
    EXPECT_TRUE(blockOn(hosts[1]));
    EXPECT_TRUE(askedMore());
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
    useWindow(hosts[0]);
    OnEventThread([](AppLogic_ *logic) { EXPECT_EQ(logic->appObjects.load(), nullptr); });
    EXPECT_TRUE(askedMore());
    stop = true;
    poller.join();
    for (xcb_window_t host : hosts) {
        xcb_destroy_window(c, host);
    }
    xcb_disconnect(c);
}

// A room system's call window goes full screen on the monitors the user
// interface chose, before the framework was built or on it (250003 each
// time they are applied), and back to the call window when none are
// chosen; a record cut short changes nothing, and a desktop keeps its
// window.
TEST_F(ParticipantQueryTest, ARoomSystemsChosenMonitorsTakeTheCallWindowFullScreen) {
    const auto fullScreen = [this] {
        bool full = false;
        OnEventThread([&full](AppLogic_ *logic) {
            auto *block = static_cast<AppFramework_ *>(logic->appObjects.load());
            if (block != nullptr) {
                KelMutexLocker lock(&block->renderer.groupLock);
                full = block->renderer.requestedGroup != block->renderer.defaultGroup;
            }
        });
        return full;
    };
    const auto applied = [this] { return recorder_.Count(TALVO_CLIENT_PRIVATE_OUT_EVENT_MONITORS_SET); };
    TalvoClientPrivateInEventSetMonitors_ monitors{};
    monitors.count = 1;  // the display's first monitor
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "room system" : "desktop");
        OnEventThread([room](AppLogic_ *logic) { logic->roomSystem = room; });
        recorder_.Clear();
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, &monitors, sizeof monitors));
        Drain();
        EXPECT_EQ(applied(), 0u) << "no framework yet";
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_START_FRAMEWORK, nullptr, 0));
        ASSERT_TRUE(keltest::WaitFor([&] {
            bool settled = false;
            OnEventThread([&settled](AppLogic_ *logic) {
                settled = logic->startFwThread == nullptr && logic->appObjectsReady.load();
            });
            return settled;
        }));
        EXPECT_EQ(fullScreen(), room);
        EXPECT_EQ(applied(), room ? 1u : 0u);
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, &monitors, 3));
        Drain();
        EXPECT_EQ(fullScreen(), room) << "a short record";
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, nullptr, 0));
        Drain();
        EXPECT_FALSE(fullScreen());
        EXPECT_EQ(applied(), room ? 2u : 0u);
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, &monitors, sizeof monitors));
        Drain();
        EXPECT_EQ(fullScreen(), room);
        EXPECT_EQ(applied(), room ? 3u : 0u);
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, nullptr, 0));
        Drain();
        OnEventThread([](AppLogic_ *logic) {
            DestroyKelAppObj(logic);
            logic->roomSystem = false;
        });
    }
}

// The call's figures for the statistics window (private requests 300201 to
// 300211 and 300706 to 300715). Outside a call they leave the caller's
// buffer alone, except the per-participant figures, which answer 0; in a
// joined call with a second member they answer from the call: the same
// available bandwidth in every group, the rate shaper's unused row left as
// the caller had it, the member's record and its figures by index. A short
// buffer is refused (2) and left alone. The public figures (101602 to
// 101606), the participants' receive figures (101608) and those shown
// (101509) answer only in the joined call, from the same readings.
TEST_F(ParticipantQueryTest, CallFiguresForTheStatisticsWindow) {
    static constexpr uint32_t kMark = 0xA5A5A5A5u;
    struct Figure {
        uint32_t request;
        uint32_t size;        // the record's
        bool zeroOutside;     // answers 0 outside a call
    } const figures[] = {
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO, 64, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_RESOLUTION, 16, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_FRAME_RATE, 4, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, 16, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_FRAME_RATE, 4, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO, 12, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES, 4, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS, 4, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS, 4, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT, 4, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO, 64, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_FIRS_AT, 4, true},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_NACKS_AT, 4, true},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_FRAME_RATE_AT, 4, true},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT, 4, true},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DISPLAYED_FRAME_RATE_AT, 4, true},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT, 4, true},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT, 4, true},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_STATISTIC_AT, 432, false},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, 8, false},
    };
    // The request's answer in a buffer of marks; value is the index.
    const auto ask = [](const Figure &f, uint32_t value, uint32_t *result) {
        std::vector<uint32_t> words(f.size / 4 + 1, kMark);
        *result = PrivateRequest(f.request, words.data(), f.size, value);
        words.resize(f.size / 4);
        return words;
    };
    const auto marks = [](uint32_t size) { return std::vector<uint32_t>(size / 4, kMark); };
    uint32_t result = 9;
    for (const Figure &f : figures) {
        SCOPED_TRACE(f.request);
        EXPECT_EQ(ask(f, 0, &result), f.zeroOutside ? std::vector<uint32_t>{0} : marks(f.size));
        EXPECT_EQ(result, 0u);
        std::vector<uint32_t> words(f.size / 4, kMark);
        EXPECT_EQ(PrivateRequest(f.request, words.data(), f.size - 1, 0), 2u);
        EXPECT_EQ(words, marks(f.size));
    }
    EXPECT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, nullptr, 0, 0), 0u);
    // The public figures: 1 outside a joined call, 2 for another length,
    // the record untouched either way.
    struct Public {
        uint32_t request;
        uint32_t size;
    } const publicFigures[] = {
        {TALVO_CLIENT_REQUEST_GET_BANDWIDTH_INFO, 64},          {TALVO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, 16},
        {TALVO_CLIENT_REQUEST_GET_VIDEO_FRAME_RATE_INFO, 12},   {TALVO_CLIENT_REQUEST_GET_MEDIA_INFO, 16},
        {TALVO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO, 64},        {TALVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, 9052},
        {TALVO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, 7712},
    };
    const auto askPublic = [](const Public &f, uint32_t size, uint32_t *answer) {
        std::vector<uint32_t> words(f.size / 4 + 1, kMark);
        *answer = TalvoClientSendRequest(f.request, words.data(), size);
        words.resize(f.size / 4);
        return words;
    };
    const auto publicOutside = [&] {
        for (const Public &f : publicFigures) {
            EXPECT_EQ(askPublic(f, f.size, &result), marks(f.size)) << f.request;
            EXPECT_EQ(result, 1u) << f.request;
            if (f.request != TALVO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS) {
                EXPECT_EQ(askPublic(f, f.size - 1, &result), marks(f.size)) << f.request;
                EXPECT_EQ(result, 2u) << f.request;
            }
        }
    };
    publicOutside();

    keltest::LogCapture lines("info@AppStats");
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_STATISTICS_ENABLE, nullptr, 0), 0u);
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    {
        Member ann;
        ASSERT_NO_FATAL_FAILURE(BuildMember(&ann, "ann"));
        ASSERT_NO_FATAL_FAILURE(JoinMember(&ann));
        ASSERT_TRUE(keltest::WaitFor([] { return Count() == 2; }));
        uint32_t index = 2;
        for (uint32_t i = 0; i < 2; ++i) {
            if (std::string(DetailsAt(i, &result).uri).rfind("scip:ann@", 0) == 0) {
                index = i;
            }
        }
        ASSERT_LT(index, 2u) << "ann is not listed";
        // The statistics thread keeps ann's rates once it has seen her.
        char annUri[81] = {};
        ASSERT_EQ(PrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_URI_AT, annUri, 81, index), 0u);
        ASSERT_TRUE(keltest::WaitFor([&] {
            AppParticipantRate_ rate;
            return AppParticipantRatesFind(&logic_->participantRates, annUri, &rate) != 0;
        }));
        // and logs the call's figures each second.
        ASSERT_TRUE(keltest::WaitFor([&] { return !lines.Find("Bandwidth ").empty(); }));
        EXPECT_FALSE(lines.Find("Video ").empty());

        for (const Figure &f : figures) {
            SCOPED_TRACE(f.request);
            const std::vector<uint32_t> words = ask(f, index, &result);
            EXPECT_EQ(result, 0u);
            switch (f.request) {
            case TALVO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO:
                for (int g = 1; g < 4; ++g) {
                    EXPECT_EQ(words[g * 4], words[0]) << "available send, group " << g;
                    EXPECT_EQ(words[g * 4 + 1], words[1]) << "available receive, group " << g;
                }
                EXPECT_NE(words[2], kMark);
                break;
            case TALVO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO:
                EXPECT_EQ(std::vector<uint32_t>(words.begin() + 8, words.begin() + 12), marks(16)) << "not written";
                EXPECT_EQ(std::count(words.begin(), words.end(), kMark), 4);
                break;
            case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_RESOLUTION:
            case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION:
                // No camera in this call: an empty rectangle.
                EXPECT_EQ(words, (std::vector<uint32_t>{0, 0, 0, 0}));
                break;
            case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO:
                EXPECT_EQ(words, marks(12)) << "the camera's video does not run";
                break;
            case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_STATISTIC_AT: {
                TalvoClientParticipantStatistics_ statistics;
                memcpy(&statistics, words.data(), sizeof statistics);
                EXPECT_EQ(std::string(statistics.uri, strnlen(statistics.uri, sizeof statistics.uri)), annUri);
                break;
            }
            case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS:
                EXPECT_LE(words[0], 3u);
                EXPECT_LE(words[1], 3u);
                break;
            default:
                // Counters and rates of a call that sends and receives no
                // video.
                EXPECT_EQ(words, std::vector<uint32_t>{0});
                break;
            }
        }
        for (const Public &f : publicFigures) {
            SCOPED_TRACE(f.request);
            if (f.request != TALVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO) {
                EXPECT_EQ(askPublic(f, f.size + 1, &result), marks(f.size));
                EXPECT_EQ(result, 2u);
            }
            uint32_t answer = 9;
            const std::vector<uint32_t> words = askPublic(f, f.size, &answer);
            switch (f.request) {
            case TALVO_CLIENT_REQUEST_GET_BANDWIDTH_INFO:
                // Figure by figure: the available bandwidths the same in all four.
                EXPECT_EQ(answer, 0u);
                for (int g = 1; g < 4; ++g) {
                    EXPECT_EQ(words[g], words[0]) << "available send " << g;
                    EXPECT_EQ(words[8 + g], words[8]) << "available receive " << g;
                }
                EXPECT_EQ(std::count(words.begin(), words.end(), kMark), 0);
                break;
            case TALVO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION:
                EXPECT_EQ(answer, 0u);
                EXPECT_EQ(words, (std::vector<uint32_t>{0, 0, 0, 0}));
                break;
            case TALVO_CLIENT_REQUEST_GET_VIDEO_FRAME_RATE_INFO:
                EXPECT_EQ(answer, 0u);
                EXPECT_EQ(words, marks(12)) << "the camera's video does not run";
                break;
            case TALVO_CLIENT_REQUEST_GET_MEDIA_INFO:
                // No camera: no capture statistics (8); the source figures as
                // the engine has them (16 when none).
                EXPECT_EQ(answer & ~24u, 0u);
                EXPECT_EQ(answer & 8u, 8u);
                EXPECT_EQ(words[0], 0u);
                EXPECT_EQ(std::count(words.begin(), words.end(), kMark), 0);
                break;
            case TALVO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO:
                EXPECT_EQ(answer, 0u);
                for (int b = 0; b < 4; ++b) {
                    EXPECT_EQ(words[b * 4 + 2], 0u) << "unused word of bucket " << b;
                }
                EXPECT_EQ(std::count(words.begin(), words.end(), kMark), 0);
                break;
            case TALVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO: {
                EXPECT_EQ(answer, 0u);
                TalvoClientRequestParticipantInfo_ info;
                memcpy(&info, words.data(), sizeof info);
                // Everyone the engine lists, in its order (ann at her index).
                ASSERT_EQ(info.count, 2u);
                EXPECT_EQ(std::string(info.ids[index], strnlen(info.ids[index], sizeof info.ids[index])), annUri);
                EXPECT_EQ(info.ids[2][0], '\0');
                EXPECT_EQ(info.videoFlag[index], 0u);
                break;
            }
            default: {
                // Those the renderer shows: some of the two, each once.
                EXPECT_EQ(answer, 0u);
                TalvoClientRequestParticipants_ shown;
                memcpy(&shown, words.data(), sizeof shown);
                ASSERT_LE(shown.count, 2u);
                if (shown.count == 2) {
                    EXPECT_NE(std::string(shown.ids[0]), std::string(shown.ids[1]));
                }
                break;
            }
            }
        }
        // Nobody at index 2: the per-participant figures answer 0, the
        // statistics record is left alone.
        for (const Figure &f : figures) {
            if (f.zeroOutside) {
                EXPECT_EQ(ask(f, 2, &result), std::vector<uint32_t>{0}) << f.request;
            }
        }
        EXPECT_EQ(ask(figures[18], 2, &result), marks(432));
    }
    ASSERT_TRUE(keltest::WaitFor([] { return Count() == 1; }));
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
    ASSERT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_STATISTICS_DISABLE, nullptr, 0), 0u);
    for (const Figure &f : figures) {
        EXPECT_EQ(ask(f, 0, &result), f.zeroOutside ? std::vector<uint32_t>{0} : marks(f.size)) << f.request;
    }
    publicOutside();
}


// The renderer's reports of the call's members to the user interface: a
// member joining or leaving gives 200600 then 1202 with the participants
// listed (the user's endpoint among them); each of the member's microphone
// and camera gives 1210 {kind 2 for audio, 0 for video, address, name,
// source name} as it arrives and 1211 as the member leaves. In a lecture
// the presenter leaving forgets the presenter (2802 with an empty one) and
// returns the view to the one without a presenter; this endpoint's own
// address leaving changes nothing.
TEST_F(ParticipantQueryTest, MembersAndTheirSourcesComingAndGoingReachTheUserInterface) {
    OnEventThread([](AppLogic_ *logic) { AppLogicEndBindUserMonitor(logic); });
    ASSERT_NE(Join(RouterAddress("conf1")), 0u);
    ASSERT_TRUE(keltest::WaitFor([this] { return conference_.SessionCount() == 1; }));
    AnswerSessions();
    ASSERT_TRUE(keltest::WaitFor([this] { return recorder_.Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) == 1; }));
    ASSERT_TRUE(keltest::WaitFor([] { return Count() == 1; }));

    struct Source {
        uint32_t kind;
        std::string participant, source;
        bool operator<(const Source &o) const {
            return std::tie(kind, participant, source) < std::tie(o.kind, o.participant, o.source);
        }
        bool operator==(const Source &o) const = default;
    };
    // The sources of the member whose address begins with prefix that one
    // out-event reported, by kind, name and source name.
    const auto sources = [this](uint32_t code, const std::string &prefix) {
        std::set<Source> seen;
        for (const MgrOutEvent &e : recorder_.Events()) {
            if (e.code != code) {
                continue;
            }
            EXPECT_EQ(e.data.size(), sizeof(TalvoClientOutEventRemoteSource_));
            TalvoClientOutEventRemoteSource_ r{};
            memcpy(&r, e.data.data(), std::min(e.data.size(), sizeof r));
            if (std::string(r.participantId, strnlen(r.participantId, sizeof r.participantId)).rfind(prefix, 0) == 0) {
                seen.insert({r.sourceKind, std::string(r.participantName, strnlen(r.participantName, 128)),
                             std::string(r.sourceName, strnlen(r.sourceName, 128))});
            }
        }
        return seen;
    };
    const auto describe = [](const std::set<Source> &set) {
        std::string text;
        for (const Source &x : set) {
            text += "{" + std::to_string(x.kind) + " " + x.participant + " " + x.source + "} ";
        }
        return text;
    };
    // The last count 1202 told, once every one came with a 200600 of the
    // same count (99 until then).
    const auto lastCount = [this] {
        const std::vector<uint32_t> told = recorder_.Values(TALVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED);
        const bool paired = told == recorder_.Values(TALVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED);
        return paired && !told.empty() ? told.back() : 99u;
    };

    struct Case {
        const char *name;
        bool lecture;
        bool ownAddress;  // the user's own identifier is the member's address
        bool presenterDropped;
    } const cases[] = {
        {"ann", false, false, false},
        {"ben", true, false, true},
        {"cal", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = std::string("scip:") + c.name + "@";
        OnEventThread([&](AppLogic_ *logic) {
            logic->lectureMode = c.lecture;
            logic->lectureCurrentCommand = 3;
            AppLogicSetCallText(logic, logic->lecturePresenter, c.lecture ? prefix.c_str() : "",
                                sizeof logic->lecturePresenter);
            AppLogicSetCallText(logic, logic->participantId, c.ownAddress ? prefix.c_str() : "",
                                sizeof logic->participantId);
        });
        recorder_.Clear();
        std::string member;
        {
            Member m;
            ASSERT_NO_FATAL_FAILURE(BuildMember(&m, c.name));
            KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&m.participant);
            // The router tells sources apart by id: the member's count
            // starts past the user's.
            for (int i = 0; i < 10; ++i) {
                KelLocalSource spare;
                ASSERT_NE(KelLocalSourceConstruct(&spare, KEL_SOURCETYPE_APPLICATION, "spare", nullptr, lp,
                                                  KelMallocAllocatorGet()),
                          nullptr);
                EXPECT_EQ(KelLocalSourceShare(&spare), 0);
                KelLocalSourceUnshare(&spare);
                KelLocalSourceDestruct(&spare);
            }
            KelLocalSource mic, camera;
            ASSERT_NE(KelLocalSourceConstruct(&mic, KEL_SOURCETYPE_AUDIO, "mic", nullptr, lp, KelMallocAllocatorGet()),
                      nullptr);
            ASSERT_NE(
                KelLocalSourceConstruct(&camera, KEL_SOURCETYPE_VIDEO, "camera", nullptr, lp, KelMallocAllocatorGet()),
                nullptr);
            EXPECT_EQ(KelLocalSourceShare(&mic), 0);
            EXPECT_EQ(KelLocalSourceShare(&camera), 0);
            ASSERT_NO_FATAL_FAILURE(JoinMember(&m));
            // The router names each member by its address.
            for (const std::string &uri : conference_.Roster()) {
                if (uri.rfind(prefix, 0) == 0) {
                    member = uri;
                }
            }
            ASSERT_FALSE(member.empty());
            const std::set<Source> both{{0, member, "camera"}, {2, member, "mic"}};
            EXPECT_TRUE(keltest::WaitFor([&] { return sources(TALVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED, prefix) == both; }))
                << describe(sources(TALVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED, prefix));
            EXPECT_TRUE(keltest::WaitFor([&] { return lastCount() == 2; }));
            EXPECT_TRUE(sources(TALVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED, prefix).empty());
            KelLocalSourceDestruct(&camera);
            KelLocalSourceDestruct(&mic);
            recorder_.Clear();
        }
        // Gone: its sources and itself.
        const std::set<Source> both{{0, member, "camera"}, {2, member, "mic"}};
        EXPECT_TRUE(keltest::WaitFor([&] { return sources(TALVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED, prefix) == both; }))
            << describe(sources(TALVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED, prefix));
        EXPECT_TRUE(keltest::WaitFor([&] { return lastCount() == 1; }));
        Drain();
        const std::vector<MgrOutEvent> presenters = [this] {
            std::vector<MgrOutEvent> out;
            for (const MgrOutEvent &e : recorder_.Events()) {
                if (e.code == TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED) {
                    out.push_back(e);
                }
            }
            return out;
        }();
        ASSERT_EQ(presenters.size(), c.presenterDropped ? 1u : 0u);
        if (c.presenterDropped) {
            EXPECT_EQ(presenters[0].data, std::vector<uint8_t>(257, 0));
        }
        OnEventThread([&](AppLogic_ *logic) {
            char presenter[257];
            AppLogicCopyCallText(logic, logic->lecturePresenter, sizeof logic->lecturePresenter, presenter,
                                 sizeof presenter);
            EXPECT_EQ(presenter[0] == '\0', !c.lecture || c.presenterDropped) << presenter;
            // The view without a presenter (command 0) was applied.
            EXPECT_EQ(logic->lectureCurrentCommand, c.presenterDropped ? 0u : 3u);
            logic->lectureMode = false;
            logic->lectureViewLock = false;
            AppLogicSetCallText(logic, logic->lecturePresenter, "", sizeof logic->lecturePresenter);
            AppLogicSetCallText(logic, logic->participantId, "", sizeof logic->participantId);
        });
    }
    ASSERT_NO_FATAL_FAILURE(LeaveAndBoot());
}

}  // namespace
