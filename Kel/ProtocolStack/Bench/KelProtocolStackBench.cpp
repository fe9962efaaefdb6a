// Request/response transactions between two protocol stacks over loopback
// TCP, one request outstanding at a time, send delay 0 (so batching adds no
// wait): each iteration is one transaction, the responder answering from its
// request callback on the loop thread.
//
// Anchor: a plain request/response loop over a loopback TCP socket pair with
// a 4-byte length prefix, the responder a blocking thread echoing the same
// bodies. CPU per transaction is the process CPU time that Google Benchmark
// reports beside the wall time (UseRealTime with MeasureProcessCPUTime).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/ProtocolStack/KelProtocolStack.h"
#include "Kel/Testing/KelBenchPlainSocket.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"

namespace {

const char kBody[] = "<commands><invite session=\"12345\" from=\"alice\" to=\"bob\"></invite></commands>";

struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    static KelBool OnResult(KelTransaction *, const KelResponse *, void *self) {
        auto *w = static_cast<Waiter *>(self);
        std::lock_guard<std::mutex> lock(w->mutex);
        w->done = true;
        w->cv.notify_one();
        return true;
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return done; });
        done = false;
    }
};

// The server keeps its remote for the client, as a layer above that talks to
// a peer does: a remote nobody holds is released once its last transaction
// ends, which closes its inbound connection after every response, and the
// client's next request then races that close (a request written into a
// connection the peer is tearing down is lost; the reliable configuration
// does not resend it, so it waits for the 30 s transaction timeout).
struct ServerPeer {
    std::atomic<KelRemoteEntity *> remote{nullptr};
};

void Answer(KelProtocolStack *, KelRemoteEntity *remote, KelTransaction *t, const KelRequest *request,
            void *userData) {
    auto *peer = static_cast<ServerPeer *>(userData);
    if (peer->remote.load(std::memory_order_relaxed) == nullptr) {
        KelRemoteEntityAddReference(remote);
        peer->remote.store(remote, std::memory_order_relaxed);
    }
    KelResponse response;
    KelResponseConstruct(&response, KelRequestGetUnparsed(request), 0, KelMallocAllocatorGet());
    KelRemoteEntitySendResponse(remote, &response, t);
    KelResponseDestruct(&response);
}

void BM_StackTransactions(benchmark::State &state) {
    KelProtocolStackInitialize();
    KelAllocator *a = KelMallocAllocatorGet();
    KelSocketTimerLoop loop;
    KelSocketTimerLoopConstruct(&loop, "Stack bench loop", KelThreadGetPriorityMax(), a);
    KelTcpTransport tcp;
    KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), a);
    KelTransport *t = KelTcpTransportGetTransport(&tcp);
    KelTransactionConfig config;
    KelTransactionConfigConstructReliable(&config);
    config.SendDelay = 0;
    KelProtocolStack stacks[2];
    KelTransportSocket *listeners[2];
    const char *uris[2] = {"kel:client", "kel:server"};
    ServerPeer peer;
    for (int i = 0; i < 2; ++i) {
        KelProtocolStackConstruct(&stacks[i], KelSocketTimerLoopGetTimerManager(&loop), i == 1 ? &peer : nullptr, a);
        KelProtocolStackRegisterTransport(&stacks[i], t, &config);
        KelSocketAddress sa;
        KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
        KelTransportAddress local;
        KelTransportAddressConstructFromSocketAddress(&local, t, &sa);
        listeners[i] = KelProtocolStackAddListener(&stacks[i], uris[i], t, &local);
        KelTransportAddressDestruct(&local);
        KelProtocolStackStart(&stacks[i]);
    }
    KelProtocolStackRegisterRequestCallback(&stacks[1], Answer);
    KelTransportAddress server;
    KelProtocolStackGetListenerAddress(&stacks[1], listeners[1], &server);
    KelRemoteEntity *remote = KelProtocolStackGetRemote(&stacks[0], uris[1], t, &server);
    KelTransportAddressDestruct(&server);
    Waiter waiter;
    KelRequest request;
    KelRequestConstruct(&request, kBody, 0, a);
    for (auto _ : state) {
        if (KelRemoteEntitySendRequest(remote, &request, Waiter::OnResult, &waiter) == nullptr) {
            state.SkipWithError("send failed");
            break;
        }
        waiter.Wait();
    }
    KelRequestDestruct(&request);
    KelRemoteEntityRemoveReference(remote);
    if (KelRemoteEntity *held = peer.remote.exchange(nullptr)) {
        KelRemoteEntityRemoveReference(held);
    }
    KelProtocolStackDestruct(&stacks[0]);
    KelProtocolStackDestruct(&stacks[1]);
    KelSocketTimerLoopStop(&loop);
    KelTcpTransportDestruct(&tcp);
    KelSocketTimerLoopDestruct(&loop);
    KelProtocolStackUninitialize();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StackTransactions)->Name("BM_Transactions/ours")->UseRealTime()->MeasureProcessCPUTime();

void BM_PlainRequestResponse(benchmark::State &state) { KelBenchPlainRequestResponse(state, kBody); }
BENCHMARK(BM_PlainRequestResponse)->Name("BM_Transactions/anchor_plain_socket")->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
