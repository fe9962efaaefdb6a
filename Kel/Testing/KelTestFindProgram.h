// Finds a program on PATH, for tests that run an outside tool as a peer and
// skip when it is not installed.
#ifndef KEL_TESTING_KELTESTFINDPROGRAM_H
#define KEL_TESTING_KELTESTFINDPROGRAM_H

#include <unistd.h>

#include <cstdlib>
#include <string>

// The full path of an executable name on PATH (/usr/bin:/bin when PATH is
// unset); empty when there is none.
inline std::string KelTestFindProgram(const char *name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

#endif
