// The bridge's road to a conference: calling a contact, joining a room (by
// entity, by extension or on another portal), inviting contacts, starting the
// user's own meeting, a guest's join by room link, answering or declining a
// call, leaving and quitting; and the out-events that answer those requests.
// Everything here runs on the bridge thread.
#include <string.h>

#include <memory>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Contacts/TWContact.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Bridge/TWKCSoapJoinRecords.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWPendingRequestsDefs.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseAcceptOrDeclineCall.h"
#include "source/Requests/TWRequestResponseCallJoinInvite.h"
#include "source/Requests/TWRequestResponseCancelConference.h"
#include "source/Requests/TWRequestResponseConferenceStartStatus.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponseLeaveConference.h"
#include "source/Requests/TWRequestResponseLecture.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponseQuit.h"
#include "source/Requests/TWRequestResponseRoomLock.h"
#include "source/Requests/TWRequestResponseSetVolumeOrMute.h"
#include "source/Requests/TWRequestResponseStartMyConference.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

namespace {

void LogMuteFlags(bool camera, bool microphone, bool speaker) {
    TW_LOG(TW_LOG_INFO, QString("muteCamera =%1").arg(camera ? 1 : 0));
    TW_LOG(TW_LOG_INFO, QString("muteMicrophone =%1").arg(microphone ? 1 : 0));
    TW_LOG(TW_LOG_INFO, QString("muteSpeaker =%1").arg(speaker ? 1 : 0));
}

// The event code is the same for room joins, invites and guest links, so the type field the caller
// put in the record is what tells them apart. A true result means only that the library took the
// event; the portal's verdict on it comes later through OnJoinPortalResult.
bool SendPortalRecord(const void *record, size_t size) {
    return TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, const_cast<void *>(record),
                                static_cast<uint32_t>(size));
}

// The portal's name for a contact: the display name it gave, kept even
// when the user's own default room is shown under another name.
QString SavedDisplayName(const TWContact &contact) {
    // With displayName "My room" and priorDisplayName "Team A" this gives "Team A"; with an empty
    // priorDisplayName it gives "My room".
    return contact.priorDisplayName.isEmpty() ? contact.displayName : contact.priorDisplayName;
}

// The controller owns what it is sent: a room-link answer goes as a copy,
// while the bridge keeps its pending request for the next result.
TWRequestResponseJoinLinkAsGuest *CopyOf(const TWRequestResponseJoinLinkAsGuest &from) {
    // The copy carries the original's request id, so the receiver can match the answer to its
    // request. A field added to the class has to be added here too, or answers go out with that
    // field's default value.
    auto *to = new TWRequestResponseJoinLinkAsGuest();
    to->SetRequestID(from.GetRequestID());
    to->portalAddress = from.portalAddress;
    to->action = from.action;
    to->instantShare = from.instantShare;
    to->muteCamera = from.muteCamera;
    to->muteMicrophone = from.muteMicrophone;
    to->muteSpeaker = from.muteSpeaker;
    to->guestName = from.guestName;
    to->errorCode = from.errorCode;
    to->roomKey = from.roomKey;
    to->roomPin = from.roomPin;
    to->versionChecked = from.versionChecked;
    return to;
}

TWRequestResponseJoinLinkAsUser *CopyOf(const TWRequestResponseJoinLinkAsUser &from) {
    auto *to = new TWRequestResponseJoinLinkAsUser();
    to->SetRequestID(from.GetRequestID());
    to->portalAddress = from.portalAddress;
    to->roomKey = from.roomKey;
    to->roomPin = from.roomPin;
    to->userName = from.userName;
    // The answer tells the window what went wrong; the password stays here.
    to->signInFirst = from.signInFirst;
    to->samlUser = from.samlUser;
    to->instantShare = from.instantShare;
    to->muteCamera = from.muteCamera;
    to->muteMicrophone = from.muteMicrophone;
    to->muteSpeaker = from.muteSpeaker;
    to->errorCode = from.errorCode;
    return to;
}

}  // namespace

// Asks the library on each call and keeps nothing. An empty result means the request failed or the
// library holds no id, and the join code reads it as "no local entity".
QString TWTalvoClientPlugIn::GetCurrentEntityId() {
    TalvoClientPrivateRequestEntityInfo_ info;
    memset(&info, 0, sizeof info);
    if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, &info, sizeof info) != 0) {
        return QString();
    }
    // The length is capped at the size of the array, so an id that fills it without a closing zero
    // is not read past its end.
    return QString::fromLatin1(info.entityId, static_cast<int>(qstrnlen(info.entityId, sizeof info.entityId)));
}

// Stops a running attempt timer whatever the value, even when the flag is set to true. Code that
// wants both the flag and a fresh timer therefore calls this first and asks for
// StartCallAttemptTimer afterwards; the other order could stop the timer it had just asked for.
void TWTalvoClientPlugIn::SetInDesktopTriggeredJoinOrCall(bool value) {
    inDesktopTriggeredJoinOrCall_ = value;
    if (callAttemptTimer_ != nullptr) {
        callAttemptTimer_->stop();
    }
}

// The join code only ever sets joiningOwnRoom_ and joinByExtension_ to true and relies on this
// reset to make them false. Without it, a join to someone else's room would inherit the marks of
// an earlier join to the user's own.
void TWTalvoClientPlugIn::ClearCallFlags() {
    joiningOwnRoom_ = false;
    localEntity_ = false;
    joinByExtension_ = false;
    ownerCheck_ = false;
}

