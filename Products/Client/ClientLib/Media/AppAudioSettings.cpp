/*
 * Carries the stored audio settings over to the microphone and speaker of a running call: speaker
 * volume, microphone gain and master volume, speaker mute, echo cancellation and gain control.
 * Settings are read from appConfig and the device selection manager, and devices are reached
 * through the hooks in AppAudioSettings_, where a missing hook turns its step into a no-op. Most
 * entry points first look for a microphone or participant and return quietly without one. Echo
 * cancellation is divided between the operating system and the framework's own suppressor by the
 * configured method. The remembered master volume lives in the settings object between raising and
 * restoring.
 */
#include "Products/Client/ClientLib/Media/AppAudioSettings.h"

#include <string.h>

#include <string>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"

namespace {

constexpr KelUint32 kVolumeScaleTop = 65535;
// Divides the stored gain down to the capture volume; the division truncates, so 65535 gives 100
// and anything below 655 gives 0.
constexpr KelUint32 kMicrophoneGainStep = 655;

// A null frameworkExists hook counts as a framework that exists, but a null hasParticipant hook
// counts as none. The helpers below build on this check, so a device they return also proves that
// s->logic is not null.
bool HasFramework(const AppAudioSettings_ *s) {
    return s->logic != nullptr && s->hasParticipant != nullptr &&
           (s->frameworkExists == nullptr || s->frameworkExists(s->frameworkData));
}
bool HasParticipant(const AppAudioSettings_ *s) { return HasFramework(s) && s->hasParticipant(s->frameworkData); }
KelAudioCapturer *Microphone(const AppAudioSettings_ *s) {
    return HasFramework(s) && s->microphone != nullptr ? s->microphone(s->frameworkData) : nullptr;
}
KelAudioPlaybackDevice *Speaker(const AppAudioSettings_ *s) {
    return HasFramework(s) && s->speaker != nullptr ? s->speaker(s->frameworkData) : nullptr;
}
// Copies the name into a std::string, so callers can go on using it without holding the device's
// own string. A null device or a missing name becomes the empty string, which is fit for the log
// lines.
std::string NameOf(KelAudioCapturer *c) {
    const KelString *name = c != nullptr ? KelAudioCapturerGetName(c) : nullptr;
    return name != nullptr ? KelStringGetCStr(name) : "";
}
std::string NameOf(KelAudioPlaybackDevice *d) {
    const KelString *name = d != nullptr ? KelAudioPlaybackDeviceGetName(d) : nullptr;
    return name != nullptr ? KelStringGetCStr(name) : "";
}

// Reads s->logic without a check, so the caller must have established that it is there. Joining
// counts as being in the call.
bool InCall(const AppAudioSettings_ *s) {
    const KelUint32 state = s->logic->state.load();
    return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
}

// Shared body of MuteSpeaker and UnmuteSpeaker. Outside a joining or joined call nothing is
// changed and nothing is logged.
void SetSpeakerMuted(AppAudioSettings_ *s, bool mute) {
    // The order matters: HasParticipant fails on a null logic, which keeps InCall from
    // dereferencing it.
    if (!HasParticipant(s) || !InCall(s)) {
        return;
    }
    // The loudest-speaker count is set before the device is touched and even when there is no
    // speaker device: 0 while muted, 3 otherwise.
    if (s->setLoudestSpeakers != nullptr) {
        s->setLoudestSpeakers(mute ? 0 : 3, s->frameworkData);
    }
    KelAudioPlaybackDevice *speaker = Speaker(s);
    // No speaker, no hook and a hook that reports success all end here; what remains is a refused
    // switch, logged as a warning for a mute and as an error for an unmute.
    if (speaker == nullptr || s->muteSpeakerDevice == nullptr || s->muteSpeakerDevice(mute, s->frameworkData)) {
        return;
    }
    if (mute) {
        KEL_LOG_WARNING(AppLogicCategory(), "Failed to stop speaker %s after mute", NameOf(speaker).c_str());
    } else {
        KEL_LOG_ERROR(AppLogicCategory(), "Failed to start speaker %s after unmute", NameOf(speaker).c_str());
    }
}

}  // namespace

