// Configuration requests: the pages of the configuration window read from,
// and written back into, the client library's configuration record.
#include <stddef.h>
#include <string.h>

#include <QCoreApplication>
#include <QDateTime>

#include <memory>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

static_assert(sizeof(TalvoClientRequestConfiguration_) == 22816);
static_assert(offsetof(TalvoClientRequestConfiguration_, webProxyPassword) == 21349);
static_assert(offsetof(TalvoClientRequestConfiguration_, showParticipantNames) == 22768);
static_assert(sizeof(TalvoClientRequestSetLabel_) == 40);
static_assert(sizeof(TalvoClientRequestSecureConnection_) == 392);
static_assert(sizeof(TalvoClientRequestCheckRecommended_) == 12);
static_assert(sizeof(TalvoClientRequestSessionDisplayInfo_) == 388);
static_assert(sizeof(TalvoClientRequestCurrentUser_) == 870);

namespace {

// Proxy settings bits the network page shows.
constexpr uint32_t kProxyAlwaysUseProxy = 1u << 0;
constexpr uint32_t kProxyNotFromSystem = 1u << 5;
constexpr uint32_t kProxyAutoDetect = 1u << 9;
constexpr uint32_t kProxyScript = 1u << 10;
constexpr uint32_t kProxyServer = 1u << 11;

constexpr uint32_t kDeviceSpeaker = 1;
constexpr uint32_t kDeviceMicrophone = 2;
constexpr uint32_t kDeviceCamera = 3;

// The record is 22,816 bytes: on the heap, zeroed; null when the library
// cannot give it.
std::unique_ptr<TalvoClientRequestConfiguration_> ReadConfiguration() {
    auto record = std::make_unique<TalvoClientRequestConfiguration_>();
    memset(record.get(), 0, sizeof *record);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CONFIGURATION, record.get(), sizeof *record) !=
        TALVO_CLIENT_REQUEST_RESULT_OK) {
        TW_LOG(TW_LOG_ERROR, "Can't obtain configuration");
        return nullptr;
    }
    return record;
}

bool WriteConfiguration(TalvoClientRequestConfiguration_ &record) {
    return TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_CONFIGURATION, &record, sizeof record) ==
           TALVO_CLIENT_REQUEST_RESULT_OK;
}

void SetBit(uint32_t &bits, uint32_t bit, bool on) { bits = on ? (bits | bit) : (bits & ~bit); }

void FillDevicesPage(TWRequestResponseGetOrUpdateConfiguration *request,
                     const TalvoClientRequestConfiguration_ &record) {
    // The page follows the client's own selection (the reset word); which
    // list changed is the device notice's, left as its creator set it.
    request->DeviceSelectionMode = 0;
    TW_LOG(TW_LOG_DEBUG, QString("---- ECHO Reading Config Talvo: %1   OS: %2")
                             .arg(request->DevicesEchoCancellation)
                             .arg(request->OSEchoCancellation));
    std::vector<TWConfigurationDevice> microphones, speakers, cameras;
    TWTalvoClientPlugIn::ProcessDeviceList(kDeviceMicrophone, microphones, record);
    TWTalvoClientPlugIn::ProcessDeviceList(kDeviceSpeaker, speakers, record);
    TWTalvoClientPlugIn::ProcessDeviceList(kDeviceCamera, cameras, record);
    request->SetDevicesMicrophones(microphones);
    request->SetDevicesSpeakers(speakers);
    request->SetDevicesCameras(cameras);
    request->DevicesSelectedMicrophone = record.currentMicrophone;
    request->DevicesSelectedSpeaker = record.currentSpeaker;
    request->DevicesSelectedCamera = record.currentCamera;
    request->DevicesEchoCancellation = record.echoCancellation != 0;
    request->DevicesAutoAdjustMicrophoneLevel = record.automaticGainControl != 0;
}

