/*
 * Sets the request type and nothing else, as the class declares no fields.
 */
#include "source/Requests/TWRequestResponseQueryMicVolumeGain.h"

TWRequestResponseQueryMicVolumeGain::TWRequestResponseQueryMicVolumeGain()
    : TWRequestResponse(TW_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN) {}

TWRequestResponseQueryMicVolumeGain::~TWRequestResponseQueryMicVolumeGain() = default;
