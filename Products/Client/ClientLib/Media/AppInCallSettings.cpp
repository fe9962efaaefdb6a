/*
 * Carries out mute, bandwidth, dial tone, echo, gain and room link requests during a call. User
 * interface events enter through AppInCallSettingsOnEvent, the server's commands through
 * AppInCallProcessMediaCommand. Microphone and video each have a user flag and a server flag in
 * the logic, and one side moves the device only while the other does not hold it muted. The device
 * step comes first, then the flag is stored and an out-event reports it; PrivacyOff depends on
 * that order because it reads the flags from before the change.
 */
#include "Products/Client/ClientLib/Media/AppInCallSettings.h"

#include <string.h>

#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Media/AppAudioSelect.h"
#include "Products/Client/ClientLib/Logic/AppLogicRoomLink.h"

namespace {

// The framework block while it is ready, else null.
AppFramework_ *InCallBlock(AppLogic_ *logic) { return logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr; }

// Null means no block or no microphone. A result that is not null therefore also proves the block,
// and callers go on to use the block without testing it again.
KelAudioCapturer *InCallMicrophone(AppFramework_ *block) {
    return block != nullptr ? KelAppCapturerGetMic_(&block->capturer) : nullptr;
}

// An alternate video source stands in for a camera, so the capturer is asked only without one. The
// block must not be null.
KelBool InCallHasCamera(AppInCallSettings_ *s, AppFramework_ *block) {
    return s->alternateVideoSource.load() || KelAppCapturerGetCamera_(&block->capturer) != nullptr;
}

// Video is muted on the device only with a block that has a camera (or a
// stand-in) and a participant.
KelBool InCallVideoReady(AppInCallSettings_ *s) {
    AppFramework_ *block = InCallBlock(s->logic);
    return block != nullptr && block->participant != nullptr && InCallHasCamera(s, block);
}

// In a joined conference only.
KelBool InCallJoinedBlock(AppInCallSettings_ *s) {
    AppFramework_ *block = InCallBlock(s->logic);
    return block != nullptr && block->participant != nullptr && s->logic->state.load() == APP_STATE_JOINED;
}

// The record starts zeroed, so notApplied goes out as 0; only SetSpeakerMute sets it.
void RaiseMute(AppLogic_ *logic, KelUint32 code, bool muted) {
    AppMuteOutEvent_ record{};
    record.muted = muted ? 1 : 0;
    AppLogicSendOutEvent(logic, code, &record, sizeof record);
}

const char *MuteAction(bool mute) { return mute ? "MUTE" : "UNMUTE"; }
const char *MutedText(bool muted) { return muted ? "MUTED" : "UNMUTED"; }

// The user's and the server's video decisions share their device step.
void ApplyVideoMute(AppInCallSettings_ *s, bool mute) {
    const KelInt app = AppLogicCategory();
    // Nothing is reported when the device cannot be moved. The callers still store their flag and
    // raise their event, so a mute asked for before the call is remembered although no camera was
    // stopped.
    if (!InCallVideoReady(s)) {
        return;
    }
    if (mute) {
        KEL_LOG_INFO(app, "%s", "calling PrivacyOn()");
        PrivacyOn(s);
    } else {
        KEL_LOG_INFO(app, "%s", "calling PrivacyOff()");
        PrivacyOff(s);
    }
}

}  // namespace

void AppInCallSettingsInit(AppInCallSettings_ *s, AppLogic_ *logic, AppAudioSettings_ *audio, AppCameraControl_ *camera,
                           AppCameraSelect_ *cameraSelect) {
    s->logic = logic;
    s->audio = audio;
    s->camera = camera;
    s->cameraSelect = cameraSelect;
    s->alternateVideoSource = false;
    s->alternateAudioSource = false;
    // Gives kAppLastSendBandwidth a value to fall back on when it arrives before any real limit
    // was set.
    s->prevBps = kAppDefaultSendBandwidth;
}

// ---- microphone ----

void MicrophoneMute(AppInCallSettings_ *s) {
    AppFramework_ *block = InCallBlock(s->logic);
    if (InCallMicrophone(block) == nullptr) {
        return;
    }
    KelAppCapturerMuteMicrophone(&block->capturer);
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Microphone is muted");
}

