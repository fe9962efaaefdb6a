/*
 * Runs the UDP transport over loopback, with the same tests for IPv4 and IPv6. The fixture opens
 * sockets and pairs from an address plus a port range and keeps them in one list, which TearDown
 * empties into the transport before the transport itself goes. Tests judge the result by the ports
 * really bound, by what a KelTestReceiver recorded and by counted log lines. The port-search tests
 * first occupy ports with plain sockets, so that the outcome of the search is known. A separate
 * test sets engine loads by hand and checks which engine is picked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Transport/KelUdpTransport.h"
#include "Kel/Transport/Tests/KelTransportLoopSupport.h"
#include "Kel/Transport/Tests/KelTransportTestPeers.h"

namespace {

class KelUdpTransportTest : public KelTransportLoopTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        KelTransportLoopTest::SetUp();
        // Needs Engine(), so the base fixture must be set up first.
        ASSERT_NE(KelUdpTransportConstruct(&udp, Engine(), KelMallocAllocatorGet()), nullptr);
        transport = KelUdpTransportGetTransport(&udp);
        host = GetParam();
    }
    void TearDown() override {
        // Sockets belong to the transport and are destroyed before it; the base fixture, which
        // supplies the engine, is torn down last.
        for (KelTransportSocket *s : sockets) {
            KelTransportSocketStop(s);
            KelTransportDestroySocket(transport, s);
        }
        KelUdpTransportDestruct(&udp);
        KelTransportLoopTest::TearDown();
    }
    std::string HostPort(int port) {
        return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }
    // With a null receiver the socket is created but not started, which is enough for sending or
    // for holding a port. Returns null when no socket could be made; otherwise TearDown destroys
    // it.
    KelTransportSocket *Open(KelTestReceiver *receiver, int port = 0, int min = 0, int max = 65535) {
        KelTransportAddress a;
        KelTestMakeAddress(&a, transport, HostPort(port).c_str());
        KelTransportAddressSetMinPort(&a, static_cast<KelUint16>(min));
        KelTransportAddressSetMaxPort(&a, static_cast<KelUint16>(max));
        KelTransportSocket *s = KelTransportCreateSocket(transport, &a);
        KelTransportAddressDestruct(&a);
        if (s != nullptr && receiver != nullptr) {
            EXPECT_TRUE(KelTransportSocketStart(s, &receiver->base));
        }
        if (s != nullptr) {
            sockets.push_back(s);
        }
        return s;
    }
    // Asks the socket for its bound port, which is how a test learns the number after asking for
    // port 0.
    int PortOf(KelTransportSocket *s) {
        KelTransportAddress a;
        EXPECT_TRUE(KelTransportSocketGetLocalAddress(s, &a));
        int port = KelTransportAddressGetAddress(&a)->port;
        KelTransportAddressDestruct(&a);
        return port;
    }
    // A pair over [min, max]; the first address names port, the second none.
    bool Pair(int port, int min, int max, int *p1, int *p2) {
        KelTransportAddress a;
        KelTestMakeAddress(&a, transport, HostPort(port).c_str());
        KelTransportAddressSetMinPort(&a, static_cast<KelUint16>(min));
        KelTransportAddressSetMaxPort(&a, static_cast<KelUint16>(max));
        KelTransportSocket *first = nullptr, *second = nullptr;
        // The null second address leaves the second port to the transport. On failure both
        // pointers must still be null, which is checked below.
        bool ok = KelTransportCreateSocketPair(transport, &a, nullptr, &first, &second);
        KelTransportAddressDestruct(&a);
        if (ok) {
            sockets.push_back(first);
            sockets.push_back(second);
            *p1 = PortOf(first);
            *p2 = PortOf(second);
        } else {
            EXPECT_EQ(first, nullptr);
            EXPECT_EQ(second, nullptr);
        }
        return ok;
    }
    // The caller destroys the connection through the from socket. UDP has no handshake, so the
    // status is expected to be connected at once.
    KelTransportConnection *To(KelTransportSocket *from, KelTransportSocket *to) {
        KelTransportAddress remote;
        KelTestMakeAddress(&remote, transport, HostPort(PortOf(to)).c_str());
        KelConnectionStatus status;
        KelTransportConnection *c = KelTransportSocketCreateConnection(from, &remote, nullptr, &status);
        KelTransportAddressDestruct(&remote);
        EXPECT_EQ(status, KEL_CONNECTIONSTATUS_CONNECTED);
        return c;
    }

    KelUdpTransport udp;
    KelTransport *transport = nullptr;
    std::string host;
    std::vector<KelTransportSocket *> sockets;
};

TEST_P(KelUdpTransportTest, DatagramsArriveWithTheirSource) {
    KelTestReceiver a, b;
    KelTransportSocket *sa = Open(&a);
    KelTransportSocket *sb = Open(&b);
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    EXPECT_TRUE(KelTransportIsKelUdp_(transport));
    EXPECT_STREQ(KelTransportGetName(transport), "UDP");
    KelTransportConnection *c = To(sa, sb);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KelTransportConnectionGetStatus(c), KEL_CONNECTIONSTATUS_CONNECTED);
    ASSERT_TRUE(KelTransportConnectionSend(c, "datagram", 8));
    KelBufferDescriptor d[2] = {{const_cast<char *>("gath"), 4}, {const_cast<char *>("ered"), 4}};
    // Two buffers, one datagram: "gath" and "ered" must arrive as "gathered", making two packets
    // in total and not three.
    ASSERT_TRUE(KelTransportConnectionSendMsg(c, d, 2));
    ASSERT_TRUE(KelTestWaitFor([&] { return b.PacketCount() == 2; }));
    // The test reads the vectors directly from here on, so it holds the mutex itself and must not
    // call PacketCount, which would lock it again.
    std::lock_guard<std::mutex> lock(b.mutex);
    EXPECT_EQ(b.packets, (std::vector<std::string>{"datagram", "gathered"}));
    EXPECT_EQ(b.sources[0], HostPort(PortOf(sa)));
    KelTransportSocketDestroyConnection(sa, c);
}

TEST_P(KelUdpTransportTest, LargestDatagramArrivesWholeAndALargerOneFails) {
    KelTestReceiver b;
    KelTransportSocket *sa = Open(nullptr);
    KelTransportSocket *sb = Open(&b);
    ASSERT_NE(sb, nullptr);
    // 65,535 less the IP and UDP headers: 20 + 8 on IPv4; the IPv6 header is
    // not counted in its payload length, so only the 8 of UDP there.
    const size_t largest = host == "::1" ? 65527 : 65507;
    KelTransportConnection *c = To(sa, sb);
    std::string big(largest, 'd');
    // Different first and last bytes would expose a datagram that was cut short or shifted.
    big[0] = 'x';
    big[largest - 1] = 'y';
    ASSERT_TRUE(KelTransportConnectionSend(c, big.data(), big.size()));
    ASSERT_TRUE(KelTestWaitFor([&] { return b.PacketCount() == 1; }));
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        EXPECT_EQ(b.packets[0], big);
    }
    // One byte over the limit, 65508 on IPv4 or 65528 on IPv6, must be refused by the send itself
    // and leave exactly one error line.
    big.push_back('z');
    EXPECT_FALSE(KelTransportConnectionSend(c, big.data(), big.size()));
    EXPECT_EQ(Count(KEL_LOG_LEVEL_ERROR, "Error writing to UDP socket "), 1u);
    KelTransportSocketDestroyConnection(sa, c);
}

TEST_P(KelUdpTransportTest, PairsTakeAnEvenPortAndTheNextOne) {
    int p1 = 0, p2 = 0;
    ASSERT_TRUE(Pair(0, 0, 65535, &p1, &p2));
    EXPECT_EQ(p1 % 2, 0);
    EXPECT_EQ(p2, p1 + 1);

    // A first address that names its port: that port and the next.
    int even = 0;
    for (int tries = 0; tries < 50 && even == 0; ++tries) {
        // Clearing the lowest bit rounds down to an even port: 40001 becomes 40000, and the probe
        // then tries 40001.
        int p = KelTestFreePort(host, SOCK_DGRAM) & ~1;
        int probe = KelTestBoundSocket(host, SOCK_DGRAM, p + 1);
        // Ports up to 1024 are passed over, as binding the low ones can need privileges.
        if (p > 1024 && probe >= 0) {
            even = p;
        }
        if (probe >= 0) {
            close(probe);
        }
    }
    ASSERT_NE(even, 0);
    // The range is still the full one, so the result shows that the named port decides and not the
    // search.
    ASSERT_TRUE(Pair(even, 0, 65535, &p1, &p2));
    EXPECT_EQ(p1, even);
    EXPECT_EQ(p2, even + 1);
}

TEST_P(KelUdpTransportTest, PairSearchInASmallRange) {
    // [P, P + 3] with both odd ports taken: two tries (P and P + 2) fail on
    // the second socket, and nothing stays open.
    int P = 0, b1 = -1, b3 = -1;
    for (int tries = 0; tries < 100 && P == 0; ++tries) {
        // Rounds down to a multiple of four, so p is even and p + 3 stays in range: 40007 gives
        // 40004, and 65535 gives 65532 with p + 3 = 65535.
        int p = KelTestFreePort(host, SOCK_DGRAM) & ~3;
        if (p < 1024) {
            continue;
        }
        int probe0 = KelTestBoundSocket(host, SOCK_DGRAM, p);
        int probe2 = KelTestBoundSocket(host, SOCK_DGRAM, p + 2);
        b1 = KelTestBoundSocket(host, SOCK_DGRAM, p + 1);
        b3 = KelTestBoundSocket(host, SOCK_DGRAM, p + 3);
        // All four ports have to be held at once to count. The even probes are then released,
        // while b1 and b3 stay open as blockers; in a failed round those are closed too.
        if (probe0 >= 0 && probe2 >= 0 && b1 >= 0 && b3 >= 0) {
            P = p;
        } else {
            if (b1 >= 0) close(b1);
            if (b3 >= 0) close(b3);
        }
        if (probe0 >= 0) close(probe0);
        if (probe2 >= 0) close(probe2);
    }
    ASSERT_NE(P, 0);
    int p1, p2;
    EXPECT_FALSE(Pair(0, P, P + 3, &p1, &p2));
    // One line for P, whose partner P + 1 is taken, and one for P + 2, whose partner P + 3 is
    // taken. The error comes once, after the whole search.
    EXPECT_EQ(Count(KEL_LOG_LEVEL_DEBUG, "Unable to open receive socket 2 on port "), 2u);
    EXPECT_EQ(Count(KEL_LOG_LEVEL_ERROR, "Unable to assign local port pair."), 1u);
    // Ports P and P + 2 are free again.
    int check0 = KelTestBoundSocket(host, SOCK_DGRAM, P);
    int check2 = KelTestBoundSocket(host, SOCK_DGRAM, P + 2);
    // These binds would fail if a failed try had left its first socket open.
    EXPECT_GE(check0, 0);
    EXPECT_GE(check2, 0);
    close(check0);
    close(check2);

    // With P + 3 free the pair is P + 2 and P + 3.
    close(b3);
    // b1 still holds P + 1, so the try at P fails again and the search has to move on.
    ASSERT_TRUE(Pair(0, P, P + 3, &p1, &p2));
    EXPECT_EQ(p1, P + 2);
    EXPECT_EQ(p2, P + 3);
    close(b1);

    // A range without room for an even/odd pair fails at once.
    EXPECT_FALSE(Pair(0, P + 1, P + 1, &p1, &p2));
    // The count runs over the whole test: one from the blocked range above and one from here.
    EXPECT_EQ(Count(KEL_LOG_LEVEL_ERROR, "Unable to assign local port pair."), 2u);
}

TEST_P(KelUdpTransportTest, SingleSocketMovesPastATakenPort) {
    int P = 0, blocker = -1;
    for (int tries = 0; tries < 50 && blocker < 0; ++tries) {
        int p = KelTestFreePort(host, SOCK_DGRAM);
        int next = KelTestBoundSocket(host, SOCK_DGRAM, p + 1);
        // For p = 65535 the next port, 65536, becomes 0 when cast to 16 bits, so the bind may
        // succeed on some other port. That is why next may need closing here.
        if (p >= 65535 || next < 0) {
            if (next >= 0) close(next);
            continue;
        }
        close(next);
        // If p was taken in the meantime this is -1 and the loop tries another port.
        blocker = KelTestBoundSocket(host, SOCK_DGRAM, p);
        P = p;
    }
    ASSERT_GE(blocker, 0);
    // The range holds the blocked P and the free P + 1, so success means the search went one step
    // on.
    KelTransportSocket *s = Open(nullptr, 0, P, P + 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(PortOf(s), P + 1);
    // Here the range is just the taken port, so there is nowhere to move.
    EXPECT_EQ(Open(nullptr, 0, P, P), nullptr);
    close(blocker);
}

// Names the cases by family, since test names may not contain the dots and colons of an address.
INSTANTIATE_TEST_SUITE_P(Loopback, KelUdpTransportTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto &info) { return info.param == "::1" ? "IPv6" : "IPv4"; });

TEST(KelUdpTransportEngineTest, FewerBytesThenFewerSockets) {
    ASSERT_TRUE(KelTransportInitialize());
    // Null engines will do, because the test only sets load figures and opens no socket.
    KelSocketEngine *engines[] = {nullptr, nullptr};
    KelUdpTransport t;
    ASSERT_NE(KelUdpTransportConstructEx(&t, engines, 2, KelMallocAllocatorGet()), nullptr);
    // In the first two cases fewer bytes win although that engine has more sockets (5 against 10
    // bytes with 3 against 0 sockets). With 7 bytes each, 1 socket beats 2, and a full tie goes to
    // the lower index, 0.
    struct Case {
        KelUint32 bytes0, bytes1;
        KelInt32 sockets0, sockets1;
        KelUint32 expected;
    } cases[] = {{10, 5, 0, 3, 1}, {5, 10, 3, 0, 0}, {7, 7, 2, 1, 1}, {7, 7, 1, 1, 0}};
    for (const Case &c : cases) {
        t.engines[0].bytes = c.bytes0;
        t.engines[1].bytes = c.bytes1;
        t.engines[0].sockets = c.sockets0;
        t.engines[1].sockets = c.sockets1;
        EXPECT_EQ(KelUdpTransportSelectEngine_(&t), c.expected);
    }
    KelUdpTransportDestruct(&t);
    KelTransportUninitialize();
}

}  // namespace
