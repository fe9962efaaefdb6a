/*
 * Plays recorded video frames from a file through a callback. Start reads up to the preload count:
 * if the file ends within it, one thread loops over the frames in memory; otherwise a second
 * thread keeps reading while the first delivers and frees. Both modes share a ring queue guarded
 * by the mutex, and the atomic frame interval sets the pace. Stop clears the running flag, wakes
 * and joins the threads, and only then frees frames and closes the file. Read is a separate
 * synchronous path that delivers every frame on the caller's thread.
 */
#include "Kel/DeviceManager/KelFileCapturer.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"

namespace {

KelInt logCategory = -1;

constexpr KelSizeT kFirstQueueCapacity = 32;
// Disk delivery starts once this many frames wait (or the whole target).
constexpr KelSizeT kDiskDeliveryThreshold = 10;
// With no preload the buffer thread keeps this many frames.
constexpr KelSizeT kDefaultDiskTarget = 60;
constexpr KelInt64 kFillPauseMs = 100;

enum : KelUint32 { kStarted = 0, kStopping = 1, kStopped = 2 };

// The loops of all three threads test this, so clearing the flag under the mutex is what ends
// them.
bool IsRunning(KelFileCapturer *f) {
    KelMutexLocker lock(&f->mutex);
    return f->running;
}

// Sleeps until the deadline unless a stop comes first.
void PaceUntil(KelFileCapturer *f, KelInterruptableSleeper *sleeper, KelTime deadline) {
    // Sleeps again while the sleeper returns true, testing the running flag each time, so a wake
    // from Stop ends the wait early.
    while (IsRunning(f) && KelInterruptableSleeperSleepUntil(sleeper, deadline)) {
    }
}

void FreeFrame(KelFileCapturer *f, KelFileCapturerFrame *frame) {
    // The allocator is told the size again on release, so header.size must stay what it was when
    // the data was read.
    KelAllocatorDeallocate(f->allocator, frame->data, frame->header.size);
    KelAllocatorDeallocate(f->allocator, frame, sizeof *frame);
}

// Under the mutex.
bool Push(KelFileCapturer *f, KelFileCapturerFrame *frame) {
    // Grows by doubling: 32, 64, 128. The frame belongs to the queue only when true is returned;
    // on failure the old queue is intact and the caller still owns the frame.
    if (f->queueCount == f->queueCapacity) {
        const KelSizeT capacity = f->queueCapacity == 0 ? kFirstQueueCapacity : f->queueCapacity * 2;
        auto *grown = static_cast<KelFileCapturerFrame **>(
            KelAllocatorAllocate(f->allocator, capacity * sizeof(KelFileCapturerFrame *)));
        if (grown == nullptr) {
            return false;
        }
        // Straightens the ring, so the head can restart at 0. With capacity 32 and head 30 the new
        // slots 0, 1, 2 take the old slots 30, 31, 0. An empty first queue skips the loop, so
        // there is no division by zero capacity.
        for (KelSizeT i = 0; i < f->queueCount; ++i) {
            grown[i] = f->queue[(f->queueHead + i) % f->queueCapacity];
        }
        if (f->queue != nullptr) {
            KelAllocatorDeallocate(f->allocator, f->queue, f->queueCapacity * sizeof(KelFileCapturerFrame *));
        }
        f->queue = grown;
        f->queueCapacity = capacity;
        f->queueHead = 0;
    }
    // The first free slot, wrapped round: head 30, count 5 and capacity 32 give slot 3.
    f->queue[(f->queueHead + f->queueCount) % f->queueCapacity] = frame;
    ++f->queueCount;
    return true;
}

// Under the mutex.
KelFileCapturerFrame *At(KelFileCapturer *f, KelSizeT index) {
    // The index is not checked against the count, and the capacity must not be zero; callers see
    // to both.
    return f->queue[(f->queueHead + index) % f->queueCapacity];
}

// Needs the mutex and a queue that is not empty. The frame passes to the caller, who must free it.
KelFileCapturerFrame *PopFront(KelFileCapturer *f) {
    KelFileCapturerFrame *frame = At(f, 0);
    f->queueHead = (f->queueHead + 1) % f->queueCapacity;
    --f->queueCount;
    return frame;
}

// Frees the frames but keeps the pointer array, which the next playback reuses and the destructor
// releases.
void FreeQueue(KelFileCapturer *f) {
    KelMutexLocker lock(&f->mutex);
    while (f->queueCount > 0) {
        FreeFrame(f, PopFront(f));
    }
}

// Reads one record into the queue.
KelFileCapturerReadResult ReadRecord(KelFileCapturer *f, const char **why) {
    KelFileCapturerHeader header;
    KelUint8 *data = nullptr;
    // Read without the mutex, so a slow disk does not hold up delivery. Start reads before the
    // threads exist and the buffer thread reads afterwards, so the file has one reader at a time.
    const KelFileCapturerReadResult result = KelFileCapturerRecordRead(f->file, f->allocator, &header, &data, why);
    if (result != KEL_FILE_CAPTURER_READ_OK) {
        return result;
    }
    auto *frame = static_cast<KelFileCapturerFrame *>(KelAllocatorAllocate(f->allocator, sizeof(KelFileCapturerFrame)));
    if (frame == nullptr) {
        KelAllocatorDeallocate(f->allocator, data, header.size);
        *why = "no memory for the frame";
        return KEL_FILE_CAPTURER_READ_REFUSED;
    }
    *frame = {header, data, KelTimeGetCurrentWallTime()};
    // Atomic because the delivery thread reads it without the mutex. The newest record read sets
    // the pace, which in disk mode can be well ahead of the frame being shown.
    f->frameInterval.store(header.interval);
    KelMutexLocker lock(&f->mutex);
    if (!Push(f, frame)) {
        FreeFrame(f, frame);
        *why = "no memory for the queue";
        return KEL_FILE_CAPTURER_READ_REFUSED;
    }
    return KEL_FILE_CAPTURER_READ_OK;
}

void Deliver(KelFileCapturer *f, const KelFileCapturerFrame *stored, KelTime elapsed, KelTime stamp,
             const char *text) {
    KelVideoFrame frame;
    // The frame is built over the stored data, so the stored record must survive until this
    // function returns. If construction fails the frame is skipped and playback goes on.
    if (KelVideoFrameConstructFromStaticBuffer(&frame, stored->data, stored->header.size, stored->header.format,
                                               static_cast<KelInt32>(stored->header.width),
                                               static_cast<KelInt32>(stored->header.height), 1, 1, elapsed, stamp,
                                               f->allocator) == nullptr) {
        return;
    }
    if (f->callback != nullptr) {
        // Runs without the mutex, so the callback may ask for the state. It must not stop a
        // running capturer from here, since Stop joins this very thread.
        f->callback(f, &frame, f->userData);
        if (text != nullptr) {
            KEL_LOG_DEBUG(logCategory, "%s", text);
        }
    }
    KelVideoFrameDestruct(&frame);
}

// Memory mode: the whole file in a loop, one frame an interval. A frame's
// slot stays in the queue while it is delivered: only the stop frees them.
KelInt32 MemoryDelivery(KelThread *, void *userData) {
    auto *f = static_cast<KelFileCapturer *>(userData);
    KelTime previous = KelTimeGetCurrentMonotonicTime();
    KelSizeT index = 0;
    while (IsRunning(f)) {
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        const KelInt64 interval = f->frameInterval.load();
        // Normally one interval after the last deadline, so small delays do not add up. When more
        // than two intervals late, or when the last deadline lies over one interval ahead, it
        // restarts from now. With 40 ms: previous 1000 and now 1030 give 1040, but now 1090 gives
        // 1130.
        const KelTime next =
            previous + 2 * interval < now || now + interval < previous ? now + interval : previous + interval;
        KelFileCapturerFrame *stored;
        {
            KelMutexLocker lock(&f->mutex);
            // The queue cannot be empty here: Start selects this mode only after at least one
            // frame was queued, and nothing is removed before the join.
            stored = At(f, index);
            index = (index + 1) % f->queueCount;
        }
        Deliver(f, stored, next, KelTimeGetCurrentWallTime(), "File capturer (non disk read) callback called");
        PaceUntil(f, &f->sleeper, next);
        previous = next;
    }
    return 0;
}

// The number of frames the buffer thread keeps queued.
KelSizeT DiskTarget(const KelFileCapturer *f) {
    // Three quarters of the preload, rounded up: 20 gives 15 and 5 gives 4. A preload of 1 gives
    // 1, so the target is never zero.
    return f->preload == 0 ? kDefaultDiskTarget : f->preload - f->preload / 4;
}

// Disk mode: the oldest queued frame each interval once enough wait; while
// the queue is short the slot passes without a frame.
KelInt32 DiskDelivery(KelThread *, void *userData) {
    auto *f = static_cast<KelFileCapturer *>(userData);
    // Capped by the target, because the fill stops there: a preload of 8 has target 6, and a
    // threshold of 10 would not be reached again once the queue had dropped below it.
    const KelSizeT threshold = DiskTarget(f) < kDiskDeliveryThreshold ? DiskTarget(f) : kDiskDeliveryThreshold;
    KelTime next = KelTimeGetCurrentMonotonicTime();
    while (IsRunning(f)) {
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        const KelInt64 interval = f->frameInterval.load();
        // A deadline more than four intervals off in either direction is dropped, so a long pause
        // is not followed by a burst of frames catching up.
        if (next + 4 * interval < now || next > now + 4 * interval) {
            KEL_LOG_DEBUG(logCategory, "File capturer thread woke up too early or too late; resetting wake up time");
            next = now;
        }
        next += interval;
        KelFileCapturerFrame *stored = nullptr;
        {
            KelMutexLocker lock(&f->mutex);
            // Tested at every interval, not just at the start, so delivery pauses again whenever
            // the queue falls below the threshold.
            if (f->queueCount >= threshold && f->queueCount > 0) {
                // Once popped the frame belongs to this thread alone, so it can be delivered and
                // freed without the mutex.
                stored = PopFront(f);
            }
        }
        if (stored != nullptr) {
            Deliver(f, stored, next, KelTimeGetCurrentWallTime(), "File capturer (disk read) callback called");
            FreeFrame(f, stored);
        }
        PaceUntil(f, &f->sleeper, next);
    }
    return 0;
}

// Keeps the queue at its target, rewinding at the end of the file. A
// refused record stops the fill: reading on could never get past it.
KelInt32 BufferFill(KelThread *, void *userData) {
    auto *f = static_cast<KelFileCapturer *>(userData);
    const KelSizeT target = DiskTarget(f);
    bool filling = true;
    while (IsRunning(f)) {
        bool rewound = false;
        // A preload above the target delays the first read: 100 frames have target 75, so filling
        // begins when the count reaches 74.
        while (filling && IsRunning(f) && KelFileCapturerGetQueuedCount_(f) < target) {
            const char *why = "";
            const KelFileCapturerReadResult r = ReadRecord(f, &why);
            if (r == KEL_FILE_CAPTURER_READ_OK) {
                rewound = false;
            } else if (r == KEL_FILE_CAPTURER_READ_END && !rewound) {
                rewind(f->file);
                rewound = true;
            } else {
                KEL_LOG_WARNING(logCategory, "File capturer stops reading: %s", why);
                // Stays false until the thread ends; the thread itself lives on, idle, until Stop
                // joins it.
                filling = false;
            }
        }
        const KelTime until = KelTimeGetCurrentMonotonicTime() + KelTimeMsecs(kFillPauseMs);
        // Uses its own sleeper, so that Stop can wake the two threads separately.
        PaceUntil(f, &f->bufferSleeper, until);
    }
    return 0;
}

void CloseFile(KelFileCapturer *f) {
    if (f->file != nullptr) {
        fclose(f->file);
        f->file = nullptr;
    }
}

// For failures before any thread runs. The queue and file go first and the state last, so another
// Start cannot begin while they are still in use; FreeQueue locks the mutex itself and so precedes
// the lock here.
void FailStart(KelFileCapturer *f) {
    FreeQueue(f);
    CloseFile(f);
    KelMutexLocker lock(&f->mutex);
    f->running = false;
    f->state = kStopped;
    f->callback = nullptr;
}

}  // namespace