// The video preference each of the nine options stands for, in the order a
// set tests them (the first set one wins over option 9's 4).
struct VideoOption {
    bool TWRequestResponseGetOrUpdateConfiguration::*field;
    uint32_t preference;
};
constexpr VideoOption kVideoOptionsInSetOrder[] = {
    {&TWRequestResponseGetOrUpdateConfiguration::Video450p30, 10},
    {&TWRequestResponseGetOrUpdateConfiguration::Video720p15, 11},
    {&TWRequestResponseGetOrUpdateConfiguration::Video720p30, 12},
    {&TWRequestResponseGetOrUpdateConfiguration::Video1080p30, 20},
    {&TWRequestResponseGetOrUpdateConfiguration::VideoBestFrameRate, 1},
    {&TWRequestResponseGetOrUpdateConfiguration::VideoBestQuality, 0},
    {&TWRequestResponseGetOrUpdateConfiguration::VideoBestResolution, 2},
    {&TWRequestResponseGetOrUpdateConfiguration::VideoLimitedBandwidth, 3},
    {&TWRequestResponseGetOrUpdateConfiguration::Video360p30, 4},
};

}  // namespace

void TWTalvoClientPlugIn::ProcessConfigurationGetOrUpdate(TWRequestResponseGetOrUpdateConfiguration *request) {
    if (request == nullptr) {
        return;
    }
    struct Page {
        int32_t type;
        const char *name;
        void (*fill)(TWRequestResponseGetOrUpdateConfiguration *);
    };
    static constexpr Page kPages[] = {
        {TW_CONFIGURATION_TYPE_STATUS, "CONF REQ: STATUS", &GetConfigurationDataForStatus},
        {TW_CONFIGURATION_TYPE_NETWORK, "CONF REQ: NETWORK", &GetConfigurationDataForNetwork},
        {TW_CONFIGURATION_TYPE_DEVICES, "CONF REQ: DEVICES", &GetConfigurationDataForDevices},
        {TW_CONFIGURATION_TYPE_VIDEO, "CONF REQ: VIDEO", &GetConfigurationDataForVideo},
        {TW_CONFIGURATION_TYPE_OPTIONS, "CONF REQ: OPTIONS", &GetConfigurationDataForOptions},
        {TW_CONFIGURATION_TYPE_SET, "CONF SET", &SetConfiguration},
    };
    for (const Page &page : kPages) {
        if (page.type == request->ConfigurationType) {
            TW_LOG(TW_LOG_INFO, page.name);
            page.fill(request);
            request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
            SendResponse(request);
            return;
        }
    }
    if (request->ConfigurationType == TW_CONFIGURATION_TYPE_FIELD_GET_AND_SET) {
        TW_LOG(TW_LOG_INFO, "CONF FIELD GET AND SET");
        // An administrator's one-time web-proxy password leaves the settings
        // only once the library holds it.
        if (GetAndSetConfigurationForField(request) && request->FieldSelector == 1) {
            TWCustomizationManager::OneTimeWebProxyPasswordStored(request->NetworkWebProxyPassword);
        }
    } else {
        TW_LOG(TW_LOG_ERROR, "Unknown configuration type requested from KC");
    }
    delete request;
}

void TWTalvoClientPlugIn::GetConfigurationDataForStatus(TWRequestResponseGetOrUpdateConfiguration *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL request");
        return;
    }
    TalvoClientRequestCurrentUser_ user;
    memset(&user, 0, sizeof user);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user) ==
        TALVO_CLIENT_REQUEST_RESULT_OK) {
        const QString name = TW_RECORD_GET(user.userName);
        request->StatusCurrentUserInfo = name.isEmpty() ? QString("<Unknown>") : name;
    }
    TalvoClientRequestSessionDisplayInfo_ session;
    memset(&session, 0, sizeof session);
    uint32_t resolution = 0;
    char router[128] = {};
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, &session, sizeof session) ==
            TALVO_CLIENT_REQUEST_RESULT_OK &&
        SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION, &resolution, sizeof resolution) ==
            0 &&
        TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_TALVO_ROUTER, router, sizeof router) ==
            TALVO_CLIENT_REQUEST_RESULT_OK) {
        if (session.sessionKind <= 2) {
            request->StatusCurrentConferenceType = static_cast<int32_t>(session.sessionKind) + 1;
            request->StatusCurrentConferenceTitle = TW_RECORD_GET(session.displayInfo);
        } else {
            request->StatusCurrentConferenceType = 0;
            request->StatusCurrentConferenceTitle = "";
        }
        request->StatusCurrentConferenceTalvoRouter = TW_RECORD_GET(router);
        request->StatusCurrentConferenceHDResolution = static_cast<float>(resolution);
    }
    uint8_t flag = 0;
    if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE, &flag, sizeof flag) == 0) {
        request->StatusCurrentUsingWebProxy = flag != 0;
    }
    flag = 0;
    if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY, &flag, sizeof flag) == 0) {
        request->StatusCurrentUsingTalvoProxy = flag != 0;
    }
    TalvoClientRequestSecureConnection_ secure;
    memset(&secure, 0, sizeof secure);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_SECURE_CONNECTION, &secure, sizeof secure) ==
        TALVO_CLIENT_REQUEST_RESULT_OK) {
        request->StatusCurrentSecureConnectionState =
            secure.managerSecured == 0 ? 0 : (secure.verifyCertPortalAccounts[0] != 0 ? 2 : 1);
    }
}

