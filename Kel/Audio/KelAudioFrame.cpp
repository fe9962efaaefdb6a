/*
 * Builds, copies, assigns and destroys audio frames on top of the generic media frame. For the PCM
 * format the frame holds its own heap copy of a KelPcmFrame, which the media frame below sees only
 * as a static pointer of size 0, so the code here has to free it. Whether a frame owns such a copy
 * is decided by its format alone. Constructors build the PCM copy, the media frame and then the
 * codec name, and on failure undo the finished steps before returning null.
 */
#include "Kel/Audio/KelAudioFrame.h"

#include <new>

namespace {

KelBool IsPcmFormat(const KelMediaFormat *format) { return KelMediaFormatEqual(format, &kelMediaFormat_PcmFrame); }

// The caller owns the result and gives it back through DeletePcm with the same allocator. If the
// copy constructor fails, the raw block is released here, so null means nothing is left allocated.
KelPcmFrame *NewPcmCopy(const KelPcmFrame *pcm, KelAllocator *allocator) {
    void *block = KelAllocatorAllocate(allocator, sizeof(KelPcmFrame));
    if (block == nullptr) {
        return nullptr;
    }
    KelPcmFrame *copy = static_cast<KelPcmFrame *>(block);
    if (KelPcmFrameConstructCopy(copy, pcm) == nullptr) {
        KelAllocatorDeallocate(allocator, block, sizeof(KelPcmFrame));
        return nullptr;
    }
    return copy;
}

void DeletePcm(KelPcmFrame *pcm, KelAllocator *allocator) {
    KelPcmFrameDestruct(pcm);
    KelAllocatorDeallocate(allocator, pcm, sizeof(KelPcmFrame));
}

// Steps 2 and 3 of every constructor: times, flags, an empty codec name.
KelAudioFrame *FinishConstruct(KelAudioFrame *frame, KelTime elapsedTime, KelTime timeStamp,
                               KelAllocator *allocator) {
    // The codec name is the only step here that can fail, and on null it does not exist, so
    // callers undo just the media frame and any PCM copy.
    frame->elapsedTime = elapsedTime;
    frame->timeStamp = timeStamp;
    frame->energyPresent = false;
    frame->energy = 0;
    frame->speechDetected = false;
    if (KelStringConstructDefault(&frame->codecMimeType, allocator) == nullptr) {
        return nullptr;
    }
    frame->codecData = 0;
    return frame;
}

// Leaves out the media frame and the codec name, whose copying can fail; callers run this last,
// once both have succeeded.
void CopyScalars(KelAudioFrame *frame, const KelAudioFrame *other) {
    frame->timeStamp = other->timeStamp;
    frame->elapsedTime = other->elapsedTime;
    frame->codecData = other->codecData;
    frame->energyPresent = other->energyPresent;
    frame->energy = other->energy;
    frame->speechDetected = other->speechDetected;
}

// Valid only when the format is PCM; for other formats the same pointer refers to encoded bytes.
KelPcmFrame *OwnedPcm(const KelAudioFrame *frame) { return static_cast<KelPcmFrame *>(frame->base.frame); }

}  // namespace

KelBool KelAudioFrameIsPcm(const KelAudioFrame *frame) { return IsPcmFormat(&frame->base.format); }

KelAudioFrame *KelAudioFrameConstruct(KelAudioFrame *frame, const KelPcmFrame *pcm, KelTime elapsedTime,
                                      KelTime timeStamp, KelAllocator *allocator) {
    KelPcmFrame *copy = NewPcmCopy(pcm, allocator);
    if (copy == nullptr) {
        return nullptr;
    }
    if (KelMediaFrameConstruct(&frame->base, copy, 0, KEL_MEDIA_FRAME_STATIC, &kelMediaFormat_PcmFrame,
                               kelAudioFrameSourceType, allocator) == nullptr) {
        DeletePcm(copy, allocator);
        return nullptr;
    }
    if (FinishConstruct(frame, elapsedTime, timeStamp, allocator) == nullptr) {
        KelMediaFrameDestruct(&frame->base);
        DeletePcm(copy, allocator);
        return nullptr;
    }
    return frame;
}

KelAudioFrame *KelAudioFrameConstructFromStaticBuffer(KelAudioFrame *frame, void *buffer,
                                                      const KelMediaFormat *format, KelTime elapsedTime,
                                                      KelTime timeStamp, KelAllocator *allocator) {
    if (KelMediaFrameConstruct(&frame->base, buffer, 0, KEL_MEDIA_FRAME_STATIC, format, kelAudioFrameSourceType,
                               allocator) == nullptr) {
        return nullptr;
    }
    if (FinishConstruct(frame, elapsedTime, timeStamp, allocator) == nullptr) {
        KelMediaFrameDestruct(&frame->base);
        return nullptr;
    }
    return frame;
}

