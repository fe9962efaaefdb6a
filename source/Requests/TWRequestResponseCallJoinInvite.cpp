/*
 * Carries one call, join or invite through its life: the contacts and options asked for, then the
 * progress and result written back into the same object. The contact list is private, and
 * AddContact keeps the public first-contact fields in step with its first entry. Construction and
 * destruction are logged with the object's address, so the two lines can be paired.
 */
#include "source/Requests/TWRequestResponseCallJoinInvite.h"

#include "source/Application/TWApplication.h"

TWRequestResponseCallJoinInvite::TWRequestResponseCallJoinInvite()
    : TWRequestResponse(TW_REQUEST_TYPE_CALL_JOIN_INVITE) {
    TW_LOG(TW_LOG_DEBUG, QString("TWRequestResponseCallJoinInvite constructor for %1")
                             .arg(static_cast<qulonglong>(reinterpret_cast<quintptr>(this))));
}

// QObject cannot be copied, so the base is built anew. Outcome, failureReason and result are
// carried over too. A new field must be added to this list, or the copy silently gets its default.
TWRequestResponseCallJoinInvite::TWRequestResponseCallJoinInvite(const TWRequestResponseCallJoinInvite &other)
    : TWRequestResponse(TW_REQUEST_TYPE_CALL_JOIN_INVITE),
      mode(other.mode),
      callState(other.callState),
      roomPin(other.roomPin),
      inviteConference(other.inviteConference),
      muteCamera(other.muteCamera),
      muteMicrophone(other.muteMicrophone),
      muteSpeaker(other.muteSpeaker),
      instantShare(other.instantShare),
      outcome(other.outcome),
      failureReason(other.failureReason),
      callingEnded(other.callingEnded),
      conferenceActive(other.conferenceActive),
      ended(other.ended),
      result(other.result),
      hasContact(other.hasContact),
      contactEntityId(other.contactEntityId),
      contactOwnerEntityId(other.contactOwnerEntityId),
      contactDisplayName(other.contactDisplayName),
      contactIsRoom(other.contactIsRoom),
      contactPinProtected(other.contactPinProtected),
      contactAddressKind(other.contactAddressKind),
      contacts_(other.contacts_) {}

TWRequestResponseCallJoinInvite::~TWRequestResponseCallJoinInvite() {
    TW_LOG(TW_LOG_DEBUG, QString("TWRequestResponseCallJoinInvite destructor for %1")
                             .arg(static_cast<qulonglong>(reinterpret_cast<quintptr>(this))));
}

// The emptiness test must come before the push, or the first contact would never fill the summary
// fields. Later contacts are only appended, duplicates included.
void TWRequestResponseCallJoinInvite::AddContact(const TWContact &contact) {
    if (contacts_.empty()) {
        hasContact = true;
        contactEntityId = contact.entityId;
        contactOwnerEntityId = contact.ownerId;
        contactDisplayName = contact.displayName;
        // Entity types 2, 4 and 5 count as rooms; type 3, for example, gives false.
        contactIsRoom = contact.entityType == 2 || contact.entityType == 4 || contact.entityType == 5;
        contactPinProtected = contact.hasPin;
        contactAddressKind = contact.addressKind;
    }
    contacts_.push_back(contact);
}

// The pointer refers into the vector, so a later AddContact may invalidate it.
const TWContact *TWRequestResponseCallJoinInvite::GetContact(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= contacts_.size()) {
        return nullptr;
    }
    return &contacts_[static_cast<size_t>(index)];
}