void MicrophoneUnmute(AppInCallSettings_ *s) {
    AppFramework_ *block = InCallBlock(s->logic);
    if (InCallMicrophone(block) == nullptr) {
        return;
    }
    KelAppCapturerUnmuteMicrophone(&block->capturer);
    // Unmuting alone is enough when no participant exists yet. In a call the capture is started as
    // well, unless an alternate source supplies the audio, in which case the microphone must not
    // be started beside it.
    if (block->participant != nullptr && !s->alternateAudioSource.load()) {
        KelAppCapturerStartAudio(&block->capturer);
    }
    // Echo cancellation and gain are applied after the microphone is unmuted and, where needed,
    // started, so they meet it in its final state.
    if (s->audio != nullptr) {
        ApplyEchoCancellationAndAutoAdjustGain(s->audio);
    }
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Microphone is unmuted");
}

void SetMicrophoneMute(AppInCallSettings_ *s, KelBool mute) {
    AppLogic_ *logic = s->logic;
    KEL_LOG_INFO(AppLogicCategory(), "Microphone will be %s", mute ? "muted" : "unmuted");
    // While the server holds the mute, the user's choice is only recorded. Example: the server has
    // muted and the user unmutes, so micMuted becomes false and the device stays muted; when the
    // server lets go, SetMicrophoneMuteByServer finds the user flag clear and unmutes it.
    if (!logic->serverMicMuted.load()) {
        if (mute) {
            MicrophoneMute(s);
        } else {
            MicrophoneUnmute(s);
        }
    }
    logic->micMuted = mute != 0;
    // Reports the user's choice, not the device: it goes out the same way when the server holds
    // the mute or there is no microphone.
    RaiseMute(logic, TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, mute != 0);
}

void SetMicrophoneMuteByServer(AppInCallSettings_ *s, KelBool mute) {
    AppLogic_ *logic = s->logic;
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app,
                 "server mute/unmute triggered for audio - server mute action is <%s>, with the current local mute "
                 "flag being <%s> current server mute flag being <%s>",
                 MuteAction(mute), MutedText(logic->micMuted.load()), MutedText(logic->serverMicMuted.load()));
    // The device moves only when the user does not hold it muted.
    const bool deviceFree = !logic->micMuted.load() && logic->appObjectsReady.load();
    // Only a change of the server flag reaches the device. A repeated mute or unmute falls through
    // both branches, yet the event below is still raised, so the server's command always gets an
    // answer. With the user holding the mute, the flag changes and the device stays as it is.
    if (mute && !logic->serverMicMuted.load()) {
        if (deviceFree) {
            MicrophoneMute(s);
        }
        logic->serverMicMuted = true;
    } else if (!mute && logic->serverMicMuted.load()) {
        if (deviceFree) {
            MicrophoneUnmute(s);
        }
        logic->serverMicMuted = false;
    }
    RaiseMute(logic, TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, logic->serverMicMuted.load());
}

// ---- video ----

void PrivacyOn(AppInCallSettings_ *s) {
    if (!InCallJoinedBlock(s)) {
        return;
    }
    // Without a camera control the result is kAppCameraInvalid, so it is treated like a stop that
    // was refused.
    const KelUint32 result = s->camera != nullptr ? LogicStartStopCamera(s->camera, kCameraActivityStop) : kAppCameraInvalid;
    // Done (also when delayed), or a stop already waits.
    if (result == kAppCameraDone || result == kCameraActivityStop) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "Privacy mode on");
    } else {
        s->logic->videoMuted = false;
    }
}

void PrivacyOff(AppInCallSettings_ *s) {
    // Outside a joined conference the camera is left alone. In one, it is started only if a flag
    // shows it had been stopped; an unmute with both flags clear just writes the log line.
    if (!InCallJoinedBlock(s)) {
        return;
    }
    // The callers clear their flag after this: one still set means the
    // camera was stopped for it.
    if (s->logic->videoMuted.load() || s->logic->serverVideoMuted.load()) {
        if (s->cameraSelect == nullptr || !StartVideoCapt(s->cameraSelect)) {
            return;
        }
    }
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Privacy mode off");
}

