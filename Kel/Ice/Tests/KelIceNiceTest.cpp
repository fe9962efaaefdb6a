// libnice (RFC 5245 mode) as the independent peer: checks complete in both
// roles over UDP and ICE-TCP, both sides select the same pair, and data
// flows both ways over it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Ice/Tests/KelIceTestSupport.h"

extern char **environ;

using namespace icetest;

namespace {

// The peer program, talking through a pipe each way; stopped by pid.
class NicePeer {
  public:
    bool Start(const std::vector<std::string> &args) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char *> argv;
        std::string program = KEL_ICE_NICE_PEER_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        bool ok = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toPeer_ = in[1];
        fromPeer_ = out[0];
        fcntl(fromPeer_, F_SETFL, O_NONBLOCK);
        return ok;
    }
    ~NicePeer() {
        Say("quit");
        if (toPeer_ >= 0) {
            close(toPeer_);
        }
        if (pid_ > 0) {
            for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) {
                usleep(10000);
                if (i == 199) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, nullptr, 0);
                }
            }
        }
        if (fromPeer_ >= 0) {
            close(fromPeer_);
        }
    }
    void Say(const std::string &line) {
        std::string l = line + "\n";
        if (toPeer_ >= 0 && write(toPeer_, l.data(), l.size()) < 0) {
            ADD_FAILURE() << "peer gone";
        }
    }
    // Lines that arrived within wait of real time.
    std::vector<std::string> Lines(int waitMs) {
        pollfd p{fromPeer_, POLLIN, 0};
        poll(&p, 1, waitMs);
        char buffer[4096];
        ssize_t n;
        while ((n = read(fromPeer_, buffer, sizeof buffer)) > 0) {
            pending_.append(buffer, static_cast<size_t>(n));
        }
        std::vector<std::string> lines;
        size_t at;
        while ((at = pending_.find('\n')) != std::string::npos) {
            lines.push_back(pending_.substr(0, at));
            pending_.erase(0, at + 1);
        }
        return lines;
    }

  private:
    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
    std::string pending_;
};

const char *ModeText(const KelTransportAddress *a) {
    const KelTransportAddressConnectionMode *m = KelTransportAddressGetConnectionMode(a);
    if (m == nullptr) {
        return "udp";
    }
    return *m == KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active    ? "tcp-act"
           : *m == KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive ? "tcp-pass"
                                                                 : "tcp-so";
}

struct NiceCase {
    const char *name;
    bool oursControlling;
    bool tcp;
};

class IceNiceTest : public ::testing::TestWithParam<NiceCase> {
  protected:
    IceLog log{"warning@KelIce"};
    Net net;
};

