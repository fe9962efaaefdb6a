/*
 * Tags the request with its type; the prefix starts empty.
 */
#include "source/Requests/TWRequestResponsePortalInfo.h"

TWRequestResponsePortalInfo::TWRequestResponsePortalInfo() : TWRequestResponse(TW_REQUEST_TYPE_PORTAL_INFO) {}

TWRequestResponsePortalInfo::~TWRequestResponsePortalInfo() = default;
