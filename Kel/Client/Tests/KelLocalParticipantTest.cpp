// Local participants over real SCIP stacks on loopback TCP: calls placed,
// answered (inside CallReceived and later), rejected, refused busy and
// ended from either side, with the callbacks in their order and the end
// reasons; the endpoint identifier from given interface lists; product
// information and generic data; sources shared with their identifiers and
// G.711 audio carried from one participant to the other. Then conferences
// of the test focus (KelTestConference.h) and its media router: roster,
// selection, self view and list size, leave, boot and refused joins, audio
// and video end to end, and the end of a call racing the signalling thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Audio/G711/KelG711DecoderPlugIn.h"
#include "Kel/Audio/G711/KelG711EncoderPlugIn.h"
#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Client/KelClientConference.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/MediaPayload/KelConnectionCapabilities.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestConferenceMember.h"
#include "Kel/Testing/KelTestConnection.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestMediaRouter.h"
#include "Kel/Testing/KelTestScipLoopback.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestUriText.h"
#include "Kel/Testing/KelTestVideoCodec.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"

namespace {

// Runs calls and conferences between participants inside one process and compares what they report
// with expected event lists. An endpoint joins a SCIP stack and a participant; the stacks share
// one socket/timer loop, callbacks append short texts to the endpoint, and the test thread acts,
// waits for a text or a state, then compares. The fixtures build on each other: plain calls, a
// focus serving conferences, a media router, then cameras. Teardown goes the other way,
// participants first and the loop's objects last. Several tests with a table of cases rebuild the
// whole fixture between rows.
KelAllocator *A() { return KelMallocAllocatorGet(); }

using keltest::Answer;
using keltest::Endpoint;
using keltest::SendTone;
using keltest::Until;

// Holds what a test of plain calls needs: the loop and transports inherited from ScipLoopback and
// the endpoints built on them. The later fixtures derive from it, and their SetUp and TearDown
// call these ones.
class KelLocalParticipantTest : public ::testing::Test, protected keltest::ScipLoopback {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelClientInitialize());
        ASSERT_TRUE(KelScipPlugInInitialize());
        ASSERT_TRUE(KelSpeexPlugInInitialize());
        // An ASSERT failing inside a called function leaves just that function; the wrapper makes
        // SetUp stop too. The same wrapper is needed wherever a helper here asserts.
        ASSERT_NO_FATAL_FAILURE(BuildScipLoopback("Participant test loop"));
    }
    // The order matters: participants go before the stacks they were built on, the stacks after
    // the loopback has stopped, and the loopback's own objects after the stacks. Tests also call
    // this by hand between two cases, followed by SetUp, so it has to leave the fixture as it was
    // before the first SetUp.
    void TearDown() override {
        for (auto &e : endpoints_) {
            if (e->lpBuilt) {
                KelLocalParticipantDestruct(&e->lp);
                e->lpBuilt = false;
            }
            e->DropPending();
        }
        StopScipLoopback();
        for (auto &e : endpoints_) {
            if (e->stackBuilt) {
                KelScipSignalingStackDestruct(&e->stack);
            }
        }
        endpoints_.clear();
        DestroyScipLoopback();
        KelSpeexPlugInUninitialize();
        KelScipPlugInUninitialize();
        KelClientUninitialize();
    }

    // Destroys the endpoints' local participants; their stacks stay.
    void DestroyParticipants() {
        // The conference fixtures call this first in their TearDown, while focus and router still
        // serve. Clearing lpBuilt makes the later passes over the same endpoints skip them.
        for (auto &e : endpoints_) {
            if (e->lpBuilt) {
                KelLocalParticipantDestruct(&e->lp);
                e->lpBuilt = false;
            }
        }
    }

    // One format to offer: payload type, encoding name and clock rate in Hz. Add describes each of
    // them as mono.
    struct Codec {
        KelUint pt;
        const char *name;
        KelUint rate;
    };
    // Builds an endpoint from the bottom up: stack, participant with the endpoint as its
    // callbacks' user data, callbacks, and on request the audio codecs and one audio connection.
    // What is offered and what can be coded are separate: offer may list SPEEX while speex is
    // false, and the codec test relies on that for its far end. The returned pointer stays owned
    // by the fixture.
    Endpoint *Add(const char *name, bool withAudio = false,
                  const std::vector<Codec> &offer = {{0, "PCMU", 8000}}, bool speex = false) {
        endpoints_.push_back(std::make_unique<Endpoint>());
        Endpoint *e = endpoints_.back().get();
        e->name = name;
        e->stackBuilt = StartScipStack(&e->stack, name);
        KelInt result = -1;
        e->lpBuilt = KelLocalParticipantConstruct(&e->lp, name, KelScipSignalingStackGetSignalingStack(&e->stack),
                                                  false, nullptr, KelSocketTimerLoopGetTimerManager(&loop_), e, A(),
                                                  &result) != nullptr;
        EXPECT_EQ(result, 0);
        e->Register();
        if (withAudio) {
            KelLocalParticipantRegisterEncoderPlugIn(&e->lp, "PCMU", KelG711EncoderPlugInGetPlugIn(), nullptr);
            KelLocalParticipantRegisterDecoderPlugIn(&e->lp, "PCMU", KelG711DecoderPlugInGetPlugIn(), nullptr);
            if (speex) {
                KelLocalParticipantRegisterEncoderPlugIn(&e->lp, "SPEEX", KelSpeexEncoderPlugInGetPlugIn(), nullptr);
            }
            KelConnection c;
            // Connection id 1; a camera's connection takes 2. Port 0 leaves the choice of ports to
            // the system, so that several endpoints can share the loopback address.
            KelConnectionConstruct(&c, 1, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF, A());
            keltest::AddMediaComponents(&c, KelUdpTransportGetTransport(&udp_), "127.0.0.1:0", "127.0.0.1:0", false,
                                        A());
            KelVector_KelMedia media;
            KelVectorConstructDefault(&media, A());
            for (const Codec &codec : offer) {
                KelMedia m;
                KelMediaConstruct(&m, codec.pt, codec.name, A());
                KelMediaSetClockRate(&m, codec.rate);
                KelMediaSetNumberOfChannels(&m, 1);
                KelVectorPushBack(&media, &m);
                KelMediaDestruct(&m);
            }
            KelConnectionSetMedia(&c, &media);
            KelVectorDestruct(&media);
            EXPECT_EQ(KelLocalParticipantAddMediaConnection(&e->lp, &c), 0);
            KelConnectionDestruct(&c);
        }
        return e;
    }

    // The URI at which to of reaches e.
    KelUri UriOf(Endpoint *e, const char *user) {
        // The port is read back from the stack's first listener rather than assumed. user becomes
        // the URI's user part: null for a call to a peer, the conference's name for a call to the
        // focus. The caller owns the URI returned and must destruct it.
        KelTransportAddress address;
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&e->stack, 0, &address));
        KelUri uri;
        KelUriConstructScip(&uri, user, "127.0.0.1", KelTransportAddressGetAddress(&address)->port, "TCP", A());
        KelTransportAddressDestruct(&address);
        return uri;
    }
    // Returns once the call is placed or refused, not when it is answered; the outcome arrives
    // later as events. The URI is given back in both cases.
    KelInt Call(Endpoint *from, Endpoint *to) {
        KelUri uri = UriOf(to, nullptr);
        const KelInt result = KelLocalParticipantMakeCall(&from->lp, &uri);
        KelUriDestruct(&uri);
        return result;
    }
    // A participant goes idle when its call's references are back and the ends of conference and
    // session have been reported. On a timeout the message prints exactly these, so that it shows
    // which of them is missing, along with the events so far.
    bool Idle(Endpoint *e) {
        const bool idle = Until([&] { return e->State() == KEL_LOCALPARTICIPANTCALLSTATE_IDLE; });
        if (!idle) {
            ADD_FAILURE() << e->name << " stays in " << KelLocalParticipantCallStateName(e->State()) << " refs "
                          << e->lp.callRefs << " conf " << e->lp.waitingForConf << " session "
                          << e->lp.waitingForSession << " " << ::testing::PrintToString(e->Events());
        }
        return idle;
    }

    // Held through unique_ptr because the tests keep the pointers Add returns and the participants
    // have them as user data: the vector may grow without moving an endpoint.
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
};