// Turns a stored volume of 0 to 65535 into a device percentage that may exceed 100. Full volume
// gives 200 for an ordinary speaker; for the special-cased name it first gives 150, which the last
// step compresses to 125.
KelUint32 AppSpeakerVolumePercent(KelUint32 volume, const char *speakerName) {
    const KelUint32 top = speakerName != nullptr && strstr(speakerName, "Chat 50") != nullptr ? 150 : 200;
    // Widened to 64 bits because the product can pass 32 bits for a large input volume.
    const KelUint64 scaled = KelUint64{volume} * top;
    KelUint32 p = static_cast<KelUint32>(scaled / kVolumeScaleTop);
    // Rounds to nearest: a remainder of 32767 or more adds one. For example 49151 * 200 leaves 149
    // with remainder 65485, so p becomes 150.
    if (scaled % kVolumeScaleTop > kVolumeScaleTop / 2 - 1) {
        ++p;
    }
    // Only the part above 100 is scaled, by top - 100 percent. With top 200 it stays unchanged;
    // with top 150 it is halved and truncated, so 112 becomes 106. Values up to 100 are the same
    // curve for both kinds of speaker until they are scaled by top.
    if (p > 100) {
        p = (top - 100) * (p - 100) / 100 + 100;
    }
    return p;
}

void ApplySpeakerVolumeToDevice(AppAudioSettings_ *s) {
    if (!HasFramework(s)) {
        return;
    }
    const KelUint32 volume = AppConfigurationGetSpeakerVolume(&appConfig);
    KelAudioPlaybackDevice *speaker = Speaker(s);
    // The temporary string lives until the end of the full expression, so its pointer is valid for
    // the whole call. Without a speaker the null name selects the ordinary scale.
    const KelUint32 percent = AppSpeakerVolumePercent(volume, speaker != nullptr ? NameOf(speaker).c_str() : nullptr);
    KEL_LOG_DEBUG(AppLogicCategory(), "Volume scale value %u normalized to %u%% to apply to audio device", volume, percent);
    // The speaker test plays without a participant, so it has to be let through separately or a
    // volume change would not be heard during the test.
    if ((HasParticipant(s) || s->speakerTestRunning.load()) && s->setPlaybackVolume != nullptr) {
        s->setPlaybackVolume(percent, s->frameworkData);
    }
}

void ApplyMicrophoneVolumeGain(AppAudioSettings_ *s) {
    if (Microphone(s) != nullptr && HasParticipant(s) && s->setCaptureVolume != nullptr) {
        s->setCaptureVolume(AppConfigurationGetMicrophoneStreamVolumeGain(&appConfig) / kMicrophoneGainStep,
                            s->frameworkData);
    }
}

// Applies the stream gain, then lifts the microphone's master volume to the required minimum if it
// is lower; a sufficient level is never reduced. With remember set, the level found is kept for
// LogicRestoreMicMasterVolume.
void ApplyMicrophoneVolumeToDevice(AppAudioSettings_ *s, KelBool remember) {
    const KelInt app = AppLogicCategory();
    // Comes before the configuration check, because that option protects the master volume and not
    // the stream gain.
    ApplyMicrophoneVolumeGain(s);
    if (AppConfigurationDoNotChangeMicMasterVolumeEnabled(&appConfig)) {
        KEL_LOG_DEBUG(app, "%s", "Configured for not changing microphone master volume");
        return;
    }
    KelAudioCapturer *microphone = Microphone(s);
    if (microphone == nullptr || !HasParticipant(s)) {
        return;
    }
    KelString selected;
    if (KelStringConstructDefault(&selected, s->logic->allocator) == nullptr) {
        return;
    }
    // The master volume is touched only when the selection manager names a microphone; an empty
    // name counts as no choice. The result is taken into a bool first, so that the string can be
    // destructed on a single path before returning.
    const bool chosen = DeviceSelectionManagerGetSelectedDeviceName(TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, &selected) &&
                        KelStringGetCStr(&selected)[0] != '\0';
    KelStringDestruct(&selected);
    if (!chosen) {
        return;
    }
    const std::string name = NameOf(microphone);
    KelUint volume = 0;
    // A level that cannot be read is left alone, since without it there would be nothing to
    // compare or to restore.
    if (!KelAudioCapturerGetMasterVolume(microphone, &volume)) {
        KEL_LOG_WARNING(app, "Failed to read microphone master volume of %s", name.c_str());
    } else if (volume >= kAppMinimumMicMasterVolume) {
        KEL_LOG_DEBUG(app, "Microphone master volume of %s is kept at %d", name.c_str(), static_cast<int>(volume));
    } else {
        KEL_LOG_INFO(app, "Setting microphone master volume of %s from %d to minimum required value (%d)", name.c_str(),
                     static_cast<int>(volume), static_cast<int>(kAppMinimumMicMasterVolume));
        if (KelAudioCapturerSetMasterVolume(microphone, kAppMinimumMicMasterVolume)) {
            // Remembered only after the change succeeded, and only the first time. If the level
            // drops and is raised again, the second reading must not replace the user's original
            // level.
            if (remember && !s->masterVolumeRaised) {
                s->masterVolumeRaised = true;
                s->masterVolumeToRestore = volume;
            }
            KEL_LOG_INFO(app, "Changed microphone master volume of %s from %d to minimum required value (%d)",
                         name.c_str(), static_cast<int>(volume), static_cast<int>(kAppMinimumMicMasterVolume));
        } else {
            KEL_LOG_WARNING(app, "Failed to change microphone master volume of %s from %d to minimum required value (%d)",
                            name.c_str(), static_cast<int>(volume), static_cast<int>(kAppMinimumMicMasterVolume));
        }
    }
}

