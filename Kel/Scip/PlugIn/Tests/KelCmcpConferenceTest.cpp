// Conference control over real stacks: endpoints on SCIP stacks of their own
// join the test conference on a focus stack, all on one socket/timer loop
// over loopback TCP with the test clock frozen (no refresh or watchdog
// fires). Admission outcomes, rosters and selections applied by the
// endpoint, show/hide, dynamic audio and video, generic data both ways,
// leave, boot, a conference restart, members joining and leaving in every
// order, and a hostile focus writing raw CMCP into the tunnel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdio>
#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Cmcp/KelMeshPackage.h"
#include "Kel/Cmcp/KelParticipantPackage.h"
#include "Kel/Cmcp/KelSelectedParticipantPackage.h"
#include "Kel/Cmcp/PlugIn/KelCmcpMembership.h"
#include "Kel/Cmcp/PlugIn/KelCmcpSubscription.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestUriText.h"
#include "Kel/Testing/KelTestXmllint.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"

namespace {

// Shared by the fixture, the endpoints and the XML helpers, so that whatever a test constructs
// here comes from the same malloc-backed allocator.
KelAllocator *A() { return KelMallocAllocatorGet(); }

// Loopback answers come within milliseconds; ten seconds means lost.
bool Until(const std::function<bool()> &done) {
    // The deadline comes from the standard steady clock because the Kel clock is frozen during
    // these tests and would never reach a limit.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that already holds returns true without
    // waiting. It runs again and again on the test thread, so it must be repeatable and take
    // whatever lock its data needs.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The endpoint's membership handler: records every event and applies the
// roster and selection events to its own view of the conference.
struct Member {
    // Has to stay the first member: the callbacks receive only this handler, and Of turns it back
    // into a Member by a plain cast with no offset.
    KelMembershipHandler base;
    // Guards events, roster and selection, which the callbacks write while the test thread polls
    // them. It is not recursive, so Add, Has and the getters must not be called with it held.
    std::mutex mutex;
    std::vector<std::string> events;
    // Being an ordered map, it hands out its URIs sorted, and RosterMatches relies on that when it
    // compares them with a sorted list.
    std::map<std::string, std::vector<KelUint>> roster;  // URI -> source ids
    std::vector<std::string> selection;

    static Member *Of(KelMembershipHandler *h) { return reinterpret_cast<Member *>(h); }
    void Add(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    // Matches the whole event text. "roster a" is not found when the event was "roster a b", so a
    // test that waits for a roster also states exactly who is in it.
    bool Has(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    // Searches everything recorded so far, so an event that arrived before the call counts too. It
    // can't tell a repeated event from its first occurrence; where that matters the tests count
    // events or start with a fresh Member. On timeout it adds a failure listing what did arrive
    // and returns false, leaving the caller to stop.
    bool WaitFor(const std::string &e) {
        if (!Until([&] { return Has(e); })) {
            ADD_FAILURE() << "no \"" << e << "\" among: " << ::testing::PrintToString(Events());
            return false;
        }
        return true;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::vector<std::string> RosterUris() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> uris;
        for (const auto &[uri, sources] : roster) {
            uris.push_back(uri);
        }
        return uris;
    }
    std::vector<std::string> Selection() {
        std::lock_guard<std::mutex> lock(mutex);
        return selection;
    }
    // The caller must hold the mutex. The person's source ids replace the earlier ones as a whole,
    // so one function serves joined and updated persons alike.
    void Put(const KelPerson *p) {
        std::vector<KelUint> ids;
        const KelVector_KelSource *sources = KelPersonGetSources(p);
        for (const KelSource *s = sources->begin; s != sources->end; ++s) {
            ids.push_back(s->id);
        }
        roster[keltest::UriText(KelPersonGetUri(p))] = ids;
    }

    static void JoinCompleted(KelMembershipHandler *h, KelMembership *, KelUint result) {
        Of(h)->Add("join " + std::to_string(result));
    }
    static void LeaveCompleted(KelMembershipHandler *h, KelMembership *, KelBool ok) {
        Of(h)->Add(std::string("left ") + (ok ? "1" : "0"));
    }
    static void Terminated(KelMembershipHandler *h, KelMembership *, KelUint reason) {
        Of(h)->Add("terminated " + std::to_string(reason));
    }
    // A full roster replaces the view: the map is cleared first, so persons missing from the new
    // list disappear. The event text lists URIs in the order received, for example "roster a b",
    // while the map keeps them sorted.
    static void SetRoster(KelMembershipHandler *h, KelMembership *, const KelVector_KelPerson *joined) {
        Member *m = Of(h);
        std::string e = "roster";
        {
            std::lock_guard<std::mutex> lock(m->mutex);
            m->roster.clear();
            for (const KelPerson *p = joined->begin; p != joined->end; ++p) {
                m->Put(p);
                e += " " + keltest::UriText(KelPersonGetUri(p));
            }
        }
        // Recorded after the inner block has released the mutex, because Add takes it again and
        // would deadlock. It also means that a test which has seen the event finds the roster
        // already applied.
        m->Add(e);
    }
    // Applies a partial change in the order joined, updated, left, and writes it as one event: one
    // join with one departure reads "change +a -b". A URI in both the joined and the left list
    // ends up removed. Erasing a URI that isn't in the map does nothing.
    static void ModifyRoster(KelMembershipHandler *h, KelMembership *, const KelVector_KelPerson *joined,
                             const KelVector_KelPerson *updated, const KelVector_KelUri *left) {
        Member *m = Of(h);
        std::string e = "change";
        {
            std::lock_guard<std::mutex> lock(m->mutex);
            for (const KelPerson *p = joined->begin; p != joined->end; ++p) {
                m->Put(p);
                e += " +" + keltest::UriText(KelPersonGetUri(p));
            }
            for (const KelPerson *p = updated->begin; p != updated->end; ++p) {
                m->Put(p);
                e += " ~" + keltest::UriText(KelPersonGetUri(p));
            }
            for (const KelUri *u = left->begin; u != left->end; ++u) {
                m->roster.erase(keltest::UriText(u));
                e += " -" + keltest::UriText(u);
            }
        }
        m->Add(e);
    }
    // The list replaces the former selection instead of adding to it. A count of zero empties the
    // selection and records a bare "selected", which is how a hidden source shows up in the tests.
    static void Selected(KelMembershipHandler *h, KelMembership *, const KelUri *uris, KelSizeT count) {
        Member *m = Of(h);
        std::string e = "selected";
        {
            std::lock_guard<std::mutex> lock(m->mutex);
            m->selection.clear();
            for (KelSizeT i = 0; i < count; ++i) {
                m->selection.push_back(keltest::UriText(&uris[i]));
                e += " " + keltest::UriText(&uris[i]);
            }
        }
        m->Add(e);
    }
    static void Data(KelMembershipHandler *h, KelMembership *, const char *source, const char *destination,
                     const char *protocol, const char *content) {
        // A missing source or destination is written as "-", so the number of words stays the
        // same: data from "focus" with no destination reads "data focus - chat welcome". Protocol
        // and content are appended unchecked and must not be null.
        Of(h)->Add(std::string("data ") + (source != nullptr ? source : "-") + " " +
                   (destination != nullptr ? destination : "-") + " " + protocol + " " + content);
    }
    // Compact text for one mesh: id, then "@gateway" if there is one, "+id(name,URI count)" for
    // each added member and "-id" for each removed one. A mesh "mesh-1" with gateway "scip:gw@h"
    // and member f1 with one URI gives "mesh-1@scip:gw@h+f1(f1,1)". Null lists are skipped, and a
    // member without a URI list counts 0.
    static std::string MeshText(const KelMesh *mesh) {
        std::string e = KelMeshGetMeshIdCStr(mesh);
        if (KelMeshGetGatewayCStr(mesh) != nullptr) {
            e += std::string("@") + KelMeshGetGatewayCStr(mesh);
        }
        if (const KelVector_KelMeshMember *added = KelMeshGetAdded(mesh)) {
            for (const KelMeshMember *f = added->begin; f != added->end; ++f) {
                e += std::string("+") + KelMeshMemberGetIdCStr(f) + "(" + KelMeshMemberGetNameCStr(f) + "," +
                     std::to_string(KelMeshMemberGetUris(f) != nullptr ? KelVectorSize(KelMeshMemberGetUris(f)) : 0) +
                     ")";
            }
        }
        if (const KelVector_KelString *removed = KelMeshGetRemoved(mesh)) {
            for (const KelString *id = removed->begin; id != removed->end; ++id) {
                e += std::string("-") + KelStringGetCStr(id);
            }
        }
        return e;
    }
    static void SetMeshes(KelMembershipHandler *h, KelMembership *, const KelVector_KelMesh *meshes) {
        std::string e = "meshes";
        for (const KelMesh *m = meshes->begin; m != meshes->end; ++m) {
            e += " " + MeshText(m);
        }
        Of(h)->Add(e);
    }
    // Keeps the three lists apart by a word before each entry, always in the order add, update,
    // remove. An updated mesh shows only what the change itself carries, not the resulting
    // membership of the mesh.
    static void ModifyMeshes(KelMembershipHandler *h, KelMembership *, const KelVector_KelMesh *added,
                             const KelVector_KelMesh *updated, const KelVector_KelString *removed) {
        std::string e = "mesh change";
        for (const KelMesh *m = added->begin; m != added->end; ++m) {
            e += " add " + MeshText(m);
        }
        for (const KelMesh *m = updated->begin; m != updated->end; ++m) {
            e += " update " + MeshText(m);
        }
        for (const KelString *id = removed->begin; id != removed->end; ++id) {
            e += std::string(" remove ") + KelStringGetCStr(id);
        }
        Of(h)->Add(e);
    }
    // The entries are matched to the table's slots by position alone. JoinCompleted and Terminated
    // have the same signature, so swapping those two would still compile and would only show as
    // wrong event texts. One table serves every Member, since the state is found through the
    // handler pointer.
    static constexpr KelMembershipHandlerPlugIn kPlugIn = {JoinCompleted, LeaveCompleted, Terminated,
                                                           SetRoster,     ModifyRoster,   Selected,
                                                           SetMeshes,     ModifyMeshes,   Data};
    Member() { base.plugIn = &kPlugIn; }
};

// One endpoint: a SCIP stack of its own, a session to the focus and the
// memberships made over it.
struct Endpoint {
    KelScipSignalingStack stack{};
    bool built = false;
    KelSession *session = nullptr;
    KelMembership *membership = nullptr;
    // Held by pointer because it is replaced for each new membership and contains a mutex, which
    // can't be moved or assigned.
    std::unique_ptr<Member> member = std::make_unique<Member>();
    std::string uri;  // as the focus sees it
    KelUint sourceId = 0;

    KelSignalingStack *Table() { return KelScipSignalingStackGetSignalingStack(&stack); }
    // The membership was created with this Member's handler, so it is terminated and released
    // before the Member is replaced. The Member is replaced even when there was no membership,
    // which gives each join an empty event list. Pointers taken earlier from member.get() dangle
    // after this call, so tests fetch them again after a Join.
    void DropMembership() {
        if (membership != nullptr) {
            KelMembershipTerminate(membership);
            KelMembershipRemoveReference(membership);
            membership = nullptr;
        }
        member = std::make_unique<Member>();
    }
};


size_t DialogCount(KelCmcpSignalingStack *s) {
    // The table belongs to the stack and may change while the test looks at it, so its size is
    // read under the stack's own mutex.
    KelMutexLocker lock(&s->mutex);
    return KelUnorderedSize(&s->dialogs);
}

// Holds one loop and one TCP transport shared by the focus stack and all endpoint stacks. A test
// adds its conferences, calls Call once to set up the sessions, then Join for memberships over
// them. The built flags record how far construction got, because TearDown also runs when SetUp
// stops early.
class KelCmcpConferenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelScipPlugInInitialize());
        // The captured log is test data, not just diagnostics. The schema test reads the SENT
        // lines of KelCmcpSignaling as the documents themselves, and the test with handwritten
        // packets looks up the "---> Response" lines, so narrowing this filter breaks both.
        log = std::make_unique<keltest::LogCapture>("info@KelCmcpSignaling,=sent@KelCmcpSignaling,info@KelCmcpServerMember,error@KelProtocolStack");
        // Set before the loop and the stacks exist, so that they start out on the frozen clock.
        // TearDown gives the real clock back only once they have been destructed.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "CMCP test loop", KelThreadGetPriorityMax(), A()), nullptr);
        loopBuilt = true;
        ASSERT_NE(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), A()), nullptr);
        tcpBuilt = true;
        // Registration is with the default manager, not with an object of this fixture, so it
        // would outlast the test. TearDown has to unregister the transport before destructing it.
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp));
        Build(&focus, "focus");
        focusBuilt = true;
        KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus);
        conference->AttachTo(fs);
        KelTransportAddress address;
        // Build listens on port 0, which lets the system choose a free port. The real one is known
        // only now that the focus has started, and Call needs it to address the focus.
        ASSERT_TRUE(KelScipSignalingStackGetListenerAddress(&focus, 0, &address));
        focusPort = KelTransportAddressGetAddress(&address)->port;
        KelTransportAddressDestruct(&address);
    }
    void TearDown() override {
        // The captured protocol log is printed only for a failed test, and before the teardown
        // steps can add lines of their own.
        if (HasFailure()) {
            for (const auto &line : log->Lines()) {
                std::printf("%s %s %s\n", line.levelName.c_str(), line.category.c_str(), line.message.c_str());
            }
        }
        // Teardown goes from the top layer down: memberships first, since they run over the
        // sessions, then the conference, then the sessions. The loop still runs during these
        // steps, so work they hand to it can be carried out.
        for (auto &held : endpoints) {
            Endpoint &e = *held;
            e.DropMembership();
        }
        if (conference) {
            conference->Stop();
        }
        for (auto &held : endpoints) {
            Endpoint &e = *held;
            if (e.session != nullptr) {
                KelSessionStop(e.session);
                KelSessionRemoveReference(e.session);
            }
        }
        // Stopped before any stack is destructed, so that no socket or timer callback can run into
        // a stack that is half gone. The loop object itself must live on, because the stacks use
        // its timer manager and the transport its socket engine.
        if (loopBuilt) {
            KelSocketTimerLoopStop(&loop);
        }
        for (auto &held : endpoints) {
            Endpoint &e = *held;
            if (e.built) {
                KelScipSignalingStackDestruct(&e.stack);
            }
        }
        if (focusBuilt) {
            KelScipSignalingStackDestruct(&focus);
        }
        // Released only after the focus stack, which was given this object's handlers by AttachTo
        // and could otherwise be left pointing at freed memory while it shuts down.
        conference.reset();
        if (tcpBuilt) {
            KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp));
            KelTcpTransportDestruct(&tcp);
        }
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
        }
        KelTimeSetTestClock_(false, 0);
        log.reset();
        KelScipPlugInUninitialize();
    }

    // Makes a started stack with one loopback listener for the given user. The listener is added
    // before the start. The URI carries port 0 just like the socket address, so it never names the
    // port actually chosen; Call builds the endpoint's expected URI in the same way.
    void Build(KelScipSignalingStack *s, const char *user) {
        ASSERT_NE(KelScipSignalingStackConstruct(s, KelSocketTimerLoopGetTimerManager(&loop), A()), nullptr);
        KelUri uri;
        ASSERT_NE(KelUriConstructScip(&uri, user, "127.0.0.1", 0, "TCP", A()), nullptr);
        KelSocketAddress sa;
        KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
        KelTransportAddress address;
        KelTransportAddressConstructFromSocketAddress(&address, KelTcpTransportGetTransport(&tcp), &sa);
        ASSERT_TRUE(KelScipSignalingStackAddListener(s, &uri, &address));
        KelTransportAddressDestruct(&address);
        KelUriDestruct(&uri);
        ASSERT_TRUE(KelScipSignalingStackStart(s));
    }

    // Endpoints with a call to the focus each; endpoint i offers one audio
    // source with id 1000 + i.
    void Call(size_t count) {
        // Endpoints are appended but addressed by i from 0, and the session count is compared with
        // i + 1, so this works once per test, on an empty endpoint list. Calls are set up one
        // after the other, each answered before the next starts.
        for (size_t i = 0; i < count; ++i) {
            endpoints.push_back(std::make_unique<Endpoint>());
            Endpoint &e = E(i);
            Build(&e.stack, ("ep" + std::to_string(i)).c_str());
            e.built = true;
            KelUri uri;
            KelUriConstructScip(&uri, "focus", "127.0.0.1", focusPort, "TCP", A());
            e.session = e.Table()->plugIn->createSession(e.Table(), &uri, nullptr, &caller.base);
            KelUriDestruct(&uri);
            ASSERT_NE(e.session, nullptr);
            KelSessionCapabilities caps;
            // The endpoint starts from the capabilities the conference itself answers with, so
            // both ends offer matching ones, and then clears the focus flag because only one side
            // is the focus.
            keltest::TestConference::AnswerCapabilities(&caps);
            caps.focus = false;
            // Endpoint 0 offers source 1000 and endpoint 1 offers 1001. The tests use these
            // numbers directly, for example when endpoint 0 hides source 1001.
            e.sourceId = 1000 + static_cast<KelUint>(i);
            KelSource source;
            KelSourceConstruct(&source, KEL_SOURCETYPE_AUDIO, e.sourceId, A());
            KelVector_KelSource sources;
            KelVectorConstructDefault(&sources, A());
            KelVectorPushBack(&sources, &source);
            KelSessionCapabilitiesSetSources(&caps, &sources);
            KelVectorDestruct(&sources);
            KelSourceDestruct(&source);
            KelSessionSetLocalCapabilities(e.session, &caps);
            KelSessionCapabilitiesDestruct(&caps);
            // All endpoints share one session handler, so its counter covers every call. It is
            // read before the call goes out, and the wait below is for exactly one more; read
            // later, it might already include this call.
            const int before = caller.accepted.load();
            ASSERT_TRUE(KelSessionInitiate(e.session, nullptr));
            // The focus can answer only a session that has reached it, so its arrival is awaited
            // before AnswerSessions runs.
            ASSERT_TRUE(Until([&] { return conference->SessionCount() == i + 1; }));
            conference->AnswerSessions();
            ASSERT_TRUE(Until([&] { return caller.accepted.load() == before + 1; }));
            // The focus knows the endpoint by its listener URI.
            KelUri self;
            // The arguments must match those Build used for the listener: user, host, port 0 and
            // TCP. The resulting text is compared with roster keys and used to find the member on
            // the focus side, so a real port number here would match nothing.
            KelUriConstructScip(&self, ("ep" + std::to_string(i)).c_str(), "127.0.0.1", 0, "TCP", A());
            e.uri = keltest::UriText(&self);
            KelUriDestruct(&self);
        }
    }

    // A membership of endpoint i in the conference, joined; the join result.
    std::string Join(size_t i, const char *conferenceId = "conf1", bool wait = true, const char *meshId = nullptr) {
        Endpoint &e = E(i);
        // Ends the previous membership and brings a fresh Member, so the search for a "join" event
        // below can't pick up the result of an earlier attempt.
        e.DropMembership();
        e.membership = e.Table()->plugIn->createMembership(e.Table(), conferenceId, e.session, &e.member->base, meshId);
        EXPECT_NE(e.membership, nullptr);
        // Results a caller can get: "not sent" when the stack refuses the join, an empty string
        // when told not to wait, the "join N" event otherwise, and "none" if no answer came in
        // time.
        if (e.membership == nullptr || !KelMembershipJoin(e.membership)) {
            return "not sent";
        }
        if (!wait) {
            return "";
        }
        // Waits for any join result, not just success, because refusals are expected outcomes too
        // and the caller compares the number. The checks in this function don't stop the test,
        // since it returns a value.
        EXPECT_TRUE(Until([&] {
            for (const std::string &ev : e.member->Events()) {
                if (ev.rfind("join ", 0) == 0) {
                    return true;
                }
            }
            return false;
        }));
        for (const std::string &ev : e.member->Events()) {
            if (ev.rfind("join ", 0) == 0) {
                return ev;
            }
        }
        return "none";
    }

    // Endpoint i's applied roster, selection, equal to what the focus holds.
    bool RosterMatches(size_t i) {
        // Only the URIs are compared. The two lists are read one after the other, so while a
        // change is on its way they may differ for a moment; callers therefore poll this through
        // Until. Sorting makes the focus's own order irrelevant.
        std::vector<std::string> expected = conference->Roster();
        std::sort(expected.begin(), expected.end());
        return E(i).member->RosterUris() == expected;
    }

    std::unique_ptr<keltest::LogCapture> log;
    KelSocketTimerLoop loop{};
    bool loopBuilt = false;
    KelTcpTransport tcp{};
    bool tcpBuilt = false;
    KelScipSignalingStack focus{};
    bool focusBuilt = false;
    KelUint16 focusPort = 0;
    // Held by pointer so that a test can swap in a second conference object while the calls go on.
    std::unique_ptr<keltest::TestConference> conference = std::make_unique<keltest::TestConference>();
    // Each endpoint is allocated on its own because its stack is a direct member that the loop and
    // the sessions refer to. Growing the vector must not move it.
    std::vector<std::unique_ptr<Endpoint>> endpoints;
    Endpoint &E(size_t i) { return *endpoints[i]; }
    keltest::CallingSessionHandler caller;
};

