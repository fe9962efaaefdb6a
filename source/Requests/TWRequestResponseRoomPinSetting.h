// The request object of TW_REQUEST_TYPE_ROOM_PIN (on TWRequestResponseRoomSetting): a first form, whose fields grow
// with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEROOMPINSETTING_H
#define SOURCE_TWREQUESTRESPONSEROOMPINSETTING_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseRoomSetting.h"

class TWRequestResponseRoomPinSetting : public TWRequestResponseRoomSetting {
    Q_OBJECT

  public:
    TWRequestResponseRoomPinSetting();
    ~TWRequestResponseRoomPinSetting() override;
};

#endif
