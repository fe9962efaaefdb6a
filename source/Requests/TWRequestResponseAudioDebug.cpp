/*
 * A base request under the audio debug type, with no extra payload.
 */
#include "source/Requests/TWRequestResponseAudioDebug.h"

TWRequestResponseAudioDebug::TWRequestResponseAudioDebug() : TWRequestResponse(TW_REQUEST_TYPE_AUDIO_DEBUG) {}

TWRequestResponseAudioDebug::~TWRequestResponseAudioDebug() = default;
