/*
 * Keeps the common part of a camera: its names, sorted capabilities, configuration, state and
 * callbacks, while the device work goes to hooks such as KelVideoCapturerStart_ and
 * KelVideoCapturerStop_. The state runs from stopped to started, then through stopping back to
 * stopped, and a start waits while a stop is under way. Frames come in through
 * KelVideoCapturerAddFrame and go straight to the callback given at start. One mutex covers the
 * state and the configuration; a second one covers the handover of callbacks, so a frame can be
 * delivered while the first is held.
 */
#include "Kel/DeviceManager/KelVideoCapturer.h"

#include <stdio.h>

#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelThread.h"

namespace {

// Stays -1 until KelVideoCapturerInitialize registers the category;
// KelVideoCapturerGetLogCategory_ hands it to other code.
KelInt logCategory = -1;

// The longest frame interval there is: a camera with no mode is never due.
constexpr KelInt64 kNeverInterval = 9223372036854775807LL;

// Sorts the list and drops repeats. The sort has to come first, because std::unique removes only
// equal neighbours. The order matters to callers: entry 0 becomes the default configuration, and
// its format is used when a start names none.
void SortCapabilities(KelVideoCapturer *c) {
    KelVideoCapturerCapability *first = c->capabilities.begin;
    KelVideoCapturerCapability *last = c->capabilities.end;
    std::sort(first, last, [](const KelVideoCapturerCapability &a, const KelVideoCapturerCapability &b) {
        return KelVideoCapturerCapabilityLess(&a, &b) != 0;
    });
    KelVideoCapturerCapability *end = std::unique(
        first, last, [](const KelVideoCapturerCapability &a, const KelVideoCapturerCapability &b) {
            return KelVideoCapturerCapabilityEqual(&a, &b) != 0;
        });
    KelVectorEraseRange(&c->capabilities, end, last);
}

// One line "WxH@rate/format, ..." in a text of 43 bytes a capability less
// one, cut short where a longer list would not fit.
void LogCapabilities(KelVideoCapturer *c) {
    const KelSizeT count = KelVectorSize(&c->capabilities);
    // An empty list must leave here, since 43 * count - 1 would fall below zero.
    if (count == 0) {
        return;
    }
    const KelSizeT size = 43 * count - 1;
    auto *text = static_cast<char *>(KelAllocatorAllocate(c->allocator, size));
    if (text == nullptr) {
        return;
    }
    text[0] = '\0';
    KelSizeT used = 0;
    for (KelSizeT i = 0; i < count && used + 1 < size; ++i) {
        const KelVideoCapturerCapability *cap = KelVectorAt(&c->capabilities, i);
        char format[5];
        const int n = snprintf(text + used, size - used, i + 1 < count ? "%dx%d@%.2f/%s, " : "%dx%d@%.2f/%s",
                               static_cast<int>(cap->width), static_cast<int>(cap->height),
                               1000000000.0 / static_cast<double>(cap->frameInterval),
                               KelMediaFormatToCStr(&cap->mediaFormat, format));
        if (n < 0) {
            break;
        }
        // snprintf returns the length the entry would have had, which may exceed the room left.
        // The cap at size - 1 keeps used inside the buffer and ends the loop once the text is
        // full.
        used = std::min(size - 1, used + static_cast<KelSizeT>(n));
    }
    KEL_LOG_INFO(logCategory, "Video Capturer %s (%s) Capbilities: %s", KelStringGetCStr(&c->name),
                 KelStringGetCStr(&c->id), text);
    KelAllocatorDeallocate(c->allocator, text, size);
}

// Brings every field to a valid stopped state, or returns false with nothing left constructed. The
// capability list comes last, so the failure path has only strings and mutexes to undo.
bool ConstructFields(KelVideoCapturer *c, const KelString *name, const KelString *id, const KelString *manufacturer,
                     KelAllocator *allocator) {
    c->state = KEL_VIDEO_CAPTURER_STATE_STOPPED;
    c->started = false;
    c->inSuspendedCallback = false;
    c->inUnsuspendedCallback = false;
    c->position = 0;
    c->implementation = nullptr;
    c->allocator = allocator;
    c->frameCallback = nullptr;
    c->frameUserData = nullptr;
    c->suspendedCallback = nullptr;
    c->suspendedUserData = nullptr;
    c->unsuspendedCallback = nullptr;
    c->unsuspendedUserData = nullptr;
    c->dropLateFrames = true;
    // A placeholder until a capability or a start replaces it; with this interval the sampling
    // rate comes out as 0.
    KelVideoCapturerCapabilityConstruct(&c->configuration, 0, 1, 1, kNeverInterval);
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        return false;
    }
    if (KelMutexConstruct(&c->callbackMutex) == nullptr) {
        KelMutexDestruct(&c->mutex);
        return false;
    }
    bool ok = KelStringConstructCStrLen(&c->name, KelStringGetCStr(name), name->length, allocator) != nullptr;
    bool okId = ok && KelStringConstructCStrLen(&c->id, KelStringGetCStr(id), id->length, allocator) != nullptr;
    bool okMaker = okId && KelStringConstructCStrLen(&c->manufacturer, KelStringGetCStr(manufacturer),
                                                     manufacturer->length, allocator) != nullptr;
    if (okMaker) {
        KelVectorConstructDefault(&c->capabilities, allocator);
        return true;
    }
    // ok and okId tell how far the strings got; what was made is undone in reverse order.
    if (okId) KelStringDestruct(&c->id);
    if (ok) KelStringDestruct(&c->name);
    KelMutexDestruct(&c->callbackMutex);
    KelMutexDestruct(&c->mutex);
    return false;
}

