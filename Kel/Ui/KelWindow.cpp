/*
 * Runs a video window: callers queue pictures, and the window's own render thread takes them out,
 * paces, sharpens and draws them through an installed render function. A queued picture releases
 * renderSemaphore; a synchronous caller then waits on completionSemaphore and reads syncResult.
 * queueLock guards the queue, the last picture, the geometry, the background colour and the child
 * list, labelLock guards the labels, and syncCallLock admits one synchronous caller at a time.
 * Construction starts the thread before the platform window is made, and destruction joins it
 * before taking anything apart.
 */
#include "Kel/Ui/KelWindow.h"

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Ui/KelUiLog.h"
#include "Kel/Video/Common/KelYuv420Ops.h"
#include "Kel/Video/Common/KelYuv420Capture.h"

namespace {

KelInt32 RenderWithoutRenderer(KelWindow *, const KelYuv420Image *, const KelRectangle *) {
    return KEL_WINDOW_RENDER_NO_RENDERER;
}

std::atomic<KelWindowRenderImageFunc> gRenderImage{&RenderWithoutRenderer};

const char *NameOf(const KelWindow *w) { return KelStringGetCStr(&w->debugName); }

// Sharpens the picture into the window's buffers when the renderer does not
// sharpen itself; the picture to draw.
const KelYuv420Image *SharpenOnProcessor(KelWindow *w, const KelYuv420Image *picture) {
    // Read once, so a level set from another thread meanwhile does not change the one used for
    // this picture.
    const KelInt32 level = w->sharpenLevel.load();
    if (level == 0 || w->graphicsSharpening.load() || KelYuv420ImageGetWidth(picture) == 0) {
        return picture;
    }
    const KelUint32 width = KelYuv420ImageGetWidth(picture);
    const KelUint32 height = KelYuv420ImageGetHeight(picture);
    // Both buffers stay with the window from picture to picture and are set up again only when the
    // picture size changes.
    for (KelYuv420Image *buffer : {&w->sharpenScratch, &w->sharpened}) {
        if (KelYuv420ImageGetWidth(buffer) != width || KelYuv420ImageGetHeight(buffer) != height) {
            // The assignment takes over the picture's layout. The buffer then needs planes of its
            // own, because sharpening writes into it while the picture is still being read.
            if (!KelYuv420ImageAssign(buffer, picture) || !KelYuv420ImageMakeExclusiveWithoutMemCpy(buffer)) {
                // Any failure falls back to the picture as it came: drawing it unsharpened is
                // preferred to losing it.
                return picture;
            }
        }
    }
    if (KelYuv420ImageSharpen(picture, &w->sharpenScratch, &w->sharpened, static_cast<KelUint32>(level),
                              w->allocator) != 0) {
        return picture;
    }
    // This buffer is overwritten by the next sharpened picture, so the pointer returned is good
    // for one drawing.
    return &w->sharpened;
}

// Ends a synchronous picture that will never be drawn.
void ReleaseUndrawn(KelWindow *w, const KelWindowImage *image) {
    if (image->synchronous) {
        // The result has to be stored before the release, because the waiting caller reads it as
        // soon as it wakes.
        w->syncResult.store(KEL_WINDOW_RENDER_NOT_DRAWN);
        KelSemaphoreRelease_(&w->completionSemaphore);
    }
}

// The picture a frame carries: "*420" frames lend their planes; others are
// converted into a new image.
KelBool PictureFromFrame(KelWindow *w, const KelVideoFrame *frame, KelYuv420Image *picture) {
    if (KelVideoFrameGetFormat(frame) == kelMediaFormat_Yuv420Image) {
        return KelYuv420ImageConstructCopy(picture, static_cast<const KelYuv420Image *>(KelVideoFrameGetFrame(frame))) !=
               nullptr;
    }
    const KelInt32 width = KelVideoFrameGetWidth(frame);
    // A negative width is passed on unchanged with its absolute value beside it: -640 goes with
    // 640.
    return KelYuv420ImageConstructUsingMediaFormat(picture, KelVideoFrameGetFormat(frame), KelVideoFrameGetFrame(frame),
                                                   width, width < 0 ? -width : width, KelVideoFrameGetHeight(frame),
                                                   w->allocator, w->allocator) != nullptr;
}

// Queues a frame (or the last picture again); the render result to wait
// for is the caller's when synchronous. With a rectangle the picture is drawn
// there: it does not become the last picture, and the next ordinary picture
// computes the display rectangle again.
KelBool Enqueue(KelWindow *w, const KelVideoFrame *frame, KelBool synchronous, const KelRectangle *rect = nullptr) {
    // A window being destroyed takes no more pictures; false also tells RunSynchronous not to wait
    // for an answer.
    if (w->stopping.load()) {
        return false;
    }
    KelWindowImage image;
    if (frame) {
        KelYuv420Image picture;
        if (!PictureFromFrame(w, frame, &picture)) {
            return false;
        }
        KelInt32 num = 0;
        KelInt32 den = 0;
        KelVideoFrameGetPixelAspectRatio(frame, &num, &den);
        // The result is tested only after the local picture has been destroyed, so both outcomes
        // release it.
        const KelWindowImage *built =
            KelWindowImageConstruct(&image, &picture, KelVideoFrameGetElapsedTime(frame), static_cast<KelUint32>(num),
                                    static_cast<KelUint32>(den), synchronous);
        KelYuv420ImageDestruct(&picture);
        if (!built) {
            return false;
        }
    } else {
        // A null frame repeats the last picture. It is copied under the lock because other callers
        // may be replacing lastImage.
        KelMutexLocker lock(&w->queueLock);
        if (!KelWindowImageConstructCopy(&image, &w->lastImage)) {
            return false;
        }
        // The copy carries the flag of the call that first queued it. Left alone, it could release
        // completionSemaphore with no one waiting, or leave this caller without an answer.
        image.synchronous = synchronous;
    }
    if (rect != nullptr) {
        // The rectangle travels with the picture: pictures queued after it
        // place themselves anew before this one is drawn.
        image.hasRect = true;
        image.rect = *rect;
    }
    KelBool follow = false;
    KelWindowQueuePushResult pushed;
    {
        // The push and the updates that follow share one hold of the lock, so lastImage and the
        // geometry match the order in which pictures entered the queue.
        KelMutexLocker lock(&w->queueLock);
        pushed = KelWindowQueuePush(&w->queue, &image);
        if (pushed == KEL_WINDOW_QUEUE_QUEUED && rect != nullptr) {
            w->geometry.displayRect = *rect;
            w->geometry.displayRectValid = false;
        } else if (pushed == KEL_WINDOW_QUEUE_QUEUED) {
            KelWindowImageAssign(&w->lastImage, &image);
            // A later repeat is copied from lastImage and must not enter the queue already marked
            // as dropped.
            w->lastImage.dropped = false;
            follow = KelWindowGeometryPlacePicture(&w->geometry, KelYuv420ImageGetWidth(&image.image),
                                                   KelYuv420ImageGetHeight(&image.image), image.aspectNumerator,
                                                   image.aspectDenominator);
        }
    }
    KelWindowImageDestruct(&image);
    if (pushed == KEL_WINDOW_QUEUE_OVER_BUFFER_LIMIT) {
        // With no delay the newest picture is the one refused.
        KEL_LOG_DEBUG(KelUiGetLogCategory(), "Dropping frame for (%s) due to queue limit of %lu. Delay is %dms.",
                      NameOf(w), static_cast<unsigned long>(w->queue.bufferLimit), 0);
    } else if (pushed == KEL_WINDOW_QUEUE_FULL) {
        KEL_LOG_DEBUG(KelUiGetLogCategory(), "Dropping frame for (%s) due to queue limit of %d. Delay is %dms.",
                      NameOf(w), static_cast<int>(kelWindowQueueCapacity), static_cast<int>(w->queue.renderDelayMs));
    }
    if (pushed != KEL_WINDOW_QUEUE_QUEUED) {
        return false;
    }
    w->drawingQueued.store(true);
    // The resize waits until the lock is released because KelWindowRecalcWindowSize takes
    // queueLock itself. It comes ahead of the wake-up for this picture.
    if (follow) {
        KelWindowRecalcWindowSize(w);
    }
    KelSemaphoreRelease_(&w->renderSemaphore);
    return true;
}

// A clear is an empty picture handed to the queue, so the render thread does the drawing here too.
// lastImage is left alone, so a null frame after a clear still repeats the last ordinary picture.
KelBool EnqueueClear(KelWindow *w, KelBool synchronous) {
    if (w->stopping.load()) {
        return false;
    }
    KelWindowImage empty;
    if (!KelWindowImageConstructDefault(&empty, w->allocator)) {
        return false;
    }
    empty.aspectNumerator = 1;
    empty.aspectDenominator = 1;
    empty.synchronous = synchronous;
    KelBool queued;
    {
        KelMutexLocker lock(&w->queueLock);
        queued = KelWindowQueueClear(&w->queue, &empty);
    }
    KelWindowImageDestruct(&empty);
    if (queued) {
        w->drawingQueued.store(true);
        KelSemaphoreRelease_(&w->renderSemaphore);
    }
    return queued;
}

// Holds syncCallLock through the whole wait. The window has one syncResult and one
// completionSemaphore, so a second synchronous caller must not queue anything until the first has
// read its answer; ordinary pictures can still be queued meanwhile.
KelInt32 RunSynchronous(KelWindow *w, const KelVideoFrame *frame, KelBool clear, const KelRectangle *rect = nullptr) {
    KelMutexLocker lock(&w->syncCallLock);
    if (!(clear ? EnqueueClear(w, true) : Enqueue(w, frame, true, rect))) {
        return KEL_WINDOW_RENDER_NOT_DRAWN;
    }
    // The wait ends when the picture is drawn or discarded, or when the destructor empties the
    // queue. Each of these paths must release the semaphore exactly once for a synchronous
    // picture, or a later call would get the wrong answer.
    KelSemaphoreAcquire_(&w->completionSemaphore);
    return w->syncResult.load();
}

// Makes one pass per release of renderSemaphore: it asks the queue for the next step under the
// lock, then draws, waits or discards outside it. Logging, sleeping and drawing therefore do not
// keep callers from queueing.
KelInt32 RenderThread(KelThread *, void *userData) {
    auto *w = static_cast<KelWindow *>(userData);
    KelTime previousPictureTime = 0;
    KelTime previousDrawTime = 0;
    // Starts at 1 and is raised after the test below, so the first statistics come with the 120th
    // picture.
    KelUint32 frameCount = 1;
    KelTime statisticsTime = KelTimeGetCurrentMonotonicTime();
    const KelInt category = KelUiGetLogCategory();
    for (;;) {
        KelSemaphoreAcquire_(&w->renderSemaphore);
        // Tested right after waking, because the destructor sets the flag and then releases the
        // semaphore. Pictures still queued are left to the destructor.
        if (w->stopping.load()) {
            return 0;
        }
        KelWindowImage image;
        image.hasRect = false;  // read below also when nothing was taken
        KelRectangle displayRect;
        KelWindowQueueStep step;
        int queueSize;
        int delayMs;
        {
            // Size, delay, step and rectangle come from one hold of the lock, so they belong
            // together. A rectangle carried by the picture goes before the window's own.
            KelMutexLocker lock(&w->queueLock);
            queueSize = static_cast<int>(KelWindowQueueSize(&w->queue));
            delayMs = static_cast<int>(w->queue.renderDelayMs);
            step = KelWindowQueueNext(&w->queue, &image);
            displayRect = image.hasRect ? image.rect : w->geometry.displayRect;
        }
        if (step == KEL_WINDOW_QUEUE_TAKEN_NEAR_LIMIT) {
            KEL_LOG_DEBUG(category, "Queue for (%s) is %d approaching the limit of %d with delay of %dms. Rendering now.",
                          NameOf(w), queueSize, static_cast<int>(kelWindowQueueCapacity), delayMs);
        } else if (step == KEL_WINDOW_QUEUE_TAKEN && delayMs != 0) {
            KEL_LOG_DEBUG(category, "Adding Lip Sync delay for (%s) of %dms. queue size is %d", NameOf(w), delayMs,
                          queueSize);
        } else if (step == KEL_WINDOW_QUEUE_DISCARDED && !image.dropped) {
            KEL_LOG_DEBUG(category, "Removing frame for (%s) due to queue limit. queue size is %d ", NameOf(w),
                          queueSize);
        }
        // With nothing taken, as also when waiting, there is no picture to destroy; the discarding
        // branch does hold one.
        if (step == KEL_WINDOW_QUEUE_EMPTY) {
            continue;
        }
        if (step == KEL_WINDOW_QUEUE_WAIT) {
            // Gives back the count this pass used up. Without it the waiting picture would stay in
            // the queue until something else released the semaphore.
            KelSemaphoreRelease_(&w->renderSemaphore);  // come back after the pause
            KelThreadSleep(kelWindowQueueDelayPoll);
            continue;
        }
        if (step == KEL_WINDOW_QUEUE_DISCARDED) {
            // A synchronous caller is waiting for this picture as well and has to be told that it
            // was not drawn.
            ReleaseUndrawn(w, &image);
            KelWindowImageDestruct(&image);
            continue;
        }
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        // Compares the spacing of the pictures' own times with that of the drawing; a result of 0
        // or less means to draw at once.
        const KelTime pause = KelWindowQueueSmoothnessDelay(image.time, previousPictureTime, now, previousDrawTime);
        if (pause > 0) {
            // Times are in nanoseconds, so a pause of 5000000 is logged as 5 ms.
            KEL_LOG_DEBUG(category, "Adding Smoothness delay for (%s) of %dms queue size is %d delay %dms)", NameOf(w),
                          static_cast<int>(pause / 1000000), queueSize, delayMs);
            KelThreadSleep(pause);
        }
        const KelYuv420Image *picture = SharpenOnProcessor(w, &image.image);
        KEL_LOG_DEBUG(category, "Rendering to window (%s) %p: image %ux%u: rect (%d,%d),(%ux%u)", NameOf(w),
                      static_cast<void *>(w), KelYuv420ImageGetWidth(picture), KelYuv420ImageGetHeight(picture),
                      KelRectangleGetLeft(&displayRect), KelRectangleGetTop(&displayRect),
                      static_cast<unsigned>(KelRectangleGetWidth(&displayRect)),
                      static_cast<unsigned>(KelRectangleGetHeight(&displayRect)));
        const KelInt32 result = KelWindowRenderImage_(w, picture, &displayRect);
        if (frameCount % 120 == 0) {
            const KelTime statisticsNow = KelTimeGetCurrentMonotonicTime();
            const KelTime elapsedMs = (statisticsNow - statisticsTime) / 1000000;
            // 120 pictures in 4000 ms give 120000 / 4000 = 30 per second. An interval below one
            // millisecond gives 0 instead of a division by zero.
            KEL_LOG_INFO(category, "Rendered for (%s) FPS: %d TotalFrames: %d @ %ux%u", NameOf(w),
                         static_cast<int>(elapsedMs > 0 ? 120000 / elapsedMs : 0), static_cast<int>(frameCount),
                         KelYuv420ImageGetWidth(picture), KelYuv420ImageGetHeight(picture));
            statisticsTime = statisticsNow;
        }
        ++frameCount;
        // renderResult follows every drawn picture. syncResult changes only for synchronous ones,
        // so an ordinary picture drawn in between cannot overwrite an answer not yet read.
        w->renderResult.store(result);
        if (image.synchronous) {
            w->syncResult.store(result);
            KelSemaphoreRelease_(&w->completionSemaphore);
        }
        // The callback runs on the render thread, after a synchronous caller has been released. It
        // must not destroy the window, since that would join the thread it is running on.
        if (result != KEL_WINDOW_RENDER_OK && w->renderingErrorCallback) {
            w->renderingErrorCallback(w, result);
        }
        previousPictureTime = image.time;
        // now was read before the smoothness pause, so this is the time the picture was taken up,
        // not the time it was drawn.
        previousDrawTime = now;
        KelWindowImageDestruct(&image);
    }
}

}  // namespace

