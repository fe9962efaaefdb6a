// The request object of TW_REQUEST_TYPE_CALL_JOIN_INVITE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSECALLJOININVITE_H
#define SOURCE_TWREQUESTRESPONSECALLJOININVITE_H

#include <stdint.h>

#include <QString>

#include <vector>

#include "source/Contacts/TWContact.h"

#include "source/Requests/TWRequestResponse.h"

// Why a join failed, as the bridge stores it in the answer.
enum TWJoinFailureReeason_ : int32_t {
    TW_JOIN_FAILURE_NONE = 0,
    TW_JOIN_FAILURE_FAILED = 1,
    TW_JOIN_FAILURE_WRONG_PIN = 2,
    TW_JOIN_FAILURE_ROOM_LOCKED = 3,
    TW_JOIN_FAILURE_ROOM_UNAVAILABLE = 4,
    TW_JOIN_FAILURE_GENERAL = 5,
};

// What a call/join/invite request asks for.
enum TWJciActionType_ : int32_t {
    TW_JCI_ACTION_TYPE_NONE = 0,
    TW_JCI_ACTION_TYPE_CALL = 1,
    TW_JCI_ACTION_TYPE_ABORT_CALL = 2,
    TW_JCI_ACTION_TYPE_JOIN = 3,
    TW_JCI_ACTION_TYPE_JOIN_WITH_PIN = 4,
    TW_JCI_ACTION_TYPE_CANCEL_PIN = 5,
    TW_JCI_ACTION_TYPE_INVITE = 6,
};

class TWRequestResponseCallJoinInvite : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseCallJoinInvite();
    // A new request, not a clone: a fresh identifier and time, no answer yet,
    // every payload field copied.
    TWRequestResponseCallJoinInvite(const TWRequestResponseCallJoinInvite &other);
    ~TWRequestResponseCallJoinInvite() override;

    int32_t mode = TW_JCI_ACTION_TYPE_NONE;  // a TWJciActionType_
    int32_t callState = 0;
    QString roomPin;
    QString inviteConference;
    uint8_t muteCamera = 0;
    uint8_t muteMicrophone = 0;
    uint8_t muteSpeaker = 0;
    uint8_t instantShare = 0;
    // 1 succeeded; 5 refused before it was sent (a join already under way).
    int32_t outcome = 0;
    // 0 none, 1 and 5 join failed, 2 wrong or missing PIN, 3 room locked, 4 room unavailable.
    int32_t failureReason = 0;

    // Adds a contact; the first also fills the first-contact fields below.
    void AddContact(const TWContact &contact);
    // Null beyond the list.
    const TWContact *GetContact(int index) const;
    int GetContactCount() const { return static_cast<int>(contacts_.size()); }

    // Set by the bridge: the library reported that the calling ended
    // (the callee answered), and that the conference became active.
    bool callingEnded = false;
    bool conferenceActive = false;
    // Set when the call was ended before its conference became active:
    // the activation then answers nothing.
    bool ended = false;
    // 0 once answered as joined.
    int32_t result = -1;

    // The first contact of the request, as the controller routes it.
    bool hasContact = false;
    QString contactEntityId;
    QString contactOwnerEntityId;
    QString contactDisplayName;
    bool contactIsRoom = false;
    bool contactPinProtected = false;
    // Not 0: a typed address (dial string, inter-portal address or room extension).
    int32_t contactAddressKind = 0;

  private:
    std::vector<TWContact> contacts_;
};

#endif
