#include "Kel/Os/KelMutex.h"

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
    // Logging: register the category "KelMutex" ("Mutexes, semaphores, and
    // condition variables") here and return false when registration gives -1.
    return true;
}
