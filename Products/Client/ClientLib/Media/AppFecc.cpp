/*
 * Routes camera commands, chat and recording state between the client's event queue and a
 * conference data client embedded in the AppFecc_ context. AppFeccConfClientInit builds that
 * client and sets the valid flag last; AppFeccEventSubscribeNotifyUninit clears the flag first and
 * then takes the clients down. In between, in-events enter through AppFeccOnEvent, which checks
 * and copies the raw bytes before a sender uses them, while incoming data reaches the callbacks
 * and leaves as out-events. Senders and callbacks look at the valid flag under the context's
 * recursive mutex, and the callbacks raise their out-events after their own lock on it has ended.
 */
#include "Products/Client/ClientLib/Media/AppFecc.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"

namespace {

// The identity part of a URI: after the scheme's ":" up to "@", or the
// whole text without "@".
void FeccIdentity(const char *uri, const char **begin, KelSizeT *length) {
    // For "sip:user1@host:5060" the result is "user1". The search for the colon stops at the "@",
    // so a port after the host is never taken for the scheme's end. Without "@" the scheme stays
    // in: "sip:user1" is compared as all nine characters.
    const char *at = strchr(uri, '@');
    if (at == nullptr) {
        *begin = uri;
        *length = strlen(uri);
        return;
    }
    const char *colon = static_cast<const char *>(memchr(uri, ':', static_cast<KelSizeT>(at - uri)));
    *begin = colon != nullptr ? colon + 1 : uri;
    *length = static_cast<KelSizeT>(at - *begin);
}

void FeccCopy(char *to, KelSizeT size, const char *from) { KelStrLCpy(to, from != nullptr ? from : "", size); }

// The logic of a valid context, else null.
AppLogic_ *FeccValidLogic(AppFecc_ *f) {
    // The lock ends with the return, so callers raise their events without it; the valid flag may
    // change right after this answer.
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    return f->valid ? f->logic : nullptr;
}

void FeccVisca(void *data, const char *from, const KelDataBuffer *payload, KelUint32 command, const char *what) {
    auto *f = static_cast<AppFecc_ *>(data);
    // The exact length matters because the payload is split below into two halves of 128 bytes
    // with no further check; a shorter one would be read past its end.
    if (payload == nullptr || payload->length != kAppFeccViscaLength) {
        KEL_LOG_ERROR(AppLogicCategory(), "invalid visca %s len: %lu", what,
                      static_cast<unsigned long>(payload != nullptr ? payload->length : 0));
        return;
    }
    AppLogic_ *logic = FeccValidLogic(f);
    if (logic == nullptr) {
        return;
    }
    const auto *bytes = reinterpret_cast<const char *>(payload->start);
    AppFeccRaiseCamera(logic, from, command, bytes, kAppFeccViscaLength / 2, bytes + kAppFeccViscaLength / 2,
                    kAppFeccViscaLength / 2);
}

// Sends a text to destination (null: everyone); 1 when sent.
KelUint32 FeccSendText(AppFecc_ *f, const char *destination, const char *text, const char *kind) {
    const KelInt app = AppLogicCategory();
    // Held over the whole send. Uninit needs the same mutex to destroy the client, so the client
    // can't go between the valid check and the send.
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    if (!f->valid) {
        KEL_LOG_INFO(app, "Ignoring %s chat message - logicPlus is invalid", kind);
        return 0;
    }
    if (text == nullptr || text[0] == '\0') {
        KEL_LOG_INFO(app, "Ignoring invalid %s chat message", kind);
        return 0;
    }
    KelString s;
    if (KelStringConstructCStr(&s, text, f->logic->allocator) == nullptr) {
        KEL_LOG_INFO(app, "Ignoring %s chat message - failed to construct KelString", kind);
        return 0;
    }
    const KelBool sent = KelCsConfClientTextMessageSend(&f->confClient, destination, &s);
    // Released before the result is looked at, so the failed and the successful path both free the
    // text once.
    KelStringDestruct(&s);
    if (!sent) {
        KEL_LOG_INFO(app, "Failed to send %s text message", kind);
        return 0;
    }
    return 1;
}

}  // namespace

