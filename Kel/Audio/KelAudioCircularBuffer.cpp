#include "Kel/Audio/KelAudioCircularBuffer.h"

#include <cstring>

namespace {

KelUint Distance(const KelAudioCircularBuffer *b, KelUint from, KelUint to) { return (to + b->size - from) % b->size; }

void CopyOut(const KelAudioCircularBuffer *b, KelUint *position, KelInt16 *destination, KelUint count) {
    const KelUint first = count < b->size - *position ? count : b->size - *position;
    std::memcpy(destination, b->storage + *position, sizeof(KelInt16) * first);
    std::memcpy(destination + first, b->storage, sizeof(KelInt16) * (count - first));
    *position = (*position + count) % b->size;
}

}  // namespace

KelAudioCircularBuffer *KelAudioCircularBufferConstruct(KelAudioCircularBuffer *b, KelAllocator *allocator) {
    b->allocator = allocator;
    b->size = kelAudioCircularBufferSize;
    b->storage = static_cast<KelInt16 *>(KelAllocatorAllocateArray_(allocator, b->size, sizeof(KelInt16)));
    if (b->storage == nullptr) {
        return nullptr;
    }
    std::memset(b->storage, 0, sizeof(KelInt16) * b->size);
    b->readPosition = b->writePosition = b->processingPosition = 0;
    b->delay = 0;
    b->regulatedFrameDuration = 10;
    return b;
}

void KelAudioCircularBufferDestruct(KelAudioCircularBuffer *b) {
    if (b->storage != nullptr) {
        KelAllocatorDeallocate(b->allocator, b->storage, sizeof(KelInt16) * b->size);
    }
    b->storage = nullptr;
}

KelBool KelAudioCircularBufferAddSamples(KelAudioCircularBuffer *b, const KelInt16 *samples, KelUint count) {
    const KelUint first = count < b->size - b->writePosition ? count : b->size - b->writePosition;
    std::memcpy(b->storage + b->writePosition, samples, sizeof(KelInt16) * first);
    std::memcpy(b->storage, samples + first, sizeof(KelInt16) * (count - first));
    b->writePosition = (b->writePosition + count) % b->size;
    return true;
}

KelBool KelAudioCircularBufferGetSamples(KelAudioCircularBuffer *b, KelInt16 *destination, KelUint count) {
    if (Distance(b, b->readPosition, b->writePosition) < count) {
        return false;
    }
    CopyOut(b, &b->readPosition, destination, count);
    return true;
}

KelBool KelAudioCircularBufferGetAudioProcSamples(KelAudioCircularBuffer *b, KelInt16 *destination, KelUint count) {
    if (Distance(b, b->processingPosition, b->writePosition) < count) {
        return false;
    }
    CopyOut(b, &b->processingPosition, destination, count);
    return true;
}

void KelAudioCircularBufferSetDelay(KelAudioCircularBuffer *b, KelUint delay) {
    b->delay = delay;
    b->readPosition = (b->writePosition + b->size - delay % b->size) % b->size;
}

KelUint KelAudioCircularBufferGetResidueDataSize(const KelAudioCircularBuffer *b) {
    return Distance(b, b->processingPosition, b->writePosition);
}

KelUint KelAudioCircularBufferGetReadableSize(const KelAudioCircularBuffer *b) {
    return Distance(b, b->readPosition, b->writePosition);
}