// Most steps wait for the visible effect of one command before sending the next. Sent back to
// back, a hide and a show could cancel out before the test ever saw the empty selection in
// between.
TEST_F(KelCmcpConferenceTest, MembersSeeRosterSelectionDataAndLeave) {
    conference->AddConference("conf1");
    Call(2);
    ASSERT_EQ(Join(0), "join 0");
    Member *m0 = E(0).member.get();
    ASSERT_TRUE(m0->WaitFor("roster " + E(0).uri));
    ASSERT_EQ(Join(1), "join 0");
    Member *m1 = E(1).member.get();
    // The first member hears the second join; the second gets the whole
    // roster on subscribing, with the sources each session offered.
    ASSERT_TRUE(m0->WaitFor("change +" + E(1).uri));
    // Polls the applied view instead of an event text, since the text depends on the order in
    // which the focus lists the two members.
    ASSERT_TRUE(Until([&] { return m1->RosterUris().size() == 2; }));
    EXPECT_TRUE(Until([&] { return RosterMatches(0) && RosterMatches(1); }));
    {
        std::lock_guard<std::mutex> lock(m1->mutex);
        EXPECT_EQ(m1->roster[E(0).uri], std::vector<KelUint>{1000});
        EXPECT_EQ(m1->roster[E(1).uri], std::vector<KelUint>{1001});
    }
    // Each member is shown the other one and not itself, so with two members both selections hold
    // exactly one URI.
    ASSERT_TRUE(Until([&] { return m0->Selection() == std::vector<std::string>{E(1).uri}; }));
    ASSERT_TRUE(Until([&] { return m1->Selection() == std::vector<std::string>{E(0).uri}; }));
    // Hide the other's source, show it again, then switch its generation
    // off through dynamic video.
    KelMembership *ms0 = E(0).membership;
    ASSERT_TRUE(KelMembershipHideRemoteSource(ms0, 1001));
    ASSERT_TRUE(Until([&] { return m0->Selection().empty(); }));
    ASSERT_TRUE(KelMembershipShowRemoteSourceAuto(ms0, 1001));
    ASSERT_TRUE(Until([&] { return m0->Selection().size() == 1; }));
    const KelUint ids[] = {0};
    const KelBool on[] = {false};
    // Generation 0 is listed as off, with no parameters and a count of 1; the final false leaves
    // unlisted generations alone. The focus hears "video 0-", and "video 0+" once it is switched
    // on again.
    ASSERT_TRUE(KelMembershipSetDynamicVideo(ms0, ids, on, true, nullptr, 1, false));
    ASSERT_TRUE(Until([&] { return m0->Selection().empty(); }));
    const KelBool onAgain[] = {true};
    ASSERT_TRUE(KelMembershipSetDynamicVideo(ms0, ids, onAgain, true, nullptr, 1, false));
    ASSERT_TRUE(Until([&] { return m0->Selection().size() == 1; }));
    ASSERT_TRUE(KelMembershipSetDynamicAudio(ms0, 3));
    // The number passed is not always the number heard: 7 arrives as "self view 0", and the 5
    // below as "dynamic view 1", while the 2 used in the schema test comes through as "self view
    // 2".
    ASSERT_TRUE(KelMembershipSetSelfViewPolicy(ms0, 7));
    ASSERT_TRUE(KelMembershipSetDynamicViewPolicy(ms0, 5));
    // Generic data both ways.
    ASSERT_TRUE(KelMembershipSendGenericData(ms0, "me", nullptr, "chat", "hello"));
    // The data was sent last, so once it is heard the earlier commands are expected in the list
    // too. That is why the loop below checks a single copy without waiting, and it depends on the
    // focus taking commands in the order sent.
    ASSERT_TRUE(Until([&] {
        std::vector<std::string> heard = conference->Heard();
        return std::find(heard.begin(), heard.end(), "data me chat hello") != heard.end();
    }));
    std::vector<std::string> heard = conference->Heard();
    for (const char *expected : {"hide 1001", "auto 1001", "video 0-", "video 0+", "audio 3", "self view 0",
                                 "dynamic view 1"}) {
        EXPECT_NE(std::find(heard.begin(), heard.end(), expected), heard.end()) << expected;
    }
    ASSERT_TRUE(conference->SendData(E(1).uri, "chat", "welcome"));
    ASSERT_TRUE(m1->WaitFor("data focus - chat welcome"));
    // The second member leaves; the first sees it go.
    ASSERT_TRUE(KelMembershipLeave(E(1).membership));
    ASSERT_TRUE(m1->WaitFor("left 1"));
    ASSERT_TRUE(m0->WaitFor("change -" + E(1).uri));
    EXPECT_TRUE(Until([&] { return RosterMatches(0); }));
    ASSERT_TRUE(Until([&] { return m0->Selection().empty(); }));
    // Nothing may follow the answer to the leave: a late roster or selection event would be last
    // instead of this one.
    EXPECT_EQ(m1->Events().back(), "left 1");
    // Both sides' dialogs are gone once the leave is answered.
    ASSERT_TRUE(Until([&] { return DialogCount(&E(1).stack.cmcpStack) == 0; }));
}

