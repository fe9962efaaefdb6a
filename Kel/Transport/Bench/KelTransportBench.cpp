// Transports against their plain anchors, on loopback, in one program:
// - TCP throughput through the TCP transport (queued sends, receives of up
//   to 64 KiB delivered to a receiver in pieces of at most 1,024 bytes, the
//   two connections on two engines) beside a plain blocking TCP socket pair
//   with a writer and a reader thread, whose reader also receives up to
//   64 KiB at a time;
// - UDP datagrams per second received through the UDP transport beside a
//   plain epoll loop reading the same datagrams. The sender keeps at most a
//   window of datagrams in flight so that neither side drops any.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelUdpTransport.h"

namespace {

// Moves bulk TCP data and small UDP datagrams over loopback, once through the transports and once
// through plain sockets. In all four benchmarks the benchmark thread sends while another thread
// receives and adds to an atomic count, which the sender polls to learn how far delivery has come.
// That count paces the sender in the TCP transport case and in both UDP cases; the plain TCP
// writer is paced by its blocking write. Results are set only after the count has reached what was
// sent, so they describe delivered data. Teardown starts after that point too.
constexpr size_t kChunk = 64 * 1024;
// Keep this a multiple of kChunk: 16 MiB is exactly 256 chunks of 64 KiB, so the transport's
// sending loop stops right at the target. Otherwise it would overshoot, and the byte count used
// for pacing would drift from what was really sent.
constexpr size_t kPerIteration = 16 * 1024 * 1024;
constexpr uint64_t kInFlight = 8 * 1024 * 1024;
constexpr int kDatagram = 64;
// 256 datagrams of 64 bytes are 16 KiB of payload, small beside the 4 MiB receive buffer that both
// receivers ask for.
constexpr uint64_t kWindow = 256;
constexpr int kDatagramsPerIteration = 20000;

struct Module {
    Module() { KelTransportInitialize(); }
};

// The function's static runs the initialization on the first call only, however often the
// benchmarks are entered.
void EnsureModule() { static Module module; }

KelSocketAddress Loopback(uint16_t port) {
    KelSocketAddress sa;
    KelSocketAddressConstructCStr(&sa, ("127.0.0.1:" + std::to_string(port)).c_str());
    return sa;
}

// Counts what arrives through the transports.
struct Counter {
    // Has to stay the first member, because Of casts a pointer to it straight back to the Counter
    // around it.
    KelTransportReceiver base;
    // Both counts are written from the transport's callbacks and polled by the benchmark thread.
    // Relaxed order is enough since no other data is published through them.
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> packets{0};
    KelTransportConnection *accepted = nullptr;

