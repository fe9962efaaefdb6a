// The portal SOAP client: the conversation of one request thread with the
// conferencing portal's web services. The portal session fills an AppKcsoap_
// with the setters and calls one operation with its request record; the
// operation writes its envelope as text (AppKcsoapEnvelope.h), posts it with
// DoSoapRequest through the one shared HTTP stack, reads the answer through
// the response binding (Kcsoap.h) and copies what it needs into the record.
//
// Operations return 0 on success, the HTTP status of a refused exchange, the
// plug-in status of a failed one, kKcsoapErrorLocal (nothing could be built)
// or kKcsoapErrorParse (HTTP 200 with an answer that is not usable). Finer
// outcomes go to the request record's resultCode and faultKind.
//
// Several request threads may run operations at once: they share only the
// HTTP stack, the log category and the endpoint-feature flag.
#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPCLIENT_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPCLIENT_H

#include <cstdio>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Common/HttpPlugInSamples/CurlHttpPlugIn/KelCurlHttpStack.h"
#include "Products/Common/HttpStack/KelHttpStack.h"
#include "Products/Common/KcsoapClient/Kcsoap.h"

// ---- client record and module (start-up, settings) ----

struct AppKcsoap_ {
    KelAllocator *allocator;
    char portalAddress[257];  // gets a trailing "/" at the first exchange
    char soapServerPort[257];  // service path, e.g. "v1_1/TalvoPortalUserService"
    char userName[128];
    char password[257];
    char webProxyAddress[257];  // empty: no proxy
    char webProxyPort[257];
    char webProxyUser[128];  // empty: no proxy authentication
    char webProxyPassword[257];
    char caCertsFile[260];
    char wsdlVersion[8];  // "v1_1" or empty
    char portalVersion[256];
    char cacCertificate[513];  // written by the portal session before a CAC request
    KelInt32 cdrVersion;       // 1 or 2
    KelUint8 verifyPeer;       // 1: verify the portal's certificate
    KelUint8 endpointDetailsStatus;
};

// The head of every request record.
struct AppKcsoapRequestHead_ {
    KelInt32 requestType;  // the portal session's
    KelInt32 reserved;     // the portal session's
    KelInt32 pluginStatus;  // plug-in status, 2000 local failure, 0xffff: HTTP status other than 200
    KelInt32 httpStatus;    // 0 when none was received
};

struct AppKcsoapHttpStack_ {
    KelAllocator *allocator;
    KelCurlHttpStack *stack;
};

extern AppKcsoapHttpStack_ SoapPortalHttpStack;

inline constexpr const char APP_KCSOAP_CLIENT_CATEGORY[] = "AppKcsoapClient";
inline constexpr const char APP_KCSOAP_CLIENT_CATEGORY_DESCRIPTION[] = "KCSOAP Protocol Client";
extern const char *const TALVODESKTOP_USER_AGENT;  // "TalvoDesktop"

// The module's log category (-1 until registered).
KelInt AppKcsoapGetLogCategory(void);

int AppKcsoapClientInitialize(void);
void AppKcsoapClientUninitialize(void);

// Texts are copied with truncation to their field; a null text stores "".
AppKcsoap_ *AppKcsoapConstruct(AppKcsoap_ *record, KelAllocator *allocator, const char *portalAddress,
                               const char *soapServerPort, const char *userName, const char *password,
                               const char *webProxyAddress, const char *webProxyPort, const char *webProxyUser,
                               const char *webProxyPassword, KelUint8 verifyPeer);
void AppKcsoapDestruct(AppKcsoap_ *record);
void AppKcsoapSet(AppKcsoap_ *record, const char *portalAddress, const char *soapServerPort, const char *userName,
                  const char *password);
void AppKcsoapSetProxy(AppKcsoap_ *record, const char *address, const char *port, const char *user,
                       const char *password);
