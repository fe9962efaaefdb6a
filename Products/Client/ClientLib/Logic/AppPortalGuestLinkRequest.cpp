// A person without an account entering a room through its room link (57):
// on the link's own portal, through the guest service and without
// credentials, the portal's version is asked (a redirect to the same place
// over https followed, a plain-http time-out asked again over https), the
// guest logs in under the link's name, this endpoint is linked to the guest
// and registered with the conference manager, and the room is joined with
// the link's PIN and reference number. Each stage reaches the application
// as room-link out-event 2305 (2 logged in, 3 linked, 6 joined), framed by
// 2300, 2302 and 2303/2304 as a sign-in is; a failure ends with 2305 giving
// the stage reached and the error, a refused join also with the 2,564-byte
// private out-event 200900 and error 1020, a stop with state 5.
#include <string.h>
#include <strings.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"
#include "Products/Client/ClientLib/Logic/AppMachineInformation.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppPortalSignIn.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapSession.h"

// Named, so that the module's unity batches keep the request families apart.
namespace portal_guest_link {
namespace {

constexpr const char kGuestService[] = "TalvoPortalGuestService";
constexpr KelUint32 kGuestLinkType = 57;
// Doubles as a marker: Join leaves it in errorCombo_, and Run takes any other value after Join to
// mean that the room was entered.
constexpr KelUint32 kRefusedJoin = 1020;

// The request's own copy of the caller's fields, each of the same size as in the caller's record,
// so that CopyField can take its length from the destination. The PIN is wiped when the run is
// over.
struct AppPortalGuestLinkRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelUint32 requestId;
    KelInt32 clientType;
    char portalAddress[257];
    char roomKey[128];
    char guestName[128];
    char pin[17];
    char referenceNumber[64];
    char locationTag[40];
};

// The caller's record: client type at 8, portal address[257] at 12, room
// key[128] at 269, guest name[128] at 397, PIN[17] at 525, reference
// number[64] at 542, location tag[40] at 609.
constexpr KelUint32 kCallerLength = 609 + 40;

// The 200900 record of a refused guest join.
struct RefusedJoin {
    KelUint32 requestType;
    KelInt32 pluginError;
    KelInt32 httpStatus;
    KelUint32 requestId;
    // Fills the gap behind four 4-byte fields: 16 + 2540 puts result at 2556 and fault at 2560,
    // for 2564 bytes in all. The asserts below hold this layout.
    KelUint8 unused[2540];
    KelUint32 result;
    KelUint32 fault;
};
static_assert(sizeof(RefusedJoin) == 2564);
static_assert(offsetof(RefusedJoin, result) == 2556);

// Stages a failure report gives as its room-link state.
enum : KelUint32 { kStageVersion = 1, kStageLogIn = 2, kStageLink = 3, kStageJoin = 6 };

// N comes from the destination, so that array must be as long as the caller's field. It reads N -
// 1 bytes whether or not the text ends sooner, and the last byte is always the terminator: a
// 17-byte PIN field gives at most 16 characters.
template <KelSizeT N>
void CopyField(char (&to)[N], const KelUint8 *from) {
    memcpy(to, from, N - 1);
    to[N - 1] = '\0';
}

// Turns the caller's packed record into the request's own. Fields lie at odd offsets such as 269
// and 397, so they are copied bytewise and not read through a struct. The one length check covers
// them all: 609 + 40 = 649 bytes; anything beyond that is ignored.
void *Build(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    if (length < kCallerLength) {
        return nullptr;
    }
    const auto *in = static_cast<const KelUint8 *>(record);
    auto *r = static_cast<AppPortalGuestLinkRequest_ *>(KelAllocatorAllocate(logic->allocator, sizeof(AppPortalGuestLinkRequest_)));
    if (r == nullptr) {
        return nullptr;
    }
    // The allocated memory is cleared first, so the request number is 0 until SetNumber sets it.
    memset(static_cast<void *>(r), 0, sizeof *r);
    r->requestType = kGuestLinkType;
    memcpy(&r->requestId, in + 4, sizeof r->requestId);
    memcpy(&r->clientType, in + 8, sizeof r->clientType);
    // One byte longer than the field, so that an address filling all 257 bytes still gets a
    // terminator before the string copy cuts it to 256 characters.
    char address[258];
    memcpy(address, in + 12, 257);
    address[257] = '\0';
    KelStrLCpy(r->portalAddress, address, sizeof r->portalAddress);
    CopyField(r->roomKey, in + 269);
    CopyField(r->guestName, in + 397);
    CopyField(r->pin, in + 525);
    CopyField(r->referenceNumber, in + 542);
    CopyField(r->locationTag, in + 609);
    *size = sizeof *r;
    return r;
}

void SetNumber(void *record, KelUint32 number) { static_cast<AppPortalGuestLinkRequest_ *>(record)->requestNumber = number; }

// The length test comes first, because a text shorter than the ending would make text + n - m
// point before its start.
bool EndsWith(const char *text, const char *end) {
    const KelSizeT n = strlen(text);
    const KelSizeT m = strlen(end);
    return n >= m && strcmp(text + n - m, end) == 0;
}

// Carries one guest entry from start to finish on the request thread. Run calls the steps in
// order, and each works on the address, login answer and client that the steps before it left. A
// step returns false to end the sequence; stage_, errorCombo_ and the sign-in state then tell Run
// what to report.
class GuestLink {
  public:
    GuestLink(TalvoClientSoapThread_ *thread)
        : logic_(thread->logic), request_(static_cast<AppPortalGuestLinkRequest_ *>(thread->requestRecord)),
          frame_(thread, kGuestService), app_(AppLogicCategory()) {}