// Writes the remembered level to the microphone the hook returns now, not to a stored device. It
// therefore has to run while the microphone that was raised is still the current one; otherwise
// another device would receive its level.
void LogicRestoreMicMasterVolume(AppAudioSettings_ *s) {
    const KelInt app = AppLogicCategory();
    KelAudioCapturer *microphone = Microphone(s);
    if (s->masterVolumeRaised && microphone != nullptr) {
        const std::string name = NameOf(microphone);
        const KelUint32 volume = s->masterVolumeToRestore;
        KEL_LOG_INFO(app, "Restoring microphone master volume of %s to (%d)", name.c_str(), static_cast<int>(volume));
        if (KelAudioCapturerSetMasterVolume(microphone, volume)) {
            KEL_LOG_INFO(app, "Restored microphone master volume of %s to %d", name.c_str(), static_cast<int>(volume));
        } else {
            KEL_LOG_WARNING(app, "Failed to restore microphone master volume of %s to %d", name.c_str(),
                            static_cast<int>(volume));
        }
    }
    // Cleared even when there was no microphone or the restore failed, so an old level cannot be
    // applied to a later microphone and the next raise can be remembered.
    s->masterVolumeRaised = false;
    s->masterVolumeToRestore = 0;
}

// Reports a master volume at or below the low limit to the client as an event; it changes nothing
// on the device. A participant is not required, just a microphone.
void CheckMicrophoneMasterVolume(AppAudioSettings_ *s) {
    const KelInt app = AppLogicCategory();
    KelAudioCapturer *microphone = Microphone(s);
    if (microphone == nullptr) {
        return;
    }
    const std::string name = NameOf(microphone);
    KelUint volume = 0;
    if (!KelAudioCapturerGetMasterVolume(microphone, &volume)) {
        KEL_LOG_INFO(app, "Failed to read master volume of %s", name.c_str());
    } else if (volume <= kAppLowMicMasterVolume) {
        KEL_LOG_DEBUG(app, "Sending low master volume (%d) event for %s", static_cast<int>(volume), name.c_str());
        // Zero-initialised because the whole structure is sent by size, including the bytes behind
        // the name.
        AppLowMicrophoneVolume_ low{};
        low.deviceType = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
        low.masterVolume = volume;
        // Bounded by the size of the field, so a longer device name is cut short and still
        // terminated.
        KelStrLCpy(low.deviceName, name.c_str(), sizeof low.deviceName);
        AppLogicSendOutEvent(s->logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_LOW_MICROPHONE_VOLUME, &low, sizeof low);
    } else {
        KEL_LOG_DEBUG(app, "Master volume of %s is %d", name.c_str(), static_cast<int>(volume));
    }
}

void MuteSpeaker(AppAudioSettings_ *s) { SetSpeakerMuted(s, true); }

void UnmuteSpeaker(AppAudioSettings_ *s) { SetSpeakerMuted(s, false); }

