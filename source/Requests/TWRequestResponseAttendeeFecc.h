// The request object of TW_REQUEST_TYPE_ATTENDEE_FECC (on TWRequestResponseAttendeeData): a first form, whose fields
// grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEATTENDEEFECC_H
#define SOURCE_TWREQUESTRESPONSEATTENDEEFECC_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseAttendeeData.h"

class TWRequestResponseAttendeeFecc : public TWRequestResponseAttendeeData {
    Q_OBJECT

  public:
    TWRequestResponseAttendeeFecc();
    ~TWRequestResponseAttendeeFecc() override;
};

#endif