    void Run();

  private:
    // Read afresh after each long call, because a stop asked for elsewhere shows up as state 0. A
    // step that finds 0 gives up without inventing an error.
    KelInt32 State() const { return logic_->signInState.load(); }
    void SetState(KelInt32 state) { AppLogicSetSignInState(logic_, state); }
    // A proxy is in use exactly while the client holds a proxy address. VersionStep clears it to
    // go direct, and later reports then name the portal instead of the proxy.
    bool UsingProxy() { return frame_.Client()->webProxyAddress[0] != '\0'; }
    void StopManager() { AppLogicOnGuiEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, nullptr, 0, logic_); }
    // Serves both progress and failure: error 0 with a state reached, or an error with the stage
    // at which it happened. The text is the address concerned.
    void RoomLink(KelUint32 error, KelUint32 state, const char *text) {
        TalvoClientOutEventRoomLink_ event{};
        event.error = error;
        event.state = state;
        KelStrLCpy(event.text, text, sizeof event.text);
        AppLogicSendOutEvent(logic_, TALVO_CLIENT_OUT_EVENT_ROOM_LINK, &event, sizeof event);
    }
    // Step outcomes: true to go on.
    bool VersionStep(KelUint32 *error);
    // Error is written only for a real failure. When the guest link was stopped it stays 0, and
    // Run recognises the stop by the state.
    bool LogInStep(KelUint32 *error);
    bool LinkStep(KelUint32 *error, KelUint32 *linked);
    void EndpointDetails();
    void Join();
    void Features();

    AppLogic_ *logic_;
    AppPortalGuestLinkRequest_ *request_;
    AppPortalUserFrame_ frame_;
    KelInt app_;
    // The service address in use. A redirect or the move to https rewrites it, and all later steps
    // and events use the rewritten one.
    char address_[257] = {};
    char version_[256] = {};
    // How far the sequence got. Each step moves it on, and the final failure report sends it as
    // the room-link state.
    KelUint32 stage_ = kStageVersion;
    // Holds the login's error first and the join's later. It is kept apart from Run's error so
    // that a failed join does not make a good login and link look failed.
    KelUint32 errorCombo_ = 0;
    // The portal's answer to the login. Its guest id is needed by the link, the endpoint details
    // and the join, and its keys and addresses go into the sign-in record.
    RequestLogInGuest_ login_{};
};