// Builds the members in raw storage, which is why the atomics use placement new. The locks and
// semaphores come first, and a failure among them undoes the earlier ones in reverse. The render
// thread starts last, when all it reads exists; there is no platform window yet.
KelWindow *KelWindowConstructDetached_(KelWindow *w, KelInt32 width, KelInt32 height, KelWindowEventCallback callback,
                                       void *userData, KelAllocator *allocator) {
    w->allocator = allocator;
    w->windowId = nullptr;
    w->parentId = nullptr;
    KelWindowGeometryConstruct(&w->geometry, width, height);
    if (!KelMutexConstruct(&w->queueLock)) {
        return nullptr;
    }
    if (!KelMutexConstruct(&w->syncCallLock)) {
        KelMutexDestruct(&w->queueLock);
        return nullptr;
    }
    if (!KelMutexConstruct(&w->labelLock)) {
        KelMutexDestruct(&w->syncCallLock);
        KelMutexDestruct(&w->queueLock);
        return nullptr;
    }
    if (!KelSemaphoreConstruct_(&w->renderSemaphore, 0)) {
        KelMutexDestruct(&w->labelLock);
        KelMutexDestruct(&w->syncCallLock);
        KelMutexDestruct(&w->queueLock);
        return nullptr;
    }
    if (!KelSemaphoreConstruct_(&w->completionSemaphore, 0)) {
        KelSemaphoreDestruct_(&w->renderSemaphore);
        KelMutexDestruct(&w->labelLock);
        KelMutexDestruct(&w->syncCallLock);
        KelMutexDestruct(&w->queueLock);
        return nullptr;
    }
    new (&w->stopping) std::atomic<KelBool>(false);
    new (&w->drawingQueued) std::atomic<KelBool>(false);
    new (&w->renderResult) std::atomic<KelInt32>(0);
    new (&w->syncResult) std::atomic<KelInt32>(0);
    std::memset(w->backgroundColor, 0, sizeof w->backgroundColor);
    KelWindowQueueConstruct(&w->queue, allocator);
    w->anchorFlags = 0;
    KelVectorConstructDefault(&w->children, allocator);
    w->parentWindow = nullptr;
    KelVectorConstructDefault(&w->labels, allocator);
    new (&w->dither) std::atomic<KelInt32>(2);
    w->xColormap = 0;
    w->renderer = nullptr;
    w->destroyRenderer = nullptr;
    new (&w->graphicsSharpening) std::atomic<KelBool>(false);
    new (&w->sharpenLevel) std::atomic<KelInt32>(0);
    KelYuv420ImageConstructDefault(&w->sharpenScratch, allocator);
    KelYuv420ImageConstructDefault(&w->sharpened, allocator);
    new (&w->eventCallback) std::atomic<KelWindowEventCallback>(callback);
    new (&w->userData) std::atomic<void *>(userData);
    w->renderingErrorCallback = nullptr;
    KelStringConstructDefault(&w->debugName, allocator);
    w->xWindow = 0;
    new (&w->cursor) std::atomic<KelInt32>(0);
    w->platform = nullptr;
    // Halfway between the lowest and highest priority, rounded towards zero: 1 and 99 give 50.
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (!KelWindowImageConstructDefault(&w->lastImage, allocator) ||
        !KelThreadConstruct(&w->renderThread, "KelWindow Renderer", priority, 0, &RenderThread, w)) {
        KelYuv420ImageDestruct(&w->sharpened);
        KelYuv420ImageDestruct(&w->sharpenScratch);
        KelWindowImageDestruct(&w->lastImage);
        KelWindowQueueDestruct(&w->queue);
        KelSemaphoreDestruct_(&w->completionSemaphore);
        KelSemaphoreDestruct_(&w->renderSemaphore);
        KelMutexDestruct(&w->labelLock);
        KelMutexDestruct(&w->syncCallLock);
        KelMutexDestruct(&w->queueLock);
        return nullptr;
    }
    // Everything is built by now, so the destructor can do the cleaning up. windowId and renderer
    // are still null, so it skips the platform and renderer steps.
    if (!KelThreadStart(&w->renderThread)) {
        w->stopping.store(true);
        KelWindowDestruct(w);
        return nullptr;
    }
    return w;
}