void AppFeccRaiseInfo(AppLogic_ *logic, KelUint32 kind, bool on) {
    TalvoClientOutEventConferenceInfoUpdate_ record{};
    record.kind = kind;
    record.on = on;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE, &record, sizeof record);
}

void AppFeccRaiseCamera(AppLogic_ *logic, const char *from, KelUint32 command, const char *data1, KelSizeT length1,
                        const char *data2, KelSizeT length2) {
    TalvoClientOutEventControlCamera_ record{};
    FeccCopy(record.uri, sizeof record.uri, from);
    record.command = command;
    // Copies at most the field's size. Shorter data leaves the rest zero from the initialisation
    // above, and data that fills the field gets no terminator, as VISCA halves are plain bytes.
    // Zero lengths leave the field empty.
    memcpy(record.data1, data1, length1 < sizeof record.data1 ? length1 : sizeof record.data1);
    memcpy(record.data2, data2, length2 < sizeof record.data2 ? length2 : sizeof record.data2);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CONTROL_CAMERA, &record, sizeof record);
}

KelBool AppFeccSameIdentity(const char *uri, const char *other) {
    // An empty URI matches nothing, not even another empty one. Without this check two empty texts
    // would compare equal with length 0, and an unset local URI would claim messages that have no
    // sender.
    if (uri == nullptr || other == nullptr || uri[0] == '\0' || other[0] == '\0') {
        return false;
    }
    const char *a, *b;
    KelSizeT na, nb;
    FeccIdentity(uri, &a, &na);
    FeccIdentity(other, &b, &nb);
    // Lengths are compared first, which also keeps memcmp inside both texts. The comparison is
    // case-sensitive: "User1" and "user1" are different identities.
    return na == nb && memcmp(a, b, na) == 0;
}

KelBool AppFeccConfClientInit(AppFecc_ *f, AppLogic_ *logic, KelLocalParticipant *localParticipant,
                              const char *localUri) {
    // Takes down what an earlier init built, and must run before the lock below. Uninit joins the
    // KCAP thread, which takes this mutex itself; with the mutex already held here, that join
    // could wait forever.
    AppFeccEventSubscribeNotifyUninit(f);
    KelCsConfClientCallbacks callbacks{};
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    // Camera lists are taken only by an endpoint that steers others' cameras.
    callbacks.cameraListChanged = f->feccController ? CameraListChanged : nullptr;
    callbacks.cameraControlStart = CameraDefaultControlStart;
    callbacks.viscaCommand = CameraViscaControlCommand;
    callbacks.viscaResponse = CameraViscaControlResponse;
    callbacks.recorderListChanged = RecorderListChanged;
    callbacks.textReceived = TextMessageReceived;
    callbacks.participantListChanged = ParticipantListChanged;
    // The state of the last conference is reset before either client exists, so the first callback
    // or KCAP event already finds the new logic, local URI and an empty camera list.
    f->logic = logic;
    f->localParticipant = localParticipant;
    FeccCopy(f->localUri, sizeof f->localUri, localUri);
    f->webcasting = f->recording = false;
    f->controlActive = 0;
    f->controlledUri[0] = '\0';
    f->kcapCameraMode = false;
    f->replyChannel = kAppFeccReplyCamera;
    f->list = AppFeccParticipantList_{};
    f->list.initialised = true;
    // Without timers the KCAP channel is skipped and init goes on. When the build fails, the valid
    // flag is still false from the uninit above, so senders and callbacks keep refusing.
    if (f->kcapTimers != nullptr && !AppFeccKcapBuild(f)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Failed to create KcapClient");
        f->logic = nullptr;
        f->localParticipant = nullptr;
        return false;
    }
    // The context itself is handed over as the callbacks' data pointer, which each of them casts
    // back to AppFecc_. It must therefore stay at its address for as long as the client exists.
    if (KelCsConfClientConstruct(&f->confClient, localParticipant, &callbacks, f) == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Failed to construct ConfClient");
        return false;
    }
    // Kept apart from the valid flag: this one says that there is a client to destruct. It is set
    // only after a successful construction, so uninit never destructs a client that was not built.
    f->confClientBuilt = true;
    f->valid = true;
    KEL_LOG_INFO(AppLogicCategory(), "First time lp: %08lx",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(localParticipant)));
    return true;
}

