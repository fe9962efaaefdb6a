// The requests on the current conference at the portal: its identifier (52),
// locking and unlocking its room (29, 31), recording (64 to 68) and the
// moderator's actions on all participants (76 to 80). Each first settles the
// conference's identifier: the request's own, else the one kept from an
// earlier answer, else the portal is asked (and its answer kept until the
// conference ends). Without one the operation is not run and the answer
// carries the failed step's outcome.
#include <stddef.h>
#include <string.h>

#include <mutex>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapConference.h"
#include "Products/Common/KcsoapClient/AppKcsoapDirectory.h"

// Named, so that the module's unity batches keep the request families apart.
namespace portal_conference {
namespace {

// Guards every logic record's portalConferenceId.
std::mutex conferenceIdMutex;

// Holds the request and its running outcome together. pluginError, httpStatus and result are
// overwritten after each portal call, and Answer reads them from here, so they must describe the
// step that is to be reported.
struct AppPortalConferenceRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelInt32 pluginError;
    KelInt32 httpStatus;
    KelUint32 requestId;
    // Room for 128 characters and the terminator. Empty means that the identifier still has to be
    // settled.
    char conferenceId[129];
    char moderatorPin[17];
    char recorderPrefix[64];  // 64
    KelUint8 webcast;         // 64
    KelUint8 muteState;       // 77, 79
    // 0 means that the caller named no recorder, which makes Run ask the portal for it.
    KelUint32 recorderId;     // 65 to 68
    KelInt32 result;
};

struct ResultAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
};
// 16 bytes of head and 4 of result.
static_assert(sizeof(ResultAnswer) == 20);

// Unlike in the other answers, the result comes last here, after the mute state and its padding.
struct MuteAnswer {
    AppPortalAnswerHead_ head;
    KelUint8 muteState;
    KelUint8 padding[3];
    KelUint32 result;
};
static_assert(sizeof(MuteAnswer) == 24);

struct ConferenceIdAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    char conferenceId[129];
    KelUint8 padding[3];
};
// 16 + 4 + 129 + 3 bytes, the padding filling the last word.
static_assert(sizeof(ConferenceIdAnswer) == 152);

struct RecorderIdAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    KelUint32 recorderId;
    KelUint8 reserved[132];  // nothing fills it
};
// 16 + 4 + 4 + 132 bytes; the reserved part counts towards the size the receiver is given and goes
// out as zeros.
static_assert(sizeof(RecorderIdAnswer) == 156);

// Where a type's fields lie in the caller's record.
enum class Layout {
    kNone,      // 52
    kPin137,    // 29, 31: the moderator PIN at 137
    kRecording, // 64: conference, prefix, webcast, PIN
    kRecorder,  // 65 to 67: conference, recorder, PIN
    kConference, // 68: conference
    kAll,       // 76, 78, 80: PIN, conference
    kServerAll, // 77, 79: mute state, PIN, conference
};

// Ties a type to the place of its fields and to its log texts. minimumLength must reach the end of
// the layout's last field, because Build reads at fixed offsets without any further check.
struct ConferenceType {
    KelUint32 type;
    Layout layout;
    KelUint32 minimumLength;
    bool userPath;  // the service is reset to the plain user service before the version rule
    const char *before;
    const char *failure;
};

