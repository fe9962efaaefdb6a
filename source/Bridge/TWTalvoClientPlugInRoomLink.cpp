// Room links on the bridge (declared in TWTalvoClientPlugIn.h): whether the
// library hands room links to the windows, and a signed-in user's join by a
// link. The join asks the portal for the room behind the key first (so that
// the user's own room is told apart), then, a moment later, joins with the
// key, PIN and the link's camera, microphone and speaker choices. A user of a
// single sign-on portal is joined only once signed in.
#include <string.h>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWPendingRequestsDefs.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"
#include "source/Requests/TWRequestResponseUpdateConferenceInfo.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

// Takes ownership of the request and frees it at the end. The two options are independent: a
// failure of the first is logged and the second is still sent. SendPrivateRequest reports success
// with 0, the reverse of TalvoClientSendEvent, whose true result means the event was taken.
void TWTalvoClientPlugIn::HandleRoomLinkNotification(TWRequestResponsePromptForRoomLink *request) {
    if (request == nullptr) {
        return;
    }
    uint8_t clientLink = request->enableRoomLinks ? 1 : 0;
    if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK, &clientLink, 1) == 0) {
        TW_LOG(TW_LOG_INFO, "Set the option for Room link noitification");
    } else {
        TW_LOG(TW_LOG_ERROR, "TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK return error");
    }
    // This option follows the portal's sign-on setting, not the request, so it is sent as 1 on a
    // SAML portal even when room links are being turned off.
    uint8_t helperPort = TWCustomizationManager::IsSAMLAuthenticationEnabled() ? 1 : 0;
    if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK, &helperPort, 1) == 0) {
        TW_LOG(TW_LOG_DEBUG, "Set the option for helper port");
    } else {
        TW_LOG(TW_LOG_ERROR, "Error to Set the option for helper port");
    }
    delete request;
}

// Starts the join but does not send it. The request is copied into pendingJoinLinkAsUserRequest_,
// which the later steps read, and the original is freed here. For a user without samlUser the path
// is HandleRoomEntityFromKey, then OnEntityFromRoomKeyResult, then the delayed
// OnDelayedReqJoinAsUser.
void TWTalvoClientPlugIn::HandleJoinLinkAsUser(TWRequestResponseJoinLinkAsUser *request) {
    if (request == nullptr) {
        return;
    }
    SetInDesktopTriggeredJoinOrCall(true);  // stops the call-attempt timer too
    ClearCallFlags();
    pendingJoinLinkAsUserRequest_ = std::make_shared<TWRequestResponseJoinLinkAsUser>(*request);
    // A user join replaces a waiting guest join, so at most one of the two links stays pending
    // after this.
    pendingJoinLinkAsGuestRequest_.reset();
    // For a SAML user nothing is sent from here; the stored copy is all that remains of the link
    // once the request is deleted below.
    if (request->samlUser) {
        TW_LOG(TW_LOG_INFO,
               "joining the link as a reg user of a SAML portal.wait for user to be logged in then join the call");
    } else {
        HandleRoomEntityFromKey(pendingJoinLinkAsUserRequest_.get());
    }
    delete request;
}

// Borrows the request and must not free it: the caller passes the object held by
// pendingJoinLinkAsUserRequest_.
void TWTalvoClientPlugIn::HandleRoomEntityFromKey(TWRequestResponseJoinLinkAsUser *request) {
    if (request == nullptr) {
        return;
    }
    TWKCSoapEntityByRoomKey_ record;
    memset(&record, 0, sizeof record);
    record.type = TW_KCSOAP_GET_ENTITY_BY_ROOMKEY;
    TWRecordTextPutBounded(record.roomKey, request->roomKey, 127);
    if (TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &record, sizeof record)) {
        TW_LOG(TW_LOG_INFO, "entity from room key");
    } else {
        // Without the look-up the join goes on as for another's room.
        TW_LOG(TW_LOG_WARNING, "Error sending entity from room key");
        SwitchToUi(TWPendingRequestsDefs::JoinAsUser, nullptr, 0);
    }
}

