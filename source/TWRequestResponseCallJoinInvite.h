// The request object of TW_REQUEST_TYPE_CALL_JOIN_INVITE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSECALLJOININVITE_H
#define SOURCE_TWREQUESTRESPONSECALLJOININVITE_H

#include <stdint.h>

#include <QString>

#include "source/TWRequestResponse.h"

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
};

#endif
