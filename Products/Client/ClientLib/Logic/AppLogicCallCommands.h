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

// SetConferenceEndReason and ClearConferenceStatus are declared with the
// logic (AppLogic.h); StartJoin with the join (AppLogicJoin.h).

#endif
