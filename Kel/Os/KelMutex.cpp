#include "Kel/Os/KelMutex.h"

#include <atomic>

#include "Kel/Os/KelLog.h"

namespace {

// Written once per start of the Os module, read by every traced condition
// operation on any thread.
std::atomic<KelInt> mutexCategory{-1};

}  // namespace

int KelMutexInitRecursivePlatform_(pthread_mutex_t *mutex) {
    pthread_mutexattr_t attr;
    int ret = pthread_mutexattr_init(&attr);
    if (ret != 0) {
        return ret;
    }
    ret = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (ret == 0) {
        ret = pthread_mutex_init(mutex, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    return ret;
}

KelMutex *KelMutexConstruct(KelMutex *mutex) {
    return KelMutexInitRecursivePlatform_(&mutex->mutex) == 0 ? mutex : nullptr;
}

KelBool KelMutexInitialize(void) {
    const KelInt category = KelLogRegisterCategory("KelMutex", "Mutexes, semaphores, and condition variables");
    mutexCategory.store(category, std::memory_order_relaxed);
    return category != -1;
}

KelInt KelMutexGetLogCategory_(void) { return mutexCategory.load(std::memory_order_relaxed); }
