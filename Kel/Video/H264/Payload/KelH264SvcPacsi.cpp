/*
 * Builds, parses and writes the PACSI unit of an H.264 SVC RTP payload: an SVC header, a flag
 * byte, optional picture indices, then a list of NAL units, each behind a 16-bit size. The
 * functions on the header alone stop before that list; those on the whole unit call them first and
 * then handle the list. Parsing from a read position advances the caller's reader, while the
 * FromBuffer forms work on a copy of the buffer struct rewound to bit 0. Encoding sizes the whole
 * output before writing a bit, so the size sums and the write steps must change together.
 */
#include "Kel/Video/H264/Payload/KelH264SvcPacsi.h"

namespace {

// Fixed part after the SVC header: the flag byte, then TL0PICIDX and IDRPICID when Y is set.
KelSizeT PacsiHeaderBytes(const KelH264SvcPacsiHeader *header) {
    // Must match what WriteHeader emits: with the 4-byte SVC header that is 5 bytes without Y and
    // 8 with it (1 for TL0PICIDX, 2 for IDRPICID).
    return kelH264SvcHeaderBytes + 1 + (header->y != 0 ? 3 : 0);
}

// Makes out exclusive with room for n more bytes from its write position,
// keeping what it already holds.
bool MakeRoom(KelDataBuffer *out, KelSizeT n, KelAllocator *allocator) {
    // A partly used byte counts as used: at bit position 12 with n = 5, need is (12 + 7) / 8 + 5 =
    // 7 bytes.
    const KelSizeT need = (KelDataBufferGetBitPosition(out) + 7) / 8 + n;
    // Asking for the current length when it is larger keeps bytes that lie beyond the write
    // position.
    const KelSizeT have = KelDataBufferGetLength(out) > need ? KelDataBufferGetLength(out) : need;
    return KelDataBufferEnsureExclusiveCapacity(out, have, allocator);
}

// Makes no room itself, so callers run MakeRoom first. Y, A and S set, for example, give the flag
// byte 64 + 16 + 2 = 0x52.
void WriteHeader(const KelH264SvcPacsiHeader *header, KelDataBuffer *out) {
    KelDataBufferWriteBits32(out, KelH264SvcHeaderToWord_(&header->svcHeader), 32);
    // X, Y, T (always 0: no DONC is written), A, P, C, S, E.
    const KelUint8 flags = static_cast<KelUint8>((header->x & 1) << 7 | (header->y & 1) << 6 | (header->a & 1) << 4 |
                                                 (header->p & 1) << 3 | (header->c & 1) << 2 | (header->s & 1) << 1 |
                                                 (header->e & 1));
    KelDataBufferWriteBits8(out, flags, 8);
    if (header->y != 0) {
        KelDataBufferWriteBits8(out, header->tl0PicIdx, 8);
        KelDataBufferWriteBits16(out, header->idrPicId, 16);
    }
}

}  // namespace

KelH264SvcPacsiHeader *KelH264SvcPacsiHeaderConstruct(KelH264SvcPacsiHeader *header) {
    *header = KelH264SvcPacsiHeader{};
    header->svcHeader.type = kelH264NalTypePacsi;
    return header;
}

KelH264SvcPacsiHeader *KelH264SvcPacsiHeaderConstructCopy(KelH264SvcPacsiHeader *header,
                                                          const KelH264SvcPacsiHeader *other) {
    *header = *other;
    return header;
}

KelH264SvcPacsiHeader *KelH264SvcPacsiHeaderAssign(KelH264SvcPacsiHeader *header, const KelH264SvcPacsiHeader *other) {
    *header = *other;
    return header;
}

// Replaces only the SVC header part; the flags and picture indices stay as they were.
KelBool KelH264SvcPacsiHeaderSetFromSvcHeader(KelH264SvcPacsiHeader *header, const KelH264SvcHeader *svcHeader) {
    header->svcHeader = *svcHeader;
    // Has to follow the copy, which brings in the type of the source unit.
    header->svcHeader.type = kelH264NalTypePacsi;
    return true;
}