KelBool KelFileCapturerInitialize(void) {
    logCategory = KelLogRegisterCategory("KelLogFileCapturer", "Reads frames from file.");
    return logCategory != -1;
}

void KelFileCapturerUninitialize(void) { logCategory = -1; }

// Each failure undoes the sleepers and mutex built so far, in reverse order, and returns null.
KelFileCapturer *KelFileCapturerConstruct(KelFileCapturer *f, KelAllocator *allocator) {
    if (KelMutexConstruct(&f->mutex) == nullptr) {
        return nullptr;
    }
    if (KelInterruptableSleeperConstruct(&f->sleeper) == nullptr) {
        KelMutexDestruct(&f->mutex);
        return nullptr;
    }
    if (KelInterruptableSleeperConstruct(&f->bufferSleeper) == nullptr) {
        KelInterruptableSleeperDestruct(&f->sleeper);
        KelMutexDestruct(&f->mutex);
        return nullptr;
    }
    f->callback = nullptr;
    f->userData = nullptr;
    f->allocator = allocator;
    f->file = nullptr;
    f->running = false;
    f->deliveryStarted = false;
    f->bufferStarted = false;
    f->state = kStopped;
    f->frameInterval.store(0);
    f->queue = nullptr;
    f->queueCapacity = 0;
    f->queueHead = 0;
    f->queueCount = 0;
    f->preload = 0;
    f->diskMode = false;
    return f;
}

