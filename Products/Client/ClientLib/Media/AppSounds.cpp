/*
 * Plays the notification sound, the ring tone and the calling tone, one at a time, each on a
 * background thread. The OnGui functions check the request; StartSoundThread then copies it,
 * raises logic->tonePlaying and starts the thread body. PlaySnd adds a stream to the conference's
 * speaker, while the two tones share PlayToneUntilStateChanges and its own playback manager. A
 * body ends by queueing an internal event through SendEnd, and AppSoundsThreadEnded closes the
 * cycle by answering the user interface and lowering tonePlaying. While that flag is up, the
 * thread works on s->sound and s->buffer, so nothing else may change them.
 */
#include "Products/Client/ClientLib/Media/AppSounds.h"

#include <string.h>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/DeviceManager/KelAudioPlaybackManager.h"
#include "Kel/DeviceManager/KelAudioPlaybackStream.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"

namespace {

constexpr KelUint kRate = kAppSoundRate;
constexpr KelUint kFrameSamples = kAppSoundFrameSamples;  // 40 ms
constexpr KelUint32 kFrameBytes = kAppSoundFrameBytes;
constexpr KelTime kFrameTime = kAppSoundFrameTime;
constexpr KelTime kDrainLimit = 2000000000;  // longest wait for a stream's buffer to play out
// Against kDrainLimit this step makes at most about 200 looks at the stream.
constexpr KelTime kDrainStep = 10000000;

// A text around a device name: before it and after it.
struct NamedText {
    const char *before;
    const char *after;
};

struct ToneTexts {
    NamedText aboutTo;
    const char *noDevice;
    NamedText using_;
    const char *disconnected;
    NamedText stopped;
    NamedText keptRunning;
    // Decides how long the tone lasts: it is asked again before each frame, so the tone ends
    // within about one frame of the state change.
    bool (*playing)(KelUint32 state);
};

bool Ringing(KelUint32 state) { return state == APP_STATE_ANSWERING; }
bool Calling(KelUint32 state) { return state == APP_STATE_WAIT_CALLING || state == APP_STATE_CALLING; }
// Bounds PlaySnd: in another state no frame is played, yet the thread still runs to its end and
// reports it.
bool InConference(KelUint32 state) { return state == APP_STATE_JOINING || state == APP_STATE_JOINED; }

constexpr ToneTexts kRingTexts = {
    {"About to PlayRingtone on ", ""},
    "Couldn't find device to play ringtone",
    {"Using ", " to play ringtone"},
    "Audio player is disconnected while playing ringing tone.",
    {"Stopped ", " after play ringtone"},
    {"Speaker ", " is not stopped after play ringtone as it is used for audio"},
    Ringing,
};
constexpr ToneTexts kCallingTexts = {
    {"About to Callingtone on ", ""},
    "Couldn't find device to play Callingtone",
    {"Using ", " to play Callingtone"},
    "Audio player is disconnected while playing Callingtone.",
    {"Stopped ", " after play Callingtone"},
    {"Speaker ", " is not stopped after play Callingtone as it is used for audio"},
    Calling,
};

// This and the next function are the default hooks that AppSoundsConstruct installs; the tone
// thread calls them through the pointers and accepts null for either.
const char *ConfiguredRingtoneDevice(void) { return AppConfigurationGetRingtoneDeviceName(&appConfig); }

KelBool SelectedSpeakerFromConfiguration(KelAllocator *allocator, KelString *name) {
    return TalvoClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(
        allocator, TALVO_CLIENT_DEVICE_TYPE_SPEAKER, name);
}

// The stream still plays: on its device's list (checked first: a stream
// the device dropped is freed), attached to it and started.
bool Usable(KelAudioPlaybackDevice *device, KelAudioPlaybackStream *stream) {
    bool listed = false;
    for (KelUint i = 0, n = KelAudioPlaybackDeviceNumOfStreams(device); i < n && !listed; ++i) {
        listed = KelAudioPlaybackDeviceGetStreamAt(device, i) == stream;
    }
    return listed && KelAudioPlaybackStreamGetPlaybackDevice(stream) == device &&
           KelAudioPlaybackStreamIsStarted(stream);
}

// Queues the end of the thread. With report false a refused event is always logged; with report
// true it is logged, and shown to the user as a full queue, only while the library is started, so
// a refusal during shutdown stays quiet.
void SendEnd(AppSounds_ *s, bool report) {
    if (OnEvent(EVENT_SOURCE_INTERNAL, kAppInternalEventSoundThreadEnd, nullptr, 0, s->logic)) {
        return;
    }
    if (!report || AppLogicLibraryStarted(s->logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
        if (report) {
            AppLogicSendUserMessage(s->logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
        }
    }
}

// Sends the same out-event that a finished sound gets, with the caller's record echoed back. A
// null sound is answered with a zeroed record, so the event has its full size in both cases.
void AnswerRefused(AppSounds_ *s, const TalvoClientInEventPlaySound_ *sound) {
    TalvoClientInEventPlaySound_ record{};
    if (sound != nullptr) {
        record = *sound;
    }
    AppLogicSendOutEvent(s->logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED, &record, sizeof record);
}

KelBool StartSoundThread(AppSounds_ *s, const TalvoClientInEventPlaySound_ *sound, const char *name,
                         KelThreadFunc body) {
    const KelInt app = AppLogicCategory();
    // Refuses before anything is written, since a running thread still reads the sound and buffer
    // that the lines below replace.
    if (s->logic->tonePlaying.load()) {
        KEL_LOG_WARNING(app, "%s", "Play Sound Thread created and busy!");
        return false;
    }
    // The record is copied, so the caller's may go after this call. The wave image is only pointed
    // to and has to stay in place until the sound has ended.
    s->sound = *sound;
    s->buffer = SoundBuffer_{};
    s->buffer.waveImage = sound->sound;
    // The middle of the platform's range: limits of 1 and 99 would give 50.
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&s->thread, name, priority, 0, body, s) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        return false;
    }
    // Raised before the thread runs, so the flag covers its whole life; a failed start takes it
    // back below.
    s->logic->tonePlaying = true;
    if (!KelThreadStart(&s->thread)) {
        KelThreadDestruct(&s->thread);
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        s->logic->tonePlaying = false;
        return false;
    }
    // Tells AppSoundsThreadEnded and AppSoundsDestruct that there is a thread to destruct. The
    // failed start above has destructed it already and leaves this false, so it is not done twice.
    s->threadBuilt = true;
    return true;
}

// Ring and calling tones alike: their own playback manager, the configured
// ringtone device or the default one, the sound over and over while the
// state allows.
KelInt32 PlayToneUntilStateChanges(AppSounds_ *s, const ToneTexts &t) {
    const KelInt app = AppLogicCategory();
    AppLogic_ *logic = s->logic;
    if (GetWaveData(&s->buffer) != APP_WAVE_OK) {
        // An unreadable wave is treated as an empty sound: no frame is ever due, and the thread
        // waits in silence until the call state changes.
        s->buffer.samples = s->buffer.firstSample = nullptr;
        s->buffer.remaining = s->buffer.sampleBytes = 0;
    }
    KelAudioPlaybackManager manager;
    KelAudioPlaybackManagerConstruct(&manager);
    KelAudioPlaybackManagerStart(&manager, nullptr, nullptr);
    const char *wanted = s->ringtoneDeviceName != nullptr ? s->ringtoneDeviceName() : "";
    KelAudioPlaybackDevice *device = nullptr;
    // No configured name, or one that no device bears, leaves device null and leads to the default
    // device further down. The comparison is exact, and the first match wins.
    if (wanted != nullptr && wanted[0] != '\0') {
        for (KelUint i = 0, n = KelAudioPlaybackManagerGetNumOfPlaybackDevices(&manager); i < n; ++i) {
            KelAudioPlaybackDevice *d = KelAudioPlaybackManagerGetPlayerAt(&manager, i);
            if (d != nullptr && strcmp(KelStringGetCStr(KelAudioPlaybackDeviceGetName(d)), wanted) == 0) {
                device = d;
                break;
            }
        }
    }
    KEL_LOG_INFO(app, "%s%s%s", t.aboutTo.before,
                 device != nullptr ? KelStringGetCStr(KelAudioPlaybackDeviceGetName(device)) : "DEFAULT", t.aboutTo.after);
    if (device != nullptr && s->selectedSpeakerName != nullptr) {
        KelString speaker;
        KelStringConstructDefault(&speaker, s->allocator);
        if (s->selectedSpeakerName(s->allocator, &speaker) &&
            KelStringCompare(KelAudioPlaybackDeviceGetName(device), &speaker) == 0) {
            // Notes that the tone plays on the speaker selected for conferences; the end of this
            // function reads it to decide whether the device may be stopped.
            s->ringDeviceIsSpeaker = true;
        }
        KelStringDestruct(&speaker);
    }
    if (device == nullptr) {
        device = KelAudioPlaybackManagerGetDefaultDevice(&manager);
    }
    if (device == nullptr) {
        KEL_LOG_ERROR(app, "%s", t.noDevice);
    } else {
        const char *name = KelStringGetCStr(KelAudioPlaybackDeviceGetName(device));
        KEL_LOG_INFO(app, "%s%s%s", t.using_.before, name, t.using_.after);
        KelAudioPlaybackDeviceStart(device, kRate, 1, 16, nullptr);
        KelAudioPlaybackStream *stream = KelAudioPlaybackDeviceAddStream(device, nullptr);
        KelPcmFrame pcm;
        KelPcmFrameConstruct(&pcm, 16, kRate, 1, s->allocator);
        // Without a stream the loop is skipped, but the device was started above and still goes
        // through the stop below.
        bool usable = stream != nullptr;
        if (usable) {
            KelAudioPlaybackStreamStart(stream);
        }
        // One pass plays the sound once. The state is asked here, before each frame and before the
        // pause between passes, so a change is noticed at each of these points.
        while (usable && t.playing(logic->state.load())) {
            // Taken once a pass and then moved on by a fixed step: frames fall due one, two and
            // three frame times after the start, and a late wake-up does not add to the next one.
            KelTime deadline = KelTimeGetCurrentMonotonicTime();
            bool played = false;
            // Only whole frames are played: with two and a half frames left, two are heard and the
            // rest is dropped until the rewind.
            while (s->buffer.remaining >= kFrameBytes && t.playing(logic->state.load())) {
                deadline += kFrameTime;
                if (!Usable(device, stream)) {
                    KEL_LOG_INFO(app, "%s", t.disconnected);
                    usable = false;
                    break;
                }
                AppSoundsPlayNextFrame(s, stream, &pcm, deadline);
                played = true;
                KelThreadSleepUntil(deadline);
            }
            if (usable && t.playing(logic->state.load())) {
                // A sound with no whole frame would spin: wait a frame's time.
                KelThreadSleep(played ? 100 : kFrameTime);
                AppWaveRewind(&s->buffer);
            }
        }
        // A stream that has dropped off its device may be freed, so in that case neither it nor
        // the device is touched. A null stream means only the device needs stopping.
        if (stream == nullptr || Usable(device, stream)) {
            if (stream != nullptr) {
                KelAudioPlaybackStreamStop(stream);
                KelAudioPlaybackDeviceRemoveStream(device, stream);
            }
            // Holds the check and the stop together: code that sets speakerInUseForAudio under the
            // same mutex cannot claim the speaker between them and then find it stopped.
            KelMutexLocker lock(&s->speakerControlMutex);
            if (s->ringDeviceIsSpeaker.load() && s->speakerInUseForAudio.load()) {
                KEL_LOG_INFO(app, "%s%s%s", t.keptRunning.before, name, t.keptRunning.after);
            } else {
                KelAudioPlaybackDeviceStop(device);
                KEL_LOG_INFO(app, "%s%s%s", t.stopped.before, name, t.stopped.after);
            }
        }
        KelPcmFrameDestruct(&pcm);
    }
    // Cleared on every path, with or without a device, so that the next tone starts without this
    // one's answer.
    s->ringDeviceIsSpeaker = false;
    KelAudioPlaybackManagerStop(&manager);
    KelAudioPlaybackManagerDestruct(&manager);
    // Comes last, when the manager, its devices and the frame are gone: handling the event can
    // destruct the thread and let the next sound reuse the buffer.
    SendEnd(s, false);
    return 0;
}

}  // namespace

