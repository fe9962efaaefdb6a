/*
 * Routes the user interface's device test requests to the camera, microphone and speaker test
 * functions and answers them with a status event. AppPrecallTestsOnInEvent checks the length,
 * copies the record out and passes it to OnDeviceTest, OnSpeakerStart or OnSpeakerStop, which each
 * end in one PrecallReport. A request with short data gets a warning in the log and no status
 * event. The two library-side stops share StopAll, which differs between them only in whether it
 * reports. AppPrecallTestsInit has to run before the first in-event, because the handlers follow
 * the pointers it stores.
 */
#include "Products/Client/ClientLib/Media/AppPrecallTests.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"

namespace {

constexpr KelUint32 kPrecallSpeaker = 1;
constexpr KelUint32 kPrecallMicrophone = 2;
constexpr KelUint32 kPrecallCamera = 3;
constexpr KelUint32 kPrecallStart = 1;
constexpr KelUint32 kPrecallStop = 2;
constexpr KelUint32 kPrecallDone = 1;
constexpr KelUint32 kPrecallRefused = 2;

// Folds every outcome other than success into kPrecallRefused, so a request refused for its call
// state and a start that failed look the same to the user interface; the log tells them apart.
void PrecallReport(AppPrecallTests_ *p, KelUint32 test, KelUint32 action, bool done) {
    const TalvoClientOutEventPrecallTestStatus_ status{test, action, done ? kPrecallDone : kPrecallRefused};
    AppLogicSendOutEvent(p->logic, TALVO_CLIENT_OUT_EVENT_PRECALL_TEST_STATUS, &status, sizeof status);
}

// The texts of the microphone and camera tests, which share their steps.
struct TestTexts {
    const char *restarting;
    // Used directly as a format, as unknownAction is: each must hold exactly one %d, for the call
    // state and the action respectively. The other texts are printed through "%s".
    const char *badState;
    const char *noWindow;  // null: no window needed
    const char *notRunning;
    const char *stopFailed;
    const char *unknownAction;
};

constexpr TestTexts kCameraTexts = {
    "Request to test camera when camera test is already ongoing. Restarting the current test",
    "Ignoring the request to test camera. Call state %d is not valid for this action",
    "Ignoring the request to test camera. No gui window is set",
    "Ignoring the request to stop camera test as the test is not ongoing.",
    "Stop camera test failed to stop self-view.",
    "Ignoring the request to test camera. Requested action %d is unknown",
};
// The null third entry makes OnDeviceTest skip its window check, so a microphone test starts
// without a parent window. The entries are matched by position with the members of TestTexts.
constexpr TestTexts kMicrophoneTexts = {
    "Request to test microphone when microphone test is already ongoing. Restarting the current test",
    "Ignoring the request to test microphone. Call state %d is not valid for this action",
    nullptr,
    "Ignoring the request to stop microphone test as the test is not ongoing.",
    "Stop microphone test failed.",
    "Ignoring the request to test microphone. Requested action %d is unknown",
};

// All that differs between the camera and the microphone test. The running flag is a pointer to a
// member, so one constant descriptor serves whichever AppDeviceTests_ the request is for.
struct DeviceTest {
    KelUint32 test;
    const TestTexts &texts;
    std::atomic<bool> AppDeviceTests_::*running;
    KelBool (*start)(AppDeviceTests_ *tests);
    KelBool (*stop)(AppDeviceTests_ *tests);
};

// Runs one start or stop request and answers it exactly once, at the end, whichever branch was
// taken. A camera start during a call, for example, leaves done false and sends {3, 1, 2}.
void OnDeviceTest(AppPrecallTests_ *p, const DeviceTest &d, KelUint32 action) {
    const KelInt app = AppLogicCategory();
    AppDeviceTests_ *tests = p->tests;
    bool done = false;
    if (action == kPrecallStart) {
        // Read once, so that the state in the warning is the one that was tested even if another
        // thread changes it meanwhile.
        const KelUint32 state = p->logic->state.load();
        if (state != APP_STATE_IDLE) {
            KEL_LOG_WARNING(app, d.texts.badState, static_cast<int>(state));
        } else if (d.texts.noWindow != nullptr && p->logic->parentWindow == nullptr) {
            KEL_LOG_WARNING(app, "%s", d.texts.noWindow);
        } else {
            if ((tests->*d.running).load()) {
                KEL_LOG_INFO(app, "%s", d.texts.restarting);
                // The old test has to end before a new one starts. The result of this stop is not
                // looked at: the answer depends on the start alone.
                d.stop(tests);
            }
            done = d.start(tests);
        }
    } else if (action == kPrecallStop) {
        // A stop depends on neither the call state nor the window, so a running test can be ended
        // after the conditions for starting it have gone.
        if (!(tests->*d.running).load()) {
            KEL_LOG_WARNING(app, "%s", d.texts.notRunning);
        } else {
            done = d.stop(tests);
            if (!done) {
                KEL_LOG_ERROR(app, "%s", d.texts.stopFailed);
            }
        }
    } else {
        KEL_LOG_WARNING(app, d.texts.unknownAction, static_cast<int>(action));
    }
    // The action goes back as it came, also when it is unknown: action 7 for the microphone is
    // answered with {2, 7, 2}.
    PrecallReport(p, d.test, action, done);
}

// A start while the speaker test runs acts as a stop, unlike the camera and microphone, which
// restart. The first start that works sends {1, 1, 1}; a second one during playback ends the test
// and sends {1, 1, 2}.
void OnSpeakerStart(AppPrecallTests_ *p, const void *sound) {
    const KelInt app = AppLogicCategory();
    const KelUint32 state = p->logic->state.load();
    bool done = false;
    if (state != APP_STATE_IDLE) {
        KEL_LOG_WARNING(app, "Ignoring the request to test speaker. Call state %d is not valid for this action",
                        static_cast<int>(state));
    } else if (p->speaker.audio->speakerTestRunning.load()) {
        KEL_LOG_INFO(app, "%s",
                     "Request to test speaker when speaker test is already ongoing. Stopping the speaker test");
        // done stays false whatever the stop returns, because no new test was started.
        LogicStopSpeakerTest(&p->speaker);
    } else {
        done = LogicStartSpeakerTest(&p->speaker, sound);
    }
    PrecallReport(p, kPrecallSpeaker, kPrecallStart, done);
}

void OnSpeakerStop(AppPrecallTests_ *p) {
    const KelInt app = AppLogicCategory();
    bool done = false;
    if (!p->speaker.audio->speakerTestRunning.load()) {
        KEL_LOG_WARNING(app, "%s", "Ignoring the request to stop speaker test as the test is not ongoing.");
    } else {
        done = LogicStopSpeakerTest(&p->speaker);
        if (!done) {
            KEL_LOG_ERROR(app, "%s", "Stop speaker test failed.");
        }
    }
    PrecallReport(p, kPrecallSpeaker, kPrecallStop, done);
}

// True means the request is to be dropped. Null data is refused whatever its length; data longer
// than needed passes, and the extra bytes are not read. A camera request with 3 bytes is refused,
// as its action takes 4.
bool PrecallShort(KelUint32 code, const void *data, KelUint32 length, KelUint32 needed) {
    if (data != nullptr && length >= needed) {
        return false;
    }
    KEL_LOG_WARNING(AppLogicCategory(), "Pre-call test in-event %u with %u bytes of data is refused: it needs %u",
                    static_cast<unsigned>(code), static_cast<unsigned>(length), static_cast<unsigned>(needed));
    return true;
}

// Camera, speaker, microphone: each stop acts only on a test that runs,
// and only once.
void StopAll(AppPrecallTests_ *p, bool report) {
    // Before AppPrecallTestsInit there is nothing bound and so nothing to stop.
    if (p->tests == nullptr) {
        return;
    }
    // The stop stands left of report so that it runs in the silent case too; with the operands
    // swapped, AppPrecallTestsStop would leave the tests running.
    if (LogicStopCameraTest(p->tests) && report) {
        PrecallReport(p, kPrecallCamera, kPrecallStop, true);
    }
    if (p->speaker.audio != nullptr && LogicStopSpeakerTest(&p->speaker) && report) {
        PrecallReport(p, kPrecallSpeaker, kPrecallStop, true);
    }
    if (LogicStopMicrophoneTest(p->tests) && report) {
        PrecallReport(p, kPrecallMicrophone, kPrecallStop, true);
    }
}

}  // namespace

