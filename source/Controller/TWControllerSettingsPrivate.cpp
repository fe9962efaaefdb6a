/*
 * Keeps the store's record of the configuration and logs how it changes, beside the queue and gate
 * the worker waits on. An answer is sorted by its configuration type and merged field by field. A
 * set request goes through the same merge when it is dispatched, so the log shows the user's
 * change there and a later answer with the same values adds nothing. recordMutex guards the record
 * and queueMutex the queue and gate, so merging doesn't hold up queueing.
 */
#include "source/Controller/TWControllerSettingsPrivate.h"

#include <QReadLocker>

#include "source/Application/TWApplication.h"

namespace {

QString SettingsText(const QString &value) { return value; }
QString SettingsText(int32_t value) { return QString::number(value); }
QString SettingsText(bool value) { return value ? "1" : "0"; }
// Six significant digits, so the float 0.1 reads "0.1" and not its longer double value.
QString SettingsText(float value) { return QString::number(double(value), 'g', 6); }

// One field: a line when it differs ("changed" for answers, "changing" for
// a set request), then the new value is kept. Masked fields name the field
// only. One-pass arg(): a value holding "%1" stays as it is.
template <typename T>
void SettingsMergeField(const char *name, T &stored, const T &incoming, bool masked, const char *verb) {
    // Equal values end here, so merging the same answer twice logs nothing the second time.
    if (stored == incoming) {
        return;
    }
    const QString change = masked ? QString("(%1) %2 from XXXX to YYYY").arg(QString(name), QString(verb))
                                  : QString("(%1) %2 from(%3) to (%4)")
                                        .arg(QString(name), QString(verb), SettingsText(stored), SettingsText(incoming));
    TW_LOG_USER(TW_LOG_INFO, "... Settings... : " + change + ")");
    // Stored for masked fields too; otherwise an unchanged password would be reported again with
    // each answer.
    stored = incoming;
}

// Gives the list as one text for comparing and logging: devices "A" and "B" give "A;B;", an empty
// list gives an empty text. The lock must be the one that belongs to the list passed, and it is
// held only while the names are read.
QString SettingsJoinNames(const std::vector<TWConfigurationDevice> &list, QReadWriteLock &lock) {
    QReadLocker locker(&lock);
    QString joined;
    for (const TWConfigurationDevice &device : list) {
        joined += device.Name + ";";
    }
    return joined;
}

}  // namespace

// The field serves as log text and as the member of both records, so the logged name can't drift
// from the code. Needs stored and answer in scope.
#define TW_SETTINGS_MERGE(field, masked) SettingsMergeField(#field, stored.field, answer.field, masked, "changed")
// Compares with a set request instead of an answer; the new value enters the record before the
// bridge has replied.
#define TW_SETTINGS_CHANGING(field, masked) \
    SettingsMergeField(#field, stored.field, request->field, masked, "changing")

// Requests are added at the end and the worker takes them from the front, so they leave in the
// order they came. From here the queue holds the request until it is dispatched or the store is
// destroyed. The size logged is the one before this request is added.
void TWControllerSettingsPrivate::AddQueue(PtrRequestResponseGetOrUpdateConfiguration request) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        TW_LOG(TW_LOG_DEBUG, QString("-----AddQueue ------ ID=(%1) (Type=(%2) (QueueSize=(%3)")
                                 .arg(request->GetRequestID())
                                 .arg(int(request->GetRequestType()))
                                 .arg(queue.size()));
        queue.append(request);
        if (queue.size() >= kOverflow) {
            TW_LOG(TW_LOG_WARNING, QString("-----(QueueSize=(%1) and therefore unlocking").arg(queue.size()));
            // Keeps an answer that doesn't come from blocking the queue for good. The gate opens
            // for one more dispatch: the worker takes a request and, unless it is a one-field
            // write, closes the gate again, until another addition brings the queue back to
            // kOverflow.
            gateFree = true;
        }
    }
    queueChanged.notify_all();
}

