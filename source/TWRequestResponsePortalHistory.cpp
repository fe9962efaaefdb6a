#include "source/TWRequestResponsePortalHistory.h"

TWRequestResponsePortalHistory::TWRequestResponsePortalHistory() : TWRequestResponse(TW_REQUEST_TYPE_PORTAL_HISTORY) {}

TWRequestResponsePortalHistory::~TWRequestResponsePortalHistory() = default;
