// The request object of TW_REQUEST_TYPE_PIN (on TWRequestResponseAttendeeData): a first form, whose fields grow with
// its handler.
#ifndef SOURCE_TWREQUESTRESPONSEPIN_H
#define SOURCE_TWREQUESTRESPONSEPIN_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseAttendeeData.h"

class TWRequestResponsePin : public TWRequestResponseAttendeeData {
    Q_OBJECT

  public:
    TWRequestResponsePin();
    ~TWRequestResponsePin() override;
};

#endif
