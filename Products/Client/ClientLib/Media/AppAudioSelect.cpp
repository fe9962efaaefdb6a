/*
 * Puts the chosen speaker or microphone into use and turns the user's audio settings into device
 * and configuration changes. A selection first gets an index from LogicSelectDevice, then compares
 * the core's device there with the current one, keeps it if both are the same object, and
 * otherwise hands the new one over through the callbacks in AppAudioSettings_. Mute flags, call
 * state and the selected flags are shared through the logic and decide whether capture starts.
 * Core devices are looked up by index under their list's lock, so the order of locks matters
 * throughout.
 */
#include "Products/Client/ClientLib/Media/AppAudioSelect.h"

#include <string>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/AppDeviceSelect.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Devices/TalvoClientOsDefaultDevice.h"
#include "Products/Client/ClientLib/Media/AppSounds.h"

namespace {

// An index of 30 or more means no device. UpdateAudioDevicesAndDebugDialogSetting compares with a
// plain 30, which must change together with this.
constexpr KelUint32 kNoDevice = 30;
constexpr KelUint32 kUserMessageAudioCaptureFailed = 35;

// The gate for the rest: once it is true, the logic and the participant callback can be used
// without a null check. A missing frameworkExists callback counts as an existing framework.
bool SelectHasFramework(const AppAudioSettings_ *s) {
    return s->logic != nullptr && s->hasParticipant != nullptr &&
           (s->frameworkExists == nullptr || s->frameworkExists(s->frameworkData));
}
bool SelectHasParticipant(const AppAudioSettings_ *s) {
    return SelectHasFramework(s) && s->hasParticipant(s->frameworkData);
}
// Reads through the logic unchecked, as SelectState does, so callers test SelectHasFramework or
// the logic pointer first.
bool SelectObjectsReady(const AppAudioSettings_ *s) { return s->logic->appObjectsReady.load(); }
KelUint32 SelectState(const AppAudioSettings_ *s) { return s->logic->state.load(); }
// A missing callback and no current device look the same to callers: null.
KelAudioCapturer *SelectCurrentMicrophone(const AppAudioSettings_ *s) {
    return s->microphone != nullptr ? s->microphone(s->frameworkData) : nullptr;
}
KelAudioPlaybackDevice *SelectCurrentSpeaker(const AppAudioSettings_ *s) {
    return s->speaker != nullptr ? s->speaker(s->frameworkData) : nullptr;
}
// Null becomes an empty text, because both std::string and the log's %s need a real pointer.
const char *SelectText(const KelString *text) { return text != nullptr ? KelStringGetCStr(text) : ""; }

// Gives an empty set instead of null, so callers can reach for a manager directly. The manager
// they get may still be null and is checked where it is used.
const AppDeviceManagers_ *SelectManagers(const AppAudioSettings_ *s) {
    static const AppDeviceManagers_ none{};
    return s->managers != nullptr ? s->managers : &none;
}

// Without a callback the result is false, which callers treat like a speaker that failed to start.
KelBool SelectSetSpeaker(AppAudioSettings_ *s, KelAudioPlaybackDevice *device, KelBool lost) {
    return s->setSpeaker != nullptr && s->setSpeaker(device, lost, s->frameworkData);
}

// Every started speaker of the manager stopped, so that a speaker that
// would not start can be tried once more.
void StopAllSpeakers(AppAudioSettings_ *s) {
    // SelectStartSpeaker calls this while it holds the same list, so the lock is taken a second
    // time on one thread.
    KelAudioPlaybackManager *speakers = SelectManagers(s)->speakers;
    TalvoClientCoreListLock lock(speakers);
    const KelUint n = speakers != nullptr ? KelAudioPlaybackManagerGetNumOfPlaybackDevices(speakers) : 0;
    for (KelUint i = 0; i < n; ++i) {
        KelAudioPlaybackDevice *d = KelAudioPlaybackManagerGetPlayerAt(speakers, i);
        if (d != nullptr && KelAudioPlaybackDeviceGetState(d) == KEL_AUDIO_DEVICE_STATE_STARTED) {
            KEL_LOG_WARNING(AppLogicCategory(), "Forcefully stopping speaker %s",
                            SelectText(KelAudioPlaybackDeviceGetName(d)));
            KelAudioPlaybackDeviceStop(d);
        }
    }
}

// The core's player at index, valid while the speaker list is held.
KelAudioPlaybackDevice *SelectPlayerAt(KelAudioPlaybackManager *speakers, KelUint32 index) {
    // The index was chosen before the list was locked, so the list may have become shorter since;
    // an index past its end gives null instead of a stale device.
    return speakers != nullptr && index < KelAudioPlaybackManagerGetNumOfPlaybackDevices(speakers)
               ? KelAudioPlaybackManagerGetPlayerAt(speakers, index)
               : nullptr;
}
KelAudioCapturer *SelectCapturerAt(KelAudioCapturerManager *microphones, KelUint32 index) {
    return microphones != nullptr && index < KelAudioCapturerManagerGetNumOfCapturers(microphones)
               ? KelAudioCapturerManagerGetCapturerAt(microphones, index)
               : nullptr;
}

// The renderer gets the core's speaker at index in a call; held under the
// tones' speaker lock (taken before the speaker list) so that a tone sees
// the call's use of it. The selection manager is not called meanwhile: it
// takes the core lists under its own.
void SelectStartSpeaker(AppAudioSettings_ *s, KelUint32 index, KelBool previousGone) {
    const KelInt app = AppLogicCategory();
    // Null when there are no sounds or their mutex has not been built; the speaker is then started
    // without the tones' lock.
    KelMutex *mutex = s->sounds != nullptr && s->sounds->mutexBuilt ? &s->sounds->speakerControlMutex : nullptr;
    if (mutex != nullptr) {
        KelMutexLock(mutex);
    }
    {
        // The inner block ends the list lock before the mutex is released, the reverse of the
        // order in which they were taken.
        KelAudioPlaybackManager *speakers = SelectManagers(s)->speakers;
        TalvoClientCoreListLock lock(speakers);
        KelAudioPlaybackDevice *player = SelectPlayerAt(speakers, index);
        if (player != nullptr) {
            if (s->sounds != nullptr) {
                // Set before the device is started, while the tones' lock is held where there is
                // one, so a tone that waits for that lock finds the speaker already claimed.
                s->sounds->speakerInUseForAudio = true;
            }
            const std::string name = SelectText(KelAudioPlaybackDeviceGetName(player));
            if (SelectSetSpeaker(s, player, previousGone)) {
                KEL_LOG_INFO(app, "Selected speaker and is started: %s", name.c_str());
            } else {
                KEL_LOG_INFO(app, "Failed to start selected speaker: %s", name.c_str());
                // A speaker still running may keep the new one from starting, so all are stopped
                // before the single retry. The retry passes false for the lost flag, as the first
                // call has already reported the previous speaker.
                StopAllSpeakers(s);
                if (SelectSetSpeaker(s, player, false)) {
                    KEL_LOG_INFO(app, "Selected speaker and is started on 2nd attempt: %s", name.c_str());
                } else {
                    KEL_LOG_INFO(app, "Failed to start selected speaker again: %s", name.c_str());
                }
            }
        }
    }
    if (mutex != nullptr) {
        KelMutexUnlock(mutex);
    }
}

}  // namespace