TEST_F(KelCmcpConferenceTest, AdmissionOutcomesReachJoinCompleted) {
    using Admission = keltest::TestConference::Admission;
    conference->AddConference("open", Admission::Accept);
    conference->AddConference("closed", Admission::Refuse);
    conference->AddConference("rejectInside", Admission::RejectInside);
    conference->AddConference("rejectLater", Admission::RejectLater);
    conference->AddConference("later", Admission::AcceptLater);
    Call(1);
    const struct {
        const char *conference;
        const char *result;
    } cases[] = {
        {"closed", "join 3"},        // the focus's handler refuses: 403
        {"nowhere", "join 3"},       // no such conference: refused as well
        {"rejectInside", "join 6"},  // rejected inside the join: 405
        {"open", "join 0"},
    };
    // Every case runs over the same session, so this also shows that a refused join leaves the
    // call usable for the next one. The accepted case comes last.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.conference);
        EXPECT_EQ(Join(0, c.conference), c.result);
        E(0).DropMembership();
    }
    // Decided later: a conference reject, then an accept.
    ASSERT_EQ(Join(0, "rejectLater", false), "");
    // RejectPending can only act on a join that has reached the conference, so the test first
    // waits until the focus reports it under this URI and conference name.
    ASSERT_TRUE(Until([&] {
        std::vector<std::string> heard = conference->Heard();
        return std::count(heard.begin(), heard.end(), "join " + E(0).uri + " rejectLater") == 1;
    }));
    conference->RejectPending();
    ASSERT_TRUE(E(0).member->WaitFor("join 3"));
    ASSERT_EQ(Join(0, "later", false), "");
    ASSERT_TRUE(Until([&] {
        std::vector<std::string> heard = conference->Heard();
        return std::count(heard.begin(), heard.end(), "join " + E(0).uri + " later") == 1;
    }));
    // An undecided join must show nothing at the endpoint, neither a result nor a roster. "join 0"
    // comes only after the conference accepts.
    EXPECT_TRUE(E(0).member->Events().empty());
    conference->AcceptPending();
    ASSERT_TRUE(E(0).member->WaitFor("join 0"));
    ASSERT_TRUE(E(0).member->WaitFor("roster " + E(0).uri));
    // A second Join on the same membership sends nothing.
    EXPECT_FALSE(KelMembershipJoin(E(0).membership));
    // With no membership handler the focus answers 501.
    KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus);
    // Takes the handler away from a running focus while the session stays up. The same "open"
    // conference that accepted a join above can then no longer be reached.
    fs->plugIn->setMembershipHandler(fs, nullptr);
    EXPECT_EQ(Join(0, "open"), "join 7");
}

