// The request object of TW_REQUEST_TYPE_CALL_JOIN_INVITE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSECALLJOININVITE_H
#define SOURCE_TWREQUESTRESPONSECALLJOININVITE_H

#include <stdint.h>

#include <QString>

#include <vector>

#include "source/Contacts/TWContact.h"

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseCallJoinInvite : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseCallJoinInvite();
    ~TWRequestResponseCallJoinInvite() override;

    int32_t mode = 0;  // 1 call, 2 abort, 3 join, 6 invite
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