// Makes at most two attempts. The second is for an attempt that ended in a redirect or a time-out,
// after the address or the route was changed; any other result settles the step at once.
bool GuestLink::VersionStep(KelUint32 *error) {
    AppKcsoap_ *client = frame_.Client();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Set on each round, because the previous round may have changed address_.
        AppKcsoapSet(client, address_, kGuestService, "", "");
        SetState(2);
        RequestPortalVersion_ v{};
        v.head.httpStatus = 200;
        v.resultCode = 1001;
        const KelInt32 own = AppKcsoapGetPortalVersionRequest(client, &v, kGuestService);
        // The stop is looked at before the result, so a call that failed while being stopped is
        // not reported as an error.
        if (State() == 0) {
            return false;
        }
        const KelUint32 formed =
            own == 0 ? 0 : FormTalvoClientError(v.head.pluginStatus, v.head.httpStatus, static_cast<KelUint32>(v.resultCode));
        if (formed == 0) {
            KelStrLCpy(version_, v.portalVersion, sizeof version_);
            return true;
        }
        if (formed == 302) {
            KEL_LOG_INFO(app_, "Got HTTP_302_REDIRECT error after %d attempt", attempt);
            char accepted[257];
            // The target is checked against the current address, and only the accepted form is
            // taken over. A refused redirect ends the step with error 302.
            if (!IsAcceptableRedirectURL(v.redirectUrl, address_, accepted)) {
                *error = 302;
                return false;
            }
            KelStrLCpy(address_, accepted, sizeof address_);
            continue;
        }
        if (formed == 28 || formed == 408) {
            KEL_LOG_INFO(app_, "Got TIMED_OUT error after %d attempt", attempt);
            // A time-out first costs the proxy: the same address is tried again directly. Only
            // without a proxy is a plain address moved to https, and one that is already https has
            // nothing left to try.
            if (UsingProxy()) {
                AppKcsoapSetProxy(client, "", "", "", "");
            } else if (strncasecmp(address_, "https://", 8) == 0) {
                *error = formed;
                return false;
            } else {
                char secure[257];
                // Skips the 7 characters of a plain scheme, in any letter case. An address without
                // a scheme is kept whole behind the new one.
                const char *rest = strncasecmp(address_, "http://", 7) == 0 ? address_ + 7 : address_;
                KelStrLCpy(secure, "https://", sizeof secure);
                KelStrLCat(secure, rest, sizeof secure);
                KelStrLCpy(address_, secure, sizeof address_);
            }
            continue;
        }
        KEL_LOG_ERROR(app_,
                      "GetPortalVersionRequest for guest login failed %d time with plugin error = %d and HTTP status "
                      "code = %d using path = %s",
                      attempt - 1, static_cast<int>(formed), static_cast<int>(v.head.httpStatus),
                      UsingProxy() ? "Web Proxy" : "Direct");
        // A portal that answers the version question with 500 is still given the login; version_
        // simply stays empty.
        if (own == 500) {
            return true;
        }
        *error = formed;
        return false;
    }
    return true;
}

// Logs the guest in by room key and name, and tells the application the outcome, good or bad,
// unless the link was stopped meanwhile.
bool GuestLink::LogInStep(KelUint32 *error) {
    SetState(5);
    memset(&login_, 0, sizeof login_);
    login_.head.httpStatus = 200;
    login_.resultCode = 1001;
    KelStrLCpy(login_.roomKey, request_->roomKey, sizeof login_.roomKey);
    KelStrLCpy(login_.guestName, request_->guestName, sizeof login_.guestName);
    // The return value is not used: the outcome is formed from the plugin status, HTTP status and
    // result code that the call leaves in login_.
    AppKcsoapLogInGuest(frame_.Client(), &login_);
    KelUint32 formed =
        FormTalvoClientError(login_.head.pluginStatus, login_.head.httpStatus,
                             TalvoClientPrivateMapResultCode(static_cast<KelUint32>(login_.resultCode)));
    // Both redirect codes are reported as one, so a 301 reaches the application as 302.
    formed = formed == 301 ? 302 : formed;
    // Noted before the stop check, so the final report knows that the login was reached even if
    // the link is stopped here.
    errorCombo_ = formed;
    stage_ = kStageLogIn;
    if (State() == 0) {
        return false;
    }
    SetState(6);
    TalvoClientOutEventLogIn_ out;
    memset(&out, 0, sizeof out);
    out.error = static_cast<KelInt32>(formed);
    // Names the host that was really spoken to: the proxy if one is set, otherwise the portal.
    KelStrLCpy(out.address, UsingProxy() ? frame_.Client()->webProxyAddress : address_, sizeof out.address);
    KelStrLCpy(out.userName, request_->guestName, sizeof out.userName);
    AppLogicSendOutEvent(logic_, TALVO_CLIENT_OUT_EVENT_LOGIN, &out, sizeof out);
    if (formed != 0) {
        KEL_LOG_WARNING(app_, "Guest login failed with error = %d", static_cast<int>(formed));
        *error = formed;
        return false;
    }
    return true;
}