// The order matters: the render thread is joined before anything it uses goes, the renderer goes
// before the platform window it draws in, and the locks and semaphores go after the last step that
// needs them.
void KelWindowDestruct(KelWindow *w) {
    w->stopping.store(true);
    // Wakes the thread if it is waiting for a picture; otherwise the join below would not return.
    KelSemaphoreRelease_(&w->renderSemaphore);
    KelThreadDestruct(&w->renderThread);  // joins
    // Cleared before the platform window goes, so an event raised by its removal finds no
    // callback.
    w->eventCallback.store(nullptr);
    // destroyRenderer is called without a null test, so whoever sets renderer must set it as well.
    if (w->renderer) {
        w->destroyRenderer(w);  // while its window exists
        w->renderer = nullptr;
    }
    // Out of the parent's list before the view goes: removing the view's
    // listener waits for a parent's resize being handled, which may still
    // hold this window from the list it copied.
    if (KelWindow *parent = w->parentWindow) {
        KelWindowRemoveChild(parent, w);
    }
    if (w->windowId) {
        KelWindowDestroyPlatform_(w);
    }
    // KelWindowDestroyPlatform_ is expected to set windowId back to null.
    KEL_ASSERT(w->windowId == nullptr);
    // Children outlive their parent: they no longer point to it.
    {
        KelMutexLocker lock(&w->queueLock);
        for (KelSizeT i = 0; i < KelVectorSize(&w->children); ++i) {
            // Otherwise the child's own destructor would call KelWindowRemoveChild on a parent
            // that is gone.
            static_cast<KelWindow *>(*KelVectorAt(&w->children, i))->parentWindow = nullptr;
        }
    }
    // Synchronous callers still waiting get their answer.
    KelWindowImage image;
    // The thread has ended, so the pictures it did not take are removed here one by one, and
    // synchronous ones are answered with KEL_WINDOW_RENDER_NOT_DRAWN.
    while (KelWindowQueueSize(&w->queue) != 0) {
        KelWindowImageConstructCopy(&image, KelDequeFront(&w->queue.images));
        KelDequePopFront(&w->queue.images);
        ReleaseUndrawn(w, &image);
        KelWindowImageDestruct(&image);
    }
    KelVectorDestruct(&w->labels);
    KelMutexDestruct(&w->labelLock);
    KelVectorDestruct(&w->children);
    KelWindowImageDestruct(&w->lastImage);
    KelWindowQueueDestruct(&w->queue);
    KelSemaphoreDestruct_(&w->completionSemaphore);
    KelSemaphoreDestruct_(&w->renderSemaphore);
    KelMutexDestruct(&w->syncCallLock);
    KelMutexDestruct(&w->queueLock);
    KelStringDestruct(&w->debugName);
    KelYuv420ImageDestruct(&w->sharpened);
    KelYuv420ImageDestruct(&w->sharpenScratch);
}

