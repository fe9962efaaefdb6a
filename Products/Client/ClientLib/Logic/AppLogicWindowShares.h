// The window shares of a conference the user interface lists and switches
// between: the far end's shared windows as the renderer has them (at most
// 39, entry k + 1 for share k: the sharer's address and name), which one is
// shown, and the step to the next when the shown one ends.
//
// Requests 100500 (list), 100501 (list and act) and the private 300900 (the
// same on its own record). Actions: 0 keep the shown share's number, 1
// show the new share, 2 show the next share, 3 a share ended (the event's
// address), 4 the shown share's new number. Showing a share hides the
// others; after every list the receive limit is applied again for the new
// number of shares.
//
// Threads: the caller's, under the framework mutex (held by the dispatchers).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICWINDOWSHARES_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICWINDOWSHARES_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"

struct AppLogic_;

// Records checked by the dispatcher. Without a framework block or outside
// joining and joined the numbers are cleared and the answer is 1.
KelUint32 AppLogicOnGuiGetWindowShares(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiSetWindowShares(AppLogic_ *logic, void *data, KelUint32 length);
// The tunnel's data holds the whole record; the action is its value.
void AppLogicPrivateGetOrSetWindowShares(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);

#endif