// Fetches the guest's feature list and tunes the client by it. A failure is only logged, and the
// link goes on with the client's settings unchanged.
void GuestLink::Features() {
    RequestGetPortalFeatures_ features{};
    features.head.httpStatus = 200;
    features.resultCode = 1001;
    if (AppKcsoapGetPortalFeaturesRequest(frame_.Client(), &features) != 0) {
        KEL_LOG_ERROR(app_, "GetPortalFeatures Request failed with plugin error = %d and HTTP status code = %d",
                      features.head.pluginStatus, features.head.httpStatus);
        return;
    }
    TalvoClientPrivatePortalFeatures_ list{};
    // Held between 0 and 16, the size of the list: -3 gives 0 and 40 gives 16.
    const KelInt32 count = features.featureCount < 0 ? 0 : features.featureCount > 16 ? 16 : features.featureCount;
    list.count = static_cast<KelUint32>(count);
    for (KelInt32 i = 0; i < count; ++i) {
        list.features[i].name = static_cast<KelUint32>(features.features[i].feature);
        list.features[i].enabled = features.features[i].enabled;
    }
    // Must come before the two calls below, as they ask the logic about the very list stored here.
    AppLogicSetPortalFeaturesGuest(logic_, list);
    AppKcsoapSetCdrVersion(frame_.Client(),
                           static_cast<KelInt32>(AppLogicGetPortalCdrVersion(logic_, TALVO_CLIENT_PORTAL_FEATURES_GUEST)));
    AppKcsoapSetEndpointDetailsStatus(
        frame_.Client(), AppLogicGetEndpointDetailsSupportStatus(logic_, TALVO_CLIENT_PORTAL_FEATURES_GUEST) ? 1 : 0);
    AppKcsoapSetPortalVersion(frame_.Client(), version_);
}