KelAudioFrame *KelAudioFrameConstructFromContiguousBuffer(KelAudioFrame *frame, const void *buffer, KelUint32 size,
                                                          const KelMediaFormat *format, KelTime elapsedTime,
                                                          KelTime timeStamp, KelAllocator *allocator) {
    if (KelMediaFrameConstruct(&frame->base, buffer, size, KEL_MEDIA_FRAME_CONTIGUOUS, format,
                               kelAudioFrameSourceType, allocator) == nullptr) {
        return nullptr;
    }
    if (FinishConstruct(frame, elapsedTime, timeStamp, allocator) == nullptr) {
        KelMediaFrameDestruct(&frame->base);
        return nullptr;
    }
    return frame;
}

KelAudioFrame *KelAudioFrameConstructCopy(KelAudioFrame *frame, const KelAudioFrame *other) {
    // The copy draws on the allocator of the source frame, and later frees through it.
    KelAllocator *allocator = other->base.allocator;
    // Stays null for encoded frames, which tells the clean-up below whether there is a PCM copy to
    // delete.
    KelPcmFrame *copy = nullptr;
    if (KelAudioFrameIsPcm(other)) {
        copy = NewPcmCopy(OwnedPcm(other), allocator);
        if (copy == nullptr) {
            return nullptr;
        }
        if (KelMediaFrameConstruct(&frame->base, copy, 0, KEL_MEDIA_FRAME_STATIC, &other->base.format,
                                   kelAudioFrameSourceType, allocator) == nullptr) {
            DeletePcm(copy, allocator);
            return nullptr;
        }
    } else if (KelMediaFrameConstructCopy(&frame->base, &other->base) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCopy(&frame->codecMimeType, &other->codecMimeType) == nullptr) {
        KelMediaFrameDestruct(&frame->base);
        if (copy != nullptr) {
            DeletePcm(copy, allocator);
        }
        return nullptr;
    }
    CopyScalars(frame, other);
    return frame;
}

// Assigns in steps that are not rolled back: when null comes from a later step, the PCM contents
// may already be new while the codec name, times and flags are still old. A format mismatch is
// refused before anything changes.
KelAudioFrame *KelAudioFrameAssign(KelAudioFrame *frame, const KelAudioFrame *other) {
    if (frame == other) {
        return frame;
    }
    if (KelAudioFrameIsPcm(frame) != KelAudioFrameIsPcm(other)) {
        return nullptr;  // the owned PCM frame cannot change hands
    }
    if (KelAudioFrameIsPcm(frame)) {
        // Remembered before the base assignment. The contents of the other PCM frame are copied
        // into this object, so the frame keeps the one it allocated.
        KelPcmFrame *own = OwnedPcm(frame);
        if (KelPcmFrameAssign(own, OwnedPcm(other)) == nullptr) {
            return nullptr;
        }
        if (KelMediaFrameAssign(&frame->base, &other->base) == nullptr) {
            return nullptr;
        }
        // Puts the frame's own PCM pointer back after the base assignment; if both frames held the
        // same pointer, both destructors would free it.
        KelMediaFrameSetFrame(&frame->base, own);
    } else if (KelMediaFrameAssign(&frame->base, &other->base) == nullptr) {
        return nullptr;
    }
    if (KelStringAssign(&frame->codecMimeType, &other->codecMimeType) == nullptr) {
        return nullptr;
    }
    CopyScalars(frame, other);
    return frame;
}

void KelAudioFrameDestruct(KelAudioFrame *frame) {
    // The PCM copy goes first, because the format, the pointer and the allocator are all read from
    // the media frame, which must still be intact.
    if (KelAudioFrameIsPcm(frame) && frame->base.frame != nullptr) {
        DeletePcm(OwnedPcm(frame), frame->base.allocator);
    }
    KelMediaFrameDestruct(&frame->base);
    KelStringDestruct(&frame->codecMimeType);
}

// The source type is the only evidence that the media frame is the start of a KelAudioFrame, so
// null or another type gives null. The result is the same object, not a copy.
KelAudioFrame *KelAudioFrameCastFromMediaFrame(KelMediaFrame *frame) {
    if (frame == nullptr || frame->sourceType != kelAudioFrameSourceType) {
        return nullptr;
    }
    return reinterpret_cast<KelAudioFrame *>(frame);
}

KelBool KelAudioFrameSetCodec(KelAudioFrame *frame, const KelString *name, KelUint32 codecData) {
    // The name is assigned first, so that a failure leaves codecData as it was and does not pair
    // new data with the old name.
    if (KelStringAssign(&frame->codecMimeType, name) == nullptr) {
        return false;
    }
    frame->codecData = codecData;
    return true;
}
