/*
 * Cuts a received byte stream into length-prefixed packets and puts the same prefix in front of
 * outgoing ones. The constructor hands Receive, Send and Reset to the base framer as callbacks,
 * with the framer itself as their implementation pointer. Receive appends to a buffer and delivers
 * from it, keeping the current packet's length between calls. Send joins the bytes of earlier
 * incomplete sends and the final buffers into one callback.
 */
#include "Kel/Transport/KelRtpStreamFramer.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

// Room for the prefix, the pending bytes and 14 caller buffers (15 when nothing is pending)
// without an allocation.
constexpr KelSizeT localDescriptors = 16;

void Empty(KelString *s) {
    if (s->length != 0) {
        KelStringEraseSubstring(s, 0, s->length);
    }
}

// With completeOnly a packet is held back until its last byte has come. Otherwise whatever is
// there is passed on at once, and complete marks the piece that ends the packet. False means that
// the buffer could not take the new bytes.
template <bool completeOnly>
KelBool Receive(KelStreamFramer *framer, void *implementation, const KelUint8 *data, KelSizeT length,
                const KelTransportPacketInfo *, KelStreamFramerDeliverCallback deliver, void *userData) {
    auto *rs = static_cast<KelRtpStreamFramer *>(implementation);
    KEL_ASSERT(framer == &rs->baseFramer);
    if (length != 0 && KelStringAppendCStrLen(&rs->buffer, reinterpret_cast<const char *>(data), length) == nullptr) {
        return false;
    }
    // Calling Receive again from inside the deliver callback trips this, because the outer call's
    // flag is still registered.
    KEL_ASSERT(rs->destructed == NULL);
    KelBool destroyed = false;
    rs->destructed = &destroyed;
    KelSizeT p = 0;
    while (p < rs->buffer.length) {
        const KelSizeT available = rs->buffer.length - p;
        const KelUint8 *bytes = reinterpret_cast<const KelUint8 *>(rs->buffer.text) + p;
        if (rs->pendingLength == 0) {
            if (available < 2) {
                break;
            }
            // The bytes 01 2C give 300. The length outlives this call, so a later one goes
            // straight on with the payload. A length of 0 leaves the state as it was, and the next
            // round reads another length.
            rs->pendingLength = (static_cast<KelUint32>(bytes[0]) << 8) | bytes[1];
            p += 2;
            continue;
        }
        KelSizeT k = rs->pendingLength;
        if (completeOnly) {
            if (available < k) {
                break;
            }
            KEL_LOG_RECEIVED(kelTransportLogCategory, "Calling callback for complete packet received, %lu bytes",
                             static_cast<unsigned long>(k));
        } else {
            // With 5 bytes due and 2 available, 2 are delivered with complete false and 3 stay
            // due.
            k = k < available ? k : available;
            KEL_LOG_RECEIVED(kelTransportLogCategory, "Calling callback for partial packet received, %lu bytes, complete=%s",
                             static_cast<unsigned long>(k), k == rs->pendingLength ? "TRUE" : "FALSE");
        }
        const KelBool complete = k == rs->pendingLength;
        // Must come before deliver, since rs may be gone once the callback returns.
        rs->pendingLength -= static_cast<KelUint32>(k);
        deliver(framer, bytes, k, complete, nullptr, userData);
        // The flag is a local of this call, so it can still be read here while rs and its buffer
        // must not be touched.
        if (destroyed) {
            return true;
        }
        p += k;
    }
    if (p != 0) {
        KelStringEraseSubstring(&rs->buffer, 0, p);
    }
    rs->destructed = nullptr;
    return true;
}

KelBool Send(KelStreamFramer *framer, void *implementation, const KelBufferDescriptor *buffers, KelSizeT count,
             KelBool complete, KelStreamFramerSendCallback send, void *userData) {
    auto *rs = static_cast<KelRtpStreamFramer *>(implementation);
    if (!complete) {
        for (KelSizeT i = 0; i < count; ++i) {
            if (KelStringAppendCStrLen(&rs->pending, static_cast<const char *>(buffers[i].iov_base),
                                       buffers[i].iov_len) == nullptr) {
                // Drops everything pending, so that the front part of a failed message does not
                // end up in the next packet.
                Empty(&rs->pending);
                return false;
            }
        }
        return true;
    }
    KEL_ASSERT(framer == &rs->baseFramer);
    const bool hasPending = rs->pending.length != 0;
    const KelSizeT m = count + (hasPending ? 2 : 1);
    KelBufferDescriptor local[localDescriptors];
    KelBufferDescriptor *array = local;
    KelAllocator *allocator = rs->buffer.allocator;
    if (m > localDescriptors) {
        array = static_cast<KelBufferDescriptor *>(KelAllocatorAllocateArray_(allocator, m, sizeof(KelBufferDescriptor)));
        if (array == nullptr) {
            return false;
        }
    }
    KelSizeT total = rs->pending.length;
    for (KelSizeT i = 0; i < count; ++i) {
        total += buffers[i].iov_len;
    }
    KelBool result = false;
    if (total <= kelRtpStreamFramerMaxPacketSize) {
        // A total of 300 becomes 01 2C. The prefix and a local array live on this stack frame, so
        // the callback must use or copy the data before it returns.
        KelUint8 prefix[2] = {static_cast<KelUint8>(total >> 8), static_cast<KelUint8>(total)};
        array[0].iov_base = prefix;
        array[0].iov_len = sizeof prefix;
        KelSizeT next = 1;
        if (hasPending) {
            array[1].iov_base = rs->pending.text;
            array[1].iov_len = rs->pending.length;
            next = 2;
        }
        for (KelSizeT i = 0; i < count; ++i) {
            array[next + i] = buffers[i];
        }
        result = send(framer, array, m, userData);
    }
    if (array != local) {
        KelAllocatorDeallocate(allocator, array, m * sizeof(KelBufferDescriptor));
    }
    // Done whether or not the send succeeded, so the same bytes do not precede the next packet
    // too.
    Empty(&rs->pending);
    return result;
}

void Reset(KelStreamFramer *framer, void *implementation) {
    auto *rs = static_cast<KelRtpStreamFramer *>(implementation);
    KEL_ASSERT(framer == &rs->baseFramer);
    Empty(&rs->pending);
    Empty(&rs->buffer);
    // A leftover length would make the next stream's first prefix count as payload.
    rs->pendingLength = 0;
    rs->destructed = nullptr;
}

}  // namespace

KelRtpStreamFramer *KelRtpStreamFramerConstruct(KelRtpStreamFramer *rs, KelBool completeOnly,
                                                KelAllocator *allocator) {
    if (KelStringConstructDefault(&rs->pending, allocator) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructDefault(&rs->buffer, allocator) == nullptr) {
        KelStringDestruct(&rs->pending);
        return nullptr;
    }
    KelStreamFramerConstruct(&rs->baseFramer, completeOnly ? Receive<true> : Receive<false>, Send, Reset, rs);
    rs->pendingLength = 0;
    rs->destructed = nullptr;
    return rs;
}

void KelRtpStreamFramerDestruct(KelRtpStreamFramer *rs) {
    if (rs->destructed != nullptr) {
        *rs->destructed = true;
    }
    KelStringDestruct(&rs->pending);
    KelStringDestruct(&rs->buffer);
}
