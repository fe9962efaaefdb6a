/*
 * Takes the sending of audio off the capture path: frames are copied into heap events, pass
 * through a bounded queue and are sent on a local source by one consumer thread. Start builds the
 * record and publishes it in the capturer under the capturer's lock; Stop takes it back under the
 * same lock and tears it down after releasing it. An event belongs to the pusher until a push
 * succeeds, and from then on to whoever pops it. The queue and source live in the same record the
 * thread works on, so the record is freed only after the join.
 */
#include "Kel/AppFramework/KelAudioEncodeThread.h"

#include <new>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"

namespace {

KelInt AetCategory() { return KelAppFrameworkGetLogCategory(); }

// Also takes an event whose frame was never built: owned is then false and only the memory is
// returned.
void AetFreeEvent(KelAllocator *allocator, KelAudioEncodeEvent *event) {
    if (event->owned) {
        KelAudioFrameDestruct(&event->frame);
    }
    KelAllocatorDeallocate(allocator, event, sizeof(KelAudioEncodeEvent));
}

// The record and its running thread for source; null (logged, nothing left)
// on failure.
KelAudioEncodeThread *AetCreate(const KelLocalSource *source, KelAllocator *allocator) {
    auto *t = static_cast<KelAudioEncodeThread *>(KelAllocatorAllocate(allocator, sizeof(KelAudioEncodeThread)));
    if (t == nullptr) {
        KEL_LOG_ERROR(AetCategory(), "KelAllocatorAllocate() returned error!");
        return nullptr;
    }
    new (t) KelAudioEncodeThread();
    t->allocator = allocator;
    if (KelLocalSourceConstructCopy(&t->source, source) == nullptr) {
        KEL_LOG_ERROR(AetCategory(), "KelAllocatorAllocate() returned error!");
        KelAllocatorDeallocate(allocator, t, sizeof(KelAudioEncodeThread));
        return nullptr;
    }
    // The body receives t here but does not run until the start below, so the queue may still be
    // unbuilt.
    if (KelThreadConstruct(&t->thread, "AudioEncoderThread", KelThreadGetPriorityMax(), 0,
                           KelAudioEncoderThreadEntry, t) == nullptr) {
        KEL_LOG_ERROR(AetCategory(), "KelThreadConstruct() returned error!");
        KelLocalSourceDestruct(&t->source);
        KelAllocatorDeallocate(allocator, t, sizeof(KelAudioEncodeThread));
        return nullptr;
    }
    if (KelQueueConstruct(&t->queue, kelAudioEncodeQueueLength, allocator) == nullptr) {
        KEL_LOG_ERROR(AetCategory(), "KelQueueConstruct() returned error");
        KelThreadDestruct(&t->thread);
        KelLocalSourceDestruct(&t->source);
        KelAllocatorDeallocate(allocator, t, sizeof(KelAudioEncodeThread));
        return nullptr;
    }
    // Started last, because the body pops from the queue straight away. Each failure branch undoes
    // the earlier steps in reverse order.
    if (!KelThreadStart(&t->thread)) {
        KEL_LOG_ERROR(AetCategory(), "KelThreadStart() returned error!");
        KelQueueDestruct(&t->queue);
        KelThreadDestruct(&t->thread);
        KelLocalSourceDestruct(&t->source);
        KelAllocatorDeallocate(allocator, t, sizeof(KelAudioEncodeThread));
        return nullptr;
    }
    return t;
}

void AetDestroy(KelAudioEncodeThread *t) {
    // The body leaves its loop only on a pop status other than OK, so the queue is stopped before
    // the join; otherwise the join could wait without end.
    KelQueueStop(&t->queue);
    KelThreadJoin(&t->thread);
    KelThreadDestruct(&t->thread);
    void *item = nullptr;
    // The body frees at most one event after the stop, and the rest are freed here. With four
    // events queued at the stop and the thread busy sending a fifth, the thread discards one and
    // this loop three.
    while (KelQueueTryPop(&t->queue, &item) == KEL_QUEUE_POP_STOPPED) {
        AetFreeEvent(t->allocator, static_cast<KelAudioEncodeEvent *>(item));
    }
    KelQueueDestruct(&t->queue);
    KelLocalSourceDestruct(&t->source);
    // Read out first, as the record that holds this pointer is destroyed next.
    KelAllocator *allocator = t->allocator;
    t->~KelAudioEncodeThread();
    KelAllocatorDeallocate(allocator, t, sizeof(KelAudioEncodeThread));
}

}  // namespace


