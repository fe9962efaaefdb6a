/*
 * Hands the camera chosen in the device-selection manager to the capturer behind the framework
 * hooks. SetVideoCaptureDevice stores a user's choice and passes to SelectCamera, which either
 * clears the capturer or goes on to SelectAndConfigureCameraWithOptimumCapabilities; that finds
 * the choice by name in the core list and builds its candidate modes. The outcome is kept in
 * logic->cameraSelected, and StartVideoCapt refuses to run while it is false. The manager is asked
 * before the core list is locked, and the core camera pointer is used only while the lock is held.
 */
#include "Products/Client/ClientLib/Media/AppCameraSelect.h"

#include <string>

#include "Kel/DeviceManager/KelVideoCapturerManager.h"
#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/AppDeviceSelect.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Devices/TalvoClientOsDefaultDevice.h"

namespace {

// Positions run from 0 to 29, so 30 can stand for none without meeting a real one. Keep this equal
// to kCameraListMax: a larger list limit would let a found position read as none.
constexpr KelUint32 kCameraNone = 30;
constexpr KelUint32 kCameraListMax = 30;

// A null frameworkExists hook counts as yes. After a true answer the callers use logic and
// setCamera without checking them again.
bool CameraHasFramework(const AppCameraSelect_ *s) {
    return s->logic != nullptr && s->setCamera != nullptr &&
           (s->frameworkExists == nullptr || s->frameworkExists(s->frameworkData));
}
const AppDeviceManagers_ *CameraManagers(const AppCameraSelect_ *s) {
    static const AppDeviceManagers_ none{};
    return s->managers != nullptr ? s->managers : &none;
}
const char *CameraText(const KelString *text) { return text != nullptr ? KelStringGetCStr(text) : ""; }

// The selection manager's camera: its name and position, false when there
// is none. Read before the core list is taken (the manager takes the core
// lists under its own lock).
bool SelectedCamera(const AppCameraSelect_ *s, std::string *name, KelUint32 *index) {
    const KelInt app = AppLogicCategory();
    const char *kind = DeviceSelectionTalvoClientDeviceTypeToCStr(TALVO_CLIENT_DEVICE_TYPE_CAMERA);
    DeviceDetail_ selected;
    if (DeviceDetailConstructDefault(&selected, s->logic->allocator) == nullptr) {
        KEL_LOG_WARNING(app, "Failed to construct device detail for %s.", kind);
        return false;
    }
    const bool found = DeviceSelectionManagerGetSelectedDeviceDetails(TALVO_CLIENT_DEVICE_TYPE_CAMERA, &selected, index);
    if (!found) {
        KEL_LOG_WARNING(app, "Failed to get selected device for %s.", kind);
    } else {
        *name = KelStringGetCStr(&selected.name);
    }
    // The name has been copied to the std::string by now, so it outlives the detail. A constructed
    // detail is destructed whether or not a camera was found.
    DeviceDetailDestruct(&selected);
    return found;
}

// The core position of the selected camera: the manager's position when
// the core camera there has the selected name, else the first core camera
// with it. A suspended camera is not used. Under the camera list's mutex.
KelUint32 FindSelectedCamera(KelVideoCapturerManager *cameras, const std::string &name, KelUint32 index) {
    const KelInt app = AppLogicCategory();
    const char *kind = DeviceSelectionTalvoClientDeviceTypeToCStr(TALVO_CLIENT_DEVICE_TYPE_CAMERA);
    // A null manager gives a count of 0, so neither lambda below is ever run with it.
    const KelUint n = cameras != nullptr ? KelVideoCapturerManagerGetNumOfCapturers(cameras) : 0;
    const auto named = [&](KelUint i) {
        KelVideoCapturer *c = KelVideoCapturerManagerGetCapturerAt(cameras, i);
        return c != nullptr && DeviceSelectionManagerIsSameDeviceName(TALVO_CLIENT_DEVICE_TYPE_CAMERA,
                                                                      CameraText(KelVideoCapturerGetName(c)),
                                                                      name.c_str());
    };
    // Has no null check of its own, so ask it only about a position for which named() has just
    // answered true.
    const auto suspended = [&](KelUint i) {
        if (!KelVideoCapturerIsSuspended(KelVideoCapturerManagerGetCapturerAt(cameras, i))) {
            return false;
        }
        KEL_LOG_ERROR(app, "Selected device %s for %s is a suspended device", name.c_str(), kind);
        return true;
    };
    // The manager's position is tried first to tell cameras of the same name apart. With two alike
    // at 1 and 3 and index 3, the answer is 3; the loop alone would give 1. If the one at 3 is
    // suspended, the loop goes on to find 1.
    if (index < n && index < kCameraListMax && named(index) && !suspended(index)) {
        return index;
    }
    for (KelUint i = 0; i < n && i < kCameraListMax; ++i) {
        if (named(i)) {
            // The first match settles the search: when it is suspended the answer is none, and
            // later cameras of the same name are not tried.
            return suspended(i) ? kCameraNone : i;
        }
    }
    return kCameraNone;
}

}  // namespace