// Drops both link joins without answering them. A room-link result that arrives late then finds
// neither and is only logged, instead of being reported against a join the user has since
// replaced.
void TWTalvoClientPlugIn::ReleaseJoinLinkRequests() {
    pendingJoinLinkAsUserRequest_.reset();
    pendingJoinLinkAsGuestRequest_.reset();
}

void TWTalvoClientPlugIn::FailJoinAtOnce(TWRequestResponseCallJoinInvite *request) {
    // Nothing will ever answer a join the library did not take: the window
    // hears of the failure now instead of waiting for ever.
    request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
    // Reason 1 is the general failure, the same value JoinFailureReason gives for a code it does
    // not list.
    request->failureReason = 1;
    SendResponse(request);
}

// Takes ownership of the request: each path deletes it, hands it on as a response or stores it as
// the pending request, so the caller must not touch it afterwards. A call (1) or join (3) that was
// sent stays pending until a later event settles it, an abort (2) is answered at once, and an
// invite (6) gets no answer.
void TWTalvoClientPlugIn::CallJoinOrInvite(TWRequestResponseCallJoinInvite *request) {
    if (request == nullptr) {
        return;
    }
    SetInDesktopTriggeredJoinOrCall(false);
    // An invite acts on the conference already running, so the flags that tell how that conference
    // was joined must survive it.
    if (request->mode != 0 && request->mode != 6) {
        ClearCallFlags();
    }
    // Blanks the conference id but keeps the name; a call or join puts both back further down. An
    // invite is left out because it may need the current id: blanking it here would leave
    // GetCurrentConferenceId with nothing to offer below.
    if (request->mode != 6) {
        SetCurrentConferenceSettings(QString(), GetCurrentConferenceName());
    }
    ReleaseJoinLinkRequests();

    switch (request->mode) {
    case 1: {  // direct call
        const TWContact *contact = request->GetContact(0);
        if (contact == nullptr) {
            TW_LOG(TW_LOG_WARNING, "A call without a contact is dropped");
            delete request;
            return;
        }
        TalvoClientInEventPortalServiceCall_ record;
        memset(&record, 0, sizeof record);
        record.serviceType = 0;
        // A contact of kind 0 is reached by its entity id, sent as target kind 1. Any other kind
        // is reached by its displayed name, sent as target kind 3. The field that is not used
        // stays zero from the memset.
        if (contact->addressKind == 0) {
            record.targetKind = 1;
            TWRecordTextPutBounded(record.entityId, contact->entityId);
        } else {
            record.targetKind = 3;
            TWRecordTextPutBounded(record.name, contact->displayName);
        }
        record.muteCamera = request->muteCamera != 0;
        record.muteMicrophone = request->muteMicrophone != 0;
        record.muteSpeaker = request->muteSpeaker != 0;
        LogMuteFlags(record.muteCamera, record.muteMicrophone, record.muteSpeaker);
        const bool queued = TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PORTAL_SERVICE, &record, sizeof record);
        TW_LOG(TW_LOG_INFO, (queued ? "Calling " : "Failed calling ") + contact->displayName);
        // Both strings are copied while the request is still in this method's hands, because
        // contact was obtained from it and should not be relied on once the request has been
        // passed on.
        const QString entityId = contact->entityId;
        const QString name = SavedDisplayName(*contact);
        // The call replaces a start of the user's own meeting that is still waiting. A late
        // refusal of that meeting then finds no request and sends nothing.
        pendingStartMyConferenceRequest_.reset();
        if (!queued) {
            // Never reaches the portal: nothing would answer it.
            request->callState = 2;
            // State 2 with subcode 14 is the same pair OnOutEventPortalService uses when the
            // portal refuses a call, so the window handles both failures alike.
            request->SetErrorAndSubcode(14);
            SendResponse(request);
            return;
        }
        // Waits here for its outcome: OnOutEventPortalService answers it if the portal refuses the
        // call, OnEndCalling when the calling ends. OnCalleeMessage may mark its state in between.
        pendingCallJoinInviteRequest_.reset(request);
        SetCurrentConferenceSettings(entityId, name);
        return;
    }
    // The abort has its own request, answered here with whether the cancel was queued. The call
    // being aborted is a different request and stays pending until its own event comes.
    case 2: {  // abort a direct call
        const bool queued = TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_CANCEL, nullptr, 0);
        TW_LOG(TW_LOG_INFO, queued ? "Aborted direct calling" : "FAILED aborting direct call");
        request->SetResponse(queued ? TW_RESPONSE_TYPE_SUCCESS : TW_RESPONSE_TYPE_FAILURE);
        if (pendingCallJoinInviteRequest_ != nullptr) {
            // OnEndCalling replaces only a state of 0, so this 4 is still there when the aborted
            // call is finally answered.
            pendingCallJoinInviteRequest_->callState = 4;
        }
        emit SendPlugInResponse(request);
        return;
    }
    case 3: {  // join a room
        const TWContact *contact = request->GetContact(0);
        if (contact == nullptr) {
            TW_LOG(TW_LOG_WARNING, "A join without a room is dropped");
            delete request;
            return;
        }
        const QString userEntity = GetCurrentEntityId();
        localEntity_ = !userEntity.isEmpty();
        // The check on localEntity_ matters when no id is known: userEntity is then empty, and a
        // contact with an empty ownerId would otherwise match it and pass for the user's own room.
        if (localEntity_ && contact->ownerId == userEntity) {
            joiningOwnRoom_ = true;
        }
        const bool muteCamera = request->muteCamera != 0;
        const bool muteMicrophone = request->muteMicrophone != 0;
        const bool muteSpeaker = request->muteSpeaker != 0;
        bool queued = false;
        // Kind 0 is a room known by entity id, kind 3 a room reached by its extension, and kind 2
        // a room on another portal, which needs a record of its own.
        switch (contact->addressKind) {
        case 0:
        case 3: {
            TWKCSoapJoinConference_ record;
            memset(&record, 0, sizeof record);
            record.type = kTWKCSoapJoinConference;
            record.requestId = TWApplication::GetNextID();
            // One record serves both kinds, and just one of the two address fields is filled. For
            // kind 3 the extension is taken from displayName, not from entityId.
            if (contact->addressKind == 0) {
                TWRecordTextPutBounded(record.roomEntityId, contact->entityId);
            } else {
                TW_LOG(TW_LOG_INFO, "Joining Room by extension");
                joinByExtension_ = true;
                TWRecordTextPutBounded(record.extension, contact->displayName);
            }
            TWRecordTextPutBounded(record.roomPin, request->roomPin);
            record.muteCamera = muteCamera;
            record.muteMicrophone = muteMicrophone;
            record.muteSpeaker = muteSpeaker;
            LogMuteFlags(muteCamera, muteMicrophone, muteSpeaker);
            queued = SendPortalRecord(&record, sizeof record);
            // Wiped: the record held the room's PIN.
            memset(&record, 0, sizeof record);
            if (contact->addressKind == 0) {
                TW_LOG(TW_LOG_INFO, (queued ? "Joining Room: " : "Failed Joining Room: ") + contact->displayName);
            } else {
                TW_LOG(TW_LOG_INFO,
                       (queued ? "Joining Room by ext: " : "Failed Joining Room by ext: ") + contact->displayName);
            }
            break;
        }
        case 2: {
            // The room belongs to another portal, so the local entity found above does not count
            // for this join.
            localEntity_ = false;
            auto record = std::make_unique<TWKCSoapJoinIpcConference_>();
            memset(record.get(), 0, sizeof *record);
            record->type = kTWKCSoapJoinIpcConference;
            record->requestId = TWApplication::GetNextID();
            // The address is split at the first "@". For "1234@branch" at is 4, so left(4) gives
            // the room "1234" and mid(5) gives the portal "branch", with the sign itself in
            // neither.
            const int at = contact->displayName.indexOf('@');
            if (at >= 0) {
                TWRecordTextPutBounded(record->room, contact->displayName.left(at));
                TWRecordTextPutBounded(record->portal, contact->displayName.mid(at + 1));
            }
            if (!request->roomPin.isEmpty()) {
                TWRecordTextPutBounded(record->roomPin, request->roomPin);
            }
            record->muteCamera = muteCamera;
            record->muteMicrophone = muteMicrophone;
            record->muteSpeaker = muteSpeaker;
            LogMuteFlags(muteCamera, muteMicrophone, muteSpeaker);
            queued = SendPortalRecord(record.get(), sizeof *record);
            // Cleared for the same reason as the record of a local join: it may have held the PIN.
            memset(record.get(), 0, sizeof *record);
            TW_LOG(TW_LOG_INFO, (queued ? "Joining IPC room: " : "Failed Joining IPC Room: ") + contact->displayName);
            break;
        }
        default:
            TW_LOG(TW_LOG_ERROR, "special attributes are wrong (GW) for joining");
            delete request;
            return;
        }
        const QString entityId = contact->entityId;
        const QString name = SavedDisplayName(*contact);
        // As with a call, the join takes the place of a meeting start that is still waiting, so a
        // later result for that start is not answered.
        pendingStartMyConferenceRequest_.reset();
        SetCurrentConferenceSettings(entityId, name);
        if (!queued) {
            FailJoinAtOnce(request);
            return;
        }
        // Success is entered in advance but not sent. The request waits as pending, and
        // OnJoinPortalResult overwrites this with a failure if the portal refuses the join.
        request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
        pendingCallJoinInviteRequest_.reset(request);
        return;
    }
    case 6: {  // invite contacts into the conference
        // A conference named in the request takes precedence; the current one is used only when
        // the request names none.
        const QString conference =
            !request->inviteConference.isEmpty() ? request->inviteConference : GetCurrentConferenceId();
        // Each contact gets a record and a request id of its own. A contact whose record could not
        // be queued is logged, and the loop goes on with the next.
        for (int i = 0; i < request->GetContactCount(); ++i) {
            const TWContact *contact = request->GetContact(i);
            if (conference.isEmpty()) {
                TW_LOG(TW_LOG_WARNING, "Failed Inviting as current room info not available");
                request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
                break;
            }
            TWKCSoapInvite_ record;
            memset(&record, 0, sizeof record);
            record.type = kTWKCSoapInviteToConference;
            record.requestId = TWApplication::GetNextID();
            TWRecordTextPutBounded(record.conferenceId, conference, 128);
            // Such an entity is invited by its displayed name as kind 3, the others by entity id
            // as kind 1. These are the same two numbers a direct call uses for its target kind.
            if (contact->IsItPhantomLegacyEntity()) {
                record.inviteeKind = 3;
                TWRecordTextPutBounded(record.inviteeName, contact->displayName);
            } else {
                record.inviteeKind = 1;
                TWRecordTextPutBounded(record.inviteeId, contact->entityId);
            }
            const bool queued = SendPortalRecord(&record, sizeof record);
            TW_LOG(TW_LOG_INFO, (queued ? "Inviting Contact: " : "Failed To Invite Contact: ") + contact->displayName);
        }
        // Nothing is kept pending for an invite, so the request ends here and the portal's later
        // answers have no request to settle.
        delete request;
        return;
    }
    default:
        // Modes the controller resolves itself (4 becomes 3 there): nothing to send.
        TW_LOG(TW_LOG_WARNING, QString("Call, join or invite mode %1 is not sent").arg(request->mode));
        delete request;
        return;
    }
}