TEST_P(IceNiceTest, ChecksCompleteOnOnePairAndDataFlowsBothWays) {
    const NiceCase &nc = GetParam();
    ASSERT_TRUE(net.ok);
    if (access(KEL_ICE_NICE_PEER_PATH, X_OK) != 0) {
        GTEST_SKIP() << "the libnice peer was not built (install libnice-dev: scripts/setup)";
    }
    constexpr KelUint32 components = 2;
    KelTransport *t = nc.tcp ? net.Tcp() : net.Udp();
    NicePeer peer;
    ASSERT_TRUE(peer.Start({nc.oursControlling ? "0" : "1", nc.tcp ? "1" : "0", std::to_string(components), "127.0.0.1"}));
    Agent a(&net, {Address(t, "127.0.0.1:0")}, nc.oursControlling, components);
    ASSERT_TRUE(a.built);
    ASSERT_TRUE(a.Gather());
    net.Run(kMs);

    // The peer's credentials and candidates.
    std::string ufrag;
    std::string pwd;
    std::map<KelUint32, std::vector<KelTransportAddress>> theirs;
    bool end = false;
    for (int i = 0; i < 1000 && !end; ++i) {
        for (const std::string &line : peer.Lines(10)) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "cred") {
                in >> ufrag >> pwd;
            } else if (word == "cand") {
                KelUint32 comp;
                std::string foundation, type, transport, ip;
                KelUint32 priority;
                int port;
                in >> comp >> foundation >> priority >> type >> transport >> ip >> port;
                std::string text = (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" +
                                   std::to_string(port == 0 ? 9 : port);
                KelTransportAddress addr = Address(t, text.c_str());
                KelString f;
                KelStringConstructCStr(&f, foundation.c_str(), net.allocator);
                KelTransportAddressSetFoundation(&addr, &f, net.allocator);
                KelStringDestruct(&f);
                KelTransportAddressSetPriority(&addr, priority);
                KelTransportAddressType at;
                KelTransportAddressTypeParseString(type.c_str(), &at);
                KelTransportAddressSetType(&addr, at);
                if (transport != "udp") {
                    KelTransportAddressSetConnectionMode(&addr, transport == "tcp-act" ? KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active
                                                                : transport == "tcp-pass"
                                                                    ? KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive
                                                                    : KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen);
                }
                theirs[comp].push_back(addr);
            } else if (word == "end") {
                end = true;
            }
        }
    }
    ASSERT_TRUE(end) << "the peer did not finish gathering";

    // Ours to the peer.
    const char *u;
    const char *p;
    KelBool lite;
    KelIceMediaStreamGetLocalIceState(&a.stream, &u, &p, &lite);
    peer.Say(std::string("cred ") + u + " " + p);
    for (KelUint32 c = 1; c <= components; ++c) {
        KelVector_KelTransportAddress v;
        KelVectorConstructDefault(&v, net.allocator);
        KelIceMediaStreamGetLocalAddresses(&a.stream, c, &v, true);
        for (KelSizeT i = 0; i < KelVectorSize(&v); ++i) {
            const KelTransportAddress *x = KelVectorAt(&v, i);
            const KelSocketAddress *sa = KelTransportAddressGetAddress(x);
            char ip[64];
            inet_ntop(AF_INET, sa->ip.address, ip, sizeof ip);
            std::ostringstream line;
            line << "cand " << c << " " << KelStringGetCStr(KelTransportAddressGetFoundation(x)) << " "
                 << *KelTransportAddressGetPriority(x) << " host " << ModeText(x) << " " << ip << " " << sa->port;
            peer.Say(line.str());
        }
        KelVectorDestruct(&v);
    }
    peer.Say("end");
    ASSERT_TRUE(KelIceMediaStreamSetRemoteIceState(&a.stream, ufrag.c_str(), pwd.c_str(), false));
    for (KelUint32 c = 1; c <= components; ++c) {
        KelVector_KelTransportAddress v;
        KelVectorConstructDefault(&v, net.allocator);
        for (KelTransportAddress &x : theirs[c]) {
            KelVectorPushBack(&v, &x);
            KelTransportAddressDestruct(&x);
        }
        ASSERT_TRUE(KelIceMediaStreamSetRemoteAddresses(&a.stream, c, &v));
        KelVectorDestruct(&v);
    }
    ASSERT_TRUE(a.Check());

    // Both sides settle; the test clock follows real time roughly, as libnice's does.
    std::map<KelUint32, std::pair<std::string, std::string>> niceSelected;
    std::vector<std::string> received;
    auto pump = [&] {
        net.Run(kMs);
        for (const std::string &line : peer.Lines(1)) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "selected") {
                KelUint32 comp;
                std::string l, r;
                in >> comp >> l >> r;
                niceSelected[comp] = {l, r};
            } else if (word == "recv") {
                received.push_back(line);
            }
        }
    };
    for (int i = 0; i < 20000 && !(a.Done() && niceSelected.size() == components); ++i) {
        pump();
    }
    ASSERT_TRUE(a.Done());
    EXPECT_TRUE(a.checkSuccess);
    ASSERT_EQ(niceSelected.size(), components);
    for (KelUint32 c = 1; c <= components; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(niceSelected[c].second, a.SelectedLocal(c));
        if (!nc.tcp) {
            EXPECT_EQ(niceSelected[c].first, a.SelectedRemote(c));
        }
        EXPECT_TRUE(a.Send(c, "ping" + std::to_string(c)));
    }
    for (int i = 0; i < 3000 && (received.size() < components || a.received.size() < components); ++i) {
        pump();
    }
    ASSERT_EQ(a.received.size(), components);
    for (KelUint32 c = 1; c <= components; ++c) {
        EXPECT_EQ(std::count(received.begin(), received.end(), "recv " + std::to_string(c) + " ping" + std::to_string(c)), 1);
        EXPECT_EQ(a.received[c - 1].bytes, "echo:ping" + std::to_string(a.received[c - 1].component));
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, IceNiceTest,
                         ::testing::Values(NiceCase{"UdpOursControlling", true, false},
                                           NiceCase{"UdpOursControlled", false, false},
                                           NiceCase{"TcpOursControlling", true, true},
                                           NiceCase{"TcpOursControlled", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