void KelFileCapturerDestruct(KelFileCapturer *f) {
    // Joins the threads if playback is running. The mutex goes last because both this call and
    // FreeQueue lock it.
    KelFileCapturerStop(f);
    FreeQueue(f);
    if (f->queue != nullptr) {
        KelAllocatorDeallocate(f->allocator, f->queue, f->queueCapacity * sizeof(KelFileCapturerFrame *));
    }
    KelInterruptableSleeperDestruct(&f->bufferSleeper);
    KelInterruptableSleeperDestruct(&f->sleeper);
    KelMutexDestruct(&f->mutex);
}

KelBool KelFileCapturerStart(KelFileCapturer *f, const char *path, KelUint32 preload,
                             KelFileCapturerFrameCallback callback, void *userData) {
    // Waits for a stop under way on another thread, letting go of the mutex between looks so that
    // the stop can finish.
    while (KelFileCapturerGetState(f) == kStopping) {
        KEL_LOG_DEBUG(logCategory, "Closing state, polling for close state.");
        KelThreadSleep(KelTimeMsecs(100));
    }
    {
        KelMutexLocker lock(&f->mutex);
        // While playing, the call reports success but ignores the new path and callback.
        if (f->state != kStopped) {
            return true;
        }
        f->file = fopen(path, "rb");
        if (f->file == nullptr) {
            f->running = false;
            return false;
        }
        f->callback = callback;
        f->userData = userData;
        // Must be true before the threads start, or their loops would end at once.
        f->running = true;
        f->state = kStarted;
        f->preload = preload;
    }
    // Disk mode stands unless the preload meets the end of the file. With preload 0 the loop below
    // does not run, so the file is always streamed.
    f->diskMode = true;
    for (KelUint32 i = 0; i < preload; ++i) {
        const char *why = "";
        const KelFileCapturerReadResult r = ReadRecord(f, &why);
        // A file of 3 records with preload 5 ends on the fourth read and plays from memory. A file
        // of exactly 5 does not show its end here and stays in disk mode. An empty file has
        // nothing queued and fails the start.
        if (r == KEL_FILE_CAPTURER_READ_END && KelFileCapturerGetQueuedCount_(f) > 0) {
            f->diskMode = false;
            break;
        }
        if (r != KEL_FILE_CAPTURER_READ_OK) {
            KEL_LOG_WARNING(logCategory, "File capturer cannot play %s: %s", path, why);
            FailStart(f);
            return false;
        }
    }
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&f->deliveryThread, "File Capturer", priority, 0, f->diskMode ? DiskDelivery : MemoryDelivery,
                           f) == nullptr ||
        !KelThreadStart(&f->deliveryThread)) {
        FailStart(f);
        return false;
    }
    // Tells Stop which threads to join; set after a successful start of the thread.
    f->deliveryStarted = true;
    if (f->diskMode) {
        if (KelThreadConstruct(&f->bufferThread, "File Capturer Buffer", priority, 0, BufferFill, f) == nullptr ||
            !KelThreadStart(&f->bufferThread)) {
            // The delivery thread is already running, so a full Stop is needed here. The buffer
            // flag is still false, so Stop does not join that thread.
            KelFileCapturerStop(f);
            return false;
        }
        f->bufferStarted = true;
    }
    return true;
}

