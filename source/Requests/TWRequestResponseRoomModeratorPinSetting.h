// The request object of TW_REQUEST_TYPE_ROOM_MODERATOR_PIN (on TWRequestResponseRoomSetting): a first form, whose
// fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEROOMMODERATORPINSETTING_H
#define SOURCE_TWREQUESTRESPONSEROOMMODERATORPINSETTING_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseRoomSetting.h"

class TWRequestResponseRoomModeratorPinSetting : public TWRequestResponseRoomSetting {
    Q_OBJECT

  public:
    TWRequestResponseRoomModeratorPinSetting();
    ~TWRequestResponseRoomModeratorPinSetting() override;
};

#endif