// When the platform window cannot be made, w is fully destroyed here, render thread included, so
// the caller must not destruct it after a null result.
KelWindow *KelWindowConstruct(KelWindow *w, const char *name, KelInt32 width, KelInt32 height,
                              KelWindowEventCallback callback, void *userData, KelAllocator *allocator) {
    if (!KelWindowConstructDetached_(w, width, height, callback, userData, allocator)) {
        return nullptr;
    }
    if (!KelWindowCreatePlatform_(w, name)) {
        KelWindowDestruct(w);
        return nullptr;
    }
    return w;
}

namespace {

// The common part sized from rect, placed at rect, in the view parentId
// names.
KelWindow *ConstructChildView(KelWindow *w, void *parentId, const KelRectangle *rect, KelWindowEventCallback callback,
                              void *userData, KelAllocator *allocator) {
    if (!KelWindowConstructDetached_(w, KelRectangleGetWidth(rect), KelRectangleGetHeight(rect), callback, userData,
                                     allocator)) {
        return nullptr;
    }
    // The parent and the position are set before the platform call, which is given nothing but w
    // to work from.
    w->parentId = parentId;
    KelWindowGeometrySetPosition(&w->geometry, rect);
    if (!KelWindowCreateChildPlatform_(w)) {
        KelWindowDestruct(w);
        return nullptr;
    }
    return w;
}

}  // namespace

