/*
 * Gives the base its device setup type; there is no payload here.
 */
#include "source/Requests/TWRequestResponseDeviceSetup.h"

TWRequestResponseDeviceSetup::TWRequestResponseDeviceSetup() : TWRequestResponse(TW_REQUEST_TYPE_DEVICE_SETUP) {}

TWRequestResponseDeviceSetup::~TWRequestResponseDeviceSetup() = default;
