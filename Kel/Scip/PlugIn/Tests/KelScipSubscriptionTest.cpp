// Subscriptions and publications between two SCIP stacks on loopback TCP
// and UDP: subscribe, notify and unsubscribe; refusals with each code;
// publish, modify, refresh and withdraw presence. A raw peer then drives a
// presentity and a server subscriber through the expiry, tag and state
// rules document by document.
#include "Kel/Scip/PlugIn/KelScipPublication.h"
#include "Kel/Scip/PlugIn/KelScipSubscription.h"
#include "Kel/Scip/PlugIn/Tests/KelScipTestSupport.h"

namespace {

// The text between the first open and the next close, or "".
std::string Between(const std::string &text, const std::string &open, const std::string &close) {
    // Between("<etag>kel-7</etag>", "<etag>", "<") finds the open at 0 and the close at 11, and so
    // returns the 5 characters from 6 on, "kel-7". A missing open, a missing close and empty
    // content all give "", so callers test for empty alone.
    const size_t start = text.find(open);
    if (start == std::string::npos) {
        return "";
    }
    const size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? "" : text.substr(start + open.size(), end - start - open.size());
}

// Puts a space before each item, the first included, so the result can follow a package name
// directly: "add presence" plus two resources reads "add presence r1 r2". An empty vector adds
// nothing.
std::string Join(const KelVector_KelString *items) {
    std::string text;
    for (const KelString *r = items->begin; r != items->end; ++r) {
        text += std::string(" ") + KelStringGetCStr(r);
    }
    return text;
}

// The subscription handler of the serving stack: takes or refuses with
// `code` and keeps every subscriber it took.
struct Taker {
    // Has to stay the first member: the stack hands back a pointer to base, and Of casts that same
    // address to the Taker.
    KelSubscriptionHandler base;
    Recorder log;
    KelInt code = KEL_SUBSCRIPTION_ADD_TAKEN;
    std::mutex mutex;
    std::vector<KelServerSubscriber *> taken;

