/*
 * Gives the room setting base its request type; value and room stay empty until the sender fills
 * them.
 */
#include "source/Requests/TWRequestResponseRoomWebcastUrlSetting.h"

TWRequestResponseRoomWebcastUrlSetting::TWRequestResponseRoomWebcastUrlSetting()
    : TWRequestResponseRoomSetting(TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING) {}

TWRequestResponseRoomWebcastUrlSetting::~TWRequestResponseRoomWebcastUrlSetting() = default;
