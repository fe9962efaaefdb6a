/*
 * Adds just the request type to the room setting base, whose command defaults to 0.
 */
#include "source/Requests/TWRequestResponseRoomPinSetting.h"

TWRequestResponseRoomPinSetting::TWRequestResponseRoomPinSetting()
    : TWRequestResponseRoomSetting(TW_REQUEST_TYPE_ROOM_PIN) {}

TWRequestResponseRoomPinSetting::~TWRequestResponseRoomPinSetting() = default;
