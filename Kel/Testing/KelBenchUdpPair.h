// The packet benchmarks' floor: one datagram of the given size sent and
// received on a loopback UDP socket pair per iteration, both on the
// benchmark thread.
#ifndef KEL_TESTING_KELBENCHUDPPAIR_H
#define KEL_TESTING_KELBENCHUDPPAIR_H

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

inline void KelBenchRawUdpPair(benchmark::State &state, size_t bytes) {
    const int tx = socket(AF_INET, SOCK_DGRAM, 0);
    const int rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (tx < 0 || rx < 0 || bind(rx, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(rx, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        state.SkipWithError("no sockets");
    } else {
        std::vector<uint8_t> packet(bytes, 0x5A), in(bytes + 2048);
        for (auto _ : state) {
            if (sendto(tx, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
                recv(rx, in.data(), in.size(), 0) < 0) {
                state.SkipWithError("packet lost");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }
    if (tx >= 0) {
        close(tx);
    }
    if (rx >= 0) {
        close(rx);
    }
}

#endif
