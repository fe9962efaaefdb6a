/*
 * Runs the platform-independent half of screen capture: it owns the settings, the copied screen
 * and the started, stopping, stopped cycle, and leaves the capturing to the functions with a
 * trailing underscore. Start fills in the settings under the mutex and then calls the platform
 * half; Stop calls it between two locked sections. The platform code hands frames back through
 * ExecuteCallback. The screen copy exists from a successful Start until the end of Stop.
 */
#include "Kel/DeviceManager/KelDesktopCapturer.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Utils/KelMisc.h"

namespace {

KelInt logCategory = -1;
// Holds until the first Start, which stores the caller's interval instead.
constexpr KelInt64 kDefaultInterval = 333333333;  // 3 frames a second

enum : KelUint32 { kStarted = 0, kStopping = 1, kStopped = 2 };

const char *Name(KelDesktopCapturer *c) { return KelStringGetCStr(&c->screen.name); }
const char *Id(KelDesktopCapturer *c) { return KelStringGetCStr(&c->screen.id); }

}  // namespace

KelInt KelDesktopCapturerGetLogCategory_(void) { return logCategory; }

KelBool KelDesktopCapturerInitialize(void) {
    logCategory = KelLogRegisterCategory("KelDesktopCapturer", "Desktop Capturer Logging");
    return logCategory != -1;
}

void KelDesktopCapturerUninitialize(void) { logCategory = -1; }

KelDesktopCapturer *KelDesktopCapturerConstruct(KelDesktopCapturer *c, KelAllocator *allocator) {
    c->allocator = allocator;
    c->started.store(false);
    c->frameInterval = kDefaultInterval;
    c->callback = nullptr;
    c->flags = 0;
    c->haveScreen = false;
    c->userData = nullptr;
    c->platform = nullptr;
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        return nullptr;
    }
    if (!KelDesktopCapturerConstruct_(c)) {
        KEL_LOG_DEBUG(logCategory, "KelDesktopCapturerConstruct_ failed");
        KelMutexDestruct(&c->mutex);
        return nullptr;
    }
    // Set last, once the mutex and the platform half both exist.
    c->state = kStopped;
    return c;
}

void KelDesktopCapturerDestruct(KelDesktopCapturer *c) {
    // Stop must come first, as it ends the capture and still needs the platform half and the
    // mutex. It returns at once if nothing runs.
    KelDesktopCapturerStop(c);
    KelDesktopCapturerDestruct_(c);
    KelMutexDestruct(&c->mutex);
}

KelBool KelDesktopCapturerStart(KelDesktopCapturer *c, const KelScreen *screen,
                                KelDesktopCapturerFrameCallback callback, KelUint32 flags, KelInt64 frameInterval,
                                void *userData) {
    KEL_ASSERT(screen != nullptr);
    // Polls without holding the mutex between looks, because Stop needs it to reach the stopped
    // state.
    while (KelDesktopCapturerGetState(c) == kStopping) {
        KEL_LOG_DEBUG(logCategory,
                      "Desktop capturer for screen %s (%s) is now stopping; waiting for the operation to complete",
                      Name(c), Id(c));
        KelThreadSleep(KelTimeMsecs(100));
    }
    KelMutexLocker lock(&c->mutex);
    // An already running capturer reports success and keeps its present screen, callback and
    // interval; the new arguments are ignored.
    if (c->state != kStopped) {
        return true;
    }
    if (KelScreenConstructCopy(&c->screen, screen) == nullptr) {
        return false;
    }
    c->screen.eventCallback = nullptr;  // the copy reports nothing
    c->screen.eventUserData = nullptr;
    c->haveScreen = true;
    c->callback = callback;
    c->userData = userData;
    c->flags = flags;
    c->frameInterval = frameInterval;
    // Raised before the platform half starts, so code it launches finds the flag already true. A
    // failed start lowers it again and releases the screen copy.
    c->started.store(true);
    if (!KelDesktopCapturerStart_(c)) {
        c->started.store(false);
        c->state = kStopped;
        KelScreenDestruct(&c->screen);
        c->haveScreen = false;
        return false;
    }
    c->state = kStarted;
    KEL_LOG_INFO(logCategory, "Desktop capturer started for screen %s (%s)", Name(c), Id(c));
    return true;
}

void KelDesktopCapturerStop(KelDesktopCapturer *c) {
    {
        KelMutexLocker lock(&c->mutex);
        // A second stop, or one during a stop in progress, returns here without waiting for the
        // first to finish.
        if (c->state != kStarted) {
            return;
        }
        c->started.store(false);
        c->state = kStopping;
    }
    // Called without the mutex: this joins the capture thread, which would block for ever if it
    // asked for the state meanwhile.
    KelDesktopCapturerStop_(c);
    KelMutexLocker lock(&c->mutex);
    // Becomes visible to a waiting Start when the lock is released, after the old screen is gone,
    // so the new copy cannot be overwritten or destroyed by this stop.
    c->state = kStopped;
    KEL_LOG_INFO(logCategory, "Desktop capturer stopped for screen %s (%s)", Name(c), Id(c));
    KelScreenDestruct(&c->screen);
    c->haveScreen = false;
    c->callback = nullptr;
}

KelBool KelDesktopCapturerIsStarted(KelDesktopCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return c->started.load();
}

KelUint32 KelDesktopCapturerGetState(KelDesktopCapturer *c) {
    KelMutexLocker lock(&c->mutex);
    return c->state;
}

// Stores the value as given, with no check that the transition makes sense.
void KelDesktopCapturerSetState(KelDesktopCapturer *c, KelUint32 state) {
    KelMutexLocker lock(&c->mutex);
    c->state = state;
}

const KelScreen *KelDesktopCapturerGetScreen(KelDesktopCapturer *c) { return c->haveScreen ? &c->screen : nullptr; }

// Passes on the userData argument, not the one Start stored. Without a callback the result is
// false.
KelBool KelDesktopCapturerExecuteCallback(KelDesktopCapturer *c, KelVideoFrame *frame, void *userData) {
    return c->callback != nullptr ? c->callback(c, frame, userData) : false;
}
