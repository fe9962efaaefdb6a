// The request object of TW_REQUEST_TYPE_CONTROL_MEETING: the moderator acts on one participant through the portal.
#ifndef SOURCE_TWREQUESTRESPONSECONTROLMEETING_H
#define SOURCE_TWREQUESTRESPONSECONTROLMEETING_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseControlMeeting : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseControlMeeting();
    ~TWRequestResponseControlMeeting() override;

    // 0 mute audio, 1 unmute audio, 2 mute video, 3 unmute video, 4 drop the participant.
    int32_t action = 0;
    QString participantName;
    QString participantId;
};

#endif