// Checks the remaining bits before each read of its own, so truncated input gives null. By then
// the reader may have moved and some fields may be set, so the header is not to be used after a
// null.
KelH264SvcPacsiHeader *KelH264SvcPacsiHeaderConstructFromBufferReadPos(KelH264SvcPacsiHeader *header,
                                                                       KelDataBuffer *reader) {
    if (KelH264SvcHeaderConstructFromBufferReadPos(&header->svcHeader, reader) == nullptr) {
        return nullptr;
    }
    if (KelDataBufferGetRemainingReadableBitCount(reader) < 8) {
        return nullptr;
    }
    const KelUint8 flags = KelDataBufferReadBits8(reader, 8);
    header->x = (flags >> 7) & 1;
    header->y = (flags >> 6) & 1;
    const bool t = ((flags >> 5) & 1) != 0;
    header->a = (flags >> 4) & 1;
    header->p = (flags >> 3) & 1;
    header->c = (flags >> 2) & 1;
    header->s = (flags >> 1) & 1;
    header->e = flags & 1;
    // Without Y the indices are absent from the bytes, so they read as 0 and not as whatever the
    // struct held before.
    header->tl0PicIdx = 0;
    header->idrPicId = 0;
    if (header->y != 0) {
        if (KelDataBufferGetRemainingReadableBitCount(reader) < 24) {
            return nullptr;
        }
        header->tl0PicIdx = KelDataBufferReadBits8(reader, 8);
        header->idrPicId = KelDataBufferReadBits16(reader, 16);
    }
    // T is not stored in the header, but its two bytes must be skipped, or the first unit size
    // would be read from them. Encoding a parsed header that had T therefore gives two bytes less.
    if (t) {
        if (KelDataBufferGetRemainingReadableBitCount(reader) < 16) {
            return nullptr;
        }
        KelDataBufferSkipBits(reader, 16);  // DONC: this system runs the non-interleaved mode only
    }
    return header;
}

KelH264SvcPacsiHeader *KelH264SvcPacsiHeaderConstructFromBuffer(KelH264SvcPacsiHeader *header,
                                                                const KelDataBuffer *buffer) {
    KelDataBuffer reader = *buffer;  // a private position over the same bytes; no reference is kept
    reader.bitPos = 0;
    return KelH264SvcPacsiHeaderConstructFromBufferReadPos(header, &reader);
}

KelBool KelH264SvcPacsiHeaderEncodeToBuffer(const KelH264SvcPacsiHeader *header, KelDataBuffer *out,
                                            KelAllocator *allocator) {
    if (!MakeRoom(out, PacsiHeaderBytes(header), allocator)) {
        return false;
    }
    WriteHeader(header, out);
    return true;
}

KelH264SvcPacsi *KelH264SvcPacsiConstruct(KelH264SvcPacsi *pacsi, KelAllocator *allocator) {
    KelH264SvcPacsiHeaderConstruct(&pacsi->header);
    return KelVectorConstructDefault(&pacsi->nals, allocator) != nullptr ? pacsi : nullptr;
}

KelH264SvcPacsi *KelH264SvcPacsiConstructCopy(KelH264SvcPacsi *pacsi, const KelH264SvcPacsi *other) {
    pacsi->header = other->header;
    return KelVectorConstructCopy(&pacsi->nals, &other->nals) != nullptr ? pacsi : nullptr;
}

KelH264SvcPacsi *KelH264SvcPacsiAssign(KelH264SvcPacsi *pacsi, const KelH264SvcPacsi *other) {
    // The list goes first because it can fail; the old header is then still in place.
    if (KelVectorAssign(&pacsi->nals, &other->nals) == nullptr) {
        return nullptr;
    }
    pacsi->header = other->header;
    return pacsi;
}

void KelH264SvcPacsiDestruct(KelH264SvcPacsi *pacsi) { KelVectorDestruct(&pacsi->nals); }

KelBool KelH264SvcPacsiSetFromSvcHeader(KelH264SvcPacsi *pacsi, const KelH264SvcHeader *svcHeader) {
    return KelH264SvcPacsiHeaderSetFromSvcHeader(&pacsi->header, svcHeader);
}

