/*
 * Sets the guest-link type; by default the action is 0, a join, with nothing muted.
 */
#include "source/TWRequestResponseJoinLinkAsGuest.h"

TWRequestResponseJoinLinkAsGuest::TWRequestResponseJoinLinkAsGuest()
    : TWRequestResponse(TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST) {}

TWRequestResponseJoinLinkAsGuest::~TWRequestResponseJoinLinkAsGuest() = default;
