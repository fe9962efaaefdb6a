// The request object of TW_REQUEST_TYPE_ROOM_LOCK: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEROOMLOCK_H
#define SOURCE_TWREQUESTRESPONSEROOMLOCK_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseRoomLock : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseRoomLock();
    ~TWRequestResponseRoomLock() override;

    uint32_t error = 0;
    bool locked = false;
};

#endif