// Consumes the request without sending a response. Any nonzero decline refuses the call; zero
// answers it and starts a call attempt.
void TWTalvoClientPlugIn::AcceptOrDeclineIncomingCall(TWRequestResponseAcceptOrDeclineCall *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "Null request passed");
        return;
    }
    if (request->decline != 0) {
        TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_DECLINE, nullptr, 0);
    } else {
        TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_ANSWER, nullptr, 0);
        // The flag comes before the timer request because this call also stops the attempt timer.
        SetInDesktopTriggeredJoinOrCall(true);
        SwitchToUi(TWPendingRequestsDefs::StartCallAttemptTimer, nullptr, 0);
    }
    delete request;
}

// The request is kept rather than answered here; OnLeaveAnswered marks it as a success and sends
// it.
void TWTalvoClientPlugIn::LeaveConference(TWRequestResponseLeaveConference *request) {
    if (request == nullptr) {
        return;
    }
    TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
    // An earlier leave still waiting is superseded by this one.
    pendingLeaveConferenceRequest_.reset(request);
    TW_LOG(TW_LOG_DEBUG, "Retaining pendingLeaveConferenceRequest !-------------------------------------------------");
}

void TWTalvoClientPlugIn::StartMyConferenceRequest(TWRequestResponseStartMyConference *request) {
    TW_LOG(TW_LOG_INFO, "Plug-in: Starting to process: Start My Conference");
    if (request == nullptr) {
        TW_LOG(TW_LOG_WARNING, "Plug-in: NULL request: Start My Conference");
    } else {
        // All four flags are set outright instead of being cleared first. The user's own meeting
        // is by nature the user's own room on the local entity, so there is no owner to look up as
        // there is for a join.
        joiningOwnRoom_ = true;
        localEntity_ = true;
        joinByExtension_ = false;
        ownerCheck_ = false;
        // The library takes the portal request whole and refuses an event
        // without it: the record names the request, no reference number.
        TWKCSoapStartMyConference_ record{};
        record.type = kTWKCSoapStartMyConference;
        record.requestId = TWApplication::GetNextID();
        TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING, &record, sizeof record);
        TW_LOG(TW_LOG_INFO, "in event: TALVO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING");
        // From here on this is the request that waits: a call, a join or a room link still pending
        // is dropped without an answer, so that its late result is not taken for news about the
        // meeting.
        pendingStartMyConferenceRequest_.reset(request);
        pendingCallJoinInviteRequest_.reset();
        ReleaseJoinLinkRequests();
    }
    // Runs for a null request too, so an earlier attempt's flag is cleared and its timer stopped
    // in either case.
    SetInDesktopTriggeredJoinOrCall(false);
}

