#include "Kel/Os/KelThread.h"

#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelPair.h"

namespace {

using ExitEntry = KelPair_KelThreadExitCallback__KelVoidPtr;

// Module state: the key whose value in each started thread is its record,
// and the exit-callback list with its recursive mutex.
pthread_key_t selfKey;
bool selfKeyCreated = false;
KelMutex exitListMutex;
KelList_KelPair_KelThreadExitCallback__KelVoidPtr exitList;
KelAllocator *exitListAllocator = nullptr;

// Longest name the platform keeps for a thread (16 bytes with the zero).
constexpr size_t systemNameLength = 15;

ExitEntry MakeEntry(KelThreadExitCallbackFunc callback, void *data) { return ExitEntry{{callback}, data}; }

// Runs every exit callback on the exiting thread. The list is copied first,
// so callbacks may add or remove entries without changing this run; when
// the copy cannot be made no callback runs.
void RunExitCallbacks(KelThread *thread) {
    KelList<ExitEntry> copy;
    {
        KelMutexLocker lock(&exitListMutex);
        if (!KelListConstructCopy(&copy, &exitList)) {
            return;
        }
    }
    for (KelListIterator<ExitEntry> it = KelListBegin(&copy); !KelListIteratorEqual(it, KelListEnd(&copy));
         KelListIteratorIncrement(&it)) {
        ExitEntry *entry = KelListIteratorContentOf(it);
        entry->first.function(thread, entry->second);
    }
    KelListDestruct(&copy);
}

// The start routine of every KelThread.
void *wrapper(void *arg) {
    KelThread *thread = static_cast<KelThread *>(arg);
    // The handle was stored by pthread_create before this thread ran.
    pthread_setspecific(selfKey, thread);
    KelLogSetThreadName_(thread->name);

    char systemName[systemNameLength + 1];
    strncpy(systemName, thread->name, systemNameLength);
    systemName[systemNameLength] = '\0';
    pthread_setname_np(pthread_self(), systemName);  // for debuggers only; failure changes nothing

    thread->result = thread->function(thread, thread->userData);
    RunExitCallbacks(thread);
    return reinterpret_cast<void *>(static_cast<intptr_t>(thread->result));
}

void ReadPriorityRange(const pthread_attr_t *attributes, int *low, int *high) {
    int policy;
    int ret = pthread_attr_getschedpolicy(attributes, &policy);
    KEL_ASSERT(ret == 0);
    int min = sched_get_priority_min(policy);
    int max = sched_get_priority_max(policy);
    ret = min == -1 || max == -1 ? -1 : 0;
    KEL_ASSERT(ret == 0);
    *low = min < max ? min : max;
    *high = min < max ? max : min;
}

// The priority range of a fresh default attributes object.
void DefaultPriorityRange(int *low, int *high) {
    pthread_attr_t attributes;
    int ret = pthread_attr_init(&attributes);
    KEL_ASSERT(ret == 0);
    ReadPriorityRange(&attributes, low, high);
    pthread_attr_destroy(&attributes);
}

}  // namespace

KelThreadId KelThreadIdGetCurrent(void) { return KelThreadId{pthread_self()}; }

KelBool KelThreadAddGlobalExitCallback(KelThreadExitCallbackFunc callback, void *data) {
    ExitEntry wanted = MakeEntry(callback, data);
    KelMutexLocker lock(&exitListMutex);
    for (KelListIterator<ExitEntry> it = KelListBegin(&exitList); !KelListIteratorEqual(it, KelListEnd(&exitList));
         KelListIteratorIncrement(&it)) {
        if (KelPairEqual(KelListIteratorContentOf(it), &wanted)) {
            return true;
        }
    }
    return KelListPushBack(&exitList, &wanted);
}

KelBool KelThreadRemoveGlobalExitCallback(KelThreadExitCallbackFunc callback, void *data) {
    ExitEntry wanted = MakeEntry(callback, data);
    KelMutexLocker lock(&exitListMutex);
    bool removed = false;
    KelListIterator<ExitEntry> it = KelListBegin(&exitList);
    while (!KelListIteratorEqual(it, KelListEnd(&exitList))) {
        if (KelPairEqual(KelListIteratorContentOf(it), &wanted)) {
            it = KelListErase(&exitList, it);
            removed = true;
        } else {
            KelListIteratorIncrement(&it);
        }
    }
    return removed;
}

