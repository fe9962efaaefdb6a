/*
 * A new request names page 0 and an empty portal address.
 */
#include "source/Requests/TWRequestResponsePortalURLNav.h"

TWRequestResponsePortalURLNav::TWRequestResponsePortalURLNav() : TWRequestResponse(TW_REQUEST_TYPE_PORTAL_URL_NAV) {}

TWRequestResponsePortalURLNav::~TWRequestResponsePortalURLNav() = default;
