// The device-selection manager's speaker and microphone choice applied to a
// call's framework: the renderer gets the chosen speaker (a speaker that
// will not start is tried once more after every running speaker was
// stopped), the capturer the chosen microphone (the master volume raised
// for the previous one restored while it is still there), audio capture
// started with the echo, gain and volume settings, and the user's audio
// setting (echo cancellation, gain control) stored and carried out.
//
// The framework is reached through the hooks of AppAudioSettings_; without
// them only the choice is found. Devices are found among the core's
// managers under their list mutexes.
//
// Threads: the event thread and request calls, which the logic serialises;
// the speaker's handover holds the tones' speaker lock.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPAUDIOSELECT_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPAUDIOSELECT_H

#include "Products/Client/ClientLib/Media/AppAudioSettings.h"
#include "Products/Client/ClientLib/Media/AppEchoCoupling.h"

// The chosen speaker's core index, 30 for none; applied to the renderer
// while a call is being joined or runs.
KelUint32 SelectSpeaker(AppAudioSettings_ *settings);
// The chosen microphone's core index, 30 for none; capture starts at once
// in a joined call that is not muted.
KelUint32 SelectMic(AppAudioSettings_ *settings);
// Starts capture from the selected microphone; a failure is told to the
// user (message 35).
void StartAudioCapt(AppAudioSettings_ *settings);
// The user's echo cancellation and gain control: stored in the
// configuration and the selection manager, carried out on the microphone.
void OnGuiSetAudioSetting(AppAudioSettings_ *settings, KelBool echoCancellation, KelBool gainControl);
// A speaker (microphone) came, went or became the system's default: with a
// framework, the kind's choice applied and, when one was found, its
// partner's; then, while the statistics run, the echo-coupling watch
// follows the pair (echo null: no watch). Other kinds change nothing.
void UpdateAudioDevicesAndDebugDialogSetting(AppAudioSettings_ *settings, KelUint32 kind, AppEchoCoupling_ *echo);

#endif
