// The user interface's in-events that become portal requests: the client
// version a guest would get (1605, request 60 to the portal the event
// names), lowering a lecture hand (3200, request 71), locking and unlocking
// the user's own room or the current one (3240, requests 29 to 32, answered
// by out-event 2820) and the moderator's actions on all participants (3260,
// requests 76 to 80, answered by out-event 2855). A request the logic cannot
// make (no own room known, not in a call, an unknown setting, room type or
// command) is refused with a WARNING and, for 3240 and 3260, its out-event
// with 1025 or 1001.
//
// Threads: the event thread.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPORTALINEVENTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPORTALINEVENTS_H

#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// The portal address request 60 goes to: "/" appended unless the address
// ends in one, "services/" unless it holds it (bounded to 256 characters).
void AppLogicVersionServiceAddress(const char *address, char out[257]);

// True when code is one of the four (handled, or refused with a WARNING when
// its data is shorter than its record).
KelBool AppLogicOnPortalInEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length);

#endif
