/*
 * Converts between the user interface's 16-bit volume scale and the percents the audio devices
 * work in, and keeps the configuration in step. AppAudioVolumeOnRequest is the way in: it checks
 * the record, passes a copy of its value to a getter or setter, and copies the value back where
 * the answer has one. The helpers reach the devices through the hooks in the settings, after
 * checking that the framework is there. The setters store into appConfig before they apply,
 * because the apply functions are given no volume. Nothing here takes a lock, so the caller has to
 * serialise the calls.
 */
#include "Products/Client/ClientLib/Media/AppAudioVolume.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"

namespace {

constexpr KelUint32 kVolumeRequestTop = 65535;
// One percent in whole scale steps, 65535 / 100 rounded down. A capturer volume of 50 therefore
// reads as 32750 and one of 100 as 65500, a little under the top.
constexpr KelUint32 kVolumeRequestGainStep = 655;

// The guard in front of the hooks: a null frameworkExists counts as "there", otherwise it is asked
// again at each call, since the block can go while the hooks stay set.
bool VolumeHasFramework(const AppAudioSettings_ *s) {
    return s->logic != nullptr && s->hasParticipant != nullptr &&
           (s->frameworkExists == nullptr || s->frameworkExists(s->frameworkData));
}
bool VolumeHasParticipant(const AppAudioSettings_ *s) {
    return VolumeHasFramework(s) && s->hasParticipant(s->frameworkData);
}
KelAudioCapturer *VolumeMicrophone(const AppAudioSettings_ *s) {
    return VolumeHasFramework(s) && s->microphone != nullptr ? s->microphone(s->frameworkData) : nullptr;
}
KelAudioPlaybackDevice *VolumeSpeaker(const AppAudioSettings_ *s) {
    return VolumeHasFramework(s) && s->speaker != nullptr ? s->speaker(s->frameworkData) : nullptr;
}
const char *VolumeSpeakerName(KelAudioPlaybackDevice *speaker) {
    const KelString *name = speaker != nullptr ? KelAudioPlaybackDeviceGetName(speaker) : nullptr;
    return name != nullptr ? KelStringGetCStr(name) : nullptr;
}
// The percent that AppSpeakerVolumeScaleOfPercent takes as its top. An unknown name (null) gets
// the ordinary 200.
KelUint32 VolumeTop(const char *speakerName) {
    return speakerName != nullptr && strstr(speakerName, "Chat 50") != nullptr ? 150 : 200;
}

KelUint32 VolumeGetMicrophone(AppAudioSettings_ *s, KelBool micTestRunning) {
    KelAudioCapturer *microphone = VolumeMicrophone(s);
    // The capturer's own volume counts only while something uses the microphone and the master
    // volume may be changed; otherwise the stored gain is the value the user last chose.
    if (!AppConfigurationDoNotChangeMicMasterVolumeEnabled(&appConfig) && microphone != nullptr &&
        (VolumeHasParticipant(s) || micTestRunning)) {
        return static_cast<KelUint32>(KelAudioCapturerGetVolume(microphone)) * kVolumeRequestGainStep;
    }
    return AppConfigurationGetMicrophoneStreamVolumeGain(&appConfig);
}

// Keeps both settings at the same value, so that VolumeGetMicrophone's fallback to the stream gain
// agrees with the master volume. A failed write is only logged: the second is still tried and the
// request still succeeds.
void VolumeStoreMicrophone(KelUint32 volume) {
    if (!AppConfigurationSetMicrophoneMasterVolume(&appConfig, volume)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "AppConfigurationSetMicrophoneMasterVolume() returned error!");
    }
    if (!AppConfigurationSetMicrophoneStreamVolumeGain(&appConfig, volume)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "AppConfigurationSetMicrophoneStreamVolumeGain() returned error!");
    }
}

