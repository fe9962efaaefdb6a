// The mutex every module embeds: one recursive platform mutex (the owning
// thread may lock it again; each lock needs its unlock). It is the only
// member, so a KelMutex pointer is also a pointer to the platform mutex.
#ifndef KEL_OS_KELMUTEX_H
#define KEL_OS_KELMUTEX_H

#include <pthread.h>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelTypes.h"

struct KelMutex {
    pthread_mutex_t mutex;
};

// Creates a recursive mutex in caller storage; null when the platform refuses.
KelMutex *KelMutexConstruct(KelMutex *mutex);
// These return the platform's result code (0 on success).
inline int KelMutexDestruct(KelMutex *mutex) { return pthread_mutex_destroy(&mutex->mutex); }
inline int KelMutexLock(KelMutex *mutex) { return pthread_mutex_lock(&mutex->mutex); }
inline int KelMutexUnlock(KelMutex *mutex) { return pthread_mutex_unlock(&mutex->mutex); }

// Holds a mutex for the rest of a scope: locks on construction, unlocks on
// leaving the scope, on every return path. A lock the platform refuses is a
// broken mutex, caught by the assertion.
class KelMutexLocker {
  public:
    explicit KelMutexLocker(KelMutex *mutex) : mutex_(mutex) {
        const int ret = KelMutexLock(mutex_);
        KEL_ASSERT(ret == 0);
        static_cast<void>(ret);
    }
    ~KelMutexLocker() { KelMutexUnlock(mutex_); }
    KelMutexLocker(const KelMutexLocker &) = delete;
    KelMutexLocker &operator=(const KelMutexLocker &) = delete;

  private:
    KelMutex *mutex_;
};

// Untraced forms; for mutexes they are the same operations.
inline KelMutex *KelMutexConstruct_(KelMutex *mutex) { return KelMutexConstruct(mutex); }
inline int KelMutexDestruct_(KelMutex *mutex) { return KelMutexDestruct(mutex); }
inline int KelMutexLock_(KelMutex *mutex) { return KelMutexLock(mutex); }
inline int KelMutexUnlock_(KelMutex *mutex) { return KelMutexUnlock(mutex); }

// Creates a plain recursive platform mutex, for records that keep one
// without the KelMutex wrapper. 0 or the platform's error code.
int KelMutexInitRecursivePlatform_(pthread_mutex_t *mutex);

// Module start from the Os init table, after the log module: registers the
// "KelMutex" log category. There is no uninitialise operation.
KelBool KelMutexInitialize(void);

// The "KelMutex" category (-1 before the first start), in which the traced
// condition operations write their DEBUG lines.
KelInt KelMutexGetLogCategory_(void);

#endif
