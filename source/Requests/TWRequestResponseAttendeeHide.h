// The request object of TW_REQUEST_TYPE_ATTENDEE_CONNECTION (on TWRequestResponseAttendeeData): a first form, whose
// fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEATTENDEEHIDE_H
#define SOURCE_TWREQUESTRESPONSEATTENDEEHIDE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseAttendeeData.h"

class TWRequestResponseAttendeeHide : public TWRequestResponseAttendeeData {
    Q_OBJECT

  public:
    TWRequestResponseAttendeeHide();
    ~TWRequestResponseAttendeeHide() override;
};

#endif
