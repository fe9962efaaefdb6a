/*
 * A new request has its flags false and its texts empty.
 */
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"

TWRequestResponsePromptForRoomLink::TWRequestResponsePromptForRoomLink()
    : TWRequestResponse(TW_REQUEST_TYPE_ROOM_LINK_NOTIFICATION) {}

TWRequestResponsePromptForRoomLink::~TWRequestResponsePromptForRoomLink() = default;