    static Taker *Of(KelSubscriptionHandler *h) { return reinterpret_cast<Taker *>(h); }
    static KelInt Add(KelSubscriptionHandler *h, KelServerSubscriber *s, const KelUri *, const char *package,
                      const KelVector_KelString *resources) {
        // Runs on the serving stack's side for each new subscription. A refused subscriber is
        // logged too, but neither referenced nor kept, so Release has nothing to give back for it.
        Taker *t = Of(h);
        if (t->code == KEL_SUBSCRIPTION_ADD_TAKEN) {
            // This reference keeps the subscriber usable after its subscription has ended. The
            // first test relies on it when it notifies through a subscriber that was already
            // unsubscribed.
            KelServerSubscriberAddReference(s);
            std::lock_guard<std::mutex> lock(t->mutex);
            t->taken.push_back(s);
        }
        // Logged after the push, so a test that has waited for the "add ..." text is sure to find
        // the subscriber through Last.
        t->log.Add(std::string("add ") + package + Join(resources));
        return t->code;
    }
    static void Remove(KelSubscriptionHandler *h, KelServerSubscriber *, const KelUri *, const char *package,
                       const KelVector_KelString *resources) {
        Of(h)->log.Add(std::string("remove ") + package + Join(resources));
    }
    static constexpr KelSubscriptionHandlerPlugIn kPlugIn = {Add, Remove};
    Taker() { base.plugIn = &kPlugIn; }
    // Before the stacks go.
    void Release() {
        // Gives back the one reference Add took per subscriber. Clearing the list afterwards keeps
        // a second call from releasing them twice.
        for (KelServerSubscriber *s : taken) {
            KelServerSubscriberRemoveReference(s);
        }
        taken.clear();
    }
    // The newest subscriber taken, or null when there is none. The pointer is borrowed: it carries
    // no reference of its own and holds good until Release.
    KelServerSubscriber *Last() {
        std::lock_guard<std::mutex> lock(mutex);
        return taken.empty() ? nullptr : taken.back();
    }
};

// The event handler of a local subscription.
struct Watcher {
    // First member for the same reason as in Taker: Of turns the handler pointer back into the
    // Watcher by a plain cast.
    KelSubscriptionEventHandler base;
    Recorder log;
    static Watcher *Of(KelSubscriptionEventHandler *h) { return reinterpret_cast<Watcher *>(h); }
    static KelInt Notify(KelSubscriptionEventHandler *h, KelSubscription *, const char *resource, const char *event) {
        Of(h)->log.Add(std::string("notify ") + resource + " " + event);
        return KEL_SUBSCRIPTION_NOTIFY_HANDLED;
    }
    // The flag becomes part of the text, so waiting for "deactivated answered=1" also checks that
    // the unsubscribe got its answer and did not just run out.
    static void Deactivated(KelSubscriptionEventHandler *h, KelSubscription *, KelBool answered) {
        Of(h)->log.Add(std::string("deactivated answered=") + (answered ? "1" : "0"));
    }
    // Written as the bare number of the reason. The tests build the text they expect with
    // std::to_string on the same enum value, so the two forms must stay alike.
    static void Terminated(KelSubscriptionEventHandler *h, KelSubscription *, KelUint reason) {
        Of(h)->log.Add("terminated " + std::to_string(reason));
    }
    static constexpr KelSubscriptionEventHandlerPlugIn kPlugIn = {Notify, Deactivated, Terminated};
    Watcher() { base.plugIn = &kPlugIn; }
};

// The presentity handler of the serving stack, and the publication handler
// of the publishing one.
struct Presence {
    KelPresentityHandler base;
    Recorder log;
    // What Add and Modify return to the stack. Both log before they return it, so a refused
    // publish shows up in the log as well. Remove has no result and cannot refuse.
    KelInt code = KEL_PRESENTITY_TAKEN;
    static Presence *Of(KelPresentityHandler *h) { return reinterpret_cast<Presence *>(h); }
    static KelInt Add(KelPresentityHandler *h, const KelPresenceStatus *s) {
        Of(h)->log.Add(std::string("add ") + KelPresenceStatusGetEntityCStr(s));
        return Of(h)->code;
    }
    static KelInt Modify(KelPresentityHandler *h, const KelPresenceStatus *s) {
        Of(h)->log.Add(std::string("modify ") + KelPresenceStatusGetEntityCStr(s));
        return Of(h)->code;
    }
    static void Remove(KelPresentityHandler *h, const char *entity) { Of(h)->log.Add(std::string("remove ") + entity); }
    static constexpr KelPresentityHandlerPlugIn kPlugIn = {Add, Modify, Remove};
    Presence() { base.plugIn = &kPlugIn; }
};

// Follows the same pattern as the handlers above: base first, since Terminated casts the handler
// pointer straight to this struct, and the reason logged as its number.
struct PublicationWatcher {
    KelPublicationHandler base;
    Recorder log;
    static void Terminated(KelPublicationHandler *h, KelPublication *, KelPublicationTerminateReason reason) {
        reinterpret_cast<PublicationWatcher *>(h)->log.Add("terminated " + std::to_string(reason));
    }
    static constexpr KelPublicationHandlerPlugIn kPlugIn = {Terminated};
    PublicationWatcher() { base.plugIn = &kPlugIn; }
};

// These two overloads step from the public handle to the SCIP object behind it through the
// handle's self field. The tests need that object for what they read inside it: state, entity tag
// and granted expiry, and for the explicit refresh.
KelScipSubscription *Scip(KelSubscription *s) { return reinterpret_cast<KelScipSubscriptionHandle *>(s)->self; }
KelScipPublication *Scip(KelPublication *p) { return reinterpret_cast<KelScipPublicationHandle *>(p)->self; }

class KelScipSubscriptionTest : public KelScipSessionTest {
  protected:
    void SetUp() override {
        // The base fixture builds and starts both stacks, so it has to run before their generic
        // interfaces are fetched.
        KelScipSessionTest::SetUp();
        bs = KelScipSignalingStackGetSignalingStack(&b);
        as = KelScipSignalingStackGetSignalingStack(&a);
        KelVectorConstructDefault(&resources, A());
        KelStringVectorAddCStr(&resources, "scip:r1@example.net", false);
        KelStringVectorAddCStr(&resources, "scip:r2@example.net", false);
    }
    void TearDown() override {
        // Each subscription is terminated before its reference is dropped. For those a test
        // already brought to an end, Terminate does nothing, so no test has to tidy up after
        // itself, even when an assertion made it return early.
        for (KelSubscription *s : subscriptions) {
            KelSubscriptionTerminate(s);
            KelSubscriptionRemoveReference(s);
        }
        // Set only by the test that publishes with success. The refusal test makes one publication
        // per case and releases them itself.
        if (publication != nullptr) {
            KelPublicationRemoveReference(publication);
        }
        KelVectorDestruct(&resources);
        // The subscribers belong to stack b, so their references go back before the base class
        // destructs the stacks.
        taker.Release();
        KelScipSessionTest::TearDown();
    }
    // A URI of stack b.
    KelUri BUri() {
        // The listener was bound to port 0, so the port in use is known only at run time and has
        // to be asked for. The caller owns the returned URI and must destruct it.
        KelTransportAddress address;
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&b, 0, &address));
        KelUri uri;
        // The test parameter goes into the URI as its transport, so one test body runs over TCP
        // and over UDP.
        KelUriConstructScip(&uri, "b", "127.0.0.1", KelTransportAddressGetAddress(&address)->port, GetParam(), A());
        KelTransportAddressDestruct(&address);
        return uri;
    }
    KelSubscription *Subscribe(Watcher *watcher) {
        KelUri uri = BUri();
        KelSubscription *s = as->plugIn->createSubscription(as, &uri, nullptr, "presence", &resources, &watcher->base);
        KelUriDestruct(&uri);
        // Recorded at once, so that TearDown releases the subscription however the test ends. A
        // null result is left to the caller to check.
        if (s != nullptr) {
            subscriptions.push_back(s);
        }
        return s;
    }

    KelSignalingStack *as = nullptr;
    KelSignalingStack *bs = nullptr;
    KelVector_KelString resources{};
    std::vector<KelSubscription *> subscriptions;
    KelPublication *publication = nullptr;
    Taker taker;
    Presence presence;
};

