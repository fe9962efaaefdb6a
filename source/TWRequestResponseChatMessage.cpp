/*
 * Leaves the request type to the caller, so one class can serve several types.
 */
#include "source/TWRequestResponseChatMessage.h"

TWRequestResponseChatMessage::TWRequestResponseChatMessage(TWRequestType_ type) : TWRequestResponse(type) {}

TWRequestResponseChatMessage::~TWRequestResponseChatMessage() = default;
