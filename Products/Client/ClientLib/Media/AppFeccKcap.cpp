// The KCAP channel of the conference data context ("ConfInfoUpdate") and the
// list of remote participants whose cameras may be steered.
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Media/AppFecc.h"
#include "Products/Common/KcapClient/AppKcapTransaction.h"

namespace {

// {KCAP camera command, the user interface's camera command}.
struct KcapFeccCommand {
    AppKcapCameraControl_ kcap;
    KelUint32 ui;
};
constexpr KcapFeccCommand kKcapFeccCommands[] = {
    {APPKCAP_CAMERA_CONTROL_PAN_RIGHT, 0}, {APPKCAP_CAMERA_CONTROL_PAN_LEFT, 1}, {APPKCAP_CAMERA_CONTROL_TILT_UP, 2},
    {APPKCAP_CAMERA_CONTROL_TILT_DOWN, 3}, {APPKCAP_CAMERA_CONTROL_ZOOM_IN, 4},  {APPKCAP_CAMERA_CONTROL_ZOOM_OUT, 5},
    {APPKCAP_CAMERA_CONTROL_VISCA, 7},
};

void KcapFeccRaiseStatus(AppLogic_ *logic, KelUint32 reason, const char *uri) {
    TalvoClientOutEventFeccStatusUpdate_ record{};
    record.reason = reason;
    KelStrLCpy(record.uri, uri, sizeof record.uri);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE, &record, sizeof record);
}

// The remote participant of uri (never the local one); false when the call
// has none.
bool KcapFeccFind(AppFecc_ *f, const char *uri, AppFeccParticipantInfo_ *info) {
    const KelInt app = AppLogicCategory();
    if (AppFeccSameIdentity(uri, f->localUri)) {
        KEL_LOG_INFO(app, "Found self in %s", uri);
        return false;
    }
    *info = AppFeccParticipantInfo_{};
    if (f->participantFind == nullptr || !f->participantFind(uri, info, f->participantFindData)) {
        KEL_LOG_INFO(app, "Could not find %s in list of remote participants", uri);
        return false;
    }
    return true;
}

bool KcapFeccInCall(const AppLogic_ *logic) {
    const KelUint32 state = logic->state.load();
    return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
}

void KcapFeccRaiseCount(AppFecc_ *f) {
    if (f->logic != nullptr && KcapFeccInCall(f->logic)) {
        KelUint32 count = getControllableFeccCount(f);
        AppLogicSendOutEvent(f->logic, TALVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, &count, sizeof count);
    }
}

// A conference-info update: webcasting, then recording (a webcast that
// starts means recording too).
void KcapFeccConferenceInfo(AppFecc_ *f, AppKcapTransaction_ *t) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "ConferenceInfoUpdate event received");
    AppLogic_ *logic = f->valid ? f->logic : nullptr;
    const auto raise = [&](KelUint32 kind, bool on) {
        if (logic != nullptr) {
            AppFeccRaiseInfo(logic, kind, on);
        }
    };
    bool readRecording = true;
    if (const KelBool *webcasting = AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeWebcasting(t)) {
        if (*webcasting) {
            readRecording = false;
            if (!f->webcasting) {
                f->webcasting = f->recording = true;
                raise(1, true);
                raise(0, true);
                KEL_LOG_INFO(app, "%s", "ConferenceInfoUpdate - Webcast is ON. Hence recording is also ON");
            } else {
                KEL_LOG_INFO(app, "%s", "ConferenceInfoUpdate - Webcast was ON before and no status change identified");
            }
        } else if (f->webcasting) {
            f->webcasting = false;
            raise(0, false);
            KEL_LOG_INFO(app, "%s", "ConferenceInfoUpdate - Webcast is OFF");
        } else {
            KEL_LOG_INFO(app, "%s", "ConferenceInfoUpdate - Webcast was OFF before and no status change identified");
        }
    }
    if (readRecording) {
        if (const KelBool *recording = AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeRecording(t)) {
            const bool on = *recording;
            if (on != f->recording) {
                f->recording = on;
                raise(1, on);
                KEL_LOG_INFO(app, "%s", on ? "ConferenceInfoUpdate - Recording is ON" : "ConferenceInfoUpdate - Recording is OFF");
            } else {
                KEL_LOG_INFO(app, "%s",
                             on ? "ConferenceInfoUpdate - Recording is ON before and no status change identified"
                                : "ConferenceInfoUpdate - Recording is OFF before and no status change identified");
            }
        }
    }
    f->replyChannel = kAppFeccReplyRecording;
}