// Traces four ways a call can go. In the first row b answers inside its callback and a ends: a
// reports reason 0, its own doing, and b reports 5, ended from the far end; the second row swaps
// the two. A rejection inside the callback reaches the caller as 4, one made later as 5, and the
// rejecting side reports no end at all.
TEST_F(KelLocalParticipantTest, CallFlowsReportTheirCallbacksAndEndReasons) {
    const struct Case {
        const char *name;
        Answer answer;
        bool callerEnds;  // after connecting, the caller ends (else the callee)
        // Compared as complete lists, so a surplus callback fails like a missing one. The last
        // text is also waited for, which is why it has to be the final one of its side.
        std::vector<std::string> caller, callee;
    } cases[] = {
        {"answer inside", Answer::Inside, true,
         {"answered peer", "participant added b", "participant removed b", "ended 0"},
         {"received peer", "participant added a", "participant removed a", "ended 5"}},
        {"answer later", Answer::Later, false,
         {"answered peer", "participant added b", "participant removed b", "ended 5"},
         {"received peer", "participant added a", "participant removed a", "ended 0"}},
        {"reject inside", Answer::RejectInside, true, {"ended 4"}, {"received peer"}},
        {"reject later", Answer::RejectLater, true, {"ended 5"}, {"received peer"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint *a = Add("a");
        Endpoint *b = Add("b");
        b->answer = c.answer;
        ASSERT_EQ(Call(a, b), KEL_MAKECALL_OK);
        ASSERT_TRUE(b->WaitFor("received peer"));
        if (c.answer == Answer::Later || c.answer == Answer::RejectLater) {
            // The event is recorded from within the callback, when the participant need not have
            // reached this state yet; an answer or rejection from the test's thread has to wait
            // for it.
            ASSERT_TRUE(Until(
                [&] { return b->State() == KEL_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER; }));
            KelCall call;
            ASSERT_TRUE(b->TakePending(&call));
            if (c.answer == Answer::Later) {
                EXPECT_TRUE(KelLocalParticipantAnswerCall(&b->lp, &call));
            } else {
                KelLocalParticipantRejectPendingCall(&b->lp);
            }
            KelCallDestruct(&call);
        }
        if (c.answer == Answer::Inside || c.answer == Answer::Later) {
            ASSERT_TRUE(a->WaitFor("participant added b"));
            ASSERT_TRUE(b->WaitFor("participant added a"));
            EXPECT_EQ(a->State(), KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED);
            EXPECT_TRUE(KelLocalParticipantEndCall(c.callerEnds ? &a->lp : &b->lp));
            ASSERT_TRUE(b->WaitFor(c.callee.back()));
        }
        ASSERT_TRUE(a->WaitFor(c.caller.back()));
        ASSERT_TRUE(Idle(a));
        ASSERT_TRUE(Idle(b));
        EXPECT_EQ(a->Events(), c.caller);
        EXPECT_EQ(b->Events(), c.callee);
        EXPECT_FALSE(KelLocalParticipantEndCall(&a->lp));
        // The next call goes through on the same participants.
        b->answer = Answer::Inside;
        ASSERT_EQ(Call(a, b), KEL_MAKECALL_OK);
        ASSERT_TRUE(Until([&] { return a->State() == KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED; }));
        EXPECT_TRUE(KelLocalParticipantEndCall(&a->lp));
        ASSERT_TRUE(Idle(a));
        ASSERT_TRUE(Idle(b));
        // Gives the next row new stacks and an empty list of endpoints; a and b dangle from here
        // on. SetUp has to follow even after the last row, because gtest runs TearDown once more
        // at the end.
        TearDown();
        SetUp();
    }
}

// There are two forms of busy. a already has a call, so its second attempt is refused at once by
// the return value. c is free and may place its call, but b is taken: c learns it as end reason 3.
// b, still undecided about a, must be able to answer as if c had not called.
TEST_F(KelLocalParticipantTest, SecondCallerHearsBusyAndTheFirstCallGoesOn) {
    Endpoint *a = Add("a");
    Endpoint *b = Add("b");
    Endpoint *c = Add("c");
    b->answer = Answer::Later;
    ASSERT_EQ(Call(a, b), KEL_MAKECALL_OK);
    ASSERT_TRUE(Until([&] { return b->State() == KEL_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER; }));
    EXPECT_EQ(Call(a, c), KEL_MAKECALL_BUSY);
    ASSERT_EQ(Call(c, b), KEL_MAKECALL_OK);
    ASSERT_TRUE(c->WaitFor("ended 3"));
    ASSERT_TRUE(Idle(c));
    EXPECT_EQ(c->Events(), std::vector<std::string>{"ended 3"});
    // The first call is still offered and can be answered.
    KelCall call;
    ASSERT_TRUE(b->TakePending(&call));
    EXPECT_TRUE(KelLocalParticipantAnswerCall(&b->lp, &call));
    ASSERT_TRUE(a->WaitFor("participant added b"));
    // A call record of an older session is refused; the current one, once
    // connected, answers true and does nothing.
    EXPECT_TRUE(KelLocalParticipantAnswerCall(&b->lp, &call));
    KelCallDestruct(&call);
    EXPECT_TRUE(KelLocalParticipantEndCall(&b->lp));
    ASSERT_TRUE(a->WaitFor("ended 5"));
    ASSERT_TRUE(Idle(a));
    ASSERT_TRUE(Idle(b));
    b->answer = Answer::Later;
    ASSERT_EQ(Call(a, b), KEL_MAKECALL_OK);
    ASSERT_TRUE(Until([&] { return b->State() == KEL_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER; }));
    KelCall fresh;
    ASSERT_TRUE(b->TakePending(&fresh));
    KelCall old;
    KelCallConstructCopy(&old, &fresh);
    KelSession *stale = KelLocalParticipantGetSession(&a->lp);  // any other session will do
    // old is a copy with a session reference of its own. That reference is returned before the
    // field is overwritten, and the one obtained from a's participant takes its place, to be
    // released when old is destructed.
    KelSessionRemoveReference(old.session);
    old.session = stale;
    EXPECT_FALSE(KelLocalParticipantAnswerCall(&b->lp, &old));
    KelCallDestruct(&old);
    EXPECT_TRUE(KelLocalParticipantAnswerCall(&b->lp, &fresh));
    KelCallDestruct(&fresh);
    ASSERT_TRUE(Until([&] { return a->State() == KEL_LOCALPARTICIPANTCALLSTATE_CONNECTED; }))
        << a->State() << " " << b->State() << ::testing::PrintToString(a->Events())
        << ::testing::PrintToString(b->Events());
}

// b lets the call ring, so a ends it while still CONNECTING. EndCall returns true and the end is
// reported afterwards with reason 0; b, which did not answer, hears reason 5. a's list holds that
// one event: no answer and no participant were reported before it.
TEST_F(KelLocalParticipantTest, EndWhileConnectingCompletesAfterTheTermination) {
    Endpoint *a = Add("a");
    Endpoint *b = Add("b");
    b->answer = Answer::Never;
    ASSERT_EQ(Call(a, b), KEL_MAKECALL_OK);
    ASSERT_TRUE(b->WaitFor("received peer"));
    ASSERT_TRUE(Until([&] { return b->State() == KEL_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER; }));
    EXPECT_EQ(a->State(), KEL_LOCALPARTICIPANTCALLSTATE_CONNECTING);
    EXPECT_TRUE(KelLocalParticipantEndCall(&a->lp));
    ASSERT_TRUE(a->WaitFor("ended 0"));
    ASSERT_TRUE(b->WaitFor("ended 5"));
    ASSERT_TRUE(Idle(a));
    ASSERT_TRUE(Idle(b));
    EXPECT_EQ(a->Events(), std::vector<std::string>{"ended 0"});
}

// Sharing hands out ids in pairs, odd for the source and even for its secondary id. The refused
// camera uses up 1 and 2, so the microphones get 3 with 4 and 5 with 6. b counts on its own and
// its microphone gets 1. Hence a waits for source 1 and b for source 3 once the call is up.
TEST_F(KelLocalParticipantTest, SharedSourcesGetOddAndEvenIdsAndAudioFlows) {
    Endpoint *a = Add("a", true);
    Endpoint *b = Add("b", true);
    // A type without a connection is refused; the identifiers are used up all the same.
    KelLocalSource video;
    ASSERT_NE(KelLocalSourceConstruct(&video, KEL_SOURCETYPE_VIDEO, "camera", nullptr, &a->lp, A()), nullptr);
    EXPECT_EQ(KelLocalSourceShare(&video), 1);
    KelLocalSource mics[2];
    for (KelLocalSource &m : mics) {
        ASSERT_NE(KelLocalSourceConstruct(&m, KEL_SOURCETYPE_AUDIO, "mic", nullptr, &a->lp, A()), nullptr);
        ASSERT_EQ(KelLocalSourceShare(&m), 0);
    }
    EXPECT_EQ(KelLocalSourceGetId(&mics[0]), 3u);
    EXPECT_EQ(KelLocalSourceGetSecondaryId(&mics[0]), 4u);
    EXPECT_EQ(KelLocalSourceGetId(&mics[1]), 5u);
    EXPECT_EQ(KelLocalSourceGetSecondaryId(&mics[1]), 6u);
    // Taken back before the call, so that b is told of one microphone; the loop over both sides
    // below expects exactly one source each.
    KelLocalSourceUnshare(&mics[1]);
    KelLocalSourceDestruct(&mics[1]);
    KelLocalSourceDestruct(&video);
    KelLocalSource bmic;
    ASSERT_NE(KelLocalSourceConstruct(&bmic, KEL_SOURCETYPE_AUDIO, "bmic", nullptr, &b->lp, A()), nullptr);
    ASSERT_EQ(KelLocalSourceShare(&bmic), 0);

    // Before any call: no receive estimate yet, and the shaper figures are
    // the media session's (all 0 for the type past the last).
    EXPECT_EQ(KelLocalParticipantGetAvailableRecvBandwidth(&a->lp), 0xFFFFFFFFu);
    EXPECT_EQ(KelLocalParticipantGetAvailableRecvBandwidth(&a->lp),
              KelClientMediaSessionGetAvailableRecvBandwidth(KelLocalParticipantGetMediaSession_(&a->lp)));
    for (KelUint32 type : {static_cast<KelUint32>(KEL_SOURCETYPE_AUDIO), 5u}) {
        KelUint32 ours[6], session[6];
        const KelUint32 r1 = KelLocalParticipantGetBandwidthSummary(&a->lp, type, 0, 0, &ours[0], &ours[1], &ours[2],
                                                                   &ours[3], &ours[4], &ours[5]);
        const KelUint32 r2 = KelClientMediaSessionGetBandwidthSummary(KelLocalParticipantGetMediaSession_(&a->lp), type,
                                                                      0, 0, &session[0], &session[1], &session[2],
                                                                      &session[3], &session[4], &session[5]);
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(0, memcmp(ours, session, sizeof ours)) << "type " << type;
        if (type == 5) {
            EXPECT_EQ(ours[0] | ours[1] | ours[2] | ours[3] | ours[4] | ours[5], 0u);
        }
    }
    ASSERT_EQ(Call(a, b), KEL_MAKECALL_OK);
    ASSERT_TRUE(a->WaitFor("source added 1"));
    ASSERT_TRUE(b->WaitFor("source added 3"));
    // Each side asks for the other's microphone.
    for (Endpoint *e : {a, b}) {
        KelVector_KelRemoteParticipant peers;
        KelVectorConstructDefault(&peers, A());
        KelLocalParticipantGetRemoteParticipants(&e->lp, &peers);
        ASSERT_EQ(KelVectorSize(&peers), 1u);
        KelVector_KelRemoteSource sources;
        KelVectorConstructDefault(&sources, A());
        KelRemoteParticipantGetSources(peers.begin, &sources);
        ASSERT_EQ(KelVectorSize(&sources), 1u);
        KelShowParameters only;
        KelShowParametersConstruct(&only);
        // With just this flag set, the other parameters go out as unset: the owner of source 1
        // sees a size of -1x-1 at 50 frames a second, written as show 1 -1x-1@50. The id is the
        // owner's, so b waits for 1 and a for 3.
        only.flags = KEL_SHOWPARAMETERS_FRAMERATE;
        only.frameRate = 50;
        EXPECT_TRUE(KelRemoteSourceShow(sources.begin, &only));
        KelVectorDestruct(&sources);
        KelVectorDestruct(&peers);
    }
    ASSERT_TRUE(b->WaitFor("show 1 -1x-1@50"));
    ASSERT_TRUE(a->WaitFor("show 3 -1x-1@50"));
    // 20 ms of G.711 audio at a time, both ways, until both have heard some.
    ASSERT_TRUE(Until([&] {
        // The tones are sent from within the poll, over and over, so the test depends on frames
        // arriving and not on how many were sent before the path was ready.
        SendTone(&mics[0]);
        SendTone(&bmic);
        return a->audioFrames.load() > 5 && b->audioFrames.load() > 5;
    }));
    // The decoder figures of b's microphone as a receives it: the media
    // session's answer for that source.
    {
        KelVector_KelRemoteParticipant peers;
        KelVectorConstructDefault(&peers, A());
        KelLocalParticipantGetRemoteParticipants(&a->lp, &peers);
        ASSERT_EQ(KelVectorSize(&peers), 1u);
        KelVector_KelRemoteSource sources;
        KelVectorConstructDefault(&sources, A());
        KelRemoteParticipantGetSources(peers.begin, &sources);
        ASSERT_EQ(KelVectorSize(&sources), 1u);
        // The record is the decoder plug-in's own (G.711 has none to give).
        alignas(8) unsigned char scratch[256] = {};
        auto *info = reinterpret_cast<KelDecoderDebugInfo *>(scratch);
        const KelBool forwarded = KelLocalParticipantGetDebugInfo_(&a->lp, sources.begin, info);
        EXPECT_EQ(forwarded, KelClientMediaSessionGetDebugInfo(KelLocalParticipantGetMediaSession_(&a->lp),
                                                                KelRemoteSourceGetId(sources.begin), info));
        EXPECT_FALSE(forwarded);
        EXPECT_FALSE(KelClientMediaSessionGetDebugInfo(KelLocalParticipantGetMediaSession_(&a->lp), 999, info));
        KelVectorDestruct(&sources);
        KelVectorDestruct(&peers);
    }
    EXPECT_TRUE(KelLocalParticipantEndCall(&a->lp));
    ASSERT_TRUE(a->WaitFor("ended 0"));
    ASSERT_TRUE(b->WaitFor("ended 5"));
    EXPECT_TRUE(a->Has("source removed 1"));
    KelLocalSourceDestruct(&bmic);
    KelLocalSourceDestruct(&mics[0]);
}

// b offers Speex before PCMU and the expected numbers follow from what a can encode. With an
// encoder for both, b's first wins: 96. Without Speex the next one does: 0. An application's pick
// is an index into the list of two codecs, so 1 means PCMU; 7 lies past the end and falls back to
// b's order, and picking 0, Speex, without its encoder ends at PCMU.
TEST_F(KelLocalParticipantTest, CodecsFollowTheFarEndsOrderUnlessTheApplicationPicks) {
    // The far end offers Speex, then PCMU, then a format that is no codec
    // (its media session numbers the dynamic types anew: Speex 96).
    const std::vector<Codec> offer = {{97, "SPEEX", 16000}, {0, "PCMU", 8000}, {101, "rtx", 8000}};
    static std::atomic<KelUint32> pick{0};
    static std::atomic<KelUint32> offered{0};
    // Passed as a plain function pointer, so it may capture nothing and reaches pick and offered
    // as statics. They are atomic because the callback need not run on the test's thread.
    auto choose = [](KelLocalParticipant *, KelLocalSource *, const KelVector_KelMedia *list, void *) -> KelUint32 {
        offered = static_cast<KelUint32>(KelVectorSize(list));
        return pick.load();
    };
    const struct {
        const char *name;
        bool speex;     // the caller can encode Speex
        bool callback;  // the application picks
        KelUint32 pick;
        KelUint expected;
    } rows[] = {
        {"far end's order", true, false, 0, 96},
        {"no Speex encoder: next", false, false, 0, 0},
        {"pick past the list", true, true, 7, 96},
        {"pick PCMU", true, true, 1, 0},
        {"pick Speex without encoder", false, true, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        keltest::LogCapture log("warning@KelClient,error@KelClientSender");
        pick = r.pick;
        offered = 0;
        Endpoint *a = Add("a", true, {{0, "PCMU", 8000}}, r.speex);
        Endpoint *b = Add("b", true, offer);
        if (r.callback) {
            KelLocalParticipantRegisterSelectCodecCallback(&a->lp, choose);
        }
        KelLocalSource mic;
        ASSERT_NE(KelLocalSourceConstruct(&mic, KEL_SOURCETYPE_AUDIO, "mic", nullptr, &a->lp, A()), nullptr);
        ASSERT_EQ(KelLocalSourceShare(&mic), 0);
        ASSERT_EQ(Call(a, b), KEL_MAKECALL_OK);
        ASSERT_TRUE(a->WaitFor("participant added b"));
        KelMedia media;
        // No format is there to read until one has been chosen, and the answer may still be an
        // earlier choice, so the poll goes on until the expected type appears. A format that was
        // read belongs to the test and is destructed in each pass.
        ASSERT_TRUE(Until([&] {
            if (!KelLocalSourceGetMedia(&mic, &media)) {
                return false;
            }
            const KelUint pt = KelMediaGetPayloadType(&media);
            KelMediaDestruct(&media);
            return pt == r.expected;
        })) << [&] {
            std::string all;
            for (const auto &line : log.Lines()) {
                all += line.message + "\n";
            }
            return all;
        }();
        if (r.callback) {
            EXPECT_EQ(offered.load(), 2u);  // the rtx entry is no codec
        }
        EXPECT_TRUE(KelLocalParticipantEndCall(&a->lp));
        ASSERT_TRUE(Idle(a));
        ASSERT_TRUE(Idle(b));
        KelLocalSourceDestruct(&mic);
        TearDown();
        SetUp();
    }
}

// A product name with a space is refused, while an empty one and the characters _ - . + are taken.
// For generic data, the second callback registered for chat replaces the first, whose counter
// therefore stays at 0. Before a call the send answers NO_CALL; within it, the sender has to know
// that the far end registered the id, or the answer is UNKNOWN_ID.
TEST_F(KelLocalParticipantTest, ProductInfoAndGenericData) {
    Endpoint *a = Add("a");
    Endpoint *b = Add("b");
    EXPECT_FALSE(KelLocalParticipantAddProductInfo(&a->lp, "Talvo Desktop", "1.0"));
    EXPECT_TRUE(KelLocalParticipantAddProductInfo(&a->lp, "", "1.0"));
    EXPECT_TRUE(KelLocalParticipantAddProductInfo(&a->lp, "Talvo_Desktop-x.y+", "3.2"));
    static std::atomic<int> firstCalls{0}, secondCalls{0};
    static std::mutex gotMutex;
    static std::string got;
    auto first = [](const char *, const char *, KelSizeT, void *, void *) -> KelBool { return ++firstCalls, true; };
    auto second = [](const char *, const char *content, KelSizeT, void *, void *) -> KelBool {
        std::lock_guard<std::mutex> lock(gotMutex);
        // The text is stored before the counter rises, so once the test sees secondCalls at 1 the
        // content is there to compare.
        got = content;
        ++secondCalls;
        return true;
    };
    EXPECT_TRUE(KelLocalParticipantRegisterGenericDataCallback(&b->lp, "chat", first, nullptr));
    EXPECT_TRUE(KelLocalParticipantRegisterGenericDataCallback(&b->lp, "chat", second, nullptr));
    EXPECT_EQ(KelLocalParticipantSendGenericData(&a->lp, "chat", "hi", 2), KEL_SENDGENERICDATA_NO_CALL);
    ASSERT_EQ(Call(a, b), KEL_MAKECALL_OK);
    ASSERT_TRUE(a->WaitFor("participant added b"));
    // a registered nothing: b does not know any id of a's.
    EXPECT_EQ(KelLocalParticipantSendGenericData(&b->lp, "chat", "hi", 2), KEL_SENDGENERICDATA_UNKNOWN_ID);
    EXPECT_EQ(KelLocalParticipantSendGenericData(&a->lp, "chat", "hello", 5), KEL_SENDGENERICDATA_SENT);
    ASSERT_TRUE(Until([&] { return secondCalls.load() == 1; }));
    EXPECT_EQ(firstCalls.load(), 0);
    {
        std::lock_guard<std::mutex> lock(gotMutex);
        EXPECT_EQ(got, "hello");
    }
}

// Works without the fixture, hence its own initialize and uninitialize. The expected texts show
// the rule: bytes become hex without padding, so {0, 0} gives 00 and {0x0a, 0x00, 0xff} gives
// A0FF, joined as 00A0FF, while the third address is left out. Three zero bytes and an empty
// address give 000. Then follow the listener's port and the number handed in. Without an
// interface, or without a listener, there is no identifier.
TEST(KelLocalParticipantEndpointIdTest, BuiltFromTheInterfaceListAndTheFirstListener) {
    ASSERT_TRUE(KelClientInitialize());
    auto interfacesOf = [](const std::vector<std::vector<KelUint8>> &macs, KelVector_KelNetworkInterface *out) {
        // Constructs out itself: the caller passes it raw and has to destruct it. The vector
        // copies each interface, so the locals can go within the pass.
        KelVectorConstructDefault(out, A());
        for (const auto &mac : macs) {
            KelString name;
            KelStringConstructCStr(&name, "eth", A());
            KelNetworkInterface ni;
            KelNetworkInterfaceConstructNotUp(&ni, &name, KEL_NETWORKINTERFACE_TYPE_ETHERNET, mac.data(),
                                              static_cast<KelUint32>(mac.size()));
            KelVectorPushBack(out, &ni);
            KelNetworkInterfaceDestruct(&ni);
            KelStringDestruct(&name);
        }
    };
    KelVector_KelUri listeners;
    KelVectorConstructDefault(&listeners, A());
    KelUri uri;
    KelUriConstructScip(&uri, "me", "127.0.0.1", 5070, "TCP", A());
    KelVectorPushBack(&listeners, &uri);
    KelUriDestruct(&uri);
    const struct {
        std::vector<std::vector<KelUint8>> macs;
        const char *expected;  // null: no identifier
    } cases[] = {
        {{{0, 0}, {0x0a, 0x00, 0xff}, {0x11}}, "00A0FF:5070:123000000007"},
        {{{0, 0, 0}, {}}, "000:5070:123000000007"},
        {{}, nullptr},
    };
    for (const auto &c : cases) {
        KelVector_KelNetworkInterface interfaces;
        interfacesOf(c.macs, &interfaces);
        KelString id;
        KelStringConstructDefault(&id, A());
        const KelBool built = KelLocalParticipantBuildEndpointId_(&id, &interfaces, &listeners, 123000000007LL);
        EXPECT_EQ(built, c.expected != nullptr);
        if (c.expected != nullptr) {
            EXPECT_STREQ(KelStringGetCStr(&id), c.expected);
        }
        KelStringDestruct(&id);
        KelVectorDestruct(&interfaces);
    }
    KelVector_KelNetworkInterface one;
    interfacesOf({{1}}, &one);
    KelVector_KelUri none;
    KelVectorConstructDefault(&none, A());
    KelString id;
    KelStringConstructDefault(&id, A());
    EXPECT_FALSE(KelLocalParticipantBuildEndpointId_(&id, &one, &none, 1));
    KelStringDestruct(&id);
    KelVectorDestruct(&none);
    KelVectorDestruct(&one);
    KelVectorDestruct(&listeners);
    KelClientUninitialize();
}

}  // namespace

// ---- conferences through the test focus ----

namespace {

struct Selection {
    std::mutex mutex;
    std::vector<std::string> batches;  // "name old->new,...|count"
};

// Turns one endpoint into the focus: its participant is destructed and its stack is given to a
// TestConference, which the members then call. Conference events join the call events in the same
// list of an endpoint, so that a test can check the order between the two kinds.
class KelClientConferenceTest : public KelLocalParticipantTest {
  protected:
    void SetUp() override {
        KelLocalParticipantTest::SetUp();
        focus_ = Add("focus");
        // The focus's stack serves the test conference instead of a participant.
        KelLocalParticipantDestruct(&focus_->lp);
        focus_->lpBuilt = false;
        KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus_->stack);
        conference_.AttachTo(fs);
        conference_.AddConference("conf1");
        conference_.AddConference("full", keltest::TestConference::Admission::RejectLater);
    }
    void TearDown() override {
        // The members are destroyed while the focus can still answer them; the conference stops
        // before the base class destructs the stack it is attached to.
        DestroyParticipants();
        conference_.Stop();
        KelLocalParticipantTest::TearDown();
    }
    // e calls conference id at the focus and the focus answers.
    void Join(Endpoint *e, const char *id) {
        KelUri uri = UriOf(focus_, id);
        // Taken before the call, so that the wait below is for this very session; it counts on no
        // other call reaching the focus meanwhile. Answering comes after it, since before there is
        // no session to answer. Join returns without waiting for the membership: callers wait for
        // joined themselves.
        const size_t before = conference_.SessionCount();
        ASSERT_EQ(KelLocalParticipantMakeCall(&e->lp, &uri), KEL_MAKECALL_OK);
        KelUriDestruct(&uri);
        ASSERT_TRUE(Until([&] { return conference_.SessionCount() == before + 1; }));
        conference_.AnswerSessions();
    }
    // Writes one batch as a line of text. In selection b 24>0 c 24>1 |2, b and c come from 24,
    // which stands for not shown, to places 0 and 1, and two entries are shown afterwards. One
    // character of the URI, at index 5, names the member, so members whose selection is compared
    // need names that differ in their first letter.
    static void OnSelection(KelLocalParticipant *, KelRemoteParticipant *participants, const KelUint32 *oldPositions,
                            const KelUint32 *newPositions, KelUint32 changes, KelUint32 count, void *ud) {
        auto *e = static_cast<Endpoint *>(ud);
        std::string text = "selection";
        for (KelUint32 i = 0; i < changes; ++i) {
            text += " " + keltest::UriText(KelRemoteParticipantGetUri(&participants[i])).substr(5, 1) + " " +
                    std::to_string(oldPositions[i]) + ">" + std::to_string(newPositions[i]);
        }
        e->Add(text + " |" + std::to_string(count));
    }
    static void OnData(KelLocalParticipant *, const char *sender, const char *id, const char *data, void *ud) {
        static_cast<Endpoint *>(ud)->Add(std::string("data ") + (sender != nullptr ? sender : "-") + " " + id + " " +
                                         data);
    }
    static void OnJoined(KelLocalParticipant *, void *ud) { static_cast<Endpoint *>(ud)->Add("joined"); }
    static std::string LocalUriOf(Endpoint *e) { return keltest::UriText(KelLocalParticipantGetUri(&e->lp)); }
    Endpoint *Member(const char *name, bool withAudio = false) {
        Endpoint *e = Add(name, withAudio);
        KelLocalParticipantRegisterSelectionChangeCallback(&e->lp, OnSelection);
        KelLocalParticipantRegisterGenericDataReceivedCallback(&e->lp, OnData);
        KelLocalParticipantRegisterConferenceJoinedCallback(&e->lp, OnJoined);
        return e;
    }
    static size_t Count(Endpoint *e, const std::string &prefix) {
        // Callbacks append to the list from other threads, hence the lock. Matching by prefix lets
        // a test count the ends of a call whatever their reason.
        std::lock_guard<std::mutex> lock(e->mutex);
        size_t n = 0;
        for (const std::string &x : e->events) {
            n += x.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    Endpoint *focus_ = nullptr;
    keltest::TestConference conference_;
};

// Follows one conference from the first join to the last leave. a starts with list size 0 and is
// shown nothing; with 24 it is shown b and c. Hiding the first place makes c move up from 1 to 0.
// Then come the ways out: b leaves and reports 0, c is booted and reports 5, a ends last.
TEST_F(KelClientConferenceTest, ThreeMembersJoinSeeEachOtherSelectAndLeave) {
    Endpoint *m[3] = {Member("a", true), Member("b"), Member("c")};
    KelLocalSource mic;
    ASSERT_NE(KelLocalSourceConstruct(&mic, KEL_SOURCETYPE_AUDIO, "mic", nullptr, &m[0]->lp, A()), nullptr);
    ASSERT_EQ(KelLocalSourceShare(&mic), 0);
    for (Endpoint *e : m) {
        Join(e, "conf1");
        ASSERT_TRUE(e->WaitFor("joined"));
    }
    // Each sees the whole roster, itself included.
    for (Endpoint *e : m) {
        ASSERT_TRUE(Until([&] { return Count(e, "participant added") == 3; }));
        EXPECT_EQ(e->Events()[0], "answered focus");
        EXPECT_EQ(e->Events()[1], "joined");
    }
    // The others hear of a before its microphone.
    for (Endpoint *e : {m[1], m[2]}) {
        ASSERT_TRUE(e->WaitFor("source added 1"));
        const std::vector<std::string> events = e->Events();
        const auto participant = std::find(events.begin(), events.end(), "participant added " + LocalUriOf(m[0]));
        const auto source = std::find(events.begin(), events.end(), "source added 1");
        EXPECT_LT(participant - events.begin(), source - events.begin());
    }
    char id[8];
    EXPECT_TRUE(KelLocalParticipantGetConferenceId(&m[0]->lp, id, sizeof id));
    EXPECT_STREQ(id, "conf1");
    // A list size of 0 kept nothing; two entries show the two others, the
    // local entry never (policy 2 with more than one selected).
    EXPECT_EQ(Count(m[0], "selection"), 0u);
    KelLocalParticipantSetSelectedListSize(&m[0]->lp, 24);
    ASSERT_TRUE(m[0]->WaitFor("selection b 24>0 c 24>1 |2"));
    // Hiding generation 0 drops b from a's selection: c moves up.
    EXPECT_TRUE(KelLocalParticipantHideSelected(&m[0]->lp, 0));
    ASSERT_TRUE(m[0]->WaitFor("selection b 0>24 c 1>0 |1"));
    EXPECT_TRUE(KelLocalParticipantShowSelected(&m[0]->lp, 0, nullptr));
    // Generic data to all and from the focus.
    EXPECT_EQ(KelLocalParticipantSendConferenceGenericData(&m[1]->lp, nullptr, "chat", "hello all"),
              KEL_SENDGENERICDATA_SENT);
    ASSERT_TRUE(Until([&] {
        for (const std::string &h : conference_.Heard()) {
            if (h.find("chat hello all") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    ASSERT_TRUE(conference_.SendData(keltest::UriText(KelLocalParticipantGetUri(&m[2]->lp)), "note", "from focus"));
    ASSERT_TRUE(m[2]->WaitFor("data focus note from focus"));
    // b leaves: it loses everyone before its call ends; the others lose b.
    EXPECT_TRUE(KelLocalParticipantEndCall(&m[1]->lp));
    ASSERT_TRUE(m[1]->WaitFor("ended 0"));
    // Three, because b is in its own roster; the others lose b alone.
    EXPECT_EQ(Count(m[1], "participant removed"), 3u);
    EXPECT_EQ(m[1]->Events().back(), "ended 0");
    for (Endpoint *e : {m[0], m[2]}) {
        ASSERT_TRUE(Until([&] { return Count(e, "participant removed") == 1; }));
    }
    // The focus boots c: its call ends as terminated by the far end.
    ASSERT_TRUE(conference_.Boot(keltest::UriText(KelLocalParticipantGetUri(&m[2]->lp))));
    ASSERT_TRUE(m[2]->WaitFor("ended 5"));
    EXPECT_TRUE(KelLocalParticipantEndCall(&m[0]->lp));
    ASSERT_TRUE(m[0]->WaitFor("ended 0"));
    for (Endpoint *e : m) {
        ASSERT_TRUE(Idle(e));
    }
    KelLocalSourceDestruct(&mic);
}

// Boot and EndCall race on two threads and either may win, so neither result nor the reason is
// checked: 0 and 5 are both right. What must hold is a single end. Each round adds a member under
// a new name, since the earlier endpoints remain in the fixture with their participants
// destructed.
TEST_F(KelClientConferenceTest, LeavingWhileTheFocusBootsCompletesOnce) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Endpoint *e = Member(("m" + std::to_string(round)).c_str());
        Join(e, "conf1");
        ASSERT_TRUE(e->WaitFor("joined"));
        std::thread boot([&] { conference_.Boot(LocalUriOf(e)); });
        KelLocalParticipantEndCall(&e->lp);
        // The thread reads e's participant, so it has to be finished before the destruction below.
        boot.join();
        ASSERT_TRUE(Idle(e));
        EXPECT_EQ(Count(e, "ended "), 1u);
        // Destroyed right away: nothing of the call may still reach it.
        KelLocalParticipantDestruct(&e->lp);
        e->lpBuilt = false;
    }
}

// The refusal is sent once the focus has the join in hand; before that there would be nothing for
// RejectPending to refuse. The focus answered the call, yet it ends with 4 and joined is not
// reported.
TEST_F(KelClientConferenceTest, RefusedJoinEndsTheCallWithTheJoinReason) {
    Endpoint *e = Member("a");
    Join(e, "full");
    ASSERT_TRUE(Until([&] {
        for (const std::string &h : conference_.Heard()) {
            if (h.rfind("join ", 0) == 0) {
                return true;
            }
        }
        return false;
    }));
    conference_.RejectPending();
    ASSERT_TRUE(e->WaitFor("ended 4"));
    ASSERT_TRUE(Idle(e));
    EXPECT_EQ(Count(e, "joined"), 0u);
}

}  // namespace

// ---- conference media through the test router ----

namespace {

// Adds a router that passes the members' audio and video on. It is built on the conference and on
// the loopback's UDP transport and therefore has to go before both. The base class repeats the
// first two steps of this TearDown: no participant is left then, and Stop has to bear a second
// call.
class KelClientConferenceMediaTest : public KelClientConferenceTest {
  protected:
    void SetUp() override {
        KelClientConferenceTest::SetUp();
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelUdpTransportGetTransport(&udp_));
    }
    void TearDown() override {
        DestroyParticipants();
        conference_.Stop();
        router_.reset();
        KelClientConferenceTest::TearDown();
    }
    // A member with an audio connection whose microphone gets the id given
    // (odd): the router relays unchanged, so the members' ids must differ.
    // Sharing a type without a connection uses an id up.
    Endpoint *MemberWithMic(const char *name, KelUint micId, KelLocalSource *mic) {
        // Shares spare sources until the wanted id comes up. For micId 5 two spares fail, using up
        // 1 with 2 and 3 with 4, and the microphone gets 5; for micId 1 no spare is needed.
        Endpoint *e = Member(name, true);
        for (KelUint id = 1; id < micId; id += 2) {
            KelLocalSource spare;
            EXPECT_NE(KelLocalSourceConstruct(&spare, KEL_SOURCETYPE_APPLICATION, "spare", nullptr, &e->lp, A()),
                      nullptr);
            EXPECT_NE(KelLocalSourceShare(&spare), 0);
            KelLocalSourceDestruct(&spare);
        }
        EXPECT_NE(KelLocalSourceConstruct(mic, KEL_SOURCETYPE_AUDIO, "mic", nullptr, &e->lp, A()), nullptr);
        EXPECT_EQ(KelLocalSourceShare(mic), 0);
        EXPECT_EQ(KelLocalSourceGetId(mic), micId);
        return e;
    }
    // Gives e a video connection with the test codec and shares a camera
    // (its id follows the last one e handed out).
    void AddCamera(Endpoint *e, KelLocalSource *camera, keltest::TestVideoStats *stats) {
        // Both plug-ins get stats as their user data, so it has to outlive the participant. The
        // tests call this before the member joins, so that the video connection is there from the
        // first offer.
        KelLocalParticipantRegisterEncoderPlugIn(&e->lp, keltest::kTestVideoName, keltest::TestVideoEncoderPlugIn(),
                                                 stats);
        KelLocalParticipantRegisterDecoderPlugIn(&e->lp, keltest::kTestVideoName, keltest::TestVideoDecoderPlugIn(),
                                                 stats);
        KelConnection c;
        KelConnectionConstruct(&c, 2, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, A());
        keltest::AddMediaComponents(&c, KelUdpTransportGetTransport(&udp_), "127.0.0.1:0", "127.0.0.1:0", false, A());
        KelConnectionAddTalvoExtensionHeaders(&c, A());
        KelConnectionAddTalvoFeedbackMessages(&c, A());
        KelVector_KelMedia media;
        KelVectorConstructDefault(&media, A());
        KelMedia m;
        KelMediaConstruct(&m, 96, keltest::kTestVideoName, A());
        KelMediaSetClockRate(&m, keltest::kTestVideoClockRate);
        KelVectorPushBack(&media, &m);
        KelMediaDestruct(&m);
        KelConnectionSetMedia(&c, &media);
        KelVectorDestruct(&media);
        EXPECT_EQ(KelLocalParticipantAddMediaConnection(&e->lp, &c), 0);
        KelConnectionDestruct(&c);
        EXPECT_NE(KelLocalSourceConstruct(camera, KEL_SOURCETYPE_VIDEO, "camera", nullptr, &e->lp, A()), nullptr);
        EXPECT_EQ(KelLocalSourceShare(camera), 0);
    }
    static void SendPicture(KelLocalSource *camera, KelUint32 sequence) {
        keltest::TestPicture picture{sequence, false, 1000};
        KelVideoFrame frame;
        KelVideoFrameConstructFromStaticBuffer(&frame, &picture, sizeof picture, keltest::kTestVideoFormat, 320, 240, 1,
                                               1, 0, 0, A());
        KelLocalSourceSendFrame(camera, KelVideoFrameGetBase(&frame));
        KelVideoFrameDestruct(&frame);
    }

    // Joins the members to conf1 in turn; then the focus has shown each
    // member's source shown[i], and each has learnt the others' ones.
    void JoinAndSeeSources(Endpoint *const (&members)[3], const KelUint (&shown)[3]) {
        // Media sent earlier could find a source not yet shown or a receiver that does not know
        // it, so the tests send after this. A member waits for the request to show its own source,
        // with the parameters unset, and for the announcement of the two others.
        for (Endpoint *e : members) {
            Join(e, "conf1");
            ASSERT_TRUE(e->WaitFor("joined"));
        }
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(members[i]->WaitFor("show " + std::to_string(shown[i]) + " -1x-1@-1"));
            for (int j = 0; j < 3; ++j) {
                if (j != i) {
                    ASSERT_TRUE(members[i]->WaitFor("source added " + std::to_string(shown[j])));
                }
            }
        }
    }
    // Every member ends its call and goes idle.
    void EndAll(Endpoint *const (&members)[3]) {
        // One after the other, so that the sources can be destructed when it returns with success.
        // EndCall has to be true here: a member that has left already must not be passed.
        for (Endpoint *e : members) {
            EXPECT_TRUE(KelLocalParticipantEndCall(&e->lp));
            ASSERT_TRUE(Idle(e));
        }
    }

    std::unique_ptr<keltest::TestMediaRouter> router_;
};

// A case of media over the router's legs, clean or impaired.
struct LegCase {
    const char *name;
    keltest::TestMediaRouter::Impairment impairment;
};

// Six pairs have to work: a hears 3 and 5, b hears 1 and 5, c hears 1 and 3, ten frames each. The
// router does not rewrite ids, which makes the distinct ones necessary, and Collisions checks that
// none clashed.
TEST_F(KelClientConferenceMediaTest, EveryMemberHearsTheOtherTwoThroughTheRouter) {
    const LegCase cases[] = {
        {"clean legs", {0, 0, 0, keltest::Seed()}},
        {"lossy legs", {10, 5, 5, keltest::Seed()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(keltest::SeedText(c.impairment.seed));
        KelLocalSource mics[3];
        const KelUint ids[3] = {1, 3, 5};
        Endpoint *m[3] = {MemberWithMic("a", ids[0], &mics[0]), MemberWithMic("b", ids[1], &mics[1]),
                          MemberWithMic("c", ids[2], &mics[2])};
        for (Endpoint *e : m) {
            router_->Impair(LocalUriOf(e), KEL_SOURCETYPE_AUDIO, c.impairment);
        }
        // The focus shows every microphone; everyone learns the others' ones.
        ASSERT_NO_FATAL_FAILURE(JoinAndSeeSources(m, ids));
        auto heardAll = [&] {
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    if (j != i && m[i]->FramesOf(ids[j]) < 10) {
                        return false;
                    }
                }
            }
            return true;
        };
        ASSERT_TRUE(Until([&] {
            for (KelLocalSource &mic : mics) {
                SendTone(&mic);
            }
            return heardAll();
        })) << ::testing::PrintToString(m[0]->Frames()) << ::testing::PrintToString(m[1]->Frames())
            << ::testing::PrintToString(m[2]->Frames());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m[i]->FramesOf(ids[i]), 0);  // nobody hears itself
            // Checked at the router as well: the next member's audio was relayed to this one and
            // its own was not sent back, so the silence is not the work of the receiver.
            EXPECT_GT(router_->Relayed(LocalUriOf(m[i]), ids[(i + 1) % 3]), 0u);
            EXPECT_EQ(router_->Relayed(LocalUriOf(m[i]), ids[i]), 0u);
        }
        EXPECT_EQ(router_->Collisions(), 0u);
        if (c.impairment.lossPercent > 0) {
            // Shows that the impairment was in force; otherwise the lossy row would be a second
            // clean one.
            EXPECT_GT(router_->Dropped(), 0u);
        }
        ASSERT_NO_FATAL_FAILURE(EndAll(m));
        for (KelLocalSource &mic : mics) {
            KelLocalSourceDestruct(&mic);
        }
        TearDown();
        SetUp();
    }
}

}  // namespace

namespace {

// Three members with a microphone and a camera each.
// The router's answer states the most a member may send it, or leaves it
// unstated (0): a stated bandwidth becomes the member's remote receive limit
// (read after the answer to its re-initiate); an unstated one leaves the
// limit in force (taken as 0, no uplink would be left to share among the
// member's senders, whose rates then never moved again).
TEST_F(KelClientConferenceMediaTest, ABandwidthTheRouterLeavesUnstatedLeavesTheLimitsInForce) {
    conference_.FollowSourceUpdates(true);
    constexpr KelUint32 kDefault = kelClientMediaSessionDefaultMaxBandwidth;
    const struct {
        const char *member;
        KelUint32 stated, expected;
    } cases[] = {{"a", 2000000, 2000000}, {"b", 0, kDefault}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stated);
        // Set before the join, because the router's answer carries it. The first row states
        // 2000000 and the member takes that as its limit; the second states 0 and the default has
        // to remain.
        router_->SetReceiveBandwidth(c.stated);
        KelLocalSource mics[2];
        Endpoint *e = MemberWithMic(c.member, 1, &mics[0]);
        Join(e, "conf1");
        ASSERT_TRUE(e->WaitFor("joined"));
        // A second microphone: the re-initiate's answer (the first one again)
        // reaches the member, which then hears of its new source.
        ASSERT_NE(KelLocalSourceConstruct(&mics[1], KEL_SOURCETYPE_AUDIO, "mic", nullptr, &e->lp, A()), nullptr);
        ASSERT_EQ(KelLocalSourceShare(&mics[1]), 0);
        ASSERT_TRUE(e->WaitFor("source added " + std::to_string(KelLocalSourceGetId(&mics[1]))));
        EXPECT_EQ(KelLocalParticipantGetRemoteRecvBandwidth(&e->lp), c.expected);
        EXPECT_TRUE(KelLocalParticipantEndCall(&e->lp));
        ASSERT_TRUE(Idle(e));
        for (KelLocalSource &m : mics) {
            KelLocalSourceUnshare(&m);
            KelLocalSourceDestruct(&m);
        }
        DestroyParticipants();
    }
}

// Three members with fixed ids: index 0 is a with microphone 1 and camera 3, index 1 is b with 5
// and 7, index 2 is c with 9 and 11. Start is called by the tests and not by SetUp, so a test with
// several rows calls it anew after each rebuild; Finish undoes it.
class KelClientConferenceVideoTest : public KelClientConferenceMediaTest {
  protected:
    void Start() {
        for (int i = 0; i < 3; ++i) {
            const char name[2] = {static_cast<char>('a' + i), 0};
            m[i] = MemberWithMic(name, micIds[i], &mics[i]);
            AddCamera(m[i], &cameras[i], &stats[i]);
            // The tests look frames up by these fixed ids, so a shift in the numbering has to show
            // here and not as a missing frame later.
            ASSERT_EQ(KelLocalSourceGetId(&cameras[i]), cameraIds[i]);
        }
        ASSERT_NO_FATAL_FAILURE(JoinAndSeeSources(m, cameraIds));
    }
    // Sends audio every round and a picture on every camera every third
    // round until done holds (false after the deadline).
    bool Flow(const std::function<bool()> &done) {
        // round starts anew with the call, so its first pass sends pictures and then every third
        // one does: 0, 3, 6. sequence belongs to the fixture and goes on rising across calls. done
        // is asked after the sending, so at least one round goes out even when it holds already.
        int round = 0;
        return Until([&] {
            for (KelLocalSource &mic : mics) {
                SendTone(&mic);
            }
            if (round++ % 3 == 0) {
                for (KelLocalSource &camera : cameras) {
                    SendPicture(&camera, sequence);
                }
                ++sequence;
            }
            return done();
        });
    }
    void Finish() {
        // The calls end before the sources they carry are destructed, and those go before TearDown
        // destroys their participants.
        ASSERT_NO_FATAL_FAILURE(EndAll(m));
        for (int i = 0; i < 3; ++i) {
            KelLocalSourceDestruct(&cameras[i]);
            KelLocalSourceDestruct(&mics[i]);
        }
    }
    std::string Counts() {
        std::string text;
        for (Endpoint *e : m) {
            text += ::testing::PrintToString(e->Frames()) + " ";
        }
        return text;
    }
    bool Saw(int viewer, KelUint source, int frames) { return m[viewer]->FramesOf(source) >= frames; }

    const KelUint micIds[3] = {1, 5, 9};
    const KelUint cameraIds[3] = {3, 7, 11};
    // The video plug-ins have pointers to these until their participants are destroyed, which
    // TearDown does while the fixture's members still exist.
    keltest::TestVideoStats stats[3];
    KelLocalSource mics[3], cameras[3];
    Endpoint *m[3] = {};
    KelUint32 sequence = 0;
};

// Each member needs ten audio frames and twenty pictures of both others. The impairment starts
// once everyone has joined. Loss may delay pictures but not damage them: corrupt must stay 0 on
// lossy legs too.
TEST_F(KelClientConferenceVideoTest, AudioAndVideoReachEveryMemberAlsoOverLossyLegs) {
    const LegCase cases[] = {
        {"clean legs", {0, 0, 0, keltest::Seed()}},
        {"lossy legs", {5, 2, 2, keltest::Seed()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(keltest::SeedText(c.impairment.seed));
        Start();
        for (Endpoint *e : m) {
            router_->Impair(LocalUriOf(e), KEL_SOURCETYPE_VIDEO, c.impairment);
            router_->Impair(LocalUriOf(e), KEL_SOURCETYPE_AUDIO, c.impairment);
        }
        ASSERT_TRUE(Flow([&] {
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    if (j != i && (!Saw(i, micIds[j], 10) || !Saw(i, cameraIds[j], 20))) {
                        return false;
                    }
                }
            }
            return true;
        })) << Counts();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(stats[i].corrupt.load(), 0);
        }
        if (c.impairment.lossPercent > 0) {
            // The decoders' NACKs reached the senders through the router.
            EXPECT_GT(router_->Dropped(), 0u);
            EXPECT_GT(router_->RtcpRelayed(), 0u);
        }
        EXPECT_EQ(router_->Collisions(), 0u);
        Finish();
        TearDown();
        SetUp();
    }
}

// a hides b, whose video has to stop at the router while c's video and b's audio go on, and
// showing b again has to bring it back. Hiding acts on a's selection alone, so c keeps seeing b.
TEST_F(KelClientConferenceVideoTest, HiddenSelectionStopsTheRelayedVideoAndShowingRestartsIt) {
    Start();
    const std::string a = LocalUriOf(m[0]);
    // a's generation 0 is b (the first other member to join).
    ASSERT_TRUE(Flow([&] { return Saw(0, cameraIds[1], 5) && Saw(0, cameraIds[2], 5); })) << Counts();
    ASSERT_TRUE(KelLocalParticipantHideSelected(&m[0]->lp, 0));
    // Waits without sending, so no new picture of b's enters the router between the focus's change
    // and the count taken next.
    ASSERT_TRUE(Until([&] { return !conference_.Selects(a, LocalUriOf(m[1])); }));
    const size_t relayedWhileShown = router_->Relayed(a, cameraIds[1]);
    const int cFrames = m[0]->FramesOf(cameraIds[2]);
    const int bAudio = m[0]->FramesOf(micIds[1]);
    // Ten more frames from c and ten more of b's audio show that the router was at work all this
    // time; without them an unchanged count for b's video would prove nothing.
    ASSERT_TRUE(Flow([&] { return Saw(0, cameraIds[2], cFrames + 10) && Saw(0, micIds[1], bAudio + 10); }))
        << Counts();
    EXPECT_EQ(router_->Relayed(a, cameraIds[1]), relayedWhileShown);  // b's video stopped; its audio did not
    EXPECT_TRUE(KelLocalParticipantShowSelected(&m[0]->lp, 0, nullptr));
    const int bFrames = m[0]->FramesOf(cameraIds[1]);
    ASSERT_TRUE(Flow([&] { return Saw(0, cameraIds[1], bFrames + 10); })) << Counts();
    EXPECT_GT(router_->Relayed(a, cameraIds[1]), relayedWhileShown);
    // The others saw b all along.
    EXPECT_TRUE(Saw(2, cameraIds[1], 20));
    Finish();
}

TEST_F(KelClientConferenceMediaTest, GenericDataGoesToOneMemberOrToAll) {
    conference_.RelayData(true);
    Endpoint *m[3] = {Member("a"), Member("b"), Member("c")};
    for (Endpoint *e : m) {
        Join(e, "conf1");
        ASSERT_TRUE(e->WaitFor("joined"));
        ASSERT_TRUE(Until([&] { return Count(e, "participant added") >= 1; }));
    }
    // The first joiners learn of the later ones after their own join, so full rosters are awaited
    // in a second pass. b in particular has to know c to address it.
    for (Endpoint *e : m) {
        ASSERT_TRUE(Until([&] { return Count(e, "participant added") == 3; }));
    }
    const std::string from = LocalUriOf(m[1]);
    EXPECT_EQ(KelLocalParticipantSendConferenceGenericData(&m[1]->lp, nullptr, "chat", "to all"),
              KEL_SENDGENERICDATA_SENT);
    ASSERT_TRUE(m[0]->WaitFor("data " + from + " chat to all"));
    ASSERT_TRUE(m[2]->WaitFor("data " + from + " chat to all"));
    // To c alone: found by its URI among b's participants.
    KelRemoteParticipant c;
    KelUri cUri;
    ASSERT_NE(KelUriConstructCStr(&cUri, LocalUriOf(m[2]).c_str(), A()), nullptr);
    ASSERT_NE(KelLocalParticipantFindRemoteParticipant_(&m[1]->lp, &c, &cUri), nullptr);
    KelUriDestruct(&cUri);
    EXPECT_EQ(KelLocalParticipantSendConferenceGenericData(&m[1]->lp, &c, "chat", "to c"), KEL_SENDGENERICDATA_SENT);
    KelRemoteParticipantDestruct(&c);
    ASSERT_TRUE(m[2]->WaitFor("data " + from + " chat to c"));
    // a never hears it: its next message from b comes first.
    EXPECT_EQ(KelLocalParticipantSendConferenceGenericData(&m[1]->lp, nullptr, "chat", "again"),
              KEL_SENDGENERICDATA_SENT);
    ASSERT_TRUE(m[0]->WaitFor("data " + from + " chat again"));
    // The messages "to all" and "again" make two; the one meant for c would make three. b does not
    // get its own messages back.
    EXPECT_EQ(Count(m[0], "data "), 2u);
    EXPECT_EQ(Count(m[1], "data "), 0u);
    EndAll(m);
}

}  // namespace