void AppKcsoapSetSoapServerPort(AppKcsoap_ *record, const char *path);
void AppKcsoapSetCaCertsFile(AppKcsoap_ *record, const char *path);
void AppKcsoapSetWsdlVersion(AppKcsoap_ *record, const char *version);
void AppKcsoapSetPortalVersion(AppKcsoap_ *record, const char *version);
void AppKcsoapSetCdrVersion(AppKcsoap_ *record, KelInt32 version);
void AppKcsoapSetEndpointDetailsStatus(AppKcsoap_ *record, KelUint8 status);
// features: the portal session's supported-features record; only its first
// byte is read (0: the endpoint-feature interface is usable).
void AppKcsoapUpdateSupportedFeatures(const void *features);
int AppKcsoapIsEndpointfeatureSupported(const void *feature);

// ---- the exchange ----

inline constexpr KelInt32 KCSOAP_ERROR_LOCAL = 2000;
inline constexpr KelInt32 KCSOAP_ERROR_PARSE = 2001;
inline constexpr KelInt32 kAppKcsoapPluginStatusHttpRefused = 0xffff;

// One SOAP exchange: posts requestBody to portalAddress + soapServerPort.
// Returns the plug-in status (0: the transfer completed) or
// KCSOAP_ERROR_LOCAL; *httpStatus gets the HTTP status once a response
// exists; responseBody the whole body; redirectUrl (may be null) the
// redirect URL of a 302.
KelInt32 DoSoapRequest(const char *action, AppKcsoap_ *record, const KelString *requestBody, KelString *responseBody,
                       KelInt32 *httpStatus, KelString *redirectUrl);

// ---- response parsing, faults and result codes ----

enum AppKcsoapResultCode_ : KelInt32 {
    APP_KCSOAP_RESULT_PREFIX_NOT_CONFIGURED = 11,
    APP_KCSOAP_RESULT_OPERATION_NOT_FOUND = 500,
    APP_KCSOAP_RESULT_OK = 1000,
    APP_KCSOAP_RESULT_FAILURE = 1001,
    APP_KCSOAP_RESULT_WRONG_PIN = 1004,
    APP_KCSOAP_RESULT_CONFERENCE_LOCKED = 1005,
    APP_KCSOAP_RESULT_ROOM_DISABLED = 1006,
    APP_KCSOAP_RESULT_GENERAL_FAULT = 1007,
    APP_KCSOAP_RESULT_INVALID_ARGUMENT = 1008,
    APP_KCSOAP_RESULT_MEMBER_NOT_ONLINE = 1009,
    APP_KCSOAP_RESULT_NOT_ROOM_OWNER = 1010,
    APP_KCSOAP_RESULT_USER_NOT_FOUND = 1011,
    APP_KCSOAP_RESULT_UNEXPECTED_SUBELEMENT = 1012,
    APP_KCSOAP_RESULT_ENDPOINT_REFERENCE_NOT_FOUND = 1013,
    APP_KCSOAP_RESULT_DIRECT_CALL_FAILED = 1014,
    APP_KCSOAP_RESULT_FEDERATION_NOT_ALLOWED = 1015,
    APP_KCSOAP_RESULT_ALL_LINES_IN_USE = 1016,
    APP_KCSOAP_RESULT_RESOURCE_NOT_AVAILABLE = 1017,
    APP_KCSOAP_RESULT_ACCESS_RESTRICTED = 1018,
    APP_KCSOAP_RESULT_ENDPOINT_NOT_BOUND = 1019,
    APP_KCSOAP_RESULT_ROOM_FULL = 1021,
    APP_KCSOAP_RESULT_CONTROL_MEETING_FAULT = 1023,
    APP_KCSOAP_RESULT_INVALID_EXTENSION = 1024,
    APP_KCSOAP_RESULT_INVALID_ROOM = 1026,
};

enum AppKcsoapError_ : KelInt32 {
    APP_KCSOAP_ERROR_NONE = 0,
    APP_KCSOAP_ERROR_INVALID_ARGUMENT = 1,
    APP_KCSOAP_ERROR_GENERAL = 3,
    APP_KCSOAP_ERROR_CONFERENCE_LOCKED = 4,
    APP_KCSOAP_ERROR_WRONG_PIN = 6,
    APP_KCSOAP_ERROR_RESOURCE_NOT_AVAILABLE = 7,
    APP_KCSOAP_ERROR_ACCESS_RESTRICTED = 8,
    APP_KCSOAP_ERROR_ENDPOINT_NOT_BOUND = 9,
    APP_KCSOAP_ERROR_ROOM_FULL = 10,
    APP_KCSOAP_ERROR_PREFIX_NOT_CONFIGURED = 11,
    APP_KCSOAP_ERROR_CONTROL_MEETING = 12,
};