// Without a framework nothing is changed, cameraSelected included. Otherwise setCamera is called
// once, with a null camera when none is usable, so the capturer is not left with the previous
// choice.
KelUint32 SelectAndConfigureCameraWithOptimumCapabilities(AppCameraSelect_ *s, KelUint32 criteria) {
    if (!CameraHasFramework(s)) {
        return kCameraNone;
    }
    const KelInt app = AppLogicCategory();
    AppLogic_ *logic = s->logic;
    KelVideoCapturerManager *cameras = CameraManagers(s)->cameras;
    std::string selectedName;
    KelUint32 index = kCameraNone;
    const bool selected = SelectedCamera(s, &selectedName, &index);
    {
        // The camera stays valid while its list is held.
        TalvoClientCoreListLock lock(cameras);
        // Up to here index is the manager's position and only a hint; from here it is the core
        // list's position, which is also what the function returns.
        index = selected ? FindSelectedCamera(cameras, selectedName, index) : kCameraNone;
        if (index == kCameraNone) {
            s->setCamera(nullptr, nullptr, criteria, nullptr, s->frameworkData);
            KEL_LOG_INFO(app, "%s", "No camera selected as a valid device is not found in SDK device manager");
            logic->cameraSelected = false;
            return kCameraNone;
        }
        KelVideoCapturer *camera = KelVideoCapturerManagerGetCapturerAt(cameras, index);
        const std::string name = CameraText(KelVideoCapturerGetName(camera));
        KelVector_KelVideoCapturerCapability modes;
        KelVector_KelVideoCapturerCapability candidates;
        KelVectorConstructDefault(&modes, logic->allocator);
        KelVectorConstructDefault(&candidates, logic->allocator);
        AppCameraModeSettings_ settings{};
        if (!KelVideoCapturerGetCapabilities(camera, &modes)) {
            KEL_LOG_ERROR(app, "%s", "Could not get camera capabilities");
            // Whatever a failed query left in the list is dropped, so the candidates are built
            // from an empty list and the camera is still handed over.
            KelVectorClear(&modes);
        }
        // Fills both candidates and settings, so it has to come before setCamera, which is given
        // the two together.
        BuildCameraCapabilities(name.c_str(), &modes, logic->videoPreference, logic->roomSystem,
                                AppConfigurationGetMaxCaptureWidth(&appConfig),
                                AppConfigurationGetMaxCaptureHeight(&appConfig), &candidates, &settings);
        s->setCamera(camera, &candidates, criteria, &settings, s->frameworkData);
        KEL_LOG_INFO(app, "Selected camera: %s", name.c_str());
        // The vectors end here and settings ends with the scope, so setCamera has them only for
        // the length of its call.
        KelVectorDestruct(&candidates);
        KelVectorDestruct(&modes);
    }
    // Set before StartVideoCapt, which returns at once while this is false. The list lock has been
    // released, so the start and the preview hook run outside it.
    logic->cameraSelected = true;
    if (!logic->videoMuted.load() && !logic->serverVideoMuted.load() && logic->state.load() == APP_STATE_JOINED) {
        StartVideoCapt(s);
    }
    // A room system shows its camera from the start (criteria 1 asks the
    // same): the self view the user set runs on the new camera.
    if ((logic->roomSystem || criteria == 1) && s->restartPreview != nullptr) {
        s->restartPreview(s->frameworkData);
    }
    return index;
}

