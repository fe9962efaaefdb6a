// The application participant over the framework's own loop and transports:
// construction results and what construction builds, the codec choice for
// audio, the call-end reasons and connectivity failures as application
// callbacks, and real joins, leaves, boots and refusals at an in-process
// conference focus on loopback.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestUriText.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelTransportManager.h"

namespace {

// The allocator behind the vectors, URIs, media and stacks that the tests build themselves.
KelAllocator *A() { return KelMallocAllocatorGet(); }

// Holds one framework user for the whole run. The loop and the transports therefore exist before
// the first test builds a participant and stay up until the last one is done, however often single
// tests initialise and release.
class FrameworkEnvironment : public ::testing::Environment {
  public:
    // A fatal failure here makes gtest skip the tests, which could not run without the framework.
    void SetUp() override { ASSERT_TRUE(KelAppFrameworkInitialize()); }
    void TearDown() override { KelAppFrameworkUninitialize(); }
};
// Initialised before main, so the environment is registered before the tests start. gtest takes
// ownership of the object; deleting it here would free it twice.
const ::testing::Environment *const frameworkEnvironment =
    ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

// The caller owns the returned address and must destruct it. A port of 0 in the text asks the
// system for a free port.
KelTransportAddress Address(KelTransport *transport, const char *text) {
    KelTransportAddress address;
    KelTransportAddressConstructFromString(&address, transport, text, strlen(text));
    return address;
}

// The local address is destructed right after the push, while the list is destructed separately by
// its owner, here Build.
void PushAddress(KelVector_KelTransportAddress *list, KelTransport *transport, const char *text) {
    KelTransportAddress address = Address(transport, text);
    KelVectorPushBack(list, &address);
    KelTransportAddressDestruct(&address);
}

// What the application callbacks reported, as text.
struct Recorder {
    // Guards events and wrongHandle in Add, since a callback may arrive while the test is polling
    // for it.
    std::mutex mutex;
    std::vector<std::string> events;
    // The handle address that callbacks must carry. It is the address of the fixture's
    // participant_ member, so it stays the same when a test destructs and rebuilds the
    // participant.
    KelAppParticipant *handle = nullptr;
    // Sticky: one callback with a foreign handle sets it for the rest of the test, and Clear does
    // not reset it.
    bool wrongHandle = false;

