// The request object of TW_REQUEST_TYPE_CONTROL_MEETING: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSECONTROLMEETING_H
#define SOURCE_TWREQUESTRESPONSECONTROLMEETING_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseControlMeeting : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseControlMeeting();
    ~TWRequestResponseControlMeeting() override;
};

#endif
