// Requests 100100 and 100101: the whole client configuration read into one
// record and applied from one, field by field against a freshly read record
// so that only what the user interface changed is stored or selected.
#include <string.h>

#include <memory>

#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Client/ClientLib/Logic/AppWebProxySettings.h"
#include "Products/Common/WpadClient/AppWpad.h"

namespace {

constexpr KelUint32 kConfigMaxDevices = 30;
constexpr KelUint32 kConfigMaxProxies = 8;
constexpr KelUint32 kConfigSelfViewPolicyMax = 2;
constexpr KelUint32 kConfigProxyShownSystemAddress = 0x100;
constexpr KelUint32 kConfigProxyShownSystemScript = 0x80;
// Bits of the proxy settings that only describe the system's proxy: never stored.
constexpr KelUint32 kConfigProxySystemBits = 0x2 | 0x4 | 0x40 | 0x80 | 0x100;

// Result bits of request 100101.
constexpr KelUint32 kConfigMicOutOfRange = 0x8;
constexpr KelUint32 kConfigMicFailed = 0x10;
constexpr KelUint32 kConfigSpeakerOutOfRange = 0x20;
constexpr KelUint32 kConfigSpeakerFailed = 0x40;
constexpr KelUint32 kConfigCameraOutOfRange = 0x80;
constexpr KelUint32 kConfigCameraFailed = 0x100;
constexpr KelUint32 kConfigUserName = 0x200;
constexpr KelUint32 kConfigPassword = 0x400;
constexpr KelUint32 kConfigManagerAddress = 0x800;
constexpr KelUint32 kConfigManagerPort = 0x1000;
constexpr KelUint32 kConfigMediaLowPort = 0x2000;
constexpr KelUint32 kConfigMediaHighPort = 0x4000;
constexpr KelUint32 kConfigLogging = 0x8000;
constexpr KelUint32 kConfigAutoAnswer = 0x10000;
constexpr KelUint32 kConfigLogWindow = 0x40000;
constexpr KelUint32 kConfigEntryTone = 0x80000;
constexpr KelUint32 kConfigVideoPreference = 0x100000;
constexpr KelUint32 kConfigSelfViewPolicy = 0x200000;
constexpr KelUint32 kConfigEchoCancellation = 0x1000000;
constexpr KelUint32 kConfigGainControl = 0x2000000;

template <size_t N>
void ConfigCopyText(char (&to)[N], const char *from) {
    KelStrLCpy(to, from != nullptr ? from : "", N);
}
// A field of the caller's record, which may lack its terminating zero.
template <size_t N>
std::string ConfigFieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

struct ConfigDeviceKindText {
    KelUint32 kind;
    const char *found;    // "Found %d ... Will return only %d"
    const char *entry;    // "Get Config - ... %s at index %d"
    const char *total;    // "... Selected ... index = %d"
    const char *none;     // "... not selected"
};

// One kind's list into names (and physical names, voice processing); the
// count and the current index (-1 none) out. False when the selection has
// no list: everything stays zero.
bool ConfigGetDeviceList(const ConfigDeviceKindText &text, char (*names)[128], char (*physical)[128], bool *voiceProcessing,
                   uint32_t *count, int32_t *current) {
    const KelInt app = AppLogicCategory();
    auto list = std::make_unique<TalvoClientRequestDevices_>();
    if (!DeviceSelectionManagerGetAllDeviceDetails(text.kind, list.get())) {
        return false;
    }
    KelUint32 n = list->count;
    if (n > kConfigMaxDevices) {
        KEL_LOG_WARNING(app, text.found, static_cast<int>(n), static_cast<int>(kConfigMaxDevices));
        n = kConfigMaxDevices;
    }
    const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
    for (KelUint32 i = 0; i < n; ++i) {
        ConfigCopyText(names[i], list->devices[i].name);
        if (physical != nullptr && ops != nullptr) {
            char name[128];
            if (ops->physicalDeviceName(text.kind, names[i], name, ops->data)) {
                ConfigCopyText(physical[i], name);
            }
        }
        if (voiceProcessing != nullptr && ops != nullptr) {
            voiceProcessing[i] = ops->voiceProcessingSupported(names[i], ops->data);
        }
        KEL_LOG_DEBUG(app, text.entry, names[i], static_cast<int>(i));
    }
    *count = n;
    const KelInt32 selected = list->selectedIndex;
    if (selected >= 0 && selected < static_cast<KelInt32>(kConfigMaxDevices)) {
        *current = selected;
        KEL_LOG_DEBUG(app, text.total, static_cast<int>(n), static_cast<int>(selected));
    } else {
        *current = -1;
        KEL_LOG_DEBUG(app, text.none, static_cast<int>(n));
    }
    return true;
}

constexpr ConfigDeviceKindText kConfigMicText{TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, "Found %d microphones. Will return only %d",
                                  "Get Config - Mic %s at index %d",
                                  "Get Config - Total = %d and Selected Mic index = %d",
                                  "Get Config - Total = %d and mic not selected"};
constexpr ConfigDeviceKindText kConfigSpeakerText{TALVO_CLIENT_DEVICE_TYPE_SPEAKER, "Found %d speakers. Will return only %d",
                                      "Get Config - Spk %s at index %d",
                                      "Get Config - Total = %d and Selected Spk index = %d",
                                      "Get Config - Total = %d and spk not selected"};
constexpr ConfigDeviceKindText kConfigCameraText{TALVO_CLIENT_DEVICE_TYPE_CAMERA, "Found %d cameras. Will return only %d",
                                     "Get Config - Cam %s at index %d",
                                     "Get Config - Total = %d and Selected Cam index = %d",
                                     "Get Config - Total = %d and Cam not selected"};

}  // namespace