// A negative position appends. Otherwise it must name an existing unit: with three units 0 to 2
// are accepted and 3 returns false, so adding at the end needs a negative value.
KelBool KelH264SvcPacsiAddNal(KelH264SvcPacsi *pacsi, const KelDataBuffer *nal, KelInt16 position) {
    // The encoder writes each length in a 16-bit field, so the size has to be bounded before a
    // unit enters the list.
    if (KelDataBufferGetLength(nal) > kelH264MaxAggregatedNalBytes) {
        return false;
    }
    if (position < 0) {
        return KelVectorPushBack(&pacsi->nals, nal);
    }
    if (static_cast<KelSizeT>(position) >= KelVectorSize(&pacsi->nals)) {
        return false;
    }
    return KelVectorInsert(&pacsi->nals, pacsi->nals.begin + position, nal) != nullptr;
}

void KelH264SvcPacsiRemoveNal(KelH264SvcPacsi *pacsi, KelSizeT index) {
    if (index < KelVectorSize(&pacsi->nals)) {
        KelVectorErase(&pacsi->nals, pacsi->nals.begin + index);
    }
}

// On null the list is either not yet constructed or already destructed here, so the caller must
// not destruct pacsi. A header with no units after it is valid and gives an empty list.
KelH264SvcPacsi *KelH264SvcPacsiConstructFromBufferReadPos(KelH264SvcPacsi *pacsi, KelDataBuffer *reader,
                                                           KelAllocator *allocator) {
    if (KelH264SvcPacsiHeaderConstructFromBufferReadPos(&pacsi->header, reader) == nullptr) {
        return nullptr;
    }
    if (KelVectorConstructDefault(&pacsi->nals, allocator) == nullptr) {
        return nullptr;
    }
    bool ok = true;
    KelDataBuffer nal;
    KelDataBufferConstruct(&nal, 0, allocator);
    while (ok && KelDataBufferGetRemainingReadableBitCount(reader) >= 16) {
        const KelSizeT size = KelDataBufferReadBits16(reader, 16);
        // The order matters: the size is checked against the bytes left before a view is made.
        // With 7 bytes left, a size of 5 uses them up exactly, while 6 fails because only 5 remain
        // after the size field.
        ok = size >= 1 && size <= KelDataBufferGetRemainingReadableBitCount(reader) / 8 &&
             KelDataBufferAssignSubbufferAtReadPosition(&nal, reader, size) != nullptr &&
             KelVectorPushBack(&pacsi->nals, &nal);
    }
    KelDataBufferDestruct(&nal);
    // Leftover bits mean a malformed list: a single stray byte is too short for a size field, ends
    // the loop with ok still true, and is refused here.
    if (!ok || KelDataBufferGetRemainingReadableBitCount(reader) != 0) {
        KelVectorDestruct(&pacsi->nals);
        return nullptr;
    }
    return pacsi;
}

KelH264SvcPacsi *KelH264SvcPacsiConstructFromBuffer(KelH264SvcPacsi *pacsi, const KelDataBuffer *buffer,
                                                    KelAllocator *allocator) {
    KelDataBuffer reader = *buffer;  // the views made below take their own references
    reader.bitPos = 0;
    return KelH264SvcPacsiConstructFromBufferReadPos(pacsi, &reader, allocator);
}

KelBool KelH264SvcPacsiEncodeToBuffer(const KelH264SvcPacsi *pacsi, KelDataBuffer *out, KelAllocator *allocator) {
    // With a 5-byte header and units of 3 and 10 bytes the total is 5 + (2 + 3) + (2 + 10) = 22.
    // Reserving it at once means a failed allocation returns before anything is written.
    KelSizeT total = PacsiHeaderBytes(&pacsi->header);
    for (const KelDataBuffer *nal = pacsi->nals.begin; nal != pacsi->nals.end; ++nal) {
        total += 2 + KelDataBufferGetLength(nal);
    }
    if (!MakeRoom(out, total, allocator)) {
        return false;
    }
    WriteHeader(&pacsi->header, out);
    for (const KelDataBuffer *nal = pacsi->nals.begin; nal != pacsi->nals.end; ++nal) {
        KelDataBufferWriteBits16(out, static_cast<KelUint16>(KelDataBufferGetLength(nal)), 16);
        KelDataBufferWriteBuffer(out, nal);
    }
    return true;
}
