/*
 * Runs one thread per capturer as a state machine under one mutex. Start stores the request, sets
 * CAPTURING and wakes the thread, which calls KelWindowCapturerCapture_ once per interval; Stop
 * sets STOPPING and waits until the thread has released its resources and set STOPPED. The thread
 * drops the mutex around capture, release and sleep, so other calls get in between. Destruction
 * stops and joins the thread before it destroys the mutex.
 */
#include "Kel/DeviceManager/KelWindowCapturer.h"

#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Platform/KelPlatformX11.h"

namespace {

KelInt logCategory = -1;
KelInt overlapCategory = -1;
constexpr KelInt64 kDefaultInterval = 333333333;

// Without a display the loop still runs and answers stops; it just captures nothing.
KelInt32 CaptureThread(KelThread *, void *userData) {
    auto *w = static_cast<KelWindowCapturer *>(userData);
    const bool display = KelPlatformX11Acquire();
    std::unique_lock<std::mutex> lock(w->mutex);
    while (w->alive) {
        if (w->state == KEL_WINDOW_CAPTURER_STATE_STOPPING) {
            // The state stays STOPPING while the lock is off, so a concurrent Start polls until
            // the release is done.
            lock.unlock();
            KelWindowCapturerRelease_(w);
            lock.lock();
            w->state = KEL_WINDOW_CAPTURER_STATE_STOPPED;
            w->stopped.notify_all();
            continue;
        }
        if (w->state == KEL_WINDOW_CAPTURER_STATE_STOPPED) {
            // The loop tests alive and state again after the wait, so a spurious wake-up just
            // waits once more.
            w->started.wait(lock);
            continue;
        }
        // Taken before the capture, so capture time counts towards the interval: 10 ms of work in
        // a 40 ms interval leaves 30 ms of sleep. A stop is noticed only after that sleep.
        const KelTime deadline = KelTimeGetCurrentMonotonicTime() + w->frameInterval;
        lock.unlock();
        if (display) {
            KelWindowCapturerCapture_(w, deadline);
        }
        KelThreadSleepUntil(deadline);
        lock.lock();
    }
    lock.unlock();
    KelWindowCapturerRelease_(w);
    if (display) {
        KelPlatformX11Release();
    }
    return 0;
}

}  // namespace

KelInt KelWindowCapturerGetLogCategory_(void) { return logCategory; }

KelBool KelWindowCapturerInitialize(void) {
    logCategory = KelLogRegisterCategory("KelWindowCapturer", "Window Capturer Logging");
    overlapCategory = KelLogRegisterCategory("KelWindowOverlap", "Window overlap Logging");
    return logCategory != -1 && overlapCategory != -1;
}

void KelWindowCapturerUninitialize(void) {
    logCategory = -1;
    overlapCategory = -1;
}

KelWindowCapturer *KelWindowCapturerConstruct(KelWindowCapturer *w, KelAllocator *allocator) {
    // Built in place in the caller's memory, so the failure path and KelWindowCapturerDestruct
    // have to call the destructors by hand.
    new (&w->mutex) std::mutex();
    new (&w->started) std::condition_variable();
    new (&w->stopped) std::condition_variable();
    w->allocator = allocator;
    w->state = KEL_WINDOW_CAPTURER_STATE_STOPPED;
    w->alive = true;
    w->window = 0;
    w->frameInterval = kDefaultInterval;
    w->frameCallback = nullptr;
    w->eventCallback = nullptr;
    w->flags = 0;
    w->userData = nullptr;
    w->reportedWidth = w->reportedHeight = 0;
    w->redirected = false;
    if (KelThreadConstruct(&w->thread, "Window capturer", KelThreadGetPriorityMax(), 0, CaptureThread, w) == nullptr ||
        !KelThreadStart(&w->thread)) {
        KEL_LOG_DEBUG(logCategory, "KelWindowCapturerConstruct_ failed");
        w->stopped.~condition_variable();
        w->started.~condition_variable();
        w->mutex.~mutex();
        return nullptr;
    }
    return w;
}

void KelWindowCapturerDestruct(KelWindowCapturer *w) {
    KelWindowCapturerStop(w);
    {
        // Cleared under the mutex, so the thread cannot miss the wake-up between its test of alive
        // and its wait.
        std::lock_guard<std::mutex> lock(w->mutex);
        w->alive = false;
        w->started.notify_all();
    }
    KelThreadJoin(&w->thread);
    KelThreadDestruct(&w->thread);
    w->stopped.~condition_variable();
    w->started.~condition_variable();
    w->mutex.~mutex();
}

KelBool KelWindowCapturerStart(KelWindowCapturer *w, KelWindowCapturerWindowId window,
                               KelWindowCapturerFrameCallback frameCallback,
                               KelWindowCapturerEventCallback eventCallback, KelUint32 flags, KelInt64 frameInterval,
                               void *userData) {
    std::unique_lock<std::mutex> lock(w->mutex);
    while (w->state == KEL_WINDOW_CAPTURER_STATE_STOPPING) {
        lock.unlock();
        KelThreadSleep(KelTimeMsecs(100));
        KEL_LOG_DEBUG(logCategory, "Closing state, polling for close state.");
        lock.lock();
    }
    // A capturer that is already capturing or hidden keeps its window and callbacks, and the call
    // still returns true.
    if (w->state == KEL_WINDOW_CAPTURER_STATE_STOPPED) {
        w->window = window;
        w->frameCallback = frameCallback;
        w->eventCallback = eventCallback;
        w->userData = userData;
        w->flags = flags;
        w->frameInterval = frameInterval;
        w->reportedWidth = w->reportedHeight = 0;
        w->state = KEL_WINDOW_CAPTURER_STATE_CAPTURING;
        w->started.notify_all();
    }
    return true;
}

// Must not be called from a callback on the capture thread, which is the thread it waits for.
void KelWindowCapturerStop(KelWindowCapturer *w) {
    std::unique_lock<std::mutex> lock(w->mutex);
    if (w->state != KEL_WINDOW_CAPTURER_STATE_CAPTURING && w->state != KEL_WINDOW_CAPTURER_STATE_HIDDEN) {
        return;
    }
    w->frameCallback = nullptr;
    w->state = KEL_WINDOW_CAPTURER_STATE_STOPPING;
    w->stopped.wait(lock, [w] { return w->state == KEL_WINDOW_CAPTURER_STATE_STOPPED; });
}

KelBool KelWindowCapturerIsStarted(KelWindowCapturer *w) {
    std::lock_guard<std::mutex> lock(w->mutex);
    return w->alive;
}

KelUint32 KelWindowCapturerGetState(KelWindowCapturer *w) {
    std::lock_guard<std::mutex> lock(w->mutex);
    return w->state;
}

void KelWindowCapturerSetState(KelWindowCapturer *w, KelUint32 state) {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->state = state;
}

KelBool KelWindowCapturerExecuteCallback(KelWindowCapturer *w, KelVideoFrame *frame, void *userData) {
    KelWindowCapturerFrameCallback callback;
    {
        // The pointer is copied under the lock and called without it, so the callback may itself
        // call methods that take the mutex, such as KelWindowCapturerGetState.
        std::lock_guard<std::mutex> lock(w->mutex);
        if (w->state != KEL_WINDOW_CAPTURER_STATE_CAPTURING || w->frameCallback == nullptr) {
            return false;
        }
        callback = w->frameCallback;
    }
    KEL_LOG_DEBUG(logCategory, "Window capturer callback called");
    return callback(w, frame, userData);
}