// Follows one subscription through its whole life: subscribe, notify, unsubscribe, and then calls
// that come too late. At the end it compares all that both stacks sent with a stored set of
// documents.
TEST_P(KelScipSubscriptionTest, SubscriptionIsNotifiedAndEndsOnUnsubscribe) {
    bs->plugIn->setSubscriptionHandler(bs, &taker.base);
    Watcher watcher;
    KelSubscription *s = Subscribe(&watcher);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(KelSubscriptionActivate(s));
    ASSERT_TRUE(taker.log.WaitFor("add presence scip:r1@example.net scip:r2@example.net"));
    // The "add" entry proves only that the serving side took the subscribe. The answer still has
    // to travel back before the local subscription turns active, hence a second wait on its state.
    ASSERT_TRUE(keltest::WaitFor([&] { return KelScipSubscriptionGetState(Scip(s)) == KEL_SCIP_SUBSCRIPTION_ACTIVE; }));
    EXPECT_FALSE(KelSubscriptionActivate(s));  // once only
    KelServerSubscriber *subscriber = taker.Last();
    ASSERT_NE(subscriber, nullptr);
    KelServerSubscriberNotify(subscriber, "scip:r1@example.net", "<basic>open</basic>");
    ASSERT_TRUE(watcher.log.WaitFor("notify scip:r1@example.net <basic>open</basic>"));
    // Read right after the handler's entry appeared, so it passes only if the subscription stores
    // the tag of a notify before it calls the handler.
    EXPECT_EQ(std::string(KelStringGetCStr(&Scip(s)->eTag)), "dummyEtag");
    ASSERT_TRUE(KelSubscriptionDeactivate(s));
    ASSERT_TRUE(watcher.log.WaitFor("deactivated answered=1"));
    ASSERT_TRUE(taker.log.WaitFor("remove presence scip:r1@example.net scip:r2@example.net"));
    // Each stack drops its dialog in its own time, so both counts are polled. The late notify
    // below needs the dialog to be gone already.
    ASSERT_TRUE(keltest::WaitFor([&] { return DialogCount(&a) == 0 && DialogCount(&b) == 0; }));
    // A notify the ended subscriber still sends is refused (the dialog is
    // gone) and not passed on.
    KelServerSubscriberNotify(subscriber, "scip:r1@example.net", "<late/>");
    EXPECT_FALSE(KelSubscriptionDeactivate(s));
    // Comparing the whole list, not single entries, shows that neither the late notify nor the
    // second Deactivate left an event behind.
    EXPECT_EQ(watcher.log.Events(), (std::vector<std::string>{"notify scip:r1@example.net <basic>open</basic>",
                                                              "deactivated answered=1"}));
    // Every document both stacks sent, byte for byte (compact names, no
    // namespace); the order between the two stacks' threads is not fixed.
    auto sent = [&] {
        // Collects what both stacks logged at the SENT level, sorted. It is a lambda because it is
        // called again on every poll while the last documents are still on their way.
        std::vector<std::string> docs;
        for (const keltest::LogCapture::Line &line : log->Find("<")) {
            if (line.level == KEL_LOG_LEVEL_SENT) {
                docs.push_back(line.message);
            }
        }
        std::sort(docs.begin(), docs.end());
        return docs;
    };
    std::vector<std::string> golden = KelTestGoldenDocuments(KelTestFolderOf(__FILE__), "subscription-sent.xml");
    for (std::string &doc : golden) {
        // Replaces every "{transport}", 11 characters, with the parameter. The loop ends because
        // "TCP" and "UDP" do not contain the placeholder, so each pass leaves one fewer.
        for (size_t at; (at = doc.find("{transport}")) != std::string::npos;) {
            doc.replace(at, 11, GetParam());
        }
    }
    // Sorting has to follow the replacement: the inserted name can change how two documents
    // compare, and then the two sorted lists would not line up.
    std::sort(golden.begin(), golden.end());
    // Waits for at least the expected number of documents. One too many therefore ends the wait
    // too, and the comparison below then shows which one it is.
    ASSERT_TRUE(keltest::WaitFor([&] { return sent().size() >= golden.size(); }));
    EXPECT_EQ(sent(), golden);
}

