// The TLS transport: its construction, its plug-in tables, and the accept list
// of incoming handshakes with its expiry check.
#include "Kel/ConferenceServer/Tls/KelCsTlsTransportInternal.h"

#include "Kel/Os/KelTime.h"

namespace kelcstls {

// Patches either the neighbours or the list ends, so removing B from A, B, C leaves A and C linked
// to each other. A connection that is not listed is left alone, which lets ConnectionDestroy call
// this for outgoing connections and for ones already unlinked elsewhere.
void AcceptListRemove(KelCsTlsTransport *t, Connection *c) {
    KelMutexLock(&t->mutex);
    if (c->onAcceptList) {
        (c->acceptPrev != nullptr ? c->acceptPrev->acceptNext : t->acceptFirst) = c->acceptNext;
        (c->acceptNext != nullptr ? c->acceptNext->acceptPrev : t->acceptLast) = c->acceptPrev;
        c->acceptPrev = c->acceptNext = nullptr;
        c->onAcceptList = false;
    }
    KelMutexUnlock(&t->mutex);
}

// Appends at the tail. ConnectionCreate stamps the creation time shortly before calling this, and
// that gives the oldest-first order on which AcceptListCheck relies. The connection must not be on
// the list already.
void AcceptListAdd(KelCsTlsTransport *t, Connection *c) {
    KelMutexLock(&t->mutex);
    c->acceptPrev = t->acceptLast;
    c->acceptNext = nullptr;
    (t->acceptLast != nullptr ? t->acceptLast->acceptNext : t->acceptFirst) = c;
    t->acceptLast = c;
    c->onAcceptList = true;
    KelMutexUnlock(&t->mutex);
}

}  // namespace kelcstls

using namespace kelcstls;

namespace {

// Timer callback that works in two phases: it collects the expired handshakes under the
// transport's mutex, then destroys them with the mutex released, because ConnectionDestroy calls
// into the base transport.
void AcceptListCheck(KelTimer *, void *userData) {
    auto *t = static_cast<KelCsTlsTransport *>(userData);
    KEL_LOG_DEBUG(Log(), "%s", "AcceptListCheck: checking for expired connections");
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    Connection *expired = nullptr;  // linked through acceptNext once off the list
    KelMutexLock(&t->mutex);
    if (t->destroying) {
        KelMutexUnlock(&t->mutex);
        return;
    }
    // The loop stops at the first connection that is young enough, since those behind it were
    // added later. With the default times, a handshake created at 3 s has expired at 13 s; as
    // checks come every 5 s, one can live for almost 15 s.
    while (t->acceptFirst != nullptr && now - t->acceptFirst->created >= t->times.acceptExpiry) {
        Connection *c = t->acceptFirst;
        t->acceptFirst = c->acceptNext;
        (t->acceptFirst != nullptr ? t->acceptFirst->acceptPrev : t->acceptLast) = nullptr;
        c->onAcceptList = false;
        c->acceptPrev = nullptr;
        KelMutexLock(&c->mutex);
        // A connection that has left the Accepting state is only taken off the list. One still
        // accepting becomes Closed under its own mutex, so sends are refused from here until it is
        // destroyed.
        const bool accepting = c->state == Accepting;
        if (accepting) {
            c->state = Closed;
        }
        KelMutexUnlock(&c->mutex);
        // The list link is reused to chain the expired connections privately. Since onAcceptList
        // is already false, AcceptListRemove will not mistake this chain for the real list.
        c->acceptNext = accepting ? expired : nullptr;
        if (accepting) {
            expired = c;
        }
    }
    KelMutexUnlock(&t->mutex);
    while (expired != nullptr) {
        // The successor is read first because ConnectionDestroy frees the record.
        Connection *next = expired->acceptNext;
        expired->acceptNext = nullptr;
        ConnectionDestroy(expired);
        expired = next;
    }
    KelMutexLock(&t->mutex);
    // The flag is tested again because destruction may have begun while the mutex was released.
    // Each run arms the next one, so skipping the start here ends the checks.
    if (!t->destroying) {
        KelTimerStart(&t->acceptTimer, t->times.acceptListCheck);
    }
    KelMutexUnlock(&t->mutex);
}

}  // namespace

