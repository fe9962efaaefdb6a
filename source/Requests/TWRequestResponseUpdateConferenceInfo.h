// The request object of TW_REQUEST_TYPE_UPDATE_CONFERNCE_INFO: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEUPDATECONFERENCEINFO_H
#define SOURCE_TWREQUESTRESPONSEUPDATECONFERENCEINFO_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseUpdateConferenceInfo : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseUpdateConferenceInfo();
    ~TWRequestResponseUpdateConferenceInfo() override;

    // 0 to 2 the call window's; 3 room joined as guest; 4 own room by extension or as moderator.
    int32_t kind = 0;
    QString roomEntityId;
    // Kinds 0 (recording) and 1 (webcasting): whether it is on.
    bool enabled = false;
    // Kind 2: how many take part.
    int32_t participantCount = 0;
    bool fromRoomLink = false;
    // Kind 3: the room found for a room link is the user's own.
    bool ownRoom = false;
};

#endif
