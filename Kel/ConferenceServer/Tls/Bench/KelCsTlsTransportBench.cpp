// TLS bulk transfer over loopback TCP: our transport (memory BIOs, the
// socket engine's thread on both ends) beside OpenSSL on socket BIOs with a
// blocking reader thread (anchor), the same certificate, TLS 1.3 and sizes.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Testing/Peers/KelTestSelfSigned.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"

namespace {

// The most plaintext one TLS record may carry, so a full chunk can travel as a single record; both
// sides send in this unit and the anchor's reader sizes its buffer by it.
constexpr size_t kChunk = 16 * 1024;

// A plain function, not an assert, so its argument is evaluated in every build; calls that do
// needed work, such as SSL_accept, can therefore sit inside it.
void Require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
        std::abort();
    }
}

// The static initialisers run once, on the first call, and start the TLS module before the
// certificate is made; later calls only return the same file paths.
const keltest::SelfSigned &Certificate() {
    static keltest::SelfSigned cert;
    static const bool made = [] {
        Require(KelCsTlsInitialize(), "TLS module");
        return keltest::MakeSelfSigned(&cert);
    }();
    Require(made, "certificate");
    return cert;
}

// Counts bytes received and wakes the waiting sender once all it waits for
// has come (a wake-up per delivery would charge each side for how finely
// it hands data on, not for moving it).
struct Counter {
    std::mutex mutex;
    std::condition_variable cv;
    // Runs on for the counter's whole life and is not reset between waits, so a waiter passes a
    // running total, not the size of its own batch.
    size_t received = 0;
    // Zero means that nobody needs waking.
    size_t awaited = 0;
    void Add(size_t n) {
        std::lock_guard<std::mutex> lock(mutex);
        received += n;
        // With 65536 awaited and deliveries of 16384, the first three only add up and the fourth
        // notifies. Clearing the target keeps later deliveries from notifying again.
        if (awaited != 0 && received >= awaited) {
            awaited = 0;
            cv.notify_all();
        }
    }
    // The target is set under the same lock that Add takes, so the last bytes can't slip in
    // between the check and the sleep. If they have already come, the wait returns at once. There
    // is room for one target, so only one thread may wait at a time.
    void WaitFor(size_t total) {
        std::unique_lock<std::mutex> lock(mutex);
        awaited = total;
        cv.wait(lock, [&] { return received >= total; });
    }
};

// One type serves both ends: the listening side uses accepted and counter, the connecting side
// uses completed.
struct OursReceiver {
    // Must stay the first member, because Of casts a pointer to it back to the whole object.
    KelTransportReceiver base;
    KelTransportReceiverPlugIn plugIn;
    Counter counter;
    // Atomic because callbacks on the engine's thread write it while the benchmark thread polls it
    // in Connect.
    std::atomic<KelTransportConnection *> accepted{nullptr};
    // 0 while the handshake is pending, then 1 for success or -1 for failure.
    std::atomic<int> completed{0};
    OursReceiver() {
        KelTransportReceiverPlugInConstruct(&plugIn, New, Complete, Closed, Data, nullptr);
        KelTransportReceiverConstructBase(&base, &plugIn);
    }
    // The callbacks find their object through the receiver pointer this way and leave the user
    // data argument unused.
    static OursReceiver *Of(KelTransportReceiver *r) { return reinterpret_cast<OursReceiver *>(r); }
    static void *New(KelTransportReceiver *r, KelTransportSocket *, KelTransportConnection *c, KelTransport *) {
        Of(r)->accepted = c;
        return r;
    }
    static void Complete(KelTransportReceiver *r, KelTransportConnection *, void *, KelBool ok) {
        Of(r)->completed = ok ? 1 : -1;
    }
    static void Closed(KelTransportReceiver *, KelTransportConnection *, void *) {}
    static void Data(KelTransportReceiver *r, KelTransportConnection *, void *, const KelUint8 *, KelSizeT n, KelBool,
                     const KelTransportPacketInfo *) {
        Of(r)->counter.Add(n);
    }
};

