// A tunnel opened with Basic authentication through tinyproxy: our web-proxy
// transport (connect, CONNECT, 200, connect complete on the socket engine's
// thread, then the connection destroyed) beside a hand-written blocking
// socket that sends the same CONNECT and reads the answer (anchor).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxy.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyTransport.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Testing/Peers/KelTestTinyproxy.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"

namespace {

// Checks in each build type, unlike assert. That matters because callers put the set-up calls
// themselves in the argument, and those must run.
void Require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
        std::abort();
    }
}

// The tunnels' far end: accepts and closes.
struct Sink {
    Sink() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // The port is left at 0, so the system picks a free one; getsockname then reads back which
        // it was.
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 256);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            for (;;) {
                const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                // A failed accept of any kind ends the thread, after which tunnels to this address
                // are no longer accepted.
                if (c < 0) {
                    return;
                }
                close(c);
            }
        });
        // The detached thread goes on using `this`, so a Sink must not be destroyed while the
        // program runs; TheSink therefore allocates one and never deletes it.
        thread.detach();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    int fd = -1;
    int port = 0;
    std::thread thread;
};

// Started once and shared by both benchmarks. When the start fails, `up` stays false and `why`
// becomes the text with which each benchmark skips itself.
struct Proxy {
    Proxy() { up = tinyproxy.Start("ann", "s3cret", &why); }
    keltest::TestTinyproxy tinyproxy;
    bool up = false;
    std::string why;
};

// Destroyed at exit, which stops tinyproxy.
Proxy &TheProxy() {
    static Proxy proxy;
    return proxy;
}

Sink &TheSink() {
    static Sink *sink = new Sink;
    return *sink;
}

// Waits for the connect-complete report.
struct Waiter {
    // Must stay the first member: Complete gets a pointer to this base and casts it back to the
    // Waiter.
    KelTransportReceiver base;
    KelTransportReceiverPlugIn plugIn;
    std::mutex mutex;
    std::condition_variable cv;
    int completed = 0;
    int succeeded = 0;
    Waiter() {
        KelTransportReceiverPlugInConstruct(&plugIn, nullptr, Complete, Closed, Data, nullptr);
        KelTransportReceiverConstructBase(&base, &plugIn);
    }
    static void Complete(KelTransportReceiver *r, KelTransportConnection *, void *, KelBool ok) {
        auto *w = reinterpret_cast<Waiter *>(r);
        // The report arrives on the socket engine's thread while the benchmark's thread waits, so
        // the counters change only under the lock.
        std::lock_guard<std::mutex> lock(w->mutex);
        ++w->completed;
        w->succeeded += ok ? 1 : 0;
        w->cv.notify_all();
    }
    static void Closed(KelTransportReceiver *, KelTransportConnection *, void *) {}
    static void Data(KelTransportReceiver *, KelTransportConnection *, void *, const KelUint8 *, KelSizeT, KelBool,
                     const KelTransportPacketInfo *) {}
    // `count` is the running total, not the number of new reports. Success needs every report so
    // far to have been good: with 3 completed and 2 succeeded it is false, and it stays false from
    // then on. A missing report gives up after 10 seconds.
    bool WaitFor(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return completed >= count; });
        return completed >= count && succeeded == completed;
    }
};

