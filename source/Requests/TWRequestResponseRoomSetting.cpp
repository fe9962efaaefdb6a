/*
 * Passes the subclass's request type through, so several settings share these fields.
 */
#include "source/Requests/TWRequestResponseRoomSetting.h"

TWRequestResponseRoomSetting::TWRequestResponseRoomSetting(TWRequestType_ type) : TWRequestResponse(type) {}

TWRequestResponseRoomSetting::~TWRequestResponseRoomSetting() = default;
