// The conference-control tunnel against the raw session message it rides
// on, between two SCIP stacks over loopback TCP (one socket/timer loop):
// - BM_GenericRoundTrip: ours, a CMCP generic command sent on a joined
//   membership's dialog until its CMCP reply is back (the command and the
//   reply each travel as a session message answered 200); anchor, one
//   session message until its 200 comes back;
// - BM_Notify16: ours, a 16-participant roster notify from the focus member
//   until the endpoint's handler has it; anchor, the same package text as a
//   raw session message until its 200 comes back;
// - BM_JoinToFirstRoster/ours: membership created and joined until the
//   first roster reaches its handler (then left).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "Kel/Cmcp/PlugIn/KelCmcpMembership.h"
#include "Kel/Cmcp/PlugIn/KelCmcpServerMember.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"

namespace {

KelAllocator *A() { return KelMallocAllocatorGet(); }

// Busy-waits, yielding between checks. There is no time limit, so the condition has to be one that
// another thread is certain to make true.
template <typename F>
void Spin(F done) {
    while (!done()) {
        std::this_thread::yield();
    }
}

// Turns membership callbacks into counts that a benchmark can wait on with Spin. The counts are
// atomic because the callbacks raise them while the benchmark thread is reading them.
struct Counter {
    // Has to stay the first member: Of casts the handler pointer straight back to the Counter
    // around it.
    KelMembershipHandler base;
    std::atomic<int> joined{0};
    std::atomic<int> rosters{0};
    std::atomic<int> left{0};
    static Counter *Of(KelMembershipHandler *h) { return reinterpret_cast<Counter *>(h); }
    static void JoinCompleted(KelMembershipHandler *h, KelMembership *, KelUint) { ++Of(h)->joined; }
    static void LeaveCompleted(KelMembershipHandler *h, KelMembership *, KelBool) { ++Of(h)->left; }
    static void Terminated(KelMembershipHandler *, KelMembership *, KelUint) {}
    // Full rosters and roster changes go into the same count, so a waiting benchmark need not know
    // in which of the two forms a notify arrives.
    static void SetRoster(KelMembershipHandler *h, KelMembership *, const KelVector_KelPerson *) { ++Of(h)->rosters; }
    static void ModifyRoster(KelMembershipHandler *h, KelMembership *, const KelVector_KelPerson *,
                             const KelVector_KelPerson *, const KelVector_KelUri *) {
        ++Of(h)->rosters;
    }
    // The entries are positional and must follow the order of KelMembershipHandlerPlugIn. The last
    // four callbacks are left null.
    static constexpr KelMembershipHandlerPlugIn kPlugIn = {JoinCompleted, LeaveCompleted, Terminated, SetRoster,
                                                           ModifyRoster,  nullptr,        nullptr,    nullptr,
                                                           nullptr};
    Counter() { base.plugIn = &kPlugIn; }
};


// A focus and an endpoint with a call between them, built once.
struct Rig {
    KelSocketTimerLoop loop{};
    KelTcpTransport tcp{};
    KelScipSignalingStack focus{}, endpoint{};
    keltest::TestConference conference;
    keltest::CallingSessionHandler caller;
    KelSession *session = nullptr;
    KelUint16 focusPort = 0;

