/*
 * Builds the list of RTP header-extension elements that a sender attaches to a packet. Elements
 * are appended one by one, and the finished list is padded to whole 32-bit words when its buffer
 * is fetched. Both steps go through one helper that replaces shared or too small storage before
 * anything is written. Copies can therefore share storage until one of them changes.
 */
#include "Kel/MediaPayload/KelRtpExtensionHeader.h"

#include <cstring>

namespace {

constexpr KelSizeT kDefaultCapacity = 32;

// Rounds up to a multiple of 4: 5 gives 8, while 0 and 8 stay as they are.
KelSizeT RoundUp4(KelSizeT n) { return (n + 3) & ~KelSizeT{3}; }

}  // namespace

KelRtpExtensionHeader *KelRtpExtensionHeaderConstruct(KelRtpExtensionHeader *header, KelSizeT capacity,
                                                      KelAllocator *allocator) {
    if (capacity == 0) {
        capacity = kDefaultCapacity;
    }
    return KelDataBufferConstruct(&header->buffer, capacity, allocator) ? header : nullptr;
}

KelRtpExtensionHeader *KelRtpExtensionHeaderConstructCopy(KelRtpExtensionHeader *header,
                                                          const KelRtpExtensionHeader *other) {
    KelDataBufferConstructCopy(&header->buffer, &other->buffer);
    KelDataBufferSetBitPosition(&header->buffer, 0);
    return header;
}

KelRtpExtensionHeader *KelRtpExtensionHeaderConstructFromUnpaddedBuffer(KelRtpExtensionHeader *header,
                                                                        const KelDataBuffer *buffer) {
    if (buffer->storage == nullptr || KelDataBufferGetLength(buffer) == 0) {
        return nullptr;
    }
    KelDataBufferConstructCopy(&header->buffer, buffer);
    KelDataBufferSetBitPosition(&header->buffer, 0);
    return header;
}

void KelRtpExtensionHeaderDestruct(KelRtpExtensionHeader *header) { KelDataBufferDestruct(&header->buffer); }

// Makes the list's storage its own with room for capacity bytes, keeping the list.
static KelBool MakeRoom(KelRtpExtensionHeader *header, KelSizeT capacity) {
    // Callers must ask for at least the current length, since the whole list is copied into the
    // new storage.
    KelDataBuffer *b = &header->buffer;
    KelAllocator *allocator = KelDataBufferGetAllocator(b);
    if (allocator == nullptr) {
        return false;
    }
    if (KelDataBufferIsExclusive(b) && KelDataBufferGetCapacity(b) >= capacity) {
        return true;
    }
    // A shared list is copied even when the storage is large enough: the
    // bytes after it may belong to the packet it was read from. Such a copy
    // has at least a new list's room: the connection adds two elements to
    // the sender's list it shares, which an exact size made two blocks.
    const KelBool shared = !KelDataBufferIsExclusive(b);
    if (shared && capacity < kDefaultCapacity) {
        capacity = kDefaultCapacity;
    }
    KelDataBuffer copy;
    // The new storage is filled on the side, so a failed allocation leaves the list as it was.
    if (!KelDataBufferConstruct(&copy, capacity, allocator)) {
        return false;
    }
    const KelSizeT length = KelDataBufferGetLength(b);
    if (length != 0) {
        std::memcpy(KelDataBufferGetData(&copy), KelDataBufferGetDataConst(b), length);
    }
    KelDataBufferSetLength(&copy, length);
    // After the swap copy holds the old storage, and destructing it drops only this list's
    // reference. Others sharing that storage keep their bytes.
    KelDataBufferSwap(b, &copy);
    KelDataBufferDestruct(&copy);
    return true;
}

KelBool KelRtpExtensionHeaderAddHeader(KelRtpExtensionHeader *header, KelUint id, const void *bytes,
                                       KelSizeT length) {
    // These bounds make both values fit their nibbles; the length is stored less one, so 1 to 16
    // becomes 0 to 15.
    if (id == 0 || id > kelRtpExtensionHeaderMaxId || length == 0 || length > kelRtpExtensionHeaderMaxElementLength) {
        return false;
    }
    KelDataBuffer *b = &header->buffer;
    const KelSizeT used = KelDataBufferGetLength(b);
    // Asking for the padded size now means that padding later fits without a new allocation, as
    // long as the storage stays unshared. With 5 bytes used and 1 data byte, 7 are needed and 8
    // requested.
    if (!MakeRoom(header, RoundUp4(used + length + 1))) {
        return false;
    }
    // Fetched only after MakeRoom, which may have moved the list to other storage.
    KelUint8 *p = KelDataBufferGetData(b) + used;
    // Id 3 with 2 data bytes gives 0x31.
    p[0] = static_cast<KelUint8>((id << 4) | (length - 1));
    std::memcpy(p + 1, bytes, length);
    KelDataBufferSetLength(b, used + length + 1);
    KelDataBufferSetBitPosition(b, 8 * (used + length + 1));
    return true;
}

KelDataBuffer *KelRtpExtensionHeaderGetBuffer(KelRtpExtensionHeader *header) {
    KelDataBuffer *b = &header->buffer;
    const KelSizeT used = KelDataBufferGetLength(b);
    const KelSizeT padded = RoundUp4(used);
    if (padded != used) {
        if (!MakeRoom(header, padded)) {
            return nullptr;
        }
        // A list of 5 bytes gets zeros at 5 to 7 and length 8. The padding then counts as part of
        // the list: a second call adds none, and a later element is placed after it.
        std::memset(KelDataBufferGetData(b) + used, 0, padded - used);
        KelDataBufferSetLength(b, padded);
    }
    // Adding leaves the position at the end of the list, so it is rewound for whoever reads the
    // buffer.
    KelDataBufferSetBitPosition(b, 0);
    return b;
}