// Undoes a successful ConstructFields in reverse order. It must not follow a failed one, which has
// already cleaned up after itself.
void DestructFields(KelVideoCapturer *c) {
    KelVectorDestruct(&c->capabilities);
    KelStringDestruct(&c->manufacturer);
    KelStringDestruct(&c->id);
    KelStringDestruct(&c->name);
    KelMutexDestruct(&c->callbackMutex);
    KelMutexDestruct(&c->mutex);
}

// Shared by both public constructors, which differ only in the hook that runs. The fields are made
// first so that the hook finds an empty capability list and the allocator ready; whatever it added
// is then sorted, and the first entry becomes the configuration. A failing hook has the fields
// torn down and gives null.
KelVideoCapturer *ConstructWith(KelVideoCapturer *c, const KelString *name, const KelString *id,
                                const KelString *manufacturer, KelAllocator *allocator, bool staticList) {
    if (!ConstructFields(c, name, id, manufacturer, allocator)) {
        return nullptr;
    }
    KelVideoCapturer *made = staticList ? KelVideoCapturerConstructWithStaticList_(c, nullptr)
                                        : KelVideoCapturerConstruct_(c, nullptr);
    if (made == nullptr) {
        DestructFields(c);
        return nullptr;
    }
    SortCapabilities(c);
    if (!KelVectorEmpty(&c->capabilities)) {
        c->configuration = *KelVectorAt(&c->capabilities, 0);
    }
    LogCapabilities(c);
    return c;
}

// Leaves out the names, the capability list, the mutexes and implementation. Both callers hold the
// other capturer's mutex and copy the names and the list themselves.
void CopyScalars(KelVideoCapturer *c, const KelVideoCapturer *other) {
    c->state = other->state;
    c->started = other->started;
    c->inSuspendedCallback = other->inSuspendedCallback;
    c->inUnsuspendedCallback = other->inUnsuspendedCallback;
    c->allocator = other->allocator;
    c->frameCallback = other->frameCallback;
    c->frameUserData = other->frameUserData;
    c->suspendedCallback = other->suspendedCallback;
    c->suspendedUserData = other->suspendedUserData;
    c->unsuspendedCallback = other->unsuspendedCallback;
    c->unsuspendedUserData = other->unsuspendedUserData;
    c->position = other->position;
    c->dropLateFrames = other->dropLateFrames;
    c->configuration = other->configuration;
}

