// A peer program a test runs beside the code under test: started with
// posix_spawn, optionally with its standard input and output on pipes and
// with variables of its environment replaced, and stopped by its pid on every
// path (the destructor kills and reaps what is still running), so a stuck
// peer can neither hang the suite nor outlive it. Also RunToEnd for one-shot
// oracles (output captured, killed after a limit), FreeLoopbackPort for peers
// that take a port number, and FindPython3With.
#ifndef KEL_TESTING_KELTESTPEER_H
#define KEL_TESTING_KELTESTPEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace keltest {

struct PeerOptions {
    bool pipeStdin = false;    // the test writes the peer's input on Peer::stdinFd
    bool pipeStdout = false;   // the test reads the peer's output on Peer::stdoutFd
    bool stderrToStdout = false;
    bool quietStderr = false;  // the peer's errors go to /dev/null (probes whose failure is an answer)
    std::vector<std::string> environment;  // NAME=VALUE entries replacing the test's own

    // Both pipes (a peer the test talks with, line by line); quiet: its errors
    // go to /dev/null.
    static PeerOptions Piped(bool quiet = false) {
        PeerOptions o;
        o.pipeStdin = o.pipeStdout = true;
        o.quietStderr = quiet;
        return o;
    }
    static PeerOptions Quiet() {
        PeerOptions o;
        o.quietStderr = true;
        return o;
    }
    static PeerOptions MergedErrors() {
        PeerOptions o;
        o.stderrToStdout = true;
        return o;
    }
    static PeerOptions WithEnvironment(std::vector<std::string> entries) {
        PeerOptions o;
        o.environment = std::move(entries);
        return o;
    }
};

struct Peer {
    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;

    Peer() = default;
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() {
        Kill();
        CloseStdin();
        CloseStdout();
    }