namespace {

// A missing hook reads as off, so the turn-off paths find nothing to do.
bool OwnEchoOn(AppAudioSettings_ *s) { return s->ownEchoOn != nullptr && s->ownEchoOn(s->frameworkData); }
void SetOwnEcho(AppAudioSettings_ *s, bool on) {
    if (s->setOwnEcho != nullptr) s->setOwnEcho(on, s->frameworkData);
}
bool OwnGainOn(AppAudioSettings_ *s) { return s->ownGainOn != nullptr && s->ownGainOn(s->frameworkData); }
void SetOwnGain(AppAudioSettings_ *s, bool on) {
    if (s->setOwnGain != nullptr) s->setOwnGain(on, s->frameworkData);
}

// The own echo suppressor off, the noise suppressor reset with it; whether
// it was on.
bool TurnOwnEchoOff(AppAudioSettings_ *s) {
    if (!OwnEchoOn(s)) {
        return false;
    }
    SetOwnEcho(s, false);
    // The noise suppressor is reset only if it is running, and after the echo suppressor has been
    // switched off.
    if (s->noiseSuppressorOn != nullptr && s->noiseSuppressorOn(s->frameworkData) && s->resetNoiseSuppressor != nullptr) {
        s->resetNoiseSuppressor(s->frameworkData);
    }
    return true;
}

// The own echo suppressor on, saying remain or activated.
void OwnEchoOnSaying(AppAudioSettings_ *s, const char *remain, const char *activated) {
    if (OwnEchoOn(s)) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", remain);
    } else {
        SetOwnEcho(s, true);
        KEL_LOG_INFO(AppLogicCategory(), "%s", activated);
    }
}

void OwnGainOnSaying(AppAudioSettings_ *s, const char *remain, const char *enabled) {
    if (OwnGainOn(s)) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", remain);
    } else {
        SetOwnGain(s, true);
        KEL_LOG_INFO(AppLogicCategory(), "%s", enabled);
    }
}

}  // namespace

namespace {

// The system's capability of a microphone: 0 none, 1 one that cannot be
// switched, 2 one that can.
KelUint32 OsCapability(KelAudioCapturer *microphone, KelBool (*has)(KelAudioCapturer *, KelBool *),
                       KelBool (*settable)(KelAudioCapturer *, KelBool *)) {
    KelBool present = false;
    // A failed query is treated like a missing capability, so callers fall back to the own
    // suppressor where the method permits it.
    if (microphone == nullptr || !has(microphone, &present) || !present) {
        return 0;
    }
    KelBool canSet = false;
    // When the microphone will not say whether it can be switched, it counts as fixed (1).
    return settable(microphone, &canSet) && canSet ? 2 : 1;
}

// The system's echo cancellation switched, the lines after a switch said by the caller.
bool OsEchoSet(KelAudioCapturer *microphone, bool on) { return KelAudioCapturerSetVoiceProcessing(microphone, on); }

// A last attempt that skips the checks for capability and a started microphone. The outcome is
// only logged, and callers carry on either way.
void ForceOsEchoOff(KelAudioCapturer *microphone) {
    if (OsEchoSet(microphone, false)) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "Forced OS Echo cancellation off before trun Talvo AEC on");
    } else {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Forcing OS Echo cancellation off before trun Talvo AEC on failed");
    }
}

// Capability 2 with the system's echo cancellation wanted on: whether it is
// on at the end. notStarted: the line of a microphone not started.
bool OsEchoSwitchOn(KelAudioCapturer *microphone, const char *notStarted) {
    const KelInt app = AppLogicCategory();
    KelBool on = false;
    if (!KelAudioCapturerGetVoiceProcessing(microphone, &on)) {
        KEL_LOG_ERROR(app, "%s", "KelAudioCapturerGetVoiceProcessing failed");
        return false;
    }
    // Checked before the started state, so cancellation that is already on counts as success even
    // on a microphone that is not running.
    if (on) {
        KEL_LOG_INFO(app, "%s", "OS Echo cancellation remain activated");
        return true;
    }
    // Switching on is attempted only on a started microphone. The false returned here lets method
    // 3 fall back to the own suppressor.
    if (!KelAudioCapturerIsStarted(microphone)) {
        KEL_LOG_ERROR(app, "%s", notStarted);
        return false;
    }
    if (OsEchoSet(microphone, true)) {
        KEL_LOG_INFO(app, "%s", "OS Echo cancellation is activated");
        return true;
    }
    KEL_LOG_ERROR(app, "%s", "Failed activate OS Echo cancellation");
    return false;
}

