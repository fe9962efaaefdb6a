/*
 * Sets the request type and optionally takes a parent.
 */
#include "source/Requests/TWRequestResponseSoftwareUpdate.h"

TWRequestResponseSoftwareUpdate::TWRequestResponseSoftwareUpdate(QObject *parent)
    : TWRequestResponse(TW_REQUEST_TYPE_SOFTWARE_UPDATE) {
    // The base constructor gets only the type, so the parent is set here; it then deletes this
    // request with itself.
    if (parent != nullptr) {
        setParent(parent);
    }
}

TWRequestResponseSoftwareUpdate::~TWRequestResponseSoftwareUpdate() = default;