void TWTalvoClientPlugIn::OnOutEventPortalService(const QByteArray &payload) {
    // Both cases need the first two words: the service type, then for a direct call its result.
    // The size is checked before either is read.
    if (static_cast<size_t>(payload.size()) < 2 * sizeof(uint32_t)) {
        TW_LOG(TW_LOG_WARNING, QString("Out-event 3000 dropped: %1 bytes, 8 expected").arg(payload.size()));
        return;
    }
    uint32_t words[2];
    // Copied rather than read through a cast pointer, because the bytes of the payload need not be
    // aligned for a 32-bit value.
    memcpy(words, payload.constData(), sizeof words);
    switch (words[0]) {
    case 0: {
        const int32_t result = static_cast<int32_t>(words[1]);
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE(TALVO_CLIENT_SERVICE_TYPE_DIRECT_CALL)");
        TW_LOG(TW_LOG_DEBUG,
               QString("TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE/TALVO_CLIENT_SERVICE_TYPE_DIRECT_CALL result: %1").arg(result));
        // 1000 means the portal accepted the call, which does not settle it yet: the request stays
        // pending and OnEndCalling answers it. Any other result ends it here.
        if (pendingCallJoinInviteRequest_ != nullptr && result != 1000) {
            TW_LOG(TW_LOG_WARNING,
                   QString("TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP/TALVO_CLIENT_PRIVATE_SOAP_DIRECT_CALL result: %1").arg(result));
            pendingCallJoinInviteRequest_->SetErrorAndSubcode(14);
            pendingCallJoinInviteRequest_->callState = 2;
            // release() empties the member as it hands the request over, so an OnEndCalling that
            // follows finds nothing pending and cannot answer the same call twice.
            SendResponse(pendingCallJoinInviteRequest_.release());
        }
        break;
    }
    case 1: {
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE(TALVO_CLIENT_SERVICE_SEARCH)");
        // The search record is read whole; a shorter one finds nothing.
        std::unique_ptr<TalvoClientOutEventPortalServiceSearch_> search;
        if (static_cast<size_t>(payload.size()) >= sizeof(TalvoClientOutEventPortalServiceSearch_)) {
            search = std::make_unique<TalvoClientOutEventPortalServiceSearch_>();
            memcpy(search.get(), payload.constData(), sizeof *search);
        }
        // The current id and name pick the user's conference out of the search result. When no
        // account is found, the room is reported as not locked.
        const TalvoClientAccountData_ *account =
            FindActiveConferenceAccount(search.get(), GetCurrentConferenceId(), GetCurrentConferenceName());
        auto *lock = new TWRequestResponseRoomLock();
        // Read as a byte: the library's flag may hold any value.
        uint8_t lockState = 0;
        if (account != nullptr) {
            // One byte is copied because reading a bool that holds something other than 0 or 1 is
            // undefined behaviour in C++.
            memcpy(&lockState, &account->isLocked, 1);
        }
        // Exactly 1 counts as locked. A byte of 0 or 255, or no account at all, gives false.
        lock->locked = lockState == 1;
        SendResponse(lock);
        break;
    }
    default:
        TW_LOG(TW_LOG_WARNING, "TW <- TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE(UNKNOWN EVENT)");
        break;
    }
}