    void Add(KelAppParticipant *h, const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        wrongHandle = wrongHandle || h != handle;
        events.push_back(e);
    }
    // Returns a copy taken under the lock, so a test can compare or print it while callbacks go on
    // adding.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Compares whole strings, so "connect failed" does not satisfy a wait for "connect".
    bool Has(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    // Polls through Has, which takes and releases the lock on each look, so Add can get in
    // between. An event recorded before the call counts at once. On timeout the failure message
    // lists what did arrive, and the false result lets the test stop.
    bool WaitFor(const std::string &e) {
        const bool got = keltest::WaitFor([&] { return Has(e); });
        if (!got) {
            ADD_FAILURE() << "no \"" << e << "\" among " << ::testing::PrintToString(Events());
        }
        return got;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
    // The user data is the recorder_ address that Build hands to the construct call; these static
    // functions use it to get back to the object.
    static Recorder *Of(void *ud) { return static_cast<Recorder *>(ud); }
    static void Connect(KelAppParticipant *h, void *ud) { Of(ud)->Add(h, "connect"); }
    static void ConnectFailed(KelAppParticipant *h, void *ud) { Of(ud)->Add(h, "connect failed"); }
    // The flag becomes part of the text, so a test tells "remote disconnect 0" from "remote
    // disconnect 1" by plain comparison.
    static void RemoteDisconnect(KelAppParticipant *h, KelUint flag, void *ud) {
        Of(ud)->Add(h, "remote disconnect " + std::to_string(flag));
    }
    static void LeaveCompleted(KelAppParticipant *h, void *ud) { Of(ud)->Add(h, "leave completed"); }
    static void Refer(KelAppParticipant *h, const char *refer, void *ud) { Of(ud)->Add(h, std::string("refer ") + refer); }
    static void CheckFailed(KelAppParticipant *h, KelUint reason, void *ud) {
        Of(ud)->Add(h, "check failed " + std::to_string(reason));
    }
    void RegisterAll(KelAppParticipant *h) {
        // Set before the first registration, so that no callback can be compared with a null
        // handle and counted as wrong.
        handle = h;
        KelAppParticipantRegisterConnectCallback(h, Connect);
        KelAppParticipantRegisterConnectFailedCallback(h, ConnectFailed);
        KelAppParticipantRegisterRemoteDisconnectCallback(h, RemoteDisconnect);
        KelAppParticipantRegisterLeaveCompletedCallback(h, LeaveCompleted);
        KelAppParticipantRegisterReferCallback(h, Refer);
        KelAppParticipantRegisterRtpSessionConnectivityCheckFailedCallback(h, CheckFailed);
    }
};

class KelAppParticipantTest : public ::testing::Test {
  protected:
    KelAppParticipantTest() : log_("info@KelAppFramework") {}
    // Cleans up whatever a test left built, including one that stopped at a failed ASSERT. It runs
    // before the fixture's members are destroyed, so recorder_ is still alive while the
    // participant goes away. Destructing must also null the handle, which the loops in the tests
    // rely on when they build again.
    void TearDown() override {
        if (participant_ != nullptr) {
            KelAppParticipantDestruct(&participant_);
        }
        EXPECT_EQ(participant_, nullptr);
    }
    // A participant listening on loopback with its media on loopback.
    KelInt Build(const std::vector<const char *> &listeners, bool precedenceEnabled = false,
                 const KelAppParticipantIpPrecedence &precedence = {}, KelUint lowAudioRate = 0) {
        // Both lists and the URI live only for the construct call and are destructed whether or
        // not it worked.
        KelVector_KelTransportAddress list, media;
        KelVectorConstructDefault(&list, A());
        KelVectorConstructDefault(&media, A());
        for (const char *text : listeners) {
            // Signalling listeners belong to the TCP transport, the media address below to the UDP
            // transport; the text alone does not say which.
            PushAddress(&list, KelAppParticipantGetTcpTransport(), text);
        }
        // Port 0 lets the system choose, so repeated builds do not compete for a fixed media port.
        PushAddress(&media, KelAppParticipantGetUdpTransport(), "127.0.0.1:0");
        KelUri uri;
        KelUriConstructScip(&uri, nullptr, "127.0.0.1", 0, "TCP", A());
        // Zero means success. The other values are returned unchanged, so that ConstructionResults
        // can tell one failure from another.
        const KelInt result =
            KelAppParticipantConstructEx(&participant_, "app", &uri, &list, &media, false, nullptr, lowAudioRate,
                                         precedenceEnabled, &precedence, nullptr, &recorder_);
        KelUriDestruct(&uri);
        KelVectorDestruct(&media);
        KelVectorDestruct(&list);
        // Registration needs a built participant; after a failed construction the handle is null.
        if (result == 0) {
            recorder_.RegisterAll(&participant_);
        }
        return result;
    }

    keltest::LogCapture log_;
    // Null means nothing is built. The API takes the address of this handle, and that address is
    // also what the callbacks are checked against.
    KelAppParticipant participant_ = nullptr;
    // Passed to the participant as user data, so it has to outlive it.
    Recorder recorder_;
};

TEST_F(KelAppParticipantTest, FrameworkInitialisationIsCounted) {
    // The environment holds one user; a second and its release leave the loop running.
    ASSERT_TRUE(KelAppFrameworkInitialize());
    // If this release shut the framework down instead of lowering the count, the build below would
    // have no loop or transports to work with.
    KelAppFrameworkUninitialize();
    EXPECT_GT(KelAppFrameworkGetLogCategory(), -1);
    ASSERT_EQ(Build({"127.0.0.1:0"}), 0);
    EXPECT_EQ(KelAppParticipantGetTcpTransport(),
              KelTransportManagerGetTransport(KelTransportManagerGetDefault(), "TCP"));
    EXPECT_EQ(KelAppParticipantGetUdpTransport(),
              KelTransportManagerGetTransport(KelTransportManagerGetDefault(), "UDP"));
}

TEST_F(KelAppParticipantTest, ConstructionResults) {
    struct Case {
        const char *name;
        std::vector<const char *> listeners;
        KelInt result;
        const char *error;  // the ERROR line, or null
    };
    const Case cases[] = {
        {"one listener", {"127.0.0.1:0"}, 0, nullptr},
        {"two listeners", {"127.0.0.1:0", "127.0.0.1:0"}, 0, nullptr},
        // No listener: the local participant has no URI to announce.
        {"no listener", {}, 3, "Local participant construct failed with 2"},
        // An address this machine does not have cannot be bound.
        {"unbindable listener", {"127.0.0.1:0", "192.0.2.1:0"}, 1, "Signaling stack add listner failed"},
    };
    // A successful case destructs its participant at the end of the pass and a failed one leaves
    // null, so the next Build starts from an empty handle.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        EXPECT_EQ(Build(c.listeners), c.result);
        const std::vector<std::string> errors = log_.Messages("ERROR");
        if (c.error != nullptr) {
            // Comparing the whole vector also proves that the failure logged one ERROR line and no
            // second one.
            EXPECT_EQ(errors, std::vector<std::string>{c.error});
            EXPECT_EQ(participant_, nullptr);
            continue;
        }
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        ASSERT_NE(participant_, nullptr);
        KelTransportAddress address;
        // Listener indexes run from 0 without gaps. With two listeners, 0 and 1 give an address
        // and 2, checked after the loop, gives none. An address that was obtained has to be
        // destructed before the variable is filled again.
        for (size_t i = 0; i < c.listeners.size(); ++i) {
            ASSERT_TRUE(KelScipSignalingStackGetListenerAddress(&participant_->signalingStack, i, &address)) << i;
            KelTransportAddressDestruct(&address);
        }
        EXPECT_FALSE(KelScipSignalingStackGetListenerAddress(&participant_->signalingStack, c.listeners.size(),
                                                             &address));
        // Three connections: video and application share the video list.
        KelVector_KelConnection connections;
        KelVectorConstructDefault(&connections, A());
        ASSERT_TRUE(KelLocalParticipantGetConnections(KelAppParticipantGetLocalParticipant(&participant_),
                                                      &connections));
        ASSERT_EQ(KelVectorSize(&connections), 3u);
        // The order matters: connection ids start at 1 and follow it, so video is 1, audio 2 and
        // application 3.
        const KelSourceType types[] = {KEL_SOURCETYPE_VIDEO, KEL_SOURCETYPE_AUDIO, KEL_SOURCETYPE_APPLICATION};
        const size_t mediaCounts[] = {1, 7, 1};
        for (KelSizeT i = 0; i < 3; ++i) {
            const KelConnection *connection = KelVectorAtConst(&connections, i);
            EXPECT_EQ(KelConnectionGetId(connection), static_cast<KelInt>(i + 1));
            EXPECT_EQ(KelConnectionGetSourceType(connection), types[i]);
            EXPECT_EQ(KelVectorSize(KelConnectionGetMediaConst(connection)), mediaCounts[i]);
        }
        KelVectorDestruct(&connections);
        // The echo suppressor starts off.
        EXPECT_FALSE(KelAppParticipantIsAesOn(&participant_));
        KelAppParticipantSetAesOn(&participant_);
        EXPECT_TRUE(KelAppParticipantIsAesOn(&participant_));
        EXPECT_FALSE(KelAppParticipantLeave(&participant_));  // idle: nothing to leave
        KelAppParticipantDestruct(&participant_);
        // Neither construction, the refused leave nor destruction may reach the application as an
        // event.
        EXPECT_TRUE(recorder_.Events().empty());
    }
}

TEST_F(KelAppParticipantTest, MediaInterfaceMustBeANumericAddress) {
    // A separate handle for the failing call, so that its null result is checked on its own and
    // participant_ stays free for the build that works.
    KelAppParticipant handle = nullptr;
    EXPECT_EQ(KelAppParticipantConstructWithMediaPortRange(&handle, "app", "127.0.0.1", 0, "not-an-address", 0, 65535,
                                                           nullptr, nullptr),
              nullptr);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(log_.Messages("ERROR"), std::vector<std::string>{"Invalid media interface address: not-an-address"});
    // A numeric one builds (signalling on every IPv4 address at a free port).
    ASSERT_EQ(KelAppParticipantConstruct(&participant_, "app", "127.0.0.1", 0, "127.0.0.1", nullptr, nullptr),
              &participant_);
}

TEST_F(KelAppParticipantTest, EchoSuppressorCallsAreSafeWithoutAParticipant) {
    KelAppParticipant empty = nullptr;
    // Covers both forms of absence: a null pointer to the handle, and a valid pointer to a handle
    // that is null. The cast gives both list elements the same type, without which the loop's list
    // type could not be deduced.
    for (KelAppParticipant *handle : {static_cast<KelAppParticipant *>(nullptr), &empty}) {
        EXPECT_EQ(KelAppParticipantGetAudioAes(handle), nullptr);
        KelAppParticipantSetAesOn(handle);
        EXPECT_FALSE(KelAppParticipantIsAesOn(handle));
        KelAppParticipantSetAesOff(handle);
        KelAppParticipantResetAes(handle);
        // Without a participant the call must give the same value as the suppressor function gives
        // for a null suppressor.
        EXPECT_EQ(KelAppParticipantGetAesEchoCoupling(handle), KelAudioAesGetEchoCoupling(nullptr));
        KelAppParticipantSetIpPrecedence(handle, nullptr);
    }
}

TEST_F(KelAppParticipantTest, PrecedenceSkipsValuesAbove63AndLogsThemAll) {
    struct Case {
        bool enabled;
        KelAppParticipantIpPrecedence precedence;  // audio, video, application, message, text, oam, signaling
        KelInt32 audio, video, application;        // what the media session then uses
        const char *line;
    };
    // A DSCP value has six bits, so 63 is the highest. In the second case video is 64, one too
    // many: audio 46 and application 26 are applied, yet the log line still shows the 64 that was
    // asked for.
    const Case cases[] = {
        {false, {46, 34, 26, 18, 10, 8, 24}, -1, -1, -1, nullptr},
        {true, {46, 64, 26, 18, 10, 8, 24}, 46, -1, 26,
         "Using media DSCP precedence audio = 46, video = 64, app = 26 message = 18, text = 10"},
    };
    for (const Case &c : cases) {
        log_.Clear();
        ASSERT_EQ(Build({"127.0.0.1:0"}, c.enabled, c.precedence), 0);
        KelClientMediaSession *session =
            KelLocalParticipantGetMediaSession_(KelAppParticipantGetLocalParticipant(&participant_));
        const KelInt32 before[] = {KelClientMediaSessionGetPrecedence(session, KEL_SOURCETYPE_AUDIO, 0),
                                   KelClientMediaSessionGetPrecedence(session, KEL_SOURCETYPE_VIDEO, 0),
                                   KelClientMediaSessionGetPrecedence(session, KEL_SOURCETYPE_APPLICATION, 0)};
        if (c.enabled) {
            EXPECT_EQ(before[0], c.audio);
            EXPECT_EQ(before[2], c.application);
            EXPECT_EQ(log_.Count(c.line), 1u);
            // Re-applying with every class in range changes video too, and logs nothing.
            log_.Clear();
            // Only video differs from the first set: 64 becomes 40, which is in range and so must
            // now reach the session.
            KelAppParticipantIpPrecedence again = c.precedence;
            again.video = 40;
            KelAppParticipantSetIpPrecedence(&participant_, &again);
            EXPECT_EQ(KelClientMediaSessionGetPrecedence(session, KEL_SOURCETYPE_VIDEO, 0), 40);
            // The last argument differs from the read above, so the new value must not be limited
            // to index 0.
            EXPECT_EQ(KelClientMediaSessionGetPrecedence(session, KEL_SOURCETYPE_VIDEO, 3), 40);
            EXPECT_TRUE(log_.Find("Using media DSCP").empty());
        } else {
            EXPECT_TRUE(log_.Find("Using media DSCP").empty());
        }
        // Without precedence or for a skipped class, the session keeps its own value.
        if (!c.enabled) {
            EXPECT_EQ(before[1], KelClientMediaSessionGetPrecedence(session, KEL_SOURCETYPE_VIDEO, 0));
        }
        KelAppParticipantDestruct(&participant_);
    }
}

TEST_F(KelAppParticipantTest, SelectCodecsPicksTheHighestRedWithinTheCap) {
    struct Candidate {
        const char *name;
        KelUint rate;
        KelUint channels;
    };
    struct Case {
        const char *name;
        KelUint lowAudioRate;
        KelSourceType type;
        std::vector<Candidate> candidates;
        // Position in the candidate list. A value equal to the list's size means that nothing was
        // chosen.
        KelUint32 index;
    };
    // Deliberately unsorted, so neither the first nor the last entry wins by position. At the high
    // rate 32000 wins, index 1. With the low rate set, 32000 is over the cap and 16000 wins, index
    // 2.
    const std::vector<Candidate> reds = {{"RED", 8000, 1}, {"RED", 32000, 1}, {"RED", 16000, 1}};
    // A low rate setting of 2 behaves like 0; among the values tried only 1 lowers the cap. For
    // "above the cap only" both entries are too fast, so the result is the list size, 2. In the
    // tie two equal REDs stand at 1 and 2, and the earlier one is kept.
    const Case cases[] = {
        {"high rate", 0, KEL_SOURCETYPE_AUDIO, reds, 1},
        {"low rate", 1, KEL_SOURCETYPE_AUDIO, reds, 2},
        {"other low value", 2, KEL_SOURCETYPE_AUDIO, reds, 1},
        {"no red", 0, KEL_SOURCETYPE_AUDIO, {{"SPEEX", 32000, 1}, {"PCMU", 8000, 1}}, 2},
        {"stereo red skipped", 0, KEL_SOURCETYPE_AUDIO, {{"RED", 32000, 2}, {"RED", 16000, 1}}, 1},
        {"above the cap only", 1, KEL_SOURCETYPE_AUDIO, {{"RED", 32000, 1}, {"RED", 48000, 1}}, 2},
        {"first of a tie", 0, KEL_SOURCETYPE_AUDIO, {{"SPEEX", 16000, 1}, {"RED", 16000, 1}, {"RED", 16000, 1}}, 1},
        {"video", 0, KEL_SOURCETYPE_VIDEO, reds, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Build({"127.0.0.1:0"}, false, {}, c.lowAudioRate), 0);
        KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&participant_);
        KelLocalSource source;
        ASSERT_NE(KelLocalSourceConstruct(&source, c.type, "s", nullptr, lp, A()), nullptr);
        KelVector_KelMedia candidates;
        KelVectorConstructDefault(&candidates, A());
        // RTP's dynamic payload types start at 96. Counting up gives the candidates of one list
        // distinct numbers.
        KelUint pt = 96;
        for (const Candidate &candidate : c.candidates) {
            KelMedia media;
            KelMediaConstruct(&media, pt++, candidate.name, A());
            KelMediaSetClockRate(&media, candidate.rate);
            KelMediaSetNumberOfChannels(&media, candidate.channels);
            KelVectorPushBack(&candidates, &media);
            KelMediaDestruct(&media);
        }
        // Calls the hook installed in the local participant directly, with its own user data, so
        // the choice is tested without a call being set up.
        EXPECT_EQ(lp->selectCodec(lp, &source, &candidates, lp->userData), c.index);
        KelVectorDestruct(&candidates);
        // The source was built on the local participant, so it goes before the participant that
        // owns lp.
        KelLocalSourceDestruct(&source);
        KelAppParticipantDestruct(&participant_);
    }
}

TEST_F(KelAppParticipantTest, CallEndReasonsReachTheirCallbacks) {
    ASSERT_EQ(Build({"127.0.0.1:0"}), 0);
    KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&participant_);
    // Indexed by the numeric reason, 0 to 10. For example, reason 5 gives "remote disconnect 0",
    // while 2 and 9 give the same callback with flag 1. Reasons 8 and 10 are silent. A new reason
    // needs an entry here and a higher loop limit.
    const std::vector<std::string> expected[] = {
        {"leave completed"},     {"connect failed"}, {"remote disconnect 1"}, {"connect failed"},
        {"connect failed"},      {"remote disconnect 0"}, {"connect failed"}, {"connect failed"},
        {},                      {"remote disconnect 1"}, {},
    };
    for (KelInt reason = 0; reason <= 10; ++reason) {
        recorder_.Clear();
        // The events are read straight after this call, so the callback has to run inside it and
        // not later on the loop.
        lp->callEnded(lp, nullptr, static_cast<KelLocalParticipantCallEndReason>(reason), lp->userData);
        EXPECT_EQ(recorder_.Events(), expected[reason]) << reason;
    }
    // A switched-off callback is not called.
    KelAppParticipantRegisterLeaveCompletedCallback(&participant_, nullptr);
    recorder_.Clear();
    lp->callEnded(lp, nullptr, KEL_CALLENDREASON_LOCAL, lp->userData);
    EXPECT_TRUE(recorder_.Events().empty());
    // Switching off one callback must leave the others registered: the refer still arrives.
    lp->refer(lp, "scip:elsewhere@127.0.0.1", lp->userData);
    EXPECT_EQ(recorder_.Events(), std::vector<std::string>{"refer scip:elsewhere@127.0.0.1"});
    EXPECT_FALSE(recorder_.wrongHandle);
}