KelBool StartVideoCapt(AppCameraSelect_ *s) {
    if (!CameraHasFramework(s) || !s->logic->cameraSelected) {
        return false;
    }
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "Starting video capture");
    // Without a control no start is attempted, and kAppCameraInvalid stands in as the result.
    const KelUint32 result = s->control != nullptr ? LogicStartStopCamera(s->control, 1) : kAppCameraInvalid;
    const KelUint32 preference = s->logic->videoPreference;
    bool started = false;
    // Results 1 and 2 mean the start is waiting. The return value is false as for a failure, so
    // only the user message tells the two apart.
    if (result == 1 || result == 2) {
        AppLogicSendUserMessage(s->logic, kAppUserMessageCameraChangePending);
    } else if (result != kAppCameraDone) {
        KEL_LOG_ERROR(app, "%s", "KelAppCapturerStartVideo() returned error!");
        AppLogicSendUserMessage(s->logic, kAppUserMessageCameraStartFailed);
    } else {
        started = true;
    }
    // The rate needs a successful start, the pacing depends on the preference alone. Preference 12
    // started gives 30, 2, true; preference 3 gives 15, 0, false; preference 1 gives 300, 2, true.
    // Preference 12 without a start gives 0, 2, true.
    KelUint32 maxEncodeRate = 300;
    if (started && (preference == 3 || preference == 11)) {
        KEL_LOG_INFO(app, "%s", "Setting maximum encode rate to 15");
        maxEncodeRate = 15;
    } else if (started && preference == 12) {
        KEL_LOG_INFO(app, "%s", "Setting maximum encode rate to 30");
        maxEncodeRate = 30;
    }
    const bool paced = preference == 1 || preference == 10 || preference == 12 || preference == 20;
    if (s->setEncoding != nullptr) {
        // Without a start the encoder's rate stays as it was (0: unchanged).
        s->setEncoding(started ? maxEncodeRate : 0, paced ? 2 : 0, paced, s->frameworkData);
    }
    return started;
}

// Also works without a logic or framework, and then returns the index from LogicSelectDevice. With
// a framework that index only tells whether there is a choice; the result is the core position
// found afterwards, which can still be 30, for example for a suspended camera.
KelUint32 SelectCamera(AppCameraSelect_ *s) {
    const KelUint32 index = LogicSelectDevice(CameraManagers(s), s->logic != nullptr ? s->logic->allocator : nullptr,
                                              TALVO_CLIENT_DEVICE_TYPE_CAMERA);
    if (!CameraHasFramework(s)) {
        return index;
    }
    if (index >= kCameraNone) {
        s->setCamera(nullptr, nullptr, 0, nullptr, s->frameworkData);
        KEL_LOG_INFO(AppLogicCategory(), "%s", "No camera selected.");
        s->logic->cameraSelected = false;
        return kCameraNone;
    }
    return SelectAndConfigureCameraWithOptimumCapabilities(s, 0);
}

KelUint32 SetVideoCaptureDevice(AppCameraSelect_ *s, KelInt32 index) {
    const KelUint32 chosen = index < 0 ? kCameraNone : static_cast<KelUint32>(index);
    const KelBool inCall = s->logic != nullptr && s->logic->state.load() != APP_STATE_IDLE;
    // A refused choice is only logged. SelectCamera still runs and applies whatever selection the
    // manager holds.
    if (!DeviceSelectionManagerSetSelectedDevice(TALVO_CLIENT_DEVICE_TYPE_CAMERA, chosen, inCall)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Failed to update current device selection for camera.");
    }
    const KelUint32 result = SelectCamera(s);
    // SelectCamera configures with criteria 0, which restarts the self view only for a room
    // system; this restarts it after a user's choice on other systems too.
    if (CameraHasFramework(s) && s->logic->cameraSelected && s->restartPreview != nullptr) {
        s->restartPreview(s->frameworkData);
    }
    return result;
}
