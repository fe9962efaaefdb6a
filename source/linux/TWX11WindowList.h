// A private connection to the X server of $DISPLAY for reading the window
// manager's view of the desktop (EWMH properties on the root and on client
// windows). Every call is a round trip; UI thread or any one thread at a time.
#ifndef SOURCE_LINUX_TWX11WINDOWLIST_H
#define SOURCE_LINUX_TWX11WINDOWLIST_H

#include <stdint.h>
#include <xcb/xcb.h>

#include <QRect>
#include <QString>

#include <string>
#include <vector>

class TWX11WindowList {
  public:
    // Connects to $DISPLAY; Usable() tells whether that worked.
    TWX11WindowList();
    ~TWX11WindowList();
    TWX11WindowList(const TWX11WindowList &) = delete;
    TWX11WindowList &operator=(const TWX11WindowList &) = delete;

    bool Usable() const { return root_ != XCB_NONE; }
    xcb_connection_t *Connection() const { return connection_; }
    xcb_window_t Root() const { return root_; }

    xcb_atom_t Atom(const char *name);
    // The property's 32-bit values (empty when absent or of another format).
    std::vector<uint32_t> Values(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    // The property's bytes (empty when absent).
    std::string Bytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

    // Client windows from the bottom of the stack to the top (the manager's
    // stacking list, else its client list).
    std::vector<uint32_t> ClientsBottomToTop();
    // _NET_WM_NAME, else WM_NAME; empty when the window has neither.
    QString Title(xcb_window_t window);
    // The program a window belongs to: WM_CLASS's class, else its instance.
    QString Owner(xcb_window_t window);
    // Whether the window says it is an ordinary one: its first type is
    // "normal" (toolkits add "normal" after the type they want for managers
    // that know no other), or it names none.
    bool IsOrdinary(xcb_window_t window);
    // Not minimised and on the current workspace (or on all of them).
    bool IsOnScreenNow(xcb_window_t window);
    // The window's rectangle in root coordinates (null when it is gone).
    QRect Geometry(xcb_window_t window);

  private:
    xcb_connection_t *connection_ = nullptr;
    int screenNumber_ = 0;
    xcb_window_t root_ = XCB_NONE;
};

#endif
