// Sounds and tones the user interface asks for: a notification sound in a
// call (played into the conference's own speaker), the ring tone of an
// incoming call and the calling tone of an outgoing one (played on a
// playback manager of their own, over and over, until the call state moves
// on). Each plays on one sound thread in 40 ms frames of 16-bit 16 kHz mono
// samples, paced by absolute deadlines on the core's clock.
//
// One sound at a time: the logic's tonePlaying is set while a thread runs.
// The thread ends by queueing internal event 9 to the logic; the event
// thread then calls AppSoundsThreadEnded, which raises private out-event
// 201100 with the sound's record and frees the thread.
//
// Threads: the entry points on the event thread; the sound thread beside it
// reads the logic's state without a lock. speakerControlMutex is held while a
// tone decides whether to stop its device, so that a speaker selection made
// at that moment does not interleave.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPSOUNDS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPSOUNDS_H

#include <atomic>

#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"
#include "Kel/DeviceManager/KelAudioPlaybackStream.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelString.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Media/AppWaveData.h"

// The sound and speaker-test threads' end (the logic's internal event 9).
inline constexpr KelUint32 kAppInternalEventSoundThreadEnd = 9;

struct AppSounds_ {
    AppLogic_ *logic = nullptr;
    KelAllocator *allocator = nullptr;
    SoundBuffer_ buffer{};
    TalvoClientInEventPlaySound_ sound{};  // handed back with 201100
    KelThread thread{};
    KelBool threadBuilt = false;
    KelMutex speakerControlMutex{};
    KelBool mutexBuilt = false;
    // Set while the call's audio uses the selected speaker: a tone then
    // leaves that device running.
    std::atomic<bool> speakerInUseForAudio{false};
    // The device a tone plays on is the speaker selected for calls.
    std::atomic<bool> ringDeviceIsSpeaker{false};
    // The conference's speaker (the renderer's playback device) while a
    // call's audio plays; null otherwise. Set by the call's media.
    std::atomic<KelAudioPlaybackDevice *> conferenceSpeaker{nullptr};
    // Where a tone looks for its device and the speaker chosen for calls:
    // the configuration and the device selection (tests replace them).
    const char *(*ringtoneDeviceName)(void) = nullptr;
    KelBool (*selectedSpeakerName)(KelAllocator *allocator, KelString *name) = nullptr;
};

AppSounds_ *AppSoundsConstruct(AppSounds_ *sounds, AppLogic_ *logic, KelAllocator *allocator);
// Waits for a running sound thread (the state must already stop a tone).
void AppSoundsDestruct(AppSounds_ *sounds);

// Start the sound thread; true when it was started. A refused notification
// sound is answered at once with out-event 201100 for its record.
KelBool OnGuiPlaySound(AppSounds_ *sounds, const TalvoClientInEventPlaySound_ *sound);
KelBool OnGuiPlayRingtone(AppSounds_ *sounds, const TalvoClientInEventPlaySound_ *sound);
KelBool OnGuiPlayCallingtone(AppSounds_ *sounds, const TalvoClientInEventPlaySound_ *sound);
// The event thread's part of internal event 9.
void AppSoundsThreadEnded(AppSounds_ *sounds);

// The stream still plays: on its device's list (checked first: a stream
// the device dropped is freed), attached to it and started.
KelBool AppSoundsStreamPlays(KelAudioPlaybackDevice *device, KelAudioPlaybackStream *stream);

// The sounds' frames: 40 ms of 16 kHz, 16-bit mono samples.
inline constexpr KelUint kAppSoundRate = 16000;
inline constexpr KelUint kAppSoundFrameSamples = 640;
inline constexpr KelUint32 kAppSoundFrameBytes = kAppSoundFrameSamples * 2;
inline constexpr KelTime kAppSoundFrameTime = 40000000;

// Takes the next frame of the sounds' buffer and plays it on the stream at
// streamTime (the buffer holds at least a frame).
void AppSoundsPlayNextFrame(AppSounds_ *sounds, KelAudioPlaybackStream *stream, KelPcmFrame *pcm,
                            KelTime streamTime);

// Thread bodies (userData: the AppSounds_).
KelInt32 PlaySnd(KelThread *thread, void *userData);
KelInt32 PlayRingtone(KelThread *thread, void *userData);
KelInt32 PlayCallingTone(KelThread *thread, void *userData);

#endif
