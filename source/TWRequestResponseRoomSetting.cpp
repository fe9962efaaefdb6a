#include "source/TWRequestResponseRoomSetting.h"

TWRequestResponseRoomSetting::TWRequestResponseRoomSetting(TWRequestType_ type) : TWRequestResponse(type) {}

TWRequestResponseRoomSetting::~TWRequestResponseRoomSetting() = default;
