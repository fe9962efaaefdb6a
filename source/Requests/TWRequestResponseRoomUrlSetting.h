// The request object of TW_REQUEST_TYPE_ROOM_URL_SETTING (on TWRequestResponseRoomSetting): a first form, whose fields
// grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEROOMURLSETTING_H
#define SOURCE_TWREQUESTRESPONSEROOMURLSETTING_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseRoomSetting.h"

class TWRequestResponseRoomUrlSetting : public TWRequestResponseRoomSetting {
    Q_OBJECT

  public:
    TWRequestResponseRoomUrlSetting();
    ~TWRequestResponseRoomUrlSetting() override;
};

#endif
