// The request object of given by the caller: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEROOMSETTING_H
#define SOURCE_TWREQUESTRESPONSEROOMSETTING_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseRoomSetting : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseRoomSetting(TWRequestType_ type);
    ~TWRequestResponseRoomSetting() override;

    int32_t command = 0;  // 0 create or set, 1 remove, 2 current value
    QString value;
    QString roomEntityId;
    // The room's name, for the log only: the bridge does not read it.
    QString roomDisplayName;
};

#endif
