// The request object of TW_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL: a first form, whose fields grow with its
// handler.
#ifndef SOURCE_TWREQUESTRESPONSEACCEPTORDECLINECALL_H
#define SOURCE_TWREQUESTRESPONSEACCEPTORDECLINECALL_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseAcceptOrDeclineCall : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseAcceptOrDeclineCall();
    ~TWRequestResponseAcceptOrDeclineCall() override;

    // 1 decline, 0 accept.
    int32_t decline = 0;
};

#endif
