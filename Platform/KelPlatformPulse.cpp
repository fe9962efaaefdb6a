#include "Platform/KelPlatformPulse.h"

#include <pthread.h>

namespace {

constexpr int kMaxListeners = 8;

struct ListenerSlot {
    KelPlatformPulseListener listener;
    void *userData;
};

// Guards the use count and the mainloop pointer; the mainloop lock guards
// the rest (context and listeners), since callbacks read them.
pthread_mutex_t useMutex = PTHREAD_MUTEX_INITIALIZER;
int useCount = 0;
pa_threaded_mainloop *mainloop = nullptr;
pa_context *context = nullptr;
ListenerSlot listeners[kMaxListeners];

void OnSubscription(pa_context *, pa_subscription_event_type_t event, uint32_t index, void *) {
    for (const ListenerSlot &slot : listeners) {
        if (slot.listener != nullptr) {
            slot.listener(slot.userData, event, index);
        }
    }
}

void OnContextState(pa_context *c, void *) {
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
        pa_context_set_subscribe_callback(c, OnSubscription, nullptr);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                              PA_SUBSCRIPTION_MASK_SERVER);
        pa_operation *op = pa_context_subscribe(c, mask, nullptr, nullptr);
        if (op != nullptr) {
            pa_operation_unref(op);
        }
    }
    pa_threaded_mainloop_signal(mainloop, 0);
}

void DropContext() {
    if (context != nullptr) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
}

}  // namespace

bool KelPlatformPulseAcquire(void) {
    pthread_mutex_lock(&useMutex);
    bool ok = true;
    if (useCount == 0) {
        mainloop = pa_threaded_mainloop_new();
        ok = mainloop != nullptr;
        // Named before it starts: the loop thread takes the name as it
        // begins. Named once running, libpulse renames the calling thread
        // instead (the program's main thread, whose name is how the system
        // and the uninstaller find the running client).
        if (ok) {
            pa_threaded_mainloop_set_name(mainloop, "PulseAudio loop");
        }
        if (ok && pa_threaded_mainloop_start(mainloop) < 0) {
            pa_threaded_mainloop_free(mainloop);
            mainloop = nullptr;
            ok = false;
        }
    }
    if (ok) {
        ++useCount;
    }
    pthread_mutex_unlock(&useMutex);
    return ok;
}

void KelPlatformPulseRelease(void) {
    pthread_mutex_lock(&useMutex);
    if (useCount > 0 && --useCount == 0) {
        pa_threaded_mainloop_lock(mainloop);
        DropContext();
        pa_threaded_mainloop_unlock(mainloop);
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
        mainloop = nullptr;
    }
    pthread_mutex_unlock(&useMutex);
}

bool KelPlatformPulseConnect(void) {
    if (mainloop == nullptr || pa_threaded_mainloop_in_thread(mainloop)) {
        return false;
    }
    KelPlatformPulseLocker lock;
    if (context != nullptr) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (PA_CONTEXT_IS_GOOD(state)) {
            // Another thread's connect is under way: wait for its outcome.
            while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) &&
                   pa_context_get_state(context) != PA_CONTEXT_READY) {
                pa_threaded_mainloop_wait(mainloop);
            }
            return context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY;
        }
        DropContext();
    }
    context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "Talvo");
    if (context == nullptr) {
        return false;
    }
    pa_context_set_state_callback(context, OnContextState, nullptr);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        DropContext();
        return false;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            DropContext();
            return false;
        }
        pa_threaded_mainloop_wait(mainloop);
    }
}

void KelPlatformPulseLock(void) { pa_threaded_mainloop_lock(mainloop); }
void KelPlatformPulseUnlock(void) { pa_threaded_mainloop_unlock(mainloop); }

pa_context *KelPlatformPulseContext(void) {
    return context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY ? context : nullptr;
}

bool KelPlatformPulseInLoopThread(void) { return mainloop != nullptr && pa_threaded_mainloop_in_thread(mainloop); }

void KelPlatformPulseWait(void) { pa_threaded_mainloop_wait(mainloop); }
void KelPlatformPulseSignal(void) { pa_threaded_mainloop_signal(mainloop, 0); }

bool KelPlatformPulseWaitOperation(pa_operation *op) {
    if (op == nullptr) {
        return false;
    }
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && KelPlatformPulseContext() != nullptr) {
        pa_threaded_mainloop_wait(mainloop);
    }
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

bool KelPlatformPulseAddListener(KelPlatformPulseListener listener, void *userData) {
    KelPlatformPulseLocker lock;
    for (ListenerSlot &slot : listeners) {
        if (slot.listener == nullptr) {
            slot = {listener, userData};
            return true;
        }
    }
    return false;
}

void KelPlatformPulseRemoveListener(KelPlatformPulseListener listener, void *userData) {
    KelPlatformPulseLocker lock;
    for (ListenerSlot &slot : listeners) {
        if (slot.listener == listener && slot.userData == userData) {
            slot = {nullptr, nullptr};
        }
    }
}