namespace {

// A 32-bit field of a portal answer; 0 when the answer is too short.
int32_t AnswerWord(const QByteArray &record, size_t at) {
    int32_t word = 0;
    // A word at offset 8 needs 12 bytes, so an 11-byte answer gives 0. Callers must know what that
    // 0 means to them: as a join result it is not 1000 and counts as a refusal, while as a
    // guest-link error it means there is none.
    if (static_cast<size_t>(record.size()) >= at + sizeof word) {
        memcpy(&word, record.constData() + at, sizeof word);
    }
    return word;
}

// The window's reason for a join the portal refused, from the library's code.
int32_t JoinFailureReason(int32_t secondary) {
    // A secondary code that is missing reads as 0 and so ends as 1, the general reason. The join
    // to another portal also tests for that 1, so a newly listed code changes what happens there
    // as well.
    switch (secondary) {
    case 4:
        return 3;  // locked
    case 6:
        return 2;  // wrong PIN
    case 7:
    case 10:
        return 4;  // room full or unavailable
    default:
        return 1;
    }
}

}  // namespace

// Settles the pending request that matches the type of the answer. Result and secondary code are
// read for each type, but a join to another portal is judged by the header's error and a guest
// link by a word at an offset of its own.
void TWTalvoClientPlugIn::OnJoinPortalResult(uint32_t type, const QByteArray &record) {
    TWKCSoapResultHeader_ header;
    memset(&header, 0, sizeof header);
    // Copies no more than has arrived. A short record fills the front of the header, and the rest
    // keeps its zeros.
    memcpy(&header, record.constData(), qMin(sizeof header, static_cast<size_t>(record.size())));
    const int32_t result = AnswerWord(record, kTWKCSoapJoinResultAt);
    const int32_t secondary = AnswerWord(record, kTWKCSoapJoinSecondaryAt);
    switch (type) {
    case kTWKCSoapJoinConference:
        TW_LOG(TW_LOG_DEBUG,
               QString("TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP/TALVO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE result: %1").arg(result));
        // The join may have been answered or replaced in the meantime; then there is nobody to
        // tell.
        if (pendingCallJoinInviteRequest_ == nullptr) {
            return;
        }
        if (result == 1000) {
            // Accepted: answered when the conference becomes active.
            pendingCallJoinInviteRequest_->failureReason = 0;
            return;
        }
        // This only decides whether the value is logged as unexpected. A listed result and an
        // unlisted one both go on to the same failure answer.
        if (result != 1004 && result != 1005 && result != 1021) {
            TW_LOG(TW_LOG_DEBUG, QString("unmatched value= %1").arg(result));
        }
        TW_LOG(TW_LOG_WARNING,
               QString("TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP/TALVO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE error: %1").arg(secondary));
        // A secondary code of 6, for example, becomes reason 2, and the window can tell the user
        // that the PIN was wrong.
        pendingCallJoinInviteRequest_->failureReason = JoinFailureReason(secondary);
        // Said as a failure too, not only by its reason.
        pendingCallJoinInviteRequest_->SetResponse(TW_RESPONSE_TYPE_FAILURE);
        SendResponse(pendingCallJoinInviteRequest_.release());
        return;
    case kTWKCSoapJoinIpcConference: {
        if (pendingCallJoinInviteRequest_ == nullptr) {
            return;
        }
        // On success the request is marked but stays pending, and the attempt flag and timer
        // start. The flag goes first because setting it stops the timer.
        if (header.error == 0) {
            pendingCallJoinInviteRequest_->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
            SetInDesktopTriggeredJoinOrCall(true);
            SwitchToUi(TWPendingRequestsDefs::StartCallAttemptTimer, nullptr, 0);
            return;
        }
        // Moved into a local first, so the member is already empty while the steps below run, and
        // the request is freed if the method is left before the release.
        std::unique_ptr<TWRequestResponseCallJoinInvite> request = std::move(pendingCallJoinInviteRequest_);
        request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
        request->SetSimplePayload(static_cast<int>(header.status));
        request->failureReason = JoinFailureReason(secondary);
        // Only the general failure starts the attempt flag and timer. A locked room, a wrong PIN
        // and a full room have a definite cause and go straight to the window.
        if (request->failureReason == 1) {
            SetInDesktopTriggeredJoinOrCall(true);
            SwitchToUi(TWPendingRequestsDefs::StartCallAttemptTimer, nullptr, 0);
        }
        SendResponse(request.release());
        return;
    }
    case kTWKCSoapStartMyConference:
        TW_LOG(TW_LOG_DEBUG,
               QString("TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP/TALVO_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE result: %1").arg(result));
        // 1000 leaves the request waiting, and OnEndProcessing fails it if it is still there when
        // processing ends. Any other result is answered now with subcode 13, where a direct call
        // uses 14.
        if (pendingStartMyConferenceRequest_ != nullptr && result != 1000) {
            TW_LOG(TW_LOG_WARNING,
                   QString("TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP/TALVO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE result: %1").arg(result));
            pendingStartMyConferenceRequest_->SetErrorAndSubcode(13);
            SendResponse(pendingStartMyConferenceRequest_.release());
        }
        return;
    case kTWKCSoapGuestLink: {
        const int32_t error = AnswerWord(record, kTWKCSoapGuestLinkErrorAt);
        // The error is stored and not sent from here. If it is 5, say, and OnRoomLinkResult then
        // gets 1020, that method reads the 5 back and sends it to the window.
        if (error != 0 && pendingJoinLinkAsGuestRequest_ != nullptr) {
            TW_LOG(TW_LOG_WARNING, QString("TALVO_CLIENT_PRIVATE_SOAP_GUEST_LINK with error :(%1)").arg(error));
            pendingJoinLinkAsGuestRequest_->errorCode = static_cast<uint32_t>(error);
            // Ends the attempt that HandleDoJoinLinkAsGuest began when it set this flag.
            SetInDesktopTriggeredJoinOrCall(false);
        }
        return;
    }
    default:
        return;
    }
}