// Capability 1: the state as it is; whether it is on (false when unknown too).
bool OsEchoFixed(KelAudioCapturer *microphone, bool *known) {
    KelBool on = false;
    *known = KelAudioCapturerGetVoiceProcessing(microphone, &on);
    KEL_LOG_INFO(AppLogicCategory(), "%s",
                 !*known ? "OS Echo cancellation status is unknown and is not changable"
                 : on    ? "OS Echo cancellation remain activated and is not changable"
                         : "OS Echo cancellation remain de-activated and is not changable");
    return *known && on;
}

// The system's echo cancellation wanted off (disabling, and method 0):
// whether a forced switch-off is still due. readFailure: the line of a
// failed read.
bool OsEchoSwitchOff(KelAudioCapturer *microphone, const char *readFailure, const char *offFailure, bool offQuiet) {
    // Returns true on each path where cancellation may still be on: a failed read, a microphone
    // not started, a refused switch. The caller then follows up with ForceOsEchoOff.
    const KelInt app = AppLogicCategory();
    KelBool on = false;
    if (!KelAudioCapturerGetVoiceProcessing(microphone, &on)) {
        KEL_LOG_ERROR(app, "%s", readFailure);
        return true;
    }
    if (!on) {
        if (offQuiet) {
            KEL_LOG_DEBUG(app, "%s", "OS Echo cancellation remain de-activated");
        } else {
            KEL_LOG_INFO(app, "%s", "OS Echo cancellation remain de-activated");
        }
        return false;
    }
    if (!KelAudioCapturerIsStarted(microphone)) {
        KEL_LOG_ERROR(app, "%s", "Microphone is not started. OS Echo cancellation remain activated");
        return true;
    }
    if (OsEchoSet(microphone, false)) {
        KEL_LOG_INFO(app, "%s", "OS Echo cancellation is de-activated");
        return false;
    }
    KEL_LOG_ERROR(app, "%s", offFailure);
    return true;
}

}  // namespace

KelUint32 LogicHasOsAec(AppAudioSettings_ *s) {
    return OsCapability(Microphone(s), KelAudioCapturerHasVoiceProcessing, KelAudioCapturerIsVoiceProcessingSettable);
}

KelUint32 LogicHasOsAgc(AppAudioSettings_ *s) {
    return OsCapability(Microphone(s), KelAudioCapturerHasAutoGain, KelAudioCapturerIsAutoGainSettable);
}

// Overrides a stored "off" when the microphone has system echo cancellation, whether switchable or
// fixed. It returns true if it did so, and false when there is no such capability or the setting
// was already on.
KelBool AuditEchoCancellationState(AppAudioSettings_ *s) {
    if (LogicHasOsAec(s) == 0 || DeviceSelectionManagerEchoCancellationEnabled()) {
        return false;
    }
    AppConfigurationEnableEchoCancellation(&appConfig);
    const bool inCall = s->logic != nullptr && s->logic->state.load() != APP_STATE_IDLE;
    // Gain control is passed back as it stands, because both settings are stored in one call. A
    // failed store is only logged, and the caller is still told to enable.
    if (!DeviceSelectionManagerSetAudioSetting(true, DeviceSelectionManagerAgcEnabled(), inCall)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Failed to enable echo cancellation on device manager DB");
    }
    // A microphone in use: the call's (the only one here with a framework).
    KelAudioCapturer *microphone = Microphone(s);
    if (microphone != nullptr && HasParticipant(s)) {
        KEL_LOG_WARNING(AppLogicCategory(), "Disabled status of AEC for %s is not valid. Enabling AEC for this device.",
                        NameOf(microphone).c_str());
    }
    return true;
}