// ---- selection, leave, boot and refused joins through the router ----

namespace {

// Separates what the focus selects from what the application is shown. The focus lists a itself
// first. Policy 2 shows the local entry while it is alone, policy 0 shows it beside others, policy
// 1 hides it; the list size then cuts what remains.
TEST_F(KelClientConferenceMediaTest, SelfViewPolicyAndListSizeShapeWhatTheApplicationIsShown) {
    // The focus puts each member first in its own selection.
    conference_.SelectSelf(true);
    KelLocalSource mics[3];
    const KelUint ids[3] = {1, 3, 5};
    Endpoint *m[3] = {MemberWithMic("a", ids[0], &mics[0]), MemberWithMic("b", ids[1], &mics[1]),
                      MemberWithMic("c", ids[2], &mics[2])};
    KelLocalParticipant *a = &m[0]->lp;
    auto join = [&](int i) {
        Join(m[i], "conf1");
        ASSERT_TRUE(m[i]->WaitFor("joined"));
    };
    // Each step's batch as a sees it; a step without one is checked by the
    // next (a batch it should not have made would come in between).
    const struct Step {
        const char *name;
        std::function<void()> action;
        // Places follow from the focus's order a, b. With policy 0 a enters at 0 and pushes b from
        // 0 to 1: b 0>1 a 24>0 |2. With policy 1 a drops out and b returns to 0. In the last step
        // size 1 takes b and not a, so policy 1 still holds and is applied before the size.
        const char *batch;
    } steps[] = {
        {"alone with list size 0", [&] { join(0); }, nullptr},
        {"list size 24: policy 2 shows the only entry", [&] { KelLocalParticipantSetSelectedListSize(a, 24); },
         "selection a 24>0 |1"},
        {"a second entry: the local one goes", [&] { join(1); }, "selection a 0>24 b 24>0 |1"},
        {"policy 0 shows it beside b", [&] { KelLocalParticipantSetSelfViewPolicy(a, 0); },
         "selection b 0>1 a 24>0 |2"},
        {"policy 1 never shows it", [&] { KelLocalParticipantSetSelfViewPolicy(a, 1); },
         "selection a 0>24 b 1>0 |1"},
        {"list size 0 keeps nothing", [&] { KelLocalParticipantSetSelectedListSize(a, 0); }, "selection b 0>24 |0"},
        {"c joins unseen", [&] { join(2); }, nullptr},
        {"list size 1 takes the first", [&] { KelLocalParticipantSetSelectedListSize(a, 1); },
         "selection b 24>0 |1"},
    };
    std::vector<std::string> expected;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_NO_FATAL_FAILURE(step.action());
        if (step.batch != nullptr) {
            expected.push_back(step.batch);
            ASSERT_TRUE(m[0]->WaitFor(step.batch));
        }
    }
    std::vector<std::string> batches;
    for (const std::string &e : m[0]->Events()) {
        if (e.rfind("selection", 0) == 0) {
            batches.push_back(e);
        }
    }
    EXPECT_EQ(batches, expected);
    // The policies reached the focus; what a is shown leaves the media alone:
    // with one entry it still hears both others through the router.
    const std::vector<std::string> heard = conference_.Heard();
    EXPECT_NE(std::find(heard.begin(), heard.end(), "self view 0"), heard.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), "self view 1"), heard.end());
    ASSERT_TRUE(Until([&] {
        for (KelLocalSource &mic : mics) {
            SendTone(&mic);
        }
        return m[0]->FramesOf(ids[1]) >= 10 && m[0]->FramesOf(ids[2]) >= 10;
    })) << ::testing::PrintToString(m[0]->Frames());
    ASSERT_NO_FATAL_FAILURE(EndAll(m));
    for (KelLocalSource &mic : mics) {
        KelLocalSourceDestruct(&mic);
    }
}

