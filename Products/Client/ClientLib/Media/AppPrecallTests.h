// The user interface's pre-call device tests (in-events 3245 camera, 3246
// microphone, 3247 and 3248 speaker start and stop): each answered with
// out-event 2830 {test: 1 speaker, 2 microphone, 3 camera; action; result:
// 1 done, 2 refused or failed}. Tests start only while no call is being
// made; the camera test also needs the user interface's video window.
//
// Threads: the event thread.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPPRECALLTESTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPPRECALLTESTS_H

#include "Products/Client/ClientLib/Media/AppDeviceTests.h"
#include "Products/Client/ClientLib/Media/AppSpeakerTest.h"

struct AppPrecallTests_ {
    AppLogic_ *logic = nullptr;
    AppDeviceTests_ *tests = nullptr;  // the microphone and camera tests
    AppSpeakerTest_ speaker;
};

// Binds the tests to the device tests, the sound thread and the audio
// settings of the library's services.
void AppPrecallTestsInit(AppPrecallTests_ *precall, AppLogic_ *logic, AppDeviceTests_ *tests, AppSounds_ *sounds,
                         AppAudioSettings_ *audio);
// True when code is one of the four in-events (handled, or refused with a
// WARNING when its data is short).
KelBool AppPrecallTestsOnInEvent(AppPrecallTests_ *precall, KelUint32 code, const void *data, KelUint32 length);
// The library stops: the camera, speaker and microphone tests that run are
// stopped, in that order (the capturer's self view and microphone released
// while the framework block is still there; the speaker test asked to end),
// without answering the user interface. Called on the thread that stops the
// library, before the logic stops.
void AppPrecallTestsStop(AppPrecallTests_ *precall);
// A join begins: the tests that run are stopped in the same order, each
// one stopped answered with out-event 2830 {test, 2, 1}. Called on the join
// thread.
void AppPrecallTestsStopForJoin(AppPrecallTests_ *precall);

#endif
