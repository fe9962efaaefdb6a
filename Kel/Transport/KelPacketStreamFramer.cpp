/*
 * Frames messages over a byte stream by putting a short header before each fragment, and recovers
 * them on the receiving side. Incoming bytes are appended to a buffer in the framer. Depending on
 * the mode picked at construction, they are then delivered as whole messages with their fragments
 * joined, or piece by piece as they arrive. Both receive paths publish a pointer to a stack flag
 * through `destructed`, so a deliver callback may destroy the framer and the loop notices before
 * touching it again. Sending copies no payload: it prepends one header descriptor to the caller's
 * list.
 */
#include "Kel/Transport/KelPacketStreamFramer.h"

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

// Room for the header and up to 15 caller buffers before Send has to allocate.
constexpr KelSizeT localDescriptors = 16;

struct Header {
    KelUint32 length;
    bool last;
};

// False for anything but "KE", 0x00, a flag of 0 or 1.
bool ParseHeader(const KelUint8 *h, Header *out) {
    if (h[0] != 'K' || h[1] != 'E' || h[2] != 0x00 || h[3] > 0x01) {
        return false;
    }
    // The flag byte is inverted: 0 marks the final fragment, 1 says that more follow.
    out->last = h[3] == 0x00;
    // Big-endian, so 00 00 01 02 gives 258. The casts come before the shifts because a byte
    // promotes to signed int, where shifting a value of 0x80 or more by 24 would overflow.
    out->length = (static_cast<KelUint32>(h[4]) << 24) | (static_cast<KelUint32>(h[5]) << 16) |
                  (static_cast<KelUint32>(h[6]) << 8) | h[7];
    return true;
}

KelUint8 *Bytes(KelPacketStreamFramer *ps) { return reinterpret_cast<KelUint8 *>(ps->buffer.text); }

bool Append(KelPacketStreamFramer *ps, const KelUint8 *data, KelSizeT length) {
    return length == 0 ||
           KelStringAppendCStrLen(&ps->buffer, reinterpret_cast<const char *>(data), length) != nullptr;
}

// Runs after the receive loops rather than per message, so their offsets into the buffer stay
// valid while they walk it.
void ConsumeFront(KelPacketStreamFramer *ps, KelSizeT n) {
    if (n != 0) {
        KelStringEraseSubstring(&ps->buffer, 0, n);
    }
}

// Ends a receive while the framer is still alive. It drops what was already handled, so the
// refused header or message stays at the front, and clears the pointer to the caller's stack flag,
// which would otherwise dangle.
KelBool Fail(KelPacketStreamFramer *ps, KelSizeT consumed) {
    ConsumeFront(ps, consumed);
    ps->destructed = nullptr;
    return false;
}

// A total equal to the limit passes. Callers test the length a header declares, before its payload
// has to be buffered.
bool TooLong(KelPacketStreamFramer *ps, KelUint64 total) {
    if (total <= ps->maxMessageSize) {
        return false;
    }
    KEL_LOG_ERROR(kelTransportLogCategory, "Message of at least %llu bytes on packet stream exceeds the maximum of %lu",
                  static_cast<unsigned long long>(total), static_cast<unsigned long>(ps->maxMessageSize));
    return true;
}

