#include "source/Requests/TWRequestResponseCallJoinInvite.h"

TWRequestResponseCallJoinInvite::TWRequestResponseCallJoinInvite()
    : TWRequestResponse(TW_REQUEST_TYPE_CALL_JOIN_INVITE) {}

TWRequestResponseCallJoinInvite::~TWRequestResponseCallJoinInvite() = default;

void TWRequestResponseCallJoinInvite::AddContact(const TWContact &contact) {
    if (contacts_.empty()) {
        hasContact = true;
        contactEntityId = contact.entityId;
        contactOwnerEntityId = contact.ownerId;
        contactDisplayName = contact.displayName;
        contactIsRoom = contact.entityType == 2 || contact.entityType == 4 || contact.entityType == 5;
        contactPinProtected = contact.hasPin;
        contactAddressKind = contact.addressKind;
    }
    contacts_.push_back(contact);
}

const TWContact *TWRequestResponseCallJoinInvite::GetContact(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= contacts_.size()) {
        return nullptr;
    }
    return &contacts_[static_cast<size_t>(index)];
}