// Parses text into *body (the caller destroys it with KcsoapResponseBodyDestroy).
bool ParseResponse(KcsoapResponseBody **body, const char *text, KelAllocator *allocator);
// Full fault mapping into *resultCode and *faultKind.
KelInt32 GetResultOrFault(const KcsoapResponseBody *body, KelInt32 *resultCode, KelInt32 *faultKind);
// Fault-string mapping; writes *resultCode only on a match.
void GetResultFromFaultString(const char *faultString, KelInt32 *resultCode);

// ---- portal entities ----

struct AppKcsoapAccountData_ {
    char entityId[129];
    char participantId[129];
    KelInt32 entityType;  // 1 member, 2 room, 3 legacy
    char ownerId[129];
    char displayName[128];
    char extension[64];
    char emailAddress[128];
    char tenant[128];
    char language[6];
    KelInt32 memberStatus;
    KelInt32 memberMode;
    KelUint8 canCallDirect;
    KelUint8 canJoinMeeting;
    KelInt32 roomStatus;
    char roomUrl[257];
    KelUint8 isLocked;
    KelUint8 hasPin;
    char roomPin[17];
    KelUint8 hasModeratorPin;
    char moderatorPin[17];
    KelUint8 canControl;
    KelUint8 sessionFlag;  // the portal session's; cleared by the readers
    KelUint8 audio;
    KelUint8 video;
    KelUint8 appshare;
};

inline constexpr KelInt32 kAppKcsoapMaxEntities = 32;

void readSingleKcsoapEntityParam(const KcsoapEntityParam *entity, AppKcsoapAccountData_ *out);
KelInt32 readMultipleKcsoapEntityParam(const KelVector<KcsoapEntityParam> *entities, AppKcsoapAccountData_ *out);
KelInt32 getEntityType(const char *text);
KelInt32 getMemberStatus(const char *text);
KelInt32 getMemberMode(const char *text);
KelInt32 getRoomStatus(const char *text);

// ---- sign-in, linking and joining ----

struct RequestLogIn_ {
    AppKcsoapRequestHead_ head;
    KelInt32 clientType;
    KelInt32 logInType;  // 4: certificate (CAC) sign-in
    char redirectUrl[257];
    char pak[257];
    char vmAddress[257];
    char proxyAddress[257];
    char locTag[40];
    KelInt32 proxyType;  // 1 proxy, 2 reverse proxy
    char reverseProxy[257];
    char clientIpAddress[48];
    char pak2[257];
};

struct RequestClientVersion_ {
    AppKcsoapRequestHead_ head;
    KelInt32 clientType;
    char currentTag[257];
    char installerUri[936];
};

struct RequestBrowserAccessKey_ {
    AppKcsoapRequestHead_ head;
    char browserAccessKey[257];
};

struct RequestJoinConference_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char conferenceId[129];
    char extension[64];
    char pin[17];
    char referenceNumber[64];
    KelInt32 resultCode;
    KelInt32 faultKind;
};

struct RequestJoinIpcConference_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char localPart[260];
    char domain[260];
    char pin[17];
    char referenceNumber[64];
    KelInt32 resultCode;
    KelInt32 faultKind;
};

struct RequestStartMyConference_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char referenceNumber[64];
    KelInt32 resultCode;
    char status[9];
};

struct RequestJoinConferenceGuest_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelUint32 guestId;
    char pin[17];
    char referenceNumber[64];
    KelUint8 ok;
    KelInt32 resultCode;
    KelInt32 faultKind;
};

struct RequestGetEntityByRoomKey_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char roomKey[128];
    AppKcsoapAccountData_ entity;
    KelInt32 resultCode;
    KelInt32 faultKind;
};

struct RequestLogInGuest_ {
    AppKcsoapRequestHead_ head;
    char roomKey[128];
    char guestName[128];
    KelUint32 guestId;
    KelUint8 isLocked;
    KelUint8 hasPin;
    char vmAddress[259];
    char proxyAddress[257];
    char locTag[40];
    char un[40];
    char pak[257];
    KelInt32 proxyType;
    char reverseProxy[257];
    char clientIpAddress[48];
    char pak2[257];
    KelInt32 resultCode;
    KelInt32 faultKind;
};

