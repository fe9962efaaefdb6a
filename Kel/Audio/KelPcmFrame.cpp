/*
 * Holds PCM blocks whose storage is shared by reference count, and ties each buffer reference to
 * the sample count. A count of 0 means no reference is held, so the count is tested before the
 * buffer is used and becomes non-zero only once a buffer has been obtained. Copying, assigning and
 * setting from a data buffer share storage; setting from raw memory fills newly allocated storage.
 */
#include "Kel/Audio/KelPcmFrame.h"

#include <cstring>

namespace {

// Drops the fields without releasing anything, so use it only on a buffer already destructed or
// never successfully constructed.
void ClearBuffer(KelDataBuffer *b) {
    b->storage = nullptr;
    b->start = nullptr;
    b->length = 0;
    b->bitPos = 0;
}

// Zeroing the count marks the reference as gone, which makes a second call harmless.
void ReleaseSamples(KelPcmFrame *frame) {
    if (frame->numberOfSamples != 0) {
        KelDataBufferDestruct(&frame->samples);
        ClearBuffer(&frame->samples);
        frame->numberOfSamples = 0;
    }
}

}  // namespace

KelPcmFrame *KelPcmFrameConstructDefault(KelPcmFrame *frame, KelAllocator *allocator) {
    return KelPcmFrameConstruct(frame, 0, 0, 0, allocator);
}

KelPcmFrame *KelPcmFrameConstruct(KelPcmFrame *frame, KelUint bitsPerSample, KelUint sampleFrequency,
                                  KelUint numberOfChannels, KelAllocator *allocator) {
    frame->bitsPerSample = bitsPerSample;
    frame->numberOfSamples = 0;
    frame->sampleFrequency = sampleFrequency;
    frame->numberOfChannels = numberOfChannels;
    ClearBuffer(&frame->samples);
    frame->allocator = allocator;
    return frame;
}

KelPcmFrame *KelPcmFrameConstructCopy(KelPcmFrame *frame, const KelPcmFrame *other) {
    KelPcmFrameConstruct(frame, other->bitsPerSample, other->sampleFrequency, other->numberOfChannels,
                         other->allocator);
    if (other->numberOfSamples != 0) {
        // The count is still 0 here, so a failed copy leaves an empty frame that can be
        // destructed.
        if (KelDataBufferConstructCopy(&frame->samples, &other->samples) == nullptr) {
            ClearBuffer(&frame->samples);
            return nullptr;
        }
        KelDataBufferSetBitPosition(&frame->samples, 0);
        frame->numberOfSamples = other->numberOfSamples;
    }
    return frame;
}

KelPcmFrame *KelPcmFrameAssign(KelPcmFrame *frame, const KelPcmFrame *other) {
    if (frame == other) {
        return frame;
    }
    if (other->numberOfSamples != 0) {
        // The new reference is taken before the old one is given up, so a failure leaves the frame
        // as it was. The struct copy below hands the reference over, hence shared is not
        // destructed.
        KelDataBuffer shared;
        if (KelDataBufferConstructCopy(&shared, &other->samples) == nullptr) {
            return nullptr;
        }
        KelDataBufferSetBitPosition(&shared, 0);
        ReleaseSamples(frame);
        frame->samples = shared;
    } else {
        ReleaseSamples(frame);
    }
    frame->bitsPerSample = other->bitsPerSample;
    frame->numberOfSamples = other->numberOfSamples;
    frame->sampleFrequency = other->sampleFrequency;
    frame->numberOfChannels = other->numberOfChannels;
    frame->allocator = other->allocator;
    return frame;
}

void KelPcmFrameDestruct(KelPcmFrame *frame) { ReleaseSamples(frame); }