// Returns null when an argument is missing or the mutex cannot be built. mutexBuilt is set only
// after success, so AppSoundsDestruct may follow a failed call.
AppSounds_ *AppSoundsConstruct(AppSounds_ *sounds, AppLogic_ *logic, KelAllocator *allocator) {
    if (sounds == nullptr || logic == nullptr || allocator == nullptr) {
        return nullptr;
    }
    sounds->logic = logic;
    sounds->allocator = allocator;
    sounds->ringtoneDeviceName = ConfiguredRingtoneDevice;
    sounds->selectedSpeakerName = SelectedSpeakerFromConfiguration;
    if (KelMutexConstruct(&sounds->speakerControlMutex) == nullptr) {
        return nullptr;
    }
    sounds->mutexBuilt = true;
    return sounds;
}

void AppSoundsDestruct(AppSounds_ *sounds) {
    if (sounds == nullptr) {
        return;
    }
    // The thread goes before the mutex, because a tone locks speakerControlMutex in its last
    // steps. Clearing both flags makes a second call do nothing.
    if (sounds->threadBuilt) {
        KelThreadDestruct(&sounds->thread);
        sounds->threadBuilt = false;
    }
    if (sounds->mutexBuilt) {
        KelMutexDestruct(&sounds->speakerControlMutex);
        sounds->mutexBuilt = false;
    }
}

