// What the user and the server decide about a call's devices while it runs:
// the microphone muted by the user or by the server, the video muted by the
// user (privacy) or by the server, the speaker's mute, the send bandwidth in
// room-system mode, DTMF dial tones, the user's echo cancellation and gain
// control switches (in-events 1101, 1200), and the server's media commands.
//
// A mute by the server holds the device muted whatever the user does: the
// user's flag (and its out-event) still follows the user, but the device
// only moves when neither side holds it. Every change is reported to the
// user interface (1500 to 1504), also when no device could act on it.
//
// Threads: the event thread (in-events, the server's media commands); the
// flags are the logic's atomics, which requests read from other threads.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPINCALLSETTINGS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPINCALLSETTINGS_H

#include <atomic>

#include "Products/Client/ClientLib/Media/AppAudioSettings.h"
#include "Products/Client/ClientLib/Media/AppCameraSelect.h"

// The send bandwidth until one is given, bit/s.
inline constexpr KelUint32 kAppDefaultSendBandwidth = 2097152;
// The local participant's own limit while the capturer's rate decides.
inline constexpr KelUint32 kAppParticipantSendBandwidth = 10485760;
// A send bandwidth of all ones: the last one given again.
inline constexpr KelUint32 kAppLastSendBandwidth = 0xffffffffu;

// Out-events 1500 to 1504.
struct AppMuteOutEvent_ {
    KelUint8 muted;
    KelUint8 pad[3];
    KelUint32 notApplied;  // 1501 only: 1 when no framework exists
};
static_assert(sizeof(AppMuteOutEvent_) == 8);

struct AppInCallSettings_ {
    AppLogic_ *logic = nullptr;
    AppAudioSettings_ *audio = nullptr;          // speaker mute, echo and gain
    AppCameraControl_ *camera = nullptr;         // the camera's stop for privacy
    AppCameraSelect_ *cameraSelect = nullptr;    // video capture started again
    // Stand-ins for a present camera or microphone (external sources).
    std::atomic<bool> alternateVideoSource{false};
    std::atomic<bool> alternateAudioSource{false};
    std::atomic<KelUint32> prevBps{kAppDefaultSendBandwidth};
};

void AppInCallSettingsInit(AppInCallSettings_ *settings, AppLogic_ *logic, AppAudioSettings_ *audio,
                           AppCameraControl_ *camera, AppCameraSelect_ *cameraSelect);

// ---- microphone and video, by the user and by the server ----
void SetMicrophoneMute(AppInCallSettings_ *settings, KelBool mute);
void SetVideoPrivacy(AppInCallSettings_ *settings, KelBool mute);
void SetMicrophoneMuteByServer(AppInCallSettings_ *settings, KelBool mute);
void SetVideoMuteByServer(AppInCallSettings_ *settings, KelBool mute);
void MicrophoneMute(AppInCallSettings_ *settings);
void MicrophoneUnmute(AppInCallSettings_ *settings);
void PrivacyOn(AppInCallSettings_ *settings);
void PrivacyOff(AppInCallSettings_ *settings);
// The server's command: 0 mute, 1 unmute, 2 mute left to the user; media
// type 0 video, 2 audio (others ignored).
void AppInCallProcessMediaCommand(AppInCallSettings_ *settings, const TalvoClientOutEventMediaControl_ *command);

// ---- speaker, bandwidth, tones ----
// Out-event 1501: {muted, 0}, or {0, 1} without a framework.
void SetSpeakerMute(AppInCallSettings_ *settings, KelBool mute);
// bitsPerSecond kAppLastSendBandwidth: the last one given. Only in
// room-system mode.
void SetMaxSendBandwidth(AppInCallSettings_ *settings, KelUint32 bitsPerSecond);
// The video rate the capturer is given for a send bandwidth.
KelUint32 AppVideoSendBitRateFor(KelUint32 bitsPerSecond);
void PlayDialTone(AppInCallSettings_ *settings, char tone, KelUint32 durationMs);

// The event thread's routing of in-events 500 to 502, 1300, 1301 and the
// room links 1604 and 1606; true when the event was one of them (refused
// with a WARNING when short).
KelBool AppInCallSettingsOnEvent(AppInCallSettings_ *settings, const AppLogicEvent_ *event);

#endif
