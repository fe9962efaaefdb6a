// The user's own account at the portal: the log-out (9, with the token and
// endpoint of the moment it was asked for), the log-in and welcome banners with
// the last log-in attempts (61), a new password (42), ending the user's other
// sessions (73) and the address of the portal's change-password page (75).
// The endpoint's details (72): what the client is and runs on, told again
// while the portal reports the endpoint not yet bound to the user and the
// manager connection is up (a token handed out meanwhile is taken). The new
// password and the tokens never reach the log.
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelRedact.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Logic/AppMachineInformation.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapSession.h"

// Named, so that the module's unity batches keep the request families apart.
namespace portal_account {
namespace {

// What Build gathers and Run later works from. Product names, device model, guest and log-out
// credentials are copies taken at the time of asking, so a change in the logic before Run does not
// alter them.
struct AppPortalAccountRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelUint32 requestId;
    char password[257];  // 42
    char token[257];     // 9
    char endpointId[128];  // 9
    // 72: the endpoint and what the client tells of itself.
    char eid[256];
    char productName[24];
    char productTag[32];
    char deviceModel[24];
    char osName[24];
    KelInt32 guestId;  // 72 in a guest session: the guest it speaks for
};

constexpr const char kGuestService[] = "TalvoPortalGuestService";

struct ResultAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
};
// The head takes 16 bytes and the result 4; the assertion stops the build if the layout the
// receiver reads shifts.
static_assert(sizeof(ResultAnswer) == 20);

struct AddressAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    char address[257];
    KelUint8 padding[3];
};
// 16 + 4 + 257 + 3 bytes: the explicit padding fills the last word, so the value initialisation in
// Run zeroes it too.
static_assert(sizeof(AddressAnswer) == 280);

struct BannerAttempt {
    char result[64];
    char sourceAddress[64];
    char time[64];
};

struct BannerAnswer {
    AppPortalAnswerHead_ head;
    char loginBanner[2048];
    char welcomeBanner[2048];
    char passwordExpiry[64];
    KelUint32 attemptCount;
    KelUint32 result;
    BannerAttempt attempts[5];
};
// 16 for the head, twice 2048 for the banners, 64 for the expiry, 8 for the two numbers and 5
// times 192 for the attempts.
static_assert(sizeof(BannerAnswer) == 5144);

// One row for each request type. Build takes the least record length from it, Run the service and
// the log texts; failure must hold exactly two %d, the plugin error first and the HTTP status
// second.
struct AccountType {
    KelUint32 type;
    KelUint32 minimumLength;  // of the caller's record
    const char *service;
    const char *before;
    const char *failure;
};

// Registration walks this table, so a new row is enough to have its type accepted. Run still needs
// a branch for it, because its last else treats whatever is left as 75.
const AccountType kAccountTypes[] = {
    {9, 8, kAppPortalUserService, "Sending SOAP Logout request",
     "Logout Request failed with plugin error = %d and HTTP status code = %d"},
    {42, 8 + 257, kAppPortalUserService, "Sending SOAP Update password request",
     "Update password Request failed with plugin error = %d and HTTP status code = %d"},
    {61, 8, kAppPortalUserServiceV11, "Sending SOAP login welcome banner request",
     "login welcome banner Request failed with plugin error = %d and HTTP status code = %d"},
    {73, 8, kAppPortalUserService, "Sending SOAP LogoutAllOtherSessions request",
     "LogoutAllOtherSessions Request failed with plugin error = %d and HTTP status code = %d"},
    {75, 8, kAppPortalUserServiceV11, "Sending SOAP Get Webcast Url request",
     "Get ChangePasswordHtmlUrlWithToken Request failed with plugin error = %d and HTTP status code = %d"},
    // The caller's record: {type, reserved, reserved, request identifier, endpoint[256]}.
    {72, 16 + 256, kAppPortalUserServiceV11, "Sending SOAP Set Endpoint details request",
     "Set endpoint details Request failed with plugin error = %d and HTTP status code = %d"},
};

// Counts the repeats after the first attempt, so the portal is asked at most six times for one
// request.
constexpr int kEndpointDetailsRetries = 5;

