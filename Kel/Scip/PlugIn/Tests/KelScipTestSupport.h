// Two SCIP stacks back to back on one socket/timer loop over loopback TCP
// or UDP (the test parameter), a session handler that records every event
// as text, and capabilities for offers and answers: what the stack tests
// share.
#ifndef KEL_SCIP_PLUGIN_TESTS_KELSCIPTESTSUPPORT_H
#define KEL_SCIP_PLUGIN_TESTS_KELSCIPTESTSUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Scel/KelScelTranslation.h"
#include "Kel/Scip/PlugIn/KelScipSessionDialog.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestCapabilities.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestXmlDocuments.h"
#include "Kel/Testing/KelTestXmllint.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/KelUdpTransport.h"

namespace {

inline KelAllocator *A() { return KelMallocAllocatorGet(); }

// A session handler that records every event as text and can be told how
// to answer an incoming session.
struct Recorder {
    // First member, as Of casts the handler pointer that the stack passes back to the whole
    // Recorder.
    KelSessionHandler base;
    // Guards events and older. Entries are written by stack callbacks while the test thread reads
    // them.
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<int> count{0};
    // Returned from Initiated. With 0 the session is referenced and kept; with any other value the
    // recorder only logs it and holds nothing.
    KelInt initiatedResult = 0;
    bool acceptInInitiated = false;
    std::atomic<KelSession *> incoming{nullptr};  // the latest incoming session
    std::vector<KelSession *> older;                // the ones before it

    static Recorder *Of(KelSessionHandler *h) { return reinterpret_cast<Recorder *>(h); }
    void Add(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
        ++count;
    }
    // Compares whole entries, so "terminated 1" does not match "terminated 10".
    bool Has(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string &x : events) {
            if (x == e) {
                return true;
            }
        }
        return false;
    }
    // Loopback answers come within milliseconds; ten seconds means lost.
    bool WaitFor(const std::string &e) {
        // Polls Has until the deadline. Entries are not used up: one that was recorded earlier
        // satisfies the wait at once, so a second occurrence of the same text cannot be waited for
        // this way.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        keltest::WaitBackoff backoff;
        while (!Has(e)) {
            if (std::chrono::steady_clock::now() > limit) {
                // Lists what was recorded instead, since the entry that came in place of the
                // expected one usually explains the failure.
                ADD_FAILURE() << "no \"" << e << "\" among: " << ::testing::PrintToString(Events());
                return false;
            }
            backoff.Pause();
        }
        return true;
    }
    // Returns a copy made under the lock, so the caller can compare it at leisure while more
    // events come in.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    static KelInt Initiated(KelSessionHandler *h, KelSession *s, KelBool focus, const KelVector_KelString *confs) {
        Recorder *r = Of(h);
        std::string e = std::string("initiated focus=") + (focus ? "1" : "0");
        for (const KelString *c = confs->begin; c != confs->end; ++c) {
            e += std::string(" ") + KelStringGetCStr(c);
        }
        if (r->initiatedResult == 0) {
            // The recorder's own reference, which lets the test use the session after this
            // callback has returned. It is given back in the fixture's TearDown or in the
            // destructor.
            KelSessionAddReference(s);
            // The newest session takes the slot and the one it displaces moves to older, so no
            // reference is lost when several sessions come in during one test.
            if (KelSession *older = r->incoming.exchange(s)) {
                std::lock_guard<std::mutex> lock(r->mutex);
                r->older.push_back(older);
            }
            // Accepts from within the callback, before the session has been logged, for tests of a
            // callee that answers at once.
            if (r->acceptInInitiated) {
                EXPECT_TRUE(KelSessionAccept(s));
            }
        }
        // Comes last so that a test woken by this entry finds incoming already set. Add locks the
        // mutex itself, which is why the lock around older ends with its own block.
        r->Add(e);
        return r->initiatedResult;
    }
    static void Accepted(KelSessionHandler *h, KelSession *) { Of(h)->Add("accepted"); }
    static void Terminated(KelSessionHandler *h, KelSession *, KelSessionTerminateReason reason) {
        Of(h)->Add(std::string("terminated ") + KelSessionTerminateReasonStr[reason]);
    }
    static void TerminateCompleted(KelSessionHandler *h, KelSession *) { Of(h)->Add("terminate completed"); }
    static void RemoteUpdated(KelSessionHandler *h, KelSession *, KelBool offer) {
        Of(h)->Add(std::string("remote updated offer=") + (offer ? "1" : "0"));
    }
    static void LocalUpdateAccepted(KelSessionHandler *h, KelSession *, KelBool accepted) {
        Of(h)->Add(std::string("local update accepted=") + (accepted ? "1" : "0"));
    }
    static KelInt Show(KelSessionHandler *h, KelSession *, KelUint id, const KelShowParameters *) {
        Of(h)->Add("show " + std::to_string(id));
        return 0;
    }
    static KelInt Hide(KelSessionHandler *h, KelSession *, KelUint id) {
        Of(h)->Add("hide " + std::to_string(id));
        return 0;
    }
    // The content is appended as a C string and the size is ignored, so the text would end at the
    // first zero byte.
    static KelBool Message(KelSessionHandler *h, KelSession *, const char *protocol, const char *content, KelSizeT) {
        Of(h)->Add(std::string("message ") + protocol + " " + content);
        return true;
    }
    static constexpr KelSessionHandlerPlugIn kPlugIn = {Initiated, Accepted,            Terminated,
                                                        TerminateCompleted, RemoteUpdated, LocalUpdateAccepted,
                                                        Show,      Hide,                Message};
    Recorder() { KelSessionHandlerConstructBase(&base, &kPlugIn); }
    // Releases a session still held in incoming. The fixture empties its callee's slot beforehand,
    // so that session is not stopped and released twice.
    ~Recorder() {
        if (KelSession *s = incoming.load()) {
            KelSessionStop(s);
            KelSessionRemoveReference(s);
        }
    }
};

