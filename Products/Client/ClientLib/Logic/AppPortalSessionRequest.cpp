// The requests of the portal session itself rather than of the user's
// account: the log-in type the portal wants (81, asked before a sign-in,
// without credentials), an authentication token for later requests (53, with
// the session's access key; told again while the portal reports the endpoint
// not yet bound and the manager connection is up), and the desktop service's
// browser access key (4) and "start my conference" (7), with the client
// version the portal offers (1, and 60 on the guest service, told as
// out-event 2306), and linking this endpoint to the signed-in user (10) or
// through the browser session that signed in (11, the browser's cookie).
// Keys and tokens never reach the log.
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelRedact.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Logic/AppMachineInformation.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppPortalSignIn.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapSession.h"

// Named, so that the module's unity batches keep the request families apart.
namespace portal_session {
namespace {

// Stands in for a portal's error code when no request was sent. RunClientVersion puts it in both
// the plugin status and the error, so the private answer and the guest event each carry it.
constexpr KelInt32 kNoPortalAddress = 2006;
// Counts the repeats after the first request, so an endpoint that stays unbound costs at most six
// requests and five pauses.
constexpr int kTokenRetries = 5;

// One layout serves the eight request types, and the trailing numbers tell which type uses a
// field. Build fills it from the caller's record, and Run later reads it on the request thread
// through thread->requestRecord. A field its type does not use is left as AppPortalNewRequest made
// it.
struct AppPortalSessionRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelUint32 requestId;
    char portalAddress[257];   // 81
    KelUint32 validityTime;    // 53
    char endpointId[129];      // 53
    char referenceNumber[64];  // 7
    KelInt32 clientType;       // 1, 60, 10
    KelUint8 flag;             // 1, 60: echoed
    KelUint8 portalIsCac2;     // 10
    char eid[256];             // 10
    char productName[24];      // 10
    char productTag[32];       // 10
    char deviceModel[24];      // 10
    char osName[24];           // 10
    char cookie[512];          // 11
    char accessKey[257];       // the session's, captured when the request was made
};

// Answers types 7 and 11. The head takes 16 bytes, which the size check of 20 fixes together with
// the 4-byte result. The receiver gets these structs as raw bytes, so a changed field changes the
// layout it has to read.
struct ResultAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
};
static_assert(sizeof(ResultAnswer) == 20);

// 16 bytes of head, 4 of result, 257 of token and 3 of padding make 280. The padding is spelled
// out so that the zero-initialised answer has no unnamed bytes.
struct TokenAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    char token[257];
    KelUint8 padding[3];
};
static_assert(sizeof(TokenAnswer) == 280);

// The address ends at byte 277, so the three padding bytes bring loginType to offset 280, where a
// 4-byte number is aligned.
struct LoginTypeAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    char address[257];
    KelUint8 padding[3];
    KelUint32 loginType;
};
static_assert(sizeof(LoginTypeAnswer) == 284);
static_assert(offsetof(LoginTypeAnswer, loginType) == 280);

// This answer has no result field: success or failure of type 4 shows in the head's status values
// and in the error handed to frame.Answer.
struct AccessKeyAnswer {
    AppPortalAnswerHead_ head;
    char key[257];
    KelUint8 padding[3];
};
static_assert(sizeof(AccessKeyAnswer) == 276);

// The one-byte flag puts version at 17 and address at 49, both unaligned, which is fine for char
// arrays. 49 + 936 is 985, and the padding rounds it to 988.
struct VersionAnswer {
    AppPortalAnswerHead_ head;
    KelUint8 flag;
    char version[32];
    char address[936];
    KelUint8 padding[3];
};
static_assert(sizeof(VersionAnswer) == 988);
static_assert(offsetof(VersionAnswer, address) == 49);

// The account fills the 1164 bytes after the 20 of head and result. It stays zeroed when the link
// request fails.
struct LinkAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    TalvoClientAccountData_ account;
};
static_assert(sizeof(LinkAnswer) == 1184);

// Out-event 2306.
struct GuestVersionTold {
    // Takes the plugin status, not the HTTP status, since the event has no answer head to hold
    // both.
    KelInt32 error;
    char version[32];
    char address[257];
    KelUint8 padding[3];
};
static_assert(sizeof(GuestVersionTold) == 296);

