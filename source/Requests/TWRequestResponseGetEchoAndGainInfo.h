// The request object of TW_REQUEST_TYPE_GET_ECHO_GAIN_INFO: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEGETECHOANDGAININFO_H
#define SOURCE_TWREQUESTRESPONSEGETECHOANDGAININFO_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseGetEchoAndGainInfo : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseGetEchoAndGainInfo();
    ~TWRequestResponseGetEchoAndGainInfo() override;
};

#endif
