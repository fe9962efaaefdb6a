#include "Kel/MediaPayload/KelMediaFrame.h"

#include <cstring>

#include "Kel/Os/KelDataBuffer.h"

namespace {

KelDataBuffer *BufferOf(const KelMediaFrame *frame) { return static_cast<KelDataBuffer *>(frame->frame); }

KelBool HoldsBuffer(const KelMediaFrame *frame) {
    return frame->kind == KEL_MEDIA_FRAME_CONTIGUOUS && frame->size > 0 && frame->frame != nullptr;
}

// A new buffer record sharing other's storage, read position 0; null on failure.
KelDataBuffer *ShareBuffer(KelAllocator *allocator, const KelDataBuffer *other) {
    auto *b = static_cast<KelDataBuffer *>(KelAllocatorAllocate(allocator, sizeof(KelDataBuffer)));
    if (b == nullptr) {
        return nullptr;
    }
    if (!KelDataBufferConstructCopy(b, other)) {
        KelAllocatorDeallocate(allocator, b, sizeof(KelDataBuffer));
        return nullptr;
    }
    KelDataBufferSetBitPosition(b, 0);
    return b;
}

void FreeBuffer(KelAllocator *allocator, KelDataBuffer *b) {
    KelDataBufferDestruct(b);
    KelAllocatorDeallocate(allocator, b, sizeof(KelDataBuffer));
}

}  // namespace

KelMediaFrame *KelMediaFrameConstruct(KelMediaFrame *frame, const void *data, KelUint32 size, KelUint8 kind,
                                      const KelMediaFormat *format, KelUint32 sourceType, KelAllocator *allocator) {
    frame->allocator = allocator;
    frame->kind = kind;
    frame->sourceType = sourceType;
    frame->size = size;
    frame->frame = nullptr;
    KelMediaFormatConstructCopy(&frame->format, format);
    if (kind == KEL_MEDIA_FRAME_STATIC) {
        frame->frame = const_cast<void *>(data);
        return frame;
    }
    if (kind != KEL_MEDIA_FRAME_CONTIGUOUS || size == 0 || data == nullptr) {
        KelMediaFormatDestruct(&frame->format);
        return nullptr;
    }
    auto *b = static_cast<KelDataBuffer *>(KelAllocatorAllocate(allocator, sizeof(KelDataBuffer)));
    if (b == nullptr) {
        KelMediaFormatDestruct(&frame->format);
        return nullptr;
    }
    if (!KelDataBufferConstruct(b, size, allocator)) {
        KelAllocatorDeallocate(allocator, b, sizeof(KelDataBuffer));
        KelMediaFormatDestruct(&frame->format);
        return nullptr;
    }
    std::memcpy(KelDataBufferGetData(b), data, size);
    KelDataBufferSetLength(b, size);
    frame->frame = b;
    return frame;
}

KelMediaFrame *KelMediaFrameConstructCopy(KelMediaFrame *frame, const KelMediaFrame *other) {
    frame->allocator = other->allocator;
    frame->kind = other->kind;
    frame->sourceType = other->sourceType;
    frame->size = other->size;
    frame->frame = nullptr;
    KelMediaFormatConstructCopy(&frame->format, &other->format);
    if (other->kind != KEL_MEDIA_FRAME_CONTIGUOUS) {
        frame->frame = other->frame;
        return frame;
    }
    if (!HoldsBuffer(other) || (frame->frame = ShareBuffer(frame->allocator, BufferOf(other))) == nullptr) {
        KelMediaFormatDestruct(&frame->format);
        return nullptr;
    }
    return frame;
}

KelMediaFrame *KelMediaFrameAssign(KelMediaFrame *frame, const KelMediaFrame *other) {
    if (frame == other) {
        return frame;
    }
    if (other->kind == KEL_MEDIA_FRAME_CONTIGUOUS && !HoldsBuffer(other)) {
        return nullptr;
    }
    if (other->kind == KEL_MEDIA_FRAME_CONTIGUOUS) {
        if (HoldsBuffer(frame)) {
            if (!KelDataBufferAssign(BufferOf(frame), BufferOf(other))) {
                return nullptr;
            }
            KelDataBufferSetBitPosition(BufferOf(frame), 0);
        } else {
            // The destination held no buffer of its own (static): it needs one
            // rather than writing a buffer over the caller's record.
            KelDataBuffer *b = ShareBuffer(frame->allocator, BufferOf(other));
            if (b == nullptr) {
                return nullptr;
            }
            frame->frame = b;
        }
    } else {
        if (HoldsBuffer(frame)) {
            FreeBuffer(frame->allocator, BufferOf(frame));
        }
        frame->frame = other->frame;
    }
    KelMediaFormatAssign(&frame->format, &other->format);
    frame->kind = other->kind;
    frame->sourceType = other->sourceType;
    frame->size = other->size;
    return frame;
}

void KelMediaFrameDestruct(KelMediaFrame *frame) {
    KelMediaFormatDestruct(&frame->format);
    if (HoldsBuffer(frame)) {
        FreeBuffer(frame->allocator, BufferOf(frame));
    }
    frame->frame = nullptr;
}

void *KelMediaFrameGetFrame(const KelMediaFrame *frame) {
    if (frame->kind == KEL_MEDIA_FRAME_STATIC) {
        return frame->frame;
    }
    if (HoldsBuffer(frame)) {
        return KelDataBufferGetData(BufferOf(frame));
    }
    return nullptr;
}

void KelMediaFrameSetFrame(KelMediaFrame *frame, void *data) { frame->frame = data; }