// Capabilities with one audio connection of the given bandwidth.
struct Caps {
    KelSessionCapabilities caps;
    explicit Caps(KelUint bandwidth) {
        // The helper constructs the capabilities, so setting the bandwidth must come after it, and
        // the destructor below destructs them exactly once.
        keltest::ConstructOneAudioConnection(&caps);
        KelSessionCapabilitiesSetBandwidth(&caps, bandwidth);
    }
    ~Caps() { KelSessionCapabilitiesDestruct(&caps); }
};

// Gives 0 when the session has no remote capabilities yet. Tests use other bandwidths, such as
// 1000 and 2000, so that 0 stands out.
inline KelUint RemoteBandwidth(KelSession *s) {
    KelSessionCapabilities caps;
    KelSessionCapabilitiesConstructDefault(&caps, A());
    KelUint bandwidth = KelSessionGetRemoteCapabilities(s, &caps) ? KelSessionCapabilitiesGetBandwidth(&caps) : 0;
    KelSessionCapabilitiesDestruct(&caps);
    return bandwidth;
}

inline size_t DialogCount(KelScipSignalingStack *s) {
    // Dialogs come and go as the loop handles messages, so the count is taken under the stack's
    // mutex. It is a snapshot, which is why tests poll it.
    KelMutexLocker lock(&s->mutex);
    return KelUnorderedSize(&s->dialogs);
}

