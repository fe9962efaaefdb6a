/*
 * Supplies only the request type; the command, value and room fields are inherited from the room
 * setting base.
 */
#include "source/Requests/TWRequestResponseRoomModeratorPinSetting.h"

TWRequestResponseRoomModeratorPinSetting::TWRequestResponseRoomModeratorPinSetting()
    : TWRequestResponseRoomSetting(TW_REQUEST_TYPE_ROOM_MODERATOR_PIN) {}

TWRequestResponseRoomModeratorPinSetting::~TWRequestResponseRoomModeratorPinSetting() = default;