KelWindow *KelWindowConstructChild(KelWindow *w, KelWindow *parent, const KelRectangle *rect, KelUint32 anchorFlags,
                                   KelBool, KelWindowEventCallback callback, void *userData, KelAllocator *allocator) {
    if (!ConstructChildView(w, parent->windowId, rect, callback, userData, allocator)) {
        return nullptr;
    }
    // The view exists by this point, so a failure to enter the parent's list takes the whole child
    // down again.
    if (!KelWindowAddChild_(parent, w, anchorFlags)) {
        KelWindowDestruct(w);
        return nullptr;
    }
    return w;
}

// The parent is known only by its view, so w enters no child list and its parentWindow stays null.
KelWindow *KelWindowConstructChildOfExternal(KelWindow *w, void *parentView, const KelRectangle *rect, KelBool,
                                             KelWindowEventCallback callback, void *userData, KelAllocator *allocator) {
    return ConstructChildView(w, parentView, rect, callback, userData, allocator);
}

KelWindow *KelWindowConstructFullScreen_(KelWindow *w, KelInt monitor, const char *name,
                                         KelWindowEventCallback callback, void *userData, KelAllocator *allocator) {
    KelRectangle rect;
    // The monitor is looked up before w is touched, so there is nothing to undo when it does not
    // exist.
    if (!KelWindowGetMonitorRect_(monitor, &rect)) {
        KEL_LOG_WARNING(KelUiGetLogCategory(), "No monitor %d for a full-screen window", static_cast<int>(monitor));
        return nullptr;
    }
    if (!KelWindowConstructDetached_(w, KelRectangleGetWidth(&rect), KelRectangleGetHeight(&rect), callback, userData,
                                     allocator)) {
        return nullptr;
    }
    KelWindowGeometrySetPosition(&w->geometry, &rect);
    if (!KelWindowCreateFullScreenPlatform_(w, name, monitor)) {
        KelWindowDestruct(w);
        return nullptr;
    }
    return w;
}

