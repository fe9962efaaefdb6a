// The conference manager's call commands (manager events 10 to 15): the
// invitation, the calling and rejected indications, the cancel, the join and
// the leave. Each event carries the address of the manager client's request
// record; the handler releases it once it has answered, and only a command
// put back on the queue keeps its record.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICCALLCOMMANDS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICCALLCOMMANDS_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// Releases a request record with the close operation of its code.
void AppLogicCloseEmcpRequest(AppLogic_ *logic, KelUint32 code, void *record);
// On the event thread.
void AppLogicOnEmcpCommand(AppLogic_ *logic, KelUint32 code, void *record);
// The internal events of the call workers; false for codes not theirs.
KelBool AppLogicCallCommandsInternalEvent(AppLogic_ *logic, const AppLogicEvent_ *event);

#endif