struct SessionType {
    KelUint32 type;
    // Build compares the incoming length with this before it copies from fixed offsets, so it must
    // cover the last byte that the type's case reads.
    KelUint32 minimumLength;  // of the caller's record
};

// This table is both the registration list and the length check. For type 60 the client type
// occupies bytes 268 to 271 and the flag byte 272, hence 273. A new type needs a row here, a case
// in Build if it has parameters, and a case in Run, as Run sends unlisted types to RunDesktop.
const SessionType kSessionTypes[] = {
    {1, 13},            // client type, flag
    {4, 8},             //
    {7, 8 + 64},        // reference number
    {53, 12 + 129},     // validity time, endpoint
    {81, 8 + 257},      // portal address
    {60, 273},          // portal address, client type at 268, flag at 272
    {10, 8 + 256},      // endpoint
    {11, 557 + 512},    // endpoint, portal address at 300, cookie at 557
};

constexpr const char kDesktopService[] = "TalvoDesktopService";
constexpr const char kCacService[] = "TalvoPortalCACService";
constexpr const char kGeneralService[] = "TalvoPortalGeneralService";
constexpr const char kGuestService[] = "TalvoPortalGuestService";

// The session's access key: the guest session's while one runs, else the one
// the sign-in stored.
void SessionAccessKey(AppLogic_ *logic, char *out, KelSizeT size) {
    // Build calls this when the request is made and RunAuthToken calls it again before a repeat,
    // because the key can change while that request waits.
    KelStrLCpy(out, logic->guestMode ? logic->lastSignIn.password : AppConfigurationGetPassword(&appConfig), size);
}

// Turns the caller's raw record into a request record and returns null for an unknown type, a
// record that is too short or a failed allocation. Values that live in the logic, such as client
// type, product names and access key, are captured here, so the request works with the state of
// the moment it was made.
void *Build(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    const auto *in = static_cast<const KelUint8 *>(record);
    const KelUint32 type = AppPortalRecordType(in);
    const SessionType *kind = AppPortalFindType(kSessionTypes, type);
    // This has to come before the switch, whose copies use fixed offsets and check no length
    // themselves. A type 53 record, for example, needs 12 + 129 = 141 bytes.
    if (kind == nullptr || length < kind->minimumLength) {
        return nullptr;
    }
    auto *r = AppPortalNewRequest<AppPortalSessionRequest_>(logic, in);
    if (r == nullptr) {
        return nullptr;
    }
    switch (type) {
    case 1: {
        KelInt32 clientType = 0;
        // Copied bytewise because the record is a plain byte buffer with no promised alignment.
        memcpy(&clientType, in + 8, sizeof clientType);
        // Client types outside 0 to 10 become 0 rather than failing the request: 10 stays 10,
        // while 11 and -1 both turn into 0.
        r->clientType = clientType >= 0 && clientType <= 10 ? clientType : 0;
        r->flag = in[12] != 0 ? 1 : 0;
        break;
    }
    case 7:
        // One byte less than the array is copied, here 63 of 64, so the last byte is left for the
        // terminator. This counts on the new record starting out zeroed. The other text copies in
        // this switch work the same way.
        memcpy(r->referenceNumber, in + 8, sizeof r->referenceNumber - 1);
        break;
    case 53:
        memcpy(&r->validityTime, in + 8, sizeof r->validityTime);
        memcpy(r->endpointId, in + 12, sizeof r->endpointId - 1);
        break;
    case 81:
        memcpy(r->portalAddress, in + 8, sizeof r->portalAddress - 1);
        break;
    case 60: {
        memcpy(r->portalAddress, in + 8, sizeof r->portalAddress - 1);
        KelInt32 clientType = 0;
        memcpy(&clientType, in + 268, sizeof clientType);
        r->clientType = clientType >= 0 && clientType <= 10 ? clientType : 0;
        r->flag = in[272] != 0 ? 1 : 0;
        break;
    }
    case 11:
        memcpy(r->eid, in + 8, sizeof r->eid - 1);
        memcpy(r->portalAddress, in + 300, sizeof r->portalAddress - 1);
        memcpy(r->cookie, in + 557, sizeof r->cookie - 1);
        r->clientType = logic->clientType.load() >= 0 && logic->clientType.load() <= 10 ? logic->clientType.load() : 0;
        KelStrLCpy(r->productTag, logic->productTag, sizeof r->productTag);
        break;
    case 10: {
        memcpy(r->eid, in + 8, sizeof r->eid - 1);
        const KelInt32 clientType = logic->clientType.load();
        r->clientType = clientType >= 0 && clientType <= 10 ? clientType : 0;
        r->portalIsCac2 = logic->portalIsCac2.load() ? 1 : 0;
        KelStrLCpy(r->productName, logic->productName, sizeof r->productName);
        KelStrLCpy(r->productTag, logic->productTag, sizeof r->productTag);
        // The model is optional information: when the machine does not give one, a fixed text
        // takes its place and the link request still goes out.
        if (!TalvoClientMachineInformationGetSystsemModel(r->deviceModel, sizeof r->deviceModel)) {
            KelStrLCpy(r->deviceModel, "Unknown Device", sizeof r->deviceModel);
        }
        TalvoClientSoapGetOsVersion(r->osName);
        break;
    }
    default:
        break;
    }
    // Just these three types authenticate with the access key. The others leave the field unused,
    // so the key is held in no more records than need it.
    if (type == 4 || type == 7 || type == 53) {
        SessionAccessKey(logic, r->accessKey, sizeof r->accessKey);
    }
    *size = sizeof *r;
    return r;
}

