/*
 * Fixes the request type at construction; the data fields start from their in-class defaults.
 */
#include "source/TWRequestResponseCallJoinInvite.h"

TWRequestResponseCallJoinInvite::TWRequestResponseCallJoinInvite()
    : TWRequestResponse(TW_REQUEST_TYPE_CALL_JOIN_INVITE) {}

TWRequestResponseCallJoinInvite::~TWRequestResponseCallJoinInvite() = default;
