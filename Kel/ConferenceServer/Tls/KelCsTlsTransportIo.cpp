// The send path of a TLS connection: the queue of data sent before the
// handshake ends, and OpenSSL writes over the memory BIOs.
#include "Kel/ConferenceServer/Tls/KelCsTlsTransportInternal.h"

#include <cstring>
#include <new>

namespace kelcstls {

// Copies the bytes, so the caller's buffer is free again on return. False means that nothing was
// queued: a limit was reached or the allocation failed. With bounded false neither limit applies.
bool QueueAppend(Connection *c, const KelUint8 *bytes, KelSizeT length, bool atHead, bool bounded) {
    if (bounded && (c->queueEntries >= kelCsTlsQueueMaxEntries || length > kelCsTlsQueueMaxBytes - c->queueBytes)) {
        KEL_LOG_WARNING(Log(), "TLS connection %p (base %p) send queue full (%lu bytes in %lu entries)",
                        static_cast<void *>(c), static_cast<void *>(c->baseConnection),
                        static_cast<unsigned long>(c->queueBytes), static_cast<unsigned long>(c->queueEntries));
        return false;
    }
    // One block holds the header and, right behind it, the bytes that EntryBytes finds.
    void *block = Allocate(c->allocator, sizeof(QueueEntry) + length);
    if (block == nullptr) {
        return false;
    }
    auto *e = new (block) QueueEntry{nullptr, length, 0, length};
    std::memcpy(EntryBytes(e), bytes, length);
    // Goes out before everything already queued. In an empty queue the entry becomes both head and
    // tail.
    if (atHead) {
        e->next = c->queueHead;
        c->queueHead = e;
        if (c->queueTail == nullptr) {
            c->queueTail = e;
        }
    } else {
        if (c->queueTail != nullptr) {
            c->queueTail->next = e;
        } else {
            c->queueHead = e;
        }
        c->queueTail = e;
    }
    c->queueBytes += length;
    ++c->queueEntries;
    return true;
}

// Needs a non-empty queue. What is taken off queueBytes is the unsent rest, since SendQueue has
// already deducted what went out, while the block is returned at its full size: of 1000 bytes with
// 600 sent, 400 are deducted but 1000 plus the header are freed.
void QueueFreeHead(Connection *c) {
    QueueEntry *e = c->queueHead;
    c->queueHead = e->next;
    if (c->queueHead == nullptr) {
        c->queueTail = nullptr;
    }
    c->queueBytes -= e->length;
    --c->queueEntries;
    KelAllocatorDeallocate(c->allocator, e, sizeof(QueueEntry) + e->size);
}

// The position is kept between calls, so a record may be spread over several arrivals. With a
// header of 23, 3, 3, 0, 32 the body has 32 bytes: a first arrival of 20 leaves 17 to come and
// gives false, and the next 17 give true.
bool RecordsEnded(RecordScanner *r, const KelUint8 *bytes, KelSizeT length) {
    bool ended = false;
    while (length != 0 && !r->lost) {
        if (r->headerSeen < recordHeaderSize) {
            r->header[r->headerSeen++] = *bytes++;
            --length;
            if (r->headerSeen < recordHeaderSize) {
                continue;
            }
            const KelUint8 type = r->header[0];
            // The length is big-endian: bytes 72 and 0 give 18432, the largest body accepted.
            const KelSizeT body = (static_cast<KelSizeT>(r->header[3]) << 8) | r->header[4];
            // change_cipher_spec, alert, handshake and application_data
            if (type < 20 || type > 23 || r->header[1] != 3 || body > recordMaxBody) {
                r->lost = true;
                break;
            }
            r->bodyLeft = body;
        } else {
            const KelSizeT taken = length < r->bodyLeft ? length : r->bodyLeft;
            bytes += taken;
            length -= taken;
            r->bodyLeft -= taken;
        }
        // A body of length 0 ends its record with the header. Starting over at once also keeps the
        // body branch from running with nothing left to take.
        if (r->bodyLeft == 0) {
            ended = true;
            r->headerSeen = 0;
        }
    }
    return ended;
}

// The bytes are sent straight from the BIO's own buffer, so the reset has to wait until the send
// returns. Nothing pending gives 0, even without a base connection.
long Flush(Connection *c) {
    char *data = nullptr;
    const long pending = BIO_get_mem_data(c->writeBio, &data);
    if (pending <= 0) {
        return 0;
    }
    if (c->baseConnection == nullptr ||
        !KelTransportConnectionSend(c->baseConnection, data, static_cast<KelSizeT>(pending))) {
        KEL_LOG_ERROR(Log(), "TLS Connection %p (base %p) FlushOutputBuf - ConnectionSend failed",
                      static_cast<void *>(c), static_cast<void *>(c->baseConnection));
        return -1;
    }
    (void)BIO_reset(c->writeBio);
    return pending;
}

Io Write(Connection *c, const KelUint8 *bytes, KelSizeT length, KelSizeT *taken) {
    *taken = 0;
    for (;;) {
        const int n = SSL_write(c->ssl, bytes, static_cast<int>(length));
        // Even a write that took no data may have produced output, so it is flushed before the
        // result is judged.
        const long flushed = Flush(c);
        if (flushed < 0) {
            KEL_LOG_ERROR(Log(), "TLS Connection %p (base %p) OpenSslSendData - OpenSslFlushOutputBuf failed",
                          static_cast<void *>(c), static_cast<void *>(c->baseConnection));
            return Io::Failed;
        }
        if (n > 0) {
            *taken = static_cast<KelSizeT>(n);
            return Io::Done;
        }
        const int e = SSL_get_error(c->ssl, n);
        // OpenSSL expects the same write to be repeated later, so the caller has to keep these
        // bytes unchanged.
        if (e == SSL_ERROR_WANT_READ) {
            return Io::WantRead;
        }
        if (e == SSL_ERROR_WANT_WRITE && flushed > 0) {
            continue;
        }
        char err[errorTextSize];
        ErrorText(err);
        KEL_LOG_ERROR(Log(), "TLS Connection %p (base %p) - write attempt failed (writeResult:%d, sslErr=%d, err:%s)",
                      static_cast<void *>(c), static_cast<void *>(c->baseConnection), n, e, err);
        return Io::Failed;
    }
}

// True doesn't promise an empty queue, just that the connection still works.
bool SendQueue(Connection *c) {
    while (c->queueHead != nullptr) {
        QueueEntry *e = c->queueHead;
        KelSizeT taken = 0;
        const Io io = Write(c, EntryBytes(e) + e->offset, e->length, &taken);
        if (io == Io::Failed) {
            KEL_LOG_WARNING(Log(), "%s", "ConnectionSendQueuedData: OpenSslSendData failed, connection failed.");
            return false;
        }
        if (io == Io::WantRead) {
            return true;
        }
        // After a partial write the next round continues inside the entry: 1000 of 3000 bytes
        // taken leaves offset 1000 and length 2000. When WantRead ends the loop, the entry is
        // unchanged and ready for the same write again.
        e->offset += taken;
        e->length -= taken;
        c->queueBytes -= taken;
        if (e->length != 0) {
            continue;
        }
        QueueFreeHead(c);
    }
    return true;
}

}  // namespace kelcstls
