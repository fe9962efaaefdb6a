// The session and handler tables, the reference count, capabilities and the
// signalling module's start and stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Signaling/KelSession.h"
#include "Kel/Signaling/KelSignaling.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

// A session implementation that records which slot each call reached.
struct FakeSession {
    // Destroy casts the object pointer straight to FakeSession, so this member has to stay at
    // offset 0. With another member ahead of it, the delete there would be given an address inside
    // the allocation.
    KelReferenceCountedObject reference;  // first, as implementations embed it
    KelSession session;
    std::vector<std::string> calls;
    // Points into the test's frame, because the FakeSession is already freed when the test reads
    // the count.
    int *destroyed;
};

// Steps back from the embedded session to the struct around it by subtracting the member's offset.
// This holds only for a session that sits inside a FakeSession; for a KelSession on its own the
// result would point at unrelated memory.
FakeSession *Fake(KelSession *s) {
    return reinterpret_cast<FakeSession *>(reinterpret_cast<char *>(s) - offsetof(FakeSession, session));
}

// Runs when the last reference goes. The counter is bumped before the delete, since its address is
// stored in the object being freed.
void Destroy(KelReferenceCountedObject *object) {
    FakeSession *f = reinterpret_cast<FakeSession *>(object);
    ++*f->destroyed;
    delete f;
}