void KelFileCapturerStop(KelFileCapturer *f) {
    {
        KelMutexLocker lock(&f->mutex);
        if (f->state != kStarted) {
            return;
        }
        // Cleared before the wake-ups, so a woken thread sees it and leaves instead of sleeping
        // on.
        f->running = false;
        f->state = kStopping;
    }
    KelInterruptableSleeperWake(&f->sleeper);
    if (f->deliveryStarted) {
        // Joined without the mutex, since the threads need it to read the running flag and finish.
        KelThreadJoin(&f->deliveryThread);
        KelThreadDestruct(&f->deliveryThread);
        f->deliveryStarted = false;
    }
    if (f->bufferStarted) {
        KelInterruptableSleeperWake(&f->bufferSleeper);
        KelThreadJoin(&f->bufferThread);
        KelThreadDestruct(&f->bufferThread);
        f->bufferStarted = false;
    }
    // Only after the joins: until then a thread may still be using a queued frame or the file.
    FreeQueue(f);
    CloseFile(f);
    KelMutexLocker lock(&f->mutex);
    f->callback = nullptr;
    // Set last, as this is what a waiting Start polls for.
    f->state = kStopped;
}

KelBool KelFileCapturerRead(KelFileCapturer *f, const char *path, KelFileCapturerFrameCallback callback,
                            void *userData) {
    // The state stays stopped throughout, so this path neither starts threads nor counts as
    // playback.
    if (KelFileCapturerGetState(f) != kStopped) {
        return false;  // the queue belongs to the running playback
    }
    f->file = fopen(path, "rb");
    if (f->file == nullptr) {
        return false;
    }
    f->callback = callback;
    f->userData = userData;
    const char *why = "";
    KelFileCapturerReadResult r;
    // The whole file is loaded before the first callback, so a bad record anywhere means that no
    // frame is delivered. An empty file succeeds without a callback.
    while ((r = ReadRecord(f, &why)) == KEL_FILE_CAPTURER_READ_OK) {
    }
    bool ok = r == KEL_FILE_CAPTURER_READ_END;
    if (ok) {
        KelSizeT count = KelFileCapturerGetQueuedCount_(f);
        for (KelSizeT i = 0; i < count; ++i) {
            KelFileCapturerFrame *stored;
            {
                KelMutexLocker lock(&f->mutex);
                stored = At(f, i);
            }
            // Delivered with no pacing and with both times zero.
            Deliver(f, stored, 0, 0, nullptr);
        }
    } else {
        KEL_LOG_WARNING(logCategory, "File capturer cannot read %s: %s", path, why);
    }
    // Reached on success and failure alike, so the queue is empty again for the next use.
    FreeQueue(f);
    CloseFile(f);
    f->callback = nullptr;
    return ok;
}