KelInt32 KelAudioEncoderThreadEntry(KelThread *, void *record) {
    auto *t = static_cast<KelAudioEncodeThread *>(record);
    if (t == nullptr) {
        KEL_LOG_ERROR(AetCategory(), "Audio encode thread existing - Invalid paramter");
        return 0;
    }
    for (;;) {
        void *item = nullptr;
        const KelQueuePopStatus status = KelQueuePop(&t->queue, &item);
        if (status == KEL_QUEUE_POP_OK) {
            auto *event = static_cast<KelAudioEncodeEvent *>(item);
            if (event->type == 1 && event->owned) {
                KelLocalSourceSendFrameEx(&t->source, KelAudioFrameGetBase(&event->frame));
            } else {
                KEL_LOG_ERROR(AetCategory(), "Unknown event type (%u) in audio encode thread Queue", event->type);
            }
            AetFreeEvent(t->allocator, event);
        } else if (status == KEL_QUEUE_POP_STOPPED) {
            // This status still delivers an item, unlike the empty one below. The item is dropped
            // unsent, so a stop does not wait for the backlog.
            AetFreeEvent(t->allocator, static_cast<KelAudioEncodeEvent *>(item));
            return 0;
        } else if (status == KEL_QUEUE_POP_STOPPED_AND_EMPTY) {
            return 0;
        } else {
            KEL_LOG_ERROR(AetCategory(), "Audio encode thread KelQueuePop() returned unknown status of %u!",
                          static_cast<unsigned>(status));
            return 0;
        }
    }
}

KelBool KelAudioEncodeThreadStart(KelAppCapturer *capturer, const KelLocalSource *source) {
    if (capturer == nullptr || source == nullptr) {
        KEL_LOG_ERROR(AetCategory(), "Invalid paramater!");
        return false;
    }
    {
        // The lock is released while the thread is built. Only the rule that one thread starts and
        // stops the audio keeps a second starter from replacing a record that was just published.
        KelMutexLocker lock(&capturer->lock);
        if (capturer->audioEncoderThread != nullptr) {
            return true;
        }
    }
    KelAudioEncodeThread *thread = AetCreate(source, capturer->allocator);
    KelMutexLocker lock(&capturer->lock);
    capturer->audioEncoderThread = thread;
    return thread != nullptr;
}

void KelAudioEncodeThreadStop(KelAppCapturer *capturer) {
    KelAudioEncodeThread *thread;
    {
        // Clearing the pointer under the lock makes a repeated stop find nothing. The join comes
        // after the release, so a send in progress does not hold up others who need the capturer's
        // lock.
        KelMutexLocker lock(&capturer->lock);
        thread = capturer->audioEncoderThread;
        capturer->audioEncoderThread = nullptr;
    }
    if (thread != nullptr) {
        AetDestroy(thread);
    }
}

// The record must outlive the whole call, including the sleep between tries, because a stop frees
// it.
KelBool KelAudioEncodeThreadPush(KelAudioEncodeThread *t, const KelAudioFrame *frame) {
    auto *event = static_cast<KelAudioEncodeEvent *>(KelAllocatorAllocate(t->allocator, sizeof(KelAudioEncodeEvent)));
    if (event == nullptr) {
        KEL_LOG_ERROR(AetCategory(), "KelAllocatorAllocate() could not allocate event");
        return false;
    }
    event->type = 1;
    // Stays false until the copy succeeds, so the failure path does not destroy an unbuilt frame.
    event->owned = false;
    if (KelAudioFrameConstructCopy(&event->frame, frame) == nullptr) {
        KEL_LOG_ERROR(AetCategory(), "KelMediaFrameConstructCopy failed");
        AetFreeEvent(t->allocator, event);
        return false;
    }
    event->owned = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // After a successful push the consumer may already have freed the event, so it must not be
        // touched again.
        if (KelQueueTryPush(&t->queue, event)) {
            return true;
        }
        if (KelQueueIsStopped(&t->queue)) {
            KEL_LOG_WARNING(AetCategory(), "KelQueueTryPush() failed, queue stopped!");
            break;
        }
        KEL_LOG_ERROR(AetCategory(), "KelQueueTryPush() failed, queue probably full!");
        if (attempt == 0) {
            KelThreadSleep(KelTimeMsecs(10));
        }
    }
    AetFreeEvent(t->allocator, event);
    return false;
}