// Expands to a lambda without captures, which converts to the plain function pointer a table slot
// needs. The trailing arguments are the types of the parameters after the session, left unnamed
// because the fake ignores their values. The ## drops the comma when a slot has no further
// parameters, as with "Stop".
#define SLOT_VOID(name, ...) \
    [](KelSession *s, ##__VA_ARGS__) { Fake(s)->calls.push_back(name); }
// Like SLOT_VOID, but with a fixed result, so a test can see whether the wrapper hands back the
// slot's own answer.
#define SLOT_BOOL(name, result, ...)        \
    [](KelSession *s, ##__VA_ARGS__) -> KelBool { \
        Fake(s)->calls.push_back(name);     \
        return result;                      \
    }

// Fills the table by position, so the arguments have to follow the parameter order of
// KelSessionPlugInConstruct. Neighbours such as GetRemoteDisplayName, GetRemoteUri and GetLocalUri
// share a signature, and the compiler would accept a swap; the recorded names and the mix of true
// and false results reveal it.
KelSessionPlugIn MakePlugIn() {
    KelSessionPlugIn p;
    KelSessionPlugInConstruct(
        &p, SLOT_VOID("SetLocalCapabilities", const KelSessionCapabilities *),
        SLOT_VOID("SetLocalDisplayName", const char *), SLOT_VOID("SetLocalUri", const KelUri *),
        SLOT_VOID("SetLocalIdentity", const KelVector_KelIdentity *), SLOT_VOID("SetLocalEndpointId", const char *),
        SLOT_BOOL("GetRemoteCapabilities", false, KelSessionCapabilities *),
        SLOT_BOOL("GetRemoteDisplayName", true, KelString *), SLOT_BOOL("GetRemoteUri", false, KelString *),
        SLOT_BOOL("GetLocalUri", true, KelString *), SLOT_BOOL("GetRemoteIdentity", false, KelVector_KelIdentity *),
        SLOT_BOOL("GetRemoteEndpointId", true, KelString *),
        SLOT_BOOL("Initiate", true, const KelVector_KelString *), SLOT_BOOL("Accept", false),
        SLOT_BOOL("Terminate", true), SLOT_VOID("Stop"), SLOT_BOOL("AcceptUpdate", false, KelBool),
        SLOT_BOOL("ShowSource", true, KelUint, const KelShowParameters *), SLOT_BOOL("HideSource", false, KelUint),
        SLOT_BOOL("SendMessage", true, const char *, const char *, KelSizeT),
        SLOT_BOOL("SendMessageEx", false, const char *, const char *, KelSizeT, KelSessionSendMessageCallback,
                  KelVoidPtr));
    return p;
}

TEST(KelSessionTest, EveryOperationReachesItsSlot) {
    // Static, so the table outlives the session that is given its address.
    static const KelSessionPlugIn plugIn = MakePlugIn();
    int destroyed = 0;
    FakeSession *f = new FakeSession;
    f->destroyed = &destroyed;
    // The count starts at one, held by the creator: below, one added reference takes two removals
    // before Destroy runs.
    KelReferenceCountedObjectConstruct(&f->reference, Destroy);
    KelSession *s = KelSessionConstructBase(&f->session, &f->reference, &plugIn);
    EXPECT_EQ(KelSessionGetUserData(s), nullptr);
    int user = 0;
    KelSessionSetUserData(s, &user);
    EXPECT_EQ(KelSessionGetUserData(s), &user);

    // Null arguments do no harm in this block because the fakes do not read them; what counts is
    // which slot is reached.
    KelSessionSetLocalCapabilities(s, nullptr);
    KelSessionSetLocalDisplayName(s, "me");
    KelSessionSetLocalUri(s, nullptr);
    KelSessionSetLocalIdentity(s, nullptr);
    KelSessionSetLocalEndpointId(s, "ep");
    std::vector<KelBool> results;
    results.push_back(KelSessionGetRemoteCapabilities(s, nullptr));
    results.push_back(KelSessionGetRemoteDisplayName(s, nullptr));
    results.push_back(KelSessionGetRemoteUri(s, nullptr));
    results.push_back(KelSessionGetLocalUri(s, nullptr));
    results.push_back(KelSessionGetRemoteIdentity(s, nullptr));
    results.push_back(KelSessionGetRemoteEndpointId(s, nullptr));
    results.push_back(KelSessionInitiate(s, nullptr));
    results.push_back(KelSessionAccept(s));
    results.push_back(KelSessionTerminate(s));
    KelSessionStop(s);
    results.push_back(KelSessionAcceptUpdate(s, true));
    results.push_back(KelSessionShowSource(s, 1, nullptr));
    results.push_back(KelSessionHideSource(s, 1));
    results.push_back(KelSessionSendMessage(s, "p", "c", 1));
    results.push_back(KelSessionSendMessageEx(s, "p", "c", 1, nullptr, nullptr));
    const std::vector<std::string> slots = {
        "SetLocalCapabilities", "SetLocalDisplayName", "SetLocalUri",   "SetLocalIdentity",
        "SetLocalEndpointId",   "GetRemoteCapabilities", "GetRemoteDisplayName", "GetRemoteUri",
        "GetLocalUri",          "GetRemoteIdentity",   "GetRemoteEndpointId", "Initiate",
        "Accept",               "Terminate",           "Stop",          "AcceptUpdate",
        "ShowSource",           "HideSource",          "SendMessage",   "SendMessageEx"};
    // A wrapper wired to the wrong slot puts a different name at its position, and one that calls
    // its slot twice makes the list longer.
    EXPECT_EQ(f->calls, slots);
    // Fourteen results, as the six void operations push none. They repeat the fixed values in
    // MakePlugIn, from false for GetRemoteCapabilities to false for SendMessageEx.
    EXPECT_EQ(results, (std::vector<KelBool>{false, true, false, true, false, true, true, false, true, false, true,
                                             false, true, false}));
    // The table's field order is the slot order.
    EXPECT_EQ(reinterpret_cast<const void *>(&plugIn.setLocalCapabilities), static_cast<const void *>(&plugIn));
    // Six void slots plus fourteen KelBool slots make twenty pointers. A slot added to the table
    // fails here until MakePlugIn and the lists above are extended too.
    EXPECT_EQ(sizeof(KelSessionPlugIn), 20 * sizeof(void (*)()));

    // The session lives while references are held; the last release destroys
    // it exactly once.
    KelSessionAddReference(s);
    // The count goes from 2 back to 1, so Destroy must not have run yet.
    KelSessionRemoveReference(s);
    EXPECT_EQ(destroyed, 0);
    KelSessionRemoveReference(s);
    // Reads the local counter and not f, which dangles from here on.
    EXPECT_EQ(destroyed, 1);
}

struct FakeHandler {
    KelSessionHandler handler;  // first: the handler finds its object again
    std::vector<std::string> calls;
};

// Relies on the enclosing lambda naming its handler parameter h.
#define HANDLER_CALL(name) reinterpret_cast<FakeHandler *>(h)->calls.push_back(name)

TEST(KelSessionTest, EveryCallbackReachesItsSlot) {
    // Filled by position, so the lambdas have to stand in the field order of the table.
    static const KelSessionHandlerPlugIn plugIn = {
        [](KelSessionHandler *h, KelSession *, KelBool, const KelVector_KelString *) -> KelInt {
            HANDLER_CALL("Initiated");
            // The results 2, 7 and 8 of the three KelInt callbacks differ, so a wrapper that
            // reaches the wrong slot or drops the result is noticed.
            return 2;
        },
        [](KelSessionHandler *h, KelSession *) { HANDLER_CALL("Accepted"); },
        [](KelSessionHandler *h, KelSession *, KelSessionTerminateReason r) {
            // The reason is used as an index into the text table, so the recorded text shows that
            // the value arrived and that its text sits at the matching index.
            HANDLER_CALL(std::string("Terminated:") + KelSessionTerminateReasonStr[r]);
        },
        [](KelSessionHandler *h, KelSession *) { HANDLER_CALL("TerminateCompleted"); },
        [](KelSessionHandler *h, KelSession *, KelBool offer) { HANDLER_CALL(offer ? "RemoteUpdated:offer" : "RemoteUpdated"); },
        [](KelSessionHandler *h, KelSession *, KelBool) { HANDLER_CALL("LocalUpdateAccepted"); },
        [](KelSessionHandler *h, KelSession *, KelUint, const KelShowParameters *) -> KelInt {
            HANDLER_CALL("ShowLocalSource");
            return 7;
        },
        [](KelSessionHandler *h, KelSession *, KelUint) -> KelInt {
            HANDLER_CALL("HideLocalSource");
            return 8;
        },
        [](KelSessionHandler *h, KelSession *, const char *protocol, const char *, KelSizeT) -> KelBool {
            HANDLER_CALL(std::string("ProcessMessage:") + protocol);
            return true;
        },
    };
    // Unlike FakeSession this lives on the stack: a handler is built without a reference count or
    // a destroy function.
    FakeHandler f;
    KelSessionHandlerConstructBase(&f.handler, &plugIn);
    KelSessionHandler *h = &f.handler;
    EXPECT_EQ(KelSessionHandlerInitiated(h, nullptr, true, nullptr), 2);
    KelSessionHandlerAccepted(h, nullptr);
    KelSessionHandlerTerminated(h, nullptr, KEL_SESSION_TERMINATE_SESSION_EXPIRED);
    KelSessionHandlerTerminateCompleted(h, nullptr);
    KelSessionHandlerRemoteUpdated(h, nullptr, true);
    KelSessionHandlerLocalUpdateAccepted(h, nullptr, false);
    EXPECT_EQ(KelSessionHandlerShowLocalSource(h, nullptr, 1, nullptr), 7);
    EXPECT_EQ(KelSessionHandlerHideLocalSource(h, nullptr, 1), 8);
    EXPECT_TRUE(KelSessionHandlerProcessMessage(h, nullptr, "CameraControl", "", 0));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"Initiated", "Accepted", "Terminated:session expired",
                                                  "TerminateCompleted", "RemoteUpdated:offer", "LocalUpdateAccepted",
                                                  "ShowLocalSource", "HideLocalSource",
                                                  "ProcessMessage:CameraControl"}));
    // One pointer for each of the nine lambdas above, with no other field in the table.
    EXPECT_EQ(sizeof(KelSessionHandlerPlugIn), 9 * sizeof(void (*)()));
}

