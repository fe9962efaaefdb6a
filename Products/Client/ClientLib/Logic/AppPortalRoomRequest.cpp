// The room, publishing and contact requests: each names one room (or
// contact) and perhaps a PIN, runs one portal operation and answers with the
// 20-byte record {head, result}; lock and unlock answer the formed error in
// place of the result. The conference requests of the same shape answer the
// same record: inviting a member or an address (23) and, in a running
// conference, dropping one participant or switching its audio or video (33,
// 35 to 38). The joins answer {head, result, fault kind}: a room by its
// identifier or extension (5), a room found by its owner's display name (6,
// answered as 5) and a conference by its address (56).
#include <string.h>
#include <strings.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCache.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapConference.h"
#include "Products/Common/KcsoapClient/AppKcsoapDirectory.h"
#include "Products/Common/KcsoapClient/AppKcsoapPublishing.h"

// Named, so that the module's unity batches keep the two request families apart.
namespace portal_room {
namespace {

// The caller's records: {type, request identifier, identifier[129]} and,
// with a PIN, {…, PIN[17]}; a participant's {…, conference[129],
// participant[129]}; an invitation {…, invitee kind, conference[129],
// entity[129], address[129]}.
constexpr KelUint32 kRoomRecordSize = 8 + 129;
// 154 bytes. The PIN starts at 137, the same offset at which a participant's record has its second
// identifier, so the shape alone tells the two apart.
constexpr KelUint32 kRoomPinRecordSize = 8 + 129 + 17;
constexpr KelUint32 kParticipantRecordSize = 8 + 129 + 129;
// 399 bytes. The invitee kind pushes the identifiers back by four: conference at 12, entity at
// 141, address at 270.
constexpr KelUint32 kInviteRecordSize = 12 + 3 * 129;

// Invitee kinds: a member is invited by its entity, a legacy endpoint by its
// address; other kinds name neither.
constexpr KelUint32 kInviteeMember = 1;
// Both kinds are also sent to the portal as the entity type, so their values belong to the
// portal's interface as well as to the caller's record.
constexpr KelUint32 kInviteeLegacy = 3;

// One request on its way through the module, whatever its shape: Build fills in the caller's
// fields, SetNumber the number, Operate the outcome, and Run forms the answer from it. Fields that
// a shape does not use are not read for it.
struct AppPortalRoomRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelInt32 pluginError;
    KelInt32 httpStatus;
    KelUint32 requestId;
    char id[129];  // room, contact or conference
    char pin[17];
    char second[129];  // participant (33, 35 to 38) or invited entity (23)
    char address[129];  // invited address (23)
    KelUint32 kind;     // invitee kind (23)
    // The portal's code as received; it is normalised only when Run forms the answer.
    KelInt32 result;
};

struct AppPortalRoomAnswer_ {
    AppPortalAnswerHead_ head;
    KelUint32 result;
};
// 16 bytes of head and 4 of result. The record is handed over as plain bytes with its size, so its
// layout is part of the interface to the receiver.
static_assert(sizeof(AppPortalRoomAnswer_) == 20);

// The shapes of the portal operations these types call.
enum class Shape { kContact, kRoom, kRoomPin, kPublish, kPublishPin, kInvite, kDrop, kMedia };

// One row describes one request type completely. The shape decides how long the caller's record
// must be, which fields are copied and which portal record is built, so the row's operation must
// take exactly the record that Operate builds for that shape.
struct RoomType {
    KelUint32 type;
    Shape shape;
    const char *service;
    // The type is erased here, so the compiler cannot notice a row whose shape and operation do
    // not belong together.
    void *operation;  // the operation of the shape's record type
    const char *before;
    // Used as a format string with exactly two int arguments, the plug-in error and then the HTTP
    // status; a new text needs the same two conversions in that order.
    const char *failure;
    bool formedError;  // the answer carries the formed error, not the result
};

// Lets operations with different record types share one table column. The template accepts only
// functions of the portal operation's form, and the pointer must be cast back to the very type it
// had here before it is called.
template <typename Record>
void *Op(KelInt32 (*operation)(AppKcsoap_ *, Record *)) {
    return reinterpret_cast<void *>(operation);
}

// Read three times for each type: at registration, in Build and again in Run. A new type of a
// known shape needs only a row here. Type 30, for example, has the shape kRoomPin, so its record
// must have at least 154 bytes, its operation gets a RequestRoomPin_, and its answer carries the
// formed error.
const RoomType kRoomTypes[] = {
    {21, Shape::kContact, kAppPortalUserService, Op(AppKcsoapAddToMyContactsRequest),
     "Sending SOAP Add to My Contacts request",
     "Add to My Contacts Request failed with plugin error = %d and HTTP status code = %d", false},
    {22, Shape::kContact, kAppPortalUserService, Op(AppKcsoapRemoveFromMyContactsRequest),
     "Sending SOAP Remove from My Contacts request",
     "Remove from My Contacts Request failed with plugin error = %d and HTTP status code = %d", false},
    {26, Shape::kRoom, kAppPortalUserService, Op(AppKcsoapDeleteRoomRequest), "Sending SOAP Delete Room request",
     "Delete Room Request failed with plugin error = %d and HTTP status code = %d", false},
    {27, Shape::kRoomPin, kAppPortalUserService, Op(AppKcsoapCreateRoomPinRequest),
     "Sending SOAP Create Room PIN request",
     "Create Room PIN Request failed with plugin error = %d and HTTP status code = %d", false},
    {28, Shape::kRoom, kAppPortalUserService, Op(AppKcsoapRemoveRoomPinRequest),
     "Sending SOAP Remove Room PIN request",
     "Remove Room PIN Request failed with plugin error = %d and HTTP status code = %d", false},
    {30, Shape::kRoomPin, kAppPortalUserService, Op(AppKcsoapLockRoomRequest), "Sending SOAP Lock Room request",
     "Lock Room Request failed with plugin error = %d and HTTP status code = %d", true},
    {32, Shape::kRoomPin, kAppPortalUserService, Op(AppKcsoapUnlockRoomRequest), "Sending SOAP Unlock Room request",
     "Unlock Room Request failed with plugin error = %d and HTTP status code = %d", true},
    {40, Shape::kPublish, kAppPortalUserService, Op(AppKcsoapCreateRoomUrlRequest),
     "Sending SOAP Create Room Url request",
     "Create Room Url Request failed with plugin error = %d and HTTP status code = %d", false},
    {41, Shape::kPublish, kAppPortalUserService, Op(AppKcsoapRemoveRoomUrlRequest),
     "Sending SOAP Remove Room Url request",
     "Remove Room Url Request failed with plugin error = %d and HTTP status code = %d", false},
    {43, Shape::kPublish, kAppPortalUserServiceV11, Op(AppKcsoapCreateWebcastUrlRequest),
     "Sending SOAP Create Webcast Url request",
     "Create Webcast Url Request failed with plugin error = %d and HTTP status code = %d", false},
    {44, Shape::kPublish, kAppPortalUserServiceV11, Op(AppKcsoapRemoveWebcastUrlRequest),
     "Sending SOAP Remove Webcast Url request",
     "Remove Webcast Url Request failed with plugin error = %d and HTTP status code = %d", false},
    {46, Shape::kPublishPin, kAppPortalUserServiceV11, Op(AppKcsoapCreateWebcastPinRequest),
     "Sending SOAP Create Webcast Pin request",
     "Create Webcast Pin Request failed with plugin error = %d and HTTP status code = %d", false},
    {47, Shape::kPublish, kAppPortalUserServiceV11, Op(AppKcsoapRemoveWebcastPinRequest),
     "Sending SOAP Remove Webcast Pin request",
     "Remove Webcast Pin Request failed with plugin error = %d and HTTP status code = %d", false},
    {48, Shape::kPublishPin, kAppPortalUserServiceV11, Op(AppKcsoapCreateModeratorPinRequest),
     "Sending SOAP Create Moderator Pin request",
     "Create Moderator Pin Request failed with plugin error = %d and HTTP status code = %d", false},
    {49, Shape::kPublish, kAppPortalUserServiceV11, Op(AppKcsoapRemoveModeratorPinRequest),
     "Sending SOAP Remove Moderator Pin request",
     "Remove Moderator Pin Request failed with plugin error = %d and HTTP status code = %d", false},
    {23, Shape::kInvite, kAppPortalUserService, Op(AppKcsoapInviteToConferenceRequest),
     "Sending SOAP invite to conference request",
     "Invite to conference Request failed with plugin error = %d and HTTP status code = %d", false},
    {33, Shape::kDrop, kAppPortalUserServiceV11, Op(AppKcsoapDropParticipantRequest),
     "Sending SOAP drop participant from conference request",
     "Drop participant from conference Request failed with plugin error = %d and HTTP status code = %d", false},
    {35, Shape::kMedia, kAppPortalUserServiceV11, Op(AppKcsoapMuteAudioRequest), "Sending SOAP Mute Audio request",
     "Mute Audio Request failed with plugin error = %d and HTTP status code = %d", false},
    {36, Shape::kMedia, kAppPortalUserServiceV11, Op(AppKcsoapUnmuteAudioRequest),
     "Sending SOAP Unmute video request", "Unmute Audio Request failed with plugin error = %d and HTTP status code = %d",
     false},
    {37, Shape::kMedia, kAppPortalUserServiceV11, Op(AppKcsoapStartVideoRequest), "Sending SOAP Start Video request",
     "Start Video Request failed with plugin error = %d and HTTP status code = %d", false},
    {38, Shape::kMedia, kAppPortalUserServiceV11, Op(AppKcsoapStopVideoRequest), "Sending SOAP Stop Video request",
     "Stop Video Request failed with plugin error = %d and HTTP status code = %d", false},
};

// The two PIN shapes differ only in the portal record they fill; the caller's record is the same.
// RecordSize and Build both ask here, so the length test and the copying agree on who has a PIN.
bool HasPin(Shape shape) { return shape == Shape::kRoomPin || shape == Shape::kPublishPin; }

// Gives the least length Build accepts; longer records pass and their tail is ignored. A new shape
// lands in the default with 137 bytes, so one with further fields needs its own case, or Build
// would read beyond the caller's record.
KelUint32 RecordSize(Shape shape) {
    switch (shape) {
    case Shape::kInvite:
        return kInviteRecordSize;
    case Shape::kDrop:
    case Shape::kMedia:
        return kParticipantRecordSize;
    default:
        return HasPin(shape) ? kRoomPinRecordSize : kRoomRecordSize;
    }
}

// Copies a text field of the caller's record, cut to its own size.
void CopyField(char *to, KelSizeT size, const KelUint8 *from) {
    // One byte longer than the largest field, 129, and zeroed, so the text is terminated even when
    // the caller's field is full. A full field of 129 bytes keeps its first 128 characters, a full
    // PIN of 17 its first 16. A field of 130 bytes or more would need a larger buffer.
    char text[130] = {};
    memcpy(text, from, size);
    KelStrLCpy(to, text, size);
}

// Turns the caller's record into a request of the module's own, so that Run does not depend on the
// caller's memory. An unknown type, a record too short for its shape or a request that cannot be
// made gives null, and size is then left unset.
void *Build(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    const RoomType *kind = AppPortalFindType(kRoomTypes, AppPortalRecordType(record));
    // Has to pass before any field is copied: the offsets below are fixed and are not checked
    // again.
    if (kind == nullptr || length < RecordSize(kind->shape)) {
        return nullptr;
    }
    auto *request = AppPortalNewRequest<AppPortalRoomRequest_>(logic, record);
    if (request == nullptr) {
        return nullptr;
    }
    const auto *in = static_cast<const KelUint8 *>(record);
    if (kind->shape == Shape::kInvite) {
        // Copied bytewise because the caller's record is only known as bytes, with no promise of
        // alignment.
        memcpy(&request->kind, in + 8, sizeof request->kind);
        CopyField(request->id, sizeof request->id, in + 12);
        CopyField(request->second, sizeof request->second, in + 12 + 129);
        CopyField(request->address, sizeof request->address, in + 12 + 2 * 129);
    } else {
        CopyField(request->id, sizeof request->id, in + 8);
    }
    // Participant and PIN are both read from offset 137; no shape has both, so at most one of
    // these two copies runs.
    if (kind->shape == Shape::kDrop || kind->shape == Shape::kMedia) {
        CopyField(request->second, sizeof request->second, in + 8 + 129);
    }
    if (HasPin(kind->shape)) {
        CopyField(request->pin, sizeof request->pin, in + 8 + 129);
    }
    // The outcome starts as a failed result with status 200, the same values each operation's
    // record is given before its call.
    request->httpStatus = 200;
    request->result = APP_KCSOAP_RESULT_FAILURE;
    *size = sizeof *request;
    return request;
}

void SetNumber(void *record, KelUint32 number) { static_cast<AppPortalRoomRequest_ *>(record)->requestNumber = number; }

// Runs the operation on a record of its shape and copies the outcome back.
template <typename Record>
KelInt32 Call(const RoomType *kind, AppKcsoap_ *client, Record *op, AppPortalRoomRequest_ *request) {
    op->head.httpStatus = 200;
    op->resultCode = APP_KCSOAP_RESULT_FAILURE;
    // Restores the type that Op erased. Record comes from the case in Operate, so a row with the
    // wrong shape would call the function through a foreign type, which is undefined.
    const KelInt32 error = reinterpret_cast<KelInt32 (*)(AppKcsoap_ *, Record *)>(kind->operation)(client, op);
    // Copied on failure too: the operation's record is a local of Operate and is gone when Run
    // logs and answers.
    request->pluginError = op->head.pluginStatus;
    request->httpStatus = op->head.httpStatus;
    request->result = op->resultCode;
    return error;
}

// Builds the portal's record for the shape and runs the row's operation on it. The records start
// zeroed, so what a case does not set goes out as zero or empty. The return value is the call's
// own error; the portal's result is left in the request.
KelInt32 Operate(const RoomType *kind, AppKcsoap_ *client, AppPortalRoomRequest_ *request) {
    switch (kind->shape) {
    case Shape::kContact: {
        RequestContact_ op{};
        KelStrLCpy(op.entityId, request->id, sizeof op.entityId);
        return Call(kind, client, &op, request);
    }
    case Shape::kRoom: {
        RequestRoom_ op{};
        KelStrLCpy(op.roomId, request->id, sizeof op.roomId);
        return Call(kind, client, &op, request);
    }
    case Shape::kRoomPin: {
        RequestRoomPin_ op{};
        KelStrLCpy(op.roomId, request->id, sizeof op.roomId);
        KelStrLCpy(op.pin, request->pin, sizeof op.pin);
        return Call(kind, client, &op, request);
    }
    case Shape::kPublish: {
        RequestPublishRoom_ op{};
        // The publishing records carry the request identifier themselves, which the plain room
        // records above are not given.
        op.requestId = static_cast<KelInt32>(request->requestId);
        KelStrLCpy(op.roomId, request->id, sizeof op.roomId);
        return Call(kind, client, &op, request);
    }
    case Shape::kPublishPin: {
        RequestPublishPin_ op{};
        op.requestId = static_cast<KelInt32>(request->requestId);
        KelStrLCpy(op.roomId, request->id, sizeof op.roomId);
        KelStrLCpy(op.pin, request->pin, sizeof op.pin);
        return Call(kind, client, &op, request);
    }
    case Shape::kInvite: {
        RequestInviteToConference_ op{};
        KelStrLCpy(op.conferenceId, request->id, sizeof op.conferenceId);
        // A legacy endpoint is named by its address alone, even if the caller gave an entity too.
        // For a kind such as 2 the entity type stays 0 and both names stay empty, yet the call is
        // still made.
        if (request->kind == kInviteeLegacy) {
            op.entityType = static_cast<KelInt32>(kInviteeLegacy);
            KelStrLCpy(op.inviteAddress, request->address, sizeof op.inviteAddress);
        } else if (request->kind == kInviteeMember) {
            op.entityType = static_cast<KelInt32>(kInviteeMember);
            KelStrLCpy(op.entityId, request->second, sizeof op.entityId);
        }
        return Call(kind, client, &op, request);
    }
    case Shape::kDrop: {
        RequestDropParticipant_ op{};
        KelStrLCpy(op.conferenceId, request->id, sizeof op.conferenceId);
        KelStrLCpy(op.participantId, request->second, sizeof op.participantId);
        return Call(kind, client, &op, request);
    }
    case Shape::kMedia: {
        // This operation's record keeps its statuses beside the request identifier.
        RequestParticipantMedia_ op{};
        // The record has no head, so Call cannot be used for it; the presets, the call and the
        // copying back are repeated here and have to be kept in step with Call.
        op.requestType = static_cast<KelInt32>(request->requestType);
        op.requestId = static_cast<KelInt32>(request->requestId);
        op.httpStatus = 200;
        op.resultCode = APP_KCSOAP_RESULT_FAILURE;
        KelStrLCpy(op.conferenceId, request->id, sizeof op.conferenceId);
        KelStrLCpy(op.participantId, request->second, sizeof op.participantId);
        const KelInt32 error =
            reinterpret_cast<KelInt32 (*)(AppKcsoap_ *, RequestParticipantMedia_ *)>(kind->operation)(client, &op);
        request->pluginError = op.pluginStatus;
        request->httpStatus = op.httpStatus;
        request->result = op.resultCode;
        return error;
    }
    }
    // Each case returns, so only a value outside the enumeration gets here. Without a default,
    // compilers that check switches can point out a new shape that has no case.
    return KCSOAP_ERROR_LOCAL;
}

// Carries out one room request on the thread it was given: open the frame, call the portal, bring
// the cache up to date, answer. If the frame does not begin, no operation runs and no answer is
// formed here.
void Run(TalvoClientSoapThread_ *thread) {
    auto *request = static_cast<AppPortalRoomRequest_ *>(thread->requestRecord);
    // Not tested for null: Build makes requests only for types in this table, so the request type
    // must keep its value until this point.
    const RoomType *kind = AppPortalFindType(kRoomTypes, request->requestType);
    AppPortalUserFrame_ frame(thread, kind->service);
    if (!frame.Begin()) {
        return;
    }
    // Has to come before Operate, which makes the call; of the shapes in this table only the
    // invitation does this.
    if (kind->shape == Shape::kInvite) {
        frame.UpdateWsdlVersion();
    }
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", kind->before);
    const KelInt32 error = Operate(kind, frame.Client(), request);
    if (error != 0) {
        KEL_LOG_ERROR(app, kind->failure, static_cast<int>(request->pluginError), static_cast<int>(request->httpStatus));
    }
    AppPortalRoomAnswer_ answer{};
    answer.head = {request->requestType, request->pluginError, request->httpStatus, request->requestId};
    const KelUint32 result = static_cast<KelUint32>(request->result);
    // The two forms report success differently. With plug-in error 0, status 200 and result 1000,
    // a lock answers 0 and a room deletion answers 1000. The formed error gets the raw result, so
    // with status 500 and result 1020 a lock answers 1020, where the other rows would answer 1001.
    answer.result = kind->formedError ? FormTalvoClientError(request->pluginError, request->httpStatus, result)
                                      : TalvoClientPrivateMapResultCode(result);
    // The contacts list the cache marks all-contacts results with follows
    // the portal's before the answer is delivered.
    if (kind->shape == Shape::kContact && answer.result == 1000) {
        PortalDataCacheManageCacheRequest(thread->logic,
                                          request->requestType == 21 ? TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_ADD
                                                                     : TALVO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DELETE,
                                          TALVO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID, request->id);
    }
    frame.Answer(&answer, sizeof answer, error);
}

// The three functions pass the request between them as an untyped pointer and rely on it being an
// AppPortalRoomRequest_, so they cannot be mixed with those of the joins.
const TalvoClientSoapRequestKind_ kRoomKind = {Build, SetNumber, Run};


// The joins.
struct AppPortalJoinRequest_ {
    // JoinByName turns 6 into 5 here, so a row looked up by this field afterwards would be the
    // wrong one.
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelInt32 pluginError;
    KelInt32 httpStatus;
    KelUint32 requestId;
    char conferenceId[129];  // 5
    // Sized for the local part; a display name uses only the first 128 bytes.
    char name[260];          // display name (6) or local part (56)
    char extension[64];      // 5
    char domain[260];        // 56
    char pin[17];
    char referenceNumber[64];
    KelInt32 result;
    KelInt32 faultKind;
};

struct AppPortalJoinAnswer_ {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    KelUint32 faultKind;
};
// 16 bytes of head, then the result and the fault kind with 4 each; like the shorter answer, it is
// handed over as plain bytes.
static_assert(sizeof(AppPortalJoinAnswer_) == 24);

struct JoinType {
    KelUint32 type;
    // The end of the last field BuildJoin reads. For 5 that is 8 + 129 + 64 + 17 + 64 = 282, for 6
    // it is 8 + 128 + 17 + 64 = 217, and for 56 it is 8 + 2 * 1024 + 17 + 64 = 2137.
    KelUint32 minimumLength;  // of the caller's record
    const char *before;
    const char *failure;
};

const JoinType kJoinTypes[] = {
    {5, 282, "Sending SOAP Join Conference request",
     "Join Conference Request failed with plugin error = %d and HTTP response code = %d"},
    {6, 217, "Sending SOAP Join Conference request with entity ID corresponding to display name",
     "Join Conference Request failed with plugin error = %d and HTTP status code =%d"},
    {56, 2137, "Sending SOAP Join IPC Conference request",
     "Join IPC Conference Request failed with plugin error = %d and HTTP response code = %d"},
};

// Copies a text field of the caller's record (from bytes there), cut to size.
void CopyText(char *to, KelSizeT size, const KelUint8 *from, KelSizeT fromSize) {
    // Source and target may differ in size, unlike in CopyField. 1024 bytes into 260 give 259 and
    // a terminator, 129 into 129 give 128. The size must be at least 1, as size - 1 would wrap
    // around at 0.
    const KelSizeT n = fromSize < size - 1 ? fromSize : size - 1;
    memcpy(to, from, n);
    to[n] = '\0';
}

// Works as Build does, but each join type has its own layout, and the minimum length in its row
// has to cover every offset read below.
void *BuildJoin(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    const JoinType *kind = AppPortalFindType(kJoinTypes, AppPortalRecordType(record));
    if (kind == nullptr || length < kind->minimumLength) {
        return nullptr;
    }
    auto *r = AppPortalNewRequest<AppPortalJoinRequest_>(logic, record);
    if (r == nullptr) {
        return nullptr;
    }
    const auto *in = static_cast<const KelUint8 *>(record);
    switch (kind->type) {
    case 5:
        CopyText(r->conferenceId, sizeof r->conferenceId, in + 8, 129);
        CopyText(r->extension, sizeof r->extension, in + 137, 64);
        CopyText(r->pin, sizeof r->pin, in + 201, 17);
        CopyText(r->referenceNumber, sizeof r->referenceNumber, in + 218, 64);
        break;
    case 6:
        // The limit is 128 and not the size of the field, so the last of the caller's 128 bytes is
        // dropped and the name has at most 127 characters.
        CopyText(r->name, 128, in + 8, 128);
        CopyText(r->pin, sizeof r->pin, in + 136, 17);
        CopyText(r->referenceNumber, sizeof r->referenceNumber, in + 153, 64);
        break;
    // Only 5, 6 and 56 pass the table lookup. A further join type needs its own case, or its
    // record would be read with these offsets, up to byte 2137.
    default:  // 56: the address parts are cut to what the portal takes
        CopyText(r->name, sizeof r->name, in + 8, 1024);
        CopyText(r->domain, sizeof r->domain, in + 1032, 1024);
        CopyText(r->pin, sizeof r->pin, in + 2056, 17);
        CopyText(r->referenceNumber, sizeof r->referenceNumber, in + 2073, 64);
        break;
    }
    r->httpStatus = 200;
    r->result = APP_KCSOAP_RESULT_FAILURE;
    *size = sizeof *r;
    return r;
}

void SetJoinNumber(void *record, KelUint32 number) {
    static_cast<AppPortalJoinRequest_ *>(record)->requestNumber = number;
}

// Serves both join records, which name these four fields alike. It runs whether or not the call
// succeeded, as the answer reports failures from the same fields.
template <typename Record>
void Outcome(const Record &op, AppPortalJoinRequest_ *r) {
    r->pluginError = op.head.pluginStatus;
    r->httpStatus = op.head.httpStatus;
    r->result = op.resultCode;
    r->faultKind = op.faultKind;
}

// Joins by whatever the request holds: type 5 may bring an identifier, an extension or both, and
// all of it is passed on. JoinByName comes here as well, once it has put the identifier it found
// into the request.
KelInt32 JoinRoom(AppKcsoap_ *client, AppPortalJoinRequest_ *r) {
    RequestJoinConference_ op{};
    op.head.httpStatus = 200;
    op.requestId = static_cast<KelInt32>(r->requestId);
    op.resultCode = APP_KCSOAP_RESULT_FAILURE;
    KelStrLCpy(op.conferenceId, r->conferenceId, sizeof op.conferenceId);
    KelStrLCpy(op.extension, r->extension, sizeof op.extension);
    KelStrLCpy(op.pin, r->pin, sizeof op.pin);
    KelStrLCpy(op.referenceNumber, r->referenceNumber, sizeof op.referenceNumber);
    const KelInt32 error = AppKcsoapJoinConference(client, &op);
    Outcome(op, r);
    return error;
}

// Looks the display name up among the first page of matches (letter case
// aside) and, when it is there, joins that member's room. Answers as a
// join (5); true when the portal's refusal of our credentials counts.
bool JoinByName(AppKcsoap_ *client, const JoinType *kind, AppPortalJoinRequest_ *r, KelInt32 *error) {
    const KelInt app = AppLogicCategory();
    RequestSearch_ search;
    memset(static_cast<void *>(&search), 0, sizeof search);
    search.head.httpStatus = 200;
    search.resultCode = APP_KCSOAP_RESULT_FAILURE;
    search.start = 0;
    search.limit = 32;
    search.sortBy = 0;
    KelStrLCpy(search.query, r->name, sizeof search.query);
    KEL_LOG_INFO(app, "%s", "Sending SOAP Search request to get account data from display name");
    const KelInt32 searched = AppKcsoapSearchRequest(client, &search);
    // Set before any return, so a failed search and a missing name are answered as 5 too.
    r->requestType = 5;
    r->pluginError = search.head.pluginStatus;
    r->httpStatus = search.head.httpStatus;
    r->result = search.resultCode;
    if (searched != 0) {
        KEL_LOG_ERROR(app, "Search Request to get account data from display name failed with error = %d",
                      static_cast<int>(searched));
        KEL_LOG_ERROR(app,
                      "Search Request sent as part of join conference by name failed with plugin error = %d HTTP "
                      "response code = %d result = %d",
                      static_cast<int>(r->pluginError), static_cast<int>(r->httpStatus), static_cast<int>(r->result));
        *error = searched;
        // The error is handed back, but false makes RunJoin give the frame 0 in its place.
        return false;
    }
    // The count comes from the portal and is kept within the array before the loop: -1 becomes 0,
    // and a count above the array's bound becomes that bound.
    const KelInt32 count = search.count < 0 ? 0 : search.count > kAppKcsoapMaxEntities ? kAppKcsoapMaxEntities : search.count;
    const AppKcsoapAccountData_ *match = nullptr;
    // Stops at the first match, so of two members with the same display name the one listed first
    // is joined.
    for (KelInt32 i = 0; i < count && match == nullptr; ++i) {
        if (strcasecmp(search.entities[i].displayName, r->name) == 0) {
            match = &search.entities[i];
        }
    }
    if (match == nullptr || r->result != APP_KCSOAP_RESULT_OK) {
        // Only the first page is examined: with more matches behind it the
        // answer stays "no result known".
        const bool more = search.start + count < search.total;
        if (r->result == APP_KCSOAP_RESULT_OK) {
            r->result = more ? APP_KCSOAP_RESULT_FAILURE : APP_KCSOAP_RESULT_USER_NOT_FOUND;
        }
        *error = 0;
        return false;
    }
    KelStrLCpy(r->conferenceId, match->entityId, sizeof r->conferenceId);
    // Leaves the identifier just found as the only name of the room in the join.
    r->extension[0] = '\0';
    // Clears away the outcome of the search, so that what follows describes the join alone.
    r->pluginError = 0;
    r->httpStatus = 200;
    r->result = APP_KCSOAP_RESULT_FAILURE;
    KEL_LOG_INFO(app, "%s", kind->before);
    *error = JoinRoom(client, r);
    // Logged here because RunJoin leaves type 6 out of its own failure message.
    if (*error != 0) {
        KEL_LOG_ERROR(app, kind->failure, static_cast<int>(r->pluginError), static_cast<int>(r->httpStatus));
    }
    // True even when the join failed: it is the join's error, not the search's, that the frame is
    // to see.
    return true;
}

void RunJoin(TalvoClientSoapThread_ *thread) {
    auto *r = static_cast<AppPortalJoinRequest_ *>(thread->requestRecord);
    // Looked up before JoinByName changes the type, so kind->type stays 6 for the tests below
    // while the answer already says 5.
    const JoinType *kind = AppPortalFindType(kJoinTypes, r->requestType);
    AppPortalUserFrame_ frame(thread, kAppPortalUserService);
    if (!frame.Begin()) {
        return;
    }
    frame.UpdateWsdlVersion();
    const KelInt app = AppLogicCategory();
    KelInt32 error = 0;
    bool authorisationCounts = true;
    bool byExtension = false;
    if (kind->type == 6) {
        authorisationCounts = JoinByName(frame.Client(), kind, r, &error);
    } else if (kind->type == 5) {
        KEL_LOG_INFO(app, "%s", kind->before);
        // True only if the extension alone named the room; with an identifier present, an unknown
        // extension does not lead to a new prefix request.
        byExtension = r->conferenceId[0] == '\0' && r->extension[0] != '\0';
        error = JoinRoom(frame.Client(), r);
    } else {
        KEL_LOG_INFO(app, "%s", kind->before);
        RequestJoinIpcConference_ op{};
        op.head.httpStatus = 200;
        op.requestId = static_cast<KelInt32>(r->requestId);
        op.resultCode = APP_KCSOAP_RESULT_FAILURE;
        KelStrLCpy(op.localPart, r->name, sizeof op.localPart);
        KelStrLCpy(op.domain, r->domain, sizeof op.domain);
        KelStrLCpy(op.pin, r->pin, sizeof op.pin);
        KelStrLCpy(op.referenceNumber, r->referenceNumber, sizeof op.referenceNumber);
        error = AppKcsoapJoinIpcConference(frame.Client(), &op);
        Outcome(op, r);
    }
    if (error != 0 && kind->type != 6) {
        KEL_LOG_ERROR(app, kind->failure, static_cast<int>(r->pluginError), static_cast<int>(r->httpStatus));
    }
    AppPortalJoinAnswer_ answer{};
    answer.head = {r->requestType, r->pluginError, r->httpStatus, r->requestId};
    answer.result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(r->result));
    answer.faultKind = static_cast<KelUint32>(r->faultKind);
    // After a join by name that ended at the search, 0 is passed, so a refusal of credentials
    // there does not count; otherwise the frame gets the error of the join.
    frame.Answer(&answer, sizeof answer, authorisationCounts ? error : 0);
    // An extension the portal does not know may have been typed with a
    // prefix the portal has changed since: the prefix is asked again.
    if (byExtension && answer.result == APP_KCSOAP_RESULT_INVALID_EXTENSION) {
        char prefix[17];
        AppLogicGetPortalPrefix(prefix, sizeof prefix);
        // With the prefix 123, the extension 1234567 leads to a new request and 998877 does not.
        // An empty prefix always does; strncmp over zero characters would report a match for it as
        // well.
        if (prefix[0] == '\0' || strncmp(r->extension, prefix, strlen(prefix)) == 0) {
            AppLogicInitiateGetPortalPrefix(thread->logic);
        }
    }
}

// Has its own number setter because requestNumber is reached through the join's request type, not
// the room's.
const TalvoClientSoapRequestKind_ kJoinKind = {BuildJoin, SetJoinNumber, RunJoin};

}  // namespace
}  // namespace portal_room

void AppPortalRegisterRoomRequests(void) {
    using namespace portal_room;
    // The tables are the only list of types, so a new row is registered without a change here. The
    // kinds are passed by address and, being constants at namespace scope, exist for the whole run
    // of the program.
    for (const RoomType &t : kRoomTypes) {
        TalvoClientSoapInterfaceRegister_(t.type, &kRoomKind);
    }
    for (const JoinType &t : kJoinTypes) {
        TalvoClientSoapInterfaceRegister_(t.type, &kJoinKind);
    }
}