void SetVideoPrivacy(AppInCallSettings_ *s, KelBool mute) {
    AppLogic_ *logic = s->logic;
    KEL_LOG_INFO(AppLogicCategory(), "video mute flag is %s", mute ? "KEL_TRUE" : "KEL_FALSE");
    if (!logic->serverVideoMuted.load()) {
        ApplyVideoMute(s, mute != 0);
    }
    // Must stay after ApplyVideoMute. If false were stored first, PrivacyOff would see both flags
    // clear, take the camera as never stopped and not start it.
    logic->videoMuted = mute != 0;
    RaiseMute(logic, TALVO_CLIENT_OUT_EVENT_MUTED_VIDEO, mute != 0);
}

void SetVideoMuteByServer(AppInCallSettings_ *s, KelBool mute) {
    AppLogic_ *logic = s->logic;
    KEL_LOG_INFO(AppLogicCategory(),
                 "server mute/unmute triggered for video - server mute action is <%s>, with the current local mute "
                 "flag being <%s> current server mute flag for video is <%s>",
                 MuteAction(mute), MutedText(logic->videoMuted.load()), MutedText(logic->serverVideoMuted.load()));
    // Works as for the microphone: the server flag guards against repeats and the user flag keeps
    // the camera still. Example: both have muted and the server unmutes, so serverVideoMuted is
    // cleared but the camera stays off until the user unmutes too. Here again the flag is stored
    // after the device step, for PrivacyOff.
    if (mute && !logic->serverVideoMuted.load()) {
        if (!logic->videoMuted.load()) {
            ApplyVideoMute(s, true);
        }
        logic->serverVideoMuted = true;
    } else if (!mute && logic->serverVideoMuted.load()) {
        if (!logic->videoMuted.load()) {
            ApplyVideoMute(s, false);
        }
        logic->serverVideoMuted = false;
    }
    RaiseMute(logic, TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO, logic->serverVideoMuted.load());
}

void AppInCallProcessMediaCommand(AppInCallSettings_ *s, const TalvoClientOutEventMediaControl_ *command) {
    const KelInt app = AppLogicCategory();
    // Media type 0 is video and 2 is audio; another type is dropped without a log line.
    if (command->mediaType != 0 && command->mediaType != 2) {
        return;
    }
    const bool video = command->mediaType == 0;
    switch (command->command) {
    case 0:
    case 1:
        if (video) {
            SetVideoMuteByServer(s, command->command == 0);
        } else {
            SetMicrophoneMuteByServer(s, command->command == 0);
        }
        break;
    // Command 2 mutes through the user's own path, so it sets the user flag and the user can undo
    // it. Commands 0 (mute) and 1 (unmute) set the server flag, which the user cannot lift.
    case 2:
        if (video) {
            KEL_LOG_INFO(app, "%s", "User controllable video mute requested by server");
            SetVideoPrivacy(s, true);
        } else {
            KEL_LOG_INFO(app, "%s", "Audio silence requested by server");
            SetMicrophoneMute(s, true);
        }
        break;
    default:
        KEL_LOG_ERROR(app, "%s", "Unrecognized media command from server");
        break;
    }
}

// ---- speaker, bandwidth, tones ----

void SetSpeakerMute(AppInCallSettings_ *s, KelBool mute) {
    AppLogic_ *logic = s->logic;
    AppMuteOutEvent_ record{};
    // Unlike the microphone, a speaker mute without a block is not remembered: speakerMuted keeps
    // its value and the event says notApplied with muted at 0. With a block the flag is stored
    // even if there is no audio record to act on.
    if (InCallBlock(logic) == nullptr) {
        record.notApplied = 1;
    } else {
        KEL_LOG_INFO(AppLogicCategory(), "mute flag is %s", mute ? "KEL_TRUE" : "KEL_FALSE");
        if (s->audio != nullptr) {
            if (mute) {
                MuteSpeaker(s->audio);
            } else {
                UnmuteSpeaker(s->audio);
            }
        }
        logic->speakerMuted = mute != 0;
        record.muted = mute ? 1 : 0;
    }
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, &record, sizeof record);
}

