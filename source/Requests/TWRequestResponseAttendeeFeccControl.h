// The request object of TW_REQUEST_TYPE_ATTENDEE_FECC_CONTROL (on TWRequestResponseAttendeeData): a first form, whose
// fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEATTENDEEFECCCONTROL_H
#define SOURCE_TWREQUESTRESPONSEATTENDEEFECCCONTROL_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseAttendeeData.h"

class TWRequestResponseAttendeeFeccControl : public TWRequestResponseAttendeeData {
    Q_OBJECT

  public:
    TWRequestResponseAttendeeFeccControl();
    ~TWRequestResponseAttendeeFeccControl() override;
};

#endif