// Both ends live on one loop, one TCP transport and one TLS transport, built in that order because
// each takes a part of an earlier one.
struct Ours {
    KelSocketTimerLoop loop;
    KelTcpTransport tcp;
    KelCsTlsTransport tls;
    OursReceiver server, client;
    KelTransportSocket *listening = nullptr;
    KelTransportSocket *active = nullptr;
    KelTransportConnection *connection = nullptr;

    // Makes and starts either end. Port 0 lets the system pick a free port, and 11 is the length
    // of the address text. The client's address is put in active mode, while the server's carries
    // the certificate and key.
    KelTransportSocket *Socket(bool isServer, OursReceiver *receiver) {
        KelTransport *t = KelCsTlsTransportGetTransport(&tls);
        KelTransportAddress a;
        Require(KelTransportAddressConstructFromString(&a, t, "127.0.0.1:0", 11) != nullptr, "address");
        if (!isServer) {
            KelTransportAddressSetConnectionMode(&a, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active);
        } else {
            KelString cert, key;
            KelStringConstructCStr(&cert, Certificate().cert.c_str(), KelMallocAllocatorGet());
            KelStringConstructCStr(&key, Certificate().key.c_str(), KelMallocAllocatorGet());
            Require(KelCsTlsTransportAddressSetTlsInfo(&a, &cert, &key, nullptr, nullptr, false, false), "tls info");
            KelStringDestruct(&cert);
            KelStringDestruct(&key);
        }
        KelTransportSocket *s = KelTransportCreateSocket(t, &a);
        KelTransportAddressDestruct(&a);
        Require(s != nullptr && KelTransportSocketStart(s, &receiver->base), "socket");
        return s;
    }

    Ours() {
        // Called for its side effect: the TLS module has to be running before the transports below
        // are built.
        Certificate();
        Require(KelSocketTimerLoopConstruct(&loop, "Tls bench", KelThreadGetPriorityMax(), KelMallocAllocatorGet()) !=
                    nullptr,
                "loop");
        Require(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), KelMallocAllocatorGet()) !=
                    nullptr,
                "tcp");
        Require(KelCsTlsTransportConstruct(&tls, nullptr, KelTcpTransportGetTransport(&tcp),
                                           KelSocketTimerLoopGetTimerManager(&loop), KelMallocAllocatorGet()) != nullptr,
                "tls");
        listening = Socket(true, &server);
        active = Socket(false, &client);
        KelTransportAddress local;
        Require(KelTransportSocketGetLocalAddress(listening, &local), "local address");
        // The socket was bound to port 0, so the port really chosen has to be read back. A TLS
        // address wraps the TCP address, which is where the port is found.
        const int port = KelTransportAddressGetAddress(&KelCsTlsTransportAddressGetData(&local)->inner)->port;
        KelTransportAddressDestruct(&local);
        to = "127.0.0.1:" + std::to_string(port);
        connection = Connect();
    }

    // A new TLS connection to the listening socket, its handshake done on
    // both ends.
    KelTransportConnection *Connect() {
        // Both results are cleared before the connection is created, since the callbacks may run
        // on the engine's thread before that call returns. Clearing them later could wipe out a
        // result and leave the loop below spinning for good.
        client.completed = 0;
        server.accepted = nullptr;
        KelTransportAddress remote;
        Require(KelTransportAddressConstructFromString(&remote, KelCsTlsTransportGetTransport(&tls), to.c_str(),
                                                       to.size()) != nullptr,
                "remote");
        KelConnectionStatus status;
        KelTransportConnection *c = KelTransportSocketCreateConnection(active, &remote, &client, &status);
        KelTransportAddressDestruct(&remote);
        Require(c != nullptr, "connect");
        // The two ends report separately and in no fixed order, so both are awaited.
        while (client.completed == 0 || server.accepted == nullptr) {
            std::this_thread::yield();
        }
        Require(client.completed == 1, "handshake");
        return c;
    }
    std::string to;
    // Connections go before their sockets, sockets are stopped before they are destroyed, and the
    // transports and loop follow in the reverse of the order they were built in. It expects
    // connection and server.accepted to be a live pair.
    ~Ours() {
        KelTransportSocketDestroyConnection(active, connection);
        KelTransportSocketDestroyConnection(listening, server.accepted);
        for (KelTransportSocket *s : {active, listening}) {
            KelTransportSocketStop(s);
            KelTransportDestroySocket(KelCsTlsTransportGetTransport(&tls), s);
        }
        KelCsTlsTransportDestruct(&tls);
        KelTcpTransportDestruct(&tcp);
        KelSocketTimerLoopDestruct(&loop);
    }
};