// Keeps logic and tests as bare pointers, so both must outlive precall. The speaker test gets the
// same logic and device tests as the other two.
void AppPrecallTestsInit(AppPrecallTests_ *p, AppLogic_ *logic, AppDeviceTests_ *tests, AppSounds_ *sounds,
                         AppAudioSettings_ *audio) {
    p->logic = logic;
    p->tests = tests;
    p->speaker.logic = logic;
    p->speaker.sounds = sounds;
    p->speaker.audio = audio;
    p->speaker.tests = tests;
}

// The result tells only whether the code belongs here, not whether the test worked: a refused
// request still returns true, and false leaves the event to another handler.
KelBool AppPrecallTestsOnInEvent(AppPrecallTests_ *p, KelUint32 code, const void *data, KelUint32 length) {
    static const DeviceTest kCamera{kPrecallCamera, kCameraTexts, &AppDeviceTests_::cameraTestRunning,
                                    LogicStartCameraTest, LogicStopCameraTest};
    static const DeviceTest kMicrophone{kPrecallMicrophone, kMicrophoneTexts, &AppDeviceTests_::microphoneTestRunning,
                                        LogicStartMicrophoneTest, LogicStopMicrophoneTest};
    KelUint32 action = 0;
    switch (code) {
    case TALVO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA:
    case TALVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE:
        if (PrecallShort(code, data, length, sizeof action)) {
            return true;
        }
        // Copied rather than read through a cast, because data is an untyped pointer that promises
        // no alignment.
        memcpy(&action, data, sizeof action);
        OnDeviceTest(p, code == TALVO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA ? kCamera : kMicrophone, action);
        return true;
    case TALVO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER: {
        if (PrecallShort(code, data, length, sizeof(TalvoClientInEventPlaySound_))) {
            return true;
        }
        TalvoClientInEventPlaySound_ sound;
        memcpy(&sound, data, sizeof sound);
        // The sound pointer is all that a speaker test takes from the record.
        OnSpeakerStart(p, sound.sound);
        return true;
    }
    case TALVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER:
        // This request carries no record, so its data and length are not looked at.
        OnSpeakerStop(p);
        return true;
    default:
        return false;
    }
}

void AppPrecallTestsStop(AppPrecallTests_ *p) { StopAll(p, false); }

void AppPrecallTestsStopForJoin(AppPrecallTests_ *p) { StopAll(p, true); }
