// A one-shot timer on the heap together with the allocator that frees it.
// Created stopped: callers start it with KelTimerStart on &timer->timer.
#ifndef KEL_CONFERENCESERVER_UTILS_KELCSTIMER_H
#define KEL_CONFERENCESERVER_UTILS_KELCSTIMER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTimer.h"

struct KelCsTimer {
    KelTimer timer;
    KelAllocator *allocator;
};

// Null when the callback, the manager or the allocator is missing or the
// record cannot be had.
KelCsTimer *KelCsTimerCreate(KelTimerCallback callback, void *userData, KelTimerManager *manager,
                             KelAllocator *allocator);
// Destructs the timer (waiting for a callback running on another thread) and
// frees the record; null is ignored.
void KelCsTimerDestroy(KelCsTimer *timer);

#endif