void SetNumber(void *record, KelUint32 number) { static_cast<AppPortalSessionRequest_ *>(record)->requestNumber = number; }

// The order is type, plugin status, HTTP status, request id. RunBrowserLink fills the same head by
// hand and must keep to this order.
AppPortalAnswerHead_ HeadOf(const AppPortalSessionRequest_ *r, const AppKcsoapRequestHead_ &head) {
    return {r->requestType, head.pluginStatus, head.httpStatus, r->requestId};
}

// The log-in type the portal wants. An address given without a scheme is
// tried over http and, when that fails, once more (over https after a
// time-out); a redirect to the same portal over https is followed once.
void RunLoginType(TalvoClientSoapThread_ *thread, AppPortalSessionRequest_ *r) {
    AppLogic_ *logic = thread->logic;
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", "Sending SOAP get Login type request");
    char address[257];
    KelStrLCpy(address, r->portalAddress[0] != '\0' ? r->portalAddress : thread->portalAddress, sizeof address);
    bool prefixed = false;
    if (strstr(address, "//") == nullptr) {
        char bounded[250];
        KelStrLCpy(bounded, address, sizeof bounded);
        KelStrLCpy(address, "http://", sizeof address);
        KelStrLCat(address, bounded, sizeof address);
        prefixed = true;
    }
    KelBool secure = false;
    // Must follow the prefixing above: an address still without "//" would be given https here,
    // and the http attempt would be lost.
    AppPortalNormalizeAddress(address, &secure);
    AppPortalUserFrame_ frame(thread, kGeneralService);
    frame.BeginWith(address, "", "");
    RequestLoginType_ op{};
    // Clears the whole operation before each request, so a redirect address or status from the
    // first attempt cannot be mistaken for the second's. The presets make an attempt that brings
    // no answer read as a failed request with the portal log-in type.
    auto ask = [&] {
        memset(static_cast<void *>(&op), 0, sizeof op);
        op.head.httpStatus = 200;
        op.requestId = static_cast<KelInt32>(r->requestId);
        op.resultCode = APP_KCSOAP_RESULT_FAILURE;
        op.loginType = APP_KCSOAP_LOGIN_PORTAL;
        KelStrLCpy(op.portalAddress, address, sizeof op.portalAddress);
        return AppKcsoapLoginTypeRequest(frame.Client(), &op);
    };
    KelInt32 error = ask();
    if (error != 0) {
        KEL_LOG_ERROR(app, "Login type request failed with plugin error = %d and HTTP status code = %d",
                      static_cast<int>(op.head.pluginStatus), static_cast<int>(op.head.httpStatus));
        char accepted[257];
        bool again = false;
        // The redirect is tested first because it carries its own target. IsAcceptableRedirectURL
        // lets through only a move from http to the same address over https, so a redirect
        // received over https is not followed.
        if ((error == 301 || error == 302) && IsAcceptableRedirectURL(op.redirectUrl, address, accepted)) {
            KelStrLCpy(address, accepted, sizeof address);
            again = true;
        } else if (prefixed && error != 408) {
            // Same address, still http: any failure other than a time-out earns one repeat, but
            // just for an address whose scheme was added here. A caller who wrote the scheme gets
            // no such repeat.
            again = true;
        } else if (prefixed && error == 408 && UpdatePortalAddressToSecure(address)) {
            // UpdatePortalAddressToSecure has already rewritten address in place when it returns
            // true, so the repeat goes to https.
            again = true;
        }
        if (again) {
            KEL_LOG_INFO(app, "%s", "Sending secure SOAP get Login type request");
            // The client still holds the first address, so it has to be given the new one before
            // asking again.
            AppKcsoapSet(frame.Client(), address, kGeneralService, "", "");
            error = ask();
        }
    }
    // Zero and negative values count as "not told" and become the portal log-in type. This runs
    // after a failure too, so the logic is left with a usable type in either case.
    const KelUint32 loginType = static_cast<KelUint32>(op.loginType > 0 ? op.loginType : KelInt32{APP_KCSOAP_LOGIN_PORTAL});
    logic->loginType = loginType;
    LoginTypeAnswer answer{};
    answer.head = HeadOf(r, op.head);
    answer.result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(op.resultCode));
    KelStrLCpy(answer.address, op.url, sizeof answer.address);
    answer.loginType = loginType;
    frame.Answer(&answer, sizeof answer, error);
}

