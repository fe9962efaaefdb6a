// UDP echo over loopback: one socket/timer loop (ours) against its anchor, a
// plain epoll loop written here, both echoing every datagram they read back to its sender.
// Ping-pong measures the round trip (latency = 1 / rate); windowed keeps
// several datagrams in flight and measures the loop's datagram rate.
// BM_UdpEchoArming: each datagram read also pushes a 5 ms timer further out,
// as a media path's pacing and feedback timers do for every packet (the
// anchor's loop keeps its deadline in a variable for epoll_wait's timeout).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTransportLog.h"

namespace {

// Times a UDP echo server on loopback, with the server type given as a template parameter. UdpEcho
// starts the server, learns its address, fills a window of datagrams and then sends one new
// datagram for each echo it receives. The server does its work outside the benchmark thread, so
// the two meet only through their sockets and through arming, which has to be set before Start.
// Stop comes after the client has collected its late echoes.
constexpr int kPayload = 64;

// The zeroed port lets the kernel choose a free one, and getsockname reads that choice back for
// the caller. The 4 MiB receive buffer is a request, which the kernel may cap.
int BoundUdp(sockaddr_in *address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t length = sizeof *address;
    getsockname(fd, reinterpret_cast<sockaddr *>(address), &length);
    const int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

// The echo servers. Start returns the server's address.
struct KelEcho {
    KelSocketTimerLoop loop;
    KelSocket socket;
    KelSocketListener listener;
    KelTimer timer;
    bool arming = false;

    // Reads until the status is no longer OK, so one notification can serve a whole burst. The
    // loop can end only because Start made the socket nonblocking; a blocking receive would hold
    // up the loop's timers.
    static void Readable(KelSocketListener *sl, void *user) {
        auto *self = static_cast<KelEcho *>(user);
        char buffer[2048];
        KelSocketAddress from;
        KelSizeT got = 0;
        KelSocket *s = KelSocketListenerGetSocket(sl);
        while (KelSocketRecvFrom(s, buffer, sizeof buffer, 0, &got, &from) == KEL_SOCKET_STATUS_OK) {
            if (self->arming) {
                KelTimerStart(&self->timer, KelTimeMsecs(5));
            }
            KelSizeT sent = 0;
            KelSocketSendTo(s, buffer, got, 0, &sent, &from);
        }
    }
    void Start(sockaddr_in *address) {
        KelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", KelThreadGetPriorityMax(), KelMallocAllocatorGet());
        KelTimerConstruct(&timer, [](KelTimer *, void *) {}, nullptr, KelSocketTimerLoopGetTimerManager(&loop));
        KelSocketAddress local;
        KelSocketAddressConstructCStr(&local, "127.0.0.1:0");
        KelSocketConstructUdp(&socket, &local);
        KelSocketSetNonblockingMode(&socket);
        KelSocketSetReceiveBufferSize(&socket, 4 << 20);
        socklen_t length = sizeof *address;
        getsockname(KelSocketGetHandle(&socket), reinterpret_cast<sockaddr *>(address), &length);
        KelSocketListenerConstruct(&listener, &socket);
        KelSocketListenerSetCallback(&listener, KEL_SOCKET_CONDITION_READABLE, Readable, this);
        // Comes last because Readable may run from here on, and it uses the socket, the timer and
        // arming.
        KelSocketEngineAddListener(KelSocketTimerLoopGetSocketEngine(&loop), &listener);
    }
    void Stop() {
        // The listener and the timer are registered with the loop, so they go before it. The
        // socket outlives the listener that refers to it.
        KelSocketListenerDestruct(&listener);
        KelTimerDestruct(&timer);
        KelSocketTimerLoopDestruct(&loop);
        KelSocketDestruct(&socket);
    }
};

struct PlainEcho {
    int fd = -1, epfd = -1, stopFd = -1;
    std::thread thread;
    bool arming = false;

    void Start(sockaddr_in *address) {
        fd = BoundUdp(address);
        epfd = epoll_create1(EPOLL_CLOEXEC);
        stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
        ev.data.fd = stopFd;
        epoll_ctl(epfd, EPOLL_CTL_ADD, stopFd, &ev);
        thread = std::thread([this] {
            epoll_event events[64];
            auto deadline = std::chrono::steady_clock::time_point::max();
            for (;;) {
                int timeout = -1;
                if (deadline != std::chrono::steady_clock::time_point::max()) {
                    // epoll_wait takes whole milliseconds, so the rest is rounded up: 4.2 ms left
                    // waits 5 ms, while rounding down would wake early and spin through the last
                    // fraction. A deadline already past becomes 0, since a negative timeout would
                    // wait forever.
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                    timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
                }
                const int n = epoll_wait(epfd, events, 64, timeout);
                // Zero events means the timeout ran out. Clearing the deadline brings back the
                // endless wait until another datagram arms it.
                if (n == 0) {
                    deadline = std::chrono::steady_clock::time_point::max();  // the timer's (empty) work
                }
                for (int i = 0; i < n; ++i) {
                    if (events[i].data.fd == stopFd) {
                        return;
                    }
                    char buffer[2048];
                    sockaddr_in from;
                    socklen_t length = sizeof from;
                    ssize_t got;
                    // MSG_DONTWAIT ends the drain on this blocking socket once it is empty.
                    // Comparing with >= 0 lets an empty datagram be echoed too instead of ending
                    // the drain.
                    while ((got = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                                           &length)) >= 0) {
                        if (arming) {
                            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
                        }
                        sendto(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&from),
                               length);
                        length = sizeof from;
                    }
                }
            }
        });
    }
    void Stop() {
        const uint64_t one = 1;
        // The eventfd becomes readable and wakes even an endless wait. The join must precede the
        // closes, or the thread could still use a closed descriptor.
        write(stopFd, &one, sizeof one);
        thread.join();
        close(fd);
        close(epfd);
        close(stopFd);
    }
};

