/*
 * Differs from the other room settings only in the request type it hands to the shared base.
 */
#include "source/Requests/TWRequestResponseRoomUrlSetting.h"

TWRequestResponseRoomUrlSetting::TWRequestResponseRoomUrlSetting()
    : TWRequestResponseRoomSetting(TW_REQUEST_TYPE_ROOM_URL_SETTING) {}

TWRequestResponseRoomUrlSetting::~TWRequestResponseRoomUrlSetting() = default;
