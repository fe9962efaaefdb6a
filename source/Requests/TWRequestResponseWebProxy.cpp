/*
 * Sets the request type; until operation is changed, the object asks for a read.
 */
#include "source/Requests/TWRequestResponseWebProxy.h"

TWRequestResponseWebProxy::TWRequestResponseWebProxy() : TWRequestResponse(TW_REQUEST_TYPE_WEB_PROXY) {}

TWRequestResponseWebProxy::~TWRequestResponseWebProxy() = default;