// An authentication token for this endpoint. While the portal has not bound
// the endpoint to the user and the manager connection is up, asked again
// after a pause (with the session key of the moment); a request the web
// proxy refused, once more directly. A user who still has a portal password
// is answered with success, since later requests can use that.
void RunAuthToken(TalvoClientSoapThread_ *thread, AppPortalSessionRequest_ *r) {
    AppLogic_ *logic = thread->logic;
    const KelInt app = AppLogicCategory();
    AppPortalUserFrame_ frame(thread, logic->loginType.load() == APP_KCSOAP_LOGIN_CAC ? kCacService : kDesktopService);
    frame.BeginWith(nullptr, thread->userName, r->accessKey);
    KEL_LOG_INFO(app, "%s", "Sending SOAP Generate Authentication Token request");
    RequestGenerateAuthToken_ op{};
    // Reads the log-in type from the logic again on each call and resets the result code to
    // failure, which unbound() depends on: it must see the newest answer, not an earlier one.
    auto ask = [&] {
        memset(static_cast<void *>(&op), 0, sizeof op);
        op.head.httpStatus = 200;
        op.requestId = static_cast<KelInt32>(r->requestId);
        op.resultCode = APP_KCSOAP_RESULT_FAILURE;
        op.loginType = static_cast<KelInt32>(logic->loginType.load());
        op.validityTime = static_cast<KelInt32>(r->validityTime);
        KelStrLCpy(op.endpointId, r->endpointId, sizeof op.endpointId);
        return AppKcsoapGenerateAuthTokenRequest(frame.Client(), &op);
    };
    KelInt32 error = ask();
    if (error != 0) {
        KEL_LOG_WARNING(app, "Generate Authentication Token Request failed with plugin error = %d and HTTP status code = %d",
                        static_cast<int>(op.head.pluginStatus), static_cast<int>(op.head.httpStatus));
        // Both conditions are needed. Manager status 2 is the value LoginWaitForLinking treats as
        // linked, so the portal's "not bound" is then expected to pass with time; with another
        // status, waiting is not tried.
        auto unbound = [&] {
            return op.resultCode == APP_KCSOAP_RESULT_ENDPOINT_NOT_BOUND && logic->managerStatus.load() == 2;
        };
        if (unbound()) {
            for (int round = 0; round < kTokenRetries; ++round) {
                // The pause precedes the request, giving the portal time to finish the binding
                // before it is asked again.
                KelThreadSleep(AppLogicGetTimings()->endpointDetailsRound);
                char key[257];
                SessionAccessKey(logic, key, sizeof key);
                AppKcsoap_ *client = frame.Client();
                // The client was set up with the key captured by Build. A new sign-in during the
                // pause may have replaced it, and repeating with the old key would then be
                // refused.
                if (strncmp(client->password, key, sizeof key) != 0) {
                    KEL_LOG_WARNING(app,
                                    "GenerateAuthToken Request SAK changed while waiting due to user not bond - old = "
                                    "%s, new = %s",
                                    kelRedactMask, kelRedactMask);
                    KelStrLCpy(client->password, key, sizeof client->password);
                }
                memset(key, 0, sizeof key);
                error = ask();
                // Leaves on success and on a different failure alike. In the second case error
                // holds that failure and is reported below.
                if (!unbound()) {
                    break;
                }
            }
            if (error == 0) {
                KEL_LOG_INFO(app, "%s", "Response received for GenerateAuthToken Request");
            }
        } else if (error == 401) {
            KEL_LOG_WARNING(app, "GenerateAuthToken Request failed with error = %d user = %s, SAK = %s, EID = %s", 401,
                            frame.Client()->userName, kelRedactMask, op.endpointId);
        } else if (KcsoapGetSoapWebProxyUsageStatus_() == 1) {
            // Empty proxy values switch this client to a direct connection. The status shared by
            // other requests changes only if this attempt succeeds.
            AppKcsoapSetProxy(frame.Client(), "", "", "", "");
            error = ask();
            if (error == 0) {
                KEL_LOG_INFO(app, "%s", "GenerateAuthToken Request failed using web proxy and successful without web-proxy");
                // Status 2 stands for the direct path, so later requests stop going through the
                // proxy that refused this one.
                KcsoapSetSoapWebProxyUsageStatus_(2);
            } else {
                KEL_LOG_WARNING(app,
                                "GenerateAuthToken Request failed with no web proxy plugin error = %d and HTTP status "
                                "code = %d",
                                static_cast<int>(op.head.pluginStatus), static_cast<int>(op.head.httpStatus));
            }
        }
    } else {
        KEL_LOG_INFO(app, "%s", "Response received for GenerateAuthToken Request");
    }
    if (error == 0) {
        // An empty token is not stored, so it cannot wipe out an earlier one, and the user's
        // password is dropped only once a token has been stored to take its place.
        if (op.authToken[0] != '\0') {
            AppConfigurationSetAuthToken(&appConfig, op.authToken);
            TalvoClientSoapInterfaceResetUserPassword();
        }
    } else {
        char password[257];
        TalvoClientSoapInterfaceGetUserPassword_(password, sizeof password);
        if (password[0] != '\0') {
            KEL_LOG_INFO(app, "%s", "GenerateAuthToken Request failed, but has password");
            // Only the result field turns into success. The head and the error handed to
            // frame.Answer still show the failure, and the token stays empty because it is copied
            // only when error is 0.
            op.resultCode = APP_KCSOAP_RESULT_OK;
        }
        memset(password, 0, sizeof password);
    }
    TokenAnswer answer{};
    answer.head = HeadOf(r, op.head);
    answer.result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(op.resultCode));
    if (error == 0 && answer.result == APP_KCSOAP_RESULT_OK) {
        KelStrLCpy(answer.token, op.authToken, sizeof answer.token);
    }
    // The token now exists in the answer, so the copy in the operation and the session key are
    // cleared before the answer goes out, and the answer's own copy after it.
    memset(op.authToken, 0, sizeof op.authToken);
    memset(r->accessKey, 0, sizeof r->accessKey);
    frame.Answer(&answer, sizeof answer, error);
    memset(answer.token, 0, sizeof answer.token);
}