KelUint32 VolumeSetMicrophone(AppAudioSettings_ *s, KelUint32 value) {
    const KelUint32 volume = value < kVolumeRequestTop ? value : kVolumeRequestTop;
    // Without a microphone the value is only stored, and the gain control check below is not
    // reached: 30000 is accepted here even while automatic gain control is on.
    if (VolumeMicrophone(s) == nullptr) {
        VolumeStoreMicrophone(volume);
        return TALVO_CLIENT_REQUEST_RESULT_OK;
    }
    // Under automatic gain control only the two ends (off, full) are the
    // user's to choose.
    if (DeviceSelectionManagerAgcEnabled() && volume != 0 && volume != kVolumeRequestTop) {
        KEL_LOG_DEBUG(AppLogicCategory(), "%s", "Mic volume change is not allowed when AGC is ON");
        return TALVO_CLIENT_REQUEST_RESULT_VOLUME_UNDER_AGC;
    }
    VolumeStoreMicrophone(volume);
    // Passing true remembers the old master volume if it gets raised, so that
    // LogicRestoreMicMasterVolume can undo it.
    ApplyMicrophoneVolumeToDevice(s, true);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 VolumeGetSpeaker(AppAudioSettings_ *s, KelUint32 *volume) {
    if (!VolumeHasFramework(s)) {
        return TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    }
    KelAudioPlaybackDevice *speaker = VolumeSpeaker(s);
    if (speaker == nullptr) {
        *volume = AppConfigurationGetSpeakerVolume(&appConfig);
        return TALVO_CLIENT_REQUEST_RESULT_OK;
    }
    // A missing hook reads as 0 percent, not as an error.
    const KelUint32 percent = s->playbackVolume != nullptr ? s->playbackVolume(s->frameworkData) : 0;
    *volume = AppSpeakerVolumeScaleOfPercent(percent, VolumeTop(VolumeSpeakerName(speaker)));
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

void VolumeStoreSpeaker(KelUint32 volume) {
    if (!AppConfigurationSetSpeakerVolume(&appConfig, volume)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "AppConfigurationSetSpeakerVolume() returned error!");
    }
}

KelUint32 VolumeSetSpeaker(AppAudioSettings_ *s, KelUint32 *volume) {
    if (!VolumeHasParticipant(s)) {
        // Stored as it came, without rounding to a percent, because no renderer takes part.
        VolumeStoreSpeaker(*volume);
        // The answer is NOT_AVAILABLE although the value has been stored; only a running speaker
        // test has something to apply it to.
        if (!s->speakerTestRunning.load()) {
            return TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
        }
        ApplySpeakerVolumeToDevice(s);
        return TALVO_CLIENT_REQUEST_RESULT_OK;
    }
    // The value the renderer can play: rounded to its percent and back.
    const char *name = VolumeSpeakerName(VolumeSpeaker(s));
    // Takes the low 16 bits, where the microphone's setter clamps. The name decides both the
    // percent and the way back, so both conversions must be given the same one.
    const KelUint32 percent = AppSpeakerVolumePercent(*volume & 0xFFFF, name);
    *volume = AppSpeakerVolumeScaleOfPercent(percent, VolumeTop(name));
    KEL_LOG_DEBUG(AppLogicCategory(), "Normalized volume %u%% converted to %u scale value", percent, *volume);
    VolumeStoreSpeaker(*volume);
    ApplySpeakerVolumeToDevice(s);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

}  // namespace

// Up to 100 percent the scale is linear; above, the excess is first stretched by 100 / (top -
// 100). With top 200, 100 gives 32767 and 200 gives 65535. With top 150, 100 gives 43690, 110
// counts as 120 and gives 52428, and 125 counts as 150 and gives 65535. top must be above 100, or
// the division fails. The second branch runs only for p above 100, so its unsigned subtraction
// cannot wrap.
KelUint32 AppSpeakerVolumeScaleOfPercent(KelUint32 percent, KelUint32 top) {
    const KelUint64 p = percent;
    const KelUint64 scale = p <= 100 ? p * kVolumeRequestTop / top
                                     : (((p * 100 - 10000) / (top - 100)) * kVolumeRequestTop + 6553500) / top;
    return static_cast<KelUint32>(scale & 0xFFFF);
}

KelBool AppAudioVolumeOnRequest(AppAudioSettings_ *s, KelBool micTestRunning, KelUint32 code, void *data,
                                KelUint32 length, KelUint32 *result) {
    // The four codes must stay consecutive and in the order of kNames, which is indexed by the
    // distance from the first.
    if (code < TALVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN || code > TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT) {
        return false;
    }
    static constexpr const char *kNames[] = {
        "TALVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN", "TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN",
        "TALVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT", "TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT"};
    KEL_LOG_DEBUG(AppLogicCategory(), "Received %s", kNames[code - TALVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN]);
    if (data == nullptr || length != sizeof(KelUint32)) {
        *result = TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
        return true;
    }
    KelUint32 volume = 0;
    // Copied rather than cast, so the caller's record needs no alignment.
    memcpy(&volume, data, sizeof volume);
    switch (code) {
    case TALVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN:
        volume = VolumeGetMicrophone(s, micTestRunning);
        *result = TALVO_CLIENT_REQUEST_RESULT_OK;
        break;
    case TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN:
        *result = VolumeSetMicrophone(s, volume);
        // Leaves before the copy back: the caller's record keeps the value it asked for, even when
        // that was clamped.
        return true;
    case TALVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT:
        *result = VolumeGetSpeaker(s, &volume);
        if (*result != TALVO_CLIENT_REQUEST_RESULT_OK) {
            return true;
        }
        break;
    // Only SET_VOLUME_AUDIO_OUT is left here. Its value is copied back whatever the result;
    // without a participant it is unchanged.
    default:
        *result = VolumeSetSpeaker(s, &volume);
        break;
    }
    memcpy(data, &volume, sizeof volume);
    return true;
}