void KcapFeccEventNotify(AppFecc_ *f, AppKcapTransaction_ *t) {
    const bool endpoints = AppKcapEventNotifyTransactionIsFeccEndPointUpdateType(t);
    if (endpoints) {
        f->kcapCameraMode = true;
        f->replyChannel = kAppFeccReplyCamera;
        const KelVector<KelString> *list = AppKcapEventNotifyTransactionGetFeccEndpointList(t);
        if (list == nullptr) {
            KEL_LOG_INFO(AppLogicCategory(), "%s",
                         "Event APPKCAP_EVENT_REQUEST_EVENTNOTIFY received with no controllable camera");
        }
        if (f->valid) {
            std::vector<const char *> uris;
            for (KelSizeT i = 0; list != nullptr && i < KelVectorSize(list); ++i) {
                uris.push_back(KelStringGetCStr(KelVectorAtConst(list, i)));
            }
            ProcessFeccList(f, list != nullptr ? uris.data() : nullptr, uris.size());
        }
    }
    if (AppKcapEventNotifyTransactionIsConferenceInfoUpdateType(t)) {
        KcapFeccConferenceInfo(f, t);
    }
    AppKcapEventNotifyTransactionRespond(t, APPKCAP_RESPONSE_OK, nullptr);
}

void KcapFeccRemoteControl(AppFecc_ *f, AppKcapTransaction_ *t) {
    const char *source = AppKcapRemoteControlTransactionGetSourceUri(t);
    if (source == nullptr || source[0] == '\0') {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Remote Control Indication is missing a parameter");
    } else if (f->valid) {
        const AppKcapCameraControl_ control = AppKcapRemoteControlTransactionGetCameraControl(t);
        for (const KcapFeccCommand &c : kKcapFeccCommands) {
            if (c.kcap == control) {
                const char *id = AppKcapRemoteControlTransactionGetCameraCommandId(t);
                const char *data = AppKcapRemoteControlTransactionGetCameraCommandData(t);
                id = id != nullptr ? id : "";
                data = data != nullptr ? data : "";
                AppFeccRaiseCamera(f->logic, source, c.ui, id, strlen(id), data, strlen(data));
                break;
            }
        }
    }
    AppKcapRemoteControlTransactionClose(t);
}

// On the KCAP thread.
void KcapFeccEvent(AppKcapEventType_ event, AppKcapTransaction_ *t, void *data) {
    auto *f = static_cast<AppFecc_ *>(data);
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "KCAP Event: %i", static_cast<int>(event));
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    switch (event) {
    case APPKCAP_EVENT_TRANSACTION_TIMEOUT:
        KEL_LOG_WARNING(app, "Transaction %d timed out", static_cast<int>(AppKcapTransactionGetIdentifier(t)));
        AppKcapTransactionClose(t);
        break;
    case APPKCAP_EVENT_REQUEST_EVENTNOTIFY:
        KcapFeccEventNotify(f, t);
        break;
    case APPKCAP_EVENT_RESPONSE_EVENTSUBSCRIBE:
        KEL_LOG_INFO(app, "%s", "Received APPKCAP_EVENT_RESPONSE_EVENTSUBSCRIBE event");
        AppKcapTransactionClose(t);
        break;
    case APPKCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES:
        KEL_LOG_INFO(app, "%s", "Received APPKCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES event");
        AppKcapTransactionClose(t);
        break;
    case APPKCAP_EVENT_INDICATION_REMOTECONTROL:
        KcapFeccRemoteControl(f, t);
        break;
    default:
        KEL_LOG_INFO(app, "Received unexpected event %d", static_cast<int>(event));
        AppKcapTransactionClose(t);
        break;
    }
}