// Returns the chosen index, or 30 when there is none. Without a framework only the choice itself
// is made and its index returned as it came. With one, the renderer gets the speaker only while
// joining or joined; in other states just the mute, volume and selected flag are brought up to
// date.
KelUint32 SelectSpeaker(AppAudioSettings_ *s) {
    const KelInt app = AppLogicCategory();
    const KelUint32 index = LogicSelectDevice(SelectManagers(s), s->logic != nullptr ? s->logic->allocator : nullptr,
                                              TALVO_CLIENT_DEVICE_TYPE_SPEAKER);
    if (!SelectHasFramework(s)) {
        return index;
    }
    AppLogic_ *logic = s->logic;
    // Every index from 30 up is returned as exactly 30. The renderer is told to drop its speaker
    // only if the app objects are ready, but the selected flag is cleared either way.
    if (index >= kNoDevice) {
        if (SelectObjectsReady(s)) {
            SelectSetSpeaker(s, nullptr, false);
            KEL_LOG_INFO(app, "%s", "No speaker device selected");
        }
        logic->speakerSelected = false;
        return kNoDevice;
    }
    KelBool previousGone = false;
    if (SelectObjectsReady(s)) {
        KelAudioPlaybackDevice *current = SelectCurrentSpeaker(s);
        bool retained = false;
        {
            KelAudioPlaybackManager *speakers = SelectManagers(s)->speakers;
            TalvoClientCoreListLock lock(speakers);
            // Compared by pointer while the list is held. The block closes before the search by
            // name and id below, since the selection manager takes the core lists under its own
            // lock and the opposite order could deadlock.
            retained = current != nullptr && current == SelectPlayerAt(speakers, index);
        }
        const std::string name = current != nullptr ? SelectText(KelAudioPlaybackDeviceGetName(current)) : "";
        // Nothing is restarted for the same speaker, so audio is not interrupted; only the echo
        // and gain settings are applied again in a joined call.
        if (retained) {
            KEL_LOG_INFO(app, "Selected speaker is retained: %s", name.c_str());
            if (SelectState(s) == APP_STATE_JOINED) {
                ApplyEchoCancellationAndAutoAdjustGain(s);
            }
            return index;
        }
        // The old speaker is looked up in the client's own list by name and id. Not found there,
        // it has been removed, and the renderer is told so through the lost flag when it gets the
        // new one.
        if (current != nullptr &&
            GetSDKDeviceIndexByDeviceNameAndId(SelectManagers(s), TALVO_CLIENT_DEVICE_TYPE_SPEAKER, name.c_str(),
                                               SelectText(KelAudioPlaybackDeviceGetId(current))) >= kNoDevice) {
            KEL_LOG_WARNING(app, "Speaker %s is missing in SDK list", name.c_str());
            previousGone = true;
        }
    }
    const KelUint32 state = SelectState(s);
    if (SelectHasParticipant(s) && (state == APP_STATE_JOINING || state == APP_STATE_JOINED)) {
        SelectStartSpeaker(s, index, previousGone);
    }
    // The mute state belongs to the call and not to the device, so the newly chosen speaker has to
    // be given it, followed by the volume.
    if (logic->speakerMuted.load()) {
        MuteSpeaker(s);
    } else {
        UnmuteSpeaker(s);
    }
    ApplySpeakerVolumeToDevice(s);
    logic->speakerSelected = true;
    // The state is read again, because the call may have moved on from joining while the speaker
    // was being started.
    if (SelectState(s) == APP_STATE_JOINED) {
        ApplyEchoCancellationAndAutoAdjustGain(s);
    }
    return index;
}

