#include "Kel/Transport/KelAsyncSender.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

void SendReady(KelSocketListener *listener, void *userData);
void SendBlocked(KelSocketListener *listener, void *userData);

// The size of a block's storage.
constexpr KelSizeT kBlockSize = 64 * 1024;
// The most blocks one write gathers: more than a full buffer takes, so
// one write can take everything waiting.
constexpr KelSizeT kMaxWriteBlocks = kelAsyncSenderMaxBufferSize / kBlockSize + 2;

KelSizeT Waiting(const KelAsyncSender *as) { return as->buffered; }

KelUint8 *DataOf(KelAsyncSenderBlock *block) { return reinterpret_cast<KelUint8 *>(block + 1); }

void FreeBlock(KelAsyncSender *as, KelAsyncSenderBlock *block) {
    KelAllocatorDeallocate(as->allocator, block, sizeof *block + block->size);
}

// A written block goes to the spares. They are kept until the sender is
// freed, as a single buffer keeps its capacity: a busy stream then
// allocates nothing, and the spares never exceed the 10 MiB bound.
void ReleaseBlock(KelAsyncSender *as, KelAsyncSenderBlock *block) {
    block->next = as->spare;
    as->spare = block;
}

// An empty block, from the spares when there is one; null when memory runs
// out.
KelAsyncSenderBlock *TakeBlock(KelAsyncSender *as) {
    KelAsyncSenderBlock *block = as->spare;
    if (block != nullptr) {
        as->spare = block->next;
    } else {
        if (sizeof(KelAsyncSenderBlock) + kBlockSize > KelAllocatorGetMaxSize(as->allocator)) {
            return nullptr;
        }
        block = static_cast<KelAsyncSenderBlock *>(
            KelAllocatorAllocate(as->allocator, sizeof(KelAsyncSenderBlock) + kBlockSize));
        if (block == nullptr) {
            return nullptr;
        }
        block->size = kBlockSize;
    }
    block->next = nullptr;
    block->begin = block->end = 0;
    return block;
}

// Blocks chained in order for `need` bytes; on failure none is taken.
KelAsyncSenderBlock *TakeBlocks(KelAsyncSender *as, KelSizeT need, KelAsyncSenderBlock **lastTaken) {
    KelAsyncSenderBlock *head = nullptr;
    KelAsyncSenderBlock *tail = nullptr;
    for (KelSizeT have = 0; have < need; have += kBlockSize) {
        KelAsyncSenderBlock *block = TakeBlock(as);
        if (block == nullptr) {
            while (head != nullptr) {
                KelAsyncSenderBlock *next = head->next;
                ReleaseBlock(as, head);
                head = next;
            }
            return nullptr;
        }
        if (tail != nullptr) {
            tail->next = block;
        } else {
            head = block;
        }
        tail = block;
    }
    *lastTaken = tail;
    return head;
}

// Drops every waiting byte; never while a write may read them.
void DropWaiting(KelAsyncSender *as) {
    KEL_ASSERT(!as->writing);
    while (as->first != nullptr) {
        KelAsyncSenderBlock *block = as->first;
        as->first = block->next;
        ReleaseBlock(as, block);
    }
    as->last = nullptr;
    as->buffered = 0;
}

// Removes the first n written bytes; blocks emptied before the last are
// released, the last one is reused from its start.
void Consume(KelAsyncSender *as, KelSizeT n) {
    as->buffered -= n;
    for (;;) {
        KelAsyncSenderBlock *block = as->first;
        const KelSizeT here = block->end - block->begin < n ? block->end - block->begin : n;
        block->begin += here;
        n -= here;
        if (block->begin == block->end) {
            if (block->next != nullptr) {
                as->first = block->next;
                ReleaseBlock(as, block);
                continue;
            }
            block->begin = block->end = 0;  // the last block, empty: appends start over
        }
        if (n == 0) {
            return;
        }
    }
}

unsigned SocketOf(const KelSocketListener *listener) {
    return static_cast<unsigned>(KelSocketGetHandle(KelSocketListenerGetSocket(listener)));
}

// Registers send ready, then send blocked; on failure nothing stays
// registered. The texts are the callers' log lines. Unless wake, a waiting
// engine is left asleep: the caller wakes it (KelSocketEngineWakeForChanges)
// once it released the mutex, which send ready takes first.
bool RegisterCallbacks(KelAsyncSender *as, const char *readyFailed, const char *blockedFailed, bool wake = true) {
    if (!(wake ? KelSocketListenerSetCallback : KelSocketListenerSetCallbackUnwoken)(
            as->listener, KEL_SOCKET_CONDITION_WRITABLE, SendReady, as)) {
        KEL_LOG_ERROR(kelTransportLogCategory, "%s", readyFailed);
        return false;
    }
    if (!(wake ? KelSocketListenerSetNegativeCallback : KelSocketListenerSetNegativeCallbackUnwoken)(
            as->listener, KEL_SOCKET_CONDITION_WRITABLE, SendBlocked, as)) {
        KEL_LOG_ERROR(kelTransportLogCategory, "%s", blockedFailed);
        KelSocketListenerSetCallback(as->listener, KEL_SOCKET_CONDITION_WRITABLE, nullptr, nullptr);
        return false;
    }
    return true;
}

