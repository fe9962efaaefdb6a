// Test peers for the transport tests: a recording receiver, plain blocking
// sockets, and socat started as a child process and stopped by its pid.
#ifndef KEL_TRANSPORT_TESTS_KELTRANSPORTTESTPEERS_H
#define KEL_TRANSPORT_TESTS_KELTRANSPORTTESTPEERS_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"

// Records every callback; hooks let a test act inside them.
struct KelTestReceiver {
    KelTransportReceiver base;  // first: the receiver pointer is the record
    // Guards the five records and lastNew. The three hooks are read without it, so a test sets
    // them before callbacks can arrive.
    std::mutex mutex;
    // ProcessData also adds one "data" per call, and a failed connect adds "complete 0".
    std::vector<std::string> events;  // "new", "complete 1", "closed", "packet"
    // Bytes are joined per connection in arrival order, so the borders between calls are lost
    // here.
    std::map<KelTransportConnection *, std::string> data;
    std::vector<std::string> packets;
    // Entry i is the sender of packets[i]; both grow under one lock.
    std::vector<std::string> sources;
    // Its result is what NewConnection hands back to the transport. Without a hook that is the
    // record itself.
    std::function<void *(KelTransportConnection *)> onNew;
    std::function<void(KelTransportConnection *, const std::string &)> onData;
    std::function<void(KelTransportConnection *)> onClosed;
    KelTransportConnection *lastNew = nullptr;

    KelTestReceiver();

    size_t Count(const std::string &event) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto &e : events) {
            n += e == event;
        }
        return n;
    }
    // Returns a copy, so the caller may use it after the lock is gone. A connection that has had
    // no data gets an empty entry and yields "".
    std::string Data(KelTransportConnection *c) {
        std::lock_guard<std::mutex> lock(mutex);
        return data[c];
    }
    KelTransportConnection *LastNew() {
        std::lock_guard<std::mutex> lock(mutex);
        return lastNew;
    }
    size_t PacketCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }

    // Holds only for a receiver that is the base of a KelTestReceiver, as the cast leaves the
    // address unchanged.
    static KelTestReceiver *Of(KelTransportReceiver *r) { return reinterpret_cast<KelTestReceiver *>(r); }
    static void *NewConnection(KelTransportReceiver *r, KelTransportSocket *, KelTransportConnection *c,
                               KelTransport *) {
        KelTestReceiver *self = Of(r);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->events.push_back("new");
            self->lastNew = c;
        }
        // The lock is released before the hook runs, so a hook may call Count, Data or LastNew,
        // which take the same non-recursive mutex.
        return self->onNew ? self->onNew(c) : self;
    }
    static void ConnectComplete(KelTransportReceiver *r, KelTransportConnection *, void *, KelBool ok) {
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        Of(r)->events.push_back(ok ? "complete 1" : "complete 0");
    }
    static void ConnectionClosed(KelTransportReceiver *r, KelTransportConnection *c, void *) {
        KelTestReceiver *self = Of(r);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->events.push_back("closed");
        }
        // Called after "closed" is recorded and the mutex released, so the hook already finds the
        // event in Count.
        if (self->onClosed) {
            self->onClosed(c);
        }
    }
    static void ProcessData(KelTransportReceiver *r, KelTransportConnection *c, void *, const KelUint8 *bytes,
                            KelSizeT length, KelBool complete, const KelTransportPacketInfo *) {
        KelTestReceiver *self = Of(r);
        // Copied once up front; the record and the hook then both use the copy.
        std::string s(reinterpret_cast<const char *>(bytes), length);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            EXPECT_FALSE(complete);
            self->data[c] += s;
            self->events.push_back("data");
        }
        if (self->onData) {
            self->onData(c, s);
        }
    }
    static void ProcessPacket(KelTransportReceiver *r, KelTransportSocket *, const KelUint8 *bytes, KelSizeT length,
                              KelTransport *, const KelTransportAddress *source, const KelTransportPacketInfo *info) {
        KelTestReceiver *self = Of(r);
        char text[128];
        KelTransportAddressGetAddressAsStr(source, text, sizeof text);
        // No hook follows, so the lock is held to the end. A test that sees PacketCount rise
        // therefore also finds the matching source and event.
        std::lock_guard<std::mutex> lock(self->mutex);
        EXPECT_NE(info, nullptr);
        EXPECT_EQ(bytes[length], 0);  // the zero stored after the datagram
        // Built from pointer and length, so zero bytes inside a datagram are kept.
        self->packets.emplace_back(reinterpret_cast<const char *>(bytes), length);
        self->sources.push_back(text);
        self->events.push_back("packet");
    }
};

// The order must match the fields of the plug-in table: new, complete, closed, data, packet. Being
// inline, the table may be included in several test sources.
inline const KelTransportReceiverPlugIn kelTestReceiverPlugIn = {
    KelTestReceiver::NewConnection, KelTestReceiver::ConnectComplete, KelTestReceiver::ConnectionClosed,
    KelTestReceiver::ProcessData, KelTestReceiver::ProcessPacket};