void *KelWindowGetId(KelWindow *w, void **id) {
    *id = w->windowId;
    return *id;
}

void *KelWindowGetParentId(KelWindow *w, void **id) {
    *id = w->parentId;
    return *id;
}

void KelWindowSetParent(KelWindow *w, KelWindow *parent) {
    // The window leaves its old parent's list before it enters the new one, so it is not left in
    // two lists. It keeps the anchorFlags it had.
    if (KelWindow *old = w->parentWindow) {
        KelWindowRemoveChild(old, w);
    }
    if (w->parentId) {
        KelWindowSetParentPlatform_(w, parent->windowId);
    }
    w->parentId = parent->windowId;
    KelWindowAddChild_(parent, w, w->anchorFlags);
}

void KelWindowSetParentExternal(KelWindow *w, void *parentView) {
    if (KelWindow *old = w->parentWindow) {
        KelWindowRemoveChild(old, w);
    }
    if (w->parentId) {
        KelWindowSetParentPlatform_(w, parentView);
    }
    w->parentId = parentView;
}

void KelWindowSetBorder(KelWindow *, KelBool) {}

void KelWindowSetDragMode(KelWindow *w, KelBool on) {
    KelMutexLocker lock(&w->queueLock);
    w->geometry.dragMode = on;
}

void KelWindowSetDefaultScrollPosition(KelWindow *w, KelInt32 x, KelInt32 y) {
    KelMutexLocker lock(&w->queueLock);
    w->geometry.defaultScrollX = x;
    w->geometry.defaultScrollY = y;
}

void KelWindowSetCursor(KelWindow *w, KelInt32 cursor) { w->cursor.store(cursor); }

KelInt KelWindowGetPixelScaleFactor(void **) { return 1; }

// Returns a copy made under the lock; the window may have another size by the time the caller
// looks at it.
KelRectangle KelWindowGetClientArea(KelWindow *w) {
    KelMutexLocker lock(&w->queueLock);
    return w->geometry.clientArea;
}

KelRectangle KelWindowGetPosition(KelWindow *w) {
    KelMutexLocker lock(&w->queueLock);
    return w->geometry.position;
}