// Arranges the guest's login as a user's sign-in, links this endpoint to the guest, hands the
// record on and waits for the registration. linked is written only once the wait has been reached;
// until then it keeps the 0 that Run gave it.
bool GuestLink::LinkStep(KelUint32 *error, KelUint32 *linked) {
    RoomLink(0, TALVO_CLIENT_ROOM_LINK_STATE_GUEST_LOGGED_IN, address_);
    Features();
    SetState(8);
    // The guest's answer arranged as a user's sign-in.
    auto *signIn = static_cast<AppSignInRequest_ *>(KelAllocatorAllocate(logic_->allocator, sizeof(AppSignInRequest_)));
    auto *record =
        static_cast<TalvoClientInEventSignIn_ *>(KelAllocatorAllocate(logic_->allocator, sizeof(TalvoClientInEventSignIn_)));
    if (signIn == nullptr || record == nullptr) {
        KelAllocatorDeallocate(logic_->allocator, signIn, sizeof *signIn);
        KelAllocatorDeallocate(logic_->allocator, record, sizeof *record);
        *error = 2000;
        stage_ = kStageLink;
        return false;
    }
    // Only some of the fields are filled in below, so the rest must be zero before
    // AppPortalFillSignInRecord reads the structure.
    memset(static_cast<void *>(signIn), 0, sizeof *signIn);
    KelStrLCpy(signIn->portalAddress, address_, sizeof signIn->portalAddress);
    KelStrLCpy(signIn->userName, request_->guestName, sizeof signIn->userName);
    signIn->clientType = request_->clientType;
    RequestLogIn_ &l = signIn->login;
    KelStrLCpy(l.pak, login_.pak, sizeof l.pak);
    KelStrLCpy(l.pak2, login_.pak2, sizeof l.pak2);
    KelStrLCpy(l.vmAddress, login_.vmAddress, sizeof l.vmAddress);
    KelStrLCpy(l.proxyAddress, login_.proxyAddress, sizeof l.proxyAddress);
    KelStrLCpy(l.reverseProxy, login_.reverseProxy, sizeof l.reverseProxy);
    KelStrLCpy(l.clientIpAddress, login_.clientIpAddress, sizeof l.clientIpAddress);
    // The portal's location tag wins; the one from the room link is used only when the login gave
    // none.
    KelStrLCpy(l.locTag, login_.locTag[0] != '\0' ? login_.locTag : request_->locationTag, sizeof l.locTag);
    l.proxyType = login_.proxyType;
    AppPortalFillSignInRecord(signIn, version_, record);
    // Set after the fill, so that what AppPortalFillSignInRecord writes cannot undo the mark of a
    // guest.
    record->guestLogin = true;
    record->clientType = static_cast<KelUint32>(request_->clientType);

    // The guest session's later requests (its endpoint details, a raised
    // hand) speak for this guest.
    logic_->guestId = static_cast<KelInt32>(login_.guestId);
    RequestLinkEndpointGuest_ link{};
    link.head.httpStatus = 200;
    link.guestId = login_.guestId;
    link.clientType = request_->clientType;
    KelStrLCpy(link.eid, logic_->endpointId, sizeof link.eid);
    KelStrLCpy(link.applicationName, logic_->productName, sizeof link.applicationName);
    KelStrLCpy(link.applicationVersion, logic_->productTag, sizeof link.applicationVersion);
    TalvoClientSoapGetOsVersion(link.applicationOs);
    if (!TalvoClientMachineInformationGetSystsemModel(link.deviceModel, sizeof link.deviceModel)) {
        KelStrLCpy(link.deviceModel, "Unknown Device", sizeof link.deviceModel);
    }
    // Only whether there is a second key is told, as 1 or 0, and not the key itself.
    link.pak2 = login_.pak2[0] != '\0' ? 1 : 0;
    const KelInt32 linkError = AppKcsoapLinkEndpointGuest(frame_.Client(), &link);
    // Sent only if the link succeeded and nobody stopped it. The record is wiped and freed just
    // below, so the receiver must not hold on to the pointer.
    if (linkError == 0 && State() != 0) {
        AppLogicSendEventSignedInTalvoClientThread(record, sizeof *record, logic_);
    }
    // The record holds the guest's access keys.
    memset(static_cast<void *>(signIn), 0, sizeof *signIn);
    memset(static_cast<void *>(record), 0, sizeof *record);
    KelAllocatorDeallocate(logic_->allocator, signIn, sizeof *signIn);
    KelAllocatorDeallocate(logic_->allocator, record, sizeof *record);
    // Reached by a failed link as well as by a stop. For a stop after a good link the error formed
    // is 0, which leaves Run to go by the state.
    if (linkError != 0 || State() == 0) {
        const KelUint32 formed =
            linkError == 0 ? 0
                           : FormTalvoClientError(link.head.pluginStatus, link.head.httpStatus,
                                                  TalvoClientPrivateMapResultCode(static_cast<KelUint32>(link.resultCode)));
        KEL_LOG_WARNING(app_, "Guest login failed with error = %d loginstate = %d", static_cast<int>(formed),
                        static_cast<int>(State()));
        stage_ = kStageLink;
        *error = formed;
        return false;
    }
    SetState(9);
    KelBool interrupted = false;
    *linked = LoginWaitForLinking(logic_, &interrupted, true);
    // Only 1 counts as linked. The error stays 0 here, because a missing registration is told by
    // linked and not by a portal error.
    if (*linked != 1 || State() == 0) {
        KEL_LOG_WARNING(app_, "Guest login failed with error = %d loginstate = %d linked = %d", 0,
                        static_cast<int>(State()), static_cast<int>(*linked));
        stage_ = kStageLink;
        *error = 0;
        return false;
    }
    return true;
}