TEST_F(KelCmcpConferenceTest, BootedMemberIsTerminatedAndConferenceRestarts) {
    conference->AddConference("conf1");
    Call(2);
    ASSERT_EQ(Join(0), "join 0");
    ASSERT_EQ(Join(1), "join 0");
    Member *m0 = E(0).member.get();
    ASSERT_TRUE(m0->WaitFor("change +" + E(1).uri));
    ASSERT_TRUE(conference->Boot(E(1).uri));
    ASSERT_TRUE(E(1).member->WaitFor("terminated 2"));
    ASSERT_TRUE(m0->WaitFor("change -" + E(1).uri));
    // A booted member leaves nothing to leave.
    EXPECT_FALSE(KelMembershipLeave(E(1).membership));
    // The conference restarts under the calls: everyone is booted, and the
    // members join the new one.
    keltest::TestConference *old = conference.get();
    std::unique_ptr<keltest::TestConference> next = std::make_unique<keltest::TestConference>();
    next->AddConference("conf1");
    KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus);
    // The new conference becomes the handler before the last member of the old one is booted, so
    // any join after the boot is decided by the new one. Endpoint 1 was booted earlier, so only
    // endpoint 0 is left to remove.
    fs->plugIn->setMembershipHandler(fs, next->MembershipHandler());
    ASSERT_TRUE(old->Boot(E(0).uri));
    ASSERT_TRUE(m0->WaitFor("terminated 2"));
    // RosterMatches reads the conference member, so the new object has to be there while the new
    // rosters are compared. The old one stays alive in next, since it still holds the sessions.
    std::swap(conference, next);
    // The old one keeps the sessions it took; the new one takes over the
    // handler for the joins that follow.
    ASSERT_EQ(Join(0), "join 0");
    ASSERT_EQ(Join(1), "join 0");
    EXPECT_TRUE(Until([&] { return RosterMatches(0) && RosterMatches(1); }));
    EXPECT_EQ(conference->Roster().size(), 2u);
    // The handler is cleared before the new conference stops. After the swap back, next owns the
    // new conference and frees it at the end of the test, and a focus still holding its handler
    // would then use freed memory.
    fs->plugIn->setMembershipHandler(fs, nullptr);
    conference->Stop();
    std::swap(conference, next);  // the old one ends the sessions in TearDown
}