// Opening the gate alone dispatches nothing: the worker goes on only when a request is waiting
// too.
void TWControllerSettingsPrivate::FreeGate() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        gateFree = true;
    }
    queueChanged.notify_all();
}

void TWControllerSettingsPrivate::UpdateResponse(TWRequestResponseGetOrUpdateConfiguration *response) {
    if (response == nullptr) {
        return;
    }
    // Answers are merged on the controller's thread while the worker may be comparing a set
    // request with the same record.
    std::lock_guard<std::mutex> lock(recordMutex);
    switch (response->ConfigurationType) {
        case TW_CONFIGURATION_TYPE_STATUS:
            UpdateDataForStatus(*response);
            return;
        case TW_CONFIGURATION_TYPE_NETWORK:
            UpdateDataForNetwork(*response);
            return;
        case TW_CONFIGURATION_TYPE_DEVICES:
            UpdateDataForDevices(*response);
            return;
        case TW_CONFIGURATION_TYPE_VIDEO:
            UpdateDataDataForVideo(*response);
            return;
        case TW_CONFIGURATION_TYPE_OPTIONS:
            UpdateDataDataForOptions(*response);
            return;
        case TW_CONFIGURATION_TYPE_SET:
            // Nothing to merge: LogPossibleChanges put the values into the record at dispatch.
            return;
        default:
            TW_LOG(TW_LOG_WARNING, QString("Unknown configuration type = %1").arg(response->ConfigurationType));
            return;
    }
}

// Runs with recordMutex held by UpdateResponse, like the other merges by type, and must not lock
// it again, since std::mutex isn't recursive.
void TWControllerSettingsPrivate::UpdateDataForStatus(const TWRequestResponseGetOrUpdateConfiguration &answer) {
    TW_SETTINGS_MERGE(StatusCurrentUserInfo, false);
    TW_SETTINGS_MERGE(StatusCurrentConferenceTitle, false);
    TW_SETTINGS_MERGE(StatusCurrentConferenceType, false);
    TW_SETTINGS_MERGE(StatusCurrentConferenceTalvoRouter, false);
    TW_SETTINGS_MERGE(StatusCurrentConferenceHDResolution, false);
    TW_SETTINGS_MERGE(StatusCurrentUsingWebProxy, false);
    TW_SETTINGS_MERGE(StatusCurrentUsingTalvoProxy, false);
    TW_SETTINGS_MERGE(StatusCurrentSecureConnectionState, false);
}

// Takes only the network fields, so the other groups in the record keep what their own answers
// brought. A port range start going from 50000 to 50010 is logged as "changed from(50000) to
// (50010)".
void TWControllerSettingsPrivate::UpdateDataForNetwork(const TWRequestResponseGetOrUpdateConfiguration &answer) {
    TW_SETTINGS_MERGE(NetworkHomeServerAndPort, false);
    TW_SETTINGS_MERGE(NetworkMediaPortRangeFrom, false);
    TW_SETTINGS_MERGE(NetworkMediaPortRangeTo, false);
    TW_SETTINGS_MERGE(NetworkValidateServerCertificate, false);
    TW_SETTINGS_MERGE(NetworkAlwaysUseTalvoProxy, false);
    TW_SETTINGS_MERGE(NetworkUseSettingsFromOS, false);
    TW_SETTINGS_MERGE(NetworkWebProxyUsername, false);
    // A password never reaches the log.
    TW_SETTINGS_MERGE(NetworkWebProxyPassword, true);
    TW_SETTINGS_MERGE(NetworkProxyserverAddress, false);
    TW_SETTINGS_MERGE(NetworkProxyServerPort, false);
    TW_SETTINGS_MERGE(NetworkAutomaticConfigurationScript, false);
    TW_SETTINGS_MERGE(NetworkAutomaticallyDetectSettings, false);
    TW_SETTINGS_MERGE(NetworkUseAutomaticConfigurationScript, false);
    TW_SETTINGS_MERGE(NetworkUseProxyServer, false);
    TW_SETTINGS_MERGE(NetworkHomeServerPassword, true);
}