TEST_P(KelScipSubscriptionTest, DeactivateBeforeTheAnswerUnsubscribesOnIt) {
    bs->plugIn->setSubscriptionHandler(bs, &taker.base);
    Watcher watcher;
    KelSubscription *s = Subscribe(&watcher);
    ASSERT_TRUE(KelSubscriptionActivate(s));
    // Nothing is waited for after Activate, so this call normally meets a subscribe still without
    // an answer. It must be accepted all the same, and the serving handler must see both the add
    // and its matching remove.
    ASSERT_TRUE(KelSubscriptionDeactivate(s));
    ASSERT_TRUE(watcher.log.WaitFor("deactivated answered=1"));
    ASSERT_TRUE(taker.log.WaitFor("remove presence scip:r1@example.net scip:r2@example.net"));
    ASSERT_TRUE(keltest::WaitFor([&] { return DialogCount(&a) == 0 && DialogCount(&b) == 0; }));
}

TEST_P(KelScipSubscriptionTest, RefusedSubscribesEndWithTheMappedReason) {
    // Pairs what the serving handler returns with the reason the subscriber's handler must be
    // given. Different codes may share a reason: failed, the nameless 9 and the missing handler
    // all end as OTHER_ERROR.
    const struct {
        KelInt code;  // -1: no subscription handler (501)
        KelSubscriptionTerminateReason reason;
    } cases[] = {
        {KEL_SUBSCRIPTION_ADD_FORBIDDEN, KEL_SUBSCRIPTION_TERMINATE_FORBIDDEN},
        {KEL_SUBSCRIPTION_ADD_UNKNOWN_PACKAGE, KEL_SUBSCRIPTION_TERMINATE_UNKNOWN_PACKAGE},
        {KEL_SUBSCRIPTION_ADD_UNKNOWN_RESOURCE, KEL_SUBSCRIPTION_TERMINATE_UNKNOWN_RESOURCE},
        {KEL_SUBSCRIPTION_ADD_FAILED, KEL_SUBSCRIPTION_TERMINATE_OTHER_ERROR},         // 500
        {KEL_SUBSCRIPTION_ADD_BAD_REQUEST, KEL_SUBSCRIPTION_TERMINATE_CLIENT_ERROR},  // 400
        {9, KEL_SUBSCRIPTION_TERMINATE_OTHER_ERROR},   // a code without a name: 500, never 200
        {-1, KEL_SUBSCRIPTION_TERMINATE_OTHER_ERROR},  // 501
    };
    // A call keeps the stacks' remote entities, and so their connection, up
    // between the cases.
    SetUpCall();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        taker.code = c.code;
        // A negative code takes the handler away altogether, so the -1 just stored in taker.code
        // is not returned by anyone.
        bs->plugIn->setSubscriptionHandler(bs, c.code < 0 ? nullptr : &taker.base);
        // A fresh watcher for each case starts with an empty log. With a shared one, the
        // "terminated" text of an earlier case with the same reason would satisfy the wait at
        // once.
        Watcher watcher;
        KelSubscription *s = Subscribe(&watcher);
        ASSERT_TRUE(KelSubscriptionActivate(s));
        ASSERT_TRUE(watcher.log.WaitFor("terminated " + std::to_string(c.reason)));
        // One dialog remains on each side, not none: it is the call from SetUpCall. The refused
        // subscription must have left nothing beside it.
        ASSERT_TRUE(keltest::WaitFor([&] { return DialogCount(&a) == 1 && DialogCount(&b) == 1; }));
        EXPECT_EQ(KelScipSubscriptionGetState(Scip(s)), KEL_SCIP_SUBSCRIPTION_DONE);
        KelSubscriptionTerminate(s);  // after the end: nothing happens
    }
    // A refused subscriber was not added as far as the handler is concerned, so no remove may
    // follow for it in any of the cases.
    EXPECT_FALSE(taker.log.Has("remove presence scip:r1@example.net scip:r2@example.net"));
}

