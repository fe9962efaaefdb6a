// The user interface's private in-events (codes 200100 to 299999), handled
// on the event thread. Each code has one table entry with the length its
// record needs: shorter data is refused with a WARNING and nothing done.
// In-events whose work belongs to parts the logic does not have yet (the
// media framework, the join thread, the manager client) do what they can
// without them: the layout waits for a conference, a direct join is checked
// and then reported as not started.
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

// True when code lies in the private range (the event is then handled).
KelBool AppLogicOnPrivateInEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length);

#endif