KelUint32 OnGuiGetConfigurationRequest(AppLogic_ *logic, TalvoClientRequestConfiguration_ *r, KelUint32 length) {
    if (r == nullptr || length != sizeof *r) {
        return TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
    }
    memset(r, 0, sizeof *r);
    r->echoCancellation = DeviceSelectionManagerEchoCancellationEnabled() ? 1 : 0;
    r->echoDetection = AppConfigurationEchoDetectionEnabled(&appConfig) ? 1 : 0;
    r->automaticGainControl = DeviceSelectionManagerAgcEnabled() ? 1 : 0;
    ConfigGetDeviceList(kConfigMicText, r->microphoneNames, r->microphonePhysicalNames, r->microphoneVoiceProcessing,
                  &r->numMicrophones, &r->currentMicrophone);
    ConfigGetDeviceList(kConfigSpeakerText, r->speakerNames, r->speakerPhysicalNames, nullptr, &r->numSpeakers,
                  &r->currentSpeaker);
    if (r->currentMicrophone == -1 || r->currentSpeaker == -1) {
        r->echoCancellation = AppConfigurationEchoCancellationEnabled(&appConfig) ? 1 : 0;
        r->automaticGainControl = AppConfigurationAudioAGCEnabled(&appConfig) ? 1 : 0;
    }
    ConfigGetDeviceList(kConfigCameraText, r->cameraNames, nullptr, nullptr, &r->numCameras, &r->currentCamera);

    KelUint32 proxies = AppConfigurationGetNumOfTalvoProxies(&appConfig);
    proxies = proxies < kConfigMaxProxies ? proxies : kConfigMaxProxies;
    for (KelUint32 i = 0; i < proxies; ++i) {
        ConfigCopyText(r->proxyServers[i].address, AppConfigurationGetTalvoProxyAt(&appConfig, i));
    }
    r->numProxyServers = proxies;
    r->currentProxyServer = AppConfigurationGetCurrentTalvoProxy(&appConfig);

    // A guest session shows its own sign-in, not the stored user's.
    const bool guest = logic->guestMode.load();
    const TalvoClientInEventSignIn_ &g = logic->lastSignIn;
    ConfigCopyText(r->userName, guest ? ConfigFieldText(g.userName).c_str() : AppConfigurationGetUserID(&appConfig));
    ConfigCopyText(r->password, guest ? ConfigFieldText(g.password).c_str() : AppConfigurationGetPassword(&appConfig));
    ConfigCopyText(r->managerAddress,
                   guest ? ConfigFieldText(g.serverAddress).c_str() : AppConfigurationGetServerAddress(&appConfig));
    ConfigCopyText(r->managerPort,
                   guest ? ConfigFieldText(g.serverPort).c_str() : AppConfigurationGetServerPort(&appConfig));

    r->mediaLowPort = AppConfigurationGetMediaLowPort(&appConfig);
    r->mediaHighPort = AppConfigurationGetMediaHighPort(&appConfig);
    r->logging = AppConfigurationLoggingEnabled(&appConfig) ? 1 : 0;
    r->autoAnswer = AppConfigurationAutoAnswerEnabled(&appConfig) ? 1 : 0;
    r->forceProxy = AppConfigurationForceProxyEnabled(&appConfig) ? 1 : 0;
    r->logWindow = AppConfigurationLogWindowEnabled(&appConfig) ? 1 : 0;
    r->entryTone = AppConfigurationEntryToneEnabled(&appConfig) ? 1 : 0;
    r->fullScreenVideo = AppConfigurationGetFullScreenVideo(&appConfig) ? 1 : 0;
    r->toolbarInFullScreen = AppConfigurationGetShowToolbarInFullScreenVideo(&appConfig) ? 1 : 0;
    r->autoStart = AppConfigurationAutoStartEnabled(&appConfig) ? 1 : 0;
    r->autoLogIn = AppConfigurationAutoLogInEnabled(&appConfig) ? 1 : 0;
    r->showParticipantNames = AppConfigurationGetShowConfParticipantName(&appConfig) ? 1 : 0;
    r->muteMicrophoneOnJoin = AppConfigurationMuteMicrophoneOnJoinEnabled(&appConfig) ? 1 : 0;
    r->hideCameraOnJoin = AppConfigurationHideCameraOnJoinEnabled(&appConfig) ? 1 : 0;
    r->muteSpeakerOnJoin = AppConfigurationMuteSpeakerOnJoinEnabled(&appConfig) ? 1 : 0;
    r->userAgreementAccepted = AppConfigurationEulaAgreedEnabled(&appConfig) ? 1 : 0;
    r->rendering = AppConfigurationRenderingEnabled(&appConfig) ? 1 : 0;
    r->backgrounding = AppConfigurationBackgroundingEnabled(&appConfig) ? 1 : 0;
    r->personalRoomForMeetings = AppConfigurationPersonalRoomForSchedulingMeetingEnabled(&appConfig) ? 1 : 0;
    r->fullDisplaySharing = AppConfigurationFullDisplaySharingEnabled(&appConfig) ? 1 : 0;
    r->lowBackgroundTimeout = AppConfigurationLowBackgroundTimeoutEnabled(&appConfig) ? 1 : 0;
    r->letterBoxScalingAllowed = AppConfigurationLetterBoxScalingAllowed(&appConfig) ? 1 : 0;
    ConfigCopyText(r->verifyCertPortalAccounts, AppConfigurationGetVerifyCertPortalAcct(&appConfig));

    r->proxySettings = AppConfigurationGetProxySettings(&appConfig);
    ConfigCopyText(r->webProxyAddress, AppConfigurationGetWebProxyAddress(&appConfig));
    ConfigCopyText(r->webProxyPort, AppConfigurationGetWebProxyPort(&appConfig));
    ConfigCopyText(r->webProxyUserName, AppConfigurationGetWebProxyUsername(&appConfig));
    ConfigCopyText(r->webProxyPassword, AppConfigurationGetWebProxyPassword(&appConfig));
    ConfigCopyText(r->webProxyScriptUrl, AppConfigurationGetWebProxyScriptUrl(&appConfig));
    if ((r->proxySettings & kConfigProxyShownSystemAddress) != 0) {
        ConfigCopyText(r->systemWebProxyAddress, AppConfigurationGetWebProxyIeAddress(&appConfig));
        ConfigCopyText(r->systemWebProxyPort, AppConfigurationGetWebProxyIePort(&appConfig));
    }
    if ((r->proxySettings & kConfigProxyShownSystemScript) != 0) {
        ConfigCopyText(r->systemWebProxyScriptUrl, AppConfigurationGetWebProxyIeScriptUrl(&appConfig));
    }
    ConfigCopyText(r->portalAddress,
                   guest ? ConfigFieldText(g.portalAddress).c_str() : AppConfigurationGetPortalAddress(&appConfig));
    r->videoPreferences = AppConfigurationGetVideoPreferences(&appConfig);
    ConfigCopyText(r->ringtoneDeviceName, AppConfigurationGetRingtoneDeviceName(&appConfig));
    r->feccEndpoint = AppConfigurationGetFeccEndpoint(&appConfig);
    r->feccController = AppConfigurationGetFeccController(&appConfig);
    r->selfViewLoopbackPolicy = AppConfigurationGetSelfViewLoopbackPolicy(&appConfig);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

namespace {

// Applies one audio kind's current device (steps of the microphone and the
// speaker); sets changed and previously absent.
struct ConfigAudioKindText {
    KelUint32 kind;
    const char *refused;   // selection refused
    const char *function;  // its function name in that line
    const char *changed;   // "... selection changed via GUI to %s"
    KelUint32 outOfRange, failed;
};

void ConfigApplyAudioDevice(const ConfigAudioKindText &text, const char (*names)[128], int32_t wanted,
                      int32_t current, uint32_t count, bool inConference, KelUint32 *result, bool *changed,
                      bool *previouslyAbsent) {
    const KelInt app = AppLogicCategory();
    if (wanted == current) {
        return;
    }
    if (wanted != -1 && (wanted < 0 || static_cast<uint32_t>(wanted) >= count)) {
        *result |= text.outOfRange;
        return;
    }
    const KelUint32 index = wanted == -1 ? kConfigMaxDevices : static_cast<KelUint32>(wanted);
    // A device asked for that the selection refuses, or that is not among
    // the devices when the choice is applied, could not be selected; asking
    // for none cannot fail.
    bool failed = false;
    if (!DeviceSelectionManagerSetSelectedDevice(text.kind, index, inConference)) {
        KEL_LOG_WARNING(app, "%s (%s)", text.refused, text.function);
        failed = wanted != -1;
    }
    const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
    KelUint32 applied = index;
    if (ops != nullptr && text.kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE) {
        applied = ops->selectMic(ops->data);
    } else if (ops != nullptr) {
        applied = ops->selectSpeaker(ops->data);
    }
    failed = failed || (wanted != -1 && applied >= kConfigMaxDevices);
    if (failed) {
        *result |= text.failed;
        return;
    }
    const std::string name = wanted == -1 ? std::string() : ConfigFieldText(names[wanted]);
    KEL_LOG_INFO(app, text.changed, name.c_str());
    *changed = true;
    *previouslyAbsent = current == -1;
}

// The camera step: the bits it adds.
KelUint32 ConfigApplyCamera(AppLogic_ *logic, const TalvoClientRequestConfiguration_ &n,
                      const TalvoClientRequestConfiguration_ &c) {
    const KelInt app = AppLogicCategory();
    const KelUint32 kCam = TALVO_CLIENT_DEVICE_TYPE_CAMERA;
    if (n.currentCamera == c.currentCamera) {
        return 0;
    }
    if (n.currentCamera != -1 && (n.currentCamera < 0 || static_cast<uint32_t>(n.currentCamera) >= c.numCameras)) {
        return kConfigCameraOutOfRange;
    }
    const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
    const auto set = [&](KelInt32 index) -> KelInt64 {
        if (ops != nullptr) {
            return ops->setVideoCaptureDevice(index, ops->data);
        }
        // Without device services only the selection is made.
        const KelUint32 chosen = index < 0 ? kConfigMaxDevices : static_cast<KelUint32>(index);
        return DeviceSelectionManagerSetSelectedDevice(kCam, chosen, logic->state.load() != APP_STATE_IDLE) ? chosen
                                                                                                           : -1;
    };
    if (n.currentCamera == -1) {
        if (set(-1) < 0) {
            KEL_LOG_WARNING(app, "%s", "Failed to change camera from GUI to no selection");
            return kConfigCameraFailed;
        }
        KEL_LOG_INFO(app, "%s", "Camera selection changed via GUI to no selection");
        return 0;
    }
    const std::string name = ConfigFieldText(n.cameraNames[n.currentCamera]);
    if (ops != nullptr && ops->cameraDisabled(name.c_str(), ops->data)) {
        KEL_LOG_WARNING(app, "%s", "Rejected request to select disabled camera from GUI");
        return kConfigCameraFailed;
    }
    KelUint32 named = 0;
    const KelUint32 listed = n.numCameras < kConfigMaxDevices ? n.numCameras : kConfigMaxDevices;
    for (KelUint32 i = 0; i < listed; ++i) {
        named += !name.empty() && ConfigFieldText(n.cameraNames[i]) == name ? 1 : 0;
    }
    KelInt32 index = n.currentCamera;
    if (named <= 1) {
        const KelUint32 byName = DeviceSelectionManagerGetDeviceIndexByName(kCam, name.c_str());
        if (static_cast<KelInt32>(byName) == DeviceSelectionManagerGetSelectedDeviceIndex(kCam)) {
            KEL_LOG_INFO(app, "Camera %s remain selected after change from GUI", name.c_str());
            return 0;
        }
        index = byName < kConfigMaxDevices ? static_cast<KelInt32>(byName) : -1;
    }
    // A name the selection no longer knows is a failure, not "no camera".
    if (index < 0 || set(index) < 0) {
        KEL_LOG_WARNING(app, "%s", "Failed to change camera from GUI");
        return kConfigCameraFailed;
    }
    KEL_LOG_INFO(app, "Camera selection changed via GUI to %s", name.c_str());
    return 0;
}

// A switch stored when the caller's value differs from the one compared
// with; failure adds bit (0: none).
KelUint32 ConfigApplySwitch(uint32_t wanted, uint32_t compared, KelBool (*enable)(AppConfiguration_ *),
                      KelBool (*disable)(AppConfiguration_ *), KelUint32 bit = 0) {
    if ((wanted != 0) == (compared != 0)) {
        return 0;
    }
    const KelBool stored = wanted != 0 ? enable(&appConfig) : disable(&appConfig);
    return stored ? 0 : bit;
}

// A text stored when it differs; true when it was stored.
template <size_t N>
bool ConfigStoreText(const char (&wanted)[N], const char (&compared)[N], KelBool (*store)(AppConfiguration_ *, const char *),
               bool *failed = nullptr) {
    const std::string text = ConfigFieldText(wanted);
    if (text == ConfigFieldText(compared)) {
        return false;
    }
    const bool ok = store(&appConfig, text.c_str());
    if (failed != nullptr) *failed = !ok;
    return ok;
}

bool ConfigValidVideoPreference(KelUint32 v) {
    return v <= 4 || (v >= 10 && v <= 12) || v == 20 || v == 22 || (v >= 50 && v <= 54);
}

KelBool ConfigStoreSelfViewPolicy(AppLogic_ *logic, KelUint32 policy) {
    if (!AppConfigurationSetSelfViewLoopbackPolicy(&appConfig, policy)) {
        return false;
    }
    AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
    KelLocalParticipant *lp = block != nullptr && block->participant != nullptr
                                  ? KelAppParticipantGetLocalParticipant(&block->participant)
                                  : nullptr;
    if (lp != nullptr) {
        KelLocalParticipantSetSelfViewPolicy(lp, static_cast<KelInt>(policy));
    }
    return true;
}

}  // namespace

KelUint32 OnGuiSetConfigurationRequest(AppLogic_ *logic, TalvoClientRequestConfiguration_ *record, KelUint32 length) {
    const KelInt app = AppLogicCategory();
    if (record == nullptr || length != sizeof *record) {
        return TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
    }
    KEL_LOG_INFO(app, "%s", "Received GUI request to change configuration");
    const TalvoClientRequestConfiguration_ &n = *record;
    auto current = std::make_unique<TalvoClientRequestConfiguration_>();
    OnGuiGetConfigurationRequest(logic, current.get(), sizeof *current);
    const TalvoClientRequestConfiguration_ &c = *current;
    KelUint32 result = 0;
    const bool notIdle = logic->state.load() != APP_STATE_IDLE;

    // Devices.
    bool micChanged = false, micAbsent = false, spkChanged = false, spkAbsent = false;
    const bool speakerAlsoChanges = n.currentSpeaker != c.currentSpeaker && n.currentSpeaker >= 0 &&
                                    static_cast<uint32_t>(n.currentSpeaker) < c.numSpeakers;
    ConfigApplyAudioDevice({TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, "Failed to update current device selection for microphone.",
                      "SetAudioCaptureDevice", "Mic selection changed via GUI to %s", kConfigMicOutOfRange,
                      kConfigMicFailed},
                     n.microphoneNames, n.currentMicrophone, c.currentMicrophone, c.numMicrophones,
                     notIdle && !speakerAlsoChanges, &result, &micChanged, &micAbsent);
    ConfigApplyAudioDevice({TALVO_CLIENT_DEVICE_TYPE_SPEAKER, "Failed to update current device selection for speaker.",
                      "SetAudioPlaybackDevice", "Speaker selection changed via GUI to %s", kConfigSpeakerOutOfRange,
                      kConfigSpeakerFailed},
                     n.speakerNames, n.currentSpeaker, c.currentSpeaker, c.numSpeakers, notIdle, &result, &spkChanged,
                     &spkAbsent);
    result |= ConfigApplyCamera(logic, n, c);

    // Far-end camera control: stored (the conference reads it when it starts).
    if (n.feccEndpoint != c.feccEndpoint) {
        KEL_LOG_INFO(app, "%s", n.feccEndpoint != 0 ? "FECC Endpoint enabled" : "FECC Endpoint disabled");
        OnGuiSetFeccEndpoint(logic, n.feccEndpoint != 0 ? 1 : 0);
    }
    if (n.feccController != c.feccController) {
        OnGuiSetFeccController(logic, n.feccController != 0 ? 1 : 0);
    }

    // Echo cancellation and gain control: the selected microphone's own
    // voice processing cannot be turned off.
    const auto microphoneProcesses = [&] {
        auto again = std::make_unique<TalvoClientRequestConfiguration_>();
        OnGuiGetConfigurationRequest(logic, again.get(), sizeof *again);
        const int32_t m = again->currentMicrophone;
        return m >= 0 && m < static_cast<int32_t>(kConfigMaxDevices) && again->microphoneVoiceProcessing[m];
    };
    bool applyAudio = false;
    KelUint32 echo = n.echoCancellation;
    if (n.echoCancellation != c.echoCancellation || micAbsent || spkAbsent) {
        if (microphoneProcesses() && n.echoCancellation == 0) {
            KEL_LOG_INFO(app, "Invalid AEC value for the selected microphone (%d)", static_cast<int>(n.echoCancellation));
            result |= kConfigEchoCancellation;
            echo = c.echoCancellation;
        } else {
            applyAudio = true;
        }
    }
    result |= ConfigApplySwitch(n.fullScreenVideo, c.fullScreenVideo, AppConfigurationEnableFullScreenVideo,
                          AppConfigurationDisableFullScreenVideo);
    result |= ConfigApplySwitch(n.toolbarInFullScreen, c.toolbarInFullScreen,
                          AppConfigurationEnableShowToolbarInFullScreenVideo,
                          AppConfigurationDisableShowToolbarInFullScreenVideo);
    KelUint32 gain = c.automaticGainControl;
    if (n.automaticGainControl != c.automaticGainControl) {
        if (microphoneProcesses() && n.automaticGainControl == 0) {
            KEL_LOG_INFO(app, "Invalid AGC value for the selected microphone (%d)",
                         static_cast<int>(n.automaticGainControl));
            result |= kConfigGainControl;
        } else {
            gain = n.automaticGainControl;
            applyAudio = true;
        }
    }
    if (applyAudio) {
        const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
        if (ops != nullptr) {
            ops->setAudioSetting(echo != 0, gain != 0, ops->data);
        } else {
            DeviceSelectionManagerSetAudioSetting(echo != 0, gain != 0, true);
        }
    }

    // Switches.
    result |= ConfigApplySwitch(n.autoStart, c.autoStart, AppConfigurationEnableAutoStart, AppConfigurationDisableAutoStart);
    result |= ConfigApplySwitch(n.autoLogIn, c.autoLogIn, AppConfigurationEnableAutoLogIn, AppConfigurationDisableAutoLogIn);
    if ((n.showParticipantNames != 0) != (c.showParticipantNames != 0)) {
        ConfigApplySwitch(n.showParticipantNames, c.showParticipantNames, AppConfigurationEnableShowConfParticipantName,
                    AppConfigurationDisableShowConfParticipantName);
        if (AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr) {
            KelAppRendererEnableLabels(&block->renderer, n.showParticipantNames != 0);
        }
        KEL_LOG_INFO(app, "%s",
                     n.showParticipantNames != 0 ? "Conf Turning ON the participant display name"
                                                 : "Conf Turning OFF the participant display name");
    }
    if (n.selfViewLoopbackPolicy != c.selfViewLoopbackPolicy) {
        if (n.selfViewLoopbackPolicy > kConfigSelfViewPolicyMax) {
            result |= kConfigSelfViewPolicy;
        } else {
            ConfigStoreSelfViewPolicy(logic, n.selfViewLoopbackPolicy);
        }
    }
    ConfigApplySwitch(n.muteMicrophoneOnJoin, c.muteMicrophoneOnJoin, AppConfigurationEnableMuteMicrophoneOnJoin,
                AppConfigurationDisableMuteMicrophoneOnJoin);
    ConfigApplySwitch(n.hideCameraOnJoin, c.hideCameraOnJoin, AppConfigurationEnableHideCameraOnJoin,
                AppConfigurationDisableHideCameraOnJoin);
    ConfigApplySwitch(n.muteSpeakerOnJoin, c.muteSpeakerOnJoin, AppConfigurationEnableMuteSpeakerOnJoin,
                AppConfigurationDisableMuteSpeakerOnJoin);
    ConfigApplySwitch(n.userAgreementAccepted, c.userAgreementAccepted, AppConfigurationEnableEulaAgreed,
                AppConfigurationDisableEulaAgreed);
    ConfigApplySwitch(n.rendering, c.rendering, AppConfigurationEnableRendering, AppConfigurationDisableRendering);
    ConfigApplySwitch(n.lowBackgroundTimeout, c.lowBackgroundTimeout, AppConfigurationEnableLowBackgroundTimeout,
                AppConfigurationDisableLowBackgroundTimeout);
    ConfigApplySwitch(n.backgrounding, c.backgrounding, AppConfigurationEnableBackgrounding,
                AppConfigurationDisableBackgrounding);
    ConfigApplySwitch(n.personalRoomForMeetings, c.personalRoomForMeetings,
                AppConfigurationEnablePersonalRoomForSchedulingMeeting,
                AppConfigurationDisablePersonalRoomForSchedulingMeeting);
    ConfigApplySwitch(n.fullDisplaySharing, c.fullDisplaySharing, AppConfigurationEnableFullDisplaySharing,
                AppConfigurationDisableFullDisplaySharing);
    ConfigApplySwitch(n.letterBoxScalingAllowed, c.letterBoxScalingAllowed, AppConfigurationAllowLetterBoxScaling,
                AppConfigurationDisallowLetterBoxScaling);
    if ((n.letterBoxScalingAllowed != 0) != (c.letterBoxScalingAllowed != 0)) {
        AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
        if (block != nullptr && block->participant != nullptr) {
            KelAppRendererAllowLetterBoxScaling_(&block->renderer, n.letterBoxScalingAllowed != 0);
        }
    }

    // Credentials and server.
    bool connectionChanged = false, failed = false;
    connectionChanged |= ConfigStoreText(n.userName, c.userName, AppConfigurationSetUserID, &failed);
    result |= failed ? kConfigUserName : 0;
    failed = false;
    connectionChanged |= ConfigStoreText(n.password, c.password, AppConfigurationSetPassword, &failed);
    result |= failed ? kConfigPassword : 0;
    failed = false;
    connectionChanged |= ConfigStoreText(n.managerAddress, c.managerAddress, AppConfigurationSetServerAddress, &failed);
    result |= failed ? kConfigManagerAddress : 0;
    failed = false;
    connectionChanged |= ConfigStoreText(n.managerPort, c.managerPort, AppConfigurationSetServerPort, &failed);
    result |= failed ? kConfigManagerPort : 0;
    if (n.mediaLowPort != c.mediaLowPort && !AppConfigurationSetMediaLowPort(&appConfig, n.mediaLowPort)) {
        result |= kConfigMediaLowPort;
    }
    if (n.mediaHighPort != c.mediaHighPort && !AppConfigurationSetMediaHighPort(&appConfig, n.mediaHighPort)) {
        result |= kConfigMediaHighPort;
    }
    // Compared with what is stored now, not with the record read first.
    result |= ConfigApplySwitch(n.logging, AppConfigurationLoggingEnabled(&appConfig), AppConfigurationEnableLogging,
                          AppConfigurationDisableLogging, kConfigLogging);
    result |= ConfigApplySwitch(n.autoAnswer, AppConfigurationAutoAnswerEnabled(&appConfig), AppConfigurationEnableAutoAnswer,
                          AppConfigurationDisableAutoAnswer, kConfigAutoAnswer);
    result |= ConfigApplySwitch(n.logWindow, AppConfigurationLogWindowEnabled(&appConfig), AppConfigurationEnableLogWindow,
                          AppConfigurationDisableLogWindow, kConfigLogWindow);
    result |= ConfigApplySwitch(n.entryTone, AppConfigurationEntryToneEnabled(&appConfig), AppConfigurationEnableEntryTone,
                          AppConfigurationDisableEntryTone, kConfigEntryTone);
    if (n.videoPreferences != c.videoPreferences) {
        if (ConfigValidVideoPreference(n.videoPreferences)) {
            AppConfigurationSetVideoPreferences(&appConfig, n.videoPreferences);
        } else {
            KEL_LOG_WARNING(app, "Attempt to set invalid (%d) video preference mode is ignored",
                            static_cast<int>(n.videoPreferences));
            result |= kConfigVideoPreference;
        }
    }

    // Proxies.
    const KelUint32 d = n.proxySettings ^ c.proxySettings;
    bool routingChanged = (d & (0x10 | 0x20)) != 0 || ((n.proxySettings & 0x20) != 0 && (d & 0xE00) != 0);
    if (n.proxySettings != c.proxySettings) {
        record->proxySettings = n.proxySettings & ~kConfigProxySystemBits;
        AppConfigurationSetProxySettings(&appConfig, record->proxySettings);
        KEL_LOG_DEBUG(app, "proxy setting changed to %x", static_cast<unsigned>(record->proxySettings));
        connectionChanged |= routingChanged || (d & (0x1 | 0x1000)) != 0;
    }
    const KelInt webProxy = KelLogGetCategoryByName("AppWebProxy") >= 0 ? KelLogGetCategoryByName("AppWebProxy") : app;
    const bool viaWebProxy = (n.proxySettings & 0x20) != 0;
    const auto webProxyText = [&](bool stored, const char *line, const std::string &value) {
        if (!stored) return;
        KEL_LOG_DEBUG(webProxy, line, value.c_str());
        if (viaWebProxy) {
            routingChanged = true;
            connectionChanged = true;
        }
    };
    webProxyText(ConfigStoreText(n.webProxyAddress, c.webProxyAddress, AppConfigurationSetWebProxyAddress),
                 "Web proxy address changed to %s", ConfigFieldText(n.webProxyAddress));
    webProxyText(ConfigStoreText(n.webProxyPort, c.webProxyPort, AppConfigurationSetWebProxyPort),
                 "Web proxy port changed to %s", ConfigFieldText(n.webProxyPort));
    webProxyText(ConfigStoreText(n.webProxyScriptUrl, c.webProxyScriptUrl, AppConfigurationSetWebProxyScriptUrl),
                 "Web proxy script url changed to %s", ConfigFieldText(n.webProxyScriptUrl));
    // Both are stored, whichever changed.
    const bool userNameChanged =
        ConfigStoreText(n.webProxyUserName, c.webProxyUserName, AppConfigurationSetWebProxyUsername);
    const bool passwordChanged =
        ConfigStoreText(n.webProxyPassword, c.webProxyPassword, AppConfigurationSetWebProxyPassword);
    if (userNameChanged || passwordChanged) {
        routingChanged = true;
        connectionChanged = true;
    }
    connectionChanged |= ConfigStoreText(n.portalAddress, c.portalAddress, AppConfigurationSetPortalAddress);
    connectionChanged |= ConfigStoreText(n.verifyCertPortalAccounts, c.verifyCertPortalAccounts,
                                   AppConfigurationSetverifyCertPortalAcct);
    AppConfigurationSetRingtoneDeviceName(&appConfig, ConfigFieldText(n.ringtoneDeviceName).c_str());
    if (routingChanged) {
        AppWpadCacheClear();
        KcsoapResetSoapWebProxyUsageStatus();
    }
    if (connectionChanged) {
        if (notIdle) {
            logic->connectionPathChosen = 0;
            logic->connectionPathStep = 0;
        } else {
            LogicResetEmcp(logic);
        }
    }
    if (micChanged || spkChanged || applyAudio) {
        const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
        if (ops != nullptr && ops->echoCouplingUpdate != nullptr) {
            ops->echoCouplingUpdate(ops->data);
        }
    }
    return result;
}
