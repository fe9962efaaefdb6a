// Named threads with a priority, the running thread's record, thread
// identifiers, sleeps, and a process-wide list of callbacks that every thread
// started here runs when its start function returns.
#ifndef KEL_OS_KELTHREAD_H
#define KEL_OS_KELTHREAD_H

#include <pthread.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelPair.h"
#include "Kel/Utils/KelTypes.h"

struct KelThread;

// ---- thread identifiers ----

// The platform's thread identifier. Identifiers compare equal or not; they
// have no order.
struct KelThreadId {
    pthread_t id;
};

KelThreadId KelThreadIdGetCurrent(void);
inline KelBool KelThreadIdEqual(const KelThreadId *a, const KelThreadId *b) {
    return pthread_equal(a->id, b->id) != 0;
}
// The identifier's value taken as an unsigned number.
inline KelSizeT KelThreadIdHash(const KelThreadId *id) { return static_cast<KelSizeT>(id->id); }
inline KelThreadId *KelThreadIdConstructCopy(KelThreadId *id, const KelThreadId *other) {
    *id = *other;
    return id;
}
inline KelThreadId *KelThreadIdAssign(KelThreadId *id, const KelThreadId *other) {
    *id = *other;
    return id;
}
inline void KelThreadIdSwap(KelThreadId *a, KelThreadId *b) {
    KelThreadId t = *a;
    *a = *b;
    *b = t;
}
inline KelBool KelThreadIdLess(const KelThreadId *, const KelThreadId *) { return false; }
inline void KelThreadIdDestruct(KelThreadId *) {}
KEL_ELEMENT_TRAITS_ORDERED(KelThreadId);

// ---- exit callbacks ----

using KelThreadExitCallbackFunc = void (*)(KelThread *thread, void *data);

// A value type holding one exit-callback function pointer.
struct KelThreadExitCallback {
    KelThreadExitCallbackFunc function;
};

inline KelThreadExitCallback *KelThreadExitCallbackConstruct(KelThreadExitCallback *c) {
    c->function = nullptr;
    return c;
}
inline KelThreadExitCallback *KelThreadExitCallbackConstructCopy(KelThreadExitCallback *c,
                                                                 const KelThreadExitCallback *other) {
    *c = *other;
    return c;
}
inline KelThreadExitCallback *KelThreadExitCallbackAssign(KelThreadExitCallback *c,
                                                          const KelThreadExitCallback *other) {
    *c = *other;
    return c;
}
inline void KelThreadExitCallbackSwap(KelThreadExitCallback *a, KelThreadExitCallback *b) {
    KelThreadExitCallback t = *a;
    *a = *b;
    *b = t;
}
inline KelBool KelThreadExitCallbackEqual(const KelThreadExitCallback *a, const KelThreadExitCallback *b) {
    return a->function == b->function;
}
inline KelBool KelThreadExitCallbackLess(const KelThreadExitCallback *, const KelThreadExitCallback *) {
    return false;
}
inline void KelThreadExitCallbackDestruct(KelThreadExitCallback *) {}
KEL_ELEMENT_TRAITS_ORDERED(KelThreadExitCallback);

// The exit-callback list's entries: a callback and its data, in the order added.
using KelPair_KelThreadExitCallback__KelVoidPtr = KelPair<KelThreadExitCallback, KelVoidPtr>;
KEL_LIST_INSTANCE(KelPair_KelThreadExitCallback__KelVoidPtr);

// Appends (callback, data) to the process-wide list unless that pair is
// already in it (true either way); false when the entry cannot be allocated.
KelBool KelThreadAddGlobalExitCallback(KelThreadExitCallbackFunc callback, void *data);
// Removes every entry equal to the pair; true when at least one went.
KelBool KelThreadRemoveGlobalExitCallback(KelThreadExitCallbackFunc callback, void *data);

// ---- threads ----

using KelThreadFunc = KelInt32 (*)(KelThread *thread, void *userData);

enum : KelInt32 {
    KEL_THREAD_STATE_CONSTRUCTED = 0,
    KEL_THREAD_STATE_STARTED = 1,
    KEL_THREAD_STATE_JOINED = 2,
};

inline constexpr KelSizeT kelThreadNameSize = 32;  // 31 characters and a zero

struct KelThread {
    char name[kelThreadNameSize];  // longer names are cut
    KelInt32 priority;
    KelSizeT stackSize;            // 0: the platform's default
    KelThreadFunc function;
    void *userData;
    KelInt32 result;               // the start function's result; 0 until it returns
    KelInt32 state;
    pthread_attr_t attributes;     // carry the priority and stack size
    pthread_t handle;              // set when the thread starts
};

// Null when the priority lies outside the default scheduling policy's range
// or the platform refuses the stack size.
KelThread *KelThreadConstruct(KelThread *thread, const char *name, KelInt32 priority, KelSizeT stackSize,
                              KelThreadFunc function, void *userData);
// Joins a thread that is running and not yet joined, then frees the attributes.
void KelThreadDestruct(KelThread *thread);
// False unless the record is in the constructed state or the platform cannot
// create the thread (the record is then constructed again).
KelBool KelThreadStart(KelThread *thread);
// Waits for a started thread; returns the start function's result (0 for a
// thread never started).
KelInt32 KelThreadJoin(KelThread *thread);

// The calling thread's record; null in threads not started by KelThreadStart.
KelThread *KelThreadSelf(void);
// The name, or "unknown" for a null record.
const char *KelThreadGetName(const KelThread *thread);

// Priority range of the default scheduling policy. On Linux the default
// policy has the single priority 0; the system name of each thread is its
// name cut to 15 characters.
KelInt32 KelThreadGetPriorityMin(void);
KelInt32 KelThreadGetPriorityMax(void);

// Sleeps for a duration / until a monotonic time. Under the test clock the
// sleep ends when the test clock reaches the deadline.
void KelThreadSleep(KelTime duration);
void KelThreadSleepUntil(KelTime time);

// Module start and stop from the Os init table. The exit-callback list
// takes its entries from the process-wide heap allocator, which must be up.
KelBool KelThreadInitialize(void);
void KelThreadUninitialize(void);

// Test seam: the allocator of the exit-callback entries (null: the
// process-wide heap allocator again). Only while the list is empty.
void KelThreadSetExitCallbackAllocator_(KelAllocator *allocator);

#endif