// The end of the sender; called without the mutex, once, after the state
// became closed.
void CloseWithStatus(KelAsyncSender *as, KelSocketListener *listener, KelSocketStatus status) {
    if (listener != nullptr) {
        KelSocketListenerSetCallback(listener, KEL_SOCKET_CONDITION_WRITABLE, nullptr, nullptr);
    }
    if (status != KEL_SOCKET_STATUS_OK) {
        KEL_LOG_DEBUG(kelTransportLogCategory, "Abnormal async sender close: %s", KelSocketStatusToStr(status));
    }
    // The callback is read under the mutex: a transport freeing the
    // connection clears it there, and from then on nothing reports back.
    KelMutexLock(&as->mutex);
    as->congestionStart = KEL_TIME_INFINITE;
    const auto closeCallback = as->closeCallback;
    KelMutexUnlock(&as->mutex);
    if (closeCallback != nullptr) {
        closeCallback(as, status);
    }
}

void SendReady(KelSocketListener *listener, void *userData) {
    auto *as = static_cast<KelAsyncSender *>(userData);
    KEL_ASSERT(as->listener == listener);
    KelMutexLock(&as->mutex);
    const unsigned fd = SocketOf(listener);
    if (as->congestionStart != KEL_TIME_INFINITE) {
        KelTime elapsed = KelTimeGetCurrentMonotonicTime() - as->congestionStart;
        KEL_LOG_INFO(kelTransportLogCategory, "Socket congestion cleared after %lld.%06ld ms on socket %u",
                     static_cast<long long>(elapsed / 1000000), static_cast<long>(elapsed % 1000000), fd);
        as->congestionStart = KEL_TIME_INFINITE;
    }
    if (as->writing || as->state == KEL_ASYNCSENDER_STATE_CLOSED) {
        // Another write is under way (its accounting looks at the buffer
        // again), or the sender closed: nothing of it is written any more.
        KelMutexUnlock(&as->mutex);
        return;
    }
    // Gather what waits now. Sends meanwhile only fill bytes past these
    // (later in the last block, or new blocks), and only this thread
    // removes blocks, so the ranges stay valid without the mutex.
    KelBufferDescriptor ranges[kMaxWriteBlocks];
    KelSizeT count = 0;
    KelSizeT buffered = 0;
    for (KelAsyncSenderBlock *block = as->first; block != nullptr && count < kMaxWriteBlocks; block = block->next) {
        if (block->end != block->begin) {
            ranges[count].iov_base = DataOf(block) + block->begin;
            ranges[count].iov_len = block->end - block->begin;
            buffered += ranges[count].iov_len;
            count++;
        }
    }
    KelSizeT sent = 0;
    KelSocketStatus status = KEL_SOCKET_STATUS_OK;
    if (count != 0) {
        as->writing = true;
        KelMutexUnlock(&as->mutex);
        KelSocket *socket = KelSocketListenerGetSocket(listener);
        status = count == 1 ? KelSocketSend(socket, ranges[0].iov_base, ranges[0].iov_len, 0, &sent)
                            : KelSocketSendMsg(socket, ranges, count, 0, &sent, nullptr);
        KelMutexLock(&as->mutex);
        as->writing = false;
    }
    if (status == KEL_SOCKET_STATUS_WOULD_BLOCK) {
        // A readiness that did not hold: nothing went out, try again on the
        // next notification.
        status = KEL_SOCKET_STATUS_OK;
        sent = 0;
    }
    if (status != KEL_SOCKET_STATUS_OK) {
        KEL_LOG_DEBUG(kelTransportLogCategory, "Send %lu bytes to socket %u failed: %s",
                      static_cast<unsigned long>(buffered), fd, KelSocketStatusToStr(status));
        const bool wasClosed = as->state == KEL_ASYNCSENDER_STATE_CLOSED;
        as->state = KEL_ASYNCSENDER_STATE_CLOSED;
        KelMutexUnlock(&as->mutex);
        if (!wasClosed) {
            CloseWithStatus(as, listener, status);
        }
        return;
    }
    if (sent != 0) {
        KEL_LOG_SENT(kelTransportLogCategory, "Sent %lu bytes (of %lu buffered) on async sender to socket %u",
                     static_cast<unsigned long>(sent), static_cast<unsigned long>(buffered), fd);
        Consume(as, sent);
    }
    if (as->state == KEL_ASYNCSENDER_STATE_CLOSED) {
        // Closed at once while the bytes went out: the close removed the
        // callbacks, and what still waits is never written.
        KelMutexUnlock(&as->mutex);
        return;
    }
    if (Waiting(as) != 0) {
        if (!KelSocketListenerSetNegativeCallback(listener, KEL_SOCKET_CONDITION_WRITABLE, SendBlocked, as)) {
            KEL_LOG_ERROR(kelTransportLogCategory, "Error setting negative write callback for async sender on socket %u",
                          fd);
        }
        KelMutexUnlock(&as->mutex);
        return;
    }
    if (as->state == KEL_ASYNCSENDER_STATE_CLOSING) {
        as->state = KEL_ASYNCSENDER_STATE_CLOSED;
        KelMutexUnlock(&as->mutex);
        CloseWithStatus(as, listener, KEL_SOCKET_STATUS_OK);
        return;
    }
    KelSocketListenerSetCallback(listener, KEL_SOCKET_CONDITION_WRITABLE, nullptr, nullptr);
    KelMutexUnlock(&as->mutex);
}

