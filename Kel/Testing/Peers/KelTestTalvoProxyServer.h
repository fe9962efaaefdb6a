// A fake proxy server for the proxy-server transports' tests, in process, on
// loopback: the server's side of the tunnelling protocol built with the same
// message library and packet-stream framer as the client. One thread polls
// every socket. It relays OpenTcp to loopback destinations (and hosts a TCP
// echo of its own to relay to), and follows a script for the misbehaviours
// the client must survive. It records the type of every message a client
// sent, in order.
#ifndef KEL_TESTING_PEERS_KELTESTTALVOPROXYSERVER_H
#define KEL_TESTING_PEERS_KELTESTTALVOPROXYSERVER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxy.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyMessages.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Transport/KelPacketStreamFramer.h"

namespace keltest {

// What the server does instead of behaving.
struct TalvoProxyScript {
    bool refuseOpenTcp = false;        // answer 20011
    bool holdOpenResult = false;       // answer OpenTcp only after Release()
    KelUint32 answerInsteadOfResult = 0;  // send this type (no body) in place of the result
    bool closeInsteadOfResult = false; // drop the connection in place of the result
    bool splitPackets = false;         // every message in two framer pieces, written a byte at a time
    std::vector<KelUint32> afterOpen;  // messages (type, no body) sent right after the success
    bool ignoreCreateUdp = false;      // never answer CreateUdp
    bool refuseNamedUdp = false;       // refuse CreateUdp for a named port (a pair's second socket)
    bool holdPings = false;            // keep ping requests unanswered until ReleasePings()
    bool refuseReplaceUdp = false;     // answer ReplaceUdp with 20044
    bool failUdpData = false;          // answer every UdpData with UdpDataFailed
    bool stopAccepting = false;        // leave new connections in the listen queue (see FillListenQueue)
};

class TestTalvoProxyServer {
  public:
    // The module (and the allocator the framers use) stays started while the
    // server lives.
    TestTalvoProxyServer() : started_(KelCsTalvoProxyInitialize()) {
        listen_ = Listen(&port_);
        echo_ = Listen(&echoPort_);
        if (pipe(wake_) != 0) {
            wake_[0] = wake_[1] = -1;
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~TestTalvoProxyServer() {
        stop_ = true;
        char c = 0;
        (void)!write(wake_[1], &c, 1);
        thread_.join();
        for (auto &[fd, client] : clients_) {
            close(fd);
            if (client->target >= 0) {
                close(client->target);
            }
            KelPacketStreamFramerDestruct(&client->framer);
        }
        for (int fd : echoes_) {
            close(fd);
        }
        for (int fd : fillers_) {
            close(fd);
        }
        for (auto &[port, fd] : udp_) {
            close(fd);
        }
        for (auto &[port, fd] : reserved_) {
            close(fd);
        }
        for (int fd : {listen_, echo_, wake_[0], wake_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (started_) {
            KelCsTalvoProxyUninitialize();
        }
    }
    TestTalvoProxyServer(const TestTalvoProxyServer &) = delete;
    TestTalvoProxyServer &operator=(const TestTalvoProxyServer &) = delete;

    int Port() const { return port_; }
    int EchoPort() const { return echoPort_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string EchoAddress() const { return "127.0.0.1:" + std::to_string(echoPort_); }

    void SetScript(const TalvoProxyScript &script) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = script;
    }
    // Sends the held OpenTcp results.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            script_.holdOpenResult = false;
        }
        char c = 1;
        (void)!write(wake_[1], &c, 1);
    }
    // Answers the held pings.
    void ReleasePings() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            script_.holdPings = false;
        }
        char c = 2;
        (void)!write(wake_[1], &c, 1);
    }
    // With stopAccepting set (and the server woken), connects to the server
    // until the kernel's listen queue is full, so that a further connect
    // never completes (its handshake is dropped). True when it got there.
    bool FillListenQueue() {
        char c = 4;
        (void)!write(wake_[1], &c, 1);
        for (int i = 0; i < 1000; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            (void)!connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
            pollfd p{fd, POLLOUT, 0};
            const bool done = poll(&p, 1, 200) == 1;
            fillers_.push_back(fd);
            if (!done) {
                return true;
            }
        }
        return false;
    }
    // Closes every client connection (tunnelled UDP sockets stay for ReplaceUdp).
    void DropClients() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dropAll_ = true;
        }
        char c = 3;
        (void)!write(wake_[1], &c, 1);
    }
    // The UDP socket made for the client's CreateUdp, by its port.
    std::vector<int> UdpPorts() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> ports;
        for (auto &[port, fd] : udp_) {
            ports.push_back(port);
        }
        return ports;
    }
    std::vector<KelUint32> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::vector<std::string> Destinations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return destinations_;
    }
    size_t Replaced() {
        std::lock_guard<std::mutex> lock(mutex_);
        return replaced_;
    }
    size_t Accepted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return accepted_;
    }

  private:
    struct Client {
        int fd = -1;
        int target = -1;
        bool opened = false;
        bool pendingOpen = false;  // held OpenTcp
        std::string destination;
        KelPacketStreamFramer framer;
        TestTalvoProxyServer *server = nullptr;
        bool drop = false;
        int udp = -1;  // the tunnelled UDP socket this connection carries
        std::vector<KelUint32> heldPings;
    };

    static int Listen(int *port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 64) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
            return -1;
        }
        *port = ntohs(a.sin_port);
        return fd;
    }

    static void WriteAll(int fd, const void *bytes, size_t n) {
        const char *p = static_cast<const char *>(bytes);
        while (n > 0) {
            ssize_t w = write(fd, p, n);
            if (w <= 0) {
                return;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
    }

    static std::string Piece(KelUint8 more, const KelUint8 *bytes, size_t n) {
        std::string out = {'K', 'E', 0, static_cast<char>(more), static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
        out.append(reinterpret_cast<const char *>(bytes), n);
        return out;
    }

    // Sends one built message as the script says, then releases it.
    void Send(Client *c, KelDataBuffer *message) {
        const KelUint8 *p = KelDataBufferGetData(message);
        size_t n = KelDataBufferGetLength(message);
        if (script_.splitPackets && n >= 2) {
            std::string wire = Piece(1, p, n / 2) + Piece(0, p + n / 2, n - n / 2);
            for (char byte : wire) {
                WriteAll(c->fd, &byte, 1);
            }
        } else {
            std::string wire = Piece(0, p, n);
            WriteAll(c->fd, wire.data(), wire.size());
        }
        KelDataBufferDestruct(message);
    }

    void SendBare(Client *c, KelUint32 type) {
        KelUint8 header[16] = {static_cast<KelUint8>(type >> 24), static_cast<KelUint8>(type >> 16),
                               static_cast<KelUint8>(type >> 8), static_cast<KelUint8>(type)};
        KelDataBuffer b;
        KelDataBufferConstruct(&b, sizeof(header), KelMallocAllocatorGet());
        std::memcpy(KelDataBufferGetData(&b), header, sizeof(header));
        KelDataBufferSetLength(&b, sizeof(header));
        Send(c, &b);
    }

    static bool Parse(const std::string &text, sockaddr_in *a) {
        size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            return false;
        }
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1)));
        return inet_pton(AF_INET, text.substr(0, colon).c_str(), &a->sin_addr) == 1;
    }

    // A UDP socket on 127.0.0.1:port, or -1.
    static int BindUdp(KelUint16 port) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    }
    static int PortOf(int fd) {
        sockaddr_in a{};
        socklen_t n = sizeof(a);
        return getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0 ? ntohs(a.sin_port) : 0;
    }

    // The client's socket pair asks for any port, then for the port after
    // it: a socket on any port is given only where the next port is free
    // too, and that next port is held for the pair's second request. (A
    // plain kernel choice left the next port to chance, and on a machine
    // running many tests another socket sometimes had it, failing the pair.)
    int BindUdpForPair() {
        for (int attempt = 0; attempt < 64; ++attempt) {
            int fd = BindUdp(0);
            int port = fd >= 0 ? PortOf(fd) : 0;
            if (port == 0) {
                if (fd >= 0) {
                    close(fd);
                }
                return -1;
            }
            if (port < 65535 && reserved_.count(port) == 0) {
                int next = BindUdp(static_cast<KelUint16>(port + 1));
                if (next >= 0) {
                    reserved_[port + 1] = next;
                    return fd;
                }
            }
            close(fd);
        }
        return -1;
    }

    void CreateUdp(Client *c, KelUint16 port) {
        int fd = -1;
        if (port == 0) {
            fd = BindUdpForPair();
        } else if (script_.refuseNamedUdp) {
            fd = -1;
        } else if (auto held = reserved_.find(port); held != reserved_.end()) {
            fd = held->second;
            reserved_.erase(held);
        } else {
            fd = BindUdp(port);
        }
        const int bound = fd >= 0 ? PortOf(fd) : 0;
        KelDataBuffer b;
        if (bound == 0) {
            if (fd >= 0) {
                close(fd);
            }
            KelCsTalvoProxyUdpCreateResultConstruct(&b, nullptr, port);
        } else {
            c->udp = fd;
            udp_[bound] = fd;  // under mutex_: messages are handled with it held
            KelString address;
            KelStringConstructCStr(&address, "127.0.0.1", KelMallocAllocatorGet());
            KelCsTalvoProxyUdpCreateResultConstruct(&b, &address, static_cast<KelUint16>(bound));
            KelStringDestruct(&address);
        }
        Send(c, &b);
    }

    void Pong(Client *c, KelUint sequence) {
        KelDataBuffer b;
        KelCsTalvoProxyPingResponseConstruct(&b, sequence);
        Send(c, &b);
    }

    static int Connect(const std::string &destination) {
        size_t colon = destination.rfind(':');
        if (colon == std::string::npos) {
            return -1;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(destination.substr(colon + 1))));
        if (inet_pton(AF_INET, destination.substr(0, colon).c_str(), &a.sin_addr) != 1) {
            return -1;
        }
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void AnswerOpen(Client *c) {
        KelDataBuffer b;
        if (script_.closeInsteadOfResult) {
            c->drop = true;
            return;
        }
        if (script_.answerInsteadOfResult != 0) {
            SendBare(c, script_.answerInsteadOfResult);
            return;
        }
        c->target = script_.refuseOpenTcp ? -1 : Connect(c->destination);
        KelCsTalvoProxyTcpOpenResultConstruct(&b, c->target >= 0);
        Send(c, &b);
        c->opened = c->target >= 0;
        if (c->opened) {
            for (KelUint32 type : script_.afterOpen) {
                SendBare(c, type);
            }
        }
    }

    static void Deliver(KelStreamFramer *, const KelUint8 *m, KelSizeT n, KelBool, const KelTransportPacketInfo *,
                        void *user) {
        auto *c = static_cast<Client *>(user);
        TestTalvoProxyServer *self = c->server;
        KelUint32 type = KelCsTalvoProxyGetMessageType(m, n);
        self->received_.push_back(type);
        if (type == KEL_CS_TALVOPROXY_OPEN_TCP) {
            KelString text;
            if (KelCsTalvoProxyGetOpenTcp(m, n, &text)) {
                c->destination.assign(KelStringGetCStr(&text), text.length);
                self->destinations_.push_back(c->destination);
                KelStringDestruct(&text);
            }
            if (self->script_.holdOpenResult) {
                c->pendingOpen = true;
            } else {
                self->AnswerOpen(c);
            }
        } else if (type == KEL_CS_TALVOPROXY_CREATE_UDP) {
            KelUint16 port = 0;
            KelCsTalvoProxyGetCreateUdp(m, n, &port);
            if (!self->script_.ignoreCreateUdp) {
                self->CreateUdp(c, port);
            }
        } else if (type == KEL_CS_TALVOPROXY_START_UDP) {
            KelDataBuffer b;
            KelCsTalvoProxyUdpStartResultConstruct(&b, c->udp >= 0);
            self->Send(c, &b);
        } else if (type == KEL_CS_TALVOPROXY_PING_REQUEST) {
            KelUint sequence = 0;
            KelCsTalvoProxyGetPing(m, n, &sequence);
            if (self->script_.holdPings) {
                c->heldPings.push_back(sequence);
            } else {
                self->Pong(c, sequence);
            }
        } else if (type == KEL_CS_TALVOPROXY_REPLACE_UDP) {
            KelUint16 port = 0;
            KelCsTalvoProxyGetReplaceUdp(m, n, &port);
            bool ok = !self->script_.refuseReplaceUdp && self->udp_.count(port) != 0;
            if (ok) {
                for (auto &[fd, other] : self->clients_) {
                    if (other->udp == self->udp_[port]) {
                        other->udp = -1;
                    }
                }
                c->udp = self->udp_[port];
                ++self->replaced_;
            }
            KelDataBuffer b;
            KelCsTalvoProxyUdpReplaceUdpResultConstruct(&b, port, ok);
            self->Send(c, &b);
        } else if (type == KEL_CS_TALVOPROXY_UDP_DATA && c->udp >= 0) {
            KelSizeT length = 0;
            KelString address;
            const KelUint8 *datagram = KelCsTalvoProxyGetUdpData(m, n, &length, &address);
            if (datagram != nullptr) {
                std::string text(KelStringGetCStr(&address), address.length);
                KelStringDestruct(&address);
                sockaddr_in to{};
                if (self->script_.failUdpData || !Parse(text, &to) ||
                    sendto(c->udp, datagram, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) < 0) {
                    self->SendBare(c, KEL_CS_TALVOPROXY_UDP_DATA_FAILED);
                }
            }
        } else if (type == KEL_CS_TALVOPROXY_TCP_DATA_FROM_CLIENT && c->target >= 0) {
            KelSizeT length = 0;
            const KelUint8 *body = KelCsTalvoProxyGetTcpData(m, n, &length);
            if (body != nullptr) {
                WriteAll(c->target, body, length);
            }
        }
    }

    void CloseClient(int fd) {
        auto it = clients_.find(fd);
        close(fd);
        if (it->second->target >= 0) {
            close(it->second->target);
        }
        KelPacketStreamFramerDestruct(&it->second->framer);
        clients_.erase(it);
    }

    void Run() {
        char buffer[65536];
        while (!stop_) {
            std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {echo_, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!script_.stopAccepting) {
                    fds.push_back({listen_, POLLIN, 0});
                }
                for (auto &[fd, c] : clients_) {
                    fds.push_back({fd, POLLIN, 0});
                    if (c->target >= 0) {
                        fds.push_back({c->target, POLLIN, 0});
                    }
                }
            }
            for (int fd : echoes_) {
                fds.push_back({fd, POLLIN, 0});
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto &[port, fd] : udp_) {
                    fds.push_back({fd, POLLIN, 0});
                }
            }
            if (poll(fds.data(), fds.size(), -1) <= 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            for (const pollfd &p : fds) {
                if (p.revents == 0) {
                    continue;
                }
                if (p.fd == wake_[0]) {
                    (void)!read(wake_[0], buffer, sizeof(buffer));
                    for (auto &[fd, c] : clients_) {
                        if (c->pendingOpen && !script_.holdOpenResult) {
                            c->pendingOpen = false;
                            AnswerOpen(c.get());
                        }
                        if (!script_.holdPings) {
                            for (KelUint sequence : c->heldPings) {
                                Pong(c.get(), sequence);
                            }
                            c->heldPings.clear();
                        }
                    }
                    if (dropAll_) {
                        dropAll_ = false;
                        std::vector<int> all;
                        for (auto &[fd, c] : clients_) {
                            all.push_back(fd);
                        }
                        for (int fd : all) {
                            CloseClient(fd);
                        }
                    }
                } else if (p.fd == listen_) {
                    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0) {
                        auto c = std::make_unique<Client>();
                        c->fd = fd;
                        c->server = this;
                        KelPacketStreamFramerConstruct(&c->framer, true, KelMallocAllocatorGet());
                        clients_[fd] = std::move(c);
                        ++accepted_;
                    }
                } else if (p.fd == echo_) {
                    int fd = accept4(echo_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0) {
                        echoes_.push_back(fd);
                    }
                } else if (UdpOwner(p.fd) != nullptr || IsUdp(p.fd)) {
                    sockaddr_in from{};
                    socklen_t n = sizeof(from);
                    ssize_t got = recvfrom(p.fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &n);
                    Client *owner = UdpOwner(p.fd);
                    if (got > 0 && owner != nullptr) {
                        char ip[INET_ADDRSTRLEN];
                        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
                        std::string text = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));
                        KelString address;
                        KelStringConstructCStrLen(&address, text.data(), text.size(), KelMallocAllocatorGet());
                        KelDataBuffer b;
                        KelCsTalvoProxyUdpDataConstruct(&b, buffer, static_cast<size_t>(got), &address);
                        KelStringDestruct(&address);
                        Send(owner, &b);
                    }
                } else if (clients_.count(p.fd) != 0) {
                    Client *c = clients_[p.fd].get();
                    ssize_t n = read(p.fd, buffer, sizeof(buffer));
                    if (n <= 0 ||
                        !KelStreamFramerDataReceived(KelPacketStreamFramerGetStreamFramer(&c->framer),
                                                     reinterpret_cast<KelUint8 *>(buffer), static_cast<size_t>(n),
                                                     nullptr, Deliver, c) ||
                        c->drop) {
                        CloseClient(p.fd);
                    }
                } else {
                    // A target's bytes or close, or an echo connection.
                    Client *owner = nullptr;
                    for (auto &[fd, c] : clients_) {
                        if (c->target == p.fd) {
                            owner = c.get();
                        }
                    }
                    bool echo = std::find(echoes_.begin(), echoes_.end(), p.fd) != echoes_.end();
                    if (owner == nullptr && !echo) {
                        continue;  // closed earlier in this round
                    }
                    ssize_t n = read(p.fd, buffer, sizeof(buffer));
                    if (owner != nullptr) {
                        KelDataBuffer b;
                        if (n > 0) {
                            KelCsTalvoProxyTcpDataConstruct(&b, buffer, static_cast<size_t>(n), false);
                        } else {
                            KelCsTalvoProxyTcpClosedConstruct(&b);
                            close(owner->target);
                            owner->target = -1;
                        }
                        Send(owner, &b);
                    } else if (n > 0) {
                        WriteAll(p.fd, buffer, static_cast<size_t>(n));
                    } else {
                        close(p.fd);
                        std::erase(echoes_, p.fd);
                    }
                }
            }
        }
    }

    bool started_;
    Client *UdpOwner(int fd) {
        for (auto &[cfd, c] : clients_) {
            if (c->udp == fd) {
                return c.get();
            }
        }
        return nullptr;
    }
    bool IsUdp(int fd) {
        for (auto &[port, u] : udp_) {
            if (u == fd) {
                return true;
            }
        }
        return false;
    }

    int listen_ = -1, echo_ = -1, port_ = 0, echoPort_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    TalvoProxyScript script_;
    std::map<int, std::unique_ptr<Client>> clients_;
    std::vector<int> echoes_;
    std::vector<KelUint32> received_;
    std::vector<std::string> destinations_;
    std::vector<int> fillers_;  // FillListenQueue's connections
    size_t accepted_ = 0;
    size_t replaced_ = 0;
    bool dropAll_ = false;
    std::map<int, int> udp_;  // port -> socket
    std::map<int, int> reserved_;  // port -> socket held for a pair's second request (server thread)
    std::thread thread_;
};

}  // namespace keltest

#endif
