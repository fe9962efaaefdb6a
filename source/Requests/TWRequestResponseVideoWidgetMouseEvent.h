// The request object of TW_REQUEST_TYPE_VIDEO_MOUSE_EVENT: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEVIDEOWIDGETMOUSEEVENT_H
#define SOURCE_TWREQUESTRESPONSEVIDEOWIDGETMOUSEEVENT_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseVideoWidgetMouseEvent : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseVideoWidgetMouseEvent();
    ~TWRequestResponseVideoWidgetMouseEvent() override;

    int32_t kind = 0;  // 0 press, 1 release, 2 move
    int32_t x = 0;
    int32_t y = 0;
    int32_t button = 0;
};

#endif
