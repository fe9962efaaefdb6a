// The request object of TW_REQUEST_TYPE_JOIN_LINK_AS_USER: enter the room of
// a room link as a portal user (signed in first when the window took
// credentials, or after a single sign-on when samlUser is set). The bridge
// keeps a copy while the portal finds the room and the join runs.
#ifndef SOURCE_TWREQUESTRESPONSEJOINLINKASUSER_H
#define SOURCE_TWREQUESTRESPONSEJOINLINKASUSER_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseJoinLinkAsUser : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseJoinLinkAsUser();
    // A copy with an identifier of its own, without the user name and
    // password (a sign-in uses them before the link reaches the bridge).
    TWRequestResponseJoinLinkAsUser(const TWRequestResponseJoinLinkAsUser &other);
    ~TWRequestResponseJoinLinkAsUser() override;

    QString portalAddress;
    QString roomKey;
    // Empty unless the room-link PIN window supplies one.
    QString roomPin;
    QString userName;
    QString password;
    // The user gave credentials in the room-link window: sign in first.
    bool signInFirst = false;
    // The bridge joins by itself after a SAML sign-in.
    bool samlUser = false;
    bool instantShare = false;
    bool muteCamera = false;
    bool muteMicrophone = false;
    bool muteSpeaker = false;
    uint32_t errorCode = 0;
    // The portal's secondary code of the join by room key (0: none).
    uint32_t result = 0;
};

#endif
