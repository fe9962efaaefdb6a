/*
 * Tests the socket functions against the real kernel, mostly over loopback: status mapping, TCP
 * and UDP traffic, failures, options and a connect interrupted by a signal. Tests that depend on
 * the address family run once for IPv4 and once for IPv6. The usual path is to bind to port 0,
 * read back the address the system chose and give it to the other socket as its destination.
 * Status and byte count are checked together, because a count of 0 can mean several things. Some
 * tests go around the interface, through fcntl, getsockopt, /proc or captured log lines, to see
 * what really happened.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Transport/KelSocket.h"
#include "Kel/Transport/Tests/KelTransportTestSupport.h"

namespace {

// Kept as KelInt so that they can serve both as test parameters and as the family argument of the
// constructors.
constexpr KelInt kV4 = KEL_IPADDRESSFAMILY_IPV4;
constexpr KelInt kV6 = KEL_IPADDRESSFAMILY_IPV6;

// Any family other than kV4 gives the IPv6 loopback. Port 0 leaves the choice of a free port to
// the system. The check is an EXPECT because ASSERT cannot be used in a function that returns a
// value.
KelSocketAddress Loopback(KelInt family, KelUint16 port = 0) {
    KelSocketAddress sa;
    EXPECT_NE(KelSocketAddressConstructCStr(&sa, family == kV4 ? "127.0.0.1:0" : "[::1]:0"), nullptr);
    KelSocketAddressSetPort(&sa, port);
    return sa;
}

// Gives an address in the form in which the log lines show it, so tests can search the log for it.
std::string Print(const KelSocketAddress &sa) {
    char text[kelSocketAddressMaxStrLen];
    KelSocketAddressAsStr(&sa, text, sizeof text);
    return text;
}

// Counts directory entries, which include ".", ".." and the descriptor that opendir itself holds.
// With descriptors 0, 1 and 2 open the result is 6. Only the difference between two calls means
// anything. Without /proc the result is -1.
int OpenDescriptorCount() {
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (readdir(dir) != nullptr) {
        ++n;
    }
    closedir(dir);
    return n;
}

// Without this flag a program started through exec would inherit the socket and keep it open.
bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Waits for up to 5 s. poll also returns 1 for an error or a hang-up, even though only POLLOUT is
// asked for, so a refused connect ends the wait too. True means that the connect has ended, not
// that it succeeded.
bool WaitWritable(const KelSocket &s) {
    struct pollfd pfd = {s.handle, POLLOUT, 0};
    return poll(&pfd, 1, 5000) == 1;
}

class KelSocketTest : public KelTransportLogTest {};
// The parameter is the address family; each TEST_P body reads it with GetParam and runs once for
// each value in the INSTANTIATE line.
class KelSocketFamilyTest : public KelTransportLogTest, public ::testing::WithParamInterface<KelInt> {};

// ---- status ----

TEST_F(KelSocketTest, StatusTextsAndErrorMapping) {
    // One row checks two steps: error number to status, and status to text. Several errors may
    // share one status, so the way back from a status to an error is not defined.
    struct Case {
        int error;
        KelSocketStatus status;
        const char *text;
    };
    const Case cases[] = {
        {0, KEL_SOCKET_STATUS_OK, "OK"},
        {EAFNOSUPPORT, KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED, "Family not supported"},
        {EPFNOSUPPORT, KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED, "Family not supported"},
        {EAGAIN, KEL_SOCKET_STATUS_WOULD_BLOCK, "Would block"},
        {EINPROGRESS, KEL_SOCKET_STATUS_IN_PROGRESS, "In progress"},
        {ECONNREFUSED, KEL_SOCKET_STATUS_CONNECTION_REFUSED, "Connection refused"},
        {ECONNRESET, KEL_SOCKET_STATUS_CONNECTION_RESET, "Connection reset"},
        {EACCES, KEL_SOCKET_STATUS_PERMISSION_DENIED, "Permission denied"},
        {EPERM, KEL_SOCKET_STATUS_PERMISSION_DENIED, "Permission denied"},
        {EMFILE, KEL_SOCKET_STATUS_TOO_MANY_OPEN_SOCKETS, "Too many open sockets"},
        {ENFILE, KEL_SOCKET_STATUS_TOO_MANY_OPEN_SOCKETS, "Too many open sockets"},
        {ENOPROTOOPT, KEL_SOCKET_STATUS_PROTOCOL_OPTION_NOT_SUPPORTED, "Protocol option not supported"},
        {EBADF, KEL_SOCKET_STATUS_MISCELLANEOUS_ERROR, "Miscellaneous error"},
        {EINVAL, KEL_SOCKET_STATUS_MISCELLANEOUS_ERROR, "Miscellaneous error"},
    };
    for (const Case &c : cases) {
        const KelSocketStatus status = KelSocketErrorCodeToStatus(c.error);
        EXPECT_EQ(status, c.status) << c.error;
        EXPECT_STREQ(KelSocketStatusToStr(status), c.text) << c.error;
    }
    EXPECT_STREQ(KelSocketStatusToStr(KEL_SOCKET_STATUS_NOT_INITIALIZED), "Not initialized");
    // 27 is the last number here with a text of its own; from 28 on the general text must come
    // back. 0xFFFFFFFF is included because it would be -1 if it were taken as a signed index.
    EXPECT_STREQ(KelSocketStatusToStr(static_cast<KelSocketStatus>(27)), "Protocol option not supported");
    EXPECT_STREQ(KelSocketStatusToStr(static_cast<KelSocketStatus>(28)), "Miscellaneous error");
    EXPECT_STREQ(KelSocketStatusToStr(static_cast<KelSocketStatus>(100)), "Miscellaneous error");
    EXPECT_STREQ(KelSocketStatusToStr(static_cast<KelSocketStatus>(0xFFFFFFFFu)), "Miscellaneous error");
    // Only unmapped numbers are logged.
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_DEBUG, "Unmapped socket error code").size(), 2u);
    // The two lines come from EBADF and EINVAL, the rows of the table that fall back to the
    // general status. The error is logged as a decimal number.
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_DEBUG, "Unmapped socket error code " + std::to_string(EBADF)).size(), 1u);
}

// ---- TCP ----

TEST_P(KelSocketFamilyTest, TcpConnectAcceptSendReceive) {
    const KelInt family = GetParam();
    // Taken before the first socket is opened. The same count at the end shows that the three
    // destructions closed all that was opened in between.
    const int descriptorsBefore = OpenDescriptorCount();
    KelSocket server;
    KelSocketAddress local = Loopback(family);
    ASSERT_NE(KelSocketConstructTcpServer(&server, &local, true), nullptr);
    EXPECT_EQ(server.family, family);
    // A new socket holds -1, which is no six-bit code point, so the first precedence set on it
    // cannot be mistaken for a repeat of the stored one.
    EXPECT_EQ(server.precedence, -1);
    EXPECT_TRUE(CloseOnExec(server.handle));
    KelSocketAddress bound;
    ASSERT_EQ(KelSocketGetLocalAddr(&server, &bound), KEL_SOCKET_STATUS_OK);
    EXPECT_NE(KelSocketAddressGetPort(&bound), 0);
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_INFO, "Socket ").size(), 1u);  // "... bound to <address>"
    EXPECT_NE(Lines(KEL_LOG_LEVEL_INFO).at(0).find("bound to " + Print(bound)), std::string::npos);

    KelSocket client;
    ASSERT_NE(KelSocketConstructTcpClientAny(&client, family), nullptr);
    EXPECT_TRUE(CloseOnExec(client.handle));
    // The connect succeeds before the accept, because the kernel finishes the handshake and queues
    // the connection for the listening socket.
    ASSERT_EQ(KelSocketConnect(&client, &bound), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_INFO, "Socket ").size(), 2u);  // "... connecting to <address>. (OK)"

    KelSocket accepted;
    KelSocketAddress peer;
    // Starts as an error, so that the OK checked below must have been written by the call.
    KelSocketStatus status = KEL_SOCKET_STATUS_MISCELLANEOUS_ERROR;
    ASSERT_EQ(KelSocketConstructAccept(&accepted, &server, &peer, &status), &accepted);
    EXPECT_EQ(status, KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(accepted.family, family);
    EXPECT_EQ(accepted.precedence, -1);
    EXPECT_TRUE(CloseOnExec(accepted.handle));
    KelSocketAddress clientLocal;
    ASSERT_EQ(KelSocketGetLocalAddr(&client, &clientLocal), KEL_SOCKET_STATUS_OK);
    // What the server sees as the peer is the client's own local address.
    EXPECT_TRUE(KelSocketAddressEqual(&peer, &clientLocal));
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_INFO, "Socket ").size(), 3u);
    EXPECT_NE(Lines(KEL_LOG_LEVEL_INFO).back().find("received connection from " + Print(peer)), std::string::npos);

    // One send each way, then a gathered send.
    KelSizeT n = 0;
    ASSERT_EQ(KelSocketSend(&client, "hello", 5, 0, &n), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(n, 5u);
    char buffer[64] = {};
    ASSERT_EQ(KelSocketRecv(&accepted, buffer, sizeof buffer, 0, &n), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(std::string(buffer, n), "hello");
    char part1[] = "gathered ";
    char part2[] = "reply";
    // The lengths leave out the terminating zeros: 9 + 5 = 14 bytes, the total that the gathered
    // send must report.
    const KelBufferDescriptor parts[] = {{part1, 9}, {part2, 5}};
    ASSERT_EQ(KelSocketSendMsg(&accepted, parts, 2, 0, &n, nullptr), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(n, 14u);
    std::string got;
    // TCP keeps no message borders, so the 14 bytes may arrive in pieces. A receive of 0 bytes
    // would mean that the peer has ended; the assertion inside keeps the loop from running on
    // forever in that case.
    while (got.size() < 14) {
        ASSERT_EQ(KelSocketRecv(&client, buffer, sizeof buffer, 0, &n), KEL_SOCKET_STATUS_OK);
        ASSERT_GT(n, 0u);
        got.append(buffer, n);
    }
    EXPECT_EQ(got, "gathered reply");

    // Address lists: the local form replaces, the remote form appends.
    KelTestAllocator alloc;
    KelSocketAddressList list;
    KelSocketAddressListConstructDefault(&list, alloc.Get());
    ASSERT_EQ(KelSocketGetRemoteAddrs(&client, &list), KEL_SOCKET_STATUS_OK);
    // The same call again adds the same address a second time, so the list goes from 1 element to
    // 2. The call for the local addresses then replaces both by a single one.
    ASSERT_EQ(KelSocketGetRemoteAddrs(&client, &list), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(KelSocketAddressListGetSize(&list), 2u);
    EXPECT_TRUE(KelSocketAddressEqual(KelSocketAddressListGetElem(&list, 1), &bound));
    ASSERT_EQ(KelSocketGetLocalAddrs(&client, &list), KEL_SOCKET_STATUS_OK);
    ASSERT_EQ(KelSocketAddressListGetSize(&list), 1u);
    EXPECT_TRUE(KelSocketAddressEqual(KelSocketAddressListGetElem(&list, 0), &clientLocal));
    KelSocketAddressListDestruct(&list);

    // Non-blocking with nothing to read, then the peer's orderly close.
    ASSERT_EQ(KelSocketSetNonblockingMode(&accepted), KEL_SOCKET_STATUS_OK);
    EXPECT_NE(fcntl(accepted.handle, F_GETFL) & O_NONBLOCK, 0);
    // The 99 could not pass for a result. Finding 0 afterwards shows that the count is written
    // even when nothing was received.
    n = 99;
    EXPECT_EQ(KelSocketRecv(&accepted, buffer, sizeof buffer, 0, &n), KEL_SOCKET_STATUS_WOULD_BLOCK);
    EXPECT_EQ(n, 0u);
    // Ends only the sending direction; the client's descriptor stays open until it is destructed
    // below.
    ASSERT_EQ(KelSocketShutdown(&client, SHUT_WR), KEL_SOCKET_STATUS_OK);
    // Blocking again, so that the receive waits for the end of the stream to arrive and does not
    // race with it.
    ASSERT_EQ(KelSocketSetBlockingMode(&accepted), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(fcntl(accepted.handle, F_GETFL) & O_NONBLOCK, 0);
    n = 99;
    // The end of the stream is OK with 0 bytes, and nothing to read is "Would block" with 0 bytes.
    // A caller has to look at the status to tell them apart.
    EXPECT_EQ(KelSocketRecv(&accepted, buffer, sizeof buffer, 0, &n), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(n, 0u);

    KelSocketDestruct(&accepted);
    KelSocketDestruct(&client);
    KelSocketDestruct(&server);
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

// Several receives in one call: chunks of at most the chunk size, in order,
// then the peer's end as empty receives; nothing waiting is "Would block".
TEST_P(KelSocketFamilyTest, ChunkedReceivesKeepTheOrderAndReportTheEnd) {
    const KelInt family = GetParam();
    KelSocket server, client, accepted;
    KelSocketAddress local = Loopback(family);
    ASSERT_NE(KelSocketConstructTcpServer(&server, &local, true), nullptr);
    KelSocketAddress bound;
    ASSERT_EQ(KelSocketGetLocalAddr(&server, &bound), KEL_SOCKET_STATUS_OK);
    ASSERT_NE(KelSocketConstructTcpClientAny(&client, family), nullptr);
    ASSERT_EQ(KelSocketConnect(&client, &bound), KEL_SOCKET_STATUS_OK);
    KelSocketAddress peer;
    KelSocketStatus status = KEL_SOCKET_STATUS_MISCELLANEOUS_ERROR;
    ASSERT_EQ(KelSocketConstructAccept(&accepted, &server, &peer, &status), &accepted);

    constexpr KelSizeT chunk = 1024, count = 4;
    KelUint8 buffer[chunk * count];
    KelSizeT sizes[count] = {};
    KelSizeT received = 99;
    // The test never switches accepted to non-blocking, yet this call must return at once when
    // nothing is waiting.
    EXPECT_EQ(KelSocketRecvChunks(&accepted, buffer, chunk, count, sizes, &received), KEL_SOCKET_STATUS_WOULD_BLOCK);
    EXPECT_EQ(received, 0u);

    std::string sent(9000, '\0');
    for (size_t i = 0; i < sent.size(); ++i) {
        // Gives a, h, o, v, c and so on, repeating after 26 bytes. 1,024 is not a multiple of 26,
        // so the second chunk starts with "s" and not with "a", and chunks that were swapped or
        // lost would change the text.
        sent[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    KelSizeT n = 0;
    ASSERT_EQ(KelSocketSend(&client, sent.data(), sent.size(), 0, &n), KEL_SOCKET_STATUS_OK);
    ASSERT_EQ(n, sent.size());
    // Lets the loop below find an end after the 9,000 bytes.
    ASSERT_EQ(KelSocketShutdown(&client, SHUT_WR), KEL_SOCKET_STATUS_OK);

    std::string got;
    bool ended = false;
    size_t calls = 0;
    while (!ended) {
        pollfd p{accepted.handle, POLLIN, 0};
        // The receive itself does not wait, so poll does, for up to 10 s. It also wakes up for the
        // end of the stream, which counts as readable.
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        status = KelSocketRecvChunks(&accepted, buffer, chunk, count, sizes, &received);
        if (status == KEL_SOCKET_STATUS_WOULD_BLOCK) {
            continue;
        }
        ASSERT_EQ(status, KEL_SOCKET_STATUS_OK);
        ASSERT_GE(received, 1u);
        ASSERT_LE(received, count);
        ++calls;
        for (KelSizeT i = 0; i < received; ++i) {
            ASSERT_LE(sizes[i], chunk);
            if (sizes[i] == 0) {
                ended = true;
                for (KelSizeT j = i; j < received; ++j) {
                    EXPECT_EQ(sizes[j], 0u) << "nothing follows the end";
                }
                break;
            }
            // Chunk i starts at i * 1,024, however short the ones before it were. Sizes of 500 and
            // 1,024 fill bytes 0 to 499 and 1,024 to 2,047; the gap between them must not be
            // copied.
            got.append(reinterpret_cast<const char *>(buffer + i * chunk), sizes[i]);
        }
    }
    EXPECT_EQ(got, sent);
    // 9,000 bytes need at least 9 chunks, 8 full ones and one of 808. The integer division gives
    // 8, so fewer than 8 calls is possible only if some calls returned more than one chunk.
    EXPECT_LT(calls, sent.size() / chunk) << "receives were batched";

    KelSocketDestruct(&accepted);
    KelSocketDestruct(&client);
    KelSocketDestruct(&server);
}

TEST_P(KelSocketFamilyTest, NonblockingConnectReportsThroughThePendingError) {
    const KelInt family = GetParam();
    KelSocket server;
    KelSocketAddress local = Loopback(family);
    ASSERT_NE(KelSocketConstructTcpServer(&server, &local, false), nullptr);
    KelSocketAddress bound;
    ASSERT_EQ(KelSocketGetLocalAddr(&server, &bound), KEL_SOCKET_STATUS_OK);

    KelSocket client;
    ASSERT_NE(KelSocketConstructTcpClient(&client, &local), nullptr);  // bound to the loopback address
    ASSERT_EQ(KelSocketSetNonblockingMode(&client), KEL_SOCKET_STATUS_OK);
    const KelSocketStatus started = KelSocketConnect(&client, &bound);
    EXPECT_TRUE(started == KEL_SOCKET_STATUS_OK || started == KEL_SOCKET_STATUS_IN_PROGRESS) << started;
    ASSERT_TRUE(WaitWritable(client));
    // Being writable only says that the connect is over. The pending error holds its outcome.
    EXPECT_EQ(KelSocketGetLastError(&client), KEL_SOCKET_STATUS_OK);
    KelSocketDestruct(&client);

    // Nobody listens on the port once the server is gone.
    KelSocketDestruct(&server);
    ASSERT_NE(KelSocketConstructTcpClientAny(&client, family), nullptr);
    ASSERT_EQ(KelSocketSetNonblockingMode(&client), KEL_SOCKET_STATUS_OK);
    const KelSocketStatus refused = KelSocketConnect(&client, &bound);
    // The kernel may refuse at once or only after the connect has started, so both ways are
    // accepted. In the second case the refusal waits as the socket's pending error, and reading it
    // clears it: the first read gives the refusal and the next one OK, so the answer can be had
    // only once.
    if (refused == KEL_SOCKET_STATUS_IN_PROGRESS) {
        ASSERT_TRUE(WaitWritable(client));
        EXPECT_EQ(KelSocketGetLastError(&client), KEL_SOCKET_STATUS_CONNECTION_REFUSED);
        EXPECT_EQ(KelSocketGetLastError(&client), KEL_SOCKET_STATUS_OK);  // read and cleared
    } else {
        EXPECT_EQ(refused, KEL_SOCKET_STATUS_CONNECTION_REFUSED);
    }
    KelSocketDestruct(&client);

    // Blocking: the refusal comes back directly.
    ASSERT_NE(KelSocketConstructTcpClientAny(&client, family), nullptr);
    // The socket is new because the earlier one already went through a failed connect. It stays in
    // blocking mode, so the call returns only when the outcome is known.
    EXPECT_EQ(KelSocketConnect(&client, &bound), KEL_SOCKET_STATUS_CONNECTION_REFUSED);
    KelSocketDestruct(&client);
}

TEST_P(KelSocketFamilyTest, UdpSendReceive) {
    const KelInt family = GetParam();
    KelSocket a, b;
    KelSocketAddress local = Loopback(family);
    ASSERT_NE(KelSocketConstructUdp(&a, &local), nullptr);
    ASSERT_NE(KelSocketConstructUdp(&b, &local), nullptr);
    EXPECT_TRUE(CloseOnExec(a.handle));
    KelInt type = 0;
    ASSERT_EQ(KelSocketGetSocketType(&a, &type), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(type, SOCK_DGRAM);
    KelSocketAddress addrA, addrB;
    ASSERT_EQ(KelSocketGetLocalAddr(&a, &addrA), KEL_SOCKET_STATUS_OK);
    ASSERT_EQ(KelSocketGetLocalAddr(&b, &addrB), KEL_SOCKET_STATUS_OK);

    KelSizeT n = 0;
    ASSERT_EQ(KelSocketSendTo(&a, "datagram", 8, 0, &n, &addrB), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(n, 8u);
    char part1[] = "two ";
    char part2[] = "parts";
    const KelBufferDescriptor parts[] = {{part1, 4}, {part2, 5}};
    ASSERT_EQ(KelSocketSendMsg(&a, parts, 2, 0, &n, &addrB), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(n, 9u);

    char buffer[64];
    KelSocketAddress source;
    // Both datagrams are already queued. One receive still returns only the first, although the
    // buffer of 64 bytes has room for both.
    ASSERT_EQ(KelSocketRecvFrom(&b, buffer, sizeof buffer, 0, &n, &source), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(std::string(buffer, n), "datagram");
    EXPECT_TRUE(KelSocketAddressEqual(&source, &addrA)) << Print(source);
    ASSERT_EQ(KelSocketRecvFrom(&b, buffer, sizeof buffer, 0, &n, &source), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(std::string(buffer, n), "two parts");  // one datagram

    ASSERT_EQ(KelSocketSetNonblockingMode(&b), KEL_SOCKET_STATUS_OK);
    n = 5;
    EXPECT_EQ(KelSocketRecvFrom(&b, buffer, sizeof buffer, 0, &n, &source), KEL_SOCKET_STATUS_WOULD_BLOCK);
    EXPECT_EQ(n, 0u);

    // A destination of neither family is refused before the system sees it.
    KelSocketAddress invalid = addrB;
    // 0 is neither of the two families. The address and port are still those of b, so the family
    // alone causes the refusal.
    invalid.ip.family = static_cast<KelIpAddressFamily>(0);
    EXPECT_EQ(KelSocketSendTo(&a, "x", 1, 0, &n, &invalid), KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED);
    EXPECT_EQ(KelSocketSendMsg(&a, parts, 2, 0, &n, &invalid), KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED);
    EXPECT_EQ(n, 0u);

    // A datagram association, sent on with plain Send, then dissolved.
    ASSERT_EQ(KelSocketConnect(&a, &addrB), KEL_SOCKET_STATUS_OK);
    ASSERT_EQ(KelSocketSend(&a, "assoc", 5, 0, &n), KEL_SOCKET_STATUS_OK);
    // Blocking again, so that the next receive waits for the datagram.
    ASSERT_EQ(KelSocketSetBlockingMode(&b), KEL_SOCKET_STATUS_OK);
    ASSERT_EQ(KelSocketRecvFrom(&b, buffer, sizeof buffer, 0, &n, &source), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(std::string(buffer, n), "assoc");
    KelSocketAddress remote;
    ASSERT_EQ(KelSocketGetRemoteAddr(&a, &remote), KEL_SOCKET_STATUS_OK);
    EXPECT_TRUE(KelSocketAddressEqual(&remote, &addrB));
    ASSERT_EQ(KelSocketUnconnect(&a), KEL_SOCKET_STATUS_OK);
    // Once the association is gone there is no remote address to report, and the status says so.
    EXPECT_EQ(KelSocketGetRemoteAddr(&a, &remote), KEL_SOCKET_STATUS_NOT_CONNECTED);

    KelSocketDestruct(&a);
    KelSocketDestruct(&b);
}

// The function names the runs IPv4 and IPv6 instead of 0 and 1 in the test output.
INSTANTIATE_TEST_SUITE_P(Loopback, KelSocketFamilyTest, ::testing::Values(kV4, kV6),
                         [](const ::testing::TestParamInfo<KelInt> &info) {
                             return std::string(info.param == kV4 ? "IPv4" : "IPv6");
                         });

TEST_F(KelSocketTest, UdpAnyBindsTheUnspecifiedAddress) {
    KelSocket s;
    ASSERT_NE(KelSocketConstructUdpAny(&s, kV6), nullptr);
    KelSocketAddress bound;
    ASSERT_EQ(KelSocketGetLocalAddr(&s, &bound), KEL_SOCKET_STATUS_OK);
    EXPECT_TRUE(KelIpAddressIsV6(&bound.ip));
    EXPECT_TRUE(KelIpAddressIsUnspecified(&bound.ip));
    EXPECT_NE(KelSocketAddressGetPort(&bound), 0);
    KelSocketDestruct(&s);
    ASSERT_NE(KelSocketConstructUdpAny(&s, kV4), nullptr);
    ASSERT_EQ(KelSocketGetLocalAddr(&s, &bound), KEL_SOCKET_STATUS_OK);
    // rfind with position 0 can match only at the very start, so this tests for the prefix and
    // leaves the port open.
    EXPECT_EQ(Print(bound).rfind("0.0.0.0:", 0), 0u);
    KelSocketDestruct(&s);
    // 7 is neither family. The constructor returns null, so there is no socket to destruct
    // afterwards.
    EXPECT_EQ(KelSocketConstructUdpAny(&s, 7), nullptr);
}

TEST_F(KelSocketTest, Ipv6SocketsCarryNoIpv4Traffic) {
    KelSocket server;
    KelSocketAddress any;
    ASSERT_NE(KelSocketAddressConstructCStr(&any, "[::]:0"), nullptr);
    // This is the IPv6 wildcard address. With IPV6_V6ONLY off, such a socket would also take IPv4
    // connections on its port.
    ASSERT_NE(KelSocketConstructTcpServer(&server, &any, false), nullptr);
    int v6only = 0;
    socklen_t length = sizeof v6only;
    ASSERT_EQ(getsockopt(server.handle, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length), 0);
    EXPECT_EQ(v6only, 1);
    KelSocketAddress bound;
    ASSERT_EQ(KelSocketGetLocalAddr(&server, &bound), KEL_SOCKET_STATUS_OK);

    KelSocket client;
    ASSERT_NE(KelSocketConstructTcpClientAny(&client, kV4), nullptr);
    // Uses the server's port with the IPv4 loopback. The refusal counts for something only
    // together with the IPv6 connect below, which reaches the same port and so proves that the
    // server is listening.
    KelSocketAddress v4 = Loopback(kV4, KelSocketAddressGetPort(&bound));
    EXPECT_EQ(KelSocketConnect(&client, &v4), KEL_SOCKET_STATUS_CONNECTION_REFUSED);
    KelSocketDestruct(&client);
    ASSERT_NE(KelSocketConstructTcpClientAny(&client, kV6), nullptr);
    KelSocketAddress v6 = Loopback(kV6, KelSocketAddressGetPort(&bound));
    EXPECT_EQ(KelSocketConnect(&client, &v6), KEL_SOCKET_STATUS_OK);
    KelSocketDestruct(&client);
    KelSocketDestruct(&server);
}

TEST_F(KelSocketTest, ServerOnAPortInUseFailsAndClosesItsSocket) {
    KelSocket first;
    KelSocketAddress local = Loopback(kV4);
    ASSERT_NE(KelSocketConstructTcpServer(&first, &local, false), nullptr);
    KelSocketAddress bound;
    ASSERT_EQ(KelSocketGetLocalAddr(&first, &bound), KEL_SOCKET_STATUS_OK);
    // Counted while the first server is open. The second one opens a socket before its bind fails,
    // and the same count afterwards shows that it closed that socket again.
    const int descriptors = OpenDescriptorCount();
    KelSocket second;
    EXPECT_EQ(KelSocketConstructTcpServer(&second, &bound, false), nullptr);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    const std::vector<std::string> errors = Lines(KEL_LOG_LEVEL_ERROR, "Bind error on socket ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("for addr " + Print(bound) + ": Address in use"), std::string::npos) << errors[0];
    KelSocketDestruct(&first);
}

TEST_F(KelSocketTest, OpenFailuresAreLoggedWithTheStatus) {
    KelSocket s;
    EXPECT_EQ(KelSocketConstruct(&s, 99, SOCK_STREAM, 0), nullptr);
    const std::vector<std::string> errors = Lines(KEL_LOG_LEVEL_ERROR, "Socket ");
    ASSERT_EQ(errors.size(), 1u);
    // The log line carries the arguments as plain numbers; SOCK_STREAM is 1 on Linux.
    EXPECT_NE(errors[0].find("open (family=99, type=1, proto=0) failed: Family not supported"), std::string::npos)
        << errors[0];
    // Conversion failures give "Family not supported" without a system call.
    ASSERT_NE(KelSocketConstructTcpClientAny(&s, kV4), nullptr);
    KelSocketAddress invalid = Loopback(kV4);
    invalid.ip.family = static_cast<KelIpAddressFamily>(0);
    EXPECT_EQ(KelSocketConnect(&s, &invalid), KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED);
    EXPECT_EQ(KelSocketBind(&s, &invalid), KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED);
    // Accepting on a socket that does not listen fails with a closed handle.
    KelSocket accepted;
    KelSocketAddress peer;
    KelSocketStatus status = KEL_SOCKET_STATUS_OK;
    EXPECT_EQ(KelSocketConstructAccept(&accepted, &s, &peer, &status), nullptr);
    // -1 marks a socket without a descriptor, so accepted is not destructed here. The socket s
    // stayed open through all the failed calls and is.
    EXPECT_EQ(accepted.handle, -1);
    // The kernel answers EINVAL for a socket that does not listen, and that error has no status of
    // its own.
    EXPECT_EQ(status, KEL_SOCKET_STATUS_MISCELLANEOUS_ERROR);
    KelSocketDestruct(&s);
}

TEST_F(KelSocketTest, LocalPair) {
    KelSocket a, b;
    ASSERT_EQ(KelSocketConstructPair(&a, &b), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(a.family, kelSocketFamilyLocal);
    EXPECT_EQ(b.family, kelSocketFamilyLocal);
    EXPECT_TRUE(CloseOnExec(a.handle));
    EXPECT_TRUE(CloseOnExec(b.handle));
    KelSizeT n = 0;
    ASSERT_EQ(KelSocketSend(&a, "I", 1, 0, &n), KEL_SOCKET_STATUS_OK);
    char c = 0;
    ASSERT_EQ(KelSocketRecv(&b, &c, 1, 0, &n), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(c, 'I');
    // A local socket has no IP address to report.
    KelSocketAddress sa;
    EXPECT_EQ(KelSocketGetLocalAddr(&a, &sa), KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED);
    // Nor a precedence; the refused value is remembered all the same.
    EXPECT_EQ(KelSocketSetPrecedence(&a, 46), KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED);
    EXPECT_EQ(a.precedence, 46);
    // The refused call has already stored 46, so this one counts as a repeat and gives OK without
    // applying anything. OK from a repeated call therefore says nothing about whether the
    // precedence is in force.
    EXPECT_EQ(KelSocketSetPrecedence(&a, 46), KEL_SOCKET_STATUS_OK);
    KelSocketDestruct(&a);
    KelSocketDestruct(&b);
}

TEST_F(KelSocketTest, SendToAResetPeerReportsAStatusInsteadOfRaisingSigpipe) {
    KelSocket server, client, accepted;
    KelSocketAddress local = Loopback(kV4);
    ASSERT_NE(KelSocketConstructTcpServer(&server, &local, false), nullptr);
    KelSocketAddress bound;
    ASSERT_EQ(KelSocketGetLocalAddr(&server, &bound), KEL_SOCKET_STATUS_OK);
    ASSERT_NE(KelSocketConstructTcpClientAny(&client, kV4), nullptr);
    ASSERT_EQ(KelSocketConnect(&client, &bound), KEL_SOCKET_STATUS_OK);
    KelSocketAddress peer;
    ASSERT_NE(KelSocketConstructAccept(&accepted, &server, &peer, nullptr), nullptr);
    // Close with a reset.
    const struct linger abort = {1, 0};
    ASSERT_EQ(setsockopt(accepted.handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    KelSocketDestruct(&accepted);

    // SIGPIPE keeps its default action (ending the process) for this test.
    struct sigaction previous;
    struct sigaction deflt = {};
    deflt.sa_handler = SIG_DFL;
    // The process may have been started with SIGPIPE ignored, and then a raised signal would go
    // unnoticed. With the default action it would end the test run. The earlier action is put back
    // right after the sends.
    ASSERT_EQ(sigaction(SIGPIPE, &deflt, &previous), 0);
    KelSocketStatus status = KEL_SOCKET_STATUS_OK;
    char data[1024] = {};
    // Sends go on until one fails, as the first may be accepted before the client has noticed the
    // reset. The limit is 100 sends of 1,024 bytes.
    for (int i = 0; i < 100 && status == KEL_SOCKET_STATUS_OK; ++i) {
        KelSizeT n = 0;
        status = KelSocketSend(&client, data, sizeof data, 0, &n);
    }
    sigaction(SIGPIPE, &previous, nullptr);
    // Which of the two statuses comes back depends on how the kernel reports the lost connection;
    // what counts is that the send returned at all.
    EXPECT_TRUE(status == KEL_SOCKET_STATUS_CONNECTION_RESET || status == KEL_SOCKET_STATUS_MISCELLANEOUS_ERROR)
        << KelSocketStatusToStr(status);
    KelSocketDestruct(&client);
    KelSocketDestruct(&server);
}

// ---- options ----

TEST_F(KelSocketTest, PrecedenceIsTheCodePointShiftedIntoTheTrafficClass) {
    KelSocket v4;
    ASSERT_NE(KelSocketConstructUdpAny(&v4, kV4), nullptr);
    ASSERT_EQ(KelSocketSetPrecedence(&v4, 46), KEL_SOCKET_STATUS_OK);
    KelInt value = 0;
    ASSERT_EQ(KelSocketGetPrecedence(&v4, &value), KEL_SOCKET_STATUS_OK);
    // The code point fills the upper six bits of the traffic class byte: 46 << 2 = 184. The getter
    // returns the whole byte and not the 46 that was set.
    EXPECT_EQ(value, 184);
    // The same value again makes no system call: a change made behind the
    // socket's back stays.
    const int zero = 0;
    ASSERT_EQ(setsockopt(v4.handle, IPPROTO_IP, IP_TOS, &zero, sizeof zero), 0);
    ASSERT_EQ(KelSocketSetPrecedence(&v4, 46), KEL_SOCKET_STATUS_OK);
    ASSERT_EQ(KelSocketGetPrecedence(&v4, &value), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(value, 0);
    // Only six bits count.
    ASSERT_EQ(KelSocketSetPrecedence(&v4, 0x40 | 10), KEL_SOCKET_STATUS_OK);
    ASSERT_EQ(KelSocketGetPrecedence(&v4, &value), KEL_SOCKET_STATUS_OK);
    // 0x40 | 10 is 74. The lower six bits of it are 10, and 10 << 2 = 40.
    EXPECT_EQ(value, 40);
    KelSocketDestruct(&v4);

    KelSocket v6;
    ASSERT_NE(KelSocketConstructUdpAny(&v6, kV6), nullptr);
    ASSERT_EQ(KelSocketSetPrecedence(&v6, 46), KEL_SOCKET_STATUS_OK);
    int tclass = 0;
    socklen_t length = sizeof tclass;
    // Asks the kernel directly, since IPv6 keeps the value in an option of its own, IPV6_TCLASS,
    // and not in IP_TOS.
    ASSERT_EQ(getsockopt(v6.handle, IPPROTO_IPV6, IPV6_TCLASS, &tclass, &length), 0);
    EXPECT_EQ(tclass, 184);
    ASSERT_EQ(KelSocketGetPrecedence(&v6, &value), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(value, 184);
    KelSocketDestruct(&v6);
}

TEST_F(KelSocketTest, BufferSizesNoDelayTypeAndBackgroundable) {
    KelSocket s;
    ASSERT_NE(KelSocketConstructTcpClientAny(&s, kV4), nullptr);
    ASSERT_EQ(KelSocketSetSendBufferSize(&s, 65536), KEL_SOCKET_STATUS_OK);
    ASSERT_EQ(KelSocketSetReceiveBufferSize(&s, 32768), KEL_SOCKET_STATUS_OK);
    KelInt size = 0;
    ASSERT_EQ(KelSocketGetSendBufferSize(&s, &size), KEL_SOCKET_STATUS_OK);
    EXPECT_GE(size, 65536);  // the kernel keeps room for its bookkeeping too
    ASSERT_EQ(KelSocketGetReceiveBufferSize(&s, &size), KEL_SOCKET_STATUS_OK);
    EXPECT_GE(size, 32768);

    // Starts as the opposite of the expected answer, so the getter must have written the value.
    // The backgroundable flag below is set up the same way round.
    KelBool noDelay = true;
    ASSERT_EQ(KelSocketGetNoDelay(&s, &noDelay), KEL_SOCKET_STATUS_OK);
    EXPECT_FALSE(noDelay);
    ASSERT_EQ(KelSocketSetNoDelay(&s, true), KEL_SOCKET_STATUS_OK);
    ASSERT_EQ(KelSocketGetNoDelay(&s, &noDelay), KEL_SOCKET_STATUS_OK);
    EXPECT_TRUE(noDelay);

    KelInt type = 0;
    ASSERT_EQ(KelSocketGetSocketType(&s, &type), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(type, SOCK_STREAM);
    KelBool backgroundable = false;
    EXPECT_EQ(KelSocketSetBackgroundable(&s, false), KEL_SOCKET_STATUS_OK);
    ASSERT_EQ(KelSocketGetBackgroundable(&s, &backgroundable), KEL_SOCKET_STATUS_OK);
    // Setting false was accepted with OK, yet the getter still says true: the call changes nothing
    // here.
    EXPECT_TRUE(backgroundable);
    EXPECT_EQ(KelSocketGetLastError(&s), KEL_SOCKET_STATUS_OK);

    // Options of the wrong level on a UDP socket are reported, not hidden.
    KelSocket udp;
    ASSERT_NE(KelSocketConstructUdpAny(&udp, kV4), nullptr);
    // TCP_NODELAY belongs to TCP, so the kernel turns it down on a UDP socket. Only the failure is
    // checked, not which status it gives.
    EXPECT_NE(KelSocketSetNoDelay(&udp, true), KEL_SOCKET_STATUS_OK);
    KelSocketDestruct(&udp);
    KelSocketDestruct(&s);
}

// ---- interrupted connect ----

std::atomic<int> signalsDelivered{0};
// Runs as a signal handler, possibly in the middle of any other call. It may only do what is
// allowed there, such as changing a lock-free atomic; it must not allocate, lock or print.
void CountSignal(int) { signalsDelivered.fetch_add(1); }

// The system call a thread is blocked in, from /proc; -1 when unknown.
long BlockedSyscall(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    // The file starts with the number of the system call the thread is blocked in. For a running
    // thread it holds a word instead, so reading a number fails, as it does when the file cannot
    // be opened. Both cases give -1.
    if (!(file >> number)) {
        return -1;
    }
    return number;
}

// Looks again and again for up to 10 s and returns true at the first match. It can reliably see
// only a call in which the thread stays blocked; a short one can pass between two looks. False may
// also mean that /proc gives no answer.
bool WaitForSyscall(pid_t tid, std::initializer_list<long> numbers) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const long current = BlockedSyscall(tid);
        for (long n : numbers) {
            if (current == n) {
                return true;
            }
        }
        std::this_thread::yield();
    }
    return false;
}

// A blocking connect that a signal interrupts goes on waiting for the
// handshake and then reports how it really ended. The connecting descriptor
// is numbered above 1,023, where a fixed-size select() set would overflow.
class KelSocketInterruptedConnectTest : public KelTransportLogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KelSocketInterruptedConnectTest, WaitsAndReportsTheOutcome) {
    // True: the listener makes room and the connect succeeds. False: the listener goes away and
    // the connect is refused.
    const bool listenerStays = GetParam();
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The limit applies to the whole process, so the old value is kept and set again at the end.
    const struct rlimit saved = limit;
    // Raises only the soft limit, which needs no privilege as long as it stays within the hard
    // one.
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
        limit.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    if (limit.rlim_cur < 2048) {
        GTEST_SKIP() << "the descriptor limit cannot be raised above 1,024 here";
    }

    // A listener whose accept queue is full: one more SYN is dropped, so the
    // next connect blocks until the client resends it (about a second later).
    KelSocket listener;
    ASSERT_NE(KelSocketConstruct(&listener, kV4, SOCK_STREAM, IPPROTO_TCP), nullptr);
    KelSocketAddress local = Loopback(kV4);
    ASSERT_EQ(KelSocketBind(&listener, &local), KEL_SOCKET_STATUS_OK);
    // Linux accepts one connection more than the backlog into the queue. With a backlog of 0, the
    // filler's connection alone therefore fills it.
    ASSERT_EQ(KelSocketListen(&listener, 0), KEL_SOCKET_STATUS_OK);
    KelSocketAddress bound;
    ASSERT_EQ(KelSocketGetLocalAddr(&listener, &bound), KEL_SOCKET_STATUS_OK);
    KelSocket filler;
    ASSERT_NE(KelSocketConstructTcpClientAny(&filler, kV4), nullptr);
    ASSERT_EQ(KelSocketConnect(&filler, &bound), KEL_SOCKET_STATUS_OK);

    KelSocket client;
    ASSERT_NE(KelSocketConstructTcpClientAny(&client, kV4), nullptr);
    // Gives a second descriptor for the same socket, the lowest free one from 1,500 up. The old
    // one is closed and the handle replaced, so client still owns exactly one descriptor.
    const int high = fcntl(client.handle, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500);
    close(client.handle);
    client.handle = high;

    struct sigaction action = {};
    action.sa_handler = CountSignal;  // no SA_RESTART: the connect is interrupted
    sigemptyset(&action.sa_mask);
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    // Reset because the test runs twice, and the first run leaves its count behind.
    signalsDelivered = 0;

    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    // Needs no atomic: the connector writes it, and the test reads it only after join, which
    // orders the two.
    KelSocketStatus status = KEL_SOCKET_STATUS_NOT_INITIALIZED;
    std::thread connector([&] {
        // /proc lists threads by their kernel thread id, which is not the value that native_handle
        // returns.
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        status = KelSocketConnect(&client, &bound);
        done = true;
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    // The signal is sent only when the thread is seen inside connect; sent any earlier, it would
    // interrupt nothing. If the thread cannot be seen there, the test goes on without a signal, so
    // that the connector still ends and can be joined.
    const bool inConnect = WaitForSyscall(tid, {SYS_connect});
    if (inConnect) {
        pthread_kill(connector.native_handle(), SIGUSR1);
        // The wait after the interruption polls the descriptor.
        EXPECT_TRUE(WaitForSyscall(tid, {SYS_poll, SYS_ppoll}));
        EXPECT_GE(signalsDelivered.load(), 1);
    }
    if (listenerStays) {
        // This will be the filler's connection, the first in the queue, and not the client's.
        // Taking it out makes room for the SYN that the client sends again.
        KelSocket accepted;
        KelSocketAddress peer;
        ASSERT_NE(KelSocketConstructAccept(&accepted, &listener, &peer, nullptr), nullptr);  // room for one more
        // Joined only after the accept. In the other order the connect would go on waiting for a
        // full queue.
        connector.join();
        KelSocketDestruct(&accepted);
        EXPECT_EQ(status, KEL_SOCKET_STATUS_OK) << KelSocketStatusToStr(status);
    } else {
        KelSocketDestruct(&listener);  // the resent SYN meets a reset
        connector.join();
        EXPECT_EQ(status, KEL_SOCKET_STATUS_CONNECTION_REFUSED) << KelSocketStatusToStr(status);
    }
    sigaction(SIGUSR1, &previous, nullptr);
    KelSocketDestruct(&client);
    KelSocketDestruct(&filler);
    KelSocketDestruct(&listener);
    setrlimit(RLIMIT_NOFILE, &saved);
    // Comes last because GTEST_SKIP returns at once, and the thread, sockets, signal action and
    // limit must be restored first.
    if (!inConnect) {
        GTEST_SKIP() << "could not see the connecting thread blocked in connect";
    }
}

// Both outcomes are needed: with success alone, a connect that reported OK right after the
// interruption would pass as well.
INSTANTIATE_TEST_SUITE_P(Outcomes, KelSocketInterruptedConnectTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Connected" : "Refused");
                         });

}  // namespace