KelUint32 AppVideoSendBitRateFor(KelUint32 bitsPerSecond) {
    // What audio and the packets' overhead take first, more above 512 kbit/s.
    const KelUint32 reserve = bitsPerSecond > 524288 ? 73728 : 46080;
    // Example: 524288 leaves 478208, and 1000000 leaves 926272. The larger reserve starts just
    // above the limit, so 524289 leaves only 450561, less than 524288 does. At 46080 or below the
    // result is 0, where a plain subtraction would wrap round to a huge rate.
    return bitsPerSecond > reserve ? bitsPerSecond - reserve : 0;
}

void SetMaxSendBandwidth(AppInCallSettings_ *s, KelUint32 bitsPerSecond) {
    AppLogic_ *logic = s->logic;
    if (!logic->roomSystem) {
        return;
    }
    // The special value asks for the last limit again and so is not stored itself. A real limit is
    // stored before the block is looked up, so one that arrives too early can still be applied
    // later by asking for the last one.
    if (bitsPerSecond == kAppLastSendBandwidth) {
        bitsPerSecond = s->prevBps.load();
    } else {
        s->prevBps = bitsPerSecond;
    }
    AppFramework_ *block = InCallBlock(logic);
    if (block == nullptr) {
        return;
    }
    const KelInt app = AppLogicCategory();
    // The participant gets a fixed send bandwidth whatever was asked for; the requested limit acts
    // only on the capturer's video rate below. That part does not need a participant.
    if (block->participant != nullptr) {
        KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&block->participant);
        if (lp != nullptr) {
            KelLocalParticipantSetMaxSendBandwidth(lp, kAppParticipantSendBandwidth);
            KEL_LOG_INFO(app, "SetMaxSendBandwidth: %u", static_cast<unsigned>(kAppParticipantSendBandwidth));
        }
    }
    const KelUint32 video = AppVideoSendBitRateFor(bitsPerSecond);
    KelAppCapturerSetMaxVideoSendBitRate_(&block->capturer, video);
    KEL_LOG_INFO(app, "SetMaxVideoSendBitRate: %u", static_cast<unsigned>(video));
}

// The tone is played twice, on the speaker for the user to hear and into the capturer for the
// call. Both devices are checked before either plays, so without a speaker nothing is sent.
void PlayDialTone(AppInCallSettings_ *s, char tone, KelUint32 durationMs) {
    AppFramework_ *block = InCallBlock(s->logic);
    if (InCallMicrophone(block) == nullptr) {
        return;
    }
    KelAudioPlaybackDevice *speaker = KelAppRendererGetSpeakers_(&block->renderer);
    if (speaker == nullptr) {
        return;
    }
    KelAudioPlaybackDevicePlayTone(speaker, tone, durationMs);
    KelAppCapturerPlayTone(&block->capturer, tone, durationMs);
}