TEST(KelSessionTest, ReasonCodesAndTexts) {
    // Codes 1, 2, 5 and 6 have results of their own and 0 means no error, with an empty text. The
    // others tried here, including the gaps 3 and 4, the negative -1 and the 7 past the end, fall
    // back to 500.
    const struct {
        KelInt code;
        KelUint result;
        const char *text;
    } cases[] = {{0, 0, ""},           {1, 403, "Permission denied"}, {2, 520, "Busy"},
                 {5, 521, "Glare"},    {6, 504, "No cryptographic support"},
                 {3, 500, "Misc. server error"}, {4, 500, "Misc. server error"}, {-1, 500, "Misc. server error"},
                 {7, 500, "Misc. server error"}};
    for (const auto &c : cases) {
        // Reset for each case, so a text left from the case before cannot pass for a new one.
        const char *text = nullptr;
        EXPECT_EQ(KelSessionInitiatedResultToProtocolResult(c.code, &text), c.result) << c.code;
        EXPECT_STREQ(text, c.text);
    }
    // The text is optional: null skips it and the result is still returned.
    EXPECT_EQ(KelSessionInitiatedResultToProtocolResult(2, nullptr), 520u);
    // Samples from the start, middle and end, so an entry inserted or dropped between them shifts
    // a text and fails.
    EXPECT_STREQ(KelSessionTerminateReasonStr[0], "connection failure");
    EXPECT_STREQ(KelSessionTerminateReasonStr[7], "session expired");
    EXPECT_STREQ(KelSessionTerminateReasonStr[10], "terminate completed");
}

