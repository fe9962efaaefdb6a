#include "source/Requests/TWRequestResponsePluginMessage.h"

TWRequestResponsePluginMessage::TWRequestResponsePluginMessage() : TWRequestResponse(TW_REQUEST_TYPE_PLUGIN_MESSAGE) {}

TWRequestResponsePluginMessage::~TWRequestResponsePluginMessage() = default;