void SendBlocked(KelSocketListener *listener, void *userData) {
    auto *as = static_cast<KelAsyncSender *>(userData);
    KelMutexLock(&as->mutex);
    if (as->congestionStart == KEL_TIME_INFINITE) {
        as->congestionStart = KelTimeGetCurrentMonotonicTime();
    }
    KEL_LOG_WARNING(kelTransportLogCategory, "Socket %u congested, %lu bytes buffered", SocketOf(listener),
                    static_cast<unsigned long>(Waiting(as)));
    KelSocketListenerSetNegativeCallback(listener, KEL_SOCKET_CONDITION_WRITABLE, nullptr, nullptr);
    KelMutexUnlock(&as->mutex);
}

}  // namespace

KelAsyncSender *KelAsyncSenderConstruct(KelAsyncSender *as, KelSocketListener *listener,
                                        KelAsyncSenderCloseCallback closeCallback, void *userData,
                                        KelAllocator *allocator) {
    if (KelMutexConstruct(&as->mutex) == nullptr) {
        return nullptr;
    }
    as->allocator = allocator;
    as->first = as->last = as->spare = nullptr;
    as->buffered = 0;
    as->writing = false;
    as->state = KEL_ASYNCSENDER_STATE_OPEN;
    as->listener = listener;
    as->closeCallback = closeCallback;
    as->congestionStart = KEL_TIME_INFINITE;
    as->userData = userData;
    return as;
}

void KelAsyncSenderDestruct(KelAsyncSender *as) {
    KelAsyncSenderCloseNow(as);
    KelMutexLock(&as->mutex);
    DropWaiting(as);
    while (as->spare != nullptr) {
        KelAsyncSenderBlock *block = as->spare;
        as->spare = block->next;
        FreeBlock(as, block);
    }
    KelMutexUnlock(&as->mutex);
    KelMutexDestruct(&as->mutex);
}

KelBool KelAsyncSenderSetSocketListener(KelAsyncSender *as, KelSocketListener *listener) {
    if (as->listener == listener) {
        return true;
    }
    if (as->listener != nullptr) {
        KelSocketListenerSetCallback(as->listener, KEL_SOCKET_CONDITION_WRITABLE, nullptr, nullptr);
    }
    KelBool result = true;
    KelMutexLock(&as->mutex);
    as->listener = listener;
    as->congestionStart = KEL_TIME_INFINITE;
    if (as->state != KEL_ASYNCSENDER_STATE_CLOSED && Waiting(as) != 0 && listener != nullptr) {
        result = RegisterCallbacks(as, "Set listener callback failed.", "Set negative listener callback failed.");
    }
    KelMutexUnlock(&as->mutex);
    return result;
}

KelBool KelAsyncSenderSend(KelAsyncSender *as, const void *data, KelSizeT length) {
    KelBufferDescriptor d;
    d.iov_base = const_cast<void *>(data);
    d.iov_len = length;
    return KelAsyncSenderSendMsg(as, &d, 1);
}