TEST_F(KelAppParticipantTest, ConnectivityFailuresOfAllThreeMediaEndTheCall) {
    ASSERT_EQ(Build({"127.0.0.1:0"}), 0);
    KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&participant_);
    // The steps build on each other and their order matters. Video alone reports nothing, 7 is
    // none of the three media and is ignored without a log line, audio makes two, and application
    // completes the set and reports reason 3. A further video failure then reports again, because
    // the earlier failures are remembered.
    const struct {
        KelUint32 mediaType;
        const char *line;  // logged, or null
        std::vector<std::string> events;
    } steps[] = {
        {KEL_SOURCETYPE_VIDEO, "RTP Session connectivity check failed for video", {}},
        {7, nullptr, {}},
        {KEL_SOURCETYPE_AUDIO, "RTP Session connectivity check failed for audio", {}},
        {KEL_SOURCETYPE_APPLICATION, "RTP Session connectivity check failed for application", {"check failed 3"}},
        {KEL_SOURCETYPE_VIDEO, "RTP Session connectivity check failed for video", {"check failed 3"}},
    };
    for (const auto &step : steps) {
        recorder_.Clear();
        log_.Clear();
        lp->connectivityCheckFailed(lp, step.mediaType, lp->userData);
        EXPECT_EQ(recorder_.Events(), step.events) << step.mediaType;
        if (step.line != nullptr) {
            EXPECT_EQ(log_.Count(step.line), 1u);
        }
        // The disconnect line must appear once for a step that reports an event and not at all for
        // the others, so the event count, 0 or 1, serves as the expected number.
        EXPECT_EQ(log_.Count("RTP Session connectivity check failed for all media. Disconnecting the whole call "
                             "session"),
                  step.events.size());
    }
    // A failed medium is held as 1, and the repeated video failure does not count it higher.
    EXPECT_EQ(participant_->videoState, 1u);
    EXPECT_EQ(participant_->audioState, 1u);
    EXPECT_EQ(participant_->applicationState, 1u);
}

