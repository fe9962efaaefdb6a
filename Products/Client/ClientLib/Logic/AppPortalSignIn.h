// Sign-in to the portal and linking of this endpoint (portal request type
// 8, on its request thread): the portal's version, the log-in, the portal
// features, the real user name, the link, and the wait until the conference
// manager has registered the endpoint and bound the user. Out-events: 202000
// (moved to HTTPS or followed a redirect), 2300 (log-in result), 2302 (link
// value), then 2303 (signed in) or 2304 (signed out).
//
// Addresses: one typed without a scheme is taken as "https://" (secure from
// the start); plain "http://" is used only when typed, and the password is
// sent over it only after the user is warned (out-event 100, user message
// "password over plain http"). A portal that times out over a typed
// "http://" address is asked again over "https://" on the same host and
// port; a redirect is followed only from http:// to the same host and path
// over https://.
//
// signInState and managerStatus are atomics; a sign-in is stopped by setting
// signInState to 0 and waking signInWait (AppLogicStopSignIn).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALSIGNIN_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALSIGNIN_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"

// Sign-in error values besides HTTP statuses and plug-in errors.
enum : KelUint32 {
    kSignInErrorRedirectRefused = 6,
    kSignInErrorCertificate = 60,
    kSignInErrorNotBound = 2002,
    kSignInErrorStopped = 2003,
    kSignInErrorOldPortal = 2004,
};

// The request record of a sign-in.
struct AppSignInRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelInt32 pluginError;
    KelInt32 httpStatus;
    KelUint32 requestId;
    char portalAddress[257];
    char userName[128];
    char password[257];
    KelInt32 clientType;
    KelUint32 logInType;
    RequestLogIn_ login;  // what the log-in fills
};

// The sign-in's request kind (type 8), registered when the logic starts.
extern const TalvoClientSoapRequestKind_ kAppPortalSignInKind;

// Address rules (exposed for tests). Normalises in place: scheme, IPv6
// brackets, "/" and "services/"; *secure tells whether it is https.
void AppPortalNormalizeAddress(char address[257], KelBool *secure);
// A typed "http://" (any case) becomes "https://"; false for anything else.
KelBool UpdatePortalAddressToSecure(char address[257]);
KelBool IsAcceptableRedirectURL(const char *redirect, const char *current, char accepted[257]);
KelBool IsAddressIPV6Format(const char *host);
// Fills the sign-in record from a successful log-in (the link step's first part).
void AppPortalFillSignInRecord(const AppSignInRequest_ *request, const char *portalVersion,
                               TalvoClientInEventSignIn_ *record);

// 1 when the manager reports the endpoint active; *interrupted when a stop
// of the logic ended a wait.
KelUint32 LoginWaitForLinking(AppLogic_ *logic, KelBool *interrupted, KelBool forced);
void LoginReportLinked(AppLogic_ *logic, KelUint32 error, KelUint32 linkValue, KelUint32 linked, KelBool guest);
// Tells a running sign-in to stop (it reports 2302 with 2003 and 2304).
void AppLogicStopSignIn(AppLogic_ *logic);
// Every write of signInState goes through here (tests watch it).
void AppLogicSetSignInState(AppLogic_ *logic, KelInt32 state);

#endif