KelThread *KelThreadConstruct(KelThread *thread, const char *name, KelInt32 priority, KelSizeT stackSize,
                              KelThreadFunc function, void *userData) {
    strncpy(thread->name, name, kelThreadNameSize - 1);
    thread->name[kelThreadNameSize - 1] = '\0';
    thread->priority = priority;
    thread->stackSize = stackSize;
    thread->function = function;
    thread->userData = userData;
    thread->result = 0;
    thread->state = KEL_THREAD_STATE_CONSTRUCTED;

    int ret = pthread_attr_init(&thread->attributes);
    KEL_ASSERT(ret == 0);
    int low, high;
    ReadPriorityRange(&thread->attributes, &low, &high);
    if (priority < low || priority > high) {
        pthread_attr_destroy(&thread->attributes);
        return nullptr;
    }
    // The attributes inherit the creator's scheduling, as they do by
    // default; the priority stored here is what the policy allows.
    struct sched_param param;
    ret = pthread_attr_getschedparam(&thread->attributes, &param);
    KEL_ASSERT(ret == 0);
    param.sched_priority = priority;
    ret = pthread_attr_setschedparam(&thread->attributes, &param);
    KEL_ASSERT(ret == 0);
    if (stackSize != 0 && pthread_attr_setstacksize(&thread->attributes, stackSize) != 0) {
        pthread_attr_destroy(&thread->attributes);
        return nullptr;
    }
    return thread;
}

void KelThreadDestruct(KelThread *thread) {
    if (thread->state == KEL_THREAD_STATE_STARTED) {
        KelThreadJoin(thread);
    }
    pthread_attr_destroy(&thread->attributes);
}

KelBool KelThreadStart(KelThread *thread) {
    if (thread->state != KEL_THREAD_STATE_CONSTRUCTED) {
        return false;
    }
    thread->state = KEL_THREAD_STATE_STARTED;
    if (pthread_create(&thread->handle, &thread->attributes, wrapper, thread) != 0) {
        thread->state = KEL_THREAD_STATE_CONSTRUCTED;
        return false;
    }
    return true;
}

KelInt32 KelThreadJoin(KelThread *thread) {
    if (thread->state == KEL_THREAD_STATE_STARTED) {
        int ret = pthread_join(thread->handle, nullptr);
        KEL_ASSERT(ret == 0);
        thread->state = KEL_THREAD_STATE_JOINED;
    }
    return thread->result;
}

KelThread *KelThreadSelf(void) {
    if (!selfKeyCreated) {
        return nullptr;
    }
    return static_cast<KelThread *>(pthread_getspecific(selfKey));
}

const char *KelThreadGetName(const KelThread *thread) { return thread ? thread->name : "unknown"; }

KelInt32 KelThreadGetPriorityMin(void) {
    int low, high;
    DefaultPriorityRange(&low, &high);
    return low;
}

KelInt32 KelThreadGetPriorityMax(void) {
    int low, high;
    DefaultPriorityRange(&low, &high);
    return high;
}

void KelThreadSleepUntil(KelTime time) {
    // The wait is recomputed from the clock after every interruption, and in
    // slices under the test clock, so the sleep ends at the deadline as the
    // monotonic clock sees it.
    constexpr KelTime longestSlice = 3600LL * 1000000000;
    for (;;) {
        KelTime wait = KelTimeGetWaitDurationForDeadline_(time);
        if (wait == 0) {
            return;
        }
        if (wait > longestSlice) {
            wait = longestSlice;  // also covers no deadline at all
        }
        struct timespec request = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
        if (nanosleep(&request, nullptr) != 0 && errno != EINTR) {
            return;  // any failure but an interruption ends the sleep early
        }
    }
}

void KelThreadSleep(KelTime duration) {
    if (duration <= 0) {
        return;
    }
    KelTime now = KelTimeGetCurrentMonotonicTime();
    KelTime deadline = duration > KEL_TIME_INFINITE - now ? KEL_TIME_INFINITE : now + duration;
    KelThreadSleepUntil(deadline);
}

KelBool KelThreadInitialize(void) {
    if (pthread_key_create(&selfKey, nullptr) != 0) {
        return false;
    }
    if (!KelMutexConstruct(&exitListMutex)) {
        pthread_key_delete(selfKey);
        return false;
    }
    selfKeyCreated = true;
    exitListAllocator = KelMallocAllocatorGetDefault();
    KelListConstructDefault(&exitList, exitListAllocator);
    return true;
}

void KelThreadUninitialize(void) {
    KelListDestruct(&exitList);
    KelMutexDestruct(&exitListMutex);
    selfKeyCreated = false;
    pthread_key_delete(selfKey);
}

void KelThreadSetExitCallbackAllocator_(KelAllocator *allocator) {
    KelMutexLocker lock(&exitListMutex);
    KEL_ASSERT(KelListEmpty(&exitList));
    exitListAllocator = allocator ? allocator : KelMallocAllocatorGetDefault();
    KelListConstructDefault(&exitList, exitListAllocator);
}