// ---- real calls at a focus on loopback ----

class KelAppParticipantConferenceTest : public KelAppParticipantTest {
  protected:
    // Builds the focus on the framework's own timer manager, then adds the listener and the
    // conferences, and starts the stack last, so that the conferences are in place once it runs.
    void SetUp() override {
        ASSERT_NE(KelScipSignalingStackConstruct(
                      &focus_, KelSocketTimerLoopGetTimerManager(KelAppParticipantGetSocketTimerLoop()), A()),
                  nullptr);
        // Set as soon as there is something to destruct. gtest calls TearDown even when an ASSERT
        // further down ends SetUp early.
        focusBuilt_ = true;
        KelUri uri;
        KelUriConstructScip(&uri, "focus", "127.0.0.1", 0, "TCP", A());
        KelTransportAddress address = Address(KelAppParticipantGetTcpTransport(), "127.0.0.1:0");
        ASSERT_TRUE(KelScipSignalingStackAddListener(&focus_, &uri, &address));
        KelTransportAddressDestruct(&address);
        KelUriDestruct(&uri);
        KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus_);
        conference_.AttachTo(fs);
        conference_.AddConference("conf1");
        // This conference holds a join undecided until RejectPending is called, which lets a test
        // choose the moment of refusal.
        conference_.AddConference("full", keltest::TestConference::Admission::RejectLater);
        ASSERT_TRUE(KelScipSignalingStackStart(&focus_));
    }
    // Replaces the base version, so it destructs the participant itself. That comes first, while
    // the focus is still running; the conference stops next, and the stack it is attached to goes
    // last.
    void TearDown() override {
        if (participant_ != nullptr) {
            KelAppParticipantDestruct(&participant_);
        }
        conference_.Stop();
        if (focusBuilt_) {
            KelScipSignalingStackStop(&focus_);
            KelScipSignalingStackDestruct(&focus_);
        }
    }
    KelUri FocusUri(const char *conference) {
        KelTransportAddress address;
        // The listener was added with port 0, so the port the system really gave has to be read
        // back. EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 0, &address));
        KelUri uri;
        KelUriConstructScip(&uri, conference, "127.0.0.1", KelTransportAddressGetAddress(&address)->port, "TCP",
                            A());
        KelTransportAddressDestruct(&address);
        // The caller owns the URI and destructs it, as Join does.
        return uri;
    }
    // Joins conference and lets the focus answer.
    void Join(const char *conference) {
        KelUri uri = FocusUri(conference);
        // Taken before joining, so the wait below looks for one session more than there was, not
        // for a fixed number.
        const size_t before = conference_.SessionCount();
        ASSERT_TRUE(KelAppParticipantJoin(&participant_, &uri));
        KelUriDestruct(&uri);
        // The join is carried out asynchronously. Answering before its session has reached the
        // focus would find nothing to answer.
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() == before + 1; }));
        conference_.AnswerSessions();
    }
    // An event in the recorder does not by itself show that the call state is back to idle, so
    // tests wait for this as well. Returns false on timeout.
    bool Idle() {
        return keltest::WaitFor([&] {
            return KelLocalParticipantGetState(KelAppParticipantGetLocalParticipant(&participant_)) ==
                   KEL_LOCALPARTICIPANTCALLSTATE_IDLE;
        });
    }

    KelScipSignalingStack focus_{};
    // Tells TearDown whether focus_ was constructed and may be stopped and destructed.
    bool focusBuilt_ = false;
    keltest::TestConference conference_;
};

