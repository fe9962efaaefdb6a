/*
 * Construction fixes the request type; a fresh object asks for a read.
 */
#include "source/Requests/TWRequestResponseRoomLock.h"

TWRequestResponseRoomLock::TWRequestResponseRoomLock() : TWRequestResponse(TW_REQUEST_TYPE_ROOM_LOCK) {}

TWRequestResponseRoomLock::~TWRequestResponseRoomLock() = default;
