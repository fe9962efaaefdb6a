/*
 * Decides from queue length and picture times whether a picture is accepted, drawn, discarded or
 * left waiting. Push adds at the back and Next takes at most one picture from the front. Clear and
 * SetRenderDelay remove nothing: they set the dropped flag, and Next later hands those pictures
 * out as discarded, so a synchronous one can still be completed.
 */
#include "Kel/Ui/KelWindowQueue.h"

namespace {

constexpr KelTime kNsPerMs = 1000000;

// Moves the head into *out (a shared-plane copy) and removes it.
KelBool TakeHead(KelWindowQueue *q, KelWindowImage *out) {
    // If the copy fails the head stays queued and Next reports EMPTY, so the caller has nothing to
    // destroy.
    if (!KelWindowImageConstructCopy(out, KelDequeFront(&q->images))) {
        return false;
    }
    KelDequePopFront(&q->images);
    return true;
}

}  // namespace

KelWindowQueue *KelWindowQueueConstruct(KelWindowQueue *q, KelAllocator *allocator) {
    KelDequeConstruct(&q->images, allocator);
    q->bufferLimit = kelWindowQueueDefaultBufferLimit;
    q->renderDelayMs = 0;
    return q;
}

void KelWindowQueueDestruct(KelWindowQueue *q) { KelDequeDestruct(&q->images); }

KelWindowQueuePushResult KelWindowQueuePush(KelWindowQueue *q, const KelWindowImage *image) {
    const KelSizeT size = KelDequeSize(&q->images);
    if (q->renderDelayMs == 0 && size >= q->bufferLimit) {
        return KEL_WINDOW_QUEUE_OVER_BUFFER_LIMIT;
    }
    if (size >= kelWindowQueueCapacity) {
        return KEL_WINDOW_QUEUE_FULL;
    }
    KelWindowImage queued;
    if (!KelWindowImageConstructCopy(&queued, image)) {
        return KEL_WINDOW_QUEUE_NO_MEMORY;
    }
    queued.dropped = false;
    const KelBool pushed = KelDequePushBack(&q->images, &queued);
    KelWindowImageDestruct(&queued);
    return pushed ? KEL_WINDOW_QUEUE_QUEUED : KEL_WINDOW_QUEUE_NO_MEMORY;
}

KelBool KelWindowQueueClear(KelWindowQueue *q, const KelWindowImage *empty) {
    for (KelSizeT i = 0; i < KelDequeSize(&q->images); ++i) {
        KelDequeAt(&q->images, i)->dropped = true;
    }
    // Skips the limits of Push, so the empty picture is appended even when 16 are waiting.
    return KelDequePushBack(&q->images, empty);
}

KelUint32 KelWindowQueueSetRenderDelay(KelWindowQueue *q, KelUint32 delayMs) {
    q->renderDelayMs = delayMs;
    const KelSizeT size = KelDequeSize(&q->images);
    if (size == 0) {
        return 0;
    }
    const KelTime newest = KelDequeBack(&q->images)->time;
    const KelTime limit = static_cast<KelTime>(delayMs) * kNsPerMs;
    KelUint32 marked = 0;
    for (KelSizeT i = 0; i < size; ++i) {
        KelWindowImage *image = KelDequeAt(&q->images, i);
        // Stops at the first picture within the delay, which relies on times rising towards the
        // back. With a delay of 100 ms and times 0, 40 and 160 ms, the first two are marked.
        if (newest - image->time <= limit) {
            break;
        }
        if (!image->dropped) {
            image->dropped = true;
            ++marked;
        }
    }
    return marked;
}

KelWindowQueueStep KelWindowQueueNext(KelWindowQueue *q, KelWindowImage *out) {
    const KelSizeT size = KelDequeSize(&q->images);
    if (size == 0) {
        return KEL_WINDOW_QUEUE_EMPTY;
    }
    if (KelDequeFront(&q->images)->dropped) {
        return TakeHead(q, out) ? KEL_WINDOW_QUEUE_DISCARDED : KEL_WINDOW_QUEUE_EMPTY;
    }
    if (q->renderDelayMs != 0) {
        // With the default limit this is 16 - 3 = 13, so the 14th waiting picture ends the delay
        // early.
        const KelSizeT nearLimit = kelWindowQueueCapacity > q->bufferLimit ? kelWindowQueueCapacity - q->bufferLimit : 0;
        if (size > nearLimit) {
            return TakeHead(q, out) ? KEL_WINDOW_QUEUE_TAKEN_NEAR_LIMIT : KEL_WINDOW_QUEUE_EMPTY;
        }
        const KelTime span = KelDequeBack(&q->images)->time - KelDequeFront(&q->images)->time;
        // A lone picture has span 0 and is taken at once.
        if (span > 0 && span < static_cast<KelTime>(q->renderDelayMs) * kNsPerMs) {
            return KEL_WINDOW_QUEUE_WAIT;
        }
    } else if (size > q->bufferLimit) {
        return TakeHead(q, out) ? KEL_WINDOW_QUEUE_DISCARDED : KEL_WINDOW_QUEUE_EMPTY;
    }
    return TakeHead(q, out) ? KEL_WINDOW_QUEUE_TAKEN : KEL_WINDOW_QUEUE_EMPTY;
}

KelTime KelWindowQueueSmoothnessDelay(KelTime pictureTime, KelTime previousPictureTime, KelTime now,
                                      KelTime previousDrawTime) {
    constexpr KelTime kSecond = 1000 * kNsPerMs;
    const KelTime pictureStep = pictureTime - previousPictureTime;
    const KelTime clockStep = now - previousDrawTime;
    const KelTime slack = pictureStep - clockStep;
    // A picture step of 40 ms and a clock step of 5 ms give 35 ms of slack, so the result is 30
    // ms.
    if (slack > 10 * kNsPerMs && clockStep < kSecond && pictureStep < kSecond) {
        return slack - 5 * kNsPerMs;
    }
    return 0;
}
