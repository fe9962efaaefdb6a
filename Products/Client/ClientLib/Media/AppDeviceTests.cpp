/*
 * Runs the microphone and camera tests on the framework block, which it reaches through the hooks
 * in the test record. Both starts take the same path: refuse unless the call state is idle, make
 * sure the block exists, settle on a device, start it through its hook and raise the running flag.
 * The stops work from that flag alone, so they do not look at the call state. A missing start hook
 * counts as a failed start, a missing stop hook is skipped.
 */
#include "Products/Client/ClientLib/Media/AppDeviceTests.h"

#include "Kel/Os/KelLog.h"

namespace {

// Selection results below 30 count as a device, 30 and above as none, so 29 passes and 30 fails.
constexpr KelUint32 kNoDevice = 30;

bool HasFramework(const AppDeviceTests_ *t) {
    return t->frameworkExists != nullptr && t->frameworkExists(t->frameworkData);
}

// Builds the block when missing; built tells whether it was built here.
bool EnsureFramework(AppDeviceTests_ *t, bool *built, const char *failure) {
    *built = false;
    if (HasFramework(t)) {
        return true;
    }
    if (t->createFramework == nullptr || !t->createFramework(t->frameworkData)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", failure);
        return false;
    }
    *built = true;
    return true;
}

// Without the hook this returns the logic's own preference, so the comparison in
// LogicSelectCameraForTest always matches and a selected camera is kept.
KelUint32 ConfiguredPreference(const AppDeviceTests_ *t) {
    return t->configuredVideoPreference != nullptr ? t->configuredVideoPreference(t->frameworkData)
                                                   : t->logic->videoPreference;
}

}  // namespace

KelBool LogicStartMicrophoneTest(AppDeviceTests_ *t) {
    const KelInt app = AppLogicCategory();
    const KelUint32 state = t->logic->state.load();
    if (state != APP_STATE_IDLE) {
        KEL_LOG_WARNING(app, "Call processing state %d is invalid to start microphone test", static_cast<int>(state));
        return false;
    }
    bool built = false;
    if (!EnsureFramework(t, &built, "Start microphone test - CreateKelAppObj() returned error!")) {
        return false;
    }
    bool started = false;
    // SelectMic runs only when no microphone is selected yet; an existing choice is tested as it
    // stands.
    if (!t->logic->microphoneSelected && SelectMic(t->audio) >= kNoDevice) {
        KEL_LOG_WARNING(app, "%s", "Failed to select microphone to start microphone test");
    } else {
        // A block built for the test knows it runs before the microphone
        // starts delivering.
        if (built) {
            t->microphoneTestRunning = true;
        }
        started = t->startMicrophone != nullptr && t->startMicrophone(t->frameworkData);
        if (started) {
            // The gain is applied only once the capturer has started.
            ApplyMicrophoneVolumeGain(t->audio);
            t->microphoneTestRunning = true;
        } else {
            KEL_LOG_ERROR(app, "%s", "Failed to start microphone for testing");
            // Takes back the flag that may have been raised before the start, so a later stop
            // finds no test to end.
            t->microphoneTestRunning = false;
        }
    }
    if (started) {
        KEL_LOG_INFO(app, "%s", "Microphone test started");
    } else {
        KEL_LOG_ERROR(app, "%s", "Failed to start microphone test");
    }
    return started;
}

KelBool LogicStopMicrophoneTest(AppDeviceTests_ *t) {
    // The exchange reads and clears the flag in one step: of two stops in a row the first returns
    // true, the second false without reaching the hook.
    if (!t->microphoneTestRunning.exchange(false)) {
        return false;
    }
    // If the block has gone since the start there is nothing to stop, yet the test still counts as
    // stopped.
    if (t->stopMicrophone != nullptr && HasFramework(t)) {
        t->stopMicrophone(t->frameworkData);
    }
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Microphone test stopped");
    return true;
}

KelBool LogicSelectCameraForTest(AppDeviceTests_ *t) {
    AppLogic_ *logic = t->logic;
    const KelUint32 configured = ConfiguredPreference(t);
    bool ok = true;
    // Example: a camera selected under preference 1 is kept while 1 is configured; once 2 is
    // configured it is detached and chosen again.
    if (logic->cameraSelected && logic->videoPreference == configured) {
        // The chosen camera runs in the modes the preference allows.
    } else {
        if (logic->cameraSelected && t->detachCamera != nullptr) {
            t->detachCamera(t->frameworkData);
            logic->cameraSelected = false;
        }
        // Set before SelectCamera so that the choice is made under the configured value; it stays
        // set even if no camera is found.
        logic->videoPreference = configured;
        ok = SelectCamera(t->camera) < kNoDevice;
    }
    if (!ok) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Failed to select camera to start camera test");
    }
    return ok;
}

KelBool LogicStartCameraTest(AppDeviceTests_ *t) {
    const KelInt app = AppLogicCategory();
    const KelUint32 state = t->logic->state.load();
    if (state != APP_STATE_IDLE) {
        KEL_LOG_WARNING(app, "Call processing state %d is invalid to start camera test", static_cast<int>(state));
        return false;
    }
    bool built = false;
    if (!EnsureFramework(t, &built, "start camera test - CreateKelAppObj() returned error!")) {
        return false;
    }
    if (!LogicSelectCameraForTest(t)) {
        return false;
    }
    if (t->startSelfView == nullptr || !t->startSelfView(t->frameworkData)) {
        KEL_LOG_ERROR(app, "%s", "Failed to start self-view as part of starting camera test");
        return false;
    }
    // Raised only after the self view runs, so the failed starts above leave the flag as it was.
    t->cameraTestRunning = true;
    KEL_LOG_INFO(app, "%s", "Camera test started");
    return true;
}

KelBool LogicStopCameraTest(AppDeviceTests_ *t) {
    if (!t->cameraTestRunning.exchange(false)) {
        return false;
    }
    if (t->stopSelfView != nullptr && HasFramework(t)) {
        t->stopSelfView(t->frameworkData);
    }
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Camera test stopped");
    return true;
}
