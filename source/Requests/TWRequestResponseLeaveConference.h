// The request object of TW_REQUEST_TYPE_LEAVE_CONFERENCE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSELEAVECONFERENCE_H
#define SOURCE_TWREQUESTRESPONSELEAVECONFERENCE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseLeaveConference : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseLeaveConference();
    ~TWRequestResponseLeaveConference() override;
};

#endif