void TWControllerSettingsPrivate::UpdateDataForDevices(const TWRequestResponseGetOrUpdateConfiguration &answer) {
    TW_SETTINGS_MERGE(DeviceSelectionMode, false);
    // The lists have locks of their own, in the record and in the answer, so they go through
    // UpdateDeviceList and not the macro.
    UpdateDeviceList("DevicesMicrophones", stored.DevicesMicrophones, stored.DevicesMicrophonesLock,
                     answer.DevicesMicrophones, answer.DevicesMicrophonesLock);
    UpdateDeviceList("DevicesSpeakers", stored.DevicesSpeakers, stored.DevicesSpeakersLock, answer.DevicesSpeakers,
                     answer.DevicesSpeakersLock);
    UpdateDeviceList("DevicesCameras", stored.DevicesCameras, stored.DevicesCamerasLock, answer.DevicesCameras,
                     answer.DevicesCamerasLock);
    TW_SETTINGS_MERGE(DevicesSelectedMicrophone, false);
    TW_SETTINGS_MERGE(DevicesSelectedSpeaker, false);
    TW_SETTINGS_MERGE(DevicesSelectedCamera, false);
    TW_SETTINGS_MERGE(DevicesEchoCancellation, false);
    TW_SETTINGS_MERGE(DevicesAutoAdjustMicrophoneLevel, false);
}

void TWControllerSettingsPrivate::UpdateDataDataForVideo(const TWRequestResponseGetOrUpdateConfiguration &answer) {
    TW_SETTINGS_MERGE(VideoBestQuality, false);
    TW_SETTINGS_MERGE(VideoBestFrameRate, false);
    TW_SETTINGS_MERGE(VideoBestResolution, false);
    TW_SETTINGS_MERGE(VideoLimitedBandwidth, false);
    TW_SETTINGS_MERGE(Video360p30, false);
    TW_SETTINGS_MERGE(Video450p30, false);
    TW_SETTINGS_MERGE(Video720p15, false);
    TW_SETTINGS_MERGE(Video720p30, false);
    TW_SETTINGS_MERGE(Video1080p30, false);
}

void TWControllerSettingsPrivate::UpdateDataDataForOptions(const TWRequestResponseGetOrUpdateConfiguration &answer) {
    TW_SETTINGS_MERGE(OptionsAutoAnswerEnabled, false);
    TW_SETTINGS_MERGE(OptionsPlayToneForParticipants, false);
    TW_SETTINGS_MERGE(OptionsShowParticipantName, false);
    TW_SETTINGS_MERGE(OptionsStartConferenceFullScreen, false);
    TW_SETTINGS_MERGE(OptionsAlwaysDisplayToolbar, false);
    TW_SETTINGS_MERGE(OptionsRingingDeviceName, false);
    // Device answers carry this field as well; both update the one stored value, and the later
    // answer wins.
    TW_SETTINGS_MERGE(DevicesAutoAdjustMicrophoneLevel, false);
    UpdateDeviceList("RingDevices", stored.RingDevices, stored.RingDevicesLock, answer.RingDevices,
                     answer.RingDevicesLock);
}

// The joined names decide, so order counts: "A;B;" against "B;A;" is a change and replaces the
// stored list.
void TWControllerSettingsPrivate::UpdateDeviceList(const char *name, std::vector<TWConfigurationDevice> &storedList,
                                                   QReadWriteLock &storedLock,
                                                   const std::vector<TWConfigurationDevice> &answerList,
                                                   QReadWriteLock &answerLock) {
    const QString before = SettingsJoinNames(storedList, storedLock);
    const QString after = SettingsJoinNames(answerList, answerLock);
    if (before == after) {
        return;
    }
    TW_LOG_USER(TW_LOG_INFO, QString("(%1) changed from(%2) to (%3)").arg(QString(name), before, after));
    // The copy keeps the two locks apart: the answer's is released before the record's is taken,
    // so neither is held while waiting for the other.
    std::vector<TWConfigurationDevice> copy;
    {
        QReadLocker locker(&answerLock);
        copy = answerList;
    }
    QWriteLocker locker(&storedLock);
    storedList = copy;
}

