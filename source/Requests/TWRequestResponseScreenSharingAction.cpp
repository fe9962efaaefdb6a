/*
 * Builds the share action request and copies or logs its contents. The copy constructor starts a
 * new request of the same type and leaves the fields to Init, which can also merge another request
 * into a filled one.
 */
#include "source/Requests/TWRequestResponseScreenSharingAction.h"

#include "source/Application/TWApplication.h"

TWRequestResponseScreenSharingAction::TWRequestResponseScreenSharingAction()
    : TWRequestResponse(TW_REQUEST_TYPE_SCREEN_SHARING_ACTION) {}

TWRequestResponseScreenSharingAction::TWRequestResponseScreenSharingAction(
    const TWRequestResponseScreenSharingAction &other)
    : TWRequestResponse(TW_REQUEST_TYPE_SCREEN_SHARING_ACTION) {
    Init(other);
}

TWRequestResponseScreenSharingAction::~TWRequestResponseScreenSharingAction() = default;

void TWRequestResponseScreenSharingAction::Init(const TWRequestResponseScreenSharingAction &other) {
    // Appends without clearing: two windows here and three in the other give five, so start from
    // empty lists for an exact copy.
    for (const SharedWindow &window : other.applications) {
        applications.append(window);
    }
    for (const TWSharedScreen &screen : other.screens) {
        screens.append(screen);
    }
    action = other.action;
    shareUri = other.shareUri;
    shareName = other.shareName;
    windowId = other.windowId;
    singleScreenShare = other.singleScreenShare;
    screenShare = other.screenShare;
    origin = other.origin;
}

// Logs the screen count and then each screen; shareable windows are not logged.
void TWRequestResponseScreenSharingAction::Debug() const {
    TW_LOG(TW_LOG_INFO, ".....List of Desktops.......");
    TW_LOG(TW_LOG_INFO, QString("Number of screens %1 ").arg(screens.size()));
    for (const TWSharedScreen &screen : screens) {
        screen.Debug();
    }
}
