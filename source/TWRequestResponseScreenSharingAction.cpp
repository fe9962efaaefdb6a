#include "source/TWRequestResponseScreenSharingAction.h"

TWRequestResponseScreenSharingAction::TWRequestResponseScreenSharingAction()
    : TWRequestResponse(TW_REQUEST_TYPE_SCREEN_SHARING_ACTION) {}

TWRequestResponseScreenSharingAction::~TWRequestResponseScreenSharingAction() = default;
