// The X11 half of video windows: pointer events translated to window
// events and the cursor rule, kept apart from the connection so the rules
// are tested alone.
#ifndef KEL_UI_LINUX_KELWINDOWX11_H
#define KEL_UI_LINUX_KELWINDOWX11_H

#include <xcb/xcb.h>

#include "Kel/Ui/KelWindow.h"

// The window event and its parameters for a ButtonPress, ButtonRelease or
// MotionNotify; false for events that make none (releases of wheel buttons,
// other event types). Buttons 4 to 7 are the wheel: up, down, left, right,
// 10 a click (up and right positive).
KelBool KelWindowX11MouseEvent_(const xcb_generic_event_t *event, KelInt32 *windowEvent,
                                KelWindowMouseParams *params);

// The cursor a pointer move shows: in drag mode the open hand over an
// overflowing picture, else the arrow; without drag mode the window's cursor
// field; -1 leaves the cursor as it is (a field outside 0..2).
KelInt32 KelWindowX11CursorKind_(KelBool dragMode, KelBool imageOverflow, KelInt32 cursor);
// The cursor kind the event thread last set on the window (-1 before any).
KelInt32 KelWindowX11ShownCursor_(const KelWindow *window);

#endif