struct RequestLinkEndpoint_ {
    AppKcsoapRequestHead_ head;
    KelInt32 clientType;
    char eid[256];
    char applicationName[24];
    char applicationVersion[32];
    char applicationOs[24];
    char deviceModel[24];
    KelUint8 pak2;  // 1 when a pak2 was received at log-in
    KelInt32 logInType;
    KelInt32 resultCode;
    AppKcsoapAccountData_ entity;
};

struct RequestLinkEndpointGuest_ {
    AppKcsoapRequestHead_ head;
    KelUint32 guestId;
    KelInt32 clientType;
    char eid[129];
    char vrIp[64];
    char applicationName[24];
    char applicationVersion[32];
    char applicationOs[24];
    char deviceModel[24];
    KelUint8 pak2;
    KelUint8 ok;
    KelInt32 resultCode;
    KelInt32 faultKind;
};

KelInt32 AppKcsoapLogIn(AppKcsoap_ *client, RequestLogIn_ *request, int withClientType);
KelInt32 AppKcsoapGetClientVersion(AppKcsoap_ *client, RequestClientVersion_ *request, KelInt32 *httpStatus);
KelInt32 AppKcsoapGetClientVersionAsGuest(AppKcsoap_ *client, RequestClientVersion_ *request,
                                          KelInt32 *httpStatus);
KelInt32 AppKcsoapGetBrowserAccessKey(AppKcsoap_ *client, RequestBrowserAccessKey_ *request, KelInt32 *httpStatus);
KelInt32 AppKcsoapJoinConference(AppKcsoap_ *client, RequestJoinConference_ *request);
KelInt32 AppKcsoapJoinIpcConference(AppKcsoap_ *client, RequestJoinIpcConference_ *request);
KelInt32 AppKcsoapStartMyConference(AppKcsoap_ *client, RequestStartMyConference_ *request);
KelInt32 AppKcsoapJoinConferenceGuest(AppKcsoap_ *client, RequestJoinConferenceGuest_ *request);
KelInt32 AppKcsoapGetEntityByRoomKey(AppKcsoap_ *client, RequestGetEntityByRoomKey_ *request);
KelInt32 AppKcsoapLogInGuest(AppKcsoap_ *client, RequestLogInGuest_ *request);
KelInt32 AppKcsoapLinkEndpoint(AppKcsoap_ *client, RequestLinkEndpoint_ *request);
KelInt32 AppKcsoapLinkEndpointGuest(AppKcsoap_ *client, RequestLinkEndpointGuest_ *request);

// ---- file download and browser-based linking ----

struct RequestFileDownload_ {
    AppKcsoapRequestHead_ head;
    const char *url;  // with scheme
    FILE *file;       // the body is written here
    KelHttpProgressCallback progressCallback;  // non-zero return aborts
    void *progressContext;
};

struct RequestBrowserBasedLinkEndpoint_ {
    AppKcsoapRequestHead_ head;
    KelInt32 clientType;
    char linkId[256];
    char version[32];
    char portalUrl[257];  // with scheme
    const char *cookie;   // the browser session's; empty or null: none
};

KelInt32 AppKcsoapGetFileDownload(AppKcsoap_ *client, RequestFileDownload_ *request, KelInt32 *httpStatus);
KelInt32 AppKcsoapBrowserBasedLinkEndpoint(AppKcsoap_ *client, RequestBrowserBasedLinkEndpoint_ *request,
                                           KelInt32 *httpStatus);

// Sets the client's web proxy (address, port and, with a user, the
// "user:password" built in proxyAuth) on control, each only when given.
// False when a setting or the text could not be made.
// Whether a Content-Type names XML: text/xml, application/xml or any
// "+xml" type (application/soap+xml), parameters and case aside.
bool AppKcsoapIsXmlContentType_(const char *type);
bool AppKcsoapSetWebProxy_(KelHttpControl *control, const AppKcsoap_ *client, KelString *proxyAuth);

#endif