TEST(KelSessionTest, Capabilities) {
    KelTestAllocator alloc;
    KelAllocator *A = alloc.Get();
    KelSessionCapabilities d, c;
    KelSessionCapabilitiesConstructDefault(&d, A);
    // The default constructor starts at -1, while the full constructor below starts at 0.
    EXPECT_EQ(KelSessionCapabilitiesGetMaxSources(&d), -1);
    EXPECT_EQ(KelSessionCapabilitiesGetSources(&d), nullptr);
    EXPECT_EQ(KelSessionCapabilitiesGetConnections(&d), nullptr);
    EXPECT_EQ(KelSessionCapabilitiesGetExtensions(&d), nullptr);
    ASSERT_NE(KelSessionCapabilitiesConstruct(&c, nullptr, nullptr, 512, true, A), nullptr);
    EXPECT_EQ(KelSessionCapabilitiesGetMaxSources(&c), 0);
    EXPECT_EQ(KelSessionCapabilitiesGetSources(&c), nullptr);
    EXPECT_EQ(KelSessionCapabilitiesGetBandwidth(&c), 512u);
    EXPECT_TRUE(KelSessionCapabilitiesGetFocus(&c));

    // An empty source list reads back absent; an empty extension list present.
    KelVector_KelSource sources;
    KelVectorConstructDefault(&sources, A);
    ASSERT_TRUE(KelSessionCapabilitiesSetSources(&c, &sources));
    EXPECT_EQ(KelSessionCapabilitiesGetSources(&c), nullptr);
    KelVector_KelString extensions;
    KelVectorConstructDefault(&extensions, A);
    ASSERT_TRUE(KelSessionCapabilitiesSetExtensions(&c, &extensions));
    ASSERT_NE(KelSessionCapabilitiesGetExtensions(&c), nullptr);
    EXPECT_TRUE(KelVectorEmpty(KelSessionCapabilitiesGetExtensions(&c)));

    KelSource s;
    KelSourceConstruct(&s, KEL_SOURCETYPE_VIDEO, 4, A);
    KelVectorPushBack(&sources, &s);
    // The vector keeps its own copy, so the local source is released at once.
    KelSourceDestruct(&s);
    ASSERT_TRUE(KelSessionCapabilitiesSetSources(&c, &sources));
    ASSERT_NE(KelSessionCapabilitiesGetSources(&c), nullptr);
    EXPECT_EQ(KelVectorSize(KelSessionCapabilitiesGetSources(&c)), 1u);

    // Copies compare equal; focus takes no part, the other flags do.
    KelSessionCapabilities copy;
    ASSERT_NE(KelSessionCapabilitiesConstructCopy(&copy, &c), nullptr);
    EXPECT_TRUE(KelSessionCapabilitiesEqual(&copy, &c));
    KelSessionCapabilitiesSetFocus(&copy, false);
    EXPECT_TRUE(KelSessionCapabilitiesEqual(&copy, &c));
    KelSessionCapabilitiesSetSourceSelection(&copy, true);
    EXPECT_FALSE(KelSessionCapabilitiesEqual(&copy, &c));
    // Put back first, so that the next inequality can come only from the source limit: -1 in the
    // copy against 0 in c.
    KelSessionCapabilitiesSetSourceSelection(&copy, false);
    KelSessionCapabilitiesSetMaxSources(&copy, -1);
    EXPECT_FALSE(KelSessionCapabilitiesEqual(&copy, &c));
    // Null both marks the list absent and empties the stored vector, which the direct look at the
    // field confirms.
    ASSERT_TRUE(KelSessionCapabilitiesSetSources(&copy, nullptr));
    EXPECT_EQ(KelSessionCapabilitiesGetSources(&copy), nullptr);
    EXPECT_TRUE(KelVectorEmpty(&copy.sources));

    // The constructor marks given lists present, even empty ones.
    KelVector_KelConnection connections;
    KelVectorConstructDefault(&connections, A);
    KelSessionCapabilities e;
    ASSERT_NE(KelSessionCapabilitiesConstruct(&e, &sources, &connections, 0, false, A), nullptr);
    ASSERT_NE(KelSessionCapabilitiesGetConnections(&e), nullptr);
    EXPECT_EQ(KelVectorSize(KelSessionCapabilitiesGetSources(&e)), 1u);
    // Assigning over a used object replaces its old state; the copy had a limit of -1 and no
    // sources before this.
    ASSERT_NE(KelSessionCapabilitiesAssign(&copy, &e), nullptr);
    EXPECT_TRUE(KelSessionCapabilitiesEqual(&copy, &e));
    // Makes the next allocation fail. The source list has one element to copy, so the constructor
    // needs storage and returns null.
    alloc.FailNth(1);
    KelSessionCapabilities failed;
    EXPECT_EQ(KelSessionCapabilitiesConstruct(&failed, &sources, &connections, 0, false, A), nullptr);
    alloc.FailNone();

    // The record whose construction failed is left out, as it was never built.
    for (KelSessionCapabilities *x : {&d, &c, &copy, &e}) {
        KelSessionCapabilitiesDestruct(x);
    }
    KelVectorDestruct(&connections);
    KelVectorDestruct(&extensions);
    KelVectorDestruct(&sources);
}

TEST(KelSessionTest, ModuleStartsAndStops) {
    ASSERT_TRUE(KelSignalingInitialize());
    // A second start while the module runs also succeeds, and each start is paired with one stop.
    ASSERT_TRUE(KelSignalingInitialize());
    KelSignalingUninitialize();
    KelSignalingUninitialize();
}

}  // namespace