void TWTalvoClientPlugIn::OnEndCalling() {
    if (pendingCallJoinInviteRequest_ == nullptr) {
        return;
    }
    std::unique_ptr<TWRequestResponseCallJoinInvite> request = std::move(pendingCallJoinInviteRequest_);
    request->callingEnded = true;
    // 0 means that nothing else was reported, so the call counts as accepted, state 3. A 1 or 2
    // from OnCalleeMessage or a 4 from an abort is kept: after a declined call the window gets 1,
    // not 3.
    if (request->callState == 0) {
        request->callState = 3;
    }
    // Success here says that the calling came to its end; how it ended is in callState.
    request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    SendResponse(request.release());
    TW_LOG(TW_LOG_INFO, "Call accepted by other party");
    SetInDesktopTriggeredJoinOrCall(true);
    SwitchToUi(TWPendingRequestsDefs::StartCallAttemptTimer, nullptr, 0);
}

// Only notes why the callee did not take the call. The request stays pending, and OnEndCalling
// sends it with this state unchanged.
void TWTalvoClientPlugIn::OnCalleeMessage(int32_t type) {
    if (pendingCallJoinInviteRequest_ == nullptr) {
        return;
    }
    // Type 37 is a call nobody answered and gives state 2; every other type is treated as declined
    // and gives state 1.
    if (type == 37) {
        TW_LOG(TW_LOG_INFO, "TW <- Callee not answered");
        pendingCallJoinInviteRequest_->callState = 2;
    } else {
        TW_LOG(TW_LOG_INFO, "TW <- Callee declined");
        pendingCallJoinInviteRequest_->callState = 1;
    }
}

void TWTalvoClientPlugIn::OnEndProcessing() {
    // A meeting start that is still waiting when processing ends will not get its conference any
    // more, so it is failed here. This comes before the shutdown step, so the window has its
    // answer first.
    if (pendingStartMyConferenceRequest_ != nullptr) {
        pendingStartMyConferenceRequest_->SetResponse(TW_RESPONSE_TYPE_FAILURE);
        SendResponse(pendingStartMyConferenceRequest_.release());
    }
    // HandleQuitMessage makes this nonzero; outside a shutdown the end of processing needs nothing
    // more.
    if (shutdownState_ != 0) {
        OnEndProcessingDuringShutdown();
    }
}

void TWTalvoClientPlugIn::OnLeaveAnswered() {
    pendingLeaveConferenceRequest_->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    emit SendPlugInResponse(pendingLeaveConferenceRequest_.release());
}

// Turns the library's result into the window's error code and reports it on the link join that is
// pending. For example, 1005 becomes 4, and a result not listed stays at the general 1.
void TWTalvoClientPlugIn::OnRoomLinkResult(int32_t result) {
    TW_LOG(TW_LOG_INFO, QString("..... TALVO_CLIENT_OUT_EVENT_ROOM_LINK returns %1").arg(result));
    // Success needs no message from here, and the pending join is left as it is.
    if (result == 0) {
        return;
    }
    uint32_t error = 1;
    switch (result) {
    case 407:
        TW_LOG(TW_LOG_INFO, "Proxy credentials required");
        error = 8;
        break;
    case 1004:
        error = 6;
        break;
    case 1005:
        error = 4;
        break;
    case 1017:
        error = 7;
        break;
    // If 1004 came first, the pending join holds 6, and a following 1020 sends that 6 again
    // instead of the general 1. This works because the join stays pending after its first answer.
    // With no join pending, error stays 1 and only the warning at the end is logged.
    case 1020:
        // The portal repeats the failure the join already holds.
        if (pendingJoinLinkAsGuestRequest_ != nullptr) {
            error = pendingJoinLinkAsGuestRequest_->errorCode;
        } else if (pendingJoinLinkAsUserRequest_ != nullptr) {
            error = pendingJoinLinkAsUserRequest_->errorCode;
        }
        // The pending join holds no error, so there is no failure to repeat.
        if (error == 0) {
            return;
        }
        break;
    default:
        break;
    }
    // The guest join is looked at first, both here and for 1020 above, so the code that is read
    // and the join it is reported on always belong together.
    if (pendingJoinLinkAsGuestRequest_ != nullptr) {
        TW_LOG(TW_LOG_INFO,
               QString("TALVO_CLIENT_OUT_EVENT_ROOM_LINK for guest returns %1 org error = %2").arg(error).arg(result));
        pendingJoinLinkAsGuestRequest_->errorCode = error;
        // Sending the member itself would give it away. The copy leaves the join pending with its
        // new errorCode, ready for the next result.
        SendResponse(CopyOf(*pendingJoinLinkAsGuestRequest_));
    } else if (pendingJoinLinkAsUserRequest_ != nullptr) {
        TW_LOG(TW_LOG_INFO,
               QString("TALVO_CLIENT_OUT_EVENT_ROOM_LINK for user returns %1 org error = %2").arg(error).arg(result));
        pendingJoinLinkAsUserRequest_->errorCode = error;
        SendResponse(CopyOf(*pendingJoinLinkAsUserRequest_));
    } else {
        TW_LOG(TW_LOG_WARNING, "Error handling wont work with legacy guest link as we have no clue which link user wants to go");
    }
}

