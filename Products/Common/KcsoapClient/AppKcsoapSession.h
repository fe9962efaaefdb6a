// The signed-in session and what the portal says about itself: signing out,
// the portal's version, features, sign-in type, banners and prefix, the
// account (password, user name, change-password page, authentication token)
// and the endpoint's self-description. Each operation returns the codes of
// AppKcsoapClient.h.
#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPSESSION_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPSESSION_H

#include "Products/Common/KcsoapClient/AppKcsoapClient.h"

// Sign-in type codes.
enum AppKcsoapLoginType_ : KelInt32 {
    APP_KCSOAP_LOGIN_PORTAL = 1,
    APP_KCSOAP_LOGIN_FACEBOOK_OAUTH2_CLIENT = 2,
    APP_KCSOAP_LOGIN_SAML_BROWSER = 3,
    APP_KCSOAP_LOGIN_CAC = 4,
};

// Client feature codes (0: none, 16: unknown).
enum AppKcsoapFeature_ : KelInt32 {
    APP_KCSOAP_FEATURE_NONE = 0,
    APP_KCSOAP_FEATURE_SCHEDULED_ROOM = 1,
    APP_KCSOAP_FEATURE_GUEST = 2,
    APP_KCSOAP_FEATURE_IPC_OUTBOUND = 3,
    APP_KCSOAP_FEATURE_IPC_INBOUND = 4,
    APP_KCSOAP_FEATURE_MODERATOR_URL = 5,
    APP_KCSOAP_FEATURE_TLS_TUNNELING = 6,
    APP_KCSOAP_FEATURE_LOGIN_BANNER = 7,
    APP_KCSOAP_FEATURE_WELCOME_BANNER = 8,
    APP_KCSOAP_FEATURE_PRIVATE_CHAT = 9,
    APP_KCSOAP_FEATURE_GROUP_CHAT = 10,
    APP_KCSOAP_FEATURE_CDR_VERSION_2_1 = 11,
    APP_KCSOAP_FEATURE_ENDPOINT_DETAILS = 12,
    APP_KCSOAP_FEATURE_16_TILES = 13,
    APP_KCSOAP_FEATURE_HTML_CHANGE_PASSWORD = 14,
    APP_KCSOAP_FEATURE_ROUTER_PARTICIPANT_INFORMATION = 15,
    APP_KCSOAP_FEATURE_UNKNOWN = 16,
};

// The client feature code of a portal feature name (16 for any other).
KelInt32 AppKcsoapFeatureCode(const char *portalName);

struct RequestLogout_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char authToken[257];  // the portal session's
    char userName[129];   // the portal session's
    KelInt32 resultCode;
};

struct RequestPortalVersion_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelInt32 resultCode;
    char redirectUrl[257];  // written on HTTP 302
    char portalVersion[256];
};

struct RequestGenerateAuthToken_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelInt32 loginType;  // 4: CAC
    KelInt32 validityTime;
    char endpointId[129];
    KelInt32 resultCode;
    KelInt32 faultKind;
    char authToken[257];
};

struct AppKcsoapPortalFeature_ {
    KelInt32 feature;
    KelUint8 enabled;
};

struct RequestGetPortalFeatures_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelInt32 asGuest;  // the portal session's
    KelInt32 resultCode;
    KelInt32 featureCount;
    AppKcsoapPortalFeature_ features[16];
};

struct AppKcsoapLoginAttempt_ {
    char result[64];
    char sourceIpAddress[64];
    char attemptTime[64];
};

struct RequestLoginWelcomeBanner_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelInt32 resultCode;
    char loginBannerText[2048];
    char welcomeBannerText[2048];
    char passwordExpiryDate[64];
    KelInt32 loginAttemptCount;
    AppKcsoapLoginAttempt_ loginAttempts[5];
};

struct RequestUpdatePassword_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char password[257];
    KelInt32 resultCode;
};

struct RequestGetUserName_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelInt32 loginType;  // 4: CAC
    KelInt32 resultCode;
    char realUserName[128];
};

struct RequestGetPortalPrefix_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelInt32 resultCode;
    KelInt32 faultKind;
    char portalPrefix[17];
};

struct RequestSetEndpointDetails_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char eid[256];
    char applicationName[24];
    char applicationVersion[32];
    char applicationOs[24];
    char deviceModel[24];
    KelInt32 guestId;
    KelInt32 resultCode;
    KelInt32 faultKind;
};

struct RequestLogoutAllOtherSessions_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelInt32 resultCode;
};

struct RequestGetChangePasswordHtmlUrlWithToken_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelInt32 resultCode;
    KelString changePasswordUrl;  // constructed on success (client allocator); the record's owner destroys it
};

struct RequestLoginType_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char portalAddress[257];  // the portal session's
    char redirectUrl[257];    // written on HTTP 302
    KelInt32 resultCode;
    char url[257];
    KelInt32 loginType;  // preset 1 by the portal session
};

KelInt32 AppKcsoapLogoutRequest(AppKcsoap_ *client, RequestLogout_ *request);
KelInt32 AppKcsoapGetPortalVersionRequest(AppKcsoap_ *client, RequestPortalVersion_ *request, const char *service);
KelInt32 AppKcsoapGenerateAuthTokenRequest(AppKcsoap_ *client, RequestGenerateAuthToken_ *request);
KelInt32 AppKcsoapGetPortalFeaturesRequest(AppKcsoap_ *client, RequestGetPortalFeatures_ *request);
KelInt32 AppKcsoapLoginWelcomeBannerRequest(AppKcsoap_ *client, RequestLoginWelcomeBanner_ *request);
KelInt32 AppKcsoapUpdatePasswordRequest(AppKcsoap_ *client, RequestUpdatePassword_ *request);
KelInt32 AppKcsoapGetUserNameRequest(AppKcsoap_ *client, RequestGetUserName_ *request);
KelInt32 AppKcsoapGetPortalPrefixRequest(AppKcsoap_ *client, RequestGetPortalPrefix_ *request);
KelInt32 AppKcsoapSetEndpointDetails(AppKcsoap_ *client, RequestSetEndpointDetails_ *request);
KelInt32 AppKcsoapLogoutAllOtherSessionsRequest(AppKcsoap_ *client, RequestLogoutAllOtherSessions_ *request);
KelInt32 AppKcsoapGetChangePasswordHtmlUrlWithTokenRequest(AppKcsoap_ *client,
                                                           RequestGetChangePasswordHtmlUrlWithToken_ *request);
KelInt32 AppKcsoapLoginTypeRequest(AppKcsoap_ *client, RequestLoginType_ *request);

#endif
