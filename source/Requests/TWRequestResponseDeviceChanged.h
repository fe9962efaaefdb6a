// The request object of TW_REQUEST_TYPE_DEVICE_CHANGED: a kiosk device came
// back or was lost.
#ifndef SOURCE_TWREQUESTRESPONSEDEVICECHANGED_H
#define SOURCE_TWREQUESTRESPONSEDEVICECHANGED_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

struct TalvoClientPrivateOutEventKioskDeviceStateChanged_;

class TWRequestResponseDeviceChanged : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseDeviceChanged();
    // From the library's report: its "removed" becomes change kind 2, any
    // other change kind 1.
    explicit TWRequestResponseDeviceChanged(const TalvoClientPrivateOutEventKioskDeviceStateChanged_ &record);
    ~TWRequestResponseDeviceChanged() override;

    // The library's device type (1 speaker, 2 microphone, 3 camera).
    int32_t deviceType = 0;
    // 1: the kiosk device is there again; 2: it was lost.
    int32_t changeKind = 0;
    // The device's name as the user knows it.
    QString deviceName;
};

#endif
