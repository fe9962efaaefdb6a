// KelAudioFrame: the media frame of audio (source type 1) with its two times,
// the codec name, and the energy and speech flags. Of format "*PCM" it owns
// a KelPcmFrame that shares the caller's samples; of any other format it
// carries encoded bytes like any media frame.
#ifndef KEL_AUDIO_KELAUDIOFRAME_H
#define KEL_AUDIO_KELAUDIOFRAME_H

#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/MediaPayload/KelMediaFrame.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelString.h"

// Every constructor stamps this on the media frame, and KelAudioFrameCastFromMediaFrame accepts no
// other value.
inline constexpr KelUint32 kelAudioFrameSourceType = 1;

struct KelAudioFrame {
    // Has to stay the first member: the cast from KelMediaFrame reinterprets the pointer without
    // adjusting it.
    KelMediaFrame base;
    KelTime timeStamp;
    KelTime elapsedTime;
    KelString codecMimeType;
    KelUint32 codecData;
    // False from construction until KelAudioFrameSetEnergy is called. Until then energy is 0,
    // which lies outside its stated range.
    KelBool energyPresent;
    KelInt energy;  // dB, -96 to -5
    KelBool speechDetected;
};

// The caller supplies the memory of frame and keeps pcm, since the frame makes its own
// KelPcmFrame. Null means that everything built so far was undone.
KelAudioFrame *KelAudioFrameConstruct(KelAudioFrame *frame, const KelPcmFrame *pcm, KelTime elapsedTime,
                                      KelTime timeStamp, KelAllocator *allocator);
// No byte count is taken; the media frame is told size 0.
KelAudioFrame *KelAudioFrameConstructFromStaticBuffer(KelAudioFrame *frame, void *buffer,
                                                      const KelMediaFormat *format, KelTime elapsedTime,
                                                      KelTime timeStamp, KelAllocator *allocator);
KelAudioFrame *KelAudioFrameConstructFromContiguousBuffer(KelAudioFrame *frame, const void *buffer, KelUint32 size,
                                                          const KelMediaFormat *format, KelTime elapsedTime,
                                                          KelTime timeStamp, KelAllocator *allocator);
KelAudioFrame *KelAudioFrameConstructCopy(KelAudioFrame *frame, const KelAudioFrame *other);
// Both frames must have the same format.
KelAudioFrame *KelAudioFrameAssign(KelAudioFrame *frame, const KelAudioFrame *other);
// Releases what the frame holds, not the memory of frame itself, which belongs to the caller.
void KelAudioFrameDestruct(KelAudioFrame *frame);

KelAudioFrame *KelAudioFrameCastFromMediaFrame(KelMediaFrame *frame);
inline KelMediaFrame *KelAudioFrameGetBase(KelAudioFrame *frame) { return &frame->base; }
inline const KelMediaFormat *KelAudioFrameGetFormat(const KelAudioFrame *frame) { return &frame->base.format; }
inline KelAllocator *KelAudioFrameGetAllocator(const KelAudioFrame *frame) { return frame->base.allocator; }
inline KelUint32 KelAudioFrameGetSize(const KelAudioFrame *frame) { return frame->base.size; }
// For a PCM frame this is the KelPcmFrame object that the frame owns, not a plain sample array;
// callers must not free it.
inline void *KelAudioFrameGetFrame(const KelAudioFrame *frame) { return KelMediaFrameGetFrame(&frame->base); }
inline KelTime KelAudioFrameGetTimeStamp(const KelAudioFrame *frame) { return frame->timeStamp; }
inline KelTime KelAudioFrameGetElapsedTime(const KelAudioFrame *frame) { return frame->elapsedTime; }
KelBool KelAudioFrameSetCodec(KelAudioFrame *frame, const KelString *name, KelUint32 codecData);
inline const KelString *KelAudioFrameGetCodecMimeType(const KelAudioFrame *frame) { return &frame->codecMimeType; }
inline KelUint32 KelAudioFrameGetCodecData(const KelAudioFrame *frame) { return frame->codecData; }
// Stores the value as given, without a range check, and marks it present; the result is always
// true.
inline KelBool KelAudioFrameSetEnergy(KelAudioFrame *frame, KelInt energy) {
    frame->energy = energy;
    frame->energyPresent = true;
    return true;
}
// Check KelAudioFrameCheckEnergyPresent first, as an energy that was never set reads as 0.
inline KelInt KelAudioFrameGetEnergy(const KelAudioFrame *frame) { return frame->energy; }
inline KelBool KelAudioFrameCheckEnergyPresent(const KelAudioFrame *frame) { return frame->energyPresent; }
inline KelBool KelAudioFrameSetSpeechDetected(KelAudioFrame *frame, KelBool speech) {
    frame->speechDetected = speech;
    return true;
}
inline KelBool KelAudioFrameGetSpeechDetected(const KelAudioFrame *frame) { return frame->speechDetected; }
// True when the frame carries a PCM frame ("*PCM").
KelBool KelAudioFrameIsPcm(const KelAudioFrame *frame);

#endif
