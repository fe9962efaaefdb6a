// The request object of TW_REQUEST_TYPE_SHARE_FLOATING_EVENT: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSESHAREFLOATINGEVENT_H
#define SOURCE_TWREQUESTRESPONSESHAREFLOATINGEVENT_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseShareFloatingEvent : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseShareFloatingEvent();
    ~TWRequestResponseShareFloatingEvent() override;

    int32_t floating = 0;
    int32_t floatingValue = 0;
};

#endif
