// Runs an outside program (a peer or an oracle such as ffmpeg) to its end and
// gives back what it wrote to its standard output and error, for tests that
// compare with the program's view. The child is started with posix_spawn,
// read through a pipe and waited for by its pid.
#ifndef KEL_TESTING_KELTESTPROGRAM_H
#define KEL_TESTING_KELTESTPROGRAM_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"

extern char **environ;

struct KelTestProgramResult {
    bool started = false;
    int exitCode = -1;
    std::string output;  // standard output and standard error, interleaved
};

// args[0] is looked up on PATH. Standard input is /dev/null.
inline KelTestProgramResult KelTestRunProgram(const std::vector<std::string> &args) {
    KelTestProgramResult r;
    const std::string path = KelTestFindProgram(args.at(0).c_str());
    if (path.empty()) return r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    r.started = true;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

#endif  // KEL_TESTING_KELTESTPROGRAM_H