// Returns null for a type without a row, for a record that is too short and when no request could
// be created; size is written only on success.
void *Build(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    const auto *in = static_cast<const KelUint8 *>(record);
    const KelUint32 type = AppPortalRecordType(in);
    const AccountType *kind = AppPortalFindType(kAccountTypes, type);
    // The length must be checked before the copies below, which read at fixed offsets: 42 reads up
    // to byte 264 and needs 265, 72 needs 272.
    if (kind == nullptr || length < kind->minimumLength) {
        return nullptr;
    }
    auto *r = AppPortalNewRequest<AppPortalAccountRequest_>(logic, in);
    if (r == nullptr) {
        return nullptr;
    }
    if (type == 42) {
        // Copies 256 of the 257 bytes. The last one is not written here, so the terminator depends
        // on the new request starting out zeroed; the same holds for eid below.
        memcpy(r->password, in + 8, sizeof r->password - 1);
    } else if (type == 9) {
        // Log-out keeps its own token and endpoint, because the configuration may hold others by
        // the time Run begins the frame.
        AppConfigurationCopyAuthToken(&appConfig, r->token, sizeof r->token);
        KelStrLCpy(r->endpointId, logic->endpointId, sizeof r->endpointId);
    } else if (type == 72) {
        // The identifier of a 72 lies behind the type and two reserved words, at offset 12, and
        // the endpoint follows at 16.
        memcpy(&r->requestId, in + 12, sizeof r->requestId);
        memcpy(r->eid, in + 16, sizeof r->eid - 1);
        KelStrLCpy(r->productName, logic->productName, sizeof r->productName);
        KelStrLCpy(r->productTag, logic->productTag, sizeof r->productTag);
        // On failure the buffer already holds the function's own fallback text; it is overwritten,
        // so the portal is told "Unknown Device" instead.
        if (!TalvoClientMachineInformationGetSystsemModel(r->deviceModel, sizeof r->deviceModel)) {
            KelStrLCpy(r->deviceModel, "Unknown Device", sizeof r->deviceModel);
        }
        TalvoClientSoapGetOsVersion(r->osName);
        // Taken for every 72, guest or not; whether it is sent is decided when the request runs.
        r->guestId = logic->guestId.load();
    }
    *size = sizeof *r;
    return r;
}

void SetNumber(void *record, KelUint32 number) { static_cast<AppPortalAccountRequest_ *>(record)->requestNumber = number; }

// Presets status 200 and the failure result, so that a call which returns without filling them in
// is not answered as a success.
template <typename Record>
void Prepare(Record *op, const AppPortalAccountRequest_ *r) {
    op->head.httpStatus = 200;
    op->requestId = static_cast<KelInt32>(r->requestId);
    op->resultCode = APP_KCSOAP_RESULT_FAILURE;
}

// Tells the portal the endpoint's details; while it answers that the
// endpoint is not bound yet and the manager connection is up, again after a
// pause, at most kEndpointDetailsRetries more times. A guest session speaks
// on the guest service without credentials, so no token is taken there.
void RunEndpointDetails(TalvoClientSoapThread_ *thread, AppPortalUserFrame_ *frame, const AccountType *kind,
                        AppPortalAccountRequest_ *r, bool guest) {
    AppLogic_ *logic = thread->logic;
    const KelInt app = AppLogicCategory();
    // Set once on the client, which the repeats use as well.
    AppKcsoapSetWsdlVersion(frame->Client(), "v1_1");
    KEL_LOG_INFO(app, "%s", kind->before);
    RequestSetEndpointDetails_ op{};
    // Each attempt starts from a zeroed record, so nothing of an earlier answer is left for the
    // unbound test to judge. Every failed attempt is logged, not just the last.
    auto once = [&] {
        memset(static_cast<void *>(&op), 0, sizeof op);
        Prepare(&op, r);
        KelStrLCpy(op.eid, r->eid, sizeof op.eid);
        KelStrLCpy(op.applicationName, r->productName, sizeof op.applicationName);
        KelStrLCpy(op.applicationVersion, r->productTag, sizeof op.applicationVersion);
        KelStrLCpy(op.applicationOs, r->osName, sizeof op.applicationOs);
        KelStrLCpy(op.deviceModel, r->deviceModel, sizeof op.deviceModel);
        op.guestId = guest ? r->guestId : 0;
        const KelInt32 e = AppKcsoapSetEndpointDetails(frame->Client(), &op);
        if (e != 0) {
            KEL_LOG_ERROR(app, kind->failure, static_cast<int>(op.head.pluginStatus), static_cast<int>(op.head.httpStatus));
        }
        return e;
    };
    KelInt32 error = once();
    // Looks at op by reference, hence at the latest attempt, and reads the manager status anew
    // each time: losing the connection during the pauses ends the repeats.
    auto unbound = [&] {
        return op.resultCode == APP_KCSOAP_RESULT_ENDPOINT_NOT_BOUND && logic->managerStatus.load() == 2;
    };
    // A first attempt refused with 401 is answered at once. Inside the loop the status is no
    // longer looked at; there only the unbound test decides.
    if (error != 0 && op.head.httpStatus != 401 && unbound()) {
        for (int retry = 0; retry < kEndpointDetailsRetries; ++retry) {
            // The pause comes before the token check, so a token handed out during the wait is
            // used by the very next attempt.
            KelThreadSleep(AppLogicGetTimings()->endpointDetailsRound);
            // The manager may have handed out a token meanwhile: the endpoint
            // authenticates with it from now on.
            AppKcsoap_ *client = frame->Client();
            char token[257];
            AppConfigurationCopyAuthToken(&appConfig, token, sizeof token);
            // The password is replaced only if the client logs in under the endpoint's own
            // identifier; with another user name the configured token would not belong to it.
            if (!guest && strncmp(client->userName, logic->endpointId, 128) == 0 &&
                strncmp(client->password, token, 257) != 0) {
                // Both placeholders receive the mask, so the log tells that the token changed and
                // shows neither value.
                KEL_LOG_WARNING(app,
                                "SetEndPointDetailsRequest Authentication Token changed while waiting due to user not "
                                "bond - old = %s, new = %s",
                                kelRedactMask, kelRedactMask);
                KelStrLCpy(client->password, token, sizeof client->password);
            }
            memset(token, 0, sizeof token);
            error = once();
            // Leaves on success, on a different failure and when the manager connection is gone.
            // Only a call without an error is logged as a response.
            if (!unbound()) {
                if (error == 0) {
                    KEL_LOG_INFO(app, "Response received for SetEndPointDetailsRequest Request after %d retry", retry);
                }
                break;
            }
        }
    }
    // Built from the latest attempt, whether the loop was skipped, left early or used up.
    ResultAnswer answer{{r->requestType, op.head.pluginStatus, op.head.httpStatus, r->requestId},
                        TalvoClientPrivateMapResultCode(static_cast<KelUint32>(op.resultCode))};
    frame->Answer(&answer, sizeof answer, error);
}

