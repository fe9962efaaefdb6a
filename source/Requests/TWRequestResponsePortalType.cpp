/*
 * A new request has both addresses empty and portal type 1.
 */
#include "source/Requests/TWRequestResponsePortalType.h"

TWRequestResponsePortalType::TWRequestResponsePortalType() : TWRequestResponse(TW_REQUEST_TYPE_PORTAL_LOGIN_TYPE) {}

TWRequestResponsePortalType::~TWRequestResponsePortalType() = default;
