// The request object of TW_REQUEST_TYPE_GET_ATTENDEE_LIST: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEGETATTENDEESLIST_H
#define SOURCE_TWREQUESTRESPONSEGETATTENDEESLIST_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseGetAttendeesList : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseGetAttendeesList();
    ~TWRequestResponseGetAttendeesList() override;
};

#endif
