// The request object of TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION: one
// record carries the fields of every page of the configuration window; its
// configuration type says which page it reads, that it writes the editable
// pages at once or one single field, or which device event the bridge
// reports. A record travels by pointer from its creator through the settings
// store to the bridge and back; one party writes it at a time, except the
// four device lists, each read and replaced under its own lock.
#ifndef SOURCE_TWREQUESTRESPONSEGETORUPDATECONFIGURATION_H
#define SOURCE_TWREQUESTRESPONSEGETORUPDATECONFIGURATION_H

#include <stdint.h>

#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>

#include <vector>

#include "source/Requests/TWRequestResponse.h"

enum TWConfigurationType {
    TW_CONFIGURATION_TYPE_STATUS = 0,
    TW_CONFIGURATION_TYPE_NETWORK = 1,
    TW_CONFIGURATION_TYPE_DEVICES = 2,
    TW_CONFIGURATION_TYPE_VIDEO = 3,
    TW_CONFIGURATION_TYPE_OPTIONS = 4,
    TW_CONFIGURATION_TYPE_DEVICES_CHANGED = 5,
    TW_CONFIGURATION_TYPE_DEVICE_SELECT = 6,
    TW_CONFIGURATION_TYPE_DEVICE_SELECTION_CHANGED = 7,
    TW_CONFIGURATION_TYPE_SELECTED_DEVICE_ON_OS_CHANGED = 8,
    TW_CONFIGURATION_TYPE_SET = 9,
    TW_CONFIGURATION_TYPE_FIELD_GET_AND_SET = 10,
};

// One device of a list, copied member by member.
struct TWConfigurationDevice {
    QString Name;
    // What the library lists beside an audio device's name; empty for cameras.
    QString CompanionName;
    bool Recommended = false;
    // Microphones: the configuration window locks its audio options for it.
    bool AudioOptionsLocked = false;
};

// What the network page holds in place of the stored portal password; a set
// that returns it leaves the password as it is.
inline const QString cUnchangedPassword = QStringLiteral("KeepPriorSecretTokenMark%%4&");

class TWRequestResponseGetOrUpdateConfiguration : public TWRequestResponse {
    Q_OBJECT

  public:
    // Texts empty (not null), numbers 0, flags false, no requester, lists
    // empty; ConfigurationType is left for the creator (it reads -1 here).
    TWRequestResponseGetOrUpdateConfiguration();
    ~TWRequestResponseGetOrUpdateConfiguration() override;

    // Each replaces one list under its lock; nothing else changes.
    void SetDevicesMicrophones(const std::vector<TWConfigurationDevice> &devices);
    void SetDevicesSpeakers(const std::vector<TWConfigurationDevice> &devices);
    void SetDevicesCameras(const std::vector<TWConfigurationDevice> &devices);
    void SetRingDevices(const std::vector<TWConfigurationDevice> &devices);

    int32_t ConfigurationType = -1;
    // Set once, when the settings store dispatches the record.
    bool SettingsStoreDispatched = false;

    QString StatusCurrentUserInfo{""};
    QString StatusCurrentConferenceTitle{""};
    QString StatusCurrentConferenceTalvoRouter{""};
    float StatusCurrentConferenceHDResolution = 0.0f;
    int32_t StatusCurrentConferenceType = 0;
    bool StatusCurrentUsingWebProxy = false;
    bool StatusCurrentUsingTalvoProxy = false;
    int32_t StatusCurrentSecureConnectionState = 0;

    QString NetworkHomeServerAndPort{""};
    int32_t NetworkMediaPortRangeFrom = 0;
    int32_t NetworkMediaPortRangeTo = 0;
    bool NetworkValidateServerCertificate = false;
    bool NetworkAlwaysUseTalvoProxy = false;
    bool NetworkUseSettingsFromOS = false;
    bool NetworkAutomaticallyDetectSettings = false;
    bool NetworkUseAutomaticConfigurationScript = false;
    QString NetworkAutomaticConfigurationScript{""};
    bool NetworkUseProxyServer = false;
    QString NetworkProxyserverAddress{""};
    int32_t NetworkProxyServerPort = 0;
    QString NetworkWebProxyUsername{""};
    QString NetworkWebProxyPassword{""};
    QString NetworkHomeServerPassword{""};

    // Indexes into the lists; -1 none selected (never used as an index).
    int32_t DevicesSelectedMicrophone = 0;
    int32_t DevicesSelectedSpeaker = 0;
    int32_t DevicesSelectedCamera = 0;
    std::vector<TWConfigurationDevice> DevicesMicrophones;
    mutable QReadWriteLock DevicesMicrophonesLock;
    std::vector<TWConfigurationDevice> DevicesSpeakers;
    mutable QReadWriteLock DevicesSpeakersLock;
    std::vector<TWConfigurationDevice> DevicesCameras;
    mutable QReadWriteLock DevicesCamerasLock;
    bool DevicesEchoCancellation = false;
    bool OSEchoCancellation = false;
    bool DevicesAutoAdjustMicrophoneLevel = false;
    int32_t DeviceLostNoAlternative = 0;
    QString DeviceLostName{""};
    QString DeviceReplacementName{""};
    // 1 or 2 an audio list changed, 3 the camera list.
    int32_t DevicesChangedType = 0;
    int32_t DeviceSelectionMode = 0;
    bool DevicesDetermineEchoCancellation = false;

    bool VideoBestQuality = false;
    bool VideoBestFrameRate = false;
    bool VideoBestResolution = false;
    bool VideoLimitedBandwidth = false;
    bool Video450p30 = false;
    bool Video720p15 = false;
    bool Video720p30 = false;
    bool Video1080p30 = false;
    bool Video360p30 = false;

    QString OptionsRingingDeviceName{""};
    std::vector<TWConfigurationDevice> RingDevices;
    mutable QReadWriteLock RingDevicesLock;
    bool OptionsAutoAnswerEnabled = false;
    bool OptionsPlayToneForParticipants = false;
    bool OptionsStartConferenceFullScreen = false;
    bool OptionsAlwaysDisplayToolbar = false;
    bool OptionsShowParticipantName = false;

    // Who asked (not owned; reads null once that object is gone): the
    // controller routes the answer by it. Null from the configuration window.
    QPointer<QObject> Requester;
    // Type 10: 1 the web-proxy password, 2 the second one-time setting.
    int32_t FieldSelector = 0;
};

using PtrRequestResponseGetOrUpdateConfiguration = TWRequestResponseGetOrUpdateConfiguration *;

#endif
