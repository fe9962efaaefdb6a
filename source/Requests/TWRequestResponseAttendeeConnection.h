// The request object of TW_REQUEST_TYPE_ATTENDEE_CONNECTION (on TWRequestResponseAttendeeData): a first form, whose
// fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEATTENDEECONNECTION_H
#define SOURCE_TWREQUESTRESPONSEATTENDEECONNECTION_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseAttendeeData.h"

class TWRequestResponseAttendeeConnection : public TWRequestResponseAttendeeData {
    Q_OBJECT

  public:
    TWRequestResponseAttendeeConnection();
    ~TWRequestResponseAttendeeConnection() override;
};

#endif