// The lengths are the last field's offset plus its size: 137 + 17 = 154 for the PIN of 29, 202 +
// 17 = 219 for 64, 144 + 17 = 161 for 65, 26 + 129 = 155 for 77. A text in before that holds %d
// also needs a case in LogBefore; the others are printed as they stand.
const ConferenceType kConferenceTypes[] = {
    {29, Layout::kPin137, 154, true, "Sending SOAP request to lock room",
     "Lock Room Request failed with plugin error = %d and HTTP status code = %d"},
    {31, Layout::kPin137, 154, true, "Sending SOAP request to unlock room",
     "Unlock Room Request failed with plugin error = %d and HTTP status code = %d"},
    {52, Layout::kNone, 8, false, "Sending SOAP Get ConferenceID request",
     "Get Conference ID Request failed with plugin error = %d and HTTP status code = %d"},
    {64, Layout::kRecording, 219, false, "Sending SOAP start recording",
     "Start recording request failed with plugin error = %d and HTTP status code = %d"},
    {65, Layout::kRecorder, 161, false, "Sending SOAP control (%d) recording",
     "Start recording request failed with plugin error = %d and HTTP status code = %d"},
    {66, Layout::kRecorder, 161, false, "Sending SOAP control (%d) recording",
     "Start recording request failed with plugin error = %d and HTTP status code = %d"},
    {67, Layout::kRecorder, 161, false, "Sending SOAP control (%d) recording",
     "Start recording request failed with plugin error = %d and HTTP status code = %d"},
    {68, Layout::kConference, 137, false, "Sending SOAP Get recording Id which is currently get participants",
     "Get Participants Request failed with plugin error = %d and HTTP status code = %d"},
    {76, Layout::kAll, 154, true, "Sending SOAP request to drop all participants",
     "Drop all participants request failed with plugin error = %d and HTTP status code = %d"},
    {77, Layout::kServerAll, 155, true, "Sending SOAP request to control(%d) audio server all participants",
     "Control audio server all request failed with plugin error = %d and HTTP status code = %d"},
    {78, Layout::kAll, 154, true, "Sending SOAP request to silence audio all",
     "Request to silence audio all request failed with plugin error = %d and HTTP status code = %d"},
    {79, Layout::kServerAll, 155, true, "Sending SOAP request to control(%d) privacy server all participants",
     "Control privacy server all request failed with plugin error = %d and HTTP status code = %d"},
    // Reset like its neighbours: the version rule on the versioned path would
    // name the service twice over.
    {80, Layout::kAll, 154, true, "Sending SOAP request to silence audio all",
     "Request to client privacy on for all request failed with plugin error = %d and HTTP status code = %d"},
};

// Reads size - 1 bytes even when the text ends earlier, so the whole field must lie inside the
// record. The field's own last byte is ignored and replaced by a terminator; size must be at least
// 1.
void CopyText(char *to, KelSizeT size, const KelUint8 *from) {
    memcpy(to, from, size - 1);
    to[size - 1] = '\0';
}

void *Build(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    const ConferenceType *kind = AppPortalFindType(kConferenceTypes, AppPortalRecordType(record));
    // Everything below trusts this check: a record shorter than its layout would be read past its
    // end.
    if (kind == nullptr || length < kind->minimumLength) {
        return nullptr;
    }
    auto *r = AppPortalNewRequest<AppPortalConferenceRequest_>(logic, record);
    if (r == nullptr) {
        return nullptr;
    }
    const auto *in = static_cast<const KelUint8 *>(record);
    switch (kind->layout) {
    case Layout::kNone:
        break;
    case Layout::kPin137:
        // Only the PIN is taken for 29 and 31. The identifier is left as the new request has it,
        // so these two work on the kept or fetched conference.
        CopyText(r->moderatorPin, sizeof r->moderatorPin, in + 137);
        break;
    case Layout::kRecording:
        CopyText(r->conferenceId, sizeof r->conferenceId, in + 8);
        // The fields follow each other without gaps: identifier 8 to 136, prefix 137 to 200, the
        // webcast byte at 201 and the PIN from 202.
        CopyText(r->recorderPrefix, sizeof r->recorderPrefix, in + 137);
        r->webcast = in[201];
        CopyText(r->moderatorPin, sizeof r->moderatorPin, in + 202);
        break;
    case Layout::kRecorder:
        CopyText(r->conferenceId, sizeof r->conferenceId, in + 8);
        // The identifier ends at 136 and the number starts at the next multiple of four, 140. It
        // is copied bytewise, as the record is handled as plain bytes.
        memcpy(&r->recorderId, in + 140, sizeof r->recorderId);
        CopyText(r->moderatorPin, sizeof r->moderatorPin, in + 144);
        break;
    case Layout::kConference:
        CopyText(r->conferenceId, sizeof r->conferenceId, in + 8);
        break;
    case Layout::kAll:
        // Here the PIN comes first: 8 + 17 puts the identifier at 25.
        CopyText(r->moderatorPin, sizeof r->moderatorPin, in + 8);
        CopyText(r->conferenceId, sizeof r->conferenceId, in + 25);
        break;
    case Layout::kServerAll:
        // The same order as kAll, moved on by the one byte of the mute state.
        r->muteState = in[8];
        CopyText(r->moderatorPin, sizeof r->moderatorPin, in + 9);
        CopyText(r->conferenceId, sizeof r->conferenceId, in + 26);
        break;
    }
    // The outcome reported if no call replaces it: no HTTP trouble, yet not a success.
    r->httpStatus = 200;
    r->result = APP_KCSOAP_RESULT_FAILURE;
    *size = sizeof *r;
    return r;
}