TEST_F(KelCmcpConferenceTest, JoinsAndLeavesInEveryOrderKeepRostersEqual) {
    conference->AddConference("conf1");
    Call(3);
    std::vector<size_t> joinOrder = {0, 1, 2};
    int runs = 0;
    // next_permutation visits every order only when it starts from the sorted one, and the
    // do-while makes sure that this first order is run too. Three members give 6 join orders times
    // 6 leave orders, so 36 rounds.
    do {
        std::vector<size_t> leaveOrder = {0, 1, 2};
        do {
            SCOPED_TRACE(::testing::PrintToString(joinOrder) + " " + ::testing::PrintToString(leaveOrder));
            std::vector<size_t> present;
            for (size_t i : joinOrder) {
                ASSERT_EQ(Join(i), "join 0");
                present.push_back(i);
                // After each step everyone present is checked, not only the member that moved,
                // because a lost or misapplied change would show up at the others. A round ends
                // with nobody joined, so the next one starts from an empty roster over the same
                // three sessions.
                for (size_t p : present) {
                    ASSERT_TRUE(Until([&] { return RosterMatches(p); })) << p;
                }
            }
            for (size_t i : leaveOrder) {
                ASSERT_TRUE(KelMembershipLeave(E(i).membership));
                ASSERT_TRUE(E(i).member->WaitFor("left 1"));
                // Taken off the list only after the leave was answered. The one who left gets no
                // further changes, so its old view is not compared any more.
                present.erase(std::find(present.begin(), present.end(), i));
                for (size_t p : present) {
                    ASSERT_TRUE(Until([&] { return RosterMatches(p); })) << p;
                }
            }
            ++runs;
        } while (std::next_permutation(leaveOrder.begin(), leaveOrder.end()));
    } while (std::next_permutation(joinOrder.begin(), joinOrder.end()));
    EXPECT_EQ(runs, 36);
}

// The schema a package name's documents follow, and its namespace-qualified
// long-name form of a compact document; empty when it does not parse.
std::string PackageLongForm(const std::string &package, const std::string &body, std::string *xsd) {
    // A package name other than these two leaves xsd as it was and returns an empty string, the
    // same result as a body that does not parse. The caller checks for an empty result before
    // validating, so a notify with an unexpected package fails the test.
    KelString text;
    KelStringConstructDefault(&text, A());
    bool ok = false;
    if (package == "participant") {
        *xsd = "../../../Cmcp/Schema/KelParticipantPackage.xsd";
        if (KelPartPkgParticipantPackage *p = KelPartPkgParticipantPackageCreateFromXml(body.c_str(), A())) {
            ok = KelPartPkgParticipantPackageEncodeRoot(p, true, false, &text);
            KelPartPkgParticipantPackageDestroy(p);
        }
    } else if (package == "selectedparticipant") {
        *xsd = "../../../Cmcp/Schema/KelSelectedParticipantPackage.xsd";
        if (auto *p = KelSelPartPkgSelectedParticipantPackageCreateFromXml(body.c_str(), A())) {
            ok = KelSelPartPkgSelectedParticipantPackageEncodeRoot(p, true, false, &text);
            KelSelPartPkgSelectedParticipantPackageDestroy(p);
        }
    }
    std::string out = ok ? KelStringGetCStr(&text) : "";
    KelStringDestruct(&text);
    return out;
}

// Drives both sides through a range of commands, then takes the documents back out of the log.
// Each is parsed, written again in its long form and checked against the schema, because the
// compact form on the wire does not use the schema's names.
TEST_F(KelCmcpConferenceTest, EveryDocumentSentValidatesAgainstTheSchemas) {
    if (!KelTestXmllintAvailable()) {
        GTEST_SKIP() << "xmllint not found (apt-get install libxml2-utils)";
    }
    conference->AddConference("conf1");
    Call(2);
    ASSERT_EQ(Join(0), "join 0");
    ASSERT_EQ(Join(1), "join 0");
    ASSERT_TRUE(Until([&] { return E(0).member->RosterUris().size() == 2 && E(1).member->RosterUris().size() == 2; }));
    KelMembership *ms = E(0).membership;
    KelShowParameters params;
    KelShowParametersConstruct(&params);
    KelShowParametersSetWindowSize(&params, 1280, 720);
    KelShowParametersSetFrameRate(&params, 30);
    ASSERT_TRUE(KelMembershipShowRemoteSource(ms, 1001, &params));
    ASSERT_TRUE(KelMembershipHideRemoteSource(ms, 1001));
    const KelUint ids[] = {3, 200};
    const KelShowParameters all[] = {params, params};
    // (Without turning the unlisted generations off: the log line of 96
    // generations would be cut.)
    ASSERT_TRUE(KelMembershipSetDynamicVideo(ms, ids, nullptr, true, all, 2, false));
    ASSERT_TRUE(KelMembershipSetDynamicAudio(ms, 2));
    ASSERT_TRUE(KelMembershipSetSelfViewPolicy(ms, 2));
    // The content holds tags and an entity of its own, which must travel inside the command
    // without breaking the XML around it; the document is parsed again below.
    ASSERT_TRUE(KelMembershipSendGenericData(ms, "a", "b", "chat", "<x>1 &amp; 2</x>"));
    ASSERT_TRUE(conference->SendData(E(0).uri, "chat", "plain"));
    ASSERT_TRUE(E(0).member->WaitFor("data focus - chat plain"));
    ASSERT_TRUE(KelMembershipLeave(E(1).membership));
    ASSERT_TRUE(E(1).member->WaitFor("left 1"));
    ASSERT_TRUE(Until([&] {
        std::vector<std::string> heard = conference->Heard();
        return std::find(heard.begin(), heard.end(), "self view 2") != heard.end();
    }));
    // Every command sent is answered; the last answers may still be on the way.
    const auto sentCount = [&](const char *root) {
        size_t n = 0;
        for (const auto &line : log->Lines()) {
            n += line.levelName == "SENT" && line.message.rfind(root, 0) == 0;
        }
        return n;
    };
    EXPECT_TRUE(Until([&] { return sentCount("<replies") == sentCount("<commands"); }));
    size_t commands = 0, replies = 0, packages = 0;
    std::set<std::string> kinds;
    for (const auto &line : log->Lines()) {
        if (line.levelName != "SENT" || line.category != "KelCmcpSignaling") {
            continue;
        }
        std::string report;
        KelString text;
        KelStringConstructDefault(&text, A());
        if (line.message.rfind("<commands", 0) == 0) {
            KelCmcpCommands *doc = KelCmcpCommandsCreateFromXml(line.message.c_str(), A());
            ASSERT_NE(doc, nullptr) << line.message;
            ASSERT_TRUE(KelCmcpCommandsEncodeRoot(doc, true, false, &text));
            EXPECT_EQ(KelTestXmllintValidate(KelStringGetCStr(&text), "../../../Cmcp/Schema/KelCmcp.xsd", &report), 0)
                << report << line.message;
            const KelVector<KelCmcpCommand> *list = KelCmcpCommandsGetCommandConst(doc);
            // With one command in each request, the number of documents is also the number of
            // commands, so the totals compared at the end mean what they say.
            EXPECT_EQ(KelVectorSize(list), 1u);  // one command per request
            for (const KelCmcpCommand *c = list->begin; c != list->end; ++c) {
                kinds.insert(KelCmcpCommandName(KelCmcpCommandBodyGetSelector(KelCmcpCommandGetCommandBody(c))));
                // A notify carries a second document, the package, inside its event. The CMCP
                // schema check does not cover that, so it is taken out and validated against the
                // schema of its own package.
                if (const KelCmcpNotify *n = KelCmcpCommandGetNotify(c)) {
                    std::string xsd;
                    const std::string body = PackageLongForm(KelCmcpNotifyGetPackage(n), KelCmcpNotifyGetEvent(n), &xsd);
                    ASSERT_FALSE(body.empty()) << KelCmcpNotifyGetEvent(n);
                    EXPECT_EQ(KelTestXmllintValidate(body, xsd, &report), 0) << report << body;
                    ++packages;
                }
            }
            KelCmcpCommandsDestroy(doc);
            ++commands;
        } else if (line.message.rfind("<replies", 0) == 0) {
            KelCmcpReplies *doc = KelCmcpRepliesCreateFromXml(line.message.c_str(), A());
            ASSERT_NE(doc, nullptr) << line.message;
            ASSERT_TRUE(KelCmcpRepliesEncodeRoot(doc, true, false, &text));
            EXPECT_EQ(KelTestXmllintValidate(KelStringGetCStr(&text), "../../../Cmcp/Schema/KelCmcp.xsd", &report), 0)
                << report << line.message;
            KelCmcpRepliesDestroy(doc);
            ++replies;
        }
        KelStringDestruct(&text);
    }
    EXPECT_GT(commands, 10u);
    EXPECT_EQ(replies, commands);
    EXPECT_GT(packages, 3u);
    // Compared as an exact set: the test fails when one of these kinds is no longer sent, and also
    // when a new kind appears. Adding a command to the scenario means adding its name here.
    EXPECT_EQ(kinds, (std::set<std::string>{"conferenceJoin", "conferenceAccept", "subscribe", "notify",
                                            "conferenceShow", "conferenceShowSelected", "genericCommand",
                                            "unsubscribe", "conferenceLeave"}));
}

