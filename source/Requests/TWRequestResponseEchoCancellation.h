// The request object of TW_REQUEST_TYPE_ECHO_CANCELLATION: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEECHOCANCELLATION_H
#define SOURCE_TWREQUESTRESPONSEECHOCANCELLATION_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseEchoCancellation : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseEchoCancellation();
    ~TWRequestResponseEchoCancellation() override;
};

#endif