// Walks one publication through add, modify, refresh and removal. The entity tag is the thread to
// follow: each accepted step hands out a new one, and waiting for it to change tells that the
// answer has arrived.
TEST_P(KelScipSubscriptionTest, PresenceIsPublishedModifiedRefreshedAndWithdrawn) {
    bs->plugIn->setPresentityHandler(bs, &presence.base);
    PublicationWatcher watcher;
    KelUri uri = BUri();
    // Kept in the fixture member, so TearDown drops the reference even if an assertion ends the
    // test early.
    publication = as->plugIn->createPublication(as, &uri, nullptr, &watcher.base);
    KelUriDestruct(&uri);
    ASSERT_NE(publication, nullptr);
    KelScipPublication *p = Scip(publication);
    auto tag = [&] {
        // The stack replaces the tag when an answer comes in, while the test thread polls it, so
        // the string is copied out under the publication's own mutex.
        KelMutexLocker lock(&p->mutex);
        return std::string(KelStringGetCStr(&p->eTag));
    };
    KelUri alice;
    KelUriConstructCStr(&alice, "scip:alice@example.net", A());
    KelPresenceStatus status;
    KelPresenceStatusConstruct(&status, &alice, A());
    KelUriDestruct(&alice);
    KelVector_KelString notes;
    KelVectorConstructDefault(&notes, A());
    KelStringVectorAddCStr(&notes, "at my desk", false);
    ASSERT_NE(KelPresenceStatusAddContact(&status, "desk", true, "scip:alice@10.0.0.1", 5, &notes, 0), nullptr);
    KelVectorDestruct(&notes);
    ASSERT_TRUE(KelPublicationSetStatus(publication, &status));
    ASSERT_TRUE(presence.log.WaitFor("add scip:alice@example.net"));
    // The handler's "add" is logged on the serving side before the answer reaches the publisher.
    // Until then the tag lacks the "kel-" prefix that the presentity gives its tags.
    ASSERT_TRUE(keltest::WaitFor([&] { return tag().rfind("kel-", 0) == 0; }));
    EXPECT_EQ(p->expire, kelScipPresentityDefaultExpire);
    std::string first = tag();
    // The very same status, sent again, arrives as a modify: what decides is that the presentity
    // already exists, not whether the content differs.
    ASSERT_TRUE(KelPublicationSetStatus(publication, &status));
    ASSERT_TRUE(presence.log.WaitFor("modify scip:alice@example.net"));
    ASSERT_TRUE(keltest::WaitFor([&] { return tag() != first; }));
    std::string second = tag();
    // A refresh renews the tag without troubling the handler.
    ASSERT_TRUE(KelScipPublicationRefresh(publication));
    ASSERT_TRUE(keltest::WaitFor([&] { return tag() != second; }));
    EXPECT_EQ(p->expire, kelScipPresentityDefaultExpire);
    // Withdrawing removes the presence; the publication is then over.
    ASSERT_TRUE(KelPublicationSetStatus(publication, nullptr));
    ASSERT_TRUE(presence.log.WaitFor("remove scip:alice@example.net"));
    // The reason is CLIENT_ERROR although the publisher itself asked for the end, so a handler
    // cannot tell a withdrawal from a refusal of that kind by the reason alone.
    ASSERT_TRUE(watcher.log.WaitFor("terminated " + std::to_string(KEL_PUBLICATION_TERMINATE_CLIENT_ERROR)));
    ASSERT_TRUE(keltest::WaitFor([&] { return DialogCount(&a) == 0 && DialogCount(&b) == 0; }));
    EXPECT_FALSE(KelPublicationSetStatus(publication, &status));
    // Exactly three entries: the refresh in between renewed the tag but did not show up at the
    // handler.
    EXPECT_EQ(presence.log.Events(), (std::vector<std::string>{"add scip:alice@example.net",
                                                               "modify scip:alice@example.net",
                                                               "remove scip:alice@example.net"}));
    KelPresenceStatusDestruct(&status);
}