KelBool OnGuiPlaySound(AppSounds_ *sounds, const TalvoClientInEventPlaySound_ *sound) {
    const KelInt app = AppLogicCategory();
    // StartSoundThread checks this again, but only the check here answers the user interface. It
    // comes before the null check, so a busy player reports busy even for a null sound.
    if (sounds->logic->tonePlaying.load()) {
        KEL_LOG_WARNING(app, "%s", "Play Sound Thread created and busy!");
        AnswerRefused(sounds, sound);
        return false;
    }
    if (sound == nullptr || sound->sound == nullptr) {
        KEL_LOG_WARNING(app, "%s", "Play Sound - null  data passed");
        AnswerRefused(sounds, sound);
        return false;
    }
    return StartSoundThread(sounds, sound, "AppLogicPlaySoundThread", PlaySnd);
}

// A null sound is refused as the notification sound refuses it: the tone
// threads would otherwise read the image at address 0.
KelBool OnGuiPlayRingtone(AppSounds_ *sounds, const TalvoClientInEventPlaySound_ *sound) {
    // The null check applies only while nothing plays. During playback the request goes on to
    // StartSoundThread, which turns it away as busy before it reads sound, with a log line and no
    // out-event.
    if (!sounds->logic->tonePlaying.load() && (sound == nullptr || sound->sound == nullptr)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Play Sound - null  data passed");
        AnswerRefused(sounds, sound);
        return false;
    }
    return StartSoundThread(sounds, sound, "AppLogicPlaySoundThread", PlayRingtone);
}

