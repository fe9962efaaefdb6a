// The process's one X connection (xcb) and its event thread "KelUi X11".
// Every X user of the program (the screen list, the desktop and window
// capturers, video windows) shares it: acquire it, register a listener for
// the events it wants, release it. X errors come back through checked
// cookies on the caller's thread; no process-wide error handler is set.
//
// Threads: listeners run on the event thread, one event at a time, with
// the listener lock held; removing a listener waits for a running dispatch
// to end (a listener may remove itself). Requests may be sent from any
// thread (xcb is thread-safe).
#ifndef PLATFORM_KELPLATFORMX11_H
#define PLATFORM_KELPLATFORMX11_H

#include <xcb/xcb.h>

// Counted. The first connects to $DISPLAY and starts the event thread;
// false (nothing held) when there is no display.
bool KelPlatformX11Acquire(void);
void KelPlatformX11Release(void);

// While acquired: the connection and its default screen.
xcb_connection_t *KelPlatformX11Connection(void);
xcb_screen_t *KelPlatformX11Screen(void);
// While acquired: the number of the connection, never 0, another after each
// new connection (what a server's answers may be kept under).
unsigned KelPlatformX11Generation(void);

using KelPlatformX11Listener = void (*)(const xcb_generic_event_t *event, void *userData);
bool KelPlatformX11AddListener(KelPlatformX11Listener listener, void *userData);
void KelPlatformX11RemoveListener(KelPlatformX11Listener listener, void *userData);

// An atom by name (created when missing); XCB_ATOM_NONE on failure.
xcb_atom_t KelPlatformX11Atom(const char *name);

#endif