TEST_P(KelScipSubscriptionTest, RefusedPublicationEndsWithTheMappedReason) {
    const struct {
        KelInt code;  // -1: no presentity handler (501)
        KelPublicationTerminateReason reason;
    } cases[] = {
        {KEL_PRESENTITY_FORBIDDEN, KEL_PUBLICATION_TERMINATE_FORBIDDEN},        // 403
        {KEL_PRESENTITY_FAILED, KEL_PUBLICATION_TERMINATE_OTHER},               // 500
        {KEL_PRESENTITY_BAD_REQUEST, KEL_PUBLICATION_TERMINATE_CLIENT_ERROR},   // 400
        {KEL_PRESENTITY_PROTOCOL_ERROR, KEL_PUBLICATION_TERMINATE_CLIENT_ERROR},  // 402
        {-1, KEL_PUBLICATION_TERMINATE_OTHER},                                  // 501
    };
    // A default status without entity or contacts is enough, since the outcome is set by the
    // handler's code. All cases share this one.
    KelPresenceStatus status;
    KelPresenceStatusConstructDefault(&status, A());
    SetUpCall();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        presence.code = c.code;
        bs->plugIn->setPresentityHandler(bs, c.code < 0 ? nullptr : &presence.base);
        PublicationWatcher watcher;
        KelUri uri = BUri();
        KelPublication *pub = as->plugIn->createPublication(as, &uri, nullptr, &watcher.base);
        KelUriDestruct(&uri);
        ASSERT_TRUE(KelPublicationSetStatus(pub, &status));
        ASSERT_TRUE(watcher.log.WaitFor("terminated " + std::to_string(c.reason)));
        // Back to the one dialog of the call on each side, which shows that the refused
        // publication is gone from both stacks before its reference is dropped.
        ASSERT_TRUE(keltest::WaitFor([&] { return DialogCount(&a) == 1 && DialogCount(&b) == 1; }));
        KelPublicationRemoveReference(pub);
    }
    KelPresenceStatusDestruct(&status);
}

// Runs each test of the suite once per transport. GetParam then chooses the listener's transport,
// the URIs and the text filled into the expected documents.
INSTANTIATE_TEST_SUITE_P(Transports, KelScipSubscriptionTest, ::testing::Values("TCP", "UDP"));

