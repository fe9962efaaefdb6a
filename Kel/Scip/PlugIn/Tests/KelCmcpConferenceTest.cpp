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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Cmcp/PlugIn/KelCmcpMembership.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"

namespace {

KelAllocator *A() { return KelMallocAllocatorGet(); }

// Loopback answers come within milliseconds; ten seconds means lost.
bool Until(const std::function<bool()> &done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

std::string UriText(const KelUri *uri) {
    KelString s;
    KelStringConstructDefault(&s, A());
    KelUriAppendToString(uri, &s);
    std::string text = KelStringGetCStr(&s);
    KelStringDestruct(&s);
    return text;
}

// The endpoint's membership handler: records every event and applies the
// roster and selection events to its own view of the conference.
struct Member {
    KelMembershipHandler base;
    std::mutex mutex;
    std::vector<std::string> events;
    std::map<std::string, std::vector<KelUint>> roster;  // URI -> source ids
    std::vector<std::string> selection;

    static Member *Of(KelMembershipHandler *h) { return reinterpret_cast<Member *>(h); }
    void Add(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    bool Has(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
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
    void Put(const KelPerson *p) {
        std::vector<KelUint> ids;
        const KelVector_KelSource *sources = KelPersonGetSources(p);
        for (const KelSource *s = sources->begin; s != sources->end; ++s) {
            ids.push_back(s->id);
        }
        roster[UriText(KelPersonGetUri(p))] = ids;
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
    static void SetRoster(KelMembershipHandler *h, KelMembership *, const KelVector_KelPerson *joined) {
        Member *m = Of(h);
        std::string e = "roster";
        {
            std::lock_guard<std::mutex> lock(m->mutex);
            m->roster.clear();
            for (const KelPerson *p = joined->begin; p != joined->end; ++p) {
                m->Put(p);
                e += " " + UriText(KelPersonGetUri(p));
            }
        }
        m->Add(e);
    }
    static void ModifyRoster(KelMembershipHandler *h, KelMembership *, const KelVector_KelPerson *joined,
                             const KelVector_KelPerson *updated, const KelVector_KelUri *left) {
        Member *m = Of(h);
        std::string e = "change";
        {
            std::lock_guard<std::mutex> lock(m->mutex);
            for (const KelPerson *p = joined->begin; p != joined->end; ++p) {
                m->Put(p);
                e += " +" + UriText(KelPersonGetUri(p));
            }
            for (const KelPerson *p = updated->begin; p != updated->end; ++p) {
                m->Put(p);
                e += " ~" + UriText(KelPersonGetUri(p));
            }
            for (const KelUri *u = left->begin; u != left->end; ++u) {
                m->roster.erase(UriText(u));
                e += " -" + UriText(u);
            }
        }
        m->Add(e);
    }
    static void Selected(KelMembershipHandler *h, KelMembership *, const KelUri *uris, KelSizeT count) {
        Member *m = Of(h);
        std::string e = "selected";
        {
            std::lock_guard<std::mutex> lock(m->mutex);
            m->selection.clear();
            for (KelSizeT i = 0; i < count; ++i) {
                m->selection.push_back(UriText(&uris[i]));
                e += " " + UriText(&uris[i]);
            }
        }
        m->Add(e);
    }
    static void Data(KelMembershipHandler *h, KelMembership *, const char *source, const char *destination,
                     const char *protocol, const char *content) {
        Of(h)->Add(std::string("data ") + (source != nullptr ? source : "-") + " " +
                   (destination != nullptr ? destination : "-") + " " + protocol + " " + content);
    }
    static constexpr KelMembershipHandlerPlugIn kPlugIn = {JoinCompleted, LeaveCompleted, Terminated,
                                                           SetRoster,     ModifyRoster,   Selected,
                                                           nullptr,       nullptr,        Data};
    Member() { base.plugIn = &kPlugIn; }
};

// One endpoint: a SCIP stack of its own, a session to the focus and the
// memberships made over it.
struct Endpoint {
    KelScipSignalingStack stack{};
    bool built = false;
    KelSession *session = nullptr;
    KelMembership *membership = nullptr;
    std::unique_ptr<Member> member = std::make_unique<Member>();
    std::string uri;  // as the focus sees it
    KelUint sourceId = 0;

    KelSignalingStack *Table() { return KelScipSignalingStackGetSignalingStack(&stack); }
    void DropMembership() {
        if (membership != nullptr) {
            KelMembershipTerminate(membership);
            KelMembershipRemoveReference(membership);
            membership = nullptr;
        }
        member = std::make_unique<Member>();
    }
};

// A session handler that takes nothing in: endpoints only call out.
struct Caller {
    KelSessionHandler base;
    std::atomic<int> accepted{0};
    static void Accepted(KelSessionHandler *h, KelSession *) { ++reinterpret_cast<Caller *>(h)->accepted; }
    static KelInt Initiated(KelSessionHandler *, KelSession *, KelBool, const KelVector_KelString *) { return 1; }
    static void Terminated(KelSessionHandler *, KelSession *, KelSessionTerminateReason) {}
    static void Completed(KelSessionHandler *, KelSession *) {}
    static void Updated(KelSessionHandler *, KelSession *, KelBool) {}
    static KelInt Show(KelSessionHandler *, KelSession *, KelUint, const KelShowParameters *) { return 0; }
    static KelInt Hide(KelSessionHandler *, KelSession *, KelUint) { return 0; }
    static KelBool Message(KelSessionHandler *, KelSession *, const char *, const char *, KelSizeT) { return true; }
    static constexpr KelSessionHandlerPlugIn kPlugIn = {Initiated, Accepted, Terminated, Completed, Updated,
                                                        Updated,   Show,     Hide,       Message};
    Caller() { KelSessionHandlerConstructBase(&base, &kPlugIn); }
};

size_t DialogCount(KelCmcpSignalingStack *s) {
    KelMutexLocker lock(&s->mutex);
    return KelUnorderedSize(&s->dialogs);
}

class KelCmcpConferenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelScipPlugInInitialize());
        log = std::make_unique<keltest::LogCapture>("info@KelCmcpSignaling,info@KelCmcpServerMember");
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "CMCP test loop", KelThreadGetPriorityMax(), A()), nullptr);
        loopBuilt = true;
        ASSERT_NE(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), A()), nullptr);
        tcpBuilt = true;
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp));
        Build(&focus, "focus");
        focusBuilt = true;
        KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus);
        fs->plugIn->setSessionHandler(fs, conference->SessionHandler(), nullptr);
        fs->plugIn->setMembershipHandler(fs, conference->MembershipHandler());
        fs->plugIn->setSubscriptionHandler(fs, conference->SubscriptionHandler());
        KelTransportAddress address;
        ASSERT_TRUE(KelScipSignalingStackGetListenerAddress(&focus, 0, &address));
        focusPort = KelTransportAddressGetAddress(&address)->port;
        KelTransportAddressDestruct(&address);
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto &line : log->Lines()) {
                std::printf("%s %s %s\n", line.levelName.c_str(), line.category.c_str(), line.message.c_str());
            }
        }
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
            keltest::TestConference::AnswerCapabilities(&caps);
            caps.focus = false;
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
            const int before = caller.accepted.load();
            ASSERT_TRUE(KelSessionInitiate(e.session, nullptr));
            ASSERT_TRUE(Until([&] { return conference->SessionCount() == i + 1; }));
            conference->AnswerSessions();
            ASSERT_TRUE(Until([&] { return caller.accepted.load() == before + 1; }));
            // The focus knows the endpoint by its listener URI.
            KelUri self;
            KelUriConstructScip(&self, ("ep" + std::to_string(i)).c_str(), "127.0.0.1", 0, "TCP", A());
            e.uri = UriText(&self);
            KelUriDestruct(&self);
        }
    }

    // A membership of endpoint i in the conference, joined; the join result.
    std::string Join(size_t i, const char *conferenceId = "conf1", bool wait = true) {
        Endpoint &e = E(i);
        e.DropMembership();
        e.membership = e.Table()->plugIn->createMembership(e.Table(), conferenceId, e.session, &e.member->base, nullptr);
        EXPECT_NE(e.membership, nullptr);
        if (e.membership == nullptr || !KelMembershipJoin(e.membership)) {
            return "not sent";
        }
        if (!wait) {
            return "";
        }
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
    std::unique_ptr<keltest::TestConference> conference = std::make_unique<keltest::TestConference>();
    std::vector<std::unique_ptr<Endpoint>> endpoints;
    Endpoint &E(size_t i) { return *endpoints[i]; }
    Caller caller;
};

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
    ASSERT_TRUE(Until([&] { return m1->RosterUris().size() == 2; }));
    EXPECT_TRUE(Until([&] { return RosterMatches(0) && RosterMatches(1); }));
    {
        std::lock_guard<std::mutex> lock(m1->mutex);
        EXPECT_EQ(m1->roster[E(0).uri], std::vector<KelUint>{1000});
        EXPECT_EQ(m1->roster[E(1).uri], std::vector<KelUint>{1001});
    }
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
    ASSERT_TRUE(KelMembershipSetDynamicVideo(ms0, ids, on, true, nullptr, 1, false));
    ASSERT_TRUE(Until([&] { return m0->Selection().empty(); }));
    const KelBool onAgain[] = {true};
    ASSERT_TRUE(KelMembershipSetDynamicVideo(ms0, ids, onAgain, true, nullptr, 1, false));
    ASSERT_TRUE(Until([&] { return m0->Selection().size() == 1; }));
    ASSERT_TRUE(KelMembershipSetDynamicAudio(ms0, 3));
    ASSERT_TRUE(KelMembershipSetSelfViewPolicy(ms0, 7));
    ASSERT_TRUE(KelMembershipSetDynamicViewPolicy(ms0, 5));
    // Generic data both ways.
    ASSERT_TRUE(KelMembershipSendGenericData(ms0, "me", nullptr, "chat", "hello"));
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.conference);
        EXPECT_EQ(Join(0, c.conference), c.result);
        E(0).DropMembership();
    }
    // Decided later: a conference reject, then an accept.
    ASSERT_EQ(Join(0, "rejectLater", false), "");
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
    EXPECT_TRUE(E(0).member->Events().empty());
    conference->AcceptPending();
    ASSERT_TRUE(E(0).member->WaitFor("join 0"));
    ASSERT_TRUE(E(0).member->WaitFor("roster " + E(0).uri));
    // A second Join on the same membership sends nothing.
    EXPECT_FALSE(KelMembershipJoin(E(0).membership));
    // With no membership handler the focus answers 501.
    KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus);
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
    fs->plugIn->setMembershipHandler(fs, next->MembershipHandler());
    ASSERT_TRUE(old->Boot(E(0).uri));
    ASSERT_TRUE(m0->WaitFor("terminated 2"));
    std::swap(conference, next);
    // The old one keeps the sessions it took; the new one takes over the
    // handler for the joins that follow.
    ASSERT_EQ(Join(0), "join 0");
    ASSERT_EQ(Join(1), "join 0");
    EXPECT_TRUE(Until([&] { return RosterMatches(0) && RosterMatches(1); }));
    EXPECT_EQ(conference->Roster().size(), 2u);
    fs->plugIn->setMembershipHandler(fs, nullptr);
    conference->Stop();
    std::swap(conference, next);  // the old one ends the sessions in TearDown
}

TEST_F(KelCmcpConferenceTest, JoinsAndLeavesInEveryOrderKeepRostersEqual) {
    conference->AddConference("conf1");
    Call(3);
    std::vector<size_t> joinOrder = {0, 1, 2};
    int runs = 0;
    do {
        std::vector<size_t> leaveOrder = {0, 1, 2};
        do {
            SCOPED_TRACE(::testing::PrintToString(joinOrder) + " " + ::testing::PrintToString(leaveOrder));
            std::vector<size_t> present;
            for (size_t i : joinOrder) {
                ASSERT_EQ(Join(i), "join 0");
                present.push_back(i);
                for (size_t p : present) {
                    ASSERT_TRUE(Until([&] { return RosterMatches(p); })) << p;
                }
            }
            for (size_t i : leaveOrder) {
                ASSERT_TRUE(KelMembershipLeave(E(i).membership));
                ASSERT_TRUE(E(i).member->WaitFor("left 1"));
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

}  // namespace