// On the KCAP thread. The participant outlives this thread (the context
// stops the client before its participant goes), so the send itself runs
// without the mutex.
KelBool KcapFeccSend(const char *text, KelSizeT length, void *data, AppKcapTransaction_ *) {
    auto *f = static_cast<AppFecc_ *>(data);
    const KelInt app = AppLogicCategory();
    const std::string message(text, length);
    KEL_LOG_DEBUG(app, "Send: %s", message.c_str());
    KelLocalParticipant *participant;
    KelInt32 channel;
    const KelCsConfClientCallEngine *engine;
    decltype(f->sendParticipantData) sendParticipantData;
    {
        std::lock_guard<std::recursive_mutex> lock(f->mutex);
        if (!f->valid) {
            KEL_LOG_INFO(app, "%s", "AppFecc kcapSend request is ignored: LogicPlus is not valid");
            return false;
        }
        participant = f->localParticipant;
        channel = f->replyChannel;
        engine = f->confClient.engine;
        sendParticipantData = f->sendParticipantData;
    }
    KelInt result;
    if (channel == kAppFeccReplyCamera) {
        result = sendParticipantData(participant, "Camera", message.c_str(), message.size());
    } else if (channel == kAppFeccReplyRecording) {
        result = engine->sendConferenceGenericData(participant, nullptr, "Recording", message.c_str());
    } else {
        KEL_LOG_ERROR(app, "KcapSend: dataId %d is unknown", static_cast<int>(channel));
        return false;
    }
    if (result != 0) {
        KEL_LOG_WARNING(app,
                        "FeccEndPointUpdate subscribe KCAP message send required for 2.1.4 backward compatibility "
                        "failed(%d) - server might be of newer version",
                        static_cast<int>(result));
        return false;
    }
    return true;
}

}  // namespace

KelBool AppFeccKcapBuild(AppFecc_ *f) {
    if (f->kcapClient != nullptr) {
        return true;
    }
    AppKcapClient_ *client = AppKcapClientCreate("ConfInfoUpdate", KcapFeccEvent, KcapFeccSend, f, f->kcapTimers,
                                                 f->logic->allocator);
    if (client == nullptr) {
        return false;
    }
    if (!AppKcapClientStart(client)) {
        AppKcapClientDestroy(client);
        return false;
    }
    f->kcapClient = client;
    return true;
}

KelBool AppFeccParticipantDataReceived(AppFecc_ *f, const char *text, KelSizeT length) {
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    if (f->kcapClient != nullptr && text != nullptr) {
        AppKcapClientReceivedMessage(f->kcapClient, text, length);
    }
    return true;
}

void AppFeccSubscribeNotifyFeccEvent(AppFecc_ *f) {
    const KelInt app = AppLogicCategory();
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    if (!f->valid) {
        return;
    }
    f->replyChannel = kAppFeccReplyCamera;
    if (f->feccEndpoint) {
        KelAllocator *allocator = f->logic->allocator;
        KelString id, name, type, source;
        KelStringConstructCStr(&id, "camera", allocator);
        KelStringConstructCStr(&name, "TalvoRoom Camera", allocator);
        KelStringConstructCStr(&type, "unknown", allocator);
        KelStringConstructDefault(&source, allocator);
        if (!KelCsConfClientCameraPublish(&f->confClient, true, &id, &name, &type,
                                          KELCSCONFCLIENT_CONTROL_CAMERA | KELCSCONFCLIENT_CONTROL_VISCA, &source,
                                          KELCSCONFDATA_CAMERA_STATUS_READY)) {
            KEL_LOG_ERROR(app, "%s", "Failed to publish camera");
        }
        KelStringDestruct(&source);
        KelStringDestruct(&type);
        KelStringDestruct(&name);
        KelStringDestruct(&id);
        if (f->kcapClient != nullptr) {
            AppKcapTransaction_ *t = AppKcapPublishCapabilitiesTransactionCreate(f->kcapClient, "TalvoRoom Camera");
            if (t != nullptr && !AppKcapPublishCapabilitiesTransactionRequest(t)) {
                AppKcapTransactionClose(t);
            }
        }
    }
    if (f->feccController && f->kcapClient != nullptr) {
        AppKcapTransaction_ *t =
            AppKcapEventSubscribeTransactionCreate(f->kcapClient, APPKCAP_EVENT_NOTIFY_FECC_ENDPOINT_UPDATE, true);
        if (t == nullptr) {
            KEL_LOG_ERROR(app, "%s", "Failed to subscribe FECC KCAP event notifications - create transaction failed");
        } else if (!AppKcapEventSubscribeTransactionRequest(t)) {
            KEL_LOG_ERROR(app, "%s", "Failed to subscribe FECC KCAP event notifications - send failed");
            AppKcapTransactionClose(t);
        }
    }
}

