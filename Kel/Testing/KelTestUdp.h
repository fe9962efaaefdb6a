// A UDP socket on 127.0.0.1 for tests that trade datagrams with a peer
// program: bound to the port asked for (0: any free one; port stays 0 when
// the bind is refused), closed with the record.
#ifndef KEL_TESTING_KELTESTUDP_H
#define KEL_TESTING_KELTESTUDP_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace keltest {

struct LoopbackUdp {
    int fd = -1;
    uint16_t port = 0;

    explicit LoopbackUdp(uint16_t want = 0) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(want);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            socklen_t n = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
            port = ntohs(a.sin_port);
        }
    }
    LoopbackUdp(const LoopbackUdp &) = delete;
    LoopbackUdp &operator=(const LoopbackUdp &) = delete;
    ~LoopbackUdp() {
        if (fd >= 0) {
            close(fd);
        }
    }

    void SendTo(uint16_t to, const std::vector<uint8_t> &bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // One datagram; false after timeoutMs without one.
    bool Receive(std::vector<uint8_t> *bytes, int timeoutMs) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) {
            return false;
        }
        bytes->resize(2048);
        const ssize_t n = recv(fd, bytes->data(), bytes->size(), 0);
        bytes->resize(n > 0 ? static_cast<size_t>(n) : 0);
        return n > 0;
    }
    // One datagram, or empty after timeoutMs without one.
    std::vector<uint8_t> Receive(int timeoutMs) const {
        std::vector<uint8_t> bytes;
        Receive(&bytes, timeoutMs);
        return bytes;
    }
};

// True once someone else holds the UDP port on 127.0.0.1 (our bind is refused).
inline bool LoopbackUdpPortTaken(uint16_t port) {
    LoopbackUdp probe(port);
    return probe.port == 0;
}

}  // namespace keltest

#endif
