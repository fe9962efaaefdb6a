// The conference manager's call commands (manager events 10 to 15): the
// invitation, the calling and rejected indications, the cancel, the join and
// the leave. Each event carries the address of the manager client's request
// record; the handler releases it once it has answered, and only a command
// put back on the queue keeps its record.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICCALLCOMMANDS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICCALLCOMMANDS_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// The entry points the event thread and the manager connection call are
// declared with the manager connection (AppLogicEmcp.h).

// Records an end reason unless one is pending (not in the idle state).
void SetConferenceEndReason(AppLogic_ *logic, KelUint32 type);
// Ends a call's bookkeeping: the pending end reason raised (100, 1201), the
// call's texts and flags cleared, the manager connection reset when the call
// put that off, the idle state entered and 1203 raised.
void ClearConferenceStatus(AppLogic_ *logic);
// Starts the join thread. The join itself needs the application framework,
// which is not built yet: the thread reports a failed join.
KelBool StartJoin(AppLogic_ *logic);

#endif
