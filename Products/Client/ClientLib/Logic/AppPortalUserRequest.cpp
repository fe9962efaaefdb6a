/*
 * Prepares a portal SOAP client for one request, then delivers its result and reacts to a refused
 * authorisation. A Begin variant settles the credentials, and Construct normalises the address,
 * decides the proxy route and builds client_. Only then may the client be used or
 * UpdateWsdlVersion and Answer be called, because both can read client_.soapServerPort. Requests
 * share the proxy decision through the SOAP web-proxy usage status, which UserRequestWebProxy and
 * WithProxyRetry both read and set.
 */
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppConfigurationKeys.h"
#include "Products/Client/ClientLib/Logic/AppPortalSignIn.h"
#include "Products/Client/ClientLib/Logic/AppWebProxySettings.h"
#include "Products/Client/ClientLib/Support/AppCertificateStore.h"
#include "Products/Common/WpadClient/AppWpad.h"

namespace {

// The user request's web proxy: decided again while requests go through the
// proxy or nothing is known, else direct. Fills proxy (cleared: direct).
void UserRequestWebProxy(const char *destination, KelUint32 type, AppWpadWebProxyInfo_ *proxy) {
    const KelInt log = KelLogGetCategoryByName("AppWebProxy");
    memset(proxy, 0, sizeof *proxy);
    const KelUint32 status = KcsoapGetSoapWebProxyUsageStatus_();
    // Status 0 or 1 leads to a new decision, while 2 or more skips it. A decision for direct
    // access stores 2, so later requests leave here with a cleared proxy for as long as the status
    // stays there.
    if (status >= 2) {
        KEL_LOG_DEBUG(log, "WebProxy is not required for %s. UsingWebproxy = %d Request = %d Feature Type = %d",
                      destination, static_cast<int>(status), static_cast<int>(type), 1);
        return;
    }
    KEL_LOG_DEBUG(log, "WebProxy might be required for %s", destination);
    AppWpadData_ query;
    bool useProxy = false;
    bool discovered = false;
    // Collecting must come first because it fills the query and proxy records the lookup works on.
    // It returns false when no proxy method is switched on; then there is no lookup and the
    // request goes direct.
    if (AppLogicCollectWebProxyConfiguration(&query, proxy, destination)) {
        KEL_LOG_DEBUG(log, "Starting to Discover WebProxy for %s", destination);
        if (AppWpadGetWebProxy(&query, proxy, kAppWpadFindCacheThenDiscover)) {
            KEL_LOG_DEBUG(log, "Discover WebProxy for %s success", destination);
            discovered = true;
            // A successful lookup can still answer that no proxy is needed, so the two results are
            // kept apart. discovered only chooses between the log lines at the end.
            useProxy = proxy->accessMethod == kAppWpadAccessProxy;
        }
    }
    // A failed lookup is stored as 2, just like a direct answer, so it is not repeated while that
    // status stands. A stored 1 is what lets WithProxyRetry make its second, direct try.
    KcsoapSetSoapWebProxyUsageStatus_(useProxy ? 1 : 2);
    if (useProxy) {
        KEL_LOG_INFO(log, "Using WebProxy %s:%s for destination %s and user request %d", proxy->host, proxy->port,
                     destination, static_cast<int>(type));
        return;
    }
    // Collecting may have left a configured host, port, user name and password here although the
    // route is direct. Construct passes these fields to the client without a further check, so
    // they have to be emptied.
    memset(proxy, 0, sizeof *proxy);
    if (discovered) {
        KEL_LOG_INFO(log, "WebProxy is not required for destination %s and user request %d", destination,
                     static_cast<int>(type));
    } else {
        KEL_LOG_INFO(log, "WebProxy is not required for destination %s. UsingWebproxy = %d Request = %d Feature Type = %d",
                     destination, 2, static_cast<int>(type), 1);
    }
}

}  // namespace

AppPortalUserFrame_::AppPortalUserFrame_(TalvoClientSoapThread_ *thread, const char *service)
    : thread_(thread), service_(service) {}

AppPortalUserFrame_::~AppPortalUserFrame_() {
    // After a refused Begin the client was never constructed, so there is nothing to destruct.
    if (built_) {
        AppKcsoapDestruct(&client_);
    }
}

bool AppPortalUserFrame_::Begin() { return Begin(nullptr, nullptr); }

