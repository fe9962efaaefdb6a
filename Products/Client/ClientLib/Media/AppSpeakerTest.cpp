/*
 * Plays a sound over and over on the chosen speaker while the client is idle, and follows its
 * level. The start call refuses or prepares: it fills the buffer and record shared with the tones,
 * raises the busy flags and starts one thread. That thread reads the wave data, gives the speaker
 * to the renderer, loops over 40 ms frames and finishes by queueing the sound thread's end event.
 * A stop only sets a flag, which the loop looks at before each frame. The thread object outlives
 * its run: the next start or the library's end destroys it.
 */
#include "Products/Client/ClientLib/Media/AppSpeakerTest.h"

#include <math.h>
#include <string.h>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/DeviceManager/KelAudioPlaybackManager.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"
#include "Products/Client/ClientLib/Devices/AppDeviceSelect.h"
#include "Products/Client/ClientLib/Devices/TalvoClientOsDefaultDevice.h"

namespace {

bool SpeakerTestHasFramework(const AppSpeakerTest_ *t) {
    return t->tests != nullptr && t->tests->frameworkExists != nullptr &&
           t->tests->frameworkExists(t->tests->frameworkData);
}

// The chosen speaker's device, or null.
KelAudioPlaybackDevice *ChosenSpeaker(AppSpeakerTest_ *t) {
    const AppDeviceManagers_ *managers = t->audio->managers;
    if (managers == nullptr || managers->speakers == nullptr) {
        return nullptr;
    }
    const KelUint32 index = LogicSelectDevice(managers, t->logic->allocator, TALVO_CLIENT_DEVICE_TYPE_SPEAKER);
    // The index was chosen before this lock was taken, so it is compared with the count under the
    // lock; an index at or past the end gives null.
    TalvoClientCoreListLock lock(managers->speakers);
    return index < KelAudioPlaybackManagerGetNumOfPlaybackDevices(managers->speakers)
               ? KelAudioPlaybackManagerGetPlayerAt(managers->speakers, index)
               : nullptr;
}

bool SpeakerTestPlaying(const AppSpeakerTest_ *t) {
    return t->logic->state.load() == APP_STATE_IDLE && !t->stopRequested.load();
}

void SpeakerTestPlayFrame(AppSpeakerTest_ *t, KelAudioPlaybackStream *stream, KelPcmFrame *pcm, KelTime playTime) {
    // Kept before the call below takes the frame from the buffer, so that the level is measured on
    // the samples just played and not on those that follow.
    const KelUint8 *samples = t->sounds->buffer.samples;
    AppSoundsPlayNextFrame(t->sounds, stream, pcm, playTime);
    t->level = AppSpeakerTestNextLevel(t->level.load(), AppSpeakerTestFrameLevel(samples, kAppSoundFrameSamples));
}

// Plays the sound over and over on the device until the test ends; false
// when the device went meanwhile.
bool PlayUntilStopped(AppSpeakerTest_ *t, KelAudioPlaybackDevice *device, KelAudioPlaybackStream *stream) {
    KelPcmFrame pcm;
    KelPcmFrameConstruct(&pcm, 16, kAppSoundRate, 1, t->logic->allocator);
    KelAudioPlaybackStreamStart(stream);
    bool connected = true;
    KelTime deadline = KelTimeGetCurrentMonotonicTime();
    while (SpeakerTestPlaying(t)) {
        // A tail shorter than a frame is not played: of 3000 bytes, two frames of 1280 go out and
        // the last 440 are skipped in each round.
        if (t->sounds->buffer.remaining < kAppSoundFrameBytes) {
            // Again from the sound's start; a sound without a whole frame
            // waits a frame's time instead of spinning.
            AppWaveRewind(&t->sounds->buffer);
            if (t->sounds->buffer.remaining < kAppSoundFrameBytes) {
                deadline += kAppSoundFrameTime;
                KelThreadSleepUntil(deadline);
                continue;
            }
        }
        if (!AppSoundsStreamPlays(device, stream)) {
            KEL_LOG_INFO(AppLogicCategory(), "%s", "Audio player is disconnected while playing Callingtone.");
            connected = false;
            break;
        }
        // Advancing the deadline itself, not the current time, keeps the loop's own work from
        // adding up as delay. Each frame is stamped with the end of the wait that follows it: the
        // first one with start + 40 ms.
        deadline += kAppSoundFrameTime;
        SpeakerTestPlayFrame(t, stream, &pcm, deadline);
        KelThreadSleepUntil(deadline);
    }
    KelPcmFrameDestruct(&pcm);
    return connected;
}

// A refused event is an error only while the library is started; otherwise it passes without a log
// line.
void SpeakerTestSendEnd(AppSpeakerTest_ *t) {
    if (!OnEvent(EVENT_SOURCE_INTERNAL, kAppInternalEventSoundThreadEnd, nullptr, 0, t->logic) &&
        AppLogicLibraryStarted(t->logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
    }
}

}  // namespace

// Rising, the frame weighs 127 parts in 128: from -96 a full-scale frame gives -0.75, rounded to
// -1, and the next one reaches 0. Falling, the higher of two candidates wins, one step down or a
// 3:1 blend: from -20 with a frame of -60 these are -21 and -30, so -21. With a frame of -21 the
// blend is -20.25 and the level stays at -20.
KelInt32 AppSpeakerTestNextLevel(KelInt32 stored, KelInt32 frameLevel) {
    const double c = stored;
    const double d = frameLevel;
    if (frameLevel >= stored) {
        return static_cast<KelInt32>(lround((c + 127.0 * d) / 128.0));
    }
    const KelInt32 down = stored - 1 < kAppSpeakerLevelFloor ? kAppSpeakerLevelFloor : stored - 1;
    const KelInt32 blended = static_cast<KelInt32>(lround((3.0 * c + d) / 4.0));
    return down > blended ? down : blended;
}

// Takes the root mean square relative to 32768 and turns it into dB: a constant 16384 is half
// scale, so -6. Digital silence returns the floor before the logarithm, which has no finite value
// at zero.
KelInt32 AppSpeakerTestFrameLevel(const KelUint8 *samples, KelUint32 count) {
    if (samples == nullptr || count == 0) {
        return kAppSpeakerLevelFloor;
    }
    double sum = 0;
    for (KelUint32 i = 0; i < count; ++i) {
        // Copied bytewise, since the samples come as a byte pointer that need not be aligned for
        // 16-bit reads.
        KelInt16 v;
        memcpy(&v, samples + 2 * i, sizeof v);
        sum += static_cast<double>(v) * v;
    }
    const double rms = sqrt(sum / count) / 32768.0;
    if (rms <= 0) {
        return kAppSpeakerLevelFloor;
    }
    const double db = 20.0 * log10(rms);
    return db < kAppSpeakerLevelFloor ? kAppSpeakerLevelFloor : static_cast<KelInt32>(lround(db));
}

KelBool LogicStartSpeakerTest(AppSpeakerTest_ *t, const void *sound) {
    const KelInt app = AppLogicCategory();
    AppSounds_ *sounds = t->sounds;
    KEL_LOG_INFO(app, "%s", "LogicStartSpeakerTest");
    // Must come before anything is written: while a tone or test runs, its thread is reading the
    // same buffer and record that are filled further down.
    if (t->logic->tonePlaying.load()) {
        KEL_LOG_WARNING(app, "%s", "Play Sound Thread created and busy - Multiple players are not allowed");
        return false;
    }
    if (sound == nullptr) {
        KEL_LOG_WARNING(app, "%s", "Starting speaker for test is not allowed when soundData is null");
        return false;
    }
    if (!SpeakerTestHasFramework(t) && (t->tests == nullptr || t->tests->createFramework == nullptr ||
                             !t->tests->createFramework(t->tests->frameworkData))) {
        KEL_LOG_ERROR(app, "%s", "start speaker test - CreateKelAppObj() returned error!");
        return false;
    }
    // Without a speaker there is nothing to test: refused, not reported as
    // started.
    if (ChosenSpeaker(t) == nullptr) {
        KEL_LOG_WARNING(app, "%s", "No speaker is selected to play sound");
        return false;
    }
    sounds->sound.sound = sound;
    sounds->buffer = SoundBuffer_{};
    sounds->buffer.waveImage = sound;
    t->stopRequested = false;
    t->level = kAppSpeakerLevelFloor;
    // Held until the start has succeeded or been undone, so that AppSpeakerTestEnd, on another
    // thread, never meets a half-built thread.
    std::lock_guard<std::mutex> lock(t->threadMutex);
    if (t->threadBuilt) {  // an earlier test's thread, ended
        KelThreadDestruct(&t->thread);
        t->threadBuilt = false;
    }
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&t->thread, "AppLogicSpeakerTestThread", priority, 0, TestSpeakerByPlayingSound, t) ==
        nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        return false;
    }
    // Both flags go up before the thread starts. A short run could otherwise clear
    // speakerTestRunning first and have it set again afterwards, with no test left to end.
    t->logic->tonePlaying = true;
    t->audio->speakerTestRunning = true;
    if (!KelThreadStart(&t->thread)) {
        KelThreadDestruct(&t->thread);
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        t->logic->tonePlaying = false;
        t->audio->speakerTestRunning = false;
        return false;
    }
    t->threadBuilt = true;
    KEL_LOG_INFO(app, "%s", "Speaker test started");
    return true;
}