KelBool KelPcmFrameSetSamples(KelPcmFrame *frame, KelUint count, const void *source) {
    // Runs before source is read, so source must not lie in the samples being released.
    ReleaseSamples(frame);
    if (count == 0) {
        return true;
    }
    // Widened before multiplying: 160 samples of 16 bits give 320 bytes. A partial byte is
    // dropped, so a single 4-bit sample gives 0 and is refused.
    KelSizeT bytes = static_cast<KelSizeT>(count) * frame->bitsPerSample / 8;
    if (bytes == 0 || bytes > kelDataBufferCapacityLimit ||
        KelDataBufferConstruct(&frame->samples, bytes, frame->allocator) == nullptr) {
        ClearBuffer(&frame->samples);
        return false;
    }
    std::memcpy(KelDataBufferGetData(&frame->samples), source, bytes);
    KelDataBufferSetLength(&frame->samples, bytes);
    frame->numberOfSamples = count;
    return true;
}

KelBool KelPcmFrameSetSamplesFromDataBuffer(KelPcmFrame *frame, KelUint count, const KelDataBuffer *buffer) {
    // A frame with samples has a constructed buffer to assign over; an empty one has only cleared
    // fields and needs construction.
    if (frame->numberOfSamples != 0) {
        if (KelDataBufferAssign(&frame->samples, buffer) == nullptr) {
            return false;
        }
    } else {
        if (KelDataBufferConstructCopy(&frame->samples, buffer) == nullptr) {
            ClearBuffer(&frame->samples);
            return false;
        }
        KelDataBufferSetBitPosition(&frame->samples, 0);
    }
    frame->numberOfSamples = count;
    if (count == 0) {
        // Keep the invariant: no samples means no buffer reference.
        KelDataBufferDestruct(&frame->samples);
        ClearBuffer(&frame->samples);
    }
    return true;
}

KelInt16 *KelPcmFrameGetSamples(KelPcmFrame *frame) {
    if (frame->numberOfSamples == 0) {
        return nullptr;
    }
    // The view is 16-bit whatever bitsPerSample says. Other frames may share the storage, so call
    // KelPcmFrameMakeExclusive before writing through it.
    return reinterpret_cast<KelInt16 *>(KelDataBufferGetData(&frame->samples));
}

KelDataBuffer *KelPcmFrameGetSamplesDataBuffer(KelPcmFrame *frame) {
    return frame->numberOfSamples == 0 ? nullptr : &frame->samples;
}

KelBool KelPcmFrameMakeExclusive(KelPcmFrame *frame) {
    return frame->numberOfSamples == 0 || KelDataBufferMakeExclusive(&frame->samples);
}

KelBool KelPcmFrameIsExclusive(const KelPcmFrame *frame) {
    return frame->numberOfSamples == 0 || KelDataBufferIsExclusive(&frame->samples);
}

KelBool KelPcmFrameEqual(const KelPcmFrame *a, const KelPcmFrame *b) {
    if (a->bitsPerSample != b->bitsPerSample || a->sampleFrequency != b->sampleFrequency ||
        a->numberOfChannels != b->numberOfChannels || a->numberOfSamples != b->numberOfSamples) {
        return false;
    }
    if (a->numberOfSamples == 0) {
        return true;
    }
    return KelDataBufferEqual(&a->samples, &b->samples);
}

KelBool KelPcmFrameLess(const KelPcmFrame *a, const KelPcmFrame *b) {
    // Format decides before count and content: 8 bits at 48000 Hz sorts before 16 bits at 8000 Hz.
    const KelUint av[] = {a->bitsPerSample, a->sampleFrequency, a->numberOfChannels, a->numberOfSamples};
    const KelUint bv[] = {b->bitsPerSample, b->sampleFrequency, b->numberOfChannels, b->numberOfSamples};
    for (int i = 0; i < 4; ++i) {
        if (av[i] != bv[i]) {
            return av[i] < bv[i];
        }
    }
    if (a->numberOfSamples == 0) {
        return false;
    }
    return KelDataBufferLess(&a->samples, &b->samples);
}