KelBool KelAsyncSenderSendMsg(KelAsyncSender *as, const KelBufferDescriptor *buffers, KelSizeT count) {
    KelMutexLock(&as->mutex);
    if (as->state != KEL_ASYNCSENDER_STATE_OPEN) {
        KelMutexUnlock(&as->mutex);
        return false;
    }
    const KelSizeT old = Waiting(as);
    KelSizeT added = 0;
    for (KelSizeT i = 0; i < count; ++i) {
        added += buffers[i].iov_len;
    }
    const KelSizeT total = old + added;
    // The limit holds whatever capacity the buffer happens to have, so that a
    // peer that stops reading cannot make the queue grow without bound.
    if (total > kelAsyncSenderMaxBufferSize || added > kelAsyncSenderMaxBufferSize) {
        KEL_LOG_ERROR(kelTransportLogCategory,
                      "Send failed. Send buffer for async sender %p full: requested send capacity %lu (%lu old + %lu "
                      "new) > max buffer size %lu.",
                      static_cast<void *>(as), static_cast<unsigned long>(total), static_cast<unsigned long>(old),
                      static_cast<unsigned long>(added), static_cast<unsigned long>(kelAsyncSenderMaxBufferSize));
        KelMutexUnlock(&as->mutex);
        return false;
    }
    // Room at the end of the last block, then new blocks for the rest, all
    // taken before anything is copied, so that a failure queues nothing.
    KelAsyncSenderBlock *tail = as->last;
    const KelSizeT room = tail != nullptr ? tail->size - tail->end : 0;
    KelAsyncSenderBlock *extra = nullptr;
    KelAsyncSenderBlock *extraLast = nullptr;
    if (added > room) {
        extra = TakeBlocks(as, added - room, &extraLast);
        if (extra == nullptr) {
            KEL_LOG_ERROR(kelTransportLogCategory,
                          "Send failed. String reserve for async sender %p buffer capacity %lu failed.",
                          static_cast<void *>(as), static_cast<unsigned long>(total));
            KelMutexUnlock(&as->mutex);
            return false;
        }
    }
    if (extra != nullptr) {
        if (tail != nullptr) {
            tail->next = extra;
        } else {
            as->first = extra;
        }
        as->last = extraLast;
    }
    KelAsyncSenderBlock *into = tail != nullptr && room != 0 ? tail : extra;
    for (KelSizeT i = 0; i < count; ++i) {
        const auto *bytes = static_cast<const KelUint8 *>(buffers[i].iov_base);
        KelSizeT left = buffers[i].iov_len;
        while (left != 0) {
            if (into->end == into->size) {
                into = into->next;
            }
            const KelSizeT space = into->size - into->end;
            const KelSizeT n = left < space ? left : space;
            KelMemCpy(DataOf(into) + into->end, bytes, n);
            into->end += n;
            bytes += n;
            left -= n;
        }
    }
    as->buffered = total;
    KelSocketEngine *wake = nullptr;
    if (old == 0 && as->listener != nullptr && Waiting(as) != 0) {
        if (!RegisterCallbacks(as, "Send failed. Set listener callback failed.",
                               "Send failed. Set negative listener callback failed.", false)) {
            DropWaiting(as);
            KelMutexUnlock(&as->mutex);
            return false;
        }
        wake = KelSocketListenerGetEngine(as->listener);
    }
    KelMutexUnlock(&as->mutex);
    if (wake != nullptr) {
        // After the unlock: the woken engine's send ready then finds the
        // mutex free instead of blocking on it at once.
        KelSocketEngineWakeForChanges(wake);
    }
    return true;
}

void KelAsyncSenderClose(KelAsyncSender *as) {
    KelMutexLock(&as->mutex);
    if (as->state != KEL_ASYNCSENDER_STATE_OPEN) {
        KelMutexUnlock(&as->mutex);
        return;
    }
    if (Waiting(as) != 0) {
        as->state = KEL_ASYNCSENDER_STATE_CLOSING;
        KelMutexUnlock(&as->mutex);
        return;
    }
    as->state = KEL_ASYNCSENDER_STATE_CLOSED;
    KelSocketListener *listener = as->listener;
    KelMutexUnlock(&as->mutex);
    CloseWithStatus(as, listener, KEL_SOCKET_STATUS_OK);
}

void KelAsyncSenderCloseNow(KelAsyncSender *as) {
    KelMutexLock(&as->mutex);
    const bool wasClosed = as->state == KEL_ASYNCSENDER_STATE_CLOSED;
    as->state = KEL_ASYNCSENDER_STATE_CLOSED;
    KelSocketListener *listener = as->listener;
    KelMutexUnlock(&as->mutex);
    if (!wasClosed) {
        CloseWithStatus(as, listener, KEL_SOCKET_STATUS_OK);
    }
}

KelSizeT KelAsyncSenderGetBufferedLength(KelAsyncSender *as) {
    KelMutexLock(&as->mutex);
    KelSizeT n = Waiting(as);
    KelMutexUnlock(&as->mutex);
    return n;
}
