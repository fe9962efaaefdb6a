/*
 * The caller chooses the type; the texts start empty and incoming false.
 */
#include "source/Requests/TWRequestResponseChatMessage.h"

TWRequestResponseChatMessage::TWRequestResponseChatMessage(TWRequestType_ type) : TWRequestResponse(type) {}

TWRequestResponseChatMessage::~TWRequestResponseChatMessage() = default;