KelBool OnGuiPlayCallingtone(AppSounds_ *sounds, const TalvoClientInEventPlaySound_ *sound) {
    if (!sounds->logic->tonePlaying.load() && (sound == nullptr || sound->sound == nullptr)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Play Sound - null  data passed");
        AnswerRefused(sounds, sound);
        return false;
    }
    return StartSoundThread(sounds, sound, "AppLogicPlayCallingToneSoundThread", PlayCallingTone);
}

KelBool AppSoundsStreamPlays(KelAudioPlaybackDevice *device, KelAudioPlaybackStream *stream) {
    return Usable(device, stream);
}

// The caller must make sure that at least kFrameBytes remain. The position moves on even if the
// audio frame cannot be constructed, so such a frame is skipped and the caller's loop still comes
// to an end.
void AppSoundsPlayNextFrame(AppSounds_ *s, KelAudioPlaybackStream *stream, KelPcmFrame *pcm, KelTime streamTime) {
    KelPcmFrameSetSamples(pcm, kFrameSamples, s->buffer.samples);
    s->buffer.samples += kFrameBytes;
    s->buffer.remaining -= kFrameBytes;
    KelAudioFrame frame;
    if (KelAudioFrameConstruct(&frame, pcm, streamTime, KelTimeGetCurrentWallTime(), s->allocator) != nullptr) {
        KelAudioPlaybackStreamPlayAudioFrame(stream, &frame);
        KelAudioFrameDestruct(&frame);
    }
}

