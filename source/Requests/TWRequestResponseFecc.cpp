#include "source/Requests/TWRequestResponseFecc.h"

TWRequestResponseFecc::TWRequestResponseFecc() : TWRequestResponse(TW_REQUEST_TYPE_FECC) {}

TWRequestResponseFecc::~TWRequestResponseFecc() = default;