// A packet of the protocol stack carrying one request.
std::string Packet(const std::string &src, const std::string &dst, unsigned id, const std::string &body) {
    // Pieces are joined without escaping, so a test can put broken or foreign content into an
    // otherwise good packet. The id returns in the log: request 9003 is answered by a line
    // starting "---> Response 9003".
    return "<packet srcUri=\"" + src + "\" dstUri=\"" + dst + "\" version=\"2\"><request transactionId=\"" +
           std::to_string(id) + "\">" + body + "</request></packet>";
}
std::string Commands(const std::string &from, const std::string &inner, const char *atomic = nullptr) {
    // Writes version 5, the one these stacks accept; the case with another version spells out its
    // own document. The atomic attribute is left out entirely when none is given, which is the
    // form for a list whose commands are answered one by one.
    return std::string("<commands") + (atomic != nullptr ? std::string(" atomic=\"") + atomic + "\"" : "") +
           " version=\"5\"><from>" + from + "</from>" + inner + "</commands>";
}
std::string Command(const std::string &dialog, const std::string &body) {
    return "<command><dialogId>" + dialog + "</dialogId>" + body + "</command>";
}

TEST_F(KelCmcpConferenceTest, HostileFocusAndMemberAreAnsweredOrDropped) {
    conference->AddConference("conf1");
    Call(1);
    ASSERT_EQ(Join(0), "join 0");
    Member *m0 = E(0).member.get();
    ASSERT_TRUE(m0->WaitFor("roster " + E(0).uri));
    // The focus side of the tunnel, and the addresses the endpoint's remote
    // for the focus uses.
    KelSession *focusSession = conference->SessionAt(0);
    ASSERT_NE(focusSession, nullptr);
    // The public membership is embedded in the stack's own structure, so stepping back by its
    // offset reaches the outer object. This holds only for memberships created by this stack. The
    // test needs it for the dialog tags, which handwritten packets must quote exactly.
    auto *membership = reinterpret_cast<KelCmcpMembership *>(reinterpret_cast<char *>(E(0).membership) -
                                                              offsetof(KelCmcpMembership, membership));
    KelRemoteEntity *remote = membership->dialog.remote;
    const std::string focusUri = KelRemoteEntityGetUri(remote);
    // The first dialogs of a stack take tags 1, 2, 3; the membership's peer
    // is the focus's URI with a tag of 16 upper-case hex digits.
    EXPECT_EQ(membership->dialog.localTag, 1u);
    const size_t tagAt = focusUri.rfind(";tag=");
    ASSERT_NE(tagAt, std::string::npos);
    // The marker ";tag=" is 5 characters long, so the tag starts at tagAt + 5 and its length is
    // the total size less tagAt less 5.
    EXPECT_EQ(focusUri.size() - tagAt - 5, 16u);
    EXPECT_EQ(focusUri.find_first_not_of("0123456789ABCDEF", tagAt + 5), std::string::npos);
    // The endpoint's URI as this remote's packets name it (with its tag).
    const std::string endpointUri = KelStringGetCStr(&remote->localUri);
    auto *participants = reinterpret_cast<KelCmcpSubscription *>(
        reinterpret_cast<char *>(membership->participantSubscription) - offsetof(KelCmcpSubscription, subscription));
    // Tags are written from the sender's side. The packet pretends to come from the focus, so what
    // the endpoint calls its remote tag goes into local, and the endpoint's own tag into remote.
    const std::string partDialog = "<local>" + std::to_string(KelCmcpDialogGetRemoteTag(&participants->dialog)) +
                                   "</local><remote>" + std::to_string(participants->dialog.localTag) + "</remote>";
    const std::string memberDialog = "<local>" + std::to_string(KelCmcpDialogGetRemoteTag(&membership->dialog)) +
                                     "</local><remote>" + std::to_string(membership->dialog.localTag) + "</remote>";
    auto notify = [](const std::string &event) {
        return "<notify><resource>conf1</resource><package>participant</package><event>" + event +
               "</event><eTag>e</eTag></notify>";
    };
    // One person in a partial update with the event "join". The same text is sent to an unknown
    // dialog, from a foreign peer and finally by the right route; only the last may reach the
    // handler, as "change +scip:zed@h".
    const std::string joinEvent = "<content version=\"4\" status=\"partial\"><p><uri>scip:zed@h</uri><dt>Zed</dt>"
                                  "<c>conf</c><dur>0</dur><evt>join</evt></p></content>";
    // Each request has a transaction id of its own, so a reply line found in the log belongs to
    // its case and can't be left over from an earlier one.
    const struct {
        std::string packet;
        const char *reply;  // the endpoint's answer line, or null for none
    } cases[] = {
        // Not a packet, not CMCP, CMCP of another version: nothing answers.
        {"<packet", nullptr},
        {Packet(focusUri, endpointUri, 9001, "<hello/>"), nullptr},
        {Packet(focusUri, endpointUri, 9002, "<commands version=\"4\"><from>x</from>" +
                                                 Command("<local>1</local>", "<conferenceAccept/>") + "</commands>"),
         nullptr},
        // Unknown dialogs, one reply each; an atomic list stops at the first.
        {Packet(focusUri, endpointUri, 9003,
                Commands(focusUri, Command("<local>7</local><remote>999</remote>", notify(joinEvent)) +
                                       Command("<local>7</local><remote>998</remote>", "<conferenceAccept/>"))),
         "---> Response 9003 <notify>: Unknown dialog"},
        {Packet(focusUri, endpointUri, 9004,
                Commands(focusUri,
                         Command("<local>7</local><remote>999</remote>", "<conferenceAccept/>") +
                             Command("<local>7</local><remote>998</remote>", "<conferenceAccept/>"),
                         "2")),
         "---> Response 9004 <conferenceAccept>: Unknown dialog"},
        // A notify whose package does not parse, and one with an event
        // outside its list.
        {Packet(focusUri, endpointUri, 9005, Commands(focusUri, Command(partDialog, notify("<content status=\"none\"/>")))),
         "---> Response 9005 <notify>: Package syntax error"},
        {Packet(focusUri, endpointUri, 9006,
                Commands(focusUri, Command(partDialog, notify("<content version=\"4\" status=\"partial\"><p><uri>u</uri>"
                                                              "<dt/><c>conf</c><dur>0</dur><evt>bogus</evt></p>"
                                                              "</content>")))),
         "---> Response 9006 <notify>: Package syntax error"},
        // Out of order: a second accept while joined, a subscribe from the
        // focus, a show sent to the endpoint.
        {Packet(focusUri, endpointUri, 9007, Commands(focusUri, Command(memberDialog, "<conferenceAccept/>"))),
         "---> Response 9007 <conferenceAccept>: Invalid state"},
        {Packet(focusUri, endpointUri, 9008,
                Commands(focusUri, Command("<local>7</local>", "<subscribe><resource>r</resource><package>p</package>"
                                                               "<duration>1</duration></subscribe>"))),
         "---> Response 9008 <subscribe>: Not implemented"},
        {Packet(focusUri, endpointUri, 9009,
                Commands(focusUri, Command(memberDialog, "<conferenceShow><sourceId>1</sourceId><state>on</state>"
                                                         "</conferenceShow>"))),
         "---> Response 9009 <conferenceShow>: Protocol violation"},
        // The right tags from another peer.
        {Packet("scip:mallory@h;tag=1", endpointUri, 9010, Commands("scip:mallory@h", Command(partDialog, notify(joinEvent)))),
         "---> Response 9010 <notify>: Unknown dialog"},
        // A response to a request never sent.
        {"<packet srcUri=\"" + focusUri + "\" dstUri=\"" + endpointUri +
             "\" version=\"2\"><response transactionId=\"777\"><replies version=\"5\"><from>x</from>"
             "<reply result=\"200\"><dialogId><local>1</local></dialogId></reply></replies></response></packet>",
         nullptr},
        // A well-formed roster change still gets through afterwards.
        {Packet(focusUri, endpointUri, 9011, Commands(focusUri, Command(partDialog, notify(joinEvent)))),
         "---> Response 9011 <notify>: OK"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.packet);
        // A local variable that the delivery callback writes through a pointer. The iteration must
        // therefore wait for the callback before it ends, or the write would land in a variable
        // that is gone.
        std::atomic<int> delivered{-1};
        ASSERT_TRUE(KelSessionSendMessageEx(
            focusSession, "CMCP", c.packet.c_str(), c.packet.size(),
            [](KelSession *, KelVoidPtr d, KelBool ok) { static_cast<std::atomic<int> *>(d)->store(ok ? 1 : 0); },
            &delivered));
        // Waits for completion only; a delivery reported as failed would pass here as well. What
        // the endpoint made of the packet is judged by its reply line.
        ASSERT_TRUE(Until([&] { return delivered.load() != -1; }));
        if (c.reply != nullptr) {
            EXPECT_TRUE(Until([&] { return !log->Find(c.reply).empty(); })) << c.reply;
        }
    }
    ASSERT_TRUE(m0->WaitFor("change +scip:zed@h"));
    // The foreign peer's notify must not have been accepted in addition to being answered as
    // unknown.
    EXPECT_EQ(log->Find("---> Response 9010 <notify>: OK").size(), 0u);
    EXPECT_FALSE(log->Find("Could not parse request 9001").empty());
    EXPECT_FALSE(log->Find("Invalid CMCP version used by").empty());
    // A hostile member: subscribes the focus answers with 400, 470 and 472.
    const std::string evil = "scip:evil@h;tag=5";
    const std::string sub = "<subscribe><resource>conf1</resource><resource>conf2</resource><package>participant"
                            "</package><duration>1</duration></subscribe>";
    // The two-resource subscribe is refused as a client error. In the third case the package is
    // spelled "Participant" and the answer is still about the resource, so the capital letter
    // doesn't make the package unknown.
    const struct {
        std::string body;
        const char *reply;
    } member[] = {
        {sub, "<subscribe>: Misc. Client Error"},
        {"<subscribe><resource>conf1</resource><package>weather</package><duration>1</duration></subscribe>",
         "<subscribe>: Unknown package"},
        {"<subscribe><resource>conf9</resource><package>Participant</package><duration>1</duration></subscribe>",
         "<subscribe>: Unknown resource"},
        {"<conferenceLeave><conference>conf1</conference></conferenceLeave>", "<conferenceLeave>: Unknown dialog"},
    };
    // Incremented before use, so the four requests here get 9101 to 9104 and the four in the next
    // loop 9105 to 9108, clear of the ids used above.
    unsigned id = 9100;
    for (const auto &c : member) {
        SCOPED_TRACE(c.body);
        const std::string packet = Packet(evil, "x", ++id, Commands(evil, Command("<local>4</local>", c.body)));
        // This time the packet goes out over the endpoint's session and so reaches the focus. No
        // completion callback is passed, because the reply line in the log is awaited instead.
        ASSERT_TRUE(KelSessionSendMessageEx(E(0).session, "CMCP", packet.c_str(), packet.size(), nullptr, nullptr));
        const std::string line = "---> Response " + std::to_string(id) + " " + c.reply;
        EXPECT_TRUE(Until([&] { return !log->Find(line).empty(); })) << line;
    }
    // What the focus's subscription handler answers for other packages,
    // including a code it has no reply for.
    const struct {
        KelInt code;
        const char *reply;
    } codes[] = {
        {KEL_SUBSCRIPTION_ADD_FORBIDDEN, "<subscribe>: Permission denied"},
        {KEL_SUBSCRIPTION_ADD_FAILED, "<subscribe>: Misc. server error"},
        {KEL_SUBSCRIPTION_ADD_BAD_REQUEST, "<subscribe>: Misc. Client Error"},
        {9, "<subscribe>: Misc. server error"},
    };
    for (const auto &c : codes) {
        SCOPED_TRACE(c.code);
        // Sets what the conference answers for a package it doesn't serve itself. The request
        // stays the same in every round, so the differing replies come from this code alone; 9
        // gets the same answer as the general failure.
        conference->AnswerOtherPackages(c.code);
        const std::string packet =
            Packet(evil, "x", ++id,
                   Commands(evil, Command("<local>4</local>", "<subscribe><resource>conf1</resource><package>weather"
                                                              "</package><duration>1</duration></subscribe>")));
        ASSERT_TRUE(KelSessionSendMessageEx(E(0).session, "CMCP", packet.c_str(), packet.size(), nullptr, nullptr));
        const std::string line = "---> Response " + std::to_string(id) + " " + c.reply;
        EXPECT_TRUE(Until([&] { return !log->Find(line).empty(); })) << line;
    }
    // The membership still works.
    ASSERT_TRUE(KelMembershipLeave(E(0).membership));
    ASSERT_TRUE(m0->WaitFor("left 1"));
}

