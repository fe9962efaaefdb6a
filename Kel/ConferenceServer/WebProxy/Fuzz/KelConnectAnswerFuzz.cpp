// libFuzzer target for the reading of a proxy's answer to CONNECT: the web-proxy
// transport (with Basic and NTLM credentials) connects to a loopback listener
// that plays the proxy, reads each request head and answers with the input's
// bytes, then closes. Whatever the answer, the connection reports at most one
// connect complete, the transport opens a bounded number of base connections,
// and destroying the connection afterwards is clean (ASan/UBSan watch).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxy.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyTransport.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Reports {
    KelTransportReceiver base;
    KelTransportReceiverPlugIn plugIn;
    std::atomic<int> completed{0};
    Reports() {
        KelTransportReceiverPlugInConstruct(&plugIn, nullptr, Complete, Closed, Data, nullptr);
        KelTransportReceiverConstructBase(&base, &plugIn);
    }
    static void Complete(KelTransportReceiver *r, KelTransportConnection *, void *, KelBool) {
        ++reinterpret_cast<Reports *>(r)->completed;
    }
    static void Closed(KelTransportReceiver *, KelTransportConnection *, void *) {}
    static void Data(KelTransportReceiver *, KelTransportConnection *, void *, const KelUint8 *, KelSizeT, KelBool,
                     const KelTransportPacketInfo *) {}
};

// Built once: the loop, the transports, one socket, the playing proxy.
struct World {
    World() {
        Check(KelCsWebProxyInitialize() && KelCsTlsInitialize());
        KelAllocator *a = KelMallocAllocatorGet();
        Check(KelSocketTimerLoopConstruct(&loop, "Fuzz loop", KelThreadGetPriorityMax(), a) != nullptr);
        Check(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), a) != nullptr);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof at;
        Check(bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 && listen(listener, 16) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr *>(&at), &n) == 0);
        KelString address, auth;
        const std::string text = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
        KelStringConstructCStr(&address, text.c_str(), a);
        KelStringConstructCStr(&auth, "DOM\\ann:s3cret", a);
        Check(KelCsWebProxyTransportConstruct(&proxy, nullptr, KelTcpTransportGetTransport(&tcp), false, nullptr, true,
                                              &address, &auth, a) != nullptr);
        KelStringDestruct(&address);
        KelStringDestruct(&auth);
        KelTransport *t = KelCsWebProxyTransportGetTransport(&proxy);
        KelTransportAddress local;
        Check(KelTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11) != nullptr);
        auto *d = static_cast<KelCsWebProxyTransportAddressData *>(KelTransportAddressGetPlugInData(&local));
        KelTransportAddressSetConnectionMode(&d->underlying, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active);
        socket = KelTransportCreateSocket(t, &local);
        KelTransportAddressDestruct(&local);
        Check(socket != nullptr && KelTransportSocketStart(socket, &reports.base));
        Check(KelTransportAddressConstructFromString(&remote, t, "conference.example:443", 22) != nullptr);
    }
    KelSocketTimerLoop loop;
    KelTcpTransport tcp;
    KelCsWebProxyTransport proxy;
    KelTransportSocket *socket = nullptr;
    KelTransportAddress remote;
    Reports reports;
    int listener = -1;
};

World &TheWorld() {
    static World *world = new World;  // lives to the end of the program
    return *world;
}

bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Reads one request head (or what comes before the peer stops).
void ReadHead(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && Readable(fd, 2000)) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        head.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    const int before = w.reports.completed.load();
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
    KelTransportConnection *c = KelTransportSocketCreateConnection(w.socket, &w.remote, nullptr, &status);
    Check(c != nullptr);
    // A scheme switch opens a fresh base connection; a challenge continues on
    // the same one. Each base connection gets the input as its answer.
    int accepted = 0;
    const auto start = std::chrono::steady_clock::now();
    while (w.reports.completed.load() == before &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        if (!Readable(w.listener, 5)) {
            continue;
        }
        const int fd = accept4(w.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        Check(++accepted <= 8);
        ReadHead(fd);
        size_t written = 0;
        while (written < size) {
            const ssize_t n = write(fd, data + written, size - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        // What the transport sends next (a request with credentials) is
        // dropped, until it closes this connection or reports.
        const auto sent = std::chrono::steady_clock::now();
        while (w.reports.completed.load() == before &&
               std::chrono::steady_clock::now() - sent < std::chrono::seconds(2)) {
            if (Readable(fd, 5)) {
                char buffer[4096];
                if (read(fd, buffer, sizeof buffer) <= 0) {
                    break;
                }
            }
        }
        close(fd);
    }
    Check(w.reports.completed.load() - before <= 1);
    KelTransportSocketDestroyConnection(w.socket, c);
    return 0;
}
