// The request object of TW_REQUEST_TYPE_JOIN_LINK_AS_USER: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEJOINLINKASUSER_H
#define SOURCE_TWREQUESTRESPONSEJOINLINKASUSER_H

#include <stdint.h>

#include <QString>

#include "source/TWRequestResponse.h"

class TWRequestResponseJoinLinkAsUser : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseJoinLinkAsUser();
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
};

#endif
