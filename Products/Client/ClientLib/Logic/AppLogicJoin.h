// Joining, leaving and cleaning up a conference: the join thread that builds
// the framework block, the conference's transports and the participant and
// joins the media router; the participant's callbacks, which wake it (or the
// leave thread) through flags and a wake-up; the leave and cleanup threads;
// and the event thread's handling of their end events and of the router's
// disconnect. Every worker reports its end as an internal event; only the
// event thread changes the call state.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICJOIN_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICJOIN_H

#include "Products/Client/ClientLib/Logic/AppLogic.h"

// Starts the join thread ("AppLogicJoinThread"); true when it runs (or ran already).
KelBool StartJoin(AppLogic_ *logic);
// Ends a conference in JOINING: by leaving or by cleaning up, to join again or not.
void EndJoin(AppLogic_ *logic, KelBool leave, KelBool retry);
// Ends a failed join (42 unless still joining) and clears the conference status.
void JoinBad(AppLogic_ *logic);
KelBool StartCleanup(AppLogic_ *logic);
// Leaves a joined conference through the leave thread.
void Leave(AppLogic_ *logic);
// Stops capture and rendering of the call.
void StopMedia(AppLogic_ *logic);
// Event-thread handlers: true when the event was theirs.
KelBool AppLogicConferenceInternalEvent(AppLogic_ *logic, const AppLogicEvent_ *event);
KelBool AppLogicConferenceCallbackEvent(AppLogic_ *logic, const AppLogicEvent_ *event);
// At the logic's stop, after the event thread: the workers are told to end
// and joined, the framework block is destroyed.
void AppLogicConferenceStop(AppLogic_ *logic);

#endif
