// KelPcmFrame: a block of interleaved linear PCM samples with its format and
// a reference-counted sample buffer shared between copies. The buffer is
// meaningful only while numberOfSamples is not 0.
#ifndef KEL_AUDIO_KELPCMFRAME_H
#define KEL_AUDIO_KELPCMFRAME_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelTypes.h"

struct KelPcmFrame {
    KelUint bitsPerSample;
    KelUint numberOfSamples;  // all channels together; 0: no samples
    KelUint sampleFrequency;
    KelUint numberOfChannels;
    KelDataBuffer samples;
    KelAllocator *allocator;
};

KelPcmFrame *KelPcmFrameConstructDefault(KelPcmFrame *frame, KelAllocator *allocator);
KelPcmFrame *KelPcmFrameConstruct(KelPcmFrame *frame, KelUint bitsPerSample, KelUint sampleFrequency,
                                  KelUint numberOfChannels, KelAllocator *allocator);
// Shares the other's samples (reference count), with a bit position of 0.
KelPcmFrame *KelPcmFrameConstructCopy(KelPcmFrame *frame, const KelPcmFrame *other);
KelPcmFrame *KelPcmFrameAssign(KelPcmFrame *frame, const KelPcmFrame *other);
void KelPcmFrameDestruct(KelPcmFrame *frame);

// Copies count samples from source into storage of the frame's own; false
// (and no samples) when the allocation fails.
KelBool KelPcmFrameSetSamples(KelPcmFrame *frame, KelUint count, const void *source);
// Shares buffer; the count is the caller's word.
KelBool KelPcmFrameSetSamplesFromDataBuffer(KelPcmFrame *frame, KelUint count, const KelDataBuffer *buffer);
KelInt16 *KelPcmFrameGetSamples(KelPcmFrame *frame);
KelDataBuffer *KelPcmFrameGetSamplesDataBuffer(KelPcmFrame *frame);
KelBool KelPcmFrameMakeExclusive(KelPcmFrame *frame);
KelBool KelPcmFrameIsExclusive(const KelPcmFrame *frame);
KelBool KelPcmFrameEqual(const KelPcmFrame *a, const KelPcmFrame *b);
KelBool KelPcmFrameLess(const KelPcmFrame *a, const KelPcmFrame *b);

inline KelUint KelPcmFrameGetNumberOfSamples(const KelPcmFrame *frame) { return frame->numberOfSamples; }
inline void KelPcmFrameSetNumberOfChannels(KelPcmFrame *frame, KelUint n) { frame->numberOfChannels = n; }
inline KelUint KelPcmFrameGetNumberOfChannels(const KelPcmFrame *frame) { return frame->numberOfChannels; }
inline void KelPcmFrameSetSampleFrequency(KelPcmFrame *frame, KelUint hz) { frame->sampleFrequency = hz; }
inline KelUint KelPcmFrameGetSampleFrequency(const KelPcmFrame *frame) { return frame->sampleFrequency; }
inline void KelPcmFrameSetBitsPerSample(KelPcmFrame *frame, KelUint bits) { frame->bitsPerSample = bits; }
inline KelUint KelPcmFrameGetBitsPerSample(const KelPcmFrame *frame) { return frame->bitsPerSample; }

#endif
