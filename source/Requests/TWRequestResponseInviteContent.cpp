#include "source/Requests/TWRequestResponseInviteContent.h"

TWRequestResponseInviteContent::TWRequestResponseInviteContent(int32_t caller)
    : TWRequestResponse(TW_REQUEST_TYPE_INVITE_CONTENT), caller(caller) {}

TWRequestResponseInviteContent::TWRequestResponseInviteContent(const TWRequestResponseInviteContent &other)
    : TWRequestResponse(TW_REQUEST_TYPE_INVITE_CONTENT),
      roomId(other.roomId),
      content(other.content),
      mode(other.mode),
      result(other.result),
      caller(other.caller),
      link(other.link) {}

TWRequestResponseInviteContent::~TWRequestResponseInviteContent() = default;