bool AppPortalUserFrame_::Begin(const char *capturedToken, const char *capturedEndpoint) {
    AppLogic_ *logic = thread_->logic;
    const KelInt app = AppLogicCategory();
    const int type = static_cast<int>(thread_->requestType);
    // A stored token authenticates as this endpoint; otherwise the user signs
    // in with the password the sign-in kept.
    char user[128];
    char secret[257];
    char stored[257];
    // stored is filled, and read, only when no token was captured. A captured token that is empty
    // but not null does not fall back to the stored one; it leads to the password branch.
    if (capturedToken == nullptr) {
        AppConfigurationCopyAuthToken(&appConfig, stored, sizeof stored);
    }
    const char *token = capturedToken != nullptr ? capturedToken : stored;
    if (token[0] != '\0') {
        KelStrLCpy(user, capturedEndpoint != nullptr ? capturedEndpoint : logic->endpointId, sizeof user);
        KelStrLCpy(secret, token, sizeof secret);
    } else {
        KelStrLCpy(user, thread_->userName, sizeof user);
        TalvoClientSoapInterfaceGetUserPassword_(secret, sizeof secret);
    }
    // This check runs before the guest check, so a guest session without credentials is logged as
    // having invalid ones. After either refusal built_ is still false and Client() must not be
    // used.
    if (user[0] == '\0' || secret[0] == '\0') {
        KEL_LOG_ERROR(app, "Invalid authentication credentials. SOAP request %d is rejected", type);
        memset(secret, 0, sizeof secret);
        return false;
    }
    if (logic->guestMode) {
        KEL_LOG_ERROR(app, "Rejecting SOAP request %d received when Guest is loggedin", type);
        memset(secret, 0, sizeof secret);
        return false;
    }
    Construct(thread_->portalAddress, user, secret);
    memset(secret, 0, sizeof secret);
    memset(stored, 0, sizeof stored);
    return true;
}

void AppPortalUserFrame_::BeginWith(const char *address, const char *user, const char *secret) {
    Construct(address != nullptr && address[0] != '\0' ? address : thread_->portalAddress, user, secret);
}

void AppPortalUserFrame_::Construct(const char *portalAddress, const char *user, const char *secret) {
    AppLogic_ *logic = thread_->logic;
    char address[257];
    // The address is normalised in place, so the work is done on a copy and the caller's text,
    // often the thread's own, stays unchanged.
    KelStrLCpy(address, portalAddress, sizeof address);
    KelBool secure = false;
    AppPortalNormalizeAddress(address, &secure);
    AppWpadWebProxyInfo_ proxy;
    UserRequestWebProxy(address, thread_->requestType, &proxy);
    // verify is 1 while this configuration string is empty and 0 as soon as it holds any text.
    const KelUint8 verify = AppConfigurationStringGet_(&appConfig, kAppConfigStringAccountWithoutCertificate)[0] == '\0';
    AppKcsoapConstruct(&client_, logic->allocator, address, service_, user, secret, proxy.host, proxy.port,
                       proxy.userName, proxy.password, verify);
    memset(proxy.password, 0, sizeof proxy.password);
    // Set directly after the construction, so that the destructor releases the client from here
    // on.
    built_ = true;
    AppKcsoapSetCaCertsFile(&client_, pathToCaCertsFile);
    // The empty version is only a starting value: UpdateWsdlVersion may replace it, and must
    // therefore run after Begin or BeginWith.
    AppKcsoapSetWsdlVersion(&client_, "");
    AppKcsoapSetPortalVersion(&client_, "");
    AppKcsoapSetCdrVersion(&client_, 1);
}

void AppPortalUserFrame_::UpdateWsdlVersion() {
    const char *version = AppConfigurationGetPortalVersion(&appConfig);
    if (strstr(version, "2.1.") != nullptr || strstr(version, "2.0.") != nullptr) {
        return;
    }
    char path[257];
    // The new name is put together in a separate buffer because its second half is read from the
    // client itself. "TalvoPortalUserService" becomes "v1_1/TalvoPortalUserService". Call this
    // once per client, as a second call would add the prefix again. An empty portal version also
    // ends up here, since it contains neither text searched for above.
    KelStrLCpy(path, "v1_1/", sizeof path);
    KelStrLCat(path, client_.soapServerPort, sizeof path);
    AppKcsoapSetSoapServerPort(&client_, path);
    AppKcsoapSetWsdlVersion(&client_, "v1_1");
}

void AppPortalUserFrame_::Answer(const void *answer, KelUint32 length, KelInt32 error) {
    AppLogic_ *logic = thread_->logic;
    if (thread_->completionCallback != nullptr) {
        thread_->completionCallback(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, answer, length);
    } else {
        AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, answer, length);
    }
    // A portal that no longer takes our credentials ends the session (a
    // log-out ends it anyway).
    if (error == 401 && thread_->requestType != 9 && strstr(client_.soapServerPort, "TalvoPortalGuestService") == nullptr &&
        !logic->guestMode) {
        // Reached after the answer has been handed over. A 401 from the guest service, found by
        // its name with or without a version prefix, or one during a guest session leaves the
        // sign-in alone.
        AppLogicSendEventSignedOutTalvoClientThread(logic, INTERNAL_SIGN_OUT_REASON_UNAUTHORISED);
    }
}