class KelScipSessionTest : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelScipPlugInInitialize());
        // The sent@KelScipSignaling part matters beyond failure output: ValidateSent and the
        // document comparisons read the sent documents from this capture.
        log = std::make_unique<keltest::LogCapture>("info@KelScipSignaling,sent@KelScipSignaling,info@KelScipSessionDialog,error@KelScelTranslation");
        // A derived fixture sets testClock before this SetUp runs. The clock is switched before
        // the loop and the stacks exist, so they do not start on one time and go on with another.
        if (testClock) {
            KelTimeSetTestClock_(true, KelTimeSecs(1000));
        }
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "SCIP test loop", KelThreadGetPriorityMax(), A()), nullptr);
        // Each flag is set only once its object is constructed. If an ASSERT leaves SetUp halfway,
        // TearDown then destructs just the objects that exist.
        loopBuilt = true;
        ASSERT_NE(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), A()), nullptr);
        tcpBuilt = true;
        ASSERT_NE(KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), A()), nullptr);
        udpBuilt = true;
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp));
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp));
        Build(&a, "a");
        Build(&b, "b");
        KelSignalingStack *bs = KelScipSignalingStackGetSignalingStack(&b);
        // Only b gets a handler for incoming sessions. Stack a places the calls, and its sessions
        // get the caller recorder when Connect creates them.
        bs->plugIn->setSessionHandler(bs, &callee.base, nullptr);
    }
    void TearDown() override {
        // Goes first, while the log capture still holds the documents.
        ValidateSent();
        if (session != nullptr) {
            KelSessionStop(session);
            KelSessionRemoveReference(session);
        }
        if (loopBuilt) {
            // From here on the loop runs no more callbacks, so the recorders, the stacks and the
            // peers can be taken apart without one of them being called meanwhile.
            KelSocketTimerLoopStop(&loop);
        }
        // Taking the session out of the slot hands its reference to this code, and the Recorder's
        // destructor then finds null.
        if (KelSession *s = callee.incoming.exchange(nullptr)) {
            KelSessionStop(s);
            KelSessionRemoveReference(s);
        }
        for (KelSession *s : callee.older) {
            KelSessionStop(s);
            KelSessionRemoveReference(s);
        }
        callee.older.clear();
        for (KelScipSignalingStack *s : built) {
            KelScipSignalingStackDestruct(s);
        }
        // A hook for derived fixtures. Their peers use the loop's timers and the transports, so
        // they have to go before either does.
        DestroyPeers();
        if (tcpBuilt) {
            KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp));
            KelTcpTransportDestruct(&tcp);
        }
        if (udpBuilt) {
            KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp));
            KelUdpTransportDestruct(&udp);
        }
        if (loopBuilt) {
            // Destructed after both transports, since they were built on its socket engine.
            KelSocketTimerLoopDestruct(&loop);
        }
        if (testClock) {
            KelTimeSetTestClock_(false, 0);
        }
        log.reset();
        KelScipPlugInUninitialize();
    }

    // Every command and reply list the stacks sent so far, read back and
    // written in the schema's long, namespaced form, validates against the
    // SCIP schema: one xmllint run for the lot.
    void ValidateSent() {
        // Without a capture, after a SetUp that failed early, or without xmllint installed there
        // is nothing to check with, and the test goes on without this validation.
        if (!log || !KelTestXmllintAvailable()) {
            return;
        }
        std::vector<std::string> sent;
        for (const keltest::LogCapture::Line &line : log->Find("<")) {
            // The same document sent twice is kept once, so repeats do not make the xmllint run
            // longer.
            if (line.level == KEL_LOG_LEVEL_SENT && line.category == "KelScipSignaling" &&
                std::find(sent.begin(), sent.end(), line.message) == sent.end()) {
                sent.push_back(line.message);
            }
        }
        std::vector<std::string> longForms;
        for (const std::string &doc : sent) {
            KelString text;
            KelStringConstructDefault(&text, A());
            // A match at position 0 is a prefix test: documents starting with "<commands" are read
            // as commands, the others as replies.
            if (doc.rfind("<commands", 0) == 0) {
                KelScipCommands *c = KelScipCommandsCreateFromXml(doc.c_str(), A());
                // A document that the stack's own parser cannot read ends the validation here.
                // ASSERT returns from this function only, so TearDown goes on to clean up.
                ASSERT_NE(c, nullptr) << "sent, but unreadable: " << doc;
                EXPECT_TRUE(KelScipCommandsEncodeRoot(c, true, false, &text));
                KelScipCommandsDestroy(c);
            } else {
                KelScipReplies *r = KelScipRepliesCreateFromXml(doc.c_str(), A());
                ASSERT_NE(r, nullptr) << "sent, but unreadable: " << doc;
                EXPECT_TRUE(KelScipRepliesEncodeRoot(r, true, false, &text));
                KelScipRepliesDestroy(r);
            }
            longForms.emplace_back(KelStringGetCStr(&text));
            KelStringDestruct(&text);
        }
        std::string report;
        // The schema is found relative to this header: up two folders from Kel/Scip/PlugIn/Tests
        // gives Kel/Scip, and Schema lies below it. The result 0 means that all documents are
        // valid.
        EXPECT_EQ(KelTestXmllintValidateAll(longForms, KelTestFolderOf(__FILE__) + "/../../Schema/KelScip.xsd", &report),
                  0)
            << report;
    }

    // Further peers a test built on the loop: after the loop stopped, before
    // the transports go.
    virtual void DestroyPeers() {}

    // Any parameter other than "TCP" selects UDP.
    KelTransport *Transport() {
        return std::string(GetParam()) == "TCP" ? KelTcpTransportGetTransport(&tcp) : KelUdpTransportGetTransport(&udp);
    }
    void Build(KelScipSignalingStack *s, const char *user) {
        ASSERT_NE(KelScipSignalingStackConstruct(s, KelSocketTimerLoopGetTimerManager(&loop), A()), nullptr);
        // Recorded right after construction, before the steps that can still fail, so TearDown
        // destructs a stack whose listener or start went wrong.
        built.push_back(s);
        KelUri uri;
        ASSERT_NE(KelUriConstructScip(&uri, user, "127.0.0.1", 0, GetParam(), A()), nullptr);
        KelSocketAddress sa;
        // Port 0 lets the system choose a free port, so test runs side by side do not collide.
        // Peers get the real port from KelScipSignalingStackGetListenerAddress.
        KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
        KelTransportAddress address;
        KelTransportAddressConstructFromSocketAddress(&address, Transport(), &sa);
        ASSERT_TRUE(KelScipSignalingStackAddListener(s, &uri, &address));
        KelTransportAddressDestruct(&address);
        KelUriDestruct(&uri);
        ASSERT_TRUE(KelScipSignalingStackStart(s));
    }
    // A session from a to b, with the caller's recorder as handler.
    KelSession *Connect(const char *user = "b") {
        // Asks b for its port at the time of the call. The caller owns the session returned;
        // SetUpCall puts it in the session member, which TearDown stops and releases.
        KelTransportAddress address;
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&b, 0, &address));
        KelUri uri;
        KelUriConstructScip(&uri, user, "127.0.0.1", KelTransportAddressGetAddress(&address)->port, GetParam(), A());
        KelSignalingStack *as = KelScipSignalingStackGetSignalingStack(&a);
        KelSession *s = as->plugIn->createSession(as, &uri, nullptr, &caller.base);
        KelUriDestruct(&uri);
        KelTransportAddressDestruct(&address);
        return s;
    }
    // Offer, answer and accept: both sides active.
    void SetUpCall() {
        session = Connect();
        ASSERT_NE(session, nullptr);
        // The offer uses 1000 and the answer 2000, so a mix-up of the two directions shows in the
        // bandwidth checks on either side.
        Caps offer(1000);
        KelSessionSetLocalCapabilities(session, &offer.caps);
        ASSERT_TRUE(KelSessionInitiate(session, nullptr));
        ASSERT_TRUE(callee.WaitFor("initiated focus=0"));
        KelSession *in = callee.incoming.load();
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(RemoteBandwidth(in), 1000u);
        Caps answer(2000);
        // Setting the callee's capabilities is what sends the answer: the caller records "remote
        // updated offer=0" before the session has been accepted.
        KelSessionSetLocalCapabilities(in, &answer.caps);
        ASSERT_TRUE(caller.WaitFor("remote updated offer=0"));
        EXPECT_EQ(RemoteBandwidth(session), 2000u);
        ASSERT_TRUE(KelSessionAccept(in));
        ASSERT_TRUE(caller.WaitFor("accepted"));
    }

    bool testClock = false;
    std::unique_ptr<keltest::LogCapture> log;
    KelSocketTimerLoop loop{};
    bool loopBuilt = false;
    KelTcpTransport tcp{};
    bool tcpBuilt = false;
    KelUdpTransport udp{};
    bool udpBuilt = false;
    // Points at the stack members a and b and owns no memory. It holds just the stacks that were
    // constructed.
    std::vector<KelScipSignalingStack *> built;
    KelScipSignalingStack a{}, b{};
    Recorder caller, callee;
    KelSession *session = nullptr;
};