// Owns the request from here on. A cancel, action 1, is deleted in this method after its handler
// returns; any other action passes to HandleDoJoinLinkAsGuest, which keeps the request, so it must
// not be deleted here.
void TWTalvoClientPlugIn::HandleJoinLinkAsGuest(TWRequestResponseJoinLinkAsGuest *request) {
    if (request == nullptr) {
        return;
    }
    ClearCallFlags();
    if (request->action == 1) {
        HandleCancelJoinLinkAsGuest(request);
        delete request;
        return;
    }
    HandleDoJoinLinkAsGuest(request);
}

void TWTalvoClientPlugIn::HandleCancelJoinLinkAsGuest(TWRequestResponseJoinLinkAsGuest *) {}

void TWTalvoClientPlugIn::HandleDoJoinLinkAsGuest(TWRequestResponseJoinLinkAsGuest *request) {
    // The guest's portal becomes the current one for feature checks before anything is sent to it,
    // so features of the portal used before do not carry over.
    guestPortal_ = request->portalAddress;
    ResetPortalFeatures(guestPortal_);
    SetInDesktopTriggeredJoinOrCall(true);
    // The sign-in under way gives way to the guest's own; it is not answered.
    delete pendingLoginRequest_;
    // This member is a plain pointer, so it has to be nulled after the delete; otherwise the next
    // guest join would free the same object again.
    pendingLoginRequest_ = nullptr;

    TWKCSoapGuestLink_ record;
    memset(&record, 0, sizeof record);
    record.type = kTWKCSoapGuestLink;
    TWRecordTextPutBounded(record.portalAddress, request->portalAddress, 256);
    TWRecordTextPutBounded(record.roomKey, request->roomKey, 127);
    TWRecordTextPutBounded(record.guestName, request->guestName, 127);
    TWRecordTextPutBounded(record.roomPin, request->roomPin, 16);
    record.muteCamera = request->muteCamera ? 1 : 0;
    record.muteMicrophone = request->muteMicrophone ? 1 : 0;
    record.muteSpeaker = request->muteSpeaker ? 1 : 0;
    LogMuteFlags(request->muteCamera, request->muteMicrophone, request->muteSpeaker);

    // The bridge keeps the request itself as the pending guest join.
    pendingJoinLinkAsGuestRequest_.reset(request);
    // The guest join replaces a user's link join. Both members are settled before the record goes
    // out, so a result finds the new join in place.
    pendingJoinLinkAsUserRequest_.reset();
    if (SendPortalRecord(&record, sizeof record)) {
        TW_LOG(TW_LOG_INFO, "HandleDoJoinLinkAsGuest");
    } else {
        TW_LOG(TW_LOG_WARNING, "Error in HandleDoJoinLinkAsGuest");
    }
    // Wiped: the record held the room's key and PIN.
    memset(&record, 0, sizeof record);
}

void TWTalvoClientPlugIn::OnCallAttemptCompleted() {
    TW_LOG(TW_LOG_INFO, "... Login... : OnCallAttemptCompleted)");
    // An entry still waiting for StartCallAttemptTimer belongs to a newer attempt. Clearing the
    // flag now would wipe that attempt's mark and stop its timer.
    if (!pendingResponses_->Find(TWPendingRequestsDefs::StartCallAttemptTimer)) {
        SetInDesktopTriggeredJoinOrCall(false);
    } else {
        TW_LOG(TW_LOG_INFO,
               "... Login... : There is another call attempted in the pipeline. Therefore nothing to clear)");
    }
}

// The cancel goes out whatever the request holds, even if it is null, since deleting a null
// pointer does nothing.
void TWTalvoClientPlugIn::HandleCancelConference(TWRequestResponseCancelConference *request) {
    TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_CANCEL, nullptr, 0);
    delete request;
}

void TWTalvoClientPlugIn::HandleLectureMode(TWRequestResponseLecture *request) {
    if (request == nullptr) {
        return;
    }
    // The command is copied out first, so the request can be deleted once for all the paths below.
    const int32_t command = request->command;
    delete request;
    if (command != 0 && command != 1) {
        return;
    }
    TW_LOG(TW_LOG_INFO, command == 0 ? "request to raise hand" : "request to clear hand");
    // The event's byte runs opposite to the command: command 0, raise, sends 1, and command 1,
    // clear, sends 0.
    uint8_t raise = command == 0 ? 1 : 0;
    if (TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, &raise, 1)) {
        TW_LOG(TW_LOG_INFO, "Sending raise / clear hand event");
    } else {
        TW_LOG(TW_LOG_INFO, "Failed sending raise / clear hand");
    }
}

