// The conference data client end to end: two local participants over real
// SCIP stacks on loopback TCP join a conference of the test focus, which
// answers their sessions through the test media router and relays the
// generic data they send. The focus publishes conference data (router data
// with on-join rules, sent with no sender); chat, camera control, VISCA and
// media-off go from one participant's client to the other's callbacks; a
// broadcast text reaches every participant; a destination outside the
// conference is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Client/KelClient.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/ConferenceServer/ConfClient/KelCsConfClient.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestMediaRouter.h"
#include "Kel/Testing/KelTestScipLoopback.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestUriText.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/KelUdpTransport.h"

namespace {

KelAllocator *Alloc() { return KelMallocAllocatorGet(); }

// The length is passed along with the pointer, so a zero byte inside the string would be kept
// instead of ending the text. The string must not be null.
std::string Text(const KelString *s) { return std::string(KelStringGetCStr(s), s->length); }
// A null sender marks data that no participant sent. It gets a printable name here because
// building a std::string from a null pointer is undefined.
std::string Sender(const char *from) { return from == nullptr ? "(router)" : from; }

// One participant: its SCIP stack, local participant and conference data
// client; the client's callbacks write lines.
struct Participant {
    std::string name;
    KelScipSignalingStack stack{};
    // The three built flags record which of the C objects were really constructed. TearDown
    // destructs only those, so a participant whose setup stopped half way can still be taken down.
    bool stackBuilt = false;
    KelLocalParticipant lp{};
    bool lpBuilt = false;
    KelCsConfClient client{};
    bool clientBuilt = false;
    // Guards lines and joined, which callbacks write while the test thread polls them. The other
    // fields are set up by the test thread and are not covered by it.
    std::mutex mutex;
    std::vector<std::string> lines;
    bool joined = false;