KelUint32 AppFeccSendKcapCameraControl(AppFecc_ *f, const char *target, const TalvoClientInEventControlCamera_ *record) {
    const KelInt app = AppLogicCategory();
    const KcapFeccCommand *command = nullptr;
    for (const KcapFeccCommand &c : kKcapFeccCommands) {
        if (c.ui == record->command) {
            command = &c;
        }
    }
    if (command == nullptr) {
        KEL_LOG_ERROR(app, "Bad command: %i to participantID %s", static_cast<int>(record->command), target);
        return 0;
    }
    f->replyChannel = kAppFeccReplyCamera;
    char id[sizeof record->data1 + 1] = {}, data[sizeof record->data2 + 1] = {};
    if (command->kcap == APPKCAP_CAMERA_CONTROL_VISCA) {
        memcpy(id, record->data1, sizeof record->data1);
        memcpy(data, record->data2, sizeof record->data2);
    }
    const char *to = target[0] != '\0' ? target : f->controlledUri;
    AppKcapTransaction_ *t = f->kcapClient != nullptr
                                 ? AppKcapRemoteControlTransactionCreate(f->kcapClient, f->localUri, to, command->kcap,
                                                                         id[0] != '\0' ? id : nullptr,
                                                                         data[0] != '\0' ? data : nullptr)
                                 : nullptr;
    if (!AppKcapRemoteControlTransactionIndicate(t)) {
        KEL_LOG_ERROR(app, "Failed to send camera command %i to %s", static_cast<int>(record->command), to);
        if (t != nullptr) {
            AppKcapTransactionClose(t);
        }
    }
    return 1;
}

void AppFeccSetControlled(AppFecc_ *f, const char *uri) {
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    if (uri == nullptr || uri[0] == '\0') {
        AppFeccClearFeccControlState(f);
        return;
    }
    f->controlActive = 1;
    KelStrLCpy(f->controlledUri, uri, sizeof f->controlledUri);
}

KelUint32 getControllableFeccCount(AppFecc_ *f) {
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    KelUint32 count = 0;
    for (KelUint32 i = 0; i < f->list.count; ++i) {
        if (!AppFeccSameIdentity(f->list.uris[i], f->localUri) && !f->list.privacy[i]) {
            ++count;
        }
    }
    return count;
}

void ProcessFeccList(AppFecc_ *f, const char *const *uris, KelSizeT count) {
    const KelInt app = AppLogicCategory();
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    AppFeccParticipantList_ &list = f->list;
    list.count = 0;
    memset(list.uris, 0, sizeof list.uris);
    memset(list.privacy, 0, sizeof list.privacy);
    bool found[kAppFeccMaxParticipants] = {};
    KelInt32 index[kAppFeccMaxParticipants] = {};
    for (KelSizeT i = 0; uris != nullptr && i < count && list.count < kAppFeccMaxParticipants; ++i) {
        const char *uri = uris[i] != nullptr ? uris[i] : "";
        if (uri[0] == '\0' || AppFeccSameIdentity(uri, f->localUri)) {
            continue;
        }
        const KelUint32 n = list.count++;
        KelStrLCpy(list.uris[n], uri, sizeof list.uris[n]);
        AppFeccParticipantInfo_ info;
        found[n] = KcapFeccFind(f, uri, &info);
        if (!found[n]) {
            KEL_LOG_INFO(app, "Failed to get details of remote participant of FECC Participant with URI = %s", uri);
        }
        list.privacy[n] = found[n] && !info.hasVideo;
        index[n] = found[n] ? info.userIndex : kAppFeccMaxParticipants;
        KEL_LOG_INFO(app, "fecc part: %s", uri);
    }
    // Ascending by place in the layout; an entry the call does not know
    // keeps its place.
    for (KelUint32 i = 0; i < list.count; ++i) {
        if (!found[i]) {
            continue;
        }
        for (KelUint32 j = i + 1; j < list.count; ++j) {
            if (found[j] && index[j] < index[i]) {
                char uri[257];
                memcpy(uri, list.uris[i], sizeof uri);
                memcpy(list.uris[i], list.uris[j], sizeof uri);
                memcpy(list.uris[j], uri, sizeof uri);
                std::swap(list.privacy[i], list.privacy[j]);
                std::swap(index[i], index[j]);
            }
        }
    }
    if (f->controlActive == 1) {
        bool still = false;
        for (KelUint32 i = 0; i < list.count && !still; ++i) {
            still = strcmp(list.uris[i], f->controlledUri) == 0;
        }
        if (!still) {
            if (f->logic != nullptr) {
                KcapFeccRaiseStatus(f->logic, 0, f->controlledUri);
            }
            AppFeccClearFeccControlState(f);
        }
    }
    KcapFeccRaiseCount(f);
}

