// The request object of TW_REQUEST_TYPE_CONFERENCE_START_STATUS: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSECONFERENCESTARTSTATUS_H
#define SOURCE_TWREQUESTRESPONSECONFERENCESTARTSTATUS_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseConferenceStartStatus : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseConferenceStartStatus();
    ~TWRequestResponseConferenceStartStatus() override;
};

#endif
