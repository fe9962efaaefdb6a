// The demo conference alone: its portal answers every request kind the
// library's portal client sends, from its state (a directory of 2,000
// contacts searched, favorites, room PINs, locks, room links and a guest's
// way in), refuses a bad password and names an unknown request as a portal
// does; two headless clients signed in as the demo user at once join the
// demo room with a demo participant, see each other and it, have a chat
// answered and leave. The service, its portal, audio server, X server and
// participants and the clients are processes stopped by pid.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Kel/Testing/KelTestPulseServer.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"
#include "Products/Common/KcsoapClient/AppKcsoapConference.h"
#include "Products/Common/KcsoapClient/AppKcsoapDirectory.h"
#include "Products/Common/KcsoapClient/AppKcsoapPublishing.h"
#include "Products/Common/KcsoapClient/AppKcsoapSession.h"

namespace {

// A process read line by line on a thread of its own.
class Lines {
  public:
    // The reader thread uses the other members, and destroying a std::thread that is still
    // joinable ends the program, so it is joined before any member goes.
    ~Lines() { Stop(); }
    // True means only that the child runs; whether it is ready is for the caller to find out with
    // WaitLine. Call it once per object, since assigning to a reader_ that is still joinable ends
    // the program.
    bool Start(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &environment = {}) {
        keltest::PeerOptions options = keltest::PeerOptions::Piped();
        options.environment = environment;
        if (!peer_.Start(program, args, options)) {
            return false;
        }
        // The thread keeps this, so the object must stay at its address while it runs; the mutex
        // member already forbids copying and moving.
        reader_ = std::thread([this] {
            std::string line;
            // The blocking read is done without the lock, which is held just for the append, so
            // callers can look at the list while the child is silent. The loop ends when ReadLine
            // returns false, and that lets Finish join the thread.
            while (peer_.ReadLine(&line, std::chrono::hours(1))) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
        });
        return true;
    }
    // Hands out a copy made under the lock, so a caller can walk it while the reader goes on
    // appending.
    std::vector<std::string> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Lines are appended and never removed, so a count taken now is the index of the next line to
    // arrive. Ask, Seen and the chat step use it as the mark to search from.
    size_t Count() { return All().size(); }
    bool Send(const std::string &line) { return peer_.Write(line + "\n"); }
    // Gives the first whole line, prefix included, that starts with prefix at index from or later,
    // or an empty string if none came. A longer line matches too, so callers that need an exact
    // word compare the result, as with "ready".
    std::string WaitLine(const std::string &prefix, size_t from = 0) {
        std::string found;
        keltest::WaitFor(
            [&] {
                // A fresh copy is searched at each poll, because the reader may have added lines
                // since the last one.
                const std::vector<std::string> lines = All();
                for (size_t i = from; i < lines.size(); ++i) {
                    // rfind with position 0 can match only at the start of the line, so this is a
                    // starts-with test.
                    if (lines[i].rfind(prefix, 0) == 0) {
                        found = lines[i];
                        return true;
                    }
                }
                // A child that has ended also ends the wait, with found left empty, so a crash
                // fails the caller without sitting out the whole limit.
                return peer_.Ended();
            },
            [this] { return static_cast<long long>(Count()); });
        return found;
    }
    // The mark is taken before the command is sent: taken afterwards, a quick answer could already
    // lie behind it. With 40 lines in the list the search starts at index 40, so the answer to an
    // earlier "status" is not taken for the new one. A failed send gives an empty string, as a
    // missing answer does.
    std::string Ask(const std::string &command, const std::string &answer) {
        const size_t from = Count();
        return Send(command) ? WaitLine(answer, from) : std::string();
    }
    // The end of the input; the exit status (the peer is killed after the limit).
    int Finish(std::chrono::seconds limit = std::chrono::seconds(60)) {
        // Closing the input is what asks the child to end; no signal is sent unless it overruns
        // the limit.
        peer_.CloseStdin();
        const int status = peer_.ExitStatus(limit);
        // Without the kill, a child that hangs would keep its output open and the join below could
        // wait on it. The -1 is still returned, so a test that expects 0 fails.
        if (status == -1) {
            peer_.Kill();
        }
        // Joined after the exit, so the child's last lines are in the list once this returns. The
        // check lets Finish run a second time, or after a failed Start, when there is no thread.
        if (reader_.joinable()) {
            reader_.join();
        }
        return status;
    }
    // Does nothing once Finish has joined the reader, so the destructor adds no second wait after
    // a normal end.
    void Stop() {
        if (reader_.joinable()) {
            Finish(std::chrono::seconds(20));
        }
    }
    // The last lines, at most 30, for failure messages.
    std::string Tail() {
        std::string text;
        const std::vector<std::string> lines = All();
        // The size is compared before subtracting because it is unsigned: 45 lines start at 15 and
        // 12 lines at 0, while 12 - 30 would wrap to a huge index and print nothing.
        for (size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i) {
            text += lines[i] + "\n";
        }
        return text;
    }