void AppFeccUpdatePrivacyModeFeccList(AppFecc_ *f, const char *uri, bool privacy) {
    if (uri == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    for (KelUint32 i = 0; i < f->list.count; ++i) {
        if (strcmp(f->list.uris[i], uri) != 0) {
            continue;
        }
        f->list.privacy[i] = privacy;
        if (f->controlActive != 0 && strcmp(f->controlledUri, uri) == 0) {
            if (f->logic != nullptr) {
                KcapFeccRaiseStatus(f->logic, 1, uri);
            }
            AppFeccClearFeccControlState(f);
        }
        KcapFeccRaiseCount(f);
        return;
    }
}

void CameraListChanged(KelCsConfClient *client, void *data, KelBool, const KelVector_KelCsConfDataParserCameraType *) {
    auto *f = static_cast<AppFecc_ *>(data);
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    if (!f->valid) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "camera list change while logicPlus is invalid");
        return;
    }
    f->kcapCameraMode = false;
    KelVector_KelCsConfDataParserCameraType cameras;
    KelVectorConstructDefault(&cameras, f->logic->allocator);
    std::vector<const char *> uris;
    if (KelCsConfClientCameraGetList(client, &cameras)) {
        for (KelUint i = 0; i < KelVectorSize(&cameras); ++i) {
            KelUint infoType = 0, controls = 0, status = 0;
            KelBool hasControls = false, hasStatus = false;
            const char *altId = nullptr, *cameraId = nullptr, *name = nullptr, *type = nullptr, *source = nullptr,
                       *owner = nullptr;
            if (KelCsConfClientCameraListGetInfo(&cameras, i, &infoType, &altId, &cameraId, &name, &type, &hasControls,
                                                 &controls, &source, &hasStatus, &status, &owner) &&
                owner != nullptr) {
                uris.push_back(owner);
            }
        }
    }
    ProcessFeccList(f, uris.empty() ? nullptr : uris.data(), uris.size());
    KelVectorDestruct(&cameras);
}

KelUint32 AppFeccOnGuiGetFeccListRequest(AppFecc_ *f, void *record, KelUint32 size) {
    const KelInt app = AppLogicCategory();
    if (record == nullptr || size != sizeof(TalvoClientRequestFeccList_)) {
        KEL_LOG_ERROR(app, "%s", "AppFeccOnGuiGetFeccListRequest:Parameter size is invalid!");
        return 2;
    }
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    AppLogic_ *logic = f->logic;
    if (logic == nullptr || logic->state.load() != APP_STATE_JOINED || logic->appObjects == nullptr) {
        KEL_LOG_ERROR(app, "%s", "AppFeccOnGuiGetFeccListRequest is not allowed in current state of TalvoClient!");
        return 1;
    }
    auto *reply = static_cast<TalvoClientRequestFeccList_ *>(record);
    memset(reply, 0, sizeof *reply);
    reply->controlledIndex = kAppFeccMaxParticipants;
    if (logic->lectureMode) {
        return 0;
    }
    for (KelUint32 i = 0; i < f->list.count; ++i) {
        const char *uri = f->list.uris[i];
        AppFeccParticipantInfo_ info;
        if (AppFeccSameIdentity(uri, f->localUri) || !KcapFeccFind(f, uri, &info) || info.name[0] == '\0') {
            continue;
        }
        const KelUint32 n = reply->count++;
        KelStrLCpy(reply->uris[n], uri, sizeof reply->uris[n]);
        KelStrLCpy(reply->names[n], info.name, sizeof reply->names[n]);
        const bool actual = !info.hasVideo;
        if (actual != f->list.privacy[i]) {
            KEL_LOG_WARNING(app, "Invalid privacy mode for fecc participant %s. Local = %u and actual = %u", uri,
                            static_cast<unsigned>(f->list.privacy[i]), static_cast<unsigned>(actual));
            f->list.privacy[i] = actual;
        }
        reply->privacy[n] = actual;
        if (f->controlledUri[0] != '\0' && strcmp(uri, f->controlledUri) == 0) {
            reply->controlledIndex = n;
        }
    }
    return 0;
}
