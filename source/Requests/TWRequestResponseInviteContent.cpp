#include "source/Requests/TWRequestResponseInviteContent.h"

TWRequestResponseInviteContent::TWRequestResponseInviteContent() : TWRequestResponse(TW_REQUEST_TYPE_INVITE_CONTENT) {}

TWRequestResponseInviteContent::~TWRequestResponseInviteContent() = default;
