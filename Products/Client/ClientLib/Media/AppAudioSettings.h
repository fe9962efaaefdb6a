// The user's audio settings put into effect on a call's devices: the
// speaker's playback volume (the configured "Speaker Volume V01", 0 to
// 65535, as percent; speakers named "Chat 50" take at most 125 %), the
// microphone's stream gain, its master volume (the PulseAudio source
// volume, raised to at least 25 % at the start of capture and restored when
// the microphone is replaced; with "DoNotChangeMicMasterVolumeV01" only
// checked, a volume of 9 or less raising private out-event 202110), and the
// speaker's mute (no loudest speakers received while muted, 3 otherwise),
// and echo cancellation and gain control by the configured method ("AEC and
// AGC Method V02": 0 own, 1 the system's, 3 the system's else own, others
// both). The system's echo cancellation on Linux is the sound server's echo
// canceller: a source it made cancels echo and cannot be switched from here
// (capability 1); other sources have none, nor has any source the system's
// gain control, so there the own ones do the work.
//
// The call's objects are reached through the framework hooks, which the
// logic's framework block sets; without them these functions do nothing.
//
// Threads: the event thread and request calls, which the logic serialises;
// the devices lock themselves.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPAUDIOSETTINGS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPAUDIOSETTINGS_H

#include <atomic>

#include "Kel/DeviceManager/KelAudioCapturer.h"
#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"
#include "Products/Client/ClientLib/Devices/AppDeviceLists.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

struct AppSounds_;

inline constexpr KelUint32 kAppMinimumMicMasterVolume = 25;
inline constexpr KelUint32 kAppLowMicMasterVolume = 9;

// Private out-event 202110's record.
struct AppLowMicrophoneVolume_ {
    KelUint32 deviceType;  // always 2, microphone
    KelUint32 masterVolume;
    char deviceName[128];
};
static_assert(sizeof(AppLowMicrophoneVolume_) == 136);

struct AppAudioSettings_ {
    AppLogic_ *logic = nullptr;
    // The framework block's pieces (hasParticipant null: no framework).
    KelBool (*hasParticipant)(void *data) = nullptr;
    KelAudioCapturer *(*microphone)(void *data) = nullptr;      // the capturer's, or null
    KelAudioPlaybackDevice *(*speaker)(void *data) = nullptr;   // the renderer's, or null
    void (*setPlaybackVolume)(KelUint32 percent, void *data) = nullptr;
    // The renderer's playback volume in percent.
    KelUint32 (*playbackVolume)(void *data) = nullptr;
    void (*setCaptureVolume)(KelUint32 percent, void *data) = nullptr;
    // How many loudest speakers the local participant receives.
    void (*setLoudestSpeakers)(KelUint32 count, void *data) = nullptr;
    // Mutes (unmutes) the renderer's speaker and gives it to the renderer
    // again in mute (unmute) mode; false when that failed.
    KelBool (*muteSpeakerDevice)(KelBool mute, void *data) = nullptr;
    // The framework's own echo suppressor, noise suppressor and gain control.
    KelBool (*ownEchoOn)(void *data) = nullptr;
    void (*setOwnEcho)(KelBool on, void *data) = nullptr;
    KelBool (*noiseSuppressorOn)(void *data) = nullptr;
    void (*resetNoiseSuppressor)(void *data) = nullptr;
    KelBool (*ownGainOn)(void *data) = nullptr;
    void (*setOwnGain)(KelBool on, void *data) = nullptr;
    // Gives the renderer its speaker (null: none) in normal mode; lost: the
    // previous one is gone. False when the new one did not start.
    KelBool (*setSpeaker)(KelAudioPlaybackDevice *device, KelBool lost, void *data) = nullptr;
    // Gives the capturer its microphone (null: none); previousGone: the
    // previous one is gone and is not stopped.
    KelBool (*setMicrophone)(KelAudioCapturer *microphone, KelBool previousGone, void *data) = nullptr;
    KelBool (*startAudio)(void *data) = nullptr;
    void (*stopAudio)(KelBool previousGone, void *data) = nullptr;
    // Unmutes the capturer's microphone and tells the own gain control
    // that audio is being unmuted.
    void (*unmuteMicrophone)(void *data) = nullptr;
    void *frameworkData = nullptr;
    // Whether the framework block is there now (null: whenever the hooks
    // are set).
    KelBool (*frameworkExists)(void *data) = nullptr;
    // Where the choice is found (null: no devices), and the tones' speaker
    // lock and in-use mark (null: no tones).
    const AppDeviceManagers_ *managers = nullptr;
    AppSounds_ *sounds = nullptr;
    std::atomic<bool> speakerTestRunning{false};
    bool masterVolumeRaised = false;
    KelUint32 masterVolumeToRestore = 0;
};

// volume 0 to 65535 as percent: up to 200, or 125 for a speaker whose name
// contains "Chat 50" (its range above 100 compressed).
KelUint32 AppSpeakerVolumePercent(KelUint32 volume, const char *speakerName);

void ApplySpeakerVolumeToDevice(AppAudioSettings_ *settings);
void ApplyMicrophoneVolumeGain(AppAudioSettings_ *settings);
// remember: a raise is undone by LogicRestoreMicMasterVolume.
void ApplyMicrophoneVolumeToDevice(AppAudioSettings_ *settings, KelBool remember);
void LogicRestoreMicMasterVolume(AppAudioSettings_ *settings);
// With the master volume left alone: tells the user interface when it is
// too low to be heard (202110).
void CheckMicrophoneMasterVolume(AppAudioSettings_ *settings);
void MuteSpeaker(AppAudioSettings_ *settings);
// 0: the microphone has no voice processing (respectively automatic gain)
// of the system's; 1 one that cannot be switched; 2 one that can. 0 without
// a framework or microphone.
KelUint32 LogicHasOsAec(AppAudioSettings_ *settings);
KelUint32 LogicHasOsAgc(AppAudioSettings_ *settings);
// A microphone with the system's echo cancellation while echo cancellation
// is off in the device selection: switched on in the configuration and the
// selection's audio setting (gain unchanged), with a WARNING naming a
// microphone in use. True when it switched it on.
KelBool AuditEchoCancellationState(AppAudioSettings_ *settings);
// enable false is audited first (AuditEchoCancellationState): a microphone
// whose echo the system cancels keeps echo cancellation on. The system's
// canceller is used, kept or switched off as the method asks where the
// microphone has one; the own echo suppressor does the rest.
void ApplyEchoCancellation(AppAudioSettings_ *settings, KelBool enable);
void ApplyAgcSettingToDevice(AppAudioSettings_ *settings, KelBool enable);
// Both, with the device-selection manager's flags.
void ApplyEchoCancellationAndAutoAdjustGain(AppAudioSettings_ *settings);
void UnmuteSpeaker(AppAudioSettings_ *settings);

#endif