// Calls one suspension callback outside the callback mutex, its flag raised
// so destruction waits for it.
void NotifySuspension(KelVideoCapturer *c, bool suspended) {
    KelMutexLock(&c->callbackMutex);
    KEL_LOG_INFO(logCategory, suspended ? "Video Capturer %s (%s) has been suspended"
                                        : "Video Capturer %s (%s) has been unsuspended",
                 KelStringGetCStr(&c->name), KelStringGetCStr(&c->id));
    // Callback and user data are read under one lock, so a registration running at the same time
    // cannot mix an old one with a new one.
    KelVideoCapturerSuspendCallback callback = suspended ? c->suspendedCallback : c->unsuspendedCallback;
    void *userData = suspended ? c->suspendedUserData : c->unsuspendedUserData;
    if (callback == nullptr) {
        KelMutexUnlock(&c->callbackMutex);
        return;
    }
    // Raised before the unlock: a destruct that takes the mutex next sees the flag and waits.
    KelBool *flag = suspended ? &c->inSuspendedCallback : &c->inUnsuspendedCallback;
    *flag = true;
    KelMutexUnlock(&c->callbackMutex);
    // With the mutex free, the callback may register another one. It must not destruct the
    // capturer, because the destruct would wait for a flag that falls only after the callback
    // returns.
    callback(c, userData);
    KelMutexLock(&c->callbackMutex);
    *flag = false;
    KelMutexUnlock(&c->callbackMutex);
}

}  // namespace

KelBool KelVideoCapturerInitialize(void) {
    logCategory = KelLogRegisterCategory("KelVideoCapturer", "Video Capturer");
    // Without a log category the hook is not run at all.
    return logCategory != -1 && KelVideoCapturerInitialize_();
}

void KelVideoCapturerUninitialize(void) {
    logCategory = -1;
    KelVideoCapturerUninitialize_();
}

KelInt KelVideoCapturerGetLogCategory_(void) { return logCategory; }

KelVideoCapturer *KelVideoCapturerConstruct(KelVideoCapturer *capturer, const KelString *name, const KelString *id,
                                            const KelString *manufacturer, KelAllocator *allocator) {
    return ConstructWith(capturer, name, id, manufacturer, allocator, false);
}

KelVideoCapturer *KelVideoCapturerConstructWithStaticList(KelVideoCapturer *capturer, const KelString *name,
                                                          const KelString *id, const KelString *manufacturer,
                                                          KelAllocator *allocator) {
    return ConstructWith(capturer, name, id, manufacturer, allocator, true);
}

// Holds the other capturer's mutex throughout, so its state, configuration and list are copied as
// one consistent set. The defaults set by ConstructFields are overwritten by CopyScalars; a
// failure after that tears the fields down again.
KelVideoCapturer *KelVideoCapturerConstructCopy(KelVideoCapturer *capturer, KelVideoCapturer *other) {
    KelMutexLocker lock(&other->mutex);
    if (!ConstructFields(capturer, &other->name, &other->id, &other->manufacturer, other->allocator)) {
        return nullptr;
    }
    CopyScalars(capturer, other);
    if (!KelVectorAssign(&capturer->capabilities, &other->capabilities) ||
        !KelVideoCapturerConstructCopy_(capturer, other)) {
        DestructFields(capturer);
        return nullptr;
    }
    return capturer;
}

KelVideoCapturer *KelVideoCapturerAssign(KelVideoCapturer *capturer, KelVideoCapturer *other) {
    // Leaves before the same mutex would be locked twice.
    if (capturer == other) {
        return capturer;
    }
    KelMutexLocker otherLock(&other->mutex);
    KelMutexLocker lock(&capturer->mutex);
    // Nothing is rolled back on failure, so after a null return some fields may already hold the
    // new values.
    if (KelStringAssign(&capturer->name, &other->name) == nullptr ||
        KelStringAssign(&capturer->id, &other->id) == nullptr ||
        KelStringAssign(&capturer->manufacturer, &other->manufacturer) == nullptr ||
        !KelVectorAssign(&capturer->capabilities, &other->capabilities)) {
        return nullptr;
    }
    CopyScalars(capturer, other);
    return KelVideoCapturerAssign_(capturer, other) ? capturer : nullptr;
}

// The order matters: the device is stopped first, then the suspension callbacks are withdrawn and
// any running one is waited for, then the hook runs while the fields still exist, and the fields
// go last.
void KelVideoCapturerDestruct(KelVideoCapturer *capturer) {
    KelVideoCapturerStop(capturer);
    KelMutexLock(&capturer->callbackMutex);
    capturer->suspendedCallback = nullptr;
    capturer->unsuspendedCallback = nullptr;
    while (capturer->inSuspendedCallback || capturer->inUnsuspendedCallback) {
        // The mutex is let go during the sleep because NotifySuspension needs it to lower the
        // flag.
        KelMutexUnlock(&capturer->callbackMutex);
        KelThreadSleep(KelTimeMsecs(20));
        KelMutexLock(&capturer->callbackMutex);
    }
    KelMutexUnlock(&capturer->callbackMutex);
    KelVideoCapturerDestruct_(capturer);
    DestructFields(capturer);
}