// Runs on the worker just before dispatch. Status values and device lists aren't compared here;
// they reach the record through answers. Because the merge also stores the values, the next set
// request is compared with this one even if no answer has come in between.
void TWControllerSettingsPrivate::LogPossibleChanges(TWRequestResponseGetOrUpdateConfiguration *request) {
    std::lock_guard<std::mutex> lock(recordMutex);
    TW_SETTINGS_CHANGING(DeviceSelectionMode, false);
    TW_SETTINGS_CHANGING(NetworkMediaPortRangeFrom, false);
    TW_SETTINGS_CHANGING(NetworkMediaPortRangeTo, false);
    TW_SETTINGS_CHANGING(NetworkValidateServerCertificate, false);
    TW_SETTINGS_CHANGING(NetworkAlwaysUseTalvoProxy, false);
    TW_SETTINGS_CHANGING(NetworkUseSettingsFromOS, false);
    TW_SETTINGS_CHANGING(NetworkWebProxyUsername, true);
    TW_SETTINGS_CHANGING(NetworkWebProxyPassword, true);
    TW_SETTINGS_CHANGING(NetworkProxyserverAddress, false);
    TW_SETTINGS_CHANGING(NetworkProxyServerPort, false);
    TW_SETTINGS_CHANGING(NetworkAutomaticConfigurationScript, false);
    TW_SETTINGS_CHANGING(NetworkAutomaticallyDetectSettings, false);
    TW_SETTINGS_CHANGING(NetworkUseAutomaticConfigurationScript, false);
    TW_SETTINGS_CHANGING(NetworkUseProxyServer, false);
    TW_SETTINGS_CHANGING(DevicesSelectedMicrophone, false);
    TW_SETTINGS_CHANGING(DevicesSelectedSpeaker, false);
    TW_SETTINGS_CHANGING(DevicesSelectedCamera, false);
    TW_SETTINGS_CHANGING(DevicesEchoCancellation, false);
    // No answer is merged into this field, so it is compared with the last set request's value, or
    // with the initial one before that.
    TW_SETTINGS_CHANGING(OSEchoCancellation, false);
    TW_SETTINGS_CHANGING(DevicesAutoAdjustMicrophoneLevel, false);
    TW_SETTINGS_CHANGING(Video360p30, false);
    TW_SETTINGS_CHANGING(Video450p30, false);
    TW_SETTINGS_CHANGING(Video720p15, false);
    TW_SETTINGS_CHANGING(Video720p30, false);
    TW_SETTINGS_CHANGING(Video1080p30, false);
    TW_SETTINGS_CHANGING(VideoBestFrameRate, false);
    TW_SETTINGS_CHANGING(VideoBestQuality, false);
    TW_SETTINGS_CHANGING(VideoBestResolution, false);
    TW_SETTINGS_CHANGING(VideoLimitedBandwidth, false);
    TW_SETTINGS_CHANGING(OptionsAutoAnswerEnabled, false);
    TW_SETTINGS_CHANGING(OptionsPlayToneForParticipants, false);
    TW_SETTINGS_CHANGING(OptionsShowParticipantName, false);
    TW_SETTINGS_CHANGING(OptionsStartConferenceFullScreen, false);
    TW_SETTINGS_CHANGING(OptionsAlwaysDisplayToolbar, false);
    TW_SETTINGS_CHANGING(OptionsRingingDeviceName, false);
}

#undef TW_SETTINGS_MERGE
#undef TW_SETTINGS_CHANGING
