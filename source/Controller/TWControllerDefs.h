// The controller's states: what the user does with calls and conferences
// (the action state; its numbers are fixed, the menus and windows test them)
// and the room lock state it announces.
#ifndef SOURCE_TWCONTROLLERDEFS_H
#define SOURCE_TWCONTROLLERDEFS_H

#include <stdint.h>

#include <QMetaType>

enum TWControllerActionState_ : int32_t {
    TW_CONTROLLER_ACTION_STATE_IDLE = 0,
    TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN = 1,
    TW_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM = 2,
    TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM = 3,
    TW_CONTROLLER_ACTION_STATE_CALLING = 4,
    TW_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL = 5,
    TW_CONTROLLER_ACTION_STATE_JOINING_ROOM = 6,
    TW_CONTROLLER_ACTION_STATE_IN_ROOM = 7,
    TW_CONTROLLER_ACTION_STATE_INCOMING_CALL = 8,
    TW_CONTROLLER_ACTION_STATE_INCOMING_INVITATION = 9,
    TW_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE = 10,
    TW_CONTROLLER_ACTION_STATE_CALLING_ADDRESS = 11,
};
using TWControllerActionState = TWControllerActionState_;

// 0 none (outside a call), 1 unlocked, 2 locked.
enum TWConrollerRoomLockState : int32_t {
    TW_CONTROLLER_ROOM_LOCK_STATE_NONE = 0,
    TW_CONTROLLER_ROOM_LOCK_STATE_UNLOCKED = 1,
    TW_CONTROLLER_ROOM_LOCK_STATE_LOCKED = 2,
};

// What the configuration window's logging keys ask of the controller.
enum TWLoggingOperation : int32_t {
    TW_LOGGING_OPERATION_LOG_FILTER = 0,
    TW_LOGGING_OPERATION_LOG_SETTINGS = 1,
    TW_LOGGING_OPERATION_DEVELOPER_SETTINGS = 2,
    TW_LOGGING_OPERATION_MISSED_CALLS = 3,
};

Q_DECLARE_METATYPE(TWControllerActionState_)
Q_DECLARE_METATYPE(TWLoggingOperation)
Q_DECLARE_METATYPE(TWConrollerRoomLockState)

#endif
