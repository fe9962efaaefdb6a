/*
 * Sets the device-changed type; changeKind starts at 0, not a loss.
 */
#include "source/TWRequestResponseDeviceChanged.h"

TWRequestResponseDeviceChanged::TWRequestResponseDeviceChanged() : TWRequestResponse(TW_REQUEST_TYPE_DEVICE_CHANGED) {}

TWRequestResponseDeviceChanged::~TWRequestResponseDeviceChanged() = default;
