/*
 * Carries no setting of its own, just the type and the base's common fields.
 */
#include "source/Requests/TWRequestResponseEchoCancellation.h"

TWRequestResponseEchoCancellation::TWRequestResponseEchoCancellation()
    : TWRequestResponse(TW_REQUEST_TYPE_ECHO_CANCELLATION) {}

TWRequestResponseEchoCancellation::~TWRequestResponseEchoCancellation() = default;
