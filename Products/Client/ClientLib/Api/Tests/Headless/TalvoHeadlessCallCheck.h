// What the headless client reads of itself after a call: the allocator it
// hands the library (every block counted, each tagged with the period it
// was allocated in, so what a call left behind shows apart from what the
// library kept from before it), the transports registered by name, the
// conference workers and the call's socket/timer loops still there.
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

// The library's allocator: malloc underneath, every live block known with
// its size and period. A block given back with another size, or one it does
// not know, is an error (the unknown one is not freed).
class PeriodAllocator {
  public:
    PeriodAllocator() { KelAllocatorConstruct(&base_, &Allocate, &Deallocate, kelSizeTMax, this); }
    PeriodAllocator(const PeriodAllocator &) = delete;
    PeriodAllocator &operator=(const PeriodAllocator &) = delete;

    KelAllocator *Get() { return &base_; }
    // A new period begins: blocks allocated from now on are its own.
    void Mark() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++period_;
    }
    struct Held {
        size_t blocks = 0;  // allocated in the current period and still live
        size_t bytes = 0;
        size_t live = 0;    // live from any period
        size_t errors = 0;
    };
    Held Read() const {
        std::lock_guard<std::mutex> lock(mutex_);
        Held held;
        for (const auto &[block, b] : blocks_) {
            if (b.period == period_) {
                ++held.blocks;
                held.bytes += b.size;
            }
        }
        held.live = blocks_.size();
        held.errors = errors_;
        return held;
    }

  private:
    struct Block {
        size_t size;
        uint32_t period;
    };
    static void *Allocate(KelAllocator *a, KelSizeT size) {
        auto *self = static_cast<PeriodAllocator *>(a->userData);
        void *p = malloc(size != 0 ? size : 1);
        if (p == nullptr) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->blocks_[p] = Block{size, self->period_};
        return p;
    }
    static void Deallocate(KelAllocator *a, void *block, KelSizeT size) {
        auto *self = static_cast<PeriodAllocator *>(a->userData);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            const auto it = self->blocks_.find(block);
            if (it == self->blocks_.end()) {
                ++self->errors_;
                return;
            }
            if (it->second.size != size) {
                ++self->errors_;
            }
            self->blocks_.erase(it);
        }
        free(block);
    }

    KelAllocator base_{};
    mutable std::mutex mutex_;
    std::unordered_map<const void *, Block> blocks_;
    uint32_t period_ = 0;
    size_t errors_ = 0;
};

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
