// The request object of TW_REQUEST_TYPE_LOG_CONTROL: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSELOGCONTROL_H
#define SOURCE_TWREQUESTRESPONSELOGCONTROL_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseLogControl : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseLogControl();
    ~TWRequestResponseLogControl() override;
};

#endif