    // Port 0 lets the system pick a free port, so the two stacks can't collide with each other or
    // with another process. The listener is added before the stack starts.
    void Build(KelScipSignalingStack *s, const char *user) {
        KelScipSignalingStackConstruct(s, KelSocketTimerLoopGetTimerManager(&loop), A());
        KelUri uri;
        KelUriConstructScip(&uri, user, "127.0.0.1", 0, "TCP", A());
        KelSocketAddress sa;
        KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
        KelTransportAddress address;
        KelTransportAddressConstructFromSocketAddress(&address, KelTcpTransportGetTransport(&tcp), &sa);
        KelScipSignalingStackAddListener(s, &uri, &address);
        KelTransportAddressDestruct(&address);
        KelUriDestruct(&uri);
        KelScipSignalingStackStart(s);
    }
    // The order matters: the loop comes first because the transport takes its socket engine and
    // both stacks take its timer manager, and the transport is registered before any stack or URI
    // refers to it by the name TCP.
    Rig() {
        KelScipPlugInInitialize();
        KelSocketTimerLoopConstruct(&loop, "CMCP bench loop", KelThreadGetPriorityMax(), A());
        KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), A());
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp));
        Build(&focus, "focus");
        Build(&endpoint, "ep");
        // The conference is in place and attached to the focus before the endpoint calls, so the
        // incoming session finds it ready.
        conference.AddConference("conf");
        KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus);
        conference.AttachTo(fs);
        KelTransportAddress address;
        // Build asked for port 0, so the port actually bound is read back from the first listener;
        // the URI the endpoint calls needs it.
        KelScipSignalingStackGetListenerAddress(&focus, 0, &address);
        focusPort = KelTransportAddressGetAddress(&address)->port;
        KelTransportAddressDestruct(&address);
        KelUri uri;
        KelUriConstructScip(&uri, "focus", "127.0.0.1", focusPort, "TCP", A());
        KelSignalingStack *es = KelScipSignalingStackGetSignalingStack(&endpoint);
        session = es->plugIn->createSession(es, &uri, nullptr, &caller.base);
        KelUriDestruct(&uri);
        KelSessionCapabilities caps;
        keltest::TestConference::AnswerCapabilities(&caps);
        KelSessionSetLocalCapabilities(session, &caps);
        KelSessionCapabilitiesDestruct(&caps);
        KelSessionInitiate(session, nullptr);
        // The focus can only answer a session it already holds, so the call must arrive before
        // AnswerSessions. The second wait holds the constructor until the caller sees the
        // acceptance, so every later Join works on an established session.
        Spin([&] { return conference.SessionCount() == 1; });
        conference.AnswerSessions();
        Spin([&] { return caller.accepted.load() == 1; });
    }
    // Returns once the first roster has arrived, not merely when the join completes. The counter
    // must be new: with a roster already counted the wait would end at once. It must also outlive
    // the membership, which is given a pointer to its handler.
    KelMembership *Join(Counter *counter) {
        KelSignalingStack *es = KelScipSignalingStackGetSignalingStack(&endpoint);
        KelMembership *m = es->plugIn->createMembership(es, "conf", session, &counter->base, nullptr);
        KelMembershipJoin(m);
        Spin([&] { return counter->rosters.load() > 0; });
        return m;
    }
    // Waits for the leave to complete before terminating and dropping the reference that Join
    // returned. Callers keep their counter alive until this returns.
    static void Leave(KelMembership *m, Counter *counter) {
        KelMembershipLeave(m);
        Spin([&] { return counter->left.load() > 0; });
        KelMembershipTerminate(m);
        KelMembershipRemoveReference(m);
    }
};

// Held by pointer so that no destructor runs at exit while the loop is still working. The first
// call also sets up the session, so benchmarks call this before their timed loop.
Rig &TheRig() {
    // Built once and left running: the process ends with the benchmarks.
    static Rig *rig = new Rig;
    return *rig;
}

// The flag is the context pointer given to KelSessionSendMessageEx, here the sender's own counter.
void Delivered(KelSession *, KelVoidPtr flag, KelBool) { static_cast<std::atomic<int> *>(flag)->fetch_add(1); }

// Keeps one message outstanding: the third send waits until the third completion is counted. The
// last wait also means that no completion is still due when the local counter goes out of scope.
void RawRoundTrip(benchmark::State &state, const std::string &content) {
    Rig &rig = TheRig();
    std::atomic<int> done{0};
    int sent = 0;
    for (auto _ : state) {
        KelSessionSendMessageEx(rig.session, "bench", content.c_str(), content.size(), Delivered, &done);
        ++sent;
        Spin([&] { return done.load() == sent; });
    }
}

void BM_GenericRoundTrip_ours(benchmark::State &state) {
    Rig &rig = TheRig();
    Counter counter;
    KelMembership *m = rig.Join(&counter);
    // The stack returns a pointer to the membership member inside a KelCmcpMembership. Subtracting
    // the member's offset gives the enclosing object, whose dialog is needed to send a command
    // directly. This holds only for memberships made by this kind of stack.
    auto *membership = reinterpret_cast<KelCmcpMembership *>(reinterpret_cast<char *>(m) -
                                                             offsetof(KelCmcpMembership, membership));
    // Static because the reply callback is a lambda without captures, so it can't reach a local.
    static std::atomic<int> replies{0};
    // The library may run this function several times while it settles the iteration count, and
    // sent starts from zero each time. If an earlier run had left 10 here, the first reply would
    // make 11 and never equal a sent of 1.
    replies = 0;
    KelCmcpGenericCommand generic;
    KelCmcpGenericCommandConstruct(&generic, "ping", "bench", A());
    // The command and its body are built once and reused for every send, which keeps their
    // construction out of the timing.
    KelCmcpCommandBody body;
    KelCmcpCommandBodyConstructGenericCommand(&body, &generic, A());
    int sent = 0;
    for (auto _ : state) {
        KelCmcpDialogSendCommand(&membership->dialog, &body,
                                 [](KelCmcpDialog *, const KelCmcpReply *, KelTransaction *, KelBool) { ++replies; });
        ++sent;
        Spin([&] { return replies.load() == sent; });
    }
    KelCmcpCommandBodyDestruct(&body);
    KelCmcpGenericCommandDestruct(&generic);
    Rig::Leave(m, &counter);
}

void BM_GenericRoundTrip_anchor(benchmark::State &state) { RawRoundTrip(state, "ping"); }

