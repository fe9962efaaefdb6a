// KelAudioCircularBuffer: the re-framing and delay ring of the voice
// activity detector: samples are added at the write position, frames are
// taken at the processing position, and the delayed audio is read back at
// the read position, which trails the write position by the delay.
#ifndef KEL_AUDIO_KELAUDIOCIRCULARBUFFER_H
#define KEL_AUDIO_KELAUDIOCIRCULARBUFFER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint kelAudioCircularBufferSize = 9600;

struct KelAudioCircularBuffer {
    KelAllocator *allocator;
    KelInt16 *storage;
    KelUint size;
    KelUint readPosition;
    KelUint writePosition;
    KelUint processingPosition;
    KelUint delay;
    KelUint regulatedFrameDuration;  // ms
};

KelAudioCircularBuffer *KelAudioCircularBufferConstruct(KelAudioCircularBuffer *b, KelAllocator *allocator);
void KelAudioCircularBufferDestruct(KelAudioCircularBuffer *b);
// The caller keeps count within the free room (KelAudioCircularBufferGetFreeSize).
KelBool KelAudioCircularBufferAddSamples(KelAudioCircularBuffer *b, const KelInt16 *samples, KelUint count);
KelBool KelAudioCircularBufferGetSamples(KelAudioCircularBuffer *b, KelInt16 *destination, KelUint count);
KelBool KelAudioCircularBufferGetAudioProcSamples(KelAudioCircularBuffer *b, KelInt16 *destination, KelUint count);
void KelAudioCircularBufferSetDelay(KelAudioCircularBuffer *b, KelUint delay);
inline KelUint KelAudioCircularBufferGetDelay(const KelAudioCircularBuffer *b) { return b->delay; }
inline void KelAudioCircularBufferSetRegulatedFrameDuration(KelAudioCircularBuffer *b, KelUint ms) {
    b->regulatedFrameDuration = ms;
}
inline KelUint KelAudioCircularBufferGetRegulatedFrameDuration(const KelAudioCircularBuffer *b) {
    return b->regulatedFrameDuration;
}
KelUint KelAudioCircularBufferGetResidueDataSize(const KelAudioCircularBuffer *b);
// Samples between the read and the write position.
KelUint KelAudioCircularBufferGetReadableSize(const KelAudioCircularBuffer *b);

#endif
