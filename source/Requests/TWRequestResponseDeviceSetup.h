// The request object of TW_REQUEST_TYPE_DEVICE_SETUP: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEDEVICESETUP_H
#define SOURCE_TWREQUESTRESPONSEDEVICESETUP_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseDeviceSetup : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseDeviceSetup();
    ~TWRequestResponseDeviceSetup() override;
};

#endif
