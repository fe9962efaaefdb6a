/*
 * Signs a user in to the portal on a request thread: it picks a path (web proxy or direct), asks
 * the portal's version, logs in, reads the portal's features and links this endpoint, then waits
 * for the manager connection to show the link. The steps share one client, whose address,
 * credentials and service path earlier steps change for later ones. The logic's signInState runs
 * through it: each step sets it, and 0 means stopped and is looked at between steps. Stopping and
 * manager status changes also wake the final wait. The address helpers serve the other portal
 * requests too.
 */
#include "Products/Client/ClientLib/Logic/AppPortalSignIn.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppConfigurationKeys.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"
#include "Products/Client/ClientLib/Logic/AppMachineInformation.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppWebProxySettings.h"
#include "Products/Client/ClientLib/Support/AppCertificateStore.h"
#include "Products/Common/KcsoapClient/AppKcsoapSession.h"
#include "Products/Common/WpadClient/AppWpad.h"

namespace {

constexpr const char *kDefaultManagerPort = "17992";
constexpr const char *kUserService = "TalvoPortalUserService";
constexpr const char *kCacService = "TalvoPortalCACService";
constexpr const char *kGuestService = "TalvoPortalGuestService";

// a, b and c one after the other, cut to size.
void Join(char *out, KelSizeT size, const char *a, const char *b, const char *c = "") {
    KelStrLCpy(out, a, size);
    KelStrLCat(out, b, size);
    KelStrLCat(out, c, size);
}

bool StartsWithNoCase(const char *text, const char *prefix) {
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// The text up to and with the first "/services/" (empty without one).
void CutAfterServices(const char *address, char out[257]) {
    out[0] = '\0';
    if (const char *at = strstr(address, "/services/"); at != nullptr) {
        const KelSizeT length = static_cast<KelSizeT>(at - address) + strlen("/services/");
        KelStrLCpy(out, address, length + 1 < 257 ? length + 1 : 257);
    }
}

// One sign-in on its request thread.
class SignIn {
  public:
    SignIn(TalvoClientSoapThread_ *thread)
        : thread_(thread), logic_(thread->logic), request_(static_cast<AppSignInRequest_ *>(thread->requestRecord)),
          app_(AppLogicCategory()) {}

    void Run();

  private:
    KelInt32 State() const { return logic_->signInState.load(); }
    void SetState(KelInt32 state) { AppLogicSetSignInState(logic_, state); }
    // Path status 1 means the web proxy and 2 means direct. It is shared beyond this class, so a
    // change made here also steers other portal requests.
    const char *PathText() const { return KcsoapGetSoapWebProxyUsageStatus_() == 1 ? "Web Proxy" : "Direct"; }
    bool UsingProxy() const { return KcsoapGetSoapWebProxyUsageStatus_() == 1; }

    void DecideWebProxy();
    // Sets the client to an address with or without the password.
    void SetClient(const char *address, bool withPassword);
    // Before every request: the first password over plain http is preceded
    // by the user's warning.
    void BeforeSend();
    KelInt32 AskVersion();
    KelInt32 LogIn();
    // After a timeout over plain http, asks again over https when the
    // portal address can be made secure; true when it did (error is then
    // the new answer).
    bool RetrySecureAfterTimeout(KelInt32 (SignIn::*ask)(), KelInt32 *error);
    KelInt32 PortalVersionStep();
    KelInt32 LogInStep(bool *skipFeatures);
    void FeaturesStep();
    KelInt32 LinkStep();
    // proxyAlways: name the web proxy whenever requests go through it;
    // otherwise only for a proxy's refusal (407).
    void RaiseLogIn(KelInt32 error, bool proxyAlways);
    void Final(KelUint32 error, KelUint32 linked);
    void Redirected(KelUint32 how) {
        AppLogicSendOutEvent(logic_, TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_REDIRECTED, &how, sizeof how);
    }

    TalvoClientSoapThread_ *thread_;
    AppLogic_ *logic_;
    AppSignInRequest_ *request_;
    KelInt app_;
    AppKcsoap_ client_{};
    // Zeroed when no proxy is needed, so that constructing the client with its fields gives a
    // direct connection. RaiseLogIn also takes the proxy's host from here.
    AppWpadWebProxyInfo_ proxy_{};
    char address_[257] = {};
    char service_[257] = {};
    char version_[256] = {};
    bool versionKnown_ = false;
    // True once address_ is https. It decides whether the first request carries the password and
    // rules out a second move to https after a time-out.
    KelBool secure_ = false;
    bool warnedPlain_ = false;
    RequestPortalVersion_ versionRequest_{};
};

// A proxy is used only if a configuration could be collected, discovery succeeded and the access
// method found is a proxy. A failed discovery counts as direct, not as an error. Run has to call
// this before it constructs the client.
void SignIn::DecideWebProxy() {
    const KelInt log = KelLogGetCategoryByName("AppWebProxy");
    memset(&proxy_, 0, sizeof proxy_);
    KEL_LOG_DEBUG(log, "WebProxy might be required for %s", address_);
    AppWpadData_ query;
    bool useProxy = false;
    bool discovered = false;
    if (AppLogicCollectWebProxyConfiguration(&query, &proxy_, address_)) {
        KEL_LOG_DEBUG(log, "Starting to Discover WebProxy for %s", address_);
        if (AppWpadGetWebProxy(&query, &proxy_, kAppWpadFindCacheThenDiscover)) {
            KEL_LOG_DEBUG(log, "Discover WebProxy for %s success", address_);
            discovered = true;
            useProxy = proxy_.accessMethod == kAppWpadAccessProxy;
        }
    }
    KcsoapSetSoapWebProxyUsageStatus_(useProxy ? 1 : 2);
    if (useProxy) {
        KEL_LOG_INFO(log, "Using WebProxy %s:%s for destination %s and user request %d", proxy_.host, proxy_.port,
                     address_, static_cast<int>(TALVO_CLIENT_PRIVATE_SOAP_LOGIN));
        return;
    }
    // Discovery may have filled in values even when the outcome is direct, so they are cleared
    // before the client is built from them.
    memset(&proxy_, 0, sizeof proxy_);
    if (discovered) {
        KEL_LOG_INFO(log, "WebProxy is not required for destination %s and user request %d", address_,
                     static_cast<int>(TALVO_CLIENT_PRIVATE_SOAP_LOGIN));
    } else {
        KEL_LOG_INFO(log, "WebProxy is not required for destination %s. UsingWebproxy = %d Request = %d Feature Type = %d",
                     address_, 2, static_cast<int>(TALVO_CLIENT_PRIVATE_SOAP_LOGIN), 1);
    }
}

void SignIn::BeforeSend() {
    // Looks at client_ rather than address_, as that is what the next request will send. It warns
    // and does not hold the request back; warnedPlain_ keeps this to one warning per sign-in.
    if (client_.password[0] != '\0' && !StartsWithNoCase(client_.portalAddress, "https://") && !warnedPlain_) {
        warnedPlain_ = true;
        KEL_LOG_WARNING(app_, "Sending the password of user %s to portal %s over plain http", client_.userName,
                        client_.portalAddress);
        AppLogicSendUserMessage(logic_, TALVO_CLIENT_USER_MESSAGE_TYPE_PASSWORD_OVER_PLAIN_HTTP);
    }
}

void SignIn::SetClient(const char *address, bool withPassword) {
    // Hands the client its own service path back, which keeps the "v1_1/" path PortalVersionStep
    // may have set.
    AppKcsoapSet(&client_, address, client_.soapServerPort, request_->userName, withPassword ? request_->password : "");
}

KelInt32 SignIn::AskVersion() {
    memset(&versionRequest_, 0, sizeof versionRequest_);
    versionRequest_.head.httpStatus = 200;
    versionRequest_.resultCode = 1001;
    BeforeSend();
    // The version is asked on the guest service, whichever service the client is set to for the
    // log-in itself.
    const KelInt32 error = AppKcsoapGetPortalVersionRequest(&client_, &versionRequest_, kGuestService);
    // Copied to the request so that the log lines of the calling steps can name the latest
    // attempt.
    request_->pluginError = versionRequest_.head.pluginStatus;
    request_->httpStatus = versionRequest_.head.httpStatus;
    return error;
}

// Repeatable: it clears the previous answer first, so the redirect address and the pak fields come
// from the latest attempt alone.
KelInt32 SignIn::LogIn() {
    memset(&request_->login, 0, sizeof request_->login);
    request_->login.head.httpStatus = 200;
    request_->login.clientType = request_->clientType;
    request_->login.logInType = static_cast<KelInt32>(request_->logInType);
    client_.cacCertificate[0] = '\0';
    // The client type is sent only to a portal whose version is known and not one of these
    // releases. "3.0.4" and an empty version give 0, "3.1.0" gives 1.
    const bool withClientType = version_[0] != '\0' && strstr(version_, "2.1.") == nullptr &&
                                strstr(version_, "2.2.") == nullptr && strstr(version_, "2.3.") == nullptr &&
                                strstr(version_, "3.0.") == nullptr;
    BeforeSend();
    const KelInt32 error = AppKcsoapLogIn(&client_, &request_->login, withClientType ? 1 : 0);
    request_->pluginError = request_->login.head.pluginStatus;
    request_->httpStatus = request_->login.head.httpStatus;
    return error;
}

// Takes the step to repeat as a member pointer, so version and log-in share it. True means only
// that https was tried; the caller must still look at error, as LogInStep does.
bool SignIn::RetrySecureAfterTimeout(KelInt32 (SignIn::*ask)(), KelInt32 *error) {
    if (*error != 408 || secure_ || !UpdatePortalAddressToSecure(address_)) {
        return false;
    }
    Redirected(0);
    // Set before the repeat and kept afterwards, so later steps treat the portal as https and do
    // not upgrade again.
    secure_ = true;
    SetClient(address_, true);
    *error = (this->*ask)();
    if (*error == 0) {
        KEL_LOG_DEBUG(app_, "%s", "Login - http timeout and https is successful");
    }
    return true;
}

// Returns 0 with the version stored, a positive error that Run judges, or a negative one for a
// refused redirect, which ends the sign-in at once. The order is password on 401, https after a
// time-out, redirect, then the direct path.
KelInt32 SignIn::PortalVersionStep() {
    SetState(2);
    KelInt32 error = AskVersion();
    // Over http, Run set the client up without the password. It is added only now that the portal
    // has asked for authentication.
    if (error == 401 && !secure_) {
        SetClient(address_, true);
        KEL_LOG_DEBUG(app_, "Sending login request from User %s to Portal %s using path = %s with password",
                      request_->userName, address_, PathText());
        SetState(2);
        error = AskVersion();
    }
    if (error != 500) {
        if (error == static_cast<KelInt32>(kSignInErrorCertificate)) {
            return error;
        }
        RetrySecureAfterTimeout(&SignIn::AskVersion, &error);
    }
    // From here on the client carries the password, whichever branch ran above, because the log-in
    // that follows needs it.
    SetClient(address_, true);
    if (error == 301 || error == 302) {
        char accepted[257];
        if (!IsAcceptableRedirectURL(versionRequest_.redirectUrl, address_, accepted)) {
            // The minus sign tells Run to stop without a log-in event; Run turns the value
            // positive again for the final report.
            return -static_cast<KelInt32>(kSignInErrorRedirectRefused);
        }
        KEL_LOG_DEBUG(app_, "Redirecting portal version request from %s to %s", address_, accepted);
        KelStrLCpy(address_, accepted, sizeof address_);
        secure_ = true;
        SetClient(address_, true);
        Redirected(1);
        SetState(2);
        // One redirect is followed. If this request is redirected too, the 301 or 302 is handled
        // below as an ordinary failure.
        error = AskVersion();
        if (error == 0) {
            SetState(3);
        }
    }
    // 401 and a certificate error are left out because they do not speak of an unreachable portal,
    // so going round the proxy would be no cure.
    if (error != 0 && error != 401 && error != static_cast<KelInt32>(kSignInErrorCertificate)) {
        KEL_LOG_ERROR(app_, "Portal Version request failed with plugin error = %d and HTTP status code =%d using path = %s",
                      request_->pluginError, request_->httpStatus, PathText());
        if (UsingProxy()) {
            AppKcsoapSetProxy(&client_, "", "", "", "");
            SetState(2);
            const KelInt32 again = AskVersion();
            SetState(3);
            if (again == 0) {
                KcsoapSetSoapWebProxyUsageStatus_(2);
                KEL_LOG_INFO(app_, "%s", "Portal Version response received on attempt using direct path");
                // Only a success replaces error. If the direct attempt fails as well, the proxied
                // attempt's error is returned, while request_ holds the status values of the
                // direct one.
                error = 0;
            } else {
                KEL_LOG_ERROR(app_,
                              "Portal Version request failed again with plugin error = %d and HTTP status code = %d "
                              "using direct path",
                              request_->pluginError, request_->httpStatus);
            }
        }
    }
    if (error == 0) {
        KelStrLCpy(version_, versionRequest_.portalVersion, sizeof version_);
        if (version_[0] == '\0') {
            KEL_LOG_ERROR(app_, "%s", "Portal Version response received in no version information");
        } else {
            KEL_LOG_INFO(app_, "Portal Version is %s", version_);
            versionKnown_ = true;
        }
        // Newer portals are addressed under "v1_1/", for example "v1_1/TalvoPortalUserService".
        // Log-in type 4 keeps its plain service path. A success that brought an empty version also
        // takes the newer path.
        if (strstr(version_, "2.1.") == nullptr && strstr(version_, "2.0.") == nullptr &&
            request_->logInType != TALVO_CLIENT_PRIVATE_LOGIN_TYPE_4) {
            char path[257];
            Join(path, sizeof path, "v1_1/", service_);
            AppKcsoapSetSoapServerPort(&client_, path);
            AppKcsoapSetWsdlVersion(&client_, "v1_1");
        }
    }
    return error;
}

// Returns 0, a positive error that Run still reports as a log-in event, or a negative one that
// ends the sign-in without that event. skipFeatures is set once the log-in had to look past a
// failure on the first path.
KelInt32 SignIn::LogInStep(bool *skipFeatures) {
    SetState(5);
    KelInt32 error = LogIn();
    if (error == static_cast<KelInt32>(kSignInErrorCertificate)) {
        return error;
    }
    // A failed repeat over https does not return: its new error goes on through the checks below
    // like a first answer.
    if (RetrySecureAfterTimeout(&SignIn::LogIn, &error) && error == 0) {
        return 0;
    }
    if (error == 301 || error == 302) {
        char accepted[257];
        if (!IsAcceptableRedirectURL(request_->login.redirectUrl, address_, accepted)) {
            return -static_cast<KelInt32>(kSignInErrorRedirectRefused);
        }
        KelStrLCpy(address_, accepted, sizeof address_);
        secure_ = true;
        SetClient(address_, true);
        KEL_LOG_DEBUG(app_, "Redirecting login request from User %s to Portal %s using path = %s", request_->userName,
                      address_, PathText());
        Redirected(1);
        SetState(5);
        error = LogIn();
        if (error != 0) {
            // Negative, so a log-in that fails after its redirect is neither tried without the
            // proxy nor raised as a log-in event.
            return -error;
        }
        SetState(6);
        return 0;
    }
    // 401 is the portal's own answer to the credentials, so another path would not change it.
    if (error == 0 || error == 401) {
        return error;
    }
    KEL_LOG_ERROR(app_, "LogIn request failed with plugin error = %d and HTTP status code = %d using path = %s",
                  request_->pluginError, request_->httpStatus, PathText());
    if (UsingProxy()) {
        AppKcsoapSetProxy(&client_, "", "", "", "");
        SetState(5);
        const KelInt32 again = LogIn();
        SetState(6);
        if (again == 0) {
            // The direct path worked where the proxy did not, so the link step and later requests
            // are told to use it.
            KcsoapSetSoapWebProxyUsageStatus_(2);
            KEL_LOG_INFO(app_, "%s", "LogIn response received on attempt using direct path");
            *skipFeatures = true;
            return 0;
        }
        KEL_LOG_ERROR(app_, "LogIn request failed again with plugin error = %d and HTTP status code =%d using direct path",
                      request_->pluginError, request_->httpStatus);
    }
    *skipFeatures = true;
    return error;
}

// Has no result on purpose: the features are optional, and a failure here is logged while the
// sign-in carries on.
void SignIn::FeaturesStep() {
    // Happens when the log-in succeeded although the version step had failed with an error Run
    // lets pass, such as 500.
    if (version_[0] == '\0') {
        KEL_LOG_INFO(app_, "%s", "We still don't have portal version");
        if (AskVersion() != 0) {
            KEL_LOG_ERROR(app_,
                          "Portal Version request failed again with plugin error = %d and HTTP status code = %d using "
                          "direct path",
                          request_->pluginError, request_->httpStatus);
        } else {
            KEL_LOG_INFO(app_, "%s", "Portal Version succeeded this time");
            KelStrLCpy(version_, versionRequest_.portalVersion, sizeof version_);
        }
    }
    if (version_[0] == '\0' || strstr(version_, "2.1.") != nullptr || strstr(version_, "2.2.") != nullptr) {
        KEL_LOG_WARNING(app_, "%s", "Portal version is very old");
        return;
    }
    KEL_LOG_INFO(app_, "%s", "Sending SOAP GetPortalFeatures request");
    RequestGetPortalFeatures_ features{};
    features.head.httpStatus = 200;
    features.resultCode = 1001;
    BeforeSend();
    if (const KelInt32 error = AppKcsoapGetPortalFeaturesRequest(&client_, &features); error != 0) {
        KEL_LOG_ERROR(app_, "GetPortalFeatures Request failed with plugin error = %d and HTTP status code = %d",
                      features.head.pluginStatus, features.head.httpStatus);
        return;
    }
    TalvoClientPrivatePortalFeatures_ list{};
    // The portal's number is bounded to 0 to 16 before it serves as a loop limit over both arrays:
    // -1 gives 0 and 20 gives 16.
    const KelInt32 count = features.featureCount < 0 ? 0 : features.featureCount > 16 ? 16 : features.featureCount;
    list.count = static_cast<KelUint32>(count);
    for (KelInt32 i = 0; i < count; ++i) {
        list.features[i].name = static_cast<KelUint32>(features.features[i].feature);
        list.features[i].enabled = features.features[i].enabled;
    }
    if (strstr(client_.soapServerPort, "TalvoPortalGuestService") != nullptr) {
        AppLogicSetPortalFeaturesGuest(logic_, list);
    } else {
        AppLogicSetPortalFeatures(logic_, list);
    }
}

// Prepares the sign-in record, links the endpoint, then sends first the user's own account and
// last the signed-in event. That last event goes out only if the link succeeded and the sign-in
// was not stopped meanwhile. Returns 0 or a positive error.
KelInt32 SignIn::LinkStep() {
    TalvoClientInEventSignIn_ record;
    AppPortalFillSignInRecord(request_, versionKnown_ ? version_ : "", &record);
    // A filled pak2 marks the portal as this kind. The value is kept in the logic, where a later
    // link request of type 10 reads it, and in the configuration.
    logic_->portalIsCac2 = request_->login.pak2[0] != '\0';
    AppConfigurationSetPortalIsCac2(&appConfig, request_->login.pak2[0] != '\0' ? 1 : 0);
    if (State() == 0) {
        return static_cast<KelInt32>(kSignInErrorStopped);
    }
    SetState(8);
    RequestLinkEndpoint_ link{};
    link.head.httpStatus = 200;
    link.clientType = request_->clientType;
    KelStrLCpy(link.eid, logic_->endpointId, 129);
    KelStrLCpy(link.applicationName, logic_->productName, sizeof link.applicationName);
    KelStrLCpy(link.applicationVersion, logic_->productTag, sizeof link.applicationVersion);
    TalvoClientSoapGetOsVersion(link.applicationOs);
    if (!TalvoClientMachineInformationGetSystsemModel(link.deviceModel, sizeof link.deviceModel)) {
        KelStrLCpy(link.deviceModel, "Unknown Device", sizeof link.deviceModel);
    }
    link.pak2 = request_->login.pak2[0] != '\0' ? 1 : 0;
    link.logInType = static_cast<KelInt32>(request_->logInType);
    client_.cacCertificate[0] = '\0';
    BeforeSend();
    if (const KelInt32 error = AppKcsoapLinkEndpoint(&client_, &link); error != 0) {
        return error;
    }
    TalvoClientAccountData_ account;
    TalvoClientPrivateMapSingleAccountData(&link.entity, &account);
    // A failure to pass the account on is only logged, since the endpoint is already linked at
    // this point.
    if (!AppLogicSendEventSelfAccountDataTalvoClientThread(&account, sizeof account, logic_)) {
        KEL_LOG_WARNING(app_, "%s",
                        "AppKcsoapLinkEndpoint for regular user: AppLogicSendEventSelfAccountDataTalvoClientThread() "
                        "returned error!");
    }
    KEL_LOG_DEBUG(app_, "EntityID of linked user is %s", account.entityID);
    // Checked again because the link request can take long, and a stop during it must keep the
    // signed-in event from going out.
    if (State() == 0) {
        return static_cast<KelInt32>(kSignInErrorStopped);
    }
    AppLogicSendEventSignedInTalvoClientThread(&record, sizeof record, logic_);
    return 0;
}

// With a proxy in use, error 407 names the proxy's host because the proxy asked for the
// credentials; error 401 with proxyAlways false names the portal.
void SignIn::RaiseLogIn(KelInt32 error, bool proxyAlways) {
    TalvoClientOutEventLogIn_ out;
    memset(&out, 0, sizeof out);
    out.error = error;
    const bool proxy = UsingProxy() && (proxyAlways || error == 407);
    KelStrLCpy(out.address, proxy ? proxy_.host : address_, sizeof out.address);
    KelStrLCpy(out.userName, request_->userName, sizeof out.userName);
    AppLogicSendOutEvent(logic_, TALVO_CLIENT_OUT_EVENT_LOGIN, &out, sizeof out);
}

// Closes a sign-in: reports the link result, remembers the portal on success and sets state 1. Run
// skips it only when the wait was interrupted by the logic's stop.
void SignIn::Final(KelUint32 error, KelUint32 linked) {
    // Read once before LoginReportLinked, which sets the state to 1 and would hide that the
    // sign-in was stopped.
    const KelInt32 state = State();
    if (error == 0 && linked == 1 && state != 0) {
        logic_->clientType = request_->clientType;
    } else {
        KEL_LOG_WARNING(app_, "Login failed error = %u, linked = %u and logninState = %u", error, linked,
                        static_cast<unsigned>(state));
        // The manager connection is stopped here once it exists.
    }
    if (error == 28 || error == 408) {
        KEL_LOG_ERROR(app_, "Attempt to sign-in to portal %s timedout", address_);
    }
    // A stop outranks the rest. Otherwise error 0 with linked 0 becomes "not bound", error 408
    // stays 408, and error 0 with linked 1 gives 0.
    const KelUint32 linkValue = state == 0 ? kSignInErrorStopped : (error != 0 || linked != 0 ? error : kSignInErrorNotBound);
    LoginReportLinked(logic_, error, linkValue, linked, false);
    if (error == 0 && linked == 1) {
        char history[257 + 128] = {};
        KelStrLCpy(history, address_, 257);
        // The record is two fixed fields, the address in the first 257 bytes and the user name at
        // offset 257, so a short address does not move the name.
        KelStrLCpy(history + 257, request_->userName, 128);
        if (!AppLogicSendEventUpdatePortalHistory(history, sizeof history, logic_)) {
            KEL_LOG_WARNING(app_, "%s", "Failed to send portal account!");
        }
    }
    SetState(1);
}

// Negative errors and certificate errors end the sequence early, and a stop is noticed between
// requests, not during one. Each of these ways still reaches Final, which tells the outcome.
void SignIn::Run() {
    KelStrLCpy(address_, request_->portalAddress[0] != '\0' ? request_->portalAddress : thread_->portalAddress,
               sizeof address_);
    // Has to precede the proxy decision and the client, which both use the completed address. It
    // also sets secure_.
    AppPortalNormalizeAddress(address_, &secure_);
    request_->logInType = logic_->loginType.load() == TALVO_CLIENT_PRIVATE_LOGIN_TYPE_4
                              ? TALVO_CLIENT_PRIVATE_LOGIN_TYPE_4
                              : TALVO_CLIENT_PRIVATE_LOGIN_TYPE_PLAIN;
    KelStrLCpy(service_, request_->logInType == TALVO_CLIENT_PRIVATE_LOGIN_TYPE_4 ? kCacService : kUserService,
               sizeof service_);
    DecideWebProxy();
    const KelUint8 verify = AppConfigurationStringGet_(&appConfig, kAppConfigStringAccountWithoutCertificate)[0] == '\0';
    // Constructed with an empty password; SetClient below adds it for an https address. Over http
    // the first version request therefore goes out without it.
    AppKcsoapConstruct(&client_, logic_->allocator, address_, service_, request_->userName, "", proxy_.host,
                       proxy_.port, proxy_.userName, proxy_.password, verify);
    AppKcsoapSetCaCertsFile(&client_, pathToCaCertsFile);
    AppKcsoapSetWsdlVersion(&client_, "");
    AppKcsoapSetPortalVersion(&client_, "");
    AppKcsoapSetCdrVersion(&client_, 1);

    KEL_LOG_DEBUG(app_, "%s", "Sending LogIn request");
    KEL_LOG_DEBUG(app_, "Sending login request from User %s to Portal %s using path = %s %s", request_->userName,
                  address_, PathText(), secure_ ? "with password" : "without password");
    SetClient(address_, secure_);
    KelInt32 error = 0;
    KelUint32 linked = 0;
    if (State() == 0) {
        // Error 0 is reported as stopped here, because Final finds state 0.
        Final(0, 0);
        AppKcsoapDestruct(&client_);
        return;
    }
    error = PortalVersionStep();
    bool ended = error < 0 || error == static_cast<KelInt32>(kSignInErrorCertificate);
    // These four end the sign-in with a log-in event, as a log-in would meet the same refusal or
    // time-out. Other positive errors, such as 500, go on to the log-in, which may work even if
    // the version request did not.
    if (!ended && (error == 28 || error == 401 || error == 407 || error == 408)) {
        RaiseLogIn(error, false);
        ended = true;
    }
    if (!ended && State() == 0) {
        ended = true;
    }
    bool skipFeatures = false;
    if (!ended) {
        error = LogInStep(&skipFeatures);
        ended = error < 0 || error == static_cast<KelInt32>(kSignInErrorCertificate);
    }
    if (!ended && State() == 0) {
        ended = true;
    }
    if (!ended) {
        if (error == 0) {
            KEL_LOG_INFO(app_, "%s", "LogIn response received");
            if (!skipFeatures) {
                FeaturesStep();
            }
            // Stored only after the portal accepted it. RunAuthToken later checks for this
            // password when no token can be had.
            TalvoClientSoapInterfaceSetUserPassword_(request_->password);
            RequestGetUserName_ name{};
            name.head.httpStatus = 200;
            name.loginType = static_cast<KelInt32>(request_->logInType);
            BeforeSend();
            const KelInt32 nameError = AppKcsoapGetUserNameRequest(&client_, &name);
            SetState(4);
            // The portal's name for the user replaces the one typed in, both for the events and
            // history (request_) and for the requests still to come (client_). It must happen
            // before the log-in event. Without an answer the typed name stays.
            if (nameError == 0 && name.realUserName[0] != '\0') {
                KelStrLCpy(request_->userName, name.realUserName, sizeof request_->userName);
                KelStrLCpy(client_.userName, name.realUserName, sizeof client_.userName);
            }
        }
        // Raised for success and failure alike, before linking, so the log-in event comes ahead of
        // the link result.
        RaiseLogIn(error, true);
        if (error == 0) {
            error = LinkStep();
        }
        if (State() != 0) {
            SetState(9);
            if (error != 0) {
                KEL_LOG_ERROR(app_, "LinkEndpoint request failed with error %d", error);
            } else {
                // The link request succeeding is not enough: linked turns 1 only when the manager
                // connection reports it.
                KelBool interrupted = false;
                linked = LoginWaitForLinking(logic_, &interrupted, false);
                if (interrupted) {
                    // The logic itself is being stopped, so the sign-in ends without a final
                    // report.
                    AppKcsoapDestruct(&client_);
                    return;
                }
            }
        } else if (error == 0) {
            // LinkStep returned 0 and so has already sent the signed-in event. The stop came after
            // that, and this event takes it back.
            AppLogicSendEventSignedOutTalvoClientThread(logic_, INTERNAL_SIGN_OUT_REASON_STOPPED);
        }
    }
    // Undoes the minus sign the steps use to end early, so -401 is reported as 401.
    Final(static_cast<KelUint32>(error < 0 ? -error : error), linked);
    AppKcsoapDestruct(&client_);
}

// Copies the log-in event into a zeroed request taken from the logic's allocator. Returns null for
// a record that is too short or when there is no memory.
void *AppPortalSignInRequestBuild(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    if (length < sizeof(TalvoClientPrivateSoapInEventLogin_)) {
        return nullptr;
    }
    const auto *in = static_cast<const TalvoClientPrivateSoapInEventLogin_ *>(record);
    auto *request = static_cast<AppSignInRequest_ *>(KelAllocatorAllocate(logic->allocator, sizeof(AppSignInRequest_)));
    if (request == nullptr) {
        return nullptr;
    }
    memset(static_cast<void *>(request), 0, sizeof *request);
    request->requestType = TALVO_CLIENT_PRIVATE_SOAP_LOGIN;
    request->requestId = in->requestId;
    request->httpStatus = 200;
    char text[258];
    // The incoming text fields may lack a terminator, so each is copied whole and terminated in
    // text before a string function touches it. text must stay at least one byte longer than the
    // largest of them.
    memcpy(text, in->portalAddress, sizeof in->portalAddress);
    text[sizeof in->portalAddress] = '\0';
    KelStrLCpy(request->portalAddress, text, sizeof request->portalAddress);
    memcpy(text, in->userName, sizeof in->userName);
    text[sizeof in->userName] = '\0';
    KelStrLCpy(request->userName, text, sizeof request->userName);
    memcpy(text, in->password, sizeof in->password);
    text[sizeof in->password] = '\0';
    KelStrLCpy(request->password, text, sizeof request->password);
    request->clientType = in->clientType >= 0 && in->clientType <= 10 ? in->clientType : 0;
    *size = sizeof *request;
    return request;
}

void AppPortalSignInRequestSetNumber(void *record, KelUint32 number) {
    static_cast<AppSignInRequest_ *>(record)->requestNumber = number;
}

void AppPortalSignInRun(TalvoClientSoapThread_ *thread) {
    SignIn signIn(thread);
    signIn.Run();
}

}  // namespace

const TalvoClientSoapRequestKind_ kAppPortalSignInKind = {AppPortalSignInRequestBuild, AppPortalSignInRequestSetNumber,
                                                          AppPortalSignInRun};

// Counts colons: one may belong to a port, so two or more mean IPv6, and a text with its scheme is
// allowed one more. "portal:8443" has one and is not IPv6, "fe80::1" has two and is.
KelBool IsAddressIPV6Format(const char *host) {
    KelSizeT colons = 0;
    for (const char *p = host; *p != '\0'; ++p) {
        colons += *p == ':' ? 1 : 0;
    }
    return colons >= (StartsWithNoCase(host, "http") ? 3U : 2U);
}

void AppPortalNormalizeAddress(char address[257], KelBool *secure) {
    const KelInt app = AppLogicCategory();
    if (strstr(address, "//") == nullptr) {
        char bounded[250];
        KelStrLCpy(bounded, address, sizeof bounded);
        Join(address, 257, "https://", bounded);
        *secure = true;
    } else {
        *secure = StartsWithNoCase(address, "https");
    }
    // The "//" is certain to be found, because the block above adds a scheme where there was none.
    const char *host = strstr(address, "//") + 2;
    if (IsAddressIPV6Format(host) && strchr(address, ']') == nullptr) {
        const bool https = StartsWithNoCase(address, "https");
        char corrected[257];
        Join(corrected, sizeof corrected, https ? "https://[" : "http://[", address + (https ? 8 : 7), "]");
        KEL_LOG_DEBUG(app, "Sign-in to portal - IP V6 address is corrected from %s to %s", address, corrected);
        KelStrLCpy(address, corrected, 257);
    }
    const KelSizeT length = strlen(address);
    if (length == 0 || address[length - 1] != '/') {
        KelStrLCat(address, "/", 257);
    }
    if (strstr(address, "services/") == nullptr) {
        KelStrLCat(address, "services/", 257);
    }
}

KelBool UpdatePortalAddressToSecure(char address[257]) {
    if (!StartsWithNoCase(address, "http://")) {
        return false;
    }
    char secure[257];
    Join(secure, sizeof secure, "https://", address + 7);
    // Caps the new address at 248 characters; longer text is cut.
    secure[248] = '\0';
    KelStrLCpy(address, secure, 257);
    return true;
}

// Callers resend the password to the accepted address, so the target must be the current address
// with nothing but the scheme changed. The current address has to be normalised, as it is compared
// up to and with "/services/".
KelBool IsAcceptableRedirectURL(const char *redirect, const char *current, char accepted[257]) {
    accepted[0] = '\0';
    if (redirect == nullptr || current == nullptr || redirect[0] == '\0' || current[0] == '\0' ||
        !StartsWithNoCase(current, "http://") || !StartsWithNoCase(redirect, "https://")) {
        return false;
    }
    CutAfterServices(redirect, accepted);
    return accepted[0] != '\0' && strcasecmp(current + 7, accepted + 8) == 0;
}

// Translates the log-in answer into the record for the manager connection. The manager's address
// has the form identity@host:port;transport=tls, where parts may be missing and have fallbacks.
void AppPortalFillSignInRecord(const AppSignInRequest_ *request, const char *portalVersion,
                               TalvoClientInEventSignIn_ *record) {
    const KelInt app = AppLogicCategory();
    memset(record, 0, sizeof *record);
    const RequestLogIn_ &login = request->login;
    // Manager identity and host part.
    char identity[257] = {};
    char hostPart[257] = {};
    if (const char *at = strchr(login.vmAddress, '@'); at != nullptr) {
        const KelSizeT length = static_cast<KelSizeT>(at - login.vmAddress);
        KelStrLCpy(identity, login.vmAddress, length + 1);
        KelStrLCpy(hostPart, at + 1, sizeof hostPart);
    } else {
        if (login.vmAddress[0] != '\0') {
            KEL_LOG_ERROR(app, "Sign In Response: KM ID is unknown:<%s>", login.vmAddress);
        }
        KelStrLCpy(hostPart, login.vmAddress, sizeof hostPart);
    }
    KelStrLCpy(record->serverPort, kDefaultManagerPort, sizeof record->serverPort);
    if (hostPart[0] == '\0') {
        const char *text = request->portalAddress;
        const char *slashes = strstr(text, "//");
        if (StartsWithNoCase(text, "http") && slashes != nullptr) {
            text = slashes + 2;
        }
        char host[192];
        KelStrLCpy(host, text, sizeof host);
        host[strcspn(host, "/")] = '\0';
        KelStrLCpy(record->serverAddress, host, sizeof record->serverAddress);
    } else {
        char pieces[3][257] = {};
        int count = 0;
        const char *p = hostPart;
        // Splits into at most three pieces. "host:5000;transport=tls" gives "host:5000",
        // "transport" and "tls", which sets emcpSecured; without the last two it stays 0.
        while (count < 3) {
            const KelSizeT n = strcspn(p, "=&;? ");
            KelStrLCpy(pieces[count], p, n + 1 < 257 ? n + 1 : 257);
            ++count;
            if (p[n] == '\0') {
                break;
            }
            p += n + 1;
        }
        record->emcpSecured = strcasecmp(pieces[1], "transport") == 0 && strcasecmp(pieces[2], "tls") == 0 ? 1 : 0;
        char *host = pieces[0];
        char *colon = nullptr;
        if (char *bracket = strchr(host, ']'); bracket != nullptr) {
            // In a bracketed IPv6 host the colons inside are part of the address, so the port is
            // sought after the bracket: "[fe80::1]:5000" gives port 5000 and host "[fe80::1]".
            colon = strchr(bracket, ':');
        } else {
            colon = strchr(host, ':');
        }
        if (colon != nullptr) {
            KelStrLCpy(record->serverPort, colon + 1, 8);
            *colon = '\0';
        }
        if (host[0] != '\0') {
            KelStrLCpy(record->serverAddress, host, sizeof record->serverAddress);
        }
        // Text such as "host:" overwrote the default with an empty port, so it is put back.
        if (record->serverPort[0] == '\0') {
            KelStrLCpy(record->serverPort, kDefaultManagerPort, sizeof record->serverPort);
        }
    }
    // Proxy from the log-in's proxy kind.
    if (login.proxyType == 1) {
        char host[257];
        KelStrLCpy(host, login.proxyAddress, sizeof host);
        char *colon = strchr(host, ':');
        // "edge:8443" gives port 8443 and "edge" gives 443. The port is copied before the colon is
        // replaced, which then cuts the host.
        KelStrLCpy(record->proxyPorts[0], colon != nullptr ? colon + 1 : "443", sizeof record->proxyPorts[0]);
        if (colon != nullptr) {
            *colon = '\0';
        }
        KelStrLCpy(record->proxyAddresses[0], host, sizeof record->proxyAddresses[0]);
        record->proxyType = 1;
        record->numProxies = 1;
    } else if (login.proxyType == 2) {
        const char *text = login.reverseProxy;
        const KelSizeT scheme = strncmp(text, "https", 5) == 0 || strncmp(text, "HTTPS", 5) == 0 ? 8
                                : strncmp(text, "http", 4) == 0 || strncmp(text, "HTTP", 4) == 0 ? 7
                                                                                               : 0;
        // The length test keeps the search from starting beyond the end of a text such as "https",
        // which is shorter than the 8 characters to skip.
        const char *colon = strlen(text) > scheme ? strchr(text + scheme, ':') : nullptr;
        if (colon != nullptr) {
            const KelSizeT length = static_cast<KelSizeT>(colon - text);
            KelStrLCpy(record->reverseProxyAddresses[0], text, length + 1 < 128 ? length + 1 : 128);
            KelStrLCpy(record->reverseProxyPorts[0], colon + 1, 8);
        } else {
            KelStrLCpy(record->reverseProxyAddresses[0], text, 128);
            KelStrLCpy(record->reverseProxyPorts[0], "443", 8);
        }
        record->proxyType = 2;
        record->numProxies = 1;
    }
    KelStrLCpy(record->userName, request->userName, sizeof record->userName);
    // The same pak2 test marks the portal in LinkStep, so the password and portalIsCac2 agree.
    KelStrLCpy(record->password, login.pak2[0] != '\0' ? login.pak2 : login.pak, sizeof record->password);
    KelStrLCpy(record->portalAddress, request->portalAddress, sizeof record->portalAddress);
    KelStrLCpy(record->portalVersion, portalVersion, sizeof record->portalVersion);
    KelStrLCpy(record->managerId, identity, sizeof record->managerId);
    KelStrLCpy(record->locationTag, login.locTag, sizeof record->locationTag);
    if (login.clientIpAddress[0] != '\0') {
        KelStrLCpy(record->externalAddress, login.clientIpAddress, 48);
    }
    record->showDialpad = true;
    record->showStartMeeting = true;
}

// The state is stored before the hook runs, so the hook sees the new value. It runs on the calling
// thread.
void AppLogicSetSignInState(AppLogic_ *logic, KelInt32 state) {
    logic->signInState = state;
    if (logic->signInStateHook != nullptr) {
        logic->signInStateHook(logic, state, logic->signInStateHookData);
    }
}

void AppLogicStopSignIn(AppLogic_ *logic) {
    // The state must be 0 before the wake: a waiter woken earlier would still find the sign-in
    // running and go back to sleep.
    AppLogicSetSignInState(logic, 0);
    KelInterruptableSleeperWake(&logic->signInWait);
}

// Waits in two stages, first for manager status 1 or 2 (state 7), then for status 1 to change
// (state 10). Returns 1 only for status 2. interrupted is set when the logic's stop ended a wait;
// a time-out or a stopped sign-in returns 0 without it.
KelUint32 LoginWaitForLinking(AppLogic_ *logic, KelBool *interrupted, KelBool forced) {
    *interrupted = false;
    const KelInt app = AppLogicCategory();
    auto active = [logic] {
        const KelUint32 status = logic->managerStatus.load();
        return status == 1 || status == 2;
    };
    // Sleeps until done() holds, the time runs out, or the sign-in or the
    // logic is stopped; true when the logic's stop ended it. A wake left
    // over from before the wait only makes it look again.
    auto waitFor = [logic](auto done, KelTime duration) {
        logic->signInWaitState = 1;
        // The deadline is fixed once, so wakes that change nothing do not lengthen the wait.
        const KelTime deadline = KelTimeAdd_(KelTimeGetCurrentMonotonicTime(), duration);
        while (!done() && logic->signInWaitState.load() != 2 && logic->signInState.load() != 0) {
            if (!KelInterruptableSleeperSleepUntil(&logic->signInWait, deadline)) {
                break;
            }
        }
        // Reads and resets the wait state in one step, so a stop mark set at the last moment is
        // not lost between the two.
        const bool stopped = logic->signInWaitState.exchange(0) == 2;
        if (logic->signInState.load() == 0 && !stopped) {
            // The waiter sends this event itself, which is why the state check after the first
            // wait just returns.
            AppLogicSendEventSignedOutTalvoClientThread(logic, INTERNAL_SIGN_OUT_REASON_STOPPED);
        }
        return stopped;
    };
    bool registrationWaited = false;
    // With forced set the first stage is entered even if the status is already active. The wait
    // then ends at once, but it still counts as waited and selects the configured time-out for the
    // second stage.
    if (forced || !active()) {
        if (logic->signInState.load() == 0) {
            AppLogicSendEventSignedOutTalvoClientThread(logic, INTERNAL_SIGN_OUT_REASON_STOPPED);
            return 0;
        }
        AppLogicSetSignInState(logic, 7);
        registrationWaited = true;
        if (waitFor(active, AppLogicGetTimings()->signInWait)) {
            *interrupted = true;
            return 0;
        }
        if (logic->signInState.load() == 0) {
            return 0;
        }
    } else {
        KEL_LOG_INFO(app, "Login Wait For Linking did not wait because end point status is %d",
                     static_cast<int>(logic->managerStatus.load()));
    }
    if (!active()) {
        return 0;
    }
    if (logic->managerStatus.load() == 1) {
        if (logic->signInState.load() == 0) {
            AppLogicSendEventSignedOutTalvoClientThread(logic, INTERNAL_SIGN_OUT_REASON_STOPPED);
            return 0;
        }
        AppLogicSetSignInState(logic, 10);
        // If the first stage was waited through, the second has its own configured time-out;
        // otherwise it gets the general sign-in wait.
        const KelTime wait = registrationWaited ? KelTimeSecs(AppConfigurationGetBindUserWaitTimeout(&appConfig))
                                                : AppLogicGetTimings()->signInWait;
        if (waitFor([logic] { return logic->managerStatus.load() != 1; }, wait)) {
            *interrupted = true;
            return 0;
        }
    }
    if (logic->managerStatus.load() == 2) {
        KEL_LOG_DEBUG(app, "%s", "KCSOAP_LOGIN:  LoginWaitForLinking got  _ACTIVE");
        return 1;
    }
    return 0;
}

// Sends the link result first and then either signed-in or signed-out. Signed-out carries
// linkValue, not error, so a sign-in that met no error but was not bound or was stopped still
// tells its reason.
void LoginReportLinked(AppLogic_ *logic, KelUint32 error, KelUint32 linkValue, KelUint32 linked, KelBool guest) {
    AppLogicSetSignInState(logic, 1);
    TalvoClientOutEventLinked_ value{linkValue};
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_LINKED, &value, sizeof value);
    if (error == 0 && linked == 1) {
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0);
        return;
    }
    TalvoClientOutEventSignedOut_ out;
    memset(&out, 0, sizeof out);
    out.cause = 0;
    out.error = linkValue;
    out.guestRoomLink = guest;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_SIGNED_OUT, &out, sizeof out);
}

void AppLogicSetManagerStatus(AppLogic_ *logic, KelUint32 status) {
    // Stored before the wake, so that LoginWaitForLinking sees the new status when it looks again.
    logic->managerStatus = status;
    KelInterruptableSleeperWake(&logic->signInWait);
}
