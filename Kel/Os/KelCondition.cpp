#include "Kel/Os/KelCondition.h"

#include <cerrno>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Platform/KelPlatformCondition.h"

namespace {

// Trace line of the traced forms: level DEBUG in the "KelMutex" category,
// with the operation's own name as function. Nothing is formatted unless a
// listener wants it.
void Trace(const char *function, KelCondition *c) {
    const KelInt category = KelMutexGetLogCategory_();
    if (KelLogWanted_(KEL_LOG_LEVEL_DEBUG, category)) {
        KelLogDoFormatted_(KEL_LOG_LEVEL_DEBUG, category, __FILE__, __LINE__, function, "x=%p, waiterCount=%d",
                           static_cast<void *>(c), KelConditionGetNumWaiting(c));
    }
}

}  // namespace

KelCondition *KelConditionConstruct(KelCondition *condition, pthread_mutex_t *monitor) {
    condition->monitor = monitor;
    condition->waiterCount.store(0, std::memory_order_relaxed);
    if (KelPlatformConditionConstruct(&condition->cond) != 0) {
        return nullptr;
    }
    return condition;
}

KelCondition *KelConditionConstruct(KelCondition *condition, KelMutex *monitor) {
    return KelConditionConstruct(condition, &monitor->mutex);
}

void KelConditionDestruct(KelCondition *condition) { pthread_cond_destroy(&condition->cond); }

void KelConditionWait_(KelCondition *x) {
    x->waiterCount.fetch_add(1, std::memory_order_relaxed);
    KEL_ASSERT(x->waiterCount > 0);
    int ret = pthread_cond_wait(&x->cond, x->monitor);
    KEL_ASSERT(ret == 0);
    KEL_ASSERT(x->waiterCount > 0);
    x->waiterCount.fetch_sub(1, std::memory_order_relaxed);
}

KelBool KelConditionWaitUntil_(KelCondition *x, KelTime deadline) {
    KelTime wait = KelTimeGetWaitDurationForDeadline_(deadline);
    if (wait == 0) {
        return false;
    }
    x->waiterCount.fetch_add(1, std::memory_order_relaxed);
    KEL_ASSERT(x->waiterCount > 0);
    int ret;
    if (wait == KEL_TIME_INFINITE) {
        ret = pthread_cond_wait(&x->cond, x->monitor);
    } else {
        struct timespec until = KelPlatformMonotonicDeadlineAfter(wait);
        ret = KelPlatformConditionWaitUntil(&x->cond, x->monitor, &until);
    }
    KEL_ASSERT(ret == 0 || ret == ETIMEDOUT);
    KEL_ASSERT(x->waiterCount > 0);
    x->waiterCount.fetch_sub(1, std::memory_order_relaxed);
    // A real-time slice that ran out is only a timeout once the (possibly
    // test) monotonic clock agrees that the deadline has passed.
    return ret == 0 || KelTimeGetWaitDurationForDeadline_(deadline) != 0;
}

void KelConditionNotify_(KelCondition *x) {
    int ret = pthread_cond_signal(&x->cond);
    KEL_ASSERT(ret == 0);
}

void KelConditionNotifyAll_(KelCondition *x) {
    int ret = pthread_cond_broadcast(&x->cond);
    KEL_ASSERT(ret == 0);
}

void KelConditionWait(KelCondition *condition) {
    Trace("KelConditionWait", condition);
    KelConditionWait_(condition);
}

KelBool KelConditionWaitUntil(KelCondition *condition, KelTime deadline) {
    Trace("KelConditionWaitUntil", condition);
    return KelConditionWaitUntil_(condition, deadline);
}

void KelConditionNotify(KelCondition *condition) {
    Trace("KelConditionNotify", condition);
    KelConditionNotify_(condition);
}

void KelConditionNotifyAll(KelCondition *condition) {
    Trace("KelConditionNotifyAll", condition);
    KelConditionNotifyAll_(condition);
}
