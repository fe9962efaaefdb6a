// The current conference's room at the portal (declared in
// TWTalvoClientPlugIn.h): its lock state, asked for when a conference becomes
// active and whenever a window asks; locking and unlocking a room; and the
// conference's identifier, asked for once the library is joined and asked
// again while the portal fails to give it.
#include <string.h>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWPendingRequestsDefs.h"
#include "source/Contacts/TWPendingRoomLocks.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseRoomLock.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

namespace {

// The library's call state while it is joined to a conference.
constexpr uint32_t kCallStateJoined = 4;

}  // namespace

void TWTalvoClientPlugIn::HandleRoomLock(TWRequestResponseRoomLock *request) {
    if (request == nullptr) {
        return;
    }
    if (request->operation == 0) {
        // Outside a conference there is no room to ask about.
        if (!GetCurrentConferenceId().isEmpty()) {
            HandleGetRoomLock();
        }
    } else if (request->operation == 1) {
        QString room = request->roomId;
        if (!room.isEmpty()) {
            // The directory may show the old state for a while: the next
            // entries of this room take the flag asked for.
            TWPendingRoomLocksRecord(TWPendingRoomLocksList(), room, request->lock);
        } else {
            room = GetCurrentConferenceId();
        }
        pendingRoomLockRoom_ = room;
        if (request->lock) {
            HandleRoomLockLock(room);
        } else {
            HandleRoomUnlock(room);
        }
    }
    delete request;
}

void TWTalvoClientPlugIn::HandleGetRoomLock() {
    TalvoClientInEventPortalServiceSearch_ record;
    memset(&record, 0, sizeof record);
    record.serviceType = 1;
    record.startIndex = 0;
    record.maxResults = 5;
    TWRecordTextPutBounded(record.searchText, GetCurrentConferenceName(), 127);
    if (TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PORTAL_SERVICE, &record, sizeof record)) {
        TW_LOG(TW_LOG_INFO, "Room lock status search");
    } else {
        TW_LOG(TW_LOG_WARNING, "Error Room lock status search");
    }
}

bool TWTalvoClientPlugIn::SendRoomLockRecord(uint32_t type, const QString &room) {
    TWKCSoapRoomLock_ record;
    memset(&record, 0, sizeof record);
    record.type = type;
    TWRecordTextPutBounded(record.roomId, room, 128);
    return TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &record, sizeof record);
}

void TWTalvoClientPlugIn::HandleRoomLockLock(const QString &room) {
    if (SendRoomLockRecord(TW_KCSOAP_LOCK_ROOM, room)) {
        TW_LOG(TW_LOG_INFO, "Room lock event");
    } else {
        TW_LOG(TW_LOG_WARNING, "Error locking room");
    }
}

void TWTalvoClientPlugIn::HandleRoomUnlock(const QString &room) {
    if (SendRoomLockRecord(TW_KCSOAP_UNLOCK_ROOM, room)) {
        TW_LOG(TW_LOG_INFO, "Room unlock event");
    } else {
        TW_LOG(TW_LOG_WARNING, "Error unlocking room");
    }
}

void TWTalvoClientPlugIn::OnRoomLockResult(uint32_t type, const QByteArray &bytes) {
    TWKCSoapResultHeader_ header;
    memset(&header, 0, sizeof header);
    memcpy(&header, bytes.constData(), qMin(sizeof header, static_cast<size_t>(bytes.size())));
    if (header.error != 0) {
        // The windows keep the state they show.
        TW_LOG(TW_LOG_WARNING, QString("The portal did not %1 the room (error %2)")
                                   .arg(type == TW_KCSOAP_LOCK_ROOM ? "lock" : "unlock")
                                   .arg(header.error));
        return;
    }
    auto *answer = new TWRequestResponseRoomLock();
    answer->error = 0;
    answer->locked = type == TW_KCSOAP_LOCK_ROOM;
    answer->roomId = pendingRoomLockRoom_;
    SendResponse(answer);
}

void TWTalvoClientPlugIn::OnGetConferenceId() {
    uint32_t callState = 0;
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CALL_STATE, &callState, sizeof callState) !=
            TALVO_CLIENT_REQUEST_RESULT_OK ||
        callState != kCallStateJoined) {
        return;
    }
    TWKCSoapRequest_ record{TW_KCSOAP_GET_CONFERENCE_ID, TWApplication::GetNextID()};
    if (TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &record, sizeof record)) {
        TW_LOG(TW_LOG_INFO, "Get Current Conference ID ");
    } else {
        TW_LOG(TW_LOG_INFO, "Failed Getting Current Conference ID");
    }
}

void TWTalvoClientPlugIn::OnConferenceIdResult(const QByteArray &bytes) {
    TWKCSoapConferenceIdResult_ record;
    memset(&record, 0, sizeof record);
    memcpy(&record, bytes.constData(), qMin(sizeof record, static_cast<size_t>(bytes.size())));
    if (record.header.error != 0 || static_cast<size_t>(bytes.size()) < sizeof record) {
        // Asked again a moment later, for as long as the library is joined.
        TW_LOG(TW_LOG_WARNING, "Get current conference id failed");
        SwitchToUi(TWPendingRequestsDefs::GetConferenceId, nullptr, 0);
        return;
    }
    SetCurrentConferenceSettings(TW_RECORD_GET(record.conferenceId), GetCurrentConferenceName());
}