// Handles types 4 and 7, which share the service, the credentials and the retry through
// frame.WithProxyRetry but differ in the record they send.
void RunDesktop(TalvoClientSoapThread_ *thread, AppPortalSessionRequest_ *r) {
    const KelInt app = AppLogicCategory();
    AppPortalUserFrame_ frame(thread, kDesktopService);
    frame.BeginWith(nullptr, thread->userName, r->accessKey);
    memset(r->accessKey, 0, sizeof r->accessKey);
    if (r->requestType == 4) {
        KEL_LOG_INFO(app, "%s", "Sending Browser Access Key request");
        RequestBrowserAccessKey_ op{};
        KelInt32 http = 0;
        auto once = [&] {
            memset(static_cast<void *>(&op), 0, sizeof op);
            http = 0;
            const KelInt32 e = AppKcsoapGetBrowserAccessKey(frame.Client(), &op, &http);
            // The browser key call reports the HTTP status through a separate argument. It is
            // copied into the head because both the retry helper and HeadOf read it there.
            op.head.httpStatus = http;
            if (e != 0) {
                KEL_LOG_ERROR(app, "Browser Access Key request failed with plugin error %d, HTTP response code %d",
                              static_cast<int>(op.head.pluginStatus), static_cast<int>(http));
            }
            return e;
        };
        // The helper gets pointers into op, which once() clears and refills in place, so they show
        // the status of the latest attempt.
        const KelInt32 error = frame.WithProxyRetry(
            once, "Browser Access Key Request failed using web proxy and successful without web-proxy",
            "Browser Access Key Request failed without web proxy with plugin error = %d and HTTP status code = %d",
            &op.head.pluginStatus, &op.head.httpStatus);
        if (error == 0) {
            KEL_LOG_INFO(app, "%s", "Browser Access Key response received");
        }
        AccessKeyAnswer answer{};
        answer.head = HeadOf(r, op.head);
        KelStrLCpy(answer.key, op.browserAccessKey, sizeof answer.key);
        // Cleared before the answer is sent, which carries its own copy and is cleared in turn
        // after sending.
        memset(op.browserAccessKey, 0, sizeof op.browserAccessKey);
        frame.Answer(&answer, sizeof answer, error);
        memset(answer.key, 0, sizeof answer.key);
        return;
    }
    KEL_LOG_INFO(app, "%s", "Sending start My Conference request");
    RequestStartMyConference_ op{};
    // Callable more than once: it rebuilds the whole operation from the request record, so a
    // repeat sends the same reference number.
    auto once = [&] {
        memset(static_cast<void *>(&op), 0, sizeof op);
        op.head.httpStatus = 200;
        op.requestId = static_cast<KelInt32>(r->requestId);
        KelStrLCpy(op.referenceNumber, r->referenceNumber, sizeof op.referenceNumber);
        const KelInt32 e = AppKcsoapStartMyConference(frame.Client(), &op);
        if (e != 0) {
            KEL_LOG_ERROR(app, "start My Conference request failed with plugin error %d, HTTP response code %d",
                          static_cast<int>(op.head.pluginStatus), static_cast<int>(op.head.httpStatus));
        }
        return e;
    };
    const KelInt32 error = frame.WithProxyRetry(
        once, "start My Conference Request failed using web proxy and successful without web-proxy",
        "start My Conference Request failed without web proxy with plugin error = %d and HTTP status code = %d",
        &op.head.pluginStatus, &op.head.httpStatus);
    if (error == 0) {
        KEL_LOG_INFO(app, "%s", "Start My Conference response received");
    }
    ResultAnswer answer{HeadOf(r, op.head), TalvoClientPrivateMapResultCode(static_cast<KelUint32>(op.resultCode))};
    frame.Answer(&answer, sizeof answer, error);
}

