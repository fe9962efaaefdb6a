// The request object of TW_REQUEST_TYPE_INCOMING_CALL: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEINCOMINGCALL_H
#define SOURCE_TWREQUESTRESPONSEINCOMINGCALL_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseIncomingCall : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseIncomingCall();
    ~TWRequestResponseIncomingCall() override;

    int32_t endReason = 0;         // 3 cancelled by the caller, 4 timed out
    int32_t callNotification = 0;  // 1 incoming call, 2 incoming call ended
    QString callerName;
    bool directCall = true;
};

#endif