    void Add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Compares whole lines, so a line with an extra word or another number does not count as a
    // match.
    bool Has(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string &l : lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    // Returns a copy made under the lock, so the caller can walk it while callbacks go on
    // appending.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // Polls Has until the line appears or WaitFor gives up. No lock is held between polls, nor
    // when Lines is called for the failure text; the mutex is not recursive, so holding it here
    // would deadlock. The line is not consumed, so awaiting the same text twice would match the
    // first arrival again.
    bool Await(const std::string &line) {
        const bool got = keltest::WaitFor([&] { return Has(line); });
        if (!got) {
            ADD_FAILURE() << name << ": no \"" << line << "\" among " << ::testing::PrintToString(Lines());
        }
        return got;
    }
    // Reads the URI from the local participant, so it may be called only after Join has
    // constructed lp.
    std::string Uri() { return keltest::UriText(KelLocalParticipantGetUri(&lp)); }
};

// The same Participant pointer is registered as user data with both the local participant and the
// client, so one cast serves the callbacks of both.
Participant *Of(void *user) { return static_cast<Participant *>(user); }

// Slots not assigned here stay null from the value initialisation.
KelCsConfClientCallbacks ParticipantCallbacks() {
    KelCsConfClientCallbacks cb{};
    cb.relayGenericData = [](KelLocalParticipant *, const char *from, const char *id, const char *text, void *) {
        (void)from, (void)id, (void)text;
    };
    // An axis that was not sent arrives as a null pointer and is written as a dash, which keeps it
    // apart from a sent zero. With pan 1, no tilt, zoom 2 and timeout 30 the line ends in "pan=1
    // tilt=- zoom=2 t=30".
    cb.cameraControlStart = [](KelCsConfClient *, void *u, const char *from, const KelString *id, const KelUint *pan,
                               const KelUint *tilt, const KelUint *zoom, const KelUint *, KelUint timeout) {
        Of(u)->Add("start " + Sender(from) + " " + Text(id) + " pan=" + (pan ? std::to_string(*pan) : "-") +
                   " tilt=" + (tilt ? std::to_string(*tilt) : "-") + " zoom=" + (zoom ? std::to_string(*zoom) : "-") +
                   " t=" + std::to_string(timeout));
    };
    cb.cameraControlContinue = [](KelCsConfClient *, void *u, const char *from, const KelString *id) {
        Of(u)->Add("continue " + Sender(from) + " " + Text(id));
    };
    cb.cameraControlStop = [](KelCsConfClient *, void *u, const char *from, const KelString *id) {
        Of(u)->Add("stop " + Sender(from) + " " + Text(id));
    };
    cb.viscaCommand = [](KelCsConfClient *, void *u, const char *from, const KelString *id, const KelDataBuffer *d) {
        // Bytes are written in decimal up to the buffer's length, so zero bytes show up: 0x81 0x00
        // 0x06 0x00 0xff becomes "129.0.6.0.255.".
        std::string bytes;
        for (KelSizeT i = 0; i < d->length; ++i) {
            bytes += std::to_string(KelDataBufferGetDataConst(d)[i]) + ".";
        }
        Of(u)->Add("visca " + Sender(from) + " " + Text(id) + " " + bytes);
    };
    cb.textReceived = [](KelCsConfClient *, void *u, const char *from, const KelString *text, KelBool broadcast) {
        Of(u)->Add("text " + Sender(from) + " " + Text(text) + " " + std::to_string(broadcast));
    };
    cb.routerListChanged = [](KelCsConfClient *, void *u, KelBool full,
                              const KelVector_KelCsConfDataParserRouterType *list) {
        // The first number is the full flag and the second the size of the list, so a full table
        // with one router reads "routers 1 1".
        Of(u)->Add("routers " + std::to_string(full) + " " + std::to_string(KelVectorSize(list)));
    };
    cb.cameraListChanged = [](KelCsConfClient *, void *u, KelBool full,
                              const KelVector_KelCsConfDataParserCameraType *list) {
        Of(u)->Add("cameras " + std::to_string(full) + " " + std::to_string(KelVectorSize(list)));
    };
    cb.mediaOffReceived = [](KelCsConfClient *, void *u, const char *from, KelUint stream, KelBool off) {
        Of(u)->Add("mediaoff " + Sender(from) + " " + std::to_string(stream) + " " + std::to_string(off));
    };
    return cb;
}

// Every item the participant's conference delivers goes to its client.
void HandToClient(KelLocalParticipant *lp, const char *sender, const char *id, const char *data, void *user) {
    // The last argument is user data for the relay callback, which ignores it in this test, so
    // null is enough.
    KelCsConfClientGenericDataReceived(&Of(user)->client, lp, sender, id, data, nullptr);
}
void Joined(KelLocalParticipant *, void *user) {
    // Join polls this flag from the test thread under the same mutex.
    std::lock_guard<std::mutex> lock(Of(user)->mutex);
    Of(user)->joined = true;
}

// The loop and transports used below, such as loop_ and udp_, are inherited from ScipLoopback.
// SetUp builds them before any stack, and TearDown first stops and later destroys them.
class KelCsConfClientConferenceTest : public ::testing::Test, protected keltest::ScipLoopback {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelClientInitialize());
        ASSERT_TRUE(KelScipPlugInInitialize());
        ASSERT_TRUE(KelCsConfClientInitialize());
        // A fatal assertion inside a helper returns only from that helper. The wrapper makes SetUp
        // stop as well, before a stack is started on a loopback that was not built.
        ASSERT_NO_FATAL_FAILURE(BuildScipLoopback("Conference data loop"));
        // The focus is a Participant of which only the stack is used. Its lpBuilt and clientBuilt
        // stay false, and being in participants_ it has its stack destructed along with the
        // others.
        focus_ = NewStack("focus");
        KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus_->stack);
        conference_.AttachTo(fs);
        conference_.AddConference("conf1");
        conference_.RelayData(true);
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelUdpTransportGetTransport(&udp_));
    }
    // Takes things down against the order of their construction. A client goes before its local
    // participant, because it was constructed with a pointer to it, and both go before the stack
    // that carries their signaling.
    void TearDown() override {
        for (auto &p : participants_) {
            if (p->clientBuilt) {
                KelCsConfClientDestruct(&p->client);
            }
            if (p->lpBuilt) {
                KelLocalParticipantDestruct(&p->lp);
            }
        }
        conference_.Stop();
        // The media router holds on to the conference and the UDP transport it was made with, so
        // it goes before the loopback that owns the transport.
        router_.reset();
        StopScipLoopback();
        // Stacks need a second pass: by now the clients and local participants are gone and the
        // loopback is stopped, but not yet destroyed.
        for (auto &p : participants_) {
            if (p->stackBuilt) {
                KelScipSignalingStackDestruct(&p->stack);
            }
        }
        // Frees the memory the C objects lived in, so it must come after their destructors. focus_
        // dangles from here on.
        participants_.clear();
        DestroyScipLoopback();
        KelCsConfClientUninitialize();
        KelScipPlugInUninitialize();
        KelClientUninitialize();
    }

    // Each participant is allocated on its own, so its address stays the same when the vector
    // grows. That matters because pointers to it and to its stack are handed to callbacks and C
    // objects.
    Participant *NewStack(const char *name) {
        participants_.push_back(std::make_unique<Participant>());
        Participant *p = participants_.back().get();
        p->name = name;
        p->stackBuilt = StartScipStack(&p->stack, name);
        return p;
    }
    // A participant with its client, joined to conf1.
    Participant *Join(const char *name) {
        Participant *p = NewStack(name);
        // Starts at -1 so that the check for 0 passes only if the constructor wrote the result.
        KelInt result = -1;
        p->lpBuilt = KelLocalParticipantConstruct(&p->lp, name, KelScipSignalingStackGetSignalingStack(&p->stack),
                                                  false, nullptr, KelSocketTimerLoopGetTimerManager(&loop_), p,
                                                  Alloc(), &result) != nullptr;
        EXPECT_EQ(result, 0);
        // Both callbacks are registered before the call is made, so neither the join nor the first
        // data item can arrive unnoticed.
        KelLocalParticipantRegisterGenericDataReceivedCallback(&p->lp, HandToClient);
        KelLocalParticipantRegisterConferenceJoinedCallback(&p->lp, Joined);
        const KelCsConfClientCallbacks callbacks = ParticipantCallbacks();
        p->clientBuilt = KelCsConfClientConstruct(&p->client, &p->lp, &callbacks, p) != nullptr;
        EXPECT_TRUE(p->clientBuilt);
        KelTransportAddress address;
        // The port is read from the focus's own listener, so the call goes wherever that stack is
        // really listening.
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_->stack, 0, &address));
        KelUri uri;
        KelUriConstructScip(&uri, "conf1", "127.0.0.1", KelTransportAddressGetAddress(&address)->port, "TCP",
                            Alloc());
        KelTransportAddressDestruct(&address);
        // The count must be taken before the call; afterwards it might already include the new
        // session. The first participant waits for one session and the second for two.
        const size_t before = conference_.SessionCount();
        EXPECT_EQ(KelLocalParticipantMakeCall(&p->lp, &uri), KEL_MAKECALL_OK);
        KelUriDestruct(&uri);
        EXPECT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() == before + 1; }));
        // Comes after the wait so that the new session is there to be answered; until it is
        // answered, the wait for joined below has nothing to complete it.
        conference_.AnswerSessions();
        EXPECT_TRUE(keltest::WaitFor([&] {
            // The lock lasts for one poll only, which lets Joined take the mutex in between.
            std::lock_guard<std::mutex> lock(p->mutex);
            return p->joined;
        }));
        return p;
    }
    // Both see each other in their rosters (a destination is found there).
    static bool Knows(Participant *p, Participant *other) {
        KelUri uri;
        if (KelUriConstructCStr(&uri, other->Uri().c_str(), Alloc()) == nullptr) {
            return false;
        }
        KelRemoteParticipant remote;
        // The remote participant is filled in only when the lookup succeeds, so it is destructed
        // only then. The URI is destructed on both paths.
        const bool found = KelLocalParticipantFindRemoteParticipant_(&p->lp, &remote, &uri) != nullptr;
        if (found) {
            KelRemoteParticipantDestruct(&remote);
        }
        KelUriDestruct(&uri);
        return found;
    }

    std::vector<std::unique_ptr<Participant>> participants_;
    // Borrowed from participants_, which owns it.
    Participant *focus_ = nullptr;
    keltest::TestConference conference_;
    std::unique_ptr<keltest::TestMediaRouter> router_;
};