// A peer writing its own documents into a presentity and a server
// subscriber: one step per document, each with the result and the pieces
// its answer must (and must not) carry.
class KelScipPresentityRulesTest : public KelScipHostilePeerTest {
  protected:
    // One exchange with its expectations. Steps of a list are not independent: the dialog and the
    // presence left by one step are what the next one works on.
    struct Step {
        const char *note;
        std::string dialog;  // the dialogId content; "{tag}" stands for the serving dialog's tag
        std::string body;    // "{etag}" stands for the last tag handed out
        const char *result;
        std::vector<std::string> has;
        std::vector<std::string> hasNot;
    };
    // Runs the steps, learning the dialog tag and the entity tag from the
    // answers as a publisher would.
    void Run(const std::vector<Step> &steps) {
        // Both tags live across the steps. They start empty, so a placeholder used before an
        // answer has supplied its value is replaced by nothing.
        std::string tag, etag;
        for (const Step &step : steps) {
            SCOPED_TRACE(step.note);
            // Takes the text by value because it edits it. A tag does not contain a placeholder
            // itself, so each pass removes one and the inner loop ends.
            auto fill = [&](std::string text) {
                for (auto [key, value] : {std::pair<std::string, std::string>{"{tag}", tag}, {"{etag}", etag}}) {
                    for (size_t at; (at = text.find(key)) != std::string::npos;) {
                        text.replace(at, key.size(), value);
                    }
                }
                return text;
            };
            const std::string answer = Exchange(Commands(Command(fill(step.dialog).c_str(), fill(step.body).c_str())));
            // The closing quote is part of the search, so the whole result value has to match: for
            // "501" the answer must contain result="501".
            EXPECT_NE(answer.find(std::string("result=\"") + step.result + "\""), std::string::npos) << answer;
            for (const std::string &piece : step.has) {
                EXPECT_NE(answer.find(piece), std::string::npos) << piece << " in " << answer;
            }
            for (const std::string &piece : step.hasNot) {
                EXPECT_EQ(answer.find(piece), std::string::npos) << piece << " in " << answer;
            }
            // Learned only from a step that opens a dialog, meaning one without "{tag}" of its
            // own. A step with a new local part, such as 2 after 1, thus replaces the tag of the
            // dialog before it.
            if (step.dialog.find("{tag}") == std::string::npos && !Between(answer, "<remote>", "<").empty()) {
                tag = Between(answer, "<remote>", "<");
            }
            // An answer without a tag leaves the last one standing. After the refused stale
            // "kel-0", the next step therefore still sends the tag from the 1800 answer and is
            // accepted.
            if (!Between(answer, "<etag>", "<").empty()) {
                etag = Between(answer, "<etag>", "<");
            }
        }
    }
    void TearDown() override {
        taker.Release();
        KelScipHostilePeerTest::TearDown();
    }
    Presence presence;
    Taker taker;
};