struct Modules {
    Modules() {
        KelLogInitialize();
        KelMallocAllocatorInitialize();
        KelThreadInitialize();
        KelTimerManagerInitialize();
        KelTransportLogInit();
    }
};

// window datagrams in flight; each echo received sends the next one.
template <typename Echo>
void UdpEcho(benchmark::State &state, bool arming = false) {
    // A static in a template exists once per instantiation, so the initializers run once for
    // KelEcho and once for PlainEcho and must accept the second call. Repeated runs of one
    // benchmark do not run them again.
    static Modules modules;
    const int window = static_cast<int>(state.range(0));
    Echo echo;
    echo.arming = arming;
    sockaddr_in server{};
    echo.Start(&server);
    sockaddr_in clientAddress{};
    const int client = BoundUdp(&clientAddress);
    connect(client, reinterpret_cast<sockaddr *>(&server), sizeof server);
    timeval timeout = {0, 200000};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char payload[kPayload] = {};
    int64_t echoed = 0;
    int64_t lost = 0;
    for (int i = 0; i < window; ++i) {
        send(client, payload, sizeof payload, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        char buffer[kPayload];
        if (recv(client, buffer, sizeof buffer, 0) == kPayload) {
            ++echoed;
        } else {
            ++lost;  // refill the window after a loss
            // A full 200 ms without an echo is taken to mean that the window is empty, so all of
            // it is sent again. The continue then skips the usual single send, which would put
            // window + 1 in flight. The lost counter thus counts such failed waits, not datagrams.
            for (int i = 0; i < window; ++i) {
                send(client, payload, sizeof payload, 0);
            }
            continue;
        }
        send(client, payload, sizeof payload, 0);
    }
    // Used for the round trip below: 400,000 echoes in 1 s with a window of 16 give 1e6 * 16 /
    // 400,000 = 40 us.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Collect what is still in flight.
    timeout = {0, 20000};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[kPayload];
    while (recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    close(client);
    echo.Stop();
    state.SetItemsProcessed(echoed);
    state.counters["lost"] = static_cast<double>(lost);
    // Each datagram's round trip spans window arrivals.
    state.counters["round_trip_us"] = echoed > 0 ? seconds * 1e6 * window / static_cast<double>(echoed) : 0.0;
}

void BM_UdpEcho_SocketTimerLoop(benchmark::State &state) { UdpEcho<KelEcho>(state); }
void BM_UdpEcho_PlainEpoll(benchmark::State &state) { UdpEcho<PlainEcho>(state); }

// Arg(1) is the ping-pong case and Arg(16) the windowed one. Real time is used because the echo
// work happens on another thread, which the benchmark thread's CPU time would leave out.
BENCHMARK(BM_UdpEcho_SocketTimerLoop)->Name("BM_UdpEcho/ours")->Arg(1)->Arg(16)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_UdpEcho_PlainEpoll)->Name("BM_UdpEcho/anchor")->Arg(1)->Arg(16)->UseRealTime()->MinTime(1.0);

void BM_UdpEchoArming_SocketTimerLoop(benchmark::State &state) { UdpEcho<KelEcho>(state, true); }
void BM_UdpEchoArming_PlainEpoll(benchmark::State &state) { UdpEcho<PlainEcho>(state, true); }

BENCHMARK(BM_UdpEchoArming_SocketTimerLoop)->Name("BM_UdpEchoArming/ours")->Arg(1)->Arg(16)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_UdpEchoArming_PlainEpoll)->Name("BM_UdpEchoArming/anchor")->Arg(1)->Arg(16)->UseRealTime()->MinTime(1.0);

}  // namespace
