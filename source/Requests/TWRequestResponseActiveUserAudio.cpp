/*
 * Only the type is set here; the identifier and request time come from the base constructor.
 */
#include "source/Requests/TWRequestResponseActiveUserAudio.h"

TWRequestResponseActiveUserAudio::TWRequestResponseActiveUserAudio()
    : TWRequestResponse(TW_REQUEST_TYPE_ACTIVE_USER_AUDIO) {}

TWRequestResponseActiveUserAudio::~TWRequestResponseActiveUserAudio() = default;
