// The transaction benchmarks' anchor: a plain request/response loop over a
// loopback TCP socket pair with a 4-byte length prefix, the responder a
// blocking thread echoing the same bodies.
#ifndef KEL_TESTING_KELBENCHPLAINSOCKET_H
#define KEL_TESTING_KELBENCHPLAINSOCKET_H

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

inline bool KelBenchReadAll(int fd, void *p, size_t n) {
    char *c = static_cast<char *>(p);
    while (n > 0) {
        ssize_t r = read(fd, c, n);
        if (r <= 0) {
            return false;
        }
        c += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool KelBenchWriteMessage(int fd, const std::string &body) {
    uint32_t len = htonl(static_cast<uint32_t>(body.size()));
    std::string m(reinterpret_cast<const char *>(&len), 4);
    m += body;
    return write(fd, m.data(), m.size()) == static_cast<ssize_t>(m.size());
}

inline bool KelBenchReadMessage(int fd, std::string *body) {
    uint32_t len = 0;
    if (!KelBenchReadAll(fd, &len, 4)) {
        return false;
    }
    body->resize(ntohl(len));
    return KelBenchReadAll(fd, body->data(), body->size());
}

// The anchor: one request/response per iteration over a loopback TCP socket
// pair, each message the body behind a 4-byte length, a blocking thread
// echoing it back.
inline void KelBenchPlainRequestResponse(benchmark::State &state, const std::string &body) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    listen(listener, 1);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    int server = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::thread responder([server] {
        std::string body;
        while (KelBenchReadMessage(server, &body) && KelBenchWriteMessage(server, body)) {
        }
    });
    std::string reply;
    for (auto _ : state) {
        if (!KelBenchWriteMessage(client, body) || !KelBenchReadMessage(client, &reply)) {
            state.SkipWithError("socket failed");
            break;
        }
    }
    shutdown(client, SHUT_RDWR);
    close(client);
    responder.join();
    close(server);
    close(listener);
    state.SetItemsProcessed(state.iterations());
}

#endif
