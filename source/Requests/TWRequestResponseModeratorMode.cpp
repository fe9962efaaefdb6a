/*
 * Gives the base its request type; the class adds no data.
 */
#include "source/Requests/TWRequestResponseModeratorMode.h"

TWRequestResponseModeratorMode::TWRequestResponseModeratorMode()
    : TWRequestResponse(TW_REQUEST_TYPE_ROOM_MODERATOR_MODE) {}

TWRequestResponseModeratorMode::~TWRequestResponseModeratorMode() = default;
