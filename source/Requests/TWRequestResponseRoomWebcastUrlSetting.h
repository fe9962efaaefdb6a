// The request object of TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING (on TWRequestResponseRoomSetting): a first form, whose
// fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEROOMWEBCASTURLSETTING_H
#define SOURCE_TWREQUESTRESPONSEROOMWEBCASTURLSETTING_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseRoomSetting.h"

class TWRequestResponseRoomWebcastUrlSetting : public TWRequestResponseRoomSetting {
    Q_OBJECT

  public:
    TWRequestResponseRoomWebcastUrlSetting();
    ~TWRequestResponseRoomWebcastUrlSetting() override;
};

#endif
