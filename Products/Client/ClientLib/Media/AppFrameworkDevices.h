// The audio and camera hooks (AppAudioSettings_, AppCameraSelect_) bound to
// the logic's framework block: the capturer's microphone and camera with
// its own gain control and noise suppressor, the self view restarted on a
// new camera while it runs, the renderer's speaker and playback volume, the
// participant's echo suppressor and loudest speakers. Every hook looks the block up when it
// runs, so the hooks stay set while blocks come and go; without a block they
// find nothing and change nothing.
//
// Threads: as the hooks' callers (the event thread and request calls).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPFRAMEWORKDEVICES_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPFRAMEWORKDEVICES_H

#include "Products/Client/ClientLib/Media/AppAudioSelect.h"
#include "Products/Client/ClientLib/Media/AppCameraSelect.h"
#include "Products/Client/ClientLib/Media/AppDeviceEvents.h"
#include "Products/Client/ClientLib/Media/AppDeviceTests.h"
#include "Products/Client/ClientLib/Media/AppScreenEvents.h"
#include "Products/Client/ClientLib/Media/AppStatistics.h"

// Sets the hooks of each record (null: left alone) to the logic's block.
void AppFrameworkDevicesBind(AppLogic_ *logic, AppAudioSettings_ *audio, AppCameraSelect_ *camera,
                             AppCameraControl_ *control);
// The device and screen callbacks' hooks: a camera, microphone or speaker
// that goes is taken from the block's capturer or renderer first (the core
// frees it once its callback returns), a suspended camera is asked after,
// and the shared screen pulled out stops the capturer's screen share.
// Set before the managers start; they run on the managers' threads.
void AppFrameworkDevicesBindEvents(AppLogic_ *logic, AppDeviceEvents_ *events, AppScreenEvents_ *screens);
// The device tests' hooks: the block built when missing, the capturer's
// microphone started for the test, its camera's self view in the renderer;
// the configured "Video Preferences" chosen under.
void AppFrameworkDevicesBindTests(AppLogic_ *logic, AppDeviceTests_ *tests, AppAudioSettings_ *audio,
                                  AppCameraSelect_ *camera);
// The statistics' sources on the block: the echo coupling read from its
// participant (its echo suppressor's estimate) while the capturer has a
// microphone, the media round trip of its call, the capturer's downscaling,
// and the remote participants' received bytes. False (nothing set) when
// the record's sources already read another owner's data.
KelBool AppFrameworkDevicesBindStatistics(AppLogic_ *logic, AppStatistics_ *statistics);

// The logic has a microphone: its framework block's capturer holds one and
// the call's participant exists or a microphone test runs.
KelBool HaveMicrophone(AppLogic_ *logic, KelBool microphoneTestRunning);
// A new system default while echo cancellation stays on: with a microphone
// (HaveMicrophone) and the participant's echo suppressor on, the suppressor
// starts again from nothing, since the echo path it learned is gone. True
// when it was reset.
KelBool AppFrameworkDevicesResetEchoSuppressor(AppLogic_ *logic, KelBool microphoneTestRunning);

#endif