// The exchange lets one caller alone claim a running test; a second stop, or one after the thread
// has finished, gets false. Nothing is waited for here: the loop notices the request after its
// current frame.
KelBool LogicStopSpeakerTest(AppSpeakerTest_ *t) {
    if (!t->audio->speakerTestRunning.exchange(false)) {
        return false;
    }
    t->stopRequested = true;
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Speaker test stopped");
    return true;
}

void AppSpeakerTestEnd(AppSpeakerTest_ *t) {
    // Requested before the thread is destroyed, because that waits for a loop which has no end of
    // its own. The thread body does not take threadMutex, so waiting with it held does not block
    // the body.
    t->stopRequested = true;
    std::lock_guard<std::mutex> lock(t->threadMutex);
    if (t->threadBuilt) {
        KelThreadDestruct(&t->thread);
        t->threadBuilt = false;
    }
}

KelInt32 TestSpeakerByPlayingSound(KelThread *, void *userData) {
    auto *t = static_cast<AppSpeakerTest_ *>(userData);
    const KelInt app = AppLogicCategory();
    AppAudioSettings_ *audio = t->audio;
    // Unreadable wave data does not end the test: with an emptied buffer the loop plays nothing
    // and waits frame by frame until it is stopped.
    if (GetWaveData(&t->sounds->buffer) != APP_WAVE_OK) {
        t->sounds->buffer.samples = t->sounds->buffer.firstSample = nullptr;
        t->sounds->buffer.remaining = t->sounds->buffer.sampleBytes = 0;
    }
    // Looked up again on this thread, as the device found by the start call was used only to
    // decide on a refusal.
    KelAudioPlaybackDevice *device = SpeakerTestHasFramework(t) ? ChosenSpeaker(t) : nullptr;
    if (!SpeakerTestHasFramework(t)) {
        KEL_LOG_WARNING(app, "%s", "Invalid object state to play sound");
    } else if (device == nullptr) {
        KEL_LOG_WARNING(app, "%s", "No speaker is selected to play sound");
    } else if ((audio->speaker == nullptr || audio->speaker(audio->frameworkData) != device) &&
               (audio->setSpeaker == nullptr || !audio->setSpeaker(device, false, audio->frameworkData))) {
        KEL_LOG_WARNING(app, "%s", "Failed to set speaker to render for playing sound");
    } else {
        ApplySpeakerVolumeToDevice(audio);
        const char *name = KelStringGetCStr(KelAudioPlaybackDeviceGetName(device));
        KEL_LOG_INFO(app, "Using %s to play sound until it is stopped", name);
        if (KelAudioPlaybackDeviceGetState(device) != KEL_AUDIO_DEVICE_STATE_STARTED) {
            KelAudioPlaybackDeviceStart(device, kAppSoundRate, 1, 16, nullptr);
        }
        KelAudioPlaybackStream *stream = KelAudioPlaybackDeviceAddStream(device, nullptr);
        // After a false result the stream is not touched again, since a device that went may
        // already have freed it.
        if (stream != nullptr && PlayUntilStopped(t, device, stream)) {
            KelAudioPlaybackStreamStop(stream);
            KelAudioPlaybackDeviceRemoveStream(device, stream);
            {
                KelMutexLocker lock(&t->sounds->speakerControlMutex);
                // The renderer lets its speaker go (and stops it).
                if (audio->setSpeaker != nullptr) {
                    audio->setSpeaker(nullptr, false, audio->frameworkData);
                }
            }
            KEL_LOG_INFO(app, "Stopped %s after playing sound in idle state", name);
        }
    }
    // Failed runs come through here too, so each started test reports its end. The flags are
    // cleared before the event is queued, so its handler finds no test running.
    t->audio->speakerTestRunning = false;
    t->stopRequested = false;
    SpeakerTestSendEnd(t);
    return 0;
}