// Nothing is delivered until the final fragment is completely buffered. An unfinished message
// stays in the buffer from its first header on, and the next call walks its headers again.
KelBool ReceiveComplete(KelStreamFramer *framer, void *implementation, const KelUint8 *data, KelSizeT length,
                        const KelTransportPacketInfo *, KelStreamFramerDeliverCallback deliver, void *userData) {
    auto *ps = static_cast<KelPacketStreamFramer *>(implementation);
    KEL_ASSERT(framer == &ps->baseFramer);
    if (!Append(ps, data, length)) {
        return false;
    }
    // Non-null would mean that a receive is already running, so a deliver callback must not feed
    // data back into the same framer.
    KEL_ASSERT(ps->destructed == NULL);
    KelBool destroyed = false;
    ps->destructed = &destroyed;
    // `s` is the first header of the current message, `p` the header being examined. Since `p` may
    // pass the end, the loop compares it with the length before the unsigned subtraction, which
    // would otherwise wrap.
    KelSizeT s = 0;
    KelSizeT p = 0;
    // p passes the buffered end when a fragment that is not the last one is
    // still incomplete.
    while (p <= ps->buffer.length && ps->buffer.length - p >= kelPacketStreamFramerHeaderSize) {
        Header h{};
        if (!ParseHeader(Bytes(ps) + p, &h)) {
            KEL_LOG_ERROR(kelTransportLogCategory, "Malformed header on packet stream");
            return Fail(ps, s);
        }
        const KelSizeT e = p + kelPacketStreamFramerHeaderSize + h.length;
        // The message's span after its first header (later headers
        // included, so empty fragments cannot grow the buffer either).
        if (TooLong(ps, e - s - kelPacketStreamFramerHeaderSize)) {
            return Fail(ps, s);
        }
        if (!h.last) {
            p = e;
            continue;
        }
        if (e > ps->buffer.length) {
            break;
        }
        // Join the fragments' payloads into one run after the first header.
        KelUint8 *bytes = Bytes(ps);
        // `q` walks the fragments and `dst` is where the next payload goes. With 8-byte headers
        // and payloads of 3 and 2 bytes, the first stays at 8, the second moves from 19 to 11, and
        // `dst` ends at 13, giving a length of 5. The ranges can overlap, hence memmove.
        KelSizeT q = s;
        KelSizeT dst = s + kelPacketStreamFramerHeaderSize;
        while (q < e) {
            Header f{0, false};
            ParseHeader(bytes + q, &f);  // checked by the walk above
            if (dst != q + kelPacketStreamFramerHeaderSize) {
                memmove(bytes + dst, bytes + q + kelPacketStreamFramerHeaderSize, f.length);
            }
            dst += f.length;
            q += kelPacketStreamFramerHeaderSize + f.length;
        }
        const KelSizeT messageLength = dst - (s + kelPacketStreamFramerHeaderSize);
        KEL_LOG_RECEIVED(kelTransportLogCategory, "Calling callback for complete packet received, %lu bytes",
                         static_cast<unsigned long>(messageLength));
        deliver(framer, bytes + s + kelPacketStreamFramerHeaderSize, messageLength, true, nullptr, userData);
        // The buffer went with the framer, so neither may be touched from here on.
        if (destroyed) {
            return true;
        }
        s = p = e;
    }
    ConsumeFront(ps, s);
    ps->destructed = nullptr;
    return true;
}

// Passes payload on as it arrives, keeping its place between calls in `remaining`, `lastFragment`
// and `messageLength`. If a final fragment of 5 bytes arrives as 3 and then 2, the callback gets 3
// bytes with complete false, then 2 with complete true.
KelBool ReceivePartial(KelStreamFramer *framer, void *implementation, const KelUint8 *data, KelSizeT length,
                       const KelTransportPacketInfo *, KelStreamFramerDeliverCallback deliver, void *userData) {
    auto *ps = static_cast<KelPacketStreamFramer *>(implementation);
    KEL_ASSERT(framer == &ps->baseFramer);
    if (!Append(ps, data, length)) {
        return false;
    }
    KEL_ASSERT(ps->destructed == NULL);
    KelBool destroyed = false;
    ps->destructed = &destroyed;
    KelSizeT p = 0;
    while (p < ps->buffer.length) {
        if (ps->remaining != 0) {
            const KelSizeT available = ps->buffer.length - p;
            const KelSizeT k = ps->remaining < available ? ps->remaining : available;
            ps->remaining -= static_cast<KelUint32>(k);
            const KelBool complete = ps->remaining == 0 && ps->lastFragment;
            KEL_LOG_RECEIVED(kelTransportLogCategory, "Calling callback for partial packet received, %lu bytes, complete=%s",
                             static_cast<unsigned long>(k), complete ? "TRUE" : "FALSE");
            deliver(framer, Bytes(ps) + p, k, complete, nullptr, userData);
            if (destroyed) {
                return true;
            }
            p += k;
            continue;
        }
        // A header split across calls waits in the buffer until the rest of it arrives.
        if (ps->buffer.length - p < kelPacketStreamFramerHeaderSize) {
            break;
        }
        Header h{};
        if (!ParseHeader(Bytes(ps) + p, &h)) {
            KEL_LOG_ERROR(kelTransportLogCategory, "Malformed header on packet stream");
            return Fail(ps, p);
        }
        // Sums the declared payloads over all fragments of a message. Unlike the complete mode, it
        // doesn't count the later headers.
        ps->messageLength += h.length;
        if (TooLong(ps, ps->messageLength)) {
            return Fail(ps, p);
        }
        ps->remaining = h.length;
        ps->lastFragment = h.last;
        if (h.last) {
            ps->messageLength = 0;
        }
        p += kelPacketStreamFramerHeaderSize;
    }
    ConsumeFront(ps, p);
    ps->destructed = nullptr;
    return true;
}