// Builds the parts in order, and each failure branch releases what was built before it, in
// reverse. A new part that can fail needs its own release in the later branches and in
// KelCsTlsTransportDestruct.
KelCsTlsTransport *KelCsTlsTransportConstruct(KelCsTlsTransport *t, const char *registerName,
                                              KelTransport *baseTransport, KelTimerManager *timerManager,
                                              KelAllocator *allocator) {
    if (t == nullptr || baseTransport == nullptr || allocator == nullptr) {
        return nullptr;
    }
    t->allocator = allocator;
    t->baseTransport = baseTransport;
    t->timerManager = timerManager;
    t->times = kelCsTlsTransportDefaultTimes;
    t->acceptFirst = t->acceptLast = nullptr;
    t->destroying = false;
    if (KelStringConstructCStr(&t->registerName, registerName != nullptr ? registerName : "TLS", allocator) ==
        nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportConstruct: StringConstructCStr of registerName failed.");
        return nullptr;
    }
    // The CreateSocket entry of this table also serves as the mark by which
    // KelCsTlsTransportAddressGetData recognises an address of a TLS transport.
    KelTransportPlugInConstruct(&t->transportPlugIn, CreateSocket, nullptr, DestroySocket, ConstructDefaultAddress,
                                ConstructAddressFromSocketAddress, ConstructAddressFromString, CopyAddressPlugInData,
                                FreeAddressPlugInData, GetAddressAsString, KelStringGetCStr(&t->registerName), true,
                                false, false);
    KelTransportSocketPlugInConstruct(&t->socketPlugIn, SocketStart, SocketStop, CreateConnection, DestroyConnection,
                                      SocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr, SocketGetPrecedence,
                                      SocketSetPrecedence, nullptr);
    KelTransportConnectionPlugInConstruct(&t->connectionPlugIn, GetStatus, nullptr, Send, SendMsg, ConnGetLocalAddress,
                                          ConnGetRemoteAddress, ConnGetRemoteAddressStr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    KelTransportReceiverPlugInConstruct(&t->receiverPlugIn, BaseNewConnection, BaseConnectComplete,
                                        BaseConnectionClosed, BaseProcessData, BaseProcessPacket);
    KelTransportConstructBase(&t->base, &t->transportPlugIn);
    // The transport holds one reference to these parameters; each incoming connection takes a
    // further one.
    t->dhParameters = Ffdhe2048();
    if (t->dhParameters == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportConstruct: OpenSslDhCreate failed.");
        KelStringDestruct(&t->registerName);
        return nullptr;
    }
    if (KelMutexConstruct(&t->mutex) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportConstruct: KelMutexConstruct failed.");
        EVP_PKEY_free(t->dhParameters);
        KelStringDestruct(&t->registerName);
        return nullptr;
    }
    // The timer comes last because its callback needs the mutex, the list and the times. Without a
    // timer manager acceptTimer is never constructed, so other uses of it test timerManager first.
    if (timerManager != nullptr) {
        if (KelTimerConstruct(&t->acceptTimer, AcceptListCheck, t, timerManager) == nullptr) {
            KEL_LOG_ERROR(Log(), "%s", "TlsTransportConstruct: KelTimerConstruct failed.");
            KelMutexDestruct(&t->mutex);
            EVP_PKEY_free(t->dhParameters);
            KelStringDestruct(&t->registerName);
            return nullptr;
        }
        KelTimerStart(&t->acceptTimer, t->times.acceptListCheck);
    }
    KEL_LOG_INFO(Log(), "TLS Transport %p constructed (registerName:%s, cleanupTimer:%s)", static_cast<void *>(t),
                 KelStringGetCStr(&t->registerName), timerManager != nullptr ? "Y" : "N");
    return t;
}

void KelCsTlsTransportDestruct(KelCsTlsTransport *t) {
    KEL_LOG_INFO(Log(), "Destructing TLS Transport %p", static_cast<void *>(t));
    KelMutexLock(&t->mutex);
    // Set before the timer is stopped, so that a check already running does not arm it again.
    t->destroying = true;
    KelMutexUnlock(&t->mutex);
    if (t->timerManager != nullptr) {
        KelTimerStop(&t->acceptTimer);
    }
    // Takes one connection at a time from the head and releases the mutex before destroying it.
    // The head is read afresh on each pass, so changes made in between are seen.
    for (;;) {
        KelMutexLock(&t->mutex);
        Connection *c = t->acceptFirst;
        if (c != nullptr) {
            t->acceptFirst = c->acceptNext;
            (t->acceptFirst != nullptr ? t->acceptFirst->acceptPrev : t->acceptLast) = nullptr;
            c->onAcceptList = false;
            c->acceptNext = c->acceptPrev = nullptr;
        }
        KelMutexUnlock(&t->mutex);
        if (c == nullptr) {
            break;
        }
        ConnectionDestroy(c);
    }
    if (t->timerManager != nullptr) {
        KelTimerDestruct(&t->acceptTimer);
    }
    KelMutexDestruct(&t->mutex);
    // Gives up only the transport's own reference; OpenSSL objects that hold one keep the key
    // alive.
    EVP_PKEY_free(t->dhParameters);
    KelStringDestruct(&t->registerName);
}

void KelCsTlsTransportSetTimes_(KelCsTlsTransport *t, KelCsTlsTransportTimes times) {
    KelMutexLock(&t->mutex);
    t->times = times;
    if (t->timerManager != nullptr) {
        // Applies the new interval to the timer at once. The new expiry age counts from the next
        // check, which reads it under this same mutex.
        KelTimerReset(&t->acceptTimer, times.acceptListCheck, nullptr);
    }
    KelMutexUnlock(&t->mutex);
}

// Walks the list under the mutex; no separate counter has to be kept in step with the links.
KelSizeT KelCsTlsTransportGetAcceptListSize_(KelCsTlsTransport *t) {
    KelMutexLock(&t->mutex);
    KelSizeT n = 0;
    for (Connection *c = t->acceptFirst; c != nullptr; c = c->acceptNext) {
        ++n;
    }
    KelMutexUnlock(&t->mutex);
    return n;
}