// Defined down here because the constructor needs the table, and the table needs the class's
// static functions.
inline KelTestReceiver::KelTestReceiver() { KelTransportReceiverConstructBase(&base, &kelTestReceiverPlugIn); }

// A transport address of the transport from "a.b.c.d:port" / "[v6]:port".
inline void KelTestMakeAddress(KelTransportAddress *a, KelTransport *t, const char *text) {
    KelSocketAddress sa;
    // A failed ASSERT returns from the function it stands in, so this helper has to return void
    // and hands the address back through a pointer.
    ASSERT_NE(KelSocketAddressConstructCStr(&sa, text), nullptr) << text;
    ASSERT_NE(KelTransportAddressConstructFromSocketAddress(a, t, &sa), nullptr);
}

inline int KelTestFamilyOf(const std::string &host) { return host.find(':') != std::string::npos ? AF_INET6 : AF_INET; }

// Returns the length of the address family actually filled in, which bind and connect are then
// given. The host must be numeric, since inet_pton looks up no names.
inline socklen_t KelTestSockaddr(const std::string &host, int port, sockaddr_storage *ss) {
    memset(ss, 0, sizeof *ss);
    if (KelTestFamilyOf(host) == AF_INET6) {
        auto *s6 = reinterpret_cast<sockaddr_in6 *>(ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host.c_str(), &s6->sin6_addr);
        return sizeof *s6;
    }
    auto *s4 = reinterpret_cast<sockaddr_in *>(ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &s4->sin_addr);
    return sizeof *s4;
}

// A blocking plain socket of the type bound to host:port (0: any port); -1 on failure.
inline int KelTestBoundSocket(const std::string &host, int type, int port = 0) {
    int fd = socket(KelTestFamilyOf(host), type | SOCK_CLOEXEC, 0);
    sockaddr_storage ss;
    socklen_t len = KelTestSockaddr(host, port, &ss);
    // When socket() itself failed, bind is skipped and fd is already the -1 to return.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Tells which port the kernel picked after a bind to port 0, in host byte order.
inline int KelTestLocalPort(int fd) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
    return ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

// A port on host that nothing listens on at the moment.
inline int KelTestFreePort(const std::string &host, int type = SOCK_STREAM) {
    // Port 0 lets the kernel choose. Closing the socket gives the port up again, so another
    // process may take it before the caller does.
    int fd = KelTestBoundSocket(host, type);
    int port = KelTestLocalPort(fd);
    close(fd);
    return port;
}

inline int KelTestConnect(const std::string &host, int port) {
    int fd = socket(KelTestFamilyOf(host), SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss;
    socklen_t len = KelTestSockaddr(host, port, &ss);
    // A failed socket() ends here too, as connect on -1 fails.
    if (connect(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline std::string KelTestReadAll(int fd, size_t n) {
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
        // Never asks for more than is still missing, so later bytes stay in the socket. For n =
        // 70000, a first read that fills the buffer with 65536 leaves 4464 to ask for.
        ssize_t r = read(fd, buffer, std::min(sizeof buffer, n - out.size()));
        // End of stream or an error ends the loop, so a result shorter than n means the peer
        // stopped early.
        if (r <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(r));
    }
    return out;
}

// A child process with its standard input and output on pipes; stopped
// by its pid.
struct KelTestProcess {
    pid_t pid = -1;
    int in = -1;   // we write its stdin
    int out = -1;  // we read its stdout and stderr

    bool Start(const std::vector<std::string> &args) {
        int toChild[2], fromChild[2];
        // Close-on-exec matters for the write end of the child's own input: if the child kept it,
        // closing ours would never give it an end of file.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            return false;
        }
        pid = fork();
        if (pid == 0) {
            // Copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive
            // execvp while the original pipe ends close.
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            dup2(fromChild[1], 2);
            std::vector<char *> argv;
            for (const auto &a : args) {
                // The pointers refer to the strings in args, which stay alive in the child until
                // execvp replaces it.
                argv.push_back(const_cast<char *>(a.c_str()));
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // Reached only if execvp failed. _exit skips the exit handlers and buffered output
            // copied from the parent. Start has still returned true, and the parent notices
            // through the end of output.
            _exit(127);
        }
        close(toChild[0]);
        // While the parent held this write end, reads from out would never report the end, even
        // after the child is gone.
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        return pid > 0;
    }
    // Reads output until it contains text (or the process's output ends).
    std::string ReadUntil(const std::string &text) {
        std::string got;
        char c;
        // Reads one byte at a time so nothing after text is swallowed; the next call goes on right
        // behind it. Blocks while the child is silent.
        while (got.find(text) == std::string::npos && read(out, &c, 1) == 1) {
            got += c;
        }
        return got;
    }
    // Gives the child an end of file on its input. Setting in to -1 lets Stop call this again
    // without effect.
    void CloseInput() {
        if (in >= 0) {
            close(in);
            in = -1;
        }
    }
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Waits for the child to end and reaps it. Clearing pid then keeps a second Stop, such
            // as the one in the destructor, from signalling a number the system may have reused.
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        CloseInput();
        if (out >= 0) {
            close(out);
            out = -1;
        }
    }
    ~KelTestProcess() { Stop(); }
};

#endif
