/*
 * Builds the report empty, with changeKind 0 for no change yet, or straight from the library's
 * record. The client header is needed here because the class header only forward-declares that
 * record.
 */
#include "source/Requests/TWRequestResponseDeviceChanged.h"

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Bridge/TWRecordText.h"

TWRequestResponseDeviceChanged::TWRequestResponseDeviceChanged() : TWRequestResponse(TW_REQUEST_TYPE_DEVICE_CHANGED) {}

TWRequestResponseDeviceChanged::TWRequestResponseDeviceChanged(
    const TalvoClientPrivateOutEventKioskDeviceStateChanged_ &record)
    : TWRequestResponse(TW_REQUEST_TYPE_DEVICE_CHANGED),
      deviceType(static_cast<int32_t>(record.deviceType)),
      changeKind(record.change == TALVO_CLIENT_DEVICE_STATE_REMOVED ? 2 : 1),
      deviceName(TW_RECORD_GET(record.name)) {}

TWRequestResponseDeviceChanged::~TWRequestResponseDeviceChanged() = default;
