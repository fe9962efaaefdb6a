// Sign-ins a web page hands over through the local helper server. Any page
// the user opens can send one, so a sign-in that names another portal or
// manager than the configured ones (or comes when none is configured) is
// not carried out at once: it waits for the user, who is shown both
// (private out-event 201701) and answers with private in-event 201701. One
// sign-in waits at most (a newer one replaces it), and one left unanswered
// for the logic's helperSignInConfirmWait is dropped.
//
// Threads: the event thread only.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICHELPERSIGNIN_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICHELPERSIGNIN_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"

struct AppLogic_;
struct AppConfiguration_;

enum AppHelperSignInGate_ : KelUint32 {
    APP_HELPER_SIGNIN_PROCEED = 0,  // names the configured portal and manager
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
