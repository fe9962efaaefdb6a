/*
 * Sets the request type only; value starts at -1, which is neither muted nor unmuted.
 */
#include "source/Requests/TWRequestResponseSetVolumeOrMute.h"

TWRequestResponseSetVolumeOrMute::TWRequestResponseSetVolumeOrMute()
    : TWRequestResponse(TW_REQUEST_TYPE_SET_VOLUME_OR_MUTE) {}

TWRequestResponseSetVolumeOrMute::~TWRequestResponseSetVolumeOrMute() = default;
