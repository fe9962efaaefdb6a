/*
 * Holds a UUID and a heap block of payload bytes and moves them to and from a bitstream. Blocks
 * come from Reserve and go back through Release, which keep data and capacity in step. Assign,
 * GetRbsp and Destruct look at the existing capacity, so a constructor must run first. SetRbsp
 * writes the size field itself, while GetRbsp is handed a size already parsed.
 */
#include "Kel/Video/H264/Common/KelH264UserDataUnregisteredSei.h"

#include <cstring>

#include "Kel/Video/H264/Common/KelH264Syntax.h"

namespace {

// Zero capacity means no block is held. Clearing the fields leaves a valid empty record if a
// following Reserve fails.
void Release(KelH264UserDataUnregisteredSei *u) {
    if (u->capacity != 0) {
        KelAllocatorDeallocate(u->alloc, u->data, u->capacity);
    }
    u->data = nullptr;
    u->capacity = 0;
    u->length = 0;
}

// Overwrites data without freeing it, so the record must hold no block on entry.
bool Reserve(KelH264UserDataUnregisteredSei *u, KelSizeT capacity) {
    if (capacity == 0) {
        return true;
    }
    u->data = static_cast<KelUint8 *>(KelAllocatorAllocate(u->alloc, capacity));
    if (u->data == nullptr) {
        return false;
    }
    u->capacity = capacity;
    return true;
}

}  // namespace

KelH264UserDataUnregisteredSei *KelH264UserDataUnregisteredSeiConstructDefault(KelH264UserDataUnregisteredSei *u,
                                                                               KelAllocator *allocator) {
    std::memset(u->uuid_iso_iec_11578, 0, sizeof u->uuid_iso_iec_11578);
    u->data = nullptr;
    u->length = 0;
    u->capacity = 0;
    u->alloc = allocator;
    return u;
}

KelH264UserDataUnregisteredSei *KelH264UserDataUnregisteredSeiConstruct(KelH264UserDataUnregisteredSei *u,
                                                                        const KelUint8 uuid[16], const KelUint8 *data,
                                                                        KelSizeT length, KelAllocator *allocator) {
    KelH264UserDataUnregisteredSeiConstructDefault(u, allocator);
    std::memcpy(u->uuid_iso_iec_11578, uuid, 16);
    if (!Reserve(u, length)) {
        return nullptr;
    }
    if (data != nullptr && length != 0) {
        std::memcpy(u->data, data, length);
        u->length = length;
    }
    return u;
}

KelH264UserDataUnregisteredSei *KelH264UserDataUnregisteredSeiConstructCopy(KelH264UserDataUnregisteredSei *u,
                                                                            const KelH264UserDataUnregisteredSei *other) {
    KelH264UserDataUnregisteredSeiConstructDefault(u, other->alloc);
    std::memcpy(u->uuid_iso_iec_11578, other->uuid_iso_iec_11578, 16);
    // Takes the source's capacity, not its length, so reserved but unused room is copied too.
    if (!Reserve(u, other->capacity)) {
        return nullptr;
    }
    if (other->length != 0) {
        std::memcpy(u->data, other->data, other->length);
    }
    u->length = other->length;
    return u;
}

KelH264UserDataUnregisteredSei *KelH264UserDataUnregisteredSeiAssign(KelH264UserDataUnregisteredSei *u,
                                                                     const KelH264UserDataUnregisteredSei *other) {
    if (u == other) {
        return u;
    }
    // A block that is large enough is reused; otherwise it is released before the new one is
    // requested, so the two never coexist.
    if (u->capacity < other->length) {
        Release(u);
        if (!Reserve(u, other->capacity)) {
            return nullptr;
        }
    }
    std::memcpy(u->uuid_iso_iec_11578, other->uuid_iso_iec_11578, 16);
    if (other->length != 0) {
        std::memcpy(u->data, other->data, other->length);
    }
    u->length = other->length;
    return u;
}

void KelH264UserDataUnregisteredSeiDestruct(KelH264UserDataUnregisteredSei *u) { Release(u); }

KelUint KelH264UserDataUnregisteredSeiSetRbsp(const KelH264UserDataUnregisteredSei *u, KelBitstream *bs) {
    // The size counts the UUID: length 239 gives 255, written as FF 00.
    KelUint bits = KelH264PutFfValue_(bs, static_cast<KelUint32>(16 + u->length));
    for (KelUint8 b : u->uuid_iso_iec_11578) {
        bits += KelPutBits(bs, b, 8);
    }
    for (KelSizeT i = 0; i < u->length; ++i) {
        bits += KelPutBits(bs, u->data[i], 8);
    }
    return bits;
}

KelUint KelH264UserDataUnregisteredSeiGetRbsp(KelH264UserDataUnregisteredSei *u, KelBitstream *bs, KelUint32 payloadSize) {
    // The copies below take whole bytes straight from the buffer, hence the alignment test. The
    // lower bound also keeps payloadSize - 16 from wrapping.
    if (payloadSize < 16 || bs->bitInByte != 0 || KelH264BitsLeft_(bs) < 8 * static_cast<KelSizeT>(payloadSize)) {
        return 0;
    }
    const KelSizeT n = payloadSize - 16;
    if (u->capacity < n) {
        Release(u);
        if (!Reserve(u, n)) {
            return 0;
        }
    }
    std::memcpy(u->uuid_iso_iec_11578, bs->data + bs->byteIndex, 16);
    if (n != 0) {
        std::memcpy(u->data, bs->data + bs->byteIndex + 16, n);
    }
    u->length = n;
    // The memcpy calls did not move the read position, so it is advanced here.
    KelSkipBytes(bs, payloadSize);
    return 8 * payloadSize;
}