void SetNumber(void *record, KelUint32 number) {
    static_cast<AppPortalConferenceRequest_ *>(record)->requestNumber = number;
}

// Fits operations that carry the request identifier. The room lock and the participants query are
// not given it and set the other two fields themselves.
template <typename Record>
void Prepare(Record *op, const AppPortalConferenceRequest_ *r) {
    op->head.httpStatus = 200;
    op->requestId = static_cast<KelInt32>(r->requestId);
    op->resultCode = APP_KCSOAP_RESULT_FAILURE;
}

// Called after every portal call, failed ones included, so that r holds the latest outcome before
// anyone looks at the error.
template <typename Record>
void Outcome(const Record &op, AppPortalConferenceRequest_ *r) {
    r->pluginError = op.head.pluginStatus;
    r->httpStatus = op.head.httpStatus;
    r->result = op.resultCode;
}

// Asks the portal for the conference's identifier; on success it is kept
// for the logic (when none is) and copied into id. Returns the error.
KelInt32 FetchConferenceId(AppLogic_ *logic, AppKcsoap_ *client, AppPortalConferenceRequest_ *r, char *id,
                           KelSizeT size, const char *failure) {
    // Does not look at the kept identifier; callers that want that one first must go through
    // SettleConferenceId.
    RequestGetConferenceId_ op{};
    Prepare(&op, r);
    const KelInt32 error = AppKcsoapGetConferenceIdRequest(client, &op);
    Outcome(op, r);
    const KelInt app = AppLogicCategory();
    if (error != 0) {
        KEL_LOG_ERROR(app, failure, static_cast<int>(r->pluginError), static_cast<int>(r->httpStatus));
        return error;
    }
    // id receives the portal's present answer even if a different identifier is already kept; the
    // kept one then stays as it is. On an error id is not touched.
    KelStrLCpy(id, op.conferenceId, size);
    // Logged only when the identifier was newly kept, so a repeated 52 does not log it again.
    if (AppLogicKeepPortalConferenceId(logic, op.conferenceId)) {
        KEL_LOG_INFO(app, "Conference ID of this conference = %s", op.conferenceId);
    }
    return 0;
}

// The conference's identifier for the request: its own, the kept one, or
// the portal's. False (and the failed step's outcome in r) without one.
bool SettleConferenceId(AppLogic_ *logic, AppKcsoap_ *client, AppPortalConferenceRequest_ *r, KelInt32 *error) {
    // Each source is tried only while the identifier is still empty. The lock is not held during
    // the portal call, so two requests running at once may both ask; the first answer to arrive is
    // the one kept.
    if (r->conferenceId[0] == '\0') {
        AppLogicGetPortalConferenceId(logic, r->conferenceId, sizeof r->conferenceId);
    }
    if (r->conferenceId[0] == '\0') {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "Sending SOAP request to Get ConferenceID");
        *error = FetchConferenceId(logic, client, r, r->conferenceId, sizeof r->conferenceId,
                                   "Get Conference ID Request failed with plugin error = %d and HTTP status code = %d");
        if (*error == 0) {
            // The fetch's own outcome is not this request's.
            r->pluginError = 0;
            r->httpStatus = 200;
            r->result = APP_KCSOAP_RESULT_FAILURE;
        }
    }
    // False also when the portal answered without an error but with an empty identifier. Then
    // error is 0 and r carries the preset failure with status 200, which is what the caller gets
    // to see.
    return r->conferenceId[0] != '\0';
}

