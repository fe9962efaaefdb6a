/*
 * Turns the pixels handed over by the user interface into a YUV image on a thread of its own, and
 * gives that image to the renderer on the event thread. AppBackgroundOnGuiSet copies the request
 * and starts the thread, which calls SetBackground repeatedly, frees the pixels with the last call
 * and queues the end event. AppBackgroundThreadEnded then applies the image and releases the
 * thread. The mutex covers the image alone; the request needs none, because the running flag keeps
 * a second request from overwriting it.
 */
#include "Products/Client/ClientLib/Media/AppBackground.h"

#include <stdlib.h>
#include <string.h>

#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Video/Common/KelYuv420Capture.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"

namespace {

bool JoiningOrJoined(const AppLogic_ *logic) {
    const KelUint32 state = logic->state.load();
    return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
}

void SendEnd(AppBackground_ *b) {
    // The event queue is the way back to the event thread, which alone may touch the renderer. A
    // refused event is reported only while the library is started.
    if (OnEvent(EVENT_SOURCE_INTERNAL, kAppInternalEventSetBackgroundThreadEnd, nullptr, 0, b->logic)) {
        return;
    }
    if (AppLogicLibraryStarted(b->logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
        AppLogicSendUserMessage(b->logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
    }
}

}  // namespace

AppBackground_ *AppBackgroundConstruct(AppBackground_ *b, AppLogic_ *logic, KelAllocator *allocator) {
    b->logic = logic;
    b->allocator = allocator;
    b->retryStep = KelTimeMsecs(200);
    // On failure mutexBuilt stays false, so AppBackgroundDestruct can still be called and skips
    // the image and mutex.
    if (KelMutexConstruct(&b->mutex) == nullptr) {
        return nullptr;
    }
    b->mutexBuilt = true;
    return b;
}

void AppBackgroundDestruct(AppBackground_ *b) {
    if (b == nullptr) {
        return;
    }
    // The thread goes first, since it uses the mutex and the image released below. Once it has
    // ended, the image can be freed without the lock.
    if (b->threadBuilt) {
        KelThreadDestruct(&b->thread);  // waits for the thread
        b->threadBuilt = false;
        b->running = false;
    }
    if (b->mutexBuilt) {
        if (b->imageExists) {
            KelYuv420ImageDestruct(&b->image);
            b->imageExists = false;
        }
        KelMutexDestruct(&b->mutex);
        b->mutexBuilt = false;
    }
}

KelBool SetBackground(AppBackground_ *b, const TalvoClientPrivateInEventSetBackground_ *p, KelBool freePixels) {
    KelMutexLocker lock(&b->mutex);
    // The old image is dropped before the new request is looked at, so a refused one leaves no
    // image.
    if (b->imageExists) {
        KelYuv420ImageDestruct(&b->image);
        b->imageExists = false;
    }
    // The sides bound the pitch and the buffer well inside 32 bits.
    const bool fits = p->pixels != nullptr && p->width != 0 && p->height != 0 && p->width <= kAppBackgroundMaxSide &&
                      p->height <= kAppBackgroundMaxSide;
    if (fits) {
        // At the largest side an ARGB row is 4 * 16384 = 65536 bytes and the whole buffer
        // 1073741824, which still fits a signed 32-bit number.
        const auto *pixels = static_cast<const KelUint8 *>(p->pixels);
        const auto w = static_cast<KelInt32>(p->width), h = static_cast<KelInt32>(p->height);
        // Just this one format is tested: whatever else comes is read as ARGB, 4 bytes a pixel
        // without row padding.
        const bool bgr = p->format == kelMediaFormat_24BG;
        b->imageExists = (bgr ? KelYuv420ImageConstructFrom24BG(&b->image, pixels, 3 * w, w, h, b->allocator, b->allocator)
                              : KelYuv420ImageConstructFromARGB(&b->image, pixels, 4 * w, w, h, b->allocator,
                                                                b->allocator)) != nullptr;
    } else {
        KEL_LOG_WARNING(AppLogicCategory(), "Background of %u x %u pixels %s is refused",
                        static_cast<unsigned>(p->width), static_cast<unsigned>(p->height),
                        p->pixels != nullptr ? "at" : "without pixels");
    }
    // Freed after the conversion has read the pixels, and also when they were refused. The
    // parameters still hold the old pointer afterwards, so they must not be used for another
    // build.
    if (freePixels) {
        free(p->pixels);
    }
    return b->imageExists;
}

void AppBackgroundApply(AppBackground_ *b) {
    AppFramework_ *block = AppFrameworkOf(b->logic);
    if (block == nullptr || !b->logic->appObjectsReady.load()) {
        return;
    }
    // Held during the handover so that a build cannot replace the image meanwhile.
    KelMutexLocker lock(&b->mutex);
    if (b->imageExists) {
        KelAppRendererSetBackgroundImage(&block->renderer, &b->image, kAppBackgroundScaling);
        b->applied.fetch_add(1);
    }
}

KelBool AppBackgroundOnGuiSet(AppBackground_ *b, const void *data, KelUint32 length) {
    const KelInt app = AppLogicCategory();
    TalvoClientPrivateInEventSetBackground_ request;
    // Too short a record is not read at all, so its pixel pointer is unknown and nothing is freed;
    // a longer one is accepted.
    if (data == nullptr || length < sizeof request) {
        KEL_LOG_WARNING(app, "Background in-event of %u bytes is refused", static_cast<unsigned>(length));
        return false;
    }
    memcpy(&request, data, sizeof request);
    if (b->running.load()) {
        KEL_LOG_WARNING(app, "%s", "Set background thread is already running");
        free(request.pixels);  // handed over with the event: nobody else frees it
        return false;
    }
    // Must be in place before the start, as the thread reads it without a lock.
    b->request = request;
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&b->thread, "AppLogicSetBackgroundThread", priority, 0, SetBackgroundThreadEntry, b) ==
        nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        free(request.pixels);
        return false;
    }
    b->running = true;
    if (!KelThreadStart(&b->thread)) {
        // The thread function never ran, so the pixels it would have freed are freed here, and
        // running is taken back for the next request.
        KelThreadDestruct(&b->thread);
        b->running = false;
        free(request.pixels);
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        return false;
    }
    // Set after the start without a race: AppBackgroundThreadEnded, which reads it, runs on this
    // same event thread.
    b->threadBuilt = true;
    return true;
}

KelInt32 SetBackgroundThreadEntry(KelThread *, void *data) {
    auto *b = static_cast<AppBackground_ *>(data);
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Set background for conference window");
    // Outside a call one build is enough and the loop ends at once. In a call it makes ten, 200 ms
    // apart, about 2 seconds in all; leaving the call ends it at the next check.
    for (KelUint32 i = 0; i < kAppBackgroundTries; ++i) {
        SetBackground(b, &b->request, false);
        if (!JoiningOrJoined(b->logic)) {
            break;
        }
        KelThreadSleep(b->retryStep);
    }
    // Reached on every path through the loop, so the pixels are freed exactly once, and only after
    // the last build that reads them.
    SetBackground(b, &b->request, true);
    SendEnd(b);
    return 0;
}

void AppBackgroundThreadEnded(AppBackground_ *b) {
    AppBackgroundApply(b);
    if (b->threadBuilt) {
        // Waits for the thread, which has little left to do after queueing its end. The thread
        // never clears running itself; that happens below, once its record is free for another.
        KelThreadDestruct(&b->thread);
        b->threadBuilt = false;
    }
    b->running = false;
}