void BM_TlsTransfer_ours(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    // Set-up and the first handshake happen here, before the timed loop, so only the transfer is
    // measured.
    Ours ours;
    const std::string chunk(kChunk, 'x');
    size_t total = 0;
    for (auto _ : state) {
        for (size_t sent = 0; sent < size; sent += kChunk) {
            // The last send takes what is left. 64 KiB goes out as four full chunks and 1 MiB as
            // 64, while a size of 20000 would give 16384 and then 3616.
            const size_t n = size - sent < kChunk ? size - sent : kChunk;
            Require(KelTransportConnectionSend(ours.connection, chunk.data(), n), "send");
        }
        total += size;
        // A send may return before its bytes are delivered, so each iteration ends only when the
        // receiver has counted everything. The running total matches a counter that isn't reset.
        ours.server.counter.WaitFor(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

// The anchor: a connected loopback TCP pair with SSL on each socket.
struct Anchor {
    SSL_CTX *serverCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX *clientCtx = SSL_CTX_new(TLS_client_method());
    SSL *server = nullptr;
    SSL *client = nullptr;
    int fds[2] = {-1, -1};
    Counter counter;
    std::thread reader;

    // The address is left with port 0, so getsockname fetches the port the system chose before the
    // client connects to it. The kernel completes the connect from the listen backlog, which lets
    // one thread connect first and accept afterwards.
    Anchor() {
        Require(SSL_CTX_use_certificate_file(serverCtx, Certificate().cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
                    SSL_CTX_use_PrivateKey_file(serverCtx, Certificate().key.c_str(), SSL_FILETYPE_PEM) == 1,
                "anchor certificate");
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        fds[0] = socket(AF_INET, SOCK_STREAM, 0);
        Require(connect(fds[0], reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0, "anchor connect");
        fds[1] = accept(listener, nullptr, nullptr);
        close(listener);
        // As the TCP transport does: no Nagle delay on small tails.
        const int one = 1;
        for (int fd : fds) {
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        }
        client = SSL_new(clientCtx);
        server = SSL_new(serverCtx);
        SSL_set_fd(client, fds[0]);
        SSL_set_fd(server, fds[1]);
        // Each side of a blocking handshake waits for the other's messages, so the two can't run
        // one after the other on one thread.
        std::thread accepter([&] { Require(SSL_accept(server) == 1, "anchor accept"); });
        Require(SSL_connect(client) == 1, "anchor connect");
        accepter.join();
        // Started only after the accepting thread has been joined, so the server SSL object is
        // never used by two threads at once.
        reader = std::thread([this] {
            std::vector<char> buffer(kChunk);
            for (;;) {
                const int n = SSL_read(server, buffer.data(), static_cast<int>(buffer.size()));
                // Zero or less covers both the peer's close and a read error, and is how the
                // destructor gets this thread to end.
                if (n <= 0) {
                    return;
                }
                counter.Add(static_cast<size_t>(n));
            }
        });
    }
    // The close notice and the socket shutdown release a reader blocked in SSL_read. It must be
    // joined before the SSL objects are freed, as it still uses the server one.
    ~Anchor() {
        SSL_shutdown(client);
        shutdown(fds[0], SHUT_RDWR);
        reader.join();
        SSL_free(client);
        SSL_free(server);
        close(fds[0]);
        close(fds[1]);
        SSL_CTX_free(serverCtx);
        SSL_CTX_free(clientCtx);
    }
};

void BM_TlsTransfer_anchor(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    Anchor anchor;
    const std::string chunk(kChunk, 'x');
    size_t total = 0;
    for (auto _ : state) {
        for (size_t sent = 0; sent < size; sent += kChunk) {
            const size_t n = size - sent < kChunk ? size - sent : kChunk;
            // On a blocking socket, without partial writes enabled, SSL_write returns once the
            // whole chunk is written, so any other count is a failure.
            Require(SSL_write(anchor.client, chunk.data(), static_cast<int>(n)) == static_cast<int>(n), "write");
        }
        total += size;
        anchor.counter.WaitFor(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

void BM_TlsHandshake_ours(benchmark::State &state) {
    Ours ours;
    // The constructor's own pair is ended first, so that each timed iteration has a single
    // connection alive.
    KelTransportSocketDestroyConnection(ours.active, ours.connection);
    KelTransportSocketDestroyConnection(ours.listening, ours.server.accepted);
    for (auto _ : state) {
        KelTransportConnection *c = ours.Connect();
        // Teardown of both ends is part of the timed work, as it is in the anchor's loop. Connect
        // clears accepted each time, so it names this iteration's server end.
        KelTransportSocketDestroyConnection(ours.active, c);
        KelTransportSocketDestroyConnection(ours.listening, ours.server.accepted);
    }
    ours.connection = ours.Connect();  // the pair the destructor ends
}

// One loopback TCP connection and TLS handshake per iteration, the contexts
// made once as our sockets make theirs; the server side accepts on a thread.
void BM_TlsHandshake_anchor(benchmark::State &state) {
    SSL_CTX *serverCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX *clientCtx = SSL_CTX_new(TLS_client_method());
    Require(SSL_CTX_use_certificate_file(serverCtx, Certificate().cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
                SSL_CTX_use_PrivateKey_file(serverCtx, Certificate().key.c_str(), SSL_FILETYPE_PEM) == 1,
            "anchor certificate");
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(listener, 16);
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    // TCP connect, SSL object creation, the accepting thread's start and the closing calls all
    // count towards the time.
    for (auto _ : state) {
        const int clientFd = socket(AF_INET, SOCK_STREAM, 0);
        Require(connect(clientFd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0, "anchor connect");
        const int serverFd = accept(listener, nullptr, nullptr);
        const int one = 1;
        setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        SSL *client = SSL_new(clientCtx);
        SSL *server = SSL_new(serverCtx);
        SSL_set_fd(client, clientFd);
        SSL_set_fd(server, serverFd);
        std::thread accepter([&] { Require(SSL_accept(server) == 1, "anchor accept"); });
        Require(SSL_connect(client) == 1, "anchor handshake");
        accepter.join();
        SSL_free(client);
        SSL_free(server);
        // SSL_set_fd doesn't hand over the descriptor, so SSL_free leaves it open and it has to be
        // closed here.
        close(clientFd);
        close(serverFd);
    }
    close(listener);
    SSL_CTX_free(serverCtx);
    SSL_CTX_free(clientCtx);
}

// Real time is used because much of the work runs on other threads, which the benchmark thread's
// own CPU time would miss.
BENCHMARK(BM_TlsHandshake_ours)->Name("BM_TlsHandshake/ours")->UseRealTime();
BENCHMARK(BM_TlsHandshake_anchor)->Name("BM_TlsHandshake/anchor")->UseRealTime();
BENCHMARK(BM_TlsTransfer_ours)->Name("BM_TlsTransfer/ours")->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_TlsTransfer_anchor)->Name("BM_TlsTransfer/anchor")->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

}  // namespace