// Tells the portal about this device and application. It returns nothing: a failure is logged and
// the join is tried all the same.
void GuestLink::EndpointDetails() {
    // Asks the guest list that Features stored, so it has to run after LinkStep.
    if (!AppLogicGetEndpointDetailsSupportStatus(logic_, TALVO_CLIENT_PORTAL_FEATURES_GUEST)) {
        KEL_LOG_INFO(app_, "%s", "Endpoint details feature is not supported in this portal");
        KEL_LOG_WARNING(app_, "%s", "Guest login - SetEndpoint features failed");
        return;
    }
    RequestSetEndpointDetails_ details{};
    details.head.httpStatus = 200;
    details.resultCode = 1001;
    details.guestId = static_cast<KelInt32>(login_.guestId);
    KelStrLCpy(details.eid, logic_->endpointId, sizeof details.eid);
    KelStrLCpy(details.applicationName, logic_->productName, sizeof details.applicationName);
    KelStrLCpy(details.applicationVersion, logic_->productTag, sizeof details.applicationVersion);
    TalvoClientSoapGetOsVersion(details.applicationOs);
    if (!TalvoClientMachineInformationGetSystsemModel(details.deviceModel, sizeof details.deviceModel)) {
        KelStrLCpy(details.deviceModel, "Unknown Device", sizeof details.deviceModel);
    }
    KEL_LOG_INFO(app_, "%s", "Sending SOAP SetEndPointDeatils request");
    if (AppKcsoapSetEndpointDetails(frame_.Client(), &details) != 0) {
        KEL_LOG_ERROR(app_, "SetEndpointDetails Request failed with plugin error = %d and HTTP status code = %d",
                      static_cast<int>(details.head.pluginStatus), static_cast<int>(details.head.httpStatus));
        KEL_LOG_WARNING(app_, "%s", "Guest login - SetEndpoint features failed");
        return;
    }
    KEL_LOG_INFO(app_, "%s", "Guest login - SetEndpoint features completed");
}

// Joins the room with the link's PIN and reference number. The result is left in errorCombo_ and
// not in Run's error, since by now the guest is logged in and linked, and that is reported
// separately.
void GuestLink::Join() {
    RequestJoinConferenceGuest_ join{};
    join.head.httpStatus = 200;
    join.resultCode = 1001;
    join.requestId = static_cast<KelInt32>(request_->requestId);
    join.guestId = login_.guestId;
    KelStrLCpy(join.pin, request_->pin, sizeof join.pin);
    KelStrLCpy(join.referenceNumber, request_->referenceNumber, sizeof join.referenceNumber);
    const KelInt32 error = AppKcsoapJoinConferenceGuest(frame_.Client(), &join);
    stage_ = kStageJoin;
    // A call that went through can still be a refusal, when the portal leaves ok at 0. Both cases
    // take this path.
    if (error != 0 || join.ok == 0) {
        KEL_LOG_ERROR(app_,
                      "KCSOAP_GUEST_LINK: AppKcsoapJoinConferenceGuest returned non-OK- error = %d, fault = %d, httop "
                      "code = %d",
                      static_cast<int>(error), static_cast<int>(join.faultKind), static_cast<int>(join.head.httpStatus));
        RefusedJoin refused{};
        refused.requestType = kGuestLinkType;
        refused.pluginError = join.head.pluginStatus;
        refused.httpStatus = join.head.httpStatus;
        refused.requestId = request_->requestId;
        refused.result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(join.resultCode));
        refused.fault = static_cast<KelUint32>(join.faultKind);
        AppLogicSendOutEvent(logic_, TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, &refused, sizeof refused);
        // Makes Run end with a room-link failure of 1020 at the join stage; the details of the
        // refusal have gone out in the record above.
        errorCombo_ = kRefusedJoin;
        return;
    }
    RoomLink(0, TALVO_CLIENT_ROOM_LINK_STATE_JOINED, address_);
    // Formed even after the joined event: if the statuses still add up to an error, Run does not
    // count the link as a success.
    errorCombo_ = FormTalvoClientError(join.head.pluginStatus, join.head.httpStatus,
                                       TalvoClientPrivateMapResultCode(static_cast<KelUint32>(join.resultCode)));
}