void KelWindowSetClientArea(KelWindow *w, KelInt32 width, KelInt32 height) {
    KelRectangle position;
    {
        KelMutexLocker lock(&w->queueLock);
        const KelWindowGeometry *g = &w->geometry;
        position = g->position;
        // The outer rectangle changes by the difference between the wanted and the present client
        // width, which keeps the borders and the left edge. With right 656 and client width 640,
        // asking for 800 gives 656 + 800 - 640 = 816.
        KelRectangleSetRight(&position, KelRectangleGetRight(&position) + width - KelRectangleGetWidth(&g->clientArea));
        KelRectangleSetBottom(&position,
                              KelRectangleGetBottom(&position) + height - KelRectangleGetHeight(&g->clientArea));
    }
    KelWindowSetPosition(w, &position);
}

KelInt KelWindowGetImageScaling(KelWindow *w) {
    KelMutexLocker lock(&w->queueLock);
    return w->geometry.imageScaling;
}

void *KelWindowGetUserData(KelWindow *w) { return w->userData.load(); }

void KelWindowSetUserData(KelWindow *w, void *userData) { w->userData.store(userData); }

// Settles the new mode under the lock and makes the platform calls after releasing it. Setting the
// mode already in force does nothing.
void KelWindowSetResizing(KelWindow *w, KelInt mode) {
    KelRectangle position;
    KelBool move;
    KelInt old;
    {
        KelMutexLocker lock(&w->queueLock);
        old = w->geometry.resizing;
        if (old == mode) {
            return;
        }
        w->geometry.resizing = mode;
        // The picture's size is not followed on the way into full screen, where the platform call
        // below sets the size.
        move = mode != KEL_WINDOW_RESIZING_FULL_SCREEN && KelWindowGeometryFollowPicture(&w->geometry, &position);
    }
    // Full screen is left before a new position or new hints are applied, so these act on an
    // ordinary window.
    if (old == KEL_WINDOW_RESIZING_FULL_SCREEN) {
        KelWindowSetFullScreenPlatform_(w, false);
    }
    if (mode == KEL_WINDOW_RESIZING_FULL_SCREEN) {
        KelWindowApplyResizeHints_(w);  // no size limits the window manager would keep
        KelWindowSetFullScreenPlatform_(w, true);
    } else if (move) {
        KelWindowSetPosition(w, &position);  // also renews the hints
    } else {
        KelWindowApplyResizeHints_(w);
    }
}

void KelWindowRecalcWindowSize(KelWindow *w) {
    KelRectangle position;
    KelBool move;
    {
        KelMutexLocker lock(&w->queueLock);
        // position is filled in for use only when this returns true; otherwise the window stays as
        // it is.
        move = KelWindowGeometryFollowPicture(&w->geometry, &position);
    }
    if (move) {
        KelWindowSetPosition(w, &position);
    }
}

KelInt KelWindowGetResizing(KelWindow *w) {
    KelMutexLocker lock(&w->queueLock);
    return w->geometry.resizing;
}

KelBool KelWindowRenderImage(KelWindow *w, const KelVideoFrame *frame) { return Enqueue(w, frame, false); }

// Gives the render function's result, or KEL_WINDOW_RENDER_NOT_DRAWN when the picture was refused
// or discarded.
KelInt32 KelWindowRenderImageSync(KelWindow *w, const KelVideoFrame *frame) { return RunSynchronous(w, frame, false); }

// The rectangle is copied into the queued picture, so rect need not outlive the call.
KelBool KelWindowRenderImageToRect(KelWindow *w, const KelVideoFrame *frame, const KelRectangle *rect) {
    return Enqueue(w, frame, false, rect);
}

KelInt32 KelWindowRenderImageToRectSync(KelWindow *w, const KelVideoFrame *frame, const KelRectangle *rect) {
    return RunSynchronous(w, frame, false, rect);
}

void KelWindowClear(KelWindow *w) { EnqueueClear(w, false); }

KelBool KelWindowHasQueuedDrawing_(KelWindow *w) { return w->drawingQueued.load(); }

KelInt32 KelWindowClearSync(KelWindow *w) { return RunSynchronous(w, nullptr, true); }

KelBool KelWindowSetRenderDelay(KelWindow *w, KelUint32 delayMs) {
    KelUint32 dropped;
    {
        KelMutexLocker lock(&w->queueLock);
        // A shorter delay can make the queue drop pictures. They are counted under the lock and
        // logged one line each after it is released.
        dropped = KelWindowQueueSetRenderDelay(&w->queue, delayMs);
    }
    for (KelUint32 i = 0; i < dropped; ++i) {
        KEL_LOG_DEBUG(KelUiGetLogCategory(), "Dropping frame for (%s) due to decreased delay of %dms.", NameOf(w),
                      static_cast<int>(delayMs));
    }
    return true;
}

KelUint32 KelWindowGetBufferLimit(KelWindow *w) {
    KelMutexLocker lock(&w->queueLock);
    return w->queue.bufferLimit;
}

void KelWindowSetBufferLimit(KelWindow *w, KelUint32 limit) {
    KelMutexLocker lock(&w->queueLock);
    w->queue.bufferLimit = limit;
}

