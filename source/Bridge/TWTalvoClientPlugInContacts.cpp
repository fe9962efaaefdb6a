// Directory entries the library reports become contacts; the owner of a room
// is asked of the portal and answered with the owner's entry.
#include <stddef.h>
#include <string.h>

#include <memory>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Contacts/TWPendingRoomLocks.h"
#include "source/Contacts/TWContact.h"
#include "source/Bridge/TWKCSoapJoinRecords.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseGetContactOwner.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

namespace {

// A flag of the library's entry, read as its byte (any value but 0 is set).
bool EntryFlag(const bool &field) {
    uint8_t byte = 0;
    memcpy(&byte, &field, 1);
    return byte != 0;
}

QString EntryAscii(const char *field, size_t size) {
    return QString::fromLatin1(field, static_cast<int>(qstrnlen(field, size)));
}

}  // namespace

void TWTalvoClientPlugIn::SetContactData(TWContact &contact, const TalvoClientAccountData_ &entry) {
    contact.entityId = EntryAscii(entry.entityID, sizeof entry.entityID);
    contact.participantId = EntryAscii(entry.participantID, sizeof entry.participantID);
    contact.entityType = static_cast<int>(entry.EntityType);
    contact.ownerId = EntryAscii(entry.ownerID, sizeof entry.ownerID);
    contact.displayName = TW_RECORD_GET(entry.displayName);
    contact.priorDisplayName = contact.displayName;
    contact.extension = TW_RECORD_GET(entry.extension);
    contact.emailAddress = TW_RECORD_GET(entry.emailAddress);
    contact.tenant = TW_RECORD_GET(entry.tenant);
    contact.language = EntryAscii(entry.Language, sizeof entry.Language);
    contact.memberStatus = static_cast<int>(entry.MemberStatus);
    contact.memberMode = static_cast<int>(entry.MemberMode);
    contact.canCallDirect = EntryFlag(entry.canCallDirect);
    contact.canJoinMeeting = EntryFlag(entry.canJoinMeeting);
    contact.roomStatus = static_cast<int>(entry.RoomStatus);
    contact.roomUrl = TW_RECORD_GET(entry.roomURL);
    // PINs never reach the windows: a PIN the entry holds only marks the room.
    contact.roomPin.clear();
    contact.moderatorPin.clear();
    contact.roomLocked = EntryFlag(entry.isLocked);
    contact.hasPin = EntryFlag(entry.hasPIN) || entry.roomPIN[0] != '\0';
    contact.hasModeratorPin = EntryFlag(entry.hasModeratorPIN);
    contact.canControl = EntryFlag(entry.canControl);
    contact.inMyContacts = EntryFlag(entry.isInMyContacts);
    contact.audio = EntryFlag(entry.audio);
    contact.video = EntryFlag(entry.video);
    contact.appShare = EntryFlag(entry.appshare);
    contact.ownDefaultRoom = false;
    contact.addressKind = 0;
    // A lock or unlock the user asked for shows before the directory has it.
    TWPendingRoomLocksApply(TWPendingRoomLocksList(), contact);
}

void TWTalvoClientPlugIn::HandleGetContactOwner(TWRequestResponseGetContactOwner *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL request");
        return;
    }
    if (request->GetRequestID() == 0) {
        request->SetRequestID(TWApplication::GetNextID());
    }
    TWKCSoapGetContactOwner_ record;
    memset(&record, 0, sizeof record);
    record.type = kTWKCSoapGetContactOwner;
    record.requestId = request->GetRequestID();
    TW_RECORD_PUT(record.ownerEntityId, request->ownerEntityId);
    if (!TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &record, sizeof record)) {
        // Nothing will answer it: the window hears of the failure now.
        TW_LOG(TW_LOG_WARNING, "The contact owner request could not be sent");
        request->SetErrorAndSubcode(2);
        SendResponse(request);
        return;
    }
    // A request of the same identifier still waiting is superseded.
    pendingContactOwners_[record.requestId].reset(request);
}

void TWTalvoClientPlugIn::OnContactOwnerResult(const QByteArray &payload) {
    TWKCSoapResultHeader_ header;
    memcpy(&header, payload.constData(), sizeof header);
    const auto found = pendingContactOwners_.find(header.cookie);
    if (found == pendingContactOwners_.end()) {
        return;
    }
    std::unique_ptr<TWRequestResponseGetContactOwner> request = std::move(found->second);
    pendingContactOwners_.erase(found);
    // Answered as a search page: {header, total, start, count, result} and the entries.
    constexpr size_t kCountAt = offsetof(TalvoClientOutEventPortalServiceSearch_, count);
    constexpr size_t kEntriesAt = offsetof(TalvoClientOutEventPortalServiceSearch_, entries);
    uint32_t count = 0;
    if (static_cast<size_t>(payload.size()) >= kCountAt + sizeof count) {
        memcpy(&count, payload.constData() + kCountAt, sizeof count);
    }
    if (count >= 1 && static_cast<size_t>(payload.size()) >= kEntriesAt + sizeof(TalvoClientAccountData_)) {
        auto entry = std::make_unique<TalvoClientAccountData_>();
        memcpy(entry.get(), payload.constData() + kEntriesAt, sizeof *entry);
        SetContactData(request->owner, *entry);
        request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    } else {
        TW_LOG(TW_LOG_WARNING, QString("Contact owner answer of %1 bytes carries no entry").arg(payload.size()));
        request->SetErrorAndSubcode(2);
    }
    SendResponse(request.release());
}