void TWTalvoClientPlugIn::OnDelayedReqJoinAsUser() {
    TW_LOG(TW_LOG_INFO, "OnDelayedReqJoinAsUser");
    // The local shared pointer keeps the link alive to the end of the method even if the member is
    // replaced. The member is left set, because OnJoinWithRoomKeyResult needs it to store the
    // outcome.
    const std::shared_ptr<TWRequestResponseJoinLinkAsUser> link = pendingJoinLinkAsUserRequest_;
    // The join runs after a delay, so the link may be gone by now; then nothing is sent.
    if (link == nullptr) {
        return;
    }
    TWKCSoapJoinWithRoomKey_ record;
    memset(&record, 0, sizeof record);
    record.type = TW_KCSOAP_JOIN_WITH_ROOMKEY;
    TWRecordTextPutBounded(record.portalAddress, link->portalAddress, 256);
    TWRecordTextPutBounded(record.roomKey, link->roomKey, 127);
    TWRecordTextPutBounded(record.roomPin, link->roomPin, 16);
    record.muteCamera = link->muteCamera ? 1 : 0;
    record.muteMicrophone = link->muteMicrophone ? 1 : 0;
    record.muteSpeaker = link->muteSpeaker ? 1 : 0;
    TW_LOG(TW_LOG_INFO, QString("muteCamera =%1").arg(record.muteCamera));
    TW_LOG(TW_LOG_INFO, QString("muteMicrophone =%1").arg(record.muteMicrophone));
    TW_LOG(TW_LOG_INFO, QString("muteSpeaker =%1").arg(record.muteSpeaker));
    if (TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &record, sizeof record)) {
        TW_LOG(TW_LOG_INFO, "HandleJoinLinkAsUser");
    } else {
        TW_LOG(TW_LOG_WARNING, "Error in HandleJoinLinkAsUser");
    }
}

int TWTalvoClientPlugIn::JoinAsUserDelayMs() const {
    const TWBridgeTiming &timing = TWBridgeTimingGet();
    // The null test must stay ahead of the samlUser test, which dereferences the pointer. With no
    // pending link, or a link without samlUser, the ordinary delay applies even on a SAML portal.
    if (TWCustomizationManager::IsSAMLAuthenticationEnabled() && pendingJoinLinkAsUserRequest_ != nullptr &&
        pendingJoinLinkAsUserRequest_->samlUser) {
        return timing.joinAsUserSamlMs;
    }
    return timing.joinAsUserMs;
}

void TWTalvoClientPlugIn::OnJoinWithRoomKeyResult(const QByteArray &bytes) {
    TWKCSoapJoinWithRoomKeyResult_ record;
    memset(&record, 0, sizeof record);
    // Copies the smaller of the two sizes, so a short answer is not read past its end and a long
    // one does not overrun the record.
    memcpy(&record, bytes.constData(), qMin(sizeof record, static_cast<size_t>(bytes.size())));
    if (pendingJoinLinkAsUserRequest_ == nullptr) {
        TW_LOG(TW_LOG_WARNING,
               QString("TALVO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY without a request:(%1) error: (%2) status(%3)")
                   .arg(record.header.type)
                   .arg(record.header.error)
                   .arg(record.header.status));
        return;
    }
    TW_LOG(TW_LOG_INFO,
           QString("TALVO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY for user with error :(%1)").arg(record.secondary));
    // The outcome is kept in the pending request, where holders of the pointer from
    // GetPendingJoinLinkAsUserRequest see it.
    pendingJoinLinkAsUserRequest_->result = record.secondary;
    // A non-zero code ends the attempt, so the flag set in HandleJoinLinkAsUser is taken back.
    // With 0 it stays set.
    if (record.secondary != 0) {
        SetInDesktopTriggeredJoinOrCall(false);
    }
}

void TWTalvoClientPlugIn::OnEntityFromRoomKeyResult(const QByteArray &bytes) {
    TWKCSoapEntityByRoomKeyResult_ record;
    memset(&record, 0, sizeof record);
    memcpy(&record, bytes.constData(), qMin(sizeof record, static_cast<size_t>(bytes.size())));
    // An answer shorter than the record counts as an error, since the identifiers compared below
    // might be cut off or absent.
    if (record.header.error != 0 || static_cast<size_t>(bytes.size()) < sizeof record) {
        TW_LOG(TW_LOG_WARNING, "TW <- TALVO_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY : Error");
    } else {
        TW_LOG(TW_LOG_INFO, "TW <- TALVO_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY");
        auto *info = new TWRequestResponseUpdateConferenceInfo();
        info->kind = 3;
        info->roomEntityId = TW_RECORD_GET(record.entityId);
        const QString self = GetCurrentEntityId();
        const QString owner = TW_RECORD_GET(record.ownerId);
        // The empty test matters: without it, an unknown own identifier would equal an empty owner
        // and another's room would pass for the user's own.
        if (!self.isEmpty() && self == owner) {
            info->ownRoom = true;
            joiningOwnRoom_ = true;
        }
        SendResponse(info);
    }
    // Reached after success and failure alike, so a failed look-up costs only the own-room mark
    // and the join still follows.
    SwitchToUi(TWPendingRequestsDefs::JoinAsUser, nullptr, 0);
}

// Hands out the shared object itself, not a copy, and null when no link is pending.
std::shared_ptr<TWRequestResponseJoinLinkAsUser> TWTalvoClientPlugIn::GetPendingJoinLinkAsUserRequest() const {
    return pendingJoinLinkAsUserRequest_;
}
