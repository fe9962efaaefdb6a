#include "source/TWRequestResponsePlaySound.h"

TWRequestResponsePlaySound::TWRequestResponsePlaySound() : TWRequestResponse(TW_REQUEST_TYPE_PLAY_SOUND) {}

TWRequestResponsePlaySound::~TWRequestResponsePlaySound() = default;