void TWTalvoClientPlugIn::GetConfigurationDataForNetwork(TWRequestResponseGetOrUpdateConfiguration *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL request");
        return;
    }
    const auto record = ReadConfiguration();
    if (record == nullptr) {
        return;
    }
    request->NetworkHomeServerAndPort =
        TW_RECORD_GET(record->managerAddress) + ":" + TW_RECORD_GET(record->managerPort);
    request->NetworkMediaPortRangeFrom = static_cast<int32_t>(record->mediaLowPort);
    request->NetworkMediaPortRangeTo = static_cast<int32_t>(record->mediaHighPort);
    request->NetworkValidateServerCertificate = TW_RECORD_GET(record->verifyCertPortalAccounts).isEmpty();
    const uint32_t proxy = record->proxySettings;
    request->NetworkAlwaysUseTalvoProxy = (proxy & kProxyAlwaysUseProxy) != 0;
    request->NetworkUseSettingsFromOS = (proxy & kProxyNotFromSystem) == 0;
    request->NetworkAutomaticallyDetectSettings = (proxy & kProxyAutoDetect) != 0;
    request->NetworkUseAutomaticConfigurationScript = (proxy & kProxyScript) != 0;
    request->NetworkUseProxyServer = (proxy & kProxyServer) != 0;
    request->NetworkWebProxyUsername = TW_RECORD_GET(record->webProxyUserName);
    request->NetworkWebProxyPassword = TW_RECORD_GET(record->webProxyPassword);
    request->NetworkProxyserverAddress = TW_RECORD_GET(record->webProxyAddress);
    request->NetworkAutomaticConfigurationScript = TW_RECORD_GET(record->webProxyScriptUrl);
    request->NetworkProxyServerPort = TW_RECORD_GET(record->webProxyPort).toInt();
    request->NetworkHomeServerPassword = cUnchangedPassword;
}

void TWTalvoClientPlugIn::GetConfigurationDataForDevices(TWRequestResponseGetOrUpdateConfiguration *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL request");
        return;
    }
    const auto record = ReadConfiguration();
    if (record != nullptr) {
        FillDevicesPage(request, *record);
    }
}

void TWTalvoClientPlugIn::GetConfigurationDataForVideo(TWRequestResponseGetOrUpdateConfiguration *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL request");
        return;
    }
    const auto record = ReadConfiguration();
    if (record == nullptr) {
        return;
    }
    for (const VideoOption &option : kVideoOptionsInSetOrder) {
        request->*option.field = record->videoPreferences == option.preference;
    }
}

void TWTalvoClientPlugIn::GetConfigurationDataForOptions(TWRequestResponseGetOrUpdateConfiguration *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL request");
        return;
    }
    const auto record = ReadConfiguration();
    if (record == nullptr) {
        return;
    }
    request->OptionsAutoAnswerEnabled = record->autoAnswer == 1;
    request->OptionsPlayToneForParticipants = record->entryTone == 1;
    request->OptionsShowParticipantName = record->showParticipantNames == 1;
    request->OptionsStartConferenceFullScreen = record->fullScreenVideo == 1;
    request->OptionsAlwaysDisplayToolbar = record->toolbarInFullScreen == 1;
    request->OptionsRingingDeviceName = TW_RECORD_GET(record->ringtoneDeviceName);
    request->DevicesAutoAdjustMicrophoneLevel = record->automaticGainControl == 1;
    std::vector<TWConfigurationDevice> ringDevices;
    ProcessDeviceList(kDeviceSpeaker, ringDevices, *record);
    request->SetRingDevices(ringDevices);
}