// The client version the portal offers for this kind of client (60: asked
// on the guest service of the portal given, told as out-event 2306); a
// success makes the kind the client's.
void RunClientVersion(TalvoClientSoapThread_ *thread, AppPortalSessionRequest_ *r) {
    AppLogic_ *logic = thread->logic;
    const KelInt app = AppLogicCategory();
    const bool guest = r->requestType == 60;
    // Type 60 passes, as it is the guest's own form of the request. Type 1 ends here before a
    // frame is made, so nothing is sent and no answer follows.
    if (!guest && logic->guestMode) {
        KEL_LOG_ERROR(app, "Rejecting SOAP request %d received when Guest is loggedin", 1);
        return;
    }
    // An address in the record counts for type 60 only; type 1 uses the thread's portal address.
    const char *address = guest && r->portalAddress[0] != '\0' ? r->portalAddress : thread->portalAddress;
    AppPortalUserFrame_ frame(thread, guest ? kGuestService : kGeneralService);
    frame.BeginWith(address, thread->userName, "");
    RequestClientVersion_ op{};
    KelInt32 error = 0;
    if (address[0] == '\0') {
        KEL_LOG_WARNING(app, "%s",
                        guest ? "No portal address. Client guest version request not sent"
                              : "No portal address. Client version request not sent");
        // The event for type 60 reads the plugin status and not the error, so the code has to be
        // stored here as well.
        op.head.pluginStatus = kNoPortalAddress;
        error = kNoPortalAddress;
    } else {
        KEL_LOG_INFO(app, guest ? "Sending guestclient version request (Client type %d)"
                                : "Sending client version request (Client type %d)",
                     static_cast<int>(r->clientType));
        // Limits the version log line to a success at the first attempt. A success without the
        // proxy is logged by the retry below.
        bool first = true;
        auto once = [&] {
            memset(static_cast<void *>(&op), 0, sizeof op);
            op.clientType = r->clientType;
            KelInt32 http = 0;
            const KelInt32 e = guest ? AppKcsoapGetClientVersionAsGuest(frame.Client(), &op, &http)
                                     : AppKcsoapGetClientVersion(frame.Client(), &op, &http);
            op.head.httpStatus = http;
            if (e != 0) {
                KEL_LOG_ERROR(app,
                              guest ? "Client guestclient version request failed with plugin error %d, HTTP response code %d"
                                    : "Client version request failed with plugin error %d, HTTP response code %d",
                              static_cast<int>(op.head.pluginStatus), static_cast<int>(http));
            } else if (first) {
                KEL_LOG_INFO(app, guest ? "Client guest version response with version %s"
                                        : "Client version response with version %s",
                             op.currentTag);
            }
            first = false;
            return e;
        };
        error = once();
        if (error != 0 && KcsoapGetSoapWebProxyUsageStatus_() == 1) {
            AppKcsoapSetProxy(frame.Client(), "", "", "", "");
            error = once();
            if (error == 0) {
                // A guest request may go to a portal other than the session's, so its success
                // without the proxy leaves the shared proxy status alone.
                if (!guest) {
                    KcsoapSetSoapWebProxyUsageStatus_(2);
                }
                KEL_LOG_INFO(app, "%s",
                             guest ? "Request guest version failed using web proxy and successful without web-proxy"
                                   : "Request version failed using web proxy and successful without web-proxy");
            } else {
                KEL_LOG_INFO(app, "%s",
                             guest ? "Request guest version failed using web proxy and with no web proxy."
                                   : "Request version failed using web proxy and with no web proxy.");
            }
        }
        if (error == 0) {
            // Later link requests of types 10 and 11 take their client type from here, so a kind
            // the portal did not answer for must not be stored.
            logic->clientType = r->clientType;
        }
    }
    if (guest) {
        GuestVersionTold told{};
        told.error = op.head.pluginStatus;
        KelStrLCpy(told.version, op.currentTag, sizeof told.version);
        KelStrLCpy(told.address, op.installerUri, sizeof told.address);
        // No private answer; the guest service never signs the user out.
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER, &told, sizeof told);
        return;
    }
    VersionAnswer answer{};
    answer.head = HeadOf(r, op.head);
    answer.flag = r->flag;
    KelStrLCpy(answer.version, op.currentTag, sizeof answer.version);
    KelStrLCpy(answer.address, op.installerUri, sizeof answer.address);
    frame.Answer(&answer, sizeof answer, error);
}