// The recorder of the conference (65 to 67 when the caller gave none, and 68).
KelInt32 FetchRecorderId(AppKcsoap_ *client, AppPortalConferenceRequest_ *r) {
    RequestGetParticipants_ op;
    // Zeroed bytewise through a void pointer, then given the usual presets by hand.
    memset(static_cast<void *>(&op), 0, sizeof op);
    op.head.httpStatus = 200;
    op.resultCode = APP_KCSOAP_RESULT_FAILURE;
    KelStrLCpy(op.conferenceId, r->conferenceId, sizeof op.conferenceId);
    // A single participant is enough, because only the recorder's number is taken from the answer.
    op.start = 0;
    op.limit = 1;
    const KelInt32 error = AppKcsoapGetParticipantsRequest(client, &op);
    Outcome(op, r);
    // After a failed call recorderId keeps its former value, which is 0 when Run asks on behalf of
    // 65 to 67.
    if (error == 0) {
        r->recorderId = static_cast<KelUint32>(op.recorderId);
    }
    return error;
}

// Runs the type's own operation on the settled conference.
KelInt32 Operate(AppKcsoap_ *client, AppPortalConferenceRequest_ *r) {
    // Expects a settled identifier and, for 65 to 67, a recorder other than 0. The outcome goes
    // into r; the returned error is for the log and the answer.
    switch (r->requestType) {
    case 29:
    case 31: {
        RequestRoomPin_ op{};
        op.head.httpStatus = 200;
        op.resultCode = APP_KCSOAP_RESULT_FAILURE;
        // The room operations take the conference's identifier as the room to act on.
        KelStrLCpy(op.roomId, r->conferenceId, sizeof op.roomId);
        KelStrLCpy(op.pin, r->moderatorPin, sizeof op.pin);
        const KelInt32 error =
            r->requestType == 29 ? AppKcsoapLockRoomRequest(client, &op) : AppKcsoapUnlockRoomRequest(client, &op);
        Outcome(op, r);
        return error;
    }
    case 64: {
        RequestStartRecording_ op{};
        Prepare(&op, r);
        KelStrLCpy(op.conferenceId, r->conferenceId, sizeof op.conferenceId);
        KelStrLCpy(op.recorderPrefix, r->recorderPrefix, sizeof op.recorderPrefix);
        op.webcast = r->webcast;
        KelStrLCpy(op.moderatorPin, r->moderatorPin, sizeof op.moderatorPin);
        const KelInt32 error = AppKcsoapStartRecordingRequest(client, &op);
        Outcome(op, r);
        return error;
    }
    case 65:
    case 66:
    case 67: {
        RequestRecorder_ op{};
        Prepare(&op, r);
        KelStrLCpy(op.conferenceId, r->conferenceId, sizeof op.conferenceId);
        op.recorderId = static_cast<KelInt32>(r->recorderId);
        KelStrLCpy(op.moderatorPin, r->moderatorPin, sizeof op.moderatorPin);
        const KelInt32 error = r->requestType == 65   ? AppKcsoapPauseRecordingRequest(client, &op)
                               : r->requestType == 66 ? AppKcsoapResumeRecordingRequest(client, &op)
                                                      : AppKcsoapStopRecordingRequest(client, &op);
        Outcome(op, r);
        return error;
    }
    // For 68 the query is the operation itself, so its outcome is kept and answered, not reset as
    // in Run.
    case 68:
        return FetchRecorderId(client, r);
    case 77:
    case 79: {
        RequestServerAll_ op{};
        Prepare(&op, r);
        op.muteState = r->muteState;
        KelStrLCpy(op.conferenceId, r->conferenceId, sizeof op.conferenceId);
        KelStrLCpy(op.moderatorPin, r->moderatorPin, sizeof op.moderatorPin);
        const KelInt32 error = r->requestType == 77 ? AppKcsoapControlAudioServerAllRequest(client, &op)
                                                    : AppKcsoapControlPrivacyServerAllRequest(client, &op);
        Outcome(op, r);
        return error;
    }
    // 52 does not get here, as Run answers it earlier. A type added to the table without a case of
    // its own would end up here and be sent as the privacy request.
    default: {  // 76, 78, 80
        RequestConferenceAll_ op{};
        Prepare(&op, r);
        KelStrLCpy(op.conferenceId, r->conferenceId, sizeof op.conferenceId);
        KelStrLCpy(op.moderatorPin, r->moderatorPin, sizeof op.moderatorPin);
        const KelInt32 error = r->requestType == 76   ? AppKcsoapDropAllRequest(client, &op)
                               : r->requestType == 78 ? AppKcsoapMuteAudioClientAllRequest(client, &op)
                                                      : AppKcsoapPrivacyOnClientAllRequest(client, &op);
        Outcome(op, r);
        return error;
    }
    }
}

