#include "Kel/Transport/KelAsyncSender.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

void SendReady(KelSocketListener *listener, void *userData);
void SendBlocked(KelSocketListener *listener, void *userData);

// Bytes waiting to be written.
KelSizeT Waiting(const KelAsyncSender *as) { return as->buffer.length - as->head; }

// Drops the written bytes at the front. Writes only advance the head, so a
// large buffer drained in many partial writes is not moved each time.
void Compact(KelAsyncSender *as) {
    if (as->head != 0) {
        KelStringEraseSubstring(&as->buffer, 0, as->head);
        as->head = 0;
    }
}

unsigned SocketOf(const KelSocketListener *listener) {
    return static_cast<unsigned>(KelSocketGetHandle(KelSocketListenerGetSocket(listener)));
}

// Registers send ready, then send blocked; on failure nothing stays
// registered. The texts are the callers' log lines.
bool RegisterCallbacks(KelAsyncSender *as, const char *readyFailed, const char *blockedFailed) {
    if (!KelSocketListenerSetCallback(as->listener, KEL_SOCKET_CONDITION_WRITABLE, SendReady, as)) {
        KEL_LOG_ERROR(kelTransportLogCategory, "%s", readyFailed);
        return false;
    }
    if (!KelSocketListenerSetNegativeCallback(as->listener, KEL_SOCKET_CONDITION_WRITABLE, SendBlocked, as)) {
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
    const KelSizeT buffered = Waiting(as);
    KelSizeT sent = 0;
    KelSocketStatus status = KelSocketSend(KelSocketListenerGetSocket(listener),
                                           KelStringGetCStr(&as->buffer) + as->head, buffered, 0, &sent);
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
        as->head += sent;
        if (as->head == as->buffer.length || as->head > as->buffer.length / 2) {
            Compact(as);
        }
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
    if (KelStringConstructDefault(&as->buffer, allocator) == nullptr) {
        KelMutexDestruct(&as->mutex);
        return nullptr;
    }
    as->head = 0;
    as->state = KEL_ASYNCSENDER_STATE_OPEN;
    as->listener = listener;
    as->closeCallback = closeCallback;
    as->congestionStart = KEL_TIME_INFINITE;
    as->userData = userData;
    return as;
}

void KelAsyncSenderDestruct(KelAsyncSender *as) {
    KelAsyncSenderCloseNow(as);
    KelStringDestruct(&as->buffer);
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
    if (as->buffer.length + added > as->buffer.capacity) {
        Compact(as);
    }
    if (total > as->buffer.capacity && !KelStringReserve(&as->buffer, total)) {
        KEL_LOG_ERROR(kelTransportLogCategory, "Send failed. String reserve for async sender %p buffer capacity %lu failed.",
                      static_cast<void *>(as), static_cast<unsigned long>(total));
        KelMutexUnlock(&as->mutex);
        return false;
    }
    for (KelSizeT i = 0; i < count; ++i) {
        KelStringAppendCStrLen(&as->buffer, static_cast<const char *>(buffers[i].iov_base), buffers[i].iov_len);
    }
    if (old == 0 && as->listener != nullptr && Waiting(as) != 0 &&
        !RegisterCallbacks(as, "Send failed. Set listener callback failed.",
                           "Send failed. Set negative listener callback failed.")) {
        KelStringEraseSubstring(&as->buffer, 0, as->buffer.length);
        as->head = 0;
        KelMutexUnlock(&as->mutex);
        return false;
    }
    KelMutexUnlock(&as->mutex);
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
