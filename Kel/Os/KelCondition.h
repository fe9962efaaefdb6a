// A condition variable with a count of the threads waiting on it. Its monitor
// is a KelMutex or a plain platform mutex owned by the caller. Timed waits
// measure their deadlines on the monotonic clock (KelTime, with its test clock).
//
// Each operation has a traced form, which writes one DEBUG line before it
// acts, and an untraced form ending in an underscore.
#ifndef KEL_OS_KELCONDITION_H
#define KEL_OS_KELCONDITION_H

#include <pthread.h>

#include <atomic>

#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

struct KelCondition {
    pthread_mutex_t *monitor;  // not owned
    pthread_cond_t cond;
    // Threads inside a wait. Changed under the monitor; read without it by
    // the trace lines and by callers that only want a snapshot.
    std::atomic<KelInt32> waiterCount;
};

// Null when the platform refuses to create the condition.
KelCondition *KelConditionConstruct(KelCondition *condition, KelMutex *monitor);
KelCondition *KelConditionConstruct(KelCondition *condition, pthread_mutex_t *monitor);
void KelConditionDestruct(KelCondition *condition);

inline pthread_mutex_t *KelConditionGetMonitor(const KelCondition *condition) { return condition->monitor; }
inline KelInt KelConditionGetNumWaiting(const KelCondition *condition) {
    return condition->waiterCount.load(std::memory_order_relaxed);
}

// The caller holds the monitor. Spurious wake-ups are not filtered: callers
// test their own predicate in a loop.
void KelConditionWait(KelCondition *condition);
void KelConditionNotify(KelCondition *condition);
void KelConditionNotifyAll(KelCondition *condition);

// Waits with the monitor held until woken or until the monotonic deadline
// (KEL_TIME_INFINITE: no limit). False only when the deadline has passed;
// true otherwise, including wake-ups that the caller's predicate loop must
// re-test (under the test clock a wait returns after a short slice of real
// time so that clock advances are noticed):
//
//     while (!ready) {
//         if (!KelConditionWaitUntil(&c, deadline)) break;  // timed out
//     }
KelBool KelConditionWaitUntil(KelCondition *condition, KelTime deadline);

// Untraced forms.
inline KelCondition *KelConditionConstruct_(KelCondition *condition, KelMutex *monitor) {
    return KelConditionConstruct(condition, monitor);
}
inline KelCondition *KelConditionConstruct_(KelCondition *condition, pthread_mutex_t *monitor) {
    return KelConditionConstruct(condition, monitor);
}
inline void KelConditionDestruct_(KelCondition *condition) { KelConditionDestruct(condition); }
void KelConditionWait_(KelCondition *condition);
void KelConditionNotify_(KelCondition *condition);
void KelConditionNotifyAll_(KelCondition *condition);
KelBool KelConditionWaitUntil_(KelCondition *condition, KelTime deadline);

#endif