// Starts the shutdown, which then goes one of two ways: in a call it waits a set time, otherwise
// it waits for the library to report the end of processing, with a timer as the limit.
void TWTalvoClientPlugIn::HandleQuitMessage(TWRequestResponseQuit *request) {
    if (request == nullptr) {
        return;
    }
    // What is needed later is copied out here, because the request is deleted before any of it is
    // used.
    const int32_t kind = request->quitKind;
    const bool inCall = request->inCall;
    const uint32_t requestId = request->GetRequestID();
    delete request;
    // Set before the early return, so OnEndProcessing takes its shutdown branch even for a quit
    // that wants no events sent.
    shutdownState_ = 1;
    if (kind == TWRequestResponseQuitDefs::IDontWantAnyEvents) {
        TW_LOG(TW_LOG_DEBUG, "TWRequestResponseQuitDefs::IDontWantAnyEvents");
        return;
    }
    TW_LOG(TW_LOG_INFO, "Received quit message from UI");
    const TWBridgeTiming &timing = TWBridgeTimingGet();
    if (inCall) {
        TW_LOG(TW_LOG_DEBUG, "Since we are in call, and shutting down - a mandatory timout");
        TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
        // Passing this as the context object ties the shot to the plug-in: Qt drops it if the
        // plug-in is destroyed before the time is up.
        QTimer::singleShot(timing.shutdownMs, this, &TWTalvoClientPlugIn::OnShutdownProceed);
    } else {
        // Registered before the leave, decline and cancel below go out, so the end-of-processing
        // event they may bring finds its entry, which carries the quit's request id.
        pendingRequests_->Add(TALVO_CLIENT_OUT_EVENT_END_PROCESSING, 0, TALVO_CLIENT_OUT_EVENT_END_PROCESSING, QString(),
                              requestId);
        shutdownTimer_->start(timing.shutdownMs);
    }
    // These three go out on both ways, without asking whether the client is in a conference, being
    // called or calling.
    TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
    TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_DECLINE, nullptr, 0);
    TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_CANCEL, nullptr, 0);
    TW_LOG(TW_LOG_INFO, "Pre quit sent cancel messages");
}

void TWTalvoClientPlugIn::SetConferenceStartStatus(std::shared_ptr<TWRequestResponseConferenceStartStatus> status) {
    // Replacing the pointer is a write, so it takes the write lock. A thread that already got the
    // old status from GetConferenceStartStatus still shares ownership, and that object lives until
    // it lets go.
    QWriteLocker lock(&startStatusLock_);
    conferenceStartStatus_ = std::move(status);
}

// Returns a shared pointer, so the status cannot vanish under the caller after the lock is
// released. The lock covers only the pointer: reading the mute values needs the lock again, as
// HandleConferenceStartStatusRequest does.
std::shared_ptr<TWRequestResponseConferenceStartStatus> TWTalvoClientPlugIn::GetConferenceStartStatus() const {
    QReadLocker lock(&startStatusLock_);
    return conferenceStartStatus_;
}

void TWTalvoClientPlugIn::RecordEarlyMute(int32_t kind, bool muted) {
    // Written under the write lock: other threads may read the status.
    QWriteLocker lock(&startStatusLock_);
    // Without a store the mute is dropped. That is so before a status is set and again once
    // HandleConferenceStartStatusRequest has emptied it.
    if (conferenceStartStatus_ != nullptr) {
        conferenceStartStatus_->SetMute(kind, muted);
    }
}

void TWTalvoClientPlugIn::HandleConferenceStartStatusRequest(TWRequestResponseConferenceStartStatus *request) {
    // The request is only a trigger. What goes back are separate mute responses, one for each kind
    // that was muted, so it can be deleted at once.
    delete request;
    const std::shared_ptr<TWRequestResponseConferenceStartStatus> status = GetConferenceStartStatus();
    if (status == nullptr) {
        TW_LOG(TW_LOG_WARNING, "There is no status store");
        return;
    }
    for (int32_t kind : TWRequestResponseConferenceStartStatus::kKinds) {
        bool muted = false;
        {
            // Held for a single read and released before the status is sent. Emitting a signal
            // under the lock could deadlock if a receiver running in the same thread asked for the
            // write lock.
            QReadLocker lock(&startStatusLock_);
            muted = status->GetMute(kind);
        }
        // A kind that was not muted sends nothing, so the window hears only of mutes and not of
        // the unmuted state.
        if (muted) {
            SendEarlyMuteStatus(kind);
        }
    }
    // Emptying the store makes the delivery a one-time one: a second request finds no store, and
    // later mutes are no longer collected for it.
    SetConferenceStartStatus(nullptr);
}

void TWTalvoClientPlugIn::SendEarlyMuteStatus(int32_t kind) {
    TW_LOG(TW_LOG_INFO, QString("Sending delayed status =%1").arg(kind));
    // Kind 0 names no action that could be reported, so it is logged and goes no further.
    if (kind == 0) {
        return;
    }
    auto *mute = new TWRequestResponseSetVolumeOrMute();
    // The kind doubles as the action of the response, and the value 1 says muted. Marked as a
    // success, it looks to the window like the answer to a mute request, though none was made.
    mute->action = kind;
    mute->value = 1;
    mute->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    emit SendPlugInResponse(mute);
}
