#include "source/Requests/TWRequestResponseGetContactOwner.h"

TWRequestResponseGetContactOwner::TWRequestResponseGetContactOwner()
    : TWRequestResponse(TW_REQUEST_TYPE_GET_CONTACT_OWNER) {}

TWRequestResponseGetContactOwner::~TWRequestResponseGetContactOwner() = default;
