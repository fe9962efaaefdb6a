// The "AudioEncoderThread": processed microphone frames are queued here (at
// most 10) by the capture thread, which never waits for the encoder, and
// sent for one local audio source on a thread of their own at the highest
// priority.
#ifndef KEL_APPFRAMEWORK_KELAUDIOENCODETHREAD_H
#define KEL_APPFRAMEWORK_KELAUDIOENCODETHREAD_H

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Client/KelLocalSource.h"
#include "Kel/Os/KelQueue.h"
#include "Kel/Os/KelThread.h"

inline constexpr KelSizeT kelAudioEncodeQueueLength = 10;

struct KelAudioEncodeEvent {
    KelUint32 type;  // 1: an audio frame
    KelBool owned;   // frame must be destroyed
    KelAudioFrame frame;
};

struct KelAudioEncodeThread {
    KelAllocator *allocator;
    KelThread thread;
    KelQueue queue;
    KelLocalSource source;  // a reference of its own
};

struct KelAppCapturer;

// Builds and starts the capturer's thread for source from its allocator and
// makes it the capturer's audioEncoderThread (under the capturer's lock):
// true, also when one already runs; false (logged, nothing left) for a null
// capturer or source or when it cannot be built. Called by the one thread
// that starts or stops the capturer's audio.
KelBool KelAudioEncodeThreadStart(KelAppCapturer *capturer, const KelLocalSource *source);
// Takes the capturer's thread (under its lock), stops its queue, waits for
// it, and frees what is queued and the record; nothing without one.
void KelAudioEncodeThreadStop(KelAppCapturer *capturer);
// Queues a copy of frame: at most two tries, 10 ms apart when the queue is
// full; false (logged) when it was dropped.
KelBool KelAudioEncodeThreadPush(KelAudioEncodeThread *thread, const KelAudioFrame *frame);
// The thread body.
KelInt32 KelAudioEncoderThreadEntry(KelThread *thread, void *record);

#endif