// Reads just the first line of the file; the output values are written only when that line parses.
KelBool KelFileCapturerCapability(KelInt64 *interval, KelUint32 *height, KelUint32 *width, KelMediaFormat *format,
                                  const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    // Two extra bytes, for the newline and the terminator that fgets stores.
    char line[kelFileCapturerMaxLine + 2];
    const bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!read) {
        return false;
    }
    // Cuts at the first carriage return or line feed; without either it rewrites the existing
    // terminator.
    line[strcspn(line, "\r\n")] = '\0';
    KelFileCapturerHeader header;
    const char *why = "";
    if (!KelFileCapturerHeaderParse(line, &header, false, &why)) {
        return false;
    }
    *interval = header.interval;
    *height = header.height;
    *width = header.width;
    *format = header.format;
    return true;
}

KelBool KelFileCapturerIsStarted(KelFileCapturer *f) {
    KelMutexLocker lock(&f->mutex);
    return f->running;
}

KelUint32 KelFileCapturerGetState(KelFileCapturer *f) {
    KelMutexLocker lock(&f->mutex);
    return f->state;
}

// Changes the state alone. The running flag is separate, so this does not stop the threads.
void KelFileCapturerSetState(KelFileCapturer *f, KelUint32 state) {
    KelMutexLocker lock(&f->mutex);
    f->state = state;
}

KelSizeT KelFileCapturerGetQueuedCount_(KelFileCapturer *f) {
    // The count may change as soon as the lock is released. The fill loop can rely on it because
    // only that thread adds frames during playback.
    KelMutexLocker lock(&f->mutex);
    return f->queueCount;
}
