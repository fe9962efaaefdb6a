// The request object of TW_REQUEST_TYPE_DEVICE_CHANGED: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEDEVICECHANGED_H
#define SOURCE_TWREQUESTRESPONSEDEVICECHANGED_H

#include <stdint.h>

#include <QString>

#include "source/TWRequestResponse.h"

class TWRequestResponseDeviceChanged : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseDeviceChanged();
    ~TWRequestResponseDeviceChanged() override;

    // 2: the kiosk device was lost.
    int32_t changeKind = 0;
    // The device's name as the user knows it.
    QString deviceName;
};

#endif