TEST_F(KelAppParticipantConferenceTest, JoinAndLeave) {
    ASSERT_EQ(Build({"127.0.0.1:0"}), 0);
    Join("conf1");
    // Leaving before the connection is reported would test an aborted join instead of a normal
    // leave.
    ASSERT_TRUE(recorder_.WaitFor("connect"));
    EXPECT_TRUE(KelAppParticipantLeave(&participant_));
    ASSERT_TRUE(recorder_.WaitFor("leave completed"));
    ASSERT_TRUE(Idle());
    // The exact list shows that the leave produced no extra disconnect or failure event. The outer
    // parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(recorder_.Events(), (std::vector<std::string>{"connect", "leave completed"}));
    // Back in idle there is nothing left to leave, so the same call that succeeded above now
    // returns false.
    EXPECT_FALSE(KelAppParticipantLeave(&participant_));
    EXPECT_FALSE(recorder_.wrongHandle);
}

TEST_F(KelAppParticipantConferenceTest, TheFocusBootsTheParticipant) {
    ASSERT_EQ(Build({"127.0.0.1:0"}), 0);
    Join("conf1");
    ASSERT_TRUE(recorder_.WaitFor("connect"));
    // The focus picks the user to boot by URI text, so the participant's own URI is used rather
    // than a fixed string.
    ASSERT_TRUE(conference_.Boot(keltest::UriText(KelLocalParticipantGetUri(KelAppParticipantGetLocalParticipant(&participant_)))));
    ASSERT_TRUE(recorder_.WaitFor("remote disconnect 0"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(recorder_.Events(), (std::vector<std::string>{"connect", "remote disconnect 0"}));
}

TEST_F(KelAppParticipantConferenceTest, ARefusedJoinFailsToConnect) {
    ASSERT_EQ(Build({"127.0.0.1:0"}), 0);
    Join("full");
    // A session at the focus does not yet mean that the join request was heard. Rejecting too
    // early would find nothing pending. The search from position 0 matches only entries that begin
    // with "join ".
    ASSERT_TRUE(keltest::WaitFor([&] {
        for (const std::string &h : conference_.Heard()) {
            if (h.rfind("join ", 0) == 0) {
                return true;
            }
        }
        return false;
    }));
    conference_.RejectPending();
    ASSERT_TRUE(recorder_.WaitFor("connect failed"));
    ASSERT_TRUE(Idle());
    // The answered session alone must not be reported as a connection: "connect failed" is the
    // only event, with no "connect" before it.
    EXPECT_EQ(recorder_.Events(), std::vector<std::string>{"connect failed"});
}

}  // namespace