// Chooses the argument that fits the row's text: the request type for the recorder control, the
// mute state for 77 and 79. Other texts go through "%s" and are not read as a format.
void LogBefore(const ConferenceType *kind, const AppPortalConferenceRequest_ *r) {
    const KelInt app = AppLogicCategory();
    switch (r->requestType) {
    case 65:
    case 66:
    case 67:
        KEL_LOG_INFO(app, kind->before, static_cast<int>(r->requestType));
        break;
    case 77:
    case 79:
        KEL_LOG_INFO(app, kind->before, static_cast<int>(r->muteState));
        break;
    default:
        KEL_LOG_INFO(app, "%s", kind->before);
        break;
    }
}

// Answers the request as it stands.
void Answer(AppPortalUserFrame_ *frame, const AppPortalConferenceRequest_ *r, KelInt32 error) {
    // Reads the outcome from r alone, so r must hold that of the step being reported when this is
    // called.
    const AppPortalAnswerHead_ head = {r->requestType, r->pluginError, r->httpStatus, r->requestId};
    const KelUint32 result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(r->result));
    switch (r->requestType) {
    case 29:
    case 31: {
        // Locking and unlocking form their result from the plugin error, the HTTP status and the
        // result code together; the other types map the result code alone.
        const ResultAnswer answer{head,
                                  FormTalvoClientError(r->pluginError, r->httpStatus, static_cast<KelUint32>(r->result))};
        frame->Answer(&answer, sizeof answer, error);
        return;
    }
    case 52: {
        ConferenceIdAnswer answer{};
        answer.head = head;
        answer.result = result;
        // With any other result the field stays empty, even if r holds an identifier.
        if (result == APP_KCSOAP_RESULT_OK) {
            KelStrLCpy(answer.conferenceId, r->conferenceId, sizeof answer.conferenceId);
        }
        frame->Answer(&answer, sizeof answer, error);
        return;
    }
    case 68: {
        RecorderIdAnswer answer{};
        answer.head = head;
        answer.result = result;
        // A number the caller should not use is held back: without an OK result the recorder stays
        // 0.
        if (result == APP_KCSOAP_RESULT_OK) {
            answer.recorderId = r->recorderId;
        }
        frame->Answer(&answer, sizeof answer, error);
        return;
    }
    case 77:
    case 79: {
        MuteAnswer answer{};
        answer.head = head;
        // This is the state that was asked for, returned on failure as well; whether it took
        // effect is told by result.
        answer.muteState = r->muteState;
        answer.result = result;
        frame->Answer(&answer, sizeof answer, error);
        return;
    }
    default: {
        const ResultAnswer answer{head, result};
        frame->Answer(&answer, sizeof answer, error);
        return;
    }
    }
}