// Brings the system's cancellation and the own suppressor into the state the configured method
// asks for. It can be called repeatedly: parts already in the wanted state are mostly just logged
// as remaining so.
void ApplyEchoCancellation(AppAudioSettings_ *s, KelBool enable) {
    KelAudioCapturer *microphone = Microphone(s);
    if (microphone == nullptr || !HasParticipant(s)) {
        return;
    }
    const KelInt app = AppLogicCategory();
    // A microphone whose echo the system cancels is not run without it.
    if (!enable && AuditEchoCancellationState(s)) {
        enable = true;
    }
    const KelUint32 capability = LogicHasOsAec(s);
    if (!enable) {
        KEL_LOG_INFO(app, "%s", "configuration is to disable AEC.");
        bool force = false;
        if (capability == 0) {
            KEL_LOG_DEBUG(app, "%s", "OS Echo cancellation is not supported");
        } else {
            // Used for a fixed capability as well. This point is reached with a capability only if
            // the selection manager's setting is on, since the audit would otherwise have turned
            // the request into enabling.
            force = OsEchoSwitchOff(microphone, "KelAudioCapturerGetVoiceProcessing failed",
                                    "Failed to de-activate OS Echo cancellation", true);
        }
        KEL_LOG_INFO(app, "%s",
                     TurnOwnEchoOff(s) ? "Talvo Internal Echo cancellation is de-activated"
                                       : "Talvo Internal Echo cancellation remain de-activated");
        // Runs after the own suppressor has been switched off, so a refusal here does not keep
        // that one running.
        if (force) {
            ForceOsEchoOff(microphone);
        }
        return;
    }
    const KelUint32 method = AppConfigurationGetAecAgcMethod(&appConfig);
    switch (method) {
    // Method 3 prefers the system and uses the own suppressor as the fallback, so that one is
    // switched off first. Example: capability 2 on a microphone not yet started makes
    // OsEchoSwitchOn return false, done stays false, the system is forced off and the own
    // suppressor is switched on.
    case 3: {
        KEL_LOG_INFO(app, "%s", "Enabling AEC and configured for OS or Talvo AEC.");
        if (TurnOwnEchoOff(s)) {
            KEL_LOG_DEBUG(app, "%s", "Talvo AEC is turned off.");
        }
        bool done = false;
        bool known = false;
        if (capability == 2) {
            done = OsEchoSwitchOn(microphone, "Microphone is not started - OS Echo cancellation can remain de-activated");
        } else if (capability == 1) {
            done = OsEchoFixed(microphone, &known);
        } else {
            OwnEchoOnSaying(s, "OS Echo cancellation is not supported, Talvo Internal Echo cancellation remain activated",
                            "OS Echo cancellation is not supported, Talvo Internal Echo cancellation is activated");
            done = true;
        }
        // Also reached when a fixed capability is known to be off or its state is unknown. The
        // system is forced off before the own suppressor starts, so that the two are not meant to
        // run together.
        if (!done) {
            ForceOsEchoOff(microphone);
            OwnEchoOnSaying(s, "Failed to set OS Echo cancellation, Talvo Internal Echo cancellation is kept activated",
                            "Failed to set OS Echo cancellation, Talvo Internal Echo cancellation is activated");
        }
        break;
    }
    // Method 1 relies on the system alone: the own suppressor stays off even if the system's
    // cancellation is absent or fails to start.
    case 1: {
        KEL_LOG_INFO(app, "%s", "Enabling AEC and Configured for OS AEC.");
        if (TurnOwnEchoOff(s)) {
            KEL_LOG_DEBUG(app, "%s", "Talvo AEC is turned off.");
        }
        bool known = false;
        if (capability == 2) {
            OsEchoSwitchOn(microphone, "Microphone is not started - OS Echo cancellation remain de-activated");
        } else if (capability == 1) {
            OsEchoFixed(microphone, &known);
        } else {
            KEL_LOG_INFO(app, "%s", "OS Echo cancellation is not supported for this microphone");
        }
        break;
    }
    // Method 0 wants the own suppressor alone, so the system's cancellation is switched off first
    // and the own one is turned on whatever the outcome.
    case 0: {
        KEL_LOG_INFO(app, "%s", "Enabling AEC and configured for Talvo AEC.");
        bool force = false;
        if (capability == 2) {
            force = OsEchoSwitchOff(microphone, "KelAudioCapturerGetEchoCancellation failed",
                                    "Failed de-activate OS Echo cancellation", false);
        } else if (capability == 1) {
            bool known = false;
            // The left operand runs first and fills in known. A fixed state that is on or unknown
            // gives true; one known to be off gives false.
            force = OsEchoFixed(microphone, &known) || !known;
        } else {
            KEL_LOG_INFO(app, "%s", "OS Echo cancellation is not supported");
        }
        if (force) {
            ForceOsEchoOff(microphone);
        }
        OwnEchoOnSaying(s, "Talvo Internal Echo cancellation remain activated",
                        "Talvo Internal Echo cancellation is activated");
        break;
    }
    // Every other method value runs both. The own suppressor is switched on regardless of how the
    // system's part went.
    default: {
        KEL_LOG_INFO(app, "%s", "Enabling AEC and configured for both OS and Talvo AEC.");
        bool known = false;
        if (capability == 2) {
            OsEchoSwitchOn(microphone, "Microphone is not started - OS Echo cancellation remain de-activated");
        } else if (capability == 1) {
            OsEchoFixed(microphone, &known);
        } else {
            KEL_LOG_INFO(app, "%s", "OS Echo cancellation is not supported for this device");
        }
        OwnEchoOnSaying(s, "Talvo Internal Echo cancellation remain activated",
                        "Talvo Internal Echo cancellation is activated");
        break;
    }
    }
}