// Completes the address, runs the steps and then reports once for all outcomes. Everything below
// the steps runs whether they succeeded, failed or were stopped, so the closing report and the
// return to state 1 are not skipped.
void GuestLink::Run() {
    KelStrLCpy(address_, request_->portalAddress, sizeof address_);
    // The slash goes on first, because the next test looks for an ending that includes it. An
    // address ending in "services" gains only the slash, and a bare host gains "/services/".
    if (!EndsWith(address_, "/")) {
        KelStrLCat(address_, "/", sizeof address_);
    }
    if (!EndsWith(address_, "services/")) {
        KelStrLCat(address_, "services/", sizeof address_);
    }
    StopManager();
    KEL_LOG_DEBUG(app_, "Sending LogInGuest request to %s", address_);
    frame_.BeginWith(address_, "", "");
    // The frame made a scheme-less address secure; the link goes on from there.
    KelStrLCpy(address_, frame_.Client()->portalAddress, sizeof address_);
    KelUint32 error = 0;
    KelUint32 linked = 0;
    bool joined = false;
    // The chain stops at the first step that returns false. A stop that arrives during the version
    // step is caught before the login is sent.
    if (VersionStep(&error) && State() != 0 && LogInStep(&error) && LinkStep(&error, &linked)) {
        RoomLink(0, TALVO_CLIENT_ROOM_LINK_STATE_LINKED, address_);
        if (State() == 0) {
            KEL_LOG_WARNING(app_, "Guest login cancelled in loginstate = %d", 0);
            stage_ = kStageLink;
        } else {
            EndpointDetails();
            Join();
            // True also when the room was entered but errorCombo_ holds some other error; the test
            // for success below looks at that separately.
            joined = errorCombo_ != kRefusedJoin;
        }
    }
    // Final steps.
    const KelInt32 state = State();
    // A stop outranks everything. Otherwise error 0 with linked 0 becomes kSignInErrorNotBound,
    // while error 407 or a linked of 1 passes error through unchanged.
    const KelUint32 linkValue = state == 0 ? kSignInErrorStopped : (error != 0 || linked != 0 ? error : kSignInErrorNotBound);
    // A refused join does not come here: with error 0, linked 1 and a state other than 0, the
    // manager is left running.
    if (error != 0 || linked == 0 || state == 0) {
        KEL_LOG_WARNING(app_, "Guest login failed error = %u, linked = %u and logninState = %u", error, linked,
                        static_cast<unsigned>(state));
        StopManager();
    }
    LoginReportLinked(logic_, error, linkValue, linked, true);
    // The real error is preferred and the link value fills in when there is none: error 407 stays
    // 407, while error 0 with nothing linked gives kSignInErrorNotBound.
    const KelUint32 outcome = error == 0 && linkValue != 0 ? linkValue : error;
    const bool succeeded = joined && outcome == 0 && errorCombo_ == 0;
    if (outcome == 0 && errorCombo_ == 0 && state == 0) {
        KEL_LOG_WARNING(app_, "%s", "Guest login faileddue to user cancel");
        RoomLink(0, TALVO_CLIENT_ROOM_LINK_STATE_CANCELLED, address_);
    } else if (!succeeded) {
        // A 407 is a proxy asking for authentication, so the text names the proxy and not the
        // portal.
        const bool proxyText = UsingProxy() && outcome == 407;
        // The step's own error goes first. After a refused join outcome is 0, so 1020 is sent with
        // stage 6.
        RoomLink(errorCombo_ != 0 ? errorCombo_ : outcome, stage_,
                 proxyText ? frame_.Client()->webProxyAddress : address_);
        KEL_LOG_WARNING(app_, "Guest login failed error = %u, errorCombo = %u", outcome, errorCombo_);
    }
    // The list that Features stored belongs to a guest session that did not come about, so it must
    // not answer later questions about features.
    if (!succeeded) {
        AppLogicClearPortalFeaturesGuest();
    }
    // Comes last, after every report, because the state is what the steps and the checks above go
    // by.
    SetState(1);
}

// The inner block ends the GuestLink, and with it the frame, before the record is touched again.
// The PIN is then wiped on every outcome, as Run has no way out that skips this.
void RunGuestLink(TalvoClientSoapThread_ *thread) {
    {
        GuestLink link(thread);
        link.Run();
    }
    auto *r = static_cast<AppPortalGuestLinkRequest_ *>(thread->requestRecord);
    memset(r->pin, 0, sizeof r->pin);
}

const TalvoClientSoapRequestKind_ kGuestLinkKind = {Build, SetNumber, RunGuestLink};

}  // namespace
}  // namespace portal_guest_link

void AppPortalRegisterGuestLinkRequest(void) {
    TalvoClientSoapInterfaceRegister_(portal_guest_link::kGuestLinkType, &portal_guest_link::kGuestLinkKind);
}