// Only the id decides; capturers with other names, states or capabilities still count as equal.
KelBool KelVideoCapturerEqual(const KelVideoCapturer *a, const KelVideoCapturer *b) {
    return KelStringEqual(&a->id, &b->id);
}

KelBool KelVideoCapturerStart(KelVideoCapturer *capturer, KelUint32 width, KelUint32 height,
                              const KelMediaFormat *format, KelInt64 frameInterval,
                              KelVideoCapturerFrameCallback callback, void *userData) {
    // Waits without holding the mutex, since the stopping thread needs it to set the stopped
    // state. With a poll every 500 ms, a start can lag the end of the stop by about that long.
    while (KelVideoCapturerGetState(capturer) == KEL_VIDEO_CAPTURER_STATE_STOPPING) {
        KelThreadSleep(KelTimeMsecs(500));
    }
    KelMutexLocker lock(&capturer->mutex);
    // The new size, format and callback are ignored here; to change them, stop first.
    if (capturer->state == KEL_VIDEO_CAPTURER_STATE_STARTED) {
        return true;
    }
    KelMediaFormat chosen;
    if (format != nullptr) {
        chosen = *format;
    } else if (!KelVectorEmpty(&capturer->capabilities)) {
        chosen = KelVectorAt(&capturer->capabilities, 0)->mediaFormat;
    } else {
        return false;
    }
    // Stored before the hook runs, because the hook is given nothing but the capturer. A failed
    // start leaves this configuration in place.
    KelVideoCapturerCapabilityConstruct(&capturer->configuration, chosen, width, height, frameInterval);
    const KelInt64 interval = capturer->configuration.frameInterval;
    char text[5];
    KEL_LOG_INFO(logCategory,
                 "Video capturer %s (%s) started with configuration: {format=%s, fps=%u, interval=%lld, width=%u, "
                 "height=%u}",
                 KelStringGetCStr(&capturer->name), KelStringGetCStr(&capturer->id),
                 KelMediaFormatToCStr(&chosen, text), static_cast<unsigned>(1000000000 / interval),
                 static_cast<long long>(interval), width, height);
    // SetState can change the state without touching this flag, so the device may already be
    // running here.
    if (!capturer->started) {
        // The callback is in place before the device starts, so the first frame is not lost.
        // callbackMutex is released again before the hook, as AddFrame needs it for frames that
        // arrive during the start.
        KelMutexLock(&capturer->callbackMutex);
        capturer->frameCallback = callback;
        capturer->frameUserData = userData;
        KelMutexUnlock(&capturer->callbackMutex);
        if (!KelVideoCapturerStart_(capturer)) {
            // Withdraws the callback, so a late frame from the failed start is dropped; the state
            // was not changed yet.
            KelMutexLock(&capturer->callbackMutex);
            capturer->frameCallback = nullptr;
            KelMutexUnlock(&capturer->callbackMutex);
            return false;
        }
    }
    capturer->started = true;
    capturer->state = KEL_VIDEO_CAPTURER_STATE_STARTED;
    return true;
}

void KelVideoCapturerStop(KelVideoCapturer *capturer) {
    // Done first and whatever the state, so frames that AddFrame receives from now on are dropped
    // while the device is still winding down.
    KelMutexLock(&capturer->callbackMutex);
    capturer->frameCallback = nullptr;
    capturer->frameUserData = nullptr;
    KelMutexUnlock(&capturer->callbackMutex);
    KelMutexLock(&capturer->mutex);
    // Also turns away a second stop while the first is in progress, so the hook is not run twice.
    if (capturer->state != KEL_VIDEO_CAPTURER_STATE_STARTED) {
        KelMutexUnlock(&capturer->mutex);
        return;
    }
    const bool wasStarted = capturer->started;
    if (wasStarted) {
        KEL_LOG_INFO(logCategory, "Video capturer %s (%s) stopped", KelStringGetCStr(&capturer->name),
                     KelStringGetCStr(&capturer->id));
    }
    capturer->started = false;
    capturer->state = KEL_VIDEO_CAPTURER_STATE_STOPPING;
    // Released before the hook, which may take a while: other threads can still read the state,
    // and a waiting start sees stopping until the last line sets stopped.
    KelMutexUnlock(&capturer->mutex);
    if (wasStarted) {
        KelVideoCapturerStop_(capturer);
    }
    KelVideoCapturerSetState(capturer, KEL_VIDEO_CAPTURER_STATE_STOPPED);
}