// Switches the framework's own gain control only; unlike the echo path, it does not query or set
// the system's gain control. The configured method is the same value that steers echo
// cancellation.
void ApplyAgcSettingToDevice(AppAudioSettings_ *s, KelBool enable) {
    if (!HasFramework(s)) {
        return;
    }
    const KelInt app = AppLogicCategory();
    if (Microphone(s) == nullptr || !HasParticipant(s)) {
        KEL_LOG_INFO(app, "%s", "No mic selected to apply the AGC setting");
        return;
    }
    if (!enable) {
        KEL_LOG_INFO(app, "%s", "Configured for disabling AGC.");
        if (OwnGainOn(s)) {
            SetOwnGain(s, false);
            KEL_LOG_INFO(app, "%s", "Talvo internal AGC is disabled for this microphone");
        } else {
            KEL_LOG_INFO(app, "%s", "Talvo internal AGC remain disabled for this microphone");
        }
        KEL_LOG_INFO(app, "%s", "OS AGC is not supported for this microphone");
        return;
    }
    switch (AppConfigurationGetAecAgcMethod(&appConfig)) {
    case 3:
        KEL_LOG_INFO(app, "%s", "Enabling AGC and Configured for OS or Talvo AGC.");
        // A gain control already on is switched off and then on again, so the call below normally
        // takes its enabling branch rather than the "remain" one.
        if (OwnGainOn(s)) {
            KEL_LOG_INFO(app, "%s", "Disabled talvo internal AGC");
            SetOwnGain(s, false);
        }
        OwnGainOnSaying(s, "OS AGC is not available. So talvo internal AGC remain enabled for this microphone",
                        "OS AGC is not available. So talvo internal AGC is enabled for this microphone");
        break;
    // Under method 1 the own gain control ends up off, although enabling was requested, because
    // this method leaves gain to the system.
    case 1:
        KEL_LOG_INFO(app, "%s", "Enabling AGC and Configured for OS AGC.");
        if (OwnGainOn(s)) {
            KEL_LOG_DEBUG(app, "%s", "Disabled talvo internal AGC");
            SetOwnGain(s, false);
        }
        KEL_LOG_INFO(app, "%s", "OS AGC is not available for this microphone");
        break;
    case 0:
        KEL_LOG_INFO(app, "%s", "Enabling AGC and Configured for Talvo AGC.");
        KEL_LOG_DEBUG(app, "%s", "Configured to use Talvo internal AGC. OS AGC is not supported");
        OwnGainOnSaying(s, "Talvo internal AGC remain enabled for this microphone",
                        "Talvo internal AGC is enabled for this microphone");
        break;
    default:
        KEL_LOG_INFO(app, "%s", "Enabling AGC and Configured for OS and Talvo AGC.");
        KEL_LOG_DEBUG(app, "%s", "Enable both AGC. But OS AGC is not supported");
        OwnGainOnSaying(s, "Enable both AGC. Talvo internal AGC remain enabled for this microphone",
                        "Enable both AGC. Talvo internal AGC is enabled for this microphone");
        break;
    }
}

// Echo cancellation goes first because its audit may store both settings anew; the gain setting is
// read after that.
void ApplyEchoCancellationAndAutoAdjustGain(AppAudioSettings_ *s) {
    ApplyEchoCancellation(s, DeviceSelectionManagerEchoCancellationEnabled());
    ApplyAgcSettingToDevice(s, DeviceSelectionManagerAgcEnabled());
}