// A peer that writes its own command documents: each is answered with the
// result its rule gives, or dropped with a log line, and the stack keeps
// serving a well-behaved call meanwhile.
class KelScipHostilePeerTest : public KelScipSessionTest {
  protected:
    struct Answers {
        std::mutex mutex;
        std::vector<std::string> bodies;
        // Called when the request is over. A null response, meaning it failed, is recorded as "",
        // so Count still rises and Exchange can tell a failure from a request still waiting.
        static KelBool On(KelTransaction *, const KelResponse *response, void *self) {
            auto *a = static_cast<Answers *>(self);
            std::lock_guard<std::mutex> lock(a->mutex);
            a->bodies.push_back(response != nullptr ? KelResponseGetUnparsed(response) : "");
            return true;
        }
        size_t Count() {
            std::lock_guard<std::mutex> lock(mutex);
            return bodies.size();
        }
    };
    void SetUp() override {
        KelScipSessionTest::SetUp();
        KelTransactionConfig config;
        KelTransactionConfigConstructReliable(&config);
        ASSERT_NE(KelProtocolStackConstruct(&raw, KelSocketTimerLoopGetTimerManager(&loop), nullptr, A()), nullptr);
        rawBuilt = true;
        // The raw stack speaks TCP only, so suites built on this fixture must be run with the
        // "TCP" parameter, or b would be listening on UDP.
        KelProtocolStackRegisterTransport(&raw, KelTcpTransportGetTransport(&tcp), &config);
        KelSocketAddress sa;
        KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
        KelTransportAddress local;
        KelTransportAddressConstructFromSocketAddress(&local, KelTcpTransportGetTransport(&tcp), &sa);
        ASSERT_NE(KelProtocolStackAddListener(&raw, "scip:evil@127.0.0.1;transport=TCP", KelTcpTransportGetTransport(&tcp),
                                              &local),
                  nullptr);
        KelTransportAddressDestruct(&local);
        ASSERT_TRUE(KelProtocolStackStart(&raw));
        KelTransportAddress address;
        // The base SetUp has already started b, so its real port is known here. The remote entity
        // made from it is the one all requests go to.
        ASSERT_TRUE(KelScipSignalingStackGetListenerAddress(&b, 0, &address));
        toB = KelProtocolStackGetRemote(&raw, "scip:127.0.0.1;transport=TCP", KelTcpTransportGetTransport(&tcp),
                                        &address);
        KelTransportAddressDestruct(&address);
        ASSERT_NE(toB, nullptr);
    }
    void TearDown() override {
        if (toB != nullptr) {
            KelRemoteEntityRemoveReference(toB);
        }
        if (rawBuilt) {
            // Stopped while the loop still runs, and destructed later in DestroyPeers once the
            // loop has stopped. Stopping reports the requests still open, so their answer records
            // must still exist at this point.
            KelProtocolStackStop(&raw);
        }
        KelScipSessionTest::TearDown();
    }
    void DestroyPeers() override {
        if (rawBuilt) {
            KelProtocolStackDestruct(&raw);
            rawBuilt = false;
        }
    }
    // The answers pointer is used when the request ends, not just during this call, so the object
    // must outlive the request.
    void Send(const std::string &body, Answers *answers) {
        KelRequest request;
        KelRequestConstruct(&request, body.c_str(), 0, A());
        EXPECT_NE(KelRemoteEntitySendRequest(toB, &request, Answers::On, answers), nullptr);
        KelRequestDestruct(&request);
    }
    // Sends one document and returns the answer's text. A request that met
    // the stack closing its idle connection fails at once ("" answer): it is
    // sent again, as a peer would.
    std::string Exchange(const std::string &body) {
        // Up to four tries. Only an empty answer, meaning a failed request, leads to another one;
        // a request with no report within the wait returns "" at once, because it may still be
        // open.
        for (int tries = 0; tries < 4; ++tries) {
            // An unanswered request reports when the raw stack stops: its
            // answer record lives as long as the fixture.
            kept.push_back(std::make_unique<Answers>());
            // Each try has a record of its own, so a late report from an earlier try cannot be
            // taken for the answer to this one.
            Answers &answers = *kept.back();
            Send(body, &answers);
            if (!keltest::WaitFor([&] { return answers.Count() == 1; })) {
                return "";
            }
            std::lock_guard<std::mutex> lock(answers.mutex);
            if (!answers.bodies.back().empty()) {
                return answers.bodies.back();
            }
        }
        return "";
    }
    static std::string Commands(const std::string &inner, const char *attrs = "version=\"1\"") {
        return CommandsFrom("scip:evil@127.0.0.1;transport=TCP", inner, attrs);
    }
    // The raw peer may name any sender in the list.
    static std::string CommandsFrom(const std::string &from, const std::string &inner,
                                    const char *attrs = "version=\"1\"") {
        // The sender and the attributes are inserted as they are, without escaping, so a test can
        // put malformed text on the wire on purpose.
        return std::string("<commands ") + attrs + "><from>" + from + "</from>" + inner + "</commands>";
    }
    static std::string Command(const char *dialog, const char *body) {
        return std::string("<command><dialogId>") + dialog + "</dialogId>" + body + "</command>";
    }
    Answers answers;  // a test's own, also kept to the end
    // Held by pointer so that each record keeps its address while the vector grows; open requests
    // still refer to it.
    std::vector<std::unique_ptr<Answers>> kept;
    KelProtocolStack raw{};
    bool rawBuilt = false;
    KelRemoteEntity *toB = nullptr;
};

}  // namespace

#endif
