#include "source/Requests/TWRequestResponseLogControl.h"

TWRequestResponseLogControl::TWRequestResponseLogControl() : TWRequestResponse(TW_REQUEST_TYPE_LOG_CONTROL) {}

TWRequestResponseLogControl::~TWRequestResponseLogControl() = default;