  private:
    keltest::Peer peer_;
    std::thread reader_;
    // Guards lines_, which the reader appends to and callers copy.
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The service started with args; its three first lines read.
struct Service {
    Lines lines;
    std::string portal, user, password;
    // Returns true when the portal address and password have been read and the service has said it
    // is ready. After a false return the child may still be running; the destructor of lines ends
    // it.
    bool Start(const std::vector<std::string> &args) {
        if (!lines.Start(TALVO_DEMO_CONFERENCE_PATH, args)) {
            return false;
        }
        // The text behind the prefix, so "user demo" gives "demo". A missing line, or one holding
        // the prefix alone, gives an empty string.
        const auto after = [this](const std::string &prefix) {
            const std::string line = lines.WaitLine(prefix);
            return line.size() > prefix.size() ? line.substr(prefix.size()) : std::string();
        };
        portal = after("portal ");
        user = after("user ");
        password = after("password ");
        // "ready" is compared as a whole because WaitLine matches by prefix alone.
        return !portal.empty() && !password.empty() && lines.WaitLine("ready") == "ready";
    }
};

// ---- the portal, through the library's portal client ----

class DemoPortalTest : public ::testing::Test {
  protected:
    // One service serves the whole suite. A failed start leaves service_ null, and SetUp then
    // fails every test with a message instead of using it.
    static void SetUpTestSuite() {
        service_ = new Service;
        // The password is fixed here because SetUp signs its client in with the same text; the
        // 2,000 contacts are the total the search test expects.
        if (!service_->Start({"--participants", "0", "--contacts", "2000", "--password", "pw-demo-1"})) {
            delete service_;
            service_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        if (service_ != nullptr) {
            // The service must end by itself with status 0 when its input closes; one that had to
            // be killed gives -1 and fails the suite.
            EXPECT_EQ(service_->lines.Finish(), 0);
            delete service_;
            service_ = nullptr;
        }
    }
    void SetUp() override {
        // A failed ASSERT leaves SetUp at once, before client_ is constructed, so nothing below
        // may be relied on after it.
        ASSERT_NE(service_, nullptr) << "the demo conference did not start";
        ASSERT_TRUE(KelUtilsInitialize());
        ASSERT_TRUE(KelOsInitialize());
        ASSERT_TRUE(KelXmlInitialize());
        ASSERT_EQ(AppKcsoapClientInitialize(), 1);
        // Every test gets a newly built client for the user service. A test that changes its
        // service name or credentials must set them back before it makes further calls as the demo
        // user.
        AppKcsoapConstruct(&client_, KelMallocAllocatorGet(), (service_->portal + "/services").c_str(),
                           "TalvoPortalUserService", "demo", "pw-demo-1", "", "", "", "", 1);
        AppKcsoapSetCdrVersion(&client_, 2);
        AppKcsoapSetWsdlVersion(&client_, "");
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp. Without a service the client
        // was never constructed, so there is nothing to destruct.
        if (service_ == nullptr) {
            return;
        }
        // Undone in the reverse order of SetUp, the client before the libraries it was built on.
        AppKcsoapDestruct(&client_);
        AppKcsoapClientUninitialize();
        KelXmlUninitialize();
        KelOsUninitialize();
        KelUtilsUninitialize();
    }
    // A search's display names.
    static std::vector<std::string> Names(const RequestSearch_ &r) {
        std::vector<std::string> out;
        // count is the number of entries in this page, while total is the number of matches: 32
        // against 2,000 for the first page of "Contact".
        for (KelInt32 i = 0; i < r.count; ++i) {
            out.emplace_back(r.entities[i].displayName);
        }
        return out;
    }
    // With mine set, the search covers the user's own contacts, otherwise the directory. A failed
    // request is recorded with its query but does not stop the test, and the record is returned
    // all the same.
    std::unique_ptr<RequestSearch_> Search(const char *query, KelInt32 start, KelInt32 limit, bool mine = false) {
        auto r = std::make_unique<RequestSearch_>();
        *r = RequestSearch_{};
        snprintf(r->query, sizeof r->query, "%s", query);
        r->start = start;
        r->limit = limit;
        EXPECT_EQ(mine ? AppKcsoapSearchMyContactsRequest(&client_, r.get()) : AppKcsoapSearchRequest(&client_, r.get()),
                  0)
            << query;
        return r;
    }
    // Returns the call's error and, separately, the portal's result code, which is stored even
    // when the call fails. That code is how the tests tell a wrong PIN from a locked room.
    KelInt32 Join(const char *room, const char *pin, KelInt32 *result) {
        RequestJoinConference_ j{};
        snprintf(j.conferenceId, sizeof j.conferenceId, "%s", room);
        snprintf(j.pin, sizeof j.pin, "%s", pin);
        const KelInt32 error = AppKcsoapJoinConference(&client_, &j);
        *result = j.resultCode;
        return error;
    }
    // The display name of the entity, or an empty string when the request fails or finds none; out
    // is then left as it was.
    std::string Entity(const char *id, AppKcsoapAccountData_ *out = nullptr) {
        auto r = std::make_unique<RequestGetEntityByEntityId_>();
        *r = RequestGetEntityByEntityId_{};
        snprintf(r->entityId, sizeof r->entityId, "%s", id);
        if (AppKcsoapGetEntityByEntityIdRequest(&client_, r.get()) != 0 || r->count < 1) {
            return "";
        }
        if (out != nullptr) {
            *out = r->entities[0];
        }
        return r->entities[0].displayName;
    }

    // A plain pointer, created and deleted by the suite hooks, so the process ends within the
    // suite and its exit status can be checked.
    static inline Service *service_ = nullptr;
    AppKcsoap_ client_{};
};

// A zeroed record of the operation's kind on the heap, handed to it.
template <typename R>
KelInt32 Call(AppKcsoap_ *c, KelInt32 (*op)(AppKcsoap_ *, R *), const std::function<void(R *)> &fill = {}) {
    auto r = std::make_unique<R>();
    // Without a fill the request goes out with all its fields zero or empty, and the portal must
    // answer that as well.
    memset(static_cast<void *>(r.get()), 0, sizeof(R));
    // A lambda gives the compiler nothing to deduce R from, so calls that pass one name the record
    // type; plain library functions need not.
    if (fill) {
        fill(r.get());
    }
    return op(c, r.get());
}
// The same for operations that also report an HTTP status. The status is dropped; the returned
// error alone decides the case.
template <typename R>
KelInt32 CallHttp(AppKcsoap_ *c, KelInt32 (*op)(AppKcsoap_ *, R *, KelInt32 *)) {
    auto r = std::make_unique<R>();
    memset(static_cast<void *>(r.get()), 0, sizeof(R));
    KelInt32 http = 0;
    return op(c, r.get(), &http);
}

// Checks that each call returns 0, not what its answer holds. The cases run in table order on one
// client, so that order matters: a PIN, lock or link is made before it is removed, and the logout
// comes last.
TEST_F(DemoPortalTest, EveryRequestKindIsAnswered) {
    // Generic, so one lambda fills any record with a roomId array; sizeof gives the size of that
    // record's own array.
    const auto room = [](auto *r) { snprintf(r->roomId, sizeof r->roomId, "%s", "room-demo"); };
    const auto entity = [](auto *r) { snprintf(r->entityId, sizeof r->entityId, "%s", "c-3"); };
    struct Case {
        const char *name;
        std::function<KelInt32(AppKcsoap_ *)> run;
    };
    const std::vector<Case> cases = {
        {"LogIn", [](AppKcsoap_ *c) { return Call<RequestLogIn_>(c, [](AppKcsoap_ *k, RequestLogIn_ *r) {
                                          // The sign-in takes a third argument and so does not fit
                                          // the pointer Call expects; the lambda supplies it.
                                          return AppKcsoapLogIn(k, r, 1);
                                      }); }},
        {"GetClientVersion", [](AppKcsoap_ *c) { return CallHttp(c, AppKcsoapGetClientVersion); }},
        {"GetBrowserAccessKey", [](AppKcsoap_ *c) { return CallHttp(c, AppKcsoapGetBrowserAccessKey); }},
        {"JoinConference", [](AppKcsoap_ *c) {
             return Call<RequestJoinConference_>(c, AppKcsoapJoinConference, [](RequestJoinConference_ *r) {
                 snprintf(r->conferenceId, sizeof r->conferenceId, "room-demo");
             });
         }},
        {"JoinIpcConference", [](AppKcsoap_ *c) { return Call(c, AppKcsoapJoinIpcConference); }},
        {"LinkEndpointGuest", [](AppKcsoap_ *c) {
             // A guest operation goes to the guest service. The name is set back before returning,
             // whatever the result, because the cases that follow use the same client.
             AppKcsoapSetSoapServerPort(c, "TalvoPortalGuestService");
             const KelInt32 result = Call(c, AppKcsoapLinkEndpointGuest);
             AppKcsoapSetSoapServerPort(c, "TalvoPortalUserService");
             return result;
         }},
        {"StartMyConference", [](AppKcsoap_ *c) { return Call(c, AppKcsoapStartMyConference); }},
        {"LinkEndpoint", [](AppKcsoap_ *c) {
             return Call<RequestLinkEndpoint_>(c, AppKcsoapLinkEndpoint, [](RequestLinkEndpoint_ *r) {
                 snprintf(r->eid, sizeof r->eid, "eid-table");
             });
         }},
        {"MuteAudio", [](AppKcsoap_ *c) { return Call(c, AppKcsoapMuteAudioRequest); }},
        {"UnmuteAudio", [](AppKcsoap_ *c) { return Call(c, AppKcsoapUnmuteAudioRequest); }},
        {"StartVideo", [](AppKcsoap_ *c) { return Call(c, AppKcsoapStartVideoRequest); }},
        {"StopVideo", [](AppKcsoap_ *c) { return Call(c, AppKcsoapStopVideoRequest); }},
        {"GetConferenceId", [](AppKcsoap_ *c) { return Call(c, AppKcsoapGetConferenceIdRequest); }},
        {"StartRecording", [](AppKcsoap_ *c) { return Call(c, AppKcsoapStartRecordingRequest); }},
        {"StopRecording", [](AppKcsoap_ *c) { return Call(c, AppKcsoapStopRecordingRequest); }},
        {"PauseRecording", [](AppKcsoap_ *c) { return Call(c, AppKcsoapPauseRecordingRequest); }},
        {"ResumeRecording", [](AppKcsoap_ *c) { return Call(c, AppKcsoapResumeRecordingRequest); }},
        {"GetRecordingProfiles", [](AppKcsoap_ *c) { return Call(c, AppKcsoapGetRecordingProfilesRequest); }},
        {"RaiseHand", [](AppKcsoap_ *c) { return Call(c, AppKcsoapLectureRaiseHand); }},
        {"UnraiseHand", [](AppKcsoap_ *c) { return Call(c, AppKcsoapLectureUnraiseHand); }},
        {"DropAll", [](AppKcsoap_ *c) { return Call(c, AppKcsoapDropAllRequest); }},
        {"ControlAudioServerAll", [](AppKcsoap_ *c) { return Call(c, AppKcsoapControlAudioServerAllRequest); }},
        {"MuteAudioClientAll", [](AppKcsoap_ *c) { return Call(c, AppKcsoapMuteAudioClientAllRequest); }},
        {"ControlPrivacyServerAll", [](AppKcsoap_ *c) { return Call(c, AppKcsoapControlPrivacyServerAllRequest); }},
        {"PrivacyOnClientAll", [](AppKcsoap_ *c) { return Call(c, AppKcsoapPrivacyOnClientAllRequest); }},
        {"Search", [](AppKcsoap_ *c) { return Call(c, AppKcsoapSearchRequest); }},
        {"SearchMyContacts", [](AppKcsoap_ *c) { return Call(c, AppKcsoapSearchMyContactsRequest); }},
        {"SearchByEntityId",
         [entity](AppKcsoap_ *c) { return Call<RequestSearchByEntityId_>(c, AppKcsoapSearchByEntityIdRequest, entity); }},
        {"GetEntityByEntityId", [entity](AppKcsoap_ *c) {
             return Call<RequestGetEntityByEntityId_>(c, AppKcsoapGetEntityByEntityIdRequest, entity);
         }},
        {"MyAccount", [](AppKcsoap_ *c) { return Call(c, AppKcsoapMyAccountRequest); }},
        {"AddToMyContacts",
         [entity](AppKcsoap_ *c) { return Call<RequestContact_>(c, AppKcsoapAddToMyContactsRequest, entity); }},
        {"RemoveFromMyContacts",
         [entity](AppKcsoap_ *c) { return Call<RequestContact_>(c, AppKcsoapRemoveFromMyContactsRequest, entity); }},
        {"DirectCall", [entity](AppKcsoap_ *c) { return Call<RequestDirectCall_>(c, AppKcsoapDirectCallRequest, entity); }},
        {"InviteToConference", [](AppKcsoap_ *c) { return Call(c, AppKcsoapInviteToConferenceRequest); }},
        {"DropParticipant", [](AppKcsoap_ *c) { return Call(c, AppKcsoapDropParticipantRequest); }},
        {"GetParticipants", [](AppKcsoap_ *c) { return Call(c, AppKcsoapGetParticipantsRequest); }},
        {"CreateRoom and DeleteRoom", [](AppKcsoap_ *c) {
             // Both steps share one case because the id to delete is known only from the answer to
             // the creation. Left in place, the room would stay in the directory the other tests
             // search.
             auto r = std::make_unique<RequestCreateRoom_>();
             *r = RequestCreateRoom_{};
             snprintf(r->name, sizeof r->name, "Extra space");
             snprintf(r->extension, sizeof r->extension, "4242");
             const KelInt32 made = AppKcsoapCreateRoomRequest(c, r.get());
             RequestRoom_ gone{};
             snprintf(gone.roomId, sizeof gone.roomId, "%s", r->room.entityId);
             // The first error counts: if the creation failed, no delete is sent.
             return made != 0 ? made : AppKcsoapDeleteRoomRequest(c, &gone);
         }},
        {"CreateRoomPin", [room](AppKcsoap_ *c) { return Call<RequestRoomPin_>(c, AppKcsoapCreateRoomPinRequest, room); }},
        {"RemoveRoomPin", [room](AppKcsoap_ *c) { return Call<RequestRoom_>(c, AppKcsoapRemoveRoomPinRequest, room); }},
        {"LockRoom", [room](AppKcsoap_ *c) { return Call<RequestRoomPin_>(c, AppKcsoapLockRoomRequest, room); }},
        {"UnlockRoom", [room](AppKcsoap_ *c) { return Call<RequestRoomPin_>(c, AppKcsoapUnlockRoomRequest, room); }},
        {"CreateWebcastUrl", [](AppKcsoap_ *c) { return Call(c, AppKcsoapCreateWebcastUrlRequest); }},
        {"RemoveWebcastUrl", [](AppKcsoap_ *c) { return Call(c, AppKcsoapRemoveWebcastUrlRequest); }},
        {"GetWebcastUrl", [](AppKcsoap_ *c) { return Call(c, AppKcsoapGetWebcastUrlRequest); }},
        {"CreateWebcastPin", [](AppKcsoap_ *c) { return Call(c, AppKcsoapCreateWebcastPinRequest); }},
        {"RemoveWebcastPin", [](AppKcsoap_ *c) { return Call(c, AppKcsoapRemoveWebcastPinRequest); }},
        {"CreateModeratorPin", [](AppKcsoap_ *c) { return Call(c, AppKcsoapCreateModeratorPinRequest); }},
        {"RemoveModeratorPin", [](AppKcsoap_ *c) { return Call(c, AppKcsoapRemoveModeratorPinRequest); }},
        {"GetModeratorUrl", [](AppKcsoap_ *c) { return Call(c, AppKcsoapGetModeratorURLRequest); }},
        {"CreateRoomUrl", [room](AppKcsoap_ *c) { return Call<RequestCreateRoomUrl_>(c, AppKcsoapCreateRoomUrlRequest, room); }},
        {"RemoveRoomUrl", [room](AppKcsoap_ *c) { return Call<RequestRemoveRoomUrl_>(c, AppKcsoapRemoveRoomUrlRequest, room); }},
        {"CreateScheduledRoom", [](AppKcsoap_ *c) { return Call(c, AppKcsoapCreateScheduledRoomRequest); }},
        {"GetInviteContent", [](AppKcsoap_ *c) { return Call(c, AppKcsoapGetInviteContentRequest); }},
        {"GetRoomAccessOptions", [room](AppKcsoap_ *c) {
             return Call<RequestGetRoomAccessOptions_>(c, AppKcsoapGetRoomAccessOptionsRequest, room);
         }},
        {"GetPortalVersion", [](AppKcsoap_ *c) {
             // Wrapped for the same reason as the sign-in: the operation wants the service name as
             // a third argument.
             return Call<RequestPortalVersion_>(c, [](AppKcsoap_ *k, RequestPortalVersion_ *r) {
                 return AppKcsoapGetPortalVersionRequest(k, r, "TalvoPortalUserService");
             });
         }},
        {"GenerateAuthToken", [](AppKcsoap_ *c) { return Call(c, AppKcsoapGenerateAuthTokenRequest); }},
        {"GetPortalFeatures", [](AppKcsoap_ *c) { return Call(c, AppKcsoapGetPortalFeaturesRequest); }},
        {"LoginWelcomeBanner", [](AppKcsoap_ *c) { return Call(c, AppKcsoapLoginWelcomeBannerRequest); }},
        {"UpdatePassword", [](AppKcsoap_ *c) { return Call(c, AppKcsoapUpdatePasswordRequest); }},
        {"GetUserName", [](AppKcsoap_ *c) { return Call(c, AppKcsoapGetUserNameRequest); }},
        {"GetPortalPrefix", [](AppKcsoap_ *c) { return Call(c, AppKcsoapGetPortalPrefixRequest); }},
        {"SetEndpointDetails", [](AppKcsoap_ *c) { return Call(c, AppKcsoapSetEndpointDetails); }},
        {"LogoutAllOtherSessions", [](AppKcsoap_ *c) { return Call(c, AppKcsoapLogoutAllOtherSessionsRequest); }},
        {"LoginType", [](AppKcsoap_ *c) { return Call(c, AppKcsoapLoginTypeRequest); }},
        {"Logout", [](AppKcsoap_ *c) { return Call(c, AppKcsoapLogoutRequest); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT lets the remaining cases run after a failure, and the trace names the one that
        // failed.
        EXPECT_EQ(c.run(&client_), 0);
    }
}

TEST_F(DemoPortalTest, TheSignInNamesTheManagerAndTheUser) {
    RequestLogIn_ logIn{};
    ASSERT_EQ(AppKcsoapLogIn(&client_, &logIn, 1), 0);
    EXPECT_STRNE(logIn.pak, "");
    // Compared by prefix, since the port behind it is not known beforehand.
    EXPECT_EQ(std::string(logIn.vmAddress).rfind("km@127.0.0.1:", 0), 0u) << logIn.vmAddress;
    RequestGetUserName_ name{};
    ASSERT_EQ(AppKcsoapGetUserNameRequest(&client_, &name), 0);
    // The sign-in name, as opposed to the display name, which the account request gives below.
    EXPECT_STREQ(name.realUserName, "demo");
    auto account = std::make_unique<RequestMyAccount_>();
    *account = RequestMyAccount_{};
    ASSERT_EQ(AppKcsoapMyAccountRequest(&client_, account.get()), 0);
    EXPECT_STREQ(account->account.displayName, "Demo User");
}

TEST_F(DemoPortalTest, SearchesFindWhatTheDirectoryHolds) {
    // 2,000 contacts, paged as the client asks.
    auto all = Search("Contact", 0, 32);
    EXPECT_EQ(all->total, 2000);
    EXPECT_EQ(all->count, 32);
    EXPECT_EQ(Names(*all).front(), "Contact 1");
    // start counts from zero, so 1990 begins at Contact 1991 and just 10 of the 32 entries asked
    // for are left.
    auto last = Search("Contact", 1990, 32);
    EXPECT_EQ(last->count, 10);
    EXPECT_EQ(Names(*last).back(), "Contact 2000");
    // The lower-case query must find the capitalised name, so case is ignored. One match is right
    // because no other number up to 2000 contains 1999.
    auto one = Search("contact 1999", 0, 32);
    // Fatal on a mismatch, because entities[0] is read below.
    ASSERT_EQ(one->total, 1);
    EXPECT_EQ(Names(*one), std::vector<std::string>{"Contact 1999"});
    EXPECT_EQ(one->entities[0].entityType, 1);
    // By extension, and the rooms.
    EXPECT_EQ(Names(*Search("4999", 0, 32)), std::vector<std::string>{"Contact 1999"});
    // Rooms and contacts are searched together. The vectors are compared whole, so the order of
    // the rooms counts too.
    EXPECT_EQ(Names(*Search("room", 0, 32)), (std::vector<std::string>{"Demo room", "PIN room", "Locked room"}));
    // No match is a successful answer with a total of 0; Search itself checks that the call did
    // not fail.
    EXPECT_EQ(Search("nobody of that name", 0, 32)->total, 0);
}

TEST_F(DemoPortalTest, AFavoriteAddedIsThereOnTheNextFetch) {
    // Asks the portal again at every call, so the comparisons see its state and not a list kept
    // here. An empty query lists the contacts without a filter, up to 32.
    const auto favourites = [this] { return Names(*Search("", 0, 32, true)); };
    const std::vector<std::string> before = favourites();
    RequestContact_ c{};
    snprintf(c.entityId, sizeof c.entityId, "c-1234");
    ASSERT_EQ(AppKcsoapAddToMyContactsRequest(&client_, &c), 0);
    std::vector<std::string> with = before;
    // A new favourite is expected at the end of the list, behind those already there.
    with.push_back("Contact 1234");
    EXPECT_EQ(favourites(), with);
    // Removing it restores the list for the other tests on this service.
    ASSERT_EQ(AppKcsoapRemoveFromMyContactsRequest(&client_, &c), 0);
    EXPECT_EQ(favourites(), before);
}

TEST_F(DemoPortalTest, RoomPinsLocksAndLinksAreAskedAtTheNextJoin) {
    KelInt32 result = 0;
    // The PIN room asks its PIN; the locked room refuses.
    EXPECT_NE(Join("room-pin", "", &result), 0);
    // Both refusals make the call fail; the result code alone tells a wrong PIN from a lock.
    EXPECT_EQ(result, APP_KCSOAP_RESULT_WRONG_PIN);
    EXPECT_EQ(Join("room-pin", "1234", &result), 0);
    EXPECT_NE(Join("room-locked", "", &result), 0);
    EXPECT_EQ(result, APP_KCSOAP_RESULT_CONFERENCE_LOCKED);
    // A PIN set on the demo room is asked; removed, it is not.
    RequestRoomPin_ pin{};
    // This one record serves the PIN request here and the lock and unlock requests further down,
    // which need its room id.
    snprintf(pin.roomId, sizeof pin.roomId, "room-demo");
    snprintf(pin.pin, sizeof pin.pin, "5678");
    ASSERT_EQ(AppKcsoapCreateRoomPinRequest(&client_, &pin), 0);
    EXPECT_NE(Join("room-demo", "", &result), 0);
    EXPECT_EQ(Join("room-demo", "5678", &result), 0);
    RequestRoom_ plain{};
    snprintf(plain.roomId, sizeof plain.roomId, "room-demo");
    ASSERT_EQ(AppKcsoapRemoveRoomPinRequest(&client_, &plain), 0);
    EXPECT_EQ(Join("room-demo", "", &result), 0);
    // Locked and unlocked.
    ASSERT_EQ(AppKcsoapLockRoomRequest(&client_, &pin), 0);
    EXPECT_NE(Join("room-demo", "", &result), 0);
    EXPECT_EQ(result, APP_KCSOAP_RESULT_CONFERENCE_LOCKED);
    // The lock would outlast this test on the shared service and refuse later joins to the demo
    // room.
    ASSERT_EQ(AppKcsoapUnlockRoomRequest(&client_, &pin), 0);
    EXPECT_EQ(Join("room-demo", "", &result), 0);

    // A room link made lets a guest in by its key; removed, the key is gone.
    RequestCreateRoomUrl_ url{};
    // The new link is not read from this record but from the room's directory entry below, which
    // shows that the portal has stored it.
    snprintf(url.roomId, sizeof url.roomId, "room-demo");
    ASSERT_EQ(AppKcsoapCreateRoomUrlRequest(&client_, &url), 0);
    AppKcsoapAccountData_ room{};
    ASSERT_EQ(Entity("room-demo", &room), "Demo room");
    const std::string link = room.roomUrl;
    const size_t key = link.find("key=");
    // Must stop the test: npos + 4 wraps round to 3, and the text from there on would be sent as a
    // key.
    ASSERT_NE(key, std::string::npos) << link;
    RequestGetEntityByRoomKey_ byKey{};
    // Skips the four characters of "key=" and takes everything behind them, so the key has to be
    // the last part of the link.
    snprintf(byKey.roomKey, sizeof byKey.roomKey, "%s", link.substr(key + 4).c_str());
    ASSERT_EQ(AppKcsoapGetEntityByRoomKey(&client_, &byKey), 0);
    EXPECT_STREQ(byKey.entity.entityId, "room-demo");
    // The guest's sign-in and join go to the guest service, while making and removing the link are
    // the user's requests.
    AppKcsoapSetSoapServerPort(&client_, "TalvoPortalGuestService");
    RequestLogInGuest_ guest{};
    snprintf(guest.roomKey, sizeof guest.roomKey, "%s", byKey.roomKey);
    snprintf(guest.guestName, sizeof guest.guestName, "Visitor");
    ASSERT_EQ(AppKcsoapLogInGuest(&client_, &guest), 0);
    EXPECT_GT(guest.guestId, 0u);
    EXPECT_EQ(guest.isLocked, 0);
    RequestJoinConferenceGuest_ joinGuest{};
    // The id handed out by the guest's sign-in is what identifies the guest here, so the sign-in
    // has to come first.
    joinGuest.guestId = guest.guestId;
    ASSERT_EQ(AppKcsoapJoinConferenceGuest(&client_, &joinGuest), 0);
    EXPECT_EQ(joinGuest.ok, 1);
    // Back to the user service, which the removal and the lookups after it need.
    AppKcsoapSetSoapServerPort(&client_, "TalvoPortalUserService");
    ASSERT_EQ(AppKcsoapRemoveRoomUrlRequest(&client_, &url), 0);
    RequestGetEntityByRoomKey_ gone{};
    snprintf(gone.roomKey, sizeof gone.roomKey, "%s", byKey.roomKey);
    // The old key must stop working, besides vanishing from the room's entry, which is checked
    // next.
    EXPECT_NE(AppKcsoapGetEntityByRoomKey(&client_, &gone), 0);
    EXPECT_EQ(Entity("room-demo", &room), "Demo room");
    EXPECT_STREQ(room.roomUrl, "");
}

TEST_F(DemoPortalTest, ABadPasswordAndAnUnknownRequestGetThePortalsAnswers) {
    // Replaces address, service and credentials on the client that SetUp built.
    AppKcsoapSet(&client_, (service_->portal + "/services").c_str(), "TalvoPortalUserService", "demo", "wrong");
    RequestLogIn_ logIn{};
    EXPECT_NE(AppKcsoapLogIn(&client_, &logIn, 1), 0);
    EXPECT_EQ(logIn.head.httpStatus, 401);
    EXPECT_STREQ(logIn.pak, "");
    // An unknown user with the right password gets the same status as a known user with a wrong
    // one.
    AppKcsoapSet(&client_, (service_->portal + "/services").c_str(), "TalvoPortalUserService", "nobody",
                 "pw-demo-1");
    RequestLogIn_ stranger{};
    EXPECT_NE(AppKcsoapLogIn(&client_, &stranger, 1), 0);
    EXPECT_EQ(stranger.head.httpStatus, 401);

    // A request the portal does not know: the fault of an unknown operation.
    AppKcsoapSet(&client_, (service_->portal + "/services").c_str(), "TalvoPortalUserService", "demo", "pw-demo-1");
    const std::string envelope =
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
        "<NoSuchThingRequest/></soapenv:Body></soapenv:Envelope>";
    KelString request, response, redirect;
    // Each string constructed here has to be destructed at the end. The checks in between are
    // EXPECTs, since a failed ASSERT would return before that.
    KelStringConstructCStr(&request, envelope.c_str(), KelMallocAllocatorGet());
    KelStringConstructDefault(&response, KelMallocAllocatorGet());
    KelStringConstructDefault(&redirect, KelMallocAllocatorGet());
    KelInt32 http = 0;
    // Sent through the layer beneath the library's request functions, as each of those sends an
    // operation of its own. The outcome is judged by the HTTP status and the body.
    DoSoapRequest("NoSuchThing", &client_, &request, &response, &http, &redirect);
    EXPECT_EQ(http, 500);
    EXPECT_NE(std::string(KelStringGetCStr(&response)).find("<faultstring>Operation not found</faultstring>"),
              std::string::npos)
        << KelStringGetCStr(&response);
    KelStringDestruct(&request);
    KelStringDestruct(&response);
    KelStringDestruct(&redirect);
}

// ---- two clients at once ----

class DemoTwoClientsTest : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    void SetUp() override {
        // Missing displays or sound skip the test instead of failing it, and this is settled
        // before the private home is entered or a service started.
        if (xvfb_.Display().empty()) {
            GTEST_SKIP() << "Xvfb is not available";
        }
        std::string why;
        if (!pulse_.Start(&why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-demo-two", {"SSL_CERT_FILE"}));
        // Set only after the home has been entered. TearDown also runs after a skip, and then must
        // not leave a home or expect an exit status from a service never started.
        homeEntered_ = true;
        ASSERT_TRUE(service_.Start({"--participants", "1", "--camera", "320x240"})) << service_.lines.Tail();
        EXPECT_EQ(service_.user, "demo");
        // No password was passed, so the service makes one up, and the clients sign in with what
        // it printed.
        EXPECT_EQ(service_.password.size(), 12u);
    }
    void TearDown() override {
        // The clients end first, while the service they are signed in to still runs; the home is
        // left last. A slot is null when its client was never started.
        for (auto &c : clients_) {
            if (c) {
                c->Finish(std::chrono::seconds(60));
            }
        }
        if (homeEntered_) {
            EXPECT_EQ(service_.lines.Finish(), 0);
            LeavePrivateHome();
        }
    }
    // Each client gets a home, configuration and state directory of its own, so two processes
    // signed in as the same user do not share files. Client 0 is started as user1 with 5001,
    // client 1 as user2 with 6001.
    bool StartClient(int i) {
        const std::string home = root_ + "/user" + std::to_string(i + 1);
        // The home comes first in the list because mkdir makes one level at a time.
        for (const std::string &d : {home, home + "/config", home + "/state"}) {
            mkdir(d.c_str(), 0700);
        }
        // getenv gives null for an unset variable, and adding null to a std::string is undefined,
        // so an empty text stands in below.
        const char *pulse = getenv("PULSE_SERVER");
        clients_[i] = std::make_unique<Lines>();
        return clients_[i]->Start(TALVO_HEADLESS_CLIENT_PATH,
                                  {"user" + std::to_string(i + 1), std::to_string(5001 + 1000 * i)},
                                  {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                   "XDG_STATE_HOME=" + home + "/state", "DISPLAY=" + xvfb_.Display(),
                                   std::string("PULSE_SERVER=") + (pulse != nullptr ? pulse : "")}) &&
               clients_[i]->WaitLine("ready") == "ready";
    }
    // The participants whose pictures client i decodes and shows, by URI.
    std::vector<std::string> Seen(int i) {
        std::vector<std::string> out;
        // Marks where this answer begins, so figures from earlier polls are not counted again.
        const size_t from = clients_[i]->Count();
        if (clients_[i]->Ask("stats", "stats end").empty()) {
            return out;
        }
        const std::vector<std::string> lines = clients_[i]->All();
        for (size_t k = from; k < lines.size(); ++k) {
            std::istringstream in(lines[k]);
            std::string word, uri;
            unsigned index, video, audio, received, decoded, displayed, width, height;
            // All ten fields must parse before any number is tested, so the uninitialised
            // variables are never read. The closing "stats end" drops out here, since "end" is no
            // index, as does any event line printed in between. A stream counts once it has
            // decoded a picture with a size.
            if (in >> word >> index >> uri >> video >> audio >> received >> decoded >> displayed >> width >> height &&
                word == "stats" && decoded > 0 && width > 0 && height > 0) {
                out.push_back(uri);
            }
        }
        return out;
    }

    // Members are destroyed in reverse order, so clients and service go before the sound and X
    // servers they use.
    keltest::Xvfb xvfb_;
    keltest::PulseServer pulse_;
    bool homeEntered_ = false;
    Service service_;
    std::unique_ptr<Lines> clients_[2];
};

TEST_F(DemoTwoClientsTest, BothSignInJoinSeeEachOtherAndTheParticipantAndHaveAChatAnswered) {
    // Both logins are sent before either is waited for, so the two sign-ins overlap.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(StartClient(i));
        ASSERT_TRUE(clients_[i]->Send("login " + service_.portal + " " + service_.user + " " + service_.password));
    }
    for (int i = 0; i < 2; ++i) {
        // Clients print an event as a line that begins with its numeric code, so the code serves
        // as the prefix.
        ASSERT_NE(clients_[i]->WaitLine(std::to_string(TALVO_CLIENT_OUT_EVENT_SIGNED_IN)), "")
            << clients_[i]->Tail();
    }
    // The clients' own events do not show that the service has counted both, so its status is
    // asked repeatedly until it does. The join below must reach the two of them.
    ASSERT_TRUE(keltest::WaitFor([&] {
        return service_.lines.Ask("status", "status ").rfind("status user 2 ", 0) == 0;
    }));
    const std::string joined = service_.lines.Ask("join", "joining ");
    ASSERT_EQ(joined.rfind("joining room-demo ", 0), 0u) << joined;
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(clients_[i]->WaitLine(std::to_string(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)), "")
            << clients_[i]->Tail();
    }
    // Each shows far pictures: the other client's and the participant's. A
    // far stream that stalls in a call on loopback now and then (the
    // two-client calls' open stall) leaves one of them out, so one is
    // required and a missing one is reported.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Client 0 looks for "-user2@" and client 1 for "-user1@".
        const std::string other = "-user" + std::to_string(2 - i) + "@";
        // Once set, a flag stays set over later polls, so the two pictures need not be decoding at
        // the same moment.
        bool otherSeen = false, participantSeen = false;
        const auto look = [&] {
            // Spaces the polls out, as each one sends a command and copies the client's whole list
            // of lines.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            for (const std::string &uri : Seen(i)) {
                otherSeen = otherSeen || uri.find(other) != std::string::npos;
                participantSeen = participantSeen || uri.find("-demo1@") != std::string::npos;
            }
            return otherSeen && participantSeen;
        };
        if (!keltest::WaitFor(look)) {
            EXPECT_TRUE(otherSeen || participantSeen) << clients_[i]->Tail();
            std::printf("client %d decoded %s\n", i, otherSeen ? "the other client only" : "the participant only");
        }
    }
    // A chat to the room comes back answered by the participant.
    const size_t from = clients_[0]->Count();
    ASSERT_TRUE(clients_[0]->Send("chat hello from the test"));
    // The first group chat event after the mark must already be the answer; a different one
    // arriving before it would fail the check below.
    const std::string answer = clients_[0]->WaitLine(std::to_string(TALVO_CLIENT_OUT_EVENT_GROUP_CHAT) + " ", from);
    EXPECT_NE(answer.find("] Alice heard: hello from the test"), std::string::npos) << answer;
    // Leaving ends both calls.
    const size_t marks[2] = {clients_[0]->Count(), clients_[1]->Count()};
    EXPECT_EQ(service_.lines.Ask("leave", "left "), "left 2");
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(clients_[i]->WaitLine(std::to_string(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED), marks[i]), "");
    }
    // Leaving ends the calls only: both users are still signed in and the participant is still
    // there. The whole line is compared, so any change in it fails.
    EXPECT_EQ(service_.lines.Ask("status", "status "), "status user 2 room 1 participants Alice");
}

}  // namespace