// Pins the expiry limits with numbers: none asked gives 1800, 10000 is cut to 7200, and 300 is
// refused with the minimum of 900. Zero means removal, and only without a presence document. A tag
// that is not the latest gets 402 and changes nothing.
TEST_P(KelScipPresentityRulesTest, PublishesFollowTheExpiryAndTagRules) {
    KelSignalingStack *bs = KelScipSignalingStackGetSignalingStack(&b);
    bs->plugIn->setPresentityHandler(bs, &presence.base);
    const std::string doc = "<presence entity=\"scip:eve@example.net\"/>";
    Run({
        {"a first publish asking too little: no handler heard of it yet, so 501; and it ends",
         "<local>1</local>", "<pub><expire>300</expire>" + doc + "</pub>", "501", {"<minExpire>900</minExpire>"}, {}},
        {"a new publication without expiry gets 1800", "<local>2</local>", "<pub>" + doc + "</pub>", "200",
         {"<etag>kel-", "<expire>1800</expire>"}, {}},
        {"a modification with a stale tag", "<local>2</local><remote>{tag}</remote>",
         "<pub><ifMatch>kel-0</ifMatch>" + doc + "</pub>", "402", {}, {"<etag>"}},
        {"a modification asking 10000 gets 7200", "<local>2</local><remote>{tag}</remote>",
         "<pub><ifMatch>{etag}</ifMatch><expire>10000</expire>" + doc + "</pub>", "200",
         {"<etag>kel-", "<expire>7200</expire>"}, {}},
        {"a refresh asking too little", "<local>2</local><remote>{tag}</remote>",
         "<pub><ifMatch>{etag}</ifMatch><expire>300</expire></pub>", "408", {"<minExpire>900</minExpire>"}, {}},
        {"a refresh carries a new tag only", "<local>2</local><remote>{tag}</remote>",
         "<pub><ifMatch>{etag}</ifMatch></pub>", "200", {"<etag>kel-"}, {"<expire>"}},
        {"a presence with expiry 0", "<local>2</local><remote>{tag}</remote>",
         "<pub><ifMatch>{etag}</ifMatch><expire>0</expire>" + doc + "</pub>", "402", {}, {"pubAck"}},
        {"neither presence nor tag", "<local>2</local><remote>{tag}</remote>", "<pub/>", "402", {}, {"pubAck"}},
        {"a removal with a stale tag keeps the presence", "<local>2</local><remote>{tag}</remote>",
         "<pub><ifMatch>kel-0</ifMatch><expire>0</expire></pub>", "402", {}, {}},
        {"a command a presentity does not take", "<local>2</local><remote>{tag}</remote>", "<sAcc/>", "402", {}, {}},
        {"the removal", "<local>2</local><remote>{tag}</remote>",
         "<pub><ifMatch>{etag}</ifMatch><expire>0</expire></pub>", "200", {}, {"pubAck"}},
        {"the removed presentity is gone", "<local>2</local><remote>{tag}</remote>",
         "<pub><ifMatch>{etag}</ifMatch></pub>", "404", {}, {}},
    });
    // Of all the steps that carried a presence, only two reached the handler: the first accepted
    // one as add and the one asking 10000 as modify. Refreshes and refused steps left no entry.
    EXPECT_EQ(presence.log.Events(),
              (std::vector<std::string>{"add scip:eve@example.net", "modify scip:eve@example.net",
                                        "remove scip:eve@example.net"}));
    // Zero covers both dialogs: the first publish ended with its 501, the second with the removal.
    EXPECT_EQ(DialogCount(&b), 0u);
}

TEST_P(KelScipPresentityRulesTest, ServerSubscriberTakesOneSubscribeAndEndsOnUnsubscribe) {
    KelSignalingStack *bs = KelScipSignalingStackGetSignalingStack(&b);
    bs->plugIn->setSubscriptionHandler(bs, &taker.base);
    // The same body serves three times: from the bad sender, as the real subscribe and as its
    // repetition. Any difference in the outcome comes from the sender or the dialog.
    const std::string subscribe = "<sub><rsrc>scip:r@example.net</rsrc><pkg>presence</pkg><dur>60</dur></sub>";
    // A subscribe from a sender that is no URI is refused and leaves at once.
    const std::string refused =
        Exchange("<commands version=\"1\"><from>no uri</from>" + Command("<local>1</local>", subscribe.c_str()) +
                 "</commands>");
    // The list was put together by hand because Commands always fills in a valid sender. The
    // dialog count right after it shows that the refused subscribe left no subscriber.
    EXPECT_NE(refused.find("result=\"400\""), std::string::npos) << refused;
    EXPECT_EQ(DialogCount(&b), 0u);
    Run({
        {"the subscribe", "<local>3</local>", subscribe, "200", {}, {}},
        {"a repeated subscribe refreshes and changes nothing", "<local>3</local><remote>{tag}</remote>", subscribe,
         "200", {}, {}},
        {"a command a subscriber does not take", "<local>3</local><remote>{tag}</remote>", "<pub/>", "402", {}, {}},
        {"the unsubscribe", "<local>3</local><remote>{tag}</remote>",
         "<cUnsub><rsrc>scip:r@example.net</rsrc><pkg>presence</pkg></cUnsub>", "200", {}, {}},
    });
    // One add and one remove: neither the subscribe with the bad sender nor the repeated one
    // reached the handler.
    EXPECT_EQ(taker.log.Events(),
              (std::vector<std::string>{"add presence scip:r@example.net", "remove presence scip:r@example.net"}));
    EXPECT_EQ(DialogCount(&b), 0u);
}

// TCP alone, because the raw peer of the base fixture registers only the TCP transport and could
// not reach a listener on UDP.
INSTANTIATE_TEST_SUITE_P(Transports, KelScipPresentityRulesTest, ::testing::Values("TCP"));

}  // namespace
