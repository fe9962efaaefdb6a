/*
 * Constructs the request under the room-search type, setting no field here.
 */
#include "source/Requests/TWRequestResponseRoomList.h"

TWRequestResponseRoomList::TWRequestResponseRoomList() : TWRequestResponse(TW_REQUEST_TYPE_SEARCH_ROOMS) {}

TWRequestResponseRoomList::~TWRequestResponseRoomList() = default;
