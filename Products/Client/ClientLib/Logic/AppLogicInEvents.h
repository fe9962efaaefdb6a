// The user interface's public in-events served by the call and conference
// stages, and the user's cancel of whatever the call is doing.
//
// Threads: the event thread only.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICINEVENTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICINEVENTS_H

#include "Products/Client/ClientLib/Logic/AppLogic.h"

// True when the code was this handler's (handled, refused or unknown);
// false for codes of other stages.
KelBool AppLogicOnInEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length);

// Ends the current attempt by state; reason non-zero: the user cancelled.
void Cancel(AppLogic_ *logic, KelUint8 reason);

#endif
