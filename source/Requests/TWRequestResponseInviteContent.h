// The request object of TW_REQUEST_TYPE_INVITE_CONTENT: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEINVITECONTENT_H
#define SOURCE_TWREQUESTRESPONSEINVITECONTENT_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseInviteContent : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseInviteContent();
    ~TWRequestResponseInviteContent() override;

    // 0 none, 1 and 4 favorites window, 2 room details window, 3 call window.
    int32_t caller = 0;
};

#endif
