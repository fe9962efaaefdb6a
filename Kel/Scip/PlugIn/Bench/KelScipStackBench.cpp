// Transactions between two SCIP stacks over loopback TCP: a session is set
// up once, then each iteration is one genericCommand in it, sent, read,
// dispatched to the peer session's handler, answered, and reported back
// (SendMessageEx's completion). One command outstanding at a time.
//
// Anchor: the plain request/response loop over a loopback TCP socket pair
// with a 4-byte length prefix, carrying a command list of the same size.
// CPU per transaction is the process CPU time beside the wall time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelBenchPlainSocket.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"

namespace {

KelAllocator *A() { return KelMallocAllocatorGet(); }

const char kContent[] = "<participant id=\"42\"><state>joined</state></participant>";

// The callee's handler takes the session; events wake the bench thread.
struct Events {
    KelSessionHandler base;
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<KelSession *> incoming{nullptr};
    bool accepted = false;
    bool delivered = false;

    static Events *Of(KelSessionHandler *h) { return reinterpret_cast<Events *>(h); }
    void Signal(bool Events::*flag) {
        std::lock_guard<std::mutex> lock(mutex);
        this->*flag = true;
        cv.notify_one();
    }
    bool Wait(bool Events::*flag) {
        std::unique_lock<std::mutex> lock(mutex);
        const bool ok = cv.wait_for(lock, std::chrono::seconds(10), [&] { return this->*flag; });
        this->*flag = false;
        return ok;
    }
    static KelInt Initiated(KelSessionHandler *h, KelSession *s, KelBool, const KelVector_KelString *) {
        KelSessionAddReference(s);
        Of(h)->incoming.store(s);
        Of(h)->cv.notify_one();
        return 0;
    }
    static void Accepted(KelSessionHandler *h, KelSession *) { Of(h)->Signal(&Events::accepted); }
    static void Terminated(KelSessionHandler *, KelSession *, KelSessionTerminateReason) {}
    static void TerminateCompleted(KelSessionHandler *, KelSession *) {}
    static void RemoteUpdated(KelSessionHandler *, KelSession *, KelBool) {}
    static void LocalUpdateAccepted(KelSessionHandler *, KelSession *, KelBool) {}
    static KelInt Show(KelSessionHandler *, KelSession *, KelUint, const KelShowParameters *) { return 0; }
    static KelInt Hide(KelSessionHandler *, KelSession *, KelUint) { return 0; }
    static KelBool Message(KelSessionHandler *, KelSession *, const char *, const char *, KelSizeT) { return true; }
    static constexpr KelSessionHandlerPlugIn kPlugIn = {Initiated,     Accepted,            Terminated,
                                                        TerminateCompleted, RemoteUpdated, LocalUpdateAccepted,
                                                        Show,          Hide,                Message};
    Events() { base.plugIn = &kPlugIn; }
    static void OnDelivered(KelSession *, KelVoidPtr self, KelBool) {
        static_cast<Events *>(self)->Signal(&Events::delivered);
    }
};

KelSessionCapabilities *Capabilities(KelSessionCapabilities *caps) {
    KelSessionCapabilitiesConstructDefault(caps, A());
    KelSessionCapabilitiesSetBandwidth(caps, 1000);
    return caps;
}

void BM_ScipTransactions(benchmark::State &state) {
    KelScipPlugInInitialize();
    KelSocketTimerLoop loop;
    KelSocketTimerLoopConstruct(&loop, "SCIP bench loop", KelThreadGetPriorityMax(), A());
    KelTcpTransport tcp;
    KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), A());
    // A SCIP URI names its transport ("TCP"), which the stacks look up in the
    // default manager. Another benchmark of this program (the CMCP tunnel's
    // rig) may have registered its own "TCP" for the whole run: the stacks
    // then listen on that one too, or no remote could ever be built on ours.
    KelTransport *own = KelTcpTransportGetTransport(&tcp);
    const bool registered = KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), own);
    KelTransport *t = registered ? own
                                 : KelTransportManagerGetTransport(KelTransportManagerGetDefault(),
                                                                   KelTransportGetName(own));
    KelScipSignalingStack stacks[2];
    for (int i = 0; i < 2; ++i) {
        KelScipSignalingStackConstruct(&stacks[i], KelSocketTimerLoopGetTimerManager(&loop), A());
        KelUri uri;
        KelUriConstructScip(&uri, i == 0 ? "caller" : "callee", "127.0.0.1", 0, "TCP", A());
        KelSocketAddress sa;
        KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
        KelTransportAddress address;
        KelTransportAddressConstructFromSocketAddress(&address, t, &sa);
        KelScipSignalingStackAddListener(&stacks[i], &uri, &address);
        KelTransportAddressDestruct(&address);
        KelUriDestruct(&uri);
        KelScipSignalingStackStart(&stacks[i]);
    }
    Events caller, callee;
    KelSignalingStack *callerStack = KelScipSignalingStackGetSignalingStack(&stacks[0]);
    KelSignalingStack *calleeStack = KelScipSignalingStackGetSignalingStack(&stacks[1]);
    calleeStack->plugIn->setSessionHandler(calleeStack, &callee.base, nullptr);
    KelTransportAddress calleeAddress;
    KelScipSignalingStackGetListenerAddress(&stacks[1], 0, &calleeAddress);
    KelUri calleeUri;
    KelUriConstructScip(&calleeUri, "callee", "127.0.0.1", KelTransportAddressGetAddress(&calleeAddress)->port, "TCP",
                        A());
    KelTransportAddressDestruct(&calleeAddress);
    KelSession *session = callerStack->plugIn->createSession(callerStack, &calleeUri, nullptr, &caller.base);
    KelUriDestruct(&calleeUri);
    KelSessionCapabilities caps;
    Capabilities(&caps);
    bool ready = false;
    if (session != nullptr) {
        KelSessionSetLocalCapabilities(session, &caps);
        KelSessionInitiate(session, nullptr);
        std::unique_lock<std::mutex> lock(callee.mutex);
        ready = callee.cv.wait_for(lock, std::chrono::seconds(10), [&] { return callee.incoming.load() != nullptr; });
    }
    KelSession *in = callee.incoming.load();
    if (ready) {
        KelSessionSetLocalCapabilities(in, &caps);
        KelSessionAccept(in);
        ready = caller.Wait(&Events::accepted);
    }
    KelSessionCapabilitiesDestruct(&caps);
    if (session == nullptr) {
        state.SkipWithError("the caller's session could not be created");
    } else if (!ready) {
        state.SkipWithError("the session was not set up");
    } else {
        for (auto _ : state) {
            if (!KelSessionSendMessageEx(session, "bench", kContent, 0, Events::OnDelivered, &caller) ||
                !caller.Wait(&Events::delivered)) {
                state.SkipWithError("a message was not answered");
                break;
            }
        }
    }
    if (session != nullptr) {
        KelSessionStop(session);
        KelSessionRemoveReference(session);
    }
    if (in != nullptr) {
        KelSessionStop(in);
        KelSessionRemoveReference(in);
    }
    KelSocketTimerLoopStop(&loop);
    KelScipSignalingStackDestruct(&stacks[0]);
    KelScipSignalingStackDestruct(&stacks[1]);
    if (registered) {
        KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), own);
    }
    KelTcpTransportDestruct(&tcp);
    KelSocketTimerLoopDestruct(&loop);
    KelScipPlugInUninitialize();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScipTransactions)->Name("BM_ScipTransactions/ours")->UseRealTime()->MeasureProcessCPUTime();

// The same number of bytes each way as one genericCommand's command list.
void BM_PlainRequestResponse(benchmark::State &state) {
    const std::string body =
        std::string("<commands version=\"1\"><from>scip:127.0.0.1:40000;transport=TCP</from><command><dialogId>"
                    "<local>1</local><remote>1</remote></dialogId><genCmd protocol=\"bench\">") +
        kContent + "</genCmd></command></commands>";
    KelBenchPlainRequestResponse(state, body);
}
BENCHMARK(BM_PlainRequestResponse)
    ->Name("BM_ScipTransactions/anchor_plain_socket")
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