// Links this endpoint to the signed-in user; the answer carries the user's
// own account.
void RunLinkEndpoint(TalvoClientSoapThread_ *thread, AppPortalSessionRequest_ *r) {
    AppLogic_ *logic = thread->logic;
    const KelInt app = AppLogicCategory();
    AppPortalUserFrame_ frame(thread, logic->loginType.load() == APP_KCSOAP_LOGIN_CAC ? kCacService
                                                                                       : kAppPortalUserService);
    if (!frame.Begin()) {
        return;
    }
    frame.UpdateWsdlVersion();
    KEL_LOG_INFO(app, "%s", "Sending SOAP link endpoint request");
    RequestLinkEndpoint_ op{};
    op.head.httpStatus = 200;
    // Preset so that a request which ends without an answer from the portal is reported as a
    // failure.
    op.resultCode = APP_KCSOAP_RESULT_FAILURE;
    op.clientType = r->clientType;
    KelStrLCpy(op.eid, r->eid, sizeof op.eid);
    KelStrLCpy(op.applicationName, r->productName, sizeof op.applicationName);
    KelStrLCpy(op.applicationVersion, r->productTag, sizeof op.applicationVersion);
    KelStrLCpy(op.applicationOs, r->osName, sizeof op.applicationOs);
    KelStrLCpy(op.deviceModel, r->deviceModel, sizeof op.deviceModel);
    op.pak2 = r->portalIsCac2;
    op.logInType = static_cast<KelInt32>(logic->loginType.load());
    const KelInt32 error = AppKcsoapLinkEndpoint(frame.Client(), &op);
    if (error != 0) {
        KEL_LOG_ERROR(app, "Link endpoint Request failed with plugin error = %d and HTTP status code = %d",
                      static_cast<int>(op.head.pluginStatus), static_cast<int>(op.head.httpStatus));
    }
    LinkAnswer answer{};
    answer.head = HeadOf(r, op.head);
    answer.result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(op.resultCode));
    // op.entity holds the user's account only after a successful link, so it is mapped just then.
    if (error == 0) {
        TalvoClientPrivateMapSingleAccountData(&op.entity, &answer.account);
    }
    frame.Answer(&answer, sizeof answer, error);
}

