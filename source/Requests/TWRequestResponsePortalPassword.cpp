/*
 * Gives the base its request type; the class holds no further data.
 */
#include "source/Requests/TWRequestResponsePortalPassword.h"

TWRequestResponsePortalPassword::TWRequestResponsePortalPassword()
    : TWRequestResponse(TW_REQUEST_TYPE_PORTAL_PASSWORD) {}

TWRequestResponsePortalPassword::~TWRequestResponsePortalPassword() = default;
