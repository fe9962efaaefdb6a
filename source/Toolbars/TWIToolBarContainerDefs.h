// The mouse notifications the call window's video area passes to its
// toolbars when the client library reports a press or a release there.
#ifndef SOURCE_TWITOOLBARCONTAINERDEFS_H
#define SOURCE_TWITOOLBARCONTAINERDEFS_H

struct TWIToolBarContainerDefs {
    enum Notification_ {
        TW_TOOLBAR_NOTIFICATION_MOUSE_RELEASED = 0,
        TW_TOOLBAR_NOTIFICATION_MOUSE_PRESSED = 1,
    };
};

#endif
