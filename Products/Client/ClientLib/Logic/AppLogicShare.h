// The user's share in a joined conference: the external application source
// (frames the user interface sends), a screen, or an application window.
//
// Threads: the event thread; the framework block is the event thread's.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICSHARE_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICSHARE_H

#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// In-event SHARE: a running share stops first; window 0 builds the external
// source once, a screen (kind 2) is found by its identifier, any other kind
// shares the window. A failed screen or window share tells the user (33).
// Nothing without a framework block and its participant in JOINED.
void Share(AppLogic_ *logic, const TalvoClientInEventShare_ *record);

#endif