TEST_F(KelCmcpConferenceTest, LeaveBeforeTheAnswerAndCommandsOutOfState) {
    using Admission = keltest::TestConference::Admission;
    conference->AddConference("later", Admission::AcceptLater);
    conference->AddConference("open");
    Call(1);
    // Reads the internal state because no event tells the endpoint that its join was acknowledged
    // but not yet decided. In this test that stage is state 2, and a membership that has ended is
    // in state 6. The state has its own mutex, which is held for the read.
    auto stateOf = [&] {
        auto *cm = reinterpret_cast<KelCmcpMembership *>(reinterpret_cast<char *>(E(0).membership) -
                                                         offsetof(KelCmcpMembership, membership));
        KelMutexLocker lock(&cm->stateMutex);
        return cm->state;
    };
    // Leave while the join is out: true at once; the leave follows the
    // join's 200 and LeaveCompleted its answer, with no JoinCompleted. On a
    // loaded machine the join's 200 may come before the Leave (which then
    // ends the membership and says false, as below): the join is tried again.
    bool leftWhileOut = false;
    // Each try starts with Join, which drops the previous membership, so a failed attempt leaves
    // no events behind. A true result means that the leave was taken while the join was still
    // unanswered.
    for (int attempt = 0; attempt < 20 && !leftWhileOut; ++attempt) {
        ASSERT_EQ(Join(0, "later", false), "");
        leftWhileOut = KelMembershipLeave(E(0).membership);
    }
    ASSERT_TRUE(leftWhileOut);
    Member *m = E(0).member.get();
    ASSERT_TRUE(m->WaitFor("left 1"));
    EXPECT_EQ(m->Events(), std::vector<std::string>{"left 1"});
    EXPECT_TRUE(Until([&] {
        std::vector<std::string> heard = conference->Heard();
        return std::find(heard.begin(), heard.end(), "terminated 3") != heard.end();
    }));
    // Acknowledged but not admitted: generic data is refused, and a Leave
    // sends the leave, ends the membership and reports false.
    ASSERT_EQ(Join(0, "later", false), "");
    // Fetched again because Join has replaced the Member, and the pointer used above no longer
    // refers to a living object.
    m = E(0).member.get();
    ASSERT_TRUE(Until([&] { return stateOf() == 2u; }));
    EXPECT_FALSE(KelMembershipSendGenericData(E(0).membership, nullptr, nullptr, "chat", "early"));
    EXPECT_FALSE(KelMembershipLeave(E(0).membership));
    EXPECT_EQ(stateOf(), 6u);
    EXPECT_FALSE(KelMembershipJoin(E(0).membership));
    // An accept the endpoint no longer knows (it let the membership go)
    // is answered 404, which ends the focus's member with reason 3.
    ASSERT_EQ(Join(0, "later", false), "");
    ASSERT_TRUE(Until([&] { return stateOf() == 2u; }));
    // "terminated 3" has already been heard in this test, so merely finding it would prove
    // nothing. The count is taken before the membership is dropped and must grow by one.
    const auto terminatedCount = [&] {
        std::vector<std::string> heard = conference->Heard();
        return std::count(heard.begin(), heard.end(), "terminated 3");
    };
    const auto before = terminatedCount();
    // The focus isn't told, so it still has a join to decide, and its accept then goes to a dialog
    // the endpoint has dropped. Afterwards the focus's roster must be empty and the endpoint must
    // have seen no event.
    KelMembershipTerminate(E(0).membership);
    conference->AcceptPending();
    EXPECT_TRUE(Until([&] { return terminatedCount() == before + 1; }));
    EXPECT_TRUE(E(0).member->Events().empty());
    EXPECT_TRUE(Until([&] { return conference->Roster().empty(); }));
    // Dynamic video with every unlisted generation turned off: 96 of them.
    ASSERT_EQ(Join(0, "open"), "join 0");
    const KelUint ids[] = {3, 200};
    ASSERT_TRUE(KelMembershipSetDynamicVideo(E(0).membership, ids, nullptr, true, nullptr, 2, true));
    // Builds "video 0- 1- 2- 3+ 4-" and so on up to "95-". Id 200 was passed too but lies outside
    // the 96 generations, so it must not appear. With the last argument false, only "video 3+" is
    // heard for the same ids.
    std::string expected = "video";
    for (int id = 0; id < 96; ++id) {
        expected += " " + std::to_string(id) + (id == 3 ? "+" : "-");
    }
    EXPECT_TRUE(Until([&] {
        std::vector<std::string> heard = conference->Heard();
        return std::find(heard.begin(), heard.end(), expected) != heard.end();
    }));
    ASSERT_TRUE(KelMembershipSetDynamicVideo(E(0).membership, ids, nullptr, true, nullptr, 2, false));
    EXPECT_TRUE(Until([&] {
        std::vector<std::string> heard = conference->Heard();
        return std::find(heard.begin(), heard.end(), "video 3+") != heard.end();
    }));
    // Terminate ends the membership without a word to the focus.
    KelMembershipTerminate(E(0).membership);
    EXPECT_FALSE(KelMembershipLeave(E(0).membership));
    // The focus still lists the member, which shows that Terminate sent nothing; a leave would
    // have removed it.
    EXPECT_EQ(conference->Roster().size(), 1u);
}