void BM_ConnectBasic_ours(benchmark::State &state) {
    Proxy &proxy = TheProxy();
    if (!proxy.up) {
        state.SkipWithError(proxy.why.c_str());
        return;
    }
    Require(KelCsWebProxyInitialize() && KelCsTlsInitialize(), "modules");
    KelAllocator *a = KelMallocAllocatorGet();
    KelSocketTimerLoop loop;
    Require(KelSocketTimerLoopConstruct(&loop, "Web proxy bench loop", KelThreadGetPriorityMax(), a) != nullptr,
            "loop");
    KelTcpTransport tcp;
    Require(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), a) != nullptr, "TCP");
    KelString address, auth;
    const std::string text = "127.0.0.1:" + std::to_string(proxy.tinyproxy.Port());
    KelStringConstructCStr(&address, text.c_str(), a);
    KelStringConstructCStr(&auth, "ann:s3cret", a);
    KelCsWebProxyTransport transport;
    Require(KelCsWebProxyTransportConstruct(&transport, nullptr, KelTcpTransportGetTransport(&tcp), false, nullptr,
                                            true, &address, &auth, a) != nullptr,
            "web-proxy transport");
    KelStringDestruct(&address);
    KelStringDestruct(&auth);
    KelTransport *t = KelCsWebProxyTransportGetTransport(&transport);
    KelTransportAddress local;
    // 11 is the length of the text without its terminator. Port 0 leaves the choice of the local
    // port to the system.
    Require(KelTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11) != nullptr, "local");
    auto *d = static_cast<KelCsWebProxyTransportAddressData *>(KelTransportAddressGetPlugInData(&local));
    // The mode is set on the underlying address inside the proxy address, and before the socket is
    // created from it.
    KelTransportAddressSetConnectionMode(&d->underlying, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active);
    KelTransportSocket *socket = KelTransportCreateSocket(t, &local);
    KelTransportAddressDestruct(&local);
    Require(socket != nullptr, "socket");
    Waiter waiter;
    Require(KelTransportSocketStart(socket, &waiter.base), "start");
    const std::string to = TheSink().Address();
    KelTransportAddress remote;
    Require(KelTransportAddressConstructFromString(&remote, t, to.c_str(), to.size()) != nullptr, "remote");
    int expected = 0;
    // One tunnel first: the transport learns that the proxy wants Basic and
    // sends it from the start afterwards.
    KelConnectionStatus first = KEL_CONNECTIONSTATUS_CLOSED;
    // This tunnel brings `expected` to 1, so the first measured one waits for report 2. It lies
    // outside the timed loop and does not count in the result.
    KelTransportConnection *warm = KelTransportSocketCreateConnection(socket, &remote, nullptr, &first);
    Require(warm != nullptr && waiter.WaitFor(++expected), "first tunnel");
    KelTransportSocketDestroyConnection(socket, warm);
    // Each round times creating the connection, the wait for its report and its destruction. A
    // failure leaves the loop but still reaches the tear-down below.
    for (auto _ : state) {
        KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
        KelTransportConnection *c = KelTransportSocketCreateConnection(socket, &remote, nullptr, &status);
        if (c == nullptr || !waiter.WaitFor(++expected)) {
            state.SkipWithError("no tunnel");
            break;
        }
        KelTransportSocketDestroyConnection(socket, c);
    }
    KelTransportAddressDestruct(&remote);
    // Taken down in reverse order of construction: the socket before its transport, that before
    // the TCP transport beneath it, and the loop that drives them last. The waiter is a local
    // declared earlier, so it is still there while the socket stops.
    KelTransportSocketStop(socket);
    KelTransportDestroySocket(t, socket);
    KelCsWebProxyTransportDestruct(&transport);
    KelTcpTransportDestruct(&tcp);
    KelSocketTimerLoopDestruct(&loop);
}

void BM_ConnectBasic_anchor(benchmark::State &state) {
    Proxy &proxy = TheProxy();
    if (!proxy.up) {
        state.SkipWithError(proxy.why.c_str());
        return;
    }
    // "ann:s3cret" in Base64.
    const std::string request = "CONNECT " + TheSink().Address() +
                                " HTTP/1.0\r\nProxy-Connection: keep-alive\r\n"
                                "Proxy-Authorization: Basic YW5uOnMzY3JldA==\r\n\r\n";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(proxy.tinyproxy.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto _ : state) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The write is tried only after a successful connect, and a short write counts as failure
        // because half a request would get no useful answer.
        bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                  write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
        std::string answer;
        char buffer[1024];
        // The search covers the whole collected answer, so a blank line split over two reads is
        // still found. End of stream (0) and an error (-1) both clear `ok` and end the loop.
        while (ok && answer.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            ok = n > 0;
            if (ok) {
                answer.append(buffer, static_cast<size_t>(n));
            }
        }
        close(fd);
        // In "HTTP/1.0 200" the version and the space take 9 characters, so the status code is
        // characters 9 to 11.
        if (!ok || answer.compare(9, 3, "200") != 0) {
            state.SkipWithError("no tunnel");
            break;
        }
    }
}

}  // namespace

// Wall-clock time is what counts for both, as much of a round is spent waiting for the proxy or
// for other threads, which this thread's CPU time would leave out.
BENCHMARK(BM_ConnectBasic_ours)->Name("BM_ConnectBasic/ours")->UseRealTime();
BENCHMARK(BM_ConnectBasic_anchor)->Name("BM_ConnectBasic/anchor")->UseRealTime();
