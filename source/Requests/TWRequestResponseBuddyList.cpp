/*
 * Takes its type from the caller, so derived requests share these fields.
 */
#include "source/Requests/TWRequestResponseBuddyList.h"

TWRequestResponseBuddyList::TWRequestResponseBuddyList(TWRequestType_ type) : TWRequestResponse(type) {}

TWRequestResponseBuddyList::~TWRequestResponseBuddyList() = default;
