// Shareable window and desktop lists: what the user interface may offer for
// sharing. Each public operation forwards to a platform half of the same
// name with a trailing underscore.
//
// On X11 the halves read the window manager's EWMH client list over the
// process's xcb connection (front to back by the stacking list when the
// manager keeps one): title from _NET_WM_NAME, else WM_NAME; application
// name from WM_CLASS; the X window as the identifier; bounds relative to the
// root. Layer 0 is a normal window (normal, dialog or untyped); sharing
// state 0 a window that is unmapped or hidden, else 1 (read only).
// Desktops are the RandR screen list. Without a display, and on Wayland
// (which lists no windows without asking the user), every list is empty.
//
// Threads: the caller's; no lock, no state kept between calls.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_TALVOCLIENTWINDOWLIST_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_TALVOCLIENTWINDOWLIST_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

inline constexpr KelUint32 kTalvoClientWindowListMaxWindows = 128;
inline constexpr KelUint32 kTalvoClientWindowListMaxDesktops = 16;

// One window as the platform describes it; texts are null when absent
// (not UTF-8 counts as absent), bounds valid only when hasBounds.
struct TalvoClientWindowDescription_ {
    KelInt32 sharingState;  // 0 none, 1 read only, 2 read and write
    KelInt32 layer;         // 0 normal application window
    KelInt32 id;
    const char *title;
    const char *owner;
    KelBool hasBounds;
    double x, y, width, height;
};

// Fills the application half of the record; false when the platform gives
// no list (the desktop half is not touched).
KelBool TalvoClientWindowListGetApplicationWindows(TalvoClientRequestGetWindowsAndDesktops_ *record);
// Fills the number of desktops, their names, identifiers and bounds.
KelBool TalvoClientWindowListGetSystemDesktops(TalvoClientRequestGetWindowsAndDesktops_ *record);
// Lists every window and raises private out-event 270002 per batch of 128.
void TalvoClientWindowListGetApplicationWindowsExt(const void *data, KelUint32 length, AppLogic_ *logic);

// Adds one description to the application half (the 128 limit, the
// filters, the " " names and the zero-bounds rule).
void WindowListApplyFunction(const TalvoClientWindowDescription_ *window,
                             TalvoClientRequestGetWindowsAndDesktops_ *record);
// Fills slot k of a batch record from one description.
void WindowListFillExtSlot(const TalvoClientWindowDescription_ *window, KelUint32 k,
                           TalvoClientPrivateOutEventWindowsExt_ *batch);
// Sends the batches of a list of descriptions (nothing for none).
void WindowListSendExtBatches(const TalvoClientWindowDescription_ *windows, KelUint32 count, KelUint32 echo,
                              AppLogic_ *logic, TalvoClientPrivateOutEventWindowsExt_ *batch);
// A platform coordinate as the records store it: truncated toward zero.
KelInt32 WindowListCoordinate(double value);

// Platform halves (Linux: TalvoClientWindowListX11.cpp).
KelBool TalvoClientWindowListGetApplicationWindows_(TalvoClientRequestGetWindowsAndDesktops_ *record);
KelBool TalvoClientWindowListGetSystemDesktops_(TalvoClientRequestGetWindowsAndDesktops_ *record);
void TalvoClientWindowListGetApplicationWindowsExt_(const void *data, KelUint32 length, AppLogic_ *logic);

#endif