// Settles the identifier, then the recorder if needed, then operates. Once the frame has begun,
// each way out answers exactly once, so a new early return must call Answer too.
void Run(TalvoClientSoapThread_ *thread) {
    auto *r = static_cast<AppPortalConferenceRequest_ *>(thread->requestRecord);
    const ConferenceType *kind = AppPortalFindType(kConferenceTypes, r->requestType);
    AppPortalUserFrame_ frame(thread, kAppPortalUserServiceV11);
    if (!frame.Begin()) {
        return;
    }
    if (kind->userPath) {
        // The frame was opened on the versioned service. The plain one must be set before the
        // version rule is applied, since the rule builds on the service it finds.
        AppKcsoapSetSoapServerPort(frame.Client(), kAppPortalUserService);
        frame.UpdateWsdlVersion();
    }
    AppLogic_ *logic = thread->logic;
    const KelInt app = AppLogicCategory();
    KelInt32 error = 0;
    // An explicit question always goes to the portal, even with an identifier already kept, and is
    // answered with what the portal says now.
    if (r->requestType == 52) {
        KEL_LOG_INFO(app, "%s", kind->before);
        error = FetchConferenceId(logic, frame.Client(), r, r->conferenceId, sizeof r->conferenceId, kind->failure);
        Answer(&frame, r, error);
        return;
    }
    if (!SettleConferenceId(logic, frame.Client(), r, &error)) {
        Answer(&frame, r, error);
        return;
    }
    // A recorder named by the caller is used unchecked, which saves the extra round trip.
    if (r->requestType >= 65 && r->requestType <= 67 && r->recorderId == 0) {
        KEL_LOG_INFO(app, "%s", "Sending SOAP request to Get recorder ID");
        error = FetchRecorderId(frame.Client(), r);
        if (error != 0) {
            KEL_LOG_ERROR(app, "Get recorder ID Request failed with plugin error = %d and HTTP status code = %d",
                          static_cast<int>(r->pluginError), static_cast<int>(r->httpStatus));
        } else {
            KEL_LOG_INFO(app, "Recorder ID of this conference = %d", static_cast<int>(r->recorderId));
            // The query worked, but the control operation has not run yet; its success must not be
            // reported as that of the pause, resume or stop.
            r->pluginError = 0;
            r->httpStatus = 200;
            r->result = APP_KCSOAP_RESULT_FAILURE;
        }
        // Tested apart from the error: the portal may answer properly and still name no recorder.
        // That goes out as the preset failure with error 0, while a failed query goes out with its
        // own outcome.
        if (r->recorderId == 0) {
            Answer(&frame, r, error);
            return;
        }
    }
    if (r->requestType == 31) {
        KEL_LOG_INFO(app, "Get ConferenceID provided conference id = %s", r->conferenceId);
    }
    // Logged only now, when nothing but the operation itself is left to do.
    LogBefore(kind, r);
    error = Operate(frame.Client(), r);
    if (error != 0) {
        KEL_LOG_ERROR(app, kind->failure, static_cast<int>(r->pluginError), static_cast<int>(r->httpStatus));
    }
    Answer(&frame, r, error);
}

// Shared by all rows; the type in the record decides what Build and Run do.
const TalvoClientSoapRequestKind_ kConferenceKind = {Build, SetNumber, Run};

}  // namespace
}  // namespace portal_conference

// Copies under the lock, so the caller works on its own text and a clear meanwhile cannot change
// it. The buffer comes back empty when nothing is kept.
void AppLogicGetPortalConferenceId(AppLogic_ *logic, char *buffer, KelSizeT size) {
    std::lock_guard<std::mutex> lock(portal_conference::conferenceIdMutex);
    KelStrLCpy(buffer, logic->portalConferenceId, size);
}

// The first identifier wins: a later one is refused until the kept one is cleared. Null and empty
// texts are refused too, as an empty field stands for none. True means that this call stored it.
bool AppLogicKeepPortalConferenceId(AppLogic_ *logic, const char *id) {
    std::lock_guard<std::mutex> lock(portal_conference::conferenceIdMutex);
    if (logic->portalConferenceId[0] != '\0' || id == nullptr || id[0] == '\0') {
        return false;
    }
    KelStrLCpy(logic->portalConferenceId, id, sizeof logic->portalConferenceId);
    return true;
}

// After this the next request without an identifier of its own asks the portal again, and the
// answer can be kept.
void AppLogicClearPortalConferenceId(AppLogic_ *logic) {
    std::lock_guard<std::mutex> lock(portal_conference::conferenceIdMutex);
    memset(logic->portalConferenceId, 0, sizeof logic->portalConferenceId);
}

void AppPortalRegisterConferenceRequests(void) {
    using namespace portal_conference;
    // Registers exactly the types Build has a row for.
    for (const ConferenceType &t : kConferenceTypes) {
        TalvoClientSoapInterfaceRegister_(t.type, &kConferenceKind);
    }
}
