/*
 * Marks the object as a call-statistics request; the type is all it adds.
 */
#include "source/TWRequestResponseGetCallStatistics.h"

TWRequestResponseGetCallStatistics::TWRequestResponseGetCallStatistics()
    : TWRequestResponse(TW_REQUEST_TYPE_GET_CALL_STATISTICS) {}

TWRequestResponseGetCallStatistics::~TWRequestResponseGetCallStatistics() = default;