void AppFeccEventSubscribeNotifyUninit(AppFecc_ *f) {
    AppKcapClient_ *kcap;
    {
        std::lock_guard<std::recursive_mutex> lock(f->mutex);
        // Cleared before anything is taken down. A callback or sender waiting for the mutex then
        // finds the context invalid once it gets in, and returns without touching the destructed
        // client.
        f->valid = false;
        f->webcasting = f->recording = false;
        f->list.initialised = false;
        {
            // The map's lock is taken inside the context's mutex. Keep this order everywhere,
            // since the opposite order on another thread could deadlock.
            std::lock_guard<std::mutex> map(f->mapMutex);
            f->mapParticipants.clear();
            f->propertyMap.clear();
            f->indexMap.clear();
        }
        if (f->confClientBuilt) {
            f->confClientBuilt = false;
            KelCsConfClientDestruct(&f->confClient);
        }
        // The pointer is moved out under the mutex, so later users see null and a second uninit
        // has nothing left to stop or destroy.
        kcap = f->kcapClient;
        f->kcapClient = nullptr;
    }
    // Its thread takes the mutex: stopped (joined) without it.
    if (kcap != nullptr) {
        AppKcapClientStop(kcap);
        AppKcapClientDestroy(kcap);
    }
}

void AppFeccGenericDataReceived(AppFecc_ *f, const char *from, const char *id, const char *text) {
    // Held while the client delivers (its callbacks take it again on this
    // thread): the client is not destroyed under a delivery.
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    if (!f->valid) {
        KEL_LOG_INFO(AppLogicCategory(), "logicPlus is invalid, data: %s", text != nullptr ? text : "");
        return;
    }
    // The id is matched without regard to case. Such data belongs to the KCAP channel alone: with
    // no KCAP client it is dropped here and not passed on to the conference data client.
    if (id != nullptr && strcasecmp(id, "Recording") == 0) {
        if (f->kcapClient != nullptr && text != nullptr) {
            AppKcapClientReceivedMessage(f->kcapClient, text, strlen(text));
        }
        return;
    }
    KelCsConfClientGenericDataReceived(&f->confClient, f->localParticipant, from, id, text, nullptr);
}

KelUint32 AppFeccSendBroadcastTextMessage(AppFecc_ *f, const char *text) {
    return FeccSendText(f, nullptr, text, "broadcast");
}

KelUint32 AppFeccSendPrivateTextMessage(AppFecc_ *f, const TalvoClientInEventPrivateChat_ *record) {
    char uri[sizeof record->uri];
    char text[sizeof record->text];
    FeccCopy(uri, sizeof uri, record->uri);
    FeccCopy(text, sizeof text, record->text);
    // The destination is a local array and so never null. An empty URI goes on as an empty text
    // and can't turn into the null that means everyone.
    return FeccSendText(f, uri, text, "private");
}

void AppFeccClearFeccControlState(AppFecc_ *f) {
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    // Once the URI is wiped, a pan, tilt or zoom command without a target no longer falls back to
    // the participant controlled before.
    if (f->controlActive != 0) {
        f->controlActive = 0;
        memset(f->controlledUri, 0, sizeof f->controlledUri);
    }
}