// Results map to reasons: 4 to 6, 5 to 7, 1 to 2, and 2, 6 and 7 to 9. The join is kept waiting by
// AcceptLater, so the report made by hand is the first the conference gets.
TEST_F(KelClientConferenceMediaTest, JoinResultsEndTheCallWithTheirReasons) {
    // The focus's membership refuses only with 403 (result 3, covered
    // above); the other results reach the conference as its membership
    // reports them, while the focus still has the join waiting.
    const struct {
        KelUint result;
        const char *ended;
    } cases[] = {{4, "ended 6"}, {5, "ended 7"}, {1, "ended 2"}, {2, "ended 9"}, {6, "ended 9"}, {7, "ended 9"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        conference_.AddConference("waiting", keltest::TestConference::Admission::AcceptLater);
        KelLocalSource mic;
        // The focus's record of what it heard outlives the case: a name of its own.
        Endpoint *e = MemberWithMic(("m" + std::to_string(c.result)).c_str(), 1, &mic);
        Join(e, "waiting");
        ASSERT_TRUE(Until([&] {
            const std::vector<std::string> heard = conference_.Heard();
            return std::find(heard.begin(), heard.end(), "join " + LocalUriOf(e) + " waiting") != heard.end();
        }));
        ASSERT_TRUE(KelLocalParticipantCheckOutConference(&e->lp))
            << KelLocalParticipantCallStateName(e->State()) << ::testing::PrintToString(e->Events());
        // The checkout keeps the conference in place while the test calls into it from outside. It
        // is handed back before the wait, because the end is not reported while a reference is
        // out.
        KelMembershipHandler *handler = &e->lp.conference->memberHandler.base;
        handler->plugIn->joinCompleted(handler, nullptr, c.result);
        KelLocalParticipantCheckInCall(&e->lp);
        ASSERT_TRUE(e->WaitFor(c.ended));
        ASSERT_TRUE(Idle(e));
        // A late admission finds the conference done: nothing more happens.
        conference_.AcceptPending();
        // The end is the single event: with a failed join not even the focus's answer is reported.
        EXPECT_EQ(e->Events(), (std::vector<std::string>{c.ended}));
        EXPECT_EQ(e->State(), KEL_LOCALPARTICIPANTCALLSTATE_IDLE);
        KelLocalSourceDestruct(&mic);
        TearDown();
        SetUp();
    }
}

// Leaving and being booted have to look the same to b but for the reason: first an empty
// selection, then for each participant its sources and itself, at last the end. a and c lose b and
// nothing else, which fresh frames between them show.
TEST_F(KelClientConferenceVideoTest, ALeavingOrBootedMemberLosesEveryoneFirstAndTheOthersGoOn) {
    const struct {
        const char *name;
        bool boot;
        const char *ended;
    } cases[] = {{"leave", false, "ended 0"}, {"boot", true, "ended 5"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(Flow([&] {
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    if (j != i && (!Saw(i, micIds[j], 5) || !Saw(i, cameraIds[j], 5))) {
                        return false;
                    }
                }
            }
            return true;
        })) << Counts();
        Endpoint *b = m[1];
        // Without a list size b is shown nobody and there would be no selection to withdraw when
        // it goes.
        KelLocalParticipantSetSelectedListSize(&b->lp, 24);
        ASSERT_TRUE(b->WaitFor("selection a 24>0 c 24>1 |2"));
        const size_t before = b->Events().size();
        if (c.boot) {
            ASSERT_TRUE(conference_.Boot(LocalUriOf(b)));
        } else {
            EXPECT_TRUE(KelLocalParticipantEndCall(&b->lp));
        }
        ASSERT_TRUE(b->WaitFor(c.ended));
        ASSERT_TRUE(Idle(b));
        // b is shown nobody, loses each participant after its sources, and
        // only then hears its call end.
        const std::vector<std::string> all = b->Events();
        std::vector<std::string> tail(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        std::erase_if(tail, [](const std::string &e) {
            return e.rfind("selection", 0) != 0 && e.rfind("source removed", 0) != 0 &&
                   e.rfind("participant removed", 0) != 0 && e.rfind("ended", 0) != 0;
        });
        ASSERT_FALSE(tail.empty());
        // Emptied from the back: c leaves place 1, then a place 0, and nothing is shown.
        EXPECT_EQ(tail.front(), "selection c 1>24 a 0>24 |0");
        EXPECT_EQ(tail.back(), c.ended);
        EXPECT_EQ(std::count(tail.begin(), tail.end(), c.ended), 1);
        // Gives the index, or the length of tail for a text that is missing; the bounds below then
        // fail too. The last index is the end of the call, so a removal has to come before it.
        auto at = [&](const std::string &e) { return std::find(tail.begin(), tail.end(), e) - tail.begin(); };
        for (int j : {0, 2}) {
            const auto removed = at("participant removed " + LocalUriOf(m[j]));
            EXPECT_LT(removed, static_cast<std::ptrdiff_t>(tail.size()) - 1);
            EXPECT_LT(at("source removed " + std::to_string(micIds[j])), removed);
            EXPECT_LT(at("source removed " + std::to_string(cameraIds[j])), removed);
        }
        EXPECT_EQ(Count(b, "participant removed"), 3u);
        // The other two lose b and go on seeing and hearing each other.
        for (int i : {0, 2}) {
            ASSERT_TRUE(m[i]->WaitFor("participant removed " + LocalUriOf(b)));
        }
        EXPECT_EQ(conference_.Roster(), (std::vector<std::string>{LocalUriOf(m[0]), LocalUriOf(m[2])}));
        // Counts at this moment, after b's removal has been seen; ten more in each direction prove
        // that media still flows without b.
        const int seen[4] = {m[0]->FramesOf(micIds[2]), m[0]->FramesOf(cameraIds[2]), m[2]->FramesOf(micIds[0]),
                             m[2]->FramesOf(cameraIds[0])};
        ASSERT_TRUE(Flow([&] {
            return Saw(0, micIds[2], seen[0] + 10) && Saw(0, cameraIds[2], seen[1] + 10) &&
                   Saw(2, micIds[0], seen[2] + 10) && Saw(2, cameraIds[0], seen[3] + 10);
        })) << Counts();
        // b has no call left and EndCall would be false for it, so EndAll and Finish do not fit
        // here.
        for (int i : {0, 2}) {
            EXPECT_TRUE(KelLocalParticipantEndCall(&m[i]->lp));
        }
        for (Endpoint *e : m) {
            ASSERT_TRUE(Idle(e));
        }
        for (int i = 0; i < 3; ++i) {
            KelLocalSourceDestruct(&cameras[i]);
            KelLocalSourceDestruct(&mics[i]);
        }
        TearDown();
        SetUp();
    }
}

}  // namespace

