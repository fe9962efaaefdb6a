// The external share source: frames the user interface sends, shared with
// the conference as an application source. Built by the SHARE in-event,
// released by UNSHARE and when the call's media stop.
//
// Threads: the event thread, or the leave and clean-up workers once the
// call has left JOINED.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICSHARESOURCE_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICSHARESOURCE_H

#include "Products/Client/ClientLib/Logic/AppLogic.h"

// Removes the external source from the participant and releases it; false
// when none was built.
KelBool AppLogicReleaseApplicationSource(AppLogic_ *logic);

#endif