    static Counter *Of(KelTransportReceiver *r) { return reinterpret_cast<Counter *>(r); }
    // Keeps the accepted connection, which the benchmark did not create itself, so that it can
    // destroy it at the end.
    static void *New(KelTransportReceiver *r, KelTransportSocket *, KelTransportConnection *c, KelTransport *) {
        Of(r)->accepted = c;
        return r;
    }
    static void Complete(KelTransportReceiver *, KelTransportConnection *, void *, KelBool) {}
    static void Closed(KelTransportReceiver *, KelTransportConnection *, void *) {}
    // Adds up lengths only, so it does not matter how the stream is cut into pieces.
    static void Data(KelTransportReceiver *r, KelTransportConnection *, void *, const KelUint8 *, KelSizeT n, KelBool,
                     const KelTransportPacketInfo *) {
        Of(r)->bytes.fetch_add(n, std::memory_order_relaxed);
    }
    static void Packet(KelTransportReceiver *r, KelTransportSocket *, const KelUint8 *, KelSizeT, KelTransport *,
                       const KelTransportAddress *, const KelTransportPacketInfo *) {
        Of(r)->packets.fetch_add(1, std::memory_order_relaxed);
    }
};

// The initializers are positional, so their order must follow the plug-in's fields.
const KelTransportReceiverPlugIn counterPlugIn = {Counter::New, Counter::Complete, Counter::Closed, Counter::Data,
                                                  Counter::Packet};

// ---- TCP ----

void BM_TcpThroughput_Transport(benchmark::State &state) {
    EnsureModule();
    // Two loops, as the anchor has two threads: the transport places the
    // sending and the receiving connection on different engines.
    KelSocketTimerLoop loops[2];
    KelSocketEngine *engines[2];
    for (int i = 0; i < 2; ++i) {
        KelSocketTimerLoopConstruct(&loops[i], "Bench loop", KelThreadGetPriorityMax(), KelMallocAllocatorGet());
        engines[i] = KelSocketTimerLoopGetSocketEngine(&loops[i]);
    }
    KelTcpTransport tcp;
    KelTcpTransportConstructEx(&tcp, engines, 2, KelMallocAllocatorGet());
    KelTransport *t = KelTcpTransportGetTransport(&tcp);
    Counter server, client;
    KelTransportReceiverConstructBase(&server.base, &counterPlugIn);
    KelTransportReceiverConstructBase(&client.base, &counterPlugIn);
    KelSocketAddress any = Loopback(0);
    KelTransportAddress local;
    KelTransportAddressConstructFromSocketAddress(&local, t, &any);
    KelTransportSocket *listening = KelTransportCreateSocket(t, &local);
    // The address asked for port 0, so the port to connect to is known only from the bound address
    // read after this.
    KelTransportSocketStart(listening, &server.base);
    KelTransportAddress bound;
    KelTransportSocketGetLocalAddress(listening, &bound);
    // local is used again for the connecting socket, so its first value is destructed before the
    // default one is constructed in its place.
    KelTransportAddressDestruct(&local);
    KelTransportAddressConstructDefault(&local, t);
    KelTransportSocket *active = KelTransportCreateSocket(t, &local);
    KelTransportSocketStart(active, &client.base);
    KelConnectionStatus status;
    KelTransportConnection *c = KelTransportSocketCreateConnection(active, &bound, &client, &status);
    std::vector<char> chunk(kChunk, 'b');
    uint64_t target = 0;
    for (auto _ : state) {
        // Everything up to start has already arrived, because the previous iteration waited for
        // it. So start + sent - bytes is what is in flight: with start at 32 MiB, 10 MiB sent and
        // 35 MiB received, 7 MiB are under way and another chunk may go. The check precedes the
        // send, so the amount can pass 8 MiB by less than one chunk. A refused chunk is not
        // counted and is offered again after the sleep.
        const uint64_t start = target;
        target += kPerIteration;
        for (size_t sent = 0; sent < kPerIteration;) {
            // Stay below the sender's 10 MiB bound instead of spinning on
            // refused sends; a writer that blocks waits the same way.
            if (start + sent - server.bytes.load(std::memory_order_relaxed) < kInFlight &&
                KelTransportConnectionSend(c, chunk.data(), chunk.size())) {
                sent += chunk.size();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
        // Waits for delivery, so that an iteration does not end with data merely queued in the
        // sender.
        while (server.bytes.load(std::memory_order_relaxed) < target) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(target));
    // Taken down from the inside out: connections, then the sockets that own them, then the
    // addresses. The accepted side is skipped if no connection ever came in.
    KelTransportSocketDestroyConnection(active, c);
    if (server.accepted != nullptr) {
        KelTransportSocketDestroyConnection(listening, server.accepted);
    }
    KelTransportSocketStop(listening);
    KelTransportSocketStop(active);
    KelTransportDestroySocket(t, listening);
    KelTransportDestroySocket(t, active);
    KelTransportAddressDestruct(&local);
    KelTransportAddressDestruct(&bound);
    // Two passes are needed. Both loops stop before the transport is destructed, and they are
    // destructed after it because the transport was given their engines.
    for (KelSocketTimerLoop &loop : loops) {
        KelSocketTimerLoopStop(&loop);
    }
    KelTcpTransportDestruct(&tcp);
    for (KelSocketTimerLoop &loop : loops) {
        KelSocketTimerLoopDestruct(&loop);
    }
}

void BM_TcpThroughput_PlainSocketPair(benchmark::State &state) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // The backlog lets the kernel complete the handshake by itself, which is why connect and
    // accept can follow each other on this one thread without blocking for good.
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    int writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(writer, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int reader = accept(listener, nullptr, nullptr);
    int one = 1;
    // Without this, a short last segment could be held back until earlier data is acknowledged,
    // while the benchmark waits for those very bytes.
    setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::atomic<uint64_t> received{0};
    std::thread readerThread([&] {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            ssize_t n = read(reader, buffer.data(), buffer.size());
            // Zero is the end of the stream, which arrives once the writer is closed. That is how
            // the thread is told to finish.
            if (n <= 0) {
                break;
            }
            received.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        }
    });
    std::vector<char> chunk(kChunk, 'b');
    uint64_t target = 0;
    for (auto _ : state) {
        target += kPerIteration;
        // The write blocks when the socket buffers are full, so no in-flight limit is needed here.
        // It may also take only part of a chunk, hence the count by its return value.
        for (size_t sent = 0; sent < kPerIteration;) {
            ssize_t n = write(writer, chunk.data(), chunk.size());
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
        while (received.load(std::memory_order_relaxed) < target) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(target));
    // The order matters: closing the writer ends the reader's loop, the join waits for that, and
    // only then is the descriptor it was reading closed.
    close(writer);
    readerThread.join();
    close(reader);
    close(listener);
}

// ---- UDP ----

int PlainUdp(sockaddr_in *address) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    // Blast passes null, since nobody needs to know the sender's own port.
    if (address != nullptr) {
        *address = a;
    }
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

// Sends datagrams to the address, at most kWindow ahead of the receipts.
void Blast(benchmark::State &state, const sockaddr_in &to, const std::atomic<uint64_t> &received) {
    int sender = PlainUdp(nullptr);
    char payload[kDatagram] = {};
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kDatagramsPerIteration; ++i) {
            // With 1,000 sent and 744 received the difference is 256 and the sender waits; the
            // 745th receipt lets one more go. The count must start at zero and cover this sender's
            // datagrams alone. This wait and the one after the loop end only when receipts catch
            // up, so the window must fit the receive buffer.
            while (sent - received.load(std::memory_order_relaxed) >= kWindow) {
                std::this_thread::yield();
            }
            sendto(sender, payload, sizeof payload, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            ++sent;
        }
    }
    // At most one window is still open here. Waiting for it makes the item count equal the
    // receipts and lets the caller stop its receiver.
    while (received.load(std::memory_order_relaxed) < sent) {
        std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    close(sender);
}

void BM_UdpDatagrams_Transport(benchmark::State &state) {
    EnsureModule();
    KelSocketTimerLoop loop;
    KelSocketTimerLoopConstruct(&loop, "Bench loop", KelThreadGetPriorityMax(), KelMallocAllocatorGet());
    KelUdpTransport udp;
    KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), KelMallocAllocatorGet());
    KelTransport *t = KelUdpTransportGetTransport(&udp);
    Counter counter;
    KelTransportReceiverConstructBase(&counter.base, &counterPlugIn);
    KelSocketAddress any = Loopback(0);
    KelTransportAddress local;
    KelTransportAddressConstructFromSocketAddress(&local, t, &any);
    KelTransportSocket *s = KelTransportCreateSocket(t, &local);
    KelTransportSocketSetRecvBufferSize(s, 4 << 20);
    KelTransportSocketStart(s, &counter.base);
    KelTransportAddress bound;
    KelTransportSocketGetLocalAddress(s, &bound);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The transport's address holds the port in host order, so it is converted for sockaddr_in.
    // The host is known to be loopback, and only the port has to be looked up.
    to.sin_port = htons(KelTransportAddressGetAddress(&bound)->port);
    Blast(state, to, counter.packets);
    KelTransportSocketStop(s);
    KelTransportDestroySocket(t, s);
    KelTransportAddressDestruct(&local);
    KelTransportAddressDestruct(&bound);
    // As in the TCP case, the loop is stopped before the transport goes and destructed after it,
    // since the transport uses its engine.
    KelSocketTimerLoopStop(&loop);
    KelUdpTransportDestruct(&udp);
    KelSocketTimerLoopDestruct(&loop);
}

void BM_UdpDatagrams_PlainEpoll(benchmark::State &state) {
    sockaddr_in to{};
    int fd = PlainUdp(&to);
    int stopFd = eventfd(0, EFD_CLOEXEC);
    int epfd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
    ev.data.fd = stopFd;
    epoll_ctl(epfd, EPOLL_CTL_ADD, stopFd, &ev);
    std::atomic<uint64_t> received{0};
    std::thread loop([&] {
        char buffer[65536];
        for (;;) {
            epoll_event events[64];
            // The registration is level-triggered, so datagrams left in the socket after a single
            // read make the next wait return at once. The stop event is watched in the same set,
            // so the wait needs no timeout.
            int n = epoll_wait(epfd, events, 64, -1);
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == stopFd) {
                    return;
                }
                // One datagram per notification, as the transport reads.
                sockaddr_storage from;
                socklen_t len = sizeof from;
                // MSG_DONTWAIT keeps the thread from blocking here, where it could not see the
                // stop event. A failed read is simply not counted.
                if (recvfrom(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len) >=
                    0) {
                    received.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
    });
    Blast(state, to, received);
    // Blast has returned, so every datagram is already counted and stopping loses none. The thread
    // must be joined before its descriptors are closed.
    uint64_t one = 1;
    (void)!write(stopFd, &one, sizeof one);
    loop.join();
    close(epfd);
    close(stopFd);
    close(fd);
}

// Real time is what counts here, because receiving runs on other threads and the sender spends
// part of its time asleep or blocked, which CPU time would hide.
BENCHMARK(BM_TcpThroughput_Transport)->Name("BM_TcpThroughput/ours")->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TcpThroughput_PlainSocketPair)->Name("BM_TcpThroughput/anchor")->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_UdpDatagrams_Transport)->Name("BM_UdpDatagrams/ours")->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_UdpDatagrams_PlainEpoll)->Name("BM_UdpDatagrams/anchor")->UseRealTime()->MinTime(1.0);

}  // namespace
