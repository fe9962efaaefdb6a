// KelAudioPlaybackStream: the playout path of one received audio source on
// one speaker. Frames are scaled by device x stream volume, queued in the
// stream's playout buffer and taken out by the device's pull.
//
// Locks: the stream's mutex covers a frame's delivery and is taken before the
// device's mutex, never after it. The active flag is written only by the
// device under its own mutex and read without a lock.
#ifndef KEL_DEVICEMANAGER_KELAUDIOPLAYBACKSTREAM_H
#define KEL_DEVICEMANAGER_KELAUDIOPLAYBACKSTREAM_H

#include <atomic>

#include "Kel/Audio/KelAudioBuffer.h"
#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelString.h"

struct KelAudioPlaybackDevice;

struct KelAudioPlaybackStream {
    KelMutex mutex;
    KelAudioPlaybackDevice *device;
    void *userData;
    KelAllocator *allocator;
    KelAudioBuffer playoutBuffer;
    KelBool started;
    KelBool muted;
    KelUint volume;
    std::atomic<KelBool> active;
    KelString name;
};

KelBool KelAudioPlaybackStreamInitialize(void);
void KelAudioPlaybackStreamUninitialize(void);

KelAudioPlaybackStream *KelAudioPlaybackStreamConstruct(KelAudioPlaybackStream *s, void *userData,
                                                        KelAudioPlaybackDevice *device, KelAllocator *allocator);
void KelAudioPlaybackStreamDestruct(KelAudioPlaybackStream *s);
void KelAudioPlaybackStreamSetName(KelAudioPlaybackStream *s, const char *name);
// False for a frame that is not "*PCM" or that the playout buffer refuses;
// a stopped or muted stream or a muted device swallows frames (true).
KelBool KelAudioPlaybackStreamPlayAudioFrame(KelAudioPlaybackStream *s, KelAudioFrame *frame);
KelBool KelAudioPlaybackStreamGetSamples(KelAudioPlaybackStream *s, KelInt16 *out, KelUint count);
void KelAudioPlaybackStreamStart(KelAudioPlaybackStream *s);
void KelAudioPlaybackStreamStop(KelAudioPlaybackStream *s);
KelBool KelAudioPlaybackStreamIsStarted(KelAudioPlaybackStream *s);
void KelAudioPlaybackStreamMute(KelAudioPlaybackStream *s);
void KelAudioPlaybackStreamUnmute(KelAudioPlaybackStream *s);
KelBool KelAudioPlaybackStreamIsMuted(KelAudioPlaybackStream *s);
void KelAudioPlaybackStreamSetVolume(KelAudioPlaybackStream *s, KelUint percent);
KelUint KelAudioPlaybackStreamGetVolume(KelAudioPlaybackStream *s);
void KelAudioPlaybackStreamSetActiveStatus(KelAudioPlaybackStream *s, KelBool active);
KelBool KelAudioPlaybackStreamGetActiveStatus(KelAudioPlaybackStream *s);
KelAudioPlaybackDevice *KelAudioPlaybackStreamGetPlaybackDevice(KelAudioPlaybackStream *s);
void *KelAudioPlaybackStreamGetUserData(KelAudioPlaybackStream *s);
KelTime KelAudioPlaybackStreamGetDelay(KelAudioPlaybackStream *s);
KelTime KelAudioPlaybackStreamGetJitterBufferDelay(KelAudioPlaybackStream *s);
const KelAudioBufferDebugInfo *KelAudioPlaybackStreamGetDebugInfo(KelAudioPlaybackStream *s);

// The energy change in dB of a combined gain v = device volume x stream
// volume (percent x percent); gains past 400 percent take the last entry.
KelInt KelAudioPlaybackStreamGainToDb(KelUint64 v);

#endif