KelUint32 KelVideoCapturerGetState(KelVideoCapturer *capturer) {
    KelMutexLocker lock(&capturer->mutex);
    return capturer->state;
}

// Only writes the value: no device is started or stopped, and the started flag stays as it was.
void KelVideoCapturerSetState(KelVideoCapturer *capturer, KelUint32 state) {
    KelMutexLocker lock(&capturer->mutex);
    capturer->state = state;
}

// Turns false at the beginning of a stop, before the device has finished; the state tells the two
// apart.
KelBool KelVideoCapturerIsStarted(KelVideoCapturer *capturer) {
    KelMutexLocker lock(&capturer->mutex);
    return capturer->started;
}

// These three return pointers into the capturer, taken without a lock. They are good only as long
// as it lives, and an assignment changes what they show.
const KelString *KelVideoCapturerGetName(const KelVideoCapturer *capturer) { return &capturer->name; }
const KelString *KelVideoCapturerGetId(const KelVideoCapturer *capturer) { return &capturer->id; }
const KelString *KelVideoCapturerGetManufacturer(const KelVideoCapturer *capturer) { return &capturer->manufacturer; }

// Gives the caller a copy of its own, so later changes to the capturer do not reach it; false when
// the copy fails.
KelBool KelVideoCapturerGetCapabilities(KelVideoCapturer *capturer, KelVector_KelVideoCapturerCapability *out) {
    KelMutexLocker lock(&capturer->mutex);
    return KelVectorAssign(out, &capturer->capabilities) != nullptr;
}

KelSizeT KelVideoCapturerGetNumOfCapabilities(KelVideoCapturer *capturer) {
    KelMutexLocker lock(&capturer->mutex);
    return KelVectorSize(&capturer->capabilities);
}

// An index past the end gives null. The pointer leads into the list itself and outlives the lock,
// so it must not be used after an assignment or a destruct.
const KelVideoCapturerCapability *KelVideoCapturerGetCapabilityAt(KelVideoCapturer *capturer, KelSizeT index) {
    KelMutexLocker lock(&capturer->mutex);
    return index < KelVectorSize(&capturer->capabilities) ? KelVectorAt(&capturer->capabilities, index) : nullptr;
}

KelVideoCapturerCapability KelVideoCapturerGetConfiguration(KelVideoCapturer *capturer) {
    KelMutexLocker lock(&capturer->mutex);
    return capturer->configuration;
}

// Stores the values unchecked and does not tell the device; the next real start overwrites them.
KelBool KelVideoCapturerSetConfiguration_(KelVideoCapturer *capturer, const KelVideoCapturerCapability *c) {
    KelMutexLocker lock(&capturer->mutex);
    capturer->configuration = *c;
    return true;
}

KelInt64 KelVideoCapturerGetFrameInterval(KelVideoCapturer *capturer) {
    KelMutexLocker lock(&capturer->mutex);
    return capturer->configuration.frameInterval;
}

// Whole frames per second, rounded down: 33333333 ns gives 30, 16666667 ns gives 59, and an
// interval above one second gives 0.
KelInt64 KelVideoCapturerGetTargetSamplingRate(KelVideoCapturer *capturer) {
    const KelInt64 interval = KelVideoCapturerGetFrameInterval(capturer);
    return interval > 0 ? 1000000000 / interval : 0;
}

void KelVideoCapturerSetUserData(KelVideoCapturer *capturer, void *userData) {
    KelMutexLocker lock(&capturer->mutex);
    capturer->frameUserData = userData;
}

void *KelVideoCapturerGetUserData(KelVideoCapturer *capturer) {
    KelMutexLocker lock(&capturer->mutex);
    return capturer->frameUserData;
}