// The order matters: the answer is sent from sounds->sound while it still holds the finished
// sound, then the thread is destructed, and tonePlaying falls last because that lets
// StartSoundThread overwrite both.
void AppSoundsThreadEnded(AppSounds_ *sounds) {
    AppLogicSendOutEvent(sounds->logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED, &sounds->sound,
                         sizeof sounds->sound);
    if (sounds->threadBuilt) {
        KelThreadDestruct(&sounds->thread);
        sounds->threadBuilt = false;
    }
    sounds->logic->tonePlaying = false;
}

// Plays once on the speaker the conference already uses, so it neither starts nor stops the device
// and removes only its own stream. Without a speaker, or with a wave that is not mono 16-bit,
// nothing is heard, but the end is still sent.
KelInt32 PlaySnd(KelThread *, void *userData) {
    auto *s = static_cast<AppSounds_ *>(userData);
    AppLogic_ *logic = s->logic;
    const KelInt app = AppLogicCategory();
    s->buffer.reserved = 0;
    const KelUint32 parsed = GetWaveData(&s->buffer);
    KelAudioPlaybackDevice *speaker = s->conferenceSpeaker.load();
    KelAudioPlaybackStream *stream = nullptr;
    // The wave's channels and bits are asked for only after the parse succeeded, so the order of
    // these conditions has to stay.
    if (speaker != nullptr && parsed == APP_WAVE_OK && AppWaveChannels(&s->buffer) == 1 &&
        AppWaveBitsPerSample(&s->buffer) == 16) {
        stream = KelAudioPlaybackDeviceAddStream(speaker, nullptr);
    }
    if (stream != nullptr) {
        KelPcmFrame pcm;
        KelPcmFrameConstruct(&pcm, 16, kRate, 1, s->allocator);
        KelAudioPlaybackStreamStart(stream);
        bool usable = true;
        while (s->buffer.remaining >= kFrameBytes && InConference(logic->state.load())) {
            // Taken anew for each frame, unlike the tones' running deadline: a late frame pushes
            // the following ones back instead of making them catch up.
            const KelTime start = KelTimeGetCurrentMonotonicTime();
            if (!Usable(speaker, stream)) {
                KEL_LOG_INFO(app, "%s", "Audio player is disconnected while playing tone.");
                usable = false;
                break;
            }
            // The playout buffer paces by the frame's time on the monotonic
            // clock, as the tones give it.
            AppSoundsPlayNextFrame(s, stream, &pcm, start + kFrameTime);
            KelThreadSleepUntil(start + kFrameTime);
        }
        // What the stream still buffers is played out before it goes: a
        // short sound would otherwise be cut before it is heard.
        const KelTime limit = KelTimeGetCurrentMonotonicTime() + kDrainLimit;
        // Ends at the first of four things: the conference is left, the stream is dropped, its
        // buffer is empty or the limit passes. Usable stands before the delay query because a
        // dropped stream must not be read.
        while (usable && InConference(logic->state.load()) && Usable(speaker, stream) &&
               KelAudioPlaybackStreamGetDelay(stream) > 0 && KelTimeGetCurrentMonotonicTime() < limit) {
            KelThreadSleep(kDrainStep);
        }
        // Asked again because the device may have dropped the stream during the wait; stopping or
        // removing it would then touch freed memory.
        if (usable && Usable(speaker, stream)) {
            KelAudioPlaybackStreamStop(stream);
            KelAudioPlaybackDeviceRemoveStream(speaker, stream);
        }
        KelPcmFrameDestruct(&pcm);
    }
    SendEnd(s, true);
    return 0;
}

KelInt32 PlayRingtone(KelThread *, void *userData) {
    return PlayToneUntilStateChanges(static_cast<AppSounds_ *>(userData), kRingTexts);
}

KelInt32 PlayCallingTone(KelThread *, void *userData) {
    return PlayToneUntilStateChanges(static_cast<AppSounds_ *>(userData), kCallingTexts);
}