    bool Start(const std::string &program, const std::vector<std::string> &args, const PeerOptions &options = {}) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if ((options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) || (options.pipeStdout && pipe2(out, O_CLOEXEC) != 0)) {
            CloseBoth(in);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.pipeStdin) {
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_addclose(&actions, in[1]);
        }
        if (options.pipeStdout) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_addclose(&actions, out[0]);
        }
        if (options.stderrToStdout) {
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else if (options.quietStderr) {
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        std::vector<std::string> argText = {program};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : argText) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> envText = options.environment;
        for (char **e = environ; *e != nullptr; ++e) {
            const char *eq = std::strchr(*e, '=');
            const size_t nameLength = eq != nullptr ? static_cast<size_t>(eq - *e) + 1 : std::strlen(*e);
            bool replaced = false;
            for (const std::string &o : options.environment) {
                replaced = replaced || o.compare(0, nameLength, *e, nameLength) == 0;
            }
            if (!replaced) {
                envText.push_back(*e);
            }
        }
        std::vector<char *> envp;
        for (std::string &e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        CloseOne(&in[0]);
        CloseOne(&out[1]);
        if (spawned != 0) {
            pid = -1;
            CloseBoth(in);
            CloseBoth(out);
            return false;
        }
        stdinFd = in[1];
        stdoutFd = out[0];
        return true;
    }
    // argv[0] is the program's path.
    bool Launch(const std::vector<std::string> &argv, const PeerOptions &options = {}) {
        return !argv.empty() && Start(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    }

    void Interrupt() const {
        if (pid > 0) {
            kill(pid, SIGINT);
        }
    }
    void Kill() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
            exitStatus_ = -1;
        }
    }
    // True once the peer has ended (it is reaped; ExitStatus then gives its status).
    bool Ended() {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return pid <= 0;
    }
    // Waits up to limit for the peer to end; its exit status, or -1 when it
    // was killed by a signal or was still running then (it is killed).
    int ExitStatus(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        if (pid <= 0) {
            return exitStatus_;
        }
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > end) {
                Kill();
                return -1;
            }
            usleep(10000);
        }
        pid = -1;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitStatus_;
    }
    // True when the peer ended with status 0 within limit.
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) { return ExitStatus(limit) == 0; }
    // After an interrupt: waits a little for the peer to end, else kills it.
    void Stop() { Wait(std::chrono::seconds(3)); }
    // Asks the peer to end (SIGTERM), kills it when it lingers two seconds.
    void Terminate() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            ExitStatus(std::chrono::seconds(2));
        }
        CloseStdin();
        CloseStdout();
    }

    bool Write(const std::string &text) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = stdinFd >= 0 ? write(stdinFd, text.data() + done, text.size() - done) : -1;
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // One line of the peer's output (without the newline); false at its end
    // or when nothing arrives within the limit (a hung peer, not a slow one).
    bool ReadLine(std::string *line, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        for (;;) {
            const size_t nl = buffered_.find('\n');
            if (nl != std::string::npos) {
                *line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return true;
            }
            if (!ReadSome(static_cast<int>(limit.count()))) {
                return false;
            }
        }
    }
    // The whole lines that arrived within waitMs (real time), and whatever
    // followed at once.
    std::vector<std::string> Lines(int waitMs) {
        if (ReadSome(waitMs)) {
            while (ReadSome(0)) {
            }
        }
        std::vector<std::string> lines;
        size_t at;
        while ((at = buffered_.find('\n')) != std::string::npos) {
            lines.push_back(buffered_.substr(0, at));
            buffered_.erase(0, at + 1);
        }
        return lines;
    }
    // Everything the peer writes to its output, until it closes it.
    std::string ReadAll() {
        std::string out = std::move(buffered_);
        buffered_.clear();
        char buffer[4096];
        ssize_t n;
        while (stdoutFd >= 0 && ((n = read(stdoutFd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
            if (n > 0) {
                out.append(buffer, static_cast<size_t>(n));
            }
        }
        CloseStdout();
        return out;
    }
    void CloseStdin() { CloseOne(&stdinFd); }
    void CloseStdout() { CloseOne(&stdoutFd); }

  private:
    // Reads what is there once something arrives within waitMs; false at the
    // end of the output or when nothing came.
    bool ReadSome(int waitMs) {
        struct pollfd p = {stdoutFd, POLLIN, 0};
        if (stdoutFd < 0 || poll(&p, 1, waitMs) <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t n = read(stdoutFd, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffered_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    std::string buffered_;
    int exitStatus_ = -1;  // of the peer once reaped; -1 when killed or never started

    static void CloseOne(int *fd) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    static void CloseBoth(int (&fds)[2]) {
        CloseOne(&fds[0]);
        CloseOne(&fds[1]);
    }
};

// Runs program to its end (killed after limit); true when it exited with 0.
inline bool RunPeerToEnd(const std::string &program, const std::vector<std::string> &args,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    Peer peer;
    return peer.Start(program, args) && peer.Wait(limit);
}

struct RunResult {
    int status = -1;     // -1: it could not start, was killed, or outlived the limit
    std::string output;  // its standard output (and error, when options.stderrToStdout)
};

// Runs argv (argv[0] a path) to its end with the given input.
inline RunResult RunToEnd(const std::vector<std::string> &argv, const std::string &input, PeerOptions options = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    options.pipeStdin = true;
    options.pipeStdout = true;
    Peer peer;
    RunResult result;
    if (!peer.Launch(argv, options)) {
        return result;
    }
    peer.Write(input);
    peer.CloseStdin();
    result.output = peer.ReadAll();
    result.status = peer.ExitStatus(limit);
    return result;
}

// A loopback port (TCP, or UDP with SOCK_DGRAM) nobody holds right now
// (bound, read, released): for peers that take a port number rather than
// reporting one.
// Whether something accepts TCP connections on 127.0.0.1:port now.
inline bool LoopbackTcpListening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return up;
}

// Waits (5 ms a round, at most rounds) until a peer just started listens on
// 127.0.0.1:port.
inline bool WaitForLoopbackTcpListener(int port, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        if (LoopbackTcpListening(port)) {
            return true;
        }
        usleep(5000);
    }
    return false;
}

// Whether a STUN server answers a Binding request at the address over UDP
// within a tenth of a second. coturn opens its UDP listeners on threads of
// their own, after its TCP listener may already accept, so a test waits on
// this before its own first request.
inline bool StunBindingAnswers(const sockaddr_storage &to, socklen_t length) {
    const int s = socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    // Binding request: type 1, no attributes, the magic cookie, a fixed transaction id.
    const unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 'k', 'e', 'l',
                                       'p',  'r',  'o',  'b',  'e',  '0',  '0',  '0',  '1'};
    bool ok = sendto(s, request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&to), length) ==
              static_cast<ssize_t>(sizeof request);
    if (ok) {
        pollfd p{s, POLLIN, 0};
        unsigned char answer[512];
        ok = poll(&p, 1, 100) == 1 && recv(s, answer, sizeof answer, 0) >= 20;
    }
    close(s);
    return ok;
}

inline bool LoopbackStunAnswers(int port) {
    sockaddr_storage ss{};
    auto *a = reinterpret_cast<sockaddr_in *>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return StunBindingAnswers(ss, sizeof(sockaddr_in));
}

inline int FreeLoopbackPort(int type = SOCK_STREAM) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok ? ntohs(a.sin_port) : 0;
}

// The first python3 on PATH that imports every module named (space
// separated); empty when none does. Version-manager shim folders are passed
// over (their start-up takes seconds), and the answer is kept per process.
inline std::string FindPython3With(const std::string &modules) {
    static std::vector<std::pair<std::string, std::string>> found;
    for (const auto &entry : found) {
        if (entry.first == modules) {
            return entry.second;
        }
    }
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string dir = dirs.substr(start, end - start);
        const std::string candidate = dir + "/python3";
        start = end + 1;
        const bool shims = dir.size() >= 6 && dir.compare(dir.size() - 6, 6, "/shims") == 0;
        if (shims || access(candidate.c_str(), X_OK) != 0) {
            continue;
        }
        std::string imports = modules;
        for (char &c : imports) {
            c = c == ' ' ? ',' : c;
        }
        if (RunToEnd({candidate, "-c", "import " + imports}, "", PeerOptions::Quiet()).status == 0) {
            found.emplace_back(modules, candidate);
            return candidate;
        }
    }
    found.emplace_back(modules, "");
    return "";
}

}  // namespace keltest

#endif