KelUint32 AppFeccSendCameraControl(AppFecc_ *f, const TalvoClientInEventControlCamera_ *record) {
    const KelInt app = AppLogicCategory();
    char target[sizeof record->uri];
    FeccCopy(target, sizeof target, record->uri);
    // A unique_lock, because the loop-back path below has to release it before raising its event.
    std::unique_lock<std::recursive_mutex> lock(f->mutex);
    if (!f->valid) {
        KEL_LOG_WARNING(app, "%s", "send cmd will invalid");
        return 0;
    }
    AppLogic_ *logic = f->logic;
    if (logic->state.load() != APP_STATE_JOINED || logic->appObjects == nullptr) {
        KEL_LOG_INFO(app, "%s", "AppFeccSendCameraControl is not allowed in current state of TalvoClient!");
        return 0;
    }
    // A command for this endpoint's own camera goes back as an out-event instead of over the
    // network. An empty target never counts as own, so it goes on to the remote paths.
    if (AppFeccSameIdentity(target, f->localUri)) {
        lock.unlock();
        AppFeccRaiseCamera(logic, target, record->command, record->data1, sizeof record->data1, record->data2,
                        sizeof record->data2);
        return 1;
    }
    // The lock is still held here, as the KCAP sender requires. In this mode neither the command
    // check nor the fallback to the controlled participant below is reached.
    if (f->kcapCameraMode) {
        return AppFeccSendKcapCameraControl(f, target, record);
    }
    KelString camera;
    // From here on each way out has to destruct this string, including the early return when the
    // data buffer can't be built.
    if (KelStringConstructCStr(&camera, "camera", logic->allocator) == nullptr) {
        return 0;
    }
    KelUint32 result = 1;
    const KelUint32 command = record->command;
    if (command == 7 || command == 8) {
        KelDataBuffer data;
        if (KelDataBufferConstruct(&data, kAppFeccViscaLength, logic->allocator) == nullptr) {
            KEL_LOG_ERROR(app, "%s", "failed to create DataBuffer");
            KelStringDestruct(&camera);
            return 0;
        }
        memcpy(KelDataBufferGetData(&data), record->data1, sizeof record->data1);
        memcpy(KelDataBufferGetData(&data) + sizeof record->data1, record->data2, sizeof record->data2);
        // Writing through the data pointer doesn't set the length, so it is set by hand. The
        // receiving side of this code accepts a payload of exactly this length only.
        data.length = kAppFeccViscaLength;
        const bool sent = command == 7
                              ? KelCsConfClientCameraViscaControlCommand(&f->confClient, target, &camera, &data)
                              : KelCsConfClientCameraViscaControlResponse(&f->confClient, target, &camera, &data);
        if (!sent) {
            KEL_LOG_ERROR(app, "%s",
                          command == 7 ? "failed to send visca passthrough command"
                                       : "failed to send visca passthrough response");
        }
        KelDataBufferDestruct(&data);
    } else if (command <= 5) {
        // Pan right/left, tilt up/down, zoom in/out: one direction each.
        const KelUint direction = command == 1 || command == 2 || command == 4 ? 1 : 0;
        const KelUint *pan = command <= 1 ? &direction : nullptr;
        const KelUint *tilt = command == 2 || command == 3 ? &direction : nullptr;
        const KelUint *zoom = command >= 4 ? &direction : nullptr;
        // Only the direction commands fall back to the controlled participant when no target is
        // given; the VISCA commands above use the target as it is.
        const char *to = target[0] != '\0' ? target : f->controlledUri;
        if (!KelCsConfClientCameraDefaultControlStart(&f->confClient, to, &camera, pan, tilt, zoom, nullptr,
                                                      kAppFeccCommandDuration)) {
            KEL_LOG_ERROR(app, "%s", "failed to send start command");
        }
    } else {
        KEL_LOG_WARNING(app, "invalid cmd: %i", static_cast<int>(command));
        result = 0;
    }
    KelStringDestruct(&camera);
    return result;
}

KelUint32 AppFeccOnGuiGetGeneralConferenceInfoRequest(AppFecc_ *f, void *record, KelUint32 size) {
    if (record == nullptr || size != sizeof(TalvoClientRequestConferenceInfo_)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "AppFeccOnGuiGetGeneralConferenceDataRequest:Parameter size is invalid!");
        return 2;
    }
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    auto *bytes = static_cast<KelUint8 *>(record);
    // The answer is written by position: byte 0 is recording, byte 1 is webcasting. The valid flag
    // is not asked, since uninit clears both values and the answer is then 0 and 0.
    bytes[0] = f->recording ? 1 : 0;
    bytes[1] = f->webcasting ? 1 : 0;
    return 0;
}

void CameraDefaultControlStart(KelCsConfClient *, void *data, const char *from, const KelString *, const KelUint *pan,
                               const KelUint *tilt, const KelUint *zoom, const KelUint *, KelUint) {
    // The last of pan, tilt and zoom present decides.
    KelInt32 command = -1;
    if (pan != nullptr) {
        command = *pan <= 1 ? static_cast<KelInt32>(*pan) : -1;
    }
    if (tilt != nullptr) {
        command = *tilt == 1 ? 2 : 3;
    }
    if (zoom != nullptr) {
        command = *zoom == 1 ? 4 : 5;
    }
    AppLogic_ *logic = FeccValidLogic(static_cast<AppFecc_ *>(data));
    if (command < 0 || logic == nullptr) {
        return;
    }
    AppFeccRaiseCamera(logic, from, static_cast<KelUint32>(command), "", 0, "", 0);
}

