// Sign-ins a web page hands over through the local helper server. Any page
// the user opens can send one (an image tag will do), so a sign-in goes on
// at once only when it changes nothing that matters: the same portal
// address (scheme, host, port and path, compared in one normal spelling),
// the same manager host and port, the manager's TLS not turned off, the
// same proxy lists, and the configured user (or none configured). Any other
// sign-in, and any while no portal or manager is configured, waits for the
// user, who is shown what it would change (private out-event 201701) and
// answers with private in-event 201701; nothing of it is applied before a
// yes, nothing at all after a no. One sign-in waits at most (a newer one
// replaces it), and one left unanswered for the logic's
// helperSignInConfirmWait is dropped.
//
// Threads: the event thread only.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICHELPERSIGNIN_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICHELPERSIGNIN_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"

struct AppLogic_;
struct AppConfiguration_;

enum AppHelperSignInGate_ : KelUint32 {
    APP_HELPER_SIGNIN_PROCEED = 0,  // changes nothing the user must confirm
    APP_HELPER_SIGNIN_HELD = 1,     // waits for the user
};

// Whether the sign-in may go on; when held, keeps its copy (replacing one
// waiting) and raises private out-event 201701.
KelUint32 AppHelperSignInGateOffer(AppLogic_ *logic, const TalvoClientInEventSignIn_ *signIn,
                                   AppConfiguration_ *config);
// The user's answer (the in-event's data): true, with the waiting sign-in
// in *signIn, when it was accepted in time. The waiting sign-in is gone
// afterwards whatever the answer; a short record is refused with a WARNING
// and changes nothing.
KelBool AppHelperSignInGateConfirm(AppLogic_ *logic, const void *data, KelUint32 length,
                                   TalvoClientInEventSignIn_ *signIn);

// Event-thread handlers: helper event 0 and private in-event 201701.
void AppLogicOnHelperSignIn(AppLogic_ *logic, const void *data, KelUint32 length);
void AppLogicOnBrowserSignInConfirm(AppLogic_ *logic, const void *data, KelUint32 length);

#endif