// ---- the end of a call racing the signalling thread ----

namespace {

// Holds the socket/timer loop (the thread of every stack and media session
// here) inside a timer callback until released.
class LoopGate {
  public:
    // The timer belongs to the loop to be held, so its callback occupies the very thread that
    // would deliver completions.
    explicit LoopGate(KelTimerManager *timers) { KelTimerConstruct(&timer_, Hold, this, timers); }
    ~LoopGate() {
        // Opens the gate first: the callback may still be waiting on the loop when the timer is to
        // be destructed. A test gets the release by leaving the gate's scope.
        Release();
        KelTimerDestruct(&timer_);
    }
    // True means that the callback is running and the loop stands still, not merely that the timer
    // was started.
    bool Close() { return KelTimerStart(&timer_, 1) && Until([&] { return held_.load(); }); }
    void Release() { release_ = true; }

  private:
    static void Hold(KelTimer *, void *userData) {
        auto *gate = static_cast<LoopGate *>(userData);
        gate->held_ = true;
        // Until gives up at its deadline, so a gate left closed cannot hold the loop for good.
        Until([&] { return gate->release_.load(); });
    }
    KelTimer timer_{};
    std::atomic<bool> held_{false}, release_{false};
};

bool CompletionsArrived(KelLocalParticipant *lp) {
    // The loop's thread clears these flags, hence the participant's lock. Both may be down while
    // the call is not yet reset, because a reference is still out.
    KelMutexLocker lock(&lp->mutex);
    return !lp->waitingForConf && !lp->waitingForSession;
}

// An ending call is reset by whichever comes last, the leave and termination completions or the
// return of the last reference. The rows force these orders, let the boot win, end the call from
// inside the boot's batch and destroy the participant during the reset. In each of them there is
// one end, it is the last event, and both participants were removed before.
TEST_F(KelClientConferenceTest, EndingRacesTheLeaveAndTerminationCompletionsInEveryOrder) {
    enum class Order { CompletionsFirst, CheckInFirst, BootFirst, EndInsideTheBootBatch, DestroyDuringTheReset };
    const struct {
        const char *name;
        Order order;
        const char *ended;
    } cases[] = {
        {"leave and termination complete before the last check-in", Order::CompletionsFirst, "ended 0"},
        {"the check-in comes first: the loop's completion resets", Order::CheckInFirst, "ended 0"},
        {"the focus boots first: ending comes too late", Order::BootFirst, "ended 5"},
        {"ended from inside the boot's batch on the loop", Order::EndInsideTheBootBatch, "ended 0"},
        {"destroyed while the loop runs the reset", Order::DestroyDuringTheReset, "ended 5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint *other = Member("o");
        Endpoint *e = Member("e");
        for (Endpoint *x : {other, e}) {
            Join(x, "conf1");
            ASSERT_TRUE(x->WaitFor("joined"));
        }
        ASSERT_TRUE(Until([&] { return Count(e, "participant added") == 2; }));
        const std::string otherRemoved = "participant removed " + LocalUriOf(other);
        // The hooks below capture these, so they live outside the switch until the hook is taken
        // off at the bottom of the loop.
        std::atomic<bool> endedInside{false}, inReset{false}, destroying{false}, destroyed{false};
        switch (c.order) {
            case Order::CompletionsFirst:
                // A reference of the test's keeps the call from completing.
                ASSERT_TRUE(KelLocalParticipantCheckOutCall(&e->lp));
                EXPECT_TRUE(KelLocalParticipantEndCall(&e->lp));
                // Both completions are in and still nothing is reported: the test's reference is
                // the one thing outstanding.
                ASSERT_TRUE(Until([&] { return CompletionsArrived(&e->lp); }));
                EXPECT_EQ(e->State(), KEL_LOCALPARTICIPANTCALLSTATE_DISCONNECTING);
                EXPECT_EQ(Count(e, "ended "), 0u);
                KelLocalParticipantCheckInCall(&e->lp);  // the reset runs here
                EXPECT_EQ(e->State(), KEL_LOCALPARTICIPANTCALLSTATE_IDLE);
                break;
            case Order::CheckInFirst: {
                // With the loop held, EndCall gives its references back while the completions
                // cannot come in. Leaving the braces destructs the gate, the loop runs on, and its
                // last completion does the reset.
                LoopGate gate(KelSocketTimerLoopGetTimerManager(&loop_));
                ASSERT_TRUE(gate.Close());
                EXPECT_TRUE(KelLocalParticipantEndCall(&e->lp));
                EXPECT_EQ(e->State(), KEL_LOCALPARTICIPANTCALLSTATE_DISCONNECTING);
                EXPECT_FALSE(CompletionsArrived(&e->lp));
                EXPECT_EQ(Count(e, "ended "), 0u);
                break;
            }
            case Order::BootFirst:
                // The reference holds the call in DISCONNECTING, which could otherwise pass too
                // quickly to be seen. In that state EndCall is refused, and the reason stays the
                // focus's 5.
                ASSERT_TRUE(KelLocalParticipantCheckOutCall(&e->lp));
                ASSERT_TRUE(conference_.Boot(LocalUriOf(e)));
                ASSERT_TRUE(Until([&] { return e->State() == KEL_LOCALPARTICIPANTCALLSTATE_DISCONNECTING; }));
                EXPECT_FALSE(KelLocalParticipantEndCall(&e->lp));
                KelLocalParticipantCheckInCall(&e->lp);
                break;
            case Order::EndInsideTheBootBatch:
                // The hook runs inside the boot's batch on the loop. Ending there is still
                // accepted, and the reason becomes the local 0 instead of the boot's 5.
                e->OnEvent([&](const std::string &event) {
                    if (event == otherRemoved) {
                        endedInside = KelLocalParticipantEndCall(&e->lp) != 0;
                    }
                });
                ASSERT_TRUE(conference_.Boot(LocalUriOf(e)));
                ASSERT_TRUE(e->WaitFor(c.ended));
                EXPECT_TRUE(endedInside.load());
                break;
            case Order::DestroyDuringTheReset: {
                e->OnEvent([&](const std::string &event) {
                    if (event.rfind("ended", 0) != 0) {
                        return;
                    }
                    // The two flags line the threads up: the test starts the destruction once the
                    // reset is inside this callback, and the callback goes on once the destruction
                    // is about to start.
                    inReset = true;
                    Until([&] { return destroying.load(); });
                    // A destruction that did not wait would finish meanwhile
                    // (and the rest of this reset touch freed memory).
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                    while (!destroyed && std::chrono::steady_clock::now() < limit) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    EXPECT_FALSE(destroyed.load());
                });
                ASSERT_TRUE(conference_.Boot(LocalUriOf(e)));
                ASSERT_TRUE(Until([&] { return inReset.load(); }));
                keltest::Threads destroyer;
                destroyer.Start([&] {
                    destroying = true;
                    KelLocalParticipantDestruct(&e->lp);
                    destroyed = true;
                });
                destroyer.Join();
                // e itself remains, so its events can be read below; its participant's state
                // cannot, which is why Idle is skipped.
                e->lpBuilt = false;
                break;
            }
        }
        ASSERT_TRUE(e->WaitFor(c.ended));
        if (e->lpBuilt) {
            ASSERT_TRUE(Idle(e));
        }
        EXPECT_EQ(Count(e, "ended "), 1u);
        // Everyone left before the end was reported, whichever thread ran it.
        const std::vector<std::string> events = e->Events();
        EXPECT_EQ(events.back(), c.ended);
        EXPECT_EQ(Count(e, "participant removed"), 2u);
        e->OnEvent(nullptr);
        EXPECT_TRUE(KelLocalParticipantEndCall(&other->lp));
        ASSERT_TRUE(Idle(other));
        TearDown();
        SetUp();
    }
}

// The selected-list size may come from a decoder's thread holding its
// decoder's lock (the renderer's resource check). Its selection batch is
// delivered there; a member's removal produced meanwhile on the signalling
// thread is not: that delivery destroys the member's decoders, taking their
// locks (and, for the asking decoder's own source, waiting for the very
// thread that would deliver it). The removal waits for the list size's
// delivery to end and its producer delivers it. Here the list size's
// selection callback holds its delivery until the removal is queued behind
// it, and the removal's callback takes the "decoder's" lock.
TEST_F(KelClientConferenceTest, AListSizeFromADecodersThreadLeavesARemovalToItsProducer) {
    Endpoint *a = Member("a");
    Endpoint *b = Member("b");
    Join(a, "conf1");
    ASSERT_TRUE(a->WaitFor("joined"));
    Join(b, "conf1");
    ASSERT_TRUE(b->WaitFor("joined"));
    ASSERT_TRUE(Until([&] { return Count(a, "participant added") == 2u; }));
    ASSERT_TRUE(KelLocalParticipantCheckOutConference(&a->lp));
    KelClientConference *conference = a->lp.conference;
    KelLocalParticipantCheckInCall(&a->lp);
    auto queued = [&] {
        KelMutexLocker lock(&conference->mutex);
        return KelVectorSize(&conference->pendingUpdates);
    };
    // The focus's selection has reached a and nothing is being delivered
    // (notifier 0), so that the decoder's list size is delivered on its
    // own thread.
    auto quiet = [&] {
        KelMutexLocker lock(&conference->mutex);
        return KelVectorSize(&conference->selected) != 0 && conference->notifier == 0 &&
               KelVectorEmpty(&conference->pendingUpdates);
    };
    // Recursive, so that a removal delivered on the decoder's own thread would take the lock again
    // and be recorded: the test then fails on the thread's id and does not hang.
    std::recursive_mutex decoderLock;
    std::atomic<std::thread::id> decoderThread{};
    std::atomic<bool> heldInside{false}, asked{false};
    std::mutex seenMutex;
    std::vector<std::thread::id> removedOn;
    a->OnEvent([&](const std::string &event) {
        // Stops one delivery, the first on the decoder's thread. heldInside goes up before the
        // wait, because the main thread looks for it to end b's call, and that in turn queues the
        // removal waited for here.
        if (event.rfind("selection", 0) == 0 && std::this_thread::get_id() == decoderThread.load() && !heldInside) {
            heldInside = true;
            EXPECT_TRUE(Until([&] { return queued() > 0; }));
        } else if (event.rfind("participant removed", 0) == 0) {
            std::lock_guard<std::recursive_mutex> decoder(decoderLock);  // as destroying the member's decoder does
            std::lock_guard<std::mutex> lock(seenMutex);
            removedOn.push_back(std::this_thread::get_id());
        }
    });
    struct HookOff {  // before the hook's state goes, whichever way the test ends
        Endpoint *e;
        ~HookOff() { e->OnEvent(nullptr); }
    } hookOff{a};
    // A focus event that comes in between delivers the size on its thread
    // instead: the size is asked again.
    for (int attempt = 0; attempt < 20 && !heldInside; ++attempt) {
        KelLocalParticipantSetSelectedListSize(&a->lp, 0);  // so that the decoder's size selects
        ASSERT_TRUE(Until(quiet));
        asked = false;
        keltest::Threads decoder;
        decoder.Start([&] {
            decoderThread = std::this_thread::get_id();
            std::lock_guard<std::recursive_mutex> held(decoderLock);
            KelLocalParticipantSetSelectedListSize(&a->lp, 2);
            asked = true;
        });
        // asked without heldInside means that another thread delivered this size; the attempt is
        // over and the loop tries again.
        ASSERT_TRUE(Until([&] { return heldInside || asked; }));
        if (heldInside) {
            EXPECT_TRUE(KelLocalParticipantEndCall(&b->lp));
        }
        // The decoder's thread gives its lock back as it ends; the removal's callback, which may
        // be waiting for that lock on another thread, can then finish.
        decoder.Join();
    }
    ASSERT_TRUE(heldInside.load());
    ASSERT_TRUE(Idle(b));
    ASSERT_TRUE(Until([&] { return Count(a, "participant removed") == 1u; }));
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        ASSERT_EQ(removedOn.size(), 1u);
        EXPECT_NE(removedOn[0], decoderThread.load());
    }
    EXPECT_TRUE(KelLocalParticipantEndCall(&a->lp));
    ASSERT_TRUE(Idle(a));
}

// One thread keeps querying a and changing its list size while b and c join and leave four times.
// Nothing is expected of a single query; the check is that the batches a was given still fit
// together when replayed at the end.
TEST_F(KelClientConferenceTest, TheApplicationQueriesWhileBatchesArrive) {
    Endpoint *m[3] = {Member("a"), Member("b"), Member("c")};
    KelLocalParticipant *a = &m[0]->lp;
    Join(m[0], "conf1");
    ASSERT_TRUE(m[0]->WaitFor("joined"));
    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    auto unselected = [](Endpoint *e) {
        std::vector<std::string> rest = e->Events();
        std::erase_if(rest, [](const std::string &x) { return x.rfind("selection", 0) == 0; });
        return rest;
    };
    keltest::Threads application([&] { stop = true; });
    // Paced: a batch per query is plenty.
    application.Start([&] {
        // Runs through 1, 2, 0 and so on, so that successive queries ask for different sizes and
        // selection batches keep coming beside the focus's own.
        KelUint size = 0;
        while (!stop) {
            KelVector_KelRemoteParticipant all;
            KelVectorConstructDefault(&all, A());
            KelLocalParticipantGetRemoteParticipants(a, &all);
            for (KelRemoteParticipant *p = all.begin; p != all.end; ++p) {
                KelVector_KelRemoteSource sources;
                KelVectorConstructDefault(&sources, A());
                KelRemoteParticipantGetSources(p, &sources);
                KelVectorDestruct(&sources);
                KelRemoteParticipant found;
                // p is from a copied list, so the participant may have left by now: null is a fine
                // answer, and only a record that was found is to be destructed.
                if (KelLocalParticipantFindRemoteParticipant_(a, &found, KelRemoteParticipantGetUri(p)) != nullptr) {
                    KelRemoteParticipantDestruct(&found);
                }
            }
            KelVectorDestruct(&all);
            char id[8];
            KelLocalParticipantGetConferenceId(a, id, sizeof id);
            size = (size + 1) % 3;
            KelLocalParticipantSetSelectedListSize(a, size);
            ++queries;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        for (Endpoint *e : {m[1], m[2]}) {
            Join(e, "conf1");
            ASSERT_TRUE(e->WaitFor("joined"));
        }
        // a counts itself once and two more in each round: 3 after the first, 9 after the fourth.
        // The removals below lack the one, going from 2 to 8, since a stays.
        ASSERT_TRUE(Until([&] { return Count(m[0], "participant added") == 1u + 2u * (round + 1); }))
            << round << ::testing::PrintToString(unselected(m[0]));
        EXPECT_TRUE(KelLocalParticipantHideSelected(a, 0));
        EXPECT_TRUE(KelLocalParticipantShowSelected(a, 0, nullptr));
        for (Endpoint *e : {m[1], m[2]}) {
            EXPECT_TRUE(KelLocalParticipantEndCall(&e->lp));
            ASSERT_TRUE(Idle(e));
        }
        ASSERT_TRUE(Until([&] { return Count(m[0], "participant removed") == 2u * (round + 1); }));
    }
    ASSERT_TRUE(Until([&] { return queries.load() > 0; }));
    stop = true;
    application.Join();
    // Replayed in order, the batches a was given never move an entry from
    // a position it did not hold, and each ends with the count it reports.
    std::map<std::string, KelUint32> position;
    size_t batches = 0;
    for (const std::string &event : m[0]->Events()) {
        if (event.rfind("selection", 0) != 0) {
            continue;
        }
        ++batches;
        // Skips the word selection, nine letters. What remains of selection b 24>0 c 24>1 |2 is
        // read as pairs of name and move up to the bar, whose number is the count.
        std::istringstream in(event.substr(9));
        std::string word;
        while (in >> word && word[0] != '|') {
            std::string move;
            in >> move;
            const KelUint32 from = static_cast<KelUint32>(std::stoul(move.substr(0, move.find('>'))));
            const KelUint32 to = static_cast<KelUint32>(std::stoul(move.substr(move.find('>') + 1)));
            // A name seen for the first time starts as not shown. b and c return under the same
            // names, so a leave that did not move them back to 24 would fail at their next entry,
            // where from is 24.
            auto it = position.try_emplace(word, kelClientConferenceMaxSelected).first;
            EXPECT_EQ(it->second, from) << event;
            it->second = to;
        }
        const auto shown = std::count_if(position.begin(), position.end(),
                                         [](const auto &p) { return p.second != kelClientConferenceMaxSelected; });
        EXPECT_EQ(std::to_string(shown), word.substr(1)) << event;
    }
    EXPECT_GT(batches, 0u);
    EXPECT_TRUE(KelLocalParticipantEndCall(a));
    ASSERT_TRUE(Idle(m[0]));
}

}  // namespace