// Follows the same path as SelectSpeaker with one difference in timing: the microphone is handed
// over as soon as the app objects are ready, whatever the call state, and capture starts at the
// end only if the call is joined and neither the user nor the server has muted it.
KelUint32 SelectMic(AppAudioSettings_ *s) {
    const KelInt app = AppLogicCategory();
    const KelUint32 index = LogicSelectDevice(SelectManagers(s), s->logic != nullptr ? s->logic->allocator : nullptr,
                                              TALVO_CLIENT_DEVICE_TYPE_MICROPHONE);
    if (!SelectHasFramework(s)) {
        return index;
    }
    AppLogic_ *logic = s->logic;
    if (index >= kNoDevice) {
        if (SelectObjectsReady(s) && s->setMicrophone != nullptr) {
            s->setMicrophone(nullptr, false, s->frameworkData);
            KEL_LOG_INFO(app, "%s", "No microphone device selected");
        }
        logic->microphoneSelected = false;
        return kNoDevice;
    }
    if (SelectObjectsReady(s)) {
        KelAudioCapturerManager *microphones = SelectManagers(s)->microphones;
        KelAudioCapturer *current = SelectCurrentMicrophone(s);
        bool retained = false;
        bool chosen = false;
        std::string name;
        {
            TalvoClientCoreListLock lock(microphones);
            KelAudioCapturer *c = SelectCapturerAt(microphones, index);
            chosen = c != nullptr;
            // Needs a chosen device as well: with no current microphone and none at the index, two
            // nulls would otherwise compare equal and pass as retained.
            retained = chosen && current == c;
            name = chosen ? SelectText(KelAudioCapturerGetName(c)) : "";
        }
        if (retained) {
            KEL_LOG_INFO(app, "Selected microphone remain: %s", name.c_str());
            if (SelectState(s) == APP_STATE_JOINED) {
                ApplyEchoCancellationAndAutoAdjustGain(s);
            }
            // Leaves before StartAudioCapt, so a capture that is already running is not started
            // twice.
            return index;
        }
        // Copied now, because the log lines below name the old microphone after it may have been
        // replaced.
        const std::string previous = current != nullptr ? SelectText(KelAudioCapturerGetName(current)) : "";
        const KelBool previousGone =
            current != nullptr && GetSDKDeviceIndexByDeviceNameAndId(SelectManagers(s), TALVO_CLIENT_DEVICE_TYPE_MICROPHONE,
                                                                     previous.c_str(),
                                                                     SelectText(KelAudioCapturerGetId(current))) >= kNoDevice;
        // Either mute is enough to stop the old microphone's audio, and this comes before the
        // switch, while the old one is still current.
        if ((logic->micMuted.load() || logic->serverMicMuted.load()) && current != nullptr && SelectHasParticipant(s)) {
            KEL_LOG_INFO(app, "Stopping microphone as it is muted: %s", previous.c_str());
            if (s->stopAudio != nullptr) {
                s->stopAudio(previousGone, s->frameworkData);
            }
        }
        // The old microphone gets its master volume back before the new one replaces it. One that
        // has been removed is skipped, as there is no device left to set.
        if (current != nullptr && !previousGone) {
            LogicRestoreMicMasterVolume(s);
        }
        if (!chosen && current == nullptr) {
            if (s->setMicrophone != nullptr) {
                s->setMicrophone(nullptr, previousGone, s->frameworkData);
            }
        } else {
            if (!chosen) {
                KEL_LOG_INFO(app, "Changed microphone from: %s to none", previous.c_str());
            } else if (current != nullptr) {
                KEL_LOG_INFO(app, "Changed microphone from: %s to: %s", previous.c_str(), name.c_str());
            } else {
                KEL_LOG_INFO(app, "Selected microphone is: %s", name.c_str());
            }
            // The core's microphone is taken again: it is valid only while
            // the list is held.
            TalvoClientCoreListLock lock(microphones);
            // May be null even if a device was found above, since the list was free in between;
            // hence the null check before the volume is read.
            KelAudioCapturer *c = SelectCapturerAt(microphones, index);
            if (s->setMicrophone != nullptr) {
                s->setMicrophone(c, previousGone, s->frameworkData);
            }
            KelUint volume = 0;
            // Remembers the new microphone's own volume for LogicRestoreMicMasterVolume at the
            // next change. Nothing is stored when the configuration forbids changing the master
            // volume, or when the volume can't be read.
            if (c != nullptr && !AppConfigurationDoNotChangeMicMasterVolumeEnabled(&appConfig) &&
                KelAudioCapturerGetMasterVolume(c, &volume)) {
                s->masterVolumeToRestore = volume;
            }
        }
    }
    // Must be set before the call below, because StartAudioCapt returns at once while no
    // microphone is selected.
    logic->microphoneSelected = true;
    if (!logic->micMuted.load() && !logic->serverMicMuted.load() && SelectState(s) == APP_STATE_JOINED) {
        StartAudioCapt(s);
    }
    return index;
}

