// What the headless client reads of itself after a call (besides its
// allocator's periods): the transports registered by name, the conference
// workers and the call's socket/timer loops still there.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_HEADLESS_TALVOHEADLESSCALLCHECK_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_HEADLESS_TALVOHEADLESSCALLCHECK_H

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Utils/KelString.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"

namespace headless {

// The names of the transports registered, sorted, and whether "UDP" and
// "TCP" are the framework's own (not a call's).
inline std::vector<std::string> RegisteredTransports(bool *frameworksOwn) {
    std::vector<std::string> names;
    KelTransportManager *manager = KelTransportManagerGetDefault();
    KelMutexLock(&manager->mutex);
    for (auto it = KelUnorderedBegin(&manager->transports); it.node != KelUnorderedEnd(&manager->transports).node;
         it.node = it.node->next) {
        names.emplace_back(KelStringGetCStr(&KelListIteratorContentOf(it)->first));
    }
    KelMutexUnlock(&manager->mutex);
    std::sort(names.begin(), names.end());
    *frameworksOwn = KelTransportManagerGetTransport(manager, "UDP") == KelAppParticipantGetUdpTransport() &&
                     KelTransportManagerGetTransport(manager, "TCP") == KelAppParticipantGetTcpTransport();
    return names;
}

// The system names (cut to 15 characters) of this process's threads.
inline std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(in, name)) {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    return names;
}

// How many of the threads have a name that starts with one of prefixes.
inline size_t CountThreads(const std::vector<std::string> &threads, std::initializer_list<const char *> prefixes) {
    return static_cast<size_t>(std::count_if(threads.begin(), threads.end(), [&](const std::string &t) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](const char *p) { return t.rfind(p, 0) == 0; });
    }));
}

// The logic's conference workers still held (event thread's fields: read on it).
inline size_t HeldWorkers(const AppLogic_ *logic) {
    size_t n = 0;
    for (const void *w : {logic->joinThread, logic->leaveThread, logic->cleanupThread, logic->answeringThread,
                          logic->callingThread, logic->waitCallingThread}) {
        n += w != nullptr ? 1 : 0;
    }
    return n;
}

// Whether the framework block (if any) still holds a call's transports (event thread's).
inline bool CallTransportsBuilt(AppLogic_ *logic) {
    const AppFramework_ *block = AppFrameworkOf(logic);
    return block != nullptr && (block->transports.mediaBuilt || block->transports.signalingBuilt);
}

}  // namespace headless

#endif