void Run(TalvoClientSoapThread_ *thread) {
    auto *r = static_cast<AppPortalAccountRequest_ *>(thread->requestRecord);
    // Not tested for null: Build lets through only types that have a row here.
    const AccountType *kind = AppPortalFindType(kAccountTypes, r->requestType);
    // Guest mode is read now, while the guest's number dates from Build. The other request types
    // go on to the user's frame even in a guest session.
    if (r->requestType == 72 && thread->logic->guestMode.load()) {
        AppPortalUserFrame_ frame(thread, kGuestService);
        frame.BeginWith(nullptr, thread->userName, "");
        RunEndpointDetails(thread, &frame, kind, r, true);
        return;
    }
    AppPortalUserFrame_ frame(thread, kind->service);
    const bool begun = r->requestType == 9 ? frame.Begin(r->token, r->endpointId) : frame.Begin();
    // Cleared before the outcome is looked at, so the token is gone from the record on both paths.
    memset(r->token, 0, sizeof r->token);
    if (!begun) {
        // Without a frame the password will not be sent, so it is cleared here; otherwise that
        // happens right after the call.
        memset(r->password, 0, sizeof r->password);
        return;
    }
    if (r->requestType == 72) {
        RunEndpointDetails(thread, &frame, kind, r, false);
        return;
    }
    if (r->requestType == 73) {
        frame.UpdateWsdlVersion();
    }
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "%s", kind->before);
    KelInt32 error = 0;
    // Shared by 9, 42, 73 and 75: their branches leave the outcome here, and the logging and
    // answering below are written once.
    AppKcsoapRequestHead_ head{};
    KelInt32 result = APP_KCSOAP_RESULT_FAILURE;
    char address[257] = {};
    if (r->requestType == 61) {
        RequestLoginWelcomeBanner_ op{};
        Prepare(&op, r);
        error = AppKcsoapLoginWelcomeBannerRequest(frame.Client(), &op);
        if (error != 0) {
            KEL_LOG_ERROR(app, kind->failure, static_cast<int>(op.head.pluginStatus),
                          static_cast<int>(op.head.httpStatus));
        }
        BannerAnswer answer{};
        answer.head = {r->requestType, op.head.pluginStatus, op.head.httpStatus, r->requestId};
        answer.result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(op.resultCode));
        // Bounds the portal's count to the five entries of the answer: -1 becomes 0 and 9 becomes
        // 5. The copy loop relies on it.
        const KelInt32 count = op.loginAttemptCount < 0 ? 0 : op.loginAttemptCount > 5 ? 5 : op.loginAttemptCount;
        answer.attemptCount = static_cast<KelUint32>(count);
        // Texts and attempts are filled only for an OK result. Otherwise they stay empty, whatever
        // attemptCount says, so the receiver must look at result first.
        if (answer.result == APP_KCSOAP_RESULT_OK) {
            KelStrLCpy(answer.loginBanner, op.loginBannerText, sizeof answer.loginBanner);
            KelStrLCpy(answer.welcomeBanner, op.welcomeBannerText, sizeof answer.welcomeBanner);
            KelStrLCpy(answer.passwordExpiry, op.passwordExpiryDate, sizeof answer.passwordExpiry);
            for (KelInt32 i = 0; i < count; ++i) {
                KelStrLCpy(answer.attempts[i].result, op.loginAttempts[i].result, sizeof answer.attempts[i].result);
                KelStrLCpy(answer.attempts[i].sourceAddress, op.loginAttempts[i].sourceIpAddress,
                           sizeof answer.attempts[i].sourceAddress);
                KelStrLCpy(answer.attempts[i].time, op.loginAttempts[i].attemptTime, sizeof answer.attempts[i].time);
            }
        }
        frame.Answer(&answer, sizeof answer, error);
        return;
    }
    if (r->requestType == 42) {
        RequestUpdatePassword_ op{};
        Prepare(&op, r);
        KelStrLCpy(op.password, r->password, sizeof op.password);
        error = AppKcsoapUpdatePasswordRequest(frame.Client(), &op);
        // Both copies of the password are cleared as soon as the call returns, whether it
        // succeeded or not.
        memset(op.password, 0, sizeof op.password);
        memset(r->password, 0, sizeof r->password);
        head = op.head;
        result = op.resultCode;
    } else if (r->requestType == 9) {
        RequestLogout_ op{};
        op.head.httpStatus = 200;
        op.requestId = static_cast<KelInt32>(r->requestId);
        op.resultCode = APP_KCSOAP_RESULT_FAILURE;
        error = AppKcsoapLogoutRequest(frame.Client(), &op);
        head = op.head;
        result = op.resultCode;
    } else if (r->requestType == 73) {
        RequestLogoutAllOtherSessions_ op{};
        Prepare(&op, r);
        error = AppKcsoapLogoutAllOtherSessionsRequest(frame.Client(), &op);
        head = op.head;
        result = op.resultCode;
    } else {
        RequestGetChangePasswordHtmlUrlWithToken_ op{};
        Prepare(&op, r);
        error = AppKcsoapGetChangePasswordHtmlUrlWithTokenRequest(frame.Client(), &op);
        head = op.head;
        result = op.resultCode;
        // The text belongs to op, so it is copied out before the string is destructed. Null
        // becomes an empty address and more than 256 characters are cut. The destruct runs after a
        // failed call too.
        const char *url = KelStringGetCStr(&op.changePasswordUrl);
        KelStrLCpy(address, url != nullptr ? url : "", sizeof address);
        KelStringDestruct(&op.changePasswordUrl);
    }
    if (error != 0) {
        KEL_LOG_ERROR(app, kind->failure, static_cast<int>(head.pluginStatus), static_cast<int>(head.httpStatus));
    }
    const AppPortalAnswerHead_ answerHead = {r->requestType, head.pluginStatus, head.httpStatus, r->requestId};
    const KelUint32 mapped = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(result));
    if (r->requestType == 75) {
        AddressAnswer answer{};
        answer.head = answerHead;
        answer.result = mapped;
        // An address that came with another result is not passed on; the field then stays empty.
        if (mapped == APP_KCSOAP_RESULT_OK) {
            KelStrLCpy(answer.address, address, sizeof answer.address);
        }
        frame.Answer(&answer, sizeof answer, error);
        return;
    }
    // The plain answer for 9, 42 and 73, which have nothing to tell beyond the result.
    ResultAnswer answer{answerHead, mapped};
    frame.Answer(&answer, sizeof answer, error);
}

// One set of functions serves every account type; Build and Run tell them apart by the type in the
// record.
const TalvoClientSoapRequestKind_ kAccountKind = {Build, SetNumber, Run};

}  // namespace
}  // namespace portal_account

void AppPortalRegisterAccountRequests(void) {
    using namespace portal_account;
    // Going through the table keeps the registered types and those Build accepts the same.
    for (const AccountType &t : kAccountTypes) {
        TalvoClientSoapInterfaceRegister_(t.type, &kAccountKind);
    }
}