KelBool KelWindowSetRenderingErrorCallback(KelWindow *w, KelWindowRenderingErrorCallback callback) {
    w->renderingErrorCallback = callback;
    return true;
}

void KelWindowSetImageScaling(KelWindow *w, KelInt scaling) {
    KelMutexLocker lock(&w->queueLock);
    // Only a real change makes the display rectangle invalid, to be computed anew for the next
    // ordinary picture.
    if (w->geometry.imageScaling != scaling) {
        w->geometry.imageScaling = scaling;
        w->geometry.displayRectValid = false;
    }
}

// rect is filled in even when the result is false. It then holds an earlier rectangle, or the one
// last given for a picture drawn to a rectangle.
KelBool KelWindowGetDisplayRect(KelWindow *w, KelRectangle *rect) {
    KelMutexLocker lock(&w->queueLock);
    *rect = w->geometry.displayRect;
    return w->geometry.displayRectValid;
}

KelBool KelWindowAddLabel(KelWindow *w, const KelLabel *label) {
    KelMutexLocker lock(&w->labelLock);
    return KelVectorPushBack(&w->labels, label);
}

void KelWindowClearLabels(KelWindow *w) {
    KelMutexLocker lock(&w->labelLock);
    KelVectorClear(&w->labels);
}

// The copies are made before the lock is taken and the old labels are destroyed after it is
// released, so labelLock is held just for the swap. A failed copy leaves the old labels in place.
KelBool KelWindowSetLabels(KelWindow *w, const KelLabel *labels, KelSizeT count) {
    KelVector_KelLabel copies;
    if (!KelVectorConstructRange(&copies, labels, labels + count, w->allocator)) {
        return false;
    }
    {
        KelMutexLocker lock(&w->labelLock);
        KelVectorSwap(&w->labels, &copies);
    }
    KelVectorDestruct(&copies);
    return true;
}

KelBool KelWindowSetDebugName(KelWindow *w, const char *name) {
    return KelStringAssignCStr(&w->debugName, name ? name : "") != nullptr;
}

KelInt32 KelWindowGetDither(KelWindow *w) { return w->dither.load(); }

void KelWindowSetDither(KelWindow *w, KelInt32 dither) { w->dither.store(dither); }

KelInt32 KelWindowGetSharpenLevel(KelWindow *w) { return w->sharpenLevel.load(); }

// The render thread reads the level anew for each picture, so a change acts from the next one it
// takes up; 0 turns sharpening off.
void KelWindowSetSharpenLevel(KelWindow *w, KelInt32 level) { w->sharpenLevel.store(level); }

// Copied under the lock so that a reader taking the same lock does not see half of one colour and
// half of another.
void KelWindowSetBackgroundColor(KelWindow *w, const KelUint8 *rgb) {
    KelMutexLocker lock(&w->queueLock);
    std::memcpy(w->backgroundColor, rgb, sizeof w->backgroundColor);
}

void KelWindowGetBackgroundColor(KelWindow *w, KelUint8 *rgb) {
    KelMutexLocker lock(&w->queueLock);
    std::memcpy(rgb, w->backgroundColor, sizeof w->backgroundColor);
}

KelBool KelWindowAddChild_(KelWindow *parent, KelWindow *child, KelUint32 anchorFlags) {
    child->anchorFlags = anchorFlags;
    // A child without anchors is not listed and gets no parentWindow, so neither window has to
    // untie the other when it is destroyed.
    if (anchorFlags == 0) {
        return true;
    }
    // The event thread reads the list under the parent's queue lock.
    KelMutexLocker lock(&parent->queueLock);
    void *entry = child;
    if (!KelVectorPushBack(&parent->children, &entry)) {
        return false;
    }
    // Set after the entry is in the list, so a window that names a parent here is also listed by
    // it.
    child->parentWindow = parent;
    return true;
}

// A child that is not in the list is no error. The back pointer is cleared only if it names this
// parent, so a call with another parent leaves the real link alone.
void KelWindowRemoveChild(KelWindow *parent, KelWindow *child) {
    KelMutexLocker lock(&parent->queueLock);
    for (KelSizeT i = 0; i < KelVectorSize(&parent->children); ++i) {
        if (*KelVectorAt(&parent->children, i) == child) {
            KelVectorErase(&parent->children, KelVectorAt(&parent->children, i));
            break;
        }
    }
    if (child->parentWindow == parent) {
        child->parentWindow = nullptr;
    }
}

// The pointer is atomic because render threads may be drawing while it changes.
void KelWindowSetRenderImageFunc_(KelWindowRenderImageFunc func) {
    gRenderImage.store(func ? func : &RenderWithoutRenderer);
}

KelInt32 KelWindowRenderImage_(KelWindow *w, const KelYuv420Image *image, const KelRectangle *displayRect) {
    // Loaded anew for each picture, so windows that already exist use a newly installed function
    // from their next picture on.
    return gRenderImage.load()(w, image, displayRect);
}
