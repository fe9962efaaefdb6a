// The user interface's private in-events (codes 200100 to 299999), handled
// on the event thread. Each code has one table entry with the length its
// record needs: shorter data is refused with a WARNING and nothing done.
// The layout changes a joined conference's tiles; a direct join is checked and starts
// the join thread without the manager.
//
// Threads: the event thread only.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPRIVATEINEVENTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPRIVATEINEVENTS_H

#include "Kel/Utils/KelTypes.h"

struct AppLogic_;

// The direct-join record of private in-event 200800.
struct AppLogicDirectJoin_ {
    char host[257];
    char port[6];
    char conferenceId[257];
    KelUint8 secure;
};
static_assert(sizeof(AppLogicDirectJoin_) == 521);

// Private in-event 201000, a portal request of the user interface (at least
// its type and request identifier): sent for the session's portal and user;
// a direct call then waits for the manager, and a request that leads to a
// conference takes its camera, microphone and speaker choices.
void AppLogicOnGuiSoapRequest(AppLogic_ *logic, const void *data, KelUint32 length);

// True when code lies in the private range (the event is then handled).
KelBool AppLogicOnPrivateInEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length);

#endif