// Returns silently while a precondition is missing: framework, selected microphone, ready objects
// or participant. After that point a failure is reported to the user, and a null current
// microphone counts as one, as does a missing startAudio callback.
void StartAudioCapt(AppAudioSettings_ *s) {
    if (!SelectHasFramework(s) || !s->logic->microphoneSelected || !SelectObjectsReady(s) || !SelectHasParticipant(s)) {
        return;
    }
    const KelInt app = AppLogicCategory();
    KelAudioCapturer *microphone = SelectCurrentMicrophone(s);
    bool started = false;
    if (microphone != nullptr) {
        KEL_LOG_INFO(app, "Starting audio capture using mic %s", SelectText(KelAudioCapturerGetName(microphone)));
        started = s->startAudio != nullptr && s->startAudio(s->frameworkData);
        KEL_LOG_DEBUG(app, "%s", "returned from KelAppCapturerStartAudio()");
    }
    if (!started) {
        KEL_LOG_ERROR(app, "%s", "KelAppCapturerStartAudio() returned error!");
        AppLogicSendUserMessage(s->logic, kUserMessageAudioCaptureFailed);
        return;
    }
    // Echo, gain and volume are applied once capture runs, and the unmute comes last, after these
    // settings have been made.
    ApplyEchoCancellationAndAutoAdjustGain(s);
    ApplyMicrophoneVolumeToDevice(s, true);
    if (AppConfigurationDoNotChangeMicMasterVolumeEnabled(&appConfig)) {
        CheckMicrophoneMasterVolume(s);
    }
    if (s->unmuteMicrophone != nullptr) {
        s->unmuteMicrophone(s->frameworkData);
    }
}

