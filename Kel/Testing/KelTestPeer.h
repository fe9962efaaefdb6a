// A peer program a test runs beside the code under test: started with
// posix_spawn, optionally with its standard input and output on pipes and
// with variables of its environment replaced, and stopped by its pid on every
// path (the destructor kills and reaps what is still running), so a stuck
// peer can neither hang the suite nor outlive it.
#ifndef KEL_TESTING_KELTESTPEER_H
#define KEL_TESTING_KELTESTPEER_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace keltest {

struct PeerOptions {
    bool pipeStdin = false;    // the test writes the peer's input on Peer::stdinFd
    bool pipeStdout = false;   // the test reads the peer's output on Peer::stdoutFd
    bool stderrToStdout = false;
    std::vector<std::string> environment;  // NAME=VALUE entries replacing the test's own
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
        if ((options.pipeStdin && pipe(in) != 0) || (options.pipeStdout && pipe(out) != 0)) {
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
        }
    }
    // Waits up to limit for the peer to end; true when it exited with status 0.
    // A peer still running then is killed (false).
    bool Wait(std::chrono::milliseconds limit) {
        if (pid <= 0) {
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > end) {
                Kill();
                return false;
            }
            usleep(10000);
        }
        pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // After an interrupt: waits a little for the peer to end, else kills it.
    void Stop() { Wait(std::chrono::seconds(3)); }
    // Everything the peer writes to its output, until it closes it.
    std::string ReadAll() {
        std::string out;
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

}  // namespace keltest

#endif