void CameraViscaControlCommand(KelCsConfClient *, void *data, const char *from, const KelString *,
                               const KelDataBuffer *payload) {
    // Codes 7 and 8 are the same ones AppFeccSendCameraControl takes for an outgoing command and
    // response.
    FeccVisca(data, from, payload, 7, "command");
}

void CameraViscaControlResponse(KelCsConfClient *, void *data, const char *from, const KelString *,
                                const KelDataBuffer *payload) {
    FeccVisca(data, from, payload, 8, "response");
}

void RecorderListChanged(KelCsConfClient *client, void *data, KelBool, const KelVector_KelCsConfDataParserRecorderType *) {
    auto *f = static_cast<AppFecc_ *>(data);
    KelBool recording = false, webcasting = false;
    // The state comes from the client's own summary, not from the list passed in, so it doesn't
    // matter whether that list is full or partial.
    KelCsConfClientRecorderGetSummary(client, &recording, &webcasting);
    bool recordingChanged, webcastingChanged;
    AppLogic_ *logic;
    {
        std::lock_guard<std::recursive_mutex> lock(f->mutex);
        // Old and new values are compared and stored under one lock, so two calls can't both
        // report the same change. If recording goes from off to on while webcasting stays off, a
        // single event of kind 1 follows.
        recordingChanged = f->recording != static_cast<bool>(recording);
        webcastingChanged = f->webcasting != static_cast<bool>(webcasting);
        f->recording = recording;
        f->webcasting = webcasting;
        logic = f->valid ? f->logic : nullptr;
    }
    KEL_LOG_INFO(AppLogicCategory(), "recording: %u, webcast: %u", static_cast<unsigned>(recording),
                 static_cast<unsigned>(webcasting));
    if (logic == nullptr) {
        return;
    }
    if (recordingChanged) {
        AppFeccRaiseInfo(logic, 1, recording);
    }
    if (webcastingChanged) {
        AppFeccRaiseInfo(logic, 0, webcasting);
    }
}

void TextMessageReceived(KelCsConfClient *, void *data, const char *from, const KelString *text, KelBool broadcast) {
    auto *f = static_cast<AppFecc_ *>(data);
    const KelInt app = AppLogicCategory();
    const char *kind = broadcast ? "broadcast" : "private";
    if (from == nullptr || from[0] == '\0' || text == nullptr || text->length == 0) {
        KEL_LOG_INFO(app, "%s", "Ignoring invalid text message");
        return;
    }
    AppLogic_ *logic;
    bool own;
    {
        std::lock_guard<std::recursive_mutex> lock(f->mutex);
        logic = f->valid ? f->logic : nullptr;
        // Worked out under the lock because an init rewrites the local URI under the same mutex.
        own = AppFeccSameIdentity(from, f->localUri);
    }
    if (logic == nullptr) {
        KEL_LOG_INFO(app, "Ignoring %s text message received before client is ready", kind);
        return;
    }
    // Only a broadcast from this endpoint is dropped. A private message from its own identity is
    // still delivered.
    if (broadcast && own) {
        KEL_LOG_INFO(app, "%s", "Ignoring the broadcast text message received loop backed to itself");
        return;
    }
    TalvoClientOutEventChat_ record{};
    FeccCopy(record.senderUri, sizeof record.senderUri, from);
    // A missing name doesn't stop the message: it is delivered with an empty name, and the log
    // below shows the URI instead.
    if (f->participantName == nullptr || !f->participantName(from, record.senderName, f->participantNameData)) {
        KEL_LOG_ERROR(app, "Failed to find remote participant for %s.", from);
        record.senderName[0] = '\0';
    }
    // The lookup writes through a bare pointer without being told the size, so the last byte is
    // forced to zero before the name is read as text.
    record.senderName[sizeof record.senderName - 1] = '\0';
    // Longer text is cut to leave one byte, which is still zero from the record's initialisation
    // and ends the text.
    const KelSizeT n = text->length < sizeof record.text - 1 ? text->length : sizeof record.text - 1;
    memcpy(record.text, KelStringGetCStr(text), n);
    KEL_LOG_INFO(app, "Received %s text message from %s", kind, record.senderName[0] != '\0' ? record.senderName : from);
    AppLogicSendOutEvent(logic, broadcast ? TALVO_CLIENT_OUT_EVENT_GROUP_CHAT : TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT,
                         &record, sizeof record);
}

