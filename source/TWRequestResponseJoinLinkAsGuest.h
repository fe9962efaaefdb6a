// The request object of TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEJOINLINKASGUEST_H
#define SOURCE_TWREQUESTRESPONSEJOINLINKASGUEST_H

#include <stdint.h>

#include <QString>

#include "source/TWRequestResponse.h"

class TWRequestResponseJoinLinkAsGuest : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseJoinLinkAsGuest();
    ~TWRequestResponseJoinLinkAsGuest() override;

    QString portalAddress;
    int32_t action = 0;  // 0 join, 1 cancel
    bool instantShare = false;
    bool muteCamera = false;
    bool muteMicrophone = false;
    bool muteSpeaker = false;
    QString guestName;
    uint32_t errorCode = 0;
};

#endif