// Acts only on differences between the wanted and the present settings, so a repeated call with
// the same values changes nothing. For example, with both on, a request for echo off and gain on
// disables echo in the configuration, leaves the gain setting and applies it to the device again.
void OnGuiSetAudioSetting(AppAudioSettings_ *s, KelBool echoCancellation, KelBool gainControl) {
    const KelInt app = AppLogicCategory();
    // Both are read before the configuration is touched, as the last test in this method needs the
    // settings from before the change.
    const bool echoWas = DeviceSelectionManagerEchoCancellationEnabled();
    const bool gainWas = DeviceSelectionManagerAgcEnabled();
    const bool withMicrophone = SelectHasParticipant(s) && SelectCurrentMicrophone(s) != nullptr;
    bool changed = false;
    if (!echoCancellation && echoWas) {
        KEL_LOG_INFO(app, "%s", "Echo cancellation disabled");
        if (withMicrophone) {
            ApplyEchoCancellation(s, false);
        }
        AppConfigurationDisableEchoCancellation(&appConfig);
        changed = true;
    } else if (echoCancellation && !echoWas) {
        KEL_LOG_INFO(app, "%s", "Echo cancellation enabled");
        if (withMicrophone) {
            ApplyEchoCancellation(s, true);
        }
        AppConfigurationEnableEchoCancellation(&appConfig);
        changed = true;
    }
    KelBool applyGain = false;
    if (!gainControl && gainWas) {
        KEL_LOG_INFO(app, "%s", "AudioAGC disabled");
        AppConfigurationDisableAudioAGC(&appConfig);
        applyGain = false;
        changed = true;
    } else if (gainControl && !gainWas) {
        KEL_LOG_INFO(app, "%s", "AudioAGC enabled");
        AppConfigurationEnableAudioAGC(&appConfig);
        applyGain = true;
        changed = true;
    } else if (changed) {
        // Only echo changed: the gain setting is read afresh, since the device is given a gain
        // value after either change.
        applyGain = DeviceSelectionManagerAgcEnabled();
    }
    if (changed) {
        ApplyAgcSettingToDevice(s, applyGain);
        // The null check comes first because SelectState reads through the logic.
        const KelBool inCall = s->logic != nullptr && SelectState(s) != APP_STATE_IDLE;
        if (!DeviceSelectionManagerSetAudioSetting(echoCancellation, gainControl, inCall)) {
            KEL_LOG_WARNING(app, "%s", "Failed to update audio setting to device manager");
        }
    }
    const bool roomSystem = s->logic != nullptr && s->logic->roomSystem;
    // Only a step from both off to at least one on gets here: echo off and gain off to echo on
    // applies the volume gain, while adding gain to echo that was already on does not. Room
    // systems are left out.
    if (!echoWas && !gainWas && !roomSystem && (echoCancellation || gainControl) && withMicrophone) {
        ApplyMicrophoneVolumeGain(s);
    }
}

// A change on one side selects the other side too, but only if the first found a device: a result
// of 30 leaves the other alone. Kinds other than speaker and microphone return before the echo
// data is touched.
void UpdateAudioDevicesAndDebugDialogSetting(AppAudioSettings_ *s, KelUint32 kind, AppEchoCoupling_ *echo) {
    if (!SelectHasFramework(s)) {
        return;
    }
    if (kind == TALVO_CLIENT_DEVICE_TYPE_SPEAKER) {
        if (SelectSpeaker(s) < 30) {
            SelectMic(s);
        }
    } else if (kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE) {
        if (SelectMic(s) < 30) {
            SelectSpeaker(s);
        }
    } else {
        return;
    }
    // The coupling data is refreshed after both selections, and only while the statistics are
    // running.
    if (echo != nullptr && echo->statistics != nullptr && echo->statistics->running.load()) {
        AudioEchoCouplingDataUpdate(echo);
    }
}
