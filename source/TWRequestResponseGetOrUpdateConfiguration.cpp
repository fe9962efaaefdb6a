/*
 * One type covers both reading and updating the configuration; the class has no field telling them
 * apart.
 */
#include "source/TWRequestResponseGetOrUpdateConfiguration.h"

TWRequestResponseGetOrUpdateConfiguration::TWRequestResponseGetOrUpdateConfiguration()
    : TWRequestResponse(TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION) {}

TWRequestResponseGetOrUpdateConfiguration::~TWRequestResponseGetOrUpdateConfiguration() = default;
