#include "Platform/KelPlatformPulse.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The names of this process's threads, from /proc.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return names;
    }
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::string name;
        std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

// The loop is a thread of its own by its name; the thread that starts it
// keeps its name (the main thread's is the program's name in the process
// list, where the uninstaller looks for a running client). No server is
// needed: starting the loop connects nowhere.
TEST(KelPlatformPulse, TheLoopThreadIsNamedAndTheStarterKeepsItsName) {
    char own[16] = {};
    pthread_getname_np(pthread_self(), own, sizeof own);
    pthread_setname_np(pthread_self(), "pulse starter");
    ASSERT_TRUE(KelPlatformPulseAcquire());
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // The loop thread names itself as it begins.
    bool named = false;
    for (int i = 0; i < 10000 && !named; ++i) {
        const std::vector<std::string> names = ThreadNames();
        named = std::find(names.begin(), names.end(), "PulseAudio loop") != names.end();
        if (!named) {
            usleep(1000);
        }
    }
    KelPlatformPulseRelease();
    pthread_setname_np(pthread_self(), own);
    EXPECT_STREQ(name, "pulse starter");
    EXPECT_TRUE(named);
}

}  // namespace
