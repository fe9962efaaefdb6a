// The request object of TW_REQUEST_TYPE_ROOM_WEBCAST_PIN (on TWRequestResponseRoomSetting): a first form, whose fields
// grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEROOMWEBCASTPINSETTING_H
#define SOURCE_TWREQUESTRESPONSEROOMWEBCASTPINSETTING_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseRoomSetting.h"

class TWRequestResponseRoomWebcastPinSetting : public TWRequestResponseRoomSetting {
    Q_OBJECT

  public:
    TWRequestResponseRoomWebcastPinSetting();
    ~TWRequestResponseRoomWebcastPinSetting() override;
};

#endif
