// The request object of TW_REQUEST_TYPE_GET_CALL_STATISTICS: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEGETCALLSTATISTICS_H
#define SOURCE_TWREQUESTRESPONSEGETCALLSTATISTICS_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseGetCallStatistics : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseGetCallStatistics();
    ~TWRequestResponseGetCallStatistics() override;
};

#endif
