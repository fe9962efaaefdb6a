// The request object of TW_REQUEST_TYPE_ROOM_LOCK. Asked: read the current
// conference room's lock state (operation 0), or lock or unlock a room
// (operation 1; without a room, the current conference's). Answered: the
// room's lock state and, after a lock or unlock, the room.
#ifndef SOURCE_TWREQUESTRESPONSEROOMLOCK_H
#define SOURCE_TWREQUESTRESPONSEROOMLOCK_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseRoomLock : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseRoomLock();
    ~TWRequestResponseRoomLock() override;

    int32_t operation = 0;  // 0 read, 1 set
    bool lock = false;      // asked: lock (true) or unlock
    QString roomId;         // the room's entity identifier; may be empty when asked

    uint32_t error = 0;     // 0 in every answer
    bool locked = false;    // answered: the lock state
};

#endif
