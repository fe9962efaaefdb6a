// The one way an audio thread takes a device's mutex.
//
// A platform start, stop or move holds the device's mutex while it takes the
// back end's lock, and raises the device's starting-or-stopping count before
// it does; the audio thread holds the back end's lock while it delivers or
// pulls. So the audio thread must not block on the device's mutex: it tries
// it, and gives up as soon as the count shows a start or stop under way.
#ifndef KEL_DEVICEMANAGER_KELAUDIODEVICELOCK_H
#define KEL_DEVICEMANAGER_KELAUDIODEVICELOCK_H

#include <sched.h>

#include <atomic>

#include "Kel/Os/KelMutex.h"

// True with the mutex held; false (not held) while a start or stop runs.
inline bool KelAudioDeviceLockUnlessBusy_(KelMutex *mutex, const std::atomic<KelInt32> *busy) {
    for (;;) {
        if (busy->load(std::memory_order_acquire) > 0) {
            return false;
        }
        if (pthread_mutex_trylock(&mutex->mutex) == 0) {
            return true;
        }
        sched_yield();
    }
}

// Raises a device's starting-or-stopping count for a scope.
class KelAudioDeviceBusy {
  public:
    explicit KelAudioDeviceBusy(std::atomic<KelInt32> *count) : count_(count) { count_->fetch_add(1); }
    ~KelAudioDeviceBusy() { count_->fetch_sub(1); }
    KelAudioDeviceBusy(const KelAudioDeviceBusy &) = delete;
    KelAudioDeviceBusy &operator=(const KelAudioDeviceBusy &) = delete;

  private:
    std::atomic<KelInt32> *count_;
};

#endif
