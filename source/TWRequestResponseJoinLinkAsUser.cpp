#include "source/TWRequestResponseJoinLinkAsUser.h"

TWRequestResponseJoinLinkAsUser::TWRequestResponseJoinLinkAsUser()
    : TWRequestResponse(TW_REQUEST_TYPE_JOIN_LINK_AS_USER) {}

TWRequestResponseJoinLinkAsUser::~TWRequestResponseJoinLinkAsUser() = default;