void TWTalvoClientPlugIn::ProcessDeviceList(uint32_t deviceType, std::vector<TWConfigurationDevice> &list,
                                            const TalvoClientRequestConfiguration_ &record) {
    const char(*names)[128] = nullptr;
    const char(*companions)[128] = nullptr;
    uint32_t count = 0;
    switch (deviceType) {
        case kDeviceSpeaker:
            names = record.speakerNames;
            companions = record.speakerPhysicalNames;
            count = record.numSpeakers;
            break;
        case kDeviceMicrophone:
            names = record.microphoneNames;
            companions = record.microphonePhysicalNames;
            count = record.numMicrophones;
            break;
        case kDeviceCamera:
            names = record.cameraNames;
            count = record.numCameras;
            break;
        default:
            return;
    }
    // A count the record cannot hold (or a negative one read as unsigned) is
    // cut to the record's thirty entries.
    if (static_cast<int32_t>(count) <= 0) {
        return;
    }
    count = qMin<uint32_t>(count, kTalvoClientMaxDevices);
    for (uint32_t i = 0; i < count; ++i) {
        TWConfigurationDevice device;
        device.Name = TW_RECORD_GET(names[i]);
        if (companions != nullptr) {
            device.CompanionName = TW_RECORD_GET(companions[i]);
        }
        TalvoClientRequestCheckRecommended_ check;
        memset(&check, 0, sizeof check);
        check.deviceType = deviceType;
        check.deviceIndex = i;
        if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_CHECK_RECOMMENDED, &check, sizeof check) ==
            TALVO_CLIENT_REQUEST_RESULT_OK) {
            device.Recommended = check.recommended;
        }
        if (deviceType == kDeviceMicrophone) {
            device.AudioOptionsLocked = record.microphoneVoiceProcessing[i];
        }
        list.push_back(device);
    }
}

void TWTalvoClientPlugIn::SetConfiguration(TWRequestResponseGetOrUpdateConfiguration *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL request");
        return;
    }
    const auto record = ReadConfiguration();
    if (record == nullptr) {
        return;
    }
    TWApplication::LogDev(__FILE__, __LINE__, __func__, TW_LOG_INFO,
                          "- [ SAVING SETTINGS ---------------- " + QDateTime::currentDateTime().toString(), true);
    record->mediaLowPort = static_cast<uint32_t>(request->NetworkMediaPortRangeFrom);
    record->mediaHighPort = static_cast<uint32_t>(request->NetworkMediaPortRangeTo);
    if (request->NetworkValidateServerCertificate) {
        memset(record->verifyCertPortalAccounts, 0, sizeof record->verifyCertPortalAccounts);
    } else {
        TW_RECORD_PUT(record->verifyCertPortalAccounts, QString("%1;%2")
                                                            .arg(TW_RECORD_GET(record->portalAddress))
                                                            .arg(TW_RECORD_GET(record->userName)));
    }
    uint32_t &proxy = record->proxySettings;
    SetBit(proxy, kProxyAlwaysUseProxy, request->NetworkAlwaysUseTalvoProxy);
    SetBit(proxy, kProxyNotFromSystem, !request->NetworkUseSettingsFromOS);
    SetBit(proxy, kProxyAutoDetect, request->NetworkAutomaticallyDetectSettings);
    SetBit(proxy, kProxyScript, request->NetworkUseAutomaticConfigurationScript);
    SetBit(proxy, kProxyServer, request->NetworkUseProxyServer);
    TW_RECORD_PUT(record->webProxyUserName, request->NetworkWebProxyUsername);
    TW_RECORD_PUT(record->webProxyPassword, request->NetworkWebProxyPassword);
    TW_RECORD_PUT(record->webProxyAddress, request->NetworkProxyserverAddress);
    TW_RECORD_PUT(record->webProxyPort, QString::number(request->NetworkProxyServerPort));
    TW_RECORD_PUT(record->webProxyScriptUrl, request->NetworkAutomaticConfigurationScript);
    TW_RECORD_PUT(record->ringtoneDeviceName, request->OptionsRingingDeviceName);
    record->currentMicrophone = request->DevicesSelectedMicrophone;
    record->currentSpeaker = request->DevicesSelectedSpeaker;
    record->currentCamera = request->DevicesSelectedCamera;
    record->echoCancellation = (request->DevicesEchoCancellation || request->OSEchoCancellation) ? 1 : 0;
    record->automaticGainControl = request->DevicesAutoAdjustMicrophoneLevel ? 1 : 0;
    if (!request->DevicesEchoCancellation) {
        TW_LOG(TW_LOG_WARNING, "UTW is asking to disable the echo canceller");
    }
    if (request->Video360p30) {
        record->videoPreferences = 4;
    }
    for (const VideoOption &option : kVideoOptionsInSetOrder) {
        if (option.preference != 4 && request->*option.field) {
            record->videoPreferences = option.preference;
            break;
        }
    }
    record->autoAnswer = request->OptionsAutoAnswerEnabled ? 1 : 0;
    record->entryTone = request->OptionsPlayToneForParticipants ? 1 : 0;
    record->showParticipantNames = request->OptionsShowParticipantName ? 1 : 0;
    record->fullScreenVideo = request->OptionsStartConferenceFullScreen ? 1 : 0;
    record->toolbarInFullScreen = request->OptionsAlwaysDisplayToolbar ? 1 : 0;
    if (!WriteConfiguration(*record)) {
        TW_LOG(TW_LOG_FATAL, "Can't make configuration changes (TALVO_CLIENT_REQUEST_SET_CONFIGURATION)");
    } else {
        // The answer carries the devices as they are now.
        FillDevicesPage(request, *record);
    }
    HandlePortalPassword(request->NetworkHomeServerPassword);
    HandleSelfViewLabel();
}