// A 16-participant roster as the focus sends it (two variants, so that no
// notify repeats the one before).
void Roster16(KelVector_KelPerson *roster, int variant) {
    KelVectorConstructDefault(roster, A());
    for (int i = 0; i < 16; ++i) {
        char text[64], name[32];
        std::snprintf(text, sizeof(text), "scip:user%d@example.net;transport=TCP", i);
        // Only the display name depends on the variant, User 3a against User 3b. The URIs and
        // source ids stay equal, so both rosters describe the same people.
        std::snprintf(name, sizeof(name), "User %d%c", i, variant != 0 ? 'b' : 'a');
        KelUri uri;
        KelUriConstructCStr(&uri, text, A());
        KelPerson p;
        KelPersonConstruct(&p, &uri, name, A());
        for (KelUint k = 0; k < 2; ++k) {
            KelSource s;
            // Each person gets two consecutive ids, audio then video: person 3 has 1006 and 1007.
            // Across the roster they run from 1000 to 1031 without repeats, and the anchor's text
            // uses the same numbers.
            KelSourceConstruct(&s, k == 0 ? KEL_SOURCETYPE_AUDIO : KEL_SOURCETYPE_VIDEO, 1000 + i * 2 + k, A());
            KelPersonAddSource(&p, &s);
            KelSourceDestruct(&s);
        }
        KelVectorPushBack(roster, &p);
        KelPersonDestruct(&p);
        KelUriDestruct(&uri);
    }
}

// The member the conference holds for the endpoint.
struct FocusMember {
    KelServerMember *member = nullptr;
    // Takes the first participant in the map, which stands for the endpoint because the benchmarks
    // here join one membership at a time. Construct it after Join; with an empty map the member
    // stays null.
    FocusMember(KelScipSignalingStack *focus) {
        KelCmcpSignalingStack *cmcp = &focus->cmcpStack;
        // The map belongs to a running stack, so its own mutex is held while the iterator is in
        // use.
        KelMutexLocker lock(&cmcp->mutex);
        auto it = KelUnorderedBegin(&cmcp->participants);
        if (it.node != KelUnorderedEnd(&cmcp->participants).node) {
            auto *m = static_cast<KelCmcpServerMember *>(KelListIteratorContentOf(it)->second);
            member = KelCmcpServerMemberCastToServerMember(m);
        }
    }
};

void BM_Notify16_ours(benchmark::State &state) {
    Rig &rig = TheRig();
    Counter counter;
    KelMembership *m = rig.Join(&counter);
    FocusMember focus(&rig.focus);
    KelVector_KelPerson rosters[2];
    Roster16(&rosters[0], 0);
    Roster16(&rosters[1], 1);
    int i = 0;
    for (auto _ : state) {
        // Read before the notify goes out. Read afterwards, it could already include the new
        // roster, and the wait below would then never end.
        const int before = counter.rosters.load();
        // The low bit of the counter alternates between the two rosters: 0, 1, 0, 1.
        focus.member->plugIn->notifyRoster(focus.member, &rosters[i++ & 1]);
        Spin([&] { return counter.rosters.load() > before; });
    }
    KelVectorDestruct(&rosters[1]);
    KelVectorDestruct(&rosters[0]);
    Rig::Leave(m, &counter);
}

void BM_Notify16_anchor(benchmark::State &state) {
    // The same roster's package text, sent raw.
    std::string text = "<content version=\"4\" status=\"full\">";
    char item[400];
    for (int i = 0; i < 16; ++i) {
        // The longest entry is about 200 characters, so it fits the buffer; a longer one would be
        // cut off and leave broken markup.
        std::snprintf(item, sizeof(item),
                      "<p><uri>scip:user%d@example.net;transport=TCP</uri><dt>User %da</dt><c>conf</c><dur>0</dur>"
                      "<evt>join</evt><src id=\"%d\" name=\"\" type=\"audio\"></src><src id=\"%d\" name=\"\" "
                      "type=\"video\"></src></p>",
                      i, i, 1000 + 2 * i, 1001 + 2 * i);
        text += item;
    }
    text += "</content>";
    RawRoundTrip(state, text);
}

void BM_JoinToFirstRoster_ours(benchmark::State &state) {
    Rig &rig = TheRig();
    for (auto _ : state) {
        // A new counter for each pass, because Join waits for the first roster counted in it.
        Counter counter;
        KelMembership *m = rig.Join(&counter);
        // Leaving is kept out of the timing but still finishes before the clock resumes, so the
        // next join doesn't overlap the last membership.
        state.PauseTiming();
        Rig::Leave(m, &counter);
        state.ResumeTiming();
    }
}

}  // namespace

// Wall time is used for all five because the benchmark thread mostly waits while the stacks do the
// work elsewhere; its own CPU time would not describe a round trip.
BENCHMARK(BM_GenericRoundTrip_ours)->Name("BM_GenericRoundTrip/ours")->UseRealTime();
BENCHMARK(BM_GenericRoundTrip_anchor)->Name("BM_GenericRoundTrip/anchor")->UseRealTime();
BENCHMARK(BM_Notify16_ours)->Name("BM_Notify16/ours")->UseRealTime();
BENCHMARK(BM_Notify16_anchor)->Name("BM_Notify16/anchor")->UseRealTime();
BENCHMARK(BM_JoinToFirstRoster_ours)->Name("BM_JoinToFirstRoster/ours")->UseRealTime();