namespace {

// The continuous dial tone's length of one press, ms.
constexpr KelUint32 kContinuousDialToneMs = 120;

struct InCallInEvent {
    KelUint32 code;
    KelUint32 length;  // the least data the handler reads
};
// In-event 1604 carries the room link's record up to the first byte of
// its location text.
constexpr KelUint32 kRoomLinkShortLength = 604;

// Being listed here is what makes an event this code's own, and the length guards the reads in the
// switch below. The dial tone needs 8 because its tone is byte 0 and its duration bytes 4 to 7. A
// new entry also needs its own case, or the default would play its first byte as a tone.
constexpr InCallInEvent kInCallInEvents[] = {
    {TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, 1},
    {TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, 1},
    {TALVO_CLIENT_IN_EVENT_MUTE_VIDEO, 1},
    {TALVO_CLIENT_IN_EVENT_PLAY_DIAL_TONE, 8},
    {TALVO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE, 1},
    {TALVO_CLIENT_IN_EVENT_ROOM_LINK, kRoomLinkShortLength},
    {TALVO_CLIENT_IN_EVENT_ROOM_LINK_EX, sizeof(TalvoClientInEventRoomLinkEx_)},
    {TALVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, 1},
    {TALVO_CLIENT_IN_EVENT_SET_AUDIO_AGC, 1},
};

// The user's echo cancellation (1101) or gain control (1200) switched, the
// other kept as the selection manager has it.
void InCallSetAudioSetting(AppInCallSettings_ *s, KelUint32 code, bool on) {
    // Both settings are passed on together, so the one not named by the event is read back first.
    // Example: echo cancellation switched off while gain control is on passes false and true.
    const KelBool echo = code == TALVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL ? on : DeviceSelectionManagerEchoCancellationEnabled();
    const KelBool gain = code == TALVO_CLIENT_IN_EVENT_SET_AUDIO_AGC ? on : DeviceSelectionManagerAgcEnabled();
    // The registered device operations come first and the audio record is used only without them,
    // so a change is applied by one of the two, not both. With neither, the request has no effect.
    if (const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps(); ops != nullptr && ops->setAudioSetting != nullptr) {
        ops->setAudioSetting(echo, gain, ops->data);
    } else if (s->audio != nullptr) {
        OnGuiSetAudioSetting(s->audio, echo, gain);
    }
}

}  // namespace

KelBool AppInCallSettingsOnEvent(AppInCallSettings_ *s, const AppLogicEvent_ *event) {
    if (event->source != EVENT_SOURCE_GUI) {
        return false;
    }
    const InCallInEvent *entry = nullptr;
    for (const InCallInEvent &e : kInCallInEvents) {
        if (e.code == event->code) {
            entry = &e;
        }
    }
    // False leaves the event to other handlers; true means it was taken, even if it is then
    // refused for its data.
    if (entry == nullptr) {
        return false;
    }
    // The length is a minimum: longer data is accepted and the extra bytes are ignored.
    if (event->data == nullptr || event->length < entry->length) {
        KEL_LOG_WARNING(AppLogicCategory(), "In-event %u with %u bytes of data is refused: it needs %u",
                        static_cast<unsigned>(event->code), static_cast<unsigned>(event->length),
                        static_cast<unsigned>(entry->length));
        return true;
    }
    const auto *bytes = static_cast<const KelUint8 *>(event->data);
    switch (event->code) {
    case TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN:
        SetMicrophoneMute(s, bytes[0] != 0);
        break;
    case TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT:
        SetSpeakerMute(s, bytes[0] != 0);
        break;
    case TALVO_CLIENT_IN_EVENT_MUTE_VIDEO:
        SetVideoPrivacy(s, bytes[0] != 0);
        break;
    case TALVO_CLIENT_IN_EVENT_PLAY_DIAL_TONE: {
        KelUint32 duration = 0;
        // Copied byte by byte because the event data need not be aligned for a 32-bit read.
        memcpy(&duration, bytes + 4, sizeof duration);
        PlayDialTone(s, static_cast<char>(bytes[0]), duration);
        break;
    }
    case TALVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL:
    case TALVO_CLIENT_IN_EVENT_SET_AUDIO_AGC:
        InCallSetAudioSetting(s, event->code, bytes[0] != 0);
        break;
    case TALVO_CLIENT_IN_EVENT_ROOM_LINK:
    case TALVO_CLIENT_IN_EVENT_ROOM_LINK_EX: {
        TalvoClientInEventRoomLinkEx_ link;
        memset(&link, 0, sizeof link);
        // The table's length limits the copy, not the event's, so longer data cannot run past the
        // record. The short form fills the first 604 bytes and the rest stays zero from the
        // memset, so the fields it does not carry reach the room link as zeros.
        memcpy(&link, bytes, entry->length);
        OnGuiRoomLinkEx(s->logic, &link);
        break;
    }
    default:
        // The continuous dial tone is the only listed event without a case of its own. It carries
        // just the tone, so each event plays one press of fixed length.
        PlayDialTone(s, static_cast<char>(bytes[0]), kContinuousDialToneMs);
        break;
    }
    return true;
}
