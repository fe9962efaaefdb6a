/*
 * A new request asks to set mode 0 until its fields change.
 */
#include "source/Requests/TWRequestResponsePreviewMode.h"

TWRequestResponsePreviewMode::TWRequestResponsePreviewMode() : TWRequestResponse(TW_REQUEST_TYPE_SET_PREVIEW_MODE) {}

TWRequestResponsePreviewMode::~TWRequestResponsePreviewMode() = default;