void KelVideoCapturerSetPosition(KelVideoCapturer *capturer, KelInt32 position) {
    KelMutexLocker lock(&capturer->mutex);
    capturer->position = position;
}

KelInt32 KelVideoCapturerGetPosition(KelVideoCapturer *capturer) {
    KelMutexLocker lock(&capturer->mutex);
    return capturer->position;
}

// Position 0, the value set at construction, means there is no location.
KelBool KelVideoCapturerGetLocation(KelVideoCapturer *capturer) { return KelVideoCapturerGetPosition(capturer) != 0; }

KelBool KelVideoCapturerDropLateFrames(KelVideoCapturer *capturer, KelBool drop) {
    {
        KelMutexLocker lock(&capturer->mutex);
        capturer->dropLateFrames = drop;
    }
    // Called after the mutex is released. The flag keeps its new value even if the hook returns
    // false.
    return KelVideoCapturerDropLateFrames_(capturer, drop);
}

KelBool KelVideoCapturerIsSuspended(KelVideoCapturer *capturer) { return KelVideoCapturerIsSuspended_(capturer); }

// There is one slot, so a new callback replaces the old one and null clears it. The pair is stored
// before the hook is called, so a notification arriving at once already finds it, and the lock is
// gone by then because NotifySuspension takes it too.
KelBool KelVideoCapturerRegisterSuspendedCallback(KelVideoCapturer *capturer, KelVideoCapturerSuspendCallback callback,
                                                  void *userData) {
    {
        KelMutexLocker lock(&capturer->callbackMutex);
        capturer->suspendedCallback = callback;
        capturer->suspendedUserData = userData;
    }
    KelVideoCapturerRegisterSuspendStateChange_(capturer);
    return true;
}

KelBool KelVideoCapturerRegisterUnsuspendedCallback(KelVideoCapturer *capturer,
                                                    KelVideoCapturerSuspendCallback callback, void *userData) {
    {
        KelMutexLocker lock(&capturer->callbackMutex);
        capturer->unsuspendedCallback = callback;
        capturer->unsuspendedUserData = userData;
    }
    // The same hook serves both kinds, so registering both callbacks calls it twice.
    KelVideoCapturerRegisterSuspendStateChange_(capturer);
    return true;
}

KelBool KelVideoCapturerHasPropertySheet(KelVideoCapturer *capturer) {
    KelMutexLocker lock(&capturer->mutex);
    return KelVideoCapturerHasPropertySheet_(capturer);
}
KelBool KelVideoCapturerHasDeviceDialog(KelVideoCapturer *capturer) {
    return KelVideoCapturerHasPropertySheet(capturer);
}
// The launches run without the mutex, unlike the query above, so the capturer stays usable from
// other threads meanwhile.
KelBool KelVideoCapturerLaunchPropertySheet(KelVideoCapturer *capturer) {
    return KelVideoCapturerLaunchPropertySheet_(capturer);
}
KelBool KelVideoCapturerLaunchPropertySheetDialog(KelVideoCapturer *capturer) {
    return KelVideoCapturerLaunchPropertySheetDialog_(capturer);
}
KelBool KelVideoCapturerLaunchDeviceDialog(KelVideoCapturer *capturer) {
    return KelVideoCapturerLaunchPropertySheetDialog_(capturer);
}

// Copies the callback and its data under the lock but calls without it, so a slow callback does
// not hold up a registration or a stop clearing the pointer. The frame is only passed through: it
// is neither kept nor freed here. The result is true even when there is no callback and the frame
// is dropped.
KelBool KelVideoCapturerAddFrame(KelVideoCapturer *capturer, KelVideoFrame *frame) {
    KelMutexLock(&capturer->callbackMutex);
    KelVideoCapturerFrameCallback callback = capturer->frameCallback;
    void *userData = capturer->frameUserData;
    KelMutexUnlock(&capturer->callbackMutex);
    if (callback != nullptr) {
        callback(capturer, frame, userData);
    }
    return true;
}

// Returns once the callback has finished, and gives true even when none is registered.
KelBool KelVideoCapturerNotifySuspended(KelVideoCapturer *capturer) {
    NotifySuspension(capturer, true);
    return true;
}

KelBool KelVideoCapturerNotifyUnsuspended(KelVideoCapturer *capturer) {
    NotifySuspension(capturer, false);
    return true;
}