// Each call emits one fragment; `complete` false marks it as having more to follow. The header and
// the descriptor array live only until this function returns, so the send callback must be done
// with both by then.
KelBool Send(KelStreamFramer *framer, void *implementation, const KelBufferDescriptor *buffers, KelSizeT count,
             KelBool complete, KelStreamFramerSendCallback send, void *userData) {
    auto *ps = static_cast<KelPacketStreamFramer *>(implementation);
    KEL_ASSERT(framer == &ps->baseFramer);
    KelBufferDescriptor local[localDescriptors];
    KelBufferDescriptor *array = local;
    // Held in a local, so the cleanup after the callback doesn't read the framer again.
    KelAllocator *allocator = ps->buffer.allocator;
    if (count + 1 > localDescriptors) {
        array = static_cast<KelBufferDescriptor *>(
            KelAllocatorAllocateArray_(allocator, count + 1, sizeof(KelBufferDescriptor)));
        if (array == nullptr) {
            return false;
        }
    }
    KelUint32 total = 0;
    for (KelSizeT i = 0; i < count; ++i) {
        total += static_cast<KelUint32>(buffers[i].iov_len);
        array[i + 1] = buffers[i];
    }
    KelUint8 header[kelPacketStreamFramerHeaderSize] = {
        'K', 'E', 0x00, static_cast<KelUint8>(complete ? 0x00 : 0x01), static_cast<KelUint8>(total >> 24),
        static_cast<KelUint8>(total >> 16), static_cast<KelUint8>(total >> 8), static_cast<KelUint8>(total)};
    array[0].iov_base = header;
    array[0].iov_len = sizeof header;
    KelBool result = send(framer, array, count + 1, userData);
    if (array != local) {
        KelAllocatorDeallocate(allocator, array, (count + 1) * sizeof(KelBufferDescriptor));
    }
    return result;
}

// Forgets any partly received message, so the next byte received must begin a header. The mode and
// the size limit are kept.
void Reset(KelStreamFramer *framer, void *implementation) {
    auto *ps = static_cast<KelPacketStreamFramer *>(implementation);
    KEL_ASSERT(framer == &ps->baseFramer);
    ConsumeFront(ps, ps->buffer.length);
    ps->remaining = 0;
    ps->destructed = nullptr;
    ps->lastFragment = false;
    ps->messageLength = 0;
}

}  // namespace

// A `maxMessageSize` of 0 selects the default limit. The buffer is built first because it is the
// step that can fail, and at that point there is nothing to undo.
KelPacketStreamFramer *KelPacketStreamFramerConstructEx(KelPacketStreamFramer *ps, KelBool completeOnly,
                                                        KelUint32 maxMessageSize, KelAllocator *allocator) {
    if (KelStringConstructDefault(&ps->buffer, allocator) == nullptr) {
        return nullptr;
    }
    KelStreamFramerConstruct(&ps->baseFramer, completeOnly ? ReceiveComplete : ReceivePartial, Send, Reset, ps);
    ps->remaining = 0;
    ps->destructed = nullptr;
    ps->lastFragment = false;
    ps->maxMessageSize = maxMessageSize != 0 ? maxMessageSize : kelPacketStreamFramerDefaultMaxMessageSize;
    ps->messageLength = 0;
    return ps;
}

KelPacketStreamFramer *KelPacketStreamFramerConstruct(KelPacketStreamFramer *ps, KelBool completeOnly,
                                                      KelAllocator *allocator) {
    return KelPacketStreamFramerConstructEx(ps, completeOnly, 0, allocator);
}

// When called from inside a deliver callback, this sets the flag on the running receive's stack,
// which makes that receive return at once. The data passed to the callback points into the buffer
// released here, so it must not be used afterwards.
void KelPacketStreamFramerDestruct(KelPacketStreamFramer *ps) {
    if (ps->destructed != nullptr) {
        *ps->destructed = true;
    }
    KelStringDestruct(&ps->buffer);
}
