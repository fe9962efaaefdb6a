#include "Products/Client/Uninstaller/UninstallerFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void Note(int *firstError, int error) {
    if (firstError != nullptr && *firstError == 0) {
        *firstError = error;
    }
}

// Empties the folder open as fd (taken over and closed).
void EmptyFolder(int fd, int *firstError) {
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        Note(firstError, errno);
        close(fd);
        return;
    }
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    const int at = dirfd(dir);
    for (const std::string &name : names) {
        struct stat info {};
        if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            Note(firstError, errno);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int child = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                Note(firstError, errno);
                continue;
            }
            EmptyFolder(child, firstError);
            if (unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0) {
                Note(firstError, errno);
            }
        } else if (unlinkat(at, name.c_str(), 0) != 0) {
            Note(firstError, errno);
        }
    }
    closedir(dir);
}

}  // namespace

bool UninstallerExists(const std::string &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool UninstallerIsFolder(const std::string &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool UninstallerRemoveTree(const std::string &path, int *firstError) {
    if (firstError != nullptr) {
        *firstError = 0;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            Note(firstError, errno);
        }
        return errno == ENOENT;
    }
    if (!S_ISDIR(info.st_mode)) {
        if (unlink(path.c_str()) != 0) {
            Note(firstError, errno);
        }
        return !UninstallerExists(path);
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Note(firstError, errno);
        return false;
    }
    EmptyFolder(fd, firstError);
    if (rmdir(path.c_str()) != 0) {
        Note(firstError, errno);
    }
    return !UninstallerExists(path);
}

bool UninstallerReadRegularFile(const std::string &path, size_t limit, std::string *text) {
    text->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) <= limit;
    char buffer[4096];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text->append(buffer, static_cast<size_t>(n));
        ok = text->size() <= limit;
    }
    close(fd);
    if (!ok) {
        text->clear();
    }
    return ok;
}

std::vector<pid_t> UninstallerFindProcesses(const char *name, uid_t uid) {
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const std::string base = std::string("/proc/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        if (comm != name) {
            continue;
        }
        // The real user, first of the four numbers of the "Uid:" line.
        std::ifstream status(base + "/status");
        std::string line;
        long owner = -1;
        bool ended = false;  // a zombie only waits for its parent to reap it
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0) {
                ended = line.find('Z') != std::string::npos || line.find('X') != std::string::npos;
            } else if (line.rfind("Uid:", 0) == 0) {
                owner = std::strtol(line.c_str() + 4, nullptr, 10);
                break;
            }
        }
        if (ended) {
            continue;
        }
        if (owner == static_cast<long>(uid)) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return found;
}

pid_t getProcessId(const char *name, uid_t uid) {
    const std::vector<pid_t> found = UninstallerFindProcesses(name, uid);
    return found.empty() ? -1 : found.front();
}