TEST_F(KelCmcpConferenceTest, MeshesReachAMembershipWithAMeshId) {
    conference->AddConference("conf1");
    // The focus's meshes: one with a gateway and two foci.
    KelVector_KelMesh meshes;
    KelVectorConstructDefault(&meshes, A());
    KelMesh mesh;
    KelMeshConstructCStr(&mesh, "mesh-1", A());
    KelMeshSetGatewayCStr(&mesh, "scip:gw@h");
    KelVector_KelMeshMember foci;
    KelVectorConstructDefault(&foci, A());
    KelVector_KelString uris;
    KelVectorConstructDefault(&uris, A());
    // Reused as a plain string for several values, not only URIs. It is destructed after each use
    // and constructed again before the next.
    KelString uri;
    KelStringConstructCStr(&uri, "scip:f1@h", A());
    KelVectorPushBack(&uris, &uri);
    KelStringDestruct(&uri);
    for (const char *id : {"f1", "f2"}) {
        KelMeshMember member;
        // Only f1 is given the URI list, f2 gets null, so the expected text ends in
        // "f1(f1,1)+f2(f2,0)" and covers both forms. The id also serves as the display name.
        KelMeshMemberConstruct(&member, id, std::string(id) == "f1" ? &uris : nullptr, id, A());
        KelVectorPushBack(&foci, &member);
        KelMeshMemberDestruct(&member);
    }
    KelMeshModifyRoster(&mesh, &foci, nullptr);
    KelVectorPushBack(&meshes, &mesh);
    // Set before the member joins, so the first mesh notification already carries the complete
    // list.
    conference->SetMeshes(&meshes);
    Call(1);
    // Passing a mesh id makes the membership ask for the meshes as well; the other tests pass none
    // and get no mesh events.
    ASSERT_EQ(Join(0, "conf1", true, "mesh-1"), "join 0");
    Member *m = E(0).member.get();
    ASSERT_TRUE(m->WaitFor("meshes mesh-1@scip:gw@h+f1(f1,1)+f2(f2,0)"));
    // A change: f2 leaves mesh-1, mesh-2 comes, mesh-0 goes.
    KelMesh update;
    // The update names mesh-1 and its removed member but sets no gateway, so its text is
    // "mesh-1-f2" without an "@" part.
    KelMeshConstructCStr(&update, "mesh-1", A());
    KelVector_KelString left;
    KelVectorConstructDefault(&left, A());
    KelStringConstructCStr(&uri, "f2", A());
    KelVectorPushBack(&left, &uri);
    KelStringDestruct(&uri);
    KelMeshModifyRoster(&update, nullptr, &left);
    KelVector_KelMesh updated, added;
    KelVectorConstructDefault(&updated, A());
    KelVectorConstructDefault(&added, A());
    KelVectorPushBack(&updated, &update);
    KelMesh fresh;
    KelMeshConstructCStr(&fresh, "mesh-2", A());
    KelVectorPushBack(&added, &fresh);
    KelVector_KelString removed;
    KelVectorConstructDefault(&removed, A());
    KelStringConstructCStr(&uri, "mesh-0", A());
    KelVectorPushBack(&removed, &uri);
    KelStringDestruct(&uri);
    // The new mesh, the changed one and the removed id go out in one notification, and the
    // endpoint must report them as a single event. The id mesh-0 was never announced; the removal
    // is still handed on as sent.
    ASSERT_TRUE(conference->NotifyFoci(E(0).uri, &added, &updated, &removed));
    EXPECT_TRUE(m->WaitFor("mesh change add mesh-2 update mesh-1-f2 remove mesh-0"));
    ASSERT_TRUE(KelMembershipLeave(E(0).membership));  // four completions with the mesh subscription
    EXPECT_TRUE(m->WaitFor("left 1"));
    // These objects have no destructors that run by themselves, so each constructed vector, mesh
    // and string needs its explicit destruct call here.
    for (KelVector_KelString *v : {&removed, &left, &uris}) {
        KelVectorDestruct(v);
    }
    for (KelVector_KelMesh *v : {&added, &updated, &meshes}) {
        KelVectorDestruct(v);
    }
    KelMeshDestruct(&fresh);
    KelMeshDestruct(&update);
    KelMeshDestruct(&mesh);
    KelVectorDestruct(&foci);
}

}  // namespace
