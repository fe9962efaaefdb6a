// A peer program for tests (python3 oracles and fake servers, openssl,
// squid): started with posix_spawn, its standard input and output on pipes,
// stopped by its own pid on every path out of the test (SIGTERM, then SIGKILL
// when it lingers). Also RunToEnd for one-shot oracles and FindPython3With,
// which picks the first python3 on PATH that has the modules a test needs.
#ifndef KEL_TESTING_PEERS_KELTESTPEERPROCESS_H
#define KEL_TESTING_PEERS_KELTESTPEERPROCESS_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace keltest {

class PeerProcess {
  public:
    PeerProcess() = default;
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // env: extra "NAME=value" entries added to (or replacing in) this
    // process's environment. quiet: the peer's standard error goes to
    // /dev/null (probes whose failure is an answer).
    bool Start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}, bool quiet = false) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0) {
            return false;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (quiet) {
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        std::vector<char *> argv;
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char **e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            bool replaced = false;
            for (const std::string &extra : env) {
                replaced |= entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
            }
            if (!replaced) {
                envText.push_back(entry);
            }
        }
        envText.insert(envText.end(), env.begin(), env.end());
        std::vector<char *> envp;
        for (std::string &e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const bool spawned = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (!spawned) {
            pid_ = -1;
            close(in[1]);
            close(out[0]);
            return false;
        }
        stdin_ = in[1];
        stdout_ = out[0];
        return true;
    }

    pid_t Pid() const { return pid_; }

    bool Write(const std::string &text) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(stdin_, text.data() + done, text.size() - done);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void CloseInput() {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
    }

    // One line of the peer's output (without the newline); false at its end
    // or when nothing arrives within the limit (a hung peer, not a slow one).
    bool ReadLine(std::string *line, std::chrono::seconds limit = std::chrono::seconds(60)) {
        for (;;) {
            const size_t nl = buffered_.find('\n');
            if (nl != std::string::npos) {
                *line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return true;
            }
            struct pollfd p = {stdout_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) <= 0) {
                return false;
            }
            char chunk[4096];
            const ssize_t n = read(stdout_, chunk, sizeof(chunk));
            if (n <= 0) {
                return false;
            }
            buffered_.append(chunk, static_cast<size_t>(n));
        }
    }
    std::string ReadAll() {
        std::string all;
        std::string line;
        while (ReadLine(&line)) {
            all += line + "\n";
        }
        return all + buffered_;
    }

    // The exit status (or -1 when killed by a signal).
    int Wait() {
        if (pid_ <= 0) {
            return -1;
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        CloseAll();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Asks the peer to end (SIGTERM) and kills it when it has not ended
    // within two seconds.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200; ++i) {
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
            }
        }
        CloseAll();
    }

  private:
    void CloseAll() {
        CloseInput();
        if (stdout_ >= 0) {
            close(stdout_);
            stdout_ = -1;
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffered_;
};

struct RunResult {
    int status = -1;
    std::string output;
};

// Runs a program to its end with the given input; status -1 when it could
// not start.
inline RunResult RunToEnd(const std::vector<std::string> &args, const std::string &input,
                          const std::vector<std::string> &env = {}, bool quiet = false) {
    PeerProcess peer;
    RunResult result;
    if (!peer.Start(args, env, quiet)) {
        return result;
    }
    peer.Write(input);
    peer.CloseInput();
    result.output = peer.ReadAll();
    result.status = peer.Wait();
    return result;
}

// A loopback TCP port nobody listens on right now (bound, read, released):
// for peers that take a port number rather than reporting one.
inline int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
    close(fd);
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
        if (RunToEnd({candidate, "-c", "import " + imports}, "", {}, true).status == 0) {
            found.emplace_back(modules, candidate);
            return candidate;
        }
    }
    found.emplace_back(modules, "");
    return "";
}

}  // namespace keltest

#endif