// Owns a KelString for one scope, so the strings of the test are released on an early return from
// an ASSERT too.
struct Str {
    KelString s;
    explicit Str(const char *text) { KelStringConstructCStr(&s, text, Alloc()); }
    ~Str() { KelStringDestruct(&s); }
    // A copy would share the string's storage and destruct it twice.
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
};

TEST_F(KelCsConfClientConferenceTest, TwoParticipantsExchangeConferenceDataAndMessages) {
    Participant *a = Join("a");
    Participant *b = Join("b");
    // Sends with a destination look it up in the sender's roster and fail if it is missing, so
    // both directions must be known before the first command.
    ASSERT_TRUE(keltest::WaitFor([&] { return Knows(a, b) && Knows(b, a); }));
    const std::string ua = a->Uri(), ub = b->Uri();

    // The conference's router data, with its on-join rules, from no sender.
    const std::string routers =
        "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
        "<RouterTable><Full>true</Full><Updates><Routers><InfoType>Add</InfoType><RouterId>rt</RouterId>"
        "<VideoBlockOnJoin><Indication>Active</Indication><Age>0</Age></VideoBlockOnJoin>"
        "<AudioBlockOnJoin><Indication>Cleared</Indication><Age>0</Age></AudioBlockOnJoin>"
        "<ShareBlockOnJoin><Indication>DC</Indication><Age>0</Age></ShareBlockOnJoin>"
        "<VideoOffOnJoin><Indication>Active</Indication><Age>0</Age></VideoOffOnJoin>"
        "<AudioOffOnJoin><Indication>DC</Indication><Age>0</Age></AudioOffOnJoin></Routers></Updates></RouterTable>"
        "</ConfDataMessage>";
    for (Participant *p : {a, b}) {
        // The null last argument is the sender; it is what makes the client accept the table as
        // the router's word.
        ASSERT_TRUE(conference_.SendData(p->Uri(), "ConfData", routers.c_str(), nullptr));
        // The callback's line shows that the notify has been handled. Reading the summary without
        // this wait could still find the empty store.
        ASSERT_TRUE(p->Await("routers 1 1"));
        KelBool rules[5] = {};
        KelCsConfClientRouterGetSummary(&p->client, &rules[0], &rules[1], &rules[2], &rules[3], &rules[4]);
        // One digit per rule in the order video block, audio block, share block, video off, audio
        // off. Only Active gives 1, while Cleared and DC give 0, so Active, Cleared, DC, Active,
        // DC reads "10010".
        EXPECT_EQ(std::string({char('0' + rules[0]), char('0' + rules[1]), char('0' + rules[2]),
                               char('0' + rules[3]), char('0' + rules[4])}),
                  "10010");
    }

    // A camera a publishes is conference data with a sender: the others'
    // stores keep to the router's word and ignore it.
    Str camera("c1"), name("Desk"), type("PTZ"), source("Local");
    // Sent before the commands on purpose: the check on b's lines further down relies on this
    // having gone out first.
    ASSERT_TRUE(KelCsConfClientCameraPublish(&a->client, true, &camera.s, &name.s, &type.s, 3, &source.s, 1));

    // Commands between the two, each answered by the other's callback.
    const KelUint pan = 1, zoom = 2;
    // The zero bytes would cut the command short if it were handled as a C string anywhere on the
    // way.
    const KelUint8 visca[] = {0x81, 0x00, 0x06, 0x00, 0xff};
    KelDataBuffer viscaData;
    ASSERT_NE(KelDataBufferConstruct(&viscaData, sizeof visca, Alloc()), nullptr);
    std::memcpy(KelDataBufferGetData(&viscaData), visca, sizeof visca);
    // Construction only reserves the room. The length is set separately, and it is what the
    // receiver's loop runs to.
    ASSERT_TRUE(KelDataBufferSetLength(&viscaData, sizeof visca));
    Str hello("hello b"), all("hello all");
    // Each row pairs a send with the participant that must hear it and the exact line it must
    // write. The lambdas capture by reference, so the strings, numbers and buffer they use must
    // outlive the loop.
    const struct {
        const char *name;
        std::function<KelBool()> send;
        Participant *to;
        std::string line;
    } rows[] = {
        {"chat", [&] { return KelCsConfClientTextMessageSend(&a->client, ub.c_str(), &hello.s); }, b,
         "text " + ua + " hello b 0"},
        {"camera start",
         [&] {
             return KelCsConfClientCameraDefaultControlStart(&a->client, ub.c_str(), &camera.s, &pan, nullptr, &zoom,
                                                            nullptr, 30);
         },
         b, "start " + ua + " c1 pan=1 tilt=- zoom=2 t=30"},
        {"camera continue", [&] { return KelCsConfClientCameraDefaultControlContinue(&a->client, ub.c_str(), &camera.s); },
         b, "continue " + ua + " c1"},
        {"camera stop", [&] { return KelCsConfClientCameraDefaultControlStop(&a->client, ub.c_str(), &camera.s); }, b,
         "stop " + ua + " c1"},
        {"visca with zero bytes",
         [&] { return KelCsConfClientCameraViscaControlCommand(&b->client, ua.c_str(), &camera.s, &viscaData); }, a,
         "visca " + ub + " c1 129.0.6.0.255."},
        {"media off", [&] { return KelCsConfClientParticipantMediaOff(&b->client, ua.c_str(), 2, true); }, a,
         "mediaoff " + ub + " 2 1"},
        {"broadcast text", [&] { return KelCsConfClientTextMessageSend(&b->client, nullptr, &all.s); }, a,
         "text " + ub + " hello all 1"},
    };
    // Each line is awaited before the next row is sent, so the commands b hears arrive one by one,
    // with the camera stop as the last. EXPECT is used so that a failing row does not hide the
    // rest or skip the buffer's destructor.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.send());
        EXPECT_TRUE(row.to->Await(row.line));
    }
    KelDataBufferDestruct(&viscaData);
    // Nothing went where it was not sent, and a's camera never reached b's
    // store (the last command b heard came after it).
    for (const std::string &line : b->Lines()) {
        // rfind with position 0 matches only at the start of the line, so this fails just for
        // lines written by cameraListChanged.
        EXPECT_NE(line.rfind("cameras", 0), 0u) << line;
        // A line with b's own URI would mean that something b sent came back to it, such as the
        // broadcast text.
        EXPECT_EQ(line.find(ub), std::string::npos) << line;
    }
    for (const std::string &line : a->Lines()) {
        EXPECT_EQ(line.find(ua), std::string::npos) << line;
    }

    // A destination outside the conference is refused before anything is sent.
    keltest::LogCapture log("error@KelCsConfClient");
    // A well-formed URI, so the refusal comes from the roster lookup and not from parsing.
    const std::string stranger = "scip:nobody@127.0.0.1:9";
    EXPECT_FALSE(KelCsConfClientTextMessageSend(&a->client, stranger.c_str(), &hello.s));
    EXPECT_EQ(log.Count("ConfClientConfMsgSend: Could not find destination (" + stranger + ") in conference."), 1u);

    // Both calls are ended and seen idle here, so TearDown does not destruct a local participant
    // in the middle of a call.
    for (Participant *p : {a, b}) {
        EXPECT_TRUE(KelLocalParticipantEndCall(&p->lp));
        EXPECT_TRUE(keltest::WaitFor(
            [&] { return KelLocalParticipantGetState(&p->lp) == KEL_LOCALPARTICIPANTCALLSTATE_IDLE; }));
    }
}

}  // namespace