// Links the endpoint through the portal page the browser signed in on; the
// browser's cookie carries the session (never logged).
void RunBrowserLink(TalvoClientSoapThread_ *thread, AppPortalSessionRequest_ *r) {
    const KelInt app = AppLogicCategory();
    AppPortalUserFrame_ frame(thread, kGuestService);
    frame.BeginWith(nullptr, thread->userName, "");
    frame.UpdateWsdlVersion();
    KEL_LOG_INFO(app, "%s", "Sending SOAP browser based link endpoint request");
    RequestBrowserBasedLinkEndpoint_ op{};
    op.clientType = r->clientType;
    KelStrLCpy(op.linkId, r->eid, sizeof op.linkId);
    KelStrLCpy(op.version, r->productTag, sizeof op.version);
    KelStrLCpy(op.portalUrl, r->portalAddress[0] != '\0' ? r->portalAddress : thread->portalAddress,
               sizeof op.portalUrl);
    // The operation points at the request's own buffer, so the cookie may be cleared only after
    // the call below has returned.
    op.cookie = r->cookie;
    KelInt32 http = 0;
    const KelInt32 error = AppKcsoapBrowserBasedLinkEndpoint(frame.Client(), &op, &http);
    // Both must hold: a call can finish without a plugin error and still bring an HTTP refusal.
    const bool linked = error == 0 && http == 200;
    if (!linked) {
        KEL_LOG_ERROR(app, "browser based link endpoint Request failed with plugin error = %d and HTTP status code = %d",
                      static_cast<int>(error), static_cast<int>(http));
    }
    memset(r->cookie, 0, sizeof r->cookie);
    ResultAnswer answer{{r->requestType, error, http, r->requestId},
                        linked ? KelUint32{APP_KCSOAP_RESULT_OK} : KelUint32{APP_KCSOAP_RESULT_FAILURE}};
    // Prefers the plugin error and falls back to the HTTP status. With error 0 and status 403 the
    // answer carries result failure and error 403.
    frame.Answer(&answer, sizeof answer, linked ? 0 : (error != 0 ? error : http));
}

// The default branch receives types 4 and 7, the two registered types without a case of their own.
void Run(TalvoClientSoapThread_ *thread) {
    auto *r = static_cast<AppPortalSessionRequest_ *>(thread->requestRecord);
    switch (r->requestType) {
    case 1:
    case 60:
        RunClientVersion(thread, r);
        break;
    case 10:
        RunLinkEndpoint(thread, r);
        break;
    case 11:
        RunBrowserLink(thread, r);
        break;
    case 53:
        RunAuthToken(thread, r);
        break;
    case 81:
        RunLoginType(thread, r);
        break;
    default:
        RunDesktop(thread, r);
        break;
    }
    // RunAuthToken and RunDesktop clear the key themselves; doing it here again covers whichever
    // way a handler returned.
    memset(r->accessKey, 0, sizeof r->accessKey);
}

// One set of functions serves the whole family, as Build and Run each look at the type.
const TalvoClientSoapRequestKind_ kSessionKind = {Build, SetNumber, Run};

}  // namespace
}  // namespace portal_session

void AppPortalRegisterSessionRequests(void) {
    using namespace portal_session;
    for (const SessionType &t : kSessionTypes) {
        TalvoClientSoapInterfaceRegister_(t.type, &kSessionKind);
    }
}