bool TWTalvoClientPlugIn::GetAndSetConfigurationForField(TWRequestResponseGetOrUpdateConfiguration *request) {
    if (request == nullptr) {
        return false;
    }
    const auto record = ReadConfiguration();
    if (record == nullptr) {
        return false;
    }
    if (request->FieldSelector == 2) {
        record->videoPreferences = 22;
    } else if (request->FieldSelector == 1) {
        TW_RECORD_PUT(record->webProxyPassword, request->NetworkWebProxyPassword);
    }
    return WriteConfiguration(*record);
}

void TWTalvoClientPlugIn::HandlePortalPassword(const QString &password) {
    if (password.isEmpty() || password == cUnchangedPassword) {
        return;
    }
    TWKCSoapUpdatePassword_ record;
    memset(&record, 0, sizeof record);
    record.type = TW_KCSOAP_UPDATE_PASSWORD;
    record.requestId = TWApplication::GetNextID();
    TW_RECORD_PUT(record.password, password);
    const bool sent = TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &record, sizeof record);
    // The record held the password: leave no copy on the stack.
    memset(&record, 0, sizeof record);
    TW_LOG(TW_LOG_INFO, sent ? "Password update request sent" : "Failed to update password");
}

bool TWTalvoClientPlugIn::HandleSelfViewLabel() {
    QString label = QCoreApplication::translate("QTTW", "APP_STRINGS_MWBT_PREVIEW");
    if (label == "APP_STRINGS_MWBT_PREVIEW") {
        label = "Self View";
    }
    TalvoClientRequestSetLabel_ record;
    memset(&record, 0, sizeof record);
    TW_RECORD_PUT(record.text, label);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_LABEL, &record, sizeof record) !=
        TALVO_CLIENT_REQUEST_RESULT_OK) {
        return false;
    }
    char font[256] = {};
    TW_RECORD_PUT(font, TWApplication::GetResourcesPath() + "/System.tkf");
    return TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SET_FONT_FILE, font, sizeof font);
}

void TWTalvoClientPlugIn::OnDeviceChanged(const std::shared_ptr<TWPendingResponse> &entry) {
    TW_LOG(TW_LOG_DEBUG, "UI thread:  TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED");
    uint32_t changed = 0;
    if (entry != nullptr) {
        memcpy(&changed, entry->payload.constData(),
               qMin(sizeof changed, static_cast<size_t>(entry->payload.size())));
    }
    auto *notice = new TWRequestResponseGetOrUpdateConfiguration();
    notice->ConfigurationType = TW_CONFIGURATION_TYPE_DEVICES_CHANGED;
    notice->DevicesChangedType = static_cast<int32_t>(changed);
    GetConfigurationDataForDevices(notice);
    emit SendPlugInResponse(notice);
}