KelBool AppFeccOnEvent(AppFecc_ *f, const AppLogicEvent_ *event) {
    // False means the event belongs to someone else. Once the code is recognised the answer is
    // true even if the event is refused or ignored, so the caller does not offer it elsewhere.
    if (event->source != EVENT_SOURCE_GUI) {
        return false;
    }
    const KelInt app = AppLogicCategory();
    AppLogic_ *logic = f->logic;
    KelUint32 need = 0;
    switch (event->code) {
    case TALVO_CLIENT_IN_EVENT_CONTROL_CAMERA:
        need = sizeof(TalvoClientOutEventControlCamera_);
        break;
    case TALVO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE:
        need = sizeof(TalvoClientInEventSetParticipantVideoMode_);
        break;
    case TALVO_CLIENT_IN_EVENT_GROUP_CHAT:
        need = 1;
        break;
    case TALVO_CLIENT_IN_EVENT_PRIVATE_CHAT:
        // The whole URI field and at least one byte of text must be there; the rest of the text
        // may be missing and is then read as zeros.
        need = sizeof(TalvoClientInEventPrivateChat_::uri) + 1;
        break;
    default:
        return false;
    }
    if (event->data == nullptr || event->length < need) {
        KEL_LOG_WARNING(app, "In-event %u with %u bytes of data is refused: it needs %u",
                        static_cast<unsigned>(event->code), static_cast<unsigned>(event->length),
                        static_cast<unsigned>(need));
        return true;
    }
    if (logic == nullptr || logic->state.load() != APP_STATE_JOINED) {
        return true;
    }
    switch (event->code) {
    case TALVO_CLIENT_IN_EVENT_CONTROL_CAMERA: {
        TalvoClientInEventControlCamera_ record{};
        // Shorter data leaves the remaining fields zero, and longer data is cut to the record.
        memcpy(&record, event->data, event->length < sizeof record ? event->length : sizeof record);
        AppFeccSendCameraControl(f, &record);
        break;
    }
    case TALVO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE: {
        TalvoClientInEventSetParticipantVideoMode_ record;
        // The record needs no initialisation, as the length check above has made sure that the
        // event holds all of it.
        memcpy(&record, event->data, sizeof record);
        AppFeccSetParticipantVideoMode(f, &record);
        break;
    }
    case TALVO_CLIENT_IN_EVENT_GROUP_CHAT: {
        // Chat is on unless the portal's list turns it off (a portal
        // without feature lists offers it).
        if (!LogicIsPortalFeaturesEnabled(logic, 10, true)) {
            KEL_LOG_WARNING(app, "%s", "Sending group chat is disabled - so ignoring the request");
            break;
        }
        char text[sizeof(TalvoClientInEventGroupChat_)] = {};
        // One byte less than the buffer is copied, so the text ends in a zero even if the event's
        // data has no terminator.
        memcpy(text, event->data, event->length < sizeof text - 1 ? event->length : sizeof text - 1);
        AppFeccSendBroadcastTextMessage(f, text);
        break;
    }
    // Only private chat can get here, since the first switch has already returned for every other
    // code.
    default: {
        if (!LogicIsPortalFeaturesEnabled(logic, 9, true)) {
            KEL_LOG_WARNING(app, "%s", "Sending private chat is disabled - so ignoring the request");
            break;
        }
        TalvoClientInEventPrivateChat_ record{};
        memcpy(&record, event->data, event->length < sizeof record ? event->length : sizeof record);
        // Both fields come as raw bytes and may be filled to the end, so each is closed before it
        // is used as text.
        record.uri[sizeof record.uri - 1] = '\0';
        record.text[sizeof record.text - 1] = '\0';
        AppFeccSendPrivateTextMessage(f, &record);
        break;
    }
    }
    return true;
}
