/*
 * Names its request type for the shared room setting base, which holds the data and the command.
 */
#include "source/Requests/TWRequestResponseRoomWebcastPinSetting.h"

TWRequestResponseRoomWebcastPinSetting::TWRequestResponseRoomWebcastPinSetting()
    : TWRequestResponseRoomSetting(TW_REQUEST_TYPE_ROOM_WEBCAST_PIN) {}

TWRequestResponseRoomWebcastPinSetting::~TWRequestResponseRoomWebcastPinSetting() = default;
