// The request object of TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEGETORUPDATECONFIGURATION_H
#define SOURCE_TWREQUESTRESPONSEGETORUPDATECONFIGURATION_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseGetOrUpdateConfiguration : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseGetOrUpdateConfiguration();
    ~TWRequestResponseGetOrUpdateConfiguration() override;
};

#endif
